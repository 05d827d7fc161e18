// Fuzz target: a file read from memory into a Sampler (an XI instrument, or
// whatever the sound decoders take), as a whole instrument and into one
// slot, then its setup pass, a few notes played and a save write-back.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "synth/modules/generators/tembra_sampler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int ready = tfs_global_init();
    (void)ready;
    if (size == 0 || size > (1u << 22)) return 0;
    auto* net = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "fuzz"));
    tembra_init(TEMBRA_NET_NO_MIDI | TEMBRA_NET_NO_VISUALIZER, 44100, 125, 6, nullptr, 0x02010201, net);
    const int slot = tembra_add_module(-1, tembra_find_type("Sampler", net), nullptr, 0, 0, 0, 0, 125, 6, net);
    sampler_instrument_state& st = sampler_get_data(slot, net)->inst;
    void* block = tmem_new(uint32_t(size), "fuzz");
    if (block) {
        std::memcpy(block, data, size);
        const int fd = tfs_open_in_memory(nullptr, block, uint32_t(size));
        if (fd) {
            if (sampler_load_fd("fuzz.xi", fd, slot, &st, net, -1) == 0) sampler_load_fd("fuzz.xi", fd, slot, &st, net, 3);
            tfs_close(fd);
        }
        tmem_free(block);
    }
    tembra_send_cmd(slot, TEMBRA_CMD_SETUP_FINISHED, net);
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
    tembra_close(net);
    return 0;
}
