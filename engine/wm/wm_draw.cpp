// The window buffer and the drawing primitives.
#include "engine/wm/wm_draw.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_region.h"

namespace {

// Draws 16-bit pixels for windows, either through a screen-sized buffer or straight to the device
// slots. In the buffered path wbd_lock makes the buffer large enough and picks the target window,
// the primitives turn window coordinates into screen coordinates and clip to the bounding box of
// its region, wbd_draw sends the region's rectangles to the device, and wbd_unlock ends the
// session. Pixels painted between those rectangles stay in the buffer unseen. The functions ending
// in _to_screen need no wbd_lock and clip against each region rectangle themselves. Both paths
// raise wm->pending_changes.
uint16_t* pixel_at(window_manager* wm, int x, int y) {
    return wm->window_buffer + size_t(y) * size_t(wm->screen_xsize) + size_t(x);
}

// The n > 0 test matters because a negative count cast to size_t would become a huge fill length.
void fill_span(uint16_t* p, int n, uint16_t color, int opacity) {
    if (opacity >= 255) {
        if (n > 0) tbytes_fill16(p, size_t(n), color);
    } else {
        blend_span(p, n, color, opacity);
    }
}

}  // namespace

void wm_blend_pixel(uint16_t* p, uint16_t color, int opacity) {
    *p = opacity >= 255 ? color : blend_colors(*p, color, opacity);
}

// Produces the drawable area in screen coordinates, with x2 and y2 exclusive, and returns false
// when nothing may be drawn. True doesn't promise a non-empty area: extents from -50 to -10 give
// x1 = 0 and x2 = -10, so callers still have to reject empty spans after clipping.
bool wm_draw_clip(window_manager* wm, wm_clip* c) {
    window* w = wm->locked_window;
    if (wm->draw_skip || !w || !w->region || !wm->window_buffer || wm->opacity == 0) return false;
    const wm_rect& e = w->region->extents;
    c->x1 = std::max(e.x1, 0);
    c->y1 = std::max(e.y1, 0);
    c->x2 = std::min(e.x2, wm->screen_xsize);
    c->y2 = std::min(e.y2, wm->screen_ysize);
    return c->x1 < wm->screen_xsize && c->y1 < wm->screen_ysize;
}

// Resets the opacity to 255, so a value left by earlier drawing doesn't carry into the new
// session. Without a device slot the window itself is returned, as if the lock had succeeded.
window* screen_lock(window* win, window_manager* wm) {
    wm->opacity = 255;
    return wm->video_device.screen_lock ? wm->video_device.screen_lock(win, wm) : win;
}

void screen_unlock(window* win, window_manager* wm) {
    if (wm->video_device.screen_unlock) wm->video_device.screen_unlock(win, wm);
}

// Draws a window and then its children, so children land on top of their parent. A hidden window
// or one without a region returns early and takes its whole subtree with it. The parent's unlock
// comes after the recursion, so screen_lock and screen_unlock calls nest as deep as the window
// tree.
void draw_window(window* win, window_manager* wm) {
    // With immediate drawing off, the request is only counted in pending_changes and no handler
    // runs.
    if (!wm->draw_immediately) {
        wm->pending_changes++;
        return;
    }
    if (wm->exit_request || !win || !win->visible || !win->region) return;
    wm->opacity = 255;
    screen_lock(win, wm);
    wm_region* r = win->region;
    // WIN_DRAW_ALWAYS sends the draw event even when the region holds no rectangles.
    if (r->count > 0 || (win->flags & WIN_DRAW_ALWAYS)) {
        // The one event record in wm is reused for every window, so it is cleared first to keep
        // fields of the previous event out of this one.
        wm->handler_event = window_event{};
        wm->handler_event.type = EV_DRAW;
        wm->handler_event.target = win;
        wm->handler_event.target_id = win->id;
        // A nonzero result means the handler did the drawing. Otherwise the visible parts of the
        // window are filled with its own colour.
        if (!win->handler || !win->handler(&wm->handler_event, wm)) {
            int wx1 = win->screen_x, wy1 = win->screen_y;
            int wx2 = wx1 + win->xsize, wy2 = wy1 + win->ysize;
            for (int i = 0; i < r->count; i++) {
                int x1 = std::max(r->rects[i].x1, wx1), y1 = std::max(r->rects[i].y1, wy1);
                int x2 = std::min(r->rects[i].x2, wx2), y2 = std::min(r->rects[i].y2, wy2);
                if (x2 <= x1 || y2 <= y1) continue;
                if (wm->video_device.draw_box) wm->video_device.draw_box(x1, y1, x2 - x1, y2 - y1, win->color, wm);
                wm->pending_changes++;
            }
        }
    }
    for (int i = 0; i < win->children_count; i++) draw_window(win->children[i], wm);
    screen_unlock(win, wm);
}

