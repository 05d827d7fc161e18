// The module view of the built program on a virtual X server, driven only
// through the X server's input: a double click on empty space opens the
// module selector, a type is picked with the keys, the new module is
// dragged, a Shift-drag links it to the Output module, and the project is
// saved with Ctrl+S.  The file holds the module, its place and its link.
// While a held note sounds, the level meters and scopes inside the boxes
// move; silent again, the boxes come to rest as they were.
//
// The view animates (the current module's corners pulse): each step waits
// for a frame that shows the step's effect where it happens.

#include "app/module_view/sound_net.h"
#include "engine/runtime/tfs.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;

class XvfbModules : public XvfbProjectApp {};

// How many of nine points evenly along the part t0..t1 of the line from
// (x0, y0) to (x1, y1) have something changed near them between two frames
// (a few pixels either way, for the grid the boxes snap to).
int changed_along(const frame& before, const frame& after, int x0, int y0, int x1, int y1, double t0, double t1) {
    constexpr int POINTS = 9, NEAR = 3;
    int changed = 0;
    for (int i = 0; i < POINTS; i++) {
        const double t = t0 + (t1 - t0) * i / (POINTS - 1);
        const int x = x0 + int((x1 - x0) * t), y = y0 + int((y1 - y0) * t);
        changed += !same_inside(before, after, {x - NEAR, y - NEAR, x + NEAR, y + NEAR});
    }
    return changed;
}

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
    ASSERT_TRUE(wait_started(&f)) << "the program did not start";
    const int cs = menu_button_size(f);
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
    // The new module under the pointer, where the view was empty: it
    // covers most of a square left of the pointer (the mark of the click
    // there is thin).
    const int side = cs * 2 / 3;
    auto covered = [&](const frame& x, int px, int py) {
        const rect sq{vx0 + px - side / 2, vy0 + py - side / 2, vx0 + px + side / 2, vy0 + py + side / 2};
        return changed_in(f, x, sq) * 2 > (side + 1) * (side + 1);
    };
    frame placed;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return covered(x, x1 - side, y1); }, &placed))
        << "no module where the selector was opened";

    // Drag the new module an eighth of the view to the right: it leaves the
    // square left of the pointer and covers one right of the pointer's new
    // place.
    const int x2 = x1 + vw / 8;
    ASSERT_EQ(xdo(point({"mousemove", "--window", window}, at(x1, y1))), 0);
    ASSERT_EQ(button_down(), 0);
    ASSERT_EQ(xdo(point({"mousemove", "--window", window}, at((x1 + x2) / 2, y1))), 0);
    ASSERT_EQ(xdo(point({"mousemove", "--window", window}, at(x2, y1))), 0);
    ASSERT_EQ(xdo({"mouseup", "1"}), 0);
    frame moved;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return !covered(x, x1 - side, y1) && covered(x, x2 + side, y1); },
                           &moved))
        << "the module did not follow the drag";

    // Shift-drag from it to the Output module in the middle: its press comes
    // later than the double-click time after the drag's, or the program
    // would take it for a double click and open the selector again.
    ASSERT_EQ(xdo({"keydown", "shift"}), 0);
    ASSERT_EQ(button_down(), 0);
    ASSERT_EQ(xdo(point({"mousemove", "--window", window}, at(vw / 2 - cs, vh / 2))), 0);
    ASSERT_EQ(xdo(point({"mousemove", "--window", window}, at(vw / 2, vh / 2))), 0);
    ASSERT_EQ(xdo({"mouseup", "1"}), 0);
    ASSERT_EQ(xdo({"keyup", "shift"}), 0);
    // The link: a line from the module's centre towards the Output
    // module's, drawn beneath the boxes, so only where the view was empty
    // between them.  (While the button is held, a line to the pointer
    // crosses the module's box too.)
    frame linked_view;
    ASSERT_TRUE(wait_frame(
        [&](const frame& x) {
            const int ax = vx0 + x2, ay = vy0 + y1, bx = vx0 + vw / 2, by = vy0 + vh / 2;
            return changed_along(moved, x, ax, ay, bx, by, 0.3, 0.7) >= 6 &&
                   changed_along(moved, x, ax, ay, bx, by, 0.05, 0.15) == 0;
        },
        &linked_view))
        << "no link drawn";

    // Save over the file: Ctrl+S and "Yes" to the overwrite question.
    ASSERT_EQ(keys("ctrl+s"), 0);
    ASSERT_TRUE(answer_yes(linked_view)) << "no overwrite question";

    int module = -1;
    bool linked = false;
    int mx = 0, my = 0;
    wait_until([&] {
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
        return linked;
    });
    ASSERT_GE(module, 1) << "no module in the saved project";
    EXPECT_TRUE(linked) << "the module does not feed the Output module";
    // Placed a quarter into the view and moved an eighth of it to the right
    // (module space spans the view 0..1024 at zoom 256): near 384, 256, on
    // the grid of 16.
    EXPECT_NEAR(mx, 384, 24);
    EXPECT_NEAR(my, 256, 24);
    EXPECT_EQ(mx % 16, 0);
    EXPECT_EQ(my % 16, 0);
    if (HasFailure()) keep_frames({{"placed", &placed}, {"moved", &moved}, {"linked", &linked_view}});
}

