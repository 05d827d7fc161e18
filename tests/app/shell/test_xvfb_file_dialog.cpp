// The built program's file dialog on a virtual X server, used with the
// mouse as a desktop user does: a double click on a folder enters it and
// does nothing more, while a double click on a song loads it; a project
// that fails to load leaves the open one, which Save then writes.
#include <sys/stat.h>

#include "app/shell/zintra_menu.h"
#include "app/shell/zintra_template.h"
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;

class XvfbFileDialog : public XvfbApp {
protected:
    // The window's title, as the window manager shows it.
    std::string title(const std::string& window) {
        std::string name;
        testsupport::run_tool({"xdotool", "getwindowname", window}, &name);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        return name;
    }
    // A double click of the left button at a point of the window, its two
    // clicks well inside the double-click time, and apart from the clicks
    // before.
    int double_click(const std::string& window, int x, int y) { return press(window, x, y, 1, 2); }
    // Replaces the text of the name field (which has the keyboard; the
    // dialog shows as in `shown`) with `text`, pasted whole from the
    // desktop's clipboard, and presses Enter once the field holds it: each
    // step is seen in the field before the next, and the field's Ctrl+C
    // gives the text back.
    bool enter_name(const frame& shown, const std::string& text) {
        const rect field{170, 66, 840, 82};
        frame emptied, pasted;
        if (keys("ctrl+x") != 0 || !wait_frame([&](const frame& f) { return !same_inside(shown, f, field); }, &emptied))
            return false;
        if (!set_clipboard(text) || keys("ctrl+v") != 0 ||
            !wait_frame([&](const frame& f) { return !same_inside(emptied, f, field); }, &pasted))
            return false;
        if (!set_clipboard("") || keys("ctrl+c") != 0) return false;
        return wait_until([&] { return clipboard() == text; }) && keys("Return") == 0;
    }
    // The time a file was last written, in nanoseconds (0 when it is not there).
    static int64_t written_at(const std::string& path) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) return 0;
        return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
};

// The folder "songs" in the home folder, where the load dialog opens, holds
// one song in the row where "songs" itself stands in the home folder's
// list: the second click of a double click on "songs" lands on the song.
TEST_F(XvfbFileDialog, DoubleClickOnAFolderOnlyEntersIt) {
    fs::create_directories(dir_ + "home/songs");
    ASSERT_TRUE(testsupport::write_file(dir_ + "home/songs/one.mod", small_mod("one song")));
    module_view_cfg_ = "width=1024|height=640|vdiv1_x=100000|doubleclick=1000";
    std::string window;
    frame calm;
    int cs = 0;
    ASSERT_NO_FATAL_FAILURE(start_calm(&window, &calm, &cs));
    const std::string before = title(window);
    ASSERT_EQ(keys("ctrl+o"), 0);
    frame listing;
    ASSERT_TRUE(wait_question(calm, &listing)) << "no load dialog";
    ASSERT_TRUE(wait_quiet(&listing));

    // "songs", the second row of the dialog's list (under "---").
    constexpr int ROW_X = 200, ROW_Y = 97;
    ASSERT_EQ(double_click(window, ROW_X, ROW_Y), 0);
    frame inside;
    ASSERT_TRUE(wait_frame([&](const frame& f) { return !same_inside(f, listing, {170, 30, 840, 110}); }, &inside))
        << "the folder was not entered";
    ASSERT_TRUE(wait_quiet(&inside));
    EXPECT_EQ(title(window), before) << "a song was loaded";
    EXPECT_FALSE(middle_difference(calm, inside).empty()) << "the dialog closed";
    ASSERT_TRUE(running());

    // A double click on the song, later than the double-click time after
    // the last click, loads it.  (Its two clicks parted by a busy machine
    // only select the song; the pair then goes again.)
    EXPECT_TRUE(double_click_until(window, ROW_X, ROW_Y,
                                   [&] { return title(window).find("one.mod") != std::string::npos; }))
        << "the song was not loaded: " << title(window);
    if (HasFailure()) keep_frames({{"calm", &calm}, {"listing", &listing}, {"inside", &inside}});
}

