// TEMPORARY: stand-in for the brush's intake from a pattern (see
// pat_brush_temp.h): does nothing.
#include "app/pattern_editor/pat_brush_temp.h"

void piano_get_brush_from_pat(window*, int, int, int, int, int, int, int, int) {}
