// Modulator: the first input link is the carrier, every further one a
// modulator combined with it sample by sample, or (phase modes) bending
// the carrier's phase through a short delay line.
#include <array>
#include <cstdlib>
#include <cstring>

#include "engine/runtime/tstring.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/common/tembra_fx.h"

namespace {

enum { VOLUME, MODE, CHANNELS, MAX_DELAY, CTL_COUNT };
enum { MUL, PHASE, PHASE_ABS, ADD, SUB, MIN, MAX, AND, XOR, MIN_ABS, MAX_ABS };
constexpr uint32_t k_pending_lines = 1u << 1;

struct mod_data {
    int32_t ctl[CTL_COUNT];
    int32_t max_delay;  // frames
    int32_t len;        // line length in use, a power of two
    int32_t alloc;      // frames of each line: the longest Max delay needs, made at set-up
    int16_t* line[2];
    uint8_t lines_clean;
    uint32_t wpos;      // runs on without limit; lines are indexed wpos & (len - 1)
    int32_t tail;
    uint32_t pending;
};

constexpr std::array<tembra_fx_ctl, CTL_COUNT> k_ctls = {{
    {80, -1, "", 0, 512, 256, 0, 256, 0, 0, 0},
    {229, 23, nullptr, 0, 10, 0, 1,
     -1, 0, 0, 0},
    {98, 1, nullptr, 0, 1, 0, 1, -1, 0, 0, 0},
    {477, 54, nullptr, 0, 6, 0, 1, -1, 0, 0, 0},
}};

constexpr tembra_fx_type k_type = {
    "Modulator", "Amplitude or Phase modulator.\nFirst input = Carrier. Other inputs = Modulators.",
    "Модуль амплитудной или фазовой модуляции.\nПервый подключенный на вход сигнал считается несущим (Carrier). Все "
    "последующие подключенные на вход - модулирующие (Modulator), которые влияют на громкость или частоту первого.",
    "#FF7FD1", sizeof(mod_data), 2, 2, TEMBRA_EFFECT | TEMBRA_INPUTS_APART, 0};

int32_t delay_frames(int choice, int rate) {
    switch (choice) {
    case 1: return int32_t(rate * 0.08);
    case 2: return int32_t(rate * 0.2);
    case 3: return int32_t(rate * 0.5);
    case 4: return rate;
    case 5: return 2 * rate;
    case 6: return 4 * rate;
    default: return rate / 25;
    }
}

// A power of two above the frames of a Max delay choice.
int32_t line_frames(int choice, int rate) {
    // phase_channel wraps its positions with a mask, which needs a power of two. At a rate of
    // 44100 choice 0 asks for 1764 frames and gets 2048.
    return int32_t(round_to_power_of_two(uint32_t(delay_frames(choice, rate) + 4)));
}

void apply_pending(mod_data& d, tembra_net* net) {
    if (d.pending & k_pending_lines) {
        int32_t frames = delay_frames(d.ctl[MAX_DELAY], net->rate);
        int32_t need = line_frames(d.ctl[MAX_DELAY], net->rate);
        // A shorter choice keeps the longer line with what it has recorded, and only max_delay
        // below goes down.
        if (d.len < need) {
            // A longer line starts empty, within the lines made at set-up.
            tembra_fx_clear_lines(d.line, std::min(need, d.alloc));
            // A need beyond alloc gives a len of 0, and mod_render then copies the carrier through
            // unmodulated.
            d.len = need <= d.alloc ? need : 0;
            d.lines_clean = 1;
            d.wpos = 0;
            d.tail = d.len;
        }
        // One frame less than the choice, because the interpolation also reads the sample one
        // further back.
        d.max_delay = frames - 1;
    }
    d.pending = 0;
}

int16_t mag16(int16_t x) { return int16_t(x < 0 ? -x : x); }

// o is the result of the links so far and m the sample of the next one, so in SUB the first link
// is the one subtracted from. MUL takes 4096 as unity: 2048 times 2048 gives 1024.
int16_t combine(int mode, int16_t o, int16_t m) {
    switch (mode) {
    case MUL: return int16_t(o * m / 4096);
    case ADD: return int16_t(o + m);
    case SUB: return int16_t(o - m);
    case MIN: return o > m ? m : o;
    case MAX: return o < m ? m : o;
    case AND:
    case XOR: {
        // Scaling by 8 spreads -4096..4095 over all 16 bits before the bitwise step, with louder
        // samples clipped, and the shift by 3 undoes it. AND of 4096 and 1 is 32767 & 8, which
        // comes back as 1.
        int16_t a = tembra_sat16(8 * int32_t(o)), b = tembra_sat16(8 * int32_t(m));
        return int16_t(int16_t(mode == AND ? a & b : a ^ b) >> 3);
    }
    case MIN_ABS: return mag16(o) > mag16(m) ? m : o;
    default: return mag16(o) < mag16(m) ? m : o;
    }
}

// Reads the carrier from the line at a delay set by the modulator sum.
void phase_channel(mod_data& d, int mode, int c, const int16_t* carrier, int16_t* out, int n) {
    const uint32_t mask = uint32_t(d.len - 1);
    const int64_t dmax = d.max_delay;
    int16_t* line = d.line[c];
    uint32_t w = d.wpos;
    // out holds the modulator sum on entry and is overwritten frame by frame. The carrier goes
    // into the line before the read, so that a delay of 0 returns the present sample.
    for (int k = 0; k < n; k++, w++) {
        const int16_t x = carrier[k];
        line[w & mask] = x;
        const int32_t m = out[k];
        int64_t t;
        int shift;
        if (mode == PHASE) {
            int32_t v = m + 4096;
            if (v < 0) {
                out[k] = x;
                continue;
            }
            if (v > 8192) {
                out[k] = line[(w - uint32_t(dmax)) & mask];
                continue;
            }
            // Silent modulators mean half the longest delay: with dmax 1763 and m 0, v is 4096, so
            // i is 881 and f is half of one, 881.5 frames in all. In PHASE_ABS below, silence
            // means no delay and either sign lengthens it.
            t = dmax * v;
            shift = 13;
        } else {
            t = dmax * std::min(std::abs(m), 4096);
            shift = 12;
        }
        const uint32_t i = uint32_t(t >> shift);
        const int64_t one = int64_t(1) << shift, f = t & (one - 1);
        const int64_t a = line[(w - i) & mask], b = line[(w - i - 1) & mask];
        out[k] = int16_t((a * (one - f) + b * f) / one);
    }
}

// Most modes fold the links into out one after another. The phase modes only point at the carrier,
// sum the other links in out, and let phase_channel replace that sum with the delayed carrier.
// Volume is applied last.
intptr_t mod_render(int slot, tembra_module* m, tembra_net* net) {
    mod_data& d = *static_cast<mod_data*>(m->data);
    if (d.pending) apply_pending(d, net);
    const int32_t vol = tembra_fx_ctl_value(k_ctls[VOLUME], d.ctl[VOLUME]);
    const int mode = tembra_fx_ctl_value(k_ctls[MODE], d.ctl[MODE]);
    const int channels = tembra_fx_channels(slot, net, d.ctl[CHANNELS] == 1 ? 1 : 2);
    const int p = m->span_pos, n = m->span_len;
    const bool phase = mode == PHASE || mode == PHASE_ABS;
    if (phase) {
        // The phase modes don't stop at volume 0, so the line goes on recording a modulated
        // carrier. Once tembra_fx_tail returns false only the write position moves.
        if (!tembra_fx_tail(m, channels, &d.tail, d.len)) {
            d.wpos += uint32_t(n);
            return TEMBRA_NOTHING;
        }
    } else if (vol == 0 || tembra_fx_input_silent(m, channels)) {
        return TEMBRA_NOTHING;
    }
    d.lines_clean = 0;

    const int16_t* carrier[2] = {nullptr, nullptr};
    int entries = 0;
    for (uint32_t li = 0; li < m->in_link_count; li++) {
        int s = m->in_links[li];
        // Skipped links don't count as entries, so if the first link is unusable the next usable
        // one becomes the carrier.
        if (s < 0 || uint32_t(s) >= net->slot_count) continue;
        const tembra_module* src = &net->modules[s];
        if (!(src->flags & TEMBRA_USED) || src->out_channels < 1 || !src->out[0]) continue;
        if (!phase && (src->flags & TEMBRA_NO_AUDIO_OUTPUT)) continue;
        for (int c = 0; c < channels; c++) {
            // A mono source feeds both channels, and a missing second buffer falls back to the
            // first, which the check above found present.
            int sc = std::min(c, std::min(src->out_channels, 2) - 1);
            while (sc > 0 && !src->out[sc]) sc--;
            const int16_t* in = src->out[sc] + p;
            int16_t* out = m->out[c] ? m->out[c] + p : nullptr;
            if (!out) continue;
            // With three links in a phase mode the first gets -1 and is only pointed at, the
            // second gets 0 and is copied into out, and the third gets 1 and is added there.
            const int role = phase ? entries - 1 : entries;  // -1 carrier, 0 first, then later
            if (role == -1) {
                carrier[c] = in;
            } else if (role == 0) {
                std::memcpy(out, in, size_t(n) * 2);
            } else if (phase) {
                for (int k = 0; k < n; k++) out[k] = int16_t(out[k] + in[k]);
            } else {
                for (int k = 0; k < n; k++) out[k] = combine(mode, out[k], in[k]);
            }
        }
        entries++;
    }
    if (entries == 0) {
        // The other modes have already returned at volume 0, so only a phase mode goes on to clear
        // its output here.
        if (vol != 0) return TEMBRA_NOTHING;
        for (int c = 0; c < channels; c++)
            if (m->out[c]) std::memset(m->out[c] + p, 0, size_t(n) * 2);
        return TEMBRA_SILENCE;
    }
    if (phase) {
        const bool modulated = entries > 1 && d.len > 0;
        for (int c = 0; c < channels; c++) {
            if (!m->out[c] || !carrier[c]) continue;
            if (modulated)
                phase_channel(d, mode, c, carrier[c], m->out[c] + p, n);
            else
                std::memcpy(m->out[c] + p, carrier[c], size_t(n) * 2);
        }
        // Both channels must start from the same write position, so it moves on once, after the
        // two of them.
        if (modulated) d.wpos += uint32_t(n);
    }
    if (vol != 256)
        for (int c = 0; c < channels; c++)
            if (m->out[c])
                for (int k = 0; k < n; k++) m->out[c][p + k] = int16_t(m->out[c][p + k] * vol / 256);
    return vol == 0 ? TEMBRA_SILENCE : TEMBRA_WRITTEN;
}

}  // namespace

