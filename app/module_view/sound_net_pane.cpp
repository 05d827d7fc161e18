// The module pane: the controllers pane, the divider bar and the module
// view side by side, the controller group colours and the pane's state file.
#include <algorithm>
#include <cstdio>
#include <span>

#include "app/module_view/module_ctls.h"
#include "app/module_view/module_view_state.h"
#include "app/module_view/sound_net.h"
#include "app/module_view/sound_net_internal.h"
#include "app/core/zintra_win.h"
#include "engine/controls/divider.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

uint16_t ctl_group_colors[32];

namespace {

constexpr const char* k_state_file = "2:/.zintra_soundnet";
constexpr uint16_t k_group_defaults[9] = {0, 0x7C00, 0x221F, 0x7F20, 0x7C90, 0x03F9, 0x7F30, 0x433F, 0x7FFF};

void fill_group_colors(window_manager* wm) {
    for (int i = 0; i < 32; i++) ctl_group_colors[i] = (i >= 1 && i <= 8) ? k_group_defaults[i] : wm->c_2;
    if (!tconfig_get_str_value("theme", nullptr, nullptr)) return;
    char key[16];
    for (int i = 0; i < 32; i++) {
        std::snprintf(key, sizeof key, "c_cgp%d", i);
        if (const char* t = tconfig_get_str_value(key, nullptr, nullptr)) ctl_group_colors[i] = color_from_text(t);
    }
}

void read_state(sound_net_pane* p) {
    int fd = tfs_open(nullptr, k_state_file, "rb");
    if (!fd) return;
    int columns = -1, snap = -1;
    sound_net_read_state(fd, &columns, &snap);
    tfs_close(fd);
    if (module_ctls_view* c = columns > 0 ? module_ctls_get_view(p->main_win) : nullptr) c->columns = columns;
    auto* view = static_cast<sound_net_view*>(p->main->sound_net);
    if (snap >= 0 && view) view->snap = uint8_t(snap);
}

void write_state(sound_net_pane* p, window_manager* wm) {
    if (wm->exit_request == WM_EXIT_NO_SAVE) return;
    auto* view = p->main ? static_cast<sound_net_view*>(p->main->sound_net) : nullptr;
    module_ctls_view* c = module_ctls_get_view(p->main_win);
    sound_net_write_state(c ? c->columns : 1, view && view->snap);
}

int pane_init(window* win, sound_net_pane* p, window_manager* wm) {
    p->win = win;
    p->main_win = static_cast<window*>(win->host_data);
    p->main = check_zintra_win(p->main_win, "sound_net_main_win_handler");
    if (!p->main) return 0;
    p->main->sound_net_main = p;
    int cs = wm->control_size;

    wm->next.control_flags |= 1;
    p->divider = new_window("vdiv", std::min(8 * cs, wm->screen_xsize / 3), 0, cs, win->ysize, wm->c_btn, win,
                            divider_handler, wm);
    if (p->divider) {
        divider_set_flags(p->divider, divider_get_flags(p->divider) | DIVIDER_THUMB);
        set_window_action_handler(p->divider, sound_net_divider_handler, p);
        set_window_controller(p->divider, 0, wm, {CTL_MIN, CTL_FROM_END, cs, CTL_FROM_START, CTL_MAX, 0, CTL_END});
        set_window_controller(p->divider, 1, wm, {0, CTL_END});
        set_window_controller(p->divider, 2, wm, {CTL_MIN, CTL_FROM_END, 0, CTL_FROM_START, CTL_MAX, cs, CTL_END});
        set_window_controller(p->divider, 3, wm, {CTL_PERCENT, 100, CTL_END});
        show_window(p->divider);
        p->main->vdiv1 = p->divider;
    }

    int x = p->divider ? p->divider->x + p->divider->xsize : 0;
    p->view = new_window("sound net (int)", x, 0, win->xsize - x, win->ysize, win->color, win, sound_net_win_handler,
                         wm);
    if (p->view) {
        p->view->host_data = p->main_win;
        if (p->divider)
            set_window_controller(p->view, 0, wm, {CTL_REF_WINDOW, wm_ref(p->divider), CTL_REF_RIGHT, CTL_END});
        set_window_controller(p->view, 1, wm, {0, CTL_END});
        set_window_controller(p->view, 2, wm, {CTL_PERCENT, 100, CTL_END});
        set_window_controller(p->view, 3, wm, {CTL_PERCENT, 100, CTL_END});
        show_window(p->view);
    }

    p->ctls = new_window("module ctls", 0, 0, p->divider ? p->divider->x : 0, win->ysize, win->color, win,
                         module_ctls_win_handler, wm);
    if (p->ctls) {
        set_window_controller(p->ctls, 0, wm, {0, CTL_END});
        set_window_controller(p->ctls, 1, wm, {0, CTL_END});
        if (p->divider)
            set_window_controller(p->ctls, 2, wm, {CTL_REF_WINDOW, wm_ref(p->divider), CTL_REF_X, CTL_END});
        set_window_controller(p->ctls, 3, wm, {CTL_PERCENT, 100, CTL_END});
        show_window(p->ctls);
    }

    fill_group_colors(wm);
    read_state(p);
    if (auto* view = static_cast<sound_net_view*>(p->main->sound_net)) sound_net_make_menu(view);
    return 0;
}

}  // namespace

void sound_net_read_state(int fd, int* columns, int* snap) {
    int c = tfs_getc(fd);
    int f = c >= 0 ? tfs_getc(fd) : -1;
    if (c >= 0) *columns = std::clamp(c, 1, 4);
    if (f >= 0) *snap = f & 1;
}

int sound_net_write_state(int columns, int snap) {
    const uint8_t b[2] = {uint8_t(std::clamp(columns, 1, 4)), uint8_t(snap ? 1 : 0)};
    return tfs_save_block_logged(k_state_file, b, sizeof b);
}

int sound_net_main_win_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(sound_net_pane));
    window* win = ev->target;
    auto* p = win ? static_cast<sound_net_pane*>(win->data) : nullptr;
    if (!p) return 0;
    switch (ev->type) {
    case EV_INIT: return pane_init(win, p, wm);
    case EV_CLOSE:
        if (p->main) {
            write_state(p, wm);
            if (p->main->sound_net_main == p) p->main->sound_net_main = nullptr;
            if (p->main->vdiv1 == p->divider) p->main->vdiv1 = nullptr;
        }
        return 0;
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE: return 1;
    default: return 0;
    }
}

int sound_net_divider_handler(void* user_data, window* win, window_manager* wm) {
    auto* p = static_cast<sound_net_pane*>(user_data);
    if (!p || !p->main || !win) return 0;
    zintra_engine* e = p->main->engine;
    tembra_net* net = sound_net_net(p->main);
    if (!net || !tembra_get_module(e->sel_module, net)) return 0;
    module_view_state_of(net, e->sel_module)->ctls_scroll = -divider_get_pos(win);
    module_ctls_reinit_copy(p->main_win, 0);
    recalc_regions(wm);
    if (wm->root) draw_window(wm->root, wm);
    return 0;
}
