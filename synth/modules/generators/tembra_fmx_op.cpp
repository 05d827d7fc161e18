// FMX operators: frequency and level from note, velocity and controllers,
// and the samples of one operator (waveform, modulation input, feedback,
// self-modulation, noise).  The envelope is tembra_envelope.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "synth/modules/generators/tembra_fmx.h"
#include "synth/modules/generators/tembra_gen.h"

namespace {

// Turns a voice's note and an operator's controllers into a level, envelope times and a phase
// increment, then renders the operator's samples. The first three results are stored in the
// voice's fmx_op; fmx_render_operator reads the increment there and carries the phase from call to
// call. Operators are linked through d->op_bufs and d->filled_mask: a set bit means the buffer
// already holds modulation input, which the render replaces in place with its output. The "phase+"
// type also reads d->env_buf, so the envelope must be there before the call.
inline int32_t sq15(int64_t y) { return int32_t((y * y) >> 15); }

constexpr int32_t k_env_gain_one = 1000;

}  // namespace

uint32_t fmx_freq(int32_t b) {
    if (b >= 0) {
        const int32_t shift = b / 768;
        // Every 768 steps of b are an octave and halve the entry. A shift of 32 or more would be
        // undefined, hence the 0.
        return shift >= 32 ? 0 : pitch_freq_table[b % 768] >> shift;
    }
    if (b >= -7680) {
        // Rounding down keeps the index in 0..767: b = -1 gives div -1, entry 767 doubled.
        const int32_t div = (b - 767) / 768;  // floor division
        return pitch_freq_table[b - div * 768] << -div;
    }
    return pitch_freq_table[0] << 10;
}

// Blends between five curves of x, 32 steps apart: 1, 1-(1-x)^4, x, x^4 and x^8. Above 128 low
// velocities lose level, below 128 high ones do. At s = 192 and velocity 128 the factor is x
// itself, 16384.
int32_t fmx_velocity_factor(int32_t s, int32_t velocity) {
    const int32_t dd = s - 128, m = std::min(std::abs(dd), 128);
    const int64_t x = int64_t(std::clamp(dd > 0 ? velocity : 256 - velocity, 0, 256)) * 128;
    const int32_t inv = sq15(sq15(32768 - x));
    const int32_t x4 = sq15(sq15(x));
    const int32_t p[5] = {32768, 32768 - inv, int32_t(x), x4, sq15(sq15(sq15(x)))};
    const int sidx = m >> 5, f = m & 31;
    const int32_t next = sidx + 1 < 5 ? p[sidx + 1] : 0;
    return int32_t((int64_t(p[sidx]) * (32 - f) + int64_t(next) * f) / 32);
}

// Lower pitch numbers are higher notes, so above 128 the factor falls for higher notes and below
// 128 for lower ones. The first 16 steps lead from 1 to u = 1 - x^2, and each further 16 square
// it: s = 160 at pitch 14336 gives x = 16384, u = 24576 and a factor of 18432.
int32_t fmx_key_factor(int32_t s, int32_t pitch) {
    const int32_t dd = s - 128;
    if (dd == 0) return 32768;
    const int64_t key = std::clamp<int64_t>(30720 - int64_t(pitch), 0, 32768);
    const int64_t x = dd > 0 ? key : 32768 - key;
    const int32_t m = std::min(std::abs(dd), 128);
    const int32_t u = 32768 - sq15(x);
    const int sidx = m >> 4, f = m & 15;
    int32_t a = 32768, b = u;
    if (sidx > 0) {
        a = u;
        for (int i = 1; i < sidx; i++) a = sq15(a);
        b = sq15(a);
    }
    return int32_t(((16 - f) * int64_t(a) + f * int64_t(b)) >> 4);
}

// ------------------------------------------------------ level and pitch

void fmx_op_level(fmx_data* d, fmx_voice* v, int op) {
    int64_t l = fmx_param(d, op, FMX_VOLUME);
    const int32_t vs = fmx_param(d, op, FMX_VEL_SENS);
    if (vs != 128) l = l * fmx_velocity_factor(vs, v->velocity) / 32768;
    const int32_t ks = fmx_param(d, op, FMX_VOL_KEY_SCALING);
    if (ks != 128) l = l * fmx_key_factor(ks, v->pitch) / 32768;
    v->ops[op].env.r.first_value = int32_t(l * std::clamp(d->envelope_gain, 0, 8000) / k_env_gain_one);
}