// Starts a buffered drawing session: sizes the buffer for the screen, records the target window
// and resets text scale, colour and opacity. It returns null when win is null or no buffer could
// be had; in the second case draw_skip is set, so later primitives do nothing. The buffer isn't
// cleared here.
uint16_t* wbd_lock(window* win, window_manager* wm) {
    if (!win) return nullptr;
    uint32_t pixels = uint32_t(std::max(wm->screen_xsize, 0)) * uint32_t(std::max(wm->screen_ysize, 0));
    if (wm->window_buffer) {
        // tmem_get_size is halved because a pixel takes two bytes. Growth adds a quarter to spare
        // further resizes: an 800 x 600 screen needs 480000 pixels and gets room for 600000.
        if (tmem_get_size(wm->window_buffer) / 2 < pixels) {
            auto* grown = static_cast<uint16_t*>(tmem_resize(wm->window_buffer, (pixels + pixels / 4) * 2));
            // On failure the old (too small) buffer must not be written.
            if (grown) wm->window_buffer = grown;
            else {
                tmem_free(wm->window_buffer);
                wm->window_buffer = nullptr;
            }
        }
    } else {
        wm->window_buffer = static_cast<uint16_t*>(tmem_new(pixels * 2, "wbd_lock"));
    }
    wm->locked_window = win;
    wm->draw_skip = (win->xsize == 0 || win->ysize == 0 || !win->visible || !win->region ||
                     win->region->count == 0 || !wm->window_buffer)
                        ? 1
                        : 0;
    wm->text_scale = 256;
    wm->draw_color = 0xFFFF;
    wm->opacity = 255;
    return wm->window_buffer;
}

// Sends the buffer to the device, one region rectangle at a time, each cut to the window and the
// screen. It must run before wbd_unlock, which clears the locked window and sets draw_skip.
void wbd_draw(window_manager* wm) {
    window* w = wm->locked_window;
    if (wm->draw_skip || !w || !w->region || !wm->window_buffer) return;
    int wx1 = std::max<int>(w->screen_x, 0), wy1 = std::max<int>(w->screen_y, 0);
    int wx2 = std::min(w->screen_x + w->xsize, wm->screen_xsize);
    int wy2 = std::min(w->screen_y + w->ysize, wm->screen_ysize);
    // Wraps the buffer as a temporary image without copying pixels; IMAGE_NOT_OWNED marks the
    // memory as belonging to someone else. Since the buffer has the screen's layout, source and
    // destination coordinates below are the same.
    wm_image buffer{wm, wm->screen_xsize, wm->screen_ysize, wm->window_buffer, 2, 0xFFFF, 0xFFFF, 255,
                    IMAGE_16BIT | IMAGE_NOT_OWNED};
    for (int i = 0; i < w->region->count; i++) {
        const wm_rect& r = w->region->rects[i];
        int x1 = std::max(r.x1, wx1), y1 = std::max(r.y1, wy1);
        int x2 = std::min(r.x2, wx2), y2 = std::min(r.y2, wy2);
        if (x2 <= x1 || y2 <= y1) continue;
        if (wm->video_device.draw_image) wm->video_device.draw_image(x1, y1, x2 - x1, y2 - y1, x1, y1, &buffer, wm);
        wm->pending_changes++;
    }
}

// The buffer itself stays allocated for the next wbd_lock. Setting draw_skip turns primitives
// called outside a session into no-ops.
void wbd_unlock(window_manager* wm) {
    wm->draw_skip = 1;
    wm->opacity = 255;
    wm->locked_window = nullptr;
}

