// The file dialog window: names, listing, navigation, choosing, the modal
// run and what it remembers between runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/controls/popup.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_device.h"
#include "fdlg_fixture.h"

namespace {

using namespace fdlgtest;

std::string fix(const char* name, const char* mask) {
    char* s = fdialog_fix_name(name, mask);
    std::string r = s ? s : "(null)";
    tmem_free(s);
    return r;
}

TEST(FdialogNames, FixNameAddsTheFirstMaskExtensionUnlessOneIsThere) {
    struct {
        const char* name;
        const char* mask;
        const char* want;
    } cases[] = {
        {"song", "wav", "song.wav"},
        {"song.WAV", "wav", "song.WAV"},
        {"song.mp3", "wav", "song.mp3.wav"},
        {"song.", "wav", "song..wav"},
        {"tune.MID", "mod/xm/mid/midi", "tune.MID"},
        {"tune.midi", "mod/xm/mid/midi", "tune.midi"},
        {"tune.mi", "mod/xm/mid/midi", "tune.mi.mod"},
        {"tune", "mod/xm/mid/midi", "tune.mod"},
        {"any.thing", nullptr, "any.thing"},
    };
    for (const auto& c : cases) EXPECT_EQ(fix(c.name, c.mask), c.want) << c.name << " / " << (c.mask ? c.mask : "-");
}

TEST(FdialogNames, SizeTextPicksTheUnit) {
    struct {
        int64_t size;
        const char* want;
    } cases[] = {
        {0, "f\t0B"},
        {1024, "f\t1024B"},
        {1025, "f\t1K"},
        {(1 << 20), "f\t1024K"},
        {(1 << 20) + 1, "f\t1M"},
        {(int64_t(1) << 30) + 1, "f\t1G"},
        {int64_t(5) << 30 | 7, "f\t5G"},
    };
    for (const auto& c : cases) {
        char buf[64];
        fdialog_size_text(buf, sizeof buf, "f", c.size);
        EXPECT_STREQ(buf, c.want) << c.size;
    }
}

class Fdialog : public FdlgTest {
protected:
    void tree() {
        folder("sub");
        file("a.wav", 1024);
        file("b.wav", 1025);
        file("c.wav", 0);
        file(".hidden.wav", 3);
        file("d.txt", 9);
        // A sparse file: the size without the bytes.
        std::filesystem::resize_file(dir + "c.wav", (1 << 20) + 1);
    }
};

TEST_F(Fdialog, ListsFoldersFirstThenMatchingFilesWithSizes) {
    tree();
    fdialog_data* d = open("wav");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(items(d->files), (std::vector<std::string>{"sub", "a.wav\t1024B", "b.wav\t1K", "c.wav\t1M"}));
    EXPECT_EQ(tlist_get_attr(0, list_get_tlist(d->files)), 1);
    EXPECT_EQ(std::string(text_get_text(d->path_field)), dir);
    EXPECT_TRUE(static_cast<text_data*>(d->path_field->data)->state & TEXT_READ_ONLY);
    EXPECT_FALSE(static_cast<text_data*>(d->name_field->data)->state & TEXT_READ_ONLY);

    // Hidden names show when the key is there, whatever its value.
    fdialog_close(d);
    tconfig_set_int_value("showhf", 0, nullptr);
    d = open(nullptr);
    EXPECT_EQ(row_of(d->files, ".hidden.wav\t3B") >= 0, true);
    EXPECT_EQ(row_of(d->files, "d.txt\t9B") >= 0, true);
}

TEST_F(Fdialog, FolderClickEntersAndRightClickOnlyOpensTheMenu) {
    tree();
    file("sub/inner.wav", 5);
    fdialog_data* d = open("wav");
    int sub = row_of(d->files, "sub");
    ASSERT_EQ(sub, 0);
    tap_row(d->files, sub, WM_BUTTON_RIGHT);
    EXPECT_EQ(items(d->files).size(), 4u) << "still in the same folder";
    bool menu = false;
    for (int i = 0; i < root->children_count; i++)
        menu |= root->children[i]->handler == popup_menu_handler && !(root->children[i]->flags & WIN_REMOVED);
    EXPECT_TRUE(menu);
    key(KEY_ESCAPE);  // closes the menu

    tap_row(d->files, sub);
    EXPECT_EQ(items(d->files), std::vector<std::string>{"inner.wav\t5B"});
    EXPECT_EQ(std::string(text_get_text(d->path_field)), dir + "sub/");
    // A click on a file takes its name; Backspace goes back up.
    tap_row(d->files, 0);
    EXPECT_STREQ(text_get_text(d->name_field), "inner.wav");
    key(KEY_BACKSPACE);
    EXPECT_EQ(std::string(text_get_text(d->path_field)), dir);
}

// A double click on a folder enters it and does nothing more: its first
// click has entered already, and the second, which lands on the folder's
// own list, neither enters the folder nor takes or chooses the file that
// then lies under the pointer.
TEST_F(Fdialog, DoubleClickOnAFolderEntersItOnly) {
    struct {
        const char* inside;  // what lies in the first row of "sub"
        bool is_folder;
    } cases[] = {{"deeper", true}, {"song.wav", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inside);
        std::filesystem::remove_all(dir + "sub");
        folder("sub");
        if (c.is_folder) {
            folder(std::string("sub/") + c.inside);
            file(std::string("sub/") + c.inside + "/inner.wav", 5);
        } else {
            file(std::string("sub/") + c.inside, 5);
        }
        chosen.clear();
        fdialog_data* d = open("wav");
        ASSERT_EQ(row_of(d->files, "sub"), 0);
        auto* l = static_cast<list_data*>(d->files->data);
        const int x = d->files->screen_x + 20, y = d->files->screen_y + l->line_ysize / 2;
        for (int click = 0; click < 2; click++) {  // within the double-click time
            pointer(EV_POINTER_DOWN, x, y, WM_BUTTON_LEFT);
            pointer(EV_POINTER_UP, x, y, WM_BUTTON_LEFT);
        }
        EXPECT_TRUE(chosen.empty()) << "chose " << chosen.front();
        EXPECT_EQ(dialog_count(), 0) << "a question came";
        ASSERT_TRUE(file_dialog_open());
        EXPECT_EQ(std::string(text_get_text(d->path_field)), dir + "sub/");
        EXPECT_EQ(items(d->files).size(), 1u);
        EXPECT_EQ(row_of(d->files, c.inside), 0);
        EXPECT_STREQ(text_get_text(d->name_field), "");
        // A click after the double-click time acts on the new list.
        wmtest::advance_ms(1000);
        tap_row(d->files, 0);
        if (c.is_folder) EXPECT_EQ(std::string(text_get_text(d->path_field)), dir + "sub/" + c.inside + "/");
        else EXPECT_STREQ(text_get_text(d->name_field), c.inside);
        send_event(d->win, EV_CLOSE_REQUEST, &wm);
        drain();
        ASSERT_FALSE(file_dialog_open());
        wmtest::advance_ms(1000);
    }
}

TEST_F(Fdialog, ChoosingChecksTheNameAndAsksBeforeOverwriting) {
    tree();
    file("empty.wav", 0);
    struct {
        int32_t flags;
        const char* typed;
        bool question;  // an alert or the overwrite question opens
        const char* chosen;  // null: nothing chosen yet
    } cases[] = {
        {0, "", true, nullptr},                              // no name
        {FDIALOG_OPEN, "missing", true, nullptr},            // missing.wav does not exist
        {FDIALOG_OPEN, "c", false, "c.wav"},                 // fixed with the mask, exists
        {FDIALOG_SAVE, "new", false, "new.wav"},             // no such file: no question
        {FDIALOG_SAVE, "empty.wav", false, "empty.wav"},     // an empty file: no question
        {FDIALOG_SAVE, "a.wav", true, nullptr},              // asks first
        {FDIALOG_SAVE | FDIALOG_OPEN, "a.wav", false, "a.wav"},  // open wins
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        chosen.clear();
        fdialog_data* d = open("wav", c.flags);
        ASSERT_NE(d, nullptr);
        text_set_text(d->name_field, c.typed, &wm);
        fdialog_choose(d->win, d->ok_button, &wm);
        EXPECT_EQ(dialog_count(), c.question ? 1 : 0);
        if (c.chosen) {
            EXPECT_EQ(chosen, std::vector<std::string>{dir + c.chosen});
            EXPECT_FALSE(file_dialog_open());
        } else {
            EXPECT_TRUE(chosen.empty());
            EXPECT_TRUE(file_dialog_open());
            answer(-1);  // OK of an alert, No of a question
            EXPECT_TRUE(chosen.empty());
            fdialog_close(d);
        }
    }
}

// A dialog that asks for a name gives the keyboard to the name field,
// opens the folder of a proposed path with its name in the field, takes
// typed keys, chooses on Enter and closes on the first Escape; an open
// dialog keeps the keyboard in the list.
TEST_F(Fdialog, NameFieldHasTheKeyboardWhenANameIsAsked) {
    folder("songs");
    const std::string proposed = dir + "songs/tune.wav";
    fdialog_data* d = open_remembered("wav", nullptr, FDIALOG_SAVE, proposed.c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(wm.focus, d->name_field);
    EXPECT_STREQ(text_get_text(d->name_field), "tune.wav");
    key('2');  // before the extension
    key(KEY_ENTER);
    EXPECT_EQ(chosen, std::vector<std::string>{dir + "songs/tune2.wav"});
    EXPECT_FALSE(file_dialog_open());

    chosen.clear();
    d = open_remembered("wav", nullptr, FDIALOG_SAVE, proposed.c_str());
    ASSERT_NE(d, nullptr);
    key(KEY_ESCAPE);
    EXPECT_FALSE(file_dialog_open()) << "one Escape in the name field";
    EXPECT_TRUE(chosen.empty());

    d = open("wav", FDIALOG_OPEN);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(wm.focus, d->files);
    fdialog_close(d);
}

TEST_F(Fdialog, OverwriteQuestionChoosesOnlyOnYes) {
    file("a.wav", 10);
    for (int button : {1, 0}) {
        chosen.clear();
        fdialog_data* d = open("wav", FDIALOG_SAVE);
        text_set_text(d->name_field, "a", &wm);
        fdialog_choose(d->win, d->ok_button, &wm);
        window* q = top_dialog();
        ASSERT_NE(q, nullptr);
        EXPECT_NE(std::string(dialog_get_data(q)->text).find("a.wav"), std::string::npos);
        answer(button);
        if (button == 0) {
            EXPECT_EQ(chosen, std::vector<std::string>{dir + "a.wav"});
            EXPECT_FALSE(file_dialog_open());
        } else {
            EXPECT_TRUE(chosen.empty());
            EXPECT_TRUE(file_dialog_open());
            fdialog_close(d);
        }
    }
}

TEST_F(Fdialog, ModalRunReturnsTheChoiceOrNullAndCanRunAgain) {
    file("a.wav", 10);
    std::string home = tfs_get_home_dir();
    std::filesystem::copy_file(dir + "a.wav", home + "zz_modal.wav",
                               std::filesystem::copy_options::overwrite_existing);

    // Escape in the list closes the dialog: no name.
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, &wm);
    EXPECT_EQ(fdialog_run("Open", "wav", nullptr, nullptr, FDIALOG_OPEN, &wm), nullptr);
    EXPECT_FALSE(file_dialog_open());

    // A run whose window cannot be made releases the guard.
    window* saved = wm.root;
    wm.root = nullptr;
    EXPECT_EQ(fdialog_run("Open", "wav", nullptr, nullptr, FDIALOG_OPEN, &wm), nullptr);
    wm.root = saved;

    // The dialog starts at home; Page Down selects the last file, Enter
    // chooses (the Escape after it only ends a run that failed to choose).
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_PAGEDOWN, 0, &wm);
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, &wm);
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, &wm);
    const char* r = fdialog_run("Open", "wav", nullptr, nullptr, FDIALOG_OPEN, &wm);
    drain();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r), home + "zz_modal.wav");
    EXPECT_FALSE(file_dialog_open());
    std::filesystem::remove(home + "zz_modal.wav");
}

