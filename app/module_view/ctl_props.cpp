// The controller properties window (see ctl_props.h).
#include "app/module_view/ctl_props.h"

#include <algorithm>
#include <cstdio>

#include "app/module_view/midi_selector.h"
#include "app/module_view/module_ctls.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/controls/button.h"
#include "engine/controls/control.h"
#include "engine/controls/decor.h"
#include "engine/controls/label.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/text.h"
#include "engine/controls/wm_text.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_layout.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_undo.h"

namespace {

// Builds and runs the window that edits one controller of one module: its value, its reset and
// randomize buttons, and its MIDI input with a range. The module controller pane holds the frame
// in props_win, and show_ctl_props creates it on first use, then fills the widgets for the chosen
// module and controller. The widgets' callbacks get the window's record, check it with usable, and
// act on the module and ctl stored there. Closing only hides the frame, so the record and widgets
// serve the next showing; remove_ctl_props is what destroys them.
enum : int { WT_CLOSE = 10, WT_RESET = 11, WT_RESET_ALL = 12 };
// Height for creation only. The real height is known after build has laid out the rows, and the
// handler applies it on EV_SHOW.
constexpr int FIRST_YSIZE = 200;
constexpr uint16_t BTN_NO_FRAME = 0x40;

const char* Z(unsigned id) { return zintra_get_text(id); }

window* frame_of_view(module_ctls_view* v) { return v ? v->props_win : nullptr; }

// Goes from the outer frame to the record of the window inside it, relying on the content being
// the frame's first child. The handler is compared before the cast, since data is untyped and
// another kind of window there would be read as the wrong record. A null or childless frame gives
// null.
ctl_props_data* data_of_frame(window* frame) {
    window* inner = frame && frame->children_count > 0 ? frame->children[0] : nullptr;
    return inner && inner->handler == ctl_props_win_handler ? static_cast<ctl_props_data*>(inner->data) : nullptr;
}

// Regions are recalculated before drawing because hiding or removing a window changes what is
// visible beneath it; drawing first would use the old regions.
void redraw_desktop(window_manager* wm) {
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

// Whether the pen holds the bar (a refresh must not move it then).
bool bar_dragging(window* bar) {
    // The handler test guards the cast of the untyped data; a missing bar, or a window of another
    // kind, counts as not dragged.
    auto* s = bar && bar->handler == scrollbar_handler ? static_cast<scrollbar_data*>(bar->data) : nullptr;
    return s && s->dragging;
}

// Used for the Min and Max bars, whose values are refreshed from the controller while the user may
// be moving them. A bar that could not be created is skipped.
void set_unless_dragged(window* bar, int value) {
    if (bar && !bar_dragging(bar)) scrollbar_set_value_if_idle(bar, value);
}

// Gate for the callbacks that touch the project. The main window is checked before p->main is
// followed, because p->main was stored when this window was made and is only worth reading while
// the main window still answers as one.
bool usable(ctl_props_data* p) { return p && check_zintra_win(p->main_win, "ctl_props") && p->main->engine; }

// Every bar and the value field of the window edit its controller: a
// number box opened on a bar, or a value being typed, belongs to that
// controller of that module.
uint64_t bar_target(void* user_data, window*) {
    auto* p = static_cast<ctl_props_data*>(user_data);
    if (!usable(p)) return 0;
    // The target is built from the module's serial and not its slot number, so a module put into
    // the same slot later gives a different target, and a value begun for the old one can be told
    // apart. 0 stands for no target, when the window is not usable.
    return scrollbar_target_of(tembra_module_serial(p->module, p->main->engine->net), uint32_t(p->ctl));
}

// ---------------------------------------------------------------- callbacks

int bar_action(void* user_data, window* bar, window_manager*) {
    auto* p = static_cast<ctl_props_data*>(user_data);
    // Passes the bar's position as it is, with 0 as the second argument; value_action passes 1
    // with a number in shown units, offset included.
    if (usable(p)) generate_ctl_command(scrollbar_get_value(bar), 0, p->ctl, p->module, p->main_win);
    return 0;
}

// Takes a typed number, limits it to the controller's range as shown to the user, and sends it as
// a command. It first makes sure that the slot, the controller and the module's serial still match
// what the field was filled from.
int value_action(void* user_data, window* field, window_manager* wm) {
    auto* p = static_cast<ctl_props_data*>(user_data);
    if (!usable(p)) return 0;
    tembra_module* m = tembra_get_module(p->module, p->main->engine->net);
    // build sets ctl to -1 until a controller is chosen, and a module may have fewer controllers
    // than the stored index, so both ends are checked before ctls is indexed.
    if (!m || p->ctl < 0 || uint32_t(p->ctl) >= m->ctl_count) return 0;
    // A value the field took from a module since replaced in its slot is not
    // this module's: the field shows this one's instead.
    if (tembra_module_serial(p->module, p->main->engine->net) != p->value_of) {
        show_ctl_props(p->module, p->ctl, p->main_win, 1);
        return 0;
    }
    const tembra_ctl* c = &m->ctls[p->ctl];
    int lo = c->min + c->show_offset, hi = c->max + c->show_offset;
    // The limits are in shown units: a range of 0 to 256 with an offset of -128 accepts -128 to
    // 128, so a typed 200 becomes 128. The min and max around lo and hi are needed because
    // std::clamp is undefined when its lower limit is above the upper one.
    int v = std::clamp(text_get_int(field, wm), std::min(lo, hi), std::max(lo, hi));
    generate_ctl_command(v, 1, p->ctl, p->module, p->main_win);
    return 0;
}

int write_action(void* user_data, window*, window_manager*) {
    auto* p = static_cast<ctl_props_data*>(user_data);
    if (!usable(p)) return 0;
    // The value comes from the bar, not from the text field, and is scaled before it goes to the
    // pattern, so a number still being typed is not what gets written.
    int s = get_scaled_ctl_value(scrollbar_get_value(p->bar), 0, p->ctl, p->module, p->main_win);
    write_ctl_to_pattern(s, p->ctl, p->module, p->main_win);
    return 0;
}

int reset_action(void* user_data, window*, window_manager*) {
    auto* p = static_cast<ctl_props_data*>(user_data);
    if (usable(p)) ctl_set_default(p->ctl, p->module, p->main_win);
    return 0;
}

int reset_all_action(void* user_data, window*, window_manager*) {
    auto* p = static_cast<ctl_props_data*>(user_data);
    if (!usable(p)) return 0;
    tembra_module* m = tembra_get_module(p->module, p->main->engine->net);
    // A slot without a module gives a count of 0, so the loop does nothing.
    int n = m ? int(m->ctl_count) : 0;
    for (int c = 0; c < n; c++) ctl_set_default(c, p->module, p->main_win);
    return 0;
}

int randomize_action(void* user_data, window*, window_manager*) {
    auto* p = static_cast<ctl_props_data*>(user_data);
    if (usable(p)) module_randomize_controllers(p->ctl, p->module, p->main_win);
    return 0;
}

int randomize_all_action(void* user_data, window*, window_manager*) {
    auto* p = static_cast<ctl_props_data*>(user_data);
    if (!usable(p)) return 0;
    tembra_module* m = tembra_get_module(p->module, p->main->engine->net);
    int n = m ? int(m->ctl_count) : 0;
    // Calls the same function as the single Randomize button, once for each controller index from
    // 0 up.
    for (int c = 0; c < n; c++) module_randomize_controllers(c, p->module, p->main_win);
    return 0;
}

int midi_action(void* user_data, window*, window_manager*) {
    auto* p = static_cast<ctl_props_data*>(user_data);
    if (usable(p)) ctl_props_midi_map_action(p);
    return 0;
}

// Called through the bars' end handler, set in build. The Min and Max bars get no ordinary action
// handler, so the mapping is not rewritten, nor an undo level closed, for every step of a drag.
int range_end_action(void* user_data, window*, int) {
    auto* p = static_cast<ctl_props_data*>(user_data);
    if (usable(p)) ctl_props_midi_map_action(p);
    return 0;
}

int close_action(void* user_data, window*, window_manager* wm) {
    auto* p = static_cast<ctl_props_data*>(user_data);
    // Takes the same route as Escape: a close request to the inner window, which its handler
    // answers by hiding the frame.
    if (p && p->win) send_event(p->win, EV_CLOSE_REQUEST, wm);
    return 0;
}

// ------------------------------------------------------------------- build

window* compact_bar(ctl_props_data* p, const char* name, int y, window_manager* wm) {
    // The wm->next fields are options for the next window created, so they must be set directly
    // before new_window; another creation in between would take them instead.
    wm->next.scrollbar_flags = SCROLLBAR_COMPACT;
    return new_window(name, wm->interval, y, 10, wm->slider_ysize, wm->c_scroll, p->win, scrollbar_handler, wm);
}

// Makes a button for the left or right half of a row. Edges 0 and 2 are the left and right ones,
// given as a share of the parent's width. In a parent 400 wide with an interval of 4, the left
// button spans 4 to 196 and the right one 200 to 396. The width of 10 given at creation is only a
// placeholder that the edge rules replace.
window* half_button(ctl_props_data* p, const char* text, int y, int right_half, window_action_handler fn,
                    window_manager* wm) {
    int m = wm->interval;
    wm->next.button_flags = BTN_NO_FRAME;
    window* b = new_window(text, m, y, 10, wm->control_size, wm->c_btn, p->win, button_handler, wm);
    if (!b) return nullptr;
    if (right_half) set_window_controller(b, 0, wm, {CTL_PERCENT, 50, CTL_END});
    set_window_controller(b, 2, wm, {CTL_PERCENT, right_half ? 100 : 50, CTL_SUB, m, CTL_END});
    set_window_action_handler(b, fn, p);
    return b;
}

// Lays out the rows from top to bottom, with y as the top of the current row; widgets that share a
// row are made before y moves on. The record becomes the user data of the callbacks, so it must
// live as long as the widgets do. A widget that could not be created is left null and its set-up
// is skipped.
void build(ctl_props_data* p, window_manager* wm) {
    int m = wm->interval, y = m;
    // No module or controller is chosen yet; show_ctl_props sets both. Until then value_action
    // rejects the -1, and the getters report it as none.
    p->module = -1;
    p->ctl = -1;
    p->bar = compact_bar(p, "ctl", y, wm);
    if (p->bar) {
        scrollbar_set_show_mode(p->bar, 1);
        set_window_controller(p->bar, 2, wm, {CTL_PERCENT, 100, CTL_SUB, m, CTL_END});
        set_window_action_handler(p->bar, bar_action, p);
        scrollbar_set_target(p->bar, bar_target, p);
    }
    y += wm->slider_ysize + m;
    wm->next.text_mode = TEXT_DECIMAL;
    p->value = new_window(Z(ZT_CONTROLLER_VALUE), m, y, 10, wm->control_size, wm->c_txtback, p->win, text_handler, wm);
    if (p->value) {
        set_window_controller(p->value, 2, wm, {CTL_PERCENT, 50, CTL_SUB, m, CTL_END});
        set_window_action_handler(p->value, value_action, p);
        text_set_target(p->value, bar_target, p);
    }
    p->write = half_button(p, Z(ZT_WRITE_TO_PATTERN), y, 1, write_action, wm);
    y += wm->control_size + m;
    p->reset = half_button(p, wm_get_text(WT_RESET), y, 0, reset_action, wm);
    p->reset_all = half_button(p, wm_get_text(WT_RESET_ALL), y, 1, reset_all_action, wm);
    y += wm->control_size + m;
    p->randomize = half_button(p, Z(ZT_RANDOMIZE), y, 0, randomize_action, wm);
    p->randomize_all = half_button(p, Z(ZT_RANDOMIZE_ALL), y, 1, randomize_all_action, wm);
    y += wm->control_size + m;
    const char* label_text = Z(ZT_MIDI_IN_LABEL);
    // Measured in the window's own font so that the selector can start right after the label in
    // any language. The English text stands in for measuring when the translation is null, as a
    // null string cannot be measured.
    int label_xsize = font_string_x_size(label_text ? label_text : "MIDI IN:", p->win->font, wm) +
                      font_char_x_size(' ', p->win->font, wm) / 2;
    window* label = new_window(label_text, m, y, std::max(label_xsize, 1), wm->control_size, p->win->color, p->win,
                               label_handler, wm);
    (void)label;
    p->midi = new_window("MIDI IN", m + label_xsize + 2 * m, y, 10, wm->control_size, wm->c_btn, p->win,
                         midi_evt_selector_handler, wm);
    if (p->midi) {
        set_window_controller(p->midi, 2, wm, {CTL_PERCENT, 100, CTL_SUB, m, CTL_END});
        set_window_action_handler(p->midi, midi_action, p);
    }
    y += wm->control_size + m;
    char caption[128];
    // The first pass makes Min in the left half and the second Max in the right half; y stays the
    // same, so they share a row.
    for (int k = 0; k < 2; k++) {
        std::snprintf(caption, sizeof caption, Z(ZT_PERCENT_CAPTION), Z(k ? ZT_MAX : ZT_MIN));
        wm->next.scrollbar_flags = SCROLLBAR_COMPACT;
        wm->next.scrollbar_end_handler = range_end_action;
        wm->next.scrollbar_end_data = p;
        window* b = new_window(k ? "Max" : "Min", m, y, 10, wm->slider_ysize, wm->c_scroll, p->win, scrollbar_handler, wm);
        (k ? p->max_bar : p->min_bar) = b;
        if (!b) continue;
        scrollbar_set_name(b, caption);
        // Min starts at 0 and Max at 100, the full range in percent, until show_ctl_props reads
        // the controller's own range.
        scrollbar_set_params(b, k ? 100 : 0, 100, 1, 1);
        scrollbar_set_show_mode(b, 2);
        scrollbar_set_target(b, bar_target, p);
        if (k) set_window_controller(b, 0, wm, {CTL_PERCENT, 50, CTL_END});
        set_window_controller(b, 2, wm, {CTL_PERCENT, k ? 100 : 50, CTL_SUB, m, CTL_END});
    }
    int range_y = y;
    const char* close = wm_get_text(WT_CLOSE);
    wm->next.button_flags = BTN_NO_FRAME;
    p->close = new_window(close, m, 10, button_width_for_text(close, p->win->font, 0, wm), wm->control_size, wm->c_btn,
                          p->win, button_handler, wm);
    if (p->close) {
        // Edges 1 and 3 are the top and bottom, both measured from the parent's bottom, so the
        // button keeps its height and stays at the foot of the window when the height changes.
        set_window_controller(p->close, 1, wm, {CTL_PERCENT, 100, CTL_SUB, m + wm->control_size, CTL_END});
        set_window_controller(p->close, 3, wm, {CTL_PERCENT, 100, CTL_SUB, m, CTL_END});
        set_window_action_handler(p->close, close_action, p);
    }
    // Adds up the range row, a gap, the Close button and a gap below it. As Close is placed from
    // the bottom, this height puts its top exactly one interval under the range bars.
    p->inner_ysize = range_y + wm->slider_ysize + 2 * m + wm->control_size;
}

// Moves the focus out before hiding, to the controller pane or else to the main window, so that
// keys do not keep going to a hidden window. The frame is hidden, not removed, and props_win still
// points to it.
void hide_props(ctl_props_data* p, window_manager* wm) {
    if (p->main_win) {
        module_ctls_view* v = module_ctls_get_view(p->main_win);
        set_focus_window(v && v->win ? v->win : p->main_win, wm);
    }
    if (p->win && p->win->parent) hide_window(p->win->parent);
    redraw_desktop(wm);
}

}  // namespace

// -------------------------------------------------------------- interface

ctl_props_data* get_ctl_props_data(window* main_win) {
    module_ctls_view* v = module_ctls_get_view(main_win);
    return data_of_frame(frame_of_view(v));
}

int is_ctl_props_visible(window* main_win) {
    module_ctls_view* v = module_ctls_get_view(main_win);
    window* frame = frame_of_view(v);
    return frame && frame->visible ? 1 : 0;
}

int get_ctl_props_mod(window* main_win) {
    // A hidden window still remembers its last module, so visibility is tested first; -1 means
    // that no controller is being shown.
    ctl_props_data* p = is_ctl_props_visible(main_win) ? get_ctl_props_data(main_win) : nullptr;
    return p ? p->module : -1;
}

int get_ctl_props_ctl(window* main_win) {
    ctl_props_data* p = is_ctl_props_visible(main_win) ? get_ctl_props_data(main_win) : nullptr;
    return p ? p->ctl : -1;
}

// Points the window at a controller and loads the widgets from it. With refresh_only it neither
// creates nor opens the window: it updates an existing one, even if hidden, and redraws it only
// when visible. Otherwise it creates the window if needed and shows it.
void show_ctl_props(int module, int ctl, window* main_win, int refresh_only) {
    zintra_win_data* d = check_zintra_win(main_win, "show_ctl_props");
    module_ctls_view* v = d ? module_ctls_get_view(main_win) : nullptr;
    if (!v || !d->engine) return;
    window_manager* wm = main_win->wm;
    if (!v->props_win) {
        if (refresh_only) return;
        v->props_win = new_decorated_window_with_data(Z(ZT_CONTROLLER_PROPERTIES), wm->normal_window_xsize, FIRST_YSIZE,
                                                      wm->c_dlg, wm->root, main_win, ctl_props_win_handler, 1024, wm);
        if (!v->props_win) return;
    }
    ctl_props_data* p = data_of_frame(v->props_win);
    if (!p) return;
    // Set before the widgets are loaded, because bar_target reads these two fields to tell which
    // controller a widget belongs to.
    p->module = module;
    p->ctl = ctl;
    zintra_engine* e = d->engine;
    module_ctl_scrollbar_setup(module, ctl, p->bar, e, wm);
    tembra_module* m = e->net ? tembra_get_module(module, e->net) : nullptr;
    if (m && ctl >= 0 && uint32_t(ctl) < m->ctl_count) {
        const tembra_ctl* c = &m->ctls[ctl];
        // A number being typed is not overwritten. value_of is left alone with it, so it still
        // names the module the field was filled from, and value_action can notice that the slot
        // now holds another.
        if (p->value && !text_is_editing(p->value)) {
            text_set_limits(p->value, c->min + c->show_offset, c->max + c->show_offset);
            text_set_step(p->value, p->bar ? scrollbar_get_step(p->bar) : 1);
            // The field shows the stored value plus the offset: 128 stored with an offset of -128
            // reads 0. A controller without a value pointer counts as 0, so only the offset is
            // shown.
            text_set_int(p->value, c->show_offset + (c->value ? tembra_ctl_get(c) : 0), wm);
            p->value_of = tembra_module_serial(module, e->net);
        }
        midi_event ev{};
        // midi1 packs three bytes: the type in bits 0 to 7, the channel in bits 8 to 15 and the
        // mode in bits 16 to 23. For example, 0x020103 gives type 3, channel 1 and mode 2. The
        // number is the low 16 bits of midi2, which also carries the range read below.
        ev.type = int32_t(c->midi1 & 0xFF);
        ev.channel = uint8_t((c->midi1 >> 8) & 0xFF);
        ev.number = uint16_t(c->midi2 & 0xFFFF);
        midi_evt_selector_set(p->midi, &ev, int((c->midi1 >> 16) & 0xFF));
        set_unless_dragged(p->min_bar, ctl_props_range_min(c->midi2));
        set_unless_dragged(p->max_bar, ctl_props_range_max(c->midi2));
    }
    window* frame = v->props_win;
    if (refresh_only) {
        if (frame->visible) draw_window(frame, wm);
        return;
    }
    show_decorated_window(frame, p->win, wm);
}

void remove_ctl_props(window* main_win) {
    module_ctls_view* v = module_ctls_get_view(main_win);
    if (!v || !v->props_win) return;
    window_manager* wm = main_win->wm;
    window* frame = v->props_win;
    // Cleared before the removal, so the pane does not point to a frame that is being destroyed;
    // the EV_CLOSE branch then finds nothing left to clear.
    v->props_win = nullptr;
    remove_window(frame, wm);
    redraw_desktop(wm);
}

// Reads the selector and both range bars together and records the whole mapping as one undo
// action, so a change to any one of them carries the others along unchanged. The controller's
// fields are not written here directly. Closing the undo level afterwards makes each change a
// separate undo step.
void ctl_props_midi_map_action(ctl_props_data* p) {
    zintra_win_data* d = p ? check_zintra_win(p->main_win, "ctl_props_midi_map_action") : nullptr;
    if (!d || !d->engine) return;
    midi_event ev{};
    int mode = 0;
    midi_evt_selector_get(p->midi, &ev, &mode);
    // A missing bar counts as its end of the full range, 0 or 100, so the mapping is not narrowed
    // by a widget that failed to appear.
    int lo = p->min_bar ? scrollbar_get_value(p->min_bar) : 0;
    int hi = p->max_bar ? scrollbar_get_value(p->max_bar) : 100;
    undo_action a{};
    a.type = ZINTRA_ACT_CTL_MIDI;
    a.p0 = p->module;
    a.p1 = p->ctl;
    a.p2 = int32_t(ctl_props_in_word(ev.type, ev.channel, mode));
    a.p3 = int32_t(ctl_props_range_word(ev.number, std::clamp(lo, 0, 100), std::clamp(hi, 0, 100)));
    undo_add_action(&a, &d->engine->undo);
    undo_next_level(&d->engine->undo);
}

int ctl_props_win_handler(window_event* ev, window_manager* wm) {
    // Answered before the record is looked at, because this size is what the record is allocated
    // from and there may be none yet.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(ctl_props_data));
    window* win = ev->target;
    auto* p = win ? static_cast<ctl_props_data*>(win->data) : nullptr;
    if (!p) return 0;
    switch (ev->type) {
    case EV_INIT:
        p->win = win;
        // The main window arrives as the host data given by show_ctl_props. It and p->win are
        // stored before build, which creates its widgets inside p->win.
        p->main_win = static_cast<window*>(win->host_data);
        p->main = check_zintra_win(p->main_win, "ctl_props_win_handler");
        build(p, wm);
        return 0;
    case EV_CLOSE: {
        // The pane forgets the frame when the window goes by other means.
        window* main_win = zintra_find_main_window(wm);
        auto* d = main_win ? static_cast<zintra_win_data*>(main_win->data) : nullptr;
        auto* v = d ? static_cast<module_ctls_view*>(d->module_ctls) : nullptr;
        // Only a pointer to this very frame is cleared, so a pane that already refers to another
        // frame, or to none, is left as it is.
        if (v && v->props_win == win->parent) v->props_win = nullptr;
        return 0;
    }
    case EV_SHOW: resize_decorated_window(win, 0, p->inner_ysize); return 0;
    case EV_SCREEN_RESIZE:
        // A hidden window is skipped, since EV_SHOW sets the height when it next opens.
        if (win->visible) resize_decorated_window(win, 0, p->inner_ysize);
        return 0;
    case EV_KEY_DOWN:
        if (ev->key != KEY_ESCAPE) return 0;
        // Escape is reported as handled with 1; other keys return 0 and are left for others to
        // deal with.
        send_event(win, EV_CLOSE_REQUEST, wm);
        return 1;
    case EV_CLOSE_REQUEST: hide_props(p, wm); return 1;
    default: return 0;
    }
}
