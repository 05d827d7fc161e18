/*
 * Maps keys and MIDI messages to numbered actions, sections at a time, and stores the user's
 * changes in the configuration. Each binding is kept twice: as a record in one of its action's
 * slots, and as a string in the section's lookup table whose value is the action number. Slots
 * serve editing and saving, while keymap_get_action answers from the table alone, so keymap_bind
 * has to change both together with the MIDI note bitmap. Sections come first, then their actions,
 * then default bindings, and keymap_load last, because it walks the registered actions and
 * overrides what they hold.
 */
#include "engine/controls/keymap.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/runtime/tconfig.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/tsymtab.h"

namespace {

constexpr int LOOKUP_BUCKETS_CLASS = 5;  // 1543 buckets
constexpr int LOOKUP_SIZE = 48;
// Enough for a full value: four slots of at most five numbers each.
constexpr int MAX_STORED_NUMBERS = 20;
// Added to the slot number to mark a stored group of five numbers instead of three; written in
// hex, slot 0 becomes 64.
constexpr int LONG_GROUP = 100;

bool is_midi(uint32_t key) { return key >= KEY_MIDI_NOTE && key <= KEY_MIDI_PROG; }

// The count is derived from the size of the tracked block, so resizing the block is all it takes
// to change it.
int section_count(const keymap* m) {
    return m->sections ? int(tmem_get_size(m->sections) / sizeof(keymap_section)) : 0;
}

// Returns null for a number that was skipped when a higher section was added: such a record is
// zeroed and has no actions block.
keymap_section* section_of(keymap* m, int section) {
    if (!m || section < 0 || section >= section_count(m)) return nullptr;
    keymap_section* s = &m->sections[section];
    return s->actions ? s : nullptr;
}

int action_count(const keymap_section* s) { return int(tmem_get_size(s->actions) / sizeof(keymap_action)); }

keymap_action* action_of(keymap* m, int section, int action) {
    keymap_section* s = section_of(m, section);
    if (!s || action < 0 || action >= action_count(s)) return nullptr;
    return &s->actions[action];
}

bool empty(const keymap_binding& b) { return b.key == 0 && b.modifiers == 0; }
// Stricter than empty(), which ignores the parameters.
bool all_zero(const keymap_binding& b) { return empty(b) && b.param1 == 0 && b.param2 == 0; }
bool same(const keymap_binding& a, const keymap_binding& b) {
    return a.key == b.key && a.modifiers == b.modifiers && a.param1 == b.param1 && a.param2 == b.param2;
}

// The MIDI-note bit of a note binding; false for a note outside 0..127
// (parameter 1 may come from a hand-edited configuration).
bool note_bit(const keymap_binding& b, int* word, uint32_t* mask) {
    // Parameter 1 holds the note in its low byte and the channel from bit 16. Channel 1, note 60
    // gives index 188, which is word 5, bit 28; 16 channels of 128 notes fill the 64 words
    // exactly.
    uint32_t note = b.param1 & 0xFF, channel = (b.param1 >> 16) & 0xF;
    if (note > 127) return false;
    uint32_t index = channel * 128 + note;
    *word = int(index / 32);
    *mask = 1u << (index % 32);
    return true;
}

// Also installed as the window manager's release callback, hence the unused parameter. Titles,
// names and captions are not freed, as the map only borrows those pointers.
void release(keymap* map, window_manager*) {
    for (int i = 0; i < section_count(map); i++) {
        tmem_free(map->sections[i].actions);
        tsymtab_remove(map->sections[i].lookup);
    }
    tmem_free(map->sections);
    tmem_free(map);
}

}  // namespace

keymap* keymap_new() { return static_cast<keymap*>(tmem_znew(sizeof(keymap))); }

// Resolves the map for nearly every public function. A null map with a window manager creates that
// manager's map and registers its release callback; null for both gives null.
keymap* keymap_of(keymap* map, window_manager* wm) {
    if (map || !wm) return map;
    if (!wm->keymap) {
        wm->keymap = keymap_new();
        wm->keymap_release = release;
    }
    return wm->keymap;
}

void keymap_remove(keymap* map, window_manager* wm) {
    if (!map) return;
    // Clears the manager's pointer before the memory goes, so a later call with a null map makes a
    // new map instead of using the freed one.
    if (wm && wm->keymap == map) wm->keymap = nullptr;
    release(map, wm);
}

