// Exact output of the JPEG decoder, pinned by hashes: the shared corpus, the
// fuzz seeds, cjpeg pictures of every layout, and damaged copies of them
// (truncated, bytes overwritten) whose decodes run into the wrap-around
// arithmetic and the failure paths.  Any change of a single output byte, of
// a status code or of the number of lines delivered before a failure
// changes a hash.  The expected values were taken from the decoder as it
// stood before its speed work, and again when pictures cut short came to
// end at their data's end and to be said to be cut (whole files decode to
// the same bytes as before); the cjpeg-made inputs depend on the cjpeg
// of the test machine, and their hashes are checked only when the input
// file itself is the expected one (a different input is a skip that says
// so, and a failure when the outside files are required).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/codecs/image/jpeg_decoder.h"
#include "engine/runtime/tlog.h"
#include "image_test_util.h"

using namespace imgtest;

namespace {

struct fnv {
    uint64_t h = 1469598103934665603ull;
    void add(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ull;
    }
    void add_int(int v) { add(&v, sizeof v); }
};

std::string hex(uint64_t v)
{
    char b[24];
    std::snprintf(b, sizeof b, "%" PRIx64, v);
    return b;
}

uint64_t hash_bytes(const std::vector<uint8_t>& b)
{
    fnv f;
    f.add(b.data(), b.size());
    return f.h;
}

// Everything the decoder shows for one input: the line interface (statuses,
// every delivered line) and the loader in each pixel format.
uint64_t decode_hash(const std::vector<uint8_t>& bytes)
{
    fnv f;
    void* block = tmem_new(static_cast<uint32_t>(bytes.size() ? bytes.size() : 1), "golden");
    if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
    int fd = tfs_open_in_memory(nullptr, block, static_cast<uint32_t>(bytes.size()));
    static jd_state st;
    int r = jd_init(fd, &st);
    f.add_int(r);
    if (r == 0) {
        f.add_int(st.width);
        f.add_int(st.height);
        r = jd_begin_decoding(&st);
        f.add_int(r);
        f.add_int(st.status);
        const void* line;
        int len;
        while (r == 0 && (r = jd_decode(&line, &len, &st)) == 0) {
            f.add_int(len);
            f.add(line, static_cast<size_t>(len));
        }
        f.add_int(r);
        f.add_int(st.status);
    }
    jd_deinit(&st);
    tfs_close(fd);
    tmem_free(block);
    for (int format : {TFS_PIXEL_GRAY8, TFS_PIXEL_RGBA32, TFS_PIXEL_RGB555}) {
        tfs_image img;
        int lr = load_bytes(tfs_load_jpeg, bytes, format, &img);
        f.add_int(lr);
        if (img.pixels) {  // also a picture cut short
            f.add_int(img.width);
            f.add_int(img.height);
            f.add(img.pixels, static_cast<size_t>(img.width) * img.height * tfs_image_pixel_bytes(format));
            tmem_free(img.pixels);
        }
    }
    return f.h;
}

// Damaged copies of a file: cut at a few points, and runs of bytes past the
// headers overwritten from a fixed generator.
std::vector<std::vector<uint8_t>> damaged(const std::vector<uint8_t>& b)
{
    std::vector<std::vector<uint8_t>> out;
    for (size_t cut : {b.size() / 3, b.size() / 2, b.size() - 3}) out.emplace_back(b.begin(), b.begin() + static_cast<long>(cut));
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    size_t start = b.size() / 4;
    for (int k = 0; k < 12; k++) {
        std::vector<uint8_t> d = b;
        int runs = 1 + k % 3;
        for (int r = 0; r < runs; r++) {
            size_t at = start + next() % (b.size() - start - 8);
            int n = 1 + static_cast<int>(next() % 6);
            for (int i = 0; i < n; i++) d[at + static_cast<size_t>(i)] = static_cast<uint8_t>(next());
        }
        out.push_back(std::move(d));
    }
    return out;
}

// One hash over a file and all of its damaged copies.
uint64_t family_hash(const std::vector<uint8_t>& bytes)
{
    fnv f;
    uint64_t h = decode_hash(bytes);
    f.add(&h, sizeof h);
    for (const auto& d : damaged(bytes)) {
        h = decode_hash(d);
        f.add(&h, sizeof h);
    }
    return f.h;
}

// The loader reports every failure; the damaged copies make many.
struct quiet_log {
    quiet_log() { tlog_disable(1, 1); }
    ~quiet_log() { tlog_enable(1, 1); }
};

struct golden {
    const char* name;
    uint64_t input;   // hash of the input file (0: not checked)
    uint64_t output;  // family_hash of the file
};

void check(const golden& g, const std::vector<uint8_t>& bytes)
{
    SCOPED_TRACE(g.name);
    ASSERT_FALSE(bytes.empty());
    uint64_t in = hash_bytes(bytes), out = family_hash(bytes);
    if (g.input && in != g.input)
        OUTSIDE_MISSING(std::string(g.name) + ": input differs from the one the output hash was taken from (0x" +
                        hex(in) + "), so its decode cannot be compared");
    EXPECT_EQ(out, g.output) << std::hex << "input 0x" << in << " output 0x" << out;
}

// A test picture compressed by cjpeg with the given options; empty when
// cjpeg fails.
std::vector<uint8_t> cjpeg_picture(int width, int height, int channels, int seed, const std::vector<std::string>& opts)
{
    picture src = make_test_picture(width, height, channels, seed);
    std::string dir = testsupport::make_temp_dir("golden");
    if (!write_pnm(dir + "src.pnm", src)) return {};
    std::vector<std::string> argv = {"cjpeg"};
    argv.insert(argv.end(), opts.begin(), opts.end());
    argv.insert(argv.end(), {"-outfile", dir + "out.jpg", dir + "src.pnm"});
    if (testsupport::run_tool(argv) != 0) return {};
    return testsupport::read_file(dir + "out.jpg");
}

}  // namespace

