// The waveform panel over the fixture's Sampler: column <-> frame
// arithmetic, view reset and zoom steps, the peak cache, paint values, loop
// handle drags, the unit and selection texts, the drawn columns, lines and
// band, and the view settings dialog.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "app/sample_editor/sample_menu.h"
#include "app/sample_editor/sample_wave.h"
#include "engine/controls/dialog_items.h"
#include "app/core/zintra_keymap_main.h"
#include "engine/controls/keymap.h"
#include "engine/runtime/tconfig.h"
#include "engine/wm/wm_image.h"
#include "tests/app/sample_editor/sampler_fixture.h"

namespace {

class Wave : public smped::SamplerEditor {
protected:
    window* panel = nullptr;
    sample_editor_view* v = nullptr;

    void SetUp() override {
        SamplerEditor::SetUp();
        if (HasFatalFailure()) return;
        sample_editor_switch_tab(c, 0);
        show_editor();
        panel = c->panels[1];
        ASSERT_EQ(panel->handler, sample_editor_handler_right);
        v = static_cast<sample_editor_view*>(panel->data);
        ASSERT_EQ(v->module, slot);
        ASSERT_EQ(v->left, left);
        pick(0);
    }
    // Picks sample n as the grid does after a load (the view resets).
    void pick(int n) {
        left->selected = n;
        left->selection_source = 2;
        redraw();
    }
    void redraw() {
        draw_window(panel, &wm);
        drain();
    }
    int H() const { return sample_editor_wave_height(v); }
    int col(int64_t frame) const { return int(sample_editor_frame_to_x(v, frame)); }
    void pen(int type, int x, int y, uint32_t key = WM_BUTTON_LEFT) {
        push_event(type, 0, panel->screen_x + x, panel->screen_y + y, key, 0, &wm);
        drain();
    }
    uint16_t at(int x, int y) const { return px(panel->screen_x + x, panel->screen_y + y); }
    uint32_t h32(int n, uint32_t off) const { return tbytes_get_le32(header(n) + off); }
    void set_loop(int n, int type, uint32_t start, uint32_t len) {
        uint8_t* h = header(n);
        h[SS_FLAGS] = uint8_t((h[SS_FLAGS] & ~SAMPLER_LOOP_MASK) | type);
        tbytes_put_le32(h + SS_LOOP_START, start);
        tbytes_put_le32(h + SS_LOOP_LEN, len);
    }
};

TEST_F(Wave, ColumnsAndFramesFloorBothWays) {
    const int W2 = panel->xsize / 2;
    v->centre = 100;
    struct Case {
        int32_t zoom;
        int x;
        int64_t frame;
    } cases[] = {
        {32, W2, 100},      {32, W2 - 1, 99},  {48, W2 - 1, 98},  // -1.5 floors to -2
        {48, W2 + 1, 101},  {16, W2 - 1, 99},  {16, W2 + 1, 100}, // half frames floor
        {320, W2 - 3, 70},  {7, W2 + 5, 101},
    };
    for (const Case& k : cases) {
        v->zoom = k.zoom;
        EXPECT_EQ(sample_editor_x_to_frame(v, k.x), k.frame) << k.zoom << " " << k.x;
    }
    v->zoom = 48;
    EXPECT_EQ(sample_editor_frame_to_x(v, 99), W2 - 1);  // -32/48 floors to -1
    EXPECT_EQ(sample_editor_frame_to_x(v, 101), W2);
    v->zoom = 16;
    EXPECT_EQ(sample_editor_frame_to_x(v, 98), W2 - 4);
    // Far frames stay exact in 64 bits.
    v->zoom = 1 << 20;
    v->centre = 0;
    EXPECT_EQ(sample_editor_x_to_frame(v, W2 + 4000), int64_t(4000) << 15);
}

TEST_F(Wave, ViewResetAndZoomSteps) {
    sample_editor_view t{};
    struct Reset {
        uint32_t length;
        int width;
        int32_t zoom, centre;
    } resets[] = {
        {10, 200, 2, 5},        // 1.6 frames a pixel: 1, then +1 as 10 * 32 / 1 > 200
        {1000, 200, 160, 500},  // fits exactly
        {1001, 200, 160, 500},  // 32032 / 160 is 200 in whole pixels
        {0, 200, 1, 0},
        {4000000000u, 100, 1280000000, 2000000000},
    };
    for (const Reset& r : resets) {
        sample_editor_reset_view(&t, r.length, r.width);
        EXPECT_EQ(t.zoom, r.zoom) << r.length;
        EXPECT_EQ(t.centre, r.centre) << r.length;
    }
    struct Step {
        int32_t zoom;
        int dir, anchor;
        uint32_t length;
        int32_t new_zoom, new_centre;
    } steps[] = {
        {2, +1, 0, 1000, 1, 500},      // 2 x 2/3 truncates to 1
        {1, +1, 0, 1000, 1, 500},      // nothing below 2
        {3, +1, 0, 1000, 2, 500},
        {96, +1, 64, 100000, 64, 564},  // the frame under the anchor stays
        {64, -1, 0, 100000, 96, 500},
        {1, -1, 0, 100000, 2, 500},    // x 1.5 leaves 1: doubled
        {64, -1, -32, 100000, 96, 532},
        {32, -1, 50, 100, 32, 50},     // the whole sample fits: only recentred
    };
    for (const Step& s : steps) {
        t.zoom = s.zoom;
        t.centre = 500;
        sample_editor_zoom_step(&t, s.dir, s.anchor, s.length, 200);
        EXPECT_EQ(t.zoom, s.new_zoom) << s.zoom << " " << s.dir;
        EXPECT_EQ(t.centre, s.new_centre) << s.zoom << " " << s.dir;
    }
    // The panel itself: a 10-frame sample in a wide panel zooms to the
    // middle and a zoom out only recentres it.
    fill(7, 16, 1, 10);
    pick(7);
    EXPECT_EQ(v->centre, 5);
    int32_t z = v->zoom;
    v->centre = 2;
    sample_editor_zoom(v, -1, 0);
    EXPECT_EQ(v->zoom, z);
    EXPECT_EQ(v->centre, 5);
}

TEST_F(Wave, PeakCacheColumnsJoinAndMarkEmptyColumns) {
    // int16 mono: frames 0..5, two a column (zoom 64), the last column past
    // the end.
    std::vector<uint8_t> f(12);
    const int16_t vals[6] = {100, -200, 3000, 2000, -5000, -4000};
    for (int i = 0; i < 6; i++) tbytes_put_le16(f.data() + 2 * i, uint16_t(vals[i]));
    int16_t cache[8];
    sample_editor_build_peaks(6, f.data(), cache, 0, 10, 14, 1, 1, 0, 1, 64);
    EXPECT_EQ(cache[0], -200);
    EXPECT_EQ(cache[1], 100);
    EXPECT_EQ(cache[2], 100) << "joined down to the previous maximum";
    EXPECT_EQ(cache[3], 3000);
    EXPECT_EQ(cache[4], -5000);
    EXPECT_EQ(cache[5], 100) << "joined up to the previous minimum";
    EXPECT_EQ(cache[6], 100) << "an empty column joins the previous maximum";
    EXPECT_EQ(cache[7], -32768);

    // int8 stereo and float: scale and the empty values of each type.
    uint8_t b8[4] = {uint8_t(int8_t(-128)), 10, 127, uint8_t(int8_t(-3))};
    int16_t c8[8];
    sample_editor_build_peaks(2, b8, c8, 0, 0, 2, 2, 0, 0, 1, 64);
    EXPECT_EQ(c8[0], -32768);
    EXPECT_EQ(c8[1], 32512);
    EXPECT_EQ(c8[2], -768);
    EXPECT_EQ(c8[3], 2560);
    int16_t e8[2];
    sample_editor_build_peaks(0, b8, e8, 0, 0, 1, 1, 0, 0, 1, 32);
    EXPECT_EQ(e8[0], 32512);
    EXPECT_EQ(e8[1], -32768);
    float ff[3] = {2.0f, -0.25f, std::nanf("")};
    int16_t cf[2];
    sample_editor_build_peaks(3, reinterpret_cast<uint8_t*>(ff), cf, 0, 0, 1, 1, 2, 0, 1, 96);
    EXPECT_EQ(cf[0], -8192);
    EXPECT_EQ(cf[1], 32767) << "limited, NaN ignored";

    // A strided scan still sees every column's first frame.
    std::vector<uint8_t> big(2 * 1000);
    for (int i = 0; i < 1000; i++) tbytes_put_le16(big.data() + 2 * i, uint16_t(i % 100 == 0 ? 9000 : 0));
    int16_t cs[20];
    sample_editor_build_peaks(1000, big.data(), cs, 0, 0, 10, 1, 1, 0, 7, 3200);
    for (int col = 0; col < 10; col++) EXPECT_EQ(cs[2 * col + 1], 9000) << col;
}

TEST_F(Wave, PaintValuesOfEveryFormatAndChannel) {
    struct Case {
        int n;
        int y_part;  // 0 top of the channel, 1 bottom
        bool lower_half;
        double want;
    } cases[] = {
        {0, 0, false, 511 * 64},  {0, 1, false, -511 * 64},  // int16: v x 64
        {1, 0, false, 127},       {1, 1, false, -127},                // int8: v / 4
        {2, 0, false, 511.0 / 512},                                   // float: v / 512
        {3, 0, true, 511 * 64},   {4, 0, true, 127},  {5, 1, true, -511.0 / 512},
    };
    v->paint = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.n);
        pick(k.n);
        const int Hh = H(), ch = smped::k_kinds[k.n].channels, h = ch == 2 ? Hh / 2 : Hh;
        int y = (k.lower_half ? h : 0) + (k.y_part ? h - 1 : 0);
        const int frame = 40, x = col(frame);
        sample_descriptor d;
        sample_get_info(slot, k.n, net, &d);
        std::vector<uint8_t> before(d.frames, d.frames + d.byte_size);
        uint16_t count = changes();
        sample_editor_paint_at(d, v, 0, x, y, Hh);
        EXPECT_NE(changes(), count);
        EXPECT_EQ(v->peaks_columns, 0);
        int bits = smped::k_kinds[k.n].bits, bytes = bits / 8, chan = k.lower_half ? 1 : 0;
        int64_t f = sample_editor_x_to_frame(v, x);
        const uint8_t* p = d.frames + (f * ch + chan) * bytes;
        double got = bits == 8 ? double(int8_t(p[0]))
                     : bits == 16 ? double(int16_t(tbytes_get_le16(p)))
                                  : double(std::bit_cast<float>(tbytes_get_le32(p)));
        if (k.y_part == 0) EXPECT_DOUBLE_EQ(got, k.want);
        else EXPECT_NEAR(got, k.want, bits == 32 ? 8.0 / 512 : bits == 16 ? 8 * 64 : 2);
        if (ch == 2) {
            // The other channel is untouched.
            const uint8_t* o = d.frames + (f * ch + (1 - chan)) * bytes;
            EXPECT_EQ(std::memcmp(o, before.data() + (o - d.frames), size_t(bytes)), 0);
        }
    }
}

