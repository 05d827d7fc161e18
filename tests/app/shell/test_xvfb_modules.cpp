// The module view of the built program on a virtual X server, driven only
// through the X server's input: a double click on empty space opens the
// module selector, a type is picked with the keys, the new module is
// dragged, a Shift-drag links it to the Output module, and the project is
// saved with Ctrl+S.  The file holds the module, its place and its link.
//
// The view animates (the current module's corners pulse), so the steps wait
// fixed times rather than for a still frame.
#include <thread>

#include "app/module_view/sound_net.h"
#include "engine/runtime/tfs.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;

class XvfbModules : public XvfbProjectApp {};

TEST_F(XvfbModules, NewModuleDragLinkSave) {
    const std::string song = work_dir() + "net.zintra";
    {
        zintra_engine* e = new_engine();
        ASSERT_EQ(zintra_save_proj_to_file(song.c_str(), 0, e), 0);
        free_engine(e);
    }
    // The divider of the module pane at the left edge and the pane from
    // y 100 down to the timeline: the view is wide and tall.
    module_view_cfg_ = "vdiv1_x=0|hdiv1_y=100|doubleclick=1000";
    std::string window;
    ASSERT_NO_FATAL_FAILURE(start_focused(&window, {song}));
    frame f;
    ASSERT_TRUE(read_frame(dump_, &f));
    int cs = 0;
    while (cs < f.width && f.at(cs, 1) == f.at(0, 1)) cs++;
    ASSERT_GE(cs, 16);
    // Toolbar 1 on the first divider (one control high), the timeline's
    // divider at three quarters of the height.
    const int vx0 = cs, vy0 = 100 + cs;
    const int vw = f.width - vx0, vh = f.height - f.height / 4 - vy0;
    ASSERT_GT(vh, 8 * cs);
    auto at = [&](int x, int y) { return std::vector<std::string>{std::to_string(vx0 + x), std::to_string(vy0 + y)}; };
    auto point = [&](std::vector<std::string> a, std::vector<std::string> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    // Double click on empty space a quarter into the view: the selector.
    const int x1 = vw / 4, y1 = vh / 4;
    frame selector;
    ASSERT_TRUE(open_module_selector(window, vx0 + x1, vy0 + y1, &selector)) << "no module selector";
    // The first Down selects the "Synths:" header, the second the first type.
    for (const char* k : {"Down", "Down", "Return"}) ASSERT_EQ(keys(k), 0) << k;
    ASSERT_TRUE(wait_middle_closed(selector)) << "the selector stayed open";
    pause();

    // Drag the new module an eighth of the view to the right.
    const int x2 = x1 + vw / 8;
    ASSERT_EQ(xdo(point({"mousemove", "--window", window}, at(x1, y1))), 0);
    ASSERT_EQ(xdo({"mousedown", "1"}), 0);
    ASSERT_EQ(xdo(point({"mousemove", "--window", window}, at((x1 + x2) / 2, y1))), 0);
    ASSERT_EQ(xdo(point({"mousemove", "--window", window}, at(x2, y1))), 0);
    ASSERT_EQ(xdo({"mouseup", "1"}), 0);
    pause();

    // Shift-drag from it to the Output module in the middle.
    ASSERT_EQ(xdo({"keydown", "shift"}), 0);
    ASSERT_EQ(xdo({"mousedown", "1"}), 0);
    ASSERT_EQ(xdo(point({"mousemove", "--window", window}, at(vw / 2 - cs, vh / 2))), 0);
    ASSERT_EQ(xdo(point({"mousemove", "--window", window}, at(vw / 2, vh / 2))), 0);
    ASSERT_EQ(xdo({"mouseup", "1"}), 0);
    ASSERT_EQ(xdo({"keyup", "shift"}), 0);
    pause();

    // Save over the file: Ctrl+S and "Yes" to the overwrite question.
    frame linked_view;
    ASSERT_TRUE(read_frame(dump_, &linked_view));
    ASSERT_EQ(keys("ctrl+s"), 0);
    ASSERT_TRUE(answer_yes(linked_view)) << "no overwrite question";

    int module = -1;
    bool linked = false;
    int mx = 0, my = 0;
    for (auto end = clock_type::now() + PATIENCE; clock_type::now() < end && !linked;) {
        std::this_thread::sleep_for(200ms);
        zintra_engine* e = new_engine();
        if (zintra_load_proj_from_file(song.c_str(), 0, e) == 0) {
            for (uint32_t i = 1; i < e->net->slot_count; i++)
                if (tembra_module* m = tembra_get_module(int(i), e->net)) {
                    module = int(i), mx = m->x, my = m->y;
                    linked = tembra_module_link_state(0, module, e->net) != 0;
                    break;
                }
        }
        free_engine(e);
    }
    ASSERT_GE(module, 1) << "no module in the saved project";
    EXPECT_TRUE(linked) << "the module does not feed the Output module";
    // Placed a quarter into the view and moved an eighth of it to the right
    // (module space spans the view 0..1024 at zoom 256): near 384, 256, on
    // the grid of 16.
    EXPECT_NEAR(mx, 384, 24);
    EXPECT_NEAR(my, 256, 24);
    EXPECT_EQ(mx % 16, 0);
    EXPECT_EQ(my % 16, 0);
    if (HasFailure()) {
        frame last;
        if (read_frame(dump_, &last)) keep_frames({{"first", &f}, {"last", &last}});
    }
}

}  // namespace
