/*
 * Drives divider and resizer controls with pointer events and reads back their position, size and
 * window geometry. Settings needed at creation go into wm.next before the control is made, while
 * flags and minimum sizes are set on the finished window. An action_log hooked to the window
 * counts how often the control reported a change.
 */
#include "engine/controls/divider.h"
#include "ctl_fixture.h"

namespace {

using namespace ctltest;

class Divider : public CtlTest {
protected:
    window* divider(bool vertical, int min, int max, int x, int y, int w, int h) {
        // Creating the control uses these up: the first test finds divider_max and control_flags
        // back at 0, so they are set anew for each divider.
        wm.next.divider_min = min;
        wm.next.divider_max = max;
        if (vertical) wm.next.control_flags |= 1;
        window* d = control("div", x, y, w, h, divider_handler);
        set_window_action_handler(d, log_action, &actions);
        return d;
    }
    void drag(int x0, int y0, int x1, int y1) {
        pointer(EV_POINTER_DOWN, x0, y0);
        pointer(EV_POINTER_MOVE, x1, y1);
        pointer(EV_POINTER_UP, x1, y1);
    }
    action_log actions;
};

TEST_F(Divider, PositionFollowsTheDragWithinItsLimits) {
    window* d = divider(true, 0, 100, 10, 20, 200, 6);
    EXPECT_EQ(wm.next.divider_max, 0);
    EXPECT_EQ(wm.next.control_flags, 0);
    // The pen travels 101, one past the maximum, so the position stops at 100 while the bar takes
    // the whole 101.
    drag(50, 22, 50, 22 + 101);
    EXPECT_EQ(divider_get_pos(d), 100);
    EXPECT_EQ(d->y, 20 + 101) << "the bar itself follows the pen";
    EXPECT_EQ(actions.count(), 1);
    divider_set_pos(d, -5);
    EXPECT_EQ(divider_get_pos(d), 0);
}

TEST_F(Divider, SizeFlagGrowsInsteadOfMoving) {
    window* d = divider(false, 0, 0, 40, 20, 6, 100);
    divider_set_flags(d, DIVIDER_SIZES_X);
    // The pen moves 20 to the right, which widens the bar from 6 to 26.
    drag(42, 50, 62, 50);
    EXPECT_EQ(d->x, 40);
    EXPECT_EQ(d->xsize, 26);
    EXPECT_EQ(actions.count(), 0) << "equal limits never report";
}

TEST_F(Divider, ThumbModeBarDragMovesSilentlyThumbDragReports) {
    int h = 4 * wm.control_size;
    window* d = divider(true, 0, 100, 10, 10, 20, h);
    divider_set_flags(d, DIVIDER_THUMB);
    redraw();  // measures the thumb
    drag(15, 10 + h - 2, 15, 10 + h + 8);  // on the bar, below the thumb at 0
    EXPECT_EQ(divider_get_pos(d), 0);
    EXPECT_EQ(actions.count(), 0);
    EXPECT_EQ(d->y, 20);
    // With h at four control sizes the thumb takes one and can travel three. Half that travel is
    // half of 0..100, give or take integer rounding.
    int thumb = std::max(h / 4, wm.control_size);
    drag(15, d->screen_y + 1, 15, d->screen_y + 1 + (h - thumb) / 2);
    EXPECT_NEAR(divider_get_pos(d), 50, 1);
    EXPECT_EQ(actions.count(), 1);
    EXPECT_EQ(d->y, 20) << "a thumb drag keeps the bar in place";
}

class Resizer : public CtlTest {
protected:
    static int on_header(void* d, window*, window_manager*) { return ++*static_cast<int*>(d); }
    int headers = 0;
};

TEST_F(Resizer, GrowsLeftAndUpAndKeepsItsMinimum) {
    window* g = control("grip", 200, 100, 20, 20, resizer_handler);
    resizer_set_min_size(g, 10, 18);
    action_log actions;
    set_window_action_handler(g, log_action, &actions);
    pointer(EV_POINTER_DOWN, 210, 110);
    // Sizes count from the press: 30 left and 10 up turn 20 by 20 into 50 by 30. The next move, 30
    // right and 90 down of the press, would go negative and stops at 10 by 18.
    pointer(EV_POINTER_MOVE, 180, 100);
    int w = 0, h = 0;
    resizer_get_size(g, &w, &h);
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 30);
    pointer(EV_POINTER_MOVE, 240, 200);
    resizer_get_size(g, &w, &h);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 18);
    pointer(EV_POINTER_UP, 240, 200);
    EXPECT_EQ(actions.count(), 2);
}

TEST_F(Resizer, HeaderStripFiresOnlyOnReleaseInside) {
    int cs = wm.control_size;
    // One and a half control sizes is too low for a header strip; three give a strip one control
    // size high.
    window* small = control("small", 10, 10, 20, cs * 3 / 2, resizer_handler);
    resizer_set_flags(small, RESIZER_HEADER);
    EXPECT_EQ(resizer_header_ysize(small), 0);
    window* g = control("grip", 100, 10, 20, 3 * cs, resizer_handler);
    resizer_set_flags(g, RESIZER_HEADER);
    resizer_set_header_callback(g, on_header, &headers);
    EXPECT_EQ(resizer_header_ysize(g), cs);
    tap(105, 11);
    EXPECT_EQ(headers, 1);
    pointer(EV_POINTER_DOWN, 105, 11);
    // Two pixels below the strip, so this release must not count.
    pointer(EV_POINTER_UP, 105, 10 + cs + 2);
    EXPECT_EQ(headers, 1);
}

}  // namespace
