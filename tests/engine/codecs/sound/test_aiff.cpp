/*
 * Builds small AIFF and AIFF-C files byte by byte and checks what the decoder makes of them:
 * format, length and samples, or the error code and refusal text. The builders nest: extended
 * gives the rate field for comm, comm and ssnd give chunk bodies, chunk adds header and padding,
 * and form wraps the chunks into a file. decode_bytes puts that file on disk and reads it through
 * the decoder object. Two tests change one byte of a finished file, at a position counted back
 * from its end, so they depend on the exact layout the builders give.
 */
#include <gtest/gtest.h>

#include "engine/codecs/sound/aiff.h"
#include "sound_test_util.h"

using namespace soundtest;

namespace {

// An 80-bit extended number of a positive integer.
bytes extended(uint64_t value) {
    bytes b;
    // Searches down for the highest set bit, so value must not be 0: the search would find nothing
    // to stop at. For 44100 it stops at 15, as 32768 <= 44100 < 65536.
    int top = 63;
    while (!(value >> top)) top--;
    // The exponent is stored with a bias of 16383 and the sign bit stays clear: 16383 + 15 =
    // 0x400E for 44100.
    be16(b, uint32_t(16383 + top));
    // The format keeps the leading 1 bit, so the value is shifted until that bit is bit 63. 44100
    // is 0xAC44, and the mantissa starts with those two bytes.
    uint64_t mantissa = value << (63 - top);
    be32(b, uint32_t(mantissa >> 32));
    be32(b, uint32_t(mantissa));
    return b;
}

// The size field counts the body alone, without the eight header bytes or the pad byte that brings
// an odd body to an even length. An SSND body with 3 sample bytes says 11 and takes 12.
bytes chunk(const char* id, const bytes& body) {
    bytes b;
    put(b, id);
    be32(b, uint32_t(body.size()));
    append(b, body);
    if (body.size() & 1) b.push_back(0);
    return b;
}

bytes comm(uint32_t channels, uint32_t bits, const bytes& rate, const char* compression = nullptr,
           const std::string& name = "") {
    bytes b;
    be16(b, channels);
    // The frame count stays 0 in these files, so the lengths the tests expect can only come from
    // the size of the SSND chunk.
    be32(b, 0);
    be16(b, bits);
    append(b, rate);
    // Without a compression id the body ends after the rate, as plain AIFF has it. The id must
    // have at least four characters, because put copies exactly four.
    if (compression) {
        put(b, compression);
        b.push_back(uint8_t(name.size()));
        b.insert(b.end(), name.begin(), name.end());
        // Count byte and name together must take an even number of bytes. An empty name is a count
        // of 0 and one pad byte.
        if (name.size() % 2 == 0) b.push_back(0);
    }
    return b;
}

bytes ssnd(uint32_t offset, const bytes& samples) {
    bytes b;
    be32(b, offset);
    be32(b, 0);
    // Filler in front of the samples, with a value the sample bytes do not use, so a reader that
    // ignored the offset would deliver 0xEE and fail the comparison.
    b.insert(b.end(), offset, 0xEE);
    append(b, samples);
    return b;
}

bytes form(const char* type, const std::vector<bytes>& chunks) {
    bytes body;
    put(body, type);
    for (const bytes& c : chunks) append(body, c);
    bytes b;
    put(b, "FORM");
    // Counts the form type and the chunks but not the eight bytes before them: a form without
    // chunks says 4 and is 12 bytes long.
    be32(b, uint32_t(body.size()));
    append(b, body);
    return b;
}

}  // namespace