int keymap_add_section(keymap* map, const char* title, const char* name, int section, int actions,
                       window_manager* wm) {
    map = keymap_of(map, wm);
    // Sections can only be appended, though numbers may be skipped: with two present, adding
    // section 4 makes five records and leaves 2 and 3 zeroed. Adding an existing number fails.
    if (!map || section < section_count(map) || actions < 0) return -1;
    int old = section_count(map);
    // The block may move, so section pointers obtained earlier must not be used after this call.
    auto* grown = static_cast<keymap_section*>(tmem_resize(map->sections, uint32_t((section + 1) * sizeof(keymap_section))));
    if (!grown) return -1;
    std::memset(grown + old, 0, size_t(section + 1 - old) * sizeof(keymap_section));
    map->sections = grown;
    keymap_section& s = grown[section];
    // No action yet, so the first one may have any number without an order warning.
    s.last_action = -1;
    // The strings are stored by pointer and must outlive the map.
    s.title = title;
    s.name = name;
    s.lookup = tsymtab_new(LOOKUP_BUCKETS_CLASS);
    // One record more than asked for, so numbers 0 to `actions` inclusive are valid without
    // growing.
    s.actions = static_cast<keymap_action*>(tmem_znew(uint32_t((actions + 1) * sizeof(keymap_action))));
    return s.lookup && s.actions ? 0 : -1;
}

// Affects only actions added afterwards, since keymap_add_action copies the group pointer at that
// moment.
int keymap_set_section_group(keymap* map, int section, const char* group, window_manager* wm) {
    keymap_section* s = section_of(keymap_of(map, wm), section);
    if (!s) return -1;
    s->group = group;
    return 0;
}

int keymap_add_action(keymap* map, int section, const char* caption, const char* name, int action,
                      window_manager* wm) {
    keymap_section* s = section_of(keymap_of(map, wm), section);
    if (!s || action < 0) return -1;
    int count = action_count(s);
    // Growing may move the block and invalidates pointers from keymap_get_binding. The new records
    // are zeroed, so skipped actions have no name and are left out of loading and saving.
    if (action >= count) {
        auto* grown = static_cast<keymap_action*>(tmem_resize(s->actions, uint32_t((action + 1) * sizeof(keymap_action))));
        if (!grown) return -1;
        std::memset(grown + count, 0, size_t(action + 1 - count) * sizeof(keymap_action));
        s->actions = grown;
    }
    // Only a warning: after action 3 anything but 4 is logged, yet the action is still stored.
    if (s->last_action >= 0 && action - s->last_action != 1) tlog_printf("Wrong order for action %s\n", caption);
    keymap_action& a = s->actions[action];
    a.caption = caption;
    a.name = name;
    a.group = s->group;
    s->last_action = action;
    return 0;
}

// Builds the table key, so binding and searching must both go through here. Without parameters it
// is two modifier digits followed by the key in hex; a MIDI note 0 on channel 0 therefore takes
// the short form too.
void keymap_lookup_string(const keymap_binding* b, char* buffer, size_t size) {
    if (b->param1 || b->param2) {
        snprintf(buffer, size, "%x %x %x %x", b->key, unsigned(b->modifiers), b->param1, b->param2);
        return;
    }
    char hex[9];
    int_to_hex_string(b->key, hex);
    snprintf(buffer, size, "%c%c%s", hex_digit_char((b->modifiers >> 4) & 0xF), hex_digit_char(b->modifiers & 0xF),
             hex);
}

