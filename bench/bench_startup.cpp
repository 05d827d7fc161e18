// Start-up and command-line renders.
//
// BM_StartupToFirstFrame: one pass of the engine in this process, from the
// global start-up through the window manager (offscreen display) and the
// application to the first frame step; the shut-down is outside the timing.
// BM_RenderSong/<folder>/<song>: `zintra -o out.wav song` as a whole
// process, start to exit; the counter "x_realtime" is the song's length over
// the wall time (how many times faster than real time), "idle_ms" the wall
// time beyond the process's processor time (the best run; target 20 ms).
//
// The program runs with a home, configuration and runtime folder of its own
// below /tmp (bench_private_home), never the user's.
#include "bench_support.h"
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/zintra_app.h"
#include "app/shell/zintra_entry.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tlog.h"
#include "engine/wm/wm.h"
#include "engine/wm/wm_event.h"
#include "platform/display.h"

namespace {

namespace fs = std::filesystem;

std::string corpus_dir() {
    const char* c = getenv("ZINTRA_CORPUS");
    return (c && *c) ? c : ZINTRA_DEFAULT_CORPUS;
}

void BM_StartupToFirstFrame(benchmark::State& state) {
    if (bench_private_home().empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    tlog_set_console_switch(1);
    plat_display_offscreen_set_screen(1024, 768);
    static char prog[] = "prog";
    static char* args[] = {prog};
    static window_manager wm;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        tolvan_global_init();
        tconfig_parse_overrides("videodriver=offscreen|audiodriver=null|auto_session_restore=0|startmsg=1", '|',
                                nullptr);
        wm.entry = wm_entry_block{};
        wm.entry.argc = 1;
        wm.entry.argv = args;
        if (wm_init(zintra_window_title, ZINTRA_WM_XSIZE, ZINTRA_WM_YSIZE, ZINTRA_WM_FLAGS, &wm) != 0) {
            tolvan_global_deinit();
            state.SkipWithError("no window manager");
            break;
        }
        if (app_init(&wm) != 0) {
            wm_deinit(&wm);
            tolvan_global_deinit();
            state.SkipWithError("the application did not start");
            break;
        }
        window_event ev{};
        wm_process_event(&ev, &wm);
        wm_frame_step(&wm);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        wm.exit_request = WM_EXIT_NO_SAVE;
        app_deinit(&wm);
        wm_deinit(&wm);
        tolvan_global_deinit();
    }
}
BENCHMARK(BM_StartupToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Seconds of 16-bit stereo sound at 44100 Hz in a WAV file written by us.
double wav_seconds(const std::string& path) {
    std::error_code ec;
    auto bytes = fs::file_size(path, ec);
    return ec || bytes < 44 ? 0.0 : double(bytes - 44) / (4.0 * 44100.0);
}

void bm_song(benchmark::State& state, const std::string& song) {
    if (bench_private_home().empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string out = bench_private_home() + "/out.wav";
    double best = 1e30, length = 0, idle = 1e30;
    for (auto _ : state) {
        bench_usage used;
        const double s = bench_timed_run({ZINTRA_PROGRAM, "-ncl", "-nfl", "-o", out, song}, &used);
        if (s < 0) {
            state.SkipWithError("the render failed");
            break;
        }
        state.SetIterationTime(s);
        best = std::min(best, s);
        idle = std::min(idle, s - used.cpu_s);
        length = wav_seconds(out);
    }
    state.counters["song_s"] = length;
    // Wall time beyond the process's processor time: waits in start-up,
    // render and shut-down.  Target: at most 20 ms.
    state.counters["idle_ms"] = idle < 1e30 ? std::max(0.0, idle) * 1000 : 0;
    state.counters["x_realtime"] = best > 0 ? length / best : 0;
    fs::remove(out);
}

const bool registered = [] {
    for (const fs::path& p : bench_corpus_songs(corpus_dir())) {
        const std::string name = "BM_RenderSong/" + p.parent_path().filename().string() + "/" + p.filename().string();
        benchmark::RegisterBenchmark(name.c_str(), bm_song, p.string())
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    return true;
}();

}  // namespace
