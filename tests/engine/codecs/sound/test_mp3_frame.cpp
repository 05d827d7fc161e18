// MP3 frame decoder: synchronisation, headers, Huffman tables, scale-factor
// arithmetic, stereo processing, the transforms and the PCM conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/codecs/sound/mp3_frame.h"
#include "engine/codecs/sound/mp3_tables.h"
#include "support/testsupport.h"

namespace {

using bytes = std::vector<uint8_t>;

// MSB-first bit writer.
struct bit_writer {
    // Grows by a zero byte each time a bit starts a new one, so the unused low bits of the last
    // byte are zero.
    bytes data;
    // Bits written so far. The Huffman tests take it as the limit of the granule, so bytes
    // appended directly to data do not count.
    int bits = 0;
    // Writes the low n bits of value, highest first: put(5, 3) on an empty writer gives 0xA0. With
    // n = 0 nothing is written.
    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; i--) {
            if (bits % 8 == 0) data.push_back(0);
            if ((value >> i) & 1) data.back() |= uint8_t(0x80 >> (bits % 8));
            bits++;
        }
    }
};

// An MPEG-1 Layer III frame of silence: zero side information and data.
bytes silent_frame(uint8_t b1 = 0xFB, uint8_t b2 = 0x90, uint8_t b3 = 0xC0, size_t length = 417) {
    // The default header means 128 kbit/s at 44100 Hz without padding, 144 * 128000 / 44100 = 417
    // bytes rounded down. The length is not worked out from the header, so a caller who changes
    // the bytes must pass the matching length.
    bytes f(length, 0);
    f[0] = 0xFF;
    f[1] = b1;
    f[2] = b2;
    f[3] = b3;
    return f;
}

