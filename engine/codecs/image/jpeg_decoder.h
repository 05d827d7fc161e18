// The JPEG decoder: baseline, extended sequential and progressive Huffman
// frames with 8-bit samples, one component (gray) or three (Y, Cb, Cr).
//
// All state of one decode lives in a jd_state in the caller's frame.
// Failures leave through jd_fail, which stores the status, releases the
// memory pool and long-jumps back to the entry point that was called
// (jd_init, jd_begin_decoding, jd_decode).  Every function below an entry
// point is written without objects that need destructors, so the jump skips
// nothing.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "engine/codecs/image/jpeg_tables.h"

// Status codes.
enum {
    JD_ERR_HUFF_TOO_MANY = -256,
    JD_ERR_HUFF_TABLE_NUM = -255,
    JD_ERR_DHT_LENGTH = -254,
    JD_ERR_DQT_LENGTH = -253,
    JD_ERR_DQT_TABLE_NUM = -252,
    JD_ERR_PRECISION = -251,
    JD_ERR_HEIGHT = -250,
    JD_ERR_WIDTH = -249,
    JD_ERR_TOO_MANY_COMPS = -248,
    JD_ERR_SOF_LENGTH = -247,
    JD_ERR_SEGMENT_LENGTH = -246,
    JD_ERR_DRI_LENGTH = -245,
    JD_ERR_SOS_LENGTH = -244,
    JD_ERR_SOS_COMP_ID = -243,
    JD_ERR_ARITHMETIC = -241,
    JD_ERR_UNEXPECTED_MARKER = -240,
    JD_ERR_NO_SOI = -239,
    JD_ERR_UNSUPPORTED_FRAME = -238,
    JD_ERR_DQT_SHORT = -237,
    JD_ERR_UNDEFINED_QUANT = -235,
    JD_ERR_UNDEFINED_HUFF = -234,
    JD_ERR_COMPONENTS = -232,
    JD_ERR_SAMPLING = -231,
    JD_ERR_DECODE = -230,
    JD_ERR_RESTART = -229,
    JD_ERR_SPECTRAL = -227,
    JD_ERR_SUCCESSIVE = -226,
    JD_ERR_INPUT = -225,
    JD_ERR_MEMORY = -224,
    // The data ends before the picture does: jd_decode gives no more lines
    // (those delivered hold what the data gave).
    JD_ERR_DATA_ENDED = -223,
    // A progressive frame far larger than its data could fill: its
    // coefficients are not allocated.
    JD_ERR_TOO_LITTLE_DATA = -222,
};

// A text for a status code (for the user), never null.
const char* jd_status_text(int status);

constexpr int JD_INPUT_SIZE = 8192;
constexpr int JD_INPUT_MARGIN = 128;
constexpr int JD_MAX_BLOCKS_IN_MCU = 10;

// Bits looked at by the decode-and-extend table of baseline scans.
constexpr int JD_FAST_BITS = 10;
constexpr int32_t JD_FAST_LONG = 0x40;
constexpr int32_t JD_FAST_EXTRA = 0x80;

// One built Huffman decode table.
struct jd_huff_table {
    int32_t lookup[256];        // symbol of a code of <= 8 bits, negative tree node, or 0
    int32_t lookup_extra[256];  // symbol | length << 8 [| 0x8000 | extra value << 16]
    uint8_t code_length[256];   // code length per symbol
    int32_t tree[512];          // nodes for codes longer than 8 bits
    // Per JD_FAST_BITS bits: bits used (code and extra) | symbol << 8 |
    // extended extra value << 16, when code and extra bits end within them;
    // code length | JD_FAST_EXTRA | symbol << 8 when only the code does;
    // JD_FAST_LONG otherwise.  Derived from the tables above.
    int32_t fast[1 << JD_FAST_BITS];
};

// Coefficients of one component of a progressive frame.
struct jd_coeff_buffer {
    uint8_t* data;
    int blocks_across;
    int blocks_down;
    int block_width;
    int block_height;
    int block_size;  // bytes per block: 2 (DC) or 128 (AC)
};

