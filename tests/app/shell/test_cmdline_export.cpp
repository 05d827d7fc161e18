// The command-line export as a real process of the built program: no
// display, private home and configuration folders, a fresh current folder.
// Files are checked with the Debian sound tools.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/zintra_app.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "tests/app/shell/child_process.h"
#include "tests/support/testsupport.h"
#include "tests/synth/project/midi_fixture.h"
#include "tests/synth/project/tracker_fixture.h"

namespace fs = std::filesystem;

namespace {

using childproc::read_text;

struct Result {
    int status = -1;   // exit status; -1 killed or not started
    std::string out;   // standard output and error
};

// A private home for the program: configuration, runtime and current
// folders of its own.
struct Home : childproc::private_home {
    uint64_t size_limit = 0;  // ulimit -f for the program, in bytes (0: none)
    Home() : private_home("home") {}
    std::string config_dir() const { return dir + ".config/zintra/"; }

    // Starts the program; its standard output and error go to `log`.
    pid_t start(const std::vector<std::string>& args, const std::string& log) const {
        std::vector<std::string> argv{ZINTRA_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        return childproc::spawn(argv, cwd, env(), log, log, size_limit);
    }
    // Waits for a started program.
    static Result finish(pid_t pid, const std::string& log, int timeout_s = 600) {
        Result r;
        if (pid < 0) return r;
        bool killed = false;
        r.status = childproc::wait_exit(pid, std::chrono::seconds(timeout_s), &killed);
        if (killed) {
            ADD_FAILURE() << "the program did not end";
            r.status = -1;
            return r;
        }
        r.out = read_text(log);
        return r;
    }
    Result run(const std::vector<std::string>& args, int timeout_s = 600) const {
        std::string log = dir + "output.txt";
        return finish(start(args, log), log, timeout_s);
    }
    // The program with standard output and error apart: *err gets the
    // errors.  Words `before` run the program (a wrapper such as setpriv).
    Result run_apart(const std::vector<std::string>& args, std::string* err, int timeout_s = 600,
                     const std::vector<std::string>& before = {}) const {
        std::vector<std::string> argv = before;
        argv.push_back(ZINTRA_PROGRAM);
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string out = dir + "stdout.txt", errors = dir + "stderr.txt";
        Result r = finish(childproc::spawn(argv, cwd, env(), out, errors), out, timeout_s);
        *err = read_text(errors);
        return r;
    }
    // The program with standard output and error on a terminal of its own
    // (a pseudo-terminal), read as it comes so that the terminal never fills.
    struct on_terminal {
        int master = -1;
        pid_t pid = -1;
        Result r;  // r.out: what the terminal showed so far
        on_terminal(const Home& h, const std::vector<std::string>& args) {
            master = posix_openpt(O_RDWR | O_NOCTTY);
            if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || !ptsname(master)) {
                ADD_FAILURE() << "no pseudo-terminal";
                return;
            }
            fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
            const std::string terminal = ptsname(master);
            std::vector<std::string> argv{ZINTRA_PROGRAM};
            argv.insert(argv.end(), args.begin(), args.end());
            pid = childproc::spawn(argv, h.cwd, h.env(), terminal, terminal);
        }
        ~on_terminal() {
            if (master >= 0) close(master);
        }
        void take() {
            char buf[4096];
            for (ssize_t n; master >= 0 && (n = read(master, buf, sizeof buf)) > 0;) r.out.append(buf, size_t(n));
        }
        // Reads until the terminal shows `text`; false when the program
        // ended first.
        bool shows(const std::string& text) {
            while (r.out.find(text) == std::string::npos) {
                take();
                siginfo_t ended{};
                if (pid < 0 || waitid(P_PID, id_t(pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid)
                    return r.out.find(text) != std::string::npos;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return true;
        }
        Result finish() {
            int st = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
            while (pid > 0 && waitpid(pid, &st, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
                take();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            take();
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            return r;
        }
    };
    Result run_on_terminal(const std::vector<std::string>& args) const { return on_terminal(*this, args).finish(); }
    // The render's log file, as the last render left it.
    std::string render_log() const { return read_text(dir + "run/zintra/zintra_render_log.txt"); }
};

std::string tool(const std::vector<std::string>& argv, int* status = nullptr) {
    std::string out;
    int s = testsupport::run_tool(argv, &out);
    if (status) *status = s;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// The song's length in frames as the export logs it.
// The frames an export logged: the song's, and those of the tail after it
// (an imported MIDI song renders on until its voices have died away).
long logged_frames(const std::string& out) {
    size_t p = out.find("Project length (frames): ");
    if (p == std::string::npos) return -1;
    const size_t t = out.find("Export tail: ");
    return std::atol(out.c_str() + p + 25) + (t == std::string::npos ? 0 : std::atol(out.c_str() + t + 13));
}

struct Format {
    const char* name;  // "-of"
    const char* ext;
    const char* type;  // soxi -t
    int bits;
};
constexpr Format FORMATS[] = {
    {"wav16", "wav", "wav", 16}, {"wav32", "wav", "wav", 32}, {"flac16", "flac", "flac", 16},
    {"flac24", "flac", "flac", 24}, {"ogg", "ogg", "vorbis", 0},
};

// Checks a written file with the outside tools.
void check_file(const std::string& path, const Format& f, long frames) {
    SCOPED_TRACE(path + " as " + f.name);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(tool({"soxi", "-t", path}), f.type);
    EXPECT_EQ(tool({"soxi", "-c", path}), "2");
    EXPECT_EQ(tool({"soxi", "-r", path}), "44100");
    if (frames >= 0) {
        EXPECT_EQ(std::atol(tool({"soxi", "-s", path}).c_str()), frames);
    }
    if (std::strcmp(f.ext, "wav") == 0) {
        EXPECT_EQ(tool({"soxi", "-b", path}), std::to_string(f.bits));
    }
    if (std::strcmp(f.ext, "flac") == 0) {
        int s = -1;
        tool({"flac", "-t", "-s", path}, &s);
        EXPECT_EQ(s, 0);
        EXPECT_EQ(tool({"metaflac", "--show-bps", path}), std::to_string(f.bits));
    }
    if (std::strcmp(f.ext, "ogg") == 0) {
        int s = -1;
        tool({"ogginfo", path}, &s);
        EXPECT_EQ(s, 0);
    }
}

class CmdlineExport : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* t : {"soxi", "flac", "metaflac", "ogginfo"}) REQUIRE_TOOL(t);
    }
    // Our own project file, made from a small song by the engine (with
    // the master volume given, 256 for unity).
    std::string make_project(const Home& h, const std::string& source, int volume = -1) {
        std::string path = h.cwd + "own.zintra";
        tmem_global_init();
        tfs_global_init();
        zintra_global_init();
        auto* e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
        zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO, 44100, nullptr, nullptr, nullptr, nullptr, e);
        EXPECT_EQ(zintra_load_proj_from_file(source.c_str(), 0, e), 0);
        if (volume >= 0) e->net->volume = volume;
        EXPECT_EQ(zintra_save_proj_to_file(path.c_str(), 0, e), 0);
        zintra_engine_deinit(e);
        tmem_free(e);
        zintra_free_block_ids();
        tfs_global_deinit();
        return path;
    }
    // The bytes of a project made of a short MIDI tune; the folder stays as it was.
    std::vector<uint8_t> tune_project(const Home& h) {
        testsupport::write_file(h.cwd + "tune.mid", midi::held_note(96 * 8));
        std::vector<uint8_t> project = testsupport::read_file(make_project(h, h.cwd + "tune.mid"));
        fs::remove(h.cwd + "own.zintra");
        fs::remove(h.cwd + "tune.mid");
        return project;
    }
};

TEST_F(CmdlineExport, OwnProjectToEveryFormat) {
    std::string song = testsupport::corpus_path("xm/ft2_delay_defaults.xm");
    if (song.empty()) GTEST_SKIP() << "corpus";
    Home h;
    std::string project = make_project(h, song);
    std::string cfg = "// mine\nbuffer 2048\n";
    fs::create_directories(h.config_dir());
    testsupport::write_file(h.config_dir() + "zintra_config.ini", cfg.data(), cfg.size());

    for (const Format& f : FORMATS) {
        std::string out = h.cwd + "out_" + f.name + "." + f.ext;
        Result r = h.run({"-ncl", "-o", out, "-of", f.name, "-q", "50", project});
        ASSERT_EQ(r.status, 0) << r.out;
        check_file(out, f, logged_frames(h.render_log()));
    }

    // "." names the file after the source, with the format's extension.
    Result r = h.run({"-o", ".", "-of", "ogg", "-cfg", "nowin=1|audiodriver=sdl", "own.zintra"});
    ASSERT_EQ(r.status, 0) << r.out;
    check_file(h.cwd + "own.ogg", FORMATS[4], -1);
    EXPECT_EQ(r.out.rfind("zintra: wrote own.ogg (ogg): ", 0), 0u) << r.out;

    // The user's configuration is untouched, and no session was written.
    EXPECT_EQ(read_text(h.config_dir() + "zintra_config.ini"), cfg);
    for (const auto& entry : fs::directory_iterator(h.cwd))
        EXPECT_EQ(entry.path().filename().string().find(".zintra_"), std::string::npos) << entry.path();
}

TEST_F(CmdlineExport, EveryCorpusSongRenders) {
    std::vector<std::string> songs;
    for (const char* dir : {"xm", "mod"}) {
        std::string root = testsupport::corpus_path(dir);
        if (root.empty()) GTEST_SKIP() << "corpus";
        for (const auto& entry : fs::directory_iterator(root)) songs.push_back(entry.path().string());
    }
    std::string midi = testsupport::corpus_path("midi/test-c-major-scale.mid");
    if (!midi.empty()) songs.push_back(midi);
    std::sort(songs.begin(), songs.end());
    Home h;
    size_t n = 0;
    for (const std::string& song : songs) {
        const Format& f = FORMATS[n++ % std::size(FORMATS)];
        std::string out = h.cwd + fs::path(song).stem().string() + "." + f.ext;
        Result r = h.run({"-o", out, "-of", f.name, song});
        ASSERT_EQ(r.status, 0) << song << "\n" << r.out;
        check_file(out, f, logged_frames(h.render_log()));
    }
    // With no configuration before, an export writes none either (nor any
    // other state file into the configuration folder).
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(h.config_dir(), ec))
        ADD_FAILURE() << "written by an export: " << entry.path();
}

// Failures end with a non-zero status and leave no file behind.
TEST_F(CmdlineExport, FailuresGiveStatusAndNoFile) {
    Home h;
    std::string junk = h.cwd + "junk.xm";
    testsupport::write_file(junk, "not a song at all", 17);
    std::string song = testsupport::corpus_path("xm/ft2_delay_defaults.xm");
    if (song.empty()) GTEST_SKIP() << "corpus";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string file;  // must not exist afterwards
    } cases[] = {
        {"malformed source", {"-o", "bad.wav", junk}, h.cwd + "bad.wav"},
        {"missing source", {"-o", "none.wav", h.cwd + "missing.xm"}, h.cwd + "none.wav"},
        {"missing folder", {"-o", "nodir/out.wav", song}, h.cwd + "nodir/out.wav"},
        {"a device as output", {"-o", "/dev/full", song}, "/dev/full.part"},
    };
    for (const Case& c : cases) {
        Result r = h.run(c.args);
        EXPECT_NE(r.status, 0) << c.what << "\n" << r.out;
        EXPECT_FALSE(fs::exists(c.file)) << c.what;
    }
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device stays";

