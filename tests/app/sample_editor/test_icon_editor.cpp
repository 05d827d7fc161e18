// The pattern icon cell and the icon editor over the main window: pen
// strokes and colour drags as undo steps, the grid's geometry and pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>

#include "app/pattern_editor/pat_frame.h"
#include "app/pattern_editor/pat_props.h"
#include "app/sample_editor/icon_editor.h"
#include "engine/controls/button.h"
#include "engine/controls/decor.h"
#include "engine/controls/scrollbar.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_undo.h"
#include "tests/app/shell/mainwin_fixture.h"

namespace {

// The expected values follow one rule: a is 60 percent of the width, a cell is the smaller of a
// less two intervals and the height less one interval, divided by 16 and truncated, and the square
// of 16 cells is centred in a and in the height. For 300 x 200 that is 172 / 16 = 10, size 160,
// left (180 - 160) / 2 = 10 and top (200 - 160) / 2 = 20. When the cell truncates to 0 the size is
// 0 too, and left and top give the centre point.
TEST(IconGrid, GeometryOfTheLeftPart) {
    struct Case {
        int xsize, ysize, interval;
        icon_grid want;
    } cases[] = {
        {300, 200, 4, {10, 20, 160, 10}},  // a = 180: min(172, 196) / 16 = 10
        {300, 120, 4, {34, 4, 112, 7}},    // the height limits: (120 - 4) / 16 = 7
        {100, 300, 4, {6, 126, 48, 3}},    // a = 60: 52 / 16 = 3
        {30, 100, 4, {9, 50, 0, 0}},       // a = 18: no room for a cell
        {300, 19, 4, {90, 9, 0, 0}},
    };
    for (const Case& c : cases) {
        icon_grid g = icon_editor_grid_geometry(c.xsize, c.ysize, c.interval);
        EXPECT_EQ(g.cell, c.want.cell) << c.xsize << "x" << c.ysize;
        EXPECT_EQ(g.size, c.want.size) << c.xsize << "x" << c.ysize;
        EXPECT_EQ(g.left, c.want.left) << c.xsize << "x" << c.ysize;
        EXPECT_EQ(g.top, c.want.top) << c.xsize << "x" << c.ysize;
    }
}

// Every test starts with the editor open on a fresh pattern: SetUp makes the pattern current, puts
// an icon cell over the main window and taps it, and ie then points to the editor's record. Tests
// drive the editor with queued pointer events (tap, stroke) or by calling its handlers directly
// (drag_bar), and judge the outcome by the pattern, the undo position and the pixels on the
// screen.
class IconEditor : public mainwin::MainWin {
protected:
    int slot = -1;
    window* cell = nullptr;
    icon_editor_data* ie = nullptr;

