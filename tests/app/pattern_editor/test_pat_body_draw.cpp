// Pixel facts of the pattern body on the offscreen display: row shading,
// line numbers, velocities, cursor box and blinking bar, selection, play
// line and level bars.  Samples are taken in empty velocity or module
// cells, where nothing but the row and the overlays is drawn.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "tests/app/pattern_editor/pat_body_fixture.h"

namespace {

class PatBodyDraw : public patbody::PatBody {
protected:
    int cw = 0, lh = 0, tw = 0, lnw = 0, rows = 0;
    int centre = 0;

    // A 64-line, 4-track pattern, additional columns shown, the cursor at
    // track, character and line; drawn once so the geometry is known.
    void setup(int line = 21, int track = 1, int ch = 2, const std::string& config = "") {
        open_body(320, 240, config);
        make_pattern(64, 4);
        e->grid = 4;
        e->grid2 = 4;
        b->drag_mode = 1;  // no column hint
        set_cursor_position2(main_win, slot, track, ch, line);
        measure();
    }
    void measure() {
        cw = b->char_xsize;
        lh = b->line_ysize;
        tw = b->track_xsize;
        lnw = b->linenum_xsize;
        rows = body->ysize / lh;
        centre = cursor_line();
    }
    int row_y(int line) const { return (line - (centre - rows / 2)) * lh; }
    int track_x(int t) const { return lnw + t * tw; }
    // A pixel inside the (empty) velocity cell of a track and line.
    uint16_t vel_px(int t, int line) const { return at(track_x(t) + 2 * cw + 1, row_y(line) + 1); }
    // A screen pixel; a point off the screen fails the test.
    uint16_t at(int x, int y) const {
        if (x < 0 || y < 0 || x >= wm.screen_xsize || y >= wm.screen_ysize) {
            ADD_FAILURE() << "off the screen: " << x << "," << y;
            return 0;
        }
        return px(x, y);
    }
    static uint16_t over(uint16_t base, uint16_t c, int opacity) {
        wm_blend_pixel(&base, c, opacity);
        return base;
    }
    // Where the effect field of a track starts.
    int effect_x(int t) const {
        int chars = 0;
        for (int f = 0; f < PAT_FIELD_EFF; f++) chars += b->col_xsize[f];
        return track_x(t) + chars * cw;
    }
    static int luminance(uint16_t c) { return 2 * (c >> 10 & 31) + 4 * (c >> 5 & 31) + (c & 31); }
    // The brightest pixel of a rectangle.
    uint16_t brightest(int x, int y, int w, int h) const {
        uint16_t best = at(x, y);
        for (uint16_t c : grab(x, y, w, h))
            if (luminance(c) > luminance(best)) best = c;
        return best;
    }
    std::vector<uint16_t> grab(int x, int y, int w, int h) const {
        std::vector<uint16_t> v;
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++) v.push_back(at(x + i, y + j));
        return v;
    }
    // The same rectangle with only `text` drawn on `fill` at the body's scale.
    std::vector<uint16_t> reference(const char* text, int x, int y, int w, int h, uint16_t fill, uint16_t color) {
        wbd_lock(body, &wm);
        wm.text_scale = b->scale;
        draw_box(x, y, w, h, fill, &wm);
        wm.draw_color = color;
        draw_string(text, x, y, &wm);
        wbd_draw(&wm);
        wm.text_scale = 256;
        wbd_unlock(&wm);
        return grab(x, y, w, h);
    }
};

TEST_F(PatBodyDraw, RowsAreShadedOnBeatsAndBars) {
    setup();
    const uint16_t bg = b->c_bg, beat = blend_colors(bg, b->c_text, 16), bar = blend_colors(beat, b->c_text, 32);
    ASSERT_NE(beat, bg);
    EXPECT_EQ(vel_px(2, 16), bar);
    EXPECT_EQ(vel_px(2, 20), beat);
    EXPECT_EQ(vel_px(2, 24), beat);
    EXPECT_EQ(vel_px(2, 22), bg);
    EXPECT_EQ(vel_px(2, 19), bg);
}

