/*
 * Checks the decorated window: a frame with border, title bar and buttons around one inner window.
 * Tests open a frame, press, drag or double click at points worked out from its screen position,
 * and compare the geometry with values built from the border, header and control sizes of the
 * running window manager. The frame is what open() returns, and its first child is the inner
 * window that receives the close and help requests. Regions are recomputed after a window is shown
 * or moved by hand, and the clock is stepped between gestures so that separate presses do not join
 * into a double click.
 */
#include "engine/controls/decor.h"

#include "ctl_fixture.h"
#include "engine/controls/button.h"

namespace {

using namespace ctltest;
using wmtest::g_log;
using wmtest::recording_handler;

// The sizes b, h and cs are read after the base SetUp, because the window manager has them only
// once it is started.
class Decor : public CtlTest {
protected:
    void SetUp() override {
        CtlTest::SetUp();
        // The log is global and would still hold the events of an earlier test.
        g_log.clear();
        b = wm.decor_border_size;
        h = wm.decor_header_size;
        cs = wm.control_size;
    }
    // w and hgt are the size of the inner window. The frame adds the border and the title bar
    // around it, as far as the parent has room.
    window* open(int w, int hgt, uint32_t flags, window* parent = nullptr) {
        window* f = new_decorated_window("Props", w, hgt, wm.c_dlg, parent ? parent : root, recording_handler, flags, &wm);
        show_window(f);
        recalc_regions(&wm);
        return f;
    }
    decorator_data* data(window* f) { return get_decorator_data(f->children[0]); }
    void drag(int x0, int y0, int x1, int y1) {
        pointer(EV_POINTER_DOWN, x0, y0);
        pointer(EV_POINTER_MOVE, x1, y1);
        pointer(EV_POINTER_UP, x1, y1);
    }
    // Two taps with no clock step between them count as a double click.
    void double_click(int x, int y) {
        tap(x, y);
        tap(x, y);
    }
    int b = 0, h = 0, cs = 0;
};

// The panel is 240 wide and the inner window asks for 300, so the frame is cut to 240 at x 0 and
// the inner window gets 240 - 2 * b. The height fits, so it is kept and centred.
TEST_F(Decor, FrameCentresAroundTheInnerWindowAndNeverExceedsItsParent) {
    window* panel = control("panel", 40, 0, 240, 240, null_window_handler);
    window* f = open(300, 100, DECOR_CLOSE_BUTTON | DECOR_HELP_BUTTON, panel);
    EXPECT_EQ(f->x, 0);
    EXPECT_EQ(f->xsize, 240);
    EXPECT_EQ(f->ysize, 100 + h + 2 * b);
    EXPECT_EQ(f->y, (240 - f->ysize) / 2);
    window* inner = f->children[0];
    EXPECT_STREQ(inner->name, "Props");
    EXPECT_EQ(inner->x, b);
    EXPECT_EQ(inner->y, b + h);
    EXPECT_EQ(inner->xsize, 240 - 2 * b);
    decorator_data* d = data(f);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->close_button, nullptr);
    ASSERT_NE(d->help_button, nullptr);
    EXPECT_EQ(d->minimize_button, nullptr);
    // Buttons from the right end leftwards: close, then help.
    EXPECT_EQ(d->close_button->x + d->close_button->xsize, 240 - b);
    EXPECT_EQ(d->help_button->x + d->help_button->xsize, d->close_button->x);
    // The buttons are as high as the top border and the title bar together.
    EXPECT_EQ(d->close_button->ysize, b + h);
    EXPECT_EQ(button_get_flags(d->close_button) & BUTTON_NO_FRAME, BUTTON_NO_FRAME);
    // The frame sets button options for its own title buttons. None may be left over for the next
    // control a caller creates.
    EXPECT_EQ(wm.next.button_flags, 0u);
    EXPECT_EQ(get_decorator_data(panel), nullptr);
}

