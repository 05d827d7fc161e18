// EQ: three bands split by two chains of four one-pole low-passes (1 kHz
// and 5 kHz) and mixed back with their gains.
#include <array>
#include <cstring>

#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/common/tembra_fx.h"

namespace {

// The three bands come first because their values also index the gains array in eq_render, and the
// rows of k_ctls follow the same order.
enum { LOW, MIDDLE, HIGH, CHANNELS, CTL_COUNT };

// One channel's filter memory, kept at twice the sample scale; eq_channel drops that extra bit
// when it writes the output.
struct eq_state {
    int32_t a[4];  // 1 kHz chain
    int32_t b[4];  // 5 kHz chain
    int32_t h[3];  // doubled input one, two and three frames back
};

struct eq_data {
    int32_t ctl[CTL_COUNT];
    int32_t g1, g5;  // 32768 = 1.0
    eq_state ch[2];
    int32_t tail;
    int32_t tail_len;
};

constexpr std::array<tembra_fx_ctl, CTL_COUNT> k_ctls = {{
    {147, -1, "", 0, 512, 256, 0, 256, 0, 0, 0},
    {148, -1, "", 0, 512, 256, 0, 256, 0, 0, 0},
    {149, -1, "", 0, 512, 256, 0, 256, 0, 0, 0},
    {98, 1, nullptr, 0, 1, 0, 1, 1, 1, 0, 0},
}};

constexpr tembra_fx_type k_type = {"EQ", "3Band Equalizer", "3-полосный эквалайзер", "#7FFDFF", sizeof(eq_data),
                                   2,    2,                 TEMBRA_EFFECT,           0};

// One-pole step.  The product is formed in 64 bits: with inputs far beyond
// full scale a 32-bit product would overflow.
inline int32_t pole(int32_t y, int32_t g, int32_t x) { return y + int32_t((int64_t(g) * (x - y)) >> 15); }

// Filters on a local copy of the state and stores it back once at the end, so the next span
// continues where this one stopped.
void eq_channel(eq_state& s, int32_t g1, int32_t g5, const int32_t gains[3], const int16_t* in, int16_t* out, int n) {
    eq_state t = s;
    for (int k = 0; k < n; k++) {
        const int32_t u = 2 * int32_t(in[k]);
        t.b[0] = pole(t.b[0], g5, u);
        t.a[0] = pole(t.a[0], g1, u);
        for (int j = 1; j < 4; j++) {
            t.b[j] = pole(t.b[j], g5, t.b[j - 1]);
            t.a[j] = pole(t.a[j], g1, t.a[j - 1]);
        }
        // The bands sum to h[2] exactly, since both chains cancel out. With every gain at 256 the
        // output is the input of three frames ago, unchanged: a sample of 1000 is held as 2000,
        // acc becomes 512000, and / 256 then >> 1 gives 1000 again.
        const int32_t low = t.a[3], mid = t.b[3] - t.a[3], high = t.h[2] - t.b[3];
        const int32_t acc = low * gains[0] + mid * gains[1] + high * gains[2];
        out[k] = int16_t((acc / 256) >> 1);
        // Shifted from the oldest end, or the new value would overwrite all three delays.
        t.h[2] = t.h[1];
        t.h[1] = t.h[0];
        t.h[0] = u;
    }
    s = t;
}

intptr_t eq_render(int slot, tembra_module* m, tembra_net* net) {
    eq_data& d = *static_cast<eq_data*>(m->data);
    const int channels = tembra_fx_channels(slot, net, d.ctl[CHANNELS] == 1 ? 1 : 2);
    if (!tembra_fx_tail(m, channels, &d.tail, d.tail_len)) return TEMBRA_NOTHING;
    int32_t gains[3];
    for (int i = 0; i < 3; i++) gains[i] = tembra_fx_ctl_value(k_ctls[size_t(i)], d.ctl[i]);
    const int p = m->span_pos, n = m->span_len;
    for (int c = 0; c < channels; c++)
        if (m->out[c] && m->in[c]) eq_channel(d.ch[c], d.g1, d.g5, gains, m->in[c] + p, m->out[c] + p, n);
    return TEMBRA_WRITTEN;
}

// k / rate, the rate taken through single precision and the quotient too.
int32_t coef(double k, int rate) { return int32_t(float(k / double(float(rate)))); }

}  // namespace

intptr_t tembra_eq(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer;
    // Queries about the type are answered before the module is looked up, so they need no instance
    // data.
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    eq_data& d = *static_cast<eq_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, d.ctl);
        std::memset(d.ch, 0, sizeof d.ch);
        // The constants are 2 pi * 1000 * 32768 and 2 pi * 5000 * 32768. At 44100 Hz they give
        // 4668 and 23343, so each pole moves about 0.14 or 0.71 of the way to its input per frame.
        d.g1 = coef(205887416.14566067, net->rate);
        d.g5 = coef(1029437080.7283034, net->rate);
        d.tail = d.tail_len = net->rate;
        return 1;
    case TEMBRA_CMD_CLEAN:
        d.tail = d.tail_len;
        std::memset(d.ch, 0, sizeof d.ch);
        return 1;
    case TEMBRA_CMD_CLOSE: return 1;
    case TEMBRA_CMD_RENDER: return eq_render(slot, m, net);
    default: return 0;
    }
}
