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
