// The JPEG encoder: tables, file structure, and its output decoded by djpeg
// and by our own decoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>

#include <unistd.h>

#include "engine/codecs/image/jpeg_encoder.h"
#include "engine/codecs/image/jpeg_std_tables.h"
#include "engine/codecs/image/jpeg_tables.h"
#include "image_test_util.h"

using namespace imgtest;
using bytes = std::vector<uint8_t>;

namespace {

// A picture as a tfs_image of the given format (the record borrows p's data
// for RGBA and gray; 5-5-5 words are built into store).
tfs_image as_image(const picture& p, int format, std::vector<uint8_t>* store)
{
    tfs_image img{nullptr, format, p.width, p.height};
    size_t n = static_cast<size_t>(p.width) * p.height;
    // Every format is written into store, and assign may move its buffer, so filling the same
    // store again ends the use of an image made from it before.
    store->assign(n * tfs_image_pixel_bytes(format), 0);
    for (size_t i = 0; i < n; i++) {
        const uint8_t* s = &p.data[i * p.channels];
        uint8_t* d = store->data() + i * tfs_image_pixel_bytes(format);
        // A one-channel source sets the pixel by its gray value. Any other source must have at
        // least three channels, since s[0] to s[2] are read; its alpha is written as 255.
        if (p.channels == 1)
            tfs_image_put_gray(d, format, s[0]);
        else
            tfs_image_put_rgb(d, format, s[0], s[1], s[2], 255);
    }
    // The pixels point into store whatever the format, so store must outlive the record and keep
    // its size.
    img.pixels = store->data();
    return img;
}

// Saves under a fresh temporary directory and returns the path. With result given the caller
// judges the status; without it any status but 0 fails the test, though the path is still
// returned.
std::string encode(const picture& p, int format, int quality, int subsampling, bool two_pass, int* result = nullptr)
{
    std::vector<uint8_t> store;
    // store is declared in this function, so the image's pixels stay valid until the save below
    // has returned.
    tfs_image img = as_image(p, format, &store);
    tfs_jpeg_save_params params{quality, subsampling, static_cast<uint8_t>(two_pass)};
    std::string path = testsupport::make_temp_dir("enc") + "out.jpg";
    int r = tfs_save_jpeg(nullptr, path.c_str(), 0, &img, &params);
    if (result)
        *result = r;
    else
        EXPECT_EQ(r, 0);
    return path;
}

// Marker segments of a file up to SOS, and the entropy-coded data after it.
struct jpeg_layout {
    // The second marker byte and the body without its two length bytes, in file order.
    std::vector<std::pair<int, bytes>> segments;
    bytes scan;
};

jpeg_layout parse(const bytes& f)
{
    jpeg_layout out;
    // The first marker, FF D8, has no length field, so it is stepped over and the walk starts at
    // the first real segment.
    size_t pos = 2;
    while (pos + 4 <= f.size() && f[pos] == 0xFF) {
        int marker = f[pos + 1];
        // The length is big-endian and counts its own two bytes. A DQT segment with one 8-bit
        // table says 67: the body is the 65 bytes from pos + 4, and the next marker lies at pos +
        // 69.
        size_t len = static_cast<size_t>(f[pos + 2] << 8 | f[pos + 3]);
        out.segments.emplace_back(marker, bytes(f.begin() + static_cast<long>(pos + 4),
                                                f.begin() + static_cast<long>(pos + 2 + len)));
        pos += 2 + len;
        // What follows the SOS header is coded data without a length, so the walk has to end here
        // with pos on its first byte.
        if (marker == 0xDA) break;
    }
    // Runs to the end of the file, so the closing FF D9 is part of scan.
    out.scan.assign(f.begin() + static_cast<long>(pos), f.end());
    return out;
}

// Counts segments, not tables: two tables packed into one DQT segment count as one.
int count_segments(const jpeg_layout& l, int marker)
{
    int n = 0;
    for (auto& s : l.segments) n += s.first == marker;
    return n;
}

// Sets up an encoder for an 8 x 8 picture, which is enough to have its tables computed. The caller
// owns the result and must call je_deinit before deleting it.
je_encoder* open_encoder(int quality, int subsampling, int fd)
{
    auto* e = new je_encoder;
    je_params p;
    je_params_init(&p);
    p.quality = quality;
    p.subsampling = subsampling;
    p.two_pass = 1;  // tables only; nothing written yet
    p.color_converter = je_rgba_to_ycc;
    p.gray_converter = je_rgba_to_gray;
    je_encoder_clear(e);
    EXPECT_EQ(je_init(fd, 8, 8, 3, &p, e), 1);
    return e;
}

}  // namespace

