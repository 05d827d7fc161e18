// The on-screen musical keyboard "mpiano" (in the pattern editor) and
// "ppiano" (in the file previews): up to ten pointers, Classic, Uniform and
// Free layouts in stacked rows, octave controls, a strip of brush buttons
// and a velocity bar, and a digit pad while the pattern cursor stands on a
// value column in edit mode.  Every touch becomes a keyboard event through
// send_kbd_event.  Main thread only.
#pragma once

#include <cstdint>

#include "app/core/brush.h"
#include "engine/wm/wm.h"
#include "synth/project/zintra.h"

constexpr int PIANO_POINTERS = 10;
constexpr uint32_t PIANO_NONE = 0xFFFFFF;  // no note or pitch
constexpr int PIANO_MAX_NOTE = 119;
constexpr int PIANO_EVENT_STRIP = 34;  // toggles the strip

enum : int { PIANO_CLASSIC = 0, PIANO_UNIFORM = 1, PIANO_FREE = 2 };
// Touch states of a pointer; 16 + t: track t of the brush.
enum : int8_t { PIANO_TOUCH_NONE = 0, PIANO_TOUCH_KEY = 1, PIANO_TOUCH_PAD = 2, PIANO_TOUCH_BRUSH = 3,
                PIANO_TOUCH_TRACK = 16 };
constexpr int PIANO_STRIP_ON = 8;  // added to a strip arrangement while the strip shows

struct piano_settings {
    int8_t layout;          // 0..2
    int8_t rows;            // 1..4
    int8_t row_shift;       // 1..48 semitones
    int16_t key_width_pct;  // 0..200
    uint8_t fixed_key_width;
    uint8_t color_inversion;
    uint8_t auto_repeat;
};
constexpr piano_settings PIANO_DEFAULTS{0, 1, 12, 100, 0, 0, 1};

struct piano_data {
    window* win;
    window* main_win;
    zintra_win_data* main;
    window* octave_down_btn;
    window* octave_up_btn;
    window* octave_menu_btn;
    window* brush_menu_btn;
    window* draw_btn;
    window* velocity_bar;
    window* play_btn;
    window* edit_btn;
    window* copy_evt_btn;
    window* copy_line_btn;
    window* paste_btn;
    int8_t touch_state[PIANO_POINTERS];
    uint32_t touch_note[PIANO_POINTERS];
    uint32_t touch_sent[PIANO_POINTERS];
    int32_t touch_start_x[PIANO_POINTERS];
    zintra_brush* touch_brush[PIANO_POINTERS];
    int32_t touch_bend[PIANO_POINTERS];
    uint8_t is_preview;
    int32_t pad_digit;
    int32_t pad_repeat_digit;
    int32_t pad_preview_x;
    uint8_t brush_edit;
    uint8_t blink_phase;
    int32_t blink_timer;
    uint8_t strip_wanted;
    uint8_t strip_shown;
    piano_settings set;
    int32_t strip_height;
    int32_t key_width;
    int32_t row_height;
    int32_t octave_width;
    uint8_t buttons_shown;
    int32_t strip_layout;
    int32_t strip_layout_wanted;
    zintra_kbd_event repeat_event;
    uint32_t repeat_key;
    int32_t repeat_timer;
    uint32_t repeat_start;
};

int piano_handler(window_event* ev, window_manager* wm);

// ------------------------------------------------------------ settings

// Every field kept within its range.
piano_settings piano_settings_clamp(piano_settings s);
// The settings of a piano window name from the configuration (defaults for
// a name longer than 32 characters).
piano_settings piano_settings_read(const char* name);
// Writes the seven keys (removed at their defaults) and saves the file.
void piano_settings_write(const char* name, const piano_settings& s);
void open_piano_kbd_settings(piano_data* p);
int piano_settings_dialog_handler(void* user_data, window* win, window_manager* wm);

// ------------------------------------------------------------ geometry

// Key kind per semitone (Classic: 1 white with black on the right, 2 black,
// 3 white between blacks, 4 white with black on the left; 0 a plain key)
// and x offsets in half key widths.
int piano_key_kind(int layout, int semitone);
int piano_key_offset(int layout, int semitone);
// Key width, row height, octave width, strip and its arrangement for a
// window of w x h.
void piano_calc_layout(piano_data* p, int w, int h, window_manager* wm);
// The note (Free: the pitch) under a window point, or PIANO_NONE.
uint32_t piano_hit(const piano_data* p, int x, int y, int w, int h, window_manager* wm);
// The first note of row r.
int piano_row_first_note(const piano_data* p, int octave, int row);

// ----------------------------------------------------------- digit pad

struct piano_pad {
    int keys;      // 0: no pad; 10 or 16
    int per_row;   // keys in a row
    int rows;      // 1 or 2
};
// The pad the piano shows now (keys 0 when it shows keys).
piano_pad piano_pad_of(const piano_data* p);
// The digit under a window point, or -1.
int piano_pad_hit(const piano_pad& pad, int x, int y, int w, int h);

// ------------------------------------------------------------ drawing

void piano_draw(piano_data* p, window_manager* wm);

// ------------------------------------------------------------- shared

int piano_set_octave(window* main_win, int value, int relative, int redraw);
void piano_menu_set_octave_for_all(window* main_win, int redraw);
void piano_redraw_all(window* main_win);
void piano_add_window(window* win, window* main_win);
void piano_remove_window(window* win, window* main_win);
int piano_octave_down_handler(void* user_data, window* win, window_manager* wm);
int piano_octave_up_handler(void* user_data, window* win, window_manager* wm);
int piano_octave_menu_handler(void* user_data, window* win, window_manager* wm);
int piano_key_repeat_handler(void* user_data, wm_timer* timer, window_manager* wm);
int piano_velocity_handler(void* user_data, window* win, window_manager* wm);
int piano_draw_tbar_handler(void* user_data, window* win, window_manager* wm);
int piano_edit_btn_handler(void* user_data, window* win, window_manager* wm);
int piano_edit_timer(void* user_data, wm_timer* timer, window_manager* wm);
// Toggles the strip and clears the brush flags (event 34).
void piano_toggle_strip(piano_data* p);
