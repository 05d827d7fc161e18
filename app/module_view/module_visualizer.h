// The visualizer word of a module (how the module view draws its level
// meter, oscilloscope, background and shadow), the dialog that edits one
// module's word or the default for new modules, and the one-word clipboard.
//
// Word layout: bits 0-4 level meter (0..4), 5 level orientation, 6 and 31
// level scale (bit 6 + 2 x bit 31), 7 and 30 peak meter (bit 7 clear: off;
// set: 1 "level + value", 2 "level" with bit 30), 8-12 oscilloscope (0..7),
// 13-15 oscilloscope options (0..1), 16-23 scope buffer in ms (1..50),
// 24-25 background stored as 3 - choice, 26-27 shadow, 28-29 BG options.
#pragma once

#include <cstdint>

#include "engine/controls/dialog_items.h"
#include "engine/wm/wm.h"

constexpr int32_t MODULE_VISUALIZER_DEFAULT = 0xC0101;  // key visualizer_pars
constexpr const char* MODULE_VISUALIZER_KEY = "visualizer_pars";
constexpr const char* MODULE_VISUALIZER_CLIPBOARD = "4:/.zintra_clipboard.modvis";

// Dialog item ids, in dialog order.
constexpr int32_t VIS_ID_SHADOW = ditem_id("shop");
constexpr int32_t VIS_ID_BACKGROUND = ditem_id("bgtr");
constexpr int32_t VIS_ID_BG_OPTIONS = ditem_id("bgmd");
constexpr int32_t VIS_ID_LEVEL = ditem_id("\0lev");
constexpr int32_t VIS_ID_LEVEL_ORIENT = ditem_id("levo");
constexpr int32_t VIS_ID_LEVEL_SCALE = ditem_id("lscl");
constexpr int32_t VIS_ID_PEAK = ditem_id("peak");
constexpr int32_t VIS_ID_OSC = ditem_id("\0osc");
constexpr int32_t VIS_ID_OSC_OPTIONS = ditem_id("oscf");
constexpr int32_t VIS_ID_OSC_SIZE = ditem_id("oscs");

// Dialog modes (integer slot 0); slot 1 holds the module.
enum : int { MODULE_VISUALIZER_MODULE = 0, MODULE_VISUALIZER_DEFAULTS = 1 };

// The dialog's item list (a tmem block ended by a zero item) filled from the
// word; null when memory is short.
dialog_item* visualizer_make_items(int32_t word);
// Fills the items found by id from the word; a field beyond its choices
// (from a file or a hand-edited configuration) shows the nearest choice.
void visualizer_word_to_items(dialog_item* items, int32_t word);
// The word of the items' values (missing items count as 0).
int32_t visualizer_items_word(const dialog_item* items);
// The word of an open dialog's items.
int32_t visualizer_items_to_word(window* dialog);
// The word with every field brought into its choices.
int32_t visualizer_word_normalize(int32_t word);

// The clipboard: 4 bytes, little-endian.  0 on success.
int module_visualizer_read_word(int fd, int32_t* word);
int module_visualizer_clipboard_read(int32_t* word);
int module_visualizer_clipboard_write(int32_t word);

// mode 0: the current module's word (nothing without one); 1: the default.
// `win` is the main window or any window under the same window manager.
void open_module_visualizer_settings(window* win, int mode, window_manager* wm);
int module_visualizer_settings_handler(void* user_data, window* dialog, window_manager* wm);
