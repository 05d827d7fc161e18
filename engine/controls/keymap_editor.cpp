// The shortcut editor: actions of section 0 in a list, four shortcut
// buttons that capture the next key (or MIDI message), clear buttons and a
// reset to the defaults.
#include <cstdio>

#include "engine/controls/button.h"
#include "engine/controls/decor.h"
#include "engine/controls/keymap.h"
#include "engine/controls/label.h"
#include "engine/controls/list.h"
#include "engine/controls/wm_text.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"

namespace {

constexpr int TEXT_CLOSE = 10;
constexpr int TEXT_SHORTCUTS = 90;
constexpr int TEXT_ACTION = 119;
constexpr int TEXT_SHORTCUTS_HEAD = 120;
constexpr int TEXT_SHORTCUT = 121;
constexpr int TEXT_RESET = 122;
constexpr int TEXT_ENTER_SHORTCUT = 123;
constexpr int CAPTURE_TINT = 90;
constexpr int SECTION = 0;

// Gives the editor's record only for a window that control_record accepts as this kind of control,
// so callers have to expect null.
keymap_editor_data* editor_of(window* win) {
    return control_record<keymap_editor_data>(win, keymap_handler, CK_KEYMAP_EDITOR);
}

// Both ends are included, so this relies on the modifier key codes forming one unbroken range from
// KEY_SHIFT to KEY_FN.
bool modifier_key(uint32_t key) { return key >= KEY_SHIFT && key <= KEY_FN; }

// Works out the action from the selected line and rewrites the shortcut buttons to match. The
// button handlers rely on e->action, so this has to run after a change of selection; a header line
// or no selection leaves it at -1.
void refresh(keymap_editor_data* e, window_manager* wm) {
    tlist* items = list_get_tlist(e->list);
    int line = list_get_selected(e->list);
    e->action = -1;
    if (items && line >= 0 && line < tlist_get_count(items) && tlist_get_attr(line, items) == 0) {
        int headers = 0;
        for (int i = 0; i <= line; i++) headers += tlist_get_attr(i, items) == 1;
        e->action = line - headers;
    }
    for (int slot = 0; slot < KEYMAP_SLOTS; slot++) {
        // The dots stay on the button when the slot has no binding.
        snprintf(e->texts[slot], sizeof e->texts[slot], "...");
        if (const keymap_binding* b = keymap_get_binding(nullptr, SECTION, e->action, slot, wm))
            keymap_binding_text(b, e->texts[slot], sizeof e->texts[slot]);
        button_set_text(e->shortcut[slot], e->texts[slot]);
        // Removes the tint that shortcut_pressed puts on a capturing button.
        e->shortcut[slot]->color = wm->c_btn;
        draw_window(e->shortcut[slot], wm);
    }
}

// Drops a running capture without binding anything; the refresh puts back the button's usual text
// and colour.
void end_capture(keymap_editor_data* e, window_manager* wm) {
    e->capturing = 0;
    refresh(e, wm);
}

void changed(keymap_editor_data* e, window_manager* wm) {
    keymap_save(nullptr, nullptr, wm);
    refresh(e, wm);
}

int slot_of(window* const* buttons, window* b) {
    for (int i = 0; i < KEYMAP_SLOTS; i++)
        if (buttons[i] == b) return i;
    return -1;
}

// Pressing a shortcut button during a capture only cancels it, even if the button belongs to
// another slot; a second press is needed to start capturing there.
int shortcut_pressed(void* user_data, window* button, window_manager* wm) {
    auto* e = static_cast<keymap_editor_data*>(user_data);
    if (e->capturing) {
        end_capture(e, wm);
        return 0;
    }
    e->capturing = 1;
    e->slot = slot_of(e->shortcut, button);
    // capture_key counts on held and ORs into modifiers, so values left from an earlier capture
    // would spoil the new one.
    e->held = 0;
    e->key = e->modifiers = 0;
    e->x = e->y = 0;
    e->scancode = 0;
    // Key events must reach the editor window, because keymap_handler is what passes them to
    // capture_key.
    set_focus_window(e->head.win, wm);
    button_set_text(button, wm_get_text(TEXT_ENTER_SHORTCUT));
    button->color = blend_colors(wm->c_btn, wm->c_sel, CAPTURE_TINT);
    draw_window(button, wm);
    return 0;
}

int clear_pressed(void* user_data, window* button, window_manager* wm) {
    auto* e = static_cast<keymap_editor_data*>(user_data);
    e->capturing = 0;
    int slot = slot_of(e->clear, button);
    // Restores a button left in its capture look and brings e->action up to date before it is
    // tested.
    refresh(e, wm);
    if (e->action < 0 || slot < 0) return 0;
    keymap_bind(nullptr, SECTION, 0, 0, 0, 0, e->action, slot, KEYMAP_DETACH | KEYMAP_HAND_OVER, wm);
    changed(e, wm);
    return 0;
}

// Affects the selected action only. The bindings are saved once, after the loop has gone through
// the slots.
int reset_pressed(void* user_data, window*, window_manager* wm) {
    auto* e = static_cast<keymap_editor_data*>(user_data);
    end_capture(e, wm);
    if (e->action < 0) return 0;
    for (int slot = 0; slot < KEYMAP_SLOTS; slot++)
        keymap_bind(nullptr, SECTION, 0, 0, 0, 0, e->action, slot, KEYMAP_RESTORE_DEFAULT | KEYMAP_HAND_OVER, wm);
    changed(e, wm);
    return 0;
}

int close_pressed(void* user_data, window*, window_manager* wm) {
    auto* e = static_cast<keymap_editor_data*>(user_data);
    e->capturing = 0;
    close_engine_window(e->head.win, wm);
    return 0;
}

// Clicks and key moves in the list both end up here, so the shortcut buttons follow the selection.
// The capture is cancelled because its key would otherwise be bound to the newly selected action.
int list_action(void* user_data, window* list, window_manager* wm) {
    auto* e = static_cast<keymap_editor_data*>(user_data);
    if (list_get_last_action(list) == LIST_ACTION_ESCAPE) return close_pressed(e, list, wm);
    end_capture(e, wm);
    return 0;
}

// The flags go into wm->next before the call because new_window has no parameter for them.
// Position and width are placeholders: build sets y and the horizontal controllers afterwards.
window* make_button(keymap_editor_data* e, const char* text, uint32_t flags, uint16_t color, window_action_handler fn,
                    window_manager* wm) {
    wm->next.button_flags = flags;
    window* b = new_window(text, 0, 0, 1, wm->control_size, color, e->head.win, button_handler, wm);
    set_window_action_handler(b, fn, e);
    show_window(b);
    return b;
}

void build(keymap_editor_data* e, window_manager* wm) {
    window* win = e->head.win;
    int iv = wm->interval;
    int line = font_char_y_size(win->font, wm) + 2;
    // Spans a label between two percentages of the width. With iv 4 and a window 400 wide, the
    // pair 0, 50 gives 4 to 196, and 50, 100 gives 200 to 396.
    auto label = [&](int text, int from, int to) {
        window* l = new_window(wm_get_text(text), 0, iv, 1, line, win->color, win, label_handler, wm);
        set_window_controller(l, 0, wm, {CTL_PERCENT, from, CTL_ADD, from ? 0 : iv, CTL_END});
        set_window_controller(l, 2, wm, {CTL_PERCENT, to, CTL_SUB, iv, CTL_END});
        show_window(l);
    };
    label(TEXT_ACTION, 0, 50);
    label(TEXT_SHORTCUTS_HEAD, 50, 100);
    int top = iv + line + iv;
    e->list = new_window("Actions", iv, top, 1, 1, wm->c_lstback, win, list_handler, wm);
    set_window_controller(e->list, 2, wm, {CTL_PERCENT, 50, CTL_SUB, iv, CTL_END});
    set_window_controller(e->list, 3, wm, {CTL_PERCENT, 100, CTL_SUB, wm->text_ysize + iv, CTL_END});
    set_window_action_handler(e->list, list_action, e);
    if (tlist* items = list_get_tlist(e->list)) {
        const char* group = nullptr;
        // Action numbers run from 0 without gaps: the first one without a caption ends the list.
        for (int a = 0;; a++) {
            const char* caption = keymap_get_action_caption(nullptr, SECTION, a, wm);
            if (!caption) break;
            const char* g = keymap_get_action_group(nullptr, SECTION, a, wm);
            // Groups are compared by pointer with the previous action's group. An action without a
            // group gets no header, but the next grouped action then starts a new one.
            if (g && g != group) {
                char head[256];
                snprintf(head, sizeof head, "%s:", g);
                // Attribute 1 marks a header; refresh counts these marks to turn a line into an
                // action number.
                tlist_add_item(head, 1, items);
            }
            group = g;
            tlist_add_item(caption, 0, items);
        }
    }
    list_select_item(e->list, 0, 1);
    show_window(e->list);
    int y = top;
    for (int slot = 0; slot < KEYMAP_SLOTS; slot++) {
        window* b = make_button(e, wm_get_text(TEXT_SHORTCUT), BUTTON_NO_FRAME, wm->c_btn, shortcut_pressed, wm);
        window* x = make_button(e, "x", 0, wm->c_btn, clear_pressed, wm);
        button_set_text_color(x, wm->c_2);
        b->y = x->y = int16_t(y);
        set_window_controller(b, 0, wm, {CTL_PERCENT, 50, CTL_END});
        // The clear button takes the last control_size pixels before the margin. With width 400,
        // iv 4 and control_size 20, the shortcut button spans 200 to 376 and the clear button 376
        // to 396.
        set_window_controller(b, 2, wm, {CTL_PERCENT, 100, CTL_SUB, iv + wm->control_size, CTL_END});
        set_window_controller(x, 0, wm, {CTL_PERCENT, 100, CTL_SUB, iv + wm->control_size, CTL_END});
        set_window_controller(x, 2, wm, {CTL_PERCENT, 100, CTL_SUB, iv, CTL_END});
        e->shortcut[slot] = b;
        e->clear[slot] = x;
        y += wm->control_size + iv;
    }
    e->reset = make_button(e, wm_get_text(TEXT_RESET), 0, wm->c_btn, reset_pressed, wm);
    e->reset->y = int16_t(y);
    set_window_controller(e->reset, 0, wm, {CTL_PERCENT, 50, CTL_END});
    set_window_controller(e->reset, 2, wm, {CTL_PERCENT, 100, CTL_SUB, iv, CTL_END});
    e->close = new_bottom_button(win, wm_get_text(TEXT_CLOSE), iv, wm->button_xsize, close_pressed, e, wm);
    // Has to come last, since it reads the list and writes to the shortcut buttons created above.
    refresh(e, wm);
}

// Binds on release, not on press, so that a whole combination can be gathered. For Ctrl+A the Ctrl
// key itself is skipped, A down stores the key and its flags, and A up brings held back to 0 and
// binds.
void capture_key(keymap_editor_data* e, const window_event* ev, window_manager* wm) {
    if (modifier_key(ev->key)) return;
    if (ev->type == EV_KEY_DOWN) {
        e->held++;
        e->modifiers |= ev->flags;
        // A later press replaces the earlier key, so with several keys held the last one pressed
        // is bound, with the modifiers of them all.
        e->key = ev->key;
        e->x = ev->x;
        e->y = ev->y;
        e->scancode = ev->scancode;
        return;
    }
    e->modifiers |= ev->flags;
    if (--e->held > 0) return;
    e->capturing = 0;
    if (e->action >= 0) {
        // MIDI input is told apart by two values packed into one parameter: x in the low 16 bits,
        // y above them. With x 60 and y 1 this gives 60 + 65536 = 65596. Other keys pass 0.
        bool midi = e->key >= KEY_MIDI_NOTE && e->key <= KEY_MIDI_PROG;
        uint32_t p1 = midi ? (uint32_t(e->x) & 0xFFFF) | (uint32_t(e->y) << 16) : 0;
        keymap_bind(nullptr, SECTION, e->key, e->modifiers, p1, 0, e->action, e->slot,
                    KEYMAP_DETACH | KEYMAP_HAND_OVER, wm);
        keymap_save(nullptr, nullptr, wm);
    }
    refresh(e, wm);
}

}  // namespace

