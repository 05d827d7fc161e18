// MPEG audio frame decoder: frame synchronisation, the bit reservoir,
// Layer III side information, scale factors and Huffman decoding with
// requantisation.  Stereo processing, the transforms and the synthesis
// follow in mp3_layer3.cpp.
#include "engine/codecs/sound/mp3_frame.h"

#include <bit>
#include <cstring>

#include "engine/codecs/sound/mp3_tables.h"

// ---------------------------------------------------------------------------
// Header fields.

namespace {

// A call takes one frame from the front of a byte window: it finds the header, joins the frame's
// payload to bytes kept from earlier frames, and turns each granule into spectrum lines that later
// steps make into PCM. The decoder record carries the last header, the free-format length, the
// reservoir and the overlap from call to call, so frames must come in stream order, and a new
// search for a header clears it all. Within a granule the bits are used strictly in order: scale
// factors, then Huffman data, channel by channel. Every header helper works on the four raw header
// bytes and assumes they passed the validity test.
inline bool hdr_is_mpeg1(const uint8_t* h) { return (h[1] & 0x08) != 0; }
inline bool hdr_is_mpeg25(const uint8_t* h) { return (h[1] & 0x10) == 0; }
inline int hdr_layer_code(const uint8_t* h) { return (h[1] >> 1) & 3; }
inline int hdr_layer(const uint8_t* h) { return 4 - hdr_layer_code(h); }
// The protection bit is inverted: clear means that a 16-bit CRC follows the header.
inline bool hdr_has_crc(const uint8_t* h) { return (h[1] & 1) == 0; }
inline int hdr_bitrate_index(const uint8_t* h) { return h[2] >> 4; }
inline int hdr_rate_index(const uint8_t* h) { return (h[2] >> 2) & 3; }
inline bool hdr_is_mono(const uint8_t* h) { return (h[3] & 0xC0) == 0xC0; }
inline bool hdr_is_free_format(const uint8_t* h) { return hdr_bitrate_index(h) == 0; }
// Mid/side needs both the joint stereo mode (01 in the top two bits) and its extension bit, hence
// one compare over three bits.
inline bool hdr_is_ms_stereo(const uint8_t* h) { return (h[3] & 0xE0) == 0x60; }
inline bool hdr_is_intensity(const uint8_t* h) { return (h[3] & 0x10) != 0; }
inline int hdr_half_rate(const uint8_t* h) {
    return mp3_half_bitrate[hdr_is_mpeg1(h) ? 1 : 0][hdr_layer(h) - 1][hdr_bitrate_index(h)];
}

// Band table row: 0 11025/12000, 1 8000, then 22050, 24000, 16000, 44100,
// 48000, 32000 Hz.
int band_row(const uint8_t* h) {
    // Example: 11025 and 12000 Hz have indexes 0 and 1 and share row 0, 8000 Hz has index 2 and
    // gets row 1, and 44100 Hz has index 6 and gets row 5.
    const int v = hdr_is_mpeg1(h) ? 2 : hdr_is_mpeg25(h) ? 0 : 1;
    const int index = 3 * v + hdr_rate_index(h);
    return index == 0 ? 0 : index - 1;
}

}  // namespace

int mp3_header_valid(const uint8_t* h) {
    // The second byte passes for MPEG-1 and MPEG-2 with any layer but the reserved one, while
    // MPEG-2.5 passes as Layer III alone. Bitrate index 15 and rate index 3 are reserved too.
    return h[0] == 0xFF && ((h[1] & 0xF0) == 0xF0 || (h[1] & 0xFE) == 0xE2) && hdr_layer_code(h) != 0 &&
           hdr_bitrate_index(h) != 15 && hdr_rate_index(h) != 3;
}

// Version, layer, sample rate and being free format or not must agree. Bitrate, padding, CRC and
// channel mode may differ between frames of one stream, so they are left out. The candidate is
// validated here, the reference is not.
int mp3_header_compare(const uint8_t* reference, const uint8_t* candidate) {
    return mp3_header_valid(candidate) && ((reference[1] ^ candidate[1]) & 0xFE) == 0 &&
           ((reference[2] ^ candidate[2]) & 0x0C) == 0 &&
           hdr_is_free_format(reference) == hdr_is_free_format(candidate);
}

int mp3_header_sample_rate(const uint8_t* h) {
    // MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters it: 44100 becomes 22050 or 11025.
    return mp3_sample_rates[hdr_rate_index(h) % 3] >> (hdr_is_mpeg1(h) ? 0 : hdr_is_mpeg25(h) ? 2 : 1);
}

int mp3_header_bitrate_kbps(const uint8_t* h) { return 2 * hdr_half_rate(h); }

int mp3_header_frame_samples(const uint8_t* h) {
    const int layer = hdr_layer(h);
    if (layer == 1) return 384;
    if (layer == 3 && !hdr_is_mpeg1(h)) return 576;
    return 1152;
}

