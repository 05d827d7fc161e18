// Constant tables of the MPEG audio Layer III decoder: bitrates, band
// widths, scale-factor partitions, the Huffman code tables, |x|^(4/3), the
// transform windows and the synthesis window.
#include "engine/codecs/sound/mp3_tables.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Compile-time mathematics (double precision) for the generated tables.

constexpr double kPi = MP3_PI;
// Forwards to the sine from the header, which has to be constexpr itself because the IMDCT window
// is built during compilation. The argument is in radians.
constexpr double c_sin(double x) { return mp3_const_sin(x); }
// Square root by Newton's method, usable in constant expressions. The start value max(x, 1) is
// never below the root, so the steps descend towards it: for x = 4 they give 4, 2.5, 2.05 and so
// on to 2. The count is fixed at 100 instead of testing for convergence, and zero or negative
// input gives 0 and so avoids dividing by zero.
constexpr double c_sqrt(double x) {
    if (x <= 0) return 0;
    double r = x > 1 ? x : 1;
    for (int i = 0; i < 100; i++) r = 0.5 * (r + x / r);
    return r;
}
// Cube root by Newton's method on r^3 = x, with the same start value and the same handling of
// non-positive input as c_sqrt. Far above the root a step only shrinks r to about two thirds,
// which is slower than the halving in the square root, hence the larger fixed count. For x = 8 the
// first step goes from 8 to 5.375, and the sequence settles at 2.
constexpr double c_cbrt(double x) {
    if (x <= 0) return 0;
    double r = x > 1 ? x : 1;
    for (int i = 0; i < 200; i++) r = (2 * r + x / (r * r)) / 3;
    return r;
}
// Multiplies by 2^-0.25 once per quarter, so 2 gives about 0.7071. A negative argument skips the
// loop and returns 1.
constexpr double c_exp2_quarter(int quarters) {  // 2^(-quarters/4), quarters 0..3
    double r = 1;
    const double q = 0.84089641525371454303;  // 2^-0.25
    for (int i = 0; i < quarters; i++) r *= q;
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Header tables.

const uint8_t mp3_half_bitrate[2][3][15] = {
    {   // MPEG-2 and MPEG-2.5
        {0, 16, 24, 28, 32, 40, 48, 56, 64, 72, 80, 88, 96, 112, 128},  // Layer I
        {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 72, 80},        // Layer II
        {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 72, 80},        // Layer III
    },
    {   // MPEG-1
        {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224},
        {0, 16, 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192},
        {0, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160},
    },
};

// The MPEG-1 rates, in the order of the two-bit rate index in the frame header, which is why 44100
// comes before 48000. MPEG-2 uses half of these rates and MPEG-2.5 a quarter.
const uint16_t mp3_sample_rates[3] = {44100, 48000, 32000};

// ---------------------------------------------------------------------------
// Scale-factor bands.

namespace {

// Compact source for one row of band widths, counted in frequency lines. make_band_rows expands it
// into the three layouts that go into mp3_band_row. When a width is edited, another in the same
// array must change by the opposite amount, because the sums below have to hold.
struct band_source {
    // The 22 widths add up to the 576 lines of a granule in all eight rows.
    uint8_t long_bands[22];
    // The 13 widths add up to 192, the lines of a single short window. Three windows give 576
    // again.
    uint8_t short_bands[13];
};

// Long bands (22) and short bands (13, one window) per row.
constexpr band_source kBandSources[8] = {
    {{6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},
     {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 30, 40, 18}},
    {{12, 12, 12, 12, 12, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 76, 90, 2, 2, 2, 2, 2},
     {8, 8, 8, 12, 16, 20, 24, 28, 36, 2, 2, 2, 26}},
    {{6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},
     {4, 4, 4, 6, 6, 8, 10, 14, 18, 26, 32, 42, 18}},
    {{6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 18, 22, 26, 32, 38, 46, 54, 62, 70, 76, 36},
     {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 32, 44, 12}},
    {{6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},
     {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 30, 40, 18}},
    {{4, 4, 4, 4, 4, 4, 6, 6, 8, 8, 10, 12, 16, 20, 24, 28, 34, 42, 50, 54, 76, 158},
     {4, 4, 4, 4, 6, 8, 10, 12, 14, 18, 22, 30, 56}},
    {{4, 4, 4, 4, 4, 4, 6, 6, 6, 8, 10, 12, 16, 18, 22, 28, 34, 40, 46, 54, 54, 192},
     {4, 4, 4, 4, 6, 6, 10, 12, 14, 16, 20, 26, 66}},
    {{4, 4, 4, 4, 4, 4, 6, 6, 8, 10, 12, 16, 20, 24, 30, 38, 46, 56, 68, 84, 102, 26},
     {4, 4, 4, 4, 6, 8, 12, 16, 20, 26, 34, 42, 12}},
};

// Expands kBandSources into the long, short and mixed layouts. Row 1 is the 8000 Hz case, and rows
// 5 to 7 are the MPEG-1 rates; both facts are built into the index tests below, so reordering the
// source rows means changing those tests as well.
constexpr std::array<mp3_band_row, 8> make_band_rows() {
    // Value initialisation sets all widths to zero first, so elements beyond the ones copied below
    // stay 0.
    std::array<mp3_band_row, 8> rows{};
    for (int r = 0; r < 8; r++) {
        const band_source& s = kBandSources[r];
        mp3_band_row& row = rows[r];
        for (int i = 0; i < 22; i++) row.long_bands[i] = s.long_bands[i];
        // A short band is stored as three equal consecutive entries, one per window, with window w
        // of band b at b * 3 + w. Row 0 therefore starts with nine 4s followed by 6, 6, 6, and 39
        // entries are filled in all.
        for (int b = 0; b < 13; b++)
            for (int w = 0; w < 3; w++) row.short_bands[b * 3 + w] = s.short_bands[b];
        // Mixed blocks: the long bands covering the first 36 lines (8 bands
        // at the MPEG-1 rates, 6 at the lower ones), then the short bands
        // from the fourth on.
        int n = 0;
        // This row can't use the general rule, since its long bands are 12 lines wide. The six low
        // entries cover 48 lines and the eleven remaining widths, three windows each, cover 528,
        // which makes 576 again with n ending at 39.
        if (r == 1) {
            // 8000 Hz keeps its own layout of the low lines.
            const uint8_t low[6] = {12, 12, 12, 4, 4, 4};
            // n is carried on through the following loops, so the entries lie without gaps in the
            // order in which they are appended.
            for (uint8_t v : low) row.mixed_bands[n++] = v;
            const uint8_t rest[11] = {8, 12, 16, 20, 24, 28, 36, 2, 2, 2, 26};
            for (uint8_t v : rest)
                for (int w = 0; w < 3; w++) row.mixed_bands[n++] = v;
        } else {
            // Both counts cover exactly 36 lines: 4 * 6 + 6 + 6 with eight bands in rows 5 to 7,
            // and 6 * 6 with six bands in the other rows.
            const int n_long = r >= 5 ? 8 : 6;
            for (int i = 0; i < n_long; i++) row.mixed_bands[n++] = s.long_bands[i];
            // Bands 0 to 2 are skipped because their 4 + 4 + 4 lines, times three windows, are the
            // same 36 lines that the long bands have just covered. The ten bands left add 30
            // entries and 540 lines.
            for (int b = 3; b < 13; b++)
                for (int w = 0; w < 3; w++) row.mixed_bands[n++] = s.short_bands[b];
        }
        // The number of mixed entries differs by row: 36 for the lower rates, 38 for the MPEG-1
        // rates and 39 for row 1. The zero width marks the end, and the array needs room for at
        // least 40 elements.
        row.mixed_bands[n] = 0;
    }
    return rows;
}

}  // namespace

// A built-in array can't be initialised from a std::array as a whole, so each element is copied
// out of its own call. The function is constexpr and deterministic, so the eight calls agree with
// one another.
const mp3_band_row mp3_band_rows[8] = {
    make_band_rows()[0], make_band_rows()[1], make_band_rows()[2], make_band_rows()[3],
    make_band_rows()[4], make_band_rows()[5], make_band_rows()[6], make_band_rows()[7],
};

// Sixteen entries, one for each value of a four-bit index.
const uint8_t mp3_slen_table[16] = {0, 1, 2, 3, 12, 5, 6, 7, 9, 10, 11, 13, 14, 15, 18, 19};

// Each row holds seven groups of four partition sizes. A group adds up to the number of scale
// factors: 21 in the first row, for long blocks, and 36 in the last, for short blocks. In the
// middle row, for mixed blocks, the first group adds up to 35 and the other six to 33, matching
// the 8 or 6 long bands chosen in make_band_rows plus nine short bands of three windows. Zeros pad
// groups with fewer partitions.
const uint8_t mp3_partition_counts[3][28] = {
    {6, 5, 5, 5, 6, 5, 5, 5, 6, 5, 7, 3, 11, 10, 0, 0, 7, 7, 7, 0, 6, 6, 6, 3, 8, 8, 5, 0},
    {8, 9, 6, 12, 6, 9, 9, 9, 6, 9, 12, 6, 15, 18, 0, 0, 6, 15, 12, 0, 6, 12, 9, 6, 6, 18, 9, 0},
    {9, 9, 6, 12, 9, 9, 9, 9, 9, 9, 12, 6, 18, 18, 0, 0, 12, 12, 12, 0, 12, 9, 9, 6, 15, 12, 9, 0},
};

// Six groups of four moduli for splitting a packed number into digits by repeated remainder and
// division. The products of the first three groups are 400, 100 and 12, together 512, the range of
// a nine-bit field; those of the last three are 180, 64 and 12, together 256, the range of eight
// bits. A modulus of 1 can only yield the digit 0.
const uint8_t mp3_lsf_moduli[24] = {5, 5, 4, 4, 5, 5, 4, 1, 4, 3, 1, 1,
                                    5, 6, 6, 1, 4, 4, 4, 1, 4, 3, 1, 1};

// Amounts that Layer III adds to the scale factors of long bands 11 to 20 when its preflag is set.
// Lower bands get nothing, so only ten values are kept and the index is the band number minus 11.
const uint8_t mp3_preemphasis[10] = {1, 1, 1, 1, 2, 2, 3, 3, 3, 2};

// Entry q is 2^(-30 - q/4), since 1073741824 is 2^30. Dividing by a power of two changes only the
// exponent, so the scaling costs no precision. Users of the table must allow for the factor of
// 2^-30.
const float mp3_quarter_steps[4] = {
    float(c_exp2_quarter(0) / 1073741824.0), float(c_exp2_quarter(1) / 1073741824.0),
    float(c_exp2_quarter(2) / 1073741824.0), float(c_exp2_quarter(3) / 1073741824.0)};

// ---------------------------------------------------------------------------
// |x|^(4/3).

namespace {
// Builds a table centred on index 16. Magnitude x from 0 to 128 is at 16 + x, and the negated
// powers of 0 to 15 run downwards from index 15. For x = 8 the value is 8 * 2 = 16, so index 24
// holds 16 and index 7 holds -16.
constexpr std::array<float, 16 + 129> make_pow43() {
    std::array<float, 16 + 129> t{};
    // x^(4/3) is computed as x times its cube root in double precision and rounded to float once
    // at the end.
    for (int x = 0; x <= 128; x++) t[16 + x] = float(x * c_cbrt(x));
    // Reads entries 16 to 31, so it has to come after the loop that fills them. For x = 0 it
    // stores a negative zero at index 15, which compares equal to 0.
    for (int x = 0; x < 16; x++) t[15 - x] = -t[16 + x];
    return t;
}
// Declaring the result constexpr forces the calculation into the compiler, so nothing is computed
// at start-up.
constexpr auto kPow43 = make_pow43();
}  // namespace

// The macros write out all 145 elements: 18 blocks of eight reach index 143, and the single P(144)
// adds the last. If the range grows, this list must grow with it, because an initialiser that is
// too short leaves the tail at zero without an error.
const float mp3_pow43_table[16 + 129] = {
#define P(i) kPow43[i]
#define P8(i) P(i), P(i + 1), P(i + 2), P(i + 3), P(i + 4), P(i + 5), P(i + 6), P(i + 7)
    P8(0), P8(8), P8(16), P8(24), P8(32), P8(40), P8(48), P8(56), P8(64), P8(72),
    P8(80), P8(88), P8(96), P8(104), P8(112), P8(120), P8(128), P8(136), P(144),
#undef P8
#undef P
};

// ---------------------------------------------------------------------------
// Huffman code tables: code word (low 24 bits) and length (high 8 bits) of
// each value pair (x, y), at index x * dimension + y.

namespace {

// Table 1: 2x2 value pairs.
constexpr uint32_t kCodes1[4] = {
    0x1000001, 0x3000001, 0x2000001, 0x3000000,
};
// Table 2: 3x3 value pairs.
constexpr uint32_t kCodes2[9] = {
    0x1000001, 0x3000002, 0x6000001, 0x3000003, 0x3000001, 0x5000001, 0x5000003, 0x5000002,
    0x6000000,
};
// Table 3: 3x3 value pairs.
constexpr uint32_t kCodes3[9] = {
    0x2000003, 0x2000002, 0x6000001, 0x3000001, 0x2000001, 0x5000001, 0x5000003, 0x5000002,
    0x6000000,
};
// Table 5: 4x4 value pairs.
constexpr uint32_t kCodes5[16] = {
    0x1000001, 0x3000002, 0x6000006, 0x7000005, 0x3000003, 0x3000001, 0x6000004, 0x7000004,
    0x6000007, 0x6000005, 0x7000007, 0x8000001, 0x7000006, 0x6000001, 0x7000001, 0x8000000,
};
// Table 6: 4x4 value pairs.
constexpr uint32_t kCodes6[16] = {
    0x3000007, 0x3000003, 0x5000005, 0x7000001, 0x3000006, 0x2000002, 0x4000003, 0x5000002,
    0x4000005, 0x4000004, 0x5000004, 0x6000001, 0x6000003, 0x5000003, 0x6000002, 0x7000000,
};
// Table 7: 6x6 value pairs.
constexpr uint32_t kCodes7[36] = {
    0x1000001, 0x3000002, 0x600000a, 0x8000013, 0x8000010, 0x900000a, 0x3000003, 0x4000003,
    0x6000007, 0x700000a, 0x7000005, 0x8000003, 0x600000b, 0x5000004, 0x700000d, 0x8000011,
    0x8000008, 0x9000004, 0x700000c, 0x700000b, 0x8000012, 0x900000f, 0x900000b, 0x9000002,
    0x7000007, 0x7000006, 0x8000009, 0x900000e, 0x9000003, 0xa000001, 0x8000006, 0x8000004,
    0x9000005, 0xa000003, 0xa000002, 0xa000000,
};
// Table 8: 6x6 value pairs.
constexpr uint32_t kCodes8[36] = {
    0x2000003, 0x3000004, 0x6000006, 0x8000012, 0x800000c, 0x9000005, 0x3000005, 0x2000001,
    0x4000002, 0x8000010, 0x8000009, 0x8000003, 0x6000007, 0x4000003, 0x6000005, 0x800000e,
    0x8000007, 0x9000003, 0x8000013, 0x8000011, 0x800000f, 0x900000d, 0x900000a, 0xa000004,
    0x800000d, 0x7000005, 0x8000008, 0x900000b, 0xa000005, 0xa000001, 0x900000c, 0x8000004,
    0x9000004, 0x9000001, 0xb000001, 0xb000000,
};
// Table 9: 6x6 value pairs.
constexpr uint32_t kCodes9[36] = {
    0x3000007, 0x3000005, 0x5000009, 0x600000e, 0x800000f, 0x9000007, 0x3000006, 0x3000004,
    0x4000005, 0x5000005, 0x6000006, 0x8000007, 0x4000007, 0x4000006, 0x5000008, 0x6000008,
    0x7000008, 0x8000005, 0x600000f, 0x5000006, 0x6000009, 0x700000a, 0x7000005, 0x8000001,
    0x700000b, 0x6000007, 0x7000009, 0x7000006, 0x8000004, 0x9000001, 0x800000e, 0x7000004,
    0x8000006, 0x8000002, 0x9000006, 0x9000000,
};
// Table 10: 8x8 value pairs.
constexpr uint32_t kCodes10[64] = {
    0x1000001, 0x3000002, 0x600000a, 0x8000017, 0x9000023, 0x900001e, 0x900000c, 0xa000011,
    0x3000003, 0x4000003, 0x6000008, 0x700000c, 0x8000012, 0x9000015, 0x800000c, 0x8000007,
    0x600000b, 0x6000009, 0x700000f, 0x8000015, 0x9000020, 0xa000028, 0x9000013, 0x9000006,
    0x700000e, 0x700000d, 0x8000016, 0x9000022, 0xa00002e, 0xa000017, 0x9000012, 0xa000007,
    0x8000014, 0x8000013, 0x9000021, 0xa00002f, 0xa00001b, 0xa000016, 0xa000009, 0xa000003,
    0x900001f, 0x9000016, 0xa000029, 0xa00001a, 0xb000015, 0xb000014, 0xa000005, 0xb000003,
    0x800000e, 0x800000d, 0x900000a, 0xa00000b, 0xa000010, 0xa000006, 0xb000005, 0xb000001,
    0x9000009, 0x8000008, 0x9000007, 0xa000008, 0xa000004, 0xb000004, 0xb000002, 0xb000000,
};
// Table 11: 8x8 value pairs.
constexpr uint32_t kCodes11[64] = {
    0x2000003, 0x3000004, 0x500000a, 0x7000018, 0x8000022, 0x9000021, 0x8000015, 0x900000f,
    0x3000005, 0x3000003, 0x4000004, 0x600000a, 0x8000020, 0x8000011, 0x700000b, 0x800000a,
    0x500000b, 0x5000007, 0x600000d, 0x7000012, 0x800001e, 0x900001f, 0x8000014, 0x8000005,
    0x7000019, 0x600000b, 0x7000013, 0x900003b, 0x800001b, 0xa000012, 0x800000c, 0x9000005,
    0x8000023, 0x8000021, 0x800001f, 0x900003a, 0x900001e, 0xa000010, 0x9000007, 0xa000005,
    0x800001c, 0x800001a, 0x9000020, 0xa000013, 0xa000011, 0xb00000f, 0xa000008, 0xb00000e,
    0x800000e, 0x700000c, 0x7000009, 0x800000d, 0x900000e, 0xa000009, 0xa000004, 0xa000001,
    0x800000b, 0x7000004, 0x8000006, 0x9000006, 0xa000006, 0xa000003, 0xa000002, 0xa000000,
};
// Table 12: 8x8 value pairs.
constexpr uint32_t kCodes12[64] = {
    0x4000009, 0x3000006, 0x5000010, 0x7000021, 0x8000029, 0x9000027, 0x9000026, 0x900001a,
    0x3000007, 0x3000005, 0x4000006, 0x5000009, 0x7000017, 0x7000010, 0x800001a, 0x800000b,
    0x5000011, 0x4000007, 0x500000b, 0x600000e, 0x7000015, 0x800001e, 0x700000a, 0x8000007,
    0x6000011, 0x500000a, 0x600000f, 0x600000c, 0x7000012, 0x800001c, 0x800000e, 0x8000005,
    0x7000020, 0x600000d, 0x7000016, 0x7000013, 0x8000012, 0x8000010, 0x8000009, 0x9000005,
    0x8000028, 0x7000011, 0x800001f, 0x800001d, 0x8000011, 0x900000d, 0x8000004, 0x9000002,
    0x800001b, 0x700000c, 0x700000b, 0x800000f, 0x800000a, 0x9000007, 0x9000004, 0xa000001,
    0x900001b, 0x800000c, 0x8000008, 0x900000c, 0x9000006, 0x9000003, 0x9000001, 0xa000000,
};
// Table 13: 16x16 value pairs.
constexpr uint32_t kCodes13[256] = {
    0x1000001, 0x4000005, 0x600000e, 0x7000015, 0x8000022, 0x9000033, 0x900002e, 0xa000047,
    0x900002a, 0xa000034, 0xb000044, 0xb000034, 0xc000043, 0xc00002c, 0xd00002b, 0xd000013,
    0x3000003, 0x4000004, 0x600000c, 0x7000013, 0x800001f, 0x800001a, 0x900002c, 0x9000021,
    0x900001f, 0x9000018, 0xa000020, 0xa000018, 0xb00001f, 0xc000023, 0xc000016, 0xc00000e,
    0x600000f, 0x600000d, 0x7000017, 0x8000024, 0x900003b, 0x9000031, 0xa00004d, 0xa000041,
    0x900001d, 0xa000028, 0xa00001e, 0xb000028, 0xb00001b, 0xc000021, 0xd00002a, 0xd000010,
    0x7000016, 0x7000014, 0x8000025, 0x900003d, 0x9000038, 0xa00004f, 0xa000049, 0xa000040,
    0xa00002b, 0xb00004c, 0xb000038, 0xb000025, 0xb00001a, 0xc00001f, 0xd000019, 0xd00000e,
    0x8000023, 0x7000010, 0x900003c, 0x9000039, 0xa000061, 0xa00004b, 0xb000072, 0xb00005b,
    0xa000036, 0xb000049, 0xb000037, 0xc000029, 0xc000030, 0xd000035, 0xd000017, 0xe000018,
    0x900003a, 0x800001b, 0x9000032, 0xa000060, 0xa00004c, 0xa000046, 0xb00005d, 0xb000054,
    0xb00004d, 0xb00003a, 0xc00004f, 0xb00001d, 0xd00004a, 0xd000031, 0xe000029, 0xe000011,
    0x900002f, 0x900002d, 0xa00004e, 0xa00004a, 0xb000073, 0xb00005e, 0xb00005a, 0xb00004f,
    0xb000045, 0xc000053, 0xc000047, 0xc000032, 0xd00003b, 0xd000026, 0xe000024, 0xe00000f,
    0xa000048, 0x9000022, 0xa000038, 0xb00005f, 0xb00005c, 0xb000055, 0xc00005b, 0xc00005a,
    0xc000056, 0xc000049, 0xd00004d, 0xd000041, 0xd000033, 0xe00002c, 0x1000002b, 0x1000002a,
    0x900002b, 0x8000014, 0x900001e, 0xa00002c, 0xa000037, 0xb00004e, 0xb000048, 0xc000057,
    0xc00004e, 0xc00003d, 0xc00002e, 0xd000036, 0xd000025, 0xe00001e, 0xf000014, 0xf000010,
    0xa000035, 0x9000019, 0xa000029, 0xa000025, 0xb00002c, 0xb00003b, 0xb000036, 0xd000051,
    0xc000042, 0xd00004c, 0xd000039, 0xe000036, 0xe000025, 0xe000012, 0x10000027, 0xf00000b,
    0xa000023, 0xa000021, 0xa00001f, 0xb000039, 0xb00002a, 0xc000052, 0xc000048, 0xd000050,
    0xc00002f, 0xd00003a, 0xe000037, 0xd000015, 0xe000016, 0xf00001a, 0x10000026, 0x11000016,
    0xb000035, 0xa000019, 0xa000017, 0xb000026, 0xc000046, 0xc00003c, 0xc000033, 0xc000024,
    0xd000037, 0xd00001a, 0xd000022, 0xe000017, 0xf00001b, 0xf00000e, 0xf000009, 0x10000007,
    0xb000022, 0xb000020, 0xb00001c, 0xc000027, 0xc000031, 0xd00004b, 0xc00001e, 0xd000034,
    0xe000030, 0xe000028, 0xf000034, 0xf00001c, 0xf000012, 0x10000011, 0x10000009, 0x10000005,
    0xc00002d, 0xb000015, 0xc000022, 0xd000040, 0xd000038, 0xd000032, 0xe000031, 0xe00002d,
    0xe00001f, 0xe000013, 0xe00000c, 0xf00000f, 0x1000000a, 0xf000007, 0x10000006, 0x10000003,
    0xd000030, 0xc000017, 0xc000014, 0xd000027, 0xd000024, 0xd000023, 0xf000035, 0xe000015,
    0xe000010, 0x11000017, 0xf00000d, 0xf00000a, 0xf000006, 0x11000001, 0x10000004, 0x10000002,
    0xc000010, 0xc00000f, 0xd000011, 0xe00001b, 0xe000019, 0xe000014, 0xf00001d, 0xe00000b,
    0xf000011, 0xf00000c, 0x10000010, 0x10000008, 0x13000001, 0x12000001, 0x13000000, 0x10000001,
};
// Table 15: 16x16 value pairs.
constexpr uint32_t kCodes15[256] = {
    0x3000007, 0x400000c, 0x5000012, 0x7000035, 0x700002f, 0x800004c, 0x900007c, 0x900006c,
    0x9000059, 0xa00007b, 0xa00006c, 0xb000077, 0xb00006b, 0xb000051, 0xc00007a, 0xd00003f,
    0x400000d, 0x3000005, 0x5000010, 0x600001b, 0x700002e, 0x7000024, 0x800003d, 0x8000033,
    0x800002a, 0x9000046, 0x9000034, 0xa000053, 0xa000041, 0xa000029, 0xb00003b, 0xb000024,
    0x5000013, 0x5000011, 0x500000f, 0x6000018, 0x7000029, 0x7000022, 0x800003b, 0x8000030,
    0x8000028, 0x9000040, 0x9000032, 0xa00004e, 0xa00003e, 0xb000050, 0xb000038, 0xb000021,
    0x600001d, 0x600001c, 0x6000019, 0x700002b, 0x7000027, 0x800003f, 0x8000037, 0x900005d,
    0x900004c, 0x900003b, 0xa00005d, 0xa000048, 0xa000036, 0xb00004b, 0xb000032, 0xb00001d,
    0x7000034, 0x6000016, 0x700002a, 0x7000028, 0x8000043, 0x8000039, 0x900005f, 0x900004f,
    0x9000048, 0x9000039, 0xa000059, 0xa000045, 0xa000031, 0xb000042, 0xb00002e, 0xb00001b,
    0x800004d, 0x7000025, 0x7000023, 0x8000042, 0x800003a, 0x8000034, 0x900005b, 0x900004a,
    0x900003e, 0x9000030, 0xa00004f, 0xa00003f, 0xb00005a, 0xb00003e, 0xb000028, 0xc000026,
    0x900007d, 0x7000020, 0x800003c, 0x8000038, 0x8000032, 0x900005c, 0x900004e, 0x9000041,
    0x9000037, 0xa000057, 0xa000047, 0xa000033, 0xb000049, 0xb000033, 0xc000046, 0xc00001e,
    0x900006d, 0x8000035, 0x8000031, 0x900005e, 0x9000058, 0x900004b, 0x9000042, 0xa00007a,
    0xa00005b, 0xa000049, 0xa000038, 0xa00002a, 0xb000040, 0xb00002c, 0xb000015, 0xc000019,
    0x900005a, 0x800002b, 0x8000029, 0x900004d, 0x9000049, 0x900003f, 0x9000038, 0xa00005c,
    0xa00004d, 0xa000042, 0xa00002f, 0xb000043, 0xb000030, 0xc000035, 0xc000024, 0xc000014,
    0x9000047, 0x8000022, 0x9000043, 0x900003c, 0x900003a, 0x9000031, 0xa000058, 0xa00004c,
    0xa000043, 0xb00006a, 0xb000047, 0xb000036, 0xb000026, 0xc000027, 0xc000017, 0xc00000f,
    0xa00006d, 0x9000035, 0x9000033, 0x900002f, 0xa00005a, 0xa000052, 0xa00003a, 0xa000039,
    0xa000030, 0xb000048, 0xb000039, 0xb000029, 0xb000017, 0xc00001b, 0xd00003e, 0xc000009,
    0xa000056, 0x900002a, 0x9000028, 0x9000025, 0xa000046, 0xa000040, 0xa000034, 0xa00002b,
    0xb000046, 0xb000037, 0xb00002a, 0xb000019, 0xc00001d, 0xc000012, 0xc00000b, 0xd00000b,
    0xb000076, 0xa000044, 0x900001e, 0xa000037, 0xa000032, 0xa00002e, 0xb00004a, 0xb000041,
    0xb000031, 0xb000027, 0xb000018, 0xb000010, 0xc000016, 0xc00000d, 0xd00000e, 0xd000007,
    0xb00005b, 0xa00002c, 0xa000027, 0xa000026, 0xa000022, 0xb00003f, 0xb000034, 0xb00002d,
    0xb00001f, 0xc000034, 0xc00001c, 0xc000013, 0xc00000e, 0xc000008, 0xd000009, 0xd000003,
    0xc00007b, 0xb00003c, 0xb00003a, 0xb000035, 0xb00002f, 0xb00002b, 0xb000020, 0xb000016,
    0xc000025, 0xc000018, 0xc000011, 0xc00000c, 0xd00000f, 0xd00000a, 0xc000002, 0xd000001,
    0xc000047, 0xb000025, 0xb000022, 0xb00001e, 0xb00001c, 0xb000014, 0xb000011, 0xc00001a,
    0xc000015, 0xc000010, 0xc00000a, 0xc000006, 0xd000008, 0xd000006, 0xd000002, 0xd000000,
};
// Table 16: 16x16 value pairs.
constexpr uint32_t kCodes16[256] = {
    0x1000001, 0x4000005, 0x600000e, 0x800002c, 0x900004a, 0x900003f, 0xa00006e, 0xa00005d,
    0xb0000ac, 0xb000095, 0xb00008a, 0xc0000f2, 0xc0000e1, 0xc0000c3, 0xd000178, 0x9000011,
    0x3000003, 0x4000004, 0x600000c, 0x7000014, 0x8000023, 0x900003e, 0x9000035, 0x900002f,
    0xa000053, 0xa00004b, 0xa000044, 0xb000077, 0xc0000c9, 0xb00006b, 0xc0000cf, 0x8000009,
    0x600000f, 0x600000d, 0x7000017, 0x8000026, 0x9000043, 0x900003a, 0xa000067, 0xa00005a,
    0xb0000a1, 0xa000048, 0xb00007f, 0xb000075, 0xb00006e, 0xc0000d1, 0xc0000ce, 0x9000010,
    0x800002d, 0x7000015, 0x8000027, 0x9000045, 0x9000040, 0xa000072, 0xa000063, 0xa000057,
    0xb00009e, 0xb00008c, 0xc0000fc, 0xc0000d4, 0xc0000c7, 0xd000183, 0xd00016d, 0xa00001a,
    0x900004b, 0x8000024, 0x9000044, 0x9000041, 0xa000073, 0xa000065, 0xb0000b3, 0xb0000a4,
    0xb00009b, 0xc000108, 0xc0000f6, 0xc0000e2, 0xd00018b, 0xd00017e, 0xd00016a, 0x9000009,
    0x9000042, 0x800001e, 0x900003b, 0x9000038, 0xa000066, 0xb0000b9, 0xb0000ad, 0xc000109,
    0xb00008e, 0xc0000fd, 0xc0000e8, 0xd000190, 0xd000184, 0xd00017a, 0xe0001bd, 0xa000010,
    0xa00006f, 0x9000036, 0x9000034, 0xa000064, 0xb0000b8, 0xb0000b2, 0xb0000a0, 0xb000085,
    0xc000101, 0xc0000f4, 0xc0000e4, 0xc0000d9, 0xd000181, 0xd00016e, 0xe0002cb, 0xa00000a,
    0xa000062, 0x9000030, 0xa00005b, 0xa000058, 0xb0000a5, 0xb00009d, 0xb000094, 0xc000105,
    0xc0000f8, 0xd000197, 0xd00018d, 0xd000174, 0xd00017c, 0xf000379, 0xf000374, 0xa000008,
    0xa000055, 0xa000054, 0xa000051, 0xb00009f, 0xb00009c, 0xb00008f, 0xc000104, 0xc0000f9,
    0xd0001ab, 0xd000191, 0xd000188, 0xd00017f, 0xe0002d7, 0xe0002c9, 0xe0002c4, 0xa000007,
    0xb00009a, 0xa00004c, 0xa000049, 0xb00008d, 0xb000083, 0xc000100, 0xc0000f5, 0xd0001aa,
    0xd000196, 0xd00018a, 0xd000180, 0xe0002df, 0xd000167, 0xe0002c6, 0xd000160, 0xb00000b,
    0xb00008b, 0xb000081, 0xa000043, 0xb00007d, 0xc0000f7, 0xc0000e9, 0xc0000e5, 0xc0000db,
    0xd000189, 0xe0002e7, 0xe0002e1, 0xe0002d0, 0xf000375, 0xf000372, 0xe0001b7, 0xa000004,
    0xc0000f3, 0xb000078, 0xb000076, 0xb000073, 0xc0000e3, 0xc0000df, 0xd00018c, 0xe0002ea,
    0xe0002e6, 0xe0002e0, 0xe0002d1, 0xe0002c8, 0xe0002c2, 0xd0000df, 0xe0001b4, 0xb000006,
    0xc0000ca, 0xc0000e0, 0xc0000de, 0xc0000da, 0xc0000d8, 0xd000185, 0xd000182, 0xd00017d,
    0xd00016c, 0xf000378, 0xe0001bb, 0xe0002c3, 0xe0001b8, 0xe0001b5, 0x100006c0, 0xb000004,
    0xe0002eb, 0xc0000d3, 0xc0000d2, 0xc0000d0, 0xd000172, 0xd00017b, 0xe0002de, 0xe0002d3,
    0xe0002ca, 0x100006c7, 0xf000373, 0xf00036d, 0xf00036c, 0x11000d83, 0xf000361, 0xb000002,
    0xd000179, 0xd000171, 0xb000066, 0xc0000bb, 0xe0002d6, 0xe0002d2, 0xd000166, 0xe0002c7,
    0xe0002c5, 0xf000362, 0x100006c6, 0xf000367, 0x11000d82, 0xf000366, 0xe0001b2, 0xb000000,
    0x900000c, 0x800000a, 0x8000007, 0x900000b, 0x900000a, 0xa000011, 0xa00000b, 0xa000009,
    0xb00000d, 0xb00000c, 0xb00000a, 0xb000007, 0xb000005, 0xb000003, 0xb000001, 0x8000003,
};
// Table 24: 16x16 value pairs.
constexpr uint32_t kCodes24[256] = {
    0x400000f, 0x400000d, 0x600002e, 0x7000050, 0x8000092, 0x9000106, 0x90000f8, 0xa0001b2,
    0xa0001aa, 0xb00029d, 0xb00028d, 0xb000289, 0xb00026d, 0xb000205, 0xc000408, 0x9000058,
    0x400000e, 0x400000c, 0x5000015, 0x6000026, 0x7000047, 0x8000082, 0x800007a, 0x90000d8,
    0x90000d1, 0x90000c6, 0xa000147, 0xa000159, 0xa00013f, 0xa000129, 0xa000117, 0x800002a,
    0x600002f, 0x5000016, 0x6000029, 0x700004a, 0x7000044, 0x8000080, 0x8000078, 0x90000dd,
    0x90000cf, 0x90000c2, 0x90000b6, 0xa000154, 0xa00013b, 0xa000127, 0xb00021d, 0x7000012,
    0x7000051, 0x6000027, 0x700004b, 0x7000046, 0x8000086, 0x800007d, 0x8000074, 0x90000dc,
    0x90000cc, 0x90000be, 0x90000b2, 0xa000145, 0xa000137, 0xa000125, 0xa00010f, 0x7000010,
    0x8000093, 0x7000048, 0x7000045, 0x8000087, 0x800007f, 0x8000076, 0x8000070, 0x90000d2,
    0x90000c8, 0x90000bc, 0xa000160, 0xa000143, 0xa000132, 0xa00011d, 0xb00021c, 0x700000e,
    0x9000107, 0x7000042, 0x8000081, 0x800007e, 0x8000077, 0x8000072, 0x90000d6, 0x90000ca,
    0x90000c0, 0x90000b4, 0xa000155, 0xa00013d, 0xa00012d, 0xa000119, 0xa000106, 0x700000c,
    0x90000f9, 0x800007b, 0x8000079, 0x8000075, 0x8000071, 0x90000d7, 0x90000ce, 0x90000c3,
    0x90000b9, 0xa00015b, 0xa00014a, 0xa000134, 0xa000123, 0xa000110, 0xb000208, 0x700000a,
    0xa0001b3, 0x8000073, 0x800006f, 0x800006d, 0x90000d3, 0x90000cb, 0x90000c4, 0x90000bb,
    0xa000161, 0xa00014c, 0xa000139, 0xa00012a, 0xa00011b, 0xb000213, 0xb00017d, 0x8000011,
    0xa0001ab, 0x90000d4, 0x90000d0, 0x90000cd, 0x90000c9, 0x90000c1, 0x90000ba, 0x90000b1,
    0x90000a9, 0xa000140, 0xa00012f, 0xa00011e, 0xa00010c, 0xb000202, 0xb000179, 0x8000010,
    0xa00014f, 0x90000c7, 0x90000c5, 0x90000bf, 0x90000bd, 0x90000b5, 0x90000ae, 0xa00014d,
    0xa000141, 0xa000131, 0xa000121, 0xa000113, 0xb000209, 0xb00017b, 0xb000173, 0x800000b,
    0xb00029c, 0x90000b8, 0x90000b7, 0x90000b3, 0x90000af, 0xa000158, 0xa00014b, 0xa00013a,
    0xa000130, 0xa000122, 0xa000115, 0xb000212, 0xb00017f, 0xb000175, 0xb00016e, 0x800000a,
    0xb00028c, 0xa00015a, 0x90000ab, 0x90000a8, 0x90000a4, 0xa00013e, 0xa000135, 0xa00012b,
    0xa00011f, 0xa000114, 0xa000107, 0xb000201, 0xb000177, 0xb000170, 0xb00016a, 0x8000006,
    0xb000288, 0xa000142, 0xa00013c, 0xa000138, 0xa000133, 0xa00012e, 0xa000124, 0xa00011c,
    0xa00010d, 0xa000105, 0xb000200, 0xb000178, 0xb000172, 0xb00016c, 0xb000167, 0x8000004,
    0xb00026c, 0xa00012c, 0xa000128, 0xa000126, 0xa000120, 0xa00011a, 0xa000111, 0xa00010a,
    0xb000203, 0xb00017c, 0xb000176, 0xb000171, 0xb00016d, 0xb000169, 0xb000165, 0x8000002,
    0xc000409, 0xa000118, 0xa000116, 0xa000112, 0xa00010b, 0xa000108, 0xa000103, 0xb00017e,
    0xb00017a, 0xb000174, 0xb00016f, 0xb00016b, 0xb000168, 0xb000166, 0xb000164, 0x8000000,
    0x800002b, 0x7000014, 0x7000013, 0x7000011, 0x700000f, 0x700000d, 0x700000b, 0x7000009,
    0x7000007, 0x7000006, 0x7000004, 0x8000007, 0x8000005, 0x8000003, 0x8000001, 0x4000003,
};


// Count1 table A: code word and length by the value quadruple v w x y.
constexpr uint8_t kCount1ACode[16] = {1, 5, 4, 5, 6, 5, 4, 4, 7, 3, 6, 0, 7, 2, 3, 1};
// The longest word has 6 bits, which is why a 64-entry lookup is enough. The words form a complete
// prefix code: one of 1 bit, four of 4, five of 5 and six of 6 give 1/2 + 1/4 + 5/32 + 3/32 = 1,
// so any six bits begin with exactly one of them.
constexpr uint8_t kCount1ALen[16] = {1, 4, 4, 5, 4, 6, 5, 6, 4, 5, 5, 6, 5, 6, 6, 6};

// A view of one of the constant arrays above; it owns nothing. A null codes pointer with dim 0
// means that the number has no code table. Otherwise there are dim * dim words, and x and y both
// run from 0 to dim - 1.
struct code_book {
    const uint32_t* codes;
    int dim;
};

code_book book_of(int table_number) {
    switch (table_number) {
    case 1: return {kCodes1, 2};
    case 2: return {kCodes2, 3};
    case 3: return {kCodes3, 3};
    case 5: return {kCodes5, 4};
    case 6: return {kCodes6, 4};
    case 7: return {kCodes7, 6};
    case 8: return {kCodes8, 6};
    case 9: return {kCodes9, 6};
    case 10: return {kCodes10, 8};
    case 11: return {kCodes11, 8};
    case 12: return {kCodes12, 8};
    case 13: return {kCodes13, 16};
    case 15: return {kCodes15, 16};
    default:
        // The tables in each of these two ranges use identical code words and differ only in their
        // entry in mp3_linbits.
        if (table_number >= 16 && table_number <= 23) return {kCodes16, 16};
        if (table_number >= 24 && table_number <= 31) return {kCodes24, 16};
        return {nullptr, 0};
    }
}

// One code word unpacked for tree building. The code is right-aligned, so its first transmitted
// bit is bit length - 1. The value is at most 15 | 15 << 4 = 255 and so fits in the low byte of a
// table entry.
struct code_word {
    uint32_t code;
    int length;
    int value;  // x | y << 4
};

// Builds one level of a decode table for the code words that share the
// `consumed` leading bits already looked at; returns its offset from base.
int build_level(std::vector<int16_t>& out, std::size_t base, const std::vector<code_word>& words,
                int consumed, int width) {
    // The new level begins at the current end of the vector, so deeper levels always come after
    // the one that refers to them.
    const std::size_t start = out.size();
    // The whole level is reserved before any recursion, because the recursive calls append their
    // own levels behind it.
    out.resize(start + (std::size_t(1) << width), 0);
    // p runs through all values the next width bits can take, and each gets an entry of its own.
    // That way a decoder resolves a level with one lookup instead of going bit by bit.
    for (int p = 0; p < (1 << width); p++) {
        std::vector<code_word> deeper;
        int leaf = -1;
        int deepest = 0;
        for (const code_word& w : words) {
            const int rem = w.length - consumed;
            // The word ends within this level. Masking removes the bits that earlier levels
            // consumed, and the rest is compared with the top rem bits of p. Shorter words thus
            // fill several slots: with width 3, a one-bit word 1 matches p = 4 to 7. The length
            // stored in the leaf is rem, the bits used at this level, not the full word length.
            if (rem <= width) {
                const uint32_t bits = w.code & ((1u << rem) - 1);
                if (bits == uint32_t(p >> (width - rem))) leaf = w.value | rem << 8;
            } else {
                // The word is longer than this level reaches, so only its next width bits are
                // compared with p. With 9 bits left and a width of 6, the shift drops the last 3,
                // which remain for the next level.
                const uint32_t bits = (w.code >> (rem - width)) & ((1u << width) - 1);
                if (bits == uint32_t(p)) {
                    deeper.push_back(w);
                    // Tracks the longest tail behind this prefix, which determines how wide the
                    // next level has to be.
                    if (rem - width > deepest) deepest = rem - width;
                }
            }
        }
        int16_t entry;
        // In a prefix code no word begins another, so a slot can't have both a leaf and longer
        // words, and the order of these tests doesn't affect the result.
        if (leaf >= 0) {
            entry = int16_t(leaf);
        } else if (!deeper.empty()) {
            // The width is capped at 7 so that it fits in the three low bits of a link entry.
            // Longer tails are spread over further levels by the recursion.
            const int next = deepest < 7 ? deepest : 7;
            const int offset = build_level(out, base, deeper, consumed + width, next);
            // A link is negative, while a leaf is not. Because offset * 8 has three zero low bits,
            // entry & 7 gives the next width and an arithmetic entry >> 3 gives the negated
            // offset. With offset 32 and width 3 the entry is -253; -253 & 7 is 3 and -253 >> 3 is
            // -32. An offset above 4096 would no longer fit in int16_t, which limits the size of
            // one table.
            entry = int16_t(-(offset * 8) + next);
        } else {
            entry = int16_t(width << 8);  // no code word: never reached by a complete code
        }
        // Stored through an index, not a reference taken earlier, because the recursive call may
        // have reallocated the vector.
        out[start + p] = entry;
    }
    // The offset is relative to the table's own base, not to the shared vector, so links work from
    // the table pointer that mp3_huffman_table hands out.
    return int(start - base);
}

// All lookup tables for decoding, built once by the constructor and read-only afterwards. The pair
// tables lie one behind another in a single vector and are found through their start offsets.
struct huffman_tables {
    // It grows while the tables are built, so positions are kept as offsets. Pointers into it hold
    // only once construction has finished.
    std::vector<int16_t> data;
    // Offset of each table's root level in data, or SIZE_MAX for numbers without a code book.
    std::size_t start[32];
    // Indexed by the next six bits of the stream. The low four bits of an entry are the quadruple,
    // the bits above them the length of its code word.
    uint8_t count1_a[64];

    // Table numbers are handled in ascending order, and this matters: 16 and 24 are built before
    // the numbers that reuse their offsets.
    huffman_tables() {
        // Filled only for books that are actually built. The sharing branch reads just entries 16
        // and 24, both of which are set by then.
        std::size_t book_start[32];
        for (int t = 0; t < 32; t++) {
            // Set before the book is looked up, so that numbers skipped by the next test keep the
            // marker for a missing table.
            start[t] = SIZE_MAX;
            const code_book b = book_of(t);
            if (!b.codes) continue;
            // Tables 16..23 and 24..31 share their code book.
            const int first = t >= 24 ? 24 : t >= 16 ? 16 : t;
            // Reusing the offset avoids building the same 256-word book eight times for each
            // range.
            if (first != t) {
                start[t] = book_start[first];
                continue;
            }
            std::vector<code_word> words;
            for (int i = 0; i < b.dim * b.dim; i++) {
                const int x = i / b.dim, y = i % b.dim;
                // Splits the packed entry and recovers the pair from its position. In table 2,
                // index 1 holds 0x3000002: length 3, code 2 (bits 010), x = 0 and y = 1, so the
                // value is 1 << 4 = 16.
                words.push_back({b.codes[i] & 0xFFFFFF, int(b.codes[i] >> 24), x | y << 4});
            }
            // Taken before the build, while the vector still ends where this table will begin. The
            // root level therefore has offset 0, and the return value of build_level can be
            // ignored.
            const std::size_t base = data.size();
            build_level(data, base, words, 0, MP3_HUFFMAN_ROOT_BITS);
            start[t] = book_start[t] = base;
        }
        // Compares the top len bits of each six-bit pattern with the code words. Quadruple 1 has
        // the 4-bit code 5, so patterns 20 to 23 all get 1 | 4 << 4 = 65. The code is complete, so
        // the initial 0 is replaced for every p.
        for (int p = 0; p < 64; p++) {
            count1_a[p] = 0;
            for (int v = 0; v < 16; v++) {
                const int len = kCount1ALen[v];
                if ((p >> (6 - len)) == kCount1ACode[v]) count1_a[p] = uint8_t(v | len << 4);
            }
        }
    }
};

// The static local is constructed on the first call, and other threads calling at that moment wait
// until it is finished. It lives until the program ends, so pointers into its tables stay valid
// and callers must not free them.
const huffman_tables& tables() {
    static const huffman_tables t;
    return t;
}

}  // namespace

// Returns the root level of a decode table, or null for numbers outside 0..31 and for 0, 4 and 14.
// Index it with the next MP3_HUFFMAN_ROOT_BITS bits. A non-negative entry has the pair in its low
// byte and the bits to consume above it. A negative one means consuming the full width of the
// level and continuing at offset -(entry >> 3) with entry & 7 further bits.
const int16_t* mp3_huffman_table(int table_number) {
    if (table_number < 0 || table_number > 31) return nullptr;
    const huffman_tables& t = tables();
    // Tables that share a code book give the same pointer here, so the pointer doesn't identify
    // the table number; mp3_linbits still has to be looked up by number.
    return t.start[table_number] == SIZE_MAX ? nullptr : t.data.data() + t.start[table_number];
}

// The first call to this function or to mp3_huffman_table builds the complete set, pair tables
// included.
const uint8_t* mp3_count1_table_a() { return tables().count1_a; }

// Number of extra bits that follow a pair value of 15 and are added to it; tables below 16 have
// none. Table 16 with 1 bit reaches 15 + 1 = 16, while table 23 with 13 bits reaches 15 + 8191 =
// 8206.
const uint8_t mp3_linbits[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};

// Looks up the code word of a pair directly in the code arrays, without building the decode
// tables. It returns the table's dimension, or 0 if the number has no table. Either output pointer
// may be null. For table 5 with x = 1 and y = 0 the entry is 0x3000003, giving code 3, length 3
// and a return value of 4.
int mp3_huffman_code(int table_number, int x, int y, uint32_t* code, int* length) {
    const code_book b = book_of(table_number);
    if (!b.codes) return 0;
    // A pair outside the table still returns the dimension but leaves both outputs untouched.
    // Callers must therefore compare x and y with the result before using the code; passing -1 is
    // a way to ask for the dimension alone.
    if (x < 0 || y < 0 || x >= b.dim || y >= b.dim) return b.dim;
    const uint32_t e = b.codes[x * b.dim + y];
    if (code) *code = e & 0xFFFFFF;
    if (length) *length = int(e >> 24);
    return b.dim;
}

// ---------------------------------------------------------------------------
// Synthesis window: D[0..256] x 65536; the rest follows from the window's
// symmetry (D[512 - i] = D[i] where i is a multiple of 64, else -D[i]).

namespace {
// Holds 257 values because the centre, 75038 at index 256, has no mirror partner. The jumps in
// sign at multiples of 64, such as from -208 to 213, belong to the data.
constexpr int kWindowHalf[257] = {
    0, -1, -1, -1, -1, -1, -1, -2, -2, -2, -2, -3, -3, -4, -4, -5,
    -5, -6, -7, -7, -8, -9, -10, -11, -13, -14, -16, -17, -19, -21, -24, -26,
    -29, -31, -35, -38, -41, -45, -49, -53, -58, -63, -68, -73, -79, -85, -91, -97,
    -104, -111, -117, -125, -132, -139, -147, -154, -161, -169, -176, -183, -190, -196, -202, -208,
    213, 218, 222, 225, 227, 228, 228, 227, 224, 221, 215, 208, 200, 189, 177, 163,
    146, 127, 106, 83, 57, 29, -2, -36, -72, -111, -153, -197, -244, -294, -347, -401,
    -459, -519, -581, -645, -711, -779, -848, -919, -991, -1064, -1137, -1210, -1283, -1356, -1428, -1498,
    -1567, -1634, -1698, -1759, -1817, -1870, -1919, -1962, -2001, -2032, -2057, -2075, -2085, -2087, -2080, -2063,
    2037, 2000, 1952, 1893, 1822, 1739, 1644, 1535, 1414, 1280, 1131, 970, 794, 605, 402, 185,
    -45, -288, -545, -814, -1095, -1388, -1692, -2006, -2330, -2663, -3004, -3351, -3705, -4063, -4425, -4788,
    -5153, -5517, -5879, -6237, -6589, -6935, -7271, -7597, -7910, -8209, -8491, -8755, -8998, -9219, -9416, -9585,
    -9727, -9838, -9916, -9959, -9966, -9935, -9863, -9750, -9592, -9389, -9139, -8840, -8492, -8092, -7640, -7134,
    6574, 5959, 5288, 4561, 3776, 2935, 2037, 1082, 70, -998, -2122, -3300, -4533, -5818, -7154, -8540,
    -9975, -11455, -12980, -14548, -16155, -17799, -19478, -21189, -22929, -24694, -26482, -28289, -30112, -31947, -33791, -35640,
    -37489, -39336, -41176, -43006, -44821, -46617, -48390, -50137, -51853, -53534, -55178, -56778, -58333, -59838, -61289, -62684,
    -64019, -65290, -66494, -67629, -68692, -69679, -70590, -71420, -72169, -72835, -73415, -73908, -74313, -74630, -74856, -74992,
    75038,
};

// Expands the half window to 512 floats. The values keep their scale of 65536, which users of the
// window must allow for, and they are small enough for float to hold them exactly.
constexpr std::array<float, 512> make_synth_window() {
    std::array<float, 512> w{};
    for (int i = 0; i <= 256; i++) w[i] = float(kWindowHalf[i]);
    // Starts at 1 because index 0 would map to 512, past the end, and stops before 256, which is
    // its own mirror. For i = 1 the value -1 becomes 1 at index 511; for i = 64 the value 213 goes
    // to index 448 with its sign unchanged.
    for (int i = 1; i < 256; i++) w[512 - i] = float(i % 64 == 0 ? kWindowHalf[i] : -kWindowHalf[i]);
    return w;
}
constexpr auto kSynthWindow = make_synth_window();

// Two rows of 18 values in one flat array. In both rows, entries i and 9 + i have squares that add
// up to 1, the condition under which overlapping blocks join without a change in level.
constexpr std::array<float, 36> make_imdct_window() {
    std::array<float, 36> w{};
    // Row 0: the normal window sin((n + 0.5) pi / 36) for n = 17 down to 9,
    // then n = 0 to 8.
    for (int i = 0; i < 9; i++) {
        // The two angles of a pair add up to 90 degrees: for i = 0 they are 87.5 and 2.5, with
        // sines of about 0.9990 and 0.0436.
        w[i] = float(c_sin((17 - i + 0.5) * kPi / 36));
        w[9 + i] = float(c_sin((i + 0.5) * kPi / 36));
    }
    // Row 1: first half of the stop window (after short blocks).
    for (int i = 0; i < 6; i++) w[18 + i] = 1.0f;
    // The slope of the short window, at 97.5, 112.5 and 127.5 degrees, roughly 0.991, 0.924 and
    // 0.793. Its partners at positions 15 to 17 of the row have the angles 7.5, 22.5 and 37.5.
    for (int i = 0; i < 3; i++) w[18 + 6 + i] = float(c_sin((6 + i + 0.5) * kPi / 12));
    // These zeros pair with the six ones at the start of the row, the flat part where no slope is
    // needed.
    for (int i = 0; i < 6; i++) w[18 + 9 + i] = 0.0f;
    for (int i = 0; i < 3; i++) w[18 + 15 + i] = float(c_sin((i + 0.5) * kPi / 12));
    return w;
}
constexpr auto kImdctWindow = make_imdct_window();

// Coefficients from which the alias reduction butterflies are derived, one for each of the eight
// line pairs around a subband boundary. They shrink quickly with distance from it.
constexpr double kAliasC[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
}  // namespace

// Eight blocks of 64 write out the 512 elements, since the built-in array can't take kSynthWindow
// as an initialiser.
const float mp3_synth_window[512] = {
#define W(i) kSynthWindow[i]
#define W8(i) W(i), W(i + 1), W(i + 2), W(i + 3), W(i + 4), W(i + 5), W(i + 6), W(i + 7)
#define W64(i) W8(i), W8(i + 8), W8(i + 16), W8(i + 24), W8(i + 32), W8(i + 40), W8(i + 48), W8(i + 56)
    W64(0), W64(64), W64(128), W64(192), W64(256), W64(320), W64(384), W64(448),
#undef W64
#undef W8
#undef W
};

// Row 0 takes elements 0 to 17 of the flat array and row 1 elements 18 to 35. Both indices matter
// to callers: the row selects the window shape, and the column keeps the two halves of nine
// described above.
const float mp3_imdct_window[2][18] = {
    {kImdctWindow[0], kImdctWindow[1], kImdctWindow[2], kImdctWindow[3], kImdctWindow[4],
     kImdctWindow[5], kImdctWindow[6], kImdctWindow[7], kImdctWindow[8], kImdctWindow[9],
     kImdctWindow[10], kImdctWindow[11], kImdctWindow[12], kImdctWindow[13], kImdctWindow[14],
     kImdctWindow[15], kImdctWindow[16], kImdctWindow[17]},
    {kImdctWindow[18], kImdctWindow[19], kImdctWindow[20], kImdctWindow[21], kImdctWindow[22],
     kImdctWindow[23], kImdctWindow[24], kImdctWindow[25], kImdctWindow[26], kImdctWindow[27],
     kImdctWindow[28], kImdctWindow[29], kImdctWindow[30], kImdctWindow[31], kImdctWindow[32],
     kImdctWindow[33], kImdctWindow[34], kImdctWindow[35]},
};

// CS and CA act as cosine and sine of one rotation, so their squares add up to 1 and a butterfly
// preserves energy. For the first coefficient, -0.6, the root is sqrt(1.36), which gives about
// 0.8575 and 0.5145.
#define CS(i) float(1.0 / c_sqrt(1.0 + kAliasC[i] * kAliasC[i]))
// The minus sign makes all eight values positive, as the coefficients are negative. The butterfly
// that uses them has to take its signs from this convention.
#define CA(i) float(-kAliasC[i] / c_sqrt(1.0 + kAliasC[i] * kAliasC[i]))
const float mp3_alias_cs[8] = {CS(0), CS(1), CS(2), CS(3), CS(4), CS(5), CS(6), CS(7)};
const float mp3_alias_ca[8] = {CA(0), CA(1), CA(2), CA(3), CA(4), CA(5), CA(6), CA(7)};
#undef CS
#undef CA

// Gains for the two channels at intensity stereo positions 0 to 6. With t = tan(i * pi / 12) the
// pair is t / (1 + t) and 1 / (1 + t), so the two add up to 1; position 1 has t = 0.2679 and gives
// 0.2113 and 0.7887. At position 6 the tangent has no finite value, and the table simply holds the
// limit 1 and 0. Row 6 - i is row i with its gains swapped.
const float mp3_pan_pairs[7][2] = {
    {0.0f, 1.0f},
    {0.21132487f, 0.78867513f},
    {0.36602540f, 0.63397460f},
    {0.5f, 0.5f},
    {0.63397460f, 0.36602540f},
    {0.78867513f, 0.21132487f},
    {1.0f, 0.0f},
};