// Works in two steps: the slot's old binding is optionally taken out of the table, then the new
// one is written to the slot and entered. A key already held by another action moves to this one,
// but the other action's slot keeps its record.
int keymap_bind(keymap* map, int section, uint32_t key, uint32_t modifiers, uint32_t param1, uint32_t param2,
                int action, int slot, int flags, window_manager* wm) {
    map = keymap_of(map, wm);
    keymap_section* s = section_of(map, section);
    keymap_action* a = action_of(map, section, action);
    if (!a || slot < 0 || slot >= KEYMAP_SLOTS) return -1;
    char str[LOOKUP_SIZE];
    // Without either flag the old string stays in the table and continues to trigger the action.
    if (flags & (KEYMAP_DETACH | KEYMAP_RESTORE_DEFAULT)) {
        const keymap_binding old = a->current[slot];
        keymap_lookup_string(&old, str, sizeof str);
        tsymtab_item* e = tsymtab_lookup_simple(str, 0, 0, s->lookup);
        // If another action has since taken the key, its entry must not be disturbed.
        if (e && e->val == action) {
            // The entry remains with -1, which keymap_get_action returns as "no action".
            e->val = -1;
            int word;
            uint32_t mask;
            if (old.key == KEY_MIDI_NOTE && note_bit(old, &word, &mask)) map->midi_notes[word] &= ~mask;
            // Looks for another action whose slot still records the same binding and gives it the
            // key. The search does not stop at the first match, so the highest-numbered one wins.
            if (old.key && (flags & KEYMAP_HAND_OVER)) {
                for (int i = 0; i < action_count(s); i++) {
                    if (i == action) continue;
                    for (const keymap_binding& b : s->actions[i].current) {
                        if (!same(b, old)) continue;
                        e->val = i;
                        if (!map->quiet)
                            tlog_printf("Key %x;%x is now attached to action \"%s\"\n", old.key,
                                        unsigned(old.modifiers), s->actions[i].caption);
                    }
                }
            }
        }
    }
    // Restoring ignores the key arguments and takes the slot's default; otherwise modifier bits
    // outside KEYMAP_MODS are dropped, as they are in keymap_get_action.
    keymap_binding nb = (flags & KEYMAP_RESTORE_DEFAULT)
                            ? a->defaults[slot]
                            : keymap_binding{key, uint16_t(modifiers & KEYMAP_MODS), param1, param2};
    a->current[slot] = nb;
    if (flags & KEYMAP_SET_DEFAULT) a->defaults[slot] = nb;
    // An all-zero binding just clears the slot; entering it would make the empty key trigger this
    // action.
    if (all_zero(nb)) return 0;
    keymap_lookup_string(&nb, str, sizeof str);
    int created = 0;
    tsymtab_item* e = tsymtab_lookup(str, -1, 1, nullptr, action, &created, s->lookup);
    if (!e) return -1;
    // Reports a takeover only if the entry existed and belonged to a different action; a detached
    // entry (-1) is reused silently.
    if (!created && e->val >= 0 && e->val != action && !map->quiet && e->val < action_count(s))
        tlog_printf("Key %x;%x is now attached to action \"%s\" and detached from action \"%s\"\n", nb.key,
                    unsigned(nb.modifiers), a->caption, s->actions[e->val].caption);
    // An entry that already existed still holds its former action number.
    e->val = action;
    int word;
    uint32_t mask;
    if (nb.key == KEY_MIDI_NOTE && note_bit(nb, &word, &mask)) map->midi_notes[word] |= mask;
    return 0;
}

int keymap_bind_key(keymap* map, int section, uint32_t key, uint32_t modifiers, int action, int slot, int flags,
                    window_manager* wm) {
    return keymap_bind(map, section, key, modifiers, 0, 0, action, slot, flags, wm);
}

int keymap_get_action(keymap* map, int section, uint32_t key, uint32_t modifiers, uint32_t param1, uint32_t param2,
                      window_manager* wm) {
    keymap_section* s = section_of(keymap_of(map, wm), section);
    if (!s) return -1;
    // Parameters count only for MIDI keys. For ordinary keys they are dropped, so whatever the
    // caller passes cannot prevent a match.
    keymap_binding b{key, uint16_t(modifiers & KEYMAP_MODS), 0, 0};
    if (is_midi(key)) {
        b.param1 = param1;
        b.param2 = param2;
    }
    char str[LOOKUP_SIZE];
    keymap_lookup_string(&b, str, sizeof str);
    tsymtab_item* e = tsymtab_lookup_simple(str, 0, 0, s->lookup);
    return e ? e->val : -1;
}

const keymap_binding* keymap_get_binding(keymap* map, int section, int action, int slot, window_manager* wm) {
    keymap_action* a = action_of(keymap_of(map, wm), section, action);
    // A slot with neither key nor modifiers counts as unbound, even if it has parameters.
    if (!a || slot < 0 || slot >= KEYMAP_SLOTS || empty(a->current[slot])) return nullptr;
    return &a->current[slot];
}

const char* keymap_get_action_caption(keymap* map, int section, int action, window_manager* wm) {
    keymap_action* a = action_of(keymap_of(map, wm), section, action);
    return a ? a->caption : nullptr;
}

const char* keymap_get_action_group(keymap* map, int section, int action, window_manager* wm) {
    keymap_action* a = action_of(keymap_of(map, wm), section, action);
    return a ? a->group : nullptr;
}

