// The toolbar widgets: clock, BPM display, master volume slider, stereo
// level meter and the small CPU meter.
#include "app/shell/zintra_widgets.h"
#include "app/shell/zintra_proj_props.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "app/core/zintra_text.h"
#include "app/shell/zintra_widgets_internal.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "engine/controls/scrollbar.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

// ------------------------------------------------------- shared helpers

void zintra_widget_init(zintra_widget_head* h, window* win, const char* caller) {
    // Called from each widget's EV_INIT. `d` stays null when the window isn't a valid main window,
    // so users of the head must test it.
    h->win = win;
    h->main_win = static_cast<window*>(win->host_data);
    h->d = check_zintra_win(h->main_win, caller);
}

// Checks the whole chain down to the net, so callers may use e->net without another test.
zintra_engine* zintra_widget_engine(const zintra_widget_head* h) {
    return h->d && h->d->engine && h->d->engine->net ? h->d->engine : nullptr;
}

// Clears before it sets, so a bit passed in both arguments ends up set. Bits in neither keep their
// value, which lets several meters share the byte.
void zintra_cpu_measuring(tembra_net* net, uint8_t set, uint8_t clear) {
    auto flags = tembra_shared(net->cpu_measuring);
    if (clear) flags.fetch_and(uint8_t(~clear), std::memory_order_relaxed);
    if (set) flags.fetch_or(set, std::memory_order_relaxed);
}

// Null tells the timer to skip this tick. During an export both low bits are cleared; the first
// tick afterwards sets the meter's bit again, so measuring resumes by itself.
zintra_engine* zintra_cpu_timer_tick(const zintra_widget_head* h, uint8_t bit) {
    zintra_engine* e = h ? zintra_widget_engine(h) : nullptr;
    if (!e) return nullptr;
    if (zintra_flags(e) & ZINTRA_NO_CPU_MEASURE) {  // an export renders
        zintra_cpu_measuring(e->net, 0, 3);
        return nullptr;
    }
    zintra_cpu_measuring(e->net, bit, 0);
    return e;
}

// Depends on the order of the event enum: it covers everything from EV_FOCUS_IN to
// EV_POINTER2_MOVE.
bool zintra_widget_consumes(int type) { return type >= EV_FOCUS_IN && type <= EV_POINTER2_MOVE; }