TEST(Aiff, ExtendedRate) {
    struct row {
        bytes ext;
        int rate;
    };
    // In the first row 0x400E means 2^15 and the mantissa 0xAC44 gives 44100; an exponent one
    // lower halves that to 22050. The last row, 2^31, is the first whole number a signed 32-bit
    // rate cannot hold.
    const row rows[] = {
        {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100},
        {{0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 22050},
        {extended(48000), 48000},
        {extended(8000), 8000},
        {extended(96000), 96000},
        {extended(1), 1},
        {{0x40, 0x0E, 0xAC, 0x44, 0x80, 0, 0, 0, 0, 0}, 44100},  // 44100.5 truncates
        // Not a usable rate: zero, negative, below 1, infinity or NaN,
        // beyond the float range, beyond 32 bits.
        {bytes(10, 0), 0},
        {{0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 0},
        {{0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{0x50, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0},
        {extended(1ull << 31), 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.rate);
        EXPECT_EQ(aiff_extended_to_rate(r.ext.data()), r.rate);
    }
}

TEST(Aiff, ReaderCases) {
    const bytes r44 = extended(44100);
    // Four different bytes, so a swap shows and its width can be told: 2 1 4 3 for 16-bit samples,
    // 4 3 2 1 for 32-bit ones.
    const bytes be = {0x01, 0x02, 0x03, 0x04};
    struct row {
        const char* name;
        bytes file;
        int rc;
        int format = 0, channels = 0;
        uint32_t length = 0;
        // Left empty, the samples are not compared; the remaining fields still are.
        bytes data = {};
    };
    // Lengths are in frames: the four bytes of be make one frame of 16-bit stereo but four of
    // 8-bit mono. The RIFF row overwrites byte 8, where the form type follows the FORM id and the
    // size.
    const row rows[] = {
        {"AIFF 16 swapped", form("AIFF", {chunk("COMM", comm(2, 16, r44)), chunk("SSND", ssnd(0, be))}), 0,
         SOUND_SAMPLE_INT16, 2, 1, {0x02, 0x01, 0x04, 0x03}},
        {"AIFF 8 as it is", form("AIFF", {chunk("COMM", comm(1, 8, r44)), chunk("SSND", ssnd(0, be))}), 0,
         SOUND_SAMPLE_INT8, 1, 4, be},
        {"AIFF 24", form("AIFF", {chunk("COMM", comm(1, 24, r44)), chunk("SSND", ssnd(0, {1, 2, 3}))}), 0,
         SOUND_SAMPLE_INT24, 1, 1, {3, 2, 1}},
        {"AIFC NONE 16", form("AIFC", {chunk("COMM", comm(1, 16, r44, "NONE", "none")), chunk("SSND", ssnd(0, be))}),
         0, SOUND_SAMPLE_INT16, 1, 2, {0x02, 0x01, 0x04, 0x03}},
        {"AIFC sowt 16", form("AIFC", {chunk("COMM", comm(1, 16, r44, "sowt", "")), chunk("SSND", ssnd(0, be))}), 0,
         SOUND_SAMPLE_INT16, 1, 2, be},
        {"fl32", form("AIFC", {chunk("COMM", comm(1, 32, r44, "fl32", "32-bit float")), chunk("SSND", ssnd(0, be))}),
         0, SOUND_SAMPLE_FLOAT32, 1, 1, {4, 3, 2, 1}},
        {"FL32", form("AIFC", {chunk("COMM", comm(1, 32, r44, "FL32", "Float")), chunk("SSND", ssnd(0, be))}), 0,
         SOUND_SAMPLE_FLOAT32, 1, 1},
        {"NONE 32", form("AIFC", {chunk("COMM", comm(1, 32, r44, "NONE", "")), chunk("SSND", ssnd(0, be))}), 0,
         SOUND_SAMPLE_INT32, 1, 1},
        {"fl64", form("AIFC", {chunk("COMM", comm(1, 64, r44, "fl64", "x")), chunk("SSND", ssnd(0, bytes(16)))}), 0,
         SOUND_SAMPLE_FLOAT64, 1, 2},
        {"NONE 64", form("AIFC", {chunk("COMM", comm(1, 64, r44, "NONE", "")), chunk("SSND", ssnd(0, bytes(16)))}),
         AIFF_ERR_INT64},
        // Compression names of 5 and 4 characters both take 5 bytes after
        // the count byte; either way the samples that follow are found.
        {"name of 5", form("AIFC", {chunk("COMM", comm(1, 16, r44, "sowt", "abcde")), chunk("SSND", ssnd(0, be))}), 0,
         SOUND_SAMPLE_INT16, 1, 2, be},
        {"name of 4", form("AIFC", {chunk("COMM", comm(1, 16, r44, "sowt", "abcd")), chunk("SSND", ssnd(0, be))}), 0,
         SOUND_SAMPLE_INT16, 1, 2, be},
        {"SSND offset 4", form("AIFF", {chunk("COMM", comm(1, 8, r44)), chunk("SSND", ssnd(4, be))}), 0,
         SOUND_SAMPLE_INT8, 1, 4, be},
        {"SSND before COMM uses start values", form("AIFF", {chunk("SSND", ssnd(0, be)), chunk("COMM", comm(2, 16, r44))}),
         0, SOUND_SAMPLE_INT8, 1, 4, be},
        {"ulaw", form("AIFC", {chunk("COMM", comm(1, 16, r44, "ulaw", "")), chunk("SSND", ssnd(0, be))}),
         AIFF_ERR_COMPRESSION},
        {"12 bits", form("AIFF", {chunk("COMM", comm(1, 12, r44)), chunk("SSND", ssnd(0, be))}), AIFF_ERR_SAMPLE_WIDTH},
        {"RIFF", [] { bytes b = form("AIFF", {}); std::memcpy(b.data() + 8, "RIFF", 4); return b; }(),
         AIFF_ERR_FORM_TYPE},
        {"no chunk", form("AIFF", {}), AIFF_ERR_NO_DATA},
        {"no SSND", form("AIFF", {chunk("COMM", comm(1, 16, r44))}), AIFF_ERR_NO_DATA},
        {"no channels", form("AIFF", {chunk("COMM", comm(0, 16, r44)), chunk("SSND", ssnd(0, be))}), AIFF_ERR_COMM},
        {"rate 0", form("AIFF", {chunk("COMM", comm(1, 16, bytes(10))), chunk("SSND", ssnd(0, be))}), AIFF_ERR_COMM},
        {"infinite rate", form("AIFF", {chunk("COMM", comm(1, 16, {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0})),
                                        chunk("SSND", ssnd(0, be))}),
         AIFF_ERR_COMM},
        {"empty", {}, AIFF_ERR_NO_DATA},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        decoded d = decode_bytes(r.file, SOUND_FORMAT_AIFF);
        ASSERT_EQ(d.rc, r.rc);
        // Rows that expect an error give nothing but the code; their other fields are only
        // defaults.
        if (r.rc != 0) continue;
        EXPECT_EQ(d.d.stream_format, r.format);
        EXPECT_EQ(d.d.channels, r.channels);
        EXPECT_EQ(d.d.length, r.length);
        if (!r.data.empty()) {
            EXPECT_EQ(d.data, r.data);
        }
    }
}

// What the reader does not take is named.
TEST(Aiff, RefusalsSayWhatTheFileIs) {
    const bytes r44 = extended(44100), be = {1, 2, 3, 4};
    const struct {
        bytes file;
        const char* says;
    } cases[] = {
        {form("AIFC", {chunk("COMM", comm(1, 16, r44, "ulaw", "")), chunk("SSND", ssnd(0, be))}),
         "is an AIFF-C file of u-law data"},
        {form("AIFC", {chunk("COMM", comm(1, 16, r44, "xyz1", "")), chunk("SSND", ssnd(0, be))}),
         "is an AIFF-C file compressed as 'xyz1'"},
        {form("AIFF", {chunk("COMM", comm(1, 12, r44)), chunk("SSND", ssnd(0, be))}), "of 12-bit samples"},
        {form("AIFF", {chunk("COMM", comm(1, 16, r44))}), "without sound data"},
    };
    for (const auto& c : cases) {
        const decoded d = decode_bytes(c.file, SOUND_FORMAT_AIFF);
        EXPECT_NE(d.rc, 0);
        // Looks for a phrase within the refusal, so the wording around it is free to change.
        EXPECT_NE(std::string(d.d.refusal).find(c.says), std::string::npos) << c.says << ": " << d.d.refusal;
    }
}

// An offset field beyond its chunk would make the length negative.
TEST(Aiff, SsndOffsetBeyondTheChunkIsRefused) {
    bytes file = form("AIFF", {chunk("COMM", comm(1, 16, extended(8000))), chunk("SSND", ssnd(0, bytes(8)))});
    // The offset field sits 8 bytes into the SSND chunk, after its header.
    const size_t at = file.size() - 16;
    // The SSND body is the last 16 bytes: offset, block size and 8 sample bytes. This is the high
    // byte of the offset, which becomes 0x7F000000 against those 8 bytes.
    file[at] = 0x7F;
    EXPECT_EQ(decode_bytes(file, SOUND_FORMAT_AIFF).rc, AIFF_ERR_DATA_OFFSET);
}

// A size that claims more samples than the file holds gives the length of
// what is there.
TEST(Aiff, LengthBoundedByTheFile) {
    bytes file = form("AIFF", {chunk("COMM", comm(1, 16, extended(8000))), chunk("SSND", ssnd(0, bytes(8)))});
    // Steps back over 8 sample bytes, the 8 bytes of offset and block size, and the 4 bytes of the
    // size field, to reach that field's high byte.
    const size_t size_at = file.size() - 8 - 8 - 4;
    file[size_at] = 0x10;  // 256 MiB more
    decoded d = decode_bytes(file, SOUND_FORMAT_AIFF);
    ASSERT_EQ(d.rc, 0);
    // The 8 bytes really present are 4 frames of 16-bit mono.
    EXPECT_EQ(d.d.length, 4u);
    EXPECT_EQ(d.data.size(), 8u);
}

// Files written by sox read back as sox's own raw conversion.
TEST(Aiff, FilesWrittenBySox) {
    REQUIRE_TOOL("sox");
    struct row {
        const char* type;
        int format;
        std::vector<std::string> encoding;
    };
    const row rows[] = {
        {"aiff", SOUND_SAMPLE_INT8, {"-e", "signed", "-b", "8"}},
        {"aiff", SOUND_SAMPLE_INT16, {"-e", "signed", "-b", "16"}},
        {"aiff", SOUND_SAMPLE_INT24, {"-e", "signed", "-b", "24"}},
        {"aiff", SOUND_SAMPLE_INT32, {"-e", "signed", "-b", "32"}},
        {"aifc", SOUND_SAMPLE_INT16, {"-e", "signed", "-b", "16"}},
        {"aifc", SOUND_SAMPLE_FLOAT32, {"-e", "floating-point", "-b", "32"}},
        {"aifc", SOUND_SAMPLE_FLOAT64, {"-e", "floating-point", "-b", "64"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " " + std::to_string(r.format));
        std::string path = temp_file(std::string("sox.") + r.type);
        std::vector<std::string> argv = {"sox", "-n", "-r", "32000", "-c", "2"};
        argv.insert(argv.end(), r.encoding.begin(), r.encoding.end());
        for (const char* s : {"synth", "0.2", "sine", "220", "sine", "3000", "vol", "0.7"}) argv.push_back(s);
        // sox wants the output file after its format options and before the effects. The first six
        // arguments and the encoding options come before it, synth and the rest after.
        argv.insert(argv.begin() + 6 + long(r.encoding.size()), path);
        ASSERT_EQ(testsupport::run_tool(argv), 0);
        // 777 does not divide the 6400 frames (0.2 s at 32000), so the file is read in eight full
        // reads and a short one of 184.
        decoded d = decode_file(path, SOUND_FORMAT_AIFF, 0, 777);
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.d.stream_format, r.format);
        EXPECT_EQ(d.d.rate, 32000);
        EXPECT_EQ(d.d.channels, 2);
        EXPECT_EQ(d.d.length, 6400u);
        expect_same_samples(r.format, d.data, sox_raw(path, r.format));
    }
}
