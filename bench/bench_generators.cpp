// Each generator type playing held voices (16; the Kicker and the Vorbis player 4, DrumSynth 8) for one
// second in network blocks at 44100 Hz.  Time per iteration is the cost of
// one second of all voices; "voice_frames" gives the cost per voice per
// frame, and "realtime_voices" how many voices one core renders in real time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/codecs/sound/sound_codec.h"

#include "engine/runtime/tmem.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/net/tembra.h"

namespace {

constexpr int k_rate = 44100;

struct setting {
    int ctl;
    int32_t value;
};

// prepare (when given) runs after the settings: it may fill chunks and
// finish the set-up again.
using prepare_fn = void (*)(int slot, tembra_net* net);

void play_second(benchmark::State& state, tembra_handler type, std::vector<setting> settings, int voices = 16,
                 prepare_fn prepare = nullptr) {
    auto* net = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "bench"));
    tembra_init(TEMBRA_NET_NO_MIDI | TEMBRA_NET_NO_VISUALIZER, k_rate, 125, 6, nullptr, 0x02010201, net);
    const int slot = tembra_add_module(-1, type, nullptr, 0, 0, 0, 0, 125, 6, net);
    tembra_send_cmd(slot, TEMBRA_CMD_SETUP_FINISHED, net);
    tembra_module* m = tembra_get_module(slot, net);
    for (setting s : settings) *m->ctls[s.ctl].value = s.value;
    if (prepare) prepare(slot, net);
    const int block = net->max_block;
    tembra_event render{};
    render.command = TEMBRA_CMD_RENDER;
    for (auto _ : state) {
        // The notes start again each second (a kick is over within it).
        tembra_send_cmd(slot, TEMBRA_CMD_CLEAN, net);
        for (int v = 0; v < voices; v++) {
            tembra_event e{};
            e.command = TEMBRA_CMD_NOTE_ON;
            e.id = v + 1;
            e.arg2 = 256;
            e.pitch = 30720 - 256 * (36 + 2 * v);
            tembra_handle_event(slot, &e, net);
        }
        for (int done = 0; done < k_rate; done += block) {
            m = tembra_get_module(slot, net);
            m->span_pos = 0;
            m->span_len = block;
            benchmark::DoNotOptimize(m->handler(slot, &render, net));
            tembra_fill_outputs(0, block, TEMBRA_WRITTEN, m);
            benchmark::DoNotOptimize(m->out[0][0]);
        }
    }
    const double seconds = double(state.iterations());
    state.counters["voice_frames"] =
        benchmark::Counter(seconds * k_rate * voices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_voices"] = benchmark::Counter(seconds * voices, benchmark::Counter::kIsRate);
    tembra_close(net);
}

