// FMX: the five-operator FM voice.  Records shared by the module
// (tembra_fmx.cpp: controllers, voices, routing, mixing) and the operator
// code (tembra_fmx_op.cpp: frequency, level, envelope, one operator's
// samples), and the operator functions the tests reach directly.
//
// Fixed point: samples 4.12 (4096 = full scale), levels Q15 (32768 = 1.0),
// a phase is 32 bits with bits 16..23 indexing a 256-sample waveform.
#pragma once

#include <cstdint>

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

constexpr int32_t FMX_STAGE_FULL = 0x40000000;  // a whole envelope stage
constexpr uint32_t FMX_NOISE_UNFILTERED = 1u << 24;

// One operator's envelope.  The restart fields live in the shared record
// that tembra_env_reset works on:
//   r.level        last output sample        r.first_value  level (Q15, up to 0x3FFFF)
//   r.smooth       smooth-transition mode    r.value        level as smoothed
//   r.first_curve  attack curve              r.counter      remainder of that smoothing
//   r.first_len    attack time (ms)          r.start_level  tail of the previous note
//   r.start_pos    attack/decay position     r.stage_end    release position
//   r.stage        bit 0 decay, bit 1 release
//   r.trigger[0]   gate (the key holds it)   r.trigger[1]   running
struct fmx_env {
    tembra_env_state r;
    int32_t decay_ms, sustain, release_ms;
    uint8_t decay_curve, release_curve;
    uint8_t sustain_mode;  // 0 off, 1 on, 2 repeat
    uint8_t pedal;
    uint8_t times_changed;
    int32_t rate;
    int32_t attack_step, decay_step, release_step;
    tembra_ramp_coefs smooth;
};

struct fmx_op {
    fmx_env env;
    int16_t last_out;  // feedback source
    uint32_t phase;
    uint64_t inc;      // one cycle = 2^24 per frame
    int16_t noise_pts[4];
    uint32_t noise_pos;
};

struct fmx_voice {
    uint8_t playing;
    uint8_t key_down;
    int32_t id;
    int32_t velocity;  // 0..256
    int32_t pitch;
    uint32_t seed;     // noise generator
    fmx_op ops[FMX_OPS];
    tembra_out_ramp out_state;
    int32_t voice_pan; // 0..256
};

// A smoothed value and its 15-bit remainder.
struct fmx_smoother {
    int32_t value;
    int32_t rem;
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
    fmx_smoother feedback_smooth[FMX_OPS], selfmod_smooth[FMX_OPS];
    tembra_ramp_coefs smooth;
    uint32_t noise_coef;
    int32_t pending;
    void* wm;
    int32_t active_ops;   // read by the window
    int32_t shown_ops;    // written by the window
};

// A per-operator controller value limited to its row's range.
int32_t fmx_param(const fmx_data* d, int op, int row);

// Curve shape c (0..11) applied to v (0..32768).
int32_t fmx_curve(int32_t v, int c);
// F(b) of the pitch table: b in 1/64 semitones, result in 1/256 Hz.
uint32_t fmx_freq(int32_t b);
// Velocity factor for sensitivity s (0..256) and velocity 0..256 (Q15).
int32_t fmx_velocity_factor(int32_t s, int32_t velocity);
// Key factor for a per-key scaling value s (0..256) at `pitch` (Q15).
int32_t fmx_key_factor(int32_t s, int32_t pitch);
// One step of the one-pole glide of `s` toward `target`.
void fmx_smooth_step(fmx_smoother* s, int32_t target, const tembra_ramp_coefs& p);

void fmx_env_init(fmx_env* e, int clear, int rate);
void fmx_env_set_rate(fmx_env* e, int rate);
void fmx_env_set_times(fmx_env* e, int32_t attack, int32_t decay, int32_t release);
void fmx_env_release(fmx_env* e);
void fmx_env_idle(fmx_env* e);
// Up to n (<= 64) samples into out; *frames the samples produced.  0 when
// the envelope was not running (out untouched), 2 when its level is 0,
// else 1.
int fmx_env_render(fmx_env* e, int16_t* out, int n, int* frames);

void fmx_op_level(fmx_data* d, fmx_voice* v, int op);
void fmx_voice_increments(fmx_data* d, fmx_voice* v);
// Attack, decay and release of the operator scaled per key, into its envelope.
void fmx_env_times(fmx_data* d, fmx_voice* v, int op);
// n samples of operator `op` into d->op_bufs[op] (reads it as the
// modulation input when its filled bit is set; sets the bit).
void fmx_render_operator(fmx_data* d, fmx_voice* v, int op, int n);
// The noise filter coefficient for Noise filter `v` at `rate`.
uint32_t fmx_noise_coef(int32_t v, int rate);
