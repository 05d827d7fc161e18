// Drawing into the window buffer on the offscreen display.
#include <vector>

#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "wm_fixture.h"

namespace {

using namespace wmtest;

class WmDraw : public WmTest {
protected:
    void SetUp() override {
        WmTest::SetUp();
        start();
        root = make_root(0x001F);
        win = child(root, 10, 20, 50, 40);
        recalc_regions(&wm);
        ASSERT_NE(wbd_lock(win, &wm), nullptr);
        clear_buffer(0);
    }
    void TearDown() override {
        wbd_unlock(&wm);
        WmTest::TearDown();
    }
    // Window-relative pixel.
    uint16_t at(int x, int y) const { return px(x + 10, y + 20); }
    window* root = nullptr;
    window* win = nullptr;
};

constexpr uint16_t W = 0x7FFF;

TEST_F(WmDraw, FrameCoversOneMoreThanItsSize) {
    draw_frame(0, 0, 10, 5, W, &wm);
    EXPECT_EQ(count_color(W), 2 * 11 + 2 * 4);
    EXPECT_EQ(at(10, 5), W);
    EXPECT_EQ(at(0, 5), W);
    EXPECT_EQ(at(11, 5), 0);
    EXPECT_EQ(at(5, 2), 0);
}

TEST_F(WmDraw, LinesFollowTheFixedPointStepping) {
    const struct {
        int x1, y1, x2, y2;
        std::vector<std::pair<int, int>> pixels;
    } cases[] = {
        {0, 0, 10, 3, {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}, {6, 2}, {7, 2}, {8, 2}, {9, 3}, {10, 3}}},
        {0, 0, 2, 6, {{0, 0}, {0, 1}, {0, 2}, {1, 3}, {1, 4}, {2, 5}, {2, 6}}},
        {4, 4, 0, 0, {{4, 4}, {3, 3}, {2, 2}, {1, 1}, {0, 0}}},
        {3, 3, 3, 3, {{3, 3}}},
    };
    for (const auto& c : cases) {
        clear_buffer(0);
        draw_line(c.x1, c.y1, c.x2, c.y2, W, &wm);
        EXPECT_EQ(count_color(W), int(c.pixels.size())) << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2;
        for (auto [x, y] : c.pixels) EXPECT_EQ(at(x, y), W) << x << "," << y;
    }
}

TEST_F(WmDraw, PrimitivesClipToTheWindowExtents) {
    draw_line(0, -3, 20, -3, W, &wm);  // above the window
    draw_box(-5, -5, 10, 10, W, &wm);  // reaches out at the top left
    draw_line(-20, 10, 100, 10, W, &wm);
    draw_line(-10, -10, 60, 60, W, &wm);  // diagonal cut at the top left and the bottom
    for (int y = 0; y < wm.screen_ysize; y++)
        for (int x = 0; x < wm.screen_xsize; x++)
            if (px(x, y) == W) {
                EXPECT_TRUE(x >= 10 && x < 60 && y >= 20 && y < 60) << x << "," << y;
            }
    EXPECT_EQ(at(0, 0), W);
    EXPECT_EQ(at(4, 4), W);
    EXPECT_EQ(at(49, 10), W);
    EXPECT_EQ(at(39, 39), W) << "the clipped diagonal reaches the bottom row";
}

TEST_F(WmDraw, OpacityBlends) {
    const struct {
        uint16_t under, color;
        int opacity;
        uint16_t want;
    } cases[] = {
        {0x1234, 0x1234, 128, 0x1234},  // same colour stays
        {0x0000, 0x7FFF, 128, 0x4210},
        {0x0000, 0x7FFF, 255, 0x7FFF},
        {0x0421, 0x7FFF, 0, 0x0421},
    };
    for (const auto& c : cases) {
        clear_buffer(c.under);
        wm.opacity = uint8_t(c.opacity);
        draw_box(0, 0, 4, 4, c.color, &wm);
        EXPECT_EQ(at(1, 1), c.want) << "opacity " << c.opacity;
    }
}