TEST_F(Wave, ContinuingStrokeDrawsALineThroughEveryFrame) {
    v->paint = 1;
    pick(0);
    v->zoom = 32;  // one frame a column
    v->centre = 50;
    sample_descriptor d;
    sample_get_info(slot, 0, net, &d);
    const int Hh = H();
    // y 0 is 511, y = H / 2 is about 0.
    sample_editor_paint_at(d, v, 0, col(10), 0, Hh);
    sample_editor_paint_at(d, v, 1, col(14), Hh / 2, Hh);
    int v_end = int(511 - int64_t(Hh / 2) * 1024 / Hh);
    for (int f = 10; f <= 14; f++) {
        int want = int(511 + (v_end - 511) * double(f - 10) / 4);
        EXPECT_EQ(int16_t(tbytes_get_le16(d.frames + 2 * f)), want * 64) << f;
    }
    // Strokes past either end write nothing outside the sample.
    sample_editor_paint_at(d, v, 0, col(-20), 0, Hh);
    sample_editor_paint_at(d, v, 1, col(130), 0, Hh);
    EXPECT_EQ(int16_t(tbytes_get_le16(d.frames)), 511 * 64);
    EXPECT_EQ(int16_t(tbytes_get_le16(d.frames + 2 * 99)), 511 * 64);
}

