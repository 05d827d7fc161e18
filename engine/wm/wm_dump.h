// A text picture of the window tree for the tests that drive the built
// program: with ZINTRA_DEBUG_WINDOW_DUMP naming a file, every frame step
// that finds the shown windows, the focus or the pointer changed writes
// the file anew (a whole file renamed over the last one):
//
//     pointer X Y
//     focus NAME
//     DEPTH X Y XSIZE YSIZE NAME_WIDTH NAME
//
// one line per shown window, parents before their children, siblings from
// the bottom up; X and Y on the screen; NAME_WIDTH is the width of the
// name in the window's font.  The windows below one that lies wholly
// outside its parent's visible part are left out (the window tree does not
// place them while they cannot be seen).  Main thread.
#pragma once

#include <string>

#include "engine/wm/wm.h"

// The picture of the tree as it is now.
std::string wm_window_dump(window_manager* wm);
// Writes it to the file ZINTRA_DEBUG_WINDOW_DUMP names when it changed
// since the last write; nothing without the variable.
void wm_debug_dump_windows(window_manager* wm);
