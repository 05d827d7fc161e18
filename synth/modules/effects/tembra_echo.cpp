// Echo: a stereo echo of up to four seconds with feedback, an optional
// one-pole filter in the loop and an earlier first echo on the right.
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/runtime/tmem.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/common/tembra_fx.h"

namespace {

enum { DRY, WET, FEEDBACK, DELAY, RIGHT_ON, UNIT, RIGHT_AMOUNT, FILTER, FFREQ, CTL_COUNT };
enum { U_SEC256, U_MS, U_HZ, U_TICK, U_LINE, U_LINE2, U_LINE3 };
enum { F_OFF, F_LP, F_HP };
enum : uint32_t { P_DELAY = 1, P_FILTER = 2 };

struct echo_data {
    int32_t ctl[CTL_COUNT];
    int32_t longest;
    int32_t alloc;     // frames of each buffer: the longest delay, made at set-up
    int32_t delay;
    int16_t* buf[2];
    int32_t pos;
    uint8_t clean, silent;
    tembra_fx_tempo tempo;
    int32_t a, b;
    int32_t fout[2], frem[2];
    uint32_t pending;
    // Frames in a row, with no input, in which only zeros went back into
    // the lines: once they make the whole delay (and the filter has come
    // to rest), the tail has died away.
    int32_t quiet;
};

constexpr std::array<tembra_fx_ctl, CTL_COUNT> k_ctls = {{
    {136, -1, "", 0, 256, 256, 0, -1, 0, 0, 0},
    {137, -1, "", 0, 256, 40, 0, -1, 0, 0, 0},
    {138, -1, "", 0, 256, 128, 0, -1, 1, 0, 0},
    {141, -1, "", 0, 256, 256, 0, -1, 1, 0, 0},
    {146, 0, nullptr, 0, 1, 1, 1, -1, 1, 0, 0},
    {144, 10, nullptr, 0, 6, 0, 1, -1, 1, 0, 0},
    {146, 74, nullptr, 0, 32768, 16384, 0, -1, 1, 0, 0},
    {111, 11, nullptr, 0, 2, 0, 1, -1, 1, 0, 0},
    {112, 61, nullptr, 0, 22000, 2000, 0, -1, 1, 0, 2},
}};

constexpr tembra_fx_type k_type = {"Echo",
                                   "Echo.\nMax delay length = 4 seconds.",
                                   "Стерео эхо.\nМаксимальная длина задержки = 4 секунды.",
                                   "#FFA37F",
                                   sizeof(echo_data),
                                   2,
                                   2,
                                   TEMBRA_EFFECT | TEMBRA_WANTS_TEMPO,
                                   0};

constexpr uint32_t k_range_gate = 0x01090201;  // above: Delay range follows the unit

echo_data& data(tembra_module* m) { return *static_cast<echo_data*>(m->data); }

int64_t echo_frames(int unit, int64_t v, int rate, const tembra_fx_tempo& t) {
    switch (unit) {
    case U_SEC256: return (v * rate) >> 8;
    case U_MS: return rate * v / 1000;
    case U_HZ: return v ? rate / v : rate;
    case U_TICK: return tembra_fx_tick_frames(v, t);
    case U_LINE:
    case U_LINE2:
    case U_LINE3: return tembra_fx_line_frames(v, unit - 3, t);
    default: return 1;
    }
}

void ctl_range(int slot, tembra_module* m, tembra_net* net) {
    if (net->base_version <= k_range_gate || m->ctl_count <= DELAY) return;
    const int unit = tembra_fx_ctl_value(k_ctls[UNIT], data(m).ctl[UNIT]);
    const int max = unit == U_MS ? 4000 : unit == U_HZ ? 8192 : 256;
    tembra_fx_set_ctl_max(slot, m, DELAY, max, net);
}

void apply_pending(tembra_module* m, tembra_net* net) {
    echo_data& d = data(m);
    const int r = net->rate;
    if (d.pending & P_DELAY) {
        // Tempo units can come out negative at extreme tempos: limit from
        // below too, so the position always meets the delay.
        int64_t f = echo_frames(d.ctl[UNIT], d.ctl[DELAY], r, d.tempo);
        const int32_t want = int32_t(std::clamp<int64_t>(f, 1, d.longest));
        // Without buffers (no room at set-up) the delay fits what there is.
        d.delay = std::min(want, d.alloc);
        if (d.pos >= d.delay) d.pos = 0;
        d.quiet = 0;
    }
    if (d.pending & P_FILTER) {
        const int type = d.ctl[FILTER];
        if (type == F_LP || type == F_HP) {
            // A frequency below the range would make the coefficient infinite.
            const float ratio = float(tembra_fx_ctl_value(k_ctls[FFREQ], d.ctl[FFREQ])) / float(r);
            const float x = float(std::exp(-2.0 * std::numbers::pi * double(ratio)));
            d.b = int32_t(x * 32768.0f);
            d.a = int32_t((1.0f - x) * 32768.0f);
        } else {
            d.a = d.b = 0;
        }
    }
    d.pending = 0;
}

intptr_t echo_render(tembra_module* m, tembra_net* net) {
    echo_data& d = data(m);
    const int s = m->span_pos, n = m->span_len;
    const bool input = !tembra_fx_input_silent(m, 2);
    if (input)
        d.silent = 0;
    else if (d.silent)
        return TEMBRA_NOTHING;
    if (d.pending) apply_pending(m, net);
    if (!d.buf[0] || !d.buf[1] || d.delay < 1) return TEMBRA_NOTHING;
    d.clean = 0;
    int32_t v[CTL_COUNT];
    for (int i = 0; i < CTL_COUNT; i++) v[i] = tembra_fx_ctl_value(k_ctls[size_t(i)], d.ctl[i]);
    // The tail has died away: this span and the next ones give silence
    // until input comes (the module renders on all the same).
    m->settled = !input && d.quiet >= d.delay && (v[FILTER] == F_OFF || (!d.fout[0] && !d.fout[1]));
    int32_t kept = 0;  // what went back into the lines, ORed
    const int32_t M = d.delay;
    const int32_t o = v[RIGHT_ON] ? int32_t((int64_t(v[RIGHT_AMOUNT]) * M) >> 15) : 0;
    const int filter = v[FILTER];
    int32_t p = d.pos;
    for (int c = 0; c < 2; c++) {
        int16_t* out = m->out[c];
        if (!out) {
            kept = 1;  // a line left standing may still hold its tail
            continue;
        }
        out += s;
        const int16_t* in = m->in[c];
        int16_t* buf = d.buf[c];
        const int32_t oc = c == 1 ? o : 0;
        p = d.pos;
        for (int i = 0; i < n; i++) {
            const int32_t z = buf[p];
            int32_t f = z;
            if (filter != F_OFF) {
                const int32_t acc = d.frem[c] + d.b * d.fout[c] + d.a * z;
                const int32_t y = acc / 32768;
                d.fout[c] = y;
                d.frem[c] = acc - 32768 * y;
                f = filter == F_LP ? y : z - y;
            }
            out[i] = int16_t(v[WET] * f / 256);
            buf[p] = int16_t(v[FEEDBACK] * f / 256);
            kept |= buf[p];
            if (input) {
                int32_t q = p + oc;
                if (q >= M) q -= M;
                // An offset of the whole delay (or more, from a shrunk
                // delay) lands back inside the buffer.
                if (q >= M) q %= M;
                buf[q] = int16_t(buf[q] + (in ? in[s + i] : 0));
            }
            if (++p >= M) p = 0;
        }
        if (input && in) {
            if (v[DRY] == 256)
                for (int i = 0; i < n; i++) out[i] = int16_t(out[i] + in[s + i]);
            else if (v[DRY] != 0)
                for (int i = 0; i < n; i++) out[i] = int16_t(out[i] + v[DRY] * in[s + i] / 256);
        }
    }
    d.pos = p;
    d.quiet = input || kept ? 0 : std::min(d.quiet + n, d.longest);
    return TEMBRA_WRITTEN;
}

}  // namespace

