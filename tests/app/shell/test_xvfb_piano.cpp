// The pattern editor's piano in the built program on a virtual X server,
// played with the real mouse: in edit mode, two clicked keys land in the
// pattern at the cursor one line after the other, and the saved project
// holds them.
#include <map>
#include <sstream>

#include "app/shell/zintra_menu.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "tests/app/shell/song_bytes.h"
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;

class XvfbPiano : public XvfbProjectApp {
protected:
    // One pattern of 16 lines by 2 tracks and one generator; its module
    // number in the pattern.
    int write_song(const std::string& path) {
        zintra_engine* e = new_engine();
        int gen = tembra_add_module(-1, tembra_find_type("Analog generator", e->net), "Lead", 0, 10, 20, 0, 125, 6,
                                    e->net);
        tembra_toggle_link(0, gen, e->net);
        e->last_generator = gen;
        zintra_new_pattern(16, 2, 0, 0, 1, e);
        EXPECT_EQ(zintra_save_proj_to_file(path.c_str(), 0, e), 0);
        free_engine(e);
        return gen + 1;
    }
    // Clicks at (x, y) of the window and waits until the note played has
    // landed (the lines moved on under the cursor); the frame then goes to *f.
    void play_note(const std::string& window, int x, int y, int cs, frame* f) {
        const frame before = *f;
        ASSERT_EQ(click(window, x, y), 0);
        ASSERT_TRUE(wait_frame([&](const frame& n) { return !same_inside(before, n, line_numbers(before, cs)); }, f))
            << "the note did not land";
    }
};

TEST_F(XvfbPiano, ClickedKeysLandInThePattern) {
    const std::string song = work_dir() + "song.zintra";
    const int mod = write_song(song);
    std::string window;
    frame idle;
    int cs = 0;
    ASSERT_NO_FATAL_FAILURE(start_calm(&window, &idle, &cs, {song}));

    // The cursor on the first track's note, edit on (its tools show).
    ASSERT_EQ(click(window, 3, idle.height / 4), 0);
    ASSERT_EQ(keys("Home"), 0);
    ASSERT_EQ(keys("space"), 0);
    frame editing;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return !same_inside(idle, x, edit_tools(idle, cs)); }, &editing))
        << "edit did not go on";
    ASSERT_TRUE(wait_quiet(&editing));

    // The piano is the bottom strip of the editor (above the divider at half
    // the height), 1.3 control sizes high, its keys starting one control
    // size in; octave 3.  Key width: 18/32 of its height.  Each note lands
    // before the next click.
    const int piano_h = int(cs * 1.3);
    const int kw = std::max((piano_h * 18 / 32) & ~1, 4);
    const int y = idle.height / 2 - piano_h / 4;  // the lower half: white keys only
    frame played = editing;
    ASSERT_NO_FATAL_FAILURE(play_note(window, cs + kw / 4, y, cs, &played));           // C3
    ASSERT_NO_FATAL_FAILURE(play_note(window, cs + 2 * kw + kw / 4, y, cs, &played));  // E3
    ASSERT_TRUE(wait_quiet(&played));
    EXPECT_EQ(screen_against_frame(window, &played), 0) << "the window shows the frame drawn";

    ASSERT_EQ(keys("space"), 0);
    frame calm;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return same_inside(idle, x, edit_tools(idle, cs)); }, &calm))
        << "edit did not go off";
    ASSERT_TRUE(wait_quiet(&calm));
    menu_item(window, cs, calm, MAIN_MENU_SAVE);
    ASSERT_TRUE(answer_yes(calm)) << "no overwrite question";
    frame saved;
    EXPECT_TRUE(wait_frame([&](const frame& f) { return middle_difference(calm, f).empty(); }, &saved));
    ASSERT_TRUE(wait_quiet(&saved));
    menu_item(window, cs, saved, MAIN_MENU_EXIT);
    ASSERT_TRUE(answer_yes(saved)) << "no exit question";
    ASSERT_TRUE(wait_exit());

    zintra_engine* e = new_engine();
    ASSERT_EQ(zintra_load_proj_from_file(song.c_str(), 0, e), 0);
    zintra_pattern* p = zintra_get_pattern(0, e);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(zintra_cell(p, 0, 0)->note, 37);
    EXPECT_EQ(zintra_cell(p, 0, 0)->module, mod);
    EXPECT_EQ(zintra_cell(p, 1, 0)->note, 41);
    EXPECT_EQ(zintra_cell(p, 2, 0)->note, 0);
    free_engine(e);
    if (HasFailure()) keep_frames({{"idle", &idle}, {"editing", &editing}, {"played", &played}, {"calm", &calm}});
}

// A song opened from the command line: its first note key sounds, with no
// module chosen first.  The program's log says when a block with sound
// follows a key ("soundtrace").
TEST_F(XvfbPiano, NoteKeySoundsRightAfterASongIsOpened) {
    const std::string song = work_dir() + "two.mod";
    ASSERT_TRUE(testsupport::write_file(song, songbytes::small_mod("two", 2)));
    module_view_cfg_ = "vdiv1_x=100000|soundtrace=1";
    std::string window;
    frame idle;
    int cs = 0;
    ASSERT_NO_FATAL_FAILURE(start_calm(&window, &idle, &cs, {song}));
    // The pattern editor takes the keys (a click on its line numbers).
    ASSERT_EQ(click(window, 3, idle.height / 4), 0);
    ASSERT_EQ(keys("q"), 0);
    EXPECT_TRUE(wait_until([&] { return output_text().find("sound output: sound ") != std::string::npos; }))
        << "the key was silent\n"
        << output_text();
    if (HasFailure()) keep_frames({{"idle", &idle}});
}

}  // namespace
