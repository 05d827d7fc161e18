// TEMPORARY: the smallest stand-ins for the windows and operations of the
// pattern editor, the module pane and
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
    int ctls_reinit[2];   // module_ctls_reinit with 0 (rebuild), 1 (values)
    int activity_redraw;  // sound_net_activity_redraw
    int props_refresh;    // get_pat_props_data
    int icon_color_button;
    int ctl_props_visible;  // answer of is_ctl_props_visible
    int ctl_props_shown;
    int theremin;  // the theremin window asked for
};
extern zintra_temp_calls zintra_temp;

int sound_net_temp_handler(window_event* ev, window_manager* wm);
zintra_temp_pane* zintra_temp_pane_of(window* win);

void module_ctls_reinit(window* main_win, int values_only);
void sound_net_activity_redraw(window* main_win);
void get_pat_props_data(window* main_win);
void icon_editor_set_color_button(window* main_win, int background);
int is_ctl_props_visible(window* main_win);
void show_ctl_props(int module, int ctl, window* main_win, int refresh);
// The window a module shows its own controls in (the Sampler's), or null.
window* module_own_window(zintra_win_data* d, int module);
// The theremin window.
void theremin_open(window* main_win);
