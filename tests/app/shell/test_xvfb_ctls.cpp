// The controller pane of the built program on a virtual X server, driven
// only through the X server's input: a click on a module shows its
// controller bars, a drag of the first bar changes the module's controller
// in the engine (the project saved with Ctrl+S holds the new value), and a
// right click on the bar opens the controller properties window.  The
// screen then shows what the program drew.
//
// The module view animates (the current module's corners pulse): each
// step waits for what it changes in the controller pane or the middle; the
// properties window, opened over the module, leaves a still frame for the
// grab.

#include "engine/runtime/tfs.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;

class XvfbCtls : public XvfbProjectApp {
protected:
    int move_to(const std::string& window, int x, int y) {
        return xdo({"mousemove", "--window", window, std::to_string(x), std::to_string(y)});
    }
};

TEST_F(XvfbCtls, ClickModuleDragBarRightClick) {
    const std::string song = work_dir() + "ctls.zintra";
    int32_t volume_before = 0;
    {
        zintra_engine* e = new_engine();
        int amp = tembra_add_module(-1, tembra_find_type("Amplifier", e->net), "amp", 0, 256, 256, 0, 125, 6, e->net);
        ASSERT_GE(amp, 1);
        tembra_send_cmd(amp, TEMBRA_CMD_SETUP_FINISHED, e->net);
        tembra_toggle_link(0, amp, e->net);
        const tembra_ctl* c = &tembra_get_module(amp, e->net)->ctls[0];
        volume_before = tembra_ctl_get(c);
        ASSERT_EQ(zintra_save_proj_to_file(song.c_str(), 0, e), 0);
        free_engine(e);
    }
    // The module pane from y 100 down to the timeline, its divider at x 400:
    // the controller pane on the left, the view on the right.
    module_view_cfg_ = "vdiv1_x=400|hdiv1_y=100";
    std::string window;
    ASSERT_NO_FATAL_FAILURE(start_focused(&window, {song}));
    frame start;
    ASSERT_TRUE(wait_started(&start)) << "the program did not start";
    const int cs = menu_button_size(start);
    ASSERT_GE(cs, 16);
    const int py0 = 100 + cs;  // the controller pane's top
    const int vx0 = 400 + cs, vy0 = py0;
    const int vw = start.width - vx0, vh = start.height - start.height / 4 - vy0;
    ASSERT_GT(vh, 8 * cs);

    // A click on the module (module space spans the view 0..1024): the
    // pane, empty before, shows the module's bars.
    const rect pane{0, py0, 400 - 1, vy0 + vh - 1};
    ASSERT_EQ(click(window, vx0 + vw / 4, vy0 + vh / 4), 0);
    frame picked;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return !difference_in(start, x, pane).empty(); }, &picked))
        << "no bars in the controller pane";
    ASSERT_TRUE(wait_still_inside(pane, &picked));

    // The first bar lies under the pane's header row: drag it from three
    // eighths of the pane's width to five eighths; the bar shows the new
    // value.
    const int bar_y = py0 + cs + cs / 3;
    const rect bar{0, bar_y - cs / 4, 400 - 1, bar_y + cs / 4};
    ASSERT_EQ(move_to(window, 400 * 3 / 8, bar_y), 0);
    ASSERT_EQ(button_down(), 0);
    ASSERT_EQ(move_to(window, 400 / 2, bar_y), 0);
    ASSERT_EQ(move_to(window, 400 * 5 / 8, bar_y), 0);
    ASSERT_EQ(xdo({"mouseup", "1"}), 0);
    frame dragged;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return !same_inside(picked, x, bar); }, &dragged))
        << "the bar did not follow the drag";
    ASSERT_TRUE(wait_still_inside(pane, &dragged));

    // The engine has the new value: the project saved over the file
    // (Ctrl+S, "Yes" to the overwrite question) holds it.
    ASSERT_EQ(keys("ctrl+s"), 0);
    frame asking;
    ASSERT_TRUE(wait_question(dragged, &asking)) << "no overwrite question";
    ASSERT_EQ(keys("Return"), 0);
    int32_t volume = volume_before;
    wait_until([&] {
        zintra_engine* e = new_engine();
        if (zintra_load_proj_from_file(song.c_str(), 0, e) == 0) {
            int amp = tembra_find_module("amp", e->net);
            if (tembra_module* m = tembra_get_module(amp, e->net); m && m->ctl_count > 0)
                volume = tembra_ctl_get(&m->ctls[0]);
        }
        free_engine(e);
        return volume != volume_before;
    });
    EXPECT_GT(volume, volume_before) << "the drag to the right did not reach the engine";
    frame saved;
    ASSERT_TRUE(wait_middle_closed(asking)) << "the question stayed";
    ASSERT_TRUE(wait_still_inside(pane, &saved));

    // A right click on the bar opens the controller properties window in
    // the middle; it covers the module, so the frame stands still and the
    // screen shows it.
    ASSERT_EQ(press("", 0, 0, 3), 0);
    frame props;
    EXPECT_TRUE(wait_frame([&](const frame& x) { return box_around_centre(middle_difference(saved, x), saved); },
                           &props))
        << "no properties window";
    frame shown;
    EXPECT_EQ(screen_against_frame(window, &shown), 0) << "the screen is not the frame drawn";
    if (HasFailure()) keep_frames({{"start", &start}, {"picked", &picked}, {"saved", &saved}, {"last", &shown}});
}

}  // namespace
