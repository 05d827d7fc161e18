// The export dialog, Save as and the session of the built program on a
// virtual X server, used as a new user uses them: exports of one song in
// one session agree with each other and with the command line's render,
// the export test says what it did, the file dialogs propose the song's
// folder and name with the keyboard in the name field, and the session and
// the clipboards live in the program's private folder, never in the folder
// it was started from.
#include <sys/stat.h>

#include <cstdlib>
#include <set>

#include "app/shell/zintra_menu.h"
#include "tests/app/shell/child_process.h"
#include "tests/synth/project/midi_fixture.h"
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;

class XvfbExport : public XvfbProjectApp {
protected:
    void SetUp() override {
        XvfbProjectApp::SetUp();
        // The song lies in a folder of its own, apart from the current one.
        song_dir_ = dir_ + "songs/";
        fs::create_directories(song_dir_);
    }

    // Copies a corpus song into the songs folder; its path there ("" when
    // the corpus lacks it).
    std::string song(const std::string& corpus_name) {
        const std::string from = testsupport::corpus_path(corpus_name);
        if (from.empty()) return "";
        const std::string to = song_dir_ + fs::path(from).filename().string();
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        return to;
    }

    // Waits for a window opened in the middle over calm; its frame to f.
    bool wait_box(const frame& calm, frame* f) { return wait_question(calm, f); }

    // Opens the export menu and picks a format (1 WAV .. 4 MIDI); for an
    // audio format the format dialog then shows, its frame in *dialog.
    void export_menu(const std::string& window, int cs, const frame& calm, int format, frame* dialog) {
        frame main_list;
        ASSERT_NO_FATAL_FAILURE(menu_item(window, cs, calm, MAIN_MENU_EXPORT, &main_list));
        // The export list takes the main menu's place: a list of another size.
        const rect corner = under_menu_button(calm, cs), main_box = difference_in(calm, main_list, corner);
        frame list;
        ASSERT_TRUE(wait_frame(
            [&](const frame& x) {
                const rect r = difference_in(calm, x, corner);
                return !r.empty() && !(r == main_box);
            },
            &list))
            << "no export list";
        for (int i = 0; i <= format; i++) ASSERT_EQ(keys("Down"), 0);
        ASSERT_EQ(keys("Return"), 0);
        ASSERT_TRUE(wait_box(calm, dialog)) << "no format dialog";
    }

    // Presses the dialog's "Export" (Enter) and waits for the file dialog
    // that follows it.
    void export_to_file_dialog(const frame& calm, const frame& dialog) {
        ASSERT_EQ(keys("Return"), 0);
        frame files;
        ASSERT_TRUE(wait_other_window(calm, dialog, &files)) << "no file dialog";
    }

    // Waits until the program is back to what calm shows in the middle,
    // every dialog closed, and has settled; the frame goes to f.
    bool wait_back(const frame& calm, frame* f) {
        return wait_frame([&](const frame& x) { return middle_difference(calm, x).empty(); }, f) && wait_quiet(f);
    }

    // Sends a signal and waits for the end: true when the program ended by
    // itself with status 0.
    bool ends_with_zero_after(int sig) {
        if (program_ <= 0 || kill(program_, sig) != 0) return false;
        return wait_exit() && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
    }

    // The log file of the program's runs.
    std::string log_file() const { return dir_ + "run/zintra/zintra_log.txt"; }
    std::string log_text() const { return childproc::read_text(log_file()); }

    // Waits for a file to be there with a size that holds still.
    bool wait_file(const std::string& path) {
        int64_t last = -1;
        return wait_until([&] {
            std::error_code ec;
            const int64_t size = fs::exists(path, ec) ? int64_t(fs::file_size(path, ec)) : -1;
            const bool still = size > 0 && size == last;
            last = size;
            return still;
        });
    }

