// The "Pattern properties" window: name, timeline position, size, line
// presets, shrink and expand, the two pattern flags, the icon cell and
// "Delete" for the engine's current pattern.  Every change is a pattern
// undo action of the project; the window only reads the result back on
// its next draw.  Main thread only.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

struct zintra_win_data;

// `shown_pat` value that makes the next draw reload every field.
constexpr int PAT_PROPS_RELOAD = -111111;
constexpr int PAT_PROPS_PRESETS = 6;
constexpr int PAT_PROPS_MAX_TRACKS = 32;
constexpr int PAT_PROPS_MAX_LINES = 1048576;
// "Expand" doubles only patterns below this many lines.
constexpr int PAT_PROPS_EXPAND_LIMIT = 524288;

// Data of the window's inner window.
struct pat_props_data {
    window* win;
    window* main_win;
    zintra_win_data* zwin;
    window* tracks_field;  // "NumTracks"
    window* lines_field;   // "NumLines"
    window* preset_btns[PAT_PROPS_PRESETS];
    window* x_field;  // "XPos"
    window* y_field;  // "YPos"
    window* name_field;  // "PatName"
    window* close_btn;
    window* delete_btn;
    window* icon_win;  // "Icon"
    window* no_icon_btn;
    window* notes_off_btn;
    int32_t win_height;  // inner height the frame is sized to
    int32_t shown_tgrid, shown_tgrid2;  // grid the preset captions were made for
    int32_t shown_pat;  // slot the fields show; PAT_PROPS_RELOAD: none
    uint32_t shown_id;  // id of the pattern they show
};

// Lines of preset button k (0..5): one bar (tgrid x tgrid2 lines) times
// 1, 2, 4 .. 32, kept within 1..PAT_PROPS_MAX_LINES.
int pat_props_preset_lines(int tgrid, int tgrid2, int k);

// Creates the window on first use, then focuses, shows and raises it.
void show_pattern_properties(window* main_win);
// Makes the next draw of the window (when it exists) reload its fields;
// the main window's data, or null when the window is not the main window.
zintra_win_data* get_pat_props_data(window* main_win);
// The window's record, or null when it has not been made.
pat_props_data* pat_props_of(window* main_win);

int pat_props_handler(window_event* ev, window_manager* wm);

int pat_props_name_handler(void* user_data, window* win, window_manager* wm);
int pat_props_xy_handler(void* user_data, window* win, window_manager* wm);
int pat_props_tracks_handler(void* user_data, window* win, window_manager* wm);
int pat_props_lines_handler(void* user_data, window* win, window_manager* wm);
int pat_props_preset_btn_handler(void* user_data, window* win, window_manager* wm);
int pat_props_shrink_handler(void* user_data, window* win, window_manager* wm);
int pat_props_expand_handler(void* user_data, window* win, window_manager* wm);
int pat_props_no_icon_handler(void* user_data, window* win, window_manager* wm);
int pat_props_notes_off_handler(void* user_data, window* win, window_manager* wm);
int pat_props_close_handler(void* user_data, window* win, window_manager* wm);
int pat_props_delete_handler(void* user_data, window* win, window_manager* wm);
