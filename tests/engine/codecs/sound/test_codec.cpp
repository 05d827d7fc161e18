/*
 * Checks the sound decoder and encoder objects apart from the details of a single format. Most
 * tests write a small WAV file with encode_file and read it back, comparing formats, counts and
 * samples, and one calls the sample conversion functions directly. The others follow the life of
 * an object: who closes the descriptor, what calls on an uninitialised object return, and how a
 * failed write reaches the caller. A descriptor of 0 stands for none throughout, so an init gets
 * either a name or a descriptor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <unistd.h>

#include "sound_test_util.h"

using namespace soundtest;

namespace {

// Copies the values as they lie in memory, four bytes each in the byte order of the machine, to
// serve as samples or as expected output.
bytes floats(std::initializer_list<float> v) {
    bytes b(v.size() * 4);
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
}

bytes doubles(std::initializer_list<double> v) {
    bytes b(v.size() * 8);
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
}

// Takes a negative kind as the sign of a closed descriptor, which lets the tests ask about a
// number after its owner has let it go.
bool descriptor_open(int fd) { return tfs_get_fd_kind(fd) >= 0; }

}  // namespace

// Stream formats and what the conversion flags deliver from them.
TEST(SoundDecoder, ConversionFlags) {
    struct row {
        const char* name;
        int format, channels, flags;
        bytes samples;
        int out_format, out_bytes_per_frame;
        bytes expected;
    };
    // The largest and the smallest 24-bit value, low byte first: 8388607 / 8388608 is 0.99999988
    // and -8388608 / 8388608 is exactly -1.
    const bytes i24 = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80};
    const bytes i32 = {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x80};  // 2^30, -2^31
    const bytes f64 = doubles({0.25, -0.5});
    const bytes i16 = {1, 2, 3, 4};
    // Each flag acts on its own stream format only, so the raw rows for int24 and int32 set flags
    // meant for other formats. Bytes per frame follow the output: int24 stereo is 6 raw and 8 as
    // float.
    const row rows[] = {
        {"int24 as float", SOUND_SAMPLE_INT24, 2, SOUND_CONVERT_INT24_TO_FLOAT, i24, SOUND_SAMPLE_FLOAT32, 8,
         floats({0.99999988f, -1.0f})},
        {"int24 raw", SOUND_SAMPLE_INT24, 2, SOUND_CONVERT_INT32_TO_FLOAT | SOUND_CONVERT_FLOAT64_TO_FLOAT, i24,
         SOUND_SAMPLE_INT24, 6, i24},
        {"int32 as float", SOUND_SAMPLE_INT32, 1, SOUND_CONVERT_INT32_TO_FLOAT, i32, SOUND_SAMPLE_FLOAT32, 4,
         floats({0.5f, -1.0f})},
        {"int32 raw", SOUND_SAMPLE_INT32, 1, SOUND_CONVERT_INT24_TO_FLOAT, i32, SOUND_SAMPLE_INT32, 4, i32},
        {"float64 as float", SOUND_SAMPLE_FLOAT64, 2, SOUND_CONVERT_FLOAT64_TO_FLOAT, f64, SOUND_SAMPLE_FLOAT32, 8,
         floats({0.25f, -0.5f})},
        {"float64 raw", SOUND_SAMPLE_FLOAT64, 2, 0, f64, SOUND_SAMPLE_FLOAT64, 16, f64},
        {"int16 unchanged", SOUND_SAMPLE_INT16, 2, SOUND_CONVERT_ALL, i16, SOUND_SAMPLE_INT16, 4, i16},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string path = temp_file("conv.wav");
        ASSERT_EQ(encode_file(path, SOUND_FORMAT_WAV, r.format, 8000, r.channels, r.samples), 0);
        decoded d = decode_file(path, SOUND_FORMAT_WAV, r.flags);
        ASSERT_EQ(d.rc, 0);
        // The stream format keeps telling what the file holds, even when a flag makes the output
        // format differ.
        EXPECT_EQ(d.d.stream_format, r.format);
        EXPECT_EQ(d.d.output_format, r.out_format);
        EXPECT_EQ(d.d.output_bytes_per_frame, r.out_bytes_per_frame);
        EXPECT_EQ(d.data, r.expected);
    }
}

// A long int24 read converts every sample in place, however the reads are
// split into steps.
TEST(SoundDecoder, LongConvertedReadMatchesSamples) {
    const uint32_t frames = 300000;
    bytes in = sine(SOUND_SAMPLE_INT24, 2, frames);
    std::string path = temp_file("long.wav");
    ASSERT_EQ(encode_file(path, SOUND_FORMAT_WAV, SOUND_SAMPLE_INT24, 44100, 2, in), 0);
    // Asking for more frames than the file has makes the first read come back short, so
    // decode_file gets everything in a single call.
    decoded d = decode_file(path, SOUND_FORMAT_WAV, SOUND_CONVERT_ALL, frames + 10);
    ASSERT_EQ(d.rc, 0);
    ASSERT_EQ(d.data.size(), size_t(frames) * 8);
    // An odd step visits both channels in turn while checking only about 600 of the 600000
    // samples. Exact comparison is right here, as a float holds any 24-bit integer and dividing by
    // 2^23 loses nothing.
    for (size_t i = 0; i < size_t(frames) * 2; i += 997)
        EXPECT_EQ(sound_sample_to_float(SOUND_SAMPLE_FLOAT32, d.data.data() + i * 4),
                  float(tbytes_get_int24(in.data() + i * 3)) / 8388608.0f);
}

TEST(SoundSamples, ConversionToFloatAndInteger) {
    struct row {
        int format;
        bytes sample;
        float as_float;
        int32_t as_int;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Integer formats keep their own scale as integers, while float formats are scaled to 24 bits:
    // 0.5 becomes 4194304. There 1.0 and -3.0 are held to the ends of the range, 8388607 and
    // -8388608, though the float result stays -3.0.
    const row rows[] = {
        {SOUND_SAMPLE_INT8, {64}, 0.5f, 64},
        {SOUND_SAMPLE_INT8, {0x80}, -1.0f, -128},
        {SOUND_SAMPLE_INT16, {0x00, 0x80}, -1.0f, -32768},
        {SOUND_SAMPLE_INT24, {0x00, 0x00, 0xC0}, -0.5f, -4194304},
        {SOUND_SAMPLE_INT32, {0x00, 0x00, 0x00, 0x40}, 0.5f, 1 << 30},
        {SOUND_SAMPLE_FLOAT32, floats({1.0f}), 1.0f, 8388607},
        {SOUND_SAMPLE_FLOAT32, floats({-1.0f}), -1.0f, -8388608},
        {SOUND_SAMPLE_FLOAT32, floats({0.5f}), 0.5f, 4194304},
        {SOUND_SAMPLE_FLOAT32, floats({-3.0f}), -3.0f, -8388608},
        {SOUND_SAMPLE_FLOAT32, floats({-0.7f}), -0.7f, -5872025},  // truncated toward zero
        {SOUND_SAMPLE_FLOAT64, doubles({0.25}), 0.25f, 2097152},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.format);
        EXPECT_EQ(sound_sample_to_float(r.format, r.sample.data()), r.as_float);
        EXPECT_EQ(sound_sample_to_int(r.format, r.sample.data()), r.as_int);
    }
    // NaN is not equal even to itself, so it cannot go through the float comparison of the table.
    // As an integer it gives the lowest 24-bit value.
    bytes n = floats({nan});
    EXPECT_EQ(sound_sample_to_int(SOUND_SAMPLE_FLOAT32, n.data()), -8388608);
}

TEST(SoundDecoder, ReadStopsAtTheEnd) {
    std::string path = temp_file("6000.wav");
    ASSERT_EQ(encode_file(path, SOUND_FORMAT_WAV, SOUND_SAMPLE_INT16, 8000, 2, sine(SOUND_SAMPLE_INT16, 2, 6000)), 0);
    tfs_sound_decoder d{};
    ASSERT_EQ(tfs_sound_decoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_WAV, 0, &d), 0);
    // Room for the largest request below, 10000 frames of two 16-bit channels.
    bytes buf(10000 * 4);
    EXPECT_EQ(tfs_sound_decoder_read(&d, buf.data(), 2000), 2000u);
    EXPECT_EQ(tfs_sound_decoder_read(&d, buf.data(), 10000), 4000u);
    EXPECT_EQ(tfs_sound_decoder_read(&d, buf.data(), 10000), 0u);
    // Init of an initialised object changes nothing.
    EXPECT_EQ(tfs_sound_decoder_init(nullptr, "no such file", 0, SOUND_FORMAT_FLAC, 0, &d), 0);
    // The second init named a missing file and another format, yet returned 0; the type shows that
    // the first set-up is still in place.
    EXPECT_EQ(d.type, SOUND_FORMAT_WAV);
    tfs_sound_decoder_deinit(&d);
}

TEST(SoundDecoder, DescriptorOwnership) {
    std::string path = temp_file("own.wav");
    ASSERT_EQ(encode_file(path, SOUND_FORMAT_WAV, SOUND_SAMPLE_INT16, 8000, 1, bytes(8)), 0);

    // Opened by name: closed by deinit.
    tfs_sound_decoder d{};
    ASSERT_EQ(tfs_sound_decoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_WAV, 0, &d), 0);
    // Kept aside so that the same number can be asked about after deinit.
    const int fd = d.fd;
    EXPECT_TRUE(descriptor_open(fd));
    tfs_sound_decoder_deinit(&d);
    EXPECT_FALSE(descriptor_open(fd));

    // Given by the caller: stays open, also when the type is unknown or the
    // format refuses the file.
    const int given = tfs_open(nullptr, path.c_str(), "rb");
    ASSERT_NE(given, 0);
    // 0 and 6 are no known type; AIFF and FLAC are known but do not match the WAV file behind the
    // descriptor.
    for (int type : {0, 6, int(SOUND_FORMAT_AIFF), int(SOUND_FORMAT_FLAC)}) {
        SCOPED_TRACE(type);
        tfs_sound_decoder bad{};
        // An earlier attempt may have read from the shared descriptor, so each one starts again at
        // the beginning of the file.
        tfs_seek(given, 0, 0);
        int rc = tfs_sound_decoder_init(nullptr, nullptr, given, type, 0, &bad);
        EXPECT_NE(rc, 0);
        if (type == 0 || type == 6) {
            EXPECT_EQ(rc, SOUND_ERR_UNKNOWN_TYPE);
        }
        EXPECT_TRUE(descriptor_open(given));
        EXPECT_EQ(bad.initialised, 0);
    }
    tfs_seek(given, 0, 0);
    ASSERT_EQ(tfs_sound_decoder_init(nullptr, nullptr, given, SOUND_FORMAT_WAV, 0, &d), 0);
    tfs_sound_decoder_deinit(&d);
    EXPECT_TRUE(descriptor_open(given));
    tfs_close(given);

    // A failed init by name closes what it opened: the next open gets the
    // same descriptor again.
    const int probe = tfs_open(nullptr, path.c_str(), "rb");
    tfs_close(probe);
    tfs_sound_decoder bad{};
    // The number of probe is free again, so this init is expected to take it. If the failure left
    // it open, the next open would get a different number.
    EXPECT_LT(tfs_sound_decoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_AIFF, 0, &bad), 0);
    const int again = tfs_open(nullptr, path.c_str(), "rb");
    EXPECT_EQ(again, probe);
    tfs_close(again);
}

TEST(SoundObjects, ErrorsAndUninitialisedUse) {
    tfs_sound_decoder d{};
    EXPECT_EQ(tfs_sound_decoder_init(nullptr, nullptr, 0, SOUND_FORMAT_WAV, 0, &d), SOUND_ERR_NO_DESCRIPTOR);
    EXPECT_EQ(tfs_sound_decoder_init(nullptr, temp_file("missing.wav").c_str(), 0, SOUND_FORMAT_WAV, 0, &d),
              SOUND_ERR_NO_DESCRIPTOR);
    uint8_t buf[16];
    // Both inits above failed, so the object is still uninitialised: reads give 0 frames, seek and
    // tell give -1, and deinit has to cope with it too.
    EXPECT_EQ(tfs_sound_decoder_read(&d, buf, 4), 0u);
    EXPECT_EQ(tfs_sound_decoder_read_part(&d, buf, 4), 0u);
    EXPECT_EQ(tfs_sound_decoder_seek(&d, 0), -1);
    EXPECT_EQ(tfs_sound_decoder_tell(&d), -1);
    tfs_sound_decoder_deinit(&d);

    tfs_sound_encoder e{};
    EXPECT_EQ(tfs_sound_encoder_init(nullptr, nullptr, 0, SOUND_FORMAT_WAV, SOUND_SAMPLE_INT16, 8000, 1, 0, 0, &e),
              SOUND_ERR_NO_DESCRIPTOR);
    EXPECT_EQ(tfs_sound_encoder_write(&e, buf, 4), 0);
    tfs_sound_encoder_deinit(&e);
    // open_memory makes a block of one byte even for no data, which is why the size at the end is
    // 1 and not 0.
    const int fd = open_memory({});
    // The decoder side reads AIFF, but the encoder accepts neither it nor MP3, and answers as it
    // does for numbers that are no type.
    for (int type : {int(SOUND_FORMAT_AIFF), int(SOUND_FORMAT_MP3), 0, 6}) {
        EXPECT_EQ(tfs_sound_encoder_init(nullptr, nullptr, fd, type, SOUND_SAMPLE_INT16, 8000, 1, 0, 0, &e),
                  SOUND_ERR_UNKNOWN_TYPE);
    }
    // With a type that can be written, the sample format and the channel count are checked next:
    // format 6 and 0 channels are both refused.
    EXPECT_EQ(tfs_sound_encoder_init(nullptr, nullptr, fd, SOUND_FORMAT_WAV, 6, 8000, 1, 0, 0, &e),
              SOUND_ERR_BAD_FORMAT);
    EXPECT_EQ(tfs_sound_encoder_init(nullptr, nullptr, fd, SOUND_FORMAT_WAV, SOUND_SAMPLE_INT16, 8000, 0, 0, 0, &e),
              SOUND_ERR_BAD_FORMAT);
    EXPECT_TRUE(descriptor_open(fd));
    EXPECT_EQ(close_memory(fd).size(), 1u);  // nothing was written
}

// Every encoder on a full disk.  Small amounts sit in the stream's buffer
// until the file is completed, so completing it must report the failure:
// through the flush of a descriptor the caller gave (an encoder whose
// headers outgrow the buffer reports at init).  A file that fills up after
// its headers fails in the middle of a large write, which comes back
// short; by name, the file that was there stays whole, and a device is
// never written over.  On a memory file everything succeeds.
TEST(SoundEncoder, FullDiskIsReportedByWriteAndDeinit) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not there";
    constexpr int channels = 2;
    constexpr uint32_t count = 88200;  // two seconds of noise: it does not compress
    bytes noise(size_t(count) * channels * 2);
    uint32_t x = 1;
    // The unsigned arithmetic wraps by definition and the seed is fixed, so the noise is the same
    // on every run. The top byte is used because the low bits of such a generator repeat after
    // short periods.
    for (uint8_t& b : noise) b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);

    for (int type : {int(SOUND_FORMAT_WAV), int(SOUND_FORMAT_FLAC), int(SOUND_FORMAT_OGG)}) {
        SCOPED_TRACE(type);
        auto init = [&](tfs_sound_encoder* e, const char* name, int fd) {
            return tfs_sound_encoder_init(nullptr, name, fd, type, SOUND_SAMPLE_INT16, 44100, channels, count, 0, e);
        };
        {
            const int fd = tfs_open(nullptr, "/dev/full", "wb");
            ASSERT_NE(fd, 0);
            tfs_sound_encoder e{};
            const int rc = init(&e, nullptr, fd);
            if (rc == 0) {
                // 100 frames are 400 bytes, few enough to wait in the buffer, so the write still
                // reports all of them and the error comes out at deinit.
                EXPECT_EQ(tfs_sound_encoder_write(&e, noise.data(), 100), 100);
                EXPECT_EQ(tfs_sound_encoder_deinit(&e), SOUND_ERR_WRITE);
            } else {
                EXPECT_EQ(rc, SOUND_ERR_WRITE);
            }
            // Neither a failed init nor a failed deinit takes the descriptor away from the caller,
            // who closes it here.
            EXPECT_EQ(e.fd, fd);
            EXPECT_TRUE(descriptor_open(fd));
            tfs_close(fd);
            tfs_sound_encoder by_name{};
            EXPECT_EQ(init(&by_name, "/dev/full", 0), SOUND_ERR_NO_DESCRIPTOR);
        }
        {
            // The disk fills up 16 KiB into the file: a file the caller
            // opened, then one by name, whose old contents stay.
            const std::string filled = temp_file("filled"), named = temp_file("named");
            // Written before the limit is set, so the named file has contents that can be lost.
            ASSERT_TRUE(testsupport::write_file(named, "old", 3));
            const int fd = tfs_open(nullptr, filled.c_str(), "wb");
            ASSERT_NE(fd, 0);
            testsupport::file_size_limit full(16384);
            ASSERT_TRUE(full.ok());
            tfs_sound_encoder e{};
            EXPECT_EQ(init(&e, nullptr, fd), 0);
            // The noise is 352800 bytes of samples, far beyond the limit, so the write must return
            // fewer frames than it was given.
            EXPECT_LT(tfs_sound_encoder_write(&e, noise.data(), count), int32_t(count));
            // Nothing is written behind the gap.
            EXPECT_EQ(tfs_sound_encoder_write(&e, noise.data(), 100), 0);
            EXPECT_EQ(tfs_sound_encoder_deinit(&e), SOUND_ERR_WRITE);
            tfs_close(fd);
            tfs_sound_encoder by_name{};
            EXPECT_EQ(init(&by_name, named.c_str(), 0), 0);
            // The count returned is not checked here, as by name it is the result of deinit that
            // has to report the failure.
            tfs_sound_encoder_write(&by_name, noise.data(), count);
            EXPECT_EQ(tfs_sound_encoder_deinit(&by_name), SOUND_ERR_WRITE);
            EXPECT_EQ(testsupport::read_file(named), (bytes{'o', 'l', 'd'}));
        }
        {
            const int fd = open_memory({});
            tfs_sound_encoder e{};
            ASSERT_EQ(init(&e, nullptr, fd), 0);
            EXPECT_EQ(tfs_sound_encoder_write(&e, noise.data(), count), int32_t(count));
            EXPECT_EQ(tfs_sound_encoder_deinit(&e), 0);
            // Without a limit the output is larger than 16384 bytes for each of the three types,
            // which shows that the limit in the block above is low enough to be reached.
            EXPECT_GT(close_memory(fd).size(), 16384u);
        }
    }
}