// A block of the decoder's memory pool.
struct jd_pool_block {
    jd_pool_block* next;
    int used;
    int capacity;
    // the data area follows (16-byte aligned)
};

struct jd_state;
using jd_block_decoder = void (*)(jd_state* st, int c, int bx, int by);

struct jd_state {
    jmp_buf jump_point;
    jd_pool_block* pool;
    int width, height;
    int descriptor;
    int progressive;
    uint8_t* huff_counts[8];
    uint8_t* huff_values[8];
    uint16_t* quant[4];
    int scan_type;
    int frame_components;
    int comp_h_samp[4], comp_v_samp[4];
    int comp_quant[4];
    int comp_id[4];
    int comp_h_blocks[4], comp_v_blocks[4];
    int scan_components;
    int scan_comp_list[4];
    int comp_dc_table[4], comp_ac_table[4];
    int spectral_start, spectral_end;
    int approx_low, approx_high;
    int mcu_width, mcu_height;
    int blocks_per_mcu;
    int blocks_per_row;
    int scan_mcus_per_row, scan_mcus_per_col;
    int mcu_order[JD_MAX_BLOCKS_IN_MCU];
    int lines_left;
    int mcu_lines_left;
    int line_bytes;
    int line_buffer_bytes;
    int pixel_bytes;
    jd_huff_table* huff_tables[8];
    jd_coeff_buffer* dc_coeffs[4];
    jd_coeff_buffer* ac_coeffs[4];
    int eob_run;
    int block_row[4];
    uint8_t* input_pos;
    int input_left;
    int pad_toggle;
    uint8_t input_ended;
    // front margin, buffer with room for the FF D9 padding, back margin
    alignas(16) uint8_t input_area[JD_INPUT_MARGIN + JD_INPUT_SIZE + JD_INPUT_MARGIN + JD_INPUT_MARGIN];
    int bit_count;
    uint32_t bit_buffer;
    int restart_interval;
    int restarts_left;
    int next_restart;
    int mcus_per_row, max_blocks_per_mcu;
    int expanded_blocks_per_mcu, expanded_blocks_per_row, expanded_blocks_per_comp;
    uint8_t dct_upsample;
    int mcus_per_col;
    int last_dc[4];
    int16_t* mcu_coeffs;
    int block_zag[JD_MAX_BLOCKS_IN_MCU];
    uint8_t* sample_buffer;
    int cr_to_r[256], cb_to_b[256], cr_to_g[256], cb_to_g[256];
    uint8_t* line0;
    uint8_t* line1;
    uint8_t* planes;  // colour lines as planes of Y, Cb, Cr (and a second Y)
    int plane_bytes;
    int status;
    uint8_t ready;
    // Colour model: a JFIF marker seen, the Adobe marker's transform (-1
    // none), and whether the three components hold red, green and blue
    // (no conversion) rather than Y, Cb and Cr.
    uint8_t saw_jfif;
    int adobe_transform;
    uint8_t rgb;
    // Bytes the bit reader was given that the data did not hold (1-bits
    // in front of a marker, the padding past the end) since it was last
    // primed.  They always come after the data's own bytes.
    int fill_octets;
    // MCU rows that the data can hold at all (each block takes at least two
    // bits); sequential frames end there.  mcus_per_col when not bounded.
    int mcu_rows_cap;
    // Set when the data ended before the picture did, though every line was
    // delivered: blocks past the end are flat (sequential), or scans were
    // cut or missing (progressive).
    uint8_t cut;
    uint8_t rest_blank;  // the current MCU row ended the data: no more rows
};

// ------------------------------------------------------------ constants

inline int jd_extend(int v, int s)
{
    // Without a branch: the sign of a coefficient cannot be guessed.
    return v + (jd_extend_offset[s & 15] & -static_cast<int>(v < jd_extend_test[s & 15]));
}

// ------------------------------------------------------------ entry points

