// The module network's own cost (a chain of pass-through modules rendering
// 20 ms blocks, beyond the copies themselves), the FFT against FFTW, and
// the resampler per frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/runtime/tmem.h"
#include "synth/net/tembra.h"
#include "synth/net/tembra_tables.h"

#if ZINTRA_BENCH_FFTW
#include <fftw3.h>
#endif

namespace {

using clock_type = std::chrono::steady_clock;

// Both handlers here are minimal modules, so the network benchmark times the network and not sound
// synthesis. It links one generator and a chain of copying modules into slot 0, renders a block
// per iteration, then times a plain copy loop for the same number of blocks and subtracts it. The
// FFT benchmark follows the same pattern: it counts its own runs and repeats that many with FFTW
// on equal input. The resampler benchmark needs a network and a module slot only to create the
// resampler, and never renders the network itself.
intptr_t source(int slot, const tembra_event* e, tembra_net* net) {
    switch (e->command) {
    case TEMBRA_CMD_OUTPUT_CHANNELS: return 2;
    case TEMBRA_CMD_FLAGS: return TEMBRA_GENERATOR;
    case TEMBRA_CMD_RENDER: {
        tembra_module* m = &net->modules[slot];
        // Each sample gets its own buffer index as its value, and only the current span is
        // touched: with span_pos 100 and span_len 50, indexes 100 to 149 receive 100 to 149.
        for (int c = 0; c < 2; c++)
            for (int i = m->span_pos; i < m->span_pos + m->span_len; i++) m->out[c][i] = int16_t(i);
        return TEMBRA_WRITTEN;
    }
    default: return 0;
    }
}

// Copies the span and nothing around it, so a block split into several spans still comes out
// whole. Samples are 16-bit, hence the factor 2: a span of 882 frames copies 1764 bytes per
// channel.
intptr_t pass(int slot, const tembra_event* e, tembra_net* net) {
    switch (e->command) {
    case TEMBRA_CMD_INPUT_CHANNELS:
    case TEMBRA_CMD_OUTPUT_CHANNELS: return 2;
    case TEMBRA_CMD_FLAGS: return TEMBRA_EFFECT;
    case TEMBRA_CMD_RENDER: {
        tembra_module* m = &net->modules[slot];
        for (int c = 0; c < 2; c++)
            std::memcpy(m->out[c] + m->span_pos, m->in[c] + m->span_pos, size_t(m->span_len) * 2);
        return TEMBRA_WRITTEN;
    }
    default: return 0;
    }
}

// Also the divisor of both counters and the length of the copy baseline, so changing it keeps the
// results per module.
constexpr int k_modules = 100;

// Source -> 100 pass-through modules -> Output, 882-frame blocks at
// 44100 Hz.  "net_ns_per_module" is the whole cost per module and block;
// "beyond_copy_ns" subtracts the four channel copies (mix in, pass through)
// that each module needs anyway.
void NetPassThroughChain(benchmark::State& state) {
    auto* net = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "bench"));
    tembra_init(TEMBRA_NET_NO_VISUALIZER | TEMBRA_NET_NO_MIDI, 44100, 125, 6, nullptr, 0, net);
    int prev = tembra_add_module(-1, source, "src", 0, 0, 0, 0, 125, 6, net);
    for (int i = 0; i < k_modules; i++) {
        int s = tembra_add_module(-1, pass, nullptr, 0, 0, 0, 0, 125, 6, net);
        // The receiving module is the first argument and the feeding one the second. After the
        // loop prev is the last pass module, which is then linked into slot 0.
        tembra_toggle_link(s, prev, net);
        prev = s;
    }
    tembra_toggle_link(0, prev, net);
    const int n = net->max_block;
    auto t0 = clock_type::now();
    int64_t blocks = 0;
    for (auto _ : state) {
        tembra_render_begin(net);
        tembra_render_end(net);
        tembra_render_setup(n, 0, nullptr, 0, 0, net);
        tembra_render_net(net);
        // Slot 0 is the end of the chain, so reading its last input sample keeps the result of the
        // whole render in use.
        benchmark::DoNotOptimize(net->modules[0].in[0][n - 1]);
        blocks++;
    }
    double net_ns = std::chrono::duration<double, std::nano>(clock_type::now() - t0).count() / double(blocks);

    std::vector<int16_t> a(size_t(n) * 2), b(size_t(n) * 2);
    auto t1 = clock_type::now();
    for (int64_t k = 0; k < blocks; k++) {
        // Four copies per module stand for two channels mixed in and two passed through. c & 1
        // picks the channel, so with n = 882 the offsets run 0, 882, 0, 882. ClobberMemory keeps
        // the compiler from dropping the identical copies.
        for (int m = 0; m < k_modules; m++)
            for (int c = 0; c < 4; c++) {
                std::memcpy(b.data() + (c & 1) * n, a.data() + (c & 1) * n, size_t(n) * 2);
                benchmark::ClobberMemory();
            }
    }
    double copy_ns = std::chrono::duration<double, std::nano>(clock_type::now() - t1).count() / double(blocks);
    state.counters["net_ns_per_module"] = net_ns / k_modules;
    // With 50,000 ns per block for the network and 20,000 ns for the copies, the counters show 500
    // and 300.
    state.counters["beyond_copy_ns"] = (net_ns - copy_ns) / k_modules;
    tembra_close(net);
}
BENCHMARK(NetPassThroughChain);

