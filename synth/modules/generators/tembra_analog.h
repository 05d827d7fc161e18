// Analog generator: the records of the virtual-analog voice (two
// oscillators, noise, a state-variable filter with its envelope, a volume
// envelope) and the oscillator routines the render drives.
#pragma once

#include <cstdint>

#include "synth/modules/generators/tembra_gen.h"

struct tembra_net;

constexpr int ANALOG_VOICES = 32;
constexpr int ANALOG_CTLS = 22;
constexpr int ANALOG_OPTIONS = 14;
constexpr int ANALOG_SPAN = 64;  // frames between control updates

// Controller numbers (fixed: files, patterns and the MIDI import use them).
enum : int {
    ANALOG_VOLUME,
    ANALOG_WAVEFORM,
    ANALOG_PANNING,
    ANALOG_ATTACK,
    ANALOG_RELEASE,
    ANALOG_SUSTAIN,
    ANALOG_EXP_ENVELOPE,
    ANALOG_DUTY,
    ANALOG_OSC2,
    ANALOG_FILTER,
    ANALOG_FREQ,
    ANALOG_RESONANCE,
    ANALOG_EXP_FREQ,
    ANALOG_F_ATTACK,
    ANALOG_F_RELEASE,
    ANALOG_F_ENVELOPE,
    ANALOG_POLYPHONY,
    ANALOG_MODE,
    ANALOG_NOISE,
    ANALOG_OSC2_VOLUME,
    ANALOG_OSC2_MODE,
    ANALOG_OSC2_PHASE,
};

// Option bytes of chunk 1, and the controller that sets byte k: 126 - k.
enum : int {
    ANALOG_OPT_ENV_KEY,         // volume envelope scaling per key
    ANALOG_OPT_FENV_KEY,        // filter envelope scaling per key
    ANALOG_OPT_VOLUME_KEY,      // volume scaling per key
    ANALOG_OPT_FREQ_KEY,        // filter freq. scaling per key
    ANALOG_OPT_VEL_FREQ,        // velocity-dependent filter frequency
    ANALOG_OPT_HALF_FREQ,       // one octave down
    ANALOG_OPT_NO_GLIDE,        // 1: pitch changes jump (stored inverted)
    ANALOG_OPT_FREQ_KEY_REV,    // filter freq. scaling per key, reversed
    ANALOG_OPT_RETAIN_PHASE,
    ANALOG_OPT_RANDOM_PHASE,
    ANALOG_OPT_NOTE_FREQ,       // filter freq. = note freq.
    ANALOG_OPT_VEL_RESONANCE,   // velocity-dependent filter resonance
    ANALOG_OPT_TRUE_ZERO,       // true zero attack/release
    ANALOG_OPT_FINE_STEP,       // keep the two low bits of the phase step
};
constexpr int ANALOG_OPTION_CTL_FIRST = 113;
constexpr int ANALOG_OPTION_CTL_LAST = 126;

enum : int {
    ANALOG_W_TRIANGLE,
    ANALOG_W_SAW,
    ANALOG_W_SQUARE,
    ANALOG_W_NOISE,
    ANALOG_W_DRAWN,
    ANALOG_W_SIN,
    ANALOG_W_HSIN,
    ANALOG_W_ASIN,
    ANALOG_W_DRAWN_SPLINE,
    ANALOG_W_NOISE_SPLINE,
    ANALOG_W_WHITE,
    ANALOG_W_PINK,
    ANALOG_W_RED,
    ANALOG_W_BLUE,
    ANALOG_W_VIOLET,
    ANALOG_W_GREY,
    ANALOG_W_HARMONICS,
    ANALOG_W_COUNT,
};

struct analog_osc {
    uint64_t phase;
    uint64_t step;
    int32_t pitch;
    int32_t target_pitch;
    int32_t glide_step;
    uint32_t seed;
    int32_t noise_state[5];
};

