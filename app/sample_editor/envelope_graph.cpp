// The envelope editor's graph panel: the envelopes over a tick grid, point
// drags, scrolling, zoom by buttons, wheel and two fingers, keys and the
// editing buttons.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/sample_editor/envelope_editor.h"
#include "app/core/zintra_keymap_main.h"
#include "app/core/zintra_icons.h"
#include "app/core/zintra_win.h"
#include "engine/controls/button.h"
#include "engine/controls/keymap.h"
#include "engine/controls/scrollbar.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/tthread.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "engine/wm/wm_region.h"
#include "synth/net/tembra_text.h"
#include "synth/project/zintra.h"

namespace {

// Shows envelopes as lines over a tick grid and turns presses, drags, wheel steps, two-finger
// gestures and keys into edits or view changes. The panel's handler passes events to helpers that
// share one record: zoom, centre tick, selections and drag state. One mapping from ticks and
// values to pixels serves both drawing and hit test, so a press finds a point where it was drawn.
// Drags are worked out from what pointer_down stored, so it has to come before pointer_move. A
// dragged point is written under the module's mutex, and its envelope's table is rebuilt before
// the mutex is released.
enum : int { ST_LINE = 314, ST_TICK = 315, ST_DISABLED = 316 };
// A pointer move with more moves queued behind it.
constexpr uint16_t EVF_MORE_MOVES = 0x40;
constexpr uint16_t SUSTAIN_BLUE = 0x001F;

// The handler is compared before the cast, because the data of a window with another handler has
// another layout.
envelope_editor_view* view_of(window* win) {
    return win && win->handler == envelope_editor_handler_right ? static_cast<envelope_editor_view*>(win->data)
                                                                : nullptr;
}

bool has_instrument(const envelope_editor_view* v) {
    return v->net && tembra_get_chunk(v->module, SAMPLER_CHUNK_INSTRUMENT, v->net);
}

zintra_engine* engine_of(const envelope_editor_view* v) {
    return v->net ? static_cast<zintra_engine*>(v->net->host) : nullptr;
}

// Falls back to 6 without an engine or with a speed of 0. The result is used as a divisor and as a
// grid step, so it must not be 0.
int speed_of(const envelope_editor_view* v) {
    const zintra_engine* e = engine_of(v);
    return e && e->speed ? e->speed : 6;
}

int grid_of(const envelope_editor_view* v) {
    const zintra_engine* e = engine_of(v);
    return e && e->grid ? e->grid : 4;
}

bool enabled(const uint8_t* e) { return e && (tbytes_get_le16(e + SE_FLAGS) & SAMPLER_ENV_ON); }

// The last point has the largest x, since a moved point is kept between its neighbours.
int last_x(const uint8_t* e, int count) { return count > 0 ? envelope_point_x(e, count - 1) : 0; }

// Ticks for a pointer distance at a zoom.
int ticks_for(int dx, int width, int zoom) {
    // The graph's width spans 512 ticks divided by the zoom. In a panel 800 wide, 100 pixels at
    // zoom 2 give 100 * 512 / 800 = 64, then 64 / 2 = 32 ticks. The product is 64-bit so that a
    // long drag cannot overflow it, and the lower bounds of 1 prevent a division by zero.
    return int((int64_t(dx) * ENVELOPE_TICKS_AT_ZOOM1 / std::max(width, 1)) / std::max(zoom, 1));
}

void redraw(envelope_editor_view* v) {
    if (v->win && v->win->wm) draw_window(v->win, v->win->wm);
}

window* make_button(envelope_editor_view* v, const char* name, int icon, int column, int row, bool repeat,
                    window_action_handler action, window_manager* wm) {
    const int cs = wm->control_size;
    if (window* main_win = zintra_find_main_window(wm)) set_button_icon(icon, main_win);
    // The flags go into the window manager's settings for the next window, so they have to be set
    // before new_window.
    wm->next.button_flags = BUTTON_NO_FRAME | (repeat ? BUTTON_AUTO_REPEAT : 0);
    window* b = new_window(name, column * cs, 0, cs, cs, wm->c_btn, v->win, button_handler, wm);
    if (!b) return nullptr;
    set_window_controller(b, 1, wm, {CTL_PERCENT, 100, CTL_SUB, 2 * cs, CTL_MIN, 20 * cs, CTL_ADD, row * cs, CTL_END});
    set_window_action_handler(b, action, v);
    show_window(b);
    return b;
}

void graph_init(envelope_editor_view* v, window_manager* wm) {
    const int cs = wm->control_size;
    // The zoom is fitted at the first draw and not here, because the Sampler's data is written
    // into this record after the panel has been made.
    v->first_draw = 1;
    // Drags go on below the graph and past the panel's edges; a press
    // still gives the panel the keys (set_focus_window below).
    v->win->flags |= WIN_CAPTURE;
    v->net = static_cast<tembra_net*>(v->win->host_data);
    v->zoom = 1;
    // With tick 256 at the centre, the left edge of the panel is tick 0 at zoom 1.
    v->offset = ENVELOPE_TICKS_AT_ZOOM1 / 2;
    // The record was cleared to zeros, but 0 is a valid point number, so "none selected" has to be
    // written explicitly.
    for (int& s : v->selected) s = -1;
    v->onoff_btn = make_button(v, "on/off", 16, 0, 0, false, sample_editor_enable_handler, wm);
    v->menu_btn = make_button(v, "Menu", 0, 0, 1, false, envelope_editor_menu_btn_handler, wm);
    v->add_btn = make_button(v, "p+", 17, 1, 0, false, sample_editor_new_point_handler, wm);
    v->remove_btn = make_button(v, "p-", 18, 1, 1, false, sample_editor_remove_point_handler, wm);
    v->next_btn = make_button(v, ">", 19, 2, 0, false, envelope_editor_next_point_handler, wm);
    v->prev_btn = make_button(v, "<", 20, 2, 1, false, envelope_editor_prev_point_handler, wm);
    v->zoom_in_btn = make_button(v, "+", 14, 3, 0, true, envelope_editor_zoom_in_handler, wm);
    v->zoom_out_btn = make_button(v, "-", 15, 3, 1, true, envelope_editor_zoom_out_handler, wm);
    v->scroll = new_window("envelope scroll", 4 * cs, 0, 1, cs, wm->c_scroll, v->win, scrollbar_handler, wm);
    if (v->scroll) {
        set_window_controller(v->scroll, 1, wm, {CTL_PERCENT, 100, CTL_SUB, 2 * cs, CTL_MIN, 20 * cs, CTL_END});
        set_window_controller(v->scroll, 2, wm, {CTL_PERCENT, 100, CTL_END});
        set_window_action_handler(v->scroll, envelope_editor_scroll_handler, v);
        show_window(v->scroll);
    }
    // x - 1, x + 1 on top; y - 128, y + 128 below, at the top right corner.
    static constexpr int icons[4] = {31, 32, 28, 27};
    for (int k = 0; k < 4; k++) {
        if (window* main_win = zintra_find_main_window(wm)) set_button_icon(icons[k], main_win);
        wm->next.button_flags = BUTTON_NO_FRAME | BUTTON_AUTO_REPEAT;
        window* b = new_window("env point move", 0, (k / 2) * cs, cs, cs, wm->c_btn, v->win, button_handler, wm);
        v->move_btns[k] = b;
        if (!b) continue;
        // The x counts back from the right edge: k 0 and 2 stand two control sizes from it, k 1
        // and 3 one. With k / 2 as the row this makes a block of two by two.
        set_window_controller(b, 0, wm, {CTL_PERCENT, 100, CTL_SUB, (2 - k % 2) * cs, CTL_END});
        set_window_action_handler(b, envelope_editor_point_move_handler, v);
        // The four buttons start hidden; a tap in the area below the graph shows or hides them
        // (see pointer_up).
        set_window_hidden(b);
    }
}

// The zoom that shows the longest enabled envelope, centred on its middle.
void fit_zoom(envelope_editor_view* v) {
    // Stays -1 when no enabled envelope has points, which is different from a longest envelope
    // whose last point is at tick 0.
    int max_x = -1;
    for (int e = 0; e < SAMPLER_ENVELOPES; e++) {
        int count = 0;
        const uint8_t* c = envelope_chunk(v, e, &count);
        if (enabled(c) && count > 0) max_x = std::max(max_x, last_x(c, count));
    }
    if (max_x < 0) max_x = ENVELOPE_TICKS_AT_ZOOM1 / 2;
    // Takes the largest zoom whose visible span still holds max_x. For max_x 100, zoom 5 shows 512
    // / 5 = 102 ticks and zoom 6 only 85, so the loop stops at 5 and the centre becomes tick 50.
    // For max_x 300 the zoom stays 1 and the centre is left alone.
    v->zoom = 1;
    while (v->zoom < ENVELOPE_ZOOM_MAX && ENVELOPE_TICKS_AT_ZOOM1 / (v->zoom + 1) >= max_x) v->zoom++;
    if (v->zoom > 1) v->offset = max_x / 2;
}

void vline(int x, int ysize, uint16_t color, window_manager* wm) { draw_line(x, 0, x, ysize - 1, color, wm); }

// Draws three grids over each other, from fine to coarse: single ticks, lines of `speed` ticks,
// and groups of lines. Where they coincide the lines add up, so the coarser divisions stand out.
void draw_grid(envelope_editor_view* v, int end_tick, window_manager* wm) {
    const int w = v->win->xsize, h = v->graph_ysize, cs = wm->control_size;
    const int speed = speed_of(v);
    const int steps[3] = {1, speed, speed * grid_of(v)};
    for (int pass = 0; pass < 3; pass++) {
        const int step = steps[pass];
        // Pixels between two lines of this pass; a pass that would be too dense is skipped. At
        // width 800 and zoom 1 single ticks are 1 pixel apart and are left out, while a step of 6
        // gives 9 pixels and is drawn if the control size is below 80.
        const int64_t spacing = int64_t(w) * v->zoom * step / ENVELOPE_TICKS_AT_ZOOM1;
        if (spacing <= 2 || spacing < cs / 8) continue;
        for (int t = 0; t <= end_tick; t += step) {
            const int x = envelope_tick_to_x(v, t, v->zoom, v->offset);
            // x grows with t, so nothing after the right edge can be visible, whereas ticks left
            // of the panel may still be followed by visible ones.
            if (x >= w) break;
            if (x < 0) continue;
            // Odd groups get twice the opacity of even ones, which makes the groups easier to
            // count.
            wm->opacity = uint8_t(pass < 2 ? 16 : ((t / step) % 2 ? 64 : 32));
            vline(x, h, wm->c_3, wm);
        }
    }
    wm->opacity = 255;
}

// The text of the selected point's value, as the envelope's kind shows it.
std::string value_text(const envelope_editor_view* v, const uint8_t* e, int y) {
    // The gain is a percentage, so 100 leaves the value as it is and 50 halves it.
    const double g = sampler_shared_byte(e + SE_GAIN) / 100.0;
    char buf[300];
    const int env = v->current;
    tembra_net* inner = nullptr;
    // Envelopes 3 and above ask the effect's inner network for the text, but that network may not
    // exist; each link is checked before the next is followed. Without it the value is shown as a
    // plain fraction by the last branch.
    if (env >= 3 && v->data && v->data->fx && v->data->fx->engine_count > 0 && v->data->fx->engines &&
        v->data->fx->engines[0])
        inner = v->data->fx->engines[0]->net;
    if (env == 2) {
        // The middle of the range is zero here: at full gain 0x8000 shows as 64.00, 0x4000 as 0.00
        // and 0 as -64.00.
        std::snprintf(buf, sizeof buf, "%.2f", (y - 0x4000) * g / 256.0);
    } else if (inner && tembra_get_module(1, inner)) {
        // Keeps the buffer a valid empty string should the call write nothing.
        buf[0] = 0;
        tembra_ctl_value_to_text(1, sampler_shared_byte(e + SE_CTL), int(y * g), buf, inner);
    } else if (env == 1) {
        // Also centred on 0x4000, but scaled to run from -1.00 to 1.00 at full gain.
        std::snprintf(buf, sizeof buf, "%.2f", (y - 0x4000) / 16384.0 * g);
    } else {
        std::snprintf(buf, sizeof buf, "%.2f", y / 32768.0 * g);
    }
    return buf;
}

void draw_point_text(envelope_editor_view* v, const uint8_t* e, int sel, window_manager* wm) {
    const int iv = wm->interval;
    const int x = (v->scroll ? v->scroll->x : 0) + iv;
    const int y = v->graph_ysize + (v->scroll ? v->scroll->ysize : 0) + iv;
    const int px = envelope_point_x(e, sel), speed = speed_of(v);
    const std::string value = value_text(v, e, envelope_point_y(e, sel));
    const int font_ysize = char_y_size(wm);
    char line1[400], line2[400];
    wm->draw_color = wm->c_2;
    // Two rows of text do not fit beside the buttons when the controls are low, so everything goes
    // on one row and the point's number is dropped.
    if (wm->control_size < 2 * font_ysize - iv) {
        std::snprintf(line1, sizeof line1, "%s:%d, %s:%d, Y:%s", tembra_text(ST_LINE), px / speed,
                      tembra_text(ST_TICK), px % speed, value.c_str());
        draw_string(line1, x, y, wm);
    } else {
        std::snprintf(line1, sizeof line1, "%d, %s:%d, %s:%d", sel, tembra_text(ST_LINE), px / speed,
                      tembra_text(ST_TICK), px % speed);
        std::snprintf(line2, sizeof line2, "Y:%s", value.c_str());
        draw_string(line1, x, y, wm);
        draw_string(line2, x, y + font_ysize, wm);
    }
}

// Play positions of the Sampler's voices in the current envelope.  The
// voices belong to the render: they are read only while the module's
// mutex can be had at once (a busy render skips this frame's lines).
void draw_play_lines(envelope_editor_view* v, window_manager* wm) {
    if (!v->data) return;
    tmutex* m = tembra_get_module_mutex(v->module, v->net);
    if (!m || tmutex_trylock(m) != 0) return;
    // The positions are copied under the mutex and drawn after it is released, so that the render
    // does not have to wait for the drawing. One slot per voice is enough, since a voice adds at
    // most one position.
    int pos[SAMPLER_VOICES];
    int n = 0;
    for (const sampler_voice& voice : v->data->voices)
        if (voice.p.flags & SAMPLER_VOICE_PLAYING) pos[n++] = voice.env_pos[v->current];
    tmutex_unlock(m);
    wm->opacity = 120;
    for (int i = 0; i < n; i++) vline(envelope_tick_to_x(v, pos[i], v->zoom, v->offset), v->graph_ysize, wm->c_3, wm);
    wm->opacity = 255;
}

void graph_draw(envelope_editor_view* v, window_manager* wm) {
    window* win = v->win;
    const int w = win->xsize;
    v->graph_top = 0;
    // The graph ends where the upper row of buttons begins; without that button it takes the whole
    // panel.
    v->graph_ysize = v->onoff_btn ? v->onoff_btn->y : win->ysize;
    const int h = v->graph_ysize;
    if (v->first_draw) {
        fit_zoom(v);
        v->first_draw = 0;
    }
    int count = 0;
    const uint8_t* cur = envelope_chunk(v, v->current, &count);
    // At least 512 ticks, so that the grid and the scrollbar cover a full width at zoom 1 even
    // when the envelope is short or missing.
    const int end_tick = std::max(last_x(cur, count), ENVELOPE_TICKS_AT_ZOOM1);
    if (v->scroll)
        scrollbar_set_params(v->scroll, v->offset, end_tick, std::max(1, w / v->zoom), std::max(1, 32 / v->zoom));
    // Pixels per tick times 1024: 800 wide at zoom 1 gives 1600, about 1.56 pixels a tick.
    v->scale = w * v->zoom * 2;
    v->origin = envelope_tick_to_x(v, 0, v->zoom, v->offset);

    wbd_lock(win, wm);
    wm->opacity = 255;
    draw_box(0, 0, w, win->ysize, win->color, wm);
    const int end_x = envelope_tick_to_x(v, end_tick, v->zoom, v->offset);
    wm->opacity = 64;
    draw_line(v->origin, h / 4, end_x, h / 4, wm->c_3, wm);
    draw_line(v->origin, 3 * h / 4, end_x, 3 * h / 4, wm->c_3, wm);
    wm->opacity = 255;
    draw_grid(v, end_tick, wm);
    wm->opacity = 128;
    draw_line(0, h / 2, w - 1, h / 2, wm->c_3, wm);
    // The other envelopes are drawn first and faintly, so that the current one lies on top. The
    // opacity also tells envelope_draw which is which: it marks a selected point's area at 255
    // only.
    for (int e = 0; e < SAMPLER_ENVELOPES; e++) {
        if (e == v->current) continue;
        wm->opacity = 60;
        envelope_draw(v, envelope_chunk(v, e, nullptr), e, v->selected[e], 0, h, wm->c_3, -1, 0, v->zoom, v->offset,
                      win, wm);
    }
    wm->opacity = 255;
    envelope_draw(v, cur, v->current, v->selected[v->current], 0, h, wm->c_3, -1, 0, v->zoom, v->offset, win, wm);
    // The red wash warns that releasing the pointer now removes the dragged point.
    if (v->outside) {
        wm->opacity = 200;
        draw_box(0, 0, w, h, wm->c_red, wm);
        wm->opacity = 255;
    }
    const int sel = v->selected[v->current];
    // The selection is kept apart from the envelope and may be beyond its present count, so it is
    // checked before the point is read.
    if (cur && sel >= 0 && sel < count) draw_point_text(v, cur, sel, wm);
    if (cur && !enabled(cur)) {
        const char* text = tembra_text(ST_DISABLED);
        // The text is drawn twice, one pixel apart, so that the red stays readable over the lines
        // of the graph.
        wm->draw_color = wm->theme_dark ? wm->c_0 : wm->c_3;
        draw_string(text, 1, 0, wm);
        wm->draw_color = wm->c_red;
        draw_string(text, 0, 0, wm);
    } else if (cur) {
        draw_play_lines(v, wm);
    }
    wbd_draw(wm);
    wbd_unlock(wm);
}

// ------------------------------------------------------------ pointer

bool point_valid(const envelope_editor_view* v, int* count) {
    // The count is filled in for the caller whether or not the selection is valid.
    envelope_chunk(v, v->current, count);
    const int sel = v->selected[v->current];
    return sel >= 0 && sel < *count;
}

void drag_point(envelope_editor_view* v, const window_event* ev, int x, int y, window_manager* wm) {
    const int cs = wm->control_size, h = std::max(v->graph_ysize, 1);
    // Works from the point and pointer positions at the press, not from the previous move, so
    // rounding does not add up. In a graph 256 high, 10 pixels up add 1280: from 0x4000 (16384) to
    // 17664, which the step below cuts to 17408. The sign is turned because y grows downwards.
    int value = v->drag_point_y - int(int64_t(y - v->drag_y) * ENVELOPE_Y_MAX / h);
    value = std::clamp(value, 0, ENVELOPE_Y_MAX);
    // The step is a power of two, so clearing the low bits rounds down to a multiple of it. The
    // top value 0x8000 is itself a multiple and stays reachable. Shift leaves the value unrounded.
    if (!(ev->flags & KEYMOD_SHIFT)) value &= ~(ENVELOPE_Y_STEP - 1);
    // A margin of two control sizes above and below keeps a slightly overshot drag from removing
    // the point.
    v->outside = uint8_t(y < v->graph_top - 2 * cs || y > v->graph_top + h + 2 * cs);
    int count = 0;
    if (!point_valid(v, &count)) return;
    const int sel = v->selected[v->current];
    int tick = std::max(v->drag_point_x + ticks_for(x - v->drag_x, v->win->xsize, v->zoom), 0);
    {
        envelope_module_lock lock(v->module, v->net, "changing env. point position: mutex lock error %d\n");
        if (!lock.ok()) return;
        // The chunk and count are fetched again under the lock, because the check above ran
        // without it and the envelope may have changed since.
        uint8_t* e = envelope_edit_chunk(v, v->current, &count);
        if (!e || sel >= count) return;
        // Keeps the points in order of x, which the drawing of the lines and last_x rely on.
        tick = envelope_clamp_point_x(e, count, sel, tick);
        tbytes_put_le16(e + SE_POINTS + 4 * sel, uint32_t(tick));
        tbytes_put_le16(e + SE_POINTS + 4 * sel + 2, uint32_t(value));
        // Rebuilt before the lock is released, so that a render that takes the mutex next finds
        // the table in step with the points.
        envelope_rebuild_table(v, v->current);
    }
    sample_editor_edited(v->module, v->net);
}

// Gives the finger number of a two-finger event and -1 for an ordinary pointer. An ordinary event
// with scancode 1 counts as the second finger too. Callers ignore numbers above 1.
int pinch_finger(const window_event* ev) {
    return (ev->type == EV_POINTER2_DOWN || ev->type == EV_POINTER2_UP || ev->type == EV_POINTER2_MOVE ||
            ev->scancode == 1)
               ? int(ev->scancode)
               : -1;
}

int pointer_down(envelope_editor_view* v, const window_event* ev, window_manager* wm) {
    const int x = ev->x - v->win->screen_x, y = ev->y - v->win->screen_y;
    const int cs = wm->control_size;
    if (int f = pinch_finger(ev); f >= 0) {
        if (f <= 1) envelope_pinch_begin(v, f, x, y);
        return 1;
    }
    if (wm->focus != v->win) set_focus_window(v->win, wm);
    // The start of the drag: later moves are measured from this position and this centre tick.
    v->drag_x = x;
    v->drag_y = y;
    v->drag_offset = v->offset;
    if (ev->key & (WM_WHEEL_UP | WM_WHEEL_DOWN)) {
        // The pivot is the pointer's distance from the centre, so the tick under the pointer stays
        // in place while zooming.
        envelope_editor_zoom(v, (ev->key & WM_WHEEL_UP) ? 1 : -1, x - v->win->xsize / 2);
    } else if (ev->key & WM_BUTTON_MIDDLE) {
        v->drag = 2;
    } else if (ev->key & WM_BUTTON_LEFT) {
        // More than one control size below the graph is past the upper row of buttons. A press
        // there moves nothing; its release toggles the point buttons.
        if (y > v->graph_ysize + cs) {
            v->drag = 3;
        } else {
            // An ordinary press is also recorded as finger 0, so that a second finger coming down
            // later finds the first one's position and can start a pinch.
            envelope_pinch_begin(v, 0, x, y);
            int count = 0;
            const uint8_t* e = envelope_chunk(v, v->current, &count);
            const int hit = envelope_draw(v, e, v->current, v->selected[v->current], 0, v->graph_ysize, wm->c_3, x, y,
                                          v->zoom, v->offset, v->win, wm);
            if (hit >= 0 && e && hit < count) {
                v->selected[v->current] = hit;
                v->drag = 1;
                v->drag_point_x = envelope_point_x(e, hit);
                v->drag_point_y = envelope_point_y(e, hit);
            } else {
                // A press that hits no point scrolls the graph and leaves the selection as it was.
                v->drag = 2;
            }
        }
    } else if (ev->key & WM_BUTTON_RIGHT) {
        envelope_editor_menu(ev->x, ev->y, v, wm);
    }
    redraw(v);
    return 1;
}

int pointer_move(envelope_editor_view* v, const window_event* ev, window_manager* wm) {
    const int x = ev->x - v->win->screen_x, y = ev->y - v->win->screen_y;
    if (int f = pinch_finger(ev); f >= 0) {
        if (f <= 1) envelope_pinch_move(v, f, x, y);
        // With more moves waiting, the redraw is left to the last of them, so the panel does not
        // fall behind the pointer.
        if (!(ev->flags & EVF_MORE_MOVES)) redraw(v);
        return 1;
    }
    envelope_pinch_move(v, 0, x, y);
    // While a pinch is on, finger 0 must not also drag a point or scroll.
    if (!v->pinch) {
        if (v->drag == 1 && (ev->key & WM_BUTTON_LEFT)) {
            drag_point(v, ev, x, y, wm);
        } else if (v->drag == 2 && (ev->key & (WM_BUTTON_LEFT | WM_BUTTON_MIDDLE))) {
            // Dragging to the right brings earlier ticks into view, hence the minus. At width 800
            // and zoom 1, 100 pixels to the right lower the centre by 64 ticks, down to 0 at the
            // least.
            v->offset = std::max(v->drag_offset - ticks_for(x - v->drag_x, v->win->xsize, v->zoom), 0);
        }
    }
    if (!(ev->flags & EVF_MORE_MOVES)) redraw(v);
    return 1;
}

int pointer_up(envelope_editor_view* v, const window_event* ev, window_manager* wm) {
    if (int f = pinch_finger(ev); f >= 0) {
        if (f <= 1) envelope_pinch_end(v, f);
        return 1;
    }
    envelope_pinch_end(v, 0);
    // The start of a pinch clears the drag, so lifting a finger after one neither removes a point
    // nor toggles the buttons.
    if (v->drag) {
        if (v->outside) sample_editor_remove_point_handler(v, nullptr, wm);
        if (v->drag == 3) {
            // The first button's state decides for the whole group, which keeps the four in step.
            const bool hidden = v->move_btns[0] && (v->move_btns[0]->flags & WIN_HIDDEN);
            for (window* b : v->move_btns) {
                if (!b) continue;
                if (hidden)
                    clear_window_hidden(b);
                else
                    set_window_hidden(b);
            }
            // The visible regions have to follow the change of hidden flags before the redraw
            // below.
            recalc_regions(wm);
        }
    }
    v->drag = 0;
    v->outside = 0;
    redraw(v);
    return 1;
}

int key_down(envelope_editor_view* v, const window_event* ev, window_manager* wm) {
    if (!window_is_visible(v->win)) return 0;
    const bool shift = ev->flags & KEYMOD_SHIFT;
    int action = keymap_get_action(nullptr, ZINTRA_KEYMAP_MAIN, ev->key, ev->flags, 0, 0, wm);
    // A binding that includes Shift wins. Otherwise the key is looked up again without it, so that
    // Shift with an arrow still finds the arrow's action and can select the fine step.
    if (action < 0 && shift)
        action = keymap_get_action(nullptr, ZINTRA_KEYMAP_MAIN, ev->key, ev->flags & ~KEYMOD_SHIFT, 0, 0, wm);
    const int dy = shift ? ENVELOPE_Y_FINE_STEP : ENVELOPE_Y_STEP;
    switch (action) {
    case KM_INS: sample_editor_new_point_handler(v, nullptr, wm); return 1;
    case KM_BACKSPACE:
    case KM_DEL: sample_editor_remove_point_handler(v, nullptr, wm); return 1;
    case KM_LEFT: envelope_move_point(v, 0, -1); return 1;
    case KM_RIGHT: envelope_move_point(v, 0, 1); return 1;
    case KM_UP: envelope_move_point(v, dy, 0); return 1;
    case KM_DOWN: envelope_move_point(v, -dy, 0); return 1;
    case KM_TAB:
        if (shift)
            envelope_editor_prev_point_handler(v, nullptr, wm);
        else
            envelope_editor_next_point_handler(v, nullptr, wm);
        return 1;
    default: return 0;
    }
}

}  // namespace

