// MP3 stream reader and the MP3 functions of the sound decoder object, on
// files made at test time by lame and checked against mpg123.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/codecs/sound/mp3.h"
#include "engine/codecs/sound/sound_codec.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tfs_format.h"
#include "engine/runtime/tmem.h"
#include "support/testsupport.h"

namespace {

using bytes = std::vector<uint8_t>;

class FsEnv : public ::testing::Environment {
public:
    void SetUp() override { tfs_global_init(); }
    void TearDown() override { tfs_global_deinit(); }
};
const ::testing::Environment* const fs_env = ::testing::AddGlobalTestEnvironment(new FsEnv);

std::string temp_path(const std::string& name) {
    static const std::string dir = testsupport::make_temp_dir("mp3");
    return dir + name;
}

void put16(bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A 16-bit WAV of the given interleaved samples.
std::string write_wav(const std::string& name, int rate, int channels, const std::vector<int16_t>& samples) {
    bytes b;
    const uint32_t data = uint32_t(samples.size()) * 2;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put32(b, 36 + data);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(b, 16);
    put16(b, 1);
    put16(b, uint32_t(channels));
    put32(b, uint32_t(rate));
    put32(b, uint32_t(rate * channels * 2));
    put16(b, uint32_t(channels * 2));
    put16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, data);
    for (int16_t v : samples) put16(b, uint16_t(v));
    const std::string path = temp_path(name);
    testsupport::write_file(path, b);
    return path;
}

// A 16-bit WAV of a chirp with a little noise (deterministic), `frames` long.
std::string make_wav(const std::string& name, int rate, int channels, uint32_t frames) {
    std::vector<int16_t> samples;
    samples.reserve(size_t(frames) * size_t(channels));
    uint32_t seed = 12345;
    double phase = 0;
    for (uint32_t i = 0; i < frames; i++) {
        const double t = double(i) / rate;
        phase += 2 * M_PI * (200.0 + 1500.0 * t) / rate;
        for (int c = 0; c < channels; c++) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = (double(seed >> 8) / 16777216.0 - 0.5) * 0.02;
            const double v = 0.4 * std::sin(phase * (c + 1)) + noise;
            samples.push_back(int16_t(std::lround(v * 32767)));
        }
    }
    return write_wav(name, rate, channels, samples);
}

std::string encode(const std::string& wav, const std::string& name, const std::vector<std::string>& opts) {
    std::vector<std::string> argv = {"lame", "--quiet"};
    argv.insert(argv.end(), opts.begin(), opts.end());
    const std::string out = temp_path(name);
    argv.push_back(wav);
    argv.push_back(out);
    EXPECT_EQ(testsupport::run_tool(argv), 0);
    return out;
}

std::vector<int16_t> mpg123_decode(const std::string& mp3, bool gapless) {
    std::string out;
    std::vector<std::string> argv = {"mpg123", "-q", "-s"};
    if (!gapless) argv.push_back("--no-gapless");
    argv.push_back(mp3);
    EXPECT_EQ(testsupport::run_tool(argv, &out), 0);
    std::vector<int16_t> pcm(out.size() / 2);
    std::memcpy(pcm.data(), out.data(), pcm.size() * 2);
    return pcm;
}

struct decoded_file {
    int rc = -999;
    int rate = 0, channels = 0;
    uint32_t length = 0;
    std::vector<int16_t> pcm;  // everything read through the object
};

decoded_file decode_object(const std::string& path) {
    decoded_file r;
    tfs_sound_decoder d{};
    r.rc = tfs_sound_decoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_MP3, 0, &d);
    if (r.rc != 0) return r;
    r.rate = d.rate;
    r.channels = d.channels;
    r.length = d.length;
    // Asked for more than the length: reads must end there.
    const uint32_t want = d.length + 5000;
    r.pcm.resize(size_t(want) * size_t(d.channels));
    const uint32_t got = tfs_sound_decoder_read(&d, r.pcm.data(), want);
    r.pcm.resize(size_t(got) * size_t(d.channels));
    tfs_sound_decoder_deinit(&d);
    return r;
}

// RMS and peak difference of a against b shifted by `offset` samples per
// channel, over their common part.
struct diff_stats {
    double rms = 1e9;
    int peak = 1 << 30;
    size_t compared = 0;
};
diff_stats compare(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int channels, int offset) {
    diff_stats s;
    double se = 0;
    int peak = 0;
    size_t n = 0;
    const long shift = long(offset) * channels;
    for (size_t i = 0; i < a.size(); i++) {
        const long j = long(i) + shift;
        if (j < 0 || size_t(j) >= b.size()) continue;
        const int d = int(a[i]) - int(b[size_t(j)]);
        se += double(d) * d;
        if (std::abs(d) > peak) peak = std::abs(d);
        n++;
    }
    if (n) {
        s.rms = std::sqrt(se / double(n));
        s.peak = peak;
        s.compared = n;
    }
    return s;
}

