// The module view's item pass, hit test and drawing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/module_view/sound_net.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "tests/app/module_view/sound_net_draw_fixture.h"

namespace {

using netdraw::NetDraw;

TEST_F(NetDraw, NotReadyAnswersMinusOneAndDrawsNothing) {
    clear_buffer(0x1234);
    e->ready.store(0);
    EXPECT_EQ(draw(), SOUND_NET_HIT_NOT_READY);
    EXPECT_EQ(hit(100, 80), SOUND_NET_HIT_NOT_READY);
    EXPECT_EQ(vpx(5, 5), 0x1234);
    e->ready.store(1);
    EXPECT_EQ(hit(100, 80), SOUND_NET_HIT_MODULE);  // the Output module in the centre
}

TEST_F(NetDraw, LaterSlotWinsOnOverlapAndHiddenItemsAreNotHit) {
    int a = add(50, 40), b = add(75, 40);  // boxes 32 wide: they overlap on x 59..65
    int m = -1;
    EXPECT_EQ(hit(62, 40, &m), SOUND_NET_HIT_MODULE);
    EXPECT_EQ(m, b);
    EXPECT_EQ(hit(40, 40, &m), SOUND_NET_HIT_MODULE);
    EXPECT_EQ(m, a);
    EXPECT_EQ(hit(5, 5, &m), SOUND_NET_HIT_NONE);
    // b on a hidden layer: the overlap belongs to a.
    mod(b)->layer = 3;
    e->layer_mask = 0x01;
    EXPECT_EQ(hit(62, 40, &m), SOUND_NET_HIT_MODULE);
    EXPECT_EQ(m, a);
    // A module hidden from the view (flag 0x800) gets no item at all.
    mod(a)->flags |= 0x800;
    EXPECT_EQ(hit(40, 40), SOUND_NET_HIT_NONE);
    EXPECT_EQ(item_of(a), nullptr);
}

TEST_F(NetDraw, ButtonCountFollowsTheBoxWidth) {
    v->show_msb = 1;
    struct Case {
        int scale;
        int buttons;
    };
    // 16-pixel buttons under boxes of scale x 32 / 256 pixels.
    const Case cases[] = {{256, 2}, {255, 0}, {383, 2}, {384, 3}, {1024, 3}};
    int s = add(50, 40);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        mod(s)->scale = int16_t(c.scale);
        hit(0, 0);
        ASSERT_NE(item_of(s), nullptr);
        EXPECT_EQ(item_of(s)->buttons, c.buttons);
    }
    mod(0)->scale = 1024;  // the Output module never has them
    hit(0, 0);
    EXPECT_EQ(item_of(0)->buttons, 0);
    v->show_msb = 0;
    hit(0, 0);
    EXPECT_EQ(item_of(s)->buttons, 0);
}

TEST_F(NetDraw, ButtonHitsMapEachColumnToTheSquareDrawnThere) {
    v->show_msb = 1;
    int s = add(50, 40);
    mod(s)->scale = 384;  // 48 x 30: three buttons
    hit(0, 0);
    const sound_net_item* it = item_of(s);
    ASSERT_NE(it, nullptr);
    const int left = it->x - it->xsize / 2, top = it->y - it->ysize / 2;
    const int right = left + it->xsize + 2, y = top + it->ysize + 2;
    struct Case {
        int x, y, code;
    };
    const Case cases[] = {
        {right - 1, y, SOUND_NET_HIT_SOLO},      {right - 16, y + 15, SOUND_NET_HIT_SOLO},
        {right - 17, y, SOUND_NET_HIT_MUTE},     {right - 32, y, SOUND_NET_HIT_MUTE},
        {right - 33, y, SOUND_NET_HIT_BYPASS},   {right - 48, y, SOUND_NET_HIT_BYPASS},
        {right - 49, y, SOUND_NET_HIT_NONE},     {right, y, SOUND_NET_HIT_NONE},
        {right - 1, y + 16, SOUND_NET_HIT_NONE}, {right - 1, y - 1, SOUND_NET_HIT_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x - right << "," << c.y - y);
        int m = -1;
        EXPECT_EQ(hit(c.x, c.y, &m), c.code);
        if (c.code != SOUND_NET_HIT_NONE) {
            EXPECT_EQ(m, s);
        }
    }
}