// ------------------------------------------------------------ mapping

int envelope_tick_to_x(const envelope_editor_view* view, int tick, int zoom, int offset) {
    const int64_t w = view->win ? view->win->xsize : 0;
    const int64_t origin = w / 2 - (w * zoom * 2 * offset) / 1024;
    return int(std::clamp<int64_t>(origin + (w * zoom * tick) / ENVELOPE_TICKS_AT_ZOOM1, -1000000, 1000000));
}

// Value 0x8000 is the top row. Value 0 would come out as h, one row below the graph, so the result
// is capped at h - 1. At height 256, 0x4000 gives 128.
int envelope_value_to_y(const envelope_editor_view* view, int value) {
    const int64_t h = view->graph_ysize;
    return int(std::min<int64_t>(h - h * value / ENVELOPE_Y_MAX, h - 1));
}

// ------------------------------------------------------------ drawing

int envelope_draw(envelope_editor_view* view, const uint8_t* envelope, int, int selected, int top, int ysize,
                  uint16_t color, int hit_x, int hit_y, int zoom, int offset, window* win, window_manager* wm) {
    const uint8_t* e = envelope;
    const int count = sampler_envelope_points(e);
    if (!e || count <= 0) return -1;
    // Half the side of the square in which a press catches a point; it is larger under touch
    // control, as a finger is less exact than a mouse.
    int r = wm->touch_control ? wm->control_size : wm->control_size * 6 / 10;
    r = std::max(r, 1);
    const int s = std::max(1, r / 8);
    auto px = [&](int k) { return envelope_tick_to_x(view, envelope_point_x(e, k), zoom, offset); };
    auto py = [&](int k) { return top + envelope_value_to_y(view, envelope_point_y(e, k)); };
    if (hit_x != -1) {
        // The selected point wins even if another is nearer, so that it can still be picked up
        // among crowded points.
        if (selected >= 0 && selected < count && std::abs(hit_x - px(selected)) < r && std::abs(hit_y - py(selected)) < r)
            return selected;
        int best = -1;
        uint32_t best_d = 0;
        for (int k = 0; k < count; k++) {
            const int dx = hit_x - px(k), dy = hit_y - py(k);
            // Points outside the square are dropped before squaring, which also keeps the squares
            // small enough for int.
            if (std::abs(dx) >= r || std::abs(dy) >= r) continue;
            const uint32_t d = int_sqrt(uint32_t(dx * dx + dy * dy));
            // The strict comparison lets the lower number win among points at the same distance.
            if (best < 0 || d < best_d) best = k, best_d = d;
        }
        return best;
    }
    const uint8_t opacity = wm->opacity;
    const uint16_t back = win->color;
    auto mix = [](int a, int b) { return (wm_widen_blend(a) + wm_widen_blend(b)) / 16; };
    // Blends the line colour with the window's background for each of the three 5-bit channels;
    // the point boxes use the result so that the lines stand out against them.
    const uint16_t half = uint16_t(mix(color >> 10 & 31, back >> 10 & 31) << 10 | mix(color >> 5 & 31, back >> 5 & 31) << 5 |
                                   mix(color & 31, back & 31));
    const int origin = envelope_tick_to_x(view, 0, zoom, offset);
    draw_box(origin - 1, py(0) - 1, 3, 3, half, wm);
    if (opacity == 255 && selected >= 0 && selected < count) {
        wm->opacity = 85;
        draw_box(px(selected) - r, py(selected) - r, 2 * r, 2 * r, wm->c_red, wm);
        wm->opacity = opacity;
    }
    const uint32_t flags = tbytes_get_le16(e + SE_FLAGS);
    const int sustain = int(tbytes_get_le16(e + SE_SUSTAIN));
    const int loop_start = int(tbytes_get_le16(e + SE_LOOP_START));
    const int loop_end = int(tbytes_get_le16(e + SE_LOOP_END));
    const int bottom = top + ysize - 1;
    const int font_ysize = char_y_size(wm);
    // Draws a vertical line with a fainter one on each side and a label beside it. It puts the
    // opacity back afterwards, as the points and lines that follow depend on it.
    auto marker = [&](int x, uint16_t c, const char* label, bool right, bool at_top) {
        draw_line(x, top, x, bottom, c, wm);
        wm->opacity = uint8_t(opacity / 4);
        draw_line(x - 1, top, x - 1, bottom, c, wm);
        draw_line(x + 1, top, x + 1, bottom, c, wm);
        wm->opacity = opacity;
        wm->draw_color = c;
        const int lx = right ? x + 2 : x - 1 - string_x_size(label, wm);
        draw_string(label, lx, at_top ? top : bottom - font_ysize, wm);
    };
    for (int k = 0; k < count; k++) {
        const int x = px(k), y = py(k);
        if (flags & SAMPLER_ENV_LOOP) {
            // The start is labelled at the top right of its line and the end at the bottom left,
            // so both can be read when they are on the same point.
            if (k == loop_start) marker(x, wm->c_red, "L", true, true);
            if (k == loop_end) marker(x, wm->c_red, "L", false, false);
        }
        if ((flags & SAMPLER_ENV_SUSTAIN) && k == sustain) marker(x, SUSTAIN_BLUE, "S", false, true);
        draw_box(x - s, y - s, 2 * s + 1, 2 * s + 1, half, wm);
        // The first point has no predecessor, so a level line joins it to tick 0; it has no length
        // when the point is at tick 0.
        if (k == 0)
            draw_line(origin, y, x, y, color, wm);
        else
            draw_line(px(k - 1), py(k - 1), x, y, color, wm);
        if (k == selected) draw_frame(x - s - 1, y - s - 1, 2 * s + 2, 2 * s + 2, color, wm);
    }
    return count;
}

