// TEMPORARY: the scopes, level meters and spectrum panel of the module view
// are drawn by a later change; until then these draw nothing.  Names and
// parameters are the ones the drawing calls, so the later merge is a
// deletion of this file and its .cpp.
#pragma once

#include "app/module_view/sound_net.h"

// TEMPORARY: the scope and the level meter inside one box (replaced by the
// scope and level drawing).
void sound_net_draw_scope(sound_net_view* view, sound_net_item* item, window_manager* wm);
// TEMPORARY: the peak values of the level meter inside one box (replaced by
// the level drawing).
void sound_net_draw_peaks(sound_net_view* view, sound_net_item* item, window_manager* wm);
// TEMPORARY: the spectrum handle and the spectrum panel (replaced by the
// spectrum drawing).
void sound_net_draw_spectrum(sound_net_view* view, window_manager* wm);