// The modules (slot and name) and the patterns of a project file, and
// whether its first pattern holds a note at its first line.
struct project_outline {
    std::vector<std::pair<uint32_t, std::string>> modules;
    int patterns = 0;
    bool first_note = false;
    bool operator==(const project_outline&) const = default;
};
project_outline outline_of(const std::string& path) {
    project_outline o;
    zintra_engine* e = new_engine();
    if (zintra_load_proj_from_file(path.c_str(), 0, e) == 0 && e->net) {
        for (uint32_t s = 0; s < e->net->slot_count; s++)
            if (e->net->modules[s].flags & TEMBRA_USED) o.modules.emplace_back(s, e->net->modules[s].name);
        for (int i = 0; i < e->slot_count; i++) o.patterns += e->patterns[i] != nullptr;
        zintra_pattern* p = zintra_get_pattern(e->cur_pattern, e);
        o.first_note = p && p->data && zintra_cell(p, 0, 0)->note != 0;
    }
    free_engine(e);
    return o;
}

// An edited project, then a copy of it cut at half its size opened with
// Ctrl+O: the error box names the cause, and once it is closed the title
// still names the project, and Ctrl+S writes the edited project whole
// over its file (not what the cut copy held).
TEST_F(XvfbFileDialog, FailedOpenLeavesTheProjectThatSaveWrites) {
    const std::string orig = dir_ + "home/orig.zintra", half = dir_ + "home/half.zintra";
    {
        // The built-in template's 19 modules and a pattern.
        zintra_engine* e = new_engine();
        std::span<const uint8_t> t = zintra_builtin_template();
        void* block = tmem_new(uint32_t(t.size()), "test");
        std::memcpy(block, t.data(), t.size());
        const int fd = tfs_open_in_memory(nullptr, block, uint32_t(t.size()));
        ASSERT_EQ(zintra_load_proj_from_fd(fd, 0, e), 0);
        tfs_close(fd);
        tmem_free(block);
        e->cur_pattern = zintra_new_pattern(32, 4, 0, 0, 1, e);
        zintra_rename(e, "Orig");
        ASSERT_EQ(zintra_save_proj_to_file(orig.c_str(), 0, e), 0);
        free_engine(e);
    }
    const std::vector<uint8_t> whole = testsupport::read_file(orig);
    ASSERT_TRUE(testsupport::write_file(half, std::vector<uint8_t>(whole.begin(), whole.begin() + long(whole.size() / 2))));
    const project_outline before = outline_of(orig);
    ASSERT_GE(before.modules.size(), 10u);
    ASSERT_FALSE(before.first_note);

    module_view_cfg_ = "width=1024|height=640|vdiv1_x=100000|doubleclick=1000";
    std::string window;
    frame started;
    int cs = 0;
    ASSERT_NO_FATAL_FAILURE(start_calm(&window, &started, &cs, {orig}));
    ASSERT_NE(title(window).find("orig.zintra"), std::string::npos);
    // A note typed at the first line: the project changed.
    ASSERT_EQ(keys("space"), 0);
    ASSERT_EQ(keys("q"), 0);
    frame edited;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return !same_inside(started, x, line_numbers(started, cs)); }, &edited))
        << "the note did not land";
    ASSERT_TRUE(wait_quiet(&edited));

    ASSERT_EQ(keys("ctrl+o"), 0);
    frame asking;
    ASSERT_TRUE(wait_question(edited, &asking)) << "no \"Save changes?\"";
    ASSERT_EQ(keys("2"), 0);  // No
    frame listing;
    ASSERT_TRUE(wait_other_window(edited, asking, &listing)) << "no load dialog";
    ASSERT_TRUE(wait_quiet(&listing));
    // half.zintra, the first row under "---".
    const std::string told = "zintra: can't load " + half + ": cut short in block ";
    EXPECT_TRUE(double_click_until(window, 200, 97, [&] { return output_text().find(told) != std::string::npos; }))
        << "the terminal did not say why";
    frame error;
    ASSERT_TRUE(wait_frame([&](const frame& x) { return window_in_middle(edited, x); }, &error));
    // The box is see-through: the module view's pulsing corners under it
    // keep its frames changing, so it is not waited on to stand still.  An
    // Escape that comes before the box takes the keys is pressed again.
    frame closed;
    bool gone = false;
    for (int attempt = 0; attempt < 3 && !gone; attempt++) {
        ASSERT_EQ(keys("Escape"), 0);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (; !gone && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
            gone = look(&closed) && !window_in_middle(edited, closed);
    }
    ASSERT_TRUE(gone) << "the error box stayed";
    EXPECT_NE(title(window).find("orig.zintra"), std::string::npos) << title(window);

    ASSERT_EQ(keys("ctrl+s"), 0);
    ASSERT_TRUE(answer_yes(closed)) << "no \"Overwrite?\"";
    ASSERT_TRUE(wait_until([&] { return testsupport::read_file(orig) != whole; })) << "nothing was saved";
    project_outline saved;
    ASSERT_TRUE(wait_until([&] {
        saved = outline_of(orig);
        return !saved.modules.empty();
    }));
    EXPECT_EQ(saved.modules, before.modules) << "every module of the project, none of the cut copy's";
    EXPECT_EQ(saved.patterns, before.patterns);
    EXPECT_TRUE(saved.first_note) << "with the edit";
    if (HasFailure())
        keep_frames({{"started", &started}, {"edited", &edited}, {"listing", &listing}, {"error", &error},
                     {"closed", &closed}});
}

