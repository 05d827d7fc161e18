/*
 * Runs a panel that edits the first module of a sub-engine through a pointer slot kept by the
 * owner module, and a pop-up list that changes what the slot holds. A refresh reads the slot
 * again, so the panel stores no pointer to the sub-engine and copes with an empty slot. The list
 * leaves a row number or a negative code in its window's result and invokes its action, which the
 * panel's callback turns into a new, loaded, saved or removed module. Changes to the slot and
 * controller events are made under the owner's mutex.
 */
#include "app/module_view/tembra_submod.h"

#include <algorithm>
#include <string>

#include "engine/controls/button.h"
#include "engine/controls/decor.h"
#include "engine/controls/dialog.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/list.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tthread.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_layout.h"
#include "app/core/tembra_app_services.h"
#include "synth/net/tembra.h"
#include "synth/net/tembra_text.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"

namespace {

constexpr int TEXT_NONE = 173;           // synth text "none"
constexpr int TEXT_EFF_MODULE = 309;     // synth text "Eff.module"
constexpr int TEXT_DELETE_EFFECT = 310;  // synth text "!Delete effect module?"
constexpr unsigned APP_TEXT_LOAD_MODULE = 195;
constexpr unsigned APP_TEXT_SAVE_MODULE = 196;
constexpr unsigned APP_TEXT_CONTROLLER = 290;
constexpr unsigned APP_TEXT_CANT_SAVE = 575;
constexpr int WM_TEXT_OK = 0, WM_TEXT_CANCEL = 2, WM_TEXT_YES_NO = 3, WM_TEXT_LOAD = 13, WM_TEXT_SAVE = 14,
              WM_TEXT_DELETE = 20;
constexpr char VALUE_SEPARATOR = '\n';
constexpr const char* MODULE_EXTENSION = "zinsynth";

// Reads through the slot on each call, since the sub-engine there can be replaced or removed while
// the panel lives. Gives null for a missing slot as well as an empty one.
tembra_subengine* holder_of(const submod_ctl_data* p) { return p && p->holder ? *p->holder : nullptr; }

// tembra_submod_reinit adds up what these two return to learn whether the layout changed. A
// control that could not be made counts as no change.
int show(window* w) { return w ? clear_window_hidden(w) : 0; }
int hide(window* w) { return w ? set_window_hidden(w) : 0; }

// Runs `fn` with the owner's mutex held (when the owner has one).
template <class F>
void with_owner_locked(const submod_ctl_data* p, F fn) {
    tmutex* m = tembra_get_module_mutex(p->owner, p->net);
    if (m) tmutex_lock(m);
    fn();
    if (m) tmutex_unlock(m);
}

void report(window* win, int code) {
    // The result has to be stored before the action runs, because the receiver reads it from the
    // window.
    win->result = code;
    invoke_window_action(win);
}

// Redraws the panel after a refresh, recomputing the regions first when
// parts were shown or hidden.
void redraw_panel(submod_ctl_data* p, int changed, window_manager* wm) {
    if (changed) recalc_regions(wm);
    draw_window(p->win, wm);
}

// The panel's bars edit the inner module (the value bar the controller
// the selector shows): a number box opened on one belongs to that.
uint64_t bar_target(void* user_data, window* bar) {
    auto* p = static_cast<submod_ctl_data*>(user_data);
    tembra_subengine* h = holder_of(p);
    tembra_net* inner = h && h->engine_count > 0 && h->engines[0] ? h->engines[0]->net : nullptr;
    // Controllers are counted from 1 here, leaving 0 for the selector itself: the value bar on
    // controller 4 gives 5.
    const uint32_t ctl = bar == p->value_bar ? uint32_t(scrollbar_get_value(p->selector)) + 1 : 0;
    return scrollbar_target_of(tembra_module_serial(1, inner), ctl);
}

window* new_bar(const char* name, int y, submod_ctl_data* p, window_action_handler action, window_manager* wm) {
    wm->next.scrollbar_flags = SCROLLBAR_COMPACT;
    window* bar = new_window(name, 0, y, p->win->xsize, wm->control_size, wm->c_scroll, p->win, scrollbar_handler, wm);
    if (!bar) return nullptr;
    set_window_controller(bar, 2, wm, {CTL_PERCENT, 100, CTL_END});
    set_window_action_handler(bar, action, p);
    scrollbar_set_target(bar, bar_target, p);
    return bar;
}

submod_list_data* list_record(window* win) {
    // The handler is compared before the cast, because it alone tells which kind of record data
    // points to.
    return win && win->handler == submod_list_handler ? static_cast<submod_list_data*>(win->data) : nullptr;
}

// The inner window of the list frame.
window* list_inner(window* frame) {
    return frame ? find_window_by_handler(frame, submod_list_handler) : nullptr;
}

// The list frame while it still exists (it may have been closed with
// Escape or taken down with the desktop).
window* live_list(submod_ctl_data* p) {
    window* w = p->list_win;
    // The id kept at creation shows whether the pointer still means the same window. A stale
    // pointer is cleared in the record too, so the next click on the type button builds a new
    // list.
    if (w && (w->id != p->list_win_id || (w->flags & WIN_REMOVED))) w = p->list_win = nullptr;
    return w;
}

// Closes the list window and hands the choice to its owner.
void list_finish(submod_list_data* l, int result, window_manager* wm) {
    // The close request goes out before the report, whose receiver can run a file dialog or a
    // question.
    send_event(l->win, EV_CLOSE_REQUEST, wm);
    report(l->win, result);
}

}  // namespace

