// Linear-interpolation resampler in 16.16 fixed point: a module type
// renders at its own rate and delivers at the network's rate.  Its input
// buffers are scratch buffers of the network's thread context, shared by
// all resamplers of a variant.
#include <algorithm>
#include <cstring>

#include "engine/runtime/tmem.h"
#include "synth/net/tembra.h"
#include "synth/net/tembra_tables.h"

namespace {

int variant(const tembra_resampler* r) { return int(r->mode & TEMBRA_RS_VARIANT); }

// Frames of a resampler input buffer: a block of the highest source rate,
// the history of the longest step (variant 1) and the lead frames.
uint32_t input_frames(const tembra_net* net) {
    // The clamp to 1 keeps the divisions below defined, and top is at least the network rate, so
    // the block part never falls below max_block frames.
    const uint64_t rate = uint64_t(std::max(net->rate, 1));
    const uint64_t top = std::max<uint64_t>(TEMBRA_RESAMPLER_MAX_RATE, rate);
    return uint32_t(uint64_t(net->max_block) * top / rate + 2 * top / TEMBRA_RESAMPLER_MIN_RATE + 48);
}

}  // namespace

void tembra_make_thread_bufs(tembra_net* net) {
    if (!net || !net->ctx) return;
    for (int i = 0; i < 6; i++) {
        int16_t*& b = net->ctx->bufs[i];
        const uint32_t frames = i < 2 ? uint32_t(net->max_block) : input_frames(net);
        // Only null slots are filled, so a repeated call keeps existing buffers and their
        // addresses. The size is in bytes, two per 16-bit frame.
        if (!b) b = static_cast<int16_t*>(tmem_resize2(nullptr, frames * 2));
    }
}

tembra_resampler* tembra_resampler_new(tembra_net* net, int slot, int src_rate, int dst_rate, uint32_t step,
                                       uint32_t mode) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m) return nullptr;
    auto* r = static_cast<tembra_resampler*>(tmem_new(sizeof(tembra_resampler), "tembra_resampler_new"));
    if (!r) return nullptr;
    // Init relies on the zeroes: long_hist starts as null pointers that can be resized or freed,
    // and hist_ready at 0 makes the first reset clear the long history.
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    r->net = net;
    r->module = m;
    if (tembra_resampler_init(r, src_rate, dst_rate, step, mode) != 0) {
        tembra_resampler_free(r);
        return nullptr;
    }
    return r;
}

int tembra_resampler_init(tembra_resampler* r, int src_rate, int dst_rate, uint32_t step, uint32_t mode) {
    // Rates come from sample chunks and files: a zero rate would divide.
    if (!r || src_rate <= 0 || dst_rate <= 0) return -1;
    r->src_rate = src_rate;
    r->dst_rate = dst_rate;
    // A step of 0 asks for the ratio of the rates: 22050 to 44100 gives 32768, half a source frame
    // per output frame. A result of 0 is raised to 1 because tembra_resampler_set_pos divides by
    // it.
    if (!step) step = uint32_t((uint64_t(src_rate) * 65536) / uint64_t(dst_rate));
    r->step = step ? step : 1;
    r->mode = mode;
    r->end_threshold = 2;
    if (variant(r) == 1) {
        // Twice the step in whole frames, plus 2: a step of 65536 gives a history of 4 frames and
        // an end threshold of 6.
        r->hist_len = int32_t(r->step >> 15) + 2;
        r->end_threshold = int32_t(r->step >> 15) + 4;
        for (int16_t*& h : r->long_hist) {
            uint32_t want = uint32_t(r->hist_len) * 2;
            if (tmem_get_size(h) < want) {
                void* b = tmem_resize2(h, want);
                if (!b) return -1;
                h = static_cast<int16_t*>(b);
            }
        }
    }
    tembra_resampler_reset(r);
    return 0;
}

void tembra_resampler_reset(tembra_resampler* r) {
    if (!r) return;
    r->state = TEMBRA_RS_IDLE;
    // Indexes 0 and 1 of the input hold carried history, so 0x20000 starts on the first new frame.
    // Variant 2 starts one frame earlier, on the last history frame, which is zero after a reset.
    r->pos = variant(r) == 2 ? 0x10000 : 0x20000;
    std::memset(r->hist, 0, sizeof r->hist);
    r->end_count = 0;
    if (variant(r) == 1) {
        r->read_offset = 0;
        if (!r->hist_ready) {
            for (int16_t* h : r->long_hist) tmem_zero(h);
            r->hist_ready = 1;
        }
    }
}

void tembra_resampler_free(tembra_resampler* r) {
    if (!r) return;
    for (int16_t* h : r->long_hist) tmem_free(h);
    tmem_free(r);
}

