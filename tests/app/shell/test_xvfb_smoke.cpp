// A session with the built program on a virtual X server, driven only
// through the X server's input: a project of ours opened from the command
// line, played and stopped from the toolbar, saved over itself and the
// program left from the main menu; the file it wrote holds the same song.
#include <sstream>

#include "app/shell/zintra_menu.h"
#include "app/shell/zintra_toolbar.h"
#include "app/shell/zintra_toolbar_defaults.h"
#include "engine/runtime/tfs.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;

// The patterns and modules of an engine, one line each, for comparing two
// engines in one message.
std::string describe(zintra_engine* e) {
    std::ostringstream out;
    for (int i = 0; i < e->slot_count; i++) {
        zintra_pattern* p = zintra_get_pattern(i, e);
        if (!p) continue;
        const zintra_pattern_info& in = e->infos[i];
        out << "pattern " << i << ": " << p->lines << "x" << p->tracks << " at " << in.x << "," << in.y << " '"
            << (p->name ? p->name : "") << "'";
        for (int l = 0; l < p->lines; l++)
            for (int t = 0; t < p->tracks; t++) {
                const zintra_pattern_event* c = zintra_cell(p, l, t);
                if (c->note || c->module || c->value)
                    out << " [" << l << "." << t << " " << int(c->note) << " " << c->module << " " << c->value << "]";
            }
        out << "\n";
    }
    for (uint32_t i = 0; i < e->net->slot_count; i++) {
        tembra_module* m = tembra_get_module(int(i), e->net);
        if (!m) continue;
        const char* type = tembra_type_name(m->handler, e->net);
        out << "module " << i << ": " << (type ? type : "?") << " '" << m->name << "' at " << m->x
            << "," << m->y << " ->";
        for (uint32_t k = 0; k < m->out_link_count; k++) out << " " << m->out_links[k];
        out << "\n";
    }
    return out.str();
}

// Where the default layout puts things, read from a frame: the main menu
// button is the square in the top left corner, one control size wide;
// toolbar 1 lies on the divider across the middle, its right-aligned
// widgets one control wide each from the right edge; the timeline pane
// fills the last quarter below the second divider.
struct layout {
    int cs = 0;
    int width = 0, height = 0;
    int bar_y = 0;       // top of toolbar 1
    int timeline_y = 0;  // top of the timeline pane
    const char* tb1 = nullptr;

    explicit layout(const frame& f) : width(f.width), height(f.height) {
        while (cs < f.width && f.at(cs, 1) == f.at(0, 1)) cs++;
        bar_y = f.height / 2;
        timeline_y = f.height - f.height / 4 + cs;
        tb1 = zintra_toolbar_default(1, cs > 0 && f.width / cs <= 12);
    }
    // The centre of a right-aligned widget of toolbar 1; -1 when the bar
    // does not have it.
    int right_aligned_x(int kind) const {
        struct walk {
            int kind, seen = 0, at = -1;
            bool right = false;
        } w{kind};
        zintra_toolbar_parse(
            tb1,
            [](void* user, int k) {
                auto* w = static_cast<walk*>(user);
                if (k == ZW_LEFT || k == ZW_RIGHT) {
                    w->right = k == ZW_RIGHT;
                } else if (w->right) {
                    if (k == w->kind) w->at = w->seen;
                    w->seen++;
                }
            },
            &w);
        return w.at < 0 ? -1 : width - w.at * cs - cs / 2;
    }
    rect button(int kind) const {
        int x = right_aligned_x(kind);
        return {x - cs / 2, bar_y, x + cs / 2 - 1, bar_y + cs - 1};
    }
    rect timeline() const { return {0, timeline_y, width - 1, height - 1}; }
};

// True when the two frames differ down at least half of one column of the
// area: a line across it that moved (or a view that scrolled with it), not
// a blinking corner or a changed text.
bool line_moved(const frame& a, const frame& b, const rect& area) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int x = area.x0; x <= area.x1; x++) {
        int differ = 0;
        for (int y = area.y0; y <= area.y1; y++) differ += a.at(x, y) != b.at(x, y);
        if (differ * 2 >= area.y1 - area.y0 + 1) return true;
    }
    return false;
}

