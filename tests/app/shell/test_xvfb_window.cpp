// The built program's desktop window on a virtual X server: the window
// shows exactly the frame the program drew (the display's frame dump), and
// the window's close button asks "Exit to OS?" before the program ends.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/codecs/image/tfs_image.h"
#include "engine/runtime/tmem.h"
#include "platform/display.h"
#include "tests/support/testsupport.h"
#include "tests/support/xvfb.h"

#if ZINTRA_HAVE_X11
#include <X11/Xlib.h>
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;
constexpr auto PATIENCE = 20s;  // for anything the X server or the program does in its own time

struct frame {
    int width = 0, height = 0;
    std::vector<uint16_t> pixels;  // 5-5-5
    bool operator==(const frame&) const = default;
    uint16_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// The last frame the program showed, from its frame dump; false while
// there is none.
bool read_frame(const std::string& path, frame* f) {
    tfs_image img{nullptr, TFS_PIXEL_RGB555, 0, 0};
    if (tfs_load_png(nullptr, path.c_str(), 0, &img) != 0) return false;
    auto* p = static_cast<const uint16_t*>(img.pixels);
    f->width = img.width;
    f->height = img.height;
    f->pixels.assign(p, p + size_t(img.width) * size_t(img.height));
    tmem_free(img.pixels);
    return true;
}

struct rect {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive; empty when x1 < x0
    bool empty() const { return x1 < x0; }
    bool operator==(const rect&) const = default;
};

// The smallest rectangle holding every pixel of the frame's middle (half
// its width and height around the centre, where a dialog opens; the status
// line and the toolbars lie outside) where two frames differ.
rect middle_difference(const frame& a, const frame& b) {
    rect r{a.width, a.height, -1, -1};
    if (a.width != b.width || a.height != b.height) return r;
    for (int y = a.height / 4; y < a.height * 3 / 4; y++)
        for (int x = a.width / 4; x < a.width * 3 / 4; x++)
            if (a.at(x, y) != b.at(x, y)) {
                r.x0 = std::min(r.x0, x);
                r.y0 = std::min(r.y0, y);
                r.x1 = std::max(r.x1, x);
                r.y1 = std::max(r.y1, y);
            }
    return r;
}

bool same_inside(const frame& a, const frame& b, const rect& r) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int y = r.y0; y <= r.y1; y++)
        for (int x = r.x0; x <= r.x1; x++)
            if (a.at(x, y) != b.at(x, y)) return false;
    return true;
}

#if ZINTRA_HAVE_X11
// What a window manager sends when the user presses a window's close
// button: WM_DELETE_WINDOW of the WM_PROTOCOLS.
bool send_close_request(const std::string& display, const std::string& window_id) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return false;
    Window win = std::strtoul(window_id.c_str(), nullptr, 0);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    bool sent = XSendEvent(dpy, win, False, NoEventMask, &ev) != 0;
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return sent;
}
#endif

