#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <tuple>

#include "engine/codecs/sound/wav.h"
#include "sound_test_util.h"

using namespace soundtest;

namespace {

bytes chunk(const char* id, const bytes& body, int64_t size_field = -1) {
    bytes b;
    put(b, id);
    le32(b, size_field < 0 ? uint32_t(body.size()) : uint32_t(size_field));
    append(b, body);
    if (body.size() & 1) b.push_back(0);
    return b;
}

bytes fmt_body(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bits) {
    bytes b;
    le16(b, tag);
    le16(b, channels);
    le32(b, rate);
    le32(b, rate * channels * bits / 8);
    le16(b, channels * bits / 8);
    le16(b, bits);
    return b;
}

bytes riff(const std::vector<bytes>& chunks) {
    bytes body;
    put(body, "WAVE");
    for (const bytes& c : chunks) append(body, c);
    bytes b;
    put(b, "RIFF");
    le32(b, uint32_t(body.size()));
    append(b, body);
    return b;
}

bytes smpl_body(uint32_t loops, const std::vector<std::array<uint32_t, 3>>& loop_list) {
    bytes b;
    for (int i = 0; i < 7; i++) le32(b, 0);
    le32(b, loops);
    le32(b, 0);
    for (auto& l : loop_list) {
        le32(b, 0);
        le32(b, l[0]);  // type
        le32(b, l[1]);  // start
        le32(b, l[2]);  // end
        le32(b, 0);
        le32(b, 0);
    }
    return b;
}

void le64(bytes& b, uint64_t v) { le32(b, uint32_t(v)), le32(b, uint32_t(v >> 32)); }

// An RF64 (or BW64) file of these chunks after its "ds64", whose sizes
// say -1 for the RIFF and data sizes and give `data_size` in "ds64".
bytes rf64(const char* magic, uint64_t data_size, const std::vector<bytes>& chunks) {
    bytes ds64;
    le64(ds64, 0);
    le64(ds64, data_size);
    le64(ds64, 0);
    le32(ds64, 0);
    bytes b;
    put(b, magic);
    le32(b, 0xFFFFFFFFu);
    put(b, "WAVE");
    append(b, chunk("ds64", ds64));
    for (const bytes& c : chunks) append(b, c);
    return b;
}

// A Sony Wave64 file: each chunk named by the GUID of its RIFF name, its
// 64-bit size counting its 24-byte header, padded to 8 bytes.
bytes wave64(const std::vector<std::pair<const char*, bytes>>& chunks) {
    static const uint8_t riff_guid[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    static const uint8_t tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    bytes body;
    put(body, "wave");
    body.insert(body.end(), tail, tail + 12);
    for (const auto& [id, data] : chunks) {
        put(body, id);
        body.insert(body.end(), tail, tail + 12);
        le64(body, 24 + data.size());
        append(body, data);
        body.resize((body.size() + 7) & ~size_t(7), 0);
    }
    bytes b;
    put(b, "riff");
    b.insert(b.end(), riff_guid, riff_guid + 12);
    le64(b, 24 + body.size());
    append(b, body);
    return b;
}

bytes samples16(std::initializer_list<int> v) {
    bytes b;
    for (int x : v) le16(b, uint32_t(x));
    return b;
}

}  // namespace

// Our files read back equal by our reader and by sox, with the header sox
// reports; loops come back from "smpl".
TEST(Wav, WrittenFilesReadBackExactlyHereAndInSox) {
    REQUIRE_TOOL("sox");
    const int formats[] = {SOUND_SAMPLE_INT8, SOUND_SAMPLE_INT16, SOUND_SAMPLE_INT24, SOUND_SAMPLE_INT32,
                           SOUND_SAMPLE_FLOAT32};
    for (int fmt : formats) {
        for (int channels : {1, 2}) {
            for (bool loop : {false, true}) {
                SCOPED_TRACE("format " + std::to_string(fmt) + " channels " + std::to_string(channels) +
                             (loop ? " loop" : ""));
                std::string path = temp_file("rt.wav");
                const uint32_t frames = 1001;  // odd: 8-bit mono needs the pad byte
                bytes in = sine(fmt, channels, frames);
                ASSERT_EQ(encode_file(path, SOUND_FORMAT_WAV, fmt, 48000, channels, in, 0,
                                      loop ? SOUND_LOOP_PINGPONG : 0, 10, 500),
                          0);
                decoded r = decode_file(path, SOUND_FORMAT_WAV);
                ASSERT_EQ(r.rc, 0);
                EXPECT_EQ(r.d.stream_format, fmt);
                EXPECT_EQ(r.d.rate, 48000);
                EXPECT_EQ(r.d.channels, channels);
                EXPECT_EQ(r.d.length, frames);
                EXPECT_EQ(r.data, in);
                EXPECT_EQ(r.d.loop_type, loop ? SOUND_LOOP_PINGPONG : SOUND_LOOP_NONE);
                EXPECT_EQ(r.d.loop_start, loop ? 10u : 0u);
                EXPECT_EQ(r.d.loop_length, loop ? 500u : 0u);

                EXPECT_EQ(tool_output({"soxi", "-s", path}), std::to_string(frames) + "\n");
                EXPECT_EQ(tool_output({"soxi", "-c", path}), std::to_string(channels) + "\n");
                EXPECT_EQ(tool_output({"soxi", "-r", path}), "48000\n");
                expect_same_samples(fmt, sox_raw(path, fmt), in);
            }
        }
    }
}

TEST(Wav, FilesWrittenBySoxReadExactly) {
    REQUIRE_TOOL("sox");
    const int formats[] = {SOUND_SAMPLE_INT8, SOUND_SAMPLE_INT16, SOUND_SAMPLE_INT24, SOUND_SAMPLE_INT32,
                           SOUND_SAMPLE_FLOAT32};
    for (int fmt : formats) {
        SCOPED_TRACE(fmt);
        std::string path = temp_file("sox.wav");
        std::vector<std::string> argv = {"sox", "-n", "-r", "22050", "-c", "2"};
        for (auto& s : sox_encoding(fmt)) argv.push_back(s);
        if (fmt == SOUND_SAMPLE_INT8) argv[7] = "unsigned";  // 8-bit WAV data is unsigned
        for (std::string s : std::vector<std::string>{path, "synth", "0.25", "sine", "300", "sine", "1234", "vol", "0.8"}) argv.push_back(s);
        ASSERT_EQ(testsupport::run_tool(argv), 0);
        decoded r = decode_file(path, SOUND_FORMAT_WAV, 0, 1000);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.d.stream_format, fmt);
        EXPECT_EQ(r.d.rate, 22050);
        EXPECT_EQ(r.d.length, 22050u / 4);
        expect_same_samples(fmt, r.data, sox_raw(path, fmt));
    }
}

