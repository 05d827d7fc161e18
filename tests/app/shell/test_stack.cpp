// The session stack: file names, the start-up scan, entering and leaving a
// MetaModule, the session save at close and the autosave timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/zintra_app.h"
#include "app/shell/zintra_proj.h"
#include "app/shell/zintra_stack.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "mainwin_fixture.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/modules/control/tembra_metamodule.h"
#include "synth/project/zintra_files.h"
#include "temp_cwd.h"
#include "tests/support/testsupport.h"

namespace {

class Stack : public mainwin::CwdMainWin {
protected:
    void start(const std::string& config = "") {
        boot(320, 240, config);
        ASSERT_NE(open(), nullptr);
    }
    std::string file(int level) const {
        return mainwin::private_dir() + ".zintra_prev_session" + (level ? std::to_string(level) : "") + ".zintra";
    }
    void touch(int level) const { testsupport::write_file(file(level), "x", 1); }
    bool back_shown() const { return !(d->back_btn->flags & WIN_HIDDEN); }
    int patterns(zintra_engine* x) const {
        int n = 0;
        for (int i = 0; i < x->slot_count; i++) n += x->patterns[i] != nullptr;
        return n;
    }
    void mark_saved() {
        e->saved_changes = e->changes.load();
        e->save_word = e->net->cmd_counter;
    }
    // The bytes a project file of the engine holds.
    std::vector<uint8_t> project_bytes(zintra_engine* x) {
        const std::string p = dir + "cmp.zintra";
        EXPECT_EQ(zintra_save_proj_to_file(p.c_str(), 0, x), 0);
        return testsupport::read_file(p);
    }
};

TEST_F(Stack, FileNames) {
    start();
    struct Case {
        int level, id;
        const char* name;
    } cases[] = {
        {0, 0, "4:/.zintra_prev_session.zintra"},
        {2, 0, "4:/.zintra_prev_session2.zintra"},
        {1, 0x2a, "4:/.zintra_prev_session_2a_1.zintra"},
        {0, 0x2a, "4:/.zintra_prev_session_2a_.zintra"},
    };
    for (const Case& c : cases) {
        wm.entry.app_id = c.id;
        char* name = zintra_stack_get_name(main_win, c.level);
        EXPECT_STREQ(name, c.name);
        tmem_free(name);
    }
    EXPECT_EQ(zintra_stack_get_name(root, 0), nullptr) << "not the main window";
}

// The deepest file of an unbroken run from level 0 names the level; the
// scan stays inside the 32-entry name table.
TEST_F(Stack, StartUpScan) {
    start();
    struct Case {
        std::vector<int> files;
        int level;
    } cases[] = {{{}, 0}, {{0}, 0}, {{0, 1, 3}, 1}, {{1, 2}, 0}, {{}, 31}};
    for (int n = 0; n < 40; n++) cases[4].files.push_back(n);
    for (const Case& c : cases) {
        for (int f : c.files) touch(f);
        zintra_stack_init(main_win);
        EXPECT_EQ(d->stack_level, c.level);
        EXPECT_EQ(back_shown(), c.level > 0);
        for (int f : c.files) std::filesystem::remove(file(f));
    }
}

TEST_F(Stack, ClearRemovesEveryLevelFile) {
    start();
    for (int f : {0, 1, 2}) touch(f);
    zintra_stack_init(main_win);
    ASSERT_EQ(d->stack_level, 2);
    zintra_stack_clear(main_win);
    EXPECT_EQ(d->stack_level, 0);
    EXPECT_FALSE(back_shown());
    for (int f : {0, 1, 2}) EXPECT_FALSE(std::filesystem::exists(file(f)));
}

// At start the session file is restored, after a question unless
// `auto_session_restore` is set; No clears the stack and the template loads;
// Escape loads the template and keeps the file for the next start.
TEST_F(Stack, RestoreAtStart) {
    start("startmsg 1\n");
    struct Case {
        bool automatic;
        uint32_t key;
        bool restored;
        bool kept;
    } cases[] = {{true, 0, true, true}, {false, KEY_ENTER, true, true}, {false, 'n', false, false},
                 {false, KEY_ESCAPE, false, true}};
    for (const Case& c : cases) {
        zintra_rename(e, "Restored");
        ASSERT_EQ(zintra_save_proj_to_file(file(0).c_str(), 0, e), 0);
        zintra_rename(e, "Other");
        if (c.automatic)
            tconfig_set_int_value("auto_session_restore", 0, nullptr);
        else
            tconfig_remove_key("auto_session_restore", nullptr);
        if (c.key) push_event(EV_KEY_DOWN, 0, 0, 0, c.key, 0, &wm);
        zintra_did_finish_launching(main_win);
        EXPECT_EQ(std::string(e->name) == "Restored", c.restored) << e->name;
        EXPECT_EQ(std::filesystem::exists(file(0)), c.kept);
        EXPECT_EQ(d->proj_filename, nullptr);
        EXPECT_EQ(d->stack_level, 0);
        d->session_kept = 0;
    }
}

// A previous session of two levels kept unanswered: this run works at level
// 0 without the Back button; its first session save replaces level 0 whole
// and removes the kept inner level, so the next start finds one session.
TEST_F(Stack, KeptSessionIsReplacedByThisRunsFirstSave) {
    start("startmsg 1\n");
    zintra_rename(e, "Earlier");
    ASSERT_EQ(zintra_save_proj_to_file(file(0).c_str(), 0, e), 0);
    ASSERT_EQ(zintra_save_proj_to_file(file(1).c_str(), 0, e), 0);
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, &wm);
    zintra_did_finish_launching(main_win);
    EXPECT_EQ(d->stack_level, 0);
    EXPECT_FALSE(back_shown());
    EXPECT_TRUE(std::filesystem::exists(file(0)) && std::filesystem::exists(file(1)));

