// The program's boxes (decorated windows) on a virtual X server, driven
// through the X server's input as a user would, and checked by the
// program's own window tree (its debug dump, window_tree.h) and by what it
// draws:
// - the number box a right click on a bar opens, maximised by a double
//   click on its title and its right edge dragged in: it keeps its own
//   height and stays as wide as its title and buttons; the keys it does
//   not use work (Ctrl+Z, Ctrl+Y, F9) and Escape cancels it;
// - a number box whose window turns to another module (an undo makes
//   another module current) closes as Cancel and writes into neither; a
//   text typed into a field of that window is dropped the same way;
// - seeded random pointer work on the controller pane, the module window
//   in it and the boxes they open: no box ever stands outside the window
//   or thinner than its content;
// - the pattern icon editor from the icon cells of the pattern editor and
//   of the pattern properties: painting, the colour bars, the ground
//   buttons, Clear and Close, the timeline showing the icon.
#include <random>

#include "app/module_view/sound_net.h"
#include "app/module_view/sound_net_internal.h"
#include "app/pattern_editor/pat_frame.h"
#include "app/sample_editor/icon_editor.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "window_tree.h"
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;
using wintree::shown_window;
using wintree::window_tree;

std::string str(int v) { return std::to_string(v); }

// The pattern menu's item that opens the pattern properties.
constexpr int PAT_MENU_PROPERTIES = 21;

// What is wrong with box b as the tree shows it: larger than the window,
// standing outside it beyond what a move by its title bar may leave (the
// title bar inside, a control's width of it across), its title and title
// buttons cut, or a control of its content sticking out of it.
std::vector<std::string> box_faults(const window_tree& t, int b, int cs) {
    std::vector<std::string> out;
    const shown_window& f = t[b];
    const shown_window& p = t[f.parent];
    const std::vector<int> parts = t.children(b);
    const shown_window& inner = t[parts[0]];
    const std::string what = "box \"" + inner.name + "\" " + str(f.x) + "," + str(f.y) + " " + str(f.w) + "x" +
                             str(f.h) + " in " + str(p.w) + "x" + str(p.h);
    auto fault = [&](const std::string& s) { out.push_back(what + ": " + s); };
    const int title = inner.y - f.y;
    if (f.w > p.w || f.h > p.h) fault("larger than the window");
    if (f.y < p.y || f.y + title > p.y + p.h) fault("its title bar outside the window");
    if (f.x + f.w < p.x + cs || f.x > p.x + p.w - cs) fault("outside the window");
    if (inner.h <= 0) return out;  // collapsed to its title bar
    int buttons = 0;
    for (size_t i = 1; i < parts.size(); i++) buttons += t[parts[i]].w;
    if (inner.name_w + buttons > f.w) fault("its title and buttons cut (" + str(inner.name_w + buttons) + " wide)");
    for (int j = parts[0] + 1; j < int(t.wins.size()) && t.inside(j, parts[0]); j++) {
        const shown_window& c = t[j];
        if (c.w <= 0 || c.h <= 0) continue;
        if (c.x < f.x || c.y < f.y || c.x + c.w > f.x + f.w || c.y + c.h > f.y + f.h)
            fault("\"" + c.name + "\" " + str(c.x) + "," + str(c.y) + " " + str(c.w) + "x" + str(c.h) +
                  " sticks out");
    }
    return out;
}

class XvfbBoxes : public XvfbProjectApp {
protected:
    void SetUp() override {
        XvfbProjectApp::SetUp();
        tree_file_ = dir_ + "windows.txt";
        program_env_.push_back("ZINTRA_DEBUG_WINDOW_DUMP=" + tree_file_);
    }

    bool read_tree(window_tree* t) {
        const std::vector<uint8_t> bytes = testsupport::read_file(tree_file_);
        return wintree::parse(std::string(bytes.begin(), bytes.end()), t);
    }
    // Waits for a tree that passes the test; it goes to t.
    template <class Test>
    bool wait_tree(Test test, window_tree* t) {
        return wait_until([&] { return read_tree(t) && test(*t); });
    }

    // Waits until the program has taken every input sent so far: the
    // pointer is moved to a spot of the window's bottom left corner (away
    // from the boxes, where hovering does nothing) and the tree shows it
    // there.  The tree then goes to t.
    bool settle(window_tree* t) {
        const int x = 1 + sentinel_++ % 2, y = height_ - 2;
        if (xdo({"mousemove", "--window", window_, str(x), str(y)}) != 0) return false;
        return wait_tree([&](const window_tree& w) { return w.pointer_x == x && w.pointer_y == y; }, t);
    }

