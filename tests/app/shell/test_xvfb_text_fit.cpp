// The built program started in Russian (LANG=ru_RU.UTF-8) on a virtual X
// server shows every text of its windows whole: the "Restore previous
// session?" question, the first box (the brief instruction) and every page
// of the Preferences, opened as a user opens them.  The program's own text
// log (ZINTRA_DEBUG_TEXT_LOG) tells each text it draws, where, and whether
// it is cut; the test steps by what the log shows.
#include <fstream>
#include <sstream>

#include "app/core/zintra_text.h"
#include "app/core/zintra_text_msgs.h"
#include "app/shell/zintra_menu.h"
#include "engine/controls/wm_text.h"
#include "tests/synth/project/tracker_fixture.h"
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;

// A line of the text log.
struct logged {
    std::string verdict;  // "shown", or "cut: " and why
    int x = 0, y = 0, xsize = 0, ysize = 0;
    std::string path, text;
};

// Engine texts.
constexpr int WT_YES_NO = 3, WT_PREFERENCES = 59, WT_INTERFACE = 61, WT_AUDIO = 62, WT_TEXT_KEYBOARD = 79,
              WT_CURRENT_DRIVER = 116;

std::string ru(unsigned id) { return zintra_get_text_lang(id, true); }
std::string wm_ru(int id) { return wm_get_text_lang(id, true); }

// The captions of a button list ("Да;Нет").
std::vector<std::string> captions(const std::string& list) {
    std::vector<std::string> out;
    std::istringstream in(list);
    for (std::string c; std::getline(in, c, ';');) out.push_back(c);
    return out;
}

class XvfbTextFit : public XvfbProjectApp {
protected:
    std::string log_path() const { return dir_ + "texts.txt"; }

    std::vector<logged> texts() const {
        std::vector<logged> out;
        std::ifstream in(log_path());
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            logged t;
            std::string x, y, xs, ys;
            if (std::getline(fields, t.verdict, '\t') && std::getline(fields, x, '\t') &&
                std::getline(fields, y, '\t') && std::getline(fields, xs, '\t') && std::getline(fields, ys, '\t') &&
                std::getline(fields, t.path, '\t') && std::getline(fields, t.text)) {
                t.x = std::atoi(x.c_str()), t.y = std::atoi(y.c_str());
                t.xsize = std::atoi(xs.c_str()), t.ysize = std::atoi(ys.c_str());
                out.push_back(t);
            }
        }
        return out;
    }

    // The program started in Russian on `file`, its texts logged.
    void start_russian_on(const std::string& file) {
        program_env_ = {"LANG=ru_RU.UTF-8", "LC_ALL=", "LC_MESSAGES=", "ZINTRA_DEBUG_TEXT_LOG=" + log_path()};
        std::string window;
        ASSERT_NO_FATAL_FAILURE(start_focused(&window, {file}));
    }
    std::string log_text() const {
        const std::vector<uint8_t> bytes = testsupport::read_file(log_path());
        return std::string(bytes.begin(), bytes.end());
    }
    void expect_nothing_cut() const {
        std::istringstream lines(log_text());
        for (std::string line; std::getline(lines, line);) EXPECT_FALSE(line.starts_with("cut")) << line;
    }

    // Waits until the log holds a text `match` accepts; it goes to *found.
    template <class Match>
    bool wait_text(Match match, logged* found = nullptr) {
        return wait_until([&] {
            for (const logged& t : texts())
                if (match(t)) {
                    if (found) *found = t;
                    return true;
                }
            return false;
        });
    }
    bool wait_text_starting(const std::string& start, logged* found = nullptr) {
        return wait_text([&](const logged& t) { return t.text.starts_with(start); }, found);
    }

    // Presses `key` until `done` holds (a key pressed before the box took
    // the keys is pressed again).
    template <class Done>
    bool key_until(const std::string& key, Done done) {
        for (int attempt = 0; attempt < 3; attempt++) {
            if (keys(key) != 0) return false;
            const auto end = clock_type::now() + PATIENCE / 3;
            for (; clock_type::now() < end; std::this_thread::sleep_for(50ms))
                if (done()) return true;
        }
        return false;
    }
};

