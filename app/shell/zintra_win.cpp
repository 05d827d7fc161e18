// The main window "Zintra": builds the project engine, its sound slot and
// the main layout at EV_INIT and takes them down at EV_CLOSE.
#include "app/module_view/module_ctls.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "app/module_view/sound_net.h"
#include "app/shell/zintra_menu.h"
#include "app/shell/zintra_stack.h"
#include "app/shell/zintra_toolbar_defaults.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "app/pattern_editor/pat_frame.h"
#include "app/core/zintra_text.h"
#include "app/shell/zintra_timeline.h"
#include "engine/controls/button.h"
#include "engine/controls/divider.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_record.h"
#include "synth/project/zintra_undo.h"

namespace {

// The engine block: the size the engine has always been given, or more
// when the record has grown beyond it.
constexpr uint32_t engine_bytes() { return std::max<uint32_t>(ZINTRA_ENGINE_BYTES, sizeof(zintra_engine)); }

// The desktop the main window fills.
int desktop_ysize(const window_manager* wm) { return wm->desktop_ysize > 0 ? wm->desktop_ysize : wm->screen_ysize; }

const char* const k_sel_btn_keys[3] = {"show_sel_btn_p", "show_sel_btn_m", "show_sel_btn_t"};
const char* const k_sbars_keys[3] = {"show_sbars_p", nullptr, "show_sbars_t"};

void read_view_options(zintra_win_data* d, window_manager* wm) {
    bool touch = (wm->flags & WM_FLAG_TOUCHCONTROL) != 0;
    for (int v = 0; v < 3; v++) {
        int sel = touch ? 1 : (v == ZINTRA_VIEW_MODULES);
        int bars = touch ? 0 : 1;
        d->show_sel_btn[v] = tconfig_get_int_value(k_sel_btn_keys[v], sel, nullptr) != 0;
        d->show_sbars[v] = k_sbars_keys[v] ? tconfig_get_int_value(k_sbars_keys[v], bars, nullptr) != 0 : 0;
    }
}

void free_images(zintra_win_data* d) {
    remove_image(d->shade_img1);
    remove_image(d->shade_img2);
    remove_image(d->icon_sheet);
    d->shade_img1 = d->shade_img2 = d->icon_sheet = nullptr;
}

wm_image* make_shade_image(int ring, window_manager* wm) {
    uint8_t px[ZINTRA_SHADE_SIZE * ZINTRA_SHADE_SIZE];
    zintra_shade_pixels(ring, px);
    wm_image* img = new_image(ZINTRA_SHADE_SIZE, ZINTRA_SHADE_SIZE, px, ZINTRA_SHADE_SIZE, ZINTRA_SHADE_SIZE,
                              IMAGE_ALPHA, wm);
    if (img) img->color = wm->c_3;
    return img;
}

// A divider bar across the main window at y, kept between min_y and the
// bottom minus bottom_gap.
window* new_hdivider(const char* name, int y, int min_y, int bottom_gap, window* main_win, window_manager* wm) {
    window* w = new_window(name, 0, y, main_win->xsize, wm->control_size, wm->c_btn, main_win, divider_handler, wm);
    if (!w) return nullptr;
    set_window_controller(w, 0, wm, {0, CTL_END});
    set_window_controller(w, 1, wm,
                          {CTL_MIN, CTL_FROM_END, bottom_gap, CTL_FROM_START, CTL_MAX, min_y, CTL_END});
    set_window_controller(w, 2, wm, {CTL_PERCENT, 100, CTL_END});
    show_window(w);
    return w;
}

// A pane spanning the main window's width from `top`'s bottom (0 with
// none) to `bottom`'s top (the main window's bottom with none).
window* new_pane(const char* name, window* top, window* bottom, window_handler handler, window* main_win,
                 window_manager* wm) {
    window* w = new_window(name, 0, 0, main_win->xsize, main_win->ysize, wm->c_1, main_win, handler, wm);
    if (!w) return nullptr;
    if (top) set_window_controller(w, 1, wm, {CTL_REF_WINDOW, wm_ref(top), CTL_REF_BOTTOM, CTL_END});
    set_window_controller(w, 2, wm, {CTL_PERCENT, 100, CTL_END});
    if (bottom)
        set_window_controller(w, 3, wm, {CTL_REF_WINDOW, wm_ref(bottom), CTL_REF_Y, CTL_END});
    else
        set_window_controller(w, 3, wm, {CTL_PERCENT, 100, CTL_END});
    show_window(w);
    return w;
}

void build_layout(zintra_win_data* d, window_manager* wm) {
    window* main_win = d->win;
    int cs = wm->control_size;
    int h = main_win->ysize;
    d->hdiv1 = new_hdivider("Divider", h / 2, 0, d->show_timeline ? 2 * cs : cs, main_win, wm);
    d->pat_editor_win = new_pane("Pattern editor", nullptr, d->hdiv1, pat_editor_container_handler, main_win, wm);
    wm->fallback = d->pat_editor_win;
    if (d->show_timeline) {
        d->hdiv2 = new_hdivider("Divider2", h - h / 4, cs, cs, main_win, wm);
        d->sound_net_main_win = new_pane("Sound net editor", d->hdiv1, d->hdiv2, sound_net_main_win_handler, main_win, wm);
        d->timeline_win = new_pane("Timeline", d->hdiv2, nullptr, timeline_handler, main_win, wm);
        divider_attach_window(d->hdiv2, d->vdiv1, 0);
        divider_set_partner(d->hdiv1, d->hdiv2);
        divider_set_partner(d->hdiv2, d->hdiv1);
    } else {
        d->timeline_win = new_pane("Timeline", d->hdiv1, nullptr, timeline_handler, main_win, wm);
        d->sound_net_main_win = new_pane("Sound net editor", d->hdiv1, nullptr, sound_net_main_win_handler, main_win, wm);
    }
    main_load_layout(main_win, 0xffff);
    divider_attach_window(d->hdiv1, d->vdiv1, 0);
    divider_attach_window(d->vdiv1, d->hdiv1, 0);
}

void build_toolbars(zintra_win_data* d, window_manager* wm) {
    bool narrow = zintra_toolbar_narrow(wm);
    const char* tb1 = tconfig_get_str_value("tb1_cfg", zintra_toolbar_default(1, narrow), nullptr);
    const char* tb2 = tconfig_get_str_value("tb2_cfg", zintra_toolbar_default(2, narrow), nullptr);
    add_zintra_widgets(d->win, d->hdiv1, 0, 0, tb1);
    if (d->hdiv2) add_zintra_widgets(d->win, d->hdiv2, 0, 0, tb2);
}

void build_buttons(zintra_win_data* d, window_manager* wm) {
    int cs = wm->control_size;
    const char* caption = zintra_get_text(ZT_MAIN_MENU);  // "Main menu"
    wm->next.button_flags = BUTTON_NO_FRAME;
    set_button_icon(36, d->win);
    d->menu_btn = new_window(caption, 0, 0, cs, cs, wm->c_btn, d->win, button_handler, wm);
    set_window_action_handler(d->menu_btn, main_menu_btn_handler, d);
    show_window(d->menu_btn);
    make_main_menu(d);

    const char* back = zintra_get_text(ZT_BACK);  // "Back"
    wm->next.button_flags = BUTTON_NO_FRAME;
    d->back_btn = new_window(back, cs, 0, button_width_for_text(back, d->win->font, 0, wm), cs,
                             zintra_color_average(wm->c_red, wm->c_btn), d->win, button_handler, wm);
    set_window_action_handler(d->back_btn, zintra_stack_back_handler, d);
    set_window_hidden(d->back_btn);
}

// A main engine, empty, for the window's sound slot.
void init_engine(zintra_win_data* d, zintra_engine* e) {
    zintra_engine_init(ZINTRA_MAIN_ENGINE, d->sound ? d->sound->rate : TOLVAN_SOUND_RATE, d, d->sound,
                       zintra_sound_ctl_callback, d, e);
}

// The sound slot renders `e` from its next block (the mixer lock is held
// only while the slot's pointer changes).
void play_engine(zintra_win_data* d, zintra_engine* e) {
    if (!d->sound) return;
    tolvan_sound_stream_open(d->sound, d->sound_slot, zintra_sound_callback, e);
    tolvan_sound_stream_play(d->sound, d->sound_slot);
}

// A take started or stopped on the main engine: the transport buttons are
// redrawn on the main thread.
void record_changed(zintra_engine* e) {
    if (!e || e->sound_ctl != zintra_sound_ctl_callback || !e->ctl_object) return;
    window* win = static_cast<zintra_win_data*>(e->ctl_object)->win;
    if (win) send_event_full(win, EV_UPDATE_REQUEST, 0, 0, 0, 0, 0, 0, win->wm);
}

// EV_INIT; -1 when the window cannot start (nothing is left behind).
int main_init(window* win, zintra_win_data* d, window_manager* wm) {
    win->host_data = win;
    d->wm = wm;
    d->win = win;
    zintra_register_app_services();
    if (wm->sound) wm->sound->pointer_bits = 0;

    d->linenum_offset = tconfig_get_int_value("linenum_offset", 0, nullptr);
    d->linenum_hex = tconfig_get_int_value("linenum_hex", 0, nullptr) != 0;
    d->tracknum_hex = tconfig_get_int_value("tracknum_hex", 0, nullptr) != 0;
    d->pending_x = d->pending_y = ZINTRA_NO_PENDING_POS;
    d->edit_state = 0;
    d->edit_step = 1;
    d->draw_mode = -1;

    zintra_brush_load(d);

    d->export_mode_default = 0;
    d->export_depth = tconfig_get_int_value("export_depth", 0, nullptr) == 1 ? 2 : 1;
    d->export_mode = tconfig_get_int_value("export_mode", d->export_mode_default, nullptr);
    d->ogg_export_q = tconfig_get_int_value("ogg_export_q", 40, nullptr);

    d->show_timeline = desktop_ysize(wm) / std::max(wm->control_size, 1) > 18;
    int st = tconfig_get_int_value("show_timeline", -1, nullptr);
    if (st == 0 || st == 1) d->show_timeline = uint8_t(st);

    read_view_options(d, wm);

    d->shade_img1 = make_shade_image(0, wm);
    d->shade_img2 = make_shade_image(1, wm);
    load_button_icons(win);

    d->last_play_line = ZINTRA_NO_PLAY_LINE;
    d->play_line = 0;
    d->play_follow = 0;
    d->last_bpm = d->last_speed = -1;
    d->sound = wm->sound;
    d->sound_slot = 0;
    d->seen_module = -1;

    // Without its engine the window has nothing to show: the start fails.
    void* block = tmem_new(engine_bytes(), "zintra_handler");
    if (!block) {
        zintra_brush_close(d, 0);
        free_images(d);
        return -1;
    }
    d->engine = static_cast<zintra_engine*>(block);
    zintra_action_gfx_hook.store(zintra_action_handler_gfx);
    zintra_record_notify_hook.store(record_changed);
    init_engine(d, d->engine);
    play_engine(d, d->engine);
    d->engine->sel_module = 1;
    d->engine->last_generator = 1;

    d->autosave_ms = tconfig_get_int_value("autosave", 0, nullptr) * 60000;
    d->autosave_timer = -1;
    if (d->autosave_ms != 0) d->autosave_timer = add_timer(autosave_timer_callback, d, uint32_t(d->autosave_ms), wm);

    build_layout(d, wm);
    build_toolbars(d, wm);
    d->menu_text = static_cast<char*>(tmem_znew(256));
    build_buttons(d, wm);
    return 1;
}

int main_close(zintra_win_data* d, window_manager* wm) {
    // A command-line export (WM_EXIT_NO_SAVE) leaves the user's files alone:
    // no session, brush, layout or configuration is written.
    const bool keep_user_files = wm->exit_request != WM_EXIT_NO_SAVE;
    if (keep_user_files) zintra_stack_try_save_last_session(d->win);
    // The sound thread stops calling the engine before the engine goes.
    if (d->sound) tolvan_sound_stream_close(d->sound, d->sound_slot);
    zintra_free_engine(d->engine);
    d->engine = nullptr;
    zintra_action_gfx_hook.store(nullptr);
    zintra_record_notify_hook.store(nullptr);
    free_images(d);
    tmem_free(d->proj_filename);
    d->proj_filename = nullptr;
    tmem_free(d->menu_text);
    d->menu_text = nullptr;
    zintra_brush_close(d, keep_user_files);
    remove_timer(d->autosave_timer, wm);
    d->autosave_timer = -1;
    for (char*& name : d->stack_names) {
        tmem_free(name);
        name = nullptr;
    }
    if (keep_user_files) {
        if (d->layout == 0) main_save_layout(d->win);
        tconfig_save(nullptr);
    }
    return 1;
}

// EV_UPDATE_REQUEST x 1: the Sampler y's own window is refreshed.
void refresh_sampler_window(zintra_win_data* d, int module) {
    if (!d->engine || !d->engine->net) return;
    tembra_module* m = tembra_get_module(module, d->engine->net);
    if (!m || m->handler != tembra_sampler) return;
    window* w = module_own_window(d, module);
    if (w && w->parent) send_event_now(w, EV_REFRESH, w->wm);
}

}  // namespace

