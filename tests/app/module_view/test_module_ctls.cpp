// The controller pane and the controller properties window on the main
// window: layout, header, live events from the bars, writing into the
// pattern, randomising, and the properties window's MIDI range word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/module_view/module_view_state.h"
#include "app/module_view/ctl_props.h"
#include "app/module_view/module_ctls.h"
#include "app/shell/zintra_main.h"
#include "app/pattern_editor/pat_editor.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/text.h"
#include "engine/runtime/tring_buf.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "tests/app/shell/mainwin_fixture.h"

namespace {

// The expected pairs fit two ceiling divisions: rows first, then only as many columns as those
// rows need. 5 controllers with a limit of 4 give ceil(5/4) = 2 rows and ceil(5/2) = 3 columns, so
// the limit is not always reached. With 0 controllers there are 0 rows to divide by, and the limit
// itself comes back as the column count.
TEST(ModuleCtlsGrid, ColumnsAndRows) {
    struct Case {
        int n, c, columns, rows;
    } cases[] = {
        {3, 4, 3, 1}, {5, 4, 3, 2}, {1, 4, 3, 1}, {8, 4, 4, 2}, {7, 4, 4, 2},
        {1, 1, 1, 1}, {3, 2, 2, 2}, {127, 4, 4, 32}, {0, 4, 4, 0},
    };
    for (const Case& k : cases) {
        int c = 0, r = 0;
        module_ctls_grid(k.n, k.c, &c, &r);
        EXPECT_EQ(c, k.columns) << k.n << " in " << k.c;
        EXPECT_EQ(r, k.rows) << k.n << " in " << k.c;
    }
}

TEST(ModuleCtlsGrid, ColumnButtonCycles) {
    EXPECT_EQ(module_ctls_next_columns(1), 2);
    EXPECT_EQ(module_ctls_next_columns(2), 4);
    EXPECT_EQ(module_ctls_next_columns(4), 1);
    // 3 and 0 are not in the cycle 1, 2, 4. A count like that still has to lead back into it, here
    // to 4 and to 2.
    EXPECT_EQ(module_ctls_next_columns(3), 4);
    EXPECT_EQ(module_ctls_next_columns(0), 2);
}

TEST(CtlPropsWords, RangeAndInWords) {
    // The low 16 bits must survive, since the range shares its word with other data. Minimum and
    // maximum are packed above bit 16.
    uint32_t w = ctl_props_range_word(0x1234, 20, 80);
    EXPECT_EQ(w & 0xFFFF, 0x1234u);
    EXPECT_EQ(ctl_props_range_min(w), 20);
    EXPECT_EQ(ctl_props_range_max(w), 80);
    EXPECT_EQ((w >> 16) & 1, 0u) << "bit 16 stays free";
    uint32_t full = ctl_props_range_word(7, 0, 100);
    // 100 << 25 is 0xC8000000, so the top bit is set. Reading the maximum back needs an unsigned
    // shift: an arithmetic one would turn 100 into -28.
    EXPECT_NE(full & 0x80000000u, 0u) << "100 << 25 reaches bit 31";
    EXPECT_EQ(ctl_props_range_max(full), 100);
    // One byte for each of the three numbers, lowest first: 3, 15 and 5 make 0x050F03.
    EXPECT_EQ(ctl_props_in_word(3, 15, 5), 3u | 15u << 8 | 5u << 16);
}

// Fixture with the controller pane on a booted main window and one Amplifier whose controller list
// is replaced by five made-up ones. Tests make the module current with select(), act on the pane's
// bars, and read what reached the engine with drain().
class ModuleCtls : public mainwin::MainWin {
protected:
    module_ctls_view* v = nullptr;
    int mod = -1;
    // Storage for the controller values. The controllers are registered with pointers into this
    // array, so it has to be a member: a local of SetUp() would be gone before the tests run.
    int32_t vals[8] = {};
    void SetUp() override {
        MainWin::SetUp();
        boot(400, 300);
        ASSERT_NE(open(), nullptr);
        v = add_ctls_pane();
        ASSERT_NE(v, nullptr);
        v->columns = 1;  // not the count another test's module pane saved
        tembra_net* net = e->net;
        mod = tembra_add_module(-1, tembra_find_type("Amplifier", net), nullptr, 0, 10, 10, 0, 125, 6, net);
        // Slot 0 holds the Output, so a new module is expected in a slot above it.
        ASSERT_GT(mod, 0);
        // Own controllers, so that the cases do not depend on a type's list.
        tembra_resize_ctls(mod, 0, net);
        // One controller for each path through the scaling and the bar setup: a scaled range, a
        // direct one with named values, a range wider than 16 bits, a negative minimum, and a
        // minimum equal to the maximum. Tests refer to them by index, so the order matters.
        struct C {
            const char* name;
            const char* label;
            int min, max, def, type;
        } ctls[] = {
            {"Volume", "dB", 0, 256, 128, 0}, {"Mode", "off;on", 0, 1, 0, 1}, {"Wide", "", 0, 200000, 0, 0},
            {"Pan", "", -128, 128, 0, 1},     {"Flat", "", 5, 5, 5, 0},
        };
        int i = 0;
        for (const C& c : ctls) {
            vals[i] = c.def;
            tembra_register_ctl(mod, c.name, c.label, c.min, c.max, c.def, c.type, &vals[i], c.max, i, net);
            i++;
        }
        ASSERT_EQ(tembra_get_module(mod, net)->ctl_count, 5u);
        // Throws away whatever the setup has put into the ring, so that a test counts only its own
        // events.
        drain();
    }
    // The module number is stored before the rebuild because the pane takes its module from the
    // engine. Regions are recomputed last, from the bars as they are then placed and shown.
    void select(int module) {
        e->sel_module = module;
        module_ctls_reinit(main_win, 0);
        recalc_regions(&wm);
    }
    // Empties the engine's event ring and returns the events in the order they were sent. It hides
    // MainWin::drain(), which handles window events, so a test that needs that one calls it by its
    // full name.
    std::vector<zintra_engine_event> drain() {
        std::vector<zintra_engine_event> out;
        uint8_t b[ZINTRA_ENGINE_EVENT_BYTES];
        // The read leaves the packet in the ring and tring_buf_next() consumes it, so both are
        // needed for each event. A read shorter than a whole packet means that nothing is left.
        while (tring_buf_read(e->event_ring, b, sizeof b) == sizeof b) {
            out.push_back(zintra_engine_event_unpack(b));
            tring_buf_next(e->event_ring, sizeof b);
        }
        return out;
    }
    uint32_t undo_levels() const { return e->undo.position; }
    int visible_bars() const {
        int n = 0;
        // The list may hold null entries; the && makes these count as 0 and a visible bar as 1.
        for (window* b : v->bars) n += b && b->visible;
        return n;
    }
};

TEST_F(ModuleCtls, LayoutFillsColumnByColumn) {
    v->columns = 4;
    select(mod);
    EXPECT_EQ(visible_bars(), 5);
    // 5 controllers in 4 columns: 3 columns of 2 rows, filled column by column.
    window** b = v->bars;
    // With two rows, bars 0 and 1 form the first column, 2 and 3 the second, and 4 stands alone in
    // the third. Equal y therefore means the same row, not consecutive numbers.
    EXPECT_EQ(b[0]->y, b[2]->y);
    EXPECT_EQ(b[1]->y, b[3]->y);
    EXPECT_LT(b[0]->y, b[1]->y);
    EXPECT_LT(b[0]->x, b[2]->x);
    EXPECT_LT(b[2]->x, b[4]->x);
    // The last column's bar and a bar with no neighbour reach the right margin.
    int right = v->win->xsize - wm.interval;
    EXPECT_EQ(b[4]->x + b[4]->xsize, right);
    // The cell of a sixth controller is empty, so bar 3 stretches over it to the margin, while bar
    // 2 has to stop short of bar 4.
    EXPECT_EQ(b[3]->x + b[3]->xsize, right) << "nothing to the right of controller 3 in its row";
    EXPECT_LT(b[2]->x + b[2]->xsize, right);
    // One controller spans the width.
    tembra_get_module(mod, e->net)->ctl_count = 1;
    select(mod);
    EXPECT_EQ(visible_bars(), 1);
    EXPECT_EQ(b[0]->x, wm.interval);
    EXPECT_EQ(b[0]->x + b[0]->xsize, right);
    tembra_get_module(mod, e->net)->ctl_count = 5;
}

TEST_F(ModuleCtls, HeaderAndButtonsFollowTheModule) {
    select(-1);
    draw_window(root, &wm);
    EXPECT_STREQ(v->header->name, "No module selected");
    EXPECT_EQ(visible_bars(), 0);
    EXPECT_FALSE(v->solo_btn->visible);
    select(0);
    draw_window(root, &wm);
    EXPECT_STREQ(v->header->name, "Output");
    EXPECT_EQ(visible_bars(), 0);
    EXPECT_FALSE(v->mute_btn->visible);
    select(mod);
    // The flag is set after select(), so the red of the button has to come in with the drawing
    // that follows.
    tembra_set_module_flags(mod, TEMBRA_MUTE, 0, e->net);
    draw_window(root, &wm);
    char want[64];
    // The slot number is two hexadecimal digits, so slot 10 would read "0A.Amplifier". The Output
    // is shown without a number.
    std::snprintf(want, sizeof want, "%02X.Amplifier", mod);
    EXPECT_STREQ(v->header->name, want);
    EXPECT_TRUE(v->mute_btn->visible);
    EXPECT_EQ(v->mute_btn->color, wm.c_red);
    EXPECT_EQ(v->solo_btn->color, v->win->color);
    // The pixels of the header label show on the screen over the pane.
    EXPECT_NE(centre(v->mute_btn), v->win->color);
}

TEST_F(ModuleCtls, BarSetupCaptionsStepsAndModes) {
    select(mod);
    auto* s0 = static_cast<scrollbar_data*>(v->bars[0]->data);
    auto* s1 = static_cast<scrollbar_data*>(v->bars[1]->data);
    auto* s2 = static_cast<scrollbar_data*>(v->bars[2]->data);
    auto* s3 = static_cast<scrollbar_data*>(v->bars[3]->data);
    // Captions count from 01 while the bars count from 0. A scaled controller's label is its unit,
    // in brackets; for the direct "Mode" the label is the list of value names and goes to the
    // bar's values instead.
    EXPECT_STREQ(s0->name, "01.Volume (dB)");
    EXPECT_STREQ(s1->name, "02.Mode");
    EXPECT_STREQ(s1->values, "off;on");
    EXPECT_EQ(s0->step, 1);
    EXPECT_EQ(s2->step, 2) << "a range above 32768 steps by 2";
    EXPECT_EQ(s0->show_mode, 1);
    EXPECT_EQ(s1->show_mode, 2);
    EXPECT_EQ(s3->show_mode, 3) << "direct with a minimum";
    // A bar holds the distance from the minimum: 0 - (-128) = 128. The offset of -128 brings the
    // displayed number back to 0.
    EXPECT_EQ(s3->value, 128) << "value 0 with minimum -128";
    EXPECT_EQ(s3->show_offset, -128);
    EXPECT_EQ(v->bars[1]->color, 0x7C00) << "group 1's colour";
    EXPECT_TRUE(s0->flags & SCROLLBAR_FLAG_TINTED);
}

// Scaled controllers map their range to 0..32768, rounding up and capping at the top: 300 x 32768
// / 256 would be 38400. The product 200000 x 32768 is 6553600000, which does not fit in 32 bits.
// An empty range must not be divided by: there 0 stays 0 and 3 gives the full 32768.
TEST_F(ModuleCtls, ScalingTable) {
    struct Case {
        int value, kind, ctl, expected;
    } cases[] = {
        {1, 0, 0, 128},          // 1 x 32768 / 256
        {256, 0, 0, 32768},
        {300, 0, 0, 32768},      // capped
        {1, 0, 2, 1},            // 32768 / 200000 rounds up to 1
        {200000, 0, 2, 32768},   // no wrap above 65535
        {150000, 0, 2, 24576},
        {1, 0, 1, 1},            // direct
        {0, 1, 3, 0},            // displayed 0 with offset -128: minimum + 128... direct
        {-128, 1, 3, 0},
        {0, 0, 4, 0},            // minimum = maximum
        {3, 0, 4, 32768},
    };
    for (const Case& k : cases)
        EXPECT_EQ(get_scaled_ctl_value(k.value, k.kind, k.ctl, mod, main_win), k.expected)
            << k.value << " kind " << k.kind << " ctl " << k.ctl;
    // A missing module or window gives -1, which cannot be mistaken for a result in 0..32768.
    EXPECT_EQ(get_scaled_ctl_value(1, 0, 0, 999, main_win), -1);
    EXPECT_EQ(get_scaled_ctl_value(1, 0, 0, mod, nullptr), -1);
}

TEST_F(ModuleCtls, BarMoveSendsOneLiveEvent) {
    select(mod);
    scrollbar_set_value(v->bars[0], 64);
    // The controller index travels in the handler's user pointer, so controller 0 arrives as a
    // null pointer and must still be taken as valid.
    module_ctl_scrollbar_handler(reinterpret_cast<void*>(intptr_t(0)), v->bars[0], &wm);
    auto evs = drain();
    ASSERT_EQ(evs.size(), 1u);
    // Module and controller both count from 1 in an event, one above the slot and the bar index.
    // The value is 64 x 32768 / 256 = 8192.
    EXPECT_EQ(evs[0].event.module, mod + 1);
    EXPECT_EQ(evs[0].event.ctl, 1);
    EXPECT_EQ(evs[0].event.effect, 0);
    EXPECT_EQ(evs[0].event.value, 8192);
    EXPECT_EQ(undo_levels(), 0u) << "live moves are not undo steps";
}

TEST_F(ModuleCtls, ShiftDragWritesOneUndoableEventKeepingEffect23) {
    draw_window(root, &wm);
    select(mod);
    zintra_pattern* p = nullptr;
    int slot = -1, track = 0, line = 0;
    set_cursor_position2(main_win, e->cur_pattern, 2, 0, 3);
    get_pat_editor_info(&slot, &p, &track, &line, main_win);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(track, 2);
    ASSERT_EQ(line, 3);
    // This pointer is read again after the undo, so the test also relies on the undo writing into
    // the same cell instead of replacing the pattern's storage.
    zintra_pattern_event* cell = zintra_cell(p, line, track);
    cell->note = 61;
    cell->effect = 0x23;
    cell->ctl = 9;
    auto* bar = static_cast<scrollbar_data*>(v->bars[0]->data);
    bar->press_mods = 0;  // a plain drag writes nothing
    scrollbar_set_value(v->bars[0], 128);
    module_ctl_scrollbar_end_handler(reinterpret_cast<void*>(intptr_t(0)), v->bars[0], 128);
    EXPECT_EQ(cell->ctl, 9);
    // The modifiers are those noted when the bar was pressed; 1 stands for Shift here. The same
    // end of a drag now writes the cell: module and controller counted from 1, and 128 scaled to
    // 16384, with the note left alone.
    bar->press_mods = 1;
    module_ctl_scrollbar_end_handler(reinterpret_cast<void*>(intptr_t(0)), v->bars[0], 128);
    EXPECT_EQ(cell->note, 61);
    EXPECT_EQ(cell->module, mod + 1);
    EXPECT_EQ(cell->ctl, 1);
    EXPECT_EQ(cell->effect, 0x23);
    EXPECT_EQ(cell->value, 16384);
    execute_undo(&e->undo);
    EXPECT_EQ(cell->ctl, 9) << "one undo step restores the cell";
    // Another effect is dropped; a cursor outside the pattern writes nothing.
    cell->effect = 0x0F;
    write_ctl_to_pattern(100, 1, mod, main_win);
    EXPECT_EQ(cell->effect, 0);
    uint32_t before = undo_levels();
    set_cursor_position2(main_win, e->cur_pattern, 2, 0, 3);
    auto* b = pat_body_of(main_win);
    ASSERT_NE(b, nullptr);
    // Set directly in the editor's data, after the cursor has been placed properly, to get a track
    // beyond the pattern's last one.
    b->cursor_track = p->tracks + 3;
    write_ctl_to_pattern(100, 1, mod, main_win);
    EXPECT_EQ(undo_levels(), before);
}

TEST_F(ModuleCtls, RandomizeRecordsTheModuleFirst) {
    // A fixed seed makes the run repeatable. Forty rounds on a controller with two values leave
    // ample room for both to turn up.
    e->random_seed = 12345;
    for (int round = 0; round < 40; round++) module_randomize_controllers(1, mod, main_win);
    auto evs = drain();
    ASSERT_EQ(evs.size(), 40u);
    bool seen[2] = {};
    for (const auto& ev : evs) {
        // This has to be an ASSERT: the value is the index into seen[2] on the next line, and a
        // larger one would write past the array.
        ASSERT_LE(ev.event.value, 1) << "a 0..1 direct controller";
        seen[ev.event.value] = true;
        EXPECT_EQ(ev.event.ctl, 2);
    }
    EXPECT_TRUE(seen[0] && seen[1]);
    // An index of -1 means all controllers, with one event for each of the five. Index 7 is past
    // the list and module 999 does not exist, so neither call sends anything.
    module_randomize_controllers(-1, mod, main_win);
    EXPECT_EQ(drain().size(), 5u);
    module_randomize_controllers(7, mod, main_win);
    module_randomize_controllers(0, 999, main_win);
    EXPECT_TRUE(drain().empty());
}

// The Output module has no controllers to randomize (Ctrl+R with it
// current): nothing is recorded, and the undo that follows leaves it the
// Output, with its name and links.
TEST_F(ModuleCtls, RandomizeWithNothingToRandomizeRecordsNothing) {
    tembra_net* net = e->net;
    tembra_toggle_link(0, mod, net);  // mod into the Output
    const tembra_module* out = tembra_get_module(0, net);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->ctl_count, 0u);
    // A copy, so that the comparison after the undo does not depend on the array it is checking.
    // The module pointer is fetched again for the same reason.
    const std::vector<int32_t> inputs(out->in_links, out->in_links + out->in_link_count);
    ASSERT_NE(std::find(inputs.begin(), inputs.end(), mod), inputs.end());
    const uint32_t before = undo_levels();
    module_randomize_controllers(-1, 0, main_win);
    EXPECT_EQ(undo_levels(), before);
    zintra_undo(main_win);
    out = tembra_get_module(0, net);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(out->flags & TEMBRA_OUTPUT);
    EXPECT_STREQ(out->name, "Output");
    EXPECT_EQ(std::vector<int32_t>(out->in_links, out->in_links + out->in_link_count), inputs);
}

