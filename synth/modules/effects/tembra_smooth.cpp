// Smooth: a slew-rate limiter with separate rise and fall rates, or a
// one-pole low-pass whose cut-off depends on the direction.
#include <array>
#include <cmath>
#include <numbers>

#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/common/tembra_fx.h"

namespace {

enum { RISE, FALL, FALL_IS_RISE, SCALE, MODE, CHANNELS, CTL_COUNT };
enum { LINEAR, LOWPASS };
constexpr uint32_t k_pending_channels = 1u << 1;

struct smooth_data {
    int32_t ctl[CTL_COUNT];
    // A 16-bit sample times 32768 stays within 2^30 in size, and the follower never passes its
    // target, so 32 bits are enough between spans.
    int32_t v[2];  // follower state, output x 32768
    int32_t rise;  // step, or coefficient (32768 = 1.0)
    int32_t fall;
    uint32_t pending;
    uint8_t settled;
};

// Rows follow the controller enum, whose names index this table.
constexpr std::array<tembra_fx_ctl, CTL_COUNT> k_ctls = {{
    {484, -1, "", 0, 32768, 5000, 0, -1, 0, 0, 2},
    {485, -1, "", 0, 32768, 5000, 0, -1, 0, 0, 2},
    {486, 0, nullptr, 0, 1, 1, 1, -1, 0, 0, 0},
    {275, -1, "%", 0, 400, 100, 0, 100, 0, 0, 0},
    {91, 55, nullptr, 0, 1, 0, 1, -1, 0, 0, 0},
    {98, 1, nullptr, 0, 1, 0, 1, -1, 1, 0, 0},
}};

constexpr tembra_fx_type k_type = {
    "Smooth",
    "The Smooth module attempts to follow the waveform of the incoming signal, smoothing out sharp changes in "
    "accordance with the Rise and Fall parameters",
    "Модуль Smooth пытается повторить волну входящего сигнала, сглаживая резкие перепады в соответствии с "
    "параметрами ПОДЪЕМ и СПАД",
    "#C07FFF", sizeof(smooth_data), 2, 2, TEMBRA_EFFECT, 0};

// A step of 2^31 or more moves as far as any: the largest distance between
// two states is below 2^31.  (Reached at low net rates.)
int32_t step(float x) { return x >= 2147483520.0f ? INT32_MAX : int32_t(x); }

// Turns the controllers into the per-frame rise and fall used by the render loop. Their meaning
// depends on the mode, so this must run again whenever the mode, a rate or the net rate changes.
void recompute(smooth_data& d, int rate) {
    const int32_t rise_v = tembra_fx_ctl_value(k_ctls[RISE], d.ctl[RISE]);
    const int32_t fall_v = d.ctl[FALL_IS_RISE] ? rise_v : tembra_fx_ctl_value(k_ctls[FALL], d.ctl[FALL]);
    const int32_t scale = tembra_fx_ctl_value(k_ctls[SCALE], d.ctl[SCALE]);
    float r = float(rise_v), f = float(fall_v);
    if (scale != 100) {
        r = (r * float(scale)) * 0.01f;
        f = f * (float(scale) * 0.01f);
    }
    const float fr = float(std::max(rate, 1));
    if (d.ctl[MODE] == LINEAR) {
        // One controller unit equals 4096 output units per second. RISE 5000 at 44100 Hz moves the
        // output by about 464 per frame, so a jump to full scale takes about 71 frames.
        const float k = (1.0f / fr) * 134217728.0f;
        d.rise = step(k * r);
        d.fall = step(f * k);
        // A non-zero controller must keep the follower moving, even when SCALE 0 brings the step
        // to 0. A controller of 0 keeps its step of 0 and holds the output in that direction.
        if (d.rise == 0 && rise_v != 0) d.rise = 1;
        if (d.fall == 0 && fall_v != 0) d.fall = 1;
    } else if (d.ctl[MODE] == LOWPASS) {
        // Here the controller is a cut-off in Hz, and the result is the share of the old state
        // kept per frame: 5000 Hz at 44100 gives exp(-0.712) * 32768, or 16071. At 0 Hz it is
        // 32768 and the state holds.
        const float k = (1.0f / fr) * float(-2.0 * std::numbers::pi);
        d.rise = int32_t(float(std::exp(double(k * r))) * 32768.0f);
        d.fall = int32_t(float(std::exp(double(f * k))) * 32768.0f);
    }
}

void apply_pending(int slot, smooth_data& d, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    const int want = d.ctl[CHANNELS] == 1 ? 1 : 2;
    if (m && m->out_channels != want) {
        tembra_fx_channels(slot, net, want);
        // States from the former channel layout are dropped, so each follower starts again from
        // zero.
        d.v[0] = d.v[1] = 0;
    }
    d.pending = 0;
}

intptr_t smooth_render(int slot, tembra_module* m, tembra_net* net) {
    smooth_data& d = *static_cast<smooth_data*>(m->data);
    if (d.pending) {
        apply_pending(slot, d, net);
        recompute(d, net->rate);  // no set-up command yet: the steps from the controllers
    }
    // Held to two because the follower state has two entries.
    const int channels = std::clamp(m->out_channels, 0, 2);
    const bool input = !tembra_fx_input_silent(m, channels);
    if (!input && d.settled) return TEMBRA_NOTHING;
    d.settled = 0;
    if (d.ctl[MODE] != LINEAR && d.ctl[MODE] != LOWPASS) return TEMBRA_WRITTEN;
    const int p = m->span_pos, n = m->span_len;
    for (int c = 0; c < channels; c++) {
        int16_t* out = m->out[c];
        if (!out) continue;
        out += p;
        // A channel without input gets target 0, so its output glides down instead of stopping
        // abruptly.
        const int16_t* in = input && m->in[c] ? m->in[c] + p : nullptr;
        int64_t v = d.v[c];
        for (int k = 0; k < n; k++) {
            const int64_t t = in ? int64_t(in[k]) * 32768 : 0;
            if (d.ctl[MODE] == LINEAR) {
                // The min and max stop the follower on the target rather than past it: with a step
                // of 464.4, a jump from 0 to 1000 gives 464, 928, 1000. 64 bits are needed because
                // a step can be as large as INT32_MAX.
                v = t > v ? std::min(v + d.rise, t) : std::max(v - d.fall, t);
            } else if (input) {
                const int64_t a = t > v ? d.rise : d.fall;
                v = (v * a + t * (32768 - a)) / 32768;
            } else {
                // The same formula with a target of 0: a negative state is rising and a positive
                // one falling.
                v = v * (v < 0 ? d.rise : d.fall) / 32768;
            }
            out[k] = int16_t(v / 32768);
        }
        d.v[c] = int32_t(v);
        if (v > -32768 && v < 32768) d.settled = 1;
    }
    return TEMBRA_WRITTEN;
}

}  // namespace

intptr_t tembra_smooth(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    smooth_data& d = *static_cast<smooth_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, d.ctl);
        // Sets all flags, so that a render arriving before the set-up command still fixes the
        // channels and computes the steps.
        d.pending = ~0u;
        d.settled = 1;
        return 1;
    case TEMBRA_CMD_SETUP_FINISHED:
        apply_pending(slot, d, net);
        recompute(d, net->rate);
        return 1;
    case TEMBRA_CMD_CLEAN:
        d.v[0] = d.v[1] = 0;
        d.settled = 1;
        return 1;
    case TEMBRA_CMD_CLOSE: return 1;
    case TEMBRA_CMD_RENDER: return smooth_render(slot, m, net);
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL:
        if (e->arg1 < CHANNELS) {
            // The value must be stored first, because recompute() reads it from d.ctl.
            tembra_set_ctl_value(m, e);
            recompute(d, net->rate);
            return 1;
        }
        // The channel count is left for the next render, where apply_pending() changes it before
        // the span is processed.
        if (e->arg1 == CHANNELS) d.pending |= k_pending_channels;
        return 0;
    default: return 0;
    }
}
