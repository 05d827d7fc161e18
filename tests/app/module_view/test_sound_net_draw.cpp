// The module view's item pass, hit test and drawing.
#include <gtest/gtest.h>

#include "app/module_view/sound_net.h"
#include "engine/wm/wm_draw.h"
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
