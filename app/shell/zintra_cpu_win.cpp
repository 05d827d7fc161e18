// The "CPU usage" window: opened over the module view by the small CPU
// meter or the module menu, it lists every module with its share of the
// processor and the total, refreshed twice a second, and picks modules.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/module_view/sound_net.h"
#include "app/core/zintra_text.h"
#include "app/shell/zintra_widgets.h"
#include "app/shell/zintra_widgets_internal.h"
#include "app/module_view/module_props.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "engine/controls/button.h"
#include "engine/controls/list.h"
#include "engine/controls/popup.h"
#include "engine/controls/wm_text.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_layout.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

namespace {

constexpr const char* k_win_name = "CPU usage";
constexpr int k_wm_text_close = 10;

zintra_cpu_usage_data* cpu_data_of(window* win) {
    return win && win->handler == cpu_usage_win_handler ? static_cast<zintra_cpu_usage_data*>(win->data) : nullptr;
}

int header_ysize(window* win, window_manager* wm) {
    return std::max(wm->text_ysize, 2 * font_char_y_size(win->font, wm));
}

void cpu_win_init(zintra_cpu_usage_data* c, window* win, window_manager* wm) {
    zintra_widget_init(&c->head, win, "cpu_usage_win_handler");
    c->timer = -1;
    int iv = wm->interval, h = header_ysize(win, wm);

    c->list = new_window("Module list", iv, h + 2 * iv, 1, 1, wm->c_txtback, win, list_handler, wm);
    if (c->list) {
        set_window_controller(c->list, 0, wm, {iv, CTL_END});
        set_window_controller(c->list, 1, wm, {h + 2 * iv, CTL_END});
        set_window_controller(c->list, 2, wm, {CTL_PERCENT, 100, CTL_SUB, iv, CTL_END});
        set_window_controller(c->list, 3, wm, {CTL_PERCENT, 100, CTL_SUB, iv, CTL_END});
        set_window_action_handler(c->list, cpu_usage_list_handler, c);
        show_window(c->list);
    }
    c->close_btn = new_window(wm_get_text(k_wm_text_close), 0, iv, wm->button_xsize, h, wm->c_btn, win,
                              button_handler, wm);
    if (c->close_btn) {
        set_window_controller(c->close_btn, 0, wm, {CTL_PERCENT, 100, CTL_SUB, iv + wm->button_xsize, CTL_END});
        set_window_controller(c->close_btn, 1, wm, {iv, CTL_END});
        set_window_controller(c->close_btn, 2, wm, {CTL_PERCENT, 100, CTL_SUB, iv, CTL_END});
        set_window_controller(c->close_btn, 3, wm, {h + iv, CTL_END});
        set_window_action_handler(c->close_btn, cpu_usage_close_handler, c);
        show_window(c->close_btn);
    }
    if (zintra_engine* e = zintra_widget_engine(&c->head)) zintra_cpu_measuring(e->net, 1, 0);
    c->timer = add_timer(cpu_usage_timer, c, ZINTRA_CPU_PERIOD_MS, wm);
    c->first_fill = 1;
    cpu_usage_item_text(win);
}

void cpu_win_draw(zintra_cpu_usage_data* c, window_manager* wm) {
    window* win = c->head.win;
    wbd_lock(win, wm);
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    wm->draw_color = wm->c_3;
    draw_string(zintra_get_text(ZT_CPU_MONITOR), 2, 2, wm);
    char figure[32], text[192];
    std::snprintf(figure, sizeof figure, "%.1f", double(c->total));
    std::snprintf(text, sizeof text, "%s: %s%%", zintra_get_text(ZT_ALL), figure);
    char lost[64], skipped[64];
    std::snprintf(lost, sizeof lost, zintra_get_text(ZT_LOST_EVENTS), unsigned(c->lost));
    std::snprintf(skipped, sizeof skipped, zintra_get_text(ZT_SILENT_BLOCKS), unsigned(c->skipped));
    std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), "    %s    %s", lost, skipped);
    draw_string(text, wm->interval, wm->interval + char_y_size(wm), wm);
    wbd_draw(wm);
    wbd_unlock(wm);
}

void cpu_win_close(zintra_cpu_usage_data* c, window_manager* wm) {
    remove_window(c->head.win, wm);
    set_focus_window(wm->root, wm);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

}  // namespace

void cpu_usage_line(char* out, int size, int module, const char* name, float load) {
    if (!out || size <= 0) return;
    char number[16], figure[32];
    const char* format = module < 0x100 ? "%02X" : module < 0x1000 ? "%03X" : "%04X";
    std::snprintf(number, sizeof number, format, unsigned(module));
    std::snprintf(figure, sizeof figure, "%.1f", double(load));
    std::snprintf(out, size_t(size), "%s.%s: %s%%", number, name ? name : "", figure);
}

int cpu_usage_line_module(const char* line) {
    if (!line) return -1;
    int value = 0, n = 0;
    for (; n < 31 && line[n] && line[n] != '.'; n++) {
        char ch = line[n];
        int digit = ch >= '0' && ch <= '9' ? ch - '0'
                    : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                    : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                             : -1;
        if (digit < 0 || value > 0x7FFFFFF) return -1;
        value = value * 16 + digit;
    }
    return n > 0 && line[n] == '.' ? value : -1;
}