namespace {

std::string config_key(const keymap_section& s, const keymap_action& a) {
    return std::string(s.name ? s.name : "") + "_" + (a.name ? a.name : "");
}

// Calls fn(section number, action number, configuration key) for every
// named action, sections and actions in order.
template <class F>
void for_each_stored_action(keymap* map, F fn) {
    for (int si = 0; si < section_count(map); si++) {
        keymap_section& s = map->sections[si];
        if (!s.actions) continue;
        for (int ai = 0; ai < action_count(&s); ai++)
            if (s.actions[ai].name) fn(si, s.actions[ai], ai, config_key(s, s.actions[ai]));
    }
}

}  // namespace

// Replaces only the slots named in the stored text; an action without a stored value keeps its
// present bindings. Defaults are not touched, so keymap_save can still tell what the user changed.
int keymap_load(keymap* map, tconfig_store* store, window_manager* wm) {
    map = keymap_of(map, wm);
    if (!map) return -1;
    for_each_stored_action(map, [&](int si, const keymap_action&, int ai, const std::string& key) {
        const char* text = tconfig_get_str_value(key.c_str(), nullptr, store);
        if (!text) return;
        // Every run ending at a blank is one number; the rest is ignored.
        uint32_t v[MAX_STORED_NUMBERS] = {};
        int n = 0;
        std::string copy = text;
        size_t start = 0;
        for (size_t i = 0; i < copy.size() && n < MAX_STORED_NUMBERS; i++) {
            if (copy[i] != ' ') continue;
            // Ends the number in place so that the conversion reads just this run. The last number
            // needs its trailing blank, which keymap_save writes.
            copy[i] = 0;
            v[n++] = uint32_t(hex_string_to_int(copy.c_str() + start));
            start = i + 1;
        }
        // A group cut short is completed with zeros.
        auto at = [&](int i) { return i < n ? v[i] : 0u; };
        // The first number decides the group's length. "0 7a 2 " binds key 7a with modifiers 2 in
        // slot 0, while "64 97 0 3c 0 " has head 100 and gives slot 0 with both parameters. A slot
        // out of range is rejected by keymap_bind and parsing goes on.
        for (int i = 0; i < n;) {
            uint32_t head = v[i];
            if (head < LONG_GROUP) {
                // Detaching removes the default's string from the table, so the replaced key stops
                // working. A stored "1 0 0 " thus unbinds slot 1.
                keymap_bind(map, si, at(i + 1), at(i + 2), 0, 0, ai, int(head), KEYMAP_DETACH, wm);
                i += 3;
            } else {
                keymap_bind(map, si, at(i + 1), at(i + 2), at(i + 3), at(i + 4), ai, int(head - LONG_GROUP),
                            KEYMAP_DETACH, wm);
                i += 5;
            }
        }
    });
    return 0;
}

int keymap_save(keymap* map, tconfig_store* store, window_manager* wm) {
    map = keymap_of(map, wm);
    if (!map) return -1;
    for_each_stored_action(map, [&](int, const keymap_action& a, int, const std::string& key) {
        std::string text;
        char group[64];
        for (int slot = 0; slot < KEYMAP_SLOTS; slot++) {
            const keymap_binding& c = a.current[slot];
            // Unchanged slots are not written, so they follow the application's defaults at the
            // next start.
            if (same(c, a.defaults[slot])) continue;
            if (c.param1 == 0 && c.param2 == 0)
                snprintf(group, sizeof group, "%x %x %x ", unsigned(slot), c.key, unsigned(c.modifiers));
            else
                snprintf(group, sizeof group, "%x %x %x %x %x ", unsigned(LONG_GROUP + slot), c.key,
                         unsigned(c.modifiers), c.param1, c.param2);
            text += group;
        }
        // With every slot back at its default, the stale entry must go, or the next load would
        // bring the old change back.
        if (text.empty()) tconfig_remove_key(key.c_str(), store);
        else tconfig_set_str_value(key.c_str(), text.c_str(), store);
    });
    tconfig_save(store);
    return 0;
}

// Silences the takeover and hand-over messages of keymap_bind, but not the order warning of
// keymap_add_action.
void keymap_set_quiet(keymap* map, int value, window_manager* wm) {
    if ((map = keymap_of(map, wm))) map->quiet = uint8_t(value);
}

// Reads the bitmap instead of searching the tables. There is one bitmap for the whole map, so the
// answer is not tied to a section.
int keymap_midi_note_is_bound(keymap* map, int note, int channel, window_manager* wm) {
    map = keymap_of(map, wm);
    if (!map || note < 0 || note > 127 || channel < 0 || channel > 15) return 0;
    int index = channel * 128 + note;
    return (map->midi_notes[index / 32] >> (index % 32)) & 1;
}

