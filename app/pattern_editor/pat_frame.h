// The pattern editor's frame: the container pane of the main window, the
// frame window "Editor" that lays out the body, the scroll bars, the piano
// and its grip, the editing buttons, the touch scroll block, the "Pattern"
// menu with its pop-ups, and the state file that keeps the body's scale,
// the column mode and the piano height between runs.  Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/pattern_editor/pat_editor.h"

inline constexpr const char* PAT_STATE_FILE = "2:/.zintra_pateditor";
constexpr size_t PAT_STATE_BYTES = 10;
constexpr int PAT_MENU_ITEMS = 25;

// What the state file holds, in the units the editor works in.
struct pat_editor_state {
    int scale;                // 256 = 100 %, at least 128
    uint8_t add_cols_hidden;  // 1 hidden
    int piano_ysize;          // window pixels, above the minimum
};

// Applies the file's bytes field by field: 0, or the error 1 (no scale),
// 2 (no column byte), 3 (no piano height); the fields read before the
// failure stay in `st`.  The stored height is divided by the screen zoom
// (0 leaves it) and corrected to `min_piano` when not above it.
int pat_state_apply(const uint8_t* b, size_t size, int zoom, int min_piano, pat_editor_state* st);
// The ten bytes written for a scale, a column mode and a piano height.
void pat_state_bytes(int scale, uint8_t add_cols_hidden, int piano_ysize, int zoom, uint8_t out[PAT_STATE_BYTES]);
// Reads the file into the body and the piano height: 0, -1 when missing,
// or the error 1..3 (logged).
int pat_state_load(pat_body_data* b, int* piano_ysize, window_manager* wm);
// Writes the file unless the exit request is 2: 0 or -1.
int pat_state_save(const pat_body_data* b, int piano_ysize, window_manager* wm);

// The smallest piano height of this screen (at least ppi × scale × 0.19).
int pat_min_piano_ysize(window_manager* wm);
// The piano height used without a state file.
int pat_default_piano_ysize(window_manager* wm);
// The body's scale for a percentage of the scale bar: 91..109 snap to 256,
// else v × 256 / 100, at least 128.
int pat_scale_from_percent(int v);

// The frame's record from the main window, or null.
pat_editor_data* pat_frame_of(window* main_win);

int pat_editor_container_handler(window_event* ev, window_manager* wm);
int pat_editor_handler(window_event* ev, window_manager* wm);

// The current pattern slot when it holds a pattern, a negative slot as it
// is, -1 otherwise (also for a window that is not the main window).
int get_pat_num(window* main_win);
void resize_pat_editor(int piano_ysize, window* main_win);
void pat_editor_make_menu(pat_editor_data* f);
void pat_editor_menu_op(pat_editor_data* f, pat_body_data* b, int item, window_manager* wm);

void scroll_updown(window* main_win, int direction);
void scroll_pageupdown(window* main_win, int direction);
void scroll_lr(window* main_win, int direction);

// The cursor line (0 without the frame).
int get_cursor_line(window* main_win);
// Sets the selection rectangle (x2 inclusive track, y2 exclusive line) and
// redraws the body.
void pat_editor_set_selection(window* main_win, int x1, int y1, int x2, int y2);

// Frees the body's PC-keyboard channels and clears its brush highlight.
void pat_editor_clean_pc_keys(window* main_win);

int pat_editor_insert_btn_handler(void* user_data, window* win, window_manager* wm);
int pat_editor_backspace_btn_handler(void* user_data, window* win, window_manager* wm);
int pat_editor_delete_note_btn_handler(void* user_data, window* win, window_manager* wm);
int pat_editor_note_off_btn_handler(void* user_data, window* win, window_manager* wm);
int pat_editor_special_cmd_handler(void* user_data, window* win, window_manager* wm);
int pat_editor_edit_btn_handler(void* user_data, window* win, window_manager* wm);
int pat_editor_selection_btn_handler(void* user_data, window* win, window_manager* wm);
int pat_editor_panel_btn_handler(void* user_data, window* win, window_manager* wm);
int pat_editor_scroll_btn_handler(void* user_data, window* win, window_manager* wm);
int pat_editor_size_menu_handler(void* user_data, window* win, window_manager* wm);
int pat_editor_menu_btn_handler(void* user_data, window* win, window_manager* wm);
int pat_editor_redraw_handler(void* user_data, window* win, window_manager* wm);
int pat_editor_piano_resizer_handler(void* user_data, window* win, window_manager* wm);
int pat_editor_piano_header_handler(void* user_data, window* win, window_manager* wm);
int pat_editor_op_menu_handler(void* user_data, window* win, window_manager* wm);
int pat_editor_scale_bar_handler(void* user_data, window* win, window_manager* wm);
int pat_editor_scale_close_handler(void* user_data, window* win, window_manager* wm);

void piano_toggle_panel(window* piano, int value);

// Effect pop-up rows: code, text number (0 for "Delay"), highlighted.
struct pat_effect_row {
    uint8_t code;
    uint8_t highlighted;
};
constexpr int PAT_EFFECT_ROWS = 40;
extern const pat_effect_row pat_effect_rows[PAT_EFFECT_ROWS];
// A row of the effect pop-up chosen: the event under the cursor takes the
// effect code as one undo step (0x22 and 0x23 keep the controller number,
// the others clear it); nothing when the cursor lies outside the pattern.
void pat_editor_set_effect(pat_editor_data* f, int code);
// The Remap pre-scan: the first event of the selection whose module is
// non-zero and differs from from + 1 sets both values to its module - 1.
void pat_remap_scan(pat_editor_data* f, window* main_win);
