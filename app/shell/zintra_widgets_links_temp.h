// TEMPORARY: the module view's operations and fields that the CPU usage
// window uses, until the module view's own code lands.  The module pane is
// still a stand-in (zintra_win_temp.h): its window stands for the module
// view and its record keeps the CPU window slot.
#pragma once

#include "engine/wm/wm.h"

struct sound_net_view;

// What the stand-ins were asked, for the tests.
struct zintra_links_temp_calls {
    int module_props;   // show_module_props calls
};
extern zintra_links_temp_calls zintra_links_temp;

// The module view window, or null.
window* sound_net_view_window(window* main_win);
// The module view's slot for its CPU usage window, or null without a view.
window** sound_net_cpu_win_slot(window* main_win);

void show_module_props(window* main_win);
