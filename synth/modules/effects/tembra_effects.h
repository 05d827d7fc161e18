// Effect module types (handlers of the network's type table) and the few
// state hooks their tests use.
#pragma once

#include <cstdint>
#include <span>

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
intptr_t tembra_filter_pro(int slot, const tembra_event* e, tembra_net* net);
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

// The own windows of Filter Pro ("Filter2 GUI"), the Compressor and the
// WaveShaper.
struct window;
struct window_event;
struct window_manager;
int filter_pro_gui_handler(window_event* ev, window_manager* wm);
int compressor_gui_handler(window_event* ev, window_manager* wm);
int waveshaper_gui_handler(window_event* ev, window_manager* wm);

// The WaveShaper's curve actions (its window's buttons): the identity
// curve; four smoothing passes; a raw file of up to 256 unsigned 16-bit
// little-endian points, loaded (returns the points read, a shorter file
// changes only the first points; -1 when it cannot be opened) or saved
// (0, or -1).  Nothing happens without a full curve.
void tembra_waveshaper_reset_curve(int slot, tembra_net* net);
void tembra_waveshaper_smooth_curve(int slot, tembra_net* net);
int tembra_waveshaper_load_curve(int slot, const char* name, tembra_net* net);
int tembra_waveshaper_save_curve(int slot, const char* name, tembra_net* net);
// A curve file's points: little-endian pairs of bytes from the start, at
// most 256, an odd last byte ignored; returns the points written.
int waveshaper_curve_parse(std::span<const uint8_t> bytes, uint16_t* points);
// The 256 points (read and written by the window as single relaxed 16-bit
// accesses, as the render reads them), or null without a full curve.
uint16_t* tembra_waveshaper_curve(int slot, tembra_net* net);
// The window's wanted height (buttons, gap, six controls).
int waveshaper_gui_wanted_ysize(window* win);

// What Filter Pro's response window reads of its filter: the rate the
// coefficients were designed for (0 before the first design), the type
// word (type bits 0-4, stages bits 7-10), the flags (bit 0 single stage)
// and the current coefficients.  False when the slot holds no Filter Pro.
struct filter_pro_view {
    int32_t rate;
    uint32_t type_word, flags;
    double a1, a2, b0, b1, b2;
};
bool tembra_filter_pro_view(int slot, tembra_net* net, filter_pro_view* out);
// Magnitude of the response at f Hz, raised to the stage count unless the
// filter runs one stage; 1 when no rate is known yet.
double filter_pro_response(const filter_pro_view* s, double f);

// Random generator states (seeded from the clock at init), for repeatable
// sequences; null when the slot holds no such module.
uint32_t* tembra_distortion_noise_state(int slot, tembra_net* net);
uint32_t* tembra_lfo_random_state(int slot, tembra_net* net);
// Compressor level (which 0) or gain (which 1) history, 2048 bytes.
const uint8_t* tembra_compressor_history(int slot, tembra_net* net, int which);
// The histories' next write position (0..2047), or -1 without a Compressor.
int32_t tembra_compressor_history_pos(int slot, tembra_net* net);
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
