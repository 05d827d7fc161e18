// Projects of the main window: new, load and import, save with the overwrite
// question and the one-time backup, merge undone in one step, the template
// and the window title.
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/core/brush.h"
#include "app/core/zintra_text_msgs.h"
#include "app/module_view/ctl_props.h"
#include "app/pattern_editor/pat_frame.h"
#include "app/shell/zintra_proj.h"
#include "app/shell/zintra_app.h"
#include "app/shell/zintra_entry.h"
#include "app/shell/zintra_instance.h"
#include "app/core/zintra_keymap_main.h"
#include "app/pattern_editor/pat_editor.h"
#include "app/module_view/module_props.h"
#include "app/module_view/sound_net.h"
#include "app/shell/zintra_timeline.h"
#include "app/shell/zintra_template.h"
#include "engine/controls/decor.h"
#include "engine/controls/dialog.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/text.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tfs_format.h"
#include "engine/runtime/ttext.h"
#include "engine/runtime/ttime.h"
#include "mainwin_fixture.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/project/zintra_files.h"
#include "synth/project/zintra_request.h"
#include "temp_cwd.h"
#include "tests/app/shell/song_bytes.h"
#include "tests/support/testsupport.h"
#include "tests/synth/project/files_fixture.h"
#include "tests/synth/project/midi_fixture.h"
#include "tests/synth/project/tracker_fixture.h"

namespace {

// The button a test presses in the next dialog that opens (-1: none).
int g_press = -1;

using mainwin::dialog_with;
using mainwin::windows_with;

// Set: the next file dialog takes the name in its field.
bool g_choose = false;
// Set: the next file dialog takes this file instead.
std::string g_choose_file;
// Set: typed into the next file dialog's name field as it is, then chosen.
std::string g_type;

// The application hook, pressing g_press in a modal dialog (or choosing in
// a file dialog) on its frame.
int pressing_hook(window_event* ev, window_manager* wm) {
    if (ev->type == EV_FRAME && !g_choose_file.empty()) {
        if (fdialog_data* fd = fdialog_get_data(find_window_by_handler(wm->root, fdialog_handler))) {
            const std::filesystem::path file(g_choose_file);
            g_choose_file.clear();
            fdialog_set_path(fd, (file.parent_path().string() + "/").c_str());
            text_set_text(fd->name_field, file.filename().c_str(), wm);
            fdialog_choose(fd->win, fd->ok_button, wm);
        }
    }
    if (ev->type == EV_FRAME && !g_type.empty()) {
        if (fdialog_data* fd = fdialog_get_data(find_window_by_handler(wm->root, fdialog_handler))) {
            text_set_text(fd->name_field, g_type.c_str(), wm);
            g_type.clear();
            fdialog_choose(fd->win, fd->ok_button, wm);
        }
    }
    if (ev->type == EV_FRAME && g_choose) {
        if (fdialog_data* fd = fdialog_get_data(find_window_by_handler(wm->root, fdialog_handler))) {
            g_choose = false;
            fdialog_choose(fd->win, fd->ok_button, wm);
        }
    }
    if (ev->type == EV_FRAME && g_press >= 0) {
        window* dlg = dialog_with(wm->root, nullptr);
        dialog_data* dd = dlg ? dialog_get_data(dlg) : nullptr;
        if (dd && g_press < dd->button_count) {
            window* b = dd->buttons[g_press];
            g_press = -1;
            invoke_window_action(b);
        }
    }
    return zintra_app_event_hook(ev, wm);
}

class Proj : public mainwin::CwdMainWin {
protected:
    void SetUp() override {
        CwdMainWin::SetUp();
        boot();
        ASSERT_NE(open(), nullptr);
        wm.app_event_hook = pressing_hook;
        g_press = -1;
        g_choose = false;
        g_choose_file.clear();
        g_type.clear();
    }
    int patterns() const {
        int n = 0;
        for (int i = 0; i < e->slot_count; i++) n += e->patterns[i] != nullptr;
        return n;
    }
    // A project file written from a second engine that `fill` prepares.
    void write_project(const std::string& path, const std::function<void(zintra_engine*)>& fill) {
        auto* x = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
        zintra_engine_init(ZINTRA_NO_SOUND_THREAD, 44100, nullptr, nullptr, nullptr, nullptr, x);
        fill(x);
        ASSERT_EQ(zintra_save_proj_to_file(path.c_str(), 0, x), 0);
        zintra_engine_deinit(x);
        tmem_free(x);
    }
    std::vector<uint8_t> bytes(const std::string& path) const { return testsupport::read_file(path); }
    // "Merge project" with `file` of the test's folder chosen in its file
    // dialog: the question what to merge (null when none came).
    window* merge_question(const char* file) {
        merge_proj(main_win);
        fdialog_data* fd = fdialog_get_data(find_window_by_handler(root, fdialog_handler));
        if (!fd || fdialog_set_path(fd, dir.c_str()) != 0) return nullptr;
        text_set_text(fd->name_field, file, &wm);
        fdialog_choose(fd->win, fd->ok_button, &wm);
        return dialog_with(root, nullptr);
    }
    const char* title() const { return wm.title; }
    // The pattern cursor's track and line.
    std::pair<int, int> cursor() const {
        int t = -1, l = -1;
        get_cursor_position(main_win, &t, nullptr, &l);
        return {t, l};
    }
    // What the sound thread would do next: a block of the mixer.
    void render() {
        std::vector<int16_t> out(1024);
        for (int i = 0; i < 2; i++) tolvan_sound_render_external(&snd, out.data(), 256, 256, ttime_ticks());
    }
};

TEST(ProjNames, BackupName) {
    struct Case {
        const char* name;
        const char* backup;
    } cases[] = {
        {"a/song.zintra", "a/song.BACKUP.zintra"},
        {"1:/x.y.zintra", "1:/x.y.BACKUP.zintra"},
        {".hidden", ".hidden.BACKUP.zintra"},
        {"d/.hidden.zintra", "d/.hidden.BACKUP.zintra"},
        {"d.x/noext", "d.x/noext.BACKUP.zintra"},
        {"plain", "plain.BACKUP.zintra"},
    };
    for (const Case& c : cases) {
        char* b = zintra_backup_name(c.name);
        EXPECT_STREQ(b, c.backup) << c.name;
        tmem_free(b);
    }
}

TEST_F(Proj, TitleFollowsTheFileButNotSessionsOrBackups) {
    struct Case {
        const char* name;
        const char* title;
    } cases[] = {
        {"a/b/song.zintra", "song.zintra"},
        {"1:/.zintra_prev_session2.zintra", "song.zintra"},
        {"x/song.BACKUP.zintra", "song.zintra"},
        {"tune.xm", "tune.xm"},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        set_zintra_window_name(c.name, main_win);
        EXPECT_STREQ(title(), c.title) << (c.name ? c.name : "null");
    }
}

// The cursor goes into the file and comes back with the name.
TEST_F(Proj, SaveAndLoadKeepCursorNameAndTitle) {
    const std::string path = dir + "tune.zintra";
    zintra_rename(e, "Tune");
    e->cur_pattern = zintra_new_pattern(16, 4, 0, 0, 1, e);
    zintra_cell(zintra_get_pattern(e->cur_pattern, e), 0, 3)->note = 60;  // kept by the trimming save
    ASSERT_GE(get_pat_num(main_win), 0);
    draw_window(root, &wm);  // the body sets its bars up at its first drawing
    module_ctls_view* ctls = add_ctls_pane();
    ASSERT_NE(ctls, nullptr);
    show_ctl_props(0, 0, main_win, 0);
    ASSERT_NE(ctls->props_win, nullptr);
    set_cursor_position2(main_win, e->cur_pattern, 3, 0, 7);
    ASSERT_EQ(cursor(), std::make_pair(3, 7));
    ASSERT_EQ(save_proj_with_ui_info(path.c_str(), main_win, 2), 0);
    EXPECT_STREQ(title(), "tune.zintra");

    set_cursor_position2(main_win, e->cur_pattern, 0, 0, 0);
    zintra_rename(e, "Other");
    d->edit_state = 1;
    show_module_props(main_win);
    ASSERT_NE(sound_net_get_view(main_win)->props_win, nullptr);
    ASSERT_NE(d->timeline_win, nullptr);
    auto* t = static_cast<timeline_editor_data*>(d->timeline);
    t->scroll_x = 300;
    t->scroll_y = 40;
    ASSERT_EQ(load_proj_with_name(path.c_str(), 0, ZINTRA_LOAD_UNSAVED, main_win), 0);
    EXPECT_STREQ(e->name, "Tune");
    EXPECT_STREQ(d->proj_filename, path.c_str());
    EXPECT_EQ(cursor(), std::make_pair(3, 7));
    EXPECT_EQ(d->edit_state, 0) << "edit mode off after a load";
    EXPECT_EQ(sound_net_get_view(main_win)->props_win, nullptr) << "the module properties window goes";
    EXPECT_EQ(ctls->props_win, nullptr) << "the controller properties go with the old project";
    EXPECT_EQ(t->scroll_x, 0) << "the timeline view starts over";
    EXPECT_EQ(t->scroll_y, 0);
}

// "Saving..." stays only while the file is written: a save that worked and
// one that failed both leave no strip (nor its timer) behind.
TEST_F(Proj, SavingMessageGoesWhenTheSaveEnds) {
    for (const std::string& path : {dir + "tune.zintra", dir + "missing/tune.zintra"}) {
        SCOPED_TRACE(path);
        const int r = save_proj_with_ui_info(path.c_str(), main_win, 2);
        EXPECT_EQ(r == 0, path == dir + "tune.zintra");
        EXPECT_EQ(find_window(root, "status", status_win_handler), nullptr);
        EXPECT_EQ(wm.status_words[2], -1);
        if (window* box = dialog_with(root, "Can't save")) remove_window(find_parent_with_handler(box, decorator_handler), &wm);
    }
}

TEST_F(Proj, FailedLoadShowsCantLoadWithTheFileName) {
    const std::string path = dir + "missing.zintra";
    EXPECT_NE(load_proj_with_name(path.c_str(), 0, ZINTRA_LOAD_UNSAVED, main_win), 0);
    window* dlg = dialog_with(root, "Can't load");
    ASSERT_NE(dlg, nullptr);
    EXPECT_NE(std::strstr(dialog_get_data(dlg)->text, "missing.zintra"), nullptr);
    EXPECT_EQ(std::strstr(dialog_get_data(dlg)->text, dir.c_str()), nullptr) << "without its folders";
    EXPECT_EQ(d->proj_filename, nullptr);
    remove_window(find_parent_with_handler(dlg, decorator_handler), &wm);
    // Nothing to load and no name: no dialog.
    EXPECT_EQ(load_proj_with_name(nullptr, 0, 0, main_win), -1);
    EXPECT_EQ(dialog_with(root, "Can't load"), nullptr);
}

using files::blocks_of;
using files::file_block;

// One second of a 440 Hz tone as a 16-bit mono WAV file.
std::vector<uint8_t> tone_wav() {
    const uint32_t frames = 44100, data = frames * 2;
    std::vector<uint8_t> w;
    auto text = [&](const char* s) {
        for (int i = 0; i < 4; i++) w.push_back(uint8_t(s[i]));
    };
    auto le = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++) w.push_back(uint8_t(v >> (8 * i)));
    };
    text("RIFF");
    le(36 + data, 4);
    text("WAVE");
    text("fmt ");
    le(16, 4);
    le(1, 2);
    le(1, 2);
    le(44100, 4);
    le(88200, 4);
    le(2, 2);
    le(16, 2);
    text("data");
    le(data, 4);
    for (uint32_t i = 0; i < frames; i++) le(uint32_t(int16_t(8000 * std::sin(i * 2 * M_PI * 440 / 44100))), 2);
    return w;
}

