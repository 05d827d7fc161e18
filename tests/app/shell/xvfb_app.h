// The built program on a virtual X server, for the tests of its desktop
// window: a fixture that starts Xvfb and the program (the null sound
// driver, home, configuration, private and current folders of its own,
// every frame dumped), finds its window, grabs it with xwd, compares the
// grab with the frame the program drew and drives it with xdotool.
//
// A test steps by what the program shows or does: it waits for a frame
// that shows the last step's effect (the program may take its time on a
// busy machine), for a line in its output, or for a file it writes; never
// for a fixed time.  Pointer presses are kept apart by more than the
// program's double-click time unless they are meant as a double click.
// The frames a test looked at are written into its folder when it fails.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/codecs/image/tfs_image.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "platform/display.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "tests/app/shell/frame_png.h"
#include "tests/app/shell/song_bytes.h"
#include "tests/support/testsupport.h"
#include "tests/support/xvfb.h"

#if ZINTRA_HAVE_X11
#include <X11/Xlib.h>
#endif

extern char** environ;

namespace xvfbapp {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
// For anything the X server or the program does in its own time: a program
// built with the sanitizers on a busy machine may take seconds a key.
constexpr auto PATIENCE = 60s;

using framepng::frame;
// The last frame the program showed, from its frame dump; false while
// there is none.
using framepng::read_frame;
using framepng::write_frame;

struct rect {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive; empty when x1 < x0
    bool empty() const { return x1 < x0; }
    bool operator==(const rect&) const = default;
};

// The smallest rectangle holding every pixel inside `area` where two
// frames differ (empty when none does or the sizes differ).
inline rect difference_in(const frame& a, const frame& b, const rect& area) {
    rect r{a.width, a.height, -1, -1};
    if (a.width != b.width || a.height != b.height) return r;
    for (int y = std::max(area.y0, 0); y <= std::min(area.y1, a.height - 1); y++)
        for (int x = std::max(area.x0, 0); x <= std::min(area.x1, a.width - 1); x++)
            if (a.at(x, y) != b.at(x, y)) {
                r.x0 = std::min(r.x0, x);
                r.y0 = std::min(r.y0, y);
                r.x1 = std::max(r.x1, x);
                r.y1 = std::max(r.y1, y);
            }
    return r;
}

// The difference in the frame's middle (half its width and height around
// the centre, where a dialog opens; the status line and the toolbars lie
// outside).
inline rect middle_difference(const frame& a, const frame& b) {
    return difference_in(a, b, {a.width / 4, a.height / 4, a.width * 3 / 4 - 1, a.height * 3 / 4 - 1});
}

// How many pixels inside `r` differ between two frames of one size.
inline int changed_in(const frame& a, const frame& b, const rect& r) {
    int n = 0;
    for (int y = std::max(r.y0, 0); y <= std::min(r.y1, a.height - 1); y++)
        for (int x = std::max(r.x0, 0); x <= std::min(r.x1, a.width - 1); x++) n += a.at(x, y) != b.at(x, y);
    return n;
}

inline bool same_inside(const frame& a, const frame& b, const rect& r) {
    return a.width == b.width && a.height == b.height && difference_in(a, b, r).empty();
}

// Whether the white pixels (the text of a dialog) inside r lie in the same
// places in two frames of one size: the same words, whatever shade the box
// around them blinks in.
inline bool same_text(const frame& a, const frame& b, const rect& r) {
    constexpr uint16_t WHITE = 0x7FFF;
    if (a.width != b.width || a.height != b.height) return false;
    for (int y = std::max(r.y0, 0); y <= std::min(r.y1, a.height - 1); y++)
        for (int x = std::max(r.x0, 0); x <= std::min(r.x1, a.width - 1); x++)
            if ((a.at(x, y) == WHITE) != (b.at(x, y) == WHITE)) return false;
    return true;
}

// The line numbers down the left edge of the pattern editor where it fills
// the upper half below the top bar (cs high).  The editor keeps the cursor
// on one row of the window and moves the lines: a typed note, which lands
// through the sound engine before the cursor steps, shows here when it has
// landed (switching edit mode, say, leaves the numbers alone).
inline rect line_numbers(const frame& f, int cs) { return {0, cs, cs / 2, f.height / 2 - cs}; }

// The right of the main window's top bar, left of the scroll bar at the
// right edge: the pattern editor's tools show there while edit is on.
inline rect edit_tools(const frame& f, int cs) { return {f.width - 6 * cs, 0, f.width - cs - 1, cs - 1}; }

// A question box opened around the centre of the frame.
inline bool box_around_centre(const rect& r, const frame& f) {
    return r.x0 < f.width / 2 && r.x1 > f.width / 2 && r.y0 < f.height / 2 && r.y1 > f.height / 2;
}

// A window opened over the middle of the frame: what differs from `calm`
// there spans the centre and covers an eighth of the middle at least (the
// module view's pulsing corners and a blinking cursor cover far less).
inline bool window_in_middle(const frame& calm, const frame& f) {
    if (calm.width != f.width || calm.height != f.height) return false;
    const rect middle{f.width / 4, f.height / 4, f.width * 3 / 4 - 1, f.height * 3 / 4 - 1};
    const int area = (middle.x1 - middle.x0 + 1) * (middle.y1 - middle.y0 + 1);
    return box_around_centre(difference_in(calm, f, middle), f) && changed_in(calm, f, middle) > area / 8;
}

// The window opened over the middle of `f` (what differs from `calm`
// there), found by its rows and columns: those where at least a quarter of
// the middle's width or height differs.  The module view's pulsing corners,
// if they lie in the middle, change too few pixels to count.
inline rect window_box(const frame& calm, const frame& f) {
    rect r{f.width, f.height, -1, -1};
    if (calm.width != f.width || calm.height != f.height) return r;
    const rect m{f.width / 4, f.height / 4, f.width * 3 / 4 - 1, f.height * 3 / 4 - 1};
    for (int y = m.y0; y <= m.y1; y++)
        if (changed_in(calm, f, {m.x0, y, m.x1, y}) * 4 >= m.x1 - m.x0 + 1) r.y0 = std::min(r.y0, y), r.y1 = y;
    for (int x = m.x0; x <= m.x1; x++)
        if (changed_in(calm, f, {x, m.y0, x, m.y1}) * 4 >= m.y1 - m.y0 + 1) r.x0 = std::min(r.x0, x), r.x1 = x;
    return r;
}

// An engine of our own, without sound or undo, for writing a project
// before the program starts and reading what it saved.
inline zintra_engine* new_engine() {
    auto* e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
    zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO, 44100, nullptr, nullptr, nullptr, nullptr, e);
    return e;
}