class XvfbWindow : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* t : {"Xvfb", "xwd", "xdotool"}) REQUIRE_TOOL(t);
        ASSERT_TRUE(testsupport::xvfb_start(&server_, "1024x768x24")) << "Xvfb did not start";
        const char* old = std::getenv("DISPLAY");
        if (old) old_display_ = old;
        had_display_ = old != nullptr;
        setenv("DISPLAY", server_.display.c_str(), 1);
        dir_ = testsupport::make_temp_dir("window");
        for (const char* d : {"home", "config", "work"}) fs::create_directories(dir_ + d);
        mkdir((dir_ + "run").c_str(), 0700);
        dump_ = dir_ + "frame.png";
    }

    void TearDown() override {
        if (program_ > 0) {
            kill(program_, SIGKILL);
            waitpid(program_, nullptr, 0);
        }
        testsupport::xvfb_stop(&server_);
        if (had_display_)
            setenv("DISPLAY", old_display_.c_str(), 1);
        else
            unsetenv("DISPLAY");
        if (HasFailure()) {
            std::vector<uint8_t> out = testsupport::read_file(dir_ + "output.txt");
            std::cerr << "program output:\n" << std::string(out.begin(), out.end());
        }
    }

    // Starts the program on the server: the null sound driver, no help on
    // first start, home, configuration, private and current folders of its
    // own, and its frames dumped.
    void start_program() {
        std::vector<std::string> env = {"HOME=" + dir_ + "home", "XDG_CONFIG_HOME=" + dir_ + "config",
                                        "XDG_RUNTIME_DIR=" + dir_ + "run", "DISPLAY=" + server_.display,
                                        "SDL_VIDEODRIVER=x11", "ZINTRA_DEBUG_FRAME_DUMP=" + dump_};
        // The X, GL and D-Bus libraries SDL loads for a window keep blocks
        // until the process ends: the windowed program is not checked for
        // leaks (without a display, as in the export tests, it is).
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                      "detect_leaks=0");
        auto name_of = [](std::string_view v) { return v.substr(0, v.find('=') + 1); };
        for (char** e = environ; *e; e++) {
            bool replaced = false;
            for (const std::string& mine : env) replaced |= name_of(*e) == name_of(mine);
            if (!replaced) env.emplace_back(*e);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = {ZINTRA_PROGRAM, "-cfg", "audiodriver=null|startmsg=1"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addchdir_np(&fa, (dir_ + "work").c_str());
        posix_spawn_file_actions_addopen(&fa, 1, (dir_ + "output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        int rc = posix_spawn(&program_, ZINTRA_PROGRAM, &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ASSERT_EQ(rc, 0);
    }

    // False once the program has ended (its exit status then in status_).
    bool running() {
        if (program_ <= 0) return false;
        if (waitpid(program_, &status_, WNOHANG) == 0) return true;
        program_ = 0;
        return false;
    }

    // The program's window once it is shown and has a frame; "" when it
    // never came.
    std::string wait_window() {
        frame f;
        for (auto end = clock_type::now() + PATIENCE; clock_type::now() < end && running();) {
            std::string id;
            testsupport::run_tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(program_)}, &id);
            id = id.substr(0, id.find('\n'));
            if (!id.empty() && read_frame(dump_, &f)) return id;
            std::this_thread::sleep_for(50ms);
        }
        return "";
    }

    bool grab(const std::string& window, testsupport::xwd_picture* picture) {
        std::string shot = dir_ + "grab.xwd";
        return testsupport::run_tool({"xwd", "-silent", "-id", window, "-out", shot}) == 0 &&
               testsupport::xwd_read(testsupport::read_file(shot), picture);
    }

    // Grabs the window until a grab shows a frame the program drew: the
    // frame dumped just before the grab or the one just after (a frame may
    // come while the grab is taken); that frame goes to shown.  The pixels
    // that differed in the last try (0 when one agreed).
    int screen_against_frame(const std::string& window, frame* shown) {
        int mismatches = -1;
        for (auto end = clock_type::now() + PATIENCE; clock_type::now() < end && mismatches != 0;) {
            frame before, after;
            testsupport::xwd_picture picture;
            if (read_frame(dump_, &before) && grab(window, &picture) && read_frame(dump_, &after)) {
                for (const frame* f : {&before, &after}) {
                    if (f->width <= 0 || picture.width % f->width != 0) continue;
                    mismatches = testsupport::xwd_mismatches(picture, f->pixels.data(), f->width, f->height, f->width,
                                                             picture.width / f->width);
                    *shown = *f;
                    if (mismatches == 0) break;
                }
            }
            if (mismatches != 0) std::this_thread::sleep_for(50ms);
        }
        return mismatches;
    }

    // Waits for a frame that passes the test; false when none came.
    template <class Test>
    bool wait_frame(Test test, frame* f) {
        for (auto end = clock_type::now() + PATIENCE; clock_type::now() < end; std::this_thread::sleep_for(50ms))
            if (read_frame(dump_, f) && test(*f)) return true;
        return false;
    }

    // Types keys into the window through the X server's input (the window
    // has the keyboard focus).
    int keys(const std::string& key) { return testsupport::run_tool({"xdotool", "key", key}); }

    testsupport::xvfb_server server_;
    std::string old_display_;
    bool had_display_ = false;
    std::string dir_, dump_;
    pid_t program_ = 0;
    int status_ = 0;
};