// A project saved as it is now, without touching the window's name or state.
std::vector<uint8_t> project_bytes(zintra_engine* e, const std::string& dir) {
    const std::string tmp = dir + "as_it_is.zintra";
    if (zintra_save_proj_to_file(tmp.c_str(), 0, e) != 0) return {};
    std::vector<uint8_t> b = testsupport::read_file(tmp);
    std::filesystem::remove(tmp);
    return b;
}

// What a failed load must leave: the project's bytes, its name and title,
// its unsaved state, its engine and its undo steps.
struct kept_state {
    std::vector<uint8_t> bytes;
    std::string name, title;
    bool changed;
    const zintra_engine* engine;
    uint32_t undo_position, undo_count;
};

// A whole load that fails part way, or cannot start, leaves the open project
// with unsaved edits as it was, and says why in the error box and on stderr.
TEST_F(Proj, FailedLoadsLeaveTheEditedProjectAsItWasAndSayWhy) {
    ASSERT_EQ(load_proj_template(main_win), 0);
    const int slot = zintra_new_pattern(16, 4, 0, 0, 7, e);
    for (int l = 0; l < 16; l += 4) zintra_cell(zintra_get_pattern(slot, e), l, 0)->note = uint8_t(48 + l);
    const std::string good = dir + "good.zintra", extra = dir + "extra.zintra";
    ASSERT_EQ(save_proj_with_ui_info(good.c_str(), main_win, 0), 0);
    write_project(extra, [](zintra_engine* x) { zintra_new_pattern(8, 2, 200, 0, 3, x); });
    // Opened as the file dialog opens it, then edited: one merge, one undo step.
    ASSERT_EQ(load_proj_with_name(good.c_str(), 0, ZINTRA_LOAD_UNSAVED, main_win), 0);
    zintra_mark_project_saved(main_win);
    const std::vector<uint8_t> opened = project_bytes(e, dir);
    window* q = merge_question("extra.zintra");
    ASSERT_NE(q, nullptr);
    invoke_window_action(dialog_get_data(q)->buttons[1]);  // Patterns
    ASSERT_TRUE(zintra_project_changed(main_win));
    auto state = [&] {
        return kept_state{project_bytes(e, dir), d->proj_filename ? d->proj_filename : "", title() ? title() : "",
                          zintra_project_changed(main_win), e, e->undo.position, e->undo.count};
    };
    const kept_state before = state();
    ASSERT_FALSE(before.bytes.empty());
    ASSERT_NE(before.bytes, opened);

    const std::vector<uint8_t> g = bytes(good);
    const std::vector<file_block> blocks = blocks_of(g);
    auto first = [&](const char* id) {
        for (const file_block& b : blocks)
            if (b.id == id) return b;
        ADD_FAILURE() << "no block " << id;
        return file_block{};
    };
    struct Case {
        std::string what;
        std::vector<uint8_t> bytes;  // the file's, unless `path` is set
        std::string path;
        std::string cause;
    };
    auto cut = [&](size_t n) { return std::vector<uint8_t>(g.begin(), g.begin() + long(n)); };
    std::vector<Case> cases = {
        {"cut at half", cut(g.size() / 2), "", "cut short"},
        {"cut in the magic", cut(4), "", "not a project or song"},
        {"cut in the first ID", cut(10), "", "cut short after block (none)"},
        {"cut in SNAM's size", cut(first("SNAM").at + 6), "", "cut short in block SNAM"},
        {"cut in the ID after SNAM", cut(first("SNAM").at + 8 + first("SNAM").size + 2), "",
         "cut short after block SNAM"},
        {"cut after SNAM, inside its module", cut(first("SNAM").at + 8 + first("SNAM").size), "",
         "cut short in a module, after its block SNAM"},
        {"cut after PDTA, inside its pattern", cut(first("PDTA").at + 8 + first("PDTA").size), "",
         "cut short in a pattern, after its block PDTA"},
        {"the last byte cut", cut(g.size() - 1), "", "cut short in block SEND"},
        {"empty", {}, "", "the file is empty"},
        {"a folder", {}, dir, "Is a directory"},
        {"missing", {}, dir + "none.zintra", "No such file or directory"},
        {"a file in place of a folder", {}, good + "/x.zintra", "Not a directory"},
        {"a text", {'h', 'e', 'l', 'l', 'o', '\n'}, "", "not a project or song"},
        {"a sound file", tone_wav(), "", "not a project or song"},
        {"a MIDI file of an unknown format", midi::header(3, 1, 96) + midi::held_note(96), "",
         "a MIDI file whose header is damaged"},
    };
    if (const std::string mp3 = testsupport::corpus_path("malformed/l3-compl-cut.mp3"); !mp3.empty())
        cases.push_back({"an MP3 file", bytes(mp3), "", "not a project or song"});
    // Every kind of block, its data cut in the middle.
    std::vector<std::string> seen;
    for (const file_block& b : blocks) {
        if (b.size < 2 || std::find(seen.begin(), seen.end(), b.id) != seen.end()) continue;
        seen.push_back(b.id);
        cases.push_back({"data of " + b.id + " cut", cut(b.at + 8 + b.size / 2), "", "cut short in block " + b.id});
    }
    ASSERT_GE(seen.size(), 20u);

    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = c.path;
        if (path.empty()) {
            path = dir + "damaged" + std::to_string(n++) + (c.what == "a sound file" ? ".wav" : ".zintra");
            ASSERT_TRUE(testsupport::write_file(path, c.bytes));
        }
        testing::internal::CaptureStderr();
        EXPECT_NE(load_proj_with_name(path.c_str(), 0, ZINTRA_LOAD_UNSAVED, main_win), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("zintra: can't load " + path + ": " + c.cause), std::string::npos) << err;
        window* dlg = dialog_with(root, "Can't load");
        ASSERT_NE(dlg, nullptr);
        const std::string shown = dialog_get_data(dlg)->text;
        EXPECT_NE(shown.find(std::filesystem::path(path).filename().string() + ":\n" + c.cause), std::string::npos)
            << shown;
        remove_window(find_parent_with_handler(dlg, decorator_handler), &wm);

        const kept_state after = state();
        EXPECT_TRUE(after.bytes == before.bytes) << "the project's saved bytes";
        EXPECT_EQ(after.name, before.name);
        EXPECT_EQ(after.title, before.title);
        EXPECT_EQ(after.changed, before.changed);
        EXPECT_EQ(after.engine, before.engine);
        EXPECT_EQ(after.undo_position, before.undo_position);
        EXPECT_EQ(after.undo_count, before.undo_count);
    }
    // The command line's and a second start's ways to the same loader (the
    // second start asks "Save changes?" first: No).
    const std::string half = dir + "damaged0.zintra";
    for (int way = 0; way < 2; way++) {
        SCOPED_TRACE(way);
        g_press = 1;
        const int r = way == 0 ? zintra_load_named_file(half.c_str(), ZINTRA_LOAD_UNSAVED, main_win)
                               : zintra_open_file(half.c_str(), main_win);
        g_press = -1;
        EXPECT_NE(r, 0);
        window* dlg = dialog_with(root, "Can't load");
        ASSERT_NE(dlg, nullptr);
        EXPECT_NE(std::strstr(dialog_get_data(dlg)->text, "damaged0.zintra:\ncut short"), nullptr);
        remove_window(find_parent_with_handler(dlg, decorator_handler), &wm);
        const kept_state after = state();
        EXPECT_TRUE(after.bytes == before.bytes);
        EXPECT_EQ(after.name, before.name);
        EXPECT_EQ(after.changed, before.changed);
        EXPECT_EQ(after.undo_count, before.undo_count);
    }
    // The edit is still the last undo step: undoing it gives the file as opened.
    execute_undo(&e->undo);
    EXPECT_TRUE(project_bytes(e, dir) == opened);
}

