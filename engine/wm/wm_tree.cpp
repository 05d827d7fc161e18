// The window tree: creation with record reuse, removal, show and hide,
// focus and the modal focus stack, raising and the searches.
#include <cstring>

#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_region.h"

namespace {

constexpr int POOL_GROWTH = 256;
constexpr int CHILDREN_GROWTH = 4;

// The slot count comes from the size of the memory block, so no separate field has to be kept in
// step with it.
int pool_capacity(const window_manager* wm) {
    return wm->window_pool ? int(tmem_get_size(wm->window_pool) / sizeof(window*)) : 0;
}

int children_capacity(const window* w) {
    return w->children ? int(tmem_get_size(w->children) / sizeof(window*)) : 0;
}

// Searches in a circle from the last used slot. The index stays on the emptied slot, so the next
// put_into_pool finds room at once.
window* take_from_pool(window_manager* wm) {
    int cap = pool_capacity(wm);
    if (cap == 0) return nullptr;
    int i = wm->window_pool_index;
    if (i < 0 || i >= cap) i = 0;
    for (int n = 0; n < cap; n++) {
        if (wm->window_pool[i]) {
            window* w = wm->window_pool[i];
            wm->window_pool[i] = nullptr;
            wm->window_pool_index = i;
            return w;
        }
        i = (i + 1) % cap;
    }
    wm->window_pool_index = i;
    return nullptr;
}

void put_into_pool(window* w, window_manager* wm) {
    int cap = pool_capacity(wm);
    if (cap > 0) {
        int i = wm->window_pool_index;
        if (i < 0 || i >= cap) i = 0;
        for (int n = 0; n < cap; n++) {
            if (!wm->window_pool[i]) {
                wm->window_pool[i] = w;
                wm->window_pool_index = i;
                return;
            }
            i = (i + 1) % cap;
        }
    }
    // Reached only when there is no pool yet or each slot is taken; the new record then goes into
    // the first added slot.
    auto* grown = static_cast<window**>(tmem_resize2(wm->window_pool, uint32_t(cap + POOL_GROWTH) * sizeof(window*)));
    if (!grown) {
        // Without room in the pool the record is freed at once.
        tmem_free(w->name);
        tmem_free(w);
        return;
    }
    wm->window_pool = grown;
    wm->window_pool_index = cap;
    grown[cap] = w;
}

// Forgets every reference the record keeps to a window that goes away, so a
// reused record never inherits them.
void forget_window(window* w, window_manager* wm) {
    // The saved ids, such as focus_id, are left as they are; only the pointers are cleared.
    if (wm->focus == w) wm->focus = nullptr;
    if (wm->previous_focus == w) wm->previous_focus = nullptr;
    if (wm->capture == w) wm->capture = nullptr;
    if (wm->fallback == w) wm->fallback = nullptr;
    int n = wm_modal_stack_size(wm);
    for (int i = 0; i < n; i++) {
        // Leaves a hole instead of moving the entries above it, so code that walks the stack must
        // skip null entries.
        if (wm->modal_stack[i].modal == w) wm->modal_stack[i].modal = nullptr;
        if (wm->modal_stack[i].back == w) wm->modal_stack[i].back = nullptr;
    }
}

// Goes through dispatch_event with a time stamp, unlike send_event_to_handler, which calls the
// window's handler directly.
void deliver_focus_event(window* w, int type, window_manager* wm, int* result) {
    window_event ev{};
    ev.type = uint16_t(type);
    ev.target = w;
    ev.target_id = w->id;
    ev.time = ttime_ticks();
    *result = dispatch_event(&ev, wm);
}

}  // namespace

// Counts slots, not open modal windows: empty slots and slot 0, which holds the focus from before
// the first modal, are included.
int wm_modal_stack_size(const window_manager* wm) {
    return wm->modal_stack ? int(tmem_get_size(wm->modal_stack) / sizeof(window_manager::modal_pair)) : 0;
}

window* wm_modal_window(const window_manager* wm) {
    if (!wm) return nullptr;
    // Searches from the top and stops before slot 0, which is no modal entry. A modal that is
    // hidden stays on the stack but does not block input.
    for (int i = wm_modal_stack_size(wm) - 1; i >= 1; i--) {
        window* m = wm->modal_stack[i].modal;
        if (!m || (m->flags & WIN_REMOVED) || !(m->flags & WIN_MODAL) || !m->visible) continue;
        return m;
    }
    return nullptr;
}