bytes repeat(const bytes& frame, int n) {
    bytes out;
    for (int i = 0; i < n; i++) out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

// One decoder with its output buffer. Calls on the same fixture share the decoder state, so a
// second decode is made in step with the first.
struct decoder_fixture {
    mp3_frame_decoder dec;
    // Filled with 12345 so that samples the decoder failed to write cannot pass for silence.
    std::vector<int16_t> pcm = std::vector<int16_t>(MP3_MAX_SAMPLES_PER_FRAME * 2, 12345);
    mp3_frame_info info{};
    decoder_fixture() { std::memset(&dec, 0, sizeof(dec)); }
    int decode(const bytes& data, size_t offset = 0) {
        return mp3_frame_decode(&dec, data.data() + offset, int(data.size() - offset), pcm.data(), &info);
    }
};

void expect_info(const mp3_frame_info& info, int frame_bytes, int channels, int hz, int layer, int kbps) {
    EXPECT_EQ(info.frame_bytes, frame_bytes);
    EXPECT_EQ(info.channels, channels);
    EXPECT_EQ(info.hz, hz);
    EXPECT_EQ(info.layer, layer);
    EXPECT_EQ(info.bitrate_kbps, kbps);
}

// ---------------------------------------------------------------------------
// Synchronisation and headers.

TEST(Mp3Frame, SynchronisationCases) {
    const bytes one = silent_frame();
    {
        SCOPED_TRACE("one exact frame at offset 0");
        decoder_fixture f;
        EXPECT_EQ(f.decode(one), 1152);
        expect_info(f.info, 417, 1, 44100, 3, 128);
        for (int i = 0; i < 1152; i++) ASSERT_EQ(f.pcm[size_t(i)], 0) << i;  // silence in, silence out
    }
    // The end of the input: a chain that runs into it, or into bytes too
    // short to be another frame, is accepted (short files with junk after
    // them); a remainder as long as a frame is not.
    struct end_case {
        const char* name;
        bytes data;
        // Samples per channel, 0 when no frame was accepted.
        int samples;      // from the first call
        // Bytes consumed by the first call, skipped bytes included.
        int frame_bytes;
    };
    auto plus = [](bytes b, const bytes& tail) {
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // A tag of 32 bytes: ten of header, whose last byte gives the 22 that follow. The call should
    // therefore consume 32 + 417 = 449 bytes.
    const bytes tag_head = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 22, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
    const end_case end_cases[] = {
        {"frame and 3 bytes", plus(one, {1, 2, 3}), 1152, 417},
        {"frame and a few bytes of no header", plus(one, {'T', 'A', 'G', 'x', 'y', 'z'}), 1152, 417},
        {"tag and one frame that ends the input", plus(tag_head, one), 1152, int(tag_head.size()) + 417},
        {"three frames and junk", plus(repeat(one, 3), bytes(40, 0x55)), 1152, 417},
        {"frame and a frame's length of junk", plus(one, bytes(417, 0x55)), 0, 834},
    };
    // Each case needs a fresh decoder, since one already in step treats the next header
    // differently. In the last case the lone frame has no successor where one would fit, so all
    // 417 + 417 = 834 bytes are skipped.
    for (const end_case& c : end_cases) {
        SCOPED_TRACE(c.name);
        decoder_fixture f;
        EXPECT_EQ(f.decode(c.data), c.samples);
        EXPECT_EQ(f.info.frame_bytes, c.frame_bytes);
    }
    {
        SCOPED_TRACE("the last frame of a stream followed by one stray byte");
        decoder_fixture f;
        // The second call sees 418 bytes: a frame and one byte, too short to hold another header.
        const bytes data = plus(repeat(one, 2), {0x42});
        ASSERT_EQ(f.decode(data), 1152);
        EXPECT_EQ(f.decode(data, 417), 1152);
        EXPECT_EQ(f.info.frame_bytes, 417);
    }
    {
        // A window of a longer input: what cannot be judged inside it waits
        // for more bytes instead of being skipped.
        SCOPED_TRACE("window with more input to follow");
        decoder_fixture f;
        const bytes data = plus(one, {1, 2, 3});
        mp3_frame_info info;
        // The 0 says that the window does not end the input. The same bytes are accepted by plain
        // decoding above, but here the three bytes could be the start of a header not yet
        // complete.
        EXPECT_EQ(mp3_frame_decode_window(&f.dec, data.data(), int(data.size()), 0, f.pcm.data(), &info), 0);
        // Zero means that nothing was consumed: the caller should come again with more bytes from
        // the same position.
        EXPECT_EQ(info.frame_bytes, 0);
        // The 100 junk bytes can be judged and are consumed. The frame after them has only 300 of
        // its 417 bytes, so it stays for the next window.
        const bytes junk_then_cut = plus(bytes(100, 0x11), bytes(one.begin(), one.begin() + 300));
        EXPECT_EQ(mp3_frame_decode_window(&f.dec, junk_then_cut.data(), int(junk_then_cut.size()), 0, f.pcm.data(),
                                          &info), 0);
        EXPECT_EQ(info.frame_bytes, 100);
        // In step: the next frame's header cut by the window.
        const bytes two = repeat(one, 2);
        // A successful decode stores the header and puts the decoder in step, which the check
        // after this needs as its starting state.
        ASSERT_EQ(mp3_frame_decode_window(&f.dec, two.data(), int(two.size()), 0, f.pcm.data(), &info), 1152);
        ASSERT_EQ(f.dec.header[0], 0xFF);
        // The frame is whole, but only two bytes of the header after it are visible. The decoder
        // must wait without giving up the stored header, or it would have to search again.
        const bytes next = plus(one, {0xFF, 0xFB});
        EXPECT_EQ(mp3_frame_decode_window(&f.dec, next.data(), int(next.size()), 0, f.pcm.data(), &info), 0);
        EXPECT_EQ(info.frame_bytes, 0);
        EXPECT_EQ(f.dec.header[0], 0xFF);  // still in step
    }
    {
        SCOPED_TRACE("a chain of frames follows");
        decoder_fixture f;
        bytes chain = repeat(one, 3);
        chain.insert(chain.end(), {1, 2, 3});
        EXPECT_EQ(f.decode(chain), 1152);
        EXPECT_EQ(f.info.frame_bytes, 417);
    }
    {
        SCOPED_TRACE("garbage before the frames is skipped");
        decoder_fixture f;
        // The first four bytes form a valid header of a 105-byte frame (32 kbit/s, with padding).
        // It has to be rejected because no header stands 105 bytes further on, and the search then
        // finds the real frame at offset 5.
        bytes data = {0xFF, 0xFB, 0x12, 0x00, 0x55};
        const bytes frames = repeat(one, 4);
        data.insert(data.end(), frames.begin(), frames.end());
        EXPECT_EQ(f.decode(data), 1152);
        EXPECT_EQ(f.info.frame_bytes, 5 + 417);
    }
    {
        SCOPED_TRACE("four bytes or fewer");
        decoder_fixture f;
        const bytes frames = repeat(one, 2);
        ASSERT_EQ(f.decode(frames), 1152);
        ASSERT_EQ(f.dec.header[0], 0xFF);
        // These bytes are a valid header, but they cannot hold a frame. They are consumed whole,
        // and the stored header and the reservoir are dropped, so the next call starts afresh.
        const bytes tiny = {0xFF, 0xFB, 0x90, 0xC0};
        EXPECT_EQ(f.decode(tiny), 0);
        EXPECT_EQ(f.info.frame_bytes, 4);
        EXPECT_EQ(f.dec.header[0], 0);
        EXPECT_EQ(f.dec.reservoir_fill, 0);
    }
}

TEST(Mp3Frame, FreeFormatFramesAreFoundAndThenFollowed) {
    // Unpadded free-format frames 300 bytes apart.
    const bytes frame = silent_frame(0xFB, 0x00, 0xC0, 300);
    // The header gives no bitrate, so the length can only come from the distance to the next
    // matching header. Several copies are needed to find and confirm it.
    const bytes data = repeat(frame, 4);
    decoder_fixture f;
    EXPECT_EQ(f.decode(data), 1152);
    EXPECT_EQ(f.info.frame_bytes, 300);
    EXPECT_EQ(f.info.bitrate_kbps, 0);
    // The found length is kept apart from padding and reused by the call at offset 300, which
    // leaves it unchanged.
    EXPECT_EQ(f.dec.free_format_bytes, 300);
    // The stored size serves the next frames.
    EXPECT_EQ(f.decode(data, 300), 1152);
    EXPECT_EQ(f.info.frame_bytes, 300);
    EXPECT_EQ(f.dec.free_format_bytes, 300);
}

TEST(Mp3Frame, LayerTwoFramesGiveInfoButNoSamples) {
    // MPEG-1 Layer II, 192 kbit/s, 48000 Hz, stereo: 576 bytes per frame.
    const bytes frame = silent_frame(0xFD, 0xA4, 0x00, 576);
    const bytes data = repeat(frame, 3);
    decoder_fixture f;
    EXPECT_EQ(f.decode(data), 0);
    expect_info(f.info, 576, 2, 48000, 2, 192);
    // Layer II gives no samples, yet its header must still be stored, so that this call finds the
    // next frame by its known length, 144 * 192000 / 48000 = 576.
    EXPECT_EQ(f.decode(data, 576), 0);
    EXPECT_EQ(f.info.frame_bytes, 576);  // the fast path follows the stream
}

TEST(Mp3Frame, HeaderFields) {
    struct header_case {
        uint8_t h[4];
        // The length is checked as the sum of the unpadded length and the padding, which the
        // decoder keeps as two functions.
        int rate, kbps, bytes_with_padding, samples;
    };
    const header_case cases[] = {
        {{0xFF, 0xFB, 0xE6, 0x00}, 48000, 320, 961, 1152},   // MPEG-1 L3, padding
        {{0xFF, 0xFB, 0x90, 0x00}, 44100, 128, 417, 1152},
        {{0xFF, 0xF3, 0xE4, 0x00}, 24000, 160, 480, 576},    // MPEG-2 L3
        {{0xFF, 0xE3, 0x18, 0x00}, 8000, 8, 72, 576},        // MPEG-2.5 L3
        {{0xFF, 0xFF, 0x12, 0x00}, 44100, 32, 32 + 4, 384},  // MPEG-1 L1, padding
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.kbps);
        ASSERT_TRUE(mp3_header_valid(c.h));
        EXPECT_EQ(mp3_header_sample_rate(c.h), c.rate);
        EXPECT_EQ(mp3_header_bitrate_kbps(c.h), c.kbps);
        EXPECT_EQ(mp3_header_frame_bytes(c.h, 0) + mp3_header_padding(c.h), c.bytes_with_padding);
        EXPECT_EQ(mp3_header_frame_samples(c.h), c.samples);
    }
    const uint8_t ref[4] = {0xFF, 0xFB, 0x90, 0xC0};
    const uint8_t crc_and_other_rate[4] = {0xFF, 0xFA, 0xB2, 0x40};
    const uint8_t other_sampling[4] = {0xFF, 0xFB, 0x94, 0xC0};
    const uint8_t free_format[4] = {0xFF, 0xFB, 0x00, 0xC0};
    const uint8_t bad_bitrate[4] = {0xFF, 0xFB, 0xF0, 0xC0};
    const uint8_t layer_two[4] = {0xFF, 0xFD, 0x90, 0xC0};
    // Frames of one stream may differ in the CRC bit, bitrate, padding and channel mode, so the
    // comparison ignores them. A change of sampling rate or layer, a switch to free format or an
    // invalid bitrate breaks the chain.
    EXPECT_TRUE(mp3_header_compare(ref, crc_and_other_rate));
    EXPECT_FALSE(mp3_header_compare(ref, other_sampling));
    EXPECT_FALSE(mp3_header_compare(ref, free_format));
    EXPECT_FALSE(mp3_header_compare(ref, bad_bitrate));
    EXPECT_FALSE(mp3_header_compare(ref, layer_two));
}

// ---------------------------------------------------------------------------
// Huffman decoding.

mp3_granule_info big_value_granule(int table, int pairs) {
    // Builds a granule whose big values all use one Huffman table, so that a test can go through
    // the table from the first line to the last.
    mp3_granule_info g{};
    g.band_table = mp3_band_rows[5].long_bands;
    g.n_long_sfb = 22;
    g.big_values = uint16_t(pairs);
    g.table_select[0] = uint8_t(table);
    // Far more bands than the 22 in use, so the first region covers the whole spectrum and
    // table_select[0] serves each pair.
    g.region_count[0] = 255;
    g.region_count[1] = 255;
    g.region_count[2] = 255;
    return g;
}

// The value the decoder should deliver at a gain of 1: v to the power 4/3 with its sign, so 8
// gives 16 and a negative 8 gives -16.
float expected_value(int v, bool negative) {
    const float m = float(std::pow(double(v), 4.0 / 3.0));
    return negative ? -m : m;
}

TEST(Mp3Huffman, EveryCodeWordOfEveryTableDecodes) {
    // With all gains at 1 the spectrum shows the bare decoded values, independent of the band they
    // fall in.
    std::vector<float> gains(40, 1.0f);
    for (int table = 1; table < 32; table++) {
        uint32_t code;
        int length;
        // Called for the table's dimension alone: values run from 0 to dim - 1, and 0 marks a
        // table without codes. The code itself is fetched again for each pair below.
        const int dim = mp3_huffman_code(table, 0, 0, &code, &length);
        if (dim == 0) continue;  // tables 4 and 14 are not used
        SCOPED_TRACE(table);
        const int linbits = mp3_linbits[table];
        bit_writer w;
        std::vector<float> expect;
        int pair = 0;
        for (int x = 0; x < dim; x++) {
            for (int y = 0; y < dim; y++, pair++) {
                mp3_huffman_code(table, x, y, &code, &length);
                // The order must match the stream: the code word of the pair, then for x its extra
                // bits and sign, then the same for y. A zero value has neither.
                w.put(code, length);
                for (int k = 0; k < 2; k++) {
                    int v = k == 0 ? x : y;
                    if (v == 0) {
                        expect.push_back(0.0f);
                        continue;
                    }
                    // 15 is an escape only in tables with extra bits, where the number that
                    // follows is added to it. In the others it is the plain value 15.
                    if (linbits && v == 15) {
                        // Varies the extra bits with the running pair number. Pair 255 (x = y =
                        // 15) in a table with 4 extra bits writes 15, which makes the value 30.
                        const uint32_t extra = uint32_t(pair) & ((1u << linbits) - 1);
                        w.put(extra, linbits);
                        v += int(extra);
                    }
                    // Alternates signs within a pair and from pair to pair, so that a sign bit
                    // that is skipped or given to the wrong line is noticed.
                    const bool negative = (pair + k) % 2 == 1;
                    w.put(negative ? 1 : 0, 1);
                    expect.push_back(expected_value(v, negative));
                }
            }
        }
        // Taken before the zero padding is added, so that the padding is not counted as coded
        // data.
        const int limit = w.bits;
        w.data.resize(w.data.size() + MP3_MAIN_DATA_PAD, 0);
        const mp3_granule_info g = big_value_granule(table, pair);
        // The largest tables have 16 by 16 pairs, 512 lines, which fits in the 576 of a granule.
        std::vector<float> spectrum(576, 0.0f);  // the decoder clears the spectrum first
        mp3_bit_reader br;
        mp3_bits_init(&br, w.data.data(), int(w.data.size()));
        mp3_l3_huffman(spectrum.data(), &br, &g, gains.data(), limit);
        for (size_t i = 0; i < expect.size(); i++)
            ASSERT_NEAR(spectrum[i], expect[i], std::fabs(expect[i]) * 2e-5 + 1e-6) << "line " << i;
        // After the big values the decoder would go on with quadruples, but no bits remain below
        // the limit, so the rest must stay zero.
        for (size_t i = expect.size(); i < 576; i++) ASSERT_EQ(spectrum[i], 0.0f) << "line " << i;
        EXPECT_EQ(br.pos, limit);
    }
}

TEST(Mp3Huffman, CountOneQuadruplesOfBothTablesAndTheLimit) {
    // Table A code words by quadruple v w x y.
    const uint8_t code_a[16] = {1, 5, 4, 5, 6, 5, 4, 4, 7, 3, 6, 0, 7, 2, 3, 1};
    // Lengths belonging to the code words above. The index holds v in its highest bit and y in its
    // lowest: 5 is 0101, so the second and fourth lines of the group are set.
    const uint8_t len_a[16] = {1, 4, 4, 5, 4, 6, 5, 6, 4, 5, 5, 6, 5, 6, 6, 6};
    std::vector<float> gains(40);
    // A different gain for each band makes a line scaled with its neighbour's gain visible, as the
    // decoded magnitudes here are all 0 or 1.
    for (size_t i = 0; i < gains.size(); i++) gains[i] = float(i + 1);  // one gain per band
    for (int table = 0; table < 2; table++) {
        SCOPED_TRACE(table);
        bit_writer w;
        std::vector<float> expect;
        for (int q = 0; q < 16; q++) {
            // The other table needs no list: its code is the quadruple with all four bits
            // inverted, so 0 is written as 1111 and 15 as 0000.
            if (table == 0)
                w.put(code_a[q], len_a[q]);
            else
                w.put(uint32_t(15 - q), 4);
            for (int k = 0; k < 4; k++) {
                const size_t line = expect.size();
                // Finds the band that holds this line by adding up band widths from the start,
                // since the table stores widths and not positions.
                int band = 0, start = 0;
                while (start + mp3_band_rows[5].long_bands[band] <= int(line)) start += mp3_band_rows[5].long_bands[band++];
                // k = 0 tests the highest bit, v, which belongs to the lowest line of the group.
                // Only set lines are followed by a sign bit.
                if (q & (8 >> k)) {
                    const bool negative = (q + k) % 2 == 0;
                    w.put(negative ? 1 : 0, 1);
                    expect.push_back(negative ? -gains[size_t(band)] : gains[size_t(band)]);
                } else {
                    expect.push_back(0.0f);
                }
            }
        }
        // A last code word that ends beyond the limit is dropped.
        const int limit = w.bits;
        // Six zero bits begin a quadruple with nonzero lines in both tables (1011 in the first,
        // 1111 in the second). If it were kept, the check of the lines from 64 on would fail.
        w.put(0, 6);
        w.data.resize(w.data.size() + MP3_MAIN_DATA_PAD, 0);
        mp3_granule_info g = big_value_granule(0, 0);
        g.count1_table = uint8_t(table);
        std::vector<float> spectrum(576, 0.0f);
        mp3_bit_reader br;
        mp3_bits_init(&br, w.data.data(), int(w.data.size()));
        mp3_l3_huffman(spectrum.data(), &br, &g, gains.data(), limit);
        for (size_t i = 0; i < expect.size(); i++) ASSERT_EQ(spectrum[i], expect[i]) << "line " << i;
        for (size_t i = expect.size(); i < 576; i++) ASSERT_EQ(spectrum[i], 0.0f) << "line " << i;
        // The reader must stand at the limit even though it looked at the code word beyond it,
        // because whatever is read next is placed relative to that position.
        EXPECT_EQ(br.pos, limit);
    }
}

TEST(Mp3Huffman, PowerFourThirdsAndQuarterSteps) {
    // 8206 is the largest value a code word can give: 15 plus 13 extra bits, 8191.
    for (int x = 0; x <= 8206; x++) {
        const double want = std::pow(double(x), 4.0 / 3.0);
        // The absolute part of the tolerance is for x = 0, where the relative part vanishes.
        ASSERT_NEAR(mp3_l3_pow43(x), want, want * 4e-6 + 1e-6) << x;
    }
    // e counts quarter steps of a power of two downwards: 4 halves the 1000 to 500, and 400
    // divides it by 2 to the power 100, still within the range of a float.
    for (int e = 0; e <= 400; e++) {
        const double want = 1000.0 * std::exp2(-e / 4.0);
        ASSERT_NEAR(mp3_l3_ldexp_q2(1000.0f, e), want, want * 1e-6) << e;
    }
}

// ---------------------------------------------------------------------------
// Stereo.

TEST(Mp3Stereo, IntensityPositionsAndMidSideFallback) {
    struct stereo_case {
        const char* name;
        // 0x50 switches on intensity stereo alone, 0x70 intensity and mid/side together.
        uint8_t mode_byte;  // header byte 3
        uint8_t position;
        float want_left, want_right;  // for left = 1, right = 0.25
    };
    const float r2 = std::sqrt(2.0f);
    const stereo_case cases[] = {
        {"position 3", 0x50, 3, 0.5f, 0.5f},
        {"position 3 with M/S", 0x70, 3, 0.5f * r2, 0.5f * r2},
        {"position 0", 0x50, 0, 0.0f, 1.0f},
        {"position 7 falls back to M/S", 0x70, 7, 1.25f, 0.75f},
        {"position 7 without M/S", 0x50, 7, 1.0f, 0.25f},
        {"position 9 (no ratio) without M/S", 0x50, 9, 1.0f, 0.25f},
    };
    // Position 3 splits the left value evenly, 0.5 each, and mid/side adds a factor of the square
    // root of 2. Position 7 has no ratio: with mid/side the result is 1 + 0.25 and 1 - 0.25,
    // without it the input stays as it is.
    for (const stereo_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> spec(1152);
        for (int i = 0; i < 576; i++) {
            spec[size_t(i)] = 1.0f;
            spec[size_t(576 + i)] = 0.25f;
        }
        uint8_t ist_pos[39];
        std::memset(ist_pos, c.position, sizeof(ist_pos));
        const uint8_t header[4] = {0xFF, 0xFB, 0x90, c.mode_byte};
        // -1 says that the right channel has no nonzero band, so intensity stereo applies from
        // band 0 on.
        const int bounds[3] = {-1, -1, -1};
        mp3_l3_stereo_process(spec.data(), ist_pos, mp3_band_rows[5].long_bands, header, bounds, 0);
        EXPECT_NEAR(spec[100], c.want_left, 1e-6);
        EXPECT_NEAR(spec[676], c.want_right, 1e-6);
    }
    // Bands up to the bound of the right channel stay stereo (here M/S).
    std::vector<float> spec(1152, 1.0f);
    uint8_t ist_pos[39];
    std::memset(ist_pos, 3, sizeof(ist_pos));
    const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x70};
    // Intensity stereo starts above band 4. Below that the equal inputs of 1 become 1 + 1 = 2 and
    // 1 - 1 = 0.
    const int bounds[3] = {4, 4, 4};
    mp3_l3_stereo_process(spec.data(), ist_pos, mp3_band_rows[5].long_bands, header, bounds, 0);
    EXPECT_EQ(spec[0], 2.0f);        // band 0: M/S
    EXPECT_EQ(spec[576], 0.0f);
    EXPECT_NEAR(spec[30], 0.5f * std::sqrt(2.0f), 1e-6);  // band 6: intensity
}

