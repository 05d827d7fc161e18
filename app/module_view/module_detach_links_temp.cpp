// TEMPORARY: see module_detach_links_temp.h.
#include "app/module_view/module_detach_links_temp.h"

#include "app/module_view/module_detach.h"
#include "app/shell/zintra_win.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

sound_net_temp_view* sound_net_temp_get_view(window*) {
    static sound_net_temp_view view;
    return &view;
}

bool sound_net_autoselect(window* main_win, int exclude_output) {
    zintra_win_data* d = check_zintra_win(main_win, "sound_net_autoselect");
    if (!d || !d->engine || !d->engine->net) return false;
    tembra_net* net = d->engine->net;
    if (!sound_net_selected_list(net, sound_net_temp_get_view(main_win)->layer_mask).empty()) return true;
    return !exclude_output && tembra_get_module(0, net) && (net->modules[0].flags & TEMBRA_SELECTED);
}
