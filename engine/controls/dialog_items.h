// The value items of a dialog: a form of number fields, sliders, text
// fields, labels, choice buttons and toggles laid out in rows above the
// dialog's buttons.  The caller fills a list of dialog_item (ended by kind
// 0), hands it over in wm->next.dialog_items before dialog_open, and reads
// the values back from the same records, found by their ids.
#pragma once

#include <cstdint>

#include "engine/controls/dialog.h"

enum dialog_item_kind : int32_t {
    DITEM_END = 0,
    DITEM_GAP = 1,
    DITEM_DECIMAL = 2,
    DITEM_HEX = 3,
    DITEM_FLOAT = 4,
    DITEM_TIME = 5,
    DITEM_SLIDER = 6,
    DITEM_TEXT = 7,
    DITEM_LABEL = 8,
    DITEM_POPUP = 9,
    DITEM_TOGGLE = 10,
};

// Item flags; bits 3..6 hold the number of items in the row minus 1.
constexpr int32_t DITEM_FOCUS = 0x1;
constexpr int32_t DITEM_FREE_TEXT = 0x2;  // the dialog frees the text when it closes
constexpr int32_t DITEM_REPORT = 0x4;     // changes reach the dialog's action handler
constexpr int DITEM_ROW_SHIFT = 3;
constexpr int32_t DITEM_ROW_MASK = 0xF << DITEM_ROW_SHIFT;
constexpr int32_t ditem_row(int items) { return ((items - 1) & 0xF) << DITEM_ROW_SHIFT; }

// Four ASCII letters, the first in the top byte.
constexpr int32_t ditem_id(const char (&s)[5]) {
    return int32_t((uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
                   uint32_t(uint8_t(s[3])));
}

constexpr int DITEM_GROWTH = 8;

struct dialog_item {
    window* owner;
    int32_t kind;
    int32_t min, max;
    int32_t value;
    int32_t normal_value;
    double float_value;
    const char* text;
    const char* popup_items;
    int32_t id;
    int32_t flags;
    window* control;
    char* own_text;  // the dialog's latest copy of a text item's text
};

// A zeroed item at the end of the list (made or grown as needed), or null.
dialog_item* dialog_item_add(dialog_item** list);
dialog_item* dialog_item_find(dialog_item* list, int32_t id);
dialog_item* dialog_get_items(window* dialog);
// The width the items of `dialog` need to show their names and choices
// whole, in their rows as laid out (each of n items on an n-th of the width).
int dialog_items_xsize(const dialog_item* list, window* dialog);
// Makes the controls of items added since, brings every control to its
// item, redraws the dialog, and shows and raises it when `show`.
void dialog_refresh_items(window* dialog, int show);
void dialog_item_update(dialog_item* item);
int dialog_item_height(int kind, window* dialog);
int dialog_item_changed(void* user_data, window* control, window_manager* wm);

// For the dialog itself: the rows' total height (each with an interval
// before it, less one interval); making the controls; freeing on close.
int dialog_items_rows_ysize(const dialog_item* list, window* dialog);
void dialog_items_make_controls(dialog_data* d, window_manager* wm);
void dialog_items_release(dialog_data* d);
