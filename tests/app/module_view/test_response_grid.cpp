// The level and frequency grids of response displays, by pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "../../engine/wm/wm_fixture.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "app/module_view/tembra_response_grid.h"

namespace {

// Checks the colour averaging and the two grid drawers by reading back painted pixels. The first
// test is plain arithmetic. The others share a fixture that locks one 600 by 400 window on a
// buffer cleared to 0, so a nonzero pixel is a painted one. They derive the expected line
// positions from tembra_log_freq_x or from the level step, then look for labels by exact colour
// near those lines. A test that draws more than once clears the buffer before each drawing, as
// marks left from the last one would count too.
TEST(ResponseGridColor, AverageRoundsEachChannelUp) {
    struct Case {
        uint16_t a, b, want;
    } cases[] = {
        {0x0000, 0x7FFF, 0x4210},                   // 31/2 rounds up to 16 in each channel
        {0x7FFF, 0x7FFF, 0x7FFF},
        {0x0001, 0x0000, 0x0001},                   // (1 + 0 + 1) >> 1
        {0x7C00, 0x03E0, uint16_t(16 << 10 | 16 << 5)},
        {0x0C63, 0x0421, uint16_t(2 << 10 | 2 << 5 | 2)},  // 3 and 1 give 2
    };
    for (const Case& c : cases) EXPECT_EQ(tembra_color_average(c.a, c.b), c.want) << std::hex << c.a << " " << c.b;
}

class ResponseGrid : public wmtest::WmTest {
protected:
    void SetUp() override {
        WmTest::SetUp();
        start("", 600, 400);
        root = make_root(0);
        win = child(root, 0, 0, 600, 400);
        recalc_regions(&wm);
        // The three colours differ from each other and from the 0 background, so a pixel found
        // later tells which colour painted it.
        wm.c_3 = 0x7FFF;
        wm.c_2 = 0x001F;
        wm.draw_color = 0x7C00;
        wbd_lock(win, &wm);
        clear_buffer(0);
    }
    void TearDown() override {
        // Releases the lock taken at the end of SetUp before the base fixture is torn down.
        wbd_unlock(&wm);
        WmTest::TearDown();
    }
    // Columns of row y that hold something.
    std::set<int> columns(int y, int w) const {
        // A set lets a test compare all line positions at once: a missing or an extra column both
        // fail.
        std::set<int> out;
        for (int x = 0; x < w; x++)
            if (px(x, y)) out.insert(x);
        return out;
    }
    std::set<int> rows(int x, int h) const {
        std::set<int> out;
        for (int y = 0; y < h; y++)
            if (px(x, y)) out.insert(y);
        return out;
    }
    window* root = nullptr;
    window* win = nullptr;
};

TEST_F(ResponseGrid, FrequencyLinesAtThePowersOfTwoUpToHalfTheRate) {
    const int W = 500, H = 300;
    draw_log_freq_grid(0, 0, W, H, 20.0f, 22050, &wm);
    std::set<int> want;
    for (int l = 32; l < 22050; l *= 2) want.insert(tembra_log_freq_x(0, W, l, 20, 22050));
    // Ten distinct columns also show that no two lines fall on the same pixel.
    EXPECT_EQ(want.size(), 10u);
    // The bottom row is read because labels sit in the top text row and would add columns of their
    // own.
    EXPECT_EQ(columns(H - 1, W), want) << "ten lines from 32 to 16384 Hz";
    // Worked by hand: 500 * 0.678 / 10.107 is 33.5, cut to column 33.
    EXPECT_EQ(*want.begin(), int(W * std::log2(32.0 / 20) / std::log2(22050.0 / 20)));
    EXPECT_TRUE(columns(H, W).empty()) << "lines end at the area's bottom";
    // Lines are the theme colour at a quarter strength over black.
    EXPECT_EQ(px(*want.begin(), H - 1), blend_colors(0, wm.c_3, 64));
}

TEST_F(ResponseGrid, FrequencyLabelsFollowTheWidth) {
    const int H = 300;
    // The width at which one octave spans three times char_x_size(16). Just above it every line
    // has a label, at three quarters of it every second line, and just under half of it none.
    const double w3 = 3.0 * char_x_size(16, &wm) * std::log2(22050.0 / 20);
    struct Case {
        int W;
        int labelled;  // lines with a label (of 10)
    } cases[] = {{int(w3) + 1, 10}, {int(w3 * 0.75), 5}, {int(w3 / 2) - 1, 0}};
    for (const Case& c : cases) {
        if (c.W < wm.control_size || c.W > 600) continue;
        clear_buffer(0);
        draw_log_freq_grid(0, 0, c.W, H, 20.0f, 22050, &wm);
        int labelled = 0;
        const int th = char_y_size(&wm);
        for (int l = 32; l < 22050; l *= 2) {
            const int x = tembra_log_freq_x(0, c.W, l, 20, 22050);
            // A label paints beside its line within the top text row.
            bool text = false;
            for (int y = 1; y <= th && !text; y++)
                for (int dx = -3; dx <= 3 && !text; dx++)
                    if (dx && x + dx >= 0 && x + dx < c.W && (px(x + dx, y) == wm.c_3 || px(x + dx, y) == wm.c_2))
                        text = true;
            labelled += text;
        }
        EXPECT_EQ(labelled, c.labelled) << "width " << c.W;
    }
}

// The spectrum's axis: from the bin spacing of a 1024-point transform at
// 44100 Hz to half the rate, nine octaves, lines 64 .. 16384 Hz.
TEST_F(ResponseGrid, StyledLabelsStartInTheirColourAndFitStrictlyOrNot) {
    const double lowest = 44100.0 / 1024, highest = 22050;
    // 22050 / (44100 / 1024) is 512, or nine octaves, so each octave is exactly three character
    // widths. At this limit the strict style drops every second label and the other keeps them
    // all.
    const int W = 27 * char_x_size(16, &wm);  // exactly what labels on all nine lines need
    ASSERT_TRUE(W >= wm.control_size && W <= 600);
    const int H = 300, th = char_y_size(&wm);
    auto label_colour_at = [&](int l, uint16_t c) {
        const int x = tembra_log_freq_x(0, W, l, lowest, highest);
        for (int y = 1; y <= th; y++)
            for (int dx = -3; dx <= 3; dx++)
                if (dx && x + dx >= 0 && x + dx < W && px(x + dx, y) == c) return true;
        return false;
    };
    struct Case {
        bool strict;
        bool label_128;  // the second line labelled (all lines) or not (every second)
        // Colours alternate by label painted, not by line: with 128 unlabelled, 256 is the second
        // label and takes c_3.
        uint16_t window_manager::*at_256;  // the colour of 256's label: the third or the second
    } cases[] = {{false, true, &window_manager::c_2}, {true, false, &window_manager::c_3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strict ? "strict" : "not strict");
        clear_buffer(0);
        draw_log_freq_grid_styled(0, 0, W, H, lowest, highest, {&window_manager::c_2, c.strict}, &wm);
        std::set<int> want;
        for (int l = 64; l < 22050; l *= 2) want.insert(tembra_log_freq_x(0, W, l, lowest, highest));
        EXPECT_EQ(columns(H - 1, W), want);
        EXPECT_TRUE(label_colour_at(64, wm.c_2)) << "the first label in the style's colour";
        EXPECT_FALSE(label_colour_at(64, wm.c_3));
        EXPECT_EQ(label_colour_at(128, wm.c_3), c.label_128) << "the next in the other colour";
        EXPECT_TRUE(label_colour_at(256, wm.*c.at_256)) << "labels alternate";
    }
}

TEST_F(ResponseGrid, LevelLinesEverySixDecibels) {
    const int W = 400, H = 300;
    draw_db_grid(0, 0, W, H, 18, -18, 6, &wm);
    const float dy = float(H) / 36 * 6;
    std::set<int> want;
    // dy is 300 / 36 * 6 = 50, giving rows 50 to 250. k leaves out 0 and 6, the area's edges at 18
    // and -18 dB.
    for (int k = 1; k < 6; k++) want.insert(int(dy * float(k)));
    EXPECT_EQ(rows(W - 1, H), want) << "12, 6, 0, -6 and -12 dB";
    // Labels in the text colour on every line but 0 dB.
    const int th = char_y_size(&wm);
    auto labelled = [&](int y) {
        // A label is centred on its line at the left, so half a text height is searched on either
        // side.
        for (int yy = y - th / 2; yy < y + th / 2; yy++)
            for (int x = 0; x < 4 * th; x++)
                if (px(x, yy) == wm.draw_color) return true;
        return false;
    };
    EXPECT_TRUE(labelled(int(dy)));
    EXPECT_FALSE(labelled(int(dy * 3))) << "0 dB has no label";
}

TEST_F(ResponseGrid, NothingOnAreasSmallerThanAControl) {
    const int s = wm.control_size;
    draw_db_grid(0, 0, s - 1, 300, 18, -18, 6, &wm);
    draw_db_grid(0, 0, 300, s - 1, 18, -18, 6, &wm);
    draw_log_freq_grid(0, 0, s - 1, 300, 20.0f, 22050, &wm);
    draw_log_freq_grid(0, 0, 300, s - 1, 20.0f, 22050, &wm);
    draw_log_freq_grid(0, 0, 300, 300, 20.0f, 0, &wm);  // no rate known yet
    EXPECT_EQ(count_color(0), wm.screen_xsize * wm.screen_ysize);
    // Opacity is shared state in wm, so a grid that draws nothing must still leave it at full.
    EXPECT_EQ(wm.opacity, 255);
}

}  // namespace