// ------------------------------------------------------------ zoom and scroll

void envelope_editor_zoom(envelope_editor_view* view, int direction, int pivot) {
    if (!view || direction == 0 || !has_instrument(view)) return;
    const int w = std::max(view->win ? view->win->xsize : 1, 1);
    const int old = view->zoom;
    // Zooming out at zoom 1 has nowhere to go and brings the view back to its starting position
    // instead.
    if (direction < 0 && old <= 1) {
        view->offset = ENVELOPE_TICKS_AT_ZOOM1 / 2;
        return;
    }
    view->zoom = direction < 0 ? std::max(old / 2, 1) : std::min(old * 2, ENVELOPE_ZOOM_MAX);
    const int64_t p = int64_t(pivot) * ENVELOPE_TICKS_AT_ZOOM1 / w;
    view->offset = int(std::max<int64_t>(view->offset + p / old - p / view->zoom, 0));
}

int envelope_editor_zoom_in_handler(void* user_data, window*, window_manager*) {
    auto* v = static_cast<envelope_editor_view*>(user_data);
    envelope_editor_zoom(v, 1, 0);
    if (v) redraw(v);
    return 0;
}

int envelope_editor_zoom_out_handler(void* user_data, window*, window_manager*) {
    auto* v = static_cast<envelope_editor_view*>(user_data);
    envelope_editor_zoom(v, -1, 0);
    if (v) redraw(v);
    return 0;
}

