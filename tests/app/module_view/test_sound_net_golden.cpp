// A whole frame of the module view compared with a committed image: a small
// network with links (one to a module on a hidden layer), a selected module
// with its corners, the current module, a name cut with dots, the mute,
// solo and bypass buttons and the layer strip.
//
// The image is a PNG file in tests/app/module_view/golden/.  After a
// deliberate change to the drawing, regenerate it with
//     ZINTRA_UPDATE_GOLDEN=1 build/test/tests/app/module_view/app_module_view_test_sound_net_golden
// and look at the new file before committing it.  On a mismatch the frame
// drawn is written to the test's temporary folder, named in the failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/app/module_view/sound_net_draw_fixture.h"
#include "tests/app/shell/frame_png.h"
#include "tests/support/testsupport.h"

namespace {

using netdraw::NetDraw;

TEST_F(NetDraw, FrameMatchesTheGoldenImage) {
    v->show_layers = 1;
    v->show_msb = 1;
    e->layer_mask = 0x07;
    e->cur_layer = 1;
    const int gen = add(100, 30, 0, "Generator"), fx = add(150, 60, 1, "Filter with a long name 7");
    const int hidden = add(175, 130, 5, "Hidden"), sel = add(50, 115, 2, "Echo");
    mod(fx)->scale = 384;
    mod(fx)->flags |= TEMBRA_MUTE;
    mod(sel)->flags |= TEMBRA_SELECTED;
    mod(gen)->color[0] = 0xF0, mod(gen)->color[1] = 0x80, mod(gen)->color[2] = 0x20;
    tembra_toggle_link(fx, gen, net);
    tembra_toggle_link(0, fx, net);
    tembra_toggle_link(0, sel, net);
    tembra_toggle_link(fx, hidden, net);
    e->sel_module = gen;
    draw();

    framepng::frame got;
    got.width = vw->xsize;
    got.height = vw->ysize;
    for (int y = 0; y < got.height; y++)
        for (int x = 0; x < got.width; x++) got.pixels.push_back(vpx(x, y));
    const std::string path = testsupport::source_path("tests/app/module_view/golden/sound_net_default.png");
    if (std::getenv("ZINTRA_UPDATE_GOLDEN")) {
        EXPECT_TRUE(framepng::write_frame(path, got)) << path;
    }
    framepng::frame want;
    ASSERT_TRUE(framepng::read_frame(path, &want)) << "no golden image " << path << " (ZINTRA_UPDATE_GOLDEN=1 writes it)";
    if (got != want) {
        size_t n = 0;
        if (got.pixels.size() == want.pixels.size())
            for (size_t i = 0; i < got.pixels.size(); i++) n += got.pixels[i] != want.pixels[i];
        const std::string out = testsupport::make_temp_dir("netgold") + "sound_net_default.png";
        framepng::write_frame(out, got);
        ADD_FAILURE() << n << " pixels differ (or the size); frame drawn in " << out;
    }
}

}  // namespace