// Songs cut short at chosen points, opened every way a song comes to the
// window (Load with its file dialog, the command line, a second start): one that
// kept part of its song opens, and a box and the terminal say it is
// damaged and what was kept; one that kept nothing that sounds is refused
// as the command line's render refuses it, and the open project stays as
// it was.  A merge of a damaged song says so too.
TEST_F(Proj, DamagedSongsOpenSayingSoOrAreRefusedWhenNothingSounds) {
    const std::vector<uint8_t> xm = tracker::two_note_xm();
    tracker::mod_song m;
    m.patterns = {{tracker::mod_note(0, 0)}};
    const std::vector<uint8_t> mod = m.build();
    auto part = [](const std::vector<uint8_t>& b, size_t n) {
        return std::vector<uint8_t>(b.begin(), b.begin() + long(n));
    };
    struct Song {
        const char* name;
        std::vector<uint8_t> bytes;
        bool opens;
        std::string lost;
    };
    ASSERT_EQ(load_proj_template(main_win), 0);
    const std::string good = dir + "good.zintra";
    ASSERT_EQ(save_proj_with_ui_info(good.c_str(), main_win, 0), 0);
    // The template's project with its first pattern of 0 lines: left out,
    // the rest opens.
    std::vector<uint8_t> damaged = testsupport::read_file(good);
    for (const files::file_block& b : files::blocks_of(damaged))
        if (b.id == "PLIN") {
            tbytes_put_le32(&damaged[b.at + 8], 0);
            break;
        }
    const Song songs[] = {
        {"silent.xm", part(xm, tracker::XM_TWO_NOTES_PATTERN_DATA + 640), false,
         "the file is cut short: 1 of 1 patterns and 0 of 2 instruments kept; nothing that sounds was kept"},
        {"silent.mod", part(mod, 1084 + 512), false,
         "the file is cut short in its patterns (512 of 1024 bytes): no sample kept; nothing that sounds was kept"},
        {"half.xm", part(xm, xm.size() - 64 - 100), true,
         "the file is cut short: 1 of 1 patterns and 1 of 2 instruments kept"},
        {"damaged.zintra", damaged, true,
         "pattern 0 is damaged (0 lines, where a pattern has 1 to 1048576); it was left out"},
        // A MIDI file whose track says 7,803 bytes: two notes, or a name only.
        {"cut.mid", midi::header(0, 1, 96) + midi::chunk("MTrk", {0, 0x90, 60, 64, 0x60, 0x80, 60, 0, 0, 0x90, 62, 64}, 7803),
         true, "the file is cut short in track 1 (12 of 7,803 bytes)"},
        {"silent.mid", midi::header(1, 1, 96) + midi::chunk("MTrk", midi::bytes{0} + midi::name("Lead"), 7803), false,
         "the file is cut short in track 1 (8 of 7,803 bytes); nothing that sounds was kept"},
    };
    for (const Song& s : songs) ASSERT_TRUE(testsupport::write_file(dir + s.name, s.bytes));

    for (int way = 0; way < 3; way++) {
        for (const Song& s : songs) {
            SCOPED_TRACE(std::to_string(way) + " " + s.name);
            ASSERT_EQ(load_proj_with_name(good.c_str(), 0, ZINTRA_LOAD_UNSAVED, main_win), 0);
            zintra_mark_project_saved(main_win);
            const std::vector<uint8_t> bytes_before = project_bytes(e, dir);
            const std::string title_before = title();
            const zintra_engine* engine_before = e;
            const std::string path = dir + s.name;
            testing::internal::CaptureStderr();
            int r = 0;
            if (way == 0) {
                g_choose_file = path;
                load_proj(main_win, 0);
                r = d->proj_filename && path == d->proj_filename ? 0 : -1;
            } else {
                r = way == 1 ? zintra_load_named_file(path.c_str(), ZINTRA_LOAD_UNSAVED, main_win)
                             : zintra_open_file(path.c_str(), main_win);
            }
            const std::string err = testing::internal::GetCapturedStderr();
            window* dlg = dialog_with(root, s.opens ? "is damaged" : "Can't load");
            ASSERT_NE(dlg, nullptr);
            const std::string shown = dialog_get_data(dlg)->text;
            remove_window(find_parent_with_handler(dlg, decorator_handler), &wm);
            if (s.opens) {
                EXPECT_EQ(r, 0);
                EXPECT_NE(err.find("zintra: warning: " + path + " is damaged: " + s.lost + "; what was kept is open"),
                          std::string::npos) << err;
                EXPECT_NE(shown.find(std::string(s.name) + " is damaged:\n" + s.lost + "; what was kept is open"),
                          std::string::npos) << shown;
                EXPECT_STREQ(title(), s.name);
                EXPECT_STREQ(d->proj_filename, path.c_str());
                EXPECT_FALSE(zintra_project_changed(main_win));
                // The template's one pattern is the damaged project's loss.
                EXPECT_EQ(patterns() >= 1, std::string(s.name) != "damaged.zintra");
                EXPECT_GE(zintra_key_generator(e), 0) << "what was kept sounds";
            } else {
                EXPECT_NE(r, 0);
                EXPECT_NE(err.find("zintra: can't load " + path + ": " + s.lost), std::string::npos) << err;
                EXPECT_NE(shown.find(std::string(s.name) + ":\n" + s.lost), std::string::npos) << shown;
                EXPECT_TRUE(project_bytes(e, dir) == bytes_before) << "the project's saved bytes";
                EXPECT_EQ(e, engine_before);
                EXPECT_EQ(title(), title_before);
                EXPECT_STREQ(d->proj_filename, good.c_str());
                EXPECT_FALSE(zintra_project_changed(main_win));
            }
            EXPECT_EQ(dialog_with(root, nullptr), nullptr) << "one box";
        }
    }

    window* q = merge_question("half.xm");
    ASSERT_NE(q, nullptr);
    testing::internal::CaptureStderr();
    invoke_window_action(dialog_get_data(q)->buttons[1]);  // Patterns
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("is damaged: " + songs[2].lost + "; what was kept joined the project"), std::string::npos)
        << err;
    window* dlg = dialog_with(root, "is damaged");
    ASSERT_NE(dlg, nullptr);
    EXPECT_NE(std::strstr(dialog_get_data(dlg)->text, "half.xm is damaged:\n"), nullptr);
}

