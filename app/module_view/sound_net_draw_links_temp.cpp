// TEMPORARY: stand-ins until the scope, level and spectrum drawing and the
// view's coordinate helpers land (see sound_net_draw_links_temp.h).
#include "app/module_view/sound_net_draw_links_temp.h"

#include <cstdint>

void sound_net_draw_scope(sound_net_view*, sound_net_item*, window_manager*) {}
void sound_net_draw_peaks(sound_net_view*, sound_net_item*, window_manager*) {}
void sound_net_draw_spectrum(sound_net_view*, window_manager*) {}

// TEMPORARY: module space <-> window, replaced by the module view's own
// definitions (sound_net_select.cpp).
int sound_net_coord(int value, int offset, int zoom, int size, int direction) {
    if (direction) {
        int64_t v = (int64_t(zoom) * (int64_t(value) + offset - 512)) >> 8;
        return int((int64_t(size) * (v + 512)) >> 10);
    }
    if (size == 0 || zoom == 0) return 0;
    int64_t v = ((int64_t(value) * 1024) / size - 512) * 256 / zoom;
    return int(v - offset + 512);
}

// TEMPORARY: see sound_net_coord.
int sound_net_length(int length, int zoom, int size, int direction) {
    if (direction) return int((int64_t(size) * ((int64_t(length) * zoom) >> 8)) >> 10);
    if (size == 0 || zoom == 0) return 0;
    return int((int64_t(length) * 256 / zoom * 1024) / size);
}
