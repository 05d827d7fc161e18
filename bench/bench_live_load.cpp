// Loading into a playing project: a sound thread renders blocks through
// the mixer at the device's pace while the interface loads.
//
// BM_LoadWhilePlaying: 512-frame blocks while a large MetaModule (a project
// of many modules) and a long sample are loaded into the project, linked in
// and removed again.  Reports the worst gap between two output blocks, the
// blocks that ended after their deadline and the blocks given out silent
// because the sound lock was held.  Target: no block later than its
// deadline.  The second argument 1 holds the sound lock across each whole
// load instead, as loading used to: the peer to measure against.
//
// BM_MergeWhilePlaying: the device's default 4096-frame blocks while a song
// plays (a long note) and the project's file of a Sampler holding a long
// sample and a pattern is pasted as modules (argument 0), merged whole (1)
// or imported as patterns (2), or while songs of other formats are merged
// whole: a MIDI file of 48 tracks (3), an XM song with an instrument of a
// ten-minute sample (4) and a MOD song with 31 samples of the largest size
// (5).  Reports the blocks that came out silent while loading and the
// longest silent stretch.  Target: none.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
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
#include "synth/project/zintra.h"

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

zintra_engine* new_engine(zintra_sound_ctl ctl, void* object,
                          uint32_t flags = ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO | ZINTRA_NO_UI) {
    auto* e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "bench"));
    zintra_engine_init(flags, k_rate, nullptr, nullptr, ctl, object, e);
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

void put16(std::vector<uint8_t>& b, uint32_t v, bool big = false) {
    b.push_back(uint8_t(big ? v >> 8 : v));
    b.push_back(uint8_t(big ? v : v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v, bool big = false) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (big ? 24 - 8 * i : 8 * i)));
}
void put_text(std::vector<uint8_t>& b, const char* s, size_t n) {
    for (size_t i = 0; i < n; i++) b.push_back(i < std::strlen(s) ? uint8_t(s[i]) : 0);
}

void write_bytes(const std::string& name, const std::vector<uint8_t>& b) {
    const int fd = tfs_open(nullptr, name.c_str(), "wb");
    tfs_write(b.data(), 1, b.size(), fd);
    tfs_close(fd);
}

// A format-1 MIDI file: `tracks` tracks of `notes` short notes each, all
// within the first beat.
void write_midi(const std::string& name, int tracks, int notes) {
    std::vector<uint8_t> b;
    put_text(b, "MThd", 4);
    put32(b, 6, true);
    put16(b, 1, true);
    put16(b, uint32_t(tracks), true);
    put16(b, 96, true);
    for (int t = 0; t < tracks; t++) {
        std::vector<uint8_t> ev;
        for (int n = 0; n < notes; n++) {
            const uint8_t key = uint8_t(36 + n % 48);
            ev.insert(ev.end(), {0, uint8_t(0x90 | (t & 15)), key, 100, 0, uint8_t(0x80 | (t & 15)), key, 0});
        }
        ev.insert(ev.end(), {0, 0xFF, 0x2F, 0});
        put_text(b, "MTrk", 4);
        put32(b, uint32_t(ev.size()), true);
        b.insert(b.end(), ev.begin(), ev.end());
    }
    write_bytes(name, b);
}

// An XM song: one pattern of 64 rows with a note of its one instrument,
// whose 8-bit sample is `seconds` long.
void write_xm(const std::string& name, int seconds) {
    std::vector<uint8_t> b;
    put_text(b, "Extended Module: ", 17);
    put_text(b, "bench", 20);
    b.push_back(0x1A);
    put_text(b, "bench", 20);
    put16(b, 0x0104);
    put32(b, 276);
    for (uint32_t v : {1, 0, 4, 1, 1, 1, 6, 125}) put16(b, v);  // length, restart, channels, patterns, ...
    b.resize(b.size() + 256, 0);                                // the order table: pattern 0
    std::vector<uint8_t> cells(size_t(64) * 4 * 5, 0);
    cells[0] = 49;  // C-4 of instrument 1
    cells[1] = 1;
    put32(b, 9);
    b.push_back(0);
    put16(b, 64);
    put16(b, uint32_t(cells.size()));
    b.insert(b.end(), cells.begin(), cells.end());
    const uint32_t frames = uint32_t(seconds) * k_rate;
    put32(b, 263);
    put_text(b, "long", 22);
    b.push_back(0);
    put16(b, 1);
    put32(b, 40);
    b.resize(b.size() + 96 + 48 + 48 + 2 + 7 + 29, 0);  // keymap, envelopes, their settings, the rest
    put32(b, frames);
    put32(b, 0);
    put32(b, 0);
    b.insert(b.end(), {64, 0, 0, 128, 0, 0});
    put_text(b, "long", 22);
    // Delta coded: a square wave of 120 frames a period.
    for (uint32_t i = 0; i < frames; i++) b.push_back(i % 60 ? 0 : uint8_t(i % 120 ? 0x60 : 0xA0));
    write_bytes(name, b);
}

