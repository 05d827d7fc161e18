// Level meters, peak values and oscilloscopes inside the module boxes.
//
// Every box reads a window of its module's visualizer rings ending at the
// render's write position; the width of the window follows the time span
// of the module's visualizer word.  All of it is integer arithmetic, done
// on every frame.
#include "app/module_view/sound_net_scope.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "app/core/zintra_win.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

namespace {

constexpr int kMask = SOUND_NET_SCOPE_LEN - 1;
constexpr int kTextDb = 56;
constexpr int kMinScopeXsize = 33;
constexpr int kFull = 4096;  // full scale of a sample
constexpr uint8_t kQuiet = TEMBRA_SHOWN_MUTED | TEMBRA_SHOWN_BYPASSED;

int16_t sample(int16_t* ring, int64_t i) {
    return tembra_shared(ring[size_t(i & kMask)]).load(std::memory_order_relaxed);
}

void set_op(int op, window_manager* wm) { wm->opacity = uint8_t(std::clamp(op, 0, 255)); }

// What one box's drawing reads of its module.
struct box {
    sound_net_item* it;
    tembra_module* m;
    sound_net_vis vis;
    int16_t* ring[2];  // ring[1] null for one channel
    int pos;
    int left, top, w, h;
};

bool read_box(sound_net_view* v, sound_net_item* it, box* b) {
    zintra_win_data* d = v->main;
    if (!d || !d->engine || !d->engine->net) return false;
    tembra_net* net = d->engine->net;
    b->it = it;
    b->m = tembra_get_module(it->module, net);
    if (!b->m) return false;
    b->vis = sound_net_vis_decode(uint32_t(b->m->visualizer_pars));
    int len = 0, pos1 = 0;
    b->ring[0] = sound_net_get_scope_buf(0, &b->pos, &len, it->module, net);
    b->ring[1] = b->ring[0] ? sound_net_get_scope_buf(1, &pos1, &len, it->module, net) : nullptr;
    b->w = it->xsize;
    b->h = it->ysize;
    b->left = it->x - b->w / 2;
    b->top = it->y - b->h / 2;
    return b->ring[0] != nullptr;
}

bool meter_shown(const sound_net_view* v, const box& b) {
    return v->show_levels && b.vis.level_kind != 0 && !(b.it->state & kQuiet);
}

int bar_count(const sound_net_vis& vis) { return vis.level_kind == 2 ? 2 : 1; }

struct rect {
    int x, y, w, h;
};

// The whole area of bar `i` of a box.
rect bar_rect(const box& b, int i) {
    if (b.vis.level_kind != 2) return {b.left, b.top, b.w, b.h};
    if (b.vis.vertical) return i == 0 ? rect{b.left, b.top, b.w / 2, b.h} : rect{b.left + b.w / 2, b.top, b.w - b.w / 2, b.h};
    return i == 0 ? rect{b.left, b.top, b.w, b.h / 2} : rect{b.left, b.top + b.h / 2, b.w, b.h - b.h / 2};
}

// The line of the held peak across a bar.
void draw_peak_line(const box& b, const rect& r, int peak, window_manager* wm) {
    const int len = b.vis.vertical ? r.h : r.w;
    const int p = sound_net_peak_pos(peak, len, b.vis.db);
    if (p < 1) return;
    const int t = std::max(wm->half_interval, 1);
    int at, thick;
    uint16_t color;
    if (p > len - t) {
        // At the end of the bar: red, twice as thick.
        thick = std::min(2 * t, len);
        at = len - thick;
        color = wm->c_red;
        set_op(255, wm);
    } else {
        thick = t;
        at = std::max(p - t, 0);
        color = wm->c_3;
        set_op(128, wm);
    }
    if (b.vis.vertical) draw_box(r.x, r.y + r.h - at - thick, r.w, thick, color, wm);
    else draw_box(r.x + at, r.y, thick, r.h, color, wm);
}

void draw_meter(sound_net_view* v, box& b, window_manager* wm) {
    tembra_net* net = v->main->engine->net;
    const sound_net_window win = sound_net_scope_window(net->rate, b.vis.span_ms, b.w);
    const int n = win.n;
    const int step = std::max(b.vis.peak_hold ? n / 64 : n / 32, 4);
    const int start = (b.pos - n - 1) & kMask;
    int level[2];
    level[0] = sound_net_measure_level(b.ring[0], start, n, step, b.vis.rms);
    level[1] = b.ring[1] ? sound_net_measure_level(b.ring[1], start, n, step, b.vis.rms) : level[0];
    const int bars = bar_count(b.vis);
    if (bars == 1) level[0] = std::max(level[0], level[1]);
    const uint32_t now = ttime_ticks(), tps = ttime_ticks_per_second();
    int shown[2] = {0, 0};
    for (int i = 0; i < bars; i++) {
        sound_net_level* l = &b.it->levels[i];
        if (b.vis.peak_hold) sound_net_peak_update(l, level[i], now, tps);
        shown[i] = sound_net_level_update(l, sound_net_level_scale(level[i], b.vis.db), now, tps);
    }
    const uint16_t mix = blend_colors(b.it->color, wm->c_3, 128);
    switch (b.vis.level_kind) {
    case 3:
        set_op(int(int64_t(shown[0]) * 35 / 8192), wm);
        draw_box(b.left, b.top, b.w, b.h, mix, wm);
        return;
    case 4: {
        wm_image* img = v->main->shade_img1;
        const int op = int(int64_t(shown[0]) * 55 / 8192);
        const int e = int(int64_t(shown[0]) * (b.w / 2) / 32768);
        const int sw = b.w + e, sh = b.h + e;
        if (!img || op <= 0 || img->xsize <= 0 || img->ysize <= 0) return;
        const uint16_t keep = img->color;
        img->color = mix;
        set_op(op, wm);
        wm_image_draw id{img, 0, 0, img->xsize * 2048, img->ysize * 2048, sw, sh};
        draw_image(b.it->x - sw / 2, b.it->y - sh / 2, &id, wm);
        img->color = keep;
        return;
    }
    default: break;
    }
    for (int i = 0; i < bars; i++) {
        const rect r = bar_rect(b, i);
        set_op(64, wm);
        if (b.vis.vertical) {
            const int hd = int(int64_t(r.h) * shown[i] / 32768);
            draw_box(r.x, r.y + r.h - hd, r.w, hd, wm->c_3, wm);
        } else {
            draw_box(r.x, r.y, int(int64_t(r.w) * shown[i] / 32768), r.h, wm->c_3, wm);
        }
        if (b.vis.peak_hold) draw_peak_line(b, r, b.it->levels[i].peak, wm);
    }
}

// The sample a scope column or point shows: v = s x 8 within 16 bits, mapped
// to a y around the centre line.
int scope_y(int s, int cy, int h) {
    const int64_t val = std::clamp(int64_t(s) * 8, int64_t(-32768), int64_t(32767));
    return int(cy - val * (h - 2) / 65536);
}

// Moves the window start back to the last rising zero crossing of channel
// 0 that leaves the whole window behind the write position.
int trigger_start(int16_t* ring, int start, int n) {
    const int limit = SOUND_NET_SCOPE_LEN - n - 2;
    for (int back = 0; back < limit; back++) {
        const int j = (start - back) & kMask;
        if (sample(ring, j - 1) < 1 && sample(ring, j) >= 1) return j;
    }
    return start;
}

void draw_scope_kind(sound_net_view* v, box& b, window_manager* wm) {
    tembra_net* net = v->main->engine->net;
    const sound_net_window win = sound_net_scope_window(net->rate, b.vis.span_ms, b.w);
    const int n = win.n;
    int start = (b.pos - n - 1) & kMask;
    if (b.vis.trigger) start = trigger_start(b.ring[0], start, n);
    const int kind = b.vis.scope_kind;
    const int cy = b.top + b.h / 2, cx = b.left + b.w / 2;
    const int ww = v->win->xsize, wh = v->win->ysize;
    // Columns and points inside both the box and the window.
    const int x_lo = std::max(b.left, 0), x_hi = std::min(b.left + b.w, ww);
    const int y_lo = std::max(b.top, 0), y_hi = std::min(b.top + b.h, wh);
    if (x_lo >= x_hi || y_lo >= y_hi) return;
    const int channels = b.ring[1] ? 2 : 1;
    auto at = [&](int c, int64_t i) { return int(sample(b.ring[c], start + i)); };
    auto column_index = [&](int x) { return int64_t(x - b.left) * win.o / 256; };
    std::vector<wm_point>& pts = v->scratch;
    pts.clear();
    auto add_point = [&](int x, int y) {
        if (x < x_lo || x >= x_hi || y < y_lo || y >= y_hi) return;
        try {
            pts.push_back({int16_t(x), int16_t(y)});
        } catch (const std::bad_alloc&) {
        }
    };
    const uint16_t color = wm->c_3;
    switch (kind) {
    case 1:
    case 2: {
        bool have_prev = false;
        int px = 0, py = 0;
        set_op(255, wm);
        for (int x = x_lo; x < x_hi; x++) {
            const int64_t i = column_index(x);
            const int s = channels == 2 ? (at(0, i) + at(1, i)) / 2 : at(0, i);
            const int y = scope_y(s, cy, b.h);
            if (kind == 1) {
                if (s != 0 && s >= -kFull && s <= kFull) add_point(x, y);
                continue;
            }
            if (have_prev) draw_line(px, py, x, y, color, wm);
            px = x, py = y, have_prev = true;
        }
        break;
    }
    case 3:
    case 4:
        set_op(140, wm);
        for (int c = 0; c < channels; c++)
            for (int x = x_lo; x < x_hi; x++) {
                const int s = at(c, column_index(x));
                if (kind == 3) {
                    const int y = scope_y(s, cy, b.h);
                    draw_box(x, std::min(y, cy), 1, std::abs(y - cy) + 1, color, wm);
                } else {
                    const int half = std::abs(scope_y(s, cy, b.h) - cy);
                    draw_box(x, cy - half, 1, 2 * half + 1, color, wm);
                }
            }
        break;
    case 5:
    case 6:
    case 7: {
        const int64_t size = std::min(b.w, b.h);
        const int64_t div = kind == 5 ? 16384 : 8192;
        for (int i = 0; i < n; i++) {
            const int64_t l = at(0, i), r = channels == 2 ? at(1, i) : l;
            int64_t x, y;
            if (kind == 7) {
                x = cx + l * size / div;
                y = cy - r * size / div;
            } else {
                x = cx + (r - l) * size / div;
                y = cy - (l + r) * size / div;
            }
            add_point(int(x), int(y));
        }
        break;
    }
    default: break;
    }
    if (!pts.empty()) {
        set_op(255, wm);
        draw_points(pts.data(), color, int(pts.size()), wm);
    }
}

}  // namespace

