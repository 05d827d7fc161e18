// A restart from the preferences keeps the work, in the built program on a
// virtual X server driven only through the X server's input: a project
// opened from the command line, a note typed over its first note, then
// Preferences -> Main -> Autosave -> 1 min -> Close -> "Restart now?" Yes.
// The window that comes back shows the project under its file's name,
// still unsaved; Save writes the typed note into the file, and Undo then
// takes it back.
#include "app/shell/zintra_menu.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;

constexpr int FIRST_NOTE = 61, TYPED_NOTE = 49;  // "q" types C of octave 3

class XvfbRestart : public XvfbProjectApp {
protected:
    std::string song;

    // One pattern of 16 lines by 4 tracks whose first note plays the one
    // generator; a note in the last track's last line keeps every track in
    // the file.
    void write_song() {
        zintra_engine* e = new_engine();
        const int gen =
            tembra_add_module(-1, tembra_find_type("Analog generator", e->net), "Lead", 0, 10, 20, 0, 125, 6, e->net);
        tembra_toggle_link(0, gen, e->net);
        e->last_generator = gen;
        zintra_pattern* p = zintra_get_pattern(zintra_new_pattern(16, 4, 0, 0, 1, e), e);
        for (zintra_pattern_event* ev : {zintra_cell(p, 0, 0), zintra_cell(p, 15, 3)}) {
            ev->note = FIRST_NOTE;
            ev->module = uint16_t(gen + 1);
        }
        ASSERT_EQ(zintra_save_proj_to_file(song.c_str(), 0, e), 0);
        free_engine(e);
    }

    // The note of the first cell in the file as it is now; -1 while it
    // cannot be read.
    int first_note_on_disk() {
        zintra_engine* e = new_engine();
        int note = -1;
        if (zintra_load_proj_from_file(song.c_str(), 0, e) == 0)
            if (zintra_pattern* p = zintra_get_pattern(0, e)) note = zintra_cell(p, 0, 0)->note;
        free_engine(e);
        return note;
    }

    // The rows of the buttons down the preferences page inside `box` (the
    // middle of the frame, where the page's lower rows lie), top to bottom:
    // the runs of lines where column x, right of every button's text,
    // differs from the page below the last row.
    static std::vector<rect> button_rows(const frame& f, const rect& box, int x, int cs) {
        const uint16_t page = f.at(x, box.y1 - cs / 2);
        std::vector<rect> rows;
        for (int y = box.y0; y <= box.y1; y++) {
            const bool button = f.at(x, y) != page;
            if (button && (rows.empty() || rows.back().y1 != y - 1)) rows.push_back({box.x0, y, box.x1, y});
            if (button) rows.back().y1 = y;
        }
        std::erase_if(rows, [&](const rect& r) { return r.y1 - r.y0 < cs / 3; });
        return rows;
    }

    // The program's window after a restart: the start-up runs again (its
    // first line comes a second time) and shows the window; its id goes to
    // `window`, and it gets the keyboard once it has drawn a frame.
    void wait_restarted(std::string* window) {
        constexpr std::string_view START = "Tolvan Engine / ";
        ASSERT_TRUE(wait_until([&] {
            const std::string out = output_text();
            const size_t first = out.find(START);
            return first != std::string::npos && out.find(START, first + 1) != std::string::npos;
        })) << "no restart";
        *window = wait_window();
        ASSERT_NE(*window, "") << "no window after the restart";
        frame f;
        ASSERT_TRUE(wait_new_frame(&f));
        ASSERT_EQ(xdo({"windowfocus", "--sync", *window}), 0);
    }
};

