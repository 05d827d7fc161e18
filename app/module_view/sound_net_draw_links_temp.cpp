// TEMPORARY: stand-ins until the scope, level and spectrum drawing lands
// (see sound_net_draw_links_temp.h).
#include "app/module_view/sound_net_draw_links_temp.h"

void sound_net_draw_scope(sound_net_view*, sound_net_item*, window_manager*) {}
void sound_net_draw_peaks(sound_net_view*, sound_net_item*, window_manager*) {}
void sound_net_draw_spectrum(sound_net_view*, window_manager*) {}
