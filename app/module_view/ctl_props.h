// The "Controller properties" window: one controller of one module with a
// large value bar, the typed value, writing into the pattern, reset and
// randomise (one or all), and the controller's MIDI IN mapping with the
// Min/Max range that MIDI values cover.  Made on first use, hidden by
// "Close" or Escape, removed when a project is loaded or made.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

struct zintra_win_data;

struct ctl_props_data {
    window* win;
    window* main_win;
    zintra_win_data* main;
    window* bar;      // "ctl"
    window* value;    // "Controller value"
    window* write;    // "Write to pattern"
    window* reset;
    window* reset_all;
    window* randomize;
    window* randomize_all;
    window* midi;     // "MIDI IN" event selector
    window* min_bar;  // "Min"
    window* max_bar;  // "Max"
    window* close;
    int module;
    int ctl;
    uint64_t value_of;  // the module (its serial) whose value the value field shows
    int inner_ysize;
};

// The MIDI range word: event number in bits 0..15, minimum (0..100) in
// bits 17..23, maximum in bits 25..31.  Unsigned: 100 << 25 sets bit 31.
constexpr uint32_t ctl_props_range_word(int number, int min, int max) {
    return (uint32_t(number) & 0xFFFF) | ((uint32_t(min) & 0x7F) << 17) | ((uint32_t(max) & 0x7F) << 25);
}
constexpr int ctl_props_range_min(uint32_t word) { return int((word >> 17) & 0x7F); }
constexpr int ctl_props_range_max(uint32_t word) { return int((word >> 25) & 0x7F); }
// The MIDI IN word: type | channel << 8 | mode << 16.
constexpr uint32_t ctl_props_in_word(int type, int channel, int mode) {
    return (uint32_t(type) & 0xFF) | ((uint32_t(channel) & 0xFF) << 8) | ((uint32_t(mode) & 0xFF) << 16);
}

// Opens the window for the controller, or with refresh_only updates it
// (nothing when it was never made).
void show_ctl_props(int module, int ctl, window* main_win, int refresh_only);
void remove_ctl_props(window* main_win);
int is_ctl_props_visible(window* main_win);
int get_ctl_props_mod(window* main_win);
int get_ctl_props_ctl(window* main_win);
ctl_props_data* get_ctl_props_data(window* main_win);
// Records the selector's event and the Min/Max bars as one undo step.
void ctl_props_midi_map_action(ctl_props_data* p);
int ctl_props_win_handler(window_event* ev, window_manager* wm);
