// Polygon clipping (Sutherland-Hodgman with colour and opacity at the cut
// points), the scan-line triangle rasteriser and the gradients.
#include "engine/wm/wm_polygon.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "engine/runtime/tlog.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_image.h"

namespace {

// Clips polygons to the drawing area and fills them with colour and opacity blended between the
// corners, and draws gradients. fill_polygon moves the outline to screen coordinates, clips it
// against four sides in turn, using the two vertex arrays of the window manager alternately, and
// passes the rest to draw_triangle as a fan. wm->polygon_flags steers both clipping and filling,
// so it must be set before the call. Horizontal gradients take this path; vertical ones are
// clipped and drawn row by row on their own.
enum clip_side { KEEP_X_GE, KEEP_Y_GE, KEEP_X_LT, KEEP_Y_LT };

// Left and top lines belong to the area, right and bottom lines do not, so the area is half open.
bool inside(const wm_vertex& v, clip_side side, int a) {
    switch (side) {
        case KEEP_X_GE: return v.x >= a;
        case KEEP_Y_GE: return v.y >= a;
        case KEEP_X_LT: return v.x < a;
        default: return v.y < a;
    }
}

wm_vertex cut(const wm_vertex& p, const wm_vertex& q, bool vertical_line, int a, int flags) {
    // vertical_line: the line x = a (else y = a); u is the crossed axis.
    int pu = vertical_line ? p.x : p.y, qu = vertical_line ? q.x : q.y;
    int pv = vertical_line ? p.y : p.x, qv = vertical_line ? q.y : q.x;
    wm_vertex r = p;
    int v;
    if (pu == qu) {
        v = pv;
    } else {
        // t is the slope in 4096ths, v per step of u. From (0,0) to (10,20) cut at x = 5: t = 8192
        // and v = 8192 * 5 / 4096 = 10.
        int t = ((qv - pv) * 4096) / std::abs(qu - pu);
        v = pv + t * std::abs(a - pu) / 4096;
        if ((flags & (POLY_ONE_COLOR | POLY_ONE_OPACITY)) != (POLY_ONE_COLOR | POLY_ONE_OPACITY)) {
            // g is the distance from p in 256ths of the edge, 128 for a cut halfway, and serves as
            // blending weight for colour and opacity.
            int g = (std::abs(a - pu) * 256) / std::abs(qu - pu);
            if (!(flags & POLY_ONE_COLOR)) r.color = g <= 0 ? p.color : g > 254 ? q.color : blend_colors(p.color, q.color, g);
            if (!(flags & POLY_ONE_OPACITY))
                r.opacity = uint8_t(std::min(255, (g * q.opacity + (256 - g) * p.opacity) / 256));
        }
    }
    // The cut point sits exactly on the line, even for the excluded right and bottom sides;
    // draw_triangle leaves out the end column and row, so nothing is painted there.
    if (vertical_line) {
        r.x = int16_t(a);
        r.y = int16_t(v);
    } else {
        r.y = int16_t(a);
        r.x = int16_t(v);
    }
    return r;
}

// One clipping step; returns the output count (never more than `cap`).
int clip_polygon_edge(const wm_vertex* in, int n, wm_vertex* out, int cap, clip_side side, int a, int flags,
                      int* wanted) {
    int m = 0;
    *wanted = 0;
    bool vertical_line = side == KEEP_X_GE || side == KEEP_X_LT;
    auto add = [&](const wm_vertex& v) {
        (*wanted)++;
        // `wanted` goes on counting when the array is full, so the caller can notice the loss
        // without a write past the end.
        if (m < cap) out[m++] = v;
    };
    for (int i = 0; i < n; i++) {
        const wm_vertex& q = in[i];
        // The vertex before the first is the last, which closes the outline.
        const wm_vertex& p = in[(i + n - 1) % n];
        bool pi = inside(p, side, a), qi = inside(q, side, a);
        // The cut goes in ahead of q to keep the vertices in outline order. A triangle with one
        // corner outside becomes four vertices.
        if (pi != qi) add(cut(p, q, vertical_line, a, flags));
        if (qi) add(q);
    }
    return m;
}

// Clips the polygon into wm->clip_vertices[result]; the vertex count, or 0.
int clip_polygon(const wm_vertex* v, int n, const wm_clip& c, window_manager* wm, int* result) {
    if (n <= 0) return 0;
    wm_vertex* buf[2] = {wm->clip_vertices[0], wm->clip_vertices[1]};
    // Longer outlines are cut to the size of the working arrays.
    n = std::min(n, WM_CLIP_VERTICES);
    window* w = wm->locked_window;
    int flags = wm->polygon_flags;
    for (int i = 0; i < n; i++) {
        buf[0][i] = v[i];
        buf[0][i].x = int16_t(v[i].x + w->screen_x);
        buf[0][i].y = int16_t(v[i].y + w->screen_y);
        if (wm->opacity < 255 && !(flags & POLY_ONE_OPACITY))
            buf[0][i].opacity = uint8_t(v[i].opacity * wm->opacity >> 8);
    }
    const std::pair<clip_side, int> steps[4] = {{KEEP_X_GE, c.x1}, {KEEP_Y_GE, c.y1}, {KEEP_X_LT, c.x2}, {KEEP_Y_LT, c.y2}};
    int cur = 0;
    for (const auto& s : steps) {
        int wanted;
        n = clip_polygon_edge(buf[cur], n, buf[cur ^ 1], WM_CLIP_VERTICES, s.first, s.second, flags, &wanted);
        // The output of this step is the input of the next, and at the end cur names the array
        // with the result.
        cur ^= 1;
        if (wanted > WM_CLIP_VERTICES) {
            // The working arrays hold 8 vertices: the outline is cut short.
            tlog_printf("ERROR: %d vertices!\n", wanted);
        }
        if (n == 0) return 0;
    }
    // Filling takes a single colour or opacity from vertex 0, but clipping may have put another
    // vertex there, so the value of the caller's first vertex is restored. The opacity is scaled
    // here because the loop above skips it under POLY_ONE_OPACITY.
    if (flags & POLY_ONE_COLOR) buf[cur][0].color = v[0].color;
    if (flags & POLY_ONE_OPACITY) buf[cur][0].opacity = uint8_t(v[0].opacity * wm->opacity >> 8);
    *result = cur;
    return n;
}

void fill_polygon(const wm_vertex* v, int n, window_manager* wm) {
    wm_clip c;
    if (!wm_draw_clip(wm, &c) || n <= 0) return;
    int which = 0;
    int m = clip_polygon(v, n, c, wm, &which);
    if (m < 3) return;
    const wm_vertex* out = wm->clip_vertices[which];
    // A fan around vertex 0, m - 2 triangles in all; this fits convex outlines.
    for (int i = 2; i < m; i++) draw_triangle(out[0], out[i - 1], out[i], wm);
}

int widen(int c5) { return c5 * 8 + (c5 ? 7 : 0); }

}  // namespace

