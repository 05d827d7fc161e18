// The Generator's window "Generator GUI": a preview of the waveform and of
// the attack/release envelope, and the 32 drawn steps, drawn with the pen
// while the Waveform is "drawn".
#include <algorithm>

#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "app/module_windows/tembra_gui.h"
#include "app/module_windows/tembra_gen_gui.h"
#include "synth/modules/generators/tembra_generator.h"
#include "synth/net/tembra.h"
#include "synth/net/tembra_text.h"

namespace {

constexpr int TEXT_CAN_DRAW = 97;  // "You can draw this waveform"
enum { C_WAVEFORM = 1, C_ATTACK = 3, C_RELEASE = 4 };

void draw(window* win, generator_gui_data* g, window_manager* wm) {
    auto* d = static_cast<generator_data*>(g->data);
    const int W = win->xsize, H = win->ysize, cs = wm->control_size, iv = wm->interval;
    // The preview is at most four controls wide and shrinks with a narrow window; the envelope
    // below uses the same N.
    const int N = std::min(W, 4 * cs);
    wbd_lock(win, wm);
    draw_box(0, 0, W, H, win->color, wm);
    wm->draw_color = wm->c_2;
    if (d) {
        auto ctl = [g](int n) { return tembra_gen_ctl(g->module, g->net, n); };
        const int waveform = ctl(C_WAVEFORM);
        if (waveform == GENERATOR_W_DRAWN) {
            // Kept in the record because the pointer events convert y with this height; pen and
            // bars therefore share one scale.
            g->draw_ysize = tembra_gui_size(0, H, win);
            if (g->draw_ysize > 0) {
                uint16_t bar = blend_colors(win->color, wm->c_2, 106);
                tembra_gen_draw_bars(d->drawn, W, g->draw_ysize, bar, bar, wm);
            }
            if (!tembra_shared(d->drawn_changed).load(std::memory_order_relaxed))
                draw_string(tembra_text(TEXT_CAN_DRAW), 0, 2 * (cs + iv), wm);
        }
        // The Waveform value is used directly as the preview shape, so the GEN_PREVIEW values up
        // to PSIN must keep the order of the Waveform controller. The clamp keeps other values off
        // the spline.
        tembra_gen_draw_preview(std::clamp(waveform, 0, int(GEN_PREVIEW_PSIN)), N, d->drawn, wm);
        const int attack = ctl(C_ATTACK), release = ctl(C_RELEASE);
        if (attack || release) {
            // A time of 512 spans the full N: with N = 128, attack 256 and release 128 the peak is
            // at x = 64 and the end at 96. The envelope takes the strip one control high below the
            // preview, with its base line at y0.
            const int xa = N * attack / 512, xe = xa + release * N / 512;
            const int y0 = 2 * cs + iv;
            wm->opacity = 80;
            draw_line(0, y0, xe, y0, wm->c_2, wm);
            wm->opacity = 255;
            draw_line(0, y0, xa, cs + iv, wm->c_2, wm);
            draw_line(xa, cs + iv, xe, y0, wm->c_2, wm);
        }
    }
    wbd_draw(wm);
    wbd_unlock(wm);
}

}  // namespace

int generator_gui_handler(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    auto* g = tembra_gen_window_data<generator_gui_data>(win);
    switch (ev->type) {
    case EV_QUERY_DATA_SIZE: return int(sizeof(generator_gui_data));
    case EV_INIT:
        g->net = static_cast<tembra_net*>(win->host_data);
        g->module = -1;
        return 1;
    case EV_DRAW: draw(win, g, wm); return 1;
    case EV_POINTER_DOWN:
    case EV_POINTER_MOVE:
        // The data pointer may still be null, as other code fills it in after creation. Edits
        // apply only while the drawn waveform is selected; the -1 turns off the dead zone, so
        // values next to the axis can be set. The event counts as handled even when the pen
        // refuses it.
        if (auto* d = g ? static_cast<generator_data*>(g->data) : nullptr)
            if (tembra_gen_ctl(g->module, g->net, C_WAVEFORM) == GENERATOR_W_DRAWN)
                tembra_gen_pen(ev, win, d->drawn, &d->drawn_changed, g->draw_ysize, -1, g->net);
        return 1;
    case EV_POINTER_UP: return 1;
    default: return 0;
    }
}
