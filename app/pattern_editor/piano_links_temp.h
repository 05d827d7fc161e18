// TEMPORARY: the draw toolbar's open/close switch that the piano's draw
// button calls, until the draw toolbar lands (it replaces this file).
#pragma once

#include "engine/wm/wm.h"

void draw_tbar_toggle(window* main_win);
