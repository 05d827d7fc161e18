// The session stack: the project saved at close, on suspension and by the
// autosave timer, restored at start, and one level per MetaModule entered.
#pragma once

#include <cstdint>
#include <string>

struct window;
struct window_manager;
struct wm_timer;
struct zintra_engine;

// Module flag: the MetaModule the latest push entered.
constexpr uint32_t ZINTRA_MODULE_STACK_ENTERED = 0x80000;

// The disk of the session files: the private state folder.
inline constexpr const char* ZINTRA_SESSION_DISK = "4:/";
// The session file of a level: a new tracked text the caller frees.
char* zintra_stack_get_name(window* main_win, int level);
// Moves, once, the session files an older version left in the current
// folder into the state folder (level by level, from 0), unless a session
// is there already; never replaces a file.  Logs what moved; returns how
// many files did.
int zintra_stack_adopt_old_session(window* main_win);
// Keeps the files of a session that cannot be loaded aside, each under its
// name with ".damaged-YYYYMMDD-HHMMSS" (and "-2", "-3" ... rather than
// replacing an earlier one); the level becomes 0.  Logs where they are and
// returns the platform name of the one that failed ("" when none moved).
std::string zintra_stack_keep_damaged(window* main_win);
// Finds the current level from the session files that exist.
void zintra_stack_init(window* main_win);
// Enters a MetaModule: its inner engine becomes the edited project.  The
// deepest level is 31; a push there is refused.  0 or an error.
int zintra_stack_push(zintra_engine* inner, int module, window* main_win);
// Leaves the current level for the outer project.
int zintra_stack_pop(window* main_win);
// The Back button's action.
int zintra_stack_back_handler(void* user_data, window* win, window_manager* wm);
// Deletes every session file up to the current level; the level becomes 0.
void zintra_stack_clear(window* main_win);
// Shows the Back button exactly when the level is above 0.
void zintra_stack_reinit_ui(window* main_win);
// Saves the project to the current level's file when it changed since the
// last session save.  0 when written, -1 when nothing was to be written,
// -2 when the save failed (the file stays as it was).
int zintra_stack_try_save_last_session(window* main_win);
// The exit question ("Exit to OS?"); on Yes the session is written at once,
// while the window can still say so.  A session that cannot be written is
// named with "Can't save" and the question comes again: Yes leaves without
// it, anything else stays.  Sets the exit request on a final Yes.  While
// an export renders, the export's own question asks (export_ask_exit).
void zintra_stack_ask_exit(window* main_win);
// What a Yes to the exit question does: writes the session (asking again
// when it cannot) and sets the exit request.
void zintra_stack_leave(window* main_win);
void zintra_stack_deinit(window* main_win);
int autosave_timer_callback(void* user_data, wm_timer* timer, window_manager* wm);