// In Russian the box says what a song lost, or why it is refused, in
// Russian, the words of the reasons ordered as Russian wants them.
TEST_F(Proj, DamagedSongsSayWhatTheyLostInRussian) {
    const std::vector<uint8_t> xm = tracker::two_note_xm();
    tracker::mod_song m;
    m.patterns = {{tracker::mod_note(0, 0)}};
    const std::vector<uint8_t> mod = m.build();
    ASSERT_EQ(load_proj_template(main_win), 0);
    const std::string good = dir + "good.zintra";
    ASSERT_EQ(save_proj_with_ui_info(good.c_str(), main_win, 0), 0);
    const std::vector<uint8_t> project = testsupport::read_file(good);
    std::vector<uint8_t> cut_block;  // ends inside the first pattern's PLIN
    for (const files::file_block& b : files::blocks_of(project))
        if (b.id == "PLIN") {
            cut_block.assign(project.begin(), project.begin() + long(b.at + 10));
            break;
        }
    ASSERT_FALSE(cut_block.empty());
    struct Song {
        const char* name;
        std::vector<uint8_t> bytes;
        bool opens;
        const char* shown;
    };
    const Song songs[] = {
        {"half.xm", std::vector<uint8_t>(xm.begin(), xm.end() - 164), true,
         "half.xm — файл повреждён:\nфайл обрезан: сохранено паттернов: 1 из 1, инструментов: 1 из 2; уцелевшее "
         "открыто"},
        {"silent.mod", std::vector<uint8_t>(mod.begin(), mod.begin() + 1084 + 512), false,
         "silent.mod:\nфайл обрезан в паттернах (байт: 512 из 1024): сэмплы не сохранились; не сохранилось ничего, "
         "что звучит"},
        {"cut.mid", midi::header(0, 1, 96) + midi::chunk("MTrk", {0, 0x90, 60, 64, 0x60, 0x80, 60, 0, 0, 0x90, 62, 64}, 7803),
         true, "cut.mid — файл повреждён:\nфайл обрезан на дорожке 1 (байт: 12 из 7,803); уцелевшее открыто"},
        {"cut.zintra", cut_block, false, "cut.zintra:\nфайл обрезан в блоке PLIN"},
    };
    ttext_install(&zintra_msgs_ru);
    struct english_after {
        ~english_after() { ttext_install(nullptr); }
    } english;
    for (const Song& s : songs) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(testsupport::write_file(dir + s.name, s.bytes));
        testing::internal::CaptureStderr();
        const int r = zintra_open_file((dir + s.name).c_str(), main_win);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(r == 0, s.opens);
        window* dlg = dialog_with(root, s.opens ? "файл повреждён" : s.name);
        ASSERT_NE(dlg, nullptr);
        EXPECT_NE(std::string(dialog_get_data(dlg)->text).find(s.shown), std::string::npos)
            << dialog_get_data(dlg)->text;
        remove_window(find_parent_with_handler(dlg, decorator_handler), &wm);
    }
}

// The one decision the window and the command line's render take on a
// damaged song: only a damaged one whose kept part has no generator goes.
TEST_F(Proj, OnlyADamagedSongWithoutAGeneratorIsRefused) {
    ASSERT_EQ(load_proj_template(main_win), 0);
    ASSERT_GE(zintra_key_generator(e), 0);
    auto* silent = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
    zintra_engine_init(ZINTRA_NO_SOUND_THREAD, 44100, nullptr, nullptr, nullptr, nullptr, silent);
    struct Case {
        const zintra_engine* engine;
        std::string lost;
        bool refused;
        std::string after;
    } cases[] = {
        {silent, "", false, ""},
        {silent, "cut", true, "cut; nothing that sounds was kept"},
        {e, "cut", false, "cut"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.lost + (c.engine == silent ? " silent" : " sounding"));
        EXPECT_EQ(zintra_refuse_damaged_song(c.engine, c.lost), c.refused);
        EXPECT_EQ(c.lost, c.after);
    }
    EXPECT_EQ(zintra_damaged_song_text("a.xm", "cut"), "a.xm is damaged: cut");
    zintra_engine_deinit(silent);
    tmem_free(silent);
}

// A file no one may read: as root too, whose file-system rights this thread
// gives up for the load.
TEST_F(Proj, UnreadableFileLeavesTheProjectAndSaysPermissionDenied) {
    const std::string path = dir + "locked.zintra";
    write_project(path, [](zintra_engine* x) { zintra_new_pattern(8, 2, 0, 0, 3, x); });
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    zintra_new_pattern(8, 1, 100, 0, 1, e);
    const std::vector<uint8_t> before = project_bytes(e, dir);
    const zintra_engine* engine = e;
    const int fsuid = geteuid() == 0 ? setfsuid(65534) : -1;
    testing::internal::CaptureStderr();
    const int r = load_proj_with_name(path.c_str(), 0, ZINTRA_LOAD_UNSAVED, main_win);
    const std::string err = testing::internal::GetCapturedStderr();
    if (fsuid >= 0) setfsuid(uid_t(fsuid));
    EXPECT_NE(r, 0);
    EXPECT_NE(err.find("locked.zintra: Permission denied"), std::string::npos) << err;
    window* dlg = dialog_with(root, "Can't load");
    ASSERT_NE(dlg, nullptr);
    EXPECT_NE(std::strstr(dialog_get_data(dlg)->text, "Permission denied"), nullptr);
    EXPECT_EQ(e, engine);
    EXPECT_TRUE(project_bytes(e, dir) == before);
}

// No memory for a second project: the load is refused and the first stays.
uint32_t g_refused_size = 0;
bool refuse_a_second_engine(size_t size) { return size != g_refused_size; }

TEST_F(Proj, NoMemoryForASecondProjectRefusesTheLoad) {
    const std::string path = dir + "fine.zintra";
    write_project(path, [](zintra_engine* x) { zintra_new_pattern(8, 2, 0, 0, 3, x); });
    zintra_new_pattern(8, 1, 100, 0, 1, e);
    const std::vector<uint8_t> before = project_bytes(e, dir);
    const zintra_engine* engine = e;
    g_refused_size = std::max<uint32_t>(ZINTRA_ENGINE_BYTES, sizeof(zintra_engine));
    tmem_set_fail_hook(refuse_a_second_engine);
    testing::internal::CaptureStderr();
    const int r = load_proj_with_name(path.c_str(), 0, ZINTRA_LOAD_UNSAVED, main_win);
    const std::string err = testing::internal::GetCapturedStderr();
    tmem_set_fail_hook(nullptr);
    tmem_clear_first_failed_size();
    EXPECT_NE(r, 0);
    EXPECT_NE(err.find("not enough memory for a second project"), std::string::npos) << err;
    EXPECT_EQ(e, engine);
    EXPECT_TRUE(project_bytes(e, dir) == before);
    // With the memory there, the same file loads and replaces the engine.
    window* dlg = dialog_with(root, "Can't load");
    if (dlg) remove_window(find_parent_with_handler(dlg, decorator_handler), &wm);
    ASSERT_EQ(load_proj_with_name(path.c_str(), 0, ZINTRA_LOAD_UNSAVED, main_win), 0);
    EXPECT_NE(e, engine);
    EXPECT_EQ(patterns(), 1);
    EXPECT_EQ(e->undo.count, 0u) << "a new project's undo history starts empty";
    EXPECT_EQ(tolvan_sound_stream_get_callback(&snd, d->sound_slot), zintra_sound_callback);
    EXPECT_EQ(snd.slots[d->sound_slot].user_data, static_cast<void*>(e));
}

