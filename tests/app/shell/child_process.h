// Child processes of the shell's tests: the built program (or a tool) run
// with home, configuration, runtime and current folders of its own and no
// display, its output kept in files.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/testsupport.h"

extern char** environ;

namespace childproc {

// A file's contents as text ("" when it cannot be read).
inline std::string read_text(const std::string& path) {
    std::vector<uint8_t> d = testsupport::read_file(path);
    return std::string(d.begin(), d.end());
}

// Starts argv (argv[0] looked up on PATH when it names no folder) in the
// folder cwd, with this process's environment changed by `changes`:
// "NAME=value" sets a variable, "NAME" alone removes it.  Standard input
// comes from /dev/null, standard output goes to `out` and standard error to
// `err` (one file when the names are equal).  Everything is made before the
// fork: the child only changes folder, opens its files and executes.  A
// non-zero size_limit is the child's file-size limit in bytes, as a shell's
// ulimit -f sets it (SIGXFSZ at its default).  The child's id, or -1 when
// there is none.
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::vector<std::string>& changes, const std::string& out, const std::string& err,
                   uint64_t size_limit = 0) {
    auto name_of = [](std::string_view v) { return v.substr(0, v.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
        bool changed = false;
        for (const std::string& c : changes) changed |= name_of(*e) == name_of(c);
        if (!changed) env.emplace_back(*e);
    }
    for (const std::string& c : changes)
        if (c.find('=') != std::string::npos) env.push_back(c);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const bool one_file = out == err;

    pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (size_limit) {
        signal(SIGXFSZ, SIG_DFL);
        const struct rlimit rl {rlim_t(size_limit), rlim_t(size_limit)};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(125);
    }
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = one_file ? o : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || e < 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
}

// Waits for a child for at most `timeout`, then kills it.  Its exit
// status, or -1 when a signal ended it; *killed tells whether the wait ran
// out.
inline int wait_exit(pid_t pid, std::chrono::seconds timeout, bool* killed = nullptr) {
    if (killed) *killed = false;
    if (pid <= 0) return -1;
    int st = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            if (killed) *killed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// How much of a new file in `folder` a child has written: the size of a
// file there that it holds open for writing (one without a name yet, too),
// or -1 while it holds none.
inline int64_t written_in(pid_t pid, const std::string& folder) {
    const std::string proc = "/proc/" + std::to_string(pid) + "/";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(proc + "fd", ec)) {
        std::error_code link_ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), link_ec).string();
        if (link_ec || target.rfind(folder, 0) != 0) continue;
        const std::string info = read_text(proc + "fdinfo/" + entry.path().filename().string());
        const size_t at = info.find("flags:");
        const long flags = at == std::string::npos ? 0 : std::strtol(info.c_str() + at + 6, nullptr, 8);
        struct stat st {};
        if ((flags & O_ACCMODE) != O_RDONLY && stat(entry.path().c_str(), &st) == 0) return int64_t(st.st_size);
    }
    return -1;
}

// Waits until the child has written at least `bytes` of a new file in
// `folder` (written_in); false when it ended or a minute passed first.
inline bool wait_written(pid_t pid, const std::string& folder, int64_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (written_in(pid, folder) < bytes) {
        siginfo_t ended{};  // looked at, not reaped: its status stays for the wait
        if (std::chrono::steady_clock::now() > deadline ||
            (waitid(P_PID, id_t(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Folders of a child's own: dir is its home (configuration in dir/.config,
// the runtime folder dir/run, private, the state folder dir/.local/state),
// cwd (dir/work/) its current folder.
struct private_home {
    std::string dir, cwd;
    explicit private_home(const std::string& hint) {
        dir = testsupport::make_temp_dir(hint);
        cwd = dir + "work/";
        std::filesystem::create_directories(cwd);
        std::filesystem::create_directories(runtime_dir());
        chmod(runtime_dir().c_str(), 0700);
    }
    std::string runtime_dir() const { return dir + "run"; }
    // The program's private folder there: the session and the clipboards.
    std::string private_dir() const { return dir + ".local/state/zintra/"; }
    // The environment changes (for spawn) that point a child at these
    // folders and away from any display.
    std::vector<std::string> env() const {
        return {"HOME=" + dir,         "XDG_CONFIG_HOME=" + dir + ".config", "XDG_RUNTIME_DIR=" + runtime_dir(),
                "XDG_STATE_HOME=" + dir + ".local/state", "DISPLAY", "WAYLAND_DISPLAY"};
    }
};

}  // namespace childproc
