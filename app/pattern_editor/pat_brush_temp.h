// TEMPORARY: the brush's intake from a pattern, until the brush lands.
// Same name and arguments as the real one.
#pragma once

#include "engine/wm/wm.h"

// take 1 copies the rectangle (x < 0: all tracks) of the pattern into the
// brush, take 0 stops the brush (quietly when `quiet`); all_columns 0 takes
// the draw toolbar's column mask.
void piano_get_brush_from_pat(window* main_win, int take, int quiet, int slot, int x, int y, int xsize, int ysize,
                              int all_columns);