TEST_F(Wave, LoopHandleDragsSwapAndStayInsideTheSample) {
    set_loop(0, SAMPLER_LOOP_FORWARD, 20, 40);
    pick(0);
    const int Hh = H(), hs = v->handle_size;
    auto loop = [&] { return std::pair<uint32_t, uint32_t>(h32(0, SS_LOOP_START), h32(0, SS_LOOP_START) + h32(0, SS_LOOP_LEN)); };
    pen(EV_POINTER_DOWN, col(20), 1);
    ASSERT_EQ(v->drag, 2);
    pen(EV_POINTER_MOVE, col(80), 1);
    // The start passed the end: the old end is the start now.
    EXPECT_EQ(v->drag, 3);
    EXPECT_EQ(loop().first, 60u);
    EXPECT_NEAR(double(loop().second), 80, 1);
    pen(EV_POINTER_MOVE, col(10), 1);
    EXPECT_EQ(v->drag, 2);
    EXPECT_NEAR(double(loop().first), 10, 1);
    EXPECT_EQ(loop().second, 60u);
    pen(EV_POINTER_MOVE, -4000, 1);  // far left: limited to 0
    EXPECT_EQ(loop().first, 0u);
    pen(EV_POINTER_UP, -4000, 1);
    EXPECT_EQ(v->drag, -1);
    v->centre = 50;
    redraw();

    // The end handle at the bottom, dragged far right, stops at the length.
    int xe = col(60);
    pen(EV_POINTER_DOWN, xe - hs / 2, Hh - 2);
    ASSERT_EQ(v->drag, 3);
    pen(EV_POINTER_MOVE, panel->xsize + 4000, Hh - 2);
    EXPECT_EQ(loop().second, 100u);
    EXPECT_LE(loop().first, loop().second);
    pen(EV_POINTER_UP, 0, 0);

    // A loop that is off keeps its handles where its points are.
    set_loop(0, 0, 20, 40);
    v->centre = 50;
    redraw();
    pen(EV_POINTER_DOWN, col(20), 1);
    EXPECT_EQ(v->drag, 2);
    pen(EV_POINTER_UP, col(20), 1);
}

