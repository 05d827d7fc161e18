#include <gtest/gtest.h>

#include "engine/codecs/sound/flac.h"
#include "sound_test_util.h"

using namespace soundtest;

namespace {

// The integer samples the writer stores for a sample format, in the reader's
// output format (floats become 24-bit integers).
bytes as_stored(int fmt, const bytes& in) {
    if (fmt != SOUND_SAMPLE_FLOAT32) return in;
    bytes out;
    for (size_t i = 0; i + 4 <= in.size(); i += 4) {
        uint32_t v = uint32_t(sound_sample_to_int(fmt, in.data() + i));
        out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)), out.push_back(uint8_t(v >> 16));
    }
    return out;
}

// A raw 16-bit stereo sine and a FLAC file the `flac` tool made of it.
struct cli_file {
    bytes raw;
    std::string path;
};

cli_file flac_cli_file(uint32_t frames, const std::vector<std::string>& options) {
    cli_file f;
    f.raw = sine(SOUND_SAMPLE_INT16, 2, frames);
    std::string raw = temp_file("cli.raw");
    testsupport::write_file(raw, f.raw);
    f.path = temp_file("cli.flac");
    std::vector<std::string> argv = {"flac", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed",
                                     "--channels=2", "--sample-rate=44100", "--bps=16"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("-o");
    argv.push_back(f.path);
    argv.push_back(raw);
    EXPECT_EQ(testsupport::run_tool(argv), 0);
    return f;
}

}  // namespace

TEST(Flac, CompressionLevelOfQuality) {
    const std::pair<uint8_t, unsigned> rows[] = {{0, 8}, {1, 0}, {6, 5}, {9, 8}, {12, 8}, {255, 8}};
    for (auto [q, level] : rows) EXPECT_EQ(flac_level_of(q), level) << int(q);
}

// Files we write pass `flac -t`, carry the right STREAMINFO, and decode to
// the input both here and in the `flac` tool.
TEST(Flac, WrittenFilesVerifyAndDecodeExactly) {
    REQUIRE_TOOL("flac");
    REQUIRE_TOOL("metaflac");
    struct row {
        int format;
        int bits;
    };
    const row rows[] = {{SOUND_SAMPLE_INT8, 8},   {SOUND_SAMPLE_INT16, 16},  {SOUND_SAMPLE_INT24, 24},
                        {SOUND_SAMPLE_INT32, 32}, {SOUND_SAMPLE_FLOAT32, 24}};
    for (const row& r : rows) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE("format " + std::to_string(r.format) + " channels " + std::to_string(channels));
            const uint32_t frames = 5000;
            bytes in = sine(r.format, channels, frames);
            std::string path = temp_file("w.flac");
            ASSERT_EQ(encode_file(path, SOUND_FORMAT_FLAC, r.format, 44100, channels, in), 0);
            EXPECT_EQ(testsupport::run_tool({"flac", "-t", "-s", path}), 0);
            EXPECT_EQ(tool_output({"metaflac", "--show-total-samples", path}), std::to_string(frames) + "\n");
            EXPECT_EQ(tool_output({"metaflac", "--show-bps", path}), std::to_string(r.bits) + "\n");
            EXPECT_EQ(tool_output({"metaflac", "--show-channels", path}), std::to_string(channels) + "\n");

            decoded d = decode_file(path, SOUND_FORMAT_FLAC, 0, 1000);
            ASSERT_EQ(d.rc, 0);
            EXPECT_EQ(d.d.length, frames);
            EXPECT_EQ(d.d.rate, 44100);
            EXPECT_EQ(d.data, as_stored(r.format, in));

            std::string raw = temp_file("w.raw");
            ASSERT_EQ(testsupport::run_tool({"flac", "-d", "-s", "-f", "--force-raw-format", "--endian=little",
                                             "--sign=signed", "-o", raw, path}),
                      0);
            EXPECT_EQ(testsupport::read_file(raw), d.data);
        }
    }
}