submod_ctl_data* submod_ctl_get_data(window* win) {
    if (!win || win->handler != submod_ctl_handler || !win->data) return nullptr;
    auto* p = static_cast<submod_ctl_data*>(win->data);
    return p->win == win ? p : nullptr;
}

// Looks up the inner module afresh, then updates the parts named in the flags in the order name,
// controllers, value. The order matters: the value bar is set up for whatever controller the
// selector shows once its own range has been renewed. With no inner module, the selector and the
// value bar are hidden.
int tembra_submod_reinit(window* win, int flags, int module) {
    submod_ctl_data* p = submod_ctl_get_data(win);
    if (!p) return 0;
    window_manager* wm = win->wm;
    tembra_subengine* h = holder_of(p);
    if (module <= 0) module = 1;
    tembra_net* inner_net = h && h->engine_count > 0 && h->engines[0] ? h->engines[0]->net : nullptr;
    tembra_module* inner = inner_net && tembra_subengine_module(h) ? tembra_get_module(module, inner_net) : nullptr;
    int changed = 0;
    if (flags & SUBMOD_REFRESH_NAME) button_set_extra_text(p->type_button, inner ? inner->name : tembra_text(TEXT_NONE));
    if (flags & SUBMOD_REFRESH_CTLS) {
        if (inner) {
            changed += show(p->selector);
            std::string names;
            for (uint32_t i = 0; i < inner->ctl_count; i++) {
                // All names go into one string with a separator between them, so three controllers
                // give two separators. A controller without a name leaves an empty entry, which
                // keeps the numbers of those after it in step.
                if (i) names += VALUE_SEPARATOR;
                names += inner->ctls[i].name ? inner->ctls[i].name : "";
            }
            scrollbar_set_values(p->selector, names.c_str(), VALUE_SEPARATOR);
            // The maximum is the last controller number: 5 controllers give 4, and none gives 0
            // instead of -1.
            scrollbar_set_params(p->selector, SCROLLBAR_KEEP, std::max<int>(int(inner->ctl_count) - 1, 0), 1, 1);
        } else {
            changed += hide(p->selector);
        }
    }
    if (flags & SUBMOD_REFRESH_VALUE) {
        int ctl = scrollbar_get_value(p->selector);
        if (inner && ctl >= 0) {
            changed += show(p->value_bar);
            // A bar in mid-drag is left alone, so that a refresh does not move it against the
            // user's pointer. The set-up itself is a service hook and is skipped while unset.
            if (!scrollbar_is_dragged(p->value_bar) && tembra_app.module_ctl_scrollbar_setup)
                tembra_app.module_ctl_scrollbar_setup(module, ctl, p->value_bar, h->engines[0], wm);
        } else {
            changed += hide(p->value_bar);
        }
    }
    return changed;
}

