// Filter: a resonant state-variable filter (LP, HP, BP, notch) of one to
// four cascaded stages, double-sampled (HQ) or single-step (LQ), with a
// cut-off LFO, an impulse that throws the cut-off away to glide back, and
// control-rate smoothing of volume, cut-off and resonance.
#include <array>
#include <cmath>
#include <cstring>

#include "engine/runtime/tstring.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/common/tembra_fx.h"

namespace {

enum {
    VOLUME, FREQ, RESONANCE, TYPE, RESPONSE, MODE, IMPULSE, MIX, LFO_FREQ, LFO_AMP, SET_PHASE, EXP_FREQ, ROLL_OFF,
    LFO_UNIT, LFO_WAVE, CTL_COUNT
};
enum { LP, HP, BP, NOTCH };
enum { W_SIN, W_SAW, W_SAW2, W_SQUARE, W_RANDOM };
constexpr int k_stages = 4;

// Wide enough that no state or product wraps: a stage whose gain near the
// Nyquist frequency is high, fed a loud or wrapped signal, would otherwise
// overflow and oscillate on after its input ends.  Where 32 bits suffice
// the arithmetic gives the same values.  A stage's 16-bit output saturates
// (a loud step through a high-pass overshoots) rather than wrapping into
// noise.
struct filter_stage {
    int64_t band, low, mem;  // sample x 32
};

struct filter_data {
    int32_t ctl[CTL_COUNT];
    filter_stage st[k_stages][2];
    int32_t acc;              // 1/256 frames since the last control step
    int64_t lfo_phase;
    int32_t rnd, rnd_half;
    const uint8_t* sine;
    int32_t vol, freq, res;   // smoothed, x 256
    int32_t impulse;          // Hz, 0 = none
    int32_t tail, tail_len;
    tembra_fx_tempo tempo;
    int32_t hq_type, hq_f, hq_top;  // the last HQ output scale and what it is for
};

constexpr std::array<tembra_fx_ctl, CTL_COUNT> k_ctls = {{
    {80, -1, "", 0, 256, 256, 0, -1, 0, 0, 0},
    {102, 61, nullptr, 0, 14000, 14000, 0, -1, 0, 0, 2},
    {150, -1, "", 0, 1530, 0, 0, -1, 0, 0, 0},
    {119, 8, nullptr, 0, 3, 0, 1, -1, 0, 0, 0},
    {140, -1, "", 0, 256, 8, 0, -1, 1, 0, 0},
    {91, -1, "HQ;HQmono;LQ;LQmono", 0, 3, 0, 1, -1, 1, 0, 0},
    {191, 61, nullptr, 0, 14000, 0, 0, -1, 1, 0, 0},
    {151, -1, "", 0, 256, 256, 0, -1, 1, 0, 0},
    {192, -1, "", 0, 1024, 8, 0, -1, 2, 0, 0},
    {193, -1, "", 0, 256, 0, 0, -1, 2, 0, 0},
    {195, -1, "", 0, 256, 0, 0, -1, 2, 0, 0},
    {197, 0, nullptr, 0, 1, 0, 1, -1, 0, 0, 0},
    {199, 14, nullptr, 0, 3, 0, 1, -1, 0, 0, 0},
    {196, 13, nullptr, 0, 6, 0, 1, -1, 2, 0, 0},
    {194, 12, nullptr, 0, 4, 0, 1, -1, 2, 0, 0},
}};

constexpr tembra_fx_type k_type = {
    "Filter",
    "IIR Filter - removes some unwanted frequency ranges.\nUse lower \"response\" values for smooth change of the "
    "Filter parameters.\nThe incoming notes (Note ON) reset the LFO phase to \"Set LFO phase\" value.",
    "Рекурсивный фильтр для выделения или подавления определённых частот.\nВ режиме HQ фильтр работает на полную "
    "мощность (double-sampled). В режиме LQ фильтр работает в два раза быстрее, но с потерей качества.\nВходящие "
    "ноты сбрасывают фазу LFO в значение контроллера \"Установ.фазу LFO\".",
    "#7FD9FF", sizeof(filter_data), 2, 2, TEMBRA_EFFECT | TEMBRA_WANTS_TEMPO, TEMBRA_F2_TAKES_EVENTS};

constexpr uint32_t k_reset_gate = 0x01090300;   // from: set-up and clean reset the LFO phase
constexpr uint32_t k_instant_volume = 0x01070000;  // exactly: a rising volume jumps
constexpr uint32_t k_last_gain_gate = 0x02000000;  // from: only the last stage applies the wet gain

filter_data& data(tembra_module* m) { return *static_cast<filter_data*>(m->data); }

int32_t v(const filter_data& d, int i) { return tembra_fx_ctl_value(k_ctls[size_t(i)], d.ctl[i]); }

int32_t target_freq(const filter_data& d) {
    int32_t f = v(d, FREQ);
    return v(d, EXP_FREQ) ? f * f / 14000 : f;
}

void phase_reset(int slot, tembra_module* m, tembra_net* net) {
    tembra_fx_self_ctl(slot, net, SET_PHASE, v(data(m), SET_PHASE) * 128);
}

void snap(filter_data& d) {
    d.vol = v(d, VOLUME) * 256;
    d.freq = target_freq(d) * 256;
    d.res = v(d, RESONANCE) * 256;
}

// Moves *s by `step` towards target x 256 without passing it.
void glide(int32_t* s, int32_t target, int32_t step_up, int32_t step_down) {
    const int32_t t = target * 256;
    if (target > *s / 256) {
        *s += step_up;
        if (*s > t) *s = t;
    } else if (target < *s / 256) {
        *s -= step_down;
        if (*s < t) *s = t;
    }
}

int32_t lfo_wave(filter_data& d, int wave, int pos) {
    switch (wave) {
    case W_SIN: {
        int32_t h = d.sine[pos & 255];
        return pos <= 255 ? h * 7000 / 256 : -(h * 7000 / 256);
    }
    case W_SAW: return (pos - 255) * 7000 / 256;
    case W_SAW2: return (255 - pos) * 7000 / 256;
    case W_SQUARE: return pos <= 255 ? 6972 : -6972;
    default:
        if ((pos >> 8) != d.rnd_half) {
            d.rnd_half = pos >> 8;
            d.rnd = pseudo_random_global() & 511;
        }
        return (d.rnd - 255) * 7000 / 256;
    }
}

void control(tembra_module* m, tembra_net* net, int32_t c) {
    filter_data& d = data(m);
    const int unit = v(d, LFO_UNIT);
    int32_t target = target_freq(d);
    if (int32_t a = v(d, LFO_AMP); a != 0) {
        int32_t w = lfo_wave(d, v(d, LFO_WAVE), tembra_fx_clfo_position(unit, d.lfo_phase, d.tempo)) * a / 256;
        int32_t depth = a * 7000 / 256;
        if (target + depth > 14000)
            target = 14000 - depth;
        else if (target - depth < 0)
            target = depth;
        target += w;
    }
    const int32_t r = v(d, RESPONSE), vol = v(d, VOLUME);
    glide(&d.freq, target, r * 14000, r * 14000);
    glide(&d.res, v(d, RESONANCE), r * 1530, r * 1530);
    glide(&d.vol, vol, net->base_version == k_instant_volume ? vol * 256 : r * 256, r * 256);
    d.acc %= c;
    d.lfo_phase = tembra_fx_clfo_advance(unit, d.lfo_phase, v(d, LFO_FREQ), c, d.tempo);
    int shown = tembra_fx_clfo_shown(unit, d.lfo_phase, d.tempo);
    tembra_fx_show_position(m, SET_PHASE, shown);
}

struct stage_pars {
    int type;
    int32_t gain, q, f;
    int32_t top;  // the output's scale in 1/65536
    bool hq;
};

// Largest single-step coefficient for damping q (both in 1/1024) that keeps
// the stage's low-pass gain at the Nyquist frequency, f^2 / (4 - 2fq - f^2),
// at or below 1: f * (f + q) <= 2 * 1024^2.  Above it the pole near -1
// closes in on the unit circle, the stage amplifies the top of the band up
// to 66 times (at 14000 Hz, 44100 Hz) and a cascade saturates.
int32_t lq_coef_limit(int32_t q) {
    constexpr int64_t k_bound = 2 * 1024 * 1024;
    auto fits = [q](int64_t f) { return f * (f + q) <= k_bound; };
    int64_t f = (int64_t(int_sqrt(uint32_t(int64_t(q) * q + 4 * k_bound))) - q) / 2;
    while (f > 0 && !fits(f)) f--;
    while (fits(f + 1)) f++;
    return int32_t(f);
}

// The scale in 1/65536 that brings a single-step output's gain at the
// Nyquist frequency down to 1 where it is higher, for coefficient f and
// damping q (1/1024).  With D = 4 - f^2 - 2fq that gain is f^2 / D for the
// low-pass (at most 1 within lq_coef_limit), 4 / D for the high-pass and
// (4 - f^2) / D for the notch (above 1 at every cut-off, growing with it)
// and 2f / D for the band-pass (above 1 from f = 718 without resonance).
// Scaling keeps the poles and zeros; without resonance a scaled output has
// its highest gain at the Nyquist frequency, so no frequency comes out
// louder than it went in, and the high-pass and notch lose the level by
// which they lifted their pass band, about f * q / 2 (0.5 dB a stage at
// 1,000 Hz, 44.1 kHz).
int32_t lq_top_scale(int type, int32_t f, int32_t q) {
    constexpr int64_t k_one = 1024 * 1024;
    const int64_t d = 4 * k_one - int64_t(f) * f - 2 * int64_t(f) * q;  // > 0 within the limit
    int64_t top = int64_t(f) * f;
    switch (type) {
    case HP: top = 4 * k_one; break;
    case BP: top = 2 * int64_t(f) * 1024; break;
    case NOTCH: top = 4 * k_one - top; break;
    default: break;
    }
    return top <= d ? 65536 : int32_t(d * 65536 / top);
}

// |p(e^jw)|^2 of a polynomial p with real coefficients, as a function of
// c = cos w: p's autocorrelation r weighted by the Chebyshev polynomials,
// r0 + 2 * sum r_m T_m(c).
struct power_curve {
    std::array<double, 4> r{};
    int n = 0;

