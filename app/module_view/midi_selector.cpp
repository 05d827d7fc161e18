// The MIDI selector and the MIDI event selector.
#include "app/module_view/midi_selector.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/core/zintra_icons.h"
#include "app/core/zintra_services.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/controls/button.h"
#include "engine/controls/control.h"
#include "engine/controls/decor.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/popup.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_midi_in.h"

namespace {

// The wm_get_text id of the button row under the edit dialog, where button 0 accepts.
enum : unsigned { WT_OK_CANCEL = 1 };

// The item array has no stored capacity: midi_selector_add_item derives it from the count and this
// step.
constexpr int ITEM_GROWTH = 8;
constexpr int CHANNEL_TINT_OPACITY = 200;
constexpr int PRESSED_OPACITY = 96;
constexpr int EDIT_ICON = 0;
// Mode m is shown with icon 48 + m. The refresh clamps m to 0..5, so icons 48 to 53 are used.
constexpr int MODE_ICON_FIRST = 48;
// The largest 14-bit value, which is the range of NRPN and RPN parameter numbers.
constexpr int MAX_NUMBER = 16383;

const char* Z(unsigned id) { return zintra_get_text(id); }


// Gives null for a null control or one with another handler, which lets the public accessors below
// accept such windows and fall back to a default.
midi_selector_data* sel_of(window* control) {
    return control && control->handler == midi_selector_handler ? static_cast<midi_selector_data*>(control->data)
                                                                 : nullptr;
}

midi_evt_selector_data* evt_of(window* control) {
    return control && control->handler == midi_evt_selector_handler
               ? static_cast<midi_evt_selector_data*>(control->data)
               : nullptr;
}

// Sets the width of the right-hand channel part from the widest text it must hold plus 2 pixels,
// but at least one control size. With a control size of 30, a text of 20 gives 30 and a text of 40
// gives 42. It depends on the flags, so it has to run again when they change.
void channel_width(midi_selector_data* s, window_manager* wm) {
    // Measured in the window's font: nothing is locked while it is made.
    int w = font_string_x_size(Z(ZT_CH), s->win->font, wm);
    if (!(s->flags & MIDI_SEL_NO_ANY)) w = std::max(w, font_string_x_size(Z(ZT_ANY), s->win->font, wm));
    s->channel_xsize = std::max(w + 2, wm->control_size);
}

// Callers store the new state first, because the owner's handler can read it back through the
// getters during this call.
void report(window* win, window_manager* wm) {
    if (win->action_handler) win->action_handler(win->action_user_data, win, wm);
}

void sel_draw(midi_selector_data* s, window_manager* wm) {
    window* win = s->win;
    control_draw_lock lock(win, wm);
    int xs = win->xsize, ys = win->ysize, mid = ys / 2;
    // Worked out again from the current width at each draw, so after a resize the pointer code
    // tests against the split that is on screen.
    s->split_x = std::max(0, xs - s->channel_xsize);
    int line = char_y_size(wm);
    draw_box(0, 0, xs, ys, win->color, wm);
    wm->draw_color = wm->c_3;
    draw_string(win->name ? win->name : "", 2, mid - line, wm);
    const char* value = nullptr;
    // An index outside the list leaves the value line blank, while a missing device is shown as
    // the "none" text.
    if (s->flags & MIDI_SEL_ITEM_LIST)
        value = s->selected >= 0 && s->selected < s->item_count ? s->items[s->selected] : nullptr;
    else
        value = s->device ? s->device : Z(ZT_NONE);
    if (value) draw_string(value, 2, mid, wm);
    wm->opacity = CHANNEL_TINT_OPACITY;
    draw_box(s->split_x, 0, xs - s->split_x, ys, wm->c_btn, wm);
    // Opacity belongs to the window manager, not to this control, so it goes back to 255 before
    // anything else is drawn.
    wm->opacity = 255;
    draw_box(s->split_x, 0, 1, ys, blend_colors(win->color, wm->c_3, 64), wm);
    wm->draw_color = wm->c_3;
    draw_string(Z(ZT_CH), s->split_x + 2, mid - line, wm);
    char ch[16];
    // Channels are stored from 0 and shown from 1, so 9 appears as "10". A negative channel means
    // any channel.
    if (s->channel < 0) std::snprintf(ch, sizeof ch, "%s", Z(ZT_ANY));
    else std::snprintf(ch, sizeof ch, "%d", s->channel + 1);
    draw_string(ch, s->split_x + 2, mid, wm);
    // 1 marks the left part and 2 the channel part. The tint goes on last, over the finished text.
    if (s->pressed) {
        wm->opacity = PRESSED_OPACITY;
        if (s->pressed == 1) draw_box(0, 0, s->split_x, ys, wm->c_sel, wm);
        else draw_box(s->split_x, 0, xs - s->split_x, ys, wm->c_sel, wm);
        wm->opacity = 255;
    }
}

// The selector owns its item strings, the array and the device name. The strings are released
// before the array that leads to them, and the cleared fields leave no stale pointers behind.
void sel_free(midi_selector_data* s) {
    for (int i = 0; i < s->item_count; i++) tmem_free(s->items[i]);
    tmem_free(s->items);
    tmem_free(s->device);
    s->items = nullptr;
    s->item_count = 0;
    s->device = nullptr;
}

// Works in one of two ways: an item list steps to its next entry without a menu, otherwise a popup
// offers "none" and the device names.
void sel_left(midi_selector_data* s, window_manager* wm) {
    window* win = s->win;
    if (s->flags & MIDI_SEL_ITEM_LIST) {
        // Wraps at the end: with three items the index goes 0, 1, 2, 0. From -1, nothing selected,
        // it goes to 0.
        if (s->item_count > 0) s->selected = s->selected + 1 >= s->item_count ? 0 : s->selected + 1;
        report(win, wm);
        return;
    }
    char** ports = nullptr;
    int n = midi_get_port_list(s->port_kind, &ports);
    char* menu = add_menu_item(nullptr, Z(ZT_NONE), MENU_ITEM_NO_NEWLINE);
    for (int i = 0; i < n; i++) menu = add_menu_item(menu, ports[i], 0);
    int choice = menu ? popup_menu_run(Z(ZT_MIDI_DEVICE), menu, win->screen_x, win->screen_y, wm->c_menu, wm) : -1;
    // Row 0 is "none", so row k stands for ports[k - 1]: choice 2 takes ports[1]. A negative
    // choice keeps the device and is not reported.
    if (choice == 0) {
        tmem_free(s->device);
        s->device = nullptr;
    } else if (choice > 0 && choice <= n) {
        tmem_free(s->device);
        // The name is copied because the port strings are freed just below.
        s->device = tmem_strdup(ports[choice - 1]);
    }
    for (int i = 0; i < n; i++) tmem_free(ports[i]);
    tmem_free(ports);
    tmem_free(menu);
    if (choice >= 0) report(win, wm);
}

void sel_right(midi_selector_data* s, window_manager* wm) {
    window* win = s->win;
    // The row number is turned into a channel by midi_selector_channel_of_choice, so this text
    // must supply exactly 16 rows. Only then does "any" land on row 16.
    char* menu = add_menu_item(nullptr, Z(ZT_CHANNEL_LINES), MENU_ITEM_NO_NEWLINE);
    if (!(s->flags & MIDI_SEL_NO_ANY)) menu = add_menu_item(menu, Z(ZT_ANY), 0);
    if (!menu) return;
    int choice = popup_menu_run(Z(ZT_MIDI_CHANNEL), menu, win->screen_x + s->split_x, win->screen_y, wm->c_menu, wm);
    tmem_free(menu);
    int channel = midi_selector_channel_of_choice(choice, s->flags);
    // Test for -2 exactly: -1 is a valid result that means any channel.
    if (channel == -2) return;
    s->channel = channel;
    report(win, wm);
}

// The release position decides what happens, not the place of the press. Sliding from one part to
// the other moves the highlight and the action with it, and a release outside the control does
// nothing.
void sel_pointer(midi_selector_data* s, window_event* ev, window_manager* wm) {
    window* win = s->win;
    int x = control_x(win, ev), y = control_y(win, ev);
    // The split column itself belongs to the channel part. With a width of 200 and a channel part
    // of 30 the split is 170, so x 169 gives 1 and x 170 gives 2.
    uint8_t part = control_inside(win, x, y, 0) ? (x < s->split_x ? 1 : 2) : 0;
    if (ev->type == EV_POINTER_UP) {
        s->pressed = 0;
        draw_window(win, wm);
        // The popups run their own loops: the control is redrawn after them.
        if (part == 1) sel_left(s, wm);
        else if (part == 2) sel_right(s, wm);
        // The menu loop or the owner's handler may have removed the window, so it is redrawn only
        // while it still holds this data.
        if (!(win->flags & WIN_REMOVED) && win->data == s) draw_window(win, wm);
        return;
    }
    // Moves inside the same part cause no redraw.
    if (part != s->pressed) {
        s->pressed = part;
        draw_window(win, wm);
    }
}

// ------------------------------------------------------------ event selector

void learn_stop(midi_evt_selector_data* s, window_manager* wm) {
    // learn_timer is also the learning flag: 0 or more is a running timer's id, -1 means idle. It
    // must be reset whenever the timer is removed.
    if (s->learn_timer >= 0) remove_timer(s->learn_timer, wm);
    s->learn_timer = -1;
    zintra_midi_in_state* st = s->main ? zintra_get_midi_in_state(s->main->engine) : nullptr;
    // Capturing is switched on in the engine's shared MIDI IN state, so removing the timer alone
    // would leave it on.
    if (st) st->capture_mode.store(0);
}

// Makes a frameless child button that spans the full height and passes the selector data to its
// handler. Only top and bottom are set here; evt_init places the left and right edges. A negative
// icon means a text button.
window* make_button(midi_evt_selector_data* s, const char* name, int icon, window_action_handler fn,
                    window_manager* wm) {
    window* win = s->win;
    if (icon >= 0 && s->host && s->main) set_button_icon(icon, s->host);
    // The wm->next settings apply to the window made next, so this must come before new_window.
    wm->next.button_flags |= BUTTON_NO_FRAME;
    window* b = new_window(name, 0, 0, wm->control_size, win->ysize, wm->c_btn, win, button_handler, wm);
    if (!b) return nullptr;
    set_window_action_handler(b, fn, s);
    set_window_controller(b, 1, wm, {0, CTL_END});
    set_window_controller(b, 3, wm, {CTL_PERCENT, 100, CTL_END});
    show_window(b);
    return b;
}

void evt_init(midi_evt_selector_data* s, window* win, window_manager* wm) {
    s->win = win;
    s->host = static_cast<window*>(win->host_data);
    s->main = zintra_main_data(s->host);
    // Must be set before the refresh at the end, which takes 0 or more as a sign that learning is
    // under way.
    s->learn_timer = -1;
    s->evt = {};
    s->mode = 0;
    int c = wm->control_size;
    // From the right edge leftward: Edit, x, Mode; MIDI fills the rest.
    s->edit_btn = make_button(s, "Edit", EDIT_ICON, midi_evt_selector_edit_handler, wm);
    s->clear_btn = make_button(s, "x", -1, midi_evt_selector_clear_handler, wm);
    s->mode_btn = make_button(s, "Mode", MODE_ICON_FIRST, midi_evt_selector_mode_handler, wm);
    window* right[] = {s->edit_btn, s->clear_btn, s->mode_btn};
    // Each button is one control size wide, counted from the right edge. With c = 30 and a width
    // of 300, Edit covers 270 to 300, "x" 240 to 270 and Mode 210 to 240.
    for (int i = 0; i < 3; i++) {
        if (!right[i]) continue;
        set_window_controller(right[i], 0, wm, {CTL_PERCENT, 100, CTL_SUB, (i + 1) * c, CTL_END});
        set_window_controller(right[i], 2, wm, {CTL_PERCENT, 100, CTL_SUB, i * c, CTL_END});
    }
    wm->next.button_flags |= BUTTON_NO_FRAME;
    s->midi_btn = new_window("MIDI", 0, 0, 1, win->ysize, wm->c_btn, win, button_handler, wm);
    if (s->midi_btn) {
        set_window_action_handler(s->midi_btn, midi_evt_selector_learn_handler, s);
        set_window_controller(s->midi_btn, 0, wm, {0, CTL_END});
        set_window_controller(s->midi_btn, 1, wm, {0, CTL_END});
        // Ends where Mode begins: 210 in the same example.
        set_window_controller(s->midi_btn, 2, wm, {CTL_PERCENT, 100, CTL_SUB, 3 * c, CTL_END});
        set_window_controller(s->midi_btn, 3, wm, {CTL_PERCENT, 100, CTL_END});
        show_window(s->midi_btn);
    }
    // Replaces the initial "MIDI" caption with the text of the empty event.
    midi_evt_sel_refresh(s);
}

bool capture_pick(zintra_midi_in_state* st, midi_event* out) {
    // The count is limited to the array size, so the loop cannot run past the captured entries.
    int n = std::clamp(st->captured_count.load(), 0, ZINTRA_MIDI_CAPTURE_MAX);
    if (n <= 0) return false;
    int pick = 0;
    for (int i = 0; i < n; i++) {
        int t = st->captured[i].type;
        // An NRPN or RPN message is sent as several CC messages, which may be captured ahead of
        // it. For CC, CC, NRPN this picks entry 2. Without such an entry the first capture is
        // used.
        if (t == MIDI_EVT_NRPN || t == MIDI_EVT_RPN) {
            pick = i;
            break;
        }
    }
    const zintra_midi_captured& c = st->captured[pick];
    out->type = std::clamp(c.type, 0, int(MIDI_EVT_PITCH_BEND));
    out->number = uint16_t(std::clamp(c.number, 0, MAX_NUMBER));
    out->channel = uint8_t(c.channel & 15);
    // Pressure and pitch events carry no number, so it is cleared, as it is for an empty event.
    if (out->type < MIDI_EVT_NOTE || out->type > MIDI_EVT_PROGRAM) out->number = 0;
    return true;
}

}  // namespace

