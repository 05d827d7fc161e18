// FMX's window "FM2 GUI": the five operators as numbered squares, the
// routes of their Output modes, feedback loops, and a fill on every
// operator that sounded in the last render.
#include <cmath>

#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "synth/modules/generators/tembra_fmx.h"
#include "app/module_windows/tembra_gen_gui.h"
#include "synth/net/tembra_text.h"

namespace {

constexpr int TEXT_OUTPUT = 458;  // "Output"

// A relaxed atomic read of one operator parameter; two calls may see values from different
// moments, which only affects a picture.
int32_t param(fmx_data* d, int op, int row) {
    return tembra_shared(d->op_params[op][row]).load(std::memory_order_relaxed);
}

// Derives the layout from the font height. With h = 16 a square is e = 24 wide, columns are s = 32
// apart and route lanes f = 4 apart; ysize is then the interval plus 28 (the squares' bottom) plus
// 16, which just holds the lane at y = 44 of the fourth operator.
void metrics(fmx_gui_data* g, window* win, window_manager* wm) {
    const int h = font_char_y_size(win->font, wm);
    g->h = h;
    g->e = int(std::trunc(h * 1.5));
    g->s = 2 * h;
    g->f = (2 * h - g->e) / 2;
    // Keeps the lanes of neighbouring operators at least 2 pixels apart with small fonts.
    if (g->f <= 1) g->f = 2;
    g->ysize = wm->interval + (g->e + 2 * h) / 2 + (g->f > 1 ? 4 * g->f : 8);
}

void draw(window* win, fmx_gui_data* g, window_manager* wm) {
    wbd_lock(win, wm);
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    auto* d = static_cast<fmx_data*>(g->data);
    if (d) {
        const int h = g->h, e = g->e, s = g->s, f = g->f;
        const int c = s / 2, top = c - e / 2, bottom = c + e / 2;
        const int32_t active = tembra_shared(d->active_ops).load(std::memory_order_relaxed);
        // Records the mask this picture is based on, so shown_ops tells which fills are on screen.
        tembra_shared(d->shown_ops).store(active, std::memory_order_relaxed);
        uint16_t u = wm->c_2;
        for (int i = 0; i < FMX_OPS; i++) {
            u = i == 0 ? wm->c_2 : blend_colors(wm->c_2, wm->c_3, i * 256 / 5);
            const int cx = c + i * s;
            if (active & (1 << i)) {
                wm->opacity = 128;
                draw_box(cx - e / 2, top, e, e, u, wm);
            }
            const int32_t mode = param(d, i, FMX_OUTPUT_MODE);
            // An operator with no route at all is dimmed; its routes and loop below inherit this
            // opacity.
            wm->opacity = mode == 0 ? 64 : 255;
            const uint8_t opacity = wm->opacity;
            wm->draw_color = u;
            draw_char(uint32_t('1' + i), cx - char_x_size(uint32_t('1' + i), wm) / 2, c - h / 2, wm);
            draw_frame(cx - e / 2, top, e, e, u, wm);
            for (int j = 0; j < 5; j++) {
                if (!(mode & (1 << j))) continue;
                // Bit j of the mode leads to column 5 - j: bit 0 is the Output label in column 5,
                // bit 4 is column 1, the second square.
                const int p = 5 - j, px = c + p * s;
                if (p == i + 1) {
                    draw_line(cx + e / 2, c, px - e / 2, c, u, wm);
                } else {
                    // A route that is not to the next column passes under the squares. Its height
                    // depends on the source i, so with h = 16 the first operator's routes run at y
                    // = 32 and the second's at 36 without covering each other.
                    const int by = 2 * h + i * f, bx = cx + f;
                    draw_line(px, bottom, px - f, by, u, wm);
                    draw_line(cx, bottom, bx, by, u, wm);
                    draw_line(bx, by, px - f, by, u, wm);
                }
            }
            if (param(d, i, FMX_FEEDBACK) != 0) {
                const int32_t type = param(d, i, FMX_MOD_TYPE);
                if (type != FMX_MOD_PHASE && type != FMX_MOD_FREQ && type != FMX_MOD_PHASE_ENV) wm->opacity = 64;
                // The feedback loop leaves the right edge, turns halfway to the next column (2 * c
                // equals s), runs along y = 0 and comes back down into the top edge.
                draw_line(cx + e / 2, c, 2 * c + i * s, c, u, wm);
                draw_line(2 * c + i * s, c, 2 * c + i * s, 0, u, wm);
                draw_line(2 * c + i * s, 0, cx, 0, u, wm);
                draw_line(cx, 0, cx, top, u, wm);
                wm->opacity = opacity;
            }
        }
        // The last operator may have left the opacity lowered; the label needs it full. It takes u
        // as the loop left it, the last operator's colour.
        wm->opacity = 255;
        wm->draw_color = u;
        draw_string(tembra_text(TEXT_OUTPUT), c + 5 * s - e / 2 + wm->interval, c - h / 2, wm);
    }
    wbd_draw(wm);
    wbd_unlock(wm);
}

}  // namespace

int fmx_gui_handler(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    auto* g = tembra_gen_window_data<fmx_gui_data>(win);
    switch (ev->type) {
    case EV_QUERY_DATA_SIZE: return int(sizeof(fmx_gui_data));
    case EV_INIT:
        g->net = static_cast<tembra_net*>(win->host_data);
        g->module = -1;
        // Must run before the first draw, which takes all its distances from the record.
        metrics(g, win, wm);
        return 1;
    case EV_DRAW: draw(win, g, wm); return 1;
    default: return 0;
    }
}
