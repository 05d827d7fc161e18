// TEMPORARY: the pattern interpolation that the quick "Interpolate XXYY"
// and "Interpolate VV" selection operations call, until the interpolator
// lands.  Same name and arguments as the real one.
#pragma once

#include <cstdint>
#include <span>

#include "engine/wm/wm.h"

struct zintra_pattern_event;

// Computes the new events of the rectangle of the current pattern into
// `events` (tracks x lines, line by line); -1 when nothing was computed.
int pat_interpolate(window* main_win, std::span<zintra_pattern_event> events, int first_track, int first_line,
                    int tracks, int lines, int curve, int pingpong, int step, uint32_t columns, int noise,
                    int repeat, int env_start, int env_end, int envelope_mode);