TEST_F(Wave, SelectionDragAndLeftwardSelection) {
    pick(0);
    pen(EV_POINTER_DOWN, col(60), H() / 2);
    EXPECT_EQ(v->drag, 0);
    pen(EV_POINTER_MOVE, col(40), H() / 2);
    pen(EV_POINTER_UP, col(40), H() / 2);
    int32_t s, l;
    sample_editor_get_selection(slot, net, &s, &l);
    EXPECT_NEAR(s, 60, 1);
    EXPECT_LT(l, 0);
    EXPECT_NEAR(s + l, 40, 2);
    uint32_t a, b;
    sample_editor_range(s, l, 100, false, &a, &b);
    EXPECT_LT(a, b);
}

TEST_F(Wave, PinchZoomsAboutTheFingersAndPansWithOneLeft) {
    pick(0);
    const int W2 = panel->xsize / 2, z0 = v->zoom, c0 = v->centre;
    auto send = [&](int type, int x, int y) {
        window_event ev{};
        ev.type = uint16_t(type);
        ev.x = int16_t(panel->screen_x + x);
        ev.y = int16_t(panel->screen_y + y);
        ev.key = WM_BUTTON_LEFT;
        ev.target = panel;
        sample_editor_handler_right(&ev, &wm);
    };
    send(EV_POINTER_DOWN, W2 - 50, 10);
    send(EV_POINTER2_DOWN, W2 + 50, 10);
    ASSERT_EQ(v->pinch, 1);
    EXPECT_EQ(v->pinch_dist, 100);
    send(EV_POINTER2_MOVE, W2 + 150, 10);
    const int64_t nz = int64_t(100) * z0 / 200;
    EXPECT_EQ(v->zoom, nz);
    EXPECT_EQ(v->centre, c0 + 50 * z0 / 32 - 50 * z0 / 32 - 50 * nz / 32);
    // The second finger lifts: the first one pans from where it is.
    send(EV_POINTER2_UP, W2 + 150, 10);
    EXPECT_EQ(v->pinch, 1);
    const int32_t base = v->centre;
    send(EV_POINTER_MOVE, W2 - 50 + 32, 10);
    EXPECT_EQ(v->centre, base - v->zoom);
    EXPECT_EQ(v->zoom, nz);
    send(EV_POINTER_UP, W2 - 18, 10);
    EXPECT_EQ(v->pinch, 0);
}