    // The speed test renders and writes nothing.
    Result r = h.run({"-o", "exporttest", song});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(fs::exists(h.cwd + "exporttest"));
}

// A file that is no song or project is refused for what it is, before
// anything renders: a sound file (whole, or an MP3 cut short, a FLAC
// behind an ID3v2 tag, a Wave64) points to the Sampler, one the Sampler
// refuses (MPEG Layer II, a WAV without its format) is named with the
// Sampler's reason (in English, also when the language is Russian), random
// bytes are no song the program reads.  No output is made, and one that was
// there keeps its bytes.
TEST_F(CmdlineExport, FilesThatAreNoSongAreRefusedForWhatTheyAre) {
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("flac");
    Home h;
    const std::string wav = h.cwd + "sine.wav", mp3 = h.cwd + "cut.mp3", junk = h.cwd + "random.bin";
    ASSERT_EQ(testsupport::run_tool({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", "1", "sine",
                                     "440"}),
              0);
    ASSERT_EQ(testsupport::run_tool({"sox", wav, "-C", "192", h.cwd + "sine.mp2"}), 0);
    ASSERT_EQ(testsupport::run_tool({"sox", wav, "-t", "w64", h.cwd + "sine.w64"}), 0);
    ASSERT_EQ(testsupport::run_tool({"flac", "-s", "-f", "-o", h.cwd + "plain.flac", wav}), 0);
    const std::string tag = std::string("ID3\x03\0\0\0\0\0\x10", 10) + std::string(16, '\0');
    const std::string id3_flac = tag + read_text(h.cwd + "plain.flac");
    ASSERT_TRUE(testsupport::write_file(h.cwd + "tagged.flac", id3_flac.data(), id3_flac.size()));
    std::string no_fmt = read_text(wav);
    ASSERT_EQ(no_fmt.substr(12, 4), "fmt ");
    no_fmt.erase(12, 24);
    ASSERT_TRUE(testsupport::write_file(h.cwd + "nofmt.wav", no_fmt.data(), no_fmt.size()));
    ASSERT_EQ(testsupport::run_tool({"lame", "--quiet", wav, h.cwd + "whole.mp3"}), 0);
    std::string whole = read_text(h.cwd + "whole.mp3");
    ASSERT_GT(whole.size(), 4000u);
    ASSERT_TRUE(testsupport::write_file(mp3, whole.data(), whole.size() / 3));
    std::string noise(4096, 0);
    uint32_t x = 12345;
    for (char& c : noise) c = char((x = x * 1103515245u + 12345u) >> 24);
    ASSERT_TRUE(testsupport::write_file(junk, noise.data(), noise.size()));
    const std::string kept = "an earlier render";
    const struct {
        std::string source, says;
    } cases[] = {
        {wav, "sine.wav is a sound file (WAV), not a song or a project: load it into a Sampler to play it; "
              "nothing rendered\n"},
        {mp3, "cut.mp3 is a sound file (MP3), not a song or a project: load it into a Sampler to play it; "
              "nothing rendered\n"},
        {h.cwd + "tagged.flac", "tagged.flac is a sound file (FLAC), not a song or a project: load it into a "
                                "Sampler to play it; nothing rendered\n"},
        {h.cwd + "sine.w64", "sine.w64 is a sound file (WAV), not a song or a project: load it into a Sampler to "
                             "play it; nothing rendered\n"},
        {h.cwd + "sine.mp2", "sine.mp2 is a sound file Zintra doesn't read (it is MPEG audio of Layer 2; only "
                             "Layer III (MP3) is read), not a song or a project; nothing rendered\n"},
        {h.cwd + "nofmt.wav", "nofmt.wav is a sound file Zintra doesn't read (it is a WAV file without its sample "
                              "format (no 'fmt ' chunk)), not a song or a project; nothing rendered\n"},
        {junk, "can't load " + junk + ": it is not a song or a project Zintra reads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        std::string err;
        Result r = h.run_apart({"-o", "new.wav", c.source}, &err);
        EXPECT_EQ(r.status, 1) << err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(h.cwd + "new.wav"));
        ASSERT_TRUE(testsupport::write_file(h.cwd + "old.wav", kept.data(), kept.size()));
        r = h.run({"-o", "old.wav", c.source});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(read_text(h.cwd + "old.wav"), kept);
    }
    // A render speaks English in Russian too: the decoder's reason as well.
    std::vector<std::string> russian = h.env();
    russian.insert(russian.end(), {"LANG=ru_RU.UTF-8", "LC_ALL=", "LC_MESSAGES="});
    const std::string log = h.dir + "russian.txt";
    const Result r = Home::finish(
        childproc::spawn({ZINTRA_PROGRAM, "-o", "new.wav", h.cwd + "sine.mp2"}, h.cwd, russian, log, log), log);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(cases[4].says), std::string::npos) << r.out;
}

