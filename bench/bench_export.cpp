// Offline export of a small song: a few hundred notes over several
// generators into a chain of effects, rendered and written as a 16-bit WAV
// file.  Reports the speed as a multiple of real time and the peak of the
// tracked memory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "engine/runtime/tmem.h"
#include "synth/project/zintra_export.h"

namespace {

zintra_engine* make_song() {
    auto* e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "bench"));
    zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO | ZINTRA_NO_UI, 44100, nullptr, nullptr, nullptr,
                       nullptr, e);
    tembra_net* net = e->net;
    auto add = [&](const char* type) {
        return tembra_add_module(-1, tembra_find_type(type, net), type, 0, 0, 0, 0, e->bpm, e->speed, net);
    };
    int filter = add("Filter"), echo = add("Echo"), delay = add("Delay");
    tembra_toggle_link(echo, filter, net);
    tembra_toggle_link(0, echo, net);
    tembra_toggle_link(0, delay, net);
    const char* gens[] = {"Generator", "FM", "DrumSynth", "Kicker"};
    int mods[4];
    for (int i = 0; i < 4; i++) {
        mods[i] = add(gens[i]);
        tembra_toggle_link(i % 2 ? delay : filter, mods[i], net);
    }
    // 4 patterns of 64 lines x 4 tracks, a note every other line: 512 notes.
    for (int p = 0; p < 4; p++) {
        int s = zintra_new_pattern(64, 4, p * 64, 0, uint32_t(p), e);
        zintra_pattern* pat = zintra_get_pattern(s, e);
        for (int l = 0; l < 64; l += 2)
            for (int t = 0; t < 4; t++) {
                zintra_pattern_event& c = *zintra_cell(pat, l, t);
                c.note = uint8_t(36 + (l * 7 + t * 5) % 36);
                c.module = uint16_t(mods[t] + 1);
            }
    }
    return e;
}

void BM_ExportWav16(benchmark::State& state) {
    zintra_engine* e = make_song();
    char tmpl[] = "/tmp/zintra_bench_export_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    std::string path = std::string(dir ? dir : "/tmp") + "/song.wav";
    double song = double(zintra_get_proj_frames(e)) / 44100.0, wall = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int r = zintra_export_to_wav(path.c_str(), 1, 1, 0, 0, 0, nullptr, nullptr, e);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (r != 0) state.SkipWithError("export failed");
    }
    state.counters["x_realtime"] = wall > 0 ? song * double(state.iterations()) / wall : 0;
    state.counters["peak_mem_kb"] = double(tmem_get_peak_bytes()) / 1024.0;
    std::remove(path.c_str());
    if (dir) rmdir(dir);
    zintra_engine_deinit(e);
    tmem_free(e);
}
BENCHMARK(BM_ExportWav16)->Unit(benchmark::kMillisecond);

}  // namespace
