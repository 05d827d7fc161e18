// The main menu and its fifteen operations, the floating toolbar, the
// Cut/Copy/Paste/Duplicate buttons and the six screen layouts.
#include "app/shell/zintra_menu.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/pattern_editor/theremin.h"
#include "app/module_view/sound_net.h"
#include "app/shell/zintra_export_dlg.h"
#include "app/core/zintra_keymap_main.h"
#include "app/core/zintra_readme.h"
#include "app/shell/zintra_prefs.h"
#include "app/shell/zintra_proj.h"
#include "app/shell/zintra_proj_props.h"
#include "app/shell/zintra_stack.h"
#include "app/core/zintra_text.h"
#include "app/shell/zintra_timeline.h"
#include "app/shell/zintra_toolbar_defaults.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "engine/controls/button.h"
#include "engine/controls/control.h"
#include "engine/controls/decor.h"
#include "engine/controls/dialog.h"
#include "engine/controls/keymap.h"
#include "engine/controls/popup.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_device.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_layout.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

namespace {

// Engine texts the menu shows.
constexpr int WT_CLOSE = 10;
constexpr int WT_HZ = 54;
constexpr int WT_PREFERENCES = 59;
constexpr int WT_DRIVER = 101;

constexpr const char* k_about_format =
    "Zintra v2.1.2b Dec 14 2024 12:59:28\n%s\n\n%s\n\n%s: %s\n4.12 fixed-point %d %s";

void redraw_root(window_manager* wm) {
    if (wm->root) draw_window(wm->root, wm);
}

void show_about(zintra_win_data* d, window_manager* wm) {
    const char* driver = d->sound ? tolvan_sound_get_driver_name(d->sound) : nullptr;
    int rate = d->engine && d->engine->net ? d->engine->net->rate : 0;
    int n = std::snprintf(nullptr, 0, k_about_format, zintra_get_text(ZT_MODULAR_SYNTH_STUDIO), zintra_get_text(ZT_CREDITS),
                          wm_get_text(WT_DRIVER), driver ? driver : "", rate, wm_get_text(WT_HZ));
    std::string text(size_t(std::max(n, 0)) + 1, '\0');
    std::snprintf(text.data(), text.size(), k_about_format, zintra_get_text(ZT_MODULAR_SYNTH_STUDIO), zintra_get_text(ZT_CREDITS),
                  wm_get_text(WT_DRIVER), driver ? driver : "", rate, wm_get_text(WT_HZ));
    text.resize(size_t(std::max(n, 0)));
    dialog_open(nullptr, text.c_str(), wm_get_text(WT_CLOSE), 0, wm);
}

void show_brief_help(zintra_win_data* d, window_manager* wm) {
    window* frame = dialog_open(zintra_get_text(ZT_BRIEF_INSTRUCTION), zintra_get_text(ZT_BRIEF_INSTRUCTION_TEXT),
                                zintra_get_text(ZT_CLOSE_READ_MORE), 0, wm);
    if (frame && frame->children_count > 0) set_window_action_handler(frame->children[0], help_dialog_callback, d);
}


// Queues the key combination bound to slot 0 of a "Main" action, as if it
// were pressed and released; nothing when the slot is empty.  A MIDI
// binding is no key combination and is not replayed.
void press_bound_key(int action, window_manager* wm) {
    const keymap_binding* b = keymap_get_binding(nullptr, ZINTRA_KEYMAP_MAIN, action, 0, wm);
    if (!b || (b->key >= KEY_MIDI_NOTE && b->key <= KEY_MIDI_PROG)) return;
    send_event_full(nullptr, EV_KEY_DOWN, b->modifiers, 0, 0, b->key, 0, 1024, wm);
    send_event_full(nullptr, EV_KEY_UP, b->modifiers, 0, 0, b->key, 0, 1024, wm);
}

int key_button(void* user_data, int action, window_manager* wm) {
    if (user_data) press_bound_key(action, wm);
    return 0;
}

// ---------------------------------------------------------- floating toolbar

struct tbar_data {
    window* win;
    window* main_win;
    zintra_win_data* d;
    int used_width;
};

// Keeps `v` (a window's place along one side) so that at least one control
// size of a window `size` long stays on a desktop `span` long.
int keep_on_screen(int v, int size, int span, int cs) { return std::max(std::min(v, span - cs), cs - size); }

// ------------------------------------------------------------------ layouts

void set_divider_y(window* div, int y) {
    if (div) div->y = int16_t(y);
}

}  // namespace

