// LFO: amplitude modulation or auto-panning by a low-frequency waveform,
// or the waveform itself as a generator.
#include <array>
#include <cmath>
#include <numbers>

#include "engine/runtime/tstring.h"
#include "engine/runtime/ttime.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/common/tembra_fx.h"
#include "synth/net/tembra_tables.h"

namespace {

enum {
    VOLUME, TYPE, AMPLITUDE, FREQ, WAVEFORM, SET_PHASE, CHANNELS, UNIT, DUTY, GENERATOR, FREQ_SCALE, SMOOTH, QUALITY,
    CTL_COUNT
};
enum { W_SIN, W_SQUARE, W_SIN2, W_SAW, W_SAW2, W_RANDOM, W_TRIANGLE, W_RANDOM_INTERP };

// cur is the number drawn last and prev the one before it, from which random_value fades.
// last_cycle is the cycle in which cur was drawn.
struct lfo_random {
    int32_t cur, prev;
    uint32_t last_cycle;
    uint32_t state;
};

struct lfo_data {
    int32_t ctl[CTL_COUNT];
    const uint16_t* sine;  // 512 entries 0..65535
    uint64_t phase;        // one cycle = 1024 << 32
    uint64_t inc;
    uint8_t changed;
    lfo_random rnd;
    tembra_fx_tempo tempo;
};

constexpr std::array<tembra_fx_ctl, CTL_COUNT> k_ctls = {{
    {80, -1, "", 0, 512, 256, 0, 256, 0, 0, 0},
    {119, 19, nullptr, 0, 1, 0, 1, -1, 0, 0, 0},
    {170, -1, "", 0, 256, 256, 0, -1, 1, 0, 0},
    {102, -1, "", 1, 2048, 256, 0, -1, 1, 0, 0},
    {84, 20, nullptr, 0, 7, 2, 1, -1, 1, 0, 0},
    {224, -1, "", 0, 256, 0, 0, -1, 1, 0, 0},
    {98, 1, nullptr, 0, 1, 0, 1, -1, 0, 0, 0},
    {225, 21, nullptr, 0, 6, 0, 1, -1, 1, 0, 0},
    {96, -1, "", 0, 256, 128, 0, 128, 1, 0, 0},
    {429, 0, nullptr, 0, 1, 0, 1, -1, 0, 0, 0},
    {274, -1, "%", 0, 200, 100, 0, 100, 1, 0, 0},
    {438, 22, nullptr, 0, 1, 1, 1, -1, 2, 0, 0},
    {473, 53, nullptr, 0, 3, 0, 1, -1, 1, 0, 0},
}};

constexpr tembra_fx_type k_type = {
    "LFO",
    "LFO-based amplitude modulator. LFO = Low Frequency Oscillation.\nThe incoming notes (Note ON) reset the LFO "
    "phase to \"Set phase\" value.",
    "Амплитудная модуляция встроенным генератором низкой частоты.\nВходящие ноты сбрасывают фазу LFO в значение "
    "контроллера \"Установ.фазу\".",
    "#E47FFF", sizeof(lfo_data), 2, 2, TEMBRA_EFFECT | TEMBRA_WANTS_TEMPO, TEMBRA_F2_TAKES_EVENTS};

constexpr uint32_t k_range_gate = 0x01090201;   // above: Freq range follows the unit
constexpr uint32_t k_reset_gate = 0x01090300;   // from: clean and set-up reset the phase
constexpr uint32_t k_right_gate = 0x02010100;   // below: right channel half a cycle late

lfo_data& data(tembra_module* m) { return *static_cast<lfo_data*>(m->data); }

// The top of FREQ depends on the unit: 4000 for milliseconds, 16384 for hertz, 256 otherwise. An
// unchanged maximum returns early, so change_counter only moves on a real change. A new one marks
// inc as stale, because update_increment clamps FREQ to this range.
void freq_range(int slot, tembra_module* m, tembra_net* net) {
    if (net->base_version <= k_range_gate || m->ctl_count <= FREQ) return;
    int unit = tembra_fx_ctl_value(k_ctls[UNIT], data(m).ctl[UNIT]);
    int max = unit == TEMBRA_LFO_MS ? 4000 : unit == TEMBRA_LFO_HZ ? 16384 : 256;
    if (m->ctls[FREQ].max == max) return;
    tembra_set_ctl_range(slot, FREQ, -1, max, max, net);
    data(m).changed = 1;
    tembra_shared(m->change_counter).fetch_add(1, std::memory_order_relaxed);
}

// Sends the handler its own SET_PHASE event, so the conversion to a phase stays in one place. A
// controller value of 64 goes out as 8192 and ends up as 256 in the high word of the phase, a
// quarter of a cycle.
void phase_reset(int slot, tembra_module* m, tembra_net* net) {
    tembra_event e{};
    e.command = TEMBRA_CMD_CTL;
    e.arg1 = SET_PHASE;
    e.arg2 = uint16_t(std::clamp(data(m).ctl[SET_PHASE], 0, 256) * 128);
    tembra_lfo(slot, &e, net);
}

void show_phase(tembra_module* m) {
    int32_t pos = int32_t((uint32_t(data(m).phase >> 32) >> 2) & 255);
    if (m->ctl_count <= SET_PHASE) return;
    // The controller pane reads the marker while the render moves it.
    auto shown = tembra_shared(m->ctls[SET_PHASE].normal_max);
    if (shown.load(std::memory_order_relaxed) == pos) return;
    shown.store(pos, std::memory_order_relaxed);
    tembra_shared(m->change_counter).fetch_add(1, std::memory_order_relaxed);
}

void update_increment(tembra_module* m, tembra_net* net, int waveform) {
    lfo_data& d = data(m);
    int32_t freq = d.ctl[FREQ];
    if (m->ctl_count > FREQ) freq = std::clamp(freq, m->ctls[FREQ].min, m->ctls[FREQ].max);
    int unit = tembra_fx_ctl_value(k_ctls[UNIT], d.ctl[UNIT]);
    uint64_t inc = tembra_fx_lfo_increment(unit, freq, net->rate, d.tempo);
    int32_t scale = tembra_fx_ctl_value(k_ctls[FREQ_SCALE], d.ctl[FREQ_SCALE]);
    if (scale != 100) inc = inc * uint64_t(scale) / 100;
    // A scale of 0 percent gives no step at all; the floor of 1 keeps the phase creeping on.
    if (inc == 0) inc = 1;
    constexpr uint64_t half = uint64_t(512) << 32;
    // Beyond half a cycle per frame a periodic wave would fold back to a lower frequency, so the
    // step stops there. The random waves only need the cycle number to change, and may skip whole
    // cycles.
    if (waveform != W_RANDOM && waveform != W_RANDOM_INTERP && inc > half) inc = half;
    d.inc = inc;
}

struct wave_pars {
    int waveform, quality, amplitude, volume, duty;
    bool smooth, right, old_right;
    const uint16_t* sine;
};

// Returns a gain with 4096 as unity: 0 to 4096 at amplitude 256, a constant 4096 at amplitude 0.
// Without `right` the wave sits a quarter cycle back, so phase 0 is its lowest point. With it,
// W_SIN runs a quarter cycle away from the other channel and W_SIN2 half a cycle, one side peaking
// as the other dips.
int32_t sine_value(const wave_pars& w, uint32_t h, uint32_t l) {
    const int32_t a = w.amplitude;
    const int32_t o = !w.right ? -256 : w.waveform == W_SIN ? 0 : 256;
    if (w.quality == 3) {
        float x = float(int64_t((h + uint32_t(o)) & 1023) * 65536 + (l >> 16));
        constexpr float k = float(2.0 * std::numbers::pi / 67108864.0);
        float s = std::sin(x * k);
        return int32_t(4096.0f * (1.0f + (s - 1.0f) * float(a) / 512.0f));
    }
    uint32_t q = h + uint32_t(o) + 512;
    int32_t t = w.sine[(q >> 1) & 511];
    if (w.quality == 2) {
        // One table entry spans two steps of q, so the low bit of q becomes the top bit of the
        // 15-bit fraction and l supplies the other 14. The index mask joins the last entry to the
        // first.
        int32_t f = int32_t((l >> 18) | ((q & 1) << 14));
        t = int32_t((int64_t(f) * w.sine[((q >> 1) + 1) & 511] + int64_t(32768 - f) * t) / 32768);
    }
    return (16777216 - a * t) / 256 * 4096 / 65536;
}

// Volume is already part of hi and lo, which is why lfo_render leaves W_SQUARE out of its volume
// pass. With volume 256 and amplitude 128, lo is 128: the result is 2048 for the first `duty` of
// 256 steps and 4096 for the rest.
int32_t square_value(const wave_pars& w, uint32_t h, uint32_t l) {
    int32_t hi = w.volume, lo = (256 - w.amplitude) * w.volume / 256;
    uint32_t b = 0;
    if (w.right) {
        if (w.old_right)
            b = 128;
        else
            std::swap(hi, lo);
    }
    int32_t s = int32_t((b + (h >> 2)) & 255);
    if (w.smooth) {
        // f runs over 0..32767 within one of the 256 steps. The step at 0 slides from hi to lo and
        // the one at duty from lo to hi, each starting from the level held before it.
        int32_t f = int32_t((l >> 19) | ((h & 3) << 13));
        if (s == 0) return ((hi * (32768 - f) + lo * f) >> 9) / 4;
        if (s == w.duty) return ((lo * (32768 - f) + hi * f) >> 9) / 4;
    }
    return 16 * (s < w.duty ? lo : hi);
}

int32_t saw_value(const wave_pars& w, uint32_t u15) {
    uint32_t b = 0;
    bool rising = w.waveform == W_SAW;
    if (w.right) {
        if (w.old_right)
            b = 16384;
        else
            rising = !rising;
    }
    // Smoothing turns the jump into a ramp over the first 128 of 32768 positions. Rising, s is 0
    // at u = 0, where the last cycle ended, and the curve reaches -32639 at 128, just where the
    // straight line is. Falling, 4194176 is 32767 * 128, so s starts from -32767, again the end of
    // the last cycle.
    int32_t u = int32_t((b + u15) & 32767), s;
    if (rising)
        s = (w.smooth && u < 128) ? u * (u - 32767) / 128 : u - 32767;
    else
        s = (w.smooth && u < 128) ? (u * (32767 - u) - 4194176) / 128 : -u;
    return (32768 + w.amplitude * s / 256) / 8;
}

// Draws one number when the cycle differs from the last one seen, even if several went by.
// W_RANDOM holds cur, smoothing only the first 128 positions from prev; the interpolated wave
// slides from prev to cur over the whole cycle. The `right` side mirrors the value.
int32_t random_value(const wave_pars& w, lfo_random& r, uint32_t h, uint32_t u15) {
    if ((h >> 10) != r.last_cycle) {
        r.last_cycle = h >> 10;
        r.prev = r.cur;
        r.cur = pseudo_random(&r.state);
    }
    const int32_t u = int32_t(u15);
    int32_t w0;
    if (w.waveform == W_RANDOM) {
        int32_t v = (!w.smooth || u > 127) ? r.cur : (u * r.cur + (127 - u) * r.prev) >> 7;
        w0 = (w.right ? 32767 - v : v) * 4096 / 32768;
    } else {
        int32_t sum = r.prev * (32768 - u) + r.cur * u;
        w0 = w.right ? (32767 - (sum >> 15)) / 8 : sum >> 18;
    }
    if (w.amplitude != 256) w0 = ((256 - w.amplitude) * 4096 + w.amplitude * w0) / 256;
    return w0;
}

int32_t wave_value(const wave_pars& w, lfo_random& r, uint64_t phase) {
    const uint32_t h = uint32_t(phase >> 32), l = uint32_t(phase);
    const uint32_t u15 = ((h << 5) | (l >> 27)) & 32767;
    switch (w.waveform) {
    case W_SIN:
    case W_SIN2: return sine_value(w, h, l);
    case W_SQUARE: return square_value(w, h, l);
    case W_SAW:
    case W_SAW2: return saw_value(w, u15);
    case W_TRIANGLE: {
        uint32_t v = (((h << 6) | (l >> 26)) + (w.right ? 32768 : 0)) & 65535;
        int32_t t = int32_t(v <= 32768 ? v : 65536 - v);
        return (32768 + (-w.amplitude * t / 256)) / 8;
    }
    default: return random_value(w, r, h, u15);
    }
}

intptr_t lfo_render(int slot, tembra_module* m, tembra_net* net) {
    lfo_data& d = data(m);
    int32_t v[CTL_COUNT];
    for (int i = 0; i < CTL_COUNT; i++) v[i] = tembra_fx_ctl_value(k_ctls[size_t(i)], d.ctl[i]);
    const int channels = tembra_fx_channels(slot, net, v[CHANNELS] == 1 ? 1 : 2);
    if (d.changed) {
        d.changed = 0;
        update_increment(m, net, v[WAVEFORM]);
    }
    const int p = m->span_pos, n = m->span_len;
    const bool generator = v[GENERATOR] != 0;
    if (v[VOLUME] == 0 || (!generator && tembra_fx_input_silent(m, channels))) {
        // Nothing is written, but the phase advances by the whole span so that the modulation
        // keeps its timing when sound returns.
        d.phase += uint64_t(n) * d.inc;
        show_phase(m);
        return TEMBRA_NOTHING;
    }
    wave_pars w{};
    w.waveform = v[WAVEFORM];
    w.quality = v[QUALITY];
    w.amplitude = v[AMPLITUDE];
    w.volume = v[VOLUME];
    // Keeps duty off 0, since square_value treats the steps at 0 and at duty as two separate
    // edges.
    w.duty = std::clamp(v[DUTY], 1, 254);
    w.smooth = v[SMOOTH] != 0;
    w.old_right = net->base_version < k_right_gate;
    w.sine = d.sine;
    lfo_random rnd = d.rnd;
    for (int c = 0; c < channels; c++) {
        int16_t* out = m->out[c];
        if (!out) continue;
        out += p;
        w.right = v[TYPE] == 1 && c == 1;
        // Each channel starts from the same random state and phase, so both draw the same numbers.
        // The state reached is stored once, after the loop.
        rnd = d.rnd;
        uint64_t phase = d.phase;
        for (int i = 0; i < n; i++) {
            out[i] = int16_t(wave_value(w, rnd, phase));
            phase += d.inc;
        }
        if (!generator) {
            const int16_t* in = m->in[c];
            for (int i = 0; i < n; i++) out[i] = int16_t((out[i] * (in ? in[p + i] : 0)) >> 12);
        }
        if (w.waveform != W_SQUARE && w.volume != 256)
            for (int i = 0; i < n; i++) out[i] = int16_t(w.volume * out[i] / 256);
    }
    d.phase += uint64_t(n) * d.inc;
    d.rnd = rnd;
    show_phase(m);
    return TEMBRA_WRITTEN;
}

}  // namespace

