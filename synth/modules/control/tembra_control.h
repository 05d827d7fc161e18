// Control and utility module types (handlers of the network's type table).
#pragma once

#include <cstdint>

#include "synth/net/tembra.h"

intptr_t tembra_velocity2ctl(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_ctl2note(int slot, const tembra_event* e, tembra_net* net);

// Ctl2Note's outgoing pitch (30720 - note value; 256 per semitone).
int32_t ctl2note_pitch(const tembra_module* m);
intptr_t tembra_pitch2ctl(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_gpio(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_feedback(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_sound2ctl(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_adsr(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_glide(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_pitch_detector(int slot, const tembra_event* e, tembra_net* net);

// Glide's target for a note of pitch p: transposed by Octave, Pitch and
// the frequency ratio (a Glide module's record).
int32_t glide_target(const tembra_module* m, int32_t p);
// A Pitch Detector's note value (256 per semitone, 0 = C0) for a
// frequency, and the text its module box shows ("A4 440.5").
int32_t pitch_detector_freq_to_note(const tembra_module* m, float freq);
const char* pitch_detector_status(const tembra_module* m);
// What a Pitch Detector's window shows: the note text (terminated), the
// note value, frequency and range last shown; false for another type.
struct pitch_detector_shown {
    char note[9];
    int32_t note_value;
    float freq, lowest, highest;
};
bool pitch_detector_view(tembra_module* m, pitch_detector_shown* out);

// The own windows of the control types.
struct window_event;
struct window_manager;
int adsr_gui_handler(window_event* ev, window_manager* wm);
int ctl2note_gui_handler(window_event* ev, window_manager* wm);
int pitch2ctl_gui_handler(window_event* ev, window_manager* wm);
int velocity2ctl_gui_handler(window_event* ev, window_manager* wm);
int pitch_detector_gui_handler(window_event* ev, window_manager* wm);
int sound2ctl_gui_handler(window_event* ev, window_manager* wm);
// Sound2Ctl's option menu line `line` (0 "Record values", 1 "Send only
// changed values"): toggles the option through the set-controller command
// at once; nothing for another line.
void sound2ctl_options_toggle(int slot, tembra_net* net, int line);
// The texts of the Ctl2Note window for note value n (256 a semitone, 0 =
// C0) and its Range; a line not drawn is left empty.
void ctl2note_gui_lines(int32_t n, int32_t range, char lines[3][128]);
// The texts of the Pitch Detector window (the range line empty when no
// range is known); returns the line count.
int pitch_detector_gui_lines(const pitch_detector_shown& s, int32_t finetune, char lines[6][160]);
// ADSR's stage curve: 16 segments from (x, y0) over `span` pixels to y1.
void adsr_draw_curve(int x, int span, int y0, int y1, uint16_t color, int shape, window_manager* wm);

// MetaModule (a whole project inside a module; tembra_metamodule.h).
intptr_t tembra_metamodule(int slot, const tembra_event* e, tembra_net* net);
// Loads a project file (by name, or from an open descriptor) into the
// MetaModule's inner engine: 0, the loader's error code, or -1.
int metamodule_load(const char* name, int fd, int slot, tembra_net* net);
void metamodule_update_flags(int slot, tembra_net* net);
void metamodule_play_mode_changed(int slot, int old_mode, tembra_net* net);
void metamodule_update_ctl_name(int slot, int n, tembra_net* net);
// Rebuilds every user controller from its link and name chunk.
void metamodule_rebuild_user_ctls(int slot, tembra_net* net);
void metamodule_copy_user_ctl(int slot, int to, int from, tembra_net* net);
int metamodule_swap_user_ctls(int slot, int a, int b, tembra_net* net);

// Whole hertz of a pitch, as Pitch2Ctl sends it in frequency mode.
uint32_t pitch2ctl_freq(int32_t pitch);

// GPIO's data record: the seven controller words, then the pins in use
// (-1 none) and the input pin's note state (kept for a pin back end).
struct gpio_data {
    int32_t ctl[7];
    int32_t out_pin, in_pin;
    tembra_event ev;
    uint8_t in_changed;
};

// ------------------------------------------------ MultiCtl and MultiSynth

intptr_t tembra_multictl(int slot, const tembra_event* e, tembra_net* net);

// MultiCtl's output table (chunk 0): 16 entries of 32 bytes, little-endian
// min, max, controller code and flags (bit 0: same destination as the
// entry before); its curve (chunk 1): 257 points, u16 little-endian.
constexpr int MULTICTL_ENTRIES = 16, MULTICTL_ENTRY_SIZE = 32, MULTICTL_POINTS = 257;
constexpr uint32_t MULTICTL_TABLE_BYTES = MULTICTL_ENTRIES * MULTICTL_ENTRY_SIZE, MULTICTL_CURVE_BYTES = 514;

// The value 0..32768 sent for `input` through one table entry, with the
// module's gain, quantization and offset (curve null: no curve).
int32_t multictl_map_value(int32_t input, const uint8_t* curve, const uint8_t* entry, int slot, tembra_net* net);
// Sends `input` through every entry of the table to its destination.
void multictl_send(int slot, tembra_net* net, int32_t input, int offset);
// Editing operations of the window.  "+"/"-" of an entry: with flags bit 0
// the entry is removed, otherwise it is doubled onto the same destination
// (under the host's sound lock).
void multictl_toggle_entry(int slot, tembra_net* net, int entry);
void multictl_curve_reset(int slot, tembra_net* net);
void multictl_curve_smooth(int slot, tembra_net* net);
// Points from..to (either order) get `value`, repeated every `period`
// points (0: once); nothing when an end is negative.
void multictl_curve_set(int slot, tembra_net* net, int from, int to, int value, int period);
// A pen stroke from point (last, last_value) to (index, value): the
// points between are set along a straight line.
void multictl_curve_line(int slot, tembra_net* net, int last, int32_t last_value, int index, int32_t value);
// Raw curve files: 257 u16 little-endian points, no header.  Load reads
// what the file holds (a short file changes only its points).  Results:
// 0, or -1 when the file cannot be opened.
int multictl_curve_load(int slot, tembra_net* net, const char* name);
int multictl_curve_save(int slot, tembra_net* net, const char* name);

intptr_t tembra_multisynth(int slot, const tembra_event* e, tembra_net* net);

// MultiSynth's curves: 0 velocity by note (chunk 0, 128 bytes), 1 velocity
// by velocity (chunk 2, 257 bytes), 2 the scale (chunk 3, 128 u16 LE).
void multisynth_reset_curve(int curve, int slot, tembra_net* net);
// The entry at `pos` (0 outside the curve); with `write` stores `value`.
int32_t multisynth_curve_value(int curve, int slot, tembra_net* net, int pos, int32_t value, bool write);
// Marks a curve as edited: it is saved and curve 3 becomes the scale.
void multisynth_mark_curve(int curve, int slot, tembra_net* net);
uint8_t* multisynth_get_curve(int curve, uint32_t* size, int slot, tembra_net* net);
// Option bytes 0..3 (static C5, zero velocity, shown curve, trigger) and
// the option flags word, as the render sees them.
int multisynth_option(int byte, int slot, tembra_net* net);
uint32_t multisynth_option_flags(int slot, tembra_net* net);
// Pitch and velocity of the sounding voices (at most max): their count.
int multisynth_voices(int slot, tembra_net* net, int32_t* pitch, int32_t* velocity, int max);
