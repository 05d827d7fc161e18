// The Analog generator's window "Generator GUI": a preview of the waveform,
// the volume and filter envelopes, the 32 drawn steps (also the harmonic
// amplitudes) drawn with the pen, and the Options menu of the fourteen
// option bytes.
#include <algorithm>
#include <cstdio>

#include "engine/controls/button.h"
#include "engine/controls/popup.h"
#include "engine/controls/wm_text.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "app/core/tembra_app_services.h"
#include "app/module_windows/tembra_gui.h"
#include "synth/modules/generators/tembra_analog.h"
#include "app/module_windows/tembra_gen_gui.h"
#include "synth/net/tembra.h"
#include "synth/net/tembra_text.h"

namespace {

// Rows of the window toolkit's text table used here.
enum : int { WT_FIRST_INPUT_CHANNEL = 112 };

constexpr int TEXT_CAN_DRAW = 97;  // "You can draw this waveform"

// The options menu: text, option byte, controller sent (shown as +1).
struct option_line {
    int text;
    int option;
};
// The order here is the order of the menu: the line number that the menu returns is used as an
// index into this table.
constexpr option_line k_option_lines[] = {
    {232, ANALOG_OPT_ENV_KEY},       {233, ANALOG_OPT_FENV_KEY},   {234, ANALOG_OPT_VOLUME_KEY},
    {235, ANALOG_OPT_FREQ_KEY},      {236, ANALOG_OPT_FREQ_KEY_REV}, {237, ANALOG_OPT_NOTE_FREQ},
    {238, ANALOG_OPT_VEL_FREQ},      {239, ANALOG_OPT_VEL_RESONANCE}, {240, ANALOG_OPT_HALF_FREQ},
    {241, ANALOG_OPT_NO_GLIDE},      {381, ANALOG_OPT_FINE_STEP},  {419, ANALOG_OPT_RETAIN_PHASE},
    {268, ANALOG_OPT_RANDOM_PHASE},  {242, ANALOG_OPT_TRUE_ZERO},
};
// Options count backwards from the last option controller: option 0 is ANALOG_OPTION_CTL_LAST
// itself and option 3 lies three below it.
constexpr int option_ctl(int option) { return ANALOG_OPTION_CTL_LAST - option; }

// Drawing and pen input both ask this, so the pen edits the steps just when their bars are on
// show.
bool has_bars(int waveform) {
    return waveform == ANALOG_W_DRAWN || waveform == ANALOG_W_DRAWN_SPLINE || waveform == ANALOG_W_HARMONICS;
}

int preview_shape(int waveform) {
    switch (waveform) {
    case ANALOG_W_TRIANGLE: return GEN_PREVIEW_TRIANGLE;
    case ANALOG_W_SAW: return GEN_PREVIEW_SAW;
    case ANALOG_W_SQUARE: return GEN_PREVIEW_SQUARE;
    case ANALOG_W_DRAWN:
    case ANALOG_W_HARMONICS: return GEN_PREVIEW_DRAWN;
    case ANALOG_W_SIN: return GEN_PREVIEW_SIN;
    case ANALOG_W_HSIN: return GEN_PREVIEW_HSIN;
    case ANALOG_W_ASIN: return GEN_PREVIEW_ASIN;
    case ANALOG_W_DRAWN_SPLINE: return GEN_PREVIEW_SPLINE;
    default: return GEN_PREVIEW_NOISE;  // the sampled noise and the noises
    }
}

// Reads as 0 when the module has no option block. The load is atomic but relaxed, so it promises
// no order against other data.
uint8_t option_byte(analog_data* d, int option) {
    return d->options ? tembra_shared(d->options[option]).load(std::memory_order_relaxed) : 0;
}

// The envelope figure: attack and release over n columns from base y0.
void envelope(int attack, int release, bool exp, int n, int y0, int opacity, window_manager* wm) {
    if (!attack && !release) return;
    // Widths grow with the square of the time: with n 160 a value of 256 takes all 160 columns,
    // 128 takes 40, and values below 16 round down to none.
    int xa = n * (attack * attack / 256) / 256;
    int xr = n * (release * release / 256) / 256;
    uint16_t c = wm->c_2;
    wm->opacity = 80;
    draw_box(0, y0, xa + xr, 1, c, wm);
    wm->opacity = uint8_t(opacity);
    int cs = wm->control_size;
    // The attack rises by one control height and the release falls back to the base; the
    // exponential setting picks a different curve type for each, and 0 is used for both otherwise.
    draw_curve(0, y0, xa, y0 - cs, exp ? 1 : 0, c, wm);
    draw_curve(xa, y0 - cs, xa + xr, y0, exp ? 2 : 0, c, wm);
    wm->opacity = 255;
}

void draw(window* win, analog_gui_data* g, window_manager* wm) {
    auto* d = static_cast<analog_data*>(g->data);
    const int W = win->xsize, H = win->ysize, cs = wm->control_size, iv = wm->interval;
    // The preview and envelopes are laid out on four control sizes, or on the window's width if
    // that is smaller.
    const int N = std::min(W, 4 * cs);
    wbd_lock(win, wm);
    draw_box(0, 0, W, H, win->color, wm);
    wm->draw_color = wm->c_2;
    if (d) {
        auto ctl = [g](int n) { return tembra_gen_ctl(g->module, g->net, n); };
        const int waveform = ctl(ANALOG_WAVEFORM);
        if (has_bars(waveform)) {
            int h = tembra_gui_size(0, H, win);
            // Kept for the pointer events, so that the pen measures against the bar height last
            // drawn.
            g->bars_ysize = h;
            if (h > 0) {
                tembra_gen_draw_bars(d->drawn, W, h, blend_colors(win->color, wm->c_2, 106),
                                     blend_colors(win->color, wm->c_2, 56), wm);
                // Numbers appear only if two digits fit in one of the 32 columns: a width of 640
                // gives columns of 20 pixels, and "00" must be narrower than that.
                if (waveform == ANALOG_W_HARMONICS && string_x_size("00", wm) < W / 32 && cs < H) {
                    for (int j = 0; j < 32; j++) {
                        char num[4];
                        std::snprintf(num, sizeof num, "%d", j + 1);
                        int x = j * W / 32 + (W / 32 - string_x_size(num, wm)) / 2;
                        // Alternate numbers are dimmed to tell neighbours apart; the opacity goes
                        // back to 255 after the loop.
                        wm->opacity = (j & 1) ? 128 : 255;
                        draw_string(num, x, h / 2, wm);
                    }
                    wm->opacity = 255;
                }
            }
            // The hint stays until drawn_changed is set; the pen is handed the address of that
            // flag.
            if (!tembra_shared(d->drawn_changed).load(std::memory_order_relaxed))
                draw_string(tembra_text(TEXT_CAN_DRAW), 0, 2 * (cs + iv), wm);
        }
        tembra_gen_draw_preview(preview_shape(waveform), N, d->drawn, wm);
        const int y0 = iv + 2 * cs;
        envelope(ctl(ANALOG_ATTACK), ctl(ANALOG_RELEASE), ctl(ANALOG_EXP_ENVELOPE) != 0, N, y0, 255, wm);
        // The filter envelope shares the base line of the volume envelope and is drawn at half
        // opacity to tell them apart.
        envelope(ctl(ANALOG_F_ATTACK), ctl(ANALOG_F_RELEASE), ctl(ANALOG_EXP_FREQ) != 0, N, y0, 128, wm);
    }
    wbd_draw(wm);
    wbd_unlock(wm);
}

}  // namespace

