// Fuzz target: the Sampler's raw import, as the user reaches it through the
// Load button: a file no sound reader takes is loaded as raw frames in the
// format the user answers, or, when it is a picture, as an 8-bit sample.
// The first byte gives the answers (bits 0-1: 0 or 3 load, 1 cancel, 2
// refuse; bits 2-3 the sample type; bit 4 stereo; bit 5 into sample slot 3
// instead of the whole instrument), the next three the rate (LE); the rest
// is the file.  The instrument is then set up, played, rendered and written
// back.
#include <cstdlib>
#include <string>

#include "files_fuzz.h"
#include "sampler_fuzz.h"

namespace {

sampler_raw_format g_format;
int g_answer;

int answer(int, tembra_net*, sampler_raw_format* format) {
    *format = g_format;
    return g_answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1u << 22)) return 0;
    static const std::string name = fuzz_scratch_file("fuzz_sampler_raw");
    fuzz_sampler f = fuzz_sampler_new();
    const int fd = tfs_open(nullptr, name.c_str(), "wb");
    if (!fd) std::abort();
    tfs_write(data + 4, 1, size - 4, fd);
    tfs_close(fd);
    const uint8_t k = data[0];
    g_answer = (k & 3) == 1 ? 1 : (k & 3) == 2 ? -1 : 0;
    g_format = {(k >> 2) & 3, k & 0x10 ? 2 : 1, int(data[1] | data[2] << 8 | data[3] << 16)};
    sampler_raw_ask = answer;
    sampler_load(name.c_str(), 0, f.slot, f.net, k & 0x20 ? 3 : -1, 1);
    fuzz_sampler_play_and_close(f);
    return 0;
}
