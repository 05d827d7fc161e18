// Sound through a real sound server: a private PulseAudio server with null
// sinks, the program playing through its default sound driver, parec
// recording a sink's monitor and pacat feeding the program's input.
//  - Playback: after the leading silence the recording equals the
//    command-line render of the same song sample for sample (no gap, no
//    level change), and the log names the driver that played it.
//  - Input: a tone fed through the input comes out of an Input module at
//    its length and without a phase jump.
//  - Keys: a key's note reaches the sink soon, also when the output rested
//    (closed while nothing sounded) before it.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "tests/app/shell/child_process.h"
#include "tests/support/testsupport.h"
#include "tests/support/xvfb.h"

namespace fs = std::filesystem;

namespace {

constexpr int RATE = 44100;
constexpr size_t FRAME = 4;  // 16-bit stereo
constexpr const char* SINK = "zintra_test_sink";
constexpr const char* FEED = "zintra_feed";  // its monitor is the program's input

using childproc::read_text;

// Index of the first frame that is not silent; npos when none is.
size_t first_sound(const std::string& pcm, size_t from = 0) {
    for (size_t i = from * FRAME; i + FRAME <= pcm.size(); i += FRAME)
        if (std::memcmp(pcm.data() + i, "\0\0\0\0", FRAME) != 0) return i / FRAME;
    return std::string::npos;
}

// Private folders and a process environment of their own: no display, no
// session bus, the private server only.
struct Env : childproc::private_home {
    std::string server;
    Env() : private_home("pulse") { server = "unix:" + runtime_dir() + "/native"; }
    // Starts argv[0] (found on PATH) with stdin from /dev/null and stdout
    // and stderr into the given files.
    pid_t start(const std::vector<std::string>& args, const std::string& out, const std::string& err,
                const std::vector<std::string>& more = {}) const {
        std::vector<std::string> changes = env();
        changes.insert(changes.end(), {"PULSE_SERVER=" + server, "DBUS_SESSION_BUS_ADDRESS", "PULSE_SINK",
                                       "SDL_AUDIODRIVER"});
        changes.insert(changes.end(), more.begin(), more.end());
        return childproc::spawn(args, cwd, changes, out, err);
    }
};

// Ends a process started here (a signal, then the wait); its exit status,
// -1 when a signal ended it.
int stop(pid_t pid, int sig) {
    if (pid <= 0) return -1;
    kill(pid, sig);
    return childproc::wait_exit(pid, std::chrono::seconds(10));
}

// A process that is ended when the test ends, however it ends.
struct Running {
    pid_t pid = -1;
    int sig = SIGTERM;
    ~Running() { stop(pid, sig); }
};

template <class F>
bool wait_until(F done, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Runs a tool to its end; true when it ended with status 0.
bool run(const Env& env, const std::vector<std::string>& args) {
    Running p;
    p.pid = env.start(args, env.dir + "tool.txt", env.dir + "tool.txt");
    bool ok = childproc::wait_exit(p.pid, std::chrono::seconds(60)) == 0;
    p.pid = -1;
    return ok;
}

// A project of one module linked to the Output, written by the engine.
void write_project(const std::string& path, const char* type) {
    tmem_global_init();
    tfs_global_init();
    zintra_global_init();
    auto* e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
    zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO, RATE, nullptr, nullptr, nullptr, nullptr, e);
    int m = tembra_add_module(-1, tembra_find_type(type, e->net), type, 0, 10, 20, 0, 125, 6, e->net);
    ASSERT_GT(m, 0);
    tembra_toggle_link(0, m, e->net);
    e->last_generator = m;
    EXPECT_EQ(zintra_save_proj_to_file(path.c_str(), 0, e), 0);
    zintra_engine_deinit(e);
    tmem_free(e);
    zintra_free_block_ids();
    tfs_global_deinit();
}

// Interleaved 16-bit stereo: tones of (frequency, seconds) one after the
// other, frequency 0 for silence, at half the full scale.
std::vector<int16_t> tones(std::initializer_list<std::pair<double, double>> parts) {
    std::vector<int16_t> v;
    for (auto [hz, seconds] : parts) {
        const size_t n = size_t(seconds * RATE);
        for (size_t i = 0; i < n; i++) {
            const auto x = int16_t(std::lround(16384.0 * std::sin(2 * M_PI * hz * double(i) / RATE)));
            v.push_back(hz > 0 ? x : 0);
            v.push_back(hz > 0 ? x : 0);
        }
    }
    return v;
}

// The longest stretch of a tone in a recording, measured on the rising
// zero crossings of the left channel: its length in seconds and the number
// of periods that differ from the tone's by more than 2 % (a repeated or
// dropped piece shifts the phase there).
struct tone_run {
    double seconds = 0;
    int jumps = 0;
};

tone_run find_tone(const std::string& pcm, double hz) {
    const double period = RATE / hz;
    auto left = [&](size_t f) {
        int16_t v;
        std::memcpy(&v, pcm.data() + f * FRAME, 2);
        return double(v);
    };
    std::vector<double> up;  // rising crossings, in frames with fraction
    for (size_t f = 1; f < pcm.size() / FRAME; f++)
        if (left(f - 1) < 0 && left(f) >= 0) up.push_back(double(f - 1) + left(f - 1) / (left(f - 1) - left(f)));
    // Runs of crossings about a period apart (another tone or silence ends
    // a run); a phase jump stays inside a run.
    tone_run best;
    size_t first = 0;
    for (size_t i = 1; i <= up.size(); i++) {
        const double step = i < up.size() ? up[i] - up[i - 1] : 0;
        if (i < up.size() && step > period * 0.5 && step < period * 1.5) continue;
        tone_run r;
        r.seconds = (up[i - 1] - up[first] + period) / RATE;
        for (size_t k = first + 1; k < i; k++)
            if (std::fabs(up[k] - up[k - 1] - period) > period * 0.02) r.jumps++;
        if (r.seconds > best.seconds) best = r;
        first = i;
    }
    return best;
}

// The private server: only what the tests need, nothing from the machine's
// configuration (-n), no autospawn, no idle exit.  Two null sinks: the
// program plays into SINK (recorded from its monitor) and records from the
// monitor of FEED (which pacat plays into).
class SoundServerFixture : public ::testing::Test {
protected:
    Env env;
    Running server;
    Running recorder;  // parec on SINK's monitor, into rec
    Running player;    // the program, its output into log
    const std::string rec = env.dir + "rec.raw";
    const std::string log = env.dir + "play.txt";

