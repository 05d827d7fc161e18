// The module properties window: name, finetune, relative note, MIDI IN and
// OUT, bank and program, colour, layer, position and scale of the current
// module.  Every edit except MIDI OUT, bank and program is an undo step.
// The window is made once, kept in the module view's record and hidden by
// "Close", "Delete" or Escape.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

struct zintra_win_data;
struct tembra_module;

struct module_props_data {
    window* win;
    window* host;
    zintra_win_data* main;
    window* name;
    window* finetune;
    window* relative_note;
    window* midi_in;
    window* midi_out;
    window* bank;
    window* prog;
    window* xpos;
    window* ypos;
    window* scale;
    window* visualizer;
    window* close;
    window* del;
    window* info;
    window* color;
    window* layer;
    int32_t inner_ysize;
    int32_t saved_finetune, saved_relative_note, saved_scale;
};

struct module_color_data {
    window* win;
    window* host;
    zintra_win_data* main;
    int32_t start_x;
    int32_t start_index;
    int32_t shown_index;
    uint8_t dragging;
    uint8_t recorded;
};

struct module_layer_data {
    window* win;
    window* host;
    zintra_win_data* main;
    int32_t start_x;
    int32_t start_layer;
    int32_t offset;  // sub-cell drag offset
    int32_t shown_layer;
    uint8_t dragging;
    uint8_t recorded;
};

void show_module_props(window* main_win);
void remove_module_props(window* main_win);
int module_props_win_handler(window_event* ev, window_manager* wm);
int module_color_handler(window_event* ev, window_manager* wm);
int module_layer_handler(window_event* ev, window_manager* wm);

// Pure parts, shared with the tests.
// The palette index of an RGB colour, 128 when it is not in the palette.
int module_color_index(const uint8_t* rgb);
// The RGB555 colour of a palette entry (index & 127).
uint16_t module_palette_color(int index);
// Stored scale (256 = 100 %) of a bar value in per cent, at least 1.
int module_scale_of_percent(int percent);
// The per cent shown for a stored scale.
int module_percent_of_scale(int scale);
// MIDI IN word of mode (0 when selected, 1 always, 2 never) and channel (-1 any).
uint32_t module_midi_in_word(int mode, int channel);
int module_midi_in_mode(uint32_t word);
int module_midi_in_channel(uint32_t word);
// Name cut to the module's field: at most 32 bytes, never inside a UTF-8
// sequence.  Writes into out (33 bytes).
void module_props_cut_name(const char* text, char* out);
// Colour picker: the index after a drag of dx pixels with cells w wide.
int module_color_drag_index(int start_index, int dx, int w);
// Layer picker: the layer and the sub-cell offset after a drag of dx.
int module_layer_drag(int start_layer, int dx, int w, int* offset);
