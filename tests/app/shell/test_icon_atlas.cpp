// The pattern icons' atlas, made through the application's services as an
// image of the owner's window manager.
#include <gtest/gtest.h>

#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm.h"
#include "engine/wm/wm_image.h"
#include "synth/project/zintra.h"

namespace {

TEST(Icons, AtlasOnlyWithAnOwnerAndGrowsByDoubling) {
    // The owner is the main window's record (here without a window); the
    // atlas is an image of its window manager.
    zintra_register_app_services();
    static window_manager wm{};
    static zintra_win_data owner{};
    owner.wm = &wm;
    auto* e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
    zintra_engine_init(ZINTRA_NO_UNDO, 44100, &owner, nullptr, nullptr, nullptr, e);
    for (int i = 0; i < 17; i++) {
        int s = zintra_new_pattern(4, 1, 0, 0, uint32_t(i), e);
        zintra_draw_pattern_icon(s, e);
        EXPECT_EQ(zintra_get_pattern(s, e)->atlas_slot, i);
    }
    ASSERT_NE(e->atlas, nullptr);
    EXPECT_EQ(e->atlas->wm, &wm);
    EXPECT_EQ(e->atlas->xsize, 256);
    EXPECT_EQ(e->atlas->ysize, 32);
    zintra_pattern* p = zintra_get_pattern(16, e);
    const auto* px = static_cast<const uint8_t*>(e->atlas->pixels);
    for (int r = 0; r < 16; r++) EXPECT_EQ(px[(16 + r) * 256 + 0], (p->icon[r] & 0x8000) ? 255 : 0);
    // The first 16 icons kept their pixels through the growth.
    zintra_pattern* p0 = zintra_get_pattern(0, e);
    for (int r = 0; r < 16; r++) EXPECT_EQ(px[r * 256 + 0], (p0->icon[r] & 0x8000) ? 255 : 0);
    zintra_remove_pattern(3, e);
    EXPECT_EQ(zintra_get_free_icon_number(e), 3);  // the freed cell is taken again
    zintra_engine_deinit(e);

    zintra_engine_init(ZINTRA_NO_UNDO, 44100, nullptr, nullptr, nullptr, nullptr, e);
    EXPECT_EQ(zintra_get_free_icon_number(e), 0);
    EXPECT_EQ(e->atlas, nullptr);
    zintra_engine_deinit(e);
    tmem_free(e);
}

}  // namespace
