// Flanger: a stereo delay line of up to 1/64 second whose delay an LFO
// sweeps, read with linear interpolation, with feedback and a dry/wet mix.
// The delay glides towards its target at the Response speed; the LFO steps
// at a control rate.
#include <array>

#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/common/tembra_fx.h"

namespace {

enum { DRY, WET, FEEDBACK, DELAY, RESPONSE, LFO_FREQ, LFO_AMP, LFO_WAVE, SET_PHASE, LFO_UNIT, CTL_COUNT };
enum { W_HSIN, W_SIN };

struct flanger_data {
    int32_t ctl[CTL_COUNT];
    int32_t len;          // frames per line
    int16_t* line[2];
    int32_t pos;
    uint8_t clean;
    int32_t acc;          // 1/256 frames since the last LFO step
    int32_t delay;        // smoothed delay, Delay units << 19
    int64_t phase;        // unit 0: 0..4095; others: the shared control-rate LFO scale
    const uint8_t* sine;  // half a sine, 0..255
    uint8_t silent;
    tembra_fx_tempo tempo;
    // Frames in a row with no input in which only zeros went into the
    // lines: once they make a whole line the tail has died away (the LFO
    // and the delay glide run on all the same).
    int32_t quiet;
};

constexpr std::array<tembra_fx_ctl, CTL_COUNT> k_ctls = {{
    {136, -1, "", 0, 256, 256, 0, -1, 0, 0, 0},
    {137, -1, "", 0, 256, 128, 0, -1, 0, 0, 0},
    {138, -1, "", 0, 256, 128, 0, -1, 1, 0, 0},
    {141, -1, "", 8, 1000, 200, 0, -1, 1, 0, 0},
    {140, -1, "", 0, 256, 2, 0, -1, 1, 0, 0},
    {192, -1, "", 0, 512, 8, 0, -1, 2, 0, 0},
    {193, -1, "", 0, 256, 32, 0, -1, 2, 0, 0},
    {194, -1, "hsin;sin", 0, 1, 0, 1, -1, 2, 0, 0},
    {195, -1, "", 0, 256, 0, 0, -1, 2, 0, 0},
    {196, 17, nullptr, 0, 6, 0, 1, -1, 2, 0, 0},
}};

constexpr tembra_fx_type k_type = {
    "Flanger",
    "Flanger.\nMax delay is 1/64 second.\nUse lower \"response\" values for smooth change of the Flanger "
    "parameters.\nThe incoming notes (Note ON) reset the LFO phase to \"Set LFO phase\" value.",
    "Фланжер.\nМаксимальная длина задержки = 1/64 секунды.\nВходящие ноты сбрасывают фазу LFO в значение "
    "контроллера \"Установ.фазу LFO\".",
    "#9C7FFF", sizeof(flanger_data), 2, 2, TEMBRA_EFFECT | TEMBRA_WANTS_TEMPO, TEMBRA_F2_TAKES_EVENTS};

constexpr uint32_t k_reset_gate = 0x010902FF;  // above: set-up and clean reset the LFO phase

flanger_data& data(tembra_module* m) { return *static_cast<flanger_data*>(m->data); }

int32_t v(const flanger_data& d, int i) { return tembra_fx_ctl_value(k_ctls[size_t(i)], d.ctl[i]); }

void phase_reset(int slot, tembra_module* m, tembra_net* net) {
    tembra_fx_self_ctl(slot, net, SET_PHASE, v(data(m), SET_PHASE) * 128);
}

void snap_delay(flanger_data& d) { d.delay = v(d, DELAY) << 19; }

// Table position 0..511 of the LFO (0..255 the first half-cycle).
int lfo_position(const flanger_data& d, int unit) {
    if (unit == TEMBRA_LFO_HZ64) return int((d.phase >> 3) & 511);
    return tembra_fx_clfo_position(unit, d.phase, d.tempo);
}

int32_t lfo_value(const flanger_data& d, int unit) {
    const int p = lfo_position(d, unit);
    const int32_t a = v(d, LFO_AMP);
    if (v(d, LFO_WAVE) == W_HSIN) return 2 * a * (d.sine[p >> 1] - 128) / 256;
    return p <= 255 ? a * d.sine[p] / 256 : -a * d.sine[p - 256] / 256;
}

void lfo_step(tembra_module* m, int unit, int32_t step) {
    flanger_data& d = data(m);
    const int f = v(d, LFO_FREQ);
    int shown;
    if (unit == TEMBRA_LFO_HZ64) {
        d.phase = (d.phase + f) & 4095;
        shown = int((d.phase >> 4) & 255);
    } else {
        d.phase = tembra_fx_clfo_advance(unit, d.phase, f, step, d.tempo);
        shown = tembra_fx_clfo_shown(unit, d.phase, d.tempo);
    }
    d.acc %= step;
    tembra_fx_show_position(m, SET_PHASE, shown);
}

// One chunk of frames between LFO steps, both channels, delay gliding from
// d.delay towards `target` (Delay units) by `rho` per frame.  Returns what
// went into the lines, ORed.
int32_t flange(flanger_data& d, tembra_module* m, bool input, int from, int n, int32_t target, int32_t rho) {
    const int32_t L = d.len, wet = v(d, WET), dry = v(d, DRY), fb = v(d, FEEDBACK);
    const int32_t goal = target << 19;
    int32_t D = d.delay, p = d.pos, kept = 0;
    for (int c = 0; c < 2; c++) {
        int16_t* line = d.line[c];
        int16_t* out = m->out[c];
        const int16_t* in = input ? m->in[c] : nullptr;
        D = d.delay;
        p = d.pos;
        for (int k = 0; k < n; k++) {
            const int64_t e = int64_t(D >> 14) * L;
            const int32_t i = int32_t(e / 32768), phi = int32_t(e & 32767);
            int32_t ia = p - i, ib = p - i - 1;
            if (ia < 0) ia += L;
            if (ib < 0) ib += L;
            const int32_t y = (line[ia] * (32768 - phi) + line[ib] * phi) / 32768;
            const int32_t fy = y * fb / 256;
            if (in) {
                const int32_t x = in[from + k];
                if (out) out[from + k] = int16_t(y * wet / 256 + x * dry / 256);
                line[p] = int16_t(x + fy);
            } else {
                if (out) out[from + k] = int16_t(y * wet / 256);
                line[p] = int16_t(fy);
            }
            kept |= line[p];
            if (++p == L) p = 0;
            if (target < (D >> 19)) {
                D -= rho;
                if (D < goal) D = goal;
            } else if (target > (D >> 19)) {
                D += rho;
                if (D > goal) D = goal;
            }
        }
    }
    d.delay = D;
    d.pos = p;
    return kept;
}

intptr_t flanger_render(tembra_module* m, tembra_net* net) {
    flanger_data& d = data(m);
    const bool input = !tembra_fx_input_silent(m, 2);
    if (input)
        d.silent = 0;
    else if (d.silent)
        return TEMBRA_NOTHING;
    if (!d.line[0] || !d.line[1] || d.len < 1) return TEMBRA_NOTHING;
    d.clean = 0;
    const int unit = v(d, LFO_UNIT);
    const int32_t step = tembra_fx_clfo_step(unit, net->rate);
    const int32_t rho = int32_t(uint32_t(1u << 27) / uint32_t(std::max(net->rate, 1))) * 4 * v(d, RESPONSE);
    const int s = m->span_pos, n = m->span_len;
    // The lines hold only zeros: this span gives silence, and so do the
    // next ones until input comes.
    m->settled = !input && d.quiet >= d.len;
    int32_t kept = 0;
    for (int done = 0; done < n;) {
        const int32_t left = n - done;
        const int32_t len = std::clamp((step - d.acc + 255) / 256, 0, left);
        const int32_t a = v(d, LFO_AMP);
        int32_t c = v(d, DELAY);
        if (c - a <= 7) c = a + 8;
        if (c + a > 1000) c = 1000 - a;
        kept |= flange(d, m, input, s + done, len, c + lfo_value(d, unit), rho);
        d.acc += len * 256;
        if (d.acc >= step) lfo_step(m, unit, step);
        done += len;
    }
    tembra_fx_count_quiet(&d.quiet, input || kept, n);
    return TEMBRA_WRITTEN;
}

}  // namespace