// A translucent primitive blends exactly the pixels its opaque form sets,
// each by blend_colors over whatever lies under it.
TEST_F(WmDraw, TranslucentPrimitivesBlendEachCoveredPixel) {
    const uint16_t color = 0x5A6B;
    const int n = wm.screen_xsize * wm.screen_ysize;
    auto under = [](int i) { return uint16_t(i * 2654435761u >> 17); };
    const struct {
        const char* name;
        void (*draw)(uint16_t, window_manager*);
    } cases[] = {
        {"box", [](uint16_t c, window_manager* m) { draw_box(3, 2, 30, 9, c, m); }},
        {"column", [](uint16_t c, window_manager* m) { draw_line(7, -5, 7, 33, c, m); }},
        {"row", [](uint16_t c, window_manager* m) { draw_line(-4, 6, 44, 6, c, m); }},
        {"slope", [](uint16_t c, window_manager* m) { draw_line(2, 30, 45, 3, c, m); }},
        {"text", [](uint16_t c, window_manager* m) {
             m->draw_color = c;
             draw_string("Wg|%", 4, 12, m);
         }},
    };
    for (const auto& c : cases) {
        clear_buffer(0);
        wm.opacity = 255;
        c.draw(W, &wm);
        std::vector<bool> covered(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) covered[size_t(i)] = wm.window_buffer[i] == W;
        for (int i = 0; i < n; i++) wm.window_buffer[i] = under(i);
        wm.opacity = 100;
        c.draw(color, &wm);
        int blended = 0;
        for (int i = 0; i < n; i++) {
            const uint16_t want = covered[size_t(i)] ? blend_colors(under(i), color, 100) : under(i);
            ASSERT_EQ(wm.window_buffer[i], want) << c.name << " pixel " << i;
            blended += covered[size_t(i)];
        }
        EXPECT_GT(blended, 8) << c.name;
    }
    wm.opacity = 255;
}

TEST_F(WmDraw, ImagesScaleAndMasksWrap) {
    uint16_t pix[4 * 2] = {1, 2, 3, 4, 5, 6, 7, 8};
    wm_image* img = new_image(4, 2, pix, 4, 2, IMAGE_16BIT, &wm);
    wm_image_draw d{img, 0, 0, 4 * 2048, 2 * 2048, 4, 2};
    draw_image(0, 0, &d, &wm);
    EXPECT_EQ(at(0, 0), 1);
    EXPECT_EQ(at(3, 1), 8);
    d.dest_xsize = 8;
    draw_image(0, 5, &d, &wm);
    for (int i = 0; i < 8; i++) EXPECT_EQ(at(i, 5), pix[i / 2]) << i;
    remove_image(img);

    uint8_t mask[2 * 16] = {};
    for (int r = 0; r < 16; r++) mask[r * 2] = mask[r * 2 + 1] = uint8_t(r == 4 ? 255 : 0);
    wm_image* m = new_image(2, 16, mask, 2, 16, IMAGE_ALPHA | IMAGE_WRAP_ROWS, &wm);
    m->color = 0x7C00;
    clear_buffer(0);
    wm_image_draw md{m, 0, 20 * 2048, 2 * 2048, 4 * 2048, 2, 4};
    draw_image(0, 0, &md, &wm);
    EXPECT_EQ(at(0, 0), 0x7C00) << "source row 20 wraps to mask row 4";
    EXPECT_EQ(at(1, 1), 0);
    remove_image(m);
}

TEST_F(WmDraw, SourceRectanglePastTheImageReadsNothingOutside) {
    uint16_t pix[2 * 2] = {W, W, W, W};
    wm_image* img = new_image(2, 2, pix, 2, 2, IMAGE_16BIT, &wm);
    // An icon number past the sheet: the source starts beyond the image.
    wm_image_draw d{img, 4 * 2048, 0, 2 * 2048, 2 * 2048, 2, 2};
    draw_image(0, 0, &d, &wm);
    EXPECT_EQ(count_color(W), 0);
    wm_image_draw half{img, 1 * 2048, 0, 2 * 2048, 2 * 2048, 2, 2};
    draw_image(0, 0, &half, &wm);
    EXPECT_EQ(count_color(W), 2) << "only the column inside the image";
    wm_image* empty = new_image(2, 2, nullptr, 0, 0, IMAGE_16BIT | IMAGE_NOT_OWNED, &wm);
    wm_image_draw e{empty, 0, 0, 2048, 2048, 1, 1};
    draw_image(0, 0, &e, &wm);  // no pixels: nothing
    remove_image(empty);
    remove_image(img);
}

TEST_F(WmDraw, HiddenOrCoveredWindowDrawsNothing) {
    window* cover = child(root, 0, 0, 160, 120);
    recalc_regions(&wm);
    wbd_lock(win, &wm);  // region now empty
    draw_box(0, 0, 10, 10, W, &wm);
    EXPECT_EQ(count_color(W), 0);
    hide_window(cover);
    hide_window(win);
    recalc_regions(&wm);
    wbd_lock(win, &wm);
    draw_box(0, 0, 10, 10, W, &wm);
    EXPECT_EQ(count_color(W), 0);
}