TEST_F(Fdialog, RemembersFolderPositionAndRecentFilesAcrossRuns) {
    tree();
    file("sub/x.wav", 4);
    file("sub/y.wav", 4);
    const char* props = ".fdlg_test_props";
    {
        fdialog_data* d = open("wav", FDIALOG_OPEN, props);
        EXPECT_FALSE(window_is_visible(d->recent_panel)) << "no recent files yet";
        fdialog_enter_folder(d, "sub");
        tap_row(d->files, 1);
        EXPECT_STREQ(text_get_text(d->name_field), "y.wav");
        fdialog_choose(d->win, d->ok_button, &wm);
        ASSERT_EQ(chosen.size(), 1u);
    }
    // The next dialog of the same purpose opens in that folder with the
    // same row selected and the recent panel showing the file.
    fdialog_data* d = open_remembered("wav", props);
    EXPECT_EQ(std::string(text_get_text(d->path_field)), dir + "sub/");
    EXPECT_EQ(list_get_selected(d->files), 1);
    EXPECT_STREQ(text_get_text(d->name_field), "y.wav");
    EXPECT_TRUE(window_is_visible(d->recent_panel));
    EXPECT_EQ(items(d->recent_files_list), std::vector<std::string>{"y.wav"});
    ASSERT_EQ(items(d->recent_dirs_list).size(), 1u);
    EXPECT_EQ("1:/" + items(d->recent_dirs_list)[0] + "/", "1:/" + dir + "sub/");

    // Going up and back down restores the row of the folder.
    fdialog_go_up(d);
    tap_row(d->files, row_of(d->files, "sub"));
    EXPECT_EQ(list_get_selected(d->files), 1);
}

