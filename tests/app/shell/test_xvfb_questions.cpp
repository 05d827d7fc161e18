// Questions of the built program on a virtual X server, driven through the
// X server's input and signals: "Restore previous session?" keeps the
// session unless answered "No"; the ending signals end the program as a
// confirmed exit without a question; a question holds the keys and the
// pointer to itself; a second start hands its file to the running copy,
// and a damaged song it hands over is refused or opened with a box.
#include "tests/app/shell/child_process.h"
#include "tests/synth/project/tracker_fixture.h"
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;

class XvfbQuestions : public XvfbProjectApp {
protected:
    // What the program writes when it keeps the previous session for the
    // next start.
    static constexpr const char* SESSION_KEPT = "The previous session is kept for the next start";

    std::string session() const { return private_dir() + ".zintra_prev_session.zintra"; }

    // A project named `name` written to `path`.
    void write_project(const std::string& path, const char* name) {
        zintra_engine* e = new_engine();
        zintra_rename(e, name);
        EXPECT_EQ(zintra_save_proj_to_file(path.c_str(), 0, e), 0);
        free_engine(e);
    }

    // Sends a signal and waits for the end: true when the program ended by
    // itself with status 0.
    bool ends_with_zero_after(int sig) {
        if (program_ <= 0 || kill(program_, sig) != 0) return false;
        return wait_exit() && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
    }

    // A second start of the program on the same display, from the program's
    // current folder with its home, configuration and private folders; its
    // exit status (-1 when it did not end by itself).
    int second_start(const std::vector<std::string>& args) {
        std::vector<std::string> all = {ZINTRA_PROGRAM, "-cfg", "audiodriver=null|startmsg=1"};
        all.insert(all.end(), args.begin(), args.end());
        const pid_t pid = childproc::spawn(all, work_dir(),
                                           {"HOME=" + dir_ + "home", "XDG_CONFIG_HOME=" + dir_ + "config",
                                            "XDG_RUNTIME_DIR=" + dir_ + "run", "XDG_STATE_HOME=" + state_dir(),
                                            "DISPLAY=" + server_.display,
                                            "SDL_VIDEODRIVER=x11"},
                                           "/dev/null", "/dev/null");
        return childproc::wait_exit(pid, std::chrono::duration_cast<std::chrono::seconds>(PATIENCE));
    }

    std::string title_of(const std::string& window) {
        std::string name;
        testsupport::run_tool({"xdotool", "getwindowname", window}, &name);
        return name.substr(0, name.find('\n'));
    }

    // Waits for the window's title to become `want`.
    bool wait_title(const std::string& window, const std::string& want) {
        return wait_until([&] { return title_of(window) == want; });
    }