    void SetUp() override {
        MainWin::SetUp();
        boot(640, 480);
        ASSERT_NE(open(), nullptr);
        slot = zintra_new_pattern(16, 2, 0, 0, 1, e);
        ASSERT_GE(slot, 0);
        // The pattern must be current before the editor is drawn: with cur_pattern at -1 the grid
        // size comes out as 0, and the last assertion of SetUp would fail.
        e->cur_pattern = slot;
        set_colors({200, 40, 8}, {16, 64, 248});
        // Away from the root's corner: the cell takes pointer events in
        // screen coordinates.
        cell = new_window_with_data("Icon", 560, 400, 64, 64, wm.c_1, root, main_win, icon_handler, &wm);
        ASSERT_NE(cell, nullptr);
        show_window(cell);
        recalc_regions(&wm);
        tap(cell);  // opens the editor
        ie = icon_editor_of(main_win);
        ASSERT_NE(ie, nullptr);
        ASSERT_GT(ie->grid_size, 0);
    }
    zintra_pattern* pat() { return zintra_get_pattern(slot, e); }
    uint32_t steps() const { return e->undo.position; }  // actions done
    // Writes straight into the pattern, past the undo history, so steps() does not move. SetUp
    // passes six different values, so a swapped channel or a mix-up of the two grounds shows in
    // the checks.
    void set_colors(std::initializer_list<int> fg, std::initializer_list<int> bg) {
        int i = 0;
        for (int v : fg) pat()->fg[i++] = uint8_t(v);
        i = 0;
        for (int v : bg) pat()->bg[i++] = uint8_t(v);
    }
    void tap(window* w, int key = WM_BUTTON_LEFT) {
        int x = w->screen_x + w->xsize / 2, y = w->screen_y + w->ysize / 2;
        push_event(EV_POINTER_DOWN, 0, x, y, key, 0, &wm);
        push_event(EV_POINTER_UP, 0, x, y, key, 0, &wm);
        drain();
    }
    // The screen point at the middle of pixel (row, column) of the grid.
    std::pair<int, int> at(int row, int col) const {
        // grid_size is 16 whole cells, so the division is exact. grid_x and grid_y are relative to
        // the editor's window; with a cell of 10, column 3 lies at grid_x + 30 + 5.
        int c = ie->grid_size / 16;
        return {ie->win->screen_x + ie->grid_x + col * c + c / 2, ie->win->screen_y + ie->grid_y + row * c + c / 2};
    }
    // A pen stroke over the pixels, with one button held.
    void stroke(int key, std::initializer_list<std::pair<int, int>> pixels) {
        bool first = true;
        std::pair<int, int> last{};
        for (auto [r, c] : pixels) {
            last = at(r, c);
            // The first pixel is the press and the later ones are moves with the button still
            // held, so one call makes one stroke; a list of one pixel is a press and a release.
            push_event(first ? EV_POINTER_DOWN : EV_POINTER_MOVE, 0, last.first, last.second, key, 0, &wm);
            first = false;
        }
        // The release repeats the last point, so it brings in no pixel that the list does not
        // name.
        push_event(EV_POINTER_UP, 0, last.first, last.second, 0, 0, &wm);
        drain();
    }
    // A colour bar dragged from its value to v and released.
    void drag_bar(window* bar, std::initializer_list<int> values) {
        // This call comes before the bar moves, while it still has its old value. The rgb handler
        // then runs for each value on the way and the colour handler once at the end, which is why
        // the tests expect at most one undo step however many values are given.
        icon_editor_save_colors(ie, bar, scrollbar_get_value(bar));
        for (int v : values) {
            scrollbar_set_value(bar, v);
            icon_editor_rgb_handler(ie, bar, &wm);
        }
        icon_editor_color_handler(ie, bar, scrollbar_get_value(bar));
    }
    const undo_action& last_action() const {
        // position counts the actions done from first on, so the newest is at first + position -
        // 1, wrapped at the ring's end: first 6, position 3 and capacity 8 give entry 0. At least
        // one action must have been done.
        return e->undo.ring[(e->undo.first + e->undo.position - 1) % e->undo.capacity];
    }
    std::string caption(window* b) {
        auto* r = control_record<button_data>(b, button_handler, CK_BUTTON);
        return r && r->text ? r->text : "";
    }
};

TEST_F(IconEditor, ColumnZeroIsTheTopBit) {
    std::memset(pat()->icon, 0, sizeof pat()->icon);
    stroke(WM_BUTTON_LEFT, {{0, 0}});
    stroke(WM_BUTTON_LEFT, {{3, 15}});
    EXPECT_EQ(pat()->icon[0], 0x8000);
    EXPECT_EQ(pat()->icon[3], 0x0001);
    const undo_action& a = last_action();
    EXPECT_EQ(a.type, uint32_t(ZINTRA_ACT_PAT_ICON));
    // The pattern's slot is in the low 24 bits of p0, so the top byte is masked off before the
    // comparison.
    EXPECT_EQ(a.p0 & 0xFFFFFF, slot);
}

TEST_F(IconEditor, AStrokeIsOneUndoStep) {
    std::memset(pat()->icon, 0, sizeof pat()->icon);
    // No stroke touches row 9; its value shows that undo brings back the icon as it was and does
    // not just clear it.
    pat()->icon[9] = 0x1234;
    uint32_t before = steps();
    // Columns 0 to 3 are bits 15 to 12, so row 5 becomes 0xF000, and the detour to (6, 3) sets
    // 0x1000 in row 6. Coming back to (5, 3) must leave that pixel set: a stroke sets or clears,
    // it does not toggle.
    stroke(WM_BUTTON_LEFT, {{5, 0}, {5, 1}, {5, 2}, {5, 3}, {6, 3}, {5, 3}});
    EXPECT_EQ(pat()->icon[5], 0xF000);
    EXPECT_EQ(pat()->icon[6], 0x1000);
    EXPECT_EQ(steps(), before + 1);
    zintra_undo(main_win);
    EXPECT_EQ(pat()->icon[5], 0);
    EXPECT_EQ(pat()->icon[6], 0);
    EXPECT_EQ(pat()->icon[9], 0x1234);
    zintra_redo(main_win);
    EXPECT_EQ(pat()->icon[5], 0xF000);
    // Painting what is there already records nothing.
    stroke(WM_BUTTON_LEFT, {{5, 0}, {5, 1}});
    EXPECT_EQ(steps(), before + 1);
}

TEST_F(IconEditor, ButtonsSetOrClearByTheChosenGround) {
    struct Case {
        const char* what;
        window* icon_editor_data::*ground_btn;
        int key;
        uint16_t start, want;
    } cases[] = {
        {"left, foreground: sets", &icon_editor_data::fg_btn, WM_BUTTON_LEFT, 0x0000, 0xC000},
        {"right, foreground: clears", &icon_editor_data::fg_btn, WM_BUTTON_RIGHT, 0xFFFF, 0x3FFF},
        {"right, background: sets", &icon_editor_data::bg_btn, WM_BUTTON_RIGHT, 0x0000, 0xC000},
        {"left, background: clears", &icon_editor_data::bg_btn, WM_BUTTON_LEFT, 0xFFFF, 0x3FFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tap(ie->*c.ground_btn);
        EXPECT_EQ(ie->ground, c.ground_btn == &icon_editor_data::fg_btn ? 1 : 0);
        pat()->icon[2] = c.start;
        uint32_t before = steps();
        // The two leftmost pixels are the mask 0xC000: setting them in an empty row gives 0xC000,
        // clearing them in a full one gives 0x3FFF. The start values differ from the results, so
        // each case must record a step.
        stroke(c.key, {{2, 0}, {2, 1}});
        EXPECT_EQ(pat()->icon[2], c.want);
        EXPECT_EQ(steps(), before + 1);
    }
    // The last case chose the background, so its button is the one with the brackets.
    EXPECT_EQ(caption(ie->fg_btn), "FG");
    EXPECT_EQ(caption(ie->bg_btn), "[BG]");
}

TEST_F(IconEditor, AColourDragIsOneStepAndAReturnToTheStartIsNone) {
    // Foreground: the action carries the colours by value, ground in p2.
    uint32_t before = steps();
    drag_bar(ie->green, {50, 90, 100});
    EXPECT_EQ(pat()->fg[1], 100);
    ASSERT_EQ(steps(), before + 1);
    const undo_action& a = last_action();
    EXPECT_EQ(a.type, uint32_t(ZINTRA_ACT_PAT_ICON_COLOR));
    EXPECT_EQ(uint32_t(a.p2) >> 24, 1u) << "the ground";
    zintra_undo(main_win);
    EXPECT_EQ(pat()->fg[0], 200);
    EXPECT_EQ(pat()->fg[1], 40);
    EXPECT_EQ(pat()->fg[2], 8);
    zintra_redo(main_win);
    EXPECT_EQ(pat()->fg[1], 100);
    EXPECT_EQ(pat()->bg[1], 64);
    // Back to the start value: nothing recorded, nothing changed.
    before = steps();
    // The bar passes through 10 and 0 but ends at 200, where it began; only the two ends of the
    // drag decide whether a step is recorded.
    drag_bar(ie->red, {10, 0, 200});
    EXPECT_EQ(steps(), before);
    EXPECT_EQ(pat()->fg[0], 200);
}

TEST_F(IconEditor, UndoOfAColourReselectsItsGround) {
    tap(ie->bg_btn);
    ASSERT_EQ(ie->ground, 0);
    EXPECT_EQ(scrollbar_get_value(ie->blue), 248) << "the bars show the background";
    drag_bar(ie->blue, {120});
    EXPECT_EQ(pat()->bg[2], 120);
    EXPECT_EQ(pat()->fg[2], 8);
    // Performed, the action holds the colours it exchanged: the old ones,
    // with the ground kept in p2's top byte.
    const undo_action& a = last_action();
    // Red is in the lowest byte, then green, blue and the ground: 200, 40, 8 with ground 0 is
    // 0x0828C8. The next check expects 248 as the background's blue, the value from before the
    // drag to 120.
    EXPECT_EQ(uint32_t(a.p2), 200u | 40u << 8 | 8u << 16) << "foreground, ground 0";
    EXPECT_EQ(uint32_t(a.p3), 16u | 64u << 8 | 248u << 16);
    // The other ground is chosen before the undo, so that the undo has a selection to switch back.
    tap(ie->fg_btn);
    ASSERT_EQ(ie->ground, 1);
    zintra_undo(main_win);
    EXPECT_EQ(pat()->bg[2], 248);
    EXPECT_EQ(ie->ground, 0);
    EXPECT_EQ(caption(ie->bg_btn), "[BG]");
    EXPECT_EQ(caption(ie->fg_btn), "FG");
}

TEST_F(IconEditor, ClearAndUndo) {
    for (int r = 0; r < 16; r++) pat()->icon[r] = uint16_t(0x0101 * r);
    uint16_t kept[16];
    std::memcpy(kept, pat()->icon, sizeof kept);
    tap(ie->clear_btn);
    for (int r = 0; r < 16; r++) EXPECT_EQ(pat()->icon[r], 0) << r;
    zintra_undo(main_win);
    EXPECT_EQ(std::memcmp(pat()->icon, kept, sizeof kept), 0);
}

TEST_F(IconEditor, GridPixels) {
    std::memset(pat()->icon, 0, sizeof pat()->icon);
    pat()->icon[1] = 0x8001;
    draw_window(root, &wm);
    uint16_t fg = wm_rgb(200, 40, 8), bg = wm_rgb(16, 64, 248);
    int c = ie->grid_size / 16;
    // The pixels checked below must be distinct: with a cell of 2, y0 + c + 1 and y0 + 2 * c - 1
    // would be the same row, and the gap and the dot the same pixel.
    ASSERT_GT(c, 3);
    EXPECT_EQ(px(at(1, 0).first, at(1, 0).second), fg);
    EXPECT_EQ(px(at(1, 15).first, at(1, 15).second), fg);
    EXPECT_EQ(px(at(1, 1).first, at(1, 1).second), bg);
    EXPECT_EQ(px(at(0, 0).first, at(0, 0).second), bg);
    // Each square is cell - 1 wide; its bottom-right corner is a dot.
    int x0 = ie->win->screen_x + ie->grid_x, y0 = ie->win->screen_y + ie->grid_y;
    // Row 1 begins at y0 + c. With a cell of 10 its first square covers x0 to x0 + 8 and y0 + 10
    // to y0 + 18, so this is its last pixel; the dot is one further both ways.
    EXPECT_EQ(px(x0 + c - 2, y0 + 2 * c - 2), fg);
    EXPECT_EQ(px(x0 + c - 1, y0 + 2 * c - 1), blend_colors(ie->win->color, wm.c_0, 80));
    EXPECT_EQ(px(x0 + c - 1, y0 + c + 1), ie->win->color) << "the gap between squares";
    // Outside the grid: the window's colour.
    EXPECT_EQ(px(x0 - 1, y0), ie->win->color);
}

TEST_F(IconEditor, NoRoomForCellsNoGridNoPainting) {
    window* content = pat_frame_of(main_win)->icon_editor_win->children[0];
    resize_decorated_window(content, 40, 30);
    recalc_regions(&wm);
    draw_window(root, &wm);
    ASSERT_LT(ie->win->xsize, 40);
    // The size is read after draw_window, as drawing is what brings the grid up to date with the
    // new window size.
    EXPECT_EQ(ie->grid_size, 0);
    std::memset(pat()->icon, 0, sizeof pat()->icon);
    uint32_t before = steps();
    for (int x = 0; x < ie->win->xsize; x += 2) {
        push_event(EV_POINTER_DOWN, 0, ie->win->screen_x + x, ie->win->screen_y + ie->win->ysize / 2, WM_BUTTON_LEFT,
                   0, &wm);
        push_event(EV_POINTER_UP, 0, ie->win->screen_x + x, ie->win->screen_y + ie->win->ysize / 2, 0, 0, &wm);
    }
    drain();
    EXPECT_EQ(steps(), before);
    for (uint16_t row : pat()->icon) EXPECT_EQ(row, 0);
}

TEST_F(IconEditor, CloseHidesAndTheCellReopensTheSameWindow) {
    window* frame = pat_frame_of(main_win)->icon_editor_win;
    tap(ie->close_btn);
    EXPECT_TRUE(frame->flags & WIN_HIDDEN);
    tap(cell);
    EXPECT_EQ(pat_frame_of(main_win)->icon_editor_win, frame);
    EXPECT_FALSE(frame->flags & WIN_HIDDEN);
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, &wm);
    drain();
    EXPECT_TRUE(frame->flags & WIN_HIDDEN);
    // No current pattern: painting is ignored.
    clear_window_hidden(frame);
    recalc_regions(&wm);
    e->cur_pattern = -1;
    draw_window(root, &wm);
    EXPECT_EQ(ie->grid_size, 0);
}

// A release on the cell opens the editor; one that leaves the cell does
// not.  The cells the program places (the pattern editor's frame, the
// pattern properties) open it the same way.
TEST_F(IconEditor, ReleaseOnTheCellOpensTheEditor) {
    window* frame = pat_frame_of(main_win)->icon_editor_win;
    ASSERT_NE(frame, nullptr);
    // Runs before each case, since a case that opened the editor leaves it open and SetUp does so
    // before the first.
    auto closed = [&] {
        tap(ie->close_btn);
        return (frame->flags & WIN_HIDDEN) != 0;
    };
    show_pattern_properties(main_win);
    pat_props_data* props = pat_props_of(main_win);
    ASSERT_NE(props, nullptr);
    // The properties go to one side, so that the cells stand clear.
    window* props_frame = pat_frame_of(main_win)->props_win;
    props_frame->x = 0;
    props_frame->y = 0;
    recalc_regions(&wm);
    struct Case {
        const char* what;
        window* cell;
        int dx, dy;  // the release, from the press at the cell's middle
        bool opens;
    } cases[] = {
        {"test cell", cell, 0, 0, true},
        {"test cell, released at its corner", cell, 31, 31, true},
        {"test cell, released beside it", cell, 40, 0, false},
        {"test cell, released above it", cell, 0, -40, false},
        {"pattern editor frame", pat_frame_of(main_win)->icon, 0, 0, true},
        {"pattern properties", props->icon_win, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.cell, nullptr);
        ASSERT_TRUE(closed());
        // The test cell is 64 wide and its middle is at 32, so a release 31 further is on 63, the
        // last pixel inside, while 40 further is on 72 and 40 back on -8, both outside.
        int x = c.cell->screen_x + c.cell->xsize / 2, y = c.cell->screen_y + c.cell->ysize / 2;
        ASSERT_GT(c.cell->screen_x + c.cell->screen_y, 0) << "away from the corner";
        window* hit = nullptr;
        // find_window_at_point is given no coordinates, so the pointer's position has to be put
        // into wm first.
        wm.pointer_x = x;
        wm.pointer_y = y;
        ASSERT_TRUE(find_window_at_point(root, &hit, &wm));
        ASSERT_EQ(hit, c.cell) << "the cell is uncovered";
        push_event(EV_POINTER_DOWN, 0, x, y, WM_BUTTON_LEFT, 0, &wm);
        push_event(EV_POINTER_UP, 0, x + c.dx, y + c.dy, WM_BUTTON_LEFT, 0, &wm);
        drain();
        EXPECT_EQ((frame->flags & WIN_HIDDEN) == 0, c.opens);
        wmtest::advance_ms(1000);
    }
}

TEST_F(IconEditor, CellDrawsTheIconTintedOnItsBackground) {
    // The centre pixel of a 64 x 64 cell is icon pixel (8, 8); the corner
    // pixel lies outside the scaled icon.
    uint16_t fg = wm_rgb(200, 40, 8), bg = wm_rgb(16, 64, 248);
    uint16_t ground = blend_colors(cell->color, bg, 224);
    // The first two cases read the pattern's real atlas place while the table is built, before the
    // loop overwrites atlas_slot.
    struct Case {
        const char* what;
        int32_t atlas_slot;
        uint16_t rows;
        uint16_t centre;
    } cases[] = {
        {"from the atlas, set", pat()->atlas_slot, 0xFFFF, fg},
        {"from the atlas, clear", pat()->atlas_slot, 0x0000, ground},
        {"no atlas place: its own rows, set", -1, 0xFFFF, fg},
        {"no atlas place: its own rows, clear", -1, 0x0000, ground},
        {"beyond the atlas: its own rows", 4096, 0xFFFF, fg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint16_t& r : pat()->icon) r = c.rows;
        pat()->atlas_slot = c.atlas_slot;
        // The rows were written directly, so the atlas copy is redrawn before the cell is. With -1
        // or 4096 there is no place to draw to, and the cell has to use the pattern's rows.
        if (c.atlas_slot >= 0 && c.atlas_slot < 16) zintra_draw_pattern_icon(slot, e);
        draw_window(cell, &wm);
        EXPECT_EQ(px(cell->screen_x + 32, cell->screen_y + 32), c.centre);
    }
    // Without a current pattern: the cell's own colour.
    e->cur_pattern = -1;
    draw_window(cell, &wm);
    EXPECT_EQ(px(cell->screen_x + 32, cell->screen_y + 32), cell->color);
}

}  // namespace
