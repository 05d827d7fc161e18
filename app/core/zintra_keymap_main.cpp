/*
 * Builds the main window's section of the key map from three constant tables: the actions, the
 * captions that group them and the default keys. An action's id is its position in the action
 * table, while the other two tables name actions by the KM_ constants, so the row order has to
 * agree with those constants. The init function adds the section, then the actions with their
 * groups, then the default keys, and calls keymap_load last. Captions come from the application's
 * texts or the engine's, told apart by one bit.
 */
#include "app/core/zintra_keymap_main.h"

#include <cstdint>

#include "app/core/zintra_text.h"
#include "engine/controls/keymap.h"
#include "engine/controls/wm_text.h"
#include "engine/wm/wm.h"

namespace {

// A caption is an application text id, or an engine text id with this bit.
constexpr uint16_t ENGINE_TEXT = 0x8000;

// Names can differ by case alone: "C0" is the natural note and "c0" the sharp above it (captions
// 332 and 333), so code that compares names has to respect case.
struct action_row {
    const char* name;  // also the suffix of the configuration key
    uint16_t caption;
};

// The row index is the id given to keymap_add_action, so a row inserted or moved here shifts the
// ids after it away from their constants. Too many rows fail to compile, but a missing one does
// not: the last element would be zeroed and have a null name. Notes run in step with their
// captions: row 36 is C0 with caption 332, so row 83, B3, has 332 + 47 = 379.
constexpr action_row k_actions[KM_MAIN_ACTIONS] = {
    {"undo", 105},  // 0
    {"redo", 104},
    {"new", ENGINE_TEXT | 19},
    {"left", 383},
    {"right", 384},
    {"up", 385},
    {"down", 386},
    {"pgup", 387},
    {"pgdown", 388},
    {"home", 389},
    {"end", 390},  // 10
    {"tab", 391},
    {"select_begin", 202},
    {"select_end", 203},
    {"select_all", 200},
    {"cut", ENGINE_TEXT | 25},
    {"copy", ENGINE_TEXT | 27},
    {"paste", ENGINE_TEXT | 30},
    {"duplicate", 219},
    {"detach", 440},
    {"ins", 392},  // 20
    {"backspace", 393},
    {"del", ENGINE_TEXT | 20},
    {"lt_prev", 493},
    {"lt_next", 494},
    {"lt_norm", 495},
    {"lt_tline", 496},
    {"lt_pat", 497},
    {"lt_mods", 498},
    {"lt_mods_c", 499},
    {"lt_mods_n", 500},  // 30
    {"exit", 115},
    {"newprj", 76},
    {"load", ENGINE_TEXT | 13},
    {"save", ENGINE_TEXT | 14},
    {"save_backup", 394},
    {"C0", 332},
    {"c0", 333},
    {"D0", 334},
    {"d0", 335},
    {"E0", 336},  // 40
    {"F0", 337},
    {"f0", 338},
    {"G0", 339},
    {"g0", 340},
    {"A0", 341},
    {"a0", 342},
    {"B0", 343},
    {"C1", 344},
    {"c1", 345},
    {"D1", 346},  // 50
    {"d1", 347},
    {"E1", 348},
    {"F1", 349},
    {"f1", 350},
    {"G1", 351},
    {"g1", 352},
    {"A1", 353},
    {"a1", 354},
    {"B1", 355},
    {"C2", 356},  // 60
    {"c2", 357},
    {"D2", 358},
    {"d2", 359},
    {"E2", 360},
    {"F2", 361},
    {"f2", 362},
    {"G2", 363},
    {"g2", 364},
    {"A2", 365},
    {"a2", 366},  // 70
    {"B2", 367},
    {"C3", 368},
    {"c3", 369},
    {"D3", 370},
    {"d3", 371},
    {"E3", 372},
    {"F3", 373},
    {"f3", 374},
    {"G3", 375},
    {"g3", 376},  // 80
    {"A3", 377},
    {"a3", 378},
    {"B3", 379},
    {"oct0", 317},
    {"oct1", 318},
    {"oct2", 319},
    {"oct3", 320},
    {"oct4", 321},
    {"oct5", 322},
    {"oct6", 323},  // 90
    {"oct7", 324},
    {"oct8", 325},
    {"oct_inc", 326},
    {"oct_dec", 327},
    {"playnote", 476},
    {"playnote2", 477},
    {"playline", 478},
    {"playline2", 479},
    {"playbrush", 459},
    {"copy2brush", 480},  // 100
    {"pastebrush", 481},
    {"edit", 380},
    {"edit_step_inc", 381},
    {"edit_step_dec", 382},
    {"note_off", 328},
    {"set_pitch", 329},
    {"prev_track", 330},
    {"clean_mod", 331},
    {"paste_and_mix", 204},
    {"select_track", 201},  // 110
    {"interp", 212},
    {"interp_val", 210},
    {"interp_vel", 211},
    {"transp", 205},
    {"transp_up", 206},
    {"transp_down", 208},
    {"transp_up2", 207},
    {"transp_down2", 209},
    {"place_evenly", 222},
    {"cyclic_shift", 223},  // 120
    {"cyclic_shift1", 224},
    {"cyclic_shift2", 225},
    {"reverse", 226},
    {"remap", 221},
    {"seteff", 231},
    {"draw", 460},
    {"pat_clear", 232},
    {"pat_shrink", 233},
    {"pat_expand", 234},
    {"pat_slice", 237},  // 130
    {"pat_props", 127},
    {"addcols", 238},
    {"patscale", 155},
    {"pat_csync", 485},
    {"random", 70},
    {"next_mod", 401},
    {"prev_mod", 402},
    {"next_syn", 403},
    {"prev_syn", 404},
    {"next_modx", 405},  // 140
    {"prev_modx", 406},
    {"next_mody", 407},
    {"prev_mody", 408},
    {"mute_mod", 409},
    {"solo_mod", 410},
    {"bypass_mod", 411},
    {"unmute_mods", 412},
    {"find_mod", 419},
    {"make_metamod", 443},
    {"link_mod", 444},  // 150
    {"play", 310},
    {"play2", 312},
    {"play3", 313},
    {"stop", 311},
    {"rec", 315},
    {"play4", 314},
    {"gostart", 316},
    {"tslice", 64},
    {"mute_pat", 413},
    {"solo_pat", 414},  // 160
    {"unmute_pats", 415},
    {"set_rpos", 139},
    {"tstracks", 142},
    {"torient", 146},
    {"tsnap", 137},
    {"tcsync", 487},
    {"next_patx", 489},
    {"prev_patx", 490},
    {"next_paty", 491},
    {"prev_paty", 492},  // 170
};

// The group caption in force from an action on.
struct group_row {
    int first;
    uint16_t caption;
};

// Rows must stay in ascending order of `first`, because the init loop looks only at the next row;
// one out of order would hold back all groups after it. A group lasts until the next begins: the
// octave actions, 84..94, fall under the musical keyboard, which starts at 36, and the brush group
// takes over at 95.
constexpr group_row k_groups[] = {
    {KM_UNDO, ZT_GROUP_GENERAL},
    {KM_EXIT, ZT_GROUP_APPLICATION},
    {KM_NEWPRJ, ZT_GROUP_PROJECT},
    {KM_NOTE_FIRST, ZT_GROUP_MUSICAL_KEYBOARD},
    {KM_PLAYNOTE, 458},  // "Brush"
    {KM_EDIT, ZT_GROUP_PATTERN_EDITOR},
    {KM_RANDOM, 147},  // "Modules (routing)"
    {KM_PLAY, 128},    // "Timeline"
};

constexpr uint16_t S = KEYMOD_SHIFT, C = KEYMOD_CTRL;

// `slot` separates the keys of one action: redo has Ctrl+Shift+Z in slot 0 and Ctrl+Y in slot 1.
// The notes C1 to E1 lie on both letter rows, the lower row's key in slot 0 and the upper row's in
// slot 1.
struct binding_row {
    int16_t action;
    uint16_t key;
    uint16_t modifiers;
    uint8_t slot;
};

// note(2, 9) is 36 + 24 + 9 = 69, the "A2" row. It has to be constexpr: the braced rows narrow its
// int to int16_t, which C++ accepts only for a constant that fits.
constexpr int note(int octave, int semitone) { return KM_NOTE_FIRST + octave * 12 + semitone; }

// A key is written as its unshifted character with the modifiers beside it, so octave up is '0'
// with S. A key may recur with other modifiers, but no pair of key and modifiers appears twice:
// 'e' alone is the note E1, and with Ctrl it is KM_PLAYNOTE. Octaves 0..7 take KEY_F1 + 0..7,
// which relies on consecutive key codes; octave 8 has no default key.
constexpr binding_row k_bindings[] = {
    {KM_UNDO, 'z', C, 0},
    {KM_REDO, 'z', C | S, 0},
    {KM_REDO, 'y', C, 1},
    {KM_NEW, 'n', C, 0},
    {KM_LEFT, KEY_LEFT, 0, 0},
    {KM_RIGHT, KEY_RIGHT, 0, 0},
    {KM_UP, KEY_UP, 0, 0},
    {KM_DOWN, KEY_DOWN, 0, 0},
    {KM_PGUP, KEY_PAGEUP, 0, 0},
    {KM_PGDOWN, KEY_PAGEDOWN, 0, 0},
    {KM_HOME, KEY_HOME, 0, 0},
    {KM_END, KEY_END, 0, 0},
    {KM_TAB, KEY_TAB, 0, 0},
    {KM_SELECT_BEGIN, '9', C, 0},
    {KM_SELECT_END, '0', C, 0},
    {KM_SELECT_ALL, 'a', C, 0},
    {KM_CUT, 'x', C, 0},
    {KM_CUT, KEY_DELETE, S, 1},
    {KM_COPY, 'c', C, 0},
    {KM_PASTE, 'v', C, 0},
    {KM_PASTE, KEY_INSERT, S, 1},
    {KM_DUPLICATE, 'd', C, 0},
    {KM_DETACH, 'h', C, 0},
    {KM_INS, KEY_INSERT, 0, 0},
    {KM_BACKSPACE, KEY_BACKSPACE, 0, 0},
    {KM_DEL, KEY_DELETE, 0, 0},
    {KM_EXIT, KEY_ESCAPE, 0, 0},
    {KM_NEWPRJ, 'n', C | S, 0},
    {KM_LOAD, 'o', C, 0},
    {KM_SAVE, 's', C, 0},
    {KM_SAVE_BACKUP, 'b', C, 0},
    {KM_OCT_FIRST + 0, KEY_F1 + 0, 0, 0},
    {KM_OCT_FIRST + 1, KEY_F1 + 1, 0, 0},
    {KM_OCT_FIRST + 2, KEY_F1 + 2, 0, 0},
    {KM_OCT_FIRST + 3, KEY_F1 + 3, 0, 0},
    {KM_OCT_FIRST + 4, KEY_F1 + 4, 0, 0},
    {KM_OCT_FIRST + 5, KEY_F1 + 5, 0, 0},
    {KM_OCT_FIRST + 6, KEY_F1 + 6, 0, 0},
    {KM_OCT_FIRST + 7, KEY_F1 + 7, 0, 0},
    {KM_OCT_INC, '0', S, 0},
    {KM_OCT_DEC, '9', S, 0},
    {KM_PLAYNOTE, 'e', C, 0},
    {KM_PLAYLINE, 'l', C, 0},
    {KM_PASTEBRUSH, 'g', C, 0},
    {KM_EDIT, KEY_SPACE, 0, 0},
    {KM_EDIT_STEP_INC, '=', C, 0},
    {KM_EDIT_STEP_DEC, '-', C, 0},
    {KM_NOTE_OFF, '`', 0, 0},
    {KM_NOTE_OFF, KEY_CAPSLOCK, 0, 1},
    {KM_SET_PITCH, 'k', 0, 0},
    {KM_PREV_TRACK, 'k', S, 0},
    {KM_PASTE_AND_MIX, 'm', C, 0},
    {KM_SELECT_TRACK, 't', C, 0},
    {KM_INTERP_VAL, 'i', C, 0},
    {KM_INTERP_VEL, 'u', C, 0},
    {KM_TRANSP_UP, '=', S, 0},
    {KM_TRANSP_DOWN, '-', S, 0},
    {KM_TRANSP_UP2, ']', S, 0},
    {KM_TRANSP_DOWN2, '[', S, 0},
    {KM_PLACE_EVENLY, 'p', C, 0},
    {KM_CYCLIC_SHIFT1, '7', S, 0},
    {KM_CYCLIC_SHIFT2, '8', S, 0},
    {KM_RANDOM, 'r', C, 0},
    {KM_NEXT_MOD, '.', S, 0},
    {KM_PREV_MOD, ',', S, 0},
    {KM_NEXT_SYN, '.', C, 0},
    {KM_PREV_SYN, ',', C, 0},
    {KM_NEXT_MODX, KEY_RIGHT, C, 0},
    {KM_PREV_MODX, KEY_LEFT, C, 0},
    {KM_NEXT_MODY, KEY_DOWN, C, 0},
    {KM_PREV_MODY, KEY_UP, C, 0},
    {KM_MUTE_MOD, '1', C, 0},
    {KM_SOLO_MOD, '2', C, 0},
    {KM_BYPASS_MOD, '3', C, 0},
    {KM_UNMUTE_MODS, '4', C, 0},
    {KM_FIND_MOD, 'f', C, 0},
    {KM_PLAY, KEY_F1 + 8, 0, 0},
    {KM_PLAY2, KEY_F1 + 9, 0, 0},
    {KM_PLAY3, KEY_F1 + 10, 0, 0},
    {KM_STOP, KEY_F12, 0, 0},
    {KM_REC, KEY_F1 + 8, S, 0},
    {KM_PLAY4, KEY_F1 + 9, S, 0},
    {KM_GOSTART, KEY_F12, S, 0},
    // The musical keyboard: the lower row of letters plays octave 0, the
    // upper row continues from octave 1.
    {note(0, 0), 'z', 0, 0},
    {note(0, 1), 's', 0, 0},
    {note(0, 2), 'x', 0, 0},
    {note(0, 3), 'd', 0, 0},
    {note(0, 4), 'c', 0, 0},
    {note(0, 5), 'v', 0, 0},
    {note(0, 6), 'g', 0, 0},
    {note(0, 7), 'b', 0, 0},
    {note(0, 8), 'h', 0, 0},
    {note(0, 9), 'n', 0, 0},
    {note(0, 10), 'j', 0, 0},
    {note(0, 11), 'm', 0, 0},
    {note(1, 0), ',', 0, 0},
    {note(1, 0), 'q', 0, 1},
    {note(1, 1), 'l', 0, 0},
    {note(1, 1), '2', 0, 1},
    {note(1, 2), '.', 0, 0},
    {note(1, 2), 'w', 0, 1},
    {note(1, 3), ';', 0, 0},
    {note(1, 3), '3', 0, 1},
    {note(1, 4), '/', 0, 0},
    {note(1, 4), 'e', 0, 1},
    {note(1, 5), 'r', 0, 0},
    {note(1, 6), '5', 0, 0},
    {note(1, 7), 't', 0, 0},
    {note(1, 8), '6', 0, 0},
    {note(1, 9), 'y', 0, 0},
    {note(1, 10), '7', 0, 0},
    {note(1, 11), 'u', 0, 0},
    {note(2, 0), 'i', 0, 0},
    {note(2, 1), '9', 0, 0},
    {note(2, 2), 'o', 0, 0},
    {note(2, 3), '0', 0, 0},
    {note(2, 4), 'p', 0, 0},
    {note(2, 5), '[', 0, 0},
    {note(2, 6), '=', 0, 0},
    {note(2, 7), ']', 0, 0},
    {note(2, 8), '\\', 0, 0},
    {note(2, 9), KEY_ENTER, 0, 0},
};
// Adding or removing a default key means changing the constant in the header as well, or the build
// stops here.
static_assert(sizeof k_bindings / sizeof k_bindings[0] == KM_MAIN_DEFAULT_BINDINGS);

// ENGINE_TEXT | 19 is 0x8013: the top bit selects the engine's table and masking it off leaves id
// 19. Application ids are below 591, so they never carry that bit themselves.
const char* caption_text(uint16_t caption) {
    return (caption & ENGINE_TEXT) ? wm_get_text(caption & ~ENGINE_TEXT) : zintra_get_text(caption);
}

}  // namespace

