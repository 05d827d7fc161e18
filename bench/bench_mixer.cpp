// The stream mixer with all sixteen slots playing: one direct writer and
// fifteen slots summed through the mix buffer, per device block.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/runtime/tconfig.h"
#include "engine/runtime/ttime.h"
#include "engine/sound/tsound.h"

namespace {

// Slot callback for the benchmark: writes frames times channels interleaved samples at one
// constant level that depends on the slot. In int16, slot 0 gives 1000 and slot 15 gives 16000, so
// the sixteen levels add up to 136000, beyond the int16 range; in float they add up to about 1.36.
int fill(tolvan_sound* s, int slot) {
    tolvan_sound_slot& sl = s->slots[slot];
    size_t n = size_t(sl.frames) * size_t(s->out_channels);
    if (s->out_type == TOLVAN_SOUND_FLOAT) {
        auto* out = static_cast<float*>(sl.out);
        for (size_t i = 0; i < n; i++) out[i] = 0.01f * float(slot + 1);
    } else {
        auto* out = static_cast<int16_t*>(sl.out);
        for (size_t i = 0; i < n; i++) out[i] = int16_t(1000 * (slot + 1));
    }
    return 1;
}

void mixer_16_slots(benchmark::State& state, int type) {
    ttime_global_init();
    tconfig_init(nullptr);
    tolvan_sound_global_init();
    tolvan_sound_host wm;
    tolvan_sound snd;
    // No device is opened, so blocks are produced only when the loop below asks for them.
    tolvan_sound_init(&snd, &wm, type, 44100, 2, TOLVAN_SOUND_NO_DEVICE);
    for (int i = 0; i < TOLVAN_SOUND_SLOTS; i++) {
        tolvan_sound_stream_open(&snd, i, fill, nullptr);
        tolvan_sound_stream_play(&snd, i);
    }
    const int frames = int(state.range(0));
    // Bytes for one block: frames times 2 channels times the sample size, so 4096 int16 frames
    // need 16384 bytes. The 2 must match the channel count given to tolvan_sound_init.
    std::vector<uint8_t> out(size_t(frames) * 2 * size_t(tolvan_sound_sample_bytes(type)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(tolvan_sound_render_external(&snd, out.data(), frames, frames, 0));
        // Makes the compiler treat the block as read, so its writes are not dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);  // frames mixed
    tolvan_sound_deinit(&snd);
}

void BM_Mixer16SlotsInt16(benchmark::State& state) { mixer_16_slots(state, TOLVAN_SOUND_INT16); }
void BM_Mixer16SlotsFloat(benchmark::State& state) { mixer_16_slots(state, TOLVAN_SOUND_FLOAT); }

}  // namespace

BENCHMARK(BM_Mixer16SlotsInt16)->Arg(4096)->Arg(16384);
BENCHMARK(BM_Mixer16SlotsFloat)->Arg(4096)->Arg(16384);