TEST_F(XvfbTextFit, RussianQuestionFirstBoxAndPreferencesShowEveryTextWhole) {
    // A session of an earlier run: the program asks whether to restore it.
    zintra_engine* earlier = new_engine();
    zintra_rename(earlier, "Earlier");
    ASSERT_EQ(zintra_save_proj_to_file((private_dir() + ".zintra_prev_session.zintra").c_str(), 0, earlier), 0);
    free_engine(earlier);
    program_env_ = {"LANG=ru_RU.UTF-8", "LC_ALL=", "LC_MESSAGES=", "ZINTRA_DEBUG_TEXT_LOG=" + log_path()};
    module_view_cfg_ = "vdiv1_x=100000|startmsg=0";  // the first box shows as well
    std::string window;
    ASSERT_NO_FATAL_FAILURE(start_focused(&window));

    // The question, in Russian, with its buttons.
    const std::string question = ru(ZT_RESTORE_SESSION_ASK).substr(1);  // without the alert mark
    ASSERT_TRUE(wait_text([&](const logged& t) { return t.text.find(question) != std::string::npos; }))
        << "no \"" << question << "\"";
    for (const std::string& b : captions(wm_ru(WT_YES_NO)))
        EXPECT_TRUE(wait_text([&](const logged& t) { return t.text == b; })) << "no button \"" << b << "\"";

    // Escape keeps the session; the first box follows.
    const std::string brief = ru(ZT_BRIEF_INSTRUCTION);
    auto brief_shown = [&] {
        for (const logged& t : texts())
            if (t.text == brief) return true;
        return false;
    };
    ASSERT_TRUE(key_until("Escape", brief_shown)) << "no \"" << brief << "\" after the question";
    for (const std::string& b : captions(ru(ZT_CLOSE_READ_MORE)))
        EXPECT_TRUE(wait_text([&](const logged& t) { return t.text == b; })) << "no button \"" << b << "\"";
    frame boxed;
    ASSERT_TRUE(wait_quiet(&boxed));
    frame closed;
    ASSERT_TRUE(key_until("Escape", [&] { return look(&closed) && window_in_middle(boxed, closed); }))
        << "the first box stayed";

    // The Preferences from the main menu, and each of its pages from the
    // list of sections.
    frame calm;
    ASSERT_TRUE(wait_quiet(&calm));
    const int cs = menu_button_size(calm);
    ASSERT_GE(cs, 16);
    ASSERT_NO_FATAL_FAILURE(menu_item(window, cs, calm, MAIN_MENU_PREFS));
    ASSERT_TRUE(wait_text([&](const logged& t) { return t.text == wm_ru(WT_PREFERENCES); })) << "no Preferences";
    const struct {
        std::string section, page_text;  // a text of the page, or its start
    } pages[] = {
        {ru(ZT_MAIN), ru(ZT_SET_TEMPLATE)},
        {ru(ZT_MODULES), ru(ZT_SHOW_LEVELS)},
        {ru(ZT_TIMELINE), ru(ZT_HEX_LINES)},
        {ru(ZT_TOOLBARS), ru(ZT_TOOLBAR1)},
        {wm_ru(WT_INTERFACE), wm_ru(WT_TEXT_KEYBOARD) + " = "},
        {wm_ru(WT_AUDIO), wm_ru(WT_CURRENT_DRIVER) + ": "},
        {ru(ZT_RECORDING), ru(ZT_FIT_TO_GRID)},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.section);
        logged item;
        ASSERT_TRUE(wait_text([&](const logged& t) { return t.path.ends_with("/Sections") && t.text == p.section; },
                              &item))
            << "no section";
        ASSERT_EQ(click(window, item.x + item.xsize / 2, item.y + item.ysize / 2), 0);
        EXPECT_TRUE(wait_text([&](const logged& t) {
            return t.path.find("/Section") != std::string::npos && t.text.starts_with(p.page_text);
        })) << "the page did not show \"" << p.page_text << "\"";
    }
    ASSERT_TRUE(wait_quiet(&calm));

    std::string cuts;
    for (const logged& t : texts())
        if (t.verdict != "shown") cuts += "\n  \"" + t.text + "\" in " + t.path + ": " + t.verdict;
    EXPECT_TRUE(cuts.empty()) << "texts not shown whole:" << cuts;
}

// A sound file a Sampler refuses, named on the command line of the program
// in Russian: the box tells why in Russian, the decoder's reason too, and
// shows it whole.
TEST_F(XvfbTextFit, RussianRefusalOfASoundFileShowsWhole) {
    std::vector<uint8_t> layer2;  // MPEG-1 Layer II frame headers
    for (int i = 0; i < 8; i++) {
        layer2.insert(layer2.end(), {0xFF, 0xFD, 0xA0, 0xC0});
        layer2.resize(layer2.size() + 622, 0);
    }
    ASSERT_TRUE(testsupport::write_file(work_dir() + "layer2.mp2", layer2));
    ttext_install(&zintra_msgs_ru);
    char reason[256];
    std::snprintf(reason, sizeof reason, ttext_tr("is MPEG audio of Layer %d; only Layer III (MP3) is read"), 2);
    ttext_install(nullptr);
    const std::string says = std::string("layer2.mp2 ") + reason;
    ASSERT_EQ(says.find("Layer 2; only"), std::string::npos) << "no Russian for the reason";

    ASSERT_NO_FATAL_FAILURE(start_russian_on(work_dir() + "layer2.mp2"));
    ASSERT_TRUE(wait_until([&] { return log_text().find("\t" + says) != std::string::npos; })) << log_text();
    expect_nothing_cut();
}

// A damaged song named on the command line of the program in Russian: the
// box tells what it lost in Russian, and shows it whole.
TEST_F(XvfbTextFit, RussianDamagedSongShowsWhatItLostWhole) {
    const std::vector<uint8_t> xm = tracker::two_note_xm();
    ASSERT_TRUE(testsupport::write_file(work_dir() + "lost.xm", std::vector<uint8_t>(xm.begin(), xm.end() - 164)));
    ttext_install(&zintra_msgs_ru);
    char lost[256];
    std::snprintf(lost, sizeof lost, ttext_tr("the file is cut short: %d of %d patterns and %d of %d instruments kept"),
                  1, 1, 1, 2);
    const std::string opened = ttext_tr("what was kept is open");
    ttext_install(nullptr);
    ASSERT_EQ(std::string(lost).find("patterns"), std::string::npos) << "no Russian for the loss";

    ASSERT_NO_FATAL_FAILURE(start_russian_on(work_dir() + "lost.xm"));
    ASSERT_TRUE(wait_until([&] { return log_text().find(opened) != std::string::npos; })) << log_text();
    const std::string all = log_text();
    EXPECT_NE(all.find("lost.xm"), std::string::npos) << all;
    EXPECT_NE(all.find(std::string(lost).substr(0, std::string(lost).find(':'))), std::string::npos) << all;
    expect_nothing_cut();
}

}  // namespace
