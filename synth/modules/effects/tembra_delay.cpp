// Delay: a stereo (or mono) delay line with feedback, inversion and an
// all-pass mode, which also delays the note events passing through it.
#include <array>

#include "engine/runtime/tmem.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/common/tembra_fx.h"

namespace {

enum { DRY, WET, DELAY_L, DELAY_R, VOLUME_L, VOLUME_R, CHANNELS, INVERSE, UNIT, MULTIPLIER, FEEDBACK, NEGATIVE, ALLPASS,
       CTL_COUNT };
enum { U_SEC16384, U_MS, U_HZ, U_TICK, U_LINE, U_LINE2, U_LINE3, U_SEC44100, U_SEC48000, U_SAMPLE };
enum : uint32_t { P_CHANNELS = 1, P_DELAYS = 2 };

struct delay_entry {
    tembra_event e;  // offset: the time it was queued at
    uint16_t volume; // 256 = full
};

// The delayed events wait in a ring made at set-up: an event that finds it
// full is dropped and counted with the network's lost events.
constexpr uint32_t k_ring_size = 4096;

struct delay_data {
    int32_t ctl[CTL_COUNT];
    int32_t delay[2];
    int32_t line_len;       // frames of the delay lines in use: grows to the longest delay, never shrinks
    tembra_fx_lines lines;  // the memory behind them: whole seconds, grown off the sound thread
    int32_t pos;
    uint8_t clean;
    delay_entry* ring;      // k_ring_size entries
    uint32_t wr, rd;
    // Frames in a row with no input in which only zeros went into the
    // lines: once they make a whole line, the lines hold nothing that can
    // sound again (feedback or not) until input comes.
    int32_t tail;
    uint32_t time;
    tembra_fx_tempo tempo;
    uint32_t pending;
};

constexpr std::array<tembra_fx_ctl, CTL_COUNT> k_ctls = {{
    {136, -1, "", 0, 512, 256, 0, 256, 0, 0, 0},
    {137, -1, "", 0, 512, 256, 0, 256, 0, 0, 0},
    {142, -1, "", 0, 256, 128, 0, -1, 1, 0, 0},
    {143, -1, "", 0, 256, 160, 0, -1, 1, 0, 0},
    {81, -1, "", 0, 256, 256, 0, -1, 2, 0, 0},
    {82, -1, "", 0, 256, 256, 0, -1, 2, 0, 0},
    {98, 1, nullptr, 0, 1, 0, 1, -1, 3, 0, 0},
    {133, 0, nullptr, 0, 1, 0, 1, -1, 3, 0, 0},
    {144, 9, nullptr, 0, 9, 0, 1, -1, 1, 0, 0},
    {145, -1, "", 1, 15, 1, 1, 1, 1, 0, 0},
    {138, -1, "", 0, 32768, 0, 0, -1, 3, 0, 0},
    {139, 0, nullptr, 0, 1, 0, 1, -1, 3, 0, 0},
    {280, 0, nullptr, 0, 1, 0, 1, -1, 3, 0, 0},
}};

constexpr tembra_fx_type k_type = {
    "Delay", "This module delays the sound and the incoming events.\nMax delay length = 1 minute.",
    "Delay задерживает звук и звуковые сообщения.\nМакс. длина задержки = 1 мин.", "#7FFFDB", sizeof(delay_data), 2,
    2, TEMBRA_EFFECT | TEMBRA_WANTS_TEMPO, TEMBRA_F2_TAKES_EVENTS | TEMBRA_F2_SENDS_EVENTS};

constexpr uint32_t k_range_gate = 0x01090201;  // above: Delay range follows the unit
constexpr uint32_t k_long_gate = 0x02000000;   // from: one minute at most (else 4 s)

delay_data& data(tembra_module* m) { return *static_cast<delay_data*>(m->data); }

int32_t remap_id(int32_t id, int slot) {
    const uint32_t m = uint32_t(slot);
    uint32_t v = (uint32_t(id) + 32 * m) ^ ((m & 15) << 12) ^ (m << (26 + (m & 3)));
    return int32_t(v);
}

void ring_write(delay_data& d, const tembra_event& e, uint16_t volume, int slot, uint32_t time, tembra_net* net) {
    if (((d.wr + 1) & (k_ring_size - 1)) == d.rd) {
        tembra_shared(net->events_lost).fetch_add(1, std::memory_order_relaxed);
        return;
    }
    delay_entry& q = d.ring[d.wr];
    q.e = e;
    q.e.id = remap_id(e.id, slot);
    q.e.offset = int32_t(time);
    q.volume = volume;
    d.wr = (d.wr + 1) & (k_ring_size - 1);
}

// Frames of delay for controller value v (before the multiplier), kept
// in 64 bits: tempo units may come out of any size.
int64_t delay_frames(int unit, int64_t v, int rate, const tembra_fx_tempo& t) {
    switch (unit) {
    case U_SEC16384: return (v * (rate / 64)) >> 8;
    case U_MS: return rate * v / 1000;
    case U_HZ: return v ? rate / v : rate;
    case U_TICK: return tembra_fx_tick_frames(v, t);
    case U_LINE:
    case U_LINE2:
    case U_LINE3: return tembra_fx_line_frames(v, unit - 3, t);
    case U_SEC44100: return rate * v / 44100;
    case U_SEC48000: return rate * v / 48000;
    case U_SAMPLE: return v;
    default: return 0;
    }
}

void ctl_ranges(int slot, tembra_module* m, tembra_net* net) {
    if (net->base_version <= k_range_gate || m->ctl_count <= DELAY_R) return;
    const int unit = tembra_fx_ctl_value(k_ctls[UNIT], data(m).ctl[UNIT]);
    const int max = unit == U_MS ? 4000 : unit == U_HZ ? 8192 : unit >= U_SEC44100 ? 32768 : 256;
    for (int c : {DELAY_L, DELAY_R}) tembra_fx_set_ctl_max(slot, m, c, max, net);
}

// The longest delay, in frames: a minute (four seconds in older projects).
int32_t longest(const tembra_net* net) {
    return int32_t(int64_t(net->rate) * (net->base_version >= k_long_gate ? 60 : 4));
}

// The line length for delays up to `want` frames: whole seconds, within
// the longest delay.
int32_t line_frames(int32_t want, const tembra_net* net) {
    const int64_t r = std::max(net->rate, 1);
    return int32_t(std::min<int64_t>((want + r - 1) / r * r, std::max(longest(net), want)));
}

void apply_pending(int slot, tembra_module* m, tembra_net* net) {
    delay_data& d = data(m);
    uint32_t left = 0;
    if (d.pending & P_CHANNELS) {
        const int before = m->out_channels;
        // A line taken back into use (mono to stereo) may still hold a tail.
        if (tembra_fx_channels(slot, net, d.ctl[CHANNELS] == 1 ? 1 : 2) > before) d.tail = 0;
    }
    if (d.pending & P_DELAYS) {
        const int unit = d.ctl[UNIT];
        const int64_t mult = std::clamp(d.ctl[MULTIPLIER], 0, 15);
        for (int c = 0; c < 2; c++) {
            int64_t f = delay_frames(unit, d.ctl[DELAY_L + c], net->rate, d.tempo) * mult;
            // A tempo unit can come out negative (slow tempo, long value):
            // limit from below as well, so the read stays inside the line.
            d.delay[c] = int32_t(std::clamp<int64_t>(f, 1, longest(net)));
        }
        const int32_t want = std::max(d.delay[0], d.delay[1]);
        // The lines grow to the longest delay; past the memory behind them
        // (zero there, as the lines never shrink) only when that grows too.
        // Until it has (or when there is no room) the delays fit what there is.
        if (want > d.line_len) {
            if (!tembra_fx_lines_reserve(&d.lines, line_frames(want, net))) left |= P_DELAYS;
            d.line_len = std::min(want, d.lines.len);
        }
        for (int c = 0; c < 2; c++) d.delay[c] = std::min(d.delay[c], d.line_len);
        if (d.pos >= d.line_len) d.pos = 0;
    }
    d.pending = left;
}

void deliver(int slot, tembra_module* m, tembra_net* net, uint32_t end, int s, int n) {
    delay_data& d = data(m);
    if (m->render_state & TEMBRA_RS_SILENCED) {
        d.rd = d.wr = 0;
        return;
    }
    const bool old = net->base_version < k_long_gate;
    const int32_t wet_vol = d.ctl[WET] * d.ctl[VOLUME_L] / 256;
    while (d.rd != d.wr) {
        // A copy: a re-queue may grow the ring and free the entry's array.
        const delay_entry q = d.ring[d.rd];
        const uint32_t due = uint32_t(q.e.offset) + uint32_t(d.delay[0]);
        if (int32_t(end - due) <= 0) break;
        const int32_t off = std::max<int32_t>(int32_t(due - end) + s + n, 0);
        for (uint32_t i = 0; i < m->out_link_count; i++) {
            const int target = m->out_links[i];
            tembra_module* t = tembra_get_module(target, net);
            if (!t || uint32_t(target) >= net->slot_count) continue;
            tembra_event e = q.e;
            e.offset = off;
            if (e.command == TEMBRA_CMD_NOTE_ON || e.command == TEMBRA_CMD_PITCH)
                e.pitch = q.e.pitch - 256 * t->relative_note - t->finetune;
            if (e.command == TEMBRA_CMD_NOTE_ON || e.command == TEMBRA_CMD_PITCH || e.command == TEMBRA_CMD_VELOCITY ||
                e.command == TEMBRA_CMD_NOTE_OFF) {
                const int32_t vel = q.e.arg2;
                e.arg2 = uint16_t(old ? q.volume * vel / 256
                                      : std::min<int64_t>(256, int64_t(vel) * q.volume * wet_vol / 65536));
            }
            tembra_add_event(target, &e, net);
        }
        if (d.ctl[FEEDBACK] != 0 && q.volume != 0) {
            const uint32_t at = end - uint32_t(n) + uint32_t(off - s);
            ring_write(d, q.e, uint16_t((int64_t(d.ctl[FEEDBACK]) * q.volume) >> 15), slot, at, net);
        }
        d.rd = (d.rd + 1) & (k_ring_size - 1);
    }
}

intptr_t delay_render(int slot, tembra_module* m, tembra_net* net) {
    delay_data& d = data(m);
    if (tembra_fx_lines_take(&d.lines)) d.pending |= P_DELAYS;
    if (d.pending) apply_pending(slot, m, net);
    const int s = m->span_pos, n = m->span_len;
    d.time += uint32_t(n);
    deliver(slot, m, net, d.time, s, n);
    const int channels = std::min(m->out_channels, 2);
    int32_t v[CTL_COUNT];
    for (int i = 0; i < CTL_COUNT; i++) v[i] = tembra_fx_ctl_value(k_ctls[size_t(i)], d.ctl[i]);
    const bool input = !tembra_fx_input_silent(m, channels);
    // With the lines all zeros the output is silence, and the position
    // they are at makes no difference to what input does later.
    if (!input && d.tail >= d.line_len) return TEMBRA_NOTHING;
    int32_t kept = 0;  // what went into the lines, ORed
    const int32_t fb = v[NEGATIVE] ? -v[FEEDBACK] : v[FEEDBACK];
    const int32_t sigma = v[INVERSE] ? -1 : 1;
    d.clean = 0;
    const int32_t len = d.line_len;
    int32_t p = d.pos;
    for (int k = 0; k < channels; k++) {
        int16_t* out = m->out[k];
        const int16_t* in = m->in[k];
        int16_t* line = d.lines.line[k];
        if (!out) {
            kept = 1;  // a line left standing may still hold a tail
            continue;
        }
        out += s;
        const int32_t dl = d.delay[k];
        const int32_t g = v[WET] * (k == 0 ? v[VOLUME_L] : v[VOLUME_R]) / 256;
        p = d.pos;
        for (int i = 0; i < n; i++) {
            const int32_t x = in ? in[s + i] : 0;
            int32_t r = p - dl;
            if (r < 0) r += len;
            const int32_t z = line[r];
            const int32_t sz = sigma * z;
            if (fb != 0 && v[ALLPASS]) {
                const int32_t w = x + sz * fb / 32768;
                const int32_t y = sz + (-fb * w) / 32768;
                out[i] = int16_t(y * g / 256);
                line[p] = int16_t(w);
            } else if (fb != 0) {
                out[i] = int16_t(sz * g / 256);
                line[p] = int16_t(x + sz * fb / 32768);
            } else {
                out[i] = int16_t(g ? sigma * g * z / 256 : 0);
                line[p] = int16_t(x);
            }
            kept |= line[p];
            if (++p == len) p = 0;
        }
        if (v[DRY] == 256)
            for (int i = 0; i < n; i++) out[i] = int16_t(out[i] + (in ? in[s + i] : 0));
        else if (v[DRY] != 0)
            for (int i = 0; i < n; i++) out[i] = int16_t(out[i] + (in ? in[s + i] : 0) * v[DRY] / 256);
    }
    d.pos = p;
    tembra_fx_count_quiet(&d.tail, input || kept, n);
    return TEMBRA_WRITTEN;
}

}  // namespace