int16_t* sound_net_get_scope_buf(int channel, int* pos, int* len, int module, tembra_net* net) {
    if (channel < 0 || channel > 1 || !net) return nullptr;
    tembra_module* m = tembra_get_module(module, net);
    if (!m) return nullptr;
    const int channels =
        tembra_shared((tembra_flags(m) & TEMBRA_OUTPUT) ? m->in_channels : m->out_channels).load(std::memory_order_relaxed);
    if (channel >= std::min(channels, 2) || !m->vis[channel]) return nullptr;
    if (pos) *pos = tembra_shared(net->vis_pos).load(std::memory_order_acquire) & kMask;
    if (len) *len = SOUND_NET_SCOPE_LEN;
    return m->vis[channel];
}

sound_net_window sound_net_scope_window(int rate, int span_ms, int xsize) {
    if (xsize <= 0) return {1, 0};
    int64_t o = std::max<int64_t>(int64_t(std::max(rate, 0)) * std::max(span_ms, 0) / 1000 * 256 / xsize, 1);
    int64_t n = xsize * o / 256;
    if (n > SOUND_NET_SCOPE_MAX_READ) {
        // A long span in a wide box: the columns share the ring's history.
        n = SOUND_NET_SCOPE_MAX_READ;
        o = std::max<int64_t>(n * 256 / xsize, 1);
    }
    return {o, int(n)};
}