int envelope_editor_scroll_handler(void* user_data, window* bar, window_manager*) {
    auto* v = static_cast<envelope_editor_view*>(user_data);
    if (!v) return 0;
    // The scrollbar's value is the centre tick, the same quantity graph_draw passes to it.
    v->offset = std::max(scrollbar_get_value(bar), 0);
    redraw(v);
    return 0;
}

int envelope_editor_menu_btn_handler(void* user_data, window* btn, window_manager* wm) {
    auto* v = static_cast<envelope_editor_view*>(user_data);
    if (!v) return 0;
    envelope_editor_menu(btn ? btn->screen_x : 0, btn ? btn->screen_y : 0, v, wm);
    redraw(v);
    return 0;
}

// ------------------------------------------------------------ two fingers

void envelope_pinch_begin(envelope_editor_view* v, int finger, int x, int y) {
    if (finger < 0 || finger > 1) return;
    v->finger_down[finger] = 1;
    v->finger_x[finger] = x;
    v->finger_y[finger] = y;
    // The order in which the fingers come down does not matter: the pinch starts with whichever
    // completes the pair.
    if (v->finger_down[0] && v->finger_down[1]) {
        const int64_t dx = v->finger_x[1] - v->finger_x[0], dy = v->finger_y[1] - v->finger_y[0];
        v->pinch = 1;
        // The squared distance is capped to what the 32-bit square root can take. The result is at
        // least 1, because the moves divide by it.
        v->pinch_dist = int(std::max<uint32_t>(int_sqrt(uint32_t(std::min<int64_t>(dx * dx + dy * dy, UINT32_MAX))), 1));
        v->pinch_zoom = v->zoom;
        v->pinch_offset = v->offset;
        v->pinch_mid = (v->finger_x[0] + v->finger_x[1]) / 2;
        // Ends the drag the first finger had begun, and with it a pending removal of the point.
        v->drag = 0;
        v->outside = 0;
    }
}

