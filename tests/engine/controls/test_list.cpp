/*
 * Drives a list control with simulated taps, keys, wheel turns, drags and elapsed time, then
 * checks its selection, scroll offset, reported actions and drawn pixels. The List fixture builds
 * a filled list, attaches a log of its actions and keeps the row height, from which row_y works
 * out where to tap. Clock and list state carry over from step to step within a test, so the order
 * of the steps matters: two quick taps on a row, for instance, count as a double click. Scroll
 * offsets are in pixels and are therefore written as multiples of the row height.
 */
#include "engine/controls/list.h"

#include <string>

#include "ctl_fixture.h"
#include "engine/controls/scrollbar.h"

namespace {

using namespace ctltest;

class List : public CtlTest {
protected:
    // A list at (20, 20) of `lines` lines, filled with "item N".
    window* list(int items, int lines, uint8_t next_flags = 0, int w = 200) {
        // row_y depends on this value, so a test that creates its control directly has to set line
        // itself if it uses rows.
        line = wm.menu_item_ysize;
        // The flags are picked up while the control is being created, so they are set before it;
        // they read 0 again afterwards.
        wm.next.list_flags = next_flags;
        window* l = control("list", 20, 20, w, lines * line, list_handler);
        set_window_action_handler(l, log_action, &actions);
        tlist* t = list_get_tlist(l);
        for (int i = 0; i < items; i++) tlist_add_item(("item " + std::to_string(i)).c_str(), 0, t);
        redraw();
        return l;
    }
    // The screen y of the middle of row i at the current scroll. With the content scrolled by one
    // line, row 2 lies one and a half lines below the top. A row scrolled out of view gives a
    // point outside the list.
    int row_y(window* l, int i) { return l->screen_y + i * line - list_get_tlist(l)->scroll + line / 2; }
    action_log actions;
    int line = 0;
};

TEST_F(List, TapsReportClickDoubleClickAndRightClick) {
    window* l = list(5, 5);
    EXPECT_EQ(wm.next.list_flags, 0);
    tap(40, row_y(l, 2));
    EXPECT_EQ(list_get_selected(l), 2);
    EXPECT_EQ(list_get_last_action(l), LIST_ACTION_CLICK);
    EXPECT_EQ(actions.results.back(), 2);
    tap(40, row_y(l, 2));
    EXPECT_EQ(list_get_last_action(l), LIST_ACTION_DOUBLE_CLICK);
    // Lets the double-click time run out, so that the next tap counts as a first click.
    advance_ms(1000);
    tap(40, row_y(l, 3));
    EXPECT_EQ(list_get_last_action(l), LIST_ACTION_CLICK);
    advance_ms(1000);
    pointer(EV_POINTER_DOWN, 40, row_y(l, 1), WM_BUTTON_RIGHT);
    EXPECT_EQ(list_get_pointer_state(l), 2);
    pointer(EV_POINTER_UP, 40, row_y(l, 1), WM_BUTTON_RIGHT);
    EXPECT_EQ(list_get_last_action(l), LIST_ACTION_RIGHT_CLICK);
    EXPECT_EQ(list_get_selected(l), 1);
    EXPECT_EQ(list_get_pointer_state(l), 0);
    // One report for each of the four presses: click, double click, click, right click.
    EXPECT_EQ(actions.count(), 4);
    // A tap below the last item keeps the selection.
    advance_ms(1000);
    window* short_list = list(2, 5);
    // Both lists are created at the same place. The second is moved aside and the regions are
    // recalculated, so that the tap reaches it and not the first list.
    short_list->x = 230;
    recalc_regions(&wm);
    tap(240, row_y(short_list, 4));
    EXPECT_EQ(list_get_selected(short_list), -1);
}

TEST_F(List, KeysMoveReportAndModifiersAreSwallowed) {
    window* l = list(20, 5);
    set_focus_window(l, &wm);
    list_select_item(l, 0, 0);
    // The cases run in order on one list, so each starts from the selection the previous one left.
    // A page is the five visible rows, which takes row 1 to 6. Shift or Ctrl with a movement key
    // changes nothing and reports nothing.
    struct Case {
        uint32_t key;
        int flags;
        int selected, action, reported;
    } cases[] = {
        {KEY_DOWN, 0, 1, LIST_ACTION_MOVE, 1},
        {KEY_PAGEDOWN, 0, 6, LIST_ACTION_MOVE, 1},
        {KEY_PAGEDOWN, KEYMOD_SHIFT, 6, LIST_ACTION_NONE, 0},
        {KEY_DOWN, KEYMOD_CTRL, 6, LIST_ACTION_NONE, 0},
        {KEY_UP, 0, 5, LIST_ACTION_MOVE, 1},
        {KEY_ENTER, 0, 5, LIST_ACTION_ENTER, 1},
        {KEY_RIGHT, 0, 5, LIST_ACTION_ENTER, 1},
        {KEY_ESCAPE, 0, 5, LIST_ACTION_ESCAPE, 1},
        {KEY_LEFT, 0, 5, LIST_ACTION_BACK, 1},
        {'a', 0, 5, LIST_ACTION_NONE, 0},
    };
    for (const Case& c : cases) {
        int before = actions.count();
        key(c.key, c.flags);
        EXPECT_EQ(list_get_selected(l), c.selected) << c.key;
        EXPECT_EQ(list_get_last_action(l), c.action) << c.key;
        EXPECT_EQ(actions.count() - before, c.reported) << c.key;
    }
    // Paging down to the end scrolls the last item to the bottom.
    for (int i = 0; i < 5; i++) key(KEY_PAGEDOWN);
    // From row 5 the pages go to 10, 15 and then 19, where the selection stays. The scroll limit
    // is the content height minus the visible height, 15 lines.
    EXPECT_EQ(list_get_selected(l), 19);
    EXPECT_EQ(list_get_tlist(l)->scroll, 20 * line - 5 * line);
    for (int i = 0; i < 5; i++) key(KEY_PAGEUP);
    EXPECT_EQ(list_get_selected(l), 0);
    EXPECT_EQ(list_get_tlist(l)->scroll, 0);

    // Keys a list does not report go on: handled is 0.
    list_set_flags(l, LIST_NO_ESCAPE | LIST_NO_ENTER | LIST_NO_BACK);
    for (uint32_t k : {KEY_ESCAPE, KEY_ENTER, KEY_SPACE, KEY_BACKSPACE}) {
        window_event ev{};
        ev.type = EV_KEY_DOWN;
        ev.key = k;
        ev.target = l;
        // The handler is called directly because its return value, which tells whether the key was
        // used, is what matters here.
        EXPECT_EQ(list_handler(&ev, &wm), 0) << k;
    }
}

TEST_F(List, ScrollBarFollowsTheContent) {
    window* l = list(3, 5);
    auto* d = static_cast<list_data*>(l->data);
    ASSERT_NE(d->scrollbar, nullptr);
    EXPECT_TRUE(d->scrollbar->flags & WIN_HIDDEN) << "everything fits";
    tlist* t = list_get_tlist(l);
    for (int i = 3; i < 30; i++) tlist_add_item("more", 0, t);
    redraw();
    EXPECT_FALSE(d->scrollbar->flags & WIN_HIDDEN);
    EXPECT_EQ(d->scrollbar->xsize, wm.control_size);
    EXPECT_EQ(d->scrollbar->x, l->xsize - wm.control_size);
    list_select_item(l, 20, 1);
    // Row 20 is centred: its middle, 20.5 lines down, minus half the view, 2.5 lines, gives 18
    // lines.
    EXPECT_EQ(t->scroll, 20 * line + line / 2 - 5 * line / 2);
    // Centring row 29 would need 27 lines of scroll, but the limit is 30 - 5 = 25.
    list_select_item(l, 29, 1);
    EXPECT_EQ(t->scroll, 30 * line - 5 * line) << "the last page ends at the last item";
    // An index beyond the end selects the last item.
    list_select_item(l, 40, 1);
    EXPECT_EQ(list_get_selected(l), 29);
    // The bar's action scrolls the list.
    scrollbar_set_value(d->scrollbar, 3);
    invoke_window_action(d->scrollbar);
    EXPECT_EQ(t->scroll, 3);
    // The wheel scrolls by lines, within the content.
    t->scroll = 0;
    pointer(EV_POINTER_DOWN, 40, 30, WM_WHEEL_DOWN);
    EXPECT_EQ(t->scroll, line);
    pointer(EV_POINTER_DOWN, 40, 30, WM_WHEEL_UP);
    pointer(EV_POINTER_DOWN, 40, 30, WM_WHEEL_UP);
    EXPECT_EQ(t->scroll, 0);
}

TEST_F(List, SelectionBeforeTheFirstDrawIsCentredByIt) {
    wm.next.list_flags = 0;
    window* l = control("list", 20, 20, 200, 5 * wm.menu_item_ysize, list_handler);
    line = wm.menu_item_ysize;
    tlist* t = list_get_tlist(l);
    for (int i = 0; i < 30; i++) tlist_add_item("x", 0, t);
    // The list has not been drawn yet, so the scroll stays at 0 here and the first redraw applies
    // the centring: 15.5 - 2.5 = 13 lines.
    list_select_item(l, 15, 0);
    EXPECT_EQ(t->scroll, 0);
    redraw();
    EXPECT_EQ(t->scroll, 15 * line + line / 2 - 5 * line / 2);
}

TEST_F(List, WithoutScrollBarADragScrollsByTouch) {
    window* l = list(30, 5, LIST_NEXT_NO_SCROLLBAR);
    EXPECT_EQ(static_cast<list_data*>(l->data)->scrollbar, nullptr);
    pointer(EV_POINTER_DOWN, 40, row_y(l, 3));
    EXPECT_EQ(list_get_selected(l), 3);
    pointer(EV_POINTER_MOVE, 40, row_y(l, 3) - 2 * line);
    EXPECT_EQ(list_get_tlist(l)->scroll, 2 * line);
    EXPECT_EQ(list_get_selected(l), 3) << "touch scrolling does not select";
    // row_y already includes the two lines scrolled, so this point lies 500 pixels below the
    // current pointer position. The drag would go far past the top and is held at 0.
    pointer(EV_POINTER_MOVE, 40, row_y(l, 3) + 500);
    EXPECT_EQ(list_get_tlist(l)->scroll, 0);
    pointer(EV_POINTER_UP, 40, 40);
    EXPECT_EQ(list_get_last_action(l), LIST_ACTION_CLICK);
}

TEST_F(List, DraggingToTheBottomEdgeAutoScrolls) {
    window* l = list(20, 5);
    tlist* t = list_get_tlist(l);
    pointer(EV_POINTER_DOWN, 40, row_y(l, 1));
    pointer(EV_POINTER_MOVE, 40, l->screen_y + l->ysize - 2);
    // Two pixels above the bottom edge is still inside the last visible row, row 4, while being
    // close enough to the edge to start the timer.
    EXPECT_EQ(list_get_selected(l), 4);
    auto* d = static_cast<list_data*>(l->data);
    EXPECT_GE(d->timer, 0);
    run_ms(500);
    // The expected speed is eight lines a second, so half a second gives four lines. The tolerance
    // allows for the timer moving in steps.
    EXPECT_NEAR(t->scroll, 8 * line / 2, 2 * line / 10 + 1);
    // Three seconds at that speed would be 24 lines, more than the 15 there are to scroll.
    run_ms(2500);
    EXPECT_EQ(t->scroll, 20 * line - 5 * line) << "stops at the end";
    pointer(EV_POINTER_UP, 40, l->screen_y + l->ysize - 2);
    EXPECT_EQ(d->timer, -1);
}

// The rightmost text-colour pixel of a row, and the pixels that are neither
// text colour nor background (the half-opacity text).
struct row_pixels {
    // -1 means that no such pixel was found; half_x1 is the leftmost of the half-opacity ones.
    int full_x2 = -1, half = 0, half_x1 = -1;
};

TEST_F(List, ExtensionsDimmedOrHidden) {
    // next is given at creation and flags afterwards; full and half tell whether solid and dimmed
    // text must appear. Hiding extensions leaves nothing of ".config", while dimming draws it
    // solid, so a leading dot is treated differently by the two. The text after a tab must not
    // show in the 150 pixels scanned of the 200-pixel list.
    struct Case {
        const char* name;
        uint8_t next;
        uint32_t flags;
        bool full, half;
    } cases[] = {
        {"song.wav", 0, LIST_DIM_EXTENSION, true, true},
        {"song.wav", LIST_NEXT_HIDE_EXTENSIONS, 0, true, false},
        {".config", LIST_NEXT_HIDE_EXTENSIONS, 0, false, false},
        {".config", 0, LIST_DIM_EXTENSION, true, false},
        {"song.wav", 0, 0, true, false},
        {"\tright", 0, 0, false, false},
    };
    line = wm.menu_item_ysize;
    for (const Case& c : cases) {
        wm.next.list_flags = c.next;
        window* l = control("list", 20, 20, 200, 40, list_handler, nullptr, wm_rgb(0, 0, 8));
        list_set_flags(l, c.flags);
        tlist_add_item(c.name, 0, list_get_tlist(l));
        redraw();
        uint16_t bg = l->color, fg = wm.c_3;
        row_pixels r;
        for (int y = l->screen_y; y < l->screen_y + line; y++)
            for (int x = l->screen_x; x < l->screen_x + 150; x++) {
                uint16_t p = px(x, y);
                if (p == fg) r.full_x2 = std::max(r.full_x2, x);
                else if (p != bg) {
                    r.half++;
                    if (r.half_x1 < 0 || x < r.half_x1) r.half_x1 = x;
                }
            }
        EXPECT_EQ(r.full_x2 >= 0, c.full) << c.name << " " << int(c.next);
        EXPECT_EQ(r.half > 0, c.half) << c.name << " " << int(c.next);
        if (c.half) {
            // The dimmed part may begin at most one pixel to the left of the last solid pixel.
            EXPECT_GT(r.half_x1, r.full_x2 - 2) << "the extension follows the name";
        }
        // The list is removed and the buffer cleared, so that the next case does not count pixels
        // left by this one.
        remove_window(l, &wm);
        recalc_regions(&wm);
        clear_buffer();
    }
}

TEST_F(List, DrawStringNDrawsOnlyItsBytes) {
    window* w = control("w", 10, 10, 100, 20, null_window_handler, nullptr, wm_rgb(0, 0, 0));
    // Draws the first n bytes in white and returns the right edge of the white pixels, or -1 if
    // there are none. The buffer is cleared first, since a longer text from the previous call
    // would hide a shorter one. Drawing takes place between lock and unlock, with wbd_draw before
    // the unlock.
    auto width_of = [&](int n) {
        clear_buffer();
        wbd_lock(w, &wm);
        wm.draw_color = wm_rgb(31, 63, 31);
        draw_string_n("abcdef", 0, 0, n, &wm);
        wbd_draw(&wm);
        wbd_unlock(&wm);
        return bounds(wm_rgb(31, 63, 31), 0, 0, 320, 40).x2;
    };
    int three = width_of(3), all = width_of(-1);
    EXPECT_GT(three, 0);
    EXPECT_GT(all, three);
    EXPECT_EQ(width_of(0), -1);
    // A count beyond the end of the string stops at its terminator and draws the same as -1, the
    // whole text.
    EXPECT_EQ(width_of(100), all);
}

}  // namespace
