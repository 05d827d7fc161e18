// Helpers shared by the test programs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "testhome.h"

namespace testsupport {

// process_dir() (testhome.h) is the process's own folder; while the tests
// run, the current folder (disk 1:/) is its "cwd/".

// A new empty folder below process_dir(), ending in '/'.
std::string make_temp_dir(const std::string& hint = "t");

// True when the run demands the outside corpus and tools: the variable
// ZINTRA_REQUIRE_CORPUS is set to anything but "" or "0" (./test sets it).
// A missing corpus file or tool is then a failure, never a skip.
bool corpus_required();

// Path of a file in the shared outside corpus, or "" when it is not there.
// Under corpus_required() a missing file also fails the running test.
std::string corpus_path(const std::string& relative);

// True when an outside program is on PATH.  Under corpus_required() a
// missing program also fails the running test.
bool have_tool(const std::string& name);

namespace detail {
// The same look-ups without recording anything (for the macros below).
std::string find_corpus(const std::string& relative);
bool find_tool(const std::string& name);
}  // namespace detail

// Path of a file of the source tree (fixtures, seed files), named relative
// to the top of the tree.
std::string source_path(const std::string& relative);

// Runs a program (no shell) and waits.  Returns its exit status, or -1
// when it could not be started.  Standard output goes to out when given.
int run_tool(const std::vector<std::string>& argv, std::string* out = nullptr,
             const std::string& stdin_file = "");

// The timidity command that renders a MIDI file to a WAV file (or /dev/null):
// with the free instrument set that tools/install-deps installs, since the
// default configuration names a sound font a minimal system lacks.
std::vector<std::string> timidity_command(const std::string& midi, const std::string& wav_out);

// Runs fn in a child process whose files cannot grow past `limit` bytes
// (writes beyond fail as on a full disk; SIGXFSZ is ignored) and returns
// what fn returned (0..255), or -1 when the child could not run or died.
int with_file_size_limit(uint64_t limit, int (*fn)(void* user), void* user);
template <class F>
int with_file_size_limit(uint64_t limit, F&& fn) {
    return with_file_size_limit(limit, [](void* u) { return (*static_cast<std::remove_reference_t<F>*>(u))(); }, &fn);
}

// The same in this process, for the life of the object: writes past
// `limit` bytes fail; the old limit and SIGXFSZ handling come back at the
// end.  ok() is false when the limit could not be set.
class file_size_limit {
public:
    explicit file_size_limit(uint64_t limit);
    ~file_size_limit();
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;
    bool ok() const { return ok_; }

private:
    uint64_t old_cur_ = 0, old_max_ = 0;
    void (*old_handler_)(int) = nullptr;
    bool ok_ = false;
};

// A folder that this thread cannot write into, for the life of the
// object: its mode becomes 0555, and as root (who writes anywhere) the
// thread's file-system identity becomes nobody's.  Both come back at the
// end.
class read_only_folder {
public:
    explicit read_only_folder(const std::string& path);
    ~read_only_folder();
    read_only_folder(const read_only_folder&) = delete;
    read_only_folder& operator=(const read_only_folder&) = delete;
    bool ok() const { return ok_; }

private:
    std::string path_;
    unsigned old_mode_ = 0;
    int old_fsuid_ = -1;
    bool ok_ = false;
};

// Polls cond() until it holds (true) or `timeout_ms` have passed (what it
// says then): for what another thread does, which a busy machine may
// schedule late.  The default is generous; only a failing run waits it out.
template <class F>
bool wait_until(F cond, int timeout_ms = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<uint8_t> read_file(const std::string& path);
bool write_file(const std::string& path, const void* data, size_t size);
bool write_file(const std::string& path, const std::vector<uint8_t>& data);

}  // namespace testsupport

// Ends the current test (or the helper it is in) when something outside is
// missing or not what the test needs: a failure under corpus_required(),
// otherwise a skip that names the cause.
#define OUTSIDE_MISSING(what)                                                        \
    do {                                                                             \
        if (testsupport::corpus_required())                                          \
            FAIL() << (what) << " (ZINTRA_REQUIRE_CORPUS is set)";                  \
        else                                                                         \
            GTEST_SKIP() << (what);                                                  \
    } while (0)

// Needs an outside program on PATH.
#define REQUIRE_TOOL(name)                                                           \
    do {                                                                             \
        if (!testsupport::detail::find_tool(name))                                   \
            OUTSIDE_MISSING(std::string(name) + " not installed");                   \
    } while (0)

// Needs a file (or folder) of the outside corpus, named relative to it.
#define REQUIRE_CORPUS(relative)                                                     \
    do {                                                                             \
        if (testsupport::detail::find_corpus(relative).empty())                      \
            OUTSIDE_MISSING("corpus file " + std::string(relative) + " missing");    \
    } while (0)
