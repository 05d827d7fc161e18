// The module view: its buttons, pointer gestures (select, move, link, pan,
// selection rectangle, layers, mute/solo/bypass, wheel and pinch zoom) and
// keys.  The drawing and the hit test are sound_net_redraw's.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>

#include "app/module_view/module_ctls.h"
#include "app/module_view/module_props.h"
#include "app/module_view/module_selector.h"
#include "app/module_view/sound_net.h"
#include "app/module_view/sound_net_internal.h"
#include "app/core/zintra_keymap_main.h"
#include "app/core/zintra_icons.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/controls/button.h"
#include "engine/controls/keymap.h"
#include "engine/controls/popup.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/tundo.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_undo.h"

namespace {

// Bits of an event's flags that wheel() treats as a held modifier. If one of them is set, the
// wheel changes module scales instead of the zoom.
constexpr uint16_t k_modifiers = 0x1F;
// A move event with this bit still updates positions and the view, but the move handlers skip the
// drawing for it.
constexpr uint16_t k_moves_queued = 0x40;
// Fallback colours by layer number. read_layer_colors() replaces one only when a theme is
// configured and has a key for that layer.
constexpr uint16_t k_layer_defaults[8] = {0x0000, 0x7C00, 0x03E0, 0x7FE0, 0x001F, 0x7C1F, 0x03FF, 0x7FFF};

// Callers add up in 64 bits and pass the sum here, so a far drag or a large zoom stops at the
// int32 limits instead of wrapping round.
int32_t clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

zintra_engine* engine_of(sound_net_view* v) { return v && v->main ? v->main->engine : nullptr; }

// Returns null when there is no engine, no net or no module with the selected number, so callers
// must test the result.
tembra_module* current_module(sound_net_view* v) {
    zintra_engine* e = engine_of(v);
    return e && e->net ? tembra_get_module(e->sel_module, e->net) : nullptr;
}

void redraw_view(sound_net_view* v, window_manager* wm) { draw_window(v->win, wm); }

// For changes that reach beyond this view, such as a hidden window or rebuilt module controls. The
// regions are recomputed before the drawing that relies on them.
void redraw_screen(window_manager* wm) {
    recalc_regions(wm);
    if (wm->root) draw_window(wm->root, wm);
}

// Steps from the value sound_net_zoom() reports, not from the raw module_zoom field. The lower
// limit is SOUND_NET_MIN_ZOOM; upwards only the int32 range stops it.
void zoom_step(zintra_engine* e, int step) {
    int64_t z = int64_t(sound_net_zoom(e)) + step;
    e->module_zoom = clamp32(std::max<int64_t>(z, SOUND_NET_MIN_ZOOM));
}

// ------------------------------------------------------------ init

window* make_button(sound_net_view* v, const char* name, int icon, uint32_t flags, window_action_handler handler,
                    int right, window_manager* wm) {
    int cs = wm->control_size;
    // The flags and the icon describe the next button to be made, so both have to be set before
    // new_window().
    wm->next.button_flags = flags;
    set_button_icon(icon, v->main_win);
    window* b = new_window(name, v->win->xsize - right - cs, 0, cs, cs, wm->c_btn, v->win, button_handler, wm);
    if (!b) return nullptr;
    // Repeats the formula of the starting x as a rule, 100 percent of the parent less right + cs,
    // so the button keeps its distance from the right edge when the view changes width.
    set_window_controller(b, 0, wm, {CTL_PERCENT, 100, CTL_SUB, right + cs, CTL_END});
    // The view is handed over as user_data, and the button handlers at the end cast it back to
    // sound_net_view.
    set_window_action_handler(b, handler, v);
    show_window(b);
    return b;
}

// Lays the buttons out from the right edge to the left. The offset grows only when a button is
// really made, so a skipped one leaves no gap: with cs = 40 and zoom buttons on, the menu button
// gets right = 80; without them it gets 0.
void make_buttons(sound_net_view* v, window_manager* wm) {
    int cs = wm->control_size;
    int right = 0;
    zintra_win_data* d = v->main;
    if (wm->zoom_buttons) {
        v->zoom_out_btn = make_button(v, "-", 15, BUTTON_NO_FRAME | BUTTON_AUTO_REPEAT, sound_net_zoom_out_handler,
                                      right, wm);
        right += cs;
        v->zoom_in_btn = make_button(v, "+", 14, BUTTON_NO_FRAME | BUTTON_AUTO_REPEAT, sound_net_zoom_in_handler,
                                     right, wm);
        right += cs;
    }
    v->menu_btn = make_button(v, zintra_get_text(ZT_MODULES_ROUTING_SHORT), 0, BUTTON_NO_FRAME, sound_net_menu_btn_handler, right, wm);
    right += cs;
    v->link_btn = make_button(v, "Link", 8, BUTTON_NO_FRAME, sound_net_link_btn_handler, right, wm);
    right += cs;
    if (!d->show_timeline) {
        v->timeline_btn = make_button(v, "Go to timeline", 6, BUTTON_NO_FRAME, sound_net_go_to_timeline_btn_handler,
                                      right, wm);
        right += cs;
    }
    // The icon pair must match the one in sound_net_selection_btn_handler(), which swaps it on
    // every click. As the last button in the row, this one needs no further step of the offset.
    if (d->show_sel_btn[ZINTRA_VIEW_MODULES])
        v->sel_btn = make_button(v, "Soundnet selection btn", v->edit_mode ? 21 : 22, BUTTON_NO_FRAME,
                                 sound_net_selection_btn_handler, right, wm);
}

void read_layer_colors(sound_net_view* v) {
    // Layer keys count only together with a "theme" key. Without it the default colours stay, even
    // if c_layer keys exist.
    bool themed = tconfig_get_str_value("theme", nullptr, nullptr) != nullptr;
    char key[16] = "c_layer0";
    for (int i = 0; i < 8; i++) {
        v->layer_colors[i] = k_layer_defaults[i];
        // Index 7 is the digit of "c_layer0", so the passes look up c_layer0 to c_layer7.
        key[7] = char('0' + i);
        if (!themed) continue;
        if (const char* t = tconfig_get_str_value(key, nullptr, nullptr)) v->layer_colors[i] = color_from_text(t);
    }
}

int view_init(window* win, sound_net_view* v, window_manager* wm) {
    v->win = win;
    v->main_win = static_cast<window*>(win->host_data);
    v->main = check_zintra_win(v->main_win, "sound_net_win_handler");
    // Without a valid main window v->main stays null, and sound_net_win_handler() then ignores
    // later events for this view.
    if (!v->main) return 0;
    // Publishes the view so that code holding only the main window can find it. view_close() takes
    // the pointer back.
    v->main->sound_net = v;
    v->link_gesture = 0;
    try {
        // Running out of memory is not fatal here. The vector stays empty, and the loops over
        // items in this file stop at the smaller of item_count and items.size().
        v->items.assign(16, sound_net_item{});
    } catch (const std::bad_alloc&) {
        tlog_printf("sound_net_win_handler(): no memory for the items\n");
    }
    v->item_count = 0;
    v->highlight_module = -1;
    v->link_src = -1;
    v->msb_module = -1;

    // The key gives the number of grid cells per 1024 units. The clamp keeps the cell size between
    // 1 and 1024: the default 64 gives 1024 / 64 = 16, and 0 or a negative value is taken as 1.
    int mgrid = std::clamp(tconfig_get_int_value("mgrid", 64, nullptr), 1, 1024);
    v->grid_x = v->grid_y = 1024 / mgrid;
    v->snap = 1;
    // Has to be settled before make_buttons(), because the selection button's icon depends on it.
    v->edit_mode = get_edit_mode(ZINTRA_VIEW_MODULES, 0, v->main_win) == 1 ? 1 : 0;
    make_buttons(v, wm);

    int min_num = tconfig_get_int_value("synths_min_num", wm->touch_control ? 6 : 8, nullptr);
    v->xsize_divider = std::max(tconfig_get_int_value("synth_xsize_divider", min_num, nullptr), 1);
    // The default box width is three "#" characters of the window's font plus 2 pixels, so it
    // follows the font size.
    v->min_box_xsize = tconfig_get_int_value("synth_min_xsize", 3 * font_string_x_size("#", win->font, wm) + 2, nullptr);
    v->ysize_multiplier = tconfig_get_int_value("synth_ysize_multiplier", 80, nullptr);

    tembra_net* net = sound_net_net(v->main);
    // With no net, or with a size of zero or less, the length is 0 and the buffers below are
    // simply empty. The two spectrum arrays hold half as many entries as the FFT input.
    size_t fft = net && net->fft_size > 0 ? size_t(net->fft_size) : 0;
    try {
        v->fft_re.assign(fft, 0);
        v->fft_im.assign(fft, 0);
        v->spectrum.assign(fft / 2, 0);
        v->spectrum_time.assign(fft / 2, 0);
    } catch (const std::bad_alloc&) {
        tlog_printf("sound_net_win_handler(): no memory for the spectrum\n");
    }
    v->window_gain = 1.0f;
    // The handle and the panel are stored as fractions of 4096. The handle starts at its upper
    // limit and the panel at its lower one; spectrum_drag() keeps both within 0 to 4096.
    v->handle_x = 4096;
    v->panel_y = 0;

    v->show_layers = uint8_t(tconfig_get_int_value("show_layers", 0, nullptr) != 0);
    read_layer_colors(v);
    // Only the presence of the key matters: "no_scopes" with any value at all hides the scopes.
    // The levels below work the same way.
    v->show_scopes = !tconfig_get_str_value("no_scopes", nullptr, nullptr);
    v->show_levels = !tconfig_get_str_value("no_levels", nullptr, nullptr);
    v->show_msb = uint8_t(tconfig_get_int_value("show_msb", 0, nullptr) != 0);
    int msb_scale = tconfig_get_int_value("msb_scale", 256, nullptr);
    // msb_scale is a factor out of 256, reduced by a further 204 / 256. With the default 256 and a
    // control size of 40 this gives 40 * 204 / 256 = 31 pixels.
    int64_t size = int64_t(wm->control_size) * (int64_t(msb_scale) * 204 / 256) / 256;
    // The button must hold one line of text with a margin above and below, so a small msb_scale
    // cannot shrink it past that. The clamp after it fits the result into the 16-bit field.
    size = std::max<int64_t>(size, font_char_y_size(win->font, wm) + 2 * wm->half_interval);
    v->msb_size = uint16_t(std::clamp<int64_t>(size, 1, 0xFFFF));
    sound_net_calc_max_box_size(v);
    return 0;
}

// Undoes view_init(). The main window's pointer is cleared only if it still names this view, so a
// newer view is not unhooked by mistake. The destructor is called by hand because the object was
// built in the window's own data block; v must not be used afterwards.
void view_close(sound_net_view* v) {
    if (v->spectrogram) remove_image(v->spectrogram);
    v->spectrogram = nullptr;
    if (v->main && v->main->sound_net == v) v->main->sound_net = nullptr;
    v->~sound_net_view();
}

// ------------------------------------------------------------ pointer

struct press_pos {
    int x, y;
};

press_pos local(window_event* ev, sound_net_view* v) { return {ev->x - v->win->screen_x, ev->y - v->win->screen_y}; }

// Converts a point of the view into the net's coordinates with the current zoom and offset, and
// leaves it in pending_x and pending_y of the main window.
void set_pending(sound_net_view* v, int x, int y) {
    zintra_engine* e = engine_of(v);
    int zoom = sound_net_zoom(e);
    v->main->pending_x = sound_net_coord(x, e->view_x, zoom, v->win->xsize, 0);
    v->main->pending_y = sound_net_coord(y, e->view_y, zoom, v->win->ysize, 0);
}

// Finds the range of positions of the modules in use, for the limits in pan(). It is taken once at
// the press, not on each move. With no module in use the box is the single point 0, 0.
void bounding_box(sound_net_view* v) {
    tembra_net* net = sound_net_net(v->main);
    v->min_x = v->min_y = 0;
    v->max_x = v->max_y = 0;
    bool first = true;
    for (uint32_t i = 0; net && i < net->slot_count; i++) {
        const tembra_module& m = net->modules[i];
        if (!(m.flags & TEMBRA_USED)) continue;
        // The first module in use seeds the box, so the origin does not count as a position: one
        // module at 700, 300 gives 700..700 and 300..300, not 0..700.
        if (first) {
            v->min_x = v->max_x = m.x;
            v->min_y = v->max_y = m.y;
            first = false;
            continue;
        }
        v->min_x = std::min(v->min_x, m.x), v->max_x = std::max(v->max_x, m.x);
        v->min_y = std::min(v->min_y, m.y), v->max_y = std::max(v->max_y, m.y);
    }
}

void wheel(sound_net_view* v, window_event* ev, window_manager* wm) {
    zintra_engine* e = engine_of(v);
    int dir = (ev->key & WM_WHEEL_UP) ? 1 : -1;
    // A plain wheel zooms. Ctrl scales the current module and Shift the common module_scale; with
    // both held, both change.
    if (!(ev->flags & k_modifiers)) {
        zoom_step(e, dir * SOUND_NET_ZOOM_STEP);
    } else {
        int step = (ev->flags & KEYMOD_CTRL) ? dir * 32 : 0;
        if (ev->flags & KEYMOD_SHIFT) e->module_scale = clamp32(std::max<int64_t>(int64_t(e->module_scale) + dir * 32, 0));
        tembra_module* m = current_module(v);
        if (step && m) {
            int old = m->scale;
            // The sum is made in int and clamped before the cast, since the field has only 16
            // bits: 32760 + 32 ends at 32767.
            m->scale = int16_t(std::clamp(old + step, 0, int(INT16_MAX)));
            // The action carries the scale from before the change. Closing the undo level straight
            // away makes each wheel event its own undo step.
            undo_action a{};
            a.type = ZINTRA_ACT_MODULE_SCALE;
            a.p0 = e->sel_module;
            a.p1 = old;
            if (int r = undo_add_action(&a, &e->undo)) tlog_printf("sound_net_win_handler(): undo error %d\n", r);
            undo_next_level(&e->undo);
        }
    }
    redraw_view(v, wm);
}

void left_press(sound_net_view* v, window_event* ev, int x, int y, window_manager* wm, bool* module_hit) {
    zintra_engine* e = engine_of(v);
    tembra_net* net = e->net;
    int cs = wm->control_size;
    // Any move still open is finished first, because the press positions it started from are
    // overwritten further down.
    sound_net_finish_moving_modules(v);
    v->dclick_action = 0;
    // Saved before sound_net_select_module() changes the selection. It is the source of a link in
    // link mode and tells whether a double click hit the module that was already current.
    int was_current = e->sel_module;
    v->press_x = v->last_x = x;
    v->press_y = v->last_y = y;
    v->travel_x = v->travel_y = 0;
    sound_net_hit hit{x, y, -1};
    // With 0 as the second argument the call is used as a hit test: it returns what lies under the
    // point and puts the module's number into hit.module.
    int code = sound_net_redraw(v, 0, &hit);
    switch (code) {
    case SOUND_NET_HIT_NONE:
        // On empty space edit_mode 1 drags the view, and otherwise a selection rectangle starts.
        // Ctrl keeps the old selection so that the rectangle adds to it.
        if (v->edit_mode == 1) {
            v->drag_mode = SOUND_NET_DRAG_PAN;
        } else {
            v->drag_mode = SOUND_NET_DRAG_RECT;
            if (!(ev->flags & KEYMOD_CTRL)) sound_net_unselect_all(v);
        }
        break;
    case SOUND_NET_HIT_MODULE: {
        // Link mode serves one press on a module: the link runs from the module that was current
        // to the one pressed. The mode ends even if no link could be made, for example on a press
        // on the same module.
        if (v->link_mode) {
            if (was_current != hit.module && tembra_get_module(was_current, net) && tembra_get_module(hit.module, net))
                sound_net_record_link(e, was_current, hit.module);
            v->link_mode = 0;
        }
        v->drag_mode = SOUND_NET_DRAG_MODULE;
        if (tembra_module* m = tembra_get_module(hit.module, net)) {
            v->drag_base_x = m->x;
            v->drag_base_y = m->y;
        }
        sound_net_select_module(v->main_win, hit.module, (ev->flags & KEYMOD_CTRL) ? 1 : 0, 0);
        int count = std::min<int>(v->item_count, int(v->items.size()));
        // Stores where each shown module stood at the press. move_modules() works from these
        // positions, so modules moved together keep their own starting points.
        for (int i = 0; i < count; i++) {
            sound_net_item& it = v->items[size_t(i)];
            tembra_module* m = tembra_get_module(it.module, net);
            if (!m || it.hidden) continue;
            it.drag_x = m->x;
            it.drag_y = m->y;
            it.press_layer = it.layer;
        }
        *module_hit = true;
        break;
    }
    case SOUND_NET_HIT_SPECTRUM:
        v->drag_mode = SOUND_NET_DRAG_SPECTRUM;
        v->drag_base_x = v->handle_x;
        v->drag_base_y = v->panel_y;
        break;
    case SOUND_NET_HIT_LAYERS: {
        int row = cs > 0 ? y / cs : 0;
        if (row >= 0 && row < 8) {
            // The left column switches a layer's visibility, the rest of the row makes it the
            // current layer. The row is remembered so that layer_drag() does not switch the same
            // one again at the next small move.
            if (x <= cs) {
                v->drag_mode = SOUND_NET_DRAG_LAYER_VISIBLE;
                e->layer_mask ^= int32_t(1u << row);
            } else {
                v->drag_mode = SOUND_NET_DRAG_LAYER;
                e->cur_layer = row;
            }
            v->layer_row = uint8_t(row);
        }
        break;
    }
    case SOUND_NET_HIT_MUTE:
    case SOUND_NET_HIT_SOLO:
    case SOUND_NET_HIT_BYPASS:
        // The hit code is reused as the drag mode, so the HIT and DRAG constants for these three
        // must keep equal values. Nothing is switched yet: pointer_up() acts if the release is on
        // the same button.
        v->drag_mode = uint8_t(code);
        v->msb_module = hit.module;
        break;
    default: break;
    }
    // A double click counts only if the press before it ended in the same drag mode. Action 1
    // needs a module that was already current, action 2 empty space. Both are only noted here and
    // carried out at the release.
    if ((ev->flags & EVF_DOUBLE_CLICK) && v->drag_mode == v->prev_drag_mode) {
        if (code == SOUND_NET_HIT_MODULE && hit.module == was_current) {
            v->dclick_action = 1;
        } else if (v->drag_mode == SOUND_NET_DRAG_PAN || v->drag_mode == SOUND_NET_DRAG_RECT) {
            v->dclick_action = 2;
            *module_hit = true;
        }
    }
    // Must be set before sound_net_touch_down(), which starts a pinch when it finds both pointers
    // down.
    v->pointer0_down = 1;
    sound_net_touch_down(ev, v, wm);
}

int pointer_down(sound_net_view* v, window_event* ev, window_manager* wm) {
    zintra_engine* e = engine_of(v);
    if (!e || !e->net) return 1;
    auto [x, y] = local(ev, v);
    if (ev->key & (WM_WHEEL_UP | WM_WHEEL_DOWN)) {
        wheel(v, ev, wm);
        return 1;
    }
    if (ev->key & WM_BUTTON_RIGHT) {
        // Taken before the menu runs, so the position is that of the click and not of the pointer
        // when an item is chosen.
        set_pending(v, x, y);
        int item = popup_menu_run(zintra_get_text(ZT_MODULES_ROUTING_SHORT), v->menu_text, POPUP_AT_POINTER, POPUP_AT_POINTER, wm->c_menu, wm);
        // A negative result means that no item was chosen.
        if (item >= 0) module_menu_op(v, item);
        return 1;
    }
    bool module_hit = false;
    if (ev->key & WM_BUTTON_LEFT) {
        left_press(v, ev, x, y, wm, &module_hit);
    } else if (ev->key & WM_BUTTON_MIDDLE) {
        // The middle button pans whatever edit_mode says and wherever it is pressed.
        v->drag_mode = SOUND_NET_DRAG_PAN;
        v->press_x = v->last_x = x;
        v->press_y = v->last_y = y;
    }
    if ((ev->key & WM_BUTTON_MIDDLE) || v->drag_mode == SOUND_NET_DRAG_PAN || v->drag_mode == SOUND_NET_DRAG_RECT) {
        set_pending(v, x, y);
        // For a pan drag_base holds the view offset at the press, whereas a module drag keeps the
        // module's position in the same two fields.
        v->drag_base_x = e->view_x;
        v->drag_base_y = e->view_y;
        bounding_box(v);
    }
    if (module_hit) {
        // After a selection change the module controls must be rebuilt for the new module. They
        // lie outside this view, hence the redraw of the whole screen.
        module_ctls_reinit(v->main_win, 0);
        redraw_screen(wm);
    } else {
        redraw_view(v, wm);
    }
    return 1;
}

// Places the selected modules from their press positions plus the whole pointer distance since the
// press. Rounding and grid snapping therefore do not add up from event to event.
bool move_modules(sound_net_view* v, int x, int y) {
    zintra_engine* e = engine_of(v);
    tembra_net* net = e->net;
    int zoom = sound_net_zoom(e);
    int dx = sound_net_length(x - v->press_x, zoom, v->win->xsize, 0);
    int dy = sound_net_length(y - v->press_y, zoom, v->win->ysize, 0);
    bool changed = false;
    int count = std::min<int>(v->item_count, int(v->items.size()));
    for (int i = 0; i < count; i++) {
        const sound_net_item& it = v->items[size_t(i)];
        tembra_module* m = tembra_get_module(it.module, net);
        if (!m || it.hidden || !sound_net_is_shown_selected(m)) continue;
        int nx = clamp32(int64_t(it.drag_x) + dx), ny = clamp32(int64_t(it.drag_y) + dy);
        sound_net_snap_to_grid(&nx, &ny, v);
        // Compares the snapped position with the present one, so a pointer move too short to reach
        // the next grid line causes no redraw.
        if (nx != m->x || ny != m->y) changed = true;
        m->x = nx;
        m->y = ny;
    }
    if (changed) v->moved = 1;
    return changed;
}

bool pan(sound_net_view* v, int x, int y) {
    zintra_engine* e = engine_of(v);
    int zoom = sound_net_zoom(e);
    int sx = v->win->xsize, sy = v->win->ysize;
    int64_t ox = int64_t(v->drag_base_x) + sound_net_length(x - v->press_x, zoom, sx, 0);
    int64_t oy = int64_t(v->drag_base_y) + sound_net_length(y - v->press_y, zoom, sy, 0);
    // Keeps the box of module positions from leaving the window. 131072 / zoom is half the window
    // in net units, 512 at zoom 256. If the window's start lies past hi, the offset is set so that
    // hi sits on that edge: with hi = 1000 it becomes -512 - 1000 + 512 = -1000.
    auto limit = [&](int64_t off, int size, int32_t lo, int32_t hi) {
        int64_t edge = 131072 / zoom;
        if (sound_net_coord(0, clamp32(off), zoom, size, 0) > hi) off = -edge - hi + 512;
        if (sound_net_coord(size, clamp32(off), zoom, size, 0) < lo) off = edge - lo + 512;
        return clamp32(off);
    };
    int32_t nx = limit(ox, sx, v->min_x, v->max_x), ny = limit(oy, sy, v->min_y, v->max_y);
    bool changed = nx != e->view_x || ny != e->view_y;
    e->view_x = nx;
    e->view_y = ny;
    return changed;
}

bool spectrum_drag(sound_net_view* v, int x, int y, window_manager* wm) {
    int32_t hx = v->handle_x, py = v->panel_y;
    // The distance is turned into a share of the window's width: 100 pixels in a window 400 wide
    // move the handle by 1024.
    if (v->win->xsize > 0)
        v->handle_x = clamp32(std::clamp<int64_t>(
            v->drag_base_x + int64_t(x - v->press_x) * 4096 / v->win->xsize, 0, 4096));
    // The span is negative when the view is taller than one control, so dragging up raises
    // panel_y. With a control size of 40 and a height of 440 it is -400, and 100 pixels up give
    // -100 * 4096 / -400 = 1024.
    int span = wm->control_size - v->win->ysize;
    if (span != 0)
        v->panel_y = clamp32(std::clamp<int64_t>(v->drag_base_y + int64_t(y - v->press_y) * 4096 / span, 0, 4096));
    return hx != v->handle_x || py != v->panel_y;
}

bool layer_drag(sound_net_view* v, int y, window_manager* wm) {
    zintra_engine* e = engine_of(v);
    int cs = wm->control_size;
    // y is tested before the division, because integer division rounds towards zero and -5 / 40
    // would count as row 0.
    int row = cs > 0 && y >= 0 ? y / cs : -1;
    if (row < 0 || row > 7) return false;
    if (v->drag_mode == SOUND_NET_DRAG_LAYER) {
        bool changed = e->cur_layer != row;
        e->cur_layer = row;
        return changed;
    }
    // A visibility drag flips a row when the pointer enters it, not on each move inside it. Coming
    // back to a row flips it again.
    if (row == v->layer_row) return false;
    e->layer_mask ^= int32_t(1u << row);
    v->layer_row = uint8_t(row);
    return true;
}

int pointer_move(sound_net_view* v, window_event* ev, window_manager* wm) {
    zintra_engine* e = engine_of(v);
    if (!e || !e->net) return 1;
    // Runs before the drag code so that the pointer position is up to date. While a pinch is on,
    // it alone moves the view and the drag below is left out.
    sound_net_touch_move(ev, v, wm);
    if (v->pinch) return 1;
    auto [x, y] = local(ev, v);
    if (ev->key & WM_BUTTON_LEFT) {
        // Adds up the path, not the distance from the press: 20 pixels right and 20 back make 40.
        // A drag that returns to its start is thus not taken for a double click in pointer_up().
        v->travel_x = clamp32(int64_t(v->travel_x) + std::abs(int64_t(x) - v->last_x));
        v->travel_y = clamp32(int64_t(v->travel_y) + std::abs(int64_t(y) - v->last_y));
    }
    bool moved_pointer = x != v->last_x || y != v->last_y;
    v->last_x = x;
    v->last_y = y;
    // The last position is already stored by now, so it stays current while the pointer hovers
    // with no button held.
    if (!(ev->key & (WM_BUTTON_LEFT | WM_BUTTON_MIDDLE))) return 0;
    bool changed = false;
    switch (v->drag_mode) {
    case SOUND_NET_DRAG_MODULE:
        if (!current_module(v)) break;
        // Shift turns a module drag into pulling a link. The gesture then holds until the release,
        // even if Shift is let go, so the modules do not jump after the pointer.
        if ((ev->flags & KEYMOD_SHIFT) || v->link_gesture) {
            v->link_gesture = 1;
            v->link2 = 1;
            v->link_src = e->sel_module;
            v->link_x = x;
            v->link_y = y;
            changed = true;
        } else {
            changed = move_modules(v, x, y);
        }
        break;
    case SOUND_NET_DRAG_PAN: changed = pan(v, x, y); break;
    case SOUND_NET_DRAG_RECT: changed = moved_pointer; break;
    case SOUND_NET_DRAG_SPECTRUM: changed = spectrum_drag(v, x, y, wm); break;
    case SOUND_NET_DRAG_LAYER:
    case SOUND_NET_DRAG_LAYER_VISIBLE: changed = layer_drag(v, y, wm); break;
    default: break;
    }
    // The new state is already stored, so skipping the draw loses nothing: the next drawn event
    // shows it.
    if (changed && !(ev->flags & k_moves_queued)) redraw_view(v, wm);
    return 1;
}

// Freezes zoom, offset and reference point for the pinch. It is taken again whenever a pointer
// joins or leaves, since otherwise the switch between midpoint and single pointer would make the
// view jump.
void take_pinch_base(sound_net_view* v, int mid_x, int mid_y) {
    zintra_engine* e = engine_of(v);
    v->pinch_zoom = sound_net_zoom(e);
    v->pinch_off_x = e->view_x;
    v->pinch_off_y = e->view_y;
    v->pinch_mid_x = mid_x;
    v->pinch_mid_y = mid_y;
}

int pointer_up(sound_net_view* v, window_event* ev, window_manager* wm) {
    zintra_engine* e = engine_of(v);
    if (!e || !e->net) return 1;
    auto [x, y] = local(ev, v);
    int cs = wm->control_size;
    if (ev->key & WM_BUTTON_LEFT) {
        sound_net_finish_moving_modules(v);
        if (v->dclick_action) {
            // The action runs only if the pointer travelled less than a third of a control on each
            // axis, 13 pixels for a size of 40. A longer drag cancels it, and the ordinary release
            // work is skipped as well.
            if (v->travel_x < cs / 3 && v->travel_y < cs / 3) {
                if (v->dclick_action == 1 && current_module(v)) show_module_props(v->main_win);
                if (v->dclick_action == 2) module_selector_create(0, v->main_win);
            }
        } else {
            switch (v->drag_mode) {
            case SOUND_NET_DRAG_MODULE:
                // A link pulled by this pointer ends at the release point. If the second pointer
                // was pulling it, link2 alone is set and its last known position is used.
                if (v->link_gesture)
                    sound_net_link_to_point(x, y, v);
                else if (v->link2)
                    sound_net_link_to_point(v->link_x, v->link_y, v);
                break;
            case SOUND_NET_DRAG_RECT: {
                int count = std::min<int>(v->item_count, int(v->items.size()));
                for (int i = 0; i < count; i++) {
                    sound_net_item& it = v->items[size_t(i)];
                    // Clearing the mark here keeps an item of this rectangle from counting in the
                    // next one.
                    if (it.hidden || !it.inside) continue;
                    it.inside = 0;
                    tembra_module* m = tembra_get_module(it.module, e->net);
                    // The flag word is changed by an atomic OR, so a change another thread makes
                    // to its other bits at the same time is not lost.
                    if (m && !(m->flags & TEMBRA_SELECTED))
                        tembra_shared(m->flags).fetch_or(TEMBRA_SELECTED, std::memory_order_relaxed);
                }
                break;
            }
            case SOUND_NET_DRAG_MUTE:
            case SOUND_NET_DRAG_SOLO:
            case SOUND_NET_DRAG_BYPASS: {
                sound_net_hit hit{x, y, -1};
                // Acts only when the release hits the same kind of button on the same module as
                // the press, so sliding off cancels the click.
                if (sound_net_redraw(v, 0, &hit) == v->drag_mode && hit.module == v->msb_module)
                    change_module_MSB(v->main_win, v->drag_mode - SOUND_NET_DRAG_MUTE, 0, v->msb_module);
                break;
            }
            default: break;
            }
        }
    }
    v->pointer0_down = 0;
    // If the other finger is still down, the pinch goes on as a one-finger pan from that finger's
    // position.
    if (v->pinch && v->pointer1_down)
        take_pinch_base(v, v->p1_x, v->p1_y);
    else
        v->pinch = 0;
    // Must come before the reset of dclick_action and drag_mode below. left_press() compares the
    // value at the next press.
    v->prev_drag_mode = v->dclick_action ? 0 : v->drag_mode;
    v->dclick_action = 0;
    v->link_gesture = 0;
    v->link2 = 0;
    v->link_mode = 0;
    v->drag_mode = SOUND_NET_DRAG_NONE;
    v->msb_module = -1;
    redraw_view(v, wm);
    return 1;
}

// ------------------------------------------------------------ second pointer

int pointer2(sound_net_view* v, window_event* ev, window_manager* wm) {
    // Takes part only for pointer number 1; other extra pointers are swallowed.
    if (ev->scancode != 1) return 1;
    zintra_engine* e = engine_of(v);
    if (!e || !e->net) return 1;
    auto [x, y] = local(ev, v);
    bool dragging = v->drag_mode == SOUND_NET_DRAG_MODULE && current_module(v);
    switch (ev->type) {
    case EV_POINTER2_DOWN:
    case EV_POINTER2_MOVE:
        // While the first pointer holds a module, the second pulls a link from it instead of
        // starting a pinch.
        if (dragging) {
            v->link_x = x;
            v->link_y = y;
            v->link_src = e->sel_module;
            v->link2 = 1;
            redraw_view(v, wm);
        } else if (ev->type == EV_POINTER2_DOWN) {
            // Set before the call for the same reason as pointer0_down in left_press().
            v->pointer1_down = 1;
            sound_net_touch_down(ev, v, wm);
        } else {
            sound_net_touch_move(ev, v, wm);
        }
        return 1;
    case EV_POINTER2_UP:
        if (dragging) {
            v->link2 = 0;
            sound_net_link_to_point(x, y, v);
            redraw_view(v, wm);
            return 1;
        }
        v->pointer1_down = 0;
        if (v->pinch && v->pointer0_down)
            take_pinch_base(v, v->p0_x, v->p0_y);
        else
            v->pinch = 0;
        return 1;
    default: return 1;
    }
}

// ------------------------------------------------------------ keys

int key_down(sound_net_view* v, window_event* ev, window_manager* wm) {
    // Turns the key into a command number of module_menu_op(). The popup menu passes its item
    // index to the same function, so these numbers must stay in step with the order of the menu's
    // lines. Keys with no command here return 0, that is, not handled.
    int action = keymap_get_action(nullptr, ZINTRA_KEYMAP_MAIN, ev->key, ev->flags & 7, 0, 0, wm);
    int command;
    switch (action) {
    case KM_NEW: command = 0; break;
    case KM_SELECT_ALL: command = 6; break;
    case KM_CUT: command = 7; break;
    case KM_COPY: command = 8; break;
    case KM_PASTE: command = 9; break;
    case KM_DETACH: command = 10; break;
    case KM_BACKSPACE:
    case KM_DEL: command = 1; break;
    default: return 0;
    }
    module_menu_op(v, command);
    return 1;
}

}  // namespace

