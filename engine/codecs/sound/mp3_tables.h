// Constant tables of the MPEG audio Layer III decoder.
//
// Everything here is read-only after its first use and shared by every
// decoder record.  The Huffman decode tables are generated once, under the
// thread-safe initialisation of a function-local static, from the code words
// and lengths of the standard's code tables.
#pragma once

#include <cstdint>

// Compile-time mathematics (double precision) for generated tables.
constexpr double MP3_PI = 3.14159265358979323846;
constexpr double mp3_const_sin(double x) {
    while (x > MP3_PI) x -= 2 * MP3_PI;
    while (x < -MP3_PI) x += 2 * MP3_PI;
    double term = x, sum = x;
    for (int n = 1; n < 30; n++) {
        term *= -x * x / ((2.0 * n) * (2.0 * n + 1));
        sum += term;
    }
    return sum;
}
constexpr double mp3_const_cos(double x) { return mp3_const_sin(x + MP3_PI / 2); }

// Half the bitrate in kbit/s: [MPEG-1 ? 1 : 0][layer - 1][bitrate index].
extern const uint8_t mp3_half_bitrate[2][3][15];
// Sampling frequencies of MPEG-1 by rate index.
extern const uint16_t mp3_sample_rates[3];

// Scale-factor band widths (in spectral lines), each list ending with 0.
// Rows: 0 11025/12000 Hz, 1 8000 Hz, 2 22050, 3 24000, 4 16000, 5 44100,
// 6 48000, 7 32000 Hz.
struct mp3_band_row {
    uint8_t long_bands[23];
    uint8_t short_bands[40];
    uint8_t mixed_bands[40];
};
extern const mp3_band_row mp3_band_rows[8];

// MPEG-1 scalefac_compress -> slen1 * 4 + slen2.
extern const uint8_t mp3_slen_table[16];
// Partition counts: [long, mixed, short][4 MPEG-1 + 6 groups of 4 LSF].
extern const uint8_t mp3_partition_counts[3][28];
// LSF moduli, six groups of four.
extern const uint8_t mp3_lsf_moduli[24];
// Pre-emphasis added to long bands 11 to 20.
extern const uint8_t mp3_preemphasis[10];

// The four quarter-step fractions 2^-30, 2^-30.25, 2^-30.5, 2^-30.75.
extern const float mp3_quarter_steps[4];

// |x|^(4/3): entry 16 + x for x = 0..128; entries 15 - x hold -(x^(4/3))
// for x = 0..15, so a sign bit can pick the entry directly.
extern const float mp3_pow43_table[16 + 129];

// Big-value Huffman decode table of table number 0..31 (null for the
// tables that decode as zeros: 0, 4, 14).  Entry layout: a non-negative
// entry is a leaf (bits 0-3 first value, 4-7 second value, 8 and up the
// code bits used at this level); a negative entry links to a sub-table:
// its low 3 bits give the bits to look at next and -(entry >> 3) the
// sub-table's offset from the table start.  The first level looks at
// MP3_HUFFMAN_ROOT_BITS bits, so that most codes take one look.
constexpr int MP3_HUFFMAN_ROOT_BITS = 8;
const int16_t* mp3_huffman_table(int table_number);
extern const uint8_t mp3_linbits[32];
// Count1 tables, indexed by the next 6 (table A) bits: bits 0-3 the four
// values (bit 3 = v ... bit 0 = y), bits 4-7 the code length.
const uint8_t* mp3_count1_table_a();

// Synthesis window: the standard's 512 coefficients D[i] x 65536, rounded.
extern const float mp3_synth_window[512];

// IMDCT window rows (see the layer III transform code).
extern const float mp3_imdct_window[2][18];
// Alias-reduction butterflies.
extern const float mp3_alias_cs[8];
extern const float mp3_alias_ca[8];
// MPEG-1 intensity-stereo pan pairs (left, right) by position 0..6.
extern const float mp3_pan_pairs[7][2];

// Raw code words of the standard's Huffman code tables, for tests: fills
// the table's code word and length of value pair (x, y) and returns the
// table's dimension (0 for tables without codes).
int mp3_huffman_code(int table_number, int x, int y, uint32_t* code, int* length);
