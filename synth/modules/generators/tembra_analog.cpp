// Analog generator: the virtual-analog synthesizer of the network.  Up to
// 32 voices of two oscillators and noise, each through a resonant
// state-variable filter with its own envelope and a volume envelope, panned
// into a mono or stereo output.  Fourteen switchable options live in chunk
// 1, the drawn waveform in chunk 0.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/runtime/tstring.h"
#include "engine/runtime/ttime.h"
#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/generators/tembra_analog.h"
#include "synth/modules/generators/tembra_gen.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/net/tembra_tables.h"
#include "synth/project/zintra.h"

namespace {

// Turns note events into sound with a pool of voices kept in analog_data. note_on fills a voice,
// voice_ctl and voice_command change the one that carries a given note id, and render runs those
// that are playing. There a voice passes through analog_osc_stage, filter, volume_envelope and
// output, and a tap's release can split the span in two. The volume envelope frees a voice at its
// end by clearing playing and id. The silent flag, worked out again by render, lets voice events
// be dismissed when nothing sounds.
constexpr int32_t k_top = 0x2000000;  // envelope levels run 0..k_top

const tembra_fx_type k_type = {
    "Analog generator",
    "Virtual Analog Generator.\nSounds better at a sample rate of 44100Hz\nLocal controllers: Volume, Waveform, "
    "Panning, Duty cycle, Filter type, Filter freq, Filter resonance",
    "Этот модуль в отличие от Generator дает более мягкое и естественное звучание. Цена качества - "
    "требовательность к ресурсам.\nЗвучит лучше на частоте дискретизации 44100Гц.\nЛокальные контроллеры: "
    "Громкость, Форма волны, Панорама, Коэф.заполнения, Фильтр, Ф.частота, Ф.резонанс",
    "#AEFF00", sizeof(analog_data), 0, 2, TEMBRA_GENERATOR, 0,
};

// Row order has to match the ANALOG_ controller indices, since analog_ctl uses one index for the
// row and the stored value.
const tembra_fx_ctl k_ctls[ANALOG_CTLS] = {
    {80, -1, "", 0, 256, 80, 0, -1, 0, 0, 0},
    {84, 4, nullptr, 0, 16, 0, 1, -1, 0, 0, 0},
    {85, -1, "", 0, 256, 128, 0, 128, 0, -128, 0},
    {87, -1, "", 0, 256, 0, 0, -1, 1, 0, 0},
    {89, -1, "", 0, 256, 0, 0, -1, 1, 0, 0},
    {92, 0, nullptr, 0, 1, 1, 1, -1, 1, 0, 0},
    {101, 0, nullptr, 0, 1, 1, 1, -1, 1, 0, 0},
    {96, -1, "", 0, 1024, 512, 0, 512, 0, 0, 0},
    {107, 71, nullptr, 0, 2000, 1000, 0, 1000, 0, -1000, 0},
    {111, 5, nullptr, 0, 8, 0, 1, 0, 2, 0, 0},
    {112, 61, nullptr, 0, 14000, 14000, 0, -1, 2, 0, 2},
    {113, -1, "", 0, 1530, 0, 0, -1, 2, 0, 0},
    {114, 0, nullptr, 0, 1, 1, 1, -1, 2, 0, 0},
    {115, -1, "", 0, 256, 0, 0, -1, 2, 0, 0},
    {116, -1, "", 0, 256, 0, 0, -1, 2, 0, 0},
    {117, 6, nullptr, 0, 2, 0, 1, -1, 2, 0, 0},
    {90, 58, nullptr, 1, ANALOG_VOICES, 16, 1, -1, 3, 0, 0},
    {91, -1, "HQ;HQmono;LQ;LQmono", 0, 3, 1, 1, -1, 3, 0, 0},
    {118, -1, "", 0, 256, 0, 0, -1, 3, 0, 0},
    {108, -1, "", 0, 32768, 32768, 0, -1, 0, 0, 0},
    {109, 7, nullptr, 0, 8, 0, 1, -1, 0, 0, 0},
    {110, -1, "", 0, 32768, 0, 0, -1, 0, 0, 0},
};

// Says how long a waveform's cycle is in phase units: offset_phase maps 32768 to 2^31 >> shift, so
// shift 11 means 2^20 and shift 10 means 2^21. An offset of 16384 at shift 11 gives 2^19, half a
// cycle.
constexpr int8_t k_shift[ANALOG_W_COUNT] = {11, 11, 10, 0, 10, 10, 10, 11, 10, 0, 0, 0, 0, 0, 0, 0, 0};
// Octave 4 goes with shift 11: half the cycle length means sounding an octave higher at the same
// step. Change the two tables together.
constexpr int8_t k_octave[ANALOG_W_COUNT] = {4, 4, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5};

int32_t ctl(const analog_data* d, int n) { return analog_ctl(d, n); }
bool opt(const analog_data* d, int k) { return analog_option(d, k); }

// Phase of an offset v (32768 = one cycle) for a waveform's shift.
uint64_t offset_phase(int32_t v, int shift) { return uint64_t((int64_t(v) << 16) >> shift); }

// The one-pole pair of a 100 Hz glide at `rate`, computed in the widths
// the stored sound depends on.
void smoothing_pair(analog_data* d, int rate) {
    // At 44100 e is about 0.98585, so c = 32304 and k = 464. The two add up to 32768, which makes
    // analog_smooth settle on its target and not beside it.
    const float r = 100.0f / float(rate > 0 ? rate : 44100);
    const float e = float(std::exp(-2.0 * M_PI * double(r)));
    const int32_t c = int32_t(32768.0 * double(e));
    d->smooth_c = c <= 0x7FFF ? c : 0x7FFF;
    d->smooth_k = c <= 0x7FFF ? 0x8000 - c : 1;
}

// An envelope speed 0..256 (0 fastest) as the level change per frame.
int32_t speed_rate(int32_t p) {
    // Quadratic, with a steeper stretch for the fastest quarter. Speed 0 gives s = 704 and 495648
    // per frame, about 68 frames to k_top; speed 256 gives 32 per frame, about a million frames.
    // The + 32 keeps the slowest envelope moving.
    int32_t s = 256 - std::clamp(p, 0, 256);
    if (s > 192) s = (s - 168) * 8;
    return s * s + 32;
}

// Envelope scaling per key: high notes get faster attacks and releases.
void key_scale_speeds(int32_t pitch, int32_t* a, int32_t* r) {
    // Pitch values fall as notes rise, so a larger dist is a higher note. For pitch 10240 dist is
    // 20480 and g = 40, which takes a speed of 128 down to 128 - 384 * 40 / 512 = 98; smaller
    // means faster.
    const int32_t dist = 30720 - pitch;
    if (dist <= 10000) return;
    const int32_t g = std::min((dist - 10000) >> 8, 256);
    *a = std::max(*a - (512 - *a) * g / 512, 0);
    *r = std::max(*r - g * (512 - *r) / 512, 0);
}

// A value scaled by the key factor k (P / 120 + 16, or its reverse).
int32_t key_scale(int32_t v, int32_t k) { return k < 0 ? 0 : k <= 256 ? v * k / 256 : v; }

// ------------------------------------------------------------------ filter

void glide_to(int32_t* state, int32_t target, int32_t step) {
    // state carries 8 fraction bits and target none. A step that passes the target is caught by
    // the second test and set right on it, so the value cannot swing around it.
    if (target < *state / 256) {
        *state -= step;
        if (target > *state / 256) *state = target * 256;
    } else if (target > *state / 256) {
        *state += step;
        if (target < *state / 256) *state = target * 256;
    }
}

// Clamps to a range that is the same on both sides of zero, so -32768 does not come out.
inline int16_t limit(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32767, 32767)); }

