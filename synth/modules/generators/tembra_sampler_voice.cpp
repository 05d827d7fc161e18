// Sampler voices: the play position in a sample (loops, ping-pong
// reflection, the step) and the fetch of one frame in 4.12 fixed point.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "engine/runtime/tbytes.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/net/tembra.h"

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

// One value of frame `index`, channel `channel`, in the file's own scale.
template <int FORMAT>
auto raw_at(const uint8_t* data, int channels, int channel, uint32_t index) {
    const uint32_t i = index * uint32_t(channels) + uint32_t(channel);
    if constexpr (FORMAT == 0)
        return int32_t(int8_t(data[i]));
    else if constexpr (FORMAT == 1)
        return int32_t(int16_t(tbytes_get_le16(data + 2 * i)));
    else
        return std::bit_cast<float>(tbytes_get_le32(data + 4 * i));
}

template <int FORMAT>
int32_t fetch_at(const uint8_t* data, int channels, int channel, uint32_t index) {
    const auto v = raw_at<FORMAT>(data, channels, channel, index);
    if constexpr (FORMAT == 0)
        return v * 32;
    else if constexpr (FORMAT == 1)
        return v >> 3;
    else
        return float_to_412(v);
}

template <int FORMAT>
int32_t fetch_linear_at(const uint8_t* data, int channels, int channel, uint32_t index, uint32_t next,
                        uint32_t frac) {
    const int32_t w1 = int32_t(frac >> 1), w0 = 0x7FFF - w1;
    const auto a = raw_at<FORMAT>(data, channels, channel, index), b = raw_at<FORMAT>(data, channels, channel, next);
    if constexpr (FORMAT == 0)
        return (a * 256 * w0 + b * 256 * w1) >> 18;
    else if constexpr (FORMAT == 1)
        return (a * w0 + b * w1) >> 18;
    else
        return float_to_412(a * float(w0) * (1.0f / 32768) + b * float(w1) * (1.0f / 32768));
}

bool no_loop(int loop_type, uint32_t loop_len) { return loop_len == 0 || loop_type == 0 || loop_type == 3; }

