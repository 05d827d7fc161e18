// The envelope editor: names, point operations on the Sampler's chunks
// (with their tables), the menu, the left panel's bars, list and effect
// controller, and the graph panel's drags, zoom, pinch, keys and pixels;
// a render thread plays the Sampler while the editor edits.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/sample_editor/envelope_editor.h"
#include "app/core/zintra_keymap_main.h"
#include "app/shell/zintra_menu.h"
#include "engine/controls/button.h"
#include "engine/controls/divider.h"
#include "engine/controls/list.h"
#include "engine/controls/popup.h"
#include "engine/controls/scrollbar.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tthread.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "tests/app/sample_editor/sampler_fixture.h"
#include "app/module_view/tembra_submod.h"

namespace {

using points = std::vector<std::pair<int, int>>;

// The popup item the next menus answer with (-1 closes them), chosen from
// the frames of their modal loops; the items and title they showed.
int g_menu_answer = -1;
// The texts of the last menu answered, one item to a line with a newline after the last one too.
// They are taken before the choice is made, so they show the check marks as they stood when the
// menu opened.
std::string g_menu_items;
std::string g_menu_title;
// Answers one open popup for the tests. The root's children are scanned from the last to the
// first, windows with another handler or already marked WIN_REMOVED are passed over, and the first
// popup left has its items and title recorded and is then chosen from or closed. Returns true when
// it found a popup, so at most one is answered in a call.
bool answer_menu(window_manager* wm) {
    for (int i = wm->root->children_count - 1; i >= 0; i--) {
        window* c = wm->root->children[i];
        if (c->handler != popup_menu_handler || (c->flags & WIN_REMOVED)) continue;
        auto* p = static_cast<popup_menu_data*>(c->data);
        g_menu_items.clear();
        for (int k = 0; k < p->count; k++) g_menu_items += std::string(popup_menu_item(c, k)) + "\n";
        g_menu_title = c->name ? c->name : "";
        if (g_menu_answer < 0) {
            remove_window(c, wm);
        } else {
            // popup_menu_choose gets just the popup's data, so the index has to be stored there
            // first. It counts from 0 in the list the menu really shows, which is shorter when no
            // point is selected.
            p->selected = g_menu_answer;
            popup_menu_choose(p);
        }
        return true;
    }
    return false;
}

// The instrument editor of a Sampler opened on its Envelopes tab.
class EnvEditor : public smped::SamplerEditor {
protected:
    // Builds on the Sampler fixture: shows the window, then takes the two envelope panels and
    // their data. The handlers are compared before the casts, because the data pointers are
    // untyped and a different panel order would otherwise be read as the wrong struct.
    void SetUp() override {
        SamplerEditor::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so without this check
        // the code below would go on with null pointers.
        if (HasFatalFailure()) return;
        show_editor();
        left_win = c->panels[2];
        graph_win = c->panels[3];
        ASSERT_EQ(left_win->handler, envelope_editor_handler_left);
        ASSERT_EQ(graph_win->handler, envelope_editor_handler_right);
        l = static_cast<envelope_editor_left_data*>(left_win->data);
        v = static_cast<envelope_editor_view*>(graph_win->data);
        ASSERT_EQ(v->net, net);
        ASSERT_EQ(l->data, sd);
        g_menu_answer = -1;
        // Stays for every menu of the test.
        mainwin::g_during_modal = [this] {
            // Runs inside the modal loop of the menu and reads g_menu_answer at that moment, so a
            // test has to set the answer before it opens the menu.
            answer_menu(&wm);
            return false;
        };
    }

    // Looks the chunk up at each call. Adding or removing a point resizes the chunk, which may
    // move it, so a pointer obtained here must not be kept across such an edit.
    uint8_t* env(int e) const { return chunk(SAMPLER_CHUNK_ENV + e); }
    // The count as stored in the chunk, with no bound applied. pts() goes by
    // sampler_envelope_points instead, which stays within the chunk: with a stored 1000 over two
    // points this gives 1000 and pts() gives 2.
    int count(int e) const { return int(tbytes_get_le16(env(e) + SE_COUNT)); }
    points pts(int e) const {
        points p;
        for (int k = 0; k < sampler_envelope_points(env(e)); k++)
            p.emplace_back(envelope_point_x(env(e), k), envelope_point_y(env(e), k));
        return p;
    }
    // Reads two bytes, little-endian, so it suits the flags, the count and the point indexes. The
    // gain, the velocity and the controller number are single bytes and are read through env()
    // directly.
    int field(int e, uint32_t at) const { return int(tbytes_get_le16(env(e) + at)); }
    // Envelope e as a loaded module holds it; the Sampler's tables follow.
    void envelope(int e, uint16_t flags, const points& p, int sustain = 0, int ls = 0, int le = 0) {
        const int n = SAMPLER_CHUNK_ENV + e;
        // The old chunk is dropped and a new one made that fits the points exactly, four bytes for
        // each: three points take SE_POINTS + 12 bytes.
        tembra_remove_chunk(slot, n, net);
        tembra_new_chunk(slot, n, uint32_t(SE_POINTS + 4 * p.size()), 0, 0, net);
        uint8_t* c = env(e);
        c[SE_GAIN] = 100;
        tbytes_put_le16(c + SE_FLAGS, flags);
        tbytes_put_le16(c + SE_COUNT, uint32_t(p.size()));
        tbytes_put_le16(c + SE_SUSTAIN, uint32_t(sustain));
        tbytes_put_le16(c + SE_LOOP_START, uint32_t(ls));
        tbytes_put_le16(c + SE_LOOP_END, uint32_t(le));
        for (size_t k = 0; k < p.size(); k++) {
            // A point is two 16-bit values, the tick first and the level two bytes behind it.
            // Levels run from 0 to 0x8000.
            tbytes_put_le16(c + SE_POINTS + 4 * k, uint32_t(p[k].first));
            tbytes_put_le16(c + SE_POINTS + 4 * k + 2, uint32_t(p[k].second));
        }
        // The order matters. The chunk is a new one, so the instrument's pointer to it is
        // refreshed before the table is built from the points; the mask names this envelope alone,
        // 1 << 3 = 8 for envelope 3. The summary flags come last, as they depend on the flags just
        // written.
        sampler_refresh_envelope_ptrs(slot, &sd->inst, net);
        sampler_envelopes_to_tables(&sd->inst, 1 << e);
        sampler_update_envelope_flags(&sd->inst);
    }
    // Envelope e made current with point `sel` selected.
    void set_env(int e, uint16_t flags, const points& p, int sel = -1, int sustain = 0, int ls = 0, int le = 0) {
        envelope(e, flags, p, sustain, ls, le);
        // The handlers work on the current envelope, and each envelope keeps a selection of its
        // own. The default of -1 means that no point is selected.
        v->current = e;
        v->selected[e] = sel;
    }
    // Every envelope off and short, out of the way of the one tested.
    void quiet_envelopes() {
        for (int e = 0; e < SAMPLER_ENVELOPES; e++) envelope(e, 0, {{0, 0}, {1, 0}});
    }
    const uint16_t* table(int e) const { return sd->inst.env_table[e]; }
    void draw() { draw_window(wm.root, &wm); }
    // Screen position of a tick under the present zoom and offset. A value taken before a zoom or
    // a scroll is stale afterwards. With zoom 1 and offset 256, tick 256 lies in the middle of the
    // panel.
    int sx(int tick) const { return graph_win->screen_x + envelope_tick_to_x(v, tick, v->zoom, v->offset); }
    int sy(int value) const { return graph_win->screen_y + envelope_value_to_y(v, value); }
    // Sends one pointer event through the window manager's queue and handles it before returning,
    // so the caller can check the result at once. Releases that end a drag usually pass key 0, and
    // the wheel comes in as a press with a wheel key.
    void pen(int type, int x, int y, uint32_t key = WM_BUTTON_LEFT, int flags = 0, int pointer = 0) {
        push_event(type, flags, x, y, key, pointer, &wm);
        drain();
    }
    // A key straight to the graph panel's handler.
    void key(uint32_t k, int flags = 0) {
        // The event is built by hand and skips the queue, so the focus window does not decide who
        // gets it. The main key map still has to be set up for the keys to mean anything.
        window_event ev{};
        ev.type = EV_KEY_DOWN;
        ev.flags = uint16_t(flags);
        ev.key = k;
        ev.target = graph_win;
        envelope_editor_handler_right(&ev, &wm);
    }
    uint16_t module_changes() const { return changes(); }