void keymap_log_free_keys(keymap* map, int section, uint32_t modifiers, window_manager* wm) {
    keymap_section* s = section_of(keymap_of(map, wm), section);
    if (!s) return;
    tlog_printf("Available keys for the section \"%s\" (flags %x):\n", s->title ? s->title : "", modifiers);
    for (uint32_t k = 32; k <= 161; k++) {
        // Capitals are skipped because letter keys are listed by their lowercase codes;
        // key_get_name shows both alike.
        if (k >= 'A' && k <= 'Z') continue;
        bool used = false;
        // Checks the current bindings in the slots, not the lookup table, and the modifiers must
        // match exactly.
        for (int i = 0; i < action_count(s) && !used; i++)
            for (const keymap_binding& b : s->actions[i].current)
                if (b.key == k && b.modifiers == modifiers) used = true;
        if (used) continue;
        const char* name = key_get_name(k);
        char number[12];
        if (!name) {
            snprintf(number, sizeof number, "%u", k);
            name = number;
        }
        tlog_printf("  %s (%x)\n", name, k);
    }
}

// Returns static strings that the caller must not free, or null for a code without a name.
const char* key_get_name(uint32_t key) {
    // Built once on first use: one-character strings with lowercase letters raised to capitals, so
    // 97 ('a') gives "A". The zeroed second byte ends each string.
    static const auto chars = [] {
        struct t {
            char c[128][2];
        } r{};
        for (int i = 33; i <= 126; i++) r.c[i][0] = char(i >= 'a' && i <= 'z' ? i - 32 : i);
        return r;
    }();
    static constexpr const char* fkeys[12] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
    // Indexed by distance from KEY_UP, so the order must follow the key codes.
    static constexpr const char* named[] = {"Up",       "Down",     "Left",   "Right", "Insert", "Delete",
                                            "Home",     "End",      "PageUp", "PageDown", "CapsLock"};
    static constexpr const char* mods[] = {"Shift", "Ctrl", "Alt", "Menu", "Cmd", "Fn"};
    if (key >= 33 && key <= 126) return chars.c[key];
    switch (key) {
    case KEY_BACKSPACE: return "Backspace";
    case KEY_TAB: return "Tab";
    case KEY_ENTER: return "Enter";
    case KEY_ESCAPE: return "Escape";
    case KEY_SPACE: return "Space";
    default: break;
    }
    if (key >= KEY_F1 && key <= KEY_F12) return fkeys[key - KEY_F1];
    if (key >= KEY_UP && key <= KEY_CAPSLOCK) return named[key - KEY_UP];
    // Just a prefix, shared by the MIDI kinds; keymap_binding_text appends channel, kind and
    // number.
    if (is_midi(key)) return "MIDI: ";
    if (key >= KEY_SHIFT && key <= KEY_FN) return mods[key - KEY_SHIFT];
    return nullptr;
}

void keymap_binding_text(const keymap_binding* b, char* buffer, size_t size) {
    if (!size) return;
    // Sets the display order, which differs from the bit order: modifiers 3 read "Ctrl+Shift".
    static constexpr struct {
        uint16_t bit;
        const char* name;
    } order[] = {{2, "Ctrl"}, {4, "Alt"}, {1, "Shift"}, {8, "Mode"}, {0x10, "Cmd"}};
    std::string t;
    for (const auto& m : order)
        if (b->modifiers & m.bit) {
            if (!t.empty()) t += "+";
            t += m.name;
        }
    if (!t.empty()) t += "+";
    if (const char* name = key_get_name(b->key)) t += name;
    else t += std::to_string(b->key);
    if (is_midi(b->key)) {
        static constexpr const char* kinds[] = {"Note", "CC", "NRPN", "RPN", "Prog"};
        char midi[48];
        // Channels are shown from 1 although stored from 0: parameter 1 of 0x1003C becomes
        // "2:Note60". Parameter 2 is not shown.
        snprintf(midi, sizeof midi, "%u:%s%u", (b->param1 >> 16) + 1, kinds[b->key - KEY_MIDI_NOTE], b->param1 & 0xFFFF);
        t += midi;
    }
    // Text too long for the buffer is cut off but still terminated.
    snprintf(buffer, size, "%s", t.c_str());
}
