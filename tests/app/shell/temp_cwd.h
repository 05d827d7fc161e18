// A fresh current folder for one test ("1:/"), and the program's private
// folder ("4:/": the session files, the clipboards) without the files an
// earlier test of the process left there.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "mainwin_fixture.h"
#include "tests/support/testsupport.h"

namespace mainwin {

// The folder of disk "4:/", ending in '/'.
inline std::string private_dir() {
    char* p = tfs_make_filename(nullptr, "4:/", 1);
    std::string s = p ? p : "";
    tmem_free(p);
    return s;
}

// Removes the session and clipboard files from the private folder.
inline void clear_private_files() {
    std::error_code ec;
    const std::string dir = private_dir();
    if (dir.empty()) return;
    for (const auto& f : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = f.path().filename().string();
        if (name.rfind(".zintra_prev_session", 0) == 0 || name.rfind(".zintra_clipboard.", 0) == 0)
            std::filesystem::remove(f.path(), ec);
    }
}

struct temp_cwd {
    std::string old, dir;
    temp_cwd() : dir(testsupport::make_temp_dir("cwd")) {
        char buf[4096];
        old = getcwd(buf, sizeof buf) ? buf : ".";
        if (chdir(dir.c_str()) != 0) dir.clear();
        clear_private_files();
    }
    ~temp_cwd() {
        clear_private_files();
        if (chdir(old.c_str()) != 0) old.clear();
    }
    temp_cwd(const temp_cwd&) = delete;
    temp_cwd& operator=(const temp_cwd&) = delete;
};

// The main-window fixture working in a current folder of its own (`dir`).
class CwdMainWin : public MainWin {
protected:
    std::unique_ptr<temp_cwd> cwd;
    std::string dir;

    void SetUp() override {
        MainWin::SetUp();
        cwd = std::make_unique<temp_cwd>();
        dir = cwd->dir;
    }
    void TearDown() override {
        MainWin::TearDown();
        cwd.reset();
    }
};

}  // namespace mainwin