    window* left_win = nullptr;
    window* graph_win = nullptr;
    envelope_editor_left_data* l = nullptr;
    envelope_editor_view* v = nullptr;
};

TEST(EnvelopeNames, LongAndShort) {
    const char* want[7][2] = {{"Volume", "Volume"},
                              {"Panning", "Panning"},
                              {"Pitch", "Pitch"},
                              {"Effect controller1", "Eff.ctl1"},
                              {"Effect controller2", "Eff.ctl2"},
                              {"Effect controller3", "Eff.ctl3"},
                              {"Effect controller4", "Eff.ctl4"}};
    for (int e = 0; e < 7; e++) {
        EXPECT_STREQ(envelope_name(e, 0), want[e][0]);
        EXPECT_STREQ(envelope_name(e, 1), want[e][1]);
    }
    // The seven envelopes are numbered 0 to 6. An index just outside either end gives a null
    // pointer, not an empty name.
    EXPECT_EQ(envelope_name(7, 0), nullptr);
    EXPECT_EQ(envelope_name(-1, 1), nullptr);
}

// ------------------------------------------------------------ operations

TEST_F(EnvEditor, NewPointCases) {
    // Each case gives the envelope, the selected point and the zoom before the command, then the
    // points and the selection expected after it.
    struct tcase {
        const char* what;
        points before;
        int sel, zoom;
        points after;
        int selected_after;
    };
    // Between two points the new one takes the mean of both coordinates: 0 and 10 give tick 5, 0
    // and 0x1000 give 0x800. Behind the last point it repeats the level 64 / zoom ticks later, so
    // 16 at zoom 4 and 4 at zoom 16. 65500 + 64 would pass the 16-bit limit and stops at 65535. In
    // the empty envelope the selection ends on index 1, which names no point while there is just
    // one.
    const tcase cases[] = {
        {"between two points: the middle", {{0, 0}, {10, 0x1000}, {20, 0}}, 0, 1, {{0, 0}, {5, 0x800}, {10, 0x1000}, {20, 0}}, 1},
        {"after the last at zoom 4: 16 ticks on", {{0, 0}, {10, 0x1000}}, 1, 4, {{0, 0}, {10, 0x1000}, {26, 0x1000}}, 2},
        {"after the last at zoom 16: 4 ticks on", {{0, 0x100}}, -1, 16, {{0, 0x100}, {4, 0x100}}, 1},
        {"no selection: after point 0", {{0, 0}, {8, 0x2000}}, -1, 1, {{0, 0}, {4, 0x1000}, {8, 0x2000}}, 1},
        {"empty envelope: one centred point, nothing selected", {}, 0, 1, {{0, 0x4000}}, 1},
        {"near the top tick: clamped to 65535", {{0, 0}, {65500, 0x100}}, 1, 1, {{0, 0}, {65500, 0x100}, {65535, 0x100}}, 2},
        {"last point at 65535: no room", {{0, 0}, {65535, 0x100}}, 1, 1, {{0, 0}, {65535, 0x100}}, 1},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        // set_env leaves the zoom alone, so it is set separately. It has to be in place before the
        // command, because the step behind the last point depends on it.
        set_env(2, SAMPLER_ENV_ON, c.before, c.sel);
        v->zoom = c.zoom;
        sample_editor_new_point_handler(v, nullptr, &wm);
        EXPECT_EQ(pts(2), c.after);
        // Checks the stored count as well, since pts() goes by the bounded one and would hide a
        // count that is too large.
        EXPECT_EQ(count(2), int(c.after.size()));
        EXPECT_EQ(v->selected[2], c.selected_after);
    }
}

TEST_F(EnvEditor, NewPointShiftsIndexesAndRebuildsTheTable) {
    set_env(0, SAMPLER_ENV_ON, {{0, 0}, {4, 0x100}, {7, 0x101}}, 0, /*sustain*/ 1, /*loop*/ 0, 2);
    sample_editor_new_point_handler(v, nullptr, &wm);  // new point 1 at (2, 0x80)
    // The point went in at index 1, so indexes from 1 up must grow by one to go on naming the same
    // points: sustain 1 becomes 2 and loop end 2 becomes 3. Loop start 0 lies before it and stays.
    EXPECT_EQ(field(0, SE_SUSTAIN), 2);
    EXPECT_EQ(field(0, SE_LOOP_START), 0);
    EXPECT_EQ(field(0, SE_LOOP_END), 3);
    const uint16_t* t = table(0);
    ASSERT_NE(t, nullptr);
    // The table has a 16-bit entry for each tick up to the last point at 7, and room for at least
    // 64 more: (7 + 64) * 2 = 142 bytes.
    ASSERT_GE(tmem_get_size(t), (7u + 64) * 2);
    // (0,0) .. (2,0x80) .. (4,0x100); then a rise of 1 over 3 ticks.
    const uint16_t want[] = {0, 0x40, 0x80, 0xC0, 0x100, 0x100, 0x100, 0x101};
    // Levels between two points round down. At tick 6 the rise has reached two thirds of 1, which
    // still reads 0x100, and 0x101 appears only at the point itself.
    for (int i = 0; i < 8; i++) EXPECT_EQ(t[i], want[i]) << i;
    EXPECT_EQ(sd->inst.env[0], env(0)) << "the Sampler follows the resized chunk";
}

TEST_F(EnvEditor, RemovePointCases) {
    struct tcase {
        const char* what;
        points before;
        int sel, sustain, ls, le;
        points after;
        int sustain_after, ls_after, le_after, sel_after;
    };
    // Indexes above the removed point drop by one, and those that would pass the new last point
    // are pulled back to it. Removing point 2 of three turns sustain 2 and loop end 2 into 1.
    // Removing point 0 moves its successor from tick 5 to tick 0 but keeps its level 2, since an
    // envelope starts at tick 0. In the middle case the selection stays at 1, now the point at
    // tick 9.
    const tcase cases[] = {
        {"point 0 of three: the next becomes point 0 at x 0", {{0, 1}, {5, 2}, {9, 3}}, 0, 0, 1, 2,
         {{0, 2}, {9, 3}}, 0, 0, 1, 0},
        {"the last point: indexes kept below the count", {{0, 1}, {5, 2}, {9, 3}}, 2, 2, 1, 2, {{0, 1}, {5, 2}}, 1, 1, 1, 1},
        {"middle point: later indexes shrink", {{0, 1}, {5, 2}, {9, 3}, {12, 4}}, 1, 3, 0, 2,
         {{0, 1}, {9, 3}, {12, 4}}, 2, 0, 1, 1},
        {"a single point stays", {{0, 7}}, 0, 0, 0, 0, {{0, 7}}, 0, 0, 0, 0},
        {"no selection: nothing", {{0, 1}, {5, 2}}, -1, 1, 0, 1, {{0, 1}, {5, 2}}, 1, 0, 1, -1},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        set_env(1, SAMPLER_ENV_ON, c.before, c.sel, c.sustain, c.ls, c.le);
        sample_editor_remove_point_handler(v, nullptr, &wm);
        EXPECT_EQ(pts(1), c.after);
        EXPECT_EQ(field(1, SE_SUSTAIN), c.sustain_after);
        EXPECT_EQ(field(1, SE_LOOP_START), c.ls_after);
        EXPECT_EQ(field(1, SE_LOOP_END), c.le_after);
        EXPECT_EQ(v->selected[1], c.sel_after);
    }
}

TEST_F(EnvEditor, MovePointStaysBetweenNeighbours) {
    struct tcase {
        int sel, dy, dx;
        std::pair<int, int> want;
    };
    // The order is point, level change, tick change, the same as in the call. The middle point
    // stays a whole tick away from its neighbours at 0 and 20, so it stops at 1 and 19. Levels
    // stop at 0 and 0x8000: 0x1000 + 0x9000 is cut to 0x8000. Point 0 keeps tick 0 whatever the
    // change, and the last point is held only by 65535.
    const tcase cases[] = {
        {1, 128, 0, {10, 0x1080}}, {1, 0, -100, {1, 0x1000}}, {1, 0, 100, {19, 0x1000}},
        {1, 0x9000, 0, {10, 0x8000}}, {1, -0x9000, 0, {10, 0}}, {0, 0, 5, {0, 0x800}},
        {2, 0, 70000, {65535, 0x100}},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(testing::Message() << "point " << c.sel << " by " << c.dy << ", " << c.dx);
        set_env(0, SAMPLER_ENV_ON, {{0, 0x800}, {10, 0x1000}, {20, 0x100}}, c.sel);
        envelope_move_point(v, c.dy, c.dx);
        EXPECT_EQ(pts(0)[size_t(c.sel)], c.want);
    }
    // The change counter is how an edit of the module is noticed, so a move by nothing must leave
    // it as it was.
    const uint32_t before = module_changes();
    envelope_move_point(v, 0, 0);
    EXPECT_EQ(module_changes(), before) << "no move, no change";
}

TEST_F(EnvEditor, NextAndPreviousPoint) {
    set_env(0, SAMPLER_ENV_ON, {{0, 0}, {10, 0}, {20, 0}}, -1);
    std::vector<int> seen;
    for (int i = 0; i < 4; i++) {
        envelope_editor_next_point_handler(v, nullptr, &wm);
        seen.push_back(v->selected[0]);
    }
    for (int i = 0; i < 3; i++) {
        envelope_editor_prev_point_handler(v, nullptr, &wm);
        seen.push_back(v->selected[0]);
    }
    // With nothing selected, the first step forward lands on point 0. Neither direction wraps
    // round: the fourth step stays on 2 and the last step back stays on 0.
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 2, 1, 0, 0}));
}