// While a modal window is up, input is allowed for windows in the same child of the root as the
// modal, or in one stacked above it. With root children A, M, T and the modal in M at place 1, A
// at 0 is refused while M and T are allowed.
bool wm_input_allowed(const window* win, const window_manager* wm) {
    const window* modal = wm_modal_window(wm);
    if (!modal) return true;
    if (!win || !wm->root) return false;
    // The stacking place among the root's children of the child that holds w.
    auto place = [wm](const window* w) {
        while (w && w->parent != wm->root) w = w->parent;
        if (!w) return -1;
        for (int i = 0; i < wm->root->children_count; i++)
            if (wm->root->children[i] == w) return i;
        return -1;
    };
    const int at = place(win);
    // The root itself, or a window not attached below it, has place -1 and is refused.
    return at >= 0 && at >= place(modal);
}

// Takes a used record if there is one, fills it, asks the handler for its data size, sends EV_INIT
// and only then links the window into its parent. Children, data, region and controllers are not
// reset here, because remove_window has already cleared them in a pooled record.
window* new_window_with_data(const char* name, int x, int y, int xsize, int ysize, uint16_t color,
                             window* parent, void* host_data, window_handler handler, window_manager* wm) {
    if (!wm) return nullptr;
    window* w = take_from_pool(wm);
    if (w) {
        w->flags = 0;
    } else {
        w = static_cast<window*>(tmem_znew(sizeof(window)));
        if (!w) return nullptr;
    }
    // Focus code compares this id along with the pointer, because a reused record keeps its
    // address. It is cut to 16 bits and so wraps in time.
    w->id = uint16_t(wm->next_window_id++);
    // remove_window leaves the name in the pooled record, so the old one is released here before
    // the new one is stored.
    tmem_free(w->name);
    w->wm = wm;
    w->name = name ? tmem_strdup(name) : nullptr;
    // Position and size are stored in 16 bits, so values outside -32768 to 32767 do not survive.
    w->x = int16_t(x);
    w->y = int16_t(y);
    w->xsize = int16_t(xsize);
    w->ysize = int16_t(ysize);
    w->color = color;
    w->parent = parent;
    w->host_data = host_data;
    w->handler = handler;
    w->flags = 0;
    w->has_controllers = 0;
    w->layout_done = 0;
    w->action_handler = nullptr;
    w->action_user_data = nullptr;
    w->result = 0;
    w->visible = 0;
    // Starts ten seconds in the past, which also overwrites the click time left by a record's
    // former use.
    w->last_click_time = ttime_ticks() - 10 * ttime_ticks_per_second();
    w->font = wm->default_font;
    if (handler) {
        // The manager's event is shared: a handler that creates or removes windows overwrites it.
        // It is therefore filled anew for each call, and the size is kept in a local.
        window_event& ev = wm->handler_event;
        ev = window_event{};
        ev.type = EV_QUERY_DATA_SIZE;
        ev.target = w;
        ev.target_id = w->id;
        int size = handler(&ev, wm);
        // An answer of 0 or less means the window has no data block.
        if (size > 0) w->data = tmem_znew(uint32_t(size));
        ev = window_event{};
        ev.type = EV_INIT;
        ev.target = w;
        ev.target_id = w->id;
        if (handler(&ev, wm) < 0) {
            // A handler that cannot start undoes its own work and answers
            // below 0: the window is taken back without EV_CLOSE.
            w->handler = nullptr;
            // The window is not in the parent's list yet, so there is no link to undo.
            w->parent = nullptr;
            remove_window(w, wm);
            return nullptr;
        }
    }
    if (!wm->root) wm->root = w;
    if (parent) {
        // add_child sets the parent only when it succeeds. If the list cannot grow, the window is
        // returned with no parent instead of one that does not list it.
        w->parent = nullptr;
        add_child(parent, w);
    }
    return w;
}

window* new_window(const char* name, int x, int y, int xsize, int ysize, uint16_t color, window* parent,
                   window_handler handler, window_manager* wm) {
    return new_window_with_data(name, x, y, xsize, ysize, color, parent, parent ? parent->host_data : nullptr,
                                handler, wm);
}

