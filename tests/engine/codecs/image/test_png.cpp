// PNG loading: the shared corpus against pngtopnm, the pixel conversions on
// fixtures written here with libpng, failures and descriptor rules.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "image_test_util.h"

using namespace imgtest;

namespace {

struct memory_check {
    uint32_t before = tmem_get_allocated_bytes();
    ~memory_check() { EXPECT_EQ(tmem_get_allocated_bytes(), before) << "blocks left allocated"; }
};

// A PNG written with libpng into memory.
struct png_spec {
    int width = 1, height = 1;
    int color_type = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    bool interlaced = false;
    std::vector<uint8_t> pixels;        // packed rows as the file stores them
    std::vector<png_color> palette;
    std::vector<uint8_t> trns;          // palette alpha entries
};

void write_cb(png_structp png, png_bytep data, size_t len)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + len);
}

std::vector<uint8_t> make_png(const png_spec& s)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng write failed";
        return {};
    }
    png_set_write_fn(png, &out, write_cb, nullptr);
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.color_type,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty())
        png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
    if (!s.trns.empty()) png_set_tRNS(png, info, s.trns.data(), static_cast<int>(s.trns.size()), nullptr);
    png_write_info(png, info);
    size_t row_bytes = s.pixels.size() / s.height;
    std::vector<png_bytep> rows;
    for (int y = 0; y < s.height; y++) rows.push_back(const_cast<uint8_t*>(s.pixels.data()) + y * row_bytes);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> load_png_bytes(const std::vector<uint8_t>& bytes, int format, int* result = nullptr)
{
    tfs_image img;
    int r = load_bytes(tfs_load_png, bytes, format, &img);
    if (result) *result = r;
    std::vector<uint8_t> px;
    if (img.pixels) {
        auto* p = static_cast<uint8_t*>(img.pixels);
        px.assign(p, p + tmem_get_size(img.pixels));
        tmem_free(img.pixels);
    }
    return px;
}

std::vector<uint8_t> png_signature() { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}; }

void put_be32(std::vector<uint8_t>* f, uint32_t n)
{
    for (int s = 24; s >= 0; s -= 8) f->push_back(static_cast<uint8_t>(n >> s));
}

