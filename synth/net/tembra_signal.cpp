// Signal helpers for module types.
#include "synth/net/tembra_signal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "synth/net/tembra.h"

// ------------------------------------------------------------ DC filter

void tembra_dc_filter_init(tembra_dc_filter_state* s, int rate) {
    if (!s) return;
    std::memset(s, 0, sizeof *s);
    if (rate <= 0) return;
    // At 44100 this truncates to 23. A rate of 0 or less skips it and leaves k and tail at 0, so
    // input passes through unchanged and a null input ends at once.
    s->k = int32_t(float(31.41592653589793 / rate) * 32768.0);
    s->tail = rate / 2;
    // Starting at the full tail makes a channel that has had no input yet return 1 at once instead
    // of rendering half a second of zeros.
    s->ch[0].silent = s->ch[1].silent = s->tail;
}

void tembra_dc_filter_reset(tembra_dc_filter_state* s) {
    if (!s) return;
    for (auto& c : s->ch) {
        c.acc = c.prev_in = c.prev_out = 0;
        c.silent = s->tail;
    }
}

int tembra_dc_filter(tembra_dc_filter_state* s, int channel, const int16_t* in, int16_t* out, int frames) {
    if (!s || channel < 0 || channel > 1) return 1;
    auto& c = s->ch[channel];
    if (in) {
        c.silent = 0;
    } else {
        // The test comes before the count, so the block in which the tail runs out is still
        // rendered whole; out is untouched from the next call on.
        if (c.silent >= s->tail) return 1;
        c.silent += frames;
    }
    // Wrapping 32-bit arithmetic, as the fixed-point format expects.
    uint32_t acc = uint32_t(c.acc), prev_in = uint32_t(c.prev_in);
    int32_t prev_out = c.prev_out;
    for (int i = 0; i < frames; i++) {
        uint32_t x = in ? uint32_t(int32_t(in[i])) << 15 : 0;
        // One-pole high-pass: add the input's change, subtract k times the last output. The
        // fraction bits kept in acc preserve decay too small to move one output step. With k 23
        // and a constant input of 1000 the outputs start 1000, then (32768000 - 23000) >> 15 =
        // 999.
        acc = acc + x - prev_in - uint32_t(s->k) * uint32_t(prev_out);
        prev_out = int32_t(acc) >> 15;
        out[i] = int16_t(prev_out);
        prev_in = x;
    }
    c.acc = int32_t(acc);
    c.prev_in = int32_t(prev_in);
    c.prev_out = prev_out;
    return 0;
}

// ---------------------------------------------------------- output stage

int tembra_volume_pan_out(int mode, int16_t* const* out, int out_channels, int out_offset, int frames_to_end,
                          const int16_t* left, const int16_t* right, int frames, int volume, int pan,
                          tembra_out_ramp* ramp, const tembra_ramp_coefs* coefs, int rate) {
    if (!out || !ramp || !coefs || !left) return 2;
    bool write = mode == 0 || mode == 2;
    int32_t g = std::min(volume / 4, 32768);
    int32_t gains[2] = {g, g};
    // Panning only lowers the far side, so the centre keeps both channels at full gain. At volume
    // 32768 g is 8192; pan 0xC000 then gives left 8192 x 16384 >> 15 = 4096 and leaves right at
    // 8192.
    if (pan > 0x8000)
        gains[0] = pan >= 65536 ? 0 : int32_t((int64_t(g) * (65536 - pan)) >> 15);
    else if (pan < 0x8000)
        gains[1] = int32_t((int64_t(g) * std::max(pan, 0)) >> 15);
    // Crossfade level lost per frame: 1024 at 44100, so a fade from 32768 lasts 32 frames.
    int32_t fall = rate > 0 ? 45158400 / rate : 1024;
    if (fall < 1) fall = 1;
    // The order matters: jump cancels a running crossfade, and declick may then start a new one
    // from the last samples, so both flags together give the new gain at once under a fade.
    if (ramp->jump) ramp->xfade_level = 0;
    if (ramp->declick) {
        ramp->xfade_start[0] = ramp->last[0];
        ramp->xfade_start[1] = ramp->last[1];
        ramp->xfade_level = 32768;
    }
    bool audible = false;
    int32_t level_left = ramp->xfade_level;
    if (out_channels > 2) out_channels = 2;
    for (int c = 0; c < out_channels; c++) {
        int16_t* o = out[c];
        if (!o) continue;
        o += out_offset;
        const int16_t* src = c == 0 ? left : (right ? right : left);
        int32_t target = gains[c] * 4;
        int32_t& cur = ramp->gain[c];
        int32_t& rem = ramp->rem[c];
        if (ramp->jump) {
            cur = target;
            rem = 0;
        }
        // Each channel fades on its own copy of the level; the shared one is stored only after the
        // loop, or the second channel would start where the first ended.
        int32_t level = ramp->xfade_level;
        int16_t start = ramp->xfade_start[c];
        int16_t last = ramp->last[c];
        for (int i = 0; i < frames;) {
            int n = std::min(64, frames - i);
            // Settled gain and no crossfade: the rest of the block needs no per-sample smoothing.
            // The slow path works in runs of 64 so that this test is repeated soon after the ramp
            // ends.
            if (cur == target && level == 0) {
                int32_t gain = cur / 4;  // 1/8192 units
                n = frames - i;
                if (gain == 8192) {
                    if (write)
                        std::memcpy(o + i, src + i, size_t(n) * 2);
                    else
                        for (int k = i; k < i + n; k++) o[k] = int16_t(o[k] + src[k]);
                    last = src[i + n - 1];
                    audible = true;
                } else if (gain != 0) {
                    for (int k = i; k < i + n; k++) {
                        int16_t v = int16_t(src[k] * gain / 8192);
                        o[k] = write ? v : int16_t(o[k] + v);
                    }
                    last = int16_t(src[i + n - 1] * gain / 8192);
                    audible = true;
                } else {
                    if (write) std::memset(o + i, 0, size_t(n) * 2);
                    last = 0;
                }
                i += n;
                break;
            }
            audible = true;
            for (int k = i; k < i + n; k++) {
                // The remainder lets the ramp reach its target exactly, given weights that add up
                // to 32768. With target 1000, current 999 and target_w 768, rem grows by 768 a
                // frame and tips the gain to 1000 on the 43rd frame from 0; without it the gain
                // would stay at 999.
                int64_t h = int64_t(rem) + int64_t(cur) * coefs->current_w + int64_t(target) * coefs->target_w;
                cur = int32_t(h / 32768);
                rem = int32_t(h - int64_t(cur) * 32768);
                int32_t v = ((cur / 4) * src[k]) / 8192;
                if (level > 0) {
                    v = start * level / 32768 + v * (32768 - level) / 32768;
                    level = std::max(level - fall, 0);
                }
                o[k] = write ? int16_t(v) : int16_t(o[k] + v);
                last = int16_t(v);
            }
            i += n;
        }
        ramp->last[c] = last;
        level_left = level;
    }
    if (write)
        for (int c = 0; c < out_channels; c++)
            if (out[c] && frames_to_end > frames)
                std::memset(out[c] + out_offset + frames, 0, size_t(frames_to_end - frames) * 2);
    ramp->xfade_level = level_left;
    ramp->jump = ramp->declick = 0;
    // Silence is reported only when replacing; an adding call returns 1 even at zero gain, since
    // the buffer keeps what it already held.
    return (write && !audible) ? 2 : 1;
}

