// Every window and box the menus of the built program offer, opened on a
// virtual X server through the program's own menus and keys as a user
// would: each must show its controls (more than a title over an empty
// area), close again with Escape (or its own way), and leave no line of a
// handler that found no main window (or any other handler complaint) in the
// program's output.  The questions that would change the project are
// answered with Escape, and the project is then as it was.
#include "all_windows_fixture.h"

namespace {

using namespace allwin;

TEST_F(XvfbAllWindows, MainMenu) {
    const std::string song = write_song();
    const std::vector<uint8_t> before = testsupport::read_file(song);
    ASSERT_NO_FATAL_FAILURE(start({song}));
    auto item = [&](int n) { return [this, n] { main_item(n); }; };
    ASSERT_NO_FATAL_FAILURE(check_items([this](int n) { main_item(n); },
                                        {{"New project", MAIN_MENU_NEW, true}, {"Load", MAIN_MENU_LOAD},
                                         {"Merge", MAIN_MENU_MERGE}, {"Save (overwrite?)", MAIN_MENU_SAVE, true},
                                         {"Save as", MAIN_MENU_SAVE_AS}, {"Export/Import", MAIN_MENU_EXPORT},
                                         {"Project properties", MAIN_MENU_PROPS}, {"Theremin", MAIN_MENU_THEREMIN},
                                         {"Preferences", MAIN_MENU_PREFS}, {"About", MAIN_MENU_ABOUT},
                                         {"Help", MAIN_MENU_HELP}, {"Exit", MAIN_MENU_EXIT, true}}));
    ASSERT_NO_FATAL_FAILURE(check_window("Toolbar", item(MAIN_MENU_TOOLBAR), [this] { close_button(); }));
    EXPECT_TRUE(running()) << "Escape on \"Exit\" keeps the program";
    EXPECT_EQ(testsupport::read_file(song), before) << "Escape on \"Save\" keeps the file";
}

TEST_F(XvfbAllWindows, PatternMenu) {
    const std::string song = write_song();
    ASSERT_NO_FATAL_FAILURE(start({song}));
    auto item = [&](int n) { return [this, n] { pattern_item(n); }; };
    ASSERT_NO_FATAL_FAILURE(check_items([this](int n) { pattern_item(n); },
                                        {{"Transpose", PAT_TRANSPOSE}, {"Interpolate", PAT_INTERPOLATE},
                                         {"Remap", PAT_REMAP}, {"Cyclic shift", PAT_CYCLIC_SHIFT},
                                         {"Set effect", PAT_SET_EFFECT}, {"Clear pattern", PAT_CLEAR, true},
                                         {"Pattern properties", PAT_PROPERTIES}}));
    // The drawing tools float beside the editor, which keeps the keys.
    ASSERT_NO_FATAL_FAILURE(check_window("Draw", item(PAT_DRAW), [this] { close_button(); }));
    // The scale bar spans the editor's foot with its OK button at the right.
    ASSERT_NO_FATAL_FAILURE(check_window("Scale", item(PAT_SCALE), [this] {
        ASSERT_EQ(click(window_, last_box_.x1 - cs_ / 2, (last_box_.y0 + last_box_.y1) / 2), 0);
    }));
}

TEST_F(XvfbAllWindows, TimelineMenu) {
    const std::string song = write_song();
    ASSERT_NO_FATAL_FAILURE(start({song}));
    // Delete and Save ask only with patterns selected.
    ASSERT_NO_FATAL_FAILURE(timeline_item(TL_OP_SELECT_ALL));
    ASSERT_TRUE(rest(&calm_));
    ASSERT_NO_FATAL_FAILURE(check_items([this](int n) { timeline_item(n); },
                                        {{"Delete (patterns?)", TL_OP_DELETE, true}, {"Load patterns", TL_OP_LOAD},
                                         {"Save patterns", TL_OP_SAVE}, {"Pattern properties", TL_OP_PROPERTIES}}));
}

}  // namespace
