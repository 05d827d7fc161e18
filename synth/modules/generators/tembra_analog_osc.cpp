// Analog generator oscillators: pitch to phase step, the seventeen
// waveforms in their point-sampled (LQ) and averaged or interpolated (HQ)
// forms, the glide, the second oscillator with its detune, volume and
// combination modes, and the module's added noise.
#include <algorithm>

#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/generators/tembra_analog.h"
#include "synth/modules/generators/tembra_gen.h"

namespace {

constexpr int k_rate = 44100;  // the phase steps assume it whatever the net's rate

// Writing or adding is fixed at compile time, so the per-frame loops carry no test for it. Sums
// wrap at 16 bits rather than saturate.
template <bool Add>
inline void put(int16_t* b, int i, int32_t v) {
    if constexpr (Add)
        b[i] = int16_t(b[i] + v);
    else
        b[i] = int16_t(v);
}

// Runs `sample(phase)` over n frames, writing or adding, and advances the phase.
template <bool Add, class F>
inline uint64_t frames(int16_t* buf, int n, uint64_t phase, uint64_t step, F sample) {
    for (int i = 0; i < n; i++, phase += step) put<Add>(buf, i, sample(phase));
    return phase;
}

// Mean of a piecewise-linear waveform over [s, s + L) (L >= 2): `piece(s,
// rest)` gives the length of the straight piece starting at s (at most rest)
// and `value(x)` the waveform at x; each piece counts as len x the mean of
// its end values (halved towards zero).
template <class Piece, class Value>
inline int32_t mean_over(uint32_t s, uint32_t L, Piece piece, Value value) {
    // The pieces must join end to end and be at least 1 long, or the loop would not finish. Both
    // end values are samples inside the piece, so on a straight line their midpoint is the mean of
    // all len samples. The 64-bit sum leaves room for long steps at full scale.
    int64_t sum = 0;
    for (uint32_t rest = L; rest;) {
        const uint32_t len = piece(s, rest);
        const int32_t a = value(s), b = value(s + len - 1);
        sum += int64_t(len) * (a - (a - b) / 2);
        s += len;
        rest -= len;
    }
    return int32_t(sum / int64_t(L));
}

// Pieces that end at the multiples of Period.
template <uint32_t Period>
inline uint32_t piece(uint32_t s, uint32_t rest) {
    // Period has to be a power of two for the mask to work. With Period 2048 and s = 2040 the
    // piece is 8 long; at s = 2048 it is the full 2048, unless rest is shorter.
    return std::min(Period - (s & (Period - 1)), rest);
}

// The HQ form of a waveform read at x = phase >> shift: the mean over the
// frame's step [x0, x1), shifted to 4.12, or `point(x1)` when the step
// covers at most one unit; `offset` is added to both.
template <bool Add, class Point, class Piece, class Value>
inline uint64_t averaged(int16_t* buf, int n, uint64_t phase, uint64_t step, int shift, int32_t offset, Point point,
                         Piece pieces, Value value) {
    return frames<Add>(buf, n, phase, step, [=](uint64_t p) {
        // Truncating to 32 bits is harmless: the waveforms repeat at powers of two, and x1 - x0 is
        // right even when x1 has wrapped past zero.
        const uint32_t x0 = uint32_t(p >> shift), x1 = uint32_t((p + step) >> shift), L = x1 - x0;
        // L can be 0 at low pitches, where mean_over would divide by zero, so the point form takes
        // over.
        if (L <= 1) return point(x1) + offset;
        return int32_t(int16_t(mean_over(x0, L, pieces, value) >> 3)) + offset;
    });
}

// One cycle is 0x20000 units: the first half falls from 32767 to -32768 and the second mirrors it
// upwards. Read at phase >> 3, that makes a cycle of 2^20 phase units, half the 2^21 of the sine.
inline int32_t tri_at(uint32_t x) {
    const int32_t v = 32767 - int32_t(x & 0xFFFF);
    return (x & 0x10000) ? -v : v;
}
inline int32_t saw_at(uint32_t x) { return 32767 - int32_t(x & 0xFFFF); }

// Catmull-Rom through p0..p3 (x 256) at t (13 fraction bits).
inline int32_t spline(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t t) {
    // The inputs are table bytes x 256 and the shift by 3 brings them to the byte x 32 scale of
    // the unsplined tables. An overshoot past 16 bits would wrap, not clip.
    return int16_t(uint16_t(uint64_t(analog_catmull_rom(p0, p1, p2, p3, t) >> 3)));
}

inline int32_t white(uint32_t& seed) {
    seed = seed * 1103515245u + 12345u;
    // Keeps the top 13 bits of the seed as a signed value, -4096..4095, which matches the 4.12
    // level of the other waveforms.
    return int32_t(seed) >> 19;
}

// The coloured noises (pitch-independent); the seed draws once a frame
// (twice for grey, in two passes over the span).
template <bool Add>
void render_noise(analog_osc& o, int w, int16_t* buf, int n) {
    // The slots change meaning with the colour: pink and blue keep three filter poles in 0..2 and
    // their sum in 3, blue its previous pink value in 4, violet its previous white value in 0, red
    // its integrator in 0, and grey adds a previous white value in 1.
    int32_t* s = o.noise_state;
    // Three one-pole low-passes with different decay rates plus a share of the raw input sum to an
    // approximately pink spectrum.
    auto pink_e = [s](int32_t u) {
        s[0] = (32690 * s[0] + 3245 * u) / 32768;
        s[1] = (31555 * s[1] + 9716 * u) / 32768;
        s[2] = (18677 * s[2] + 34494 * u) / 32768;
        return s[3] = s[0] + s[1] + s[2] + (6055 * u) / 32768;
    };
    switch (w) {
    case ANALOG_W_WHITE:
        for (int i = 0; i < n; i++) put<Add>(buf, i, white(o.seed));
        break;
    case ANALOG_W_PINK:
        for (int i = 0; i < n; i++) put<Add>(buf, i, pink_e(white(o.seed)) / 4);
        break;
    case ANALOG_W_BLUE:
        for (int i = 0; i < n; i++) {
            const int32_t e = pink_e(white(o.seed));
            // The difference of successive pink values tilts the spectrum upwards; violet does the
            // same with white values.
            put<Add>(buf, i, (e - s[4]) / 2);
            s[4] = e;
        }
        break;
    case ANALOG_W_VIOLET:
        for (int i = 0; i < n; i++) {
            const int32_t u = white(o.seed);
            put<Add>(buf, i, (u - s[0]) / 2);
            s[0] = u;
        }
        break;
    case ANALOG_W_RED:
    case ANALOG_W_GREY:
        for (int i = 0; i < n; i++) {
            o.seed = o.seed * 1103515245u + 12345u;
            // A leaky integrator. The leak is 150/32768 a frame against an input gain of
            // 149/32768, so from a state within that range even a constant extreme draw of -32768
            // settles no further out than about -32549 and fits 16 bits.
            s[0] = ((int32_t(o.seed) >> 16) * 149 + s[0] * 32618) / 32768;
            put<Add>(buf, i, s[0]);
        }
        if (w == ANALOG_W_GREY)
            for (int i = 0; i < n; i++) {
                const int32_t u = white(o.seed);
                // Adds whatever the value of Add, because the red pass above has already written
                // or added its part to the buffer.
                put<true>(buf, i, (u - s[1]) / 2);
                s[1] = u;
            }
        break;
    default: break;
    }
}

template <bool Add>
void render_wave(analog_data* d, analog_voice* v, analog_osc& o, int16_t* buf, int n) {
    const int w = analog_voice_waveform(d, v);
    // A negative local duty means the controller's. The cap at 1024 keeps the square's edge within
    // its cycle of 65536 units.
    const int32_t D = v->local_duty >= 0 ? std::min(v->local_duty, 1024) : analog_ctl(d, ANALOG_DUTY);
    const bool hq = analog_ctl(d, ANALOG_MODE) < 2;
    const uint8_t* T = d->half_sine;
    const int8_t* N = d->noise_table;
    // The window's pen changes steps while this runs: one copy per call.
    int8_t drawn[32];
    tembra_gen_copy_drawn(d->drawn, drawn);
    const int8_t* dr = drawn;
    const uint64_t st = o.step;
    // A reference, so the advanced phase stays in the oscillator and the next span continues
    // without a jump.
    uint64_t& ph = o.phase;
    switch (w) {
    case ANALOG_W_TRIANGLE:
        if (!hq) {
            ph = frames<Add>(buf, n, ph, st, [](uint64_t p) { return tri_at(uint32_t(p >> 3)) >> 3; });
            break;
        }
        ph = averaged<Add>(buf, n, ph, st, 3, 0, [](uint32_t x) { return tri_at(x) >> 3; }, piece<0x10000>, tri_at);
        break;
    case ANALOG_W_SAW:
        if (!hq) {
            ph = frames<Add>(buf, n, ph, st, [](uint64_t p) { return saw_at(uint32_t(p >> 4)) >> 3; });
            break;
        }
        ph = averaged<Add>(buf, n, ph, st, 4, 0, [](uint32_t x) { return saw_at(x) >> 3; }, piece<0x10000>, saw_at);
        break;
    case ANALOG_W_SQUARE: {
        // Cancels the mean level that an uneven duty brings. With D = 256 the wave is high for a
        // quarter of the cycle and its mean is -2048; the offset of +2048 gives levels of 6144 and
        // -2048, which average to zero.
        const int32_t offset = (512 - D) * 8;
        if (!hq) {
            ph = frames<Add>(buf, n, ph, st, [D, offset](uint64_t p) {
                return (D > int32_t((p >> 11) & 1023) ? 4096 : -4096) + offset;
            });
            break;
        }
        // High from the cycle start to D x 64, low to the cycle end.
        const uint32_t edge = uint32_t(D) * 64;
        // Never returns 0, even at the ends of the range: D = 0 always takes the low branch and D
        // = 1024 always the high one, and both leave at least one unit.
        auto high_low = [edge](uint32_t s, uint32_t rest) {
            const uint32_t off = s & 0xFFFF;
            return std::min(off < edge ? edge - off : 0x10000 - off, rest);
        };
        ph = averaged<Add>(
            buf, n, ph, st, 5, offset, [edge](uint32_t x) { return (x & 0xFFFF) < edge ? 4095 : -4096; }, high_low,
            [edge](uint32_t x) { return (x & 0xFFFF) < edge ? 32767 : -32767; });
        break;
    }
    case ANALOG_W_NOISE:
        ph = frames<Add>(buf, n, ph, st, [N](uint64_t p) { return N[(p >> 16) & 32767] * 32; });
        break;
    case ANALOG_W_DRAWN:
        if (!hq) {
            ph = frames<Add>(buf, n, ph, st, [dr](uint64_t p) { return dr[(p >> 16) & 31] * 32; });
            break;
        }
        ph = averaged<Add>(
            buf, n, ph, st, 5, 0, [dr](uint32_t x) { return dr[(x & 0xFFFF) >> 11] * 32; }, piece<2048>,
            [dr](uint32_t x) { return dr[(x & 0xFFFF) >> 11] * 256; });
        break;
    case ANALOG_W_SIN: ph = analog_generator_render_sine(d, 4096, buf, n, ph, st, Add); break;
    case ANALOG_W_HSIN:
        if (!hq) {
            ph = frames<Add>(buf, n, ph, st, [T](uint64_t p) {
                return (p & 0x100000) ? -1344 : T[(p >> 12) & 255] * 16 - 1344;
            });
            break;
        }
        ph = frames<Add>(buf, n, ph, st, [T](uint64_t p) {
            if (p & 0x100000) return -1344;
            const int32_t i = int32_t((p >> 12) & 255), j = (i + 1) & 255, f = int32_t(p & 0xFFF);
            // When j wraps to 0 the next sample belongs to the flat half, so the curve runs down
            // to zero there instead of back to T[0].
            return (((4096 - f) * 16 * T[i] + (j ? f * 16 * T[j] : 0)) >> 12) - 1344;
        });
        break;
    case ANALOG_W_ASIN:
        if (!hq) {
            ph = frames<Add>(buf, n, ph, st, [T](uint64_t p) { return T[(p >> 12) & 255] * 16 - 2592; });
            break;
        }
        // The sign bit is ignored, so the half sine repeats every 2^20 phase units. Wrapping j to
        // 0 is right here, since the next arch starts at T[0].
        ph = frames<Add>(buf, n, ph, st, [T](uint64_t p) {
            const int32_t i = int32_t((p >> 12) & 255), j = (i + 1) & 255, f = int32_t(p & 0xFFF);
            return (((4096 - f) * 16 * T[i] + f * 16 * T[j]) >> 12) - 2592;
        });
        break;
    case ANALOG_W_DRAWN_SPLINE:
        ph = frames<Add>(buf, n, ph, st, [dr](uint64_t p) {
            const uint32_t i = uint32_t(p >> 16);
            // The curve runs from its second point to its third, hence the k - 1: table entry i is
            // reached at t = 0. At i = 0 the unsigned wrap and the mask pick entry 31.
            auto at = [dr, i](uint32_t k) { return dr[(i + k - 1) & 31] * 256; };
            return spline(at(0), at(1), at(2), at(3), int32_t((p & 0xFFFF) >> 3));
        });
        break;
    case ANALOG_W_NOISE_SPLINE:
        ph = frames<Add>(buf, n, ph, st, [N](uint64_t p) {
            const uint32_t i = uint32_t(p >> 16);
            auto at = [N, i](uint32_t k) { return N[(i + k - 1) & 32767] * 256; };
            return spline(at(0), at(1), at(2), at(3), int32_t((p & 0xFFFF) >> 3));
        });
        break;
    case ANALOG_W_HARMONICS: {
        for (int j = 1; j <= 32; j++) {
            const int32_t u = dr[j - 1];
            int32_t a = 4096;
            if (u != 127) {
                // Amplitude follows the fourth power of the drawn value: 64 gives 1024, then 256,
                // a sixteenth of full level. Magnitudes below 16 come out as 0. The formula would
                // give 127 only 3969, so that value is set to 4096 directly; -128 reaches -4096 by
                // itself.
                int32_t x = (u * 32) * (u * 32) / 4096;
                x = x * x / 4096;
                a = u < 0 ? -x : x;
            }
            // Each harmonic's phase is derived from the base phase, which keeps them locked
            // together. The first call must write when Add is false, even at amplitude 0, so the
            // others have a cleared buffer to add to. Harmonics at half a cycle per frame or more
            // drop out: with a step of 47552 (1000 Hz) the 22nd still sounds and the 23rd does
            // not.
            analog_generator_render_sine(d, a, buf, n, ph * uint64_t(j), st * uint64_t(j), Add || j > 1);
        }
        ph += uint64_t(n) * st;
        break;
    }
    default:
        render_noise<Add>(o, w, buf, n);
        // The noise does not use the phase, but it keeps moving as it would under a pitched
        // waveform.
        ph += uint64_t(n) * st;
        break;
    }
}

template <bool Add, bool Hq, bool Unity>
uint64_t sine_frames(const uint8_t* T, int32_t a, int16_t* buf, int n, uint64_t phase, uint64_t step) {
    return frames<Add>(buf, n, phase, step, [T, a](uint64_t p) {
        const int32_t i = int32_t((p >> 12) & 255);
        const bool neg = (p & 0x100000) != 0;
        const int32_t s = neg ? -16 * T[i] : 16 * T[i];
        int32_t y = s;
        if constexpr (Hq) {
            const int32_t j = (i + 1) & 255, f = int32_t(p & 0xFFF);
            int32_t next = neg ? -16 * T[j] : 16 * T[j];
            // Past the last table entry the next sample lies in the opposite half cycle, so its
            // sign flips.
            if (j == 0) next = -next;
            y = ((4096 - f) * s + f * next) / 4096;
        }
        if constexpr (Unity) return y;
        return y * a / 4096;
    });
}

// Turns the run-time quality and amplitude into template arguments once per call; full amplitude
// (4096) skips the multiplication.
template <bool Add>
uint64_t sine_any(const uint8_t* T, bool hq, int32_t a, int16_t* buf, int n, uint64_t phase, uint64_t step) {
    if (hq)
        return a == 4096 ? sine_frames<Add, true, true>(T, a, buf, n, phase, step)
                         : sine_frames<Add, true, false>(T, a, buf, n, phase, step);
    return a == 4096 ? sine_frames<Add, false, true>(T, a, buf, n, phase, step)
                     : sine_frames<Add, false, false>(T, a, buf, n, phase, step);
}

}  // namespace

