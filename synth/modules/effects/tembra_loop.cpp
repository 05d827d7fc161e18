// Loop: a tape loop.  It records a fragment of its input (passing it
// through), plays it back a number of times (or for ever), forwards or
// ping-pong, then records the next one; short crossfades hide the joins.
#include <array>

#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/common/tembra_fx.h"

namespace {

enum { VOLUME, LENGTH, CHANNELS, REPEAT, MODE, UNIT, MAX_SIZE, ON_NOTE, CTL_COUNT };
enum { U_LINE128, U_LINE, U_LINE2, U_LINE3, U_TICK, U_MS, U_HZ };
enum { M_NORMAL, M_PINGPONG };
enum { N_RESTART, N_RESTART_ITERATION };
enum : uint32_t { P_LENGTH = 1, P_CHANNELS = 2 };
constexpr int32_t k_endless = 128;

struct loop_data {
    int32_t ctl[CTL_COUNT];
    int32_t iter;  // 0 recording, then the repeat being played
    uint8_t fade;  // the recording fades in from the last sample played
    int32_t last[2];
    tembra_fx_lines lines;  // whole seconds; grown off the sound thread
    int32_t len;
    int32_t pos;
    uint8_t clean, silent;
    tembra_fx_tempo tempo;
    uint32_t pending;
    // Frames in a row, the position moving on by one each, with no input
    // and only zeros found at the position and played: once they make a
    // whole loop (and the sample a crossfade starts from is zero) the
    // buffers hold nothing more to play until input comes.
    int32_t quiet;
};

constexpr std::array<tembra_fx_ctl, CTL_COUNT> k_ctls = {{
    {80, -1, "", 0, 256, 256, 0, -1, 0, 0, 0},
    {474, -1, "", 0, 256, 256, 0, -1, 0, 0, 0},
    {98, 2, nullptr, 0, 1, 1, 1, -1, 0, 0, 0},
    {227, -1, "", 0, 128, 0, 1, -1, 0, 0, 0},
    {91, 31, nullptr, 0, 1, 0, 1, -1, 0, 0, 0},
    {475, 32, nullptr, 0, 6, 0, 1, -1, 0, 0, 0},
    {476, 72, nullptr, 1, 240, 4, 1, -1, 0, 0, 0},
    {436, 33, nullptr, 0, 1, 0, 1, -1, 0, 0, 0},
}};

constexpr tembra_fx_type k_type = {
    "Loop",
    "Tape loop - repeats a fragment of the incoming sound a specified number of times.\nTo reset the loop: either "
    "change the \"Repeats\" ctl, or send some note to this module.",
    "Эффект многократного повторения звука.\nДля сброса нужно либо поменять контроллер \"Повторы\", либо послать "
    "модулю какую-нибудь ноту.",
    "#FF7FC5", sizeof(loop_data), 2, 2, TEMBRA_EFFECT | TEMBRA_WANTS_TEMPO, TEMBRA_F2_TAKES_EVENTS};

// Up to and including this base version "line/128" loops are at most a
// third of a second and Length is 0..256 in every unit.
constexpr uint32_t k_old_gate = 0x0200FFFF;

loop_data& data(tembra_module* m) { return *static_cast<loop_data*>(m->data); }

int32_t v(const loop_data& d, int i) { return tembra_fx_ctl_value(k_ctls[size_t(i)], d.ctl[i]); }

void length_range(int slot, tembra_module* m, tembra_net* net) {
    if (net->base_version <= k_old_gate) return;
    tembra_fx_set_ctl_max(slot, m, LENGTH, v(data(m), UNIT) == U_LINE128 ? 256 : 8192, net);
}

// Loop frames before the limits.  The line units keep the low 32 bits of
// their product, which can read negative at extreme tempos.
int64_t loop_frames(const loop_data& d, int rate, uint32_t base) {
    const int64_t val = std::clamp(d.ctl[LENGTH], 0, 8192);
    const int64_t tick = d.tempo.tick_len;
    switch (v(d, UNIT)) {
    case U_LINE128: {
        const int64_t f = ((tick * d.tempo.speed * val) >> 8) / 128;
        return base <= k_old_gate ? std::min<int64_t>(f, rate / 3) : f;
    }
    case U_LINE: return tembra_fx_line_frames(val, 1, d.tempo);
    case U_LINE2: return tembra_fx_line_frames(val, 2, d.tempo);
    case U_LINE3: return tembra_fx_line_frames(val, 3, d.tempo);
    case U_TICK: return (val * tick) >> 8;
    case U_MS: return int64_t(rate) * val / 1000;
    default: return val ? rate / val : rate;
    }
}

void apply_pending(int slot, tembra_module* m, tembra_net* net) {
    loop_data& d = data(m);
    uint32_t left = 0;
    if (d.pending & P_CHANNELS) {
        tembra_fx_channels(slot, net, v(d, CHANNELS) == 1 ? 2 : 1);
        m = tembra_get_module(slot, net);
    }
    if (d.pending & P_LENGTH) {
        const int r = std::max(net->rate, 1);
        // From below too: a negative length would let the position run
        // past the buffers.
        const int64_t most = int64_t(v(d, MAX_SIZE)) * r;
        const int32_t want = int32_t(std::clamp<int64_t>(loop_frames(d, r, net->base_version), 1, most));
        // Until longer buffers come (or when there is no room for them)
        // the loop fits the buffers as they are.
        if (!tembra_fx_lines_reserve(&d.lines, int32_t(std::min((want + r - 1) / r * int64_t(r), most))))
            left |= P_LENGTH;
        d.len = std::min(want, d.lines.len);
        if (d.len > 0 && d.pos >= d.len) d.pos %= d.len;
    }
    // A longer loop or a channel taken back into use may reach samples
    // recorded before.
    d.quiet = 0;
    d.pending = left;
}

struct loop_state {
    int32_t pos, iter;
    uint8_t fade;
    int32_t held;  // the samples at the positions passed and those played, ORed
};

// One channel's span from state `st`; returns the state reached.
loop_state loop_channel(loop_data& d, int c, const int16_t* in, int16_t* out, int n, loop_state st, int32_t X) {
    int16_t* B = d.lines.line[c];
    const int32_t L = d.len, repeat = v(d, REPEAT);
    const bool pingpong = v(d, MODE) == M_PINGPONG;
    for (int j = 0; j < n; j++) {
        const int32_t p = st.pos;
        int32_t y;
        if (st.iter == 0) {
            const int32_t x = in ? in[j] : 0;
            B[p] = int16_t(x);
            y = x;
            if (st.fade && p < X) {
                const int32_t w = p * 256 / X;
                y = x * w / 256 + d.last[c] * (256 - w) / 256;
            }
        } else if (!pingpong) {
            y = B[p];
            if (p < X) {
                const int32_t w = p * 256 / X;
                y = B[p] * w / 256 + B[L - 1] * (256 - w) / 256;
            }
        } else {
            y = (st.iter & 1) ? B[L - 1 - p] : B[p];
        }
        out[j] = int16_t(y);
        st.held |= y | B[p];
        if (++st.pos < L) continue;
        st.pos = 0;
        st.iter++;
        if (st.iter <= repeat || repeat == k_endless) {
            st.fade = 0;
            if (st.iter > 0x40000000) st.iter = 2 - (st.iter & 1);  // endless: keep the direction
        } else if (st.iter <= 1) {
            st.fade = 0;
            st.iter = 0;
        } else {
            st.fade = 1;
            d.last[c] = (pingpong && !(st.iter & 1)) ? B[0] : B[L - 1];
            st.iter = 0;
        }
    }
    return st;
}

intptr_t loop_render(int slot, tembra_module* m, tembra_net* net) {
    loop_data& d = data(m);
    if (tembra_fx_lines_take(&d.lines)) d.pending |= P_LENGTH;
    if (d.pending) {
        apply_pending(slot, m, net);
        m = tembra_get_module(slot, net);
    }
    const int channels = std::clamp(m->out_channels, 1, 2);
    const bool input = !tembra_fx_input_silent(m, channels);
    if (input)
        d.silent = 0;
    else if (d.silent)
        return TEMBRA_NOTHING;
    if (!d.lines.line[0] || !d.lines.line[1] || d.len < 1) return TEMBRA_NOTHING;
    d.clean = 0;
    const int32_t X = std::min(d.len / 2, net->rate / 1000);
    const int s = m->span_pos, n = m->span_len;
    const int32_t vol = v(d, VOLUME);
    // The tail has died away: this span gives silence, and so do the next
    // ones until input comes (the loop runs on all the same).
    m->settled = !input && d.quiet >= d.len && !d.last[0] && (channels < 2 || !d.last[1]);
    loop_state st{d.pos, d.iter, d.fade, 0}, reached = st;
    int32_t held = 0;
    for (int c = 0; c < channels; c++) {
        int16_t* out = m->out[c];
        if (!out) {
            held = 1;  // a buffer left standing may still hold a loop
            continue;
        }
        out += s;
        reached = loop_channel(d, c, input && m->in[c] ? m->in[c] + s : nullptr, out, n, st, X);
        held |= reached.held;
        if (vol != 256)
            for (int j = 0; j < n; j++) out[j] = int16_t(out[j] * vol / 256);
    }
    d.pos = reached.pos;
    d.iter = reached.iter;
    d.fade = reached.fade;
    tembra_fx_count_quiet(&d.quiet, input || held, n);
    return vol == 0 ? TEMBRA_SILENCE : TEMBRA_WRITTEN;
}

}  // namespace

