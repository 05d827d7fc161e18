// The longest hold of a module's mutex by each action that takes one, over
// a 10-minute 44.1 kHz stereo 16-bit sample: loading into a Sampler, the
// sample editor's whole-sample commands, conversions and effects, the end
// of a recording take, the save commands of a project or module save, and
// the MetaModule's Load and Save, and a 3-minute OGG file loaded into a
// Vorbis player.  Target: no hold over 1 ms.  The render
// only tries the mutex: while it is held the module plays nothing.  Each
// action runs once (the benchmark's one iteration); the counters are the
// longest hold and the whole action, in ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/core/zintra_win.h"
#include "bench_app.h"
#include "tests/app/sample_editor/mutex_holds.h"

namespace {

constexpr uint32_t k_frames = 44100u * 600u;

void BM_MutexHolds(benchmark::State& state) {
    window_manager wm{};
    window* main_win = bench_app_start(&wm, 1280, 720);
    if (!main_win) {
        state.SkipWithError("the main window did not start");
        return;
    }
    show_window(main_win);
    const std::string dir = (std::filesystem::temp_directory_path() / "zintra_bench_holds").string() + "/";
    std::filesystem::create_directories(dir);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);  // the raw sample clipboard is written to the current folder
    holds::rig r;
    r.ogg_frames = 44100u * 180u;
    if (!r.start(static_cast<zintra_win_data*>(main_win->data)->engine, &wm, dir, k_frames)) {
        state.SkipWithError("the Sampler, MetaModule or Vorbis player did not start");
    } else {
        for (auto _ : state) {
            int64_t worst = 0;
            for (const holds::action& a : holds::actions()) {
                const holds::result res = holds::run(r, a);
                std::printf("%-46s %s longest hold %9.3f ms of %10.3f ms\n", res.name, res.ok ? "  " : "!!",
                            double(res.longest_ns) / 1e6, double(res.total_ns) / 1e6);
                worst = std::max(worst, res.longest_ns);
            }
            state.counters["worst_hold_ms"] = double(worst) / 1e6;
        }
    }
    std::filesystem::current_path(cwd);
    std::filesystem::remove_all(dir);
    bench_app_stop(&wm);
}
BENCHMARK(BM_MutexHolds)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
