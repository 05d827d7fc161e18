// The brush: one small rectangle of pattern events that the main window
// keeps for the whole run (a chord or a short phrase).  It is taken from
// patterns, from live playing and from pattern data files, played through
// the engine's keyboard ring, bent on the pianos and stamped into patterns.
// Main thread only.
#pragma once

#include <cstdint>

#include "synth/project/zintra.h"

struct window;
struct zintra_win_data;

constexpr int BRUSH_LINE_EVENTS = 32;  // events of one brush line
constexpr uint32_t BRUSH_LINE_BYTES = 256;
constexpr const char* BRUSH_PREV_FILE = "2:/.zintra_prev_brush";

// Flags of a brush that plays: from a button or key, a whole-brush piano
// touch, and (bit p + 2) piano pointer p playing one track.
enum : uint32_t { BRUSH_PLAYS = 0x1, BRUSH_TOUCH_ALL = 0x2 };
constexpr uint32_t brush_pointer_flag(int pointer) { return 1u << (pointer + 2); }

struct zintra_brush {
    zintra_pattern_event* events;  // tracked block of lines of 32 events
    int32_t alloc_lines;
    int32_t tracks;  // 0..32
    int32_t lines;
    uint32_t held_tracks;  // tracks of the first line sounding from live playing
    uint32_t flags;
};

// Event t of line l (t < 32, l < alloc_lines).
inline zintra_pattern_event* brush_event(const zintra_brush* b, int line, int track) {
    return b->events + size_t(line) * BRUSH_LINE_EVENTS + size_t(track);
}

// Main window start: the octave from the configuration, the brush as one
// empty line, then the previous run's brush file.
void zintra_brush_load(zintra_win_data* d);
// Reads a pattern data file into the brush (its first 32 tracks); 0, or -1
// with the brush unchanged.
int zintra_brush_load_file(zintra_brush* brush, const char* name);
// 0, or -1 when the brush is empty, memory runs out or the file cannot be
// written.
int zintra_brush_save(const zintra_brush* brush, const char* name);
// Main window close: the brush goes to the previous-brush file (when `save`
// and not empty) and its block is freed.
void zintra_brush_close(zintra_win_data* d, int save);
// Grows the block to `lines` lines when needed (never shrinks; new lines
// are empty) and sets the size.  0, or -1 when the block cannot be had
// (the brush is then unchanged).
int zintra_brush_resize(zintra_brush* brush, int tracks, int lines);
// One empty line: all used lines zeroed, no tracks.
void zintra_brush_clear(zintra_brush* brush);
zintra_brush* zintra_brush_clone2(const zintra_brush* brush);
void zintra_brush_free(zintra_brush* copy);
// The module (field - 1) of the first note or set-pitch event, lines from
// the top and tracks from the left; -1 when none or without a module.
int zintra_brush_first_module(const zintra_brush* brush);
// Whole semitones of a bend in pitch units, rounded to nearest (halves up).
int zintra_brush_semitones(int bend);
void zintra_brush_playstop(const zintra_brush* brush, window* main_win, int on, int track, int bend, int old_bend,
                           int retune);
// Moves every event (track < 0) or event `track` of the first line by the
// bend: notes by whole semitones within 1..127, pitches within 0..65535.
void zintra_brush_transpose(zintra_brush* brush, int track, int bend);
void zintra_brush_stamp(const zintra_brush* brush, zintra_engine* e, int slot, int x, int y, uint32_t mask);

void piano_play_brush(window* main_win, int on);
void piano_clean(window* main_win);
void piano_get_brush_from_pat(window* main_win, int take, int quiet, int slot, int x, int y, int xsize, int ysize,
                              int all_columns);
void piano_get_brush_from_pat_copy(window* main_win, int take, int slot, int x, int y);
void piano_draw_on_pat(window* main_win, int slot, int x, int y, int all_columns);
int piano_handle_kbd_evts(window* main_win, const zintra_kbd_event* ev);

// The piano strip's brush buttons and the brush menu.
void piano_play_brush_handler(void* user_data, window* win);
void piano_stop_brush_handler(void* user_data, window* win);
void piano_brush_from_track_handler(void* user_data, window* win);
void piano_copy_evt_stop_handler(void* user_data, window* win);
void piano_brush_from_line_handler(void* user_data, window* win);
void piano_copy_line_stop_handler(void* user_data, window* win);
int piano_draw_on_pat_handler(void* user_data, window* win, struct window_manager* wm);
int piano_brush_menu(void* user_data, window* win, struct window_manager* wm);
// Loads a pattern data file as the brush and redraws the pianos; a file
// that cannot be loaded leaves the brush as it was and says so ("Can't
// load").  0, or -1.
int zintra_brush_open(window* main_win, const char* name);
int load_brush_fdialog_action_handler(void* user_data, window* win, struct window_manager* wm);
int save_brush_fdialog_action_handler(void* user_data, window* win, struct window_manager* wm);