intptr_t tembra_loop(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    loop_data& d = data(m);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, d.ctl);
        tembra_fx_lines_init(&d.lines);
        d.pending = P_LENGTH | P_CHANNELS;
        d.clean = 1;
        d.silent = 1;
        return 1;
    case TEMBRA_CMD_CTL_RANGES:
        length_range(slot, m, net);
        return 1;
    case TEMBRA_CMD_SETUP_FINISHED:
        apply_pending(slot, m, net);
        length_range(slot, tembra_get_module(slot, net), net);
        return 1;
    case TEMBRA_CMD_CLEAN:
        if (!d.clean) {
            tembra_fx_clear_lines(d.lines.line, d.lines.len);
            d.clean = 1;
        }
        d.last[0] = d.last[1] = 0;
        d.pos = d.iter = 0;
        d.fade = 0;
        d.silent = 1;
        d.quiet = 0;
        return 1;
    case TEMBRA_CMD_RENDER: return loop_render(slot, m, net);
    case TEMBRA_CMD_NOTE_ON:
        d.pos = 0;
        if (v(d, ON_NOTE) == N_RESTART) d.iter = 0;
        d.quiet = 0;  // the count needs the positions in order
        return 0;
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL:
        switch (e->arg1) {
        case LENGTH:
        case MAX_SIZE: d.pending |= P_LENGTH; return 0;
        case CHANNELS: d.pending |= P_CHANNELS; return 0;
        case REPEAT:
            d.pos = d.iter = 0;
            d.quiet = 0;
            return 0;
        case UNIT:
            if (m->ctl_count > UNIT) tembra_ctl_put(&m->ctls[UNIT], std::min<int32_t>(e->arg2, 6));
            length_range(slot, m, net);
            d.pending |= P_LENGTH;
            return 1;
        default: return 0;
        }
    case TEMBRA_CMD_CLEAR_MSB: d.pending |= P_CHANNELS; return 0;
    case TEMBRA_CMD_TEMPO:
        tembra_fx_take_tempo(e, &d.tempo);
        if (v(d, UNIT) <= U_TICK) d.pending |= P_LENGTH;
        return 1;
    case TEMBRA_CMD_CLOSE:
        tembra_fx_lines_free(&d.lines);
        return 1;
    default: return 0;
    }
}
