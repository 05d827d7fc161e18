// The windows of Pitch2Ctl and Velocity2Ctl: where the value goes, the
// controller of the first module on the output links that takes it, in
// that controller's own terms.
#include <algorithm>

#include "engine/wm/wm_draw.h"
#include "app/module_windows/tembra_gui.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/modules/control/tembra_ctlout.h"

namespace {

int32_t ctl(const tembra_module* m, uint32_t n) {
    if (n >= m->ctl_count) return 0;
    const tembra_ctl& c = m->ctls[n];
    return std::clamp(tembra_ctl_get(&c), c.min, c.max);
}

// The controller numbers of the OUT range, its offset (-1: none) and code.
struct range_ctls {
    uint32_t min, max;
    int offset;
    uint32_t code;
};

int draw_range(window_event* ev, window_manager* wm, tembra_handler type, const range_ctls& r) {
    window* win = ev->target;
    switch (ev->type) {
    case EV_QUERY_DATA_SIZE: return int(sizeof(tembra_module_win));
    case EV_INIT: tembra_module_win_init(win); return 1;
    case EV_CLOSE: return 1;
    case EV_DRAW: break;
    default: return ev->type >= EV_POINTER_DOWN && ev->type <= EV_POINTER2_MOVE ? 1 : 0;
    }
    wbd_lock(win, wm);
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    if (const tembra_module* m = tembra_module_win_module(win, type)) {
        tembra_net* net = static_cast<tembra_module_win*>(win->data)->net;
        const int offset = r.offset >= 0 ? ctl(m, uint32_t(r.offset)) - 16384 : 0;
        tembra_draw_ctl_range(tembra_ctl_first_dest(m, net), net, ctl(m, r.code), ctl(m, r.min), ctl(m, r.max), offset,
                              0, 0, 0, win);
    }
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

}  // namespace

int pitch2ctl_gui_handler(window_event* ev, window_manager* wm) {
    return draw_range(ev, wm, tembra_pitch2ctl, {4, 5, -1, 6});
}

int velocity2ctl_gui_handler(window_event* ev, window_manager* wm) {
    return draw_range(ev, wm, tembra_velocity2ctl, {1, 2, 3, 4});
}