int analog_generator_gui_handler(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    auto* g = tembra_gen_window_data<analog_gui_data>(win);
    switch (ev->type) {
    case EV_QUERY_DATA_SIZE: return int(sizeof(analog_gui_data));
    case EV_INIT: {
        g->win = win;
        g->net = static_cast<tembra_net*>(win->host_data);
        // At this point the network is known from host_data but no slot is, so the record starts
        // at -1.
        g->module = -1;
        if (tembra_app.set_button_icon && tembra_app.main_window)
            if (window* main_win = tembra_app.main_window(wm)) tembra_app.set_button_icon(0, main_win);
        // The values in wm->next apply to the window created next, so they must be set before
        // new_window.
        wm->next.button_flags = 64;
        const int cs = wm->control_size;
        g->options = new_window(wm_get_text(WT_FIRST_INPUT_CHANNEL), 0, 0, 1, cs, wm->c_btn, win, button_handler, wm);
        if (g->options) {
            set_window_action_handler(g->options, analog_generator_options_handler, g);
            set_window_controller(g->options, 0, wm, {CTL_PERCENT, 100, CTL_END});
            // The two edges lie at the full width and one control size short of it: at width 400
            // and control size 40 the button spans 360 to 400 and follows the right side.
            set_window_controller(g->options, 2, wm, {CTL_PERCENT, 100, CTL_SUB, cs, CTL_END});
        }
        return 1;
    }
    case EV_DRAW: draw(win, g, wm); return 1;
    case EV_POINTER_DOWN:
    case EV_POINTER_MOVE:
        if (auto* d = g ? static_cast<analog_data*>(g->data) : nullptr) {
            int waveform = tembra_gen_ctl(g->module, g->net, ANALOG_WAVEFORM);
            // With other waveforms the pointer event is still taken, but nothing is edited.
            if (has_bars(waveform))
                tembra_gen_pen(ev, win, d->drawn, &d->drawn_changed, g->bars_ysize,
                               waveform == ANALOG_W_HARMONICS ? wm->control_size / 8 : -1, g->net);
        }
        return 1;
    case EV_POINTER_UP: return 1;
    default: return 0;
    }
}

int analog_generator_options_handler(void* user_data, window* button, window_manager* wm) {
    auto* g = static_cast<analog_gui_data*>(user_data);
    auto* d = g ? static_cast<analog_data*>(g->data) : nullptr;
    if (!d) return 0;
    opt_menu* menu = opt_menu_new(button);
    for (const option_line& l : k_option_lines) {
        uint8_t b = option_byte(d, l.option);
        // The glide option is inverted: its line is ticked when the byte is 0, the others when it
        // is 1.
        bool on = l.option == ANALOG_OPT_NO_GLIDE ? b == 0 : b == 1;
        opt_menu_add_synth_item(menu, l.text, on, uint32_t(option_ctl(l.option) + 1));
    }
    int line = opt_menu_run(menu);
    opt_menu_remove(menu);
    // A result outside the table, such as a negative one, sends nothing.
    if (line >= 0 && line < int(std::size(k_option_lines))) {
        const option_line& l = k_option_lines[line];
        // Read again because the byte may have changed while the menu was open.
        uint8_t b = option_byte(d, l.option);
        // An ordinary option flips: 0 sends 1, while 1 or anything larger sends 0. The inverted
        // glide option sends its byte as it stands, so a ticked line, byte 0, sends 0.
        int value = l.option == ANALOG_OPT_NO_GLIDE ? b : (b <= 1 ? 1 - b : 0);
        tembra_gui_send_ctl(g->module, option_ctl(l.option), value, g->net);
    }
    if (g->win) draw_window(g->win, wm);
    return 0;
}