// ------------------------------------------------------------ selector

int midi_selector_handler(window_event* ev, window_manager* wm) {
    // Answered before the target is looked at, since this question needs only the type and no data
    // block.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(midi_selector_data));
    window* win = ev->target;
    auto* s = win ? static_cast<midi_selector_data*>(win->data) : nullptr;
    if (!s) return 0;
    switch (ev->type) {
    case EV_INIT:
        s->win = win;
        s->host = static_cast<window*>(win->host_data);
        s->main = zintra_main_data(s->host);
        s->channel = 0;
        s->port_kind = MIDI_PORT_INPUT;
        // The flags must be set before channel_width, which reads them to decide whether the "any"
        // text counts.
        s->flags = MIDI_SEL_NO_ANY;
        channel_width(s, wm);
        s->split_x = std::max(0, win->xsize - s->channel_xsize);
        return 0;
    case EV_CLOSE: sel_free(s); return 0;
    case EV_DRAW: sel_draw(s, wm); return 1;
    case EV_POINTER_DOWN:
    case EV_POINTER_MOVE:
    case EV_POINTER_UP: sel_pointer(s, ev, wm); return 1;
    case EV_FOCUS_OUT:
        // Losing the focus cancels the press: the highlight goes and no menu opens.
        if (s->pressed) {
            s->pressed = 0;
            draw_window(win, wm);
        }
        return 0;
    default: return 0;
    }
}

