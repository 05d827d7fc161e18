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

// What `flac -d` makes of a file, as raw little-endian samples (it ends
// with an error when the stream holds fewer samples than the STREAMINFO
// says, after writing all it holds).
bytes flac_d_raw(const std::string& path) {
    std::string out;
    testsupport::run_tool({"flac", "-d", "-s", "-c", "--force-raw-format", "--endian=little", "--sign=signed", path},
                          &out);
    EXPECT_FALSE(out.empty());
    return bytes(out.begin(), out.end());
}

// An extensible WAV of `valid` bits in `container` bits (samples at the top
// of the container, as WAV has them): a stereo sine of `frames` frames.
bytes extensible_wav(unsigned container, unsigned valid, uint32_t frames) {
    const uint32_t bps = container / 8;
    bytes fmt;
    le16(fmt, 0xFFFE);
    le16(fmt, 2);
    le32(fmt, 44100);
    le32(fmt, 44100 * 2 * bps);
    le16(fmt, 2 * bps);
    le16(fmt, container);
    le16(fmt, 22);
    le16(fmt, valid);
    le32(fmt, 3);
    append(fmt, {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});  // PCM
    bytes samples;
    const double full = double((1u << (valid - 1)) - 1);
    for (uint32_t i = 0; i < frames; i++)
        for (int c = 1; c <= 2; c++) {
            const uint32_t v = uint32_t(int32_t(0.8 * full * std::sin(i * 0.03 * c))) << (container - valid);
            for (uint32_t b = 0; b < bps; b++) samples.push_back(uint8_t(v >> (8 * b)));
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
    return wav;
}

// The samples of a WAV file we made (data chunk at the end).
bytes wav_samples(const bytes& wav) {
    for (size_t i = 12; i + 8 <= wav.size(); i += 8 + rd_le32(wav, i + 4))
        if (std::memcmp(&wav[i], "data", 4) == 0) return bytes(wav.begin() + long(i) + 8, wav.end());
    return {};
}

// STREAMINFO fields: the 36-bit total, and the block sizes.
void set_total(bytes& b, uint64_t total) {
    b[21] = uint8_t((b[21] & 0xF0) | ((total >> 32) & 0x0F));
    for (int i = 0; i < 4; i++) b[22 + size_t(i)] = uint8_t(total >> (24 - 8 * i));
}
void set_block_sizes(bytes& b, uint32_t size) {
    for (size_t at : {8u, 10u}) b[at] = uint8_t(size >> 8), b[at + 1] = uint8_t(size);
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

TEST(Flac, DamagedStreams) {
    REQUIRE_TOOL("flac");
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

// Whatever total the STREAMINFO gives (none from a pipe, a wrong one) and
// whatever block size it claims, every frame of the stream is read, in
// order, as `flac -d` reads it.
TEST(Flac, StreamsOtherProgramsWriteReadWhole) {
    REQUIRE_TOOL("flac");
    const cli_file f = flac_cli_file(40000, {"-b", "4096"});
    const bytes good = testsupport::read_file(f.path);
    // Written from standard input to standard output: no total.
    const std::string raw = temp_file("pipe.raw"), piped = temp_file("pipe.flac");
    testsupport::write_file(raw, f.raw);
    std::string out;
    ASSERT_EQ(testsupport::run_tool({"flac", "-s", "-c", "--force-raw-format", "--endian=little", "--sign=signed",
                                     "--channels=2", "--sample-rate=44100", "--bps=16", "-"},
                                    &out, raw),
              0);
    bytes from_pipe(out.begin(), out.end());
    ASSERT_GT(from_pipe.size(), 42u);
    // Frames of 16384 under a STREAMINFO that says 4096 (the frame numbers
    // then give wrong positions).
    cli_file big = flac_cli_file(70000, {"-b", "16384", "--lax"});
    bytes big_blocks = testsupport::read_file(big.path);
    set_block_sizes(big_blocks, 4096);
    bytes low_total = good, high_total = good;
    set_total(low_total, 13000);
    set_total(high_total, 90000);
    const struct {
        const char* what;
        bytes file;
        const bytes& pcm;
        uint32_t header_length;
    } cases[] = {
        {"from a pipe: no total", from_pipe, f.raw, 0},
        {"a total below the stream's", low_total, f.raw, 13000},
        {"a total above the stream's", high_total, f.raw, 90000},
        {"blocks larger than the STREAMINFO says", big_blocks, big.raw, 70000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = temp_file("whole.flac");
        ASSERT_TRUE(testsupport::write_file(path, c.file));
        const decoded d = decode_file(path, SOUND_FORMAT_FLAC, 0, 1000);
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.d.length, c.header_length);
        EXPECT_EQ(d.data.size(), c.pcm.size());
        EXPECT_TRUE(d.data == c.pcm);
        EXPECT_TRUE(d.data == flac_d_raw(path));
        EXPECT_FALSE(d.d.changed);
    }
}

// Widths between the sample formats come in the next wider one, at the
// top of its bits like the WAV file `flac -d` writes of them.
TEST(Flac, TwelveAndTwentyBitStreamsComeInTheNextWiderFormat) {
    REQUIRE_TOOL("flac");
    const struct {
        unsigned container, valid;
        int format;
    } cases[] = {{16, 12, SOUND_SAMPLE_INT16}, {24, 20, SOUND_SAMPLE_INT24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.valid);
        const bytes wav = extensible_wav(c.container, c.valid, 5000);
        const std::string in = temp_file("odd.wav"), flac = temp_file("odd.flac"), back = temp_file("back.wav");
        testsupport::write_file(in, wav);
        ASSERT_EQ(testsupport::run_tool({"flac", "-s", "-f", "-o", flac, in}), 0);
        ASSERT_EQ(tool_output({"metaflac", "--show-bps", flac}), std::to_string(c.valid) + "\n");
        const decoded d = decode_file(flac, SOUND_FORMAT_FLAC, 0, 1000);
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.d.stream_format, c.format);
        EXPECT_EQ(d.d.length, 5000u);
        EXPECT_TRUE(d.data == wav_samples(wav));
        ASSERT_EQ(testsupport::run_tool({"flac", "-d", "-s", "-f", "-o", back, flac}), 0);
        EXPECT_TRUE(d.data == wav_samples(testsupport::read_file(back)));
    }
}

// Two streams joined: the frames of the first are read, and the reading
// ends where frames of another rate or channel count begin, saying so.
TEST(Flac, AFrameOfAnotherRateOrLayoutEndsTheReading) {
    REQUIRE_TOOL("flac");
    const cli_file first = flac_cli_file(9000, {"-b", "4096"});
    const bytes head = testsupport::read_file(first.path);
    const struct {
        const char* what;
        std::vector<std::string> options;
        int rate, channels;
    } cases[] = {
        {"22050 Hz after 44100 Hz", {"--sample-rate=22050"}, 22050, 2},
        {"one channel after two", {"--channels=1"}, 44100, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string raw = temp_file("tail.raw"), tail = temp_file("tail.flac");
        testsupport::write_file(raw, sine(SOUND_SAMPLE_INT16, 2, 6000));
        std::vector<std::string> argv = {"flac", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed",
                                         "--bps=16", "--channels=2", "--sample-rate=44100"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());  // the later option wins
        for (std::string a : {"-o", tail.c_str(), raw.c_str()}) argv.push_back(a);
        ASSERT_EQ(testsupport::run_tool(argv), 0);
        bytes joined = head;
        append(joined, testsupport::read_file(tail));
        const decoded d = decode_bytes(joined, SOUND_FORMAT_FLAC);
        ASSERT_EQ(d.rc, 0);
        EXPECT_TRUE(d.data == first.raw);
        EXPECT_TRUE(d.d.changed);
        EXPECT_EQ(d.d.next_rate, c.rate);
        EXPECT_EQ(d.d.next_channels, c.channels);
    }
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
