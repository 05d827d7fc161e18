// Filter Pro: an IIR filter in 64-bit floating point with eleven
// responses (nine biquads after the audio-EQ cookbook and two one-pole
// filters), up to eight cascaded stages, a cut-off LFO, control-rate
// smoothing of every parameter and click-free coefficient changes by
// cross-fading from the filter with the previous coefficients.
#include <array>
#include <cmath>
#include <cstring>

#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/common/tembra_fx.h"

namespace {

// These indices address both k_ctls and filter_pro_data::ctl, so a new controller needs its enum
// entry and its table row at the same position.
enum {
    VOLUME, TYPE, FREQ, FINETUNE, FREQ_SCALE, EXP_FREQ, Q, GAIN, ROLL_OFF, RESPONSE, MODE, MIX, LFO_FREQ, LFO_AMP,
    LFO_WAVE, SET_PHASE, LFO_UNIT, CTL_COUNT
};
// The order carries meaning: filter_pro_design treats values up to HIGH_SHELF as biquads, and LP6
// and HP6 as one-pole filters after them.
enum { LP, HP, BP_SKIRT, BP_PEAK, NOTCH, ALL_PASS, PEAKING, LOW_SHELF, HIGH_SHELF, LP6, HP6, TYPE_COUNT };
enum { W_SIN, W_SAW, W_SAW2, W_SQUARE, W_RANDOM };
constexpr int k_max_stages = 8;
// Frames handled per pass; it sizes the scratch buffer, so longer requests are cut into runs of at
// most 256.
constexpr int k_run = 256;

// Last two inputs and outputs of one stage on one channel. The one-pole types use y1 alone.
struct f2_hist {
    double x1, x2, y1, y2;
};
// Coefficients are stored already divided by a0. Histories belong to the set, so the outgoing
// filter of a cross-fade keeps running from its own past.
struct f2_set {
    double a1, a2, b0, b1, b2;
    f2_hist h[k_max_stages][2];
};

struct filter_pro_state {
    uint32_t type_word;  // type bits 0-4, stages bits 7-10, 0x800 smoothing
    int32_t rate;
    double freq, gain, q;
    uint32_t flags;      // bit 0 single stage, bit 1 all-pass may cascade
    f2_set cur, prev;
    uint32_t xfade_len;
    // One position per channel, because the channels are processed one after the other and each
    // has to walk through the whole fade.
    uint32_t xfade_pos[2];
    // Scratch for one run, overwritten by the wet pass and again by the fade pass, so nothing in
    // it survives between calls.
    double work[k_run];
};

constexpr uint32_t k_single = 1, k_allpass_cascades = 2;
constexpr uint32_t k_smoothing = 0x800;

struct filter_pro_data {
    int32_t ctl[CTL_COUNT];
    filter_pro_state* filter;
    // Position inside the control period, in 1/256 frame, so periods that are not a whole number
    // of frames do not drift.
    int32_t ctl_pos;
    // Set by TEMBRA_CMD_CTL_NOW and consumed by the next design, which then runs without a
    // cross-fade.
    uint8_t ctl_applied;
    int64_t lfo_phase;
    int32_t lfo_rand, lfo_rand_block;
    const uint8_t* lfo_table;
    float cur_freq, cur_q, cur_gain, cur_volume, cur_mix;
    uint8_t silent;
    int32_t silence_count, silence_limit;
    tembra_fx_tempo tempo;
};

// Rows follow the controller enum. The maxima matter elsewhere: TYPE stops at 10 (HP6), and
// ROLL_OFF stops at 7, which becomes eight stages.
constexpr std::array<tembra_fx_ctl, CTL_COUNT> k_ctls = {{
    {80, -1, "", 0, 32768, 32768, 0, -1, 0, 0, 0},
    {119, 15, nullptr, 0, 10, 0, 1, -1, 0, 0, 0},
    {102, 61, nullptr, 0, 22000, 22000, 0, -1, 0, 0, 2},
    {105, 62, nullptr, 0, 2000, 1000, 0, 1000, 0, -1000, 0},
    {274, -1, "%", 0, 200, 100, 0, 100, 0, 0, 0},
    {197, 0, nullptr, 0, 1, 0, 1, -1, 0, 0, 0},
    {-1, -1, "", 0, 32768, 16384, 0, 16384, 0, 0, 0},  // "Q", named at init
    {416, -1, "", 0, 32768, 16384, 0, 16384, 0, -16384, 0},
    {199, 14, nullptr, 0, 7, 0, 1, -1, 0, 0, 0},
    {140, -1, "", 0, 1000, 250, 0, -1, 1, 0, 0},
    {91, 16, nullptr, 0, 3, 0, 1, -1, 1, 0, 0},
    {151, -1, "", 0, 32768, 32768, 0, -1, 1, 0, 0},
    {192, -1, "", 0, 1024, 8, 0, -1, 2, 0, 0},
    {193, -1, "", 0, 32768, 0, 0, -1, 2, 0, 0},
    {194, 12, nullptr, 0, 4, 0, 1, -1, 2, 0, 0},
    {195, -1, "", 0, 256, 0, 0, -1, 2, 0, 0},
    {196, 13, nullptr, 0, 6, 0, 1, -1, 2, 0, 0},
}};

constexpr tembra_fx_type k_type = {
    "Filter Pro",
    "High-quality 64-bit IIR filter.\nThe incoming notes (Note ON) reset the LFO phase to \"Set LFO phase\" value.",
    "Рекурсивный фильтр повышенной точности (64 бита).\nВходящие ноты сбрасывают фазу LFO в значение контроллера "
    "\"Установ.фазу LFO\".",
    "#7FB5FF", sizeof(filter_pro_data), 2, 2, TEMBRA_EFFECT | TEMBRA_WANTS_TEMPO, TEMBRA_F2_TAKES_EVENTS};

constexpr uint32_t k_allpass_gate = 0x020101FF;  // above: all-pass stages cascade
constexpr uint32_t k_reset_gate = 0x010902FF;    // above: set-up and clean reset the LFO phase

filter_pro_data& data(tembra_module* m) { return *static_cast<filter_pro_data*>(m->data); }

int32_t v(const filter_pro_data& d, int ctl) { return tembra_fx_ctl_value(k_ctls[size_t(ctl)], d.ctl[ctl]); }

// ------------------------------------------------------------- the filter

filter_pro_state* filter_pro_new(uint32_t flags) {
    auto* s = static_cast<filter_pro_state*>(tmem_new(sizeof(filter_pro_state), "tembra_filter2"));
    if (!s) return nullptr;
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    // Type 0 with one stage. The rate stays 0 from the memset, so the first design sees a new rate
    // and computes coefficients.
    s->type_word = 0x80;
    s->flags = flags;
    return s;
}

// Clears every stage's histories: a change of type or stage count must not
// leave stages that were out of use with stale histories.
void filter_pro_reset(filter_pro_state* s) {
    std::memset(s->cur.h, 0, sizeof s->cur.h);
    s->xfade_len = 0;
}

// Copies histories as well as coefficients; the old filter can then continue without a break while
// it fades out.
void filter_pro_save_old(filter_pro_state* s) { s->prev = s->cur; }

// The single-stage flag overrides the stage bits. It is recomputed by each design that gets past
// the no-change test, so type_word alone does not tell how many stages run.
int stage_count(const filter_pro_state* s) {
    return (s->flags & k_single) ? 1 : std::clamp(int((s->type_word >> 7) & 15), 1, k_max_stages);
}

// The response window reads the current coefficients, the type word, the
// rate and the flags while the render designs: single relaxed stores and
// loads, so a draw may see a half-updated set but never a torn value.
template <class T>
void put(T& field, T value) {
    tembra_shared(field).store(value, std::memory_order_relaxed);
}
template <class T>
T peek(T& field) {
    return tembra_shared(field).load(std::memory_order_relaxed);
}
void publish(f2_set& c, double b0, double b1, double b2, double a1, double a2) {
    put(c.b0, b0);
    put(c.b1, b1);
    put(c.b2, b2);
    put(c.a1, a1);
    put(c.a2, a2);
}

int16_t to_sample(double y) { return tembra_fx_low16(y * 4096.0); }

// Filters w in place, each stage reading what the one before it wrote, and advances the histories
// inside the given set. Current and previous sets therefore go through the same code.
void run_stages(const filter_pro_state* s, f2_set& set, int channel, double* w, int n) {
    const int type = int(s->type_word & 31), stages = stage_count(s);
    for (int st = 0; st < stages; st++) {
        f2_hist& h = set.h[st][channel];
        if (type == LP6) {
            // With a1 = -e and b0 = 1 - e this is y = (1 - e) * x + e * y1.
            for (int i = 0; i < n; i++) w[i] = h.y1 = set.b0 * w[i] - set.a1 * h.y1;
        } else if (type == HP6) {
            for (int i = 0; i < n; i++) {
                // For HP6 b0 holds e, so 1 - b0 is the low-pass gain. The high-pass output is the
                // input minus that low-pass, and y1 keeps the low-pass value, not the output.
                const double l = (1 - set.b0) * w[i] - set.a1 * h.y1;
                h.y1 = l;
                w[i] -= l;
            }
        } else {
            for (int i = 0; i < n; i++) {
                const double x = w[i];
                const double y = set.b1 * h.x1 + set.b2 * h.x2 + set.b0 * x - set.a1 * h.y1 - set.a2 * h.y2;
                h.x2 = h.x1;
                h.x1 = x;
                h.y2 = h.y1;
                h.y1 = y;
                w[i] = y;
            }
        }
    }
}

// Writes the current filter's output first, then runs the same input through the previous filter
// and blends while a fade is pending. The second pass reads the input again, so in and out must
// not overlap.
void filter_pro_process(filter_pro_state* s, int channel, const int16_t* in, int16_t* out, int frames) {
    for (int done = 0; done < frames; done += k_run) {
        const int n = std::min(k_run, frames - done);
        for (int i = 0; i < n; i++) s->work[i] = double(in[done + i]) * (1.0 / 4096.0);
        run_stages(s, s->cur, channel, s->work, n);
        for (int i = 0; i < n; i++) out[done + i] = to_sample(s->work[i]);
    }
    uint32_t& pos = s->xfade_pos[channel];
    if (pos >= s->xfade_len) return;
    // The fade may end inside this block or go on into the next; only the frames still owed are
    // blended.
    const int count = int(std::min<uint32_t>(uint32_t(frames), s->xfade_len - pos));
    const int32_t len = int32_t(s->xfade_len);
    for (int done = 0; done < count; done += k_run) {
        const int n = std::min(k_run, count - done);
        for (int i = 0; i < n; i++) s->work[i] = double(in[done + i]) * (1.0 / 4096.0);
        run_stages(s, s->prev, channel, s->work, n);
        for (int i = 0; i < n; i++) {
            const int32_t p = int32_t(pos) + done + i;
            const int32_t old_v = to_sample(s->work[i]), new_v = out[done + i];
            // Weights add up to len. With len 220 and p 55 the result is (165 * old + 55 * new) /
            // 220, and p = 0 gives the old filter alone, so the fade starts without a step.
            out[done + i] = int16_t(((len - p) * old_v + p * new_v) / len);
        }
    }
    pos += uint32_t(count);
}

// Compares the request with the stored parameters, picks how to switch over, then computes
// coefficients. Returns 0 when nothing differs, which keeps repeated calls with steady values
// cheap and leaves a running fade alone.
int filter_pro_design(filter_pro_state* s, uint32_t xfade, uint32_t type_word, int rate, double freq, double gain,
                   double q) {
    bool restart = false, changed = false, jump = false;
    if (type_word != s->type_word) {
        put(s->type_word, type_word);
        restart = true;
    }
    if (rate != s->rate) {
        put(s->rate, int32_t(rate));
        restart = true;
    }
    const int type = int(type_word & 31);
    // Stays 50 Hz below half the rate: at 44100 the limit is 22000.
    freq = std::min(std::max(freq, 0.0), double(rate / 2 - 50));
    if (freq != s->freq) {
        const double old = s->freq;
        s->freq = freq;
        changed = true;
        // A biquad jump is a rise to within 400 Hz of half the rate, or a fall below 40 Hz or by
        // more than an octave: 1000 to 400 is a ratio of 2.5 and counts. Testing freq < 40 first
        // also keeps a zero frequency out of the division.
        if (type <= HIGH_SHELF)
            jump = freq >= old ? freq > double(rate / 2 - 400) : (freq < 40 || old / freq > 2);
        else
            jump = freq < old && freq < 0.1;
        restart |= jump;
    }
    if (gain != s->gain) {
        s->gain = gain;
        changed = true;
    }
    if (q != s->q) {
        s->q = q;
        changed = true;
    }
    if (!changed && !restart) return 0;

    // Order matters: the old set is saved with its histories before the current ones are cleared.
    // The new filter starts from rest while the old one covers its start-up, even when the
    // smoothing bit is off.
    if (restart && jump) {
        if (xfade) filter_pro_save_old(s);
        std::memset(s->cur.h, 0, sizeof s->cur.h);
        s->xfade_len = xfade;
        s->xfade_pos[0] = s->xfade_pos[1] = 0;
    } else if (restart) {
        // A new type, stage count, smoothing bit or rate without a jump switches over hard, from
        // cleared histories and with no fade.
        filter_pro_reset(s);
    } else if ((type_word & k_smoothing) && xfade) {
        filter_pro_save_old(s);
        s->xfade_len = xfade;
        s->xfade_pos[0] = s->xfade_pos[1] = 0;
    }

    // Cleared first, since the flag depends on the type and stage count and is set again below
    // where it applies.
    put(s->flags, s->flags & ~k_single);
    const double w0 = s->freq * 6.283185307179586 / double(rate);
    f2_set& c = s->cur;
    if (type == LP6 || type == HP6) {
        // At 1000 Hz and a rate of 44100, e is about 0.867. For HP6, b1 = -e is not used by
        // run_stages, but with it the published set describes the true transfer function that
        // filter_pro_response evaluates.
        const double e = std::exp(-w0);
        publish(c, type == LP6 ? 1 - e : e, type == LP6 ? 0 : -e, 0, -e, 0);
        return 1;
    }
    if (type > HP6) return 1;
    // The floor keeps the division in alpha away from zero when the Q controller is at 0.
    double qc = std::max(s->q, 0.00001);
    const int n = int((type_word >> 7) & 15);
    if (n > 1) {
        // Peaking and shelf types run once whatever the roll-off says, as cascading would multiply
        // their gain.
        if (type == PEAKING || type == LOW_SHELF || type == HIGH_SHELF ||
            (type == ALL_PASS && !(s->flags & k_allpass_cascades))) {
            put(s->flags, s->flags | k_single);
        } else if (type == LP || type == HP || type == BP_SKIRT || type == ALL_PASS) {
            // Spreads the resonance over the cascade: Q 16 with four stages becomes 2 per stage.
            // Values up to 1 stay as they are, and so does the Q of BP_PEAK and NOTCH.
            const double r = double(1.0f / float(n));
            if (qc > 1) qc = std::pow(qc, r);
        }
    }
    const double sn = std::sin(w0), cs = std::cos(w0), alpha = sn / (qc + qc);
    // This is 10^(dB / 40), the square root of the linear gain; a peaking filter reaches a * a at
    // its centre, so 24 dB gives a of about 3.98.
    const double a = std::pow(10.0, s->gain * 0.025);
    const double sh = 2 * std::sqrt(a) * alpha;
    double b0, b1, b2, a0, a1, a2;
    switch (type) {
    case LP: b0 = (1 - cs) / 2, b1 = 1 - cs, b2 = (1 - cs) / 2; break;
    case HP: b0 = (1 + cs) / 2, b1 = -(1 + cs), b2 = (1 + cs) / 2; break;
    case BP_SKIRT: b0 = sn / 2, b1 = 0, b2 = -sn / 2; break;
    case BP_PEAK: b0 = alpha, b1 = 0, b2 = -alpha; break;
    case NOTCH: b0 = 1, b1 = -2 * cs, b2 = 1; break;
    // The numerator is the denominator in reverse order, which leaves the magnitude at 1 and
    // changes phase only.
    case ALL_PASS: b0 = 1 - alpha, b1 = -2 * cs, b2 = 1 + alpha; break;
    case PEAKING: b0 = 1 + alpha * a, b1 = -2 * cs, b2 = 1 - alpha * a; break;
    case LOW_SHELF:
        b0 = a * ((a + 1) - (a - 1) * cs + sh), b1 = 2 * a * ((a - 1) - (a + 1) * cs),
        b2 = a * ((a + 1) - (a - 1) * cs - sh);
        break;
    default:
        b0 = a * ((a + 1) + (a - 1) * cs + sh), b1 = -2 * a * ((a - 1) + (a + 1) * cs),
        b2 = a * ((a + 1) + (a - 1) * cs - sh);
        break;
    }
    switch (type) {
    case PEAKING: a0 = 1 + alpha / a, a1 = -2 * cs, a2 = 1 - alpha / a; break;
    case LOW_SHELF: a0 = (a + 1) + (a - 1) * cs + sh, a1 = -2 * ((a - 1) + (a + 1) * cs), a2 = (a + 1) + (a - 1) * cs - sh; break;
    case HIGH_SHELF: a0 = (a + 1) - (a - 1) * cs + sh, a1 = 2 * ((a - 1) - (a + 1) * cs), a2 = (a + 1) - (a - 1) * cs - sh; break;
    default: a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha; break;
    }
    // run_stages and filter_pro_response both assume a0 is 1, so everything is scaled here before
    // it is published.
    const double k = 1 / a0;
    publish(c, b0 * k, b1 * k, b2 * k, a1 * k, a2 * k);
    return 1;
}

// ------------------------------------------------------------- the module

float target_freq(filter_pro_data& d) {
    // The fine-tune controller rests at 1000, which adds exactly 1, so the -1 makes the default
    // land on the FREQ value.
    float u = float(v(d, FREQ) - 1) + float(v(d, FINETUNE)) * 0.001f;
    // Squares and divides by 22000: 11000 becomes 5500, while 22000 stays 22000, giving finer
    // control at the low end.
    if (v(d, EXP_FREQ)) u = u * u * 4.5454545e-05f;
    const float w = float(v(d, FREQ_SCALE)) * 0.01f * u;
    const int32_t amp = v(d, LFO_AMP);
    if (amp == 0) return w;
    const int a = tembra_fx_clfo_position(v(d, LFO_UNIT), d.lfo_phase, d.tempo);
    const float f = float(amp) * (1.0f / 32768.0f);
    float e;
    switch (v(d, LFO_WAVE)) {
    // The table holds one half-wave; the second half reads it again with the sign turned. A table
    // value of 255 gives 10957.03, the level of the square wave.
    case W_SIN: e = a < 256 ? f * 42.96875f * float(d.lfo_table[a]) : -f * 42.96875f * float(d.lfo_table[a & 255]); break;
    case W_SAW: e = f * 42.96875f * float(a - 255); break;
    case W_SAW2: e = f * 42.96875f * float(255 - a); break;
    case W_SQUARE: e = a <= 255 ? f * 10957.03125f : -f * 10957.03125f; break;
    default:
        // A new random value is drawn when the position enters the other half of the cycle, and
        // held until the next change.
        if ((a >> 8) != d.lfo_rand_block) {
            d.lfo_rand_block = a >> 8;
            d.lfo_rand = pseudo_random_global() & 511;
        }
        e = f * 42.96875f * float(d.lfo_rand - 255);
        break;
    }
    // Shifts the centre so the sweep fits 0 to 22000 instead of being cut off. With a base of 5000
    // and full amplitude the depth is 11000, so c is 6000 and the sweep centres on 11000. Depth
    // never exceeds 11000, so the two corrections cannot both apply.
    const float depth = f * 11000.0f;
    float c = 0;
    if (w - depth < 0) c = depth - w;
    if (w + depth > 22000) c = 22000 - (w + depth);
    return (e + w) + c;
}

// Takes the targets over without easing, for moments when a glide from older values would be
// audible.
void snap(filter_pro_data& d) {
    d.cur_freq = target_freq(d);
    d.cur_q = float(v(d, Q));
    d.cur_gain = float(v(d, GAIN));
    d.cur_volume = float(v(d, VOLUME));
    d.cur_mix = float(v(d, MIX));
}

void phase_reset(int slot, tembra_module* m, tembra_net* net) {
    // The factor 128 maps the controller's 0 to 256 onto 0 to 32768, the range that the SET_PHASE
    // event is clamped to.
    tembra_fx_self_ctl(slot, net, SET_PHASE, v(data(m), SET_PHASE) * 128);
}

// Runs once per control period. It eases the values first and moves the LFO afterwards, so the new
// phase reaches the cut-off one period later.
void control(tembra_module* m, filter_pro_data& d, int32_t step) {
    const int32_t response = v(d, RESPONSE);
    // The share of the remaining distance covered per period: with 250, a move from 1000 to 2000
    // passes 1250 and then 1437.5. A response of 0 still uses 0.001, so values never freeze.
    const float k = response ? float(response) * 0.001f : 0.001f;
    auto ease = [k](float& cur, float target) { cur = k * target + (1 - k) * cur; };
    ease(d.cur_freq, target_freq(d));
    ease(d.cur_q, float(v(d, Q)));
    ease(d.cur_gain, float(v(d, GAIN)));
    ease(d.cur_volume, float(v(d, VOLUME)));
    ease(d.cur_mix, float(v(d, MIX)));
    // Keeps the overshoot instead of zeroing it. At 44100 and 200 periods a second the step is
    // 56448, or 220.5 frames, so periods alternate between 221 and 220 frames.
    d.ctl_pos %= step;
    const int unit = v(d, LFO_UNIT);
    d.lfo_phase = tembra_fx_clfo_advance(unit, d.lfo_phase, v(d, LFO_FREQ), step, d.tempo);
    const int shown = tembra_fx_clfo_shown(unit, d.lfo_phase, d.tempo);
    tembra_fx_show_position(m, SET_PHASE, shown);
}

// Expects the wet signal in out and blends the dry input into it. Both factors reach at most
// 32768, so the products and their sum fit in 32 bits.
void volume_mix(const int16_t* in, int16_t* out, int n, int32_t vol, int32_t mix) {
    if (vol == 0) {
        std::memset(out, 0, size_t(n) * 2);
        return;
    }
    if (mix == 0)
        std::memcpy(out, in, size_t(n) * 2);
    else if (mix < 32768)
        for (int i = 0; i < n; i++) out[i] = int16_t((out[i] * mix + in[i] * (32768 - mix)) / 32768);
    if (vol != 32768)
        for (int i = 0; i < n; i++) out[i] = int16_t(out[i] * vol / 32768);
}

// Splits the block at control-period borders. Each pass designs from the eased values, filters a
// chunk and, at the end of a period, runs control. Design and control go on while the module is
// silent, so the LFO keeps time.
intptr_t filter_pro_render(int slot, tembra_module* m, tembra_net* net) {
    filter_pro_data& d = data(m);
    filter_pro_state* s = d.filter;
    const int mode = v(d, MODE);
    const int want = (mode & 1) ? 1 : 2;
    if (m->out_channels != want) {
        tembra_fx_channels(slot, net, want);
        // The pointer is fetched again after the channel change and used from here on; the
        // histories are cleared because they belong to the former layout.
        m = tembra_get_module(slot, net);
        filter_pro_reset(s);
    }
    const int channels = m->out_channels;
    const int p = m->span_pos, n = m->span_len;
    bool tail_check = false;
    if (!tembra_fx_input_silent(m, channels)) {
        d.silent = 0;
        d.silence_count = 0;
    } else if (!d.silent) {
        // Silent input is counted for two seconds before the tail is examined. If this block's
        // output still has a non-zero sample, the count starts over.
        if (d.silence_count < d.silence_limit) {
            d.silence_count += n;
        } else {
            d.silence_count = 0;
            tail_check = true;
        }
    }
    const int unit = v(d, LFO_UNIT);
    // 200 control periods a second, or 1000 for the millisecond and hertz units. The lower bound
    // of 256 is one frame.
    const int32_t step =
        std::max(int32_t(int64_t(net->rate) * 256 / ((unit == TEMBRA_LFO_MS || unit == TEMBRA_LFO_HZ) ? 1000 : 200)), 256);
    const int32_t response = v(d, RESPONSE);
    if (response == 1000) snap(d);
    // HP with two stages and smoothing gives 1 | 0x100 | 0x800 = 0x901.
    const uint32_t type_word = uint32_t(v(d, TYPE)) | (uint32_t(v(d, ROLL_OFF) + 1) << 7) | ((mode & 2) ? k_smoothing : 0);
    bool all_zero = true;
    intptr_t result = TEMBRA_NOTHING;
    for (int done = 0; done < n;) {
        // Rounds up to whole frames. It is 0 only if the position is already at or past the step,
        // as after a switch to a faster unit; control then runs at once and brings the position
        // back, so the loop still advances.
        int32_t chunk = std::clamp((step - d.ctl_pos + 255) / 256, 0, n - done);
        // The fade is one period in whole frames, so it is finished before the next period's
        // coefficients arrive.
        uint32_t xfade = (response == 1000 || d.ctl_applied) ? 0 : uint32_t(step / 256);
        d.ctl_applied = 0;
        // Fourth-power curve: controller 16384 gives Q 1, and 32768 gives 16.
        const float q4 = d.cur_q * (1.0f / 16384.0f), q2 = q4 * q4;
        if (filter_pro_design(s, xfade, type_word, net->rate, double(d.cur_freq),
                           double((d.cur_gain - 16384.0f) * 0.00146484375f), double(q2 * q2)))
            tembra_shared(m->change_counter).fetch_add(1, std::memory_order_relaxed);
        if (!d.silent && chunk > 0) {
            const int32_t vol = int32_t(d.cur_volume), mix = int32_t(d.cur_mix);
            for (int c = 0; c < channels; c++) {
                if (!m->in[c] || !m->out[c]) continue;
                const int16_t* in = m->in[c] + p + done;
                int16_t* out = m->out[c] + p + done;
                filter_pro_process(s, c, in, out, chunk);
                // Checked before volume and mix, so a volume of 0 cannot pass for a tail that has
                // died away.
                if (tail_check && all_zero)
                    for (int i = 0; i < chunk; i++)
                        if (out[i]) {
                            all_zero = false;
                            break;
                        }
                volume_mix(in, out, chunk, vol, mix);
                if (vol != 0) result = TEMBRA_WRITTEN;
            }
        }
        d.ctl_pos += chunk * 256;
        done += chunk;
        if (d.ctl_pos >= step) control(m, d, step);
    }
    if (tail_check && all_zero) {
        d.silence_count = 0;
        d.silent = 1;
    }
    return result;
}

}  // namespace

