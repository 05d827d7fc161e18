// The pattern icon: the small cell "Icon" that shows the current pattern's
// 16 x 16 icon (in the pattern editor's frame and the pattern properties)
// and the icon editor it opens: a pixel grid, red, green and blue bars for
// the foreground or background colour, the two ground buttons, "Clear" and
// "Close".  A pen stroke and a colour-bar drag are one undo step each.
// Main thread only.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

struct zintra_win_data;
struct zintra_pattern;

// Data of the icon cell.
struct icon_cell_data {
    window* win;
    window* main_win;
    zintra_win_data* zwin;
    uint8_t pressed;
};

// Data of the editor's inner window "Icon editor (inner)".
struct icon_editor_data {
    window* win;
    window* main_win;
    zintra_win_data* zwin;
    uint8_t ground;  // 1 the foreground is edited (the left button sets pixels), 0 the background
    uint8_t pressed;
    uint8_t stroke_changed;
    int32_t grid_x, grid_y, grid_size;  // set by every drawing of the grid
    window* red;
    window* green;
    window* blue;
    window* bg_btn;
    window* fg_btn;
    window* clear_btn;
    window* close_btn;
    uint16_t stroke_icon[16];  // the icon as it was when the stroke began
    uint8_t saved_colors[6];   // fg R, G, B, bg R, G, B when a bar drag began
};

// Where the grid lies in a window of xsize x ysize.
struct icon_grid {
    int32_t left, top, size, cell;
};
// Grid geometry: the left 60 % of the window, cells of
// min(a - interval - 4, ysize - 4) / 16 pixels, centred; cell <= 0 means
// no grid.
icon_grid icon_editor_grid_geometry(int xsize, int ysize, int interval);
// The screen colour of a pattern colour: (R >> 3) << 10 | (G >> 3) << 5 | B >> 3.
uint16_t icon_color(const uint8_t rgb[3]);

int icon_handler(window_event* ev, window_manager* wm);
int icon_editor_handler2(window_event* ev, window_manager* wm);
int icon_editor_handler(window_event* ev, window_manager* wm);

// Opens (on first use makes) the editor window of the main window.
void icon_editor_open(window* main_win);
// The editor's record, or null before it was opened.
icon_editor_data* icon_editor_of(window* main_win);

int icon_editor_select_fg(void* user_data, window* win, window_manager* wm);
int icon_editor_select_bg(void* user_data, window* win, window_manager* wm);
// The undo UI's hook after a colour action: the ground that was edited is
// shown as chosen (1 foreground, 0 background).
void icon_editor_set_color_button(int ground, window* main_win);
// Relabels the two ground buttons only.
void icon_editor_set_color_buttons(window* main_win);
int icon_editor_rgb_handler(void* user_data, window* bar, window_manager* wm);
int icon_editor_save_colors(void* user_data, window* bar, int value);
int icon_editor_color_handler(void* user_data, window* bar, int value);
int icon_editor_clear_handler(void* user_data, window* win, window_manager* wm);
int icon_editor_close_handler(void* user_data, window* win, window_manager* wm);
void icon_editor_draw_grid(icon_editor_data* ie, window* win, window_manager* wm);
void icon_editor_update_controls(icon_editor_data* ie, window* win, window_manager* wm);
