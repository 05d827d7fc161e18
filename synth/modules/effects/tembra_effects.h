// Effect module types (handlers of the network's type table) and the few
// state hooks their tests use.
#pragma once

#include <cstdint>

#include "synth/net/tembra.h"

intptr_t tembra_amplifier(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_compressor(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_dc_blocker(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_distortion(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_eq(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_fft(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_filter(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_filter2(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_lfo(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_modulator(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_smooth(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_vocal_filter(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_waveshaper(int slot, const tembra_event* e, tembra_net* net);

// Random generator states (seeded from the clock at init), for repeatable
// sequences; null when the slot holds no such module.
uint32_t* tembra_distortion_noise_state(int slot, tembra_net* net);
uint32_t* tembra_lfo_random_state(int slot, tembra_net* net);
// Compressor level (which 0) or gain (which 1) history, 2048 bytes.
const uint8_t* tembra_compressor_history(int slot, tembra_net* net, int which);
// The FFT module's random seed, for repeatable random-phase sequences.
uint32_t* tembra_fft_seed(int slot, tembra_net* net);
