// The key map: key presses (an engine key code with modifier flags) and
// MIDI messages delivered as key events, bound to numbered actions grouped
// in sections.  Each action has four slots, each with a default binding the
// application sets at start and a current one the user may change; the
// current bindings that differ from their defaults are kept in the
// configuration under "<section>_<action>".  The shortcut editor edits them.
//
// A null key map means the window manager's own (made on first use).
// Functions return 0, or -1 for a missing key map or an argument out of
// range.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/controls/control.h"

struct tsymtab;
struct tconfig_store;

constexpr uint32_t KEY_MIDI_CC = 152;
constexpr uint32_t KEY_MIDI_NRPN = 153;
constexpr uint32_t KEY_MIDI_RPN = 154;

constexpr uint16_t KEYMAP_MODS = 0x1F;  // Shift, Ctrl, Alt, Mode, Cmd
constexpr int KEYMAP_SLOTS = 4;

// keymap_bind flags
constexpr int KEYMAP_SET_DEFAULT = 0x1;
constexpr int KEYMAP_DETACH = 0x2;
constexpr int KEYMAP_RESTORE_DEFAULT = 0x4;
constexpr int KEYMAP_HAND_OVER = 0x8;

struct keymap_binding {
    uint32_t key;
    uint16_t modifiers;
    uint32_t param1;  // MIDI: number | channel << 16
    uint32_t param2;
};

struct keymap_action {
    const char* caption;
    const char* name;
    const char* group;
    keymap_binding current[KEYMAP_SLOTS];
    keymap_binding defaults[KEYMAP_SLOTS];
};

struct keymap_section {
    int32_t last_action;
    const char* title;
    const char* name;
    const char* group;
    keymap_action* actions;  // tracked block
    tsymtab* lookup;
};

struct keymap {
    uint8_t quiet;
    keymap_section* sections;  // tracked block
    uint32_t midi_notes[64];   // bit channel * 128 + note
};

keymap* keymap_new();
void keymap_remove(keymap* map, window_manager* wm);
int keymap_add_section(keymap* map, const char* title, const char* name, int section, int actions,
                       window_manager* wm);
int keymap_set_section_group(keymap* map, int section, const char* group, window_manager* wm);
int keymap_add_action(keymap* map, int section, const char* caption, const char* name, int action,
                      window_manager* wm);
int keymap_bind(keymap* map, int section, uint32_t key, uint32_t modifiers, uint32_t param1, uint32_t param2,
                int action, int slot, int flags, window_manager* wm);
int keymap_bind_key(keymap* map, int section, uint32_t key, uint32_t modifiers, int action, int slot, int flags,
                    window_manager* wm);
int keymap_get_action(keymap* map, int section, uint32_t key, uint32_t modifiers, uint32_t param1, uint32_t param2,
                      window_manager* wm);
const keymap_binding* keymap_get_binding(keymap* map, int section, int action, int slot, window_manager* wm);
const char* keymap_get_action_caption(keymap* map, int section, int action, window_manager* wm);
const char* keymap_get_action_group(keymap* map, int section, int action, window_manager* wm);
int keymap_load(keymap* map, tconfig_store* store, window_manager* wm);
int keymap_save(keymap* map, tconfig_store* store, window_manager* wm);
void keymap_set_quiet(keymap* map, int value, window_manager* wm);
int keymap_midi_note_is_bound(keymap* map, int note, int channel, window_manager* wm);
// The same two under the names the rest of the interface uses: the key
// map's flag byte, and whether a MIDI note (channel 0..15) is bound.
inline void keymap_set_flags(keymap* map, uint8_t flags, window_manager* wm) { keymap_set_quiet(map, flags, wm); }
inline int keymap_midi_note_is_on(keymap* map, int note, int channel, window_manager* wm) {
    return keymap_midi_note_is_bound(map, note, channel, wm);
}
void keymap_log_free_keys(keymap* map, int section, uint32_t modifiers, window_manager* wm);

// The key map `map` stands for (the window manager's for null).
keymap* keymap_of(keymap* map, window_manager* wm);
const char* key_get_name(uint32_t key);
// The section's lookup string of a binding ("027A", or "97 0 3c 0" for
// MIDI); the buffer holds at least 48 bytes.
void keymap_lookup_string(const keymap_binding* b, char* buffer, size_t size);
// How the shortcut editor shows a binding ("Ctrl+Shift+Z", "MIDI: 1:Note60").
void keymap_binding_text(const keymap_binding* b, char* buffer, size_t size);

// The shortcut editor for section 0 (one at a time).
struct keymap_editor_data {
    control_head head;
    window* list;
    window* shortcut[KEYMAP_SLOTS];
    window* clear[KEYMAP_SLOTS];
    char texts[KEYMAP_SLOTS][128];
    window* reset;
    window* close;
    int32_t action;  // -1: a group header or nothing
    uint8_t capturing;
    int32_t slot;
    int32_t held;
    uint32_t key;
    uint32_t modifiers;
    int32_t x, y;
    uint32_t scancode;
};

void keymap_editor_open(window_manager* wm);
int keymap_handler(window_event* ev, window_manager* wm);
keymap_editor_data* keymap_editor_get_data(window_manager* wm);
