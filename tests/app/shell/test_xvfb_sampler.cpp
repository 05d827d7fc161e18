// The Sampler's window in the built program on a virtual X server, driven
// only through the X server's input: a Sampler is added with the module
// selector's keys, the controller pane shows its window, a click on its
// Edit button opens the instrument editor, and the screen shows what the
// program drew.
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;

class XvfbSampler : public XvfbProjectApp {};

TEST_F(XvfbSampler, EditOpensTheInstrumentEditor) {
    const std::string song = work_dir() + "empty.zintra";
    {
        zintra_engine* e = new_engine();
        ASSERT_EQ(zintra_save_proj_to_file(song.c_str(), 0, e), 0);
        free_engine(e);
    }
    // The controller pane on the left 400 pixels, the module view to its
    // right, both from y 100 down to the timeline.
    constexpr int pane_x1 = 400;
    module_view_cfg_ = "vdiv1_x=" + std::to_string(pane_x1) + "|hdiv1_y=100|doubleclick=1000";
    std::string window;
    ASSERT_NO_FATAL_FAILURE(start_focused(&window, {song}));
    frame f0;
    ASSERT_TRUE(wait_started(&f0)) << "the program did not start";
    int cs = 0;
    while (cs < f0.width && f0.at(cs, 1) == f0.at(0, 1)) cs++;
    ASSERT_GE(cs, 16);
    const int top = 100 + cs, bottom = f0.height - f0.height / 4 - 1;

    // Double click on empty space in the module view: the selector; the
    // first Down selects the "Synths:" header, the tenth the Sampler.
    const int vx = pane_x1 + (f0.width - pane_x1) / 4, vy = top + (bottom - top) / 4;
    frame selector;
    ASSERT_TRUE(open_module_selector(window, vx, vy, &selector)) << "no module selector";
    for (int i = 0; i < 10; i++) ASSERT_EQ(keys("Down"), 0);
    ASSERT_EQ(keys("Return"), 0);
    ASSERT_TRUE(wait_middle_closed(selector)) << "the selector stayed open";

    // The new Sampler is current: the pane shows its controllers and, at
    // the bottom of what changed there, its window's second row: Edit.
    frame f1;
    const rect pane{0, top, pane_x1 - cs, bottom};
    ASSERT_TRUE(wait_frame([&](const frame& x) { return changed_in(f0, x, pane) > 100; }, &f1))
        << "the pane did not change";
    ASSERT_TRUE(wait_still_inside(pane, &f1));
    int edit_bottom = -1, edit_left = -1;
    for (int y = pane.y1; y >= pane.y0 && edit_bottom < 0; y--)
        for (int x = pane.x0; x <= pane.x1; x++)
            if (f0.at(x, y) != f1.at(x, y)) {
                edit_bottom = y;
                break;
            }
    ASSERT_GT(edit_bottom, top + cs) << "nothing drawn in the pane";
    for (int x = pane.x0; x <= pane.x1 && edit_left < 0; x++)
        if (f0.at(x, edit_bottom - cs / 3) != f1.at(x, edit_bottom - cs / 3)) edit_left = x;
    ASSERT_GE(edit_left, 0);

    // Edit: the "Multisample instrument" window opens over the desktop.
    ASSERT_EQ(click(window, edit_left + cs / 2, edit_bottom - cs / 3), 0);
    const rect middle{f1.width / 4, f1.height / 3, f1.width * 3 / 4, f1.height * 2 / 3};
    frame f2;
    const int area = (middle.x1 - middle.x0 + 1) * (middle.y1 - middle.y0 + 1);
    EXPECT_TRUE(wait_frame([&](const frame& x) { return changed_in(f1, x, middle) > area / 4; }, &f2))
        << "no editor in the middle";
    ASSERT_TRUE(wait_still_inside(middle, &f2));
    frame shown;
    EXPECT_EQ(screen_against_frame(window, &shown), 0) << "the screen differs from the frame drawn";
    if (HasFailure()) keep_frames({{"before", &f0}, {"sampler", &f1}, {"editor", &f2}});
}

}  // namespace