TEST_F(Proj, ImportedModTakesItsFileName) {
    const std::string mod = testsupport::corpus_path("mod/cant.mod");
    if (mod.empty()) GTEST_SKIP() << "corpus";
    ASSERT_EQ(load_proj_with_name(mod.c_str(), 0, ZINTRA_LOAD_UNSAVED, main_win), 0);
    EXPECT_STREQ(d->proj_filename, mod.c_str());
    EXPECT_STREQ(title(), "cant.mod");
}

// The boxes of an imported song (its importer places them on a grid of
// its own, whatever their size) overlap nowhere as the view draws them.
TEST_F(Proj, ImportedSongBoxesOverlapNothing) {
    const std::string song = dir + "many.mod";
    ASSERT_TRUE(testsupport::write_file(song, songbytes::small_mod("many", 14)));
    ASSERT_EQ(load_proj_with_name(song.c_str(), 0, ZINTRA_LOAD_UNSAVED, main_win), 0);
    sound_net_view* v = sound_net_get_view(main_win);
    ASSERT_NE(v, nullptr);
    ASSERT_GT(v->win->ysize, 1);
    sound_net_redraw(v, 1, nullptr);
    ASSERT_EQ(v->item_count, 16) << "the Output, the Amplifier and 14 Samplers";
    // Boxes with their frames, one pixel around the fill.
    auto rect_of = [](const sound_net_item& it) {
        const int l = it.x - it.xsize / 2 - 2, t = it.y - it.ysize / 2 - 2;
        return std::array<int, 4>{l, t, l + it.xsize + 4, t + it.ysize + 4};
    };
    for (int i = 0; i < v->item_count; i++)
        for (int j = i + 1; j < v->item_count; j++) {
            const auto a = rect_of(v->items[size_t(i)]), b = rect_of(v->items[size_t(j)]);
            EXPECT_FALSE(a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3])
                << "modules " << v->items[size_t(i)].module << " and " << v->items[size_t(j)].module;
        }
}

// Modules and patterns merge into a playing song: it plays on.
TEST_F(Proj, MergesKeepTheSongPlaying) {
    const std::string path = dir + "more.zintra";
    write_project(path, [](zintra_engine* x) { zintra_new_pattern(16, 2, 64, 0, 1, x); });
    for (uint32_t flags : {0x10u, 0x20u, 0x30u}) {
        zintra_play_from_line(0, 0, -1, e);
        render();
        ASSERT_EQ(e->playing.load(), 1);
        EXPECT_EQ(load_proj_with_name(path.c_str(), 0, flags, main_win), 0);
        render();
        EXPECT_EQ(e->playing.load(), 1) << flags;
        EXPECT_EQ(d->proj_filename, nullptr) << "a merge does not rename the project";
        zintra_stop(e);
        render();
    }
}

// The whole road: the file dialog, the question, one undo step.
TEST_F(Proj, MergedPatternsAreSelectedAndOneUndoRemovesThem) {
    const std::string path = dir + "more.zintra";
    write_project(path, [](zintra_engine* x) {
        zintra_new_pattern(16, 2, 64, 0, 1, x);
        zintra_new_pattern(8, 1, 96, 1, 2, x);
    });
    const int before = patterns();
    ASSERT_GE(before, 1);
    e->infos[0].flags |= ZINTRA_INFO_SELECTED;

    window* q = merge_question("more.zintra");
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(static_cast<const char*>(win_get_named_data(q, "filename")), path.c_str());
    invoke_window_action(dialog_get_data(q)->buttons[1]);  // Patterns

    EXPECT_EQ(patterns(), before + 2);
    int selected = 0;
    for (int i = 0; i < e->slot_count; i++)
        if (e->patterns[i] && (e->infos[i].flags & ZINTRA_INFO_SELECTED)) selected++;
    EXPECT_EQ(selected, 2) << "exactly the merged placements";
    EXPECT_FALSE(e->infos[0].flags & ZINTRA_INFO_SELECTED);

    execute_undo(&e->undo);
    EXPECT_EQ(patterns(), before);
}

TEST_F(Proj, NewProjectAnswers) {
    struct Case {
        int press;  // -1: closed with Escape
        bool renewed;
    } cases[] = {{-1, false}, {2, false}, {1, true}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.press);
        zintra_rename(e, "Mine");
        zintra_new_pattern(8, 1, 200, 0, 1, e);
        d->proj_filename = tmem_strdup("x.zintra");
        wm_set_title("x.zintra", &wm);
        zintra_mark_project_saved(main_win);  // no "Save changes?" first
        const int before = patterns();
        if (c.press < 0)
            push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, &wm);
        else
            g_press = c.press;
        new_proj(main_win);
        g_press = -1;
        if (!c.renewed) {
            EXPECT_EQ(patterns(), before);
            EXPECT_STREQ(d->proj_filename, "x.zintra");
            EXPECT_STREQ(title(), "x.zintra");
        } else {
            EXPECT_EQ(d->proj_filename, nullptr);
            EXPECT_EQ(title(), nullptr);
            EXPECT_EQ(e->ready.load(), 1);
        }
        if (c.renewed && c.press == 1) {
            // Empty: the engine's own first pattern of 32 lines and 4 tracks.
            ASSERT_EQ(patterns(), 1);
            zintra_pattern* p = zintra_get_pattern(0, e);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->lines, 32);
            EXPECT_EQ(p->tracks, 4);
        }
        tmem_free(d->proj_filename);
        d->proj_filename = nullptr;
    }
}

// A sound file handed over by a second start while "Create new project?"
// is asked: it waits for the answer and then for the new project, and
// becomes a Sampler of that project, where the module view shows it.
struct handover_script {
    std::string file;
    int step = 0;  // 0: hand over; 1: answer once the file waits; 2: done
};
handover_script g_handover;

int handover_hook(window_event* ev, window_manager* wm) {
    if (ev->type == EV_FRAME && dialog_with(wm->root, nullptr)) {
        if (g_handover.step == 0) {
            // The listener queues its message from its own thread.
            EXPECT_EQ(zintra_instance_hand_over(zintra_window_title, g_handover.file.c_str(), wm->entry.app_id), 1);
            for (int i = 0; i < 5000 && wm->queue_count.load() == 0; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_GT(wm->queue_count.load(), 0) << "no message from the listener";
            g_handover.step = 1;
        } else if (g_handover.step == 1 && wm->timer_count > 0) {
            // The question is answered "Template" while the file's retry
            // is due: the answer and the retry come in one turn of the loop.
            wmtest::advance_ms(1000);
            push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, wm);
            g_handover.step = 2;
        }
    }
    return zintra_app_event_hook(ev, wm);
}

class Handover : public mainwin::CwdMainWin {
protected:
    std::string display;
    bool had_display = false;
    void SetUp() override {
        CwdMainWin::SetUp();
        if (const char* d = std::getenv("DISPLAY")) display = d, had_display = true;
        // A display of this process alone: no other copy listens for it.
        setenv("DISPLAY", (":handover-test-" + std::to_string(getpid())).c_str(), 1);
        boot(800, 600);
        ASSERT_NE(open(), nullptr);
        wm.app_event_hook = handover_hook;
        zintra_instance_start(&wm);
    }
    void TearDown() override {
        zintra_instance_stop(&wm);
        if (had_display)
            setenv("DISPLAY", display.c_str(), 1);
        else
            unsetenv("DISPLAY");
        CwdMainWin::TearDown();
    }
};