TEST(Mp3Stereo, IllegalLsfIntensityPositionsAreNotGains) {
    // MPEG-2 22050 Hz, intensity stereo.  Right channel scale-factor
    // lengths 1, 0, 2, 0 bits (bands 0-6, 7-13, 14-20): the largest value of
    // each field is illegal, and a field of no bits holds only that value.
    const uint8_t header[4] = {0xFF, 0xF3, 0x40, 0x50};
    mp3_granule_info g{};
    g.band_table = mp3_band_rows[2].long_bands;
    g.n_long_sfb = 22;
    g.global_gain = 150;
    // Packs the lengths: 2 * 38 + 1 = 77. Halving gives 38, then 38 / 36 = 1, the remainder 2
    // divided by 6 is 0, and 2 is left for the third group.
    g.scalefac_compress = 2 * (1 * 36 + 0 * 6 + 2) + 1;
    bit_writer w;
    // One-bit fields 0, 1, 0, 1 and so on: 1 is the largest value, so the odd bands must come out
    // as illegal.
    for (int i = 0; i < 7; i++) w.put(uint32_t(i & 1), 1);
    // Two-bit fields 0, 1, 2, 3, 0, 1, 2: only the 3, in band 17, is illegal. Bands 7 to 13 take
    // no bits, so nothing is written for them.
    for (int i = 0; i < 7; i++) w.put(uint32_t(i & 3), 2);
    w.data.resize(w.data.size() + 8, 0);
    mp3_bit_reader br;
    mp3_bits_init(&br, w.data.data(), int(w.data.size()));
    uint8_t ist_pos[39];
    // A fill value that is neither a legal position here nor the 255 for illegal ones, so a band
    // that was not written fails the check.
    std::memset(ist_pos, 0xAA, sizeof(ist_pos));
    float gains[40];
    mp3_l3_decode_scalefactors(header, ist_pos, &br, &g, gains, 1);
    const uint8_t want[21] = {0,   255, 0,   255, 0,   255, 0,   255, 255, 255, 255,
                              255, 255, 255, 0,   1,   2,   255, 0,   1,   2};
    // 255 marks an illegal position. It must not be taken for an intensity ratio when these
    // positions go into the stereo step below.
    for (int i = 0; i < 21; i++) EXPECT_EQ(ist_pos[i], want[i]) << "band " << i;

    // An illegal position leaves the band to M/S (or plain) stereo.
    std::vector<float> spec(1152);
    for (int i = 0; i < 576; i++) {
        spec[size_t(i)] = 1.0f;
        spec[size_t(576 + i)] = 0.25f;
    }
    // The same stream parameters as before but with mid/side switched on, so that the fallback can
    // be told from an untouched band.
    const uint8_t ms_header[4] = {0xFF, 0xF3, 0x40, 0x70};
    const int bounds[3] = {-1, -1, -1};
    mp3_l3_stereo_process(spec.data(), ist_pos, g.band_table, ms_header, bounds, 1);
    const float r2 = std::sqrt(2.0f);
    EXPECT_NEAR(spec[0], r2, 1e-6);  // band 0: position 0, centre (M/S scaled)
    EXPECT_NEAR(spec[576], r2, 1e-6);
    // Start of band 7, the sum of the seven widths before it. It is the first band whose field had
    // no bits.
    int band7 = 0;
    for (int i = 0; i < 7; i++) band7 += g.band_table[i];
    EXPECT_NEAR(spec[size_t(band7)], 1.25f, 1e-6);        // band 7: M/S
    EXPECT_NEAR(spec[size_t(576 + band7)], 0.75f, 1e-6);
}

