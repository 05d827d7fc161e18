// TEMPORARY: see sound_net_view_links_temp.h.
#include "app/module_view/sound_net_view_links_temp.h"

#include <cstring>

#include "app/module_view/sound_net.h"
#include "app/shell/zintra_win.h"

// TEMPORARY: the menu text until the module menu lands.
void sound_net_make_menu(sound_net_view* view) {
    if (!view) return;
    // Entries are separated by newlines. The limit of one byte less than the field leaves its last
    // byte unwritten, and strncpy fills what remains before it with zeros when the text is
    // shorter.
    std::strncpy(view->menu_text, "New\nDelete\nReplace\nLoad\nSave\nFind\nSelect/unselect all\nCut\nCopy\nPaste\n"
                 "Detach\nMake MetaModule\nToggle mute\nToggle solo\nToggle bypass\nUnmute all\nModule properties\n"
                 "Module info\nCPU usage / Module list\nLayers\nMute/Solo buttons\nScale\nDon't snap to grid",
                 sizeof view->menu_text - 1);
}

