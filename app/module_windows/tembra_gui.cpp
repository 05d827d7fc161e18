/*
 * Draws the guide lines and sets the height of a curve editor, writes out the controller range a
 * module drives, and makes, finds and removes the own window of a module. Window and module refer
 * to each other: the module's view state holds the window pointer and wanted height, the window's
 * data block holds slot and network. A window is made first and recorded after; on removal the
 * record is cleared first. tembra_ctl_range_describe works the range out as text parts, which
 * tembra_draw_ctl_range then paints one after another.
 */
#include "app/module_windows/tembra_gui.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/module_view/module_view_state.h"
#include "engine/controls/popup.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "app/core/tembra_app_services.h"
#include "synth/net/tembra.h"
#include "synth/net/tembra_text.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_start.h"

namespace {

constexpr int TEXT_SEND_TO = 130;   // synth text "Send the value to:"
constexpr int TEXT_VALUES = 394;    // synth text "Values"
constexpr unsigned APP_TEXT_MODULE = 289;
constexpr unsigned APP_TEXT_CONTROLLER = 290;

void hline(int x1, int x2, int y, uint16_t c, window_manager* wm) { draw_line(x1, y, x2, y, c, wm); }
void vline(int x, int y1, int y2, uint16_t c, window_manager* wm) { draw_line(x, y1, x, y2, c, wm); }

// Draws the text at (x, y) in the colour and returns the x after it.
int put_text(const char* text, int x, int y, uint16_t color, window_manager* wm) {
    // An empty part takes no room and leaves the draw colour alone, so callers can chain optional
    // parts by passing the returned x on.
    if (!text || !*text) return x;
    wm->draw_color = color;
    draw_string(text, x, y, wm);
    return x + string_x_size(text, wm);
}

}  // namespace

// The horizontal lines reach one area width beyond both sides: with x 0 and xsize 100 they run
// from -100 to 200, while the verticals and diagonals stay inside the area.
void tembra_grid_draw(int x, int y, int xsize, int ysize, window* win) {
    if (!win) return;
    window_manager* wm = win->wm;
    int s = wm->control_size;
    if (xsize < s || ysize < s) return;
    uint16_t c = wm->c_2;
    int bottom = y + ysize - 1;
    wm->opacity = 130;
    hline(x - xsize, x + 2 * xsize, y + ysize / 2, c, wm);
    vline(x + xsize / 2, y, bottom, c, wm);
    wm->opacity = 128;
    draw_line(x, y, x + xsize - 1, bottom, c, wm);
    draw_line(x, bottom, x + xsize - 1, y, c, wm);
    wm->opacity = 64;
    hline(x - xsize, x + 2 * xsize, y + ysize / 4, c, wm);
    hline(x - xsize, x + 2 * xsize, y + ysize - ysize / 4, c, wm);
    vline(x + xsize / 4, y, bottom, c, wm);
    vline(x + xsize - xsize / 4, y, bottom, c, wm);
    // Opacity is state of the window manager, so it goes back to 255 here; a caller that had set
    // another value has to set it again.
    wm->opacity = 255;
}

int tembra_gui_size(int top, int wanted, window* win) {
    if (!win) return 0;
    window_manager* wm = win->wm;
    int s = wm->control_size;
    int h = std::min(win->ysize - wm->interval - top, wanted);
    // `room` is the gap between the area's bottom and the screen's. With control_size 40, h 200
    // and room -30 the area gives up 20 + 30 and becomes 150 high. With h 150 that would leave
    // 100, below three controls, so 120 is returned.
    int room = wm->screen_ysize - win->screen_y - top - h;
    if (room >= s / 2) return h;
    int shrunk = h - (s / 2 - room);
    if (shrunk < 3 * s) return std::min(h, 3 * s);
    return shrunk;
}