TEST_F(Handover, SoundFileHandedOverDuringNewProjectQuestionJoinsTheNewProjectInSight) {
    g_handover = {dir + "tone.wav"};
    testsupport::write_file(g_handover.file, tone_wav());
    zintra_mark_project_saved(main_win);  // no "Save changes?" first
    new_proj(main_win);
    EXPECT_EQ(g_handover.step, 2) << "the question was not answered as planned";
    const int templated = e->net ? int(e->net->slot_count) : 0;
    int sampler = -1;
    for (int i = 0; i < 20 && sampler < 0; i++) {
        run_ms(100);
        for (uint32_t s = 0; e->net && s < e->net->slot_count; s++)
            if (tembra_module* m = tembra_get_module(int(s), e->net); m && std::strcmp(m->name, "tone.wav") == 0)
                sampler = int(s);
    }
    ASSERT_GE(sampler, 0) << "the file was lost";
    EXPECT_GT(templated, 2) << "the template made the new project";
    EXPECT_EQ(e->sel_module, sampler);
    // Its box is in sight and overlaps no other box (the template's two rows
    // fill the pane but for the corner under the view's buttons).
    sound_net_view* v = sound_net_get_view(main_win);
    ASSERT_TRUE(v && v->win);
    ASSERT_EQ(sound_net_redraw(v, 1, nullptr), SOUND_NET_HIT_NONE);
    const sound_net_item* it = nullptr;
    for (int i = 0; i < v->item_count; i++)
        if (v->items[size_t(i)].module == sampler) it = &v->items[size_t(i)];
    ASSERT_NE(it, nullptr);
    EXPECT_GE(it->x - it->xsize / 2, 0);
    EXPECT_GE(it->y - it->ysize / 2, 0);
    EXPECT_LE(it->x + it->xsize / 2, v->win->xsize);
    EXPECT_LE(it->y + it->ysize / 2, v->win->ysize);
    for (int i = 0; i < v->item_count; i++) {
        const sound_net_item& o = v->items[size_t(i)];
        if (o.module == sampler) continue;
        EXPECT_FALSE(std::abs(o.x - it->x) * 2 < o.xsize + it->xsize && std::abs(o.y - it->y) * 2 < o.ysize + it->ysize)
            << "over module " << o.module;
    }
}

TEST_F(Proj, BuiltInTemplateLoadsUnnamed) {
    ASSERT_GT(zintra_builtin_template().size(), 8u);
    d->proj_filename = tmem_strdup("x.zintra");
    EXPECT_EQ(load_proj_template(main_win), 0);
    EXPECT_EQ(d->proj_filename, nullptr);
    EXPECT_GE(patterns(), 1);
    EXPECT_EQ(loading_builtin_template.load(), 0);
    // A configured template wins; one that does not load is reported.
    tconfig_set_str_value("template", (dir + "none.zintra").c_str(), nullptr);
    EXPECT_NE(load_proj_template(main_win), 0);
    EXPECT_NE(dialog_with(root, "Can't load"), nullptr);
}

// A small MIDI file: one track, one note.
const uint8_t k_midi[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                          'M', 'T', 'r', 'k', 0, 0, 0, 12, 0, 0x90, 60, 100, 96, 0x80, 60, 0, 0, 0xFF, 0x2F, 0};

TEST_F(Proj, SaveWritesProjectDataOnlyOverAProject) {
    const std::string project = dir + "p.zintra";
    write_project(project, [](zintra_engine*) {});
    testsupport::write_file(dir + "song.xm", k_midi, sizeof k_midi);  // not a project, whatever its name
    testsupport::write_file(dir + "empty.zintra", "", 0);
    struct Case {
        std::string name;
        bool in_place;
    } cases[] = {
        {project, true},
        {dir + "song.xm", false},
        {dir + "empty.zintra", true},
        {dir + "new.zintra", true},
        {dir + "new.ZINTRA", true},
        {dir + "new.mid", false},
        {dir + "noext", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(zintra_is_project_target(c.name.c_str()), c.in_place) << c.name;
    EXPECT_EQ(zintra_project_name_for("/a/b/My Song.mid"), "My Song.zintra");
    EXPECT_EQ(zintra_project_name_for("x.y.xm"), "x.y.zintra");
    EXPECT_EQ(zintra_project_name_for("d.x/noext"), "noext.zintra");
}

// What Save as and the export propose: the file's own folder (absolute)
// and name with the new extension; only the name when that folder takes
// no new file.
TEST_F(Proj, ProposalsKeepTheFilesFolder) {
    std::filesystem::create_directory(dir + "ro");
    std::filesystem::permissions(dir + "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const bool root = geteuid() == 0;  // root writes anywhere
    struct Case {
        std::string file;
        const char* ext;
        std::string want;
    } cases[] = {
        {dir + "x.y.xm", "wav", dir + "x.y.wav"},
        {dir + "song.zintra", "zintra", dir + "song.zintra"},
        {"1:/" + dir + "noext", "flac", dir + "noext.flac"},
        {dir + "ro/tune.mid", "ogg", root ? dir + "ro/tune.ogg" : "tune.ogg"},
        {dir + "missing/tune.mid", "mid", "tune.mid"},
        {"rel.xm", "wav", std::string(cwd) + "/rel.wav"},
        {"", "wav", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(zintra_name_beside(c.file.c_str(), c.ext), c.want) << c.file;
    EXPECT_EQ(zintra_name_beside(nullptr, "wav"), "");
    std::filesystem::permissions(dir + "ro", std::filesystem::perms::owner_all);
}

// Save on a song read from a MIDI file goes to "Save as" with the song's
// name as a project: the MIDI file stays as it was.
TEST_F(Proj, SaveOfAnImportedSongNeverWritesOverIt) {
    const std::string mid = dir + "tune.mid";
    testsupport::write_file(mid, k_midi, sizeof k_midi);
    const auto before = bytes(mid);
    ASSERT_EQ(load_proj_with_name(mid.c_str(), 0, ZINTRA_LOAD_UNSAVED, main_win), 0);
    ASSERT_STREQ(d->proj_filename, mid.c_str());

    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, &wm);
    EXPECT_EQ(save_proj(0, main_win, 2), -1) << "the file dialog was cancelled";
    EXPECT_EQ(bytes(mid), before);

    g_choose = true;
    EXPECT_EQ(save_proj(0, main_win, 2), 0);
    EXPECT_EQ(bytes(mid), before);
    const std::string want = dir + "tune.zintra";  // beside the song, not in the home folder
    EXPECT_EQ(tfs_get_file_format(want.c_str(), 0), TFS_FORMAT_PROJECT);
    ASSERT_NE(d->proj_filename, nullptr);
    EXPECT_EQ(std::string(d->proj_filename), want);
    std::filesystem::remove(want);
}

// A changed project is not replaced (another file opened, a new project,
// the load dialog) before "Save changes?" is answered: Escape and Cancel
// keep it, "No" goes on, "Yes" saves it first.  An unchanged one is
// replaced without a word.
TEST_F(Proj, ReplacingAChangedProjectAsksFirst) {
    const std::string mine = dir + "mine.zintra", other = dir + "other.zintra";
    write_project(mine, [](zintra_engine* x) { zintra_rename(x, "Mine"); });
    write_project(other, [](zintra_engine* x) { zintra_rename(x, "Other"); });
    auto load_mine = [&] {
        zintra_mark_project_saved(main_win);
        ASSERT_EQ(zintra_open_file(mine.c_str(), main_win), 0);
        ASSERT_FALSE(zintra_project_changed(main_win)) << "a file just opened is saved";
        zintra_rename(e, "Edited");
        e->changes.fetch_add(1);  // what every edit does
        ASSERT_TRUE(zintra_project_changed(main_win));
    };
    struct Case {
        int press;  // -1: Escape
        bool replaced;
    } cases[] = {{-1, false}, {2, false}, {1, true}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.press);
        load_mine();
        const auto file = bytes(mine);
        if (c.press < 0) {
            push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, &wm);
        } else if (c.press == 0) {
            // "Yes" by its key, then "Yes" to overwrite the file it came from.
            push_event(EV_KEY_DOWN, 0, 0, 0, 'y', 0, &wm);
            g_press = 0;
        } else {
            g_press = c.press;
        }
        EXPECT_EQ(zintra_open_file(other.c_str(), main_win), c.replaced ? 0 : -1);
        EXPECT_EQ(g_press, -1) << "the question came";
        g_press = -1;
        EXPECT_STREQ(e->name, c.replaced ? "Other" : "Edited");
        EXPECT_STREQ(d->proj_filename, (c.replaced ? other : mine).c_str());
        EXPECT_EQ(bytes(mine) != file, c.press == 0) << "written only on Yes";
        if (c.press == 0) {
            auto* x = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
            zintra_engine_init(ZINTRA_NO_SOUND_THREAD, 44100, nullptr, nullptr, nullptr, nullptr, x);
            EXPECT_EQ(zintra_load_proj_from_file(mine.c_str(), 0, x), 0);
            EXPECT_STREQ(x->name, "Edited");
            zintra_engine_deinit(x);
            tmem_free(x);
        }
        drain();
        while (window* q = dialog_with(root, nullptr)) remove_window(find_parent_with_handler(q, decorator_handler), &wm);
    }
    // New project and Load ask the same question; Escape keeps the project
    // and opens no file dialog.
    for (auto replace : {+[](window* m) { new_proj(m); }, +[](window* m) { load_proj(m, 0); }}) {
        load_mine();
        push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, &wm);
        replace(main_win);
        EXPECT_STREQ(e->name, "Edited");
        EXPECT_EQ(find_window_by_handler(root, fdialog_handler), nullptr);
        EXPECT_EQ(dialog_with(root, nullptr), nullptr);
    }
    // Unchanged: no question.
    zintra_mark_project_saved(main_win);
    ASSERT_EQ(zintra_open_file(mine.c_str(), main_win), 0);
    EXPECT_EQ(zintra_open_file(other.c_str(), main_win), 0);
    EXPECT_STREQ(e->name, "Other");
}

// After any load that names no generator of its own (an imported song, a
// project saved without one), the note keys play a generator of the song
// at once: the one its notes play most, else the first there is; a
// project's own choice stays.  Every way in: the command line, the file
// dialog, a second start, the session restored at start.
TEST_F(Proj, NoteKeysPlayAGeneratorOfTheSongAfterEveryLoad) {
    ASSERT_EQ(zintra_keymap_main_init(nullptr, nullptr, &wm), 0);
    const std::string mod = dir + "three.mod", mid = dir + "one.mid", most = dir + "most.zintra",
                      own = dir + "own.zintra";
    ASSERT_TRUE(testsupport::write_file(mod, songbytes::small_mod("three", 3)));
    ASSERT_TRUE(testsupport::write_file(mid, midi::held_note(960)));
    // Two generators; the notes play the second, the project names the
    // first or none.
    int first = -1, second = -1;
    auto two_generators = [&](zintra_engine* x, bool named) {
        auto add = [x](const char* name) {
            int m = tembra_add_module(-1, tembra_find_type("Analog generator", x->net), name, 0, 10, 20, 0, 125, 6,
                                      x->net);
            tembra_toggle_link(0, m, x->net);
            return m;
        };
        first = add("First");
        second = add("Second");
        const int slot = zintra_new_pattern(16, 1, 0, 0, 1, x);
        zintra_pattern* p = zintra_get_pattern(slot, x);
        ASSERT_NE(p, nullptr);
        for (int l : {0, 4, 8}) *zintra_cell(p, l, 0) = {60, 0x41, uint16_t(second + 1), 0, 0, 0};
        *zintra_cell(p, 12, 0) = {62, 0x41, uint16_t(first + 1), 0, 0, 0};
        x->sel_module = 0;
        x->last_generator = named ? first : -1;
    };
    write_project(most, [&](zintra_engine* x) { two_generators(x, false); });
    write_project(own, [&](zintra_engine* x) { two_generators(x, true); });
    auto first_generator = [&] {
        for (uint32_t s = 1; s < e->net->slot_count; s++)
            if (tembra_is_live(&e->net->modules[s]) && (e->net->modules[s].flags & TEMBRA_GENERATOR)) return int(s);
        return -1;
    };
    enum Way { COMMAND_LINE, FILE_DIALOG, SECOND_START, SESSION };
    struct Case {
        Way way;
        const std::string& file;
        int want;  // -2: the first generator of the song
    } cases[] = {
        {COMMAND_LINE, mod, -2},    {FILE_DIALOG, mid, -2},     {SECOND_START, most, second},
        {SESSION, most, second},    {FILE_DIALOG, own, first},  {COMMAND_LINE, most, second},
        {SECOND_START, mod, -2},
    };
    pat_body_data* b = pat_body_of(main_win);
    ASSERT_TRUE(b && b->win);
    window* body = b->win;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "way " << c.way << ", " << c.file);
        load_proj_template(main_win);
        e->last_generator = -1;
        e->sel_module = 0;
        zintra_mark_project_saved(main_win);
        switch (c.way) {
        case COMMAND_LINE: ASSERT_EQ(zintra_load_named_file(c.file.c_str(), ZINTRA_LOAD_UNSAVED, main_win), 0); break;
        case FILE_DIALOG:
            g_choose_file = c.file;
            load_proj(main_win, 0);
            ASSERT_TRUE(g_choose_file.empty()) << "the file dialog came";
            ASSERT_STREQ(d->proj_filename, c.file.c_str());
            break;
        case SECOND_START: ASSERT_EQ(zintra_open_file(c.file.c_str(), main_win), 0); break;
        case SESSION: {
            const std::string session = mainwin::private_dir() + ".zintra_prev_session.zintra";
            ASSERT_TRUE(testsupport::write_file(session, testsupport::read_file(c.file)));
            tconfig_set_int_value("auto_session_restore", 0, nullptr);
            zintra_did_finish_launching(main_win);
            tconfig_remove_key("auto_session_restore", nullptr);
            ASSERT_EQ(d->proj_filename, nullptr) << "restored as the session";
            break;
        }
        }
        const int want = c.want == -2 ? first_generator() : c.want;
        ASSERT_GT(want, 0);
        EXPECT_EQ(e->last_generator, want);
        // The current module too, unless the project chose its own.
        EXPECT_EQ(e->sel_module, &c.file == &own ? 0 : want);

        // A note key in the pattern editor sounds in the next blocks.
        render();
        window_event ev{};
        ev.type = EV_KEY_DOWN;
        ev.key = 'q';
        ev.target = body;
        pat_body_handler(&ev, &wm);
        std::vector<int16_t> out(512);
        bool sounded = false;
        for (int i = 0; i < 8 && !sounded; i++) {
            tolvan_sound_render_external(&snd, out.data(), 256, 256, ttime_ticks());
            sounded = std::any_of(out.begin(), out.end(), [](int16_t v) { return v != 0; });
        }
        EXPECT_TRUE(sounded) << "the note key was silent";
        ev.type = EV_KEY_UP;
        pat_body_handler(&ev, &wm);
        render();
    }
}

