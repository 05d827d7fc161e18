// The one-line text field: plain text or a decimal, hexadecimal, float or
// time value, edited with a block cursor; numeric fields have "-"/"+" step
// buttons, plain ones an "x" clear button.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/controls/control.h"

enum text_mode : int32_t { TEXT_PLAIN = 0, TEXT_DECIMAL = 1, TEXT_HEX = 2, TEXT_FLOAT = 3, TEXT_TIME = 4 };

constexpr uint32_t TEXT_OPT_EVERY_CHANGE = 0x1;
constexpr uint32_t TEXT_OPT_REPORT_ESCAPE = 0x2;
constexpr uint32_t TEXT_OPT_NO_KEYBOARD = 0x4;

constexpr uint8_t TEXT_ZERO_EMPTY = 0x1;
constexpr uint8_t TEXT_READ_ONLY = 0x2;
constexpr uint8_t TEXT_EDITED = 0x4;
constexpr uint8_t TEXT_MEASURE = 0x8;
constexpr uint8_t TEXT_SCROLL_TO_CURSOR = 0x10;
constexpr uint8_t TEXT_ACTIVE = 0x20;
constexpr uint8_t TEXT_CLEAR_MAY_SHOW = 0x40;
constexpr uint8_t TEXT_DROPPED = 0x80;  // an edit was dropped; the next key or button only ends it

enum text_last_action : int32_t { TEXT_CHANGED = 0, TEXT_ENTER = 1, TEXT_ESCAPE = 2, TEXT_TAB = 3 };

constexpr const char* TEXT_CLIPBOARD_FILE = "3:/text_clipboard";

// What a field edits now, as its owner names it (a module, say, by an
// identity that a new module in a reused slot does not share); 0 for
// nothing.
using text_target_fn = uint64_t (*)(void* user_data, window* field);

struct text_data {
    control_head head;
    window* clear_button;
    window* plus_button;
    window* minus_button;
    uint32_t options;
    uint32_t* text;  // code points, 0-terminated; capacity = block size / 4
    char* caption;
    char* utf8;
    int32_t text_xsize;
    int32_t margin;
    int32_t buttons_xsize;
    uint32_t last_scroll;
    int32_t cursor;
    int32_t scale;
    int32_t mode;
    int32_t min, max;
    int32_t step;
    int32_t scroll;
    int32_t last_action;
    uint16_t text_color;
    uint8_t state;
    window* prev_focus;
    uint32_t big_char;
    text_target_fn target_fn;  // null: the field always edits the same thing
    void* target_data;
    uint64_t edit_target;  // what the field edited when the edit began
};

int text_handler(window_event* ev, window_manager* wm);

const char* text_get_text(window* win);
// Bit 1 of the field's state byte; 0 for no field.
int text_get_state_bit1(window* win);
void text_set_text(window* win, const char* text, window_manager* wm);
void text_insert_text(window* win, const char* text, int position);
int text_get_int(window* win, window_manager* wm);
void text_set_int(window* win, int value, window_manager* wm);
void text_set_int_unless_editing(window* win, int value, window_manager* wm);
double text_get_float(window* win);
void text_set_float(window* win, double value);
void text_set_step(window* win, int step);
void text_set_limits(window* win, int min, int max);
uint32_t text_get_flags(window* win);
void text_set_flags(window* win, uint32_t options);
void text_set_text_color(window* win, uint16_t color);
int text_get_cursor(window* win);
void text_set_cursor(window* win, int index, window_manager* wm);
void text_set_drawing_scale(window* win, int scale);
void text_set_caption(window* win, const char* caption);
// Names what the field edits.  A text being typed belongs to what the field
// edited when the typing began: once the field edits something else the
// edit is dropped and nothing is reported - the owner shows the new value
// (the field is no longer editing), and the next key (Enter too) or step
// or clear button only ends it, as Escape would.
void text_set_target(window* win, text_target_fn fn, void* user_data);
// Whether a text is being typed into the field (for what it edits now).
int text_is_editing(window* win);
int text_get_last_action(window* win);
// Calls the field's action callback with `last_action` written first, as
// the field itself does (nothing without a callback).
void text_invoke_action(window* win, int last_action);
// Puts the field's text on the clipboard through TEXT_CLIPBOARD_FILE: 0, or
// -1 (logged) when that file could not be written whole.
int text_copy(window* win);
// A copy, then the field emptied; a failed copy leaves the text as it is.
void text_cut(window* win);
void text_clipboard_paste(window* win);

int text_minus_button(void* user_data, window* win, window_manager* wm);
int text_plus_button(void* user_data, window* win, window_manager* wm);
int text_clear_btn_handler(void* user_data, window* win, window_manager* wm);

// "HH:MM:SS", "MM:SS" or "SS" (".fraction" with units per second a power of
// ten above 1), unit letters after each field when asked.
void format_time_value(char* buffer, size_t size, int64_t value, int units_per_second, int with_units);
int64_t parse_time_value(const char* text, int units_per_second);
