// Polygons and gradients.
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_polygon.h"
#include "wm_fixture.h"

namespace {

using namespace wmtest;

// Checks the pixels that draw_polygon and the two gradient functions leave in the window buffer.
// The fixture puts a window of 100 by 80 at 20,20 on a screen of 160 by 120, locks it for drawing
// and blackens the buffer, so a pixel that isn't zero was drawn by the test. Shapes use window
// coordinates, which at() turns into screen coordinates, while px() and count_color() look at the
// whole screen and so also see drawing outside the window.
class WmPolygon : public WmTest {
protected:
    // The order matters: the regions are computed before the window is locked, and the buffer is
    // cleared last so that nothing drawn earlier is counted.
    void SetUp() override {
        WmTest::SetUp();
        start();
        root = make_root();
        win = child(root, 20, 20, 100, 80);
        recalc_regions(&wm);
        wbd_lock(win, &wm);
        clear_buffer(0);
    }
    uint16_t at(int x, int y) const { return px(x + 20, y + 20); }
    window* root = nullptr;
    window* win = nullptr;
};

constexpr uint16_t W = 0x7FFF;

TEST_F(WmPolygon, TriangleExcludesRightColumnAndBottomRow) {
    wm_vertex v[3] = {{0, 0, W, 255}, {10, 0, W, 255}, {0, 10, W, 255}};
    wm_polygon p{3, v};
    draw_polygon(&p, &wm);
    EXPECT_EQ(at(0, 0), W);
    EXPECT_EQ(at(9, 0), W);
    EXPECT_EQ(at(10, 0), 0) << "right-most column not drawn";
    EXPECT_EQ(at(0, 9), W);
    EXPECT_EQ(at(0, 10), 0) << "bottom row not drawn";
    // Row y spans x from 0 to 10 - y (exclusive): 10 + 9 + ... + 1.
    EXPECT_EQ(count_color(W), 55);
}

TEST_F(WmPolygon, DegenerateShapesDrawNothing) {
    // All three vertices lie on row 5, so the shape has no height; the second polygon has too few
    // vertices to enclose an area.
    wm_vertex flat[3] = {{0, 5, W, 255}, {10, 5, W, 255}, {20, 5, W, 255}};
    wm_polygon p{3, flat};
    draw_polygon(&p, &wm);
    wm_polygon two{2, flat};
    draw_polygon(&two, &wm);
    EXPECT_EQ(count_color(W), 0);
}

TEST_F(WmPolygon, ClippedOnAllFourSidesStillFills) {
    // A diamond larger than the window: cut by every side into 8 vertices.
    wm_vertex v[4] = {{50, -30, W, 255}, {150, 40, W, 255}, {50, 110, W, 255}, {-50, 40, W, 255}};
    wm_polygon p{4, v};
    draw_polygon(&p, &wm);
    EXPECT_EQ(at(50, 40), W);
    EXPECT_EQ(at(0, 40), W);
    // The diamond reaches 100 columns and 70 rows from its centre 50,40. For the corner, 50 / 100
    // + 40 / 70 is about 1.07, just above the 1 of the outline.
    EXPECT_EQ(at(0, 0), 0) << "the corner lies outside the diamond";
    // The scan covers the whole screen, since a clipping error would show as pixels outside the
    // window's 20 to 120 by 20 to 100.
    for (int y = 0; y < wm.screen_ysize; y++)
        for (int x = 0; x < wm.screen_xsize; x++)
            if (px(x, y)) {
                ASSERT_TRUE(x >= 20 && x < 120 && y >= 20 && y < 100) << x << "," << y;
            }
}

TEST_F(WmPolygon, OutlineBeyondEightVerticesStaysInTheWorkingArrays) {
    // An octagon cut by all four sides has up to twelve vertices.
    wm_vertex v[8] = {{30, -20, W, 255},  {70, -20, W, 255}, {120, 20, W, 255}, {120, 60, W, 255},
                      {70, 100, W, 255},  {30, 100, W, 255}, {-20, 60, W, 255}, {-20, 20, W, 255}};
    wm_polygon p{8, v};
    draw_polygon(&p, &wm);
    EXPECT_EQ(at(50, 40), W);
    for (int y = 0; y < wm.screen_ysize; y++)
        for (int x = 0; x < wm.screen_xsize; x++)
            if (px(x, y)) {
                ASSERT_TRUE(x >= 20 && x < 120 && y >= 20 && y < 100) << x << "," << y;
            }
}

TEST_F(WmPolygon, ColourAndOpacityInterpolate) {
    wm_vertex v[4] = {{0, 0, 0x001F, 255}, {64, 0, 0x7C00, 255}, {64, 4, 0x7C00, 255}, {0, 4, 0x001F, 255}};
    wm_polygon p{4, v};
    draw_polygon(&p, &wm);
    EXPECT_EQ(at(0, 1), 0x001F);
    uint16_t mid = at(32, 1);
    // Halfway between blue and red both channels are near 15; the limit of 10 leaves room for
    // rounding.
    EXPECT_GT((mid >> 10) & 31, 10);
    EXPECT_GT(mid & 31, 10);
    clear_buffer(0);
    // The opacity of the window manager scales that of the vertices: 255 * 128 / 256 is 127 after
    // rounding down.
    wm.opacity = 128;
    wm_vertex solid[3] = {{0, 0, W, 255}, {20, 0, W, 255}, {0, 20, W, 255}};
    wm_polygon s{3, solid};
    draw_polygon(&s, &wm);
    EXPECT_EQ(at(1, 1), blend_colors(0, W, 127)) << "vertex opacity 255 halves to 127";
}

TEST_F(WmPolygon, HorizontalGradient) {
    win->xsize = 140;  // room for 256 / 2 columns plus margin
    // The new width takes effect once the regions are recomputed and the window is locked again;
    // 20 + 140 just fits the screen.
    recalc_regions(&wm);
    wbd_lock(win, &wm);
    clear_buffer(0);
    draw_hgradient(0, 0, 128, 4, W, 0, 255, &wm);
    EXPECT_EQ(at(0, 1), 0) << "left column untouched";
    int prev = 0;
    for (int x = 8; x < 128; x += 8) {
        int v = at(x, 1) & 31;
        EXPECT_GE(v, prev) << x;
        prev = v;
    }
    // The last sample is column 120, where 31 * 120 / 128 is about 29.
    EXPECT_GE(prev, 28);
    EXPECT_EQ(wm.polygon_flags, 0);
}

TEST_F(WmPolygon, VerticalGradient) {
    draw_vgradient(0, 0, 10, 16, W, 0, 255, &wm);
    EXPECT_EQ(at(3, 0), 0) << "first row untouched";
    int prev = 0;
    for (int y = 1; y < 16; y++) {
        int v = at(3, y) & 31;
        EXPECT_GE(v, prev) << y;
        prev = v;
    }
    EXPECT_EQ(at(10, 5), 0);
    clear_buffer(0);
    draw_vgradient(0, 0, 10, 16, 0x03E0, 255, 255, &wm);
    // With equal opacity at both ends the first row is drawn too: 10 * 16 = 160 pixels.
    EXPECT_EQ(count_color(0x03E0), 160) << "plain fill";
    clear_buffer(0);
    draw_vgradient(0, -16, 10, 32, W, 0, 255, &wm);  // top half clipped away
    // Window row 0 is row 16 of the 32, so about half of 31 is expected; a gradient restarted at
    // the window's edge would give 0 here.
    EXPECT_GE(at(3, 0) & 31, 14) << "clipping carries the opacity on";
}

}  // namespace
