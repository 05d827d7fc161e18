// MP3 decoding against the standard's compliance bitstreams and their
// reference output, and robustness on damaged and truncated streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/codecs/sound/mp3.h"
#include "engine/codecs/sound/mp3_frame.h"
#include "sound_test_util.h"
#include "support/testsupport.h"

namespace {

using bytes = std::vector<uint8_t>;

// Decodes a whole buffer frame by frame, as the bytes come.
struct frame_decode_result {
    // Each frame's samples are appended in that frame's own layout, so a stream that switches
    // between one and two channels mixes plain and interleaved runs here.
    std::vector<int16_t> pcm;
    int frames_with_samples = 0;
    int frames_seen = 0;
    // Describes the last frame that gave samples, while layer and hz below come from the last
    // frame whose header was read, with or without samples.
    int channels = 0;
    int layer = 0;
    int hz = 0;
    // Sums what the calls consumed, including bytes skipped before a frame, so it equals the final
    // read position.
    long bytes_consumed = 0;
};

// Calls the decoder at the current position, moves on by the frame_bytes it reports and gathers
// the samples. It stops at the end of the data or at the first call that consumes nothing.
frame_decode_result decode_frames(const bytes& data) {
    frame_decode_result r;
    // Being static, the object keeps its state from one call of this function to the next, so the
    // memset is needed to make each buffer start from a cleared decoder.
    static mp3_frame_decoder dec;
    std::memset(&dec, 0, sizeof(dec));
    std::vector<int16_t> pcm(MP3_MAX_SAMPLES_PER_FRAME * 2);
    size_t pos = 0;
    while (pos < data.size()) {
        mp3_frame_info info;
        const int n = mp3_frame_decode(&dec, data.data() + pos, int(data.size() - pos), pcm.data(), &info);
        // Without this exit a call that consumes nothing would be repeated at the same position
        // forever.
        if (info.frame_bytes <= 0) break;
        pos += size_t(info.frame_bytes);
        r.bytes_consumed += info.frame_bytes;
        // A call may only skip bytes, or may read a header and still give no samples, so frames
        // seen and frames with samples are counted separately.
        if (info.hz) {
            r.frames_seen++;
            r.layer = info.layer;
            r.hz = info.hz;
        }
        // n counts samples per channel: 1152 with two channels means 2304 values to copy.
        if (n) {
            r.frames_with_samples++;
            r.channels = info.channels;
            r.pcm.insert(r.pcm.end(), pcm.begin(), pcm.begin() + n * info.channels);
        }
    }
    return r;
}

// Reads little-endian 16-bit samples whatever the byte order of the machine. An odd byte at the
// end is dropped by the integer division, and an empty file gives an empty vector.
std::vector<int16_t> read_pcm(const std::string& path) {
    const bytes b = testsupport::read_file(path);
    std::vector<int16_t> v(b.size() / 2);
    // The bytes 0x34 0x12 become 0x1234. The pair 0xFF 0xFF becomes 65535 and then -1 through the
    // cast to int16_t.
    for (size_t i = 0; i < v.size(); i++) v[i] = int16_t(uint16_t(b[2 * i] | b[2 * i + 1] << 8));
    return v;
}

struct vector_case {
    const char* name;
};

// Base names: the conformance test adds .bit for the stream and .pcm for the reference. The
// robustness test cuts and damages the same .bit files, so a name added here is used by both.
const char* const kLayer3Vectors[] = {
    "l3-compl", "l3-he_32khz", "l3-he_44khz", "l3-he_48khz", "l3-he_mode", "l3-hecommon",
    "M2L3_bitrate_16_all", "M2L3_bitrate_22_all", "M2L3_compl24",
};

TEST(Mp3Conformance, LayerThreeVectorsMatchTheReferenceOutput) {
    REQUIRE_CORPUS("mp3");
    std::printf("%-24s %10s %10s %8s\n", "vector", "samples", "RMS (LSB)", "peak");
    for (const char* name : kLayer3Vectors) {
        SCOPED_TRACE(name);
        const bytes bit = testsupport::read_file(testsupport::corpus_path(std::string("mp3/") + name + ".bit"));
        const std::vector<int16_t> ref = read_pcm(testsupport::corpus_path(std::string("mp3/") + name + ".pcm"));
        ASSERT_FALSE(bit.empty());
        const frame_decode_result r = decode_frames(bit);
        // The reference decoder leaves out the last frame of some vectors.
        ASSERT_GE(r.pcm.size(), ref.size());
        // The surplus may be one largest two-channel frame at most. The lower bound above keeps
        // r.pcm[i] in range in the loop over ref.
        ASSERT_LE(r.pcm.size(), ref.size() + size_t(MP3_MAX_SAMPLES_PER_FRAME) * 2);
        // Summed in double because a difference can reach 65535, whose square does not fit in an
        // int.
        double se = 0;
        int peak = 0;
        for (size_t i = 0; i < ref.size(); i++) {
            const int d = int(r.pcm[i]) - int(ref[i]);
            se += double(d) * d;
            if (std::abs(d) > peak) peak = std::abs(d);
        }
        // An empty reference would otherwise give 0 / 0, which is NaN and fails the comparison
        // below.
        const double rms = ref.empty() ? 0.0 : std::sqrt(se / double(ref.size()));
        std::printf("%-24s %10zu %10.4f %8d\n", name, ref.size(), rms, peak);
        // Both limits are needed: a single sample off by 100 among a million gives an RMS of only
        // 0.1, and just the peak shows it.
        EXPECT_LE(rms, 1.0);
        EXPECT_LE(peak, 4);
    }
}

TEST(Mp3Conformance, LayerOneAndTwoFramesAreMeasuredWithoutSamples) {
    struct layer_case {
        const char* name;
        int layer;
    };
    for (const layer_case c : {layer_case{"l1-fl1", 1}, layer_case{"l2-fl10", 2}}) {
        SCOPED_TRACE(c.name);
        REQUIRE_CORPUS(std::string("mp3/") + c.name + ".bit");
        const std::string path = testsupport::corpus_path(std::string("mp3/") + c.name + ".bit");
        const bytes bit = testsupport::read_file(path);
        const frame_decode_result r = decode_frames(bit);
        EXPECT_EQ(r.layer, c.layer);
        EXPECT_GT(r.hz, 0);
        EXPECT_EQ(r.frames_with_samples, 0);
        EXPECT_TRUE(r.pcm.empty());
        // Every byte belongs to a frame: each one measured and consumed.
        EXPECT_EQ(r.bytes_consumed, long(bit.size()));
        // Constant-bitrate vectors: every frame has the same length.
        ASSERT_GT(r.frames_seen, 10);
        // A necessary condition for equal lengths: 50 frames of 576 bytes give 28800, which 50
        // divides, while one extra padding byte would leave a remainder of 1.
        EXPECT_EQ(bit.size() % size_t(r.frames_seen), 0u);
        // The stream reader finds no samples in them.
        mp3_stream s;
        // Zero means the stream was not opened, as in exercise below, so there is nothing to
        // uninitialise.
        EXPECT_EQ(mp3_stream_init_memory(&s, bit.data(), bit.size(), nullptr), 0);
    }
}

TEST(Mp3Conformance, TagsAroundTheAudioAreSkipped) {
    struct tag_case {
        const char* name;
        bool has_audio;
    };
    for (const tag_case c : {tag_case{"l3-nonstandard-apetag", true}, tag_case{"l3-nonstandard-id3v1", true},
                             tag_case{"l3-nonstandard-id3v2-only", false}}) {
        SCOPED_TRACE(c.name);
        REQUIRE_CORPUS(std::string("mp3/") + c.name + ".bit");
        const std::string path = testsupport::corpus_path(std::string("mp3/") + c.name + ".bit");
        const bytes bit = testsupport::read_file(path);
        const std::vector<int16_t> ref = read_pcm(testsupport::corpus_path(std::string("mp3/") + c.name + ".pcm"));
        mp3_stream_format fmt{};
        uint64_t frames = 0;
        // Decodes the whole input into one allocated buffer, which has to be given back with
        // mp3_free. A null result means that no audio was found.
        int16_t* pcm = mp3_open_memory_and_read_s16(bit.data(), bit.size(), &fmt, &frames, nullptr);
        if (!c.has_audio) {
            EXPECT_EQ(pcm, nullptr);
            EXPECT_TRUE(ref.empty());
            continue;
        }
        ASSERT_NE(pcm, nullptr);
        // frames counts samples per channel, so it is multiplied by the channels to match the
        // interleaved reference. The equality also keeps pcm[i] in range in the loop below.
        ASSERT_EQ(frames * uint64_t(fmt.channels), ref.size());
        int peak = 0;
        for (size_t i = 0; i < ref.size(); i++) peak = std::max(peak, std::abs(int(pcm[i]) - int(ref[i])));
        EXPECT_LE(peak, 4);
        mp3_free(pcm, nullptr);
    }
}

TEST(Mp3Conformance, ChannelChangesComeOnBothChannels) {
    // This vector switches between single-channel and two-channel frames
    // (its first frame has one): it is read as two channels throughout,
    // single-channel frames on both, as the reference output holds them.
    REQUIRE_CORPUS("mp3/l3-he_mode.bit");
    const std::string path = testsupport::corpus_path("mp3/l3-he_mode.bit");
    const bytes bit = testsupport::read_file(path);
    const std::vector<int16_t> ref = read_pcm(testsupport::corpus_path("mp3/l3-he_mode.pcm"));
    mp3_stream_format fmt{};
    uint64_t total = 0;
    int16_t* pcm = mp3_open_memory_and_read_s16(bit.data(), bit.size(), &fmt, &total, nullptr);
    ASSERT_NE(pcm, nullptr);
    EXPECT_EQ(fmt.channels, 2);
    ASSERT_EQ(total, 128u * 1152);
    // The reference holds each frame in its own layout.
    static mp3_frame_decoder dec;
    // The frame decoder runs over the same bytes a second time only to learn each frame's channel
    // count, which the two-channel output in pcm no longer shows.
    std::memset(&dec, 0, sizeof(dec));
    std::vector<int16_t> frame(MP3_MAX_SAMPLES_PER_FRAME * 2);
    size_t pos = 0, at = 0, in_ref = 0;
    int peak = 0, mono_frames = 0;
    while (pos < bit.size() && at < total) {
        mp3_frame_info info;
        const int n = mp3_frame_decode(&dec, bit.data() + pos, int(bit.size() - pos), frame.data(), &info);
        if (info.frame_bytes <= 0) break;
        pos += size_t(info.frame_bytes);
        mono_frames += n && info.channels == 1;
        // at moves by one per sample, in_ref by the channels of the frame. If all 128 frames
        // decode, 28 of them with one channel, the reference holds (28 + 2 * 100) * 1152 = 262656
        // values.
        for (int i = 0; i < n && in_ref + size_t(info.channels) <= ref.size(); i++, at++) {
            for (int c = 0; c < 2; c++) {
                // For a single-channel frame both output channels are compared with the same
                // reference value.
                const int want = ref[in_ref + size_t(info.channels == 2 ? c : 0)];
                peak = std::max(peak, std::abs(int(pcm[2 * at + size_t(c)]) - want));
            }
            in_ref += size_t(info.channels);
        }
    }
    EXPECT_EQ(mono_frames, 28);
    EXPECT_EQ(in_ref, ref.size());
    EXPECT_LE(peak, 4);

    // The decoder object reads the same, after its pre-roll.
    tfs_sound_decoder d{};
    ASSERT_EQ(tfs_sound_decoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_MP3, 0, &d), 0);
    EXPECT_EQ(d.channels, 2);
    std::vector<int16_t> got(size_t(total) * 2);
    // Asks for the full length although fewer frames are expected, so a decoder that failed to
    // drop its pre-roll would show in the count.
    const uint32_t frames = tfs_sound_decoder_read(&d, got.data(), uint32_t(total));
    EXPECT_EQ(frames, total - MP3_PREROLL_FRAMES);
    // The comparison is exact, without the tolerance of 4 used against the reference. A frame is
    // two values, or 4 bytes.
    EXPECT_EQ(0, std::memcmp(got.data(), pcm + 2 * MP3_PREROLL_FRAMES, size_t(frames) * 4));
    tfs_sound_decoder_deinit(&d);
    mp3_free(pcm, nullptr);
}

