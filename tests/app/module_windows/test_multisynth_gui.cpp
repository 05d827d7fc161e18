// MultiSynth's window: made with a window manager only, the Set dialog's
// values, pen strokes, the option menu's choices and raw curve files.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/module_view/module_view_state.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/runtime/tbytes.h"
#include "engine/wm/wm_image.h"
#include "guirig.h"
#include "support/testsupport.h"
#include "synth/modules/control/tembra_control.h"
#include "app/module_windows/tembra_control_gui.h"

namespace {

class MultiSynthGui : public gui::Rig {
protected:
    void SetUp() override {
        Rig::SetUp();
        slot = add(tembra_multisynth);
        win = own(slot);
        ASSERT_NE(win, nullptr);
        g = static_cast<multisynth_gui_data*>(win->data);
    }
    void show(int curve) {
        tembra_send_ctl(slot, 124, curve, net);
        redraw(slot);
    }
    int32_t entry(int curve, int i) { return multisynth_curve_value(curve, slot, net, i, 0, false); }
    void fill(int curve, int32_t v) {
        const int len = curve == 1 ? 257 : 128;
        for (int i = 0; i < len; i++) multisynth_curve_value(curve, slot, net, i, v, true);
    }
    int set(int curve, const char* from, const char* to, const char* value, int period = 0, int vfrom = 0,
            int vto = 0, int velocity = 0) {
        multisynth_set_args a{curve, from, to, value, vfrom, vto, velocity, period};
        return multisynth_set_curve_apply(g, a);
    }
    // An x inside the window's column `col` of a curve of `len` entries.
    int x_of(int col, int len) const {
        const int m = wm.control_size, w = win->xsize;
        for (int x = 0; x < w; x++)
            if ((x - m / 2) * len / (w - m) == col) return x;
        return -1;
    }
    int y_of(int value, int top) const { return g->area_y + g->area_h - int(int64_t(value) * g->area_h / top); }

