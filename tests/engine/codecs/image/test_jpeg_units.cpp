// Inner stages of the JPEG decoder as pure functions: the inverse DCT, the
// DCT-domain upsampling, the Huffman decode tables and the progressive
// block decoders on hand-built bit strings.
#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <random>

#include "engine/codecs/image/jpeg_decoder.h"
#include "engine/codecs/image/jpeg_encoder.h"
#include "engine/codecs/image/jpeg_std_tables.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"

namespace {

using block = std::array<int16_t, 64>;
using samples = std::array<uint8_t, 64>;

samples idct(const block& b, int n)
{
    samples out;
    jd_idct_block(b.data(), out.data(), n);
    return out;
}

// A block with random values at the zigzag positions below n.
block sparse_block(std::mt19937& rng, int n, int range)
{
    block b{};
    std::uniform_int_distribution<int> v(-range, range);
    std::uniform_int_distribution<int> keep(0, 2);
    for (int k = 0; k < n; k++)
        if (k == n - 1 || keep(rng)) b[jd_zigzag[k]] = static_cast<int16_t>(v(rng));
    return b;
}

}  // namespace

TEST(JpegIdct, DcOnlyBlocks)
{
    struct {
        int dc;
        uint8_t v;
    } cases[] = {{100, 141}, {-1032, 0}, {1020, 255}, {0, 128}, {-4, 128}, {-5, 127}};
    for (auto& c : cases) {
        block b{};
        b[0] = static_cast<int16_t>(c.dc);
        samples want;
        want.fill(c.v);
        EXPECT_EQ(idct(b, 1), want) << c.dc;
        EXPECT_EQ(idct(b, 64), want) << c.dc;
    }
}

// The count only lets the transform skip zeros: any count that covers the
// nonzero coefficients gives the bytes of the full transform.
TEST(JpegIdct, CountDoesNotChangeResult)
{
    std::mt19937 rng(11);
    for (int n = 1; n <= 64; n++) {
        for (int rep = 0; rep < 20; rep++) {
            block b = sparse_block(rng, n, rep < 10 ? 300 : 2000);
            ASSERT_EQ(idct(b, n), idct(b, 64)) << "n " << n;
        }
    }
}

// Against a double-precision inverse DCT, typical blocks agree within 1.
TEST(JpegIdct, CloseToExactTransform)
{
    std::mt19937 rng(5);
    const double pi = std::acos(-1.0);
    for (int rep = 0; rep < 200; rep++) {
        block b = sparse_block(rng, 1 + rep % 64, 400);
        samples got = idct(b, 64);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                double s = 0;
                for (int v = 0; v < 8; v++)
                    for (int u = 0; u < 8; u++) {
                        double cu = u ? 1.0 : std::sqrt(0.5), cv = v ? 1.0 : std::sqrt(0.5);
                        s += cu * cv * b[v * 8 + u] * std::cos((2 * x + 1) * u * pi / 16) *
                             std::cos((2 * y + 1) * v * pi / 16);
                    }
                double want = std::clamp(s / 4 + 128, 0.0, 255.0);
                ASSERT_LE(std::abs(got[y * 8 + x] - want), 1.0) << rep << " at " << x << "," << y;
            }
    }
}

