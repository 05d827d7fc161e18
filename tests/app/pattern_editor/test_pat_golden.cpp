// Whole frames of the pattern body compared with committed images: a small
// filled pattern with a note off, a selection, the cursor and its column
// hint, drawn in the default colour theme and in one other built-in theme.
//
// The images are PNG files in tests/app/pattern_editor/golden/.  After a
// deliberate change to the drawing, regenerate them with
//     ZINTRA_UPDATE_GOLDEN=1 build/test/tests/app/pattern_editor/app_pattern_editor_test_pat_golden
// and look at the new files before committing them.  On a mismatch the
// frame drawn is written to the test's temporary folder, named in the
// failure; ZINTRA_KEEP_TEST_FILES=1 keeps that folder after the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/codecs/image/tfs_image.h"
#include "engine/runtime/tmem.h"
#include "platform/display.h"
#include "tests/app/pattern_editor/pat_body_fixture.h"
#include "tests/app/shell/frame_png.h"
#include "tests/support/testsupport.h"

namespace {

using picture = framepng::frame;
using framepng::read_frame;
using framepng::write_frame;

// Where two pictures differ: their sizes, or the count of differing pixels
// and the first of them.
std::string describe_difference(const picture& got, const picture& want) {
    if (got.width != want.width || got.height != want.height)
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", golden " +
               std::to_string(want.width) + "x" + std::to_string(want.height);
    size_t n = 0, first = 0;
    for (size_t i = 0; i < got.pixels.size(); i++)
        if (got.pixels[i] != want.pixels[i] && n++ == 0) first = i;
    char s[160];
    std::snprintf(s, sizeof s, "%zu pixels differ, the first at %zu,%zu: %04X, golden %04X", n,
                  first % size_t(got.width), first / size_t(got.width), got.pixels[first], want.pixels[first]);
    return s;
}

class PatGolden : public patbody::PatBody {
protected:
    // An 8-line, 3-track pattern with every column used, note offs, a
    // selection over tracks 1..2 and lines 2..4, and the cursor on track 0's
    // velocity at line 3 in edit mode with its bar lit.
    void fill_and_draw() {
        make_pattern(8, 3);
        e->grid = 4;
        e->grid2 = 2;
        const zintra_pattern_event cells[][3] = {
            {{49, 0x41, 1, 0x45, 0, 0x0A0B}, {61, 0x81, 2, 0, 0x85, 0x1234}, {}},
            {{}, {63, 0x21, 2, 0, 0, 0}, {37, 0x11, 1, 0x04, 0, 0x0A03}},
            {{51, 0x7F, 1, 0, 0x02, 0x0040}, {}, {ZINTRA_NOTE_OFF, 0, 0, 0, 0, 0}},
            {{}, {68, 0x01, 2, 0x50, 0, 0x0C00}, {}},
            {{ZINTRA_NOTE_OFF, 0, 0, 0, 0, 0}, {}, {40, 0x60, 1, 0, 0x07, 0x7F00}},
            {{56, 0x30, 1, 0x07, 0, 0x0102}, {}, {}},
            {{}, {ZINTRA_NOTE_OFF, 0, 0, 0, 0, 0}, {44, 0x50, 2, 0, 0, 0}},
            {{60, 0x70, 1, 0, 0, 0}, {72, 0x05, 2, 0x45, 0x85, 0xFFFF}, {}},
        };
        for (int line = 0; line < 8; line++)
            for (int t = 0; t < 3; t++) *cell(line, t) = cells[line][t];
        set_cursor_position2(main_win, slot, 0, 2, 3);
        b->sel_x1 = 1;
        b->sel_x2 = 2;
        b->sel_y1 = 2;
        b->sel_y2 = 5;
        d->edit_state = 1;
        d->play_line = -1000;  // nothing is playing
        frame.blink_counter = 0;
        draw();
    }
    picture grab() const {
        picture pic;
        pic.width = body->xsize;
        pic.height = body->ysize;
        for (int y = 0; y < pic.height; y++)
            for (int x = 0; x < pic.width; x++) pic.pixels.push_back(px(body->screen_x + x, body->screen_y + y));
        return pic;
    }
};

TEST_F(PatGolden, FramesMatchTheGoldenImages) {
    struct Case {
        const char* file;
        const char* config;
    };
    const Case cases[] = {
        {"pat_body_default.png", ""},
        {"pat_body_theme21.png", "builtin_theme 21\n"},
    };
    const bool update = std::getenv("ZINTRA_UPDATE_GOLDEN") != nullptr;
    std::vector<picture> drawn;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        open_body(376, 96, c.config);  // line numbers and three whole tracks
        fill_and_draw();
        picture got = grab();
        const std::string path = testsupport::source_path(std::string("tests/app/pattern_editor/golden/") + c.file);
        if (update) {
            EXPECT_TRUE(write_frame(path, got)) << path;
        }
        picture want;
        ASSERT_TRUE(read_frame(path, &want)) << "no golden image " << path
                                               << " (ZINTRA_UPDATE_GOLDEN=1 writes it)";
        if (got != want) {
            const std::string out = testsupport::make_temp_dir("patgold") + c.file;
            write_frame(out, got);
            ADD_FAILURE() << describe_difference(got, want) << "; frame drawn in " << out
                          << " (kept with ZINTRA_KEEP_TEST_FILES=1)";
        }
        drawn.push_back(got);
        TearDown();
        d = nullptr;
    }
    // The other theme has to show: the same picture twice would mean its
    // colours never reached the body.
    EXPECT_NE(drawn[0].pixels, drawn[1].pixels);
}

}  // namespace