    void SetUp() override {
        for (const char* t : {"pulseaudio", "pactl", "parec", "pacat"}) REQUIRE_TOOL(t);
        ASSERT_TRUE(start_server()) << read_text(env.dir + "pulse.txt");
        player.sig = SIGKILL;
    }

    bool start_server() {
        server.pid = env.start(
            {"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1", "--log-target=stderr",
             "--load=module-native-protocol-unix auth-anonymous=1 socket=" + env.runtime_dir() + "/native",
             std::string("--load=module-null-sink sink_name=") + SINK + " rate=44100 channels=2 format=s16le",
             std::string("--load=module-null-sink sink_name=") + FEED + " rate=44100 channels=2 format=s16le",
             "--disable-shm=yes"},
            env.dir + "pulse.txt", env.dir + "pulse.txt");
        return wait_until([&] { return run(env, {"pactl", "info"}); }, 30) &&
               run(env, {"pactl", "set-default-sink", SINK}) &&
               run(env, {"pactl", "set-default-source", std::string(FEED) + ".monitor"});
    }

    // parec on SINK's monitor into `file`; a short fragment, so that the
    // file's length tells the time closely.
    void start_recording(const std::string& file) {
        recorder.pid = env.start({"parec", "-d", std::string(SINK) + ".monitor", "--format=s16le", "--rate=44100",
                                  "--channels=2", "--raw", "--latency-msec=5"},
                                 file, env.dir + "parec.txt");
    }
    void start_recording() { start_recording(rec); }
    // The program with the settings (-cfg) and arguments given; on the
    // offscreen display unless `display` names an X server.
    void start_program(const std::string& cfg, const std::vector<std::string>& args, const std::string& display = "") {
        std::vector<std::string> all = {ZINTRA_PROGRAM, "-nfl", "-cfg",
                                        (display.empty() ? "videodriver=offscreen|" : "") + cfg + "|startmsg=1"};
        all.insert(all.end(), args.begin(), args.end());
        player.pid = env.start(all, log, log, display.empty() ? std::vector<std::string>{}
                                                              : std::vector<std::string>{"DISPLAY=" + display});
    }
    bool logged(const std::string& line, int seconds) {
        return wait_until([&] { return read_text(log).find(line) != std::string::npos; }, seconds);
    }
    // True once `file` holds a frame that is not silent after frame `from`.
    bool sound_in(const std::string& file, int seconds, size_t from = 0) {
        return wait_until([&] { return first_sound(read_text(file), from) != std::string::npos; }, seconds);
    }
    void end_program() {
        stop(player.pid, player.sig);
        player.pid = -1;
    }
};

// Key presses through the X server's test extension, as from a keyboard
// (libX11 and libXtst are loaded when the test runs: the tests link no X).
class x_keys {
public:
    explicit x_keys(const std::string& display) {
        x11_ = dlopen("libX11.so.6", RTLD_NOW);
        xtst_ = dlopen("libXtst.so.6", RTLD_NOW);
        if (!x11_ || !xtst_) return;
        open_ = reinterpret_cast<void* (*)(const char*)>(dlsym(x11_, "XOpenDisplay"));
        close_ = reinterpret_cast<int (*)(void*)>(dlsym(x11_, "XCloseDisplay"));
        flush_ = reinterpret_cast<int (*)(void*)>(dlsym(x11_, "XFlush"));
        keysym_ = reinterpret_cast<unsigned long (*)(const char*)>(dlsym(x11_, "XStringToKeysym"));
        keycode_ = reinterpret_cast<unsigned char (*)(void*, unsigned long)>(dlsym(x11_, "XKeysymToKeycode"));
        fake_ = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(dlsym(xtst_, "XTestFakeKeyEvent"));
        if (open_ && close_ && flush_ && keysym_ && keycode_ && fake_) dpy_ = open_(display.c_str());
    }
    ~x_keys() {
        if (dpy_) close_(dpy_);
        if (xtst_) dlclose(xtst_);
        if (x11_) dlclose(x11_);
    }
    x_keys(const x_keys&) = delete;
    x_keys& operator=(const x_keys&) = delete;
    bool ready() const { return dpy_ != nullptr; }
    void key(const char* name, bool down) {
        fake_(dpy_, keycode_(dpy_, keysym_(name)), down, 0);
        flush_(dpy_);
    }

private:
    void *x11_ = nullptr, *xtst_ = nullptr, *dpy_ = nullptr;
    void* (*open_)(const char*) = nullptr;
    int (*close_)(void*) = nullptr;
    int (*flush_)(void*) = nullptr;
    unsigned long (*keysym_)(const char*) = nullptr;
    unsigned char (*keycode_)(void*, unsigned long) = nullptr;
    int (*fake_)(void*, unsigned, int, unsigned long) = nullptr;
};

// The buffer (frames) of the last output device the log names.
int buffer_in_log(const std::string& text) {
    const size_t at = text.rfind("Sound output: driver");
    const size_t b = at == std::string::npos ? at : text.find("; buffer ", at);
    return b == std::string::npos ? 0 : std::atoi(text.c_str() + b + 9);
}

// The fixture of the tests, with what the key tests need: the program on
// an X server of its own, keys pressed there, the program's streams on the
// server.
class SoundServer : public SoundServerFixture {
protected:
    testsupport::xvfb_server xs;
    std::unique_ptr<x_keys> keys;