// ---------------------------------------------------------------- main menu

void make_main_menu(zintra_win_data* d) {
    if (!check_zintra_win(d ? d->win : nullptr, "make_main_menu") || !d->menu_text) return;
    d->menu_text[0] = 0;
    auto item = [d](const char* text, int flags = 0) { d->menu_text = add_menu_item(d->menu_text, text, flags); };
    item(zintra_get_text(ZT_NEW_PROJECT));
    item(zintra_get_text(ZT_LOAD_PROJECT));
    item(zintra_get_text(ZT_MERGE_PROJECT));
    item(zintra_get_text(ZT_SAVE_PROJECT));
    item(zintra_get_text(ZT_SAVE_PROJECT_AS));
    item(zintra_get_text(ZT_EXPORT_IMPORT), MENU_ITEM_ELLIPSIS);
    item(zintra_get_text(ZT_PROJECT_PROPERTIES));
    item((std::string("\x15 ") + zintra_get_text(ZT_UNDO)).c_str(), MENU_ITEM_HIGHLIGHT);
    item((std::string("\x16 ") + zintra_get_text(ZT_REDO)).c_str(), MENU_ITEM_HIGHLIGHT);
    bool toolbar_shown = d->tbar_win && d->tbar_win->visible;
    item(zintra_get_text(toolbar_shown ? ZT_HIDE_TOOLBAR : ZT_TOOLBAR));
    item(zintra_get_text(ZT_THEREMIN));
    item(wm_get_text(WT_PREFERENCES));
    item(zintra_get_text(ZT_ABOUT));
    item(zintra_get_text(ZT_HELP));
    item(zintra_get_text(ZT_EXIT));
    if (d->menu_btn) button_set_menu(d->menu_btn, d->menu_text);
}

int main_menu_btn_handler(void* user_data, window* win, window_manager*) {
    auto* d = static_cast<zintra_win_data*>(user_data);
    if (d && win) main_menu_op(d->win, win->result);
    return 0;
}

void main_menu_op(window* main_win, int op) {
    zintra_win_data* d = check_zintra_win(main_win, "main_menu_op");
    if (!d) return;
    window_manager* wm = main_win->wm;
    switch (op) {
    case MAIN_MENU_NEW: new_proj(main_win); break;
    case MAIN_MENU_LOAD: load_proj(main_win, 0); break;
    case MAIN_MENU_MERGE: merge_proj(main_win); break;
    case MAIN_MENU_SAVE: save_proj(0, main_win, 2); break;
    case MAIN_MENU_SAVE_AS: save_proj(1, main_win, 2); break;
    case MAIN_MENU_EXPORT: export_project(main_win); break;
    case MAIN_MENU_PROPS: show_proj_props(main_win); break;
    case MAIN_MENU_UNDO: zintra_undo(main_win); break;
    case MAIN_MENU_REDO: zintra_redo(main_win); break;
    case MAIN_MENU_TOOLBAR:
        if (d->tbar_win && d->tbar_win->visible)
            tbar_close(main_win);
        else
            tbar_open(main_win);
        break;
    case MAIN_MENU_THEREMIN: theremin_open(main_win); break;
    case MAIN_MENU_PREFS: prefs_open(main_win); break;
    case MAIN_MENU_ABOUT: show_about(d, wm); break;
    case MAIN_MENU_HELP: show_brief_help(d, wm); break;
    case MAIN_MENU_EXIT: zintra_stack_ask_exit(main_win); break;
    default: break;
    }
    redraw_root(wm);
}

