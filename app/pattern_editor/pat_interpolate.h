// Interpolation of a rectangle of the current pattern, column by column:
// either every chosen column runs from the rectangle's first line to its
// last along a curve, or the values already there are scaled by a curve
// running between two envelope levels.  The interpolator window and the
// quick "Interpolate XXYY" / "Interpolate VV" selection operations fill a
// region action's block with it.
#pragma once

#include <cstdint>
#include <span>

#include "engine/wm/wm.h"

struct zintra_pattern_event;

// Column mask: bit n - 1 chooses event column n (1 note, 2 velocity,
// 3 module, 4 controller byte, 5 effect byte, 6 value high byte, 7 value
// low byte, 8 the whole value).
constexpr uint32_t PAT_INTERP_COL_NOTE = 0x01;
constexpr uint32_t PAT_INTERP_COL_VEL = 0x02;
constexpr uint32_t PAT_INTERP_COL_MODULE = 0x04;
constexpr uint32_t PAT_INTERP_COL_CTL = 0x08;
constexpr uint32_t PAT_INTERP_COL_EFFECT = 0x10;
constexpr uint32_t PAT_INTERP_COL_XX = 0x20;
constexpr uint32_t PAT_INTERP_COL_YY = 0x40;
constexpr uint32_t PAT_INTERP_COL_XXYY = 0x80;

// Computes the new events of the rectangle (first_track, first_line,
// tracks x lines) of the main window's current pattern into `events`
// (tracks x lines events, line by line).  Each event starts as a copy of
// the pattern's and only lines whose index is a multiple of `step` change.
//   curve: 0 linear, 1 fast start, 2 slow start, 3 smooth (sine), 4 step;
//   pingpong: the curve goes up and back down over the rectangle;
//   columns: the column mask above;
//   noise: 0..32768, the share of pseudo-random values mixed in;
//   repeat: 1 one ramp over the rectangle, n the ramp n times;
//   env_start, env_end: 0..32768, the envelope levels of envelope mode;
//   envelope_mode: 0 interpolate from the first to the last line, else
//   scale the values that are there.
// A rectangle reaching outside the pattern is worked on as its part inside
// the pattern (cells outside keep what `events` holds).  A step below 1
// counts as 1 and a repeat below 1 as 1.  Returns -1 without a current
// pattern, with an empty rectangle (also after clipping) or when `events`
// is shorter than tracks x lines, else 0.
int pat_interpolate(window* main_win, std::span<zintra_pattern_event> events, int first_track, int first_line,
                    int tracks, int lines, int curve, int pingpong, int step, uint32_t columns, int noise,
                    int repeat, int env_start, int env_end, int envelope_mode);
