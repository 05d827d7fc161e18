// The display lost under the built program: the X server ends (shut down
// or killed) while a changed project is open, at rest, while the song
// plays and while notes are being typed.  Each time the program ends by
// itself with a failure status, not by a signal nor by a library's exit,
// and keeps the session as an ending signal does; the next start offers it
// and "Yes" brings the change back.  A server that shuts down closes its
// connections one after another: a program that, handling an event that
// came just before, reached the server through another connection of its
// own (SDL keeps one to wake a waiting thread) met the break there first
// and died from the X library's default exit; one that drew into the
// closed connection died of SIGPIPE.
#include "tests/app/shell/child_process.h"
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;

class XvfbDisplayLost : public XvfbProjectApp {
protected:
    std::string session() const { return private_dir() + ".zintra_prev_session.zintra"; }

    // Starts a new X server after one ended.  Its display number may differ
    // from the last one's (another server may have taken that number in
    // the meantime): the tools that look at and type into the window are
    // pointed at it too, not left on a display that may be another's.
    void restart_server() {
        ASSERT_TRUE(testsupport::xvfb_start(&server_, "1024x768x24")) << "Xvfb did not start";
        setenv("DISPLAY", server_.display.c_str(), 1);
    }

    // Ends the X server the way `sig` does and waits until it is gone.
    void end_server(int sig) {
        ASSERT_GT(server_.pid, 0);
        ASSERT_EQ(kill(server_.pid, sig), 0);
        waitpid(server_.pid, nullptr, 0);
        server_.pid = 0;
        server_.display.clear();
    }

    // The cells of a project file's patterns that hold a note; -1 when the
    // file cannot be loaded.
    static int notes_in(const std::string& path) {
        zintra_engine* e = new_engine();
        int notes = -1;
        if (zintra_load_proj_from_file(path.c_str(), 0, e) == 0) {
            notes = 0;
            for (int i = 0; i < e->slot_count; i++)
                if (zintra_pattern* p = zintra_get_pattern(i, e))
                    for (int l = 0; l < p->lines; l++)
                        for (int t = 0; t < p->tracks; t++) notes += zintra_cell(p, l, t)->note != 0;
        }
        free_engine(e);
        return notes;
    }
};

// What the program is doing when its display ends.
enum class doing { resting, playing, typing };

struct ending {
    doing what;
    int sig;
};

TEST_F(XvfbDisplayLost, SessionIsKeptAndRestored) {
    // The pattern editor, below the main window's top bar: where the note
    // typed shows.
    auto pattern = [](const frame& f, int cs) { return rect{0, cs, f.width - 1, f.height / 2 - cs}; };
    // A server shut down (SIGTERM) closes the connections one by one; a
    // killed one drops them all at once.  The interface woken often (the
    // song playing, the pointer sweeping, keys coming) meets the break in
    // the middle of its work: those end most runs.  The last run ends at
    // rest, so the restored session shows what that run typed.
    constexpr ending endings[] = {{doing::playing, SIGTERM}, {doing::typing, SIGTERM}, {doing::resting, SIGTERM},
                                  {doing::playing, SIGTERM}, {doing::typing, SIGKILL}, {doing::resting, SIGKILL}};
    frame typed;
    int cs = 0;
    for (const ending& end : endings) {
        SCOPED_TRACE(testing::Message() << "signal " << end.sig << ", doing " << int(end.what));
        fs::remove(session());
        if (server_.pid == 0) {
            ASSERT_NO_FATAL_FAILURE(restart_server());
        }
        // A note typed into the template's pattern, edit mode left again:
        // the project changed.  The server ends once the note has landed
        // (the lines moved on) and the editor is back at rest, or then
        // once the song plays (the lines move), or once the first of a run
        // of notes typed has landed while the rest are still coming.
        std::string window;
        frame calm, edited;
        ASSERT_NO_FATAL_FAILURE(start_calm(&window, &calm, &cs));
        ASSERT_EQ(keys("space"), 0);
        ASSERT_EQ(keys("q"), 0);
        ASSERT_TRUE(wait_frame([&](const frame& x) { return !same_inside(calm, x, line_numbers(calm, cs)); }, &edited))
            << "the note did not land";
        pid_t driver = 0;  // an xdotool typing or moving the pointer as the server ends
        if (end.what == doing::typing) {
            frame first;
            std::vector<std::string> typing = {"xdotool", "key", "--delay", "40"};
            for (int i = 0; i < 64; i++) typing.push_back(std::string(1, "zxcvbnm"[i % 7]));
            driver = childproc::spawn(typing, work_dir(), {}, "/dev/null", "/dev/null");
            ASSERT_GT(driver, 0);
            ASSERT_TRUE(
                wait_frame([&](const frame& x) { return !same_inside(edited, x, line_numbers(calm, cs)); }, &first))
                << "the typing did not start";
        } else {
            ASSERT_EQ(keys("space"), 0);
            ASSERT_TRUE(wait_frame([&](const frame& x) { return same_inside(calm, x, edit_tools(calm, cs)); }, &typed))
                << "edit mode stayed on";
            ASSERT_TRUE(wait_quiet(&typed));
        }
        if (end.what == doing::playing) {
            // The pointer sweeps over the window meanwhile: a stream of
            // events, each of which wakes the waiting interface.
            frame moving;
            ASSERT_EQ(keys("F9"), 0);
            std::vector<std::string> sweep = {"xdotool"};
            for (int i = 0; i < 600; i++)
                sweep.insert(sweep.end(), {"mousemove", "--window", window, std::to_string(100 + i % 2 * 300),
                                           std::to_string(100 + i % 3 * 100)});
            driver = childproc::spawn(sweep, work_dir(), {}, "/dev/null", "/dev/null");
            ASSERT_GT(driver, 0);
            ASSERT_TRUE(
                wait_frame([&](const frame& x) { return !same_inside(typed, x, line_numbers(calm, cs)); }, &moving))
                << "the song did not play";
        }

        ASSERT_NO_FATAL_FAILURE(end_server(end.sig));
        if (driver > 0) childproc::wait_exit(driver, std::chrono::seconds(60));
        ASSERT_TRUE(wait_exit()) << "the program did not end without its display";
        ASSERT_TRUE(WIFEXITED(status_)) << "ended by signal " << WTERMSIG(status_);
        EXPECT_EQ(WEXITSTATUS(status_), 1) << "a failure";
        const std::string out = output_text();
        const size_t told = out.find("The display is lost");
        EXPECT_NE(told, std::string::npos) << "not the program's own end";
        EXPECT_EQ(out.find("The display is lost", told + 1), std::string::npos) << "told once";
        const int notes = notes_in(session());
        if (end.what == doing::typing) EXPECT_GE(notes, 2) << "the session holds the notes typed";
        else EXPECT_EQ(notes, 1) << "the session holds the note";
        if (HasFailure()) return;
    }

    // The next start offers the session; "Yes" brings the note back.
    ASSERT_NO_FATAL_FAILURE(restart_server());
    std::string window;
    ASSERT_NO_FATAL_FAILURE(start_focused(&window));
    frame asking;
    rect box;
    ASSERT_TRUE(wait_blinking_question(&asking, &box)) << "no \"Restore previous session?\"";
    ASSERT_EQ(keys("Return"), 0);
    frame restored;
    EXPECT_TRUE(wait_frame([&](const frame& x) { return same_inside(typed, x, pattern(typed, cs)); }, &restored))
        << "the note is not back";
    if (HasFailure()) keep_frames({{"typed", &typed}, {"restored", &restored}});
}

}  // namespace
