// Loading files into a Sampler: XI instruments and every sound file the
// decoder layer reads.
#include <algorithm>
#include <cstring>

#include "engine/codecs/sound/sound_codec.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tfs_format.h"
#include "engine/runtime/tlog.h"
#include "synth/modules/generators/tembra_sampler.h"

namespace {

const char* base_name(const char* name) {
    if (!name) return "";
    const char* b = name;
    for (const char* p = name; *p; p++)
        if (*p == '/' || *p == '\\' || *p == ':') b = p + 1;
    return b;
}

// A chunk's data is at most 4 GiB; frames beyond that are not loaded.
constexpr uint64_t k_max_sample_bytes = 0xFFFFFFF0ull;

}  // namespace

int sampler_load_decoded(int fd, const char* name, int slot, sampler_instrument_state* st, tembra_net* net, int n) {
    const int format = tfs_get_file_format(nullptr, fd);
    if (format < SOUND_FORMAT_WAV || format > SOUND_FORMAT_FLAC) return -1;
    sampler_changed(slot, net);
    tfs_rewind(fd);
    tfs_sound_decoder d{};
    const int err = tfs_sound_decoder_init(nullptr, nullptr, fd, format, SOUND_CONVERT_ALL, &d);
    if (err != 0) {
        tlog_printf("tfs_sound_decoder_init() error %d\n", err);
        return -1;
    }
    const int bits = d.output_format == SOUND_SAMPLE_INT16 ? 16 : d.output_format == SOUND_SAMPLE_FLOAT32 ? 32 : 8;
    const uint64_t bpf = uint64_t(bits / 8) * uint64_t(std::max(d.channels, 0));
    uint64_t frames = d.length;
    if (bpf && frames * bpf > k_max_sample_bytes) frames = k_max_sample_bytes / bpf;
    uint8_t* data = bpf && d.output_bytes_per_frame == int(bpf)
                        ? sampler_new_sample(base_name(name), slot, uint32_t(frames * bpf), bits, d.channels, d.rate,
                                             st, net, n)
                        : nullptr;
    if (data) {
        const int target = n < 0 ? 0 : n;
        const uint32_t got = tfs_sound_decoder_read(&d, data, uint32_t(frames));
        uint8_t* h = static_cast<uint8_t*>(tembra_get_chunk(slot, sampler_info_chunk(target), net));
        // A stream shorter than its header said: the rest stays silent.
        (void)got;
        const uint32_t len = tbytes_get_le32(h + SS_LENGTH);
        if (d.loop_type != SOUND_LOOP_NONE && d.loop_start < len && uint64_t(d.loop_start) + d.loop_length <= len) {
            tbytes_put_le32(h + SS_LOOP_START, d.loop_start);
            tbytes_put_le32(h + SS_LOOP_LEN, d.loop_length);
            h[SS_FLAGS] = uint8_t((h[SS_FLAGS] & ~SAMPLER_LOOP_MASK) | (d.loop_type & SAMPLER_LOOP_MASK));
        } else {
            h[SS_FLAGS] &= uint8_t(~SAMPLER_LOOP_MASK);
        }
        sampler_changed(slot, net);
    }
    tfs_sound_decoder_deinit(&d);
    return data ? 0 : -1;
}

int sampler_load_fd(const char* name, int fd, int slot, sampler_instrument_state* st, tembra_net* net, int n) {
    if (!tembra_get_module(slot, net) || n >= SAMPLER_SLOTS) return -1;
    if (n >= 0) {
        tembra_remove_chunk(slot, sampler_info_chunk(n), net);
        tembra_remove_chunk(slot, sampler_data_chunk(n), net);
    }
    tfs_rewind(fd);
    uint8_t magic[12] = {};
    const size_t got = tfs_read(magic, 1, sizeof magic, fd);
    tfs_rewind(fd);
    const int res = got == sizeof magic && std::memcmp(magic, "Ext", 3) == 0 && magic[9] == 'I'
                        ? sampler_load_xi(fd, slot, st, net, n)
                        : sampler_load_decoded(fd, name, slot, st, net, n);
    // Voices never play on into samples that changed under them.
    if (sampler_data* d = sampler_get_data(slot, net)) sampler_stop_voices(d);
    return res;
}

int sampler_load_file(const char* name, int slot, sampler_instrument_state* st, tembra_net* net, int n) {
    const int fd = tfs_open(nullptr, name, "rb");
    if (!fd) return -1;
    const int res = sampler_load_fd(name, fd, slot, st, net, n);
    tfs_close(fd);
    return res;
}
