// The ADSR envelope of the FMX operators and the ADSR module: attack,
// decay, sustain and release stages with curve shapes, sustain off, on or
// repeat and the pedal, the declick residue of a smooth restart, and a
// smoothed volume.  Samples are 4.12 fixed point (4096 = full scale),
// levels Q15 (32768 = 1.0); a stage's phase runs 0..0x40000000.
#pragma once

#include <cstdint>

#include "synth/net/tembra_signal.h"

constexpr int32_t TEMBRA_STAGE_FULL = 0x40000000;  // a whole envelope stage

// The one-pole smoothing pair of a 100 Hz glide at `rate`.
tembra_ramp_coefs tembra_smooth_pair(int rate);

// A smoothed value and its 15-bit remainder.
struct tembra_smoother {
    int32_t value;
    int32_t rem;
};

// One step of the one-pole glide of `s` toward `target`.
void tembra_smooth_step(tembra_smoother* s, int32_t target, const tembra_ramp_coefs& p);

// Curve shape c (0 linear, 1 exp1, 2 exp2, 3 -exp1, 4 -exp2, 5 sin, 6 rect,
// 7 smooth rect, 8..11 2..5 bit) applied to v (0..32768).
int32_t tembra_env_curve(int32_t v, int c);

// The envelope.  The restart fields live in the shared record
// that tembra_env_reset works on:
//   r.level        last output sample        r.first_value  level (Q15, up to 0x3FFFF)
//   r.smooth       smooth-transition mode    r.value        level as smoothed
//   r.first_curve  attack curve              r.counter      remainder of that smoothing
//   r.first_len    attack time (ms)          r.start_level  tail of the previous note
//   r.start_pos    attack/decay position     r.stage_end    release position
//   r.stage        bit 0 decay, bit 1 release
//   r.trigger[0]   gate (the key holds it)   r.trigger[1]   running
struct tembra_envelope {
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

void tembra_envelope_init(tembra_envelope* e, int clear, int rate);
void tembra_envelope_set_rate(tembra_envelope* e, int rate);
void tembra_envelope_set_times(tembra_envelope* e, int32_t attack, int32_t decay, int32_t release);
void tembra_envelope_release(tembra_envelope* e);
void tembra_envelope_idle(tembra_envelope* e);
// n samples into out; *frames the samples produced.  0 when the envelope
// was not running (out untouched), 2 when its level is 0, else 1.
int tembra_envelope_render(tembra_envelope* e, int16_t* out, int n, int* frames);
