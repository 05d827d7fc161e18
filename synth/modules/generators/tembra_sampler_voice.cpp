// Sampler voices: the play position in a sample (loops, ping-pong
// reflection, the step) and the fetch of one frame in 4.12 fixed point.
#include <bit>
#include <cstdint>

#include "engine/runtime/tbytes.h"
#include "synth/modules/generators/tembra_sampler.h"

namespace {

// -fraction with a borrow from the whole part.
void negate_fraction(int64_t& pos, uint32_t& frac) {
    if (frac) {
        frac = 0x10000 - frac;
        pos -= 1;
    }
}

// Reflection at the loop end for an odd number of passes.
void mirror(int64_t& pos, uint32_t& frac, uint32_t& flags, int64_t ls, int64_t len, int64_t q) {
    pos = 2 * ls + (q + 1) * len - pos;
    negate_fraction(pos, frac);
    flags |= SAMPLER_VOICE_BACKWARDS;
    if (pos >= ls + len) {
        pos = ls + len - 1;
        frac = 0xFFFF;
    }
}

// A float sample in 4.12, truncated; values beyond the 32-bit range
// saturate and NaN is silence (a damaged chunk may hold anything).
int32_t float_to_412(float v) {
    const float x = v * 4096.0f;
    if (!(x == x)) return 0;
    if (x >= 2147483520.0f) return INT32_MAX;
    if (x <= -2147483648.0f) return INT32_MIN;
    return int32_t(x);
}

}  // namespace

bool sampler_fold_position(sampler_play_pos& p, uint32_t length, int loop_type, uint32_t loop_start,
                           uint32_t loop_len) {
    // A loop of length 0 (or of the undefined type 3) plays as no loop:
    // folding by 0 would never end.
    if (loop_len == 0 || loop_type == 0 || loop_type == 3) {
        p.flags &= ~SAMPLER_VOICE_BACKWARDS;
        return p.pos >= 0 && p.pos < int64_t(length);
    }
    const int64_t ls = loop_start, len = loop_len, end = ls + len;
    if (loop_type == SAMPLER_LOOP_FORWARD) {
        if (p.pos >= end) p.pos = ls + (p.pos - ls) % len;
        return true;
    }
    if (!(p.flags & SAMPLER_VOICE_BACKWARDS)) {
        if (p.pos >= end) {
            const int64_t q = (p.pos - ls) / len;
            if (q % 2 == 0)
                p.pos -= q * len;
            else
                mirror(p.pos, p.frac, p.flags, ls, len, q);
        }
        return true;
    }
    if (p.pos < ls) {
        int64_t d = ls - p.pos;
        negate_fraction(d, p.frac);
        const int64_t q = d / len;
        p.pos = ls + d;
        if (q % 2 == 0) {
            p.pos -= q * len;
            p.flags &= ~SAMPLER_VOICE_BACKWARDS;
        } else {
            mirror(p.pos, p.frac, p.flags, ls, len, q);
        }
    }
    return true;
}

void sampler_step_position(sampler_play_pos& p, uint32_t step_int, uint32_t step_frac) {
    if (!(p.flags & SAMPLER_VOICE_BACKWARDS)) {
        p.frac += step_frac;
        p.pos += step_int + (p.frac >> 16);
        p.frac &= 0xFFFF;
    } else {
        int64_t f = int64_t(p.frac) - step_frac;
        p.pos -= step_int;
        if (f < 0) {
            f += 0x10000;
            p.pos -= 1;
        }
        p.frac = uint32_t(f);
    }
}

int32_t sampler_fetch(const uint8_t* data, int format, int channels, int channel, uint32_t index) {
    const uint32_t i = index * uint32_t(channels) + uint32_t(channel);
    switch (format) {
    case 0: return int32_t(int8_t(data[i])) * 32;
    case 1: return int32_t(int16_t(tbytes_get_le16(data + 2 * i))) >> 3;
    default: return float_to_412(std::bit_cast<float>(tbytes_get_le32(data + 4 * i)));
    }
}

int32_t sampler_fetch_linear(const uint8_t* data, int format, int channels, int channel, uint32_t index,
                             uint32_t next, uint32_t frac) {
    const int32_t w1 = int32_t(frac >> 1), w0 = 0x7FFF - w1;
    const uint32_t a = index * uint32_t(channels) + uint32_t(channel), b = next * uint32_t(channels) + uint32_t(channel);
    switch (format) {
    case 0:
        return (int32_t(int8_t(data[a])) * 256 * w0 + int32_t(int8_t(data[b])) * 256 * w1) >> 18;
    case 1:
        return (int32_t(int16_t(tbytes_get_le16(data + 2 * a))) * w0 +
                int32_t(int16_t(tbytes_get_le16(data + 2 * b))) * w1) >> 18;
    default: {
        const float fa = std::bit_cast<float>(tbytes_get_le32(data + 4 * a));
        const float fb = std::bit_cast<float>(tbytes_get_le32(data + 4 * b));
        return float_to_412(fa * float(w0) * (1.0f / 32768) + fb * float(w1) * (1.0f / 32768));
    }
    }
}

uint32_t sampler_next_index(const sampler_play_pos& p, uint32_t length, int loop_type, uint32_t loop_start,
                            uint32_t loop_len) {
    const uint32_t pos = uint32_t(p.pos);
    if (loop_len == 0 || loop_type == 0 || loop_type == 3) return pos + 1 < length ? pos + 1 : length - 1;
    const uint32_t end = loop_start + loop_len;
    if (pos + 1 < end) return pos + 1;
    return loop_type == SAMPLER_LOOP_FORWARD ? loop_start : pos;
}
