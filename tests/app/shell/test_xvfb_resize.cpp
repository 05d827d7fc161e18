// The built program's desktop window as a desktop user resizes it: the
// window starts at a size taken from the desktop, every new size is laid
// out again (the frame drawn takes the window's size, the panes reach its
// edges, the dividers keep their proportions), and size and place are
// there again at the next start, under a window manager (openbox) too.
#include <cstring>

#include "child_process.h"
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;

class XvfbResize : public XvfbApp {
protected:
    void TearDown() override {
        if (wm_ > 0) {
            kill(wm_, SIGTERM);
            waitpid(wm_, nullptr, 0);
        }
        XvfbApp::TearDown();
    }

#if ZINTRA_HAVE_X11
    // Starts openbox on the server and waits until it manages windows: a
    // window of ours gets its frame (is no longer a child of the root).
    // While it starts, openbox drops the requests to show a window that
    // come after it has named itself on the root window; a window shown
    // then would never appear (and a program waiting for it to appear, as
    // SDL does, would wait for ever), so ours is shown again until it is
    // framed.  False when it never was.
    bool start_window_manager() {
        wm_ = childproc::spawn({"openbox", "--sm-disable"}, dir_, {"DISPLAY=" + server_.display, "HOME=" + dir_ + "home"},
                               dir_ + "openbox.txt", dir_ + "openbox.txt");
        if (wm_ <= 0) return false;
        Display* dpy = XOpenDisplay(server_.display.c_str());
        if (!dpy) return false;
        const Window root = DefaultRootWindow(dpy);
        const Window probe = XCreateSimpleWindow(dpy, root, 0, 0, 16, 16, 0, 0, 0);
        const bool up = wait_until([&] {
            if (parent_of(dpy, probe) != root) return true;
            XMapWindow(dpy, probe);
            XSync(dpy, False);
            return false;
        });
        XDestroyWindow(dpy, probe);
        XCloseDisplay(dpy);
        return up;
    }

    static Window parent_of(Display* dpy, Window win) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, win, &root, &parent, &children, &n)) return 0;
        if (children) XFree(children);
        return parent;
    }

    // Where the inside of the window stands on the screen once the window
    // manager has framed it (the window is a child of its frame, not of the
    // root) and it stays put while the program draws a frame; false when
    // that never came.
    bool framed_place(const std::string& window, int* x, int* y) {
        Display* dpy = XOpenDisplay(server_.display.c_str());
        if (!dpy) return false;
        const Window win = std::strtoul(window.c_str(), nullptr, 0), root = DefaultRootWindow(dpy);
        int last_x = INT32_MIN, last_y = INT32_MIN;
        bool still = wait_until([&] {
            Window child = 0;
            int px = 0, py = 0;
            const Window parent = parent_of(dpy, win);
            if (!parent || parent == root || !XTranslateCoordinates(dpy, win, root, 0, 0, &px, &py, &child))
                return false;
            const bool same = px == last_x && py == last_y;
            last_x = px;
            last_y = py;
            frame f;
            if (!same) wait_new_frame(&f);
            return same;
        });
        XCloseDisplay(dpy);
        *x = last_x;
        *y = last_y;
        return still;
    }

    // Asks the program to close, answers "Yes" and waits for its end.
    void close_program(const std::string& window) {
        ASSERT_EQ(xdo({"windowfocus", "--sync", window}), 0);
        frame f;
        ASSERT_TRUE(wait_quiet(&f));
        ASSERT_TRUE(send_close_request(server_.display, window));
        ASSERT_TRUE(answer_yes(f)) << "no question at the close request";
        ASSERT_TRUE(wait_exit());
    }
#endif

    // The window's place and size as the X server has them.
    bool geometry(const std::string& window, int* x, int* y, int* w, int* h) {
        std::string out;
        if (testsupport::run_tool({"xdotool", "getwindowgeometry", "--shell", window}, &out) != 0) return false;
        auto value = [&](const char* key) {
            size_t at = out.find(std::string(key) + "=");
            return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + std::strlen(key) + 1);
        };
        *x = value("X");
        *y = value("Y");
        *w = value("WIDTH");
        *h = value("HEIGHT");
        return *w > 0 && *h > 0;
    }

    pid_t wm_ = 0;  // the window manager, when a test started one

    // Black pixels (the colour of a new back buffer, which no pane of the
    // theme draws) along the frame's right and bottom edges.
    static int black_pixels_on_edges(const frame& f) {
        int n = 0;
        for (int x = 0; x < f.width; x++) n += f.at(x, f.height - 1) == 0;
        for (int y = 0; y < f.height; y++) n += f.at(f.width - 1, y) == 0;
        return n;
    }
};

