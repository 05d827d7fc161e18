// The own windows of the MultiSynth and MultiCtl module types:
// made at the module's init when its network has a window manager, shown
// by the module view under the controller bars, removed at close.  All of
// it runs on the main thread.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

struct tembra_net;
struct dialog_item;

// ------------------------------------------------------------- MultiSynth

struct multisynth_gui_data {
    window* win;
    void* data;  // the module's data record
    int module;
    tembra_net* net;
    uint8_t pen;
    int32_t area_y, area_h;
    int32_t last_col, last_val;
    // Remembered values of the Set dialog.
    int32_t vel_from, vel_to, note_from, note_to, period, value;
    char* freq;  // tracked text
    window* buttons[6];  // Options, Reset, Smooth, Load, Save, Set
    int32_t ysize;
};

int multisynth_gui_handler(window_event* ev, window_manager* wm);
// Makes the module's window (null without a window manager).
window* multisynth_gui_new(int slot, tembra_net* net);
void multisynth_gui_close(int slot, tembra_net* net);

int multisynth_opt_button_handler(void* user_data, window* win, window_manager* wm);
int multisynth_reset_curve_handler(void* user_data, window* win, window_manager* wm);
int multisynth_smooth_handler(void* user_data, window* win, window_manager* wm);
int multisynth_load_curve_handler(void* user_data, window* win, window_manager* wm);
int multisynth_save_curve_handler(void* user_data, window* win, window_manager* wm);
int multisynth_set_curve_handler(void* user_data, window* win, window_manager* wm);
int multisynth_set_curve_dialog_handler(void* user_data, window* win, window_manager* wm);

// Lines of the option menu: the option number each sends and its value.
constexpr int MULTISYNTH_MENU_LINES = 17;
struct multisynth_menu_choice {
    int ctl, value;
};
multisynth_menu_choice multisynth_menu_choice_of(int line, int slot, tembra_net* net);
// Whether line `line` shows a tick.
int multisynth_menu_ticked(int line, int slot, tembra_net* net);

// Raw curve files of the shown curve: the chunk's bytes (128, 257 or 256),
// read byte by byte; a short file fills only the start.  0, or -1 when
// there is no curve or the file cannot be opened.
int multisynth_curve_load_file(int curve, int slot, tembra_net* net, const char* name);
int multisynth_curve_save_file(int curve, int slot, tembra_net* net, const char* name);
// The same from memory (what a file holds): the bytes read over the curve.
int multisynth_curve_load_bytes(int curve, int slot, tembra_net* net, const uint8_t* bytes, size_t size);

// What the Set dialog hands over.  Curve 2 (index 1) takes the velocity
// sliders; the others note names; curve 3 (index 2) a frequency or note.
struct multisynth_set_args {
    int curve;
    const char* from_text;
    const char* to_text;
    const char* value_text;
    int from, to, value, period;
};
// Applies and remembers the values in the window's record; returns 1 when
// the curve was written.
int multisynth_set_curve_apply(multisynth_gui_data* g, const multisynth_set_args& a);
// The value curve 3 takes for a frequency or note text: -1 when the text
// is neither a note nor a positive finite frequency.
int32_t multisynth_scale_value(const char* text);
// The Set dialog's note text ("C0" .. "GA": letter and hex octave).
void multisynth_note_text(int note, char out[4]);
// A pen edit at (x, y) relative to the window (down: first point).
void multisynth_gui_pen(multisynth_gui_data* g, int x, int y, bool down);

// --------------------------------------------------------------- MultiCtl

struct multictl_gui_data {
    window* win;
    void* data;
    int module;
    tembra_net* net;
    uint8_t rebuild;
    window* min_bars[16];
    window* max_bars[16];
    window* ctl_bars[16];
    window* out_buttons[16];
    int8_t row_entry[16];
    uint8_t pen;
    int32_t last_point, last_value;
    int32_t area_y, area_h;
    int32_t set_from, set_to, set_value, set_period;
    window* buttons[5];  // Reset, Smooth, Load, Save, Set
};