void analog_combine(int mode, int16_t* B, const int16_t* O, int n) {
    auto mag = [](int16_t x) { return int16_t(x < 0 ? -x : x); };
    // Raises the 4.12 level to the full 16 bits, saturating, so the AND and XOR modes work on the
    // whole word; the >> 3 afterwards brings the result back.
    auto x8 = [](int16_t x) { return tembra_sat16(int32_t(x) * 8); };
    for (int i = 0; i < n; i++) {
        const int16_t b = B[i], o = O[i];
        switch (mode) {
        case 0: B[i] = int16_t(b + o); break;
        case 1: B[i] = int16_t(b - o); break;
        // 4096 is unity, so two full-level inputs give a full-level product.
        case 2: B[i] = int16_t(b * o / 4096); break;
        case 3: B[i] = o < b ? o : b; break;
        case 4: B[i] = o > b ? o : b; break;
        case 5: B[i] = int16_t(int16_t(x8(b) & x8(o)) >> 3); break;
        case 6: B[i] = int16_t(int16_t(x8(b) ^ x8(o)) >> 3); break;
        case 7: B[i] = mag(o) < mag(b) ? o : b; break;
        case 8: B[i] = mag(o) > mag(b) ? o : b; break;
        default: break;
        }
    }
}

uint32_t analog_pitch_to_rate(int32_t a) {
    // Multiplies in 64 bits and clamps, so an extreme index ends at the limit instead of
    // overflowing.
    return tembra_gen_freq(int32_t(std::clamp<int64_t>(int64_t(a) * 4, INT32_MIN, INT32_MAX)));
}