int mp3_header_frame_bytes(const uint8_t* h, int free_format_bytes) {
    // The factor 250 is 2 * 1000 / 8: it undoes the halving, turns kilobits into bits and bits
    // into bytes. Example: 128 kbit/s in MPEG-1 Layer III at 44100 Hz gives 64 * 250 * 1152 /
    // 44100 = 417 bytes, padding not included.
    int bytes = hdr_half_rate(h) * 250 * mp3_header_frame_samples(h) / mp3_header_sample_rate(h);
    if (hdr_layer(h) == 1) bytes &= ~3;
    // A free-format header has no bitrate and computes to 0. The length learned from the stream
    // then stands in, and 0 comes back while none is known.
    return bytes ? bytes : free_format_bytes;
}

int mp3_header_padding(const uint8_t* h) {
    return (h[2] & 2) ? (hdr_layer(h) == 1 ? 4 : 1) : 0;
}

// ---------------------------------------------------------------------------
// Bit reader.

void mp3_bits_init(mp3_bit_reader* br, const uint8_t* data, int bytes) {
    br->buf = data;
    br->pos = 0;
    br->limit = bytes * 8;
}

// The position moves on even when the request passes the end and 0 is returned. Callers can
// therefore read a whole group of fields and test once for pos beyond limit.
uint32_t mp3_bits_get(mp3_bit_reader* br, int n) {
    const int pos = br->pos;
    br->pos += n;
    if (br->pos > br->limit || n <= 0) return 0;
    uint32_t value = 0;
    int p = pos;
    int left = n;
    while (left > 0) {
        const int bit = p & 7;
        const int take = (8 - bit) < left ? (8 - bit) : left;
        const uint32_t byte = br->buf[p >> 3];
        // Bits are gathered from the top down. Example: 5 bits from position 6 take the low 2 bits
        // of the first byte, then the high 3 bits of the next.
        value = value << take | ((byte >> (8 - bit - take)) & ((1u << take) - 1));
        p += take;
        left -= take;
    }
    return value;
}

// ---------------------------------------------------------------------------
// Layer III side information.

int mp3_l3_read_side_info(mp3_bit_reader* br, mp3_granule_info* gr, const uint8_t* header) {
    const int row = band_row(header);
    const mp3_band_row& bands = mp3_band_rows[row];
    const bool mpeg1 = hdr_is_mpeg1(header);
    const int channels = hdr_is_mono(header) ? 1 : 2;
    int granules = 1;
    uint32_t scfsi_all = 0;
    int main_data_begin;
    if (mpeg1) {
        granules = 2;
        // Counts the bytes before this frame's own payload at which its main data starts, that is,
        // how much of the reservoir it needs.
        main_data_begin = int(mp3_bits_get(br, 9));
        // Mono has 5 private bits and 4 flags, stereo 3 private bits and 8 flags. The private bits
        // lie on top and are masked off below.
        scfsi_all = mp3_bits_get(br, 7 + channels * 2);  // private bits and reuse flags
    } else {
        // The lower-rate versions have one private bit per channel after the 8-bit offset, and the
        // shift drops them.
        main_data_begin = int(mp3_bits_get(br, 8 + channels) >> channels);
    }
    // Reuse flags of each channel, cleared when a short block occurs.
    uint32_t scfsi[2] = {channels == 2 ? (scfsi_all >> 4) & 15 : scfsi_all & 15, scfsi_all & 15};
    int part_23_sum = 0;
    mp3_granule_info* g = gr;
    for (int gi = 0; gi < granules; gi++) {
        for (int ch = 0; ch < channels; ch++, g++) {
            // Covers the scale factors and the Huffman data together, so the decoder can tell
            // where this channel's bits end.
            g->part_2_3_length = uint16_t(mp3_bits_get(br, 12));
            part_23_sum += g->part_2_3_length;
            g->big_values = uint16_t(mp3_bits_get(br, 9));
            // The field counts pairs of lines, and 288 pairs already fill the 576 lines of a
            // granule.
            if (g->big_values > 288) return -1;
            g->global_gain = uint8_t(mp3_bits_get(br, 8));
            g->scalefac_compress = uint16_t(mp3_bits_get(br, mpeg1 ? 4 : 9));
            g->band_table = bands.long_bands;
            g->n_long_sfb = 22;
            g->n_short_sfb = 0;
            g->subblock_gain[0] = g->subblock_gain[1] = g->subblock_gain[2] = 0;
            if (mp3_bits_get(br, 1)) {
                g->block_type = uint8_t(mp3_bits_get(br, 2));
                // Window switching with block type 0 is a reserved combination, so the frame is
                // refused.
                if (g->block_type == 0) return -1;
                g->mixed_block_flag = uint8_t(mp3_bits_get(br, 1));
                // Counts are stored less one: 7 means eight bands in the first region, and 255
                // lets the second region run to the end of the table, so the third is not reached.
                g->region_count[0] = 7;
                g->region_count[1] = 255;
                if (g->block_type == 2) {
                    scfsi[ch] = 0;
                    if (!g->mixed_block_flag) {
                        g->region_count[0] = 8;
                        g->band_table = bands.short_bands;
                        // Short bands have one table entry per window, so 39 is 13 bands times 3
                        // windows. A mixed block has 30, ten bands times three, after its long
                        // bands.
                        g->n_long_sfb = 0;
                        g->n_short_sfb = 39;
                    } else {
                        g->band_table = bands.mixed_bands;
                        g->n_long_sfb = mpeg1 ? 8 : 6;
                        g->n_short_sfb = 30;
                    }
                }
                g->table_select[0] = uint8_t(mp3_bits_get(br, 5));
                g->table_select[1] = uint8_t(mp3_bits_get(br, 5));
                g->table_select[2] = 0;
                for (int w = 0; w < 3; w++) g->subblock_gain[w] = uint8_t(mp3_bits_get(br, 3));
            } else {
                g->block_type = 0;
                g->mixed_block_flag = 0;
                for (int r = 0; r < 3; r++) g->table_select[r] = uint8_t(mp3_bits_get(br, 5));
                g->region_count[0] = uint8_t(mp3_bits_get(br, 4));
                g->region_count[1] = uint8_t(mp3_bits_get(br, 3));
            }
            g->region_count[2] = 255;
            // The lower-rate versions send no preflag bit; it follows from the scale factor field
            // being 500 or more.
            g->preflag = mpeg1 ? uint8_t(mp3_bits_get(br, 1)) : uint8_t(g->scalefac_compress >= 500);
            g->scalefac_scale = uint8_t(mp3_bits_get(br, 1));
            g->count1_table = uint8_t(mp3_bits_get(br, 1));
            g->scfsi = 0;
        }
    }
    if (mpeg1) {
        // Granule 1 takes the reuse flags unless either granule of the
        // channel had a short block.
        for (int ch = 0; ch < channels; ch++) gr[channels + ch].scfsi = uint8_t(scfsi[ch]);
    }
    // The granules may not claim more bits than the frame holds plus the reservoir bytes asked
    // for. An offset of 100 bytes, for instance, allows 800 bits beyond the frame.
    if (part_23_sum + br->pos > br->limit + main_data_begin * 8) return -1;
    return main_data_begin;
}

