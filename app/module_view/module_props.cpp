// The module properties window, its colour and layer pickers.
#include "app/module_view/module_props.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/module_view/midi_selector.h"
#include "app/module_view/module_visualizer.h"
#include "app/module_view/mv_float.h"
#include "app/module_view/sound_net.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/controls/button.h"
#include "engine/controls/control.h"
#include "engine/controls/decor.h"
#include "engine/controls/label.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/text.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/tundo.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_undo.h"

namespace {

enum : unsigned { WT_CLOSE = 10, WT_DELETE = 20 };

// Height used only to create the frame. The real height is known once build has placed the rows,
// and module_props_win_handler applies it when the window is shown.
constexpr int YSIZE_BEFORE_SHOW = 200;
constexpr int PALETTE_SIZE = 128;
// One past the last palette index, so it can't be mistaken for a real entry. Masked with 127 it
// becomes 0: for a colour outside the palette the picker shows entry 0 in the middle and a drag
// counts from there.
constexpr int ABSENT_COLOR = 128;
// Mode bits of the MIDI IN word, bit 0 and bit 6. Bits 1 to 5 between them hold the channel plus
// one, and a word with neither mode bit set means mode 0, "when selected".
constexpr uint32_t MIDI_IN_ALWAYS = 1;
constexpr uint32_t MIDI_IN_NEVER = 64;
constexpr int32_t COORD_MAX = 2147483647;

const char* Z(unsigned id) { return zintra_get_text(id); }

// The current module of a ready project, or null.
tembra_module* current_module(zintra_win_data* d, int* index = nullptr) {
    zintra_engine* e = d ? d->engine : nullptr;
    if (!e || !e->ready || !e->net) return nullptr;
    // The index is written before the module is looked up, so it may be set although the result is
    // null, and it stays untouched when the project is not ready. Callers test the returned
    // pointer before they use it.
    if (index) *index = e->sel_module;
    return tembra_get_module(e->sel_module, e->net);
}

// Records one action and then moves to the next undo level, so that each edit is undone by itself.
// A failure is logged and not reported back: the caller goes on with its change. Handlers that
// overwrite a value after this call must have copied the old one into the action first.
void add_action(undo_action& a, zintra_engine* e) {
    int r = undo_add_action(&a, &e->undo);
    if (r) tlog_printf("undo_add_action(): action %d error %d\n", int(a.type), r);
    undo_next_level(&e->undo);
}

void redraw_desktop(window_manager* wm) { draw_window(wm->root, wm); }

// The bars and fields edit the current module: a number box opened on a
// bar, or a text being typed into a field, belongs to the module that was
// current then.
uint64_t module_target(void* user_data, window*) {
    auto* p = static_cast<module_props_data*>(user_data);
    int module = -1;
    // The serial tells modules apart where a slot number could not, as a slot may be used again by
    // another module. 0 stands for no current module.
    return current_module(p->main, &module) ? tembra_module_serial(module, p->main->engine->net) : 0;
}

// A window for which control_record gives no scrollbar record counts as not being dragged.
bool bar_dragging(window* bar) {
    auto* s = control_record<scrollbar_data>(bar, scrollbar_handler, CK_SCROLLBAR);
    return s && s->dragging;
}

// ---------------------------------------------------------------- callbacks

int name_handler(void* user_data, window* field, window_manager* wm) {
    // The text field reports each change while the user types (build sets TEXT_OPT_EVERY_CHANGE),
    // so this runs for single keystrokes, and a changed name is stored and recorded each time.
    auto* p = static_cast<module_props_data*>(user_data);
    int module = -1;
    tembra_module* m = current_module(p->main, &module);
    if (!m) return 0;
    // Zeroed in full because the whole buffer is copied into the module below: the bytes behind a
    // shorter name then overwrite the rest of a longer old one.
    char name[TEMBRA_NAME_MAX + 1] = {};
    module_props_cut_name(text_get_text(field), name);
    // Compared after cutting, so typing past the length limit changes nothing and records no undo
    // action.
    if (std::strcmp(name, m->name) == 0) return 0;
    undo_action a{};
    a.type = ZINTRA_ACT_MODULE_NAME;
    a.p0 = module;
    size_t old = strnlen(m->name, TEMBRA_NAME_MAX);
    // The old name goes into the action without its terminator. An empty old name has no block at
    // all, so data stays null. When the block can't be had the rename is given up, as it could not
    // be undone.
    if (old) {
        a.data = tmem_new(uint32_t(old), "module_props_name_handler");
        if (!a.data) return 0;
        std::memcpy(a.data, m->name, old);
    }
    add_action(a, p->main->engine);
    std::memcpy(m->name, name, sizeof name);
    redraw_desktop(wm);
    return 0;
}

// Start of a drag on one of the three bars. bar_value writes straight into the module while the
// bar moves, so the old values must be noted here for bar_end to record.
int bar_begin(void* user_data, window* bar, int) {
    auto* p = static_cast<module_props_data*>(user_data);
    tembra_module* m = current_module(p->main);
    if (!m) return 0;
    if (bar == p->scale) {
        p->saved_scale = m->scale;
    } else {
        // Both tuning values are saved whichever of the two bars was taken, because one
        // ZINTRA_ACT_MODULE_TUNE action carries the pair.
        p->saved_finetune = m->finetune;
        p->saved_relative_note = m->relative_note;
    }
    return 0;
}

int bar_value(void* user_data, window* bar, window_manager*) {
    auto* p = static_cast<module_props_data*>(user_data);
    tembra_module* m = current_module(p->main);
    if (!m) return 0;
    int v = scrollbar_get_value(bar);
    // The bars count from 0, the module's values lie around zero: finetune position 0..512 becomes
    // -256..256, relative note 0..256 becomes -128..128. The relaxed atomic store gives a thread
    // reading at the same time a whole value, but sets no order between the two fields.
    if (bar == p->finetune) tembra_shared(m->finetune).store(v - 256, std::memory_order_relaxed);
    else if (bar == p->relative_note) tembra_shared(m->relative_note).store(v - 128, std::memory_order_relaxed);
    else if (bar == p->scale) m->scale = int16_t(module_scale_of_percent(v));
    return 0;
}

int bar_end(void* user_data, window* bar, int) {
    auto* p = static_cast<module_props_data*>(user_data);
    int module = -1;
    tembra_module* m = current_module(p->main, &module);
    if (!m) return 0;
    undo_action a{};
    a.p0 = module;
    if (bar == p->scale) {
        a.type = ZINTRA_ACT_MODULE_SCALE;
        // The scale is 16 bits wide; the mask keeps a sign extension out of the upper half of the
        // parameter.
        a.p1 = p->saved_scale & 0xFFFF;
    } else {
        a.type = ZINTRA_ACT_MODULE_TUNE;
        a.p1 = p->saved_finetune;
        a.p2 = p->saved_relative_note;
    }
    // One action covers the whole drag, holding the values from bar_begin; the steps in between
    // are not recorded. The module already has its new value, so what is left is the redraw of the
    // desktop.
    add_action(a, p->main->engine);
    redraw_desktop(bar->wm);
    return 0;
}

int midi_in_handler(void* user_data, window* sel, window_manager*) {
    auto* p = static_cast<module_props_data*>(user_data);
    int module = -1;
    tembra_module* m = current_module(p->main, &module);
    if (!m) return 0;
    uint32_t word = module_midi_in_word(midi_selector_get_selected(sel), midi_selector_get_channel(sel));
    if (word == m->midi_in_flags) return 0;
    undo_action a{};
    a.type = ZINTRA_ACT_MODULE_MIDI_IN;
    a.p0 = module;
    a.p1 = int32_t(word);
    add_action(a, p->main->engine);
    return 0;
}

int midi_out_handler(void* user_data, window* sel, window_manager*) {
    auto* p = static_cast<module_props_data*>(user_data);
    int module = -1;
    if (!current_module(p->main, &module)) return 0;
    zintra_engine* e = p->main->engine;
    // The port is opened between the two sound control calls. They form a pair: a return added
    // between them would leave the control at 0.
    zintra_call_sound_ctl(e, 0);
    tembra_open_midi_out(module, midi_selector_get_text(sel), midi_selector_get_channel(sel), e->net);
    zintra_call_sound_ctl(e, 1);
    return 0;
}

int bank_prog_handler(void* user_data, window* field, window_manager* wm) {
    auto* p = static_cast<module_props_data*>(user_data);
    int module = -1;
    // Leaving the field with Escape must not send a half-typed number to the module.
    if (!current_module(p->main, &module) || text_get_last_action(field) == TEXT_ESCAPE) return 0;
    int max = field == p->bank ? 16384 : 128;
    // The clamped number is written back so that the field shows what is really used: 200 typed as
    // the program becomes 128.
    text_set_int(field, std::clamp(text_get_int(field, wm), 0, max), wm);
    int bank = text_get_int(p->bank, wm), prog = text_get_int(p->prog, wm);
    // Fields count from 1 and use 0 for "none", the module counts from 0 and uses -1: bank 1 is
    // sent as 0, 16384 as 16383, an entry of 0 as -1. Both fields are read whichever was edited,
    // since the call sets bank and program together. refresh adds the 1 again.
    tembra_set_module_midi_prog(module, bank - 1, prog - 1, p->main->engine->net);
    return 0;
}

int xy_handler(void* user_data, window* field, window_manager* wm) {
    auto* p = static_cast<module_props_data*>(user_data);
    int module = -1;
    tembra_module* m = current_module(p->main, &module);
    if (!m || text_get_last_action(field) == TEXT_ESCAPE) return 0;
    int32_t x = text_get_int(p->xpos, wm), y = text_get_int(p->ypos, wm);
    // Leaving a field without a change must not create an empty undo step.
    if (x == m->x && y == m->y) return 0;
    undo_action a{};
    a.type = ZINTRA_ACT_MOVE_MODULES;
    a.p0 = module;
    // One entry of the move action: the module's index and its old position. It must be filled
    // before x and y are overwritten, and without memory for it the move is not made.
    const int32_t entry[3] = {module, m->x, m->y};
    a.data = tmem_new(sizeof entry, "module_props_xy_handler");
    if (!a.data) return 0;
    std::memcpy(a.data, entry, sizeof entry);
    add_action(a, p->main->engine);
    m->x = x;
    m->y = y;
    redraw_desktop(wm);
    return 0;
}

int visualizer_handler(void* user_data, window*, window_manager* wm) {
    auto* p = static_cast<module_props_data*>(user_data);
    sound_net_view* v = sound_net_get_view(p->host);
    // The settings window hangs on the module view's own window when there is one, else on the
    // main window.
    open_module_visualizer_settings(v && v->win ? v->win : p->host, 0, wm);
    return 0;
}

int close_handler(void* user_data, window*, window_manager* wm) {
    send_event(static_cast<module_props_data*>(user_data)->win, EV_CLOSE_REQUEST, wm);
    return 0;
}

int delete_handler(void* user_data, window*, window_manager* wm) {
    auto* p = static_cast<module_props_data*>(user_data);
    // The properties window is closed with send_event_now, ahead of the delete, so that it is out
    // of the way before its module goes. Closing hides the window and does not free it, so p is
    // still valid on the next line.
    send_event_now(p->win, EV_CLOSE_REQUEST, wm);
    module_menu_op(sound_net_get_view(p->host), MODULE_MENU_DELETE);
    return 0;
}

int info_handler(void* user_data, window*, window_manager*) {
    auto* p = static_cast<module_props_data*>(user_data);
    module_menu_op(sound_net_get_view(p->host), MODULE_MENU_INFO);
    return 0;
}

// ---------------------------------------------------------------- making

// A text's width in the window's font (nothing is locked while the window
// is made).
int text_xsize(const module_props_data* p, const char* text) {
    // Uses the properties window's font, so p->win must be set before build runs.
    return font_string_x_size(text, p->win->font, p->win->wm);
}

window* add_label(module_props_data* p, const char* text, int x, int y, window_manager* wm) {
    window* l = new_window(text, x, y, text_xsize(p, text) + 2, wm->text_field_ysize, p->win->color, p->win,
                           label_handler, wm);
    if (l) show_window(l);
    return l;
}

// Places a control between two horizontal positions given as per cent of
// the width plus pixels.
void span(window* c, int left_pct, int left_px, int right_pct, int right_px, window_manager* wm) {
    // build passes on what the add functions return without testing it; a control that could not
    // be made is skipped here.
    if (!c) return;
    set_window_controller(c, 0, wm, {CTL_PERCENT, left_pct, CTL_ADD, left_px, CTL_END});
    set_window_controller(c, 2, wm, {CTL_PERCENT, right_pct, CTL_SUB, right_px, CTL_END});
}

window* add_bar(module_props_data* p, const char* name, int y, int value, int max, int page, int offset,
                int normal, window_manager* wm) {
    // The wm->next fields are settings for the window created next, so they belong directly before
    // new_window. Another window created in between would take them instead.
    wm->next.scrollbar_flags = SCROLLBAR_COMPACT;
    wm->next.scrollbar_begin_handler = bar_begin;
    wm->next.scrollbar_begin_data = p;
    wm->next.scrollbar_end_handler = bar_end;
    wm->next.scrollbar_end_data = p;
    // A width of 1 is a placeholder; span sets the left and right edges afterwards.
    window* bar = new_window(name, wm->interval, y, 1, wm->slider_ysize, wm->c_scroll, p->win, scrollbar_handler, wm);
    if (!bar) return nullptr;
    scrollbar_set_name(bar, name);
    scrollbar_set_params(bar, value, max, page, 1);
    scrollbar_set_show_offset(bar, offset);
    scrollbar_set_normal_value(bar, normal);
    set_window_action_handler(bar, bar_value, p);
    // Ties a number box opened on the bar to the module that was current at that time, through the
    // serial module_target returns.
    scrollbar_set_target(bar, module_target, p);
    show_window(bar);
    return bar;
}

window* add_number(module_props_data* p, const char* name, int x, int y, int min, int max,
                   window_action_handler fn, window_manager* wm) {
    // As in add_bar, these apply to the window created next and must stay directly before
    // new_window.
    wm->next.text_mode = TEXT_DECIMAL;
    wm->next.text_min = min;
    wm->next.text_max = max;
    window* f = new_window(name, x, y, 1, wm->text_field_ysize, wm->c_txtback, p->win, text_handler, wm);
    if (!f) return nullptr;
    set_window_action_handler(f, fn, p);
    text_set_target(f, module_target, p);
    show_window(f);
    return f;
}

window* add_selector(module_props_data* p, const char* name, int y, window_manager* wm) {
    window* s = new_window(name, wm->interval, y, 1, wm->slider_ysize, wm->c_btn, p->win, midi_selector_handler, wm);
    if (s) show_window(s);
    return s;
}

// Lays the controls out from top to bottom, y being the top of the current row. Rows in two halves
// use the same y twice, with spans of 0 to 50 and 50 to 100 per cent. Values given here are
// starting values; refresh puts in the module's own at each draw.
void build(module_props_data* p, window_manager* wm) {
    int m = wm->interval;
    int y = m;
    const char* name_label = Z(ZT_NAME);
    add_label(p, name_label, m, y, wm);
    p->name = new_window("SName", 0, y, 1, wm->text_field_ysize, wm->c_txtback, p->win, text_handler, wm);
    if (p->name) {
        // The name field starts behind its label: the label's width, one space and the usual gap.
        int lx = text_xsize(p, name_label) + font_char_x_size(' ', p->win->font, wm) + m;
        span(p->name, 0, lx, 100, m, wm);
        text_set_flags(p->name, text_get_flags(p->name) | TEXT_OPT_EVERY_CHANGE);
        set_window_action_handler(p->name, name_handler, p);
        text_set_target(p->name, module_target, p);
        show_window(p->name);
    }
    y += wm->text_field_ysize + m;
    // The middle position 256 is also the normal value, and the offset of -256 makes it read as 0.
    // The range and offset must agree with the 256 that bar_value takes off and refresh adds.
    p->finetune = add_bar(p, Z(ZT_FINETUNE), y, 256, 512, 8, -256, 256, wm);
    span(p->finetune, 0, m, 100, m, wm);
    y += wm->slider_ysize + m;
    p->relative_note = add_bar(p, Z(ZT_RELATIVE_NOTE), y, 128, 256, 12, -128, 128, wm);
    span(p->relative_note, 0, m, 100, m, wm);
    y += wm->slider_ysize + m;

    p->midi_in = add_selector(p, "MIDI IN", y, wm);
    if (p->midi_in) {
        span(p->midi_in, 0, m, 50, 0, wm);
        midi_selector_set_flags(p->midi_in, MIDI_SEL_ITEM_LIST);
        midi_selector_set_channel(p->midi_in, -1);
        // The order of the items is the mode number used by module_midi_in_word and
        // module_midi_in_mode: 0 when selected, 1 always, 2 never.
        for (unsigned t : {ZT_WHEN_SELECTED, ZT_ALWAYS, ZT_NEVER}) midi_selector_add_item(p->midi_in, Z(t));
        midi_selector_set_selected(p->midi_in, 0);
        // Set last, so that filling the list and choosing its first item can't reach
        // midi_in_handler.
        set_window_action_handler(p->midi_in, midi_in_handler, p);
    }
    p->midi_out = add_selector(p, "MIDI OUT", y, wm);
    if (p->midi_out) {
        span(p->midi_out, 50, m, 100, m, wm);
        midi_selector_set_port_kind(p->midi_out, MIDI_PORT_OUTPUT);
        set_window_action_handler(p->midi_out, midi_out_handler, p);
    }
    y += wm->slider_ysize + m;

    const char* bank = Z(ZT_BANK);
    const char* prog = Z(ZT_PROGRAM);
    add_label(p, bank, m, y, wm);
    window* prog_label = add_label(p, prog, 0, y, wm);
    if (prog_label) set_window_controller(prog_label, 0, wm, {CTL_PERCENT, 50, CTL_ADD, m, CTL_END});
    p->bank = add_number(p, "MIDI Bank", 0, y, 0, 16384, bank_prog_handler, wm);
    span(p->bank, 0, 2 * m + text_xsize(p, bank), 50, 0, wm);
    p->prog = add_number(p, "MIDI Prog", 0, y, 0, 128, bank_prog_handler, wm);
    span(p->prog, 50, 2 * m + text_xsize(p, prog), 100, m, wm);
    y += wm->text_field_ysize + m;

    p->color = new_window("SColor", 0, y, 1, wm->slider_ysize, wm->c_dlg, p->win, module_color_handler, wm);
    span(p->color, 0, m, 50, 0, wm);
    if (p->color) show_window(p->color);
    p->layer = new_window("SLayer", 0, y, 1, wm->slider_ysize, wm->c_dlg, p->win, module_layer_handler, wm);
    span(p->layer, 50, m, 100, m, wm);
    if (p->layer) show_window(p->layer);
    y += wm->slider_ysize + m;

    // The limits are symmetric, so the lowest int32 value, which has no positive counterpart,
    // can't be entered.
    p->xpos = add_number(p, "XPos", 0, y, -COORD_MAX, COORD_MAX, xy_handler, wm);
    span(p->xpos, 0, m, 50, 0, wm);
    text_set_caption(p->xpos, Z(ZT_MODULE_X));
    p->ypos = add_number(p, "YPos", 0, y, -COORD_MAX, COORD_MAX, xy_handler, wm);
    span(p->ypos, 50, m, 100, m, wm);
    text_set_caption(p->ypos, Z(ZT_MODULE_Y));
    y += wm->text_field_ysize + m;

    char scale_name[64];
    std::snprintf(scale_name, sizeof scale_name, "%s (%%)", Z(ZT_SCALE));
    p->scale = add_bar(p, scale_name, y, 100, 400, 1, 0, 100, wm);
    span(p->scale, 0, m, 50, 0, wm);
    wm->next.button_flags |= BUTTON_NO_FRAME;
    p->visualizer = new_window(Z(ZT_VISUALIZER), 0, y, 1, wm->slider_ysize, wm->c_btn, p->win, button_handler, wm);
    if (p->visualizer) {
        span(p->visualizer, 50, m, 100, m, wm);
        set_window_action_handler(p->visualizer, visualizer_handler, p);
        show_window(p->visualizer);
    }

    int x = m;
    struct {
        window* module_props_data::*field;
        const char* text;
        window_action_handler fn;
    } const buttons[] = {{&module_props_data::close, wm_get_text(WT_CLOSE), close_handler},
                         {&module_props_data::del, wm_get_text(WT_DELETE), delete_handler},
                         {&module_props_data::info, Z(ZT_INFO), info_handler}};
    // Each button's window goes into its own member of the record through the member pointer. x
    // moves on by the button's width and half a gap, so longer texts push the following buttons to
    // the right.
    for (const auto& b : buttons) {
        int w = button_width_for_text(b.text, p->win->font, 0, wm);
        p->*b.field = new_bottom_button(p->win, b.text, x, w, b.fn, p, wm);
        x += w + wm->half_interval;
    }
    // y still stands at the top of the scale row, so that row's height is added here, then room
    // for the buttons at the bottom. A row added above must move y on, or the window comes out too
    // low for it.
    p->inner_ysize = y + wm->slider_ysize + 2 * m + wm->text_ysize;
}

// Fresh values from the current module, leaving what the user holds alone.
void refresh(module_props_data* p, window_manager* wm) {
    tembra_module* m = current_module(p->main);
    if (!m) return;
    // Runs at each draw of the window, so a field being typed into has to be left out, or the
    // redraw that name_handler itself asks for would replace the text under the user's cursor.
    if (p->name && !text_is_editing(p->name)) text_set_text(p->name, m->name, wm);
    // The reverse of bar_value: a finetune of 0 puts the bar at 256.
    if (!bar_dragging(p->finetune)) scrollbar_set_value_if_idle(p->finetune, m->finetune + 256);
    if (!bar_dragging(p->relative_note)) scrollbar_set_value_if_idle(p->relative_note, m->relative_note + 128);
    if (!bar_dragging(p->scale)) scrollbar_set_value_if_idle(p->scale, module_percent_of_scale(m->scale));
    midi_selector_set_device(p->midi_out, m->midi_out_name);
    midi_selector_set_channel(p->midi_out, m->midi_out_channel);
    midi_selector_set_channel(p->midi_in, module_midi_in_channel(m->midi_in_flags));
    midi_selector_set_selected(p->midi_in, module_midi_in_mode(m->midi_in_flags));
    // The module's -1 for "none" shows as 0, matching the 1 that bank_prog_handler takes off.
    if (p->bank) text_set_int_unless_editing(p->bank, m->midi_out_bank + 1, wm);
    if (p->prog) text_set_int_unless_editing(p->prog, m->midi_out_program + 1, wm);
    if (p->xpos) text_set_int_unless_editing(p->xpos, m->x, wm);
    if (p->ypos) text_set_int_unless_editing(p->ypos, m->y, wm);
}

// The window is hidden and kept, with its record and controls, for the next show_module_props. The
// view may be missing; then there is no window to name as the second argument.
void hide(module_props_data* p, window_manager* wm) {
    sound_net_view* v = sound_net_get_view(p->host);
    mv_float_hide(p->win, v ? v->win : nullptr, wm);
}

// ---------------------------------------------------------------- pickers

template <class T>
T* picker_init(window* win) {
    // The window manager provides the record, with the size the handler gave for
    // EV_QUERY_DATA_SIZE. T must have the members win, host and main.
    auto* c = static_cast<T*>(win->data);
    c->win = win;
    c->host = static_cast<window*>(win->host_data);
    c->main = zintra_main_data(c->host);
    return c;
}

// Never below 1, as the width is used as a divisor.
int color_cell(window_manager* wm) { return std::max(1, wm->control_size / 4); }

void draw_color_picker(module_color_data* c, window_manager* wm) {
    window* win = c->win;
    control_draw_lock lock(win, wm);
    int xs = win->xsize, ys = win->ysize, w = color_cell(wm);
    draw_box(0, 0, xs, ys, win->color, wm);
    tembra_module* m = current_module(c->main);
    if (m) {
        // During a drag color_move sets the index. Looking the colour up again would give the
        // first equal entry, which need not be the one the drag has reached.
        if (!c->dragging) c->shown_index = module_color_index(m->color);
        // An odd number of cells, so that one stands exactly in the middle. With xs 100 and w 8,
        // 12 becomes 13; the strip is 104 wide and starts at -2, and cell 6 is centred on 50. Both
        // ends run over the edge a little.
        int n = std::max(1, xs / w) | 1;
        int x0 = (xs - n * w) / 2, mid = n / 2;
        for (int i = 0; i < n; i++) draw_box(x0 + i * w, 0, w, ys, module_palette_color(c->shown_index + i - mid), wm);
        int cx = x0 + mid * w + w / 2;
        // Rows of 8, 6, 4 and 2 pixels form two small arrowheads, at the top and bottom edge,
        // pointing at the middle cell.
        for (int k = 0; k < 4; k++) {
            int lw = 8 - 2 * k;
            draw_box(cx - lw / 2, k, lw, 1, wm->c_3, wm);
            draw_box(cx - lw / 2, ys - 1 - k, lw, 1, wm->c_3, wm);
        }
    }
    wm->draw_color = wm->c_3;
    draw_string(Z(ZT_COLOR), 2, (ys - char_y_size(wm)) / 2, wm);
    draw_frame(0, 0, xs - 1, ys - 1, wm->c_3, wm);
}

void draw_layer_picker(module_layer_data* c, window_manager* wm) {
    window* win = c->win;
    control_draw_lock lock(win, wm);
    int xs = win->xsize, ys = win->ysize, w = std::max(1, wm->control_size);
    draw_box(0, 0, xs, ys, win->color, wm);
    // "Layer:" at the left, the swatches in the rest, cut at its edges.
    const char* label = Z(ZT_LAYER);
    int left = std::min(xs, 2 + string_x_size(label, wm) + 2 * std::max(wm->interval, 1));
    tembra_module* m = current_module(c->main);
    sound_net_view* v = sound_net_get_view(c->host);
    if (m && left < xs) {
        int layer = c->dragging ? c->shown_layer : (m->layer & 7);
        int offset = c->dragging ? c->offset : 0;
        // More swatches than fit, so that the strip still fills the space while a drag shifts it
        // by up to half a cell.
        int n = (xs - left) / w + 3;
        int cx = left + (xs - left) / 2 - w / 2 + offset;
        for (int i = -n / 2; i <= n / 2; i++) {
            // The mask makes the strip endless: left of layer 0 comes layer 7.
            int l = (layer + i) & 7;
            int x = cx + i * w;
            // Swatches are cut by hand at the label and the right edge; one wholly outside is
            // skipped.
            int x0 = std::max(x, left), x1 = std::min(x + w, xs);
            if (x0 >= x1) continue;
            uint16_t lc = v ? v->layer_colors[l] : wm->c_3;
            draw_box(x0, 0, x1 - x0, ys, blend_colors(wm->c_dlg, lc, i == 0 ? 160 : 64), wm);
            // Layers are stored as 0 to 7 and shown as 1 to 8.
            char digit[2] = {char('1' + l), 0};
            int dx = x + (w - string_x_size(digit, wm)) / 2;
            // A digit can't be cut like a swatch, so it is drawn only when it fits entirely.
            if (dx >= left && dx + string_x_size(digit, wm) <= xs) {
                wm->draw_color = wm->c_3;
                wm->opacity = i == 0 ? 255 : 64;
                draw_string(digit, dx, (ys - char_y_size(wm)) / 2, wm);
                // Opacity belongs to the window manager and is used by later drawing too; without
                // this the label below would come out faint.
                wm->opacity = 255;
            }
            if (i == 0) draw_corners(x, 0, w, ys, wm->corner_thickness, wm->corner_length, wm->c_3, wm);
        }
    }
    wm->draw_color = wm->c_3;
    draw_string(label, 2, (ys - char_y_size(wm)) / 2, wm);
    draw_frame(0, 0, xs - 1, ys - 1, wm->c_3, wm);
}

// A picker's press, drag and release: `start` notes the module's value when
// the press begins, `move` follows each move while dragging.
template <class T, class Start, class Move>
int picker_pointer(T* c, window_event* ev, window_manager* wm, Start start, Move move) {
    switch (ev->type) {
    case EV_POINTER_DOWN: {
        tembra_module* m = current_module(c->main);
        // A press with another button, or without a module, is still taken as handled but starts
        // no drag.
        if (!m || !(ev->key & WM_BUTTON_LEFT)) return 1;
        c->start_x = control_x(c->win, ev);
        start(m);
        c->dragging = 1;
        // Cleared at each press: the first move records the undo action, later moves of the same
        // drag don't. A click without a move thus changes and records nothing.
        c->recorded = 0;
        return 1;
    }
    case EV_POINTER_MOVE:
        if (c->dragging) move(control_x(c->win, ev));
        return 1;
    case EV_POINTER_UP:
        if (!c->dragging) return 1;
        c->dragging = 0;
        // During the drag only the picker itself is redrawn; the rest of the desktop shows the new
        // value from here on.
        redraw_desktop(wm);
        return 1;
    default: return 0;
    }
}

void color_move(module_color_data* c, int x, window_manager* wm) {
    int module = -1;
    tembra_module* m = current_module(c->main, &module);
    if (!m) return;
    if (!c->recorded) {
        undo_action a{};
        a.type = ZINTRA_ACT_MODULE_COLOR;
        a.p0 = module;
        // The old colour packed with the first byte lowest: bytes 0x10, 0x20, 0x30 give 0x302010.
        // It must be read before the memcpy below replaces it.
        a.p1 = int32_t(m->color[0] | m->color[1] << 8 | m->color[2] << 16);
        add_action(a, c->main->engine);
        c->recorded = 1;
    }
    // Counted from the start of the drag and not from the last move, so rounding does not add up
    // and moving back restores the starting index.
    c->shown_index = module_color_drag_index(c->start_index, x - c->start_x, color_cell(wm));
    std::memcpy(m->color, &module_color_palette[c->shown_index * 3], 3);
    draw_window(c->win, wm);
}

void layer_move(module_layer_data* c, int x, window_manager* wm) {
    int module = -1;
    tembra_module* m = current_module(c->main, &module);
    if (!m) return;
    if (!c->recorded) {
        undo_action a{};
        a.type = ZINTRA_ACT_MODULE_LAYER;
        a.p0 = module;
        // The layer before the drag, taken before the first assignment below.
        a.p1 = m->layer;
        add_action(a, c->main->engine);
        c->recorded = 1;
    }
    // Gives the layer now in the middle and, through c->offset, how far its swatch is shifted,
    // which draw_layer_picker uses to let the strip follow the pointer smoothly.
    c->shown_layer = module_layer_drag(c->start_layer, x - c->start_x, std::max(1, wm->control_size), &c->offset);
    m->layer = uint8_t(c->shown_layer);
    draw_window(c->win, wm);
}

}  // namespace