// Long envelopes so that every voice sounds for the whole second.
void BM_Kicker(benchmark::State& s) { play_second(s, tembra_kicker, {{7, 4}, {4, 512}, {6, 0}}, 4); }
void BM_FmHQ(benchmark::State& s) { play_second(s, tembra_fm, {{15, 16}, {16, 0}, {5, 64}}); }
void BM_FmLQ(benchmark::State& s) { play_second(s, tembra_fm, {{15, 16}, {16, 2}, {5, 64}}); }
// Drums of octaves 3 and 4 at Bass length 256, 8 voices.
void BM_DrumSynth(benchmark::State& s) { play_second(s, tembra_drumsynth, {{2, 8}, {6, 256}}, 8); }
// Detuned saws through a resonant low-pass (HQ: averaged oscillators, two
// filter steps a frame), and the 32-partial harmonics waveform.
void BM_AnalogSawHQ(benchmark::State& s) {
    play_second(s, tembra_analog_generator, {{17, 0}, {1, 1}, {8, 1010}, {9, 1}, {11, 500}});
}
void BM_AnalogSawLQ(benchmark::State& s) {
    play_second(s, tembra_analog_generator, {{17, 2}, {1, 1}, {8, 1010}, {9, 1}, {11, 500}});
}
void BM_AnalogHarmonicsHQ(benchmark::State& s) { play_second(s, tembra_analog_generator, {{17, 0}, {1, 16}}); }
void BM_GeneratorTriangle(benchmark::State& s) { play_second(s, tembra_generator, {{5, 16}, {6, 0}, {3, 200}}); }
void BM_GeneratorSin(benchmark::State& s) { play_second(s, tembra_generator, {{5, 16}, {6, 0}, {1, 5}, {3, 200}}); }
// FMX: the default two-operator patch, and all five operators in a chain
// (1 into 2 into 3 into 4 into 5) with feedback on operator 1.
void BM_FmxDefault(benchmark::State& s) { play_second(s, tembra_fmx, {{3, 16}}); }
void BM_FmxFiveOps(benchmark::State& s) {
    play_second(s, tembra_fmx, {{3, 16}, {114, 16}, {115, 8}, {116, 4}, {49, 1}, {50, 1}, {51, 1}, {104, 8000}});
}
// Rendered at 8000 Hz and resampled.
void resetup(int slot, tembra_net* net) {
    tembra_send_ctl(slot, 2, 0, net);
    tembra_send_cmd(slot, TEMBRA_CMD_SETUP_FINISHED, net);
}
void BM_FmxRate8000(benchmark::State& s) { play_second(s, tembra_fmx, {{3, 16}}, 16, resetup); }
// SpectraVoice, interpolated (HQ) and not (LQ).
void BM_SpectraVoiceHQ(benchmark::State& s) { play_second(s, tembra_spectravoice, {{4, 16}, {5, 0}}); }
void BM_SpectraVoiceLQ(benchmark::State& s) { play_second(s, tembra_spectravoice, {{4, 16}, {5, 2}}); }

// Vorbis player: its 4 voices on a looping 10-second stereo file, at the
// file's speed and (interpolated) at the notes' pitches.
void load_ogg(int slot, tembra_net* net) {
    char path[] = "/tmp/zintra_bench_XXXXXX.ogg";
    const int fd = mkstemps(path, 4);
    if (fd < 0) return;
    close(fd);
    constexpr int k_frames = 10 * k_rate;
    std::vector<int16_t> pcm(2 * size_t(k_frames));
    for (size_t i = 0; i < pcm.size(); i++) pcm[i] = int16_t(10000 * std::sin(0.01 * double(i) + 0.3 * std::sin(0.0007 * double(i))));
    tfs_sound_encoder enc{};
    if (tfs_sound_encoder_init(nullptr, path, 0, 3, 1, k_rate, 2, k_frames, 0, &enc) == 0) {
        tfs_sound_encoder_write(&enc, pcm.data(), k_frames);
        tfs_sound_encoder_deinit(&enc);
        vplayer_load_copy(slot, path, 0, net);
    }
    unlink(path);
}
void BM_VorbisPlayerOwnSpeed(benchmark::State& s) { play_second(s, tembra_vorbis_player, {{5, 4}, {6, 1}}, 4, load_ogg); }
void BM_VorbisPlayerPitched(benchmark::State& s) {
    play_second(s, tembra_vorbis_player, {{5, 4}, {6, 1}, {1, 0}}, 4, load_ogg);
}
// At Transpose 256 (set after the load, which sets it for the file's
// rate) every note steps over hundreds of frames; one voice and four.
void load_ogg_transposed(int slot, tembra_net* net) {
    load_ogg(slot, net);
    *tembra_get_module(slot, net)->ctls[3].value = 256;
}
void BM_VorbisPlayerTranspose256(benchmark::State& s) {
    play_second(s, tembra_vorbis_player, {{5, 4}, {6, 1}, {1, 0}}, int(s.range(0)), load_ogg_transposed);
}

}  // namespace

BENCHMARK(BM_Kicker)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FmHQ)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FmLQ)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrumSynth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalogSawHQ)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalogSawLQ)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalogHarmonicsHQ)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeneratorTriangle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeneratorSin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FmxDefault)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FmxFiveOps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FmxRate8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpectraVoiceHQ)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpectraVoiceLQ)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VorbisPlayerOwnSpeed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VorbisPlayerPitched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VorbisPlayerTranspose256)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
