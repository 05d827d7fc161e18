// Each effect type rendering one second of stereo sound (a 440 Hz sine at
// half scale) in network blocks at 44100 Hz.  Time per iteration is the
// cost of one second; the frames counter gives the cost per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "engine/runtime/tmem.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/net/tembra.h"

namespace {

// Measures what each effect costs by calling its handler directly with a render command.
// render_second builds a network around one module, stores the controller values, ends the set-up
// and then feeds the module a sine block by block until a second is covered. The network is built
// once, outside the timed loop, so whatever state an effect keeps carries over from one iteration
// to the next. The registrations at the end supply the handler and the settings.
constexpr int k_rate = 44100;

struct setting {
    int ctl;
    int32_t value;
};

// The settings are written in list order through the controllers' value pointers and not sent as
// events; an empty list keeps what tembra_add_module set. Each index has to exist in the module's
// table.
void render_second(benchmark::State& state, tembra_handler type, std::vector<setting> settings) {
    auto* net = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "bench"));
    tembra_init(TEMBRA_NET_NO_MIDI | TEMBRA_NET_NO_VISUALIZER, k_rate, 125, 6, nullptr, 0x02010201, net);
    const int slot = tembra_add_module(-1, type, nullptr, 0, 0, 0, 0, 125, 6, net);
    tembra_module* m = tembra_get_module(slot, net);
    // Values stored before the set-up ends, as a loaded project has them.
    for (setting s : settings) *m->ctls[s.ctl].value = s.value;
    tembra_send_cmd(slot, TEMBRA_CMD_SETUP_FINISHED, net);
    // The lookup is repeated after calls that may change the module table, here and below, so that
    // no old pointer is used.
    m = tembra_get_module(slot, net);
    // Modulator: a carrier and a modulator linked to its input.
    int src[2] = {-1, -1};
    if (m->flags & TEMBRA_INPUTS_APART)
        for (int i = 0; i < 2; i++) {
            src[i] = tembra_add_module(-1, tembra_default_handler, nullptr, 0, 0, 0, 0, 125, 6, net);
            tembra_add_link(1, slot, src[i], i, net);
            m = tembra_get_module(slot, net);
        }
    const int block = net->max_block;
    // The extra block covers the last round, which may start just before k_rate: with a block of
    // 1024 it starts at 44032 and reads up to sample 45055, inside the 45124 samples held.
    std::vector<int16_t> sine(k_rate + size_t(block));
    for (size_t i = 0; i < sine.size(); i++)
        sine[i] = int16_t(std::lround(2048 * std::sin(2 * std::numbers::pi * 440 * double(i) / k_rate)));
    tembra_event render{};
    render.command = TEMBRA_CMD_RENDER;
    for (auto _ : state) {
        for (int done = 0; done < k_rate; done += block) {
            m = tembra_get_module(slot, net);
            for (int c = 0; c < 2; c++) {
                // The inputs are written again for every block, so whatever the handler leaves in
                // them does not reach the next round. Both channels get the same sine.
                std::memcpy(m->in[c], &sine[size_t(done)], size_t(block) * 2);
                m->in_start[c] = 0;
                // This loop does not render the source modules; their output buffers are filled by
                // hand with the same sine. For effects without separate inputs both entries are -1
                // and nothing is copied.
                for (int s : src)
                    if (s >= 0) std::memcpy(tembra_get_module(s, net)->out[c], &sine[size_t(done)], size_t(block) * 2);
            }
            m->span_pos = 0;
            m->span_len = block;
            benchmark::DoNotOptimize(m->handler(slot, &render, net));
            benchmark::DoNotOptimize(m->out[0][0]);
        }
    }
    // Rate and invert together give seconds per frame: an iteration of 441 microseconds over 44100
    // frames shows as 10 ns. Frames past k_rate in the last block are not counted.
    state.counters["frames"] = benchmark::Counter(double(state.iterations()) * k_rate, benchmark::Counter::kIsRate |
                                                                                          benchmark::Counter::kInvert);
    tembra_close(net);
}

}  // namespace

// Each pair is a controller index and its value: here controller 0 gets 300, 4 gets 64 and 2 gets
// 140.
BENCHMARK_CAPTURE(render_second, amplifier, tembra_amplifier, {{0, 300}, {4, 64}, {2, 140}})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, lfo_sin, tembra_lfo, {})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, lfo_sin_high, tembra_lfo, {{12, 3}})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, dc_blocker, tembra_dc_blocker, {})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, distortion, tembra_distortion, {{1, 9}, {2, 200}, {3, 12}, {4, 11025}, {5, 40}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, modulator_mul, tembra_modulator, {})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, modulator_phase, tembra_modulator, {{1, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, waveshaper, tembra_waveshaper, {{1, 200}})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, eq, tembra_eq, {{0, 400}, {2, 100}})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, smooth, tembra_smooth, {})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, vocal_filter, tembra_vocal_filter, {{4, 100}})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, filter_hq, tembra_filter, {{1, 3000}, {2, 800}, {9, 128}})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, filter_lq_48db, tembra_filter, {{1, 3000}, {5, 2}, {12, 3}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, filter_pro, tembra_filter_pro, {{2, 3000}, {6, 20000}})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, filter_pro_8_stages_lfo, tembra_filter_pro, {{2, 3000}, {8, 7}, {13, 16384}, {16, 2}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, fft_stereo, tembra_fft, {{1, 1}})->Unit(benchmark::kMicrosecond);
// Keeps the {1, 1} of fft_stereo and sets five more controllers, so the gap between the two times
// is what those settings cost.
BENCHMARK_CAPTURE(render_second, fft_stereo_4x_ops, tembra_fft,
                  {{1, 1}, {3, 2}, {6, 8000}, {11, 5000}, {14, 1000}, {9, 4000}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, compressor_peak, tembra_compressor, {{1, 128}})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, compressor_zero_latency, tembra_compressor, {{1, 128}, {5, 2}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, delay_feedback, tembra_delay, {{10, 16384}})->Unit(benchmark::kMicrosecond);
// Differs from delay_feedback in controller 12 alone, so the two times can be compared directly.
BENCHMARK_CAPTURE(render_second, delay_allpass, tembra_delay, {{10, 16384}, {12, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, echo, tembra_echo, {})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, echo_lp, tembra_echo, {{7, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, vibrato, tembra_vibrato, {{1, 64}})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, flanger, tembra_flanger, {})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, flanger_hz_sin, tembra_flanger, {{5, 2}, {6, 128}, {7, 1}, {9, 2}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, loop_repeat, tembra_loop, {{1, 100}, {3, 1}, {5, 5}})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, loop_pingpong_endless, tembra_loop, {{1, 100}, {3, 128}, {4, 1}, {5, 5}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, pitch_shifter_hq, tembra_pitch_shifter, {{1, 720}})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, pitch_shifter_lq_feedback, tembra_pitch_shifter, {{1, 540}, {3, 64}, {5, 2}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, reverb_hq, tembra_reverb, {})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render_second, reverb_lq_mono, tembra_reverb, {{6, 3}, {7, 2}})->Unit(benchmark::kMicrosecond);