    // The files of a folder whose names begin with a dot.
    static std::vector<std::string> hidden_files(const std::string& dir) {
        std::vector<std::string> names;
        for (const auto& f : fs::directory_iterator(dir))
            if (f.path().filename().string()[0] == '.') names.push_back(f.path().filename().string());
        return names;
    }

    // Renders the song on the command line with a home of its own.
    std::vector<uint8_t> command_line_render(const std::string& song_path) {
        childproc::private_home home("clihome");
        const std::string out = home.cwd + "cli.wav";
        const pid_t pid = childproc::spawn({ZINTRA_PROGRAM, song_path, "-o", out}, home.cwd, home.env(),
                                           home.dir + "out.txt", home.dir + "out.txt");
        EXPECT_EQ(childproc::wait_exit(pid, std::chrono::seconds(120)), 0);
        return testsupport::read_file(out);
    }

    // The program started on a copy of dontyou.xm in the songs folder and
    // settled: its window, the calm frame and the menu button's side.
    void start_on_song() {
        module_view_cfg_ = "width=1024|height=640|vdiv1_x=100000";
        ASSERT_NO_FATAL_FAILURE(start_calm(&window_, &calm_, &cs_, {path_}));
    }

    std::string song_dir_;
    std::string path_;  // the song, set by have_song
    std::string window_;
    frame calm_;
    int cs_ = 0;

    // Copies the song; false when the corpus lacks it.
    bool have_song() { return !(path_ = song("xm/dontyou.xm")).empty(); }
};

// Two WAV exports from the export dialog, a play from the start between
// them, and the command line's render of the song: all three files are
// byte for byte the same.  (The song starts at 125 BPM and turns to 128 at
// line 192: an export that left the project at its last tempo made every
// later file shorter and different.)
TEST_F(XvfbExport, TwoExportsInOneSessionEqualTheCommandLine) {
    if (!have_song()) GTEST_SKIP() << "corpus";
    ASSERT_NO_FATAL_FAILURE(start_on_song());

    // The first: Export, and the name the file dialog proposes.
    frame dialog;
    ASSERT_NO_FATAL_FAILURE(export_menu(window_, cs_, calm_, 1, &dialog));
    ASSERT_NO_FATAL_FAILURE(export_to_file_dialog(calm_, dialog));
    ASSERT_EQ(keys("Return"), 0);  // the name proposed: dontyou.wav beside the song
    ASSERT_TRUE(wait_file(song_dir_ + "dontyou.wav")) << "the export did not land beside the song";
    frame after;
    ASSERT_TRUE(wait_back(calm_, &after));

    // Played from the start until the pattern editor follows the play,
    // then stopped: the program settles.
    const rect pattern{0, cs_, after.width - 1, after.height / 2 - cs_};
    ASSERT_EQ(keys("F10"), 0);  // play from the start
    frame playing;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return !same_inside(after, x, pattern); }, &playing))
        << "the play did not show";
    ASSERT_EQ(keys("F12"), 0);  // stop
    ASSERT_TRUE(wait_quiet(&after)) << "the play went on";

    // The second, under a name of its own ("2" typed before the extension).
    ASSERT_NO_FATAL_FAILURE(export_menu(window_, cs_, after, 1, &dialog));
    ASSERT_NO_FATAL_FAILURE(export_to_file_dialog(after, dialog));
    ASSERT_EQ(keys("2"), 0);
    ASSERT_EQ(keys("Return"), 0);
    ASSERT_TRUE(wait_file(song_dir_ + "dontyou2.wav"));

    const std::vector<uint8_t> first = testsupport::read_file(song_dir_ + "dontyou.wav");
    const std::vector<uint8_t> second = testsupport::read_file(song_dir_ + "dontyou2.wav");
    const std::vector<uint8_t> cli = command_line_render(path_);
    ASSERT_GT(cli.size(), 44u);
    EXPECT_EQ(first.size(), cli.size());
    EXPECT_TRUE(first == cli) << "the first export differs from the command line's render";
    EXPECT_EQ(second.size(), cli.size());
    EXPECT_TRUE(second == cli) << "the second export differs from the command line's render";
    const std::string log = log_text();
    size_t lengths = 0;
    for (size_t at = 0; (at = log.find("Project length (frames): 4985064", at)) != std::string::npos; at++) lengths++;
    EXPECT_EQ(lengths, 2u) << log;
}

