// One copy per display and app id: the listener, the hand-over, a socket
// left behind, and which starts take part.
#include "app/shell/zintra_instance.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "app/shell/zintra_entry.h"
#include "platform/platform.h"
#include "tests/app/shell/child_process.h"
#include "tests/support/testsupport.h"
#include "tests/support/xvfb.h"

namespace fs = std::filesystem;

// The X and GL libraries SDL loads keep blocks until the process ends.
#if defined(__SANITIZE_ADDRESS__)
extern "C" int __lsan_is_turned_off() { return 1; }
#endif

namespace {

std::string private_dir() {
    char dir[4096];
    return plat_private_temp_dir(dir, sizeof dir) == 0 ? dir : "";
}

class Instance : public ::testing::Test {
protected:
    void SetUp() override { setenv("DISPLAY", ":instance-test", 1); }
    void TearDown() override { unsetenv("DISPLAY"); }
};

TEST_F(Instance, SecondStartHandsOverToTheListener) {
    const char* title = zintra_window_title;
    EXPECT_EQ(zintra_instance_hand_over(title), 0) << "nobody listens yet";

    zintra_instance first;
    ASSERT_EQ(zintra_instance_listen(&first, title), 0);
    EXPECT_TRUE(fs::exists(private_dir() + first.name));
    zintra_instance second;
    EXPECT_EQ(zintra_instance_listen(&second, title), -1) << "one listener per display";

    EXPECT_EQ(zintra_instance_poll(&first), 0);
    EXPECT_EQ(zintra_instance_hand_over(title), 1);
    EXPECT_EQ(zintra_instance_hand_over(title), 1);
    EXPECT_EQ(zintra_instance_poll(&first), 2);

    // Another display, another copy.
    std::string name = first.name;
    setenv("DISPLAY", ":other", 1);
    EXPECT_NE(zintra_instance_socket_name(title), name);
    EXPECT_EQ(zintra_instance_hand_over(title), 0);
    setenv("DISPLAY", ":instance-test", 1);

    // Another app id: a copy of its own beside the first, which the starts
    // of that id reach and the others do not.
    EXPECT_EQ(zintra_instance_socket_name(title, 0), name);
    EXPECT_NE(zintra_instance_socket_name(title, 2), name);
    EXPECT_EQ(zintra_instance_hand_over(title, nullptr, 2), 0) << "no copy of id 2 yet";
    zintra_instance two;
    ASSERT_EQ(zintra_instance_listen(&two, title, 2), 0);
    EXPECT_EQ(zintra_instance_hand_over(title, nullptr, 2), 1);
    EXPECT_EQ(zintra_instance_hand_over(title, nullptr, 2), 1);
    EXPECT_EQ(zintra_instance_hand_over(title), 1);
    EXPECT_EQ(zintra_instance_poll(&two), 2);
    EXPECT_EQ(zintra_instance_poll(&first), 1);
    zintra_instance_close(&two);

    zintra_instance_close(&first);
    EXPECT_FALSE(fs::exists(private_dir() + name)) << "the socket goes with its listener";
    EXPECT_EQ(zintra_instance_hand_over(title), 0);
}

// The file a second start was given goes over as an absolute name; what
// comes in is read as untrusted: a raise, or a raise with one absolute name
// of bounded length without control characters, nothing else.
TEST_F(Instance, HandOverCarriesOneAbsoluteFileName) {
    zintra_instance first;
    ASSERT_EQ(zintra_instance_listen(&first, zintra_window_title), 0);
    const std::string cwd = fs::current_path().string();
    EXPECT_EQ(zintra_instance_hand_over(zintra_window_title, "songs/../tune.xm"), 1);
    EXPECT_EQ(zintra_instance_hand_over(zintra_window_title, "/abs/b c.mid"), 1);
    EXPECT_EQ(zintra_instance_hand_over(zintra_window_title), 1);
    EXPECT_EQ(zintra_instance_hand_over(zintra_window_title, "bad\nname.xm"), -1);
    std::vector<std::string> files;
    EXPECT_EQ(zintra_instance_poll(&first, &files), 3);
    EXPECT_EQ(files, (std::vector<std::string>{cwd + "/tune.xm", "/abs/b c.mid"}));
    zintra_instance_close(&first);

    const std::string longest(ZINTRA_INSTANCE_MAX_PATH, 'a');
    struct Case {
        std::string message;
        bool ok;
        std::string file;
    } cases[] = {
        {"raise", true, ""},
        {"raise\n/x/song.xm", true, "/x/song.xm"},
        {"raise\n/" + longest.substr(1), true, "/" + longest.substr(1)},
        {"raise\n/" + longest, false, ""},
        {"raise\nsong.xm", false, ""},
        {"raise\n", false, ""},
        {"raise\n/a\tb", false, ""},
        {std::string("raise\n/a\0b", 10), false, ""},
        {"raise /x", false, ""},
        {"raisex", false, ""},
        {"rais", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string file = "left over";
        EXPECT_EQ(zintra_instance_parse(c.message, &file), c.ok) << c.message.substr(0, 40);
        EXPECT_EQ(file, c.file) << c.message.substr(0, 40);
    }
}

TEST_F(Instance, SocketOfADeadCopyIsReplaced) {
    std::string name = zintra_instance_socket_name(zintra_window_title);
    std::string path = private_dir() + name;
    // A copy that ended without removing its socket (bound through the
    // folder's descriptor: the folder's path may be long).
    int dir = open(private_dir().c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d/%s", dir, name.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
    close(dir);
    ASSERT_TRUE(fs::exists(path));

    EXPECT_EQ(zintra_instance_hand_over(zintra_window_title), 0);
    zintra_instance inst;
    ASSERT_EQ(zintra_instance_listen(&inst, zintra_window_title), 0);
    EXPECT_EQ(zintra_instance_hand_over(zintra_window_title), 1);
    EXPECT_EQ(zintra_instance_poll(&inst), 1);
    zintra_instance_close(&inst);
}

TEST_F(Instance, WhichStartsTakePart) {
    struct Case {
        std::vector<std::string> words;
        bool wanted;
    } cases[] = {
        {{"song.xm"}, true},
        {{"-o", "out.wav", "song.xm"}, false},
        {{"-o", "out.wav"}, true},  // no source: nothing to export
        {{"-cfg", "width=3|nowin=1"}, false},
        {{"-cfg", " nowin"}, false},
        {{"-cfg", "nowindow=1"}, true},
        {{"-cfg", "nowin=1", "-cfg", "x=1"}, true},  // the last "-cfg" counts
        {{"--help"}, true},
    };
    for (Case& c : cases) {
        std::vector<char*> args{const_cast<char*>("prog")};
        for (auto& w : c.words) args.push_back(w.data());
        EXPECT_EQ(zintra_instance_wanted(int(args.size()), args.data()), c.wanted) << ::testing::PrintToString(c.words);
    }
}

// The program: a second start exits 0 at once while a copy of its app id
// listens, even with options; an export is never handed over.
TEST_F(Instance, ProgramHandsOverButExportsRun) {
    zintra_instance first, third;
    ASSERT_EQ(zintra_instance_listen(&first, zintra_window_title), 0);
    ASSERT_EQ(zintra_instance_listen(&third, zintra_window_title, 3), 0);
    for (std::vector<std::string> args :
         {std::vector<std::string>{"song.xm"}, {"-id", "3", "-p", "-nfl"}, {"-nfl", "-id", "3", "tune.xm"}}) {
        args.insert(args.begin(), ZINTRA_PROGRAM);
        std::string out;
        EXPECT_EQ(testsupport::run_tool(args, &out), 0);
        EXPECT_EQ(out, "") << "nothing runs after the hand-over";
    }
    EXPECT_EQ(zintra_instance_poll(&first), 1);
    EXPECT_EQ(zintra_instance_poll(&third), 2);
    zintra_instance_close(&third);

    std::string song = testsupport::corpus_path("xm/ft2_delay_defaults.xm");
    if (!song.empty()) {
        std::string out = testsupport::make_temp_dir("inst") + "x.wav";
        EXPECT_EQ(testsupport::run_tool({ZINTRA_PROGRAM, "-ncl", "-nfl", "-o", out, song}), 0);
        EXPECT_TRUE(fs::exists(out));
        EXPECT_EQ(zintra_instance_poll(&first), 0);
    }
    zintra_instance_close(&first);
}

// Windowed copies under Xvfb: one without an id and one with "-id 2" run
// side by side, each with its window and its socket; a later start hands
// over to the copy of its own id at once, and only that copy raises its
// window.
TEST_F(Instance, WindowedCopiesByIdUnderXvfb) {
    for (const char* tool : {"Xvfb", "xdotool"})
        if (!testsupport::have_tool(tool)) GTEST_SKIP() << tool;
    // Folders of their own: no session of the user's to ask about, none of
    // theirs left in the user's.
    childproc::private_home home("xvfb");
    testsupport::xvfb_server server;
    ASSERT_TRUE(testsupport::xvfb_start(&server, "640x480x24")) << "Xvfb did not start";
    setenv("DISPLAY", server.display.c_str(), 1);
    std::vector<std::string> env = home.env();
    env.insert(env.end(), {"DISPLAY=" + server.display, "SDL_VIDEODRIVER=x11"});
    auto start = [&](std::vector<std::string> words, const std::string& out) {
        words.insert(words.begin(), {ZINTRA_PROGRAM, "-cfg", "audiodriver=null|startmsg=1"});
        return childproc::spawn(words, home.cwd, env, out, out);
    };
    // A program built with the sanitizers on a busy machine may take its
    // time: each step is waited for, up to a minute.
    auto until = [](auto seen) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!seen() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return seen();
    };
    auto raises = [](const std::string& log) {
        const std::string text = childproc::read_text(log);
        int n = 0;
        for (size_t at = 0; (at = text.find("raising the window", at)) != std::string::npos; at++) n++;
        return n;
    };

    struct copy {
        int id;
        std::vector<std::string> words;
        std::string log;
        pid_t pid = -1;
    } copies[] = {{0, {}, home.dir + "plain.txt"}, {2, {"-id", "2"}, home.dir + "id2.txt"}};
    for (copy& c : copies) c.pid = start(c.words, c.log);
    for (copy& c : copies) {
        SCOPED_TRACE(c.id);
        ASSERT_GT(c.pid, 0);
        const std::string socket = home.runtime_dir() + "/zintra/" + zintra_instance_socket_name(zintra_window_title, c.id);
        EXPECT_TRUE(until([&] { return fs::exists(socket); })) << "the copy listens\n" << childproc::read_text(c.log);
        std::string windows;
        EXPECT_TRUE(until([&] {
            return testsupport::run_tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(c.pid)},
                                         &windows) == 0 &&
                   !windows.empty();
        })) << "the copy shows its window\n"
            << childproc::read_text(c.log);
    }

    // Each start hands over before it starts anything: it ends at once,
    // having written nothing; the copy of its id raises its window.
    for (int k : {1, 0, 1}) {
        SCOPED_TRACE(copies[k].id);
        const int before[2] = {raises(copies[0].log), raises(copies[1].log)};
        const std::string out = home.dir + "start.txt";
        EXPECT_EQ(childproc::wait_exit(start(copies[k].words, out), std::chrono::seconds(60)), 0);
        EXPECT_EQ(childproc::read_text(out), "") << "handed over at once";
        EXPECT_TRUE(until([&] { return raises(copies[k].log) > before[k]; }));
        EXPECT_EQ(raises(copies[1 - k].log), before[1 - k]) << "the copy of the other id was left alone";
    }

    for (copy& c : copies) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, nullptr, 0);
    }
}

}  // namespace
