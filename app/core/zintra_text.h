// The application's numbered text table, English and Russian.
//
// Every text is a constant NUL-terminated UTF-8 string in static storage;
// callers never free or change it.  Conventions the callers rely on: ";"
// separates a dialog's button captions, "\n" the items of a popup menu or
// an option list, a leading "!" makes a dialog text an alert, printf
// conversions ("%s") are filled in by the caller, and the character 0x14
// begins a bulleted line.
#pragma once

inline constexpr unsigned ZINTRA_TEXT_COUNT = 591;

// Ids that other code computes with.
inline constexpr unsigned ZT_CREDITS = 112;
inline constexpr unsigned ZT_EFFECT_FIRST = 242;   // pattern effect descriptions, 242..285
inline constexpr unsigned ZT_OCTAVE_FIRST = 317;   // "Octave 0".."Octave 8"
inline constexpr unsigned ZT_NOTE_FIRST = 332;     // "Note C-0".."Note B-3"
inline constexpr unsigned ZT_GROUP_GENERAL = 431;  // key-map group captions 431..435
inline constexpr unsigned ZT_GROUP_APPLICATION = 432;
inline constexpr unsigned ZT_GROUP_PROJECT = 433;
inline constexpr unsigned ZT_GROUP_MUSICAL_KEYBOARD = 434;
inline constexpr unsigned ZT_GROUP_PATTERN_EDITOR = 435;
inline constexpr unsigned ZT_REDO = 104;
inline constexpr unsigned ZT_UNDO = 105;
inline constexpr unsigned ZT_UNDO_NAME_FIRST = 501;  // undo action type t is named by 501 + t
inline constexpr unsigned ZT_UNDO_NAME_COUNT = 47;
inline constexpr unsigned ZT_MESSAGE_FIRST = 548;    // messages and their buttons, 548..575
inline constexpr unsigned ZT_HELP_ADDRESS = 576;
inline constexpr unsigned ZT_INFO = 577;
inline constexpr unsigned ZT_MIDI_MESSAGE_TYPES = 578;  // "Note\nKey pressure\n..."
inline constexpr unsigned ZT_SIZE_UNIT_FIRST = 582;  // "b", "kb", "mb"
inline constexpr unsigned ZT_SAVE_CHANGES = 585;     // "!Save changes?"
inline constexpr unsigned ZT_YES_NO_CANCEL = 586;
inline constexpr unsigned ZT_SOUND_DEVICE_LOST = 589;  // "...(%s)...%d s"
inline constexpr unsigned ZT_SOUND_DEVICE_BACK = 590;  // "...(%s)"

// The text of `id` in the language of the runtime's locale string ("ru_"
// anywhere in it selects Russian; an empty Russian entry gives the English
// text), or null for an id at or above ZINTRA_TEXT_COUNT.  The language is read on every call;
// no lock, no allocation, any thread.
const char* zintra_get_text(unsigned id);

// The English or Russian table's own entry for `id`, whatever the locale:
// the Russian entry may be empty.  Null for an id at or above ZINTRA_TEXT_COUNT.
const char* zintra_get_text_lang(unsigned id, bool russian);

// The tables themselves (zintra_text_en.cpp, zintra_text_ru.cpp).
extern const char* const zintra_text_en[ZINTRA_TEXT_COUNT];
extern const char* const zintra_text_ru[ZINTRA_TEXT_COUNT];
