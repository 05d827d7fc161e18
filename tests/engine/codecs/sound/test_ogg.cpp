#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <thread>

#include "engine/codecs/sound/ogg.h"
#include "engine/runtime/tstring.h"
#include "sound_test_util.h"

using namespace soundtest;

namespace {

struct level {
    double rms = 0;
    double freq = 0;  // from the zero crossings
};

// Level and frequency of one channel of interleaved int16 frames.
level measure(const bytes& pcm, int channels, int channel, double rate) {
    const size_t frames = pcm.size() / 2 / size_t(channels);
    double sum = 0;
    int crossings = 0;
    int16_t prev = 0;
    for (size_t i = 0; i < frames; i++) {
        int16_t v = int16_t(tbytes_get_le16(pcm.data() + (i * channels + channel) * 2));
        sum += double(v) * v;
        if (i > 0 && (prev < 0) != (v < 0)) crossings++;
        prev = v;
    }
    level l;
    if (frames == 0) return l;
    l.rms = std::sqrt(sum / frames) / 32768.0;
    l.freq = crossings / 2.0 / (frames / rate);
    return l;
}

// The data of a 16-bit WAV file.
bytes wav_samples(const std::string& path) {
    decoded d = decode_file(path, SOUND_FORMAT_WAV);
    EXPECT_EQ(d.rc, 0);
    return d.data;
}

void expect_close(const bytes& a, const bytes& b, int tolerance) {
    ASSERT_EQ(a.size(), b.size());
    int worst = 0;
    for (size_t i = 0; i + 1 < a.size(); i += 2)
        worst = std::max(worst, std::abs(int16_t(tbytes_get_le16(a.data() + i)) - int16_t(tbytes_get_le16(b.data() + i))));
    EXPECT_LE(worst, tolerance);
}

}  // namespace

TEST(Ogg, QualityOfThePercentByte) {
    const std::pair<uint8_t, float> rows[] = {{40, 0.4f}, {0, 0.4f}, {5, 0.1f}, {10, 0.1f},
                                              {50, 0.5f}, {100, 1.0f}, {250, 1.0f}};
    for (auto [q, quality] : rows) EXPECT_FLOAT_EQ(ogg_quality_of(q), quality) << int(q);
}

// Every input format enters the encoder at the same scale: a 0.9 sine comes
// back at the same level and pitch, read by us and by the vorbis tools.
TEST(Ogg, WrittenFilesDecodeHereAndInVorbisTools) {
    REQUIRE_TOOL("ogginfo");
    REQUIRE_TOOL("oggdec");
    const int formats[] = {SOUND_SAMPLE_INT8,    SOUND_SAMPLE_INT16,   SOUND_SAMPLE_INT24,
                           SOUND_SAMPLE_INT32,   SOUND_SAMPLE_FLOAT32, SOUND_SAMPLE_FLOAT64};
    const uint32_t frames = 44100;
    for (int fmt : formats) {
        SCOPED_TRACE(fmt);
        std::string path = temp_file("w.ogg");
        ASSERT_EQ(encode_file(path, SOUND_FORMAT_OGG, fmt, 44100, 2, sine(fmt, 2, frames, 441.0)), 0);
        EXPECT_EQ(testsupport::run_tool({"ogginfo", "-q", path}), 0);

        decoded d = decode_file(path, SOUND_FORMAT_OGG);
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.d.stream_format, SOUND_SAMPLE_INT16);
        EXPECT_EQ(d.d.channels, 2);
        EXPECT_EQ(d.d.rate, 44100);
        EXPECT_EQ(d.d.length, frames);
        ASSERT_EQ(d.data.size(), size_t(frames) * 4);
        for (int c = 0; c < 2; c++) {
            level l = measure(d.data, 2, c, 44100);
            EXPECT_NEAR(l.rms, 0.9 / std::sqrt(2.0), 0.03) << "channel " << c;
            EXPECT_NEAR(l.freq, 441.0 * (c + 1), 5.0) << "channel " << c;
        }

        std::string wav = temp_file("oggdec.wav");
        ASSERT_EQ(testsupport::run_tool({"oggdec", "-Q", "-o", wav, path}), 0);
        expect_close(wav_samples(wav), d.data, 2);
    }
    if (testsupport::have_tool("vorbiscomment")) {
        std::string comments = tool_output({"vorbiscomment", "-l", temp_file("w.ogg")});
        EXPECT_NE(comments.find("ENCODER=Tolvan"), std::string::npos) << comments;
    }
}