int help_dialog_callback(void*, window* dialog, window_manager* wm) {
    // "Read more" (button 1) opens the README; either button closes the
    // dialog.
    if (dialog && dialog->result == 1) zintra_open_readme(wm);
    return 1;
}

// ---------------------------------------------------- Cut, Copy, Paste, Dup

int cut_btn_handler(void* user_data, window*, window_manager* wm) { return key_button(user_data, KM_CUT, wm); }
int copy_btn_handler(void* user_data, window*, window_manager* wm) { return key_button(user_data, KM_COPY, wm); }
int paste_btn_handler(void* user_data, window*, window_manager* wm) { return key_button(user_data, KM_PASTE, wm); }
int dup_btn_handler(void* user_data, window*, window_manager* wm) { return key_button(user_data, KM_DUPLICATE, wm); }

// ---------------------------------------------------------- floating toolbar

void tbar_open(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "tbar_open");
    if (!d) return;
    window_manager* wm = main_win->wm;
    int cs = wm->control_size;
    window* frame = d->tbar_win;
    if (frame) {
        int dw = wm->desktop_xsize > 0 ? wm->desktop_xsize : wm->screen_xsize;
        int dh = wm->desktop_ysize > 0 ? wm->desktop_ysize : wm->screen_ysize;
        frame->x = int16_t(keep_on_screen(frame->x, frame->xsize, dw, cs));
        frame->y = int16_t(keep_on_screen(frame->y, frame->ysize, dh, cs));
    } else {
        frame = new_decorated_window_with_data(zintra_get_text(ZT_TOOLBAR_TITLE), 1, cs, wm->c_dlg, wm->root, main_win, tbar_handler,
                                               DECOR_NO_RESIZE | DECOR_CLOSE_BUTTON | DECOR_MINIMIZE_BUTTON, wm);
        if (!frame) return;
        d->tbar_win = frame;
        frame->flags |= WIN_CAPTURE;
        if (frame->children_count > 0) frame->children[0]->flags |= WIN_CAPTURE;
    }
    show_window(frame);
    move_window_to_top(frame);
    recalc_regions(wm);
    redraw_root(wm);
    make_main_menu(d);
}

void tbar_close(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "tbar_close");
    if (!d) return;
    window_manager* wm = main_win->wm;
    if (d->tbar_win) {
        hide_window(d->tbar_win);
        recalc_regions(wm);
        redraw_root(wm);
    }
    make_main_menu(d);
}

int tbar_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(tbar_data));
    window* win = ev->target;
    auto* t = win ? static_cast<tbar_data*>(win->data) : nullptr;
    if (!t) return 0;
    switch (ev->type) {
    case EV_INIT: {
        t->win = win;
        t->main_win = static_cast<window*>(win->host_data);
        t->d = check_zintra_win(t->main_win, "tbar_handler");
        if (!t->d) return 0;
        const char* list = tconfig_get_str_value("tb3_cfg", ZINTRA_TB3_DEFAULT, nullptr);
        t->used_width = add_zintra_widgets(t->main_win, win, wm->interval, wm->interval, list);
        return 0;
    }
    case EV_SCREEN_RESIZE:
        if (!win->visible) return 0;
        [[fallthrough]];
    case EV_SHOW:
        // As wide as its buttons or its title, whichever is wider.
        if (t->used_width > 0) resize_decorated_window(win, std::max(t->used_width, decorated_title_xsize(win)), 0);
        return 0;
    case EV_CLOSE_REQUEST:
        if (t->d) tbar_close(t->main_win);
        return 1;
    case EV_CLOSE: {
        // The main window may be gone already (the whole tree closing).
        window* m = t->main_win;
        if (m && m->handler == zintra_handler && m->data) {
            auto* d = static_cast<zintra_win_data*>(m->data);
            if (d->tbar_win == win->parent) d->tbar_win = nullptr;
        }
        return 1;
    }
    default: return 0;
    }
}

