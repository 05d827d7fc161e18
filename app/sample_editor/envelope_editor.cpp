// The envelope editor's model, its left panel and the point operations.
#include "app/sample_editor/envelope_editor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/controls/list.h"
#include "engine/controls/popup.h"
#include "engine/controls/scrollbar.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tthread.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_layout.h"
#include "engine/wm/wm_region.h"
#include "synth/net/tembra_text.h"
#include "app/module_view/tembra_submod.h"

namespace {

// Synth texts.
enum : int {
    ST_VOLUME = 80,
    ST_SUSTAIN = 92,
    ST_PANNING = 85,
    ST_GAIN = 122,
    ST_VELOCITY = 123,
    ST_PITCH = 272,
    ST_VIB_TYPE = 295,
    ST_VIB_TYPES = 296,
    ST_VIB_ATTACK = 297,
    ST_VIB_DEPTH = 298,
    ST_VIB_RATE = 299,
    ST_FADE_OUT = 300,
    // Four consecutive texts start here and four more at ST_EFF_CTL1. envelope_name adds envelope
    // - 3 to either base, so envelope 5 reads text 303 in full or 307 in short form.
    ST_EFFECT_CTL1 = 301,
    ST_EFF_CTL1 = 305,
    ST_EFF_MODULE = 309,
    ST_SET_SUSTAIN = 311,
    ST_SET_LOOP_START = 312,
    ST_SET_LOOP_END = 313,
    ST_LOOP = 321,
    ST_ENVELOPE = 326,
    ST_ENVELOPES = 327,
};

// The five instrument bars: name, maximum (= normal value), field.
struct instrument_bar {
    int name;
    // instrument_param_handler clamps to this again before it stores the value.
    int max;
    // Byte offset into the instrument chunk. SI_FADEOUT is a 16-bit little-endian field, the other
    // four are single bytes.
    uint32_t field;
};
// The order matters: the index is the bar's row, left_init gives value names to entry 0, and
// left_draw reads entries 0 to 3 as bytes and entry 4 as the 16-bit fade-out.
constexpr instrument_bar k_bars[5] = {
    {ST_VIB_TYPE, 2, SI_VIB_TYPE},   {ST_VIB_ATTACK, 255, SI_VIB_ATTACK}, {ST_VIB_DEPTH, 255, SI_VIB_DEPTH},
    {ST_VIB_RATE, 63, SI_VIB_RATE}, {ST_FADE_OUT, 8192, SI_FADEOUT},
};

// Looks the chunk up anew on each call; nothing in this file keeps the pointer. A null net gives
// null, which callers take as "nothing to edit".
uint8_t* instrument_of(int module, tembra_net* net) {
    return net ? static_cast<uint8_t*>(tembra_get_chunk(module, SAMPLER_CHUNK_INSTRUMENT, net)) : nullptr;
}

// A point takes four bytes, x then y, both 16-bit little-endian: point 3 has x at SE_POINTS + 12
// and y at SE_POINTS + 14. Nothing is checked here, so callers clamp the values first and make
// sure that the chunk already holds slot k.
void put_point(uint8_t* e, int k, int x, int y) {
    tbytes_put_le16(e + SE_POINTS + 4 * k, uint32_t(x));
    tbytes_put_le16(e + SE_POINTS + 4 * k + 2, uint32_t(y));
}

// The gate of the point operations. When it holds, view->current is a valid index into
// view->selected and view->data may be dereferenced; the envelope's own chunk may still be absent
// and is tested separately.
bool editable(const envelope_editor_view* v) {
    return v && v->data && v->net && v->current >= 0 && v->current < SAMPLER_ENVELOPES &&
           instrument_of(v->module, v->net);
}

void redraw(envelope_editor_view* v) {
    if (v->win && v->win->wm) draw_window(v->win, v->win->wm);
}

// The point operations call this after their lock scope has closed, so the module mutex is not
// held during the notification or the redraw before it.
void changed(const envelope_editor_view* v) { sample_editor_edited(v->module, v->net); }

// The graph panel of the container that holds a left panel.
envelope_editor_view* graph_of(const envelope_editor_left_data* l) {
    sample_editor_container* c = l && l->win ? sample_editor_container_of(l->win->parent) : nullptr;
    window* g = c ? c->panels[3] : nullptr;
    // The handler is compared before the cast because only a window run by
    // envelope_editor_handler_right carries an envelope_editor_view as its data.
    return g && g->handler == envelope_editor_handler_right ? static_cast<envelope_editor_view*>(g->data) : nullptr;
}

// The current envelope is kept in the graph's view, not in the left panel. Without a graph the
// left panel works on envelope 0.
int current_of(const envelope_editor_left_data* l) {
    const envelope_editor_view* g = graph_of(l);
    return g ? std::clamp(g->current, 0, SAMPLER_ENVELOPES - 1) : 0;
}

// The instrument's bars edit the Sampler's instrument, the gain and
// velocity bars its current envelope: a number box opened on one belongs
// to what its bar edited then.
uint64_t bar_target(void* user_data, window* bar) {
    auto* l = static_cast<envelope_editor_left_data*>(user_data);
    const bool envelope = bar == l->gain_bar || bar == l->velocity_bar;
    // Instrument bars use 0 and envelope bars the envelope number plus one, so envelope 0 stays
    // distinct from the instrument itself.
    return scrollbar_target_of(tembra_module_serial(l->module, l->net), envelope ? uint32_t(current_of(l)) + 1 : 0);
}

// A chunk shorter than SE_POINTS has no complete header and counts as missing. The envelope number
// is not checked here; callers pass one in 0..SAMPLER_ENVELOPES - 1.
uint8_t* left_envelope(const envelope_editor_left_data* l, int envelope) {
    auto* e = l->net ? static_cast<uint8_t*>(tembra_get_chunk(l->module, SAMPLER_CHUNK_ENV + envelope, l->net)) : nullptr;
    return e && tmem_get_size(e) >= SE_POINTS ? e : nullptr;
}

// The names of the gain and velocity bars (a compact bar shows them
// without their unit where it is short).
const char* envelope_bar_name(int k) { return tembra_text(k == 0 ? ST_GAIN : ST_VELOCITY); }

// The gain and velocity bars, and the effect module's control under them,
// stand beside the envelope list where a panel `xsize` wide leaves them
// room to show their names, else under the list across the panel.  Beside
// the list until the panel has a width.
bool controls_beside(const envelope_editor_left_data* l, int xsize, window_manager* wm) {
    int need = 0;
    for (int k = 0; k < 2; k++)
        if (window* bar = k == 0 ? l->gain_bar : l->velocity_bar)
            need = std::max(need, scrollbar_compact_xsize(bar, envelope_bar_name(k)));
    // With a list 90 wide, an interval of 10 and names that need 120, a panel 220 wide puts the
    // controls beside the list and one 219 wide puts them under it.
    return xsize <= 1 || xsize - (l->list->xsize + wm->interval) >= need;
}

// The top of the controls beside or under the list, and the height of the
// panel's content with them there.
int controls_y(const envelope_editor_left_data* l, bool beside, window_manager* wm) {
    // The seven rows are computed from the row height, not taken from the list's own ysize,
    // because beside the controls the list is stretched to the panel's bottom.
    return beside ? l->list->y : l->list->y + 7 * std::max(1, wm->menu_item_ysize) + wm->interval;
}
// The taller of two stacks: the caption position plus the list's rows (or five bar heights), and
// the end of the visible controls. With bars of 20, an interval of 4, rows of 18 and a font of 16,
// caption_y is 120 and the first gives 246. Beside the list the controls start at 140 and end at
// 188, or at 260 with the effect control shown, so 260 wins.
int content_ysize(const envelope_editor_left_data* l, bool beside, window_manager* wm) {
    const int iv = wm->interval, s = wm->slider_ysize;
    int y = controls_y(l, beside, wm);
    for (window* w : {l->gain_bar, l->velocity_bar, l->eff_module})
        if (w && !(w->flags & WIN_HIDDEN)) y += w->ysize + iv;
    return std::max(l->caption_y + std::max(5 * (s + iv), 7 * std::max(1, wm->menu_item_ysize)), y);
}

// Run on every layout of the panel (its width changes with the divider).
void place_envelope_controls(envelope_editor_left_data* l, window_manager* wm) {
    window* win = l->win;
    if (!l->list) return;
    const int iv = wm->interval;
    const bool beside = controls_beside(l, win->xsize, wm);
    // Beside the controls the list may run down to the panel's bottom. Above them its bottom edge
    // is fixed after seven rows, or it would cover them.
    if (beside)
        set_window_controller(l->list, 3, wm, {CTL_PERCENT, 100, CTL_END});
    else
        set_window_controller(l->list, 3, wm, {l->list->y + 7 * std::max(1, wm->menu_item_ysize), CTL_END});
    int y = controls_y(l, beside, wm);
    for (window* w : {l->gain_bar, l->velocity_bar, l->eff_module}) {
        if (!w) continue;
        // Only the left edge and the top are set here; the right edge follows the percent
        // controller given in left_init.
        w->x = int16_t(beside ? l->list->xsize + iv : 0);
        w->y = int16_t(y);
        // A hidden control still gets its position, so it is in place once shown, but takes up no
        // height.
        if (!(w->flags & WIN_HIDDEN)) y += w->ysize + iv;
    }
    l->content_ysize = content_ysize(l, beside, wm);
}

// Builds the panel's children once, on EV_INIT. Any window may fail to be created, so each pointer
// is tested before use, here and in the methods that use it later.
void left_init(envelope_editor_left_data* l, window_manager* wm) {
    window* win = l->win;
    const int iv = wm->interval, s = wm->slider_ysize;
    for (int k = 0; k < 5; k++) {
        wm->next.scrollbar_flags = SCROLLBAR_COMPACT;
        // Created one pixel wide; the controller on the right edge, set below, stretches it to the
        // panel's width.
        window* bar = new_window("ctl", 0, k * (s + iv), 1, s, wm->c_scroll, win, scrollbar_handler, wm);
        l->bars[k] = bar;
        if (!bar) continue;
        scrollbar_set_name(bar, tembra_text(k_bars[k].name));
        scrollbar_set_params(bar, 0, k_bars[k].max, 1, 1);
        scrollbar_set_normal_value(bar, k_bars[k].max);
        if (k == 0) scrollbar_set_values(bar, tembra_text(ST_VIB_TYPES), ';');
        set_window_action_handler(bar, instrument_param_handler, l);
        scrollbar_set_target(bar, bar_target, l);
        set_window_controller(bar, 2, wm, {CTL_PERCENT, 100, CTL_END});
        show_window(bar);
    }
    const int font_ysize = font_char_y_size(win->font, wm);
    l->caption_y = 5 * (s + iv);
    const int list_y = l->caption_y + font_ysize + iv;
    int list_xsize = 0;
    // The list is as wide as the longest short name plus an interval, and no narrower than one
    // control.
    for (int e = 0; e < SAMPLER_ENVELOPES; e++)
        list_xsize = std::max(list_xsize, font_string_x_size(envelope_name(e, 1), win->font, wm));
    list_xsize = std::max(list_xsize + iv, wm->control_size);
    const int row = std::max(1, wm->menu_item_ysize);
    wm->next.list_flags = LIST_NEXT_NO_SCROLLBAR;
    l->list = new_window("envelopes", 0, list_y, list_xsize, 7 * row, wm->c_lstback, win, list_handler, wm);
    if (l->list) {
        list_set_flags(l->list, LIST_NO_ESCAPE | LIST_NO_ENTER | LIST_NO_BACK);
        tlist* t = list_get_tlist(l->list);
        // Items are added in envelope order because envelope_select_handler uses the selected row
        // directly as the envelope number.
        for (int e = 0; e < SAMPLER_ENVELOPES && t; e++) tlist_add_item(envelope_name(e, 1), 0, t);
        list_select_item(l->list, 0, 0);
        set_window_action_handler(l->list, envelope_select_handler, l);
        set_window_controller(l->list, 3, wm, {CTL_PERCENT, 100, CTL_END});
        show_window(l->list);
    }
    const int right_x = list_xsize + iv;
    const char* window_names[2] = {"env.gain", "env.velocity_influence"};
    // Pointers to the two fields, so that one loop can create both bars and store each in its own
    // member.
    window** bars[2] = {&l->gain_bar, &l->velocity_bar};
    for (int k = 0; k < 2; k++) {
        wm->next.scrollbar_flags = SCROLLBAR_COMPACT;
        window* bar = new_window(window_names[k], right_x, list_y + k * (s + iv), 1, s, wm->c_scroll, win,
                                 scrollbar_handler, wm);
        *bars[k] = bar;
        if (!bar) continue;
        char name[128];
        // The doubled percent sign prints one, giving the name with "(%)". controls_beside
        // measures the name without this unit.
        std::snprintf(name, sizeof name, "%s (%%)", envelope_bar_name(k));
        scrollbar_set_name(bar, name);
        // Starts at 100 of 100; left_draw replaces this with the value stored in the current
        // envelope.
        scrollbar_set_params(bar, 100, 100, 1, 1);
        scrollbar_set_normal_value(bar, 100);
        set_window_action_handler(bar, instrument_param_handler, l);
        scrollbar_set_target(bar, bar_target, l);
        set_window_controller(bar, 2, wm, {CTL_PERCENT, 100, CTL_END});
        show_window(bar);
    }
    l->eff_module = new_window(tembra_text(ST_EFF_MODULE), right_x, list_y + 2 * (s + iv), 1, 3 * s + 2 * iv,
                               wm->c_scroll, win, submod_ctl_handler, wm);
    if (l->eff_module) {
        set_window_action_handler(l->eff_module, envelope_eff_module_handler, l);
        set_window_controller(l->eff_module, 2, wm, {CTL_PERCENT, 100, CTL_END});
        // Hidden at first because the list starts on envelope 0; left_draw shows it once an
        // envelope from 3 up is current.
        set_window_hidden(l->eff_module);
    }
    // Must follow the creation of the list and all three controls, since it reads their sizes and
    // the hidden flag. WIN_AFTER_LAYOUT then has it repeated on later layouts.
    place_envelope_controls(l, wm);
    win->flags |= WIN_AFTER_LAYOUT;
}

// Every draw reloads the bars from the chunks, so a change of envelope, or an edit made elsewhere,
// shows up with a plain redraw and needs no extra notification.
void left_draw(envelope_editor_left_data* l, window_manager* wm) {
    window* win = l->win;
    const uint8_t* in = instrument_of(l->module, l->net);
    if (in) {
        for (int k = 0; k < 4; k++)
            if (l->bars[k]) scrollbar_set_value(l->bars[k], sampler_shared_byte(in + k_bars[k].field));
        if (l->bars[4]) scrollbar_set_value(l->bars[4], int(sampler_shared_get_le16(in + SI_FADEOUT)));
    }
    const int cur = current_of(l);
    if (const uint8_t* e = left_envelope(l, cur)) {
        if (l->gain_bar) scrollbar_set_value(l->gain_bar, sampler_shared_byte(e + SE_GAIN));
        if (l->velocity_bar) scrollbar_set_value(l->velocity_bar, sampler_shared_byte(e + SE_VELOCITY));
    }
    if (l->eff_module) {
        // Envelopes 0 to 2 are volume, panning and pitch; only those from 3 up have an effect
        // control.
        const bool want = cur >= 3;
        const bool shown = !(l->eff_module->flags & WIN_HIDDEN);
        // Regions are recalculated only when the visibility really changes, not on every draw.
        if (want != shown) {
            if (want)
                clear_window_hidden(l->eff_module);
            else
                set_window_hidden(l->eff_module);
            recalc_regions(wm);
        }
    }
    sample_editor_set_scroll_range(win, l->content_ysize);
    wbd_lock(win, wm);
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    char caption[128];
    std::snprintf(caption, sizeof caption, "%s:", tembra_text(ST_ENVELOPES));
    wm->draw_color = wm->c_2;
    draw_string(caption, 0, l->caption_y, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
}

}  // namespace

// ------------------------------------------------------------ model

const char* envelope_name(int envelope, int short_name) {
    // short_name makes a difference only from envelope 3 up. A number outside 0..6 gives null.
    switch (envelope) {
    case 0: return tembra_text(ST_VOLUME);
    case 1: return tembra_text(ST_PANNING);
    case 2: return tembra_text(ST_PITCH);
    case 3:
    case 4:
    case 5:
    case 6: return tembra_text((short_name ? ST_EFF_CTL1 : ST_EFFECT_CTL1) + envelope - 3);
    default: return nullptr;
    }
}

envelope_module_lock::envelope_module_lock(int module, tembra_net* net, const char* message)
    : m_(tembra_get_module_mutex(module, net)) {
    // A module without a mutex counts as a failed lock with result -1, and the message is logged
    // for that too. The message therefore needs one %d, and callers must test ok() before they
    // touch the chunk.
    r_ = m_ ? tmutex_lock(m_) : -1;
    if (r_ != 0) tlog_printf(message, r_);
}

envelope_module_lock::~envelope_module_lock() {
    // Early returns inside a locked scope release the mutex through here; a lock that failed is
    // not unlocked.
    if (ok()) tmutex_unlock(m_);
}

// Keeps the points in order: point 0 is pinned to tick 0, the others stay at least one tick away
// from their neighbours. Between neighbours at 10 and 20, a request for 25 gives 19 and one for 5
// gives 11. The upper limit is applied after the lower one, so it wins when the neighbours leave
// no gap.
int envelope_clamp_point_x(const uint8_t* e, int count, int k, int x) {
    if (k == 0) return 0;
    x = std::max(x, 0);
    x = std::max(x, envelope_point_x(e, k - 1) + 1);
    if (k + 1 < count) x = std::min(x, envelope_point_x(e, k + 1) - 1);
    return std::clamp(x, 0, 0xFFFF);
}

uint8_t* envelope_chunk(const envelope_editor_view* view, int envelope, int* count) {
    // Cleared before any test, so a caller that ignores a null result, such as the next-point
    // handler, still reads a valid count of 0.
    if (count) *count = 0;
    if (!view || !view->net || envelope < 0 || envelope >= SAMPLER_ENVELOPES) return nullptr;
    auto* e = static_cast<uint8_t*>(tembra_get_chunk(view->module, SAMPLER_CHUNK_ENV + envelope, view->net));
    if (!e || tmem_get_size(e) < SE_POINTS) return nullptr;
    if (count) *count = sampler_envelope_points(e);
    return e;
}

// The usable count from sampler_envelope_points can differ from the stored one. It is written back
// here so that header and points agree before an edit. As this writes to the chunk, callers hold
// the module lock.
uint8_t* envelope_edit_chunk(const envelope_editor_view* view, int envelope, int* count) {
    int n = 0;
    uint8_t* e = envelope_chunk(view, envelope, &n);
    if (e && int(tbytes_get_le16(e + SE_COUNT)) != n) tbytes_put_le16(e + SE_COUNT, uint32_t(n));
    if (count) *count = n;
    return e;
}

void envelope_rebuild_table(envelope_editor_view* view, int envelope) {
    if (!view->data) return;
    // The instrument's envelope pointers are refreshed first because the tables are built through
    // them. The mask picks the one envelope that changed: envelope 2 gives 4.
    sampler_refresh_envelope_ptrs(view->module, &view->data->inst, view->net);
    sampler_envelopes_to_tables(&view->data->inst, 1 << envelope);
}

// ------------------------------------------------------------ left panel

void envelope_editor_bind(window* left, window* right, int module, sampler_data* data, tembra_net* net) {
    // Either panel may be null or run by another handler, in which case it is left alone. Data,
    // module and net are replaced together; the current envelope and the selected points stay, and
    // nothing is redrawn here.
    if (left && left->handler == envelope_editor_handler_left && left->data) {
        auto* l = static_cast<envelope_editor_left_data*>(left->data);
        l->data = data;
        l->module = module;
        l->net = net;
    }
    if (right && right->handler == envelope_editor_handler_right && right->data) {
        auto* v = static_cast<envelope_editor_view*>(right->data);
        v->data = data;
        v->module = module;
        v->net = net;
    }
}

int envelope_editor_content_ysize(window* panel) {
    if (!panel || panel->handler != envelope_editor_handler_left || !panel->data) return 0;
    return static_cast<envelope_editor_left_data*>(panel->data)->content_ysize;
}

// Works out the height for a width the panel does not have yet, without moving any control. If the
// list could not be created, the height stored last is returned.
int envelope_editor_content_ysize_at(window* panel, int xsize) {
    if (!panel || panel->handler != envelope_editor_handler_left || !panel->data) return 0;
    const auto* l = static_cast<envelope_editor_left_data*>(panel->data);
    return l->list ? content_ysize(l, controls_beside(l, xsize, panel->wm), panel->wm) : l->content_ysize;
}

int envelope_editor_handler_left(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    // Answered before the window's data is looked at, because this size is what the data is
    // allocated from.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(envelope_editor_left_data));
    auto* l = static_cast<envelope_editor_left_data*>(win ? win->data : nullptr);
    if (!l) return 0;
    switch (ev->type) {
    case EV_INIT:
        // Zeroing leaves net null until envelope_editor_bind supplies it, and the drawing and edit
        // handlers take a null net as nothing to show or change.
        std::memset(static_cast<void*>(l), 0, sizeof *l);
        l->win = win;
        left_init(l, wm);
        return 0;
    case EV_AFTER_LAYOUT: place_envelope_controls(l, wm); return 0;
    case EV_DRAW: left_draw(l, wm); return 1;
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE: return 1;
    default: return 0;
    }
}

// Serves all seven bars of the panel and tells them apart by window pointer. These are
// single-field writes through the sampler_shared functions, without the module lock that the point
// operations take.
int instrument_param_handler(void* user_data, window* bar, window_manager*) {
    auto* l = static_cast<envelope_editor_left_data*>(user_data);
    uint8_t* in = l ? instrument_of(l->module, l->net) : nullptr;
    if (!in) return 0;
    const int value = scrollbar_get_value(bar);
    for (int k = 0; k < 5; k++) {
        if (bar != l->bars[k]) continue;
        const int v = std::clamp(value, 0, k_bars[k].max);
        // Fade-out goes up to 8192, which does not fit in a byte, so it has its own 16-bit write.
        if (k_bars[k].field == SI_FADEOUT)
            sampler_shared_put_le16(in + SI_FADEOUT, uint32_t(v));
        else
            sampler_shared_put8(in + k_bars[k].field, uint32_t(v));
    }
    if (bar == l->gain_bar || bar == l->velocity_bar) {
        if (uint8_t* e = left_envelope(l, current_of(l)))
            sampler_shared_put8(e + (bar == l->gain_bar ? SE_GAIN : SE_VELOCITY), uint32_t(std::clamp(value, 0, 100)));
    }
    sample_editor_edited(l->module, l->net);
    return 0;
}

int envelope_select_handler(void* user_data, window* list, window_manager* wm) {
    auto* l = static_cast<envelope_editor_left_data*>(user_data);
    if (!l) return 0;
    const int sel = list_get_selected(list);
    if (sel < 0 || sel >= SAMPLER_ENVELOPES) return 0;
    if (sel >= 3 && l->eff_module) {
        // Loads the effect control with the byte stored in the newly chosen envelope; the first
        // three envelopes have no such control.
        if (const uint8_t* e = left_envelope(l, sel)) submod_ctl_set_value(l->eff_module, sampler_shared_byte(e + SE_CTL));
    }
    if (envelope_editor_view* g = graph_of(l)) g->current = sel;
    // Redraws the parent, not just this panel, so that the graph shows the new envelope as well.
    if (l->win->parent) draw_window(l->win->parent, wm);
    return 0;
}

int envelope_eff_module_handler(void* user_data, window* ctl, window_manager*) {
    auto* l = static_cast<envelope_editor_left_data*>(user_data);
    if (!l || !ctl || !(ctl->result & 2) || !instrument_of(l->module, l->net)) return 0;
    const int cur = current_of(l);
    const int value = submod_ctl_get_value(ctl);
    // A negative value leaves the stored byte as it is; larger ones are capped at 255 below, so
    // 300 is stored as 255.
    if (cur < 3 || value < 0) return 0;
    if (uint8_t* e = left_envelope(l, cur)) sampler_shared_put8(e + SE_CTL, uint32_t(std::min(value, 255)));
    sample_editor_edited(l->module, l->net);
    return 0;
}

// ------------------------------------------------------------ operations

void envelope_move_point(envelope_editor_view* view, int dy, int dx) {
    if ((dy == 0 && dx == 0) || !editable(view)) return;
    const int env = view->current;
    const int sel = view->selected[env];
    int count = 0;
    // An early test without the lock. It is repeated on the count read under the lock, since the
    // envelope may have changed in between.
    if (!envelope_chunk(view, env, &count) || sel < 0 || sel >= count) return;
    {
        envelope_module_lock lock(view->module, view->net, "changing env. point position (2): mutex lock error %d\n");
        if (!lock.ok()) return;
        uint8_t* e = envelope_edit_chunk(view, env, &count);
        if (!e || sel >= count) return;
        const int y = std::clamp(envelope_point_y(e, sel) + dy, 0, ENVELOPE_Y_MAX);
        const int x = envelope_clamp_point_x(e, count, sel, envelope_point_x(e, sel) + dx);
        put_point(e, sel, x, y);
        // Rebuilt while the lock is still held, so that the table and the points change together
        // for other users of the mutex.
        envelope_rebuild_table(view, env);
    }
    redraw(view);
    changed(view);
}

int envelope_editor_point_move_handler(void* user_data, window* win, window_manager*) {
    auto* view = static_cast<envelope_editor_view*>(user_data);
    if (!view) return 0;
    // Each row is {dy, dx}, the argument order of envelope_move_point, and the rows match the
    // order of move_btns: one tick back, one tick on, then 128 down and up in value.
    static constexpr int moves[4][2] = {{0, -1}, {0, 1}, {-128, 0}, {128, 0}};
    for (int k = 0; k < 4; k++)
        if (win == view->move_btns[k]) envelope_move_point(view, moves[k][0], moves[k][1]);
    return 0;
}

int envelope_editor_next_point_handler(void* user_data, window*, window_manager*) {
    auto* view = static_cast<envelope_editor_view*>(user_data);
    if (!editable(view)) return 0;
    int count = 0;
    envelope_chunk(view, view->current, &count);
    int& sel = view->selected[view->current];
    // Stops at the last point: with four points, 3 stays 3. An empty envelope gives min(sel + 1,
    // -1), which the outer max turns into 0. Each envelope remembers its own selection.
    sel = std::max(0, std::min(sel + 1, count - 1));
    redraw(view);
    return 0;
}

int envelope_editor_prev_point_handler(void* user_data, window*, window_manager*) {
    auto* view = static_cast<envelope_editor_view*>(user_data);
    if (!editable(view)) return 0;
    int& sel = view->selected[view->current];
    sel = std::max(sel - 1, 0);
    redraw(view);
    return 0;
}

int sample_editor_new_point_handler(void* user_data, window*, window_manager*) {
    auto* view = static_cast<envelope_editor_view*>(user_data);
    if (!editable(view)) return 0;
    const int env = view->current;
    {
        envelope_module_lock lock(view->module, view->net, "sample_editor_new_point_handler: mutex lock error %d\n");
        if (!lock.ok()) return 0;
        int count = 0;
        uint8_t* e = envelope_edit_chunk(view, env, &count);
        const int c = std::max(0, std::min(view->selected[env], count - 1));
        const int n = c + 1;
        // A point after the last one needs room below tick 65535.
        if (e && n == count && envelope_point_x(e, c) >= 0xFFFF) return 0;
        int created = 0;
        // Resizing may move the chunk, so the old pointer is replaced by the result and the
        // instrument's envelope pointers are refreshed before anything else uses them.
        e = static_cast<uint8_t*>(tembra_resize_chunk(view->module, SAMPLER_CHUNK_ENV + env,
                                                      uint32_t(SE_POINTS + 4 * (count + 1)), &created, 0, view->net));
        if (!e) return 0;
        // A chunk created just now has no gain yet; 100 is the normal value of the gain bar.
        if (created) e[SE_GAIN] = 100;
        sampler_refresh_envelope_ptrs(view->module, &view->data->inst, view->net);
        if (count == 0) {
            put_point(e, 0, 0, 0x4000);
        } else if (n < count) {
            // Opens slot n by moving the later points up by one. With four points and point 1
            // selected, n is 2 and two points (8 bytes) move from slot 2 to slot 3. The ranges
            // overlap, hence memmove.
            std::memmove(e + SE_POINTS + 4 * (n + 1), e + SE_POINTS + 4 * n, size_t(4 * (count - n)));
            // The old next point now sits in slot n + 1. The new one lands halfway: (10, 100) and
            // (20, 300) give (15, 200).
            put_point(e, n, (envelope_point_x(e, c) + envelope_point_x(e, n + 1)) >> 1,
                      (envelope_point_y(e, c) + envelope_point_y(e, n + 1)) >> 1);
        } else {
            // The distance shrinks as the zoom grows: 64 ticks at zoom 1, 16 at zoom 4, and never
            // below one. A zoom of 0 or less counts as 1.
            const int step = std::max(1, 64 / std::max(1, view->zoom));
            put_point(e, n, std::min(envelope_point_x(e, c) + step, 0xFFFF), envelope_point_y(e, c));
        }
        tbytes_put_le16(e + SE_COUNT, uint32_t(count + 1));
        // Sustain and loop fields hold point numbers, so those at or after the new slot go up by
        // one to keep naming the same point. With n = 2, index 2 becomes 3 and index 1 stays.
        for (uint32_t field : {SE_SUSTAIN, SE_LOOP_START, SE_LOOP_END}) {
            const int idx = int(tbytes_get_le16(e + field));
            if (idx >= n) tbytes_put_le16(e + field, uint32_t(std::min(idx + 1, 0xFFFF)));
        }
        view->selected[env] = n;
        envelope_rebuild_table(view, env);
    }
    redraw(view);
    changed(view);
    return 0;
}

int sample_editor_remove_point_handler(void* user_data, window*, window_manager*) {
    auto* view = static_cast<envelope_editor_view*>(user_data);
    if (!editable(view)) return 0;
    const int env = view->current;
    {
        envelope_module_lock lock(view->module, view->net, "sample_editor_remove_point_handler: mutex lock error %d\n");
        if (!lock.ok()) return 0;
        int count = 0;
        uint8_t* e = envelope_edit_chunk(view, env, &count);
        const int s = view->selected[env];
        // The last remaining point cannot be removed.
        if (!e || s < 0 || s >= count || count <= 1) return 0;
        // Closes the gap: with five points and point 1 removed, three points (12 bytes) move down
        // one slot. The chunk keeps its size; only the stored count drops.
        std::memmove(e + SE_POINTS + 4 * s, e + SE_POINTS + 4 * (s + 1), size_t(4 * (count - s - 1)));
        // The former second point is now the first and must start at tick 0, as
        // envelope_clamp_point_x requires. Only its x is overwritten; y is kept.
        if (s == 0) tbytes_put_le16(e + SE_POINTS, 0);
        count--;
        tbytes_put_le16(e + SE_COUNT, uint32_t(count));
        for (uint32_t field : {SE_SUSTAIN, SE_LOOP_START, SE_LOOP_END}) {
            int idx = int(tbytes_get_le16(e + field));
            // Numbers after the removed point drop by one. A number equal to it stays and so names
            // the point that followed, or the new last one. Removing point 2 of five turns 4 into
            // 3 and leaves 2; removing point 4 turns 4 into 3.
            if (idx > s) idx--;
            tbytes_put_le16(e + field, uint32_t(std::min(idx, count - 1)));
        }
        view->selected[env] = std::min(view->selected[env], count - 1);
        envelope_rebuild_table(view, env);
    }
    redraw(view);
    changed(view);
    return 0;
}

int sample_editor_enable_handler(void* user_data, window*, window_manager*) {
    auto* view = static_cast<envelope_editor_view*>(user_data);
    if (!editable(view)) return 0;
    {
        envelope_module_lock lock(view->module, view->net, "sample_editor_enable_handler: mutex lock error %d\n");
        if (!lock.ok()) return 0;
        uint8_t* e = envelope_edit_chunk(view, view->current, nullptr);
        if (!e) return 0;
        // Exclusive or flips only the on bit. The points are unchanged, so the instrument's
        // pointers and flags are updated and no table is rebuilt.
        tbytes_put_le16(e + SE_FLAGS, tbytes_get_le16(e + SE_FLAGS) ^ SAMPLER_ENV_ON);
        sampler_refresh_envelope_ptrs(view->module, &view->data->inst, view->net);
        sampler_update_envelope_flags(&view->data->inst);
    }
    redraw(view);
    changed(view);
    return 0;
}

void envelope_editor_menu(int x, int y, envelope_editor_view* view, window_manager* wm) {
    if (!editable(view)) return;
    const int env = view->current;
    int count = 0;
    const uint8_t* e = envelope_chunk(view, env, &count);
    if (!e) return;
    const int sel = view->selected[env];
    const bool point = sel >= 0 && sel < count;
    const uint32_t flags = tbytes_get_le16(e + SE_FLAGS);
    std::string items;
    if (point) {
        // These three entries appear only with a valid point selected, and their order must match
        // cases 0 to 2 below.
        for (int t : {ST_SET_SUSTAIN, ST_SET_LOOP_START, ST_SET_LOOP_END}) items += std::string(tembra_text(t)) + "\n";
    }
    // Adds one toggle line, with a mark between two \x01 bytes ahead of the text: \x1C when the
    // flag is set, a space when it is clear.
    auto check = [&](uint32_t bit, int text) {
        items += '\x01';
        items += (flags & bit) ? '\x1C' : ' ';
        items += '\x01';
        items += tembra_text(text);
        items += '\n';
    };
    check(SAMPLER_ENV_LOOP, ST_LOOP);
    check(SAMPLER_ENV_SUSTAIN, ST_SUSTAIN);
    char title[160];
    std::snprintf(title, sizeof title, "%s: %s", tembra_text(ST_ENVELOPE), envelope_name(env, 0));
    int choice = popup_menu_run(title, items.c_str(), x, y, wm->c_menu, wm);
    if (choice < 0) return;
    // Without the point entries the menu starts at the loop toggle, so its choice 0 is shifted to
    // case 3 and choice 1 to case 4.
    if (!point) choice += 3;
    {
        envelope_module_lock lock(view->module, view->net, "envelope_editor_menu: mutex lock error %d\n");
        if (!lock.ok()) return;
        // Fetched again under the lock, because the chunk may have been resized or moved while the
        // menu was open.
        uint8_t* w = envelope_edit_chunk(view, env, &count);
        if (!w) return;
        switch (choice) {
        case 0: tbytes_put_le16(w + SE_SUSTAIN, uint32_t(sel)); break;
        case 1: tbytes_put_le16(w + SE_LOOP_START, uint32_t(sel)); break;
        case 2: tbytes_put_le16(w + SE_LOOP_END, uint32_t(sel)); break;
        case 3: tbytes_put_le16(w + SE_FLAGS, tbytes_get_le16(w + SE_FLAGS) ^ SAMPLER_ENV_LOOP); break;
        case 4: tbytes_put_le16(w + SE_FLAGS, tbytes_get_le16(w + SE_FLAGS) ^ SAMPLER_ENV_SUSTAIN); break;
        default: break;
        }
        const uint32_t ls = tbytes_get_le16(w + SE_LOOP_START), le = tbytes_get_le16(w + SE_LOOP_END);
        // Keeps the loop start at or before its end: with the start at 5, setting the end to 2
        // swaps them into start 2 and end 5.
        if (le < ls) {
            tbytes_put_le16(w + SE_LOOP_START, le);
            tbytes_put_le16(w + SE_LOOP_END, ls);
        }
    }
    redraw(view);
    changed(view);
}