    template <size_t N>
    explicit power_curve(const std::array<double, N>& p) : n(int(N)) {
        for (size_t m = 0; m < N; m++)
            for (size_t k = 0; k + m < N; k++) r[m] += p[k] * p[k + m];
    }
    double at(double c) const {
        double sum = r[0], t0 = 1, t1 = c;
        for (int m = 1; m < n; m++) {
            sum += 2 * r[size_t(m)] * t1;
            const double t2 = 2 * c * t1 - t0;
            t0 = t1;
            t1 = t2;
        }
        return sum;
    }
};

// The largest gain over frequency of an HQ stage without resonance, for
// coefficient f (1/1024).  The two steps on the same input, with the sum of
// two neighbouring half-steps' taps as output, make a linear filter
// num(z) / (2 den(z)) (up to a delay) with den = z^2 - (2 - 4f^2 - 2fq +
// f^2 (f + q)^2) z + (1 - fq)^2 and, with a = fq, num:
//   LP     f^2 ((4 - f^2 - a) z + 4 - f^2 - 3a)
//   HP     (z - 1)^2 (z + 1 - a)
//   BP     f (z - 1)(z + 3 - f^2 - 2a)
//   notch  z^3 - (1 + f^4 + f^3 q - 4f^2 + a) z^2 - (1 + f^4 + 3f^3 q - 4f^2 - 2a) z + 1 - a
// The squared gain is a ratio of polynomials in cos w, searched on a grid
// that is dense at the lowest frequencies (where the bumps of small
// cut-offs sit) and refined around each of the grid's maxima.
double hq_peak(int type, int32_t coef) {
    const double f = coef / 1024.0, q = 1.5, a = f * q, f2 = f * f;
    const power_curve den(std::array<double, 3>{(1 - a) * (1 - a), -(2 - 4 * f2 - 2 * a + f2 * (f + q) * (f + q)), 1});
    const power_curve num = [&] {
        switch (type) {
        case LP: return power_curve(std::array<double, 2>{f2 * (4 - f2 - 3 * a), f2 * (4 - f2 - a)});
        case HP: return power_curve(std::array<double, 4>{1 - a, 2 * a - 1, -1 - a, 1});
        case BP: {
            const double e = 3 - f2 - 2 * a;
            return power_curve(std::array<double, 3>{-f * e, f * (e - 1), f});
        }
        default:
            return power_curve(std::array<double, 4>{1 - a, -1 - f2 * f2 - 3 * f2 * f * q + 4 * f2 + 2 * a,
                                                     -1 - f2 * f2 - f2 * f * q + 4 * f2 - a, 1});
        }
    }();
    auto gain2 = [&](double c) { return num.at(c) / (4 * den.at(c)); };
    constexpr int k_grid = 64;  // w = 2 asin(i / k_grid)
    std::array<double, k_grid + 1> c{}, g{};
    for (int i = 0; i <= k_grid; i++) {
        const double s = double(i) / k_grid;
        c[size_t(i)] = 1 - 2 * s * s;
        g[size_t(i)] = gain2(c[size_t(i)]);
    }
    double peak = std::max(g[0], g[k_grid]);
    for (size_t i = 1; i <= k_grid; i++) {
        if (g[i] < g[i - 1] || (i < k_grid && g[i] < g[i + 1])) continue;
        double lo = c[std::min<size_t>(i + 1, k_grid)], hi = c[i - 1];
        for (int step = 0; step < 40; step++) {
            const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
            if (gain2(m1) < gain2(m2))
                lo = m1;
            else
                hi = m2;
        }
        peak = std::max(peak, gain2((lo + hi) / 2));
    }
    return std::sqrt(peak);
}

// The HQ output scale in 1/65536 that brings the stage's largest gain
// without resonance down to 1 where it is higher (poles and zeros
// unchanged).  At 44.1 kHz the high-pass passes 1 from a cut-off of about
// 6,700 Hz, at the Nyquist frequency from about 7,800 Hz (up to 1.65 times
// a stage at 10,800 Hz), and below 2,150 Hz by up to 1.0074 an octave or so
// above the cut-off; the notch lifts the Nyquist frequency between about
// 7,900 and 11,950 Hz (up to 1.21); the low-pass from 13,500 Hz passes a
// few hundred hertz up to 1.0016 times; the band-pass stays below 0.8.  A
// lift below the output's resolution counts as none, so every other
// setting sounds bit for bit as before.  The resonant last stage takes the
// same scale, so the resonance keeps its height over the pass band.
int32_t hq_top_scale(int type, int32_t f) {
    if (f == 0) return 65536;  // the high-pass and notch average two inputs
    const double peak = hq_peak(type, f);
    return peak * 65536 <= 65537 ? 65536 : int32_t(65536 / peak);
}

void run_stage(filter_stage& s, const stage_pars& p, const int16_t* src, int16_t* out, int n) {
    const int64_t g = p.gain, q = p.q, f = p.f;
    if (f == 0 && (p.type == LP || p.type == BP)) {
        int64_t& acc = p.type == LP ? s.low : s.band;
        for (int i = 0; i < n; i++) {
            out[i] = int16_t(g * std::clamp<int64_t>(acc / 32, -32767, 32767) / 256);
            acc = acc * 255 / 256;
        }
        return;
    }
    int64_t band = s.band, low = s.low, mem = s.mem;
    for (int i = 0; i < n; i++) {
        const int64_t x = src[i] * 32;
        int64_t y;
        if (!p.hq) {
            low += f * band / 1024;
            int64_t high = x - q * band / 1024 - low;
            int64_t notch = high + low;
            band += f * high / 1024;
            switch (p.type) {
            case LP: y = low; break;
            case HP: y = high; break;
            case BP: y = band; break;
            default: y = notch; break;
            }
            out[i] = tembra_sat16(g * (y * p.top / 65536 / 32) / 256);
        } else {
            int64_t low1 = low + f * band / 1024;
            int64_t high1 = x - q * band / 1024 - low1;
            int64_t band1 = band + f * high1 / 1024;
            int64_t low2 = low1 + f * band1 / 1024;
            int64_t high2 = x - q * band1 / 1024 - low2;
            int64_t band2 = band1 + f * high2 / 1024;
            switch (p.type) {
            case LP: y = low + low1; break;
            case HP: y = high1 + mem; mem = high2; break;
            case BP: y = band + band1; break;
            default: y = low1 + high1 + mem; mem = high2 + low2; break;
            }
            low = low2;
            band = band2;
            out[i] = tembra_sat16(g * (y * p.top / 65536 / 64) / 256);
        }
    }
    s.band = band;
    s.low = low;
    s.mem = mem;
}

void filter_piece(filter_data& d, tembra_net* net, int c, const int16_t* in, int16_t* out, int n) {
    const int32_t vol = d.vol / 256, mix = v(d, MIX);
    const int32_t g = mix * vol / 256;
    if (mix == 0) {
        if (vol == 256)
            std::memcpy(out, in, size_t(n) * 2);
        else
            for (int i = 0; i < n; i++) out[i] = int16_t(vol * in[i] / 256);
        return;
    }
    const int mode = v(d, MODE);
    const int last = v(d, ROLL_OFF);  // clamped: the state holds four stages
    stage_pars p{};
    p.type = v(d, TYPE);
    p.hq = mode < 2;
    const int32_t hz = d.freq / 256;
    const int rate = std::max(net->rate, 1);
    const int32_t f = p.hq ? std::min(1023, int32_t(int64_t(hz) * 32768 / (2 * rate)) * 6433 / 32768)
                           : std::min(1023, int32_t(int64_t(d.freq / 512) * 32768 / rate) * 6433 / 32768);
    // The single-step coefficient within its stable range for each stage's
    // damping (every stage but the last has the same), once a piece.
    const int32_t q_last = 1536 - d.res / 256;
    const int32_t f_mid = p.hq ? f : std::min(f, lq_coef_limit(1536));
    const int32_t f_last = p.hq ? f : std::min(f, lq_coef_limit(q_last));
    // The HQ scale hangs on the type and coefficient alone: it is searched
    // for again only when one of them moves.
    if (p.hq && (p.type != d.hq_type || f != d.hq_f)) {
        d.hq_type = p.type;
        d.hq_f = f;
        d.hq_top = hq_top_scale(p.type, f);
    }
    const int32_t top_mid = p.hq ? d.hq_top : lq_top_scale(p.type, f_mid, 1536);
    const int32_t top_last = p.hq ? d.hq_top : lq_top_scale(p.type, f_last, q_last);
    for (int s = 0; s <= last; s++) {
        p.gain = (net->base_version >= k_last_gain_gate && s < last) ? 256 : g;
        p.q = s == last ? q_last : 1536;
        p.f = s == last ? f_last : f_mid;
        p.top = s == last ? top_last : top_mid;
        run_stage(d.st[s][c], p, s == 0 ? in : out, out, n);
    }
    if (mix < 256) {
        const int32_t dry = (256 - mix) * vol / 256;
        for (int i = 0; i < n; i++) out[i] = int16_t(out[i] + dry * in[i] / 256);
    }
}

intptr_t filter_render(int slot, tembra_module* m, tembra_net* net) {
    filter_data& d = data(m);
    const int mode = v(d, MODE);
    const int channels = tembra_fx_channels(slot, net, (mode == 1 || mode == 3) ? 1 : 2);
    m = tembra_get_module(slot, net);
    const bool active = tembra_fx_tail(m, channels, &d.tail, d.tail_len);
    const int32_t c = tembra_fx_clfo_step(v(d, LFO_UNIT), net->rate);
    if (d.impulse) {
        int32_t f = d.impulse;
        if (v(d, EXP_FREQ)) f = f * f / 14000;
        d.freq = f * 256;
        d.impulse = 0;
    }
    const int p0 = m->span_pos, n = m->span_len;
    for (int p = 0; p < n;) {
        const int32_t left = n - p, rem = c - d.acc;
        int32_t len = std::min(rem / 256, left);
        if (rem % 256) len++;
        len = std::clamp(len, 0, left);
        if (active && len > 0)
            for (int ch = 0; ch < channels; ch++)
                if (m->in[ch] && m->out[ch]) filter_piece(d, net, ch, m->in[ch] + p0 + p, m->out[ch] + p0 + p, len);
        d.acc += len * 256;
        if (d.acc >= c) control(m, net, c);
        p += len;
    }
    return active ? TEMBRA_WRITTEN : TEMBRA_NOTHING;
}

}  // namespace