// Keeps its own copy of the text. When memory runs out the item is left out and the existing list
// stays as it was.
void midi_selector_add_item(window* control, const char* text) {
    midi_selector_data* s = sel_of(control);
    if (!s || !text) return;
    // Holds at counts 0, 8, 16 and so on, exactly when the array is full, and makes room for 8, 16
    // or 24 pointers. The count must therefore change only in step with this array.
    if (s->item_count % ITEM_GROWTH == 0) {
        auto* grown = static_cast<char**>(
            tmem_new(uint32_t((s->item_count + ITEM_GROWTH) * sizeof(char*)), "midi_selector_add_item"));
        if (!grown) return;
        if (s->items) std::memcpy(grown, s->items, size_t(s->item_count) * sizeof(char*));
        tmem_free(s->items);
        s->items = grown;
    }
    char* copy = tmem_strdup(text);
    if (copy) s->items[s->item_count++] = copy;
}

int midi_selector_get_selected(window* control) {
    midi_selector_data* s = sel_of(control);
    return s ? s->selected : -1;
}

// The index is stored unchecked, and the control is neither redrawn nor reported.
void midi_selector_set_selected(window* control, int index) {
    if (midi_selector_data* s = sel_of(control)) s->selected = index;
}

uint32_t midi_selector_get_flags(window* control) {
    midi_selector_data* s = sel_of(control);
    return s ? s->flags : 0;
}