// On the title bar the 8 pixels next to a side border also take hold of that side: b + 7 moves and
// resizes, b + 8 just moves. Mode 0 means that the press starts no drag at all.
TEST_F(Decor, PressPointsChooseMoveOrEdges) {
    struct Case {
        int x, y;  // relative to the frame (negative: from the right/bottom)
        uint32_t flags;
        int mode;
    } cases[] = {
        {b + 7, b, 0, DECOR_DRAG_MOVE | DECOR_DRAG_LEFT},
        {b + 8, b + 2, 0, DECOR_DRAG_MOVE},
        {b + 7, b - 1, 0, DECOR_DRAG_MOVE},  // the top border always moves
        {-(b + 8), b + 2, 0, DECOR_DRAG_MOVE | DECOR_DRAG_RIGHT},
        {-(b + 9), b + 2, 0, DECOR_DRAG_MOVE},
        {-2, b + h + 5, 0, DECOR_DRAG_MOVE | DECOR_DRAG_RIGHT},
        {b + 20, -1, 0, DECOR_DRAG_MOVE | DECOR_DRAG_BOTTOM},
        {2, -2, 0, DECOR_DRAG_MOVE | DECOR_DRAG_LEFT | DECOR_DRAG_BOTTOM},
        {2, -2, DECOR_NO_RESIZE, DECOR_DRAG_MOVE},
        {2, 2, DECOR_NO_BORDER, DECOR_DRAG_MOVE},
        {2, -2, DECOR_FIXED, 0},
        {2, -2, DECOR_MAXIMIZED | DECOR_MAX_NO_EDGES, 0},
        {b + 20, b + 2, DECOR_MAXIMIZED | DECOR_MAX_NO_EDGES, DECOR_DRAG_MOVE},
    };
    for (const Case& c : cases) {
        window* f = open(160, 100, c.flags);
        // Presses reach the frame only on its border and title bar.
        int x = c.x < 0 ? f->xsize + c.x : c.x;
        // Negative values count from the far edge: -1 is the last row, ysize - 1.
        int y = c.y < 0 ? f->ysize + c.y : c.y;
        pointer(EV_POINTER_DOWN, f->screen_x + x, f->screen_y + y);
        // The mode is read while the button is still down, as it describes the drag in progress.
        EXPECT_EQ(data(f)->drag_mode, c.mode) << "press at " << c.x << "," << c.y << " flags " << c.flags;
        pointer(EV_POINTER_UP, f->screen_x + x, f->screen_y + y);
        // The next frame is centred at the same place, so this one has to go first.
        remove_window(f, &wm);
        recalc_regions(&wm);
        advance_ms(1000);
    }
}

TEST_F(Decor, EdgeDragsResize) {
    window* f = open(160, 100, 0);
    int x0 = f->x, w0 = f->xsize, h0 = f->ysize;
    // The pointer goes from 2 inside the left edge to 8 outside it, 10 pixels in all. The frame
    // starts 10 further left and is 10 wider, so its right edge stays put.
    drag(f->screen_x + 2, f->screen_y + 30, f->screen_x - 8, f->screen_y + 30);
    EXPECT_EQ(f->x, x0 - 10);
    EXPECT_EQ(f->xsize, w0 + 10);
    advance_ms(1000);
    // From 2 above the bottom end to 5 below it, which makes 7 pixels more height.
    drag(f->screen_x + 30, f->screen_y + f->ysize - 2, f->screen_x + 30, f->screen_y + f->ysize + 5);
    EXPECT_EQ(f->ysize, h0 + 7);
    EXPECT_EQ(f->children[0]->ysize, h0 + 7 - 2 * b - h) << "the inner window follows the frame";
}

