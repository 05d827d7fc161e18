// Helpers shared by the test programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder for this test process (removed at exit), ending in '/'.
// $HOME, $XDG_CONFIG_HOME and $XDG_RUNTIME_DIR point below it from process
// start, so the virtual disks 2:/ and 3:/ of the code under test land there.
const std::string& process_dir();
// A new empty folder below process_dir(), ending in '/'.
std::string make_temp_dir(const std::string& hint = "t");

// Path of a file in the shared outside corpus, or "" when the corpus is
// not there (tests then skip).
std::string corpus_path(const std::string& relative);

// True when an outside program is on PATH.
bool have_tool(const std::string& name);

// Runs a program (no shell) and waits.  Returns its exit status, or -1
// when it could not be started.  Standard output goes to out when given.
int run_tool(const std::vector<std::string>& argv, std::string* out = nullptr,
             const std::string& stdin_file = "");

std::vector<uint8_t> read_file(const std::string& path);
bool write_file(const std::string& path, const void* data, size_t size);
bool write_file(const std::string& path, const std::vector<uint8_t>& data);

}  // namespace testsupport

// Skips the current test when an outside tool is missing.
#define REQUIRE_TOOL(name)                                                   \
    do {                                                                     \
        if (!testsupport::have_tool(name)) GTEST_SKIP() << name " not installed"; \
    } while (0)
