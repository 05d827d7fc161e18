// TEMPORARY: the few module view fields and calls that detach, delete and
// MetaModule need until the module pane and view land.  Names and
// parameters are the view's own so that the later merge is a deletion.
#pragma once

#include <cstdint>

struct window;

// TEMPORARY stand-in for the view's record: the layer visibility mask and
// the current layer (one view per process here).
struct sound_net_temp_view {
    uint32_t layer_mask = 0xFF;
    int current_layer = 0;
};
sound_net_temp_view* sound_net_temp_get_view(window* main_win);