TEST_F(XvfbWindow, WindowShowsTheFrameDrawn) {
    start_program();
    std::string window = wait_window();
    ASSERT_NE(window, "") << "no window";
    frame shown;
    EXPECT_EQ(screen_against_frame(window, &shown), 0);
    // Something was drawn: a frame of one colour would agree with a blank window.
    ASSERT_FALSE(shown.pixels.empty());
    EXPECT_NE(std::count(shown.pixels.begin(), shown.pixels.end(), shown.pixels[0]), long(shown.pixels.size()));
    EXPECT_TRUE(running());
    if (HasFailure() && !shown.pixels.empty())
        plat_display_write_png((dir_ + "shown.png").c_str(), shown.pixels.data(), shown.width, shown.height,
                               shown.width);
}

// Close, "Escape": the question goes and the program runs on; close again:
// the same question; Enter answers "Yes" and the program ends with 0.
TEST_F(XvfbWindow, CloseButtonAsksBeforeExit) {
#if !ZINTRA_HAVE_X11
    GTEST_SKIP() << "built without the X client library";
#else
    start_program();
    std::string window = wait_window();
    ASSERT_NE(window, "") << "no window";
    ASSERT_EQ(testsupport::run_tool({"xdotool", "windowfocus", "--sync", window}), 0);
    std::this_thread::sleep_for(500ms);  // the redraw on focus
    frame calm;
    ASSERT_TRUE(read_frame(dump_, &calm));

    // The question: a box around the centre of the window.
    ASSERT_TRUE(send_close_request(server_.display, window));
    frame asking;
    ASSERT_TRUE(wait_frame([&](const frame& f) { return !middle_difference(calm, f).empty(); }, &asking))
        << "the close request showed nothing";
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(read_frame(dump_, &asking));
    rect question = middle_difference(calm, asking);
    EXPECT_TRUE(question.x0 < calm.width / 2 && question.x1 > calm.width / 2 && question.y0 < calm.height / 2 &&
                question.y1 > calm.height / 2)
        << "a box around the centre: " << question.x0 << "," << question.y0 << " .. " << question.x1 << ","
        << question.y1;
    frame shown;
    EXPECT_EQ(screen_against_frame(window, &shown), 0) << "the question is on the screen";
    ASSERT_TRUE(running()) << "ended without an answer";

    frame after;
    ASSERT_EQ(keys("Escape"), 0);
    EXPECT_TRUE(wait_frame([&](const frame& f) { return same_inside(f, calm, question); }, &after))
        << "Escape took the question away";
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(running()) << "Escape is no \"Yes\"";

    // The question box blinks: the same box, in whatever shade.
    ASSERT_TRUE(send_close_request(server_.display, window));
    frame again;
    EXPECT_TRUE(wait_frame([&](const frame& f) { return middle_difference(after, f) == question; }, &again))
        << "the same question again";
    ASSERT_TRUE(running());

    ASSERT_EQ(keys("Return"), 0);
    for (auto end = clock_type::now() + PATIENCE; clock_type::now() < end && running();)
        std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(running()) << "\"Yes\" ends the program";
    EXPECT_TRUE(WIFEXITED(status_));
    EXPECT_EQ(WEXITSTATUS(status_), 0);
    if (HasFailure()) {
        for (auto& [name, f] : {std::pair<const char*, frame*>{"calm", &calm}, {"asking", &asking}, {"after", &after}})
            if (!f->pixels.empty())
                plat_display_write_png((dir_ + name + ".png").c_str(), f->pixels.data(), f->width, f->height, f->width);
    }
#endif
}

}  // namespace