namespace {

// The transform's flow computed exactly in 64 bits, reduced modulo 2^32
// only where it is descaled: wrap-around, not saturation.
void reference_1d(const int64_t x[8], int64_t y[8])
{
    int64_t z1 = (x[2] + x[6]) * 4433, e2 = z1 - x[6] * 15137, e3 = z1 + x[2] * 6270;
    int64_t e0 = (x[0] + x[4]) * 8192, e1 = (x[0] - x[4]) * 8192;
    int64_t f0 = e0 + e3, f3 = e0 - e3, f1 = e1 + e2, f2 = e1 - e2;
    int64_t z5 = (x[1] + x[3] + x[5] + x[7]) * 9633;
    int64_t p1 = (x[1] + x[7]) * -7373, p2 = (x[3] + x[5]) * -20995;
    int64_t p3 = (x[3] + x[7]) * -16069 + z5, p4 = (x[1] + x[5]) * -3196 + z5;
    int64_t o0 = x[7] * 2446 + p1 + p3, o1 = x[5] * 16819 + p2 + p4;
    int64_t o2 = x[3] * 25172 + p2 + p3, o3 = x[1] * 12299 + p1 + p4;
    int64_t out[8] = {f0 + o3, f1 + o2, f2 + o1, f3 + o0, f3 - o0, f2 - o1, f1 - o2, f0 - o3};
    for (int i = 0; i < 8; i++) y[i] = out[i];
}

int32_t wrap32(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

samples reference_idct(const block& b)
{
    int64_t tmp[8][8];
    for (int r = 0; r < 8; r++) {
        int64_t x[8], y[8];
        for (int c = 0; c < 8; c++) x[c] = b[r * 8 + c];
        reference_1d(x, y);
        for (int c = 0; c < 8; c++) tmp[r][c] = wrap32(y[c] + 1024) >> 11;
    }
    samples out;
    for (int c = 0; c < 8; c++) {
        int64_t x[8], y[8];
        for (int r = 0; r < 8; r++) x[r] = tmp[r][c];
        reference_1d(x, y);
        for (int r = 0; r < 8; r++) out[r * 8 + c] = static_cast<uint8_t>(std::clamp((wrap32(y[r] + 131072) >> 18) + 128, 0, 255));
    }
    return out;
}

}  // namespace

TEST(JpegIdct, ExtremeCoefficientsWrap)
{
    std::mt19937 rng(9);
    std::vector<block> blocks;
    block all;
    for (int i = 0; i < 64; i++) all[i] = static_cast<int16_t>(i & 1 ? -32767 : 32767);
    blocks.push_back(all);
    all.fill(32767);
    blocks.push_back(all);
    for (int rep = 0; rep < 50; rep++) blocks.push_back(sparse_block(rng, 64, 32767));
    int differs_from_saturation = 0;
    for (const block& b : blocks) {
        samples want = reference_idct(b);
        ASSERT_EQ(idct(b, 64), want);
        for (int i = 0; i < 64; i++) differs_from_saturation += want[i] != 0 && want[i] != 255;
    }
    EXPECT_GT(differs_from_saturation, 0);
}

// ------------------------------------------------------------ upsampling

namespace {

struct quads {
    std::array<samples, 4> q;
};

quads upsample(const block& b, int count)
{
    uint8_t out[256];
    jd_upsample_chroma_block(b.data(), count, out);
    quads r;
    for (int i = 0; i < 4; i++) std::memcpy(r.q[i].data(), out + 64 * i, 64);
    return r;
}

}  // namespace

TEST(JpegUpsample, DcOnlyGivesFourFlatBlocks)
{
    for (int d : {80, -200, 0, 1000}) {
        block b{};
        b[0] = static_cast<int16_t>(d);
        quads r = upsample(b, 1);
        samples want = idct(b, 1);
        for (int i = 0; i < 4; i++) EXPECT_EQ(r.q[i], want) << d;
        if (d == 80) {
            EXPECT_EQ(want[0], 138);
        }
    }
}

TEST(JpegUpsample, SingleHorizontalFrequency)
{
    block b{};
    b[1] = 1024;  // x[0][1]
    int32_t p[4][4], q[4][4], r[4][4], s[4][4];
    jd_upsample_pq(b.data(), p, q, 8, 8);
    jd_upsample_rs(b.data(), r, s, 8, 8);
    EXPECT_EQ(p[1][0], 426);
    EXPECT_EQ(p[3][0], 23);
    EXPECT_EQ(r[0][0], 928);
    EXPECT_EQ(r[2][0], -75);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            EXPECT_EQ(q[i][j], 0);
            EXPECT_EQ(s[i][j], 0);
        }
    // Quadrant coefficients: row 0 is 928, 426, -75, 23 on the left and
    // -928, 426, 75, 23 on the right; top and bottom agree.
    auto quadrant = [](std::initializer_list<int> row0) {
        block c{};
        int i = 0;
        for (int v : row0) c[i++] = static_cast<int16_t>(v);
        return idct(c, 64);
    };
    quads got = upsample(b, 2);
    EXPECT_EQ(got.q[0], quadrant({928, 426, -75, 23}));
    EXPECT_EQ(got.q[1], quadrant({-928, 426, 75, 23}));
    EXPECT_EQ(got.q[2], got.q[0]);
    EXPECT_EQ(got.q[3], got.q[1]);
    EXPECT_NE(got.q[0], got.q[1]);
}