TEST_F(ModuleCtls, ColumnsButtonRebuilds) {
    select(mod);
    EXPECT_EQ(v->columns, 1);
    module_ctls_columns_btn_handler(v, v->columns_btn, &wm);
    EXPECT_EQ(v->columns, 2);
    // Two columns give ceil(5/2) = 3 rows, so bar 3 heads the second column, level with bar 0.
    EXPECT_EQ(v->bars[0]->y, v->bars[3]->y);
    module_ctls_columns_btn_handler(v, v->columns_btn, &wm);
    EXPECT_EQ(v->columns, 4);
    module_ctls_columns_btn_handler(v, v->columns_btn, &wm);
    EXPECT_EQ(v->columns, 1);
}

TEST_F(ModuleCtls, ScrollOffsetIsClampedToTheContent) {
    module_view_state* m = module_view_state_of(e->net, mod);
    // Offsets are zero or negative. The value is planted before select() because the clamping
    // happens while the pane is rebuilt: content 50 taller than the window would allow -50 at
    // most, and content that fits forces 0.
    m->ctls_scroll = -100000;
    select(mod);
    int excess = v->content_ysize - v->win->ysize;
    EXPECT_EQ(m->ctls_scroll, excess > 0 ? -excess : 0);
}

// ------------------------------------------------------ properties window

