// The JPEG decoder against outside data: the shared corpus and pictures
// made at test time with cjpeg / jpegtran, compared with djpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/codecs/image/jpeg_decoder.h"
#include "image_test_util.h"

using namespace imgtest;

namespace {

struct memory_check {
    uint32_t before = tmem_get_allocated_bytes();
    ~memory_check() { EXPECT_EQ(tmem_get_allocated_bytes(), before) << "blocks left allocated"; }
};

// Makes a JPEG from a picture with cjpeg and the given options.
std::string make_jpeg(const picture& src, const std::vector<std::string>& opts, const std::string& name)
{
    std::string dir = testsupport::make_temp_dir("jpg");
    std::string in = dir + "src.pnm";
    std::string out = dir + name;
    EXPECT_TRUE(write_pnm(in, src));
    std::vector<std::string> argv = {"cjpeg"};
    argv.insert(argv.end(), opts.begin(), opts.end());
    argv.insert(argv.end(), {"-outfile", out, in});
    EXPECT_EQ(testsupport::run_tool(argv), 0);
    return out;
}

std::string transcode(const std::string& in, const std::vector<std::string>& opts, const std::string& name)
{
    std::string out = testsupport::make_temp_dir("jt") + name;
    std::vector<std::string> argv = {"jpegtran"};
    argv.insert(argv.end(), opts.begin(), opts.end());
    argv.insert(argv.end(), {"-outfile", out, in});
    EXPECT_EQ(testsupport::run_tool(argv), 0);
    return out;
}

picture decode_ours(const std::string& path, int format)
{
    tfs_image img;
    EXPECT_EQ(load_file(tfs_load_jpeg, path, format, &img), 0) << path;
    picture p;
    if (img.pixels) {
        p = to_picture(img);
        tmem_free(img.pixels);
    }
    return p;
}

// Compares our decode of a file with djpeg's: luma within 2 (at most a
// sliver of pixels off by 3 where rounding stacks up), chroma by PSNR.
void expect_close_to_djpeg(const std::string& path, bool gray, double min_psnr)
{
    picture ours = decode_ours(path, gray ? TFS_PIXEL_GRAY8 : TFS_PIXEL_RGBA32);
    picture ref;
    ASSERT_TRUE(tool_pnm({"djpeg", "-dct", "int", path}, &ref));
    ASSERT_EQ(ours.width, ref.width);
    ASSERT_EQ(ours.height, ref.height);
    if (gray) {
        EXPECT_LE(max_diff(ours, 0, ref, 0), 2) << path;
        return;
    }
    double p[3];
    for (int c = 0; c < 3; c++) p[c] = psnr(ours, c, ref, c);
    EXPECT_GE(p[0], min_psnr) << path;
    EXPECT_GE(p[1], min_psnr) << path;
    EXPECT_GE(p[2], min_psnr) << path;
    std::printf("%s: PSNR against djpeg R %.1f G %.1f B %.1f dB\n", path.c_str(), p[0], p[1], p[2]);
}

}  // namespace

TEST(JpegCorpus, DecodesCloseToDjpeg)
{
    REQUIRE_TOOL("djpeg");
    for (const char* name : {"jpeg/testorig.jpg", "jpeg/testimgint.jpg"}) {
        REQUIRE_CORPUS(name);
        std::string path = testsupport::corpus_path(name);
        memory_check mem;
        expect_close_to_djpeg(path, false, 30.0);
    }
}

TEST(JpegCorpus, UnsupportedKindsAreRefused)
{
    struct {
        const char* name;
        int status;
    } cases[] = {{"jpeg/testimgari.jpg", JD_ERR_ARITHMETIC}, {"jpeg/monkey12.jpg", JD_ERR_PRECISION}};
    for (auto& c : cases) {
        REQUIRE_CORPUS(c.name);
        std::string path = testsupport::corpus_path(c.name);
        memory_check mem;
        tfs_image img;
        EXPECT_EQ(load_file(tfs_load_jpeg, path, TFS_PIXEL_RGBA32, &img), -1) << c.name;
        EXPECT_EQ(img.pixels, nullptr);
        int fd = tfs_open(nullptr, path.c_str(), "rb");
        jd_state st;
        EXPECT_EQ(jd_init(fd, &st), c.status) << c.name;
        jd_deinit(&st);
        tfs_close(fd);
    }
}

