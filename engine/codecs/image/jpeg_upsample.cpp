// Chroma upsampling in the DCT domain for 2x2-subsampled colour pictures.
//
// From one 8x8 chroma block the four 4x4 low-frequency corners of the
// full-resolution blocks that cover the same 16x16 pixels are computed with
// two half transforms per direction (10-bit weights), then inverse
// transformed.  The products only read the rows and columns that the
// block's coefficient count allows to be nonzero.
#include <cstring>

#include "engine/codecs/image/jpeg_decoder.h"

namespace {

inline int32_t descale10(uint32_t s)
{
    return static_cast<int32_t>(s + 512u) >> 10;
}

inline uint32_t u(int32_t v)
{
    return static_cast<uint32_t>(v);
}

// The even half: (t0, A(t), t4, B(t)).
inline void half_even(const int32_t t[8], int32_t out[4])
{
    out[0] = t[0];
    out[1] = descale10(426u * u(t[1]) + 810u * u(t[3]) - 360u * u(t[5]) + 284u * u(t[7]));
    out[2] = t[4];
    out[3] = descale10(23u * u(t[1]) - 99u * u(t[3]) + 502u * u(t[5]) + 887u * u(t[7]));
}

// The odd half: (F(t), t2, E(t), t6).
inline void half_odd(const int32_t t[8], int32_t out[4])
{
    out[0] = descale10(928u * u(t[1]) - 325u * u(t[3]) + 218u * u(t[5]) - 184u * u(t[7]));
    out[1] = t[2];
    out[2] = descale10(0u - 75u * u(t[1]) + 526u * u(t[3]) + 787u * u(t[5]) - 383u * u(t[7]));
    out[3] = t[6];
}

// Horizontal step with the given half on each of the first `rows` rows,
// then both halves vertically on the four columns of the result.
void products(const int16_t* block, int rows, int cols, bool odd_horizontal, int32_t a[4][4],
              int32_t b[4][4])
{
    int32_t h[8][4] = {};
    for (int r = 0; r < rows; r++) {
        int32_t t[8] = {};
        for (int c = 0; c < cols; c++) t[c] = block[r * 8 + c];
        if (odd_horizontal)
            half_odd(t, h[r]);
        else
            half_even(t, h[r]);
    }
    for (int i = 0; i < 4; i++) {
        int32_t col[8];
        for (int r = 0; r < 8; r++) col[r] = h[r][i];
        half_even(col, a[i]);
        half_odd(col, b[i]);
    }
}

void decode_bounds(int count, int* rows, int* cols)
{
    int k = count - 1;
    if (k < 0) k = 0;
    if (k > 63) k = 63;
    *rows = jd_upsample_bounds[k] >> 4;
    *cols = jd_upsample_bounds[k] & 15;
}

}  // namespace

void jd_upsample_pq(const int16_t* block, int32_t p[4][4], int32_t q[4][4], int rows, int cols)
{
    products(block, rows, cols, false, p, q);
}

void jd_upsample_rs(const int16_t* block, int32_t r[4][4], int32_t s[4][4], int rows, int cols)
{
    products(block, rows, cols, true, r, s);
}

void jd_upsample_chroma_block(const int16_t* block, int count, uint8_t* out)
{
    int rows, cols;
    decode_bounds(count, &rows, &cols);
    if (jd_simd_level() >= 2 && jd_upsample_chroma_avx2(block, rows, cols, out)) return;
    int32_t p[4][4], q[4][4], r[4][4], s[4][4];
    if (rows == 1 && cols == 1) {
        // DC only: P holds the coefficient, everything else is zero.
        std::memset(p, 0, sizeof p);
        std::memset(q, 0, sizeof q);
        std::memset(r, 0, sizeof r);
        std::memset(s, 0, sizeof s);
        p[0][0] = block[0];
    } else {
        jd_upsample_pq(block, p, q, rows, cols);
        jd_upsample_rs(block, r, s, rows, cols);
    }
    // Quadrants: the vertical odd part (Q) and the horizontal odd part (R)
    // enter with the signs ++, +-, -+, -- (S with the product of both).
    uint32_t pq_sum[16], pq_diff[16], rs_sum[16], rs_diff[16];
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            pq_sum[i * 4 + j] = u(p[i][j]) + u(q[i][j]);
            pq_diff[i * 4 + j] = u(p[i][j]) - u(q[i][j]);
            rs_sum[i * 4 + j] = u(r[i][j]) + u(s[i][j]);
            rs_diff[i * 4 + j] = u(r[i][j]) - u(s[i][j]);
        }
    }
    const uint32_t* outer[4] = {pq_sum, pq_sum, pq_diff, pq_diff};
    const uint32_t* inner[4] = {rs_sum, rs_sum, rs_diff, rs_diff};
    static constexpr uint32_t kSignR[4] = {1u, ~0u, 1u, ~0u};
    alignas(16) int16_t coeffs[4][64] = {};
    for (int quad = 0; quad < 4; quad++) {
        for (int i = 0; i < 4; i++) {
            for (int j = 0; j < 4; j++) {
                uint32_t v = outer[quad][i * 4 + j] + kSignR[quad] * inner[quad][i * 4 + j];
                coeffs[quad][j * 8 + i] = static_cast<int16_t>(v);
            }
        }
    }
    jd_idct_pair_4x4(coeffs[0], out, coeffs[1], out + 64);
    jd_idct_pair_4x4(coeffs[2], out + 128, coeffs[3], out + 192);
}

void jd_upsample_mcu_dct(int m, jd_state* st)
{
    uint8_t* out = st->sample_buffer + static_cast<size_t>(m) * 12 * 64;
    for (int b = 0; b < 4; b += 2)
        jd_idct_pair(st->mcu_coeffs + b * 64, out + b * 64, st->block_zag[b], st->mcu_coeffs + (b + 1) * 64,
                     out + (b + 1) * 64, st->block_zag[b + 1]);
    jd_upsample_chroma_block(st->mcu_coeffs + 4 * 64, st->block_zag[4], out + 4 * 64);
    jd_upsample_chroma_block(st->mcu_coeffs + 5 * 64, st->block_zag[5], out + 8 * 64);
}