// A render speaks as command-line tools do: on a terminal its progress and
// then one line of result; into a file or a pipe that line alone; its
// errors on standard error, nothing on standard output; the engine's own
// log in the render's log file only.
TEST_F(CmdlineExport, ProgressOnATerminalOneLineOfResultErrorsApart) {
    std::string song = testsupport::corpus_path("xm/ft2_delay_defaults.xm");
    if (song.empty()) GTEST_SKIP() << "corpus";
    Home h;
    const std::string log_name = h.dir + "run/zintra/zintra_render_log.txt";
    const char* const engine_lines[] = {"Tolvan Engine", "WM: initializing", "SOUND: ", "Export time"};

    std::string err;
    Result r = h.run_apart({"-o", "out.wav", song}, &err);
    ASSERT_EQ(r.status, 0) << r.out << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.out.rfind("zintra: wrote out.wav (wav16): ", 0), 0u) << r.out;
    const std::string log = h.render_log();
    EXPECT_NE(r.out.find(", " + std::to_string(logged_frames(log)) + " frames at 44100 Hz, in "), std::string::npos)
        << r.out << log;
    for (const char* line : engine_lines) EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;

    Result t = h.run_on_terminal({"-o", "out.wav", song});
    ASSERT_EQ(t.status, 0) << t.out;
    const size_t done = t.out.find("100%"), result = t.out.find("zintra: wrote out.wav (wav16): ");
    EXPECT_NE(done, std::string::npos) << t.out;
    EXPECT_NE(result, std::string::npos) << t.out;
    EXPECT_GT(result, done) << t.out;
    for (const char* line : engine_lines) EXPECT_EQ(t.out.find(line), std::string::npos) << t.out;

    testsupport::write_file(h.cwd + "junk.xm", "not a song at all", 17);
    struct Case {
        std::vector<std::string> args;
        std::string message;  // all of standard error
    } cases[] = {
        {{"-o", "out.wav", "missing.xm"}, "zintra: can't load missing.xm: No such file or directory\n"},
        {{"-o", "out.wav", "junk.xm"},
         "zintra: can't load junk.xm: it is not a song or a project Zintra reads; the log: " + log_name + "\n"},
        {{"-o", "nodir/out.wav", song},
         "zintra: nodir/out.wav was not written. A file could not be written: No such file or directory; the log: " +
             log_name + "\n"},
        {{"-nfl", "-o", "nodir/out.wav", song},
         "zintra: nodir/out.wav was not written. A file could not be written: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2]);
        Result e = h.run_apart(c.args, &err);
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.out, "");
        EXPECT_EQ(err, c.message);
    }
}

// The files of a folder, by name.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}


// A mix louder than full scale: the 16-bit file holds it clipped, and a
// warning on standard error says how many samples and that a 32-bit float
// WAV keeps them, which that file does (its peak is above 1.0).
TEST_F(CmdlineExport, ClippedMixIsToldAndFloatKeepsIt) {
    Home h;
    testsupport::write_file(h.cwd + "tune.mid", midi::held_note(96 * 8));
    const std::string project = make_project(h, h.cwd + "tune.mid", 256 * 20);
    std::string err;
    Result r = h.run_apart({"-o", "loud.wav", project}, &err);
    ASSERT_EQ(r.status, 0) << r.out << err;
    EXPECT_EQ(r.out.rfind("zintra: wrote loud.wav (wav16): ", 0), 0u) << r.out;
    const std::vector<uint8_t> wav = testsupport::read_file(h.cwd + "loud.wav");
    ASSERT_GT(wav.size(), 44u);
    long full = 0;
    for (size_t i = 44; i + 1 < wav.size(); i += 2) {
        const int16_t v = int16_t(wav[i] | wav[i + 1] << 8);
        full += v == INT16_MAX || v == INT16_MIN;
    }
    ASSERT_GT(full, 1000) << "the mix does not clip";
    std::string count = std::to_string(full);
    for (int i = int(count.size()) - 3; i > 0; i -= 3) count.insert(size_t(i), ",");
    EXPECT_EQ(err, "zintra: warning: At 16 bits this file clipped (samples at full scale): loud.wav (" + count +
                       "). A 32-bit float WAV keeps it whole. (-of wav32)\n");

    r = h.run_apart({"-of", "wav32", "-o", "loud32.wav", project}, &err);
    ASSERT_EQ(r.status, 0) << r.out << err;
    EXPECT_EQ(err, "");
    const std::vector<uint8_t> f = testsupport::read_file(h.cwd + "loud32.wav");
    ASSERT_GT(f.size(), 58u);
    float peak = 0;
    for (size_t i = 58; i + 3 < f.size(); i += 4) {
        float v;
        std::memcpy(&v, f.data() + i, 4);
        peak = std::max(peak, std::fabs(v));
    }
    EXPECT_GT(peak, 1.5f);
}