TEST_F(EnvEditor, EnableFollowsTheSummaryFlags) {
    // Envelope 4 is one of the effect controller envelopes, 3 to 6, so switching it on has to
    // raise env_effect_flag in the instrument as well. The flag going back to 0 afterwards also
    // shows that no other of them was on.
    set_env(4, 0, {{0, 0}, {10, 0}});
    sample_editor_enable_handler(v, nullptr, &wm);
    EXPECT_EQ(field(4, SE_FLAGS) & SAMPLER_ENV_ON, SAMPLER_ENV_ON);
    EXPECT_EQ(sd->inst.env_effect_flag, 1);
    EXPECT_EQ(sd->inst.env_substep_shift, 3);
    sample_editor_enable_handler(v, nullptr, &wm);
    EXPECT_EQ(field(4, SE_FLAGS) & SAMPLER_ENV_ON, 0);
    EXPECT_EQ(sd->inst.env_effect_flag, 0);
}

TEST_F(EnvEditor, WithoutTheInstrumentNothingChanges) {
    set_env(0, SAMPLER_ENV_ON, {{0, 0}, {10, 0}}, 1);
    // Without the instrument chunk the commands must refuse before they touch the envelope,
    // although its own chunk is still there. The zoom obeys the same rule: it stays at 2 even with
    // room to go up.
    tembra_remove_chunk(slot, SAMPLER_CHUNK_INSTRUMENT, net);
    sample_editor_new_point_handler(v, nullptr, &wm);
    sample_editor_remove_point_handler(v, nullptr, &wm);
    sample_editor_enable_handler(v, nullptr, &wm);
    envelope_move_point(v, 100, 0);
    v->zoom = 2;
    envelope_editor_zoom(v, 1, 0);
    EXPECT_EQ(pts(0), (points{{0, 0}, {10, 0}}));
    EXPECT_EQ(field(0, SE_FLAGS), SAMPLER_ENV_ON);
    EXPECT_EQ(v->zoom, 2);
}

// A loaded chunk whose count claims more points than it holds: only the
// points inside the chunk are used, and indexes past them draw nothing.
TEST_F(EnvEditor, DamagedCountIsBoundedByTheChunk) {
    set_env(0, SAMPLER_ENV_ON | SAMPLER_ENV_LOOP | SAMPLER_ENV_SUSTAIN, {{0, 0x8000}, {16, 0}}, 1, 40, 30, 50);
    // Written after set_env has built the table, so the false count is met only by the code called
    // from here on.
    tbytes_put_le16(env(0) + SE_COUNT, 1000);
    EXPECT_EQ(sampler_envelope_points(env(0)), 2);
    v->zoom = 1;
    draw();  // indexes 30..50 name no point
    sample_editor_new_point_handler(v, nullptr, &wm);
    // The selected point 1 counts as the last one, because the bounded count of 2 is used and not
    // the stored 1000. The new point therefore lands at 16 + 64 = 80, and the stored count is put
    // right to 3.
    EXPECT_EQ(count(0), 3);
    EXPECT_EQ(pts(0), (points{{0, 0x8000}, {16, 0}, {80, 0}}));
    EXPECT_EQ(tmem_get_size(env(0)), uint32_t(SE_POINTS + 12));
}

