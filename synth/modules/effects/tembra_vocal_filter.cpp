// Vocal filter: up to five band-pass biquads per channel tuned to the
// formants of a sung vowel, swept through five chosen vowels.
#include <array>
#include <cstdio>
#include <cmath>
#include <numbers>

#include "engine/runtime/tstring.h"
#include "synth/net/tembra_text.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/common/tembra_fx.h"

namespace {

// Colours audio like a sung vowel by summing band-pass filters on each channel.
// tembra_vocal_filter takes the events: a controller change just sets a bit in pending, and the
// next render with something to play calls recompute, which blends two neighbouring vowels of the
// table into levels and coefficients. vf_render then runs the formants over a channel, the first
// writing the output and later ones adding to it. Filter histories stay in vf_data from span to
// span, and a recompute leaves them as they are.
enum {
    VOLUME, WIDTH, INTENSITY, FORMANTS, VOWEL, VOICE, CHANNELS, RANDOM_FREQ, RANDOM_SEED, VOWEL1, CTL_COUNT = VOWEL1 + 5
};
// The synth text named "Vowel".
constexpr int TT_VOWEL = 406;
constexpr uint32_t k_pending_formants = 1u << 1;

// A band-pass whose middle input coefficient is 0 and so has no field. The x and y histories hold
// eight times the sample value, which keeps three more bits through the feedback.
struct vf_filter {
    int32_t level;
    int32_t x1, x2, y1, y2;
    int32_t b0, b2, a1, a2;  // 2048 = 1.0
};

struct vf_data {
    int32_t ctl[CTL_COUNT];
    // Indexed by formant, then channel. Both channels get equal coefficients but need their own
    // histories.
    vf_filter f[5][2];
    int32_t tail;
    int32_t tail_len;
    uint32_t pending;
};

// Per voice and vowel: five frequencies (Hz), five bandwidths (Hz), five
// levels (256 = full).
constexpr uint16_t k_formants[4][5][15] = {
    {
        {800, 1150, 2900, 3900, 4950, 80, 90, 120, 130, 140, 256, 128, 6, 25, 0},
        {350, 2000, 2800, 3600, 4950, 60, 100, 120, 150, 200, 256, 25, 45, 2, 0},
        {270, 2140, 2950, 3900, 4950, 60, 90, 100, 120, 120, 256, 64, 12, 12, 1},
        {450, 800, 2830, 3800, 4950, 70, 80, 100, 130, 135, 256, 72, 20, 20, 0},
        {325, 700, 2700, 3800, 4950, 50, 60, 170, 180, 200, 256, 40, 4, 2, 0},
    },
    {
        {800, 1150, 2800, 3500, 4950, 80, 90, 120, 130, 140, 256, 161, 25, 4, 0},
        {400, 1600, 2700, 3300, 4950, 60, 80, 120, 150, 200, 256, 16, 8, 4, 0},
        {350, 1700, 2700, 3700, 4950, 50, 100, 120, 150, 200, 256, 25, 8, 4, 0},
        {450, 800, 2830, 3500, 4950, 70, 80, 100, 130, 135, 256, 90, 40, 10, 0},
        {325, 700, 2530, 3500, 4950, 50, 60, 170, 180, 200, 256, 64, 8, 2, 0},
    },
    {
        {650, 1080, 2650, 2900, 3250, 80, 90, 120, 130, 140, 256, 128, 114, 101, 20},
        {400, 1700, 2600, 3200, 3580, 70, 80, 100, 120, 120, 256, 51, 64, 51, 25},
        {290, 1870, 2800, 3250, 3540, 40, 90, 100, 120, 120, 256, 45, 32, 25, 8},
        {400, 800, 2600, 2800, 3000, 40, 80, 100, 120, 120, 256, 80, 64, 64, 12},
        {350, 600, 2700, 2900, 3300, 40, 60, 100, 120, 120, 256, 25, 36, 51, 12},
    },
    {
        {600, 1040, 2250, 2450, 2750, 60, 70, 110, 120, 130, 256, 114, 90, 90, 25},
        {400, 1620, 2400, 2800, 3100, 40, 80, 100, 120, 120, 256, 64, 90, 64, 32},
        {250, 1750, 2600, 3050, 3340, 60, 90, 100, 120, 120, 256, 8, 40, 20, 10},
        {400, 750, 2400, 2600, 2900, 40, 80, 100, 120, 120, 256, 72, 22, 25, 2},
        {350, 600, 2400, 2675, 2950, 40, 80, 100, 120, 120, 256, 25, 6, 10, 4},
    },
};

// Rows stand in enum order. The five Vowel rows differ in their starting value, 0 to 4, so an
// untouched module sweeps through the table's vowels in order.
constexpr std::array<tembra_fx_ctl, CTL_COUNT> k_ctls = {{
    {80, -1, "", 0, 512, 256, 0, 256, 0, 0, 0},
    {402, 61, nullptr, 0, 256, 128, 0, 128, 0, 0, 0},
    {403, -1, "", 0, 256, 128, 0, 128, 0, 0, 0},
    {404, -1, "", 1, 5, 5, 1, -1, 0, 0, 0},
    {405, -1, "", 0, 256, 0, 0, -1, 1, 0, 0},
    {407, 30, nullptr, 0, 3, 0, 1, -1, 1, 0, 0},
    {98, 1, nullptr, 0, 1, 0, 1, -1, 2, 0, 0},
    {408, -1, "", 0, 1024, 0, 0, -1, 3, 0, 0},
    {282, -1, "", 0, 32768, 0, 0, -1, 3, 0, 0},
    {406, 29, nullptr, 0, 4, 0, 1, -1, 1, 0, 0},
    {406, 29, nullptr, 0, 4, 1, 1, -1, 1, 0, 0},
    {406, 29, nullptr, 0, 4, 2, 1, -1, 1, 0, 0},
    {406, 29, nullptr, 0, 4, 3, 1, -1, 1, 0, 0},
    {406, 29, nullptr, 0, 4, 4, 1, -1, 1, 0, 0},
}};

constexpr tembra_fx_type k_type = {"Vocal filter",
                                   "Formant filter - designed to simulate the human vocal tract",
                                   "Формантный фильтр. Придает любому звуку окраску человеческого голоса",
                                   "#FFC2BB",
                                   sizeof(vf_data),
                                   2,
                                   2,
                                   TEMBRA_EFFECT,
                                   0};

// "Vowel1" .. "Vowel5" in the user's language, shared by every module and
// formatted again when the language changed.
void vowel_names(tembra_module* m) {
    // Static, because the controllers keep pointers to these buffers after the call returns.
    static char names[5][32];
    const char* vowel = tembra_text(TT_VOWEL);
    for (int i = 0; i < 5; i++) {
        if (names[i][0] != vowel[0]) std::snprintf(names[i], sizeof names[i], "%s%d", vowel, i + 1);
        if (uint32_t(VOWEL1 + i) < m->ctl_count) m->ctls[VOWEL1 + i].name = names[i];
    }
}

int32_t detune(int32_t freq, int vowel, uint32_t voice_seed, int formant, int32_t amount) {
    // The seed is built from vowel, voice and formant, so a recompute finds the same detuning
    // again instead of a new one. Vowels lie 15 apart, which leaves room for formant numbers 0 to
    // 4 without overlap.
    uint32_t s = uint32_t(15 * vowel) + (voice_seed << 15) + uint32_t(formant);
    int32_t r = pseudo_random(&s);
    // With r = 20480 and amount 512 the shift is 4096 * 512 / 1024 / 4 = 512 Hz.
    freq += (r - 16384) * amount / 1024 / 4;
    // Values outside 100..8000 are mirrored back in rather than clamped: 50 becomes 150 and 9000
    // becomes 7000. Keeping freq above 0 also matters to recompute, where it ends up in a divisor.
    if (freq <= 99) freq = 200 - freq;
    if (freq > 8000) freq = 16000 - freq;
    return freq;
}

void recompute(vf_data& d, int rate) {
    int32_t v[CTL_COUNT];
    for (int i = 0; i < CTL_COUNT; i++) v[i] = tembra_fx_ctl_value(k_ctls[size_t(i)], d.ctl[i]);
    const int count = v[FORMANTS];
    // Vowel spans four gaps between five chosen vowels: 100 gives q = 400, so i = 1 and g = 144,
    // which is 144/256 of the way from the second to the third. The cap at 255 is needed because
    // 256 would give i = 4 and read a controller past the last vowel.
    const int32_t q = std::min(v[VOWEL], 255) * 4, i = q >> 8, g = q & 255;
    const int cur = v[VOWEL1 + i], next = v[VOWEL1 + i + 1];
    const uint16_t* tc = k_formants[v[VOICE]][cur];
    const uint16_t* tn = k_formants[v[VOICE]][next];
    for (int f = 0; f < count; f++) {
        int32_t fc = tc[f], fn = tn[f];
        if (v[RANDOM_FREQ] != 0) {
            const uint32_t seed = uint32_t(v[VOICE] + v[RANDOM_SEED]);
            fc = detune(fc, cur, seed, f, v[RANDOM_FREQ]);
            fn = detune(fn, next, seed, f, v[RANDOM_FREQ]);
        }
        // Halfway (g = 128) between first formants of 800 and 350 Hz this gives 575 Hz.
        const int32_t freq = (fc * (256 - g) + fn * g) / 256;
        const int32_t width = (tc[5 + f] * (256 - g) + tn[5 + f] * g) >> 8;
        // Intensity lifts the weak formants towards the strong ones, up to full. Table levels 128
        // and 25 at g = 128 blend to 76, and Intensity 128 makes that 204. Volume is folded in
        // afterwards, so a volume change needs a recompute too.
        int32_t level = std::min(v[INTENSITY] + ((tc[10 + f] * (256 - g) + tn[10 + f] * g) >> 8), 256);
        level = v[VOLUME] * level / 256;
        // Width 128 leaves the table's bandwidth unchanged. A bandwidth of 0 is taken as 1 Hz
        // below, since b is a divisor.
        const int32_t bw = std::min(width * v[WIDTH] / 128, rate / 2);
        const float b = bw <= 0 ? 1.0f : float(bw);
        const float w = float(2.0 * std::numbers::pi * double(float(freq) / float(rate)));
        const double c = std::cos(double(w)), s = std::sin(double(w));
        // The divisor is twice the quality factor freq / b, so a wider band gives a larger alpha
        // and less ringing.
        const float alpha = float(s) / (2.0f * float(freq) / b);
        const float k = 1.0f / (1.0f + alpha);
        for (vf_filter& flt : d.f[f]) {
            flt.level = level;
            // Coefficients are normalised by 1 + alpha through k and scaled by 2048; -4096 in a1
            // is that scale times the usual -2.
            flt.b0 = int32_t(alpha * 2048.0f * k);
            flt.b2 = int32_t(-alpha * 2048.0f * k);
            flt.a1 = int32_t(float(c) * -4096.0f * k);
            flt.a2 = int32_t(k * (1.0f - alpha) * 2048.0f);
        }
    }
}

// One formant over a span: writes (first) or adds its band to out.
void formant(vf_filter& f, const int16_t* in, int16_t* out, int n, bool add) {
    vf_filter s = f;
    for (int k = 0; k < n; k++) {
        const int32_t x8 = 8 * int32_t(in[k]);
        const int32_t acc = s.b0 * x8 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2;  // wraps at 32 bits
        s.x2 = s.x1;
        s.x1 = x8;
        s.y2 = s.y1;
        // Dropping the 11 coefficient bits leaves y1 at eight times the sample, like x1. The
        // output drops three more, and a level of 256 skips the multiply.
        s.y1 = acc >> 11;
        const int32_t y = s.level == 256 ? acc >> 14 : (acc >> 14) * s.level / 256;
        out[k] = add ? int16_t(out[k] + y) : int16_t(y);
    }
    f = s;
}

intptr_t vf_render(int slot, tembra_module* m, tembra_net* net) {
    vf_data& d = *static_cast<vf_data*>(m->data);
    const int channels = tembra_fx_channels(slot, net, d.ctl[CHANNELS] == 1 ? 1 : 2);
    if (!tembra_fx_tail(m, channels, &d.tail, d.tail_len)) return TEMBRA_NOTHING;
    // Placed after the tail check, so changes made during silence wait until there is sound, and
    // several changes between two renders cost one recompute.
    if (d.pending & k_pending_formants) recompute(d, net->rate);
    d.pending = 0;
    const int count = tembra_fx_ctl_value(k_ctls[FORMANTS], d.ctl[FORMANTS]);
    const int p = m->span_pos, n = m->span_len;
    bool any = false;
    for (int c = 0; c < channels; c++) {
        if (!m->out[c] || !m->in[c]) continue;
        // Kept per channel, because the first formant that sounds must overwrite whatever the
        // output buffer holds and the rest must add to it.
        bool written = false;
        for (int f = 0; f < count; f++) {
            vf_filter& flt = d.f[f][c];
            // A formant at level 0 is not run at all, so its history stands still until its level
            // rises again.
            if (flt.level == 0) continue;
            formant(flt, m->in[c] + p, m->out[c] + p, n, written);
            written = any = true;
        }
    }
    return any ? TEMBRA_WRITTEN : TEMBRA_NOTHING;
}

}  // namespace

intptr_t tembra_vocal_filter(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    vf_data& d = *static_cast<vf_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, d.ctl);
        vowel_names(m);
        for (auto& pair : d.f)
            for (vf_filter& f : pair) f = vf_filter{};
        // Forces a recompute before the first sounding span; until then the levels are 0 and the
        // filters would be skipped.
        d.pending = ~0u;
        // Rendering may go on for up to one second's worth of frames after the input falls silent,
        // so the filters can ring out.
        d.tail = d.tail_len = net->rate;
        return 1;
    case TEMBRA_CMD_CLEAN:
        // Clears the histories and keeps the coefficients, which still fit the controllers.
        for (auto& pair : d.f)
            for (vf_filter& f : pair) f.x1 = f.x2 = f.y1 = f.y2 = 0;
        d.tail = d.tail_len;
        return 1;
    case TEMBRA_CMD_CLOSE: return 1;
    case TEMBRA_CMD_RENDER: return vf_render(slot, m, net);
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL: d.pending |= k_pending_formants; return 0;
    default: return 0;
    }
}
