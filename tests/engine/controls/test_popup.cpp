/*
 * Opens popup menus from item text and checks how that text splits into items, where the menu
 * window lands and which item number comes back. Most tests open a menu without waiting, look at
 * its window and data, then finish it with popup_menu_choose. The blocking popup_menu_run gets its
 * input queued beforehand. The last test covers the helpers that build the item text itself.
 */
#include <string>

#include "engine/controls/popup.h"
#include "engine/runtime/tmem.h"
#include "ctl_fixture.h"

namespace {

using namespace ctltest;

class Popup : public CtlTest {
protected:
    std::vector<std::string> items(window* m) {
        std::vector<std::string> out;
        // Only a null pointer ends the walk; an empty item comes back as an empty string and is
        // kept, which the "\nlater" case relies on.
        for (int i = 0; const char* t = popup_menu_item(m, i); i++) out.push_back(t);
        return out;
    }
    popup_menu_data* data(window* m) { return static_cast<popup_menu_data*>(m->data); }
};

TEST_F(Popup, ItemTextGrammar) {
    struct Case {
        const char* text;
        std::vector<std::string> items;
        std::vector<int> highlighted;
    };
    // An '@' at the end of an item highlights it, while one in the middle just cuts the text:
    // "x@y" gives "x" with no highlight. A run of newlines is one break, yet a newline at the very
    // start leaves an empty item 0. '\r' and '|' are ordinary text.
    const Case cases[] = {
        {"one\n\n\ntwo\n", {"one", "two"}, {}},
        {"a@\nb\nc@@", {"a", "b", "c"}, {0, 2}},
        {"x@y", {"x"}, {}},
        {"\nlater", {"", "later"}, {}},
        {"r\r\n@@next", {"r\r", "next"}, {}},
        {"left|right", {"left|right"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        window* m = popup_menu_open("", c.text, 0, 0, wm.c_menu, -1, &wm);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(items(m), c.items);
        std::vector<int> hl;
        for (int i = 0; i < data(m)->count; i++)
            if (data(m)->item_flags[i] & POPUP_ITEM_HIGHLIGHT) hl.push_back(i);
        EXPECT_EQ(hl, c.highlighted);
        // The pending item text must be gone once the menu exists, or a later menu could pick it
        // up.
        EXPECT_EQ(wm.next.popup_items, nullptr);
        popup_menu_choose(data(m));
    }
}

TEST_F(Popup, LongTextsKeepTheFirst256ItemsAndFarOffsets) {
    std::string text;
    // A line takes 202 to 204 bytes, so item 255 starts at 10 * 202 + 90 * 203 + 155 * 204 =
    // 51910, more than a signed 16-bit offset can hold.
    for (int i = 0; i < 300; i++) text += std::string(200, 'a' + i % 26) + std::to_string(i) + "\n";
    window* m = popup_menu_open("", text.c_str(), 0, 0, wm.c_menu, -1, &wm);
    ASSERT_NE(m, nullptr);
    auto got = items(m);
    ASSERT_EQ(got.size(), 256u);
    // Items past byte 32767 of the text are read where they are.
    EXPECT_EQ(got[255], std::string(200, 'a' + 255 % 26) + "255");
    popup_menu_choose(data(m));
}

TEST_F(Popup, NarrowMenuIsWidenedAndPlacedInsideTheParent) {
    // One-letter items need less than the minimum width, and a corner at 310, 230 would push the
    // menu over the right and bottom edges, so it is moved back until it touches both.
    window* m = popup_menu_open("", "a\nb", 310, 230, wm.c_menu, -1, &wm);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->xsize, 4 * wm.control_size);
    EXPECT_EQ(m->x + m->xsize, root->xsize);
    EXPECT_EQ(m->y + m->ysize, root->ysize);
    popup_menu_choose(data(m));
    // At 0 an axis is never moved, even when the menu is larger.
    std::string tall;
    for (int i = 0; i < 10; i++) tall += "item\n";
    m = popup_menu_open("", tall.c_str(), 0, 0, wm.c_menu, -1, &wm);
    EXPECT_EQ(m->x, 0);
    EXPECT_EQ(m->y, 0);
    popup_menu_choose(data(m));
}

TEST_F(Popup, RunAnswersTheChosenItemOrMinusOne) {
    // Covers x 250 to 309 and y 200 to 229, so the tap at 270, 210 hits this window and not the
    // menu.
    control("other", 250, 200, 60, 30, nullptr);
    struct Case {
        const char* what;
        void (*act)(window_manager* wm);
        int expected;
    };
    const Case cases[] = {
        {"escape", [](window_manager* wm) { push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, wm); }, -1},
        {"down enter",
         [](window_manager* wm) {
             // Nothing is selected at first: one Down reaches item 0, the second item 1.
             push_event(EV_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, wm);
             push_event(EV_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, wm);
             push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, wm);
         },
         1},
        {"tap on second row",
         [](window_manager* wm) {
             int y = std::max(2, wm->interval) + wm->menu_item_ysize + wm->menu_item_ysize / 2;  // margin >= 2, no title
             push_event(EV_POINTER_DOWN, 0, 10, y, WM_BUTTON_LEFT, 0, wm);
             push_event(EV_POINTER_UP, 0, 10, y, WM_BUTTON_LEFT, 0, wm);
         },
         1},
        {"release outside the items",
         [](window_manager* wm) {
             push_event(EV_POINTER_DOWN, 0, 10, 10, WM_BUTTON_LEFT, 0, wm);
             push_event(EV_POINTER_MOVE, 0, 300, 10, WM_BUTTON_LEFT, 0, wm);
             push_event(EV_POINTER_UP, 0, 300, 10, WM_BUTTON_LEFT, 0, wm);
         },
         -1},
        {"tap on another window",
         [](window_manager* wm) {
             push_event(EV_POINTER_DOWN, 0, 270, 210, WM_BUTTON_LEFT, 0, wm);
             push_event(EV_POINTER_UP, 0, 270, 210, WM_BUTTON_LEFT, 0, wm);
         },
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.act(&wm);  // delivered inside the menu's loop
        // The call returns only when the menu has closed, so each case must have queued events
        // that end it.
        int r = popup_menu_run("", "zero\none\ntwo", 0, 0, wm.c_menu, &wm);
        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(find_child(popup_menu_handler), nullptr);
    }
}

TEST_F(Popup, OptionAndMenuLines) {
    opt_menu* m = opt_menu_new(root);
    ASSERT_NE(m, nullptr);
    opt_menu_add_item(m, "Mute", 1, 127);
    opt_menu_add_item(m, "Solo", 0, 0x1A);
    // Values become two hex digits, 127 giving 7F. A \x escape swallows all hex digits after it,
    // so the character following \x01 must not be one; '|' and ' ' are fine.
    EXPECT_STREQ(m->text, "\x01\x1c\x01|7F Mute\n\x01 \x01|1A Solo");
    opt_menu_remove(m);
    opt_menu_add_item(nullptr, "x", 1, 1);
    EXPECT_EQ(opt_menu_run(nullptr), -1);

    // Null starts a new text. The returned pointer replaces the old one after each call, and the
    // caller frees the last with tmem_free.
    char* t = add_menu_item(nullptr, "Open", MENU_ITEM_ELLIPSIS);
    t = add_menu_item(t, "Loop", MENU_ITEM_BOX_TICKED | MENU_ITEM_HIGHLIGHT);
    t = add_menu_item(t, "!", MENU_ITEM_NO_NEWLINE | MENU_ITEM_BOX);
    EXPECT_STREQ(t, "Open ...\n\x01\x1c\x01Loop@\x01 \x01!");
    tmem_free(t);
}

}  // namespace
