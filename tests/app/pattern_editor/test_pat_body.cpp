// The pattern body's cursor model: event fields, the track grid, cursor and
// selection accessors, and the rounding rescale.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "app/core/zintra_text.h"
#include "app/shell/zintra_timeline.h"
#include "engine/wm/wm_image.h"
#include "tests/app/pattern_editor/pat_body_fixture.h"

namespace {

using patbody::PatBody;

// Each byte of the event is distinct and non-zero, the two halves of value included, so a write to
// the wrong place shows up as a mismatch.
zintra_pattern_event full_event() {
    zintra_pattern_event ev;
    ev.note = 0x11;
    ev.velocity = 0x22;
    ev.module = 0x3344;
    ev.effect = 0x55;
    ev.ctl = 0x66;
    ev.value = 0x7788;
    return ev;
}

TEST(PatEventFields, SetTouchesOnlyItsField) {
    struct Case {
        int field, value;
        zintra_pattern_event expect;
    };
    // Field numbers don't follow the struct order: 3 is ctl and 4 is effect. Fields 5, 6 and 7
    // share value as its high byte, its low byte and the whole, so 0xAB in field 5 turns 0x7788
    // into 0xAB88.
    const Case cases[] = {
        {0, 0x80, {0x80, 0x22, 0x3344, 0x55, 0x66, 0x7788}},
        {1, 0x81, {0x11, 0x81, 0x3344, 0x55, 0x66, 0x7788}},
        {2, 0xFFFF, {0x11, 0x22, 0xFFFF, 0x55, 0x66, 0x7788}},
        {3, 0x01, {0x11, 0x22, 0x3344, 0x55, 0x01, 0x7788}},
        {4, 0x40, {0x11, 0x22, 0x3344, 0x40, 0x66, 0x7788}},
        {5, 0xAB, {0x11, 0x22, 0x3344, 0x55, 0x66, 0xAB88}},
        {6, 0xCD, {0x11, 0x22, 0x3344, 0x55, 0x66, 0x77CD}},
        {7, 0x1234, {0x11, 0x22, 0x3344, 0x55, 0x66, 0x1234}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        zintra_pattern_event ev = full_event();
        pat_event_set_field(&ev, c.field, c.value);
        EXPECT_EQ(std::memcmp(&ev, &c.expect, sizeof ev), 0);
        // The getter has to undo the setter's shift: field 5 reads back as 0xAB, not 0xAB00.
        EXPECT_EQ(pat_event_get_field(&ev, c.field), c.value);
    }
}

TEST(PatEventFields, ClearKeepsMaskedFields) {
    struct Case {
        uint32_t keep;
        zintra_pattern_event expect;
    };
    // The mask names what survives. Bits 32 and 64 keep the high and low byte of value and 128
    // keeps both, so 127 preserves the whole event although bit 128 is not set.
    const Case cases[] = {
        {127, {0x11, 0x22, 0x3344, 0x55, 0x66, 0x7788}},  // all columns, the value through XX and YY
        {0, {0, 0, 0, 0, 0, 0}},
        {1 | 4, {0x11, 0, 0x3344, 0, 0, 0}},
        {32, {0, 0, 0, 0, 0, 0x7700}},
        {64, {0, 0, 0, 0, 0, 0x0088}},
        {128, {0, 0, 0, 0, 0, 0x7788}},
        {8 | 16, {0, 0, 0, 0x55, 0x66, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        zintra_pattern_event ev = full_event();
        pat_event_clear_fields(&ev, c.keep);
        EXPECT_EQ(std::memcmp(&ev, &c.expect, sizeof ev), 0);
    }
    // The copy starts zeroed, so equality can only come from pat_event_copy having written it.
    zintra_pattern_event ev = full_event(), copy{};
    pat_event_copy(&copy, &ev);
    EXPECT_EQ(std::memcmp(&ev, &copy, sizeof ev), 0);
    pat_event_copy(nullptr, &ev);  // no crash
    pat_event_copy(&copy, nullptr);
}

TEST(PatBodyHelpers, RescaleRounded) {
    struct Case {
        int a, b, c, r;
    };
    // The result is a * c / b, rounded and sometimes raised so that the truncating way back, b * r
    // / c, returns a: 22 gives 6 * 22 / 32 = 4. Falling short is not enough for a raise: 10 / 3
    // stays 3 although 3 * 3 is 9, and 4 would give 12, which misses 10 as well.
    const Case cases[] = {
        {2, 6, 32, 11},   // 10.67 -> 11
        {4, 6, 32, 22},   // 21.33 -> 21, raised: 6 * 21 / 32 = 3 < 4
        {1, 2, 1, 1},     // half away from zero
        {-1, 2, 1, -1},
        {3, -2, 1, -2},   // the sign from the operands
        {10, 3, 1, 3},
        {-2, 6, 32, -11},
        {7, 0, 32, 0},    // no divisor: 0, no trap
        {0, 0, 0, 0},
        {INT_MAX, 1, 4, INT_MAX},  // clamped, not wrapped
        {100, 256, 256, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << "," << c.b << "," << c.c);
        EXPECT_EQ(rescale_rounded(c.a, c.b, c.c), c.r);
    }
}

// The timeline stores its ruler in 1/256 of a control size through the same
// rescale: the way back (truncating) gives the same ruler, which plain
// rounding loses (32 at control size 30: 273.07 -> 273 -> 31).
TEST(PatBodyHelpers, RescaleKeepsTheTimelineRulerOnReload) {
    // Covers rulers from one to four control sizes. For 32 at control size 30 the stored value has
    // to be 274 instead of 273, since 30 * 274 / 256 truncates to 32.
    for (int cs = 10; cs <= 60; cs++)
        for (int ruler = cs; ruler <= 4 * cs; ruler++) {
            auto* t = new timeline_editor_data{};
            t->ruler_size = ruler;
            uint8_t bytes[TIMELINE_STATE_BYTES];
            timeline_state_bytes(t, cs, bytes);
            // Cleared so that the ruler compared below must come from the stored bytes.
            t->ruler_size = 0;
            ASSERT_EQ(timeline_state_apply(bytes, sizeof bytes, cs, t), 0);
            EXPECT_EQ(t->ruler_size, ruler) << "control size " << cs;
            delete t;
            // One failing pair ends the test, otherwise a broken rescale would report thousands of
            // them.
            if (::testing::Test::HasFailure()) return;
        }
}

// Zero still takes one digit. The decimal count includes the minus sign, so -10 takes 3 characters
// and INT_MIN 11, a value whose magnitude does not fit in an int.
TEST(PatBodyHelpers, DigitCounts) {
    const std::pair<uint32_t, int> hex[] = {{0, 1}, {0xF, 1}, {0x10, 2}, {0xFF, 2}, {0x12C, 3}, {0x1000, 4}, {0xFFFFFFFF, 8}};
    for (auto [v, n] : hex) EXPECT_EQ(hex_digits_count(v), n) << v;
    const std::pair<int, int> dec[] = {{0, 1}, {9, 1}, {10, 2}, {63, 2}, {-1, 2}, {-10, 3}, {INT_MAX, 10}, {INT_MIN, 11}};
    for (auto [v, n] : dec) EXPECT_EQ(dec_digits_count(v), n) << v;
}

TEST(PatBodyHelpers, EffectNamesAndParameters) {
    EXPECT_STREQ(pat_effect_name(0x01), zintra_get_text(ZT_EFFECT_FIRST));
    EXPECT_STREQ(pat_effect_name(0x0F), zintra_get_text(252));
    EXPECT_STREQ(pat_effect_name(0x1F), zintra_get_text(262));
    EXPECT_STREQ(pat_effect_name(0x3D), zintra_get_text(284));
    EXPECT_STREQ(pat_effect_name(0x40), zintra_get_text(ZT_EFFECT_DELAY));
    EXPECT_STREQ(pat_effect_name(0x5F), zintra_get_text(ZT_EFFECT_DELAY));
    // Codes without a name give null, so callers must check before using the text. 0x3E and 0x60
    // lie just outside ranges whose ends are tested above.
    for (int unnamed : {0x00, 0x0B, 0x10, 0x36, 0x3E, 0x60, 0xFF}) EXPECT_EQ(pat_effect_name(unnamed), nullptr) << unnamed;

    zintra_pattern_event ev{};
    ev.effect = 0x07;
    EXPECT_TRUE(pat_event_one_param(&ev));
    ev.effect = 0x04;
    EXPECT_FALSE(pat_event_one_param(&ev));
    // The effect is still 0x04, which alone means two parameters, so this shows that a non-zero
    // ctl overrides the effect.
    ev.ctl = 1;  // a controller value is always one parameter
    EXPECT_TRUE(pat_event_one_param(&ev));
    ev.ctl = 0;
    ev.effect = 0x38;
    EXPECT_FALSE(pat_event_one_param(&ev));
}

// ------------------------------------------------------- with the window

TEST_F(PatBody, Cursor2FieldFollowsColumnWidths) {
    open_body();
    struct Case {
        bool hidden;
        int modules;
        int c;
        pat_field_pos f;
    };
    // The module column is as wide as the hex digits of the module count: 255 needs 2, 300 (0x12C)
    // needs 3, 4096 (0x1000) needs 4. With 300 modules and all columns shown, the module takes
    // characters 4 to 6 and field 4 starts at 9, so character 10 is its digit 1. A cursor outside
    // the track gives all zeros; the zero width tells that apart from the note column, which is
    // also field 0.
    const Case cases[] = {
        {true, 255, 0, {0, 2, 0, 0}},   {true, 255, 1, {0, 2, 0, 1}},  {true, 255, 2, {1, 2, 2, 0}},
        {true, 255, 5, {2, 2, 4, 1}},   {true, 255, 6, {0, 0, 0, 0}},  {true, 255, -1, {0, 0, 0, 0}},
        {false, 300, 4, {2, 3, 4, 0}},  {false, 300, 6, {2, 3, 4, 2}}, {false, 300, 7, {3, 2, 7, 0}},
        {false, 300, 10, {4, 2, 9, 1}}, {false, 300, 11, {5, 2, 11, 0}}, {false, 300, 14, {6, 2, 13, 1}},
        {false, 300, 15, {0, 0, 0, 0}}, {false, 4096, 7, {2, 4, 4, 3}}, {false, 4096, 8, {3, 2, 8, 0}},
        {true, 4096, 7, {2, 4, 4, 3}},  {true, 4096, 8, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hidden << " " << c.modules << " " << c.c);
        b->add_cols_hidden = c.hidden;
        // cursor2field works from the column widths stored in the body, so they are recomputed
        // after the hidden flag or the module count changes.
        pat_body_update_columns(b, c.modules);
        uint8_t out[4];
        cursor2field(out, main_win, c.c);
        EXPECT_EQ(out[0], c.f.field);
        EXPECT_EQ(out[1], c.f.width);
        EXPECT_EQ(out[2], c.f.first);
        EXPECT_EQ(out[3], c.f.digit);
    }
    b->add_cols_hidden = 1;
    pat_body_update_columns(b, 255);
    EXPECT_EQ(b->chars_per_track, 6);
    b->add_cols_hidden = 0;
    pat_body_update_columns(b, 300);
    EXPECT_EQ(b->chars_per_track, 15);

    // Filled with nines so that the zeros must have been written by the call, not left over.
    uint8_t out[4] = {9, 9, 9, 9};
    cursor2field(out, root, 0);  // not the main window
    EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0);
}

TEST_F(PatBody, SetCursorPositionOnCellsAndGaps) {
    open_body();
    make_pattern(16, 4);
    b->add_cols_hidden = 1;
    // Drawing recomputes the columns and sizes, so it has to come before the cell and line-number
    // widths are read below.
    draw();
    ASSERT_EQ(b->chars_per_track, 6);
    const int cw = b->char_xsize, lnw = b->linenum_xsize;
    ASSERT_GT(lnw, 0);
    ASSERT_LE(lnw + 28 * cw, body->xsize);  // all four tracks visible
    struct Case {
        int index;  // character cell under the pointer, gaps counted
        int track, ch;
    };
    // Each track takes 7 cells here, 6 characters and a gap. Index 13 is 7 + 6, the gap after
    // track 1, and so lands on track 2; index 26 is 3 * 7 + 5, the last character of track 3.
    const Case cases[] = {
        {0, 0, 0}, {5, 0, 5}, {6, 1, 0},  // gap after track 0: next track's first character
        {7, 1, 0}, {13, 2, 0}, {20, 3, 0}, {26, 3, 5},
        {27, 3, 5},  // the very last gap: the last character of the last track
        {33, 3, 5},  // beyond the last track
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // Aims at the middle of the cell, so rounding at a cell border cannot decide the result.
        set_cursor_position(main_win, slot, lnw + c.index * cw + cw / 2, body->ysize / 2);
        int t = -1, ch = -1;
        get_cursor_position(main_win, &t, &ch, nullptr);
        EXPECT_EQ(t, c.track);
        EXPECT_EQ(ch, c.ch);
    }
    set_cursor_position(main_win, slot, lnw - 3 * cw, body->ysize / 2);  // over the line numbers
    EXPECT_EQ(b->cursor_track, 0);
    EXPECT_EQ(b->cursor_char, 0);

    // Lines around the fixed cursor row, clamped to the pattern.
    const int lh = b->line_ysize, half = (body->ysize / lh) / 2;
    // The cursor line is always drawn at row half, so a pointer row counts from the current line,
    // and each call moves the base for the next: from 5, two rows down gives 7, then one row up
    // gives 6.
    set_cursor_position2(main_win, slot, 0, 0, 5);
    set_cursor_position(main_win, slot, lnw, (half + 2) * lh);
    EXPECT_EQ(cursor_line(), 7);
    set_cursor_position(main_win, slot, lnw, (half - 1) * lh);
    EXPECT_EQ(cursor_line(), 6);
    set_cursor_position(main_win, slot, lnw, 0);
    EXPECT_EQ(cursor_line(), 0);
    // Starts near the end so that the bottom row points past the pattern and must stop at its last
    // line, 15.
    set_cursor_position2(main_win, slot, 0, 0, 12);
    set_cursor_position(main_win, slot, lnw, body->ysize - 1);
    EXPECT_EQ(cursor_line(), 15);
}

TEST_F(PatBody, SetCursorPosition2GuardsTheSlot) {
    open_body();
    make_pattern(16, 4);
    set_cursor_position2(main_win, slot, 3, 4, 12);
    int t, ch, line;
    get_cursor_position(main_win, &t, &ch, &line);
    EXPECT_EQ(t, 3);
    EXPECT_EQ(ch, 4);
    EXPECT_EQ(line, 12);
    EXPECT_EQ(e->cur_pattern, slot);
    // The vertical scrollbar counts lines from zero, so 16 lines give a maximum of 15.
    EXPECT_EQ(static_cast<scrollbar_data*>(frame.vbar->data)->max, 15);
    EXPECT_EQ(b->bring_cursor_into_view, 0);  // the redraw used it

    // A rejected slot must leave both the current pattern and the cursor as they were, not just
    // avoid a crash.
    for (int bad : {-1, e->slot_count, slot + 1}) {  // out of range, beyond, empty
        set_cursor_position2(main_win, bad, 0, 0, 1);
        set_cursor_position(main_win, bad, 0, 0);
        EXPECT_EQ(e->cur_pattern, slot) << bad;
        EXPECT_EQ(cursor_line(), 12) << bad;
    }
    int s = -2;
    zintra_pattern* p = nullptr;
    get_pat_editor_info(&s, &p, &t, &line, main_win);
    EXPECT_EQ(s, slot);
    EXPECT_EQ(p, pat());
    EXPECT_EQ(t, 3);
    EXPECT_EQ(line, 12);
    // Written directly, because set_cursor_position2 refuses an empty slot. The slot number is
    // then still reported, but with a null pattern, so callers must test the pointer. Outputs that
    // are not wanted may be null.
    e->cur_pattern = slot + 1;  // an empty slot
    get_pat_editor_info(&s, &p, nullptr, nullptr, main_win);
    EXPECT_EQ(s, slot + 1);
    EXPECT_EQ(p, nullptr);
}

TEST_F(PatBody, SelectedRegionIsNormalisedAndClamped) {
    open_body();
    make_pattern(16, 4);
    struct Case {
        int x1, y1, x2, y2;
        int r[4];
    };
    const Case cases[] = {
        {2, 5, 1, 3, {1, 3, 3, 5}},
        {1, 3, 2, 5, {1, 3, 3, 5}},
        {0, 0, 0, 0, {0, 0, 1, 0}},
        {-3, -1, 9, 99, {0, 0, 4, 16}},
        {3, 15, 3, 16, {3, 15, 4, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2);
        b->sel_x1 = c.x1;
        b->sel_y1 = c.y1;
        b->sel_x2 = c.x2;
        b->sel_y2 = c.y2;
        int r[4] = {-9, -9, -9, -9};
        ASSERT_EQ(get_pat_selected_region(&r[0], &r[1], &r[2], &r[3], main_win), 0);
        for (int i = 0; i < 4; i++) EXPECT_EQ(r[i], c.r[i]) << i;
    }
    // Without a current pattern the call returns -1, so the outputs must not be relied on.
    e->cur_pattern = -1;
    int x1;
    EXPECT_EQ(get_pat_selected_region(&x1, nullptr, nullptr, nullptr, main_win), -1);
}

TEST_F(PatBody, EventAtChecksEveryIndex) {
    open_body();
    make_pattern(8, 2);
    // The argument order differs: pat_event_at takes track then line, cell takes line then track.
    EXPECT_EQ(pat_event_at(slot, 1, 7, e), cell(7, 1));
    for (auto [s, t, l] : {std::tuple{slot, 2, 0}, {slot, 0, 8}, {slot, -1, 0}, {slot, 0, -1}, {-1, 0, 0},
                           {e->slot_count, 0, 0}, {slot + 1, 0, 0}})
        EXPECT_EQ(pat_event_at(s, t, l, e), nullptr) << s << " " << t << " " << l;
    EXPECT_EQ(pat_event_at(slot, 0, 0, nullptr), nullptr);
}

// A pattern wider than 32 tracks (from a file): the sounding bits cover
// tracks 0..31 only, and drawing far right indexes nothing past them.
TEST_F(PatBody, WidePatternDrawsPastTrack32) {
    open_body();
    make_pattern(64, 32);
    widen_pattern(40);
    // The notes straddle track 32, so both tracks with a sounding bit and tracks without one are
    // drawn.
    for (int t = 30; t < 40; t++) {
        cell(0, t)->note = 49;
        cell(0, t)->module = 1;
        cell(2, t)->note = ZINTRA_NOTE_OFF;
    }
    // The view follows the cursor at most 16 tracks per drawing.
    set_cursor_position2(main_win, slot, 39, 0, 40);
    EXPECT_EQ(scrollbar_get_value(frame.hbar), 16);
    // The same cursor is set again because one drawing does not bring track 39 into view: the
    // first scrolls to 16, the second to 32, and the third settles.
    set_cursor_position2(main_win, slot, 39, 0, 40);
    EXPECT_EQ(scrollbar_get_value(frame.hbar), 32);
    set_cursor_position2(main_win, slot, 39, 0, 40);
    EXPECT_EQ(b->cursor_track, 39);
    int first = scrollbar_get_value(frame.hbar);
    EXPECT_GT(first, 30);
    EXPECT_LE(first, 39);
    // The cursor's track must start at least one character before the right edge, so that its
    // first character can be seen.
    EXPECT_LE(b->linenum_xsize + (39 - first) * b->track_xsize, body->xsize - b->char_xsize);
}

TEST_F(PatBody, ScaleStaysInRange) {
    open_body();
    make_pattern(16, 4);
    // The limits are 128 and 4096. Drawing writes the clamped scale back to the body, which is why
    // the field itself is compared.
    for (auto [in, out] : {std::pair{1, 128}, {-5, 128}, {128, 128}, {256, 256}, {4096, 4096}, {100000, 4096}}) {
        b->scale = in;
        draw();
        EXPECT_EQ(b->scale, out) << in;
        EXPECT_EQ(wm.text_scale, 256);  // reset after drawing
    }
}

TEST_F(PatBody, InitialStateAndTouchControl) {
    open_body();
    EXPECT_EQ(b->scale, 256);
    EXPECT_EQ(b->add_cols_hidden, 0);
    // -1 in both brush fields means that nothing is highlighted.
    EXPECT_EQ(b->brush_hl_line, -1);
    EXPECT_EQ(b->brush_hl_track, -1);
    EXPECT_EQ(body->color, b->c_bg);
    EXPECT_EQ(b->c_bg, wm.c_1);

    // The flag must be set before the window is created, since the doubled scale and the hidden
    // columns are chosen at creation.
    wm.flags |= WM_FLAG_TOUCHCONTROL;
    window* touch = new_window_with_data("Editor (internal window)", 0, 0, 100, 100, wm.c_1, root, main_win,
                                         pat_body_handler, &wm);
    auto* tb = static_cast<pat_body_data*>(touch->data);
    EXPECT_EQ(tb->scale, 512);
    EXPECT_EQ(tb->add_cols_hidden, 1);
    EXPECT_EQ(tb->setup_pending, 1);  // until its first drawing
    wm.flags &= ~WM_FLAG_TOUCHCONTROL;
    remove_window(touch, &wm);
    EXPECT_EQ(d->pat_body, nullptr);  // the closed body unregisters itself
}

// Configured colours count only with a theme; the line-number and
// controller defaults depend on how dark the background is.
TEST_F(PatBody, ColoursFromTheConfiguration) {
    struct Case {
        const char* config;
        uint16_t bg;      // 0xFFFF: the theme's c_1
        bool dark_default;  // line numbers 0x7F70 unmixed
        int opacity;
    };
    // The cutoff for a dark background lies between darkness 61 and 64: at 64 the line numbers
    // keep the plain 0x7F70, at 61 they are mixed with c_3. A note opacity of 300 is limited to
    // 255.
    const Case cases[] = {
        {"c_pateditor_bg #000000\nc_pateditor_ntransp 100\n", 0xFFFF, false, 255},  // no theme: ignored
        {"theme 1\nc_pateditor_bg #000000\n", 0x0000, true, 255},
        {"theme 1\nc_pateditor_bg #b8b8b8\n", wm_rgb(0xB8, 0xB8, 0xB8), true, 255},   // darkness 64
        {"theme 1\nc_pateditor_bg #c0b8b8\n", wm_rgb(0xC0, 0xB8, 0xB8), false, 255},  // darkness 61
        {"theme 1\nc_pateditor_ntransp 300\n", 0xFFFF, false, 255},
        {"theme 1\nc_pateditor_ntransp 100\nc_pateditor_bg #101010\n", wm_rgb(0x10, 0x10, 0x10), true, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        open_body(320, 240, c.config);
        // Colours here use 15 bits, with white at 0x7FFF, so 0xFFFF is free to stand for the
        // theme's own background.
        const uint16_t bg = c.bg == 0xFFFF ? wm.c_1 : c.bg;
        EXPECT_EQ(b->c_bg, bg);
        EXPECT_EQ(body->color, bg);
        // On the theme's own background the line-number colour depends on how dark that theme is,
        // so it is checked only for configured backgrounds.
        if (c.bg != 0xFFFF) {
            EXPECT_EQ(b->c_ln, c.dark_default ? 0x7F70 : blend_colors(0x7F70, wm.c_3, 128));
        }
        // The defaults form a chain: the controller colour follows the line numbers, and the
        // effect colour is mixed from the controller colour. Changing the line-number default
        // shifts all three.
        EXPECT_EQ(b->c_ctl, b->c_ln);
        EXPECT_EQ(b->c_eff, blend_colors(b->c_ctl, wm.c_3, 16));
        EXPECT_EQ(b->c_val, blend_colors(wm.c_blue, wm.c_3, 200));
        EXPECT_EQ(b->c_vel_low, 0x5E0D);
        EXPECT_EQ(b->c_cursor, wm.c_yellow);
        EXPECT_EQ(b->note_opacity, c.opacity);
        // The editor is closed by hand because open_body runs again within the same test, and d is
        // cleared so that it does not keep pointing at closed data.
        TearDown();
        d = nullptr;
    }
    // A configured line-number colour is used as given, without the mix with c_3: #ff0000 becomes
    // 0x7C00, the five red bits.
    open_body(320, 240, "theme 1\nc_pateditor_ln #ff0000\nc_pateditor_cursor #00ff00\nedit_mode_p 1\n");
    EXPECT_EQ(b->c_ln, 0x7C00);
    EXPECT_EQ(b->c_cursor, 0x03E0);
    EXPECT_EQ(b->drag_mode, 1);
}

TEST_F(PatBody, FirstDrawingKeepsACursorSetBeforeIt) {
    open_body();
    make_pattern(16, 4);
    // The first drawing carries out the pending setup, which must not move a cursor that was
    // placed earlier.
    b->setup_pending = 1;  // as a body that has not drawn yet
    set_cursor_position2(main_win, slot, 2, 0, 9);
    draw();
    EXPECT_EQ(pat_cursor_line(main_win), 9);
    EXPECT_EQ(b->cursor_track, 2);
}

}  // namespace
