// MetaModule's window and its user controller editor: the window's life,
// counting, ordering, naming and linking user controllers, Escape in the
// lists, the option menu's controllers and Load's error dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/module_view/module_view_state.h"
#include "engine/controls/dialog.h"
#include "engine/controls/list.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/text.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "guirig.h"
#include "synth/modules/control/tembra_control.h"
#include "app/module_windows/tembra_control_gui.h"
#include "synth/modules/control/tembra_metamodule.h"
#include "synth/project/zintra_files.h"

namespace {

const char* app_text(unsigned id) {
    switch (id) {
    case 574: return "Can't load";
    case 575: return "Can't save";
    default: return "";
    }
}

class MetaModuleGui : public gui::Rig {
protected:
    void SetUp() override {
        Rig::SetUp();
        tembra_app.get_text = app_text;
        slot = add(tembra_metamodule);
        win = own(slot);
        ASSERT_NE(win, nullptr);
        g = static_cast<metamodule_gui_data*>(win->data);
        u = metamodule_user_ctls_of(slot, net);
        ASSERT_NE(u, nullptr);
        m = tembra_get_module(slot, net);
        d = static_cast<metamodule_data*>(m->data);
        inner = d->sub->engines[0]->net;
        // Two inner modules with controllers: 1 and 2 (0 is the Output).
        for (int i = 0; i < 2; i++) {
            const int s = tembra_add_module(-1, tembra_multictl, "Inner", 0, 0, 0, 0, 125, 6, inner);
            tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, inner);
        }
        metamodule_refresh_user_ctls_window(slot, net);
    }
    int user_count() { return metamodule_options(m)[METAMODULE_OPT_COUNT]; }
    int selected() { return list_get_selected(u->list); }
    void select(int row) { list_select_item(u->list, row, 0); }
    void press(window* b) { metamodule_user_ctl_btn_handler(u, b, &wm); }
    void name(int row, const char* text) {
        select(row);
        text_set_text(u->name, text, &wm);
        metamodule_user_ctl_name_handler(u, u->name, &wm);
    }
    void link(int row, int module_row, int ctl_row = -1) {
        select(row);
        metamodule_refresh_user_ctls_window(slot, net);
        list_select_item(u->modules, module_row, 0);
        metamodule_link_module_handler(u, u->modules, &wm);
        if (ctl_row >= 0) {
            list_select_item(u->ctls, ctl_row, 0);
            metamodule_link_ctl_handler(u, u->ctls, &wm);
        }
    }
    std::string shown(int n) {
        const char* t = m->ctls[METAMODULE_FIRST_USER + n].name;
        return t ? t : "";
    }
    std::string dialog_text(window* w = nullptr) {
        if (!w) w = root;
        if (w->handler == dialog_handler && !(w->flags & WIN_REMOVED)) {
            dialog_data* dd = dialog_get_data(w);
            if (dd && dd->text) return dd->text;
        }
        for (int i = 0; i < w->children_count; i++)
            if (std::string t = dialog_text(w->children[i]); !t.empty()) return t;
        return "";
    }
    bool editor_shown() { return g->user_ctls_frame->visible != 0; }

    int slot = -1;
    window* win = nullptr;
    metamodule_gui_data* g = nullptr;
    metamodule_user_ctls_data* u = nullptr;
    tembra_module* m = nullptr;
    metamodule_data* d = nullptr;
    tembra_net* inner = nullptr;
};

// Naming a user controller creates its name chunk, which may move the
// chunk table the render reads: only under the sound lock.
struct chunk_watch {
    tembra_net* net = nullptr;
    int slot = 0, chunk = 0, depth = 0;
    void* at_unlock = nullptr;  // the chunk when the lock was last released
    bool changed_unlocked = false;
    void* now() const { return tembra_get_chunk(slot, chunk, net); }
    static int cb(int op, void* object, zintra_engine*) {
        auto* w = static_cast<chunk_watch*>(object);
        if (op == ZINTRA_SOUND_LOCK && w->depth++ == 0 && w->now() != w->at_unlock) w->changed_unlocked = true;
        if (op == ZINTRA_SOUND_UNLOCK && --w->depth == 0) w->at_unlock = w->now();
        return 0;
    }
};

