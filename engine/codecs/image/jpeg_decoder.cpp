// JPEG decoder: frame set-up, scans, MCU decoding, line output and the
// loader into a tfs_image.
#include "engine/codecs/image/jpeg_decoder.h"
#include "engine/codecs/image/jpeg_color_line.h"
#include "engine/codecs/image/jpeg_wide_bits.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "engine/codecs/image/tfs_image.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttext.h"
#include "platform/platform.h"

namespace {

inline int16_t low16_product(int a, int b)
{
    return static_cast<int16_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

struct scan_layout {
    int max_blocks, mcu_w, mcu_h;
};
constexpr scan_layout kLayouts[5] = {{1, 8, 8}, {3, 8, 8}, {4, 16, 8}, {4, 8, 16}, {6, 16, 16}};

// Block positions inside a scan or a delivered MCU row.
struct block_walk {
    int col[4];
    int col_off, row_off;
};

inline void walk_row_start(block_walk* w)
{
    std::memset(w, 0, sizeof *w);
}

// Position of the next block of component c; advances the walk.
inline void walk_next(const jd_state* st, block_walk* w, int c, const int* block_row, int* x, int* y)
{
    if (st->scan_components == 1) {
        *x = w->col[c]++;
        *y = block_row[c];
        return;
    }
    *x = w->col[c] + w->col_off;
    *y = block_row[c] + w->row_off;
    if (++w->col_off == st->comp_h_samp[c]) {
        w->col_off = 0;
        if (++w->row_off == st->comp_v_samp[c]) {
            w->row_off = 0;
            w->col[c] += st->comp_h_samp[c];
        }
    }
}

inline void walk_row_end(const jd_state* st, int* block_row)
{
    if (st->scan_components == 1) {
        block_row[st->scan_comp_list[0]]++;
        return;
    }
    for (int i = 0; i < st->scan_components; i++) {
        int c = st->scan_comp_list[i];
        block_row[c] += st->comp_v_samp[c];
    }
}

void check_frame(jd_state* st)
{
    const int* h = st->comp_h_samp;
    const int* v = st->comp_v_samp;
    if (st->frame_components == 1) {
        if (h[0] != 1 || v[0] != 1) jd_fail(JD_ERR_SAMPLING, st);
        st->scan_type = 0;
    } else if (st->frame_components == 3) {
        if (h[1] != 1 || v[1] != 1 || h[2] != 1 || v[2] != 1) jd_fail(JD_ERR_SAMPLING, st);
        if (h[0] == 1 && v[0] == 1)
            st->scan_type = 1;
        else if (h[0] == 2 && v[0] == 1)
            st->scan_type = 2;
        else if (h[0] == 1 && v[0] == 2)
            st->scan_type = 3;
        else if (h[0] == 2 && v[0] == 2)
            st->scan_type = 4;
        else
            jd_fail(JD_ERR_SAMPLING, st);
    } else {
        jd_fail(JD_ERR_COMPONENTS, st);
    }
    const scan_layout& l = kLayouts[st->scan_type];
    st->max_blocks_per_mcu = l.max_blocks;
    st->mcu_width = l.mcu_w;
    st->mcu_height = l.mcu_h;
    // Three components hold red, green and blue when an Adobe segment says
    // they were stored untransformed, or, without that segment and without
    // a JFIF one, when their identifiers are 'R', 'G', 'B'.
    if (st->frame_components == 3) {
        if (st->adobe_transform >= 0)
            st->rgb = st->adobe_transform == 0;
        else
            st->rgb = !st->saw_jfif && st->comp_id[0] == 'R' && st->comp_id[1] == 'G' && st->comp_id[2] == 'B';
    }
}

// Bytes of the input not yet taken by the decoder, or -1 when the size of
// the input is not known.
int64_t data_left(const jd_state* st)
{
    int64_t size = tfs_get_fd_file_size(st->descriptor);
    int64_t pos = tfs_tell(st->descriptor);
    if (size <= 0 || pos < 0 || pos > size) return -1;
    return size - pos + st->input_left;
}

// Coefficient memory a progressive frame needs beyond what its data could
// fill is refused above this size (smaller frames are taken as they come).
constexpr uint64_t kFreeCoefficientBytes = 8u << 20;

// Bounds the work and the memory of a frame by what its data can hold.
// Every block of a sequential scan takes two bits at least (a DC code and
// an end of block), and every block of a progressive component at least
// one (its first DC scan), so a frame claiming more blocks than that is cut
// short or damaged: a sequential one ends where its data must end, a
// progressive one (whose every coefficient is held) is refused when large.
void bound_by_data(jd_state* st)
{
    st->mcu_rows_cap = st->mcus_per_col;
    int64_t left = data_left(st);
    if (left < 0) return;
    uint64_t bits = static_cast<uint64_t>(left) * 8;
    if (!st->progressive) {
        uint64_t row_bits = 2ull * static_cast<uint64_t>(st->max_blocks_per_mcu) * static_cast<uint64_t>(st->mcus_per_row);
        uint64_t rows = bits / row_bits + 1;
        if (rows < static_cast<uint64_t>(st->mcus_per_col)) st->mcu_rows_cap = static_cast<int>(rows);
        return;
    }
    int hmax = 1, vmax = 1;
    for (int c = 0; c < st->frame_components; c++) {
        hmax = std::max(hmax, st->comp_h_samp[c]);
        vmax = std::max(vmax, st->comp_v_samp[c]);
    }
    uint64_t coded = 0, held = 0;
    for (int c = 0; c < st->frame_components; c++) {
        uint64_t across = static_cast<uint64_t>(((st->width * st->comp_h_samp[c] + hmax - 1) / hmax + 7) / 8);
        uint64_t down = static_cast<uint64_t>(((st->height * st->comp_v_samp[c] + vmax - 1) / vmax + 7) / 8);
        coded += across * down;
        held += static_cast<uint64_t>(st->comp_h_samp[c]) * st->mcus_per_row * st->comp_v_samp[c] * st->mcus_per_col;
    }
    if (held * 130 > kFreeCoefficientBytes && coded > bits) jd_fail(JD_ERR_TOO_LITTLE_DATA, st);
}

jd_coeff_buffer* new_coeff_buffer(jd_state* st, int c, int block_w, int block_size)
{
    auto* b = static_cast<jd_coeff_buffer*>(jd_pool_alloc(st, sizeof(jd_coeff_buffer), true));
    b->blocks_across = st->comp_h_samp[c] * st->mcus_per_row;
    b->blocks_down = st->comp_v_samp[c] * st->mcus_per_col;
    b->block_width = block_w;
    b->block_height = block_w;
    b->block_size = block_size;
    uint64_t bytes = static_cast<uint64_t>(b->blocks_across) * b->blocks_down * block_size;
    if (bytes > 0x7FFF0000u) jd_fail(JD_ERR_MEMORY, st);
    // Every byte is cleared here and then written scan after scan: offer
    // the block as large pages, faulted in at once, before clearing it.
    b->data = static_cast<uint8_t*>(jd_pool_alloc(st, static_cast<uint32_t>(bytes), false));
    plat_memory_prefer_large_pages(b->data, bytes);
    std::memset(b->data, 0, bytes);
    return b;
}

// After a progressive scan: a scan that ended early, or whose blocks took
// bits past the data's end, leaves the picture cut.  The reader is then
// made ready for the marker search.
void end_progressive_scan(jd_state* st, bool ended)
{
    if (ended || jd_fill_used(st)) st->cut = 1;
    jd_prime_bits(st, false);
}

void decode_progressive_scans(jd_state* st)
{
    for (int c = 0; c < st->frame_components; c++) {
        st->dc_coeffs[c] = new_coeff_buffer(st, c, 1, 2);
        st->ac_coeffs[c] = new_coeff_buffer(st, c, 8, 128);
    }
    while (jd_next_scan(st)) {
        int ss = st->spectral_start, se = st->spectral_end;
        int ah = st->approx_high, al = st->approx_low;
        if (ss > se || se > 63) jd_fail(JD_ERR_SPECTRAL, st);
        if (ss == 0 && se != 0) jd_fail(JD_ERR_SPECTRAL, st);
        if (ss > 0 && st->scan_components != 1) jd_fail(JD_ERR_SPECTRAL, st);
        if (ah > 0 && al != ah - 1) jd_fail(JD_ERR_SUCCESSIVE, st);
        if (ss > 0) {
            end_progressive_scan(st, jd_decode_ac_scan(st) != 0);
            continue;
        }
        jd_block_decoder decode_block = ah == 0 ? jd_decode_block_dc_first : jd_decode_block_dc_refine;
        int block_row[4] = {};
        block_walk w;
        // Every block of a DC scan takes a bit at least: a row that finds
        // no bit of the data left ends the scan (its blocks stay as they
        // were), and so does an end of image where a restart was due.
        bool ended = false;
        for (int my = 0; my < st->scan_mcus_per_col && !ended; my++) {
            if (my > 0 && st->fill_octets && !(st->restart_interval && st->restarts_left == 0) && jd_data_spent(st)) {
                ended = true;
                break;
            }
            walk_row_start(&w);
            for (int mx = 0; mx < st->scan_mcus_per_row; mx++) {
                if (st->restart_interval && st->restarts_left == 0 && jd_process_restart(st)) {
                    ended = true;
                    break;
                }
                for (int b = 0; b < st->blocks_per_mcu; b++) {
                    int c = st->mcu_order[b], x, y;
                    walk_next(st, &w, c, block_row, &x, &y);
                    decode_block(st, c, x, y);
                }
                st->restarts_left--;
            }
            walk_row_end(st, block_row);
        }
        end_progressive_scan(st, ended);
    }
    // An end of image that only the padding past the data gave: the file
    // may have held further scans.
    if (jd_fill_used(st)) st->cut = 1;
    st->scan_components = st->frame_components;
    for (int i = 0; i < 4; i++) st->scan_comp_list[i] = i;
    jd_count_mcu_blocks(st);
    // A component that no scan reached keeps zero coefficients; give it a
    // table all the same, so delivery never reads an undefined one.
    for (int c = 0; c < st->frame_components; c++) {
        int q = st->comp_quant[c];
        if (q < 0 || q > 3) jd_fail(JD_ERR_UNDEFINED_QUANT, st);
        if (!st->quant[q]) st->quant[q] = static_cast<uint16_t*>(jd_pool_alloc(st, 128, true));
    }
}

void begin_body(jd_state* st)
{
    check_frame(st);
    st->mcus_per_row = (st->width + st->mcu_width - 1) / st->mcu_width;
    st->mcus_per_col = (st->height + st->mcu_height - 1) / st->mcu_height;
    st->pixel_bytes = st->scan_type == 0 ? 1 : 4;
    st->line_buffer_bytes = ((st->width + 15) & 0xFFF0) * st->pixel_bytes;
    st->line_bytes = st->width * st->pixel_bytes;
    st->line0 = static_cast<uint8_t*>(jd_pool_alloc(st, st->line_buffer_bytes, true));
    // Only MCU rows of two lines per Y block row convert two lines at once.
    if (st->scan_type == 3)
        st->line1 = static_cast<uint8_t*>(jd_pool_alloc(st, st->line_buffer_bytes, true));
    if (st->scan_type != 0) {
        // Y, Cb, Cr and (for two-line MCU rows) the second Y.
        st->plane_bytes = (st->width + 15) & ~15;
        st->planes = static_cast<uint8_t*>(jd_pool_alloc(st, (st->scan_type == 3 ? 4u : 3u) * st->plane_bytes, true));
    }
    st->blocks_per_row = st->max_blocks_per_mcu * st->mcus_per_row;
    st->mcu_coeffs = static_cast<int16_t*>(jd_pool_alloc(st, st->max_blocks_per_mcu * 128, false));
    for (int b = 0; b < st->max_blocks_per_mcu; b++) st->block_zag[b] = 64;
    st->expanded_blocks_per_comp = st->comp_h_samp[0] * st->comp_v_samp[0];
    st->expanded_blocks_per_mcu = st->expanded_blocks_per_comp * st->frame_components;
    st->expanded_blocks_per_row = st->expanded_blocks_per_mcu * st->mcus_per_row;
    st->dct_upsample = st->expanded_blocks_per_mcu == 12;
    int sample_blocks = st->dct_upsample ? st->expanded_blocks_per_row : st->blocks_per_row;
    st->sample_buffer = static_cast<uint8_t*>(jd_pool_alloc(st, sample_blocks * 64, false));
    st->lines_left = st->height;
    st->mcu_lines_left = 0;
    jd_build_color_tables(st);
    bound_by_data(st);

    if (st->progressive) {
        decode_progressive_scans(st);
    } else {
        if (!jd_next_scan(st)) jd_fail(JD_ERR_UNEXPECTED_MARKER, st);
        // Only one scan that interleaves the whole frame is decoded.
        if (st->scan_components != st->frame_components ||
            st->blocks_per_mcu != st->max_blocks_per_mcu ||
            st->scan_mcus_per_row != st->mcus_per_row)
            jd_fail(JD_ERR_SAMPLING, st);
    }
    st->ready = 1;
}

void transform_mcu(jd_state* st, int m)
{
    if (st->dct_upsample) {
        jd_upsample_mcu_dct(m, st);
        return;
    }
    uint8_t* out = st->sample_buffer + static_cast<size_t>(m) * st->blocks_per_mcu * 64;
    int b = 0;
    for (; b + 1 < st->blocks_per_mcu; b += 2)
        jd_idct_pair(st->mcu_coeffs + b * 64, out + b * 64, st->block_zag[b], st->mcu_coeffs + (b + 1) * 64,
                     out + (b + 1) * 64, st->block_zag[b + 1]);
    if (b < st->blocks_per_mcu) jd_idct_block(st->mcu_coeffs + b * 64, out + b * 64, st->block_zag[b]);
}

// The entropy-coded blocks of one MCU.
void decode_mcu_blocks(jd_state* st, wide_bits* reader)
{
    wide_bits bits = *reader;
    for (int b = 0; b < st->blocks_per_mcu; b++) {
        int c = st->mcu_order[b];
        const uint16_t* q = st->quant[st->comp_quant[c]];
        int16_t* p = st->mcu_coeffs + b * 64;
        // A fresh block: whatever the previous one left goes at once.
        std::memset(p, 0, 64 * sizeof *p);

        int v;
        wide_decode(st, bits, st->huff_tables[st->comp_dc_table[c]], v);
        uint32_t dc = static_cast<uint32_t>(st->last_dc[c]) + static_cast<uint32_t>(v);
        st->last_dc[c] = static_cast<int>(dc);
        p[0] = low16_product(static_cast<int>(dc), q[0]);

        const jd_huff_table* ac = st->huff_tables[st->comp_ac_table[c]];
        int k = 1;
        for (; k < 64; k++) {
            int sym = wide_decode(st, bits, ac, v);
            int r = sym >> 4;
            int s = sym & 15;
            if (s) {
                k += r;
                if (k > 63) jd_fail(JD_ERR_DECODE, st);
                p[jd_zigzag[k]] = low16_product(v, q[k]);
            } else if (r == 15) {
                if (k > 48) jd_fail(JD_ERR_DECODE, st);
                k += 15;
            } else {
                break;
            }
        }
        st->block_zag[b] = k;
    }
    *reader = bits;
}

// MCUs m onwards of the row are flat mid-gray (all coefficients zero).
void blank_mcus(jd_state* st, int m)
{
    size_t per_mcu = static_cast<size_t>(st->dct_upsample ? st->expanded_blocks_per_mcu : st->blocks_per_mcu) * 64;
    std::memset(st->sample_buffer + static_cast<size_t>(m) * per_mcu, 128,
                static_cast<size_t>(st->scan_mcus_per_row - m) * per_mcu);
}

void decode_mcu_row(jd_state* st)
{
    wide_bits bits;
    wide_load(st, &bits);
    const bool last_row = st->lines_left <= st->mcu_height;
    int m = 0;
    for (; m < st->scan_mcus_per_row; m++) {
        if (st->restart_interval && st->restarts_left == 0) {
            wide_store(st, &bits);
            int ended = jd_process_restart(st);
            wide_load(st, &bits);
            if (ended) break;
        }
        decode_mcu_blocks(st, &bits);
        transform_mcu(st, m);
        st->restarts_left--;
        // Where the reader holds bits past the data (it met a marker or the
        // data's end) and the same stretch of data goes on: when no bit of
        // the data is left, the MCUs that follow have nothing to decode,
        // and an MCU that took bits past the end is made up in part.
        if ((bits.marker_ffs | st->fill_octets) && !(last_row && m + 1 == st->scan_mcus_per_row) &&
            !(st->restart_interval && st->restarts_left == 0)) {
            wide_store(st, &bits);
            bool used = jd_fill_used(st), spent = jd_data_spent(st);
            wide_load(st, &bits);
            if (spent) {
                if (!used) m++;
                break;
            }
        }
    }
    wide_store(st, &bits);
    if (m < st->scan_mcus_per_row) {
        blank_mcus(st, m);
        st->cut = 1;
        st->rest_blank = 1;
    } else if (last_row && jd_fill_used(st)) {
        // The picture's last MCU took bits past the data's end.
        st->cut = 1;
    }
}

// 1 + the zigzag index of each natural position.
constexpr std::array<int16_t, 64> make_zag_rank()
{
    std::array<int16_t, 64> t{};
    for (int k = 0; k < 64; k++) t[jd_zigzag[k]] = static_cast<int16_t>(k + 1);
    return t;
}
alignas(16) constexpr std::array<int16_t, 64> kZagRank = make_zag_rank();

void load_mcu_row(jd_state* st)
{
    // The quantisation tables in natural order, so that a block is scaled
    // and measured in one straight pass (a zero stays zero).
    alignas(16) uint16_t natural_quant[4][64];
    for (int c = 0; c < st->frame_components; c++) {
        const uint16_t* q = st->quant[st->comp_quant[c]];
        for (int k = 0; k < 64; k++) natural_quant[c][jd_zigzag[k]] = q[k];
    }
    block_walk w;
    walk_row_start(&w);
    for (int m = 0; m < st->scan_mcus_per_row; m++) {
        for (int b = 0; b < st->blocks_per_mcu; b++) {
            int c = st->mcu_order[b], x, y;
            walk_next(st, &w, c, st->block_row, &x, &y);
            int16_t* p = st->mcu_coeffs + b * 64;
            const jd_coeff_buffer* dcb = st->dc_coeffs[c];
            const jd_coeff_buffer* acb = st->ac_coeffs[c];
            const uint8_t* dc = dcb->data + (static_cast<size_t>(y) * dcb->blocks_across + x) * 2;
            const uint8_t* acd = acb->data + (static_cast<size_t>(y) * acb->blocks_across + x) * 128;
            std::memcpy(p, acd, 128);
            std::memcpy(p, dc, 2);
            const uint16_t* qn = natural_quant[c];
            // Without branches, in 16-bit lanes, so that the compiler runs
            // the loop on vectors.
            int16_t last = 1;
            for (int n = 0; n < 64; n++) {
                int16_t v = p[n];
                auto rank = static_cast<int16_t>(kZagRank[n] & -static_cast<int16_t>(v != 0));
                last = rank > last ? rank : last;
                p[n] = low16_product(v, qn[n]);
            }
            st->block_zag[b] = last;
        }
        transform_mcu(st, m);
    }
    walk_row_end(st, st->block_row);
}

}  // namespace

namespace {

// Limits -384..639 (every sum of a sample and a colour table entry) to
// 0..255 by one lookup.
constexpr std::array<uint8_t, 1024> make_range_limit()
{
    std::array<uint8_t, 1024> t{};
    for (int i = 0; i < 1024; i++) {
        int v = i - 384;
        t[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    return t;
}
constexpr std::array<uint8_t, 1024> kRangeLimit = make_range_limit();

}  // namespace

void jd_ycc_pixel(const jd_state* st, uint8_t* d, int y, int cb, int cr)
{
    const uint8_t* limit = kRangeLimit.data() + 384;
    d[0] = limit[y + st->cr_to_r[cr]];
    d[1] = limit[y + ((st->cr_to_g[cr] + st->cb_to_g[cb]) >> 16)];
    d[2] = limit[y + st->cb_to_b[cb]];
    d[3] = 255;
}

void jd_ycc_line(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t* out, int n)
{
    if (jd_simd_level() >= 2)
        jd_ycc_line_avx2(y, cb, cr, out, n);
    else
        ycc_line_body(y, cb, cr, out, n);
}

void jd_rgb_line(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint32_t* out, int n)
{
    for (int j = 0; j < n; j++)
        out[j] = uint32_t(r[j]) << kShiftR | uint32_t(g[j]) << kShiftG | uint32_t(b[j]) << kShiftB |
                 uint32_t(255) << kShiftA;
}

namespace {

// A colour line buffer as whole pixels (pool memory, aligned to 8 bytes,
// written only this way).
inline uint32_t* pixel_words(uint8_t* line)
{
    return reinterpret_cast<uint32_t*>(line);
}

// Converts row r of the current MCU row; returns the line to deliver.
// Colour rows are first gathered into planes of Y, Cb and Cr (chroma
// widened where it covers two pixels), then converted into `dest` (the
// picture's width of pixels) when it is given, else into the line buffer.
uint8_t* convert_line(jd_state* st, int r, uint8_t* dest)
{
    const uint8_t* sb = st->sample_buffer;
    uint8_t* out = st->line0;
    if (st->scan_type == 0) {
        for (int m = 0; m < st->mcus_per_row; m++) std::memcpy(out + m * 8, sb + m * 64 + r * 8, 8);
        return out;
    }
    int n = st->mcus_per_row * st->mcu_width;
    int n_out = n;
    if (dest) {
        out = dest;
        n_out = st->width;
    }
    uint8_t* py = st->planes;
    uint8_t* pb = py + st->plane_bytes;
    uint8_t* pr = pb + st->plane_bytes;
    switch (st->scan_type) {
    case 1:
        for (int m = 0; m < st->mcus_per_row; m++) {
            const uint8_t* y = sb + m * 3 * 64 + r * 8;
            std::memcpy(py + m * 8, y, 8);
            std::memcpy(pb + m * 8, y + 64, 8);
            std::memcpy(pr + m * 8, y + 128, 8);
        }
        break;
    case 2:
        for (int m = 0; m < st->mcus_per_row; m++) {
            const uint8_t* y = sb + m * 4 * 64 + r * 8;
            std::memcpy(py + m * 16, y, 8);
            std::memcpy(py + m * 16 + 8, y + 64, 8);
            for (int j = 0; j < 16; j++) {
                pb[m * 16 + j] = y[128 + (j >> 1)];
                pr[m * 16 + j] = y[192 + (j >> 1)];
            }
        }
        break;
    case 3: {
        if (st->mcu_lines_left & 1) return st->line1;
        uint8_t* py2 = pr + st->plane_bytes;
        for (int m = 0; m < st->mcus_per_row; m++) {
            const uint8_t* blk = sb + m * 4 * 64;
            const uint8_t* y = r < 8 ? blk + r * 8 : blk + 64 + (r - 8) * 8;
            std::memcpy(py + m * 8, y, 8);
            std::memcpy(py2 + m * 8, y + 8, 8);
            std::memcpy(pb + m * 8, blk + 128 + (r >> 1) * 8, 8);
            std::memcpy(pr + m * 8, blk + 192 + (r >> 1) * 8, 8);
        }
        (st->rgb ? jd_rgb_line : jd_ycc_line)(py2, pb, pr, pixel_words(st->line1), n);
        break;
    }
    default:
        if (jd_simd_level() >= 2 && !st->rgb) {
            jd_ycc_row_2x2_avx2(sb, r, pixel_words(out), n_out);
            return out;
        }
        for (int m = 0; m < st->mcus_per_row; m++) {
            const uint8_t* blk = sb + m * 12 * 64 + (r < 8 ? 0 : 128) + (r & 7) * 8;
            std::memcpy(py + m * 16, blk, 8);
            std::memcpy(py + m * 16 + 8, blk + 64, 8);
            std::memcpy(pb + m * 16, blk + 256, 8);
            std::memcpy(pb + m * 16 + 8, blk + 320, 8);
            std::memcpy(pr + m * 16, blk + 512, 8);
            std::memcpy(pr + m * 16 + 8, blk + 576, 8);
        }
        break;
    }
    // Planes of red, green and blue (the same layout) are only interleaved.
    (st->rgb ? jd_rgb_line : jd_ycc_line)(py, pb, pr, pixel_words(out), n_out);
    return out;
}

void next_mcu_row(jd_state* st)
{
    if (st->progressive) {
        load_mcu_row(st);
    } else {
        // No row past the data's end, nor past what the data can hold.
        if (st->rest_blank || (st->height - st->lines_left) / st->mcu_height >= st->mcu_rows_cap) {
            st->cut = 1;
            jd_fail(JD_ERR_DATA_ENDED, st);
        }
        decode_mcu_row(st);
        if (st->lines_left <= st->mcu_height && !st->rest_blank) {
            // The last MCU row: consume the markers up to the end of image.
            jd_prime_bits(st, false);
            jd_read_markers(st);
        }
    }
    st->mcu_lines_left = st->mcu_height;
}

}  // namespace

void jd_build_color_tables(jd_state* st)
{
    for (int i = 0; i < 256; i++) {
        int k = i - 128;
        st->cr_to_r[i] = (91881 * k + 32768) >> 16;
        st->cb_to_b[i] = (116130 * k + 32768) >> 16;
        st->cr_to_g[i] = -46802 * k;
        st->cb_to_g[i] = -22554 * k + 32768;
    }
}

void jd_count_mcu_blocks(jd_state* st)
{
    int hmax = 0, vmax = 0;
    for (int c = 0; c < st->frame_components; c++) {
        if (st->comp_h_samp[c] > hmax) hmax = st->comp_h_samp[c];
        if (st->comp_v_samp[c] > vmax) vmax = st->comp_v_samp[c];
    }
    if (hmax == 0 || vmax == 0) jd_fail(JD_ERR_SAMPLING, st);
    for (int c = 0; c < st->frame_components; c++) {
        st->comp_h_blocks[c] = ((st->width * st->comp_h_samp[c] + hmax - 1) / hmax + 7) / 8;
        st->comp_v_blocks[c] = ((st->height * st->comp_v_samp[c] + vmax - 1) / vmax + 7) / 8;
    }
    if (st->scan_components == 1) {
        int c = st->scan_comp_list[0];
        st->scan_mcus_per_row = st->comp_h_blocks[c];
        st->scan_mcus_per_col = st->comp_v_blocks[c];
        st->mcu_order[0] = c;
        st->blocks_per_mcu = 1;
        return;
    }
    st->scan_mcus_per_row = ((st->width + 7) / 8 + hmax - 1) / hmax;
    st->scan_mcus_per_col = ((st->height + 7) / 8 + vmax - 1) / vmax;
    int n = 0;
    for (int i = 0; i < st->scan_components; i++) {
        int c = st->scan_comp_list[i];
        for (int k = 0; k < st->comp_h_samp[c] * st->comp_v_samp[c]; k++) {
            if (n >= JD_MAX_BLOCKS_IN_MCU) jd_fail(JD_ERR_SAMPLING, st);
            st->mcu_order[n++] = c;
        }
    }
    st->blocks_per_mcu = n;
}

int jd_next_scan(jd_state* st)
{
    int marker = jd_read_markers(st);
    if (marker == 0xD9) return 0;
    if (marker != 0xDA) jd_fail(JD_ERR_UNEXPECTED_MARKER, st);

    int len = static_cast<int>(jd_get_bits(st, 16));
    int ns = static_cast<int>(jd_get_bits(st, 8));
    if (ns < 1 || ns > 4 || len != 6 + 2 * ns) jd_fail(JD_ERR_SOS_LENGTH, st);
    for (int i = 0; i < ns; i++) {
        int id = static_cast<int>(jd_get_bits(st, 8));
        int c = 0;
        while (c < st->frame_components && st->comp_id[c] != id) c++;
        if (c == st->frame_components) jd_fail(JD_ERR_SOS_COMP_ID, st);
        // A component named twice would walk past its coefficient rows.
        for (int j = 0; j < i; j++)
            if (st->scan_comp_list[j] == c) jd_fail(JD_ERR_SOS_LENGTH, st);
        int t = static_cast<int>(jd_get_bits(st, 8));
        st->scan_comp_list[i] = c;
        st->comp_dc_table[c] = t >> 4;
        st->comp_ac_table[c] = 4 + (t & 15);
    }
    st->spectral_start = static_cast<int>(jd_get_bits(st, 8));
    st->spectral_end = static_cast<int>(jd_get_bits(st, 8));
    st->approx_high = static_cast<int>(jd_get_bits(st, 4));
    st->approx_low = static_cast<int>(jd_get_bits(st, 4));
    if (!st->progressive) {
        st->spectral_start = 0;
        st->spectral_end = 63;
    }
    st->scan_components = ns;
    jd_count_mcu_blocks(st);

    for (int i = 0; i < ns; i++) {
        int c = st->scan_comp_list[i];
        int dc = st->comp_dc_table[c], ac = st->comp_ac_table[c];
        if (st->spectral_start == 0 && (dc > 3 || !st->huff_counts[dc])) jd_fail(JD_ERR_UNDEFINED_HUFF, st);
        if (st->spectral_end > 0 && (ac > 7 || !st->huff_counts[ac])) jd_fail(JD_ERR_UNDEFINED_HUFF, st);
    }
    for (int slot = 0; slot < 8; slot++) {
        if (!st->huff_counts[slot]) continue;
        if (!st->huff_tables[slot])
            st->huff_tables[slot] = static_cast<jd_huff_table*>(jd_pool_alloc(st, jd_huff_table_bytes(st), false));
        jd_build_huff_lookup(slot, st->huff_tables[slot], st);
    }
    for (int i = 0; i < ns; i++) {
        int q = st->comp_quant[st->scan_comp_list[i]];
        if (q < 0 || q > 3 || !st->quant[q]) jd_fail(JD_ERR_UNDEFINED_QUANT, st);
    }
    for (int& d : st->last_dc) d = 0;
    st->eob_run = 0;
    if (st->restart_interval) {
        st->restarts_left = st->restart_interval;
        st->next_restart = 0;
    }
    // Hand the look-ahead bytes of the header reader back to the input so
    // the entropy-coded data starts right after the header.
    if (st->bit_count == 16) jd_push_byte(st, static_cast<int>(st->bit_buffer & 0xFF));
    if (st->bit_count >= 8) jd_push_byte(st, static_cast<int>((st->bit_buffer >> 8) & 0xFF));
    jd_push_byte(st, static_cast<int>((st->bit_buffer >> 16) & 0xFF));
    jd_push_byte(st, static_cast<int>(st->bit_buffer >> 24));
    jd_prime_bits(st, true);
    return 1;
}

int jd_begin_decoding(jd_state* st)
{
    if (st->ready) return 0;
    // A failed record, or one already released by jd_deinit.
    if (st->status || !st->descriptor) return -1;
    if (setjmp(st->jump_point)) return -1;
    begin_body(st);
    return 0;
}

int jd_decode(const void** line, int* line_len, jd_state* st)
{
    return jd_decode_into(nullptr, line, line_len, st);
}

int jd_decode_into(uint8_t* dest, const void** line, int* line_len, jd_state* st)
{
    if (st->status || !st->ready) return -1;
    if (st->lines_left == 0) return 1;
    if (st->mcu_lines_left == 0) {
        if (setjmp(st->jump_point)) return -1;
        next_mcu_row(st);
    }
    *line = convert_line(st, st->mcu_height - st->mcu_lines_left, dest);
    *line_len = st->line_bytes;
    st->lines_left--;
    st->mcu_lines_left--;
    return 0;
}

const char* jd_status_text(int status)
{
    switch (status) {
    case JD_ERR_HUFF_TOO_MANY:
    case JD_ERR_HUFF_TABLE_NUM:
    case JD_ERR_DHT_LENGTH:
        return ttext_tr("a Huffman table is damaged");
    case JD_ERR_DQT_LENGTH:
    case JD_ERR_DQT_TABLE_NUM:
    case JD_ERR_DQT_SHORT:
        return ttext_tr("a quantisation table is damaged");
    case JD_ERR_PRECISION:
        return ttext_tr("its samples are not 8 bits deep (12-bit pictures are not supported)");
    case JD_ERR_HEIGHT:
        return ttext_tr("its height is 0 or above 16384 pixels");
    case JD_ERR_WIDTH:
        return ttext_tr("its width is 0 or above 16384 pixels");
    case JD_ERR_TOO_MANY_COMPS:
    case JD_ERR_COMPONENTS:
        return ttext_tr("only gray and three-component colour pictures are supported (not CMYK)");
    case JD_ERR_SOF_LENGTH:
    case JD_ERR_SEGMENT_LENGTH:
    case JD_ERR_DRI_LENGTH:
    case JD_ERR_SOS_LENGTH:
    case JD_ERR_SOS_COMP_ID:
        return ttext_tr("a header segment is damaged");
    case JD_ERR_ARITHMETIC:
        return ttext_tr("arithmetic coding is not supported");
    case JD_ERR_UNEXPECTED_MARKER:
        return ttext_tr("a marker stands where it does not belong (a damaged file)");
    case JD_ERR_NO_SOI:
        return ttext_tr("it is not a JPEG picture (no start of image)");
    case JD_ERR_UNSUPPORTED_FRAME:
        return ttext_tr("lossless and hierarchical pictures are not supported");
    case JD_ERR_UNDEFINED_QUANT:
        return ttext_tr("a scan uses a quantisation table that is not defined");
    case JD_ERR_UNDEFINED_HUFF:
        return ttext_tr("a scan uses a Huffman table that is not defined");
    case JD_ERR_SAMPLING:
        return ttext_tr("its colour sampling is not supported");
    case JD_ERR_DECODE:
        return ttext_tr("the picture data is damaged");
    case JD_ERR_RESTART:
        return ttext_tr("the picture data is damaged (a restart marker is missing)");
    case JD_ERR_SPECTRAL:
    case JD_ERR_SUCCESSIVE:
        return ttext_tr("a progressive scan is damaged");
    case JD_ERR_INPUT:
        return ttext_tr("the file cannot be read");
    case JD_ERR_MEMORY:
        return ttext_tr("there is not enough memory");
    case JD_ERR_DATA_ENDED:
        return ttext_tr("the file ends before the picture does");
    case JD_ERR_TOO_LITTLE_DATA:
        return ttext_tr("the file holds far too little data for the picture it claims (cut short or damaged)");
    default:
        return ttext_tr("the file is damaged");
    }
}

// ------------------------------------------------------------------ loader

namespace {

void say(char* why, size_t why_size, const char* text)
{
    if (why && why_size) std::snprintf(why, why_size, "%s", text);
}

}  // namespace

int tfs_load_jpeg(void* user, const char* name, int fd, tfs_image* image)
{
    return tfs_load_jpeg_why(user, name, fd, image, nullptr, 0);
}

int tfs_load_jpeg_why(void* user, const char* name, int fd, tfs_image* image, char* why, size_t why_size)
{
    say(why, why_size, "");
    if (name && !fd) fd = tfs_open(user, name, "rb");
    if (!fd) {
        say(why, why_size, ttext_tr("the file cannot be opened"));
        return -1;
    }
    int bpp = image ? tfs_image_pixel_bytes(image->format) : 0;
    int result = -1;
    uint8_t* pixels = nullptr;
    jd_state state;
    jd_state* st = &state;
    if (!bpp) say(why, why_size, ttext_tr("no such pixel format"));
    if (bpp) {
        int status = jd_init(fd, st);
        if (status) {
            tlog_printf("JPEG loading: jd_init() error %d\n", status);
            say(why, why_size, jd_status_text(status));
        } else {
            image->height = st->height;
            image->width = st->width;
            if (jd_begin_decoding(st)) {
                tlog_printf("JPEG loading: jd_begin_decoding() error %d\n", st->status);
                say(why, why_size, jd_status_text(st->status));
            } else {
                // A sequential frame has no rows past what its data can
                // hold: the block is made for those.
                int room = st->height;
                if (!st->progressive) room = std::min(room, st->mcu_rows_cap * st->mcu_height);
                size_t row_bytes = static_cast<size_t>(st->width) * bpp;
                uint64_t size = static_cast<uint64_t>(row_bytes) * room;
                pixels = static_cast<uint8_t*>(tmem_new(static_cast<uint32_t>(size), "tfs_load_jpeg"));
                if (pixels) plat_memory_prefer_large_pages(pixels, size);  // written once, front to back
                else say(why, why_size, jd_status_text(JD_ERR_MEMORY));
                bool color = st->frame_components == 3;
                // Colour lines in the wanted layout are converted in place.
                bool direct = color && image->format == TFS_PIXEL_RGBA32;
                int row = 0;
                for (; pixels && row < room; row++) {
                    const void* line;
                    int len;
                    uint8_t* dst = pixels + static_cast<size_t>(row) * row_bytes;
                    if (jd_decode_into(direct ? dst : nullptr, &line, &len, st) != 0) {
                        // The rows before the data's end are the picture.
                        if (st->status == JD_ERR_DATA_ENDED && row > 0) break;
                        tlog_printf("JPEG loading: jd_decode() error %d\n", st->status);
                        if (st->status == JD_ERR_DATA_ENDED)
                            say(why, why_size, ttext_tr("the file ends before the picture's first row"));
                        else
                            say(why, why_size, jd_status_text(st->status));
                        tmem_free(pixels);
                        pixels = nullptr;
                        break;
                    }
                    const auto* src = static_cast<const uint8_t*>(line);
                    if (src == dst) continue;
                    // Lines already in the wanted layout are copied whole.
                    if (direct || (!color && image->format == TFS_PIXEL_GRAY8)) {
                        std::memcpy(dst, src, static_cast<size_t>(len));
                        continue;
                    }
                    for (int x = 0; x < st->width; x++, dst += bpp) {
                        if (color)
                            tfs_image_put_rgb(dst, image->format, src[x * 4], src[x * 4 + 1], src[x * 4 + 2], 255);
                        else
                            tfs_image_put_gray(dst, image->format, src[x]);
                    }
                }
                if (pixels) {
                    result = 0;
                    if (row < st->height) {
                        // Cut to the rows the data gave.
                        if (auto* cut = static_cast<uint8_t*>(tmem_resize(pixels, static_cast<uint32_t>(row_bytes * row))))
                            pixels = cut;
                        image->height = row;
                        tlog_printf("JPEG loading: the data ends after %d of %d rows\n", row, st->height);
                        if (why && why_size)
                            std::snprintf(why, why_size,
                                          ttext_tr("the file is cut short: it ends after %d of the picture's %d rows"),
                                          row, st->height);
                        result = TFS_IMAGE_CUT_SHORT;
                    } else if (st->cut) {
                        tlog_printf("JPEG loading: the data ends before the picture does\n");
                        say(why, why_size,
                            st->progressive ? ttext_tr("the file is cut short: the picture lacks detail or parts")
                                            : ttext_tr("the file is cut short: the end of the picture is flat gray"));
                        result = TFS_IMAGE_CUT_SHORT;
                    }
                    image->pixels = pixels;
                }
            }
        }
        jd_deinit(st);
    }
    if (name) tfs_close(fd);
    return result;
}
