// TEMPORARY: what the module pane and view call in the controllers pane,
// the view's drawing and the module menu until those land.  Names and
// parameters are the real ones where the real code has them; the few
// accessors without one stand for fields of the controllers pane's record.
#pragma once

#include "engine/wm/wm.h"

// TEMPORARY: an empty window until the controllers pane's handler lands.
int module_ctls_win_handler(window_event* ev, window_manager* wm);
// TEMPORARY: the controllers pane's column count (1..4) and a module's
// controllers-pane scroll offset; replaced by the pane record's column
// count and the module's scroll field.
int module_ctls_get_columns(window* main_win);
void module_ctls_set_columns(window* main_win, int columns);
void module_ctls_set_scroll(window* main_win, int module, int offset);
int module_ctls_get_scroll(window* main_win, int module);