    // Presses Escape until a frame shows `gone` (the box it closes gone);
    // that frame goes to f.  An Escape that came before the box took the
    // keys is pressed again.
    template <class Gone>
    bool escape_until(Gone gone, frame* f) {
        for (int attempt = 0; attempt < 3; attempt++) {
            if (keys("Escape") != 0) return false;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            for (; std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
                if (look(f) && gone(*f)) return true;
        }
        return false;
    }
};

// Escape, the window closed while it asks, or an ending signal leave the
// previous session as it was (the next start asks again); only "No"
// removes it.
TEST_F(XvfbQuestions, RestoreQuestionKeepsTheSessionUnlessNo) {
#if !ZINTRA_HAVE_X11
    GTEST_SKIP() << "built without the X client library";
#else
    enum class answer { escape, window_closed, signal, no };
    for (answer a : {answer::escape, answer::window_closed, answer::signal, answer::no}) {
        SCOPED_TRACE(int(a));
        write_project(session(), "Earlier");
        const std::vector<uint8_t> earlier = testsupport::read_file(session());
        std::string window;
        ASSERT_NO_FATAL_FAILURE(start_focused(&window));
        frame asking;
        rect box;
        ASSERT_TRUE(wait_blinking_question(&asking, &box)) << "no \"Restore previous session?\"";
        switch (a) {
        case answer::escape:
            ASSERT_EQ(keys("Escape"), 0);
            ASSERT_TRUE(wait_until([&] { return output_text().find(SESSION_KEPT) != std::string::npos; }))
                << "Escape did not keep the session";
            ASSERT_TRUE(running());
            EXPECT_EQ(testsupport::read_file(session()), earlier) << "kept while the program runs";
            break;
        case answer::window_closed: {
            // "Exit to OS?" comes over the question, in the same box: Enter
            // answers it once its words show.
            ASSERT_TRUE(send_close_request(server_.display, window));
            frame exit_asked;
            ASSERT_TRUE(wait_frame([&](const frame& x) { return !same_text(asking, x, box); }, &exit_asked))
                << "no \"Exit to OS?\"";
            ASSERT_EQ(keys("Return"), 0);
            ASSERT_TRUE(wait_exit()) << "\"Yes\" ends the program";
            break;
        }
        case answer::signal: break;
        case answer::no:
            ASSERT_EQ(keys("n"), 0);
            EXPECT_TRUE(wait_until([&] { return !fs::exists(session()); })) << "\"No\" discards the session";
            break;
        }
        if (running()) {
            ASSERT_TRUE(ends_with_zero_after(SIGTERM));
        }
        if (a == answer::no) {
            EXPECT_FALSE(fs::exists(session())) << "nothing changed since: no new session";
        } else {
            EXPECT_EQ(testsupport::read_file(session()), earlier);
        }
        fs::remove(session());
    }
#endif
}

// A song the program refuses, named at a start that finds a previous
// session: the session's question comes first, alone; the refusal's box
// comes once it is answered, with the terminal's line, and stays until
// closed.
TEST_F(XvfbQuestions, RefusedSongIsToldAfterTheSessionQuestion) {
#if !ZINTRA_HAVE_X11
    GTEST_SKIP() << "built without the X client library";
#else
    const std::vector<uint8_t> xm = tracker::two_note_xm();
    ASSERT_TRUE(testsupport::write_file(work_dir() + "silent.xm", xm.data(), tracker::XM_TWO_NOTES_PATTERN_DATA + 640));
    write_project(session(), "Earlier");
    const std::vector<uint8_t> earlier = testsupport::read_file(session());
    const std::string refused = "can't load silent.xm: the file is cut short";
    std::string window;
    ASSERT_NO_FATAL_FAILURE(start_focused(&window, {"silent.xm"}));
    frame asking;
    rect box;
    ASSERT_TRUE(wait_blinking_question(&asking, &box)) << "no \"Restore previous session?\"";
    EXPECT_EQ(output_text().find(refused), std::string::npos) << "the refusal came first, under the question";
    ASSERT_EQ(keys("Escape"), 0);
    ASSERT_TRUE(wait_until([&] {
        const std::string out = output_text();
        return out.find(SESSION_KEPT) != std::string::npos && out.find(refused) != std::string::npos;
    })) << "the refusal was not told after the question";
    // The refusal's box, whose words are not the question's; Escape closes it.
    frame told, closed;
    rect told_box;
    ASSERT_TRUE(wait_blinking_question(&told, &told_box)) << "no box says why";
    EXPECT_FALSE(same_text(asking, told, box)) << "the question's words";
    ASSERT_TRUE(escape_until([&](const frame& f) { return !same_text(told, f, told_box); }, &closed)) << "the box stayed";
    EXPECT_TRUE(running());
    EXPECT_EQ(testsupport::read_file(session()), earlier) << "Escape kept the session";
    if (HasFailure()) keep_frames({{"asking", &asking}, {"told", &told}, {"closed", &closed}});
#endif
}

// SIGTERM, SIGHUP and SIGINT end the program with status 0 and no
// question, the session saved as a confirmed exit saves it.
TEST_F(XvfbQuestions, EndingSignalsSaveTheSessionWithoutAQuestion) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        fs::remove(session());
        // A note typed into the template's pattern: the project changed.
        // The signal comes once the note has landed (the lines moved on).
        std::string window;
        frame calm, typed;
        int cs = 0;
        ASSERT_NO_FATAL_FAILURE(start_calm(&window, &calm, &cs));
        ASSERT_EQ(keys("space"), 0);
        ASSERT_EQ(keys("q"), 0);
        ASSERT_TRUE(wait_frame([&](const frame& x) { return !same_inside(calm, x, line_numbers(calm, cs)); }, &typed))
            << "the note did not land";
        ASSERT_TRUE(ends_with_zero_after(sig));
        zintra_engine* e = new_engine();
        EXPECT_EQ(zintra_load_proj_from_file(session().c_str(), 0, e), 0) << "the session was saved";
        bool note = false;
        for (int i = 0; i < e->slot_count && !note; i++)
            if (zintra_pattern* p = zintra_get_pattern(i, e))
                for (int l = 0; l < p->lines && !note; l++)
                    for (int t = 0; t < p->tracks && !note; t++) note = zintra_cell(p, l, t)->note != 0;
        EXPECT_TRUE(note) << "with the note typed";
        free_engine(e);
    }
}