// Adds at the end of the list, which is the top of the stacking order. The child must not be in
// another list, since no old link is removed.
void add_child(window* parent, window* child) {
    if (!parent || !child) return;
    int cap = children_capacity(parent);
    if (parent->children_count >= cap) {
        uint32_t bytes = uint32_t(cap + CHILDREN_GROWTH) * sizeof(window*);
        window** grown = parent->children ? static_cast<window**>(tmem_resize(parent->children, bytes))
                                          : static_cast<window**>(tmem_new(bytes, "add_child"));
        if (!grown) return;
        parent->children = grown;
    }
    parent->children[parent->children_count++] = child;
    child->parent = parent;
}

// Shifts the later children down to keep their order. The array keeps its size, so the freed slot
// can be used again without allocating.
void remove_child(window* parent, window* child) {
    if (!parent || !child) return;
    for (int i = 0; i < parent->children_count; i++) {
        if (parent->children[i] != child) continue;
        for (int j = i + 1; j < parent->children_count; j++) parent->children[j - 1] = parent->children[j];
        parent->children_count--;
        child->parent = nullptr;
        return;
    }
}

// Sends EV_CLOSE while children, data and region still exist, then removes the children and
// releases what the window owns. All references to it are cleared before the record enters the
// pool.
void remove_window(window* win, window_manager* wm) {
    if (!win || !wm) return;
    if (win->flags & WIN_REMOVED) {
        tlog_printf("ERROR: can't remove already removed window (%s)\n", win->name ? win->name : "");
        return;
    }
    if (win->handler) {
        window_event& ev = wm->handler_event;
        ev = window_event{};
        ev.type = EV_CLOSE;
        ev.target = win;
        ev.target_id = win->id;
        win->handler(&ev, wm);
    }
    // Takes the first child each time, as removing it moves the others down.
    while (win->children_count > 0) {
        window* c = win->children[0];
        remove_window(c, wm);
        // A child already marked removed makes remove_window return early; unlinking it here keeps
        // the loop from running forever.
        if (win->children_count > 0 && win->children[0] == c) remove_child(win, c);  // already removed
    }
    tmem_free(win->children);
    win->children = nullptr;
    tmem_free(win->data);
    win->data = nullptr;
    region_free(win->region);
    win->region = nullptr;
    for (auto& p : win->controllers) {
        tmem_free(p);
        p = nullptr;
    }
    forget_window(win, wm);
    if (wm->root == win) wm->root = nullptr;
    else remove_child(win->parent, win);
    win->parent = nullptr;
    if (wm->locked_window == win) wbd_unlock(wm);
    win->visible = 0;
    win->handler = nullptr;
    win->flags |= WIN_REMOVED;
    // Must come last: the record may be freed here when the pool cannot grow.
    put_into_pool(win, wm);
}

// A window with WIN_HIDDEN stops the walk, so its whole subtree stays as it is. Children are
// visited even if the window was visible already.
void show_window(window* win) {
    if (!win || (win->flags & WIN_HIDDEN)) return;
    if (!win->visible) {
        // The handler still sees visible as 0 during EV_SHOW; in hide_window it still sees 1
        // during EV_HIDE.
        send_event_to_handler(win, EV_SHOW);
        win->visible = 1;
    }
    for (int i = 0; i < win->children_count; i++) show_window(win->children[i]);
}

void hide_window(window* win) {
    if (!win) return;
    window_manager* wm = win->wm;
    // Focus is dropped without EV_FOCUS_OUT, and focus_id keeps its value.
    if (wm && wm->focus == win) wm->focus = nullptr;
    if (win->visible) {
        send_event_to_handler(win, EV_HIDE);
        win->visible = 0;
    }
    for (int i = 0; i < win->children_count; i++) hide_window(win->children[i]);
}

int set_window_hidden(window* win) {
    if (!win) return 0;
    // The flag outlasts the hiding, so a later show_window on a parent does not bring this window
    // back. The result is 1 only if it was visible.
    win->flags |= WIN_HIDDEN;
    if (win->visible) {
        hide_window(win);
        return 1;
    }
    return 0;
}

