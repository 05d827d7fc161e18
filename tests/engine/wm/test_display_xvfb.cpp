// Smoke test of the SDL2 window under Xvfb: draw a known picture, grab the
// X screen with xwd and compare it with the back buffer.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/wm/wm_font.h"
#include "tests/support/testsupport.h"
#include "wm_fixture.h"

extern char** environ;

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

// TEMPORARY: until the support library offers it, an outside tool that is
// missing fails the test when the full test set is required.
#define REQUIRE_TOOL_OR_FAIL(name)                                                       \
    do {                                                                                 \
        const char* req = std::getenv("ZINTRA_REQUIRE_CORPUS");                          \
        if (req && std::string(req) == "1" && !testsupport::have_tool(name))             \
            FAIL() << name " is required (ZINTRA_REQUIRE_CORPUS=1) but not installed";   \
        REQUIRE_TOOL(name);                                                              \
    } while (0)

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

int shift_of(uint32_t mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        s++;
    }
    return s;
}

// Pixels of a 320 x 240 xwd grab of depth 24 whose top five bits of each
// channel differ from the 5-5-5 back buffer; -1 for a grab not understood.
int compare_grab(const std::vector<uint8_t>& x, const uint16_t* back) {
    if (x.size() < 100) return -1;
    uint32_t header = be32(x, 0), width = be32(x, 16), height = be32(x, 20), byte_order = be32(x, 28);
    uint32_t bpp = be32(x, 44), bpl = be32(x, 48), rmask = be32(x, 56), gmask = be32(x, 60), bmask = be32(x, 64);
    uint32_t ncolors = be32(x, 76);
    size_t data = header + size_t(ncolors) * 12;
    if (width != 320 || height != 240 || bpp != 32 || x.size() < data + size_t(bpl) * height) return -1;
    int mismatches = 0;
    for (int y = 0; y < 240; y++)
        for (int xx = 0; xx < 320; xx++) {
            const uint8_t* p = &x[data + size_t(y) * bpl + size_t(xx) * 4];
            uint32_t v = byte_order ? (uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3])
                                    : (uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]);
            int r8 = int((v & rmask) >> shift_of(rmask)), g8 = int((v & gmask) >> shift_of(gmask)),
                b8 = int((v & bmask) >> shift_of(bmask));
            uint16_t c = back[y * 320 + xx];
            if ((r8 >> 3) != ((c >> 10) & 31) || (g8 >> 3) != ((c >> 5) & 31) || (b8 >> 3) != (c & 31)) mismatches++;
        }
    return mismatches;
}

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
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

class WmXvfb : public WmTest {
protected:
    void TearDown() override {
        stop();
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
        WmTest::TearDown();
    }
    pid_t server_ = 0;
};

TEST_F(WmXvfb, WindowShowsTheBackBuffer) {
    REQUIRE_TOOL_OR_FAIL("Xvfb");
    REQUIRE_TOOL_OR_FAIL("xwd");
    plat_set_os(nullptr);  // the real clock: SDL and X run in real time
    ttime_global_init();

    // Xvfb picks a free display number and tells it through a pipe.
    std::string fbdir = testsupport::make_temp_dir("xvfb");
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "320x240x24", "-nolisten", "tcp",
                                     "-fbdir", fbdir};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 3);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&server_, "Xvfb", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(pipe_fds[1]);
    ASSERT_EQ(rc, 0);
    std::string number;
    char ch;
    while (read(pipe_fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    close(pipe_fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    std::string disp = ":" + number;
    setenv("DISPLAY", disp.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);

    std::string config = "videodriver gdi\nwidth 320\nheight 240\nmaxfps 60\n";
    tconfig_load_text(config.data(), uint32_t(config.size()), nullptr);
    ASSERT_EQ(wm_init("Zintra test", 320, 240, 0x4001, &wm), 0);
    started_ = true;
    ASSERT_EQ(wm.screen_xsize, 320);
    window* r = new_window("Desktop", 0, 0, 320, 240, 0, nullptr, picture, &wm);
    show_window(r);
    recalc_regions(&wm);

    // The X server maps the window in its own time: draw and grab until the
    // screen shows the picture (or give up after a few seconds).
    std::string shot = fbdir + "screen.xwd";
    int mismatches = -1;
    window_event ev;
    for (int attempt = 0; attempt < 20 && mismatches != 0; attempt++) {
        for (int round = 0; round < 10; round++) {
            wm_process_event(&ev, &wm);
            wm_frame_step(&wm);
            wm_redraw_all(&wm);
            usleep(10000);
        }
        ASSERT_EQ(testsupport::run_tool({"xwd", "-root", "-silent", "-display", disp, "-out", shot}), 0);
        mismatches = compare_grab(testsupport::read_file(shot), wm.back_buffer);
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(wm.back_buffer[10 * 320 + 45], uint16_t((4 << 10) | (27 << 5) | 3)) << "the picture was drawn";
    if (HasFailure()) plat_display_write_png((fbdir + "back_buffer.png").c_str(), wm.back_buffer, 320, 240, 320);
}

}  // namespace