namespace {

// Our decode as RGBA (colour) or gray bytes, straight from a file.
std::vector<uint8_t> decode_raw(const std::string& path, int format)
{
    picture p = decode_ours(path, format);
    return p.data;
}

std::string scan_script(const std::string& text)
{
    std::string path = testsupport::make_temp_dir("scans") + "scans.txt";
    EXPECT_TRUE(testsupport::write_file(path, text.data(), text.size()));
    return path;
}

}  // namespace

// Baseline pictures of every sampling layout made with cjpeg decode close to
// djpeg.  djpeg runs without fancy upsampling, so H2V1 and H1V2 chroma is
// replicated as ours; H2V2 chroma differs by design (DCT-domain upsampling).
TEST(JpegFixtures, SamplingLayoutsAgainstDjpeg)
{
    REQUIRE_TOOL("cjpeg");
    REQUIRE_TOOL("djpeg");
    struct {
        const char* sample;
        int width, height;
        double min_psnr;
    } cases[] = {
        {"1x1", 61, 37, 40.0}, {"2x1", 61, 37, 40.0}, {"1x2", 61, 37, 40.0}, {"2x2", 61, 37, 30.0},
        {"2x2", 16384, 16, 30.0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.sample) + " " + std::to_string(c.width));
        memory_check mem;
        picture src = make_test_picture(c.width, c.height, 3);
        std::string path = make_jpeg(src, {"-quality", "90", "-sample", c.sample}, "s.jpg");
        picture ours = decode_ours(path, TFS_PIXEL_RGBA32);
        picture ref;
        ASSERT_TRUE(tool_pnm({"djpeg", "-dct", "int", "-nosmooth", path}, &ref));
        ASSERT_EQ(ours.width, ref.width);
        ASSERT_EQ(ours.height, ref.height);
        // Luma agrees closely whatever the chroma upsampling.
        picture ly = luma_of(ours), ry = luma_of(ref);
        EXPECT_GE(psnr(ly, 0, ry, 0), 40.0);
        for (int ch = 0; ch < 3; ch++) EXPECT_GE(psnr(ours, ch, ref, ch), c.min_psnr) << "channel " << ch;
        std::printf("sampling %s %dx%d: PSNR R %.1f G %.1f B %.1f, luma %.1f dB\n", c.sample, c.width, c.height,
                    psnr(ours, 0, ref, 0), psnr(ours, 1, ref, 1), psnr(ours, 2, ref, 2), psnr(ly, 0, ry, 0));
    }
}

TEST(JpegFixtures, GrayAgainstDjpeg)
{
    REQUIRE_TOOL("cjpeg");
    REQUIRE_TOOL("djpeg");
    for (int width : {17, 16384}) {
        memory_check mem;
        picture src = make_test_picture(width, 9, 1);
        std::string path = make_jpeg(src, {"-quality", "75"}, "g.jpg");
        picture ours = decode_ours(path, TFS_PIXEL_GRAY8);
        picture ref;
        ASSERT_TRUE(tool_pnm({"djpeg", "-dct", "int", path}, &ref));
        ASSERT_EQ(ours.width, width);
        EXPECT_LE(max_diff(ours, 0, ref, 0), 1) << width;
    }
}

