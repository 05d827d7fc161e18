// The offscreen display driver, the PNG writer and the file addresses
// handed to the desktop's opener.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/display.h"
#include "tests/support/testsupport.h"

namespace {

TEST(PlatDisplay, TableNamesTheThreeDrivers) {
    EXPECT_NE(plat_display_find("sdl"), nullptr);
    EXPECT_NE(plat_display_find("fb"), nullptr);
    EXPECT_NE(plat_display_find("offscreen"), nullptr);
    EXPECT_EQ(plat_display_find("gdi"), nullptr);
}

TEST(PlatDisplay, OffscreenPresentsWithZoomAndReplaysInput) {
    const plat_display_ops* ops = plat_display_find("offscreen");
    plat_display_offscreen_set_screen(64, 48);
    int w = 0, h = 0;
    ASSERT_EQ(ops->screen_size(&w, &h), 0);
    EXPECT_EQ(w, 64);
    plat_display_config config;
    config.title = "t";
    config.zoom = 2;
    plat_display* d = nullptr;
    ASSERT_EQ(ops->open(&config, &d), 0);
    // A 3 x 2 frame with a row stride of 4.
    const uint16_t pixels[8] = {1, 2, 3, 99, 4, 5, 6, 99};
    ops->present(d, pixels, 3, 2, 4);
    const uint16_t* f = plat_display_offscreen_frame(&w, &h);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(f[0], 1);
    EXPECT_EQ(f[1], 1);
    EXPECT_EQ(f[5], 3);
    EXPECT_EQ(f[3 * 6 + 4], 6);
    plat_display_event in{};
    in.type = PLAT_DISPLAY_KEY_DOWN;
    in.vk = 'Q';
    plat_display_offscreen_inject(in);
    plat_display_event out{};
    ASSERT_EQ(ops->poll(d, &out), 1);
    EXPECT_EQ(out.vk, 'Q');
    EXPECT_EQ(ops->poll(d, &out), 0);
    ops->close(d);
}

TEST(PlatDisplay, PngHoldsThePixels) {
    REQUIRE_TOOL("pngtopnm");
    // 300 x 250 so the picture data spans more than one stored block.
    const int W = 300, H = 250;
    std::vector<uint16_t> pixels(W * H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) pixels[y * W + x] = uint16_t(((x & 31) << 10) | ((y & 31) << 5) | ((x + y) & 31));
    std::string path = testsupport::make_temp_dir("png") + "frame.png";
    ASSERT_EQ(plat_display_write_png(path.c_str(), pixels.data(), W, H, W), 0);
    std::string ppm;
    ASSERT_EQ(testsupport::run_tool({"pngtopnm", path}, &ppm), 0);
    std::string head = "P6\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
    ASSERT_EQ(ppm.compare(0, head.size(), head), 0);
    ASSERT_EQ(ppm.size(), head.size() + size_t(W) * H * 3);
    auto widen = [](int c) { return c ? c * 8 + 7 : 0; };
    for (int i = 0; i < W * H; i += 37) {
        const auto* p = reinterpret_cast<const uint8_t*>(ppm.data() + head.size() + size_t(i) * 3);
        uint16_t c = pixels[i];
        ASSERT_EQ(p[0], widen((c >> 10) & 31)) << i;
        ASSERT_EQ(p[1], widen((c >> 5) & 31)) << i;
        ASSERT_EQ(p[2], widen(c & 31)) << i;
    }
}

// A path becomes one file address in which nothing is read as a space, a
// line end, a shell's or an opener's sign, or an option; only an absolute
// path has one.
TEST(PlatDisplay, FileAddressEncodesEveryByteButPlainOnes) {
    struct Case {
        const char* path;
        const char* url;
    } cases[] = {
        {"/usr/share/doc/zintra/README.md", "file:///usr/share/doc/zintra/README.md"},
        {"/home/u/My Songs/README.md", "file:///home/u/My%20Songs/README.md"},
        {"/t/a;b&c|d$(e)`f`'g\"h\\i", "file:///t/a%3Bb%26c%7Cd%24%28e%29%60f%60%27g%22h%5Ci"},
        {"/t/line\nend\ttab\x7f", "file:///t/line%0Aend%09tab%7F"},
        {"/t/100%#top?q=1", "file:///t/100%25%23top%3Fq%3D1"},
        {"/t/-v/~x_y.z", "file:///t/-v/~x_y.z"},
        {"/t/\xc3\xbc", "file:///t/%C3%BC"},
        {"README.md", ""},
        {"-README.md", ""},
        {"", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(plat_file_url(c.path), c.url) << (c.path ? c.path : "(null)");
    // Nothing to open: a relative path, or no desktop (no window here).
    EXPECT_EQ(plat_open_file("README.md"), -1);
    EXPECT_EQ(plat_open_file(nullptr), -1);
    EXPECT_EQ(plat_open_file(testsupport::source_path("README.md").c_str()), -1);
}

}  // namespace

namespace {

// The desktop's opener is looked for as the system looks for a program:
// the first executable file of its name along $PATH (an empty entry is the
// current folder); a folder of that name or a file that cannot run is
// passed over.
TEST(PlatDisplay, DesktopOpenerIsFoundAlongThePath) {
    const std::string dir = testsupport::make_temp_dir("opener");
    for (const char* d : {"none", "plain", "folder/xdg-open", "runs", "runs2"})
        std::filesystem::create_directories(dir + d);
    ASSERT_TRUE(testsupport::write_file(dir + "plain/xdg-open", "#!/bin/sh\n", 10));
    for (const char* d : {"runs", "runs2"}) {
        ASSERT_TRUE(testsupport::write_file(dir + d + "/xdg-open", "#!/bin/sh\n", 10));
        std::filesystem::permissions(dir + d + "/xdg-open", std::filesystem::perms::owner_all);
    }
    struct Case {
        std::string path, found;
    } cases[] = {
        {dir + "none", ""},
        {dir + "none:" + dir + "plain:" + dir + "folder", ""},
        {dir + "plain:" + dir + "runs:" + dir + "runs2", dir + "runs/xdg-open"},
        {":" + dir + "none:" + dir + "runs2", dir + "runs2/xdg-open"},
    };
    const char* old = std::getenv("PATH");
    const std::string kept = old ? old : "";
    for (const Case& c : cases) {
        setenv("PATH", c.path.c_str(), 1);
        EXPECT_EQ(plat_desktop_opener(), c.found) << c.path;
    }
    setenv("PATH", kept.c_str(), 1);
}

}  // namespace