intptr_t tembra_modulator(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    mod_data& d = *static_cast<mod_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT: {
        tembra_fx_register(slot, net, k_ctls, d.ctl);
        // For the longest Max delay: a choice never allocates on the sound thread.
        const int32_t longest = line_frames(k_ctls[MAX_DELAY].max, net->rate);
        if (tembra_fx_grow_lines(d.line, 0, longest)) d.alloc = longest;
        // Leaves the sizing of the lines to the first apply_pending, at the end of set-up or in a
        // render.
        d.pending = ~0u;
        return 1;
    }
    case TEMBRA_CMD_SETUP_FINISHED: apply_pending(d, net); return 1;
    case TEMBRA_CMD_CLEAN:
        d.tail = d.len;
        if (d.ctl[MODE] != MUL && !d.lines_clean) {
            for (int16_t* l : d.line)
                if (l) std::memset(l, 0, size_t(d.len) * 2);
            d.lines_clean = 1;
        }
        return 1;
    case TEMBRA_CMD_RENDER: return mod_render(slot, m, net);
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL:
        if (e->arg1 == MAX_DELAY) d.pending |= k_pending_lines;
        return 0;
    case TEMBRA_CMD_CLOSE:
        tembra_fx_free_lines(d.line);
        // Zero lengths keep the phase modes away from the freed lines.
        d.alloc = d.len = 0;
        return 1;
    default: return 0;
    }
}