// One state-variable stage in place (Q10 coefficients, input x 32).
// kind: 0 low-pass, 1 high-pass, 2 band-pass, 3 band-reject.
void svf(int kind, bool hq, int32_t f, int32_t q, int32_t* st, int16_t* b, int n) {
    int32_t& band = st[0];
    int32_t& low = st[1];
    int32_t& prev = st[2];
    // With no cutoff a low-pass or band-pass lets nothing in, so the input is ignored and the
    // stored output fades by 1/256 a frame. Leaving it alone would hold a constant offset.
    if (f == 0 && (kind == 0 || kind == 2)) {
        int32_t& y = kind == 0 ? low : band;
        for (int i = 0; i < n; i++) {
            b[i] = limit(y / 32);
            y = int32_t(int64_t(y) * 255 / 256);
        }
        return;
    }
    auto step = [&](int64_t x) {
        // The order counts: low moves with the old band, high uses the new low, and band then uses
        // that high. q is damping, so a smaller q resonates more.
        low = int32_t(low + int64_t(f) * band / 1024);
        const int64_t high = x - int64_t(q) * band / 1024 - low;
        band = int32_t(band + int64_t(f) * high / 1024);
        switch (kind) {
        case 0: return int64_t(low);
        case 1: return high;
        case 2: return int64_t(band);
        default: return high + low;
        }
    };
    for (int i = 0; i < n; i++) {
        const int64_t x = int64_t(b[i]) * 32;
        if (!hq) {
            b[i] = limit(step(x) / 32);
            continue;
        }
        // High quality runs the stage twice per sample and outputs the mean of two results:
        // dividing by 64 is the input scale of 32 times two. The earlier result is still there as
        // low or band; high-pass and band-reject have no such state and save it in prev.
        const int64_t last = kind == 0 ? low : kind == 2 ? band : prev;
        const int64_t y1 = step(x);
        const int64_t y2 = step(x);
        b[i] = limit((y1 + last) / 64);
        if (kind == 1 || kind == 3) prev = int32_t(y2);
    }
}

