// The on-screen keyboard: a modal editor for a text field on a device
// without keys.  The screen is dimmed, a copy of the field's text is shown
// in a large line above a drawn keyboard of five rows, and keys are typed
// into the copy as ordinary key events, so the field's own editing rules
// apply.  Confirming writes the copy back into the field and calls its
// action as for a typed change.
#pragma once

#include <cstdint>

#include "engine/controls/control.h"

// Key codes of the keyboard's special keys (Backspace and Space are the
// engine's own codes).
constexpr uint32_t VKBD_CANCEL = 2;
constexpr uint32_t VKBD_OK = 3;
constexpr uint32_t VKBD_SHIFT = 4;
constexpr uint32_t VKBD_EDIT_MENU = 5;

constexpr int VKBD_ROWS = 5;

struct keyboard_data {
    control_head head;
    int32_t pen_x, pen_y;  // relative to the keyboard; -1, -1 none
    uint32_t key;          // under the pen, 0 none
    int32_t key_x, key_y;
    uint8_t shift;
    uint8_t big_char;      // the copy field shows a big character
    window* field;         // the copy field
    int32_t close_result;  // 0 none, VKBD_CANCEL, VKBD_OK
    int32_t timer;
    uint32_t repeat_start;  // ms
};

// Opens the keyboard for a text field and returns when it has closed.
// Does nothing while a keyboard is open.
void vkbd_edit_text(window* field, const char* caption, window_manager* wm);
// Hides the open keyboard, which ends its vkbd_edit_text.
void vkbd_hide(window_manager* wm);

int keyboard_handler(window_event* ev, window_manager* wm);
int vkbd_bg_handler(window_event* ev, window_manager* wm);
int vkbd_edit_text_done_handler(void* user_data, window* field, window_manager* wm);
int vkbd_repeat_timer(void* user_data, wm_timer* timer, window_manager* wm);

// The screen position of the middle of the key with `code` in the
// keyboard's current set; false when the set has no such key.
bool vkbd_key_position(window* kbd, uint32_t code, int* x, int* y);
