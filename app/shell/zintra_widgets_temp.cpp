// TEMPORARY: stand-ins for the toolbar widgets until their own code lands:
// each fills itself with its colour.
#include "app/shell/zintra_widgets.h"
#include "engine/wm/wm.h"
#include "engine/wm/wm_draw.h"

namespace {
// Answers 1 only for EV_DRAW with a target. Everything else gets 0, EV_QUERY_DATA_SIZE included,
// so these widgets ask for no data record.
int plain_widget(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    if (ev->type != EV_DRAW || !win) return 0;
    wbd_lock(win, wm);
    // Coordinates count from the window's own corner, hence 0, 0.
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}
}  // namespace

int clock_handler(window_event* ev, window_manager* wm) { return plain_widget(ev, wm); }
int bpmtpl_handler(window_event* ev, window_manager* wm) { return plain_widget(ev, wm); }
// The mode is dropped: plain_widget keeps no record to hold it.
void bpmtpl_set_mode(window*, int) {}
int volume_handler(window_event* ev, window_manager* wm) { return plain_widget(ev, wm); }
int level_indicator_handler(window_event* ev, window_manager* wm) { return plain_widget(ev, wm); }
int tiny_cpu_monitor_handler(window_event* ev, window_manager* wm) { return plain_widget(ev, wm); }
// Opens nothing, so callers cannot count on a window afterwards.
void show_cpu_usage(window*) {}