inline void free_engine(zintra_engine* e) {
    zintra_engine_deinit(e);
    tmem_free(e);
}

// A project of one pattern of `lines` by `tracks` and one Analog generator,
// "Lead", linked to the Output and the one the keys play, with note `note`
// at (line, track) of the pattern.  The generator's module number in the
// pattern (its slot + 1).
inline int write_lead_song(const std::string& path, int lines, int tracks, int line, int track, uint8_t note) {
    zintra_engine* e = new_engine();
    int gen = tembra_add_module(-1, tembra_find_type("Analog generator", e->net), "Lead", 0, 10, 20, 0, 125, 6,
                                e->net);
    tembra_toggle_link(0, gen, e->net);
    e->last_generator = gen;
    int p = zintra_new_pattern(lines, tracks, 0, 0, 1, e);
    zintra_pattern_event* cell = zintra_cell(zintra_get_pattern(p, e), line, track);
    cell->note = note;
    cell->module = uint16_t(gen + 1);
    EXPECT_EQ(zintra_save_proj_to_file(path.c_str(), 0, e), 0);
    free_engine(e);
    return gen + 1;
}

using songbytes::small_mod;

#if ZINTRA_HAVE_X11
// What a window manager sends when the user presses a window's close
// button: WM_DELETE_WINDOW of the WM_PROTOCOLS.
inline bool send_close_request(const std::string& display, const std::string& window_id) {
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

class XvfbApp : public ::testing::Test {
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
        mkdir(state_dir().c_str(), 0700);
        mkdir(private_dir().c_str(), 0700);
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
            std::cerr << "program output:\n" << output_text();
            keep_film();
        }
    }

    // The program's current folder.
    std::string work_dir() const { return dir_ + "work/"; }
    // $XDG_STATE_HOME of the program.
    std::string state_dir() const { return dir_ + "state/"; }
    // The program's own folder there: the session and the clipboards.
    std::string private_dir() const { return state_dir() + "zintra/"; }

    // Starts the program on the server: the null sound driver, no help on
    // first start, home, configuration, private and current folders of its
    // own, and its frames dumped; `args` follow the configuration.
    void start_program(const std::vector<std::string>& args = {}) {
        std::vector<std::string> env = {"HOME=" + dir_ + "home", "XDG_CONFIG_HOME=" + dir_ + "config",
                                        "XDG_RUNTIME_DIR=" + dir_ + "run", "XDG_STATE_HOME=" + state_dir(),
                                        "DISPLAY=" + server_.display,
                                        "SDL_VIDEODRIVER=x11", "ZINTRA_DEBUG_FRAME_DUMP=" + dump_};
        auto name_of = [](std::string_view v) { return v.substr(0, v.find('=') + 1); };
        for (const std::string& own : program_env_) {
            auto same = std::find_if(env.begin(), env.end(),
                                     [&](const std::string& e) { return name_of(e) == name_of(own); });
            if (same != env.end())
                *same = own;
            else
                env.push_back(own);
        }
        // The X, GL and D-Bus libraries SDL loads for a window keep blocks
        // until the process ends: the windowed program is not checked for
        // leaks (without a display, as in the export tests, it is).
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                      "detect_leaks=0");
        for (char** e = environ; *e; e++) {
            bool replaced = false;
            for (const std::string& mine : env) replaced |= name_of(*e) == name_of(mine);
            if (!replaced) env.emplace_back(*e);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // The module view animates every frame (the current module's
        // corners pulse): the divider stands at the right edge, so the
        // frames compared stay still, unless a test lays the view out.
        std::vector<std::string> all = {program_path_, "-cfg",
                                        "audiodriver=null|startmsg=1" +
                                            (module_view_cfg_.empty() ? std::string("|vdiv1_x=100000")
                                                                      : "|" + module_view_cfg_)};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const bool file_given =
            std::any_of(args.begin(), args.end(), [](const std::string& a) { return !a.starts_with("-"); });
        started_line_ = file_given ? "Stack ptr: " : "; driver: ";
        if (size_t at = module_view_cfg_.find("doubleclick="); at != std::string::npos)
            double_click_ms_ = std::atoi(module_view_cfg_.c_str() + at + std::strlen("doubleclick="));

        // The last frame of a program started before in this test goes:
        // every frame looked at from now on is this program's own.
        fs::remove(dump_);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addchdir_np(&fa, work_dir().c_str());
        posix_spawn_file_actions_addopen(&fa, 1, (dir_ + "output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        int rc = posix_spawn(&program_, all[0].c_str(), &fa, nullptr, argv.data(), envp.data());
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

    // Waits for the program to end; false when it still runs.
    bool wait_exit() {
        for (auto end = clock_type::now() + PATIENCE; clock_type::now() < end && running();)
            std::this_thread::sleep_for(50ms);
        return !running();
    }

    // What the program wrote to its standard output and error so far.
    std::string output_text() const {
        std::vector<uint8_t> out = testsupport::read_file(dir_ + "output.txt");
        return std::string(out.begin(), out.end());
    }

    // The last frame the program showed (false while there is none); each
    // frame the test looks at is kept for the film written on a failure.
    // A dump is read once (the tests look often, and a busy machine has no
    // time to spare for reading the same picture again).
    bool look(frame* f) {
        const dump_stamp now = stamp();
        if (!(now == last_stamp_) || last_frame_.pixels.empty()) {
            if (!read_frame(dump_, &last_frame_)) return false;
            last_stamp_ = now;
        }
        *f = last_frame_;
        if (film_.empty() || !(film_.back().second == *f)) {
            if (film_.size() == FILM_FRAMES) film_.erase(film_.begin());
            film_.emplace_back(int(std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - born_)
                                       .count()),
                               *f);
        }
        return true;
    }

    // The program's window once it is shown and has a frame; "" when it
    // never came.
    std::string wait_window() {
        frame f;
        for (auto end = clock_type::now() + PATIENCE; clock_type::now() < end && running();) {
            std::string id;
            testsupport::run_tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(program_)}, &id);
            id = id.substr(0, id.find('\n'));
            if (!id.empty() && look(&f)) return id;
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
            if (look(&before) && grab(window, &picture) && look(&after)) {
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

    // Asks test() until it answers true; false when it never did.
    template <class Test>
    static bool wait_until(Test test) {
        for (auto end = clock_type::now() + PATIENCE; clock_type::now() < end; std::this_thread::sleep_for(50ms))
            if (test()) return true;
        return false;
    }

    // Waits for a frame that passes the test; false when none came.  The
    // first frame passed after a press marks when the program had handled
    // it, at the latest (see wait_past_double_click).
    template <class Test>
    bool wait_frame(Test test, frame* f) {
        if (!wait_until([&] { return look(f) && test(*f); })) return false;
        if (shown_after_press_ < last_press_) shown_after_press_ = clock_type::now();
        return true;
    }

    // Waits until the program has drawn nothing new for `calm`: the last
    // frame goes to f; false when it kept drawing.  Frames that come back,
    // a blinking cursor or button going through its few states, are not
    // new; those states go to `states` when asked for.  This only lets the
    // drawing of a step finish: that the program has taken the step is told
    // by a frame that shows it (wait_frame), before.
    bool wait_quiet(frame* f, std::chrono::milliseconds calm = 700ms, std::vector<frame>* states = nullptr) {
        constexpr size_t BLINK_STATES = 4;
        auto since = clock_type::now();
        std::vector<frame> own;
        std::vector<frame>& recent = states ? *states : own;
        recent.clear();
        for (auto end = since + PATIENCE; clock_type::now() < end; std::this_thread::sleep_for(50ms)) {
            frame now;
            if (!look(&now)) continue;
            if (std::find(recent.begin(), recent.end(), now) == recent.end()) {
                if (recent.size() == BLINK_STATES) recent.erase(recent.begin());
                recent.push_back(now);
                since = clock_type::now();
            } else if (clock_type::now() - since >= calm) {
                *f = std::move(now);
                return true;
            }
        }
        return false;
    }

    // Like wait_quiet, for a part r of the frame only, where the view
    // animates elsewhere (the module view's pulsing corners): waits until r
    // has stayed the same for `calm`; the last frame goes to f.
    bool wait_still_inside(const rect& r, frame* f, std::chrono::milliseconds calm = 700ms) {
        frame last;
        auto since = clock_type::now();
        return wait_until([&] {
            if (!look(f)) return false;
            if (last.pixels.empty() || !same_inside(last, *f, r)) {
                last = *f;
                since = clock_type::now();
            }
            return clock_type::now() - since >= calm;
        });
    }

    // Which dump of the frame is there now: each dump is a new file.
    struct dump_stamp {
        ino_t ino = 0;
        int64_t mtime_ns = 0, size = -1;
        bool operator==(const dump_stamp&) const = default;
    };
    dump_stamp stamp() const {
        struct stat st;
        if (stat(dump_.c_str(), &st) != 0) return {};
        return {st.st_ino, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, int64_t(st.st_size)};
    }

    // Waits for the program to dump a frame after this call: one drawn after
    // what the test saw last (a line in the output, a file written).  A
    // frame comes whenever the picture changes: something blinks, or a
    // message on the status line goes after a few seconds.
    bool wait_new_frame(frame* f) {
        const dump_stamp before = stamp();
        return wait_until([&] { return !(stamp() == before) && look(f); });
    }

    // Waits until the program has started: the line it writes once the
    // file it was given, or else its template, is loaded is in its output,
    // and a frame drawn after it is there (the start-up message it shows
    // then goes after a few seconds at the latest); that frame goes to f.
    bool wait_started(frame* f) {
        return wait_until([&] { return output_text().find(started_line_) != std::string::npos; }) &&
               wait_new_frame(f);
    }

    // Starts the program (start_program), waits for its window and gives
    // it the keyboard; the window's id goes to `window`.
    void start_focused(std::string* window, const std::vector<std::string>& args = {}) {
        start_program(args);
        *window = wait_window();
        ASSERT_NE(*window, "") << "no window";
        ASSERT_EQ(xdo({"windowfocus", "--sync", *window}), 0);
    }

    // Starts the program focused (start_focused), waits until it has
    // started and drawn all it had to (the frame then goes to calm) and
    // measures the main menu button's side into cs.
    void start_calm(std::string* window, frame* calm, int* cs, const std::vector<std::string>& args = {}) {
        ASSERT_NO_FATAL_FAILURE(start_focused(window, args));
        ASSERT_TRUE(wait_started(calm)) << "the program did not start";
        ASSERT_TRUE(wait_quiet(calm));
        *cs = menu_button_size(*calm);
        ASSERT_GE(*cs, 16);
    }

    // Runs xdotool with `args` (pointer and key steps of a test).
    int xdo(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"xdotool"};
        all.insert(all.end(), args.begin(), args.end());
        return testsupport::run_tool(all);
    }

    // The desktop clipboard's text as xclip reads it ("" when empty).
    std::string clipboard() {
        std::string out;
        testsupport::run_tool({"xclip", "-o", "-selection", "clipboard"}, &out);
        return out;
    }
    bool set_clipboard(const std::string& text) {
        std::string file = dir_ + "clip.txt";
        testsupport::write_file(file, std::vector<uint8_t>(text.begin(), text.end()));
        return testsupport::run_tool({"xclip", "-i", "-selection", "clipboard", file}) == 0;
    }

    // Types keys into the window through the X server's input (the window
    // has the keyboard focus).
    int keys(const std::string& key) { return testsupport::run_tool({"xdotool", "key", key}); }

    // Waits until a press can no longer make a double click with the last
    // one, as the program times them (by when it takes each press from the
    // desktop): its double-click time, and a margin, after the program had
    // handled the last press at the latest: when the first frame the test
    // waited for after it came, or when it was sent if the test waited for
    // none.  A minimum gap, not a wait for anything to finish.
    void wait_past_double_click() const {
        const auto handled = std::max(last_press_, shown_after_press_);
        std::this_thread::sleep_until(handled + std::chrono::milliseconds(double_click_ms_) + 150ms);
    }

    // Presses (and releases, with `clicks` > 1 that many times at once: a
    // double click the program takes from the desktop together) pointer
    // button `button` where the pointer is, or first
    // moves the pointer to (x, y) of the window when one is given; the
    // press is kept apart from the last one (wait_past_double_click).  The
    // press alone with `clicks` 0.  (No --sync on the move: xdotool then
    // waits 15 s when the pointer is there already.)
    int press(const std::string& window, int x, int y, int button = 1, int clicks = 1) {
        std::vector<std::string> args;
        if (!window.empty()) args = {"mousemove", "--window", window, std::to_string(x), std::to_string(y)};
        if (clicks == 0) {
            args.insert(args.end(), {"mousedown", std::to_string(button)});
        } else {
            args.insert(args.end(), {"click", "--repeat", std::to_string(clicks), "--delay", "0",
                                     std::to_string(button)});
        }
        wait_past_double_click();
        const int rc = xdo(args);
        last_press_ = clock_type::now();
        return rc;
    }

    // A left click at a point of the window, through the X server's input.
    int click(const std::string& window, int x, int y) { return press(window, x, y); }
    // A left button press (no release) where the pointer is.
    int button_down() { return press("", 0, 0, 1, 0); }

    // Where a list opened from the top left corner shows: under the main
    // menu button (the square of side cs there), in the upper left quarter.
    static rect under_menu_button(const frame& f, int cs) { return {0, cs, f.width / 2, f.height / 2 - 1}; }

    // Clicks the main menu button and, once its list shows (right under
    // the button, where a pattern's lines seldom reach), picks item n with
    // the keys (the first Down selects item 0); the frame that showed the
    // list goes to `list` when asked for.
    void menu_item(const std::string& window, int cs, const frame& calm, int n, frame* list = nullptr) {
        ASSERT_EQ(click(window, cs / 2, cs / 2), 0);
        frame f;
        ASSERT_TRUE(wait_frame([&](const frame& x) { return !same_inside(calm, x, {0, cs, 3 * cs, cs + cs / 2}); }, &f))
            << "no list under the main menu button";
        if (list) *list = f;
        for (int i = 0; i <= n; i++) ASSERT_EQ(keys("Down"), 0);
        ASSERT_EQ(keys("Return"), 0);
    }

    // Double-clicks at (x, y) of the window until `seen` (what the double
    // click does) holds; false when it never did.  The program tells a
    // double click by when it takes the two presses from the desktop: on a
    // machine busy with other tests a frame drawn between them may part
    // them by more than the usual double-click time, so the tests that
    // double-click set a long one ("doubleclick" in their settings) and the
    // pair is sent again after a while without the effect.
    template <class Seen>
    bool double_click_until(const std::string& window, int x, int y, Seen seen) {
        for (int attempt = 0; attempt < 3; attempt++) {
            if (press(window, x, y, 1, 2) != 0) return false;
            const auto end = clock_type::now() + PATIENCE / 2;
            for (; clock_type::now() < end; std::this_thread::sleep_for(50ms))
                if (seen()) {
                    shown_after_press_ = clock_type::now();
                    return true;
                }
        }
        return false;
    }

    // Double-clicks at (x, y) of the window (empty space of the module
    // view) and waits for the module selector over the middle; its frame
    // goes to f.
    bool open_module_selector(const std::string& window, int x, int y, frame* f) {
        frame calm;
        if (!look(&calm)) return false;
        return double_click_until(window, x, y, [&] { return look(f) && window_in_middle(calm, *f); });
    }

    // Waits until the window over the middle that `shown` shows has closed:
    // as much of the middle changes again as when it opened.
    bool wait_middle_closed(const frame& shown) {
        frame f;
        return wait_frame([&](const frame& x) { return window_in_middle(shown, x); }, &f);
    }

    // The side of the main menu button, the square in the top left corner
    // of a frame of the main window.
    static int menu_button_size(const frame& f) {
        int cs = 0;
        while (cs < f.width && f.at(cs, 1) == f.at(0, 1)) cs++;
        return cs;
    }

    // Waits for a question box opened around the centre (what differs from
    // calm there); the frame showing it goes to f.  False when none came.
    bool wait_question(const frame& calm, frame* f) {
        return wait_frame([&](const frame& x) { return window_in_middle(calm, x); }, f);
    }

    // Waits for a window over the middle other than the one `shown` shows
    // (another size or place: one dialog followed by the next); its frame
    // goes to f.
    bool wait_other_window(const frame& calm, const frame& shown, frame* f) {
        const rect before = window_box(calm, shown);
        return wait_frame([&](const frame& x) { return window_in_middle(calm, x) && !(window_box(calm, x) == before); },
                          f);
    }

    // Waits for a question that blinks around the centre (one the program
    // asks as it starts, with no frame before it to compare with): two
    // frames that differ by a box around the centre.  The frame goes to f,
    // the box to *box.
    bool wait_blinking_question(frame* f, rect* box) {
        frame first;
        if (!wait_until([&] { return look(&first); })) return false;
        return wait_frame(
            [&](const frame& x) {
                *box = middle_difference(first, x);
                return !box->empty() && box_around_centre(*box, x);
            },
            f);
    }

    // Waits for a question box in the middle and answers it with Enter
    // ("Yes"); false when none came.
    bool answer_yes(const frame& calm) {
        frame f;
        return wait_question(calm, &f) && keys("Return") == 0;
    }

    // Writes the frames that are there into the test's folder, by name.
    void keep_frames(std::initializer_list<std::pair<const char*, const frame*>> frames) {
        for (auto& [name, f] : frames) write_frame(dir_ + name + ".png", *f);
    }

    // Writes the last frames the test looked at into its folder as
    // film-NN-<milliseconds since the test began>.png.
    void keep_film() {
        for (size_t i = 0; i < film_.size(); i++) {
            char name[64];
            std::snprintf(name, sizeof name, "film-%02zu-%06d.png", i, film_[i].first);
            write_frame(dir_ + name, film_[i].second);
        }
        if (!film_.empty())
            std::cerr << "the last frames seen: " << dir_ << "film-*.png"
                      << (std::getenv("ZINTRA_KEEP_TEST_FILES") ? "\n"
                                                                : " (removed as the program ends; kept with "
                                                                  "ZINTRA_KEEP_TEST_FILES=1)\n");
    }

    // Settings of a test that shows the module view ("key=value|...").
    std::string module_view_cfg_;
    // The program's environment of a test's own ("NAME=value"), over the
    // rest (the fixture's folders too).
    std::vector<std::string> program_env_;
    // The program start_program starts.
    std::string program_path_ = ZINTRA_PROGRAM;
    testsupport::xvfb_server server_;
    std::string old_display_;
    bool had_display_ = false;
    std::string dir_, dump_;
    pid_t program_ = 0;
    int status_ = 0;
    // The program's double-click time: its own, or the one a test sets in
    // module_view_cfg_ ("doubleclick=...").
    int double_click_ms_ = 200;
    // When the last press was sent, and when the first frame the test
    // waited for after it came.
    clock_type::time_point last_press_{}, shown_after_press_{};
    // The dump read last, and when it was written.
    frame last_frame_;
    dump_stamp last_stamp_;
    // The last frames looked at, each with the milliseconds since the test began.
    static constexpr size_t FILM_FRAMES = 24;
    std::vector<std::pair<int, frame>> film_;
    const clock_type::time_point born_ = clock_type::now();
    // The line the program writes once it has started: with a file given,
    // the one after the file's load (where the session's levels are
    // counted); else the one after the template's, with its version.
    const char* started_line_ = "";
};

// The fixture for a session with a project: the project files are read
// and written in the test as well.
class XvfbProjectApp : public XvfbApp {
protected:
    void SetUp() override {
        XvfbApp::SetUp();
        tmem_global_init();
        tfs_global_init();
        zintra_global_init();
    }
    void TearDown() override {
        zintra_free_block_ids();
        tfs_global_deinit();
        XvfbApp::TearDown();
    }
};

}  // namespace xvfbapp
