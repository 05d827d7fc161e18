// Effect module types (handlers of the network's type table) and the few
// state hooks their tests use.
#pragma once

#include <cstdint>

#include "synth/net/tembra.h"

intptr_t tembra_amplifier(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_compressor(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_dc_blocker(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_delay(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_distortion(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_echo(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_eq(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_fft(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_filter(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_filter2(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_flanger(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_lfo(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_loop(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_modulator(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_pitch_shifter(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_reverb(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_smooth(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_vibrato(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_vocal_filter(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_waveshaper(int slot, const tembra_event* e, tembra_net* net);

// The WaveShaper's curve actions (its window's buttons): the identity
// curve; four smoothing passes; a raw file of up to 256 unsigned 16-bit
// little-endian points, loaded (returns the points read, a shorter file
// changes only the first points; -1 when it cannot be opened) or saved
// (0, or -1).  Nothing happens without a full curve.
void tembra_waveshaper_reset_curve(int slot, tembra_net* net);
void tembra_waveshaper_smooth_curve(int slot, tembra_net* net);
int tembra_waveshaper_load_curve(int slot, const char* name, tembra_net* net);
int tembra_waveshaper_save_curve(int slot, const char* name, tembra_net* net);

// Random generator states (seeded from the clock at init), for repeatable
// sequences; null when the slot holds no such module.
uint32_t* tembra_distortion_noise_state(int slot, tembra_net* net);
uint32_t* tembra_lfo_random_state(int slot, tembra_net* net);
// Compressor level (which 0) or gain (which 1) history, 2048 bytes.
const uint8_t* tembra_compressor_history(int slot, tembra_net* net, int which);
// The FFT module's random seed, for repeatable random-phase sequences.
uint32_t* tembra_fft_seed(int slot, tembra_net* net);

// The Reverb's delay lengths (combs 0-7 left, 8-15 right; all-passes 0-3
// left, 4-7 right), the longest comb in use, the comb coefficients (x 1/256)
// and the largest comb entry; false when the slot holds no Reverb.
struct tembra_reverb_view {
    int32_t comb_len[16];
    int32_t allpass_len[8];
    int32_t longest;
    int32_t comb_b, comb_feedback;
    int64_t comb_peak;
};
bool tembra_reverb_probe(int slot, tembra_net* net, tembra_reverb_view* view);