TEST_F(Wave, KeysMoveTheSelectionAndRunCommands) {
    // The main key map with its default keys, as the application has it.
    keymap* map = keymap_new();
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(zintra_keymap_main_init(map, nullptr, &wm), 0);
    keymap* saved = wm.keymap;
    wm.keymap = map;
    pick(0);
    v->zoom = 96;  // three frames a step
    auto key = [&](uint32_t k, uint16_t mods) {
        window_event ev{};
        ev.type = EV_KEY_DOWN;
        ev.key = k;
        ev.flags = mods;
        ev.target = panel;
        return sample_editor_handler_right(&ev, &wm);
    };
    sample_editor_set_selection(slot, net, 10, 0);
    EXPECT_EQ(key(KEY_RIGHT, 0), 1);
    int32_t s, l;
    sample_editor_get_selection(slot, net, &s, &l);
    EXPECT_EQ(s, 13);
    EXPECT_EQ(key(KEY_LEFT, KEYMOD_SHIFT), 1);
    sample_editor_get_selection(slot, net, &s, &l);
    EXPECT_EQ(s, 13);
    EXPECT_EQ(l, -3);
    EXPECT_EQ(key('a', KEYMOD_CTRL), 1);  // select all
    sample_editor_get_selection(slot, net, &s, &l);
    EXPECT_EQ(l, 100);
    EXPECT_EQ(key('9', KEYMOD_CTRL), 1);  // selection begin
    EXPECT_EQ(v->kbd_select, 1);
    // A second begin starts the selection again where the start is now.
    sample_editor_get_selection(slot, net, &s, &l);
    const int32_t first = s;
    key(KEY_RIGHT, 0);
    EXPECT_EQ(key('9', KEYMOD_CTRL), 1);
    sample_editor_get_selection(slot, net, &s, &l);
    EXPECT_EQ(s, first + 3);
    EXPECT_EQ(l, 0);
    key(KEY_RIGHT, 0);
    EXPECT_EQ(key('0', KEYMOD_CTRL), 1);  // selection end
    sample_editor_get_selection(slot, net, &s, &l);
    EXPECT_EQ(std::make_pair(s, l), std::make_pair(first + 3, 3));
    EXPECT_EQ(key(KEY_F12, 0), 0) << "other keys are not taken";
    wm.keymap = saved;
    keymap_remove(map, nullptr);
}

TEST_F(Wave, UnitTexts) {
    char b[64];
    struct Time {
        int64_t frames;
        int rate;
        const char* text;
    } times[] = {
        {44100, 44100, "01.00s"},
        {22050 + 441, 44100, "00.51s"},
        {44100 * 61 + 4410, 44100, "01m:01.10s"},
        {int64_t(44100) * 3723, 44100, "01h:02m:03.00s"},  // past 32 bits in ms x rate
        {100, 0, "00.00s"},
    };
    for (const Time& t : times) {
        sample_editor_time_text(b, sizeof b, t.frames, t.rate);
        EXPECT_STREQ(b, t.text) << t.frames;
    }
    sd->tick_len = 0;
    sample_editor_ticks_text(b, sizeof b, 1000, 44100, net, sd);
    EXPECT_STREQ(b, "0.0t") << "no tempo yet";
    sd->tick_len = 256 * 100;  // 100 frames a tick
    sd->speed = 4;
    sample_editor_ticks_text(b, sizeof b, 250, net->rate, net, sd);
    EXPECT_STREQ(b, "2.5t");
    sample_editor_lines_text(b, sizeof b, 250, net->rate, net, sd);
    EXPECT_STREQ(b, "0.6ln");
    // Other rates convert to the network's first.
    sample_editor_ticks_text(b, sizeof b, 125, net->rate / 2, net, sd);
    EXPECT_STREQ(b, "2.5t");
}

