// Fuzz target: a file read from memory into a Sampler (an XI instrument, or
// whatever the sound decoders take), as a whole instrument and into one
// slot, then its setup pass and a save write-back.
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
    sampler_instrument_state st{};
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
    sampler_setup_instrument(slot, &st, net);
    sampler_before_save_instrument(slot, &st, net);
    sampler_free_state(&st);
    tembra_close(net);
    return 0;
}