// A name given in a save dialog joins its recent lists only once the caller
// says that file was written: a save that failed leaves them as they were.
TEST_F(Fdialog, SaveDialogNameJoinsTheRecentListsOnceWritten) {
    folder("out");
    const char* props = ".fdlg_test_saved";
    fdialog_data* d = open("wav", FDIALOG_SAVE, props);
    fdialog_enter_folder(d, "out");
    text_set_text(d->name_field, "take", &wm);
    fdialog_choose(d->win, d->ok_button, &wm);
    ASSERT_EQ(chosen, std::vector<std::string>{dir + "out/take.wav"});

    using lists = std::pair<std::vector<std::string>, size_t>;
    auto recent = [&] {
        fdialog_data* r = open_remembered("wav", props, FDIALOG_SAVE);
        const lists seen{items(r->recent_files_list), items(r->recent_dirs_list).size()};
        fdialog_close(r);
        return seen;
    };
    EXPECT_EQ(recent(), (lists{{}, 0u})) << "not written yet";
    fdialog_saved((dir + "out/other.wav").c_str(), &wm);
    fdialog_saved(nullptr, &wm);
    EXPECT_EQ(recent(), (lists{{}, 0u})) << "another file was written";
    fdialog_saved(chosen[0].c_str(), &wm);
    EXPECT_EQ(recent(), (lists{{"take.wav"}, 1u}));
    fdialog_saved(chosen[0].c_str(), &wm);
    EXPECT_EQ(recent(), (lists{{"take.wav"}, 1u})) << "once";
}

