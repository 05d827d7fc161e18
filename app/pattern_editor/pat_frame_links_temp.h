// TEMPORARY: the smallest stand-ins for what the pattern editor's frame
// calls before the selection operations, the note entry, the piano, the
// icon cell, the interpolator window and the draw toolbar land.  Each keeps
// the name the real one takes and records the call for the tests.
#pragma once

#include "engine/wm/wm.h"

struct zintra_kbd_event;

struct pat_frame_links_calls {
    int selection_ops;  // operation_with_selection
    int last_op, last_value, last_scope;
    int kbd_events;  // send_kbd_event
    int last_code;
    int last_button_origin;  // the frame's button-origin flag during the call
    int interpolator;        // show_pat_interpolator
    int draw_tbar;           // draw_tbar_open
};
extern pat_frame_links_calls pat_frame_links;

void operation_with_selection(window* main_win, int op, int value, int scope);
void send_kbd_event(window* main_win, zintra_kbd_event* ev, int code, int force);
int shift_handler(window_event* ev, window_manager* wm);
int transp_handler(window_event* ev, window_manager* wm);
void show_pat_interpolator(window* main_win);
void draw_tbar_open(window* main_win);
// The piano keyboard "mpiano" and the pattern icon square: empty windows.
int piano_handler(window_event* ev, window_manager* wm);
int pat_icon_temp_handler(window_event* ev, window_manager* wm);
