// The AVX2 kernels of the JPEG decoder: two blocks per transform, one in
// each 128-bit half.  This file alone is compiled for AVX2 (the functions
// after the target switch); the decoder calls it only when the processor
// has AVX2.  Everything included before the switch stays plain x86-64.
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/codecs/image/jpeg_decoder.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace {

// The lane operations of jpeg_idct_lanes.h on AVX2.
using V256 = __m256i;
inline V256 v_unpacklo16(V256 a, V256 b) { return _mm256_unpacklo_epi16(a, b); }
inline V256 v_unpackhi16(V256 a, V256 b) { return _mm256_unpackhi_epi16(a, b); }
inline V256 v_unpacklo32(V256 a, V256 b) { return _mm256_unpacklo_epi32(a, b); }
inline V256 v_unpackhi32(V256 a, V256 b) { return _mm256_unpackhi_epi32(a, b); }
inline V256 v_unpacklo64(V256 a, V256 b) { return _mm256_unpacklo_epi64(a, b); }
inline V256 v_unpackhi64(V256 a, V256 b) { return _mm256_unpackhi_epi64(a, b); }
inline V256 v_madd(V256 a, V256 b) { return _mm256_madd_epi16(a, b); }
inline V256 v_add32(V256 a, V256 b) { return _mm256_add_epi32(a, b); }
inline V256 v_sub32(V256 a, V256 b) { return _mm256_sub_epi32(a, b); }
inline V256 v_add16(V256 a, V256 b) { return _mm256_add_epi16(a, b); }
inline V256 v_packs32(V256 a, V256 b) { return _mm256_packs_epi32(a, b); }
inline V256 v_or(V256 a, V256 b) { return _mm256_or_si256(a, b); }
inline V256 v_and(V256 a, V256 b) { return _mm256_and_si256(a, b); }
inline V256 v_set1_32(V256, int x) { return _mm256_set1_epi32(x); }
inline V256 v_set1_16(V256, int x) { return _mm256_set1_epi16(static_cast<int16_t>(x)); }
inline V256 v_zero(V256) { return _mm256_setzero_si256(); }
inline bool v_all_zero(V256 a) { return _mm256_testz_si256(a, a) != 0; }
template <int N>
inline V256 v_srai32(V256 a) { return _mm256_srai_epi32(a, N); }

}  // namespace

#include "engine/codecs/image/jpeg_idct_lanes.h"

namespace {

inline __m128i masked_row(const int16_t* coeffs, int r, int rows, const uint8_t* widths)
{
    if (r >= rows) return _mm_setzero_si128();
    __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + r * 8));
    return _mm_and_si128(row, _mm_load_si128(reinterpret_cast<const __m128i*>(jd_width_mask[widths[r]])));
}

}  // namespace

#include "engine/codecs/image/jpeg_color_line.h"

namespace {

// ((a * wa + b * wb) >> 16) of 16 pairs of 16-bit lanes, as 16-bit lanes in
// their order.
inline __m256i madd_high(__m256i a, __m256i b, __m256i w)
{
    __m256i lo = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w), 16);
    __m256i hi = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w), 16);
    return _mm256_packs_epi32(lo, hi);
}

// The arithmetic of ycc_line_body on 16 pixels (bytes of Y, Cb, Cr) at a
// time: the rounding constant 32768 enters the pairwise products as
// 2 * 16384.
inline void ycc16(__m128i y8, __m128i cb8, __m128i cr8, uint32_t* out)
{
    const __m256i wr = _mm256_set1_epi32((16384 << 16) | 26345);
    const __m256i wg = _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(-22554) << 16) | 18734u));
    const __m256i wb = _mm256_set1_epi32(static_cast<int>((16384u << 16) | static_cast<uint16_t>(-14942)));
    const __m256i two = _mm256_set1_epi16(2), bias = _mm256_set1_epi16(128);
    const __m256i round_g = _mm256_set1_epi32(32768);
    const __m256i alpha = _mm256_set1_epi8(-1);
    __m256i v = _mm256_cvtepu8_epi16(y8);
    __m256i kb = _mm256_sub_epi16(_mm256_cvtepu8_epi16(cb8), bias);
    __m256i kr = _mm256_sub_epi16(_mm256_cvtepu8_epi16(cr8), bias);
    __m256i pr = madd_high(kr, two, wr);
    __m256i pb = madd_high(kb, two, wb);
    __m256i g0 = _mm256_unpacklo_epi16(kr, kb), g1 = _mm256_unpackhi_epi16(kr, kb);
    __m256i pg = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(g0, wg), round_g), 16),
                                    _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(g1, wg), round_g), 16));
    __m256i r = _mm256_add_epi16(_mm256_add_epi16(v, kr), pr);
    __m256i g = _mm256_add_epi16(_mm256_sub_epi16(v, kr), pg);
    __m256i b = _mm256_add_epi16(_mm256_add_epi16(v, _mm256_add_epi16(kb, kb)), pb);
    __m256i r8 = _mm256_packus_epi16(r, r), g8 = _mm256_packus_epi16(g, g), b8 = _mm256_packus_epi16(b, b);
    __m256i rg = _mm256_unpacklo_epi8(r8, g8), ba = _mm256_unpacklo_epi8(b8, alpha);
    __m256i lo = _mm256_unpacklo_epi16(rg, ba), hi = _mm256_unpackhi_epi16(rg, ba);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
}

