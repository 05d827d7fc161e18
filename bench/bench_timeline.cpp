// The timeline editor on the offscreen display (1024 x 768) with 1,000
// patterns: 700 with names and icons and 300 selected clones (so that their
// arcs are drawn).  BM_TimelineRedraw: whole redraws of the editor per
// second at several zooms in both orientations.  BM_TimelineDrag200: move
// events per second while 200 selected patterns are dragged (the moves that
// a queued move follows, so without redraw).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "app/shell/zintra_timeline.h"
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

// The scene both benchmarks measure: start() must return true before the pointers are used, and
// stop() follows a failed start too. The harness may call a benchmark function several times while
// it settles the iteration count, so start() builds the scene anew on the same static object each
// time.
struct bench_timeline {
    window_manager wm;
    window* main_win = nullptr;
    zintra_engine* e = nullptr;
    timeline_editor_data* ed = nullptr;
    window* ew = nullptr;

    bool start() {
        main_win = bench_app_start(&wm, 1024, 768, "show_timeline 1\n");
        if (!main_win) return false;
        zintra_win_data* d = bench_app_show(main_win, &wm, true);
        e = d->engine;
        ed = static_cast<timeline_editor_data*>(d->timeline);
        ew = ed ? ed->win : nullptr;
        if (!ew) return false;
        // Later code names patterns by slot number (clones of 0..299, a selection of 0..199), so
        // it counts on new patterns filling the emptied slots from 0.
        for (int i = 0; i < e->slot_count; i++) zintra_remove_pattern(i, e);
        for (int i = 0; i < 700; i++) {
            int s = zintra_new_pattern(32, 4, (i % 35) * 64, (i / 35) * 32, uint32_t(i), e);
            char name[32];
            std::snprintf(name, sizeof name, "Pattern %d of the song", i);
            zintra_set_pattern_name(s, name, e);
            zintra_draw_pattern_icon(s, e);
        }
        for (int i = 0; i < 300; i++) {
            int s = zintra_clone_pattern(i, (i % 35) * 64 + 32, (i / 35) * 32 + 8, e);
            if (s >= 0) e->infos[s].flags |= ZINTRA_INFO_SELECTED;
        }
        zintra_update_icon_atlas(e);
        e->line.store(640);
        // The middle of the grid: 35 columns of 64 lines make 2240, half of it 1120; 20 rows of 32
        // units make 640, half of it 320.
        ed->scroll_x = 35 * 32;
        ed->scroll_y = 320;
        return true;
    }
    void stop() {
        bench_app_stop(&wm);
    }
};

void BM_TimelineRedraw(benchmark::State& state) {
    static bench_timeline b;
    if (!b.start()) {
        state.SkipWithError("timeline did not start");
        b.stop();
        return;
    }
    b.ed->zoom = int32_t(state.range(0));
    b.ed->vertical = uint32_t(state.range(1));
    for (auto _ : state) timeline_redraw(b.ed, b.ew);
    state.counters["redraws_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    b.stop();
}
BENCHMARK(BM_TimelineRedraw)
    ->ArgsProduct({{32, 128, 512}, {0, 1}})
    ->ArgNames({"zoom", "vertical"})
    ->Unit(benchmark::kMillisecond);

void BM_TimelineDrag200(benchmark::State& state) {
    static bench_timeline b;
    if (!b.start()) {
        state.SkipWithError("timeline did not start");
        b.stop();
        return;
    }
    zintra_engine* e = b.e;
    // start() leaves the clones selected; without this they would be dragged along with the 200.
    for (int i = 0; i < e->slot_count; i++) e->infos[i].flags &= ~ZINTRA_INFO_SELECTED;
    for (int i = 0; i < 200; i++) e->infos[i].flags |= ZINTRA_INFO_SELECTED;
    b.ed->zoom = 128;
    b.ed->scroll_x = b.ew->xsize / 2;
    b.ed->scroll_y = b.ew->ysize / 2;
    // Press on pattern 0 (lines 0..31, units 0..31).
    window_event ev{};
    ev.type = EV_POINTER_DOWN;
    ev.key = WM_BUTTON_LEFT;
    ev.target = b.ew;
    ev.x = int16_t(b.ew->screen_x + 4);
    ev.y = int16_t(b.ew->screen_y + b.ed->ruler_size + 4);
    // Handled once before the loop, so that the timed moves continue a drag already begun.
    timeline_editor_handler(&ev, &b.wm);
    ev.type = EV_POINTER_MOVE;
    ev.flags = 0x40;
    int step = 0;
    for (auto _ : state) {
        // The offsets wrap at 64 and 32 pixels, so the pointer stays near the press however many
        // iterations run, yet moves on every event: step 70 gives 6 and 6.
        ev.x = int16_t(b.ew->screen_x + 4 + (step & 63));
        ev.y = int16_t(b.ew->screen_y + b.ed->ruler_size + 4 + (step & 31));
        step++;
        timeline_editor_handler(&ev, &b.wm);
    }
    benchmark::DoNotOptimize(e->infos[0].x);
    state.counters["moves_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    b.stop();
}
BENCHMARK(BM_TimelineDrag200)->Unit(benchmark::kMicrosecond);

}  // namespace