namespace {

// Read at each draw, so a widget follows a later change of its bar's colour.
uint16_t bar_color(const window* win) { return win->parent ? win->parent->color : win->color; }

// A text centred in the locked window in the current draw colour.
void draw_centred(const char* text, window* win, window_manager* wm) {
    // A text wider than the window gets a negative x and overhangs both sides alike.
    int x = (win->xsize - string_x_size(text, wm)) / 2;
    int y = (win->ysize - char_y_size(wm)) / 2;
    draw_string(text, x, y, wm);
}

template <class T>
T* record_of(window_event* ev) {
    // Null while the window has no data yet; the handlers then return 0.
    window* win = ev->target;
    return win ? static_cast<T*>(win->data) : nullptr;
}

// ----------------------------------------------------------------- volume

int volume_of(const zintra_volume_data* v) {
    // 256 is 100%, and it also stands in when there is no engine.
    zintra_engine* e = zintra_widget_engine(&v->head);
    return e ? tembra_shared(e->net->volume).load(std::memory_order_relaxed) : 256;
}

void set_volume(zintra_volume_data* v, int volume) {
    if (zintra_engine* e = zintra_widget_engine(&v->head))
        tembra_shared(e->net->volume).store(volume, std::memory_order_relaxed);
}

int desktop_width(const window_manager* wm) { return wm->desktop_xsize > 0 ? wm->desktop_xsize : wm->screen_xsize; }

// The first words of a layout program up to its end (at most three);
// the words after them, if any, stay in the block.
uint8_t save_head(const wm_layout_word* program, wm_layout_word* out) {
    // Three words are enough because the programs widen puts in are at most that long. A
    // right-aligned slider's {CTL_FROM_END, n, CTL_END} is saved whole, while of a longer program
    // only the overwritten start is kept. A result of 0 means there was no program.
    uint8_t n = 0;
    if (!program) return 0;
    while (n < 3) {
        out[n] = program[n];
        if (out[n++] == CTL_END) break;
    }
    return n;
}

void restore_head(window* win, int which, const wm_layout_word* words, uint8_t n) {
    // A reference to the window's own pointer, so the null written below reaches the window.
    wm_layout_word*& program = win->controllers[which];
    // There was no program before the drag, so the one widen made is removed.
    if (n == 0) {
        tmem_free(program);
        program = nullptr;
        return;
    }
    // The block grew (never shrank) while the wide programs were in it.
    std::copy(words, words + n, program);
}

// The slider covers its whole bar while a wide drag lasts.
void widen(zintra_volume_data* v, window_manager* wm) {
    // The words, position and width must be saved before the controllers are replaced. `swapped`
    // then marks the saved values as valid for narrow.
    window* win = v->head.win;
    v->saved_x_words = save_head(win->controllers[0], v->saved_x);
    v->saved_right_words = save_head(win->controllers[2], v->saved_right);
    v->saved_xpos = win->x;
    v->saved_xsize = win->xsize;
    set_window_controller(win, 0, wm, {0, CTL_END});
    set_window_controller(win, 2, wm, {CTL_PERCENT, 100, CTL_END});
    v->swapped = 1;
    recalc_regions(wm);
    // The whole bar is drawn, because the slider now covers its neighbours.
    draw_window(win->parent ? win->parent : win, wm);
}

void narrow(zintra_volume_data* v, window_manager* wm) {
    window* win = v->head.win;
    restore_head(win, 0, v->saved_x, v->saved_x_words);
    restore_head(win, 2, v->saved_right, v->saved_right_words);
    // Position and width are put back directly, since an edge without a program would not be
    // recomputed by the layout.
    win->x = v->saved_xpos;
    win->xsize = v->saved_xsize;
    // Counted anew because restore_head may have removed a program.
    win->has_controllers = win->controllers[0] || win->controllers[1] || win->controllers[2] || win->controllers[3];
    v->swapped = 0;
    recalc_regions(wm);
    draw_window(win->parent ? win->parent : win, wm);
}

void end_drag(zintra_volume_data* v, window_manager* wm) {
    // Both the release and the loss of focus lead here; the flag makes the second call do nothing.
    if (!v->dragging) return;
    v->dragging = 0;
    if (v->swapped) narrow(v, wm);
    else draw_window(v->head.win, wm);
}

void volume_pointer_down(zintra_volume_data* v, window_event* ev, window_manager* wm) {
    window* win = v->head.win;
    if (ev->key & (WM_WHEEL_UP | WM_WHEEL_DOWN)) {
        int vol = volume_of(v);
        // The outer max keeps a volume that is already above ZINTRA_VOLUME_MAX, so turning the
        // wheel up can never lower it.
        if (ev->key & WM_WHEEL_UP) vol = std::max(vol, std::min(vol + ZINTRA_VOLUME_WHEEL_STEP, ZINTRA_VOLUME_MAX));
        else vol = std::max(vol - ZINTRA_VOLUME_WHEEL_STEP, 0);
        set_volume(v, vol);
        draw_window(win, wm);
        return;
    }
    if (!(ev->key & WM_BUTTON_LEFT)) return;
    v->dragging = 1;
    // Moves are measured from this point and from start_volume, so rounding doesn't add up during
    // a drag and going back to the start restores the volume.
    v->start_x = v->last_x = ev->x;
    v->last_move = 0;
    v->start_volume = volume_of(v);
    if (v->wide) {
        // The desktop width is the full travel in wide mode, which gives a narrow slider finer
        // control.
        v->span = desktop_width(wm);
        // A second press before the release keeps the words first saved.
        if (!v->swapped) widen(v, wm);
    } else {
        v->span = win->xsize;
        draw_window(win, wm);
    }
}

void volume_pointer_move(zintra_volume_data* v, window_event* ev, window_manager* wm) {
    if (!v->dragging) return;
    v->last_x = ev->x;
    v->last_move = ev->x - v->start_x;
    // Guards the division against a slider of zero width.
    int span = std::max(v->span, 1);
    // With a span of 200, moving 50 pixels right adds a quarter of ZINTRA_VOLUME_DRAG_MAX. A
    // volume that began above that limit is brought down to it by the first move.
    set_volume(v, std::clamp(v->start_volume + v->last_move * ZINTRA_VOLUME_DRAG_MAX / span, 0, ZINTRA_VOLUME_DRAG_MAX));
    draw_window(v->head.win, wm);
}

void draw_volume_text(const zintra_volume_data* v, int volume, window_manager* wm) {
    window* win = v->head.win;
    char text[48];
    // A volume of 128 shows as 50%, and 256 as 100%.
    std::snprintf(text, sizeof text, "%s%d%%", zintra_get_text(ZT_VOLUME_SHORT), volume * 100 / 256);
    bool wide_drag = v->dragging && v->swapped;
    // Doubles the text only where two text heights fit in the slider.
    if (wide_drag && win->ysize >= 2 * char_y_size(wm)) wm->text_scale = 512;
    int x = wide_drag ? 2 : (win->xsize - string_x_size(text, wm)) / 2;
    int y = (win->ysize - char_y_size(wm)) / 2;
    wm->opacity = 100;
    wm->draw_color = wm->c_0;
    // A faint copy, shifted left and down, is drawn first as a shadow under the text.
    draw_string(text, x - wm->half_interval, y + wm->half_interval, wm);
    wm->opacity = 255;
    wm->draw_color = wm->c_3;
    draw_string(text, x, y, wm);
    // The scale belongs to the window manager and would otherwise carry over to later text.
    wm->text_scale = 256;
}

void draw_volume(zintra_volume_data* v, window_manager* wm) {
    window* win = v->head.win;
    int w = win->xsize, h = win->ysize;
    uint16_t bar = bar_color(win);
    // Read once, so the bar and the percentage in one picture agree.
    int volume = volume_of(v);
    wbd_lock(win, wm);
    draw_box(0, 0, w, h, bar, wm);
    if (!v->dragging) {
        uint16_t c = blend_colors(bar, wm->c_2, 180);
        // Limited to the slider's width, since the volume can lie above the drag limit.
        draw_box(0, 0, std::min(w, int(int64_t(w) * volume / ZINTRA_VOLUME_DRAG_MAX)), h, c, wm);
        // One column stays visible at zero volume.
        draw_box(0, 0, 1, h, c, wm);
    } else {
        wm->opacity = uint8_t(std::clamp(wm->pscroll_opacity, 0, 255));
        draw_box(0, 0, w, h, wm->c_pscroll, wm);
        wm->opacity = 255;
        if (!v->swapped) {
            uint16_t c = blend_colors(bar, wm->c_2, 140);
            draw_box(0, 0, std::min(w, int(int64_t(w) * volume / ZINTRA_VOLUME_DRAG_MAX)), h, c, wm);
            draw_box(0, 0, 1, h, c, wm);
            // last_x is a screen position, so the window's own screen position is taken off.
            draw_value_marker(win, v->last_x - win->screen_x);
        } else {
            wm->opacity = 64;
            // The stripes travel with the pointer. The double remainder keeps the first one in 0
            // to 31 for moves to the left too: -5 gives 27.
            for (int x = ((v->last_move % 32) + 32) % 32; x < w; x += 32) draw_box(x, 0, 2, h, wm->c_3, wm);
            // In a wide drag the volume shows as the height of a band centred in the slider, which
            // fills it at the drag limit.
            int bh = std::min(h, int(int64_t(h) * volume / ZINTRA_VOLUME_DRAG_MAX));
            wm->opacity = 90;
            draw_box(0, (h - bh) / 2, w, bh, wm->c_2, wm);
            wm->opacity = 255;
        }
    }
    draw_volume_text(v, volume, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
}

// ------------------------------------------------------------ level meter

void draw_level_column(int x, int w, int level, uint16_t t, uint16_t g, int h, window_manager* wm) {
    // Draws the level at two scales from the bottom. Level 32 in a height of 64 gives 8 pixels at
    // normal scale and 32 at four times, so the `g` part is the 24 pixels above the `t` part. The
    // larger scale makes quiet signals visible and is cut at the top.
    int once = level * h / 256;
    int four = std::min(h, 4 * level * h / 256);
    draw_box(x, h - four, w, four - once, g, wm);
    draw_box(x, h - once, w, once, t, wm);
}

void draw_level(zintra_level_data* l, window_manager* wm) {
    window* win = l->head.win;
    uint16_t bar = bar_color(win);
    zintra_engine* e = zintra_widget_engine(&l->head);
    int levels[2] = {0, 0};
    int clip = 0;
    if (e) {
        // One time for both channels, so the two values belong to the same moment.
        uint32_t now = ttime_ticks();
        for (int i = 0; i < 2; i++) levels[i] = std::clamp(zintra_get_timed_value(i, now, e), 0, 255);
        clip = e->clip_hold.load(std::memory_order_relaxed);
    }
    // A silent meter, or one without an engine, needs only the bar colour and skips the locked
    // drawing.
    if (levels[0] == 0 && levels[1] == 0 && clip <= 0) {
        draw_box_to_screen(win, 0, 0, win->xsize, win->ysize, bar, wm);
    } else {
        uint16_t t = zintra_color_average(wm->c_3, bar), g = wm->c_3;
        if (clip > 0) {
            int rate = std::max(e->rate, 1);
            // The red weight falls with clip_hold: at a rate of 48000, a hold of 48000 gives 128
            // and 24000 gives 64.
            int w = int(int64_t(clip) * 256 / rate) / 2;
            t = blend_colors(t, wm->c_red, w);
            g = blend_colors(g, wm->c_red, w);
        }
        int hi = wm->half_interval, h = win->ysize;
        int cw = (win->xsize - hi) / 2;
        wbd_lock(win, wm);
        draw_box(0, 0, win->xsize, h, bar, wm);
        draw_level_column(0, cw, levels[1], t, g, h, wm);
        draw_level_column(cw + hi, cw, levels[0], t, g, h, wm);
        wbd_draw(wm);
        wbd_unlock(wm);
    }
    l->levels[0] = uint8_t(levels[0]);
    l->levels[1] = uint8_t(levels[1]);
}

// --------------------------------------------------------- small CPU meter

void draw_tiny_cpu(zintra_tiny_cpu_data* c, window_manager* wm) {
    window* win = c->head.win;
    int w = win->xsize, h = win->ysize;
    uint16_t bar = bar_color(win);
    wbd_lock(win, wm);
    draw_box(0, 0, w, h, bar, wm);
    uint16_t col = zintra_color_average(wm->c_2, bar);
    for (int i = 0; i < ZINTRA_CPU_RING; i++) {
        // `pos` is the newest entry, so the one after it is the oldest. The history runs from left
        // to right and ends with the current value.
        int value = c->ring[(c->pos + 1 + i) % ZINTRA_CPU_RING];
        // A column ends where the next begins, so rounding leaves no gaps. When there are more
        // entries than pixels, the drawing below still makes each column one pixel wide.
        int x1 = w * i / ZINTRA_CPU_RING, x2 = w * (i + 1) / ZINTRA_CPU_RING;
        int ch = std::min(h, value * h / 100);
        draw_box(x1, h - ch, std::max(x2 - x1, 1), ch, col, wm);
    }
    // Dims both ends of the history toward the bar colour; the opacity must be restored before the
    // text.
    wm->opacity = 128;
    draw_box(0, 0, wm->half_interval, h, bar, wm);
    draw_box(w - wm->half_interval, 0, wm->half_interval, h, bar, wm);
    wm->opacity = 255;
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", int(c->ring[c->pos]));
    wm->draw_color = wm->c_2;
    draw_centred(text, win, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
}

}  // namespace

// ------------------------------------------------------------------ clock

int clock_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(zintra_widget_head));
    auto* c = record_of<zintra_widget_head>(ev);
    if (!c) return 0;
    window* win = ev->target;
    switch (ev->type) {
    case EV_INIT:
        zintra_widget_init(c, win, "clock_handler");
        win->flags |= WIN_PASS_POINTER;
        return 0;
    case EV_DRAW: {
        uint16_t bar = bar_color(win);
        char text[16];
        // The time is read at each draw. The handler starts no timer, so a new minute appears when
        // something else redraws the window.
        std::snprintf(text, sizeof text, "%02d:%02d", ttime_hours(), ttime_minutes());
        wbd_lock(win, wm);
        draw_box(0, 0, win->xsize, win->ysize, bar, wm);
        wm->draw_color = zintra_color_average(wm->c_2, bar);
        draw_centred(text, win, wm);
        wbd_draw(wm);
        wbd_unlock(wm);
        return 1;
    }
    default: return zintra_widget_consumes(ev->type) ? 1 : 0;
    }
}

