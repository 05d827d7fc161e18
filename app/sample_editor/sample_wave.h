// The waveform panel of the Samples tab: view arithmetic, the column peak
// cache, painting, the unit texts and the view settings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/sample_editor/sample_editor.h"

// "smped_opt": which cursor and selection texts are shown.
constexpr int SAMPLE_VIEW_OPT_BITS = 10;
constexpr int SAMPLE_VIEW_OPT_DEFAULT = 3;
int sample_editor_view_options();
// Stores the options in memory and in the configuration (removed at the
// default) and saves the configuration file.
void sample_editor_set_view_options(int opt);

// View reset for a sample of `length` frames in a panel `width` pixels wide.
void sample_editor_reset_view(sample_editor_view* view, uint32_t length, int width);
// The zoom step of the "-"/"+" buttons and the wheel (direction -1 out,
// +1 in) about `anchor` pixels from the middle.
void sample_editor_zoom_step(sample_editor_view* view, int direction, int anchor, uint32_t length, int width);

// Minimum and maximum per column and channel (16-bit scale) of the frames
// first_frame + floor(c * zoom / 32) .. for columns first_column ..
// end_column - 1, written from cache[0]; long columns examined every
// `step`-th frame.  frames_per_column 0: max(1, zoom / 32).
void sample_editor_build_peaks(uint32_t length, const uint8_t* frames, int16_t* cache, int64_t first_frame,
                               int first_column, int end_column, int channels, int sample_type,
                               int frames_per_column, int step, int32_t zoom);

// One paint step at panel point (x, y) in a waveform area `height` high.
void sample_editor_paint(uint8_t* header, uint8_t* frames, sample_editor_view* view, int continuing, int x, int y);
void sample_editor_paint_at(const sample_descriptor& d, sample_editor_view* view, int continuing, int x, int y,
                            int height);

// Unit texts of a frame count.
void sample_editor_time_text(char* buf, size_t size, int64_t frames, int rate);
void sample_editor_ticks_text(char* buf, size_t size, int64_t frames, int rate, tembra_net* net, sampler_data* data);
void sample_editor_lines_text(char* buf, size_t size, int64_t frames, int rate, tembra_net* net, sampler_data* data);
// The cursor (pos 0) and selection (pos 1) texts after "smped_opt".
void sample_editor_selection_texts(char* cursor, char* sel, size_t size, int opt, int32_t sel_start, int32_t sel_len,
                                   uint32_t length, uint32_t start_pos, int rate, tembra_net* net,
                                   sampler_data* data);
// A note's name ("C5", "c5" for C#5; "??" outside 0..119).
void sample_editor_note_name(char* buf, int note);

// Keyboard selection on or off (as the keys select_begin / select_end).
void sample_editor_toggle_kbd_select(sample_editor_view* view);

int sample_editor_scroll_handler(void* user_data, window* bar, window_manager* wm);
int sample_editor_menu_btn_handler(void* user_data, window* btn, window_manager* wm);
int sample_editor_play_handler(void* user_data, window* btn, window_manager* wm);
int sample_editor_zoom_btn_handler(void* user_data, window* btn, window_manager* wm);
int sample_editor_select_btn_handler(void* user_data, window* btn, window_manager* wm);
void sample_editor_pinch_begin(window_event* ev, sample_editor_view* view);
void sample_editor_pinch_move(window_event* ev, sample_editor_view* view);
void sample_editor_draw_label(const char* text, int x, int y, int bottom, window* panel);
int sample_editor_settings_handler(void* user_data, window* dialog, window_manager* wm);

// The waveform area's height (the scroll bar's top) of a panel.
int sample_editor_wave_height(const sample_editor_view* view);