// ---------------------------------------------------------------- pure parts

int module_color_index(const uint8_t* rgb) {
    // The first match wins if the palette holds a colour twice.
    for (int i = 0; i < PALETTE_SIZE; i++)
        if (std::memcmp(&module_color_palette[i * 3], rgb, 3) == 0) return i;
    return ABSENT_COLOR;
}

uint16_t module_palette_color(int index) {
    // The mask wraps at both ends, so callers may pass neighbours of an edge entry: -1 gives entry
    // 127, 128 gives entry 0.
    const uint8_t* c = &module_color_palette[(index & (PALETTE_SIZE - 1)) * 3];
    return wm_rgb(c[0], c[1], c[2]);
}

// Rounded to the nearest step: 100 % is exactly 256.
int module_scale_of_percent(int percent) { return std::max(1, (percent * 256 + 50) / 100); }

// 100/256 reduced to 25/64, rounded down: 256 gives 100, 128 gives 50.
int module_percent_of_scale(int scale) { return scale * 25 / 64; }

uint32_t module_midi_in_word(int mode, int channel) {
    uint32_t bits = mode == 1 ? MIDI_IN_ALWAYS : mode == 2 ? MIDI_IN_NEVER : 0;
    // Channel -1 (any) is stored as 0, channels 0..15 as 1..16. Mode 2 with channel 9 gives 64 |
    // 10 << 1 = 84.
    return bits | uint32_t(std::clamp(channel + 1, 0, 16)) << 1;
}

