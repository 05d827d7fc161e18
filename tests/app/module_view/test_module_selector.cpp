// The module selector and the find window.
#include <gtest/gtest.h>

#include <string>

#include "app/module_view/module_selector.h"
#include "app/module_view/sound_net.h"
#include "engine/controls/filedlg.h"
#include "app/module_view/zintra_find.h"
#include "app/core/zintra_text.h"
#include "engine/controls/list.h"
#include "engine/controls/text.h"
#include "engine/controls/tlist.h"
#include "engine/runtime/tundo.h"
#include "engine/wm/wm_event.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "tests/app/shell/dialog_driver.h"

namespace {

// A key pressed in the control, delivered at once.
void key(window* target, uint32_t k, window_manager* wm) {
    // The key is only queued here. The loop below runs until the queue is empty, so events raised
    // while the key is handled are processed too before the caller checks anything.
    send_event_full(target, EV_KEY_DOWN, 0, 0, 0, k, 0, 0, wm);
    window_event ev;
    while (wm->queue_count > 0) wm_process_event(&ev, wm);
}

class ModuleSelector : public mainwin::DialogDriver {
protected:
    // The base fixture comes first, then the boot, then the driven window. A failed assertion in
    // SetUp makes gtest skip the test body, so the tests can use main_win without checking it.
    void SetUp() override {
        DialogDriver::SetUp();
        boot();
        ASSERT_NE(open_driven(), nullptr);
    }
    // Null until a selector has been created in this main window. The replace test uses that to
    // show that a refused call makes no window at all.
    window* frame() const {
        sound_net_view* v = sound_net_get_view(main_win);
        return v ? v->selector_win : nullptr;
    }
    // The selector's data hangs on the first child of the frame, not on the frame itself. The
    // result is null when there is no frame or it has no child, so check it before the first use
    // in a test.
    module_selector_data* sel() const {
        window* f = frame();
        return f && f->children_count ? static_cast<module_selector_data*>(f->children[0]->data) : nullptr;
    }
    // Counts occupied slots over the whole slot table, so gaps do not matter. An add raises the
    // number by one, and a replacement leaves it as it was.
    int used_modules() const {
        int n = 0;
        for (uint32_t i = 0; i < e->net->slot_count; i++) n += tembra_get_module(int(i), e->net) != nullptr;
        return n;
    }
    // The first row holding a type.
    static int type_row() {
        // The type table has a null entry where the list shows a header, and its index is also the
        // list's row. The row found here can therefore go straight to list_select_item.
        for (int r = 0; r < TEMBRA_TYPE_COUNT; r++)
            if (tembra_module_types()[r]) return r;
        return -1;
    }
};

TEST_F(ModuleSelector, ListHasOneItemPerTypeRowUnderHeaders) {
    tlist storage{};
    tlist* list = &storage;
    tlist_init(list);
    module_selector_fill(list, e->net);
    // This must be fatal, because the loop below reads the list by row up to TEMBRA_TYPE_COUNT.
    ASSERT_EQ(tlist_get_count(list), TEMBRA_TYPE_COUNT);
    const char* headers[] = {"Synths:", "Effects:", "Misc:"};
    int header = 0;
    for (int r = 0; r < TEMBRA_TYPE_COUNT; r++) {
        SCOPED_TRACE(r);
        // A null type stands for a header row. Headers are taken from the array in order, so the
        // final count of 3 also proves that none was left out.
        if (!tembra_module_types()[r])
            EXPECT_STREQ(tlist_get_item(r, list), headers[header++]);
        else
            EXPECT_EQ(std::string(tlist_get_item(r, list)),
                      std::string(" * ") + tembra_type_name(tembra_module_types()[r], e->net));
    }
    EXPECT_EQ(header, 3);
    EXPECT_STREQ(tlist_get_item(0, list), "Synths:");
    tlist_free(list);
}

// OK adds the chosen type at the pending position as one undo step; a
// header row adds nothing; both close the selector.  The window is reused.
TEST_F(ModuleSelector, OkAddsAtPendingPositionAsOneUndoStep) {
    d->pending_x = 300;
    d->pending_y = 200;
    module_selector_create(0, main_win);
    window* f = frame();
    ASSERT_NE(f, nullptr);
    ASSERT_NE(sel(), nullptr);
    EXPECT_TRUE(f->visible);
    EXPECT_STREQ(f->children[0]->name, zintra_get_text(ZT_NEW_MODULE));
    EXPECT_STREQ(zintra_get_text(ZT_NEW_MODULE), "New module");

    int before = used_modules();
    // Row 0 has no type behind it, so OK has nothing to add, yet it still has to hide the window.
    list_select_item(sel()->list, 0, 0);  // "Synths:"
    module_selector_add_handler(sel(), nullptr, &wm);
    EXPECT_EQ(used_modules(), before);
    EXPECT_FALSE(f->visible);

    module_selector_create(0, main_win);
    EXPECT_EQ(frame(), f);
    EXPECT_TRUE(f->visible);
    int row = type_row();
    list_select_item(sel()->list, row, 0);
    key(sel()->list, KEY_ENTER, &wm);  // Enter in the list acts as OK
    // The result carries the chosen row after OK, in contrast to the -1 that the cancelling paths
    // leave.
    EXPECT_EQ(sel()->win->result, row);
    EXPECT_FALSE(f->visible);
    ASSERT_EQ(used_modules(), before + 1);
    // Adding also makes the new module the current one, which is how the test finds its slot.
    tembra_module* m = tembra_get_module(e->sel_module, e->net);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->handler, tembra_module_types()[row]);
    // Both expected values are multiples of 16. 300 lies between 288 and 304 and is nearer to 304;
    // 200 lies exactly halfway between 192 and 208 and goes up.
    EXPECT_EQ(m->x, 304) << "the pending position snapped to the grid";
    EXPECT_EQ(m->y, 208);
    // A single undo must bring the count back. If the add were spread over several undo steps, the
    // module could still be there after this call.
    execute_undo(&e->undo);
    EXPECT_EQ(used_modules(), before);
    execute_redo(&e->undo);
    EXPECT_EQ(used_modules(), before + 1);
}