void draw_box(int x, int y, int xsize, int ysize, uint16_t color, window_manager* wm) {
    wm_clip c;
    if (!wm_draw_clip(wm, &c)) return;
    x += wm->locked_window->screen_x;
    y += wm->locked_window->screen_y;
    // The width must shrink before x moves, since the cut is measured from the old x. With a clip
    // edge at 0, x = -3 and xsize = 10 become x = 0 and xsize = 7.
    if (x < c.x1) {
        xsize -= c.x1 - x;
        x = c.x1;
    }
    xsize = std::min(xsize, c.x2 - x);
    if (y < c.y1) {
        ysize -= c.y1 - y;
        y = c.y1;
    }
    ysize = std::min(ysize, c.y2 - y);
    if (xsize <= 0 || ysize <= 0) return;
    wm->pending_changes++;
    for (int j = 0; j < ysize; j++) fill_span(pixel_at(wm, x, y + j), xsize, color, wm->opacity);
}

// draw_line includes both end points, so the frame reaches column x + xsize and row y + ysize:
// xsize 10 at x = 0 covers columns 0 to 10.
void draw_frame(int x, int y, int xsize, int ysize, uint16_t color, window_manager* wm) {
    draw_line(x, y, x + xsize, y, color, wm);
    draw_line(x + xsize, y, x + xsize, y + ysize, color, wm);
    draw_line(x + xsize, y + ysize, x, y + ysize, color, wm);
    draw_line(x, y + ysize, x, y, color, wm);
}

// Puts an L-shaped mark outside each corner of the rectangle, t pixels thick with arms of length
// l. The horizontal box also covers the corner square, so the two boxes of one mark don't overlap
// and a translucent colour isn't blended twice there. For x = y = 10, t = 2, l = 5 the first mark
// covers columns 8-9 of rows 10-14 and columns 8-14 of rows 8-9.
void draw_corners(int x, int y, int xsize, int ysize, int t, int l, uint16_t color, window_manager* wm) {
    draw_box(x - t, y, t, l, color, wm);
    draw_box(x - t, y - t, t + l, t, color, wm);
    draw_box(x + xsize, y, t, l, color, wm);
    draw_box(x + xsize - l, y - t, t + l, t, color, wm);
    draw_box(x - t, y + ysize - l, t, l, color, wm);
    draw_box(x - t, y + ysize, t + l, t, color, wm);
    draw_box(x + xsize, y + ysize - l, t, l, color, wm);
    draw_box(x + xsize - l, y + ysize, t + l, t, color, wm);
}

void draw_points(const wm_point* points, uint16_t color, int count, window_manager* wm) {
    wm_clip c;
    if (!points || !wm_draw_clip(wm, &c)) return;
    bool drawn = false;
    for (int i = 0; i < count; i++) {
        int x = points[i].x + wm->locked_window->screen_x;
        int y = points[i].y + wm->locked_window->screen_y;
        if (x < c.x1 || x >= c.x2 || y < c.y1 || y >= c.y2) continue;
        wm_blend_pixel(pixel_at(wm, x, y), color, wm->opacity);
        drawn = true;
    }
    if (drawn) wm->pending_changes++;
}

// Cuts a line to a <= x < c and b <= y < d, returning 1 if a part remains and 0 if not. The end
// points are changed in place, possibly even when the result is 0. Each end gets a bit code of the
// sides it lies beyond; a bit shared by both ends means the line misses the area.
int clip_line(int* x1, int* y1, int* x2, int* y2, int a, int b, int c, int d) {
    auto code = [&](int x, int y) {
        int k = 0;
        if (y >= d) k |= 1;
        if (y < b) k |= 2;
        if (x < a) k |= 4;
        if (x >= c) k |= 8;
        return k;
    };
    int c1 = code(*x1, *y1), c2 = code(*x2, *y2);
    for (;;) {
        if ((c1 | c2) == 0) return 1;
        if (c1 & c2) return 0;
        bool first = c1 != 0;
        int k = first ? c1 : c2;
        int nx, ny;
        // The divisor can't be zero: with equal y values both ends would share the bit and have
        // been rejected above, and the same holds for x below. Cutting (-10, 0)-(10, 20) at a = 0
        // moves the first end to (0, 10).
        if (k & 3) {
            ny = (k & 1) ? d - 1 : b;
            nx = int(*x1 + int64_t(*x2 - *x1) * (ny - *y1) / (*y2 - *y1));
        } else {
            nx = (k & 8) ? c - 1 : a;
            ny = int(*y1 + int64_t(*y2 - *y1) * (nx - *x1) / (*x2 - *x1));
        }
        if (first) {
            *x1 = nx;
            *y1 = ny;
            c1 = code(nx, ny);
        } else {
            *x2 = nx;
            *y2 = ny;
            c2 = code(nx, ny);
        }
    }
}