TEST(JpegEncoderTables, QuantisationScaling)
{
    int fd = tfs_open_in_memory(nullptr, nullptr, 0);
    for (int q : {100, 50, 1}) {
        je_encoder* e = open_encoder(q, 3, fd);
        for (int t = 0; t < 2; t++)
            for (int k = 0; k < 64; k++) {
                // Quality 100 brings every entry down to 1, quality 1 brings every entry to 255,
                // and quality 50 leaves the base table as it is. The encoder holds its tables in
                // zigzag order and the base tables are in natural order, hence the lookup through
                // jd_zigzag.
                int want = q == 100 ? 1 : q == 1 ? 255 : je_std_quant[t][jd_zigzag[k]];
                ASSERT_EQ(e->quant[t][k], want) << q << " table " << t << " k " << k;
            }
        je_deinit(e);
        delete e;
    }
    tfs_close(fd);
}

// The example tables agree with what cjpeg writes: its quality-50 DQT
// segments are the base tables, and its default DHT segments are K.3-K.6.
TEST(JpegEncoderTables, StandardTablesMatchCjpeg)
{
    REQUIRE_TOOL("cjpeg");
    std::string dir = testsupport::make_temp_dir("cj");
    ASSERT_TRUE(write_pnm(dir + "in.ppm", make_test_picture(16, 16, 3)));
    ASSERT_EQ(testsupport::run_tool({"cjpeg", "-quality", "50", "-baseline", "-outfile", dir + "o.jpg", dir + "in.ppm"}), 0);
    jpeg_layout l = parse(testsupport::read_file(dir + "o.jpg"));
    int dqt = 0, dht = 0;
    for (auto& [marker, body] : l.segments) {
        if (marker == 0xDB) {
            // Each table takes 65 bytes, one byte of precision and number and then 64 entries, and
            // a segment may hold several of them.
            for (size_t at = 0; at + 65 <= body.size(); at += 65) {
                int t = body[at] & 15;
                for (int k = 0; k < 64; k++) EXPECT_EQ(body[at + 1 + k], je_std_quant[t][jd_zigzag[k]]) << t << " " << k;
                dqt++;
            }
        } else if (marker == 0xC4) {
            // Huffman tables vary in length, so the step to the next one is known only after its
            // 16 counts have been summed.
            for (size_t at = 0; at < body.size();) {
                int ac = body[at] >> 4, idx = body[at] & 15;
                // je_std_huff holds the two DC tables first and then the two AC tables. A header
                // byte of 0x11 is AC table 1 and gives index 3.
                int t = (ac ? 2 : 0) + idx;
                int n = 0;
                for (int i = 1; i <= 16; i++) {
                    EXPECT_EQ(body[at + i], je_std_huff[t].bits[i]) << t;
                    n += body[at + i];
                }
                for (int i = 0; i < n; i++) EXPECT_EQ(body[at + 17 + i], je_std_huff[t].values[i]) << t << " " << i;
                // One header byte, 16 counts and n symbols.
                at += 17 + static_cast<size_t>(n);
                dht++;
            }
        }
    }
    // Without these totals the test would pass on a file in which the loop met no table at all.
    EXPECT_EQ(dqt, 2);
    EXPECT_EQ(dht, 4);
}

TEST(JpegEncoderTables, CodeGeneration)
{
    uint32_t code[256];
    uint8_t size[256];
    // Both arrays are indexed by symbol, not by the place of the symbol in the values list.
    je_huffman_code_sizes(code, size, je_std_huff[0].bits, je_std_huff[0].values);
    EXPECT_EQ(size[0], 2);
    EXPECT_EQ(code[0], 0u);
    EXPECT_EQ(size[11], 9);
    // Nine bits, 1 1111 1110: one below the all-ones code, which JPEG keeps free.
    EXPECT_EQ(code[11], 0x1FEu);
    // An empty table gives no codes at all.
    uint8_t empty[17] = {};
    uint8_t values[256] = {};
    je_huffman_code_sizes(code, size, empty, values);
    // size still holds the lengths of the table before, so this also shows that symbols without a
    // code are reset to 0.
    for (int s = 0; s < 256; s++) ASSERT_EQ(size[s], 0);
}