void filter(analog_data* d, analog_voice* v, int16_t* B, int F) {
    const int32_t P = v->osc[0].pitch;
    // A voice's own filter type overrides the controller; note_on sets -1, which means follow the
    // controller.
    const int t = v->local_filter_type >= 0 ? std::min(v->local_filter_type, 8) : ctl(d, ANALOG_FILTER);
    int32_t fa = ctl(d, ANALOG_F_ATTACK), fr = ctl(d, ANALOG_F_RELEASE);
    if (opt(d, ANALOG_OPT_FENV_KEY)) key_scale_speeds(P, &fa, &fr);
    // The filter envelope steps once per ANALOG_SPAN frames instead of once per frame, hence the
    // factor 64 on the per-frame rate.
    const int32_t attack_step = speed_rate(fa) * 64, release_step = speed_rate(fr) * 64;
    int32_t Rt = ctl(d, ANALOG_RESONANCE) * v->local_filter_resonance / 1530;
    int32_t Ct;
    if (opt(d, ANALOG_OPT_NOTE_FREQ)) {
        // The cutoff follows the note itself. A quarter of the pitch value has 768 steps per
        // octave, so m shifts it to the octave at which this waveform sounds, one more with the
        // half-frequency option.
        const int m = analog_wave_octave(analog_voice_waveform(d, v)) + (opt(d, ANALOG_OPT_HALF_FREQ) ? 1 : 0);
        Ct = int32_t(std::min<uint32_t>(analog_pitch_to_rate(P / 4 + 768 * m), 14000));
    } else {
        Ct = v->local_filter_freq * ctl(d, ANALOG_FREQ) / 14000;
        // For P = 15360 the factor is 128 + 16 = 144, which turns a cutoff of 14000 into 7875. The
        // reversed option applies its factor on top if both are on.
        if (opt(d, ANALOG_OPT_FREQ_KEY)) Ct = key_scale(Ct, P / 120 + 16);
        if (opt(d, ANALOG_OPT_FREQ_KEY_REV)) Ct = key_scale(Ct, (30720 - P) / 120 + 16);
    }
    if (opt(d, ANALOG_OPT_VEL_FREQ)) Ct = Ct * v->velocity / 256;
    if (opt(d, ANALOG_OPT_VEL_RESONANCE)) Rt = Rt * v->velocity / 256;
    // A new note starts at its cutoff and resonance instead of gliding from those of the voice's
    // previous note. This stands before the test for filter type 0 so that the states are set up
    // even if the filter is switched on later in the note.
    if (v->filter_init) {
        v->cutoff_state = Ct * 256;
        v->resonance_state = Rt * 256;
        v->filter_init = 0;
    }
    if (t == 0) return;
    const int fenv = ctl(d, ANALOG_F_ENVELOPE);
    int32_t& level = v->filter_env_level;
    // Looks at the controllers themselves, not the key-scaled speeds, so just a setting of exactly
    // 0 makes the envelope jump.
    if (opt(d, ANALOG_OPT_TRUE_ZERO)) {
        if (ctl(d, ANALOG_F_ATTACK) == 0 && v->filter_gate) {
            level = k_top;
            if (fenv != 2) v->filter_gate = 0;
        }
        if (ctl(d, ANALOG_F_RELEASE) == 0 && !v->filter_gate) level = 0;
    }
    // Types 1 to 4 are the four kinds in one stage, 5 to 8 the same kinds in two: type 6 gives
    // kind 1 with two stages.
    const int stages = t <= 4 ? 1 : 2;
    const int kind = (t - 1) % 4;
    const bool lq = ctl(d, ANALOG_MODE) >= 2;
    const bool exp_freq = ctl(d, ANALOG_EXP_FREQ) && !opt(d, ANALOG_OPT_NOTE_FREQ);
    for (int pos = 0; pos < F;) {
        // filter_tick keeps its count between renders, so glides and envelope step at a fixed
        // spacing however the host cuts its spans. The mask needs ANALOG_SPAN to be a power of
        // two.
        v->filter_tick &= ANALOG_SPAN - 1;
        const int span = std::min(F - pos, ANALOG_SPAN - v->filter_tick);
        if (v->filter_tick == 0) {
            glide_to(&v->cutoff_state, Ct, 56000);
            glide_to(&v->resonance_state, Rt, 6120);
            if (v->filter_gate && level <= k_top - 1) {
                level += attack_step;
                if (level > k_top - 1) {
                    level = k_top;
                    // Unless the envelope follows the key (2), reaching the top opens the release
                    // at once.
                    if (fenv != 2) v->filter_gate = 0;
                }
            } else if (!(v->filter_gate && level == k_top) && level > 0) {
                // Reached when the gate is closed and some level is left; an open gate at k_top
                // holds instead.
                level -= release_step;
                if (level < 0) {
                    level = 0;
                    v->filter_gate = 0;
                }
            }
        }
        int64_t fc = v->cutoff_state / 256;
        // level >> 10 runs from 0 to 32768, so a full envelope leaves the cutoff as set. The
        // exponential option then bends it: 7000 becomes 3500, and 14000 stays.
        if (fenv != 0) fc = (level >> 10) * fc / 32768;
        if (exp_freq) fc = fc * fc / 14000;
        for (int s = 0; s < stages; s++) {
            if (lq) fc /= 2;
            // The divisor is fixed at 88200, two steps per frame at 44100. A cutoff of 1000 gives
            // 371 and then 371 * 6433 / 32768 = 72, in 1/1024 units; the cap keeps the coefficient
            // below 1.
            const int32_t f = int32_t(std::min<int64_t>((fc * 32768) / 88200 * 6433 / 32768, 1023));
            // Resonance reaches 1530, so the damping does not fall below 6. Of two stages the
            // first stays fully damped and the second alone carries the resonance.
            const int32_t q = (stages == 2 && s == 0) ? 1536 : 1536 - v->resonance_state / 256;
            svf(kind, !lq, f, q, v->filter_state[s], B + pos, span);
        }
        v->filter_tick = (v->filter_tick + span) & (ANALOG_SPAN - 1);
        pos += span;
    }
}

