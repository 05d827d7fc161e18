// The module selector: a floating window listing every module type under
// group headers; "OK" adds a module of the chosen type at the pending
// position (or replaces the current module), "Load" takes one from a file.
#pragma once

#include "engine/controls/tlist.h"
#include "engine/wm/wm.h"

struct tembra_net;
struct zintra_win_data;

struct module_selector_data {
    window* win;
    window* host;  // the main window
    zintra_win_data* d;
    window* list;
    window* ok;
    window* cancel;
    window* load;
};

// Mode 0 adds, 1 replaces the current module (nothing while that is the
// Output, slot 0).  The window is made on first use and reused.
void module_selector_create(int mode, window* main_win);
int module_selector_win_handler(window_event* ev, window_manager* wm);
// Fills the list with one item per type row, so that an item's index is its
// row: " * name" for a type, a group header for an empty row.
void module_selector_fill(tlist* list, tembra_net* net);
// "OK": adds (or exchanges) the selected row and hides the selector.
// "Load" (module_selector_load_handler) is with the module menu.
int module_selector_add_handler(void* user_data, window* button, window_manager* wm);
