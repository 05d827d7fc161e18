// The WaveShaper's window: the transfer curve as bars, drawn with the pen,
// and the buttons Reset, Smooth, Load and Save.
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "engine/controls/button.h"
#include "engine/controls/dialog.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/ttext.h"
#include "engine/wm/wm_draw.h"
#include "app/core/tembra_app_services.h"
#include "app/module_windows/tembra_gui.h"
#include "app/module_view/tembra_response_grid.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/net/tembra_text.h"

namespace {

// Shows a module's table of 256 sixteen-bit values and edits it in place. The event handler turns
// pen positions into window coordinates, edit maps these to an index and a value, and changed then
// raises the change counters and redraws. The buttons reach the same table through curve_of, which
// looks it up anew and may give null, in which case nothing is edited. Drawing and editing share
// the geometry stored by curve_area, so that must run before edit does.
constexpr int k_points = 256;
constexpr int TEXT_RESET = 11, TEXT_LOAD = 13, TEXT_SAVE = 14;            // engine texts
constexpr unsigned APP_TEXT_CANT_SAVE = 575;                               // "Can't save"
constexpr int TEXT_SMOOTH = 79, TEXT_LOAD_RAW = 230, TEXT_SAVE_RAW = 231;  // synth texts

struct ws_gui {
    tembra_module_win mod;
    window* win;
    window* buttons[4];
    // Set by a press inside the curve and cleared on release; pen moves edit nothing while it is
    // 0.
    uint8_t drawing;
    int32_t top, height;
    // Where the latest edit ended, after clamping: the next pen move draws its line from here.
    int32_t last_index, last_value;
    int32_t wanted;
};

ws_gui* gui_of(window* win) { return win ? static_cast<ws_gui*>(win->data) : nullptr; }

uint16_t* curve_of(ws_gui* g) {
    return tembra_module_win_module(g->win, tembra_waveshaper) ? tembra_waveshaper_curve(g->mod.slot, g->mod.net)
                                                               : nullptr;
}
int32_t get(uint16_t* p, int i) { return tembra_shared(p[i]).load(std::memory_order_relaxed); }
// Keeps the low 16 bits, so callers must stay within 0 to 65535: 65536 would be stored as 0.
// Relaxed order tells a reader nothing about the order in which several points change.
void put(uint16_t* p, int i, int32_t v) { tembra_shared(p[i]).store(uint16_t(v), std::memory_order_relaxed); }

// After an edit of the curve, which the project saves.
void changed(ws_gui* g, bool redraw = true) {
    if (tembra_module* m = tembra_module_win_module(g->win, tembra_waveshaper))
        tembra_shared(m->change_counter).fetch_add(1, std::memory_order_relaxed);
    tembra_gui_count_change(g->mod.net);
    if (redraw) draw_window(g->win, g->win->wm);
}

void curve_area(ws_gui* g, window_manager* wm) {
    g->top = wm->control_size + wm->interval;
    g->height = tembra_gui_size(g->top, 6 * wm->control_size, g->win);
}

void draw(ws_gui* g, window_manager* wm) {
    window* win = g->win;
    const int W = win->xsize, m = wm->control_size;
    wbd_lock(win, wm);
    draw_box(0, 0, W, win->ysize, win->color, wm);
    curve_area(g, wm);
    uint16_t* p = curve_of(g);
    const int T = g->top, H = g->height, x0 = m / 2, aw = W - m;
    if (p && H > 0 && aw > 0) {
        const uint16_t c = tembra_color_average(win->color, wm->c_2);
        // The top value counts as 65536 so that it fills the whole height. With H = 200, 32768
        // gives 100 and 65535 gives 200, where plain scaling would stop at 199.
        auto bar_h = [&](int i) { const int32_t v = get(p, i); return (v == 65535 ? 65536 : v) * H / 65536; };
        const int first = bar_h(0), last = bar_h(k_points - 1);
        // The half-control margins repeat the first and last bars, matching edit, which clamps a
        // pen in the margin to the end points.
        draw_box(0, T + H - first, x0, first, c, wm);
        for (int i = 0; i < k_points; i++) {
            // Both edges come from the same formula, so neighbouring bars meet without gaps
            // although their widths differ. With aw = 360, bar 1 covers offsets 1 to 2 and bar 2
            // covers 2 to 4.
            const int a = x0 + i * aw / k_points, b = x0 + (i + 1) * aw / k_points, h = bar_h(i);
            draw_box(a, T + H - h, b - a, h, c, wm);
        }
        draw_box(x0 + aw, T + H - last, W - x0 - aw, last, c, wm);
        // Comes after the bars, which would otherwise cover the grid.
        tembra_grid_draw(x0, T, aw, H, win);
    }
    wbd_draw(wm);
    wbd_unlock(wm);
}

// One pen position: sets the point under the pen, or the points between
// the last one and this along a straight line.
void edit(ws_gui* g, int x, int y, bool down, window_manager* wm) {
    uint16_t* p = curve_of(g);
    const int m = wm->control_size, W = g->win->xsize, H = g->height, T = g->top;
    if (!p || H <= 0) return;
    // The inverse of the bar layout: with W = 400 and m = 40, x = 200 gives 180 * 256 / 360 = 128.
    // The max avoids a division by zero in a window no wider than its margins.
    const int i = std::clamp(int(int64_t(x - m / 2) * k_points / std::max(W - m, 1)), 0, k_points - 1);
    // Values grow upwards: with H = 200, a pen 50 below the top gives 150 * 65536 / 200 = 49152.
    // The top edge itself gives 65536 and is clamped.
    const int32_t v = int32_t(std::clamp<int64_t>(int64_t(H + T - y) * 65536 / H, 0, 65535));
    // Taking the unchanged index here also keeps hi - lo above zero for the division below.
    if (down || i == g->last_index) {
        put(p, i, v);
    } else {
        const bool right = i > g->last_index;
        // Ends and values are swapped together, so the loop runs left to right whichever way the
        // pen moved.
        const int lo = right ? g->last_index : i, hi = right ? i : g->last_index;
        const int32_t from = right ? g->last_value : v, to = right ? v : g->last_value;
        // Fixed point with 15 fraction bits. From 0 at point 10 to 1000 at point 14, the step is
        // 250 * 32768 and points 10 to 13 get 0, 250, 500 and 750.
        int64_t run = int64_t(from) * 32768;
        const int64_t step = int64_t(to - from) * 32768 / (hi - lo);
        for (int k = lo; k < hi; k++, run += step) put(p, k, int32_t(run >> 15));
    }
    g->last_index = i;
    g->last_value = v;
    changed(g);
}

int reset_action(void* user, window*, window_manager*) {
    // The user pointer is the module window given in init, not the button that was pressed.
    ws_gui* g = gui_of(static_cast<window*>(user));
    if (!curve_of(g)) return 0;
    tembra_waveshaper_reset_curve(g->mod.slot, g->mod.net);
    changed(g);
    return 0;
}

int smooth_action(void* user, window*, window_manager*) {
    ws_gui* g = gui_of(static_cast<window*>(user));
    if (!curve_of(g)) return 0;
    tembra_waveshaper_smooth_curve(g->mod.slot, g->mod.net);
    changed(g);
    return 0;
}

void raw_title(char* out, size_t size, int text) {
    // A translated format must keep %s before %d, since the arguments come in that order.
    std::snprintf(out, size, ttext_tr("%s (%d x 16bit unsigned int)"), tembra_text(text), k_points);
}

int load_action(void* user, window*, window_manager* wm) {
    ws_gui* g = gui_of(static_cast<window*>(user));
    if (!curve_of(g)) return 0;
    char title[256];
    raw_title(title, sizeof title, TEXT_LOAD_RAW);
    const char* name = fdialog_run(title, nullptr, ".zintra_loadcurve_ws", nullptr, 1, wm);
    // A negative result is a failed load: it leaves the counters and the picture alone.
    if (name && tembra_waveshaper_load_curve(g->mod.slot, name, g->mod.net) >= 0) changed(g);
    return 0;
}

int save_action(void* user, window*, window_manager* wm) {
    ws_gui* g = gui_of(static_cast<window*>(user));
    if (!curve_of(g)) return 0;
    char title[256];
    raw_title(title, sizeof title, TEXT_SAVE_RAW);
    const char* name = fdialog_run(title, "waveform16bit", ".zintra_savecurve_ws", nullptr, 0, wm);
    if (name)
        fdialog_save_done(tembra_waveshaper_save_curve(g->mod.slot, name, g->mod.net), name,
                          tembra_app_text(APP_TEXT_CANT_SAVE), wm);
    return 0;
}

void init(window* win, window_manager* wm) {
    tembra_module_win_init(win);
    ws_gui* g = gui_of(win);
    g->win = win;
    g->last_index = -1;
    const char* texts[4] = {wm_get_text(TEXT_RESET), tembra_text(TEXT_SMOOTH), wm_get_text(TEXT_LOAD),
                            wm_get_text(TEXT_SAVE)};
    const window_action_handler actions[4] = {reset_action, smooth_action, load_action, save_action};
    int x = 0;
    for (int i = 0; i < 4; i++) {
        const int w = button_width_for_text(texts[i], win->font, 0, wm);
        g->buttons[i] = new_window(texts[i], x, 0, w, wm->control_size, wm->c_btn, win, button_handler, wm);
        if (g->buttons[i]) set_window_action_handler(g->buttons[i], actions[i], win);
        // Advances even if the button could not be created, so the others keep their places.
        x += w + wm->interval;
    }
    // The button row, a gap and the same six control sizes that curve_area asks for.
    g->wanted = wm->control_size + wm->interval + 6 * wm->control_size;
}

}  // namespace

