// The JPEG decoder against outside data: the shared corpus and pictures
// made at test time with cjpeg / jpegtran, compared with djpeg.
#include <gtest/gtest.h>

#include <cstdio>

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
        std::string path = testsupport::corpus_path(name);
        if (path.empty()) GTEST_SKIP() << "corpus missing";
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
        std::string path = testsupport::corpus_path(c.name);
        if (path.empty()) GTEST_SKIP() << "corpus missing";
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
