// Pitch shifter: the input goes into a ring and is read back by two taps
// half a grain apart whose delay drifts by the pitch ratio; the taps cross-
// fade so that the jump of each tap when its delay wraps is not heard.
// Notes set the pitch relative to note 60.  It can fade itself out of the
// way while the pitch is neutral.
#include <array>

#include "engine/runtime/tstring.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/common/tembra_fx.h"
#include "synth/net/tembra_tables.h"

namespace {

enum { VOLUME, PITCH, SCALE, FEEDBACK, GRAIN, MODE, BYPASS, CTL_COUNT };
enum { HQ, HQ_MONO, LQ, LQ_MONO };
enum { B_OFF, B_SLOW, B_FAST };

constexpr int32_t k_full_mix = 1 << 30;
constexpr int32_t k_silent_state = 10000000;
constexpr int32_t k_max_shift = 7680;  // 1/768 octave: ten octaves either way

struct pitch_data {
    int32_t ctl[CTL_COUNT];
    const uint32_t* table;
    int32_t grain_max, grain_min;
    int32_t buf_len;  // a power of two
    int16_t* buf[2];
    int32_t wpos;
    uint8_t clean;
    int64_t read_off;  // 1/32768 frames
    int64_t step;      // (ratio - 1) x 32768
    int32_t mix;       // processed share, 0 .. 2^30
    int32_t mix_speed;
    int32_t silence;   // frames of silent input; k_silent_state: idle
    uint8_t rate_dirty;
    // With feedback: frames in a row with no input in which only zeros
    // went into the ring, over the channels counted (once they make the
    // whole ring the tail has died away).
    int32_t quiet;
    int32_t quiet_channels;
};

constexpr std::array<tembra_fx_ctl, CTL_COUNT> k_ctls = {{
    {80, -1, "", 0, 512, 256, 0, 256, 0, 0, 0},
    {272, 70, nullptr, 0, 1200, 600, 0, 600, 0, -600, 0},
    {273, -1, "%", 0, 200, 100, 0, 100, 0, 0, 0},
    {138, -1, "", 0, 256, 0, 0, 0, 0, 0, 0},
    {276, -1, "", 0, 256, 64, 0, -1, 0, 0, 0},
    {91, -1, "HQ;HQmono;LQ;LQmono", 0, 3, 0, 1, -1, 1, 0, 0},
    {277, 50, nullptr, 0, 2, 0, 1, 0, 1, 0, 0},
}};

constexpr tembra_fx_type k_type = {
    "Pitch shifter",
    "Pitch shifter is a module for changing the pitch of any sound in real time.\nSemitone = 10. Octave = 120.",
    "Pitch shifter - модуль для изменения тональности любого звука в реальном времени.\nПолутон = 10. Октава = 120.",
    "#FFD800", sizeof(pitch_data), 2, 2, TEMBRA_EFFECT, TEMBRA_F2_TAKES_EVENTS};

pitch_data& data(tembra_module* m) { return *static_cast<pitch_data*>(m->data); }

int32_t v(const pitch_data& d, int i) { return tembra_fx_ctl_value(k_ctls[size_t(i)], d.ctl[i]); }

// The ratio from the pitch offset in 1/768 octave.  Notes may store a
// Pitch beyond the controller's range (so that a note keeps its interval
// at any Pitch scale); the shift is limited to ten octaves either way
// before it indexes the table.
void set_rate(pitch_data& d) {
    const uint32_t* t = d.table;
    const int64_t b = int64_t(v(d, SCALE)) * 64 * (int64_t(d.ctl[PITCH]) - 600);
    const int32_t c = int32_t(std::clamp<int64_t>(-(b / 1000), -k_max_shift, k_max_shift));
    int64_t f;
    if (c >= -3840) {
        const int32_t u = c + 3840;
        f = t[u % 768] >> (u / 768);
    } else {
        const int32_t u = c + 34560;
        f = int64_t(t[u % 768]) << (40 - u / 768);
    }
    d.step = f * 32768 / (t[0] >> 5) - 32768;
    d.rate_dirty = 0;
}

bool bypassing(const pitch_data& d) { return v(d, BYPASS) != B_OFF && d.step == 0 && v(d, FEEDBACK) == 0; }

void settle(pitch_data& d) {
    set_rate(d);
    d.mix = bypassing(d) ? 0 : k_full_mix;
}

struct tap_state {
    int32_t wpos;
    int64_t off;
    int32_t mix;
    int32_t kept;  // what went into the ring, ORed
};

// One channel's span from state `st` (half grain m): the taps, volume and
// the bypass fade.  Returns the state reached.
tap_state shift_channel(const pitch_data& d, int c, const int16_t* in, int16_t* out, int n, int32_t m, bool hq,
                        tap_state st) {
    int16_t* buf = d.buf[c];
    const int32_t mask = d.buf_len - 1, fb = v(d, FEEDBACK), vol = v(d, VOLUME);
    const int64_t M = int64_t(m) * 32768;
    int32_t wpos = st.wpos;
    int64_t off = st.off;
    for (int j = 0; j < n; j++) {
        buf[wpos] = in ? in[j] : 0;
        off %= M;
        if (off < 0) off += M;
        const int32_t dd = int32_t(off >> 15);
        const int32_t L = dd * 32768 / m;
        const int32_t i1 = (wpos - m + dd) & mask, i2 = (i1 - m) & mask;
        int32_t y;
        if (hq) {
            const int32_t f = int32_t(off & 32767);
            const int32_t a1 = ((32768 - f) * buf[i1] + f * buf[(i1 + 1) & mask]) / 32768;
            const int32_t a2 = ((32768 - f) * buf[i2] + f * buf[(i2 + 1) & mask]) / 32768;
            y = int32_t((int64_t(32768 - L) * a1 + int64_t(L) * a2) / 32768);
        } else {
            y = int32_t((int64_t(32768 - L) * buf[i1] + int64_t(L) * buf[i2]) / 32768);
        }
        out[j] = int16_t(y);
        if (fb) buf[wpos] = int16_t(buf[wpos] + fb * y / 256);
        st.kept |= buf[wpos];
        off += d.step;
        wpos = (wpos + 1) & mask;
    }
    if (vol != 256)
        for (int j = 0; j < n; j++) out[j] = int16_t(vol * out[j] / 256);
    const int32_t target = bypassing(d) ? 0 : k_full_mix;
    const int32_t w = v(d, BYPASS) == B_FAST ? d.mix_speed * 4 : d.mix_speed;
    int32_t mix = st.mix;
    if (target != mix) {
        for (int j = 0; j < n; j++) {
            const int32_t k = mix >> 15;
            const int32_t x = in ? in[j] : 0;
            out[j] = int16_t(out[j] * k / 32768 + x * (32768 - k) / 32768);
            mix = target > mix ? std::min(mix + w, target) : std::max(mix - w, target);
        }
    } else if (mix == 0) {
        for (int j = 0; j < n; j++) out[j] = in ? in[j] : 0;
    }
    return {wpos, off, mix, st.kept};
}

intptr_t pitch_render(int slot, tembra_module* m, tembra_net* net) {
    pitch_data& d = data(m);
    const int mode = v(d, MODE);
    const int channels = tembra_fx_channels(slot, net, mode == HQ_MONO || mode == LQ_MONO ? 1 : 2);
    m = tembra_get_module(slot, net);
    const int s = m->span_pos, n = m->span_len;
    if (!d.buf[0] || !d.buf[1]) return TEMBRA_NOTHING;
    const bool input = !tembra_fx_input_silent(m, channels);
    if (input) {
        d.silence = 0;
    } else if (v(d, FEEDBACK) == 0) {
        if (d.silence < d.buf_len) {
            d.silence += n;
        } else {
            if (d.silence < k_silent_state) {
                d.read_off = 0;
                d.clean = 1;
                d.mix = bypassing(d) ? 0 : k_full_mix;
                d.silence = k_silent_state;
            }
            return TEMBRA_NOTHING;
        }
    }
    d.clean = 0;
    if (d.rate_dirty) set_rate(d);
    // At least one frame: below 11025 Hz the smallest grain is one frame.
    const int32_t half = std::max(std::max(v(d, GRAIN) * d.grain_max / 256, d.grain_min) / 2, 1);
    const bool hq = mode == HQ || mode == HQ_MONO;
    const int32_t vol = v(d, VOLUME);
    // A ring taken back into use (mono to stereo) may still hold a tail.
    if (channels > d.quiet_channels) d.quiet = 0;
    d.quiet_channels = channels;
    // Feedback keeps the ring going: once it holds only zeros this span
    // gives silence, and so do the next ones until input comes (the taps
    // run on all the same).
    m->settled = !input && d.quiet >= d.buf_len;
    const tap_state from{d.wpos, d.read_off, d.mix, 0};
    tap_state reached = from;
    int32_t kept = 0;
    for (int c = 0; c < channels; c++) {
        if (!m->out[c]) {
            kept = 1;  // a ring left standing may still hold its tail
            continue;
        }
        reached = shift_channel(d, c, m->in[c] ? m->in[c] + s : nullptr, m->out[c] + s, n, half, hq, from);
        kept |= reached.kept;
    }
    d.wpos = reached.wpos;
    d.read_off = reached.off;
    d.mix = reached.mix;
    tembra_fx_count_quiet(&d.quiet, input || kept, n);
    return vol == 0 ? TEMBRA_SILENCE : TEMBRA_WRITTEN;
}

}  // namespace