// A song longer than the program renders, exported from the export dialog
// as WAV and as FLAC: each time a box says why (the song's length and the
// longest export, logged with it), nothing is written beside the song, and
// Enter closes the box.  The song is a MIDI file of 37 bytes whose one note
// is held for 12,480,000 ticks: 18 h 3 min.
TEST_F(XvfbExport, SongTooLongToRenderIsRefusedInABox) {
    path_ = song_dir_ + "long.mid";
    ASSERT_TRUE(testsupport::write_file(path_, midi::held_note(12480000)));
    ASSERT_NO_FATAL_FAILURE(start_on_song());
    struct Case {
        int format;  // in the export menu
        const char* file;
        const char* shot;
    } cases[] = {{1, "long.wav", "too_long_wav"}, {2, "long.flac", "too_long_flac"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        frame dialog;
        ASSERT_NO_FATAL_FAILURE(export_menu(window_, cs_, calm_, c.format, &dialog));
        ASSERT_NO_FATAL_FAILURE(export_to_file_dialog(calm_, dialog));
        ASSERT_EQ(keys("Return"), 0);  // the name proposed beside the song
        // The box logs its text as it opens; a frame drawn after that shows
        // it (the program keeps drawing while the box is open: no quiet
        // frame comes).
        const std::string why = std::string(c.file) +
                                ": Too long: the song lasts 18 h 3 min; an export holds at most 13 h 31 min (2^31-1 "
                                "frames at 44100 Hz)";
        ASSERT_TRUE(wait_until([&] { return log_text().find(why) != std::string::npos; })) << log_text();
        frame told;
        ASSERT_TRUE(wait_new_frame(&told));
        keep_frames({{c.shot, &told}});
        EXPECT_TRUE(window_in_middle(calm_, told)) << "no box";
        EXPECT_NE(log_text().find("Project length (frames): 2866502756"), std::string::npos) << log_text();
        EXPECT_TRUE(hidden_files(song_dir_).empty());
        EXPECT_EQ(std::distance(fs::directory_iterator(song_dir_), fs::directory_iterator()), 1) << "no file written";
        ASSERT_EQ(keys("Return"), 0);
        frame closed;
        EXPECT_TRUE(wait_back(calm_, &closed)) << "the box stayed";
        EXPECT_TRUE(running());
    }
}

// The program in Russian says why in Russian: a song too long for WAV
// (one note held for 8 h), exported as WAV, is refused in a Russian box,
// and nothing is written.
TEST_F(XvfbExport, SongTooLongForWavIsRefusedInRussian) {
    path_ = song_dir_ + "long.mid";
    ASSERT_TRUE(testsupport::write_file(path_, midi::held_note(5529600)));
    program_env_ = {"LANG=ru_RU.UTF-8", "LC_ALL=", "LC_MESSAGES="};
    ASSERT_NO_FATAL_FAILURE(start_on_song());
    frame dialog;
    ASSERT_NO_FATAL_FAILURE(export_menu(window_, cs_, calm_, 1, &dialog));
    ASSERT_NO_FATAL_FAILURE(export_to_file_dialog(calm_, dialog));
    ASSERT_EQ(keys("Return"), 0);  // the name proposed beside the song
    const std::string why = "long.wav: Слишком длинно для WAV: файл WAV вмещает не больше 4 ГиБ звука";
    ASSERT_TRUE(wait_until([&] { return log_text().find(why) != std::string::npos; })) << log_text();
    frame told;
    ASSERT_TRUE(wait_new_frame(&told));
    keep_frames({{"too_long_wav_russian", &told}});
    EXPECT_TRUE(window_in_middle(calm_, told)) << "no box";
    EXPECT_EQ(log_text().find("Too long"), std::string::npos) << log_text();
    EXPECT_EQ(std::distance(fs::directory_iterator(song_dir_), fs::directory_iterator()), 1) << "no file written";
    ASSERT_EQ(keys("Return"), 0);
    frame closed;
    EXPECT_TRUE(wait_back(calm_, &closed)) << "the box stayed";
}

// Quitting while an export renders cancels it as Cancel does.  A song of
// six hours (made here) is exported to OGG over an older file; closing the
// window asks "Exit to OS?" apart from the progress window, saying what
// leaving does; Escape keeps exporting, y leaves.  An ending signal ends
// the export the same way.  Either way the older file stays byte for byte,
// nothing is left beside it, and the program says so as it ends.
TEST_F(XvfbExport, QuitDuringAnExportCancelsItAndKeepsTheOldFile) {
#if ZINTRA_HAVE_X11
    path_ = song_dir_ + "long.mid";
    ASSERT_TRUE(testsupport::write_file(path_, midi::held_note(6 * 3600 * 192)));
    const std::string out = song_dir_ + "long.ogg";
    const std::string older = "an older long.ogg";
    const std::string told = "Export cancelled: nothing was written.\nlong.ogg is as it was.";
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "SIGTERM" : "closed window");
        ASSERT_TRUE(testsupport::write_file(out, older.data(), older.size()));
        ASSERT_NO_FATAL_FAILURE(start_on_song());
        frame dialog;
        ASSERT_NO_FATAL_FAILURE(export_menu(window_, cs_, calm_, 3, &dialog));
        ASSERT_NO_FATAL_FAILURE(export_to_file_dialog(calm_, dialog));
        ASSERT_EQ(keys("Return"), 0);  // the name proposed beside the song
        frame overwrite;
        ASSERT_TRUE(wait_other_window(calm_, dialog, &overwrite)) << "no Overwrite question";
        ASSERT_EQ(keys("y"), 0);
        // The export logs the song's length as it starts, the progress
        // window drawn: a frame after that shows it.
        ASSERT_TRUE(wait_until([&] { return log_text().find("Project length (frames): ") != std::string::npos; }))
            << log_text();
        frame exporting;
        ASSERT_TRUE(wait_new_frame(&exporting));
        if (by_signal) {
            EXPECT_TRUE(ends_with_zero_after(SIGTERM));
        } else {
            // The question's text (white) comes in the middle; Escape takes
            // it away and the export goes on, the progress window where it
            // was; asked again, y leaves.
            auto question_shown = [&](const frame& x) { return !same_text(exporting, x, {0, 0, x.width - 1, x.height - 1}); };
            ASSERT_TRUE(send_close_request(server_.display, window_));
            frame asked;
            ASSERT_TRUE(wait_frame(question_shown, &asked)) << "no question at the close request";
            keep_frames({{"exit_question_during_export", &asked}});
            ASSERT_EQ(keys("Escape"), 0);
            frame back;
            EXPECT_TRUE(wait_frame([&](const frame& x) { return !question_shown(x); }, &back)) << "the question stayed";
            EXPECT_TRUE(running());
            EXPECT_EQ(log_text().find("Export cancelled"), std::string::npos) << "Escape cancelled the export";
            ASSERT_TRUE(send_close_request(server_.display, window_));
            ASSERT_TRUE(wait_frame(question_shown, &asked)) << "no question at the second close request";
            ASSERT_EQ(keys("y"), 0);
            ASSERT_TRUE(wait_exit()) << "y did not answer the question";
            EXPECT_TRUE(WIFEXITED(status_) && WEXITSTATUS(status_) == 0);
        }
        EXPECT_NE(output_text().find(told), std::string::npos) << output_text();
        EXPECT_EQ(log_text().find("Export time"), log_text().rfind("Export time")) << "one export";
        const std::vector<uint8_t> kept = testsupport::read_file(out);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), older);
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(song_dir_)) left.insert(entry.path().filename().string());
        EXPECT_EQ(left, (std::set<std::string>{"long.mid", "long.ogg"})) << "nothing beside it";
    }
