// Generator module types (handlers of the network's type table) and the
// state hooks their tests use.
#pragma once

#include <atomic>
#include <cstdint>

#include "synth/net/tembra.h"

intptr_t tembra_kicker(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_fm(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_input(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_generator(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_drumsynth(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_fm2(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_spectravoice(int slot, const tembra_event* e, tembra_net* net);

// TEMPORARY: the application shell's flag, set while the built-in template
// project loads (SpectraVoice then limits its spectrum resolution).  Defined
// here until the shell lands.
extern std::atomic<int> loading_builtin_template;
