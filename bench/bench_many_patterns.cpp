// Projects of 1,000, 10,000 and 100,000 patterns (64 lines x 4 tracks,
// 64 to a row along the timeline, rows one under the other) in the main
// window on the offscreen display (1024 x 768, the timeline shown), with
// an undo store large enough for every step.
//   BM_ManyPatternsDelete: every pattern selected and deleted from the
//     timeline (its undo action included), then the deletion undone and
//     redone: delete_ms, undo_ms, redo_ms.
//   BM_ManyPatternsLoad: the project read from its file into a bare engine
//     as a command-line render reads it (headless_ms), and into the window
//     as the user opens it (window_ms).
//   BM_ManyPatternsPasteCopies: as many copies (clones) as patterns, each of
//     another pattern, selected without their patterns, written as the
//     timeline's copy writes them, and pasted (paste_ms): each copy finds
//     its pattern by the pattern's id.
//   BM_ManyPatternsSoundLock: the longest hold of the sound lock (what
//     the sound thread finds busy) by Ctrl+A selecting all and none, a
//     paste of 1,000 copied patterns, their deletion, its undo and redo.
//   BM_ManyPatternsAtRest: what the window does while nothing moves, after
//     a first frame and redraw: one frame of the application's hook
//     (frame_us) and one redraw of the timeline, as its cursor blinks
//     (redraw_us).
// Every set-up (making, selecting, writing the patterns) is outside the
// clock.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/shell/zintra_timeline.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "app/shell/zintra_proj.h"
#include "bench_app.h"
#include "bench_support.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm.h"
#include "engine/wm/wm_layout.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

struct bench_many {
    window_manager wm;
    window* main_win = nullptr;
    zintra_win_data* d = nullptr;
    timeline_editor_data* ed = nullptr;

    bool start() {
        main_win = bench_app_start(&wm, 1024, 768, "show_timeline 1\nundosize 4194304\n");
        if (!main_win) return false;
        d = bench_app_show(main_win, &wm, true);
        ed = static_cast<timeline_editor_data*>(d->timeline);
        return ed && ed->win;
    }
    void stop() { bench_app_stop(&wm); }
    zintra_engine* engine() const { return d->engine; }
    // Started for a benchmark, or the benchmark skipped.
    bool started(benchmark::State& state) {
        if (start()) return true;
        state.SkipWithError("the window did not start");
        stop();
        return false;
    }

    // The window's project holds `n` patterns with their icons and no undo
    // history.
    void fill(int n) {
        zintra_engine* e = engine();
        zintra_stop(e);
        std::vector<int32_t> all(size_t(std::max(e->slot_count, 0)));
        std::iota(all.begin(), all.end(), 0);
        zintra_remove_patterns(all.data(), int(all.size()), e);
        for (int i = 0; i < n; i++) {
            int s = zintra_new_pattern(64, 4, (i % 64) * 64, (i / 64) * 32, uint32_t(i), e);
            zintra_draw_pattern_icon(s, e);
        }
        zintra_update_icon_atlas(e);
        undo_reset(&e->undo);
        ed->scroll_x = ed->win->xsize / 2;
        ed->scroll_y = ed->win->ysize / 2;
    }
};

