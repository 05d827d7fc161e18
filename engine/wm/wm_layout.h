// Visible regions of the window tree and layout programs.
//
// recalc_regions walks the tree once: it runs each window's layout programs
// (four small integer programs per window for x, y, right edge and bottom
// edge, evaluated against the parent), computes screen positions, and gives
// every window the region of screen pixels where it shows.
#pragma once

#include <initializer_list>

#include "engine/wm/wm.h"

enum wm_layout_opcode : intptr_t {
    CTL_REF_WINDOW = 30000,
    CTL_REF_X = 30001,
    CTL_REF_RIGHT = 30002,
    CTL_REF_Y = 30003,
    CTL_REF_BOTTOM = 30004,
    CTL_REF_XSIZE = 30005,
    CTL_REF_YSIZE = 30006,
    CTL_SUB = 30007,
    CTL_ADD = 30008,
    CTL_PERCENT = 30009,
    CTL_FROM_START = 30010,
    CTL_FROM_END = 30011,
    CTL_MIN = 30012,
    CTL_MAX = 30013,
    CTL_MUL256 = 30014,
    CTL_SAVE = 30015,
    CTL_RESTORE = 30016,
    CTL_SAVED = 30017,
    CTL_END = 30018,
};

void recalc_regions(window_manager* wm);
void reset_window_regions(window* win);
void recalc_window_regions(window* win, wm_region* covered, int cx1, int cy1, int cx2, int cy2, int px, int py);

// Stores program `which` (0..3) of the window: the words up to and
// including CTL_END.  A window operand after CTL_REF_WINDOW is written as
// wm_ref(window).
void set_window_controller(window* win, int which, window_manager* wm, std::initializer_list<wm_layout_word> words);
inline wm_layout_word wm_ref(window* w) { return reinterpret_cast<wm_layout_word>(w); }

void apply_window_controllers(window* win);
void run_window_controller(window* win, const wm_layout_word* program, int* value, int parent_size);