// The bounded products equal the full ones for blocks inside the bounds,
// for every size class (including k = 28, rows 7 by columns 8).
TEST(JpegUpsample, BoundedProductsEqualFull)
{
    std::mt19937 rng(3);
    for (int k = 0; k < 64; k++) {
        int rows = jd_upsample_bounds[k] >> 4, cols = jd_upsample_bounds[k] & 15;
        for (int rep = 0; rep < 10; rep++) {
            block b = sparse_block(rng, k + 1, 1500);
            int32_t p1[4][4], q1[4][4], r1[4][4], s1[4][4], p2[4][4], q2[4][4], r2[4][4], s2[4][4];
            jd_upsample_pq(b.data(), p1, q1, rows, cols);
            jd_upsample_rs(b.data(), r1, s1, rows, cols);
            jd_upsample_pq(b.data(), p2, q2, 8, 8);
            jd_upsample_rs(b.data(), r2, s2, 8, 8);
            ASSERT_EQ(0, std::memcmp(p1, p2, sizeof p1)) << k;
            ASSERT_EQ(0, std::memcmp(q1, q2, sizeof q1)) << k;
            ASSERT_EQ(0, std::memcmp(r1, r2, sizeof r1)) << k;
            ASSERT_EQ(0, std::memcmp(s1, s2, sizeof s1)) << k;
            quads a = upsample(b, k + 1), full = upsample(b, 64);
            ASSERT_EQ(a.q, full.q) << k;
        }
    }
}

// Every coefficient of the odd rows and columns up to 7 takes part: moving
// one of them changes some output block.
TEST(JpegUpsample, EveryWeightedPositionMatters)
{
    for (int pos : {1, 3, 5, 7, 8, 24, 40, 56, 7 * 8 + 7, 3 * 8 + 5}) {
        block b{};
        b[0] = 100;
        quads base = upsample(b, 64);
        b[pos] = 200;
        EXPECT_NE(upsample(b, 64).q, base.q) << pos;
    }
}

// ------------------------------------------------------ Huffman decoding

namespace {

// A decoder record reading the given bytes as entropy-coded data.
struct bit_source {
    jd_state st;
    void* block = nullptr;
    int fd = 0;
    jd_huff_table tables[8];

    explicit bit_source(const std::vector<uint8_t>& data)
    {
        std::memset(static_cast<void*>(&st), 0, sizeof st);
        block = tmem_new(static_cast<uint32_t>(data.size() ? data.size() : 1), "test");
        if (!data.empty()) std::memcpy(block, data.data(), data.size());
        fd = tfs_open_in_memory(nullptr, block, static_cast<uint32_t>(data.size()));
        st.descriptor = fd;
        st.input_pos = st.input_area + JD_INPUT_MARGIN;
        jd_refill_input(&st);
        jd_prime_bits(&st, true);
    }
    ~bit_source()
    {
        tfs_close(fd);
        tmem_free(block);
    }
    // Builds slot from one of the standard tables (0..3: K.3..K.6).
    jd_huff_table* table(int slot, int std_table)
    {
        st.huff_counts[slot] = const_cast<uint8_t*>(je_std_huff[std_table].bits);
        st.huff_values[slot] = const_cast<uint8_t*>(je_std_huff[std_table].values);
        jd_build_huff_lookup(slot, &tables[slot], &st);
        st.huff_tables[slot] = &tables[slot];
        return &tables[slot];
    }
};

// Bits written most significant first; the last byte is padded with 1s.
struct bit_writer {
    std::vector<uint8_t> out;
    int used = 0;
    void put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; i--) {
            if (used == 0) out.push_back(0);
            if ((v >> i) & 1) out.back() |= static_cast<uint8_t>(0x80 >> used);
            used = (used + 1) & 7;
        }
    }
    std::vector<uint8_t> finish()
    {
        while (used) put(1, 1);
        std::vector<uint8_t> stuffed;
        for (uint8_t b : out) {
            stuffed.push_back(b);
            if (b == 0xFF) stuffed.push_back(0);
        }
        return stuffed;
    }
};