void BM_ManyPatternsDelete(benchmark::State& state) {
    static bench_many b;
    if (!b.started(state)) return;
    const int n = int(state.range(0));
    double del = 0, undo = 0, redo = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.fill(n);
        zintra_engine* e = b.engine();
        for (int i = 0; i < e->slot_count; i++) e->infos[i].flags |= ZINTRA_INFO_SELECTED;
        state.ResumeTiming();
        auto t0 = clock_type::now();
        timeline_delete_patterns(b.ed, 0);
        del += ms_since(t0);
        t0 = clock_type::now();
        execute_undo(&e->undo);
        undo += ms_since(t0);
        t0 = clock_type::now();
        execute_redo(&e->undo);
        redo += ms_since(t0);
        if (e->undo.count == 0) state.SkipWithError("the deletion was not kept for undo");
    }
    const double k = double(state.iterations());
    state.counters["delete_ms"] = del / k;
    state.counters["undo_ms"] = undo / k;
    state.counters["redo_ms"] = redo / k;
    b.stop();
}
BENCHMARK(BM_ManyPatternsDelete)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_ManyPatternsLoad(benchmark::State& state) {
    static bench_many b;
    if (!b.started(state)) return;
    const int n = int(state.range(0));
    const std::string file = bench_private_home() + "/many_" + std::to_string(n) + ".zintra";
    b.fill(n);
    if (zintra_save_proj_to_file(file.c_str(), 0, b.engine()) != 0) {
        state.SkipWithError("the project was not written");
        b.stop();
        return;
    }
    double headless = 0, windowed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* x = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "bench"));
        zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UI, 44100, nullptr, nullptr, nullptr, nullptr, x);
        state.ResumeTiming();
        auto t0 = clock_type::now();
        int r = zintra_load_proj_from_file(file.c_str(), 0, x);
        headless += ms_since(t0);
        state.PauseTiming();
        zintra_engine_deinit(x);
        tmem_free(x);
        // The window's own project first goes to a small one, so that the
        // load below does not also measure the removal of a large one.
        b.fill(1);
        state.ResumeTiming();
        t0 = clock_type::now();
        r |= load_proj_with_name(file.c_str(), 0, ZINTRA_LOAD_UNSAVED, b.main_win);
        windowed += ms_since(t0);
        if (r != 0) state.SkipWithError("the project did not load");
    }
    const double k = double(state.iterations());
    state.counters["headless_ms"] = headless / k;
    state.counters["window_ms"] = windowed / k;
    unlink(file.c_str());
    b.stop();
}
BENCHMARK(BM_ManyPatternsLoad)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(2)->Unit(benchmark::kMillisecond);

// The slots holding a pattern or a clone.
int used(const zintra_engine* e) {
    int n = 0;
    for (int i = 0; i < e->slot_count; i++) n += e->patterns[i] != nullptr;
    return n;
}

void BM_ManyPatternsPasteCopies(benchmark::State& state) {
    static bench_many b;
    if (!b.started(state)) return;
    const int n = int(state.range(0));
    const std::string file = bench_private_home() + "/copies_" + std::to_string(n) + ".zinpats";
    double paste = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.fill(n);
        zintra_engine* e = b.engine();
        // The copies lie in the rows under the patterns; the last
        // patterns' copies first, so each search for a pattern by id
        // would have far to go.
        for (int i = n - 1; i >= 0; i--) {
            const int s = zintra_clone_pattern(i, (i % 64) * 64, (n / 64 + 1 + i / 64) * 32, e);
            if (s >= 0) e->infos[s].flags |= TIMELINE_TAG;
        }
        int r = zintra_save_proj_to_file(file.c_str(), ZINTRA_SAVE_SELECTION, e);
        for (int i = 0; i < e->slot_count; i++) e->infos[i].flags &= ~TIMELINE_TAG;
        const int before = used(e);
        state.ResumeTiming();
        const auto t0 = clock_type::now();
        r |= load_pats(b.main_win, file.c_str());
        paste += ms_since(t0);
        if (r != 0 || used(e) != before + n) state.SkipWithError("the copies were not pasted");
    }
    state.counters["paste_ms"] = paste / double(state.iterations());
    unlink(file.c_str());
    b.stop();
}
BENCHMARK(BM_ManyPatternsPasteCopies)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The sound lock as the sound thread would find it: the longest hold,
// from the outermost lock to its unlock, of what runs while it is metered.
struct lock_meter {
    static inline zintra_sound_ctl inner = nullptr;
    static inline void* inner_object = nullptr;
    static inline int depth = 0;
    static inline clock_type::time_point since;
    static inline double longest_ms = 0;
    static int ctl(int op, void*, zintra_engine* e) {
        if (op == ZINTRA_SOUND_LOCK) {
            const int r = inner ? inner(op, inner_object, e) : 0;
            if (depth++ == 0) since = clock_type::now();
            return r;
        }
        if (op == ZINTRA_SOUND_UNLOCK && depth > 0 && --depth == 0)
            longest_ms = std::max(longest_ms, ms_since(since));
        return inner ? inner(op, inner_object, e) : 0;
    }
    // The longest hold of `step`.
    template <class F>
    static double of(F step) {
        longest_ms = 0;
        step();
        return longest_ms;
    }
};

