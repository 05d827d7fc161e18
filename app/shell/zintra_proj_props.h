// The project properties window: the project's name, tempo (BPM), speed
// (ticks per line), the two time grids, the base version that selects the
// player's compatibility behaviour, and the sync options.  A non-modal
// decorated window made on first use and only hidden when closed; every
// draw reads its values from the engine.  Tempo changes reach the engine as
// engine events; the name and base version are written to it directly; the
// sync options are one undo step.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

struct zintra_win_data;

struct proj_props_data {
    window* win;
    window* main_win;
    zintra_win_data* zd;
    window* name;
    window* bpm;
    window* speed;
    window* grid;
    window* grid2;
    window* version;
    window* close;
    window* sync;
    int32_t content_ysize;
};

// Sync flags the Sync dialog edits: bits 0..2 from MIDI, 3..5 from other
// sources (start/stop, tempo, position); higher bits are kept.
constexpr uint32_t PROJ_PROPS_SYNC_BITS = 0x3F;
// A version word below 1.7.0.0 stands for the current player (2.1.2.1).
constexpr uint32_t PROJ_PROPS_OLDEST_VERSION = 0x01070000;
constexpr uint32_t PROJ_PROPS_DEFAULT_VERSION = 0x02010201;

void show_proj_props(window* main_win);
int proj_props_handler(window_event* ev, window_manager* wm);
// The window's record, or null when it does not exist.
proj_props_data* get_proj_props_data(window* main_win);
// Redraws the window (its values refresh); user_data is the main window.
int proj_props_timer_handler(void* user_data, wm_timer* timer, window_manager* wm);

// The version word of a text "a.b.c.d": digits build each byte (kept to 8
// bits), "." moves to the next byte and a fourth one ends the text, other
// characters are skipped; a word below 1.7.0.0 becomes 2.1.2.1.
uint32_t proj_props_parse_version(const char* text);
// h = h x 31 + byte over the text's unsigned bytes, 32-bit wrap.
uint32_t proj_props_hash(const char* text);

// The Sync button: the modal "Sync settings" dialog; -1 when it could not
// be built.
int proj_props_sync_handler(void* user_data, window* button, window_manager* wm);
// The hidden dialog's answer: "Yes" loads the built-in project its
// passphrase names.  Always handled.
int hidden_project_action(void* user_data, window* body, window_manager* wm);
// Loads built-in project n (0..2) into the main window's engine; 0, or -1
// when it could not be unpacked or opened, or the loader's error.
int proj_props_load_hidden_project(int n, window* main_win);