// The best alignment of a against b within +-max_shift frames, chosen on a
// stretch from the middle, then measured over the whole common part.
diff_stats best_compare(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int channels, int max_shift) {
    const size_t frames = a.size() / size_t(channels);
    const size_t probe_start = frames / 3, probe_len = 4096;
    int best_off = 0;
    double best_err = 1e300;
    for (int off = -max_shift; off <= max_shift; off++) {
        double err = 0;
        size_t n = 0;
        for (size_t i = probe_start * channels; i < (probe_start + probe_len) * channels && i < a.size(); i++) {
            const long j = long(i) + long(off) * channels;
            if (j < 0 || size_t(j) >= b.size()) continue;
            const double d = double(a[i]) - double(b[size_t(j)]);
            err += d * d;
            n++;
        }
        if (n > probe_len * size_t(channels) / 2 && err / double(n) < best_err) {
            best_err = err / double(n);
            best_off = off;
        }
    }
    return compare(a, b, channels, best_off);
}

// True when the first frame carries an info frame's "Info" or "Xing" tag.
bool has_info_frame(const bytes& mp3) {
    const std::string head(mp3.begin(), mp3.begin() + long(std::min<size_t>(mp3.size(), 200)));
    return head.find("Info") != std::string::npos || head.find("Xing") != std::string::npos;
}

struct fixture_case {
    const char* name;
    int rate;
    int channels;
    bool gapless;  // the file has an info frame
    std::vector<std::string> lame_opts;
};

const std::vector<fixture_case>& fixture_cases() {
    static const std::vector<fixture_case> cases = {
        {"joint", 44100, 2, true, {"-b", "128", "-m", "j"}},
        {"stereo", 44100, 2, true, {"-b", "160", "-m", "s"}},
        {"mono", 44100, 1, true, {"-b", "96", "-m", "m"}},
        {"lsf22k", 22050, 2, true, {"-b", "64", "--resample", "22.05"}},
        {"mono22k", 22050, 1, true, {"-b", "64", "-m", "m", "--resample", "22.05"}},
        {"mpeg25_11k", 11025, 2, true, {"-b", "32", "--resample", "11.025"}},
        // A frame of 144 bytes has no room for the info frame: lame writes none.
        {"mpeg25_8k", 8000, 1, false, {"-b", "16", "-m", "m", "--resample", "8"}},
        // Nor at 16 kHz mono at lame's default rate.
        {"mono16k", 16000, 1, false, {"-m", "m"}},
        // -t: no info frame, at every MPEG version, mono and stereo.
        {"notag44k", 44100, 2, false, {"-t", "-b", "128"}},
        {"notag_mono44k", 44100, 1, false, {"-t", "-b", "96", "-m", "m"}},
        {"notag22k", 22050, 2, false, {"-t", "-b", "64"}},
        {"notag_mono16k", 16000, 1, false, {"-t", "-b", "32", "-m", "m"}},
        {"notag11k", 11025, 2, false, {"-t", "-b", "32"}},
        {"notag_mono8k", 8000, 1, false, {"-t", "-b", "24", "-m", "m"}},
        {"joint_vbr", 44100, 2, true, {"-V", "2"}},
        {"crc", 44100, 2, true, {"-b", "128", "-p"}},
        {"crc22k", 22050, 2, true, {"-b", "64", "--resample", "22.05", "-p"}},
        {"freeformat", 44100, 2, false, {"-b", "200", "--freeformat"}},
    };
    return cases;
}

// ---------------------------------------------------------------------------

TEST(Mp3Reader, GaplessLengthAndAudioMatchMpg123) {
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("mpg123");
    const uint32_t source_frames = 3 * 44100 + 777;
    for (const fixture_case& c : fixture_cases()) {
        SCOPED_TRACE(c.name);
        const uint32_t frames = uint32_t(uint64_t(source_frames) * uint32_t(c.rate) / 44100);
        const std::string wav = make_wav(std::string(c.name) + ".wav", c.rate, c.channels, frames);
        const std::string mp3 = encode(wav, std::string(c.name) + ".mp3", c.lame_opts);
        const decoded_file f = decode_object(mp3);
        ASSERT_EQ(f.rc, 0);
        EXPECT_EQ(f.rate, c.rate);
        EXPECT_EQ(f.channels, c.channels);
        // The length is what the reads deliver, with or without the tag.
        ASSERT_EQ(f.pcm.size(), size_t(f.length) * size_t(c.channels));
        const std::vector<int16_t> ref = mpg123_decode(mp3, true);
        if (c.gapless) {
            // The info frame's delay and padding give the source length.
            EXPECT_EQ(f.length, frames);
            ASSERT_EQ(ref.size(), f.pcm.size());
        } else {
            // Without an info frame (or one of free format, whose frame
            // length no header gives) the whole decoded stream counts but
            // for the pre-roll, which the reads drop.
            const bytes data = testsupport::read_file(mp3);
            mp3_stream s;
            ASSERT_EQ(mp3_stream_init_memory(&s, data.data(), data.size(), nullptr), 1);
            const uint64_t total = mp3_stream_get_pcm_frame_count(&s);
            mp3_stream_uninit(&s);
            EXPECT_EQ(total % 576, 0u);
            EXPECT_EQ(f.length, total - MP3_PREROLL_FRAMES);
            EXPECT_GE(f.length, frames);
            // mpg123 keeps the pre-roll; it reads the info frame of a free
            // format file, which is not read here.
            if (!has_info_frame(data)) {
                EXPECT_EQ(ref.size(), size_t(total) * size_t(c.channels));
            }
        }
        // With the info frame read, sample for sample as mpg123 trims;
        // without it, at the best alignment.
        const diff_stats s = c.gapless ? compare(f.pcm, ref, c.channels, 0) : best_compare(f.pcm, ref, c.channels, 2400);
        std::printf("%-10s length %u (source %u)  against mpg123: RMS %.4f LSB, peak %d LSB\n", c.name, f.length,
                    frames, s.rms, s.peak);
        EXPECT_GT(s.compared, size_t(frames - 2400) * size_t(c.channels));
        EXPECT_LE(s.rms, 1.0);
        EXPECT_LE(s.peak, 4);
    }
}