void show_cpu_usage(window* main_win) {
    if (!check_zintra_win(main_win, "show_cpu_usage")) return;
    sound_net_view* v = sound_net_get_view(main_win);
    window* view = v ? v->win : nullptr;
    if (!view || v->cpu_win) return;
    window** slot = &v->cpu_win;
    window_manager* wm = main_win->wm;
    window* win = new_window_with_data(k_win_name, 0, 0, view->xsize, view->ysize, view->color, view, main_win,
                                       cpu_usage_win_handler, wm);
    if (!win) return;
    set_window_controller(win, 0, wm, {0, CTL_END});
    set_window_controller(win, 1, wm, {0, CTL_END});
    set_window_controller(win, 2, wm, {CTL_PERCENT, 100, CTL_END});
    set_window_controller(win, 3, wm, {CTL_PERCENT, 100, CTL_END});
    *slot = win;
    show_window(win);
    recalc_regions(wm);
    draw_window(win, wm);
    set_focus_window(win, wm);
}

int cpu_usage_win_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(zintra_cpu_usage_data));
    window* win = ev->target;
    auto* c = win ? static_cast<zintra_cpu_usage_data*>(win->data) : nullptr;
    if (!c) return 0;
    switch (ev->type) {
    case EV_INIT: cpu_win_init(c, win, wm); return 0;
    case EV_DRAW: cpu_win_draw(c, wm); return 1;
    case EV_CLOSE:
        if (c->timer >= 0) remove_timer(c->timer, wm);
        c->timer = -1;
        if (zintra_engine* e = zintra_widget_engine(&c->head)) zintra_cpu_measuring(e->net, 0, 1);
        if (c->head.d)
            if (sound_net_view* v = sound_net_get_view(c->head.main_win); v && v->cpu_win == win) v->cpu_win = nullptr;
        return 1;
    default: return zintra_widget_consumes(ev->type) ? 1 : 0;
    }
}

int cpu_usage_timer(void* user_data, wm_timer*, window_manager* wm) {
    auto* c = static_cast<zintra_cpu_usage_data*>(user_data);
    zintra_engine* e = zintra_cpu_timer_tick(c ? &c->head : nullptr, 1);
    if (!e) return 0;
    cpu_usage_item_text(c->head.win);
    c->total = tembra_take_cpu_peak(e->net, TEMBRA_CPU_PEAK_WINDOW);
    c->lost = tembra_shared(e->net->events_lost).load(std::memory_order_relaxed);
    c->skipped = tembra_shared(e->net->skipped_renders).load(std::memory_order_relaxed);
    draw_window(c->head.win, wm);
    return 0;
}

void cpu_usage_item_text(window* cpu_win) {
    zintra_cpu_usage_data* c = cpu_data_of(cpu_win);
    tlist* list = c ? list_get_tlist(c->list) : nullptr;
    if (!list) return;
    tlist_clear(list);
    zintra_engine* e = zintra_widget_engine(&c->head);
    if (!e) return;
    tembra_net* net = e->net;
    int current = -1;
    for (uint32_t i = 1; i < net->slot_count; i++) {
        tembra_module* m = tembra_get_module(int(i), net);
        if (!m) continue;
        char line[TEMBRA_NAME_MAX + 64];
        cpu_usage_line(line, sizeof line, int(i), m->name, tembra_take_cpu_load(m));
        int n = tlist_add_item(line, (m->flags & TEMBRA_GENERATOR) ? 1 : 0, list);
        if (int(i) == e->sel_module && n >= 0) current = tlist_get_count(list) - 1;
    }
    if (c->first_fill) {
        c->first_fill = 0;
        tlist_reset_selection(list);
        if (current >= 0) list_select_item(c->list, current, 1);
    } else if (current >= 0 && list_get_pointer_state(c->list) == 0 && list_get_selected(c->list) != current) {
        list_select_item(c->list, current, 0);
    }
}

int cpu_usage_list_handler(void* user_data, window* list, window_manager* wm) {
    auto* c = static_cast<zintra_cpu_usage_data*>(user_data);
    if (!c || !c->head.d) return 0;
    int action = list_get_last_action(list);
    if (action == LIST_ACTION_ESCAPE) {
        cpu_win_close(c, wm);
        return 0;
    }
    if (action != LIST_ACTION_MOVE && action != LIST_ACTION_ENTER && action != LIST_ACTION_CLICK &&
        action != LIST_ACTION_RIGHT_CLICK && action != LIST_ACTION_DOUBLE_CLICK)
        return 0;
    zintra_engine* e = zintra_widget_engine(&c->head);
    int module = cpu_usage_line_module(tlist_get_item(list_get_selected(list), list_get_tlist(list)));
    if (!e || module < 0 || !tembra_get_module(module, e->net)) return 0;
    window* main_win = c->head.main_win;
    zintra_win_data* d = c->head.d;
    sound_net_select_module(main_win, module, 0, 1);
    if (action == LIST_ACTION_DOUBLE_CLICK) show_module_props(main_win);
    if (action == LIST_ACTION_RIGHT_CLICK) {
        // Modal: this window may be gone when the menu returns.
        auto* v = static_cast<sound_net_view*>(d->sound_net);
        if (!v) return 0;
        int item = popup_menu_run(zintra_get_text(ZT_MODULES_ROUTING), v->menu_text, POPUP_AT_POINTER, POPUP_AT_POINTER,
                                  wm->c_menu, wm);
        if (item >= 0 && d->sound_net == v) module_menu_op(v, item);
    }
    return 0;
}

int cpu_usage_close_handler(void* user_data, window*, window_manager* wm) {
    if (auto* c = static_cast<zintra_cpu_usage_data*>(user_data)) cpu_win_close(c, wm);
    return 0;
}
