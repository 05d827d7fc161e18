// The built program's file dialog on a virtual X server, used with the
// mouse as a desktop user does: a double click on a folder enters it and
// does nothing more, while a double click on a song loads it.
#include <sys/stat.h>

#include "app/shell/zintra_menu.h"
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;

class XvfbFileDialog : public XvfbApp {
protected:
    // The window's title, as the window manager shows it.
    std::string title(const std::string& window) {
        std::string name;
        testsupport::run_tool({"xdotool", "getwindowname", window}, &name);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        return name;
    }
    // A double click of the left button at a point of the window, its two
    // clicks well inside the double-click time, and apart from the clicks
    // before.
    int double_click(const std::string& window, int x, int y) { return press(window, x, y, 1, 2); }
    // Replaces the text of the name field (which has the keyboard; the
    // dialog shows as in `shown`) with `text`, pasted whole from the
    // desktop's clipboard, and presses Enter once the field holds it: each
    // step is seen in the field before the next, and the field's Ctrl+C
    // gives the text back.
    bool enter_name(const frame& shown, const std::string& text) {
        const rect field{170, 66, 840, 82};
        frame emptied, pasted;
        if (keys("ctrl+x") != 0 || !wait_frame([&](const frame& f) { return !same_inside(shown, f, field); }, &emptied))
            return false;
        if (!set_clipboard(text) || keys("ctrl+v") != 0 ||
            !wait_frame([&](const frame& f) { return !same_inside(emptied, f, field); }, &pasted))
            return false;
        if (!set_clipboard("") || keys("ctrl+c") != 0) return false;
        return wait_until([&] { return clipboard() == text; }) && keys("Return") == 0;
    }
    // The time a file was last written, in nanoseconds (0 when it is not there).
    static int64_t written_at(const std::string& path) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) return 0;
        return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
};

// The folder "songs" in the home folder, where the load dialog opens, holds
// one song in the row where "songs" itself stands in the home folder's
// list: the second click of a double click on "songs" lands on the song.
TEST_F(XvfbFileDialog, DoubleClickOnAFolderOnlyEntersIt) {
    fs::create_directories(dir_ + "home/songs");
    ASSERT_TRUE(testsupport::write_file(dir_ + "home/songs/one.mod", small_mod("one song")));
    module_view_cfg_ = "width=1024|height=640|vdiv1_x=100000|doubleclick=1000";
    std::string window;
    frame calm;
    int cs = 0;
    ASSERT_NO_FATAL_FAILURE(start_calm(&window, &calm, &cs));
    const std::string before = title(window);
    ASSERT_EQ(keys("ctrl+o"), 0);
    frame listing;
    ASSERT_TRUE(wait_question(calm, &listing)) << "no load dialog";
    ASSERT_TRUE(wait_quiet(&listing));

    // "songs", the second row of the dialog's list (under "---").
    constexpr int ROW_X = 200, ROW_Y = 97;
    ASSERT_EQ(double_click(window, ROW_X, ROW_Y), 0);
    frame inside;
    ASSERT_TRUE(wait_frame([&](const frame& f) { return !same_inside(f, listing, {170, 30, 840, 110}); }, &inside))
        << "the folder was not entered";
    ASSERT_TRUE(wait_quiet(&inside));
    EXPECT_EQ(title(window), before) << "a song was loaded";
    EXPECT_FALSE(middle_difference(calm, inside).empty()) << "the dialog closed";
    ASSERT_TRUE(running());

    // A double click on the song, later than the double-click time after
    // the last click, loads it.  (Its two clicks parted by a busy machine
    // only select the song; the pair then goes again.)
    EXPECT_TRUE(double_click_until(window, ROW_X, ROW_Y,
                                   [&] { return title(window).find("one.mod") != std::string::npos; }))
        << "the song was not loaded: " << title(window);
    if (HasFailure()) keep_frames({{"calm", &calm}, {"listing", &listing}, {"inside", &inside}});
}

// Save as into a folder that is not there, with the path typed into the
// name field: the window says why, the title and the recent lists stay, and
// Save then asks about the project's own file and writes it.
TEST_F(XvfbFileDialog, FailedSaveAsLeavesSaveAimedAtTheOldFile) {
    REQUIRE_TOOL("xclip");
    fs::create_directories(dir_ + "home/songs");
    module_view_cfg_ = "width=1024|height=640|vdiv1_x=100000";
    std::string window;
    frame calm;
    int cs = 0;
    ASSERT_NO_FATAL_FAILURE(start_calm(&window, &calm, &cs));
    const std::string old = dir_ + "home/songs/old.zintra";

    // The first save: an absolute path typed in the home folder.
    ASSERT_EQ(keys("ctrl+s"), 0);
    frame dialog;
    ASSERT_TRUE(wait_question(calm, &dialog)) << "no save dialog";
    ASSERT_TRUE(enter_name(dialog, dir_ + "home/songs/old"));
    ASSERT_TRUE(wait_until([&] { return title(window) == "old.zintra"; })) << title(window);
    ASSERT_TRUE(fs::exists(old));
    ASSERT_TRUE(wait_quiet(&calm));
    const std::string recent = dir_ + "config/zintra/.zintra_song_s_recent_files";
    const std::vector<uint8_t> recent_before = testsupport::read_file(recent);
    ASSERT_NE(std::string(recent_before.begin(), recent_before.end()).find("songs/old.zintra"), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(menu_item(window, cs, calm, MAIN_MENU_SAVE_AS));
    ASSERT_TRUE(wait_question(calm, &dialog)) << "no save dialog";
    ASSERT_TRUE(enter_name(dialog, dir_ + "home/missing/tune"));
    ASSERT_TRUE(wait_until([&] {
        return output_text().find("Can't save tune.zintra: No such file or directory") != std::string::npos;
    })) << "the cause was not named";
    frame error;
    ASSERT_TRUE(wait_question(calm, &error)) << "no error dialog";
    EXPECT_EQ(title(window), "old.zintra");
    EXPECT_FALSE(fs::exists(dir_ + "home/missing"));
    EXPECT_EQ(testsupport::read_file(recent), recent_before) << "the failed name went into the recent files";
    ASSERT_EQ(keys("Escape"), 0);
    frame back;
    ASSERT_TRUE(wait_frame([&](const frame& f) { return middle_difference(calm, f).empty(); }, &back))
        << "the error stayed";

    // Save asks about the old file, and Yes writes it.
    const int64_t before = written_at(old);
    ASSERT_EQ(keys("ctrl+s"), 0);
    ASSERT_TRUE(answer_yes(calm)) << "no overwrite question";
    EXPECT_TRUE(wait_until([&] { return written_at(old) != before; })) << "the old file was not written";
    EXPECT_EQ(title(window), "old.zintra");
    EXPECT_FALSE(fs::exists(dir_ + "home/missing"));
    const std::string log = output_text();
    EXPECT_EQ(log.find("Can't save tune.zintra"), log.rfind("Can't save tune.zintra")) << "Save aimed at tune.zintra";
    ASSERT_TRUE(running());
    if (HasFailure()) keep_frames({{"calm", &calm}, {"dialog", &dialog}, {"error", &error}});
}

}  // namespace