// The fixture's desktop is 1024 x 768: the window starts at about 80 % of
// it, no smaller than 800 x 600.
TEST_F(XvfbResize, StartsAtMostOfTheDesktop) {
    start_program();
    std::string window = wait_window();
    ASSERT_NE(window, "") << "no window";
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(geometry(window, &x, &y, &w, &h));
    EXPECT_EQ(w, 1024 * 4 / 5);
    EXPECT_EQ(h, 768 * 4 / 5);
    frame shown;
    EXPECT_EQ(screen_against_frame(window, &shown), 0);
    EXPECT_EQ(shown.width, w);
    EXPECT_EQ(shown.height, h);
}

// Three sizes, larger and smaller: after each the frame drawn has the
// window's size, the screen shows it, and the panes cover the window to its
// right and bottom edges (the back buffer starts black).
TEST_F(XvfbResize, EverySizeIsLaidOutAgain) {
    start_program();
    std::string window = wait_window();
    ASSERT_NE(window, "") << "no window";
    // The start-up message (black, along the bottom) goes after a few seconds.
    frame f;
    ASSERT_TRUE(wait_frame([](const frame& x) { return black_pixels_on_edges(x) == 0; }, &f))
        << "the window's edges stay black";
    // At the desktop's corner the larger sizes stay on it (xwd grabs only what shows).
    ASSERT_EQ(xdo({"windowmove", window, "0", "0"}), 0);
    const std::pair<int, int> sizes[] = {{1000, 740}, {700, 520}, {960, 640}};
    for (const auto& size : sizes) {
        const int w = size.first, h = size.second;  // plain names: a lambda below reads them
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        ASSERT_EQ(xdo({"windowsize", window, std::to_string(w), std::to_string(h)}), 0);
        ASSERT_TRUE(wait_frame([&](const frame& x) { return x.width == w && x.height == h; }, &f))
            << "no frame of the window's size";
        ASSERT_TRUE(wait_quiet(&f));
        frame shown;
        EXPECT_EQ(screen_against_frame(window, &shown), 0);
        EXPECT_EQ(shown.width, w);
        EXPECT_EQ(black_pixels_on_edges(shown), 0) << "the panes stop short of the window's edges";
        if (HasFailure()) {
            keep_frames({{"shown", &shown}});
            return;
        }
    }
}

// A size and place given by the user come back at the next start.
TEST_F(XvfbResize, SizeAndPlaceAreRemembered) {
#if !ZINTRA_HAVE_X11
    GTEST_SKIP() << "built without the X client library";
#else
    start_program();
    std::string window = wait_window();
    ASSERT_NE(window, "") << "no window";
    ASSERT_EQ(xdo({"windowmove", window, "40", "30"}), 0);
    ASSERT_EQ(xdo({"windowsize", window, "900", "650"}), 0);
    frame f;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return x.width == 900 && x.height == 650; }, &f));
    ASSERT_NO_FATAL_FAILURE(close_program(window));

    start_program();
    window = wait_window();
    ASSERT_NE(window, "") << "no window at the second start";
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(geometry(window, &x, &y, &w, &h));
    EXPECT_EQ(w, 900);
    EXPECT_EQ(h, 650);
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 30);
#endif
}

// Under a window manager, which puts a title bar and borders around the
// window: the window opens again where it was, after a start where it was
// left in its first place and after one where the user moved it.
TEST_F(XvfbResize, PlaceIsKeptUnderAWindowManager) {
#if !ZINTRA_HAVE_X11
    GTEST_SKIP() << "built without the X client library";
#else
    REQUIRE_TOOL("openbox");
    ASSERT_TRUE(start_window_manager()) << "openbox did not start";
    start_program();
    std::string window = wait_window();
    ASSERT_NE(window, "") << "no window";
    int x0 = 0, y0 = 0;
    ASSERT_TRUE(framed_place(window, &x0, &y0)) << "the window manager did not frame the window";
    ASSERT_NO_FATAL_FAILURE(close_program(window));

    start_program();
    window = wait_window();
    ASSERT_NE(window, "") << "no window at the second start";
    int x = 0, y = 0;
    ASSERT_TRUE(framed_place(window, &x, &y));
    EXPECT_EQ(x, x0) << "the window walked";
    EXPECT_EQ(y, y0) << "the window walked";
    // A place of the user's.
    ASSERT_EQ(xdo({"windowmove", window, "40", "30"}), 0);
    ASSERT_TRUE(wait_until([&] { return framed_place(window, &x0, &y0) && (x0 != x || y0 != y); }))
        << "the window did not move";
    ASSERT_NO_FATAL_FAILURE(close_program(window));

    start_program();
    window = wait_window();
    ASSERT_NE(window, "") << "no window at the third start";
    ASSERT_TRUE(framed_place(window, &x, &y));
    EXPECT_EQ(x, x0) << "the moved window walked";
    EXPECT_EQ(y, y0) << "the moved window walked";
#endif
}

}  // namespace