// ------------------------------------------------------------ handler

int sound_net_win_handler(window_event* ev, window_manager* wm) {
    // Answered before the window is looked at, because the reply gives the size of the data block
    // in which the view will be built.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(sound_net_view));
    window* win = ev->target;
    auto* v = win ? static_cast<sound_net_view*>(win->data) : nullptr;
    if (!v) return 0;
    if (ev->type == EV_INIT) {
        // The block is raw memory until this point. Constructing the view in place gives its
        // vectors and pointers valid starting values.
        new (v) sound_net_view{};
        return view_init(win, v, wm);
    }
    if (!v->main) return 0;
    switch (ev->type) {
    case EV_CLOSE: view_close(v); return 0;
    case EV_DRAW:
        // The largest box size depends on the screen, so a changed width is picked up at the next
        // draw, before the boxes are laid out.
        if (v->screen_xsize != wm->screen_xsize) sound_net_calc_max_box_size(v);
        v->screen_xsize = wm->screen_xsize;
        v->screen_ysize = wm->screen_ysize;
        sound_net_redraw(v, 1, nullptr);
        return 1;
    // Treats both pointers as released, so a release that never reaches this window cannot leave a
    // pinch or a move open.
    case EV_FOCUS_OUT:
        sound_net_finish_moving_modules(v);
        v->pointer0_down = v->pointer1_down = v->pinch = 0;
        return 0;
    case EV_POINTER_DOWN: return pointer_down(v, ev, wm);
    case EV_POINTER_MOVE: return pointer_move(v, ev, wm);
    case EV_POINTER_UP: return pointer_up(v, ev, wm);
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE: return pointer2(v, ev, wm);
    case EV_KEY_DOWN: return key_down(v, ev, wm);
    default: return 0;
    }
}