class XvfbSmoke : public XvfbProjectApp {
protected:
    // Our song: two patterns with notes one after the other, every track
    // used (a save from the menu leaves unused tracks out), and two modules,
    // a generator through an echo to the output.  Its description.
    std::string write_song(const std::string& path) {
        zintra_engine* e = new_engine();
        zintra_rename(e, "Smoke");
        e->bpm = 140;
        int gen = tembra_add_module(-1, tembra_find_type("Analog generator", e->net), "Lead", 0, 10, 20, 0, 125, 6,
                                    e->net);
        int echo = tembra_add_module(-1, tembra_find_type("Echo", e->net), "Room", 0, 60, 20, 0, 125, 6, e->net);
        tembra_toggle_link(echo, gen, e->net);
        tembra_toggle_link(0, echo, e->net);
        int a = zintra_new_pattern(64, 2, 0, 0, 1, e);
        int b = zintra_new_pattern(32, 1, 64, 1, 2, e);
        zintra_set_pattern_name(b, "Second", e);
        for (int l = 0; l < 64; l += 4) {
            zintra_pattern_event* c = zintra_cell(zintra_get_pattern(a, e), l, l / 4 % 2);
            c->note = uint8_t(48 + l / 4);
            c->module = uint16_t(gen + 1);
        }
        zintra_cell(zintra_get_pattern(b, e), 3, 0)->note = 72;
        zintra_cell(zintra_get_pattern(b, e), 3, 0)->module = uint16_t(gen + 1);
        EXPECT_EQ(zintra_save_proj_to_file(path.c_str(), 0, e), 0);
        std::string text = describe(e);
        free_engine(e);
        return text;
    }
};

TEST_F(XvfbSmoke, PlayStopSaveExit) {
    const std::string song = work_dir() + "song.zintra";
    const std::string written = write_song(song);
    const std::vector<uint8_t> original = testsupport::read_file(song);
    ASSERT_FALSE(original.empty());

    std::string window;
    ASSERT_NO_FATAL_FAILURE(start_focused(&window, {song}));
    frame idle;
    ASSERT_TRUE(wait_started(&idle)) << "the program did not start";
    ASSERT_TRUE(wait_quiet(&idle));
    ASSERT_EQ(screen_against_frame(window, &idle), 0) << "the window shows the frame drawn";
    const layout at(idle);
    ASSERT_GE(at.cs, 16);
    const rect play = at.button(ZW_PLAY), stop = at.button(ZW_STOP);
    ASSERT_GE(play.x0, 0) << at.tb1;
    ASSERT_GE(stop.x0, 0) << at.tb1;

    // Play: the button lights and the timeline's play line moves.
    ASSERT_EQ(click(window, (play.x0 + play.x1) / 2, (play.y0 + play.y1) / 2), 0);
    frame playing, later;
    EXPECT_TRUE(wait_frame([&](const frame& f) { return !same_inside(f, idle, play); }, &playing))
        << "Play did not light";
    EXPECT_EQ(screen_against_frame(window, &playing), 0);
    EXPECT_FALSE(same_inside(playing, idle, play)) << "Play is lit on the screen";
    EXPECT_TRUE(wait_frame([&](const frame& f) { return line_moved(playing, f, at.timeline()); }, &later))
        << "the play line stood still";
    EXPECT_TRUE(running());

    // Stop: the button goes dark and the line stands: the program settles
    // (what still changes then only comes back, as the blinking does).
    ASSERT_EQ(click(window, (stop.x0 + stop.x1) / 2, (stop.y0 + stop.y1) / 2), 0);
    frame stopped, still;
    EXPECT_TRUE(wait_frame([&](const frame& f) { return same_inside(f, idle, play); }, &stopped))
        << "Play stayed lit after Stop";
    ASSERT_TRUE(wait_quiet(&still)) << "the play line kept moving after Stop";
    EXPECT_FALSE(line_moved(stopped, still, at.timeline())) << "the play line moved after Stop";

    // Save project over the file it came from, then Exit, both "Yes".
    menu_item(window, at.cs, still, MAIN_MENU_SAVE);
    ASSERT_TRUE(answer_yes(still)) << "no overwrite question";
    frame saved;
    EXPECT_TRUE(wait_frame([&](const frame& f) { return middle_difference(still, f).empty(); }, &saved))
        << "the question stayed";
    ASSERT_TRUE(wait_quiet(&saved));
    EXPECT_EQ(screen_against_frame(window, &saved), 0);
    menu_item(window, at.cs, saved, MAIN_MENU_EXIT);
    ASSERT_TRUE(answer_yes(saved)) << "no exit question";
    ASSERT_TRUE(wait_exit()) << "\"Yes\" ends the program";
    EXPECT_TRUE(WIFEXITED(status_));
    EXPECT_EQ(WEXITSTATUS(status_), 0);

    // The file was written again and holds the same song, stopped past
    // its first line.
    EXPECT_NE(testsupport::read_file(song), original) << "not saved";
    zintra_engine* e = new_engine();
    ASSERT_EQ(zintra_load_proj_from_file(song.c_str(), 0, e), 0);
    EXPECT_EQ(describe(e), written);
    EXPECT_STREQ(e->name, "Smoke");
    EXPECT_GT(e->line.load(), 0) << "the play position";
    free_engine(e);
    if (HasFailure())
        keep_frames({{"idle", &idle}, {"playing", &playing}, {"later", &later}, {"stopped", &stopped},
                     {"still", &still}, {"saved", &saved}});
}

}  // namespace