int submod_ctl_handler(window_event* ev, window_manager* wm) {
    // Answered before the record is looked up, since this size is what the record is made from.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(submod_ctl_data));
    window* win = ev->target;
    auto* p = win ? static_cast<submod_ctl_data*>(win->data) : nullptr;
    if (!p) return 0;
    switch (ev->type) {
    case EV_INIT: {
        *p = submod_ctl_data{};
        // Must be set before the refresh below, which reaches the record through
        // submod_ctl_get_data, and that accepts only a record naming its own window.
        p->win = win;
        p->host_data = win->host_data;
        // Until submod_ctl_set_owner stores a real number, -1 makes submod_list_action_handler
        // ignore choices.
        p->owner = -1;
        p->module_count = 1;
        // The three rows start at multiples of step: a control size of 20 and an interval of 4 put
        // them at 0, 24 and 48.
        int cs = wm->control_size, step = cs + wm->interval;
        p->type_button = new_window(win->name, 0, 0, win->xsize, cs, wm->c_btn, win, button_handler, wm);
        if (p->type_button) {
            set_window_controller(p->type_button, 2, wm, {CTL_PERCENT, 100, CTL_END});
            set_window_action_handler(p->type_button, submod_ctl_type_button_handler, p);
        }
        p->selector = new_bar("submod ctl", step, p, submod_ctl_select_handler, wm);
        if (p->selector) {
            scrollbar_set_name(p->selector, tembra_app_text(APP_TEXT_CONTROLLER));
            // A starting range only; a refresh with an inner module replaces 127 by its last
            // controller number.
            scrollbar_set_params(p->selector, 0, 127, 1, 1);
        }
        p->value_bar = new_bar("submod ctl value", 2 * step, p, submod_ctl_scrollbar_handler, wm);
        for (window* w : {p->type_button, p->selector, p->value_bar})
            if (w) show_window(w);
        // No holder is set yet, so this hides the selector and the value bar. It has to follow the
        // loop above, which would show them again.
        tembra_submod_reinit_copy(win, SUBMOD_REFRESH_ALL);
        return 0;
    }
    case EV_CLOSE:
        // The list hangs from the root window, not from the panel, so it has to be removed here by
        // hand. Otherwise its action would still carry the record of a closed panel.
        if (window* l = live_list(p)) remove_window(l, wm);
        p->list_win = nullptr;
        return 0;
    case EV_DRAW: {
        if (tembra_subengine* h = holder_of(p)) {
            // Takes the pending SUBMOD_REFRESH_* bits and clears them in one atomic step, so a
            // request that arrives between reading and clearing is not lost. Requests left in the
            // sub-engine are thus served at the next draw.
            uint32_t request = h->refresh.exchange(0, std::memory_order_relaxed);
            if (request && tembra_submod_reinit_copy(win, int(request))) recalc_regions(wm);
        }
        draw_window_fill(win, wm);
        return 1;
    }
    case EV_POINTER_DOWN:
    case EV_POINTER_UP:
    case EV_POINTER_MOVE:
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE: return 1;
    default: return 0;
    }
}

window* submod_ctl_new(const char* name, int x, int y, int xsize, int ysize, window* parent, tembra_net* net,
                       int owner, int module_count, uint32_t engine_flags, tembra_subengine** holder,
                       window_manager* wm) {
    window* w = new_window(name, x, y, xsize, ysize, parent ? parent->color : wm->c_1, parent, submod_ctl_handler, wm);
    if (!w) return nullptr;
    // Works only because EV_INIT has filled the record by now; before this call the panel shows no
    // module.
    submod_ctl_set_owner(w, net, owner, module_count, engine_flags, holder);
    return w;
}

int submod_ctl_set_owner(window* win, tembra_net* net, int owner, int module_count, uint32_t engine_flags,
                         tembra_subengine** holder) {
    submod_ctl_data* p = submod_ctl_get_data(win);
    if (!p) return 0;
    p->net = net;
    p->owner = owner;
    p->module_count = module_count;
    p->engine_flags = engine_flags;
    // This is the address of the owner's pointer, not the sub-engine, so it has to stay valid for
    // as long as the panel is tied to that owner.
    p->holder = holder;
    if (tembra_submod_reinit_copy(win, SUBMOD_REFRESH_ALL)) recalc_regions(win->wm);
    return 1;
}

int submod_ctl_get_value(window* win) {
    submod_ctl_data* p = submod_ctl_get_data(win);
    return p ? scrollbar_get_value(p->selector) : -1;
}

