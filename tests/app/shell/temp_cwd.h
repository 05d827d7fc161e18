// A fresh current folder for one test: "1:/" (the session files, the
// clipboards) lands there instead of the folder shared by every program.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>

#include "mainwin_fixture.h"
#include "tests/support/testsupport.h"

namespace mainwin {

struct temp_cwd {
    std::string old, dir;
    temp_cwd() : dir(testsupport::make_temp_dir("cwd")) {
        char buf[4096];
        old = getcwd(buf, sizeof buf) ? buf : ".";
        if (chdir(dir.c_str()) != 0) dir.clear();
    }
    ~temp_cwd() {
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
