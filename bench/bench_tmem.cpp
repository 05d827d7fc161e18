// Tracked blocks against the plain heap: one block at a time, and a batch
// of blocks held at once (so the heap cannot hand back the same chunk).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "engine/runtime/tmem.h"

namespace {

// Both the number of blocks held at once and the item count per iteration in the two batch
// benchmarks.
constexpr int kBatch = 256;

void BM_tmem_new_free(benchmark::State& state) {
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        void* p = tmem_new(size, "bench");
        benchmark::DoNotOptimize(p);
        tmem_free(p);
    }
}

void BM_malloc_free(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = std::malloc(size);
        // The pointer has to escape here: a compiler may remove a malloc and free pair whose block
        // is never used, leaving an empty loop to time.
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

void BM_tmem_batch(benchmark::State& state) {
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    // Made once outside the loop, so that the timing covers the 256 blocks and not the array that
    // holds them.
    std::vector<void*> blocks(kBatch);
    for (auto _ : state) {
        for (auto& b : blocks) b = tmem_new(size, "bench");
        benchmark::DoNotOptimize(blocks.data());
        for (auto* b : blocks) tmem_free(b);
    }
    // One iteration is 256 new and free pairs, so its time compares with the single-block
    // benchmark only after division by 256; the item rate already counts single blocks.
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_malloc_batch(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<void*> blocks(kBatch);
    for (auto _ : state) {
        for (auto& b : blocks) b = std::malloc(size);
        benchmark::DoNotOptimize(blocks.data());
        for (auto* b : blocks) std::free(b);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

// Keep the sizes equal in all four lists: each tracked result is read against the plain heap's at
// the same size.
BENCHMARK(BM_tmem_new_free)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_malloc_free)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_tmem_batch)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_malloc_batch)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
