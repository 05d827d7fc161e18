// Vibrato: the input read back from a short delay line at a delay that a
// sine oscillator sweeps, so its pitch wavers.
#include <array>
#include <cstring>

#include "engine/runtime/tmem.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/common/tembra_fx.h"
#include "synth/net/tembra_tables.h"

namespace {

// Writes audio into a ring about 40 ms long and reads it back at a distance that a sine sweeps.
// Events arrive at tembra_vibrato, which sets up the ring, turns a Set phase value into the
// running phase and moves the Freq range when the unit changes. Rendering works on the same
// vibrato_data: it reads the controllers afresh, derives a phase step from unit and tempo, and
// interpolates the delayed sample. INIT has to come first, since rendering needs the sine table
// and a positive ring length.
enum { VOLUME, AMPLITUDE, FREQ, CHANNELS, SET_PHASE, UNIT, EXPONENTIAL, CTL_COUNT };
enum { U_HZ64, U_MS, U_HZ, U_TICK, U_LINE, U_LINE2, U_LINE3 };

struct vibrato_data {
    int32_t ctl[CTL_COUNT];
    // Ring length in frames; 0 means the lines could not be allocated, and RENDER then returns
    // TEMBRA_NOTHING.
    int32_t len;
    int16_t* line[2];
    int32_t pos;
    // Drops to 0 when a render is about to write the lines, so CLEAN can skip the memset while
    // they are untouched.
    uint8_t clean;
    const uint16_t* sine;  // 512 entries 0..16384
    uint32_t phase;        // one cycle = 2^26
    int32_t tail;
    tembra_fx_tempo tempo;
};

// Rows stand in enum order, because one index picks both the row here and the value in ctl[].
constexpr std::array<tembra_fx_ctl, CTL_COUNT> k_ctls = {{
    {80, -1, "", 0, 256, 256, 0, -1, 0, 0, 0},
    {170, -1, "", 0, 256, 16, 0, -1, 0, 0, 0},
    {102, -1, "", 1, 2048, 256, 0, -1, 0, 0, 0},
    {98, 1, nullptr, 0, 1, 0, 1, -1, 0, 0, 0},
    {224, -1, "", 0, 256, 0, 0, -1, 0, 0, 0},
    {225, 21, nullptr, 0, 6, 0, 1, -1, 0, 0, 0},
    {198, 0, nullptr, 0, 1, 0, 1, -1, 0, 0, 0},
}};

constexpr tembra_fx_type k_type = {
    "Vibrato",
    "Vibrato is a musical effect consisting of a regular, pulsating change of pitch.\nThe incoming notes (Note ON) "
    "reset the LFO phase to \"Set phase\" value.",
    "Vibrato - модуль периодического изменения высоты тона входящего сигнала.\nВходящие ноты сбрасывают фазу LFO в "
    "значение контроллера \"Установ.фазу\".",
    "#7FFFC4", sizeof(vibrato_data), 2, 2, TEMBRA_EFFECT | TEMBRA_WANTS_TEMPO, TEMBRA_F2_TAKES_EVENTS};

constexpr uint32_t k_range_gate = 0x01090201;  // above: Freq range follows the unit
constexpr uint32_t k_reset_gate = 0x010902FF;  // above: clean and set-up reset the phase

vibrato_data& data(tembra_module* m) { return *static_cast<vibrato_data*>(m->data); }

void freq_range(int slot, tembra_module* m, tembra_net* net) {
    // A project at or below the gate keeps the range it was registered with.
    if (net->base_version <= k_range_gate || m->ctl_count <= FREQ) return;
    const int unit = tembra_fx_ctl_value(k_ctls[UNIT], data(m).ctl[UNIT]);
    const int max = unit == U_MS ? 4000 : unit == U_HZ ? 16384 : 2048;
    tembra_fx_set_ctl_max(slot, m, FREQ, max, net);
}

void phase_reset(int slot, tembra_module* m, tembra_net* net) {
    // Goes through the module's own CTL handler, so one place converts to phase. Set phase 64 is
    // sent as 64 * 128 = 8192; the handler makes that 8192 >> 6 = 128, and 128 << 17 is 2^24, a
    // quarter of the cycle.
    tembra_event e{};
    e.command = TEMBRA_CMD_CTL;
    e.arg1 = SET_PHASE;
    e.arg2 = uint16_t(std::clamp(data(m).ctl[SET_PHASE], 0, 256) * 128);
    tembra_vibrato(slot, &e, net);
}

// Phase increment per frame.  Divisors that come out as 0 (no tempo yet,
// speed 0, Freq 0 from a file) count as 1.
uint32_t increment(tembra_module* m, tembra_net* net) {
    const vibrato_data& d = data(m);
    int64_t f = d.ctl[FREQ];
    // The live limits hold a Freq left over from a wider unit: 16384 set under U_HZ counts as 2048
    // once the range has moved to U_HZ64.
    if (m->ctl_count > FREQ) f = std::clamp<int64_t>(f, m->ctls[FREQ].min, m->ctls[FREQ].max);
    f = std::max<int64_t>(f, 1);
    const int64_t r = net->rate, tick = d.tempo.tick_len;
    const int unit = tembra_fx_ctl_value(k_ctls[UNIT], d.ctl[UNIT]);
    switch (unit) {
    // Freq counts 1/64 Hz here. 256 is 4 Hz, and at rate 44100 the step is (256 << 20) / 44100 =
    // 6086, a cycle of about 11027 frames.
    case U_HZ64: return uint32_t(uint64_t(f << 20) / uint64_t(r));
    case U_MS: return uint32_t(tembra_div(1000LL << 26, r * f));
    case U_HZ: return uint32_t(tembra_div(f << 26, r));
    // tick_len is in 1/256 frame, so the cycle of 2^26 is raised to 2^34 to match.
    case U_TICK: return uint32_t(tembra_div(1LL << 34, tick * f));
    // unit - 3 is 1, 2 or 3, so Freq counts whole, half or third lines of speed ticks.
    default: return uint32_t(tembra_div(1LL << 34, tick * f * d.tempo.speed / (unit - 3)));
    }
}

void show_phase(tembra_module* m) { tembra_fx_show_position(m, SET_PHASE, int32_t((data(m).phase >> 18) & 255)); }

intptr_t vibrato_render(int slot, tembra_module* m, tembra_net* net) {
    vibrato_data& d = data(m);
    int32_t v[CTL_COUNT];
    for (int i = 0; i < CTL_COUNT; i++) v[i] = tembra_fx_ctl_value(k_ctls[size_t(i)], d.ctl[i]);
    const int channels = tembra_fx_channels(slot, net, v[CHANNELS] == 1 ? 1 : 2);
    const uint32_t delta = increment(m, net);
    const int s = m->span_pos, n = m->span_len;
    const int32_t L = d.len;
    if (!tembra_fx_tail(m, channels, &d.tail, L)) {
        // The phase runs on through silence so that the sweep keeps its time. A wrap of the
        // product at 32 bits does no harm, as 2^32 is a whole number of cycles.
        d.phase += uint32_t(n) * delta;
        show_phase(m);
        return TEMBRA_NOTHING;
    }
    d.clean = 0;
    const int32_t A = v[AMPLITUDE];
    int32_t depth;
    if (!v[EXPONENTIAL]) {
        // One frame under the share of the ring keeps the deepest delay shorter than the ring: of
        // 1764 frames, Amplitude 256 gives 1763 and 16 gives 109.
        depth = L * A / 256;
        if (depth > 1) depth--;
    } else {
        // Squaring gives finer control at the low end: Amplitude 16 of 1764 frames yields 6, less
        // one is 5. A small nonzero Amplitude still gets a depth of 1.
        depth = L * A * A / 65536;
        if (depth == 0 && A > 0)
            depth = 1;
        else if (depth > 1)
            depth--;
    }
    uint32_t phase = d.phase;
    int32_t p = d.pos;
    for (int c = 0; c < channels; c++) {
        int16_t* out = m->out[c];
        if (!out) continue;
        out += s;
        const int16_t* in = m->in[c];
        int16_t* line = d.line[c];
        // Both channels start from the stored phase and position, so they sweep together; the
        // advanced values are stored after the loop.
        phase = d.phase;
        p = d.pos;
        for (int k = 0; k < n; k++) {
            // Stored before the read, so a delay of 0 finds the present sample. Missing input
            // enters as silence and still pushes old sound out.
            line[p] = in ? in[s + k] : 0;
            // Bits 17 to 25 of the phase pick one of 512 table points, bits 3 to 16 the fraction
            // between it and the next.
            const uint32_t i = (phase >> 17) & 511, f = (phase >> 3) & 16383;
            const int32_t w = int32_t((d.sine[i] * (16383 - f) + d.sine[(i + 1) & 511] * f) >> 14);
            // Read position with 14 fraction bits. As depth is below L, adding one ring length is
            // enough to bring a negative value back inside.
            int32_t q = p * 16384 - depth * w;
            if (q < 0) q += L * 16384;
            const int32_t j = q >> 14, g = q & 16383;
            const int32_t a = line[j], b = line[j + 1 < L ? j + 1 : 0];
            const int32_t y = (a * (16383 - g) + b * g) / 16384;
            out[k] = int16_t(y * v[VOLUME] / 256);
            if (++p == L) p = 0;
            phase += delta;
        }
    }
    d.phase = phase;
    d.pos = p;
    show_phase(m);
    return v[VOLUME] == 0 ? TEMBRA_SILENCE : TEMBRA_WRITTEN;
}

}  // namespace

