// A restart the program makes itself keeps the work: the entry's pass loop
// with the real start-up in every pass (global state, the offscreen
// display, the silent sound driver, the application with a project from its
// command line), each pass scripted where its event loop would run.  What
// was edited before the restart is there after it, with its file name, its
// unsaved state, its undo history and the session stack; a restart that
// cannot keep the project does not happen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/module_view/sound_net.h"
#include "app/shell/zintra_entry.h"
#include "app/shell/zintra_instance.h"
#include "app/shell/zintra_proj.h"
#include "app/shell/zintra_restart.h"
#include "app/shell/zintra_stack.h"
#include "app/shell/zintra_timeline.h"
#include "app/core/zintra_win.h"
#include "engine/controls/dialog.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm.h"
#include "engine/wm/wm_event.h"
#include "dialog_driver.h"
#include "platform/display.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/modules/control/tembra_metamodule.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "synth/project/zintra_record.h"
#include "synth/project/zintra_undo.h"
#include "temp_cwd.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* SETTINGS = "videodriver=offscreen|audiodriver=null|maxfps=1000|hide_virt_kbd=1|startmsg=1";
constexpr uint8_t FIRST_NOTE = 49, TYPED_NOTE = 60;

// What each pass does where its event loop would run: (main window, pass
// number from 0).  The pass ends after it.
std::function<void(window*, int)> g_script;
int g_passes = 0;

int no_event(window_event*, window_manager*) { return 0; }
int scripted_frame(window_manager* wm) {
    if (g_script) g_script(zintra_find_main_window(wm), g_passes);
    g_passes++;
    return 1;
}

uint32_t g_refused_size = 0;  // an allocation of this size fails
size_t g_refused_from = 0;    // allocations of this size or more fail

zintra_win_data* data_of(window* main_win) { return zintra_main_data(main_win); }

zintra_pattern_event& first_cell(zintra_engine* e) { return *zintra_cell(zintra_get_pattern(0, e), 0, 0); }

int type_row(const char* type) {
    for (int r = 0; r < TEMBRA_TYPE_COUNT; r++)
        if (tembra_module_types()[r] && std::string(tembra_type_name(tembra_module_types()[r], nullptr)) == type)
            return r;
    return -1;
}

// The first module of a type in the engine's network, or -1.
int module_of_type(const char* type, zintra_engine* e) {
    for (uint32_t s = 1; s < e->net->slot_count; s++) {
        const tembra_module& m = e->net->modules[s];
        if ((m.flags & TEMBRA_USED) && std::string(tembra_type_name(m.handler, nullptr)) == type) return int(s);
    }
    return -1;
}

// Types a note over the pattern's first cell as the editor does: one undo step.
void type_note(zintra_engine* e, uint8_t note) {
    zintra_pattern_event ev = first_cell(e);
    ev.note = note;
    uint8_t b[8];
    zintra_pattern_event_pack(ev, b);
    undo_action a{};
    a.type = ZINTRA_ACT_PAT_EVENT;
    a.p0 = 0;
    a.p1 = 0;  // track 0, field 0, line 0
    a.p2 = int32_t(tbytes_get_le32(b));
    a.p3 = int32_t(tbytes_get_le32(b + 4));
    ASSERT_EQ(undo_add_action(&a, &e->undo), 0);
    undo_next_level(&e->undo);
}

// Clears the first `lines` lines of the first 16 tracks as the editor's cut
// does: one undo step that keeps the events it took (16 bytes of head and
// 8 a cell).
void cut_region(zintra_engine* e, int lines) {
    const uint32_t cells = uint32_t(16 * lines);
    auto* b = static_cast<uint8_t*>(tmem_new(ZINTRA_REGION_HEAD + cells * 8, "test"));
    tbytes_put_le32(b, 0 << 16 | 16);
    tbytes_put_le32(b + 4, 0);
    tbytes_put_le32(b + 8, uint32_t(lines));
    tbytes_put_le32(b + 12, 0);
    for (uint32_t i = 0; i < cells; i++) zintra_pattern_event_pack(zintra_pattern_event{}, b + ZINTRA_REGION_HEAD + 8 * i);
    undo_action a{};
    a.type = ZINTRA_ACT_PAT_REGION_OP;
    a.p2 = int32_t(ZINTRA_REGION_CUT);
    a.data = b;
    ASSERT_EQ(undo_add_action(&a, &e->undo), 0);
    undo_next_level(&e->undo);
}