TEST(Wav, EightBitIsUnsignedOnDiskAndPaddedToEvenSize) {
    std::string path = temp_file("w8.wav");
    const bytes in = {0x00, 0x7F, 0x80};  // 0, 127, -128 signed
    ASSERT_EQ(encode_file(path, SOUND_FORMAT_WAV, SOUND_SAMPLE_INT8, 8000, 1, in), 0);
    bytes file = testsupport::read_file(path);
    ASSERT_EQ(file.size(), 48u);
    EXPECT_EQ(rd_le32(file, 4), 40u);   // RIFF size: the file less its first 8 bytes, pad included
    EXPECT_EQ(rd_le32(file, 40), 3u);   // data size
    EXPECT_EQ(bytes(file.begin() + 44, file.end()), (bytes{0x80, 0xFF, 0x00, 0x00}));

    decoded r = decode_file(path, SOUND_FORMAT_WAV);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.data, in);

    // Frames wider than the writer's flip buffer.
    const bytes wide = sine(SOUND_SAMPLE_INT8, 5000, 3);
    ASSERT_EQ(encode_file(path, SOUND_FORMAT_WAV, SOUND_SAMPLE_INT8, 8000, 5000, wide), 0);
    r = decode_file(path, SOUND_FORMAT_WAV);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.data, wide);
}