TEST(JpegGolden, SharedAndSeedFilesDecodeToPinnedBytes)
{
    quiet_log quiet;
    static const golden seeds[] = {
        {"baseline_420.jpg", 0xa044ca01149f5fe5ull, 0x7c344b369f16d00aull},
        {"baseline_422.jpg", 0xddaabc1ef7627fffull, 0x8dc5f36e14609ae6ull},
        {"gray.jpg", 0x33731f83160064caull, 0x7e7716e22aefdd87ull},
        {"progressive_420.jpg", 0xb08f14ca11ce8278ull, 0x6cf23c55b4076fe8ull},
        {"restart_444.jpg", 0xdc92450c8bd05ab0ull, 0x12507b03c71cb4f0ull},
    };
    for (const auto& g : seeds) check(g, testsupport::read_file(testsupport::source_path(std::string("fuzz/corpus/jpeg/") + g.name)));
    static const golden files[] = {
        {"jpeg/testorig.jpg", 0x9804b02453b3d6cbull, 0xff3216f6ed206d13ull},
        {"jpeg/testimgint.jpg", 0x2ff51a5e611400efull, 0x8e5302a5543dbc02ull},
        {"jpeg/monkey12.jpg", 0xf37456ae4b203508ull, 0xb66ef08963cd8c03ull},
        {"jpeg/testimgari.jpg", 0x83f3dd1b667a5653ull, 0xa795a1c8359f57a3ull},
    };
    for (const auto& g : files) {
        REQUIRE_CORPUS(g.name);
        check(g, testsupport::read_file(testsupport::corpus_path(g.name)));
    }
}

