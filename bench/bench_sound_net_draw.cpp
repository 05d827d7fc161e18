// The module view's drawing on the offscreen display (1024 x 768): 300
// modules with two inputs each, the current module feeding twenty of them
// (so twenty links carry travelling dots), the layer strip and the mute,
// solo and bypass buttons shown.  BM_SoundNetRedraw: whole redraws per
// second with every box on screen (zoom 256) and zoomed in so that most
// boxes are off screen (zoom 2048).  BM_SoundNetHitTest: hit tests per
// second over the same network.  BM_SoundNetRedrawScopes: the same redraw
// with a level meter and an oscilloscope in every box, each module kind of
// scope in turn, over rings holding a sine.  BM_SoundNetSpectrum: the
// spectrum panel at FFT size 8192 with a new capture for every drawing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "app/module_view/sound_net.h"
#include "app/module_view/sound_net_scope.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "bench_app.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "platform/display.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"

namespace {

struct bench_net {
    window_manager wm;
    window* main_win = nullptr;
    zintra_engine* e = nullptr;
    sound_net_view* v = nullptr;

    bool start() {
        main_win = bench_app_start(&wm, 1024, 768, "fft 8192\n");
        if (!main_win) return false;
        auto* d = static_cast<zintra_win_data*>(main_win->data);
        e = d->engine;
        window* vw = new_window("sound net (int)", 0, 0, 1024, 768, wm.c_1, main_win, nullptr, &wm);
        show_window(main_win);
        recalc_regions(&wm);
        v = new sound_net_view{};
        v->win = vw;
        v->main_win = main_win;
        v->main = d;
        v->max_box_xsize = 70;
        v->min_box_xsize = 20;
        v->xsize_divider = 8;
        v->ysize_multiplier = 80;
        v->msb_size = 14;
        v->show_msb = 1;
        v->show_layers = 1;
        v->highlight_module = -1;
        v->link_src = -1;
        v->handle_x = 4096;
        const uint16_t layers[8] = {0x0000, 0x7C00, 0x03E0, 0x7FE0, 0x001F, 0x7C1F, 0x03FF, 0x7FFF};
        for (int i = 0; i < 8; i++) v->layer_colors[i] = layers[i];
        d->pending_x = d->pending_y = ZINTRA_NO_PENDING_POS;
        tembra_net* net = e->net;
        tembra_handler amp = tembra_find_type("Amplifier", net);
        int first = -1;
        for (int i = 0; i < 300; i++) {
            char name[32];
            std::snprintf(name, sizeof name, "Amplifier number %d", i);
            int s = tembra_add_module(-1, amp, name, 0, (i % 20) * 51 + 20, (i / 20) * 64 + 30, i % 3, 125, 6, net);
            if (s < 0) return false;
            tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, net);
            if (first < 0) first = s;
            if (i >= 2) {
                tembra_toggle_link(s, s - 1, net);
                tembra_toggle_link(s, s - 2, net);
            }
        }
        for (int i = 0; i < 20; i++) tembra_toggle_link(first + 100 + i * 7, first, net);
        e->sel_module = first;
        e->layer_mask = 0x03;
        return true;
    }
    // A meter and a scope in every box over rings holding a sine.
    void scopes_on() {
        v->show_scopes = v->show_levels = 1;
        tembra_net* net = e->net;
        for (uint32_t slot = 0; slot < net->slot_count; slot++) {
            tembra_module* m = tembra_get_module(int(slot), net);
            if (!m) continue;
            const uint32_t kind = 1 + slot % 7, level = 1 + slot % 4;
            m->visualizer_pars = int32_t(level | (kind << 8) | (slot % 2 ? 1u << 13 : 0) | (20u << 16) | (1u << 7));
            for (int c = 0; c < 2; c++) {
                int pos, len;
                int16_t* r = sound_net_get_scope_buf(c, &pos, &len, int(slot), net);
                for (int i = 0; r && i < len; i++)
                    r[i] = int16_t(3000 * std::sin(2 * std::numbers::pi * (i + 7 * c) / 100.0));
            }
        }
    }
    void stop() {
        remove_image(v->spectrogram);
        delete v;
        v = nullptr;
        bench_app_stop(&wm);
    }
};

void BM_SoundNetRedraw(benchmark::State& state) {
    static bench_net b;
    if (!b.start()) {
        state.SkipWithError("module view did not start");
        b.stop();
        return;
    }
    b.e->module_zoom = int32_t(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(sound_net_redraw(b.v, 1, nullptr));
    state.counters["redraws_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    b.stop();
}
BENCHMARK(BM_SoundNetRedraw)->Arg(256)->Arg(2048)->ArgName("zoom")->Unit(benchmark::kMillisecond);

void BM_SoundNetHitTest(benchmark::State& state) {
    static bench_net b;
    if (!b.start()) {
        state.SkipWithError("module view did not start");
        b.stop();
        return;
    }
    int step = 0;
    for (auto _ : state) {
        sound_net_hit h{(step * 37) % 1024, (step * 53) % 768, -1};
        step++;
        benchmark::DoNotOptimize(sound_net_redraw(b.v, 0, &h));
    }
    state.counters["hits_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    b.stop();
}
BENCHMARK(BM_SoundNetHitTest)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

void BM_SoundNetRedrawScopes(benchmark::State& state) {
    static bench_net b;
    if (!b.start()) {
        state.SkipWithError("module view did not start");
        b.stop();
        return;
    }
    b.scopes_on();
    for (auto _ : state) benchmark::DoNotOptimize(sound_net_redraw(b.v, 1, nullptr));
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    b.stop();
}
BENCHMARK(BM_SoundNetRedrawScopes)->Unit(benchmark::kMillisecond);

void BM_SoundNetSpectrum(benchmark::State& state) {
    static bench_net b;
    if (!b.start()) {
        state.SkipWithError("module view did not start");
        b.stop();
        return;
    }
    tembra_net* net = b.e->net;
    if (net->fft_size != 8192 || !net->fft_buf) {
        state.SkipWithError("no FFT of size 8192");
        b.stop();
        return;
    }
    for (int i = 0; i < net->fft_size; i++)
        net->fft_buf[i] = int16_t(3000 * std::sin(2 * std::numbers::pi * i / 37.0));
    b.v->panel_y = 2048;
    sound_net_draw_spectrum(b.v, &b.wm);  // buffers, window table and image made once
    for (auto _ : state) {
        tembra_shared(net->fft_full).store(1, std::memory_order_release);
        wbd_lock(b.v->win, &b.wm);
        sound_net_draw_spectrum(b.v, &b.wm);
        wbd_unlock(&b.wm);
    }
    state.counters["panels_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    b.stop();
}
BENCHMARK(BM_SoundNetSpectrum)->Unit(benchmark::kMillisecond);

}  // namespace