TEST_F(PatBodyDraw, LineNumbersFollowOffsetAndHex) {
    struct Case {
        int offset;
        bool hex;
        int line;
        const char* text;
    };
    const Case cases[] = {
        {0, false, 10, "10"}, {1, false, 10, "11"}, {0, false, 63, "63"}, {1, false, 63, "64"},
        {0, true, 10, "0A"},  {1, true, 63, "40"},  {0, true, 63, "3F"},  {0, false, 1, "01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        setup(c.line, 1, 0);
        d->linenum_offset = c.offset;
        d->linenum_hex = c.hex;
        draw();
        measure();
        ASSERT_EQ(lnw, 3 * cw);  // two digits and a gap for 64 lines either way
        const int y = row_y(c.line);
        std::vector<uint16_t> got = grab(0, y, 2 * cw, lh);
        EXPECT_EQ(got, reference(c.text, 0, y, 2 * cw, lh, b->c_bg, zintra_color_average(b->c_bg, b->c_ln)));
        TearDown();
        d = nullptr;
    }
}

TEST_F(PatBodyDraw, VelocityShowsStoredMinusOne) {
    setup(21, 1, 0);
    cell(21, 0)->velocity = 1;
    cell(21, 2)->velocity = 129;
    cell(22, 0)->velocity = 0x41;
    draw();
    struct Case {
        int track, line;
        const char* text;
        uint16_t color;
    };
    const Case cases[] = {
        {0, 21, "00", b->c_vel_low},
        {2, 21, "80", blend_colors(b->c_vel_low, b->c_text, 128)},
        {0, 22, "40", blend_colors(b->c_vel_low, b->c_text, 0x40)},
    };
    std::vector<std::vector<uint16_t>> got;
    for (const Case& c : cases) got.push_back(grab(track_x(c.track) + 2 * cw, row_y(c.line), 2 * cw, lh));
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].text);
        const Case& c = cases[i];
        EXPECT_EQ(got[i], reference(c.text, track_x(c.track) + 2 * cw, row_y(c.line), 2 * cw, lh, b->c_bg, c.color));
    }
}

TEST_F(PatBodyDraw, CursorBoxAndBlinkingBar) {
    setup(21, 1, 2);
    const uint16_t bg = b->c_bg;
    struct Case {
        int edit, blink;
        int box_op, bar_op;
    };
    const Case cases[] = {{1, 0, 80, 255}, {1, 1, 80, 64}, {1, 2, 80, 255}, {0, 0, 64, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.edit << " " << c.blink);
        d->edit_state = c.edit;
        frame.blink_counter = c.blink;
        draw();
        EXPECT_EQ(vel_px(1, 21), over(bg, b->c_cursor, c.box_op));
        EXPECT_EQ(at(track_x(1) + 2 * cw + 1, row_y(22)), over(bg, wm.c_3, c.bar_op));  // just below the box
        EXPECT_EQ(vel_px(2, 21), bg);  // other tracks of the cursor line
    }
}

TEST_F(PatBodyDraw, SelectionEndsBeforeY2) {
    setup();
    b->sel_x1 = 2;  // stored right to left
    b->sel_x2 = 1;
    b->sel_y1 = 21;
    b->sel_y2 = 23;
    draw();
    const uint16_t bg = b->c_bg, sel = over(bg, wm.c_sel, 100);
    EXPECT_EQ(vel_px(2, 22), sel);
    EXPECT_EQ(vel_px(2, 21), sel);
    EXPECT_EQ(vel_px(2, 23), bg);
    EXPECT_EQ(vel_px(0, 22), bg);
    b->sel_x1 = INT_MIN;  // far outside the pattern: clamped to it
    b->sel_x2 = INT_MAX;
    b->sel_y1 = 22;
    b->sel_y2 = INT_MAX;
    draw();
    EXPECT_EQ(vel_px(0, 22), sel);
    EXPECT_EQ(vel_px(2, 30), sel);
    EXPECT_EQ(vel_px(2, 21), bg);
    b->sel_y2 = b->sel_y1;  // no selection
    draw();
    EXPECT_EQ(vel_px(2, 22), bg);
}

TEST_F(PatBodyDraw, PlayLineMarksItsRow) {
    setup();
    e->infos[slot].x = 100;
    d->play_line = 100 + 22;
    draw();
    const uint16_t bg = b->c_bg;
    EXPECT_EQ(vel_px(2, 22), over(bg, b->c_cursor, 20));
    EXPECT_EQ(vel_px(2, 23), bg);
    // The track marker left of each track, under the same tint.
    EXPECT_EQ(at(track_x(2) - cw / 2 - 1, row_y(22) + 1),
              over(zintra_color_average(bg, b->c_text), b->c_cursor, 20));
    d->play_line = 99;  // before the pattern
    draw();
    EXPECT_EQ(vel_px(2, 22), bg);
}

