// A small WAV file for the tests that load samples.
#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "engine/runtime/tfs.h"
#include "engine/runtime/twav.h"

namespace testwav {

// A mono 16-bit WAV of `frames` frames of a square wave (or silence).
inline void write_wav(const char* name, int frames, int16_t level = 8000) {
    twav_format f{1, 44100, 2, false, 0, 0, 0};
    uint8_t head[TWAV_HEADER_MAX];
    const twav_layout l = twav_make_header(head, f, uint64_t(frames) * 2);
    std::vector<uint8_t> data(size_t(frames) * 2);
    for (int i = 0; i < frames; i++) {
        const int16_t s = (i / 50) % 2 ? level : int16_t(-level);
        data[2 * i] = uint8_t(s & 0xFF);
        data[2 * i + 1] = uint8_t((s >> 8) & 0xFF);
    }
    const int fd = tfs_open(nullptr, name, "wb");
    ASSERT_NE(fd, 0) << name;
    tfs_write(head, 1, l.header_bytes, fd);
    tfs_write(data.data(), 1, data.size(), fd);
    tfs_close(fd);
}

}  // namespace testwav
