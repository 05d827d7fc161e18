// The find window: a text field that jumps to the first module whose number
// (hexadecimal) or name contains the text, highlighting it in the module
// view.
#pragma once

#include "engine/wm/wm.h"

struct tembra_net;
struct zintra_win_data;

struct zintra_find_data {
    window* win;
    window* host;  // the main window
    zintra_win_data* d;
    window* text;  // "FindStr"
    window* close_btn;
    int inner_ysize;
};

// Opens the find window (made once, then reused) with the focus in its
// text field.
void show_zintra_find(window* main_win);
int zintra_find_win_handler(window_event* ev, window_manager* wm);
// The first module (lowest slot, named) whose lower-cased hex number or
// name contains the text after its leading blanks; -1 for none or an empty
// text.
int zintra_find_module_by_text(const char* text, tembra_net* net);
// The text field's action: finds, highlights and selects the module.
int zintra_find_text_handler(void* user_data, window* text, window_manager* wm);