TEST(Wav, LoopHeaderLayout) {
    std::string path = temp_file("loop.wav");
    ASSERT_EQ(encode_file(path, SOUND_FORMAT_WAV, SOUND_SAMPLE_INT16, 44100, 1, bytes(20), 0, SOUND_LOOP_PINGPONG, 0,
                          1000),
              0);
    bytes f = testsupport::read_file(path);
    ASSERT_EQ(f.size(), 132u);
    EXPECT_EQ(rd_le32(f, 4), 104u + 20u);
    EXPECT_EQ(std::string(f.begin() + 36, f.begin() + 40), "smpl");
    EXPECT_EQ(rd_le32(f, 40), 60u);
    EXPECT_EQ(rd_le32(f, 44 + 8), 22675u);  // sample period in ns
    EXPECT_EQ(rd_le32(f, 44 + 12), 60u);    // unity note
    EXPECT_EQ(rd_le32(f, 44 + 28), 1u);     // one loop
    EXPECT_EQ(rd_le32(f, 44 + 40), 1u);     // ping-pong
    EXPECT_EQ(rd_le32(f, 44 + 44), 0u);
    EXPECT_EQ(rd_le32(f, 44 + 48), 999u);
    EXPECT_EQ(std::string(f.begin() + 104, f.begin() + 108), "data");
    EXPECT_EQ(rd_le32(f, 108), 20u);

    // A rate of 0 must not divide by zero.
    ASSERT_EQ(encode_file(path, SOUND_FORMAT_WAV, SOUND_SAMPLE_INT16, 0, 1, bytes(4), 0, SOUND_LOOP_FORWARD, 0, 2), 0);
    EXPECT_EQ(rd_le32(testsupport::read_file(path), 44 + 8), 0u);
}

TEST(Wav, ExportStoppedHalfwayDescribesWhatWasWritten) {
    std::string path = temp_file("half.wav");
    tfs_sound_encoder e{};
    ASSERT_EQ(tfs_sound_encoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_WAV, SOUND_SAMPLE_INT16, 44100, 2, 1000, 0,
                                     &e),
              0);
    bytes half = sine(SOUND_SAMPLE_INT16, 2, 500);
    EXPECT_EQ(tfs_sound_encoder_write(&e, half.data(), 500), 500);
    EXPECT_EQ(tfs_sound_encoder_deinit(&e), 0);
    bytes f = testsupport::read_file(path);
    EXPECT_EQ(rd_le32(f, 4), 36u + 2000u);
    EXPECT_EQ(rd_le32(f, 40), 2000u);
    decoded r = decode_file(path, SOUND_FORMAT_WAV);
    EXPECT_EQ(r.d.length, 500u);
    if (testsupport::have_tool("soxi")) {
        EXPECT_EQ(tool_output({"soxi", "-s", path}), "500\n");
    }
}

