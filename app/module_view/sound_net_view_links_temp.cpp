// TEMPORARY: see sound_net_view_links_temp.h.
#include "app/module_view/sound_net_view_links_temp.h"

#include <cstring>
#include <map>

#include "app/module_view/sound_net.h"
#include "app/shell/zintra_win.h"

namespace {

int g_columns = 1;
std::map<int, int> g_scroll;

}  // namespace

int module_ctls_win_handler(window_event*, window_manager*) { return 0; }

int module_ctls_get_columns(window*) { return g_columns; }
void module_ctls_set_columns(window*, int columns) { g_columns = columns; }
void module_ctls_set_scroll(window*, int module, int offset) { g_scroll[module] = offset; }
int module_ctls_get_scroll(window*, int module) {
    auto it = g_scroll.find(module);
    return it == g_scroll.end() ? 0 : it->second;
}

// TEMPORARY: the menu text until the module menu lands.
void sound_net_make_menu(sound_net_view* view) {
    if (!view) return;
    std::strncpy(view->menu_text, "New\nDelete\nReplace\nLoad\nSave\nFind\nSelect/unselect all\nCut\nCopy\nPaste\n"
                 "Detach\nMake MetaModule\nToggle mute\nToggle solo\nToggle bypass\nUnmute all\nModule properties\n"
                 "Module info\nCPU usage / Module list\nLayers\nMute/Solo buttons\nScale\nDon't snap to grid",
                 sizeof view->menu_text - 1);
}