// Replaces the whole flag word, so callers that want to add one flag must merge it with the
// current flags. The new channel width shows at the next draw.
void midi_selector_set_flags(window* control, uint32_t flags) {
    midi_selector_data* s = sel_of(control);
    if (!s) return;
    s->flags = flags;
    channel_width(s, control->wm);
}

// The string still belongs to the selector and is valid only until the device changes or the
// window closes. Null means no device.
const char* midi_selector_get_text(window* control) {
    midi_selector_data* s = sel_of(control);
    return s ? s->device : nullptr;
}

void midi_selector_set_device(window* control, const char* name) {
    midi_selector_data* s = sel_of(control);
    if (!s) return;
    // Copied before the old name is freed, so a caller may pass the pointer it got from
    // midi_selector_get_text.
    char* copy = name ? tmem_strdup(name) : nullptr;
    tmem_free(s->device);
    s->device = copy;
}

// Counts from 0, with -1 for any channel. A control of another kind also gives 0, which looks the
// same as the first channel.
int midi_selector_get_channel(window* control) {
    midi_selector_data* s = sel_of(control);
    return s ? s->channel : 0;
}

void midi_selector_set_channel(window* control, int channel) {
    if (midi_selector_data* s = sel_of(control)) s->channel = channel;
}

void midi_selector_set_port_kind(window* control, int kind) {
    if (midi_selector_data* s = sel_of(control)) s->port_kind = kind;
}