// The question, on the main window of the window-manager tests: what a
// restart would lose is named and asked about; Escape keeps the program as
// it is, Yes restarts without it.
class RestartQuestion : public mainwin::DialogDriver {
protected:
    void TearDown() override {
        tmem_set_fail_hook(nullptr);
        DialogDriver::TearDown();
    }
    void start() {
        boot(320, 240);
        ASSERT_NE(open_driven(), nullptr);
        wm.restart_hook = zintra_restart_keep;
    }
    // Answers the question that names `part` with a key once it is on top;
    // a box telling of a failed allocation, which may come first, is closed
    // with Escape.
    void answer_question(const char* part, bool yes) {
        mainwin::g_during_modal = [this, part, yes] {
            if (!top_dialog()) return false;
            const std::string text = top_dialog_text();
            const bool question = text.find("A restart now loses") != std::string::npos;
            if (question) {
                EXPECT_NE(text.find(part), std::string::npos) << text;
            }
            push_event(EV_KEY_DOWN, 0, 0, 0, question && yes ? KEY_ENTER : KEY_ESCAPE, 0, &wm);
            return question;
        };
    }
    // A request answered by Escape: no restart, nothing kept.
    void expect_no_restart() {
        EXPECT_EQ(wm_request_restart(&wm), -1);
        EXPECT_EQ(mainwin::g_during_modal, nullptr) << "the question was asked";
        EXPECT_EQ(wm.restart_request, 0);
        EXPECT_EQ(wm.exit_request, 0);
        EXPECT_FALSE(zintra_restart_pending());
    }
};

// A history whose copy cannot be had (no memory).
TEST_F(RestartQuestion, AHistoryThatCannotBeKeptIsAskedAbout) {
    ASSERT_NO_FATAL_FAILURE(start());
    if (!zintra_get_pattern(0, e)) zintra_new_pattern(16, 4, 0, 0, 1, e);
    ASSERT_NO_FATAL_FAILURE(type_note(e, TYPED_NOTE));
    ASSERT_NO_FATAL_FAILURE(cut_region(e, 100));
    // The history's copy is the one block of its size: the project's grows
    // from 8200 bytes to 16392 and more at once.
    void* probe = undo_save_history(&e->undo);
    ASSERT_NE(probe, nullptr);
    g_refused_size = tmem_get_size(probe);
    tmem_free(probe);
    ASSERT_GT(g_refused_size, 8200u);
    ASSERT_LT(g_refused_size, 16392u);
    tmem_set_fail_hook([](size_t size) { return size != g_refused_size; });

    answer_question("the undo history", false);
    expect_no_restart();
    EXPECT_EQ(e->undo.count, 2u) << "the history stays";

    answer_question("the undo history", true);
    EXPECT_EQ(wm_request_restart(&wm), 0);
    tmem_set_fail_hook(nullptr);
    EXPECT_EQ(wm.restart_request, 1);
    EXPECT_TRUE(zintra_restart_pending());
    // What comes back is the project without its history.
    ASSERT_TRUE(zintra_restart_restore(main_win));
    EXPECT_FALSE(zintra_restart_pending());
    EXPECT_EQ(first_cell(e).note, 0) << "the cut cleared the typed note";
    EXPECT_EQ(e->undo.count, 0u);
}