TEST(Mp3Decoder, GaplessTrimIsSampleExactOnClicks) {
    REQUIRE_TOOL("lame");
    // Silence with a click near the start and one near the end: the decoded
    // clicks peak on exactly their source samples, and the reads end with
    // the source.
    const uint32_t frames = 3 * 44100 + 123;
    const uint32_t clicks[2] = {10000, frames - 700};
    std::vector<int16_t> source(frames, 0);
    for (uint32_t at : clicks) source[at] = 20000;
    const std::string mp3 = encode(write_wav("click.wav", 44100, 1, source), "click.mp3", {"-b", "320", "-m", "m"});
    const decoded_file f = decode_object(mp3);
    ASSERT_EQ(f.rc, 0);
    EXPECT_EQ(f.length, frames);
    ASSERT_EQ(f.pcm.size(), size_t(frames));
    auto peak_near = [](const std::vector<int16_t>& pcm, size_t at) {
        size_t best = at - 64;
        for (size_t i = at - 64; i < at + 64 && i < pcm.size(); i++)
            if (std::abs(pcm[i]) > std::abs(pcm[best])) best = i;
        return best;
    };
    for (uint32_t at : clicks) {
        SCOPED_TRACE(at);
        EXPECT_EQ(peak_near(f.pcm, at), at);
        EXPECT_GT(f.pcm[at], 15000);
    }
    // After a seek the position still counts from the source's first sample.
    tfs_sound_decoder d{};
    ASSERT_EQ(tfs_sound_decoder_init(nullptr, mp3.c_str(), 0, SOUND_FORMAT_MP3, 0, &d), 0);
    ASSERT_EQ(tfs_sound_decoder_seek(&d, clicks[0] - 100), 0);
    std::vector<int16_t> part(200);
    ASSERT_EQ(tfs_sound_decoder_read(&d, part.data(), 200), 200u);
    EXPECT_EQ(peak_near(part, 100), 100u);
    ASSERT_EQ(tfs_sound_decoder_seek(&d, frames - 10), 0);
    EXPECT_EQ(tfs_sound_decoder_read(&d, part.data(), 200), 10u);
    EXPECT_EQ(tfs_sound_decoder_tell(&d), int64_t(frames));
    tfs_sound_decoder_deinit(&d);
}

TEST(Mp3Reader, WithoutInfoFrameTheWholeStreamIsKept) {
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("mpg123");
    const uint32_t frames = 44100 + 100;
    const std::string wav = make_wav("nt.wav", 44100, 2, frames);
    const std::string mp3 = encode(wav, "nt.mp3", {"-t", "-b", "128"});
    const decoded_file f = decode_object(mp3);
    ASSERT_EQ(f.rc, 0);
    // No gapless information: every decoded frame is read but for the
    // pre-roll, and the length says so.
    mp3_stream s;
    const bytes data = testsupport::read_file(mp3);
    ASSERT_EQ(mp3_stream_init_memory(&s, data.data(), data.size(), nullptr), 1);
    const uint64_t total = mp3_stream_get_pcm_frame_count(&s);
    mp3_stream_uninit(&s);
    EXPECT_EQ(f.length, total - MP3_PREROLL_FRAMES);
    EXPECT_EQ(total % 1152, 0u);
    EXPECT_EQ(f.pcm.size(), size_t(total - MP3_PREROLL_FRAMES) * 2);
    const std::vector<int16_t> ref = mpg123_decode(mp3, false);
    const diff_stats d = best_compare(f.pcm, ref, 2, 1200);
    EXPECT_LE(d.rms, 1.0);
    EXPECT_LE(d.peak, 4);
}

// Bytes of an MP3 file with an ID3v2 tag of `tag_bytes` in front.
bytes with_id3v2(const bytes& mp3, uint32_t tag_bytes) {
    bytes b = {'I', 'D', '3', 4, 0, 0};
    const uint32_t body = tag_bytes - 10;
    b.push_back(uint8_t((body >> 21) & 0x7F));
    b.push_back(uint8_t((body >> 14) & 0x7F));
    b.push_back(uint8_t((body >> 7) & 0x7F));
    b.push_back(uint8_t(body & 0x7F));
    b.resize(tag_bytes, 0);
    b.insert(b.end(), mp3.begin(), mp3.end());
    return b;
}

