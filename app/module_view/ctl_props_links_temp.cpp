// TEMPORARY: see ctl_props_links_temp.h.
#include "app/module_view/ctl_props_links_temp.h"

#include "engine/wm/wm_draw.h"

namespace {

// Kept in the window's data block. The handler reports this struct's size for EV_QUERY_DATA_SIZE,
// so that answer and the cast in selector_of must name the same type.
struct evt_selector {
    tembra_midi_message event;
    int mode;
};

// Null for a null window or one run by another handler, so data of a different type is not cast.
evt_selector* selector_of(window* w) {
    return w && w->handler == midi_evt_selector_handler ? static_cast<evt_selector*>(w->data) : nullptr;
}

}  // namespace

int midi_evt_selector_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(evt_selector));
    window* win = ev->target;
    if (ev->type != EV_DRAW || !win) return 0;
    wbd_lock(win, wm);
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

void midi_evt_selector_set(window* control, const tembra_midi_message* event, int mode) {
    evt_selector* s = selector_of(control);
    if (!s) return;
    s->event = event ? *event : tembra_midi_message{};
    s->mode = mode;
}

// Either output may be null. For a control of another kind, the outputs still get an empty event
// and mode 0.
void midi_evt_selector_get(window* control, tembra_midi_message* event, int* mode) {
    evt_selector* s = selector_of(control);
    if (event) *event = s ? s->event : tembra_midi_message{};
    if (mode) *mode = s ? s->mode : 0;
}