// Appends a whole chunk (length, type, data, CRC).
void add_chunk(std::vector<uint8_t>* f, const char* type, const std::vector<uint8_t>& data)
{
    put_be32(f, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    f->insert(f->end(), body.begin(), body.end());
    put_be32(f, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// Highest address-space size of this process so far, in KiB.
uint64_t vm_peak_kib()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmPeak:", 0) == 0) return std::stoull(line.substr(7));
    return 0;
}

uint16_t word(const std::vector<uint8_t>& v, size_t i)
{
    uint16_t w;
    std::memcpy(&w, v.data() + 2 * i, 2);
    return w;
}

// Expected bytes of one pixel in a format from R, G, B, A or a gray level.
std::vector<uint8_t> expect_pixel(int format, bool gray, int r, int g, int b, int a)
{
    std::vector<uint8_t> out(static_cast<size_t>(tfs_image_pixel_bytes(format)));
    if (gray)
        tfs_image_put_gray(out.data(), format, static_cast<uint8_t>(r));
    else
        tfs_image_put_rgb(out.data(), format, static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                          static_cast<uint8_t>(b), static_cast<uint8_t>(a));
    if (gray && format == TFS_PIXEL_RGBA32) out[3] = static_cast<uint8_t>(a);
    return out;
}

}  // namespace

TEST(PngConversion, PixelValuesPerFormat)
{
    memory_check mem;
    png_spec rgb;
    rgb.pixels = {10, 20, 33};
    EXPECT_EQ(load_png_bytes(make_png(rgb), 0), (std::vector<uint8_t>{21}));
    EXPECT_EQ(load_png_bytes(make_png(rgb), 1), (std::vector<uint8_t>{10, 20, 33, 255}));
    EXPECT_EQ(word(load_png_bytes(make_png(rgb), 2), 0), 0x0444);

    png_spec gray;
    gray.color_type = PNG_COLOR_TYPE_GRAY;
    gray.width = 3;
    gray.pixels = {255, 8, 7};
    auto g2 = load_png_bytes(make_png(gray), 2);
    ASSERT_EQ(g2.size(), 6u);
    EXPECT_EQ(word(g2, 0), 0x7FFF);
    EXPECT_EQ(word(g2, 1), 0x0421);
    EXPECT_EQ(word(g2, 2), 0);
    EXPECT_EQ(load_png_bytes(make_png(gray), 1), (std::vector<uint8_t>{255, 255, 255, 255, 8, 8, 8, 255, 7, 7, 7, 255}));

    png_spec rgba;
    rgba.color_type = PNG_COLOR_TYPE_RGBA;
    rgba.pixels = {200, 100, 50, 17};
    EXPECT_EQ(load_png_bytes(make_png(rgba), 1), (std::vector<uint8_t>{200, 100, 50, 17}));
    EXPECT_EQ(load_png_bytes(make_png(rgba), 0), (std::vector<uint8_t>{116}));
    EXPECT_EQ(word(load_png_bytes(make_png(rgba), 2), 0), (25 << 10) | (12 << 5) | 6);

    // Transparency chunks are not applied: palette pixels get alpha 255.
    png_spec pal;
    pal.color_type = PNG_COLOR_TYPE_PALETTE;
    pal.width = 2;
    pal.palette = {{1, 2, 3}, {90, 120, 150}};
    pal.trns = {0, 10};
    pal.pixels = {1, 0};
    EXPECT_EQ(load_png_bytes(make_png(pal), 1), (std::vector<uint8_t>{90, 120, 150, 255, 1, 2, 3, 255}));
    EXPECT_EQ(load_png_bytes(make_png(pal), 0), (std::vector<uint8_t>{120, 2}));
}

TEST(PngConversion, InterlacedEqualsPlain)
{
    png_spec s;
    s.width = 13;
    s.height = 11;
    s.color_type = PNG_COLOR_TYPE_RGBA;
    for (int i = 0; i < s.width * s.height * 4; i++) s.pixels.push_back(static_cast<uint8_t>(i * 37 + (i >> 3)));
    auto plain = make_png(s);
    s.interlaced = true;
    auto inter = make_png(s);
    ASSERT_NE(plain, inter);
    for (int f = 0; f < 3; f++) EXPECT_EQ(load_png_bytes(plain, f), load_png_bytes(inter, f)) << f;
    EXPECT_EQ(load_png_bytes(plain, 1), s.pixels);
}

TEST(PngFailures, RefusedAndDamagedFilesLeaveNothing)
{
    memory_check mem;
    png_spec deep;
    deep.color_type = PNG_COLOR_TYPE_RGB;
    deep.depth = 16;
    deep.pixels.assign(6, 0x80);
    png_spec shallow;
    shallow.color_type = PNG_COLOR_TYPE_PALETTE;
    shallow.depth = 4;
    shallow.width = 2;
    shallow.palette = {{0, 0, 0}, {255, 255, 255}};
    shallow.pixels = {0x10};

    png_spec big;
    big.width = 64;
    big.height = 64;
    big.color_type = PNG_COLOR_TYPE_RGB;
    for (int i = 0; i < 64 * 64 * 3; i++) big.pixels.push_back(static_cast<uint8_t>((i * 7919) >> 3));
    auto whole = make_png(big);
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));

    std::vector<uint8_t> junk = {1, 2, 3, 4, 5};
    for (const auto& bytes : {make_png(deep), make_png(shallow), cut, junk, std::vector<uint8_t>{}}) {
        int r = 0;
        auto px = load_png_bytes(bytes, 1, &r);
        EXPECT_EQ(r, -1);
        EXPECT_TRUE(px.empty());
    }
    // An unknown pixel format is refused.
    int r = 0;
    load_png_bytes(whole, 7, &r);
    EXPECT_EQ(r, -1);
}

// A hand-made header claiming 60000 x 60000 pixels must be refused before
// any block of that size is computed or taken.
TEST(PngFailures, OversizedHeader)
{
    memory_check mem;
    std::vector<uint8_t> f = png_signature();
    add_chunk(&f, "IHDR", {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60, 8, 2, 0, 0, 0});
    add_chunk(&f, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    add_chunk(&f, "IEND", {});
    int r = 0;
    EXPECT_TRUE(load_png_bytes(f, 1, &r).empty());
    EXPECT_EQ(r, -1);
}

// A 41-byte file whose ancillary chunk claims a length near 2^31 ends in
// a failure without a block of that size ever being mapped.  (Each test
// runs in a process of its own under CTest, so the peak starts small.)
TEST(PngFailures, HugeChunkLengthTakesNoMemory)
{
    memory_check mem;
    for (const char* type : {"iTXt", "sPLT", "zTXt", "tEXt", "iCCP"}) {
        SCOPED_TRACE(type);
        std::vector<uint8_t> f = png_signature();
        add_chunk(&f, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0});
        put_be32(&f, 0x7FFFFFF0u);
        f.insert(f.end(), type, type + 4);
        ASSERT_EQ(f.size(), 41u);
        uint64_t before = vm_peak_kib();
        int r = 0;
        EXPECT_TRUE(load_png_bytes(f, 1, &r).empty());
        EXPECT_EQ(r, -1);
        EXPECT_LT(vm_peak_kib() - before, 64u * 1024) << "KiB of address space taken";
    }
}

