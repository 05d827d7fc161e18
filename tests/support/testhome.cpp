#include "testhome.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {
namespace {

// Names the folder for the processes a test starts from its own program
// (a death test's fresh process): they work in it and leave it to the
// process that made it.
constexpr const char* INHERITED = "ZINTRA_TEST_PROCESS_DIR";

struct process_home {
    std::string dir;
    bool owned = false;

    process_home() {
        std::error_code ec;
        if (const char* parent = getenv(INHERITED); parent && *parent && std::filesystem::is_directory(parent, ec)) {
            dir = parent;
            return;
        }
        const char* home = getenv("ZINTRA_TEST_HOME");
        std::string base = home && *home ? home : ZINTRA_DEFAULT_TEST_HOME;
        std::filesystem::create_directories(base);
        std::string tmpl = base + "/p" + std::to_string(getpid()) + "-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) {
            perror("mkdtemp");
            abort();
        }
        dir = std::string(buf.data()) + "/";
        owned = true;
        setenv(INHERITED, dir.c_str(), 1);
        std::filesystem::create_directories(dir + "home");
        std::filesystem::create_directories(dir + "config");
        mkdir((dir + "run").c_str(), 0700);
        setenv("HOME", (dir + "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir + "run").c_str(), 1);
        setenv("XDG_STATE_HOME", (dir + "state").c_str(), 1);
        setenv("LC_ALL", "", 1);
        setenv("LC_MESSAGES", "", 1);
        setenv("LANG", "en_US.UTF-8", 1);
    }
    ~process_home() {
        if (owned && !getenv("ZINTRA_KEEP_TEST_FILES")) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
};

// Made while the program starts, so the environment is set before any
// test code runs; removed after everything that ran later (the handlers
// given to atexit in main included).
[[maybe_unused]] const std::string& g_made_at_start = process_dir();

}  // namespace

const std::string& process_dir() {
    static process_home home;
    return home.dir;
}

std::string enter_own_folder() {
    char buf[4096];
    std::string left = getcwd(buf, sizeof buf) ? buf : "";
    const std::string own = process_dir() + "cwd";
    std::filesystem::create_directories(own);
    if (chdir(own.c_str()) != 0) perror("chdir");
    return left;
}

}  // namespace testsupport
