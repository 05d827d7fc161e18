// The waveform panel on the offscreen display over a 10-minute 48 kHz
// stereo 16-bit sample: redraws per second zoomed out with the peak cache
// rebuilt each time, with it kept, and while scrolling a zoomed-in view
// (the cache rebuilt whenever the view leaves it).
#include <benchmark/benchmark.h>

#include <string>

#include "app/sample_editor/sample_editor.h"
#include "app/sample_editor/sample_wave.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "bench_app.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_layout.h"
#include "platform/display.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"

namespace {

// Times the drawing of one waveform panel that the three benchmarks share. The first call to
// start() builds the main window, a Sampler with a synthetic stereo sample and its editor; later
// calls reuse them, so the set-up is paid once. Each benchmark then sets the view up again for
// itself, since it may follow one that left another zoom and centre, and draws once before its
// timed loop.
constexpr int kScreenX = 1280, kScreenY = 720;
constexpr uint32_t kFrames = 48000u * 600u;

struct bench_wave {
    window_manager wm;
    window* main_win = nullptr;
    window* panel = nullptr;
    sample_editor_view* v = nullptr;
    bool started = false;

    // Runs the set-up at most once. Because v is assigned only after the checks have passed, a
    // failed first call leaves it null, and each later call returns false without trying again.
    bool start() {
        if (started) return v != nullptr;
        started = true;
        main_win = bench_app_start(&wm, kScreenX, kScreenY);
        if (!main_win) return false;
        show_window(main_win);
        tembra_net* net = static_cast<zintra_win_data*>(main_win->data)->engine->net;
        int slot = tembra_add_module(-1, tembra_find_type("Sampler", net), nullptr, 0, 0, 0, 0, 125, 6, net);
        sampler_data* sd = slot >= 0 ? sampler_get_data(slot, net) : nullptr;
        if (!sd) return false;
        uint8_t* p = sampler_new_sample("long", slot, kFrames * 4, 16, 2, 48000, &sd->inst, net, 0);
        if (!p) return false;
        // The multiplication wraps in 32 bits and the shift keeps 14 of them, 0 to 16383, so the
        // left value lies in -8192..8191 and its negation on the right still fits 16 bits. Frame 0
        // gives -8192 and 8192, frame 1 gives 1933 and -1933.
        for (uint32_t f = 0; f < kFrames; f++) {
            int32_t s = int32_t((f * 2654435761u) >> 18) - 8192;
            tbytes_put_le16(p + 4 * uint64_t(f), uint16_t(int16_t(s)));
            tbytes_put_le16(p + 4 * uint64_t(f) + 2, uint16_t(int16_t(-s)));
        }
        window* frame = sample_editor_create(slot, sd, net, &wm);
        if (!frame) return false;
        auto* c = static_cast<sample_editor_container*>(frame->children[0]->data);
        sample_editor_switch_tab(c, 0);
        clear_window_hidden(frame);
        show_window(frame);
        recalc_regions(&wm);
        panel = c->panels[1];
        v = static_cast<sample_editor_view*>(panel->data);
        draw_window(panel, &wm);
        return true;
    }
};

bench_wave& bench() {
    static bench_wave b;
    return b;
}

void BM_WaveRedrawZoomedOutRebuild(benchmark::State& state) {
    bench_wave& b = bench();
    if (!b.start()) {
        state.SkipWithError("the waveform panel did not start");
        return;
    }
    b.v->left->selection_source = 2;  // whole sample in view
    draw_window(b.panel, &b.wm);
    for (auto _ : state) {
        // Zero columns marks the peak cache as empty, so the next draw has to build it again;
        // without this the loop would measure the cached case.
        b.v->peaks_columns = 0;
        draw_window(b.panel, &b.wm);
    }
    state.counters["columns"] = double(b.v->peaks_columns);
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WaveRedrawZoomedOutCached(benchmark::State& state) {
    bench_wave& b = bench();
    if (!b.start()) {
        state.SkipWithError("the waveform panel did not start");
        return;
    }
    b.v->left->selection_source = 2;
    draw_window(b.panel, &b.wm);
    for (auto _ : state) draw_window(b.panel, &b.wm);
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WaveScrolling(benchmark::State& state) {
    bench_wave& b = bench();
    if (!b.start()) {
        state.SkipWithError("the waveform panel did not start");
        return;
    }
    b.v->left->selection_source = 2;
    draw_window(b.panel, &b.wm);
    b.v->zoom = 32 * 64;  // 64 frames a column
    // A twentieth of the panel's width, in frames: a panel 1000 wide moves by 3200 frames, or 50
    // columns, per draw.
    const int32_t step = b.v->zoom / 32 * b.panel->xsize / 20;
    b.v->centre = 0;
    for (auto _ : state) {
        // The remainder takes the view back to the start of the sample, so the centre stays below
        // kFrames however many iterations run.
        b.v->centre = (b.v->centre + step) % int32_t(kFrames);
        draw_window(b.panel, &b.wm);
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_WaveRedrawZoomedOutRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaveRedrawZoomedOutCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaveScrolling)->Unit(benchmark::kMillisecond);
