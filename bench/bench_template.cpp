// Loading the built-in template, as a new project from the template does:
// the project and the six projects inside its MetaModules read from memory,
// and every module set up (the spectral voices rebuild their tables).
// Reports loads per second and the file's bytes per second.
#include <benchmark/benchmark.h>

#include <cstring>

#include "app/shell/zintra_proj.h"
#include "app/shell/zintra_template.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"

namespace {

void BM_LoadBuiltinTemplate(benchmark::State& state) {
    zintra_global_init();
    auto* e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "bench"));
    zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO | ZINTRA_NO_UI, 44100, nullptr, nullptr, nullptr,
                       nullptr, e);
    const std::span<const uint8_t> t = zintra_builtin_template();
    for (auto _ : state) {
        void* block = tmem_new(uint32_t(t.size()), "bench");
        std::memcpy(block, t.data(), t.size());
        const int fd = tfs_open_in_memory(nullptr, block, uint32_t(t.size()));
        loading_builtin_template.store(1);
        const int r = zintra_load_proj_from_fd(fd, ZINTRA_LOAD_BUILTIN_TEMPLATE, e);
        loading_builtin_template.store(0);
        tfs_close(fd);
        tmem_free(block);
        if (r != 0) {
            state.SkipWithError("the template did not load");
            break;
        }
        benchmark::DoNotOptimize(e->net->slot_count);
    }
    state.counters["loads_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
    zintra_engine_deinit(e);
    tmem_free(e);
}
BENCHMARK(BM_LoadBuiltinTemplate)->Unit(benchmark::kMillisecond);

}  // namespace