int clear_window_hidden(window* win) {
    if (!win) return 0;
    // Cleared first, because show_window returns at once while the flag is set. Children with a
    // flag of their own stay hidden.
    win->flags &= uint16_t(~WIN_HIDDEN);
    if (!win->visible) {
        show_window(win);
        return 1;
    }
    return 0;
}

window* move_window_to_top(window* win) {
    if (!win || !win->parent) return win;
    window* p = win->parent;
    if (p->children_count > 0 && p->children[p->children_count - 1] == win) return win;
    // Removing first frees a slot in the parent's array, so adding it again needs no allocation.
    remove_child(p, win);
    add_child(p, win);
    return win;
}

// Sends EV_FOCUS_OUT to the old window, stores the new focus, then sends EV_FOCUS_IN. Returns the
// answer to EV_FOCUS_IN if that was sent, otherwise the focus id from before the call. A null or
// removed window clears the focus.
int set_focus_window(window* win, window_manager* wm) {
    if (!wm) return 0;
    window* nf = (win && !(win->flags & WIN_REMOVED)) ? win : nullptr;
    uint16_t nid = nf ? nf->id : 0;
    int result = wm->focus_id;
    window* old = wm->focus;
    if ((nf != wm->focus || nid != wm->focus_id) && old && !(old->flags & WIN_REMOVED) &&
        !(old->flags & WIN_FOCUS_OUT_BUSY)) {
        // The busy flag stops endless recursion when the handler itself calls set_focus_window;
        // the inner call then skips this event.
        old->flags |= WIN_FOCUS_OUT_BUSY;
        int r;
        deliver_focus_event(old, EV_FOCUS_OUT, wm, &r);
        old->flags &= uint16_t(~WIN_FOCUS_OUT_BUSY);
    }
    // Read again, because the focus-out handler may have moved the focus. If it already chose the
    // same window, nothing more is sent.
    window* of = wm->focus;
    uint16_t oid = wm->focus_id;
    wm->focus = nf;
    wm->focus_id = nid;
    if (nf == of && nid == oid) return result;
    wm->previous_focus = of;
    wm->previous_focus_id = oid;
    if (nf && !(nf->flags & WIN_FOCUS_IN_BUSY)) {
        nf->flags |= WIN_FOCUS_IN_BUSY;
        deliver_focus_event(nf, EV_FOCUS_IN, wm, &result);
        nf->flags &= uint16_t(~WIN_FOCUS_IN_BUSY);
    }
    return result;
}

// Puts the window on top of the modal stack, notes which focus to return to, and gives it the
// focus. A window already on the stack is left where it is.
void modal_focus_push(window* win) {
    if (!win || !win->wm) return;
    window_manager* wm = win->wm;
    using pair = window_manager::modal_pair;
    if (!wm->modal_stack) {
        wm->modal_stack = static_cast<pair*>(tmem_znew(2 * sizeof(pair)));
        if (!wm->modal_stack) return;
    }
    int n = wm_modal_stack_size(wm);
    for (int i = 0; i < n; i++)
        if (wm->modal_stack[i].modal == win) return;
    // Finds the highest used slot, ignoring holes below it: with slots 1 and 3 in use, the new
    // entry goes into slot 4.
    int top = 0;
    for (int i = 1; i < n; i++)
        if (wm->modal_stack[i].modal) top = i;
    // With no modal open, slot 0 saves the present focus for the last pop.
    if (top == 0) wm->modal_stack[0] = {wm->focus, wm->focus};
    int slot = top + 1;
    if (slot >= n) {
        auto* grown = static_cast<pair*>(tmem_resize2(wm->modal_stack, uint32_t(slot + 1) * sizeof(pair)));
        if (!grown) return;
        wm->modal_stack = grown;
        n = slot + 1;
    }
    wm->modal_stack[slot] = {win, win};
    // Remembers the focused window in the entry of the modal that holds it, so that closing the
    // new modal returns there and not just to the modal itself.
    if (window* f = wm->focus) {
        for (int i = 1; i < n; i++) {
            window* m = wm->modal_stack[i].modal;
            if (m && (m == f || find_parent_with_handler(f, m->handler) == m)) wm->modal_stack[i].back = f;
        }
    }
    set_focus_window(win, wm);
}

