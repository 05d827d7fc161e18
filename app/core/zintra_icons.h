// The button icons of the main window's icon sheet (loaded by the shell,
// see load_button_icons).
#pragma once

struct window;

// Icon n for the next button made, in both its normal and pressed looks.
void set_button_icon(int icon, window* main_win);
void change_button_icon(window* button, int icon, window* main_win);
// The icon's top-left corner in the sheet, in pixels.
void get_button_icon(int icon, int* x, int* y, window* main_win);
