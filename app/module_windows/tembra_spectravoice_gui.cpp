// SpectraVoice's window "Spectravoice GUI": the spectrum of the last
// wavetable rebuild, a grid, the frequency of the harmonic being edited,
// the note that plays the table at its own speed and the table's size.  It
// takes no input: the harmonics are edited through the controllers.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/controls/wm_text.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "app/module_windows/tembra_gen_gui.h"
#include "synth/modules/generators/tembra_spectravoice.h"
#include "synth/net/tembra_text.h"

namespace {

// Rows of the window toolkit's text table used here.
enum : int { WT_UNIT_HZ = 54 };

constexpr int TEXT_BASE_NOTE = 385;
constexpr int TEXT_SPECTRUM_SIZE = 401;
enum { C_RES = 7, C_FREQ = 9 };

void draw(window* win, spectravoice_gui_data* g, window_manager* wm) {
    auto* d = static_cast<sv_data*>(g->data);
    const int W = win->xsize, H = win->ysize, cs = wm->control_size, iv = wm->interval;
    wbd_lock(win, wm);
    draw_box(0, 0, W, H, win->color, wm);
    // The graph is at most six controls high. In a very low window h can be zero or negative; the
    // bars are then skipped, and the grid refuses such a size itself.
    const int h = std::min(H - iv, 6 * cs);
    if (d && h > 0 && W > 0) {
        const uint16_t bar = blend_colors(win->color, wm->c_2, 106);
        // Bar edges are kept in 1/32768 pixel so that rounding does not add up. For W = 300 the
        // step is 38400: the first five bars are 1 pixel wide, the sixth runs from 5 to 7, and the
        // last ends exactly at 300. Each bar starts where the previous one ended, so there are no
        // gaps.
        const int64_t step = int64_t(W) * 32768 / 256;
        int64_t sum = 0;
        for (int i = 0; i < 256; i++) {
            const int x0 = int(sum >> 15);
            sum += step;
            const int v = h * tembra_shared(d->spectrum_view[i]).load(std::memory_order_relaxed) / 255;
            draw_box(x0, h - v, int(sum >> 15) - x0, v, bar, wm);
        }
    }
    spectravoice_draw_grid(0, 0, W, h, win);
    tembra_module* m = tembra_get_module(g->module, g->net);
    if (d) {
        // The full width stands for 22050 Hz, so 11025 Hz lands in the middle.
        const int x = int(int64_t(W) * tembra_gen_ctl(g->module, g->net, C_FREQ) / 22050);
        wm->opacity = 200;
        draw_line(x, 0, x, h - 1, wm->c_3, wm);
        // Opacity is state shared through the window manager; left at 200 it would make the text
        // below and later drawing translucent.
        wm->opacity = 255;
    }
    // 64 steps make a semitone, and adding 0.5 before truncating rounds to the nearest one: a base
    // index of 3845 gives 59.92 and so note 60.
    int note = m && d ? int(std::trunc((7680 - d->base_index_44100) / 64.0 + 0.5)) : 0;
    note = tembra_gen_module_note(note, g->module, g->net);
    char name[3];
    tembra_gen_note_name(note, name);
    char text[160];
    wm->draw_color = wm->c_2;
    std::snprintf(text, sizeof text, "%s: %s\n44100 %s", tembra_text(TEXT_BASE_NOTE), name, wm_get_text(WT_UNIT_HZ));
    draw_string(text, 0, 0, wm);
    // Each step of the controller doubles the size: 0 gives 4096 and 2 gives 16384.
    std::snprintf(text, sizeof text, "%s: %d", tembra_text(TEXT_SPECTRUM_SIZE),
                  4096 << tembra_gen_ctl(g->module, g->net, C_RES));
    draw_string(text, 0, 2 * char_y_size(wm), wm);
    wbd_draw(wm);
    wbd_unlock(wm);
}

}  // namespace

void spectravoice_draw_grid(int x, int y, int w, int h, window* win) {
    window_manager* wm = win ? win->wm : nullptr;
    if (!wm || w < wm->control_size || h < wm->control_size) return;
    const uint16_t c = wm->c_2;
    wm->opacity = 64;
    // The horizontal lines reach one width beyond each side of the area, while the vertical ones
    // stay within its height. Measuring the last line back from the far edge keeps the outer two
    // symmetrical when the size is not a multiple of 4.
    for (int ly : {y + h / 2, y + h / 4, y + h - h / 4}) draw_line(x - w, ly, x + 2 * w, ly, c, wm);
    for (int lx : {x + w / 2, x + w / 4, x + w - w / 4}) draw_line(lx, y, lx, y + h - 1, c, wm);
    wm->opacity = 255;
}

int spectravoice_gui_recalc(spectravoice_gui_data* g, window_manager* wm) {
    if (!g) return 0;
    // The request comes before the redraw, which shows whatever spectrum_view holds at that
    // moment.
    spectravoice_request_recalc(static_cast<sv_data*>(g->data));
    if (g->win) draw_window(g->win, wm);
    return 0;
}

int spectravoice_gui_handler(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    auto* g = tembra_gen_window_data<spectravoice_gui_data>(win);
    switch (ev->type) {
    case EV_QUERY_DATA_SIZE: return int(sizeof(spectravoice_gui_data));
    case EV_INIT:
        // The window's record is first used here; the size query above must be answered without
        // touching `g`.
        g->win = win;
        g->net = static_cast<tembra_net*>(win->host_data);
        g->module = -1;
        return 1;
    case EV_DRAW: draw(win, g, wm); return 1;
    case EV_POINTER_DOWN:
    case EV_POINTER_UP:
    case EV_POINTER_MOVE: return 1;
    default: return 0;
    }
}