int submod_ctl_set_value(window* win, int ctl) {
    submod_ctl_data* p = submod_ctl_get_data(win);
    if (!p) return -1;
    scrollbar_set_value(p->selector, ctl);
    // The refresh reads the number back from the selector, so the value bar follows what the
    // selector accepted rather than ctl itself. The count of shown or hidden parts is returned,
    // and recomputing the regions is left to the caller.
    return tembra_submod_reinit_copy(win, SUBMOD_REFRESH_CTLS | SUBMOD_REFRESH_VALUE);
}

int submod_ctl_select_handler(void* user_data, window*, window_manager* wm) {
    auto* p = static_cast<submod_ctl_data*>(user_data);
    // The name and the controller list do not depend on the selection, so only the value bar is
    // renewed.
    redraw_panel(p, tembra_submod_reinit_copy(p->win, SUBMOD_REFRESH_VALUE), wm);
    report(p->win, SUBMOD_CTL_SELECTED);
    return 0;
}

int submod_ctl_scrollbar_handler(void* user_data, window* bar, window_manager*) {
    auto* p = static_cast<submod_ctl_data*>(user_data);
    tembra_subengine* h = holder_of(p);
    if (!h || h->engine_count < 1 || !h->engines[0]) return 0;
    const int ctl = scrollbar_get_value(p->selector);
    const int pos = scrollbar_get_value(bar);
    // Scaling reads the inner network and the event goes into the sub-engine, so both happen under
    // the owner's mutex. The controls were read beforehand, which keeps the locked part short.
    with_owner_locked(p, [&] {
        tembra_event e{};
        e.command = TEMBRA_CMD_CTL;
        e.arg1 = uint16_t(ctl);
        e.arg2 = uint16_t(tembra_get_scaled_ctl_value(1, ctl, pos, 1, h->engines[0]->net));
        tembra_send_event(0, &e, h);
    });
    report(p->win, SUBMOD_CTL_VALUE_SENT);
    return 0;
}

int submod_ctl_type_button_handler(void* user_data, window*, window_manager* wm) {
    auto* p = static_cast<submod_ctl_data*>(user_data);
    int count = 0;
    const tembra_handler* types = tembra_effect_types(&count);
    if (!live_list(p)) {
        // Room for one row per type, three intervals and the button row: 10 types with rows of 20,
        // an interval of 4 and a button height of 30 give 12 + 200 + 30 = 242.
        int ysize = 3 * wm->interval + count * wm->menu_item_ysize + wm->text_ysize;
        p->list_win = new_decorated_window_with_data(tembra_text(TEXT_EFF_MODULE), wm->normal_window_xsize, ysize,
                                                     wm->c_dlg, wm->root, p->host_data, submod_list_handler,
                                                     DECOR_ESC_CLOSES, wm);
        if (!p->list_win) return 0;
        p->list_win_id = p->list_win->id;
    }
    window* inner = list_inner(p->list_win);
    submod_list_data* l = list_record(inner);
    if (!l) return 0;
    // The list is reused, so the old mark is cleared first. With an empty slot or a type that is
    // not found below, no row stays selected from the last time.
    if (tlist* t = list_get_tlist(l->list)) tlist_reset_selection(t);
    if (tembra_module* m = tembra_subengine_module(holder_of(p))) {
        for (int i = 1; i < count; i++)
            if (types[i] && types[i] == m->handler) list_select_item(l->list, i, 1);
    }
    set_focus_window(l->list, wm);
    // Showing and raising come before the regions are recomputed, since these depend on which
    // windows are visible and on top; drawing then uses the new regions.
    show_window(p->list_win);
    move_window_to_top(p->list_win);
    recalc_regions(wm);
    draw_window(wm->root, wm);
    // The action goes on the inner window and not the frame, because list_finish reports through
    // the window named in the list's record.
    set_window_action_handler(inner, submod_list_action_handler, p);
    return 0;
}