TEST_F(WmDraw, DeferredDrawOnlyCounts) {
    wm.draw_immediately = 0;
    int before = wm.pending_changes;
    draw_window(root, &wm);
    EXPECT_EQ(wm.pending_changes, before + 1);
    wm.draw_immediately = 1;
}

TEST_F(WmDraw, WindowBufferReachesTheScreenOnlyWhereVisible) {
    window* over = child(root, 40, 40, 30, 30, nullptr, 0x03E0);
    recalc_regions(&wm);
    wbd_lock(win, &wm);
    draw_box(0, 0, 50, 40, W, &wm);
    screen_lock(win, &wm);
    wbd_draw(&wm);
    screen_unlock(win, &wm);
    wbd_unlock(&wm);
    const uint16_t* dev = wm.device_memory;
    EXPECT_EQ(dev[25 * 160 + 15], W);
    EXPECT_EQ(dev[45 * 160 + 45], 0) << "covered by the later sibling";
    draw_window(over, &wm);
    EXPECT_EQ(dev[45 * 160 + 45], 0x03E0) << "a window without handler is filled with its colour";
    EXPECT_EQ(dev[5 * 160 + 5], 0);
}

}  // namespace

namespace {

using namespace wmtest;

TEST_F(WmDraw, StraightToScreenStaysInTheVisibleRegion) {
    window* over = child(root, 30, 30, 40, 40);  // covers the window's lower right part
    recalc_regions(&wm);
    const uint16_t* dev = wm.device_memory;
    auto dev_count = [&](uint16_t c) {
        int n = 0;
        for (int i = 0; i < wm.screen_xsize * wm.screen_ysize; i++) n += dev[i] == c;
        return n;
    };
    screen_lock(win, &wm);
    draw_frame_to_screen(win, 0, 0, 10, 5, 0x7C00, &wm);
    EXPECT_EQ(dev_count(0x7C00), 2 * 10 + 2 * 3) << "exactly 10 x 5";
    draw_box_to_screen(win, 0, 0, 50, 40, 0x03E0, &wm);
    EXPECT_EQ(dev[35 * 160 + 35], 0) << "the covering window's area is left alone";
    EXPECT_EQ(dev[25 * 160 + 12], 0x03E0);
    uint16_t pix[4] = {7, 7, 7, 7};
    wm_image* img = new_image(2, 2, pix, 2, 2, IMAGE_16BIT, &wm);
    draw_image_to_screen(win, 19, 9, img, &wm);  // straddles the covered corner at (30, 30)
    EXPECT_EQ(dev[29 * 160 + 29], 7);
    EXPECT_EQ(dev[30 * 160 + 30], 0);
    EXPECT_EQ(dev_count(7), 3);
    screen_unlock(win, &wm);
    remove_image(img);
    hide_window(over);
}

}  // namespace

namespace {

using namespace wmtest;

TEST_F(WmDraw, CurvesPassThroughTheirShapedPoints) {
    for (int type : {1, 2}) {
        clear_buffer(0);
        draw_curve(0, 0, 32, 32, type, W, &wm);
        for (int k = 0; k <= 16; k++) {
            int t = k * 2048;
            int s = type == 1 ? 32768 - ((32768 - t) * (32768 - t) >> 15) : (t * t) >> 15;
            EXPECT_EQ(at(32 * s / 32768, 32 * k / 16), W) << "type " << type << " point " << k;
        }
    }
    // Fast start bends towards x early: the middle row lies right of the diagonal.
    clear_buffer(0);
    draw_curve(0, 0, 32, 32, 1, W, &wm);
    EXPECT_EQ(at(16, 16), 0);
}

TEST_F(WmDraw, CornersAndPoints) {
    draw_corners(10, 10, 20, 10, 2, 4, W, &wm);
    EXPECT_EQ(at(8, 10), W);   // top left, vertical arm
    EXPECT_EQ(at(8, 8), W);    // top left, corner
    EXPECT_EQ(at(13, 9), W);   // top left, horizontal arm (x - t .. x + l)
    EXPECT_EQ(at(14, 9), 0);
    EXPECT_EQ(at(30, 19), W);  // bottom right, vertical arm
    EXPECT_EQ(at(10, 10), 0) << "nothing inside the rectangle";
    EXPECT_EQ(count_color(W), 8 * (2 * 4) + 4 * (2 * 2));
    clear_buffer(0);
    const wm_point pts[3] = {{1, 1}, {-1, 0}, {49, 39}};
    draw_points(pts, W, 3, &wm);
    EXPECT_EQ(count_color(W), 2) << "the point left of the window is clipped";
}

}  // namespace
