// Module colours as the module view and the pattern editor show them.
#include <gtest/gtest.h>

#include "app/pattern_editor/module_color.h"
#include "engine/wm/wm_image.h"
#include "synth/net/tembra.h"
#include "tests/app/pattern_editor/pat_body_fixture.h"

namespace {

class ModuleColor : public patbody::PatBody {};

TEST(ModuleColorDarkness, Table) {
    const std::pair<uint16_t, int> cases[] = {
        {0x0000, 255}, {0x7FFF, 0}, {wm_rgb(0xDC, 0xDC, 0xDC), 32}, {0x7C00, 170}, {0x0421, 240},
    };
    for (auto [c, dk] : cases) EXPECT_EQ(zintra_color_darkness(c), dk) << c;
}

// The raw colour on a dark pattern background, mixed with c_3 on a light
// one; c_3 for a missing module.
TEST_F(ModuleColor, FollowsThePatternBackground) {
    struct Case {
        const char* bg;
        bool mixed;
    };
    const Case cases[] = {{"#000000", false}, {"#ffffff", true}, {"#404040", false}, {"#c8c8c8", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bg);
        open_body(320, 240, std::string("theme 1\nc_pateditor_bg ") + c.bg + "\n");
        tembra_module* m = tembra_get_module(0, e->net);
        ASSERT_NE(m, nullptr);
        m->color[0] = 0xF8;
        m->color[1] = 0x80;
        m->color[2] = 0x08;
        const uint16_t raw = wm_rgb(0xF8, 0x80, 0x08);
        EXPECT_EQ(get_module_color(0, main_win), c.mixed ? blend_colors(raw, wm.c_3, 128) : raw);
        EXPECT_EQ(get_module_color(-1, main_win), wm.c_3);
        EXPECT_EQ(get_module_color(int(e->net->slot_count) + 5, main_win), wm.c_3);
        TearDown();
        d = nullptr;
    }
}

}  // namespace