class CtlProps : public ModuleCtls {
protected:
    ctl_props_data* p = nullptr;
    void SetUp() override {
        ModuleCtls::SetUp();
        select(mod);
        // Opens the properties window on controller 0 through the bar's option handler. The module
        // must be selected first so that the bar belongs to it.
        module_ctl_scrollbar_opt_handler(reinterpret_cast<void*>(intptr_t(0)), v->bars[0], 0);
        p = get_ctl_props_data(main_win);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(is_ctl_props_visible(main_win));
    }
    // A new Amplifier in the module's slot, once it is free.
    int amplifier() {
        return tembra_add_module(mod, tembra_find_type("Amplifier", e->net), nullptr, 0, 10, 10, 0, 125, 6, e->net);
    }
};

TEST_F(CtlProps, FollowsTheDraggedBar) {
    EXPECT_EQ(get_ctl_props_mod(main_win), mod);
    EXPECT_EQ(get_ctl_props_ctl(main_win), 0);
    // Starting to drag another bar is enough to turn the open window to that controller. Its own
    // bar then spans 128 - (-128) = 256 steps, and once closed the window reports controller -1.
    module_ctl_scrollbar_begin_handler(reinterpret_cast<void*>(intptr_t(3)), v->bars[3], 0);
    EXPECT_EQ(get_ctl_props_ctl(main_win), 3);
    auto* s = static_cast<scrollbar_data*>(p->bar->data);
    EXPECT_EQ(s->max, 256);
    EXPECT_EQ(s->show_offset, -128);
    send_event_to_handler(p->win, EV_CLOSE_REQUEST);
    EXPECT_FALSE(is_ctl_props_visible(main_win));
    EXPECT_EQ(get_ctl_props_ctl(main_win), -1);
}

