// The folder of a test process, shared by the GoogleTest programs and the
// fuzz replays (which do without GoogleTest).
#pragma once

#include <string>

namespace testsupport {

// A fresh folder for this test process, ending in '/', made before main
// below $ZINTRA_TEST_HOME (or the build tree's testhome/) and removed when
// the process ends (unless ZINTRA_KEEP_TEST_FILES is set).  $HOME,
// $XDG_CONFIG_HOME, $XDG_RUNTIME_DIR and $XDG_STATE_HOME point below it
// from the start, so the virtual disks 2:/, 3:/ and 4:/ of the code under
// test land there.  A test program started from within a test (a death
// test's fresh process) works in the folder of the process that started it
// and leaves its removal to that process.
const std::string& process_dir();

// Makes the process folder's "cwd/" the current folder, so that what the
// code under test writes to disk 1:/ goes with the process folder.
// Returns the folder it left ("" when unknown).
std::string enter_own_folder();

}  // namespace testsupport
