// Fuzz target: a module file loaded as a Sampler's effect module, as the
// user loads one in the instrument editor (one copy per voice, under the
// Sampler's mutex).  The Sampler holds a looped sample and an effect
// envelope that drives one controller of the effect (the input's last byte
// picks which); notes play through the effect copies, the save writes the
// effect into its chunk, and a set-up pass reads it back from there as a
// project load does.
#include <cstdlib>
#include <string>

#include "engine/runtime/tbytes.h"
#include "files_fuzz.h"
#include "sampler_fuzz.h"
#include "synth/project/zintra.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    static const std::string name = fuzz_scratch_file("fuzz_submod_load");
    static const int cleanup = std::atexit([] { tfs_remove_file(name.c_str()); });
    (void)cleanup;
    const int out = tfs_open(nullptr, name.c_str(), "wb");
    if (!out) std::abort();
    tfs_write(data, 1, size, out);
    tfs_close(out);

    fuzz_sampler f = fuzz_sampler_new();
    sampler_data* d = sampler_get_data(f.slot, f.net);
    constexpr uint32_t frames = 600;
    if (uint8_t* p = sampler_new_sample("saw", f.slot, frames * 2, 16, 1, 44100, &d->inst, f.net, -1)) {
        for (uint32_t i = 0; i < frames; i++) tbytes_put_le16(p + 2 * i, (i * 97) & 0xFFFF);
        uint8_t* h = static_cast<uint8_t*>(tembra_get_chunk(f.slot, sampler_info_chunk(0), f.net));
        h[SS_FLAGS] = uint8_t(h[SS_FLAGS] | SAMPLER_LOOP_FORWARD);
        tbytes_put_le32(h + SS_LOOP_LEN, frames);
    }
    constexpr int env = SAMPLER_CHUNK_ENV + 3;
    tembra_new_chunk(f.slot, env, SE_POINTS + 8, 0, 0, f.net);
    if (auto* e = static_cast<uint8_t*>(tembra_get_chunk(f.slot, env, f.net))) {
        tbytes_put_le16(e + SE_FLAGS, SAMPLER_ENV_ON);
        e[SE_CTL] = uint8_t(data[size - 1] % 12);
        e[SE_GAIN] = 100;
        tbytes_put_le16(e + SE_COUNT, 2);
        tbytes_put_le32(e + SE_POINTS, 0x2000u << 16);
        tbytes_put_le32(e + SE_POINTS + 4, 40u | 0x7000u << 16);
    }
    fuzz_sampler_setup(f);

    tmutex* m = tembra_get_module_mutex(f.slot, f.net);
    tmutex_lock(m);
    if (!d->fx) d->fx = tembra_zintra_new(f.net, f.slot, 1, ZINTRA_NO_BUFFERS);
    if (d->fx) tembra_subengine_set_module(nullptr, name.c_str(), 0, SAMPLER_VOICES, d->fx);
    tmutex_unlock(m);
    fuzz_sampler_play(f);
    fuzz_sampler_setup(f);
    fuzz_sampler_close(f);
    return 0;
}
