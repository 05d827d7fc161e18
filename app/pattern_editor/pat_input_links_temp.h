// TEMPORARY: stand-ins for what the body's pointer and key input calls in the
// module view, until its own work lands.  Each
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

// Module view and controllers.
void sound_net_highlight_module(window* main_win, int module);
void sound_net_link_module(window* main_win);
void module_randomize_controllers(int ctl, int module, window* win);
void change_module_MSB(window* main_win, int kind, int selection, int module);
void unmute_all_modules(window* main_win);