#else
    GTEST_SKIP() << "no X11 client library";
#endif
}

// "Test" in the WAV dialog renders without a file and says what it did;
// the log gets no empty "Error:" line.
TEST_F(XvfbExport, ExportTestSaysWhatItDid) {
    if (!have_song()) GTEST_SKIP() << "corpus";
    ASSERT_NO_FATAL_FAILURE(start_on_song());
    frame dialog;
    ASSERT_NO_FATAL_FAILURE(export_menu(window_, cs_, calm_, 1, &dialog));
    ASSERT_EQ(keys("2"), 0);  // "Test"
    ASSERT_TRUE(wait_until([&] { return log_text().find("Export test:") != std::string::npos; }))
        << log_text();
    frame shown;
    ASSERT_TRUE(wait_other_window(calm_, dialog, &shown)) << "no log window";
    ASSERT_TRUE(wait_quiet(&shown));
    keep_frames({{"test_log", &shown}});
    EXPECT_TRUE(box_around_centre(middle_difference(calm_, shown), calm_)) << "no log window";
    const std::string log = log_text();
    EXPECT_EQ(log.find("Error:"), std::string::npos) << log;
    EXPECT_NE(log.find("the song (113.04 s) was rendered in"), std::string::npos) << log;
    EXPECT_TRUE(hidden_files(song_dir_).empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(song_dir_), fs::directory_iterator()), 1) << "no file written";
    // Close closes it.
    ASSERT_EQ(keys("Return"), 0);
    frame closed;
    EXPECT_TRUE(wait_back(calm_, &closed)) << "the log window stayed";
}