// ---------------------------------------------------------------------------
// Transforms against the standard's formulas in double precision.

TEST(Mp3Transforms, MatchTheDirectFormulas) {
    // A fixed seed makes the inputs the same in each run, so a failure can be repeated.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> uni(-1000.0f, 1000.0f);
    // The error is measured against the sum of the input magnitudes, not against the result, which
    // can cancel to nearly zero and make a relative error meaningless.
    auto near_rel = [](double got, double want, double scale) { return std::fabs(got - want) <= 1e-4 * scale; };

    // 32-point DCT-II.
    float x[32], X[32];
    for (float& v : x) v = uni(rng);
    mp3_dct32(x, X);
    double scale = 0;
    for (float v : x) scale += std::fabs(v);
    for (int k = 0; k < 32; k++) {
        double want = 0;
        for (int n = 0; n < 32; n++) want += x[n] * std::cos(M_PI * (2 * n + 1) * k / 64.0);
        EXPECT_TRUE(near_rel(X[k], want, scale)) << k << " " << X[k] << " " << want;
    }

    // 36-point IMDCT: with a window of ones and no overlap the step delivers
    // y[0..17] and keeps y[18..26].
    float spec[18], overlap[9] = {0};
    float ones[18];
    for (float& v : ones) v = 1.0f;
    for (float& v : spec) v = uni(rng);
    float in36[18];
    // The transform overwrites spec with its output, so the input is saved for the formula and for
    // the scale.
    std::memcpy(in36, spec, sizeof(in36));
    mp3_l3_imdct36(spec, overlap, ones, 1);
    scale = 0;
    for (float v : in36) scale += std::fabs(v);
    // 27 of the 36 outputs are enough: the last nine mirror y[18..26], which is why the overlap
    // holds only nine values.
    for (int n = 0; n < 27; n++) {
        double want = 0;
        for (int k = 0; k < 18; k++) want += in36[k] * std::cos(M_PI / 72 * (2 * n + 19) * (2 * k + 1));
        const double got = n < 18 ? spec[n] : overlap[n - 18];
        EXPECT_TRUE(near_rel(got, want, scale)) << n << " " << got << " " << want;
    }

    // 12-point IMDCT of one short window (lines every third value), windowed.
    float in12[18], out12[6], fold[3] = {0, 0, 0};
    for (float& v : in12) v = uni(rng);
    mp3_l3_imdct12(in12, out12, fold);
    scale = 0;
    // Only every third value belongs to this window; the others are random too, so using one of
    // them by mistake would show.
    for (int k = 0; k < 6; k++) scale += std::fabs(in12[3 * k]);
    for (int n = 0; n < 9; n++) {
        double y = 0;
        for (int k = 0; k < 6; k++) y += in12[3 * k] * std::cos(M_PI / 24 * (2 * n + 7) * (2 * k + 1));
        const double got = n < 6 ? out12[n] : fold[n - 6];
        // The first six outputs come with the sine window applied. The three in fold are still
        // unwindowed, and the last three of the twelve mirror them.
        const double want = n < 6 ? y * std::sin((n + 0.5) * M_PI / 12) : y;
        EXPECT_TRUE(near_rel(got, want, scale)) << n << " " << got << " " << want;
    }
}

