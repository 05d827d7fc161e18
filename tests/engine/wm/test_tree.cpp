// The window tree: creation and reuse, removal, visibility, focus, the
// modal stack and the searches.
#include "wm_fixture.h"

namespace {

using namespace wmtest;

// Checks what happens to windows over their life: who becomes root, how records are reused, and
// what removal, hiding, focus changes and modal windows do to the shared state in wm. Most tests
// give their windows recording_handler, which appends each event to g_log, and then compare the
// log with the expected order. Creating and showing windows can send events too, so the log is
// cleared just before the step under test.
class WmTree : public WmTest {
protected:
    void SetUp() override {
        WmTest::SetUp();
        start();
        g_log.clear();
    }
};

TEST_F(WmTree, FirstWindowIsRootAndLaterParentlessWindowsAreDetached) {
    window* r = new_window("Desktop", 0, 0, 10, 10, 0, nullptr, nullptr, &wm);
    window* loose = new_window("loose", 0, 0, 10, 10, 0, nullptr, nullptr, &wm);
    EXPECT_EQ(wm.root, r);
    EXPECT_EQ(loose->parent, nullptr);
    EXPECT_EQ(r->children_count, 0);
    // The fixture's stop() removes the tree under wm.root, and a detached window isn't part of it,
    // so the test removes it itself.
    remove_window(loose, &wm);
}

TEST_F(WmTree, ReusedRecordGetsNewIdAndStaleEventsAreDropped) {
    window* r = make_root();
    window* a = child(r, 0, 0, 10, 10, recording_handler);
    // Copied now, because the record is filled anew when b takes it over.
    uint16_t old_id = a->id;
    // Still in the queue when its target is removed. By the time it is delivered its pointer leads
    // to b, so the id is what tells the two windows apart.
    send_event(a, EV_UPDATE_REQUEST, &wm);
    remove_window(a, &wm);
    window* b = child(r, 0, 0, 10, 10, recording_handler);
    // With a different record the rest would pass without testing anything, hence ASSERT.
    ASSERT_EQ(b, a) << "the pool hands the record out again";
    EXPECT_NE(b->id, old_id);
    g_log.clear();
    drain();
    for (const auto& e : g_log) EXPECT_NE(e.type, EV_UPDATE_REQUEST) << "event for the removed window reached its successor";
}

TEST_F(WmTree, RemovalClosesParentFirstThenChildrenInOrderAndLogsSecondRemoval) {
    window* r = make_root();
    window* p = child(r, 0, 0, 50, 50, recording_handler, 0, "p");
    window* c1 = child(p, 0, 0, 5, 5, recording_handler, 0, "c1");
    window* c2 = child(p, 5, 0, 5, 5, recording_handler, 0, "c2");
    window* g = child(c1, 0, 0, 2, 2, recording_handler, 0, "g");
    g_log.clear();
    remove_window(p, &wm);
    std::vector<window*> closed;
    for (const auto& e : g_log)
        if (e.type == EV_CLOSE) closed.push_back(e.target);
    // Each window closes before its children, and a child's whole subtree before the next sibling:
    // g, below c1, comes ahead of c2.
    EXPECT_EQ(closed, (std::vector<window*>{p, c1, g, c2}));
    EXPECT_EQ(r->children_count, 0);
    // A removed record stays readable and keeps its flag until a new window takes it, which is how
    // the second removal can be recognised.
    EXPECT_TRUE(p->flags & WIN_REMOVED);
    g_log.clear();
    remove_window(p, &wm);  // logged, nothing else
    EXPECT_TRUE(g_log.empty());
}

TEST_F(WmTree, HiddenFlagAndShowHide) {
    window* r = make_root();
    window* w = child(r, 0, 0, 10, 10, recording_handler);
    window* c = child(w, 0, 0, 5, 5, recording_handler);
    // Both hidden-flag functions return 1 when they change something; clearing a flag that is
    // already clear returns 0.
    EXPECT_EQ(set_window_hidden(w), 1);
    EXPECT_FALSE(w->visible);
    EXPECT_FALSE(c->visible);
    show_window(w);
    EXPECT_FALSE(w->visible) << "WIN_HIDDEN keeps it hidden";
    g_log.clear();
    EXPECT_EQ(clear_window_hidden(w), 1);
    EXPECT_TRUE(w->visible && c->visible);
    // One event for w and one for its child c, which became visible along with it.
    ASSERT_EQ(g_log.size(), 2u);
    EXPECT_EQ(g_log[0].type, EV_SHOW);
    EXPECT_EQ(clear_window_hidden(w), 0);
}

TEST_F(WmTree, FocusChangesSendOutThenInAndHidingClearsFocusSilently) {
    window* r = make_root();
    window* a = child(r, 0, 0, 10, 10, recording_handler);
    window* b = child(r, 10, 0, 10, 10, recording_handler);
    set_focus_window(a, &wm);
    g_log.clear();
    set_focus_window(b, &wm);
    ASSERT_EQ(g_log.size(), 2u);
    EXPECT_EQ(g_log[0].type, EV_FOCUS_OUT);
    EXPECT_EQ(g_log[0].target, a);
    EXPECT_EQ(g_log[1].type, EV_FOCUS_IN);
    EXPECT_EQ(wm.previous_focus, a);
    g_log.clear();
    set_focus_window(b, &wm);
    EXPECT_TRUE(g_log.empty()) << "same focus sends nothing";
    // Hiding the focused window leaves no focus at all: it doesn't go back to a, although a is the
    // previous focus.
    hide_window(b);
    EXPECT_EQ(wm.focus, nullptr);
    for (const auto& e : g_log) EXPECT_NE(e.type, EV_FOCUS_OUT);
}

TEST_F(WmTree, ModalStackPoppedBottomFirst) {
    window* r = make_root();
    window* base = child(r, 0, 0, 10, 10, recording_handler);
    window* m1 = child(r, 0, 0, 10, 10, recording_handler);
    window* m2 = child(r, 0, 0, 10, 10, recording_handler);
    set_focus_window(base, &wm);
    modal_focus_push(m1);
    modal_focus_push(m2);
    EXPECT_EQ(wm.focus, m2);
    // m1 leaves from below m2. Popping m2 afterwards must then lead to base and not to m1, which
    // is no longer modal.
    modal_focus_pop(m1);
    EXPECT_EQ(wm.focus, m2) << "a modal window above keeps the focus";
    modal_focus_pop(m2);
    EXPECT_EQ(wm.focus, base);
}

TEST_F(WmTree, RemovedWindowLeavesNoCaptureFocusOrModalEntry) {
    window* r = make_root();
    window* base = child(r, 0, 0, 10, 10, recording_handler);
    window* m = child(r, 0, 0, 10, 10, recording_handler);
    set_focus_window(base, &wm);
    modal_focus_push(m);
    wm.capture = m;
    remove_window(m, &wm);
    EXPECT_EQ(wm.capture, nullptr);
    // Removal differs from a pop here: the focus is dropped and not handed back to base.
    EXPECT_EQ(wm.focus, nullptr);
    for (int i = 0; i < wm_modal_stack_size(&wm); i++) EXPECT_NE(wm.modal_stack[i].modal, m);
    window* reused = child(r, 0, 0, 10, 10, recording_handler);
    // The new window has the address of the removed one, so an entry left in the modal stack would
    // now be taken for it.
    ASSERT_EQ(reused, m);
    modal_focus_pop(reused);  // not in the stack: changes nothing
    EXPECT_EQ(wm.focus, nullptr);
}

TEST_F(WmTree, PointerPassesToNearestAncestorWithoutPassFlag) {
    window* r = make_root();
    window* panel = child(r, 10, 10, 40, 40);
    window* label = child(panel, 5, 5, 10, 10);
    window* icon = child(label, 0, 0, 4, 4);
    // On the screen panel covers 10 to 50, label 15 to 25 and icon 15 to 19 in both directions.
    // The point 16,16 hits icon and climbs past label to panel, 21,21 climbs one step, and 12,12
    // hits panel itself.
    label->flags |= WIN_PASS_POINTER;
    icon->flags |= WIN_PASS_POINTER;
    recalc_regions(&wm);
    const struct {
        int x, y;
        window* want;
    } cases[] = {{16, 16, panel}, {21, 21, panel}, {12, 12, panel}, {100, 100, r}};
    for (const auto& c : cases) {
        wm.pointer_x = c.x;
        wm.pointer_y = c.y;
        window* hit = nullptr;
        ASSERT_EQ(find_window_at_point(r, &hit, &wm), 1);
        EXPECT_EQ(hit, c.want) << c.x << "," << c.y;
    }
}

TEST_F(WmTree, FindWindowOrderAndNullName) {
    window* r = make_root();
    window* a = child(r, 0, 0, 1, 1, nullptr, 0, "x");
    window* unnamed = child(a, 0, 0, 1, 1);
    window* b = child(r, 0, 0, 1, 1, recording_handler, 0, "x");
    EXPECT_EQ(find_window(r, "x", nullptr), a);
    // Both a and b are called x, so the handler decides and a is passed over.
    EXPECT_EQ(find_window(r, "x", recording_handler), b);
    // A null name matches a window without a name and is no wildcard: the root and a are skipped
    // although they come first.
    EXPECT_EQ(find_window(r, nullptr, nullptr), unnamed);
    EXPECT_EQ(find_window_by_handler(r, recording_handler), b);
    // The search upwards begins with the window itself, whose own null handler already matches.
    EXPECT_EQ(find_parent_with_handler(unnamed, nullptr), unnamed);
    move_window_to_top(a);
    // The last child is the topmost one, so moving to the top means moving to the end of the
    // array.
    EXPECT_EQ(r->children[r->children_count - 1], a);
}

}  // namespace