// A render started beside the window logs apart: the window's log keeps
// every line it had and goes on growing, and the render's lines are in a
// log of its own in the same private folder.
TEST_F(XvfbExport, RenderBesideTheWindowLeavesItsLogWhole) {
    if (!have_song()) GTEST_SKIP() << "corpus";
    ASSERT_NO_FATAL_FAILURE(start_on_song());
    const std::string before = log_text();
    ASSERT_NE(before.find("Tolvan Engine"), std::string::npos) << before;

    // On the same desktop, with the window's folders.
    const std::string out = dir_ + "render.txt";
    const pid_t pid = childproc::spawn({ZINTRA_PROGRAM, "-o", work_dir() + "render.wav", path_}, work_dir(),
                                       {"HOME=" + dir_ + "home", "XDG_CONFIG_HOME=" + dir_ + "config",
                                        "XDG_RUNTIME_DIR=" + dir_ + "run", "XDG_STATE_HOME=" + state_dir()},
                                       out, out);
    ASSERT_EQ(childproc::wait_exit(pid, std::chrono::seconds(120)), 0) << childproc::read_text(out);
    EXPECT_NE(childproc::read_text(dir_ + "run/zintra/zintra_render_log.txt").find("Project length (frames): "),
              std::string::npos)
        << "the render's own log";
    const std::string beside = log_text();
    EXPECT_EQ(beside.substr(0, before.size()), before) << beside;
    EXPECT_EQ(beside.find("Project length"), std::string::npos) << "the render wrote into the window's log";
    ASSERT_TRUE(running());

    // The window logs on (its shut-down) under its own name.
    ASSERT_TRUE(ends_with_zero_after(SIGTERM));
    const std::string after = log_text();
    EXPECT_EQ(after.substr(0, before.size()), before) << after;
    EXPECT_GT(after.size(), before.size()) << "nothing logged after the render";
    EXPECT_EQ(after.find("Project length"), std::string::npos) << after;
}

