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

}  // namespace