// A Sampler's recording in progress is no part of the project.  A song
// playing (here a take being recorded) goes on while the question is asked,
// and after a No; it stops only for the restart.
TEST_F(RestartQuestion, ASamplerRecordingIsAskedAbout) {
    ASSERT_NO_FATAL_FAILURE(start());
    const int s = tembra_add_module(-1, tembra_sampler, "Takes", 0, 0, 0, 0, 125, 6, e->net);
    ASSERT_GT(s, 0);
    auto* sd = static_cast<sampler_data*>(tembra_get_module(s, e->net)->data);
    ASSERT_NE(sd, nullptr);
    // As while a take is recorded: one key's note on its stream's file.
    e->rec.streams[ZINTRA_REC_KEYS] = zintra_rec_stream{1, 0, 1, 1};
    e->rec.first_time = 0;
    ASSERT_LT(s, 128);  // one byte of varint
    const uint8_t note_on[] = {0, ZINTRA_REC_KEYS * 8 + ZINTRA_REC_NOTE_ON, 40, 64, uint8_t(s), 0};
    ASSERT_EQ(tfs_save_block(ZINTRA_REC_FILE, note_on, sizeof note_on), 0);
    e->recording.store(1);
    const uint32_t actions = e->undo.count;
    tembra_shared(sd->rec.on).store(1);  // as while the worker records
    answer_question("the recording the Sampler \"Takes\" is making", false);
    expect_no_restart();
    EXPECT_EQ(e->recording.load(), 1) << "the take goes on";
    EXPECT_EQ(e->undo.count, actions);
    tembra_shared(sd->rec.on).store(0);
    mainwin::g_during_modal = nullptr;
    EXPECT_EQ(wm_request_restart(&wm), 0) << "nothing else to ask about";
    EXPECT_EQ(e->recording.load(), 0) << "stopped for the restart";
    ASSERT_TRUE(zintra_restart_restore(main_win));
    // What the stop landed came back.
    EXPECT_EQ(e->undo.count, actions + 1) << "the take";
    bool take = false;
    for (int i = 0; i < e->slot_count; i++)
        if (zintra_pattern* p = zintra_get_pattern(i, e)) take |= zintra_cell(p, 0, 0)->note == 40 + 1;  // cells count notes from 1
    EXPECT_TRUE(take);
}

class Restart : public ::testing::Test {
protected:
    window_manager wm;
    std::string dir, song;
    std::vector<std::string> words;
    std::vector<char*> table;

    void SetUp() override {
        dir = testsupport::make_temp_dir("restart");
        song = dir + "song.zintra";
        with_runtime([&] {
            mainwin::clear_private_files();
            write_song();
        });
        g_script = nullptr;
        g_passes = 0;
    }
    void TearDown() override {
        tmem_set_fail_hook(nullptr);
        g_script = nullptr;
        with_runtime([] { mainwin::clear_private_files(); });
    }
    template <class F>
    static void with_runtime(F f) {
        tmem_global_init();
        tfs_global_init();
        zintra_global_init();
        f();
        zintra_global_deinit();
        tfs_global_deinit();
    }
    // A pattern of 4096 lines by 16 tracks whose first cell plays the
    // Analog generator: a project of more than 512 KiB.
    void write_song() {
        auto* e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
        zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO, 44100, nullptr, nullptr, nullptr, nullptr, e);
        const int gen =
            tembra_add_module(-1, tembra_find_type("Analog generator", e->net), "Lead", 0, 10, 20, 0, 125, 6, e->net);
        tembra_toggle_link(0, gen, e->net);
        e->last_generator = gen;
        const int p = zintra_new_pattern(4096, 16, 0, 0, 1, e);
        zintra_pattern_event& ev = *zintra_cell(zintra_get_pattern(p, e), 0, 0);
        ev.note = FIRST_NOTE;
        ev.module = uint16_t(gen + 1);
        zintra_cell(zintra_get_pattern(p, e), 4095, 15)->note = 61;  // every track stays
        ASSERT_EQ(zintra_save_proj_to_file(song.c_str(), 0, e), 0);
        zintra_engine_deinit(e);
        tmem_free(e);
    }
    // The program's passes with the arguments; the entry's result.
    int run(const std::vector<std::string>& args) {
        words = args;
        words.insert(words.begin(), "prog");
        table.clear();
        for (auto& w : words) table.push_back(w.data());
        wm.entry = wm_entry_block{};
        wm.entry.argc = int(table.size());
        wm.entry.argv = table.data();
        zintra_pass_hooks hooks;
        hooks.process_event = no_event;
        hooks.frame_step = scripted_frame;
        plat_display_offscreen_set_screen(320, 240);
        return zintra_run_passes(&wm, SETTINGS, 1, &hooks);
    }
    std::vector<std::string> files_in(const std::string& folder) const {
        std::vector<std::string> names;
        for (const auto& f : fs::directory_iterator(folder)) names.push_back(f.path().filename().string());
        return names;
    }
};

