// FMX: the five-operator FM voice.  Records shared by the module
// (tembra_fmx.cpp: controllers, voices, routing, mixing) and the operator
// code (tembra_fmx_op.cpp: frequency, level, envelope, one operator's
// samples), and the operator functions the tests reach directly.
//
// Fixed point: samples 4.12 (4096 = full scale), levels Q15 (32768 = 1.0),
// a phase is 32 bits with bits 16..23 indexing a 256-sample waveform.
#pragma once

#include <cstdint>

#include "synth/modules/common/tembra_env.h"
#include "synth/net/tembra.h"
#include "synth/net/tembra_signal.h"
#include "synth/net/tembra_tables.h"

constexpr int FMX_OPS = 5;
constexpr int FMX_VOICES = 32;
constexpr int FMX_CHUNK = 64;  // frames per operator call
constexpr int FMX_ROWS = 22;   // per-operator controller rows

// Per-operator controller rows.
enum : int {
    FMX_VOLUME, FMX_ATTACK, FMX_DECAY, FMX_SUSTAIN_LEVEL, FMX_RELEASE, FMX_ATTACK_CURVE, FMX_DECAY_CURVE,
    FMX_RELEASE_CURVE, FMX_SUSTAIN, FMX_PEDAL, FMX_ENV_KEY_SCALING, FMX_VOL_KEY_SCALING, FMX_VEL_SENS,
    FMX_WAVEFORM, FMX_NOISE, FMX_PHASE, FMX_FREQ_MUL, FMX_CONST_PITCH, FMX_SELF_MOD, FMX_FEEDBACK, FMX_MOD_TYPE,
    FMX_OUTPUT_MODE,
};

// Modulation types.
enum : int {
    FMX_MOD_PHASE, FMX_MOD_FREQ, FMX_MOD_MUL, FMX_MOD_ADD, FMX_MOD_SUB, FMX_MOD_MIN, FMX_MOD_MAX, FMX_MOD_AND,
    FMX_MOD_XOR, FMX_MOD_PHASE_ENV, FMX_MOD_MIN_ABS, FMX_MOD_MAX_ABS,
};

constexpr uint32_t FMX_NOISE_UNFILTERED = 1u << 24;

struct fmx_op {
    tembra_envelope env;
    int16_t last_out;  // feedback source
    uint32_t phase;
    uint64_t inc;      // one cycle = 2^24 per frame
    int16_t noise_pts[4];
    uint32_t noise_pos;
};

struct fmx_voice {
    uint8_t playing;
    uint8_t key_down;
    uint8_t fresh;     // the note has sounded no frame yet
    int32_t id;
    int32_t velocity;  // 0..256
    int32_t pitch;
    uint32_t seed;     // noise generator
    fmx_op ops[FMX_OPS];
    tembra_out_ramp out_state;
    int32_t voice_pan; // 0..256
};

struct fmx_data {
    // Module-wide controller words (the order of the data, not of the controllers).
    int32_t volume, panning, sample_rate, polyphony, channels, input_to_operator, input_to_waveform, adsr_smooth,
        envelope_gain, noise_filter;
    int32_t op_params[FMX_OPS][FMX_ROWS];
    char* op_ctl_names[FMX_OPS][FMX_ROWS];
    fmx_voice voices[FMX_VOICES];
    uint8_t silent;
    int32_t next_voice;
    int32_t render_rate;  // at most the rate of this module's own net ("native")
    tembra_resampler* resampler;
    uint8_t resampling;
    const int16_t* base_wavetable;
    int16_t custom_waveform[256];
    uint8_t custom_waveform_set;
    int16_t* input_buf;
    int32_t input_len;    // samples input_buf holds
    int16_t* capture_buf;
    int32_t capture_pos;
    int32_t filled_mask;  // bits 0..4 operators, bit 5 the voice output
    int16_t op_bufs[FMX_OPS][FMX_CHUNK];
    int16_t mix_buf[FMX_CHUNK];
    int16_t env_buf[FMX_CHUNK];
    int32_t env_frames, env_result;
    tembra_smoother feedback_smooth[FMX_OPS], selfmod_smooth[FMX_OPS];
    tembra_ramp_coefs smooth;
    uint32_t noise_coef;
    int32_t pending;
    void* wm;
    int32_t active_ops;   // read by the window
    int32_t shown_ops;    // written by the window
};

// A per-operator controller value limited to its row's range.
int32_t fmx_param(const fmx_data* d, int op, int row);

// F(b) of the pitch table: b in 1/64 semitones, result in 1/256 Hz.
uint32_t fmx_freq(int32_t b);
// Velocity factor for sensitivity s (0..256) and velocity 0..256 (Q15).
int32_t fmx_velocity_factor(int32_t s, int32_t velocity);
// Key factor for a per-key scaling value s (0..256) at `pitch` (Q15).
int32_t fmx_key_factor(int32_t s, int32_t pitch);

void fmx_op_level(fmx_data* d, fmx_voice* v, int op);
void fmx_voice_increments(fmx_data* d, fmx_voice* v);
// Attack, decay and release of the operator scaled per key, into its envelope.
void fmx_env_times(fmx_data* d, fmx_voice* v, int op);
// n samples of operator `op` into d->op_bufs[op] (reads it as the
// modulation input when its filled bit is set; sets the bit).
void fmx_render_operator(fmx_data* d, fmx_voice* v, int op, int n);
// The noise filter coefficient for Noise filter `v` at `rate`.
uint32_t fmx_noise_coef(int32_t v, int rate);