// A four-channel MOD song: 31 samples of the largest size and one pattern
// with a note of the first.
void write_mod(const std::string& name) {
    std::vector<uint8_t> b;
    put_text(b, "bench", 20);
    for (int i = 0; i < 31; i++) {
        put_text(b, "long", 22);
        put16(b, 0xFFFF, true);  // words
        b.push_back(0);
        b.push_back(64);
        put16(b, 0, true);
        put16(b, 1, true);
    }
    b.push_back(1);
    b.push_back(127);
    b.resize(b.size() + 128, 0);
    put_text(b, "M.K.", 4);
    std::vector<uint8_t> cells(size_t(64) * 4 * 4, 0);
    cells[0] = 0x01;  // period 428 of sample 1
    cells[1] = 0xAC;
    cells[2] = 0x10;
    b.insert(b.end(), cells.begin(), cells.end());
    for (int i = 0; i < 31; i++)
        for (uint32_t k = 0; k < 0xFFFFu * 2; k++) b.push_back(uint8_t((k / 50) % 2 ? 0x30 : 0xD0));
    write_bytes(name, b);
}

// The device: block k of `frames` frames is due to be handed over at
// start + (k + 1) periods.  Counts late blocks, the worst gap between two
// blocks, and while `counting` the blocks that came out all silent and the
// longest run of them.
struct paced_device {
    std::atomic<bool> stop{false}, counting{false};
    std::atomic<int64_t> worst_gap_us{0};
    std::atomic<int> late{0}, blocks{0}, silent{0}, longest_silent{0};
    std::chrono::microseconds period;
    std::thread t;

