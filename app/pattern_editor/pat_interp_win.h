// The interpolator window "Interpolator (smooth transition)": fills the
// selection of the current pattern along a curve from its first to its
// last line ("Interpolate"), or scales what is there by a curve between two
// envelope levels ("Apply envelope"), with a curve shape, ping-pong, a line
// step, noise, repetition and the column choice.  Each application is one
// undoable region operation.  Its options live in a state file between
// runs.  Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/wm/wm.h"

struct zintra_win_data;

inline constexpr const char* PAT_INTERP_STATE_FILE = "2:/.zintra_pateditor_interp";
constexpr size_t PAT_INTERP_STATE_BYTES = 20;
constexpr int PAT_INTERP_CURVES = 5;
constexpr int PAT_INTERP_OP = 9;  // the region operation of an application

// What the state file holds.  Bars hold their own values ("Repeat" 0..31
// reads 1..32).
struct pat_interp_state {
    int curve;         // 0..4
    int pingpong;      // 0..1
    uint32_t columns;  // column selector mask
    int noise;         // 0..32768
    int repeat;        // 0..31
    int env_start;     // 0..32768
    int env_end;       // 0..32768
    int step;          // 1..8
};

// The options without a state file: linear, no ping-pong, the value column
// alone, no noise, no repetition, envelope 32768 to 0, step 1.
pat_interp_state pat_interp_state_defaults();
// Reads the file's bytes item by item into `st` (which holds the defaults):
// later items only while the earlier ones were whole; each value kept in
// its range.  A missing or bad curve or ping-pong byte, or a missing mask,
// leaves the mask at 128.  Returns the number of items read whole (0..8).
int pat_interp_state_apply(const uint8_t* b, size_t size, pat_interp_state* st);
void pat_interp_state_bytes(const pat_interp_state& st, uint8_t out[PAT_INTERP_STATE_BYTES]);
// Writes the state file: 0, or -1 (logged) when it could not be written
// whole, the old file staying as it was.
int pat_interp_state_save(const pat_interp_state& st);

struct pat_interp_data {
    window* win;
    window* main_win;
    zintra_win_data* zwin;
    window* curve_btns[PAT_INTERP_CURVES];
    window* pingpong_btn;
    window* step_btn;
    window* csel;
    window* noise_bar;
    window* repeat_bar;
    window* env_start_bar;
    window* env_end_bar;
    window* interp_btn;
    window* apply_env_btn;
    window* close_btn;
    int32_t win_width, win_height;
    int32_t curve;
    int32_t pingpong;
    int32_t step;
};

void show_pat_interpolator(window* main_win);
int pat_interpolator_win_handler(window_event* ev, window_manager* wm);
int pat_interp_curve_handler(void* user_data, window* button, window_manager* wm);
int pat_interp_pingpong_handler(void* user_data, window* button, window_manager* wm);
int pat_interp_quant_handler(void* user_data, window* button, window_manager* wm);
int pat_interp_close_handler(void* user_data, window* button, window_manager* wm);
int pat_interp_apply_handler(void* user_data, window* button, window_manager* wm);
void pat_interp_refresh(pat_interp_data* data);
// The window's options as the state file keeps them.
pat_interp_state pat_interp_get_state(const pat_interp_data* data);