// While "Exit to OS?" is open, keys that would type notes or open the load
// dialog and a click on the main menu button do nothing: the question is
// the only box in the middle, Escape still reaches it, and the project
// stays unchanged (no session is written at the end).
TEST_F(XvfbQuestions, QuestionHoldsTheKeysAndThePointer) {
    std::string window;
    frame calm;
    int cs = 0;
    ASSERT_NO_FATAL_FAILURE(start_calm(&window, &calm, &cs));

    ASSERT_EQ(keys("Escape"), 0);  // the pattern editor's "Exit"
    frame asking;
    ASSERT_TRUE(wait_question(calm, &asking)) << "no question";
    const rect question = middle_difference(calm, asking);

    // Ctrl+N: no "No" for the question either.  The keys and the click are
    // handled before the Escape that follows them: had one opened anything,
    // the Escape would close that, or it would stay once the question went.
    for (const char* k : {"space", "q", "w", "e", "ctrl+o", "ctrl+n"}) ASSERT_EQ(keys(k), 0);
    ASSERT_EQ(click(window, cs / 2, cs / 2), 0);
    ASSERT_EQ(keys("Escape"), 0);
    frame after;
    EXPECT_TRUE(wait_frame([&](const frame& f) { return same_inside(f, calm, question); }, &after))
        << "Escape reached the question";
    ASSERT_TRUE(wait_quiet(&after));
    EXPECT_TRUE(middle_difference(calm, after).empty()) << "another box opened";
    EXPECT_TRUE(same_inside(calm, after, under_menu_button(calm, cs))) << "the main menu opened";
    ASSERT_TRUE(running());
    ASSERT_TRUE(ends_with_zero_after(SIGTERM));
    EXPECT_FALSE(fs::exists(session())) << "the project changed";
    if (HasFailure()) keep_frames({{"calm", &calm}, {"asking", &asking}, {"after", &after}});
}

// A second start with a file name (relative to its folder) hands the file
// to the running copy, which asks "Save changes?" first when the project
// changed: Escape keeps the project, "No" opens the file.
TEST_F(XvfbQuestions, SecondStartOpensItsFileInTheRunningCopy) {
    write_project(work_dir() + "second.zintra", "Second");
    std::string window;
    frame started;
    int cs = 0;
    ASSERT_NO_FATAL_FAILURE(start_calm(&window, &started, &cs));
    // A note typed into the template's pattern: the project changed.
    ASSERT_EQ(keys("space"), 0);
    ASSERT_EQ(keys("q"), 0);
    frame calm;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return !same_inside(started, x, line_numbers(started, cs)); }, &calm))
        << "the note did not land";
    ASSERT_TRUE(wait_quiet(&calm));
    const std::string before = title_of(window);

    for (const char* answer : {"Escape", "2"}) {
        SCOPED_TRACE(answer);
        EXPECT_EQ(second_start({"second.zintra"}), 0);
        frame asking;
        ASSERT_TRUE(wait_question(calm, &asking)) << "no \"Save changes?\"";
        ASSERT_EQ(keys(answer), 0);
        if (std::string(answer) == "Escape") {
            const rect question = middle_difference(calm, asking);
            frame after;
            ASSERT_TRUE(wait_frame([&](const frame& x) { return same_inside(x, calm, question); }, &after))
                << "the question stayed";
            EXPECT_EQ(title_of(window), before) << "Escape kept the project";
        }
    }
    EXPECT_TRUE(wait_title(window, "second.zintra")) << "\"No\" opened the file";
    EXPECT_NE(before, "second.zintra");
    EXPECT_TRUE(running());
}

// A song played and stopped is not a change: a second start opens its file
// at once, though the song's effects set the speed, the BPM and a volume as
// it played.  A note typed is one: the next second start asks "Save
// changes?" first.
TEST_F(XvfbQuestions, PlayAndStopLeaveNothingToSave) {
    // One pattern: a note at line 0 with the volume at half, the speed and
    // the BPM changed at lines 1 and 2 (MOD cells: sample and period, then
    // effect and parameter).
    std::vector<uint8_t> song = small_mod("played", 1);
    constexpr size_t PATTERN = 20 + 31 * 30 + 2 + 128 + 4;
    auto cell = [&](int line, int channel, int period, int sample, int effect, int param) {
        uint8_t* c = &song[PATTERN + size_t(line * 4 + channel) * 4];
        c[0] = uint8_t((sample & 0xF0) | (period >> 8));
        c[1] = uint8_t(period);
        c[2] = uint8_t((sample & 0x0F) << 4 | effect);
        c[3] = uint8_t(param);
    };
    cell(0, 0, 428, 1, 0xC, 0x20);
    cell(1, 1, 0, 0, 0xF, 0x03);
    cell(2, 2, 0, 0, 0xF, 0x90);
    ASSERT_TRUE(testsupport::write_file(work_dir() + "played.mod", song.data(), song.size()));
    write_project(work_dir() + "other.zintra", "Other");

    std::string window;
    frame calm;
    int cs = 0;
    ASSERT_NO_FATAL_FAILURE(start_calm(&window, &calm, &cs, {"played.mod"}));
    const std::string song_title = title_of(window);
    ASSERT_EQ(keys("F9"), 0);
    frame playing, stopped;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return !same_inside(calm, x, line_numbers(calm, cs)); }, &playing))
        << "the song did not play";
    ASSERT_EQ(keys("F9"), 0);
    ASSERT_TRUE(wait_quiet(&stopped)) << "the song did not stop";
    // A question would hold the open until answered.
    EXPECT_EQ(second_start({"other.zintra"}), 0);
    ASSERT_TRUE(wait_title(window, "other.zintra")) << "the file did not open at once";
    EXPECT_EQ(second_start({"played.mod"}), 0);
    ASSERT_TRUE(wait_title(window, song_title)) << "the song did not open again at once";

    // A note typed into its pattern: now the question comes.
    frame opened, typed;
    ASSERT_TRUE(wait_quiet(&opened));
    ASSERT_EQ(keys("space"), 0);
    ASSERT_EQ(keys("q"), 0);
    ASSERT_TRUE(wait_frame([&](const frame& x) { return !same_inside(opened, x, line_numbers(opened, cs)); }, &typed))
        << "the note did not land";
    ASSERT_EQ(keys("space"), 0);
    ASSERT_TRUE(wait_quiet(&typed));
    EXPECT_EQ(second_start({"other.zintra"}), 0);
    frame asking;
    ASSERT_TRUE(wait_question(typed, &asking)) << "no \"Save changes?\"";
    ASSERT_EQ(keys("Escape"), 0);
    ASSERT_TRUE(wait_quiet(&opened));
    EXPECT_EQ(title_of(window), song_title) << "Escape kept the song";
    if (HasFailure()) keep_frames({{"calm", &calm}, {"stopped", &stopped}, {"typed", &typed}, {"asking", &asking}});
}

