// Visible regions of the tree and layout programs.
#include "engine/wm/wm_region.h"
#include "wm_fixture.h"

namespace {

using namespace wmtest;

// Checks how recalc_regions places windows and divides the screen among them. The tests build a
// small tree under a root of 160 by 120, set flags or controller programs, call recalc_regions and
// then read positions and regions back. Changes to flags, visibility or programs show in the
// regions after that call, so each change is followed by a new one. The program table instead runs
// single programs directly on a number.
class WmLayout : public WmTest {
protected:
    // The base SetUp comes first: it installs the fake clock and the empty configuration that
    // start() builds on.
    void SetUp() override {
        WmTest::SetUp();
        start();
    }
};

// A window without a region and one with an empty region both give an empty list, so tests that
// care about the difference look at the pointer itself.
std::vector<wm_rect> rects(const window* w) {
    if (!w->region) return {};
    return {w->region->rects, w->region->rects + w->region->count};
}

TEST_F(WmLayout, ChildClippedByParentAndSiblingsOverlap) {
    window* r = make_root();
    window* p = child(r, 10, 10, 40, 30);
    window* c = child(p, 30, 20, 20, 20);        // reaches past p's right and bottom
    window* s1 = child(r, 100, 0, 30, 30);
    window* s2 = child(r, 110, 10, 30, 30);      // later sibling, on top
    recalc_regions(&wm);
    // p covers 10,10 to 50,40 on the screen. c starts at 10 + 30, 10 + 20 and would end at 60,50,
    // so p cuts it to 50,40.
    EXPECT_EQ(rects(c), (std::vector<wm_rect>{{40, 30, 50, 40}}));
    EXPECT_EQ(c->screen_x, 40);
    EXPECT_FALSE(point_in_region(p->region, 45, 35)) << "parent excludes its child";
    EXPECT_TRUE(point_in_region(p->region, 39, 35));
    EXPECT_EQ(rects(s2), (std::vector<wm_rect>{{110, 10, 140, 40}}));
    // The point lies in both siblings' rectangles, but s2 was created later and takes the shared
    // area away from s1.
    EXPECT_FALSE(point_in_region(s1->region, 115, 15));
    EXPECT_TRUE(point_in_region(s1->region, 105, 15));
}

TEST_F(WmLayout, OnTopChildrenOfRootGoLastKeepingOrder) {
    window* r = make_root();
    window* t1 = child(r, 0, 0, 5, 5);
    window* t2 = child(r, 0, 0, 5, 5);
    window* plain = child(r, 0, 0, 5, 5);
    t1->flags |= WIN_ON_TOP;
    t2->flags |= WIN_ON_TOP;
    recalc_regions(&wm);
    ASSERT_EQ(r->children_count, 3);
    EXPECT_EQ(r->children[0], plain);
    EXPECT_EQ(r->children[1], t1);
    EXPECT_EQ(r->children[2], t2);
}

// The hidden window loses its region altogether, while its child keeps an allocated one with no
// rectangles. Code that walks the tree has to cope with both forms.
TEST_F(WmLayout, HiddenWindowHasNoRegionAndItsChildrenEmptyOnes) {
    window* r = make_root();
    window* w = child(r, 0, 0, 50, 50);
    window* c = child(w, 0, 0, 10, 10);
    recalc_regions(&wm);
    ASSERT_NE(c->region, nullptr);
    hide_window(w);
    recalc_regions(&wm);
    EXPECT_EQ(w->region, nullptr);
    ASSERT_NE(c->region, nullptr);
    EXPECT_EQ(c->region->count, 0);
}

TEST_F(WmLayout, ProgramTable) {
    window* r = make_root();
    window* p = child(r, 0, 0, 200, 100);
    window* w = child(p, 0, 0, 10, 10);
    // A program changes a start value in place, given the parent's size. Half of 200 less 10 is
    // 90, and 128 / 256 of 100 is 50. CTL_MAX raises the value to its operand and CTL_MIN lowers
    // it. An operand can be an operation itself: adding 25 percent of 200 to 7 gives 57. CTL_SAVE
    // keeps its operand for CTL_SAVED and leaves the value alone.
    const struct {
        std::vector<wm_layout_word> program;
        int start, parent, want;
    } cases[] = {
        {{CTL_PERCENT, 50, CTL_SUB, 10, CTL_END}, 0, 200, 90},
        {{CTL_FROM_END, 10, CTL_END}, 0, 200, 190},
        {{CTL_FROM_END, 10, CTL_FROM_START, 10, CTL_END}, 0, 200, 10},
        {{CTL_MAX, 20, CTL_END}, 5, 200, 20},
        {{CTL_MAX, 20, CTL_END}, 30, 200, 30},
        {{CTL_MIN, 20, CTL_END}, 30, 200, 20},
        {{CTL_MUL256, 128, CTL_END}, 100, 200, 50},
        {{CTL_ADD, CTL_PERCENT, 25, CTL_END}, 7, 200, 57},
        {{CTL_SAVE, 3, CTL_ADD, CTL_SAVED, CTL_END}, 4, 200, 7},
    };
    for (const auto& c : cases) {
        int v = c.start;
        run_window_controller(w, c.program.data(), &v, c.parent);
        EXPECT_EQ(v, c.want) << "program starting with " << c.program[0];
    }
}

TEST_F(WmLayout, ProgramsPlaceWindowsAndSwapEdges) {
    window* r = make_root();
    window* p = child(r, 0, 0, 100, 80);
    window* fill = child(p, 0, 0, 1, 1);
    // Slots 0 to 3 are the left, top, right and bottom edges. Left 4 and right 100 - 4 = 96 give a
    // width of 92; top 4 and bottom 76 give a height of 72.
    set_window_controller(fill, 0, &wm, {4, CTL_END});
    set_window_controller(fill, 1, &wm, {4, CTL_END});
    set_window_controller(fill, 2, &wm, {CTL_PERCENT, 100, CTL_SUB, 4, CTL_END});
    set_window_controller(fill, 3, &wm, {CTL_PERCENT, 100, CTL_SUB, 4, CTL_END});
    window* swapped = child(p, 50, 0, 10, 10);
    set_window_controller(swapped, 2, &wm, {20, CTL_END});  // right edge left of x
    window* below = child(p, 0, 0, 10, 10);
    // The reference must see the bottom edge that fill's own program yields, 76, not the 1 it was
    // created with; 76 + 2 = 78.
    set_window_controller(below, 1, &wm, {CTL_REF_WINDOW, wm_ref(fill), CTL_REF_BOTTOM, CTL_ADD, 2, CTL_END});
    recalc_regions(&wm);
    EXPECT_EQ(fill->x, 4);
    EXPECT_EQ(fill->xsize, 92);
    EXPECT_EQ(fill->ysize, 72);
    // The right edge 20 lies left of x = 50, so the two change places: x is 20 and the width 50 -
    // 20 = 30.
    EXPECT_EQ(swapped->x, 20);
    EXPECT_EQ(swapped->xsize, 30);
    EXPECT_EQ(below->y, 78);
}

TEST_F(WmLayout, MutuallyReferringProgramsTerminate) {
    window* r = make_root();
    window* a = child(r, 0, 0, 10, 10);
    window* b = child(r, 30, 0, 10, 10);
    set_window_controller(a, 0, &wm, {CTL_REF_WINDOW, wm_ref(b), CTL_REF_RIGHT, CTL_END});
    set_window_controller(b, 0, &wm, {CTL_REF_WINDOW, wm_ref(a), CTL_REF_RIGHT, CTL_END});
    recalc_regions(&wm);  // must not recurse without end
    // The last child is laid out first: b runs a's program, which sees b
    // still in progress at its current place.
    EXPECT_EQ(a->x, 40);
    // b still spans 30 to 40 when a reads it, so a moves to 40 and ends at 50, which b then takes
    // as its own left edge.
    EXPECT_EQ(b->x, 50);
}

int layout_events = 0;
// A handler gets no test data through its parameters, so it counts in a variable outside the test,
// which the test resets before the layout.
int count_layout(window_event* ev, window_manager*) {
    if (ev->type == EV_BEFORE_LAYOUT || ev->type == EV_AFTER_LAYOUT) layout_events++;
    return 0;
}

TEST_F(WmLayout, LayoutEventsReachWindowsThatAskForThem) {
    window* r = make_root();
    window* w = child(r, 0, 0, 10, 10, count_layout);
    w->flags |= WIN_BEFORE_LAYOUT | WIN_AFTER_LAYOUT;
    set_window_controller(w, 0, &wm, {3, CTL_END});
    layout_events = 0;
    recalc_regions(&wm);
    EXPECT_EQ(layout_events, 2);
    EXPECT_EQ(w->x, 3);
}

}  // namespace
