// TEMPORARY: what the preference pages call in windows that are not built
// yet (the module visualizer settings).  Replaced when they land.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

// The module visualizer settings dialog: mode 0 the current module's
// parameters, 1 the defaults.
void open_module_visualizer_settings(window* win, int mode, window_manager* wm);

// What the stand-ins were asked, for the tests.
struct zintra_prefs_links_calls {
    int visualizer_settings;
    int visualizer_mode;
};
extern zintra_prefs_links_calls zintra_prefs_links;