// "Never" wins should both mode bits be set.
int module_midi_in_mode(uint32_t word) { return word & MIDI_IN_NEVER ? 2 : int(word & MIDI_IN_ALWAYS); }

// The mask drops the "never" bit, which the shift has moved to bit 5: 84 >> 1 is 42, & 31 leaves
// 10, so the channel is 9.
int module_midi_in_channel(uint32_t word) { return int((word >> 1) & 31) - 1; }

// Copies a name cut to at most TEMBRA_NAME_MAX bytes without splitting a UTF-8 character. out must
// have room for TEMBRA_NAME_MAX + 1 bytes; a null text gives an empty name.
void module_props_cut_name(const char* text, char* out) {
    // Looks one byte past the limit, which is enough to tell a name that fits from one that is too
    // long.
    size_t n = text ? strnlen(text, TEMBRA_NAME_MAX + 1) : 0;
    if (n > size_t(TEMBRA_NAME_MAX)) {
        n = TEMBRA_NAME_MAX;
        // Back to the first byte of the character that would be cut.
        while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) n--;
    }
    if (n) std::memcpy(out, text, n);
    out[n] = 0;
}

// Dragging right lowers the index, so the strip moves with the pointer. With w 8, a start of 10
// and dx 25 the result is 10 - 3 = 7, with dx -25 it is 13. Below zero it wraps: start 2 and dx 40
// give 125.
int module_color_drag_index(int start_index, int dx, int w) { return (start_index - dx / std::max(1, w)) & 127; }

