// The pattern editor: the frame "Editor" (scroll bars, buttons, menu, state
// file) and its body "Editor (internal window)", which shows the current
// pattern as columns of tracks around a fixed cursor line and holds the
// cursor, the selection and the pen state.
//
// The cursor line is the value of the frame's vertical scroll bar; the
// first visible track is the value of the horizontal one.  Other windows
// read and move the cursor and the selection only through the accessors
// below.  Everything here runs on the main thread.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

struct zintra_win_data;
struct zintra_engine;
struct zintra_pattern;
struct zintra_pattern_event;
struct dialog_item;

// Event fields: 0 note, 1 velocity, 2 module, 3 controller byte, 4 effect
// byte, 5 value high byte (XX), 6 value low byte (YY), 7 the whole value.
enum : int {
    PAT_FIELD_NOTE = 0,
    PAT_FIELD_VEL = 1,
    PAT_FIELD_MOD = 2,
    PAT_FIELD_CTL = 3,
    PAT_FIELD_EFF = 4,
    PAT_FIELD_XX = 5,
    PAT_FIELD_YY = 6,
    PAT_FIELD_XXYY = 7,
};
constexpr int PAT_COLUMNS = 7;        // columns drawn per track
constexpr int PAT_BACKUP_TRACKS = 32;  // tracks with pen backups and sounding bits
constexpr int PAT_PC_CHANNELS = 32;
constexpr int PAT_SCALE_MIN = 128;
constexpr int PAT_SCALE_MAX = 4096;

// The frame's record (data of the window "Editor").
struct pat_editor_data {
    window* win;
    window* main_win;
    zintra_win_data* main;
    char* menu_text;
    window* hbar;  // "H Scroll": first visible track
    window* vbar;  // "V Scroll": the cursor line
    window* body;  // "Editor (internal window)"
    window* piano_resizer;
    window* piano;
    window* icon;
    window* scale_bar;
    window* scale_close;
    window* sel_btn;
    window* edit_btn;
    window* note_off_btn;
    window* delete_btn;
    window* special_btn;
    window* menu_btn;
    window* insert_btn;
    window* backspace_btn;
    window* edit_step_btn;
    uint8_t touch_panel_shown;
    window* touch_panel_btn;
    window* touch_btns[6];
    window* btn_list[8];
    window* props_win;
    window* transp_win;
    window* interp_win;
    window* shift_win;
    int blink_timer;  // -1 none
    int blink_counter;
    window* remap_dlg;
    dialog_item* remap_items;  // the five items of the remapping dialog
    int remap_from, remap_to;
    uint8_t button_origin;
    window* icon_editor_win;    // the icon editor's decorated window
    window* icon_editor_inner;  // its "Icon editor (inner)" window
};

// The body's record (data of "Editor (internal window)").
struct pat_body_data {
    window* win;
    window* main_win;
    zintra_win_data* main;
    uint8_t setup_pending;
    int scale;         // text scale, 256 = 100 %, kept within 128..4096
    int linenum_xsize;  // pixels of the line-number column, 0 hidden
    int char_xsize;
    int track_xsize;  // (chars_per_track + 1) * char_xsize
    int chars_per_track;
    int line_ysize;
    uint8_t col_xsize[PAT_COLUMNS];  // characters of each column
    uint8_t add_cols_hidden;         // controller, effect, XX and YY not shown
    int tool_track;
    int tool_cell[2];  // track, line of the last tool cell (-1 none)
    zintra_pattern_event* backups[PAT_BACKUP_TRACKS];
    uint8_t tracks_changed;
    uint8_t drag_mode;  // bit 0: a pen drag moves the cursor; bit 1: middle-button drag
    int drag_start_line, drag_start_track, drag_start_char;
    int cursor_track;
    int cursor_char;
    uint8_t shift_anchor;
    uint8_t sel_begin_pending;
    int sel_x1, sel_y1, sel_x2, sel_y2;  // x2 inclusive, y2 exclusive; none when y1 = y2
    int pen_cell[2];  // character index and line under the pen at the last press
    int press_x, press_y;
    uint8_t pen_dragged;
    uint8_t pen_down;
    uint8_t bring_cursor_into_view;
    uint8_t brush_playing;
    int8_t brush_hl_track;  // negative: whole line; -1 with no line: none
    int brush_hl_line;      // -1 none
    uint32_t pc_channels[PAT_PC_CHANNELS];  // key code | (note + 1) << 16, 0 free
    uint16_t c_bg, c_text, c_ln, c_ctl, c_eff, c_val;
    uint8_t note_opacity;
    uint16_t c_vel_low, c_level, c_cursor;
    int bg_darkness;  // 0 white .. 255 black
    int pinch_scale, pinch_distance;
    int p1_x, p1_y;  // first pointer, for the pinch
};