TEST_F(MetaModuleGui, NamingAUserControllerChangesChunksUnderTheSoundLock) {
    press(u->plus);
    chunk_watch w{net, slot, METAMODULE_NAME_CHUNK, 0, tembra_get_chunk(slot, METAMODULE_NAME_CHUNK, net), false};
    host->sound_ctl = chunk_watch::cb;
    host->ctl_object = &w;
    name(0, "Cutoff");
    host->sound_ctl = nullptr;
    ASSERT_NE(w.now(), nullptr);
    EXPECT_FALSE(w.changed_unlocked);
    EXPECT_EQ(w.now(), w.at_unlock);
}

TEST_F(MetaModuleGui, WindowLivesWithTheModuleAtItsWantedHeight) {
    EXPECT_STREQ(win->name, "MetaModule GUI");
    EXPECT_EQ(module_view_state_of(net, slot)->own_window_ysize, 2 * (wm.text_field_ysize + wm.interval) + 2 * wm.control_size);
    EXPECT_EQ(win->ysize, module_view_state_of(net, slot)->own_window_ysize);
    EXPECT_FALSE(editor_shown());
    EXPECT_EQ(scrollbar_get_value(u->count), 3) << "setup shows the user controller count";
    // Drawing with an input module that has an input link shows the warning;
    // pointer events are swallowed.
    tembra_send_ctl(slot, METAMODULE_INPUT, 1, net);
    tembra_toggle_link(1, 2, inner);
    redraw(slot);
    window_event ev{};
    ev.target = win;
    for (int type = EV_POINTER_DOWN; type <= EV_POINTER2_MOVE; type++) {
        ev.type = type;
        EXPECT_EQ(metamodule_gui_handler(&ev, &wm), 1);
    }
    // Controllers shows and hides the editor.
    metamodule_ctls_btn_handler(g, g->ctls, &wm);
    EXPECT_TRUE(editor_shown());
    draw_window(u->win, &wm);
    metamodule_ctls_btn_handler(g, g->ctls, &wm);
    EXPECT_FALSE(editor_shown());

    tembra_remove_module(slot, net);
    EXPECT_EQ(count(metamodule_gui_handler), 0);
    EXPECT_EQ(count(metamodule_user_ctls_handler), 0);
    tembra_app.owner_wm = nullptr;
    EXPECT_EQ(own(tembra_add_module(-1, tembra_metamodule, nullptr, 0, 0, 0, 0, 125, 6, net)), nullptr);
}

TEST_F(MetaModuleGui, PlusMinusUpDownKeepRowsInRange) {
    // Names to follow the rows by.
    name(0, "a");
    name(1, "b");
    name(2, "c");
    EXPECT_EQ(shown(0) + shown(1) + shown(2), "abc");

    // Up on row 0 and Down on the last row change nothing.
    select(0);
    press(u->up);
    EXPECT_EQ(selected(), 0);
    select(2);
    press(u->down);
    EXPECT_EQ(selected(), 2);
    EXPECT_EQ(shown(0) + shown(1) + shown(2), "abc");
    select(1);
    press(u->up);
    EXPECT_EQ(selected(), 0);
    EXPECT_EQ(shown(0) + shown(1) + shown(2), "bac");

    // "-" on the last row keeps the selection on the new last row.
    select(2);
    press(u->minus);
    EXPECT_EQ(user_count(), 2);
    EXPECT_EQ(selected(), 1);
    EXPECT_EQ(m->ctl_count, uint32_t(METAMODULE_FIRST_USER + 2));
    EXPECT_EQ(scrollbar_get_value(u->count), 2);
    // Down to the only row; "-" there leaves no selection, and the name
    // field and buttons then touch nothing.
    press(u->minus);
    press(u->minus);
    EXPECT_EQ(user_count(), 0);
    EXPECT_EQ(selected(), -1);
    text_set_text(u->name, "zz", &wm);
    metamodule_user_ctl_name_handler(u, u->name, &wm);
    for (window* b : {u->up, u->down, u->minus}) press(b);
    EXPECT_EQ(tembra_get_chunk(slot, METAMODULE_NAME_CHUNK - 1, net), nullptr);
    EXPECT_EQ(user_count(), 0);
    EXPECT_EQ(m->ctl_count, uint32_t(METAMODULE_FIRST_USER));

    // "+" with none creates controller 0.
    press(u->plus);
    EXPECT_EQ(user_count(), 1);
    EXPECT_EQ(selected(), 0);
    EXPECT_EQ(m->ctl_count, uint32_t(METAMODULE_FIRST_USER + 1));
}

