// TEMPORARY: the smallest stand-ins for what the pattern editor's frame
// calls before the icon cell, the interpolator window and the draw toolbar land.  Each keeps
// the name the real one takes and records the call for the tests.
#pragma once

#include "engine/wm/wm.h"

struct pat_frame_links_calls {
    int interpolator;        // show_pat_interpolator
    int draw_tbar;           // draw_tbar_open
};
extern pat_frame_links_calls pat_frame_links;

void show_pat_interpolator(window* main_win);
void draw_tbar_open(window* main_win);
// The pattern icon square: an empty window.
int pat_icon_temp_handler(window_event* ev, window_manager* wm);
