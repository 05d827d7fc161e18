// The drawing helpers of module windows on the offscreen display.
#include <gtest/gtest.h>

#include <string>

#include "../../engine/wm/wm_fixture.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "app/module_windows/tembra_gui.h"
#include "synth/net/tembra.h"

namespace {

// Checks three helpers for module windows by the values they return or the pixels they leave on a
// 400 x 400 offscreen display: the height left for an area, the guide grid and the text of a
// controller range. The first fixture supplies a root window and the control size s, in which most
// sizes are given. The second adds a net with one module whose three controllers have known
// ranges. Pixel tests lock a window, clear the buffer to a known colour, draw, read pixels back
// and unlock.
class TembraGui : public wmtest::WmTest {
protected:
    void SetUp() override {
        WmTest::SetUp();
        start("", 400, 400);
        root = make_root(0);
        s = wm.control_size;
    }
    // Recalculates the regions right after adding the child, because the tests measure it or draw
    // on it with no layout step in between.
    window* win_at(int y, int ysize) {
        window* w = child(root, 0, y, 200, ysize);
        recalc_regions(&wm);
        return w;
    }
    window* root = nullptr;
    int s = 0;
};

TEST_F(TembraGui, AreaHeightKeepsHalfAControlAboveTheScreenBottom) {
    ASSERT_GT(s, 4);
    const int H = wm.screen_ysize, iv = wm.interval;
    // Fourth case with s = 20: the area would end 40 below the screen, and the limit lies 10 above
    // its bottom, so 120 - 50 = 70. In the fifth the same sum gives 30, and the floor of 3 * 20 =
    // 60 wins.
    struct Case {
        int y, ysize, top, wanted, expect;
    } cases[] = {
        {0, H, 0, 2 * s, 2 * s},                                       // room enough: the wanted height
        {0, 2 * s + iv, 0, 10 * s, 2 * s},                             // the window's own height less interval
        {0, 2 * s + iv + 10, 10, 10 * s, 2 * s},                       // ... less the top
        {H - 4 * s, 8 * s, 0, 6 * s, 6 * s - (s / 2 + 2 * s)},         // shrunk to end s/2 above the bottom
        {H - 2 * s, 8 * s, 0, 6 * s, 3 * s},                           // but not below three controls
        {H - 2 * s, 8 * s, 0, 2 * s, 2 * s},                           // unless wanted less
        {0, 2 * s, 3 * s, 10 * s, 2 * s - iv - 3 * s},                 // no room: not positive
    };
    for (const Case& c : cases) {
        window* w = win_at(c.y, c.ysize);
        EXPECT_EQ(tembra_gui_size(c.top, c.wanted, w), c.expect) << "y " << c.y << " ysize " << c.ysize;
        remove_window(w, &wm);
    }
    EXPECT_EQ(tembra_gui_size(0, 100, nullptr), 0);
}

TEST_F(TembraGui, GridDrawsGuideLinesOnlyOverAreasOfAControlOrMore) {
    window* w = win_at(0, 200);
    // The remainders 3 and 1 vanish in the integer division, so both quarter lines fall at s,
    // while the middles fall at 2s + 1 and 2s.
    const int gw = 4 * s + 3, gh = 4 * s + 1;
    wbd_lock(w, &wm);
    clear_buffer(0);
    // Each of these two calls is one pixel short of a control in one direction, so the whole
    // screen must still be colour 0.
    tembra_grid_draw(0, 0, s - 1, gh, w);
    tembra_grid_draw(0, 0, gw, s - 1, w);
    EXPECT_EQ(count_color(0), wm.screen_xsize * wm.screen_ysize);

    // An odd opacity on entry shows that the grid leaves the full 255 behind and does not put the
    // caller's value back.
    wm.opacity = 17;
    tembra_grid_draw(0, 0, gw, gh, w);
    EXPECT_EQ(wm.opacity, 255);
    EXPECT_NE(px(gw / 2, 1), 0);           // middle vertical
    EXPECT_NE(px(gw + gw / 2, gh / 2), 0); // middle horizontal runs past the area
    EXPECT_NE(px(gw / 4, 1), 0);           // quarter vertical
    EXPECT_NE(px(gw - gw / 4, 1), 0);
    EXPECT_NE(px(1, gh / 4), 0);           // quarter horizontal
    EXPECT_NE(px(0, 0), 0);                // diagonals
    EXPECT_NE(px(0, gh - 1), 0);
    EXPECT_EQ(px(gw / 2, gh), 0);          // verticals stop at the area's bottom
    EXPECT_EQ(px(gw / 2 + 3, gh / 2 - 3 > 3 ? gh / 2 - 7 : 1), 0);
    // The middle lines are stronger than the quarter lines.
    EXPECT_GT(px(gw / 2, 1) & 0x1f, px(gw / 4, 1) & 0x1f);
    wbd_unlock(&wm);
}

// Controllers count from 1 in the described ranges but from 0 in tembra_set_ctl_offset, so index 1
// there is "Pan", controller 2. The net is given pointers into v, so it is closed in TearDown
// while the fixture still exists.
class CtlRange : public TembraGui {
protected:
    void SetUp() override {
        TembraGui::SetUp();
        net = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "test"));
        tembra_init(TEMBRA_NET_NO_MIDI | TEMBRA_NET_NO_VISUALIZER, 44100, 125, 6, nullptr, 0x02010201, net);
        slot = tembra_add_module(-1, tembra_default_handler, "Target", 0, 0, 0, 0, 125, 6, net);
        tembra_register_ctl(slot, "Volume", "dB", 0, 256, 0, 0, &v[0], -1, 0, net);
        tembra_register_ctl(slot, "Pan", "", 0, 128, 64, 0, &v[1], -1, 0, net);
        tembra_set_ctl_offset(slot, 1, -64, net);
        tembra_register_ctl(slot, "Mode", "a;b;c;d", 0, 3, 0, 1, &v[2], -1, 0, net);
    }
    void TearDown() override {
        tembra_close(net);
        TembraGui::TearDown();
    }
    tembra_net* net = nullptr;
    int slot = 0;
    int32_t v[3] = {};
};