// Moves the focus only when the topmost modal goes. With A in slot 1 and B in slot 2, popping A
// first changes no focus; popping B then finds slot 1 empty and returns to the focus saved in slot
// 0.
void modal_focus_pop(window* win) {
    if (!win || !win->wm) return;
    window_manager* wm = win->wm;
    int n = wm_modal_stack_size(wm);
    for (int i = n - 1; i >= 1; i--) {
        if (wm->modal_stack[i].modal != win) continue;
        wm->modal_stack[i].modal = nullptr;
        for (int j = i + 1; j < n; j++)
            if (wm->modal_stack[j].modal) return;
        for (int j = i - 1; j >= 0; j--) {
            const auto& p = wm->modal_stack[j];
            // Slot 0 is empty too if nothing had the focus before the first modal; the focus is
            // then left unchanged.
            if (!p.modal) continue;
            set_focus_window(p.back ? p.back : p.modal, wm);
            return;
        }
        return;
    }
}

window* set_window_action_handler(window* win, window_action_handler handler, void* user_data) {
    if (!win) return nullptr;
    win->action_handler = handler;
    win->action_user_data = user_data;
    return win;
}

void invoke_window_action(window* win) {
    if (!win || !win->action_handler) return;
    // Controls write their own end-of-edit words before they call this
    // (the text field's last action, text_invoke_action).
    win->action_handler(win->action_user_data, win, win->wm);
}

int send_event_to_handler(window* win, int type) {
    if (!win || !win->handler) return 0;
    window_event ev{};
    ev.type = uint16_t(type);
    ev.target = win;
    ev.target_id = win->id;
    return win->handler(&ev, win->wm);
}

// Tests the window, then its direct children, then goes deeper, so a direct child wins over a
// grandchild with the same name under an earlier child.
window* find_window(window* win, const char* name, window_handler handler) {
    if (!win) return nullptr;
    auto match = [&](window* w) {
        // A null name matches only windows without a name, whereas a null handler matches any
        // handler.
        bool name_ok = name ? (w->name && std::strcmp(w->name, name) == 0) : !w->name;
        return name_ok && (!handler || w->handler == handler);
    };
    if (match(win)) return win;
    for (int i = 0; i < win->children_count; i++)
        if (match(win->children[i])) return win->children[i];
    for (int i = 0; i < win->children_count; i++)
        if (window* f = find_window(win->children[i], name, handler)) return f;
    return nullptr;
}

window* find_window_by_handler(window* win, window_handler handler) {
    if (!win) return nullptr;
    // Here a null handler is a real search value and finds a window that has none.
    if (win->handler == handler) return win;
    for (int i = 0; i < win->children_count; i++)
        if (win->children[i]->handler == handler) return win->children[i];
    for (int i = 0; i < win->children_count; i++)
        if (window* f = find_window_by_handler(win->children[i], handler)) return f;
    return nullptr;
}

// The search starts at win itself, so the result can be win.
window* find_parent_with_handler(window* win, window_handler handler) {
    for (window* w = win; w; w = w->parent)
        if (w->handler == handler) return w;
    return nullptr;
}

// Tests the window's region, not its rectangle. A hit climbs past windows with WIN_PASS_POINTER to
// the first that takes the pointer; if there is none, the answer is 0 without trying the children.
// The result is written only when 1 is returned.
int find_window_at_point(window* win, window** result, window_manager* wm) {
    if (!win || !wm) return 0;
    if (win->region && point_in_region(win->region, wm->pointer_x, wm->pointer_y)) {
        for (window* w = win; w; w = w->parent) {
            if (!(w->flags & WIN_PASS_POINTER)) {
                *result = w;
                return 1;
            }
        }
        return 0;
    }
    for (int i = 0; i < win->children_count; i++)
        if (find_window_at_point(win->children[i], result, wm)) return 1;
    return 0;
}

// A shown window whose region holds no rectangles does not count as visible.
int window_is_visible(window* win) {
    return win && win->visible && win->region && win->region->count > 0;
}

// Answering 0 asks for no data block and lets EV_INIT succeed. Its address also marks the windows
// that remove_empty_window may remove.
int empty_window_handler(window_event*, window_manager*) { return 0; }

void remove_empty_window(window* win, const char* name) {
    // A window with the same name but another handler does not match and stays.
    if (window* w = find_window(win, name, empty_window_handler)) remove_window(w, w->wm);
}