// The limits leave something to grab. To the right, x stops at 320 - cs, so cs pixels stay in
// view; to the left, the frame of 160 + 2 * b stops with its right edge at cs. Downwards the top
// border and title bar stay visible, and upwards y stops at 0.
TEST_F(Decor, DraggingKeepsTheFrameReachable) {
    window* f = open(160, 100, 0);
    int gx = f->screen_x + 40, gy = f->screen_y + 2;  // on the title bar
    struct Case {
        int dx, dy;
        int x, y;  // expected; -1 for "not checked"
    } cases[] = {
        {0, -500, -1, 0},
        {0, 500, -1, 240 - wm.decor_border_size - wm.decor_header_size},
        {500, 0, 320 - cs, -1},
        {-500, 0, cs - 160 - 2 * b, -1},
    };
    for (const Case& c : cases) {
        int x0 = f->screen_x, y0 = f->screen_y;
        // The grab point is taken anew for each case from the frame's present position.
        gx = x0 + 40;
        gy = y0 + 2;
        drag(gx, gy, gx + c.dx, gy + c.dy);
        if (c.x != -1) {
            EXPECT_EQ(f->x, c.x) << c.dx << "," << c.dy;
        }
        if (c.y != -1) {
            EXPECT_EQ(f->y, c.y) << c.dx << "," << c.dy;
        }
        // Back to the middle for the next case.
        f->x = int16_t((320 - f->xsize) / 2);
        f->y = int16_t((240 - f->ysize) / 2);
        // The position was written straight into the fields, so the regions must be recomputed
        // before the next press looks for its window.
        recalc_regions(&wm);
        advance_ms(1000);
    }
}

// A dragged edge stops at the frame's least size on one side and at the parent's edge on the
// other, while the opposite edge keeps its place. Dragged left past the parent, for example, the
// frame gets x 0 and width x0 + own_w. Where no least inner size is given, the size at opening is
// the least.
TEST_F(Decor, EdgesStopAtTheLeastSizeAndAtTheParentsEdges) {
    const char* long_title = "A title longer than the window";
    struct Case {
        const char* what;
        const char* title;
        uint32_t flags;
        int min_inner_x, min_inner_y;  // 0: none given
        int edge;                      // the drag mode's edge bit
        int to;                        // where the edge is dragged (screen x or y)
        int want_x, want_y, want_w, want_h;  // -1: as the frame was
    };
    const int own_w = 120 + 2 * b, own_h = 60 + h + 2 * b;
    const int x0 = (320 - own_w) / 2, y0 = (240 - own_h) / 2;
    // The width for the long title is measured on a trial frame with the same two buttons, which
    // is removed again before the cases run.
    const int title_w = [&] {
        window* f = open(120, 60, DECOR_CLOSE_BUTTON | DECOR_HELP_BUTTON);
        set_window_name(f->children[0], long_title);
        int w, hh;
        decorator_min_size(f, 1000, 1000, &w, &hh);
        remove_window(f, &wm);
        recalc_regions(&wm);
        return w;
    }();
    // Checks the measured value on its own: it must hold at least the text and two small buttons,
    // or the last case would prove little.
    ASSERT_GE(title_w, font_string_x_size(long_title, root->font, &wm) + 2 * wm.small_button_size);
    const Case cases[] = {
        {"right edge far left: its own width", "Props", 0, 0, 0, DECOR_DRAG_RIGHT, 0, x0, y0, own_w, own_h},
        {"left edge far right: its own width", "Props", 0, 0, 0, DECOR_DRAG_LEFT, 319, x0, y0, own_w, own_h},
        {"bottom edge far up: its own height", "Props", 0, 0, 0, DECOR_DRAG_BOTTOM, 0, x0, y0, own_w, own_h},
        {"right edge past the parent", "Props", 0, 0, 0, DECOR_DRAG_RIGHT, 400, x0, y0, 320 - x0, own_h},
        {"left edge past the parent", "Props", 0, 0, 0, DECOR_DRAG_LEFT, -50, 0, y0, x0 + own_w, own_h},
        {"bottom edge past the parent", "Props", 0, 0, 0, DECOR_DRAG_BOTTOM, 300, x0, y0, own_w, 240 - y0},
        {"content that narrows", "", 0, 40, 20, DECOR_DRAG_RIGHT, 0, x0, y0, std::max(40 + 2 * b, cs + 2 * b), own_h},
        {"content that lowers", "", 0, 40, 20, DECOR_DRAG_BOTTOM, 0, x0, y0, own_w, 20 + h + 2 * b},
        // Made narrower than its title, the frame grows to it inside the
        // parent.
        {"a long title and its buttons", long_title, DECOR_CLOSE_BUTTON | DECOR_HELP_BUTTON, 10, 0, DECOR_DRAG_RIGHT,
         0, 320 - std::min(title_w, 320), y0, std::min(title_w, 320), own_h},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window* f = open(120, 60, c.flags);
        window* inner = f->children[0];
        set_window_name(inner, c.title);
        // Set after opening, so the frame still starts at the size of 120 by 60 that x0 and y0 are
        // computed from.
        decorator_set_min_inner_size(inner, c.min_inner_x, c.min_inner_y);
        ASSERT_EQ(f->x, x0);
        ASSERT_EQ(f->y, y0);
        int mid_y = f->screen_y + f->ysize / 2, mid_x = f->screen_x + f->xsize / 2;
        // The edge is pressed at its middle, away from the corners, where a second edge would be
        // taken along.
        if (c.edge == DECOR_DRAG_RIGHT) drag(f->screen_x + f->xsize - 2, mid_y, c.to, mid_y);
        if (c.edge == DECOR_DRAG_LEFT) drag(f->screen_x + 1, mid_y, c.to, mid_y);
        if (c.edge == DECOR_DRAG_BOTTOM) drag(mid_x, f->screen_y + f->ysize - 1, mid_x, c.to);
        EXPECT_EQ(f->x, c.want_x);
        EXPECT_EQ(f->y, c.want_y);
        EXPECT_EQ(f->xsize, c.want_w);
        EXPECT_EQ(f->ysize, c.want_h);
        remove_window(f, &wm);
        recalc_regions(&wm);
        advance_ms(1000);
    }
}