TEST_F(NetDraw, HandleAndLayerStripHitAfterTheBoxes) {
    const int cs = wm.control_size;
    // The handle sits half out at the bottom right while the panel is closed.
    EXPECT_EQ(hit(200 - cs, 160 - cs), SOUND_NET_HIT_SPECTRUM);
    EXPECT_EQ(hit(200 - cs - 1, 160 - cs), SOUND_NET_HIT_NONE);
    EXPECT_EQ(hit(200 - cs, 160 - cs - 1), SOUND_NET_HIT_NONE);
    v->handle_x = 2048;
    v->panel_y = 4096;  // panel fully open: the handle at the top
    EXPECT_EQ(hit(100 - cs, 0), SOUND_NET_HIT_SPECTRUM);
    EXPECT_EQ(hit(100 + cs, 0), SOUND_NET_HIT_NONE);
    // The layer strip covers a box under it.
    int s = add(25, 20);
    EXPECT_EQ(hit(25, 20), SOUND_NET_HIT_MODULE);
    v->show_layers = 1;
    EXPECT_EQ(hit(25, 20), SOUND_NET_HIT_LAYERS);
    int m = -1;
    EXPECT_EQ(hit(2 * cs, 20, &m), 2 * cs < 41 ? SOUND_NET_HIT_MODULE : SOUND_NET_HIT_NONE);  // box x 9..40
    if (2 * cs < 41) {
        EXPECT_EQ(m, s);
    }
    EXPECT_EQ(hit(0, 8 * cs), SOUND_NET_HIT_NONE);
}

TEST_F(NetDraw, OffScreenRuleAtTheEdges) {
    // Boxes 32 x 20.  Centre just outside, box reaching in: drawn.
    struct Case {
        int x, y;
        bool off;
    };
    const Case cases[] = {
        {-10, 80, false}, {-25, 80, true},  {210, 80, false}, {225, 80, false},
        {250, 80, true},  {100, -5, false}, {100, -15, true}, {100, 165, false}, {100, 185, true},
    };
    std::vector<int> mods;
    for (const Case& c : cases) {
        int s = add(0, 0);
        mod(s)->x = c.x * 1024 / 200;
        mod(s)->y = c.y * 1024 / 160;
        mods.push_back(s);
    }
    draw();
    for (size_t i = 0; i < mods.size(); i++) {
        SCOPED_TRACE(testing::Message() << cases[i].x << "," << cases[i].y);
        const sound_net_item* it = item_of(mods[i]);
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(it->offscreen != 0, cases[i].off) << it->x << "," << it->y;
    }
    // The box reaching in from the left shows its fill at the window edge.
    const sound_net_item* it = item_of(mods[0]);
    const uint16_t fill = blend_colors(kBg, it->color, 56);
    EXPECT_EQ(vpx(0, 80), fill);
}

TEST_F(NetDraw, VisibilityWithMaskZeroAndCurrentLayerTwo) {
    e->layer_mask = 0;
    e->cur_layer = 2;
    int l0 = add(25, 20, 0), l1 = add(75, 20, 1), l2 = add(125, 20, 2), cur = add(175, 20, 5);
    int l10 = add(25, 120, 10);  // layer byte 10 is layer 2
    e->sel_module = cur;
    draw();
    struct Case {
        int module;
        bool hidden;
    };
    const Case cases[] = {{0, false}, {l0, true}, {l1, true}, {l2, false}, {cur, false}, {l10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        ASSERT_NE(item_of(c.module), nullptr);
        EXPECT_EQ(item_of(c.module)->hidden != 0, c.hidden);
    }
    EXPECT_EQ(vpx(25, 20), kBg);   // no box
    EXPECT_NE(vpx(125, 20), kBg);  // a box
    EXPECT_EQ(hit(25, 20), SOUND_NET_HIT_NONE);
}

TEST_F(NetDraw, ItemArrayGrowsBySixteen) {
    for (int i = 0; i < 40; i++) add(10 + i * 4, 10 + (i % 10) * 10);
    hit(0, 0);
    EXPECT_EQ(v->item_count, 41);
    EXPECT_EQ(v->items.size() % 16, 0u);
    EXPECT_GE(v->items.size(), 41u);
    const size_t grown = v->items.size();
    for (int i = 1; i <= 30; i++) tembra_remove_module(i, net);
    hit(0, 0);
    EXPECT_EQ(v->item_count, 11);
    EXPECT_EQ(v->items.size(), grown);  // never shrunk
}

}  // namespace