int midi_get_port_list(int, char*** list) {
    if (list) *list = nullptr;
    return 0;
}

// Rows 0 to 15 are the channels themselves, and row 16 gives -1 for "any" when the flags allow it.
// Everything else, including a dismissed menu, gives -2, which means no change.
int midi_selector_channel_of_choice(int choice, uint32_t flags) {
    if (choice >= 0 && choice <= 15) return choice;
    if (choice == 16 && !(flags & MIDI_SEL_NO_ANY)) return -1;
    return -2;
}

// ------------------------------------------------------------ event selector

int midi_evt_selector_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(midi_evt_selector_data));
    window* win = ev->target;
    auto* s = win ? static_cast<midi_evt_selector_data*>(win->data) : nullptr;
    if (!s) return 0;
    switch (ev->type) {
    case EV_INIT: evt_init(s, win, wm); return 0;
    case EV_CLOSE:
        // The timer holds a pointer to this data, so it must not outlive the window.
        if (s->learn_timer >= 0) learn_stop(s, wm);
        return 0;
    case EV_DRAW: draw_window_fill(win, wm); return 1;
    default: return 0;
    }
}

// For example, a note event on channel 0 with number 60 gives "1:Note60". The table is indexed by
// event type, so its order must follow the MIDI_EVT constants.
void midi_evt_text(const midi_event& evt, char* buffer, int size) {
    static constexpr const char* FORMATS[] = {"...",          "%d:Note%d",    "%d:KeyPressure%d",
                                              "%d:CC%d",      "%d:NRPN%d",    "%d:RPN%d",
                                              "%d:Prog%d",    "%d:Pressure",  "%d:Pitch"};
    // Keeps the index inside the table even for an unknown type.
    int t = std::clamp(int(evt.type), 0, int(MIDI_EVT_PITCH_BEND));
    if (t == MIDI_EVT_NONE) std::snprintf(buffer, size_t(size), "%s", FORMATS[0]);
    else std::snprintf(buffer, size_t(size), FORMATS[t], evt.channel + 1, int(evt.number));
}

