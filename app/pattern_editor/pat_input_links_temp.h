// TEMPORARY: stand-ins for what the body's pointer and key input calls in the
// pianos and brush and the module view, until their own work lands.  Each
// keeps the real name and parameters and records its calls in
// `pat_input_temp` so that the input code can be exercised.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/wm/wm.h"

struct pat_editor_data;
struct pat_editor2_data;
struct zintra_kbd_event;

struct pat_input_temp_call {
    const char* name;
    int a, b, c, d;
};
struct pat_input_temp_calls {
    std::vector<pat_input_temp_call> calls;
    int count(const char* name) const;
    void clear();
};
extern pat_input_temp_calls pat_input_temp;

// Pianos and brush.
int piano_set_octave(window* main_win, int value, int relative, int redraw);
void piano_play_brush(window* main_win, int on);
void piano_get_brush_from_pat(window* main_win, int take, int quiet, int slot, int x, int y, int xsize, int ysize,
                              int all_columns);
void piano_draw_on_pat(window* main_win, int slot, int x, int y, int all_columns);