int16_t* tembra_resampler_input_buf(tembra_resampler* r, int channel) {
    if (!r || channel < 0 || channel > 1 || !r->net || !r->net->ctx) return nullptr;
    tembra_net* net = r->net;
    // Source frames for one block: max_block 1024, step 32768 and dst_rate equal to the network
    // rate give 512, then 8 spare frames and, for variant 1, the long history.
    uint64_t len = ((uint64_t(net->max_block) * r->step * uint64_t(r->dst_rate)) / uint64_t(net->rate)) >> 16;
    len += 4;
    if (variant(r) == 1) len += uint64_t(r->hist_len);
    len += 4;
    if (len > 0x3FFFFFFF) return nullptr;
    r->in_buf_len = int32_t(len);
    // Made with the network (tembra_make_thread_bufs): never grown here, as
    // other modules' renders use it and keep its address.
    int16_t* b = net->ctx->bufs[(variant(r) == 1 ? 4 : 2) + channel];
    return tmem_get_size(b) >= len * 2 ? b : nullptr;
}

int tembra_resampler_set_pos(tembra_resampler* r, int frames, int out_frames) {
    if (!r) return 0;
    r->requested = frames;
    if (out_frames > 0) {
        // The integer part of the last output position is the count of new frames needed. With pos
        // 0x20000, step 0x8000 and 4 outputs, the last position is 0x38000, so 3 frames, found at
        // indexes 2 to 4.
        r->in_frames = int32_t((r->pos - r->step + uint32_t(out_frames) * r->step) >> 16);
        r->out_frames = out_frames;
        r->advance = uint32_t(out_frames) * r->step;
        return r->in_frames;
    }
    r->in_frames = frames;
    r->out_frames = 0;
    r->advance = 0;
    // The inverse case: end is the last position these frames can serve. 3 frames give 0x3FFFF
    // and, with the same pos and step, 4 outputs; 1 frame ends at 0x1FFFF, before pos, and gives
    // none.
    uint32_t end = uint32_t(frames + 1) * 65536u - 1;
    if (end >= r->pos) {
        r->out_frames = int32_t((end - r->pos) / r->step + 1);
        r->advance = r->step * uint32_t(r->out_frames);
    }
    return frames;
}

int tembra_resampler_render(tembra_resampler* r, int kind, int16_t* const* in, int16_t* const* out, int channels,
                            int offset) {
    if (!r) return 0;
    if (kind == 1 || kind == 3)
        r->state = TEMBRA_RS_ACTIVE;
    else if (r->state == TEMBRA_RS_IDLE)
        return 0;
    // Sampled after kind 1 or 3 has reactivated the resampler and before the end check below, so
    // the call that enters draining still writes output and returns 1.
    bool draining = r->state == TEMBRA_RS_DRAINING;
    if (channels > 2) channels = 2;
    if (variant(r) == 1 && !draining) {
        for (int c = 0; c < channels; c++) {
            int16_t* buf = in[c];
            // The saved history goes ahead of the new frames, then the last hist_len frames of the
            // joined run are saved for the next call. The restore must come first, as the save may
            // read part of it when requested is below hist_len.
            std::memcpy(buf + 2, r->long_hist[c], size_t(r->hist_len) * 2);
            std::memcpy(r->long_hist[c], buf + 2 + r->requested, size_t(r->hist_len) * 2);
        }
        if (r->read_offset < 0) r->read_offset = 0;
        if (r->read_offset > r->hist_len - 1) r->read_offset = r->hist_len - 1;
        // Carries the gap between frames consumed and frames requested: offset 1 with 100 consumed
        // and 98 requested becomes 3.
        r->read_offset = r->in_frames + r->read_offset - r->requested;
    }
    if (!draining) {
        for (int c = 0; c < channels; c++) {
            int16_t* q = in[c] + (variant(r) == 1 ? r->read_offset : 0);
            int16_t* o = out[c] + offset;
            if (kind == 0 && r->in_frames > 0) std::memset(q + 2, 0, size_t(r->in_frames) * 2);
            q[0] = r->hist[c][0];
            q[1] = r->hist[c][1];
            uint32_t p = r->pos;
            for (int j = 0; j < r->out_frames; j++, p += r->step) {
                uint32_t i = p >> 16, f = p & 0xFFFF;
                // The weights sum to 0xFFFF, so the sum stays within 32768 * 65535 and fits
                // int32_t. The price is a slight loss: 1000 at fraction 0 comes out as 999.
                o[j] = int16_t((int32_t(q[i]) * int32_t(0xFFFF - f) + int32_t(f) * q[i + 1]) >> 16);
            }
            if (r->in_frames > 0) {
                // The last two frames read become indexes 0 and 1 of the next call, so
                // interpolation runs on across the block edge.
                r->hist[c][0] = q[r->in_frames];
                r->hist[c][1] = q[r->in_frames + 1];
            }
        }
    }
    // Rebases the position onto that carried history: 0x20000 + 0x20000 - 0x30000 leaves 0x10000.
    // It must precede the end check, whose reset sets its own start position.
    r->pos = r->pos + r->advance - uint32_t(r->in_frames) * 65536u;
    if (kind == 0 || kind == 2) {
        // The count covers this call alone and isn't summed, so a tail ends only when a single
        // block consumes end_threshold frames.
        r->end_count = r->in_frames;
        if (r->end_count >= r->end_threshold) {
            r->hist_ready = 1;
            if (r->mode & TEMBRA_RS_DRAIN)
                r->state = TEMBRA_RS_DRAINING;
            else
                tembra_resampler_reset(r);
        }
    }
    return draining ? 0 : 1;
}