    // The program on its own X server, the pattern editor focused.
    void start_with_window() {
        for (const char* t : {"Xvfb", "xdotool"}) REQUIRE_TOOL(t);
        ASSERT_TRUE(testsupport::xvfb_start(&xs, "800x600x24"));
        keys = std::make_unique<x_keys>(xs.display);
        ASSERT_TRUE(keys->ready()) << "no XTest";
        start_recording();
        // The module view, which animates every frame, stands aside: a key
        // waits for the frame being drawn, and a slow build draws slowly.
        start_program("vdiv1_x=100000", {}, xs.display);
        ASSERT_TRUE(logged("Sound output: driver sdl", 60)) << read_text(log);

        const char* old_display = std::getenv("DISPLAY");
        const std::string kept = old_display ? old_display : "";
        setenv("DISPLAY", xs.display.c_str(), 1);
        std::string window;
        const bool shown = wait_until(
            [&] {
                window.clear();
                testsupport::run_tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(player.pid)},
                                      &window);
                return !window.empty();
            },
            60);
        if (shown) {
            window = window.substr(0, window.find('\n'));
            testsupport::run_tool({"xdotool", "windowfocus", "--sync", window});
            // The pattern editor fills the upper half; its line numbers at the
            // left edge take the click.
            testsupport::run_tool({"xdotool", "mousemove", "--window", window, "3", "120", "click", "1"});
        }
        if (old_display)
            setenv("DISPLAY", kept.c_str(), 1);
        else
            unsetenv("DISPLAY");
        ASSERT_TRUE(shown) << read_text(log);
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }

    // The program's streams on the server ("" when it plays none: its
    // output rests).
    std::string sink_inputs() {
        const std::string out = env.dir + "inputs.txt";
        Running p;
        p.pid = env.start({"pactl", "list", "short", "sink-inputs"}, out, env.dir + "tool.txt");
        childproc::wait_exit(p.pid, std::chrono::seconds(60));
        p.pid = -1;
        return read_text(out);
    }

    // Presses "q" once the note before has ended (the last 0.1 s of the
    // recording is silent); the time from the press to its sound, in ms.
    double press() {
        double ms = -1;
        bool quiet = wait_until(
            [&] {
                const std::string pcm = read_text(rec);
                const size_t frames = pcm.size() / FRAME;
                return frames > size_t(RATE / 10) && first_sound(pcm, frames - size_t(RATE / 10)) == std::string::npos;
            },
            10);
        EXPECT_TRUE(quiet);
        const size_t base = read_text(rec).size() / FRAME;
        keys->key("q", true);
        size_t at = std::string::npos;
        const bool heard = wait_until([&] { return (at = first_sound(read_text(rec), base)) != std::string::npos; }, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        keys->key("q", false);
        EXPECT_TRUE(heard) << read_text(log);
        if (heard) ms = double(at - base) * 1000.0 / RATE;
        return ms;
    }

    void expect_median_within_bound(std::vector<double> ms, const char* when) {
        std::sort(ms.begin(), ms.end());
        const double median = ms[ms.size() / 2];
        const int buffer = buffer_in_log(read_text(log));
        const double bound = std::max(120.0, 2.5 * buffer * 1000.0 / RATE + 60.0);
        EXPECT_LE(median, bound) << when << ": buffer " << buffer << " frames; from " << ms.front() << " to "
                                 << ms.back() << " ms\n"
                                 << read_text(log);
        std::printf("key to sound %s: median %.1f ms (%.1f to %.1f) at %d frames\n", when, median, ms.front(),
                    ms.back(), buffer);
    }
};