void zintra_shade_pixels(int ring, uint8_t* out) {
    if (!out) return;
    for (int y = 0; y < ZINTRA_SHADE_SIZE; y++)
        for (int x = 0; x < ZINTRA_SHADE_SIZE; x++) {
            uint32_t v = (uint32_t(half_sine_table[4 * x + 2]) * half_sine_table[4 * y + 2]) >> 8;
            if (ring) {
                v = (v * (256 - v)) >> 7;
                uint32_t w = (v * v) >> 7;
                v = std::min<uint32_t>((w * w) >> 6, 255);
            }
            out[y * ZINTRA_SHADE_SIZE + x] = uint8_t(v);
        }
}

namespace {

// A divider's place in a length that changed from `was` to `now`: one
// standing at an end (within a bar's width) stays there, one in between
// keeps its proportion.
int16_t keep_proportion(int pos, int was, int now, int bar) {
    if (was <= 0 || now <= 0) return int16_t(pos);
    if (pos <= bar) return int16_t(pos);
    if (pos >= was - 2 * bar) return int16_t(std::max(0, now - (was - pos)));
    return int16_t(int64_t(pos) * now / was);
}

// The screen changed size: the main window takes its parent's size when
// the regions are recomputed; the dividers move with it first.
void main_screen_resize(window* win, zintra_win_data* d, window_manager* wm) {
    window* parent = win->parent;
    int w = parent ? parent->xsize : wm->screen_xsize, h = parent ? parent->ysize : wm->screen_ysize;
    int cs = wm->control_size;
    for (window* div : {d->hdiv1, d->hdiv2})
        if (div) div->y = keep_proportion(div->y, win->ysize, h, cs);
    if (d->vdiv1) d->vdiv1->x = keep_proportion(d->vdiv1->x, win->xsize, w, cs);
}

}  // namespace