    // Starts the program with `args`, waits until it has started and its
    // tree is there (it goes to *tree); the window's size and the control
    // size are measured.
    void start_boxes(const std::vector<std::string>& args, window_tree* tree) {
        ASSERT_NO_FATAL_FAILURE(start_focused(&window_, args));
        frame f;
        ASSERT_TRUE(wait_started(&f)) << "the program did not start";
        window_tree t;
        ASSERT_TRUE(wait_tree([](const window_tree& w) { return w.find("Desktop") == 0 && w.find("Main menu") > 0; }, &t));
        width_ = t[0].w;
        height_ = t[0].h;
        cs_ = t[t.find("Main menu")].w;  // the control size
        ASSERT_GE(cs_, 16);
        ASSERT_TRUE(settle(tree));
    }

    // A left-button drag from (x0, y0) of the window through the middle to
    // (x1, y1), which may lie outside the window (the program follows a
    // held button there), kept apart from the last press.  The pointer is
    // moved on the screen: xdotool takes no negative coordinates.
    int drag(int x0, int y0, int x1, int y1) {
        if (origin_x_ < 0) {
            std::string geometry;
            testsupport::run_tool({"xdotool", "getwindowgeometry", "--shell", window_}, &geometry);
            const size_t x = geometry.find("\nX="), y = geometry.find("\nY=");
            if (x == std::string::npos || y == std::string::npos) return -1;
            origin_x_ = std::atoi(geometry.c_str() + x + 3);
            origin_y_ = std::atoi(geometry.c_str() + y + 3);
        }
        auto at = [&](int x, int y) -> std::vector<std::string> {
            return {"mousemove", str(std::max(0, origin_x_ + x)), str(std::max(0, origin_y_ + y))};
        };
        std::vector<std::string> args = at(x0, y0);
        args.insert(args.end(), {"mousedown", "1"});
        for (const auto& step : {at((x0 + x1) / 2, (y0 + y1) / 2), at(x1, y1)}) args.insert(args.end(), step.begin(), step.end());
        args.insert(args.end(), {"mouseup", "1"});
        wait_past_double_click();
        const int rc = xdo(args);
        last_press_ = clock_type::now();
        return rc;
    }

    // Where to press on box b's title bar: `part` of the way along the
    // title bar left of its buttons.
    static std::pair<int, int> title_point(const window_tree& t, int b, double part) {
        const shown_window& f = t[b];
        const std::vector<int> parts = t.children(b);
        int right = f.x + f.w;
        for (size_t i = 1; i < parts.size(); i++) right = std::min(right, t[parts[i]].x);
        const int left = f.x + 4;
        return {left + int((right - left - 4) * part), (f.y + t[parts[0]].y) / 2};
    }

    void expect_boxes_whole(const window_tree& t, const std::string& step) {
        for (int b : t.boxes())
            for (const std::string& fault : box_faults(t, b, cs_)) ADD_FAILURE() << step << ": " << fault;
    }

    // cant.mod as a tester used it: strings1 moved (the step an undo takes
    // back, making strings1 current again), then organ's properties opened
    // by a double click on its box; the tree goes to t, a point inside
    // strings1's box (where it stood before the move) to *strings_at.
    void open_organ_after_moving_strings(window_tree* tp, std::pair<int, int>* strings_at = nullptr) {
        window_tree& t = *tp;
        const std::string song = testsupport::corpus_path("mod/cant.mod");
        int organ[3] = {}, strings[3] = {}, view_x = 0, view_y = 0, zoom = 0;  // x, y, slot
        {
            zintra_engine* e = new_engine();
            ASSERT_EQ(zintra_load_proj_from_file(song.c_str(), 0, e), 0);
            for (auto [name, at] : {std::pair{"organ", organ}, std::pair{"strings1", strings}}) {
                at[2] = tembra_find_module(name, e->net);
                const tembra_module* m = tembra_get_module(at[2], e->net);
                ASSERT_NE(m, nullptr) << name;
                at[0] = m->x, at[1] = m->y;
            }
            view_x = e->view_x, view_y = e->view_y, zoom = sound_net_zoom(e);
            free_engine(e);
        }
        module_view_cfg_ = "vdiv1_x=400|hdiv1_y=0|doubleclick=1000";
        ASSERT_NO_FATAL_FAILURE(start_boxes({song}, &t));
        // Loaded: the pane shows the current module's bars.
        ASSERT_TRUE(wait_tree([](const window_tree& w) { return w.find("ctl", w.find("module ctls")) >= 0; }, &t));
        const int net = t.find("sound net (int)");
        ASSERT_GE(net, 0);
        // A module's box: from where the song places it, clicked along its row
        // until the pane's header names it ("0B.Sampler").
        auto box = [&](const int* at) {
            char header[8];
            std::snprintf(header, sizeof header, "%02X.", at[2]);
            const int x = t[net].x + sound_net_coord(at[0], view_x, zoom, t[net].w, 1);
            const int y = t[net].y + sound_net_coord(at[1], view_y, zoom, t[net].h, 1);
            for (int dx = 0; dx <= 10 * cs_ / 3; dx += cs_ / 4) {
                if (click(window_, x + dx, y) != 0 || !settle(&t)) break;
                for (const shown_window& w : t.wins)
                    if (w.name.starts_with(header)) return std::pair{x + dx + cs_ / 4, y};
            }
            ADD_FAILURE() << "no box of module " << header << " right of " << x << "," << y;
            return std::pair{-1, -1};
        };
        const auto [sx, sy] = box(strings);
        ASSERT_GE(sx, 0);
        if (strings_at) *strings_at = {sx, sy};
        ASSERT_EQ(drag(sx, sy, sx + 6, sy + 4), 0);
        ASSERT_TRUE(settle(&t));
        const auto [ox, oy] = box(organ);
        ASSERT_GE(ox, 0);
        ASSERT_TRUE(double_click_until(window_, ox, oy, [&] { return read_tree(&t) && t.box_named("Module properties") >= 0; }))
            << "no module properties";
    }