TEST_F(XvfbRestart, TypedNoteSurvivesARestartFromThePreferences) {
    song = work_dir() + "song.zintra";
    ASSERT_NO_FATAL_FAILURE(write_song());
    std::string window;
    frame idle;
    int cs = 0;
    ASSERT_NO_FATAL_FAILURE(start_calm(&window, &idle, &cs, {song}));

    // A click at the editor's left edge puts the cursor on the first
    // track's note, Home on the first line; edit on, "q" typed (the note
    // lands once the lines move on under the cursor), edit off.
    ASSERT_EQ(click(window, 3, idle.height / 4), 0);
    for (const char* k : {"Home", "space"}) ASSERT_EQ(keys(k), 0) << k;
    frame editing;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return !same_inside(idle, x, edit_tools(idle, cs)); }, &editing))
        << "edit did not go on";
    ASSERT_TRUE(wait_quiet(&editing));
    ASSERT_EQ(keys("q"), 0);
    frame typed;
    ASSERT_TRUE(
        wait_frame([&](const frame& x) { return !same_inside(editing, x, line_numbers(editing, cs)); }, &typed))
        << "the note did not land";
    ASSERT_EQ(keys("space"), 0);
    frame calm;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return same_inside(idle, x, edit_tools(idle, cs)); }, &calm))
        << "edit did not go off";
    ASSERT_TRUE(wait_quiet(&calm));

    // Preferences, on its Main page: Autosave is the fourth row from the
    // bottom (Log, Clear settings and the backup below it); its list opens
    // over the rows below it, and its second item is "1 min".
    menu_item(window, cs, calm, MAIN_MENU_PREFS);
    frame prefs;
    ASSERT_TRUE(wait_question(calm, &prefs)) << "no preferences window";
    ASSERT_TRUE(wait_quiet(&prefs));
    const rect box = window_box(calm, prefs);
    const std::vector<rect> rows = button_rows(prefs, box, box.x1 - cs, cs);
    ASSERT_GE(rows.size(), 4u) << "the Main page's rows";
    const rect autosave = rows[rows.size() - 4], below = {box.x0, rows[rows.size() - 3].y0, box.x1, rows.back().y1};
    ASSERT_EQ(click(window, (box.x0 + box.x1) / 2, (autosave.y0 + autosave.y1) / 2), 0);
    frame list;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return !same_inside(prefs, x, below); }, &list)) << "no list";
    for (const char* k : {"Down", "Down", "Return"}) ASSERT_EQ(keys(k), 0) << k;
    frame chosen;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return same_inside(prefs, x, below) && !same_inside(prefs, x, autosave); },
                           &chosen))
        << "the choice does not show";
    ASSERT_TRUE(wait_quiet(&chosen));

    // Close (Escape), and "Restart now?" Yes.
    ASSERT_EQ(keys("Escape"), 0);
    frame question;
    ASSERT_TRUE(wait_other_window(calm, chosen, &question)) << "no question after the preferences";
    ASSERT_EQ(keys("Return"), 0);
    ASSERT_NO_FATAL_FAILURE(wait_restarted(&window));
    frame back;
    ASSERT_TRUE(wait_quiet(&back));
    EXPECT_EQ(screen_against_frame(window, &back), 0) << "the window shows the frame drawn";

    // The file's name is the title; the typed note is there, unsaved: a new
    // project asks "Save changes?" first (Escape keeps the project).
    std::string title;
    testsupport::run_tool({"xdotool", "getwindowname", window}, &title);
    EXPECT_EQ(title.substr(0, title.find('\n')), "song.zintra");
    ASSERT_EQ(keys("ctrl+n"), 0);
    frame asked;
    ASSERT_TRUE(wait_question(back, &asked)) << "no \"Save changes?\"";
    ASSERT_EQ(keys("Escape"), 0);
    frame kept;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return middle_difference(back, x).empty(); }, &kept))
        << "the question stayed";

    // Save over the file (Yes to overwriting it): it holds the typed note.
    EXPECT_EQ(first_note_on_disk(), FIRST_NOTE);
    ASSERT_EQ(keys("ctrl+s"), 0);
    ASSERT_TRUE(answer_yes(kept)) << "no overwrite question";
    EXPECT_TRUE(wait_until([&] { return first_note_on_disk() == TYPED_NOTE; })) << "the file lacks the typed note";

    // The undo history came along: Undo takes the note back, and Save
    // writes the first note again.
    frame saved;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return middle_difference(kept, x).empty(); }, &saved));
    ASSERT_TRUE(wait_quiet(&saved));
    ASSERT_EQ(keys("ctrl+z"), 0);
    frame undone;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return !same_inside(saved, x, {0, cs, x.width - 1, x.height / 2}); },
                           &undone))
        << "the undo does not show";
    ASSERT_TRUE(wait_quiet(&undone));
    ASSERT_EQ(keys("ctrl+s"), 0);
    ASSERT_TRUE(answer_yes(undone)) << "no overwrite question";
    EXPECT_TRUE(wait_until([&] { return first_note_on_disk() == FIRST_NOTE; })) << "the undo was not saved";

    if (HasFailure())
        keep_frames({{"idle", &idle}, {"typed", &typed}, {"prefs", &prefs}, {"chosen", &chosen}, {"back", &back}});
}

}  // namespace