int submod_list_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(submod_list_data));
    window* win = ev->target;
    auto* l = win ? static_cast<submod_list_data*>(win->data) : nullptr;
    if (!l) return 0;
    switch (ev->type) {
    case EV_INIT: {
        *l = submod_list_data{};
        l->win = win;
        l->host_data = win->host_data;
        const int iv = wm->interval, th = wm->text_ysize;
        l->list = new_window("List of submodules", iv, iv, 1, 1, wm->c_lstback, win, list_handler, wm);
        if (l->list) {
            set_window_controller(l->list, 2, wm, {CTL_PERCENT, 100, CTL_SUB, iv, CTL_END});
            // The bottom edge leaves space for the button row with an interval on either side: a
            // row of 30 and an interval of 4 end the list 38 above the window's bottom.
            set_window_controller(l->list, 3, wm, {CTL_PERCENT, 100, CTL_SUB, th + 2 * iv, CTL_END});
            set_window_action_handler(l->list, submod_list_click_handler, l);
            int count = 0;
            const tembra_handler* types = tembra_effect_types(&count);
            tlist* t = list_get_tlist(l->list);
            for (int i = 0; t && i < count; i++) {
                const char* name = types[i] ? tembra_type_name(types[i], nullptr) : nullptr;
                // A type without a handler or a name still adds an empty row. Row numbers
                // therefore equal the indexes from tembra_effect_types, which
                // submod_list_action_handler relies on.
                tlist_add_item(name ? name : "", 0, t);
            }
        }
        // Pairs each caption with its callback and the record field that receives the button, in
        // order from left to right.
        struct {
            int text;
            window_action_handler fn;
            window** field;
        } const buttons[] = {
            {WM_TEXT_OK, submod_list_ok_handler, &l->ok},
            {WM_TEXT_CANCEL, submod_list_cancel_handler, &l->cancel},
            {WM_TEXT_LOAD, submod_list_load_handler, &l->load},
            {WM_TEXT_SAVE, submod_list_save_handler, &l->save},
            {WM_TEXT_DELETE, submod_list_delete_handler, &l->del},
        };
        int x = iv;
        for (const auto& b : buttons) {
            const char* text = wm_get_text(b.text);
            int w = button_xsize_for_text(text, wm->default_font, wm);
            *b.field = new_bottom_button(win, text, x, w, b.fn, l, wm);
            // With an interval of 4, a half interval of 2 and a first button 40 wide, the second
            // one starts at 46.
            x += w + wm->half_interval;
        }
        return 1;
    }
    case EV_CLOSE_REQUEST:
        // Focus leaves the list before it is hidden, so that keys do not go on to an invisible
        // window.
        set_focus_window(wm->root, wm);
        // The frame is hidden, not removed, so the next click on the type button can show it
        // again. A window without a frame hides itself.
        hide_window(win->parent && win->parent != wm->root ? win->parent : win);
        recalc_regions(wm);
        draw_window(wm->root, wm);
        return 1;
    case EV_CLOSE:
    case EV_POINTER_DOWN:
    case EV_POINTER_UP:
    case EV_POINTER_MOVE:
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE: return 1;
    default: return 0;
    }
}

int submod_list_ok_handler(void* user_data, window*, window_manager* wm) {
    auto* l = static_cast<submod_list_data*>(user_data);
    tlist* t = list_get_tlist(l->list);
    int row = list_get_selected(l->list);
    // With no row selected, or a row past the end, the list stays open and nothing is reported.
    if (!t || row < 0 || row >= tlist_get_count(t)) return 0;
    // The row number itself is the result; since it is 0 or more, it cannot be mistaken for the
    // negative load, save and delete codes.
    list_finish(l, row, wm);
    return 0;
}

int submod_list_cancel_handler(void* user_data, window*, window_manager* wm) {
    // Sends no report, so the panel's callback does not run and the sub-engine stays as it is.
    send_event(static_cast<submod_list_data*>(user_data)->win, EV_CLOSE_REQUEST, wm);
    return 0;
}

int submod_list_load_handler(void* user_data, window*, window_manager* wm) {
    list_finish(static_cast<submod_list_data*>(user_data), SUBMOD_LIST_LOAD, wm);
    return 0;
}

int submod_list_save_handler(void* user_data, window*, window_manager* wm) {
    list_finish(static_cast<submod_list_data*>(user_data), SUBMOD_LIST_SAVE, wm);
    return 0;
}

int submod_list_delete_handler(void* user_data, window*, window_manager* wm) {
    list_finish(static_cast<submod_list_data*>(user_data), SUBMOD_LIST_DELETE, wm);
    return 0;
}

