// TEMPORARY: stand-in for the module visualizer settings until the module
// view lands.
#include "app/shell/zintra_prefs_links_temp.h"


zintra_prefs_links_calls zintra_prefs_links{};

void open_module_visualizer_settings(window*, int mode, window_manager*) {
    zintra_prefs_links.visualizer_settings++;
    zintra_prefs_links.visualizer_mode = mode;
}