// Maximised, a double click on the title, then an edge dragged in: the
// frame leaves the maximised state with its own place and size on the
// sides not dragged, never narrower than its least size, never taller
// than the parent.
TEST_F(Decor, AnEdgeDragOutOfTheMaximisedStateGivesBackTheOwnSize) {
    const int own_w = 120 + 2 * b, own_h = 60 + h + 2 * b;
    const int x0 = (320 - own_w) / 2, y0 = (240 - own_h) / 2;
    struct Case {
        const char* what;
        int edge;
        int px, py;  // press point (screen), on the maximised frame
        int tx, ty;  // release point
        int want_x, want_y, want_w, want_h;
    } cases[] = {
        {"right edge in to x = 50", DECOR_DRAG_RIGHT, 318, 120, 50, 120, 0, y0, own_w, own_h},
        {"right edge in a little", DECOR_DRAG_RIGHT, 318, 120, 250, 120, 0, y0, 252, own_h},
        {"left edge in a little", DECOR_DRAG_LEFT, 1, 120, 40, 120, 39, y0, 281, own_h},
        {"left edge far in", DECOR_DRAG_LEFT, 1, 120, 310, 120, 320 - own_w, y0, own_w, own_h},
        {"bottom edge up", DECOR_DRAG_BOTTOM, 160, 239, 160, 150, x0, 0, own_w, 151},
        {"bottom edge far up", DECOR_DRAG_BOTTOM, 160, 239, 160, 3, x0, 0, own_w, own_h},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window* f = open(120, 60, 0);
        decorator_data* d = data(f);
        double_click(f->screen_x + 40, f->screen_y + 2);
        ASSERT_TRUE(d->flags & DECOR_MAXIMIZED);
        ASSERT_EQ(f->xsize, 320);
        advance_ms(1000);
        pointer(EV_POINTER_DOWN, c.px, c.py);
        ASSERT_EQ(d->drag_mode, DECOR_DRAG_MOVE | c.edge);
        // The way is made in two moves. The first one already leaves the maximised state, and the
        // second must go on from there and end at the same size as a single move.
        pointer(EV_POINTER_MOVE, (c.px + c.tx) / 2, (c.py + c.ty) / 2);
        pointer(EV_POINTER_MOVE, c.tx, c.ty);
        pointer(EV_POINTER_UP, c.tx, c.ty);
        EXPECT_FALSE(d->flags & DECOR_MAXIMIZED);
        EXPECT_EQ(f->x, c.want_x);
        EXPECT_EQ(f->y, c.want_y);
        EXPECT_EQ(f->xsize, c.want_w);
        EXPECT_EQ(f->ysize, c.want_h);
        EXPECT_EQ(f->children[0]->ysize, f->ysize - h - 2 * b) << "the inner window follows";
        // A double click now maximises again and the next one gives back
        // the size before it.
        advance_ms(1000);
        double_click(f->screen_x + 40, f->screen_y + 2);
        ASSERT_TRUE(d->flags & DECOR_MAXIMIZED);
        advance_ms(1000);
        // The maximised frame starts at (0, 0), so this point lies on its title bar.
        double_click(40, 2);
        // What comes back is the size the edge drag left, not the size at opening.
        EXPECT_EQ(f->xsize, c.want_w);
        EXPECT_EQ(f->ysize, c.want_h);
        remove_window(f, &wm);
        recalc_regions(&wm);
        advance_ms(1000);
    }
    (void)x0;
}

