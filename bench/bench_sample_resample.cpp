// Resampling a 10-minute 48 kHz stereo 16-bit sample (28.8 M frames) to
// 44.1 kHz with each interpolation.  Counter: output frames per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "app/sample_editor/sample_editor.h"

namespace {

// Builds a fixed pseudo-random byte buffer once, then times one full conversion of it per
// iteration for the interpolation arguments 0, 1 and 2. The input and the output buffer are made
// before the timed loop, so allocation and filling stay out of the result.
constexpr uint32_t k_frames = 10 * 60 * 48000;

const std::vector<uint8_t>& source() {
    static const std::vector<uint8_t> s = [] {
        std::vector<uint8_t> v(size_t(k_frames) * 4);
        uint32_t x = 1;
        for (size_t i = 0; i < v.size(); i++) {
            // Unsigned arithmetic wraps modulo 2^32, so each run gets the same bytes: the first x
            // is 1015568748, whose top byte is 60.
            x = x * 1664525u + 1013904223u;
            v[i] = uint8_t(x >> 24);
        }
        return v;
    }();
    return s;
}

void BM_SampleResample(benchmark::State& state) {
    const int interp = int(state.range(0));
    const double q = 44100.0 / 48000.0;
    const uint32_t n = uint32_t(double(k_frames) * q);
    const std::vector<uint8_t>& src = source();
    std::vector<uint8_t> out(size_t(n) * 4);
    for (auto _ : state) {
        sample_resample_frames(src.data(), k_frames, 1, 2, q, interp, out.data(), n);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frames/s"] = benchmark::Counter(double(n) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SampleResample)->Arg(0)->Arg(1)->Arg(2)->ArgName("interp")->Unit(benchmark::kMillisecond);

}  // namespace