TEST(Mp3Transforms, SynthesisMatchesTheStandardFilterBank) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> uni(-300.0f, 300.0f);
    static mp3_frame_decoder dec;
    static mp3_frame_scratch scratch;
    std::memset(&dec, 0, sizeof(dec));
    // Reference: the standard's V FIFO of 1024 values per channel.
    std::vector<double> fifo(1024, 0.0);
    std::vector<int16_t> pcm(576);
    int worst = 0;
    // Several granules are needed because each of the 18 steps in a granule also uses the 15 steps
    // before it, so the history must carry over correctly from one call to the next.
    for (int granule = 0; granule < 3; granule++) {
        for (float& v : scratch.spectrum[0]) v = uni(rng);
        // Copied before the synthesis, which is free to change the scratch spectrum.
        std::vector<float> spectrum(scratch.spectrum[0], scratch.spectrum[0] + 576);
        mp3_synth_granule(&dec, &scratch, pcm.data(), 1);
        for (int t = 0; t < 18; t++) {
            // Moves from the top down, so that each value is read before its place is overwritten.
            for (int i = 1023; i >= 64; i--) fifo[size_t(i)] = fifo[size_t(i - 64)];
            for (int i = 0; i < 64; i++) {
                double v = 0;
                // The spectrum is stored by subband: 18 * k + t is time step t of subband k.
                for (int k = 0; k < 32; k++) v += std::cos((16 + i) * (2 * k + 1) * M_PI / 64) * spectrum[size_t(18 * k + t)];
                fifo[size_t(i)] = v;
            }
            for (int j = 0; j < 32; j++) {
                double sum = 0;
                for (int i = 0; i < 8; i++) {
                    // Of each 128 values in the FIFO the first 32 and the last 32 are used, with
                    // consecutive blocks of 32 window coefficients.
                    sum += fifo[size_t(128 * i + j)] * mp3_synth_window[64 * i + j];
                    sum += fifo[size_t(128 * i + 96 + j)] * mp3_synth_window[64 * i + 32 + j];
                }
                const int want = int(std::lround(std::max(-32768.0, std::min(32767.0, sum))));
                worst = std::max(worst, std::abs(want - pcm[size_t(32 * t + j)]));
            }
        }
    }
    // One step is allowed because float arithmetic and a different rounding of halves can move a
    // sample to its neighbour.
    EXPECT_LE(worst, 1);
}

