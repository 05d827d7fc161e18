// Detach, MetaModule and the delete dialog's answers on the main window.
#include <gtest/gtest.h>

#include <string>

#include "app/module_view/module_detach.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "tests/app/shell/dialog_driver.h"

namespace {

// Runs the MetaModule command and the delete dialog's handler on a net of two separate chains, g1
// -> x -> Output and g2 -> y -> Output. SetUp() boots the program and builds the chains; a test
// then picks modules with select(), runs the command and checks the net through used() and the
// link states. used() counts the Output module too, so it starts at 5.
class ModuleDetachUi : public mainwin::DialogDriver {
protected:
    int g1 = -1, g2 = -1, x = -1, y = -1;
    void SetUp() override {
        DialogDriver::SetUp();
        boot();
        ASSERT_NE(open_driven(), nullptr);
        tembra_net* net = e->net;
        auto add = [&](const char* type) {
            int s = tembra_add_module(-1, tembra_find_type(type, net), nullptr, 0, 10, 10, 0, 125, 6, net);
            tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, net);
            return s;
        };
        g1 = add("Analog generator"), g2 = add("Analog generator"), x = add("Amplifier"), y = add("Amplifier");
        // The destination comes first: g1 feeds x and g2 feeds y. The call toggles, so a repeat
        // would cut the link again.
        tembra_toggle_link(x, g1, net), tembra_toggle_link(y, g2, net);
        tembra_toggle_link(0, x, net), tembra_toggle_link(0, y, net);
    }
    void select(std::initializer_list<int> mods) {
        tembra_unselect_modules(e->net);
        for (int m : mods) tembra_set_module_flags(m, TEMBRA_SELECTED, 0, e->net);
    }
    int used() const {
        int n = 0;
        for (uint32_t i = 0; i < e->net->slot_count; i++) n += tembra_get_module(int(i), e->net) != nullptr;
        return n;
    }
};

TEST_F(ModuleDetachUi, MetaModuleRefusedThenMade) {
    // x and y sit in two unconnected chains, a topology the command refuses; all five modules must
    // stay.
    select({x, y});
    sound_net_make_metamodule(main_win);
    EXPECT_EQ(top_dialog_text().rfind("A MetaModule with this topology can't be created", 0), 0u) << top_dialog_text();
    EXPECT_EQ(used(), 5);
    answer(0);
    EXPECT_EQ(top_dialog(), nullptr);

    select({x});
    sound_net_make_metamodule(main_win);
    EXPECT_EQ(top_dialog(), nullptr);
    tembra_module* m = tembra_get_module(e->sel_module, e->net);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(tembra_type_name(m->handler, e->net), "MetaModule");
    EXPECT_TRUE(m->flags & TEMBRA_SELECTED);
    EXPECT_EQ(tembra_module_link_state(g1, e->sel_module, e->net), 2);  // g1 feeds it
}

TEST_F(ModuleDetachUi, DeleteDialogAnswers) {
    struct Case {
        int button;
        int left;
        bool g1_to_output;
    };
    // Yes is 0, Retain the links 1 and No 2; -1 is none of them. Only 1 joins g1 to the Output
    // once x is gone.
    const Case cases[] = {{2, 5, false}, {-1, 5, false}, {0, 4, false}, {1, 4, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.button);
        select({x});
        window* dlg = dialog_open(nullptr, "!Delete selected modules?", "Yes;Retain the links;No", 0, &wm);
        ASSERT_NE(dlg, nullptr);
        dlg->result = k.button;
        EXPECT_EQ(del_mod_dialog_action_handler(main_win, dlg, &wm), 1);
        EXPECT_EQ(used(), k.left);
        EXPECT_EQ(tembra_module_link_state(g1, 0, e->net) == 2, k.g1_to_output);
        // No and -1 delete nothing, so only the other two answers leave a step to take back before
        // the next round.
        if (k.left != 5) execute_undo(&e->undo);
        EXPECT_EQ(used(), 5);
        remove_window(dlg, &wm);
    }
}

}  // namespace