intptr_t tembra_vibrato(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    vibrato_data& d = data(m);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, d.ctl);
        // A 25th of a second, 1764 frames at 44100. The floor of 2 leaves room for a depth of 1.
        d.len = std::max(net->rate / 25, 2);
        if (tembra_fx_grow_lines(d.line, 0, d.len)) {
            d.pos = 0;
            d.clean = 1;
        } else {
            d.len = 0;
        }
        d.phase = 0;
        d.sine = static_cast<const uint16_t*>(tembra_get_sine_table(2, 0, 9, 16384));
        d.tail = d.len;
        return 1;
    case TEMBRA_CMD_CTL_RANGES:
        freq_range(slot, m, net);
        return 1;
    case TEMBRA_CMD_SETUP_FINISHED:
        freq_range(slot, m, net);
        if (net->base_version > k_reset_gate) phase_reset(slot, m, net);
        return 1;
    case TEMBRA_CMD_CLEAN:
        if (!d.clean) {
            for (auto* l : d.line)
                if (l) std::memset(l, 0, size_t(d.len) * 2);
            d.clean = 1;
        }
        d.tail = d.len;
        d.pos = 0;
        if (net->base_version > k_reset_gate) phase_reset(slot, m, net);
        return 1;
    case TEMBRA_CMD_RENDER:
        return d.sine && d.len > 0 ? vibrato_render(slot, m, net) : intptr_t(TEMBRA_NOTHING);
    case TEMBRA_CMD_NOTE_ON: phase_reset(slot, m, net); return 1;
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL:
        switch (e->arg1) {
        // The top value 0x8000 lands on 2^26, a full cycle, which the index masks in the render
        // read as phase 0.
        case SET_PHASE: d.phase = uint32_t(std::min<uint32_t>(e->arg2, 0x8000) >> 6) << 17; return 0;
        case UNIT:
            // Stored before the range is set, because freq_range reads the unit back from the
            // controller.
            if (m->ctl_count > UNIT) tembra_ctl_put(&m->ctls[UNIT], std::min<int32_t>(e->arg2, 6));
            freq_range(slot, m, net);
            return 1;
        default: return 0;
        }
    case TEMBRA_CMD_TEMPO: tembra_fx_take_tempo(e, &d.tempo); return 1;
    case TEMBRA_CMD_CLOSE:
        for (auto*& l : d.line) {
            tmem_free(l);
            l = nullptr;
        }
        return 1;
    default: return 0;
    }
}