TEST_F(CtlProps, ResetAllSendsOneEventPerController) {
    drain();
    invoke_window_action(p->reset_all);
    auto evs = drain();
    ASSERT_EQ(evs.size(), 5u);
    EXPECT_EQ(evs[0].event.value, 16384) << "default 128 of 0..256";
    EXPECT_EQ(evs[3].event.value, 0) << "direct -128..128, default 0";
}

TEST_F(CtlProps, TypedValueIsClampedToTheShownRange) {
    drain();
    text_set_text(p->value, "9999", &wm);
    text_invoke_action(p->value, TEXT_CHANGED);
    auto evs = drain();
    ASSERT_FALSE(evs.empty());
    // 9999 is cut to the maximum of 256, which scales to 32768. Only the last event is checked, so
    // the edit may send more than one.
    EXPECT_EQ(evs.back().event.value, 32768);
}

TEST_F(CtlProps, RangeBarsRecordAction41AndRefreshKeepsADraggedMax) {
    const tembra_ctl* c = &tembra_get_module(mod, e->net)->ctls[0];
    uint32_t before = c->midi2;
    scrollbar_set_value(p->min_bar, 20);
    scrollbar_set_value(p->max_bar, 80);
    // Takes both bars into the controller's MIDI word as a single step, so one undo restores the
    // whole word.
    ctl_props_midi_map_action(p);
    EXPECT_EQ(ctl_props_range_min(c->midi2), 20);
    EXPECT_EQ(ctl_props_range_max(c->midi2), 80);
    execute_undo(&e->undo);
    EXPECT_EQ(c->midi2, before);
    execute_redo(&e->undo);
    EXPECT_EQ(ctl_props_range_max(c->midi2), 80);
    // While "Max" is dragged a refresh leaves it where the pen holds it.
    auto* mx = static_cast<scrollbar_data*>(p->max_bar->data);
    // 33 is only set on the bar and never stored. The refresh during the drag still updates "Min",
    // and the one after it reads 80 back from the controller.
    scrollbar_set_value(p->max_bar, 33);
    mx->dragging = 1;
    show_ctl_props(mod, 0, main_win, 1);
    EXPECT_EQ(scrollbar_get_value(p->max_bar), 33);
    EXPECT_EQ(scrollbar_get_value(p->min_bar), 20);
    mx->dragging = 0;
    show_ctl_props(mod, 0, main_win, 1);
    EXPECT_EQ(scrollbar_get_value(p->max_bar), 80);
}

