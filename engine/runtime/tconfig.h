// The configuration store and the locale string.
//
// One store of key and value texts, read at start from the first of
// "2:/zintra_config.txt", "2:/zintra_config.ini" that opens (the settings
// live in the user's configuration folder only: the current folder is
// never read or written for them), extended by the "-cfg" text, read by
// every subsystem with its own defaults and written back by the preference
// pages.  Saving keeps the file's comments, blank lines, line ends and
// order: lines of untouched items are copied as they stood, changed items
// are rewritten in place, removed ones dropped and new ones appended.
//
// File grammar, one item a line: a key word, then a value word or a value
// in double quotes (which may hold spaces, slashes and line ends); "//"
// outside quotes starts a comment.  Keys and values keep at most 1024
// bytes.  A value is written in quotes when it holds '/', a space or any
// byte outside ASCII.  There is no escape inside quotes, so the setters
// refuse values holding '"', CR or LF (and keys that are not one word):
// such a value would otherwise write lines that load as keys of their own.
//
// Every operation takes a store; null means the default store.  Getters
// and the saver take the store's read lock, setters, removers and the
// text parser its write lock, each with a 1000 ms time-out.  Loading and
// clearing take no lock.  Texts returned by tconfig_get_str_value stay
// valid until the store is cleared (values that are replaced are kept
// aside until then), so another thread's setter never pulls them away.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "engine/runtime/tsymtab.h"
#include "engine/runtime/tthread.h"

constexpr int TCONFIG_LOCK_TIMEOUT_MS = 1000;
constexpr uint32_t TCONFIG_MAX_WORD = 1024;
constexpr uint32_t TCONFIG_MAX_FIELD = 255;
constexpr int TCONFIG_FILE_COUNT = 2;

// The configuration files, in the order they are tried.
extern const char* const tconfig_file_names[TCONFIG_FILE_COUNT];

struct tconfig_item {
    char* key;         // own copy
    char* value;       // own copy; "" for a key without value; null after a removal
    int32_t line;      // 0-based line of the file text, -1 for an item added later
    int32_t span;      // further lines of the file text the item covers (quoted line ends)
    uint8_t removed;
    uint8_t modified;  // changed since the file was read: its line is rewritten
    uint8_t open_quote;  // its quoted value ran to the end of the file text
    uint8_t lent;        // its value was handed out by a getter (set atomically)
    // Set for this run only (tconfig_parse_overrides): saving writes the
    // item as it stood before, until a setter changes it.
    uint8_t overridden;
    uint8_t saved_existed, saved_removed, saved_modified;
    char* saved_value;   // own copy, or null
};

struct tconfig_store {
    int file_index = -1;         // entry of tconfig_file_names that was read, -1 none
    char* file_name = nullptr;   // own copy (virtual name)
    char* file_text = nullptr;   // the file as read (tmem block, exact bytes); null when none
    uint32_t file_text_len = 0;
    tconfig_item* items = nullptr;  // tmem block
    tsymtab* symtab = nullptr;   // key -> item index (integer value)
    uint32_t item_count = 0;
    uint8_t changed = 0;
    uint32_t change_seq = 0;     // bumped by every change; a save clears `changed` only when
                                 // nothing changed while it wrote
    void** retired = nullptr;    // replaced values that a getter handed out, kept until clear
    uint32_t retired_count = 0;
    trwlock lock;
    std::mutex save_mutex;       // one save at a time
    // Saves that wrote no file since the store was last cleared or loaded
    // (0 while none failed) and why the last one failed, under failure_mutex.
    uint32_t failed_saves = 0;
    std::string failure;
    std::mutex failure_mutex;
};

// ------------------------------------------------------------------ store

