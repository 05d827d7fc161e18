// Timeline drawing, checked by small pixel facts on the offscreen display:
// extents and scroll bars, clipped boxes and their icons, ticks by zoom,
// the time text, following the play line, supertrack mutes, the play line
// and the vertical mode.
#include <gtest/gtest.h>

#include <string>

#include "engine/controls/scrollbar.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "synth/project/zintra_files.h"
#include "tests/support/testsupport.h"
#include "timeline_fixture.h"

using timeline_test::TimelineWin;

namespace {

class TimelineDraw : public TimelineWin {
protected:
    void SetUp() override {
        TimelineWin::SetUp();
        e->line.store(1000000);  // the play line off the window
    }
    void redraw() { draw_window(ew, &wm); }
    // A pixel of the editor, editor-relative.
    uint16_t at(int x, int y) const { return px(ew->screen_x + x, ew->screen_y + y); }
    const scrollbar_data* bar(window* w) const { return static_cast<const scrollbar_data*>(w->data); }
    // A pattern in red on blue with a solid icon.
    int coloured(int x, int y, int lines, int height = 32) {
        int s = pat(x, y, lines, height);
        zintra_pattern* p = e->patterns[s];
        for (uint16_t& row : p->icon) row = 0xFFFF;
        const uint8_t fg[3] = {255, 0, 0}, bg[3] = {0, 0, 255};
        std::memcpy(p->fg, fg, 3);
        std::memcpy(p->bg, bg, 3);
        zintra_draw_pattern_icon(s, e);
        zintra_update_icon_atlas(e);
        return s;
    }
    static constexpr uint16_t k_red = wm_rgb(255, 0, 0);
    int icon_size() const { return ed->zoom / 4 - 2 * ed->line_width; }
};

TEST_F(TimelineDraw, NoPatternsGiveEmptyExtentsAndScrollBars) {
    ed->min_x = ed->max_x = ed->min_y = ed->max_y = 77;
    redraw();
    EXPECT_EQ(ed->redraws, 1u);
    EXPECT_EQ(ed->min_x, 0);
    EXPECT_EQ(ed->max_x, 0);
    EXPECT_EQ(ed->min_y, 0);
    EXPECT_EQ(ed->max_y, 0);
    ASSERT_NE(t->hscroll, nullptr);
    ASSERT_NE(t->vscroll, nullptr);
    EXPECT_EQ(bar(t->hscroll)->max, 0);
    EXPECT_EQ(bar(t->vscroll)->max, 0);
    EXPECT_EQ(bar(t->hscroll)->page, ew->xsize);
    EXPECT_EQ(bar(t->vscroll)->page, ew->ysize);
    // With patterns the bars count from the extents' start.
    pat(-40, 10, 100, 50);
    ed->scroll_x = 0;
    redraw();
    EXPECT_EQ(ed->min_x, -40);
    EXPECT_EQ(ed->max_x, 60);
    EXPECT_EQ(ed->max_y, 60);
    EXPECT_EQ(bar(t->hscroll)->max, 100);
    EXPECT_EQ(bar(t->hscroll)->value, 40);
}

// A project saved without patterns loads without a pattern table: its
// timeline is drawn all the same (else the pane keeps whatever was on the
// screen before, a closed dialog's remains).
TEST_F(TimelineDraw, ProjectWithoutPatternTableIsDrawn) {
    const std::string file = testsupport::make_temp_dir("timeline") + "empty.zintra";
    ASSERT_EQ(zintra_save_proj_to_file(file.c_str(), 0, e), 0);
    ASSERT_EQ(zintra_load_proj_from_file(file.c_str(), 0, e), 0);
    ASSERT_EQ(e->slot_count, 0) << "the case is a project without a pattern table";
    const uint32_t before = ed->redraws;
    redraw();
    EXPECT_EQ(ed->redraws, before + 1);
}

TEST_F(TimelineDraw, BoxClippedAtTheLeftKeepsItsIconAtItsRealStart) {
    const int lw = ed->line_width, s = icon_size();
    ASSERT_GE(s, 12);
    const int y0 = ed->ruler_size + 10;
    coloured(-8, y0, 100);
    e->cur_pattern = -1;
    redraw();
    const int icon_row = y0 + lw + s / 2;
    // The icon starts at -8 + lw: its last columns show at the left edge.
    EXPECT_EQ(at(-8 + lw + s - 1, icon_row), k_red);
    EXPECT_NE(at(-8 + lw + s + 1, icon_row), k_red);
    // The box is filled from the window's edge, below the icon too.
    EXPECT_NE(at(1, y0 + 30), ew->color);
    EXPECT_EQ(at(1, y0 + 40), ew->color);
}

TEST_F(TimelineDraw, PatternShorterThanItsIconShowsTheIconCut) {
    const int lw = ed->line_width, s = icon_size();
    const int y0 = ed->ruler_size + 10;
    const int len = s / 2;
    coloured(100, y0, len);
    e->cur_pattern = -1;
    redraw();
    const int row = y0 + lw + 2;
    EXPECT_EQ(at(100 + lw, row), k_red);
    EXPECT_EQ(at(100 + len - 1, row), k_red);
    EXPECT_NE(at(100 + len + 1, row), k_red) << "cut at the box's end";
    EXPECT_EQ(at(100 + len + 1, row), ew->color);
}

TEST_F(TimelineDraw, MinorTicksOnlyAboveZoom64) {
    e->grid = 4;
    e->grid2 = 4;
    ed->scroll_x = 0;
    const int mid = ew->xsize / 2, row = ed->ruler_size - 1;
    struct Case {
        int zoom;
        int minor_x;  // line 8: a minor tick
        int major_x;  // line 32: two bars
        bool minor;
    } cases[] = {{64, mid + 4, mid + 16, false}, {80, mid + 5, mid + 20, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        ed->zoom = c.zoom;
        redraw();
        uint16_t ruler = at(mid + 1, row);
        EXPECT_NE(at(c.major_x, row), ruler);
        EXPECT_EQ(at(c.minor_x, row) != ruler, c.minor);
    }
    // A grid of 0 from a damaged project neither loops nor divides by 0.
    e->grid = 0;
    e->grid2 = 0;
    redraw();
    EXPECT_EQ(ed->redraws, 3u);
}

// The length, the time of the line shown (through the song's tempo
// changes, and on at the last tempo past its end) and the line.
TEST_F(TimelineDraw, TimeText) {
    e->project_frames = 44100 * 125;
    e->rate = 44100;
    e->bpm = 125;
    e->speed = 6;  // 0.12 s a line
    const int narrow = 2 * 20 * string_x_size("#", &wm) - 2;
    struct Case {
        int xsize, offset, hex, drag;
        const char* want;
    } cases[] = {
        {narrow, 0, 0, 0, "002:05 000:30"},
        {narrow + 2, 0, 0, 0, "002:05 000:30 (line 255)"},
        {640, 1, 0, 0, "002:05 000:30 (line 256)"},
        {640, 0, 1, 0, "002:05 000:30 (line ff)"},
        {640, 0, 0, 1, "002:05 000:01 (line 12)"},  // the ruler's position while it is dragged
    };
    for (const Case& c : cases) {
        d->linenum_offset = c.offset;
        d->linenum_hex = uint8_t(c.hex);
        ed->drag_kind = c.drag ? TL_DRAG_POSITION : TL_DRAG_NONE;
        ed->new_position = 12;
        char text[128];
        timeline_time_text(ed, c.xsize, 255, text, sizeof text);
        EXPECT_STREQ(text, c.want);
    }
    // Twice the tempo from line 100 of a song of 300 lines.
    ed->drag_kind = TL_DRAG_NONE;
    d->linenum_offset = 0;
    d->linenum_hex = 0;
    const int s = pat(0, 0, 300);
    zintra_cell(e->patterns[s], 100, 0)->effect = ZINTRA_FX_BPM;
    zintra_cell(e->patterns[s], 100, 0)->value = 250;
    e->changes.fetch_add(1);
    for (auto [line, want] : {std::pair{99, "000:11"}, {255, "000:21"}, {300, "000:24"}, {400, "000:30"}}) {
        char text[128];
        timeline_time_text(ed, 640, line, text, sizeof text);
        EXPECT_EQ(std::string(text), "002:05 " + std::string(want) + " (line " + std::to_string(line) + ")");
    }
}

TEST_F(TimelineDraw, FollowingScrollsFromTheNextFrame) {
    const int cs = wm.control_size, L = ew->xsize, row = ew->ysize - 4;
    const int x_follow = L - cs;
    zintra_set_follow(e, 1);
    e->line.store(100000);
    redraw();
    const int want = 100000 - (L / 2 - cs) * 128 / ed->zoom;
    EXPECT_EQ(ed->scroll_x, want);
    EXPECT_EQ(at(x_follow, row), ew->color) << "this frame drew with the old scroll";
    redraw();
    EXPECT_NE(at(x_follow, row), ew->color) << "the play line stays cs before the edge";
    EXPECT_EQ(at(x_follow + 2, row), ew->color);
    timeline_dont_check_cursor(main_win);
    EXPECT_EQ(zintra_get_follow(e), 0);
    // A loaded project's line is centred once.
    e->line.store(500);
    e->line_loaded = 1;
    redraw();
    EXPECT_EQ(ed->scroll_x, 500);
    EXPECT_EQ(e->line_loaded, 0);
}

TEST_F(TimelineDraw, PlayLineAndPatternsInVerticalMode) {
    e->line.store(200);
    const int y0 = ed->ruler_size + 20;
    coloured(300, y0, 40);
    e->cur_pattern = -1;
    redraw();
    const int row = ew->ysize - 4;
    EXPECT_NE(at(200, row), ew->color);
    EXPECT_EQ(at(199, row), ew->color);
    EXPECT_EQ(at(201, row), ew->color);
    EXPECT_NE(at(330, y0 + 30), ew->color);
    // Turned: lines run down, track units to the right.
    timeline_menu_op(ed, TL_OP_VERTICAL, TIMELINE_AT_POINTER, 0, &wm);
    ed->scroll_x = ew->xsize / 2;
    ed->scroll_y = ew->ysize / 2;
    e->line.store(1000000);
    redraw();
    EXPECT_NE(at(y0 + 30, 330), ew->color);
    EXPECT_EQ(at(330, y0 + 30), ew->color);
}

// The window shows the patterns where they are at every step of a drag
// and after its undo, and the scroll bars count with their extent.
TEST_F(TimelineDraw, WhatADragMovesIsDrawnWhereItIs) {
    int s = coloured(20, 100, 40);
    e->cur_pattern = -1;
    redraw();
    EXPECT_NE(at(40, 115), ew->color);
    EXPECT_EQ(ed->max_x, 60);
    press(40, 115);
    move(340, 215);
    ASSERT_EQ(e->infos[s].x, 320);
    ASSERT_EQ(e->infos[s].y, 200);
    EXPECT_EQ(at(40, 115), ew->color) << "nothing is left at the old place";
    EXPECT_NE(at(340, 215), ew->color);
    EXPECT_EQ(ed->max_x, 360);
    EXPECT_EQ(bar(t->hscroll)->max, 360);
    release(340, 215);
    ASSERT_EQ(zintra_undo(main_win), 0);
    redraw();
    EXPECT_NE(at(40, 115), ew->color);
    EXPECT_EQ(at(340, 215), ew->color);
    EXPECT_EQ(ed->max_x, 60);
}

TEST_F(TimelineDraw, MutedSupertrackShowsItsButton) {
    timeline_menu_op(ed, TL_OP_SUPERTRACKS, TIMELINE_AT_POINTER, 0, &wm);
    e->supertrack_mutes[0] = 1u << 2;
    ASSERT_LT(char_y_size(&wm), 32);
    redraw();
    const uint16_t on = blend_colors(wm.c_btn, wm.c_sel, 90);
    // Supertrack 2 spans track units 64..95.
    EXPECT_EQ(at(1, 65), on);
    EXPECT_NE(at(1, 100), on);
    bool letter = false;
    for (int y = 64; y < 96; y++)
        for (int x = 0; x < ed->supertrack_column; x++) letter |= at(x, y) != on;
    EXPECT_TRUE(letter) << "the M is drawn on the button";
}

TEST_F(TimelineDraw, SelectedClonesAndNamesDraw) {
    int parent = coloured(10, 200, 64);
    zintra_set_pattern_name(parent, "a rather long name that wraps", e);
    int clone = zintra_clone_pattern(parent, 100, 100, e);
    int below = zintra_clone_pattern(parent, 200, 300, e);
    ASSERT_GE(below, 0);
    e->infos[clone].flags |= ZINTRA_INFO_SELECTED;
    e->infos[below].flags |= ZINTRA_INFO_SELECTED;
    e->cur_pattern = -1;
    redraw();
    // The arc to the parent crosses the space between the two boxes, and
    // only while the clone is selected.
    auto arc = [&] {
        int n = 0;
        for (int y = 110; y < 190; y++)
            for (int x = 76; x < 99; x++) n += at(x, y) != ew->color;
        return n;
    };
    EXPECT_GT(arc(), 0);
    e->infos[clone].flags &= ~ZINTRA_INFO_SELECTED;
    redraw();
    EXPECT_EQ(arc(), 0);
}

}  // namespace