// A number box opened on the window's bar belongs to that controller of
// that module: when the window shows another controller, or the module
// goes (and another takes its slot), OK closes it writing nothing.
TEST_F(CtlProps, NumberBoxWritesOnlyTheControllerItWasOpenedFor) {
    const struct {
        const char* what;
        std::function<void()> turn;
        size_t events;
    } cases[] = {
        {"nothing changed", [] {}, 1},
        {"another controller shown", [&] { show_ctl_props(mod, 3, main_win, 1); }, 0},
        {"the module deleted", [&] { tembra_remove_module(mod, e->net); }, 0},
        {"the module deleted, a new one in its slot",
         [&] {
             tembra_remove_module(mod, e->net);
             ASSERT_EQ(amplifier(), mod);
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An earlier case may have deleted the module. The replacement must land in the same slot,
        // because the cases go on using its number.
        if (!tembra_get_module(mod, e->net)) {
            ASSERT_EQ(amplifier(), mod);
        }
        show_ctl_props(mod, 0, main_win, 0);
        scrollbar_value_popup_data* box = mainwin::open_number_box(p->bar);
        ASSERT_NE(box, nullptr);
        auto* s = static_cast<scrollbar_data*>(p->bar->data);
        // The number is typed before the turn, so the box already holds a value meant for
        // controller 0 when the window or the module changes beneath it.
        text_set_text(box->field, "200", &wm);
        drain();
        c.turn();
        scrollbar_value_popup_ok_handler(box, box->ok, &wm);
        const auto evs = drain();
        EXPECT_EQ(s->number_window, nullptr);
        ASSERT_EQ(evs.size(), c.events);
        if (!evs.empty()) {
            EXPECT_EQ(evs[0].event.ctl, 1) << "controller 0";
        }
    }
}

// A value being typed belongs to the controller it was begun for: when the
// window shows another controller, or another module takes the slot, the
// next key or Enter sends nothing, and the field shows the value of the
// controller shown now.
TEST_F(CtlProps, TypedValueGoesOnlyToTheControllerItWasBegunFor) {
    // The case that replaces the module has to stay last. Its new Amplifier has the type's own
    // controllers, while the case before it expects controller 3 to be the fixture's "Pan", whose
    // value is 0.
    const struct {
        const char* what;
        std::function<void()> turn;
        size_t events;
        const char* shown;  // afterwards; null: not checked
        bool again_nothing;  // a second Enter (nothing redrew the window) sends nothing either
    } cases[] = {
        {"nothing changed", [] {}, 1, nullptr, false},
        {"another controller shown", [&] { show_ctl_props(mod, 3, main_win, 1); }, 0, "0", false},
        {"a new module in its slot",
         [&] {
             tembra_remove_module(mod, e->net);
             ASSERT_EQ(amplifier(), mod);
         },
         0, nullptr, true},
    };
    for (const auto& c : cases)
        for (bool key_first : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (key_first ? ", a key, Enter" : ", Enter"));
            show_ctl_props(mod, 0, main_win, 0);
            set_focus_window(p->value, &wm);
            // End, Backspace and 7 change the last digit, as from 128 to 127, and leave the field
            // in the middle of an edit.
            for (uint32_t k : {uint32_t(KEY_END), uint32_t(KEY_BACKSPACE), uint32_t('7')})
                push_event(EV_KEY_DOWN, 0, 0, 0, k, 0, &wm);
            // Window events must be handled first, since they are what sends engine events; the
            // plain drain() then clears those sent while typing, before the turn.
            MainWin::drain();
            ASSERT_TRUE(text_is_editing(p->value));
            drain();
            c.turn();
            if (key_first) push_event(EV_KEY_DOWN, 0, 0, 0, '1', 0, &wm);
            push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, &wm);
            MainWin::drain();
            const size_t events = drain().size();
            EXPECT_EQ(events, c.events);
            EXPECT_FALSE(text_is_editing(p->value));
            if (c.shown) {
                EXPECT_STREQ(text_get_text(p->value), c.shown);
            }
            // The field may still show the old module's number here. Focusing it and pressing
            // Enter without typing must not count as a new value.
            if (c.again_nothing) {
                set_focus_window(p->value, &wm);
                push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, &wm);
                MainWin::drain();
                EXPECT_EQ(drain().size(), 0u) << "the old module's value went to the new one";
            }
        }
}

TEST_F(CtlProps, RemovedWithTheProject) {
    remove_ctl_props(main_win);
    EXPECT_EQ(v->props_win, nullptr);
    EXPECT_FALSE(is_ctl_props_visible(main_win));
    show_ctl_props(mod, 0, main_win, 1);  // a refresh does not make it
    EXPECT_EQ(v->props_win, nullptr);
}

}  // namespace