struct analog_voice {
    int32_t playing;
    int32_t id;
    int32_t velocity;          // 256 = full
    int32_t env_level;         // 0..0x2000000
    int32_t gate;
    int32_t osc_tick;          // 0..63
    int32_t filter_env_level;  // 0..0x2000000
    int32_t filter_gate;
    int32_t filter_tick;       // 0..63
    int32_t cutoff_state;      // Hz x 256
    int32_t resonance_state;   // x 256
    uint8_t filter_init;
    int32_t filter_state[2][3];  // per stage: band, low, previous half-step output
    analog_osc osc[2];
    int16_t last_sample;
    uint8_t no_tail;
    int32_t tail_level;
    int16_t tail_sample;
    int32_t gain_state[2][2];         // per channel: value, remainder
    int32_t osc2_volume_state[2];
    uint8_t just_started;
    int32_t local_volume;
    int32_t local_waveform;           // -1: the module's
    int32_t local_pan;
    int32_t local_duty;               // -1: the module's
    int32_t local_filter_type;        // -1: the module's
    int32_t local_filter_freq;
    int32_t local_filter_resonance;
    tembra_gen_tap tap;
};

struct analog_data {
    int32_t ctls[ANALOG_CTLS];  // controller value words, by controller number
    tembra_net* net;
    analog_voice voices[ANALOG_VOICES];
    uint8_t silent;
    const int8_t* noise_table;
    int8_t drawn[32];           // drawn waveform; harmonic amplitudes
    uint8_t drawn_changed;
    uint8_t* options;           // chunk 1, ANALOG_OPTIONS bytes (null until set up)
    int32_t next_voice;
    const uint8_t* half_sine;
    uint32_t noise_seed;
    uint32_t phase_seed;
    int32_t smooth_k;
    int32_t smooth_c;
    int16_t osc2_buf[ANALOG_SPAN];
};

// Catmull-Rom through p0..p3 at t (13 fraction bits).
inline int64_t analog_catmull_rom(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t t) {
    const int64_t c3 = (3 * int64_t(p1 - p2) + (p3 - p0)) >> 1;
    const int64_t c2 = p0 + 2 * int64_t(p2) - ((5 * int64_t(p1) + p3) >> 1);
    const int64_t c1 = int64_t(p2 - p0) >> 1;
    return p1 + ((t * (c1 + ((t * (c2 + ((t * c3) >> 13))) >> 13))) >> 13);
}

// A controller value clamped to its range (files may hold any value).
int32_t analog_ctl(const analog_data* d, int ctl);
bool analog_option(const analog_data* d, int option);
// The waveform and duty cycle a voice plays (its local ones when set).
int analog_voice_waveform(const analog_data* d, const analog_voice* v);
// Phase shift of a phase offset (32768 = one cycle) for waveform w.
int analog_wave_shift(int w);
// log2(cycle length / 65536) of waveform w.
int analog_wave_octave(int w);

// Rate word R (32 x Hz) of a quarter-pitch index a.
uint32_t analog_pitch_to_rate(int32_t a);
// One smoother step of (value, remainder) towards target.
int32_t analog_smooth(const analog_data* d, int32_t* state, int32_t target);

void analog_generator_set_osc_pitch(analog_data* d, analog_voice* v, int k, int32_t pitch);
void analog_generator_render(analog_data* d, analog_voice* v, int k, bool muted, bool add, int16_t* buf, int n);
uint64_t analog_generator_render_sine(const analog_data* d, int32_t a, int16_t* buf, int n, uint64_t phase,
                                      uint64_t step, bool add);
// The second oscillator's buffer O combined into B by Osc2 mode (16-bit,
// wrapping).
void analog_combine(int mode, int16_t* B, const int16_t* O, int n);
// The oscillators, the second oscillator's combination and the module's
// noise into the voice buffer (n frames).
void analog_osc_stage(analog_data* d, analog_voice* v, int16_t* buf, int n, bool muted, bool just_started);