// Whatever an edit does with such a chunk (here 33 bytes: three points and
// a stray byte), the count it leaves is one the chunk holds, even when the
// edit itself is refused.
TEST_F(EnvEditor, EveryEditLeavesACountTheChunkHolds) {
    using edit = void (*)(envelope_editor_view*, window_manager*);
    // The edits have different signatures, so each case wraps its own in a lambda without
    // captures, which converts to the plain function pointer.
    const struct {
        const char* what;
        int sel;
        edit run;
        // The count expected follows from the three points that fit in the chunk, not from the
        // stored 1000: 4 after an insertion, 2 after a removal, 3 where the number of points does
        // not change.
        int count_after;
    } cases[] = {
        {"new point with no room after the last", 2,
         [](envelope_editor_view* v, window_manager* wm) { sample_editor_new_point_handler(v, nullptr, wm); }, 3},
        {"new point between two", 0,
         [](envelope_editor_view* v, window_manager* wm) { sample_editor_new_point_handler(v, nullptr, wm); }, 4},
        {"remove a point", 1,
         [](envelope_editor_view* v, window_manager* wm) { sample_editor_remove_point_handler(v, nullptr, wm); }, 2},
        {"move a point", 1, [](envelope_editor_view* v, window_manager*) { envelope_move_point(v, 0x100, 1); }, 3},
        {"switch the envelope on", 1,
         [](envelope_editor_view* v, window_manager* wm) { sample_editor_enable_handler(v, nullptr, wm); }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_env(0, 0, {{0, 0}, {10, 0x100}, {65535, 0x200}}, c.sel);
        // Twelve bytes hold the three points and the thirteenth is part of no point. The resize
        // may move the chunk, and env(0) below looks it up again.
        ASSERT_NE(tembra_resize_chunk(slot, SAMPLER_CHUNK_ENV, SE_POINTS + 13, nullptr, 1, net), nullptr);
        tbytes_put_le16(env(0) + SE_COUNT, 1000);
        c.run(v, &wm);
        EXPECT_EQ(count(0), c.count_after);
        // The rule in general form: the header and four bytes per counted point must fit in the
        // chunk.
        EXPECT_LE(uint32_t(SE_POINTS + 4 * count(0)), tmem_get_size(env(0)));
    }
}

TEST_F(EnvEditor, MenuSetsPointsTogglesFlagsAndSwapsTheLoop) {
    set_env(1, SAMPLER_ENV_ON, {{0, 0}, {10, 0}, {20, 0}, {30, 0}}, 1, 0, 2, 3);
    // Setting the loop end to 1 would put it below the start at 2. The two are swapped, so the
    // loop runs from 1 to 2 and its start never lies behind its end.
    g_menu_answer = 2;  // "Set loop end point" at point 1, below the loop start 2
    envelope_editor_menu(10, 10, v, &wm);
    EXPECT_EQ(field(1, SE_LOOP_START), 1);
    EXPECT_EQ(field(1, SE_LOOP_END), 2);
    EXPECT_EQ(g_menu_title, "Envelope: Panning");
    EXPECT_EQ(g_menu_items.substr(0, 18), "Set sustain point\n");
    // A flag item begins with its mark between two \x01 characters: a blank while the flag is off
    // and \x1C while it is on. Both are off at this point.
    EXPECT_NE(g_menu_items.find("\x01 \x01Loop\n\x01 \x01Sustain"), std::string::npos) << g_menu_items;
    g_menu_answer = 0;
    envelope_editor_menu(10, 10, v, &wm);
    EXPECT_EQ(field(1, SE_SUSTAIN), 1);
    g_menu_answer = 3;  // "Loop"
    envelope_editor_menu(10, 10, v, &wm);
    EXPECT_EQ(field(1, SE_FLAGS), SAMPLER_ENV_ON | SAMPLER_ENV_LOOP);
    // Without a selected point the menu holds only the two flags.
    v->selected[1] = -1;
    // Without the point items the list begins with Loop, so Sustain is at index 1 here, while Loop
    // was at index 3 in the full menu above.
    g_menu_answer = 1;  // "Sustain"
    envelope_editor_menu(10, 10, v, &wm);
    EXPECT_EQ(field(1, SE_FLAGS), SAMPLER_ENV_ON | SAMPLER_ENV_LOOP | SAMPLER_ENV_SUSTAIN);
    // Sustain is shown without its mark although the chunk now has the flag, because the texts
    // were recorded before the choice was carried out.
    EXPECT_EQ(g_menu_items, "\x01\x1C\x01Loop\n\x01 \x01Sustain\n");
    const uint32_t before = module_changes();
    g_menu_answer = -1;
    envelope_editor_menu(10, 10, v, &wm);
    EXPECT_EQ(field(1, SE_FLAGS), SAMPLER_ENV_ON | SAMPLER_ENV_LOOP | SAMPLER_ENV_SUSTAIN);
    EXPECT_EQ(module_changes(), before) << "a closed menu changes nothing";
}

// ------------------------------------------------------------ left panel

TEST_F(EnvEditor, BarsWriteTheInstrumentAndTheCurrentEnvelope) {
    draw();
    struct tcase {
        int bar, value;
        uint32_t at;
        int wide;
    };
    // Four of the bars write one byte of the instrument. The fadeout is 16 bits wide, and 8000
    // would not fit in a byte, so a handler that wrote only the low byte would be caught.
    const tcase cases[] = {{0, 2, SI_VIB_TYPE, 0},
                           {1, 200, SI_VIB_ATTACK, 0},
                           {2, 7, SI_VIB_DEPTH, 0},
                           {3, 63, SI_VIB_RATE, 0},
                           {4, 8000, SI_FADEOUT, 1}};
    uint8_t* in = instrument();
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.bar);
        scrollbar_set_value(l->bars[c.bar], c.value);
        instrument_param_handler(l, l->bars[c.bar], &wm);
        EXPECT_EQ(c.wide ? int(tbytes_get_le16(in + c.at)) : int(in[c.at]), c.value);
    }
    // The gain and velocity bars belong to whichever envelope is current, unlike the five bars
    // above, which belong to the instrument. Envelope 0 is checked as well, to see that its gain
    // was left alone.
    v->current = 5;
    scrollbar_set_value(l->gain_bar, 40);
    instrument_param_handler(l, l->gain_bar, &wm);
    scrollbar_set_value(l->velocity_bar, 75);
    instrument_param_handler(l, l->velocity_bar, &wm);
    EXPECT_EQ(env(5)[SE_GAIN], 40);
    EXPECT_EQ(env(5)[SE_VELOCITY], 75);
    EXPECT_EQ(env(0)[SE_GAIN], 100);
    // Drawing reads them back.
    in[SI_VIB_DEPTH] = 99;
    // Current is changed directly, without the list's handler, so the draw alone has to bring the
    // bars up to date from the chunks.
    v->current = 0;
    draw();
    EXPECT_EQ(scrollbar_get_value(l->bars[2]), 99);
    EXPECT_EQ(scrollbar_get_value(l->gain_bar), 100);
}

TEST_F(EnvEditor, ListSelectsTheEnvelopeAndTheEffectController) {
    draw();
    EXPECT_TRUE(l->eff_module->flags & WIN_HIDDEN);
    // The controller number is put in the chunk before the envelope is selected, so the 9 read
    // back shows that selecting loads the panel from the envelope.
    env(4)[SE_CTL] = 9;
    list_select_item(l->list, 4, 0);
    envelope_select_handler(l, l->list, &wm);
    EXPECT_EQ(v->current, 4);
    EXPECT_EQ(submod_ctl_get_value(l->eff_module), 9);
    EXPECT_FALSE(l->eff_module->flags & WIN_HIDDEN) << "shown for envelopes 3..6";
    // Another controller chosen in the panel is stored in the envelope.
    submod_ctl_data* p = submod_ctl_get_data(l->eff_module);
    ASSERT_TRUE(p);
    // The other direction: a choice made in the panel has to be written to the current envelope,
    // and the handler is called by hand because setting the bar's value is not taken to do so.
    scrollbar_set_value(p->selector, 10);
    submod_ctl_select_handler(p, p->selector, &wm);
    EXPECT_EQ(env(4)[SE_CTL], 10);
    list_select_item(l->list, 1, 0);
    envelope_select_handler(l, l->list, &wm);
    EXPECT_EQ(v->current, 1);
    EXPECT_TRUE(l->eff_module->flags & WIN_HIDDEN);
}