// Songs cut short, handed over by a second start.  One that kept nothing
// that sounds is refused with a box that says why, and the open project
// stays: its title, its picture, and no "Save changes?" before the next
// file.  One that kept part of its song opens, with a box that says it is
// damaged and what was kept.  Escape closes each box.
TEST_F(XvfbQuestions, DamagedSongsAreRefusedOrOpenSayingSo) {
    const std::vector<uint8_t> xm = tracker::two_note_xm();
    ASSERT_TRUE(testsupport::write_file(work_dir() + "silent.xm", xm.data(), tracker::XM_TWO_NOTES_PATTERN_DATA + 640));
    ASSERT_TRUE(testsupport::write_file(work_dir() + "half.xm", xm.data(), xm.size() - 64 - 100));
    write_project(work_dir() + "orig.zintra", "Orig");
    std::string window;
    frame calm;
    int cs = 0;
    ASSERT_NO_FATAL_FAILURE(start_calm(&window, &calm, &cs, {"orig.zintra"}));
    ASSERT_TRUE(wait_title(window, "orig.zintra"));

    EXPECT_EQ(second_start({"silent.xm"}), 0);
    EXPECT_TRUE(wait_until([&] {
        return output_text().find("silent.xm: the file is cut short: 1 of 1 patterns and 0 of 2 instruments kept; "
                                  "nothing that sounds was kept\n") != std::string::npos;
    })) << "the terminal did not say why";
    frame refused, closed;
    ASSERT_TRUE(wait_frame([&](const frame& f) { return window_in_middle(calm, f); }, &refused)) << "no box";
    const rect box = window_box(calm, refused);
    ASSERT_TRUE(escape_until([&](const frame& f) { return same_inside(f, calm, box); }, &closed))
        << "the box stayed, or the project under it changed";
    EXPECT_EQ(title_of(window), "orig.zintra");

    // Unchanged: the next song opens without a question first.
    EXPECT_EQ(second_start({"half.xm"}), 0);
    ASSERT_TRUE(wait_title(window, "half.xm")) << "the song did not open at once";
    EXPECT_TRUE(wait_until([&] {
        return output_text().find("half.xm is damaged: the file is cut short: 1 of 1 patterns and 1 of 2 "
                                  "instruments kept; what was kept is open\n") != std::string::npos;
    })) << "the terminal did not say what was lost";
    // The box blinks: its text stays where it is until it closes.
    frame opened, song;
    rect box_over_song;
    ASSERT_TRUE(wait_blinking_question(&opened, &box_over_song)) << "no box";
    ASSERT_TRUE(escape_until([&](const frame& f) { return !same_text(opened, f, box_over_song); }, &song))
        << "the box stayed";
    ASSERT_TRUE(wait_quiet(&song)) << "something still blinks";
    EXPECT_TRUE(window_in_middle(song, opened)) << "the box stood over the song";
    EXPECT_EQ(title_of(window), "half.xm") << "the song stays open";
    EXPECT_TRUE(running());
    if (HasFailure())
        keep_frames(
            {{"calm", &calm}, {"refused", &refused}, {"closed", &closed}, {"opened", &opened}, {"song", &song}});
}

}  // namespace
