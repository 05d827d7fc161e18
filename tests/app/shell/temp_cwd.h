// A fresh current folder for one test: "1:/" (the session files, the
// clipboards) lands there instead of the folder shared by every program.
#pragma once

#include <unistd.h>

#include <string>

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

}  // namespace mainwin