// Clears the record, sets the failure return point and reads the stream up
// to and including the frame header.  Returns the status (0: header read).
int jd_init(int descriptor, jd_state* st);
// 0, or -1 with the code in status.
int jd_begin_decoding(jd_state* st);
// Delivers the next line: 0 (a line), 1 (no more lines) or -1.
int jd_decode(const void** line, int* line_len, jd_state* st);
// The same, converting a colour line straight into dest (room for the
// picture's width of 4-byte pixels) where it can: *line is then dest,
// otherwise the decoder's own line as jd_decode gives it.
int jd_decode_into(uint8_t* dest, const void** line, int* line_len, jd_state* st);
void jd_deinit(jd_state* st);

// ------------------------------------------------- internals (shared by the
// decoder's source files and reachable by tests)

[[noreturn]] void jd_fail(int status, jd_state* st);
void* jpgd_malloc(uint32_t size);
void* jd_pool_alloc(jd_state* st, uint32_t size, bool zero);
void jd_pool_release(jd_state* st);

void jd_refill_input(jd_state* st);
int jd_get_char(jd_state* st);
void jd_push_byte(jd_state* st, int b);
int jd_get_octet(jd_state* st);
uint32_t jd_get_bits(jd_state* st, int n);
uint32_t jd_get_bits_no_markers(jd_state* st, int n);
void jd_prime_bits(jd_state* st, bool no_markers);

int jd_read_markers(jd_state* st);
void jd_read_dht(jd_state* st);
// 0 when the expected restart marker was found and the reader restarted;
// 1 when the data ends there (an end of image, or the end of the data, in
// the marker's place).
int jd_process_restart(jd_state* st);

// The reader's bits past the data's end, once its state is in the record:
// true when it used some of them (the blocks decoded last were made up in
// part), and when no bit of the data is left at all.
inline bool jd_fill_used(const jd_state* st)
{
    return st->fill_octets * 8 > st->bit_count + 16;
}
inline bool jd_data_spent(const jd_state* st)
{
    return st->fill_octets * 8 >= st->bit_count + 16;
}
// Counts one byte of fill given to the reader.
inline void jd_count_fill(jd_state* st)
{
    if (st->fill_octets < (1 << 20)) st->fill_octets++;
}
int jd_next_scan(jd_state* st);
void jd_count_mcu_blocks(jd_state* st);

// The bit reader's state held in locals (registers) by a decoding loop;
// jd_bits_load / jd_bits_store move it from and to the record.  The
// readers below keep the record's exact steps: the same reads of the same
// sizes, refilled at the same points, so the state written back is the one
// the record would hold.
struct jd_bits {
    uint32_t buffer;
    int count;
    uint8_t* pos;
    int left;
};

inline jd_bits jd_bits_load(const jd_state* st)
{
    return {st->bit_buffer, st->bit_count, st->input_pos, st->input_left};
}

inline void jd_bits_store(jd_state* st, const jd_bits& b)
{
    st->bit_buffer = b.buffer;
    st->bit_count = b.count;
    st->input_pos = b.pos;
    st->input_left = b.left;
}

// Takes n bits like jd_get_bits_no_markers, without a call while the
// buffer holds more than n bits or the next two input bytes can simply be
// merged below the remaining ones (same steps, same state afterwards).
// Both outcomes are computed and one is kept, which spares the processor a
// guess on every read; only the rare marker bytes or the end of the input
// buffer take the call.  (The input area has margins past its data, so the
// two bytes after pos can always be read.)
inline uint32_t jd_bits_take(jd_state* st, jd_bits* b, int n)
{
    if (n <= 0) return 0;
    if (n <= 16) {
        uint32_t r = b->buffer >> (32 - n);
        int left = b->count - n;
        const uint8_t* in = b->pos;
        uint32_t c0 = in[0], c1 = in[1];
        bool refill = left <= 0;
        if (!refill || (b->left >= 2 && c0 != 0xFF && c1 != 0xFF)) {
            uint32_t kept = b->buffer << n;
            uint32_t merged = ((b->buffer << b->count) | (c0 << 8) | c1) << ((-left) & 31);
            b->buffer = refill ? merged : kept;
            b->count = refill ? left + 16 : left;
            int step = refill ? 2 : 0;
            b->pos += step;
            b->left -= step;
            return r;
        }
    }
    jd_bits_store(st, *b);
    uint32_t r = jd_get_bits_no_markers(st, n);
    *b = jd_bits_load(st);
    return r;
}