TEST_F(SoundServer, PlaybackEqualsTheRender) {
    std::string song = testsupport::corpus_path("xm/dontyou.xm");
    if (song.empty()) GTEST_SKIP() << "corpus";
    start_recording();

    // The program plays; the recording is long enough once it holds four
    // seconds after the song's first sound.  A large buffer: a busy
    // machine must not starve the server.
    start_program("buffer=8192", {"-p", song});
    const size_t compared = size_t(4 * RATE);
    size_t start = std::string::npos;
    std::string pcm;
    bool long_enough = wait_until(
        [&] {
            pcm = read_text(rec);
            start = first_sound(pcm);
            return start != std::string::npos && pcm.size() / FRAME >= start + compared;
        },
        60);
    end_program();
    ASSERT_TRUE(long_enough) << "recorded " << pcm.size() / FRAME << " frames\n"
                             << read_text(log) << read_text(env.dir + "parec.txt");
    std::string played = read_text(log);
    EXPECT_NE(played.find("Sound output: driver sdl"), std::string::npos) << played;
    EXPECT_NE(played.find("(pulseaudio)"), std::string::npos) << played;

    // The command-line render of the same song.
    Running render;
    render.pid = env.start({ZINTRA_PROGRAM, "-nfl", "-ncl", "-o", "ref.wav", song}, env.dir + "render.txt",
                           env.dir + "render.txt");
    int st = 0;
    waitpid(render.pid, &st, 0);
    render.pid = -1;
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << read_text(env.dir + "render.txt");
    std::string ref = read_text(env.cwd + "ref.wav");
    ASSERT_GT(ref.size(), 44u);
    ref.erase(0, 44);
    size_t ref_start = first_sound(ref);
    ASSERT_NE(ref_start, std::string::npos);
    ASSERT_GE(ref.size() / FRAME, ref_start + compared);

    // Sample for sample after the leading silence.
    size_t differ = compared;
    for (size_t i = 0; i < compared && differ == compared; i++)
        if (std::memcmp(pcm.data() + (start + i) * FRAME, ref.data() + (ref_start + i) * FRAME, FRAME) != 0)
            differ = i;
    EXPECT_EQ(differ, compared) << "the recording leaves the render at frame " << differ << " of " << compared;
}