// Ancillary chunks, large ones too, are passed over: the pixels load.
TEST(PngConversion, AncillaryChunksAreSkipped)
{
    png_spec s;
    s.width = 2;
    s.pixels = {10, 20, 30, 40, 50, 60};
    std::vector<uint8_t> plain = make_png(s);
    // Put a 5 MiB text chunk (past the buffering limit) and a private chunk
    // after the header.
    std::vector<uint8_t> f(plain.begin(), plain.begin() + 33);
    std::vector<uint8_t> text(5u << 20, 'x');
    text[7] = 0;  // keyword "xxxxxxx"
    add_chunk(&f, "tEXt", text);
    add_chunk(&f, "prIv", {1, 2, 3});
    f.insert(f.end(), plain.begin() + 33, plain.end());
    int r = -1;
    EXPECT_EQ(load_png_bytes(f, 1, &r), load_png_bytes(plain, 1));
    EXPECT_EQ(r, 0);
}

// Palette indexes past the palette read zero entries instead of memory
// after the table.
TEST(PngFailures, PaletteIndexPastPalette)
{
    png_spec pal;
    pal.color_type = PNG_COLOR_TYPE_PALETTE;
    pal.width = 2;
    pal.palette = {{9, 9, 9}, {50, 60, 70}};
    pal.pixels = {1, 200};
    int r = -1;
    auto px = load_png_bytes(make_png(pal), 1, &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(px, (std::vector<uint8_t>{50, 60, 70, 255, 0, 0, 0, 0}));
}

TEST(PngDescriptors, ClosingRules)
{
    png_spec s;
    s.pixels = {1, 2, 3};
    auto bytes = make_png(s);
    void* block = tmem_new(static_cast<uint32_t>(bytes.size()), "test");
    std::memcpy(block, bytes.data(), bytes.size());

    // Without a name the descriptor stays open.
    int fd = tfs_open_in_memory(nullptr, block, static_cast<uint32_t>(bytes.size()));
    tfs_image img = {nullptr, 1, 0, 0};
    EXPECT_EQ(tfs_load_png(nullptr, nullptr, fd, &img), 0);
    EXPECT_EQ(tfs_get_fd_kind(fd), TFS_KIND_MEMORY);
    tmem_free(img.pixels);
    tfs_close(fd);

    // A name together with a descriptor: the descriptor is closed.
    fd = tfs_open_in_memory(nullptr, block, static_cast<uint32_t>(bytes.size()));
    img = {nullptr, 1, 0, 0};
    EXPECT_EQ(tfs_load_png(nullptr, "unused-name.png", fd, &img), 0);
    EXPECT_EQ(tfs_get_fd_kind(fd), -1);
    tmem_free(img.pixels);
    tmem_free(block);

    // No name and no descriptor, or a name that does not open.
    EXPECT_EQ(tfs_load_png(nullptr, nullptr, 0, &img), -1);
    EXPECT_EQ(tfs_load_png(nullptr, "1:/no-such-file.png", 0, &img), -1);
}

// Every corpus file of 8 bits per channel loads with the pixels pngtopnm
// gives, in all three formats; files of other depths are refused.
TEST(PngCorpus, MatchesPngtopnm)
{
    REQUIRE_TOOL("pngtopnm");
    REQUIRE_CORPUS("png");
    std::string dir = testsupport::corpus_path("png");
    int loaded = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string path = entry.path().string();
        if (entry.path().extension() != ".png") continue;
        SCOPED_TRACE(path);
        memory_check mem;
        auto bytes = testsupport::read_file(path);
        ASSERT_GT(bytes.size(), 26u);
        int depth = bytes[24], color_type = bytes[25];
        tfs_image img;
        if (depth != 8) {
            EXPECT_EQ(load_file(tfs_load_png, path, 1, &img), -1);
            EXPECT_EQ(img.pixels, nullptr);
            continue;
        }
        picture ref, alpha;
        ASSERT_TRUE(tool_pnm({"pngtopnm", path}, &ref));
        bool has_alpha = color_type == 4 || color_type == 6;
        if (has_alpha) {
            ASSERT_TRUE(tool_pnm({"pngtopnm", "-alpha", path}, &alpha));
        }
        for (int format = 0; format < 3; format++) {
            ASSERT_EQ(load_file(tfs_load_png, path, format, &img), 0) << format;
            ASSERT_EQ(img.width, ref.width);
            ASSERT_EQ(img.height, ref.height);
            int bpp = tfs_image_pixel_bytes(format);
            const auto* px = static_cast<const uint8_t*>(img.pixels);
            int bad = 0;
            for (int y = 0; y < ref.height; y++)
                for (int x = 0; x < ref.width; x++) {
                    bool gray = ref.channels == 1;
                    int a = has_alpha ? alpha.at(x, y, 0) : 255;
                    auto want = gray ? expect_pixel(format, true, ref.at(x, y, 0), 0, 0, a)
                                     : expect_pixel(format, false, ref.at(x, y, 0), ref.at(x, y, 1),
                                                    ref.at(x, y, 2), a);
                    const uint8_t* got = px + (static_cast<size_t>(y) * ref.width + x) * bpp;
                    if (std::memcmp(got, want.data(), static_cast<size_t>(bpp)) != 0) bad++;
                }
            EXPECT_EQ(bad, 0) << "format " << format;
            tmem_free(img.pixels);
        }
        loaded++;
    }
    EXPECT_GT(loaded, 0);
}
