// Filter Pro's window: the magnitude response of the filter as designed
// at the moment of drawing, on a logarithmic axis from 20 Hz to half the
// rate and +-18 dB, with the cut-off the controllers ask for.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "app/module_windows/tembra_gui.h"
#include "app/module_view/tembra_response_grid.h"
#include "synth/modules/effects/tembra_effects.h"

namespace {

enum { FREQ = 2, FINETUNE = 3, FREQ_SCALE = 4, EXP_FREQ = 5 };
constexpr int ALL_PASS = 5;

int32_t raw_ctl(const tembra_module* m, uint32_t n) {
    return n < m->ctl_count ? tembra_ctl_get(&m->ctls[n]) : 0;
}

// y of a level in dB; far below the window for silence.
int response_y(double mag, int h2, double ppd, int H) {
    const double db = mag >= 9e-51 ? 20 * std::log10(mag) : -1000;
    const double yy = std::trunc(double(h2) - db * ppd);
    return int(std::min(yy, 4.0 * H));
}

void draw_response(const filter_pro_view& s, uint16_t bg, int W, int H, double L, window_manager* wm) {
    const int h2 = H / 2;
    const double ppd = double(h2) / 18;
    const uint16_t fill = tembra_color_average(bg, wm->c_2);
    if (int(s.type_word & 31) == ALL_PASS) {
        draw_box(0, h2, W, H - h2, fill, wm);
        draw_line(0, h2, W, h2, wm->c_3, wm);
        return;
    }
    int prev = 0;
    for (int x = 0; x < W; x += 2) {
        const double f = std::exp2(double(x) * L / double(W)) * 20;
        const int yy = response_y(filter_pro_response(&s, f), h2, ppd, H);
        draw_box(x, yy, 2, H - yy, fill, wm);
        if (x > 0) draw_line(x - 2, prev, x, yy, wm->c_3, wm);
        prev = yy;
    }
}

// The line at the cut-off the controllers set (without smoothing and LFO)
// with its value; nothing for a cut-off that is not positive.
void draw_cutoff(const tembra_module* m, int W, int H, double L, window_manager* wm) {
    const int th = char_y_size(wm);
    if (H <= 2 * th) return;
    float fc = float(raw_ctl(m, FREQ)) - 1.0f + float(raw_ctl(m, FINETUNE)) * 0.001f;
    if (raw_ctl(m, EXP_FREQ)) fc = fc * fc * (1.0f / 22000.0f);
    fc *= float(raw_ctl(m, FREQ_SCALE)) * 0.01f;
    if (!(fc > 0)) return;
    const double xm = std::clamp(std::log2(double(fc) * 0.05) / L * double(W), -1e6, 1e6);
    wm->opacity = 64;
    draw_box(int(xm), 0, 1, H, wm->c_3, wm);
    wm->opacity = 255;
    char text[48];
    std::snprintf(text, sizeof text, "%.02f", double(fc));
    const int tw = string_x_size(text, wm);
    wm->draw_color = wm->c_3;
    draw_string(text, xm + tw > W ? int(xm - tw) : int(xm), H - th, wm);
}

void draw(window* win, window_manager* wm) {
    const int W = win->xsize, H = win->ysize;
    wbd_lock(win, wm);
    draw_box(0, 0, W, H, win->color, wm);
    filter_pro_view s{};
    tembra_module* m = tembra_module_win_module(win, tembra_filter_pro);
    const bool known = m && tembra_filter_pro_view(static_cast<tembra_module_win*>(win->data)->slot,
                                                 static_cast<tembra_module_win*>(win->data)->net, &s);
    // Before the first design the state has no rate: no axis to draw on.
    const int nyq = known ? s.rate / 2 : 0;
    const double L = nyq > 20 ? std::log(double(nyq) * 0.05) * 1.4426950408889634 : 0;
    if (L > 0) {
        draw_response(s, win->color, W, H, L, wm);
        draw_cutoff(m, W, H, L, wm);
    }
    wm->draw_color = wm->c_3;
    draw_db_grid(0, 0, W, H, 18, -18, 6, wm);
    draw_log_freq_grid(0, 0, W, H, 20.0f, nyq, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
}

}  // namespace

int filter_pro_gui_handler(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    switch (ev->type) {
    case EV_QUERY_DATA_SIZE: return int(sizeof(tembra_module_win));
    case EV_INIT: tembra_module_win_init(win); return 1;
    case EV_DRAW: draw(win, wm); return 1;
    default: return 0;
    }
}
