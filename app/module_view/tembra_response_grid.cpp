/*
 * Draws faint lines with optional labels: horizontal ones at equal level steps, vertical ones at
 * powers of two on a logarithmic axis. The plain frequency grid forwards to the styled one, which
 * places its lines through the same mapping that callers can use for their own points. Both grids
 * change the window manager's shared opacity and leave it at 255 after drawing.
 */
#include "app/module_view/tembra_response_grid.h"

#include <cmath>
#include <cstdio>

#include "engine/controls/wm_text.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"

namespace {
constexpr int TEXT_DB = 56;  // engine text "dB"
constexpr uint8_t GRID_OPACITY = 64;
}  // namespace

uint16_t tembra_color_average(uint16_t a, uint16_t b) {
    uint16_t out = 0;
    // The shifts visit the three 5-bit channels. Adding 1 before halving rounds up, so 10 and 13
    // give 12; 31 and 31 give 31, so no channel spills into the next.
    for (int shift = 0; shift <= 10; shift += 5) {
        const int ca = (a >> shift) & 31, cb = (b >> shift) & 31;
        out = uint16_t(out | (((ca + cb + 1) >> 1) << shift));
    }
    return out;
}

void draw_db_grid(int x, int y, int xsize, int ysize, int top, int bottom, int step, window_manager* wm) {
    if (xsize < wm->control_size || ysize < wm->control_size) return;
    if (step <= 0 || top <= bottom) return;
    // From 20 down to -20 in steps of 10, n is 4: the loop draws 10, 0 and -10 and leaves both
    // edges bare.
    const int n = (top - bottom) / step;
    const float dy = float(ysize) / float(top - bottom) * float(step);
    const int th = char_y_size(wm);
    const bool labels = ysize >= n * th;
    for (int k = 1; k < n; k++) {
        const int ly = y + int(dy * float(k));
        const int level = top - k * step;
        wm->opacity = GRID_OPACITY;
        draw_box(x, ly, xsize, 1, wm->c_3, wm);
        wm->opacity = 255;
        if (!labels || level == 0) continue;
        char text[32];
        const char* unit = wm_get_text(TEXT_DB);
        std::snprintf(text, sizeof text, "%d%s", level, unit ? unit : "");
        draw_string(text, x, ly - th / 2, wm);
    }
    wm->opacity = 255;
}

int tembra_log_freq_x(int x, int xsize, double f, double lowest, double highest) {
    // From 1 to 16 over 400 pixels, 4 lies half way, at x + 200.
    return int(double(x) + double(xsize) * std::log2(f / lowest) / std::log2(highest / lowest));
}

void draw_log_freq_grid(int x, int y, int xsize, int ysize, float lowest, int highest, window_manager* wm) {
    draw_log_freq_grid_styled(x, y, xsize, ysize, double(lowest), double(highest), {&window_manager::c_3, false},
                              wm);
}

void draw_log_freq_grid_styled(int x, int y, int xsize, int ysize, double lowest, double highest,
                               const tembra_freq_grid_style& style, window_manager* wm) {
    if (xsize < wm->control_size || ysize < wm->control_size) return;
    // The negated comparisons also turn away NaN before the logarithms.
    if (!(lowest > 0) || !(highest > lowest)) return;
    const double span = std::log2(highest / lowest);
    const int th = char_y_size(wm);
    int every = 0;  // 0: no labels, 1: every line, 2: every second line
    if (ysize > 2 * th) {
        // Each octave needs three characters: 8 pixels each over 10 octaves make 240, so a width
        // of 240 labels every line, or every second one under strict_fit.
        const double w3 = double(3 * char_x_size(16, wm)) * span, w = double(xsize);
        const bool all = style.strict_fit ? w3 < w : w3 <= w;
        const bool half = style.strict_fit ? w3 < 2 * w : w3 <= 2 * w;
        every = all ? 1 : half ? 2 : 0;
    }
    const uint16_t first = wm->*style.first_label;
    const uint16_t second = first == wm->c_2 ? wm->c_3 : wm->c_2;
    // Starts strictly above lowest: 32 gives 64, and 0.5 gives 1.
    int64_t l = 1;
    while (double(l) <= lowest) l *= 2;
    int line = 0, drawn = 0;
    for (; double(l) < highest; l *= 2, line++) {
        const int lx = tembra_log_freq_x(x, xsize, double(l), lowest, highest);
        wm->opacity = GRID_OPACITY;
        draw_box(lx, y, 1, ysize, wm->c_3, wm);
        wm->opacity = 255;
        if (!every || line % every) continue;
        char text[24];
        if (l >= 1000)
            std::snprintf(text, sizeof text, "%dK", int(l / 1000));
        else
            std::snprintf(text, sizeof text, "%d", int(l));
        wm->draw_color = drawn++ % 2 ? second : first;
        draw_string(text, lx - string_x_size(text, wm) / 2, y + 1, wm);
    }
    wm->opacity = 255;
}