// Codes of a standard table, from the encoder's code generation.
struct std_codes {
    uint32_t code[256];
    uint8_t size[256];
    explicit std_codes(int t) { je_huffman_code_sizes(code, size, je_std_huff[t].bits, je_std_huff[t].values); }
};

}  // namespace

TEST(JpegHuffman, LookupEntries)
{
    bit_source src({});
    jd_huff_table* dc = src.table(0, 0);
    EXPECT_EQ(dc->lookup_extra[0x40], 0x8401);
    EXPECT_EQ(dc->lookup[0x40], 1);
    // End of block in the luminance AC table: code 1010, no extra bits.
    jd_huff_table* ac = src.table(4, 2);
    for (int x = 0xA0; x <= 0xAF; x++) {
        EXPECT_EQ(ac->lookup[x], 0);
        EXPECT_EQ(ac->lookup_extra[x], 4 << 8);
    }
    // ZRL (11 bits) goes through the tree.
    EXPECT_LT(ac->lookup[0xFF], 0);
}

// Every code of the AC tables, followed by its extra bits and random
// trailing bits, decodes to its symbol and value through both readers.
TEST(JpegHuffman, AllCodesRoundTrip)
{
    std::mt19937 rng(7);
    for (int t : {2, 3, 0, 1}) {
        std_codes codes(t);
        bit_writer w;
        std::vector<std::pair<int, int>> sent;
        int count = 0;
        for (int i = 1; i <= 16; i++) count += je_std_huff[t].bits[i];
        for (int pass = 0; pass < 2; pass++)
            for (int i = 0; i < count; i++) {
                int s = je_std_huff[t].values[i];
                int extra = static_cast<int>(rng() & ((1u << (s & 15)) - 1));
                w.put(codes.code[s], codes.size[s]);
                w.put(static_cast<uint32_t>(extra), s & 15);
                sent.emplace_back(s, extra);
            }
        w.put(rng() & 0xFFFF, 16);
        bit_source src(w.finish());
        jd_huff_table* tab = src.table(4, t);
        for (size_t i = 0; i < sent.size(); i++) {
            int s, extra;
            if (i < sent.size() / 2) {
                s = jd_huff_decode_extra(&src.st, tab, &extra);
            } else {
                s = jd_huff_decode(&src.st, tab);
                extra = static_cast<int>(jd_get_bits_no_markers(&src.st, s & 15));
            }
            ASSERT_EQ(s, sent[i].first) << "table " << t << " code " << i;
            ASSERT_EQ(extra, sent[i].second) << "table " << t << " code " << i;
        }
    }
}

// ------------------------------------------------- progressive block decoders

