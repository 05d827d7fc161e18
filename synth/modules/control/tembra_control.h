// Control and utility module types (handlers of the network's type table).
#pragma once

#include <cstdint>

#include "synth/net/tembra.h"

intptr_t tembra_velocity2ctl(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_ctl2note(int slot, const tembra_event* e, tembra_net* net);

// Ctl2Note's outgoing pitch (30720 - note value; 256 per semitone).
int32_t ctl2note_pitch(const tembra_module* m);
