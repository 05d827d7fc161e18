// The UI scale window: pixels per inch, button scale and font scale (1/256
// units) with a one-inch ruler and a sample button drawn at the size the
// new values give; "Auto scale" leaves them to the window manager.
#pragma once

#include "engine/controls/control.h"

struct scale_dialog_data {
    control_head head;
    window* ok;
    window* cancel;
    window* auto_button;
    window* ppi_bar;
    window* scale_bar;
    window* font_bar;
    int32_t preview_y;
    uint8_t auto_scale;
    int32_t ppi;
    int32_t button_scale;
    int32_t font_scale;
    uint8_t changed;
};

void scale_dialog_open(window_manager* wm);
int scale_dialog_handler(window_event* ev, window_manager* wm);
void scale_dialog_sync(scale_dialog_data* d, window_manager* wm);
// The font zoom (x 256) the window manager derives at start from these
// values.
int scale_dialog_font_zoom(int ppi, int zoom, float button_scale, float font_scale);
int scale_auto_handler(void* user_data, window* win, window_manager* wm);
int scale_ppi_handler(void* user_data, window* win, window_manager* wm);
int scale_button_handler(void* user_data, window* win, window_manager* wm);
int scale_font_handler(void* user_data, window* win, window_manager* wm);
int scale_dialog_ok_handler(void* user_data, window* win, window_manager* wm);
int scale_dialog_cancel_handler(void* user_data, window* win, window_manager* wm);