// Keeps the untouched input in src_re and src_im beside the working arrays re and im, because the
// transform overwrites its input.
struct fft_data {
    std::vector<float> re, im, src_re, src_im;
    explicit fft_data(int n) : re(size_t(n)), im(size_t(n)), src_re(size_t(n)), src_im(size_t(n)) {
        for (int i = 0; i < n; i++) {
            src_re[size_t(i)] = float(std::sin(i * 0.37));
            src_im[size_t(i)] = float(std::cos(i * 0.11));
        }
    }
};

// Zintra's FFT on split arrays; when FFTW is there the same run times an
// FFTW_MEASURE plan on the same data and reports the ratio (ours / FFTW).
void Fft(benchmark::State& state) {
    const int n = int(state.range(0));
    fft_data d(n);
    int64_t runs = 0;
    auto t0 = clock_type::now();
    for (auto _ : state) {
        // Without this reload each run would transform the previous run's output. The reload is
        // part of the measured time.
        std::memcpy(d.re.data(), d.src_re.data(), size_t(n) * 4);
        std::memcpy(d.im.data(), d.src_im.data(), size_t(n) * 4);
        // The imaginary array is passed before the real one.
        tembra_do_fft(0, d.im.data(), d.re.data(), n);
        benchmark::DoNotOptimize(d.re[1]);
        runs++;
    }
    double ours = std::chrono::duration<double, std::nano>(clock_type::now() - t0).count() / double(runs);
    state.counters["ns"] = ours;
#if ZINTRA_BENCH_FFTW
    auto* buf = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * size_t(n)));
    // FFTW_MEASURE overwrites buf while planning, so the plan is made before any data is stored,
    // and before the clock starts.
    fftwf_plan plan = fftwf_plan_dft_1d(n, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
    auto t1 = clock_type::now();
    for (int64_t k = 0; k < runs; k++) {
        // Refilling the interleaved buffer is timed too, as the counterpart of the two memcpy
        // calls above.
        for (int i = 0; i < n; i++) {
            buf[i][0] = d.src_re[size_t(i)];
            buf[i][1] = d.src_im[size_t(i)];
        }
        fftwf_execute(plan);
        benchmark::DoNotOptimize(buf[1][0]);
    }
    double theirs = std::chrono::duration<double, std::nano>(clock_type::now() - t1).count() / double(runs);
    state.counters["fftw_ns"] = theirs;
    // Above 1 means FFTW is faster: 1500 ns against 1000 ns gives 1.5.
    state.counters["ratio_to_fftw"] = ours / theirs;
    fftwf_destroy_plan(plan);
    fftwf_free(buf);
#endif
}
BENCHMARK(Fft)->Arg(256)->Arg(1024)->Arg(4096);

// 44100 -> 48000 Hz, one 20 ms block of output per iteration.
void ResamplerPerFrame(benchmark::State& state) {
    auto* net = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "bench"));
    tembra_init(TEMBRA_NET_NO_VISUALIZER | TEMBRA_NET_NO_MIDI, 48000, 125, 6, nullptr, 0, net);
    int slot = tembra_add_module(-1, pass, nullptr, 0, 0, 0, 0, 125, 6, net);
    tembra_resampler* r = tembra_resampler_new(net, slot, 44100, 48000, 0, 0);
    int16_t* in[2] = {tembra_resampler_input_buf(r, 0), tembra_resampler_input_buf(r, 1)};
    std::vector<int16_t> l(size_t(net->max_block)), rr(size_t(net->max_block));
    int16_t* out[2] = {l.data(), rr.data()};
    const int frames = net->max_block;
    for (auto _ : state) {
        // k is the number of input frames to supply for this block, near 960 * 44100 / 48000 = 882
        // for 960 output frames.
        int k = tembra_resampler_set_pos(r, 0, frames);
        // The new samples start at index 2 and end at k + 1; the first two entries of each buffer
        // are left as they are.
        for (int c = 0; c < 2; c++)
            for (int i = 0; i < k; i++) in[c][2 + i] = int16_t(i * 13);
        tembra_resampler_render(r, 1, in, out, 2, 0);
        benchmark::DoNotOptimize(l[size_t(frames) - 1]);
    }
    // Items are output frames, not input frames.
    state.SetItemsProcessed(state.iterations() * frames);
    tembra_resampler_free(r);
    tembra_close(net);
}
BENCHMARK(ResamplerPerFrame);

}  // namespace
