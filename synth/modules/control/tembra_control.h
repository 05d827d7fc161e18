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