TEST_F(Decor, DoubleClickMaximisesAndAMoveRestores) {
    window* f = open(160, 100, 0);
    int x0 = f->x, y0 = f->y, w0 = f->xsize, h0 = f->ysize;
    double_click(f->screen_x + 40, f->screen_y + 2);
    decorator_data* d = data(f);
    EXPECT_TRUE(d->flags & DECOR_MAXIMIZED);
    EXPECT_EQ(f->x, 0);
    EXPECT_EQ(f->xsize, 320);
    EXPECT_EQ(f->ysize, 240);
    EXPECT_EQ(f->children[0]->xsize, 320 - 2 * b);
    advance_ms(1000);
    double_click(40, 2);
    EXPECT_FALSE(d->flags & DECOR_MAXIMIZED);
    EXPECT_EQ(f->x, x0);
    EXPECT_EQ(f->y, y0);
    EXPECT_EQ(f->xsize, w0);
    EXPECT_EQ(f->ysize, h0);

    advance_ms(1000);
    double_click(f->screen_x + 40, f->screen_y + 2);
    ASSERT_TRUE(d->flags & DECOR_MAXIMIZED);
    advance_ms(1000);
    // The size comes back, but the place does not: the frame starts from the maximised origin and
    // follows the pointer, so x is 0 + 1.
    drag(40, 2, 41, 2);  // a one-pixel move
    EXPECT_FALSE(d->flags & DECOR_MAXIMIZED);
    EXPECT_EQ(f->xsize, w0);
    EXPECT_EQ(f->ysize, h0);
    EXPECT_EQ(f->x, 1);
}

TEST_F(Decor, WithoutBorderADoubleClickDoesNotMaximise) {
    window* f = open(160, 100, DECOR_NO_BORDER);
    double_click(f->screen_x + 40, f->screen_y + 2);
    EXPECT_FALSE(data(f)->flags & DECOR_MAXIMIZED);
    // Without a border the frame is exactly as wide as its inner window.
    EXPECT_EQ(f->xsize, 160);
}

TEST_F(Decor, CreatedMaximisedFillsTheParent) {
    // The requested 100 by 50 does not show while the frame is maximised. With no border the inner
    // window starts at x 0 and takes the full 320.
    window* f = open(100, 50, DECOR_MAXIMIZED | DECOR_ESC_CLOSES | DECOR_NO_BORDER | DECOR_FIXED);
    EXPECT_EQ(f->xsize, 320);
    EXPECT_EQ(f->ysize, 240);
    EXPECT_EQ(f->children[0]->x, 0);
    EXPECT_EQ(f->children[0]->xsize, 320);
}