intptr_t tembra_echo(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    echo_data& d = data(m);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, d.ctl);
        d.clean = 1;
        d.silent = 1;
        d.pos = 0;
        d.longest = std::max(4 * net->rate, 1);
        // Every delay the controllers can ask for fits: a change never
        // allocates on the sound thread.
        if (tembra_fx_grow_lines(d.buf, 0, d.longest)) d.alloc = d.longest;
        d.pending = P_DELAY | P_FILTER;
        return 1;
    case TEMBRA_CMD_CTL_RANGES:
        ctl_range(slot, m, net);
        return 1;
    case TEMBRA_CMD_SETUP_FINISHED:
        ctl_range(slot, m, net);
        apply_pending(m, net);
        return 1;
    case TEMBRA_CMD_CLEAN:
        if (!d.clean) {
            for (auto* b : d.buf)
                if (b) std::memset(b, 0, size_t(d.alloc) * 2);
            d.fout[0] = d.fout[1] = d.frem[0] = d.frem[1] = 0;
            d.clean = 1;
        }
        d.pos = 0;
        d.silent = 1;
        d.quiet = 0;
        return 1;
    case TEMBRA_CMD_RENDER: return echo_render(m, net);
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL:
        switch (e->arg1) {
        case DELAY: d.pending |= P_DELAY; return 0;
        case UNIT:
            if (m->ctl_count > UNIT) tembra_ctl_put(&m->ctls[UNIT], std::min<int32_t>(e->arg2, 6));
            ctl_range(slot, m, net);
            d.pending |= P_DELAY;
            return 1;
        case FILTER:
        case FFREQ: d.pending |= P_FILTER; return 0;
        default: return 0;
        }
    case TEMBRA_CMD_TEMPO:
        tembra_fx_take_tempo(e, &d.tempo);
        if (d.ctl[UNIT] >= U_TICK && d.ctl[UNIT] <= U_LINE3) d.pending |= P_DELAY;
        return 1;
    case TEMBRA_CMD_CLOSE:
        for (auto*& b : d.buf) {
            tmem_free(b);
            b = nullptr;
        }
        return 1;
    default: return 0;
    }
}