TEST_F(PatBodyDraw, LevelBarCoversTheValueFraction) {
    setup();
    choose_tool(2);  // velocity levels
    cell(22, 1)->velocity = 65;  // half of 1..129
    cell(22, 0)->velocity = 129;
    draw();
    const uint16_t bg = b->c_bg, level = over(bg, b->c_level, 210);
    const int y = row_y(22) + 1;
    const int mod_x = 4 * cw + 1, xx_x = 10 * cw + 1;  // empty module and XX cells
    EXPECT_EQ(at(track_x(1) + mod_x, y), level);  // left half covered
    EXPECT_EQ(at(track_x(1) + xx_x, y), bg);     // right half not
    EXPECT_EQ(at(track_x(0) + xx_x, y), level);  // velocity 129: the whole track
    EXPECT_EQ(at(track_x(2) + mod_x, y), bg);    // no velocity: no bar
    choose_tool(-1);
    draw();
    EXPECT_EQ(at(track_x(1) + mod_x, y), bg);
}

// An empty note cell under a note still sounding shows two 0x10 glyphs in
// the half-mix of track and row colour; after a note-off, or on a track
// past the 32 that have a sounding bit, two 0x1B glyphs.
TEST_F(PatBodyDraw, SoundingNotes) {
    setup(22, 1, 2);
    cell(2, 0)->note = 49;  // above the first drawn line
    cell(2, 1)->note = 49;
    cell(4, 1)->note = ZINTRA_NOTE_OFF;
    cell(18, 2)->note = ZINTRA_NOTE_PITCH;  // drawn, then still sounding
    draw();
    const uint16_t bg = b->c_bg;
    // A silent empty note: dashes in the colour of the empty effect's.
    const uint16_t on = blend_colors(b->c_text, bg, 128), off = brightest(effect_x(1), row_y(21), 2 * cw, lh);
    const int y = row_y(21);
    std::vector<uint16_t> got[3];
    for (int t = 0; t < 3; t++) got[t] = grab(track_x(t), y, 2 * cw, lh);
    EXPECT_EQ(got[0], reference("\x10\x10", track_x(0), y, 2 * cw, lh, bg, on));
    EXPECT_EQ(got[1], reference("\x1B\x1B", track_x(1), y, 2 * cw, lh, bg, off));
    EXPECT_EQ(got[2], reference("\x10\x10", track_x(2), y, 2 * cw, lh, bg, on));
}

// The dashes of an empty note are as faint as those of an empty effect:
// no brighter, yet shown, in the default colours and in another theme.
TEST_F(PatBodyDraw, EmptyNotesAreAsFaintAsEmptyEffects) {
    for (const char* config : {"", "builtin_theme 21\n"}) {
        SCOPED_TRACE(config);
        setup(22, 1, 2, config);
        draw();
        const int y = row_y(21);  // an empty line, nothing sounding
        const uint16_t note = brightest(track_x(0), y, 2 * cw, lh), effect = brightest(effect_x(0), y, 2 * cw, lh);
        EXPECT_LE(luminance(note), luminance(effect)) << std::hex << note << " " << effect;
        EXPECT_NE(note, at(track_x(0) + 2 * cw + 1, y + 1)) << "no dashes";
        TearDown();
        d = nullptr;
    }
}

TEST_F(PatBodyDraw, WidePatternHasNoSoundingBitsPast31) {
    setup(22, 0, 2);
    widen_pattern(40);
    for (int t = 30; t < 40; t++) cell(2, t)->note = 49;
    draw();
    scrollbar_set_value(frame.hbar, 31);
    draw();
    measure();
    ASSERT_EQ(scrollbar_get_value(frame.hbar), 31);
    const uint16_t bg = b->c_bg;
    const int y = row_y(21);
    const uint16_t on = blend_colors(b->c_text, bg, 128), off = brightest(effect_x(1), y, 2 * cw, lh);
    std::vector<uint16_t> t31 = grab(track_x(0), y, 2 * cw, lh), t32 = grab(track_x(1), y, 2 * cw, lh);
    EXPECT_EQ(t31, reference("\x10\x10", track_x(0), y, 2 * cw, lh, bg, on));
    EXPECT_EQ(t32, reference("\x1B\x1B", track_x(1), y, 2 * cw, lh, bg, off));
}

TEST_F(PatBodyDraw, BrushHighlight) {
    setup();
    const uint16_t bg = b->c_bg, hl = over(bg, wm.c_yellow, 100);
    struct Case {
        int track, line;
        bool t0l22, t2l22, t2l23;
    };
    const Case cases[] = {
        {2, 22, false, true, false},  // one cell
        {-2, 22, true, true, false},  // the whole line
        {2, -1, false, true, true},   // the whole track
        {-1, -1, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.track << " " << c.line);
        b->brush_hl_track = int8_t(c.track);
        b->brush_hl_line = c.line;
        draw();
        EXPECT_EQ(vel_px(0, 22) == hl, c.t0l22);
        EXPECT_EQ(vel_px(2, 22) == hl, c.t2l22);
        EXPECT_EQ(vel_px(2, 23) == hl, c.t2l23);
    }
}