TEST_F(EnvEditor, LeftPanelLayout) {
    // A row of the panel is a slider and the gap under it, s + iv. The five bars take rows 0 to 4
    // and the caption follows on row 5.
    const int s = wm.slider_ysize, iv = wm.interval, f = font_char_y_size(left_win->font, &wm);
    EXPECT_EQ(l->bars[4]->y, 4 * (s + iv));
    EXPECT_EQ(l->caption_y, 5 * (s + iv));
    EXPECT_EQ(l->list->y, l->caption_y + f + iv) << "the list under the caption";
    EXPECT_EQ(l->gain_bar->x, l->list->xsize + iv);
    EXPECT_EQ(l->velocity_bar->y, l->gain_bar->y + s + iv);
    EXPECT_EQ(l->eff_module->ysize, 3 * s + 2 * iv);
    // Below the caption the panel needs the taller of two columns: the list with seven items, or
    // five rows for the gain, the velocity and the three-row controller panel, which together take
    // 2 * (s + iv) + 3 * s + 2 * iv.
    EXPECT_EQ(l->content_ysize, l->caption_y + std::max(5 * (s + iv), 7 * wm.menu_item_ysize));
    EXPECT_EQ(list_get_selected(l->list), 0);
}

TEST_F(EnvEditor, LeftPanelScrollsThroughTheDivider) {
    // The editor's height is set from the content: nothing to scroll.
    auto* d = static_cast<divider_data*>(c->divider->data);
    EXPECT_EQ(envelope_editor_content_ysize(left_win), l->content_ysize);
    EXPECT_EQ(sample_editor_panel_content_ysize(left_win), l->content_ysize);
    draw();
    EXPECT_EQ(d->max, 0);
    // The lower limit is minus the part of the content that falls below the panel, and 0 when it
    // all fits.
    EXPECT_EQ(d->min, -std::max(0, wm.interval + l->content_ysize - (left_win->y + left_win->ysize)));
    // A panel shorter than its content scrolls the difference.
    left_win->ysize = 40;
    draw();
    EXPECT_EQ(d->min, -(wm.interval + l->content_ysize - (left_win->y + 40)));
}

// ------------------------------------------------------------ graph panel

TEST_F(EnvEditor, ButtonsCarryTheirIcons) {
    const std::pair<window*, int> buttons[] = {
        {v->onoff_btn, 16},   {v->menu_btn, 0},     {v->add_btn, 17},       {v->remove_btn, 18},
        {v->next_btn, 19},    {v->prev_btn, 20},    {v->zoom_in_btn, 14},   {v->zoom_out_btn, 15},
        {v->move_btns[0], 31}, {v->move_btns[1], 32}, {v->move_btns[2], 28}, {v->move_btns[3], 27},
    };
    for (auto [b, icon] : buttons) {
        ASSERT_NE(b, nullptr) << icon;
        const auto* bd = static_cast<const button_data*>(b->data);
        ASSERT_NE(bd->icon.image, nullptr) << icon;
        int x = 0, y = 0;
        get_button_icon(icon, &x, &y, main_win);
        // The icon's source position is kept in units of 1/2048 pixel, so it is divided before it
        // is compared with the pixel position from get_button_icon.
        EXPECT_EQ(bd->icon.src_x / 2048, x) << icon;
        EXPECT_EQ(bd->icon.src_y / 2048, y) << icon;
        EXPECT_EQ(b->xsize, wm.control_size);
    }
    // Two rows at the bottom, the graph above them.
    EXPECT_EQ(v->menu_btn->y, v->onoff_btn->y + wm.control_size);
    EXPECT_EQ(v->graph_ysize, v->onoff_btn->y);
    EXPECT_EQ(v->scroll->x, 4 * wm.control_size);
}

TEST_F(EnvEditor, FirstDrawFitsTheLongestEnabledEnvelope) {
    struct tcase {
        const char* what;
        int volume_end, pitch_end;
        uint16_t pitch_flags;
        int zoom, offset;
    };
    // At zoom z the view covers 512 / z ticks, and the fit takes the largest zoom, up to 16, that
    // still shows the whole length. Length 300 gives zoom 1, since zoom 2 would show only 256
    // ticks. In the first case the pitch envelope also ends at 300 but is off, so the volume's 100
    // decides.
    const tcase cases[] = {
        {"ends at 100: zoom 5 (512/6 < 100 <= 512/5), centred on 50", 100, 300, 0, 5, 50},
        {"a longer enabled envelope wins", 100, 300, SAMPLER_ENV_ON, 1, 256},
        {"ends at 512/16: zoom 16", 32, 0, 0, 16, 16},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        envelope(0, SAMPLER_ENV_ON, {{0, 0}, {c.volume_end, 0}});
        envelope(2, c.pitch_flags, {{0, 0}, {c.pitch_end, 0}});
        // The fit happens only while first_draw is set, and the draw clears it, so each case sets
        // it again. Tests that choose a view of their own clear it for the opposite reason.
        v->first_draw = 1;
        v->zoom = 1;
        v->offset = 256;
        draw();
        EXPECT_EQ(v->zoom, c.zoom);
        EXPECT_EQ(v->offset, c.offset);
        EXPECT_EQ(v->first_draw, 0);
    }
    // Nothing enabled: the default length of 256 ticks.
    for (int e = 0; e < SAMPLER_ENVELOPES; e++) envelope(e, 0, {{0, 0}, {1000, 0}});
    v->first_draw = 1;
    v->zoom = 1;
    v->offset = 256;
    draw();
    EXPECT_EQ(v->zoom, 2);
    EXPECT_EQ(v->offset, 128);
}

TEST_F(EnvEditor, ZoomStepsAroundThePivot) {
    // A fixed width makes the numbers below exact: a pivot of 50 pixels from the middle is 50 *
    // 512 / 200 = 128 ticks at zoom 1.
    graph_win->xsize = 200;
    const int w = graph_win->xsize;
    struct tcase {
        int zoom, offset, direction, pivot;
        int zoom_after, offset_after;
    };
    // The zoom doubles or halves between 1 and 16. The pivot is in pixels from the middle, and its
    // tick must stay put: from zoom 1 and offset 256, pivot 50 is on tick 256 + 128 = 384, and at
    // zoom 2 that needs offset 384 - 64 = 320. The last case would give 10 + 128 - 256 = -118 and
    // stops at 0. A step below zoom 1 puts the offset back to 256.
    const tcase cases[] = {
        {1, 256, 1, 0, 2, 256},    {16, 100, 1, 0, 16, 100},   {1, 100, -1, 50, 1, 256},
        {4, 100, -1, 0, 2, 100},   {1, 256, 1, w / 4, 2, 320}, {2, 320, -1, w / 4, 1, 256},
        {2, 10, -1, -w / 2, 1, 138}, {2, 10, -1, w / 2, 1, 0},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " dir " << c.direction << " pivot " << c.pivot);
        v->zoom = c.zoom;
        v->offset = c.offset;
        envelope_editor_zoom(v, c.direction, c.pivot);
        EXPECT_EQ(v->zoom, c.zoom_after);
        EXPECT_EQ(v->offset, c.offset_after);
    }
    // The tick under the pivot stays in place.
    v->zoom = 2;
    v->offset = 300;
    const int pivot = 60;
    const int tick = v->offset + (pivot * 512 / w) / v->zoom;
    envelope_editor_zoom(v, 1, pivot);
    // Whole-number divisions lose a little each way, hence the tolerance: the tick is 300 + 153 /
    // 2 = 376, the new offset 338, and the tick is drawn at 159 where the pivot is at 160.
    EXPECT_NEAR(envelope_tick_to_x(v, tick, v->zoom, v->offset), w / 2 + pivot, 2);
}

