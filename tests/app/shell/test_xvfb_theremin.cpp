// The touch theremin of the built program on a virtual X server, driven
// through the X server's input: opened from the main menu, a drag across
// its play area released with Shift held, so that the last pitch lands as
// a set-pitch event at the pattern cursor; the window hidden with Escape,
// the project saved and the program left.  The file holds the event.
#include "app/shell/zintra_menu.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;

class XvfbTheremin : public XvfbProjectApp {
protected:
    // One pattern of 8 lines by 2 tracks and one generator, the current
    // one; its module number in the pattern.
    int write_song(const std::string& path) { return write_lead_song(path, 8, 2, 7, 1, 61); }
    int tool(std::initializer_list<std::string> args) { return testsupport::run_tool(args); }
};

TEST_F(XvfbTheremin, ShiftReleaseOfADragWritesItsPitch) {
    const std::string song = work_dir() + "song.zintra";
    const int mod = write_song(song);

    std::string window;
    frame idle;
    int cs = 0;
    ASSERT_NO_FATAL_FAILURE(start_calm(&window, &idle, &cs, {song}));

    // The cursor on the first track's first line.  (Handled before the
    // menu button's click that follows.)
    ASSERT_EQ(click(window, 3, idle.height / 4), 0);
    ASSERT_EQ(keys("Home"), 0);

    menu_item(window, cs, idle, MAIN_MENU_THEREMIN);
    frame shown;
    ASSERT_TRUE(wait_frame([&](const frame& f) { return window_in_middle(idle, f); }, &shown))
        << "no theremin in the middle";
    ASSERT_TRUE(wait_quiet(&shown));
    EXPECT_EQ(screen_against_frame(window, &shown), 0) << "the window shows the frame drawn";

    // A drag through the middle of the play area, released with Shift.
    const int cx = shown.width / 2, cy = shown.height / 2 + cs;
    ASSERT_EQ(tool({"xdotool", "mousemove", "--window", window, std::to_string(cx - 2 * cs), std::to_string(cy)}), 0);
    ASSERT_EQ(button_down(), 0);
    ASSERT_EQ(tool({"xdotool", "mousemove", "--window", window, std::to_string(cx), std::to_string(cy)}), 0);
    ASSERT_EQ(tool({"xdotool", "keydown", "shift", "mouseup", "1", "keyup", "shift"}), 0);

    // Escape hides the theremin; the pitch has landed in the pattern's
    // first line, above the middle.  The project is saved over the file.
    ASSERT_EQ(keys("Escape"), 0);
    frame back;
    EXPECT_TRUE(wait_frame([&](const frame& f) { return middle_difference(idle, f).empty(); }, &back))
        << "the theremin stayed";
    EXPECT_TRUE(wait_frame([&](const frame& f) { return !same_inside(idle, f, {0, cs, f.width - 1, f.height / 4}); },
                           &back))
        << "the pitch did not land";
    ASSERT_TRUE(wait_quiet(&back));
    menu_item(window, cs, back, MAIN_MENU_SAVE);
    ASSERT_TRUE(answer_yes(back)) << "no overwrite question";
    frame saved;
    EXPECT_TRUE(wait_frame([&](const frame& f) { return middle_difference(back, f).empty(); }, &saved));
    ASSERT_TRUE(wait_quiet(&saved));
    menu_item(window, cs, saved, MAIN_MENU_EXIT);
    ASSERT_TRUE(answer_yes(saved)) << "no exit question";
    ASSERT_TRUE(wait_exit()) << "\"Yes\" ends the program";

    zintra_engine* e = new_engine();
    ASSERT_EQ(zintra_load_proj_from_file(song.c_str(), 0, e), 0);
    zintra_pattern* p = zintra_get_pattern(0, e);
    ASSERT_NE(p, nullptr);
    const zintra_pattern_event* c = zintra_cell(p, 0, 0);
    EXPECT_EQ(c->note, 133) << "set-pitch event";
    EXPECT_EQ(c->module, mod);
    EXPECT_GE(c->velocity, 1);
    EXPECT_LE(c->velocity, 129);
    // Two octaves from octave 4 across the width: the pitch lies between
    // note 48 (left edge) and note 72 (right edge), below the middle of
    // the range since the drag ended right of where it started.
    EXPECT_GT(c->value, 12288);
    EXPECT_LT(c->value, 18432);
    free_engine(e);
    if (HasFailure()) keep_frames({{"idle", &idle}, {"shown", &shown}, {"back", &back}});
}

}  // namespace