    std::string tree_file_, window_;
    int cs_ = 0, width_ = 0, height_ = 0, sentinel_ = 0;
    int origin_x_ = -1, origin_y_ = -1;  // the window's place on the screen
};

TEST(WindowTreeFaults, BoxesOutsideOrThinnerThanTheirContentAreFound) {
    // Root 800 x 600, a box with its inner window, a close button and a
    // button inside.
    auto tree = [](int x, int y, int w, int h, int ok_x) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "pointer 0 0\nfocus \n0 0 0 800 600 0 Desktop\n1 %d %d %d %d 0 decorator\n"
                      "2 %d %d %d %d 40 Finetune\n3 %d %d 40 20 10 OK\n2 %d %d 20 20 5 x\n",
                      x, y, w, h, x + 4, y + 20, w - 8, h - 24, ok_x, y + h - 30, x + w - 24, y);
        window_tree t;
        EXPECT_TRUE(wintree::parse(text, &t));
        return t;
    };
    struct Case {
        const char* what;
        window_tree t;
        int faults;
    } cases[] = {
        {"whole", tree(100, 100, 200, 100, 110), 0},
        {"partly out by a move", tree(700, 100, 200, 100, 710), 0},
        {"taller than the window", tree(100, 0, 200, 700, 110), 1},
        {"above the window", tree(100, -5, 200, 100, 110), 1},
        {"beyond the right edge", tree(790, 100, 200, 100, 800), 1},
        {"a strip", tree(0, 0, 54, 600, 20), 2},  // the title with its button, and OK
    };
    for (const Case& c : cases) {
        int n = 0;
        for (int b : c.t.boxes()) n += int(box_faults(c.t, b, 30).size());
        EXPECT_EQ(n, c.faults) << c.what;
    }
}