int module_layer_drag(int start_layer, int dx, int w, int* offset) {
    w = std::max(1, w);
    // Whole cells rounded down, so that the offset stays within a cell on
    // both sides of the start.
    int64_t a = int64_t(dx) + w / 2;
    // Division rounds towards zero, so negative distances need their own form to round down. With
    // w 20, dx 15 gives a = 25, one cell and offset -5; dx -15 gives a = -5, minus one cell and
    // offset 5. The layer changes at half a cell, where the offset jumps by a whole cell and the
    // picture stays continuous.
    int64_t cells = a >= 0 ? a / w : -((-a + w - 1) / w);
    if (offset) *offset = int(a - cells * w) - w / 2;
    return int((start_layer - cells) & 7);
}

// ---------------------------------------------------------------- windows

void show_module_props(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "show_module_props");
    sound_net_view* v = d ? sound_net_get_view(main_win) : nullptr;
    if (!v) return;
    window_manager* wm = main_win->wm;
    // Created at the first call and used again afterwards; hide leaves it in place.
    if (!v->props_win) {
        v->props_win = new_decorated_window_with_data(Z(ZT_MODULE_PROPERTIES), wm->normal_window_xsize,
                                                      YSIZE_BEFORE_SHOW, wm->c_dlg, wm->root, main_win,
                                                      module_props_win_handler, DECOR_ESC_CLOSES, wm);
        if (!v->props_win) return;
    }
    window* frame = v->props_win;
    clear_window_hidden(frame);
    // The frame's first child is the window with the controls, the one module_props_win_handler
    // serves.
    mv_float_show(frame, frame->children_count > 0 ? frame->children[0] : frame, wm);
}