// ---------------------------------------------------------------------------
// Scale factors.

float mp3_l3_ldexp_q2(float y, int e) {
    do {
        const int k = e < 120 ? e : 120;
        y *= mp3_quarter_steps[k & 3] * float(1 << 30 >> (k >> 2));
        e -= k;
    } while (e > 0);
    return y;
}

void mp3_l3_decode_scalefactors(const uint8_t* header, uint8_t* ist_pos, mp3_bit_reader* br,
                                const mp3_granule_info* gr, float* band_gains, int channel) {
    // Row 0 is for long blocks, 1 for mixed blocks and 2 for pure short blocks.
    const int row = (gr->n_short_sfb ? 1 : 0) + (gr->n_long_sfb ? 0 : 1);
    const uint8_t* counts;
    uint8_t slen[4];
    uint8_t scf[40];
    memset(scf, 0, sizeof(scf));
    uint32_t scfsi = gr->scfsi;
    const bool lsf = !hdr_is_mpeg1(header);
    if (!lsf) {
        // One table entry packs two field widths: the upper bits serve the first two partitions,
        // the low two bits the last two.
        const int part = mp3_slen_table[gr->scalefac_compress & 15];
        slen[0] = slen[1] = uint8_t(part >> 2);
        slen[2] = slen[3] = uint8_t(part & 3);
        counts = mp3_partition_counts[row];
    } else {
        // The second channel of an intensity frame carries stereo positions in place of scale
        // factors, with its own field layouts starting at group 3 and a halved selector.
        const int ist = (hdr_is_intensity(header) && channel) ? 1 : 0;
        int sfc = gr->scalefac_compress >> ist;
        int group = 3 * ist;
        // The selector is a mixed-radix number whose digits are the four field widths. A group
        // covers as many values as the product of its moduli; a larger selector is reduced by that
        // product and tried on the next group. With moduli 5, 5, 4, 4, a selector of 123 splits
        // into 1, 2, 2, 3. The digits are taken before the range test, so they are right when the
        // loop stops.
        for (;;) {
            const uint8_t* mod = mp3_lsf_moduli + group * 4;
            int product = 1;
            for (int i = 3; i >= 0; i--) {
                slen[i] = uint8_t(sfc / product % mod[i]);
                product *= mod[i];
            }
            sfc -= product;
            if (sfc < 0) break;
            group++;
        }
        counts = mp3_partition_counts[row] + 4 + group * 4;
        scfsi = 0;
    }

    int n = 0;
    for (int p = 0; p < 4; p++) {
        const int cnt = counts[p];
        if (!cnt) continue;
        const int bits = slen[p];
        // A set flag reuses the partition read for the previous granule of this channel. Those
        // values survive in ist_pos, because scf is local and has gains added to it further down.
        if (scfsi & 8) {
            memcpy(scf + n, ist_pos + n, size_t(cnt));
        } else if (bits == 0) {
            // The largest value of an LSF field is the illegal intensity
            // position; a field of no bits holds nothing else.
            memset(scf + n, 0, size_t(cnt));
            memset(ist_pos + n, lsf ? 255 : 0, size_t(cnt));
        } else {
            // The lower-rate versions mark an illegal intensity position by a field of all ones,
            // stored as 255. For MPEG-1 the marker is -1, which no value read can equal, so
            // ist_pos keeps the raw values that a later granule may reuse.
            const int all_ones = lsf ? (1 << bits) - 1 : -1;
            for (int i = 0; i < cnt; i++) {
                const int v = int(mp3_bits_get(br, bits));
                ist_pos[n + i] = uint8_t(v == all_ones ? 255 : v);
                scf[n + i] = uint8_t(v);
            }
        }
        n += cnt;
        scfsi <<= 1;
    }
    // The highest band carries no scale factor.
    scf[n] = scf[n + 1] = scf[n + 2] = 0;

    const int scf_shift = gr->scalefac_scale + 1;
    const int bands = gr->n_long_sfb + gr->n_short_sfb;
    if (gr->n_short_sfb) {
        // A subblock gain step is worth 8 quarter steps, a factor of 4. The shift allows for the
        // one applied to all factors later: with scalefac_scale 0, a gain of 1 adds 4, and 4 << 1
        // is 8.
        const int sh = 3 - scf_shift;
        for (int i = 0; i < gr->n_short_sfb; i += 3) {
            scf[gr->n_long_sfb + i + 0] = uint8_t(scf[gr->n_long_sfb + i + 0] + (gr->subblock_gain[0] << sh));
            scf[gr->n_long_sfb + i + 1] = uint8_t(scf[gr->n_long_sfb + i + 1] + (gr->subblock_gain[1] << sh));
            scf[gr->n_long_sfb + i + 2] = uint8_t(scf[gr->n_long_sfb + i + 2] + (gr->subblock_gain[2] << sh));
        }
    } else if (gr->preflag) {
        for (int i = 0; i < 10; i++) scf[11 + i] = uint8_t(scf[11 + i] + mp3_preemphasis[i]);
    }

    // A higher global gain means less attenuation. The 2 extra quarter steps put the 1/sqrt(2) of
    // mid/side stereo into the gains. The result is at least 258 - 255 = 3, so it meets the
    // scaling function's need for a value that is not negative.
    const int exponent = 258 - gr->global_gain + (hdr_is_ms_stereo(header) ? 2 : 0);
    const float base = mp3_l3_ldexp_q2(2048.0f, exponent);
    for (int i = 0; i < bands; i++) band_gains[i] = mp3_l3_ldexp_q2(base, scf[i] << scf_shift);
    for (int i = bands; i < 40; i++) band_gains[i] = 0.0f;
}