void envelope_pinch_move(envelope_editor_view* v, int finger, int x, int y) {
    if (finger < 0 || finger > 1 || !v->finger_down[finger]) return;
    // Positions are stored even without a pinch, so that one starting later uses where the first
    // finger is now, not where it came down.
    v->finger_x[finger] = x;
    v->finger_y[finger] = y;
    if (!v->pinch) return;
    const int64_t w = std::max(v->win ? v->win->xsize : 1, 1);
    int64_t offset;
    if (v->finger_down[0] && v->finger_down[1]) {
        const int64_t dx = v->finger_x[1] - v->finger_x[0], dy = v->finger_y[1] - v->finger_y[0];
        const int64_t d = int_sqrt(uint32_t(std::min<int64_t>(dx * dx + dy * dy, UINT32_MAX)));
        // The zoom follows the ratio of the distances: starting at zoom 2, fingers moving from 100
        // to 200 pixels apart give zoom 4. It cannot fall below 1, which the divisions by it rely
        // on.
        v->zoom = int(std::clamp<int64_t>(int64_t(v->pinch_zoom) * d / std::max(v->pinch_dist, 1), 1, INT32_MAX));
        const int64_t mid = (v->finger_x[0] + v->finger_x[1]) / 2;
        const int64_t from_centre = (mid - w / 2) * ENVELOPE_TICKS_AT_ZOOM1 / w;
        // Keeps the tick that was under the starting midpoint under the present one. At width 512,
        // going from zoom 1 to 2 with the midpoint moving from 256 to 384, offset 256 becomes 256
        // - 128 + 128 - 64 = 192; pixel 384 then shows 192 + 64 = 256, the tick it began with.
        offset = v->pinch_offset - ((mid - v->pinch_mid) * ENVELOPE_TICKS_AT_ZOOM1 / w) / v->pinch_zoom +
                 from_centre / v->pinch_zoom - from_centre / v->zoom;
    } else {
        // One finger is left of the pinch: it scrolls at the zoom reached.
        const int64_t fx = v->finger_x[v->finger_down[0] ? 0 : 1];
        offset = v->pinch_offset - ((fx - v->pinch_mid) * ENVELOPE_TICKS_AT_ZOOM1 / w) / v->zoom;
    }
    v->offset = int(std::clamp<int64_t>(offset, 0, INT32_MAX));
}