// A typed note, an added module with a controller moved: the restart brings
// them back with the file's name and the unsaved state; undo takes them
// back one step at a time; the song file is not touched, and nothing is
// written beside it.
TEST_F(Restart, TheWorkComesBackWithItsNameUnsavedStateAndUndo) {
    const std::vector<uint8_t> on_disk = testsupport::read_file(song);
    int reverb = -1, value = -1;
    g_script = [&](window* main_win, int pass) {
        zintra_win_data* d = data_of(main_win);
        ASSERT_NE(d, nullptr);
        zintra_engine* e = d->engine;
        if (pass == 0) {
            ASSERT_STREQ(d->proj_filename, song.c_str());
            ASSERT_EQ(first_cell(e).note, FIRST_NOTE);
            ASSERT_FALSE(zintra_project_changed(main_win));
            ASSERT_NO_FATAL_FAILURE(type_note(e, TYPED_NOTE));
            ASSERT_EQ(module_add_new(type_row("Reverb"), 0, 1, main_win), 0);
            reverb = module_of_type("Reverb", e);
            ASSERT_GT(reverb, 0);
            tembra_module* m = tembra_get_module(reverb, e->net);
            ASSERT_GT(m->ctl_count, 1u);
            value = (m->ctls[1].min + m->ctls[1].max) / 2 + 1;
            tembra_ctl_put(&m->ctls[1], value);
            EXPECT_EQ(wm_request_restart(&wm), 0);
            // The kept project is read where it lies: it comes back with
            // no block of its size to be had.
            int err = 0;
            void* probe = save_proj_with_ui_info_to_memory(main_win, &err);
            ASSERT_NE(probe, nullptr);
            g_refused_size = tmem_get_size(probe);
            tmem_free(probe);
            tmem_set_fail_hook([](size_t size) { return size != g_refused_size; });
            return;
        }
        tmem_set_fail_hook(nullptr);
        EXPECT_STREQ(d->proj_filename, song.c_str());
        EXPECT_STREQ(wm.title, "song.zintra");
        EXPECT_TRUE(zintra_project_changed(main_win)) << "still unsaved";
        EXPECT_EQ(d->cmdline_loaded, 1);
        EXPECT_EQ(first_cell(e).note, TYPED_NOTE);
        ASSERT_EQ(module_of_type("Reverb", e), reverb);
        EXPECT_EQ(tembra_ctl_get(&tembra_get_module(reverb, e->net)->ctls[1]), value);
        execute_undo(&e->undo);
        EXPECT_EQ(module_of_type("Reverb", e), -1) << "the first undo takes the module back";
        execute_undo(&e->undo);
        EXPECT_EQ(first_cell(e).note, FIRST_NOTE) << "the second the typed note";
        execute_redo(&e->undo);
        EXPECT_EQ(first_cell(e).note, TYPED_NOTE);
    };
    EXPECT_EQ(run({song}), 0);
    EXPECT_EQ(g_passes, 2) << "one restart";
    EXPECT_EQ(testsupport::read_file(song), on_disk);
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"song.zintra"});
}

// The clones of the pattern in slot 0.
int clones_of_first(const zintra_engine* e) {
    int n = 0;
    for (int i = 0; i < e->slot_count; i++)
        if (e->patterns[i] && (e->infos[i].flags & ZINTRA_INFO_CLONE) && e->infos[i].parent == 0) n++;
    return n;
}

