// TEMPORARY: stand-ins for the frame's calls into later work (see
// pat_frame_links_temp.h).  Replace each with the real one when it lands.
#include "app/pattern_editor/pat_frame_links_temp.h"

#include "app/pattern_editor/pat_frame.h"
#include "app/shell/zintra_win.h"
#include "engine/wm/wm_draw.h"

pat_frame_links_calls pat_frame_links{};

namespace {

int empty_window(window_event* ev, window_manager* wm) {
    if (ev->type == EV_DRAW && ev->target) {
        window* win = ev->target;
        wbd_lock(win, wm);
        draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
        wbd_draw(wm);
        wbd_unlock(wm);
        return 1;
    }
    return 0;
}
}  // namespace

void show_pat_interpolator(window*) { pat_frame_links.interpolator++; }
void draw_tbar_open(window*) { pat_frame_links.draw_tbar++; }
int pat_icon_temp_handler(window_event* ev, window_manager* wm) { return empty_window(ev, wm); }
