// The main window "Zintra" as the shell makes it: its handler, the
// application event hook, the transport, the status line and undo/redo.
// Its record, which the editors share, is in app/core/zintra_win.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/core/zintra_win.h"
#include "engine/runtime/tundo.h"
#include "engine/wm/wm.h"

// ------------------------------------------------------------ main window

int zintra_handler(window_event* ev, window_manager* wm);
// Hands the module types the application's services (texts, status line,
// icons, session stack, editors); the main window does it when it is made.
void zintra_register_app_services();
// The engine's sound-control callback over the main window's sound slot.
int zintra_sound_ctl_callback(int op, void* object, zintra_engine* e);
// A second main engine for the window, empty, made as the window's own is
// (a project loads into it before it replaces the window's); null when
// there is no memory for it.
zintra_engine* zintra_new_engine(zintra_win_data* d);
void zintra_free_engine(zintra_engine* e);
// `e` becomes the window's engine: the sound slot renders it from its next
// block, and the engine it replaces is freed.
void zintra_install_engine(zintra_win_data* d, zintra_engine* e);

void divider_attach_window(window* divider, window* win, int index);
void divider_set_partner(window* divider, window* other);

// The two 64 x 64 alpha masks of the pattern editor: ring 0 a blurred
// spot, 1 a blurred ring.  Fills `out` (64 x 64 bytes).
void zintra_shade_pixels(int ring, uint8_t* out);

// ------------------------------------------------------ event hook, transport

int zintra_app_event_hook(window_event* ev, window_manager* wm);

void main_play(window* main_win);
void main_stop(window* main_win);
void main_record(window* main_win);
void main_play_from_beginning(window* main_win);
void main_play_pattern(window* main_win);
void main_play_from_pat_cursor(window* main_win);
void main_go_to_beginning(window* main_win);
void main_stop_timeline(window* main_win);
void main_reset_buttons(window* main_win, int press);

int play_btn_handler(void* user_data, window* win, window_manager* wm);
int play2_btn_handler(void* user_data, window* win, window_manager* wm);
int play3_btn_handler(void* user_data, window* win, window_manager* wm);
int stop_btn_handler(void* user_data, window* win, window_manager* wm);
int rec_btn_handler(void* user_data, window* win, window_manager* wm);

// ------------------------------------------------------ status line, undo

void show_status_message(const char* text, int seconds, window_manager* wm);
void status_message_hide(window_manager* wm);
// Tells in the status line that the sound device went away (the strip
// stays until tapped or replaced) or is back, that a take was cut short
// because its file could not be written, and (once) that the settings
// cannot be saved (frame hook).
void status_follow_sound(zintra_win_data* d, window_manager* wm);
// What the status line says of a step the undo store could not keep, from
// the step's first action: "Deleting 1,000 patterns cannot be undone: it
// is larger than the undo store".
void zintra_unkept_step_text(const undo_action& first, char* out, size_t size);
// The line that says more patterns play at once than are heard, in
// `format` (ZT_PATTERNS_CROWDED of a language) with its digit groups.
struct zintra_crowd;
void zintra_crowd_text(const zintra_crowd& c, const char* format, const char* groups, char* out, size_t size);
int status_timer_callback(void* user_data, wm_timer* timer, window_manager* wm);
int status_win_handler(window_event* ev, window_manager* wm);

int zintra_undo(window* main_win);
int zintra_redo(window* main_win);
int undo_btn_handler(void* user_data, window* win, window_manager* wm);
int redo_btn_handler(void* user_data, window* win, window_manager* wm);
// Called by the project's undo handler after each undo (mode 0) or redo
// (mode 1) on the main thread; the main window installs it at start.
int zintra_action_handler_gfx(int mode, undo_action* action, undo_manager* manager);
// The status-line name of an action type: "?" outside 0..46.
const char* zintra_undo_action_name(uint32_t type);
