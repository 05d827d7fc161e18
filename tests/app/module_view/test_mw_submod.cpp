// The "submod ctl" panel and its "List of submodules" window, on the main
// window (the application fills the controller-bar setup the panel uses).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "../shell/dialog_driver.h"
#include "engine/controls/button.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/list.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/text.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tthread.h"
#include "app/module_view/tembra_submod.h"
#include "synth/net/tembra_text.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"

namespace {

// Codes the panel reported to its owner.
std::vector<int> g_codes;
// The panel hands its report over as its own window result, so g_codes holds the codes in the
// order they were sent. Tests clear it before the step they check.
int owner_action(void*, window* win, window_manager*) {
    g_codes.push_back(win->result);
    return 0;
}

// An inner module that notes, for every controller command, whether the
// owner's mutex was held against other threads at that moment.
tmutex* g_owner_mutex = nullptr;
// One entry for each controller command, in step with g_values: entry i of both belongs to the
// same command.
std::vector<bool> g_held;
std::vector<int> g_values;
// The lock is tried from a second thread because a try by the calling thread would not show
// whether others are kept out. A result other than 0 means the mutex was busy; 0 means the helper
// thread got it and has to give it back at once.
intptr_t probe_handler(int slot, const tembra_event* ev, tembra_net* net) {
    if (ev->command == TEMBRA_CMD_CTL) {
        bool held = false;
        std::thread t([&] {
            held = tmutex_trylock(g_owner_mutex) != 0;
            if (!held) tmutex_unlock(g_owner_mutex);
        });
        // The helper thread writes held by reference, so it has to end before the value is read
        // and before the local goes out of scope.
        t.join();
        g_held.push_back(held);
        g_values.push_back(ev->arg2);
    }
    return tembra_default_handler(slot, ev, net);
}

class Submod : public mainwin::DialogDriver {
protected:
    void SetUp() override {
        DialogDriver::SetUp();
        boot(480, 360);
        ASSERT_NE(open_driven(), nullptr);
        net = e->net;
        // The owner gets a mutex of its own through TEMBRA_OWN_MUTEX, which is the one the probe
        // tests. It has to exist before the panel, which is given its slot number.
        owner = tembra_add_module(-1, tembra_default_handler, "Owner", TEMBRA_OWN_MUTEX, 0, 0, 0, 125, 6, net);
        ASSERT_GT(owner, 0);
        g_owner_mutex = tembra_get_module_mutex(owner, net);
        ASSERT_NE(g_owner_mutex, nullptr);
        // The panel takes the address of holder, not its value: a sub-engine the panel creates or
        // removes shows up in the fixture, and one a test stores there is seen by the panel. The 2
        // is the number of inner modules.
        panel = submod_ctl_new("Eff.module", 0, 0, main_win->xsize / 2, 4 * wm.control_size, main_win, net, owner, 2,
                               0x200, &holder, &wm);
        ASSERT_NE(panel, nullptr);
        set_window_action_handler(panel, owner_action, nullptr);
        show_window(panel);
        recalc_regions(&wm);
        // The three vectors are globals that outlive a test. Clearing them after the panel is made
        // leaves only what the test body causes.
        g_codes.clear();
        g_held.clear();
        g_values.clear();
        types = tembra_effect_types(&type_count);
    }
    void TearDown() override {
        // The panel goes first because it reaches the sub-engine through the address of holder.
        // The base class comes last, as the owner and its network are still needed until then. A
        // test that removes the panel itself sets the pointer to null to skip this.
        if (panel) remove_window(panel, &wm);
        tembra_zintra_remove(holder);
        holder = nullptr;
        DialogDriver::TearDown();
    }
    submod_ctl_data* p() const { return submod_ctl_get_data(panel); }
    bool shown(window* w) const { return w && !(w->flags & WIN_HIDDEN) && w->visible; }
    tembra_net* inner_net() const { return holder && holder->engines[0] ? holder->engines[0]->net : nullptr; }
    // The list window's answer, as its buttons give it.
    void choose(int result) {
        window* inner = find_window_by_handler(p()->list_win ? p()->list_win : root, submod_list_handler);
        if (!inner) {
            // Not opened yet: the action handler alone.
            window fake{};
            // Only the result is filled in, standing for the list window's answer: a row number or
            // one of the SUBMOD_LIST codes.
            fake.result = result;
            submod_list_action_handler(p(), &fake, &wm);
            return;
        }
        inner->result = result;
        invoke_window_action(inner);
    }
    window* open_list() {
        invoke_window_action(p()->type_button);
        // This is the inner window, whose data is the submod_list_data; the frame around it is
        // p()->list_win.
        return p()->list_win ? find_window_by_handler(p()->list_win, submod_list_handler) : nullptr;
    }

