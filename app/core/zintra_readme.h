// The README, the user's guide to the keys, the buttons and the rest: where
// it is looked for, and "Read more", which opens it with the desktop's
// opener.
#pragma once

#include <string>
#include <vector>

struct window_manager;

// The places looked at, in order: the copy installed with the program
// (<bin>/../share/doc/zintra/README.md, from the running program's own
// folder), then the source tree's the program was built from.  Never the
// current folder.
std::vector<std::string> zintra_readme_places();
// Replaces the places for tests; null restores the program's own.
void zintra_readme_set_places(const std::vector<std::string>* places);
// The first place that holds a readable README, or "" when none does.
std::string zintra_readme_path();
// Opens the README with the desktop's opener.  When there is none, or the
// opener cannot be started, a message says where it was looked for, or
// where it is.
void zintra_open_readme(window_manager* wm);