// Select all and its undoing (Ctrl+A twice), about 1,000 patterns
// selected, copied and pasted (the paste first clears the selection), deleted, the deletion undone
// and redone, with the engine's sound lock metered: the longest hold of
// each, in ms (select_ms, paste_ms, delete_ms, undo_ms, redo_ms).
void BM_ManyPatternsSoundLock(benchmark::State& state) {
    static bench_many b;
    if (!b.started(state)) return;
    const int n = int(state.range(0));
    const std::string file = bench_private_home() + "/lock_" + std::to_string(n) + ".zinpats";
    double select = 0, paste = 0, del = 0, undo = 0, redo = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.fill(n);
        zintra_engine* e = b.engine();
        lock_meter::inner = e->sound_ctl;
        lock_meter::inner_object = e->ctl_object;
        e->sound_ctl = lock_meter::ctl;
        // The last patterns, away from the click (the first ones).
        const int some = std::min(n / 2, 1000);
        for (int i = n - some; i < n; i++) e->infos[i].flags |= ZINTRA_INFO_SELECTED;
        // Ctrl+A selects every pattern, and again clears the selection.
        select = std::max(select, lock_meter::of([&] {
            timeline_menu_op(b.ed, TL_OP_SELECT_ALL, 0, 0, &b.wm);
            timeline_menu_op(b.ed, TL_OP_SELECT_ALL, 0, 0, &b.wm);
        }));
        for (int i = n - some; i < n; i++) e->infos[i].flags |= ZINTRA_INFO_SELECTED | TIMELINE_TAG;
        int r = zintra_save_proj_to_file(file.c_str(), ZINTRA_SAVE_SELECTION, e);
        for (int i = 0; i < e->slot_count; i++) e->infos[i].flags &= ~TIMELINE_TAG;
        paste = std::max(paste, lock_meter::of([&] { r |= load_pats(b.main_win, file.c_str()); }));
        for (int i = 0; i < e->slot_count; i++) e->infos[i].flags &= ~ZINTRA_INFO_SELECTED;
        for (int i = n - some; i < n; i++) e->infos[i].flags |= ZINTRA_INFO_SELECTED;
        del = std::max(del, lock_meter::of([&] { timeline_delete_patterns(b.ed, 0); }));
        undo = std::max(undo, lock_meter::of([&] { execute_undo(&e->undo); }));
        redo = std::max(redo, lock_meter::of([&] { execute_redo(&e->undo); }));
        e->sound_ctl = lock_meter::inner;
        e->ctl_object = lock_meter::inner_object;
        state.ResumeTiming();
        if (r != 0) state.SkipWithError("the patterns were not pasted");
    }
    state.counters["select_ms"] = select;
    state.counters["paste_ms"] = paste;
    state.counters["delete_ms"] = del;
    state.counters["undo_ms"] = undo;
    state.counters["redo_ms"] = redo;
    unlink(file.c_str());
    b.stop();
}
BENCHMARK(BM_ManyPatternsSoundLock)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ManyPatternsAtRest(benchmark::State& state) {
    static bench_many b;
    if (!b.started(state)) return;
    b.fill(int(state.range(0)));
    window_event frame{};
    frame.type = EV_FRAME;
    // What a change of the project leaves to the next frame and redraw
    // (the song's length, the timeline's index) is done before the clock.
    zintra_app_event_hook(&frame, &b.wm);
    timeline_redraw(b.ed, b.ed->win);
    double frames = 0, redraws = 0;
    int64_t k = 0;
    for (auto _ : state) {
        auto t0 = clock_type::now();
        zintra_app_event_hook(&frame, &b.wm);
        frames += ms_since(t0);
        t0 = clock_type::now();
        b.ed->blink ^= 1;
        timeline_redraw(b.ed, b.ed->win);
        redraws += ms_since(t0);
        k++;
    }
    state.counters["frame_us"] = frames * 1000 / double(k);
    state.counters["redraw_us"] = redraws * 1000 / double(k);
    b.stop();
}
BENCHMARK(BM_ManyPatternsAtRest)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
