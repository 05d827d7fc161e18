// Selection operations on a 32-track pattern of 65,536 lines, every event
// filled, with the main window and a pattern body on the offscreen
// display.  BM_PatCopy: the whole pattern into the clipboard file.
// BM_PatPasteUndo: the clipboard pasted over the pattern as one undo step,
// then undone.  BM_PatInterpolate: the whole pattern computed along the
// sine curve with noise, every column.  BM_PatInterpolateUndo: the quick
// "Interpolate XXYY" over the pattern as one undo step, then undone.
// Counters: events per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/pattern_editor/pat_editor.h"
#include "app/pattern_editor/pat_interpolate.h"
#include "app/pattern_editor/pat_selection.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "bench_app.h"
#include "engine/controls/scrollbar.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/runtime/tundo.h"
#include "engine/wm/wm.h"
#include "engine/wm/wm_layout.h"
#include "platform/display.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"

namespace {

// Each benchmark builds its own fixture: a temporary working folder, the application, an editor
// frame with a pattern body, and one large filled pattern that is selected from end to end. The
// operations then go through the main window, which finds the pattern, cursor and selection that
// start() left behind. Operations that change the pattern are followed by an undo in the same
// iteration, so the next one begins from the same contents. stop() is called on both the failed
// and the normal path.
constexpr int k_tracks = 32, k_lines = 65536;

struct bench_patsel {
    window_manager wm{};
    window* main_win = nullptr;
    zintra_win_data* d = nullptr;
    pat_body_data* b = nullptr;
    pat_editor_data frame{};
    std::string old_dir, dir;

