/*
 * Gives tests their folders, outside files, child processes and deliberately failing file systems.
 * Loading it registers a GoogleTest environment that moves the run into a folder below
 * process_dir(), where make_temp_dir also puts its folders. The corpus and tool look-ups share one
 * switch, ZINTRA_REQUIRE_CORPUS, which turns a missing item from a quiet empty answer into a test
 * failure. The limit and read-only guards change the state of the process when constructed and put
 * it back when destroyed, so their scope bounds the effect.
 */
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <fcntl.h>
#include <spawn.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {
namespace {

// The tests run in a current folder of their own below the process's
// folder, so that what the code under test writes to the current folder
// (disk 1:/) goes with the process's folder.  The folder the program was
// started in comes back before GoogleTest writes its reports, which it
// names from there.
class OwnCurrentFolder : public testing::Environment {
public:
    void SetUp() override { started_in_ = enter_own_folder(); }
    void TearDown() override {
        if (!started_in_.empty() && chdir(started_in_.c_str()) != 0) perror("chdir");
    }

private:
    std::string started_in_;
};

// Registered during static initialisation, so it is in place before the tests run. GoogleTest owns
// the object and deletes it.
testing::Environment* const g_own_cwd = testing::AddGlobalTestEnvironment(new OwnCurrentFolder);

}  // namespace

// One counter serves every hint: "a" and then "b" give a1/ and b2/, and asking twice for the same
// hint gives two folders.
std::string make_temp_dir(const std::string& hint) {
    static int counter = 0;
    std::string d = process_dir() + hint + std::to_string(++counter) + "/";
    std::filesystem::create_directories(d);
    return d;
}

// Unset, empty and "0" mean no; any other value, even "no", means yes.
bool corpus_required() {
    const char* v = getenv("ZINTRA_REQUIRE_CORPUS");
    return v && *v && std::strcmp(v, "0") != 0;
}

std::string detail::find_corpus(const std::string& relative) {
    const char* c = getenv("ZINTRA_CORPUS");
    std::string dir = (c && *c) ? c : ZINTRA_DEFAULT_CORPUS;
    if (dir.empty()) return "";
    std::string p = dir + "/" + relative;
    return std::filesystem::exists(p) ? p : "";
}

std::string corpus_path(const std::string& relative) {
    std::string p = detail::find_corpus(relative);
    // The failure is not fatal: the caller still gets "" and must cope with it.
    if (p.empty() && corpus_required())
        ADD_FAILURE() << "corpus file " << relative << " missing (ZINTRA_REQUIRE_CORPUS is set)";
    return p;
}

bool have_tool(const std::string& name) {
    bool found = detail::find_tool(name);
    if (!found && corpus_required()) ADD_FAILURE() << name << " not installed (ZINTRA_REQUIRE_CORPUS is set)";
    return found;
}

bool detail::find_tool(const std::string& name) {
    const char* path = getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // With "/usr/bin:/bin" the entries start at 0 and 9; the last one ends at 13, the size, so
    // start becomes 14 and the loop stops.
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string cand = p.substr(start, end - start) + "/" + name;
        if (access(cand.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

std::string source_path(const std::string& relative) { return std::string(ZINTRA_SOURCE_DIR) + "/" + relative; }

std::vector<std::string> timidity_command(const std::string& midi, const std::string& wav_out) {
    std::vector<std::string> argv{"timidity"};
    if (access("/etc/timidity/freepats.cfg", R_OK) == 0) argv.insert(argv.end(), {"-c", "/etc/timidity/freepats.cfg"});
    argv.insert(argv.end(), {"-Ow", "-o", wav_out, midi});
    return argv;
}

// Returns the exit code of the tool, or -1 when it could not be started or was ended by a signal.
// Its error output is dropped, and so is its standard output when out is null.
int run_tool(const std::vector<std::string>& argv, std::string* out, const std::string& stdin_file) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int pipefd[2] = {-1, -1};
    if (out) {
        if (pipe(pipefd) != 0) return -1;
        posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
        posix_spawn_file_actions_addclose(&fa, pipefd[0]);
        posix_spawn_file_actions_addclose(&fa, pipefd[1]);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (!stdin_file.empty())
        posix_spawn_file_actions_addopen(&fa, 0, stdin_file.c_str(), O_RDONLY, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's copy of the write end has to go first, or the read below would never see the
    // end of the pipe.
    if (out) close(pipefd[1]);
    if (rc != 0) {
        if (out) close(pipefd[0]);
        return -1;
    }
    // Emptied before waitpid: a tool that had filled the pipe would block in its write and never
    // exit.
    if (out) {
        out->clear();
        char buf[65536];
        ssize_t n;
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out->append(buf, size_t(n));
        close(pipefd[0]);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

file_size_limit::file_size_limit(uint64_t limit) {
    struct rlimit r {};
    if (getrlimit(RLIMIT_FSIZE, &r) != 0) return;
    old_cur_ = r.rlim_cur;
    old_max_ = r.rlim_max;
    // Ignored, the signal no longer kills the process, and a write past the limit fails with EFBIG
    // instead.
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit moves; with the hard one untouched, the destructor may raise it again
    // without privileges.
    r.rlim_cur = rlim_t(limit);
    ok_ = setrlimit(RLIMIT_FSIZE, &r) == 0;
}

file_size_limit::~file_size_limit() {
    struct rlimit r {};
    r.rlim_cur = rlim_t(old_cur_);
    r.rlim_max = rlim_t(old_max_);
    if (ok_) setrlimit(RLIMIT_FSIZE, &r);
    signal(SIGXFSZ, old_handler_);
}

read_only_folder::read_only_folder(const std::string& path) : path_(path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || chmod(path.c_str(), 0555) != 0) return;
    old_mode_ = st.st_mode & 07777;
    ok_ = true;
    // Root passes over the mode bits, so file access switches to an unprivileged user; setfsuid
    // returns the previous id.
    if (geteuid() == 0) old_fsuid_ = setfsuid(65534);
}

read_only_folder::~read_only_folder() {
    // The user comes back first, since the chmod needs the rights of the folder's owner or root.
    if (old_fsuid_ >= 0) setfsuid(uid_t(old_fsuid_));
    if (ok_) chmod(path_.c_str(), mode_t(old_mode_));
}

int with_file_size_limit(uint64_t limit, int (*fn)(void* user), void* user) {
    fflush(nullptr);  // nothing buffered is written twice
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        file_size_limit in_child(limit);
        if (!in_child.ok()) _exit(254);
        // _exit skips the static destructors, one of which would remove the process folder the
        // parent still uses. It flushes no stdio either, so fn must flush what it writes. Only the
        // low 8 bits arrive: -1 comes back as 255, 256 as 0.
        _exit(fn(user) & 0xFF);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> read_file(const std::string& path) {
    // Plain reads: a file that goes while it is read (a /proc entry of a
    // descriptor the child closes) gives what was read, where a stream
    // would throw.
    std::vector<uint8_t> d;
    // A file that cannot be opened gives the same empty result as an empty file.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return d;
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        d.insert(d.end(), buf, buf + n);
    }
    close(fd);
    return d;
}

// Replaces what the file held. When it cannot be opened, the write does nothing and the result is
// false.
bool write_file(const std::string& path, const void* data, size_t size) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), std::streamsize(size));
    return bool(f);
}

bool write_file(const std::string& path, const std::vector<uint8_t>& data) {
    return write_file(path, data.data(), data.size());
}

}  // namespace testsupport
