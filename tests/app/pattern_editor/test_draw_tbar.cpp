// The draw toolbar and its column selector: the tool state machine with the
// forced columns, the first chosen column, the selector's taps and drags,
// "All" and "+", hiding and reopening, and the selector's cells on screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/pattern_editor/draw_tbar.h"
#include "app/pattern_editor/pat_csel.h"
#include "engine/controls/decor.h"
#include "app/core/zintra_text.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_image.h"
#include "tests/app/shell/mainwin_fixture.h"

namespace {

TEST(DrawTbarColumns, FirstChosenColumn) {
    struct C {
        uint32_t mask;
        int want;
    } cases[] = {
        {0, 0}, {1, 0}, {2, 1}, {6, 1}, {16, 4}, {16 | 32, 4}, {32, 5}, {64, 6},
        {96, 7}, {128, 7}, {32 | 128, 5}, {255, 0}, {256, 0},
    };
    for (const C& c : cases) EXPECT_EQ(draw_tbar_first_column(c.mask), c.want) << c.mask;
}

TEST(DrawTbarColumns, LeftToggleKeepsXXYYApartFromXXAndYY) {
    struct C {
        uint32_t mask;
        int col;
        uint32_t want;
    } cases[] = {
        {0, 0, 1},        {1, 0, 0},          {1, 2, 5},
        {128, 5, 32},     // "XX" drops "XXYY"
        {128 | 1, 6, 65}, // "YY" too
        {96, 7, 128},     // "XXYY" drops both
        {32, 7, 128},     {128, 7, 0},        {96, 5, 64},
        {7, 9, 7},        // no such cell
    };
    for (const C& c : cases) EXPECT_EQ(pat_csel_toggle(c.mask, c.col), c.want) << c.mask << " cell " << c.col;
}

class DrawTbar : public mainwin::MainWin {
protected:
    draw_tbar_data* t = nullptr;
    window* csel = nullptr;
    pat_csel_data* c = nullptr;