TEST_F(ModuleSelector, ReplaceIsRefusedOnTheOutput) {
    // Slot 0 is the output. The refusal has to come before the window is made, so frame() is still
    // null afterwards.
    e->sel_module = 0;
    module_selector_create(1, main_win);
    EXPECT_EQ(frame(), nullptr);

    tembra_handler gen = tembra_find_type("Analog generator", e->net);
    ASSERT_GE(tembra_add_module(4, gen, nullptr, 0, 100, 100, 0, 125, 6, e->net), 0);
    e->sel_module = 4;
    module_selector_create(1, main_win);
    ASSERT_NE(frame(), nullptr);
    EXPECT_STREQ(frame()->children[0]->name, "Replace active module");
    // The row is searched by type name, so the test does not depend on where the type stands in
    // the table.
    int amp = -1;
    for (int r = 0; r < TEMBRA_TYPE_COUNT; r++)
        if (tembra_module_types()[r] && std::string(tembra_type_name(tembra_module_types()[r], e->net)) == "Amplifier") amp = r;
    list_select_item(sel()->list, amp, 0);
    int before = used_modules();
    module_selector_add_handler(sel(), nullptr, &wm);
    // The new module stands in the old one's slot and place.
    EXPECT_EQ(used_modules(), before);
    ASSERT_NE(tembra_get_module(4, e->net), nullptr);
    // The handler shows that the type really changed; an equal module count alone would also hold
    // if nothing had happened.
    EXPECT_EQ(e->net->modules[4].handler, tembra_module_types()[amp]);
    EXPECT_EQ(e->net->modules[4].x, 100);
    // Back in add mode the title follows.
    module_selector_create(0, main_win);
    // The window is the one already used for replacing, so its title has to be set on each opening
    // and not just when it is made.
    EXPECT_STREQ(frame()->children[0]->name, "New module");
}