// Everything the reader can do with a stream, run on damaged bytes: it
// must end, and stay within its buffers (checked by the sanitizer builds).
void exercise(const bytes& data) {
    mp3_stream s;
    if (mp3_stream_init_memory(&s, data.data(), data.size(), nullptr)) {
        std::vector<int16_t> buf(4096 * 2);
        uint64_t total = 0;
        // The bound ends the loop even if the reader kept delivering full blocks; a short block is
        // the normal end.
        for (int i = 0; i < 10000; i++) {
            const uint64_t got = mp3_stream_read_s16(&s, 4096, buf.data());
            total += got;
            if (got < 4096) break;
        }
        // Declared outside the inner block so that the points stay alive until the stream is
        // uninitialised. count goes in as the room in this array.
        mp3_seek_point points[8];
        uint32_t count = 8;
        if (mp3_stream_calc_seek_points(&s, &count, points)) {
            mp3_stream_bind_seek_table(&s, count, points);
            // total is what the reads above delivered, so the target is about the middle of what
            // can be decoded.
            mp3_stream_seek_to_frame(&s, total / 2);
            mp3_stream_read_s16(&s, 1000, buf.data());
        }
        mp3_stream_uninit(&s);
    }
}

TEST(Mp3Robustness, DamagedAndTruncatedStreamsEnd) {
    std::vector<bytes> inputs;
    REQUIRE_CORPUS("malformed/l3-compl-cut.mp3");
    inputs.push_back(testsupport::read_file(testsupport::corpus_path("malformed/l3-compl-cut.mp3")));
    for (const char* name : kLayer3Vectors) {
        REQUIRE_CORPUS(std::string("mp3/") + name + ".bit");
        const std::string path = testsupport::corpus_path(std::string("mp3/") + name + ".bit");
        const bytes full = testsupport::read_file(path);
        // Cuts inside the first frames and in the middle.
        for (size_t n : {size_t(3), size_t(5), size_t(100), size_t(417), full.size() / 2 + 1})
            if (n < full.size()) inputs.emplace_back(full.begin(), full.begin() + long(n));
        // Flipped bytes all over the stream (deterministic).
        bytes damaged(full.begin(), full.begin() + long(std::min<size_t>(full.size(), 30000)));
        uint32_t seed = 99;
        // Changes one byte in 37, starting with byte 0. From seed 99 the first mask is 0xB0, which
        // turns a leading 0xFF into 0x4F and breaks the first sync word.
        for (size_t i = 0; i < damaged.size(); i += 37) {
            seed = seed * 1103515245u + 12345u;
            damaged[i] ^= uint8_t(seed >> 16);
        }
        inputs.push_back(damaged);
    }
    // Nothing is compared here: returning at all is the result. Each input goes through the stream
    // reader with its seeking and then through the bare frame decoder.
    for (const bytes& in : inputs) {
        exercise(in);
        decode_frames(in);
    }
    // Headers that announce frames longer than the data, and free-format
    // headers with nothing after them.
    const bytes tricky[] = {
        {0xFF, 0xFB, 0x90, 0xC0, 0xFF},
        {0xFF, 0xFB, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFB, 0x00, 0xC0},
        {0xFF, 0xE2, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    };
    // The first header announces 417 bytes where only 5 exist.
    for (const bytes& t : tricky) {
        exercise(t);
        decode_frames(t);
    }
}

}  // namespace