void remove_module_props(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "remove_module_props");
    sound_net_view* v = d ? sound_net_get_view(main_win) : nullptr;
    if (!v || !v->props_win) return;
    window_manager* wm = main_win->wm;
    window* frame = v->props_win;
    // Cleared before the window is removed, so that nothing running during the removal finds a
    // pointer to a dying frame.
    v->props_win = nullptr;
    remove_window(frame, wm);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

int module_props_win_handler(window_event* ev, window_manager* wm) {
    // Answered before the record is touched, since this answer decides the record's size.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(module_props_data));
    window* win = ev->target;
    module_props_data* p = win ? static_cast<module_props_data*>(win->data) : nullptr;
    if (!p) return 0;
    switch (ev->type) {
    case EV_INIT:
        // build and the handlers it installs use these three members, so they are set first.
        p->win = win;
        p->host = static_cast<window*>(win->host_data);
        p->main = check_zintra_win(p->host, "module_props_win_handler");
        build(p, wm);
        return 0;
    case EV_CLOSE: {
        // The main window may have gone first: reach it afresh.
        sound_net_view* v = sound_net_get_view(zintra_find_main_window(wm));
        // The view is told only if it still refers to this frame; after remove_module_props the
        // pointer is already null.
        if (v && v->props_win == win->parent) v->props_win = nullptr;
        return 0;
    }
    case EV_DRAW:
        // Values are fetched at each draw, so a redraw is all it takes to show another current
        // module or a change made elsewhere.
        refresh(p, wm);
        draw_window_fill(win, wm);
        return 1;
    case EV_SHOW: resize_decorated_window(win, 0, p->inner_ysize); return 0;
    case EV_SCREEN_RESIZE:
        // A hidden window is left alone; EV_SHOW sizes it when it appears again.
        if (win->visible) resize_decorated_window(win, 0, p->inner_ysize);
        return 0;
    case EV_KEY_DOWN:
        if (ev->key != KEY_ESCAPE) return 0;
        send_event(win, EV_CLOSE_REQUEST, wm);
        return 1;
    // Handled here by hiding, so that the window and its record stay for the next time.
    case EV_CLOSE_REQUEST: hide(p, wm); return 1;
    default: return 0;
    }
}

