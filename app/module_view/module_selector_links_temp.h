// TEMPORARY: where the module selector keeps its window and mode until the
// module view lands: in the stand-in module pane's record
// (zintra_temp_pane).
#pragma once

#include "engine/wm/wm.h"

// The module view's slots for the selector's decorated window and its mode;
// null without a module view.
window** sound_net_selector_win_slot(window* main_win);
int* sound_net_selector_mode_slot(window* main_win);
