// TEMPORARY: see piano_links_temp.h.
#include "app/pattern_editor/piano_links_temp.h"

#include "app/pattern_editor/pat_frame_links_temp.h"

// Opens the toolbar as the frame's stand-in does.
void draw_tbar_toggle(window* main_win) { draw_tbar_open(main_win); }