// A path typed into the name field: an absolute one is taken as it is, "~/"
// is the home folder, anything else lies in the folder shown; the mask's
// extension is added to the name part when it has none of them.
TEST_F(Fdialog, TypedPathsAreTakenAsTyped) {
    folder("shown");
    folder("elsewhere");
    folder("my.songs");
    const std::string home = tfs_get_home_dir();
    ASSERT_FALSE(home.empty());
    const struct {
        std::string typed, want;
    } cases[] = {
        {dir + "elsewhere/tune", dir + "elsewhere/tune.wav"},
        {dir + "elsewhere/tune.WAV", dir + "elsewhere/tune.WAV"},
        {dir + "my.songs/tune", dir + "my.songs/tune.wav"},
        {"~/zz_typed", home + "zz_typed.wav"},
        {"~/zz_typed.wav", home + "zz_typed.wav"},
        {"../elsewhere/tune", dir + "shown/../elsewhere/tune.wav"},
        {"sub/tune", dir + "shown/sub/tune.wav"},
        {"tune", dir + "shown/tune.wav"},
        {"tune.wav", dir + "shown/tune.wav"},
        {"~tune", dir + "shown/~tune.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        chosen.clear();
        fdialog_data* d = open("wav", FDIALOG_SAVE);
        fdialog_enter_folder(d, "shown");
        text_set_text(d->name_field, c.typed.c_str(), &wm);
        fdialog_choose(d->win, d->ok_button, &wm);
        EXPECT_EQ(dialog_count(), 0);
        EXPECT_EQ(chosen, std::vector<std::string>{c.want});
        if (file_dialog_open()) fdialog_close(d);
    }
}

TEST_F(Fdialog, PathsKeepColonsAndHomeGoesHome) {
    fdialog_data* d = open();
    // Only a real disk name is taken off a path; the path line shows the
    // whole path, from the root's "/".
    struct {
        const char* path;
        const char* folder;
        const char* shown;
    } cases[] = {
        {"/ab:c/x/", "ab:c/x/", "/ab:c/x/"},
        {"/12:/q", "12:/q/", "/12:/q/"},
        {"/", "", "/"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(fdialog_set_path(d, c.path), 0) << c.path;
        EXPECT_EQ(std::string(d->folders[d->disk] ? d->folders[d->disk] : ""), c.folder) << c.path;
        fdialog_update_disk(d);
        EXPECT_STREQ(text_get_text(d->path_field), c.shown) << c.path;
    }
    EXPECT_EQ(d->disk_buttons[0], nullptr) << "one disk: no disk buttons";
    invoke_window_action(d->home_button);
    EXPECT_EQ(std::string(text_get_text(d->path_field)), std::string(tfs_get_home_dir()));
    invoke_window_action(d->up_button);
    std::string home = tfs_get_home_dir();
    std::string parent = home.substr(0, home.rfind('/', home.size() - 2) + 1);
    EXPECT_EQ(std::string(text_get_text(d->path_field)), parent);
}

struct preview_log {
    std::vector<int> events;
    std::vector<std::string> files;
    std::vector<int> heights;
};

int record_preview(fdialog_preview* p, window_manager*) {
    auto* log = static_cast<preview_log*>(p->user_data);
    log->events.push_back(p->event);
    log->files.push_back(p->file_name ? p->file_name : "");
    log->heights.push_back(p->area ? p->area->ysize : -1);
    return 0;
}

TEST_F(Fdialog, PreviewAreaOpensShowsFilesAndRemembersItsHeight) {
    file("a.wav", 3);
    preview_log log;
    wm.screen_zoom = 0;  // a stored height is then taken as it is
    tconfig_set_int_value("fpreview_ys", 40, nullptr);
    auto open_with_preview = [&] {
        fdialog_state* st = fdialog_get_state(&wm);
        st->next_preview_name = "Preview";
        st->next_preview_handler = record_preview;
        st->next_preview_data = &log;
        return open("wav");
    };
    fdialog_data* d = open_with_preview();
    ASSERT_NE(d->preview_button, nullptr);
    EXPECT_TRUE(log.events.empty()) << "closed unless fpreview is set";
    invoke_window_action(d->preview_button);
    ASSERT_EQ(log.events, std::vector<int>{FDIALOG_PREVIEW_OPENED});
    EXPECT_EQ(tconfig_get_int_value("fpreview", 0, nullptr), 1);
    EXPECT_EQ(d->preview_area->ysize, 40);
    tap_row(d->files, 0);
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[1], FDIALOG_PREVIEW_FILE);
    EXPECT_EQ(log.files[1], dir + "a.wav");
    EXPECT_STREQ(fdialog_get_filename(d->win), "") << "a preview chooses nothing";

    // Closing the dialog closes the area and keeps its height; the next
    // dialog opens it at once.
    fdialog_close(d);
    EXPECT_EQ(log.events.back(), FDIALOG_PREVIEW_CLOSED);
    EXPECT_EQ(tconfig_get_int_value("fpreview_ys", 0, nullptr), 40);
    d = open_with_preview();
    EXPECT_EQ(log.events.back(), FDIALOG_PREVIEW_OPENED);
    EXPECT_TRUE(d->preview_open);
    invoke_window_action(d->preview_button);
    EXPECT_EQ(log.events.back(), FDIALOG_PREVIEW_CLOSED);
    EXPECT_EQ(tconfig_get_int_raw("fpreview"), -1);
}

TEST_F(Fdialog, RecentFileClickFindsItInItsFolder) {
    folder("one");
    file("one/a.wav", 1);
    file("one/b.wav", 1);
    const char* props = ".fdlg_test_recent";
    fdialog_data* d = open("wav", FDIALOG_OPEN, props);
    fdialog_enter_folder(d, "one");
    text_set_text(d->name_field, "b.wav", &wm);
    fdialog_choose(d->win, d->ok_button, &wm);
    ASSERT_EQ(chosen.size(), 1u);

    d = open("wav", 0, props);  // shows dir, not "one"
    ASSERT_TRUE(window_is_visible(d->recent_panel));
    tap_row(d->recent_files_list, 0);
    EXPECT_EQ(std::string(text_get_text(d->path_field)), dir + "one/");
    EXPECT_EQ(list_get_selected(d->files), 1);
    EXPECT_STREQ(text_get_text(d->name_field), "b.wav");
    // A double click chooses it.
    chosen.clear();
    for (int i = 0; i < 2; i++) {
        pointer(EV_POINTER_DOWN, d->recent_files_list->screen_x + 20, d->recent_files_list->screen_y + 3);
        pointer(EV_POINTER_UP, d->recent_files_list->screen_x + 20, d->recent_files_list->screen_y + 3);
    }
    EXPECT_EQ(chosen, std::vector<std::string>{dir + "one/b.wav"});
    EXPECT_EQ(tconfig_get_int_raw("frecent_xs"), -1) << "an unchanged panel writes nothing";

    // A panel made narrower is stored for the next dialog.
    d = open("wav", 0, props);
    d->divider->xsize = int16_t(d->divider->xsize - 20);
    int xs = d->divider->xsize;
    fdialog_close(d);
    EXPECT_EQ(tconfig_get_int_raw("frecent_xs"), scale_by_screen_zoom(xs, 1, &wm));
    d = open("wav", 0, props);
    EXPECT_EQ(d->divider->xsize, xs);
}

}  // namespace
