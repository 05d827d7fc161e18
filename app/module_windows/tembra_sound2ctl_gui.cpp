// Sound2Ctl's window: where its value goes, and the Options button with
// its two switches ("Record values", "Send only changed values").
#include <algorithm>

#include "engine/controls/button.h"
#include "engine/controls/popup.h"
#include "engine/controls/wm_text.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_layout.h"
#include "app/core/tembra_app_services.h"
#include "app/module_windows/tembra_gui.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/modules/control/tembra_ctlout.h"
#include "synth/net/tembra_text.h"
#include "synth/project/zintra.h"

namespace {

enum { OUT_MIN = 6, OUT_MAX = 7, OUT_CTL = 8 };
constexpr int k_ctl_record = 126, k_ctl_changed_only = 125;
constexpr int TEXT_RECORD = 392, TEXT_CHANGED_ONLY = 431;  // synth texts
constexpr int TEXT_OPTIONS = 112;                          // engine text
constexpr uint32_t k_no_frame = 0x40;

// `mod` has to stay the first member: the draw code casts the window's data straight to
// tembra_module_win, and tembra_module_win_init works on the same window.
struct s2c_gui {
    tembra_module_win mod;
    window* win;
    window* options;
};

// A controller number past the module's count reads as 0, and a value outside the controller's own
// limits is drawn at the nearer limit.
int32_t ctl(const tembra_module* m, uint32_t n) {
    if (n >= m->ctl_count) return 0;
    const tembra_ctl& c = m->ctls[n];
    return std::clamp(tembra_ctl_get(&c), c.min, c.max);
}

// The option byte `i` of chunk 0, or -1 without the chunk.
int option(tembra_module* m, int i) {
    auto* o = static_cast<uint8_t*>(tembra_get_chunk_by_ptr(m, 0));
    return o ? tembra_shared(o[i]).load(std::memory_order_relaxed) : -1;
}

int options_action(void* user, window*, window_manager* wm) {
    auto* g = static_cast<s2c_gui*>(user);
    tembra_module* m = tembra_module_win_module(g->win, tembra_sound2ctl);
    if (!m) return 0;
    opt_menu* menu = opt_menu_new(g->win);
    if (!menu) return 0;
    opt_menu_add_synth_item(menu, TEXT_RECORD, option(m, 0) == 1, k_ctl_record + 1);
    opt_menu_add_synth_item(menu, TEXT_CHANGED_ONLY, option(m, 1) == 1, k_ctl_changed_only + 1);
    const int line = opt_menu_run(menu);
    opt_menu_remove(menu);
    if (line >= 0) {
        sound2ctl_options_toggle(g->mod.slot, g->mod.net, line);
        draw_window(g->win, wm);
    }
    return 0;
}

void init(window* win, window_manager* wm) {
    tembra_module_win_init(win);
    auto* g = static_cast<s2c_gui*>(win->data);
    g->win = win;
    if (tembra_app.set_button_icon && tembra_app.main_window)
        if (window* main = tembra_app.main_window(wm)) tembra_app.set_button_icon(0, main);
    // Applies to the next button made, so it must be set before new_window with no other button
    // created in between.
    wm->next.button_flags = k_no_frame;
    const int cs = wm->control_size;
    g->options = new_window(wm_get_text(TEXT_OPTIONS), 0, 0, 1, cs, wm->c_btn, win, button_handler, wm);
    if (!g->options) return;
    set_window_action_handler(g->options, options_action, g);
    // The two controllers place the left and right edges, replacing the width of 1 given above: in
    // a window 300 wide with a control size of 40 the button spans 260 to 300, and it follows the
    // right side when the window is resized.
    set_window_controller(g->options, 0, wm, {CTL_PERCENT, 100, CTL_SUB, cs, CTL_END});
    set_window_controller(g->options, 2, wm, {CTL_PERCENT, 100, CTL_END});
}

}  // namespace

void sound2ctl_options_toggle(int slot, tembra_net* net, int line) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || m->handler != tembra_sound2ctl || line < 0 || line > 1) return;
    const int old = option(m, line);
    // Only a stored 0 switches on; a 1, another value or a missing chunk (-1) sends 0.
    const int value = old == 0 ? 1 : 0;
    tembra_gui_send_ctl(slot, line == 0 ? k_ctl_record : k_ctl_changed_only, value, net);
}

int sound2ctl_gui_handler(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    switch (ev->type) {
    case EV_QUERY_DATA_SIZE: return int(sizeof(s2c_gui));
    case EV_INIT: init(win, wm); return 1;
    case EV_CLOSE: return 1;
    case EV_DRAW: break;
    // The range test relies on the pointer events, from EV_POINTER_DOWN to EV_POINTER2_MOVE,
    // having consecutive numbers.
    default: return ev->type >= EV_POINTER_DOWN && ev->type <= EV_POINTER2_MOVE ? 1 : 0;
    }
    wbd_lock(win, wm);
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    // Without a live Sound2Ctl module only the background is painted, and the lock is still
    // released below.
    if (const tembra_module* m = tembra_module_win_module(win, tembra_sound2ctl)) {
        tembra_net* net = static_cast<tembra_module_win*>(win->data)->net;
        tembra_draw_ctl_range(tembra_ctl_first_dest(m, net), net, ctl(m, OUT_CTL), ctl(m, OUT_MIN), ctl(m, OUT_MAX), 0, 0,
                              0, 0, win);
    }
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}