// As a tester found it: cant.mod; a double click on a module's box opens
// its properties; a right click on its Finetune bar the number box
// "Finetune"; a double click on the box's title fills the window; its
// right edge dragged left to x = 50.
TEST_F(XvfbBoxes, NumberBoxKeepsItsContentAndPassesTheKeysItDoesNotUse) {
    REQUIRE_CORPUS("mod/cant.mod");
    const std::string song = testsupport::corpus_path("mod/cant.mod");
    // Where the Output module's box shows: from the song as the program
    // loads it.
    int mx = 0, my = 0, view_x = 0, view_y = 0, zoom = 0;
    {
        zintra_engine* e = new_engine();
        ASSERT_EQ(zintra_load_proj_from_file(song.c_str(), 0, e), 0);
        const tembra_module* out = tembra_get_module(0, e->net);
        ASSERT_NE(out, nullptr);
        mx = out->x, my = out->y, view_x = e->view_x, view_y = e->view_y, zoom = sound_net_zoom(e);
        free_engine(e);
    }
    module_view_cfg_ = "vdiv1_x=400|hdiv1_y=0|doubleclick=1000";
    window_tree t;
    ASSERT_NO_FATAL_FAILURE(start_boxes({song}, &t));
    const int net = t.find("sound net (int)");
    ASSERT_GE(net, 0);
    const int bx = t[net].x + sound_net_coord(mx, view_x, zoom, t[net].w, 1);
    const int by = t[net].y + sound_net_coord(my, view_y, zoom, t[net].h, 1);
    ASSERT_TRUE(t[net].holds(bx, by)) << bx << "," << by;
    ASSERT_TRUE(double_click_until(window_, bx, by, [&] { return read_tree(&t) && t.box_named("Module properties") >= 0; }))
        << "no module properties";
    const int props = t.box_named("Module properties");
    const int bar = t.find("Finetune", props);
    ASSERT_GE(bar, 0);
    const rect bar_rect{t[bar].x, t[bar].y, t[bar].x + t[bar].w - 1, t[bar].y + t[bar].h - 1};
    ASSERT_EQ(press(window_, t[bar].cx(), t[bar].cy(), 3), 0);
    ASSERT_TRUE(wait_tree([](const window_tree& w) { return w.box_named("Finetune") >= 0; }, &t)) << "no number box";
    ASSERT_TRUE(settle(&t));
    int box = t.box_named("Finetune");
    const shown_window own = t[box];
    expect_boxes_whole(t, "opened");

    // Maximised by a double click on its title.
    const auto [tx, ty] = title_point(t, box, 0.5);
    ASSERT_TRUE(double_click_until(window_, tx, ty, [&] {
        return read_tree(&t) && (box = t.box_named("Finetune")) >= 0 && t[box].w == width_ && t[box].h == height_;
    })) << "the box did not fill the window";
    // Its right edge dragged left to x = 50.
    ASSERT_EQ(drag(width_ - 2, height_ / 2, 50, height_ / 2), 0);
    ASSERT_TRUE(settle(&t));
    box = t.box_named("Finetune");
    ASSERT_GE(box, 0);
    std::cerr << "after the drag: " << t[box].x << "," << t[box].y << " " << t[box].w << "x" << t[box].h << "\n";
    EXPECT_EQ(t[box].h, own.h) << "its own height back";
    EXPECT_EQ(t[box].y, own.y) << "its own place back";
    EXPECT_EQ(t[box].x, 0);
    EXPECT_LT(t[box].w, own.w) << "narrowed";
    const int cancel = t.find("Cancel", box);
    ASSERT_GE(cancel, 0);
    EXPECT_LE(t[cancel].x + t[cancel].w, t[box].x + t[box].w) << "Cancel on the box";
    expect_boxes_whole(t, "after the drag");

    // A value typed and taken with Enter: the bar shows it.
    frame before, changed, f;
    ASSERT_TRUE(wait_still_inside(bar_rect, &before));
    const int field = t.find("SBValue", box);
    ASSERT_GE(field, 0);
    ASSERT_EQ(click(window_, t[field].x + 4, t[field].cy()), 0);
    for (const char* k : {"End", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "9", "Return"})
        ASSERT_EQ(keys(k), 0) << k;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return !same_inside(before, x, bar_rect); }, &changed))
        << "the typed value did not reach the bar";
    ASSERT_TRUE(wait_still_inside(bar_rect, &changed));

    // A click on the title gives the box the focus; the keys it does not
    // use act as elsewhere.
    ASSERT_TRUE(settle(&t));
    box = t.box_named("Finetune");
    const auto [fx, fy] = title_point(t, box, 0.3);
    ASSERT_EQ(click(window_, fx, fy), 0);
    ASSERT_TRUE(wait_tree([](const window_tree& w) { return w.focus == "decorator"; }, &t)) << "focus " << t.focus;
    ASSERT_EQ(keys("ctrl+z"), 0);
    EXPECT_TRUE(wait_frame([&](const frame& x) { return same_inside(before, x, bar_rect); }, &f)) << "Ctrl+Z undid nothing";
    ASSERT_EQ(keys("ctrl+y"), 0);
    EXPECT_TRUE(wait_frame([&](const frame& x) { return same_inside(changed, x, bar_rect); }, &f)) << "Ctrl+Y redid nothing";
    const int play = t.find("Play");
    ASSERT_GE(play, 0);
    const rect play_rect{t[play].x, t[play].y, t[play].x + t[play].w - 1, t[play].y + t[play].h - 1};
    frame still;
    ASSERT_TRUE(look(&still));
    ASSERT_EQ(keys("F9"), 0);
    EXPECT_TRUE(wait_frame([&](const frame& x) { return !same_inside(still, x, play_rect); }, &f)) << "F9 did not play";
    ASSERT_TRUE(settle(&t));
    EXPECT_GE(t.box_named("Finetune"), 0) << "the keys left the box open";
    EXPECT_EQ(t.focus, "decorator");

    // Escape: as Cancel, the value at opening back and the box closed.
    ASSERT_EQ(keys("Escape"), 0);
    EXPECT_TRUE(wait_tree([](const window_tree& w) { return w.box_named("Finetune") < 0; }, &t)) << "Escape did not close it";
    EXPECT_TRUE(wait_frame([&](const frame& x) { return same_inside(before, x, bar_rect); }, &f))
        << "Escape did not restore the value at opening";
    ASSERT_TRUE(settle(&t));
    EXPECT_EQ(t.boxes().size(), 1u) << "the module properties alone (no question)";
    EXPECT_GE(t.box_named("Module properties"), 0);
}

