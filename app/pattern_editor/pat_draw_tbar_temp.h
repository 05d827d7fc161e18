// TEMPORARY: the draw toolbar's column choice until the toolbar lands.
// Answers from the main window's draw mode as the toolbar's forced columns
// would: the velocity levels tool works on "VV", the value levels tool on
// "XX" + "YY", the brush on every column, the other tools on no column.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

uint32_t draw_tbar_get_columns(window* main_win);
int draw_tbar_get_column(window* main_win);