    paced_device(tolvan_sound* snd, int frames) : period(int64_t(frames) * 1000000 / k_rate) {
        t = std::thread([this, snd, frames] {
            std::vector<int16_t> out(size_t(frames) * 2);
            const auto start = clock_type::now();
            auto last = start;
            int run = 0;
            for (int k = 0; !stop.load(); k++) {
                std::this_thread::sleep_until(start + k * period);
                tolvan_sound_render_external(snd, out.data(), frames, frames, ttime_ticks());
                const auto done = clock_type::now();
                if (done > start + (k + 1) * period) late++;
                if (k > 0) {
                    const int64_t gap = std::chrono::duration_cast<std::chrono::microseconds>(done - last).count();
                    if (gap > worst_gap_us.load()) worst_gap_us = gap;
                }
                last = done;
                blocks++;
                const bool quiet = std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; });
                run = counting.load() && quiet ? run + 1 : 0;
                if (run) silent++;
                if (run > longest_silent.load()) longest_silent = run;
            }
        });
    }
    ~paced_device() {
        stop = true;
        t.join();
    }
    void wait_blocks(int n) {
        const int until = blocks.load() + n;
        while (blocks.load() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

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

    int failed = 0;
    auto* device = new paced_device(&side.snd, k_block);
    const bool whole_load_locked = state.range(1) != 0;
    for (auto _ : state) {
        if (whole_load_locked) zintra_call_sound_ctl(e, ZINTRA_SOUND_LOCK);
        const int meta = load_module(e, "MetaModule", [&](int s) { failed += metamodule_load(project.c_str(), 0, s, e->net) != 0; });
        const int smp = load_module(e, "Sampler", [&](int s) { failed += sampler_load(sample.c_str(), 0, s, e->net, -1, 0) != 0; });
        const int32_t both[2] = {meta, smp};
        zintra_remove_modules(both, 2, e);
        if (whole_load_locked) zintra_call_sound_ctl(e, ZINTRA_SOUND_UNLOCK);
    }
    state.counters["worst_gap_ms"] = double(device->worst_gap_us.load()) / 1000.0;
    state.counters["period_ms"] = double(device->period.count()) / 1000.0;
    state.counters["late_blocks"] = device->late.load();
    state.counters["blocks"] = device->blocks.load();
    delete device;
    state.counters["silent_busy_blocks"] = side.snd.busy_blocks.load();
    if (failed) state.SkipWithError("a load failed");

    tolvan_sound_stream_close(&side.snd, side.slot);
    free_engine(e);
    tolvan_sound_deinit(&side.snd);
    tfs_remove_file(project.c_str());
    tfs_remove_file(sample.c_str());
}

void BM_MergeWhilePlaying(benchmark::State& state) {
    constexpr int k_device_block = 4096;  // the default `buffer`
    ttime_global_init();
    tconfig_init(nullptr);
    tolvan_sound_global_init();
    zintra_init_block_ids();
    const std::string base = "/tmp/zintra_bench_merge_" + std::to_string(ttime_ms());
    const std::string project = base + ".zintra", sample = base + ".wav";
    const std::string songs[] = {project, project, project, base + ".mid", base + ".xm", base + ".mod"};
    const std::string& file = songs[state.range(0)];
    if (state.range(0) == 3) write_midi(file, 48, 400);
    if (state.range(0) == 4) write_xm(file, 600);
    if (state.range(0) == 5) write_mod(file);
    if (state.range(0) < 3) {
        write_long_wav(sample, 600);
        // The file: a Sampler holding the sample on the Output, and a pattern
        // that plays it far beyond the song.
        zintra_engine* x = new_engine(nullptr, nullptr);
        const int smp = add(x, "Sampler");
        sampler_load(sample.c_str(), 0, smp, x->net, -1, 0);
        tembra_toggle_link(0, smp, x->net);
        const int p = zintra_new_pattern(8, 1, 100000, 0, 1, x);
        zintra_cell(zintra_get_pattern(p, x), 0, 0)->note = 61;
        zintra_cell(zintra_get_pattern(p, x), 0, 0)->module = uint16_t(smp + 1);
        zintra_save_proj_to_file(file.c_str(), 0, x);
        free_engine(x);
        tfs_remove_file(sample.c_str());
    }

    sound_side side;
    tolvan_sound_init(&side.snd, &side.host, TOLVAN_SOUND_INT16, k_rate, 2, TOLVAN_SOUND_NO_DEVICE);
    zintra_engine* e = new_engine(sound_ctl, &side, ZINTRA_NO_UNDO | ZINTRA_NO_UI);
    tolvan_sound_stream_open(&side.snd, side.slot, zintra_sound_callback, e);
    tolvan_sound_stream_play(&side.snd, side.slot);
    // The song: one long FM note.
    const int fm = add(e, "FM");
    tembra_toggle_link(0, fm, e->net);
    const int song = zintra_new_pattern(65536, 1, 0, 0, 1, e);
    zintra_cell(zintra_get_pattern(song, e), 0, 0)->note = 49;
    zintra_cell(zintra_get_pattern(song, e), 0, 0)->module = uint16_t(fm + 1);
    auto* device = new paced_device(&side.snd, k_device_block);
    zintra_play(-1, e);
    device->wait_blocks(4);

    constexpr uint32_t all = ZINTRA_LOAD_MODULES | ZINTRA_LOAD_PATTERNS | ZINTRA_LOAD_KEEP_NEW_FLAGS;
    static constexpr uint32_t k_flags[6] = {ZINTRA_LOAD_MODULES | ZINTRA_LOAD_KEEP_NEW_FLAGS, all,
                                            ZINTRA_LOAD_PATTERNS | ZINTRA_LOAD_KEEP_NEW_FLAGS, all, all, all};
    const uint32_t flags = k_flags[state.range(0)];
    int failed = 0;
    for (auto _ : state) {
        if (!e->playing.load()) zintra_play(-1, e);  // a merge used to stop the song
        device->wait_blocks(2);
        device->counting = true;
        failed += zintra_load_proj_from_file(file.c_str(), flags, e) != 0;
        device->wait_blocks(2);
        device->counting = false;
        // The pasted modules go again (the patterns stay: small, and far on
        // or behind the song's line).
        std::vector<int32_t> loaded;
        for (uint32_t i = 1; i < e->net->slot_count; i++) {
            tembra_module& m = e->net->modules[i];
            if ((tembra_flags(&m) & TEMBRA_USED) && (m.flags2 & TEMBRA_F2_NEWLY_LOADED)) loaded.push_back(int32_t(i));
        }
        zintra_remove_modules(loaded.data(), int(loaded.size()), e);
        zintra_sound_lock lock(e);
        for (int i = 0; i < e->slot_count; i++) e->infos[i].flags &= ~ZINTRA_INFO_NEW;
    }
    state.counters["silent_blocks"] = device->silent.load();
    state.counters["longest_silence_ms"] = device->longest_silent.load() * double(device->period.count()) / 1000.0;
    state.counters["period_ms"] = double(device->period.count()) / 1000.0;
    state.counters["silent_busy_blocks"] = side.snd.busy_blocks.load();
    delete device;
    if (failed) state.SkipWithError("a load failed");

    tolvan_sound_stream_close(&side.snd, side.slot);
    free_engine(e);
    tolvan_sound_deinit(&side.snd);
    tfs_remove_file(file.c_str());
}

}  // namespace

// A sample of ten minutes, both ways.
BENCHMARK(BM_LoadWhilePlaying)->Args({600, 0})->Args({600, 1})->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
// Paste, merge, import; a sample of ten minutes in the file.  Merges of a
// MIDI file, an XM song and a MOD song.
BENCHMARK(BM_MergeWhilePlaying)->DenseRange(0, 5)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