void keymap_editor_open(window_manager* wm) {
    open_single_window(&wm->shortcut_editor_window, wm_get_text(TEXT_SHORTCUTS), wm->large_window_xsize,
                       wm->large_window_ysize, nullptr, keymap_handler, 0, wm);
}

int keymap_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(keymap_editor_data));
    if (control_without_data(ev)) return 0;
    window* win = ev->target;
    auto* e = static_cast<keymap_editor_data*>(win->data);
    switch (ev->type) {
    case EV_INIT:
        // The head must be filled in before build, which takes the parent window for its controls
        // from it.
        e->head = {win, CK_KEYMAP_EDITOR};
        e->action = -1;
        build(e, wm);
        return 0;
    case EV_CLOSE:
        // Forgets the closed window, so keymap_editor_get_data returns null from here on.
        wm->shortcut_editor_window = nullptr;
        return 0;
    case EV_CLOSE_REQUEST:
        close_pressed(e, win, wm);
        return 1;
    case EV_DRAW:
        draw_window_fill(win, wm);
        return 1;
    case EV_KEY_DOWN:
    case EV_KEY_UP:
        // A capture comes first, so Escape can itself become a shortcut; it closes the editor only
        // when nothing is being captured.
        if (e->capturing) capture_key(e, ev, wm);
        else if (ev->type == EV_KEY_DOWN && ev->key == KEY_ESCAPE) send_event(win, EV_CLOSE_REQUEST, wm);
        return 1;
    default:
        if (ev->type >= EV_POINTER_DOWN && ev->type <= EV_POINTER2_MOVE) return 1;
        return 0;
    }
}

// The editor's record, for its tests.
keymap_editor_data* keymap_editor_get_data(window_manager* wm) {
    // The stored window is the outer one; the editor is its first child.
    window* f = wm->shortcut_editor_window;
    return f && f->children_count > 0 ? editor_of(f->children[0]) : nullptr;
}
