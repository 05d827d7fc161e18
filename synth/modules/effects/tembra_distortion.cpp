// Distortion: bit-depth reduction, sample and hold, eleven shaping curves,
// volume and signal-proportional noise.
#include <array>
#include <cstdlib>
#include <cstring>

#include "engine/runtime/ttime.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/common/tembra_fx.h"
#include "synth/net/tembra_tables.h"

namespace {

// Renders a stereo distortion in place on the module's output buffers. The handler at the end sets
// up and resets one dist_data per module, and a render command runs each channel through a fixed
// chain: copy the input, cut bits, hold samples, shape, scale by volume, add noise. Both channels
// share one hold phase, which moves on only after the two have run, and one noise generator, which
// runs on from the first channel into the second. Setup must come before rendering, since it
// supplies the sine table.
enum { VOLUME, TYPE, POWER, BITS, FREQ, NOISE, CTL_COUNT };

struct dist_data {
    int32_t ctl[CTL_COUNT];
    uint32_t noise;
    uint32_t hold_phase;
    int16_t held[2];
    uint8_t first;
    const int16_t* sine;  // 512 entries, +-4096
};

// Rows must keep the enum's order: the render reads row i together with ctl[i].
constexpr std::array<tembra_fx_ctl, CTL_COUNT> k_ctls = {{
    {80, -1, "", 0, 256, 128, 0, 128, 0, 0, 0},
    {119, 39, nullptr,
     0, 10, 0, 1, -1, 1, 0, 0},
    {176, -1, "", 0, 256, 0, 0, -1, 1, 0, 0},
    {177, -1, "", 1, 16, 16, 1, -1, 2, 0, 0},
    {102, 61, nullptr, 0, 44100, 44100, 0, -1, 2, 0, 2},
    {118, -1, "", 0, 256, 0, 0, -1, 3, 0, 0},
}};

constexpr tembra_fx_type k_type = {"Distortion",
                                   "This module adds various types of distortion to the sound",
                                   "Этот модуль вносит разные типы искажений в звук",
                                   "#7FFF88",
                                   sizeof(dist_data),
                                   2,
                                   2,
                                   TEMBRA_EFFECT,
                                   0};

// Largest r with r * r <= g, found bit by bit (g < 2^26).
int32_t bit_sqrt(int64_t g) {
    int64_t r = 0;
    for (int64_t b = 4096; b; b >>= 1)
        if ((r + b) * (r + b) <= g) r += b;
    return int32_t(r);
}

// Triangle fold of a non-negative m into 0..half: even stretches count up, odd ones down. With
// shift 12, 5000 gives 8192 - 5000 = 3192.
int32_t fold_period(int32_t m, int shift) {
    const int32_t half = 1 << shift;
    const int32_t q = m >> shift;
    return (q & 1) ? q * half + half - m : m - q * half;
}

// Power 256 gives the curve alone, 0 the unchanged x.
int32_t mix(int32_t power, int32_t curve, int32_t x) { return (power * curve + (256 - power) * x) / 256; }

int32_t shape(int type, int32_t x, int32_t power, int64_t a, int32_t t, const int16_t* sine) {
    const int32_t y = int32_t(a * x / 256);
    switch (type) {
    case 0: return int32_t(a * std::clamp(x, -t, t) / 256);
    case 1:
        if (x > t) x = 2 * t - x;
        if (x < -t) x = -x - 2 * t;
        return int32_t(a * std::clamp(x, -t, t) / 256);
    case 2: {
        // The sign is put back after folding, so the result bounces at zero: y = 9000 gives 808.
        int32_t m = std::abs(y);
        if (m > 4096) m = fold_period(m, 12);
        return y < 0 ? -m : m;
    }
    case 3: {
        // Folding around -4096 lets the wave cross zero instead: y = 9000 gives 3288 - 4096 =
        // -808.
        int32_t m = std::abs(y + 4096);
        if (m > 4096) m = fold_period(m, 13);
        return m - 4096;
    }
    case 4: {
        // Wraps at the top but mirrors below -4096: 5000 and -5000 both give -3192.
        int32_t m = std::abs(y + 4096);
        return m - (m >> 13) * 8192 - 4096;
    }
    // The mask wraps both ways: 5000 gives -3192, -5000 gives 3192.
    case 5: return ((y + 4096) & 8191) - 4096;
    case 6: {
        int32_t e = std::clamp(x, -8192, 8192);
        // A cubic that peaks at 4096 for e = 4096, then falls back to -4096 at e = 8192, where the
        // clamp stops it.
        int32_t g = ((6144 - ((e * e) >> 13)) * e) >> 12;
        return mix(power, g, x);
    }
    case 7: {
        // An x of 4096 moves 81 entries through the 512-entry table, about one radian.
        int32_t v = x * 324;
        int32_t i = v / 16384;
        int32_t f = v & 16380;
        int32_t g = (f * sine[(i + 1) & 511] + (16384 - f) * sine[i & 511]) / 16384;
        return mix(power, g, x);
    }
    case 8: {
        int32_t u;
        if (x < -4096) {
            u = -4096;
        } else if (x < 0) {
            // Squaring twice gives a fourth-power curve that flattens towards the limit: x = -2048
            // gives s = 1024 and u = 256 - 4096 = -3840.
            int32_t s = ((x + 4096) * (x + 4096)) >> 12;
            u = ((s * s) >> 12) - 4096;
        } else if (x <= 4096) {
            int32_t s = ((4096 - x) * (4096 - x)) >> 12;
            u = 4096 - ((s * s) >> 12);
        } else {
            u = 4096;
        }
        return mix(power, u, x);
    }
    case 9: {
        // The 4096 under the root keeps r at 64 or more, so the division never meets zero. An x of
        // 4096 gives r = 143 and g = 3666; large inputs level off near 4096.
        int64_t g2 = ((int64_t(2 * x) * (2 * x)) >> 12) + 4096;
        int32_t r = bit_sqrt(g2);
        int32_t g = int32_t((int64_t(x) << 13) / (int64_t(r) << 6));
        return mix(power, g, x);
    }
    default: {
        int32_t g = int32_t((int64_t(x) << 14) / (std::abs(4 * x) + 4096));
        return mix(power, g, x);
    }
    }
}

intptr_t dist_render(tembra_module* m, tembra_net* net) {
    dist_data& d = *static_cast<dist_data*>(m->data);
    if (tembra_fx_input_silent(m, 2)) return TEMBRA_NOTHING;
    int32_t v[CTL_COUNT];
    for (int i = 0; i < CTL_COUNT; i++) v[i] = tembra_fx_ctl_value(k_ctls[size_t(i)], d.ctl[i]);
    const int p = m->span_pos, n = m->span_len;
    const int32_t vol = v[VOLUME], power = v[POWER], bits = v[BITS], noise = v[NOISE];
    const int64_t freq = std::max(v[FREQ], 1);
    // Holding only makes sense below the net rate: at or above it every
    // frame is taken (and the 32-bit step would wrap).
    const bool hold = freq < 44100 && freq < net->rate;
    uint32_t step = 0;
    if (hold) step = std::max<uint32_t>(uint32_t((freq << 32) / net->rate), 1);
    // Threshold t and gain a (in 1/256) balance, so an input at t comes out near 4096: power 128
    // gives t = 2048 and a = 512, a gain of 2. Capping power at 255 keeps t at 16 or more, so the
    // division below is valid.
    const int32_t t = (256 - std::min(power, 255)) * 16;
    const int64_t a = (net->base_version > 0x02010001 ? 1048576 : 1048320) / t;
    for (int c = 0; c < 2; c++) {
        int16_t* out = m->out[c];
        if (!out) continue;
        out += p;
        if (m->in[c])
            std::memcpy(out, m->in[c] + p, size_t(n) * 2);
        else
            std::memset(out, 0, size_t(n) * 2);
        if (bits < 16 && vol != 0) {
            const int sh = 16 - bits;
            for (int i = 0; i < n; i++) {
                // Samples are scaled by 8 so that +-4096 fills 16 bits before the low bits are
                // dropped. With 8 bits, 100 becomes 800, then 768, then 96.
                int32_t s = std::clamp(8 * int32_t(out[i]), -32768, 32767);
                out[i] = int16_t(((s >> sh) << sh) >> 3);
            }
        }
        if (hold) {
            // Without this seed the hold would put out zeros until the phase first wraps.
            if (d.first) {
                d.held[0] = d.held[1] = out[0];
                d.first = 0;
            }
            uint32_t acc = d.hold_phase;
            for (int i = 0; i < n; i++) {
                uint32_t next = acc + step;
                // Unsigned wrap-around marks the moment to take a new sample: 11025 Hz at a rate
                // of 44100 wraps every fourth frame.
                if (next < acc) d.held[c] = out[i];
                acc = next;
                out[i] = d.held[c];
            }
        }
        if (power != 0 && vol != 0) {
            const int type = v[TYPE];
            for (int i = 0; i < n; i++) out[i] = int16_t(shape(type, out[i], power, a, t, d.sine));
        }
        if (vol == 0)
            std::memset(out, 0, size_t(n) * 2);
        else if (vol != 128)
            for (int i = 0; i < n; i++) out[i] = int16_t(vol * out[i] / 128);
        if (noise > 0 && vol != 0)
            for (int i = 0; i < n; i++) {
                d.noise = d.noise * 1103515245u + 12345u;
                // The upper half of the state serves as a signed 16-bit factor. Noise scales with
                // the sample, so zero stays zero: x = 4096, r = 16384 and noise 128 add 1024.
                int32_t r = int32_t(d.noise) >> 16;
                int32_t x = out[i];
                out[i] = int16_t(x + ((noise * ((x * r) >> 15)) >> 8));
            }
    }
    // Advancing here, not inside the channel loop, makes both channels take new samples on the
    // same frames.
    if (hold) d.hold_phase += uint32_t(n) * step;
    return vol == 0 ? TEMBRA_SILENCE : TEMBRA_WRITTEN;
}

}  // namespace

intptr_t tembra_distortion(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    dist_data& d = *static_cast<dist_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, d.ctl);
        d.hold_phase = 0;
        d.held[0] = d.held[1] = 0;
        d.first = 1;
        // The slot term gives modules set up in the same millisecond different noise.
        d.noise = ttime_ms() + 123u * uint32_t(slot);
        d.sine = static_cast<const int16_t*>(tembra_get_sine_table(2, 1, 9, 4096));
        return 1;
    // The noise state is left running; only the hold starts afresh.
    case TEMBRA_CMD_CLEAN:
        d.held[0] = d.held[1] = 0;
        d.hold_phase = 0;
        d.first = 1;
        return 1;
    case TEMBRA_CMD_CLOSE: return 1;
    case TEMBRA_CMD_RENDER: return d.sine ? dist_render(m, net) : intptr_t(TEMBRA_NOTHING);
    default: return 0;
    }
}

uint32_t* tembra_distortion_noise_state(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    // The handler check must precede the cast, as another module type's data has a different
    // layout.
    if (!m || m->handler != tembra_distortion || !m->data) return nullptr;
    return &static_cast<dist_data*>(m->data)->noise;
}