    tembra_net* net = nullptr;
    int owner = 0;
    tembra_subengine* holder = nullptr;
    window* panel = nullptr;
    const tembra_handler* types = nullptr;
    int type_count = 0;
};

TEST_F(Submod, WithoutInnerModuleShowsNoneAndHidesBothBars) {
    EXPECT_STREQ(button_get_extra_text(p()->type_button), tembra_text(173));
    EXPECT_FALSE(shown(p()->selector));
    EXPECT_FALSE(shown(p()->value_bar));
    // A holder whose inner network has only the Output shows the same.
    holder = tembra_zintra_new(net, owner, 1, 0x200);
    EXPECT_EQ(tembra_submod_reinit(panel, SUBMOD_REFRESH_ALL, 1), 0);
    EXPECT_STREQ(button_get_extra_text(p()->type_button), tembra_text(173));
    EXPECT_FALSE(shown(p()->selector));
    // Not a panel.
    EXPECT_EQ(tembra_submod_reinit(main_win, SUBMOD_REFRESH_ALL, 1), 0);
}

TEST_F(Submod, ChoosingATypeCreatesTheSubengineAndFillsThePanel) {
    ASSERT_GT(type_count, 2);
    choose(2);
    ASSERT_NE(holder, nullptr);
    tembra_module* m = tembra_subengine_module(holder);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->handler, types[2]);
    // Inner modules start at slot 1, so a panel made for two of them fills slots 1 and 2 and
    // leaves 3 empty.
    EXPECT_NE(tembra_get_module(2, inner_net()), nullptr) << "the panel's module count";
    EXPECT_EQ(tembra_get_module(3, inner_net()), nullptr);
    EXPECT_STREQ(button_get_extra_text(p()->type_button), m->name);
    EXPECT_TRUE(shown(p()->selector));
    EXPECT_TRUE(shown(p()->value_bar));
    EXPECT_EQ(g_codes, std::vector<int>{SUBMOD_CTL_CHANGED});

    // Another type replaces the module in the same sub-engine.
    tembra_subengine* before = holder;
    // The pointer has to stay the same while the handler changes: a new type swaps the modules and
    // does not rebuild the sub-engine.
    choose(1);
    EXPECT_EQ(holder, before);
    EXPECT_EQ(tembra_subengine_module(holder)->handler, types[1]);
    // A row past the list changes nothing.
    g_codes.clear();
    // Rows count from 0, so type_count is the first number without a type.
    choose(type_count);
    EXPECT_TRUE(g_codes.empty());
}

TEST_F(Submod, DeleteAsksAndOnlyYesRemoves) {
    // Without a sub-engine: no question, nothing reported.
    choose(SUBMOD_LIST_DELETE);
    EXPECT_EQ(top_dialog(), nullptr);
    EXPECT_TRUE(g_codes.empty());

    choose(1);
    g_codes.clear();
    // The answer is set up before the call, because the question is already open and waiting by
    // the time choose could return.
    answer_next(1);  // No
    choose(SUBMOD_LIST_DELETE);
    EXPECT_NE(holder, nullptr);
    EXPECT_NE(tembra_subengine_module(holder), nullptr);
    EXPECT_TRUE(g_codes.empty());

    answer_next(0);  // Yes
    choose(SUBMOD_LIST_DELETE);
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(g_codes, std::vector<int>{SUBMOD_CTL_CHANGED});
    EXPECT_STREQ(button_get_extra_text(p()->type_button), tembra_text(173));
    EXPECT_FALSE(shown(p()->selector));
}

TEST_F(Submod, SaveWithoutInnerModuleOpensNoDialog) {
    choose(SUBMOD_LIST_SAVE);
    EXPECT_EQ(find_window_by_handler(root, fdialog_handler), nullptr);
    holder = tembra_zintra_new(net, owner, 1, 0x200);
    choose(SUBMOD_LIST_SAVE);
    EXPECT_EQ(find_window_by_handler(root, fdialog_handler), nullptr);
    EXPECT_TRUE(g_codes.empty());
}