// The encoder's delay and padding fields in the info frame, rewritten.
bool set_gapless_fields(bytes& mp3, size_t frame_start, uint32_t delay, uint32_t padding) {
    for (size_t i = frame_start; i + 4 < mp3.size() && i < frame_start + 200; i++) {
        if (std::memcmp(mp3.data() + i, "Info", 4) && std::memcmp(mp3.data() + i, "Xing", 4)) continue;
        const int flags = mp3[i + 7];
        size_t ext = i + 8 + ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) +
                     ((flags & 8) ? 4 : 0);
        mp3[ext + 21] = uint8_t(delay >> 4);
        mp3[ext + 22] = uint8_t((delay & 15) << 4 | (padding >> 8));
        mp3[ext + 23] = uint8_t(padding);
        return true;
    }
    return false;
}

TEST(Mp3Decoder, GaplessValuesFromTheInfoFrame) {
    REQUIRE_TOOL("lame");
    const std::string wav = make_wav("g.wav", 44100, 2, 98 * 1152);
    const std::string mp3 = encode(wav, "g.mp3", {"-b", "128"});
    bytes data = testsupport::read_file(mp3);
    ASSERT_TRUE(set_gapless_fields(data, 0, 576, 1296));
    const bytes tagged = with_id3v2(data, 4000);
    const std::string path = temp_path("g_tagged.mp3");
    testsupport::write_file(path, tagged);

    mp3_stream s;
    ASSERT_EQ(mp3_stream_init_memory(&s, tagged.data(), tagged.size(), nullptr), 1);
    const uint64_t total = mp3_stream_get_pcm_frame_count(&s);
    ASSERT_GT(total, 100000u);
    // The reference: the stream from PCM frame 1152 + 576 + 529 on.
    std::vector<int16_t> all(size_t(total) * 2);
    ASSERT_EQ(mp3_stream_read_s16(&s, total, all.data()), total);
    mp3_stream_uninit(&s);

    tfs_sound_decoder d{};
    ASSERT_EQ(tfs_sound_decoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_MP3, 0, &d), 0);
    EXPECT_EQ(d.length, total - 1728 - 1296);
    EXPECT_EQ(tfs_sound_decoder_tell(&d), 0);
    std::vector<int16_t> head(200 * 2);
    ASSERT_EQ(tfs_sound_decoder_read(&d, head.data(), 200), 200u);
    EXPECT_EQ(0, std::memcmp(head.data(), all.data() + 2257 * 2, head.size() * 2));
    // Seeking counts from the same origin.
    ASSERT_EQ(tfs_sound_decoder_seek(&d, 1000), 0);
    EXPECT_EQ(tfs_sound_decoder_tell(&d), 1000);
    ASSERT_EQ(tfs_sound_decoder_read(&d, head.data(), 200), 200u);
    EXPECT_EQ(0, std::memcmp(head.data(), all.data() + (2257 + 1000) * 2, head.size() * 2));
    tfs_sound_decoder_deinit(&d);

    // The same through a memory descriptor of the caller, which stays open.
    void* block = tmem_new(uint32_t(tagged.size()), "test");
    std::memcpy(block, tagged.data(), tagged.size());
    const int fd = tfs_open_in_memory(nullptr, block, uint32_t(tagged.size()));
    ASSERT_NE(fd, 0);
    tfs_sound_decoder m{};
    ASSERT_EQ(tfs_sound_decoder_init(nullptr, nullptr, fd, SOUND_FORMAT_MP3, 0, &m), 0);
    EXPECT_EQ(m.length, total - 1728 - 1296);
    ASSERT_EQ(tfs_sound_decoder_read(&m, head.data(), 200), 200u);
    EXPECT_EQ(0, std::memcmp(head.data(), all.data() + 2257 * 2, head.size() * 2));
    tfs_sound_decoder_deinit(&m);
    EXPECT_EQ(tfs_seek(fd, 0, 0), 0);
    tfs_close(fd);
    tmem_free(block);
}

TEST(Mp3Decoder, UnprobedHeadersAndOversizedGaplessValues) {
    REQUIRE_TOOL("lame");
    const std::string wav = make_wav("p.wav", 44100, 2, 5 * 1152);
    const std::string mp3 = encode(wav, "p.mp3", {"-b", "128"});
    const bytes data = testsupport::read_file(mp3);
    mp3_stream s;
    ASSERT_EQ(mp3_stream_init_memory(&s, data.data(), data.size(), nullptr), 1);
    const uint64_t total = mp3_stream_get_pcm_frame_count(&s);
    mp3_stream_uninit(&s);

    struct probe_case {
        const char* name;
        uint8_t byte1;      // second header byte of the first frame
        uint32_t delay, padding;
        uint32_t length;    // expected
    };
    const probe_case cases[] = {
        // Gapless values larger than the stream: an empty sound, not 4e9 frames.
        {"oversized", 0xFB, 4095, 4095, 0},
        // With CRC (0xFA) the info frame is read as well: its values trim.
        {"crc", 0xFA, 576, 1296, uint32_t(total - 576 - 1152 - 1296)},
    };
    for (const probe_case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes b = data;
        ASSERT_TRUE(set_gapless_fields(b, 0, c.delay, c.padding));
        b[1] = c.byte1;
        const std::string path = temp_path(std::string(c.name) + ".mp3");
        testsupport::write_file(path, b);
        tfs_sound_decoder d{};
        ASSERT_EQ(tfs_sound_decoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_MP3, 0, &d), 0);
        // A header with CRC is 2 bytes longer than its frame holds, so that
        // frame may not decode; the length is what the stream delivers.
        if (c.byte1 == 0xFB) {
            EXPECT_EQ(d.length, c.length);
        } else {
            EXPECT_GE(d.length, c.length - 1152);
            EXPECT_LE(d.length, c.length);
        }
        tfs_sound_decoder_deinit(&d);
    }
}

