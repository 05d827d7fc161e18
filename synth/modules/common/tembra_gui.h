// Drawing helpers that the module types' own windows share: the guide grid
// and the height of a curve editor, and the description of the controller a
// controller-sending module drives.  All draw into the window being drawn
// (between wbd_lock and wbd_unlock) on the main thread.
#pragma once

#include "engine/wm/wm.h"

struct tembra_net;

// Guide lines of a curve editor over the area (relative to the locked
// window): nothing when the area is narrower or lower than a control.
void tembra_grid_draw(int x, int y, int xsize, int ysize, window* win);

// Height the window can give an area that starts at `top` inside it, at
// most `wanted`; kept half a control above the screen's bottom, but not
// made lower than three controls (0 or less when there is no room).
int tembra_gui_size(int top, int wanted, window* win);

// Form bits of tembra_draw_ctl_range.
constexpr int TEMBRA_CTL_RANGE_SHORT = 1;  // only the range, on one line

// Describes where a module sends its value: the target module `slot`, its
// controller `ctl` (counting from 1; 0 none; 128 and above MIDI controller
// ctl - 128) and the range `start`..`end` (0..0x8000 plus `offset`) in the
// target's own terms, one line each from (x, y).  Returns the lines drawn.
int tembra_draw_ctl_range(int slot, tembra_net* net, int ctl, int start, int end, int offset, int x, int y,
                          int flags, window* win);

// The parts of the range text, as drawn (for the window's own measuring and
// for tests): the clamped-start prefix ("%d..." or ""), the range, the
// clamped-end suffix ("...%d" or "") and the unit (or "").
struct tembra_ctl_range_text {
    char name[64];
    char low[24];
    char range[48];
    char high[24];
    char unit[32];
};
// 0 when there is no controller to describe (no module, code 0, or a code
// above the module's controllers and below the MIDI codes).
int tembra_ctl_range_describe(int slot, tembra_net* net, int ctl, int start, int end, int offset,
                          tembra_ctl_range_text* out);
