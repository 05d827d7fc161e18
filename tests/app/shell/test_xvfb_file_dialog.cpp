// The built program's file dialog on a virtual X server, used with the
// mouse as a desktop user does: a double click on a folder enters it and
// does nothing more, while a double click on a song loads it.
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;

class XvfbFileDialog : public XvfbApp {
protected:
    // The window's title, as the window manager shows it.
    std::string title(const std::string& window) {
        std::string name;
        testsupport::run_tool({"xdotool", "getwindowname", window}, &name);
        return name;
    }
    // A double click of the left button at a point of the window, its two
    // clicks well inside the double-click time, and apart from the clicks
    // before.
    int double_click(const std::string& window, int x, int y) { return press(window, x, y, 1, 2); }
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

}  // namespace
