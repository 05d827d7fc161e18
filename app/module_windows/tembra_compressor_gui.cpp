// The Compressor's window: the side-chain source, and the history of input
// level (bars) and applied gain (points) under the threshold line.
#include <algorithm>
#include <cstdio>

#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "app/module_windows/tembra_gui.h"
#include "app/module_view/tembra_response_grid.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/net/tembra_text.h"

namespace {

enum { THRESHOLD = 1, SIDE_CHAIN = 6 };
constexpr int TEXT_SIDE_CHAIN = 171, TEXT_NONE = 173;
// A power of two, so that hist_at can wrap an index with a mask. The 512 steps of two entries show
// the newest 1024, half of the ring.
constexpr int k_hist = 2048;
constexpr int k_steps = 512;

int32_t raw_ctl(const tembra_module* m, uint32_t n) { return n < m->ctl_count ? tembra_ctl_get(&m->ctls[n]) : 0; }

// Any index is allowed, negative ones included: -1 wraps to 2047. The cast serves the atomic load,
// which does not write.
uint8_t hist_at(const uint8_t* h, int i) {
    return tembra_shared(const_cast<uint8_t&>(h[i & (k_hist - 1)])).load(std::memory_order_relaxed);
}

void caption(const tembra_module* m, tembra_net* net, window_manager* wm) {
    char text[160];
    const int s = raw_ctl(m, SIDE_CHAIN);
    // The controller counts input links from 1, so 1 means in_links[0]. Zero, a number past the
    // links, or a link that yields no module shows the "none" text.
    tembra_module* src = s >= 1 && uint32_t(s) <= m->in_link_count ? tembra_get_module(m->in_links[s - 1], net) : nullptr;
    if (src)
        std::snprintf(text, sizeof text, "%s: %02X.%s", tembra_text(TEXT_SIDE_CHAIN), unsigned(m->in_links[s - 1]),
                      src->name);
    else
        std::snprintf(text, sizeof text, "%s: %s", tembra_text(TEXT_SIDE_CHAIN), tembra_text(TEXT_NONE));
    wm->draw_color = wm->c_2;
    draw_string(text, 0, 0, wm);
}

// x of history step j (two entries a step, newest at the right).
int step_x(int j, int W) { return W - 1 - j * 2 * W / 1024; }

// Steps that fall on one column are merged into their highest value. The bar is drawn when x moves
// on, covering the pixels from the new x up to the old one.
void level_bars(const uint8_t* h, int newest, int W, int H, int bottom, window_manager* wm) {
    int px = step_x(0, W), top = 0;
    for (int j = 0; j < k_steps; j++) {
        const int x = step_x(j, W);
        if (x != px) {
            draw_box(x, bottom - top, px - x, top, wm->c_2, wm);
            px = x;
            top = 0;
        }
        // An entry is scaled by H / 256, so 255 at H 200 gives 199 and a bar stays below the full
        // height.
        for (int k = 0; k < 2; k++) top = std::max(top, (hist_at(h, newest - 2 * j - k) * H) >> 8);
    }
    // The loop draws a bar only on a change of x, so the last peak is still waiting here; it fills
    // what remains at the left.
    draw_box(0, bottom - top, px, top, wm->c_2, wm);
}

void gain_points(const uint8_t* h, int newest, int W, int H, int bottom, window_manager* wm) {
    int lx = -1, ly = -1;
    for (int j = 0; j < k_steps; j++) {
        const int x = step_x(j, W);
        for (int k = 0; k < 2; k++) {
            const int g = hist_at(h, newest - 2 * j - k);
            // A zero entry gets no point, and a repeat of the last pixel is not drawn twice.
            if (!g) continue;
            const int y = bottom - 1 - ((g * H) >> 8);
            if (x == lx && y == ly) continue;
            draw_box(x, y, 1, 1, wm->c_3, wm);
            lx = x;
            ly = y;
        }
    }
}

void draw(window* win, window_manager* wm) {
    const int W = win->xsize;
    wbd_lock(win, wm);
    draw_box(0, 0, W, win->ysize, win->color, wm);
    tembra_module* m = tembra_module_win_module(win, tembra_compressor);
    const auto* d = static_cast<const tembra_module_win*>(win->data);
    const uint8_t* level = m ? tembra_compressor_history(d->slot, d->net, 0) : nullptr;
    const uint8_t* gain = m ? tembra_compressor_history(d->slot, d->net, 1) : nullptr;
    if (m && level && gain) {
        caption(m, d->net, wm);
        const int top = char_y_size(wm) + 1;
        // The graph leaves an interval free at the bottom and grows to six control heights at
        // most.
        const int H = std::min(win->ysize - wm->interval - top, 6 * wm->control_size);
        const int bottom = top + H;
        if (H > 4 && W > 4) {
            // The entry before the position is taken as the newest; at position 0 this is -1,
            // which hist_at wraps.
            const int newest = tembra_compressor_history_pos(d->slot, d->net) - 1;
            level_bars(level, newest, W, H, bottom, wm);
            const int t = int(int64_t(raw_ctl(m, THRESHOLD)) * H / 512);
            wm->opacity = 128;
            // The veil over the part above the threshold is drawn after the bars and before the
            // gain points, so it dims the bars and leaves the points clear.
            draw_box(0, top, W, H - t, tembra_color_average(wm->c_2, win->color), wm);
            draw_box(0, bottom - t, W, 1, win->color, wm);
            wm->opacity = 255;
            gain_points(gain, newest, W, H, bottom, wm);
            const int cl = wm->corner_length, ct = wm->corner_thickness;
            // The corner marks are left out when the graph is too small to hold them on both
            // sides.
            if (2 * (cl + ct) < W && 2 * (cl + ct) < H) {
                wm->opacity = 128;
                draw_corners(cl, top + cl, W - 2 * cl, H - 2 * cl, ct, cl, wm->c_3, wm);
                wm->opacity = 255;
            }
        }
    }
    wbd_draw(wm);
    wbd_unlock(wm);
}

}  // namespace

int compressor_gui_handler(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    switch (ev->type) {
    case EV_QUERY_DATA_SIZE: return int(sizeof(tembra_module_win));
    case EV_INIT: tembra_module_win_init(win); return 1;
    case EV_DRAW: draw(win, wm); return 1;
    case EV_POINTER_DOWN:
    case EV_POINTER_UP:
    case EV_POINTER_MOVE: return 1;
    default: return 0;
    }
}
