/*
 * Builds the main section of a key map from a configuration store and checks the names, captions,
 * groups and bindings that come out, the lookup from a key press to an action, and the log written
 * on the way. Tests call init() themselves rather than leaving it to SetUp, so that a user binding
 * or a language can be set first and is taken up while the section is built. The fixture routes
 * console output into the global g_log and puts the platform back afterwards.
 */
#include "app/core/zintra_keymap_main.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/controls/keymap.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tlog.h"
#include "engine/wm/wm.h"
#include "platform/platform.h"
#include "tests/app/shell/shell_locale.h"

namespace {

std::string g_log;
// The console hook is a plain function pointer that gets no object along, so the text has to go to
// a global. It is appended by length and needs no closing zero byte.
void capture(const char* text, size_t n) { g_log.append(text, n); }

class KeymapMain : public ::testing::Test {
protected:
    void SetUp() override {
        // A copy of the real POSIX table with one entry swapped, so the other platform calls still
        // reach the system.
        ops_ = *plat_posix_os();
        ops_.console_write = capture;
        plat_set_os(&ops_);
        tlog_enable(1, 0);
        // Cleared after the log is switched on, so that anything written by that step can't spoil
        // a test that expects an empty log.
        g_log.clear();
        tconfig_init(&store_);
        map_ = keymap_new();
    }
    void TearDown() override {
        keymap_remove(map_, nullptr);
        tconfig_clear(&store_);
        tlog_disable(1, 0);
        // ops_ is a member of the fixture, so it is taken out of use before the fixture is
        // destroyed.
        plat_set_os(nullptr);
    }
    int init() { return zintra_keymap_main_init(map_, &store_, nullptr); }
    int action(uint32_t key, uint32_t mods) { return keymap_get_action(map_, ZINTRA_KEYMAP_MAIN, key, mods, 0, 0, nullptr); }
    const keymap_action& act(int id) { return map_->sections[ZINTRA_KEYMAP_MAIN].actions[id]; }