// A generator left of the Output module (in the middle), linked to it and
// current, with the default visualizer word (a level meter and a points
// scope): a note held on the keyboard shows in both boxes from frame to
// frame, and once it has ended both boxes go back to what they showed
// before and stay so.
TEST_F(XvfbModules, MetersAndScopesFollowTheSound) {
    const std::string song = work_dir() + "held.zintra";
    constexpr int GEN_X = 256, GEN_Y = 512;
    {
        zintra_engine* e = new_engine();
        const int gen = tembra_add_module(-1, tembra_find_type("Analog generator", e->net), "Lead", 0, GEN_X, GEN_Y,
                                          0, 125, 6, e->net);
        ASSERT_GE(gen, 1);
        tembra_toggle_link(0, gen, e->net);
        e->sel_module = e->last_generator = gen;
        ASSERT_EQ(zintra_save_proj_to_file(song.c_str(), 0, e), 0);
        free_engine(e);
    }
    module_view_cfg_ = "vdiv1_x=0|hdiv1_y=100";
    std::string window;
    frame calm;
    int cs = 0;
    // Started, the view at rest: the sound device rests and nothing moves.
    ASSERT_NO_FATAL_FAILURE(start_calm(&window, &calm, &cs, {song}));
    const int vx0 = cs, vy0 = 100 + cs;
    const int vw = calm.width - vx0, vh = calm.height - calm.height / 4 - vy0;
    // The middle of a box, under its name and inside its frame (module
    // space spans the view 0..1024 at zoom 256): the meter's bar grows
    // from the left edge into it, the scope's points cross it.
    auto middle_of = [&](int mx, int my) {
        const int x = vx0 + mx * vw / 1024, y = vy0 + my * vh / 1024;
        return rect{x - cs, y - cs / 8, x + cs, y + cs / 6};
    };
    const rect boxes[] = {middle_of(GEN_X, GEN_Y), middle_of(512, 512)};
    frame still;
    for (const rect& r : boxes) ASSERT_TRUE(wait_still_inside(r, &still)) << "a box moves while all is silent";

    // The held note: each box shows it, in more than one picture over time.
    ASSERT_EQ(xdo({"keydown", "z"}), 0);
    std::vector<frame> seen[2];
    const bool moved = wait_until([&] {
        frame f;
        if (!look(&f)) return false;
        bool all = true;
        for (int b = 0; b < 2; b++) {
            if (same_inside(calm, f, boxes[b])) {
                all = false;
                continue;
            }
            auto differs = [&](const frame& x) { return !same_inside(x, f, boxes[b]); };
            if (std::all_of(seen[b].begin(), seen[b].end(), differs)) seen[b].push_back(f);
            all &= seen[b].size() >= 3;
        }
        return all;
    });
    frame sounding;
    const int mismatches = screen_against_frame(window, &sounding);
    ASSERT_EQ(xdo({"keyup", "z"}), 0);
    EXPECT_TRUE(moved) << "the boxes showed " << seen[0].size() << " and " << seen[1].size()
                       << " pictures of the note (generator, Output)";
    EXPECT_EQ(mismatches, 0) << "the window shows the frame drawn";

    // Released: both boxes come back to what they showed before the note,
    // and stay so.
    frame rest;
    EXPECT_TRUE(wait_frame(
        [&](const frame& f) {
            return std::all_of(std::begin(boxes), std::end(boxes),
                               [&](const rect& r) { return same_inside(calm, f, r); });
        },
        &rest))
        << "the boxes did not come to rest";
    for (const rect& r : boxes) {
        EXPECT_TRUE(wait_still_inside(r, &still));
        EXPECT_TRUE(same_inside(calm, still, r)) << "a box moved again in silence";
    }
    if (HasFailure()) keep_frames({{"calm", &calm}, {"sounding", &sounding}, {"rest", &rest}});
}

}  // namespace
