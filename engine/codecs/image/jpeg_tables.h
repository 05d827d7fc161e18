// Constant tables of the JPEG codec.  Everything position-related is derived
// at compile time from the zigzag scan order (anti-diagonals of the 8x8
// block, alternating in direction, starting at the top-left corner going
// right), so the tables cannot disagree with one another.
#pragma once

#include <array>
#include <cstdint>

namespace jpeg_tables_detail {

constexpr std::array<int32_t, 64> make_zigzag()
{
    std::array<int32_t, 64> z{};
    int k = 0;
    for (int d = 0; d < 15; d++) {
        int lo = d < 8 ? 0 : d - 7;
        int hi = d < 8 ? d : 7;
        if (d & 1) {
            for (int row = lo; row <= hi; row++) z[k++] = row * 8 + (d - row);
        } else {
            for (int row = hi; row >= lo; row--) z[k++] = row * 8 + (d - row);
        }
    }
    return z;
}

constexpr std::array<int32_t, 64> zigzag = make_zigzag();

constexpr std::array<std::array<uint8_t, 8>, 64> make_row_width()
{
    std::array<std::array<uint8_t, 8>, 64> t{};
    std::array<uint8_t, 8> cur{};
    for (int k = 0; k < 64; k++) {
        int row = zigzag[k] / 8, col = zigzag[k] % 8;
        if (cur[row] < col + 1) cur[row] = static_cast<uint8_t>(col + 1);
        t[k] = cur;
    }
    return t;
}

// kind 0: rows used; kind 1: rows * 16 + columns used.
constexpr std::array<uint8_t, 64> make_extent(int kind)
{
    std::array<uint8_t, 64> t{};
    int rows = 0, cols = 0;
    for (int k = 0; k < 64; k++) {
        int row = zigzag[k] / 8, col = zigzag[k] % 8;
        if (rows < row + 1) rows = row + 1;
        if (cols < col + 1) cols = col + 1;
        t[k] = static_cast<uint8_t>(kind == 0 ? rows : rows * 16 + cols);
    }
    return t;
}

}  // namespace jpeg_tables_detail

// Zigzag index -> natural (row-major) position.
inline constexpr std::array<int32_t, 64> jd_zigzag = jpeg_tables_detail::zigzag;
// Per zigzag index k: columns used in each row by positions 0..k (0: none).
inline constexpr std::array<std::array<uint8_t, 8>, 64> jd_idct_row_width =
    jpeg_tables_detail::make_row_width();
// Per zigzag index k: rows used by positions 0..k.
inline constexpr std::array<uint8_t, 64> jd_idct_row_count = jpeg_tables_detail::make_extent(0);
// Per zigzag index k: rows * 16 + columns spanned by positions 0..k.
inline constexpr std::array<uint8_t, 64> jd_upsample_bounds = jpeg_tables_detail::make_extent(1);

// Per row width 0..8: all-ones for the columns inside it.
alignas(16) inline constexpr int16_t jd_width_mask[9][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},         {-1, 0, 0, 0, 0, 0, 0, 0},        {-1, -1, 0, 0, 0, 0, 0, 0},
    {-1, -1, -1, 0, 0, 0, 0, 0},      {-1, -1, -1, -1, 0, 0, 0, 0},     {-1, -1, -1, -1, -1, 0, 0, 0},
    {-1, -1, -1, -1, -1, -1, 0, 0},   {-1, -1, -1, -1, -1, -1, -1, 0},  {-1, -1, -1, -1, -1, -1, -1, -1},
};

// EXTEND: a category-s value v below jd_extend_test[s] becomes v + jd_extend_offset[s].
inline constexpr int32_t jd_extend_test[16] = {0,   1,   2,    4,    8,    16,   32,   64,
                                               128, 256, 512, 1024, 2048, 4096, 8192, 16384};
inline constexpr int32_t jd_extend_offset[17] = {0,     -1,    -3,    -7,     -15,    -31,
                                                 -63,   -127,  -255,  -511,   -1023,  -2047,
                                                 -4095, -8191, -16383, -32767, 0};

static_assert(jd_zigzag[2] == 8 && jd_zigzag[3] == 16 && jd_zigzag[4] == 9 && jd_zigzag[63] == 63);
static_assert(jd_idct_row_count[9] == 4 && jd_idct_row_count[10] == 5 &&
              jd_idct_row_count[20] == 6 && jd_idct_row_count[35] == 8);
static_assert(jd_upsample_bounds[0] == 17 && jd_upsample_bounds[9] == 68 &&
              jd_upsample_bounds[28] == 120 && jd_upsample_bounds[35] == 136);
