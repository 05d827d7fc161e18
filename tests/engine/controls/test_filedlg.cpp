// The file dialog window: names, listing, navigation, choosing, the modal
// run and what it remembers between runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/controls/popup.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tmem.h"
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
    EXPECT_EQ("/" + std::string(text_get_text(d->path_field)), dir);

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
    EXPECT_EQ("/" + std::string(text_get_text(d->path_field)), dir + "sub/");
    // A click on a file takes its name; Backspace goes back up.
    tap_row(d->files, 0);
    EXPECT_STREQ(text_get_text(d->name_field), "inner.wav");
    key(KEY_BACKSPACE);
    EXPECT_EQ("/" + std::string(text_get_text(d->path_field)), dir);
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
        fdialog_data* d = open("wav", 0, props);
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
    EXPECT_EQ("/" + std::string(text_get_text(d->path_field)), dir + "sub/");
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

}  // namespace
