// Loading into a playing project: a sound thread renders 512-frame blocks
// through the mixer at the device's pace while the interface loads a large
// MetaModule (a project of many modules) and a long sample into the
// project, links them in and removes them again.  Reports the worst gap
// between two output blocks, the blocks that ended after their deadline and
// the blocks given out silent because the sound lock was held.  Target: no
// block later than its deadline.  The second argument 1 holds the sound lock
// across each whole load instead, as loading used to: the peer to measure
// against.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/runtime/twav.h"
#include "engine/sound/tsound.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/project/zintra_files.h"
#include "synth/project/zintra_request.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int k_block = 512;
constexpr int k_rate = 44100;

struct sound_side {
    tolvan_sound snd;
    tolvan_sound_host host;
    int slot = 0;
};

int sound_ctl(int op, void* object, zintra_engine* e) {
    auto* s = static_cast<sound_side*>(object);
    return tolvan_sound_control(op, &s->snd, s->slot, e ? e->sync_position : 0);
}

zintra_engine* new_engine(zintra_sound_ctl ctl, void* object) {
    auto* e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "bench"));
    zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO | ZINTRA_NO_UI, k_rate, nullptr, nullptr, ctl, object,
                       e);
    return e;
}

void free_engine(zintra_engine* e) {
    zintra_engine_deinit(e);
    tmem_free(e);
}

int add(zintra_engine* e, const char* type) {
    const int s = tembra_add_module(-1, tembra_find_type(type, e->net), nullptr, 0, 0, 0, 0, e->bpm, e->speed, e->net);
    tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, e->net);
    return s;
}

// A project of 16 chains of a generator and three effects, saved to a file.
void write_large_project(const std::string& name) {
    zintra_engine* e = new_engine(nullptr, nullptr);
    const char* gens[] = {"FM", "Generator", "SpectraVoice", "DrumSynth"};
    const char* fx[] = {"Reverb", "Filter", "Echo", "Flanger"};
    for (int c = 0; c < 16; c++) {
        int prev = add(e, gens[c % 4]);
        for (int k = 0; k < 3; k++) {
            const int f = add(e, fx[(c + k) % 4]);
            tembra_toggle_link(f, prev, e->net);
            prev = f;
        }
        tembra_toggle_link(0, prev, e->net);
    }
    zintra_save_proj_to_file(name.c_str(), 0, e);
    free_engine(e);
}

void write_long_wav(const std::string& name, int seconds) {
    const uint64_t frames = uint64_t(seconds) * k_rate;
    twav_format f{1, k_rate, 2, false, 0, 0, 0};
    uint8_t head[TWAV_HEADER_MAX];
    const twav_layout l = twav_make_header(head, f, frames * 2);
    std::vector<uint8_t> data(size_t(frames) * 2);
    for (size_t i = 0; i < frames; i++) data[2 * i + 1] = uint8_t((i / 60) % 2 ? 0x18 : 0xE8);
    const int fd = tfs_open(nullptr, name.c_str(), "wb");
    tfs_write(head, 1, l.header_bytes, fd);
    tfs_write(data.data(), 1, data.size(), fd);
    tfs_close(fd);
}

// A module of `type` built outside the sound lock, set up by `load`, then
// linked to the Output under it.
template <class F>
int load_module(zintra_engine* e, const char* type, F load) {
    const int reserved = zintra_reserve_module(-1, e);
    const int slot = reserved < 0 ? -1
                                  : tembra_add_module(reserved, tembra_find_type(type, e->net), nullptr, 0, 0, 0, 0,
                                                      e->bpm, e->speed, e->net);
    if (slot > 0) {
        tembra_send_cmd(slot, TEMBRA_CMD_SETUP_FINISHED, e->net);
        load(slot);
    }
    zintra_sound_lock lock(e);
    if (slot > 0) tembra_toggle_link(0, slot, e->net);
    tembra_attach_module(reserved, e->net);
    return slot;
}

void BM_LoadWhilePlaying(benchmark::State& state) {
    ttime_global_init();
    tconfig_init(nullptr);
    tolvan_sound_global_init();
    zintra_init_block_ids();
    const std::string base = "/tmp/zintra_bench_live_" + std::to_string(ttime_ms());
    const std::string project = base + ".zintra", sample = base + ".wav";
    write_large_project(project);
    write_long_wav(sample, int(state.range(0)));

    sound_side side;
    tolvan_sound_init(&side.snd, &side.host, TOLVAN_SOUND_INT16, k_rate, 2, TOLVAN_SOUND_NO_DEVICE);
    zintra_engine* e = new_engine(sound_ctl, &side);
    const int playing = add(e, "FM");
    tembra_toggle_link(0, playing, e->net);
    tolvan_sound_stream_open(&side.snd, side.slot, zintra_sound_callback, e);
    tolvan_sound_stream_play(&side.snd, side.slot);

    // The device: block k is due to be handed over at start + (k + 1) periods.
    std::atomic<bool> stop{false};
    std::atomic<int64_t> worst_gap_us{0};
    std::atomic<int> late{0}, blocks{0};
    const auto period = std::chrono::microseconds(int64_t(k_block) * 1000000 / k_rate);
    std::thread device([&] {
        std::vector<int16_t> out(k_block * 2);
        const auto start = clock_type::now();
        auto last = start;
        for (int k = 0; !stop.load(); k++) {
            std::this_thread::sleep_until(start + k * period);
            tolvan_sound_render_external(&side.snd, out.data(), k_block, k_block, uint32_t(k) * k_block);
            const auto done = clock_type::now();
            if (done > start + (k + 1) * period) late++;
            if (k > 0) {
                const int64_t gap = std::chrono::duration_cast<std::chrono::microseconds>(done - last).count();
                if (gap > worst_gap_us.load()) worst_gap_us = gap;
            }
            last = done;
            blocks++;
        }
    });

    int failed = 0;
    const bool whole_load_locked = state.range(1) != 0;
    for (auto _ : state) {
        if (whole_load_locked) zintra_call_sound_ctl(e, ZINTRA_SOUND_LOCK);
        const int meta = load_module(e, "MetaModule", [&](int s) { failed += metamodule_load(project.c_str(), 0, s, e->net) != 0; });
        const int smp = load_module(e, "Sampler", [&](int s) { failed += sampler_load(sample.c_str(), 0, s, e->net, -1, 0) != 0; });
        const int32_t both[2] = {meta, smp};
        zintra_remove_modules(both, 2, e);
        if (whole_load_locked) zintra_call_sound_ctl(e, ZINTRA_SOUND_UNLOCK);
    }
    stop = true;
    device.join();
    state.counters["worst_gap_ms"] = double(worst_gap_us.load()) / 1000.0;
    state.counters["period_ms"] = double(period.count()) / 1000.0;
    state.counters["late_blocks"] = late.load();
    state.counters["silent_busy_blocks"] = side.snd.busy_blocks.load();
    state.counters["blocks"] = blocks.load();
    if (failed) state.SkipWithError("a load failed");

    tolvan_sound_stream_close(&side.snd, side.slot);
    free_engine(e);
    tolvan_sound_deinit(&side.snd);
    tfs_remove_file(project.c_str());
    tfs_remove_file(sample.c_str());
}

}  // namespace

// A sample of ten minutes, both ways.
BENCHMARK(BM_LoadWhilePlaying)->Args({600, 0})->Args({600, 1})->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