// The position's steps, inlined into the frame loops.
[[gnu::always_inline]] inline bool fold_position(sampler_play_pos& p, uint32_t length, int loop_type, uint32_t loop_start,
                                                 uint32_t loop_len) {
    // A loop of length 0 (or of the undefined type 3) plays as no loop:
    // folding by 0 would never end.
    if (no_loop(loop_type, loop_len)) {
        p.flags &= ~SAMPLER_VOICE_BACKWARDS;
        return p.pos >= 0 && p.pos < int64_t(length);
    }
    const int64_t ls = loop_start, len = loop_len, end = ls + len;
    if (loop_type == SAMPLER_LOOP_FORWARD) {
        // Most folds are one pass over the end: no division for those.
        if (p.pos >= end) p.pos = p.pos - end < len ? p.pos - len : ls + (p.pos - ls) % len;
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
    // Going back from past the loop's end: the loop or the sample shrank
    // under the voice; it goes on from the loop's last frame.
    if (p.pos >= end) {
        p.pos = end - 1;
        p.frac = 0;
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

[[gnu::always_inline]] inline void step_position(sampler_play_pos& p, uint32_t step_int, uint32_t step_frac) {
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

[[gnu::always_inline]] inline uint32_t next_index(const sampler_play_pos& p, uint32_t length, int loop_type,
                                                   uint32_t loop_start, uint32_t loop_len) {
    const uint32_t pos = uint32_t(p.pos);
    if (no_loop(loop_type, loop_len)) return pos + 1 < length ? pos + 1 : length - 1;
    const uint32_t end = loop_start + loop_len;
    if (pos + 1 < end) return pos + 1;
    return loop_type == SAMPLER_LOOP_FORWARD ? loop_start : pos;
}

// One frame: frame i (already folded) with its follower nx at fraction frac.
template <int FORMAT, int CHANNELS, bool LINEAR>
void put_frame(const sampler_sample_run& s, uint32_t i, uint32_t nx, uint32_t frac, int16_t* L, int16_t* R, int k) {
    if constexpr (LINEAR) {
        L[k] = int16_t(fetch_linear_at<FORMAT>(s.data, CHANNELS, 0, i, nx, frac));
        if constexpr (CHANNELS == 2) R[k] = int16_t(fetch_linear_at<FORMAT>(s.data, 2, 1, i, nx, frac));
    } else {
        L[k] = int16_t(fetch_at<FORMAT>(s.data, CHANNELS, 0, i));
        if constexpr (CHANNELS == 2) R[k] = int16_t(fetch_at<FORMAT>(s.data, 2, 1, i));
    }
}

#if defined(__x86_64__)
// Interpolated mono 8- and 16-bit frames four at a time: each frame's pair
// (a, b) in one 32-bit lane (an 8-bit value as value x 256), weighed with
// (0x7FFF - frac / 2, frac / 2) in one multiply-add, exactly as
// fetch_linear_at does it, while the position stays below `last` (where
// the follower would leave the run).  The data's little-endian values load
// as they are: x86-64 is little-endian.
template <int FORMAT>
int forward_linear_mono4(const uint8_t* data, int64_t& at, int64_t step, int64_t last, int16_t* L, int count) {
    const uint32_t s = uint32_t(step), a = uint32_t(at);
    __m128i frac = _mm_set_epi32(int32_t(a + 3 * s), int32_t(a + 2 * s), int32_t(a + s), int32_t(a));
    const __m128i by4 = _mm_set1_epi32(int32_t(4 * s));
    const __m128i half = _mm_set1_epi32(0x7FFF);
    int k = 0;
    for (; k + 4 <= count && at + 3 * step < last; k += 4, at += 4 * step) {
        const uint32_t i[4] = {uint32_t(at >> 16), uint32_t((at + step) >> 16), uint32_t((at + 2 * step) >> 16),
                               uint32_t((at + 3 * step) >> 16)};
        __m128i ab;
        if constexpr (FORMAT == 0) {
            uint64_t q = 0;
            for (int j = 0; j < 4; j++) {
                uint16_t pair;
                std::memcpy(&pair, data + i[j], 2);
                q |= uint64_t(pair) << (16 * j);
            }
            ab = _mm_unpacklo_epi8(_mm_setzero_si128(), _mm_cvtsi64_si128(int64_t(q)));
        } else {
            uint32_t pair[4];
            for (int j = 0; j < 4; j++) std::memcpy(&pair[j], data + 2 * size_t(i[j]), 4);
            ab = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pair));
        }
        const __m128i w1 = _mm_and_si128(_mm_srli_epi32(frac, 1), half);
        const __m128i w = _mm_or_si128(_mm_sub_epi32(half, w1), _mm_slli_epi32(w1, 16));
        const __m128i v = _mm_srai_epi32(_mm_madd_epi16(ab, w), 18);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(L + k), _mm_packs_epi32(v, v));
        frac = _mm_add_epi32(frac, by4);
    }
    return k;
}
#endif

// Forward frames while the next frame stays below `limit`, the position
// as one 48.16 number.
template <int FORMAT, int CHANNELS, bool LINEAR>
int forward_frames(sampler_play_pos& p, const sampler_sample_run& s, int64_t limit, uint32_t step_int,
                   uint32_t step_frac, int16_t* L, int16_t* R, int count) {
    if (p.pos < 0 || p.pos + 1 >= limit || p.frac > 0xFFFF || step_frac > 0xFFFF) return 0;
    const int64_t step = int64_t(step_int) * 0x10000 + step_frac;
    // The next frame stays below `limit` while the position is below this.
    const int64_t last = (limit - 1) * 0x10000;
    int64_t at = p.pos * 0x10000 + p.frac;
    int k = 0;
#if defined(__x86_64__)
    if constexpr (LINEAR && CHANNELS == 1 && FORMAT <= 1)
        k = forward_linear_mono4<FORMAT>(s.data, at, step, last, L, count);
#endif
    for (; k < count && at < last; k++, at += step) {
        const uint32_t i = uint32_t(at >> 16);
        put_frame<FORMAT, CHANNELS, LINEAR>(s, i, i + 1, uint32_t(at & 0xFFFF), L, R, k);
    }
    p.pos = at >> 16;
    p.frac = uint32_t(at & 0xFFFF);
    return k;
}

template <int FORMAT, int CHANNELS, bool LINEAR>
int fetch_frames(sampler_play_pos& p, const sampler_sample_run& s, uint32_t step_int, uint32_t step_frac,
                 int16_t* L, int16_t* R, int count, bool& playing) {
    const bool looped = !no_loop(s.loop_type, s.loop_len);
    // While the position stays below `limit - 1` (and, going back in a
    // ping-pong loop, at or above its start) folding changes nothing and
    // the next frame is the following one.
    const int64_t limit = looped ? int64_t(s.loop_start) + s.loop_len : int64_t(s.length);
    const bool back_fast = looped && s.loop_type == SAMPLER_LOOP_PINGPONG;
    int k = 0;
    while (k < count) {
        if (!fold_position(p, s.length, s.loop_type, s.loop_start, s.loop_len)) {
            playing = false;
            break;
        }
        put_frame<FORMAT, CHANNELS, LINEAR>(
            s, uint32_t(p.pos), next_index(p, s.length, s.loop_type, s.loop_start, s.loop_len), p.frac, L, R, k);
        step_position(p, step_int, step_frac);
        k++;
        if (!(p.flags & SAMPLER_VOICE_BACKWARDS)) {
            k += forward_frames<FORMAT, CHANNELS, LINEAR>(p, s, limit, step_int, step_frac, L + k, R + k, count - k);
        } else if (back_fast) {
            for (; k < count && p.pos >= int64_t(s.loop_start) && p.pos + 1 < limit; k++) {
                put_frame<FORMAT, CHANNELS, LINEAR>(s, uint32_t(p.pos), uint32_t(p.pos) + 1, p.frac, L, R, k);
                step_position(p, step_int, step_frac);
            }
        }
    }
    return k;
}

template <int FORMAT>
int fetch_frames_of(sampler_play_pos& p, const sampler_sample_run& s, uint32_t step_int, uint32_t step_frac,
                    bool linear, int16_t* L, int16_t* R, int count, bool& playing) {
    if (s.channels == 2)
        return linear ? fetch_frames<FORMAT, 2, true>(p, s, step_int, step_frac, L, R, count, playing)
                      : fetch_frames<FORMAT, 2, false>(p, s, step_int, step_frac, L, R, count, playing);
    const int n = linear ? fetch_frames<FORMAT, 1, true>(p, s, step_int, step_frac, L, R, count, playing)
                         : fetch_frames<FORMAT, 1, false>(p, s, step_int, step_frac, L, R, count, playing);
    if (R) std::copy_n(L, n, R);
    return n;
}

}  // namespace

