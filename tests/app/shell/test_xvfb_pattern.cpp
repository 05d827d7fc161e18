// The pattern editor of the built program on a virtual X server, driven
// only through the X server's input as a user would: a click into the
// editor, edit on, notes and velocity digits typed, a block selected with
// Shift+arrows, copied, pasted twice elsewhere and the second paste undone;
// then the project saved from the main menu and the program left.  The
// file it wrote holds exactly the typed and pasted events.
#include <map>
#include <sstream>
#include <tuple>

#include "app/shell/zintra_menu.h"
#include "engine/runtime/tfs.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;

// (line, track) -> note, velocity, module.
using cells = std::map<std::pair<int, int>, std::tuple<int, int, int>>;

std::string describe(const cells& c) {
    std::ostringstream out;
    for (auto& [at, v] : c)
        out << "[" << at.first << "." << at.second << " note " << std::get<0>(v) << " vel " << std::get<1>(v)
            << " mod " << std::get<2>(v) << "] ";
    return out.str();
}

cells cells_of(zintra_pattern* p) {
    cells c;
    for (int l = 0; l < p->lines; l++)
        for (int t = 0; t < p->tracks; t++) {
            const zintra_pattern_event* e = zintra_cell(p, l, t);
            if (e->note || e->velocity || e->module || e->ctl || e->effect || e->value)
                c[{l, t}] = {e->note, e->velocity, e->module};
        }
    return c;
}

class XvfbPattern : public XvfbProjectApp {
protected:
    // One pattern of 16 lines by 4 tracks and one generator, the one notes
    // are typed for; a note in the last track's last line keeps every track
    // in the file.  The generator's module number in the pattern.
    int write_song(const std::string& path) { return write_lead_song(path, 16, 4, 15, 3, 61); }

    // Presses the keys one after the other.
    void press(std::initializer_list<const char*> ks) {
        for (const char* k : ks) ASSERT_EQ(keys(k), 0) << k;
    }

    // Types the note key k and waits until the note has landed (the lines
    // moved on under the cursor); the frame then goes to *f.
    void type_note(const char* k, int cs, frame* f) {
        const frame before = *f;
        ASSERT_EQ(keys(k), 0) << k;
        ASSERT_TRUE(wait_frame([&](const frame& x) { return !same_inside(before, x, line_numbers(before, cs)); }, f))
            << "the note " << k << " did not land";
    }
};

TEST_F(XvfbPattern, TypeSelectCopyPasteUndoSave) {
    const std::string song = work_dir() + "song.zintra";
    const int mod = write_song(song);

    std::string window;
    frame idle;
    int cs = 0;
    ASSERT_NO_FATAL_FAILURE(start_calm(&window, &idle, &cs, {song}));

    // The editor fills the upper half; a click at its left edge (the line
    // numbers) puts the cursor on the first track's note, Home on the first
    // line, and edit goes on: its tools show in the top bar.
    ASSERT_EQ(click(window, 3, idle.height / 4), 0);
    press({"Home", "space"});
    frame editing;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return !same_inside(idle, x, edit_tools(idle, cs)); }, &editing))
        << "edit did not go on";
    ASSERT_TRUE(wait_quiet(&editing));

    // Three notes down the first track from the top (octave 3: C, E and G
    // of the upper row), then velocities 0x40 and 0x20 typed into the first
    // two lines.  A typed note goes through the sound engine and comes back
    // to be written at the cursor, which then steps: each note lands before
    // the next key.
    frame typed = editing;
    for (const char* k : {"q", "e", "t"}) ASSERT_NO_FATAL_FAILURE(type_note(k, cs, &typed));
    press({"Up", "Up", "Up", "Right", "Right", "4", "2", "Left", "Left"});
    const frame notes = typed;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return !same_inside(notes, x, line_numbers(notes, cs)); }, &typed))
        << "the cursor did not move";
    ASSERT_TRUE(wait_quiet(&typed));
    EXPECT_EQ(screen_against_frame(window, &typed), 0) << "the window shows the frame drawn";
    EXPECT_FALSE(same_inside(typed, idle, {0, cs, typed.width - 1, typed.height / 2 - 1}))
        << "the typing does not show";

    // The first two lines of the first track selected and copied; pasted at
    // line 8 of the second track and at line 12 of the third; the second
    // paste undone.  Then edit off, which the top bar shows once every key
    // before it is handled.
    press({"Up", "Up", "shift+Down", "shift+Down", "ctrl+c"});
    press({"Down", "Down", "Down", "Down", "Down", "Down", "Tab", "ctrl+v"});
    press({"Down", "Down", "Down", "Down", "Tab", "ctrl+v", "ctrl+z"});
    press({"space"});
    frame calm;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return same_inside(idle, x, edit_tools(idle, cs)); }, &calm))
        << "edit did not go off";
    ASSERT_TRUE(wait_quiet(&calm));

    // Save over the file, then leave.
    menu_item(window, cs, calm, MAIN_MENU_SAVE);
    ASSERT_TRUE(answer_yes(calm)) << "no overwrite question";
    frame saved;
    EXPECT_TRUE(wait_frame([&](const frame& f) { return middle_difference(calm, f).empty(); }, &saved))
        << "the question stayed";
    ASSERT_TRUE(wait_quiet(&saved));
    menu_item(window, cs, saved, MAIN_MENU_EXIT);
    ASSERT_TRUE(answer_yes(saved)) << "no exit question";
    ASSERT_TRUE(wait_exit()) << "\"Yes\" ends the program";
    EXPECT_TRUE(WIFEXITED(status_));
    EXPECT_EQ(WEXITSTATUS(status_), 0);

    zintra_engine* e = new_engine();
    ASSERT_EQ(zintra_load_proj_from_file(song.c_str(), 0, e), 0);
    zintra_pattern* p = zintra_get_pattern(0, e);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->lines, 16);
    EXPECT_EQ(p->tracks, 4);
    const cells expected = {
        {{0, 0}, {49, 0x41, mod}}, {{1, 0}, {53, 0x21, mod}}, {{2, 0}, {56, 0, mod}},   // typed
        {{8, 1}, {49, 0x41, mod}}, {{9, 1}, {53, 0x21, mod}},                          // pasted
        {{15, 3}, {61, 0, mod}},                                                         // written
    };
    EXPECT_EQ(describe(cells_of(p)), describe(expected));
    free_engine(e);
    if (HasFailure()) keep_frames({{"idle", &idle}, {"typed", &typed}, {"calm", &calm}, {"saved", &saved}});
}

}  // namespace