void fmx_voice_increments(fmx_data* d, fmx_voice* v) {
    const int64_t rate = std::max(d->render_rate, 1);
    // Pitch / 4 turns 1/256 into 1/64 semitones, and the 2304 is three octaves, which raises the
    // table's 32 x Hz to 256 x Hz. The shift by 16 then makes a cycle 2^24: 440 Hz at 44100 gives
    // 167391.
    const int64_t base = (int64_t(fmx_freq(v->pitch / 4 - 2304)) << 16) / rate;
    for (int k = 0; k < FMX_OPS; k++) {
        const int32_t c = fmx_param(d, k, FMX_CONST_PITCH);
        // 8192 means the operator follows the note; another value fixes its frequency, rising with
        // c in 1/64 semitones.
        const int64_t b = c != 8192 ? (int64_t(fmx_freq(5376 - (c - 8192))) << 16) / rate : base;
        v->ops[k].inc = uint64_t(b * fmx_param(d, k, FMX_FREQ_MUL) / 1000);
    }
}

void fmx_env_times(fmx_data* d, fmx_voice* v, int op) {
    const int64_t k = fmx_key_factor(fmx_param(d, op, FMX_ENV_KEY_SCALING), v->pitch);
    auto scaled = [&](int row) { return int32_t(fmx_param(d, op, row) * k / 32768); };
    tembra_envelope_set_times(&v->ops[op].env, scaled(FMX_ATTACK), scaled(FMX_DECAY), scaled(FMX_RELEASE));
}

uint32_t fmx_noise_coef(int32_t v, int rate) {
    if (v >= 32768) return FMX_NOISE_UNFILTERED;
    const float q = float(v) * (1.0f / 32768.0f);
    const float e = q * q * 44100.0f;
    if (e >= float(rate)) return FMX_NOISE_UNFILTERED;
    // 2^24 is one new noise point per frame. v = 16384 at 44100 asks for 11025 points a second, a
    // coefficient of 4194304 or a point every four frames; the minimum of 1 keeps the position
    // moving.
    return std::max(uint32_t(e / float(rate) * 16777216.0f), 1u);
}

// ------------------------------------------------------------- operator

namespace {

inline int16_t combine(int type, int32_t b, int32_t out) {
    switch (type) {
    case FMX_MOD_MUL: return int16_t(b * out / 4096);
    case FMX_MOD_ADD: return int16_t(b + out);
    case FMX_MOD_SUB: return int16_t(b - out);
    case FMX_MOD_MIN: return int16_t(out < b ? out : b);
    case FMX_MOD_MAX: return int16_t(out > b ? out : b);
    case FMX_MOD_AND:
    case FMX_MOD_XOR: {
        // Scaling by 8 spreads 4.12 over all 16 bits. The clamp keeps 4096 x 8 from wrapping to a
        // negative value, so full scale comes back as 4095.
        const uint16_t x = uint16_t(std::clamp(b * 8, -32768, 32767));
        const uint16_t y = uint16_t(std::clamp(out * 8, -32768, 32767));
        return int16_t(int16_t(type == FMX_MOD_AND ? x & y : x ^ y) >> 3);
    }
    case FMX_MOD_MIN_ABS: return int16_t(std::abs(out) < std::abs(b) ? out : b);
    case FMX_MOD_MAX_ABS: return int16_t(std::abs(out) > std::abs(b) ? out : b);
    default: return int16_t(out);
    }
}

// The waveform sample at phase p moved by self-modulation sm of value v.
inline int32_t self_mod(const int16_t* w, uint32_t p, int32_t v, int32_t sm) {
    if (sm == 0) return w[(p >> 16) & 255];
    // v = 2048 with sm = 4096 moves the phase by 2^23, half a cycle.
    const int64_t shift = (int64_t(v) * sm / 32768) * 32768;
    return w[((p + uint32_t(shift)) >> 16) & 255];
}

void add_noise(fmx_data* d, fmx_voice* v, fmx_op& op, int16_t* b, int n, int32_t amount) {
    if (d->noise_coef >= FMX_NOISE_UNFILTERED) {
        for (int i = 0; i < n; i++) {
            v->seed = v->seed * 1103515245u + 12345u;
            // The top 13 bits of the seed, taken as signed, give -4096..4095.
            b[i] = int16_t(b[i] + int64_t(amount) * (int32_t(v->seed) >> 19) / 32768);
        }
        return;
    }
    for (int i = 0; i < n; i++) {
        const uint32_t j = op.noise_pos >> 24;
        const int64_t t = (op.noise_pos & 0xFFFFFF) >> 11;
        const int64_t y0 = op.noise_pts[j & 3], y1 = op.noise_pts[(j + 1) & 3], y2 = op.noise_pts[(j + 2) & 3],
                      y3 = op.noise_pts[(j + 3) & 3];
        // Cubic interpolation from y1 (t = 0) towards y2 (t = 8192), with a 13-bit t.
        const int64_t q1 = ((y3 - y0) + 3 * (y1 - y2)) / 2;
        const int64_t q2 = (y0 + 2 * y2) - (5 * y1 + y3) / 2 + ((t * q1) >> 13);
        const int64_t q3 = (y2 - y0) / 2 + ((t * q2) >> 13);
        const int64_t y = y1 + ((q3 * t) >> 13);
        b[i] = int16_t(b[i] + amount * (y >> 3) / 32768);
        op.noise_pos += d->noise_coef;
        if ((op.noise_pos >> 24) != j) {
            v->seed = v->seed * 1103515245u + 12345u;
            // The oldest point, y0, is replaced and becomes y3 of the next segment. The
            // coefficient is below 2^24 here, so a frame passes at most one point.
            op.noise_pts[j & 3] = int16_t(v->seed >> 16);
        }
    }
}

}  // namespace