namespace {

using netdraw::NetDraw;

// A name in a block of exactly its size, so reading past it shows.
std::vector<char> exact(const char* s) { return std::vector<char>(s, s + std::strlen(s) + 1); }

TEST_F(NetDraw, LongNamesKeepTheirLastCharacter) {
    struct Case {
        const char* name;
        const char* last;  // the bytes of the last character
    };
    const Case cases[] = {
        {"Amplifier 12345678", "8"},
        {"Усилитель громкости Ж", "Ж"},
        {"Amplifier broken \xD0", "\xD0"},          // a lead byte cut off at the end
        {"Amplifier broken \xE2\x82", "\xE2\x82"},  // two of three bytes
    };
    wbd_lock(vw, &wm);
    const int w = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> name = exact(c.name);
        sound_net_name_fit fit;
        sound_net_fit_name(name.data(), w, &wm, &fit);
        const int len = int(std::strlen(c.name));
        EXPECT_EQ(fit.last_start, len - int(std::strlen(c.last)));
        EXPECT_GE(fit.dots, 1);
        EXPECT_LE(fit.head_bytes, fit.last_start);
        uint32_t cp;
        utf8_to_utf32_char_n(name.data() + fit.last_start, size_t(len - fit.last_start), &cp);
        EXPECT_EQ(fit.last_x + char_x_size(cp, &wm), w + 1);  // the last character ends at the box's right edge
        int x = 0;
        for (int i = 0; i < fit.head_bytes;) {
            int n = utf8_to_utf32_char_n(name.data() + i, size_t(fit.head_bytes - i), &cp);
            x += char_x_size(cp, &wm);
            i += n;
        }
        EXPECT_LE(x + fit.dots * char_x_size('.', &wm), fit.last_x);
    }
    // A name that fits is drawn whole.
    sound_net_name_fit fit;
    sound_net_fit_name("Amp", w, &wm, &fit);
    EXPECT_EQ(fit.head_bytes, 3);
    EXPECT_EQ(fit.dots, 0);
    EXPECT_EQ(fit.last_start, 3);
    wbd_unlock(&wm);
    // Drawn through the box: no read past the name (checked by ASan).
    int s = add(100, 40);
    std::memcpy(mod(s)->name, "Amplifier broken \xE2\x82", sizeof "Amplifier broken \xE2\x82");
    draw();
}

TEST_F(NetDraw, TravellingDotPhase) {
    struct Case {
        uint32_t ticks, tps;
        int phase;
    };
    const Case cases[] = {
        {0, 50000, 0},           {96, 50000, 1},       {9600, 50000, 100},        {24 * 4 * 2048, 50000, 0},
        {24 * 4 * 2049, 50000, 1}, {4000000, 1000000, 1}, {1000, 1000, 250}, {0xFFFFFFFFu, 1, 2047},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        EXPECT_EQ(sound_net_link_dot_phase(c.ticks, c.tps), c.phase);
    }
}

