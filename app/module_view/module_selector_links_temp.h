// TEMPORARY: what the module selector needs from the module view and its
// menu operations, until they land.  The selector's window and mode live
// in the stand-in module pane's record (zintra_temp_pane); the operations
// keep their real names and parameters and record their calls.
#pragma once

#include "engine/wm/wm.h"

struct module_selector_temp_calls {
    int add_new;        // module_add_new calls
    int last_type;      // their type row
    int last_exchange;  // their exchange flag
    int load;           // module_selector_load_handler calls
    int last_load_replace;
};
extern module_selector_temp_calls module_selector_temp;

// Adds a module of the type row at the pending position (the centre of the
// view when none is chosen) as one undo step; -1 for a row without a type.
// With exchange it only records the request.
int module_add_new(int type, int exchange, int finish, window* main_win);
// The selector's "Load" button: closes the selector, then records the
// request (no file is chosen yet).
int module_selector_load_handler(void* user_data, window* button, window_manager* wm);