inline uint32_t jd_get_bits_fast(jd_state* st, int n)
{
    jd_bits b = jd_bits_load(st);
    uint32_t r = jd_bits_take(st, &b, n);
    jd_bits_store(st, b);
    return r;
}

// Huffman decode tables.  Progressive frames do without the
// decode-and-extend table: their tables end before it.
void jd_build_huff_lookup(int slot, jd_huff_table* t, jd_state* st);
inline uint32_t jd_huff_table_bytes(const jd_state* st)
{
    return st->progressive ? static_cast<uint32_t>(offsetof(jd_huff_table, fast)) : sizeof(jd_huff_table);
}

// Walks the tree from a negative lookup entry, reading the bits below the
// top eight of `bits`; returns the symbol and the code length in *len.
inline int jd_huff_walk_bits(const jd_huff_table* t, uint32_t bits, int node, int* len)
{
    int bit = 23;
    do {
        node = t->tree[-node - static_cast<int>((bits >> bit) & 1)];
        bit--;
    } while (node < 0 && bit >= 16);
    *len = 8 + (23 - bit);
    return node < 0 ? 0 : node;
}
int jd_huff_walk_tree(const jd_state* st, const jd_huff_table* t, int node, int* len);

// The symbol whose code starts at the top of `bits` (32 bits, at least 16
// of them valid) and the length of its code alone in *code_len.
inline int jd_huff_symbol(const jd_huff_table* t, uint32_t bits, int* code_len)
{
    int e = t->lookup_extra[bits >> 24];
    if (e < 0) return jd_huff_walk_bits(t, bits, e, code_len);
    *code_len = ((e >> 8) & 31) - ((e & 0x8000) ? (e & 15) : 0);
    return e & 0xFF;
}

// Decodes one symbol.
inline int jd_huff_decode(jd_state* st, const jd_huff_table* t)
{
    int s = t->lookup[st->bit_buffer >> 24];
    if (s >= 0) {
        jd_get_bits_fast(st, t->code_length[s]);
        return s;
    }
    int len;
    s = jd_huff_walk_tree(st, t, s, &len);
    jd_get_bits_fast(st, len);
    return s;
}

// Decodes one symbol and the extra bits its low four bits announce.
inline int jd_bits_decode_extra(jd_state* st, jd_bits* b, const jd_huff_table* t, int* extra)
{
    int e = t->lookup_extra[b->buffer >> 24];
    if (e < 0) {
        int len;
        int s = jd_huff_walk_bits(t, b->buffer, e, &len);
        jd_bits_take(st, b, len);
        *extra = static_cast<int>(jd_bits_take(st, b, s & 15));
        return s;
    }
    // An entry with its extra bits folded in holds the length of code and
    // extra bits together; either way the code and the extra bits are one
    // read when they fit the buffer.
    int n = e & 15;
    int total = ((e >> 8) & 31) + ((e & 0x8000) ? 0 : n);
    if (total <= b->count + 16) {
        uint32_t v = jd_bits_take(st, b, total);
        *extra = static_cast<int>(v & ((1u << n) - 1));
    } else {
        jd_bits_take(st, b, (e >> 8) & 31);
        *extra = static_cast<int>(jd_bits_take(st, b, n));
    }
    return e & 0xFF;
}

inline int jd_huff_decode_extra(jd_state* st, const jd_huff_table* t, int* extra)
{
    jd_bits b = jd_bits_load(st);
    int s = jd_bits_decode_extra(st, &b, t, extra);
    jd_bits_store(st, b);
    return s;
}