// Save as on an imported song proposes the song's folder and name with
// ".zintra": Enter saves it there.  The name field has the keyboard, and
// one Escape closes the dialog.
TEST_F(XvfbExport, SaveAsProposesTheSongsFolderAndEscapeCloses) {
    if (!have_song()) GTEST_SKIP() << "corpus";
    ASSERT_NO_FATAL_FAILURE(start_on_song());

    // Escape once, in the name field: the dialog is gone.
    ASSERT_NO_FATAL_FAILURE(menu_item(window_, cs_, calm_, MAIN_MENU_SAVE_AS));
    frame dialog;
    ASSERT_TRUE(wait_box(calm_, &dialog));
    ASSERT_EQ(keys("Escape"), 0);
    frame closed;
    EXPECT_TRUE(wait_back(calm_, &closed)) << "one Escape left the dialog open";
    ASSERT_TRUE(running());

    // Typed text goes into the name: "x" before the extension.
    ASSERT_NO_FATAL_FAILURE(menu_item(window_, cs_, calm_, MAIN_MENU_SAVE_AS));
    ASSERT_TRUE(wait_box(calm_, &dialog));
    ASSERT_EQ(keys("x"), 0);
    ASSERT_EQ(keys("Return"), 0);
    EXPECT_TRUE(wait_file(song_dir_ + "dontyoux.zintra")) << "not saved beside the song";
    EXPECT_FALSE(fs::exists(dir_ + "home/dontyou.zintra"));
}

