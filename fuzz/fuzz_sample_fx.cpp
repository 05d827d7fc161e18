// Every sample effect over frames and a sample header of any bytes, as a
// damaged Sampler file can hold them: the first byte chooses the format
// and channels, the next two the range, then comes the 44-byte header
// (loop fields as stored) and the frames.  No effect may reach outside the
// frames, whatever loop the header names.
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/sample_editor/sample_fx.h"
#include "synth/modules/generators/tembra_sampler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 + SAMPLER_INFO_SIZE) return 0;
    const int format = data[0] % 3, channels = 1 + ((data[0] >> 2) & 1);
    std::vector<uint8_t> header(data + 3, data + 3 + SAMPLER_INFO_SIZE);
    // The frames in a block of their own size, so that a sanitizer sees
    // any access past them.
    const size_t n = size - 3 - SAMPLER_INFO_SIZE;
    std::vector<uint8_t> frames(data + 3 + SAMPLER_INFO_SIZE, data + size);
    sample_descriptor d{};
    d.header = header.data();
    d.frames = n ? frames.data() : nullptr;
    d.format = format;
    d.bits = format == 0 ? 8 : format == 1 ? 16 : 32;
    d.channels = channels;
    d.frame_bytes = d.bits / 8 * channels;
    d.byte_size = uint32_t(n);
    d.length = d.byte_size / uint32_t(d.frame_bytes);
    const uint32_t s = data[1], e = data[2];
    sample_fx_smooth(d, s, e);
    sample_fx_fade(d, s, e, data[1] * 4, data[2] * 4);
    sample_fx_fade_in(d, s, e);
    sample_fx_fade_out(d, e, s);
    sample_fx_normalize(d, s, e);
    sample_fx_reverse(d, s, e);
    sample_fx_invert(d, 0, d.length);
    sample_fx_center(d, s, e);
    for (int pct : {100, 75, 50, 25, 1}) sample_fx_crossfade(d, pct);
    return 0;
}