// Lossless transcodes keep the quantised coefficients, so every one of
// them must decode to exactly the pixels of the baseline file: progressive
// with the default script, with restarts, with a script that uses
// successive approximation on DC and on AC bands, and baseline restarts.
TEST(JpegFixtures, LosslessTranscodesDecodeIdentically)
{
    REQUIRE_TOOL("cjpeg");
    REQUIRE_TOOL("jpegtran");
    std::string scans = scan_script(
        "0,1,2: 0-0, 0, 1 ;\n"
        "0: 1-5, 0, 2 ;\n"
        "2: 1-63, 0, 1 ;\n"
        "1: 1-63, 0, 1 ;\n"
        "0: 6-63, 0, 2 ;\n"
        "0: 1-63, 2, 1 ;\n"
        "0,1,2: 0-0, 1, 0 ;\n"
        "2: 1-63, 1, 0 ;\n"
        "1: 1-63, 1, 0 ;\n"
        "0: 1-63, 1, 0 ;\n");
    for (const char* sample : {"2x2", "1x1", "2x1", "1x2"}) {
        SCOPED_TRACE(sample);
        picture src = make_test_picture(53, 45, 3, 7);
        std::string base = make_jpeg(src, {"-quality", "80", "-sample", sample}, "b.jpg");
        std::vector<uint8_t> want = decode_raw(base, TFS_PIXEL_RGBA32);
        ASSERT_FALSE(want.empty());
        const std::vector<std::vector<std::string>> variants = {
            {"-progressive"},
            {"-progressive", "-restart", "1B"},
            {"-scans", scans},
            {"-restart", "1B"},
            {"-optimize"},
        };
        for (const auto& opts : variants) {
            memory_check mem;
            std::string out = transcode(base, opts, "t.jpg");
            EXPECT_EQ(decode_raw(out, TFS_PIXEL_RGBA32), want) << opts[0] << (opts.size() > 1 ? opts[1] : "");
        }
    }
    // Gray too, where a progressive frame uses single-component DC scans.
    picture g = make_test_picture(40, 23, 1, 3);
    std::string base = make_jpeg(g, {"-quality", "70"}, "g.jpg");
    std::vector<uint8_t> want = decode_raw(base, TFS_PIXEL_GRAY8);
    EXPECT_EQ(decode_raw(transcode(base, {"-progressive"}, "p.jpg"), TFS_PIXEL_GRAY8), want);
    EXPECT_EQ(decode_raw(transcode(base, {"-progressive", "-restart", "1B"}, "r.jpg"), TFS_PIXEL_GRAY8), want);
}

// Colour pictures load in every target format by the shared conversions.
TEST(JpegFixtures, TargetFormats)
{
    REQUIRE_TOOL("cjpeg");
    picture src = make_test_picture(20, 12, 3);
    std::string path = make_jpeg(src, {"-quality", "90"}, "f.jpg");
    picture rgba = decode_ours(path, TFS_PIXEL_RGBA32);
    std::vector<uint8_t> gray = decode_raw(path, TFS_PIXEL_GRAY8);
    std::vector<uint8_t> c555 = decode_raw(path, TFS_PIXEL_RGB555);
    ASSERT_EQ(gray.size(), 20u * 12);
    ASSERT_EQ(c555.size(), 20u * 12 * 2);
    for (size_t i = 0; i < gray.size(); i++) {
        const uint8_t* p = &rgba.data[i * 4];
        EXPECT_EQ(p[3], 255);
        EXPECT_EQ(gray[i], (p[0] + p[1] + p[2]) / 3);
        uint16_t w;
        std::memcpy(&w, &c555[i * 2], 2);
        EXPECT_EQ(w, ((p[0] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[2] >> 3));
    }
}

// Pictures stored as red, green and blue: cjpeg -rgb marks them with an
// Adobe segment whose transform is 0.  They decode close to djpeg, and to
// the same pixels when only the component identifiers 'R', 'G', 'B' tell
// (no Adobe segment) and when the file is made progressive.
TEST(JpegFixtures, RgbPicturesKeepTheirColours)
{
    REQUIRE_TOOL("cjpeg");
    REQUIRE_TOOL("djpeg");
    REQUIRE_TOOL("jpegtran");
    memory_check mem;
    picture src = make_test_picture(61, 37, 3, 11);
    std::string path = make_jpeg(src, {"-rgb", "-quality", "90"}, "rgb.jpg");
    expect_close_to_djpeg(path, false, 40.0);
    std::vector<uint8_t> want = decode_raw(path, TFS_PIXEL_RGBA32);
    ASSERT_FALSE(want.empty());

    std::vector<uint8_t> bytes = testsupport::read_file(path);
    size_t app14 = 0;
    for (size_t i = 2; i + 4 < bytes.size() && !app14; i++)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xEE) app14 = i;
    ASSERT_GT(app14, 0u) << "cjpeg -rgb wrote no Adobe segment";
    size_t len = 2 + (size_t(bytes[app14 + 2]) << 8 | bytes[app14 + 3]);
    bytes.erase(bytes.begin() + static_cast<long>(app14), bytes.begin() + static_cast<long>(app14 + len));
    std::string bare = testsupport::make_temp_dir("rgb") + "bare.jpg";
    ASSERT_TRUE(testsupport::write_file(bare, bytes));
    EXPECT_EQ(decode_raw(bare, TFS_PIXEL_RGBA32), want) << "identifiers R, G, B without an Adobe segment";
    EXPECT_EQ(decode_raw(transcode(path, {"-progressive"}, "p.jpg"), TFS_PIXEL_RGBA32), want) << "progressive";
}