TEST_F(Submod, SavedModuleLoadsBackThroughTheFileDialog) {
    choose(3);
    tembra_module* m = tembra_subengine_module(holder);
    ASSERT_NE(m, nullptr);
    // The name is the marker: finding it again after loading shows that the module came from the
    // file and not from the type's defaults.
    tembra_rename_module(1, "Saved fx", inner_net());
    const std::string dir = ::testing::TempDir();
    const std::string name = "submod_test.zinsynth";
    std::remove((dir + "/" + name).c_str());  // no overwrite question
    auto pick = [&](const std::string& file) {
        // Directory and file name are captured by copy since the hook runs after pick has
        // returned. Returning false keeps it waiting until the dialog exists.
        mainwin::g_during_modal = [this, dir, file] {
            fdialog_data* fd = fdialog_get_data(find_window_by_handler(wm.root, fdialog_handler));
            if (!fd) return false;
            fdialog_set_path(fd, dir.c_str());
            text_set_text(fd->name_field, file.c_str(), &wm);
            fdialog_choose(fd->win, fd->ok_button, &wm);
            return true;
        };
    };
    pick(name);
    choose(SUBMOD_LIST_SAVE);
    // The single code comes from choose(3) above.
    EXPECT_TRUE(g_codes.size() == 1) << "save reports nothing";
    int fd = tfs_open(nullptr, (dir + "/" + name).c_str(), "rb");
    ASSERT_NE(fd, 0);
    tfs_close(fd);

    // Another type is put in between, so that types[3] after loading cannot be a leftover.
    choose(1);
    ASSERT_NE(tembra_subengine_module(holder)->handler, types[3]);
    g_codes.clear();
    pick(name);
    choose(SUBMOD_LIST_LOAD);
    tembra_module* back = tembra_subengine_module(holder);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->handler, types[3]);
    EXPECT_STREQ(back->name, "Saved fx");
    EXPECT_NE(tembra_get_module(2, inner_net()), nullptr) << "loaded once per inner module";
    EXPECT_EQ(g_codes, std::vector<int>{SUBMOD_CTL_CHANGED});
}

TEST_F(Submod, SelectedControllerAccessors) {
    EXPECT_EQ(submod_ctl_get_value(main_win), -1);
    EXPECT_EQ(submod_ctl_set_value(main_win, 3), -1);
    EXPECT_EQ(submod_ctl_get_value(nullptr), -1);
    // A type with a few controllers.
    int ctls = 0;
    // The loop stops at the first type with three controllers or more and leaves it chosen in the
    // panel.
    for (int i = 1; i < type_count && ctls < 3; i++) {
        choose(i);
        ctls = int(tembra_subengine_module(holder)->ctl_count);
    }
    ASSERT_GT(ctls, 2);
    struct {
        // The number asked for and the one read back, which is held within 0 and ctls - 1. With 3
        // controllers, asking for 13 gives 2 and asking for -5 gives 0.
        int set, get;
    } cases[] = {{1, 1}, {0, 0}, {ctls + 10, ctls - 1}, {-5, 0}};
    for (auto c : cases) {
        EXPECT_EQ(submod_ctl_set_value(panel, c.set), 0) << "nothing shown or hidden";
        EXPECT_EQ(submod_ctl_get_value(panel), c.get) << c.set;
    }
    // Choosing a controller on the selector reports code 6.
    g_codes.clear();
    scrollbar_set_value(p()->selector, 1);
    invoke_window_action(p()->selector);
    EXPECT_EQ(g_codes, std::vector<int>{SUBMOD_CTL_SELECTED});
}

TEST_F(Submod, ValueBarSendsTheScaledValueToEveryInnerModuleUnderTheOwnersMutex) {
    holder = tembra_zintra_new(net, owner, 1, 0x200);
    tembra_subengine_set_module(probe_handler, nullptr, 0, 2, holder);
    for (int s = 1; s <= 2; s++)
        tembra_register_ctl(s, "Level", "%", 100, 300, 100, 0, nullptr, -1, 0, inner_net());
    // The sub-engine was stored without the panel's help, so the panel has to be refilled before
    // its value bar appears.
    tembra_submod_reinit(panel, SUBMOD_REFRESH_ALL, 1);
    ASSERT_TRUE(shown(p()->value_bar));
    scrollbar_set_value(p()->value_bar, 50);
    invoke_window_action(p()->value_bar);
    // The bar's position 50 is not the value sent: the controller runs from 100 to 300, and the
    // expected number comes from the scaling function.
    const int want = tembra_get_scaled_ctl_value(1, 0, 50, 1, inner_net());
    EXPECT_EQ(g_values, (std::vector<int>{want, want}));
    EXPECT_EQ(g_held, (std::vector<bool>{true, true}));
    EXPECT_EQ(g_codes, std::vector<int>{SUBMOD_CTL_VALUE_SENT});
    EXPECT_EQ(tmutex_trylock(g_owner_mutex), 0);
    tmutex_unlock(g_owner_mutex);

    // Without a sub-engine the bar sends nothing.
    tembra_zintra_remove(holder);
    // The panel reads this pointer at its next action, so it must not keep pointing at the removed
    // sub-engine.
    holder = nullptr;
    g_values.clear();
    g_codes.clear();
    invoke_window_action(p()->value_bar);
    EXPECT_TRUE(g_values.empty());
    EXPECT_TRUE(g_codes.empty());
}