intptr_t tembra_pitch_shifter(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    pitch_data& d = data(m);
    switch (e->command) {
    case TEMBRA_CMD_INIT: {
        tembra_fx_register(slot, net, k_ctls, d.ctl);
        const int rate = std::max(net->rate, 1);
        d.grain_max = rate / 4;
        d.grain_min = rate / 5512;
        d.table = pitch_freq_table;
        d.buf_len = int32_t(round_to_power_of_two(uint32_t(std::max(2 * d.grain_max, 2))));
        tembra_fx_grow_lines(d.buf, 0, d.buf_len);
        d.wpos = 0;
        d.step = d.read_off = 0;
        d.clean = 1;
        d.mix_speed = k_full_mix / rate;
        d.silence = d.buf_len;
        return 1;
    }
    case TEMBRA_CMD_SETUP_FINISHED: settle(d); return 1;
    case TEMBRA_CMD_CLEAN:
        settle(d);
        d.wpos = 0;
        d.read_off = 0;
        if (!d.clean) {
            tembra_fx_clear_lines(d.buf, d.buf_len);
            d.clean = 1;
        }
        d.silence = d.buf_len + 1;
        d.quiet = 0;
        return 1;
    case TEMBRA_CMD_RENDER: return pitch_render(slot, m, net);
    case TEMBRA_CMD_NOTE_ON:
    case TEMBRA_CMD_PITCH: {
        const int64_t scale = std::max(v(d, SCALE), 1);
        const int64_t p = 600 + (int64_t(15360) - e->pitch) * 1000 / scale / 256;
        const int32_t pitch = int32_t(std::clamp<int64_t>(p, INT32_MIN, INT32_MAX));
        if (pitch != d.ctl[PITCH] && m->ctl_count > PITCH) {
            tembra_ctl_put(&m->ctls[PITCH], pitch);
            tembra_shared(m->change_counter).fetch_add(1, std::memory_order_relaxed);
            d.rate_dirty = 1;
        }
        return 1;
    }
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL:
        if (e->arg1 == PITCH || e->arg1 == SCALE) d.rate_dirty = 1;
        return 0;
    case TEMBRA_CMD_CLOSE: tembra_fx_free_lines(d.buf); return 1;
    default: return 0;
    }
}
