// Note entry and the edit state.  Every note the application plays (PC
// keys, the frame's buttons, the pianos, the theremin, the brush) goes
// through send_kbd_event: while editing it changes the pattern at the
// cursor directly (digits, Insert, Backspace, Delete, special commands) or
// puts a keyboard event into the engine's keyboard ring.  Notes reach the
// pattern only through the engine's echo (handle_kbd_out_event), so MIDI
// input is recorded the same way.  Main thread only: it is the keyboard
// ring's one producer.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

struct zintra_kbd_event;
struct pat_editor_data;

// Codes of send_kbd_event besides the hex digits '0'..'9', 'a'..'f', 'A'..'F'.
enum : int {
    PAT_KEY_NONE = 0,  // the event already holds its note
    PAT_KEY_BACKSPACE = 8,
    PAT_KEY_INSERT = 144,
    PAT_KEY_DELETE = 145,
    PAT_KEY_NOTE_FIRST = 198,  // C0
    PAT_KEY_NOTE_LAST = 245,   // B3
    PAT_KEY_NOTE_OFF = 267,
    PAT_KEY_SET_PITCH = 268,
    PAT_KEY_PREV_TRACK = 269,
    PAT_KEY_STOP_MODULE = 270,
};

// Keyboard event flags beyond those of the engine: the source kind (bits
// 5..7) and the kind (bits 8..9: 0 note, 1 pitch).
enum : uint32_t {
    PAT_KBD_SOURCE_SHIFT = 5,
    PAT_KBD_SOURCE_MASK = 7,
    PAT_KBD_KIND_SHIFT = 8,
    PAT_KBD_KIND_MASK = 0x300,
};
// Source kinds; PC keys and kind 3 are typing that belongs to the body.
enum : int { PAT_SRC_PC = 0, PAT_SRC_PIANO = 1, PAT_SRC_THEREMIN = 2, PAT_SRC_TYPED = 3, PAT_SRC_BRUSH = 4 };

// Special notes written into the pattern.
enum : int { PAT_NOTE_OFF = 128, PAT_NOTE_SET_PITCH = 133, PAT_NOTE_PREV_TRACK = 134, PAT_NOTE_STOP_MODULE = 140 };

constexpr uint32_t PAT_BLINK_MS = 500;
constexpr int PAT_ICON_EDIT_OFF = 33;
constexpr int PAT_ICON_EDIT_ON = 34;

// Plays or edits: `code` as above; force 1 skips every pattern edit (the
// release that stops a note whose key moved into a digit field).  The event
// may be changed (its note from the key and octave).
void send_kbd_event(window* main_win, zintra_kbd_event* ev, int code, int force);
// The first free PC-key channel 0..31; -1 when all are held or the window is
// not the main window.
int get_free_pc_kbd_channel(window* main_win);
// Frees every PC-key channel and clears the brush highlight.
void pat_editor_clean_pc_keys(window* main_win);

int get_edit_state(window* main_win);
// Stores the state, shows or hides the frame's editing buttons and runs the
// cursor's blink timer while editing.  The caller redraws.
void set_edit_state(window* main_win, int state);
int edit_state_blink_timer(void* frame_data, wm_timer* timer, window_manager* wm);

// An echo of the engine's keyboard: recorded at the cursor while editing.
// Non-zero when the pianos need a redraw.
int handle_kbd_out_event(window* main_win, const zintra_kbd_event* ev);