namespace {

// Optimised table of counts; checks that it is a prefix code within 16
// bits whose Kraft sum, with the reserved all-ones code, is exactly full.
struct optimised {
    // Indexed by code length, 1 to 16.
    uint8_t bits[17];
    std::vector<uint8_t> values;
};

// Runs je_optimize_huffman on table slot 2 of a zeroed encoder, with no je_init, and copies the
// result out before the encoder is deleted. Symbols missing from counts keep a count of 0.
optimised optimise(const std::map<int, uint32_t>& counts, int n)
{
    auto* e = new je_encoder;
    std::memset(e, 0, sizeof *e);
    // A filler that shows afterwards whether the call wrote beyond the symbols it listed.
    std::memset(e->huffval[2], 0xEE, 256);
    for (auto [s, c] : counts) e->counts[2][s] = c;
    je_optimize_huffman(2, n, e);
    optimised o;
    std::memcpy(o.bits, e->bits[2], 17);
    int total = 0;
    for (int i = 1; i <= 16; i++) total += o.bits[i];
    o.values.assign(e->huffval[2], e->huffval[2] + total);
    // Looks at the first entry after the list. From 255 symbols on, the value is compared with
    // itself, so shorter lists are the ones this checks.
    EXPECT_EQ(e->huffval[2][total], total < 255 ? 0xEE : e->huffval[2][total]) << "entries past the list kept";
    delete e;
    return o;
}

void expect_full_prefix_code(const optimised& o)
{
    uint64_t kraft = 0;
    int longest = 0;
    for (int len = 1; len <= 16; len++) {
        // A code of length len covers 2^(16 - len) of the 65536 patterns of 16 bits.
        kraft += static_cast<uint64_t>(o.bits[len]) << (16 - len);
        if (o.bits[len]) longest = len;
    }
    // The reserved code has the longest length in use. With one code of 1 bit and one of 2 bits
    // the sum is 32768 + 16384, and the reserved 2-bit code adds the last 16384.
    EXPECT_EQ(kraft + (1u << (16 - longest)), 65536u);
    uint32_t code[256];
    uint8_t size[256];
    je_huffman_code_sizes(code, size, o.bits, o.values.data());
    for (size_t i = 0; i < o.values.size(); i++)
        for (size_t j = 0; j < o.values.size(); j++) {
            if (i == j) continue;
            int a = o.values[i], b = o.values[j];
            // The first size[a] bits of b must differ from a's code. The loops visit each pair in
            // both orders, so testing the shorter against the longer is enough; for equal lengths
            // this compares whole codes.
            if (size[a] <= size[b]) {
                ASSERT_NE(code[b] >> (size[b] - size[a]), code[a]) << a << " prefixes " << b;
            }
        }
}

}  // namespace

TEST(JpegEncoderTables, OptimisedTables)
{
    optimised none = optimise({}, 256);
    for (int i = 0; i <= 16; i++) EXPECT_EQ(none.bits[i], 0);

    optimised one = optimise({{5, 7}}, 12);
    // A lone symbol still needs one bit: it takes code 0, and 1 stays reserved.
    EXPECT_EQ(one.bits[1], 1);
    EXPECT_EQ(one.values, bytes{5});

    optimised tie = optimise({{3, 5}, {7, 5}}, 12);
    EXPECT_EQ(tie.bits[1], 1);
    EXPECT_EQ(tie.bits[2], 1);
    // Of two symbols with equal counts the higher one gets the shorter code: 7 has one bit and 3
    // has two, which leaves 11 reserved.
    EXPECT_EQ(tie.values, (bytes{7, 3}));

    // Fibonacci-like counts give code lengths far past 16 before limiting.
    std::map<int, uint32_t> fib;
    // The 40 counts run from 1 to 102334155 and their sum is 267914295, so neither they nor their
    // total overflow 32 bits.
    uint32_t a = 1, b = 1;
    for (int s = 0; s < 40; s++) {
        fib[s] = a;
        uint32_t c = a + b;
        a = b;
        b = c;
    }
    optimised f = optimise(fib, 256);
    expect_full_prefix_code(f);
    // Limiting the lengths to 16 bits must not drop a symbol.
    EXPECT_EQ(f.values.size(), 40u);
    EXPECT_EQ(f.values[0], 39);  // the most frequent symbol comes first

    // The fixed seed gives the same counts on every run.
    std::mt19937 rng(1);
    for (int rep = 0; rep < 20; rep++) {
        std::map<int, uint32_t> counts;
        // About a third of the symbols occur. The first ten rounds use counts up to 50, which
        // makes ties common, and the others go up to 100000.
        for (int s = 0; s < 256; s++)
            if (rng() % 3 == 0) counts[s] = 1 + rng() % (rep < 10 ? 50 : 100000);
        expect_full_prefix_code(optimise(counts, 256));
    }
}