int submod_list_click_handler(void* user_data, window* list, window_manager* wm) {
    auto* l = static_cast<submod_list_data*>(user_data);
    switch (list_get_last_action(list)) {
    case LIST_ACTION_ENTER:
    // Shares the path of the OK button, including its check of the row.
    case LIST_ACTION_DOUBLE_CLICK: return submod_list_ok_handler(user_data, list, wm);
    case LIST_ACTION_ESCAPE: send_event(l->win, EV_CLOSE_REQUEST, wm); return 0;
    default: return 0;
    }
}

// Sorts the list's result into cases. A row yields a type and loading yields a file name, and both
// meet in the later block that fills the slot. Deleting empties the slot, while saving changes
// nothing in the panel and returns early.
int submod_list_action_handler(void* user_data, window* list_win, window_manager* wm) {
    auto* p = static_cast<submod_ctl_data*>(user_data);
    if (!p || p->owner < 0 || !p->holder || !p->net) return 0;
    const int choice = list_win->result;
    int count = 0;
    const tembra_handler* types = tembra_effect_types(&count);
    tembra_handler type = nullptr;
    std::string file;
    bool changed = false;
    if (choice >= 0) {
        // A row whose type is null, or one beyond the table, leaves type null, so the function
        // ends without a change or a report.
        if (choice < count) type = types[choice];
    } else if (choice == SUBMOD_LIST_SAVE) {
        tembra_subengine* h = holder_of(p);
        tembra_module* m = tembra_subengine_module(h);
        if (!m) return 0;
        const char* name = fdialog_run(tembra_app_text(APP_TEXT_SAVE_MODULE), MODULE_EXTENSION, ".zintra_submod_s",
                                       m->name, FDIALOG_SAVE, wm);
        if (!name || !*name) return 0;
        // The lambda writes the sub-engine to the descriptor it is handed. A non-zero result is
        // logged, and fdialog_save_done is told the outcome either way.
        int r = tfs_save_file_with(name, [&](int fd) { return zintra_save_submodule_to_fd(fd, h); });
        if (r) tlog_printf("Effect module save error %d: %s\n", r, name);
        fdialog_save_done(r, name, tembra_app_text(APP_TEXT_CANT_SAVE), wm);
        return 0;
    } else if (choice == SUBMOD_LIST_LOAD) {
        const char* name = fdialog_run(tembra_app_text(APP_TEXT_LOAD_MODULE), MODULE_EXTENSION, ".zintra_submod_l",
                                       nullptr, FDIALOG_OPEN, wm);
        // When the dialog gives no name, file stays empty and the slot is left untouched.
        if (name && *name) file = name;
    } else if (choice == SUBMOD_LIST_DELETE) {
        if (!holder_of(p)) return 0;
        // Only answer 0 goes on to delete. The question is asked before the mutex is taken, so the
        // owner is not blocked while the user decides.
        if (dialog_run(nullptr, tembra_text(TEXT_DELETE_EFFECT), wm_get_text(WM_TEXT_YES_NO), wm) != 0) return 0;
        with_owner_locked(p, [&] {
            // Removing and clearing share one locked section, so code that takes the same mutex
            // cannot find a pointer to a removed sub-engine in the slot.
            tembra_zintra_remove(*p->holder);
            *p->holder = nullptr;
        });
        changed = true;
    }
    if (type || !file.empty()) {
        with_owner_locked(p, [&] {
            // A sub-engine already in the slot is kept and given the new module; one is made only
            // for an empty slot.
            if (!*p->holder) *p->holder = tembra_zintra_new(p->net, p->owner, 1, p->engine_flags);
            if (*p->holder)
                tembra_subengine_set_module(type, type ? nullptr : file.c_str(), 0, p->module_count, *p->holder);
        });
        // Set even when no sub-engine could be made; the refresh then shows the slot as it is.
        changed = true;
    }
    if (!changed) return 0;
    redraw_panel(p, tembra_submod_reinit_copy(p->win, SUBMOD_REFRESH_ALL), wm);
    report(p->win, SUBMOD_CTL_CHANGED);
    return 0;
}

void sampler_set_effect_view(window* win, int module, int count, uint32_t flags, tembra_subengine** fx) {
    // The panel lives in the instrument editor, whose host data is the net.
    if (!submod_ctl_get_data(win)) return;
    submod_ctl_set_owner(win, static_cast<tembra_net*>(win->host_data), module, count, flags, fx);
}