void sound_net_calc_max_box_size(sound_net_view* v) {
    if (!v || !v->win) return;
    window_manager* wm = v->win->wm;
    double scale = wm->scale > 0 ? double(wm->scale) : 1.0;
    int max;
    // The limit is a physical size: 0.4 inch on a touch screen and 0.73 inch otherwise, times the
    // interface scale. If more than 15 such boxes fit across a touch screen, half an inch is used:
    // at 160 ppi and scale 1, 64 pixels fit 20 times into 1280, so it becomes 80.
    if (wm->touch_control) {
        max = int(scale * 0.4 * wm->ppi);
        if (max > 0 && wm->screen_xsize / max > 15) max = int(wm->ppi * 0.5);
    } else {
        max = int(scale * 0.73 * wm->ppi);
    }
    // The word "Generator" must fit into a box, whatever the screen says. A configured
    // synth_max_xsize replaces the result entirely.
    int w = font_string_x_size("Generator", v->win->font, wm) + 1;
    if (w >= max) max = w + 2;
    v->max_box_xsize = tconfig_get_int_value("synth_max_xsize", max, nullptr);
}

// ------------------------------------------------------------ pinch

void sound_net_touch_down(window_event* ev, sound_net_view* v, window_manager*) {
    if (!v || !v->win) return;
    auto [x, y] = local(ev, v);
    bool second = ev->type == EV_POINTER2_DOWN;
    (second ? v->p1_x : v->p0_x) = x;
    (second ? v->p1_y : v->p0_y) = y;
    // A pinch starts with whichever pointer comes down second. The squared distance is capped to
    // the 32 bits int_sqrt() is given, and the result is at least 1 because later moves divide by
    // it.
    if (v->pointer0_down && v->pointer1_down && !v->pinch) {
        v->pinch = 1;
        int64_t dx = int64_t(v->p1_x) - v->p0_x, dy = int64_t(v->p1_y) - v->p0_y;
        uint64_t sq = uint64_t(dx * dx + dy * dy);
        v->pinch_dist = std::max<int32_t>(int32_t(int_sqrt(uint32_t(std::min<uint64_t>(sq, UINT32_MAX)))), 1);
    }
    if (v->pinch)
        take_pinch_base(v, v->p0_x + (v->p1_x - v->p0_x) / 2, v->p0_y + (v->p1_y - v->p0_y) / 2);
}