// ---------------------------------------------------------------------------
// Huffman decoding and requantisation.

float mp3_l3_pow43(int x) {
    if (x < 129) return mp3_pow43_table[16 + x];
    float mult = 256.0f;
    if (x < 1024) {
        x *= 8;
        mult = 16.0f;
    }
    // Becomes 64 when the remainder is 32 or more, which rounds to the nearest table entry.
    // Example: 1005 * 8 = 8040 has remainder 40, so entry 126 is used with frac = -24 / 8064. The
    // next lines correct for frac with the first terms of the series of (1 + frac)^(4/3).
    const int sign = (2 * x) & 64;
    const float frac = float((x & 63) - sign) / float((x & ~63) + sign);
    return mp3_pow43_table[16 + ((x + sign) >> 6)] * (1.0f + frac * (4.0f / 3.0f + frac * (2.0f / 9.0f))) * mult;
}

namespace {

// Bit cache over the main-data buffer: 32 bits at the current position,
// taken from one 8-byte big-endian load (the buffer's pad keeps it inside).
struct bit_cache {
    const uint8_t* buf;
    int pos;
    uint32_t peek() const {
        const uint8_t* p = buf + (pos >> 3);
        uint64_t v;
        memcpy(&v, p, sizeof(v));
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        return uint32_t((v << (pos & 7)) >> 32);
    }
    // n must be 1 to 32, since 0 would shift a 32-bit value by 32.
    uint32_t get(int n) {
        const uint32_t v = peek() >> (32 - n);
        pos += n;
        return v;
    }
};

}  // namespace

