// The input queue between the input ring and the blocks (see
// tsound_input.h): priming to a measured latency, the exact copy, the
// drift correction by resampling, and what happens when the ring runs
// short or overfills.
#include "engine/sound/tsound_input.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/sound/tsound.h"

namespace {

// Frames a resampled block reads beyond the position of its last frame:
// the interpolation reads two, landing on a whole frame one more.
constexpr uint32_t LOOKAHEAD = 3;
// The step by which a finished correction walks back onto a whole frame.
constexpr double SETTLE_STEP = 0.0002;

// How far the fill's average may stray from its reference before it is
// taken for drift, and a quarter of it how close it must come back.  The
// device delivers whole buffers: a reading of the fill is a buffer more or
// less as a delivery comes just before or just after it, and the average
// moves by up to half a buffer without any drift.
uint32_t drift_band(uint32_t block) { return std::max<uint32_t>(256, block * 3 / 4); }
// The latency kept: a block to take, the jitter (at least a delivery's
// granularity), the drift band and half a block of room.
uint64_t wanted_latency(uint32_t block, uint64_t jitter) {
    return uint64_t(block) + std::max<uint64_t>(jitter, block) + drift_band(block) + block / 2 + LOOKAHEAD;
}
// Frames over which the fill is averaged: two seconds, and at least 32
// blocks (large blocks give few readings a second).
double average_frames(const device_input_queue* q, uint32_t block) {
    return std::max(2.0 * q->rate, 32.0 * block);
}
// How often the fill's swing is looked at (frames): five seconds, and at
// least 16 blocks.
uint64_t look_frames(const device_input_queue* q, uint32_t block) {
    return std::max<uint64_t>(5ull * q->rate, 16ull * block);
}
// The fill's least is looked at over a second (and at least 8 blocks) at
// a time, for what the queue can spare.
uint64_t low_look_frames(const device_input_queue* q, uint32_t block) {
    return std::max<uint64_t>(q->rate, 8ull * block);
}
// Priming watches the input for at least a quarter of a second and four
// blocks.
uint64_t priming_frames(const device_input_queue* q, uint32_t block) {
    return std::max<uint64_t>(q->rate / 4, 4ull * block);
}

// The frames a ring holds, in place; past the last, the last again.
struct ring_frames {
    plat_ring_span span;
    uint32_t frame_bytes = 0;
    uint32_t first_frames = 0;
    uint32_t count = 0;
    const uint8_t* at(uint32_t i) const {
        if (i >= count) i = count - 1;
        return i < first_frames ? span.first + size_t(i) * frame_bytes
                                : span.second + size_t(i - first_frames) * frame_bytes;
    }
};

float read_sample(const uint8_t* p, int type, int channel) {
    if (type == TOLVAN_SOUND_FLOAT) {
        float v;
        std::memcpy(&v, p + 4 * channel, 4);
        return v;
    }
    int16_t v;
    std::memcpy(&v, p + 2 * channel, 2);
    return float(v);
}

void write_sample(uint8_t* p, int type, int channel, float v) {
    if (type == TOLVAN_SOUND_FLOAT) {
        std::memcpy(p + 4 * channel, &v, 4);
        return;
    }
    const float r = std::nearbyint(std::clamp(v, -32768.0f, 32767.0f));
    const auto s = int16_t(r);
    std::memcpy(p + 2 * channel, &s, 2);
}

// Catmull-Rom through four samples, at t between b and c.
float cubic(float a, float b, float c, float d, float t) {
    return b + 0.5f * t * (c - a + t * (2.0f * a - 5.0f * b + 4.0f * c - d + t * (3.0f * (b - c) + d - a)));
}

void remember_last(device_input_queue* q, const uint8_t* frame, int type, int channels) {
    for (int c = 0; c < channels; c++) q->last[c] = read_sample(frame, type, c);
}

// Copies `count` frames from the ring's front to dst and takes them.
void copy_frames(device_input_queue* q, tring_buf* ring, uint8_t* dst, uint32_t count, uint32_t fb, int type,
                 int channels) {
    plat_ring_span sp;
    if (!count || !tring_buf_read_span(ring, count * fb, &sp)) return;
    std::memcpy(dst, sp.first, sp.first_len);
    std::memcpy(dst + sp.first_len, sp.second, sp.second_len);
    remember_last(q, dst + size_t(count - 1) * fb, type, channels);
    tring_buf_next(ring, count * fb);
}

void start_priming(device_input_queue* q, bool after_dry) {
    q->state = DEVICE_INPUT_PRIMING;
    q->after_dry = after_dry;
    q->primed_blocks = 0;
    q->ratio = 1.0;
    q->phase = 0.0;
}

// The drift is watched anew: the fill settles again before it is compared.
void restart_drift_watch(device_input_queue* q) {
    q->ran_frames = 0;
    q->fill_sum = 0;
    q->fill_count = 0;
    q->settled = q->correcting = q->suspect = false;
    q->swing_look.frames = 0;
}

// The fill seen at a take of `block` frames; true once the span has seen
// `span` frames (it then holds their least and most, and the next take
// starts it afresh).
bool fill_span_add(device_fill_span* w, uint32_t fill, uint32_t block, uint64_t span) {
    if (w->frames == 0) w->low = w->high = fill;
    w->low = std::min(w->low, fill);
    w->high = std::max(w->high, fill);
    w->frames += block;
    if (w->frames < span) return false;
    w->frames = 0;
    return true;
}

// The fill seen at a take, for its swing; true when a look is due.
bool watch_swing(device_input_queue* q, uint32_t fill, uint32_t block) {
    return fill_span_add(&q->swing_look, fill, block, look_frames(q, block));
}

// The fill at a take while running, for what the queue can spare: the
// least over this look and the one before, less the least it needs.
void watch_spare(device_input_queue* q, uint32_t fill, uint32_t block) {
    if (!fill_span_add(&q->spare_look, fill, block, low_look_frames(q, block))) return;
    const uint32_t recent = std::min(q->spare_look.low, q->low_before);
    if (q->base_low < 0 && q->low_before != UINT32_MAX) q->base_low = recent;
    q->low_before = q->spare_look.low;
    if (q->base_low >= 0)
        q->spare.store(int32_t(std::clamp<int64_t>(int64_t(recent) - q->base_low, 0, INT32_MAX)),
                       std::memory_order_relaxed);
}

void start_running(device_input_queue* q) {
    q->state = DEVICE_INPUT_RUNNING;
    q->spare_look.frames = 0;
    q->low_before = UINT32_MAX;
    q->base_low = -1;
    q->spare.store(DEVICE_INPUT_NOT_MEASURED, std::memory_order_relaxed);
    restart_drift_watch(q);
    q->latency.store(q->target, std::memory_order_relaxed);
    q->jitter.store(uint32_t(q->swing_high - q->swing_low), std::memory_order_relaxed);
    q->primes.fetch_add(1, std::memory_order_release);
}

// One block of priming: the fill seen against the blocks that would have
// been taken; true once reading may start.  The first priming watches a
// while; after the ring ran short, reading starts as soon as the raised
// latency is there, so that nothing of what comes is lost.
bool prime(device_input_queue* q, uint32_t fill, uint32_t block) {
    const int64_t d = int64_t(fill) - int64_t(q->primed_blocks) * int64_t(block);
    if (q->primed_blocks == 0) q->swing_low = q->swing_high = d;
    q->swing_low = std::min(q->swing_low, d);
    q->swing_high = std::max(q->swing_high, d);
    q->primed_blocks++;
    const uint64_t wanted = wanted_latency(block, uint64_t(q->swing_high - q->swing_low));
    const uint64_t most = std::max<uint64_t>(q->ring_frames / 4, 2ull * block);
    q->target = uint32_t(std::min(std::max<uint64_t>(wanted, q->raised), most));
    const bool watched = q->after_dry || uint64_t(q->primed_blocks) * block >= priming_frames(q, block);
    return watched && fill >= q->target;
}

// The ratio of the coming block, from the fill's average against its
// reference.
void follow_drift(device_input_queue* q, uint32_t fill, uint32_t block) {
    const double span = average_frames(q, block);
    if (q->hold) {
        q->hold -= std::min(q->hold, block);
        q->ratio = q->phase == 0.0 ? 1.0 : 1.0 + (q->phase >= 0.5 ? SETTLE_STEP : -SETTLE_STEP);
        return;
    }
    q->ran_frames += block;
    if (!q->settled) {
        q->fill_sum += fill;
        q->fill_count++;
        // The swing while settling (shorter than a look) is the reference's.
        watch_swing(q, fill, block);
        if (double(q->ran_frames) >= span) {
            q->reference = q->average = q->fill_sum / q->fill_count;
            q->settled = true;
            q->ref_swing = q->swing_look.high - q->swing_look.low;
            q->swing_look.frames = 0;
        }
        return;
    }
    q->average += double(block) / span * (double(fill) - q->average);
    const double err = q->average - q->reference;
    // The output takes its blocks in bursts as the sound server asks, up
    // to about a quarter of what it holds at once: the average moves by as
    // much without any drift.
    const double band = std::max<double>(drift_band(block), q->out_frames / 2.0);
    const bool look = watch_swing(q, fill, block);
    if (!q->correcting && look && std::fabs(err) <= band) {
        q->suspect = false;
    } else if (!q->correcting && look) {
        const uint32_t swing = q->swing_look.high - q->swing_look.low;
        const bool same_way = q->suspect && (err > 0) == (q->suspect_err > 0);
        const bool moved_on = same_way && std::fabs(err) >= std::fabs(q->suspect_err) + band / 4;
        if (moved_on && q->suspect_stayed) {
            // It stayed for a look, then moved on away (a delivery more or
            // less at a time): the clocks drift.
            q->suspect = false;
            q->correcting = true;
            q->corrections.fetch_add(1, std::memory_order_relaxed);
        } else if (moved_on) {
            q->suspect_err = err;  // the average still follows the step
        } else if (same_way) {
            q->suspect_stayed = true;
        } else if (std::abs(int64_t(swing) - int64_t(q->ref_swing)) * 2 >= int64_t(band)) {
            // The bursts changed, and the average with them.
            q->reference = q->average;
            q->ref_swing = swing;
            q->suspect = false;
        } else {
            // Beyond the band in the same bursts: the first step of a
            // drift, or a step that stays where it went (the input
            // delivered later or the output took earlier from here on, as
            // a busy program's threads wake).  Only a drift moves on.
            q->suspect = true;
            q->suspect_stayed = false;
            q->suspect_err = err;
        }
    } else if (q->correcting && std::fabs(err) < band / 4) {
        q->correcting = false;
    }
    if (q->correcting) {
        // The error is taken back over two averaging spans.
        q->ratio = 1.0 + std::clamp(err / (2.0 * span), -DEVICE_INPUT_MAX_CORRECTION, DEVICE_INPUT_MAX_CORRECTION);
        q->drift_ppm.store(int32_t(std::lround((q->ratio - 1.0) * 1e6)), std::memory_order_relaxed);
    } else if (q->phase != 0.0) {
        q->ratio = 1.0 + (q->phase >= 0.5 ? SETTLE_STEP : -SETTLE_STEP);
    } else {
        q->ratio = 1.0;
    }
}

// A resampled block from the ring (which holds enough for it).
void resample(device_input_queue* q, tring_buf* ring, uint8_t* dst, uint32_t frames, uint32_t fill, uint32_t fb,
              int type, int channels) {
    ring_frames src;
    src.frame_bytes = fb;
    src.count = fill;
    if (!fill || !tring_buf_read_span(ring, fill * fb, &src.span)) return;
    src.first_frames = src.span.first_len / fb;
    const bool settling = !q->correcting;
    double r = q->ratio, t = q->phase;
    uint32_t base = 0;  // the frame at or before the position; base - 1 is q->last when 0
    float prev[2] = {q->last[0], q->last[1]};
    for (uint32_t j = 0; j < frames; j++) {
        uint8_t* out = dst + size_t(j) * fb;
        if (t == 0.0 && r == 1.0) {
            std::memcpy(out, src.at(base), fb);
        } else {
            for (int c = 0; c < channels; c++) {
                const float a = base ? read_sample(src.at(base - 1), type, c) : prev[c];
                const float b = read_sample(src.at(base), type, c);
                const float cc = read_sample(src.at(base + 1), type, c);
                const float d = read_sample(src.at(base + 2), type, c);
                write_sample(out, type, c, cubic(a, b, cc, d, float(t)));
            }
        }
        t += r;
        auto step = uint32_t(t);
        t -= step;
        // A finished correction lands on the first whole frame it reaches.
        if (settling && r != 1.0 && step != 1) {
            if (t >= 0.5) step++;
            t = 0.0;
            r = 1.0;
        }
        base += step;
    }
    if (base) remember_last(q, src.at(base - 1), type, channels);
    tring_buf_next(ring, base * fb);
    q->phase = t;
    q->ratio = r;
}

}  // namespace

