// Colours, colour texts, the theme and images.
#include <cstring>

#include "engine/wm/wm_image.h"
#include "wm_fixture.h"

namespace {

using namespace wmtest;

// Checks the 15-bit colour helpers, the theme colours set up at start and the pixel ownership of
// images. The colour and image tests call functions on local data. The theme test needs a running
// window manager: it passes configuration text to start(), reads the resulting fields of wm, then
// stops and clears the configuration so that no key reaches the next round.
TEST(WmColour, TextsAndBlends) {
    const struct {
        const char* text;
        uint16_t color;
    } parse[] = {{"#ff8000", 0x7E00}, {"#FF8000", 0x7E00}, {"#ff800", 0x7FFF}, {"", 0x7FFF}, {"#000000", 0}};
    for (const auto& p : parse) EXPECT_EQ(color_from_text(p.text), p.color) << p.text;
    // A channel c above zero is written as 8 * c + 7 in these cases: 1 gives 15 (0f) and 31 gives
    // 255 (ff), while 0 stays 00.
    const struct {
        uint16_t color;
        const char* text;
    } write[] = {{0x7FE0, "#ffff00"}, {0x0001, "#00000f"}, {0x0400, "#0f0000"}, {0x7FFF, "#ffffff"}, {0, "#000000"}};
    for (const auto& w : write) {
        char buf[16];
        color_to_text(buf, sizeof buf, w.color);
        EXPECT_STREQ(buf, w.text);
    }
    // The text takes eight bytes with its terminator, so a buffer of seven gets an empty string,
    // not a cut-off colour.
    char small[7] = "xxxxxx";
    rgb_to_text(small, sizeof small, 1, 2, 3);
    EXPECT_STREQ(small, "");
    char clamped[8];
    rgb_to_text(clamped, sizeof clamped, 300, -5, 16);
    EXPECT_STREQ(clamped, "#ff0010");
    EXPECT_EQ(blend_colors(0, 0x7FFF, 128), 0x4210);
    EXPECT_EQ(blend_colors(0x1234, 0x7FFF, 0), 0x1234);
    EXPECT_EQ(blend_colors(0x1234, 0x7FFF, 300), 0x7FFF);
    EXPECT_EQ(blend_colors_fixed(0x1234, 0x0421), blend_colors(0x1234, 0x0421, 220));
    EXPECT_EQ(builtin_theme_color(25, 0), 0);
    EXPECT_EQ(builtin_theme_color(3, 4), 0);
}

using WmTheme = WmTest;

TEST_F(WmTheme, BuiltinThemesAndOverrides) {
    start("nowin 1\n");
    EXPECT_EQ(wm.c_1, 0x0842);
    EXPECT_EQ(wm.c_2, (22 << 10) | (22 << 5) | 22);
    EXPECT_EQ(wm.c_3, 0x7FFF);
    EXPECT_EQ(wm.theme_dark, 1);
    EXPECT_EQ(wm.c_alt, 0x7FE0);
    EXPECT_EQ(wm.c_btn, blend_colors(wm.c_3, wm.c_1, 244));
    stop();
    tconfig_clear(nullptr);

    start("nowin 1\nbuiltin_theme 23\nc_btn #ff0000\n");
    EXPECT_EQ(wm.theme_darkness, 32);
    EXPECT_EQ(wm.c_alt, (14 << 10) | (14 << 5)) << "yellow dimmed towards black";
    EXPECT_NE(wm.c_btn, 0x7C00) << "c_btn without the key theme is ignored";
    stop();
    tconfig_clear(nullptr);

    start("nowin 1\ntheme 1\nc_1 #ffffff\nc_btn #ff0000\nc_pbtn_op 99\n");
    EXPECT_EQ(wm.custom_theme, 1);
    EXPECT_EQ(wm.c_1, 0x7FFF);
    EXPECT_EQ(wm.c_dlg, 0x7FFF) << "derived from the overridden base colour";
    EXPECT_EQ(wm.c_btn, 0x7C00);
    EXPECT_EQ(wm.c_pbtn_op, 99);
}

TEST(WmImage, NewCopyAndResize) {
    uint16_t src[9];
    for (int i = 0; i < 9; i++) src[i] = uint16_t(i + 1);
    // The target has one row less and one column more than the source: row 7, 8, 9 is dropped, and
    // IMAGE_ZERO fills the fourth column.
    wm_image* img = new_image(4, 2, src, 3, 3, IMAGE_16BIT | IMAGE_ZERO, nullptr);
    ASSERT_NE(img, nullptr);
    auto* p = static_cast<uint16_t*>(img->pixels);
    const uint16_t want[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    EXPECT_TRUE(std::equal(want, want + 8, p));
    EXPECT_EQ(img->color, 0xFFFF);
    EXPECT_EQ(img->opacity, 255);
    wm_image* big = resize_image(img, 5, 3);
    ASSERT_NE(big, nullptr);
    auto* q = static_cast<uint16_t*>(big->pixels);
    EXPECT_EQ(q[0], 1);
    // Column 2 of row 1: the old rows were moved to the new width of 5.
    EXPECT_EQ(q[5 + 2], 6);
    remove_image(big);

    uint8_t mine[4] = {1, 2, 3, 4};
    // The pixels stay in the caller's array, so remove_image must not free them and resize_image
    // refuses to replace them.
    wm_image* adopted = new_image(2, 2, mine, 2, 2, IMAGE_ALPHA | IMAGE_NOT_OWNED, nullptr);
    EXPECT_EQ(adopted->pixels, mine);
    EXPECT_EQ(resize_image(adopted, 4, 4), nullptr);
    EXPECT_EQ(adopted->xsize, 2) << "left as it was";
    remove_image(adopted);
    remove_image(nullptr);
}

}  // namespace