namespace {

int guarded(jd_state* st, jd_block_decoder dec, int c, int x, int y)
{
    if (setjmp(st->jump_point)) return st->status;
    dec(st, c, x, y);
    return 0;
}

// A component with n AC blocks in a row (and their DC entries).
struct planes {
    std::vector<int16_t> ac, dc;
    jd_coeff_buffer acb{}, dcb{};
    explicit planes(int n) : ac(static_cast<size_t>(64 * n)), dc(static_cast<size_t>(n))
    {
        acb = {reinterpret_cast<uint8_t*>(ac.data()), n, 1, 8, 8, 128};
        dcb = {reinterpret_cast<uint8_t*>(dc.data()), n, 1, 1, 1, 2};
    }
    int16_t& at(int blk, int k) { return ac[static_cast<size_t>(blk * 64 + jd_zigzag[k])]; }
    void attach(jd_state* st, int c)
    {
        st->ac_coeffs[c] = &acb;
        st->dc_coeffs[c] = &dcb;
    }
};

// An AC table with the end-of-band runs that progressive scans use: seven
// 3-bit codes.
uint8_t kRunBits[17] = {0, 0, 0, 7};
uint8_t kRunValues[256] = {0x00, 0x01, 0x02, 0x10, 0x20, 0xF0, 0xF1};

struct progressive_case {
    bit_source src;
    planes pl;
    jd_huff_table ac_table;
    progressive_case(const std::vector<uint8_t>& data, int blocks, int ss, int se, int ah, int al)
        : src(data), pl(blocks)
    {
        src.st.huff_counts[4] = kRunBits;
        src.st.huff_values[4] = kRunValues;
        jd_build_huff_lookup(4, &ac_table, &src.st);
        src.st.huff_tables[4] = &ac_table;
        src.table(0, 0);
        src.st.comp_ac_table[0] = 4;
        src.st.comp_dc_table[0] = 0;
        src.st.spectral_start = ss;
        src.st.spectral_end = se;
        src.st.approx_high = ah;
        src.st.approx_low = al;
        pl.attach(&src.st, 0);
    }
};

void put_sym(bit_writer& w, int sym, uint32_t extra = 0, int bits = -1)
{
    uint32_t code[256];
    uint8_t size[256];
    je_huffman_code_sizes(code, size, kRunBits, kRunValues);
    ASSERT_EQ(size[sym], 3);
    w.put(code[sym], size[sym]);
    w.put(extra, bits < 0 ? sym & 15 : bits);
}

}  // namespace

TEST(JpegProgressive, FirstAcScan)
{
    bit_writer w;
    put_sym(w, 0x02, 3);      // block 0: value 3 at k = 1
    put_sym(w, 0x00);         // EOB0: this block only
    put_sym(w, 0x20, 0, 2);   // block 1: EOB run of 4 + 0 blocks: itself and 3 more
    put_sym(w, 0xF0);         // block 5: ZRL, then value -1 at k = 17
    put_sym(w, 0x01, 0);
    put_sym(w, 0x00);
    progressive_case pc(w.finish(), 6, 1, 63, 0, 2);
    jd_state* st = &pc.src.st;
    EXPECT_EQ(guarded(st, jd_decode_block_ac_first, 0, 0, 0), 0);
    EXPECT_EQ(pc.pl.at(0, 1), 3 << 2);
    EXPECT_EQ(st->eob_run, 0);
    EXPECT_EQ(guarded(st, jd_decode_block_ac_first, 0, 1, 0), 0);
    EXPECT_EQ(st->eob_run, 3);
    uint32_t bits_before = st->bit_buffer;
    int count_before = st->bit_count;
    for (int b = 2; b <= 4; b++) EXPECT_EQ(guarded(st, jd_decode_block_ac_first, 0, b, 0), 0);
    EXPECT_EQ(st->bit_buffer, bits_before);
    EXPECT_EQ(st->bit_count, count_before);
    EXPECT_EQ(guarded(st, jd_decode_block_ac_first, 0, 5, 0), 0);
    EXPECT_EQ(pc.pl.at(5, 17), -1 * 4);
    for (int b = 1; b <= 4; b++)
        for (int k = 0; k < 64; k++) EXPECT_EQ(pc.pl.at(b, k), 0);
}

TEST(JpegProgressive, CorruptRunsFail)
{
    {
        bit_writer w;
        for (int i = 0; i < 4; i++) put_sym(w, 0xF1, 1);  // runs of 15: k passes 63 at the 4th
        progressive_case pc(w.finish(), 1, 1, 63, 0, 0);
        EXPECT_EQ(guarded(&pc.src.st, jd_decode_block_ac_first, 0, 0, 0), JD_ERR_DECODE);
    }
    {
        bit_writer w;
        put_sym(w, 0x02, 1);  // a refinement symbol must have size 1
        progressive_case pc(w.finish(), 1, 1, 63, 1, 0);
        EXPECT_EQ(guarded(&pc.src.st, jd_decode_block_ac_refine, 0, 0, 0), JD_ERR_DECODE);
    }
}

