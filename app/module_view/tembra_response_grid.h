// Grids of frequency-response and spectrum displays: level lines in dB
// and frequency lines at the powers of two on a logarithmic axis, both in
// theme colour c_3 at opacity 64 with optional labels.  They draw into the
// locked window (between wbd_lock and wbd_unlock) on the main thread.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

// Level lines from top - step down to bottom + step over the area, every
// line but 0 dB labelled "<level>dB" in the current text colour (draw_color)
// when the area holds a text line per interval.  Nothing when the area is narrower
// or lower than a control.
void draw_db_grid(int x, int y, int xsize, int ysize, int top, int bottom, int step, window_manager* wm);

// Lines at every power of two above `lowest` and below `highest` on a
// logarithmic axis from lowest to highest over the width; labels ("32",
// "1K" .. "16K") centred on the lines, alternating c_3 and c_2, on every
// line or every second one as the width allows.  Nothing when the area is
// narrower or lower than a control.
void draw_log_freq_grid(int x, int y, int xsize, int ysize, float lowest, int highest, window_manager* wm);

// How the labels of a frequency grid look and when they fit.
struct tembra_freq_grid_style {
    uint16_t window_manager::*first_label;  // colour of the first label; the next alternate with
                                            // the other of c_2 and c_3
    bool strict_fit;  // labels fit a width only when it is wider than they need (else: not narrower)
};
// The same over any axis (the spectrum's runs from its bin spacing to half
// the rate) with the labels styled.
void draw_log_freq_grid_styled(int x, int y, int xsize, int ysize, double lowest, double highest,
                               const tembra_freq_grid_style& style, window_manager* wm);

// The x of frequency f on that axis (for the grid's users and its tests).
int tembra_log_freq_x(int x, int xsize, double f, double lowest, double highest);

// The per-channel average of two RGB555 colours, rounded up.
uint16_t tembra_color_average(uint16_t a, uint16_t b);
