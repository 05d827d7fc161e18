/*
 * Checks how a dialog turns a list of items into controls and keeps the two in step. A test
 * appends items, then opens a dialog on the list. The dialog writes each control and its owner
 * back into the item, so tests reach the controls through the list. Edits and taps flow from
 * control to item and, where an item asks for it, on to the logged action handler;
 * dialog_refresh_items carries values the other way.
 */
#include "engine/controls/dialog_items.h"

#include <cstring>

#include "ctl_fixture.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/text.h"
#include "engine/runtime/tmem.h"

namespace {

using namespace ctltest;

class DialogItems : public CtlTest {
protected:
    // The list is freed only after stop(), and only if no test gave it to a dialog.
    void TearDown() override {
        stop();  // open dialogs still hold the list
        if (list && !owned) tmem_free(list);
        CtlTest::TearDown();
    }
    // The id parameter takes exactly four letters plus the terminator, so a literal of another
    // length does not compile. Adding may move the list as it grows, which is why it goes in by
    // address; an item pointer kept from before a growing add must not be used.
    dialog_item* add(int kind, const char (&id)[5], int flags = 0, const char* text = nullptr) {
        dialog_item* it = dialog_item_add(&list);
        it->kind = kind;
        it->id = ditem_id(id);
        it->flags = flags;
        it->text = text;
        return it;
    }
    // The list travels through wm.next, so it has to be set before dialog_open. The dialog has no
    // message text, which leaves its height to the items and the buttons.
    window* open() {
        wm.next.dialog_items = list;
        window* f = dialog_open("Form", nullptr, "OK;Cancel", 0, &wm);
        if (f) set_window_action_handler(f->children[0], log_action, &log);
        return f;
    }
    dialog_item* list = nullptr;
    // Set by a test once the dialog is to free the list, so that TearDown does not free it a
    // second time.
    bool owned = false;
    action_log log;
};

TEST_F(DialogItems, ListGrowsKeepingAnEndItem) {
    for (int i = 0; i < 7; i++) add(DITEM_GAP, "gap_");
    EXPECT_EQ(tmem_get_size(list) / sizeof(dialog_item), 8u);
    // Seven items and the end item fill 8 slots. An eighth item needs nine, so the capacity
    // doubles to 16.
    dialog_item* eighth = dialog_item_add(&list);
    ASSERT_NE(eighth, nullptr);
    EXPECT_EQ(eighth, list + 7);
    EXPECT_EQ(tmem_get_size(list) / sizeof(dialog_item), 16u) << "the 8th slot needs an end item behind it";
    EXPECT_EQ(list[8].kind, DITEM_END);
    // Several items share this id; the search returns the first.
    EXPECT_EQ(dialog_item_find(list, ditem_id("gap_")), list);
    dialog_item* one = nullptr;
    dialog_item_add(&one)->id = ditem_id("name");
    one[0].kind = DITEM_TEXT;
    EXPECT_EQ(dialog_item_find(one, ditem_id("size")), nullptr);
    EXPECT_EQ(dialog_item_find(nullptr, 1), nullptr);
    tmem_free(one);
    // The first letter lands in the highest byte: 'a' is 0x61, giving 0x61626364.
    EXPECT_EQ(ditem_id("abcd"), int32_t(0x61626364));
}

TEST_F(DialogItems, RowOfThreeSplitsTheWidth) {
    add(DITEM_DECIMAL, "num1", ditem_row(3));
    add(DITEM_HEX, "num2");
    add(DITEM_TOGGLE, "tog1", 0, "On");
    add(DITEM_SLIDER, "sld1", 0, "Level");
    window* f = open();
    ASSERT_NE(f, nullptr);
    window* dlg = f->children[0];
    int w = dlg->xsize, iv = wm.interval;
    // Columns start at whole percentages of the width and stop one interval short of the next.
    // With w = 300 and iv = 8 they run 8 to 91, 99 to 190 and 198 to 292; the slider, alone on its
    // row, runs 8 to 292.
    struct Want {
        int x1, x2;
    } want[] = {{iv, w * 33 / 100 - iv}, {w * 33 / 100, w * 66 / 100 - iv}, {w * 66 / 100, w - iv}, {iv, w - iv}};
    for (int i = 0; i < 4; i++) {
        window* c = list[i].control;
        ASSERT_NE(c, nullptr) << i;
        EXPECT_EQ(c->x, want[i].x1) << i;
        EXPECT_EQ(c->x + c->xsize, want[i].x2) << i;
        EXPECT_EQ(list[i].owner, dlg);
    }
    EXPECT_EQ(list[0].control->y, iv);
    EXPECT_EQ(list[2].control->y, iv);
    EXPECT_EQ(list[3].control->y, 2 * iv + wm.text_field_ysize) << "the item ending the row sets its height";
    // Two rows: the third row height is the toggle's, which ends the row.
    EXPECT_EQ(dlg->ysize, (iv + wm.text_field_ysize) + (iv + wm.slider_ysize) - iv + wm.text_ysize + 3 * iv);
    EXPECT_EQ(dialog_get_items(f), list);
    EXPECT_EQ(dialog_get_items(root), nullptr);
    EXPECT_EQ(dialog_item_height(DITEM_POPUP, f), wm.dialog_button_ysize);
    EXPECT_EQ(dialog_item_height(DITEM_END, f), 0);
    EXPECT_EQ(dialog_item_height(DITEM_GAP, root), 0);
}

// The dialog is as wide as its items' texts need: each choice button shows
// its name and its widest choice whole, a slider its name before its arrows.
TEST_F(DialogItems, DialogWidensToShowTheItemsTextsWhole) {
    stop();  // a screen with room for a wider dialog
    start("maxfps 1000\nhide_virt_kbd 1\n", 1024, 600);
    // The restart leaves the old root behind, so the new screen needs its own.
    root = make_root(wm_rgb(0, 0, 16));
    dialog_item* a = add(DITEM_POPUP, "pop1", ditem_row(2), "A rather long choice name");
    a->popup_items = "short\nan even longer choice of the list";
    add(DITEM_POPUP, "pop2", 0, "Another long name");
    add(DITEM_SLIDER, "sld1", 0, "A slider with a long name");
    window* f = open();
    ASSERT_NE(f, nullptr);
    window* dlg = f->children[0];
    EXPECT_GT(dlg->xsize, wm.normal_window_xsize) << "wider than a plain dialog";
    recalc_regions(&wm);
    auto width = [&](const char* s) { return font_string_x_size(s, dlg->font, &wm); };
    EXPECT_GE(list[0].control->xsize, width("an even longer choice of the list"));
    EXPECT_GE(list[1].control->xsize, width("Another long name"));
    EXPECT_GE(list[2].control->xsize, scrollbar_compact_xsize(list[2].control, list[2].text));
}

TEST_F(DialogItems, EditedTextLeavesTheCallersStringAlone) {
    char mine[] = "take";
    dialog_item* it = add(DITEM_TEXT, "name", DITEM_FOCUS, mine);
    window* f = open();
    ASSERT_NE(f, nullptr);
    EXPECT_NE(it->text, mine) << "the item holds the dialog's copy";
    EXPECT_EQ(wm.focus, it->control);
    // The key goes in ahead of the existing text, so "take" becomes "stake", and the '!' typed
    // later follows the 's'.
    key('s');
    EXPECT_STREQ(mine, "take");
    EXPECT_STREQ(text_get_text(it->control), "stake");
    EXPECT_STREQ(it->text, "stake");
    EXPECT_EQ(log.count(), 0) << "no report without flag 4";
    it->flags |= DITEM_REPORT;
    key('!');
    ASSERT_EQ(log.count(), 1);
    // A report is DIALOG_ITEM_RESULT plus the item's index in the list, here 0.
    EXPECT_EQ(log.results[0], DIALOG_ITEM_RESULT + 0);
    // Enter reports are not read back as changes.
    key(KEY_ENTER);
    EXPECT_EQ(log.count(), 1);
    EXPECT_STREQ(mine, "take");
    // The caller takes over the last copy.
    const char* last = it->text;
    remove_window(f, &wm);
    EXPECT_STREQ(last, "s!take");
    // Without DITEM_FREE_TEXT the dialog leaves its copy to the caller, so it is freed here.
    tmem_free(const_cast<char*>(last));
}

TEST_F(DialogItems, FreedTextAndOwnedListGoWithTheDialog) {
    // The literal may carry DITEM_FREE_TEXT because a text field's item holds the dialog's own
    // copy by the time it is freed. The label below gets a heap string from the start.
    add(DITEM_TEXT, "name", DITEM_FREE_TEXT, "x");
    add(DITEM_LABEL, "labl", DITEM_FREE_TEXT, tmem_strdup("Label"));
    window* f = open();
    dialog_set_flags(f, DIALOG_OWNS_ITEMS);
    owned = true;
    remove_window(f, &wm);  // LSan/ASan: no leak, no double free
}

TEST_F(DialogItems, ToggleAndSliderReportTheirChanges) {
    // The gap takes index 0, so the toggle reports as 1 and the slider as 2.
    add(DITEM_GAP, "gap_");
    dialog_item* t = add(DITEM_TOGGLE, "tog1", DITEM_REPORT, "Loop");
    dialog_item* s = add(DITEM_SLIDER, "sld1", DITEM_REPORT, "Level");
    s->min = -10;
    s->max = 10;
    s->value = 3;
    window* f = open();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(t->control->color, wm.c_btn);
    // The scrollbar counts from zero, so it holds value minus min: 3 - (-10) = 13.
    EXPECT_EQ(scrollbar_get_value(s->control), 13);
    window* c = t->control;
    tap(c->screen_x + c->xsize / 2, c->screen_y + c->ysize / 2);
    EXPECT_EQ(t->value, 1);
    EXPECT_EQ(c->color, blend_colors(wm.c_btn, wm.c_sel, 90));
    tap(c->screen_x + c->xsize / 2, c->screen_y + c->ysize / 2);
    EXPECT_EQ(t->value, 0);
    ASSERT_EQ(log.count(), 2);
    EXPECT_EQ(log.results[0], DIALOG_ITEM_RESULT + 1);
    EXPECT_EQ(log.results[1], DIALOG_ITEM_RESULT + 1);
    // Item reports never close the dialog.
    EXPECT_EQ(f->visible, 1);
    // The slider reads back with the minimum added; an unchanged value is
    // not reported.
    scrollbar_set_value(s->control, 0);
    dialog_item_changed(dialog_get_data(f), s->control, &wm);
    EXPECT_EQ(s->value, -10);
    dialog_item_changed(dialog_get_data(f), s->control, &wm);
    // Two toggle taps and one slider change make three; the second call found -10 already stored.
    EXPECT_EQ(log.count(), 3);
    EXPECT_EQ(log.results[2], DIALOG_ITEM_RESULT + 2);
    // Values changed by the caller reach the controls again.
    s->value = 5;
    t->value = 1;
    dialog_refresh_items(f, 1);
    EXPECT_EQ(scrollbar_get_value(s->control), 15);
    EXPECT_EQ(t->control->color, blend_colors(wm.c_btn, wm.c_sel, 90));
}

}  // namespace
