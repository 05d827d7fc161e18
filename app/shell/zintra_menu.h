// The main window's top-level controls: the main menu and its operations,
// the toolbars built from widget lists, the floating toolbar, the button
// icon sheets and the six screen layouts.
#pragma once

#include "app/core/zintra_icons.h"

struct window;
struct window_event;
struct window_manager;
struct zintra_win_data;

// Main menu operations (the item numbers of the main menu).
enum {
    MAIN_MENU_NEW = 0, MAIN_MENU_LOAD, MAIN_MENU_MERGE, MAIN_MENU_SAVE, MAIN_MENU_SAVE_AS,
    MAIN_MENU_EXPORT, MAIN_MENU_PROPS, MAIN_MENU_UNDO, MAIN_MENU_REDO, MAIN_MENU_TOOLBAR,
    MAIN_MENU_THEREMIN, MAIN_MENU_PREFS, MAIN_MENU_ABOUT, MAIN_MENU_HELP, MAIN_MENU_EXIT,
};

// Rebuilds the item list and gives it to the main menu button.
void make_main_menu(zintra_win_data* d);
int main_menu_btn_handler(void* user_data, window* win, window_manager* wm);
void main_menu_op(window* main_win, int op);
// The brief help's action: "Close" and "Read more" both close it; "Read
// more" opens the README (zintra_open_readme).
int help_dialog_callback(void* user_data, window* dialog, window_manager* wm);

// The toolbar widget names: 0 or -1.
int make_zintra_widget_names();
void free_zintra_widget_names();
// A new tracked text of the widget names joined by ",".
char* get_zintra_widget_names_str();
// Builds the widgets of a comma list on a bar; the width used by the left-
// and right-aligned widgets together.
int add_zintra_widgets(window* main_win, window* bar, int left, int right, const char* list);
int toolbar_widget_size(window_manager* wm);
int main_menu_ghost_handler(window_event* ev, window_manager* wm);

void tbar_open(window* main_win);
void tbar_close(window* main_win);
int tbar_handler(window_event* ev, window_manager* wm);

int cut_btn_handler(void* user_data, window* win, window_manager* wm);
int copy_btn_handler(void* user_data, window* win, window_manager* wm);
int paste_btn_handler(void* user_data, window* win, window_manager* wm);
int dup_btn_handler(void* user_data, window* win, window_manager* wm);

// The icon sheet for the control size: the 32-pixel sheet from 32 on, the
// 16-pixel one from 16 to 31, enlarged by whole steps; none below 16.
void load_button_icons(window* main_win);

// 0..5; -1000 the previous layout, 1000 the next.
void main_change_layout(window* main_win, int layout);
// Mask bits: 1 hdiv1, 2 hdiv2, 4 vdiv1.
void main_load_layout(window* main_win, int mask);
void main_save_layout(window* main_win);