int waveshaper_gui_wanted_ysize(window* win) {
    ws_gui* g = gui_of(win);
    return g ? g->wanted : 0;
}

int waveshaper_gui_handler(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    ws_gui* g = gui_of(win);
    switch (ev->type) {
    // Answered without touching g, because the data block is only sized by this reply.
    case EV_QUERY_DATA_SIZE: return int(sizeof(ws_gui));
    case EV_INIT: init(win, wm); return 1;
    case EV_DRAW: draw(g, wm); return 1;
    case EV_POINTER_DOWN:
    case EV_POINTER_MOVE: {
        const int x = ev->x - win->screen_x, y = ev->y - win->screen_y;
        const bool down = ev->type == EV_POINTER_DOWN;
        if (down) {
            // Measured at each press; the moves that follow reuse the result.
            curve_area(g, wm);
            if (x >= 0 && x < win->xsize && y >= g->top && y < g->top + g->height) {
                g->drawing = 1;
                edit(g, x, y, true, wm);
            } else if (g->drawing) {
                edit(g, x, y, true, wm);
            }
        } else if (g->drawing) {
            // Once begun, a stroke goes on outside the curve, where edit clamps the position to
            // its edges.
            edit(g, x, y, false, wm);
        }
        return 1;
    }
    case EV_POINTER_UP: g->drawing = 0; return 1;
    default: return 0;
    }
}