    bool start() {
        // Saved before the folder changes, because stop() has to return there before it deletes
        // the temporary one.
        old_dir = std::filesystem::current_path().string();
        // mkdtemp writes the final name into this array, so it has to be a writable local copy and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/bench_patsel_XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        dir = tmpl;
        std::filesystem::current_path(dir);  // the clipboard's folder
        main_win = bench_app_start(&wm, 320, 240, "undosize 262144\n");
        if (!main_win) return false;
        window* root = wm.root;
        show_window(main_win);
        d = static_cast<zintra_win_data*>(main_win->data);
        frame.main_win = main_win;
        frame.main = d;
        frame.blink_timer = -1;
        frame.vbar = new_window("V Scroll", 0, 0, wm.control_size, 40, wm.c_1, root, scrollbar_handler, &wm);
        frame.hbar = new_window("H Scroll", 0, 0, 40, wm.control_size, wm.c_1, root, scrollbar_handler, &wm);
        // frame is a member of the fixture, so the fixture must stay in place while the main
        // window is in use.
        d->pat_editor = &frame;
        window* body = new_window_with_data("Editor (internal window)", 0, 0, 320, 240, wm.c_1, root, main_win,
                                            pat_body_handler, &wm);
        // The body's data is read from the main window's data, not from the new window, so this
        // relies on pat_body having been set by the time the window is created. If the window or
        // its data is null, slot becomes -1 and start() fails below.
        b = body ? static_cast<pat_body_data*>(d->pat_body) : nullptr;
        zintra_engine* e = d->engine;
        int slot = b ? zintra_new_pattern(k_lines, k_tracks, 0, 0, 1, e) : -1;
        if (slot < 0) return false;
        e->cur_pattern = slot;
        zintra_pattern* p = zintra_get_pattern(slot, e);
        // Fills 65,536 * 32 = 2,097,152 events of 8 bytes, 16 MiB in all. Notes cycle through 1 to
        // 120, and the line number just fits the 16-bit value, the last one being 65,535.
        for (int l = 0; l < k_lines; l++)
            for (int t = 0; t < k_tracks; t++)
                *zintra_cell(p, l, t) = zintra_pattern_event{uint8_t(1 + l % 120), 0x41, uint16_t(1 + t), 0x40,
                                                             uint8_t(t), uint16_t(l)};
        set_cursor_position2(main_win, slot, 0, 0, 0);
        // The two ends are given differently: the track end is the last index, 31, while the line
        // end is the line count, 65,536.
        b->sel_x1 = 0;
        b->sel_y1 = 0;
        b->sel_x2 = k_tracks - 1;
        b->sel_y2 = k_lines;
        return true;
    }
    // The application stops while its working folder still exists; only then is the old folder
    // restored and the temporary one deleted. The error_code overload keeps a failed delete from
    // throwing.
    void stop() {
        bench_app_stop(&wm);
        std::filesystem::current_path(old_dir);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_PatCopy(benchmark::State& state) {
    bench_patsel s;
    if (!s.start()) {
        state.SkipWithError("pattern editor did not start");
        s.stop();
        return;
    }
    for (auto _ : state)
        if (operation_with_selection(s.main_win, PAT_OP_COPY, 0, 0) != 0) state.SkipWithError("copy failed");
    // Each iteration counts the whole pattern once, so 10 iterations in a second give about 21
    // million events per second.
    state.counters["events_per_s"] =
        benchmark::Counter(double(state.iterations()) * k_tracks * k_lines, benchmark::Counter::kIsRate);
    s.stop();
}
BENCHMARK(BM_PatCopy)->Unit(benchmark::kMillisecond);

void BM_PatPasteUndo(benchmark::State& state) {
    bench_patsel s;
    // The copy fills the clipboard once, outside the timed loop. The || makes sure it is tried
    // only after a successful start.
    if (!s.start() || operation_with_selection(s.main_win, PAT_OP_COPY, 0, 0) != 0) {
        state.SkipWithError("pattern editor did not start");
        s.stop();
        return;
    }
    zintra_engine* e = s.d->engine;
    for (auto _ : state) {
        if (operation_with_selection(s.main_win, PAT_OP_PASTE, 0, 0) != 0) state.SkipWithError("paste failed");
        // The undo is inside the timed loop, so the rate covers paste and undo together, though
        // the events are counted once.
        execute_undo(&e->undo);
    }
    state.counters["events_per_s"] =
        benchmark::Counter(double(state.iterations()) * k_tracks * k_lines, benchmark::Counter::kIsRate);
    s.stop();
}
BENCHMARK(BM_PatPasteUndo)->Unit(benchmark::kMillisecond);

void BM_PatInterpolate(benchmark::State& state) {
    bench_patsel s;
    if (!s.start()) {
        state.SkipWithError("pattern editor did not start");
        s.stop();
        return;
    }
    // The results go into this buffer, allocated once before timing, which is why this loop needs
    // no undo. Its size must match the full track and line range passed below.
    std::vector<zintra_pattern_event> out(size_t(k_tracks) * k_lines);
    for (auto _ : state) {
        if (pat_interpolate(s.main_win, out, 0, 0, k_tracks, k_lines, 3, 1, 1, 0xFF, 4096, 4, 32768, 0, 0) != 0)
            state.SkipWithError("interpolation failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["events_per_s"] =
        benchmark::Counter(double(state.iterations()) * k_tracks * k_lines, benchmark::Counter::kIsRate);
    s.stop();
}
BENCHMARK(BM_PatInterpolate)->Unit(benchmark::kMillisecond);

// Unlike the benchmark above, this one works on the selection in the pattern itself and records an
// undo step.
void BM_PatInterpolateUndo(benchmark::State& state) {
    bench_patsel s;
    if (!s.start()) {
        state.SkipWithError("pattern editor did not start");
        s.stop();
        return;
    }
    zintra_engine* e = s.d->engine;
    for (auto _ : state) {
        if (operation_with_selection(s.main_win, PAT_OP_INTERP_XXYY, 0, 0) != 0)
            state.SkipWithError("interpolation failed");
        // Without the undo, every later iteration would interpolate values that were already
        // interpolated.
        execute_undo(&e->undo);
    }
    state.counters["events_per_s"] =
        benchmark::Counter(double(state.iterations()) * k_tracks * k_lines, benchmark::Counter::kIsRate);
    s.stop();
}
BENCHMARK(BM_PatInterpolateUndo)->Unit(benchmark::kMillisecond);

}  // namespace
