// The piano keyboard on the offscreen display: whole redraws per second of
// four stacked Classic rows over a full-width window, and hit tests per
// second with ten pointers sliding across the keys: the hit tests alone,
// and as pointer events (each redraws the piano and sends its notes through
// the keyboard ring, which the benchmark empties).
#include <benchmark/benchmark.h>

#include <string>

#include "app/pattern_editor/piano.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "bench_app.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_layout.h"
#include "platform/display.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"

namespace {

// Opens one piano window along the bottom of the main window and measures it at three levels:
// drawing alone, pointer events through the window's handler, and the bare hit test. The pointer
// benchmark first presses ten pointers and then moves them while they are held, so the handler
// sees slides and not fresh presses. It empties the note ring after each round of moves; the other
// two send no events and have nothing to empty.
constexpr int kScreenX = 1920, kScreenY = 1080, kPianoY = 400;

struct bench_piano {
    window_manager wm;
    window* main_win = nullptr;
    window* piano = nullptr;
    piano_data* p = nullptr;
    zintra_engine* e = nullptr;

    bool start() {
        main_win = bench_app_start(&wm, kScreenX, kScreenY, "bpiano_r 4\nbpiano_rn 12\n");
        if (!main_win) return false;
        show_window(main_win);
        auto* d = static_cast<zintra_win_data*>(main_win->data);
        e = d->engine;
        d->octave = 2;
        // The window spans the full width and starts at y = 1080 - 400 = 680.
        piano = new_window_with_data("bpiano", 0, kScreenY - kPianoY, kScreenX, kPianoY, wm.c_1, main_win, main_win,
                                     piano_handler, &wm);
        if (!piano) return false;
        show_window(piano);
        move_window_to_top(piano);
        // Regions are recalculated after the piano is raised, so that they match the final
        // stacking order.
        recalc_regions(&wm);
        p = static_cast<piano_data*>(piano->data);
        // Confirms that the row setting passed at startup took effect; with another row count the
        // figures would describe a different keyboard.
        return p->set.rows == 4;
    }
    // Throws away everything queued by moving the read position up to the write position. This
    // takes the reader's role, so nothing else may be reading the ring at the same time.
    void drain() { e->kbd->read.store(e->kbd->write.load()); }
    void stop() { bench_app_stop(&wm); }
};

void BM_PianoRedraw(benchmark::State& state) {
    static bench_piano bp;
    if (!bp.start()) {
        state.SkipWithError("piano did not start");
        bp.stop();
        return;
    }
    for (auto _ : state) draw_window(bp.piano, &bp.wm);
    state.counters["redraws_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    bp.stop();
}
BENCHMARK(BM_PianoRedraw)->Unit(benchmark::kMillisecond);

void BM_PianoTenSlidingPointers(benchmark::State& state) {
    static bench_piano bp;
    if (!bp.start()) {
        state.SkipWithError("piano did not start");
        bp.stop();
        return;
    }
    window_event ev{};
    ev.key = WM_BUTTON_LEFT;
    ev.target = bp.piano;
    // Kept at 1 or more because it is used as a divisor in the moves below.
    const int row_h = std::max(bp.p->row_height, 1);
    int step = 0;
    int64_t hits = 0;
    for (int i = 0; i < 10; i++) {
        ev.type = EV_POINTER_DOWN;
        ev.scancode = uint16_t(i);
        ev.x = int16_t(i * 37);
        // Pointers are spread over the four rows and pressed at mid-height: with 100-pixel rows,
        // pointer 5 falls in row 1, 150 pixels below the piano's top. The event takes screen
        // coordinates, hence screen_y.
        ev.y = int16_t(bp.piano->screen_y + (i % 4) * row_h + row_h / 2);
        piano_handler(&ev, &bp.wm);
    }
    for (auto _ : state) {
        step++;
        for (int i = 0; i < 10; i++) {
            ev.type = EV_POINTER_MOVE;
            ev.scancode = uint16_t(i);
            // Each step moves a pointer 7 pixels right and wraps at the screen's edge: pointer 2
            // at step 10 is at 74 + 70 = 144.
            ev.x = int16_t((i * 37 + step * 7) % kScreenX);
            // The modulo keeps a pointer within its own row while it drifts down: with 100-pixel
            // rows, pointer 2 at step 40 is 122 % 100 = 22 pixels into row 2.
            ev.y = int16_t(bp.piano->screen_y + (i % 4) * row_h + (step * 3 + i) % row_h);
            piano_handler(&ev, &bp.wm);
            hits++;
        }
        // Runs within the timed loop, once per ten moves, so that notes don't pile up in the ring
        // from one iteration to the next.
        bp.drain();
    }
    state.counters["hit_tests_per_s"] = benchmark::Counter(double(hits), benchmark::Counter::kIsRate);
    bp.stop();
}
BENCHMARK(BM_PianoTenSlidingPointers)->Unit(benchmark::kMicrosecond);

void BM_PianoHitTests(benchmark::State& state) {
    static bench_piano bp;
    if (!bp.start()) {
        state.SkipWithError("piano did not start");
        bp.stop();
        return;
    }
    const int w = bp.piano->xsize, h = bp.piano->ysize;
    int step = 0;
    int64_t hits = 0;
    uint32_t sum = 0;
    for (auto _ : state) {
        step++;
        for (int i = 0; i < 10; i++) {
            // Coordinates here are relative to the window, unlike those in the events, and y runs
            // over the full height, so a pointer crosses from row to row. Adding up the results
            // keeps the calls from being optimized away; the sum is unsigned, so wrapping is
            // harmless.
            sum += piano_hit(bp.p, (i * 37 + step * 7) % w, (i * 41 + step * 3) % h, w, h, &bp.wm);
            hits++;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.counters["hit_tests_per_s"] = benchmark::Counter(double(hits), benchmark::Counter::kIsRate);
    bp.stop();
}
BENCHMARK(BM_PianoHitTests);

}  // namespace