void analog_generator_set_osc_pitch(analog_data* d, analog_voice* v, int k, int32_t pitch) {
    analog_osc& o = v->osc[k];
    o.pitch = pitch;
    // A larger pitch value is a lower note: 768 quarter steps make an octave, so adding them
    // halves the frequency.
    const int32_t a = pitch / 4 + (analog_option(d, ANALOG_OPT_HALF_FREQ) ? 768 : 0);
    // With the rate at 32 x Hz, one cycle of the sine is 2^21 phase units. 440 Hz gives 14080 x
    // 65536 / 44100 = 20923, which becomes 20920 once the two low bits are cleared.
    uint64_t step = uint64_t(analog_pitch_to_rate(a)) * 65536 / k_rate;
    if (!analog_option(d, ANALOG_OPT_FINE_STEP)) step &= ~uint64_t(3);
    o.step = step;
}

void analog_generator_render(analog_data* d, analog_voice* v, int k, bool muted, bool add, int16_t* buf, int n) {
    analog_osc& o = v->osc[k];
    if (muted) {
        if (!add) std::fill_n(buf, n, int16_t(0));
        // A muted oscillator still advances, so it comes back at the phase it would have reached
        // while sounding.
        o.phase += uint64_t(n) * o.step;
        return;
    }
    if (add)
        render_wave<true>(d, v, o, buf, n);
    else
        render_wave<false>(d, v, o, buf, n);
}

