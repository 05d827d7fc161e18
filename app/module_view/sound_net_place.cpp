// Places for module boxes where they overlap no other box: a new module,
// and the modules of an imported song.  The boxes are measured as the view
// draws them now (their size in pixels, so their extent in module space
// follows the view's size and zoom).  Main thread.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/core/zintra_win.h"
#include "app/module_view/sound_net.h"
#include "app/module_view/sound_net_internal.h"
#include "engine/wm/wm_font.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

namespace {

// A box in module space: its centre and half its extent, with half the gap
// kept to its neighbours.
struct place_box {
    int64_t x, y, half_w, half_h;
};

bool overlap(const place_box& a, const place_box& b) {
    return std::llabs(a.x - b.x) < a.half_w + b.half_w && std::llabs(a.y - b.y) < a.half_h + b.half_h;
}

// How the view measures boxes now; false while it has no size.
struct measure {
    const sound_net_view* v = nullptr;
    tembra_net* net = nullptr;
    int ww = 0, wh = 0, zoom = 256, unit = 0, gap_x = 0, gap_y = 0;

    bool init(const sound_net_view* view) {
        v = view;
        net = view && view->main && view->main->engine ? view->main->engine->net : nullptr;
        if (!net || !view->win || view->win->xsize <= 1 || view->win->ysize <= 1) return false;
        window_manager* wm = view->win->wm;
        ww = view->win->xsize;
        wh = view->win->ysize;
        zoom = sound_net_zoom(view->main->engine);
        unit = sound_net_box_unit(view, ww);
        // Around a box: its frame (2 pixels each side); above it the
        // current module's number, below it the mute, solo and bypass
        // buttons.
        gap_x = 4 + std::max(wm->interval, 1);
        gap_y = 4 + font_char_y_size(view->win->font, wm) + 2 + (view->show_msb ? view->msb_size + 2 : 0);
        return true;
    }
    place_box box(int x, int y, int scale) const {
        uint16_t w = 0, h = 0;
        sound_net_box_size(v, unit, scale, &w, &h);
        return {x, y, sound_net_length(w + gap_x, zoom, ww, 0) / 2 + 1, sound_net_length(h + gap_y, zoom, wh, 0) / 2 + 1};
    }
    // The boxes of the shown modules of the slots below `end`, but `ignore`.
    std::vector<place_box> boxes(uint32_t end, int ignore) const {
        std::vector<place_box> out;
        for (uint32_t s = 0; s < std::min(end, net->slot_count); s++) {
            const tembra_module* m = tembra_get_module(int(s), net);
            if (!m || (m->flags & SOUND_NET_HIDDEN) || int(s) == ignore) continue;
            out.push_back(box(m->x, m->y, m->scale));
        }
        return out;
    }
};

// The free place nearest `want` among steps of the grid (at least a
// quarter box), nearest in pixels; false when none lies within kReach steps.
bool nearest_free(const measure& g, place_box want, const std::vector<place_box>& others, int64_t* x, int64_t* y) {
    constexpr int kReach = 40;
    auto free_at = [&](const place_box& b) {
        return std::none_of(others.begin(), others.end(), [&](const place_box& o) { return overlap(b, o); });
    };
    if (free_at(want)) {
        *x = want.x;
        *y = want.y;
        return true;
    }
    const int64_t grid_x = std::max(g.v->grid_x, 1), grid_y = std::max(g.v->grid_y, 1);
    const int64_t step_x = std::max<int64_t>(1, want.half_w / 2 / grid_x) * grid_x;
    const int64_t step_y = std::max<int64_t>(1, want.half_h / 2 / grid_y) * grid_y;
    struct offset {
        int i, j;
        int64_t d;
    };
    std::vector<offset> order;
    order.reserve(size_t(2 * kReach + 1) * size_t(2 * kReach + 1));
    for (int j = -kReach; j <= kReach; j++)
        for (int i = -kReach; i <= kReach; i++) {
            const int64_t px = i * step_x * g.ww / 1024, py = j * step_y * g.wh / 1024;
            order.push_back({i, j, px * px + py * py});
        }
    std::stable_sort(order.begin(), order.end(), [](const offset& a, const offset& b) { return a.d < b.d; });
    for (const offset& o : order) {
        place_box b = want;
        b.x += o.i * step_x;
        b.y += o.j * step_y;
        if (b.x < INT32_MIN || b.x > INT32_MAX || b.y < INT32_MIN || b.y > INT32_MAX) continue;
        if (free_at(b)) {
            *x = b.x;
            *y = b.y;
            return true;
        }
    }
    return false;
}

}  // namespace

void sound_net_free_place(const sound_net_view* view, int scale, int ignore, int* x, int* y) {
    measure g;
    if (!x || !y || !g.init(view)) return;
    int64_t fx = *x, fy = *y;
    if (nearest_free(g, g.box(*x, *y, scale), g.boxes(UINT32_MAX, ignore), &fx, &fy)) {
        *x = int(fx);
        *y = int(fy);
    }
}

void sound_net_spread_boxes(sound_net_view* view, int first) {
    measure g;
    if (!g.init(view)) return;
    tembra_net* net = view->main->engine->net;
    for (uint32_t s = uint32_t(std::max(first, 0)); s < net->slot_count; s++) {
        tembra_module* m = tembra_get_module(int(s), net);
        if (!m || (m->flags & SOUND_NET_HIDDEN)) continue;
        int64_t x = m->x, y = m->y;
        if (nearest_free(g, g.box(m->x, m->y, m->scale), g.boxes(s, -1), &x, &y)) {
            m->x = int32_t(x);
            m->y = int32_t(y);
        }
    }
}
