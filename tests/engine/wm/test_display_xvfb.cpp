// Smoke test of the SDL2 window under Xvfb: draw a known picture, grab the
// X screen with xwd and compare it with the back buffer.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/wm/wm_font.h"
#include "tests/support/testsupport.h"
#include "tests/support/xvfb.h"
#include "wm_fixture.h"

// The X, GL and D-Bus libraries that SDL loads keep blocks until the
// process ends (some in modules unloaded by then, so no suppression can
// name them), and their threads may still run when the process ends, where
// the leak checker's stop-every-thread pass has been seen to crash.  This
// program is therefore not checked for leaks at all; the other
// window-manager programs are.
#if defined(__SANITIZE_ADDRESS__)
extern "C" int __lsan_is_turned_off() { return 1; }
#endif

namespace {

using namespace wmtest;

// A small box the picture shows over the rest while nonzero.
uint16_t g_mark = 0;

int picture(window_event* ev, window_manager* wm) {
    if (ev->type != EV_DRAW) return 0;
    window* w = ev->target;
    wbd_lock(w, wm);
    draw_box(0, 0, w->xsize, w->ysize, 0x0010, wm);
    for (int i = 0; i < 8; i++) draw_box(i * 40, 0, 20, 60, uint16_t((i * 4) << 10 | (31 - i * 4) << 5 | i * 3), wm);
    draw_line(0, 70, 319, 239, 0x7FFF, wm);
    draw_frame(100, 100, 60, 40, 0x7FE0, wm);
    wm->draw_color = 0x7FFF;
    draw_string("Zintra \xD0\x96", 20, 150, wm);
    if (g_mark) draw_box(200, 180, 30, 10, g_mark, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

class WmXvfb : public WmTest {
protected:
    void TearDown() override {
        stop();
        testsupport::xvfb_stop(&server_);
        WmTest::TearDown();
    }

    // The 320 x 240 window on a new X server, showing the picture.
    void open_window() {
        plat_set_os(nullptr);  // the real clock: SDL and X run in real time
        ttime_global_init();

        fbdir_ = testsupport::make_temp_dir("xvfb");
        ASSERT_TRUE(testsupport::xvfb_start(&server_, "320x240x24", {"-fbdir", fbdir_})) << "Xvfb did not start";
        setenv("DISPLAY", server_.display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);

        std::string config = "videodriver gdi\nwidth 320\nheight 240\nmaxfps 60\n";
        tconfig_load_text(config.data(), uint32_t(config.size()), nullptr);
        ASSERT_EQ(wm_init("Zintra test", 320, 240, 0x4001, &wm), 0);
        started_ = true;
        ASSERT_EQ(wm.screen_xsize, 320);
        window* r = new_window("Desktop", 0, 0, 320, 240, 0, nullptr, picture, &wm);
        show_window(r);
        recalc_regions(&wm);
    }

    // The X server shows frames in its own time: draw and grab until the
    // screen shows the back buffer (or give up after a few seconds).  The
    // pixels that differ at the last grab.
    int settle() {
        std::string shot = fbdir_ + "screen.xwd";
        int mismatches = -1;
        window_event ev;
        for (int attempt = 0; attempt < 20 && mismatches != 0; attempt++) {
            for (int round = 0; round < 10; round++) {
                wm_process_event(&ev, &wm);
                wm_frame_step(&wm);
                wm_redraw_all(&wm);
                usleep(10000);
            }
            if (testsupport::run_tool({"xwd", "-root", "-silent", "-display", server_.display, "-out", shot}) != 0)
                return -1;
            testsupport::xwd_picture grab;
            if (!testsupport::xwd_read(testsupport::read_file(shot), &grab)) return -1;
            mismatches = testsupport::xwd_mismatches(grab, wm.back_buffer, 320, 240, 320);
        }
        return mismatches;
    }

    testsupport::xvfb_server server_;
    std::string fbdir_;
};

TEST_F(WmXvfb, WindowShowsTheBackBuffer) {
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("xwd");
    ASSERT_NO_FATAL_FAILURE(open_window());
    EXPECT_EQ(settle(), 0);
    EXPECT_EQ(wm.back_buffer[10 * 320 + 45], uint16_t((4 << 10) | (27 << 5) | 3)) << "the picture was drawn";
    if (HasFailure()) plat_display_write_png((fbdir_ + "back_buffer.png").c_str(), wm.back_buffer, 320, 240, 320);
}

// Later frames go out as the parts that changed: a box that appears and
// goes again (the window back to a picture it showed before) is shown
// each time.
TEST_F(WmXvfb, ChangedPartsReachTheWindow) {
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("xwd");
    ASSERT_NO_FATAL_FAILURE(open_window());
    ASSERT_EQ(settle(), 0);
    for (uint16_t mark : {uint16_t(0x7C00), uint16_t(0), uint16_t(0x03E0)}) {
        g_mark = mark;
        EXPECT_EQ(settle(), 0) << "box " << mark;
        EXPECT_EQ(wm.back_buffer[185 * 320 + 210], mark ? mark : uint16_t(0x0010)) << "the box was drawn";
    }
    g_mark = 0;
    if (HasFailure()) plat_display_write_png((fbdir_ + "back_buffer.png").c_str(), wm.back_buffer, 320, 240, 320);
}

}  // namespace