// The time beside the timeline's line is the time of the position shown:
// a project opened at its saved line 108, at twice the tempo from its
// first line (0.06 s a line), shows 6 s there; Shift+F12 (go to the
// beginning) shows 0 s at line 0.
TEST_F(Proj, TimeShowsThePositionAfterALoadAndGoToBeginning) {
    ASSERT_EQ(zintra_keymap_main_init(nullptr, nullptr, &wm), 0);
    const std::string song = dir + "at108.zintra";
    write_project(song, [](zintra_engine* x) {
        const int slot = zintra_new_pattern(256, 1, 0, 0, 1, x);
        zintra_pattern* p = zintra_get_pattern(slot, x);
        ASSERT_NE(p, nullptr);
        *zintra_cell(p, 0, 0) = {0, 0, 0, ZINTRA_FX_BPM, 0, 250};
        x->bpm = 125;
        x->speed = 6;
        x->line.store(108);
    });
    window* tl = find_window_by_handler(root, timeline_editor_handler);
    ASSERT_NE(tl, nullptr);
    auto* ed = static_cast<timeline_editor_data*>(tl->data);
    auto shown = [&] {
        char text[128];
        timeline_time_text(ed, 640, e->line.load(), text, sizeof text);
        const std::string t = text;
        return t.substr(t.find(' ') + 1);  // after the length
    };
    zintra_mark_project_saved(main_win);
    ASSERT_EQ(zintra_open_file(song.c_str(), main_win), 0);
    EXPECT_EQ(shown(), "000:06 (line 108)");

    pat_body_data* b = pat_body_of(main_win);
    ASSERT_TRUE(b && b->win);
    window_event ev{};
    ev.type = EV_KEY_DOWN;
    ev.key = KEY_F12;
    ev.flags = KEYMOD_SHIFT;
    ev.target = b->win;
    pat_body_handler(&ev, &wm);
    EXPECT_EQ(shown(), "000:00 (line 0)");
}

