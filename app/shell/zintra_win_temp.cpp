// TEMPORARY: stand-ins for the panes and tool windows of
// the main window (see zintra_win_temp.h).
#include "app/shell/zintra_win_temp.h"

#include <cstring>
#include <string_view>

#include "app/shell/zintra_app.h"
#include "engine/controls/button.h"
#include "engine/controls/divider.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_layout.h"
#include "synth/project/zintra.h"

zintra_temp_calls zintra_temp{};

namespace {

// A pane that counts its draws and fills itself with its colour.
int temp_pane(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(zintra_temp_pane));
    window* win = ev->target;
    auto* p = win ? static_cast<zintra_temp_pane*>(win->data) : nullptr;
    if (!p) return 0;
    switch (ev->type) {
    case EV_DRAW:
        p->draws++;
        wbd_lock(win, wm);
        draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
        wbd_draw(wm);
        wbd_unlock(wm);
        return 1;
    default: return 0;
    }
}

}  // namespace

// The module pane makes the vertical divider "vdiv" between the module view
// and the controller pane, as the real pane does.
int sound_net_temp_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_INIT && ev->target) {
        window* win = ev->target;
        if (zintra_win_data* d = check_zintra_win(static_cast<window*>(win->host_data), "sound_net_temp_handler")) {
            d->vdiv1 = new_window("vdiv", win->xsize / 2, 0, wm->control_size, win->ysize, wm->c_btn, win,
                                  divider_handler, wm);
            set_window_controller(d->vdiv1, 1, wm, {0, CTL_END});
            set_window_controller(d->vdiv1, 3, wm, {CTL_PERCENT, 100, CTL_END});
            show_window(d->vdiv1);
        }
    }
    return temp_pane(ev, wm);
}

zintra_temp_pane* zintra_temp_pane_of(window* win) {
    if (!win || !win->data) return nullptr;
    if (win->handler != sound_net_temp_handler) return nullptr;
    return static_cast<zintra_temp_pane*>(win->data);
}

void module_ctls_reinit(window*, int values_only) { zintra_temp.ctls_reinit[values_only ? 1 : 0]++; }
void sound_net_activity_redraw(window*) { zintra_temp.activity_redraw++; }

void get_pat_props_data(window*) { zintra_temp.props_refresh++; }
void icon_editor_set_color_button(window*, int) { zintra_temp.icon_color_button++; }
int is_ctl_props_visible(window*) { return zintra_temp.ctl_props_visible; }
void show_ctl_props(int, int, window*, int) { zintra_temp.ctl_props_shown++; }
window* module_own_window(zintra_win_data*, int) { return nullptr; }

void theremin_open(window*) { zintra_temp.theremin++; }