TEST(Mp3Decoder, TruncatedFilesOpenOrFailCleanly) {
    REQUIRE_TOOL("lame");
    const std::string wav = make_wav("t.wav", 44100, 2, 20000);
    const bytes data = testsupport::read_file(encode(wav, "t.mp3", {"-b", "128"}));
    for (size_t cut : {size_t(5), size_t(12), size_t(200), size_t(418), size_t(900), data.size() / 2, data.size() - 1}) {
        SCOPED_TRACE(cut);
        const std::string path = temp_path("cut.mp3");
        testsupport::write_file(path, data.data(), cut);
        tfs_sound_decoder d{};
        const int rc = tfs_sound_decoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_MP3, 0, &d);
        if (rc != 0) {
            EXPECT_EQ(rc, MP3_ERR_NO_FRAME);
            continue;
        }
        // Reads end with the data (gapless values of a cut file may exceed it).
        std::vector<int16_t> buf(4096 * 2);
        uint64_t total = 0;
        int steps = 0;
        while (steps++ < 100) {
            const uint32_t got = tfs_sound_decoder_read(&d, buf.data(), 4096);
            total += got;
            if (got == 0) break;
        }
        EXPECT_LT(steps, 100);
        EXPECT_LE(total, uint64_t(cut) * 1152 / 100);  // no more than the frames the bytes can hold
        tfs_sound_decoder_deinit(&d);
    }
}

// Bytes of another kind before the first frame (anything, a tag whose
// size is wrong, an ID3v1 tag in front) are skipped: the file is known as
// MP3, its gapless information is still found on the first frame, and it
// reads as the clean file does and as mpg123 reads it.
TEST(Mp3Decoder, BytesBeforeTheFirstFrameAreSkipped) {
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("mpg123");
    const std::string wav = make_wav("j.wav", 44100, 2, 30000);
    const bytes clean = testsupport::read_file(encode(wav, "j.mp3", {"-b", "128"}));
    bytes junk(3000);
    uint32_t seed = 99;
    for (uint8_t& b : junk) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    bytes short_id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10};  // says 10 bytes, holds 210
    short_id3.insert(short_id3.end(), {'T', 'I', 'T', '2', 0, 0, 0, 200, 0, 0});
    short_id3.resize(short_id3.size() + 200, 0x41);
    bytes id3v1(128, ' ');
    std::memcpy(id3v1.data(), "TAG", 3);
    const decoded_file ref = decode_object(temp_path("j.mp3"));
    ASSERT_EQ(ref.rc, 0);
    EXPECT_EQ(ref.length, 30000u);
    for (const auto& [what, head] : {std::pair<const char*, bytes>{"junk", junk}, {"short ID3v2 tag", short_id3},
                                     {"ID3v1 tag in front", id3v1}}) {
        SCOPED_TRACE(what);
        bytes file = head;
        file.insert(file.end(), clean.begin(), clean.end());
        const std::string path = temp_path("front.mp3");
        testsupport::write_file(path, file);
        EXPECT_EQ(tfs_get_file_format(path.c_str(), 0), SOUND_FORMAT_MP3);
        const decoded_file f = decode_object(path);
        ASSERT_EQ(f.rc, 0);
        EXPECT_EQ(f.length, ref.length);
        EXPECT_TRUE(f.pcm == ref.pcm);
        EXPECT_EQ(mpg123_decode(path, true).size(), f.pcm.size());
    }
}

TEST(Mp3Decoder, NoFrameIsAnError) {
    const std::string path = temp_path("none.mp3");
    bytes junk(5000);
    for (size_t i = 0; i < junk.size(); i++) junk[i] = uint8_t(i * 7);
    testsupport::write_file(path, junk);
    tfs_sound_decoder d{};
    EXPECT_EQ(tfs_sound_decoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_MP3, 0, &d), MP3_ERR_NO_FRAME);
    EXPECT_EQ(d.initialised, 0);
}

