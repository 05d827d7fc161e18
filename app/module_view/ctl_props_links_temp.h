// TEMPORARY: the MIDI event selector that the controller properties window
// hosts, until the MIDI selectors land (they replace this file whole).
// It keeps one event and a mode and draws nothing but its colour.
#pragma once

#include "engine/wm/wm.h"
#include "synth/net/tembra.h"

int midi_evt_selector_handler(window_event* ev, window_manager* wm);
void midi_evt_selector_set(window* control, const tembra_midi_message* event, int mode);
void midi_evt_selector_get(window* control, tembra_midi_message* event, int* mode);