// Hand-made files: each row is a file and what the reader makes of it.
TEST(Wav, ReaderCases) {
    const bytes s16 = samples16({1, -2, 3, -4});
    const bytes fmt16 = chunk("fmt ", fmt_body(1, 2, 32000, 16));
    bytes ext40 = fmt_body(0xFFFE, 1, 8000, 32);
    le16(ext40, 22);
    le16(ext40, 32);
    le32(ext40, 4);
    le16(ext40, 3);  // sub-format: IEEE float
    ext40.resize(40, 0);
    bytes ext18 = fmt_body(0xFFFE, 1, 8000, 32);
    le16(ext18, 0);
    struct row {
        const char* name;
        bytes file;
        int rc;
        int format = 0, channels = 0, rate = 0;
        uint32_t length = 0;
    };
    const row rows[] = {
        {"plain", riff({fmt16, chunk("data", s16)}), 0, SOUND_SAMPLE_INT16, 2, 32000, 2},
        {"fmt after data", riff({chunk("data", s16), fmt16}), 0, SOUND_SAMPLE_INT16, 2, 32000, 2},
        {"no fmt", riff({chunk("data", s16)}), WAV_ERR_NO_FORMAT},
        {"extensible float", riff({chunk("fmt ", ext40), chunk("data", bytes(8))}), 0, SOUND_SAMPLE_FLOAT32, 1, 8000, 2},
        {"extensible 18 bytes", riff({chunk("fmt ", ext18), chunk("data", bytes(8))}), WAV_ERR_COMPRESSION},
        {"float 64", riff({chunk("fmt ", fmt_body(3, 1, 8000, 64)), chunk("data", bytes(16))}), 0,
         SOUND_SAMPLE_FLOAT64, 1, 8000, 2},
        {"int 64", riff({chunk("fmt ", fmt_body(1, 1, 8000, 64)), chunk("data", bytes(16))}), WAV_ERR_INT64},
        {"12 bits", riff({chunk("fmt ", fmt_body(1, 1, 8000, 12)), chunk("data", bytes(16))}), WAV_ERR_SAMPLE_WIDTH},
        {"ADPCM", riff({chunk("fmt ", fmt_body(2, 1, 8000, 16)), chunk("data", bytes(16))}), WAV_ERR_COMPRESSION},
        {"short fmt", riff({chunk("fmt ", bytes(8)), chunk("data", bytes(16))}), WAV_ERR_COMPRESSION},
        {"no channels", riff({chunk("fmt ", fmt_body(1, 0, 8000, 16)), chunk("data", bytes(16))}),
         WAV_ERR_NO_CHANNELS},
        {"no data", riff({fmt16}), WAV_ERR_NO_DATA},
        {"data size past the file", riff({fmt16, chunk("data", s16, 0xFFFFFFFF)}), 0, SOUND_SAMPLE_INT16, 2, 32000, 2},
        {"second data skipped", riff({fmt16, chunk("data", s16), chunk("data", bytes(100))}), 0, SOUND_SAMPLE_INT16,
         2, 32000, 2},
        {"empty", {}, WAV_ERR_NO_DATA},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        decoded d = decode_bytes(r.file, SOUND_FORMAT_WAV);
        ASSERT_EQ(d.rc, r.rc);
        if (r.rc != 0) continue;
        EXPECT_EQ(d.d.stream_format, r.format);
        EXPECT_EQ(d.d.channels, r.channels);
        EXPECT_EQ(d.d.rate, r.rate);
        EXPECT_EQ(d.d.length, r.length);
    }
}

// The format is the "fmt " chunk's wherever it stands, and a file without
// one is refused: never samples read with a made-up format.
TEST(Wav, TheFormatComesFromTheFmtChunkWhereverItStands) {
    const bytes pcm16 = sine(SOUND_SAMPLE_INT16, 2, 441), pcm24 = sine(SOUND_SAMPLE_INT24, 2, 480);
    const struct {
        const char* what;
        bytes file;
        const bytes* pcm;  // null: refused
        int format, rate;
    } cases[] = {
        {"stereo 16-bit 44.1 kHz, fmt last", riff({chunk("data", pcm16), chunk("fmt ", fmt_body(1, 2, 44100, 16))}),
         &pcm16, SOUND_SAMPLE_INT16, 44100},
        {"stereo 24-bit 48 kHz, fmt last", riff({chunk("data", pcm24), chunk("fmt ", fmt_body(1, 2, 48000, 24))}),
         &pcm24, SOUND_SAMPLE_INT24, 48000},
        {"no fmt", riff({chunk("data", pcm16)}), nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        decoded r = decode_bytes(c.file, SOUND_FORMAT_WAV);
        if (!c.pcm) {
            EXPECT_EQ(r.rc, WAV_ERR_NO_FORMAT);
            EXPECT_STREQ(r.d.refusal, "is a WAV file without its sample format (no 'fmt ' chunk)");
            continue;
        }
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.d.stream_format, c.format);
        EXPECT_EQ(r.d.channels, 2);
        EXPECT_EQ(r.d.rate, c.rate);
        EXPECT_EQ(r.d.length, c.pcm->size() / size_t(r.d.stream_bytes_per_frame));
        EXPECT_EQ(r.data, *c.pcm);
    }
}

