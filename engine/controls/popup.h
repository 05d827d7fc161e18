// Popup menus (one choice per line of a text, chosen by pen or keys) and the
// option menus built on them.
//
// Item text: items end at "\n"; runs of "\r", "\n", NUL and "@" after an
// item are skipped; a trailing "@" highlights the item; an "@" before the
// last character ends the item's text there; "|" starts the right column.
#pragma once

#include <cstdint>

#include "engine/controls/control.h"

constexpr int POPUP_MAX_ITEMS = 256;
constexpr int POPUP_MAX_COLUMNS = 16;
// Opening coordinates meaning the pointer position, and that less one
// control size.
constexpr int POPUP_AT_POINTER = -12345;
constexpr int POPUP_ABOVE_POINTER = -12346;

constexpr uint8_t POPUP_ITEM_HIGHLIGHT = 0x2;
constexpr uint8_t POPUP_ITEM_COLUMNS = 0x10;

struct popup_menu_data {
    control_head head;
    int32_t margin;
    uint8_t scrollable;
    uint8_t dragging;
    int32_t scroll;
    char* text;
    int32_t item_start[POPUP_MAX_ITEMS];  // offsets into text
    uint8_t item_flags[POPUP_MAX_ITEMS];
    int32_t count;
    int32_t right_x;
    int32_t columns;
    int32_t column_xsize[POPUP_MAX_COLUMNS];
    int32_t column_ysize[POPUP_MAX_COLUMNS];
    int32_t rows;
    int32_t selected;
    int32_t current;
    int32_t drag_x;
    int32_t drag_scroll;
    uint8_t closed;
};

int popup_menu_handler(window_event* ev, window_manager* wm);
window* popup_menu_open(const char* title, const char* items, int x, int y, uint16_t color, int current,
                        window_manager* wm);
int popup_menu_run(const char* title, const char* items, int x, int y, uint16_t color, window_manager* wm);
int popup_menu_run_ex(const char* title, const char* items, int x, int y, uint16_t color, int current,
                      window_manager* wm);
int popup_menu_result_callback(void* user_data, window* win, window_manager* wm);
void popup_menu_set_current(window* win, int item);
void popup_menu_choose(popup_menu_data* p);
void popup_clear_params(window_manager* wm);
// The text of item `n` (null outside the menu).
const char* popup_menu_item(window* win, int n);

// Option menus: lines of a tick box and a hexadecimal id, run modally.
struct opt_menu {
    char* text;
    window* owner;
};
opt_menu* opt_menu_new(window* owner);
void opt_menu_add_item(opt_menu* menu, const char* text, int on, uint32_t id);
int opt_menu_run(opt_menu* menu);
void opt_menu_remove(opt_menu* menu);

constexpr int MENU_ITEM_HIGHLIGHT = 0x1;
constexpr int MENU_ITEM_NO_NEWLINE = 0x2;
constexpr int MENU_ITEM_ELLIPSIS = 0x4;
constexpr int MENU_ITEM_BOX = 0x8;
constexpr int MENU_ITEM_BOX_TICKED = 0x10;
// Appends one formatted line to a growing text block (null: a new one).
char* add_menu_item(char* text, const char* item, int flags);