void mp3_l3_huffman(float* spectrum, mp3_bit_reader* br, const mp3_granule_info* gr,
                    const float* band_gains, int granule_limit) {
    // Works on a copy of the position; the reader itself is moved once, at the end.
    bit_cache bc{br->buf, br->pos};
    const uint8_t* band = gr->band_table;
    const float* gain = band_gains;
    float* dst = spectrum;
    float* const end = spectrum + 576;
    int pairs_left = gr->big_values;
    int band_lines_left = 0;  // lines of the current band not written (count1 start)

    for (int region = 0; region < 3 && pairs_left > 0; region++) {
        const int table_no = gr->table_select[region];
        const int16_t* tab = mp3_huffman_table(table_no);
        const int linbits = mp3_linbits[table_no];
        int bands_in_region = gr->region_count[region] + 1;  // 256 = to the end
        while (pairs_left > 0 && bands_in_region-- > 0) {
            const int width = *band;
            // A zero width ends the band table, and pairs still announced beyond it are dropped.
            if (!width) {
                pairs_left = 0;
                break;
            }
            band++;
            const float g = *gain++;
            const int wanted_pairs = width / 2;
            const int pairs = wanted_pairs < pairs_left ? wanted_pairs : pairs_left;
            pairs_left -= pairs;
            // The last pair may end inside a band. With a width of 12 and 4 pairs left, 8 lines
            // are written and 4 remain, which the count1 region fills with the same gain.
            band_lines_left = width - 2 * pairs;
            // A region without a code table is all zeros and takes no bits.
            if (!tab) {
                for (int i = 0; i < 2 * pairs; i++) dst[i] = 0.0f;
                dst += 2 * pairs;
                continue;
            }
            for (int i = 0; i < pairs; i++) {
                int w = MP3_HUFFMAN_ROOT_BITS;
                int e = tab[bc.peek() >> (32 - MP3_HUFFMAN_ROOT_BITS)];
                // A negative entry links to a subtable: its low 3 bits are the index width and the
                // negated rest is the offset, so -29 means 3 bits at offset 4. The bits of the
                // level just used are consumed before the next look.
                while (e < 0) {
                    bc.pos += w;
                    w = e & 7;
                    e = tab[-(e >> 3) + int(bc.peek() >> (32 - w))];
                }
                // A leaf holds the code length above bit 8 and the two values in its low nibbles:
                // 0x321 is a 3-bit code for the values 1 and 2.
                bc.pos += e >> 8;
                const int values[2] = {e & 15, (e >> 4) & 15};
                if (!linbits || (values[0] != 15 && values[1] != 15)) {
                    // No escape: both sign bits come from one look and pick
                    // their table entries directly (a zero value takes no bit
                    // and lands on the zero entry).
                    const int nx = values[0] != 0, ny = values[1] != 0;
                    const uint32_t bits = bc.peek();
                    const int sx = int(bits >> 31) & nx;
                    const int sy = int((bits << nx) >> 31) & ny;
                    bc.pos += nx + ny;
                    // The table stores the negated powers below index 16, mirrored: value v is at
                    // 16 + v and its negative at 15 - v. For v = 3 these are entries 19 and 12.
                    dst[0] = mp3_pow43_table[16 + values[0] - sx * (2 * values[0] + 1)] * g;
                    dst[1] = mp3_pow43_table[16 + values[1] - sy * (2 * values[1] + 1)] * g;
                    dst += 2;
                    continue;
                }
                // With an escape the extra bits and sign of the first value come before those of
                // the second, so the two must be read in turn.
                for (int k = 0; k < 2; k++) {
                    int v = values[k];
                    if (v == 0) {
                        dst[k] = 0.0f;
                        continue;
                    }
                    if (linbits && v == 15) {
                        v += int(bc.get(linbits));
                        const float mag = mp3_l3_pow43(v) * g;
                        dst[k] = bc.get(1) ? -mag : mag;
                    } else {
                        // The sign bit picks the negated entry directly.
                        dst[k] = mp3_pow43_table[16 + v - int(bc.get(1)) * (2 * v + 1)] * g;
                    }
                }
                dst += 2;
            }
        }
    }

    // Count1 region: quadruples of values -1, 0 or 1.
    const uint8_t* table_a = mp3_count1_table_a();
    // A band left unfinished by the pairs keeps its gain, which the gain pointer has already
    // passed.
    float g = band_lines_left > 0 ? gain[-1] : 0.0f;
    if (band_lines_left == 0 && *band) {
        band_lines_left = *band++;
        g = *gain++;
    }
    while (dst < end && band_lines_left > 0) {
        int quad;
        int code_len;
        if (gr->count1_table == 0) {
            const uint8_t e = table_a[bc.peek() >> 26];
            quad = e & 15;
            code_len = e >> 4;
        } else {
            // The second table is a plain 4-bit code with inverted bits: 1111 stands for four
            // zeros.
            quad = 15 - int(bc.peek() >> 28);
            code_len = 4;
        }
        // No count of quadruples is sent; the region ends when the next code would cross the
        // channel's bit limit.
        if (bc.pos + code_len > granule_limit) break;
        bc.pos += code_len;
        for (int k = 0; k < 4; k++) {
            // A quadruple can straddle two bands, so the band is checked before each half. Setting
            // dst to the end stops the outer loop too when no band is left.
            if (k == 0 || k == 2) {
                if (band_lines_left == 0) {
                    if (!*band) {
                        dst = end;
                        break;
                    }
                    band_lines_left = *band++;
                    g = *gain++;
                }
                band_lines_left -= 2;
            }
            if (quad & (8 >> k)) {
                dst[k] = bc.get(1) ? -g : g;
            } else {
                dst[k] = 0.0f;
            }
        }
        if (dst == end) break;
        dst += 4;
        if (band_lines_left == 0) {
            if (!*band) break;
            band_lines_left = *band++;
            g = *gain++;
        }
    }
    // Moves to the announced end however many bits were used, which skips stuffing bits and puts
    // the next channel at its right start.
    br->pos = granule_limit;
}