void draw_line(int x1, int y1, int x2, int y2, uint16_t color, window_manager* wm) {
    wm_clip c;
    if (!wm_draw_clip(wm, &c)) return;
    int ox = wm->locked_window->screen_x, oy = wm->locked_window->screen_y;
    x1 += ox;
    x2 += ox;
    y1 += oy;
    y2 += oy;
    int op = wm->opacity;
    // Vertical and horizontal lines skip clip_line and become one span. Both ends are included,
    // hence the limit of c.y2 - 1 and the + 1 in the length.
    if (x1 == x2) {
        if (x1 < c.x1 || x1 >= c.x2) return;
        int from = std::max(std::min(y1, y2), c.y1), to = std::min(std::max(y1, y2), c.y2 - 1);
        wm->pending_changes++;
        if (to >= from) blend_pixels(pixel_at(wm, x1, from), wm->screen_xsize, to - from + 1, color, op);
        return;
    }
    if (y1 == y2) {
        if (y1 < c.y1 || y1 >= c.y2) return;
        int from = std::max(std::min(x1, x2), c.x1), to = std::min(std::max(x1, x2), c.x2 - 1);
        wm->pending_changes++;
        if (to >= from) fill_span(pixel_at(wm, from, y1), to - from + 1, color, op);
        return;
    }
    if (!clip_line(&x1, &y1, &x2, &y2, c.x1, c.y1, c.x2, c.y2)) return;
    wm->pending_changes++;
    int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    int sx = x2 >= x1 ? 1 : -1, sy = y2 >= y1 ? 1 : -1;
    int x = x1, y = y1;
    if (dy < dx) {
        // The minor axis advances in fixed point with 19 fraction bits. The second term spreads an
        // extra half pixel over the line, so truncation doesn't leave the end short. For dx = 4,
        // dy = 2 the slope is 262144 + 65536 = 327680, and y steps by 0, 0, 1, 1, 2.
        int64_t slope = (int64_t(dy) << 19) / dx + (int64_t(1) << 18) / dx;
        int64_t acc = 0;
        for (int i = 0; i <= dx; i++) {
            wm_blend_pixel(pixel_at(wm, x, y), color, op);
            x += sx;
            int64_t prev = acc >> 19;
            acc += slope;
            if ((acc >> 19) != prev) y += sy;
        }
    } else {
        // Clipping can shrink a slanted line to a single point; dy is then 0, and the test avoids
        // dividing by it while the loop still draws that pixel.
        int64_t slope = dy ? (int64_t(dx) << 19) / dy + (int64_t(1) << 18) / dy : 0;
        int64_t acc = 0;
        for (int i = 0; i <= dy; i++) {
            wm_blend_pixel(pixel_at(wm, x, y), color, op);
            y += sy;
            int64_t prev = acc >> 19;
            acc += slope;
            if ((acc >> 19) != prev) x += sx;
        }
    }
}

// Approximates the curve with 16 straight pieces. y advances evenly, while x follows curve_shape,
// whose result is used as a fraction of 32768: 16384 puts x halfway. Types other than 0 and 1 are
// treated as 2.
void draw_curve(int x1, int y1, int x2, int y2, int type, uint16_t color, window_manager* wm) {
    if (type == 0) {
        draw_line(x1, y1, x2, y2, color, wm);
        return;
    }
    if (type != 1) type = 2;
    int px = x1, py = y1;
    for (int k = 1; k <= 16; k++) {
        int yk = y1 + (y2 - y1) * k / 16;
        int xk = int(x1 + int64_t(x2 - x1) * curve_shape(k * 2048, type) / 32768);
        draw_line(px, py, xk, yk, color, wm);
        px = xk;
        py = yk;
    }
}