// As a tester found it: cant.mod, strings1 moved (the step an undo takes
// back, making strings1 current again); a double click on organ opens its
// properties, a right click on its Finetune bar the number box; Ctrl+Z
// turns the properties to strings1.  The box was for organ: it closes as
// Cancel, and strings1's Finetune stays 0 (the box wrote 1 into it).
TEST_F(XvfbBoxes, NumberBoxClosesWhenItsWindowTurnsToAnotherModule) {
    REQUIRE_CORPUS("mod/cant.mod");
    window_tree t;
    ASSERT_NO_FATAL_FAILURE(open_organ_after_moving_strings(&t));
    const int props = t.box_named("Module properties");
    const int bar = t.find("Finetune", props);
    ASSERT_GE(bar, 0);
    const rect bar_rect{t[bar].x, t[bar].y, t[bar].x + t[bar].w - 1, t[bar].y + t[bar].h - 1};
    frame zero, f;
    ASSERT_TRUE(wait_still_inside(bar_rect, &zero));  // organ's Finetune: 0
    ASSERT_EQ(press(window_, t[bar].cx(), t[bar].cy(), 3), 0);
    ASSERT_TRUE(wait_tree([](const window_tree& w) { return w.box_named("Finetune") >= 0; }, &t)) << "no number box";
    ASSERT_TRUE(settle(&t));
    const auto [tx, ty] = title_point(t, t.box_named("Finetune"), 0.3);
    ASSERT_EQ(click(window_, tx, ty), 0);
    ASSERT_TRUE(wait_tree([](const window_tree& w) { return w.focus == "decorator"; }, &t)) << "focus " << t.focus;
    ASSERT_EQ(keys("ctrl+z"), 0);

    EXPECT_TRUE(wait_tree([](const window_tree& w) { return w.box_named("Finetune") < 0; }, &t))
        << "the box stayed open when its window turned to strings1";
    if (const int box = t.box_named("Finetune"); box >= 0) {
        // The rest of the report's steps: 1 typed, OK.
        const int field = t.find("SBValue", box), ok = t.find("OK", box);
        ASSERT_GE(field, 0);
        ASSERT_GE(ok, 0);
        ASSERT_EQ(click(window_, t[field].x + 4, t[field].cy()), 0);
        for (const char* k : {"End", "BackSpace", "BackSpace", "BackSpace", "1"}) ASSERT_EQ(keys(k), 0) << k;
        ASSERT_EQ(click(window_, t[ok].cx(), t[ok].cy()), 0);
    }
    ASSERT_TRUE(settle(&t));
    ASSERT_GE(t.box_named("Module properties"), 0);
    ASSERT_TRUE(wait_still_inside(bar_rect, &f));
    EXPECT_TRUE(same_inside(zero, f, bar_rect)) << "strings1's Finetune changed";
}

// The same with a text typed into a field of the properties: organ's X
// typed on, then Ctrl+Z turns the window to strings1 and Enter is
// pressed.  The text was for organ: the field shows strings1's X once the
// window turns, and Enter moves no module (it moved strings1 to the X
// typed for organ, out of sight).
TEST_F(XvfbBoxes, TypedTextIsDroppedWhenItsWindowTurnsToAnotherModule) {
    REQUIRE_CORPUS("mod/cant.mod");
    window_tree t;
    std::pair<int, int> at;
    ASSERT_NO_FATAL_FAILURE(open_organ_after_moving_strings(&t, &at));
    ASSERT_TRUE(settle(&t));
    const int props = t.box_named("Module properties"), field = t.find("XPos", props);
    ASSERT_GE(field, 0);
    const rect field_rect{t[field].x, t[field].y, t[field].x + t[field].w - 1, t[field].y + t[field].h - 1};
    // Inside strings1's box, away from its edges (where the current
    // module's marks are drawn).
    const rect strings_box{at.first - cs_ / 8, at.second - cs_ / 8, at.first + cs_ / 8, at.second + cs_ / 8};
    ASSERT_EQ(click(window_, t[field].x + 4, t[field].cy()), 0);
    for (const char* k : {"End", "1", "2"}) ASSERT_EQ(keys(k), 0) << k;
    ASSERT_TRUE(settle(&t));
    frame typed, undone, net_undone, net_entered;  // the field's, strings1's box's
    ASSERT_TRUE(wait_still_inside(field_rect, &typed));
    ASSERT_EQ(keys("ctrl+z"), 0);
    ASSERT_TRUE(settle(&t));
    ASSERT_TRUE(wait_still_inside(field_rect, &undone));
    EXPECT_FALSE(same_inside(typed, undone, field_rect)) << "the field kept the text typed for organ";
    ASSERT_TRUE(wait_still_inside(strings_box, &net_undone));
    ASSERT_EQ(keys("Return"), 0);
    ASSERT_TRUE(settle(&t));
    ASSERT_TRUE(wait_still_inside(strings_box, &net_entered));
    EXPECT_TRUE(same_inside(net_undone, net_entered, strings_box)) << "Enter moved strings1";
}

