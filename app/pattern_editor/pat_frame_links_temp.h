// TEMPORARY: the smallest stand-ins for what the pattern editor's frame
// calls before the piano and the icon cell land.  Each keeps the name the
// real one takes.
#pragma once

#include "engine/wm/wm.h"

// The piano keyboard "mpiano" and the pattern icon square: empty windows.
int piano_handler(window_event* ev, window_manager* wm);
int pat_icon_temp_handler(window_event* ev, window_manager* wm);
