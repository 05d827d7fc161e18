// The file dialog: the one window through which a file is picked for
// opening or a name given for saving.  It browses the platform's folders
// with sizes, checks names against an extension mask, asks before
// overwriting, remembers per purpose (a property name) the disk, folders,
// list positions and recent files and folders (filedlg_props.cpp), offers
// file operations (filedlg_ops.cpp) and may show a preview area that the
// caller fills.
#pragma once

#include <cstdint>

#include "engine/controls/control.h"
#include "engine/controls/tlist.h"
#include "engine/runtime/tsymtab.h"

constexpr int FDIALOG_MAX_DISKS = 16;
constexpr int FDIALOG_MAX_BUTTONS = 4;

// Dialog flags.
constexpr int32_t FDIALOG_OPEN = 1;       // the chosen file must exist and not be empty
constexpr int32_t FDIALOG_MAXIMIZED = 2;  // frame without border, fixed, filling its parent
constexpr int32_t FDIALOG_SAVE = 4;       // ask before overwriting a non-empty file

// Preview events.
constexpr int32_t FDIALOG_PREVIEW_OPENED = 1;
constexpr int32_t FDIALOG_PREVIEW_CLOSED = 2;
constexpr int32_t FDIALOG_PREVIEW_FILE = 3;

struct fdialog_preview {
    int32_t event;
    const char* file_name;  // during FDIALOG_PREVIEW_FILE only
    window* area;
    void* user_data;
    // The callback's own state across calls; zero when the dialog opens.
    int32_t state[3];
};
using fdialog_preview_fn = int (*)(fdialog_preview* preview, window_manager* wm);

struct fdialog_data {
    window* win;
    int32_t flags;
    uint8_t show_hidden;
    int32_t recent_default_y, recent_default_xsize;
    window* recent_panel;
    window* main_panel;
    tlist recent_files;
    tlist recent_dirs;
    window* divider;
    window* recent_files_list;
    window* recent_dirs_list;
    int32_t recent_layout_pending;
    window* up_button;
    window* home_button;
    window* disk_buttons[FDIALOG_MAX_DISKS];
    window* path_field;
    window* name_field;
    window* files;
    window* ok_button;
    window* cancel_button;
    window* edit_button;
    window* preview_button;
    fdialog_preview_fn preview_handler;
    fdialog_preview preview;
    char* mask;
    char* props_file;
    char* recent_dirs_file;
    char* recent_files_file;
    char* dir_pos_file;
    char* preview_caption;
    char* folders[FDIALOG_MAX_DISKS];  // owned; null = the disk's root; else ends in "/"
    int32_t positions[FDIALOG_MAX_DISKS];
    int32_t disk;
    tsymtab* dir_pos;
    char* key_text;     // growing scratch block
    char* chosen_name;  // growing block: the full name of the last chosen file
    uint8_t restore_position;
    uint8_t preview_open;
    window* preview_area;
    window* preview_grip;
};

// What the window manager keeps for the file dialog: the modal guard and
// result, the options for the next dialog, and the file operations'
// clipboard and confirmation state.  Held beside the window manager record
// (one per window manager; freed by fdialog_deinit).
struct fdialog_state {
    window_manager* wm;
    int32_t running;
    char* result;  // owned: the full name chosen in the last modal run
    // options for the next fdialog_open
    const char* next_props;
    const char* next_mask;
    const char* next_filename;
    int32_t next_flags;
    const char* next_preview_name;
    fdialog_preview_fn next_preview_handler;
    void* next_preview_data;
    const char* next_button_names[FDIALOG_MAX_BUTTONS];
    window_action_handler next_button_handlers[FDIALOG_MAX_BUTTONS];
    void* next_button_data[FDIALOG_MAX_BUTTONS];
    // file operations
    char* clip_path;  // owned: the file cut or copied; null when none
    char* clip_name;  // owned: its name alone
    uint8_t clip_mode;  // 1 cut, 0 copy
    uint8_t dir_delete_confirmed;
    uint8_t file_delete_confirmed;
    // The last name a save dialog gave and its recent lists' files (all
    // owned): the name joins those lists once fdialog_saved says the file
    // was written.
    char* saved_name;
    char* saved_files_list;
    char* saved_dirs_list;
};