// Returns -1 when the section cannot be added, before any action or key is; past that point the
// result is 0. Captions are fetched in the language in force during this call.
int zintra_keymap_main_init(keymap* map, tconfig_store* store, window_manager* wm) {
    if (keymap_add_section(map, zintra_get_text(ZT_MAIN), "main", ZINTRA_KEYMAP_MAIN, KM_MAIN_ACTIONS, wm) != 0)
        return -1;
    // Index of the next group that has not begun.
    size_t group = 0;
    for (int id = 0; id < KM_MAIN_ACTIONS; id++) {
        // The group is set before its first action is added, so that action already falls under
        // the new caption. The bounds test has to come first: once the eighth group has begun at
        // KM_PLAY, `group` is 8 and the table has no such row.
        if (group < sizeof k_groups / sizeof k_groups[0] && k_groups[group].first == id)
            keymap_set_section_group(map, ZINTRA_KEYMAP_MAIN, zintra_get_text(k_groups[group++].caption), wm);
        keymap_add_action(map, ZINTRA_KEYMAP_MAIN, caption_text(k_actions[id].caption), k_actions[id].name, id, wm);
    }
    // Runs after the action loop, so each key is bound to an id that already exists.
    for (const binding_row& b : k_bindings)
        keymap_bind_key(map, ZINTRA_KEYMAP_MAIN, b.key, b.modifiers, b.action, b.slot, KEYMAP_SET_DEFAULT, wm);
    // Last, so that the stored key map is read when all actions and default keys are in place.
    keymap_load(map, store, wm);
    return 0;
}