int tembra_ctl_range_describe(int slot, tembra_net* net, int ctl, int start, int end, int offset,
                          tembra_ctl_range_text* out) {
    // Cleared before the first return, so a caller finds empty strings even when the result is 0.
    std::memset(out, 0, sizeof(*out));
    tembra_module* m = net ? tembra_get_module(slot, net) : nullptr;
    if (!m || ctl <= 0) return 0;
    int64_t lo = int64_t(start) + offset, hi = int64_t(end) + offset;
    int64_t cmin, cmax, shown;
    if (ctl >= 128) {
        int n = ctl - 128;
        std::snprintf(out->name, sizeof(out->name), "MIDI %d", n);
        // MIDI controllers 0 to 31 have a second, fine byte and so 14 bits; the others have 7. An
        // end of 0x8000 on controller 7 scales to 16384 and is cut to 16383.
        int64_t top = n < 32 ? 16384 : 128;
        lo = lo * top / 0x8000;
        hi = hi * top / 0x8000;
        // The full range reaches `top` itself: shown as the top value, not
        // as a value cut off.
        lo = std::clamp<int64_t>(lo, 0, top - 1);
        hi = std::clamp<int64_t>(hi, 0, top - 1);
        cmin = 0;
        cmax = top - 1;
        shown = 0;
    } else {
        if (uint32_t(ctl) > m->ctl_count) return 0;
        const tembra_ctl& c = m->ctls[ctl - 1];
        std::snprintf(out->name, sizeof(out->name), "%s", c.name ? c.name : "");
        cmin = c.min;
        cmax = c.max;
        shown = c.show_offset;
        // Type 0 takes the range as a share of the controller's span: min 0, max 256 and a start
        // of 0x4000 give 128. Other types take start and end as plain values.
        if (c.type == 0) {
            lo = cmin + (cmax - cmin) * lo / 0x8000;
            hi = cmin + (cmax - cmin) * hi / 0x8000;
            if (c.value_text) std::snprintf(out->unit, sizeof(out->unit), "%s", c.value_text);
        }
    }
    // The range shows what the target can take, low and high what was asked beyond it. For type 0
    // with min 0, max 256, no show_offset, start 0, end 0x8000 and offset 0x4000, the ends are 128
    // and 384: the range is "128...256" and the high part "...384".
    int64_t a = std::clamp(lo, cmin, cmax), b = std::clamp(hi, cmin, cmax);
    if (a != lo) std::snprintf(out->low, sizeof(out->low), "%lld...", static_cast<long long>(lo + shown));
    if (b != hi) std::snprintf(out->high, sizeof(out->high), "...%lld", static_cast<long long>(hi + shown));
    if (a == b)
        std::snprintf(out->range, sizeof(out->range), "%lld", static_cast<long long>(a + shown));
    else
        std::snprintf(out->range, sizeof(out->range), "%lld...%lld", static_cast<long long>(a + shown),
                      static_cast<long long>(b + shown));
    return 1;
}

int tembra_draw_ctl_range(int slot, tembra_net* net, int ctl, int start, int end, int offset, int x, int y,
                          int flags, window* win) {
    if (!win || !net) return 0;
    window_manager* wm = win->wm;
    uint16_t text = wm->c_2;
    uint16_t dim = blend_colors_fixed(wm->c_3, wm->c_red);
    uint16_t saved = wm->draw_color;
    int line = char_y_size(wm);
    // The full form comes to four lines with a range and two without, the short form to one or
    // none.
    int lines = 0;
    bool full = !(flags & TEMBRA_CTL_RANGE_SHORT);
    tembra_module* m = tembra_get_module(slot, net);
    tembra_ctl_range_text t;
    int has_range = tembra_ctl_range_describe(slot, net, ctl, start, end, offset, &t);
    if (full) {
        put_text(tembra_text(TEXT_SEND_TO), x, y + line * lines++, text, wm);
        int cx = put_text(tembra_app_text(APP_TEXT_MODULE), x, y + line * lines, text, wm);
        cx = put_text(": ", cx, y + line * lines, text, wm);
        put_text(m ? m->name : "", cx, y + line * lines++, text, wm);
        if (has_range) {
            cx = put_text(tembra_app_text(APP_TEXT_CONTROLLER), x, y + line * lines, text, wm);
            cx = put_text(": ", cx, y + line * lines, text, wm);
            put_text(t.name, cx, y + line * lines++, text, wm);
        }
    }
    if (has_range) {
        int cy = y + line * lines++;
        int cx = x;
        if (full) {
            cx = put_text(tembra_text(TEXT_VALUES), cx, cy, text, wm);
            cx = put_text(": ", cx, cy, text, wm);
        }
        cx = put_text(t.low, cx, cy, dim, wm);
        cx = put_text(t.range, cx, cy, text, wm);
        cx = put_text(t.high, cx, cy, dim, wm);
        if (t.unit[0]) {
            cx = put_text(" ", cx, cy, text, wm);
            put_text(t.unit, cx, cy, text, wm);
        }
    }
    wm->draw_color = saved;
    return lines;
}