// ---------------------------------------------------------------------------
// Frame synchronisation and the entry.

namespace {

int frame_length(const uint8_t* h, int free_format_bytes) {
    return mp3_header_frame_bytes(h, free_format_bytes) + mp3_header_padding(h);
}

// Verdict of the search on a candidate frame.
enum class sync_verdict { rejected, accepted, undecided };

// Follows up to 10 frames from a candidate of the given length.  A chain
// that runs into the end of the input, or into bytes too short to be
// another frame (the junk after the last frame of a short file), is
// accepted.  When more input follows the window and the chain runs out of
// it before a second header was seen, the verdict waits for more input.
sync_verdict chain_test(const uint8_t* data, int size, const uint8_t* candidate, int length, bool input_ends) {
    int matched = 0;
    int pos = int(candidate - data);
    // Padding may change from frame to frame, so the chain works with the bare length and adds the
    // padding of the header at hand.
    const int free_size = length - mp3_header_padding(candidate);
    const uint8_t* h = candidate;
    for (int n = 0; n < 10; n++) {
        const int h_length = frame_length(h, free_size);
        pos += h_length;
        const int rest = size - pos;
        if (rest < 4) {
            // A frame cut by the end (rest < 0) was matched before.
            return matched > 0 || input_ends ? sync_verdict::accepted : sync_verdict::undecided;
        }
        h = data + pos;
        if (!mp3_header_compare(candidate, h))
            return input_ends && rest < h_length ? sync_verdict::accepted : sync_verdict::rejected;
        matched++;
    }
    return sync_verdict::accepted;
}

// Free format: finds the distance to the next matching header that is
// itself followed by a matching header.  0 when none.
int find_free_format(const uint8_t* data, int size, int i, int* free_bytes) {
    const uint8_t* h = data + i;
    const int pad = mp3_header_padding(h);
    for (int k = 4; k < MP3_MAX_FRAME_BYTES && i + 2 * k < size - 4; k++) {
        if (!mp3_header_compare(h, data + i + k)) continue;
        const int fb = k - pad;
        const int next = fb + mp3_header_padding(data + i + k);
        if (i + k + next + 4 <= size && mp3_header_compare(h, data + i + k + next)) {
            *free_bytes = fb;
            return k;
        }
    }
    return 0;
}

// Searches for a frame; returns its offset or -1, and its length.  With
// more input to follow, a candidate that cannot be judged within the
// window stops the search: *wait_at receives its offset (else -1).
int find_frame(mp3_frame_decoder* dec, const uint8_t* data, int size, bool input_ends, int* length_out,
               int* wait_at) {
    *wait_at = -1;
    for (int i = 0; i < size - 4; i++) {
        const uint8_t* h = data + i;
        if (!mp3_header_valid(h)) continue;
        int fb = mp3_header_frame_bytes(h, dec->free_format_bytes);
        int length = fb + mp3_header_padding(h);
        if (fb == 0) {
            int free_bytes = 0;
            const int k = find_free_format(data, size, i, &free_bytes);
            if (k) {
                length = k;
                dec->free_format_bytes = free_bytes;
                fb = free_bytes;
            } else if (!input_ends && i + 2 * MP3_MAX_FRAME_BYTES + 4 > size) {
                *wait_at = i;
                return -1;
            }
        }
        if (fb != 0) {
            if (i + length > size) {
                if (!input_ends) {
                    *wait_at = i;
                    return -1;
                }
            } else {
                const sync_verdict v = chain_test(data, size, h, length, input_ends);
                if (v == sync_verdict::accepted) {
                    *length_out = length;
                    return i;
                }
                if (v == sync_verdict::undecided) {
                    *wait_at = i;
                    return -1;
                }
            }
        }
        if (i == 0 && length == size && length > 0) {
            *length_out = length;
            return i;
        }
        // A length learned for a rejected candidate must not be applied to the next free-format
        // header.
        dec->free_format_bytes = 0;
    }
    return -1;
}

void restore_reservoir(mp3_frame_decoder* dec, mp3_bit_reader* frame_reader, mp3_frame_scratch* s,
                       int main_data_begin, bool* enough) {
    const int frame_bytes = (frame_reader->limit - frame_reader->pos) / 8;
    // Takes the newest main_data_begin bytes of the reservoir: with 500 held and 200 needed, 200
    // bytes from offset 300. With too few held, all are taken and the frame gives no samples, but
    // its payload is still assembled so that it can be saved for later frames.
    const int take = dec->reservoir_fill < main_data_begin ? dec->reservoir_fill : main_data_begin;
    const int from = dec->reservoir_fill - main_data_begin > 0 ? dec->reservoir_fill - main_data_begin : 0;
    memcpy(s->main_data, dec->reservoir + from, size_t(take));
    memcpy(s->main_data + take, frame_reader->buf + frame_reader->pos / 8, size_t(frame_bytes));
    // The bit cache loads 8 bytes at a time, so a look near the end of the data reads into this
    // padding.
    memset(s->main_data + take + frame_bytes, 0, MP3_MAIN_DATA_PAD);
    mp3_bits_init(&s->main_reader, s->main_data, take + frame_bytes);
    *enough = dec->reservoir_fill >= main_data_begin;
}

void save_reservoir(mp3_frame_decoder* dec, const mp3_frame_scratch* s) {
    // Rounds up to a whole byte, as main data starts on byte boundaries: bit position 1001 saves
    // from byte 126. If more is left than the reservoir holds, the oldest bytes go.
    const int pos = (s->main_reader.pos + 7) / 8;
    int remaining = s->main_reader.limit / 8 - pos;
    int start = pos;
    if (remaining > MP3_RESERVOIR_BYTES) {
        start += remaining - MP3_RESERVOIR_BYTES;
        remaining = MP3_RESERVOIR_BYTES;
    }
    if (remaining > 0) memmove(dec->reservoir, s->main_data + start, size_t(remaining));
    dec->reservoir_fill = remaining > 0 ? remaining : 0;
}

// Stereo, transforms and synthesis of one decoded granule.
void finish_granule(mp3_frame_decoder* dec, mp3_frame_scratch* s, const mp3_granule_info* gr,
                    const uint8_t* header, int channels, int16_t* pcm) {
    if (channels == 2) {
        if (hdr_is_intensity(header)) {
            mp3_l3_intensity_stereo(s->spectrum[0], s->ist_pos[1], gr, header);
        } else if (hdr_is_ms_stereo(header)) {
            mp3_l3_midside(s->spectrum[0], s->spectrum[1], 576);
        }
    }
    // At 8 kHz the long part of a mixed block spans 4 subbands instead of 2.
    const bool is_8k = hdr_is_mpeg25(header) && hdr_rate_index(header) == 2;
    for (int ch = 0; ch < channels; ch++) {
        const mp3_granule_info* g = gr + ch;
        // Mixed blocks keep their lowest subbands long (also in the stop
        // block that follows them).
        const int n_long_subbands = g->mixed_block_flag ? (is_8k ? 4 : 2) : 0;
        // There are 31 boundaries between 32 subbands. Alias reduction applies between long
        // subbands, so a mixed block with two of them has one boundary and a pure short block has
        // none.
        int boundaries = 31;
        if (g->n_short_sfb) {
            int long_lines = 0;
            for (int i = 0; i < g->n_long_sfb; i++) long_lines += g->band_table[i];
            // Only the lines after the long bands are interleaved by window, so reordering starts
            // there, and it has to come before the transform.
            mp3_l3_reorder(s->spectrum[ch] + long_lines, &s->work[0][0][0], g->band_table + g->n_long_sfb);
            boundaries = n_long_subbands - 1;
        }
        mp3_l3_antialias(s->spectrum[ch], boundaries);
        mp3_l3_imdct_granule(s->spectrum[ch], dec->overlap[ch], g->block_type, n_long_subbands);
        mp3_l3_frequency_inversion(s->spectrum[ch]);
    }
    mp3_synth_granule(dec, s, pcm, channels);
}

}  // namespace