// The state of `wm` (made on first use).
fdialog_state* fdialog_get_state(window_manager* wm);
// Frees the result, the clipboard and the state of `wm`.
void fdialog_deinit(window_manager* wm);

// ----------------------------------------------------------------- dialog

int fdialog_handler(window_event* ev, window_manager* wm);
window* fdialog_open(const char* title, const char* mask, const char* props, const char* filename, int32_t flags,
                     window_manager* wm);
// The chosen full name (owned by the state) or null.
const char* fdialog_run(const char* title, const char* mask, const char* props, const char* filename,
                        int32_t flags, window_manager* wm);
int fdialog_run_result_callback(void* user_data, window* win, window_manager* wm);
// The record of a file dialog window (the inner window, or any window in it).
fdialog_data* fdialog_get_data(window* win);
const char* fdialog_get_filename(window* win);
// A name chosen in an open dialog joins the dialog's recent lists at once;
// one chosen in a save dialog only when the caller has written the file:
// it calls this with the name the dialog gave.  Any other name (a save
// without the dialog, an older choice) changes nothing.
void fdialog_saved(const char* name, window_manager* wm);
// What a save of a name from a save dialog does after the write: `result`
// 0 calls fdialog_saved; any other opens the error dialog with `title`
// ("Can't save") and the file's name with the cause the system gave
// (tfs_save_failure_text: read it before any other file is saved).
// True when it was saved.
bool fdialog_save_done(int result, const char* name, const char* title, window_manager* wm);
void fdialog_clear_params(window_manager* wm);
// A new tmem text: the name with "." and the mask's first extension unless
// its last part already ends in one of the mask's extensions (letters
// compared without case).  A null mask copies the name.
char* fdialog_fix_name(const char* name, const char* mask);
// The list text of a file: "name\tN" with B, K, M or G.
void fdialog_size_text(char* buffer, size_t size, const char* name, int64_t bytes);
window* fdialog_overwrite_open(const char* file_name, window_manager* wm);
// Makes a path current; -1 (logged) when no disk is found.
int fdialog_set_path(fdialog_data* d, const char* path);
void fdialog_refresh_list(fdialog_data* d);
void fdialog_update_disk(fdialog_data* d);
// The full name a typed name stands for, in the chosen name block: an
// absolute path as it is, "~/..." in the home folder, any other name in the
// current folder.
const char* fdialog_make_full_name(fdialog_data* d, const char* name);
void fdialog_go_up(fdialog_data* d);
void fdialog_enter_folder(fdialog_data* d, const char* name);
int fdialog_choose(void* user_data, window* win, window_manager* wm);
// The overwrite question's action: on Yes the named "filename" is chosen.
int fdialog_choose_ok_handler(void* user_data, window* question, window_manager* wm);
int fdialog_show_preview(fdialog_data* d, int open, int remember, int save);
void fdialog_preview_file(fdialog_data* d);
// Sets the name field (fixed with the mask when `fix`).
void fdialog_set_name(fdialog_data* d, const char* name, int fix);
// The selected item's name (up to its tab) in `buffer`; attribute in *attr;
// null when nothing is selected.
const char* fdialog_selected_name(fdialog_data* d, char* buffer, size_t size, int* attr);
// Removes the dialog window, recalculates regions, redraws.
void fdialog_close(fdialog_data* d);

// ------------------------------------------- property files, recent lists

constexpr int FDIALOG_POS_BUCKETS = 389;
constexpr int32_t FDIALOG_DIRPOS_LIMIT = 131072;
constexpr uint32_t FDIALOG_MAX_FOLDER = 32767;