// Takes screen coordinates and checks against the screen only, so clipping to the window must be
// done beforehand. The longest edge in y runs on one side from top to bottom, the two shorter ones
// follow each other on the opposite side.
void draw_triangle(const wm_vertex& first, const wm_vertex& b, const wm_vertex& c, window_manager* wm) {
    if (!wm->window_buffer) return;
    wm->pending_changes++;
    const wm_vertex* v[3] = {&first, &b, &c};
    std::sort(v, v + 3, [](const wm_vertex* p, const wm_vertex* q) { return p->y < q->y; });
    const wm_vertex &top = *v[0], &mid = *v[1], &bot = *v[2];
    // A triangle without height has no rows, and the divisions by height need one.
    if (top.y == bot.y) return;
    int flags = wm->polygon_flags;
    bool one_color = flags & POLY_ONE_COLOR, one_op = flags & POLY_ONE_OPACITY;

    // Interpolated quantities: x, opacity, r, g, b (19 fraction bits).
    constexpr int Q = 5;
    auto values = [&](const wm_vertex& p, int64_t out[Q]) {
        out[0] = int64_t(p.x) << 19;
        out[1] = int64_t(p.opacity) << 19;
        out[2] = int64_t(widen((p.color >> 10) & 31)) << 19;
        out[3] = int64_t(widen((p.color >> 5) & 31)) << 19;
        out[4] = int64_t(widen(p.color & 31)) << 19;
    };
    int64_t vt[Q], vm[Q], vb[Q];
    values(top, vt);
    values(mid, vm);
    values(bot, vb);
    auto steps = [](const int64_t* a, const int64_t* z, int rows, int64_t* out) {
        // An edge with no rows, as with a flat top, gets step 0 and avoids a division by zero.
        for (int k = 0; k < Q; k++) out[k] = rows > 0 ? (z[k] - a[k]) / rows : 0;
    };
    int64_t long_v[Q], long_s[Q], short_v[Q], short_s[Q];
    std::copy(vt, vt + Q, long_v);
    steps(vt, vb, bot.y - top.y, long_s);
    std::copy(vt, vt + Q, short_v);
    steps(vt, vm, mid.y - top.y, short_s);

    // Read from the caller's first vertex, not from the topmost after sorting.
    uint16_t fixed_color = first.color;
    int fixed_op = first.opacity;
    // The bottom row is left out, so triangles meeting at a horizontal edge do not blend the same
    // row twice.
    for (int y = top.y; y < bot.y; y++) {
        // Restarts the short side at the middle vertex. With a flat top this happens in the very
        // first row.
        if (y == mid.y) {
            std::copy(vm, vm + Q, short_v);
            steps(vm, vb, bot.y - mid.y, short_s);
        }
        // Rows off the screen are not drawn, but the edges still advance below, so later rows stay
        // in place.
        if (y >= 0 && y < wm->screen_ysize) {
            const int64_t* l = long_v;
            const int64_t* r = short_v;
            // The middle vertex may lie on either side of the long edge, so left and right are
            // settled for each row.
            if ((r[0] >> 19) < (l[0] >> 19)) std::swap(l, r);
            int x1 = int(l[0] >> 19), x2 = int(r[0] >> 19);
            int span = x2 - x1;
            if (span > 0) {
                int64_t cur[Q], st[Q];
                std::copy(l, l + Q, cur);
                for (int k = 1; k < Q; k++) st[k] = (r[k] - l[k]) / span;
                uint16_t* row = wm->window_buffer + size_t(y) * size_t(wm->screen_xsize);
                for (int x = x1; x < x2; x++) {
                    if (x >= 0 && x < wm->screen_xsize) {
                        int o = one_op ? fixed_op : int(cur[1] >> 19);
                        if (o >= 1) {
                            uint16_t col;
                            if (one_color) col = fixed_color;
                            else
                                col = uint16_t(((int(cur[2] >> 19) >> 3) << 10) | ((int(cur[3] >> 19) >> 3) << 5) |
                                               (int(cur[4] >> 19) >> 3));
                            row[x] = o >= 255 ? col : blend_colors(row[x], col, o);
                        }
                    }
                    // Also runs for columns off the screen, which keeps the colours right where
                    // the row enters it.
                    for (int k = 1; k < Q; k++) cur[k] += st[k];
                }
            }
        }
        for (int k = 0; k < Q; k++) {
            // The fraction bits carry over: 10 pixels in 4 rows is 2.5 a row, giving x offsets 0,
            // 2, 5 and 7.
            long_v[k] += long_s[k];
            short_v[k] += short_s[k];
        }
    }
}