TEST(Ogg, FilesFromOggencReadLikeOggdec) {
    REQUIRE_TOOL("oggenc");
    REQUIRE_TOOL("oggdec");
    std::string src = temp_file("src.wav");
    ASSERT_EQ(encode_file(src, SOUND_FORMAT_WAV, SOUND_SAMPLE_INT16, 22050, 1, sine(SOUND_SAMPLE_INT16, 1, 30000, 300,
                                                                                      22050)),
              0);
    std::string ogg = temp_file("enc.ogg"), back = temp_file("back.wav");
    ASSERT_EQ(testsupport::run_tool({"oggenc", "-Q", "-q", "3", "-o", ogg, src}), 0);
    ASSERT_EQ(testsupport::run_tool({"oggdec", "-Q", "-o", back, ogg}), 0);
    decoded d = decode_file(ogg, SOUND_FORMAT_OGG, 0, 999);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.d.rate, 22050);
    EXPECT_EQ(d.d.channels, 1);
    EXPECT_EQ(d.d.length, 30000u);
    expect_close(wav_samples(back), d.data, 2);
}

// A chained file reads on through parts of the same rate and channels,
// and ends (saying so) where a part of another rate or channel count
// begins, as oggdec ends there: its frames would play at the first part's
// rate, or in another layout.
TEST(Ogg, ChainedPartsOfAnotherRateOrLayoutEndTheReading) {
    REQUIRE_TOOL("oggenc");
    REQUIRE_TOOL("oggdec");
    // A part made by oggenc with a serial number of its own.
    auto part = [](int rate, int channels, uint32_t frames, int serial) {
        const std::string wav = temp_file("part.wav"), ogg = temp_file("part.ogg");
        EXPECT_EQ(encode_file(wav, SOUND_FORMAT_WAV, SOUND_SAMPLE_INT16, rate, channels,
                              sine(SOUND_SAMPLE_INT16, channels, frames, 300, rate)),
                  0);
        EXPECT_EQ(testsupport::run_tool({"oggenc", "-Q", "--serial", std::to_string(serial), "-o", ogg, wav}), 0);
        return testsupport::read_file(ogg);
    };
    // Parts of several pages: libvorbisfile (and so oggdec) skips a first
    // part whose sound is all on its last page.
    const bytes first = part(44100, 2, 60000, 1);
    const struct {
        const char* what;
        bytes second;
        uint32_t frames;
        bool changed;
        int rate, channels;
    } cases[] = {
        {"same rate and channels", part(44100, 2, 30000, 2), 90000, false, 0, 0},
        {"22050 Hz after 44100 Hz", part(22050, 2, 30000, 3), 60000, true, 22050, 2},
        {"one channel after two", part(44100, 1, 30000, 4), 60000, true, 44100, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bytes chain = first;
        append(chain, c.second);
        const std::string path = temp_file("chain.ogg"), back = temp_file("chain.wav");
        ASSERT_TRUE(testsupport::write_file(path, chain));
        const decoded d = decode_file(path, SOUND_FORMAT_OGG, 0, 999);
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.d.rate, 44100);
        EXPECT_EQ(d.data.size(), size_t(c.frames) * 4);
        EXPECT_EQ(bool(d.d.changed), c.changed);
        EXPECT_EQ(d.d.next_rate, c.rate);
        EXPECT_EQ(d.d.next_channels, c.channels);
        ASSERT_EQ(testsupport::run_tool({"oggdec", "-Q", "-o", back, path}), 0);
        expect_close(wav_samples(back), d.data, 2);
    }
}