int sound_net_measure_level(int16_t* ring, int start, int n, int step, bool rms) {
    if (!ring || n <= 0) return 0;
    step = std::max(step, 1);
    int peak = 0;
    uint64_t sum = 0;
    uint32_t count = 0;
    for (int i = 0; i < n; i += step) {
        const int s = sample(ring, int64_t(start) + i);
        peak = std::max(peak, std::abs(s));
        sum += uint64_t(int64_t(s) * s);
        count++;
    }
    if (!rms) return peak;
    return count ? int(int_sqrt(uint32_t(sum / count))) : 0;
}

int sound_net_level_scale(int level, bool db) {
    level = std::abs(level);
    if (!db) return int(std::min<int64_t>(int64_t(level) * 8, 32768));
    if (level <= 0) return 0;
    const double v = 32768.0 + 8192.0 * std::log10(double(level) / kFull);
    return int(std::clamp(v, 0.0, 32768.0));
}

int sound_net_level_update(sound_net_level* l, int v, uint32_t now, uint32_t ticks_per_second) {
    const uint32_t tps = std::max<uint32_t>(ticks_per_second, 1);
    const int64_t fall = int64_t(uint32_t(now - l->decayed_time)) * 128 / tps * 512;
    const int64_t fallen = std::max<int64_t>(int64_t(l->level) - fall, 0);
    if (v >= fallen) {
        l->level = v;
        l->decayed = v;
        l->decayed_time = now;
    } else {
        l->decayed = int32_t(fallen);
    }
    return l->decayed;
}

