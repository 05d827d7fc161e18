// The display colour of a module, shared by the module view and the
// pattern editor.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

// The module's RGB555 colour, mixed half and half with the theme colour c_3
// when the pattern editor's background is light (darkness below 64); c_3
// for a missing module or one not in use.
uint16_t get_module_color(int module, window* main_win);

// 0 (white) .. 255 (black): 765 minus the sum of the 8-bit channels, by 3;
// a 5-bit channel c counts as 8c + 7 (0 when c is 0).
int zintra_color_darkness(uint16_t color);