// Brings both buttons in line with the stored state. While learning, the waiting text hides the
// event, so learn_timer has to be settled before this is called.
void midi_evt_sel_refresh(midi_evt_selector_data* s) {
    if (!s || !s->win) return;
    window_manager* wm = s->win->wm;
    if (s->midi_btn) {
        if (s->learn_timer >= 0) {
            button_set_text(s->midi_btn, Z(ZT_WAITING));
            s->midi_btn->color = zintra_svc.prefs_switch_color(true, wm);
        } else {
            char text[64];
            midi_evt_text(s->evt, text, sizeof text);
            button_set_text(s->midi_btn, text);
            s->midi_btn->color = wm->c_btn;
        }
        draw_window(s->midi_btn, wm);
    }
    if (s->mode_btn) {
        if (s->host && s->main) change_button_icon(s->mode_btn, MODE_ICON_FIRST + std::clamp(s->mode, 0, 5), s->host);
        draw_window(s->mode_btn, wm);
    }
}

// A null event clears the selector. The owner is not notified, so it can load values here without
// setting off its own handler.
void midi_evt_selector_set(window* control, const midi_event* evt, int mode) {
    midi_evt_selector_data* s = evt_of(control);
    if (!s) return;
    s->evt = evt ? *evt : midi_event{};
    s->mode = mode;
    midi_evt_sel_refresh(s);
}

// For a control of another kind the outputs are left untouched, so callers should initialise them.
void midi_evt_selector_get(window* control, midi_event* evt, int* mode) {
    midi_evt_selector_data* s = evt_of(control);
    if (!s) return;
    if (evt) *evt = s->evt;
    if (mode) *mode = s->mode;
}

int midi_evt_selector_mode_handler(void* user_data, window*, window_manager* wm) {
    auto* s = static_cast<midi_evt_selector_data*>(user_data);
    // Wraps to mode 0 after the last mode.
    s->mode = (s->mode + 1) % MIDI_EVT_MODES;
    midi_evt_sel_refresh(s);
    report(s->win, wm);
    return 0;
}

int midi_evt_selector_clear_handler(void* user_data, window*, window_manager* wm) {
    auto* s = static_cast<midi_evt_selector_data*>(user_data);
    // Learning ends first, otherwise the refresh would still show the waiting text and a later
    // capture would fill the event again.
    if (s->learn_timer >= 0) learn_stop(s, wm);
    s->evt = {};
    s->mode = 0;
    midi_evt_sel_refresh(s);
    report(s->win, wm);
    return 0;
}

