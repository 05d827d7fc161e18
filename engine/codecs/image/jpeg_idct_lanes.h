// The two-pass inverse DCT of jpeg_idct.cpp on vectors of 16-bit lanes,
// shared by the SSE2 and AVX2 kernels: V is __m128i (one block) or __m256i
// (two blocks, one in each 128-bit half; every operation used works within
// halves).  The including file defines, before this header, the operations
// v_unpacklo16/hi16/lo32/hi32/lo64/hi64, v_madd, v_add32, v_sub32,
// v_srai32<n>, v_packs32, v_add16, v_or, v_and, v_set1_32, v_set1_16,
// v_zero and v_all_zero for V.  Everything here has internal linkage, so each kernel file
// keeps its own copy compiled for its instruction set.
#pragma once

#include <cstdint>

namespace {

// Constants of one 8-point transform with every product term collected per
// input (the grouping of jpeg_idct.cpp; the sums wrap modulo 2^32 in both).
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

template <class V>
inline V v_pair(int a, int b)
{
    return v_set1_32(V{}, static_cast<int>((static_cast<uint32_t>(b) << 16) | static_cast<uint16_t>(a)));
}

template <class V>
inline void transpose8(V r[8])
{
    V a0 = v_unpacklo16(r[0], r[1]), a1 = v_unpackhi16(r[0], r[1]);
    V a2 = v_unpacklo16(r[2], r[3]), a3 = v_unpackhi16(r[2], r[3]);
    V a4 = v_unpacklo16(r[4], r[5]), a5 = v_unpackhi16(r[4], r[5]);
    V a6 = v_unpacklo16(r[6], r[7]), a7 = v_unpackhi16(r[6], r[7]);
    V b0 = v_unpacklo32(a0, a2), b1 = v_unpackhi32(a0, a2);
    V b2 = v_unpacklo32(a1, a3), b3 = v_unpackhi32(a1, a3);
    V b4 = v_unpacklo32(a4, a6), b5 = v_unpackhi32(a4, a6);
    V b6 = v_unpacklo32(a5, a7), b7 = v_unpackhi32(a5, a7);
    r[0] = v_unpacklo64(b0, b4);
    r[1] = v_unpackhi64(b0, b4);
    r[2] = v_unpacklo64(b1, b5);
    r[3] = v_unpackhi64(b1, b5);
    r[4] = v_unpacklo64(b2, b6);
    r[5] = v_unpackhi64(b2, b6);
    r[6] = v_unpacklo64(b3, b7);
    r[7] = v_unpackhi64(b3, b7);
}

// One 8-point transform on the lanes: x[j] holds input j of every lane;
// lo/hi receive the outputs (before descaling) of the low and high four
// lanes of each 128-bit half.
template <class V>
inline void idct8_lanes(const V x[8], V lo[8], V hi[8])
{
    const V x04[2] = {v_unpacklo16(x[0], x[4]), v_unpackhi16(x[0], x[4])};
    const V x26[2] = {v_unpacklo16(x[2], x[6]), v_unpackhi16(x[2], x[6])};
    const V x13[2] = {v_unpacklo16(x[1], x[3]), v_unpackhi16(x[1], x[3])};
    const V x57[2] = {v_unpacklo16(x[5], x[7]), v_unpackhi16(x[5], x[7])};
    const V sum04 = v_pair<V>(8192, 8192), diff04 = v_pair<V>(8192, -8192);
    const V e3k = v_pair<V>(kE26a, kE26b), e2k = v_pair<V>(kE26c, kE26d);
    V f[2][4], o[2][4];
    for (int h = 0; h < 2; h++) {
        V e0 = v_madd(x04[h], sum04), e1 = v_madd(x04[h], diff04);
        V e3 = v_madd(x26[h], e3k), e2 = v_madd(x26[h], e2k);
        f[h][0] = v_add32(e0, e3);
        f[h][3] = v_sub32(e0, e3);
        f[h][1] = v_add32(e1, e2);
        f[h][2] = v_sub32(e1, e2);
    }
    for (int k = 0; k < 4; k++) {
        const V k13 = v_pair<V>(kOdd[k][0], kOdd[k][1]), k57 = v_pair<V>(kOdd[k][2], kOdd[k][3]);
        for (int h = 0; h < 2; h++) o[h][k] = v_add32(v_madd(x13[h], k13), v_madd(x57[h], k57));
    }
    for (int h = 0; h < 2; h++) {
        V* y = h ? hi : lo;
        for (int k = 0; k < 4; k++) {
            y[k] = v_add32(f[h][k], o[h][3 - k]);
            y[7 - k] = v_sub32(f[h][k], o[h][3 - k]);
        }
    }
}

// Both passes on rows v (masked coefficient rows, 16-bit); afterwards v[k]
// holds output rows k (samples as 16-bit values, clamped later by the
// caller's pack).  False when a value between the passes leaves 16 bits.
template <class V>
inline bool idct_2d_lanes(V v[8])
{
    transpose8(v);
    V lo[8], hi[8];
    idct8_lanes(v, lo, hi);
    const V round1 = v_set1_32(V{}, 1024);
    // A value fits 16 bits when adding 2^15 leaves the upper half clear.
    const V half = v_set1_32(V{}, 32768), upper = v_set1_32(V{}, static_cast<int>(0xFFFF0000u));
    V seen = v_zero(V{});
    for (int k = 0; k < 8; k++) {
        V a = v_srai32<11>(v_add32(lo[k], round1));
        V b = v_srai32<11>(v_add32(hi[k], round1));
        seen = v_or(seen, v_or(v_add32(a, half), v_add32(b, half)));
        v[k] = v_packs32(a, b);
    }
    if (!v_all_zero(v_and(seen, upper))) return false;
    transpose8(v);
    idct8_lanes(v, lo, hi);
    const V round2 = v_set1_32(V{}, 131072);
    const V shift = v_set1_16(V{}, 128);
    for (int k = 0; k < 8; k++) {
        V a = v_srai32<18>(v_add32(lo[k], round2));
        V b = v_srai32<18>(v_add32(hi[k], round2));
        v[k] = v_add16(v_packs32(a, b), shift);
    }
    return true;
}

}  // namespace
