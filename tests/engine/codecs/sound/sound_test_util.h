// Helpers shared by the sound-codec tests: file set-up, whole-file decoding
// and encoding through the decoder/encoder objects, and small byte builders
// for hand-made files.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/codecs/sound/sound_codec.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "support/testsupport.h"

namespace soundtest {

using bytes = std::vector<uint8_t>;

class Env : public ::testing::Environment {
public:
    void SetUp() override { tfs_global_init(); }
    void TearDown() override { tfs_global_deinit(); }
};

inline const ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new Env);

inline std::string temp_file(const std::string& name) {
    static const std::string dir = testsupport::make_temp_dir("sound");
    return dir + name;
}

// A memory descriptor over a copy of the bytes; close with close_memory.
inline int open_memory(const bytes& data) {
    void* block = tmem_new(uint32_t(data.size() ? data.size() : 1), "test");
    if (!data.empty()) std::memcpy(block, data.data(), data.size());
    return tfs_open_in_memory(nullptr, block, uint32_t(data.size() ? data.size() : 1));
}

// Contents of a memory descriptor (its valid size); frees the block and
// closes the descriptor.
inline bytes close_memory(int fd) {
    auto* block = static_cast<uint8_t*>(tfs_get_data(fd));
    int64_t size = tfs_get_fd_file_size(fd);
    bytes out(block, block + size);
    tfs_close(fd);
    tmem_free(block);
    return out;
}

struct decoded {
    int rc = 0;
    tfs_sound_decoder d{};
    bytes data;  // every frame, in the output format
};

// Opens a file by name, reads it to the end in reads of `chunk` frames and
// closes it.
inline decoded decode_file(const std::string& path, int type, int flags = 0, uint32_t chunk = 4096) {
    decoded r;
    r.rc = tfs_sound_decoder_init(nullptr, path.c_str(), 0, type, flags, &r.d);
    if (r.rc != 0) return r;
    bytes buf(size_t(chunk) * size_t(r.d.output_bytes_per_frame));
    for (;;) {
        uint32_t n = tfs_sound_decoder_read(&r.d, buf.data(), chunk);
        r.data.insert(r.data.end(), buf.begin(), buf.begin() + size_t(n) * r.d.output_bytes_per_frame);
        if (n < chunk) break;
    }
    tfs_sound_decoder_deinit(&r.d);
    return r;
}

inline decoded decode_bytes(const bytes& file, int type, int flags = 0) {
    std::string path = temp_file("decode.bin");
    testsupport::write_file(path, file);
    return decode_file(path, type, flags);
}

// Writes all frames through the encoder object; returns the init result.
inline int encode_file(const std::string& path, int type, int sample_format, int rate, int channels,
                       const bytes& frames, uint8_t quality = 0, uint8_t loop_type = 0, uint32_t loop_start = 0,
                       uint32_t loop_length = 0) {
    tfs_sound_encoder e{};
    e.quality = quality;
    e.loop_type = loop_type;
    e.loop_start = loop_start;
    e.loop_length = loop_length;
    const uint32_t bpf = uint32_t(sound_sample_format_bytes(sample_format) * channels);
    const uint32_t count = uint32_t(frames.size() / bpf);
    int rc = tfs_sound_encoder_init(nullptr, path.c_str(), 0, type, sample_format, rate, channels, count, 0, &e);
    if (rc != 0) return rc;
    EXPECT_EQ(tfs_sound_encoder_write(&e, frames.data(), count), int32_t(count));
    EXPECT_EQ(tfs_sound_encoder_deinit(&e), 0);
    return 0;
}