TEST_F(Decor, MinimiseCollapsesToTheTitleBarAndBack) {
    window* f = open(160, 100, DECOR_CLOSE_BUTTON | DECOR_MINIMIZE_BUTTON);
    int w0 = f->xsize, h0 = f->ysize;
    decorator_data* d = data(f);
    window* m = d->minimize_button;
    ASSERT_NE(m, nullptr);
    tap(m->screen_x + 1, m->screen_y + 1);
    EXPECT_TRUE(d->flags & DECOR_MINIMIZED);
    // Makes sure that the title needs more than three control widths, so that the next check
    // really measures the title.
    EXPECT_GT(decorated_title_xsize(f->children[0]), 3 * cs);
    EXPECT_EQ(f->xsize, 2 * b + decorated_title_xsize(f->children[0])) << "the title and its buttons whole";
    // The top border and the title bar remain. The bottom border goes too, and the inner window is
    // left with no height.
    EXPECT_EQ(f->ysize, b + h);
    EXPECT_EQ(f->children[0]->ysize, 0);
    // The same button restores the frame, and its caption shows which of the two it will do next.
    EXPECT_STREQ(m->name, "+");
    advance_ms(1000);
    tap(m->screen_x + 1, m->screen_y + 1);
    EXPECT_FALSE(d->flags & DECOR_MINIMIZED);
    EXPECT_EQ(f->xsize, w0);
    EXPECT_EQ(f->ysize, h0);
    EXPECT_STREQ(m->name, "-");
}

TEST_F(Decor, ButtonsAndEscapeQueueRequestsForTheInnerWindow) {
    window* f = open(160, 100, DECOR_CLOSE_BUTTON | DECOR_HELP_BUTTON);
    window* inner = f->children[0];
    decorator_data* d = data(f);
    // Drops what was recorded while the window opened.
    g_log.clear();
    tap(d->close_button->screen_x + 1, d->close_button->screen_y + 1);
    drain();
    advance_ms(1000);
    tap(d->help_button->screen_x + 1, d->help_button->screen_y + 1);
    drain();
    std::vector<int> got;
    // The inner window also gets other events, so just the two requests are kept, in the order
    // they arrived.
    for (auto& r : g_log)
        if (r.target == inner && (r.type == EV_CLOSE_REQUEST || r.type == EV_HELP_REQUEST)) got.push_back(r.type);
    EXPECT_EQ(got, (std::vector<int>{EV_CLOSE_REQUEST, EV_HELP_REQUEST}));

    // Esc: handled only with DECOR_ESC_CLOSES.
    window_event esc{};
    esc.type = EV_KEY_DOWN;
    esc.key = KEY_ESCAPE;
    esc.target = f;
    // The event is handed straight to the handler, past the queue, so the queue count shows
    // exactly what the handler itself pushed.
    EXPECT_EQ(decorator_handler(&esc, &wm), 0);
    EXPECT_EQ(wm.queue_count, 0);
    d->flags |= DECOR_ESC_CLOSES;
    EXPECT_EQ(decorator_handler(&esc, &wm), 1);
    EXPECT_EQ(wm.queue_count, 1);
    // With one event queued, the read position holds it. It is looked at here without being
    // delivered.
    EXPECT_EQ(wm.queue[wm.queue_read].target, inner);
}

TEST_F(Decor, ResizeKeepsTheCentre) {
    window* f = open(100, 100, 0);
    int cx = f->x + f->xsize / 2, cy = f->y + f->ysize / 2;
    resize_decorated_window(f->children[0], 140, 0);
    recalc_regions(&wm);
    EXPECT_EQ(f->xsize, 140 + 2 * b);
    EXPECT_EQ(f->children[0]->xsize, 140);
    EXPECT_EQ(f->ysize, 100 + h + 2 * b) << "a height <= 0 is kept";
    // Halving an odd size can move the centre by one pixel. The height did not change, so the
    // vertical centre must match exactly.
    EXPECT_NEAR(f->x + f->xsize / 2, cx, 1);
    EXPECT_EQ(f->y + f->ysize / 2, cy);
    // A width beyond the parent is cut to 320, and here the border counts in.
    resize_decorated_window(f->children[0], 1000, 0);
    EXPECT_EQ(f->xsize, 320);
}

