// TEMPORARY: the smallest stand-ins for the windows and operations of the
// pattern editor, the module pane, the pianos, the brush and
// the tool windows, until their own work lands.  Each keeps
// the name and the place in the main window that the real one takes, and
// records what was asked of it so that the main window's code can be
// exercised.  Replace function by function; nothing here is meant to stay.
#pragma once

#include <cstdint>

#include "app/shell/zintra_win.h"

struct zintra_kbd_event;

// The state a stand-in pane keeps: how often it was drawn.
struct zintra_temp_pane {
    uint32_t draws;
    window* cpu_win;  // the module pane's "CPU usage" window, or null
    window* selector_win;  // the module selector's decorated window, or null
    int selector_mode;     // 0 add, 1 replace
};

// What the stand-in operations were asked, for the tests.
struct zintra_temp_calls {
    int piano_clean, piano_redraw;
    int activity_redraw;  // sound_net_activity_redraw
};
extern zintra_temp_calls zintra_temp;

int sound_net_temp_handler(window_event* ev, window_manager* wm);
zintra_temp_pane* zintra_temp_pane_of(window* win);

void zintra_brush_load(zintra_win_data* d);
void zintra_brush_save(zintra_win_data* d);

void piano_clean(window* main_win);
void piano_redraw_all(window* main_win);
void sound_net_activity_redraw(window* main_win);