char* fdialog_make_props_filename(const char* name);
void fdialog_load_props(fdialog_data* d);
// The property file's records from an open file.
void fdialog_read_props(fdialog_data* d, int fd);
// 0, or -1 (logged) when the file could not be written; the old file stays.
int fdialog_save_props(fdialog_data* d);
// The position table file: a new table (never null unless memory ran
// short) holding what could be read; a broken file is deleted after its
// error number is logged.  Above `limit` bytes the oldest entries are
// dropped until the records take at most limit / 2.
tsymtab* fdialog_pos_load_table(const char* file, int32_t limit);
// The records of an open position table file into `table`; *error is the
// error number (0 at a clean end).  Returns the read position.
int64_t fdialog_pos_read_table(int fd, tsymtab* table, int* error);
// Drops the oldest entries (time 0) while the records of `size` bytes are
// above limit / 2, when `size` is above `limit`; each is logged.
void fdialog_pos_trim_table(tsymtab* table, int64_t size, int32_t limit);
// Writes the entries with a time and a position above 0; 0, or the error
// number (logged; 6: the file could not be written), the old file staying
// as it was.
int fdialog_pos_save_table(const char* file, const tsymtab* table);
void fdialog_store_dir_pos(fdialog_data* d);
void fdialog_restore_dir_pos(fdialog_data* d);
int fdialog_load_recent(fdialog_data* d, tlist* list, const char* file);
void frecent_add(tlist* list, const char* file, const char* text, int maximum);
void fdialog_add_recent(fdialog_data* d);
// Adds a chosen full name to a recent files list and its folder to a
// recent folders list, each saved to its file (when given).
void frecent_add_chosen(const char* chosen, tlist* files, const char* files_file, tlist* dirs, const char* dirs_file);
void fdialog_fill_recent_window(fdialog_data* d, window* list_window, tlist* list, int folders);
void fdialog_layout_recent(fdialog_data* d);
// Keeps the recent panel's split inside the panel.
int fdialog_recent_divider_moved(void* user_data, window* divider, window_manager* wm);
// Writes the recent panel's geometry when it changed; 1 when written.
int fdialog_save_recent_geometry(fdialog_data* d);
int fdialog_recent_files_handler(void* user_data, window* win, window_manager* wm);
int fdialog_recent_dirs_handler(void* user_data, window* win, window_manager* wm);

// ---------------------------------------------------------- file operations

enum fdialog_edit_op : int {
    FDIALOG_EDIT_DELETE = 0,
    FDIALOG_EDIT_RENAME = 1,
    FDIALOG_EDIT_CUT = 2,
    FDIALOG_EDIT_COPY = 3,
    FDIALOG_EDIT_PASTE = 4,
    FDIALOG_EDIT_MKDIR = 5,
    FDIALOG_EDIT_DELETE_CURRENT = 6,
};

char* fdialog_edit_get_menu();
void fdialog_edit(fdialog_data* d, int op);
int fdialog_list_action_handler(void* user_data, window* menu, window_manager* wm);
// Pastes the clipboard into the current folder: a "_" goes before the
// extension while a non-empty file holds the name.  A cut file is moved
// (tfs_rename), so its source goes only once the move succeeded.  The
// clipboard is emptied.  0 done, -1 nothing to paste or it failed.
int fdialog_paste(fdialog_data* d);
// A new tmem text: `dest` with "_" before the extension of its last part
// (or at its end) while a non-empty file has that name.
char* fdialog_paste_name(const char* dest);
int del_file_dialog_action_handler(void* user_data, window* question, window_manager* wm);
int deldir_dialog_action_handler(void* user_data, window* question, window_manager* wm);
int rename_file_dialog_action_handler(void* user_data, window* dialog, window_manager* wm);
int rename_overwrite_action_handler(void* user_data, window* question, window_manager* wm);
int mkdir_dialog_action_handler(void* user_data, window* dialog, window_manager* wm);

// The dialogs the file dialog asks through (filedlg_ops.cpp).  Each returns
// the question's inner window, or null.
window* fdialog_message(const char* text, window_manager* wm);
window* fdialog_question(const char* text, window_action_handler fn, window* fdlg, window_manager* wm);
// A dialog with one text item (id "name") holding `text`, buttons OK and Cancel.
window* fdialog_name_dialog(const char* title, const char* text, window_action_handler fn, window* fdlg,
                            window_manager* wm);
// The text of a name dialog's item, or null.
const char* fdialog_name_item_text(window* dialog);
