/*
 * Checks how keys and MIDI messages are bound to actions, looked up, stored as text and edited in
 * the shortcut window. The Keymap fixture builds one section of five actions with default bindings
 * and collects console output in g_out; KeymapEditor adds helpers that drive the editor through
 * its list and buttons. Bindings go in by direct calls, by stored strings passed to keymap_load,
 * or by captured key events, and are read back through lookups, slot contents and the strings that
 * saving leaves in the configuration. Tests that compare g_out exactly clear it just before the
 * step they check.
 */
#include "engine/controls/keymap.h"

#include <string>

#include "ctl_fixture.h"
#include "engine/controls/list.h"
#include "engine/runtime/tconfig.h"

namespace {

using namespace ctltest;

std::string g_out;
// Appends exactly n bytes and does not look for a terminator. Output piles up in g_out until a
// test clears it.
void capture(const char* text, size_t n) { g_out.append(text, n); }

// The values are the action indexes within section 0, and the actions must be added in this order,
// since a skipped index is logged. ACTIONS is the count, 5, and thus also the first index that is
// not an action.
enum { UNDO, REDO, COPY, PASTE, PLAY, ACTIONS };

class Keymap : public CtlTest {
protected:
    void SetUp() override {
        CtlTest::SetUp();
        // The hook is set before the table is handed over and before logging is enabled, so that
        // log messages reach capture.
        ops_.console_write = capture;
        plat_set_os(&ops_);
        tlog_enable(1, 0);
        g_out.clear();
        ASSERT_EQ(keymap_add_section(nullptr, "Main", "main", 0, ACTIONS, &wm), 0);
        // A group applies to the actions added after it, so Undo to Paste fall under "Edit" and
        // Play, added after the next call, under "Transport".
        keymap_set_section_group(nullptr, 0, "Edit", &wm);
        keymap_add_action(nullptr, 0, "Undo", "undo", UNDO, &wm);
        keymap_add_action(nullptr, 0, "Redo", "redo", REDO, &wm);
        keymap_add_action(nullptr, 0, "Copy", "copy", COPY, &wm);
        keymap_add_action(nullptr, 0, "Paste", "paste", PASTE, &wm);
        keymap_set_section_group(nullptr, 0, "Transport", &wm);
        keymap_add_action(nullptr, 0, "Play", "play", PLAY, &wm);
        // KEYMAP_SET_DEFAULT makes these bindings the defaults as well. KEYMAP_RESTORE_DEFAULT
        // later returns to them, and saving stores nothing for an action that still matches them.
        keymap_bind_key(nullptr, 0, 'z', KEYMAP_CTRL, UNDO, 0, KEYMAP_SET_DEFAULT, &wm);
        keymap_bind_key(nullptr, 0, 'z', KEYMAP_CTRL | KEYMOD_SHIFT, REDO, 0, KEYMAP_SET_DEFAULT, &wm);
        keymap_bind_key(nullptr, 0, 'c', KEYMAP_CTRL, COPY, 0, KEYMAP_SET_DEFAULT, &wm);
        keymap_bind_key(nullptr, 0, 'v', KEYMAP_CTRL, PASTE, 0, KEYMAP_SET_DEFAULT, &wm);
        keymap_bind_key(nullptr, 0, KEY_SPACE, 0, PLAY, 0, KEYMAP_SET_DEFAULT, &wm);
    }
    void TearDown() override {
        tlog_disable(1, 0);
        CtlTest::TearDown();
    }
    // Looks a key up in section 0 and returns the action index, or -1 when nothing is bound. For
    // MIDI keys p1 packs the number in the low 16 bits and the channel above them.
    int action(uint32_t key, uint32_t mods, uint32_t p1 = 0) { return keymap_get_action(nullptr, 0, key, mods, p1, 0, &wm); }
    std::string stored(const char* key) {
        const char* v = tconfig_get_str_value(key, nullptr, nullptr);
        return v ? v : "<none>";
    }
    static constexpr uint32_t KEYMAP_CTRL = KEYMOD_CTRL;
};

TEST_F(Keymap, LookupStringsAndNames) {
    // Without parameters the lookup string is the modifiers followed by the key in hex, so Ctrl
    // (2) with 'z' (7A) gives "027A". With a parameter it becomes separate lower-case hex numbers:
    // key, modifiers, parameters. Channels count from 0 in the binding but from 1 in the readable
    // text, so 7 | 2 << 16 reads "3:CC7". Note 0 on channel 0 has zero parameters and therefore
    // takes the short form.
    struct Case {
        keymap_binding b;
        const char* lookup;
        const char* text;
    } cases[] = {
        {{'z', 2, 0, 0}, "027A", "Ctrl+Z"},
        {{KEY_F1 + 8, 0, 0, 0}, "0088", "F9"},
        {{'a', 1, 0, 0}, "0161", "Shift+A"},
        {{'z', 3, 0, 0}, "037A", "Ctrl+Shift+Z"},
        {{KEY_DELETE, 0x1F, 0, 0}, "1F91", "Ctrl+Alt+Shift+Mode+Cmd+Delete"},
        {{KEY_MIDI_NOTE, 0, 60, 0}, "97 0 3c 0", "MIDI: 1:Note60"},
        {{KEY_MIDI_CC, 0, 7 | (2u << 16), 0}, "98 0 20007 0", "MIDI: 3:CC7"},
        {{KEY_MIDI_NOTE, 0, 0, 0}, "0097", "MIDI: 1:Note0"},
        {{KEY_MIDI_PROG, 0, 5, 0}, "9b 0 5 0", "MIDI: 1:Prog5"},
        {{200, 0, 0, 0}, "00C8", "200"},
        {{0, 0, 0, 0}, "000", "0"},
    };
    for (const Case& c : cases) {
        char buf[128];
        keymap_lookup_string(&c.b, buf, sizeof buf);
        EXPECT_STREQ(buf, c.lookup);
        keymap_binding_text(&c.b, buf, sizeof buf);
        EXPECT_STREQ(buf, c.text);
    }
    // Six bytes hold the five characters of "Ctrl+" and the terminator; the full "Ctrl+Shift+Z"
    // would need 13.
    char small[6];
    keymap_binding b{'z', 3, 0, 0};
    keymap_binding_text(&b, small, sizeof small);
    EXPECT_STREQ(small, "Ctrl+") << "cut to the buffer";
    struct Name {
        uint32_t key;
        const char* name;
    } names[] = {{'a', "A"}, {'~', "~"}, {KEY_ENTER, "Enter"},   {KEY_F12, "F12"}, {KEY_PAGEDOWN, "PageDown"},
                 {KEY_MIDI_RPN, "MIDI: "}, {KEY_FN, "Fn"}, {32, "Space"}, {0, nullptr}, {127, nullptr}, {162, nullptr}};
    // EXPECT_STREQ treats two null pointers as equal, so the null entries check that these keys
    // have no name.
    for (const Name& n : names) EXPECT_STREQ(key_get_name(n.key), n.name) << n.key;
}

TEST_F(Keymap, LookupsAndArgumentChecks) {
    EXPECT_EQ(action('z', KEYMOD_CTRL), UNDO);
    EXPECT_EQ(action('z', KEYMOD_CTRL | KEYMOD_SHIFT), REDO);
    EXPECT_EQ(action('z', KEYMOD_CTRL | 0x100), UNDO) << "flags above the five modifiers are ignored";
    EXPECT_EQ(action(KEY_SPACE, 0, 0x00050003), PLAY) << "a key's pointer fields are not parameters";
    EXPECT_EQ(action('q', 0), -1);
    EXPECT_EQ(keymap_get_action(nullptr, 1, 'z', 2, 0, 0, &wm), -1);
    // An action has slots 0 to 3, so slot 4 is refused.
    EXPECT_EQ(keymap_bind_key(nullptr, 0, 'q', 0, UNDO, 4, 0, &wm), -1);
    EXPECT_EQ(keymap_bind_key(nullptr, 0, 'q', 0, ACTIONS + 1, 0, 0, &wm), -1);
    EXPECT_EQ(keymap_bind_key(nullptr, -1, 'q', 0, UNDO, 0, 0, &wm), -1);
    // Section 0 already has five actions; asking for three is refused instead of dropping two.
    EXPECT_EQ(keymap_add_section(nullptr, "X", "x", 0, 3, &wm), -1) << "sections only grow";
    EXPECT_EQ(keymap_get_binding(nullptr, 0, UNDO, 1, &wm), nullptr) << "empty slot";
    EXPECT_EQ(keymap_get_action_caption(nullptr, 0, ACTIONS, &wm), nullptr);
    EXPECT_STREQ(keymap_get_action_group(nullptr, 0, PLAY, &wm), "Transport");
    // A MIDI binding with note 0 on channel 0 is looked up like a key.
    keymap_bind(nullptr, 0, KEY_MIDI_NOTE, 0, 0, 0, PLAY, 1, 0, &wm);
    keymap_bind(nullptr, 0, KEY_MIDI_NOTE, 0, 60 | (1u << 16), 0, PLAY, 2, 0, &wm);
    EXPECT_EQ(action(KEY_MIDI_NOTE, 0, 0), PLAY);
    EXPECT_EQ(action(KEY_MIDI_NOTE, 0, 60 | (1u << 16)), PLAY);
    // The bound notes are tracked per channel: note 60 is marked on channel 1 and not on channel
    // 0.
    EXPECT_EQ(keymap_midi_note_is_bound(nullptr, 60, 1, &wm), 1);
    EXPECT_EQ(keymap_midi_note_is_bound(nullptr, 60, 0, &wm), 0);
    // Key 0 with no parameters empties the slot. KEYMAP_DETACH also takes the old binding out of
    // the lookup, as the -1 below shows.
    keymap_bind(nullptr, 0, 0, 0, 0, 0, PLAY, 2, KEYMAP_DETACH, &wm);
    EXPECT_EQ(keymap_midi_note_is_bound(nullptr, 60, 1, &wm), 0) << "detaching clears the note bit";
    EXPECT_EQ(action(KEY_MIDI_NOTE, 0, 60 | (1u << 16)), -1);
}

TEST_F(Keymap, ActionsOutOfOrderAreLoggedOnce) {
    // Adding section 2 while section 1 does not exist leaves a gap, which queries must survive.
    keymap_add_section(nullptr, "Other", "other", 2, 2, &wm);
    g_out.clear();
    keymap_add_action(nullptr, 2, "A0", "a0", 0, &wm);
    keymap_add_action(nullptr, 2, "A1", "a1", 1, &wm);
    // Index 2 is skipped, which gives exactly one message.
    keymap_add_action(nullptr, 2, "A3", "a3", 3, &wm);
    EXPECT_EQ(g_out, "Wrong order for action A3\n");
    EXPECT_STREQ(keymap_get_action_caption(nullptr, 2, 3, &wm), "A3") << "added all the same";
    EXPECT_EQ(keymap_get_action_caption(nullptr, 1, 0, &wm), nullptr) << "the gap section has no actions";
}

TEST_F(Keymap, TakingAKeyOverAndHandingItBack) {
    // Bind Undo's key to Copy's slot 1: the lookup moves, Undo keeps it listed.
    g_out.clear();
    // The log names the key as hex code and modifiers, so 7a;2 is 'z' with Ctrl. Undo's slot 0
    // still holds the binding although the lookup now answers Copy, and that leftover is what
    // makes handing back possible.
    keymap_bind_key(nullptr, 0, 'z', KEYMOD_CTRL, COPY, 1, KEYMAP_DETACH | KEYMAP_HAND_OVER, &wm);
    EXPECT_EQ(g_out, "Key 7a;2 is now attached to action \"Copy\" and detached from action \"Undo\"\n");
    EXPECT_EQ(action('z', KEYMOD_CTRL), COPY);
    ASSERT_NE(keymap_get_binding(nullptr, 0, UNDO, 0, &wm), nullptr);
    // Clearing Copy's slot hands the key back to Undo.
    g_out.clear();
    keymap_bind(nullptr, 0, 0, 0, 0, 0, COPY, 1, KEYMAP_DETACH | KEYMAP_HAND_OVER, &wm);
    EXPECT_EQ(g_out, "Key 7a;2 is now attached to action \"Undo\"\n");
    EXPECT_EQ(action('z', KEYMOD_CTRL), UNDO);
    // Clearing a slot whose key another action took over leaves it alone.
    keymap_bind_key(nullptr, 0, 'c', KEYMOD_CTRL, PASTE, 1, KEYMAP_DETACH, &wm);
    g_out.clear();
    // Copy still lists Ctrl+C in slot 0, but the lookup belongs to Paste by now. Clearing the slot
    // must neither remove Paste's binding nor log a move.
    keymap_bind(nullptr, 0, 0, 0, 0, 0, COPY, 0, KEYMAP_DETACH | KEYMAP_HAND_OVER, &wm);
    EXPECT_EQ(g_out, "");
    EXPECT_EQ(action('c', KEYMOD_CTRL), PASTE);
    // Quiet: the same moves log nothing.
    keymap_set_quiet(nullptr, 1, &wm);
    g_out.clear();
    // This takes the space bar from Play, a move that would be logged without quiet mode.
    keymap_bind_key(nullptr, 0, KEY_SPACE, 0, UNDO, 2, 0, &wm);
    EXPECT_EQ(g_out, "");
    // Reset to the default slot binding.
    keymap_bind(nullptr, 0, 0, 0, 0, 0, COPY, 0, KEYMAP_RESTORE_DEFAULT | KEYMAP_HAND_OVER, &wm);
    EXPECT_EQ(action('c', KEYMOD_CTRL), COPY);
}

// Stored text is a run of hex numbers, each followed by a blank. A group is slot, key, modifiers;
// when its first number is at least 0x64, the slot is that number minus 0x64 and two parameters
// follow. So "65 97 0 3c 0 " is slot 1, key 97, no modifiers, parameter 60. Saving picks the short
// form when the parameters are zero, which is why "65 7a 3 " comes back as "1 7a 3 ".
TEST_F(Keymap, StoredBindings) {
    struct Case {
        const char* stored;
        int slot;
        keymap_binding want;
        const char* saved;  // what saving writes back
    } cases[] = {
        // Three zeros empty slot 0 although its default is bound.
        {"0 0 0 ", 0, {0, 0, 0, 0}, "0 0 0 "},
        // Without a trailing blank the last number is lost.
        {"1 7a 3", 1, {0x7a, 0, 0, 0}, "1 7a 0 "},
        // 0x65 = 101: a group of five for slot 1, missing numbers are 0.
        {"65 7a 3 ", 1, {0x7a, 3, 0, 0}, "1 7a 3 "},
        {"1 7A 3 ", 1, {0x7a, 3, 0, 0}, "1 7a 3 "},
        {"65 97 0 3c 0 ", 1, {KEY_MIDI_NOTE, 0, 60, 0}, "65 97 0 3c 0 "},
        {"101 7a 3 0 0 ", 1, {0, 0, 0, 0}, "<none>"},  // hexadecimal: slot 0x101 - 0x64
        {"5 7a 3 ", 1, {0, 0, 0, 0}, "<none>"},  // slot out of range: refused
    };
    for (const Case& c : cases) {
        // The cases share one table, so both slots go back to their defaults first; otherwise a
        // binding from the previous case would remain and be saved again.
        keymap_bind(nullptr, 0, 0, 0, 0, 0, UNDO, 0, KEYMAP_RESTORE_DEFAULT, &wm);
        keymap_bind(nullptr, 0, 0, 0, 0, 0, UNDO, 1, KEYMAP_RESTORE_DEFAULT, &wm);
        tconfig_set_str_value("main_undo", c.stored, nullptr);
        ASSERT_EQ(keymap_load(nullptr, nullptr, &wm), 0);
        const keymap_binding* b = keymap_get_binding(nullptr, 0, UNDO, c.slot, &wm);
        // An empty slot is returned as null, and a zeroed binding stands in for it so that one set
        // of comparisons serves all cases.
        keymap_binding got = b ? *b : keymap_binding{};
        EXPECT_EQ(got.key, c.want.key) << c.stored;
        EXPECT_EQ(got.modifiers, c.want.modifiers) << c.stored;
        EXPECT_EQ(got.param1, c.want.param1) << c.stored;
        keymap_save(nullptr, nullptr, &wm);
        // For the refused groups Undo still equals its default, so saving must also remove the
        // string that was set above.
        EXPECT_EQ(stored("main_undo"), c.saved) << c.stored;
        EXPECT_EQ(stored("main_redo"), "<none>") << "unchanged actions store nothing";
    }
    // A stored binding replaces the default in the lookup.
    tconfig_set_str_value("main_undo", "0 75 2 ", nullptr);
    keymap_bind(nullptr, 0, 0, 0, 0, 0, UNDO, 0, KEYMAP_RESTORE_DEFAULT, &wm);
    keymap_load(nullptr, nullptr, &wm);
    EXPECT_EQ(action('u', KEYMOD_CTRL), UNDO);
    EXPECT_EQ(action('z', KEYMOD_CTRL), -1);
}

TEST_F(Keymap, StoredMidiNoteOutsideTheTableIsNotMarked) {
    // Note 0xFF on channel 15 would index past the 2048-bit table.
    tconfig_set_str_value("main_play", "65 97 0 f00ff 0 ", nullptr);
    keymap_load(nullptr, nullptr, &wm);
    EXPECT_EQ(action(KEY_MIDI_NOTE, 0, 0xF00FF), PLAY);
    for (int n = 0; n < 128; n++) EXPECT_EQ(keymap_midi_note_is_bound(nullptr, n, 15, &wm), 0);
    // Note 127 on channel 15 is bit 15 * 128 + 127 = 2047, the last one that exists.
    tconfig_set_str_value("main_play", "65 97 0 f007f 0 ", nullptr);
    keymap_load(nullptr, nullptr, &wm);
    EXPECT_EQ(keymap_midi_note_is_bound(nullptr, 127, 15, &wm), 1);
    EXPECT_EQ(keymap_midi_note_is_bound(nullptr, 128, 15, &wm), 0);
}

// ------------------------------------------------------ shortcut editor

class KeymapEditor : public Keymap {
protected:
    keymap_editor_data* open() {
        keymap_editor_open(&wm);
        return keymap_editor_get_data(&wm);
    }
    // Selects a row, then stores it as the list's result and runs the list's action, which is how
    // the editor learns of the choice. Rows include the group headers, so Undo is row 1 and Play
    // row 6.
    void select(keymap_editor_data* e, int line) {
        list_select_item(e->list, line, 1);
        e->list->result = line;
        invoke_window_action(e->list);
    }
    void press(window* b) { tap(b->screen_x + b->xsize / 2, b->screen_y + b->ysize / 2); }
    // Sends the release as well as the press, because capture takes its binding when the key comes
    // up.
    void type(uint32_t k, int mods) {
        push_event(EV_KEY_DOWN, mods, 0, 0, k, 0, &wm);
        push_event(EV_KEY_UP, mods, 0, 0, k, 0, &wm);
        drain();
    }
};

TEST_F(KeymapEditor, ListsGroupsAndShowsBindings) {
    keymap_editor_data* e = open();
    ASSERT_NE(e, nullptr);
    window* frame = wm.shortcut_editor_window;
    keymap_editor_open(&wm);
    EXPECT_EQ(wm.shortcut_editor_window, frame) << "one editor at a time";
    tlist* items = list_get_tlist(e->list);
    // Five actions plus one header for each of the two groups.
    ASSERT_EQ(tlist_get_count(items), 7);
    EXPECT_STREQ(tlist_get_item(0, items), "Edit:");
    EXPECT_EQ(tlist_get_attr(0, items), 1);
    EXPECT_STREQ(tlist_get_item(5, items), "Transport:");
    EXPECT_STREQ(tlist_get_item(6, items), "Play");
    EXPECT_EQ(e->action, -1) << "a header line is selected";
    select(e, 2);
    EXPECT_EQ(e->action, REDO);
    EXPECT_STREQ(e->texts[0], "Ctrl+Shift+Z");
    // A slot without a binding shows "...".
    EXPECT_STREQ(e->texts[1], "...");
    select(e, 6);
    EXPECT_EQ(e->action, PLAY);
    EXPECT_STREQ(e->texts[0], "Space");
}

TEST_F(KeymapEditor, CaptureBindsWithEveryModifierSeenAndSaves) {
    keymap_editor_data* e = open();
    select(e, 1);  // Undo
    press(e->shortcut[1]);
    ASSERT_TRUE(e->capturing);
    EXPECT_EQ(e->shortcut[1]->color, blend_colors(wm.c_btn, wm.c_sel, 90));
    // Ctrl held, then k pressed with Ctrl and released with Alt reported too.
    push_event(EV_KEY_DOWN, KEYMOD_CTRL, 0, 0, KEY_CTRL, 0, &wm);
    push_event(EV_KEY_DOWN, KEYMOD_CTRL, 0, 0, 'k', 0, &wm);
    // The modifiers of press and release are combined: Ctrl 2 and Alt 4 make 6. With slot 1 and
    // 'k' = 6b the stored string is "1 6b 6 ", written as soon as capture ends.
    push_event(EV_KEY_UP, KEYMOD_CTRL | KEYMOD_ALT, 0, 0, 'k', 0, &wm);
    drain();
    EXPECT_FALSE(e->capturing);
    EXPECT_EQ(action('k', KEYMOD_CTRL | KEYMOD_ALT), UNDO);
    EXPECT_STREQ(e->texts[1], "Ctrl+Alt+K");
    EXPECT_EQ(stored("main_undo"), "1 6b 6 ");
    // A MIDI message binds with its number and channel.
    press(e->shortcut[2]);
    // In a MIDI event the two position arguments carry the number and the channel, here note 64 on
    // channel 2, shown as channel 3.
    push_event(EV_KEY_DOWN, 0, 64, 2, KEY_MIDI_NOTE, 0, &wm);
    push_event(EV_KEY_UP, 0, 64, 2, KEY_MIDI_NOTE, 0, &wm);
    drain();
    EXPECT_STREQ(e->texts[2], "MIDI: 3:Note64");
    EXPECT_EQ(keymap_midi_note_is_bound(nullptr, 64, 2, &wm), 1);
    // Pressing a shortcut button again ends capture without binding.
    press(e->shortcut[3]);
    press(e->shortcut[3]);
    EXPECT_FALSE(e->capturing);
    EXPECT_STREQ(e->texts[3], "...");
}

TEST_F(KeymapEditor, ConflictClearAndReset) {
    keymap_editor_data* e = open();
    select(e, 3);  // Copy
    press(e->shortcut[1]);
    g_out.clear();
    type('v', KEYMOD_CTRL);
    EXPECT_EQ(g_out, "Key 76;2 is now attached to action \"Copy\" and detached from action \"Paste\"\n");
    EXPECT_EQ(action('v', KEYMOD_CTRL), COPY);
    // Clearing hands the key back to Paste.
    press(e->clear[1]);
    EXPECT_EQ(action('v', KEYMOD_CTRL), PASTE);
    EXPECT_STREQ(e->texts[1], "...");
    // With slot 1 empty again, Copy matches its defaults and its entry disappears.
    EXPECT_EQ(stored("main_copy"), "<none>");
    // Clearing slot 0 stores it as emptied; reset brings the default back.
    press(e->clear[0]);
    // An emptied default has to be stored as zeros, because a missing entry would mean that the
    // default applies.
    EXPECT_EQ(stored("main_copy"), "0 0 0 ");
    EXPECT_EQ(action('c', KEYMOD_CTRL), -1);
    press(e->reset);
    EXPECT_EQ(action('c', KEYMOD_CTRL), COPY);
    EXPECT_EQ(stored("main_copy"), "<none>");
    // Escape closes the editor.
    key(KEY_ESCAPE);
    redraw();
    EXPECT_EQ(wm.shortcut_editor_window, nullptr);
}

}  // namespace