void draw_polygon(const wm_polygon* polygon, window_manager* wm) {
    if (!polygon || !polygon->vertices || polygon->count < 3) return;
    fill_polygon(polygon->vertices, polygon->count, wm);
}

void draw_hgradient(int x, int y, int xsize, int ysize, uint16_t color, int left_opacity, int right_opacity,
                    window_manager* wm) {
    // One colour, while the opacity varies between left and right. The flags are cleared after
    // drawing, so a value set earlier does not survive this call.
    wm->polygon_flags = POLY_ONE_COLOR;
    uint8_t lo = uint8_t(std::clamp(left_opacity, 0, 255)), ro = uint8_t(std::clamp(right_opacity, 0, 255));
    wm_vertex v[4] = {{int16_t(x), int16_t(y), color, lo},
                      {int16_t(x + xsize), int16_t(y), color, ro},
                      {int16_t(x + xsize), int16_t(y + ysize), color, ro},
                      {int16_t(x), int16_t(y + ysize), color, lo}};
    fill_polygon(v, 4, wm);
    wm->polygon_flags = 0;
}

void draw_vgradient(int x, int y, int xsize, int ysize, uint16_t color, int top, int bottom, window_manager* wm) {
    wm_clip c;
    if (!wm_draw_clip(wm, &c)) return;
    x += wm->locked_window->screen_x;
    y += wm->locked_window->screen_y;
    if (x < c.x1) {
        xsize -= c.x1 - x;
        x = c.x1;
    }
    if (y < c.y1 && ysize != 0) {
        // Moves the starting opacity to the first visible row, and needs the uncut ysize. With y =
        // -10, c.y1 = 0, ysize = 40 and opacities 200 to 100, top becomes 200 - 25 = 175.
        top = top + ((y - c.y1) * (top - bottom)) / ysize;
        ysize -= c.y1 - y;
        y = c.y1;
    }
    xsize = std::min(xsize, c.x2 - x);
    if (y + ysize > c.y2 && ysize != 0) {
        // Likewise for the bottom, from the top and height as already adjusted.
        bottom = top + ((c.y2 - y) * (bottom - top)) / ysize;
        ysize = c.y2 - y;
    }
    if (xsize <= 0 || ysize <= 0) return;
    wm->pending_changes++;
    if (wm->opacity < 255) {
        top = top * wm->opacity / 256;
        bottom = bottom * wm->opacity / 256;
    }
    for (int j = 0; j < ysize; j++) {
        uint16_t* row = wm->window_buffer + size_t(y + j) * size_t(wm->screen_xsize) + size_t(x);
        // Opacity with 15 fraction bits. Row 0 has the top value and the last row stays one step
        // short of bottom: 0 to 100 in 4 rows gives 0, 25, 50, 75.
        int64_t value = (int64_t(top) << 15) + int64_t(j) * ((int64_t(bottom - top) << 15) / ysize);
        if (top >= 255 && bottom >= 255) value = int64_t(255) << 15;
        // An opacity below 1 changes nothing; 255 and above is filled directly without reading the
        // old pixels.
        if (value < (1 << 15)) continue;
        if (value >= (int64_t(255) << 15)) std::fill(row, row + xsize, color);
        else {
            blend_span(row, xsize, color, int(value >> 15) & 0xFF);
        }
    }
}