TEST_F(CtlRange, TextsInTheTargetsTerms) {
    // Positions 0 to 0x8000 span the controller's range, so 0x4000 on 0...256 is 128 and 0x10000
    // would be 512, which goes to the cut-off text. Numbers above 128 name MIDI controllers: 130 -
    // 128 = 2.
    struct Case {
        int ctl, start, end, offset;
        const char *name, *low, *range, *high, *unit;
    } cases[] = {
        {1, 0, 0x8000, 0, "Volume", "", "0...256", "", "dB"},
        {1, 0x4000, 0x4000, 0, "Volume", "", "128", "", "dB"},
        {1, 0, 0, 0x4000, "Volume", "", "128", "", "dB"},                // offset raises both ends
        {1, -0x8000, 0x8000, 0, "Volume", "-256...", "0...256", "", "dB"},  // cut-off start
        {1, 0, 0x10000, 0, "Volume", "", "0...256", "...512", "dB"},       // cut-off end
        {2, 0, 0x8000, 0, "Pan", "", "-64...64", "", ""},                 // show offset, empty unit
        {3, 1, 2, 0, "Mode", "", "1...2", "", ""},                        // direct: values as they are
        {3, 0, 5, 0, "Mode", "", "0...3", "...5", ""},
        {130, 0, 0x8000, 0, "MIDI 2", "", "0...16383", "", ""},
        {130, 0x4000, 0x4000, 0, "MIDI 2", "", "8192", "", ""},
        {200, 0, 0x8000, 0, "MIDI 72", "", "0...127", "", ""},
    };
    for (const Case& c : cases) {
        tembra_ctl_range_text t;
        // t starts uninitialised, so a failed call must end the test before its strings are read.
        ASSERT_EQ(tembra_ctl_range_describe(slot, net, c.ctl, c.start, c.end, c.offset, &t), 1) << c.ctl;
        EXPECT_STREQ(t.name, c.name);
        EXPECT_STREQ(t.low, c.low) << c.ctl << " " << c.start;
        EXPECT_STREQ(t.range, c.range) << c.ctl << " " << c.start;
        EXPECT_STREQ(t.high, c.high) << c.ctl << " " << c.end;
        EXPECT_STREQ(t.unit, c.unit);
    }
    tembra_ctl_range_text t;
    // 0 is no controller, 4 is one past the module's last, and 127 still lies below the MIDI
    // numbers.
    for (int ctl : {0, 4, 127}) EXPECT_EQ(tembra_ctl_range_describe(slot, net, ctl, 0, 0x8000, 0, &t), 0) << ctl;
    EXPECT_EQ(tembra_ctl_range_describe(slot + 5, net, 1, 0, 0x8000, 0, &t), 0);
}

TEST_F(CtlRange, DrawsOneLinePerPartAndDimsCutOffEnds) {
    window* w = win_at(0, 200);
    const uint16_t dim = blend_colors_fixed(wm.c_3, wm.c_red);
    struct Case {
        int ctl, start, flags, lines;
        bool dimmed;
    } cases[] = {
        {1, 0, 0, 4, false},
        {0, 0, 0, 2, false},
        {1, 0, TEMBRA_CTL_RANGE_SHORT, 1, false},
        {0, 0, TEMBRA_CTL_RANGE_SHORT, 0, false},
        {1, -0x8000, TEMBRA_CTL_RANGE_SHORT, 1, true},
        {130, 0, 0, 4, false},
    };
    for (const Case& c : cases) {
        wbd_lock(w, &wm);
        // The background must differ from the dimmed colour, or the count of dimmed pixels below
        // would include it; flipping one bit is enough.
        clear_buffer(wm.c_1 == dim ? uint16_t(dim ^ 1) : wm.c_1);
        // An arbitrary draw colour that the helper has to put back after using its own.
        const uint16_t color = wm.draw_color = 0x1234;
        EXPECT_EQ(tembra_draw_ctl_range(slot, net, c.ctl, c.start, 0x8000, 0, 2, 2, c.flags, w), c.lines);
        EXPECT_EQ(wm.draw_color, color);
        EXPECT_EQ(count_color(dim) > 0, c.dimmed) << c.ctl << " " << c.start;
        EXPECT_EQ(count_color(wm.c_2) > 0, c.lines > 0);
        // Nothing below the lines drawn.
        const int bottom = 2 + c.lines * char_y_size(&wm);
        // The bottom left pixel at (0, 199) serves as the background sample, so the text must end
        // above that row.
        int below = 0;
        for (int y = bottom; y < 200; y++)
            for (int x = 0; x < 200; x++) below += px(x, y) != px(0, 199);
        EXPECT_EQ(below, 0);
        wbd_unlock(&wm);
    }
}

}  // namespace
