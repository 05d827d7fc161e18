// Shared body of the sound-reader fuzz targets: the input is a file in
// memory, opened through the decoder object with every conversion, read to
// its end, sought and read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/codecs/sound/sound_codec.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"

inline int sound_fuzz_one(int type, const uint8_t* data, size_t size) {
    static const int ready = tfs_global_init();
    (void)ready;
    if (size == 0 || size > (1u << 24)) return 0;
    void* block = tmem_new(uint32_t(size), "fuzz");
    if (!block) return 0;
    std::memcpy(block, data, size);
    const int fd = tfs_open_in_memory(nullptr, block, uint32_t(size));
    if (fd) {
        tfs_sound_decoder d{};
        if (tfs_sound_decoder_init(nullptr, nullptr, fd, type, SOUND_CONVERT_ALL, &d) == 0) {
            // Reads of at most 1 MiB (a header may claim thousands of
            // channels), and at most 2^20 frames in all (a stream may claim
            // billions).
            const size_t bpf = size_t(d.output_bytes_per_frame);
            const uint32_t chunk = bpf < (1u << 20) ? uint32_t((1u << 20) / bpf) : 1;
            std::vector<uint8_t> buf(size_t(chunk) * bpf);
            uint32_t total = 0;
            while (total < (1u << 20)) {
                uint32_t n = tfs_sound_decoder_read(&d, buf.data(), chunk);
                if (n == 0) break;
                total += n;
            }
            if (d.length > 0 && tfs_sound_decoder_seek(&d, d.length / 2) == 0)
                tfs_sound_decoder_read(&d, buf.data(), chunk);
            tfs_sound_decoder_tell(&d);
            tfs_sound_decoder_deinit(&d);
        }
        tfs_close(fd);
    }
    tmem_free(block);
    return 0;
}