int zintra_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(zintra_win_data));
    window* win = ev->target;
    auto* d = win ? static_cast<zintra_win_data*>(win->data) : nullptr;
    if (!d) return 0;
    switch (ev->type) {
    case EV_INIT: return main_init(win, d, wm);
    case EV_CLOSE: return main_close(d, wm);
    case EV_UPDATE_REQUEST:
        if (ev->x == 0) main_reset_buttons(win, 1);
        else if (ev->x == 1) refresh_sampler_window(d, ev->y);
        return 1;
    case EV_SCREEN_RESIZE:
        main_screen_resize(win, d, wm);
        return 0;
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE: return 1;
    default: return 0;
    }
}

zintra_engine* zintra_new_engine(zintra_win_data* d) {
    auto* e = d ? static_cast<zintra_engine*>(tmem_new(engine_bytes(), "zintra_new_engine")) : nullptr;
    if (!e) return nullptr;
    init_engine(d, e);
    // Without its network or its rings the engine could not hold a project.
    if (!e->net || !e->event_ring || !e->pending) {
        zintra_free_engine(e);
        return nullptr;
    }
    return e;
}

void zintra_free_engine(zintra_engine* e) {
    if (!e) return;
    zintra_engine_deinit(e);
    tmem_free(e);
}

void zintra_install_engine(zintra_win_data* d, zintra_engine* e) {
    if (!d || !e || e == d->engine) return;
    zintra_engine* old = d->engine;
    play_engine(d, e);
    d->engine = e;
    // No render reads the old engine now: it is freed outside the lock.
    zintra_free_engine(old);
}

int zintra_sound_ctl_callback(int op, void* object, zintra_engine* e) {
    auto* d = static_cast<zintra_win_data*>(object);
    if (!d || !d->sound) return op == ZINTRA_SOUND_IS_STOPPED ? 1 : 0;
    return tolvan_sound_control(op, d->sound, d->sound_slot, e ? e->sync_position : 0);
}

void divider_attach_window(window* divider, window* win, int index) {
    auto* d = control_record<divider_data>(divider, divider_handler, CK_DIVIDER);
    if (d && index >= 0 && index < 2) d->attached[index] = win;
}

void divider_set_partner(window* divider, window* other) {
    if (auto* d = control_record<divider_data>(divider, divider_handler, CK_DIVIDER)) d->partner = other;
}