// ------------------------------------------------------------------ layouts

void main_load_layout(window* main_win, int mask) {
    zintra_win_data* d = check_zintra_win(main_win, "main_load_layout");
    if (!d) return;
    window_manager* wm = main_win->wm;
    int cs = wm->control_size;
    int h = main_win->ysize, w = main_win->xsize;
    // Stored positions are screen pixels; the defaults are given in window
    // units, so they come back unchanged.
    auto read = [wm](const char* key, int def) {
        return scale_by_screen_zoom(tconfig_get_int_value(key, scale_by_screen_zoom(def, 1, wm), nullptr), 0, wm);
    };
    int y1 = read("hdiv1_y", h / 2);
    int y2 = read("hdiv2_y", h * 3 / 4);
    int x1 = read("vdiv1_x", w / 4);
    y1 = std::clamp(y1, 0, std::max(h - cs, 0));
    y2 = std::max(y2, y1 + cs);
    x1 = std::clamp(x1, 0, std::max(w - cs, 0));
    if ((mask & 1) && d->hdiv1) d->hdiv1->y = int16_t(y1);
    if ((mask & 2) && d->hdiv2) d->hdiv2->y = int16_t(y2);
    if ((mask & 4) && d->vdiv1) d->vdiv1->x = int16_t(x1);
}

void main_save_layout(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "main_save_layout");
    if (!d) return;
    window_manager* wm = main_win->wm;
    if (d->hdiv1) tconfig_set_int_value("hdiv1_y", scale_by_screen_zoom(d->hdiv1->y, 1, wm), nullptr);
    if (d->hdiv2) tconfig_set_int_value("hdiv2_y", scale_by_screen_zoom(d->hdiv2->y, 1, wm), nullptr);
    if (d->vdiv1) tconfig_set_int_value("vdiv1_x", scale_by_screen_zoom(d->vdiv1->x, 1, wm), nullptr);
}

void main_change_layout(window* main_win, int layout) {
    zintra_win_data* d = check_zintra_win(main_win, "main_change_layout");
    if (!d) return;
    window_manager* wm = main_win->wm;
    int n = layout;
    if (n == -1000) n = d->layout - 1 < 0 ? 5 : d->layout - 1;
    if (n == 1000) n = d->layout + 1 > 5 ? 0 : d->layout + 1;
    if (n < 0 || n > 5 || n == d->layout) return;
    const bool timeline = d->hdiv2 != nullptr;
    if (d->layout == 0) {
        main_save_layout(main_win);
        if (!timeline) d->layout0_timeline = d->sound_net_main_win && !d->sound_net_main_win->visible ? 1 : 0;
    }
    int cs = wm->control_size;
    int h = main_win->ysize, w = main_win->xsize;
    d->layout = n;
    switch (n) {
    case 0:
        main_load_layout(main_win, 0xffff);
        if (!timeline) {
            // The pane that layout 0 showed comes back; it redraws the screen.
            if (d->layout0_timeline)
                sound_net_go_to_timeline(main_win);
            else
                timeline_go_to_modules(main_win);
            return;
        }
        break;
    case 1:
        set_divider_y(d->hdiv1, 0);
        set_divider_y(d->hdiv2, cs);
        sound_net_go_to_timeline(main_win);
        break;
    case 2:
        if (timeline) {
            set_divider_y(d->hdiv1, h - 2 * cs);
            set_divider_y(d->hdiv2, h - cs);
        } else {
            set_divider_y(d->hdiv1, h - cs);
        }
        break;
    default:  // 3, 4, 5: the module pane
        set_divider_y(d->hdiv1, 0);
        set_divider_y(d->hdiv2, h - cs);
        timeline_go_to_modules(main_win);
        if (n == 3)
            main_load_layout(main_win, 4);
        else if (d->vdiv1)
            d->vdiv1->x = int16_t(n == 4 ? w - cs : 0);
        break;
    }
    recalc_regions(wm);
    redraw_root(wm);
}
