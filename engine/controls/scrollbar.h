// Scroll bars: the normal form (proportional thumb, two arrows) and the
// compact value slider (fill, name and value text, optional curve, value
// names, the expanded controller while a short bar is dragged).
#pragma once

#include <cstdint>

#include "engine/controls/control.h"

constexpr uint8_t SCROLLBAR_VERTICAL = 0x1;
constexpr uint8_t SCROLLBAR_REVERSED = 0x2;
constexpr uint8_t SCROLLBAR_COMPACT = 0x4;

constexpr uint32_t SCROLLBAR_FLAG_SIGN = 0x1;
constexpr uint32_t SCROLLBAR_FLAG_TINTED = 0x2;
constexpr uint32_t SCROLLBAR_FLAG_QUADRATIC = 0x4;
constexpr uint32_t SCROLLBAR_FLAG_CUBIC = 0x8;

constexpr int32_t SCROLLBAR_KEEP = -1048576;  // scrollbar_set_params: keep the value
constexpr int SCROLLBAR_TEXT_SIZE = 320;

// What a bar edits now, as its owner names it (a module and a controller,
// say, by identities that a new module in a reused slot does not share);
// 0 for nothing.
using scrollbar_target_fn = uint64_t (*)(void* user_data, window* bar);
// A target made of two parts (an owner and a part of it).
constexpr uint64_t scrollbar_target_of(uint32_t owner, uint32_t part) { return uint64_t(owner) << 32 | part; }

struct scrollbar_data {
    control_head head;
    window* arrow1;
    window* arrow2;
    uint8_t arrow1_adds;
    uint8_t vertical, reversed, compact;
    char* name;
    char* values;
    char separator;
    int32_t max;
    int32_t normal_value;
    int32_t page;
    int32_t step;
    int32_t value;
    uint8_t dragging;
    int32_t press_x, press_y;
    int32_t press_value;
    int32_t show_offset;
    uint32_t flags;
    int32_t track;
    int32_t compact_threshold;
    int32_t arrow_size;
    window* expanded;
    window* number_window;  // the decorated number window's frame while it exists
    const char* shown_name;
    char* value_text;
    int32_t pen_x, pen_y;
    int32_t thumb_pos, thumb_size;
    float values_per_pixel;
    int32_t thumb_travel;
    int32_t show_mode;
    uint32_t press_mods;
    uint8_t edit_open;
    scrollbar_handler_fn begin_handler, end_handler, option_handler;
    void* begin_data;
    void* end_data;
    void* option_data;
    window* prev_focus;
    scrollbar_target_fn target_fn;  // null: the bar always edits the same thing
    void* target_data;
};

// The number window in which a compact bar's value is typed.
struct scrollbar_value_popup_data {
    control_head head;
    scrollbar_data* bar;
    int32_t value_at_open;
    window* field;
    window* ok;
    window* cancel;
    int32_t inner_ysize;
    // What the bar edited when the window opened: its target and its range.
    uint64_t target;
    int32_t max_at_open, offset_at_open;
    uint8_t closing;  // a close request is on its way
};

int scrollbar_handler(window_event* ev, window_manager* wm);
int scrollbar_value_popup_handler(window_event* ev, window_manager* wm);
int scrollbar_value_popup_enter_handler(void* user_data, window* field, window_manager* wm);
int scrollbar_value_popup_ok_handler(void* user_data, window* button, window_manager* wm);
int scrollbar_value_popup_cancel_handler(void* user_data, window* button, window_manager* wm);
int scrollbar_expanded_handler(window_event* ev, window_manager* wm);

int scrollbar_get_value(window* win);
void scrollbar_set_value(window* win, int value);
void scrollbar_set_value_if_idle(window* win, int value);
// True while the user drags the bar (between its begin and end callbacks);
// false for a window that is no scroll bar.
bool scrollbar_is_dragged(window* win);
void scrollbar_set_params(window* win, int value, int max, int page, int step);
int scrollbar_get_step(window* win);
uint32_t scrollbar_get_flags(window* win);
void scrollbar_set_flags(window* win, uint32_t flags);
void scrollbar_set_normal_value(window* win, int n);
void scrollbar_set_show_offset(window* win, int n);
void scrollbar_set_show_mode(window* win, int mode);
uint32_t scrollbar_get_press_flags(window* win);
// Names what the bar edits.  Its number window belongs to what the bar
// edited when the window opened: once the bar edits something else (or
// the same thing over another range) the window closes as Cancel does,
// writing nothing (not even the value at opening) - on its next drawing,
// or at the latest when Enter, OK or Cancel would write.
void scrollbar_set_target(window* win, scrollbar_target_fn fn, void* user_data);
void scrollbar_set_name(window* win, const char* name);
// The length a horizontal compact bar as thick as `win` needs to show
// `text` whole before its arrows.
int scrollbar_compact_xsize(window* win, const char* text);
void scrollbar_set_values(window* win, const char* names, char separator);
// Prepares the shown name and the value text; returns the value text
// (empty for normal bars).
const char* scrollbar_get_strings(window* win);
void scrollbar_report_change(window* win);
int button_xsize_for_text(const char* text, int font, window_manager* wm);
void draw_value_marker(window* win, int x);

// Position along the bar (0..1) of a value fraction through the curve
// flags, and back.
float scrollbar_curve(float x, uint32_t flags);
float scrollbar_curve_inverse(float p, uint32_t flags);