namespace {

// Converts pixels to net units; at zoom 256 the window spans 1024 of them. 100 pixels in a window
// of 400 are 100 * 1024 / 400 = 256 units, and 128 at zoom 512. The two limits keep the divisors
// above zero.
int64_t pinch_length(int64_t d, int64_t zoom, int size) {
    return ((d * 256) / std::max<int64_t>(zoom, 1) * 1024) / std::max(size, 1);
}

}  // namespace

void sound_net_touch_move(window_event* ev, sound_net_view* v, window_manager* wm) {
    if (!v || !v->win) return;
    auto [x, y] = local(ev, v);
    bool second = ev->type == EV_POINTER2_MOVE;
    (second ? v->p1_x : v->p0_x) = x;
    (second ? v->p1_y : v->p0_y) = y;
    if (!v->pinch) return;
    zintra_engine* e = engine_of(v);
    if (!e) return;
    int sx = v->win->xsize, sy = v->win->ysize;
    if (v->pointer0_down && v->pointer1_down) {
        int64_t dx = int64_t(v->p1_x) - v->p0_x, dy = int64_t(v->p1_y) - v->p0_y;
        uint64_t sq = uint64_t(dx * dx + dy * dy);
        int64_t dist = std::max<int64_t>(int_sqrt(uint32_t(std::min<uint64_t>(sq, UINT32_MAX))), 1);
        int64_t zb = v->pinch_zoom;
        // Scales the zoom from the start of the pinch, not the last one, so rounding does not
        // build up: fingers going from 200 to 300 pixels apart turn 256 into 384.
        int64_t zn = std::max<int64_t>(zb * dist / std::max(v->pinch_dist, 1), SOUND_NET_MIN_ZOOM);
        zn = std::min<int64_t>(zn, INT32_MAX);
        int64_t mx = v->p0_x + (int64_t(v->p1_x) - v->p0_x) / 2, my = v->p0_y + (int64_t(v->p1_y) - v->p0_y) / 2;
        e->module_zoom = int32_t(zn);
        // The first term follows the midpoint; the other two hold the spot under the fingers still
        // while the zoom changes about the window's centre. With a midpoint resting at 300 in a
        // window of 400 and the zoom going from 256 to 512, the offset changes by 128 - 256 =
        // -128.
        e->view_x = clamp32(v->pinch_off_x + pinch_length(mx - v->pinch_mid_x, zb, sx) +
                            pinch_length(mx - sx / 2, zn, sx) - pinch_length(mx - sx / 2, zb, sx));
        e->view_y = clamp32(v->pinch_off_y + pinch_length(my - v->pinch_mid_y, zb, sy) +
                            pinch_length(my - sy / 2, zn, sy) - pinch_length(my - sy / 2, zb, sy));
    } else {
        // With one finger left the zoom stays and the view just follows that finger from the base
        // taken when the other one was lifted.
        int px = v->pointer0_down ? v->p0_x : v->p1_x, py = v->pointer0_down ? v->p0_y : v->p1_y;
        int64_t z = sound_net_zoom(e);
        e->view_x = clamp32(v->pinch_off_x + pinch_length(int64_t(px) - v->pinch_mid_x, z, sx));
        e->view_y = clamp32(v->pinch_off_y + pinch_length(int64_t(py) - v->pinch_mid_y, z, sy));
    }
    if (!(ev->flags & k_moves_queued)) redraw_view(v, wm);
}

