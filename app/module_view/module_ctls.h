// The controller pane ("module ctls") under the module view: a header with
// the current module and its S/M/B/V/? buttons, one compact bar per
// controller in one to four columns, and the module's own window below,
// all scrolled together by the module pane's divider thumb.  Also the
// controller operations the properties window shares: scaling, live
// controller events, writing a value into the pattern, defaults and
// randomising.
//
// Every function taking a `window*` expects the main window (or returns
// doing nothing).  Live moves are engine events; nothing here waits on the
// sound thread.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

struct zintra_win_data;
struct zintra_engine;

constexpr int MODULE_CTLS_BARS = 127;

struct module_ctls_view {
    window* win;  // first field: zintra_win_data::module_ctls is read as its window
    window* main_win;
    zintra_win_data* main;
    int bar_count;
    window* bars[MODULE_CTLS_BARS];  // "ctl"; bar i serves controller i
    window* hosted;                  // the module window shown under the bars, or null
    int hosted_id;                   // its window id (-1 none): a reused record is noticed
    window* header;
    char header_text[128];
    window* info_btn;     // "?"
    window* columns_btn;  // "V"
    window* bypass_btn;   // "B"
    window* mute_btn;     // "M"
    window* solo_btn;     // "S"
    window* props_win;    // the controller properties window (decorated frame), or null
    uint8_t first_layout;
    int columns;        // 1, 2 or 4
    int content_ysize;  // bars + module window, scrolling left out
};

int module_ctls_win_handler(window_event* ev, window_manager* wm);

// The pane's record, or null while the main window has no pane.
module_ctls_view* module_ctls_get_view(window* main_win);

// Brings the pane to the current module.  refresh_only: only the current
// module's bars are set up again (no layout, no module window).
void module_ctls_reinit(window* main_win, int refresh_only);
// The same operation under its second name.
inline constexpr auto& module_ctls_reinit_copy = module_ctls_reinit;

// Places the bars for the module; returns the y just below them.
int module_ctls_layout(module_ctls_view* v, int module);
// The divider's thumb range from the content height; clamps the module's
// scroll offset (and rebuilds when it changed).
void module_ctls_scrollbar_reinit(window* main_win);
// Configures one bar for one controller (also used by module windows that
// show the controllers of inner modules).
void module_ctl_scrollbar_setup(int module, int ctl, window* bar, zintra_engine* e, window_manager* wm);

// Value on the controller's 0..32768 event scale.  kind 0: a bar position
// (0..max - min); 1 and above: a displayed value (min + show offset
// included).  -1 without a main window or for a missing module.
int get_scaled_ctl_value(int value, int kind, int ctl, int module, window* main_win);
// Scales and sends the live controller event (nothing for a negative result).
void generate_ctl_command(int value, int kind, int ctl, int module, window* main_win);
// Sends the controller's default as a live event.
void ctl_set_default(int ctl, int module, window* main_win);
// Writes one controller value at the pattern cursor as one undo step.
void write_ctl_to_pattern(int scaled, int ctl, int module, window* main_win);
// Random values for one controller (or all: -1), after recording the
// module's state as one undo step.
void module_randomize_controllers(int ctl, int module, window* main_win);
// The module's own window, or null.
window* module_own_window(zintra_win_data* d, int module);

// Column count after a press on "V": 1 -> 2 -> 4 -> 1 (3 -> 4).
int module_ctls_next_columns(int columns);
// Columns actually used and rows for n controllers in c columns.
void module_ctls_grid(int n, int c, int* columns, int* rows);

// Buttons and bar callbacks (the bar callbacks get the controller index as data).
int module_ctls_solo_btn_handler(void* user_data, window* win, window_manager* wm);
int module_ctls_mute_btn_handler(void* user_data, window* win, window_manager* wm);
int module_ctls_bypass_btn_handler(void* user_data, window* win, window_manager* wm);
int module_ctls_info_btn_handler(void* user_data, window* win, window_manager* wm);
int module_ctls_columns_btn_handler(void* user_data, window* win, window_manager* wm);
int module_ctl_scrollbar_handler(void* user_data, window* bar, window_manager* wm);
int module_ctl_scrollbar_begin_handler(void* user_data, window* bar, int value);
int module_ctl_scrollbar_end_handler(void* user_data, window* bar, int value);
int module_ctl_scrollbar_opt_handler(void* user_data, window* bar, int value);
