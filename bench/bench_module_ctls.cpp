// The controller pane on the offscreen display (1024 x 768) for a module
// with 127 controllers.  BM_ModuleCtlsRebuild: full rebuilds (every bar set
// up and laid out, then the regions recomputed) per second;
// BM_ModuleCtlsRefresh: value-only refreshes per second.
#include <benchmark/benchmark.h>

#include <string>

#include "app/module_view/module_ctls.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "bench_app.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm.h"
#include "engine/wm/wm_layout.h"
#include "platform/display.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"

namespace {

// Holds the window, the pane and the storage behind the controllers. The engine is given the
// addresses of the elements of values, so the object must stay in place while the application
// runs; the benchmarks keep it static. Google Benchmark may call a benchmark function several
// times while it settles the iteration count, so start and stop must work in pairs on the same
// object.
struct bench_ctls {
    window_manager wm;
    window* root = nullptr;
    window* main_win = nullptr;
    zintra_engine* e = nullptr;
    module_ctls_view* v = nullptr;
    int32_t values[MODULE_CTLS_BARS] = {};

    bool start() {
        main_win = bench_app_start(&wm, 1024, 768);
        if (!main_win) return false;
        root = wm.root;
        show_window(main_win);
        auto* d = static_cast<zintra_win_data*>(main_win->data);
        e = d->engine;
        window* pane = new_window("module ctls", 0, 0, 400, root->ysize, wm.c_1, main_win, module_ctls_win_handler, &wm);
        if (!pane) return false;
        show_window(pane);
        // The pane's data can be read only once the window exists, so this follows its creation.
        v = static_cast<module_ctls_view*>(pane->data);
        int mod = tembra_add_module(-1, tembra_find_type("Amplifier", e->net), nullptr, 0, 10, 10, 0, 125, 6, e->net);
        if (mod <= 0) return false;
        // Sets the controller count to zero first, so that the bars come from the loop below and
        // not from the Amplifier's own controllers.
        tembra_resize_ctls(mod, 0, e->net);
        // Varies the label, range and other settings from bar to bar. For i = 33 the label is Hz,
        // the upper limit 1033, and both i & 1 and i & 31 give 1.
        for (int i = 0; i < MODULE_CTLS_BARS; i++)
            tembra_register_ctl(mod, "Controller", i % 3 ? "" : "Hz", 0, 1000 + i, 500, i & 1, &values[i], 1000, i & 31,
                                e->net);
        e->sel_module = mod;
        v->columns = 4;
        recalc_regions(&wm);
        return true;
    }
    void stop() { bench_app_stop(&wm); }
};

void BM_ModuleCtlsRebuild(benchmark::State& state) {
    static bench_ctls b;
    if (!b.start()) {
        state.SkipWithError("pane did not start");
        // A start that failed halfway may already have brought the application up, so it is
        // stopped on this path too.
        b.stop();
        return;
    }
    for (auto _ : state) {
        module_ctls_reinit(b.main_win, 0);
        recalc_regions(&b.wm);
    }
    // The counter is given the plain iteration count, and kIsRate divides it by the measured time:
    // 500 rebuilds in 0.25 s read as 2000.
    state.counters["rebuilds_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    b.stop();
}
BENCHMARK(BM_ModuleCtlsRebuild)->Unit(benchmark::kMicrosecond);

void BM_ModuleCtlsRefresh(benchmark::State& state) {
    static bench_ctls b;
    if (!b.start()) {
        state.SkipWithError("pane did not start");
        b.stop();
        return;
    }
    // The argument 1 asks for values only, so the regions are not recomputed here as they are
    // after a rebuild.
    for (auto _ : state) module_ctls_reinit(b.main_win, 1);
    state.counters["refreshes_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    b.stop();
}
BENCHMARK(BM_ModuleCtlsRefresh)->Unit(benchmark::kMicrosecond);

}  // namespace