    void SetUp() override {
        MainWin::SetUp();
        boot(320, 240);
        ASSERT_NE(open(), nullptr);
        draw_tbar_open(main_win);
        t = draw_tbar_of(main_win);
        ASSERT_NE(t, nullptr);
        csel = t->csel;
        ASSERT_NE(csel, nullptr);
        c = static_cast<pat_csel_data*>(csel->data);
        draw_window(root, &wm);
    }
    void press(int tool) { draw_tbar_select_mode(t, t->mode_btns[tool]); }
    uint32_t mask() const { return pat_csel_get_columns(csel); }
    // A pointer event on cell `cell` of the selector.
    void on_cell(int type, int cell, uint32_t key = WM_BUTTON_LEFT, int flags = 0) {
        int x = cell * c->col_width + c->col_width / 2;
        send_event_full(csel, type, flags, csel->screen_x + x, csel->screen_y + c->height / 2, key, 0, 0, &wm);
        drain();
    }
};

// Tool presses in order, with the draw mode and the mask after each.
TEST_F(DrawTbar, ToolsForceAndGiveBackTheirColumns) {
    struct step {
        int tool;  // -1: the mask is set to `mask` by the user
        int mode;
        uint32_t mask;
    } steps[] = {
        {-1, -1, 1 | 4},    // the user's "NN" + "MM"
        {0, 0, 1 | 4},      {2, 2, 2},     // levels VV forces "VV"
        {0, 0, 1 | 4},      // back: the user's choice
        {2, 2, 2},          {3, 3, 96},    {5, 5, 127},  // the first saved mask stays
        {5, -1, 1 | 4},     // the active tool again: off, columns back
        {4, 4, 1 | 4},      {4, -1, 1 | 4},  // a plain tool off keeps the mask
        {3, 3, 96},         {6, 6, 1 | 4},
    };
    EXPECT_EQ(d->draw_mode, -1);
    EXPECT_EQ(mask(), 7u) << "the toolbar starts with the first three columns";
    int n = 0;
    for (const step& s : steps) {
        if (s.tool < 0) pat_csel_set_columns(csel, s.mask);
        else press(s.tool);
        EXPECT_EQ(d->draw_mode, s.mode) << "step " << n;
        EXPECT_EQ(t->mode, s.mode) << "step " << n;
        EXPECT_EQ(mask(), s.mask) << "step " << n;
        EXPECT_EQ(draw_tbar_get_columns(main_win), s.mask) << "step " << n;
        n++;
    }
    EXPECT_STREQ(t->descr->name, zintra_get_text(468));
    uint16_t on = blend_colors(wm.c_btn, wm.c_sel, 90);
    for (int i = 0; i < DRAW_TBAR_TOOLS; i++) EXPECT_EQ(t->mode_btns[i]->color, i == 6 ? on : t->win->color) << i;
    press(6);
    EXPECT_STREQ(t->descr->name, zintra_get_text(ZT_PICK_TOOL));
}

TEST_F(DrawTbar, HidingEndsDrawingAndReopeningKeepsItOnScreen) {
    window* frame = d->draw_tbar_win;
    // Hidden before any tool: still none.
    draw_tbar_toggle(main_win);
    EXPECT_FALSE(frame->visible);
    EXPECT_EQ(d->draw_mode, -1);
    draw_tbar_toggle(main_win);
    EXPECT_TRUE(frame->visible);
    EXPECT_EQ(d->draw_tbar_win, frame);

    pat_csel_set_columns(csel, 1);
    press(3);
    send_event(t->win, EV_CLOSE_REQUEST, &wm);
    drain();
    EXPECT_FALSE(frame->visible);
    EXPECT_EQ(d->draw_mode, -1);
    EXPECT_EQ(mask(), 1u) << "the forced columns went with the tool";

    // Dragged off the screen, it comes back with one control size showing.
    frame->x = int16_t(wm.screen_xsize + 50);
    frame->y = int16_t(-frame->ysize - 50);
    draw_tbar_open(main_win);
    EXPECT_EQ(frame->x, wm.screen_xsize - wm.control_size);
    EXPECT_EQ(frame->y, wm.control_size - frame->ysize);
    EXPECT_TRUE(frame->visible);

    // The help button shows the description row and hides it again.
    int h = t->height;
    send_event(t->win, EV_HELP_REQUEST, &wm);
    drain();
    EXPECT_EQ(t->height, h + t->descr->ysize);
    send_event(t->win, EV_HELP_REQUEST, &wm);
    drain();
    EXPECT_EQ(t->height, h);
}

TEST_F(DrawTbar, TapsAndDragsOnTheCells) {
    int actions = 0;
    set_window_action_handler(
        csel, [](void* n, window*, window_manager*) { return ++*static_cast<int*>(n), 0; }, &actions);

    // A left tap chooses the cell alone; with Shift or Ctrl it is added or
    // removed; with "+" on likewise.
    on_cell(EV_POINTER_DOWN, 3);
    on_cell(EV_POINTER_UP, 3);
    EXPECT_EQ(mask(), 8u);
    on_cell(EV_POINTER_DOWN, 1, WM_BUTTON_LEFT, KEYMOD_SHIFT);
    on_cell(EV_POINTER_UP, 1);
    EXPECT_EQ(mask(), 10u);
    on_cell(EV_POINTER_DOWN, 3, WM_BUTTON_LEFT, KEYMOD_CTRL);
    on_cell(EV_POINTER_UP, 3);
    EXPECT_EQ(mask(), 2u);
    pat_csel_plus_handler(c, c->plus_btn, &wm);
    EXPECT_EQ(c->plus_btn->color, blend_colors(wm.c_btn, wm.c_sel, 90));
    on_cell(EV_POINTER_DOWN, 0);
    on_cell(EV_POINTER_UP, 0);
    EXPECT_EQ(mask(), 3u);
    EXPECT_EQ(actions, 4);

    // A right drag over four cells, back and forth inside each, clears each
    // of them once.
    pat_csel_set_columns(csel, 127);
    actions = 0;
    on_cell(EV_POINTER_DOWN, 1, WM_BUTTON_RIGHT);
    for (int cell : {1, 2, 2, 3, 4, 4})
        on_cell(EV_POINTER_MOVE, cell, WM_BUTTON_RIGHT);
    on_cell(EV_POINTER_UP, 4, WM_BUTTON_RIGHT);
    EXPECT_EQ(mask(), 127u & ~30u);
    EXPECT_EQ(actions, 4);

    // A left drag toggles each cell it crosses once ("+" still on).
    on_cell(EV_POINTER_DOWN, 1);
    on_cell(EV_POINTER_MOVE, 1);
    on_cell(EV_POINTER_MOVE, 2);
    on_cell(EV_POINTER_UP, 2);
    EXPECT_EQ(mask(), 127u & ~24u);

    // "All" twice: everything, then nothing.
    pat_csel_set_columns(csel, 5);
    pat_csel_all_handler(c, c->all_btn, &wm);
    EXPECT_EQ(mask(), 127u);
    pat_csel_all_handler(c, c->all_btn, &wm);
    EXPECT_EQ(mask(), 0u);
}

TEST_F(DrawTbar, SelectorShowsItsCells) {
    EXPECT_EQ(c->col_count, 7) << "the toolbar's selector has no \"XXYY\"";
    EXPECT_EQ(csel->xsize, c->cols_width + c->all_width + c->plus_width - wm.interval);
    EXPECT_EQ(c->all_btn->x, c->cols_width);
    pat_csel_set_columns(csel, 1 | 64);
    draw_window(root, &wm);
    uint16_t on = blend_colors(wm.c_btn, wm.c_sel, 90);
    for (int i = 0; i < 7; i++) {
        bool set = i == 0 || i == 6;
        EXPECT_EQ(px(csel->screen_x + i * c->col_width + 1, csel->screen_y + 1), set ? on : csel->color) << i;
    }
    // With "XXYY" the eighth, wider cell appears before "All".
    pat_csel_set_column_count(csel, 1);
    EXPECT_EQ(c->cols_width, 7 * c->col_width + c->wide_col_width);
    pat_csel_set_columns(csel, 128);
    resize_decorated_window(t->win, t->width + c->wide_col_width, 0);
    recalc_regions(&wm);
    draw_window(root, &wm);
    int x8 = csel->screen_x + 7 * c->col_width;
    EXPECT_EQ(px(x8 + c->wide_col_width - 2, csel->screen_y + 1), on);
    EXPECT_EQ(px(x8 - 2, csel->screen_y + 1), csel->color);
}

}  // namespace
