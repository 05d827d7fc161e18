// Shared steps of the Sampler fuzz targets: a network of its own holding
// one Sampler, and whatever the instrument then holds set up, played
// (notes over the whole range, a preview, blocks rendered with a note-off
// between them) and written back as a project save would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "vorbis_leaks.h"

struct fuzz_sampler {
    tembra_net* net;
    int slot;
};

inline fuzz_sampler fuzz_sampler_new() {
    static const int ready = tfs_global_init();
    (void)ready;
    auto* net = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "fuzz"));
    tembra_init(TEMBRA_NET_NO_MIDI | TEMBRA_NET_NO_VISUALIZER, 44100, 125, 6, nullptr, 0x02010201, net);
    const int slot = tembra_add_module(-1, tembra_find_type("Sampler", net), nullptr, 0, 0, 0, 0, 125, 6, net);
    return {net, slot};
}

// The input as a memory file for fn(fd); nothing for an empty or huge one.
template <class F>
void fuzz_sampler_memory_file(const uint8_t* data, size_t size, F fn) {
    if (size == 0 || size > (1u << 22)) return;
    void* block = tmem_new(uint32_t(size), "fuzz");
    if (!block) return;
    std::memcpy(block, data, size);
    if (const int fd = tfs_open_in_memory(nullptr, block, uint32_t(size))) {
        fn(fd);
        tfs_close(fd);
    }
    tmem_free(block);
}

// The set-up pass after a load (as at the end of a project load).
inline void fuzz_sampler_setup(const fuzz_sampler& f) { tembra_send_cmd(f.slot, TEMBRA_CMD_SETUP_FINISHED, f.net); }

// Notes over the whole range and a preview, blocks rendered with a note-off
// between them, and the save write-back.
inline void fuzz_sampler_play(const fuzz_sampler& f) {
    tembra_net* net = f.net;
    const int slot = f.slot;
    tembra_module* m = tembra_get_module(slot, net);
    *m->ctls[SAMPLER_CTL_TICK_LENGTH].value = 0;  // many ticks in few frames
    for (int note = 0; note < 128; note += 9) {
        tembra_event e{};
        e.command = TEMBRA_CMD_NOTE_ON;
        e.id = note;
        e.arg2 = 256;
        e.pitch = 30720 - 256 * note;
        tembra_handle_event(slot, &e, net);
    }
    sampler_voice_start(net, slot, 3, 1, 0);
    for (int block = 0; block < 4; block++) {
        tembra_render_setup(net->max_block, 0, nullptr, 0, 0, net);
        tembra_send_cmd(slot, TEMBRA_CMD_RENDER, net);
        tembra_send_cmd(slot, block == 1 ? TEMBRA_CMD_ALL_NOTES_OFF : TEMBRA_CMD_CTL_NOW, net);
    }
    tembra_send_cmd(slot, TEMBRA_CMD_BEFORE_SAVE, net);
}

inline void fuzz_sampler_close(fuzz_sampler& f) {
    tembra_close(f.net);
    f.net = nullptr;
}

// The three in a row, for the targets that only load.
inline void fuzz_sampler_play_and_close(fuzz_sampler& f) {
    fuzz_sampler_setup(f);
    fuzz_sampler_play(f);
    fuzz_sampler_close(f);
}