// Seeded random pointer work on the controller pane (the current Sampler's
// bars and its own window below them) and on the boxes it opens: after
// each step, every box stands in the window and holds its content.
TEST_F(XvfbBoxes, RandomWorkLeavesEveryBoxWholeInTheWindow) {
    // A song of four Samplers, the last one current.
    const std::string song = work_dir() + "four.mod";
    ASSERT_TRUE(testsupport::write_file(song, small_mod("four", 4)));
    module_view_cfg_ = "vdiv1_x=400|hdiv1_y=0";
    window_tree t;
    ASSERT_NO_FATAL_FAILURE(start_boxes({song}, &t));
    const int pane_i = t.find("module ctls");
    ASSERT_GE(pane_i, 0);
    const shown_window pane = t[pane_i];
    constexpr unsigned SEED = 94;
    constexpr int STEPS = 50;
    std::mt19937 rng(SEED);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int boxes_seen = 0, maximised = 0;
    for (int step = 0; step < STEPS && !HasFailure(); step++) {
        const std::vector<int> boxes = t.boxes();
        std::string what;
        // The box whose edge the step drags, and which edge.
        std::pair<std::string, int> edge{"", 0};
        if (boxes.empty() || pick(0, 9) < 3) {
            // A point of the pane below its header row, on no box.
            int x = 0, y = 0;
            for (int tries = 0; tries < 20; tries++) {
                x = pick(pane.x, pane.x + pane.w - 1);
                y = pick(pane.y + cs_, pane.y + pane.h - 1);
                bool covered = false;
                for (int b : boxes) covered |= t[b].holds(x, y);
                if (!covered) break;
            }
            const int kind = pick(0, 3);
            what = "pane " + str(x) + "," + str(y) + ": ";
            if (kind == 0) {
                what += "right click";
                ASSERT_EQ(press(window_, x, y, 3), 0);
            } else if (kind == 1) {
                what += "click";
                ASSERT_EQ(click(window_, x, y), 0);
            } else if (kind == 2) {
                what += "double click";
                ASSERT_EQ(press(window_, x, y, 1, 2), 0);
            } else {
                const int x1 = x + pick(-cs_ * 3, cs_ * 3), y1 = y + pick(-cs_, cs_);
                what += "drag to " + str(x1) + "," + str(y1);
                ASSERT_EQ(drag(x, y, x1, y1), 0);
            }
        } else {
            // The top box: its title, its edges, a right click in it, or
            // closed.
            const int b = boxes.back();
            const shown_window f = t[b];
            const int inner = t.children(b)[0];
            what = "box \"" + t[inner].name + "\": ";
            const int tx = pick(-cs_, width_ + cs_), ty = pick(-cs_, height_ + cs_);
            const auto [hx, hy] = title_point(t, b, pick(0, 100) / 100.0);
            // Double clicks on the title come more often than the rest,
            // and a maximised box is more often taken out by an edge.
            constexpr int WEIGHTS[] = {3, 2, 2, 2, 2, 2, 1};
            int choice = pick(0, 13);
            int kind = 0;
            while (choice >= WEIGHTS[kind]) choice -= WEIGHTS[kind++];
            if (f.w == width_ && f.h == height_ && pick(0, 1)) kind = pick(1, 3);
            switch (kind) {
            case 0:
                what += "double click on the title";
                ASSERT_EQ(press(window_, hx, hy, 1, 2), 0);
                break;
            case 1:
            case 2:
            case 3: {
                static constexpr const char* EDGES[] = {"right", "left", "bottom"};
                const int px = kind == 1 ? f.x + f.w - 2 : kind == 2 ? f.x + 1 : f.x + f.w / 2;
                const int py = kind == 3 ? f.y + f.h - 1 : f.y + f.h / 2;
                what += std::string(EDGES[kind - 1]) + " edge to " + str(tx) + "," + str(ty);
                // Pressed in the window, the edge is the box's to drag.
                if (px >= 0 && py >= 0 && px < width_ && py < height_) edge = {t[inner].name, kind};
                ASSERT_EQ(drag(px, py, tx, ty), 0);
                break;
            }
            case 4:
                what += "title to " + str(tx) + "," + str(ty);
                ASSERT_EQ(drag(hx, hy, tx, ty), 0);
                break;
            case 5: {
                const int x = pick(f.x, f.x + f.w - 1), y = pick(t[inner].y, f.y + f.h - 1);
                what += "right click at " + str(x) + "," + str(y);
                ASSERT_EQ(press(window_, x, y, 3), 0);
                break;
            }
            default: {
                // Closed: a number box by Escape once its title has the
                // focus, any other box by its own button.
                if (t.find("SBValue", b) >= 0) {
                    what += "Escape";
                    ASSERT_EQ(click(window_, hx, hy), 0);
                    ASSERT_TRUE(settle(&t));
                    if (t.focus == "decorator") {
                        ASSERT_EQ(keys("Escape"), 0);
                    }
                    break;
                }
                int button = -1;
                for (const char* name : {"Cancel", "Close", "x", "No"})
                    if (button < 0) button = t.find(name, b);
                what += button >= 0 ? "\"" + t[button].name + "\"" : "nothing to close it";
                if (button >= 0) {
                    ASSERT_EQ(click(window_, t[button].cx(), t[button].cy()), 0);
                }
                break;
            }
            }
        }
        SCOPED_TRACE("seed " + str(int(SEED)) + ", step " + str(step) + ": " + what);
        ASSERT_TRUE(settle(&t)) << "the program did not take the step";
        ASSERT_TRUE(running());
        boxes_seen = std::max(boxes_seen, int(t.boxes().size()));
        for (int b : t.boxes()) maximised += t[b].w == width_ && t[b].h == height_;
        expect_boxes_whole(t, what);
        // A move may take a box partly out; its edges stay in the window.
        if (const int b = edge.second ? t.box_named(edge.first) : -1; b >= 0) {
            const shown_window& f = t[b];
            const bool inside = edge.second == 1 ? f.x + f.w <= width_ : edge.second == 2 ? f.x >= 0 : f.y + f.h <= height_;
            EXPECT_TRUE(inside) << "the dragged edge left the window: " << f.x << "," << f.y << " " << f.w << "x" << f.h;
        }
    }
    std::cerr << "boxes open at once at the most: " << boxes_seen << "; steps with a box maximised: " << maximised
              << "\n";
    EXPECT_GE(boxes_seen, 1) << "the random work opened no box";
}

