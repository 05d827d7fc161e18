// TEMPORARY: the module view's operations and fields that the CPU usage
// window uses, until the module view's own code lands.  The module pane is
// still a stand-in (zintra_win_temp.h): its window stands for the module
// view and its record keeps the CPU window slot.
#pragma once

#include "engine/wm/wm.h"

struct sound_net_view;

// What the stand-ins were asked, for the tests.
struct zintra_links_temp_calls {
    int menu_ops;       // module_menu_op calls
    int last_menu_op;
};
extern zintra_links_temp_calls zintra_links_temp;

int module_menu_op(sound_net_view* view, int command);
