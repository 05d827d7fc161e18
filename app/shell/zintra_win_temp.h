// TEMPORARY: the smallest stand-ins for the windows and operations of the
// pattern editor, the controllers pane, the pianos, the brush and
// the tool windows, until their own work lands.  Each keeps
// the name and the place in the main window that the real one takes, and
// records what was asked of it so that the main window's code can be
// exercised.  Replace function by function; nothing here is meant to stay.
#pragma once

#include <cstdint>

#include "app/shell/zintra_win.h"

struct zintra_kbd_event;

// What the stand-in operations were asked, for the tests.
struct zintra_temp_calls {
    int piano_clean, piano_redraw;
};
extern zintra_temp_calls zintra_temp;

void zintra_brush_load(zintra_win_data* d);
void zintra_brush_save(zintra_win_data* d);

void piano_clean(window* main_win);
void piano_redraw_all(window* main_win);