// The pattern icon editor from the icon cell at the pattern editor's
// bottom right and from the one in the pattern properties.  The timeline
// shows the current pattern blinking: its icon is told by a look of the
// timeline never seen before the step.
TEST_F(XvfbBoxes, IconEditorOpensFromBothCellsAndEditsTheIcon) {
    const std::string song = work_dir() + "song.zintra";
    // Long enough for the timeline to show its icon.
    write_lead_song(song, 128, 4, 0, 0, 49);
    window_tree t;
    ASSERT_NO_FATAL_FAILURE(start_boxes({song}, &t));
    const int editor = t.find("Pattern editor");
    const int cell = t.find("Icon", editor);
    ASSERT_GE(cell, 0);
    ASSERT_EQ(click(window_, t[cell].cx(), t[cell].cy()), 0);
    ASSERT_TRUE(wait_tree([](const window_tree& w) { return w.box_named("Pattern icon") >= 0; }, &t))
        << "the cell did not open the icon editor";
    ASSERT_TRUE(settle(&t));
    const int box = t.box_named("Pattern icon");
    const int inner = t.find("Icon editor (inner)", box);
    ASSERT_GE(inner, 0);
    const shown_window ed = t[inner];
    const icon_grid g = icon_editor_grid_geometry(ed.w, ed.h, ed.x - t[t[inner].parent].x);
    ASSERT_GT(g.cell, 3);
    const rect grid{ed.x + g.left, ed.y + g.top, ed.x + g.left + g.size - 1, ed.y + g.top + g.size - 1};
    auto rect_of = [&](int i) { return rect{t[i].x, t[i].y, t[i].x + t[i].w - 1, t[i].y + t[i].h - 1}; };
    const shown_window& b = t[box];
    // The timeline's part that neither the editor nor the status line at
    // the window's foot covers, and the cell.
    const int tl = t.find("Timeline editor");
    ASSERT_GE(tl, 0);
    rect timeline = rect_of(tl);
    timeline.y0 = std::max(timeline.y0, b.y + b.h);
    timeline.y1 = std::min(timeline.y1, height_ - cs_ / 2 - 1);
    ASSERT_LT(timeline.y0, timeline.y1);
    const rect cell_rect = rect_of(cell);
    auto button = [&](const char* name) {
        const int i = t.find(name, inner);
        EXPECT_GE(i, 0) << name;
        return i;
    };
    // Each step: its effect waited for in `r` (a change from `from`), the
    // step taken whole and drawn; then the frames the program goes through
    // at rest (the timeline blinks) into `states` and the last into *f.
    auto step = [&](const frame& from, const rect& r, frame* f, std::vector<frame>* states) {
        window_tree now;
        return wait_frame([&](const frame& x) { return !same_inside(from, x, r); }, f) && settle(&now) &&
               wait_quiet(f) && wait_quiet(f, 700ms, states);
    };
    // Whether r looks different in every frame of `after` from every one
    // of `before`.
    auto all_new = [](const std::vector<frame>& before, const std::vector<frame>& after, const rect& r) {
        for (const frame& a : after)
            for (const frame& x : before)
                if (same_inside(x, a, r)) return false;
        return !after.empty();
    };

    // Clear: an empty icon to begin from.
    frame empty, painted, coloured, grounded, cleared;
    std::vector<frame> s_empty, s_painted, s_coloured, s_grounded, s_cleared;
    const int clear = button("Clear");
    ASSERT_GE(clear, 0);
    ASSERT_EQ(click(window_, t[clear].cx(), t[clear].cy()), 0);
    ASSERT_TRUE(settle(&t));
    ASSERT_TRUE(wait_quiet(&empty));
    ASSERT_TRUE(wait_quiet(&empty, 700ms, &s_empty));
    // A stroke along row 4 with the left button sets the foreground.
    const int row_y = grid.y0 + 4 * g.cell + g.cell / 2;
    wait_past_double_click();
    std::vector<std::string> stroke = {"mousemove", "--window", window_, str(grid.x0 + g.cell / 2), str(row_y),
                                       "mousedown", "1"};
    for (int c = 1; c < 16; c++)
        stroke.insert(stroke.end(), {"sleep", "0.02", "mousemove", "--window", window_,
                                     str(grid.x0 + c * g.cell + g.cell / 2), str(row_y)});
    stroke.insert(stroke.end(), {"mouseup", "1"});
    ASSERT_EQ(xdo(stroke), 0);
    last_press_ = clock_type::now();
    ASSERT_TRUE(step(empty, grid, &painted, &s_painted)) << "the stroke painted nothing";
    EXPECT_TRUE(all_new(s_empty, s_painted, timeline)) << "the timeline does not show the new icon";
    EXPECT_TRUE(all_new(s_empty, s_painted, cell_rect)) << "the cell does not show the new icon";
    // The Red bar dragged across: the foreground's colour.
    const int red = button("Red"), fg = button("FG");
    ASSERT_GE(red, 0);
    ASSERT_GE(fg, 0);
    const rect fg_rect = rect_of(fg);
    ASSERT_EQ(drag(t[red].x + 2, t[red].cy(), t[red].x + t[red].w * 3 / 4, t[red].cy()), 0);
    ASSERT_TRUE(step(painted, fg_rect, &coloured, &s_coloured)) << "the Red bar did not colour the foreground";
    EXPECT_TRUE(all_new(s_painted, s_coloured, grid)) << "the grid keeps its colour";
    EXPECT_TRUE(all_new(s_painted, s_coloured, timeline)) << "the timeline keeps the colour";
    // BG chooses the background: the two buttons' captions change.
    const int bg = button("BG");
    ASSERT_GE(bg, 0);
    ASSERT_EQ(click(window_, t[bg].cx(), t[bg].cy()), 0);
    ASSERT_TRUE(step(coloured, rect_of(bg), &grounded, &s_grounded)) << "BG did not take the choice";
    EXPECT_TRUE(all_new(s_coloured, s_grounded, fg_rect));
    // Clear again: the grid as it was empty, the icon gone from the
    // timeline.
    ASSERT_EQ(click(window_, t[clear].cx(), t[clear].cy()), 0);
    ASSERT_TRUE(step(grounded, grid, &cleared, &s_cleared)) << "Clear did nothing";
    EXPECT_TRUE(same_inside(empty, cleared, grid));
    EXPECT_TRUE(all_new(s_grounded, s_cleared, timeline)) << "the timeline keeps the icon";
    if (std::getenv("ZINTRA_KEEP_TEST_FILES"))
        keep_frames({{"icon-empty", &empty}, {"icon-painted", &painted}, {"icon-coloured", &coloured},
                     {"icon-grounded", &grounded}, {"icon-cleared", &cleared}});
    // Close hides the editor.
    const int close = button("Close");
    ASSERT_GE(close, 0);
    ASSERT_EQ(click(window_, t[close].cx(), t[close].cy()), 0);
    ASSERT_TRUE(wait_tree([](const window_tree& w) { return w.box_named("Pattern icon") < 0; }, &t)) << "Close";

    // The pattern properties from the pattern editor's menu; their icon
    // cell opens the editor again.
    const int menu = t.find("Pattern", editor);
    ASSERT_GE(menu, 0);
    ASSERT_EQ(click(window_, t[menu].cx(), t[menu].cy()), 0);
    const size_t shown_before = t.wins.size();
    ASSERT_TRUE(wait_tree([&](const window_tree& w) { return w.wins.size() > shown_before; }, &t)) << "no menu";
    for (int i = 0; i <= PAT_MENU_PROPERTIES; i++) ASSERT_EQ(keys("Down"), 0);
    ASSERT_EQ(keys("Return"), 0);
    ASSERT_TRUE(wait_tree([](const window_tree& w) { return w.box_named("Pattern properties") >= 0; }, &t))
        << "no pattern properties";
    ASSERT_TRUE(settle(&t));
    const int props_cell = t.find("Icon", t.box_named("Pattern properties"));
    ASSERT_GE(props_cell, 0);
    ASSERT_EQ(click(window_, t[props_cell].cx(), t[props_cell].cy()), 0);
    ASSERT_TRUE(wait_tree([](const window_tree& w) { return w.box_named("Pattern icon") >= 0; }, &t))
        << "the pattern properties' cell did not open the icon editor";
    ASSERT_TRUE(settle(&t));
    expect_boxes_whole(t, "icon editor over the pattern properties");
}

}  // namespace
