// The example tables of ITU-T T.81 Annex K that the encoder uses:
// quantisation tables K.1 and K.2 (natural order) and Huffman tables K.3 to
// K.6 as BITS / HUFFVAL lists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace je_std_detail {

// ---------------------------------------------------- quantisation (K.1, K.2)

inline constexpr uint8_t kLumaQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};

// The chrominance table is 99 outside its top-left 4x4 corner.
inline constexpr std::array<uint8_t, 64> make_chroma_quant()
{
    constexpr uint8_t corner[4][4] = {{17, 18, 24, 47}, {18, 21, 26, 66}, {24, 26, 56, 99}, {47, 66, 99, 99}};
    std::array<uint8_t, 64> t{};
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) t[r * 8 + c] = (r < 4 && c < 4) ? corner[r][c] : 99;
    return t;
}
inline constexpr std::array<uint8_t, 64> kChromaQuant = make_chroma_quant();

// ----------------------------------------------------- Huffman (K.3 - K.6)

struct huff_spec {
    uint8_t bits[17];
    uint8_t values[256];
};

// DC tables: the categories 0..11 in order.
inline constexpr huff_spec make_dc(std::array<uint8_t, 17> bits)
{
    huff_spec h{};
    for (int i = 0; i < 17; i++) h.bits[i] = bits[i];
    for (int i = 0; i < 12; i++) h.values[i] = static_cast<uint8_t>(i);
    return h;
}

// AC tables: the listed symbols of the shorter codes, then every remaining
// run/size symbol (EOB, ZRL and sizes 1..10) in increasing order, which is
// how both example tables fill their 16-bit codes.
template <size_t N>
inline constexpr huff_spec make_ac(std::array<uint8_t, 17> bits, const uint8_t (&head)[N])
{
    huff_spec h{};
    for (int i = 0; i < 17; i++) h.bits[i] = bits[i];
    size_t n = 0;
    for (; n < N; n++) h.values[n] = head[n];
    for (int sym = 0; sym < 256; sym++) {
        int size = sym & 15;
        bool valid = (size >= 1 && size <= 10) || sym == 0x00 || sym == 0xF0;
        bool listed = false;
        for (size_t i = 0; i < N; i++) listed = listed || head[i] == sym;
        if (valid && !listed) h.values[n++] = static_cast<uint8_t>(sym);
    }
    return h;
}

inline constexpr uint8_t kAcLumaHead[] = {
    0x01, 0x02,                          // 2 bits
    0x03,                                // 3
    0x00, 0x04, 0x11,                    // 4
    0x05, 0x12, 0x21,                    // 5
    0x31, 0x41,                          // 6
    0x06, 0x13, 0x51, 0x61,              // 7
    0x07, 0x22, 0x71,                    // 8
    0x14, 0x32, 0x81, 0x91, 0xA1,        // 9
    0x08, 0x23, 0x42, 0xB1, 0xC1,        // 10
    0x15, 0x52, 0xD1, 0xF0,              // 11
    0x24, 0x33, 0x62, 0x72,              // 12
    0x82,                                // 15
};

inline constexpr uint8_t kAcChromaHead[] = {
    0x00, 0x01,                                // 2 bits
    0x02,                                      // 3
    0x03, 0x11,                                // 4
    0x04, 0x05, 0x21, 0x31,                    // 5
    0x06, 0x12, 0x41, 0x51,                    // 6
    0x07, 0x61, 0x71,                          // 7
    0x13, 0x22, 0x32, 0x81,                    // 8
    0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1,  // 9
    0x09, 0x23, 0x33, 0x52, 0xF0,              // 10
    0x15, 0x62, 0x72, 0xD1,                    // 11
    0x0A, 0x16, 0x24, 0x34,                    // 12
    0xE1,                                      // 14
    0x25, 0xF1,                                // 15
};

inline constexpr huff_spec kStdHuff[4] = {
    make_dc({0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}),
    make_dc({0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}),
    make_ac({0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125}, kAcLumaHead),
    make_ac({0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 119}, kAcChromaHead),
};

inline constexpr int bits_total(const huff_spec& h)
{
    int n = 0;
    for (int i = 1; i <= 16; i++) n += h.bits[i];
    return n;
}
static_assert(bits_total(kStdHuff[0]) == 12 && bits_total(kStdHuff[1]) == 12);
static_assert(bits_total(kStdHuff[2]) == 162 && bits_total(kStdHuff[3]) == 162);
static_assert(kStdHuff[2].values[161] == 0xFA && kStdHuff[3].values[161] == 0xFA);

}  // namespace je_std_detail

// Quantisation base tables in natural order: 0 luminance, 1 chrominance.
inline constexpr std::array<const uint8_t*, 2> je_std_quant = {je_std_detail::kLumaQuant,
                                                               je_std_detail::kChromaQuant.data()};
// Huffman tables: 0 DC luminance, 1 DC chrominance, 2 AC luminance, 3 AC chrominance.
inline constexpr const je_std_detail::huff_spec* je_std_huff = je_std_detail::kStdHuff;