    mark_saved();
    EXPECT_EQ(zintra_stack_try_save_last_session(main_win), -1) << "unchanged: nothing written";
    EXPECT_TRUE(std::filesystem::exists(file(1)));
    zintra_rename(e, "Now");
    e->changes.fetch_add(1);
    EXPECT_EQ(zintra_stack_try_save_last_session(main_win), 0);
    EXPECT_FALSE(std::filesystem::exists(file(1)));
    zintra_engine* x = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
    zintra_engine_init(ZINTRA_NO_SOUND_THREAD, 44100, nullptr, nullptr, nullptr, nullptr, x);
    EXPECT_EQ(zintra_load_proj_from_file(file(0).c_str(), 0, x), 0);
    EXPECT_STREQ(x->name, "Now");
    zintra_engine_deinit(x);
    tmem_free(x);
}

class StackMeta : public Stack {
protected:
    int meta = -1;
    zintra_engine* inner = nullptr;

    void SetUp() override {
        Stack::SetUp();
        start();
        meta = tembra_add_module(-1, tembra_metamodule, "Meta", 0, 0, 0, 0, 125, 6, e->net);
        ASSERT_GT(meta, 0);
        tembra_send_cmd(meta, TEMBRA_CMD_SETUP_FINISHED, e->net);
        auto* md = static_cast<metamodule_data*>(tembra_get_module(meta, e->net)->data);
        inner = md->sub->engines[0];
        zintra_new_pattern(16, 2, 0, 0, 5, inner);
        zintra_new_pattern(8, 1, 16, 0, 6, inner);
        zintra_rename(inner, "Inner");
        d->proj_filename = tmem_strdup("outer.zintra");
    }
    zintra_engine* meta_engine() {
        auto* md = static_cast<metamodule_data*>(tembra_get_module(meta, e->net)->data);
        return md->sub->engines[0];
    }
};