// Feeds a sink from this process through pacat and a named pipe: silence
// until play() is called, then the sound given, then silence again until
// the feeder ends.  The sink plays without a break, so the server never
// rewinds it (a rewind would cut the start of the sound from its monitor).
class Feeder {
public:
    Feeder(const Env& env, const std::string& sink) {
        signal(SIGPIPE, SIG_IGN);  // a write to the pipe once pacat is gone fails instead
        fifo_ = env.dir + "feed.fifo";
        const std::string fifo = fifo_;
        if (mkfifo(fifo.c_str(), 0600) != 0) return;
        pacat_.pid = env.start({"pacat", "-d", sink, "--raw", "--format=s16le", "--rate=44100", "--channels=2", fifo},
                               env.dir + "pacat.txt", env.dir + "pacat.txt");
        writer_ = std::thread([this, fifo] {
            const int fd = open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            const std::vector<int16_t> quiet(2048);
            while (!end_.load()) {
                const std::vector<int16_t>* piece = &quiet;
                std::vector<int16_t> sound;
                {
                    std::lock_guard<std::mutex> lk(m_);
                    if (!sound_.empty()) sound.swap(sound_);
                }
                if (!sound.empty()) piece = &sound;
                if (write(fd, piece->data(), piece->size() * 2) != ssize_t(piece->size() * 2)) break;
                if (piece == &sound) played_.store(true);
            }
            close(fd);
        });
    }
    ~Feeder() {
        end_.store(true);
        if (writer_.joinable()) {
            stop(pacat_.pid, SIGKILL);  // a write waiting for room fails
            pacat_.pid = -1;
            // A writer still waiting for a reader to open the pipe gets
            // one, which goes at once: its first write fails.
            const int fd = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
            writer_.join();
        }
    }
    // Queues the sound after the silence written so far.
    void play(std::vector<int16_t> sound) {
        std::lock_guard<std::mutex> lk(m_);
        played_.store(false);
        sound_ = std::move(sound);
    }
    // The sound was handed to pacat (it plays within its buffer's time).
    bool played() const { return played_.load(); }
    bool running() const { return writer_.joinable(); }

private:
    Running pacat_;
    std::string fifo_;
    std::thread writer_;
    std::mutex m_;
    std::vector<int16_t> sound_;
    std::atomic<bool> end_{false}, played_{false};
};

// A tone played into the program's input comes out of an Input module
// linked to the Output at its length, without a phase jump: the input is
// neither repeated nor dropped on its way through the input ring.  A busy
// machine can starve the sound server of output now and then (a gap in the
// recording): the tone is played up to three times and one clean pass is
// enough, while a fault of the input path spoils every pass.
TEST_F(SoundServer, InputToneKeepsItsLengthAndPhase) {
    const std::string project = env.cwd + "input.zintra";
    write_project(project, "Input");
    Feeder feeder(env, FEED);
    ASSERT_TRUE(feeder.running());
    start_recording();
    // A large buffer: the output must not starve the server.
    start_program("buffer=8192", {project});
    ASSERT_TRUE(wait_until([&] { return read_text(log).find("Sound input: driver sdl") != std::string::npos; }, 60))
        << read_text(log);
    // The tone once the input runs.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::string passes;
    bool clean = false;
    for (int pass = 0; pass < 3 && !clean; pass++) {
        const size_t from = read_text(rec).size() / FRAME * FRAME;
        feeder.play(tones({{1000, 2}, {0, 1}, {440, 2}}));
        ASSERT_TRUE(wait_until([&] { return feeder.played(); }, 60));
        // The time it takes to come out (pacat's and the server's buffers,
        // generously).
        std::this_thread::sleep_for(std::chrono::seconds(8));
        const std::string pcm = read_text(rec).substr(from);
        clean = true;
        for (double hz : {1000.0, 440.0}) {
            const tone_run r = find_tone(pcm, hz);
            clean = clean && std::fabs(r.seconds - 2.0) <= 0.02 && r.jumps == 0;
            passes += "pass " + std::to_string(pass) + ", " + std::to_string(int(hz)) + " Hz: " +
                      std::to_string(r.seconds) + " s, " + std::to_string(r.jumps) + " phase jumps\n";
        }
    }
    end_program();
    EXPECT_TRUE(clean) << passes << read_text(log);
}