intptr_t tembra_filter_pro(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer;
    // Type queries are answered before the module is looked up, so they work without an instance.
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    filter_pro_data& d = data(m);
    switch (e->command) {
    case TEMBRA_CMD_INIT: {
        tembra_fx_register(slot, net, k_ctls, d.ctl);
        if (m->ctl_count > Q) m->ctls[Q].name = "Q";  // a name of this type, not a synth text
        d.filter = filter_pro_new(net->base_version > k_allpass_gate ? k_allpass_cascades : 0);
        d.lfo_table = half_sine_table;
        d.ctl_pos = 0;
        d.lfo_phase = 0;
        d.lfo_rand = d.lfo_rand_block = 0;
        // Needs the controllers, the LFO table and the phase set up above, since target_freq reads
        // them.
        snap(d);
        d.silence_limit = net->rate * 2;
        d.silent = 1;
        return 1;
    }
    // Handled ahead of the filter check below; the cleared pointer makes later commands return 0.
    case TEMBRA_CMD_CLOSE:
        tmem_free(d.filter);
        d.filter = nullptr;
        return 1;
    default: break;
    }
    if (!d.filter) return 0;  // no filter state: the module passes nothing
    switch (e->command) {
    case TEMBRA_CMD_SETUP_FINISHED:
        if (net->base_version > k_reset_gate) phase_reset(slot, m, net);
        // Starts on the controller values as they now stand instead of gliding from those taken at
        // init.
        snap(d);
        return 1;
    case TEMBRA_CMD_CLEAN:
        filter_pro_reset(d.filter);
        d.ctl_pos = 0;
        d.silence_count = 0;
        d.silent = 1;
        if (net->base_version > k_reset_gate) phase_reset(slot, m, net);
        return 1;
    case TEMBRA_CMD_RENDER: return filter_pro_render(slot, m, net);
    case TEMBRA_CMD_NOTE_ON: phase_reset(slot, m, net); return 1;
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL:
        // Only the phase acts at once. Other controllers are read from d.ctl by the render and,
        // for the eased ones, by control.
        if (e->arg1 == SET_PHASE)
            d.lfo_phase = tembra_fx_clfo_set(v(d, LFO_UNIT), std::min<int32_t>(e->arg2, 32768), d.tempo);
        return 0;
    case TEMBRA_CMD_CTL_NOW:
        snap(d);
        d.ctl_applied = 1;
        return 1;
    case TEMBRA_CMD_TEMPO: tembra_fx_take_tempo(e, &d.tempo); return 1;
    default: return 0;
    }
}