// ---------------------------------------------------------- volume envelope

void volume_envelope(analog_data* d, analog_voice* v, int16_t* B, int F) {
    int32_t a = ctl(d, ANALOG_ATTACK), r = ctl(d, ANALOG_RELEASE);
    if (opt(d, ANALOG_OPT_ENV_KEY)) key_scale_speeds(v->osc[0].pitch, &a, &r);
    const int32_t attack = speed_rate(a), release = speed_rate(r);
    const bool sustain = ctl(d, ANALOG_SUSTAIN) != 0;
    const bool expo = ctl(d, ANALOG_EXP_ENVELOPE) != 0;
    int32_t& level = v->env_level;
    // As in the filter, the raw controllers are tested, so key scaling cannot trigger the jump to
    // full level or to 0.
    if (opt(d, ANALOG_OPT_TRUE_ZERO)) {
        if (ctl(d, ANALOG_ATTACK) == 0 && v->gate) {
            level = k_top;
            if (!sustain) v->gate = 0;
        }
        if (ctl(d, ANALOG_RELEASE) == 0 && !v->gate) level = 0;
    }
    auto gain = [expo](int32_t lv) {
        // Brings the level to 0..32768. Squaring for the exponential shape turns half level,
        // 16384, into 8192.
        const int32_t g = lv >> 10;
        return expo ? (g * g) >> 15 : g;
    };
    for (int i = 0; i < F; i++) {
        if (v->gate) {
            if (level >= k_top) return;  // held at full level: the rest stays as it is
            B[i] = int16_t(B[i] * gain(level) / 32768);
            // Stops at exactly k_top, because the hold test above compares with it; without
            // Sustain the gate closes here and the release begins.
            if (level > k_top - 1 - attack) {
                level = k_top;
                if (!sustain) v->gate = 0;
            } else {
                level += attack;
            }
            continue;
        }
        B[i] = int16_t(B[i] * gain(level) / 32768);
        if (level - release < 0) {
            // Whatever the filter left in the rest of the span is silenced before the voice is
            // freed. Clearing id keeps later events for this note from reaching a voice that has
            // ended.
            std::fill(B + i + 1, B + F, int16_t(0));
            level = 0;
            v->playing = 0;
            v->id = -1;
            return;
        }
        level -= release;
    }
}

// ------------------------------------------------------------------- voice

// Oscillators, filter and volume envelope of voice v into B[0..F).
void voice_span(analog_data* d, analog_voice* v, int16_t* B, int F, bool muted, bool just_started) {
    // The envelope comes last so that its fade also covers the filter's ringing.
    analog_osc_stage(d, v, B, F, muted, just_started);
    filter(d, v, B, F);
    volume_envelope(d, v, B, F);
}

// A note-off, and the release of a tap when it lands: the volume envelope
// lets go when Sustain is on (else it runs on by itself), the filter
// envelope when it follows the key.
void close_gates(analog_data* d, analog_voice* v) {
    if (ctl(d, ANALOG_SUSTAIN)) v->gate = 0;
    if (ctl(d, ANALOG_F_ENVELOPE) == 2) v->filter_gate = 0;
}

// ------------------------------------------------------------------ output

// Writes (first voice) or adds the voice buffer B into the N outputs with
// the voice's panned gains; true when it was audible (a gain not steady at 0).
bool output(analog_data* d, analog_voice* v, tembra_module* m, int N, const int16_t* B, int F, bool first,
            bool just_started, int32_t A) {
    // Full volume 256 and velocity 256 give 32768, which is unity gain in the mixing below.
    const int32_t G = A * v->velocity / 2;
    // Two centred pans of 128 add up to p = 128, where both sides get the full G. Moving away
    // lowers just the far side: p = 64 gives the right half, and p = 192 gives the left half.
    const int32_t p = ctl(d, ANALOG_PANNING) + v->local_pan - 128;
    int32_t g[2];
    if (p < 0) {
        g[0] = G, g[1] = 0;
    } else if (p <= 127) {
        g[0] = G, g[1] = G * p / 128;
    } else if (p <= 256) {
        g[0] = G * (256 - p) / 128, g[1] = G;
    } else {
        g[0] = 0, g[1] = G;
    }
    // A voice starting from idle takes its gains at once; later changes glide through
    // analog_smooth to avoid clicks.
    if (just_started)
        for (int c = 0; c < 2; c++) {
            v->gain_state[c][0] = g[c];
            v->gain_state[c][1] = 0;
        }
    bool audible = false;
    // For the first voice B is the last output's own buffer, so that channel has to be processed
    // last: the others read B before it is overwritten.
    for (int c = 0; c < N; c++) {
        int16_t* out = m->out[c] + m->span_pos;
        int32_t* gs = v->gain_state[c];
        const int32_t gc = g[c];
        if (gs[0] != gc) {
            audible = true;
            for (int i = 0; i < F; i++) {
                const int64_t s = int64_t(B[i]) * analog_smooth(d, gs, gc) / 32768;
                out[i] = int16_t(first ? s : out[i] + s);
            }
            continue;
        }
        if (gc == 0) {
            // The first voice must clear the buffer even at gain 0, because later voices add to
            // what is there.
            if (first) std::fill_n(out, F, int16_t(0));
            continue;
        }
        audible = true;
        // Unity gain needs no multiply, and when B already is the output buffer there is nothing
        // left to copy.
        if (gc == 0x8000) {
            if (!first)
                for (int i = 0; i < F; i++) out[i] = int16_t(out[i] + B[i]);
            else if (out != B)
                std::copy_n(B, F, out);
            continue;
        }
        for (int i = 0; i < F; i++) {
            const int64_t s = int64_t(B[i]) * gc / 32768;
            out[i] = int16_t(first ? s : out[i] + s);
        }
    }
    return audible;
}

