// The file dialog's edit operations on a temporary folder tree, answered
// through their question dialogs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/controls/dialog_items.h"
#include "engine/runtime/tmem.h"
#include "fdlg_fixture.h"

namespace {

using namespace fdlgtest;

std::string slurp(const std::string& path) {
    // A file that cannot be opened reads as an empty string, just like an empty file, so tests
    // that care about the difference also call exists().
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class FdialogOps : public FdlgTest {
protected:
    void SetUp() override {
        FdlgTest::SetUp();
        // The log starts after the base fixture and stops after it too, so whatever the base
        // teardown logs still has a log to go to.
        tlog_global_init("3:/zintra_log.txt");
    }
    void TearDown() override {
        FdlgTest::TearDown();
        tlog_global_deinit();
    }
    void name(fdialog_data* d, const char* text) { text_set_text(d->name_field, text, &wm); }
    std::string question_text() {
        window* q = top_dialog();
        // Gives an empty string when no dialog is open or it has no text, since a std::string must
        // not be built from null.
        return q && dialog_get_data(q)->text ? dialog_get_data(q)->text : "";
    }
    // Types into the name item of the topmost dialog.
    void type_name(const char* text) {
        window* q = top_dialog();
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_NE(q, nullptr);
        dialog_item* it = dialog_item_find(dialog_get_items(q), ditem_id("name"));
        ASSERT_NE(it, nullptr);
        ASSERT_NE(it->control, nullptr);
        text_set_text(it->control, text, &wm);
    }
};

TEST_F(FdialogOps, FirstDeletionAsksTwiceWhateverTheNameSays) {
    // A name holding the second question's own sentence must not skip it.
    const std::string tricky = "Are you sure you want to perform the following operation? DELETE DIRECTORY.txt";
    // The name goes through the whole deletion, so its text shows up in the first question as
    // well. Only the number of deletions made so far may decide whether a second question comes.
    file(tricky, 3);
    file("b.txt", 3);
    folder("sub");
    file("sub/in.txt", 1);
    fdialog_data* d = open();

    name(d, tricky.c_str());
    fdialog_edit(d, FDIALOG_EDIT_DELETE);
    EXPECT_EQ(question_text(), "DELETE " + tricky + "?");
    answer(0);
    EXPECT_TRUE(exists(tricky)) << "the first deletion asks again";
    // rfind with position 0 matches only at the start, so this checks how the question begins.
    EXPECT_EQ(question_text().rfind("Are you sure you want to perform the following operation?\nDELETE ", 0), 0u);
    answer(0);
    EXPECT_FALSE(exists(tricky));
    EXPECT_EQ(dialog_count(), 0);

    // From now on one question; No keeps the file.
    name(d, "b.txt");
    fdialog_edit(d, FDIALOG_EDIT_DELETE);
    answer(1);
    EXPECT_TRUE(exists("b.txt"));
    // The refused deletion left b.txt in the name field, so it is not typed again.
    fdialog_edit(d, FDIALOG_EDIT_DELETE);
    answer(0);
    EXPECT_FALSE(exists("b.txt"));
    EXPECT_EQ(dialog_count(), 0);

    // A selected folder goes with what is in it.
    list_select_item(d->files, row_of(d->files, "sub"), 0);
    fdialog_edit(d, FDIALOG_EDIT_DELETE);
    EXPECT_EQ(question_text(), "DELETE DIRECTORY sub?");
    answer(0);
    EXPECT_FALSE(exists("sub"));
    // The list is empty because the two files went earlier and sub was the last entry.
    EXPECT_EQ(items(d->files), std::vector<std::string>{});
    std::string log = slurp(tlog_get_file_name());
    EXPECT_NE(log.find("Deleting directory: " + dir + "sub\n"), std::string::npos);
    EXPECT_NE(log.find("Deleting file: " + dir + "b.txt\nRet.val = 0\n"), std::string::npos);
}

TEST_F(FdialogOps, PasteMakesFreeNamesAndOverwritesOnlyEmptyFiles) {
    file("song.wav", 4);
    file("noext", 2);
    folder("other");
    file("other/song.wav", 0);  // empty: pasted over
    fdialog_data* d = open();
    struct {
        const char* copy;
        const char* folder;  // pasted into dir + folder
        const char* appears;
    } cases[] = {
        {"song.wav", "", "song_.wav"},
        {"song.wav", "", "song__.wav"},
        {"noext", "", "noext_"},
        {"song.wav", "other/", "other/song.wav"},
    };
    // The cases build on each other: the first leaves song_.wav behind, which pushes the second on
    // to song__.wav. The underscore goes before the extension, or at the end when there is none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appears);
        // The last case pastes into other/, so each round returns to dir before it copies.
        fdialog_set_path(d, dir.c_str());
        name(d, c.copy);
        fdialog_edit(d, FDIALOG_EDIT_COPY);
        fdialog_set_path(d, (dir + c.folder).c_str());
        fdialog_edit(d, FDIALOG_EDIT_PASTE);
        // The sources hold 4 and 2 bytes, so a paste that made nothing, or left other/song.wav
        // empty, fails here.
        EXPECT_EQ(slurp(dir + c.appears), slurp(dir + c.copy));
        EXPECT_TRUE(exists(c.copy));
    }
    EXPECT_FALSE(exists("other/song_.wav"));
}

TEST_F(FdialogOps, CutMovesOnceAndKeepsTheSourceWhenTheMoveFails) {
    file("a.txt", 5);
    file("b.txt", 6);
    folder("dest");
    fdialog_data* d = open();

    name(d, "a.txt");
    fdialog_edit(d, FDIALOG_EDIT_CUT);
    fdialog_set_path(d, (dir + "dest/").c_str());
    fdialog_edit(d, FDIALOG_EDIT_PASTE);
    EXPECT_TRUE(exists("dest/a.txt"));
    EXPECT_FALSE(exists("a.txt"));
    fdialog_edit(d, FDIALOG_EDIT_PASTE);  // the clipboard is empty now
    EXPECT_FALSE(exists("dest/a_.txt"));

    // Into a folder that went away: the file must stay where it was.
    fdialog_set_path(d, dir.c_str());
    name(d, "b.txt");
    fdialog_edit(d, FDIALOG_EDIT_CUT);
    fdialog_set_path(d, (dir + "gone/").c_str());
    // Called directly instead of through fdialog_edit, to check the result: -1 for a failed move.
    EXPECT_EQ(fdialog_paste(d), -1);
    // The fixture fills files with 'x', so six of them show that b.txt is still whole.
    EXPECT_EQ(slurp(dir + "b.txt"), std::string(6, 'x'));
}

TEST_F(FdialogOps, RenameAsksBeforeReplacingAFile) {
    file("a.wav", 1);
    file("b.wav", 2);
    fdialog_data* d = open("wav");

    // Unchanged name: nothing happens.
    name(d, "a.wav");
    fdialog_edit(d, FDIALOG_EDIT_RENAME);
    // Accepts the rename dialog with the name it proposes, which is the current one.
    answer(0);
    EXPECT_TRUE(exists("a.wav"));
    EXPECT_EQ(dialog_count(), 0);

    // A new name gets the mask's extension.
    fdialog_edit(d, FDIALOG_EDIT_RENAME);
    type_name("c");
    answer(0);
    EXPECT_TRUE(exists("c.wav"));
    EXPECT_FALSE(exists("a.wav"));

    // Onto a file that has content: only on Yes.
    name(d, "c.wav");
    // The sizes tell the files apart: c.wav is the former a.wav with one byte, b.wav has two. "xx"
    // after No means b.wav was kept, "x" after Yes means c.wav took its place.
    fdialog_edit(d, FDIALOG_EDIT_RENAME);
    type_name("b.wav");
    answer(0);
    EXPECT_NE(question_text().find("b.wav"), std::string::npos);
    answer(1);
    EXPECT_EQ(slurp(dir + "b.wav"), "xx");
    fdialog_edit(d, FDIALOG_EDIT_RENAME);
    type_name("b.wav");
    // The first answer accepts the typed name, the second says Yes to replacing b.wav.
    answer(0);
    answer(0);
    EXPECT_EQ(slurp(dir + "b.wav"), "x");
    EXPECT_FALSE(exists("c.wav"));
}

TEST_F(FdialogOps, CreateAndDeleteTheCurrentFolder) {
    fdialog_data* d = open();
    fdialog_edit(d, FDIALOG_EDIT_MKDIR);
    type_name("made");
    answer(0);
    EXPECT_TRUE(std::filesystem::is_directory(dir + "made"));
    EXPECT_EQ(items(d->files), std::vector<std::string>{"made"});

    file("made/inner.txt", 1);
    fdialog_enter_folder(d, "made");
    fdialog_edit(d, FDIALOG_EDIT_DELETE_CURRENT);
    EXPECT_EQ(question_text(), "DELETE CURRENT DIRECTORY (made) RECURSIVELY?");
    // This is the first deletion of the test, so one Yes only brings up the second question and
    // the folder is still there.
    answer(0);
    EXPECT_TRUE(exists("made"));
    answer(0);
    EXPECT_FALSE(exists("made"));
    EXPECT_EQ(std::string(text_get_text(d->path_field)), dir) << "back in the folder above";

    // At the disk's root there is nothing to delete.
    fdialog_set_path(d, "/");
    // No question opens at the root, so there is nothing to answer.
    fdialog_edit(d, FDIALOG_EDIT_DELETE_CURRENT);
    EXPECT_EQ(dialog_count(), 0);
}

TEST_F(FdialogOps, EditOperationsNeedAName) {
    file("a.txt", 1);
    fdialog_data* d = open();
    // Each operation must stop at the same alert when the name field is empty and no row has been
    // selected. Answering closes the alert, so the next round reads its own and not a leftover.
    for (int op : {FDIALOG_EDIT_DELETE, FDIALOG_EDIT_RENAME, FDIALOG_EDIT_CUT, FDIALOG_EDIT_COPY}) {
        SCOPED_TRACE(op);
        name(d, "");
        fdialog_edit(d, op);
        EXPECT_EQ(question_text(), "Please enter the file name");
        answer(0);
    }
    // Neither cut nor copy may put anything on the clipboard without a name, or a later paste
    // would have a path to work on.
    EXPECT_EQ(fdialog_get_state(&wm)->clip_path, nullptr);
    EXPECT_TRUE(exists("a.txt"));
}

}  // namespace