// Clearing this byte is enough: the next decode fails its sync test and zeroes the whole record
// before searching.
void mp3_frame_decoder_init(mp3_frame_decoder* dec) { dec->header[0] = 0; }

int mp3_frame_decode(mp3_frame_decoder* dec, const uint8_t* data, int size, int16_t* pcm,
                     mp3_frame_info* info) {
    return mp3_frame_decode_window(dec, data, size, 1, pcm, info);
}

// Returns the samples per channel, or 0. After a 0, frame_bytes tells the caller how far to
// advance; if that is 0 as well, more input is needed first. A null pcm skips the sound but keeps
// the reservoir going, so frames can be counted cheaply.
int mp3_frame_decode_window(mp3_frame_decoder* dec, const uint8_t* data, int size, int input_ends, int16_t* pcm,
                            mp3_frame_info* info) {
    memset(info, 0, sizeof(*info));
    int offset = -1;
    int length = 0;
    if (size > 4 && dec->header[0] == 0xFF && mp3_header_compare(dec->header, data)) {
        length = frame_length(data, dec->free_format_bytes);
        const int rest = size - length;
        if (length != 0) {
            if (!input_ends && (rest < 0 || (rest > 0 && rest < 4))) {
                // The frame or the next header lies partly beyond the window.
                return 0;
            }
            // A frame in step is taken when a header follows it (also one
            // of another format: a stream joined on), and as the last frame
            // of the input whatever too-short remainder follows it.
            if (rest == 0 || (rest >= 4 && mp3_header_valid(data + length)) ||
                (input_ends && rest > 0 && rest < length))
                offset = 0;
        }
    }
    if (offset < 0) {
        // The reservoir and overlap belong to the stream position that was lost. This must precede
        // the search, which stores a learned free-format length in the record.
        memset(dec, 0, sizeof(*dec));
        int wait_at = -1;
        offset = find_frame(dec, data, size, input_ends != 0, &length, &wait_at);
        if (offset < 0) {
            // Without a frame every byte may go; with more input to follow,
            // the bytes that may start a frame stay.
            if (wait_at >= 0) info->frame_bytes = wait_at;
            else info->frame_bytes = input_ends ? size : (size > 4 ? size - 4 : 0);
            return 0;
        }
    }

    const uint8_t* h = data + offset;
    memcpy(dec->header, h, 4);
    // Includes the bytes skipped before the frame, so the caller advances by this value alone.
    info->frame_bytes = offset + length;
    info->skipped = offset;
    info->channels = hdr_is_mono(h) ? 1 : 2;
    info->hz = mp3_header_sample_rate(h);
    info->layer = hdr_layer(h);
    info->bitrate_kbps = mp3_header_bitrate_kbps(h);

    mp3_frame_scratch s;
    memset(s.ist_pos, 0, sizeof(s.ist_pos));
    mp3_bit_reader frame_reader;
    mp3_bits_init(&frame_reader, h + 4, length - 4);
    if (hdr_has_crc(h)) mp3_bits_get(&frame_reader, 16);
    // Other layers are reported through info, but give no samples.
    if (info->layer != 3) return 0;

    const int main_data_begin = mp3_l3_read_side_info(&frame_reader, s.granules, h);
    if (main_data_begin < 0 || frame_reader.pos > frame_reader.limit) {
        // Forces a fresh search on the next call. frame_bytes is already set, so the caller still
        // steps over this frame.
        dec->header[0] = 0;
        return 0;
    }
    bool enough = false;
    restore_reservoir(dec, &frame_reader, &s, main_data_begin, &enough);
    const int channels = info->channels;
    const int granules = hdr_is_mpeg1(h) ? 2 : 1;
    if (enough && pcm) {
        for (int gi = 0; gi < granules; gi++) {
            mp3_granule_info* gr = s.granules + gi * channels;
            // Huffman decoding stops writing where its data ends, so the lines above must already
            // be zero.
            memset(s.spectrum, 0, sizeof(s.spectrum));
            for (int ch = 0; ch < channels; ch++) {
                // Must be taken before the scale factors are read, because the length includes
                // them: from bit 1000 with a length of 850 the limit is 1850. The shared
                // band_gains are then used up before the next channel overwrites them.
                const int limit = s.main_reader.pos + gr[ch].part_2_3_length;
                mp3_l3_decode_scalefactors(h, s.ist_pos[ch], &s.main_reader, gr + ch, s.band_gains, ch);
                mp3_l3_huffman(s.spectrum[ch], &s.main_reader, gr + ch, s.band_gains, limit);
            }
            finish_granule(dec, &s, gr, h, channels, pcm + gi * 576 * channels);
        }
    } else {
        // Nothing was decoded, so saving from the start keeps as much of the payload as fits for
        // later frames.
        s.main_reader.pos = 0;
    }
    save_reservoir(dec, &s);
    return enough ? mp3_header_frame_samples(h) : 0;
}
