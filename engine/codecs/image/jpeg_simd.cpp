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

// Constants of one 8-point transform with every product term collected per
// input (see jd_idct.cpp for the original grouping).
constexpr int kC2 = 4433, kC6a = 15137, kC2b = 6270;
constexpr int kZ5 = 9633, kP1 = -7373, kP2 = -20995, kP3 = -16069, kP4 = -3196;
constexpr int kO0 = 2446, kO1 = 16819, kO2 = 25172, kO3 = 12299;

// Even part: f0/f3 = A +- B, f1/f2 = A' +- B'.
constexpr int kE26a = kC2 + kC2b, kE26b = kC2;   // e3 = x2 * kE26a + x6 * kE26b
constexpr int kE26c = kC2, kE26d = kC2 - kC6a;   // e2 = x2 * kE26c + x6 * kE26d
// Odd part: o_k = x1 * a + x3 * b + x5 * c + x7 * d.
constexpr int kOdd[4][4] = {
    {kP1 + kZ5, kP3 + kZ5, kZ5, kO0 + kP1 + kP3 + kZ5},   // o0
    {kP4 + kZ5, kP2 + kZ5, kO1 + kP2 + kP4 + kZ5, kZ5},   // o1
    {kZ5, kO2 + kP2 + kP3 + kZ5, kP2 + kZ5, kP3 + kZ5},   // o2
    {kO3 + kP1 + kP4 + kZ5, kZ5, kP4 + kZ5, kP1 + kZ5},   // o3
};

inline __m128i pair(int a, int b)
{
    return _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(b) << 16) | static_cast<uint16_t>(a)));
}

inline void transpose8(__m128i r[8])
{
    __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// One 8-point transform on eight lanes: x[j] holds input j of every lane;
// lo/hi receive the outputs (before descaling) of lanes 0-3 and 4-7.
inline void idct8_lanes(const __m128i x[8], __m128i lo[8], __m128i hi[8])
{
    const __m128i x04l = _mm_unpacklo_epi16(x[0], x[4]), x04h = _mm_unpackhi_epi16(x[0], x[4]);
    const __m128i x26l = _mm_unpacklo_epi16(x[2], x[6]), x26h = _mm_unpackhi_epi16(x[2], x[6]);
    const __m128i x13l = _mm_unpacklo_epi16(x[1], x[3]), x13h = _mm_unpackhi_epi16(x[1], x[3]);
    const __m128i x57l = _mm_unpacklo_epi16(x[5], x[7]), x57h = _mm_unpackhi_epi16(x[5], x[7]);
    const __m128i sum04 = pair(8192, 8192), diff04 = pair(8192, -8192);
    const __m128i e3k = pair(kE26a, kE26b), e2k = pair(kE26c, kE26d);

    __m128i f[2][4];
    for (int h = 0; h < 2; h++) {
        __m128i x04 = h ? x04h : x04l, x26 = h ? x26h : x26l;
        __m128i e0 = _mm_madd_epi16(x04, sum04), e1 = _mm_madd_epi16(x04, diff04);
        __m128i e3 = _mm_madd_epi16(x26, e3k), e2 = _mm_madd_epi16(x26, e2k);
        f[h][0] = _mm_add_epi32(e0, e3);
        f[h][3] = _mm_sub_epi32(e0, e3);
        f[h][1] = _mm_add_epi32(e1, e2);
        f[h][2] = _mm_sub_epi32(e1, e2);
    }
    __m128i o[2][4];
    for (int k = 0; k < 4; k++) {
        const __m128i k13 = pair(kOdd[k][0], kOdd[k][1]), k57 = pair(kOdd[k][2], kOdd[k][3]);
        o[0][k] = _mm_add_epi32(_mm_madd_epi16(x13l, k13), _mm_madd_epi16(x57l, k57));
        o[1][k] = _mm_add_epi32(_mm_madd_epi16(x13h, k13), _mm_madd_epi16(x57h, k57));
    }
    for (int h = 0; h < 2; h++) {
        __m128i* y = h ? hi : lo;
        y[0] = _mm_add_epi32(f[h][0], o[h][3]);
        y[7] = _mm_sub_epi32(f[h][0], o[h][3]);
        y[1] = _mm_add_epi32(f[h][1], o[h][2]);
        y[6] = _mm_sub_epi32(f[h][1], o[h][2]);
        y[2] = _mm_add_epi32(f[h][2], o[h][1]);
        y[5] = _mm_sub_epi32(f[h][2], o[h][1]);
        y[3] = _mm_add_epi32(f[h][3], o[h][0]);
        y[4] = _mm_sub_epi32(f[h][3], o[h][0]);
    }
}

// Row masks for a row width of 0..8 columns.
alignas(16) constexpr int16_t kWidthMask[9][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},         {-1, 0, 0, 0, 0, 0, 0, 0},        {-1, -1, 0, 0, 0, 0, 0, 0},
    {-1, -1, -1, 0, 0, 0, 0, 0},      {-1, -1, -1, -1, 0, 0, 0, 0},     {-1, -1, -1, -1, -1, 0, 0, 0},
    {-1, -1, -1, -1, -1, -1, 0, 0},   {-1, -1, -1, -1, -1, -1, -1, 0},  {-1, -1, -1, -1, -1, -1, -1, -1},
};

}  // namespace