inline __m128i load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Two runs of eight bytes as one vector.
inline __m128i load8x2(const uint8_t* a, const uint8_t* b)
{
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
}

}  // namespace

void jd_ycc_line_avx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t* out, int n)
{
    int j = 0;
    for (; j + 16 <= n; j += 16) ycc16(load16(y + j), load16(cb + j), load16(cr + j), out + j);
    ycc_line_body(y + j, cb + j, cr + j, out + j, n - j);
}

void jd_ycc_row_2x2_avx2(const uint8_t* samples, int r, uint32_t* out, int n)
{
    // Per MCU: Y blocks 0..3, then the four quadrant blocks of Cb and of Cr.
    const uint8_t* blk = samples + (r < 8 ? 0 : 128) + (r & 7) * 8;
    int j = 0;
    for (; j + 16 <= n; j += 16, blk += 12 * 64)
        ycc16(load8x2(blk, blk + 64), load8x2(blk + 256, blk + 320), load8x2(blk + 512, blk + 576), out + j);
    if (j == n) return;
    alignas(16) uint8_t y[16], cb[16], cr[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(y), load8x2(blk, blk + 64));
    _mm_store_si128(reinterpret_cast<__m128i*>(cb), load8x2(blk + 256, blk + 320));
    _mm_store_si128(reinterpret_cast<__m128i*>(cr), load8x2(blk + 512, blk + 576));
    ycc_line_body(y, cb, cr, out + j, n - j);
}

bool jd_idct_pair_avx2(const int16_t* c0, uint8_t* out0, int rows0, const uint8_t* widths0,
                       const int16_t* c1, uint8_t* out1, int rows1, const uint8_t* widths1)
{
    __m256i v[8];
    for (int r = 0; r < 8; r++)
        v[r] = _mm256_set_m128i(masked_row(c1, r, rows1, widths1), masked_row(c0, r, rows0, widths0));
    if (!idct_2d_lanes(v)) return false;
    for (int k = 0; k < 8; k += 2) {
        __m256i b = _mm256_packus_epi16(v[k], v[k + 1]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out0 + k * 8), _mm256_castsi256_si128(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out1 + k * 8), _mm256_extracti128_si256(b, 1));
    }
    return true;
}

namespace {

// The half transforms of jpeg_upsample.cpp as one 8x8 weight matrix: output
// lanes E0..E3 (even half) and O0..O3 (odd half) from inputs t0..t7.  A
// copied input gets the weight 1024, which the descaling by 2^10 gives back
// unchanged.  Weights of inputs (a, b) side by side per output lane.
constexpr int kHalfW[8][8] = {
    // E0    E1    E2    E3    O0    O1    O2    O3
    {1024, 0, 0, 0, 0, 0, 0, 0},            // t0
    {0, 426, 0, 23, 928, 0, -75, 0},        // t1
    {0, 0, 0, 0, 0, 1024, 0, 0},            // t2
    {0, 810, 0, -99, -325, 0, 526, 0},      // t3
    {0, 0, 1024, 0, 0, 0, 0, 0},            // t4
    {0, -360, 0, 502, 218, 0, 787, 0},      // t5
    {0, 0, 0, 0, 0, 0, 0, 1024},            // t6
    {0, 284, 0, 887, -184, 0, -383, 0},     // t7
};

inline __m256i half_pair_weights(int a, int b)
{
    alignas(32) int32_t w[8];
    for (int j = 0; j < 8; j++)
        w[j] = static_cast<int32_t>((static_cast<uint32_t>(kHalfW[b][j]) << 16) | static_cast<uint16_t>(kHalfW[a][j]));
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(w));
}

inline __m256i descale10(__m256i v)
{
    return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(512)), 10);
}

// Sum of four 32-bit products of the odd rows with constant weights.
inline __m256i odd_combination(const __m256i h[8], int w1, int w3, int w5, int w7)
{
    __m256i a = _mm256_add_epi32(_mm256_mullo_epi32(h[1], _mm256_set1_epi32(w1)),
                                 _mm256_mullo_epi32(h[3], _mm256_set1_epi32(w3)));
    __m256i b = _mm256_add_epi32(_mm256_mullo_epi32(h[5], _mm256_set1_epi32(w5)),
                                 _mm256_mullo_epi32(h[7], _mm256_set1_epi32(w7)));
    return descale10(_mm256_add_epi32(a, b));
}