// ------------------------------------------------------------ operations

void sound_net_link_module(window* main_win) {
    sound_net_view* v = sound_net_get_view(main_win);
    if (!v) return;
    // Arms or disarms link mode. The link itself is made in left_press() by the next press on a
    // module.
    v->link_mode = !v->link_mode;
    redraw_screen(main_win->wm);
}

void sound_net_go_to_timeline(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "sound_net_go_to_timeline");
    if (!d || d->show_timeline || !d->sound_net_main_win) return;
    // Disarms link mode before the view disappears, so that a press after its return does not make
    // an unexpected link.
    if (auto* v = static_cast<sound_net_view*>(d->sound_net)) v->link_mode = 0;
    hide_window(d->sound_net_main_win);
    redraw_screen(main_win->wm);
}

void sound_net_activity_redraw(window* main_win) {
    sound_net_view* v = sound_net_get_view(main_win);
    // The view's own window: the pane around it is wholly covered by its
    // children (the view and its toolbar), so its region is always empty.
    if (v && v->win && window_is_visible(v->win)) sound_net_redraw(v, 1, nullptr);
}

// Links the current module to the one under the point. Dropping on anything other than a module,
// or on the current module itself, does nothing, which is how a user gives up a link.
void sound_net_link_to_point(int x, int y, sound_net_view* view) {
    zintra_win_data* d = view ? view->main : nullptr;
    tembra_net* net = sound_net_net(d);
    if (!net) return;
    sound_net_hit hit{x, y, -1};
    if (sound_net_redraw(view, 0, &hit) != SOUND_NET_HIT_MODULE) return;
    int cur = d->engine->sel_module;
    if (hit.module == cur || !tembra_get_module(cur, net) || !tembra_get_module(hit.module, net)) return;
    sound_net_record_link(d->engine, cur, hit.module);
}