TEST(Mp3Stream, SeekTableGivesTheSamePcmAsSeekingFromTheStart) {
    REQUIRE_TOOL("lame");
    for (const char* mode : {"j", "m"}) {
        SCOPED_TRACE(mode);
        const std::string wav = make_wav(std::string("seek_") + mode + ".wav", 44100, mode[0] == 'm' ? 1 : 2, 8 * 44100);
        // At 64 kbit/s lame resamples to 24000 Hz (576-frame frames).
        const std::string mp3 = encode(wav, std::string("seek_") + mode + ".mp3", {"-b", "64", "-m", mode});
        const bytes data = testsupport::read_file(mp3);
        mp3_stream s;
        ASSERT_EQ(mp3_stream_init_memory(&s, data.data(), data.size(), nullptr), 1);
        const int ch = s.channels;
        const uint64_t total = mp3_stream_get_pcm_frame_count(&s);
        std::vector<int16_t> all(size_t(total) * size_t(ch));
        ASSERT_EQ(mp3_stream_read_s16(&s, total, all.data()), total);

        mp3_seek_point points[20];
        uint32_t count = 20;
        ASSERT_EQ(mp3_stream_calc_seek_points(&s, &count, points), 1);
        EXPECT_EQ(count, 20u);
        for (uint32_t i = 1; i < count; i++) EXPECT_GT(points[i].pcm_frame, points[i - 1].pcm_frame);
        ASSERT_EQ(mp3_stream_bind_seek_table(&s, count, points), 1);
        for (uint64_t target : {uint64_t(0), uint64_t(5), uint64_t(1151), total / 7, total / 3 + 1,
                                total / 2 + 17, points[7].pcm_frame, total - 300}) {
            SCOPED_TRACE(target);
            ASSERT_EQ(mp3_stream_seek_to_frame(&s, target), 1);
            EXPECT_EQ(s.current_pcm_frame, target);
            std::vector<int16_t> got(256 * size_t(ch));
            ASSERT_EQ(mp3_stream_read_s16(&s, 256, got.data()), 256u);
            EXPECT_EQ(0, std::memcmp(got.data(), all.data() + target * uint64_t(ch), got.size() * 2));
        }
        // Without the table, and backwards.
        mp3_stream_bind_seek_table(&s, 0, nullptr);
        ASSERT_EQ(mp3_stream_seek_to_frame(&s, total / 2), 1);
        ASSERT_EQ(mp3_stream_seek_to_frame(&s, 3000), 1);
        std::vector<int16_t> got(64 * size_t(ch));
        ASSERT_EQ(mp3_stream_read_s16(&s, 64, got.data()), 64u);
        EXPECT_EQ(0, std::memcmp(got.data(), all.data() + 3000 * ch, got.size() * 2));
        mp3_stream_uninit(&s);
    }
}

// A memory stream of `n` silent MPEG-1 Layer III frames (128 kbit/s,
// mono; 44100 Hz, or 48000 Hz with header byte 2 0x94 and 384 bytes):
// zero side information and main data.
bytes silent_frames(int n, uint8_t byte2 = 0x90, size_t length = 417) {
    bytes b;
    for (int i = 0; i < n; i++) {
        bytes f(length, 0);
        f[0] = 0xFF;
        f[1] = 0xFB;
        f[2] = byte2;
        f[3] = 0xC0;
        b.insert(b.end(), f.begin(), f.end());
    }
    return b;
}

// Callbacks over bytes in memory that deliver at most 1000 bytes a call.
struct piecewise_source {
    const bytes* data;
    size_t pos;
    static size_t read(void* user, void* buf, size_t n) {
        auto* s = static_cast<piecewise_source*>(user);
        size_t take = n < 1000 ? n : 1000;
        if (take > s->data->size() - s->pos) take = s->data->size() - s->pos;
        std::memcpy(buf, s->data->data() + s->pos, take);
        s->pos += take;
        return take;
    }
    static int seek(void* user, int offset, int origin) {
        auto* s = static_cast<piecewise_source*>(user);
        const long to = origin == 1 ? long(s->pos) + offset : offset;
        if (to < 0 || size_t(to) > s->data->size()) return 0;
        s->pos = size_t(to);
        return 1;
    }
};

// PCM frames of a whole stream read from memory, through callbacks and
// through the decoder object (without an info frame, every decoded frame
// but the pre-roll), with the length the object gave.
struct path_counts {
    uint64_t memory = 0, callbacks = 0, object = 0, object_length = 0;
};
path_counts count_on_every_path(const bytes& data, const std::string& name) {
    path_counts r;
    mp3_stream_format fmt{};
    int16_t* pcm = mp3_open_memory_and_read_s16(data.data(), data.size(), &fmt, &r.memory, nullptr);
    mp3_free(pcm, nullptr);
    piecewise_source src{&data, 0};
    pcm = mp3_open_and_read_s16(piecewise_source::read, piecewise_source::seek, &src, &fmt, &r.callbacks, nullptr);
    mp3_free(pcm, nullptr);
    const std::string path = temp_path(name);
    testsupport::write_file(path, data);
    tfs_sound_decoder d{};
    if (tfs_sound_decoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_MP3, 0, &d) == 0) {
        r.object_length = d.length;
        std::vector<int16_t> buf(4096 * size_t(d.channels));
        while (const uint32_t n = tfs_sound_decoder_read(&d, buf.data(), 4096)) r.object += n;
        tfs_sound_decoder_deinit(&d);
    }
    return r;
}

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes id3v1_tag() {
    bytes t(128, ' ');
    std::memcpy(t.data(), "TAG", 3);
    return t;
}