// A collapsed box keeps its title whole within its parent: one with a short
// title keeps the width of its buttons, one with a title wider than the
// parent is as wide as the parent.
TEST_F(Decor, MinimisedWidthFollowsTheTitleWithinTheParent) {
    for (const char* title : {"", "A title much longer than the whole desktop is wide, in more than 320 pixels"}) {
        SCOPED_TRACE(title);
        window* f = new_decorated_window(title, 160, 100, wm.c_dlg, root, recording_handler,
                                         DECOR_CLOSE_BUTTON | DECOR_MINIMIZE_BUTTON | DECOR_HELP_BUTTON, &wm);
        show_window(f);
        recalc_regions(&wm);
        // The action is called directly, so the test does not depend on where the button lies
        // under a very long title.
        decorator_minimize_action(data(f), data(f)->minimize_button, &wm);
        ASSERT_TRUE(data(f)->flags & DECOR_MINIMIZED);
        // With an empty title the three buttons set the width, 3 * cs, plus the border on both
        // sides.
        EXPECT_EQ(f->xsize, *title ? 320 : 2 * b + 3 * cs);
        remove_window(f, &wm);
    }
}

// The width a window's title needs beside its title bar's buttons.
TEST_F(Decor, TitleWidth) {
    const char* title = "A title longer than the window";
    // The window is just 40 wide, which shows that the result is what the title needs and not what
    // the frame offers.
    window* f = new_decorated_window(title, 40, 40, wm.c_dlg, root, recording_handler,
                                     DECOR_CLOSE_BUTTON | DECOR_HELP_BUTTON, &wm);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(decorated_title_xsize(f->children[0]), wm.interval + font_string_x_size(title, f->font, &wm) +
                                                         wm.interval + 2 * wm.small_button_size);
    EXPECT_EQ(decorated_title_xsize(open(40, 40, DECOR_NO_HEADER)->children[0]), 0) << "no title bar";
    EXPECT_EQ(decorated_title_xsize(root), 0) << "not a decorated window";
}

TEST_F(Decor, ResizeWhileMaximisedChangesTheSavedGeometry) {
    window* f = open(100, 100, 0);
    double_click(f->screen_x + 40, f->screen_y + 2);
    decorator_data* d = data(f);
    ASSERT_TRUE(d->flags & DECOR_MAXIMIZED);
    resize_decorated_window(f->children[0], 0, 60);
    recalc_regions(&wm);
    // The visible frame stays as high as the parent. The new height goes into the saved geometry,
    // border and title bar included, and the width of 0 leaves the saved width alone.
    EXPECT_EQ(f->ysize, 240);
    EXPECT_EQ(d->saved_ysize, 60 + h + 2 * b);
}

TEST_F(Decor, FrameWithoutInnerWindowRemovesItselfWhenDrawn) {
    window* f = open(100, 100, DECOR_CLOSE_BUTTON);
    window* other = control("other", 0, 0, 10, 10, null_window_handler);
    while (f->children_count) remove_window(f->children[0], &wm);
    recalc_regions(&wm);
    // The frame finds out while drawing that its inner window is gone, so nothing happens to it
    // before this redraw.
    redraw();
    EXPECT_TRUE(f->flags & WIN_REMOVED);
    // A sibling has to survive a removal that takes place in the middle of drawing the root's
    // children.
    EXPECT_FALSE(other->flags & WIN_REMOVED);
    EXPECT_EQ(find_window(root, "decorator", decorator_handler), nullptr);
}

TEST_F(Decor, DrawsTitleBorderAndInnerColour) {
    // Set before the frame is opened, to a colour that differs from the inner colour checked
    // below.
    wm.c_decbord = wm_rgb(31, 0, 0);
    window* f = open(100, 60, 0);
    redraw();
    EXPECT_EQ(px(f->screen_x, f->screen_y + 5), wm.c_decbord);
    EXPECT_EQ(px(f->screen_x + f->xsize - 1, f->screen_y + 5), wm.c_decbord);
    // The first pixel right of the left border, in the top row, already shows the inner colour, so
    // the border colour runs down the sides but not along the top.
    EXPECT_EQ(px(f->screen_x + b, f->screen_y), wm.c_dlg) << "the title bar takes the inner colour";
    auto t = bounds(wm.c_header, f->screen_x, f->screen_y, f->xsize, b + h);
    // If no title text were drawn, bounds() would give -1 and this check would fail as well.
    EXPECT_GE(t.x1, f->screen_x + b + wm.interval) << "title text drawn";
}

}  // namespace