// Cancel, Escape in the list and Load all close with result -1; Load hands
// the replace flag on.
TEST_F(ModuleSelector, CancelEscapeAndLoadClose) {
    // The load case opens the selector in replace mode, which is refused on the output, so another
    // module must be current.
    ASSERT_GE(tembra_add_module(4, nullptr, "Gen", TEMBRA_GENERATOR, 100, 100, 0, 125, 6, e->net), 0);
    e->sel_module = 4;
    int before = used_modules();
    struct Case {
        const char* name;
        int mode;
        // A plain function pointer, so the lambdas in the table cannot capture; the window manager
        // is passed in instead.
        void (*act)(module_selector_data*, window_manager*);
    };
    const Case cases[] = {
        {"escape in the list", 0, [](module_selector_data* s, window_manager* wm) { key(s->list, KEY_ESCAPE, wm); }},
        {"cancel", 0, [](module_selector_data* s, window_manager* wm) { send_event_now(s->win, EV_CLOSE_REQUEST, wm); }},
        {"load", 1,
         [](module_selector_data* s, window_manager* wm) {
             // The file dialog that follows is cancelled.
             mainwin::g_during_modal = [wm] {
                 // Looks up the file dialog by its handler and presses its cancel button. The
                 // return value tells whether a dialog was there to cancel.
                 fdialog_data* fd = fdialog_get_data(find_window_by_handler(wm->root, fdialog_handler));
                 if (fd) invoke_window_action(fd->cancel_button);
                 return fd != nullptr;
             };
             // The hook above has to be set before this call, since the file dialog comes up as a
             // result of it.
             module_selector_load_handler(s, s->load, wm);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        module_selector_create(c.mode, main_win);
        ASSERT_NE(sel(), nullptr);
        ASSERT_TRUE(frame()->visible);
        c.act(sel(), &wm);
        EXPECT_FALSE(frame()->visible);
        EXPECT_EQ(sel()->win->result, -1);
    }
    EXPECT_EQ(used_modules(), before);
}

// A text can match as a hexadecimal slot number or as part of a name, in either case of letters
// and with leading blanks ignored. "amp" gives slot 3 and not 0x20, because the lowest matching
// slot wins, and "lifi" matches in the middle of "Amplifier". Blank text finds nothing.
TEST_F(ModuleSelector, FindTable) {
    ASSERT_GE(tembra_add_module(3, nullptr, "Bass AMP", 0, 0, 0, 0, 125, 6, e->net), 0);
    ASSERT_GE(tembra_add_module(0x1A, nullptr, "Kick", 0, 0, 0, 0, 125, 6, e->net), 0);
    ASSERT_GE(tembra_add_module(0x20, nullptr, "Amplifier", 0, 0, 0, 0, 125, 6, e->net), 0);
    // Each Cyrillic letter takes two bytes in UTF-8, so folding case for ASCII letters alone would
    // not let the query in capitals match.
    ASSERT_GE(tembra_add_module(0x21, nullptr, "\xD0\x9F\xD0\xB8\xD0\xBB\xD0\xB0", 0, 0, 0, 0, 125, 6, e->net), 0);
    ASSERT_GE(tembra_add_module(0x1B3, nullptr, "Echo", 0, 0, 0, 0, 125, 6, e->net), 0);
    struct Case {
        const char* text;
        int slot;
    };
    const Case cases[] = {
        {"1a", 0x1A},      {"1A", 0x1A},   {"amp", 3},  {"aMp", 3},   {"  kick", 0x1A}, {"", -1},
        {"   ", -1},       {"zzz", -1},    {"1b3", 0x1B3}, {"lifi", 0x20},
        {"\xD0\x9F\xD0\x98\xD0\x9B", 0x21},  // upper-case Cyrillic finds the lower-case name
    };
    for (const Case& c : cases) EXPECT_EQ(zintra_find_module_by_text(c.text, e->net), c.slot) << c.text;
}

// The find window is made once; a match highlights and selects the module,
// no match changes nothing; Close hides it.
TEST_F(ModuleSelector, FindWindowSelectsTheFirstMatch) {
    ASSERT_GE(tembra_add_module(0x1A, nullptr, "Kick", TEMBRA_GENERATOR, 0, 0, 0, 125, 6, e->net), 0);
    show_zintra_find(main_win);
    window* f = d->find_win;
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->children[0]->name, "Find a module");
    auto* data = static_cast<zintra_find_data*>(f->children[0]->data);
    ASSERT_NE(data->text, nullptr);
    // The field has the focus as soon as the window opens, so the user can type at once.
    EXPECT_EQ(wm.focus, data->text);

    text_set_text(data->text, "nothing", &wm);
    zintra_find_text_handler(data, data->text, &wm);
    // A failed search must leave both the selection and the highlight alone; -1 means that no
    // module is highlighted.
    EXPECT_NE(e->sel_module, 0x1A);
    EXPECT_EQ(sound_net_get_view(main_win)->highlight_module, -1);

    text_set_text(data->text, "1a", &wm);
    zintra_find_text_handler(data, data->text, &wm);
    EXPECT_EQ(e->sel_module, 0x1A);
    EXPECT_EQ(sound_net_get_view(main_win)->highlight_module, 0x1A);
    // The selection is kept in the current slot number and in the module's own flag, and the two
    // have to agree.
    EXPECT_TRUE(tembra_get_module(0x1A, e->net)->flags & TEMBRA_SELECTED);

    ASSERT_NE(data->close_btn, nullptr);
    send_event_now(data->win, EV_CLOSE_REQUEST, &wm);
    EXPECT_FALSE(f->visible);
    show_zintra_find(main_win);
    EXPECT_EQ(d->find_win, f);
    EXPECT_TRUE(f->visible);

    // One Escape closes it, as opened (the field taking keys) and after typing.
    for (bool typing : {true, false}) {
        SCOPED_TRACE(typing ? "after typing" : "as opened");
        show_zintra_find(main_win);
        ASSERT_TRUE(f->visible);
        if (typing) key(data->text, 'k', &wm);
        // The key goes to whichever control has the focus, as a real key press would, and to the
        // text field if none has it.
        key(wm.focus ? wm.focus : data->text, KEY_ESCAPE, &wm);
        EXPECT_FALSE(f->visible);
    }
}

}  // namespace