// ------------------------------------------------------------------ render

intptr_t render(int slot, analog_data* d, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    const int want = (ctl(d, ANALOG_MODE) & 1) ? 1 : 2;
    // The odd modes are mono. The channel count is read back afterwards, as the network's value
    // decides how many outputs are written.
    if (m->out_channels != want) tembra_set_output_channels(want, slot, net);
    const int N = std::clamp(m->out_channels, 1, 2);
    // Assumed silent until a playing voice turns up; note_on and the voice events rely on this
    // flag between renders.
    d->silent = 1;
    if (ctl(d, ANALOG_POLYPHONY) < 1) return 0;
    const int O = m->span_pos, F = m->span_len;
    if (F <= 0 || !m->out[N - 1]) return 0;
    int16_t* temp = tembra_get_temp_buf(slot, net, 0);
    bool any = false, audible = false;
    for (int vi = 0; vi < ctl(d, ANALOG_POLYPHONY); vi++) {
        analog_voice* v = &d->voices[vi];
        if (!v->playing) continue;
        d->silent = 0;
        const bool first = !any;
        // Without the temporary buffer just one voice can be rendered, directly in the output.
        if (!first && !temp) continue;
        any = true;
        const bool just_started = v->just_started != 0;
        v->just_started = 0;
        const int32_t P = v->osc[0].pitch;
        int32_t A = ctl(d, ANALOG_VOLUME) * v->local_volume / 256;
        if (opt(d, ANALOG_OPT_VOLUME_KEY)) A = key_scale(A, P / 120 + 16);
        // The first voice works in the last output buffer and later ones in the temporary buffer,
        // which output then adds.
        int16_t* B = first ? m->out[N - 1] + O : temp + O;
        bool muted = false;
        // Low pitch values are very high notes. They fade out from 9999 down to 1700, with 5850
        // giving half volume, and are muted from there on.
        if (P <= 1700) {
            A = 0;
            muted = true;
        } else if (P <= 9999) {
            A = A * (P - 1700) / 8300;
        }
        // A tap's waiting release splits the span where it takes effect.
        const int at = tembra_gen_tap_run(&v->tap, F);
        if (at > 0) voice_span(d, v, B, at, muted, just_started);
        if (at >= 0) close_gates(d, v);
        const int from = std::max(at, 0);
        // The first part may already have ended the voice, and running the envelope on a freed
        // voice must be avoided. The starting flag goes to the part that begins the note.
        if (from < F && v->playing)
            voice_span(d, v, B + from, F - from, muted, just_started && from == 0);
        else if (from < F)
            std::fill(B + from, B + F, int16_t(0));  // the note ended before its release came
        // Fades the last sample of the note this voice was taken from, so the cut does not click.
        // From 32768 in steps of 1024 it lasts 32 frames, carrying over into the next span if this
        // one is shorter.
        if (v->tail_level != 0)
            for (int i = 0; i < F; i++) {
                B[i] = int16_t(B[i] + v->tail_sample * v->tail_level / 32768);
                v->tail_level -= 1024;
                if (v->tail_level < 0) {
                    v->tail_level = 0;
                    break;
                }
            }
        // Has to be read before output, which may scale B in place.
        v->last_sample = B[F - 1];
        v->no_tail = 0;
        if (output(d, v, m, N, B, F, first, just_started, A)) audible = true;
    }
    // Separates three cases: 0 when no voice ran, 1 when something was audible, and 2 when voices
    // ran with their gains resting at 0.
    return !any ? 0 : audible ? 1 : 2;
}

// ------------------------------------------------------------------- notes

