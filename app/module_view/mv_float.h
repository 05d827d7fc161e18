// Showing and hiding the module view's small floating windows (a decorated
// frame made once under the desktop, then only hidden and shown again).
#pragma once

#include "engine/controls/decor.h"
#include "engine/wm/wm.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_layout.h"

// Focuses `focus`, shows the frame on top and redraws the desktop.
inline void mv_float_show(window* frame, window* focus, window_manager* wm) { show_decorated_window(frame, focus, wm); }

// Hides the frame of the inner window, giving the focus to `focus` (the
// desktop when null), and redraws the desktop.
inline void mv_float_hide(window* inner, window* focus, window_manager* wm) {
    set_focus_window(focus ? focus : wm->root, wm);
    if (inner && inner->parent) hide_window(inner->parent);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}