// Save as into a folder that is not there, with the path typed into the
// name field: the window says why, the title and the recent lists stay, and
// Save then asks about the project's own file and writes it.
TEST_F(XvfbFileDialog, FailedSaveAsLeavesSaveAimedAtTheOldFile) {
    REQUIRE_TOOL("xclip");
    fs::create_directories(dir_ + "home/songs");
    module_view_cfg_ = "width=1024|height=640|vdiv1_x=100000";
    std::string window;
    frame calm;
    int cs = 0;
    ASSERT_NO_FATAL_FAILURE(start_calm(&window, &calm, &cs));
    const std::string old = dir_ + "home/songs/old.zintra";

    // The first save: an absolute path typed in the home folder.
    ASSERT_EQ(keys("ctrl+s"), 0);
    frame dialog;
    ASSERT_TRUE(wait_question(calm, &dialog)) << "no save dialog";
    ASSERT_TRUE(enter_name(dialog, dir_ + "home/songs/old"));
    ASSERT_TRUE(wait_until([&] { return title(window) == "old.zintra"; })) << title(window);
    ASSERT_TRUE(fs::exists(old));
    ASSERT_TRUE(wait_quiet(&calm));
    const std::string recent = dir_ + "config/zintra/.zintra_song_s_recent_files";
    const std::vector<uint8_t> recent_before = testsupport::read_file(recent);
    ASSERT_NE(std::string(recent_before.begin(), recent_before.end()).find("songs/old.zintra"), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(menu_item(window, cs, calm, MAIN_MENU_SAVE_AS));
    ASSERT_TRUE(wait_question(calm, &dialog)) << "no save dialog";
    ASSERT_TRUE(enter_name(dialog, dir_ + "home/missing/tune"));
    ASSERT_TRUE(wait_until([&] {
        return output_text().find("Can't save tune.zintra: No such file or directory") != std::string::npos;
    })) << "the cause was not named";
    frame error;
    ASSERT_TRUE(wait_question(calm, &error)) << "no error dialog";
    EXPECT_EQ(title(window), "old.zintra");
    EXPECT_FALSE(fs::exists(dir_ + "home/missing"));
    EXPECT_EQ(testsupport::read_file(recent), recent_before) << "the failed name went into the recent files";
    ASSERT_EQ(keys("Escape"), 0);
    frame back;
    ASSERT_TRUE(wait_frame([&](const frame& f) { return middle_difference(calm, f).empty(); }, &back))
        << "the error stayed";

    // Save asks about the old file, and Yes writes it.
    const int64_t before = written_at(old);
    ASSERT_EQ(keys("ctrl+s"), 0);
    ASSERT_TRUE(answer_yes(calm)) << "no overwrite question";
    EXPECT_TRUE(wait_until([&] { return written_at(old) != before; })) << "the old file was not written";
    EXPECT_EQ(title(window), "old.zintra");
    EXPECT_FALSE(fs::exists(dir_ + "home/missing"));
    const std::string log = output_text();
    EXPECT_EQ(log.find("Can't save tune.zintra"), log.rfind("Can't save tune.zintra")) << "Save aimed at tune.zintra";
    ASSERT_TRUE(running());
    if (HasFailure()) keep_frames({{"calm", &calm}, {"dialog", &dialog}, {"error", &error}});
}

}  // namespace