intptr_t note_on(const tembra_event* e, analog_data* d, tembra_net* net) {
    int vi = 0;
    // With nothing sounding, voice 0 can be used without a search.
    if (d->silent) {
        d->next_voice = 0;
    } else {
        if (analog_voice* old = tembra_gen_find(d->voices, ANALOG_VOICES, e->id)) {
            // A note with the same id is still held, so it is released first. When the tap puts
            // the release off, the gates stay open and render closes them later.
            if (tembra_gen_tap_release(&old->tap, net->rate)) {
                if (ctl(d, ANALOG_SUSTAIN)) old->gate = 0;
                if (ctl(d, ANALOG_F_ENVELOPE) == 2 && net->base_version > 0x01070302) old->filter_gate = 0;
            }
            // Cleared even if the release waits, so that events for this id reach the new note.
            old->id = -1;
        }
        vi = tembra_gen_pick_voice(&d->next_voice, ctl(d, ANALOG_POLYPHONY), [d](int i) {
            const analog_voice& o = d->voices[i];
            return tembra_gen_gated_state(o, o.playing != 0);
        });
    }
    analog_voice* v = &d->voices[vi];
    analog_generator_set_osc_pitch(d, v, 0, e->pitch);
    v->osc[1].pitch = v->osc[0].pitch;
    v->osc[1].step = v->osc[0].step;
    v->tail_level = 0;
    // An idle voice has no sound to fade out. A busy one passes its last sample to the tail,
    // unless it has not been rendered since it started or an attack of exactly 0 should stay
    // sharp.
    if (!v->playing) {
        v->just_started = 1;
        v->no_tail = 1;
    } else if (!v->no_tail) {
        if (opt(d, ANALOG_OPT_TRUE_ZERO) && ctl(d, ANALOG_ATTACK) == 0) {
            v->no_tail = 1;
        } else {
            v->tail_sample = v->last_sample;
            v->tail_level = 0x8000;
        }
    }
    const int w = ctl(d, ANALOG_WAVEFORM);
    for (int k = 0; k < 2; k++) {
        analog_osc& o = v->osc[k];
        // Random phase wins; otherwise the phase is kept or reset. On a reset the second
        // oscillator starts at its set offset from the first.
        if (opt(d, ANALOG_OPT_RANDOM_PHASE)) {
            const uint32_t r1 = uint32_t(pseudo_random(&d->phase_seed));
            const uint32_t r2 = uint32_t(pseudo_random(&d->phase_seed));
            o.phase = r1 + (uint64_t(r2) << 16);
        } else if (!opt(d, ANALOG_OPT_RETAIN_PHASE)) {
            o.phase = k == 0 ? 0 : offset_phase(ctl(d, ANALOG_OSC2_PHASE), analog_wave_shift(w));
        }
        // Target equal to pitch and a step of 0 stop a glide left over from the voice's previous
        // note.
        o.target_pitch = o.pitch;
        o.glide_step = 0;
        if (w >= ANALOG_W_WHITE && w <= ANALOG_W_GREY) std::memset(o.noise_state, 0, sizeof o.noise_state);
    }
    v->env_level = 0;
    v->osc_tick = 0;
    v->filter_tick = 0;
    v->gate = 1;
    v->filter_env_level = 0;
    v->filter_gate = 1;
    std::memset(v->filter_state, 0, sizeof v->filter_state);
    v->filter_init = 1;
    // Local settings start neutral: -1 follows the module's controller, 128 is centre, and 256,
    // 14000 and 1530 are full scale, which cancels in the products of render and filter.
    v->local_volume = 256;
    v->local_waveform = -1;
    v->local_pan = 128;
    v->local_duty = -1;
    v->local_filter_type = -1;
    v->local_filter_freq = 14000;
    v->local_filter_resonance = 1530;
    v->playing = 1;
    v->velocity = int16_t(e->arg2);
    v->id = e->id;
    tembra_gen_tap_start(&v->tap);
    d->silent = 0;
    return 1;
}

// Whether the second oscillator's partials stand beside the first's:
// added or subtracted within 10 dB of it (a tenth of its power or more),
// or at any volume but 0 in the other modes, which shape the two into one
// wave (an octave apart, it repeats at the slower one's cycle).
bool osc2_heard(const analog_data* d) {
    const int64_t v = ctl(d, ANALOG_OSC2_VOLUME);
    const int mode = ctl(d, ANALOG_OSC2_MODE);
    // Compares powers without a square root: 10363 is the lowest volume that passes against 32768.
    if (mode == 0 || mode == 1) return v * v * 10 >= int64_t(32768) * 32768;
    return v > 0;
}

// Options 113..126 set byte 126 - n of chunk 1; some exclude others.
void set_option(int slot, analog_data* d, tembra_net* net, int n, int value) {
    // The options chunk may not exist yet, and until it does analog_option reads as off.
    if (!d->options) d->options = static_cast<uint8_t*>(tembra_resize_chunk(slot, 1, ANALOG_OPTIONS, nullptr, 1, net));
    if (!d->options) return;
    const int k = ANALOG_OPTION_CTL_LAST - n;
    const bool on = value != 0;
    // This one option is stored inverted: switching its controller on writes 0.
    d->options[k] = uint8_t(k == ANALOG_OPT_NO_GLIDE ? !on : on);
    if (!on) return;
    // Keeping and randomising the phase exclude each other, so the later choice clears the earlier
    // one. A cutoff taken from the note likewise turns off both key-scaling options.
    if (k == ANALOG_OPT_RETAIN_PHASE) d->options[ANALOG_OPT_RANDOM_PHASE] = 0;
    if (k == ANALOG_OPT_RANDOM_PHASE) d->options[ANALOG_OPT_RETAIN_PHASE] = 0;
    if (k == ANALOG_OPT_NOTE_FREQ) d->options[ANALOG_OPT_FREQ_KEY_REV] = d->options[ANALOG_OPT_FREQ_KEY] = 0;
}