TEST_F(NetDraw, DotsTravelOnLinksOfTheCurrentModuleOnly) {
    int a = add(25, 40), b = add(175, 40), c = add(25, 120), dd = add(175, 120);
    tembra_toggle_link(b, a, net);   // a feeds b
    tembra_toggle_link(dd, c, net);  // c feeds dd
    e->sel_module = a;
    int phase = 0;
    for (int i = 0; i < 100; i++) {  // a phase that keeps both dots clear of the boxes
        phase = sound_net_link_dot_phase(ttime_ticks(), ttime_ticks_per_second());
        if (phase > 300 && phase < 700) break;
        wmtest::advance_ms(97);
    }
    ASSERT_GT(phase, 300);
    draw();
    for (int k : {phase, phase + 1024}) {
        const int x = 25 + 150 * k / 2048;
        EXPECT_EQ(vpx(x, 40), wm.c_3) << k;
        EXPECT_NE(vpx(x, 39), kBg) << k;  // the faint square around the dot
        EXPECT_EQ(vpx(x, 119), kBg) << k;  // not on the other link
    }
    EXPECT_EQ(vpx(100, 39), kBg);
    // The two halves of a link: the source's in c_3, the destination's faint.
    EXPECT_EQ(vpx(60, 120), wm.c_3);
    EXPECT_EQ(vpx(140, 120), blend_colors(kBg, wm.c_3, 96));
}

TEST_F(NetDraw, LinksToMissingOrHiddenModulesAreSkipped) {
    int a = add(25, 40), b = add(175, 40), h = add(100, 120);
    mod(h)->flags |= 0x800;
    draw();
    const std::vector<uint16_t> plain(wm.window_buffer, wm.window_buffer + 320 * 240);
    tembra_toggle_link(b, a, net);
    tembra_toggle_link(b, h, net);
    ASSERT_EQ(mod(b)->in_link_count, 2u);
    mod(b)->in_links[0] = 999;  // kept from a file with more slots
    mod(b)->in_links[1] = -7;
    draw();
    EXPECT_EQ(std::vector<uint16_t>(wm.window_buffer, wm.window_buffer + 320 * 240), plain);
}

TEST_F(NetDraw, HiddenEndGetsASquareInItsLayerColour) {
    e->layer_mask = 0x01;
    int a = add(25, 40, 4), b = add(175, 40, 0);
    tembra_toggle_link(b, a, net);
    draw();
    EXPECT_EQ(item_of(a)->hidden, 1);
    const int half = std::max(wm.control_size / 4, 3) / 2;
    const uint16_t square = blend_colors(kBg, netdraw::kLayerColors[4], 140);
    EXPECT_EQ(vpx(25, 40 - half), blend_colors(square, wm.c_3, 140));  // its frame
    EXPECT_EQ(vpx(60, 40), blend_colors(kBg, wm.c_3, 64));  // the link at low opacity
}

TEST_F(NetDraw, HighlightClearedAfterOneSecondAndScrolledIntoView) {
    int a = add(25, 40);
    wmtest::advance_ms(10);  // time 0 means no highlight
    v->highlight_time = ttime_ms();
    v->highlight_module = a;
    draw();
    wmtest::advance_ms(999);
    draw();
    EXPECT_EQ(v->highlight_module, a);
    wmtest::advance_ms(2);
    draw();
    EXPECT_EQ(v->highlight_module, -1);
    EXPECT_EQ(v->highlight_time, 0u);

    // Flag bit 0: a box wholly left of the window comes in at the left edge.
    mod(a)->x = -400;
    v->highlight_time = ttime_ms();
    v->highlight_module = a;
    v->highlight_flags = 1;
    draw();
    hit(0, 0);
    const sound_net_item* it = item_of(a);
    EXPECT_NEAR(it->x - it->xsize / 2, 0, 2);
    EXPECT_EQ(it->offscreen, 0);
}

TEST_F(NetDraw, BoxFillFrameAndState) {
    int s = add(100, 40);
    mod(s)->scale = 512;  // 64 x 40
    draw();
    const sound_net_item* it = item_of(s);
    const int r = it->x + it->xsize / 2 - 2, bt = it->y + it->ysize / 2 - 2;
    const uint16_t fill = blend_colors(kBg, it->color, 56);
    EXPECT_EQ(vpx(r, bt), fill);
    EXPECT_EQ(vpx(it->x - it->xsize / 2 - 2, it->y), blend_colors(fill, wm.c_3, 128));  // frame
    struct Case {
        uint8_t state;
        uint32_t vis;
        uint16_t want;
    };
    const Case cases[] = {
        {TEMBRA_SHOWN_MUTED, 0, kBg},
        {TEMBRA_SHOWN_BYPASSED, 0, kBg},
        {TEMBRA_SHOWN_SOLO, 0, fill},
        {0, 3u << 24, kBg},                                // neither fill nor frame
        {0, 1u << 29, kBg},                                // no fill
        {0, 1u << 24, blend_colors(kBg, fill, 192)},       // fill at 192
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.state) << " " << std::hex << c.vis);
        mod(s)->shown_state = c.state;
        mod(s)->visualizer_pars = int32_t(c.vis);
        draw();
        EXPECT_EQ(vpx(r, bt), c.want);
    }
}

