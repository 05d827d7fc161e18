// Projects of the main window: new, load and import, save and save as,
// merge, the template, and the window title that follows the file.
#pragma once

#include <cstdint>
#include <string>

struct window;
struct window_manager;
struct zintra_engine;

// Load flags of the built-in template (the loader's bits 1, 2, 4 and 8).
constexpr uint32_t ZINTRA_LOAD_BUILTIN_TEMPLATE = 15;

// Loads a project (or a MIDI, XM or MOD song) into the main window's engine.
// A descriptor other than 0 is read instead of the named file.  0, or the
// loader's error, or -1.
// A whole load (no merge flags) reads into a second engine that replaces
// the window's only when all of it was read: a failed load, or a damaged
// song refused (zintra_refuse_damaged_song), leaves the open project as it
// was.  A failure is told in the error box (for a named file) and on
// standard error, with its cause; so is what a damaged song that opens
// lost.
int load_proj_with_name(const char* name, int fd, uint32_t flags, window* main_win);
// The same, but a failure is not told: its cause goes to *why, for the
// caller to tell (after a load that worked, what a damaged song lost).
int zintra_load_project(const char* name, int fd, uint32_t flags, window* main_win, std::string* why);
// The module the note keys and the pianos play after a load: the loaded
// project's own choice when it names a generator; else the generator the
// song's notes play most (the first of equals), else the first unmuted
// generator there is; -1 when there is none.
int zintra_key_generator(const zintra_engine* e);
// A song that loaded with `lost` saying what it lost on the way ("" when
// it was whole) is refused when what it kept holds nothing that sounds
// (no generator in `e`): the window would open a silent project, a render
// would write silence.  True then, with "; nothing that sounds was kept"
// added to `lost`.  The window's loads and the command line's render both
// decide by this.
bool zintra_refuse_damaged_song(const zintra_engine* e, std::string& lost);
// What a damaged song that is kept is called, its loss after `gap`: "cut.xm
// is damaged: the file is cut short: 3 of 59 patterns and 12 of 33
// instruments kept".
std::string zintra_damaged_song_text(const std::string& name, const std::string& lost, const char* gap = " ");
// Makes that module the one the keys play, and the current module as well
// when the load left none but the Output.
void zintra_keys_to_a_generator(zintra_engine* e);
// The file dialog "Load project" (or "Import project" when import is set).
void load_proj(window* main_win, int import);
// The configured template, else the built-in one.
int load_proj_template(window* main_win);
// Asks "Create new project?" and makes a new project from the answer.
void new_proj(window* main_win);
// save_as 0: save (asks for a name when there is none, or when the file
// under the current name is not a project: a song imported from a MIDI, XM
// or MOD file is never overwritten with project data); 1: save as.  0 when
// the project was written, -1 when not (cancelled or failed).
int save_proj(int save_as, window* main_win, uint32_t flags);
// Whether Save may write the project under `name`: the file there is a
// project, or there is none and the name ends in ".zintra".
bool zintra_is_project_target(const char* name);
// The name Save as proposes for a file that is not a project: its name
// without folders and extension, then ".zintra".
std::string zintra_project_name_for(const char* name);
// The name proposed for a file made from `file` (Save as, an export): the
// file's folder (absolute) and name with the extension `ext` in place of
// its own; without the folder when that folder takes no new file; "" for
// no file.
std::string zintra_name_beside(const char* file, const char* ext);
// Whether the project changed since the user last loaded, made or saved it
// (always after a session restore: nothing says it was saved).
bool zintra_project_changed(window* main_win);
// The project as it is now counts as the user's saved one.
void zintra_mark_project_saved(window* main_win);
// Before the project is replaced: when it changed, asks "Save changes?"
// (Yes, No, Cancel).  True to go on (saved, or "No"); false for Cancel,
// Escape, a closed question or a save that did not happen.
bool zintra_ask_save_changes(window* main_win);
// Loads a file named from outside (the command line, a second start): a
// project or song through the project loader with `flags` (it becomes the
// user's saved project), a pattern data file as the brush, anything else as
// a module into the project.  0, or the loader's error, or -1.  With `why`
// a project or song that fails is not told: its cause goes to *why, and
// after a load that worked *why says what a damaged song lost (see
// zintra_load_proj_from_fd).
int zintra_load_named_file(const char* name, uint32_t flags, window* main_win, std::string* why = nullptr);
// Tells what zintra_load_named_file (given `why`) found for a song or
// project, as the load tells it when not given `why`: a refusal in an
// error box and on the terminal, a damaged song's losses in a box.
// Nothing for other files, which told it themselves.
void zintra_tell_load_outcome(const char* name, int result, const std::string& why, window* main_win);
// The same after asking about unsaved changes as Load does when a song
// replaces the project.  0, or -1 when cancelled or not loaded.
int zintra_open_file(const char* name, window* main_win);
// Stores the pattern cursor in the project and writes it; 0 or the writer's error.
int save_proj_with_ui_info(const char* name, window* main_win, uint32_t flags);
// The same into a new tmem block of the project's size (the caller frees
// it), nothing shown; null when it cannot be, the writer's error in *err.
void* save_proj_with_ui_info_to_memory(window* main_win, int* err);
// The non-modal file dialog "Merge project", then the question what to
// merge: modules, patterns or both, undone in one step.
void merge_proj(window* main_win);
int merge_fdialog_action_handler(void* main_win, window* fdialog, window_manager* wm);
int merge_dialog_action_handler(void* main_win, window* dialog, window_manager* wm);
// The window title: the file name without folders; NULL clears it.
void set_zintra_window_name(const char* name, window* main_win);
// The one-time backup of a project file (a new tracked text): the name
// without its extension, then ".BACKUP.zintra".  Only a dot of the file
// name that does not start it begins the extension.
char* zintra_backup_name(const char* name);