// RF64 and BW64 (sizes in "ds64") and Sony Wave64 (GUIDs, 64-bit sizes)
// read as the RIFF file of the same chunks: the samples end where "ds64"
// says, so a "smpl" behind them still gives its loop.
TEST(Wav, Rf64Bw64AndWave64ReadLikeRiff) {
    const bytes pcm = sine(SOUND_SAMPLE_INT16, 2, 1001);
    const bytes fmt = fmt_body(1, 2, 22050, 16);
    const bytes loop = smpl_body(1, {{0, 100, 199}});
    // An odd data size (padded): 8-bit samples, unsigned in the file.
    const bytes odd_pcm = sine(SOUND_SAMPLE_INT8, 1, 333);
    bytes odd_file = odd_pcm;
    for (uint8_t& b : odd_file) b ^= 0x80;
    const struct {
        const char* what;
        bytes file;
        const bytes& pcm;
        int channels;
        bool looped;
    } cases[] = {
        {"RF64", rf64("RF64", pcm.size(), {chunk("fmt ", fmt), chunk("data", pcm, 0xFFFFFFFF), chunk("smpl", loop)}),
         pcm, 2, true},
        {"BW64", rf64("BW64", pcm.size(), {chunk("fmt ", fmt), chunk("data", pcm, 0xFFFFFFFF)}), pcm, 2, false},
        {"RF64, odd data size", rf64("RF64", odd_file.size(), {chunk("fmt ", fmt_body(1, 1, 22050, 8)),
                                                               chunk("data", odd_file, 0xFFFFFFFF), chunk("smpl", loop)}),
         odd_pcm, 1, true},
        {"Wave64", wave64({{"fmt ", fmt}, {"data", pcm}, {"smpl", loop}}), pcm, 2, true},
        {"Wave64, fmt last", wave64({{"data", odd_file}, {"fmt ", fmt_body(1, 1, 22050, 8)}}), odd_pcm, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        decoded r = decode_bytes(c.file, SOUND_FORMAT_WAV);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.d.channels, c.channels);
        EXPECT_EQ(r.d.rate, 22050);
        EXPECT_EQ(r.d.length, c.pcm.size() / size_t(r.d.stream_bytes_per_frame));
        EXPECT_EQ(r.d.loop_type, c.looped ? SOUND_LOOP_FORWARD : SOUND_LOOP_NONE);
        EXPECT_EQ(r.d.loop_length, c.looped ? 100u : 0u);
        EXPECT_EQ(r.data, c.pcm);
    }
}

// What sox writes as Wave64, and our RF64 as sox reads it, give the same
// samples here and there.
TEST(Wav, Wave64AndRf64AgreeWithSox) {
    REQUIRE_TOOL("sox");
    const std::string w64 = temp_file("sox.w64");
    ASSERT_EQ(testsupport::run_tool({"sox", "-n", "-r", "48000", "-c", "2", "-b", "24", w64, "synth", "0.1", "sine",
                                     "300", "sine", "1234"}),
              0);
    const std::string rf = temp_file("ours.rf64.wav");
    const bytes pcm = sine(SOUND_SAMPLE_INT16, 2, 4410);
    ASSERT_TRUE(testsupport::write_file(
        rf, rf64("RF64", pcm.size(), {chunk("fmt ", fmt_body(1, 2, 44100, 16)), chunk("data", pcm, 0xFFFFFFFF)})));
    for (const auto& [path, fmt, frames] :
         {std::tuple{w64, SOUND_SAMPLE_INT24, 4800u}, std::tuple{rf, SOUND_SAMPLE_INT16, 4410u}}) {
        SCOPED_TRACE(path);
        decoded r = decode_file(path, SOUND_FORMAT_WAV);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.d.stream_format, fmt);
        EXPECT_EQ(r.d.length, frames);
        EXPECT_EQ(r.data, sox_raw(path, fmt));
    }
}