    plat_os_ops ops_{};
    tconfig_store store_;
    keymap* map_ = nullptr;
};

TEST_F(KeymapMain, ActionsNamesCaptionsAndDefaults) {
    ASSERT_EQ(init(), 0);
    // Building the section logs nothing: actions rise, no two defaults share a key.
    EXPECT_EQ(g_log, "");
    const keymap_section& s = map_->sections[ZINTRA_KEYMAP_MAIN];
    EXPECT_STREQ(s.name, "main");
    // An index, not a count: it names the last valid action, one less than KM_MAIN_ACTIONS.
    EXPECT_EQ(s.last_action, KM_MAIN_ACTIONS - 1);
    std::set<std::string> names;
    int defaults = 0;
    std::set<int> slot1;
    for (int id = 0; id < KM_MAIN_ACTIONS; id++) {
        const keymap_action& a = act(id);
        ASSERT_NE(a.name, nullptr) << id;
        ASSERT_NE(a.caption, nullptr) << id;
        ASSERT_NE(a.group, nullptr) << id;
        EXPECT_NE(*a.caption, '\0') << id;
        EXPECT_TRUE(names.insert(a.name).second) << "duplicate name " << a.name;
        for (int slot = 0; slot < KEYMAP_SLOTS; slot++) {
            const keymap_binding& d = a.defaults[slot];
            if (!d.key) continue;
            defaults++;
            EXPECT_LT(slot, 2) << a.name;
            // Collects the actions with a second default key. Redo is one: both Ctrl+Shift+Z and
            // Ctrl+Y reach it.
            if (slot == 1) slot1.insert(id);
            // The store is empty here, so the bindings in force must equal the defaults.
            EXPECT_EQ(d.key, a.current[slot].key) << a.name;
        }
    }
    EXPECT_EQ(defaults, KM_MAIN_DEFAULT_BINDINGS);
    const int c1 = KM_NOTE_FIRST + 12;
    EXPECT_EQ(slot1, (std::set<int>{KM_REDO, KM_CUT, KM_PASTE, KM_NOTE_OFF, c1, c1 + 1, c1 + 2, c1 + 3, c1 + 4}));

    // Names differ by case alone: "C0" is the natural note and "c0" its sharp. Note ids count
    // semitones, so KM_NOTE_FIRST + 13 is one octave (12) and one semitone up, C#1. The notes end
    // at B-3, directly before the octave actions, so a note added there would shift the ids that
    // follow.
    struct Named {
        int id;
        const char* name;
        const char* caption;
        const char* group;
    } named[] = {
        {KM_UNDO, "undo", "Undo", "General"},
        {KM_NEW, "new", "New", "General"},
        {KM_DEL, "del", "Delete", "General"},
        {KM_EXIT, "exit", "Exit", "Application"},
        {KM_SAVE, "save", "Save", "Project"},
        {KM_NOTE_FIRST, "C0", "Note C-0", "Musical keyboard"},
        {KM_NOTE_FIRST + 1, "c0", "Note C#0", "Musical keyboard"},
        {KM_NOTE_FIRST + 13, "c1", "Note C#1", "Musical keyboard"},
        {KM_OCT_FIRST - 1, "B3", "Note B-3", "Musical keyboard"},
        {KM_OCT_FIRST, "oct0", "Octave 0", "Musical keyboard"},
        {KM_OCT_FIRST + 8, "oct8", "Octave 8", "Musical keyboard"},
        {KM_PLAYNOTE, "playnote", "Play current note and copy to brush", "Brush"},
        {KM_EDIT, "edit", "Pattern edit ON/OFF", "Pattern editor"},
        {KM_PATSCALE, "patscale", "Scale", "Pattern editor"},
        {KM_RANDOM, "random", "Randomize module controllers", "Modules (routing)"},
        {KM_PLAY, "play", "Play/Stop", "Timeline"},
        {KM_PREV_PATY, "prev_paty", "Prev. pattern vertically (above)", "Timeline"},
    };
    for (const Named& n : named) {
        EXPECT_STREQ(act(n.id).name, n.name) << n.id;
        EXPECT_STREQ(act(n.id).caption, n.caption) << n.id;
        EXPECT_STREQ(act(n.id).group, n.group) << n.id;
    }
}

TEST_F(KeymapMain, DefaultLookups) {
    ASSERT_EQ(init(), 0);
    const uint32_t S = KEYMOD_SHIFT, C = KEYMOD_CTRL;
    // Modifiers must match exactly. "z" alone plays a note, with Ctrl it undoes, with Ctrl and
    // Shift it redoes, and with Alt it finds nothing and gives -1 instead of falling back to the
    // plain key. KEY_F1 + 8 is F9.
    struct Case {
        uint32_t key, mods;
        int action;
    } cases[] = {
        {KEY_F1 + 8, 0, KM_PLAY},
        {KEY_F1 + 8, S, KM_REC},
        {',', 0, KM_NOTE_FIRST + 12},
        {'q', 0, KM_NOTE_FIRST + 12},
        {'z', C, KM_UNDO},
        {'z', C | S, KM_REDO},
        {'y', C, KM_REDO},
        {'z', 0, KM_NOTE_FIRST},
        {',', S, KM_PREV_MOD},
        {',', C, KM_PREV_SYN},
        {'0', S, KM_OCT_INC},
        {'0', C, KM_SELECT_END},
        {'0', 0, KM_NOTE_FIRST + 27},
        {'`', 0, KM_NOTE_OFF},
        {KEY_CAPSLOCK, 0, KM_NOTE_OFF},
        {'\\', 0, KM_NOTE_FIRST + 32},
        {KEY_ENTER, 0, KM_NOTE_FIRST + 33},
        {KEY_F1 + 7, 0, KM_OCT_FIRST + 7},
        {KEY_DELETE, S, KM_CUT},
        {KEY_RIGHT, C, KM_NEXT_MODX},
        {KEY_F12, S, KM_GOSTART},
        {'a', 0, -1},
        {'z', KEYMOD_ALT, -1},
        {KEY_F1 + 8, C, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(action(c.key, c.mods), c.action) << c.key << " mods " << c.mods;
}

TEST_F(KeymapMain, UserBindingReplacesTheDefaultSlot) {
    // Play on "p" instead of F9: the key leaves the note E-2 it played.
    tconfig_set_str_value("main_play", "0 70 0 ", &store_);
    // The stored key joins the section's name and the action's, "main" and "play", and must be
    // there before init() reads it. The 70 is hexadecimal: 0x70 is 112, the code of "p".
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(action('p', 0), KM_PLAY);
    EXPECT_EQ(action(KEY_F1 + 8, 0), -1);
    // Only the binding in force changes; the default stays on record beside it.
    EXPECT_EQ(act(KM_PLAY).defaults[0].key, uint32_t(KEY_F1 + 8));
    EXPECT_NE(g_log.find("Key 70;0 is now attached to action \"Play/Stop\""), std::string::npos) << g_log;
    // Other defaults stand.
    EXPECT_EQ(action(KEY_F1 + 8, KEYMOD_SHIFT), KM_REC);
}

TEST_F(KeymapMain, CaptionsFollowTheLanguage) {
    // Set before init(), since captions, groups and the title are stored in the section as it is
    // built. The name stays "stop" in any language because configuration keys are made from it.
    shelltest::set_locale("ru_RU");
    ASSERT_EQ(init(), 0);
    EXPECT_STREQ(map_->sections[ZINTRA_KEYMAP_MAIN].title, "Основные");
    EXPECT_STREQ(act(KM_STOP).caption, "Стоп");
    EXPECT_STREQ(act(KM_STOP).group, "Таймлиния");
    EXPECT_STREQ(act(KM_COPY).caption, "Скопировать");
    EXPECT_STREQ(act(KM_STOP).name, "stop");
    // TearDown doesn't reset the locale, so the test does.
    shelltest::clear_locale();
}

}  // namespace
