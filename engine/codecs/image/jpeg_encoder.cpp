// The JPEG encoder: row input, MCU assembly, forward DCT, quantisation,
// Huffman coding, headers and the tfs_image entry.
#include "engine/codecs/image/jpeg_encoder.h"

#include <cstring>

#include "engine/codecs/image/jpeg_std_tables.h"
#include "engine/codecs/image/jpeg_tables.h"
#include "engine/codecs/image/tfs_image.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"

// ------------------------------------------------------------ row converters

namespace {

// Clamps only the top, because the chroma sums cannot go below 1. Pure blue (0, 0, 255) gives 128
// + 128 = 256, which would wrap to 0 in a byte.
inline uint8_t limit255(int v)
{
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// 16.16 fixed point: 32768 is the rounding half. The luma weights add up to 65536, so white gives
// exactly 255 and needs no clamp. Each set of chroma weights adds up to 0, so greys land on 128.
inline void rgb_to_ycc(uint8_t* d, int r, int g, int b)
{
    d[0] = static_cast<uint8_t>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
    d[1] = limit255(((-11059 * r - 21709 * g + 32768 * b + 32768) >> 16) + 128);
    d[2] = limit255(((32768 * r - 27439 * g - 5329 * b + 32768) >> 16) + 128);
}

inline uint8_t rgb_to_y(int r, int g, int b)
{
    return static_cast<uint8_t>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
}

// A 5-bit field widened to 8 bits: c * 8 + 7, and 0 for 0.
inline int widen5(int c)
{
    // The top value 31 reaches 255 exactly and 1 becomes 15. Zero is a special case so that black
    // stays black instead of becoming 7.
    return c ? c * 8 + 7 : 0;
}

inline void unpack555(const uint8_t* src, int x, int* r, int* g, int* b)
{
    uint16_t v;
    // Copied through memcpy because a row may start at an odd address. The pixel is read in the
    // byte order of the machine, with red in bits 10 to 14.
    std::memcpy(&v, src + 2 * x, 2);
    *r = widen5((v >> 10) & 31);
    *g = widen5((v >> 5) & 31);
    *b = widen5(v & 31);
}

}  // namespace

void je_rgb555_to_ycc(uint8_t* dst, const uint8_t* src, int width)
{
    for (int x = 0; x < width; x++) {
        int r, g, b;
        unpack555(src, x, &r, &g, &b);
        rgb_to_ycc(dst + 3 * x, r, g, b);
    }
}

void je_rgb555_to_gray(uint8_t* dst, const uint8_t* src, int width)
{
    for (int x = 0; x < width; x++) {
        int r, g, b;
        unpack555(src, x, &r, &g, &b);
        dst[x] = rgb_to_y(r, g, b);
    }
}

void je_rgba_to_ycc(uint8_t* dst, const uint8_t* src, int width)
{
    for (int x = 0; x < width; x++) rgb_to_ycc(dst + 3 * x, src[4 * x], src[4 * x + 1], src[4 * x + 2]);
}

void je_rgba_to_gray(uint8_t* dst, const uint8_t* src, int width)
{
    for (int x = 0; x < width; x++) dst[x] = rgb_to_y(src[4 * x], src[4 * x + 1], src[4 * x + 2]);
}

// A grey source saved in a colour layout: 128 is the neutral chroma, so both chroma planes become
// zero after the level shift.
void je_gray_to_ycc(uint8_t* dst, const uint8_t* src, int width)
{
    for (int x = 0; x < width; x++) {
        dst[3 * x] = src[x];
        dst[3 * x + 1] = 128;
        dst[3 * x + 2] = 128;
    }
}

void je_gray_to_gray(uint8_t* dst, const uint8_t* src, int width)
{
    std::memcpy(dst, src, static_cast<size_t>(width));
}

// ------------------------------------------------------------------ output

namespace {

// Writes straight to the descriptor, past out_buf, so bytes waiting in out_buf must be flushed
// before a marker follows them. write_ok is sticky: after the first failed write nothing more is
// sent, and callers test it once at the end of their work.
void put_byte(je_encoder* e, int b)
{
    if (!e->write_ok) return;
    if (tfs_putc(b & 0xFF, e->descriptor) < 0) e->write_ok = 0;
}

void put_word(je_encoder* e, int w)
{
    put_byte(e, w >> 8);
    put_byte(e, w);
}

// The fill is worked out from out_left, so an empty buffer writes nothing. The buffer is reset
// even after a failed write, which lets emit_byte continue within bounds while write_ok carries
// the error.
void flush_out_buf(je_encoder* e)
{
    size_t n = sizeof e->out_buf - static_cast<size_t>(e->out_left);
    if (n && e->write_ok && tfs_write(e->out_buf, 1, n, e->descriptor) != n) e->write_ok = 0;
    e->out_pos = e->out_buf;
    e->out_left = static_cast<int>(sizeof e->out_buf);
}

inline void emit_byte(je_encoder* e, uint8_t c)
{
    *e->out_pos++ = c;
    if (--e->out_left == 0) flush_out_buf(e);
}

// Appends len bits (the low bits of code) below the pending ones.
inline void put_bits(je_encoder* e, uint32_t code, int len)
{
    // bit_buffer is a 24-bit window with pending bits at its top. At most 7 bits wait between
    // calls, so a 16-bit code makes 23 and still fits. With 3 bits pending and len 4, bit_count
    // becomes 7 and the code is shifted left by 17, directly below the old bits.
    e->bit_count += len;
    e->bit_buffer |= (code & ((1u << len) - 1)) << (24 - e->bit_count);
    while (e->bit_count >= 8) {
        uint8_t c = static_cast<uint8_t>(e->bit_buffer >> 16);
        emit_byte(e, c);
        // In entropy-coded data a 0xFF byte would read as the start of a marker, so a zero byte is
        // stuffed after it.
        if (c == 0xFF) emit_byte(e, 0);
        e->bit_buffer <<= 8;
        e->bit_buffer &= 0xFFFFFFu;
        e->bit_count -= 8;
    }
}

// The number of bits in the magnitude: 0 gives 0, 1 gives 1, and -5 gives 3. Zero is handled apart
// because __builtin_clz is undefined for it.
inline int category(int v)
{
    unsigned a = static_cast<unsigned>(v < 0 ? -v : v);
    return a ? 32 - __builtin_clz(a) : 0;
}

// --------------------------------------------------------- forward DCT

inline int32_t mul16(int32_t a, int32_t c)
{
    // Only the low 16 bits of a take part, so every sum passed in must fit a signed 16-bit value.
    // The product then fits 32 bits.
    return static_cast<int32_t>(static_cast<int16_t>(a)) * c;
}

inline int32_t descale(int32_t x, int n)
{
    // Adds half the divisor before the arithmetic shift, so halves round upwards: descale(48, 5)
    // is 2 and descale(-48, 5) is -1.
    return (x + (1 << (n - 1))) >> n;
}

// One 8-point pass over d[0], d[stride], ...: first the rows (outputs 0
// and 4 scaled up by 4, the others descaled by 11), then the columns
// (descaled by 5 and 18) back to the scale of the standard.
void fdct_1d(int32_t* d, int stride, bool columns)
{
    // All eight inputs are read into sums and differences before any output is stored, which is
    // what allows the pass to work in place. The sums t0 to t3 give the even outputs, the
    // differences t4 to t7 the odd ones.
    int32_t t0 = d[0] + d[7 * stride], t7 = d[0] - d[7 * stride];
    int32_t t1 = d[stride] + d[6 * stride], t6 = d[stride] - d[6 * stride];
    int32_t t2 = d[2 * stride] + d[5 * stride], t5 = d[2 * stride] - d[5 * stride];
    int32_t t3 = d[3 * stride] + d[4 * stride], t4 = d[3 * stride] - d[4 * stride];

    int32_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
    // The multipliers are fractions scaled by 2^13. The row pass keeps 2 extra bits of precision,
    // so it shifts by 13 - 2 = 11. The column pass removes those 2 bits and a further factor of 8:
    // 13 + 2 + 3 = 18. Outputs 0 and 4 have no multiplier and shift by 2 + 3 = 5.
    const int odd_shift = columns ? 18 : 11;
    if (columns) {
        d[0] = descale(t10 + t11, 5);
        d[4 * stride] = descale(t10 - t11, 5);
    } else {
        d[0] = (t10 + t11) * 4;
        d[4 * stride] = (t10 - t11) * 4;
    }
    // One shared product serves both outputs: output 2 is t13 * 10703 + t12 * 4433, and output 6
    // is t13 * 4433 - t12 * 10704, before descaling.
    int32_t z1 = mul16(t12 + t13, 4433);
    d[2 * stride] = descale(z1 + mul16(t13, 6270), odd_shift);
    d[6 * stride] = descale(z1 + mul16(t12, -15137), odd_shift);

    // The odd half shares its products in the same way: z5 goes into m3 and m4, and each of m1 to
    // m4 is used in two outputs. Changing one constant therefore alters several coefficients.
    int32_t s1 = t4 + t7, s2 = t5 + t6, s3 = t4 + t6, s4 = t5 + t7;
    int32_t z5 = mul16(s3 + s4, 9633);
    int32_t a4 = mul16(t4, 2446), a5 = mul16(t5, 16819), a6 = mul16(t6, 25172), a7 = mul16(t7, 12299);
    int32_t m1 = mul16(s1, -7373), m2 = mul16(s2, -20995);
    int32_t m3 = mul16(s3, -16069) + z5, m4 = mul16(s4, -3196) + z5;
    d[7 * stride] = descale(a4 + m1 + m3, odd_shift);
    d[5 * stride] = descale(a5 + m2 + m4, odd_shift);
    d[3 * stride] = descale(a6 + m2 + m3, odd_shift);
    d[stride] = descale(a7 + m1 + m4, odd_shift);
}

}  // namespace

// Transforms e->sample in place, so a loader must refill it before each call. The same work runs
// in both passes; only the last step differs, counting symbols in pass 1 and writing bits in pass
// 2.
void je_code_block(int component, je_encoder* e)
{
    // Rows must come first, since the column pass removes the scaling they leave. A block of all
    // ones gives 32 at the head of each row, then (8 * 32 + 16) >> 5 = 8 as the DC term.
    for (int r = 0; r < 8; r++) fdct_1d(e->sample + r * 8, 1, false);
    for (int c = 0; c < 8; c++) fdct_1d(e->sample + c, 8, true);

    const int32_t* q = e->quant[component ? 1 : 0];
    // k runs in zigzag order, the order in which q is stored; jd_zigzag turns it into a position
    // in the block. Division works on the magnitude, so rounding is symmetric: with qk 10, 25
    // becomes 3 and -25 becomes -3.
    for (int k = 0; k < 64; k++) {
        int32_t x = e->sample[jd_zigzag[k]];
        int32_t qk = q[k];
        int32_t a = ((x < 0 ? -x : x) + qk / 2) / qk;
        e->coeffs[k] = static_cast<int16_t>(x < 0 ? -a : a);
    }

    int dc_table = component ? 1 : 0, ac_table = component ? 3 : 2;
    // DC is coded as the difference from the previous block of the same component, so blocks must
    // be coded in stream order. Both passes start with last_dc at 0, which makes the counts of the
    // first match the symbols of the second.
    int diff = e->coeffs[0] - e->last_dc[component];
    e->last_dc[component] = e->coeffs[0];
    bool counting = e->pass == 1;

    auto symbol = [&](int table, int sym) {
        if (counting)
            e->counts[table][sym]++;
        else
            put_bits(e, e->huff_codes[table][sym], e->huff_sizes[table][sym]);
    };
    // The extra bits after a symbol. A negative value is sent as v - 1 cut to size bits: -3 has
    // size 2, and the low bits of -4 are 00, while 3 is sent as 11. Nothing is counted here, as
    // these bits are not Huffman coded.
    auto value = [&](int v, int size) {
        if (!counting && size) put_bits(e, static_cast<uint32_t>(v < 0 ? v - 1 : v), size);
    };

    int cat = category(diff);
    symbol(dc_table, cat);
    value(diff, cat);
    int run = 0;
    for (int k = 1; k < 64; k++) {
        int v = e->coeffs[k];
        if (v == 0) {
            run++;
            continue;
        }
        // A symbol has only 4 bits for the run, so each full 16 zeros becomes a 0xF0. After 35
        // zeros a value of size 2 gives 0xF0, 0xF0 and then 0x32.
        for (; run >= 16; run -= 16) symbol(ac_table, 0xF0);
        int size = category(v);
        symbol(ac_table, (run << 4) + size);
        value(v, size);
        run = 0;
    }
    // Trailing zeros collapse into one end-of-block symbol, however many there are. A block whose
    // last coefficient is nonzero leaves run at 0 and needs none.
    if (run > 0) symbol(ac_table, 0x00);
}

// ------------------------------------------------------------- MCU rows

void je_load_block_2x2(je_encoder* e, int x, int comp)
{
    // Halves chroma both ways, on lines that hold three bytes per pixel. The bias alternates
    // between 0 and 2 like a chessboard, so that rounding does not drift one way: a sum of 6 gives
    // 1 on one square and 2 on the next.
    for (int r = 0; r < 8; r++) {
        const uint8_t* a = e->mcu_lines[2 * r];
        const uint8_t* b = e->mcu_lines[2 * r + 1];
        for (int c = 0; c < 8; c++) {
            int p = (x + 2 * c) * 3 + comp;
            int sum = a[p] + a[p + 3] + b[p] + b[p + 3];
            int bias = ((r + c) & 1) ? 2 : 0;
            e->sample[r * 8 + c] = ((sum + bias) >> 2) - 128;
        }
    }
}

namespace {

// Loads the 8x8 block at pixel (x, y) of the MCU lines, component comp.
void load_block(je_encoder* e, int x, int y, int comp)
{
    int nc = e->components;
    for (int r = 0; r < 8; r++) {
        const uint8_t* line = e->mcu_lines[y + r];
        for (int c = 0; c < 8; c++) e->sample[r * 8 + c] = line[(x + c) * nc + comp] - 128;
    }
}

// Chroma of a 16x8 area: the mean of two horizontal pixels.
void load_block_2x1(je_encoder* e, int x, int comp)
{
    for (int r = 0; r < 8; r++) {
        const uint8_t* line = e->mcu_lines[r];
        for (int c = 0; c < 8; c++) {
            int p = (x + 2 * c) * 3 + comp;
            e->sample[r * 8 + c] = ((line[p] + line[p + 3]) >> 1) - 128;
        }
    }
}

}  // namespace

// Codes mcu_height complete lines. The order of blocks within an MCU is fixed by the sampling
// factors in the frame header: luma from left to right and top to bottom, then the two chroma
// blocks. Write errors show only in write_ok.
void je_process_mcu_row(je_encoder* e)
{
    for (int m = 0; m < e->mcus_per_row; m++) {
        int x = m * e->mcu_width;
        if (e->components == 1) {
            load_block(e, x, 0, 0);
            je_code_block(0, e);
            continue;
        }
        // Layout 0 has one component and was dealt with above. Here 1 keeps full chroma, 2 halves
        // it horizontally, and the default, 3, halves it both ways with four luma blocks to the
        // MCU.
        switch (e->params.subsampling) {
        case 1:
            for (int comp = 0; comp < 3; comp++) {
                load_block(e, x, 0, comp);
                je_code_block(comp, e);
            }
            break;
        case 2:
            load_block(e, x, 0, 0);
            je_code_block(0, e);
            load_block(e, x + 8, 0, 0);
            je_code_block(0, e);
            for (int comp = 1; comp < 3; comp++) {
                load_block_2x1(e, x, comp);
                je_code_block(comp, e);
            }
            break;
        default:
            for (int b = 0; b < 4; b++) {
                load_block(e, x + (b & 1) * 8, (b >> 1) * 8, 0);
                je_code_block(0, e);
            }
            for (int comp = 1; comp < 3; comp++) {
                je_load_block_2x2(e, x, comp);
                je_code_block(comp, e);
            }
            break;
        }
    }
}

// ------------------------------------------------------------- headers

void je_emit_dht(const uint8_t* bits, const uint8_t* values, int index, int ac, je_encoder* e)
{
    int n = 0;
    for (int i = 1; i <= 16; i++) n += bits[i];
    put_word(e, 0xFFC4);
    // The length counts itself (2), the table id (1), the 16 code counts and the n values, but not
    // the marker.
    put_word(e, 19 + n);
    put_byte(e, (ac << 4) | index);
    for (int i = 1; i <= 16; i++) put_byte(e, bits[i]);
    for (int i = 0; i < n; i++) put_byte(e, values[i]);
}

// Starts the pass that writes. The tables in bits and huffval must be final by now, because both
// the codes and the headers come from them. All coding state is reset, so nothing from a counting
// pass reaches the stream.
void je_begin_pass(je_encoder* e)
{
    int tables = e->components == 3 ? 4 : 2;
    // Tables 0 and 1 are DC, 2 and 3 are AC, with the even ones for luma. The order puts both luma
    // tables first, so a grey picture stops after two.
    static constexpr int kOrder[4] = {0, 2, 1, 3};
    for (int i = 0; i < tables; i++) {
        int t = kOrder[i];
        je_huffman_code_sizes(e->huff_codes[t], e->huff_sizes[t], e->bits[t], e->huffval[t]);
    }
    e->bit_buffer = 0;
    e->bit_count = 0;
    std::memset(e->last_dc, 0, sizeof e->last_dc);
    e->mcu_line_fill = 0;
    e->out_pos = e->out_buf;
    e->out_left = static_cast<int>(sizeof e->out_buf);

    put_word(e, 0xFFD8);
    static constexpr uint8_t kApp0[] = {0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                                        0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    for (uint8_t b : kApp0) put_byte(e, b);
    for (int t = 0; t < (e->components == 3 ? 2 : 1); t++) {
        put_word(e, 0xFFDB);
        // 0x43 is 67: 2 for the length, 1 for the table id and 64 entries. The entries go out as
        // they are stored, already in zigzag order.
        put_word(e, 0x43);
        put_byte(e, t);
        for (int k = 0; k < 64; k++) put_byte(e, e->quant[t][k]);
    }
    put_word(e, 0xFFC0);
    put_word(e, 3 * e->components + 8);
    put_byte(e, 8);
    // The height is fixed here, before any row is coded, so the caller has to supply exactly that
    // many rows in the pass.
    put_word(e, e->height);
    put_word(e, e->width);
    put_byte(e, e->components);
    for (int c = 0; c < e->components; c++) {
        put_byte(e, c + 1);
        put_byte(e, (e->h_samp[c] << 4) | e->v_samp[c]);
        put_byte(e, c ? 1 : 0);
    }
    je_emit_dht(e->bits[0], e->huffval[0], 0, 0, e);
    je_emit_dht(e->bits[2], e->huffval[2], 0, 1, e);
    if (e->components == 3) {
        je_emit_dht(e->bits[1], e->huffval[1], 1, 0, e);
        je_emit_dht(e->bits[3], e->huffval[3], 1, 1, e);
    }
    put_word(e, 0xFFDA);
    put_word(e, 2 * e->components + 6);
    put_byte(e, e->components);
    for (int c = 0; c < e->components; c++) {
        put_byte(e, c + 1);
        // The high half selects the DC table and the low half the AC table, so 0x11 means tables 1
        // and 3 of the encoder's arrays.
        put_byte(e, c ? 0x11 : 0x00);
    }
    // The scan covers coefficients 0 to 63 at full precision, as a baseline picture requires.
    put_byte(e, 0x00);
    put_byte(e, 0x3F);
    put_byte(e, 0x00);
    e->pass = 2;
}

// ------------------------------------------------------------- lifecycle

void je_params_init(je_params* p)
{
    // The converters stay null, and je_init refuses parameters that lack the one its layout needs,
    // so the caller must set them.
    std::memset(p, 0, sizeof *p);
    p->quality = 85;
    p->subsampling = 3;
}

// Needed before the first je_init, which begins with je_deinit and so hands mcu_lines[0] to
// tmem_free; in uncleared memory that would be a stray pointer.
void je_encoder_clear(je_encoder* e)
{
    std::memset(e, 0, sizeof *e);
    e->write_ok = 1;
}

void je_deinit(je_encoder* e)
{
    // All the line pointers share one allocation that starts at mcu_lines[0], so this single call
    // releases them. Setting pass to 0 makes je_process_scanline refuse rows until the next
    // je_init.
    tmem_free(e->mcu_lines[0]);
    std::memset(e->mcu_lines, 0, sizeof e->mcu_lines);
    e->pass = 0;
    e->write_ok = 1;
}

int je_init(int descriptor, int width, int height, int source_channels, const je_params* p, je_encoder* e)
{
    je_deinit(e);
    if (!descriptor || width <= 0 || height <= 0) return 0;
    if (source_channels != 1 && source_channels != 3 && source_channels != 4) return 0;
    if (!p || p->quality < 1 || p->quality > 100 || p->subsampling < 0 || p->subsampling > 3) return 0;
    // The row converter the chosen layout needs must exist.
    if (p->subsampling == 0 ? !p->gray_converter : !p->color_converter) return 0;
    e->params = *p;
    e->descriptor = descriptor;
    return je_jpg_open(width, height, source_channels, e);
}

int je_jpg_open(int width, int height, int /*source_channels*/, je_encoder* e)
{
    // Each row holds the component count and the horizontal and vertical luma sampling, indexed by
    // subsampling.
    static constexpr uint8_t kGeometry[4][3] = {{1, 1, 1}, {3, 1, 1}, {3, 2, 1}, {3, 2, 2}};
    const uint8_t* g = kGeometry[e->params.subsampling];
    e->components = g[0];
    e->h_samp[0] = g[1];
    e->v_samp[0] = g[2];
    for (int c = 1; c < 3; c++) e->h_samp[c] = e->v_samp[c] = e->components == 3 ? 1 : 0;
    e->width = width;
    e->height = height;
    e->mcu_width = 8 * g[1];
    e->mcu_height = 8 * g[2];
    // Rounds up to whole MCUs: a width of 17 with 16-pixel MCUs gives 32, hence two MCUs per row.
    // The lines are allocated at this width so the padding has room.
    e->rounded_width = (width + e->mcu_width - 1) / e->mcu_width * e->mcu_width;
    e->mcus_per_row = e->rounded_width / e->mcu_width;
    e->converted_line_bytes = width * e->components;
    e->mcu_line_bytes = e->rounded_width * e->components;

    auto* buf = static_cast<uint8_t*>(
        tmem_new(static_cast<uint32_t>(e->mcu_line_bytes * e->mcu_height), "je_jpg_open"));
    if (!buf) return 0;
    for (int i = 0; i < e->mcu_height; i++) e->mcu_lines[i] = buf + i * e->mcu_line_bytes;

    int q = e->params.quality;
    // The scale is a percentage: quality 50 gives 100, 25 gives 200 and 85 gives 30. At 85 an
    // entry of 16 becomes (480 + 50) / 100 = 5. Quality 100 gives scale 0, where the lower limit
    // of 1 keeps je_code_block from dividing by zero.
    int scale = q < 50 ? 5000 / q : 200 - 2 * q;
    for (int t = 0; t < 2; t++) {
        const uint8_t* base = je_std_quant[e->params.same_tables ? 0 : t];
        for (int k = 0; k < 64; k++) {
            int v = (base[jd_zigzag[k]] * scale + 50) / 100;
            e->quant[t][k] = v < 1 ? 1 : (v > 255 ? 255 : v);
        }
    }

    // The standard tables serve a single-pass run directly. In a two-pass run the ones in use are
    // replaced by je_optimize_huffman before any code is built from them.
    for (int t = 0; t < 4; t++) {
        std::memcpy(e->bits[t], je_std_huff[t].bits, 17);
        std::memcpy(e->huffval[t], je_std_huff[t].values, 256);
    }
    // A two-pass run writes nothing yet, as its headers must wait for the optimised tables. A
    // single pass writes its headers at once, so a failing descriptor already shows in the return
    // value.
    if (e->params.two_pass) {
        std::memset(e->counts, 0, sizeof e->counts);
        e->pass = 1;
        e->bit_buffer = 0;
        e->bit_count = 0;
        std::memset(e->last_dc, 0, sizeof e->last_dc);
        e->mcu_line_fill = 0;
    } else {
        je_begin_pass(e);
    }
    return e->write_ok;
}

namespace {

int end_pass(je_encoder* e)
{
    // A height that is not a multiple of mcu_height leaves a partly filled MCU row. Repeating its
    // last line completes it without adding an edge that would cost bits.
    if (e->mcu_line_fill > 0) {
        const uint8_t* last = e->mcu_lines[e->mcu_line_fill - 1];
        for (int i = e->mcu_line_fill; i < e->mcu_height; i++)
            std::memcpy(e->mcu_lines[i], last, static_cast<size_t>(e->mcu_line_bytes));
        je_process_mcu_row(e);
        e->mcu_line_fill = 0;
    }
    if (e->pass == 1) {
        // The DC tables have 12 possible symbols, sizes 0 to 11; an AC symbol is a whole byte.
        // After je_begin_pass the encoder expects all the rows again from the top.
        je_optimize_huffman(0, 12, e);
        je_optimize_huffman(2, 256, e);
        if (e->components == 3) {
            je_optimize_huffman(1, 12, e);
            je_optimize_huffman(3, 256, e);
        }
        je_begin_pass(e);
        return e->write_ok;
    }
    // Seven one bits complete a partial byte. With 3 bits pending, 10 are held, 8 go out and the
    // last 2 are dropped; with none pending, no byte is written.
    put_bits(e, 0x7F, 7);
    // The end marker goes straight to the descriptor, so the buffered data has to be written
    // before it.
    flush_out_buf(e);
    put_word(e, 0xFFD9);
    e->pass = 3;
    return e->write_ok;
}

}  // namespace

// Takes one row, or null to end the pass. Returns 0 once a write has failed, and also when called
// before je_init or after the final pass.
int je_process_scanline(const void* row, je_encoder* e)
{
    if ((e->pass != 1 && e->pass != 2) || !e->write_ok) return 0;
    if (!row) return end_pass(e);
    uint8_t* line = e->mcu_lines[e->mcu_line_fill];
    const auto* src = static_cast<const uint8_t*>(row);
    if (e->components == 1)
        e->params.gray_converter(line, src, e->width);
    else
        e->params.color_converter(line, src, e->width);
    int nc = e->components;
    // Repeats the last pixel up to the MCU edge, so the blocks there hold no stale bytes from
    // earlier rows.
    for (int x = e->width; x < e->rounded_width; x++)
        std::memcpy(line + x * nc, line + (e->width - 1) * nc, static_cast<size_t>(nc));
    if (++e->mcu_line_fill == e->mcu_height) {
        je_process_mcu_row(e);
        e->mcu_line_fill = 0;
    }
    return e->write_ok;
}

// --------------------------------------------------------------- the entry

namespace {

// The picture into an open descriptor, flushed at the end: tfs_save_jpeg's
// results.
int save_jpeg_to(int fd, const tfs_image* image, const tfs_jpeg_save_params* params)
{
    je_params p;
    je_params_init(&p);
    if (params) {
        p.quality = params->quality;
        p.two_pass = params->two_pass;
        // An unknown subsampling falls back to the default of 3, whereas a quality out of range is
        // passed on and makes je_init fail.
        if (params->subsampling >= 0 && params->subsampling <= 3) p.subsampling = params->subsampling;
    }
    int bpp = 0, channels = 0;
    // A null image takes the default branch, leaves bpp at 0 and so ends as -1, like an unknown
    // format.
    switch (image ? image->format : -1) {
    case TFS_PIXEL_GRAY8:
        bpp = 1;
        channels = 1;
        p.color_converter = je_gray_to_ycc;
        p.gray_converter = je_gray_to_gray;
        break;
    case TFS_PIXEL_RGBA32:
        bpp = 4;
        channels = 3;
        p.color_converter = je_rgba_to_ycc;
        p.gray_converter = je_rgba_to_gray;
        break;
    case TFS_PIXEL_RGB555:
        bpp = 2;
        channels = 3;
        p.color_converter = je_rgb555_to_ycc;
        p.gray_converter = je_rgb555_to_gray;
        break;
    default:
        break;
    }
    int result = 0;
    if (!bpp || !image->pixels) {
        result = -1;
    } else {
        je_encoder* e = static_cast<je_encoder*>(tmem_new(sizeof(je_encoder), "tfs_save_jpeg"));
        if (!e) {
            result = -2;
        } else {
            je_encoder_clear(e);
            if (!je_init(fd, image->width, image->height, channels, &p, e)) {
                result = -2;
            } else {
                const auto* px = static_cast<const uint8_t*>(image->pixels);
                // Rows are taken as tightly packed, with no padding between them.
                size_t stride = static_cast<size_t>(image->width) * bpp;
                // A two-pass save reads the whole picture twice, so the pixels must not change in
                // between. The null row after each round ends that pass.
                for (int pass = 0; pass < (p.two_pass ? 2 : 1) && result == 0; pass++) {
                    for (int y = 0; y < image->height; y++) {
                        if (!je_process_scanline(px + y * stride, e)) {
                            result = -3;
                            break;
                        }
                    }
                    if (result == 0 && !je_process_scanline(nullptr, e)) result = -4;
                }
            }
            // Must come before the encoder itself is freed, since the pointer to the line buffer
            // is inside it. It also runs after a failed je_init, which je_encoder_clear makes
            // possible.
            je_deinit(e);
            tmem_free(e);
        }
    }
    // Buffered bytes reach the file only at the flush: a failing one leaves
    // an incomplete picture.
    if (fd && result == 0 && tfs_flush(fd) != 0) result = -5;
    return result;
}

}  // namespace

int tfs_save_jpeg(void* user, const char* name, int fd, const tfs_image* image,
                  const tfs_jpeg_save_params* params)
{
    (void)user;
    // Stands if the callback never runs; otherwise the callback overwrites it with the result of
    // the encoder.
    int result = -2;  // a file by name that cannot be made
    if (name && !fd) {
        // Made beside the target, which it replaces only when complete.
        const int saved = tfs_save_file_with(name, [&](int part) { return result = save_jpeg_to(part, image, params); });
        // The picture was encoded but the file could not be completed. An earlier error code is
        // kept, as it says more.
        if (saved == TFS_SAVE_FAILED && result == 0) result = -5;
    } else {
        result = save_jpeg_to(fd, image, params);
        // With both a name and a descriptor, the descriptor is closed here; without a name it
        // stays open for the caller. The close is tested before result, so it also happens after a
        // failed save.
        if (name && tfs_close(fd) != 0 && result == 0) result = -5;
    }
    if (result) tlog_printf("JPEG saving error: %d\n", result);
    return result;
}