TEST_F(MetaModuleGui, PlusAtNinetySixShiftsAndDropsTheLast) {
    scrollbar_set_value(u->count, 96);
    metamodule_ctls_num_handler(u, u->count, &wm);
    ASSERT_EQ(user_count(), 96);
    name(95, "last");
    name(94, "before");
    name(0, "first");
    select(0);
    press(u->plus);
    EXPECT_EQ(user_count(), 96);
    EXPECT_EQ(selected(), 0);
    EXPECT_EQ(shown(0), "");
    EXPECT_EQ(shown(1), "first");
    EXPECT_EQ(shown(95), "before");
    EXPECT_EQ(m->ctl_count, uint32_t(METAMODULE_CTLS));

    // The count bar at 0 hides every user controller.
    scrollbar_set_value(u->count, 0);
    metamodule_ctls_num_handler(u, u->count, &wm);
    EXPECT_EQ(user_count(), 0);
    EXPECT_EQ(m->ctl_count, uint32_t(METAMODULE_FIRST_USER));
    EXPECT_EQ(tlist_get_count(list_get_tlist(u->list)), 0);
}

TEST_F(MetaModuleGui, NamesGroupsAndLinks) {
    tembra_module* t = tembra_get_module(2, inner);
    ASSERT_NE(t, nullptr);
    // Module list: "-", "01.Inner", "02.Inner"; row 2 is module 2.
    link(0, 2, 3);
    EXPECT_EQ(metamodule_link(m, 0), 2u | (3u << 16));
    EXPECT_EQ(shown(0), t->ctls[3].name) << "an unnamed controller shows the linked one's name";
    EXPECT_EQ(m->ctls[METAMODULE_FIRST_USER].max, t->ctls[3].max);
    // Linking a module starts at its controller 0; the "-" row unlinks.
    link(0, 1);
    EXPECT_EQ(metamodule_link(m, 0), 1u);
    link(0, 0);
    EXPECT_EQ(metamodule_link(m, 0), 0u);
    EXPECT_EQ(shown(0), "");

    // "@3" puts the controller in group 3 without those characters; an
    // empty name goes back to the linked controller's.
    link(1, 2, 0);
    name(1, "@3x");
    EXPECT_EQ(shown(1), "x");
    EXPECT_EQ(m->ctls[METAMODULE_FIRST_USER + 1].group, 3);
    metamodule_refresh_user_ctls_window(slot, net);
    EXPECT_STREQ(text_get_text(u->name), "@3x");
    name(1, "");
    EXPECT_EQ(shown(1), t->ctls[0].name);
    EXPECT_EQ(m->ctls[METAMODULE_FIRST_USER + 1].group, 2);
}

// Every edit in the editor changes what the project saves: the project
// counts as changed (the session save reads that count); choosing a row
// changes nothing.
TEST_F(MetaModuleGui, EditsCountAsProjectChanges) {
    press(u->plus);
    const struct {
        const char* edit;
        std::function<void()> run;
        bool counts;
    } edits[] = {
        {"plus", [&] { select(0); press(u->plus); }, true},
        {"choose a row", [&] { select(0); metamodule_user_ctl_select_handler(u, u->list, &wm); }, false},
        {"link", [&] { link(0, 2, 3); }, true},
        {"name", [&] { name(0, "x"); }, true},
        {"down", [&] { select(0); press(u->down); }, true},
        {"count", [&] { scrollbar_set_value(u->count, 5); metamodule_ctls_num_handler(u, u->count, &wm); }, true},
        {"minus", [&] { select(0); press(u->minus); }, true},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.edit);
        const int32_t before = host->changes.load();
        edit.run();
        EXPECT_EQ(host->changes.load() != before, edit.counts);
    }
}

TEST_F(MetaModuleGui, EscapeInAnyListHidesTheEditor) {
    const struct {
        window* metamodule_user_ctls_data::*list;
        window_action_handler fn;
    } cases[] = {
        {&metamodule_user_ctls_data::list, metamodule_user_ctl_select_handler},
        {&metamodule_user_ctls_data::modules, metamodule_link_module_handler},
        {&metamodule_user_ctls_data::ctls, metamodule_link_ctl_handler},
    };
    link(0, 2, 1);
    for (const auto& c : cases) {
        metamodule_ctls_btn_handler(g, g->ctls, &wm);
        ASSERT_TRUE(editor_shown());
        window* list = u->*c.list;
        static_cast<list_data*>(list->data)->last_action = LIST_ACTION_ESCAPE;
        c.fn(u, list, &wm);
        EXPECT_FALSE(editor_shown());
        static_cast<list_data*>(list->data)->last_action = LIST_ACTION_NONE;
    }
    EXPECT_EQ(metamodule_link(m, 0), 2u | (1u << 16)) << "Escape changes no link";
    // Close hides it too.
    metamodule_ctls_btn_handler(g, g->ctls, &wm);
    metamodule_user_ctls_close_handler(u, u->close, &wm);
    EXPECT_FALSE(editor_shown());
}

