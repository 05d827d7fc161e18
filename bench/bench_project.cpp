// The sequencer's own cost: a song of patterns full of notes played
// offline into modules that render nothing.  Reports frames rendered per
// second for 16 and 64 tracks sounding at once.
#include <benchmark/benchmark.h>

#include "engine/runtime/tmem.h"
#include "synth/project/zintra.h"

namespace {

intptr_t silent_handler(int, const tembra_event* e, tembra_net*) {
    switch (e->command) {
    case TEMBRA_CMD_DATA_SIZE: return 16;
    case TEMBRA_CMD_NAME: return reinterpret_cast<intptr_t>("Silent");
    case TEMBRA_CMD_INPUT_CHANNELS:
    case TEMBRA_CMD_OUTPUT_CHANNELS: return 1;
    case TEMBRA_CMD_FLAGS: return TEMBRA_GENERATOR;
    default: return 0;
    }
}

// 16 patterns of 64 lines x 16 tracks in a row, in `lanes` lanes that
// sound together; a note on every line of every track.
zintra_engine* make_song(int lanes) {
    auto* e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "bench"));
    zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO | ZINTRA_NO_UI, 44100, nullptr, nullptr, nullptr,
                       nullptr, e);
    int module = tembra_add_module(-1, silent_handler, nullptr, 0, 0, 0, 0, 125, 6, e->net);
    for (int lane = 0; lane < lanes; lane++)
        for (int p = 0; p < 16; p++) {
            int s = zintra_new_pattern(64, 16, p * 64, lane * 32, uint32_t(p), e);
            zintra_pattern* pat = zintra_get_pattern(s, e);
            for (int l = 0; l < 64; l++)
                for (int t = 0; t < 16; t++) {
                    zintra_pattern_event& c = *zintra_cell(pat, l, t);
                    c.note = uint8_t(30 + (l + t) % 60);
                    c.module = uint16_t(module + 1);
                    c.effect = (t % 4 == 0) ? 0x04 : 0;  // some vibrato to tick
                    c.value = 0x0410;
                }
        }
    zintra_sort_patterns(e);
    zintra_play(-1, e);
    return e;
}

void BM_Sequencer(benchmark::State& state) {
    zintra_engine* e = make_song(int(state.range(0)) / 16);
    int16_t out[1024 * 2];
    zintra_render_request r{};
    for (auto _ : state) {
        r = zintra_render_request{};
        r.frames = 1024;
        r.out_type = 1;
        r.out = out;
        r.out_channels = 2;
        zintra_render(&r, e);
        benchmark::DoNotOptimize(out[0]);
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()) * 1024, benchmark::Counter::kIsRate);
    zintra_engine_deinit(e);
    tmem_free(e);
}
BENCHMARK(BM_Sequencer)->Arg(16)->Arg(64);

}  // namespace