// Edits a copy of the event in a dialog. The stored event changes only when the dialog is accepted
// and something differs.
int midi_evt_selector_edit_handler(void* user_data, window*, window_manager* wm) {
    auto* s = static_cast<midi_evt_selector_data*>(user_data);
    midi_event e = s->evt;
    int channel = e.channel + 1;
    if (e.type == MIDI_EVT_NONE && s->main && s->main->engine && s->main->engine->net) {
        // A new event starts on the current module's MIDI IN channel.
        tembra_module* m = tembra_get_module(s->main->engine->sel_module, s->main->engine->net);
        // The channel sits in bits 1 to 5 and counts from 1, so a flag value of 6 gives channel 3.
        // With 0 or a value above 16 the event's own channel stays.
        int module_channel = m ? int((m->midi_in_flags >> 1) & 31) : 0;
        if (module_channel > 0 && module_channel <= 16) channel = module_channel;
    }
    dialog_item items[5] = {};
    items[0].kind = DITEM_SLIDER;
    items[0].text = Z(ZT_MIDI_CHANNEL);
    items[0].min = 1;
    items[0].max = 16;
    items[0].value = std::clamp(channel, 1, 16);
    items[0].normal_value = 1;
    items[1].kind = DITEM_POPUP;
    items[1].text = Z(ZT_MIDI_MESSAGE_TYPE);
    items[1].popup_items = Z(ZT_MIDI_MESSAGE_TYPES);
    // The popup has no row for an empty event, so rows are types less one: CC, type 3, is row 2.
    // An empty event gives -1, no row.
    items[1].value = e.type - 1;
    items[2].kind = DITEM_LABEL;
    items[2].text = Z(ZT_MESSAGE_PARAMETER);
    items[3].kind = DITEM_DECIMAL;
    items[3].min = 0;
    items[3].max = MAX_NUMBER;
    items[3].value = e.number;
    wm->next.dialog_items = items;
    int pressed = dialog_run(Z(ZT_MIDI_MESSAGE), nullptr, wm_get_text(WT_OK_CANCEL), wm);
    // The array is local to this function, so the pointer to it must not stay behind for a later
    // dialog.
    wm->next.dialog_items = nullptr;
    if (pressed != 0 || !evt_of(s->win)) return 0;
    midi_event n = e;
    // Undoes the shift by one. With no row chosen the type stays as it was.
    if (items[1].value >= 0 && items[1].value <= 7) n.type = items[1].value + 1;
    n.channel = uint8_t(std::clamp(items[0].value - 1, 0, 15));
    n.number = uint16_t(std::clamp(items[3].value, 0, MAX_NUMBER));
    // An edit that changes nothing is not reported to the owner.
    if (n.type == e.type && n.channel == e.channel && n.number == e.number) return 0;
    s->evt = n;
    midi_evt_sel_refresh(s);
    report(s->win, wm);
    return 0;
}

int midi_evt_selector_learn_handler(void* user_data, window*, window_manager* wm) {
    auto* s = static_cast<midi_evt_selector_data*>(user_data);
    zintra_midi_in_state* st = s->main ? zintra_get_midi_in_state(s->main->engine) : nullptr;
    if (!st) return 0;
    // A second press while learning cancels it and keeps the old event.
    if (s->learn_timer >= 0) {
        learn_stop(s, wm);
    } else {
        s->learn_ticks = 0;
        int id = add_timer(midi_evt_selector_learn_timer, s, MIDI_LEARN_PERIOD_MS, wm);
        if (id >= 0) {
            // The count is cleared before capturing starts, so leftovers from an earlier run are
            // not taken as new input. If no timer was available, nothing is switched on and the
            // selector stays idle.
            st->captured_count.store(0);
            st->capture_mode.store(ZINTRA_MIDI_CAPTURE_ON);
            s->learn_timer = id;
        }
    }
    midi_evt_sel_refresh(s);
    return 0;
}

// Polls the captured events and finishes the learning once one has been picked.
int midi_evt_selector_learn_timer(void* user_data, wm_timer*, window_manager* wm) {
    auto* s = static_cast<midi_evt_selector_data*>(user_data);
    zintra_midi_in_state* st = s->main ? zintra_get_midi_in_state(s->main->engine) : nullptr;
    if (!st) {
        learn_stop(s, wm);
        midi_evt_sel_refresh(s);
        return 0;
    }
    // Waits without a time limit. Ticks are not counted until something has been captured.
    if (st->captured_count.load() < 1) return 0;
    // One tick after the first capture, so that NRPN and RPN sequences are whole.
    if (++s->learn_ticks != 2) return 0;
    // Capturing is switched off before the list is read.
    st->capture_mode.store(0);
    midi_event picked{};
    if (capture_pick(st, &picked)) s->evt = picked;
    // Must precede the refresh, which shows the picked event only when learn_timer is -1.
    learn_stop(s, wm);
    midi_evt_sel_refresh(s);
    report(s->win, wm);
    return 0;
}
