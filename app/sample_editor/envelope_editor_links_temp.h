// TEMPORARY: the "submod ctl" control (a selector of a controller of a
// module's inner engine) comes with the module windows; until then this
// control keeps a selected controller number, shows it, and reports a new
// choice (result bit 1) when tapped.  Replaced by the real control.
#pragma once

#include "engine/wm/wm.h"

int submod_ctl_handler(window_event* ev, window_manager* wm);
// The chosen value; -1 when the window is no such control.
int submod_ctl_get_value(window* ctl);
void submod_ctl_set_value(window* ctl, int value);
