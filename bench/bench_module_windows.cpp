// Redraws of the busiest effect windows, hosted by the controller pane on
// the offscreen display (1024 x 768): Filter Pro's response (a designed
// 8-stage low-pass) and the Compressor's full history, per second.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "app/module_view/module_view_state.h"
#include "app/module_view/module_ctls.h"
#include "bench_app.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_layout.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

namespace {

// Brings up the application with one effect module shown in the controller pane. start must
// succeed before render_once, which reaches the module through the engine pointer set there.
struct bench_windows {
    window_manager wm;
    window* main_win = nullptr;
    zintra_engine* e = nullptr;
    module_ctls_view* v = nullptr;

    // The module of the type, selected in the pane; -1 when anything failed.
    int start(const char* type) {
        main_win = bench_app_start(&wm, 1024, 768);
        if (!main_win) return -1;
        show_window(main_win);
        e = static_cast<zintra_win_data*>(main_win->data)->engine;
        window* pane = new_window("module ctls", 0, 0, 400, 768, wm.c_1, main_win, module_ctls_win_handler, &wm);
        if (!pane) return -1;
        show_window(pane);
        v = static_cast<module_ctls_view*>(pane->data);
        const int mod = tembra_add_module(-1, tembra_find_type(type, e->net), nullptr, 0, 10, 10, 0, 125, 6, e->net);
        if (mod <= 0) return -1;
        // The module is told that its set-up is finished before it is selected; the pane is
        // rebuilt only after the selection, because it shows the selected module, and the regions
        // are recomputed last.
        tembra_send_cmd(mod, TEMBRA_CMD_SETUP_FINISHED, e->net);
        e->sel_module = mod;
        module_ctls_reinit(main_win, 0);
        recalc_regions(&wm);
        return mod;
    }
    // Renders one block by calling the module's handler directly, without running the rest of the
    // network. Input channels without a buffer are skipped.
    void render_once(int mod) {
        tembra_module* m = tembra_get_module(mod, e->net);
        for (int c = 0; c < 2; c++) {
            if (!m->in[c]) continue;
            // A repeating ramp between -1000 and 999: i = 54 gives 998, and i = 55 wraps to -965.
            for (int i = 0; i < e->net->max_block; i++) m->in[c][i] = int16_t((i * 37) % 2000 - 1000);
            m->in_start[c] = 0;
        }
        // The span covers the whole block, from its first frame to max_block, matching the input
        // filled above.
        m->span_pos = 0;
        m->span_len = e->net->max_block;
        tembra_event ev{};
        ev.command = TEMBRA_CMD_RENDER;
        m->handler(mod, &ev, e->net);
    }
};

// Shared body of both benchmarks: start, prepare once outside the timed loop, then redraw the
// module's own window repeatedly. prepare is a plain function pointer, so the lambdas passed in
// cannot capture anything and get what they need as arguments.
void redraw(benchmark::State& state, const char* type, void (*prepare)(bench_windows&, int)) {
    static bench_windows b;
    const int mod = b.start(type);
    // The module number is tested first because a failed start can leave the engine pointer null.
    window* w = mod > 0 ? module_view_state_of(b.e->net, mod)->own_window : nullptr;
    if (!w) {
        state.SkipWithError("window did not start");
        bench_app_stop(&b.wm);
        return;
    }
    prepare(b, mod);
    for (auto _ : state) draw_window(w, &b.wm);
    state.SetItemsProcessed(int64_t(state.iterations()));
    bench_app_stop(&b.wm);
}

void BM_FilterProRedraw(benchmark::State& state) {
    redraw(state, "Filter Pro", [](bench_windows& b, int mod) {
        tembra_module* m = tembra_get_module(mod, b.e->net);
        tembra_ctl_put(&m->ctls[2], 2000);  // Freq
        tembra_ctl_put(&m->ctls[8], 7);     // Roll-off 96dB
        // Sent after both values are stored, and followed by one rendered block, so the new
        // settings have gone through the module before the first redraw is timed.
        tembra_send_cmd(mod, TEMBRA_CMD_CTL_NOW, b.e->net);
        b.render_once(mod);
    });
}
BENCHMARK(BM_FilterProRedraw);

void BM_CompressorRedraw(benchmark::State& state) {
    redraw(state, "Compressor", [](bench_windows& b, int mod) {
        for (int which = 0; which < 2; which++) {
            // The history is handed out read-only; the cast lets the benchmark fill the module's
            // own buffer without rendering audio. Each of the two gets 2048 bytes of a sawtooth: i
            // = 36 gives 252, i = 37 wraps to 3.
            auto* h = const_cast<uint8_t*>(tembra_compressor_history(mod, b.e->net, which));
            for (int i = 0; i < 2048; i++) h[i] = uint8_t((i * 7) % 256);
        }
    });
}
BENCHMARK(BM_CompressorRedraw);

}  // namespace