uint64_t analog_generator_render_sine(const analog_data* d, int32_t a, int16_t* buf, int n, uint64_t phase,
                                      uint64_t step, bool add) {
    // A step of 2^20 is half a cycle per frame, the highest frequency the rate can carry; from
    // there on the sine is silent, though its phase still advances.
    if (step >= (uint64_t(1) << 20) || a == 0) {
        if (!add) std::fill_n(buf, n, int16_t(0));
        return phase + uint64_t(n) * step;
    }
    const bool hq = analog_ctl(d, ANALOG_MODE) < 2;
    return add ? sine_any<true>(d->half_sine, hq, a, buf, n, phase, step)
               : sine_any<false>(d->half_sine, hq, a, buf, n, phase, step);
}

void analog_osc_stage(analog_data* d, analog_voice* v, int16_t* buf, int n, bool muted, bool just_started) {
    analog_osc& o1 = v->osc[0];
    analog_osc& o2 = v->osc[1];
    const int32_t detune = analog_ctl(d, ANALOG_OSC2);
    const int32_t V = analog_ctl(d, ANALOG_OSC2_VOLUME);
    const int mode = analog_ctl(d, ANALOG_OSC2_MODE);
    // Scratch shared by the module's voices and valid only within one span, so voices of one
    // module cannot run through here at the same time.
    int16_t* O = d->osc2_buf;
    bool first = just_started;
    for (int pos = 0; pos < n;) {
        v->osc_tick &= ANALOG_SPAN - 1;
        // Spans stop where osc_tick returns to 0, so glide steps fall every 64 frames however the
        // caller splits its buffers, and a span fits osc2_buf. From tick 60, 100 frames run as 4,
        // 64 and 32.
        const int span = std::min(n - pos, ANALOG_SPAN - v->osc_tick);
        int16_t* B = buf + pos;
        if (v->osc_tick == 0 && o1.pitch != o1.target_pitch) {
            int32_t p = o1.pitch + o1.glide_step;
            // Stops the glide on the target in either direction: from 1000 to 1100 in steps of 30
            // it passes 1030, 1060 and 1090, then lands on 1100.
            if (o1.glide_step > 0 ? p > o1.target_pitch : p < o1.target_pitch) p = o1.target_pitch;
            analog_generator_set_osc_pitch(d, v, 0, p);
            // Needed when the detune is 1000: that branch sets no pitch for the second oscillator,
            // which would otherwise keep its old step.
            o2.step = o1.step;
            o2.pitch = p;
        }
        analog_generator_render(d, v, 0, muted, false, B, span);
        if (detune == 1000) {
            // At 1000 the second oscillator is off. Muted and adding together leave B untouched
            // and only move the phase on.
            analog_generator_render(d, v, 1, true, true, B, span);
        } else {
            // Worked out again for each span, so glides and controller changes are followed. A
            // detune of 1064 lowers the pitch value by 256, or 64 quarter steps, and so raises the
            // note.
            analog_generator_set_osc_pitch(d, v, 1, o1.pitch + (1000 - detune) * 4);
            if (first) {
                // A new voice starts at the set volume instead of sliding from what the previous
                // note left in the state.
                v->osc2_volume_state[0] = V;
                v->osc2_volume_state[1] = 0;
            }
            if (v->osc2_volume_state[0] != V) {
                analog_generator_render(d, v, 1, muted, false, O, span);
                for (int i = 0; i < span; i++)
                    O[i] = int16_t(O[i] * analog_smooth(d, v->osc2_volume_state, V) / 32768);
                analog_combine(mode, B, O, span);
            } else if (V == 32768 && mode == 0) {
                // Full volume in add mode needs no scratch buffer: adding straight into B wraps to
                // the same result as analog_combine.
                analog_generator_render(d, v, 1, muted, true, B, span);
            } else {
                analog_generator_render(d, v, 1, muted, false, O, span);
                if (V != 32768)
                    for (int i = 0; i < span; i++) O[i] = int16_t(O[i] * V / 32768);
                analog_combine(mode, B, O, span);
            }
        }
        first = false;
        v->osc_tick = (v->osc_tick + span) & (ANALOG_SPAN - 1);
        pos += span;
    }
    const int32_t noise = analog_ctl(d, ANALOG_NOISE);
    if (noise > 0)
        for (int i = 0; i < n; i++) {
            // The seed belongs to the module, so successive voices draw successive parts of one
            // sequence and do not add up identical noise. The muted flag does not affect this
            // part. A setting of 256 scales the 16-bit draw to about +-4096.
            d->noise_seed = d->noise_seed * 196314165u + 907633515u;
            buf[i] = int16_t(buf[i] + noise * int32_t(int16_t(d->noise_seed >> 16)) / 2048);
        }
}