int tconfig_init(tconfig_store* store);
void tconfig_clear(tconfig_store* store);
// Clears the store and reads a file into it; a null name reads the first
// of tconfig_file_names that opens.  0, or -1 when no file was read (the
// store is then empty and a later save creates a file).
int tconfig_load(const char* file_name, tconfig_store* store);
// Writes the store back when it changed.  The new text goes to a fresh
// file in the same folder which then replaces the old file, so a failed
// write never harms the file there.  File choice: the store's file; else
// the list walked backwards from the entry before the file that was read
// (from "2:/zintra_config.ini" when none was read).  0, or -1 on a lock
// time-out or when no file could be written (the store stays changed, the
// failure is logged and counted for tconfig_save_failures).
int tconfig_save(tconfig_store* store);
// The store's saves that could write no file since it was last cleared or
// loaded (0 while none failed); the last one's cause in *why: "<the file's
// platform path>: <the system's error>".
uint32_t tconfig_save_failures(tconfig_store* store, std::string* why);
// Clears the store and reads configuration file text into it (no lock).
// The store keeps a copy of the text to write the file around the items.
// 0, or -1 when memory ran short (the store then holds what was read).
int tconfig_load_text(const char* text, uint32_t len, tconfig_store* store);
// The exact text that tconfig_save would write, as a new tmem block with a
// terminating zero that is not part of the text (length: *len).  Takes the
// read lock; null on time-out or allocation failure.
char* tconfig_make_text(tconfig_store* store, uint32_t* len);

// Adds an item (no lock: callers hold the write lock or run before the
// store is shared).  Returns its index, or -1 for a null or invalid key,
// a value holding '"', or a missing item array.
int tconfig_add_value(const char* key, const char* value, int line, tconfig_store* store);

int32_t tconfig_get_int_value(const char* key, int32_t def, tconfig_store* store);
const char* tconfig_get_str_value(const char* key, const char* def, tconfig_store* store);
// The default store's value as an integer; -1 when missing or removed.
int32_t tconfig_get_int_raw(const char* key);

// 1 when the store changed; 0 when the value was equal, the lock timed
// out, the key or value was refused, or the key or item array is missing.
int tconfig_set_str_value(const char* key, const char* value, tconfig_store* store);
int tconfig_set_int_value(const char* key, int32_t value, tconfig_store* store);
int tconfig_set_int_or_remove(const char* key, int32_t value, int32_t def, tconfig_store* store);
// 1 when a value was removed, else 0.
int tconfig_remove_key(const char* key, tconfig_store* store);

// Applies a settings text such as the "-cfg" option's
// "OPTION1=VALUE|OPTION2=VALUE|#OPTION3": fields of at most 255 bytes cut
// at the separator; "#key" removes the key.
void tconfig_parse_text(const char* text, char separator, tconfig_store* store);

// The same for settings of this run only (the "-cfg" option, the export's
// own settings): getters see them, tconfig_save and tconfig_make_text
// write the items as they stood before.  A later setter or remover of the
// key makes its change a lasting one.
void tconfig_parse_overrides(const char* text, char separator, tconfig_store* store);

// Whether a text may be stored as a key or a value.
bool tconfig_valid_key(const char* key);
bool tconfig_valid_value(const char* value);

// The default store: init and load, locale, `no_clog`/`no_flog`.  0.
int tconfig_global_init();
// Frees the locale string and clears the default store; does not save.
int tconfig_global_deinit();
// Before the program restarts within its run (tconfig_global_deinit and
// tconfig_global_init again): settings of the default store that could
// not be written are kept, and the next tconfig_global_init takes them in
// place of the file, so that they hold until the program ends.
void tconfig_keep_unsaved_over_restart();
tconfig_store* tconfig_default_store();

// ----------------------------------------------------------------- locale

// Sets the locale string from `locale_lang`, else from the user's locale
// mapped onto "en_US", "ru_RU", "uk_UA", "be_BY", "en_GB", "en_AU",
// "en_CA", "en_NZ", "en_IE", "en_ZA", else "en_US".  0.
int tlocale_init();
// The locale string, or null before tlocale_init and after tlocale_deinit.
const char* tlocale_get_lang();
void tlocale_deinit();
// The locale string for a language from the platform ("ll_CC"), or null
// when it is not one of the ten.
const char* tlocale_map_platform_lang(const char* lang);
