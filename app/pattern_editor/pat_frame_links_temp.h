// TEMPORARY: the smallest stand-in for what the pattern editor's frame
// calls before the piano lands.  It keeps the name the real one takes.
#pragma once

#include "engine/wm/wm.h"

// The piano keyboard "mpiano": an empty window.
int piano_handler(window_event* ev, window_manager* wm);