// Files cut short, of every kind cjpeg makes, are said to be cut.  Cut in
// half, a sequential picture ends with the rows its data gave: those of the
// whole file, but for the last MCU row (where the data ends, the rest of
// that row is flat); a progressive one keeps its size with less detail.
// Cut in its last bytes, a picture keeps its rows and is still said to be
// cut.
TEST(JpegFixtures, CutFilesAreSaidToBeCut)
{
    REQUIRE_TOOL("cjpeg");
    struct {
        const char* what;
        std::vector<std::string> opts;
        bool progressive;
    } kinds[] = {
        {"2x2", {"-sample", "2x2"}, false},      {"1x1", {"-sample", "1x1"}, false},
        {"2x1", {"-sample", "2x1"}, false},      {"1x2", {"-sample", "1x2"}, false},
        {"gray", {"-grayscale"}, false},         {"restarts", {"-restart", "1"}, false},
        {"rgb", {"-rgb"}, false},                {"progressive", {"-progressive"}, true},
    };
    const int w = 96, h = 80;
    picture src = make_test_picture(w, h, 3, 4);
    for (auto& k : kinds) {
        SCOPED_TRACE(k.what);
        memory_check mem;
        std::vector<std::string> opts = k.opts;
        opts.insert(opts.end(), {"-quality", "85"});
        std::vector<uint8_t> whole = testsupport::read_file(make_jpeg(src, opts, "c.jpg"));
        tfs_image img;
        std::string why;
        ASSERT_EQ(load_jpeg_why(whole, TFS_PIXEL_RGBA32, &img, &why), 0);
        picture full = to_picture(img);
        tmem_free(img.pixels);
        for (size_t cut : {whole.size() / 2, whole.size() - 3}) {
            SCOPED_TRACE(cut);
            std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(cut));
            ASSERT_EQ(load_jpeg_why(part, TFS_PIXEL_RGBA32, &img, &why), TFS_IMAGE_CUT_SHORT);
            EXPECT_NE(why.find("cut short"), std::string::npos) << why;
            ASSERT_NE(img.pixels, nullptr);
            EXPECT_EQ(img.width, w);
            EXPECT_EQ(tmem_get_size(img.pixels), uint32_t(img.width * img.height * 4));
            if (k.progressive || cut == whole.size() - 3) {
                EXPECT_EQ(img.height, h);
            } else {
                EXPECT_GT(img.height, 0);
                EXPECT_LT(img.height, h);
                EXPECT_EQ(img.height % 8, 0);
                // Rows before the last MCU row (16 rows at most) are whole.
                size_t same = size_t(std::max(img.height - 16, 0)) * w * 4;
                EXPECT_EQ(std::memcmp(img.pixels, full.data.data(), same), 0);
            }
            tmem_free(img.pixels);
        }
    }
}