TEST(JpegEncoderTables, RowConverters)
{
    uint8_t ycc[6], gray[2];
    // Black and white in 5-5-5. White must reach 255, so a 5-bit 31 has to be widened to the full
    // range; a plain shift by 3 would stop at 248.
    uint16_t src[2] = {0x0000, 0x7FFF};
    je_rgb555_to_ycc(ycc, reinterpret_cast<uint8_t*>(src), 2);
    je_rgb555_to_gray(gray, reinterpret_cast<uint8_t*>(src), 2);
    EXPECT_EQ(bytes(ycc, ycc + 6), (bytes{0, 128, 128, 255, 128, 128}));
    EXPECT_EQ(bytes(gray, gray + 2), (bytes{0, 255}));
}

TEST(JpegEncoderFiles, Structure)
{
    picture src = make_test_picture(40, 24, 3);
    struct {
        int subsampling, dqt, dht, comps;
        // The horizontal factor is in the high four bits and the vertical one in the low four:
        // 0x21 is two samples across and one down.
        uint8_t y_sampling;
    } cases[] = {{0, 1, 2, 1, 0x11}, {1, 2, 4, 3, 0x11}, {2, 2, 4, 3, 0x21}, {3, 2, 4, 3, 0x22}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.subsampling);
        bytes f = testsupport::read_file(encode(src, TFS_PIXEL_RGBA32, 85, c.subsampling, false));
        ASSERT_GT(f.size(), 4u);
        EXPECT_EQ(f[0], 0xFF);
        EXPECT_EQ(f[1], 0xD8);
        EXPECT_EQ(f[f.size() - 2], 0xFF);
        EXPECT_EQ(f[f.size() - 1], 0xD9);
        jpeg_layout l = parse(f);
        EXPECT_EQ(l.segments[0].first, 0xE0);
        EXPECT_EQ(bytes(l.segments[0].second.begin(), l.segments[0].second.begin() + 5), (bytes{'J', 'F', 'I', 'F', 0}));
        EXPECT_EQ(count_segments(l, 0xDB), c.dqt);
        EXPECT_EQ(count_segments(l, 0xC4), c.dht);
        for (auto& [marker, body] : l.segments) {
            if (marker == 0xC0) {
                // The frame header body starts with precision, height and width in five bytes,
                // then the component count. Byte 6 is the first component's identifier and byte 7
                // its sampling factors.
                EXPECT_EQ(body[5], c.comps);
                EXPECT_EQ(body[7], c.y_sampling);
            }
            if (marker == 0xDA) {
                EXPECT_EQ(body[0], c.comps);
            }
        }
        // Every FF of the entropy-coded data is followed by a stuffed zero.
        for (size_t i = 0; i + 2 < l.scan.size(); i++)
            if (l.scan[i] == 0xFF) {
                // The loop stops short of the last two bytes, the closing FF D9, which is a real
                // marker and not stuffed data.
                ASSERT_EQ(l.scan[i + 1], 0) << i;
            }
    }
}