int module_color_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(module_color_data));
    window* win = ev->target;
    auto* c = win ? static_cast<module_color_data*>(win->data) : nullptr;
    if (!c) return 0;
    switch (ev->type) {
    case EV_INIT: picker_init<module_color_data>(win); return 0;
    case EV_DRAW: draw_color_picker(c, wm); return 1;
    default:
        // The start and shown index begin equal, so the picker does not jump before the first
        // move.
        return picker_pointer(
            c, ev, wm, [c](tembra_module* m) { c->start_index = c->shown_index = module_color_index(m->color); },
            [c, wm](int x) { color_move(c, x, wm); });
    }
}

int module_layer_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(module_layer_data));
    window* win = ev->target;
    auto* c = win ? static_cast<module_layer_data*>(win->data) : nullptr;
    if (!c) return 0;
    switch (ev->type) {
    case EV_INIT: picker_init<module_layer_data>(win); return 0;
    case EV_DRAW: draw_layer_picker(c, wm); return 1;
    default:
        return picker_pointer(
            c, ev, wm,
            [c](tembra_module* m) {
                // The drag starts from the stored layer with its swatch exactly in the middle,
                // whatever offset an earlier drag left behind.
                c->start_layer = c->shown_layer = m->layer & 7;
                c->offset = 0;
            },
            [c, wm](int x) { layer_move(c, x, wm); });
    }
}
