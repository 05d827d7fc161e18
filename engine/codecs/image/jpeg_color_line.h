// The colour conversion of one line, shared by the plain decoder and the
// AVX2 kernel file (internal linkage: each file keeps its own copy, built
// for its instruction set).
#pragma once

#include <bit>
#include <cstdint>

namespace {

inline uint32_t clamp_word(int16_t v)
{
    return static_cast<uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Byte shifts that put red, green, blue, alpha in that order in memory.
constexpr bool kLittle = std::endian::native == std::endian::little;
constexpr int kShiftR = kLittle ? 0 : 24, kShiftG = kLittle ? 8 : 16, kShiftB = kLittle ? 16 : 8,
              kShiftA = kLittle ? 24 : 0;

// n pixels from planes of Y, Cb, Cr into red, green, blue, 255.  These are
// the colour tables' formulas with the parts of the constants above 2^16
// taken out of the products (91881 = 65536 + 26345, -46802 = -65536 +
// 18734, 116130 = 131072 - 14942), which leaves 16-bit factors; the
// results equal the table lookups for every input, and the loop has no
// lookups, so the compiler can run it on several pixels at once.
inline void ycc_line_body(const uint8_t* __restrict y, const uint8_t* __restrict cb, const uint8_t* __restrict cr,
                          uint32_t* __restrict out, int n)
{
    for (int j = 0; j < n; j++) {
        auto kr = static_cast<int16_t>(cr[j] - 128), kb = static_cast<int16_t>(cb[j] - 128);
        auto v = static_cast<int16_t>(y[j]);
        int pr = kr * 26345 + 32768;
        int pg = kr * 18734 + kb * -22554 + 32768;
        int pb = kb * -14942 + 32768;
        auto r = static_cast<int16_t>(v + kr + static_cast<int16_t>(pr >> 16));
        auto g = static_cast<int16_t>(v - kr + static_cast<int16_t>(pg >> 16));
        auto b = static_cast<int16_t>(v + 2 * kb + static_cast<int16_t>(pb >> 16));
        out[j] = clamp_word(r) << kShiftR | clamp_word(g) << kShiftG | clamp_word(b) << kShiftB |
                 uint32_t(255) << kShiftA;
    }
}

}  // namespace
