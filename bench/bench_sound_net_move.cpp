// The module view on the offscreen display (1024 x 768) with 100 selected
// modules.  BM_SoundNetMove100: pointer move events per second through the
// view's handler while the selection is dragged (moves that a queued move
// follows, so without redraw), with and without grid snapping.
#include <benchmark/benchmark.h>

#include "app/module_view/sound_net.h"
#include "bench_app.h"
#include "engine/wm/wm_layout.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

namespace {

// Times a drag of 100 selected modules by feeding pointer events straight to the module view's
// handler. start() opens the application, lays the modules out and selects them all; the benchmark
// then sends a press on one module, the moves in the timed loop, and a release, in that order.
// stop() ends the application on every path, so each run of the benchmark sets up its own.
struct bench_view {
    window_manager wm;
    window* main_win = nullptr;
    zintra_engine* e = nullptr;
    sound_net_view* v = nullptr;

    bool start() {
        main_win = bench_app_start(&wm, 1024, 768);
        if (!main_win) return false;
        zintra_win_data* d = bench_app_show(main_win, &wm, false);
        e = d->engine;
        v = sound_net_get_view(main_win);
        if (!v || !v->win || !e) return false;
        e->module_zoom = 256;
        e->view_x = e->view_y = 0;
        // Ten to a row, 80 units apart: i = 57 is placed at (660, 500).
        for (int i = 0; i < 100; i++) {
            int s = tembra_add_module(-1, nullptr, "Module", TEMBRA_EFFECT, 100 + (i % 10) * 80, 100 + (i / 10) * 80,
                                      0, 125, 6, e->net);
            if (s < 0) return false;
        }
        sound_net_select_all(main_win);
        return true;
    }
    void stop() { bench_app_stop(&wm); }
};

void BM_SoundNetMove100(benchmark::State& state) {
    static bench_view b;
    if (!b.start()) {
        state.SkipWithError("module view did not start");
        b.stop();
        return;
    }
    b.v->snap = uint8_t(state.range(0));
    window* vw = b.v->win;
    tembra_module* first = tembra_get_module(1, b.e->net);
    window_event ev{};
    ev.type = EV_POINTER_DOWN;
    ev.key = WM_BUTTON_LEFT;
    ev.target = vw;
    // The 256 has to match the module_zoom set in start(), or the press could miss the module.
    ev.x = int16_t(vw->screen_x + sound_net_coord(first->x, 0, 256, vw->xsize, 1));
    ev.y = int16_t(vw->screen_y + sound_net_coord(first->y, 0, 256, vw->ysize, 1));
    const int x0 = ev.x, y0 = ev.y;
    vw->handler(&ev, &b.wm);
    ev.type = EV_POINTER_MOVE;
    ev.flags = 0x40;
    int step = 0;
    for (auto _ : state) {
        // Offsets count from the press point instead of adding up, so the pointer stays within a
        // 64 x 32 area however many iterations run: step 40 gives +40 and +8.
        ev.x = int16_t(x0 + (step & 63));
        ev.y = int16_t(y0 + (step & 31));
        step++;
        vw->handler(&ev, &b.wm);
    }
    benchmark::DoNotOptimize(first->x);
    state.counters["moves_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    ev.type = EV_POINTER_UP;
    ev.flags = 0;
    vw->handler(&ev, &b.wm);
    b.stop();
}
BENCHMARK(BM_SoundNetMove100)->Arg(0)->Arg(1)->ArgName("snap")->Unit(benchmark::kMicrosecond);

}  // namespace
