// The built program's desktop window on a virtual X server: the window
// shows exactly the frame the program drew (the display's frame dump), and
// the window's close button asks "Exit to OS?" before the program ends.
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;

class XvfbWindow : public XvfbApp {};

TEST_F(XvfbWindow, WindowShowsTheFrameDrawn) {
    start_program();
    std::string window = wait_window();
    ASSERT_NE(window, "") << "no window";
    frame shown;
    EXPECT_EQ(screen_against_frame(window, &shown), 0);
    // Something was drawn: a frame of one colour would agree with a blank window.
    ASSERT_FALSE(shown.pixels.empty());
    EXPECT_NE(std::count(shown.pixels.begin(), shown.pixels.end(), shown.pixels[0]), long(shown.pixels.size()));
    EXPECT_TRUE(running());
    if (HasFailure()) keep_frames({{"shown", &shown}});
}

// Close, "Escape": the question goes and the program runs on; close again:
// the same question; Enter answers "Yes" and the program ends with 0.
TEST_F(XvfbWindow, CloseButtonAsksBeforeExit) {
#if !ZINTRA_HAVE_X11
    GTEST_SKIP() << "built without the X client library";
#else
    std::string window;
    frame calm;
    int cs = 0;
    ASSERT_NO_FATAL_FAILURE(start_calm(&window, &calm, &cs));

    // The question: a box around the centre of the window.
    ASSERT_TRUE(send_close_request(server_.display, window));
    frame asking;
    ASSERT_TRUE(wait_question(calm, &asking)) << "the close request showed no question";
    const rect question = middle_difference(calm, asking);
    EXPECT_TRUE(box_around_centre(question, calm))
        << "a box around the centre: " << question.x0 << "," << question.y0 << " .. " << question.x1 << ","
        << question.y1;
    frame shown;
    EXPECT_EQ(screen_against_frame(window, &shown), 0) << "the question is on the screen";
    ASSERT_TRUE(running()) << "ended without an answer";

    // Escape: the question goes, and the program still answers a close
    // request with it.
    frame after;
    ASSERT_EQ(keys("Escape"), 0);
    EXPECT_TRUE(wait_frame([&](const frame& f) { return same_inside(f, calm, question); }, &after))
        << "Escape took the question away";

    // The question box blinks: the same box, in whatever shade.
    ASSERT_TRUE(send_close_request(server_.display, window));
    frame again;
    EXPECT_TRUE(wait_frame([&](const frame& f) { return middle_difference(after, f) == question; }, &again))
        << "the same question again";
    ASSERT_TRUE(running()) << "Escape is no \"Yes\"";

    ASSERT_EQ(keys("Return"), 0);
    ASSERT_TRUE(wait_exit()) << "\"Yes\" ends the program";
    EXPECT_TRUE(WIFEXITED(status_));
    EXPECT_EQ(WEXITSTATUS(status_), 0);
    if (HasFailure()) keep_frames({{"calm", &calm}, {"asking", &asking}, {"after", &after}});
#endif
}

// With a configuration folder that cannot be made (XDG_CONFIG_HOME names a
// file), the settings files of the current folder are not read and
// nothing is written there; the window tells once why the settings cannot
// be saved, and the messages of the editors' state files name their real
// paths.
TEST_F(XvfbWindow, SettingsWithoutTheirFolderStayOutOfTheCurrentFolder) {
#if !ZINTRA_HAVE_X11
    GTEST_SKIP() << "built without the X client library";
#else
    const std::string not_a_folder = dir_ + "config-file";
    ASSERT_TRUE(testsupport::write_file(not_a_folder, "x", 1));
    program_env_ = {"XDG_CONFIG_HOME=" + not_a_folder};
    const std::string planted = "locale_lang ru_RU\n";
    for (const char* n : {"zintra_config.txt", "zintra_config.ini"})
        ASSERT_TRUE(testsupport::write_file(work_dir() + n, planted.data(), planted.size()));
    // A first start (no "startmsg" given) writes the settings at once.
    std::string window;
    ASSERT_NO_FATAL_FAILURE(start_focused(&window, {"-cfg", "audiodriver=null|vdiv1_x=100000"}));
    const std::string told = "Told: Settings can't be saved; they hold until the program ends:\n" + not_a_folder +
                             "/zintra/zintra_config.ini: Not a directory\n";
    EXPECT_TRUE(wait_until([&] { return output_text().find(told) != std::string::npos; })) << output_text();
    EXPECT_EQ(output_text().find("lang ru_RU"), std::string::npos) << "the current folder's settings were read";

    // Ended by the desktop: the editors' states are written, or said why not.
    kill(program_, SIGTERM);
    ASSERT_TRUE(wait_exit());
    const std::string out = output_text();
    size_t times = 0;
    for (size_t at = out.find("Told: Settings"); at != std::string::npos; at = out.find("Told: Settings", at + 1)) times++;
    EXPECT_EQ(times, 1u) << out;
    EXPECT_NE(out.find("Can't save " + not_a_folder + "/zintra/.zintra_pateditor: Not a directory\n"), std::string::npos)
        << out;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work_dir())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"zintra_config.ini", "zintra_config.txt"}));
    for (const char* n : {"zintra_config.txt", "zintra_config.ini"})
        EXPECT_EQ(testsupport::read_file(work_dir() + n), std::vector<uint8_t>(planted.begin(), planted.end())) << n;
#endif
}

}  // namespace