// Draws a scaled part of an image into the buffer. The source position and size are in 1/2048
// pixel, the destination size in whole pixels. An alpha image supplies one weight byte per pixel
// for img->color, and this takes precedence when the 16-bit flag is set too.
void draw_image(int x, int y, const wm_image_draw* d, window_manager* wm) {
    if (!d || !d->image || d->src_xsize <= 0 || d->src_ysize <= 0 || d->dest_xsize <= 0 || d->dest_ysize <= 0)
        return;
    wm_image* img = d->image;
    wm_clip c;
    if (!wm_draw_clip(wm, &c)) return;
    img->opacity = wm->opacity;
    // An image without pixels, or with neither pixel kind, draws nothing.
    if (!img->pixels || img->xsize <= 0 || img->ysize <= 0 || !(img->flags & (IMAGE_16BIT | IMAGE_ALPHA))) return;
    // Source distance per destination pixel: 100 source pixels (204800) drawn 200 wide give a step
    // of 1024, so each column is used twice.
    int step_x = d->src_xsize / d->dest_xsize, step_y = d->src_ysize / d->dest_ysize;
    int sx0 = d->src_x, sy0 = d->src_y;
    int w = d->dest_xsize, h = d->dest_ysize;
    x += wm->locked_window->screen_x;
    y += wm->locked_window->screen_y;
    // Cutting the left or top edge must advance the source by the same number of steps, or the
    // picture would shift instead of being cropped.
    if (x < c.x1) {
        w -= c.x1 - x;
        if (w <= 0) return;
        sx0 += step_x * (c.x1 - x);
        x = c.x1;
    }
    if (y < c.y1) {
        h -= c.y1 - y;
        if (h <= 0) return;
        sy0 += step_y * (c.y1 - y);
        y = c.y1;
    }
    w = std::min(w, c.x2 - x);
    h = std::min(h, c.y2 - y);
    if (w <= 0 || h <= 0) return;
    wm->pending_changes++;
    int op = wm->opacity;
    bool mask = img->flags & IMAGE_ALPHA;
    bool wrap = mask && (img->flags & IMAGE_WRAP_ROWS);
    // Samples outside the image are not read (a source rectangle may reach
    // past the image); mask rows wrap only when the image says so.
    auto col_of = [&](int i) { return int((int64_t(sx0) + int64_t(i) * step_x) >> 11); };
    // The columns grow with i (the step is not negative): the pixels whose
    // samples lie inside the image are one run, found once per image.
    int i0 = 0, i1 = w;
    while (i0 < i1 && col_of(i0) < 0) i0++;
    while (i1 > i0 && col_of(i1 - 1) >= img->xsize) i1--;
    for (int j = 0; j < h; j++) {
        int row = int((int64_t(sy0) + int64_t(j) * step_y) >> 11);
        // The bit mask wraps correctly only if ysize is a power of two: with 64 rows, row 64
        // becomes 0 and row -1 becomes 63.
        if (wrap) row &= img->ysize - 1;
        else if (row < 0 || row >= img->ysize) continue;
        uint16_t* dst = pixel_at(wm, x, y + j);
        const size_t line = size_t(row) * size_t(img->xsize);
        // Pixels go through memcpy: typed accesses would be checked for
        // alignment pixel by pixel in instrumented builds.
        if (mask) {
            const uint8_t* src = static_cast<const uint8_t*>(img->pixels) + line;
            for (int i = i0; i < i1; i++) {
                const int m = src[col_of(i)];
                // Combines the window opacity with the mask: opacity 128 and mask 255 give 127.
                // Very small products drop to 0 and the pixel is skipped.
                const int weight = op >= 255 ? m : (op * m) >> 8;
                if (weight <= 0) continue;
                uint16_t a;
                std::memcpy(&a, dst + i, sizeof a);
                a = blend_colors(a, img->color, weight);
                std::memcpy(dst + i, &a, sizeof a);
            }
        } else {
            const auto* src = static_cast<const uint16_t*>(img->pixels) + line;
            for (int i = i0; i < i1; i++) {
                uint16_t a, s;
                std::memcpy(&s, src + col_of(i), sizeof s);
                if (op < 255) {
                    std::memcpy(&a, dst + i, sizeof a);
                    s = blend_colors(a, s, op);
                }
                std::memcpy(dst + i, &s, sizeof s);
            }
        }
    }
}