void device_input_output_lost(device_input_queue* q, bool grew) {
    restart_drift_watch(q);
    // What the output took of the fill on a grow is measured anew.
    if (grew && q->state == DEVICE_INPUT_RUNNING) {
        q->spare_look.frames = 0;
        q->low_before = UINT32_MAX;
        q->spare.store(DEVICE_INPUT_NOT_MEASURED, std::memory_order_relaxed);
    }
    // Half a second: the output catches up after the underrun, or fills
    // the server's larger buffer, and the fill settles where it stays.
    q->hold = q->rate / 2;
}

void device_input_reset(device_input_queue* q, uint32_t rate, uint32_t ring_frames) {
    q->state = DEVICE_INPUT_WAITING;
    q->after_dry = false;
    q->rate = rate;
    q->ring_frames = ring_frames;
    q->primed_blocks = 0;
    q->raised = 0;
    q->waited = 0;
    q->target = 0;
    q->ratio = 1.0;
    q->phase = 0.0;
    q->hold = 0;
    q->out_frames = 0;
    q->last[0] = q->last[1] = 0.0f;
    q->latency.store(0, std::memory_order_relaxed);
    q->spare.store(DEVICE_INPUT_NOT_RUNNING, std::memory_order_relaxed);
}

void device_input_take(device_input_queue* q, tring_buf* ring, void* dst_block, uint32_t frames, int type,
                       int channels) {
    const uint32_t fb = uint32_t(tolvan_sound_sample_bytes(type) * channels);
    auto* dst = static_cast<uint8_t*>(dst_block);
    if (!fb || !frames || channels > 2) return;
    q->block = frames;
    uint32_t fill = tring_buf_avail(ring) / fb;
    if (q->state == DEVICE_INPUT_WAITING) {
        if (fill == 0) {
            std::memset(dst, 0, size_t(frames) * fb);
            if (q->after_dry) {
                q->silence.fetch_add(frames, std::memory_order_relaxed);
                q->waited += frames;
            }
            return;
        }
        if (q->after_dry) {
            // The input paused beyond the latency kept: the latency grows
            // by as long, so that a pause as long is absorbed next time.
            q->raised = uint32_t(std::min<uint64_t>(uint64_t(q->raised) + q->waited, UINT32_MAX));
            q->paused.store(q->waited, std::memory_order_relaxed);
        }
        start_priming(q, q->after_dry);
    }
    if (q->state == DEVICE_INPUT_PRIMING) {
        if (!prime(q, fill, frames)) {
            std::memset(dst, 0, size_t(frames) * fb);
            if (q->after_dry) q->silence.fetch_add(frames, std::memory_order_relaxed);
            return;
        }
        // What came beyond the latency while the queue first watched the
        // input was never heard: it goes, and the latency is the one
        // measured.
        if (!q->after_dry && fill > q->target) {
            tring_buf_next(ring, (fill - q->target) * fb);
            fill = q->target;
        }
        start_running(q);
    }
    // The output fell far behind (it stalled while the input went on):
    // back to the latency kept, at once.
    if (fill > q->ring_frames / 2 && fill > q->target) {
        const uint32_t skip = fill - q->target;
        tring_buf_next(ring, skip * fb);
        q->skipped.fetch_add(skip, std::memory_order_relaxed);
        fill = q->target;
        q->ratio = 1.0;
        q->phase = 0.0;
        restart_drift_watch(q);
    }
    watch_spare(q, fill, frames);
    follow_drift(q, fill, frames);
    const bool exact = q->ratio == 1.0 && q->phase == 0.0;
    // A resampled block reaches this far into the ring (the last frames
    // of the look-ahead may repeat the last one there).
    const uint64_t reach = uint64_t(q->phase + double(frames - 1) * q->ratio) + 2;
    if (!exact && fill >= reach) {
        resample(q, ring, dst, frames, fill, fb, type, channels);
        return;
    }
    if (fill >= frames) {
        // Exact, or too few frames to resample: the phase goes.
        q->ratio = 1.0;
        q->phase = 0.0;
        copy_frames(q, ring, dst, frames, fb, type, channels);
        return;
    }
    // Short: what there is, silence after it, and once the input comes
    // again priming to a latency raised by the shortfall and the pause.
    copy_frames(q, ring, dst, fill, fb, type, channels);
    std::memset(dst + size_t(fill) * fb, 0, size_t(frames - fill) * fb);
    q->ran_short.fetch_add(1, std::memory_order_relaxed);
    q->silence.fetch_add(frames - fill, std::memory_order_relaxed);
    q->spare.store(DEVICE_INPUT_NOT_RUNNING, std::memory_order_relaxed);
    q->raised = q->target + (frames - fill);
    q->waited = 0;
    q->state = DEVICE_INPUT_WAITING;
    q->after_dry = true;
    q->ratio = 1.0;
    q->phase = 0.0;
}