void fmx_render_operator(fmx_data* d, fmx_voice* v, int k, int n) {
    fmx_op& op = v->ops[k];
    const int wave = fmx_param(d, k, FMX_WAVEFORM);
    const int16_t* w = wave == 0 ? d->custom_waveform : d->base_wavetable + (wave - 1) * TEMBRA_WAVE_LEN;
    const int type = fmx_param(d, k, FMX_MOD_TYPE);
    const bool env_inside = type == FMX_MOD_PHASE_ENV;
    const int te = env_inside ? FMX_MOD_PHASE : type;  // "phase+" is phase with the envelope inside
    const bool feeds_back = te == FMX_MOD_PHASE || te == FMX_MOD_FREQ;
    const int32_t fb_target = fmx_param(d, k, FMX_FEEDBACK), sm_target = fmx_param(d, k, FMX_SELF_MOD);
    tembra_smoother& fs = d->feedback_smooth[k];
    tembra_smoother& ss = d->selfmod_smooth[k];
    int16_t* b = d->op_bufs[k];
    const int16_t* env = d->env_buf;
    const int bit = 1 << k;
    if (env_inside && d->env_result == 0) std::memset(d->env_buf, 0, sizeof d->env_buf);
    uint32_t phase = op.phase;
    const uint32_t inc32 = uint32_t(op.inc);
    bool done = false;
    if (!(d->filled_mask & bit)) {
        if (ss.value == sm_target && (!feeds_back || (fb_target == 0 && fs.value == fb_target))) {
            // No input, nothing gliding: the plain oscillator.
            done = true;
            // Against zero input these three types give 0, so the buffer, its filled bit and the
            // phase stay as they are.
            if (type != FMX_MOD_MUL && type != FMX_MOD_AND && type != FMX_MOD_MIN_ABS) {
                const int32_t sm = ss.value;
                for (int i = 0; i < n; i++, phase += inc32) {
                    int32_t x = w[(phase >> 16) & 255];
                    if (env_inside) x = x * env[i] / 4096;
                    const int32_t out = self_mod(w, phase, x, sm);
                    op.last_out = int16_t(env_inside ? out * env[i] / 4096 : out);
                    b[i] = int16_t(type == FMX_MOD_SUB   ? -out
                                   : type == FMX_MOD_MIN ? std::min(out, 0)
                                   : type == FMX_MOD_MAX ? std::max(out, 0)
                                                         : out);
                }
                d->filled_mask |= bit;
            }
        } else {
            std::memset(b, 0, size_t(n) * 2);
            d->filled_mask |= bit;
        }
    }
    if (!done) {
        const bool smoothing = fs.value != fb_target || ss.value != sm_target;
        for (int i = 0; i < n; i++) {
            if (smoothing) {
                tembra_smooth_step(&fs, fb_target, d->smooth);
                tembra_smooth_step(&ss, sm_target, d->smooth);
            }
            const int32_t xin = b[i];
            const int32_t x = feeds_back ? xin + int32_t(int64_t(fs.value) * op.last_out / 32768) : xin;
            // An input of 4096 shifts the phase by 2^24, one whole cycle.
            const uint32_t p = te == FMX_MOD_PHASE ? phase + uint32_t(int64_t(x) * 4096) : phase;
            int32_t s = w[(p >> 16) & 255];
            if (env_inside) s = s * env[i] / 4096;
            const int32_t out = self_mod(w, p, s, ss.value);
            op.last_out = int16_t(env_inside ? out * env[i] / 4096 : out);
            b[i] = combine(te, xin, out);
            // An input of 4096 doubles the speed, -4096 stops the phase and anything lower runs it
            // backwards.
            if (te == FMX_MOD_FREQ)
                phase += uint32_t((int64_t(op.inc) * (int64_t(x) + 4096)) / 4096);
            else
                phase += inc32;
        }
    }
    const int32_t noise = fmx_param(d, k, FMX_NOISE);
    if (noise != 0) {
        // add_noise adds to the buffer, so an unfilled one must start at zero. Noise comes after
        // last_out is taken and so stays out of the feedback.
        if (!(d->filled_mask & bit)) std::memset(b, 0, size_t(n) * 2);
        add_noise(d, v, op, b, n, noise);
        d->filled_mask |= bit;
    }
    op.phase = phase;
}