// Files written to a pipe give a data size the writer could not know, cut
// files one they do not hold: both read what is there, as sox reads them
// (the piece of a frame at a cut end is left out).
TEST(Wav, PipedAndCutFilesReadWhatTheyHoldLikeSox) {
    REQUIRE_TOOL("sox");
    const bytes pcm = sine(SOUND_SAMPLE_INT16, 2, 3001);
    const bytes whole = riff({chunk("fmt ", fmt_body(1, 2, 22050, 16)), chunk("data", pcm)});
    auto with_size = [&](uint32_t size) {
        bytes b = whole;
        for (int i = 0; i < 4; i++) b[40 + size_t(i)] = uint8_t(size >> (8 * i));
        return b;
    };
    const struct {
        const char* what;
        bytes file;
        uint32_t frames;
    } cases[] = {
        {"size 0xFFFFFFFF (a pipe)", with_size(0xFFFFFFFFu), 3001},
        {"size 0x7FFFF000 (sox to a pipe)", with_size(0x7FFFF000u), 3001},
        {"cut inside a frame", bytes(whole.begin(), whole.begin() + 44 + 1000 * 4 + 3), 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = temp_file("piped.wav");
        ASSERT_TRUE(testsupport::write_file(path, c.file));
        decoded r = decode_file(path, SOUND_FORMAT_WAV);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.d.length, c.frames);
        EXPECT_EQ(r.data.size(), size_t(c.frames) * 4);
        EXPECT_EQ(r.data, sox_raw(path, SOUND_SAMPLE_INT16));
    }
}

// A WAV file of an encoding, width or layout the reader does not take is
// refused with what it is; the encoding is named before the width that
// comes with it (4 bits for ADPCM).
TEST(Wav, RefusalsSayWhatTheFileIs) {
    const struct {
        uint32_t tag, channels, bits;
        int rc;
        const char* says;
    } cases[] = {
        {7, 1, 8, WAV_ERR_COMPRESSION, "is a WAV file of u-law data"},
        {6, 1, 8, WAV_ERR_COMPRESSION, "is a WAV file of A-law data"},
        {0x11, 1, 4, WAV_ERR_COMPRESSION, "is a WAV file of IMA ADPCM data"},
        {2, 2, 4, WAV_ERR_COMPRESSION, "is a WAV file of Microsoft ADPCM data"},
        {0x55, 2, 0, WAV_ERR_COMPRESSION, "is a WAV file of MP3 data"},
        {0x1234, 1, 16, WAV_ERR_COMPRESSION, "encoding that is not read (format 0x1234)"},
        {1, 1, 12, WAV_ERR_SAMPLE_WIDTH, "is a WAV file of 12-bit samples"},
        {3, 1, 16, WAV_ERR_SAMPLE_WIDTH, "16-bit floating-point samples"},
        {1, 1, 64, WAV_ERR_INT64, "64-bit integer samples"},
        {1, 0, 16, WAV_ERR_NO_CHANNELS, "no channels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        decoded r = decode_bytes(riff({chunk("fmt ", fmt_body(c.tag, c.channels, 8000, c.bits)), chunk("data", bytes(64))}),
                                 SOUND_FORMAT_WAV);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_NE(std::string(r.d.refusal).find(c.says), std::string::npos) << r.d.refusal;
    }
}

TEST(Wav, ReadsStopAtTheEndOfTheSamples) {
    const bytes s16 = samples16({1, -2, 3, -4, 5});
    // A chunk behind the samples is not sound; a truncated chunk reads what
    // is there.
    const bytes tail = chunk("LIST", bytes(64, 0x55));
    decoded r = decode_bytes(riff({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("data", s16), tail}),
                             SOUND_FORMAT_WAV);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.data, s16);

    bytes truncated = riff({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("data", s16)});
    truncated[40] = 40;  // data size 40; the file is cut to 8 bytes of samples
    truncated.erase(truncated.end() - 2, truncated.end());
    r = decode_bytes(truncated, SOUND_FORMAT_WAV);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.d.length, 4u);  // what the file holds
    EXPECT_EQ(r.data, samples16({1, -2, 3, -4}));
}