intptr_t tembra_flanger(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    flanger_data& d = data(m);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, d.ctl);
        d.len = std::max(net->rate / 64, 1);
        if (!tembra_fx_grow_lines(d.line, 0, d.len)) d.len = 0;
        snap_delay(d);
        d.phase = 0;
        d.acc = 0;
        d.pos = 0;
        d.clean = 1;
        d.silent = 1;
        d.sine = half_sine_table;
        return 1;
    case TEMBRA_CMD_SETUP_FINISHED:
        if (net->base_version > k_reset_gate) phase_reset(slot, m, net);
        snap_delay(d);
        return 1;
    case TEMBRA_CMD_CLEAN:
        if (!d.clean) {
            tembra_fx_clear_lines(d.line, d.len);
            d.clean = 1;
        }
        d.pos = 0;
        d.acc = 0;
        d.phase = 0;
        d.silent = 1;
        d.quiet = 0;
        // The delay starts where a new module's does, not where the last
        // play's glide left it.
        snap_delay(d);
        if (net->base_version > k_reset_gate) phase_reset(slot, m, net);
        return 1;
    case TEMBRA_CMD_RENDER: return flanger_render(m, net);
    case TEMBRA_CMD_NOTE_ON: phase_reset(slot, m, net); return 1;
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL:
        if (e->arg1 == SET_PHASE) {
            const int32_t w = std::min<int32_t>(e->arg2, 32768);
            const int unit = v(d, LFO_UNIT);
            d.phase = unit == TEMBRA_LFO_HZ64 ? (w >> 3) & 4095 : tembra_fx_clfo_set(unit, w, d.tempo);
        }
        return 0;
    case TEMBRA_CMD_CTL_NOW: snap_delay(d); return 1;
    case TEMBRA_CMD_TEMPO: tembra_fx_take_tempo(e, &d.tempo); return 1;
    case TEMBRA_CMD_CLOSE:
        tembra_fx_free_lines(d.line);
        return 1;
    default: return 0;
    }
}
