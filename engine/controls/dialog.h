// Dialogs: a decorated window with a message text or a form of value items
// (dialog_items.h) and a row of buttons at its bottom.  Run modally (the
// caller waits for the pressed button) or left open with an action handler
// that hears every button press (result = button index, -1 for Escape) and
// every reported item change (result = 1000 + item index).  A message that
// begins with "!" makes an alert whose body and buttons pulse.
//
// Also here: named data hung on a window, and the error dialog that shows
// the tail of the log.
#pragma once

#include <cstdint>

#include "engine/controls/control.h"

struct dialog_item;

constexpr int DIALOG_USER_VALUES = 8;
constexpr int DIALOG_ITEM_RESULT = 1000;

// dialog_open flags
constexpr int DIALOG_ONCE = 0x1;  // nothing opens while a dialog of the same name exists

// dialog_set_flags bits
constexpr int DIALOG_OWNS_ITEMS = 0x1;  // the item list is freed when the dialog closes

struct dialog_data {
    control_head head;
    char* text;            // own copy without the leading "!"; null without a text
    char** button_labels;  // owned captions, null for an empty piece
    window** buttons;
    int32_t button_count;
    dialog_item* items;
    uint8_t items_built;
    int32_t blink_timer;   // -1 when none
    uint32_t blink_start;  // ttime_ms when the alert opened
    uint16_t blink_color;
    window* focus_control;
    int32_t flags;
    int32_t values[DIALOG_USER_VALUES];
};

int dialog_handler(window_event* ev, window_manager* wm);

// The frame of a new dialog under root, or null.  A null title gives a
// dialog without a title bar, named after the text.
window* dialog_open(const char* title, const char* text, const char* buttons, int flags, window_manager* wm);
window* dialog_open_text(const char* text, const char* buttons, int flags, window_manager* wm);
// Modal: the pressed button (0 = first), or -1 for Escape, closing or a
// dialog that did not open.
int dialog_run(const char* title, const char* text, const char* buttons, window_manager* wm);
// Modal as dialog_run, for a dialog that dialog_open opened (and its
// caller placed); -1 for a null frame.
int dialog_run_open(window* frame, window_manager* wm);
int dialog_run_ex(const char* title, const char* text, const char* buttons, void* extra, window_manager* wm);
// Action handler storing the window's result into the int at user_data.
int dialog_result_callback(void* user_data, window* win, window_manager* wm);
// "Overwrite <name>?" with Yes/No: 0 yes, 1 no, -1 closed.
int dialog_overwrite(const char* file_name, window_manager* wm);
void dialog_clear_params(window_manager* wm);

// The record of a dialog window or of a frame whose first child is one.
dialog_data* dialog_get_data(window* dialog);
void dialog_set_flags(window* dialog, int bits);
int dialog_get_value(window* dialog, int slot);
void dialog_set_value(window* dialog, int slot, int value);

// The alert pulse: blend weight 0..127 of the colours `ms` after opening.
int dialog_blink_weight(uint32_t ms);
int dialog_blink_timer(void* user_data, wm_timer* timer, window_manager* wm);
int dialog_button_pressed(void* user_data, window* button, window_manager* wm);

// Named data: `data` (a tracked block) is handed to a hidden child window
// called `name`, replacing (and freeing) an earlier one; it is freed with
// the window.  Returns the holder, or null (the block is then freed).
window* win_attach_named_data(window* win, const char* name, void* data);
void* win_get_named_data(window* win, const char* name);

// The error dialog: logs the error and shows it with the log's tail; its
// second button saves the log to a file the user chooses.  Without a
// message or a detail it is the log window, and logs nothing.
window* edialog_open(const char* message, const char* detail, window_manager* wm);
// The log window with a text of its own above the log's tail (no alert,
// nothing logged), with the error dialog's buttons.
window* ldialog_open(const char* text, window_manager* wm);
int edialog_action_handler(void* user_data, window* win, window_manager* wm);
// The text edialog_open shows (a new block) for the message, the detail and
// the log tail (each may be null).
char* edialog_make_text(const char* message, const char* detail, const char* log_tail);

// Asks where to save a file: (title, extension mask, start name, property
// name, wm) -> the chosen path (owned by the window manager) or null.  The
// file dialog installs it; without it "Save log" does nothing.
using dialog_file_chooser = const char* (*)(const char* title, const char* mask, const char* name,
                                            const char* props, window_manager* wm);
extern dialog_file_chooser edialog_choose_file;
