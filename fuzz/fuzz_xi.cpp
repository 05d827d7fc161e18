// Fuzz target: a file read from memory into a Sampler (an XI instrument, or
// whatever the sound decoders take), as a whole instrument and into one
// slot, then its setup pass, a few notes played and a save write-back.
#include "sampler_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_sampler f = fuzz_sampler_new();
    sampler_instrument_state& st = sampler_get_data(f.slot, f.net)->inst;
    fuzz_sampler_memory_file(data, size, [&](int fd) {
        if (sampler_load_fd("fuzz.xi", fd, f.slot, &st, f.net, -1) == 0)
            sampler_load_fd("fuzz.xi", fd, f.slot, &st, f.net, 3);
    });
    fuzz_sampler_play_and_close(f);
    return 0;
}
