// The spectrum handle and the spectrum panel of the module view: the
// current module's spectrum as a curve over a logarithmic frequency axis,
// a scrolling spectrogram behind it, and frequency and level grids.
//
// The render fills the network's capture buffer from the source module the
// view names and raises its new-data flag; the view computes the FFT, lowers
// the flag and keeps the displayed bin values falling between captures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "app/module_view/sound_net_scope.h"
#include "app/core/zintra_icons.h"
#include "app/core/zintra_win.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "app/module_view/tembra_response_grid.h"
#include "synth/net/tembra.h"
#include "synth/net/tembra_tables.h"
#include "synth/project/zintra.h"

namespace {

constexpr int kHandleIcon = 26;
constexpr int kFullValue = 2048;   // bin value of a full-scale sine
constexpr int kMaxValue = 8192;
constexpr int kMaxSpectrogramYsize = 4096;

void set_op(int op, window_manager* wm) { wm->opacity = uint8_t(std::clamp(op, 0, 255)); }

int ilog2(uint32_t v) {
    int r = 0;
    while (v >>= 1) r++;
    return r;
}

bool power_of_two(int n) { return n >= 4 && (n & (n - 1)) == 0; }

// Buffers for FFT size n; false (all cleared) when memory is short.
bool size_buffers(sound_net_view* v, int n) {
    if (v->fft_re.size() == size_t(n) && v->spectrum.size() == size_t(n / 2 + 1)) return true;
    try {
        v->fft_re.assign(size_t(n), 0.0f);
        v->fft_im.assign(size_t(n), 0.0f);
        v->spectrum.assign(size_t(n / 2 + 1), 0);
        v->spectrum_time.assign(size_t(n / 2 + 1), 0);
        v->spectrum_new.assign(size_t(n / 2 + 1), 0);
    } catch (const std::bad_alloc&) {
        v->fft_re.clear();
        v->fft_im.clear();
        v->spectrum.clear();
        v->spectrum_time.clear();
        v->spectrum_new.clear();
        return false;
    }
    v->fft_window.clear();
    v->fft_window_kind = 0;
    // The spectrogram's width follows the number of bins.
    remove_image(v->spectrogram);
    v->spectrogram = nullptr;
    v->spectrogram_row = 0;
    return true;
}

// Step 1: the handle above the panel.
void draw_handle(sound_net_view* v, int ww, int wh, window_manager* wm) {
    const int cs = wm->control_size;
    const bool dragged = v->drag_mode == SOUND_NET_DRAG_SPECTRUM;
    int64_t x = int64_t(v->handle_x) * ww / 4096 - cs;
    const int64_t y = wh - cs - int64_t(v->panel_y) * (wh - cs) / 4096;
    if (dragged && y < cs && v->menu_btn && ww > 0) {
        // Dragged up to the top: kept clear of the view's buttons.
        const int64_t limit = v->menu_btn->x - int64_t(wm->zoom_buttons ? 3 : 1) * cs;
        if (x > limit) {
            x = limit;
            v->handle_x = int32_t(std::clamp<int64_t>((x + cs) * 4096 / ww, 0, 4096));
        }
    }
    uint16_t color = blend_colors(wm->c_btn, wm->c_3, 8);
    if (dragged) color = blend_colors(color, wm->c_pbtn, wm->c_pbtn_op);
    set_op(200, wm);
    draw_box(int(x), int(y), 2 * cs, cs, color, wm);
    const zintra_win_data* d = v->main;
    int ix = -1, iy = -1;
    if (v->main_win) get_button_icon(kHandleIcon, &ix, &iy, v->main_win);
    if (d->icon_sheet && ix >= 0 && d->icon_xsize > 0 && d->icon_ysize > 0) {
        set_op(255, wm);
        wm->draw_color = wm->c_3;
        wm_image_draw id{d->icon_sheet,  ix * 2048,     iy * 2048, d->icon_xsize * 2048, d->icon_ysize * 2048,
                         d->icon_xsize, d->icon_ysize};
        draw_image(int(x) + (cs - d->icon_xsize) / 2, int(y) + (cs - d->icon_ysize) / 2, &id, wm);
    }
}

// Step 2: the module whose output is analysed, or -1.
int choose_source(sound_net_view* v, tembra_net* net) {
    auto has_output = [&](int module) {
        int pos, len;
        return sound_net_get_scope_buf(0, &pos, &len, module, net) != nullptr;
    };
    const int current = v->main->engine->sel_module;
    int source = tembra_shared(net->fft_module).load(std::memory_order_relaxed);
    if (has_output(current)) source = current;
    else if (!has_output(source)) source = -1;
    if (source < 0) {
        std::fill(v->fft_re.begin(), v->fft_re.end(), 0.0f);
        std::fill(v->fft_im.begin(), v->fft_im.end(), 0.0f);
    }
    tembra_shared(net->fft_module).store(source, std::memory_order_relaxed);
    return source;
}

// Steps 3 and 4: the capture through the window table and the FFT into bin
// values 0..N/2.  False when the render had nothing new.
bool compute_bins(sound_net_view* v, tembra_net* net, int n) {
    if (!tembra_shared(net->fft_full).load(std::memory_order_acquire)) return false;
    for (int i = 0; i < n; i++) v->fft_re[size_t(i)] = float(net->fft_buf[i]) / 4096.0f;
    tembra_shared(net->fft_full).store(0, std::memory_order_release);
    const int kind = tconfig_get_int_value("fftw", 2, nullptr);
    float gain = 1.0f;
    if (kind >= 1 && kind <= 5) {
        if (v->fft_window.size() != size_t(n) || v->fft_window_kind != kind) {
            try {
                v->fft_window.assign(size_t(n), 0.0f);
                v->window_gain = tembra_window_table(v->fft_window.data(), n, kind);
                v->fft_window_kind = kind;
            } catch (const std::bad_alloc&) {
                v->fft_window.clear();
                v->fft_window_kind = 0;
            }
        }
        if (v->fft_window_kind == kind) {
            for (int i = 0; i < n; i++) v->fft_re[size_t(i)] *= v->fft_window[size_t(i)];
            gain = v->window_gain;
        }
    }
    std::fill(v->fft_im.begin(), v->fft_im.end(), 0.0f);
    tembra_do_fft(0, v->fft_im.data(), v->fft_re.data(), n);
    for (int k = 0; k <= n / 2; k++) {
        float re = v->fft_re[size_t(k)], im = v->fft_im[size_t(k)];
        if (k == 0 || k == n / 2) re /= 2, im /= 2;
        v->spectrum_new[size_t(k)] = uint16_t(sound_net_bin_value(std::sqrt(re * re + im * im), gain, n));
    }
    return true;
}

// Step 8, new data: one spectrogram row from the newest bin values.
void write_spectrogram_row(sound_net_view* v, int n, window_manager* wm) {
    const int bins = n / 2;
    if (!v->spectrogram) {
        const int xs = std::min(std::max(tconfig_get_int_value("fftsx", 512, nullptr), 64), bins);
        const int ys = std::clamp(tconfig_get_int_value("fftsy", 256, nullptr), 1, kMaxSpectrogramYsize);
        v->spectrogram = new_image(xs, ys, nullptr, 0, 0, IMAGE_ALPHA | IMAGE_ZERO, wm);
        if (!v->spectrogram || !v->spectrogram->pixels) {
            remove_image(v->spectrogram);
            v->spectrogram = nullptr;
            return;
        }
        const char* c = tconfig_get_str_value("fftsc", nullptr, nullptr);
        v->spectrogram->color = c ? color_from_text(c) : wm->c_2;
        v->spectrogram_row = 0;
    }
    wm_image* img = v->spectrogram;
    const int xs = img->xsize, ys = img->ysize;
    v->spectrogram_row = std::clamp(v->spectrogram_row, 0, ys - 1);
    uint8_t* row = static_cast<uint8_t*>(img->pixels) + size_t(v->spectrogram_row) * size_t(xs);
    std::fill(row, row + xs, uint8_t(0));
    const int l2 = ilog2(uint32_t(bins));
    int prev_x = -1, prev_i = 0;
    // Bin 0 has no place on a logarithmic axis: the row starts at bin 1.
    for (int k = 1; k <= bins; k++) {
        const int value = v->spectrum_new[size_t(k)];
        const int i = value >= 512 ? std::min(value * value / 16384, 255) : 0;
        const int x = std::min(int(float(xs) * std::log2(float(k)) / float(l2)), xs - 1);
        if (x == prev_x) {
            row[x] = uint8_t(std::max<int>(row[x], i));
        } else {
            for (int p = prev_x + 1; p < x; p++)
                row[p] = uint8_t(prev_i + (i - prev_i) * (p - prev_x) / (x - prev_x));
            row[x] = uint8_t(i);
        }
        prev_x = x;
        prev_i = row[x];
    }
    image_touch_copy(img);
    v->spectrogram_row = (v->spectrogram_row + 1) % ys;
}

// The spectrogram stretched over the panel, oldest row at the top.
void draw_spectrogram(sound_net_view* v, int ww, int top, int ph, window_manager* wm) {
    wm_image* img = v->spectrogram;
    if (!img || ph <= 0) return;
    const int cs = std::max(wm->control_size, 1);
    const int64_t a = int64_t(ph) * 255 / (4 * cs);
    set_op(int(std::min<int64_t>(255, a * a / 256)), wm);
    const int ys = img->ysize, r = v->spectrogram_row;
    const int h1 = int(int64_t(ph) * (ys - r) / ys);
    wm_image_draw older{img, 0, r * 2048, img->xsize * 2048, (ys - r) * 2048, ww, h1};
    draw_image(0, top, &older, wm);
    if (r > 0 && ph - h1 > 0) {
        wm_image_draw newer{img, 0, 0, img->xsize * 2048, r * 2048, ww, ph - h1};
        draw_image(0, top + h1, &newer, wm);
    }
}

// Step 9: lines at the powers of two in hertz over the axis from the bin
// spacing to half the rate (n a power of two), with labels when they fit;
// the first label in c_2.
void draw_frequency_grid(int rate, int n, int ww, int top, int ph, window_manager* wm) {
    if (rate <= 0 || n < 2) return;
    draw_log_freq_grid_styled(0, top, ww, ph, double(rate) / n, double(rate) / 2, {&window_manager::c_2, true}, wm);
}

// Step 10: -20, -40 and -60 dB, labelled in c_2.
void draw_level_grid(int ww, int top, int ph, window_manager* wm) {
    wm->draw_color = wm->c_2;
    draw_db_grid(0, top, ww, ph, 0, -80, 20, wm);
}

}  // namespace