// An APE tag with a header, one item and a footer.
bytes ape_tag() {
    bytes item;
    put32(item, 5);
    put32(item, 0);
    for (char c : std::string("Title")) item.push_back(uint8_t(c));
    item.push_back(0);
    for (char c : std::string("Hello")) item.push_back(uint8_t(c));
    auto head = [&](uint32_t flags) {
        bytes h = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
        put32(h, 2000);
        put32(h, uint32_t(item.size()) + 32);  // items and footer
        put32(h, 1);
        put32(h, flags);
        h.resize(32, 0);
        return h;
    };
    return cat({head(0xA0000000u), item, head(0x80000000u)});
}

TEST(Mp3Framing, ShortFilesTagsAndJunkOnEveryInputPath) {
    const bytes id3v2 = with_id3v2(bytes(), 300);
    struct framing_case {
        const char* name;
        bytes data;
        uint64_t frames;  // MP3 frames expected
    };
    const framing_case cases[] = {
        {"five frames and junk", cat({silent_frames(5), bytes(7, 0x55)}), 5},
        {"ten frames and junk", cat({silent_frames(10), bytes(300, 0x55)}), 10},
        {"one frame and a stray byte", cat({silent_frames(1), {0x42}}), 1},
        {"three frames and a stray byte", cat({silent_frames(3), {0x42}}), 3},
        {"one frame and an ID3v1 tag", cat({silent_frames(1), id3v1_tag()}), 1},
        {"two frames, APE and ID3v1 tags", cat({silent_frames(2), ape_tag(), id3v1_tag()}), 2},
        {"ID3v2 tag and one frame to the end", cat({id3v2, silent_frames(1)}), 1},
        {"ID3v2 tag, frames and ID3v1 tag", cat({id3v2, silent_frames(40), id3v1_tag()}), 40},
    };
    int n = 0;
    for (const framing_case& c : cases) {
        SCOPED_TRACE(c.name);
        const path_counts r = count_on_every_path(c.data, "framing" + std::to_string(n++) + ".mp3");
        EXPECT_EQ(r.memory, c.frames * 1152);
        EXPECT_EQ(r.callbacks, c.frames * 1152);
        EXPECT_EQ(r.object, c.frames * 1152 - MP3_PREROLL_FRAMES);
        EXPECT_EQ(r.object_length, r.object);
    }
}

TEST(Mp3Framing, ASampleRateChangeEndsTheStream) {
    const bytes second = silent_frames(6, 0x94, 384);
    // Every frame of the first stream, the last one too, and none after.
    const path_counts r = count_on_every_path(cat({silent_frames(12), second}), "joined.mp3");
    EXPECT_EQ(r.memory, 12u * 1152);
    EXPECT_EQ(r.callbacks, 12u * 1152);
    EXPECT_EQ(r.object, 12u * 1152 - MP3_PREROLL_FRAMES);
    EXPECT_EQ(r.object_length, r.object);
    // The decoder object says why its reads ended.
    tfs_sound_decoder d{};
    ASSERT_EQ(tfs_sound_decoder_init(nullptr, temp_path("joined.mp3").c_str(), 0, SOUND_FORMAT_MP3, 0, &d), 0);
    std::vector<int16_t> buf(4096);
    while (tfs_sound_decoder_read(&d, buf.data(), 4096)) {
    }
    EXPECT_TRUE(d.changed);
    EXPECT_EQ(d.next_rate, 48000);
    tfs_sound_decoder_deinit(&d);
}

TEST(Mp3Stream, SeekPointsOfACallbackStreamWithATrailingTag) {
    REQUIRE_TOOL("lame");
    // The tag is cut off when the input ends, while frames before it are
    // still held: their byte positions must not move by the tag's length.
    const std::string wav = make_wav("st.wav", 44100, 2, 44100);
    const bytes data = cat({testsupport::read_file(encode(wav, "st.mp3", {"-b", "128"})), id3v1_tag()});
    mp3_stream mem;
    ASSERT_EQ(mp3_stream_init_memory(&mem, data.data(), data.size(), nullptr), 1);
    const uint64_t total = mp3_stream_get_pcm_frame_count(&mem);
    std::vector<int16_t> all(size_t(total) * 2);
    ASSERT_EQ(mp3_stream_read_s16(&mem, total, all.data()), total);
    mp3_stream_uninit(&mem);

    piecewise_source src{&data, 0};
    mp3_stream s;
    ASSERT_EQ(mp3_stream_init(&s, piecewise_source::read, piecewise_source::seek, &src, nullptr), 1);
    mp3_seek_point points[8];
    uint32_t count = 8;
    ASSERT_EQ(mp3_stream_calc_seek_points(&s, &count, points), 1);
    ASSERT_EQ(mp3_stream_bind_seek_table(&s, count, points), 1);
    for (uint64_t target : {points[2].pcm_frame + 3, points[count - 1].pcm_frame + 100, total - 500}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(mp3_stream_seek_to_frame(&s, target), 1);
        std::vector<int16_t> got(256 * 2);
        ASSERT_EQ(mp3_stream_read_s16(&s, 256, got.data()), 256u);
        EXPECT_EQ(0, std::memcmp(got.data(), all.data() + target * 2, got.size() * 2));
    }
    mp3_stream_uninit(&s);
}

