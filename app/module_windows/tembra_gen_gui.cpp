// What the generator windows share: their making and removal, option-menu
// lines of synth texts, and the drawn waveform's bars, preview and pen.
#include "app/module_windows/tembra_gen_gui.h"

#include <algorithm>

#include "engine/controls/popup.h"
#include "engine/wm/wm_draw.h"
#include "app/core/tembra_app_services.h"
#include "synth/modules/generators/tembra_analog.h"
#include "synth/modules/generators/tembra_gen.h"
#include "synth/net/tembra.h"
#include "synth/net/tembra_tables.h"
#include "app/module_windows/tembra_gui.h"
#include "synth/net/tembra_text.h"
#include "synth/project/zintra.h"
#include "engine/runtime/tstring.h"

int32_t tembra_gen_ctl(int slot, tembra_net* net, int ctl) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || ctl < 0 || uint32_t(ctl) >= m->ctl_count) return 0;
    const tembra_ctl& c = m->ctls[ctl];
    // The bounds are sorted first because std::clamp requires the lower one not to exceed the
    // upper.
    return std::clamp(tembra_ctl_get(&c), std::min(c.min, c.max), std::max(c.min, c.max));
}

// Note 57 gives index 9 and octave 4, "A4". A negative d wraps to a huge unsigned value, so it
// still indexes the letters within bounds and shows "?" as its octave.
void tembra_gen_note_name(int d, char out[3]) {
    const uint32_t u = uint32_t(d);
    out[0] = "CcDdEFfGgAaB"[u % 12];
    out[1] = u / 12 >= 10 ? '?' : char('0' + u / 12);
    out[2] = 0;
}

int tembra_gen_module_note(int d, int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m) return d;
    d -= m->relative_note;
    // Finetune counts 256 to a semitone, so half a semitone or more moves the result to the nearer
    // note: d = 60 with relative note 12 and finetune 130 gives 47.
    if (m->finetune >= 128) d--;
    if (m->finetune < -128) d++;
    return d;
}

// --------------------------------------------------------- drawn waveform

void tembra_gen_draw_bars(int8_t* drawn, int w, int h, uint16_t bar, uint16_t zero, window_manager* wm) {
    for (int j = 0; j < 32; j++) {
        // Both edges come from the same formula, so the bars fill the width without gaps or
        // overlap even when it is not a multiple of 32. From 128 pixels on each bar is at least 4
        // wide and gives up one as a separator.
        int x = j * w / 32;
        int width = (j + 1) * w / 32 - x;
        if (w > 127) width--;
        // The division truncates towards zero: at h = 64 a step of 100 is 25 pixels high, while a
        // step of 3 becomes 0 and is drawn like a zero step.
        int v = h * tembra_gen_drawn_step(drawn, j) / 256;
        if (v > 0)
            draw_box(x, h / 2 - v, width, v, bar, wm);
        else if (v < 0)
            draw_box(x, h / 2, width, -v, bar, wm);
        else
            draw_box(x, h / 2, width, 1, zero, wm);
    }
}

int tembra_gen_pen_step(int x, int w) {
    if (w <= 0) return -1;
    int step = x * 32 / w;
    // x is tested itself because x = -1 also divides to step 0.
    return x >= 0 && step < 32 ? step : -1;
}

int tembra_gen_pen_value(int y, int h, int dead) {
    if (h <= 0) return 0;
    int e = h / 2 - y;
    if (dead >= 0 && std::abs(e) <= dead) return 0;
    // The inverse of the bar height: at h = 64, y = 7 lies 25 above the axis and gives 100. The
    // top row would give 128, which the clamp brings into int8_t range.
    return std::clamp(int(int64_t(e) * 256 / h), -127, 127);
}

bool tembra_gen_pen(window_event* ev, window* win, int8_t* drawn, uint8_t* changed, int h, int dead,
                    tembra_net* net) {
    if (ev->type != EV_POINTER_DOWN && ev->type != EV_POINTER_MOVE) return false;
    if (ev->key != WM_BUTTON_LEFT || h <= 0) return false;
    // Event positions are screen coordinates. Leaving the bars sideways ends the edit here, but
    // above or below them the value just stays at its limit.
    int step = tembra_gen_pen_step(ev->x - win->screen_x, win->xsize);
    if (step < 0) return false;
    tembra_gen_set_drawn_step(drawn, step, int8_t(tembra_gen_pen_value(ev->y - win->screen_y, h, dead)));
    tembra_shared(*changed).store(1, std::memory_order_relaxed);
    draw_window(win, win->wm);
    tembra_gui_count_change(net);
    return true;
}

// Positive d points down the screen, hence the negated steps and sines. The 1024 values of t hold
// two periods of the 512-long shapes, four saw ramps, or one pass through the 32 drawn steps.
int tembra_gen_preview_d(int shape, int t, int8_t* drawn, uint32_t* seed) {
    int s = half_sine_table[t & 255];
    bool upper = (t & 256) != 0;
    switch (shape) {
    case GEN_PREVIEW_TRIANGLE: {
        int u = t + 128;
        return ((u & 256) ? (~u & 255) : (u & 255)) - 128;
    }
    case GEN_PREVIEW_SAW: return (t & 255) - 128;
    case GEN_PREVIEW_SQUARE: return upper ? 128 : -128;
    case GEN_PREVIEW_NOISE: return (pseudo_random(seed) & 255) - 128;
    case GEN_PREVIEW_DRAWN: return -tembra_gen_drawn_step(drawn, (t >> 5) & 31);
    case GEN_PREVIEW_SIN: return upper ? s / 2 : -(s / 2);
    case GEN_PREVIEW_HSIN: return upper ? 0 : -(s / 2);
    case GEN_PREVIEW_ASIN: return -(s / 2);
    case GEN_PREVIEW_PSIN: return (t & 128) ? 0 : -(s / 2);
    case GEN_PREVIEW_SPLINE: {
        int i = t >> 5;
        // Neighbours wrap around the 32 steps, so the curve closes on itself. At t = 48 it runs
        // between steps 1 and 2, with 0 and 3 as outer points and a fraction of 4096.
        auto at = [&](int k) { return -int32_t(tembra_gen_drawn_step(drawn, (i + k - 1) & 31)); };
        return int(analog_catmull_rom(at(0), at(1), at(2), at(3), (t & 31) << 8));
    }
    default: return 0;
    }
}

void tembra_gen_draw_preview(int shape, int n, int8_t* drawn, window_manager* wm) {
    int cs = wm->control_size;
    uint16_t c = wm->c_2;
    wm->opacity = 80;
    draw_line(0, cs / 2, n, cs / 2, c, wm);
    wm->opacity = 255;
    // Restarting from the same seed on each call keeps the noise preview from changing between
    // redraws.
    uint32_t seed = 0;
    int px = 0, py = 0;
    for (int i = 0; i < n; i++) {
        int t = i * 1024 / n;
        int y = cs / 2 + cs * tembra_gen_preview_d(shape, t, drawn, &seed) / 256;
        if (i == 0)
            draw_box(0, y, 1, 1, c, wm);
        else
            draw_line(px, py, i, y, c, wm);
        px = i;
        py = y;
    }
}