bool tembra_filter_pro_view(int slot, tembra_net* net, filter_pro_view* out) {
    tembra_module* m = tembra_get_module(slot, net);
    // The handler comparison comes before data(), because the cast is valid only for a module of
    // this type.
    if (!m || m->handler != tembra_filter_pro || !m->data || !data(m).filter) return false;
    filter_pro_state* s = data(m).filter;
    out->rate = peek(s->rate);
    out->type_word = peek(s->type_word);
    out->flags = peek(s->flags);
    out->a1 = peek(s->cur.a1);
    out->a2 = peek(s->cur.a2);
    out->b0 = peek(s->cur.b0);
    out->b1 = peek(s->cur.b1);
    out->b2 = peek(s->cur.b2);
    return true;
}

double filter_pro_response(const filter_pro_view* s, double f) {
    // Before the first design the rate is 0, and the response is reported as flat.
    if (s->rate <= 0) return 1.0;
    const double w = 6.283185307179586 * f / double(s->rate);
    const double cw = std::cos(w), c2w = std::cos(2 * w);
    // Squared magnitude of the numerator on the unit circle. At f = 0 both cosines are 1 and it
    // reduces to (b0 + b1 + b2) squared.
    const double num = s->b0 * s->b0 + s->b1 * s->b1 + s->b2 * s->b2 + 2 * s->b1 * (s->b0 + s->b2) * cw +
                       2 * s->b0 * s->b2 * c2w;
    const double den =
        1 + s->a1 * s->a1 + s->a2 * s->a2 + 2 * s->a1 * (1 + s->a2) * cw + 2 * s->a2 * c2w;
    const double m = std::sqrt(std::max(num / den, 0.0));
    const int stages = (s->flags & k_single) ? 1 : int((s->type_word >> 7) & 15);
    // Identical stages multiply: a magnitude of 0.5 through three stages gives 0.125.
    return stages > 1 ? std::pow(m, stages) : m;
}