TEST(Wav, SmplLoops) {
    struct row {
        uint32_t count;
        std::vector<std::array<uint32_t, 3>> loops;
        uint8_t type;
        uint32_t start, length;
    };
    const row rows[] = {
        {1, {{1, 100, 199}}, SOUND_LOOP_PINGPONG, 100, 100},
        {1, {{0, 100, 199}}, SOUND_LOOP_FORWARD, 100, 100},
        {2, {{2, 5, 5}, {1, 0, 9}}, SOUND_LOOP_FORWARD, 5, 1},
        {0, {{1, 100, 199}}, SOUND_LOOP_NONE, 0, 0},
        // The count is bounded by the chunk: a huge one ends at once and the
        // chunks behind are still found.
        {0xFFFFFFFF, {{1, 7, 8}}, SOUND_LOOP_PINGPONG, 7, 2},
        {1, {{0, 50, 10}}, SOUND_LOOP_NONE, 0, 0},  // end before start
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.count);
        decoded d = decode_bytes(riff({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("smpl", smpl_body(r.count, r.loops)),
                                       chunk("data", samples16({1, 2}))}),
                                 SOUND_FORMAT_WAV);
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.d.loop_type, r.type);
        EXPECT_EQ(d.d.loop_start, r.start);
        EXPECT_EQ(d.d.loop_length, r.length);
        EXPECT_EQ(d.data, samples16({1, 2}));
    }
    // A "smpl" behind the samples is read too.
    decoded d = decode_bytes(riff({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("data", samples16({1, 2})),
                                   chunk("smpl", smpl_body(1, {{0, 0, 1}}))}),
                             SOUND_FORMAT_WAV);
    EXPECT_EQ(d.d.loop_type, SOUND_LOOP_FORWARD);
    EXPECT_EQ(d.d.loop_length, 2u);
    EXPECT_EQ(d.data, samples16({1, 2}));
}

TEST(Wav, SeekAndTell) {
    bytes in = sine(SOUND_SAMPLE_INT16, 2, 100);
    std::string path = temp_file("seek.wav");
    ASSERT_EQ(encode_file(path, SOUND_FORMAT_WAV, SOUND_SAMPLE_INT16, 8000, 2, in), 0);
    tfs_sound_decoder d{};
    ASSERT_EQ(tfs_sound_decoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_WAV, 0, &d), 0);
    EXPECT_EQ(tfs_sound_decoder_seek(&d, 60), 0);
    EXPECT_EQ(tfs_sound_decoder_tell(&d), 60);
    bytes buf(100 * 4);
    EXPECT_EQ(tfs_sound_decoder_read(&d, buf.data(), 100), 40u);
    EXPECT_EQ(bytes(buf.begin(), buf.begin() + 160), bytes(in.begin() + 240, in.end()));
    EXPECT_EQ(tfs_sound_decoder_tell(&d), 100);
    tfs_sound_decoder_deinit(&d);
}

// Writing to an in-memory descriptor gives the same file as writing to disk.
TEST(Wav, MemoryDescriptor) {
    bytes in = sine(SOUND_SAMPLE_INT24, 2, 333);
    std::string path = temp_file("mem.wav");
    ASSERT_EQ(encode_file(path, SOUND_FORMAT_WAV, SOUND_SAMPLE_INT24, 44100, 2, in), 0);
    int fd = open_memory({});
    tfs_sound_encoder e{};
    ASSERT_EQ(tfs_sound_encoder_init(nullptr, nullptr, fd, SOUND_FORMAT_WAV, SOUND_SAMPLE_INT24, 44100, 2, 333, 0, &e),
              0);
    EXPECT_EQ(tfs_sound_encoder_write(&e, in.data(), 333), 333);
    EXPECT_EQ(tfs_sound_encoder_deinit(&e), 0);
    EXPECT_EQ(close_memory(fd), testsupport::read_file(path));
}

// Restores the format's own limit when a test ends.
struct data_limit {
    explicit data_limit(uint32_t bytes) { wav_set_data_limit(bytes); }
    ~data_limit() { wav_set_data_limit(0); }
};