// The session and the clipboards go to the private folder, whatever folder
// the program starts from: a start from another folder offers the session;
// nothing hidden is left in the folders the program was started from.
TEST_F(XvfbExport, SessionAndClipboardsLiveInThePrivateFolder) {
    if (!have_song()) GTEST_SKIP() << "corpus";
    ASSERT_NO_FATAL_FAILURE(start_on_song());
    // A copy in the pattern editor, then the program closed: the session
    // (the song opened) and the pattern clipboard are written.  The copy
    // writes the clipboard at once.
    const rect pattern{0, cs_, calm_.width - 1, calm_.height / 2 - cs_};
    ASSERT_EQ(keys("ctrl+a"), 0);
    frame selected;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return !same_inside(calm_, x, pattern); }, &selected))
        << "nothing selected";
    ASSERT_EQ(keys("ctrl+c"), 0);
    ASSERT_TRUE(wait_until([&] { return fs::exists(private_dir() + ".zintra_clipboard.zinpat"); }))
        << "the copy wrote no clipboard";
    ASSERT_TRUE(ends_with_zero_after(SIGTERM));
    EXPECT_TRUE(fs::exists(private_dir() + ".zintra_prev_session.zintra"));
    EXPECT_TRUE(fs::exists(private_dir() + ".zintra_clipboard.zinpat"));
    EXPECT_TRUE(hidden_files(work_dir()).empty());
    EXPECT_TRUE(hidden_files(song_dir_).empty());
    struct stat st;
    ASSERT_EQ(stat(private_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Started from the songs folder: the session is offered; Escape keeps it.
    fs::remove_all(work_dir());
    fs::create_directory_symlink(song_dir_, fs::path(dir_ + "work"));
    fs::remove(log_file());
    std::string again;
    ASSERT_NO_FATAL_FAILURE(start_focused(&again));
    frame question;
    rect box;
    ASSERT_TRUE(wait_blinking_question(&question, &box)) << "the previous session was not offered";
    keep_frames({{"session_offered", &question}});
    ASSERT_EQ(keys("Escape"), 0);
    ASSERT_TRUE(wait_until([&] { return log_text().find("previous session is kept") != std::string::npos; }))
        << "the previous session was not kept\n"
        << log_text();
    ASSERT_TRUE(ends_with_zero_after(SIGTERM));
    EXPECT_TRUE(fs::exists(private_dir() + ".zintra_prev_session.zintra"));
    EXPECT_TRUE(hidden_files(song_dir_).empty());
}

// A session an older version left in the current folder moves to the
// private folder once and is offered; one there already is never replaced.
TEST_F(XvfbExport, OldSessionInTheCurrentFolderMovesOnce) {
    auto write_project = [&](const std::string& to, const char* name) {
        zintra_engine* e = new_engine();
        zintra_rename(e, name);
        EXPECT_EQ(zintra_save_proj_to_file(to.c_str(), 0, e), 0);
        free_engine(e);
    };
    const std::string old_place = work_dir() + ".zintra_prev_session.zintra";
    const std::string new_place = private_dir() + ".zintra_prev_session.zintra";
    write_project(old_place, "Older version");
    const std::vector<uint8_t> older = testsupport::read_file(old_place);
    ASSERT_NO_FATAL_FAILURE(start_focused(&window_));
    ASSERT_TRUE(wait_until([&] { return fs::exists(new_place); })) << log_text();
    EXPECT_FALSE(fs::exists(old_place));
    EXPECT_EQ(testsupport::read_file(new_place), older);
    EXPECT_NE(log_text().find("Moved the session " + old_place + " to " + new_place), std::string::npos)
        << log_text();
    ASSERT_TRUE(ends_with_zero_after(SIGTERM));

    // A newer session in the private folder stays; the old file too.
    write_project(old_place, "Another old one");
    const std::vector<uint8_t> another = testsupport::read_file(old_place);
    fs::remove(log_file());
    ASSERT_NO_FATAL_FAILURE(start_focused(&window_));
    ASSERT_TRUE(wait_until([&] { return log_text().find("stays where it is") != std::string::npos; }))
        << log_text();
    ASSERT_TRUE(ends_with_zero_after(SIGTERM));
    EXPECT_EQ(testsupport::read_file(old_place), another);
    EXPECT_EQ(testsupport::read_file(new_place), older);
}

// A previous session that cannot be loaded is kept under a name that says
// so (never over an earlier one), the user is told, and the program starts
// with a new project.
TEST_F(XvfbExport, DamagedSessionIsKeptAndTold) {
    const std::string session = private_dir() + ".zintra_prev_session.zintra";
    const std::vector<uint8_t> junk = {'Z', 'N', 'T', 'R', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3};
    for (int run = 1; run <= 2; run++) {
        SCOPED_TRACE(run);
        testsupport::write_file(session, junk);
        fs::remove(log_file());
        module_view_cfg_ = "width=1024|height=640|vdiv1_x=100000";
        ASSERT_NO_FATAL_FAILURE(start_focused(&window_));
        // "Restore previous session?": Yes.  The user is told, and the
        // program goes on to start with a new project.
        frame asking, told;
        rect box;
        ASSERT_TRUE(wait_blinking_question(&asking, &box)) << "no \"Restore previous session?\"";
        ASSERT_EQ(keys("Return"), 0);
        ASSERT_TRUE(wait_until([&] { return log_text().find("is kept as") != std::string::npos; })) << log_text();
        const std::string why = "The previous session could not be loaded: not a project or song.";
        EXPECT_NE(log_text().find(why), std::string::npos) << log_text();
        EXPECT_NE(output_text().find("zintra: " + why), std::string::npos) << "on the terminal too";
        ASSERT_TRUE(wait_started(&told)) << "the program did not go on";
        keep_frames({{"damaged_told", &told}});
        ASSERT_TRUE(running());
        std::vector<std::string> kept;
        for (const auto& f : fs::directory_iterator(private_dir()))
            if (f.path().filename().string().find(".zintra_prev_session.zintra.damaged-") == 0)
                kept.push_back(f.path().string());
        ASSERT_EQ(kept.size(), size_t(run)) << "an earlier damaged copy was replaced";
        for (const std::string& k : kept) EXPECT_EQ(testsupport::read_file(k), junk) << k;
        EXPECT_FALSE(fs::exists(session)) << "the damaged file is aside, not in the way";
        ASSERT_TRUE(ends_with_zero_after(SIGTERM));
        fs::remove(session);
    }
}

}  // namespace