TEST_F(MetaModuleGui, OptionMenuLinesSendTheirSwitches) {
    // Each line sends its switch with the toggled state; "Event output"
    // sends the stored "off" byte.
    for (int line = 0; line < METAMODULE_MENU_LINES; line++) {
        const int before = metamodule_menu_ticked(line, slot, net);
        const metamodule_menu_choice c = metamodule_menu_choice_of(line, slot, net);
        EXPECT_EQ(c.ctl, 126 - line);
        tembra_send_ctl(slot, c.ctl, c.value, net);
        EXPECT_NE(metamodule_menu_ticked(line, slot, net), before) << "line " << line;
    }
    EXPECT_EQ(metamodule_menu_choice_of(8, slot, net).ctl, -1);
}

TEST_F(MetaModuleGui, LoadFailureShowsTheErrorAndKeepsTheProject) {
    const std::string dir = std::filesystem::temp_directory_path().string() + "/mm_gui_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    // A saved inner project with its modules loads back.
    const std::string good = dir + "/inner.zintra";
    ASSERT_EQ(metamodule_gui_save_file(g, good.c_str(), &wm), 0);
    ASSERT_EQ(metamodule_gui_load_file(g, good.c_str(), &wm), 0);
    EXPECT_GT(d->loaded_size, 0);
    EXPECT_NE(tembra_get_module(2, d->sub->engines[0]->net), nullptr);
    EXPECT_EQ(dialog_text(), "");
    const int32_t size = d->loaded_size;
    // A file that is no project: the error names it, nothing changes.
    const std::string bad = dir + "/bad.zintra";
    {
        const int fd = tfs_open(nullptr, bad.c_str(), "wb");
        ASSERT_NE(fd, 0);
        tfs_write("nonsense", 1, 8, fd);
        tfs_close(fd);
    }
    const int err = metamodule_gui_load_file(g, bad.c_str(), &wm);
    EXPECT_NE(err, 0);
    EXPECT_NE(dialog_text().find(std::to_string(err) + ". Can't load bad.zintra"), std::string::npos) << dialog_text();
    EXPECT_EQ(d->loaded_size, size);
    EXPECT_NE(tembra_get_module(2, d->sub->engines[0]->net), nullptr);
    std::filesystem::remove_all(dir);
}

// An inner project that cannot be written: the error shows, and the module
// is written with the inner project it had, never an empty one.
TEST_F(MetaModuleGui, SaveFailureShowsTheErrorAndKeepsTheInnerProject) {
    auto project_chunk = [&] {
        auto* p = static_cast<const uint8_t*>(tembra_get_chunk(slot, 0, net));
        return p ? std::vector<uint8_t>(p, p + tmem_get_size(p)) : std::vector<uint8_t>{};
    };
    auto save = [&] {
        tembra_send_cmd(slot, TEMBRA_CMD_BEFORE_SAVE, net);
        std::vector<uint8_t> b = project_chunk();
        tembra_send_cmd(slot, TEMBRA_CMD_AFTER_SAVE, net);
        return b;
    };
    const std::vector<uint8_t> first = save();
    ASSERT_GT(first.size(), 8u);
    EXPECT_EQ(dialog_text(), "");
    tembra_add_module(-1, tembra_multictl, "Third", 0, 0, 0, 0, 125, 6, inner);

    zintra_engine* e = d->sub->engines[0];
    e->net = nullptr;  // the saver refuses an engine without a network
    EXPECT_EQ(save(), first);
    EXPECT_EQ(save(), first) << "also at the next save";
    e->net = inner;
    EXPECT_NE(dialog_text().find("MetaModule " + std::to_string(slot) + " save error"), std::string::npos)
        << dialog_text();
    const std::vector<uint8_t> second = save();
    EXPECT_GT(second.size(), first.size()) << "the inner project as it is now";
}

}  // namespace