// Progressive block decoders.
void jd_decode_block_dc_first(jd_state* st, int c, int bx, int by);
void jd_decode_block_dc_refine(jd_state* st, int c, int bx, int by);
void jd_decode_block_ac_first(jd_state* st, int c, int bx, int by);
void jd_decode_block_ac_refine(jd_state* st, int c, int bx, int by);
// A whole AC scan (one component, blocks in raster order, restart markers
// between intervals), first or refining as the scan header says.  1 when
// the data ended before the scan did (the rest of its blocks stay as they
// were), else 0.
int jd_decode_ac_scan(jd_state* st);

// Inverse DCT of one block: 64 dequantised coefficients (natural order) to
// 64 samples; n = 1 + zigzag index of the last coefficient that may be
// nonzero.
void jd_idct_block(const int16_t* coeffs, uint8_t* out, int n);
// The same for a block whose coefficients outside the first four rows and
// columns are zero.
void jd_idct_block_4x4(const int16_t* coeffs, uint8_t* out);
// Two blocks, each as jd_idct_block (counts n0, n1) or, with corner set,
// as jd_idct_block_4x4.
void jd_idct_pair(const int16_t* c0, uint8_t* out0, int n0, const int16_t* c1, uint8_t* out1, int n1);
void jd_idct_pair_4x4(const int16_t* c0, uint8_t* out0, const int16_t* c1, uint8_t* out1);

// DCT-domain upsampling of one 2x2-subsampled MCU into twelve blocks.
void jd_upsample_mcu_dct(int m, jd_state* st);
// The 4x4 products of one chroma block with the coefficients outside the
// first `rows` rows and `cols` columns taken as zero (matrices [i][j], i the
// horizontal frequency).
void jd_upsample_pq(const int16_t* block, int32_t p[4][4], int32_t q[4][4], int rows, int cols);
void jd_upsample_rs(const int16_t* block, int32_t r[4][4], int32_t s[4][4], int rows, int cols);
// The four quadrant sample blocks (256 bytes) of one chroma block.
void jd_upsample_chroma_block(const int16_t* block, int count, uint8_t* out);

// Vector kernels: 0 plain code, 1 SSE2, 2 AVX2 (x86-64 only).  The level
// starts at the best the processor has; jd_set_simd_level lowers it (never
// above that best) and returns the previous level.  All levels give the
// same bytes.
int jd_simd_level();
int jd_set_simd_level(int level);
// The bounded transform of jd_idct_block on SSE2; false (nothing written)
// when the block needs the plain code.
bool jd_idct_bounded_sse2(const int16_t* coeffs, uint8_t* out, int rows, const uint8_t* widths);
// jd_ycc_line built for AVX2.
void jd_ycc_line_avx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t* out, int n);
// Row r (0..15) of an MCU row of a 2x2-subsampled frame straight from its
// sample blocks (per MCU four Y blocks, then the four quadrant blocks of Cb
// and of Cr) into n pixels, as jd_ycc_line would from the gathered planes.
void jd_ycc_row_2x2_avx2(const uint8_t* samples, int r, uint32_t* out, int n);
// The bounded transform for two blocks at once on AVX2.
bool jd_idct_pair_avx2(const int16_t* c0, uint8_t* out0, int rows0, const uint8_t* widths0,
                       const int16_t* c1, uint8_t* out1, int rows1, const uint8_t* widths1);

// jd_upsample_chroma_block on AVX2 for a block whose coefficients lie in
// its first `rows` rows and `cols` columns; false (out partly written) when
// the transform needs the plain code.
bool jd_upsample_chroma_avx2(const int16_t* block, int rows, int cols, uint8_t* out);

// Colour tables, and the conversion of one pixel through them into red,
// green, blue, 255.
void jd_build_color_tables(jd_state* st);
void jd_ycc_pixel(const jd_state* st, uint8_t* out, int y, int cb, int cr);
// The same conversion for n pixels from planes of Y, Cb and Cr, each pixel
// one word holding the bytes red, green, blue, 255 in memory order.
void jd_ycc_line(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t* out, int n);
// n pixels of a picture stored as red, green and blue from their planes.
void jd_rgb_line(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint32_t* out, int n);