// The column hint above the pattern while editing: the text of the cursor's
// column, and for parameters their value.
TEST_F(PatBodyDraw, ColumnHint) {
    struct Case {
        int ch;
        zintra_pattern_event ev;
        const char* hint;
    };
    const Case cases[] = {
        {0, {}, "Note"},
        {1, {}, "Octave"},
        {2, {}, "Velocity"},
        {7, {0, 0, 0, 0, 0x85, 0}, "Controller MIDI 5"},
        {9, {0, 0, 0, 0x45, 0, 0}, "Effect Delay 15%"},
        {11, {0, 0, 0, 0x04, 0, 0x0A0B}, "Effect parameter:10"},
        {13, {0, 0, 0, 0x04, 0, 0x0A03}, "Effect parameter"},
        {13, {0, 0, 0, 0, 5, 0x1234}, "Controller value:4660"},  // one parameter: the whole value
        {11, {0, 0, 0, 0x50, 0, 0x0C00}, "Parameter:12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        setup(30, 0, c.ch);
        b->drag_mode = 0;
        d->edit_state = 1;
        *cell(30, 0) = c.ev;
        draw();
        measure();
        const int x = std::max(lnw + pat_body_field(b, c.ch).first * cw, wm.control_size);
        const int y = lh, w = wm.screen_xsize - x;
        std::vector<uint16_t> got = grab(x, y, w, lh);
        std::vector<uint16_t> ref = reference(c.hint, x, y, w, lh, 0x1234, 0x4321);
        for (size_t i = 0; i < got.size(); i++)
            if ((ref[i] == 0x4321) != (got[i] == b->c_text)) {
                ADD_FAILURE() << "pixel " << i % size_t(w) << "," << i / size_t(w);
                break;
            }
        TearDown();
        d = nullptr;
    }
}

// The header: the cursor track spells its columns with the cursor's column
// in c_3 (XX and YY together when they form one parameter); other tracks
// show their number.
TEST_F(PatBodyDraw, HeaderLettersAndTrackNumbers) {
    struct Case {
        int ch;
        uint8_t effect;
        const char* c3_letters;  // the letters in c_3, drawn from the column's start
        int c3_first;            // first character of those letters
    };
    const Case cases[] = {
        {2, 0, "VV", 2},
        {11, 0x04, "XX", 10},     // XX alone
        {11, 0x07, "XXYY", 10},   // one parameter: XX and YY
        {0, 0, "NN", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.c3_letters);
        setup(21, 0, c.ch);
        cell(21, 0)->effect = c.effect;
        d->tracknum_hex = 1;
        draw();
        const int w = cw * int(std::strlen(c.c3_letters));
        const int x = track_x(0) + c.c3_first * cw;
        std::vector<uint16_t> got = grab(track_x(0), 0, b->chars_per_track * cw, lh);
        std::vector<uint16_t> ref = reference(c.c3_letters, x, 0, w, lh, 0x1234, 0x4321);
        const int span = b->chars_per_track * cw;
        for (int j = 0; j < lh; j++)
            for (int i = 0; i < span; i++) {
                bool inside = i >= x - track_x(0) && i < x - track_x(0) + w;
                bool want = inside && ref[size_t(j * w + i - (x - track_x(0)))] == 0x4321;
                if ((got[size_t(j * span + i)] == wm.c_3) != want) {
                    ADD_FAILURE() << "pixel " << i << "," << j;
                    j = lh;
                    break;
                }
            }
        // Track 1's number in c_2.
        std::vector<uint16_t> num = grab(track_x(1), 0, cw, lh);
        std::vector<uint16_t> one = reference("1", track_x(1), 0, cw, lh, 0x1234, 0x4321);
        for (size_t i = 0; i < num.size(); i++) EXPECT_EQ(num[i] == wm.c_2, one[i] == 0x4321) << i;
        TearDown();
        d = nullptr;
    }
}

// The line-number column gives way on narrow screens, earlier when the
// text is enlarged.
TEST_F(PatBodyDraw, LineNumbersHideOnNarrowScreens) {
    struct Case {
        int screen, scale;
        bool shown;
    };
    const Case cases[] = {{229, 256, false}, {230, 256, true}, {320, 257, false}, {321, 512, true}, {320, 256, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.screen << " " << c.scale);
        open_body(c.screen, 200);
        make_pattern(16, 2);
        b->scale = c.scale;
        draw();
        EXPECT_EQ(b->linenum_xsize > 0, c.shown);
        TearDown();
        d = nullptr;
    }
}

}  // namespace