intptr_t tembra_lfo(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    lfo_data& d = data(m);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, d.ctl);
        d.phase = 0;
        // The slot number goes into the seed so that LFOs made in the same millisecond start from
        // different ones.
        d.rnd = lfo_random{0, 0, 0, ttime_ms() + 22u * uint32_t(slot)};
        d.sine = static_cast<const uint16_t*>(tembra_get_sine_table(2, 0, 9, 65535));
        d.changed = 1;
        return 1;
    case TEMBRA_CMD_CTL_RANGES:
        freq_range(slot, m, net);
        return 1;
    case TEMBRA_CMD_SETUP_FINISHED:
        freq_range(slot, m, net);
        if (net->base_version >= k_reset_gate) phase_reset(slot, m, net);
        return 1;
    case TEMBRA_CMD_CLEAN:
        d.phase = 0;
        if (net->base_version >= k_reset_gate) phase_reset(slot, m, net);
        return 1;
    case TEMBRA_CMD_RENDER: return d.sine ? lfo_render(slot, m, net) : intptr_t(TEMBRA_NOTHING);
    case TEMBRA_CMD_NOTE_ON: phase_reset(slot, m, net); return 1;
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL:
        switch (e->arg1) {
        case FREQ:
        case WAVEFORM:
        case FREQ_SCALE: d.changed = 1; return 0;
        // The top value 32768 becomes 1024, the start of cycle 1 and not of cycle 0: the same
        // place in the wave, but another cycle number for random_value.
        case SET_PHASE: d.phase = uint64_t((std::min<uint32_t>(e->arg2, 0x8000) >> 6) * 2) << 32; return 0;
        case UNIT:
            // The new unit has to be stored first, as freq_range chooses the maximum by the stored
            // one.
            if (m->ctl_count > UNIT) tembra_ctl_put(&m->ctls[UNIT], std::min<int32_t>(e->arg2, 6));
            freq_range(slot, m, net);
            d.changed = 1;
            return 1;
        default: return 0;
        }
    case TEMBRA_CMD_TEMPO:
        tembra_fx_take_tempo(e, &d.tempo);
        d.changed = 1;
        return 1;
    case TEMBRA_CMD_CLOSE: return 1;
    default: return 0;
    }
}

uint32_t* tembra_lfo_random_state(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    // The handler is compared before the cast in data(m), since another module type keeps a
    // different struct there. The pointer leads into the module's own data and is good only as
    // long as that lives.
    if (!m || m->handler != tembra_lfo || !m->data) return nullptr;
    return &data(m).rnd.state;
}