TEST_F(EnvEditor, MappingOfTicksAndValues) {
    draw();
    const int w = graph_win->xsize, h = v->graph_ysize;
    v->zoom = 1;
    v->offset = 256;
    // The offset is the tick in the middle of the panel, and one panel width is 512 / zoom ticks.
    // So at zoom 4 and offset 0, tick 128 is a whole width to the right of the middle.
    EXPECT_EQ(envelope_tick_to_x(v, 256, 1, 256), w / 2);
    EXPECT_EQ(envelope_tick_to_x(v, 0, 1, 256), 0);
    EXPECT_EQ(envelope_tick_to_x(v, 512, 1, 256), w);
    EXPECT_EQ(envelope_tick_to_x(v, 0, 4, 0), w / 2);
    EXPECT_EQ(envelope_tick_to_x(v, 128, 4, 0), w / 2 + w);
    EXPECT_EQ(envelope_value_to_y(v, 0), h - 1) << "kept above the bottom line";
    EXPECT_EQ(envelope_value_to_y(v, 0x8000), 0);
    EXPECT_EQ(envelope_value_to_y(v, 0x4000), h - h / 2);
}

TEST_F(EnvEditor, DragQuantisesAndClampsThePoint) {
    set_env(0, SAMPLER_ENV_ON, {{0, 0x8000}, {100, 0x4000}, {200, 0}});
    v->first_draw = 0;
    v->zoom = 1;
    v->offset = 256;
    draw();
    const int h = v->graph_ysize;
    const int x0 = sx(100), y0 = sy(0x4000);
    pen(EV_POINTER_DOWN, x0, y0);
    EXPECT_EQ(v->selected[0], 1);
    // Drag tells what the press took hold of: 1 is a point and 2 is the view itself.
    EXPECT_EQ(v->drag, 1);
    struct tcase {
        int dx, dy, flags;
        std::pair<int, int> want;
    };
    const int w = graph_win->xsize;
    // The level follows the pointer in proportion to the graph height, and upwards is positive, so
    // a negative dy raises it. Distances count from where the press was, which is why each case
    // starts from 0x4000 again. Without Shift the result is rounded down to a multiple of 0x200.
    auto y_for = [&](int dy) { return 0x4000 - int(int64_t(dy) * 0x8000 / h); };
    const tcase cases[] = {
        {0, -7, 0, {100, y_for(-7) & ~0x1FF}},
        {0, -7, KEYMOD_SHIFT, {100, y_for(-7)}},
        {w / 8, 0, 0, {100 + (w / 8 * 512 / w), 0x4000}},
        {-w, 0, 0, {1, 0x4000}},
        {w, 0, 0, {199, 0x4000}},
        {0, -h / 2 - 2, 0, {100, 0x8000}},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy << " flags " << c.flags);
        pen(EV_POINTER_MOVE, x0 + c.dx, y0 + c.dy, WM_BUTTON_LEFT, c.flags);
        EXPECT_EQ(pts(0)[1], c.want);
        EXPECT_EQ(v->outside, 0);
    }
    pen(EV_POINTER_UP, x0, y0, 0);
    EXPECT_EQ(v->drag, 0);
    EXPECT_EQ(table(0)[100], pts(0)[1].second) << "the table follows the drag";
    // Point 0 keeps x = 0.
    v->selected[0] = 0;
    pen(EV_POINTER_DOWN, sx(0), sy(0x8000));
    pen(EV_POINTER_MOVE, sx(0) + 40, sy(0x8000) + 10);
    pen(EV_POINTER_UP, sx(0) + 40, sy(0x8000) + 10, 0);
    EXPECT_EQ(pts(0)[0].first, 0);
}

TEST_F(EnvEditor, DraggingFarBelowRemovesThePoint) {
    set_env(0, SAMPLER_ENV_ON, {{0, 0x8000}, {100, 0x4000}, {200, 0}});
    v->zoom = 1;
    v->offset = 256;
    draw();
    const int cs = wm.control_size;
    pen(EV_POINTER_DOWN, sx(100), sy(0x4000));
    // The buttons cover the area below the graph: the graph sits high.
    const int below = graph_win->screen_y + v->graph_ysize + 2 * cs + 1;
    // The move is kept on the screen, and the check behind it skips the rest when the screen has
    // no row far enough below the graph.
    pen(EV_POINTER_MOVE, sx(100), std::min(below, wm.screen_ysize - 1));
    if (below >= wm.screen_ysize) GTEST_SKIP() << "screen too small";
    EXPECT_EQ(v->outside, 1);
    EXPECT_EQ(px(graph_win->screen_x + 5, graph_win->screen_y + v->graph_ysize / 2 + 3),
              blend_colors(graph_win->color, wm.c_red, 200))
        << "the graph is covered in red";
    // The point is still there while the pointer is outside; the release is what removes it.
    // Coming back before letting go is therefore a way to keep it.
    pen(EV_POINTER_UP, sx(100), below, 0);
    EXPECT_EQ(pts(0), (points{{0, 0x8000}, {200, 0}}));
    EXPECT_EQ(v->outside, 0);
}

TEST_F(EnvEditor, ScrollDragAndButtonAreaTap) {
    set_env(0, SAMPLER_ENV_ON, {{0, 0}, {30, 0}});
    v->first_draw = 0;
    v->zoom = 2;
    v->offset = 200;
    draw();
    const int w = graph_win->xsize;
    const int x = graph_win->screen_x + w / 2, y = graph_win->screen_y + 5;
    pen(EV_POINTER_DOWN, x, y);
    EXPECT_EQ(v->drag, 2);
    pen(EV_POINTER_MOVE, x - w / 2, y);
    // Half a panel is 256 ticks at zoom 1 and half of that at zoom 2. Pulling to the left brings
    // later ticks into view, so the offset grows.
    EXPECT_EQ(v->offset, 200 + (w / 2 * 512 / w) / 2);
    pen(EV_POINTER_MOVE, x + w, y);
    EXPECT_EQ(v->offset, 0) << "never below 0";
    pen(EV_POINTER_UP, x + w, y, 0);
    // A tap below the graph toggles the move block.
    const int by = graph_win->screen_y + v->graph_ysize + wm.control_size + 2;
    ASSERT_LT(by, graph_win->screen_y + graph_win->ysize);
    EXPECT_TRUE(v->move_btns[0]->flags & WIN_HIDDEN);
    pen(EV_POINTER_DOWN, x, by);
    pen(EV_POINTER_UP, x, by, 0);
    for (window* b : v->move_btns) EXPECT_FALSE(b->flags & WIN_HIDDEN);
    v->selected[0] = 1;
    pen(EV_POINTER_DOWN, v->move_btns[3]->screen_x + 1, v->move_btns[3]->screen_y + 1);
    pen(EV_POINTER_UP, v->move_btns[3]->screen_x + 1, v->move_btns[3]->screen_y + 1);
    // The button raises the level by 128, the same fine step that Shift with the up key makes, and
    // leaves the tick alone.
    EXPECT_EQ(pts(0)[1], std::make_pair(30, 128));
    pen(EV_POINTER_DOWN, x, by);
    pen(EV_POINTER_UP, x, by, 0);
    for (window* b : v->move_btns) EXPECT_TRUE(b->flags & WIN_HIDDEN);
}