// Libflac rewrites the STREAMINFO at the end through our seek and tell, on
// files and on memory descriptors alike.
TEST(Flac, ExportStoppedEarlyHasCorrectStreaminfo) {
    REQUIRE_TOOL("metaflac");
    bytes part = sine(SOUND_SAMPLE_INT16, 2, 3000);
    std::string path = temp_file("early.flac");
    const int mem = open_memory({});
    for (int fd : {0, mem}) {
        tfs_sound_encoder e{};
        ASSERT_EQ(tfs_sound_encoder_init(nullptr, fd ? nullptr : path.c_str(), fd, SOUND_FORMAT_FLAC,
                                         SOUND_SAMPLE_INT16, 48000, 2, 10000, 0, &e),
                  0);
        EXPECT_EQ(tfs_sound_encoder_write(&e, part.data(), 3000), 3000);
        EXPECT_EQ(tfs_sound_encoder_deinit(&e), 0);
    }
    EXPECT_EQ(tool_output({"metaflac", "--show-total-samples", path}), "3000\n");
    EXPECT_EQ(close_memory(mem), testsupport::read_file(path));
    decoded d = decode_file(path, SOUND_FORMAT_FLAC);
    EXPECT_EQ(d.d.length, 3000u);
    EXPECT_EQ(d.data, part);
}

TEST(Flac, CliFileReadInOddPiecesAndSeek) {
    REQUIRE_TOOL("flac");
    cli_file f = flac_cli_file(20000, {"-b", "4096"});
    decoded d = decode_file(f.path, SOUND_FORMAT_FLAC, 0, 1000);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.d.stream_format, SOUND_SAMPLE_INT16);
    EXPECT_EQ(d.d.length, 20000u);
    EXPECT_EQ(d.data, f.raw);

    tfs_sound_decoder dec{};
    ASSERT_EQ(tfs_sound_decoder_init(nullptr, f.path.c_str(), 0, SOUND_FORMAT_FLAC, 0, &dec), 0);
    bytes buf(700 * 4);
    for (uint32_t at : {12345u, 4096u, 0u, 19999u}) {
        SCOPED_TRACE(at);
        ASSERT_EQ(tfs_sound_decoder_seek(&dec, at), 0);
        EXPECT_EQ(tfs_sound_decoder_tell(&dec), at);
        const uint32_t want = std::min(700u, 20000u - at);
        ASSERT_EQ(tfs_sound_decoder_read(&dec, buf.data(), 700), want);
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + want * 4, f.raw.begin() + size_t(at) * 4));
    }
    EXPECT_NE(tfs_sound_decoder_seek(&dec, 20000), 0);
    tfs_sound_decoder_deinit(&dec);
}