    int slot = -1;
    window* win = nullptr;
    multisynth_gui_data* g = nullptr;
};

TEST_F(MultiSynthGui, WindowLivesWithTheModuleAndOnlyWithAWindowManager) {
    EXPECT_STREQ(win->name, "MultiSynth GUI");
    EXPECT_EQ(module_view_state_of(net, slot)->own_window_ysize, wm.text_field_ysize + wm.interval + 6 * wm.control_size);
    EXPECT_EQ(win->children_count, 6);
    EXPECT_EQ(g->module, slot);
    tembra_remove_module(slot, net);
    EXPECT_EQ(count(multisynth_gui_handler), 0);

    tembra_app.owner_wm = nullptr;
    const int headless = tembra_add_module(-1, tembra_multisynth, nullptr, 0, 0, 0, 0, 125, 6, net);
    EXPECT_EQ(own(headless), nullptr);
    EXPECT_EQ(count(multisynth_gui_handler), 0);
}

TEST_F(MultiSynthGui, SetOnTheScaleTakesNotesAndFrequencies) {
    struct {
        const char* text;
        int32_t expect;  // -1: the curve keeps its content
    } cases[] = {
        {"A4", 30976},   // (57 + 64) x 256
        {"440", 30980},  // four more than the note
        {"xyz", -1},  {"0", -1},   {"-5", -1}, {"inf", -1}, {"nan", -1}, {"", -1},
        {"GA", (127 + 64) * 256},
        {"B10", 65535},  // note 203: above the scale's range, clamped
        {"1e30", 65535},
        {"1e-30", 0},
        {"abc", 65535},  // a# of octave 0xBC: a note, clamped
    };
    show(2);
    for (const auto& c : cases) {
        fill(2, 1234);
        set(2, "C0", "GA", c.text);
        const int32_t want = c.expect < 0 ? 1234 : c.expect;
        EXPECT_EQ(entry(2, 0), want) << c.text;
        EXPECT_EQ(entry(2, 127), want) << c.text;
        EXPECT_STREQ(g->freq, c.text);
    }
}

TEST_F(MultiSynthGui, SetRangesPeriodsAndTheCurveEnd) {
    struct {
        int curve;
        const char *from, *to;
        int vfrom, vto, period;
        std::vector<int> written;  // entries that take the value (others keep 0)
    } cases[] = {
        {0, "C0", "B0", 0, 0, 12, {}},              // every entry: each octave
        {0, "E1", "C1", 0, 0, 0, {12, 13, 14, 15, 16}},
        {0, "C0", "C0", 0, 0, 100, {0, 100}},
        {0, "GA", "GF", 0, 0, 0, {127}},            // beyond the curve's end: clipped
        {0, "C0", "zz", 0, 0, 0, {-1}},             // not a note: nothing
        {1, nullptr, nullptr, 10, 5, 0, {5, 6, 7, 8, 9, 10}},
        {1, nullptr, nullptr, 0, 0, 128, {0, 128, 256}},
    };
    for (const auto& c : cases) {
        fill(c.curve, 0);
        set(c.curve, c.from, c.to, nullptr, c.period, c.vfrom, c.vto, 77);
        const int len = c.curve == 1 ? 257 : 128;
        std::vector<int> got;
        for (int i = 0; i < len; i++)
            if (entry(c.curve, i) == 77) got.push_back(i);
        if (c.written.empty()) {
            EXPECT_EQ(int(got.size()), len) << c.from;
        } else if (c.written[0] < 0) {
            EXPECT_TRUE(got.empty()) << c.to;
        } else {
            EXPECT_EQ(got, c.written) << (c.from ? c.from : "velocity");
        }
    }
    // A range millions of entries wide with period 1 paints the curve at once.
    fill(0, 0);
    set(0, "C0", "CFFFFF", nullptr, 1, 0, 0, 9);
    EXPECT_EQ(entry(0, 0), 9);
    EXPECT_EQ(entry(0, 127), 9);
}

TEST_F(MultiSynthGui, SetDialogCarriesItsValuesToTheCurve) {
    show(2);
    fill(2, 0);
    tembra_module* m = tembra_get_module(slot, net);
    (void)m;
    multisynth_set_curve_handler(g, nullptr, &wm);
    window* frame = root->children[root->children_count - 1];
    dialog_data* dd = dialog_get_data(frame);
    ASSERT_NE(dd, nullptr);
    dialog_item* items = dialog_get_items(dd->head.win);
    ASSERT_NE(items, nullptr);
    EXPECT_STREQ(dialog_item_find(items, ditem_id("from"))->text, "C0");
    EXPECT_STREQ(dialog_item_find(items, ditem_id("to  "))->text, "GA");
    EXPECT_STREQ(dialog_item_find(items, ditem_id("val "))->text, "440");
    // A second Set while it is open opens nothing.
    const int children = root->children_count;
    multisynth_set_curve_handler(g, nullptr, &wm);
    EXPECT_EQ(root->children_count, children);
    dialog_button_pressed(dd, dd->buttons[0], &wm);
    for (int i = 0; i < 128; i++) ASSERT_EQ(entry(2, i), 30980) << i;

    // Cancel, and OK for a window that has gone, change nothing.
    fill(2, 0);
    multisynth_set_curve_handler(g, nullptr, &wm);
    dd = dialog_get_data(root->children[root->children_count - 1]);
    ASSERT_NE(dd, nullptr);
    dialog_button_pressed(dd, dd->buttons[1], &wm);
    multisynth_set_curve_handler(g, nullptr, &wm);
    dd = dialog_get_data(root->children[root->children_count - 1]);
    ASSERT_NE(dd, nullptr);
    dialog_set_value(dd->head.win, 0, win->id + 1);
    dialog_button_pressed(dd, dd->buttons[0], &wm);
    EXPECT_EQ(entry(2, 5), 0);
}

TEST_F(MultiSynthGui, PenStrokesDrawStraightLines) {
    show(0);
    fill(0, 0);
    ASSERT_GT(g->area_h, 0);
    const int v100 = 100, v200 = 200;
    // Right: from column 10 to 14, the column under the pen stays unwritten.
    multisynth_gui_pen(g, x_of(10, 128), y_of(v100, 256), true);
    multisynth_gui_pen(g, x_of(14, 128), y_of(v200, 256), false);
    EXPECT_NEAR(entry(0, 10), v100, 2);
    EXPECT_GT(entry(0, 12), entry(0, 11));
    EXPECT_GT(entry(0, 13), entry(0, 12));
    EXPECT_EQ(entry(0, 14), 0);
    // Left: from 14 back to 12 writes the column under the pen.
    multisynth_gui_pen(g, x_of(12, 128), y_of(v100, 256), false);
    EXPECT_NEAR(entry(0, 12), v100, 2);
    EXPECT_NEAR(entry(0, 13), (v100 + v200) / 2, 3);
    // Above the area: the top value; curve 3 maps to its scale half.
    multisynth_gui_pen(g, x_of(3, 128), g->area_y - 50, true);
    EXPECT_EQ(entry(0, 3), 255);
    show(2);
    multisynth_gui_pen(g, x_of(5, 128), g->area_y + g->area_h, true);
    EXPECT_EQ(entry(2, 5), 16384);  // the bottom edge is note 0
    multisynth_gui_pen(g, -100, g->area_y - g->area_h, true);
    EXPECT_EQ(entry(2, 0), 65535);

    // The same through injected pointer events: a down outside the area
    // does not start a stroke.
    show(0);
    fill(0, 0);
    const int sx = win->screen_x, sy = win->screen_y;
    push_event(EV_POINTER_DOWN, 0, sx + x_of(20, 128), sy + 1, WM_BUTTON_LEFT, 0, &wm);
    push_event(EV_POINTER_MOVE, 0, sx + x_of(21, 128), sy + y_of(50, 256), WM_BUTTON_LEFT, 0, &wm);
    push_event(EV_POINTER_UP, 0, sx + x_of(21, 128), sy + y_of(50, 256), WM_BUTTON_LEFT, 0, &wm);
    drain();
    EXPECT_EQ(entry(0, 21), 0);
    push_event(EV_POINTER_DOWN, 0, sx + x_of(20, 128), sy + y_of(50, 256), WM_BUTTON_LEFT, 0, &wm);
    push_event(EV_POINTER_UP, 0, sx + x_of(20, 128), sy + y_of(50, 256), WM_BUTTON_LEFT, 0, &wm);
    drain();
    EXPECT_NEAR(entry(0, 20), 50, 2);
}

TEST_F(MultiSynthGui, OptionMenuChoices) {
    auto choose = [&](int line) {
        const multisynth_menu_choice c = multisynth_menu_choice_of(line, slot, net);
        tembra_send_ctl(slot, c.ctl, c.value, net);
        return c;
    };
    EXPECT_EQ(choose(10).ctl, 114);  // round-robin
    EXPECT_EQ(multisynth_option_flags(slot, net) & 0x3C0, 0xC0u);
    EXPECT_TRUE(multisynth_menu_ticked(10, slot, net));
    EXPECT_EQ(choose(13).value, 1);  // another rule replaces it
    EXPECT_EQ(multisynth_option_flags(slot, net) & 0x3C0, 0x180u);
    EXPECT_EQ(choose(13).value, 0);  // the ticked rule goes back to all outputs
    EXPECT_EQ(multisynth_option_flags(slot, net) & 0x3C0, 0u);
    for (int line = 14; line <= 16; line++) {
        const multisynth_menu_choice c = choose(line);
        EXPECT_EQ(c.ctl, 124);
        EXPECT_EQ(c.value, line - 14);
        EXPECT_EQ(multisynth_option(2, slot, net), line - 14);
    }
    // Toggles: static C5 on, then off.
    EXPECT_EQ(choose(0).value, 1);
    EXPECT_EQ(multisynth_option(0, slot, net), 1);
    EXPECT_EQ(choose(0).value, 0);
    EXPECT_EQ(multisynth_option(0, slot, net), 0);
    EXPECT_EQ(choose(5).ctl, 120);  // round pitch
    EXPECT_EQ(multisynth_option_flags(slot, net) & 0x6, 0x4u);
}

TEST_F(MultiSynthGui, RawCurveFilesRoundTrip) {
    const std::string dir = testsupport::make_temp_dir("multisynth_gui");
    const size_t sizes[3] = {128, 257, 256};
    for (int c = 0; c < 3; c++) {
        const int len = c == 1 ? 257 : 128;
        for (int i = 0; i < len; i++) multisynth_curve_value(c, slot, net, i, c == 2 ? 1000 + 300 * i : (i * 7) & 255, true);
        const std::string file = dir + "/curve" + std::to_string(c);
        ASSERT_EQ(multisynth_curve_save_file(c, slot, net, file.c_str()), 0);
        std::ifstream in(file, std::ios::binary | std::ios::ate);
        EXPECT_EQ(size_t(in.tellg()), sizes[c]);
        multisynth_reset_curve(c, slot, net);
        ASSERT_EQ(multisynth_curve_load_file(c, slot, net, file.c_str()), 0);
        for (int i = 0; i < len; i++) ASSERT_EQ(entry(c, i), c == 2 ? 1000 + 300 * i : (i * 7) & 255) << c << " " << i;
    }
    // A short file fills the start only; an odd last byte of curve 3 is ignored.
    fill(2, 7);
    const uint8_t five[5] = {0x34, 0x12, 0xFF, 0xFF, 0x99};
    ASSERT_TRUE(testsupport::write_file(dir + "/five", five, sizeof five));
    ASSERT_EQ(multisynth_curve_load_file(2, slot, net, (dir + "/five").c_str()), 0);
    EXPECT_EQ(entry(2, 0), 0x1234);
    EXPECT_EQ(entry(2, 1), 0xFFFF);
    EXPECT_EQ(entry(2, 2), 7);
    EXPECT_EQ(multisynth_curve_load_file(2, slot, net, (dir + "/missing").c_str()), -1);
    EXPECT_EQ(entry(2, 0), 0x1234);
}

TEST_F(MultiSynthGui, DrawsBarsVoicesAndTints) {
    show(0);
    fill(0, 255);
    redraw(slot);
    const int m = wm.control_size;
    const int bottom = g->area_y + g->area_h - 1;
    const uint16_t even = blend_colors(wm.c_2, win->color, 150), odd = blend_colors(wm.c_2, win->color, 170);
    EXPECT_EQ(at(win, x_of(1, 128), bottom), even);
    EXPECT_EQ(at(win, x_of(13, 128), bottom), odd);
    EXPECT_EQ(at(win, 0, bottom), even);  // the first bar fills the margin
    // A zero entry draws no bar.
    multisynth_curve_value(0, slot, net, 30, 0, true);
    redraw(slot);
    EXPECT_EQ(at(win, x_of(30, 128), bottom), win->color);
    // A sounding voice puts a stripe at its note.
    tembra_event on{};
    on.command = TEMBRA_CMD_NOTE_ON;
    on.id = 1;
    on.arg2 = 256;
    on.pitch = 30720 - 256 * 30;
    tembra_module* mod = tembra_get_module(slot, net);
    mod->handler(slot, &on, net);
    redraw(slot);
    EXPECT_NE(at(win, x_of(30, 128), bottom), win->color);
    (void)m;
}

}  // namespace