TEST_F(EnvEditor, WheelZoomsAroundThePointer) {
    set_env(0, SAMPLER_ENV_ON, {{0, 0}, {30, 0}});
    v->first_draw = 0;
    v->zoom = 1;
    v->offset = 256;
    draw();
    const int w = graph_win->xsize;
    // The pointer is at the middle of the panel, so the pivot is 0 and the offset has to stay the
    // same while the zoom changes.
    pen(EV_POINTER_DOWN, graph_win->screen_x + w / 2, graph_win->screen_y + 5, WM_WHEEL_UP);
    EXPECT_EQ(v->zoom, 2);
    EXPECT_EQ(v->offset, 256);
    pen(EV_POINTER_DOWN, graph_win->screen_x + w / 2, graph_win->screen_y + 5, WM_WHEEL_DOWN);
    EXPECT_EQ(v->zoom, 1);
}

TEST_F(EnvEditor, PinchZoomsAndContinuesAsAPan) {
    set_env(0, SAMPLER_ENV_ON, {{0, 0}, {30, 0}});
    v->first_draw = 0;
    v->zoom = 2;
    v->offset = 200;
    const int w = graph_win->xsize;  // 200
    envelope_pinch_begin(v, 0, 80, 10);
    envelope_pinch_begin(v, 1, 120, 10);
    EXPECT_EQ(v->pinch, 1);
    EXPECT_EQ(v->pinch_dist, 40);
    // Fingers twice as far apart around the same midpoint: zoom doubles and
    // the tick under the midpoint stays.
    const int mid_tick = 200 + ((100 - w / 2) * 512 / w) / 2;
    // The fingers are moved one at a time, as the events arrive, so there is a state between with
    // the fingers 60 apart. The checks wait for both moves: 80 / 40 doubles the zoom.
    envelope_pinch_move(v, 0, 60, 10);
    envelope_pinch_move(v, 1, 140, 10);
    EXPECT_EQ(v->zoom, 4);
    EXPECT_NEAR(envelope_tick_to_x(v, mid_tick, v->zoom, v->offset), 100, 2);
    // Lifting finger 1 restarts from finger 0 as a one-finger pan.
    envelope_pinch_end(v, 1);
    EXPECT_EQ(v->pinch, 1);
    const int offset = v->offset;
    envelope_pinch_move(v, 0, 60 - 50, 10);
    EXPECT_EQ(v->zoom, 4);
    // At zoom 4 a move of 50 pixels in a panel 200 wide is 128 / 4 = 32 ticks. The finger goes
    // left, so the offset grows.
    EXPECT_EQ(v->offset, offset + (50 * 512 / w) / 4) << "the view follows the finger";
    envelope_pinch_end(v, 0);
    EXPECT_EQ(v->pinch, 0);
    // Through the second-pointer events of the window.
    draw();
    const int sx0 = graph_win->screen_x, sy0 = graph_win->screen_y + 5;
    pen(EV_POINTER_DOWN, sx0 + 90, sy0);
    pen(EV_POINTER2_DOWN, sx0 + 110, sy0, WM_BUTTON_LEFT, 0, 1);
    EXPECT_EQ(v->pinch, 1);
    pen(EV_POINTER2_MOVE, sx0 + 130, sy0, WM_BUTTON_LEFT, 0, 1);
    pen(EV_POINTER_MOVE, sx0 + 70, sy0);
    // The fingers went from 20 apart to 60 apart, and the zoom left at 4 above becomes 4 * 60 / 20
    // = 12. A pinch can thus reach zooms that the doubling steps do not.
    EXPECT_EQ(v->zoom, 12);
    pen(EV_POINTER2_UP, sx0 + 130, sy0, 0, 0, 1);
    pen(EV_POINTER_UP, sx0 + 70, sy0, 0);
    EXPECT_EQ(v->pinch, 0);
}

TEST_F(EnvEditor, KeysEditThroughTheMainKeyMap) {
    // The panel finds the commands for its keys through this map, so it must be set up before the
    // first key is sent.
    ASSERT_EQ(zintra_keymap_main_init(nullptr, nullptr, &wm), 0);
    set_env(0, SAMPLER_ENV_ON, {{0, 0}, {10, 0x1000}, {20, 0}}, 1);
    v->first_draw = 0;
    draw();
    set_focus_window(graph_win, &wm);
    key(KEY_UP);
    // An arrow key moves the level by 0x200, or by 0x80 with Shift, and the tick by 1. The
    // sequence gives 0x1000, 0x1200, 0x1280 and then 0x1080.
    EXPECT_EQ(pts(0)[1], std::make_pair(10, 0x1200));
    key(KEY_UP, KEYMOD_SHIFT);
    EXPECT_EQ(pts(0)[1], std::make_pair(10, 0x1280));
    key(KEY_DOWN);
    key(KEY_RIGHT);
    EXPECT_EQ(pts(0)[1], std::make_pair(11, 0x1080));
    key(KEY_LEFT);
    key(KEY_TAB);
    EXPECT_EQ(v->selected[0], 2);
    key(KEY_TAB, KEYMOD_SHIFT);
    EXPECT_EQ(v->selected[0], 1);
    key(KEY_INSERT);
    EXPECT_EQ(pts(0).size(), 4u);
    // The middle between (10, 0x1080) and (20, 0). The new point becomes the selected one, so the
    // Delete that follows takes it away and not the point at tick 10.
    EXPECT_EQ(pts(0)[2], std::make_pair(15, 0x840));
    key(KEY_DELETE);
    EXPECT_EQ(pts(0), (points{{0, 0}, {10, 0x1080}, {20, 0}}));
}

TEST_F(EnvEditor, PixelsOfTheCurrentEnvelope) {
    // Other envelopes off the screen's interesting rows.
    for (int e = 1; e < SAMPLER_ENVELOPES; e++) envelope(e, 0, {{0, 0}, {1, 0}});
    set_env(0, SAMPLER_ENV_ON, {{0, 0x7000}, {400, 0x7000}});
    v->first_draw = 0;
    v->zoom = 1;
    v->offset = 256;
    draw();
    const int y = sy(0x7000);
    // A flat line in c_3 across the middle of the segment.
    for (int t : {100, 200, 300}) EXPECT_EQ(px(sx(t), y), wm.c_3) << "tick " << t;
    // No line continues after the last point.
    EXPECT_NE(px(sx(450), y), wm.c_3);
    // Disabled: the red text at the top left; enabled it is not there.
    int red = 0;
    for (int yy = 0; yy < 12; yy++)
        for (int xx = 0; xx < 60; xx++) red += px(graph_win->screen_x + xx, graph_win->screen_y + yy) == wm.c_red;
    EXPECT_EQ(red, 0);
    // No draw is asked for after this, so the text is found only if the command redraws the panel
    // itself.
    sample_editor_enable_handler(v, nullptr, &wm);
    for (int yy = 0; yy < 12; yy++)
        for (int xx = 0; xx < 60; xx++) red += px(graph_win->screen_x + xx, graph_win->screen_y + yy) == wm.c_red;
    EXPECT_GT(red, 10) << "DISABLED";
}