TEST_F(StackMeta, PushThenPopRestoresTheOuterProject) {
    const int outer_patterns = patterns(e);
    const auto inner_bytes = project_bytes(inner);
    ASSERT_EQ(zintra_stack_push(inner, meta, main_win), 0);
    EXPECT_EQ(d->stack_level, 1);
    EXPECT_TRUE(back_shown());
    EXPECT_EQ(d->proj_filename, nullptr) << "the inner project has no file";
    EXPECT_STREQ(d->stack_names[0], "outer.zintra");
    EXPECT_STREQ(e->name, "Inner");
    EXPECT_EQ(patterns(e), 2);
    EXPECT_TRUE(std::filesystem::exists(file(0)));
    EXPECT_TRUE(std::filesystem::exists(file(1)));

    // Back.
    invoke_window_action(d->back_btn);
    EXPECT_EQ(d->stack_level, 0);
    EXPECT_FALSE(back_shown());
    EXPECT_STREQ(d->proj_filename, "outer.zintra");
    EXPECT_EQ(patterns(e), outer_patterns);
    EXPECT_FALSE(std::filesystem::exists(file(1)));
    tembra_module* m = tembra_get_module(meta, e->net);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->flags & ZINTRA_MODULE_STACK_ENTERED);
    EXPECT_EQ(project_bytes(meta_engine()), inner_bytes);
}

TEST_F(StackMeta, EditedInnerProjectGoesBackIntoTheModule) {
    ASSERT_EQ(zintra_stack_push(inner, meta, main_win), 0);
    zintra_new_pattern(4, 1, 64, 1, 9, e);
    ASSERT_EQ(zintra_stack_pop(main_win), 0);
    EXPECT_EQ(patterns(meta_engine()), 3);
}

TEST_F(StackMeta, PushAtTheDeepestLevelIsRefused) {
    d->stack_level = 31;
    EXPECT_NE(zintra_stack_push(inner, meta, main_win), 0);
    EXPECT_EQ(d->stack_level, 31);
    for (char* n : d->stack_names) EXPECT_EQ(n, nullptr);
    EXPECT_FALSE(std::filesystem::exists(file(31)));
    EXPECT_STREQ(d->proj_filename, "outer.zintra");
}

TEST_F(StackMeta, FailedPushLeavesLevelAndProject) {
    // The inner level's file cannot be written: a folder holds its name.
    std::filesystem::create_directory(file(1));
    const int outer_patterns = patterns(e);
    EXPECT_NE(zintra_stack_push(inner, meta, main_win), 0);
    EXPECT_EQ(d->stack_level, 0);
    EXPECT_FALSE(back_shown());
    EXPECT_STREQ(d->proj_filename, "outer.zintra");
    EXPECT_EQ(d->stack_names[0], nullptr);
    EXPECT_EQ(patterns(e), outer_patterns);
    EXPECT_NE(tembra_get_module(meta, e->net), nullptr);
}

// No memory for the second engine a load reads into: that load fails.
bool refuse_an_engine(size_t size) { return size != std::max<size_t>(ZINTRA_ENGINE_BYTES, sizeof(zintra_engine)); }

// The inner level is written but does not load: its file goes, and the
// outer project stays in the window as it was, with its name.
TEST_F(StackMeta, PushWhoseLoadFailsKeepsTheOuterProject) {
    const int outer_patterns = patterns(e);
    const zintra_engine* outer_engine = e;
    const int32_t outer_saved = e->saved_changes;
    tmem_set_fail_hook(refuse_an_engine);
    const int r = zintra_stack_push(inner, meta, main_win);
    tmem_set_fail_hook(nullptr);
    tmem_clear_first_failed_size();
    EXPECT_NE(r, 0);
    EXPECT_EQ(e, outer_engine) << "the outer project was never replaced";
    EXPECT_EQ(e->saved_changes, outer_saved);
    EXPECT_EQ(d->stack_level, 0);
    EXPECT_FALSE(back_shown());
    EXPECT_FALSE(std::filesystem::exists(file(1)));
    EXPECT_STREQ(d->proj_filename, "outer.zintra");
    EXPECT_EQ(d->stack_names[0], nullptr);
    EXPECT_EQ(patterns(e), outer_patterns);
    EXPECT_NE(tembra_get_module(meta, e->net), nullptr);
}