int multictl_gui_handler(window_event* ev, window_manager* wm);
window* multictl_gui_new(int slot, tembra_net* net);
void multictl_gui_close(int slot, tembra_net* net);
// Marks the rows for rebuilding (the output links changed).
void multictl_gui_links_changed(int slot, tembra_net* net);
void multictl_gui_update_rows(multictl_gui_data* g);
void multictl_gui_pen(multictl_gui_data* g, int x, int y, bool down);
int multictl_out_btn_handler(void* user_data, window* win, window_manager* wm);
int multictl_min_handler(void* user_data, window* win, window_manager* wm);
int multictl_max_handler(void* user_data, window* win, window_manager* wm);
int multictl_ctl_handler(void* user_data, window* win, window_manager* wm);
int multictl_reset_curve_handler(void* user_data, window* win, window_manager* wm);
int multictl_smooth_handler(void* user_data, window* win, window_manager* wm);
int multictl_load_curve_handler(void* user_data, window* win, window_manager* wm);
int multictl_save_curve_handler(void* user_data, window* win, window_manager* wm);
int multictl_set_curve_handler(void* user_data, window* win, window_manager* wm);
int multictl_set_curve_dialog_handler(void* user_data, window* win, window_manager* wm);

// ------------------------------------------------------------- MetaModule

struct metamodule_gui_data {
    void* data;  // the module's data record
    int module;
    tembra_net* net;
    window* win;
    window* options;
    window* load;
    window* save;
    window* ctls;
    window* edit;
    window* user_ctls;  // the inner window of "User defined controllers"
    window* user_ctls_frame;
    int32_t ysize;
};

struct metamodule_user_ctls_data {
    void* data;
    int module;
    tembra_net* net;
    window* win;
    window* close;
    window* list;     // user controllers
    window* count;    // "Number of ctls"
    window* plus;
    window* minus;
    window* up;
    window* down;
    window* modules;  // "Link to:"
    window* ctls;     // controllers of the linked module
    window* name;     // "Controller name"
};

int metamodule_gui_handler(window_event* ev, window_manager* wm);
int metamodule_user_ctls_handler(window_event* ev, window_manager* wm);
window* metamodule_gui_new(int slot, tembra_net* net);
void metamodule_gui_close(int slot, tembra_net* net);
// Shows `count` on the editor's "Number of ctls" bar (nothing without a window).
void metamodule_gui_set_count(int slot, tembra_net* net, int count);
// The editor's record, or null when the module has no window.
metamodule_user_ctls_data* metamodule_user_ctls_of(int slot, tembra_net* net);
void metamodule_refresh_user_ctls_window(int slot, tembra_net* net);

// What Load and Save do with the chosen file: the error dialog on failure;
// the loader's or writer's code (0 on success).
int metamodule_gui_load_file(metamodule_gui_data* g, const char* name, window_manager* wm);
int metamodule_gui_save_file(metamodule_gui_data* g, const char* name, window_manager* wm);

int metamodule_options_handler(void* user_data, window* win, window_manager* wm);
int metamodule_load_handler(void* user_data, window* win, window_manager* wm);
int metamodule_save_handler(void* user_data, window* win, window_manager* wm);
int metamodule_edit_handler(void* user_data, window* win, window_manager* wm);
int metamodule_ctls_btn_handler(void* user_data, window* win, window_manager* wm);
int metamodule_user_ctl_select_handler(void* user_data, window* win, window_manager* wm);
int metamodule_link_module_handler(void* user_data, window* win, window_manager* wm);
int metamodule_link_ctl_handler(void* user_data, window* win, window_manager* wm);
int metamodule_user_ctl_btn_handler(void* user_data, window* win, window_manager* wm);
int metamodule_user_ctl_name_handler(void* user_data, window* win, window_manager* wm);
int metamodule_ctls_num_handler(void* user_data, window* win, window_manager* wm);
int metamodule_user_ctls_close_handler(void* user_data, window* win, window_manager* wm);

// Lines of the option menu: whether each is ticked, and the option
// controller (126 .. 119) and value choosing it sends.
constexpr int METAMODULE_MENU_LINES = 8;
int metamodule_menu_ticked(int line, int slot, tembra_net* net);
struct metamodule_menu_choice {
    int ctl, value;
};
metamodule_menu_choice metamodule_menu_choice_of(int line, int slot, tembra_net* net);
