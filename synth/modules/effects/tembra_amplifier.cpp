// Amplifier: volume, balance, gain, DC offsets, absolute value, inversion
// and stereo width.  out = width(inverse(abs(pan(in*vol)+dc))).
#include <array>
#include <cstring>

#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/common/tembra_fx.h"

namespace {

// Shapes the level, offset, polarity and stereo width of a signal, one span at a time. On RENDER,
// amp_render reads the controllers once into a local array, skips the span if the result would be
// silence, and runs amp_channel for each output channel. The width stage comes last, because it
// needs both finished channels. The enum order must match k_ctls, since both the stored values and
// the table are indexed by it.
enum { VOLUME, BALANCE, DC, INVERSE, WIDTH, ABSOLUTE, FINE, GAIN, BIPOLAR, CTL_COUNT };

struct amp_data {
    int32_t ctl[CTL_COUNT];
};

// Fixed: the project importers set these controllers by number.
constexpr std::array<tembra_fx_ctl, CTL_COUNT> k_ctls = {{
    {80, -1, "", 0, 1024, 256, 0, 256, 0, 0, 0},
    {86, -1, "", 0, 256, 128, 0, 128, 0, -128, 0},
    {131, -1, "", 0, 256, 128, 0, 128, 1, -128, 0},
    {133, 0, nullptr, 0, 1, 0, 1, 1, 1, 0, 0},
    {134, -1, "", 0, 256, 128, 0, 128, 1, 0, 0},
    {135, 0, nullptr, 0, 1, 0, 1, 1, 1, 0, 0},
    {83, -1, "", 0, 32768, 32768, 0, -1, 0, 0, 0},
    {122, -1, "", 0, 5000, 1, 0, 1, 0, 0, 0},
    {132, -1, "", 0, 32768, 16384, 0, 16384, 1, -16384, 0},
}};

constexpr tembra_fx_type k_type = {
    "Amplifier",
    "Amplifier\nFormula: out=width(inverse(abs(pan(in*vol)+dc)))",
    "Усилитель сигнала с дополнительными возможностями:\n * установка DC смещения;\n * инверсия сигнала;\n"
    " * установка ширины стерео-панорамы.\nФормула: out=width(inverse(abs(pan(in*vol)+dc)))",
    "#E47FFF", sizeof(amp_data), 2, 2, TEMBRA_EFFECT, 0};

void amp_channel(const int32_t v[CTL_COUNT], int vol, const int16_t* in, int16_t* out, int n) {
    const int32_t fine = v[FINE], gain = v[GAIN];
    // This branch never touches the input, so amp_render can pass a null input together with a
    // volume of 0.
    if (vol == 0 || fine == 0 || gain == 0) {
        std::memset(out, 0, size_t(n) * 2);
    } else {
        // Fine volume 32768 and volume 256 give 32768, which is unity and lets the samples be
        // copied unchanged.
        int32_t m = (fine * vol) >> 8;
        if (m == 32768) {
            std::memcpy(out, in, size_t(n) * 2);
        } else if (m < 32768) {
            // Division rounds towards zero for both signs, where a right shift would pull negative
            // samples down.
            for (int i = 0; i < n; i++) out[i] = int16_t(m * in[i] / 32768);
        } else {
            // Factors above unity are scaled down so that the product with a 16-bit sample fits in
            // 32 bits. Volume 1024 gives m = 131072, so s = 2, num = 32768 and den = 8192, a
            // factor of 4.
            int s = 1;
            while ((m >> s) > 32768) s++;
            int32_t num = m >> s, den = 32768 >> s;
            for (int i = 0; i < n; i++) out[i] = int16_t(num * in[i] / den);
        }
        if (gain != 1)
            for (int i = 0; i < n; i++) out[i] = tembra_sat16(int64_t(gain) * out[i]);
    }
    if (v[DC] != 128) {
        // The centre 128 means no offset; the ends give -4096 and 4096.
        int32_t dc = (v[DC] - 128) * 32;
        for (int i = 0; i < n; i++) out[i] = int16_t(out[i] + dc);
    }
    if (v[BIPOLAR] != 16384) {
        // This offset follows the sign of the sample, and one pushed across zero stops there. A
        // value of 12384 gives dc = -1000: sample 300 becomes 0 and -3000 becomes -2000.
        int32_t dc = (v[BIPOLAR] - 16384) / 4;
        for (int i = 0; i < n; i++) {
            int32_t s = out[i];
            if (s >= 0) {
                int16_t t = int16_t(s + dc);
                out[i] = t < 0 ? 0 : t;
            } else {
                int16_t t = int16_t(s - dc);
                out[i] = t >= 0 ? 0 : t;
            }
        }
    }
    if (v[ABSOLUTE])
        for (int i = 0; i < n; i++)
            if (out[i] < 0) out[i] = int16_t(-out[i]);
    if (v[INVERSE])
        for (int i = 0; i < n; i++) out[i] = int16_t(-out[i]);
}

intptr_t amp_render(tembra_module* m) {
    const amp_data& d = *static_cast<const amp_data*>(m->data);
    int32_t v[CTL_COUNT];
    for (int i = 0; i < CTL_COUNT; i++) v[i] = tembra_fx_ctl_value(k_ctls[size_t(i)], d.ctl[i]);
    bool silent = tembra_fx_input_silent(m, 2) || v[VOLUME] == 0 || v[FINE] == 0 || v[GAIN] == 0;
    // Silent input can still give sound through an offset. The bipolar offset matters only above
    // 16384, because zero counts as positive there and is raised; below that it stays 0.
    if (silent && v[DC] == 128 && v[BIPOLAR] <= 16384) return TEMBRA_NOTHING;
    const int p = m->span_pos, n = m->span_len;
    for (int c = 0; c < 2; c++) {
        if (!m->out[c]) continue;
        int vol = v[VOLUME];
        // Balance only lowers the channel turned away from: 64 halves the right one, 192 halves
        // the left one.
        if (v[BALANCE] < 128 && c == 1) vol = v[VOLUME] * v[BALANCE] / 128;
        if (v[BALANCE] >= 128 && c == 0) vol = v[VOLUME] * (256 - v[BALANCE]) / 128;
        const int16_t* in = m->in[c] ? m->in[c] + p : nullptr;
        // A missing input buffer reads as silence: the zero-volume path.
        amp_channel(v, in ? vol : 0, in, m->out[c] + p, n);
    }
    const int32_t w = v[WIDTH];
    if (w != 128 && m->out[0] && m->out[1]) {
        int16_t* l = m->out[0] + p;
        int16_t* r = m->out[1] + p;
        for (int i = 0; i < n; i++) {
            int32_t mid = (l[i] + r[i]) / 2;
            // Width 128 changes nothing and 0 gives both sides the mean. At 256, left 1000 and
            // right 0 have mid 500 and c = -500, and become 1500 and -500.
            int32_t c = (128 - w) * mid / 128;
            l[i] = int16_t(c + w * l[i] / 128);
            r[i] = int16_t(c + w * r[i] / 128);
        }
    }
    return TEMBRA_WRITTEN;
}

}  // namespace

intptr_t tembra_amplifier(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, static_cast<amp_data*>(m->data)->ctl);
        return 1;
    // Nothing but the controllers is kept between spans, so there is no sound state to clear.
    case TEMBRA_CMD_CLEAN:
    case TEMBRA_CMD_CLOSE: return 1;
    case TEMBRA_CMD_RENDER: return amp_render(m);
    default: return 0;
    }
}