// The frames each format holds at the most.
TEST(Wav, MostFramesOfEachFormat) {
    struct Case {
        int type, sample_format, channels;
        bool loop;
        uint64_t frames;
    } cases[] = {
        {SOUND_FORMAT_WAV, SOUND_SAMPLE_INT16, 2, false, (0xFFFFFFFFull - 36 - 1) / 4},  // 6 h 45 min at 44.1 kHz
        {SOUND_FORMAT_WAV, SOUND_SAMPLE_FLOAT32, 2, false, (0xFFFFFFFFull - 50 - 1) / 8},  // 18-byte "fmt ", "fact"
        {SOUND_FORMAT_WAV, SOUND_SAMPLE_INT8, 1, true, 0xFFFFFFFFull - 104 - 1},  // the "smpl" chunk takes room
        {SOUND_FORMAT_FLAC, SOUND_SAMPLE_INT16, 2, false, (1ull << 36) - 1},
        {SOUND_FORMAT_OGG, SOUND_SAMPLE_INT16, 2, false, UINT64_MAX},
        {SOUND_FORMAT_AIFF, SOUND_SAMPLE_INT16, 2, false, 0},  // no encoder
        {SOUND_FORMAT_WAV, 9, 2, false, 0},
        {SOUND_FORMAT_WAV, SOUND_SAMPLE_INT16, 0, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tfs_sound_encoder_max_frames(c.type, c.sample_format, c.channels, c.loop), c.frames)
            << c.type << " " << c.sample_format << " " << c.channels;
    data_limit lowered(4000);
    EXPECT_EQ(tfs_sound_encoder_max_frames(SOUND_FORMAT_WAV, SOUND_SAMPLE_INT16, 2, false), 1000u);
    EXPECT_EQ(tfs_sound_encoder_max_frames(SOUND_FORMAT_FLAC, SOUND_SAMPLE_INT16, 2, false), (1ull << 36) - 1);
}

// The sizes of the format are 32-bit: frames that would pass what they
// declare are refused whole, and the file fails instead of ending cut
// short.  By name, a file that was there stays as it was.
TEST(Wav, FramesPastTheSizeLimitFailTheFile) {
    // The format's own limit, one frame past it (the refused frames are
    // never read: a small buffer stands for them).
    {
        const int fd = tfs_open(nullptr, "/dev/null", "wb");
        ASSERT_NE(fd, 0);
        tfs_sound_encoder e{};
        ASSERT_EQ(tfs_sound_encoder_init(nullptr, nullptr, fd, SOUND_FORMAT_WAV, SOUND_SAMPLE_INT16, 44100, 2, 0, 0, &e),
                  0);
        const uint64_t most = tfs_sound_encoder_max_frames(SOUND_FORMAT_WAV, SOUND_SAMPLE_INT16, 2, false);
        bytes frame(4);
        EXPECT_EQ(tfs_sound_encoder_write(&e, frame.data(), uint32_t(most + 1)), 0);
        EXPECT_EQ(tfs_sound_encoder_deinit(&e), SOUND_ERR_TOO_LONG);
        tfs_close(fd);
    }
    // A lowered limit of 1000 frames: exactly the limit makes a whole file;
    // one frame more, in one write or in a later one, fails it.
    data_limit lowered(4000);
    const bytes s = sine(SOUND_SAMPLE_INT16, 2, 1001);
    struct Case {
        const char* what;
        std::vector<uint32_t> writes;
        std::vector<int32_t> written;
        int result;
    } cases[] = {
        {"up to the limit", {600, 400}, {600, 400}, 0},
        {"one write past it", {1001}, {0}, SOUND_ERR_TOO_LONG},
        {"a later write past it", {600, 401, 1}, {600, 0, 0}, SOUND_ERR_TOO_LONG},
    };
    const std::string path = temp_file("limit.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::write_file(path, "an older file", 13);
        tfs_sound_encoder e{};
        ASSERT_EQ(
            tfs_sound_encoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_WAV, SOUND_SAMPLE_INT16, 44100, 2, 0, 0, &e),
            0);
        for (size_t i = 0; i < c.writes.size(); i++)
            EXPECT_EQ(tfs_sound_encoder_write(&e, s.data(), c.writes[i]), c.written[i]) << i;
        EXPECT_EQ(tfs_sound_encoder_deinit(&e), c.result);
        const bytes f = testsupport::read_file(path);
        if (c.result == 0) {
            ASSERT_EQ(f.size(), 44u + 4000u);
            EXPECT_EQ(rd_le32(f, 40), 4000u);
            EXPECT_EQ(decode_file(path, SOUND_FORMAT_WAV).d.length, 1000u);
        } else {
            EXPECT_EQ(std::string(f.begin(), f.end()), "an older file");
        }
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
            EXPECT_NE(entry.path().filename().string().rfind(".zintra_save_", 0), 0u) << "a temporary file is left";
    }
}
