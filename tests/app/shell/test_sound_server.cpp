// Sound leaving the program through a real sound server: a private
// PulseAudio server with a null sink, the program playing a song ("-p")
// through its default sound driver, parec recording the sink's monitor.
// After the leading silence the recording equals the command-line render of
// the same song sample for sample (no gap, no level change), and the log
// names the driver that played it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/shell/child_process.h"
#include "tests/support/testsupport.h"

namespace fs = std::filesystem;

namespace {

constexpr int RATE = 44100;
constexpr size_t FRAME = 4;  // 16-bit stereo
constexpr const char* SINK = "zintra_test_sink";

using childproc::read_text;

// Index of the first frame that is not silent; npos when none is.
size_t first_sound(const std::string& pcm, size_t from = 0) {
    for (size_t i = from; i + FRAME <= pcm.size(); i += FRAME)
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
    pid_t start(const std::vector<std::string>& args, const std::string& out, const std::string& err) const {
        std::vector<std::string> changes = env();
        changes.insert(changes.end(), {"PULSE_SERVER=" + server, "DBUS_SESSION_BUS_ADDRESS", "PULSE_SINK",
                                       "SDL_AUDIODRIVER"});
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

TEST(SoundServer, PlaybackEqualsTheRender) {
    for (const char* t : {"pulseaudio", "pactl", "parec"}) REQUIRE_TOOL(t);
    std::string song = testsupport::corpus_path("xm/dontyou.xm");
    if (song.empty()) GTEST_SKIP() << "corpus";
    Env env;

    // The server: only what the test needs, nothing from the machine's
    // configuration (-n), no autospawn, no idle exit.
    Running server;
    server.pid = env.start({"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
                            "--log-target=stderr",
                            "--load=module-native-protocol-unix auth-anonymous=1 socket=" + env.runtime_dir() + "/native",
                            std::string("--load=module-null-sink sink_name=") + SINK +
                                " rate=44100 channels=2 format=s16le",
                            "--disable-shm=yes"},
                           env.dir + "pulse.txt", env.dir + "pulse.txt");
    ASSERT_TRUE(wait_until(
        [&] {
            Running probe;
            probe.pid = env.start({"pactl", "info"}, env.dir + "info.txt", env.dir + "info.txt");
            int st = 0;
            waitpid(probe.pid, &st, 0);
            probe.pid = -1;
            return WIFEXITED(st) && WEXITSTATUS(st) == 0;
        },
        20))
        << read_text(env.dir + "pulse.txt");
    // The null sink is the server's only sink, so its default.
    Running recorder;
    const std::string rec = env.dir + "rec.raw";
    recorder.pid = env.start({"parec", "-d", std::string(SINK) + ".monitor", "--format=s16le", "--rate=44100",
                              "--channels=2", "--raw"},
                             rec, env.dir + "parec.txt");

    // The program plays; the recording is long enough once it holds four
    // seconds after the song's first sound.
    Running player;
    player.sig = SIGKILL;
    const std::string log = env.dir + "play.txt";
    // A large buffer: a busy machine must not starve the server.
    player.pid = env.start(
        {ZINTRA_PROGRAM, "-nfl", "-cfg", "videodriver=offscreen|startmsg=1|buffer=8192", "-p", song}, log, log);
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
    stop(player.pid, SIGKILL);
    player.pid = -1;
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

}  // namespace