// A clone copied on the timeline without its parent and pasted finds its
// parent by the parent's id: after the restart, redoing the paste and
// pasting the clipboard again still find it.
TEST_F(Restart, APastedCloneFindsItsParentAfterARestart) {
    g_script = [&](window* main_win, int pass) {
        zintra_win_data* d = data_of(main_win);
        ASSERT_NE(d, nullptr);
        zintra_engine* e = d->engine;
        auto* timeline = static_cast<timeline_editor_data*>(d->timeline);
        ASSERT_NE(timeline, nullptr);
        auto op = [&](int n) { timeline_menu_op(timeline, n, TIMELINE_AT_POINTER, 0, &wm); };
        if (pass == 0) {
            const int clone = zintra_clone_pattern(0, 5000, 64, e);
            ASSERT_GT(clone, 0);
            for (int i = 0; i < e->slot_count; i++) e->infos[i].flags &= ~ZINTRA_INFO_SELECTED;
            e->infos[clone].flags |= ZINTRA_INFO_SELECTED;
            op(TL_OP_COPY);
            op(TL_OP_PASTE);
            ASSERT_EQ(clones_of_first(e), 2);
            EXPECT_EQ(wm_request_restart(&wm), 0);
            return;
        }
        ASSERT_EQ(clones_of_first(e), 2);
        execute_undo(&e->undo);
        EXPECT_EQ(clones_of_first(e), 1);
        execute_redo(&e->undo);
        EXPECT_EQ(clones_of_first(e), 2) << "the redone paste keeps its clone";
        op(TL_OP_PASTE);
        EXPECT_EQ(clones_of_first(e), 3) << "the clipboard's clone finds its parent";
    };
    EXPECT_EQ(run({song}), 0);
    EXPECT_EQ(g_passes, 2);
}

// A file another start handed over just before the restart is opened after
// it, over the project that came back.
TEST_F(Restart, AFileHandedOverBeforeTheRestartOpensAfterIt) {
    // A display of this test's own names the listener's socket.
    const std::vector<const char*> names = {"DISPLAY", "WAYLAND_DISPLAY"};
    std::vector<std::optional<std::string>> kept;
    for (const char* n : names) kept.push_back(std::getenv(n) ? std::optional<std::string>(std::getenv(n)) : std::nullopt);
    setenv("DISPLAY", (":restart-test-" + std::to_string(getpid())).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    const std::string other = dir + "other.zintra";
    fs::copy_file(song, other);
    g_script = [&](window* main_win, int pass) {
        zintra_win_data* d = data_of(main_win);
        ASSERT_NE(d, nullptr);
        if (pass == 0) {
            ASSERT_EQ(zintra_instance_hand_over(zintra_window_title, other.c_str(), wm.entry.app_id), 1);
            EXPECT_EQ(wm_request_restart(&wm), 0);
            return;
        }
        EXPECT_STREQ(d->proj_filename, song.c_str());
        zintra_instance_message_came(&wm);  // as the event loop takes the message
        EXPECT_STREQ(d->proj_filename, other.c_str());
    };
    EXPECT_EQ(run({song}), 0);
    EXPECT_EQ(g_passes, 2);
    for (size_t i = 0; i < names.size(); i++)
        kept[i] ? setenv(names[i], kept[i]->c_str(), 1) : unsetenv(names[i]);
}

// Inside a MetaModule's project: the restart comes back at that level,
// with the Back button; Back then leads to the outer project, which takes
// the inner project with its edit.
TEST_F(Restart, TheSessionStackComesBack) {
    int meta = -1;
    g_script = [&](window* main_win, int pass) {
        zintra_win_data* d = data_of(main_win);
        ASSERT_NE(d, nullptr);
        if (pass == 0) {
            zintra_engine* e = d->engine;
            meta = tembra_add_module(-1, tembra_metamodule, "Meta", 0, 0, 0, 0, 125, 6, e->net);
            ASSERT_GT(meta, 0);
            tembra_send_cmd(meta, TEMBRA_CMD_SETUP_FINISHED, e->net);
            zintra_engine* inner = static_cast<metamodule_data*>(tembra_get_module(meta, e->net)->data)->sub->engines[0];
            zintra_new_pattern(16, 2, 0, 0, 5, inner);
            ASSERT_EQ(zintra_stack_push(inner, meta, main_win), 0);
            ASSERT_NO_FATAL_FAILURE(type_note(d->engine, TYPED_NOTE));
            EXPECT_EQ(wm_request_restart(&wm), 0);
            return;
        }
        EXPECT_EQ(d->stack_level, 1);
        EXPECT_FALSE(d->back_btn->flags & WIN_HIDDEN) << "Back is there";
        EXPECT_EQ(d->proj_filename, nullptr) << "the inner project has no file";
        EXPECT_STREQ(d->stack_names[0], song.c_str());
        EXPECT_EQ(first_cell(d->engine).note, TYPED_NOTE);
        ASSERT_EQ(zintra_stack_pop(main_win), 0);
        EXPECT_EQ(d->stack_level, 0);
        EXPECT_STREQ(d->proj_filename, song.c_str());
        EXPECT_EQ(first_cell(d->engine).note, FIRST_NOTE);
        zintra_engine* inner =
            static_cast<metamodule_data*>(tembra_get_module(meta, d->engine->net)->data)->sub->engines[0];
        EXPECT_EQ(first_cell(inner).note, TYPED_NOTE) << "the edit went back into the MetaModule";
    };
    EXPECT_EQ(run({song}), 0);
    EXPECT_EQ(g_passes, 2);
}

// A previous session kept unanswered (a file opened over it) stays through
// a restart in which nothing changed: the restart writes no session over it.
TEST_F(Restart, AKeptPreviousSessionStaysThroughARestart) {
    std::string session;
    with_runtime([&] { session = mainwin::private_dir() + ".zintra_prev_session.zintra"; });
    testsupport::write_file(session, "old", 3);
    g_script = [&](window* main_win, int pass) {
        zintra_win_data* d = data_of(main_win);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->session_kept, 1) << pass;
        EXPECT_FALSE(zintra_project_changed(main_win)) << pass;
        if (pass == 0) {
            EXPECT_EQ(wm_request_restart(&wm), 0);
        }
    };
    EXPECT_EQ(run({song}), 0);
    EXPECT_EQ(g_passes, 2);
    EXPECT_EQ(testsupport::read_file(session), std::vector<uint8_t>({'o', 'l', 'd'}));
}

