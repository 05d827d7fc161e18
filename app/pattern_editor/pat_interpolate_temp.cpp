// TEMPORARY: stand-in for the pattern interpolation (see
// pat_interpolate_temp.h): computes nothing, so the quick interpolations
// record no action.
#include "app/pattern_editor/pat_interpolate_temp.h"

int pat_interpolate(window*, std::span<zintra_pattern_event>, int, int, int, int, int, int, int, uint32_t, int, int,
                    int, int, int) {
    return -1;
}