TEST_F(EnvEditor, LoopAndSustainLines) {
    for (int e = 1; e < SAMPLER_ENVELOPES; e++) envelope(e, 0, {{0, 0}, {1, 0}});
    set_env(0, SAMPLER_ENV_ON | SAMPLER_ENV_LOOP | SAMPLER_ENV_SUSTAIN, {{0, 0x100}, {100, 0x100}, {300, 0x100}, {400, 0x100}},
            -1, /*sustain*/ 1, /*loop*/ 2, 3);
    v->first_draw = 0;
    v->zoom = 1;
    v->offset = 256;
    draw();
    // A third of the way down is well clear of the envelope, whose level of 0x100 lies near the
    // bottom, so the pixels tested belong to the vertical lines alone.
    const int mid = graph_win->screen_y + v->graph_ysize / 3;
    EXPECT_EQ(px(sx(100), mid), 0x001F) << "sustain in blue";
    EXPECT_EQ(px(sx(300), mid), wm.c_red) << "loop start in red";
    EXPECT_EQ(px(sx(400), mid), wm.c_red) << "loop end in red";
    EXPECT_EQ(px(sx(400) + 1, mid), blend_colors(graph_win->color, wm.c_red, 255 / 4)) << "its neighbour at a quarter";
    EXPECT_NE(px(sx(200), mid), wm.c_red);
}

TEST_F(EnvEditor, SelectedPointShowsItsValueText) {
    set_env(2, SAMPLER_ENV_ON, {{0, 0x4000}, {13, 0x4000 + 3 * 256}}, -1);
    draw();
    // The value text stands under the scrollbar. The count of pixels below stops at the screen
    // edges, so a small window does not read outside the display.
    const int x0 = graph_win->screen_x + v->scroll->x + wm.interval;
    const int y0 = graph_win->screen_y + v->graph_ysize + v->scroll->ysize + wm.interval;
    auto text_pixels = [&] {
        int n = 0;
        for (int y = y0; y < std::min(y0 + 2 * font_char_y_size(graph_win->font, &wm), wm.screen_ysize); y++)
            for (int x = x0; x < std::min(x0 + 200, wm.screen_xsize); x++) n += px(x, y) == wm.c_2;
        return n;
    };
    EXPECT_EQ(text_pixels(), 0);
    v->selected[2] = 1;
    draw();
    EXPECT_GT(text_pixels(), 20);
}

TEST_F(EnvEditor, PlayPositionsOfActiveVoices) {
    quiet_envelopes();
    set_env(1, SAMPLER_ENV_ON, {{0, 0x100}, {400, 0x100}});
    v->zoom = 1;
    v->offset = 256;
    draw();
    // This row is far above the flat envelope line at 0x100, so a change here can come only from a
    // play position.
    const int y = graph_win->screen_y + v->graph_ysize / 3;
    const uint16_t before = px(sx(301), y);
    // A voice is made to look active by hand: the playing flag and the tick it has reached in
    // envelope 1. Voice 4 gets a position but no flag, which must not be enough for a line.
    sd->voices[3].p.flags = SAMPLER_VOICE_PLAYING;
    sd->voices[3].env_pos[1] = 301;
    sd->voices[4].env_pos[1] = 100;  // not active: no line
    const uint16_t at100 = px(sx(100), y);
    draw();
    EXPECT_EQ(px(sx(301), y), blend_colors(before, wm.c_3, 120));
    EXPECT_EQ(px(sx(100), y), at100);
    // A disabled envelope shows no play positions.
    sample_editor_enable_handler(v, nullptr, &wm);
    EXPECT_EQ(px(sx(301), y), before);
    // No note started this voice, so the flag is taken back before the fixture clears up the
    // Sampler.
    sd->voices[3].p.flags = 0;
}

// ------------------------------------------------------------ threads

// The Sampler plays on a render thread while the editor edits points,
// flags, bars and the bound controller.
TEST_F(EnvEditor, RenderThreadPlaysWhileTheEditorEdits) {
    // The sample has just 100 frames, so it is looped to keep the voices sounding for the length
    // of the test, and all 120 notes are mapped to it.
    header(0)[SS_FLAGS] = uint8_t(header(0)[SS_FLAGS] | SAMPLER_LOOP_FORWARD);
    tbytes_put_le32(header(0) + SS_LOOP_LEN, smped::k_frames);
    for (int n = 0; n < 120; n++) instrument()[SI_MAP + n] = 0;
    envelope(0, SAMPLER_ENV_ON | SAMPLER_ENV_LOOP, {{0, 0x8000}, {4, 0x2000}, {8, 0x8000}}, 0, 0, 2);
    envelope(3, SAMPLER_ENV_ON, {{0, 0x4000}, {8, 0x8000}});
    // Four neighbouring notes, 48 to 51, each on an id of its own. The pitch value falls by 256
    // for a semitone, so note 48 gives 30720 - 12288 = 18432.
    for (int id = 0; id < 4; id++) {
        tembra_event on{};
        on.command = TEMBRA_CMD_NOTE_ON;
        on.id = id;
        on.arg1 = uint16_t(48 + id);
        on.arg2 = 256;
        on.pitch = 30720 - 256 * (48 + id);
        tembra_handle_event(slot, &on, net);
    }
    if (net->block_len <= 0) net->block_len = net->max_block;
    int playing = 0;
    // Counted before the render thread exists, while the voices can still be read without a race.
    for (const sampler_voice& voice : sd->voices) playing += (voice.p.flags & SAMPLER_VOICE_PLAYING) != 0;
    EXPECT_EQ(playing, 4);
    // Both are shared with the render thread, which captures them by reference. The thread has to
    // be joined before they go out of scope, so no ASSERT may stand between its start and the
    // join: returning early would destroy a running std::thread and end the program.
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread render([&] {
        tembra_event e{};
        e.command = TEMBRA_CMD_RENDER;
        while (!stop.load()) {
            tembra_handle_event(slot, &e, net);
            blocks.fetch_add(1);
        }
    });
    draw();
    for (int i = 0; i < 200; i++) {
        v->current = i % 2 ? 0 : 3;
        v->selected[v->current] = 1;
        // The new point goes in behind point 1 and becomes the selected one, so the move and the
        // removal act on it. Each round thus leaves the number of points as it was, which the
        // checks at the end rely on.
        sample_editor_new_point_handler(v, nullptr, &wm);
        envelope_move_point(v, 0x100, 1);
        sample_editor_remove_point_handler(v, nullptr, &wm);
        // Happens when i is a multiple of 10, which is even, so envelope 3 is the one switched. It
        // is switched twenty times and ends as it began.
        if (i % 10 == 0) sample_editor_enable_handler(v, nullptr, &wm);
        scrollbar_set_value(l->bars[2], i % 256);
        instrument_param_handler(l, l->bars[2], &wm);
        scrollbar_set_value(l->bars[4], i * 40);
        instrument_param_handler(l, l->bars[4], &wm);
        scrollbar_set_value(l->gain_bar, i % 101);
        instrument_param_handler(l, l->gain_bar, &wm);
        if (i % 20 == 0) draw();
    }
    while (blocks.load() < 50) std::this_thread::yield();
    // By now at least 50 blocks have been rendered, however quickly the edits went. The thread is
    // stopped and joined before the envelopes are read.
    stop.store(true);
    render.join();
    EXPECT_EQ(sampler_envelope_points(env(0)), 3);
    EXPECT_EQ(sampler_envelope_points(env(3)), 2);
}

}  // namespace