// Our files decode with djpeg close to the source, and our decoder gives
// nearly what djpeg gives for them; optimised tables are smaller and
// decode to exactly the same pixels.
TEST(JpegEncoderFiles, DecodedByDjpegAndOurDecoder)
{
    REQUIRE_TOOL("djpeg");
    picture src = make_test_picture(96, 64, 3, 4);
    for (int subsampling : {1, 2, 3}) {
        for (int quality : {50, 85, 95}) {
            SCOPED_TRACE(std::to_string(subsampling) + " q" + std::to_string(quality));
            std::string one = encode(src, TFS_PIXEL_RGBA32, quality, subsampling, false);
            std::string two = encode(src, TFS_PIXEL_RGBA32, quality, subsampling, true);
            picture d1, d2;
            ASSERT_TRUE(tool_pnm({"djpeg", one}, &d1));
            ASSERT_TRUE(tool_pnm({"djpeg", two}, &d2));
            // The second pass changes the Huffman codes and not the coefficients, so the pixels
            // must be equal and not merely close.
            EXPECT_EQ(d1.data, d2.data);
            EXPECT_LT(testsupport::read_file(two).size(), testsupport::read_file(one).size());
            double p = std::min({psnr(d1, 0, src, 0), psnr(d1, 1, src, 1), psnr(d1, 2, src, 2)});
            // At quality 50 the distance to the source is printed but not checked.
            if (quality >= 85) {
                EXPECT_GT(p, 35.0);
            }
            tfs_image img;
            ASSERT_EQ(load_file(tfs_load_jpeg, two, TFS_PIXEL_RGBA32, &img), 0);
            picture ours = to_picture(img);
            tmem_free(img.pixels);
            double q = std::min({psnr(ours, 0, d1, 0), psnr(ours, 1, d1, 1), psnr(ours, 2, d1, 2)});
            // A limit in dB and not equality, because the two decoders enlarge subsampled chroma
            // differently.
            EXPECT_GT(q, 30.0);
            std::printf("subsampling %d quality %d: %zu / %zu bytes, PSNR to source %.1f dB, ours vs djpeg %.1f dB\n",
                        subsampling, quality, testsupport::read_file(one).size(), testsupport::read_file(two).size(), p,
                        q);
        }
    }
    // Gray, from gray and from 5-5-5 colour pictures.
    picture g = make_test_picture(33, 17, 1);
    picture d;
    ASSERT_TRUE(tool_pnm({"djpeg", encode(g, TFS_PIXEL_GRAY8, 90, 0, true)}, &d));
    EXPECT_GT(psnr(d, 0, g, 0), 35.0);
    ASSERT_TRUE(tool_pnm({"djpeg", encode(src, TFS_PIXEL_RGB555, 90, 3, false)}, &d));
    EXPECT_EQ(d.width, 96);
}

// Odd sizes are padded by repeating the edge pixel and line.
TEST(JpegEncoderFiles, EdgePadding)
{
    REQUIRE_TOOL("djpeg");
    picture dot;
    // With 2x2 sampling the MCU is 16 x 16, so all but one of its pixels are padding; padding in
    // another colour would show up in the decoded pixel.
    dot.width = dot.height = 1;
    dot.channels = 3;
    dot.data = {200, 40, 90};
    picture d;
    ASSERT_TRUE(tool_pnm({"djpeg", encode(dot, TFS_PIXEL_RGBA32, 95, 3, false)}, &d));
    ASSERT_EQ(d.width, 1);
    ASSERT_EQ(d.height, 1);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(d.data[c], dot.data[c], 4) << c;

    // With 2x1 sampling an MCU is 16 x 8. Width 17 needs a second MCU with 15 repeated columns,
    // and the 5 lines are filled up to 8.
    picture wide = make_test_picture(17, 5, 3);
    ASSERT_TRUE(tool_pnm({"djpeg", encode(wide, TFS_PIXEL_RGBA32, 95, 2, false)}, &d));
    EXPECT_EQ(d.width, 17);
    EXPECT_GT(psnr(d, 1, wide, 1), 30.0);
}

TEST(JpegEncoderFiles, Results)
{
    picture src = make_test_picture(8, 8, 3);
    std::vector<uint8_t> store;
    tfs_image img = as_image(src, TFS_PIXEL_RGBA32, &store);
    tfs_jpeg_save_params params{85, 3, 0};

    // A copy that differs in its format alone, so the result -1 can be put down to the format.
    tfs_image bad = img;
    bad.format = 5;
    EXPECT_EQ(tfs_save_jpeg(nullptr, nullptr, 1, &bad, &params), -1);
    tfs_jpeg_save_params q0{0, 3, 0};
    int fd = tfs_open_in_memory(nullptr, nullptr, 0);
    // The refused save leaves fd open, and the successful save below goes into the same
    // descriptor.
    EXPECT_EQ(tfs_save_jpeg(nullptr, nullptr, fd, &img, &q0), -2);
    EXPECT_EQ(tfs_save_jpeg(nullptr, "/nonexistent-dir/x.jpg", 0, &img, &params), -2);

    // Into a memory file without a name: it stays open and decodes.
    EXPECT_EQ(tfs_save_jpeg(nullptr, nullptr, fd, &img, &params), 0);
    ASSERT_EQ(tfs_get_fd_kind(fd), TFS_KIND_MEMORY);
    int64_t size = tfs_get_fd_file_size(fd);
    ASSERT_GT(size, 100);
    // The block's address has to be fetched while the descriptor is open; it is copied into file
    // and freed after the close.
    auto* data = static_cast<uint8_t*>(tfs_get_data(fd));
    bytes file(data, data + size);
    tfs_close(fd);
    tmem_free(data);  // a memory file does not own its block
    tfs_image back;
    EXPECT_EQ(load_bytes(tfs_load_jpeg, file, TFS_PIXEL_RGBA32, &back), 0);
    EXPECT_EQ(back.width, 8);
    tmem_free(back.pixels);

    // A descriptor that cannot be written to.
    std::string path = testsupport::make_temp_dir("ro") + "ro.jpg";
    ASSERT_TRUE(testsupport::write_file(path, file));
    // Opened for reading, so the save fails at writing even though it is also given a name.
    int ro = tfs_open(nullptr, path.c_str(), "rb");
    EXPECT_EQ(tfs_save_jpeg(nullptr, path.c_str(), ro, &img, &params), -2);
    EXPECT_EQ(tfs_get_fd_kind(ro), -1);  // closed because a name was given
}