bool sampler_fold_position(sampler_play_pos& p, uint32_t length, int loop_type, uint32_t loop_start,
                           uint32_t loop_len) {
    return fold_position(p, length, loop_type, loop_start, loop_len);
}

void sampler_step_position(sampler_play_pos& p, uint32_t step_int, uint32_t step_frac) {
    step_position(p, step_int, step_frac);
}

uint32_t sampler_next_index(const sampler_play_pos& p, uint32_t length, int loop_type, uint32_t loop_start,
                            uint32_t loop_len) {
    return next_index(p, length, loop_type, loop_start, loop_len);
}

int32_t sampler_fetch(const uint8_t* data, int format, int channels, int channel, uint32_t index) {
    switch (format) {
    case 0: return fetch_at<0>(data, channels, channel, index);
    case 1: return fetch_at<1>(data, channels, channel, index);
    default: return fetch_at<2>(data, channels, channel, index);
    }
}

int32_t sampler_fetch_linear(const uint8_t* data, int format, int channels, int channel, uint32_t index,
                             uint32_t next, uint32_t frac) {
    switch (format) {
    case 0: return fetch_linear_at<0>(data, channels, channel, index, next, frac);
    case 1: return fetch_linear_at<1>(data, channels, channel, index, next, frac);
    default: return fetch_linear_at<2>(data, channels, channel, index, next, frac);
    }
}

int sampler_fetch_frames(sampler_play_pos& p, const sampler_sample_run& s, uint32_t step_int, uint32_t step_frac,
                         bool linear, int16_t* L, int16_t* R, int count, bool& playing) {
    // The frame loop works on a copy; the sample editor draws the play
    // position while the render runs, so it is published once per run.
    sampler_play_pos q{tembra_shared(p.pos).load(std::memory_order_relaxed), p.frac,
                       tembra_shared(p.flags).load(std::memory_order_relaxed)};
    int n;
    switch (s.format) {
    case 0: n = fetch_frames_of<0>(q, s, step_int, step_frac, linear, L, R, count, playing); break;
    case 1: n = fetch_frames_of<1>(q, s, step_int, step_frac, linear, L, R, count, playing); break;
    default: n = fetch_frames_of<2>(q, s, step_int, step_frac, linear, L, R, count, playing); break;
    }
    tembra_shared(p.pos).store(q.pos, std::memory_order_relaxed);
    p.frac = q.frac;
    tembra_shared(p.flags).store(q.flags, std::memory_order_relaxed);
    return n;
}