// -------------------------------------------------------------------- BPM

int bpmtpl_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(zintra_bpmtpl_data));
    auto* b = record_of<zintra_bpmtpl_data>(ev);
    if (!b) return 0;
    window* win = ev->target;
    switch (ev->type) {
    case EV_INIT:
        zintra_widget_init(&b->head, win, "bpmtpl_handler");
        // Shows both parts until bpmtpl_set_mode or bpmtpl_set_options changes it.
        b->mode = ZINTRA_BPM_SHOW_BPM | ZINTRA_BPM_SHOW_SPEED;
        return 0;
    case EV_DRAW: {
        // Stays empty without an engine, so only the bar colour is drawn.
        char text[32] = "";
        if (zintra_engine* e = zintra_widget_engine(&b->head)) {
            // BPM and speed are two separate atomic reads, so one picture may pair an old value
            // with a new one.
            int bpm = std::atomic_ref<uint16_t>(e->bpm).load(std::memory_order_relaxed);
            int speed = std::atomic_ref<uint8_t>(e->speed).load(std::memory_order_relaxed);
            if ((b->mode & 3) == 3) std::snprintf(text, sizeof text, "\x0C%d/%d", bpm, speed);
            else if (b->mode & ZINTRA_BPM_SHOW_BPM) std::snprintf(text, sizeof text, "\x0C%d", bpm);
            else if (b->mode & ZINTRA_BPM_SHOW_SPEED) std::snprintf(text, sizeof text, "\x0C%d", speed);
        }
        wbd_lock(win, wm);
        draw_box(0, 0, win->xsize, win->ysize, bar_color(win), wm);
        wm->draw_color = wm->c_2;
        draw_centred(text, win, wm);
        wbd_draw(wm);
        wbd_unlock(wm);
        return 1;
    }
    case EV_POINTER_UP:
        if (b->head.d) show_proj_props(b->head.main_win);
        return 1;
    default: return zintra_widget_consumes(ev->type) ? 1 : 0;
    }
}