// Ogg files of other codecs are refused with the codec's name.
TEST(Ogg, OtherCodecsAreNamed) {
    auto page = [](const char* magic, size_t size) {
        bytes b = {'O', 'g', 'g', 'S', 0, 2};
        b.resize(26, 0);
        b.push_back(1);  // one segment
        b.push_back(uint8_t(size));
        for (size_t i = 0; i < size; i++) b.push_back(uint8_t(magic[i]));
        return b;
    };
    EXPECT_NE(std::string(decode_bytes(page("OpusHead\1\2", 10), SOUND_FORMAT_OGG).d.refusal).find("Opus audio"),
              std::string::npos);
    EXPECT_NE(std::string(decode_bytes(page("\x7f" "FLAC\1\0", 7), SOUND_FORMAT_OGG).d.refusal).find("FLAC audio"),
              std::string::npos);
}

TEST(Ogg, SeekTellAndShortReads) {
    std::string path = temp_file("seek.ogg");
    ASSERT_EQ(encode_file(path, SOUND_FORMAT_OGG, SOUND_SAMPLE_INT16, 44100, 2, sine(SOUND_SAMPLE_INT16, 2, 50000)), 0);
    decoded all = decode_file(path, SOUND_FORMAT_OGG);
    ASSERT_EQ(all.rc, 0);

    tfs_sound_decoder d{};
    ASSERT_EQ(tfs_sound_decoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_OGG, 0, &d), 0);
    bytes buf(4096 * 4);
    // One step delivers what the next packet holds; the object's loop goes on.
    uint32_t part = tfs_sound_decoder_read_part(&d, buf.data(), 4096);
    EXPECT_GT(part, 0u);
    EXPECT_LT(part, 4096u);
    EXPECT_EQ(tfs_sound_decoder_read(&d, buf.data(), 4096), 4096u);
    EXPECT_EQ(tfs_sound_decoder_tell(&d), int64_t(part) + 4096);

    ASSERT_EQ(tfs_sound_decoder_seek(&d, 30000), 0);
    EXPECT_EQ(tfs_sound_decoder_tell(&d), 30000);
    ASSERT_EQ(tfs_sound_decoder_read(&d, buf.data(), 4096), 4096u);
    expect_close(buf, bytes(all.data.begin() + 30000 * 4, all.data.begin() + 34096 * 4), 1);
    EXPECT_EQ(ogg_decoder_time_seek(&d, 1.0), 0);
    EXPECT_EQ(tfs_sound_decoder_tell(&d), 44100);
    tfs_sound_decoder_deinit(&d);
}

// Writing and reading through memory descriptors; the engine's global
// random generator is not disturbed by the serial number.
TEST(Ogg, MemoryDescriptorsAndGlobalGenerator) {
    pseudo_random_set_seed(1234);
    const int expected = pseudo_random_global();
    pseudo_random_set_seed(1234);

    const int fd = open_memory({});
    tfs_sound_encoder e{};
    e.quality = 10;
    ASSERT_EQ(tfs_sound_encoder_init(nullptr, nullptr, fd, SOUND_FORMAT_OGG, SOUND_SAMPLE_FLOAT32, 48000, 1, 2500, 0,
                                     &e),
              0);
    bytes in = sine(SOUND_SAMPLE_FLOAT32, 1, 2500, 1000, 48000);
    EXPECT_EQ(tfs_sound_encoder_write(&e, in.data(), 2500), 2500);
    EXPECT_EQ(tfs_sound_encoder_deinit(&e), 0);
    EXPECT_EQ(pseudo_random_global(), expected);

    bytes file = close_memory(fd);
    const int rd = open_memory(file);
    tfs_sound_decoder d{};
    ASSERT_EQ(tfs_sound_decoder_init(nullptr, nullptr, rd, SOUND_FORMAT_OGG, 0, &d), 0);
    EXPECT_EQ(d.length, 2500u);
    bytes out(2500 * 2);
    EXPECT_EQ(tfs_sound_decoder_read(&d, out.data(), 2500), 2500u);
    tfs_sound_decoder_deinit(&d);
    EXPECT_NEAR(measure(out, 1, 0, 48000).freq, 1000, 30);
    close_memory(rd);
}