TEST(JpegProgressive, RefinementScans)
{
    // Band {1} where coefficient 1 has history: the correction bit is read
    // and the new value lands at k = 2, just past the band.
    {
        bit_writer w;
        put_sym(w, 0x01, 1);  // new value +P1
        w.put(1, 1);          // correction bit for k = 1
        progressive_case pc(w.finish(), 1, 1, 1, 2, 1);
        pc.pl.at(0, 1) = -4;
        EXPECT_EQ(guarded(&pc.src.st, jd_decode_block_ac_refine, 0, 0, 0), 0);
        EXPECT_EQ(pc.pl.at(0, 1), -6);
        EXPECT_EQ(pc.pl.at(0, 2), 2);
    }
    // A band ending at 63 drops such a value.
    {
        bit_writer w;
        put_sym(w, 0x01, 1);
        w.put(0, 1);
        progressive_case pc(w.finish(), 1, 63, 63, 1, 0);
        pc.pl.at(0, 63) = 2;
        std::vector<int16_t> before = pc.pl.ac;
        EXPECT_EQ(guarded(&pc.src.st, jd_decode_block_ac_refine, 0, 0, 0), 0);
        EXPECT_EQ(pc.pl.ac, before);
    }
    // An EOB run refines every nonzero coefficient of each block of the run.
    {
        bit_writer w;
        put_sym(w, 0x10, 0, 1);  // EOB run of 2 blocks
        w.put(0b11, 2);          // block 0: corrections for k = 1 and k = 3
        w.put(0b1, 1);           // block 1: correction for k = 5
        progressive_case pc(w.finish(), 2, 1, 63, 1, 0);
        pc.pl.at(0, 1) = 2;
        pc.pl.at(0, 3) = -2;
        pc.pl.at(1, 5) = 4;
        EXPECT_EQ(guarded(&pc.src.st, jd_decode_block_ac_refine, 0, 0, 0), 0);
        EXPECT_EQ(guarded(&pc.src.st, jd_decode_block_ac_refine, 0, 1, 0), 0);
        EXPECT_EQ(pc.pl.at(0, 1), 3);
        EXPECT_EQ(pc.pl.at(0, 3), -3);
        EXPECT_EQ(pc.pl.at(1, 5), 5);
        EXPECT_EQ(pc.src.st.eob_run, 0);
    }
}

TEST(JpegProgressive, DcScansKeepPredictorsPerComponent)
{
    std_codes dc(0);
    bit_writer w;
    // Component 0: +5, component 1: -3, component 0: +2 (categories 3, 2, 2).
    w.put(dc.code[3], dc.size[3]);
    w.put(5, 3);
    w.put(dc.code[2], dc.size[2]);
    w.put(0, 2);
    w.put(dc.code[2], dc.size[2]);
    w.put(2, 2);
    progressive_case pc(w.finish(), 2, 0, 0, 0, 1);
    planes other(2);
    other.attach(&pc.src.st, 1);
    pc.src.st.comp_dc_table[1] = 0;
    jd_state* st = &pc.src.st;
    EXPECT_EQ(guarded(st, jd_decode_block_dc_first, 0, 0, 0), 0);
    EXPECT_EQ(guarded(st, jd_decode_block_dc_first, 1, 0, 0), 0);
    EXPECT_EQ(guarded(st, jd_decode_block_dc_first, 0, 1, 0), 0);
    EXPECT_EQ(pc.pl.dc[0], 10);
    EXPECT_EQ(other.dc[0], -6);
    EXPECT_EQ(pc.pl.dc[1], 14);

    bit_writer r;
    r.put(0b01, 2);
    progressive_case ref(r.finish(), 2, 0, 0, 1, 0);
    ref.pl.dc[0] = 10;
    ref.pl.dc[1] = 14;
    EXPECT_EQ(guarded(&ref.src.st, jd_decode_block_dc_refine, 0, 0, 0), 0);
    EXPECT_EQ(guarded(&ref.src.st, jd_decode_block_dc_refine, 0, 1, 0), 0);
    EXPECT_EQ(ref.pl.dc[0], 10);
    EXPECT_EQ(ref.pl.dc[1], 15);
}