void envelope_pinch_end(envelope_editor_view* v, int finger) {
    if (finger < 0 || finger > 1) return;
    v->finger_down[finger] = 0;
    if (!v->finger_down[0] && !v->finger_down[1]) {
        // The pinch lasts until both fingers are up, so the remaining one does not fall back into
        // an ordinary drag.
        v->pinch = 0;
    } else if (v->pinch) {
        const int other = v->finger_down[0] ? 0 : 1;
        // Takes the present view and the remaining finger as the new starting point. Measured from
        // the old midpoint, the graph would jump at the next move.
        v->pinch_zoom = v->zoom;
        v->pinch_offset = v->offset;
        v->pinch_mid = v->finger_x[other];
    }
}

// ------------------------------------------------------------ handler

int envelope_editor_handler_right(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(envelope_editor_view));
    envelope_editor_view* v = view_of(win);
    if (!v) return 0;
    switch (ev->type) {
    case EV_INIT:
        // Clears the record before graph_init, which sets what must not be zero, such as the zoom
        // and the selections. A button that cannot be made leaves a null pointer, which its users
        // check for.
        std::memset(static_cast<void*>(v), 0, sizeof *v);
        v->win = win;
        graph_init(v, wm);
        return 0;
    case EV_DRAW: graph_draw(v, wm); return 1;
    // Drops a gesture in progress, so that a release arriving later does not remove a point or
    // toggle the buttons.
    case EV_FOCUS_OUT:
        v->finger_down[0] = v->finger_down[1] = 0;
        v->pinch = 0;
        v->drag = 0;
        v->outside = 0;
        return 0;
    case EV_POINTER_DOWN:
    case EV_POINTER2_DOWN: return pointer_down(v, ev, wm);
    case EV_POINTER_MOVE:
    case EV_POINTER2_MOVE: return pointer_move(v, ev, wm);
    case EV_POINTER_UP:
    case EV_POINTER2_UP: return pointer_up(v, ev, wm);
    case EV_KEY_DOWN: return key_down(v, ev, wm);
    default: return 0;
    }
}