TEST(Mp3Pcm, RoundingAndClamping) {
    struct round_case {
        float in;
        int16_t out;
    };
    const round_case cases[] = {
        {0.4f, 0}, {0.5f, 1}, {-0.6f, 0}, {-1.5f, -2}, {-2.7f, -3}, {40000.0f, 32767}, {-40000.0f, -32768},
        {32766.4f, 32766}, {32766.5f, 32767}, {-32767.5f, -32768}, {100.49f, 100},
    };
    // The expected values fit adding 0.5, cutting towards zero and then lowering a negative result
    // by one: -0.6 gives -0.1 and so 0, while -1.5 gives -1 and so -2.
    for (const round_case& c : cases) {
        EXPECT_EQ(mp3_pcm_from_float(c.in), c.out) << c.in;
        // The array conversion takes samples on a scale of 1. Dividing by a power of two is exact
        // in float, so both functions must agree to the last bit.
        float scaled = c.in / 32768.0f;
        int16_t out;
        mp3_f32_to_s16(&scaled, &out, 1);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

// ---------------------------------------------------------------------------
// Behaviour on the compliance streams.

bytes read_corpus(const char* name) {
    // An empty path gives an empty vector, on which the tests below skip instead of failing.
    const std::string p = testsupport::corpus_path(std::string("mp3/") + name);
    return p.empty() ? bytes() : testsupport::read_file(p);
}

// Walks the stream once to find where each frame's header stands, so that tests can change or
// enter frames at exact positions.
std::vector<size_t> frame_offsets(const bytes& data) {
    std::vector<size_t> offsets;
    static mp3_frame_decoder dec;
    std::memset(&dec, 0, sizeof(dec));
    size_t pos = 0;
    while (pos < data.size()) {
        mp3_frame_info info;
        // No output buffer is given, so only positions are gathered.
        mp3_frame_decode(&dec, data.data() + pos, int(data.size() - pos), nullptr, &info);
        if (info.frame_bytes <= 0) break;
        // frame_bytes includes bytes skipped before the frame, so the start is found by going back
        // from its end. With 5 junk bytes and a frame of 417 at position 0, 0 + 422 - 417 gives 5.
        if (info.hz) offsets.push_back(pos + size_t(info.frame_bytes) - size_t(mp3_header_frame_bytes(dec.header, dec.free_format_bytes) + mp3_header_padding(dec.header)));
        pos += size_t(info.frame_bytes);
    }
    return offsets;
}

// The caller owns the decoder and must clear it for a fresh start. garbage_after is the number,
// from 0, of the decode call after which the second channel's state is spoiled; the default -1
// matches no call.
std::vector<int16_t> decode_all(const bytes& data, mp3_frame_decoder* dec, size_t from = 0, int garbage_after = -1) {
    std::vector<int16_t> out;
    std::vector<int16_t> pcm(MP3_MAX_SAMPLES_PER_FRAME * 2);
    size_t pos = from;
    int frame = 0;
    while (pos < data.size()) {
        mp3_frame_info info;
        const int n = mp3_frame_decode(dec, data.data() + pos, int(data.size() - pos), pcm.data(), &info);
        if (info.frame_bytes <= 0) break;
        pos += size_t(info.frame_bytes);
        out.insert(out.end(), pcm.begin(), pcm.begin() + n * info.channels);
        if (frame++ == garbage_after) {
            // Only the state of channel 1 is overwritten. In a single-channel stream this must
            // have no effect, and any use of it would be loud in the output.
            for (auto& row : dec->synth_history[1])
                for (float& v : row) v = 12345.0f;
            for (float& v : dec->overlap[1]) v = -999.0f;
        }
    }
    return out;
}

TEST(Mp3FrameStreams, PrivateBitsAndStaleSecondChannelChangeNothing) {
    const bytes mono = read_corpus("l3-compl.bit");
    if (mono.empty()) GTEST_SKIP() << "corpus not available";
    static mp3_frame_decoder dec;
    std::memset(&dec, 0, sizeof(dec));
    // The unmodified decoding that both variants below must match sample for sample.
    const std::vector<int16_t> plain = decode_all(mono, &dec);
    ASSERT_FALSE(plain.empty());

    // Private bits: the header's and the side information's (5 bits after
    // main_data_begin for one channel), set in every frame.
    bytes marked = mono;
    for (size_t off : frame_offsets(mono)) {
        marked[off + 2] |= 0x01;
        // The side information follows the four header bytes, and two CRC bytes as well when the
        // lowest bit of the second header byte is clear.
        const size_t side = off + 4 + ((mono[off + 1] & 1) ? 0 : 2);
        // main_data_begin takes nine bits, the whole first byte and the top bit of this one. The
        // mask 0x7C covers the five bits after it and leaves the lowest two alone.
        marked[side + 1] |= 0x7C;
    }
    std::memset(&dec, 0, sizeof(dec));
    EXPECT_EQ(decode_all(marked, &dec), plain);

    // A single-channel stream does not read the second channel's history.
    std::memset(&dec, 0, sizeof(dec));
    // Uses the clean stream again, with the second channel spoiled after the fourth call.
    EXPECT_EQ(decode_all(mono, &dec, 0, 3), plain);
}

TEST(Mp3FrameStreams, ResyncWaitsForTheReservoir) {
    const bytes data = read_corpus("l3-he_44khz.bit");
    if (data.empty()) GTEST_SKIP() << "corpus not available";
    const std::vector<size_t> offsets = frame_offsets(data);
    // A frame whose main data begins in earlier frames.
    size_t start = 0;
    for (size_t i = 1; i < offsets.size(); i++) {
        const uint8_t* side = data.data() + offsets[i] + 4 + ((data[offsets[i] + 1] & 1) ? 0 : 2);
        // Nine bits, the second byte giving the lowest: 0x64 followed by a clear top bit is 200,
        // meaning that the main data starts 200 bytes back in earlier frames.
        const int main_data_begin = side[0] << 1 | side[1] >> 7;
        if (main_data_begin >= 200) {
            start = i;
            break;
        }
    }
    // The search starts at frame 1, so 0 means that no suitable frame was found.
    ASSERT_GT(start, 0u);
    decoder_fixture f;
    // A fresh decoder has none of the earlier bytes the frame refers to, so it gives no samples.
    // It must still report the frame's length, so that the caller can move on.
    EXPECT_EQ(f.decode(data, offsets[start]), 0);
    EXPECT_EQ(size_t(f.info.frame_bytes), offsets[start + 1] - offsets[start]);
    // Each following frame refills the reservoir; decoding resumes as soon
    // as it holds what a frame's main data needs.
    int decoded_at = -1;
    // Tries at most 29 further frames and stops at the first with samples. decoded_at staying at
    // -1 means that decoding did not resume.
    for (size_t i = start + 1; i < offsets.size() && i < start + 30 && decoded_at < 0; i++)
        if (f.decode(data, offsets[i]) > 0) decoded_at = int(i - start);
    EXPECT_GT(decoded_at, 0);
}

}  // namespace
