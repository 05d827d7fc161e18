// Fuzz target: a sound file (WAV, AIFF, FLAC, OGG Vorbis, MP3) loaded into a
// Sampler as the user loads one: through the module's load (read aside, put
// in under its mutex), as the whole instrument and then into one sample
// slot, without the raw fallback (fuzz_sampler_raw drives that); then the
// instrument is set up, played, rendered and written back.  The xi seeds
// hold damaged sound files too.
#include "sampler_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_sampler f = fuzz_sampler_new();
    fuzz_sampler_memory_file(data, size, [&](int fd) {
        if (sampler_load("fuzz.wav", fd, f.slot, f.net, -1, 0) == 0) sampler_load("fuzz.wav", fd, f.slot, f.net, 3, 0);
    });
    fuzz_sampler_play_and_close(f);
    return 0;
}
