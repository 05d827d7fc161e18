// Vector kernels of the JPEG decoder for x86-64, and the choice between
// them and the plain code.  SSE2 is part of every x86-64 processor; AVX2 is
// used when the processor reports it.  Every kernel gives the bytes of the
// plain code: the transforms use the plain code's constants, merged into
// one factor per input (the sums wrap modulo 2^32 in both, so regrouping
// them changes nothing), and a block whose intermediate values leave the
// 16-bit range goes back to the plain code.
#include <atomic>
#include <cstring>

#include "engine/codecs/image/jpeg_decoder.h"

#if defined(__x86_64__) || defined(_M_X64)
#define JD_X86 1
#include <immintrin.h>
#else
#define JD_X86 0
#endif

namespace {

int detect_level()
{
#if JD_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return 2;
    return 1;
#else
    return 0;
#endif
}

std::atomic<int> g_level{detect_level()};
const int g_best = g_level.load(std::memory_order_relaxed);

}  // namespace

int jd_simd_level()
{
    return g_level.load(std::memory_order_relaxed);
}

int jd_set_simd_level(int level)
{
    if (level > g_best) level = g_best;
    if (level < 0) level = 0;
    return g_level.exchange(level, std::memory_order_relaxed);
}

#if JD_X86

namespace {

// The lane operations of jpeg_idct_lanes.h on SSE2.
using V128 = __m128i;
inline V128 v_unpacklo16(V128 a, V128 b) { return _mm_unpacklo_epi16(a, b); }
inline V128 v_unpackhi16(V128 a, V128 b) { return _mm_unpackhi_epi16(a, b); }
inline V128 v_unpacklo32(V128 a, V128 b) { return _mm_unpacklo_epi32(a, b); }
inline V128 v_unpackhi32(V128 a, V128 b) { return _mm_unpackhi_epi32(a, b); }
inline V128 v_unpacklo64(V128 a, V128 b) { return _mm_unpacklo_epi64(a, b); }
inline V128 v_unpackhi64(V128 a, V128 b) { return _mm_unpackhi_epi64(a, b); }
inline V128 v_madd(V128 a, V128 b) { return _mm_madd_epi16(a, b); }
inline V128 v_add32(V128 a, V128 b) { return _mm_add_epi32(a, b); }
inline V128 v_sub32(V128 a, V128 b) { return _mm_sub_epi32(a, b); }
inline V128 v_add16(V128 a, V128 b) { return _mm_add_epi16(a, b); }
inline V128 v_packs32(V128 a, V128 b) { return _mm_packs_epi32(a, b); }
inline V128 v_or(V128 a, V128 b) { return _mm_or_si128(a, b); }
inline V128 v_and(V128 a, V128 b) { return _mm_and_si128(a, b); }
inline V128 v_set1_32(V128, int x) { return _mm_set1_epi32(x); }
inline V128 v_set1_16(V128, int x) { return _mm_set1_epi16(static_cast<int16_t>(x)); }
inline V128 v_zero(V128) { return _mm_setzero_si128(); }
inline bool v_all_zero(V128 a) { return _mm_movemask_epi8(_mm_cmpeq_epi32(a, _mm_setzero_si128())) == 0xFFFF; }
template <int N>
inline V128 v_srai32(V128 a) { return _mm_srai_epi32(a, N); }

}  // namespace

#include "engine/codecs/image/jpeg_idct_lanes.h"

// False (nothing written) when a value between the passes does not fit in
// 16 bits.
bool jd_idct_bounded_sse2(const int16_t* coeffs, uint8_t* out, int rows, const uint8_t* widths)
{
    __m128i v[8];
    for (int r = 0; r < 8; r++) {
        if (r < rows) {
            __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + r * 8));
            v[r] = _mm_and_si128(row, _mm_load_si128(reinterpret_cast<const __m128i*>(jd_width_mask[widths[r]])));
        } else {
            v[r] = _mm_setzero_si128();
        }
    }
    if (!idct_2d_lanes(v)) return false;
    for (int k = 0; k < 8; k += 2)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k * 8), _mm_packus_epi16(v[k], v[k + 1]));
    return true;
}

#endif

#if !JD_X86
bool jd_idct_bounded_sse2(const int16_t*, uint8_t*, int, const uint8_t*)
{
    return false;
}
#endif