// The two-pass transform of jd_idct.cpp on eight lanes: transpose, row
// pass, descale by 11 bits, transpose, column pass, descale by 18 bits,
// level shift and clamp.  False (nothing written) when a value between the
// passes does not fit in 16 bits.
bool jd_idct_bounded_sse2(const int16_t* coeffs, uint8_t* out, int rows, const uint8_t* widths)
{
    __m128i v[8];
    for (int r = 0; r < 8; r++) {
        if (r < rows) {
            __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + r * 8));
            v[r] = _mm_and_si128(row, _mm_load_si128(reinterpret_cast<const __m128i*>(kWidthMask[widths[r]])));
        } else {
            v[r] = _mm_setzero_si128();
        }
    }
    transpose8(v);
    __m128i lo[8], hi[8];
    idct8_lanes(v, lo, hi);
    const __m128i round1 = _mm_set1_epi32(1024);
    __m128i bad = _mm_setzero_si128();
    for (int k = 0; k < 8; k++) {
        __m128i a = _mm_srai_epi32(_mm_add_epi32(lo[k], round1), 11);
        __m128i b = _mm_srai_epi32(_mm_add_epi32(hi[k], round1), 11);
        __m128i p = _mm_packs_epi32(a, b);
        // Saturation shows as a difference after widening back.
        __m128i wa = _mm_srai_epi32(_mm_unpacklo_epi16(p, p), 16);
        __m128i wb = _mm_srai_epi32(_mm_unpackhi_epi16(p, p), 16);
        bad = _mm_or_si128(bad, _mm_or_si128(_mm_xor_si128(wa, a), _mm_xor_si128(wb, b)));
        v[k] = p;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(bad, _mm_setzero_si128())) != 0xFFFF) return false;
    transpose8(v);
    idct8_lanes(v, lo, hi);
    const __m128i round2 = _mm_set1_epi32(131072);
    const __m128i shift = _mm_set1_epi16(128);
    __m128i rowv[8];
    for (int k = 0; k < 8; k++) {
        __m128i a = _mm_srai_epi32(_mm_add_epi32(lo[k], round2), 18);
        __m128i b = _mm_srai_epi32(_mm_add_epi32(hi[k], round2), 18);
        rowv[k] = _mm_add_epi16(_mm_packs_epi32(a, b), shift);
    }
    for (int k = 0; k < 8; k += 2)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k * 8), _mm_packus_epi16(rowv[k], rowv[k + 1]));
    return true;
}

#endif

#if !JD_X86
bool jd_idct_bounded_sse2(const int16_t*, uint8_t*, int, const uint8_t*)
{
    return false;
}
#endif
