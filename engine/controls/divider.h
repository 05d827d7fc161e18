// Dividers (bars the pen drags to resize the panes around them, optionally
// carrying a position within a range) and resize grips.
#pragma once

#include <cstdint>

#include "engine/controls/control.h"

constexpr int32_t DIVIDER_SIZES_X = 0x1;  // a drag changes the width, not x
constexpr int32_t DIVIDER_SIZES_Y = 0x2;  // a drag changes the height, not y
constexpr int32_t DIVIDER_THUMB = 0x10;

struct divider_data {
    control_head head;
    int32_t press_x, press_y;
    int32_t start_h, start_v;
    int32_t start_pos;
    int32_t drag;  // 0 none, 1 the bar, 2 the thumb
    uint16_t normal_color;
    int32_t min, max, pos;
    int32_t thumb;
    uint8_t vertical;
    int32_t flags;
    window* prev_focus;
    // Windows that move by the same amount when the bar is dragged, and
    // the other divider of a pair (set by the application's layout).
    window* attached[2];
    window* partner;
};

int divider_handler(window_event* ev, window_manager* wm);
int divider_get_pos(window* win);
void divider_set_pos(window* win, int value);
void divider_set_range(window* win, int min, int max);
int divider_get_flags(window* win);
void divider_set_flags(window* win, int flags);

constexpr int32_t RESIZER_GROW_DOWN = 0x1;
constexpr int32_t RESIZER_HEADER = 0x2;

using resizer_header_fn = int (*)(void* user_data, window* win, window_manager* wm);

struct resizer_data {
    control_head head;
    uint8_t state;  // 0 idle, 1 resizing, 2 pressed on the header strip
    int32_t xsize, ysize;
    int32_t cur_xsize, cur_ysize;
    int32_t press_x, press_y;
    int32_t min_xsize, min_ysize;
    int32_t flags;
    resizer_header_fn header;
    void* header_data;
    window* prev_focus;
};

int resizer_handler(window_event* ev, window_manager* wm);
void resizer_get_size(window* win, int* xsize, int* ysize);
void resizer_set_min_size(window* win, int xsize, int ysize);
int resizer_get_flags(window* win);
void resizer_set_flags(window* win, int flags);
void resizer_set_header_callback(window* win, resizer_header_fn fn, void* user_data);
// Height of the header strip of a grip with RESIZER_HEADER (0: none).
int resizer_header_ysize(window* win);