// ------------------------------------------------------------- envelopes

int32_t tembra_curve_value(int32_t x, int curve) {
    // Levels outside 0..32768 would take square roots of negative numbers.
    x = std::clamp(x, 0, 32768);
    constexpr double k45 = 35184372088832.0;  // 2^45
    switch (curve) {
    // Cases 1 to 4 invert square and fourth-power curves, 3 and 4 mirrored from the top. Level
    // 8192 on curve 1 gives sqrt(2^28) = 16384, half way along.
    case 1: return int32_t(std::sqrt(double(x) * 32768.0));
    case 2: return int32_t(std::pow(double(x) * k45, 0.25));
    case 3: return 32768 - int32_t(std::sqrt(double(32768 - x) * 32768.0));
    case 4: return 32768 - int32_t(std::pow(double(32768 - x) * k45, 0.25));
    case 5: {
        float a = std::asin(float(x) / 16384.0f - 1.0f);
        return int32_t((a + float(std::numbers::pi / 2)) * 10430.378f);
    }
    case 6: return x != 0 ? 1 : 0;
    case 7: return x / 32;
    // Stepped curves return the start of the step that holds the level: 20000 becomes 16384 here.
    case 8: return x & ~0x3FFF;
    case 9: return x & ~0x1FFF;
    case 10: return x & ~0xFFF;
    case 11: return x & ~0x7FF;
    default: return x;
    }
}

void tembra_env_reset(tembra_env_state* env) {
    if (!env) return;
    env->start_level = 0;
    env->start_pos = 0;
    if (env->level != 0 && env->smooth != 0) {
        int32_t v = std::clamp(int32_t(env->level) * 8, -32768, 32767);
        if (env->smooth == 1)
            env->start_level = int32_t(uint32_t(v) << 15);
        else if (env->smooth == 2)
            env->start_pos = tembra_curve_value(std::max(v, 0), env->first_curve) << 15;
    }
    // Only an envelope at level 0 goes back to its first value; otherwise value and counter run
    // on, even with smooth 0.
    if (env->level == 0) {
        env->value = env->first_value;
        env->counter = 0;
    }
    env->stage_end = 0x40000000;
    // A first stage of no length is skipped by starting at its end. This must follow the smoothing
    // above, whose start_pos it replaces.
    if (env->first_len == 0) {
        env->start_pos = 0x40000000;
        env->stage = 1;
    } else {
        env->stage = 0;
    }
    env->trigger[0] = env->trigger[1] = 1;
}

intptr_t tembra_module_curve(int slot, int curve, void* buf, int points, int write, tembra_net* net) {
    if (!buf) return 0;
    tembra_event e{};
    e.command = write ? TEMBRA_CMD_WRITE_CURVE : TEMBRA_CMD_READ_CURVE;
    e.id = curve;
    e.offset = points;
    e.ptr = buf;
    return tembra_handle_event(slot, &e, net);
}