TEST(Flac, UnsupportedAndDamagedStreams) {
    REQUIRE_TOOL("flac");
    REQUIRE_TOOL("metaflac");
    // 20 bits per sample has no sample format (made by `flac` from a WAV
    // whose 24-bit samples have 20 valid bits).
    bytes fmt;
    for (uint32_t v : {0xFFFEu, 1u}) le16(fmt, v);
    le32(fmt, 44100);
    le32(fmt, 44100 * 3);
    for (uint32_t v : {3u, 24u, 22u, 20u}) le16(fmt, v);
    le32(fmt, 4);
    append(fmt, {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});  // PCM
    bytes samples;
    for (int i = 0; i < 2000; i++) {
        uint32_t v = uint32_t(int32_t(400000 * std::sin(i / 10.0)) * 16);
        samples.push_back(uint8_t(v)), samples.push_back(uint8_t(v >> 8)), samples.push_back(uint8_t(v >> 16));
    }
    bytes wav;
    put(wav, "RIFF");
    le32(wav, uint32_t(4 + 8 + fmt.size() + 8 + samples.size()));
    put(wav, "WAVE");
    put(wav, "fmt ");
    le32(wav, uint32_t(fmt.size()));
    append(wav, fmt);
    put(wav, "data");
    le32(wav, uint32_t(samples.size()));
    append(wav, samples);
    const std::string w20 = temp_file("w20.wav"), f20 = temp_file("w20.flac");
    testsupport::write_file(w20, wav);
    ASSERT_EQ(testsupport::run_tool({"flac", "-s", "-f", "-o", f20, w20}), 0);
    ASSERT_EQ(tool_output({"metaflac", "--show-bps", f20}), "20\n");
    EXPECT_EQ(decode_file(f20, SOUND_FORMAT_FLAC).rc, FLAC_ERR_STREAMINFO);

    cli_file f = flac_cli_file(10000, {"-b", "1152", "--no-padding"});
    const bytes good = testsupport::read_file(f.path);
    ASSERT_GT(good.size(), 42u);
    ASSERT_EQ(std::string(good.begin(), good.begin() + 4), "fLaC");
    // STREAMINFO: byte 20 holds (channels - 1) in bits 3..1 and the top bit
    // of (bits - 1); byte 21 the other four bits of (bits - 1) on top;
    // bytes 21..25 end with the 36-bit total.
    auto patched = [&](auto change) {
        bytes b = good;
        change(b);
        return b;
    };
    // Frames that contradict the STREAMINFO end the reading instead of
    // touching channel buffers that do not exist.
    bytes more_channels = patched([](bytes& b) { b[20] = uint8_t((b[20] & 0xF1) | (5 << 1)); });
    decoded d = decode_bytes(more_channels, SOUND_FORMAT_FLAC);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.d.channels, 6);
    EXPECT_TRUE(d.data.empty());
    bytes fewer_channels = patched([](bytes& b) { b[20] = uint8_t(b[20] & 0xF1); });
    d = decode_bytes(fewer_channels, SOUND_FORMAT_FLAC);
    ASSERT_EQ(d.rc, 0);
    EXPECT_TRUE(d.data.empty());
    bytes other_depth = patched([](bytes& b) {  // 24 bits
        b[20] |= 1;
        b[21] = uint8_t((b[21] & 0x0F) | (7 << 4));
    });
    d = decode_bytes(other_depth, SOUND_FORMAT_FLAC);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.d.stream_format, SOUND_SAMPLE_INT24);
    EXPECT_TRUE(d.data.empty());

    // A total above the real one: the reading ends with the stream.  Below
    // it: the reading ends at the total.  None: refused.
    auto with_total = [&](uint32_t total) {
        return patched([total](bytes& b) {
            b[21] &= 0xF0;
            for (int i = 0; i < 4; i++) b[22 + i] = uint8_t(total >> (24 - 8 * i));
        });
    };
    d = decode_bytes(with_total(50000), SOUND_FORMAT_FLAC);
    EXPECT_EQ(d.d.length, 50000u);
    EXPECT_EQ(d.data, f.raw);
    d = decode_bytes(with_total(3000), SOUND_FORMAT_FLAC);
    EXPECT_EQ(d.data.size(), 3000u * 4);
    EXPECT_EQ(decode_bytes(with_total(0), SOUND_FORMAT_FLAC).rc, FLAC_ERR_STREAMINFO);

    // Not FLAC at all, or cut inside the metadata.
    EXPECT_LT(decode_bytes(bytes(100, 0x42), SOUND_FORMAT_FLAC).rc, 0);
    EXPECT_LT(decode_bytes(bytes(good.begin(), good.begin() + 30), SOUND_FORMAT_FLAC).rc, 0);
    // Cut inside the frames: what is whole is delivered.
    d = decode_bytes(bytes(good.begin(), good.begin() + long(good.size() / 2)), SOUND_FORMAT_FLAC);
    ASSERT_EQ(d.rc, 0);
    EXPECT_GT(d.data.size(), 0u);
    EXPECT_LT(d.data.size(), f.raw.size());
    EXPECT_TRUE(std::equal(d.data.begin(), d.data.end(), f.raw.begin()));
}

TEST(Flac, EncoderRefusals) {
    const int fd = open_memory({});
    tfs_sound_encoder e{};
    // libFLAC takes at most 8 channels; float64 has no FLAC depth.
    EXPECT_EQ(tfs_sound_encoder_init(nullptr, nullptr, fd, SOUND_FORMAT_FLAC, SOUND_SAMPLE_INT16, 44100, 9, 0, 0, &e),
              FLAC_ERR_INIT);
    EXPECT_EQ(tfs_sound_encoder_init(nullptr, nullptr, fd, SOUND_FORMAT_FLAC, SOUND_SAMPLE_FLOAT64, 44100, 1, 0, 0, &e),
              FLAC_ERR_INIT);
    EXPECT_EQ(tfs_sound_encoder_init(nullptr, nullptr, fd, SOUND_FORMAT_FLAC, SOUND_SAMPLE_INT16, 0, 1, 0, 0, &e),
              FLAC_ERR_INIT);
    close_memory(fd);
}
