// Projects and sessions through the main window, on the offscreen display:
// a big song (256 patterns of 32 tracks x 256 lines full of notes, 300
// modules) saved, loaded, and written by the autosave, which blocks the
// main thread while it writes.  The counter "MB_per_s" is the file's size
// over the time of one pass.
//
// The process works in a private folder below /tmp (its current folder,
// home, configuration and runtime folders), never the user's.
#include "bench_support.h"
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/shell/zintra_entry.h"
#include "app/shell/zintra_proj.h"
#include "app/shell/zintra_stack.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm.h"
#include "platform/display.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"

namespace {

// Times saving, loading and autosaving one large generated project. A single session_bench, built
// on the first call to bench(), starts the window system, opens the main window and fills its
// engine; the three benchmarks share it and so work through the same window. Each one checks ok
// first, because the set-up can stop early. The rates come from file sizes read after the loop, so
// reading the size is not timed.
constexpr int k_patterns = 256, k_tracks = 32, k_lines = 256, k_modules = 300;

// ok turns true only as the constructor's last step; an early return leaves it false, with d still
// null if the main window was never made.
struct session_bench {
    window_manager wm;
    window* main_win = nullptr;
    zintra_win_data* d = nullptr;
    std::string dir, path;
    bool ok = false;

    session_bench() {
        if (bench_private_home().empty()) return;
        dir = bench_private_home() + "/";
        if (chdir(dir.c_str()) != 0) return;
        path = dir + "song.zintra";
        tolvan_global_init();
        tlog_disable(1, 1);
        // The driver override and the screen size have to be in place before wm_init, which starts
        // the display.
        tconfig_parse_overrides("videodriver=offscreen", '|', nullptr);
        plat_display_offscreen_set_screen(800, 600);
        if (wm_init("bench", 800, 600, 0x4001, &wm) != 0) return;
        window* root = new_window("Desktop", 0, 0, wm.screen_xsize, wm.screen_ysize, 0, nullptr, nullptr, &wm);
        show_window(root);
        main_win = new_window("Zintra", 0, 0, root->xsize, root->ysize, 0, root, zintra_handler, &wm);
        d = main_win ? static_cast<zintra_win_data*>(main_win->data) : nullptr;
        if (!d || !d->engine) return;
        fill(d->engine);
        ok = true;
    }
    ~session_bench() {
        if (d) {
            // The exit request is set before the windows go, and the windows go before the window
            // manager that holds them.
            wm.exit_request = WM_EXIT_NO_SAVE;
            remove_window(wm.root, &wm);
            wm_deinit(&wm);
        }
        tolvan_global_deinit();
    }
    // Lays modules out 20 to a row and patterns 16 to a row: module 47 lands at (280, 80), pattern
    // 35 at (768, 64). With every pattern created, 256 x 256 x 32 = 2,097,152 cells are filled.
    static void fill(zintra_engine* e) {
        tembra_handler amp = tembra_find_type("Amplifier", e->net);
        int first = -1;
        for (int m = 0; m < k_modules; m++) {
            int s = tembra_add_module(-1, amp, nullptr, 0, (m % 20) * 40, (m / 20) * 40, 0, 125, 6, e->net);
            if (first < 0) first = s;
        }
        for (int p = 0; p < k_patterns; p++) {
            int s = zintra_new_pattern(k_lines, k_tracks, (p % 16) * k_lines, (p / 16) * 32, uint32_t(p), e);
            zintra_pattern* pat = zintra_get_pattern(s, e);
            if (!pat) continue;
            for (int l = 0; l < k_lines; l++)
                for (int t = 0; t < k_tracks; t++) {
                    zintra_pattern_event& c = *zintra_cell(pat, l, t);
                    c.note = uint8_t(1 + (l + t + p) % 100);
                    c.velocity = uint8_t(1 + (l * 7 + t) % 128);
                    c.module = uint16_t(first + 1 + (t + p) % k_modules);
                    c.value = uint16_t(l * t);
                }
        }
        zintra_sort_patterns(e);
    }
    double megabytes() const { return double(tfs_get_file_size(path.c_str())) / 1e6; }
};

session_bench& bench() {
    static session_bench b;
    return b;
}

void BM_SaveProject(benchmark::State& state) {
    session_bench& b = bench();
    if (!b.ok) {
        state.SkipWithError("no main window");
        return;
    }
    for (auto _ : state)
        if (save_proj_with_ui_info(b.path.c_str(), b.main_win, 0) != 0) state.SkipWithError("save failed");
    state.counters["MB_per_s"] = benchmark::Counter(b.megabytes() * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond);

void BM_LoadProject(benchmark::State& state) {
    session_bench& b = bench();
    // Saves the song itself, outside the timing, so that loading does not depend on BM_SaveProject
    // having run before.
    if (!b.ok || save_proj_with_ui_info(b.path.c_str(), b.main_win, 0) != 0) {
        state.SkipWithError("nothing to load");
        return;
    }
    for (auto _ : state)
        if (load_proj_with_name(b.path.c_str(), 0, ZINTRA_LOAD_UNSAVED, b.main_win) != 0) state.SkipWithError("load failed");
    state.counters["MB_per_s"] = benchmark::Counter(b.megabytes() * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond);

// One autosave tick of a changed project: the whole session file is written
// on the main thread.
void BM_Autosave(benchmark::State& state) {
    session_bench& b = bench();
    if (!b.ok) {
        state.SkipWithError("no main window");
        return;
    }
    wm_timer timer{};
    b.d->autosave_ms = 60000;
    for (auto _ : state) {
        // Raises the change count so that each tick finds a project changed since the last one.
        // The callback is called directly, so the 60000 ms interval is never waited for.
        b.d->engine->changes.fetch_add(1);
        autosave_timer_callback(b.d, &timer, &b.wm);
    }
    // The caller owns the returned name and frees it. The size of the file after the last tick
    // stands for every pass in the rate.
    char* name = zintra_stack_get_name(b.main_win, 0);
    const double mb = double(tfs_get_file_size(name)) / 1e6;
    tmem_free(name);
    if (mb <= 0) state.SkipWithError("nothing written");
    state.counters["MB_per_s"] = benchmark::Counter(mb * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Autosave)->Unit(benchmark::kMillisecond);

}  // namespace