TEST_F(NetDraw, MidiActivityShownOnceThenCleared) {
    int s = add(100, 40);
    mod(s)->scale = 1024;  // tall enough for the indicator
    draw();
    const std::vector<uint16_t> plain(wm.window_buffer, wm.window_buffer + 320 * 240);
    mod(s)->shown_state = TEMBRA_SHOWN_MIDI_ACTIVITY | TEMBRA_SHOWN_MIDI_MAPPED | TEMBRA_SHOWN_SOLO;
    draw();
    EXPECT_EQ(tembra_shown_state(mod(s)), TEMBRA_SHOWN_MIDI_MAPPED | TEMBRA_SHOWN_SOLO);
    EXPECT_NE(std::vector<uint16_t>(wm.window_buffer, wm.window_buffer + 320 * 240), plain);
}

TEST_F(NetDraw, ButtonsLitPressedAndUnlit) {
    v->show_msb = 1;
    int s = add(100, 40);
    mod(s)->scale = 384;  // 48 wide: three buttons
    mod(s)->flags |= TEMBRA_MUTE;
    draw();
    const sound_net_item* it = item_of(s);
    const int right = it->x - it->xsize / 2 + it->xsize + 2, y = it->y - it->ysize / 2 + it->ysize + 2;
    const uint16_t lit = blend_colors(wm.c_btn, wm.c_sel, 90);
    EXPECT_EQ(vpx(right - 17, y), lit);   // mute's top-right corner
    EXPECT_EQ(vpx(right - 1, y), kBg);    // solo, unlit
    EXPECT_EQ(vpx(right - 33, y), kBg);   // bypass, unlit
    v->drag_mode = SOUND_NET_DRAG_MUTE;
    v->msb_module = s;
    draw();
    EXPECT_EQ(vpx(right - 17, y), blend_colors(lit, wm.c_pbtn, wm.c_pbtn_op));
}

TEST_F(NetDraw, SelectionRectangleFlagsWholeBoxesOnly) {
    int a = add(50, 40), b = add(150, 40);
    v->drag_mode = SOUND_NET_DRAG_RECT;
    v->press_x = 10, v->press_y = 10;
    v->last_x = 120, v->last_y = 85;
    draw();
    EXPECT_EQ(item_of(a)->inside, 1);
    EXPECT_EQ(item_of(b)->inside, 0);
    EXPECT_EQ(item_of(0)->inside, 0);  // the Output's box reaches y 89
    EXPECT_EQ(vpx(15, 80), blend_colors(kBg, wm.c_sel, 100));
    // Without a move since the press there is no rectangle.
    v->last_x = v->press_x, v->last_y = v->press_y;
    draw();
    EXPECT_EQ(vpx(15, 80), kBg);
}

TEST_F(NetDraw, LinkModeTintsTheView) {
    v->link_mode = 1;
    draw();
    EXPECT_EQ(vpx(199, 100), blend_colors(kBg, wm.c_green, 80));
}

}  // namespace

namespace {

using netdraw::NetDraw;

TEST_F(NetDraw, LinksToFarAwayModulesKeepTheirVisiblePart) {
    int a = add(25, 40), far = add(0, 0);
    mod(far)->x = 1 << 30;  // far to the right, on the same row
    mod(far)->y = mod(a)->y;
    tembra_toggle_link(far, a, net);  // a feeds the far module
    e->sel_module = far;
    draw();
    EXPECT_EQ(vpx(60, 40), wm.c_3);  // the source half runs out of the window
    EXPECT_EQ(vpx(199, 40), wm.c_3);
    e->module_zoom = 1 << 20;  // everything flies apart
    draw();
}

}  // namespace
