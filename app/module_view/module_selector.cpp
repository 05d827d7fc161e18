// The module selector window.
#include "app/module_view/module_selector.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "app/module_view/mv_float.h"
#include "app/module_view/sound_net.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/controls/button.h"
#include "engine/controls/control.h"
#include "engine/controls/decor.h"
#include "engine/controls/list.h"
#include "engine/controls/wm_text.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_layout.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

namespace {

// Used up in this order by module_selector_fill, one for each null entry it meets in the type
// table.
constexpr zintra_text_id k_group_headers[] = {ZT_GROUP_SYNTHS, ZT_GROUP_EFFECTS, ZT_GROUP_MISC};
constexpr unsigned k_wm_text_ok = 0;
constexpr unsigned k_wm_text_cancel = 2;
constexpr unsigned k_wm_text_load = 13;

module_selector_data* selector_of(void* user_data) { return static_cast<module_selector_data*>(user_data); }

// Sized so that the list shows every type without scrolling. With interval 4, row height 20,
// text_ysize 30 and ten types the height is 12 + 200 + 30 = 242; the list then spans 4 to 242 - 38
// = 204, exactly ten rows.
int selector_ysize(window_manager* wm) {
    return 3 * wm->interval + TEMBRA_TYPE_COUNT * std::max(1, wm->menu_item_ysize) + wm->text_ysize;
}

// Hides the selector and gives the focus back to the desktop.
void selector_hide(module_selector_data* s, window_manager* wm) { mv_float_hide(s->win, nullptr, wm); }

// Enter and double click take the same path as the OK button. Escape goes through the close
// request, so the window result becomes -1 as with Cancel.
int selector_list_action(void* user_data, window* list, window_manager* wm) {
    module_selector_data* s = selector_of(user_data);
    if (!s) return 0;
    int action = list_get_last_action(list);
    if (action == LIST_ACTION_ENTER || action == LIST_ACTION_DOUBLE_CLICK) return module_selector_add_handler(s, nullptr, wm);
    if (action == LIST_ACTION_ESCAPE) send_event_now(s->win, EV_CLOSE_REQUEST, wm);
    return 0;
}

int selector_cancel(void* user_data, window*, window_manager* wm) {
    if (module_selector_data* s = selector_of(user_data)) send_event_now(s->win, EV_CLOSE_REQUEST, wm);
    return 0;
}

// Needs win->host_data to be the main window. The record s is passed as user data to the list and
// the buttons, which is how their handlers get back to the window and its host.
void selector_init(module_selector_data* s, window* win, window_manager* wm) {
    s->win = win;
    s->host = static_cast<window*>(win->host_data);
    s->d = check_zintra_win(s->host, "module_selector_win_handler");
    int iv = wm->interval;
    s->list = new_window("List of modules", iv, iv, 1, 1, wm->c_txtback, win, list_handler, wm);
    if (s->list) {
        set_window_controller(s->list, 0, wm, {iv, CTL_END});
        set_window_controller(s->list, 1, wm, {iv, CTL_END});
        set_window_controller(s->list, 2, wm, {CTL_PERCENT, 100, CTL_SUB, iv, CTL_END});
        set_window_controller(s->list, 3, wm, {CTL_PERCENT, 100, CTL_SUB, wm->text_ysize + 2 * iv, CTL_END});
        set_window_action_handler(s->list, selector_list_action, s);
        show_window(s->list);
    }
    struct btn {
        window** field;
        const char* text;
        window_action_handler fn;
    };
    const btn buttons[] = {{&s->ok, wm_get_text(k_wm_text_ok), module_selector_add_handler},
                           {&s->cancel, wm_get_text(k_wm_text_cancel), selector_cancel},
                           {&s->load, wm_get_text(k_wm_text_load), module_selector_load_handler}};
    // Buttons run left to right, each starting one interval after the last. With interval 4 and
    // widths 50 and 60 they start at 4, 58 and 122.
    int x = iv;
    for (const btn& b : buttons) {
        int w = button_width_for_text(b.text, win->font, 0, wm);
        *b.field = new_bottom_button(win, b.text, x, w, b.fn, s, wm);
        x += w + iv;
    }
    if (s->d && s->d->engine && s->list) module_selector_fill(list_get_tlist(s->list), s->d->engine->net);
}

}  // namespace

