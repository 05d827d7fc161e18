// MultiCtl's window: a row per destination entry, "+"/"-" doubling and
// removing entries, bars writing the table, pen strokes and the Set dialog
// on the curve.
#include <gtest/gtest.h>

#include "app/module_view/module_view_state.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/scrollbar.h"
#include "engine/runtime/tbytes.h"
#include "guirig.h"
#include "synth/modules/control/tembra_control.h"
#include "app/module_windows/tembra_control_gui.h"

namespace {

// Drives a MultiCtl window through its handlers and checks the results in the module's own chunks:
// chunk 0 holds the 32-byte destination entries, chunk 1 the curve points. The row test links
// destinations, redraws, and only then reads rows, because the window's layout follows the table
// at a redraw. The curve test also redraws first, since pen positions are worked out from the
// drawn area. Both tests start from a fresh module and its window.
class MultiCtlGui : public gui::Rig {
protected:
    void SetUp() override {
        Rig::SetUp();
        slot = add(tembra_multictl);
        win = own(slot);
        ASSERT_NE(win, nullptr);
        g = static_cast<multictl_gui_data*>(win->data);
    }
    // The new module becomes a destination of the MultiCtl. The link is made before the command,
    // so the links are in place when the module handles it.
    int target() {
        const int t = tembra_add_module(-1, tembra_default_handler, nullptr, 0, 0, 0, 0, 125, 6, net);
        tembra_toggle_link(t, slot, net);
        tembra_send_cmd(slot, TEMBRA_CMD_OUTPUT_LINKS, net);
        return t;
    }
    // The chunk is looked up on every call, so no pointer is kept across edits that add or remove
    // entries.
    uint8_t* entry(int i) { return static_cast<uint8_t*>(tembra_get_chunk(slot, 0, net)) + 32 * i; }
    int32_t point(int i) { return int32_t(tbytes_get_le16(static_cast<uint8_t*>(tembra_get_chunk(slot, 1, net)) + 2 * i)); }
    // A negative row_entry marks a row without an entry.
    int rows() const {
        int n = 0;
        for (int8_t e : g->row_entry) n += e >= 0;
        return n;
    }
    int slot = -1;
    window* win = nullptr;
    multictl_gui_data* g = nullptr;
};

TEST_F(MultiCtlGui, RowsFollowTheDestinationsAndTheirEntries) {
    EXPECT_STREQ(win->name, "MultiCtl GUI");
    redraw(slot);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(g->buttons[0]->y, 0);
    target();
    target();
    redraw(slot);
    EXPECT_EQ(rows(), 2);
    const int ysize = module_view_state_of(net, slot)->own_window_ysize;
    EXPECT_GT(ysize, g->buttons[0]->y);
    // "+" doubles entry 0 onto the same destination: a third row.
    multictl_out_btn_handler(g, g->out_buttons[0], &wm);
    redraw(slot);
    EXPECT_EQ(rows(), 3);
    // The doubled entry sits right after its original, marked by bit 0 of the word at byte 12.
    EXPECT_EQ(tbytes_get_le32(entry(1) + 12) & 1, 1u);
    EXPECT_GT(module_view_state_of(net, slot)->own_window_ysize, ysize);
    // "-" on that row removes it again.
    multictl_out_btn_handler(g, g->out_buttons[1], &wm);
    redraw(slot);
    EXPECT_EQ(rows(), 2);
    // A bar writes its field of the row's entry.
    scrollbar_set_value(g->max_bars[1], 1234);
    multictl_max_handler(g, g->max_bars[1], &wm);
    EXPECT_EQ(int32_t(tbytes_get_le32(entry(1) + 4)), 1234);
    scrollbar_set_value(g->ctl_bars[0], 3);
    multictl_ctl_handler(g, g->ctl_bars[0], &wm);
    EXPECT_EQ(int32_t(tbytes_get_le32(entry(0) + 8)), 3);
    redraw(slot);

    tembra_remove_module(slot, net);
    EXPECT_EQ(count(multictl_gui_handler), 0);
    tembra_app.owner_wm = nullptr;
    EXPECT_EQ(own(tembra_add_module(-1, tembra_multictl, nullptr, 0, 0, 0, 0, 125, 6, net)), nullptr);
}

TEST_F(MultiCtlGui, PenAndSetDialogEditTheCurve) {
    redraw(slot);
    ASSERT_GT(g->area_h, 0);
    const int m = wm.control_size, w = win->xsize;
    // Finds the leftmost x that falls on point i, or -1 if none does. With 514 pixels between the
    // margins, point 10 starts 20 pixels in: 20 * 257 / 514 = 10.
    auto x_of = [&](int i) {
        for (int x = 0; x < w; x++)
            if ((x - m / 2) * 257 / (w - m) == i) return x;
        return -1;
    };
    const int bottom = g->area_y + g->area_h;
    multictl_gui_pen(g, x_of(10), bottom, true);
    multictl_gui_pen(g, x_of(20), bottom, false);
    EXPECT_EQ(point(10), 0);
    EXPECT_EQ(point(19), 0);
    EXPECT_EQ(point(20), 20 * 128);  // the point under the pen: not yet
    // The pen is above the area, so its value is held at the top, 32768.
    multictl_gui_pen(g, x_of(5), g->area_y - 10, false);
    EXPECT_EQ(point(5), 32768);  // leftwards: written
    EXPECT_GT(point(8), 0);

    multictl_set_curve_handler(g, nullptr, &wm);
    dialog_data* dd = dialog_get_data(root->children[root->children_count - 1]);
    ASSERT_NE(dd, nullptr);
    dialog_item* items = dialog_get_items(dd->head.win);
    // The ends are given in reverse and still cover 5 to 10. With a period of 20 the block repeats
    // at 25 to 30 and so on up to 245 to 250, while 11 lies in a gap.
    dialog_item_find(items, ditem_id("from"))->value = 10;
    dialog_item_find(items, ditem_id("to  "))->value = 5;
    dialog_item_find(items, ditem_id("val "))->value = 777;
    dialog_item_find(items, ditem_id("rept"))->value = 20;
    dialog_button_pressed(dd, dd->buttons[0], &wm);
    for (int i : {5, 10, 25, 30, 245, 250}) EXPECT_EQ(point(i), 777) << i;
    EXPECT_NE(point(11), 777);
    EXPECT_EQ(g->set_period, 20);
}

}  // namespace
