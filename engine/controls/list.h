// The list control: a string list (tlist.h) shown one text per line, with
// zebra rows, a highlighted selection, dimmed paths and extensions, a
// right column after a tab, its own vertical scroll bar, pen selection with
// auto-scroll at the edges, touch scrolling and keyboard navigation.  It
// reports through the window's action callback with `result` = the
// selected item and list_get_last_action telling how the user acted.
#pragma once

#include <cstdint>

#include "engine/controls/control.h"
#include "engine/controls/tlist.h"

// list_set_flags
constexpr uint32_t LIST_NO_ESCAPE = 0x1;      // Escape is not reported
constexpr uint32_t LIST_NO_ENTER = 0x2;       // Enter, Space and Right are not reported
constexpr uint32_t LIST_NO_BACK = 0x4;        // Backspace and Left are not reported
constexpr uint32_t LIST_SHOW_END = 0x8;       // a too-wide text shows its end
constexpr uint32_t LIST_DIM_PATH = 0x10;      // the part up to the last "/" at half opacity
constexpr uint32_t LIST_DIM_EXTENSION = 0x20; // the extension at half opacity (not for attribute 1)

// wm->next.list_flags
constexpr uint8_t LIST_NEXT_NO_SCROLLBAR = 0x2;
constexpr uint8_t LIST_NEXT_HIDE_EXTENSIONS = 0x4;

enum list_action : int32_t {
    LIST_ACTION_NONE = 0,
    LIST_ACTION_MOVE = 1,
    LIST_ACTION_ENTER = 2,
    LIST_ACTION_CLICK = 3,
    LIST_ACTION_RIGHT_CLICK = 4,
    LIST_ACTION_DOUBLE_CLICK = 5,
    LIST_ACTION_ESCAPE = 6,
    LIST_ACTION_BACK = 7,
};

struct list_data {
    control_head head;
    tlist* list;  // owned
    uint32_t flags;
    int32_t last_clicked;
    window* scrollbar;
    int32_t line_ysize;
    int32_t visible_lines;
    int32_t list_ysize;
    int32_t last_action;
    uint8_t not_drawn;
    uint8_t double_click_pending;
    uint8_t scroll_pending;
    int32_t pen_state;  // 0 none, 1 left held, 2 right held, 3 left held by the ignored end of a double click
    uint8_t listing_changed;  // the last click changed the list: a double click ending on it is ignored
    int32_t press_y;
    int32_t press_scroll;
    int32_t timer;
    int32_t speed;  // auto-scroll, pixels per second
    uint8_t direction;  // 0 up, 1 down
    int32_t start_pos;
    uint32_t start_time;
    uint8_t hide_extensions;
};

int list_handler(window_event* ev, window_manager* wm);
int list_scrollbar_handler(void* user_data, window* bar, window_manager* wm);
int list_scroll_timer(void* user_data, wm_timer* timer, window_manager* wm);

tlist* list_get_tlist(window* win);
int list_get_selected(window* win);
void list_select_item(window* win, int n, int scroll);
uint32_t list_get_flags(window* win);
void list_set_flags(window* win, uint32_t flags);
int list_get_last_action(window* win);
int list_get_pointer_state(window* win);
// The click just reported replaced the list's items (a folder entered):
// the second press of a double click that began with it is ignored, up to
// its release, instead of acting on the new items under the pointer.
void list_listing_changed(window* win);

// Draws at most `n` bytes of a UTF-8 text like draw_string (all of it when
// n < 0); nothing without a locked window or when the line lies outside it.
void draw_string_n(const char* text, int x, int y, int n, window_manager* wm);