// A pattern data file opened from outside (the command line, a file
// manager) becomes the brush and leaves the project alone, without a
// question about unsaved changes; one that cannot be read says so and
// keeps the brush.
TEST_F(Proj, PatternFileOpensAsTheBrush) {
    zintra_rename(e, "Edited");
    e->changes.fetch_add(1);
    const std::string pat = dir + "riff.zinpat", bad = dir + "bad.zinpat";
    zintra_pattern_event cells[2] = {{49, 0x41, 2, 0, 0, 0}, {61, 0x21, 3, 0, 0, 0}};
    ASSERT_EQ(zintra_save_pattern_to_file(pat.c_str(), cells, 2, 1), 0);
    ASSERT_TRUE(testsupport::write_file(bad, "ZNTRPATD\1", 9));
    EXPECT_EQ(zintra_open_file(pat.c_str(), main_win), 0);
    EXPECT_EQ(dialog_with(root, nullptr), nullptr) << "no question, no error";
    EXPECT_STREQ(e->name, "Edited");
    ASSERT_EQ(d->brush.tracks, 2);
    ASSERT_EQ(d->brush.lines, 1);
    EXPECT_EQ(brush_event(&d->brush, 0, 1)->note, 61);

    EXPECT_EQ(zintra_load_named_file(bad.c_str(), 0, main_win), -1);
    window* dlg = dialog_with(root, "Can't load");
    ASSERT_NE(dlg, nullptr);
    EXPECT_NE(std::strstr(dialog_get_data(dlg)->text, "bad.zinpat"), nullptr);
    EXPECT_EQ(brush_event(&d->brush, 0, 1)->note, 61) << "the brush is kept";
    EXPECT_STREQ(e->name, "Edited");
}

class ProjSave : public Proj {
protected:
    std::string path;
    void SetUp() override {
        Proj::SetUp();
        path = dir + "song.zintra";
        d->proj_filename = tmem_strdup(path.c_str());
    }
    // Saves with the overwrite question answered by a key.
    void save_answering(uint32_t key) {
        push_event(EV_KEY_DOWN, 0, 0, 0, key, 0, &wm);
        save_proj(0, main_win, 2);
        drain();
    }
};

// The backup keeps the oldest version: made once, never replaced.
TEST_F(ProjSave, BackupIsMadeOnceFromTheOldFile) {
    tconfig_set_int_value("proj_backup", 1, nullptr);
    write_project(path, [](zintra_engine* x) { zintra_rename(x, "First"); });
    const auto first = bytes(path);
    zintra_rename(e, "Second");
    save_answering(KEY_ENTER);
    EXPECT_EQ(bytes(dir + "song.BACKUP.zintra"), first);
    const auto second = bytes(path);
    EXPECT_NE(second, first);

    zintra_rename(e, "Third");
    save_answering(KEY_ENTER);
    EXPECT_EQ(bytes(dir + "song.BACKUP.zintra"), first);
    EXPECT_NE(bytes(path), second);

    const auto third = bytes(path);
    zintra_rename(e, "Not saved");
    save_answering('n');
    EXPECT_EQ(bytes(path), third) << "No leaves the file alone";
}

TEST_F(ProjSave, NoBackupWithoutTheKeyAndNoQuestionForAnEmptyFile) {
    testsupport::write_file(path, "", 0);
    save_proj(0, main_win, 2);
    EXPECT_GT(bytes(path).size(), 8u);
    EXPECT_FALSE(std::filesystem::exists(dir + "song.BACKUP.zintra"));
}

TEST_F(ProjSave, FailedBackupStopsTheSave) {
    tconfig_set_int_value("proj_backup", 1, nullptr);
    write_project(path, [](zintra_engine* x) { zintra_rename(x, "First"); });
    const auto first = bytes(path);
    // The backup's place leads nowhere: the copy fails.
    std::filesystem::create_symlink(dir + "no/such/dir", dir + "song.BACKUP.zintra");
    zintra_rename(e, "Second");
    save_answering(KEY_ENTER);
    EXPECT_EQ(bytes(path), first);
    EXPECT_NE(dialog_with(root, "Can't save"), nullptr);
}

TEST_F(ProjSave, SaveAsProposesTheProjectNameAndCancelSavesNothing) {
    tmem_free(d->proj_filename);
    d->proj_filename = nullptr;
    zintra_rename(e, "Proposed");
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, &wm);
    save_proj(1, main_win, 2);
    EXPECT_EQ(d->proj_filename, nullptr);

    g_choose = true;
    save_proj(0, main_win, 2);
    // Without a file of its own the name goes to the folder the dialog
    // remembers (an earlier save's).
    ASSERT_NE(d->proj_filename, nullptr);
    const std::string want = d->proj_filename;
    EXPECT_EQ(std::filesystem::path(want).filename(), "Proposed.zintra");
    EXPECT_GT(bytes(want).size(), 8u);
    EXPECT_STREQ(title(), "Proposed.zintra");
    std::filesystem::remove(want);
}


// A save that fails changes nothing but the message: the project keeps its
// file name, title, unsaved state and the save dialog's recent lists, the
// window and the log name the cause, and the next Save aims at the old file.
TEST_F(ProjSave, FailedSaveAsKeepsTheNameAndSaysWhy) {
    save_proj(0, main_win, 2);
    ASSERT_GT(bytes(path).size(), 8u);
    ASSERT_STREQ(title(), "song.zintra");
    testsupport::write_file(dir + "a_file", "x", 1);
    std::filesystem::create_directory(dir + "folder.zintra");
    std::filesystem::create_directory(dir + "ro");
    std::filesystem::permissions(dir + "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    char* props = fdialog_make_props_filename(".zintra_song_s");
    const std::string recent_files = std::string(props) + "_recent_files";
    const std::string recent_dirs = std::string(props) + "_recent_dirs";
    tmem_free(props);
    struct Case {
        std::string typed;
        const char* cause;
        uint64_t size_limit;  // 0: none
        bool asks;            // "Overwrite?" comes first (and is answered Yes)
    } cases[] = {
        {dir + "missing/tune", "No such file or directory", 0, false},
        {dir + "a_file/tune", "Not a directory", 0, false},
        {dir + "folder.zintra", "Is a directory", 0, true},
        // No room for the file: every write past one byte fails.
        {dir + "tune", "File too large", 1, false},
        {dir + "ro/tune", geteuid() == 0 ? nullptr : "Permission denied", 0, false},  // root writes anywhere
    };
    int edit = 0;
    for (const Case& c : cases) {
        if (!c.cause) continue;
        SCOPED_TRACE(c.typed);
        zintra_rename(e, ("Edited " + std::to_string(++edit)).c_str());
        e->changes.fetch_add(1);
        const auto files_before = bytes(recent_files), dirs_before = bytes(recent_dirs), file_before = bytes(path);
        g_type = c.typed;
        if (c.asks) g_press = 0;
        int r = 0;
        {
            std::optional<testsupport::file_size_limit> full;
            if (c.size_limit) full.emplace(c.size_limit);
            r = save_proj(1, main_win, 2);
        }
        EXPECT_TRUE(g_type.empty()) << "the file dialog came";
        EXPECT_EQ(g_press, -1) << "the question came";
        g_press = -1;
        EXPECT_EQ(r, -1);
        ASSERT_NE(d->proj_filename, nullptr);
        EXPECT_EQ(std::string(d->proj_filename), path);
        EXPECT_STREQ(title(), "song.zintra");
        EXPECT_TRUE(zintra_project_changed(main_win));
        EXPECT_EQ(bytes(recent_files), files_before);
        EXPECT_EQ(bytes(recent_dirs), dirs_before);
        EXPECT_EQ(bytes(path), file_before);
        window* dlg = dialog_with(root, "Can't save");
        ASSERT_NE(dlg, nullptr);
        const std::string text = dialog_get_data(dlg)->text;
        const std::string name = std::filesystem::path(c.typed).filename().string();
        EXPECT_NE(text.find(name), std::string::npos) << text;
        EXPECT_NE(text.find(c.cause), std::string::npos) << text;
        remove_window(dlg->parent, &wm);
        drain();

        // Save writes the project's own file (after the overwrite question).
        save_answering(KEY_ENTER);
        EXPECT_NE(bytes(path), file_before);
        EXPECT_FALSE(zintra_project_changed(main_win));
        EXPECT_EQ(dialog_with(root, "Can't save"), nullptr);
    }
    std::filesystem::permissions(dir + "ro", std::filesystem::perms::owner_all);

    // A Save As that works takes the name, the title and the recent lists.
    g_type = dir + "done";
    ASSERT_EQ(save_proj(1, main_win, 2), 0);
    EXPECT_EQ(std::string(d->proj_filename), dir + "done.zintra");
    EXPECT_STREQ(title(), "done.zintra");
    const auto files = bytes(recent_files);
    EXPECT_NE(std::string(files.begin(), files.end()).find("done.zintra"), std::string::npos);
}

}  // namespace