void sound_net_peak_update(sound_net_level* l, int level, uint32_t now, uint32_t ticks_per_second) {
    const uint64_t hold = uint64_t(ticks_per_second) * 3;
    if (level > l->peak || uint32_t(now - l->peak_time) > hold) {
        l->peak = level;
        l->peak_time = now;
    }
}

bool sound_net_peak_text(int peak, bool db, char* buf, int size, bool* over) {
    if (!buf || size <= 0) return false;
    buf[0] = 0;
    if (over) *over = peak > kFull;
    if (db) {
        if (peak <= 0) return false;
        const double v = 20.0 * std::log10(double(peak) / kFull);
        if (v < -80.0) return false;
        const char* unit = wm_get_text(kTextDb);
        std::snprintf(buf, size_t(size), "%.1f%s", v, unit ? unit : "");
        return true;
    }
    const int64_t pct = int64_t(peak) * 100 / kFull;
    if (pct < 1) return false;
    std::snprintf(buf, size_t(size), "%d%%", int(pct));
    return true;
}

int sound_net_peak_pos(int peak, int len, bool db) {
    if (len <= 0 || peak <= 0) return 0;
    if (!db) return int(std::min<int64_t>(int64_t(len) * peak / kFull, int64_t(INT32_MAX)));
    const double r = std::clamp(1.0 + std::log10(double(peak) / kFull) / 4.0, 0.0, 1.0);
    return int(len * r);
}

void sound_net_draw_scope(sound_net_view* view, sound_net_item* item, window_manager* wm) {
    box b;
    if (!view || !item || !read_box(view, item, &b)) return;
    if (meter_shown(view, b)) draw_meter(view, b, wm);
    if (view->show_scopes && b.vis.scope_kind != 0 && b.w >= kMinScopeXsize) draw_scope_kind(view, b, wm);
}

void sound_net_draw_peaks(sound_net_view* view, sound_net_item* item, window_manager* wm) {
    box b;
    if (!view || !item || !read_box(view, item, &b)) return;
    if (!meter_shown(view, b) || !b.vis.peak_hold || b.vis.no_peak_text) return;
    const int ch = char_y_size(wm);
    if (ch <= 0 || b.h < 2 * ch) return;
    const int bars = bar_count(b.vis);
    int y = b.top + b.h;
    for (int i = 0; i < bars; i++) {
        y -= ch;
        if (y < b.top) break;
        char text[48];
        bool over = false;
        if (!sound_net_peak_text(item->levels[i].peak, b.vis.db, text, sizeof text, &over)) continue;
        const int tw = string_x_size(text, wm);
        if (tw >= b.w) continue;
        set_op(255, wm);
        wm->draw_color = over ? wm->c_alt : wm->c_3;
        draw_string(text, b.left + b.w - tw, y, wm);
    }
}
