// A Sampler module file of any bytes in the sample editor's hands: every
// sample's descriptor, resampling by rate and by length (each
// interpolation, and crop/extend) and saving as WAV.
//
// Checks on every input:
// - a descriptor never promises more frames than its chunk holds;
// - after each edit the header's length is the frames chunk's length and
//   the loop lies inside it.
#include <cstdlib>

#include "app/sample_editor/sample_editor.h"
#include "engine/runtime/tbytes.h"
#include "files_fuzz.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/net/tembra.h"

namespace {

void check(int slot, int n, tembra_net* net) {
    sample_descriptor d;
    sample_get_info(slot, n, net, &d);
    if (!d.header) return;
    if (uint64_t(d.length) * uint32_t(d.frame_bytes) > d.byte_size) std::abort();
    if (d.bits != 8 && d.bits != 16 && d.bits != 32) std::abort();
}

void check_edit(int slot, int n, tembra_net* net) {
    sample_descriptor d;
    sample_get_info(slot, n, net, &d);
    if (!d.header) return;
    uint32_t ls = tbytes_get_le32(d.header + SS_LOOP_START), ll = tbytes_get_le32(d.header + SS_LOOP_LEN);
    if (tbytes_get_le32(d.header + SS_LENGTH) != d.length) std::abort();
    if (d.length && uint64_t(ls) + ll > d.length) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zintra_engine* e = fuzz_engine();
    tembra_net* net = e->net;
    static const std::string wav = fuzz_scratch_file("fuzz_smpedit", ".wav");
    fuzz_memory_file(data, size, [&](int fd) {
        int slot = zintra_load_module_from_fd(-1, 0, 0, 0, fd, 0, e);
        if (slot <= 0) return;
        if (sampler_get_data(slot, net)) {
            for (int n = 0; n < SAMPLER_SLOTS; n++) check(slot, n, net);
            for (int n = 0; n < SAMPLER_SLOTS; n++) {
                sample_descriptor d;
                sample_get_info(slot, n, net, &d);
                // Long samples only cost time here.
                if (!d.header || d.length > 100000) continue;
                save_sample_to_file(wav.c_str(), slot, n, net, 1, 0);
                sample_resample(slot, n, net, 0, d.rate > 0 ? d.rate * 3 / 2 : 1000, n % 3, 0, 0);
                check_edit(slot, n, net);
                sample_get_info(slot, n, net, &d);
                sample_resample(slot, n, net, 1, d.length / 2 + 1, (n + 1) % 3, 0, n & 1);
                check_edit(slot, n, net);
                sample_resample(slot, n, net, 1, d.length / 3 + 2, 0, 1, 0);
                check_edit(slot, n, net);
            }
            tfs_remove_file(wav.c_str());
        }
        tembra_remove_module(slot, net);
    });
    return 0;
}
