// The built program on a virtual X server with a sound server that takes
// the connection and never answers, or with none: the window comes up and
// answers keys while the sound device is still being tried, the log tells
// why there is no sound (what the sound libraries say in its file alone),
// and an ending signal ends the program at once, with its session saved,
// without waiting for the sound server.
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/platform/silent_server.h"
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;
using soundtest::silent_server;

// Whether a process has begun to end (the kernel's PF_EXITING in the flags
// of its stat line), or is gone: it lets go of its connections then.
bool ending(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line) || line.rfind(')') == std::string::npos) return true;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 9 && rest >> field; i++) {
    }
    return (std::strtoul(field.c_str(), nullptr, 10) & 0x4) != 0;
}

class XvfbSoundStall : public XvfbApp {
protected:
    void SetUp() override {
        XvfbApp::SetUp();
        if (HasFatalFailure()) return;
        server = std::make_unique<silent_server>(socket_path());
        ASSERT_TRUE(server->ready());
        program_env_ = {"PULSE_SERVER=unix:" + socket_path(), "SDL_AUDIODRIVER="};
        module_view_cfg_ = "vdiv1_x=100000|audiodriver=sdl";
    }
    std::string socket_path() const { return dir_ + "pulse-native"; }

    // Sends SIGTERM and waits for the end; false when the program let go
    // of connection n before it began to end (it waited for the server to
    // give up) or did not end.
    bool ends_holding(size_t n) {
        if (kill(program_, SIGTERM) != 0) return false;
        bool gave_up = false;
        const bool ended = wait_until([&] {
            if (!running()) return true;
            gave_up = !server->held(n) && !ending(program_);
            return gave_up;
        });
        return ended && !gave_up && !running();
    }

    std::unique_ptr<silent_server> server;
};

// An ending signal while the start waits for the sound device ends the
// program at once (nothing to save yet).
TEST_F(XvfbSoundStall, SignalDuringTheStartEndsIt) {
    start_program();
    ASSERT_TRUE(wait_until([&] { return server->taken() > 0 || !running(); })) << output_text();
    ASSERT_TRUE(ends_holding(0)) << "the program waited for the sound server\n" << output_text();
}

// The first frame comes, and keys are answered, while the program's first
// connection still waits at the server; the log says why there is no
// sound; SIGTERM then ends the program as a confirmed exit, the session
// saved whole, while that connection still waits.
TEST_F(XvfbSoundStall, WindowAnswersWhileTheServerDoesNotAndASignalEndsIt) {
    std::string window;
    frame calm;
    int cs = 0;
    ASSERT_NO_FATAL_FAILURE(start_calm(&window, &calm, &cs));
    EXPECT_TRUE(server->held(0)) << "the window came after the device gave up\n" << output_text();
    // Edit on, a note typed: it lands through the sound engine, and the
    // lines move on.
    ASSERT_EQ(keys("space"), 0);
    ASSERT_EQ(keys("q"), 0);
    frame typed;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return !same_inside(calm, x, line_numbers(calm, cs)); }, &typed))
        << "the keys were not answered";
    ASSERT_TRUE(server->held(0)) << "the keys were answered after the device gave up\n" << output_text();
    EXPECT_NE(output_text().find("sdl audio: no output device (the driver did not answer in "), std::string::npos)
        << output_text();

    ASSERT_TRUE(ends_holding(0)) << "the program waited for the sound server\n" << output_text();
    EXPECT_TRUE(WIFEXITED(status_) && WEXITSTATUS(status_) == 0) << output_text();
    zintra_engine* e = new_engine();
    EXPECT_EQ(zintra_load_proj_from_file((private_dir() + ".zintra_prev_session.zintra").c_str(), 0, e), 0)
        << "the session was saved whole";
    free_engine(e);
    if (HasFailure()) keep_frames({{"calm", &calm}, {"typed", &typed}});
}

// With no sound server at all, what the sound libraries say as SDL goes
// on to ALSA (dozens of lines at every try on a machine without a sound
// card) is in the log file, not on the terminal.
TEST_F(XvfbSoundStall, LibraryLinesGoToTheLogFileAlone) {
    program_env_ = {"PULSE_SERVER=unix:" + dir_ + "no-server", "SDL_AUDIODRIVER="};
    std::string window;
    frame calm;
    int cs = 0;
    ASSERT_NO_FATAL_FAILURE(start_calm(&window, &calm, &cs));
    const std::vector<uint8_t> bytes = testsupport::read_file(dir_ + "run/zintra/zintra_log.txt");
    const std::string file(bytes.begin(), bytes.end());
    ASSERT_NE(file.find("sdl audio: no output device"), std::string::npos) << file;
    if (file.find("sound library: ") == std::string::npos) GTEST_SKIP() << "the sound libraries said nothing here";
    EXPECT_EQ(output_text().find("sound library: "), std::string::npos) << output_text();
    EXPECT_NE(output_text().find("sdl audio: no output device"), std::string::npos) << output_text();
}

}  // namespace
