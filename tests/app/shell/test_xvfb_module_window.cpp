// A module's own window in the built program on a virtual X server, driven
// only through the X server's input: a new project from the template (the
// template's "Keys1" set to the drawn waveform), a click on "Keys1" in the
// module view shows its window under the controller bars, and a stroke over
// the window's bars draws steps: the bars change where the pen went and the
// screen shows what the program drew.
#include <cstring>

#include "app/module_view/sound_net.h"
#include "app/module_view/sound_net_internal.h"
#include "app/shell/zintra_template.h"
#include "engine/runtime/tfs.h"
#include "synth/modules/generators/tembra_analog.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;

class XvfbModuleWindow : public XvfbProjectApp {};

TEST_F(XvfbModuleWindow, KeysOneShowsItsWindowAndTakesThePen) {
    // The template: the built-in one with Keys1 on the drawn waveform and
    // the Output module current.
    const std::string tmpl = work_dir() + "template.zintra";
    int mx = 0, my = 0, view_x = 0, view_y = 0, zoom = 0;
    {
        zintra_engine* e = new_engine();
        std::span<const uint8_t> t = zintra_builtin_template();
        void* block = tmem_new(uint32_t(t.size()), "test");
        std::memcpy(block, t.data(), t.size());
        const int fd = tfs_open_in_memory(nullptr, block, uint32_t(t.size()));
        ASSERT_NE(fd, 0);
        ASSERT_EQ(zintra_load_proj_from_fd(fd, 0, e), 0);
        tfs_close(fd);
        tmem_free(block);
        const int keys1 = tembra_find_module("Keys1", e->net);
        tembra_module* m = keys1 > 0 ? tembra_get_module(keys1, e->net) : nullptr;
        ASSERT_NE(m, nullptr);
        ASSERT_GT(int(m->ctl_count), ANALOG_WAVEFORM);
        tembra_ctl_put(&m->ctls[ANALOG_WAVEFORM], ANALOG_W_DRAWN);
        e->sel_module = 0;  // the Output module is current: the click makes Keys1 current
        mx = m->x, my = m->y, view_x = e->view_x, view_y = e->view_y, zoom = sound_net_zoom(e);
        ASSERT_EQ(zintra_save_proj_to_file(tmpl.c_str(), 0, e), 0);
        free_engine(e);
    }
    module_view_cfg_ = "vdiv1_x=400|hdiv1_y=0|template=" + tmpl;
    std::string window;
    ASSERT_NO_FATAL_FAILURE(start_focused(&window));
    frame f;
    ASSERT_TRUE(wait_started(&f)) << "the program did not start";
    // The control size: the height of toolbar 1 at the left edge.
    int cs = 1;
    while (cs < f.height && f.at(1, cs) == f.at(1, 1)) cs++;
    ASSERT_GE(cs, 16);
    // The controller pane left of the first divider, under toolbar 1; the
    // module view right of the divider (a control wide), both down to the
    // timeline's divider at three quarters of the height.
    const int pane_x1 = 400, bottom = f.height * 3 / 4;
    const int vx0 = pane_x1 + cs, vy0 = cs, vw = f.width - vx0, vh = bottom - vy0;
    auto str = [](int v) { return std::to_string(v); };
    const int kx = vx0 + sound_net_coord(mx, view_x, zoom, vw, 1), ky = vy0 + sound_net_coord(my, view_y, zoom, vh, 1);
    // Each step waits for the pane to show the one before, drawn whole: the
    // pane is laid out anew when it is drawn, and a busy program may take
    // the next input in the same turn as the last.
    const rect pane{0, vy0, pane_x1 - 1, bottom - 1};
    auto pane_changes = [&](const frame& from, frame* to) {
        return wait_frame([&](const frame& x) { return !difference_in(from, x, pane).empty(); }, to) &&
               wait_still_inside(pane, to);
    };
    ASSERT_EQ(click(window, kx, ky), 0);
    frame current;
    ASSERT_TRUE(pane_changes(f, &current)) << "the pane did not show Keys1";
    // The thumb on the divider (the top of its strip while the pane is not
    // scrolled) dragged down to the bottom scrolls the pane to its end,
    // where the window lies.
    // The divider's strip is lit while the button is held on it: the drag
    // is over, every move before the release handled, once a frame shows
    // the strip unlit again (the pane then stands where the drag left it;
    // a program slow to draw may show the scroll over seconds).
    const int dx = pane_x1 + cs / 2;
    auto strip_lit = [&](const frame& x) { return x.at(dx, vy0 + 1) != current.at(dx, vy0 + 1); };
    ASSERT_EQ(xdo({"mousemove", "--window", window, str(dx), str(vy0 + cs + cs / 2)}), 0);
    ASSERT_EQ(button_down(), 0);
    frame held;
    ASSERT_TRUE(wait_frame(strip_lit, &held)) << "the divider did not take the press";
    for (int y = vy0 + 2 * cs; y <= bottom; y += cs) ASSERT_EQ(xdo({"mousemove", "--window", window, str(dx), str(y)}), 0);
    ASSERT_EQ(xdo({"mouseup", "1"}), 0);
    frame scrolled;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return !strip_lit(x); }, &scrolled)) << "the drag did not end";
    ASSERT_TRUE(pane_changes(current, &scrolled)) << "the pane did not scroll";

    // The window: the pane's width, its wanted six controls at the pane's
    // bottom, the 32 steps' bars over its height (the waveform preview in
    // its top left corner, the Options button in its top right one).
    const int top = bottom - 6 * cs;
    const rect bars{4 * cs, top, pane_x1 - cs - 1, bottom - 1};
    auto step_x = [&](int step) { return (2 * step + 1) * pane_x1 / 64; };
    auto pen = [&](int x, int y) { ASSERT_EQ(click(window, x, y), 0); };
    // A first step drawn high takes away the hint under the bars.
    pen(step_x(1), top + cs);
    frame before;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return !difference_in(scrolled, x, bars).empty(); }, &before))
        << "the first step did not change under the pen";
    ASSERT_TRUE(wait_still_inside(pane, &before));
    // Step 16 drawn low: only its bar changes.
    const int step = 16;
    pen(step_x(step), bottom - cs);
    frame after;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return !difference_in(before, x, bars).empty(); }, &after))
        << "the bars did not change under the pen";
    ASSERT_TRUE(wait_still_inside(pane, &after));
    const rect changed = difference_in(before, after, bars);
    EXPECT_GE(changed.x0, step * pane_x1 / 32 - 2);
    EXPECT_LE(changed.x1, (step + 1) * pane_x1 / 32 + 2);
    EXPECT_GT(changed.y1, top + 3 * cs) << "the step now reaches below the axis";

    frame shown;
    EXPECT_EQ(screen_against_frame(window, &shown), 0) << "the screen shows what the program drew";
    if (HasFailure()) keep_frames({{"before", &before}, {"after", &after}, {"shown", &shown}});
}

}  // namespace
