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
inline V256 v_xor(V256 a, V256 b) { return _mm256_xor_si256(a, b); }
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

void jd_ycc_line_avx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t* out, int n)
{
    ycc_line_body(y, cb, cr, out, n);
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

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

void jd_ycc_line_avx2(const uint8_t*, const uint8_t*, const uint8_t*, uint32_t*, int) {}

bool jd_idct_pair_avx2(const int16_t*, uint8_t*, int, const uint8_t*, const int16_t*, uint8_t*, int, const uint8_t*)
{
    return false;
}

#endif