TEST(Ogg, RefusedInput) {
    EXPECT_EQ(decode_bytes(bytes(5000, 0x4F), SOUND_FORMAT_OGG).rc, OGG_ERR_OPEN);
    EXPECT_EQ(decode_bytes({}, SOUND_FORMAT_OGG).rc, OGG_ERR_OPEN);
    std::string path = temp_file("cut.ogg");
    ASSERT_EQ(encode_file(path, SOUND_FORMAT_OGG, SOUND_SAMPLE_INT16, 44100, 1, sine(SOUND_SAMPLE_INT16, 1, 20000)), 0);
    bytes whole = testsupport::read_file(path);
    // Cut inside the headers: refused.  Cut inside the audio: opens and
    // reads what is there.
    EXPECT_EQ(decode_bytes(bytes(whole.begin(), whole.begin() + 200), SOUND_FORMAT_OGG).rc, OGG_ERR_OPEN);
    decoded d = decode_bytes(bytes(whole.begin(), whole.begin() + long(whole.size() * 3 / 4)), SOUND_FORMAT_OGG);
    if (d.rc == 0) {
        EXPECT_LT(d.data.size(), 20000u * 2);
    }

    const int fd = open_memory({});
    tfs_sound_encoder e{};
    EXPECT_EQ(tfs_sound_encoder_init(nullptr, nullptr, fd, SOUND_FORMAT_OGG, SOUND_SAMPLE_INT16, 0, 1, 0, 0, &e),
              OGG_ERR_OPEN);
    EXPECT_EQ(tfs_sound_encoder_init(nullptr, nullptr, fd, SOUND_FORMAT_OGG, SOUND_SAMPLE_INT16, 44100, 300, 0, 0, &e),
              OGG_ERR_OPEN);
    close_memory(fd);
}

// From a pipe the library cannot measure the stream (its total is an
// error code): such a stream is refused instead of getting a length of
// billions of frames.
TEST(Ogg, UnmeasurableStreamIsRefused) {
    std::string path = temp_file("pipe.ogg");
    ASSERT_EQ(encode_file(path, SOUND_FORMAT_OGG, SOUND_SAMPLE_INT16, 44100, 1, sine(SOUND_SAMPLE_INT16, 1, 5000)), 0);
    const bytes file = testsupport::read_file(path);
    const std::string fifo = temp_file("ogg.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    signal(SIGPIPE, SIG_IGN);
    // The writer has the pipe open before the decoder opens it (an open to
    // read does not wait for a writer): a reader of the test's own lets the
    // writer's open through.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::thread writer([&] {
        size_t done = 0;
        while (done < file.size()) {
            ssize_t n = write(fd, file.data() + done, file.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        close(fd);
    });
    tfs_sound_decoder d{};
    const int rc = tfs_sound_decoder_init(nullptr, fifo.c_str(), 0, SOUND_FORMAT_OGG, 0, &d);
    if (rc == 0) tfs_sound_decoder_deinit(&d);
    close(reader);  // a write still waiting for room fails
    writer.join();
    EXPECT_EQ(rc, OGG_ERR_OPEN);
}

// A stream whose set-up header cannot make a decoder opens (its page
// headers are sound) but reads nothing; seeking it must fail instead of
// letting the library decode packets with a decoder that was never set up
// (which divides by zero inside libvorbis).
TEST(Ogg, StreamWithoutUsableSetUpIsNeverSeeked) {
    const bytes file = testsupport::read_file(testsupport::source_path("fuzz/corpus/ogg/bad-setup-seek.ogg"));
    ASSERT_FALSE(file.empty());
    for (bool read_first : {false, true}) {
        const int fd = open_memory(file);
        tfs_sound_decoder d{};
        ASSERT_EQ(tfs_sound_decoder_init(nullptr, nullptr, fd, SOUND_FORMAT_OGG, 0, &d), 0);
        int16_t buf[256];
        if (read_first) {
            EXPECT_EQ(tfs_sound_decoder_read(&d, buf, 64), 0u);
        }
        EXPECT_EQ(tfs_sound_decoder_seek(&d, d.length / 2), -1);
        EXPECT_EQ(tfs_sound_decoder_read(&d, buf, 64), 0u);
        tfs_sound_decoder_deinit(&d);
        close_memory(fd);
    }
}