TEST(Mp3Stream, TwoFramesGiveOneSeekPointOfZeros) {
    const bytes data = silent_frames(2);
    mp3_stream s;
    ASSERT_EQ(mp3_stream_init_memory(&s, data.data(), data.size(), nullptr), 1);
    mp3_seek_point points[10];
    std::memset(points, 0xAB, sizeof(points));
    uint32_t count = 10;
    ASSERT_EQ(mp3_stream_calc_seek_points(&s, &count, points), 1);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(points[0].byte_pos, 0u);
    EXPECT_EQ(points[0].pcm_frame, 0u);
    EXPECT_EQ(points[0].mp3_frames_to_decode, 0);
    EXPECT_EQ(points[0].pcm_frames_to_drop, 0);
    count = 0;
    EXPECT_EQ(mp3_stream_calc_seek_points(&s, &count, points), 0);
    mp3_stream_uninit(&s);
}

TEST(Mp3Stream, MemorySeekClampsToTheData) {
    const bytes data = silent_frames(1);
    mp3_stream s{};
    s.memory = data.data();
    s.memory_size = data.size();
    struct seek_case {
        size_t from;
        int offset, origin;
        size_t to;
    };
    const seek_case cases[] = {
        {40, -100, 1, 0}, {40, 10, 1, 50}, {400, 100, 1, 417}, {40, 100000, 0, 417}, {40, 7, 0, 7},
    };
    for (const seek_case& c : cases) {
        s.memory_pos = c.from;
        EXPECT_EQ(mp3_memory_seek(&s, c.offset, c.origin), 1);
        EXPECT_EQ(s.memory_pos, c.to) << c.from << " " << c.offset << " " << c.origin;
    }
    uint8_t buf[64];
    s.memory_pos = 400;
    EXPECT_EQ(mp3_memory_read(&s, buf, sizeof(buf)), 17u);
    EXPECT_EQ(s.memory_pos, 417u);
}

TEST(Mp3Stream, CallbackStreamsReadLikeMemoryStreams) {
    REQUIRE_TOOL("lame");
    const std::string wav = make_wav("cb.wav", 44100, 2, 2 * 44100);
    const std::string mp3 = encode(wav, "cb.mp3", {"-b", "128"});
    const bytes data = testsupport::read_file(mp3);

    mp3_stream_format fmt{};
    uint64_t frames_mem = 0;
    int16_t* mem = mp3_open_memory_and_read_s16(data.data(), data.size(), &fmt, &frames_mem, nullptr);
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(fmt.channels, 2);
    EXPECT_EQ(fmt.sample_rate, 44100);

    // Callbacks that deliver the file in small pieces.
    piecewise_source src{&data, 0};
    uint64_t frames_cb = 0;
    float* f32 = mp3_open_and_read_f32(piecewise_source::read, piecewise_source::seek, &src, &fmt, &frames_cb, nullptr);
    ASSERT_NE(f32, nullptr);
    ASSERT_EQ(frames_cb, frames_mem);
    for (uint64_t i = 0; i < frames_mem * 2; i++) ASSERT_EQ(f32[i], float(mem[i]) / 32768.0f) << i;
    mp3_free(mem, nullptr);
    mp3_free(f32, nullptr);

    int major = -1, minor = -1, rev = -1;
    mp3_version(&major, &minor, &rev);
    EXPECT_EQ(major * 10000 + minor * 100 + rev, 637);
    EXPECT_STREQ(mp3_version_string(), "0.6.37");
}

TEST(Mp3Stream, InitRejectsMissingCallbacks) {
    mp3_stream s;
    const bytes data = silent_frames(3);
    EXPECT_EQ(mp3_stream_init(&s, nullptr, nullptr, nullptr, nullptr), 0);
    mp3_alloc_callbacks no_free = {nullptr, [](size_t n, void*) { return malloc(n); }, nullptr, nullptr};
    EXPECT_EQ(mp3_stream_init_memory(&s, data.data(), data.size(), &no_free), 0);
    EXPECT_EQ(mp3_stream_init_memory(&s, data.data(), 0, nullptr), 0);
    EXPECT_EQ(mp3_stream_init_memory(&s, nullptr, 10, nullptr), 0);
    // Allocation through reallocate only.
    mp3_alloc_callbacks realloc_only = {nullptr, nullptr, [](void* p, size_t n, void*) { return realloc(p, n); },
                                        [](void* p, void*) { free(p); }};
    ASSERT_EQ(mp3_stream_init_memory(&s, data.data(), data.size(), &realloc_only), 1);
    EXPECT_EQ(mp3_stream_get_pcm_frame_count(&s), 3u * 1152);
    mp3_stream_uninit(&s);
}

}  // namespace