// A sine of `frames` frames, every channel a little different, as samples
// of the given format (integers at 90% of full scale).
inline bytes sine(int sample_format, int channels, uint32_t frames, double freq = 441.0, double rate = 44100.0) {
    const int bps = sound_sample_format_bytes(sample_format);
    bytes out(size_t(frames) * channels * bps);
    uint8_t* p = out.data();
    for (uint32_t i = 0; i < frames; i++) {
        for (int c = 0; c < channels; c++, p += bps) {
            double v = 0.9 * std::sin(2 * M_PI * freq * (c + 1) * i / rate);
            switch (sample_format) {
            case SOUND_SAMPLE_INT8: p[0] = uint8_t(int8_t(std::lround(v * 127))); break;
            case SOUND_SAMPLE_INT16: tbytes_put_le16(p, uint32_t(std::lround(v * 32767))); break;
            case SOUND_SAMPLE_INT24: {
                uint32_t x = uint32_t(std::lround(v * 8388607));
                p[0] = uint8_t(x), p[1] = uint8_t(x >> 8), p[2] = uint8_t(x >> 16);
                break;
            }
            case SOUND_SAMPLE_INT32: tbytes_put_le32(p, uint32_t(int32_t(std::lround(v * 2147483647.0)))); break;
            case SOUND_SAMPLE_FLOAT32: {
                float f = float(v);
                std::memcpy(p, &f, 4);
                break;
            }
            default: std::memcpy(p, &v, 8); break;
            }
        }
    }
    return out;
}

// Little- and big-endian builders for hand-made files.
inline void put(bytes& b, const char* id) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(id[i]));
}
inline void le16(bytes& b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
inline void le32(bytes& b, uint32_t v) { le16(b, v), le16(b, v >> 16); }
inline void be16(bytes& b, uint32_t v) { b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v)); }
inline void be32(bytes& b, uint32_t v) { be16(b, v >> 16), be16(b, v); }
inline void append(bytes& b, const bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

inline uint32_t rd_le32(const bytes& b, size_t at) { return tbytes_get_le32(b.data() + at); }

// Runs a tool and returns its standard output ("" when it failed).
inline std::string tool_output(const std::vector<std::string>& argv) {
    std::string out;
    if (testsupport::run_tool(argv, &out) != 0) return "";
    return out;
}

// sox's encoding options for a sample format.
inline std::vector<std::string> sox_encoding(int fmt) {
    switch (fmt) {
    case SOUND_SAMPLE_INT8: return {"-e", "signed", "-b", "8"};
    case SOUND_SAMPLE_INT16: return {"-e", "signed", "-b", "16"};
    case SOUND_SAMPLE_INT24: return {"-e", "signed", "-b", "24"};
    case SOUND_SAMPLE_INT32: return {"-e", "signed", "-b", "32"};
    case SOUND_SAMPLE_FLOAT32: return {"-e", "floating-point", "-b", "32"};
    default: return {"-e", "floating-point", "-b", "64"};
    }
}

// The samples of a sound file as sox converts them to little-endian raw
// data of a sample format.
inline bytes sox_raw(const std::string& in, int fmt) {
    std::string out = temp_file("sox.raw");
    std::vector<std::string> argv = {"sox", in, "-t", "raw"};
    for (auto& s : sox_encoding(fmt)) argv.push_back(s);
    argv.push_back("-L");
    argv.push_back(out);
    EXPECT_EQ(testsupport::run_tool(argv), 0);
    return testsupport::read_file(out);
}

// Integer samples must be equal; floats within sox's 32-bit integer
// precision.
inline void expect_same_samples(int fmt, const bytes& a, const bytes& b) {
    if (fmt != SOUND_SAMPLE_FLOAT32 && fmt != SOUND_SAMPLE_FLOAT64) {
        EXPECT_EQ(a, b);
        return;
    }
    ASSERT_EQ(a.size(), b.size());
    const size_t step = size_t(sound_sample_format_bytes(fmt));
    int bad = 0;
    for (size_t i = 0; i + step <= a.size(); i += step) {
        float x = sound_sample_to_float(fmt, a.data() + i), y = sound_sample_to_float(fmt, b.data() + i);
        if (std::fabs(x - y) > 1e-6f && bad++ < 5) ADD_FAILURE() << "sample " << i / step << ": " << x << " vs " << y;
    }
}

}  // namespace soundtest