void bpmtpl_set_mode(window* win, int mode) {
    // The handler is compared first because it proves the type of the data before the cast. The
    // new mode shows at the next draw.
    if (win && win->handler == bpmtpl_handler && win->data)
        static_cast<zintra_bpmtpl_data*>(win->data)->mode = uint8_t(mode);
}

void bpmtpl_set_options(window* win, int bpm, int tpl) {
    if (!win || win->handler != bpmtpl_handler || !win->data) return;
    auto* d = static_cast<zintra_bpmtpl_data*>(win->data);
    // Replaces the two low bits and keeps the others: bpm 1 with tpl 0 leaves only the BPM. Only
    // the lowest bit of each argument counts, so 2 acts as 0.
    d->mode = uint8_t((d->mode & ~3u) | (bpm & 1) | ((tpl & 1) << 1));
}

// ----------------------------------------------------------------- volume

int volume_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(zintra_volume_data));
    auto* v = record_of<zintra_volume_data>(ev);
    if (!v) return 0;
    window* win = ev->target;
    switch (ev->type) {
    case EV_INIT:
        zintra_widget_init(&v->head, win, "volume_handler");
        win->flags |= WIN_AFTER_LAYOUT;
        v->dragging = 0;
        return 0;
    // A widened slider has its bar's width, so its size says nothing about the normal layout and
    // isn't judged while swapped.
    case EV_AFTER_LAYOUT:
        // Wide mode never switches off again: a drag keeps its span.
        if (!v->swapped && (win->xsize < ZINTRA_VOLUME_WIDE_BELOW || wm->touch_control == 1)) v->wide = 1;
        return 0;
    case EV_DRAW: draw_volume(v, wm); return 1;
    case EV_POINTER_DOWN: volume_pointer_down(v, ev, wm); return 1;
    case EV_POINTER_MOVE: volume_pointer_move(v, ev, wm); return 1;
    case EV_POINTER_UP:
        if ((ev->key & WM_BUTTON_LEFT) && v->dragging) {
            // If this focus change sends EV_FOCUS_OUT to the slider, the drag ends there and the
            // call below finds nothing left to do.
            set_focus_window(v->prev_focus, wm);
            end_drag(v, wm);
        }
        return 1;
    // Remembered so that the release can hand the focus back to the window that had it.
    case EV_FOCUS_IN: v->prev_focus = wm->previous_focus; return 1;
    // A drag that loses the focus must end here, or the slider would stay spread over its bar.
    case EV_FOCUS_OUT: end_drag(v, wm); return 1;
    case EV_CLOSE:
        // Closed in the middle of a wide drag: the layout words it lent out
        // are freed with the window anyway.
        v->dragging = 0;
        return 1;
    default: return zintra_widget_consumes(ev->type) ? 1 : 0;
    }
}