// ------------------------------------------------------ straight to screen

namespace {

bool screen_target(window* win) { return win && win->visible && win->region; }

}  // namespace

// Clips the box to each region rectangle and calls the device once per remaining piece, so parts
// of the window outside its region aren't painted over.
void draw_box_to_screen(window* win, int x, int y, int xsize, int ysize, uint16_t color, window_manager* wm) {
    if (!screen_target(win) || !wm->video_device.draw_box) return;
    x += win->screen_x;
    y += win->screen_y;
    for (int i = 0; i < win->region->count; i++) {
        const wm_rect& r = win->region->rects[i];
        int x1 = std::max(x, r.x1), y1 = std::max(y, r.y1);
        int x2 = std::min(x + xsize, r.x2), y2 = std::min(y + ysize, r.y2);
        if (x2 <= x1 || y2 <= y1) continue;
        wm->video_device.draw_box(x1, y1, x2 - x1, y2 - y1, color, wm);
        wm->pending_changes++;
    }
}

static void line_to_screen_abs(window* win, int x1, int y1, int x2, int y2, uint16_t color, window_manager* wm) {
    for (int i = 0; i < win->region->count; i++) {
        const wm_rect& r = win->region->rects[i];
        // clip_line overwrites its arguments, so each rectangle starts from fresh copies of the
        // full line.
        int a1 = x1, b1 = y1, a2 = x2, b2 = y2;
        if (!clip_line(&a1, &b1, &a2, &b2, r.x1, r.y1, r.x2, r.y2)) continue;
        wm->video_device.draw_line(a1, b1, a2, b2, color, wm);
        wm->pending_changes++;
    }
}

void draw_line_to_screen(window* win, int x1, int y1, int x2, int y2, uint16_t color, window_manager* wm) {
    if (!screen_target(win) || !wm->video_device.draw_line) return;
    line_to_screen_abs(win, x1 + win->screen_x, y1 + win->screen_y, x2 + win->screen_x, y2 + win->screen_y, color, wm);
}

// Unlike draw_frame, the far edges lie at xsize - 1 and ysize - 1, so the frame stays within the
// given size.
void draw_frame_to_screen(window* win, int x, int y, int xsize, int ysize, uint16_t color, window_manager* wm) {
    if (!screen_target(win) || !wm->video_device.draw_line) return;
    int x1 = x + win->screen_x, y1 = y + win->screen_y;
    int x2 = x1 + xsize - 1, y2 = y1 + ysize - 1;
    line_to_screen_abs(win, x1, y1, x2, y1, color, wm);
    line_to_screen_abs(win, x2, y1, x2, y2, color, wm);
    line_to_screen_abs(win, x2, y2, x1, y2, color, wm);
    line_to_screen_abs(win, x1, y2, x1, y1, color, wm);
}

// Draws unscaled and accepts only images flagged as 16-bit. Source offsets are whole pixels here:
// an image at screen x = 100 cut by a rectangle starting at 120 is read from column 20.
void draw_image_to_screen(window* win, int x, int y, wm_image* image, window_manager* wm) {
    if (!screen_target(win) || !image || !image->pixels || !(image->flags & IMAGE_16BIT) ||
        !wm->video_device.draw_image)
        return;
    x += win->screen_x;
    y += win->screen_y;
    for (int i = 0; i < win->region->count; i++) {
        const wm_rect& r = win->region->rects[i];
        int x1 = std::max(x, r.x1), y1 = std::max(y, r.y1);
        int x2 = std::min(x + image->xsize, r.x2), y2 = std::min(y + image->ysize, r.y2);
        if (x2 <= x1 || y2 <= y1) continue;
        wm->video_device.draw_image(x1, y1, x2 - x1, y2 - y1, x1 - x, y1 - y, image, wm);
        wm->pending_changes++;
    }
}