// The low 16 bits of four 32-bit lanes, as the first four of eight 16-bit
// lanes (the rest zero).
inline __m128i low16_row(__m128i v)
{
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(v, 16), 16), _mm_setzero_si128());
}

}  // namespace

bool jd_upsample_chroma_avx2(const int16_t* block, int rows, int cols, uint8_t* out)
{
    // Horizontal half transforms of each row: h[r] lanes E0..E3, O0..O3.
    const __m256i k02 = half_pair_weights(0, 2), k13 = half_pair_weights(1, 3);
    const __m256i k46 = half_pair_weights(4, 6), k57 = half_pair_weights(5, 7);
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(jd_width_mask[cols]));
    __m256i h[8];
    for (int r = 0; r < 8; r++) {
        if (r >= rows) {
            h[r] = _mm256_setzero_si256();
            continue;
        }
        __m128i t = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + r * 8)), mask);
        // Pairs (t0, t2), (t1, t3), (t4, t6), (t5, t7) as 32-bit lanes.
        t = _mm_shufflehi_epi16(_mm_shufflelo_epi16(t, 0xD8), 0xD8);
        __m256i tt = _mm256_broadcastsi128_si256(t);
        __m256i s = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi32(tt, 0x00), k02),
                                     _mm256_madd_epi16(_mm256_shuffle_epi32(tt, 0x55), k13));
        s = _mm256_add_epi32(s, _mm256_madd_epi16(_mm256_shuffle_epi32(tt, 0xAA), k46));
        s = _mm256_add_epi32(s, _mm256_madd_epi16(_mm256_shuffle_epi32(tt, 0xFF), k57));
        h[r] = descale10(s);
    }
    // Vertical half transforms: ve[m] (even half) and vo[m] (odd half) hold
    // P and R (lanes 0..3, 4..7) and Q and S.
    __m256i ve[4], vo[4];
    ve[0] = h[0];
    ve[1] = odd_combination(h, 426, 810, -360, 284);
    ve[2] = h[4];
    ve[3] = odd_combination(h, 23, -99, 502, 887);
    vo[0] = odd_combination(h, 928, -325, 218, -184);
    vo[1] = h[2];
    vo[2] = odd_combination(h, -75, 526, 787, -383);
    vo[3] = h[6];
    // Quadrant rows: (P + Q) +- (R + S) and (P - Q) +- (R - S), kept to 16
    // bits; quadrants 0/1 and 2/3 go through the transform as pairs.
    __m256i v01[8], v23[8];
    for (int m = 0; m < 4; m++) {
        __m256i sum = _mm256_add_epi32(ve[m], vo[m]), diff = _mm256_sub_epi32(ve[m], vo[m]);
        __m128i slo = _mm256_castsi256_si128(sum), shi = _mm256_extracti128_si256(sum, 1);
        __m128i dlo = _mm256_castsi256_si128(diff), dhi = _mm256_extracti128_si256(diff, 1);
        v01[m] = _mm256_set_m128i(low16_row(_mm_sub_epi32(slo, shi)), low16_row(_mm_add_epi32(slo, shi)));
        v23[m] = _mm256_set_m128i(low16_row(_mm_sub_epi32(dlo, dhi)), low16_row(_mm_add_epi32(dlo, dhi)));
    }
    for (int m = 4; m < 8; m++) v01[m] = v23[m] = _mm256_setzero_si256();
    if (!idct_2d_lanes(v01) || !idct_2d_lanes(v23)) return false;
    for (int k = 0; k < 8; k += 2) {
        __m256i a = _mm256_packus_epi16(v01[k], v01[k + 1]);
        __m256i b = _mm256_packus_epi16(v23[k], v23[k + 1]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k * 8), _mm256_castsi256_si128(a));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64 + k * 8), _mm256_extracti128_si256(a, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 128 + k * 8), _mm256_castsi256_si128(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 192 + k * 8), _mm256_extracti128_si256(b, 1));
    }
    return true;
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

void jd_ycc_line_avx2(const uint8_t*, const uint8_t*, const uint8_t*, uint32_t*, int) {}

void jd_ycc_row_2x2_avx2(const uint8_t*, int, uint32_t*, int) {}

bool jd_idct_pair_avx2(const int16_t*, uint8_t*, int, const uint8_t*, const int16_t*, uint8_t*, int, const uint8_t*)
{
    return false;
}

bool jd_upsample_chroma_avx2(const int16_t*, int, int, uint8_t*)
{
    return false;
}

#endif