// Rows of empty four-line patterns (40 a row, from line 0) under a song
// that sounds: past the sequencer's 64 play states the song is still heard
// as it was (the patterns over the limit are the ones left out, not the
// song's), and the render says where the limit is passed.
TEST_F(CmdlineExport, PatternsPastThePlayStatesLeaveTheSongHeardAndSaySo) {
    Home h;
    const std::vector<uint8_t> song = tune_project(h);
    size_t after = 0;  // the end of the last pattern run
    uint32_t below = 0;  // a place under the song's rows
    for (const files::file_block& b : files::blocks_of(song)) {
        if (b.id == "PEND") after = b.at + 8;
        if (b.id == "PYYY") below = std::max(below, tbytes_get_le32(&song[b.at + 8]) + 32);
    }
    ASSERT_GT(after, 0u);
    auto crowded = [&](int rows) {
        files::bytes runs;
        for (int r = 0; r < rows; r++)
            for (int i = 0; i < 40; i++) {
                files::blk(runs, "PDTA", files::bytes(4 * ZINTRA_EVENT_BYTES, 0));
                files::blk32(runs, "PLIN", 4);
                files::blk32(runs, "PCHN", 1);
                files::blk(runs, "PICO", files::bytes(32, 0x18));
                files::blk32(runs, "PXXX", uint32_t(i * 4));
                files::blk32(runs, "PYYY", below + uint32_t(r * 32));
                files::blk(runs, "PEND", {});
            }
        std::vector<uint8_t> f(song.begin(), song.begin() + long(after));
        f.insert(f.end(), runs.begin(), runs.end());
        f.insert(f.end(), song.begin() + long(after), song.end());
        return f;
    };
    testsupport::write_file(h.cwd + "song.zintra", song);
    std::string err;
    ASSERT_EQ(h.run_apart({"-o", "song.wav", "song.zintra"}, &err).status, 0) << err;
    const std::vector<uint8_t> heard = testsupport::read_file(h.cwd + "song.wav");
    ASSERT_GT(heard.size(), 44u);
    ASSERT_TRUE(std::any_of(heard.begin() + 44, heard.end(), [](uint8_t b) { return b != 0; })) << "a song that sounds";
    const struct {
        int rows;
        const char* warning;
    } cases[] = {{62, ""}, {63, "zintra: warning: At line 0, 65 patterns play at once; 64 are heard\n"},
                 {1000, "zintra: warning: At line 0, 1,002 patterns play at once; 64 are heard\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        testsupport::write_file(h.cwd + "crowd.zintra", crowded(c.rows));
        const Result r = h.run_apart({"-o", "crowd.wav", "crowd.zintra"}, &err);
        ASSERT_EQ(r.status, 0) << r.out << err;
        EXPECT_EQ(err, c.warning);
        // The empty rows make the song longer: its own part sounds as it did alone.
        const std::vector<uint8_t> wav = testsupport::read_file(h.cwd + "crowd.wav");
        ASSERT_GT(wav.size(), heard.size());
        EXPECT_TRUE(std::equal(heard.begin() + 44, heard.end(), wav.begin() + 44)) << "the song sounds as it did alone";
    }
}

// A song the render cannot use is refused with what is wrong with it, on
// standard error: exit status 1, nothing on standard output, no file.  A
// damaged song that kept something that sounds renders it, saying what it
// lost; so does a project of a newer version, warned of.  The songs are
// made here: a project made by the engine, an XM of two instruments and a
// MOD, whole and damaged.
TEST_F(CmdlineExport, SongsThatCannotRenderSayWhy) {
    Home h;
    std::vector<uint8_t> project = tune_project(h);
    const std::vector<files::file_block> blocks = files::blocks_of(project);
    ASSERT_FALSE(blocks.empty());
    const files::file_block largest =
        *std::max_element(blocks.begin(), blocks.end(), [](auto& a, auto& b) { return a.size < b.size; });
    ASSERT_GT(largest.size, 2u);
    std::vector<uint8_t> newer = project;
    for (const files::file_block& b : blocks)
        if (b.id == "BVER") tbytes_put_le32(&newer[b.at + 8], 0x7F000102);

    const std::vector<uint8_t> xm = tracker::two_note_xm();
    tracker::mod_song m;
    m.patterns = {{tracker::mod_note(0, 0)}};
    const std::vector<uint8_t> mod = m.build();
    auto part = [](const std::vector<uint8_t>& b, size_t n) { return std::vector<uint8_t>(b.begin(), b.begin() + long(n)); };
    // The project with a word of each pattern's run, or each module's type
    // name, changed.
    uint32_t lines = 0;
    for (const files::file_block& b : blocks)
        if (b.id == "PLIN" && !lines) lines = tbytes_get_le32(&project[b.at + 8]);
    ASSERT_GT(lines, 0u);
    auto with = [&](const char* id, uint32_t value) {
        std::vector<uint8_t> f = project;
        for (const files::file_block& b : blocks)
            if (b.id == id) tbytes_put_le32(&f[b.at + 8], value);
        return f;
    };
    std::vector<uint8_t> unknown = project;
    for (const files::file_block& b : blocks)
        if (b.id == "STYP") std::fill_n(unknown.begin() + long(b.at + 8), b.size - 1, 'Q');
    const std::string dropped = "; it was left out (and 1 more likewise); nothing that sounds was kept; the log: ";

    // The note byte of the second row's first cell made a flag of two
    // fields: 3 bytes where the cell had 5.
    std::vector<uint8_t> packed = xm;
    packed[tracker::XM_TWO_NOTES_PATTERN_DATA + 4 * 5] = 0x98;
    ASSERT_EQ(mkfifo((h.cwd + "pipe.xm").c_str(), 0600), 0);
    fs::create_directories(h.cwd + "folder.xm");
    ASSERT_TRUE(testsupport::write_file(h.cwd + "empty.xm", "", 0));
    const std::vector<std::string> there = names_in(h.cwd);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;  // none: made above, or missing
        int status;
        std::string says;  // on standard error
    } cases[] = {
        {"half.zintra", part(project, largest.at + 8 + largest.size / 2), 1,
         "zintra: can't load half.zintra: cut short in block " + largest.id + "; the log: "},
        {"head.xm", part(xm, 40), 1, "zintra: can't load head.xm: the file is cut short in its header (40 of 64 bytes)"},
        {"half.xm", part(xm, tracker::XM_TWO_NOTES_PATTERN_DATA + 640), 1,
         "zintra: can't load half.xm: the file is cut short: 1 of 1 patterns and 0 of 2 instruments kept; nothing "
         "that sounds was kept; the log: "},
        {"cut.mod", part(mod, 1084 + 512), 1,
         "zintra: can't load cut.mod: the file is cut short in its patterns (512 of 1024 bytes): no sample kept; "
         "nothing that sounds was kept; the log: "},
        {"nolines.zintra", with("PLIN", 0), 1,
         "zintra: can't load nolines.zintra: pattern 0 is damaged (0 lines, where a pattern has 1 to 1048576)" +
             dropped},
        {"huge.zintra", with("PLIN", INT32_MAX), 1,
         "zintra: can't load huge.zintra: pattern 0 is damaged (2147483647 lines, where a pattern has 1 to 1048576)" +
             dropped},
        {"before.zintra", with("PXXX", uint32_t(INT32_MIN)), 1,
         "zintra: can't load before.zintra: pattern 0 starts at line -2147483648 and ends before the song's first "
         "line; it is never heard (and 1 more likewise); nothing that sounds was kept; the log: "},
        // The first pattern is the longer; the second still sounds.
        {"longer.zintra", with("PLIN", lines + 1), 0,
         "zintra: warning: longer.zintra is damaged: pattern 0 is damaged (its notes fill " + std::to_string(lines) +
             " of its " + std::to_string(lines + 1) + " lines); it was left out; rendering what was kept; the log: "},
        {"unknown.zintra", unknown, 1, "is of a type this version does not know (\"QQQ"},
        {"header.mod", part(mod, 1084), 1,
         "zintra: can't load header.mod: the file is cut short before its patterns (1084 bytes); the log: "},
        {"pipe.xm", {}, 1, "zintra: can't load pipe.xm: not a regular file (a named pipe)\n"},
        {"folder.xm", {}, 1, "zintra: can't load folder.xm: not a regular file (a folder)\n"},
        {"missing.xm", {}, 1, "zintra: can't load missing.xm: No such file or directory\n"},
        {"empty.xm", {}, 1, "zintra: can't load empty.xm: the file is empty; the log: "},
        {"lost.xm", part(xm, xm.size() - 64 - 100), 0,
         "zintra: warning: lost.xm is damaged: the file is cut short: 1 of 1 patterns and 1 of 2 instruments kept; "
         "rendering what was kept; the log: "},
        {"tail.xm", part(xm, xm.size() - 10), 0,
         "zintra: warning: tail.xm is damaged: the file is cut short in the samples of instrument 2: 1 of 1 patterns "
         "and 2 of 2 instruments kept, that one in part; rendering what was kept; the log: "},
        {"cut.mid", midi::header(0, 1, 96) + midi::chunk("MTrk", {0, 0x90, 60, 64, 0x60, 0x80, 60, 0}, 7803), 0,
         "zintra: warning: cut.mid is damaged: the file is cut short in track 1 (8 of 7,803 bytes); rendering what "
         "was kept; the log: "},
        {"silent.mid", midi::header(0, 1, 96) + midi::chunk("MTrk", midi::bytes{0} + midi::name("Lead"), 7803), 1,
         "zintra: can't load silent.mid: the file is cut short in track 1 (8 of 7,803 bytes); nothing that sounds "
         "was kept; the log: "},
        {"packed.xm", packed, 0,
         "zintra: warning: packed.xm is damaged: the packed data of pattern 0 runs 2 bytes past its 64 rows of 4 "
         "channels; rendering what was kept; the log: "},
        {"newer.zintra", newer, 0,
         "zintra: warning: project \"newer.zintra\" was created in a newer Zintra v127.0.1.2, so it may be loaded "
         "incorrectly (some data may be lost or broken)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.bytes.empty()) {
            ASSERT_TRUE(testsupport::write_file(h.cwd + c.name, c.bytes));
        }
        std::string err;
        Result r = h.run_apart({"-o", "out.wav", c.name}, &err, 60);  // a refusal comes at once
        EXPECT_EQ(r.status, c.status) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        if (c.status != 0) {
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(r.out.rfind("zintra: wrote out.wav (wav16): ", 0), 0u) << r.out;
            const std::string wav = read_text(h.cwd + "out.wav");
            EXPECT_NE(wav.find_first_not_of('\0', 44), std::string::npos) << "what was kept sounds";
        }
        fs::remove(h.cwd + "out.wav");
        if (!c.bytes.empty()) fs::remove(h.cwd + c.name);
        EXPECT_EQ(names_in(h.cwd), there) << "nothing left behind";
    }
    // A render speaks English in Russian too: what a damaged song lost.
    const Case& lost = cases[14];
    ASSERT_STREQ(lost.name, "lost.xm");
    ASSERT_TRUE(testsupport::write_file(h.cwd + lost.name, lost.bytes));
    std::vector<std::string> russian = h.env();
    russian.insert(russian.end(), {"LANG=ru_RU.UTF-8", "LC_ALL=", "LC_MESSAGES="});
    const std::string log = h.dir + "russian.txt";
    const Result r = Home::finish(
        childproc::spawn({ZINTRA_PROGRAM, "-o", "out.wav", lost.name}, h.cwd, russian, log, log), log);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(lost.says), std::string::npos) << r.out;
}

