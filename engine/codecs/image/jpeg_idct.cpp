// Inverse DCT of one 8x8 block: rows first, then columns, 13-bit fixed
// point constants, two extra fraction bits between the passes.  All sums
// and products wrap modulo 2^32 (computed unsigned), so extreme blocks give
// the wrapped value rather than undefined behaviour.
#include <cstring>

#include "engine/codecs/image/jpeg_decoder.h"

namespace {

inline uint8_t clamp_sample(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline int32_t sar(uint32_t v, int bits)
{
    return static_cast<int32_t>(v) >> bits;
}

// The last stage: even and odd halves into the eight outputs.
inline void combine(uint32_t f0, uint32_t f1, uint32_t f2, uint32_t f3, uint32_t o0, uint32_t o1, uint32_t o2,
                    uint32_t o3, uint32_t y[8])
{
    y[0] = f0 + o3;
    y[7] = f0 - o3;
    y[1] = f1 + o2;
    y[6] = f1 - o2;
    y[2] = f2 + o1;
    y[5] = f2 - o1;
    y[3] = f3 + o0;
    y[4] = f3 - o0;
}

// One 8-point transform; y receives the values before descaling.
inline void idct_1d(const uint32_t x[8], uint32_t y[8])
{
    uint32_t z1 = (x[2] + x[6]) * 4433u;
    uint32_t e2 = z1 - x[6] * 15137u;
    uint32_t e3 = z1 + x[2] * 6270u;
    uint32_t e0 = (x[0] + x[4]) << 13;
    uint32_t e1 = (x[0] - x[4]) << 13;
    uint32_t f0 = e0 + e3, f3 = e0 - e3, f1 = e1 + e2, f2 = e1 - e2;

    uint32_t z5 = (x[1] + x[3] + x[5] + x[7]) * 9633u;
    uint32_t p1 = (x[1] + x[7]) * static_cast<uint32_t>(-7373);
    uint32_t p2 = (x[3] + x[5]) * static_cast<uint32_t>(-20995);
    uint32_t p3 = (x[3] + x[7]) * static_cast<uint32_t>(-16069) + z5;
    uint32_t p4 = (x[1] + x[5]) * static_cast<uint32_t>(-3196) + z5;
    uint32_t o0 = x[7] * 2446u + p1 + p3;
    uint32_t o1 = x[5] * 16819u + p2 + p4;
    uint32_t o2 = x[3] * 25172u + p2 + p3;
    uint32_t o3 = x[1] * 12299u + p1 + p4;

    combine(f0, f1, f2, f3, o0, o1, o2, o3, y);
}

// The same transform when inputs 4..7 are zero (identical results: the
// dropped terms are products with zero).
inline void idct_1d_half(const uint32_t x[8], uint32_t y[8])
{
    uint32_t z1 = x[2] * 4433u;
    uint32_t e2 = z1;
    uint32_t e3 = z1 + x[2] * 6270u;
    uint32_t e0 = x[0] << 13;
    uint32_t f0 = e0 + e3, f3 = e0 - e3, f1 = e0 + e2, f2 = e0 - e2;

    uint32_t z5 = (x[1] + x[3]) * 9633u;
    uint32_t p1 = x[1] * static_cast<uint32_t>(-7373);
    uint32_t p2 = x[3] * static_cast<uint32_t>(-20995);
    uint32_t p3 = x[3] * static_cast<uint32_t>(-16069) + z5;
    uint32_t p4 = x[1] * static_cast<uint32_t>(-3196) + z5;
    uint32_t o0 = p1 + p3;
    uint32_t o1 = p2 + p4;
    uint32_t o2 = x[3] * 25172u + p2 + p3;
    uint32_t o3 = x[1] * 12299u + p1 + p4;

    combine(f0, f1, f2, f3, o0, o1, o2, o3, y);
}

// The column pass over all eight columns at once (the loop body works on
// one column; the compiler runs the columns side by side).  Rows from
// `Rows` on are zero.  Then descaling, level shift and clamping of the 64
// samples in one sweep.
template <int Rows>
inline void column_pass(const int32_t tmp[8][8], uint8_t* out)
{
    uint32_t y[8][8];
    for (int c = 0; c < 8; c++) {
        uint32_t x0 = static_cast<uint32_t>(tmp[0][c]);
        uint32_t x1 = static_cast<uint32_t>(tmp[1][c]);
        uint32_t x2 = Rows > 2 ? static_cast<uint32_t>(tmp[2][c]) : 0u;
        uint32_t x3 = Rows > 3 ? static_cast<uint32_t>(tmp[3][c]) : 0u;
        uint32_t x4 = Rows > 4 ? static_cast<uint32_t>(tmp[4][c]) : 0u;
        uint32_t x5 = Rows > 5 ? static_cast<uint32_t>(tmp[5][c]) : 0u;
        uint32_t x6 = Rows > 6 ? static_cast<uint32_t>(tmp[6][c]) : 0u;
        uint32_t x7 = Rows > 7 ? static_cast<uint32_t>(tmp[7][c]) : 0u;

        uint32_t z1 = (x2 + x6) * 4433u;
        uint32_t e2 = z1 - x6 * 15137u;
        uint32_t e3 = z1 + x2 * 6270u;
        uint32_t e0 = (x0 + x4) << 13;
        uint32_t e1 = (x0 - x4) << 13;
        uint32_t f0 = e0 + e3, f3 = e0 - e3, f1 = e1 + e2, f2 = e1 - e2;

        uint32_t z5 = (x1 + x3 + x5 + x7) * 9633u;
        uint32_t p1 = (x1 + x7) * static_cast<uint32_t>(-7373);
        uint32_t p2 = (x3 + x5) * static_cast<uint32_t>(-20995);
        uint32_t p3 = (x3 + x7) * static_cast<uint32_t>(-16069) + z5;
        uint32_t p4 = (x1 + x5) * static_cast<uint32_t>(-3196) + z5;
        uint32_t o0 = x7 * 2446u + p1 + p3;
        uint32_t o1 = x5 * 16819u + p2 + p4;
        uint32_t o2 = x3 * 25172u + p2 + p3;
        uint32_t o3 = x1 * 12299u + p1 + p4;

        y[0][c] = f0 + o3;
        y[7][c] = f0 - o3;
        y[1][c] = f1 + o2;
        y[6][c] = f1 - o2;
        y[2][c] = f2 + o1;
        y[5][c] = f2 - o1;
        y[3][c] = f3 + o0;
        y[4][c] = f3 - o0;
    }
    const uint32_t* flat = &y[0][0];
    for (int i = 0; i < 64; i++) out[i] = clamp_sample(sar(flat[i] + 131072u, 18) + 128);
}

// The transform of a block whose row r holds nonzero coefficients only in
// its first widths[r] columns, for rows below `rows`.  Rows and columns
// known to be zero (from the bounds, and from the data itself) are skipped;
// every shortcut gives the bytes of the full computation, since the skipped
// terms are products with zero.  The sums wrap modulo 2^32, so regrouping
// them inside a pass changes no result.
void idct_bounded(const int16_t* coeffs, uint8_t* out, int rows, const uint8_t* widths)
{
    int32_t tmp[8][8];
    int used_rows = 0;
    for (int r = 0; r < rows; r++) {
        // The row's coefficients inside its width, the rest as zeros.
        const int16_t* in = coeffs + r * 8;
        const int16_t* mask = jd_width_mask[widths[r]];
        int16_t row[8];
        for (int c = 0; c < 8; c++) row[c] = static_cast<int16_t>(in[c] & mask[c]);
        int low_ac = row[1] | row[2] | row[3];
        int high = row[4] | row[5] | row[6] | row[7];
        if ((low_ac | high) == 0) {
            int32_t v = static_cast<int32_t>(row[0]) * 4;
            for (int c = 0; c < 8; c++) tmp[r][c] = v;
            if (v) used_rows = r + 1;
            continue;
        }
        used_rows = r + 1;
        uint32_t x[8];
        for (int c = 0; c < 8; c++) x[c] = static_cast<uint32_t>(static_cast<int32_t>(row[c]));
        uint32_t y[8];
        if (high == 0)
            idct_1d_half(x, y);
        else
            idct_1d(x, y);
        for (int c = 0; c < 8; c++) tmp[r][c] = sar(y[c] + 1024u, 11);
    }

    if (used_rows <= 1) {
        for (int c = 0; c < 8; c++) {
            uint32_t t0 = used_rows ? static_cast<uint32_t>(tmp[0][c]) : 0u;
            uint8_t v = clamp_sample(sar((t0 << 13) + 131072u, 18) + 128);
            for (int r = 0; r < 8; r++) out[r * 8 + c] = v;
        }
        return;
    }
    // Rows past the last used one hold zeros (or were never written).
    int pass_rows = used_rows <= 2 ? 2 : (used_rows <= 4 ? 4 : 8);
    for (int r = used_rows; r < pass_rows; r++) std::memset(tmp[r], 0, sizeof tmp[r]);
    if (pass_rows == 2)
        column_pass<2>(tmp, out);
    else if (pass_rows == 4)
        column_pass<4>(tmp, out);
    else
        column_pass<8>(tmp, out);
}

}  // namespace

void jd_idct_block(const int16_t* coeffs, uint8_t* out, int n)
{
    if (n <= 1) {
        uint8_t v = clamp_sample(((static_cast<int32_t>(coeffs[0]) + 4) >> 3) + 128);
        std::memset(out, v, 64);
        return;
    }
    if (n > 64) n = 64;
    if (jd_simd_level() >= 1 &&
        jd_idct_bounded_sse2(coeffs, out, jd_idct_row_count[n - 1], jd_idct_row_width[n - 1].data()))
        return;
    idct_bounded(coeffs, out, jd_idct_row_count[n - 1], jd_idct_row_width[n - 1].data());
}

// No shortcuts here: the half transform of a row with only its first
// coefficient, or none, gives the values the shortcuts above would store,
// and the column pass over four rows equals the one-row form when rows 1..3
// are zero.
namespace {
constexpr uint8_t kCornerWidths[8] = {4, 4, 4, 4, 0, 0, 0, 0};
}

void jd_idct_pair(const int16_t* c0, uint8_t* out0, int n0, const int16_t* c1, uint8_t* out1, int n1)
{
    if (jd_simd_level() >= 2 && n0 > 1 && n1 > 1) {
        int k0 = (n0 > 64 ? 64 : n0) - 1, k1 = (n1 > 64 ? 64 : n1) - 1;
        if (jd_idct_pair_avx2(c0, out0, jd_idct_row_count[k0], jd_idct_row_width[k0].data(), c1, out1,
                              jd_idct_row_count[k1], jd_idct_row_width[k1].data()))
            return;
    }
    jd_idct_block(c0, out0, n0);
    jd_idct_block(c1, out1, n1);
}

void jd_idct_pair_4x4(const int16_t* c0, uint8_t* out0, const int16_t* c1, uint8_t* out1)
{
    if (jd_simd_level() >= 2 && jd_idct_pair_avx2(c0, out0, 4, kCornerWidths, c1, out1, 4, kCornerWidths)) return;
    jd_idct_block_4x4(c0, out0);
    jd_idct_block_4x4(c1, out1);
}

void jd_idct_block_4x4(const int16_t* coeffs, uint8_t* out)
{
    if (jd_simd_level() >= 1 && jd_idct_bounded_sse2(coeffs, out, 4, kCornerWidths)) return;
    int32_t tmp[8][8];
    for (int r = 0; r < 4; r++) {
        const int16_t* in = coeffs + r * 8;
        uint32_t x[8] = {};
        for (int c = 0; c < 4; c++) x[c] = static_cast<uint32_t>(static_cast<int32_t>(in[c]));
        uint32_t y[8];
        idct_1d_half(x, y);
        for (int c = 0; c < 8; c++) tmp[r][c] = sar(y[c] + 1024u, 11);
    }
    column_pass<4>(tmp, out);
}