int sound_net_link_btn_handler(void* user_data, window*, window_manager*) {
    auto* v = static_cast<sound_net_view*>(user_data);
    if (v && v->main) sound_net_link_module(v->main_win);
    return 0;
}

int sound_net_go_to_timeline_btn_handler(void* user_data, window*, window_manager*) {
    auto* v = static_cast<sound_net_view*>(user_data);
    if (v && v->main) sound_net_go_to_timeline(v->main_win);
    return 0;
}

int sound_net_zoom_in_handler(void* user_data, window*, window_manager* wm) {
    auto* v = static_cast<sound_net_view*>(user_data);
    zintra_engine* e = engine_of(v);
    if (!e) return 0;
    // Changes the zoom only. The view offset stays, unlike in a pinch, which corrects it for the
    // fingers' position.
    zoom_step(e, SOUND_NET_ZOOM_STEP);
    redraw_screen(wm);
    return 0;
}

int sound_net_zoom_out_handler(void* user_data, window*, window_manager* wm) {
    auto* v = static_cast<sound_net_view*>(user_data);
    zintra_engine* e = engine_of(v);
    if (!e) return 0;
    zoom_step(e, -SOUND_NET_ZOOM_STEP);
    redraw_screen(wm);
    return 0;
}

int sound_net_selection_btn_handler(void* user_data, window* win, window_manager* wm) {
    auto* v = static_cast<sound_net_view*>(user_data);
    if (!v || !v->main) return 0;
    v->edit_mode = v->edit_mode ? 0 : 1;
    change_button_icon(win, v->edit_mode ? 21 : 22, v->main_win);
    // Stored outside the view as well, since view_init() reads the mode back when the view is made
    // again.
    set_edit_mode(ZINTRA_VIEW_MODULES, 0, v->edit_mode);
    draw_window(win, wm);
    return 0;
}

int sound_net_menu_btn_handler(void* user_data, window* win, window_manager*) {
    auto* v = static_cast<sound_net_view*>(user_data);
    // The button's result is the index of the chosen menu line, and a negative one means that none
    // was chosen.
    if (v && v->main && win && win->result >= 0) module_menu_op(v, win->result);
    return 0;
}