// The sound server ends while the program plays (its process killed): the
// program notices and says so, plays on without it, and once a server runs
// again its sound comes back, without a restart.
TEST_F(SoundServer, LostServerIsNoticedAndTheSoundComesBack) {
    std::string song = testsupport::corpus_path("xm/dontyou.xm");
    if (song.empty()) GTEST_SKIP() << "corpus";
    start_recording();
    start_program("buffer=2048", {"-p", song});
    ASSERT_TRUE(sound_in(rec, 60)) << read_text(log);

    stop(server.pid, SIGKILL);
    server.pid = -1;
    stop(recorder.pid, SIGKILL);
    recorder.pid = -1;
    ASSERT_TRUE(logged("sdl audio: the output device was lost", 30)) << read_text(log);
    // The program goes on (the song plays on silently) while no server runs.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    ASSERT_GT(player.pid, 0);
    EXPECT_EQ(waitpid(player.pid, nullptr, WNOHANG), 0) << read_text(log);

    ASSERT_TRUE(start_server()) << read_text(env.dir + "pulse.txt");
    const std::string again = env.dir + "again.raw";
    start_recording(again);
    EXPECT_TRUE(logged("sdl audio: the output device is back", 60)) << read_text(log);
    EXPECT_TRUE(sound_in(again, 60)) << read_text(log);
}

// With the sound server stopped (SIGSTOP), an ending signal still ends the
// program, after the session is saved: the device close, which waits for
// SDL's audio thread and it for the server, is given up after its time.
TEST_F(SoundServer, EndsWhileTheServerDoesNotAnswer) {
    const std::string project = env.cwd + "gen.zintra";
    write_project(project, "Analog generator");
    start_program("buffer=2048", {project});
    ASSERT_TRUE(logged("Sound output: driver sdl", 60)) << read_text(log);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(kill(server.pid, SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(player.pid, SIGTERM);
    bool killed = true;
    const int status = childproc::wait_exit(player.pid, std::chrono::seconds(60), &killed);
    player.pid = -1;
    kill(server.pid, SIGCONT);
    ASSERT_FALSE(killed) << "the program did not end\n" << read_text(log);
    EXPECT_EQ(status, 0) << read_text(log);
    EXPECT_NE(read_text(log).find("sdl audio: the output device did not close in 2000 ms"), std::string::npos)
        << read_text(log);
    EXPECT_GT(fs::file_size(env.private_dir() + ".zintra_prev_session.zintra"), 0u);
}

// From a key of the pattern editor (not in edit mode) to its note at the
// sink.  A note waits for the next block, the buffer queued before it and
// the driver's period and the server's short buffer behind it: with the
// size left to the program the median of the presses is within 120 ms
// (the note used to wait a further buffer, and SDL kept a buffer of its
// own: 355 ms at the old 4096 frames), and where a busy machine made the
// automatic buffer grow, within two and a half buffers and 60 ms.  The
// recording's delay is counted in: the figures are upper bounds.
TEST_F(SoundServer, KeyToSoundLatency) {
    start_with_window();
    if (HasFatalFailure()) return;
    std::vector<double> ms;
    for (int i = 0; i < 7; i++) {
        ms.push_back(press());
        ASSERT_GE(ms.back(), 0) << "press " << i;
    }
    expect_median_within_bound(ms, "playing on");
}

// While nothing sounds the program lets its output go (its stream leaves
// the server), also after notes that went through the template's Echo and
// Compressor (they render on through silence); a key then opens it again,
// and its note is in the first block: the time to the sound stays within
// the bound of a running output.
TEST_F(SoundServer, KeyToSoundLatencyAfterARest) {
    start_with_window();
    if (HasFatalFailure()) return;
    std::vector<double> ms;
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(wait_until([&] { return sink_inputs().empty(); }, 60))
            << "the output did not rest: " << sink_inputs() << read_text(log);
        ms.push_back(press());
        ASSERT_GE(ms.back(), 0) << "press " << i;
        EXPECT_FALSE(sink_inputs().empty()) << "the key opened no output";
    }
    expect_median_within_bound(ms, "after a rest");
}

}  // namespace