TEST_F(Submod, ListWindowRowsSelectionAndButtons) {
    choose(0);  // the first type: the list opens without a selection
    window* list_win = open_list();
    ASSERT_NE(list_win, nullptr);
    auto* l = static_cast<submod_list_data*>(list_win->data);
    tlist* t = list_get_tlist(l->list);
    ASSERT_EQ(tlist_get_count(t), type_count);
    // Row i is type i, which is why a row number can serve as the answer.
    for (int i = 0; i < type_count; i++) EXPECT_STREQ(tlist_get_item(i, t), tembra_type_name(types[i], nullptr));
    EXPECT_EQ(list_get_selected(l->list), -1);
    EXPECT_TRUE(shown(p()->list_win));
    EXPECT_EQ(root->children[root->children_count - 1], p()->list_win);

    // Cancel hides the window and chooses nothing.
    g_codes.clear();
    invoke_window_action(l->cancel);
    drain();
    EXPECT_FALSE(shown(p()->list_win));
    EXPECT_TRUE(g_codes.empty());

    // The current type is preselected when it is not the first row.
    choose(2);
    // Closing only hides the window, so l from the first opening is still valid here and below.
    open_list();
    EXPECT_EQ(list_get_selected(l->list), 2);
    // OK takes the selected row.
    list_select_item(l->list, 1, 1);
    g_codes.clear();
    invoke_window_action(l->ok);
    drain();
    EXPECT_EQ(tembra_subengine_module(holder)->handler, types[1]);
    EXPECT_FALSE(shown(p()->list_win));
    EXPECT_EQ(g_codes, std::vector<int>{SUBMOD_CTL_CHANGED});

    // Escape in the list only closes it; Enter acts as OK.
    open_list();
    g_codes.clear();
    // The list's action handler tells the keys apart by last_action, so the test sets it by hand
    // in place of a key press.
    static_cast<list_data*>(l->list->data)->last_action = LIST_ACTION_ESCAPE;
    invoke_window_action(l->list);
    drain();
    EXPECT_FALSE(shown(p()->list_win));
    EXPECT_TRUE(g_codes.empty());
    open_list();
    list_select_item(l->list, 3, 1);
    static_cast<list_data*>(l->list->data)->last_action = LIST_ACTION_ENTER;
    invoke_window_action(l->list);
    drain();
    EXPECT_EQ(tembra_subengine_module(holder)->handler, types[3]);
}

TEST_F(Submod, PendingRefreshIsTakenWhenThePanelDraws) {
    choose(1);
    tembra_rename_module(1, "Renamed", inner_net());
    holder->refresh.store(SUBMOD_REFRESH_NAME, std::memory_order_relaxed);
    // Renaming and storing the flag leave the button's text alone; drawing the panel takes the
    // flag, updates the name and sets the flag back to 0.
    draw_window(panel, &wm);
    EXPECT_STREQ(button_get_extra_text(p()->type_button), "Renamed");
    EXPECT_EQ(holder->refresh.load(), 0u);
}

TEST_F(Submod, ClosingThePanelRemovesItsListWindow) {
    open_list();
    // The frame is a child of the root window and not of the panel, so it does not go as one of
    // the panel's children; closing the panel has to remove it.
    window* frame = p()->list_win;
    ASSERT_NE(frame, nullptr);
    // The window's memory may be used again after removal. A changed id then proves the old frame
    // gone just as well as the flag does.
    const uint16_t id = frame->id;
    remove_window(panel, &wm);
    panel = nullptr;
    EXPECT_TRUE((frame->flags & WIN_REMOVED) || frame->id != id);
}

}  // namespace