// The outer file no longer loads: the inner project stays the edited one,
// on its level, and is what the next autosave writes.
TEST_F(StackMeta, FailedPopKeepsTheInnerLevel) {
    ASSERT_EQ(zintra_stack_push(inner, meta, main_win), 0);
    testsupport::write_file(file(0), "bad", 3);
    EXPECT_NE(zintra_stack_pop(main_win), 0);
    EXPECT_EQ(d->stack_level, 1);
    EXPECT_TRUE(back_shown());
    EXPECT_STREQ(e->name, "Inner");
    EXPECT_EQ(patterns(e), 2);
    EXPECT_TRUE(std::filesystem::exists(file(1)));
}

// The session is written at close only when the project changed, and never
// by an export's close.
TEST_F(Stack, SessionSavedAtCloseOnlyWhenChanged) {
    struct Case {
        bool changed;
        int exit_request;
        bool written;
    } cases[] = {{false, 0, false}, {true, 0, true}, {true, 2, false}};
    start();
    for (const Case& c : cases) {
        if (!main_win) {
            ASSERT_NE(open(), nullptr);
        }
        mark_saved();
        if (c.changed) e->changes.fetch_add(1);
        wm.exit_request = c.exit_request;
        remove_window(main_win, &wm);
        main_win = nullptr;
        EXPECT_EQ(std::filesystem::exists(file(0)), c.written) << c.changed << " " << c.exit_request;
        std::filesystem::remove(file(0));
        wm.exit_request = 0;
    }
}

// A session save that fails leaves the previous session file whole.
TEST_F(Stack, FailedSessionSaveKeepsThePreviousFile) {
    start();
    testsupport::write_file(file(0), "previous", 8);
    e->changes.fetch_add(1);
    {
        // A full disk: no file grows past 4 bytes for the time of the save.
        testsupport::file_size_limit full(4);
        ASSERT_TRUE(full.ok());
        EXPECT_EQ(zintra_stack_try_save_last_session(main_win), -2);
    }
    EXPECT_EQ(testsupport::read_file(file(0)), (std::vector<uint8_t>{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    EXPECT_EQ(zintra_stack_try_save_last_session(main_win), 0) << "still changed: the next try writes";
    EXPECT_EQ(zintra_stack_try_save_last_session(main_win), -1) << "then unchanged";
}

// Autosave on the clock: held back 10 s while a pointer is down, then
// written; an unchanged project is not written again.
TEST_F(Stack, AutosaveWaitsForThePointer) {
    start("autosave 1\n");
    ASSERT_EQ(d->autosave_ms, 60000);
    mark_saved();
    run_ms(61000);
    EXPECT_FALSE(std::filesystem::exists(file(0))) << "unchanged";

    e->changes.fetch_add(1);
    snd.pointer_bits = 1;
    run_ms(60000);
    EXPECT_FALSE(std::filesystem::exists(file(0))) << "a pointer is down";
    snd.pointer_bits = 0;
    run_ms(9000);
    EXPECT_FALSE(std::filesystem::exists(file(0)));
    run_ms(2000);
    EXPECT_TRUE(std::filesystem::exists(file(0))) << "10 s after the postponed tick";
    std::filesystem::remove(file(0));
    run_ms(61000);
    EXPECT_FALSE(std::filesystem::exists(file(0))) << "saved once, unchanged since";

    e->changes.fetch_add(1);
    e->recording.store(1);
    run_ms(61000);
    EXPECT_FALSE(std::filesystem::exists(file(0))) << "recording";
    e->recording.store(0);
}

}  // namespace
