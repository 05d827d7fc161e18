// Drawing of the timeline editor: grid, supertrack bands and column, the
// pattern boxes with icons, names and clone arcs, the ruler with its ticks,
// the time text, the restart and play lines; the view follows the play
// line.  Every coordinate goes through timeline_screen (zintra_timeline.cpp).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/zintra_text.h"
#include "app/shell/zintra_timeline.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "engine/controls/scrollbar.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_polygon.h"
#include "synth/project/zintra.h"

namespace {

// Screen positions far outside the window are held here, so that sizes
// computed from them stay inside int.
constexpr int64_t k_far = 1 << 20;
int pix(int64_t v) { return int(std::clamp<int64_t>(v, -k_far, k_far)); }

// The window split into the line axis and the track axis.
struct canvas {
    window_manager* wm;
    timeline_view v;
    // A box given on the line axis (l, ls) and the track axis (t, ts).
    void box(int l, int t, int ls, int ts, uint16_t c) const {
        if (v.vertical)
            draw_box(t, l, ts, ls, c, wm);
        else
            draw_box(l, t, ls, ts, c, wm);
    }
    void gradient(int l, int t, int ls, int ts, uint16_t c, int from, int to) const {
        if (v.vertical)
            draw_hgradient(t, l, ts, ls, c, from, to, wm);
        else
            draw_vgradient(l, t, ls, ts, c, from, to, wm);
    }
    // A line across the track axis at line-axis pixel l, from t0 to t1.
    void across(int l, int t0, int t1, uint16_t c) const {
        if (v.vertical)
            draw_line(t0, l, t1, l, c, wm);
        else
            draw_line(l, t0, l, t1, c, wm);
    }
    // A line along the line axis at track-axis pixel t, from l0 to l1.
    void along(int t, int l0, int l1, uint16_t c) const {
        if (v.vertical)
            draw_line(t, l0, t, l1, c, wm);
        else
            draw_line(l0, t, l1, t, c, wm);
    }
    void line(int l0, int t0, int l1, int t1, uint16_t c) const {
        if (v.vertical)
            draw_line(t0, l0, t1, l1, c, wm);
        else
            draw_line(l0, t0, l1, t1, c, wm);
    }
    // Text running along the line axis, starting at (l, t): turned in
    // vertical mode.
    void text(const char* s, int l, int t) const {
        if (v.vertical)
            draw_string_copy(s, t, l, wm);
        else
            draw_string(s, l, t, wm);
    }
    int64_t sl(int64_t line) const { return timeline_screen(line, v.L, v.zl, v.scroll_l); }
    int64_t st(int64_t unit) const { return timeline_screen(unit, v.T, v.zt, v.scroll_t); }
};

int brightness(uint16_t c) { return ((c >> 10) & 31) + ((c >> 5) & 31) + (c & 31); }

uint16_t rgb555(const uint8_t* c) { return wm_rgb(c[0], c[1], c[2]); }

int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Lines across the track axis at every multiple of `step` lines that lies
// on the window; `op` gives the opacity of multiple k (0: none).
template <class Op>
void lines_every(const canvas& cv, int64_t step, Op op) {
    int64_t first = floor_div(timeline_coord(0, cv.v.L, cv.v.zl, cv.v.scroll_l), step);
    for (int64_t k = first;; k++) {
        int64_t p = cv.sl(k * step);
        if (p >= cv.v.L) break;
        if (p < 0) continue;
        int o = op(k, int(p));
        if (o <= 0) continue;
        cv.wm->opacity = uint8_t(o);
        cv.across(int(p), 0, cv.v.T - 1, cv.wm->c_3);
    }
    cv.wm->opacity = 255;
}

// Grows a step until neighbouring lines are at least two pixels apart.
int64_t spaced_step(int64_t step, int z) {
    while (step < (int64_t(1) << 40) && step * z / 128 < 2) step *= 2;
    return step;
}

void draw_bar_grid(const canvas& cv, int bar) {
    int64_t step = spaced_step(int64_t(bar) * 4, cv.v.zl);
    int64_t per8 = int64_t(bar) * 8;
    lines_every(cv, step, [&](int64_t k, int) { return (k * step) % per8 == 0 ? 20 : 16; });
}

void draw_supertracks(const canvas& cv, const timeline_editor_data* d, const zintra_engine* e, int fh) {
    window_manager* wm = cv.wm;
    int W = int(int64_t(cv.v.zt) * TIMELINE_SUPERTRACK_UNITS / 128);
    bool numbers = cv.v.vertical ? string_x_size("00", wm) + wm->interval < W : fh < W;
    for (int k = 0; k < TIMELINE_SUPERTRACKS; k++) {
        int64_t t0 = cv.st(int64_t(k) * TIMELINE_SUPERTRACK_UNITS), t1 = cv.st(int64_t(k + 1) * TIMELINE_SUPERTRACK_UNITS);
        if (t1 < 0) continue;
        if (t0 > cv.v.T) break;
        if (k % 2 == 0) {
            wm->opacity = 16;
            cv.box(0, pix(t0), cv.v.L, pix(t1 - t0), wm->c_3);
        }
        if (numbers) {
            char s[8];
            std::snprintf(s, sizeof s, "%d", k);
            int tw = string_x_size(s, wm);
            wm->opacity = k % 2 ? 100 : 160;
            wm->draw_color = wm->c_2;
            if (cv.v.vertical)
                draw_string(s, pix((t0 + t1) / 2 - tw / 2), d->supertrack_column, wm);
            else
                draw_string(s, d->supertrack_column + wm->half_interval, pix((t0 + t1) / 2 - fh / 2), wm);
        }
    }
    wm->opacity = 255;
    const zintra_pattern_info* cur = zintra_get_pattern(e->cur_pattern, e) ? &e->infos[e->cur_pattern] : nullptr;
    if (cur && d->down_x != TIMELINE_NO_DOWN && d->dragging_patterns && d->pointer1_down) {
        int k = int(std::clamp<int64_t>((int64_t(cur->y) + 16) / TIMELINE_SUPERTRACK_UNITS, 0, TIMELINE_SUPERTRACKS - 1));
        int64_t t0 = cv.st(int64_t(k) * TIMELINE_SUPERTRACK_UNITS), t1 = cv.st(int64_t(k + 1) * TIMELINE_SUPERTRACK_UNITS);
        wm->opacity = 64;
        cv.box(0, pix(t0), cv.v.L, pix(t1 - t0), wm->c_sel);
        wm->opacity = 255;
    }
}

void extents(timeline_editor_data* d, zintra_engine* e) {
    // Kept by the engine from one change of the patterns to the next.
    const zintra_pattern_extent x = zintra_get_pattern_extent(e);
    auto c32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    d->min_x = c32(x.min_x);
    d->max_x = c32(x.max_x);
    d->min_y = c32(x.min_y);
    d->max_y = c32(x.max_y);
    // One bit per slot of the pattern table.
    uint32_t words = uint32_t(e->slot_count / 32 + 8);
    uint32_t had = d->rect_bits ? tmem_get_size(d->rect_bits) : 0;
    if (had < words * 4) {
        if (void* b = tmem_resize(d->rect_bits, words * 4)) {
            std::memset(static_cast<uint8_t*>(b) + had, 0, words * 4 - had);
            d->rect_bits = static_cast<uint32_t*>(b);
        }
    }
}

bool rect_bit(const timeline_editor_data* d, int i) {
    return d->rect_bits && uint32_t(i / 32) < tmem_get_size(d->rect_bits) / 4 && ((d->rect_bits[i / 32] >> (i % 32)) & 1);
}

// Point k (0..16) of a clone arc: the half-sine of pi is 0 (the table
// holds 0..255 only).
int arc_lift(int k, int cs) {
    int i = 16 * k;
    int s = i >= 256 ? 0 : half_sine_table[i];
    return cs * s / 256;
}

void draw_clone_arc(const canvas& cv, const zintra_engine* e, int slot, const zintra_pattern* p, int cs) {
    const zintra_pattern_info& in = e->infos[slot];
    if (!(in.flags & ZINTRA_INFO_CLONE) || !zintra_get_pattern(in.parent, e) || in.parent < 0 ||
        in.parent >= e->slot_count)
        return;
    const zintra_pattern_info& par = e->infos[in.parent];
    const zintra_pattern* pp = zintra_get_pattern(in.parent, e);
    bool above = in.y < par.y;
    int64_t half = p->lines / 2;
    int64_t a0 = cv.sl(int64_t(in.x) + half), a1 = cv.sl(int64_t(par.x) + half);
    int64_t b0 = above ? cv.st(in.y) : cv.st(int64_t(in.y) + p->height);
    int64_t b1 = above ? cv.st(par.y) : cv.st(int64_t(par.y) + pp->height);
    int dir = above ? -1 : 1;
    cv.wm->opacity = 64;
    int64_t pl = a0, pt = b0;
    for (int k = 1; k <= 16; k++) {
        int64_t l = a0 + (a1 - a0) * k / 16;
        int64_t t = b0 + (b1 - b0) * k / 16 + dir * arc_lift(k, cs);
        cv.line(pix(pl), pix(pt), pix(l), pix(t), cv.wm->c_3);
        pl = l;
        pt = t;
    }
    cv.wm->opacity = 255;
}

// The name inside a box in whole words, wrapped at spaces while the box
// has room for another line; a word that finds no room ends what is shown
// (a box too short for the first word shows none).
void draw_name(const canvas& cv, const char* name, int64_t l_start, int64_t l_end, int64_t t0, int64_t t1, int lw,
               int fh, window_manager* wm) {
    auto track_of = [&](int n) { return cv.v.vertical ? t1 - lw - fh - int64_t(n) * fh : t0 + lw + int64_t(n) * fh; };
    auto room_below = [&](int n) { return cv.v.vertical ? track_of(n) + fh - t0 : t1 - track_of(n); };
    auto width = [&](std::string_view s) { return int64_t(string_x_size(std::string(s).c_str(), wm)); };
    std::string shown;
    int line = 0;
    auto flush = [&] {
        if (!shown.empty()) cv.text(shown.c_str(), pix(l_start), pix(track_of(line)));
        shown.clear();
    };
    const int64_t space = char_x_size(' ', wm);
    std::string_view rest = name;
    while (!rest.empty()) {
        size_t n = rest.find(' ');
        std::string_view word = rest.substr(0, n);
        rest = n == std::string_view::npos ? std::string_view{} : rest.substr(n + 1);
        if (word.empty()) continue;
        const int64_t w = width(word);
        if (!shown.empty() && l_start + width(shown) + space + w <= l_end) {
            shown += ' ';
        } else if (!shown.empty() && l_start + w <= l_end && room_below(line) >= 2 * fh) {
            flush();
            line++;
        } else if (!shown.empty() || l_start + w > l_end) {
            break;
        }
        shown += word;
    }
    flush();
}

struct drawn_box {
    bool drawn = false;
    int64_t l0, l1, t0, t1;
};

// The slots to draw, in slot order: the patterns whose boxes meet the
// window (a little more: the exact test is in pixels), and the selected
// clones of those patterns, whose arcs reach into it.  An arc between two
// boxes both out of view is not drawn, even where it crosses the window:
// finding those would take a pass over every pattern.
std::vector<int32_t> slots_in_view(const canvas& cv, const timeline_editor_data* d, zintra_engine* e) {
    const timeline_view& v = cv.v;
    auto line_at = [&](int a) { return int64_t(timeline_coord(a, v.L, v.zl, v.scroll_l)); };
    auto unit_at = [&](int b) { return int64_t(timeline_coord(b, v.T, v.zt, v.scroll_t)); };
    const int64_t ml = 2 * 128 / v.zl + 2, mt = 2 * 128 / v.zt + 2;
    std::vector<int32_t> in_view, clones, out;
    zintra_patterns_in_box(line_at(0) - ml, line_at(v.L) + ml, unit_at(0) - mt, unit_at(v.T) + mt, &in_view, e);
    out = in_view;
    for (int32_t s : in_view) {
        if (e->infos[s].flags & ZINTRA_INFO_CLONE) continue;
        zintra_patterns_clones_of(s, &clones, e);
        for (int32_t c : clones)
            if ((e->infos[c].flags & ZINTRA_INFO_SELECTED) || rect_bit(d, c)) out.push_back(c);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

drawn_box draw_boxes(const canvas& cv, const timeline_editor_data* d, zintra_engine* e, int cs, int fh) {
    window_manager* wm = cv.wm;
    drawn_box cur;
    wm_image* atlas = e->atlas && e->atlas->pixels ? e->atlas : nullptr;
    int lw = d->line_width;
    int s = d->zoom / 4 - 2 * lw;
    int icon_space = s >= 12 ? s + 2 * lw : 0;
    for (int i : slots_in_view(cv, d, e)) {
        const zintra_pattern* p = zintra_get_pattern(i, e);
        if (!p) continue;
        const zintra_pattern_info& in = e->infos[i];
        bool sel = (in.flags & ZINTRA_INFO_SELECTED) || rect_bit(d, i);
        if (sel) draw_clone_arc(cv, e, i, p, cs);
        int64_t l0 = cv.sl(in.x), l1 = cv.sl(int64_t(in.x) + p->lines);
        int64_t t0 = cv.st(in.y), t1 = cv.st(int64_t(in.y) + p->height);
        if (l0 >= cv.v.L || t0 >= cv.v.T || l1 < 0 || t1 < 0) continue;
        bool current = i == e->cur_pattern;
        int op = current && !d->blink ? 190 : 255;
        bool dim = (in.flags & ZINTRA_INFO_MUTED) || (e->solo_present && !(in.flags & ZINTRA_INFO_SOLO));
        if (dim) op = current && !d->blink ? 47 : 63;
        uint16_t bg = rgb555(p->bg), fg = rgb555(p->fg);
        wm->opacity = uint8_t(op);
        int64_t cl0 = std::max<int64_t>(l0, 0);
        cv.gradient(pix(cl0), pix(t0), pix(l1 - cl0), pix(t1 - t0), sel ? wm->c_sel : bg, 255, 180);
        int64_t len = l1 - l0;
        int space = p->flags & ZINTRA_PAT_NO_ICON ? 0 : icon_space;
        if (space && atlas && p->atlas_slot >= 0) {
            int64_t il = l0 + lw;
            int64_t it = cv.v.vertical ? t1 - lw - s : t0 + lw;
            int64_t shown = std::min<int64_t>(s, len - lw);  // cut at the box's end
            if (shown > 0 && il + shown > 0 && il < cv.v.L) {
                atlas->color = in.flags & ZINTRA_INFO_CLONE ? blend_colors(fg, bg, 100) : fg;
                int cx = 16 * (p->atlas_slot % 16), cy = 16 * (p->atlas_slot / 16);
                wm_image_draw id{atlas, cx * 2048, cy * 2048, 16 * 2048, 16 * 2048, s, s};
                int64_t cut = int64_t(16) * 2048 * shown / s;
                if (cv.v.vertical) {
                    id.src_ysize = int(cut);
                    id.dest_ysize = int(shown);
                    draw_image(pix(it), pix(il), &id, wm);
                } else {
                    id.src_xsize = int(cut);
                    id.dest_xsize = int(shown);
                    draw_image(pix(il), pix(it), &id, wm);
                }
            }
        }
        if (p->name && p->name[0] && space < len && fh < t1 - t0) {
            wm->draw_color = in.flags & ZINTRA_INFO_CLONE ? blend_colors(fg, bg, 128) : fg;
            draw_name(cv, p->name, l0 + space, l1, t0, t1, lw, fh, wm);
        }
        if (current) cur = {true, l0, l1, t0, t1};
    }
    wm->opacity = 255;
    return cur;
}

void draw_supertrack_column(const canvas& cv, const timeline_editor_data* d, const zintra_engine* e, window* win,
                            int fh) {
    window_manager* wm = cv.wm;
    int col = d->supertrack_column;
    wm->opacity = 160;
    cv.box(0, d->ruler_size, col, cv.v.T - d->ruler_size, win->color);
    wm->opacity = 255;
    int W = int(int64_t(cv.v.zt) * TIMELINE_SUPERTRACK_UNITS / 128);
    bool light = brightness(wm->c_3) >= brightness(wm->c_0);
    for (int k = 0; k < TIMELINE_SUPERTRACKS; k++) {
        int64_t t0 = cv.st(int64_t(k) * TIMELINE_SUPERTRACK_UNITS), t1 = cv.st(int64_t(k + 1) * TIMELINE_SUPERTRACK_UNITS);
        if (t1 < 0) continue;
        if (t0 > cv.v.T) break;
        if (e->states && k < e->state_count && e->net) {
            const zintra_pattern_state& st = e->states[k];
            uint32_t mask = st.sounding;
            int64_t h = std::max<int64_t>(1, (t1 - t0) / 32);
            for (int t = 0; t < ZINTRA_TRACKS; t++) {
                if (!(mask & (1u << t))) continue;
                tembra_module* m = tembra_get_module(st.track_modules[t], e->net);
                if (!m || !(m->flags & TEMBRA_USED)) continue;
                cv.box(0, pix(t0 + (t1 - t0) * t / 32), col, pix(h), rgb555(m->color));
            }
        }
        if (fh >= W) continue;
        bool muted = (e->supertrack_mutes[k / 32] >> (k % 32)) & 1;
        if (muted) cv.box(0, pix(t0), col, pix(t1 - t0), blend_colors(wm->c_btn, wm->c_sel, 90));
        wm->opacity = muted ? 255 : 160;
        wm->draw_color = muted ? (light ? wm->c_3 : wm->c_0) : wm->c_2;
        int mw = string_x_size("M", wm);
        if (cv.v.vertical)
            draw_string("M", pix((t0 + t1) / 2 - fh / 2), col / 2 - mw / 2, wm);
        else
            draw_string("M", col / 2 - mw / 2, pix((t0 + t1) / 2 - fh / 2), wm);
        wm->opacity = 255;
    }
}

void draw_ticks(const canvas& cv, const timeline_editor_data* d, int beat, int bar, int cs, int fh) {
    int t = std::min(d->ruler_size - fh - 2, int(cs * 0.38));
    int64_t step = int64_t(beat) * cv.v.zl / 128 > t / 2 ? beat : 2 * int64_t(beat);
    int64_t two_bars = 2 * int64_t(bar);
    if (step * cv.v.zl / 128 < 2) step = spaced_step(two_bars, cv.v.zl);
    bool minor = d->zoom > 64;
    int64_t first = floor_div(timeline_coord(0, cv.v.L, cv.v.zl, cv.v.scroll_l), step);
    window_manager* wm = cv.wm;
    for (int64_t k = first;; k++) {
        int64_t p = cv.sl(k * step);
        if (p >= cv.v.L) break;
        if (p < d->corner_size) continue;
        bool major = (k * step) % two_bars == 0;
        if (!major && !minor) continue;
        int len = major ? t : t / 2;
        wm->opacity = major ? 64 : 40;
        cv.across(int(p), d->ruler_size - len, d->ruler_size - 1, wm->c_3);
    }
    wm->opacity = 255;
}

void time_text(char* out, size_t size, int64_t seconds) {
    if (seconds < 0) seconds = 0;
    std::snprintf(out, size, "%03lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
}

void draw_time(const canvas& cv, const timeline_editor_data* d, window* win, int line) {
    char text[128];
    timeline_time_text(d, win->xsize, line, text, sizeof text);
    cv.wm->opacity = 255;
    cv.wm->draw_color = cv.wm->c_2;
    cv.text(text, d->corner_size, cv.wm->interval);
}

}  // namespace

int timeline_redraw(timeline_editor_data* d, window* win) {
    if (!d || !win || !d->zwin) return 1;
    zintra_engine* e = d->zwin->engine;
    // A project without a pattern table (none made yet, or loaded without
    // patterns) draws its empty timeline: only patterns read the table.
    if (!e || !e->ready.load() || (!e->infos && e->slot_count > 0)) return 1;
    window_manager* wm = win->wm;
    d->redraws++;
    const int cs = wm->control_size, iv = wm->interval;
    canvas cv{wm, timeline_get_view(d)};
    const timeline_view& v = cv.v;

    // 1. The play line; following moves the view from the next frame on.
    bool playing = e->playing.load(std::memory_order_relaxed) != 0;
    int N = playing ? d->zwin->play_line : e->line.load(std::memory_order_relaxed);
    bool follow = playing ? d->zwin->play_follow != 0 : zintra_get_follow(e) != 0;
    int64_t P = cv.sl(N);
    int new_scroll = v.scroll_l;
    if (follow && P - v.L / 2 >= v.L / 2 - cs)
        new_scroll = int(std::clamp<int64_t>(int64_t(N) - (int64_t(v.L / 2) - cs) * 128 / v.zl, INT32_MIN, INT32_MAX));
    if (e->line_loaded) {
        new_scroll = N;
        e->line_loaded = 0;
    }
    (v.vertical ? d->scroll_y : d->scroll_x) = new_scroll;

    wbd_lock(win, wm);
    int fh = char_y_size(wm);
    int bar = timeline_bar_lines(d->zwin), beat = timeline_beat_lines(d->zwin);

    // 2. Background.
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);

    // 3. Label before line 0, above track unit 0.
    {
        char label[64];
        std::snprintf(label, sizeof label, "%s:", zintra_get_text(ZT_TIMELINE));
        int w = string_x_size(label, wm);
        wm->opacity = 160;
        wm->draw_color = wm->c_2;
        cv.text(label, pix(cv.sl(0) - iv - w), pix(v.vertical ? cv.st(0) - fh : cv.st(0) - fh));
        wm->opacity = 255;
    }

    // 4. Bar grid.
    draw_bar_grid(cv, bar);

    // 5. Supertrack bands.
    bool supertracks = (zintra_flags(e) & ZINTRA_OPT_SUPERTRACKS) != 0;
    if (supertracks) draw_supertracks(cv, d, e, fh);

    // 6. Axes.
    wm->opacity = 64;
    cv.along(pix(cv.st(0)), 0, v.L - 1, wm->c_3);
    cv.across(pix(cv.sl(0)), 0, v.T - 1, wm->c_3);

    // 7. Pointer cross: the size of a new pattern.
    {
        int64_t pl = cv.sl(d->pointer_x), pt = cv.st(d->pointer_y);
        int64_t bl = int64_t(e->grid2 ? e->grid2 : 1) * (int64_t(d->zoom) * 2 * beat) / 256;
        int64_t bt = int64_t(d->zoom) * d->yzoom / 1024;
        cv.along(pix(pt), pix(pl - bl), pix(pl + bl), wm->c_3);
        cv.across(pix(pl), pix(pt - bt), pix(pt + bt), wm->c_3);
    }
    wm->opacity = 255;

    // 8. Extents; 9. boxes; 10. the current pattern's frame.
    extents(d, e);
    drawn_box cur = draw_boxes(cv, d, e, cs, fh);
    if (cur.drawn) {
        wm->opacity = d->blink ? 255 : 128;
        int l0 = pix(cur.l0 - 1), t0 = pix(cur.t0 - 1), ls = pix(cur.l1 - cur.l0 + 2), ts = pix(cur.t1 - cur.t0 + 2);
        if (v.vertical)
            draw_corners(t0, l0, ts, ls, wm->corner_thickness, wm->corner_length, wm->c_3, wm);
        else
            draw_corners(l0, t0, ls, ts, wm->corner_thickness, wm->corner_length, wm->c_3, wm);
        wm->opacity = 255;
    }

    // 11. Selection rectangle.
    if (d->rect_dx && d->rect_dy && d->down_x != TIMELINE_NO_DOWN) {
        int x = std::min(d->down_x, d->down_x + d->rect_dx), y = std::min(d->down_y, d->down_y + d->rect_dy);
        int w = std::abs(d->rect_dx), h = std::abs(d->rect_dy);
        wm->opacity = 100;
        draw_box(x, y, w, h, wm->c_sel, wm);
        wm->opacity = 200;
        draw_frame(x, y, w, h, wm->c_3, wm);
        wm->opacity = 255;
    }

    // 12. Supertrack column.
    if (supertracks) draw_supertrack_column(cv, d, e, win, fh);

    // 13. Ruler with the current pattern's range.
    wm->opacity = 200;
    cv.box(0, 0, v.L, d->ruler_size,
           blend_colors(win->color, wm->c_2, d->drag_kind == TL_DRAG_RULER_SIZE || d->drag_kind == TL_DRAG_POSITION ? 64 : 32));
    if (cur.drawn) {
        wm->opacity = 20;
        int64_t l0 = std::max<int64_t>(cur.l0, 0);
        cv.box(pix(l0), 0, pix(cur.l1 - l0), d->ruler_size, wm->c_3);
    }
    wm->opacity = 255;

    // 14. Ticks.
    draw_ticks(cv, d, beat, bar, cs, fh);

    // 15. Resize corner.
    wm->opacity = 16;
    cv.box(0, 0, d->corner_size, d->ruler_size, wm->c_3);
    wm->opacity = 255;
    if (v.vertical)
        draw_glyph_pair_copy(d->ruler_size / 2, d->corner_size / 2, wm->c_2, 0, wm);
    else
        draw_glyph_pair(d->corner_size / 2, d->ruler_size / 2, wm->c_2, 0, wm);

    // 16. Time text.
    draw_time(cv, d, win, N);

    // 17. Restart line.
    if (e->restart_line) {
        int64_t r = cv.sl(e->restart_line);
        char text[64];
        std::snprintf(text, sizeof text, "%s:", zintra_get_text(ZT_RESTART));
        wm->opacity = 128;
        wm->draw_color = wm->c_2;
        cv.text(text, pix(r - iv - string_x_size(text, wm)), d->ruler_size);
        wm->opacity = 64;
        cv.across(pix(r), 0, v.T - 1, wm->c_3);
        wm->opacity = 255;
    }

    // 18. Play line and its arrow.
    wm->opacity = 132;
    cv.across(pix(P), 0, v.T - 1, wm->c_3);
    wm->opacity = 255;
    if (v.vertical)
        draw_glyph_pair(cs / 2, pix(P), wm->c_2, 0, wm);
    else
        draw_glyph_pair_copy(pix(P), cs / 2, wm->c_2, 0, wm);

    // 19. The position chosen on the ruler.
    if (d->drag_kind == TL_DRAG_POSITION) cv.across(pix(cv.sl(d->new_position)), 0, v.T - 1, wm->c_3);

    // 20. To the screen; the scroll bars follow.
    wbd_draw(wm);
    wbd_unlock(wm);
    timeline_update_scrollbars(win->parent);
    return 1;
}

void timeline_update_scrollbars(window* timeline_window) {
    if (!timeline_window || timeline_window->handler != timeline_handler || !timeline_window->data) return;
    auto* t = static_cast<timeline_win_data*>(timeline_window->data);
    if (!t->editor_win || !t->editor_win->data) return;
    auto* d = static_cast<const timeline_editor_data*>(t->editor_win->data);
    timeline_view v = timeline_get_view(d);
    int zx = v.vertical ? v.zt : v.zl, zy = v.vertical ? v.zl : v.zt;
    int mx0 = v.vertical ? d->min_y : d->min_x, mx1 = v.vertical ? d->max_y : d->max_x;
    int my0 = v.vertical ? d->min_x : d->min_y, my1 = v.vertical ? d->max_x : d->max_y;
    auto c32 = [](int64_t x) { return int(std::clamp<int64_t>(x, 0, INT32_MAX)); };
    if (t->hscroll)
        scrollbar_set_params(t->hscroll, c32(int64_t(d->scroll_x) - mx0), c32(int64_t(mx1) - mx0),
                             c32(int64_t(d->win->xsize) * 128 / zx), 16);
    if (t->vscroll)
        scrollbar_set_params(t->vscroll, c32(int64_t(d->scroll_y) - my0), c32(int64_t(my1) - my0),
                             c32(int64_t(d->win->ysize) * 128 / zy), 16);
}

int64_t timeline_playing_ms(const zintra_engine* e) {
    if (!e) return 0;
    uint32_t start = e->play_call_time[0].load(std::memory_order_relaxed);
    uint32_t last = e->ui_frame_time.load(std::memory_order_relaxed);
    int32_t ms = int32_t(last - start);  // a frame from before this play start counts as none
    return ms > 0 ? ms : 0;
}

int64_t timeline_line_frames(zintra_engine* e, int line) {
    if (!e || line <= 0) return 0;
    // The song's tempo runs, built at rest: a play changes the tempo as it
    // goes (and puts it back at its end), so the runs of the project as the
    // user left it serve until the transport rests again.
    static struct {
        const zintra_engine* e = nullptr;
        int32_t changes = 0, tempo_changes = 0, project_frames = 0;
        int bpm = 0, speed = 0, rate = 0, slots = 0;
        int32_t lines = 0;
        std::vector<zintra_tempo_run> runs;
    } t;
    const int rate = e->net ? e->net->rate : e->rate;
    const bool playing = e->playing.load(std::memory_order_relaxed) != 0;
    const bool same = t.e == e && t.changes == e->changes.load(std::memory_order_relaxed) &&
                      t.tempo_changes == e->tempo_changes.load(std::memory_order_relaxed) &&
                      t.project_frames == e->project_frames && t.bpm == e->bpm && t.speed == e->speed &&
                      t.rate == rate && t.slots == e->slot_count;
    if (t.e != e || (!playing && !same)) {
        t.lines = std::max(zintra_get_proj_lines(e), 1);
        t.runs = zintra_tempo_runs(0, t.lines, e);
        t.e = e;
        t.changes = e->changes.load(std::memory_order_relaxed);
        t.tempo_changes = e->tempo_changes.load(std::memory_order_relaxed);
        t.project_frames = e->project_frames;
        t.bpm = e->bpm;
        t.speed = e->speed;
        t.rate = rate;
        t.slots = e->slot_count;
    }
    // Past the song's end the last line's tempo goes on.
    const int64_t n = t.lines, end = zintra_tempo_runs_frames(t.runs, n);
    if (line <= n) return zintra_tempo_runs_frames(t.runs, line);
    return end + (line - n) * (end - zintra_tempo_runs_frames(t.runs, n - 1));
}

void timeline_time_text(const timeline_editor_data* d, int xsize, int line, char* out, size_t size) {
    if (!out || !size) return;
    *out = 0;
    zintra_engine* e = d && d->zwin ? d->zwin->engine : nullptr;
    if (!e || !d->win) return;
    window_manager* wm = d->win->wm;
    const int at = d->drag_kind == TL_DRAG_POSITION ? d->new_position : line;
    const int rate = e->net ? e->net->rate : e->rate;
    char len[32], now[32];
    time_text(len, sizeof len, e->rate > 0 ? int64_t(e->project_frames) / e->rate : 0);
    time_text(now, sizeof now, rate > 0 ? timeline_line_frames(e, at) / rate : 0);
    const zintra_win_data* z = d->zwin;
    int number = at + z->linenum_offset;
    if (xsize / 2 < 20 * string_x_size("#", wm))
        std::snprintf(out, size, "%s %s", len, now);
    else if (z->linenum_hex)
        std::snprintf(out, size, "%s %s (%s %x)", len, now, zintra_get_text(ZT_LINE), unsigned(number));
    else
        std::snprintf(out, size, "%s %s (%s %d)", len, now, zintra_get_text(ZT_LINE), number);
}