// An output that cannot be written names the system's cause: a missing
// folder, a folder the user may not write in, a full disk.  The read-only
// folder takes a user without the power to write anywhere (root runs it
// without that power); the full disk is a small memory file system in a
// mount namespace of the program's own (tried where one can be had).
TEST_F(CmdlineExport, UnwritableOutputsNameTheSystemsCause) {
    Home h;
    tracker::xm_file x;
    x.looped_square = true;
    x.instruments = {{"one", 64}};
    x.patterns = {{64, {{0, 0, 49, 1, 0, 0, 0}}}};
    ASSERT_TRUE(testsupport::write_file(h.cwd + "song.xm", x.build()));
    fs::create_directories(h.cwd + "ro");
    ASSERT_EQ(chmod((h.cwd + "ro").c_str(), 0555), 0);
    fs::create_directories(h.cwd + "full");
    const bool root = geteuid() == 0;
    const std::string mount = "mount -t tmpfs -o size=64k tmpfs full || exit 125; exec \"$0\" \"$@\"";
    struct Case {
        const char* output;
        std::vector<std::string> before;  // the program's wrapper
        const char* cause;
    } cases[] = {
        {"nodir/out.wav", {}, "No such file or directory"},
        {"ro/out.wav", root ? std::vector<std::string>{"setpriv", "--bounding-set=-dac_override,-dac_read_search"}
                            : std::vector<std::string>{},
         "Permission denied"},
        {"full/out.wav", {"unshare", root ? "-m" : "-rm", "sh", "-c", mount}, "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::string err;
        Result r = h.run_apart({"-nfl", "-o", c.output, "song.xm"}, &err, 600, c.before);
        if (r.status == 125 || (!c.before.empty() && r.status == 127)) {
            std::printf("[  NOTE    ] no %s here: %s not tried\n", c.before[0].c_str(), c.output);
            continue;
        }
        EXPECT_EQ(r.status, 1) << err;
        EXPECT_EQ(err, std::string("zintra: ") + c.output + " was not written. A file could not be written: " +
                           c.cause + "\n");
        EXPECT_EQ(r.out, "");
    }
    chmod((h.cwd + "ro").c_str(), 0755);
    EXPECT_EQ(names_in(h.cwd), (std::vector<std::string>{"full", "ro", "song.xm"}));
    EXPECT_TRUE(fs::is_empty(h.cwd + "ro"));
    EXPECT_TRUE(fs::is_empty(h.cwd + "full"));
}

// An output name that is a link keeps being one: the file it points to is
// replaced, with its permissions.
TEST_F(CmdlineExport, OutputThroughALinkReplacesWhatItPointsTo) {
    std::string song = testsupport::corpus_path("xm/finefx_ft2.xm");
    if (song.empty()) GTEST_SKIP() << "corpus";
    Home h;
    testsupport::write_file(h.cwd + "kept.wav", "an older file", 13);
    ASSERT_EQ(chmod((h.cwd + "kept.wav").c_str(), 0640), 0);
    fs::create_symlink("kept.wav", h.cwd + "out.wav");
    Result r = h.run({"-nfl", "-o", "out.wav", song});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::is_symlink(h.cwd + "out.wav"));
    EXPECT_EQ(read_text(h.cwd + "kept.wav").substr(0, 4), "RIFF");
    struct stat st {};
    ASSERT_EQ(stat((h.cwd + "kept.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(names_in(h.cwd), (std::vector<std::string>{"kept.wav", "out.wav"}));
}

// A new output gets the mode the user's umask gives any new file; one the
// render replaces keeps its own.
TEST_F(CmdlineExport, NewOutputFollowsTheUmask) {
    std::string song = testsupport::corpus_path("xm/finefx_ft2.xm");
    if (song.empty()) GTEST_SKIP() << "corpus";
    Home h;
    auto mode_of = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000u;
    };
    testsupport::write_file(h.cwd + "kept.wav", "an older file", 13);
    ASSERT_EQ(chmod((h.cwd + "kept.wav").c_str(), 0640), 0);
    struct Case {
        mode_t umask, wanted;
    } cases[] = {{077, 0600}, {022, 0644}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << c.umask);
        fs::remove(h.cwd + "new.wav");
        const mode_t saved = umask(c.umask);  // the program inherits it
        Result made = h.run({"-nfl", "-o", "new.wav", song});
        Result replaced = h.run({"-nfl", "-o", "kept.wav", song});
        umask(saved);
        ASSERT_EQ(made.status, 0) << made.out;
        ASSERT_EQ(replaced.status, 0) << replaced.out;
        EXPECT_EQ(mode_of(h.cwd + "new.wav"), c.wanted);
        EXPECT_EQ(mode_of(h.cwd + "kept.wav"), 0640u);
        EXPECT_EQ(read_text(h.cwd + "kept.wav").substr(0, 4), "RIFF");
    }
}

// A file-size limit reached halfway through the render fails like a full
// disk: reported with status 1, the earlier file kept, nothing left beside it.
TEST_F(CmdlineExport, FileSizeLimitIsAFailureThatKeepsTheEarlierFile) {
    std::string song = testsupport::corpus_path("mod/Gaffeltruck.mod");
    if (song.empty()) GTEST_SKIP() << "corpus";
    Home h;
    h.size_limit = 256 * 1024;
    testsupport::write_file(h.cwd + "out.wav", "an older file", 13);
    Result r = h.run({"-nfl", "-o", "out.wav", song});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("zintra: out.wav was not written. A file could not be written: File too large"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_text(h.cwd + "out.wav"), "an older file");
    EXPECT_EQ(names_in(h.cwd), std::vector<std::string>{"out.wav"});
}

// The song is never the output, whatever name or link leads to it: the
// render is refused with both names, status 1, and the song stays as it was.
TEST_F(CmdlineExport, OutputThatIsTheSongIsRefused) {
    std::string song = testsupport::corpus_path("mod/TDZ3.MOD");
    if (song.empty()) GTEST_SKIP() << "corpus";
    Home h;
    const std::string original = read_text(song);
    struct Case {
        const char* what;
        std::string input;  // made in the current folder from the song
        std::vector<std::string> args;
        bool read_only = false;
    } cases[] = {
        {"the same name", "in.mod", {"-o", "in.mod", "in.mod"}},
        {"another spelling", "in.mod", {"-o", "./in.mod", "in.mod"}},
        {"an absolute path", "in.mod", {"-o", h.cwd + "in.mod", "in.mod"}},
        {"a symbolic link", "in.mod", {"-o", "link.wav", "in.mod"}},
        {"a hard link", "in.mod", {"-o", "hard.wav", "in.mod"}},
        {"\".\" on a song named like the output", "in.wav", {"-o", ".", "in.wav"}},
        {"a read-only song", "in.mod", {"-o", "in.mod", "in.mod"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(h.cwd);
        fs::create_directories(h.cwd);
        std::string input = h.cwd + c.input;
        testsupport::write_file(input, original.data(), original.size());
        fs::create_symlink(input, h.cwd + "link.wav");
        fs::create_hard_link(input, h.cwd + "hard.wav");
        if (c.read_only) chmod(input.c_str(), 0444);
        Result r = h.run(c.args);
        EXPECT_EQ(r.status, 1) << r.out;
        std::string output = c.args[1] == "." ? c.input : c.args[1];
        EXPECT_NE(r.out.find("the output " + output), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("the song " + c.input), std::string::npos) << r.out;
        EXPECT_EQ(read_text(input), original);
        EXPECT_TRUE(fs::is_symlink(h.cwd + "link.wav"));
        EXPECT_EQ(names_in(h.cwd), (std::vector<std::string>{"hard.wav", c.input, "link.wav"}));
    }
}

// Renders to one name at once each write a file of their own and rename it
// over the name: both succeed, and the name holds one complete file.
TEST_F(CmdlineExport, RendersToOneNameAtOnce) {
    REQUIRE_TOOL("soxi");
    std::string song = testsupport::corpus_path("xm/dontyou.xm");
    if (song.empty()) GTEST_SKIP() << "corpus";
    Home h;
    testsupport::write_file(h.cwd + "out.wav", "an older file", 13);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        std::vector<std::pair<pid_t, std::string>> runs;
        for (int i = 0; i < 3; i++) {
            std::string log = h.dir + "log" + std::to_string(i) + ".txt";
            runs.emplace_back(h.start({"-o", "out.wav", song}, log), log);
        }
        for (auto& [pid, log] : runs) {
            Result r = Home::finish(pid, log);
            EXPECT_EQ(r.status, 0) << r.out;
        }
        // Each took a log of its own; the first name holds one of them.
        const long frames = logged_frames(h.render_log());
        check_file(h.cwd + "out.wav", FORMATS[0], frames);
        std::string wav = read_text(h.cwd + "out.wav");
        EXPECT_NE(wav.find_first_not_of('\0', 44), std::string::npos) << "the song sounds";
        EXPECT_EQ(names_in(h.cwd), std::vector<std::string>{"out.wav"});
    }
}

// SIGINT, SIGTERM or SIGHUP (the terminal closed) during a render: the
// render stops, its temporary file is removed, a file of the output's name
// stays as it was, and the status says which signal it was.
// The song lasts three hours, so that the render is still at work when the
// signal comes however late a busy machine sees its file.
TEST_F(CmdlineExport, SignalStopsTheRenderAndLeavesNothing) {
    Home h;
    const std::string song = h.dir + "long.mid";
    testsupport::write_file(song, midi::held_note(96 * 2 * 3600 * 3));
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        testsupport::write_file(h.cwd + "out.ogg", "an older file", 13);
        std::string log = h.dir + "log.txt";
        pid_t pid = h.start({"-nfl", "-of", "ogg", "-o", "out.ogg", song}, log);
        // The signal comes once the render writes its file.
        ASSERT_TRUE(childproc::wait_written(pid, h.cwd, 0)) << "the render writes its file";
        kill(pid, sig);
        Result r = Home::finish(pid, log);
        EXPECT_EQ(r.status, 128 + sig) << r.out;
        EXPECT_EQ(names_in(h.cwd), std::vector<std::string>{"out.ogg"});
        EXPECT_EQ(read_text(h.cwd + "out.ogg"), "an older file");
    }
}

// SIGTERM or SIGHUP (a shutdown, the terminal closed) once a render of a
// long song has begun its file (its progress shows on the terminal): the
// render ends at once with the status a shell expects of a program the
// signal ended, and leaves no output and no temporary file.
TEST_F(CmdlineExport, SignalEndsARenderLeavingNoFile) {
    Home h;
    testsupport::write_file(h.cwd + "long.mid", midi::held_note(5529600));  // 8 hours
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        Home::on_terminal t(h, {"-nfl", "-of", "flac16", "-o", "out.flac", "long.mid"});
        ASSERT_TRUE(t.shows("%")) << t.r.out;
        kill(t.pid, sig);
        Result r = t.finish();
        EXPECT_EQ(r.status, 128 + sig) << r.out;
        EXPECT_NE(r.out.find(std::string("zintra: stopped by ") + (sig == SIGTERM ? "SIGTERM" : "SIGHUP") +
                             "; out.flac was not written"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(names_in(h.cwd), std::vector<std::string>{"long.mid"});
    }
}

// A render killed while it writes (SIGKILL, which no program can catch)
// leaves no file where the user did not ask for one: three killed renders
// and one run again leave the complete output alone, and a killed render
// leaves an earlier output as it was.
TEST_F(CmdlineExport, KilledRenderLeavesNoFileBehind) {
    Home h;
    testsupport::write_file(h.cwd + "tune.mid", midi::held_note(96 * 2 * 60));  // a minute
    // The killed renders take a song of three hours (1.9 GB of WAV): a busy
    // machine may look at the folder late, and the render must still be at
    // work when the signal comes.
    testsupport::write_file(h.cwd + "long.mid", midi::held_note(96 * 2 * 3600 * 3));
    testsupport::write_file(h.cwd + "out.wav", "an older file", 13);
    const std::string log = h.dir + "log.txt";
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        const pid_t pid = h.start({"-nfl", "-o", "out.wav", "long.mid"}, log);
        ASSERT_TRUE(childproc::wait_written(pid, h.cwd, 1 << 20)) << "the render writes a megabyte";
        kill(pid, SIGKILL);
        EXPECT_EQ(Home::finish(pid, log).status, -1);
        EXPECT_EQ(names_in(h.cwd), (std::vector<std::string>{"long.mid", "out.wav", "tune.mid"}));
        EXPECT_EQ(read_text(h.cwd + "out.wav"), "an older file");
    }
    Result r = h.run({"-nfl", "-o", "out.wav", "tune.mid"});
    EXPECT_EQ(r.status, 0) << r.out;
    check_file(h.cwd + "out.wav", FORMATS[0], -1);
    EXPECT_EQ(names_in(h.cwd), (std::vector<std::string>{"long.mid", "out.wav", "tune.mid"}));
}

// A song longer than the program renders (2^31-1 frames) is refused at
// once in every format, one too long for WAV in WAV with FLAC named:
// status 1, the message, no file, the old file as it was.  The songs are
// MIDI files of 37 bytes, one note held for 18 h 3 min or for 8 h.  FLAC
// takes the 8-hour song: its render starts, and a SIGINT ends it leaving
// the old file and nothing else.
TEST_F(CmdlineExport, SongsTooLongAreRefusedFlacTakesOneTooLongForWav) {
    Home h;
    testsupport::write_file(h.cwd + "18h.mid", midi::held_note(12480000));
    testsupport::write_file(h.cwd + "8h.mid", midi::held_note(5529600));
    for (const char* old : {"out.wav", "out.flac", "out.ogg"}) testsupport::write_file(h.cwd + old, "an older file", 13);
    const std::vector<std::string> files{"18h.mid", "8h.mid", "out.flac", "out.ogg", "out.wav"};
    const std::string render = "Too long: the song lasts 18 h 3 min; an export holds at most 13 h 31 min (2^31-1 "
                               "frames at 44100 Hz)\n",
                      wav = "Too long for WAV: a WAV file holds at most 4 GiB of sound (its sizes are 32-bit); FLAC "
                            "holds it (-of flac16 or -of flac24)\n";
    struct Case {
        const char* song;
        const char* frames;
        const std::string& why;
        std::vector<Format> formats;
    } cases[] = {
        {"18h.mid", "2866502756", render, {std::begin(FORMATS), std::end(FORMATS)}},
        {"8h.mid", "1270082756", wav, {FORMATS[0], FORMATS[1]}},
    };
    for (const Case& c : cases)
        for (const Format& f : c.formats) {
            SCOPED_TRACE(std::string(c.song) + " as " + f.name);
            const std::string out = std::string("out.") + f.ext;
            Result r = h.run({"-of", f.name, "-o", out, c.song}, 60);  // a refusal comes at once
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_NE(h.render_log().find(std::string("Project length (frames): ") + c.frames + "\n"),
                      std::string::npos)
                << h.render_log();
            EXPECT_NE(r.out.find("zintra: " + out + " was not written. " + c.why), std::string::npos) << r.out;
            EXPECT_EQ(read_text(h.cwd + out), "an older file");
            EXPECT_EQ(names_in(h.cwd), files);
        }
    // A render speaks English in Russian too.
    std::vector<std::string> russian = h.env();
    russian.insert(russian.end(), {"LANG=ru_RU.UTF-8", "LC_ALL=", "LC_MESSAGES="});
    const std::string said = h.dir + "russian.txt";
    Result ru = Home::finish(childproc::spawn({ZINTRA_PROGRAM, "-o", "out.wav", "8h.mid"}, h.cwd, russian, said, said),
                             said);
    EXPECT_EQ(ru.status, 1) << ru.out;
    EXPECT_NE(ru.out.find("zintra: out.wav was not written. " + wav), std::string::npos) << ru.out;
    EXPECT_EQ(read_text(h.cwd + "out.wav"), "an older file");
    const std::string log = h.dir + "log.txt";
    pid_t pid = h.start({"-nfl", "-of", "flac16", "-o", "out.flac", "8h.mid"}, log);
    ASSERT_TRUE(childproc::wait_written(pid, h.cwd, 0)) << "the FLAC render writes its file";
    kill(pid, SIGINT);
    Result r = Home::finish(pid, log);
    EXPECT_EQ(r.status, 128 + SIGINT) << r.out;
    EXPECT_EQ(r.out.find("Too long"), std::string::npos) << r.out;
    EXPECT_EQ(read_text(h.cwd + "out.flac"), "an older file");
    EXPECT_EQ(names_in(h.cwd), files);
}

// Unknown or malformed values end the program before it does anything,
// naming what is accepted; status 2.
TEST_F(CmdlineExport, BadValuesAreRefused) {
    std::string song = testsupport::corpus_path("xm/ft2_delay_defaults.xm");
    if (song.empty()) GTEST_SKIP() << "corpus";
    Home h;
    struct Case {
        std::vector<std::string> args;
        const char* named;  // in the message
    } cases[] = {
        {{"-of", "mp3", "-o", "out.mp3", song}, "wav16, wav32, flac16, flac24, ogg"},
        {{"-q", "abc", "-of", "ogg", "-o", "out.ogg", song}, "1 (worst) to 100 (best)"},
        {{"-q", "1000", "-of", "ogg", "-o", "out.ogg", song}, "1 (worst) to 100 (best)"},
        {{song, "-o"}, "-o needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Result r = h.run(c.args);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find(c.named), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("display"), std::string::npos) << r.out;
        EXPECT_TRUE(fs::is_empty(h.cwd));
    }
}

// An unknown option, or a render that is not one output of one song (no
// song, a second song or output, an empty word, the command word clearall
// beside it), is a usage error: one line on standard error and status 2,
// before any window, render or file; the settings stay as they were.
TEST_F(CmdlineExport, UsageErrorsEndBeforeAnythingRuns) {
    std::string song = testsupport::corpus_path("xm/ft2_delay_defaults.xm");
    if (song.empty()) GTEST_SKIP() << "corpus";
    Home h;
    const std::string cfg = "// mine\nbuffer 2048\n";
    fs::create_directories(h.config_dir());
    testsupport::write_file(h.config_dir() + "zintra_config.ini", cfg.data(), cfg.size());
    struct Case {
        std::vector<std::string> args;
        std::string says;  // all of standard error
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus; zintra --help lists the options"},
        {{"clearall", "--bogus"}, "unknown option --bogus; zintra --help lists the options"},
        {{"-x", "-o", "out.wav", "song.xm"}, "unknown option -x; zintra --help lists the options"},
        {{"-o", "out.wav"}, "-o needs a song to render: zintra -o OUTPUT SONG"},
        {{"-of", "flac16", "-o", "."}, "-o needs a song to render: zintra -o OUTPUT SONG"},
        {{"-o", "out.wav", "a.mod", "b.xm"},
         "one song per render, but a.mod and b.xm were given: zintra -o OUTPUT SONG"},
        {{"-o", "-of", "wav16", "song.xm"},
         "-o needs a value before -of: a file name, \".\" (named after the song) or \"exporttest\""},
        {{"-o", "out.wav", song, "clearall"},
         "clearall does not go with a render: zintra clearall alone, or zintra -o OUTPUT SONG"},
        {{"clearall", "-o", "out.wav", song},
         "clearall does not go with a render: zintra clearall alone, or zintra -o OUTPUT SONG"},
        {{"-o", "a.wav", "-o", "b.wav", song},
         "one output per render, but a.wav and b.wav were given: zintra -o OUTPUT SONG"},
        {{"-o", "out.wav", "", song}, "an empty argument (\"\") is no song: zintra -o OUTPUT SONG"},
        {{"-o", "", song}, "-o \"\": not accepted; give a file name, \".\" (named after the song) or \"exporttest\""},
        {{"-o", "out.wav", "\x1b[2J.xm", "\x1b]0;title\x07.xm"},
         "one song per render, but \\x1b[2J.xm and \\x1b]0;title\\x07.xm were given: zintra -o OUTPUT SONG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::string err;
        Result r = h.run_apart(c.args, &err, 120);
        EXPECT_EQ(r.status, 2) << err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(err, "zintra: " + c.says + "\n");
        EXPECT_TRUE(fs::is_empty(h.cwd));
        EXPECT_EQ(read_text(h.config_dir() + "zintra_config.ini"), cfg);
        EXPECT_FALSE(fs::exists(h.runtime_dir() + "/zintra")) << "nothing ran, not even the log";
    }
}

// Without a display, a file to open (no export) is a clean failure: the
// error and the terminal's copy of the log on standard error, nothing on
// standard output, status 1; the error comes with the console log off too.
TEST_F(CmdlineExport, NoDisplayFailsCleanly) {
    Home h;
    const std::string error =
        "zintra: Can't open the display. To render a song without one: zintra -o song.wav song.xm\n";
    std::string err;
    Result r = h.run_apart({"song.xm"}, &err, 120);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(err.find(error), std::string::npos) << err;
    EXPECT_NE(err.find("No videodriver selected. Default: sdl\n"), std::string::npos) << err;
    r = h.run_apart({"-ncl", "song.xm"}, &err, 120);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(err, error);
    Result help = h.run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Zintra v2.1.2b (Dec 14 2024)\nUsage: ", 0), 0u) << help.out;
}

// Bytes of a file reach neither the terminal nor the log raw.  A project
// cut short in a block whose tag is the escape that clears the screen, or
// the one that sets the terminal's title, is refused naming the tag
// escaped; a MIDI file's track name and an XM's song and instrument names
// made of escapes render, their texts in the log escaped.  No escape byte
// anywhere.
TEST_F(CmdlineExport, FileBytesReachTheTerminalEscaped) {
    Home h;
    const std::vector<uint8_t> project = tune_project(h);
    const std::vector<files::file_block> blocks = files::blocks_of(project);
    ASSERT_GT(blocks.size(), 3u);
    // The first blocks, then one of that tag that says 1000 bytes and holds 3.
    auto cut_in = [&](const std::string& tag) {
        std::vector<uint8_t> b(project.begin(), project.begin() + long(blocks[3].at));
        b.insert(b.end(), tag.begin(), tag.end());
        return b + std::vector<uint8_t>{0xE8, 0x03, 0, 0, 'a', 'b', 'c'};
    };
    const std::string escapes = "\x1b[2J\x1b]0;pwned\x07\x9b" "2J";
    tracker::xm_file x;
    x.looped_square = true;
    x.name = escapes;
    x.instruments = {{escapes, 64}};
    x.patterns = {{64, {{0, 0, 49, 1, 0, 0, 0}}}};
    const std::string log_name = h.dir + "run/zintra/zintra_render_log.txt";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int status;
        std::string says;    // all of standard error
        std::string logged;  // in the render's log
    } cases[] = {
        {"clear.zintra", cut_in("\x1b[2J"), 1,
         "zintra: can't load clear.zintra: cut short in block \\x1b[2J; the log: " + log_name + "\n",
         "load_block(): can't read the data of block \\x1b[2J; required size 1000; received 3\n"},
        {"title.zintra", cut_in("\x1b]0;"), 1,
         "zintra: can't load title.zintra: cut short in block \\x1b]0;; the log: " + log_name + "\n",
         "load_block(): can't read the data of block \\x1b]0;; required size 1000; received 3\n"},
        {"named.mid",
         midi::header(0, 1, 96) + midi::track(std::vector<uint8_t>{0} + midi::name(escapes + "\nx") +
                                               std::vector<uint8_t>{0, 0x90, 60, 64, 0x60, 0x80, 60, 0}),
         0, "", "Track Name: \\x1b[2J\\x1b]0;pwned\\x07\\x9b2J\\x0ax\n"},
        {"named.xm", x.build(), 0, "", "Project length (frames): "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testsupport::write_file(h.cwd + c.name, c.bytes));
        std::string err;
        Result r = h.run_apart({"-o", "out.wav", c.name}, &err, 120);
        EXPECT_EQ(r.status, c.status) << err;
        EXPECT_EQ(err, c.says);
        const std::string log = h.render_log();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        for (const std::string& text : {r.out, err, log})
            EXPECT_EQ(text.find_first_of("\x1b\x07\x9b"), std::string::npos) << text;
    }
    // A song whose file name holds the escapes: "-o ." gives the output its
    // name, and the result line shows both escaped, as "exporttest" does.
    const std::string song = "\x1b]0;pwned\x07.mid", shown = "\\x1b]0;pwned\\x07";
    ASSERT_TRUE(testsupport::write_file(h.cwd + song, testsupport::read_file(h.cwd + "named.mid")));
    struct Named {
        const char* output;
        std::string line;  // how standard output begins
    } named[] = {{".", "zintra: wrote " + shown + ".wav (wav16): "},
                 {"exporttest", "zintra: rendered " + shown + ".mid in "}};
    for (const Named& n : named) {
        SCOPED_TRACE(n.output);
        std::string err;
        Result r = h.run_apart({"-o", n.output, song}, &err, 120);
        EXPECT_EQ(r.status, 0) << err;
        EXPECT_EQ(r.out.rfind(n.line, 0), 0u) << r.out;
        for (const std::string& text : {r.out, err, h.render_log()})
            EXPECT_EQ(text.find_first_of("\x1b\x07\x9b"), std::string::npos) << text;
    }
    EXPECT_TRUE(fs::exists(h.cwd + "\x1b]0;pwned\x07.wav"));
}

// Songs a damaged file makes long beyond any render are refused at once,
// in little memory (the program runs under a 256 MB address-space cap,
// but for sanitizer builds, which reserve more than that up front): a
// project whose first pattern starts a billion lines out (it crashed), or
// half a billion (it took 2 GB), one whose pattern would end past the
// last line a song reaches (it was left out of a render that succeeded)
// and so is moved back with a warning, and a MIDI file of 600 sequences
// each a note 2^28 - 1 ticks long (2 GB).  No output file is left.
TEST_F(CmdlineExport, SongsPlacedFarOutAreRefusedInLittleMemory) {
    Home h;
    const std::vector<uint8_t> project = tune_project(h);
    // The first pattern's start and lines.
    size_t at = 0;
    uint32_t lines = 0;
    for (const files::file_block& b : files::blocks_of(project)) {
        if (b.id == "PLIN" && !at) lines = tbytes_get_le32(&project[b.at + 8]);
        if (b.id == "PXXX" && !at) at = b.at + 8;
    }
    ASSERT_TRUE(at && lines) << "a pattern with its lines and start";
    const uint32_t last = INT32_MAX - lines;  // the last start that keeps the pattern in the song
    const std::string moved = "pattern 0 starts at line % and would end past the last line a song reaches "
                              "(2147483647); it was "
                              "moved to line " + std::to_string(last);
    struct Case {
        std::string name;
        uint32_t x;
        bool moved;
    } cases[] = {{"far.zintra", 1073741817, false}, {"half.zintra", 536870912, false},
                 {"edge.zintra", last, false},      {"past.zintra", last + 1, true},
                 {"end.zintra", 2147483644, true}};
    for (const Case& c : cases) {
        std::vector<uint8_t> f = project;
        tbytes_put_le32(&f[at], c.x);
        testsupport::write_file(h.cwd + c.name, f);
    }
    const std::vector<uint8_t> one =
        midi::track(midi::vlq(0x0FFFFFFF) + midi::bytes{0x90, 60, 100} + midi::vlq(1) + midi::bytes{0x80, 60, 0});
    std::vector<uint8_t> sequences = midi::header(2, 600, 1);
    for (int t = 0; t < 600; t++) sequences = sequences + one;
    testsupport::write_file(h.cwd + "sequences.mid", sequences);
    const std::vector<std::string> there = names_in(h.cwd);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::vector<std::string> cap;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    const std::vector<std::string> cap;
#else
    const std::vector<std::string> cap{"prlimit", "--as=268435456"};
#endif
#else
    const std::vector<std::string> cap{"prlimit", "--as=268435456"};
#endif
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({"sequences.mid", 0, false});
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        std::string err;
        const Result r = h.run_apart({"-o", "out.wav", c.name}, &err, 60, cap);
        EXPECT_EQ(r.status, 1) << err;
        EXPECT_NE(err.find("zintra: out.wav was not written. Too long: the song lasts "), std::string::npos) << err;
        std::string warning = moved;
        warning.replace(warning.find('%'), 1, std::to_string(c.x));
        EXPECT_EQ(err.find("zintra: warning: " + c.name + " is damaged: " + warning) != std::string::npos, c.moved)
            << err;
        EXPECT_EQ(err.find("rendering what was kept"), std::string::npos) << "nothing is rendered: " << err;
        EXPECT_EQ(names_in(h.cwd), there);
    }
}

// Patterns the window moved before the song's first line are no damage:
// a project of them opens and renders without a word, one whose patterns
// all lie there is an empty song, and only a start no window gives
// (INT32_MIN) is said.
TEST_F(CmdlineExport, PatternsMovedBeforeTheSongAreNoDamage) {
    Home h;
    const std::vector<uint8_t> project = tune_project(h);
    std::vector<size_t> starts;
    for (const files::file_block& b : files::blocks_of(project))
        if (b.id == "PXXX") starts.push_back(b.at + 8);
    ASSERT_EQ(starts.size(), 2u) << "the tempo pattern and the tune's";
    auto placed = [&](const char* name, std::vector<int32_t> x) {
        std::vector<uint8_t> f = project;
        for (size_t i = 0; i < x.size(); i++) tbytes_put_le32(&f[starts[i]], uint32_t(x[i]));
        testsupport::write_file(h.cwd + name, f);
    };
    const struct {
        const char* name;
        std::vector<int32_t> x;
        int status;
        std::string says;  // the whole of standard error
    } cases[] = {
        {"one.zintra", {-436}, 0, ""},
        {"first.zintra", {0, ZINTRA_FIRST_START_LINE}, 0, ""},
        {"all.zintra", {-436, -5872}, 1,
         "zintra: can't render all.zintra: the song is empty: its 2 patterns end before its first line; nothing "
         "rendered; the log: "},
        {"min.zintra", {0, INT32_MIN}, 0,
         "zintra: warning: min.zintra is damaged: pattern 1 starts at line -2147483648 and ends before the song's "
         "first line; it is never heard; rendering what was kept; the log: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        placed(c.name, c.x);
        std::string err;
        const Result r = h.run_apart({"-o", "out.wav", c.name}, &err, 60);
        EXPECT_EQ(r.status, c.status) << err;
        EXPECT_EQ(err.substr(0, c.says.size()), c.says);
        if (c.says.empty()) {
            EXPECT_EQ(err, "");
        }
        EXPECT_EQ(r.out.rfind("zintra: wrote out.wav", 0) == 0, c.status == 0) << r.out;
        fs::remove(h.cwd + "out.wav");
    }
}

}  // namespace
