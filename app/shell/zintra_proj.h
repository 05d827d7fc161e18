// Projects of the main window: new, load and import, save and save as,
// merge, the template, and the window title that follows the file.
#pragma once

#include <cstdint>

struct window;
struct window_manager;

// Load flags of the built-in template (the loader's bits 1, 2, 4 and 8).
constexpr uint32_t ZINTRA_LOAD_BUILTIN_TEMPLATE = 15;

// Loads a project (or a MIDI, XM or MOD song) into the main window's engine.
// A descriptor other than 0 is read instead of the named file.  0, or the
// loader's error, or -1.
int load_proj_with_name(const char* name, int fd, uint32_t flags, window* main_win);
// The file dialog "Load project" (or "Import project" when import is set).
void load_proj(window* main_win, int import);
// The configured template, else the built-in one.
int load_proj_template(window* main_win);
// Asks "Create new project?" and makes a new project from the answer.
void new_proj(window* main_win);
// save_as 0: save (asks for a name when there is none); 1: save as.
void save_proj(int save_as, window* main_win, uint32_t flags);
// Stores the pattern cursor in the project and writes it; 0 or the writer's error.
int save_proj_with_ui_info(const char* name, window* main_win, uint32_t flags);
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
