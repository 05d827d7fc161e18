// The display lost under the built program: the X server ends (shut down
// or killed) while a changed project is open.  The program ends by itself
// with a failure status, not by a signal, and keeps the session as an
// ending signal does; the next start offers it and "Yes" brings the change
// back.
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;

class XvfbDisplayLost : public XvfbProjectApp {
protected:
    std::string session() const { return private_dir() + ".zintra_prev_session.zintra"; }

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

TEST_F(XvfbDisplayLost, SessionIsKeptAndRestored) {
    // The pattern editor, below the main window's top bar: where the note
    // typed shows.
    auto pattern = [](const frame& f, int cs) { return rect{0, cs, f.width - 1, f.height / 2 - cs}; };
    frame typed;
    int cs = 0;
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        fs::remove(session());
        if (server_.pid == 0) {
            ASSERT_TRUE(testsupport::xvfb_start(&server_, "1024x768x24")) << "Xvfb did not start";
        }
        // A note typed into the template's pattern, edit mode left again:
        // the project changed.  The server ends once the note has landed
        // (the lines moved on) and the editor is back at rest.
        std::string window;
        frame calm, edited;
        ASSERT_NO_FATAL_FAILURE(start_calm(&window, &calm, &cs));
        ASSERT_EQ(keys("space"), 0);
        ASSERT_EQ(keys("q"), 0);
        ASSERT_TRUE(wait_frame([&](const frame& x) { return !same_inside(calm, x, line_numbers(calm, cs)); }, &edited))
            << "the note did not land";
        ASSERT_EQ(keys("space"), 0);
        ASSERT_TRUE(wait_frame([&](const frame& x) { return same_inside(calm, x, edit_tools(calm, cs)); }, &typed))
            << "edit mode stayed on";
        ASSERT_TRUE(wait_quiet(&typed));

        ASSERT_NO_FATAL_FAILURE(end_server(sig));
        ASSERT_TRUE(wait_exit()) << "the program did not end without its display";
        ASSERT_TRUE(WIFEXITED(status_)) << "ended by signal " << WTERMSIG(status_);
        EXPECT_EQ(WEXITSTATUS(status_), 1) << "a failure";
        const std::string out = output_text();
        const size_t told = out.find("The display is lost");
        EXPECT_NE(told, std::string::npos);
        EXPECT_EQ(out.find("The display is lost", told + 1), std::string::npos) << "told once";
        EXPECT_EQ(notes_in(session()), 1) << "the session holds the note";
    }

    // The next start offers the session; "Yes" brings the note back.
    ASSERT_TRUE(testsupport::xvfb_start(&server_, "1024x768x24")) << "Xvfb did not start";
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