int sound_net_bin_value(float magnitude, float gain, int fft_size) {
    if (fft_size < 2) return 0;
    const double x = double(magnitude) * gain / (fft_size / 2);
    if (!(x > 0)) return 0;  // silence (or NaN) is the bottom of the scale
    const double v = 512.0 * std::log10(x) + kFullValue;
    return int(std::clamp(v, 0.0, double(kMaxValue)));
}

void sound_net_draw_spectrum(sound_net_view* v, window_manager* wm) {
    if (!v || !v->win || !v->main || !v->main->engine || !v->main->engine->net) return;
    tembra_net* net = v->main->engine->net;
    const int ww = v->win->xsize, wh = v->win->ysize;
    const int cs = wm->control_size;
    draw_handle(v, ww, wh, wm);
    const int ph = int(int64_t(v->panel_y) * (wh - cs) / 4096);
    if (ph < 1) return;  // a closed panel costs no FFT work
    const int top = wh - ph;

    const int n = net->fft_size;
    const bool fft = net->fft_buf && power_of_two(n) && size_buffers(v, n);
    const int source = fft ? choose_source(v, net) : -1;
    const bool fresh = source >= 0 && compute_bins(v, net, n);

    // 5. Background.
    set_op(200, wm);
    draw_box(0, top, ww, ph, blend_colors(wm->c_1, wm->c_2, 8), wm);
    set_op(32, wm);
    draw_box(0, top, ww, 1, wm->c_3, wm);

    // Without a source only the background and the grids are shown.
    if (source >= 0) {
        const uint32_t now = ttime_ticks();
        const uint32_t step = std::max<uint32_t>(ttime_ticks_per_second() / 200, 1);
        const int bins = n / 2;
        // 6. Displayed values: a new peak rises at once, the rest falls
        // faster the longer no new peak came.
        for (int k = 0; k <= bins; k++) {
            uint16_t& shown = v->spectrum[size_t(k)];
            uint32_t& time = v->spectrum_time[size_t(k)];
            if (fresh && v->spectrum_new[size_t(k)] >= shown) {
                shown = v->spectrum_new[size_t(k)];
                time = now;
            } else {
                const uint32_t drop = uint32_t(now - time) / step;
                shown = uint16_t(shown > drop ? shown - drop : 0);
            }
        }
        // 7. The curve over log2 of the bin number.
        const int l2 = ilog2(uint32_t(bins));
        int px = 0, py = 0;
        for (int k = 1; k <= bins; k++) {
            const int x = int(float(ww) * std::log2(float(k)) / float(l2));
            const int y = int(wh - int64_t(ph) * v->spectrum[size_t(k)] / kFullValue);
            if (k >= 2) {
                wm->opacity = uint8_t(-int64_t(x) * 128 / std::max(ww, 1) - 26);
                draw_line(px, py, x, y, wm->c_3, wm);
            }
            px = x, py = y;
        }
        // 8. The spectrogram.
        if (fresh) write_spectrogram_row(v, n, wm);
        draw_spectrogram(v, ww, top, ph, wm);
    }
    // 9. Frequency grid.
    if (fft) draw_frequency_grid(net->rate, n, ww, top, ph, wm);
    // 10. Level grid.
    draw_level_grid(ww, top, ph, wm);
}