intptr_t tembra_delay(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    delay_data& d = data(m);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, d.ctl);
        tembra_fx_lines_init(&d.lines);
        d.line_len = std::max(net->rate / 64, 1);
        if (!tembra_fx_lines_reserve(&d.lines, line_frames(d.line_len, net))) d.line_len = 0;
        d.pos = 0;
        d.tail = d.line_len;
        d.ring = static_cast<delay_entry*>(tmem_new(uint32_t(sizeof(delay_entry)) * k_ring_size, "tembra_delay"));
        d.clean = 1;
        d.pending = P_CHANNELS | P_DELAYS;
        return 1;
    case TEMBRA_CMD_CTL_RANGES:
        ctl_ranges(slot, m, net);
        return 1;
    case TEMBRA_CMD_SETUP_FINISHED:
        apply_pending(slot, m, net);
        ctl_ranges(slot, m, net);
        return 1;
    case TEMBRA_CMD_CLEAN:
        if (!d.clean) {
            tembra_fx_clear_lines(d.lines.line, d.line_len);
            d.clean = 1;
        }
        d.tail = d.line_len;
        d.time = 0;
        d.pos = 0;
        d.wr = d.rd = 0;
        return 1;
    case TEMBRA_CMD_RENDER:
        return d.lines.line[0] && d.lines.line[1] && d.ring ? delay_render(slot, m, net) : intptr_t(TEMBRA_NOTHING);
    case TEMBRA_CMD_NOTE_ON:
    case TEMBRA_CMD_PITCH:
    case TEMBRA_CMD_VELOCITY:
    case TEMBRA_CMD_SAMPLE_OFFSET:
    case TEMBRA_CMD_SAMPLE_OFFSET_FRACTION:
    case TEMBRA_CMD_NOTE_OFF:
    case TEMBRA_CMD_ALL_NOTES_OFF:
        if (m->render_state & TEMBRA_RS_BYPASSED) {
            tembra_event c = *e;
            c.id = remap_id(e->id, slot);
            tembra_add_events(m, &c, net);
        } else if (d.ring) {
            ring_write(d, *e, 256, slot, d.time, net);
        }
        return 1;
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL:
        switch (e->arg1) {
        case DELAY_L:
        case DELAY_R: d.pending |= P_DELAYS; return 0;
        case CHANNELS: d.pending |= P_CHANNELS; return 0;
        case UNIT:
            if (m->ctl_count > UNIT) tembra_ctl_put(&m->ctls[UNIT], std::min<int32_t>(e->arg2, 9));
            ctl_ranges(slot, m, net);
            d.pending |= P_DELAYS;
            return 1;
        case MULTIPLIER:
            if (m->ctl_count > MULTIPLIER) tembra_ctl_put(&m->ctls[MULTIPLIER], std::min<int32_t>(e->arg2, 15));
            d.pending |= P_DELAYS;
            return 1;
        default: return 0;
        }
    case TEMBRA_CMD_CLEAR_MSB: d.pending |= P_CHANNELS; return 0;
    case TEMBRA_CMD_TEMPO: {
        tembra_fx_take_tempo(e, &d.tempo);
        const int unit = d.ctl[UNIT];
        if (unit >= U_TICK && unit <= U_LINE3) d.pending |= P_DELAYS;
        return 1;
    }
    case TEMBRA_CMD_CLOSE:
        tembra_fx_lines_free(&d.lines);
        tmem_free(d.ring);
        d.ring = nullptr;
        return 1;
    default: return 0;
    }
}
