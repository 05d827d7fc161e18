// int_sqrt: speed against the double-precision square root, and (with
// --exhaustive) a check of every 32-bit input against the exact nearest
// integer, spread over the machine's cores:
//   build/bench/bench/bench_int_sqrt --exhaustive
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/runtime/tstring.h"

namespace {

// Times int_sqrt against a rounded double root, or checks it over its whole input range. Both
// loops draw the same pseudo-random inputs, so their times compare directly. main picks one mode:
// check_all splits the range over threads and its result becomes the exit status.
void BM_int_sqrt(benchmark::State& state) {
    uint32_t x = 0x9E3779B9u;
    for (auto _ : state) {
        x = x * 1664525u + 1013904223u;
        benchmark::DoNotOptimize(int_sqrt(x));
    }
}

void BM_double_sqrt_rounded(benchmark::State& state) {
    uint32_t x = 0x9E3779B9u;
    for (auto _ : state) {
        x = x * 1664525u + 1013904223u;
        benchmark::DoNotOptimize(static_cast<uint32_t>(std::lround(std::sqrt(static_cast<double>(x)))));
    }
}

BENCHMARK(BM_int_sqrt);
BENCHMARK(BM_double_sqrt_rounded);

// r is nearest to sqrt(x) when r^2 - r < x <= r^2 + r.
bool is_nearest_root(uint64_t x, uint64_t r) {
    // Squaring r ± 1/2 gives these bounds in whole numbers: r = 3 accepts 7 to 12. Zero needs its
    // own case because 0 < 0 fails; 64 bits hold 65536 squared.
    return (x == 0 && r == 0) || (r * r - r < x && x <= r * r + r);
}

int check_all() {
    // hardware_concurrency may return 0, which would divide by zero below.
    unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    const uint64_t total = uint64_t{1} << 32;
    std::atomic<uint64_t> bad{0};
    std::atomic<uint64_t> first_bad{UINT64_MAX};
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; w++) {
        pool.emplace_back([&, w] {
            // Neighbours share a bound, so no input is skipped or repeated: three workers split at
            // 1431655765 and 2863311530.
            uint64_t lo = total * w / workers, hi = total * (w + 1) / workers;
            uint64_t local_bad = 0;
            for (uint64_t x = lo; x < hi; x++) {
                if (!is_nearest_root(x, int_sqrt(static_cast<uint32_t>(x)))) {
                    // x ascends, so only a worker's first failure can lower the shared minimum.
                    if (!local_bad) {
                        uint64_t cur = first_bad.load();
                        // A failed exchange reloads cur, ending the loop once another thread has
                        // stored a smaller x.
                        while (x < cur && !first_bad.compare_exchange_weak(cur, x)) {
                        }
                    }
                    local_bad++;
                }
            }
            bad += local_bad;
        });
    }
    for (auto& t : pool) t.join();
    if (bad) {
        std::printf("int_sqrt: %llu of 2^32 inputs not nearest (first %llu)\n",
                    static_cast<unsigned long long>(bad.load()), static_cast<unsigned long long>(first_bad.load()));
        return 1;
    }
    std::printf("int_sqrt: all 2^32 inputs give the nearest integer\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Handled before the library parses the arguments, which would report this switch as
    // unrecognized.
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--exhaustive") == 0) return check_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