// Adds rows in table order, headers included, so that a row number is also an index into
// tembra_module_types(). A table of null, A, B, null, C gives header, A, B, header, C, and row 4
// is C.
void module_selector_fill(tlist* list, tembra_net* net) {
    if (!list) return;
    tlist_clear(list);
    size_t header = 0;
    for (int row = 0; row < TEMBRA_TYPE_COUNT; row++) {
        tembra_handler h = tembra_module_types()[row];
        if (!h) {
            // The table must not hold more null entries than there are headers: a further one
            // would add no row, and later rows would stop matching their table index.
            if (header < std::size(k_group_headers)) tlist_add_item(zintra_get_text(k_group_headers[header++]), 0, list);
            continue;
        }
        const char* name = tembra_type_name(h, net);
        tlist_add_item((std::string(" * ") + (name ? name : "")).c_str(), 0, list);
    }
}

// Shows the selector, building it on first use and reusing it afterwards. Mode 1 replaces the
// selected module and does nothing while sel_module is 0; any other mode is stored as 0.
void module_selector_create(int mode, window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "module_selector_create");
    sound_net_view* v = sound_net_get_view(main_win);
    if (!d || !d->engine || !v) return;
    window** slot = &v->selector_win;
    int* mode_slot = &v->selector_mode;
    if (mode == 1 && d->engine->sel_module == 0) return;
    window_manager* wm = main_win->wm;
    if (!*slot) {
        *slot = new_decorated_window_with_data(zintra_get_text(ZT_NEW_MODULE), wm->normal_window_xsize,
                                               selector_ysize(wm), wm->c_dlg, wm->root, main_win,
                                               module_selector_win_handler, DECOR_ESC_CLOSES, wm);
        if (!*slot) return;
    }
    // The slot keeps the decorated frame, while the name, handler and data used below belong to
    // its first child.
    window* frame = *slot;
    window* inner = frame->children_count > 0 ? frame->children[0] : frame;
    // Set on every call, because the reused window may still carry the title of the other mode.
    set_window_name(inner, zintra_get_text(mode == 1 ? ZT_REPLACE_MODULE : ZT_NEW_MODULE));
    *mode_slot = mode == 1 ? 1 : 0;
    // The handler is compared before the cast, since the data has this type only in a window run
    // by module_selector_win_handler. The list gets the focus when it exists.
    auto* s = inner->handler == module_selector_win_handler ? static_cast<module_selector_data*>(inner->data) : nullptr;
    mv_float_show(frame, s && s->list ? s->list : inner, wm);
}

// Also called from the list action with a null window, so it works from user_data alone. The row
// goes on unchecked: it may be a header, or -1 when there is no list, and module_add_new receives
// it as is.
int module_selector_add_handler(void* user_data, window*, window_manager* wm) {
    module_selector_data* s = selector_of(user_data);
    if (!s || !s->win) return 0;
    int row = s->list ? list_get_selected(s->list) : -1;
    s->win->result = row;
    // The mode is read from the view at this moment because it can change each time the window is
    // shown, while s is filled in only once.
    sound_net_view* v = sound_net_get_view(s->host);
    module_add_new(row, v ? v->selector_mode : 0, 1, s->host);
    selector_hide(s, wm);
    return 0;
}

int module_selector_win_handler(window_event* ev, window_manager* wm) {
    // Answered before the target is touched, as the record whose size is asked for need not exist
    // yet.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(module_selector_data));
    window* win = ev->target;
    auto* s = win ? static_cast<module_selector_data*>(win->data) : nullptr;
    if (!s) return 0;
    switch (ev->type) {
    case EV_INIT: selector_init(s, win, wm); return 0;
    case EV_DRAW: draw_window_fill(win, wm); return 1;
    case EV_CLOSE_REQUEST:
        // Marks the choice as cancelled. The window is only hidden, so its list and the view's
        // slot stay valid for the next show.
        win->result = -1;
        selector_hide(s, wm);
        return 1;
    case EV_CLOSE: {
        // The main window may have gone first: reach it afresh.
        sound_net_view* v = sound_net_get_view(zintra_find_main_window(wm));
        // The slot holds the frame, hence the comparison with the parent. Clearing it makes the
        // next module_selector_create build a new window instead of using a closed one.
        if (v && v->selector_win == win->parent) v->selector_win = nullptr;
        return 0;
    }
    default: return 0;
    }
}