intptr_t tembra_filter(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    filter_data& d = data(m);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, d.ctl);
        snap(d);
        d.impulse = 0;
        std::memset(d.st, 0, sizeof d.st);
        d.acc = 0;
        d.lfo_phase = 0;
        d.rnd = d.rnd_half = 0;
        d.sine = half_sine_table;
        d.tail = d.tail_len = 2 * net->rate;
        d.hq_f = -1;
        return 1;
    case TEMBRA_CMD_SETUP_FINISHED:
        if (net->base_version >= k_reset_gate) phase_reset(slot, m, net);
        snap(d);
        return 1;
    case TEMBRA_CMD_CLEAN:
        d.tail = d.tail_len;
        std::memset(d.st, 0, sizeof d.st);
        d.acc = 0;
        if (net->base_version >= k_reset_gate) phase_reset(slot, m, net);
        return 1;
    case TEMBRA_CMD_RENDER: return filter_render(slot, m, net);
    case TEMBRA_CMD_NOTE_ON: phase_reset(slot, m, net); return 1;
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL: {
        const int32_t value = std::min<int32_t>(e->arg2, 32768);
        if (e->arg1 == IMPULSE) d.impulse = value * 14000 / 32768;
        if (e->arg1 == SET_PHASE) d.lfo_phase = tembra_fx_clfo_set(v(d, LFO_UNIT), value, d.tempo);
        return 0;
    }
    case TEMBRA_CMD_CTL_NOW: snap(d); return 1;
    case TEMBRA_CMD_TEMPO: tembra_fx_take_tempo(e, &d.tempo); return 1;
    case TEMBRA_CMD_CLOSE: return 1;
    default: return 0;
    }
}