TEST(JpegGolden, CjpegLayoutsDecodeToPinnedBytes)
{
    REQUIRE_TOOL("cjpeg");
    quiet_log quiet;
    struct made {
        golden g;
        int width, height, channels;
        std::vector<std::string> opts;
    };
    static const made cases[] = {
        {{"1x1", 0x96023743552755b7ull, 0x8dfb7a21b77c5cd8ull}, 61, 37, 3, {"-quality", "90", "-sample", "1x1"}},
        {{"2x1", 0x5c15d45083cd9cbcull, 0x03435faffb5f3593ull}, 61, 37, 3, {"-quality", "90", "-sample", "2x1"}},
        {{"1x2", 0xad5f53d6512ff54eull, 0xe2ae369ff444a046ull}, 61, 37, 3, {"-quality", "90", "-sample", "1x2"}},
        {{"2x2", 0x8d09ef1ed1ffa26full, 0xf862fff6ba157f77ull}, 333, 77, 3, {"-quality", "75", "-sample", "2x2"}},
        {{"2x2 q100", 0xfad8cd2a15a2a410ull, 0x7e6795f2b7cb3aefull}, 40, 24, 3, {"-quality", "100", "-sample", "2x2"}},
        {{"2x2 q5", 0xb3c7cc7db5b386e5ull, 0x496884ca5668f071ull}, 47, 33, 3, {"-quality", "5", "-sample", "2x2"}},
        {{"2x2 restarts", 0x60a9cb7001fe858dull, 0x98f4aacfac80e63eull}, 50, 40, 3, {"-quality", "80", "-restart", "1B"}},
        {{"2x2 progressive", 0xe1ce58c50a5a276bull, 0x70a2eb4b5ab8d3e3ull}, 70, 50, 3, {"-quality", "85", "-progressive"}},
        {{"1x1 progressive", 0x0dfa0134e5a836f6ull, 0x3e9de77da2b1e194ull}, 35, 21, 3, {"-quality", "95", "-sample", "1x1", "-progressive"}},
        {{"2x2 large", 0xa0e73fbf5b796d56ull, 0xb444f235b23d1069ull}, 801, 603, 3, {"-quality", "85"}},
        {{"gray", 0x980e72ff34889cbaull, 0x6f8b52b07edbba8eull}, 29, 19, 1, {"-quality", "75"}},
        {{"gray optimized", 0x7eba154f3d4f7bc6ull, 0x3c1fa34e11a7ed85ull}, 30, 17, 1, {"-quality", "98", "-optimize"}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = cjpeg_picture(c.width, c.height, c.channels, 7, c.opts);
        ASSERT_FALSE(bytes.empty());
        check(c.g, bytes);
    }
}

// Pictures of several input buffers (8 KiB each), baseline and progressive,
// cut short at many points and with bytes around the first two buffer ends
// set to stuffed 0xFF pairs, markers and lone 0xFF bytes: the bit reader's
// state where it meets a marker, a buffer end or the end of the data
// decides what follows.
TEST(JpegGolden, CutAndMarkedStreamsDecodeToPinnedBytes)
{
    REQUIRE_TOOL("cjpeg");
    quiet_log quiet;
    struct made {
        golden g;
        std::vector<std::string> opts;
    };
    static const made cases[] = {
        {{"q95", 0x73442f5c375bbf51ull, 0x53bf4d6db929303eull}, {"-quality", "95"}},
        {{"q95 restarts", 0xf10e85198da74ff9ull, 0x623a121063e72db2ull}, {"-quality", "95", "-restart", "2"}},
        {{"q95 progressive", 0x7963105c4d804a3bull, 0x5085a4a4c0778935ull}, {"-quality", "95", "-progressive"}},
        {{"q95 progressive restarts", 0xb40403289ff30ad6ull, 0xa877f51b06853749ull},
         {"-quality", "95", "-progressive", "-restart", "3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.g.name);
        std::vector<uint8_t> bytes = cjpeg_picture(400, 300, 3, 5, c.opts);
        ASSERT_GT(bytes.size(), 24000u);
        std::vector<std::vector<uint8_t>> variants;
        for (size_t cut = 700; cut < bytes.size(); cut += 1499)
            variants.emplace_back(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        static const uint8_t kPatterns[][2] = {{0xFF, 0x00}, {0xFF, 0xD0}, {0xFF, 0xD9}, {0xFF, 0xFF}, {0x00, 0xFF}};
        for (size_t end : {size_t(8192), size_t(16384)})
            for (size_t at = end - 6; at <= end + 4; at++)
                for (const auto& pat : kPatterns) {
                    std::vector<uint8_t> d = bytes;
                    d[at] = pat[0];
                    d[at + 1] = pat[1];
                    variants.push_back(std::move(d));
                }
        fnv f;
        for (const auto& v : variants) {
            uint64_t h = decode_hash(v);
            f.add(&h, sizeof h);
        }
        uint64_t in = hash_bytes(bytes);
        if (in != c.g.input)
            OUTSIDE_MISSING(std::string(c.g.name) + ": input differs from the one the output hash was taken from (0x" +
                            hex(in) + "), so its decode cannot be compared");
        EXPECT_EQ(f.h, c.g.output) << std::hex << "output 0x" << f.h;
    }
}

// The line conversion works without the colour tables; it must give their
// bytes for every Y, Cb, Cr.
TEST(JpegGolden, LineColourConversionEqualsTablesEverywhere)
{
    static jd_state st;
    jd_build_color_tables(&st);
    std::vector<uint8_t> y(65536), cb(65536), cr(65536);
    std::vector<uint32_t> words(65536);
    for (int i = 0; i < 65536; i++) {
        cb[i] = static_cast<uint8_t>(i >> 8);
        cr[i] = static_cast<uint8_t>(i);
    }
    // Every kernel level: the plain loop and its vector builds.
    const int saved = jd_simd_level();
    for (int level = 0; level <= saved; level++) {
        jd_set_simd_level(level);
        for (int luma = 0; luma < 256; luma++) {
            std::fill(y.begin(), y.end(), static_cast<uint8_t>(luma));
            jd_ycc_line(y.data(), cb.data(), cr.data(), words.data(), 65536);
            for (int i = 0; i < 65536; i++) {
                uint8_t want[4], got[4];
                jd_ycc_pixel(&st, want, luma, cb[i], cr[i]);
                std::memcpy(got, &words[i], 4);
                ASSERT_EQ(0, std::memcmp(want, got, 4))
                    << "level " << level << " y " << luma << " cb " << int(cb[i]) << " cr " << int(cr[i]);
            }
        }
    }
    jd_set_simd_level(saved);
}

// The transform for blocks bounded to their 4x4 corner gives the bytes of
// the general one, extreme (wrapping) values included.
TEST(JpegGolden, CornerTransformEqualsGeneralOne)
{
    uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int rep = 0; rep < 3000; rep++) {
        int16_t b[64] = {};
        int range = rep % 3 == 0 ? 65536 : (rep % 3 == 1 ? 2048 : 64);
        int keep = static_cast<int>(next() % 17);  // how many of the 16 stay nonzero
        for (int i = 0; i < 16; i++)
            if (static_cast<int>(next() % 16) < keep)
                b[(i / 4) * 8 + i % 4] = static_cast<int16_t>(static_cast<int>(next() % range) - range / 2);
        uint8_t want[64], got[64];
        jd_idct_block(b, want, 64);
        jd_idct_block_4x4(b, got);
        ASSERT_EQ(0, std::memcmp(want, got, 64)) << "case " << rep;
    }
}

// The vector kernels against the plain code on the same data, byte for
// byte: transforms alone and in pairs at every level (bounded, corner-only,
// and extreme blocks whose values leave 16 bits between the passes), the
// chroma upsampling, then
// whole decodes of every layout with their damaged copies.
struct simd_level_guard {
    int saved = jd_simd_level();
    ~simd_level_guard() { jd_set_simd_level(saved); }
};

TEST(JpegVectorKernels, TransformsEqualPlainCode)
{
    simd_level_guard guard;
    const int best = jd_simd_level();
    if (best == 0) GTEST_SKIP() << "no vector kernels on this processor";
    uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    auto random_block = [&next](int16_t* b, int rep) {
        static constexpr int kRanges[] = {65536, 4096, 1024, 64};
        int range = kRanges[rep % 4];
        std::memset(b, 0, 64 * sizeof *b);
        for (int k = 0; k < 64; k++)  // also past the count: it must mask them
            if (next() % 3 == 0) b[jd_zigzag[k]] = static_cast<int16_t>(static_cast<int>(next() % range) - range / 2);
    };
    for (int level = 1; level <= best; level++) {
        SCOPED_TRACE(level);
        for (int rep = 0; rep < 10000; rep++) {
            int16_t b[2][64];
            random_block(b[0], rep);
            random_block(b[1], rep / 4);
            int n0 = 1 + static_cast<int>(next() % 64), n1 = 1 + static_cast<int>(next() % 64);
            uint8_t plain[4][64], vec[4][64];
            jd_set_simd_level(0);
            jd_idct_pair(b[0], plain[0], n0, b[1], plain[1], n1);
            jd_idct_pair_4x4(b[0], plain[2], b[1], plain[3]);
            jd_set_simd_level(level);
            jd_idct_pair(b[0], vec[0], n0, b[1], vec[1], n1);
            jd_idct_pair_4x4(b[0], vec[2], b[1], vec[3]);
            ASSERT_EQ(0, std::memcmp(plain, vec, sizeof plain)) << "case " << rep << " n " << n0 << ", " << n1;
            // The chroma upsampling: the bounds from the count mask what
            // lies past it, and extreme blocks take the plain transform.
            uint8_t plain_up[256], vec_up[256];
            jd_set_simd_level(0);
            jd_upsample_chroma_block(b[0], n0, plain_up);
            jd_set_simd_level(level);
            jd_upsample_chroma_block(b[0], n0, vec_up);
            ASSERT_EQ(0, std::memcmp(plain_up, vec_up, sizeof plain_up)) << "upsampling, case " << rep << " n " << n0;
        }
    }
}

TEST(JpegVectorKernels, DecodesEqualPlainCode)
{
    REQUIRE_TOOL("cjpeg");
    quiet_log quiet;
    simd_level_guard guard;
    const int best = jd_simd_level();
    if (best == 0) GTEST_SKIP() << "no vector kernels on this processor";
    struct made {
        const char* name;
        int width, height, channels;
        std::vector<std::string> opts;
    };
    static const made cases[] = {
        {"1x1", 67, 41, 3, {"-quality", "90", "-sample", "1x1"}},
        {"2x1", 67, 41, 3, {"-quality", "90", "-sample", "2x1"}},
        {"1x2", 67, 41, 3, {"-quality", "90", "-sample", "1x2"}},
        {"2x2 q100", 203, 61, 3, {"-quality", "100"}},
        {"2x2 restarts", 90, 50, 3, {"-quality", "60", "-restart", "1B"}},
        {"2x2 progressive", 120, 70, 3, {"-quality", "95", "-progressive"}},
        {"gray", 45, 29, 1, {"-quality", "85"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = cjpeg_picture(c.width, c.height, c.channels, 11, c.opts);
        ASSERT_FALSE(bytes.empty());
        jd_set_simd_level(0);
        uint64_t plain = family_hash(bytes);
        jd_set_simd_level(best);
        EXPECT_EQ(family_hash(bytes), plain);
    }
}