TEST_F(Wave, SelectionTextsFollowTheOptions) {
    sd->tick_len = 256 * 100;
    sd->speed = 6;
    char cur[256], sel[256];
    struct Case {
        int opt;
        int32_t start, len;
        uint32_t length, sp;
        const char* cursor;
        const char* selection;
    } cases[] = {
        {0, 100, 50, 1000, 0, "", ""},
        {3, 100, 50, 1000, 0, "07: ccc; 09: 0", ""},
        {3, 512, 0, 1024, 0, "07: 4000; 09: 2", ""},
        {3, 100, 50, 1000, 100, "", ""},      // not after the start position
        {3, 100, 50, 1000, 2000, "", ""},     // start position past the end: no division
        {3, 0, 50, 1000, 0, "", ""},          // lo must be at least 1
        {0x44, 150, -50, 1000, 0, "100", "50"},  // leftward: measured from start + length
        {0x3C4, 90, 20, 100, 0, "90", "10; 00.00s; 0.1t; 0.0ln"},  // clipped to the sample
        {0x40, -10, 30, 1000, 0, "", "20"},
    };
    for (const Case& k : cases) {
        sample_editor_selection_texts(cur, sel, sizeof cur, k.opt, k.start, k.len, k.length, k.sp, net->rate, net, sd);
        EXPECT_STREQ(cur, k.cursor) << k.opt << " " << k.start;
        EXPECT_STREQ(sel, k.selection) << k.opt << " " << k.start;
    }
}

TEST_F(Wave, DrawsColumnsLoopLinesAndTheSelectionBand) {
    pick(0);  // int16 mono ramp from -16000 up
    const int Hh = H(), m = Hh / 2;
    const uint16_t c2 = wm.c_2;
    // The ramp crosses zero at frame 50: the middle row is waveform there,
    // and rows well above the middle are not at frame 10 (a low value).
    EXPECT_EQ(at(col(50), m), c2);
    EXPECT_NE(at(col(10), m - 3), c2);
    EXPECT_EQ(at(col(10), m + (m - 1) * 12800 / 32768), c2);
    // Outside the sample there is no waveform.
    if (col(120) < panel->xsize) {
        EXPECT_NE(at(col(120), m + 1), c2);
    }

    set_loop(0, SAMPLER_LOOP_FORWARD, 20, 40);
    redraw();
    uint16_t line = blend_colors(wm.c_3, panel->color, 170);
    EXPECT_EQ(at(col(20), 3 * Hh / 8 + 1), line);
    EXPECT_EQ(at(col(60), 3 * Hh / 8 + 1), line);

    set_loop(0, 0, 20, 40);
    sample_editor_set_selection(slot, net, 30, 40);
    redraw();
    uint16_t band = blend_colors(panel->color, 0x5EFF, 64);
    EXPECT_EQ(at(col(45), 1), band);
    EXPECT_EQ(at(col(80), 1), panel->color);
    // Paint mode swaps the ground: the background is the band's colour.
    v->paint = 1;
    redraw();
    EXPECT_EQ(at(col(80), 1), band);
    v->paint = 0;

    // Stereo: each channel's middle line lies at H / 4 and 3H / 4 (no
    // band over the waveform now).
    sample_editor_set_selection(slot, net, 0, 0);
    pick(3);
    EXPECT_EQ(at(col(50), Hh / 4), c2);
    EXPECT_EQ(at(col(50), 3 * Hh / 4), c2);

    // The info line names the sample.
    EXPECT_NE(std::string(v->info).find("16bit*2; 44100 Hz; 400 b; 00.00s"), std::string::npos) << v->info;
}

TEST_F(Wave, SettingsDialogStoresTheOptions) {
    sample_editor_set_view_options(SAMPLE_VIEW_OPT_DEFAULT);
    sample_editor_do_menu_command(SMC_SETTINGS, v);
    drain();
    window* dlg = top_dialog();
    ASSERT_NE(dlg, nullptr);
    dialog_item* items = dialog_get_items(dlg->children[0]);
    dialog_item* fx07 = dialog_item_find(items, ditem_id("fx07"));
    dialog_item* lin2 = dialog_item_find(items, ditem_id("lin2"));
    ASSERT_NE(fx07, nullptr);
    ASSERT_NE(lin2, nullptr);
    EXPECT_EQ(fx07->value, 1);
    EXPECT_EQ(lin2->value, 0);
    // Only one such dialog opens.
    sample_editor_do_menu_command(SMC_SETTINGS, v);
    drain();
    fx07->value = 0;
    lin2->value = 1;
    tap(dialog_button(0));
    EXPECT_EQ(sample_editor_view_options(), 0x202);
    EXPECT_EQ(tconfig_get_int_value("smped_opt", -5, nullptr), 0x202);
    sample_editor_set_view_options(SAMPLE_VIEW_OPT_DEFAULT);
    EXPECT_EQ(tconfig_get_int_value("smped_opt", -5, nullptr), -5) << "the default is removed";
}

}  // namespace