// ------------------------------------------------------------ level meter

int level_indicator_handler(window_event* ev, window_manager* wm) {
    // Keeps no timer; the meter moves only as often as it is redrawn from elsewhere.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(zintra_level_data));
    auto* l = record_of<zintra_level_data>(ev);
    if (!l) return 0;
    switch (ev->type) {
    case EV_INIT: zintra_widget_init(&l->head, ev->target, "level_indicator_handler"); return 0;
    case EV_DRAW: draw_level(l, wm); return 1;
    default: return zintra_widget_consumes(ev->type) ? 1 : 0;
    }
}

// --------------------------------------------------------- small CPU meter

int tiny_cpu_monitor_timer(void* user_data, wm_timer*, window_manager* wm) {
    auto* c = static_cast<zintra_tiny_cpu_data*>(user_data);
    zintra_engine* e = zintra_cpu_timer_tick(c ? &c->head : nullptr, 2);
    if (!e) return 0;
    // Limited to 0 to 100 so that the value fits the byte and the height calculation in
    // draw_tiny_cpu.
    const auto load = uint8_t(std::clamp(int(tembra_take_cpu_peak(e->net, TEMBRA_CPU_PEAK_METER)), 0, 100));
    // A history of one value scrolls into the same picture (the meter at
    // rest): nothing to draw.
    const bool same = std::all_of(c->ring, c->ring + ZINTRA_CPU_RING, [load](uint8_t v) { return v == load; });
    // The ring advances even when nothing is drawn. `same` had to be worked out before this store,
    // which overwrites the oldest value.
    c->pos = (c->pos + 1) % ZINTRA_CPU_RING;
    c->ring[c->pos] = load;
    if (!same) draw_window(c->head.win, wm);
    return 0;
}

int tiny_cpu_monitor_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(zintra_tiny_cpu_data));
    auto* c = record_of<zintra_tiny_cpu_data>(ev);
    if (!c) return 0;
    switch (ev->type) {
    case EV_INIT:
        zintra_widget_init(&c->head, ev->target, "tiny_cpu_monitor_handler");
        // -1 means no timer, which EV_CLOSE checks.
        c->timer = -1;
        // Starts measuring at once, so the first tick already has a load to read.
        if (zintra_engine* e = zintra_widget_engine(&c->head)) zintra_cpu_measuring(e->net, 2, 0);
        c->timer = add_timer(tiny_cpu_monitor_timer, c, ZINTRA_CPU_PERIOD_MS, wm);
        return 0;
    case EV_CLOSE:
        // The timer holds a pointer to this record, so it must go before the window's data does.
        if (c->timer >= 0) remove_timer(c->timer, wm);
        c->timer = -1;
        return 1;
    case EV_DRAW: draw_tiny_cpu(c, wm); return 1;
    case EV_POINTER_UP:
        if (c->head.d) show_cpu_usage(c->head.main_win);
        return 1;
    default: return zintra_widget_consumes(ev->type) ? 1 : 0;
    }
}