// A project that cannot be kept (no memory for it) is no restart: the
// program says so and runs on with the project as it was; once memory is
// there, the restart keeps it.
TEST_F(Restart, AProjectThatCannotBeKeptIsNoRestart) {
    g_script = [&](window* main_win, int pass) {
        zintra_win_data* d = data_of(main_win);
        ASSERT_NE(d, nullptr);
        if (pass == 0) {
            ASSERT_NO_FATAL_FAILURE(type_note(d->engine, TYPED_NOTE));
            g_refused_from = 256 * 1024;
            tmem_set_fail_hook([](size_t size) { return size < g_refused_from; });
            testing::internal::CaptureStderr();
            EXPECT_EQ(wm_request_restart(&wm), -1);
            tmem_set_fail_hook(nullptr);
            const std::string said = testing::internal::GetCapturedStderr();
            EXPECT_NE(said.find("could not be kept"), std::string::npos);
            EXPECT_NE(said.find(std::strerror(ENOMEM)), std::string::npos) << said;
            EXPECT_EQ(wm.restart_request, 0);
            EXPECT_EQ(wm.exit_request, 0);
            EXPECT_NE(mainwin::dialog_with(wm.root, "could not be kept"), nullptr) << "the window says why";
            EXPECT_EQ(first_cell(d->engine).note, TYPED_NOTE);
            EXPECT_TRUE(zintra_project_changed(main_win));
            EXPECT_EQ(wm_request_restart(&wm), 0);
            return;
        }
        EXPECT_EQ(first_cell(d->engine).note, TYPED_NOTE);
    };
    EXPECT_EQ(run({song}), 0);
    EXPECT_EQ(g_passes, 2);
}

}  // namespace
