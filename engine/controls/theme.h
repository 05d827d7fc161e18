// The colour theme window: a grid of the built-in themes and Red, Green and
// Blue bars for the four base colours.  The choice is stored in the
// configuration and takes effect after a restart.
#pragma once

#include "engine/controls/control.h"

constexpr int THEME_GROUPS = 4;
constexpr int THEME_GRID_COLUMNS = 6;
constexpr int THEME_GRID_ROWS = 4;
constexpr int THEME_GRID_CELLS = THEME_GRID_COLUMNS * THEME_GRID_ROWS;

struct theme_dialog_data {
    control_head head;
    int32_t columns, rows;
    int32_t theme_at_open;
    window* bars[THEME_GROUPS][3];
    uint8_t custom;
    uint8_t changed;
    window* ok;
    window* cancel;
};

// Set when the user accepts the restart: the start-up opens the window
// again.  Outlives the window manager.
extern uint8_t reopen_color_theme;
// The built-in theme at each grid cell.
extern const uint8_t theme_grid[THEME_GRID_CELLS];

void show_color_theme_win(window_manager* wm);
int theme_dialog_handler(window_event* ev, window_manager* wm);
int theme_dialog_apply(void* user_data, window* win, window_manager* wm);
int theme_dialog_cancel_handler(void* user_data, window* win, window_manager* wm);
int theme_dialog_rgb_handler(void* user_data, window* bar, window_manager* wm);
void theme_dialog_sync_sliders(theme_dialog_data* d, window_manager* wm);
// A bar value 0..255 of a 5-bit channel, and a colour from three bar values.
int theme_channel_to_bar(int c5);
uint16_t theme_bars_to_color(int r, int g, int b);