// Four bytes of a cursor character: field, field width, first character of
// the field, digit inside the field.
struct pat_field_pos {
    uint8_t field, width, first, digit;
};

// ----------------------------------------------------------- event fields

int pat_event_get_field(const zintra_pattern_event* ev, int field);
void pat_event_set_field(zintra_pattern_event* ev, int field, int value);
// Clears every field whose bit is 0 in keep_mask (bit n = field n, bit 7 the
// whole value).
void pat_event_clear_fields(zintra_pattern_event* ev, uint32_t keep_mask);
void pat_event_copy(zintra_pattern_event* dest, const zintra_pattern_event* src);
zintra_pattern_event* pat_event_at(int slot, int track, int line, zintra_engine* e);

int hex_digits_count(uint32_t v);
int dec_digits_count(int v);
// The description of an effect code, or null for an unnamed code.
const char* pat_effect_name(int effect);
// The effect's XX and YY form one 16-bit parameter (also for any event with
// a controller number).
bool pat_effect_one_param(int effect);
bool pat_event_one_param(const zintra_pattern_event* ev);

// a × c / b to the nearest integer, halves away from zero; when b < c the
// result is raised by one if b × result / c is still below a (so that the
// way back gives a again).  0 for b = 0.
int rescale_rounded(int a, int b, int c);

// ---------------------------------------------------------- cursor model

// The body's record from the main window, or null.
pat_body_data* pat_body_of(window* main_win);
// Recomputes column widths, characters per track and track width from the
// module count and the hidden-columns flag (character width and line height
// are set by the drawing).
void pat_body_update_columns(pat_body_data* b, int module_count);
// The field of a cursor character under the body's column widths.
pat_field_pos pat_body_field(const pat_body_data* b, int c);
// Clamps a scale to 128..4096.
int pat_clamp_scale(int scale);

// The cursor line (value of the vertical bar; 0 without the frame).
int pat_cursor_line(window* main_win);
int pat_first_track(window* main_win);

void get_cursor_position(window* main_win, int* track, int* character, int* line);
void get_pat_editor_info(int* slot, zintra_pattern** pattern, int* track, int* line, window* main_win);
void set_cursor_position2(window* main_win, int slot, int track, int character, int line);
void set_cursor_position(window* main_win, int slot, int x, int y);
// 0, or -1 without a current pattern: the selection normalised, x2 and y2
// exclusive, clamped to the pattern.
int get_pat_selected_region(int* x1, int* y1, int* x2, int* y2, window* main_win);
// Zeros when the window is not the main window or c lies outside the track.
void cursor2field(uint8_t out[4], window* main_win, int c);
// The absolute character index under a body x (gap cells move to the next
// track's first character), clamped to the pattern's tracks.
int pat_body_char_index(const pat_body_data* b, int x, int first_track, int tracks);

void pat_editor_show_edit_step(pat_editor_data* frame);

// ---------------------------------------------------------------- window

int pat_body_handler(window_event* ev, window_manager* wm);
// Reads the configured colours (defaults from the theme).
void pat_body_load_colors(pat_body_data* b, window_manager* wm);
