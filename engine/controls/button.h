// The push button: text or icon, value buttons with a choice list, and
// auto-repeat while held.
#pragma once

#include <cstdint>

#include "engine/controls/control.h"

constexpr uint16_t BUTTON_REPEATING = 0x1;   // set while the repeat timer calls the action
constexpr uint16_t BUTTON_PARENT_BG = 0x2;   // background in the parent's colour
constexpr uint16_t BUTTON_VALUE = 0x4;       // name above, current choice below
constexpr uint16_t BUTTON_MENU_CURRENT = 0x8;  // the choice list opens at the selected item
constexpr uint16_t BUTTON_LEFT_ALIGN = 0x10;   // a too-wide text starts at x = 1
constexpr uint16_t BUTTON_AUTO_REPEAT = 0x20;
constexpr uint16_t BUTTON_NO_FRAME = 0x40;

using button_hook = void (*)(void* user_data, window* win);

struct button_data {
    control_head head;
    button_icon icon;
    button_icon icon_pressed;
    char* menu;  // owned choice list, items separated by "\n"
    int32_t menu_count;
    int32_t selected;
    int32_t prev_selected;
    int32_t touch_margin;
    uint16_t flags;
    uint8_t state;  // BUTTON_STATE_*
    char* text;     // owned; null shows the window name
    char* extra_text;  // owned; drawn at the left edge, or null
    uint16_t text_color;
    uint8_t alpha;
    uint16_t press_mods;
    button_hook press_handler;
    void* press_data;
    button_hook release_handler;
    void* release_data;
    window* prev_focus;
    int32_t repeat_timer;
    uint32_t repeat_start;
};

constexpr uint8_t BUTTON_STATE_PRESSED = 0x1;
constexpr uint8_t BUTTON_STATE_INSIDE = 0x2;
constexpr uint8_t BUTTON_STATE_FOCUS = 0x4;

int button_handler(window_event* ev, window_manager* wm);
int button_repeat_timer(void* user_data, wm_timer* timer, window_manager* wm);
int button_menu_result_callback(void* user_data, window* popup, window_manager* wm);

const char* button_set_menu(window* win, const char* text);
void button_set_text(window* win, const char* text);
// A second text drawn at the button's left edge (a copy is kept); null
// clears it.  The caller redraws.
void button_set_extra_text(window* win, const char* text);
const char* button_get_extra_text(window* win);
void button_set_icons(window* win, const button_icon* icon, const button_icon* pressed);
int button_get_selected(window* win);
void button_set_selected(window* win, int n);
int button_get_prev_selected(window* win);
void button_set_text_color(window* win, uint16_t color);
uint16_t button_get_flags(window* win);
void button_set_flags(window* win, uint16_t flags);
int button_get_alpha(window* win);
void button_set_alpha(window* win, uint8_t alpha);
void button_set_press_handler(window* win, button_hook fn, void* user_data);
void button_set_release_handler(window* win, button_hook fn, void* user_data);
int button_width_for_text(const char* text, int font, int small, window_manager* wm);