// A controller aimed at the voice of one note: the local controllers.
bool voice_ctl(const tembra_event* e, analog_data* d) {
    if (d->silent) return false;
    analog_voice* v = tembra_gen_find(d->voices, ctl(d, ANALOG_POLYPHONY), e->id);
    if (!v) return false;
    const int32_t x = std::min<int32_t>(e->arg2, 0x8000);  // the wire range: keeps the locals in theirs
    switch (e->arg1) {
    // Scales 0..32768 to the range of the setting: >> 7 gives 0..256 and >> 5 gives 0..1024.
    // Waveform and filter type are taken as plain numbers and capped.
    case ANALOG_VOLUME: v->local_volume = x >> 7; return true;
    case ANALOG_WAVEFORM: v->local_waveform = std::min(x, 16); return true;
    case ANALOG_PANNING: v->local_pan = x >> 7; return true;
    case ANALOG_DUTY: v->local_duty = x >> 5; return true;
    case ANALOG_FILTER: v->local_filter_type = std::min(x, 8); return true;
    case ANALOG_FREQ: v->local_filter_freq = x * 14000 >> 15; return true;
    case ANALOG_RESONANCE: v->local_filter_resonance = x * 1530 >> 15; return true;
    default: return false;
    }
}

intptr_t voice_command(const tembra_event* e, analog_data* d) {
    if (d->silent) return 0;
    const int poly = ctl(d, ANALOG_POLYPHONY);
    switch (e->command) {
    case TEMBRA_CMD_PITCH:
        if (analog_voice* v = tembra_gen_find(d->voices, poly, e->id)) {
            analog_osc& o = v->osc[0];
            const int32_t to = e->pitch, diff = to - o.pitch;
            // A glide normally takes about 12 steps; with the option set, the whole distance is
            // one step.
            int32_t g = opt(d, ANALOG_OPT_NO_GLIDE) ? diff : diff / 12;
            // A distance under 12 divides to 0 and would never arrive, so it moves by 1 in the
            // right direction.
            if (g == 0) g = diff > 0 ? 1 : diff < 0 ? -1 : 0;
            o.target_pitch = to;
            o.glide_step = g;
            v->velocity = int16_t(e->arg2);
        }
        return 1;
    case TEMBRA_CMD_VELOCITY:
        if (analog_voice* v = tembra_gen_find(d->voices, poly, e->id)) v->velocity = int16_t(e->arg2);
        return 1;
    case TEMBRA_CMD_SAMPLE_OFFSET:
    case TEMBRA_CMD_SAMPLE_OFFSET_FRACTION: {
        // The offset sets the start phase, which would undo a phase that is kept or random.
        if (opt(d, ANALOG_OPT_RETAIN_PHASE) || opt(d, ANALOG_OPT_RANDOM_PHASE)) return 1;
        const int32_t o = int32_t(tembra_event_word(*e));
        for (analog_voice& v : d->voices) {
            if (v.id != e->id) continue;
            const int sh = analog_wave_shift(analog_voice_waveform(d, &v));
            v.osc[0].phase = offset_phase(o, sh);
            // The second oscillator keeps its set distance from the first; the mask wraps the sum
            // at one cycle of 32768.
            v.osc[1].phase = offset_phase((o + ctl(d, ANALOG_OSC2_PHASE)) & 0x7FFF, sh);
        }
        return 1;
    }
    case TEMBRA_CMD_NOTE_OFF:
        // Searches the whole pool and not just the first Polyphony voices, so a note can be let go
        // after Polyphony was lowered.
        if (analog_voice* v = tembra_gen_find(d->voices, ANALOG_VOICES, e->id))
            if (tembra_gen_tap_release(&v->tap, d->net->rate)) close_gates(d, v);
        return 1;
    default: return 0;
    }
}

void init(int slot, analog_data* d, tembra_net* net) {
    tembra_fx_register(slot, net, k_ctls, d->ctls);
    d->net = net;
    for (analog_voice& v : d->voices) {
        v.no_tail = 1;
        v.playing = 0;
        v.id = -1;
        // Slot and oscillator enter the seed, so that modules set up in the same millisecond do
        // not share their noise.
        v.osc[0].seed = ttime_ms() + uint32_t(pseudo_random_global()) + 3u * uint32_t(slot);
        v.osc[1].seed = ttime_ms() + uint32_t(pseudo_random_global()) + 3u * uint32_t(slot) + 7u;
    }
    d->silent = 1;
    d->noise_table = reinterpret_cast<const int8_t*>(tembra_get_noise_table());
    // The default drawing stands in until SETUP_FINISHED loads one that the project stored.
    std::memcpy(d->drawn, drawn_default_waveform, sizeof d->drawn);
    d->half_sine = half_sine_table;
    d->noise_seed = ttime_ms() + uint32_t(pseudo_random_global()) + 11u;
    d->phase_seed = ttime_ms() + uint32_t(pseudo_random_global()) + 22u;
    smoothing_pair(d, net->rate);
    tembra_get_temp_buf(slot, net, 0);
}

}  // namespace

