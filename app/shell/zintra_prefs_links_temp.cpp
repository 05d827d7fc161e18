// TEMPORARY: stand-ins for the toolbar widget names and the module
// visualizer settings until the menus and the module view land.
#include "app/shell/zintra_prefs_links_temp.h"

#include "app/shell/zintra_menu.h"
#include "engine/runtime/tmem.h"

zintra_prefs_links_calls zintra_prefs_links{};

char* get_zintra_widget_names_str() { return tmem_strdup("<,>,stop,play,play2,play3,rec,undo,redo"); }

void open_module_visualizer_settings(window*, int mode, window_manager*) {
    zintra_prefs_links.visualizer_settings++;
    zintra_prefs_links.visualizer_mode = mode;
}