// On a full disk the picture's bytes fail only when the buffer is flushed:
// the flush of a given descriptor must say so.  A device by name is never
// written over.
TEST(JpegEncoderFiles, FullDiskIsAnError)
{
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not there";
    picture src = make_test_picture(8, 8, 3);
    std::vector<uint8_t> store;
    tfs_image img = as_image(src, TFS_PIXEL_RGBA32, &store);
    tfs_jpeg_save_params params{85, 3, 0};
    EXPECT_EQ(tfs_save_jpeg(nullptr, "/dev/full", 0, &img, &params), -2);
    int fd = tfs_open(nullptr, "/dev/full", "wb");
    ASSERT_NE(fd, 0);
    // The status differs from the -2 above: here the descriptor is already open, and the failure
    // comes with the flush.
    EXPECT_EQ(tfs_save_jpeg(nullptr, nullptr, fd, &img, &params), -5);
    EXPECT_EQ(tfs_get_fd_kind(fd), TFS_KIND_PLATFORM);  // still the caller's
    tfs_close(fd);
}

// Two passes through the encoder's own interface: the counting pass writes
// nothing, and a 1 x 1 picture fills its 16 x 16 MCU by repetition.
TEST(JpegEncoderFiles, PassesAndPadding)
{
    int fd = tfs_open_in_memory(nullptr, nullptr, 0);
    auto* e = new je_encoder;
    je_encoder_clear(e);
    je_params p;
    je_params_init(&p);
    p.two_pass = 1;
    p.color_converter = je_rgba_to_ycc;
    p.gray_converter = je_rgba_to_gray;
    ASSERT_EQ(je_init(fd, 1, 1, 3, &p, e), 1);
    EXPECT_EQ(e->mcus_per_row, 1);
    EXPECT_EQ(e->rounded_width, 16);
    const uint8_t px[4] = {200, 40, 90, 255};
    // One row is the whole picture, but it does not end the pass; the null row below does.
    ASSERT_EQ(je_process_scanline(px, e), 1);
    EXPECT_EQ(tfs_get_fd_file_size(fd), 0);
    ASSERT_EQ(je_process_scanline(nullptr, e), 1);  // counting pass ends, headers go out
    EXPECT_EQ(e->pass, 2);
    int64_t headers = tfs_get_fd_file_size(fd);
    EXPECT_GT(headers, 0);
    // The lines are still in the buffer after the pass has ended. Each pixel is three bytes of
    // interleaved Y, Cb and Cr, and all 256 must equal the first.
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(0, std::memcmp(e->mcu_lines[y] + 3 * x, e->mcu_lines[0], 3)) << x << "," << y;
    // The writing pass needs the same rows again, since the Huffman tables were built from the
    // symbols counted in the first pass.
    ASSERT_EQ(je_process_scanline(px, e), 1);
    ASSERT_EQ(je_process_scanline(nullptr, e), 1);
    EXPECT_EQ(e->pass, 3);
    EXPECT_EQ(je_process_scanline(px, e), 0);  // finished: no more rows
    EXPECT_GT(tfs_get_fd_file_size(fd), headers);
    je_deinit(e);
    delete e;
    // Freed by hand, as a memory file leaves its block to the caller, and fetched before the close
    // while fd is still valid.
    tmem_free(tfs_get_data(fd));
    tfs_close(fd);
}