int32_t analog_ctl(const analog_data* d, int n) { return tembra_fx_ctl_value(k_ctls[n], d->ctls[n]); }

bool analog_option(const analog_data* d, int k) { return d->options && d->options[k] != 0; }

int analog_voice_waveform(const analog_data* d, const analog_voice* v) {
    return v->local_waveform >= 0 ? std::min(v->local_waveform, ANALOG_W_COUNT - 1) : analog_ctl(d, ANALOG_WAVEFORM);
}

int analog_wave_shift(int w) { return k_shift[std::clamp(w, 0, ANALOG_W_COUNT - 1)]; }
int analog_wave_octave(int w) { return k_octave[std::clamp(w, 0, ANALOG_W_COUNT - 1)]; }

int32_t analog_smooth(const analog_data* d, int32_t* state, int32_t target) {
    // The remainder of the division is carried in state[1]; without it small differences would
    // round away and the glide would stall. With k = 464 and target 10, a frame adds 4640, so the
    // state moves from 0 to 1 on the eighth frame with 4352 left over.
    const int64_t acc = int64_t(target) * d->smooth_k + int64_t(state[0]) * d->smooth_c + state[1];
    state[0] = int32_t(acc / 32768);
    state[1] = int32_t(acc & 0x7FFF);
    return state[0];
}

intptr_t tembra_analog_generator(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer = 0;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    analog_data* d = static_cast<analog_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT: init(slot, d, net); return 1;
    case TEMBRA_CMD_SETUP_FINISHED:
        // A loaded drawing counts as changed so that BEFORE_SAVE writes it again; an untouched
        // default is not written.
        if (tembra_gen_load_drawn(slot, net, d->drawn)) d->drawn_changed = 1;
        d->options = static_cast<uint8_t*>(tembra_resize_chunk(slot, 1, ANALOG_OPTIONS, nullptr, 1, net));
        return 1;
    case TEMBRA_CMD_BEFORE_SAVE:
        if (d->drawn_changed) tembra_gen_save_drawn(slot, net, d->drawn);
        return 1;
    case TEMBRA_CMD_CLEAN:
        // Stops voices at once, and no_tail keeps the next note from fading out a sample of the
        // old sound.
        for (analog_voice& v : d->voices) {
            v.playing = 0;
            v.id = -1;
            v.no_tail = 1;
        }
        d->silent = 1;
        return 1;
    case TEMBRA_CMD_RENDER: return d->noise_table ? render(slot, d, net) : 0;
    case TEMBRA_CMD_NOTE_ON: return note_on(e, d, net);
    case TEMBRA_CMD_VOICE_CTL:
        if (voice_ctl(e, d)) return 1;
        [[fallthrough]];
    case TEMBRA_CMD_CTL:
        if (e->arg1 >= ANALOG_OPTION_CTL_FIRST && e->arg1 <= ANALOG_OPTION_CTL_LAST) {
            set_option(slot, d, net, e->arg1, e->arg2);
            return 1;
        }
        return 0;
    case TEMBRA_CMD_ALL_NOTES_OFF:
        // Reaches every voice, also those above a lowered Polyphony.
        for (analog_voice& v : d->voices) {
            // Unlike close_gates this ignores Sustain and the filter envelope mode and closes both
            // gates. A tap whose release still waits is left to render, and its id goes either
            // way.
            if (tembra_gen_tap_release(&v.tap, net->rate)) {
                v.gate = 0;
                v.filter_gate = 0;
            }
            v.id = -1;
        }
        return 1;
    case TEMBRA_CMD_CLOSE:
        // RENDER tests this pointer, so a closed module produces nothing.
        d->noise_table = nullptr;
        return 1;
    case TEMBRA_CMD_READ_CURVE:
    case TEMBRA_CMD_WRITE_CURVE: return tembra_gen_drawn_curve(e, d->drawn, &d->drawn_changed);
    case TEMBRA_CMD_NOTE_SHIFT: {
        // Octave 5 keeps to the scale; the triangle, saw and asin run a
        // cycle in half the phase, an octave up, and the half-frequency
        // option takes one down.  The key is the lowest strong partial: a
        // second oscillator tuned below the first and heard moves it there.
        const int octave = analog_wave_octave(ctl(d, ANALOG_WAVEFORM)) + (opt(d, ANALOG_OPT_HALF_FREQ) ? 1 : 0);
        // Second oscillator at 232 lies 768 below centre, which is 12 semitones; times 4 that is
        // 3072, one octave in pitch units, and the key moves down by as much.
        const int32_t below = 1000 - ctl(d, ANALOG_OSC2);  // 1/64 semitones
        return (5 - octave) * 3072 - (below > 0 && osc2_heard(d) ? below * 4 : 0);
    }
    default: return voice_command(e, d);
    }
}