// ------------------------------------------------------ the module's window

window* tembra_module_window_make(int slot, tembra_net* net, const char* name, int size,
                                  uint16_t window_manager::*color, window_handler handler, int wanted_ysize) {
    tembra_module* m = tembra_get_module(slot, net);
    window_manager* wm = m ? tembra_gui_wm(net) : nullptr;
    if (!wm) return nullptr;
    window* w = new_window_with_data(name, 0, 0, size, size, wm->*color, nullptr, net, handler, wm);
    if (!w) return nullptr;
    // Making the window may have moved the module records: look it up again.
    m = tembra_get_module(slot, net);
    if (!m) {
        // The window is not recorded yet, so it has to go here; later calls could not find it
        // through the module.
        remove_window(w, wm);
        return nullptr;
    }
    module_view_state* st = module_view_state_of(net, slot);
    st->own_window = w;
    st->own_window_ysize = wanted_ysize;
    return w;
}

window* tembra_module_window_new(int slot, tembra_net* net, const char* name, int size,
                                 uint16_t window_manager::*color, window_handler handler, int wanted_ysize) {
    window* w = tembra_module_window_make(slot, net, name, size, color, handler, wanted_ysize);
    if (!w) return nullptr;
    // The data block is read as a tembra_module_win, so the handler must reserve at least that
    // much and keep those fields first.
    if (auto* d = static_cast<tembra_module_win*>(w->data)) {
        d->data = tembra_get_module(slot, net)->data;
        d->slot = slot;
        d->net = net;
    }
    return w;
}

void tembra_module_window_ysize(int slot, tembra_net* net, int ysize) {
    if (tembra_get_module(slot, net)) module_view_state_of(net, slot)->own_window_ysize = ysize;
}

window* tembra_module_own_window(int slot, tembra_net* net) {
    const module_view_state* st = tembra_get_module(slot, net) ? module_view_state_find(net, slot) : nullptr;
    return st ? st->own_window : nullptr;
}

void tembra_module_window_remove(int slot, tembra_net* net) {
    module_view_state* st = tembra_get_module(slot, net) ? module_view_state_find(net, slot) : nullptr;
    window* w = st ? st->own_window : nullptr;
    if (!w) return;
    // The record goes before the window, so code that runs during the removal and asks for the
    // module's own window gets null.
    st->own_window = nullptr;
    st->own_window_ysize = 0;
    remove_window(w, w->wm);
}

void tembra_module_win_init(window* win) {
    if (auto* d = static_cast<tembra_module_win*>(win->data)) {
        d->data = nullptr;
        // With -1, tembra_module_win_module gives null until the real index is filled in, so an
        // event that comes during creation finds no module.
        d->slot = -1;
        d->net = static_cast<tembra_net*>(win->host_data);
    }
}

tembra_module* tembra_module_win_module(const window* win, tembra_handler type) {
    const auto* d = win ? static_cast<const tembra_module_win*>(win->data) : nullptr;
    if (!d || !d->net || d->slot < 0) return nullptr;
    tembra_module* m = tembra_get_module(d->slot, d->net);
    const module_view_state* st = m ? module_view_state_find(d->net, d->slot) : nullptr;
    // A slot can be taken by another module while the window lives on, so the slot number alone
    // proves nothing: type, data and the recorded window must match too.
    return m && m->handler == type && m->data && st && st->own_window == win ? m : nullptr;
}

int tembra_module_win_lines(const window* win, int n) { return win ? n * font_char_y_size(win->font, win->wm) : 0; }

int tembra_module_win_controls(const window* win, int n) { return win ? n * win->wm->control_size : 0; }

void opt_menu_add_synth_item(opt_menu* menu, int text_id, int checked, uint32_t number) {
    opt_menu_add_item(menu, tembra_gui_text(text_id), checked, number);
}
