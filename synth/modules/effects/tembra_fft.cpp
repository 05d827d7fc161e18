// FFT: a frequency-domain transformer.  The input is gathered in a ring,
// overlapping frames of 64 to 8192 samples are transformed, changed by a
// chain of spectral operations (noise gate, phase tricks, smear, shift,
// distortion, band limits, volume), transformed back and overlap-added.
// It can work at a rate of its own, resampling on the way in and out.
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/ttime.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/common/tembra_fx.h"
#include "synth/net/tembra_tables.h"

namespace {

// These values index both ctl[] and k_ctls, so a new controller needs its row at the same place in
// the table.
enum {
    RATE, CHANNELS, BUFFER, OVERLAP, FEEDBACK, NOISE, PHASE_GAIN, ALL_PASS, SPREAD, RANDOM_PHASE, RANDOM_LITE,
    FREQ_SHIFT, DEFORM1, DEFORM2, HP_CUTOFF, LP_CUTOFF, VOLUME, CTL_COUNT
};
// Events only set these bits; fft_setup does the matching work at the next render and clears them
// together.
enum : uint32_t { DIRTY_CHANNELS = 1, DIRTY_RATE = 2, DIRTY_SIZE = 4, DIRTY_ALL = 7 };
constexpr int32_t k_rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 192000};

struct fft_data {
    int32_t ctl[CTL_COUNT];
    int32_t fft_rate;
    tembra_resampler* rs_out;  // FFT rate to the net's rate
    tembra_resampler* rs_in;   // the net's rate to the FFT rate
    // Says only that the two rates differ. It can be set while the resamplers are missing, so
    // fft_render tests the pointers as well.
    uint8_t resampling;
    int32_t fft_size;
    float block_len;           // a frame's length in net frames
    // Shared by both channels: each one starts a span from it, and it is stored only after the
    // last channel is done.
    int32_t ring_pos;
    float* in_ring[2];
    float* out_buf[2];
    // The last transformed frame of each channel, taken before windowing and written only while
    // Feedback is not 0.
    float* fb_buf[2];
    // The two work buffers are scratch for a single process_frame call, which is why both channels
    // can share them.
    float* work_im;
    float* work_re;
    float* win;
    int32_t capacity;          // samples every buffer above holds
    float shift_phase[2];
    // bufs_clean covers the input rings and overlap-add buffers, fb_clean the feedback buffers;
    // both let clean() skip clearing what is already zero. silent makes fft_render return early
    // until input comes back.
    uint8_t bufs_clean, fb_clean, silent;
    int32_t silence_count;
    uint32_t seed;
    uint32_t dirty;
    int16_t* rs_buf_out[2];
    int16_t* rs_buf_in[2];
};

constexpr std::array<tembra_fx_ctl, CTL_COUNT> k_ctls = {{
    {317, -1, "8000;11025;16000;22050;32000;44100;48000;88200;96000;192000", 0, 9, 5, 1, -1, 0, 0, 0},
    {98, 2, nullptr, 0, 1, 0, 1, -1, 0, 0, 0},
    {461, -1, "64;128;256;512;1024;2048;4096;8192", 0, 7, 4, 1, -1, 0, 0, 0},
    {465, -1, "0;2x;4x", 0, 2, 1, 1, -1, 0, 0, 0},
    {138, -1, "", 0, 32768, 0, 0, -1, 0, 0, 0},
    {466, -1, "", 0, 32768, 0, 0, -1, 1, 0, 2},
    {467, -1, "", 0, 32768, 16384, 1, 16384, 1, 0, 0},
    {280, -1, "", 0, 32768, 0, 0, -1, 1, 0, 0},
    {468, -1, "", 0, 32768, 0, 0, -1, 2, 0, 2},
    {268, -1, "", 0, 32768, 0, 0, -1, 2, 0, 2},
    {269, -1, "", 0, 32768, 0, 0, -1, 2, 0, 2},
    {469, -1, "", 0, 8192, 4096, 0, 4096, 3, -4096, 0},
    {-1, -1, "", 0, 32768, 0, 0, -1, 3, 0, 0},  // "Deform1", named at init
    {-1, -1, "", 0, 32768, 0, 0, -1, 3, 0, 0},  // "Deform2", named at init
    {471, -1, "", 0, 32768, 0, 0, -1, 3, 0, 2},
    {470, -1, "", 0, 32768, 32768, 0, -1, 3, 0, 2},
    {80, -1, "", 0, 32768, 32768, 0, -1, 4, 0, 0},
}};

constexpr tembra_fx_type k_type = {"FFT",      "FFT-based frequency transformator",
                                   "Преобразователь частот на базе алгоритма FFT",
                                   "#006BFF",  sizeof(fft_data),
                                   2,          2,
                                   TEMBRA_EFFECT, 0};

constexpr float k_2pi = float(2 * std::numbers::pi);

fft_data& data(tembra_module* m) { return *static_cast<fft_data*>(m->data); }
int32_t v(const fft_data& d, int i) { return tembra_fx_ctl_value(k_ctls[size_t(i)], d.ctl[i]); }

// 64-bit library functions on single-precision values.
float fsqrt(float x) { return float(std::sqrt(double(x))); }
float fatan2(float y, float x) { return float(std::atan2(double(y), double(x))); }
float fcos(float x) { return float(std::cos(double(x))); }
float fsin(float x) { return float(std::sin(double(x))); }

// Grows the sample buffers to n samples each (zero-filled); false when
// memory ran out (the buffers then keep at least their old size).  At
// set-up only.
bool grow(fft_data& d, int32_t n) {
    if (d.capacity >= n) return true;
    const uint32_t bytes = uint32_t(n) * 4;
    float** bufs[] = {&d.in_ring[0], &d.in_ring[1], &d.out_buf[0], &d.out_buf[1],
                      &d.fb_buf[0],  &d.fb_buf[1],  &d.work_im,    &d.work_re};
    // Each pointer is stored as soon as its buffer has grown, so a failure halfway loses nothing,
    // and a later call skips the buffers that are already large enough.
    for (float** b : bufs) {
        if (tmem_get_size(*b) >= bytes) continue;
        void* g = tmem_resize2(*b, bytes);
        if (!g) return false;
        *b = static_cast<float*>(g);
    }
    // The window needs no zero fill: fft_setup writes it whenever it sets a frame size, and no
    // frame is processed before that.
    if (tmem_get_size(d.win) < bytes) {
        void* g = tmem_resize(d.win, bytes);
        if (!g) return false;
        d.win = static_cast<float*>(g);
    }
    // Raised only once all the buffers have grown, because fft_setup and fft_render take it as
    // proof that a frame of this size fits everywhere.
    d.capacity = n;
    return true;
}

// The largest frame the Buffer controller offers.
constexpr int32_t k_largest_frame = 64 << 7;

// What every controller setting needs, made with the module: the buffers
// for the largest frame and both resamplers, their histories sized for the
// lowest FFT rate (the longest), so that a change of Buffer or Sample rate
// only sets them up.  The resamplers' input buffers are the network's,
// made with it for every rate.
void make_buffers(int slot, fft_data& d, tembra_net* net) {
    // The result can be ignored here: after a failure capacity stays 0, fft_setup then accepts no
    // frame size, and fft_render returns without touching a buffer.
    grow(d, k_largest_frame);
    const int lowest = k_rates[0];
    d.rs_out = tembra_resampler_new(net, slot, lowest, net->rate, 0, 16);
    // The second resampler's step is the reciprocal of the first one's, 2^32 / step, so it can
    // only be made after rs_out exists. A step of 32768, for example, gives 131072.
    if (d.rs_out)
        d.rs_in = tembra_resampler_new(net, slot, net->rate, lowest, uint32_t((uint64_t(1) << 32) / d.rs_out->step),
                                       17);
}

void fft_setup(int slot, tembra_module* m, tembra_net* net) {
    fft_data& d = data(m);
    if (d.dirty & DIRTY_CHANNELS) tembra_fx_channels(slot, net, v(d, CHANNELS) == 1 ? 2 : 1);
    if (d.dirty & DIRTY_RATE) {
        d.fft_rate = k_rates[v(d, RATE)];
        d.resampling = d.fft_rate != net->rate;
        // Without resamplers (no room at set-up) the module runs at the network's rate.
        if (d.resampling && d.rs_out && d.rs_in) {
            // rs_out must be set up first, because rs_in's step is computed from its new step.
            // Nothing is done when rs_out already runs from this rate.
            if (d.rs_out->src_rate != d.fft_rate && tembra_resampler_init(d.rs_out, d.fft_rate, net->rate, 0, 16) == 0)
                tembra_resampler_init(d.rs_in, net->rate, d.fft_rate, uint32_t((uint64_t(1) << 32) / d.rs_out->step),
                                      17);
            // fft_render works through these stored pointers, so they are fetched again after the
            // resamplers have been set up.
            for (int c = 0; c < 2; c++) {
                d.rs_buf_out[c] = tembra_resampler_input_buf(d.rs_out, c);
                d.rs_buf_in[c] = tembra_resampler_input_buf(d.rs_in, c);
            }
        }
    }
    if (d.dirty & DIRTY_SIZE) {
        // The buffers hold the largest frame (without them, no room at
        // set-up, the module stays silent).
        const int32_t n = 64 << v(d, BUFFER);
        // Setting the same size again leaves the ring position and the window alone.
        if (n <= d.capacity && n != d.fft_size) {
            d.ring_pos = 0;
            d.fft_size = n;
            tembra_window_table(d.win, n, 3);
        }
    }
    // Needed after a change of either rate or size: 1024 samples at 22050 Hz last 2048 frames of a
    // 44100 Hz net.
    d.block_len = d.resampling ? float(d.fft_size) * float(net->rate) / float(d.fft_rate) : float(d.fft_size);
    d.dirty = 0;
}

// Multiplies the bins from..to, both included, by c + i s, which turns their phase by one angle
// and keeps their magnitude when c and s are its cosine and sine.
void rotate(float* re, float* im, int from, int to, float c, float s) {
    for (int k = from; k <= to; k++) {
        const float r = re[k], i = im[k];
        re[k] = c * r - s * i;
        im[k] = c * i + s * r;
    }
}

void polar(float* re, float* im, int k, float mag, float phase) {
    re[k] = mag * fcos(phase);
    im[k] = mag * fsin(phase);
}

// Transforms the last n samples of channel c, edits the spectrum and adds the result to out_buf.
// The spectral steps work on bins 0 to n / 2 and leave the upper half stale; it is rebuilt as
// their mirror image before the inverse transform. The order of the steps matters, since each one
// works on the result of the one before.
void process_frame(fft_data& d, int c, int pos) {
    const int n = d.fft_size, half = n / 2, ov = v(d, OVERLAP);
    // For a frame of 1024 samples the hop is 1024, 512 or 256.
    const int hop = ov == 0 ? n : ov == 1 ? n / 2 : n / 4;
    float* re = d.work_re;
    float* im = d.work_im;
    const float* ring = d.in_ring[c];
    // pos is one past the newest sample and can equal n, as the caller wraps it only afterwards.
    // The mask brings every index back into the ring, which works because n is a power of two.
    for (int k = 0; k < n; k++) re[k] = ring[(pos - n + k) & (n - 1)];
    if (ov == 2)
        for (int k = 0; k < n; k++) re[k] *= d.win[k];
    // Clearing fb_clean makes clean() zero the buffer later. A setting of 16384 adds half of the
    // channel's previous frame.
    if (const int32_t f = v(d, FEEDBACK); f != 0) {
        d.fb_clean = 0;
        for (int k = 0; k < n; k++) re[k] += d.fb_buf[c][k] * float(f) / 32768.0f;
    }
    std::memset(im, 0, size_t(n) * 4);
    tembra_do_fft(0, im, re, n);
    bool changed = false;

    // Each bin takes the value of a randomly chosen neighbour at most s bins away: with n = 1024
    // and a setting of 16384, s is 32. Below 1 every offset would truncate to 0, so the step is
    // skipped.
    if (const int32_t p = v(d, SPREAD); p != 0) {
        const float s = float(p) / 32768.0f * float(n / 16);
        if (s >= 1) {
            changed = true;
            for (int k = 1; k < half; k++) {
                int j = k + int(float(pseudo_random(&d.seed) - 16384) * s / 16384.0f);
                j = std::clamp(j, 1, half - 1);
                // Reads bin j through its conjugate at n - j. The upper half is still untouched at
                // this point, so bins already overwritten in this loop are not picked up; any step
                // that changes the spectrum must therefore stay behind this one.
                re[k] = re[n - j];
                im[k] = -im[n - j];
            }
        }
    }
    if (const int32_t r = v(d, NOISE); r != 0) {
        changed = true;
        // The threshold is squared so that it compares with the squared magnitude without a root
        // per bin. With n = 1024 and a setting of 8192, t0 is 128 and t is 16384.
        const float t0 = float(r) / 32768.0f * float(half), t = t0 * t0;
        for (int k = 0; k <= half; k++)
            if (re[k] * re[k] + im[k] * im[k] < t) re[k] = im[k] = 0;
    }
    // 16384 leaves the phase alone and 32768 doubles it. At 0 every phase becomes zero, so the
    // angle need not be computed.
    if (const int32_t g = v(d, PHASE_GAIN); g != 16384) {
        changed = true;
        for (int k = 1; k < half; k++) {
            const float mag = fsqrt(re[k] * re[k] + im[k] * im[k]);
            if (g == 0) {
                re[k] = mag;
                im[k] = 0;
            } else {
                polar(re, im, k, mag, fatan2(im[k], re[k]) * float(g) / 16384.0f);
            }
        }
    }
    // One fixed angle for all bins; a setting of 16384 is half a turn and flips their sign.
    if (const int32_t a = v(d, ALL_PASS); a != 0) {
        changed = true;
        const float t = float(a) / 32768.0f * k_2pi;
        rotate(re, im, 1, half - 1, fcos(t), fsin(t));
    }
    if (const int32_t q = v(d, RANDOM_PHASE); q != 0) {
        changed = true;
        for (int k = 1; k < half; k++) {
            const float ph = fatan2(im[k], re[k]), mag = fsqrt(re[k] * re[k] + im[k] * im[k]);
            // 16384 * 32768 is 536870912, so at the full setting a random value of 0 turns the bin
            // by -pi. Every bin draws its own angle here, whereas Random lite below draws one for
            // the whole frame.
            const float delta = float((pseudo_random(&d.seed) - 16384) * q) * float(std::numbers::pi) / 536870912.0f;
            polar(re, im, k, mag, ph + delta);
        }
    }
    if (const int32_t l = v(d, RANDOM_LITE); l != 0) {
        changed = true;
        const float t = float(l) * (1.0f / 1073741824.0f) * float(pseudo_random(&d.seed)) * k_2pi;
        rotate(re, im, 1, half - 1, fcos(t), fsin(t));
    }
    if (const int32_t fs = v(d, FREQ_SHIFT); fs != 4096) {
        // The shift in whole bins: with n = 1024 a setting of 6144 gives 512 * 2048 / 4096 = 256.
        // Small settings can round to 0 and then change nothing.
        const int sh = half * (fs - 4096) / 4096;
        if (sh != 0) {
            changed = true;
            const float ph = d.shift_phase[c], cs = fcos(ph), sn = fsin(ph);
            auto take = [&](int k, int from) {
                re[k] = cs * re[from] - sn * im[from];
                im[k] = cs * im[from] + sn * re[from];
            };
            // Bins move in place, so the loop runs downwards for an upward shift and upwards for a
            // downward one; otherwise a source would be overwritten before it is read. Bins 0 and
            // half have no mirror partner, while the bins they move to do, so their value is
            // halved first to keep the level. The vacated bins are cleared.
            if (sh > 0) {
                re[0] *= 0.5f;
                for (int k = half; k > sh; k--) take(k, k - sh);
                for (int k = 1; k <= sh && k <= half; k++) re[k] = im[k] = 0;
            } else {
                re[half] *= 0.5f;
                for (int k = 1; k <= half + sh; k++) take(k, k - sh);
                for (int k = std::max(half + sh + 1, 1); k <= half; k++) re[k] = im[k] = 0;
            }
            // Moving a tone by sh bins advances it by sh / n turns per sample, which over a hop of
            // n >> ov samples makes sh / 2^ov turns. Carrying that phase along per channel keeps
            // overlapping frames aligned: at 4x a shift of one bin adds a quarter turn per frame.
            // The remainder keeps the angle small and so precise.
            d.shift_phase[c] = float(std::fmod(double(ph + float(sh) / float(1 << ov) * k_2pi), double(k_2pi)));
        }
    }
    if (const int32_t e = v(d, DEFORM1); e != 0) {
        changed = true;
        for (int k = 1; k <= half; k++) {
            const float mag = fsqrt(re[k] * re[k] + im[k] * im[k]);
            // The phase is multiplied by k * e / 32768, so the effect grows with frequency: at a
            // setting of 16384 bin 2 keeps its phase and bin 4 doubles it.
            polar(re, im, k, mag, fatan2(im[k], re[k]) * (1.0f / 32768.0f) * float(k) * float(e));
        }
    }
    if (const int32_t e = v(d, DEFORM2); e != 0) {
        changed = true;
        // p falls from 1 to 0.1. Bins are raised by 1 / p^4, limited to a magnitude of half, then
        // lowered by the root of p. At the full setting that is a gain of 10000 * 0.316, about
        // 3162, for bins too quiet to reach the limit.
        const float p = 1.0f - 0.9f * float(e) / 32768.0f, p4 = p * p * p * p, sp = fsqrt(p);
        for (int k = 1; k <= half; k++) {
            float a = re[k] / p4, b = im[k] / p4;
            const float m2 = a * a + b * b;
            if (m2 != 0) {
                const float lim = float(half) / fsqrt(m2);
                if (lim < 1) a *= lim, b *= lim;
            }
            re[k] = a * sp;
            im[k] = b * sp;
        }
    }
    const int32_t h = v(d, HP_CUTOFF), l = v(d, LP_CUTOFF);
    if (h != 0 || l != 32768) {
        changed = true;
        const int hb = half * h / 32768, lb = half * l / 32768;
        auto clear = [&](int from, int to) {
            for (int k = from; k <= to; k++) re[k] = im[k] = 0;
        };
        // When the high-pass edge lies above the low-pass edge the two cut a notch, otherwise they
        // leave a band. With n = 1024, settings of 8192 and 16384 clear bins 0 to 128 and 256 to
        // 512; swapped, they clear 128 to 256. The edge bins are cleared too, except that hb = 0
        // keeps bin 0.
        if (hb > lb) {
            clear(lb, hb);
        } else {
            if (hb > 0) clear(0, hb);
            clear(lb, half);
        }
    }
    const int32_t u = v(d, VOLUME);
    if (u != 32768)
        for (int k = 0; k <= half; k++) {
            re[k] *= float(u) / 32768.0f;
            im[k] *= float(u) / 32768.0f;
        }
    // The inverse transform gives a real signal only if the upper half is the conjugate of the
    // lower. An unedited spectrum already has that symmetry, so the copy is skipped.
    if (changed || u != 32768)
        for (int k = 1; k < half; k++) {
            re[n - k] = re[k];
            im[n - k] = -im[k];
        }
    tembra_do_fft(1, im, re, n);
    // Stored after Volume, so Volume is part of the feedback loop gain, but before the window and
    // the overlap-add.
    if (v(d, FEEDBACK) != 0) std::memcpy(d.fb_buf[c], re, size_t(n) * 4);
    float* out = d.out_buf[c];
    if (ov == 0) {
        std::memcpy(out, re, size_t(n) * 4);
        return;
    }
    for (int k = 0; k < n; k++) re[k] *= d.win[k];
    // At 4x the frame has been windowed twice, before and after the transforms, and four frames
    // overlap; this factor lowers their sum.
    if (ov == 2)
        for (int k = 0; k < n; k++) re[k] *= 0.6666667f;
    // Drops the hop already played, adds the frame to what remains and stores its last hop fresh.
    // With n = 1024 at 4x, samples 0 to 767 are added and 768 to 1023 copied. The ranges overlap,
    // hence memmove.
    std::memmove(out, out + hop, size_t(n - hop) * 4);
    for (int k = 0; k < n - hop; k++) out[k] += re[k];
    std::memcpy(out + n - hop, re + n - hop, size_t(hop) * 4);
}

// Undoes the division by 4096 that fft_render applies to its input.
int16_t to_sample(float x) { return tembra_fx_low16(double(x * 4096.0f)); }

// Below this (of full scale) a held value cannot come out as a sample
// again: the largest gain a frame can give it (Deform2, about 2^11.6) keeps
// it under the last bit of the output.
constexpr float k_rest = 1.0f / 16777216.0f;

// With feedback a tail never ends by itself in exact zeros: it has died
// away once every value the module holds for the first `ch` channels (input
// ring, overlap-add and feedback buffers) is below k_rest.  Those are then
// cleared, so that what comes later meets no trace of it.  A value that is
// not a number counts as nothing too: it could only ever give zeros.
bool clear_if_at_rest(fft_data& d, int ch) {
    // All buffers are checked before any is cleared, so a channel that still sounds keeps its
    // tail.
    for (int c = 0; c < ch; c++)
        for (const float* b : {d.in_ring[c], d.out_buf[c], d.fb_buf[c]})
            for (int32_t i = 0; i < d.fft_size; i++)
                if (std::fabs(b[i]) >= k_rest) return false;
    for (int c = 0; c < ch; c++)
        for (float* b : {d.in_ring[c], d.out_buf[c], d.fb_buf[c]}) std::memset(b, 0, size_t(d.fft_size) * 4);
    return true;
}

void enter_silence(fft_data& d) {
    d.silent = 1;
    d.silence_count = 0;
    if (d.resampling) {
        tembra_resampler_reset(d.rs_out);
        tembra_resampler_reset(d.rs_in);
    }
}

intptr_t fft_render(int slot, tembra_module* m, tembra_net* net) {
    fft_data& d = data(m);
    // Setup comes before anything else is read, because the channel count, frame size and
    // resampler pointers used below may change in it.
    if (d.dirty) {
        fft_setup(slot, m, net);
        m = tembra_get_module(slot, net);
    }
    if (d.fft_size == 0 || d.capacity < d.fft_size) return TEMBRA_NOTHING;  // no buffers: silence
    const int ch = std::min(m->out_channels, 2);
    const int o = m->span_pos, f = m->span_len;
    const bool live = ch >= 1 && !tembra_fx_input_silent(m, ch);
    if (live) {
        d.silence_count = 0;
        d.silent = 0;
    } else if (d.silent) {
        return TEMBRA_NOTHING;
    }
    const bool resampled = d.resampling && d.rs_out && d.rs_in && d.rs_buf_out[0] && d.rs_buf_out[1] &&
                           d.rs_buf_in[0] && d.rs_buf_in[1];
    const int16_t* src[2] = {nullptr, nullptr};
    int16_t* dst[2] = {nullptr, nullptr};
    int n = f;
    bool zeros = false;
    if (resampled) {
        // rs_out is asked first how many samples at the FFT rate it needs for f output frames;
        // rs_in is then positioned to make exactly that many from the f input frames.
        n = tembra_resampler_set_pos(d.rs_out, 0, f);
        tembra_resampler_set_pos(d.rs_in, f, n);
        int16_t* in_bufs[2] = {d.rs_buf_in[0], d.rs_buf_in[1]};
        // The first resampler writes straight into the second one's input buffer, and the FFT loop
        // works on it in place. That is why the loop reads src[c][i] before it writes dst[c][i].
        int16_t* mid[2] = {d.rs_buf_out[0] + 2, d.rs_buf_out[1] + 2};
        for (int c = 0; c < ch; c++)
            std::memcpy(in_bufs[c] + 2 + d.rs_in->hist_len, m->in[c] + o, size_t(f) * 2);
        zeros = tembra_resampler_render(d.rs_in, live ? 1 : 2, in_bufs, mid, ch, 0) == 0;
        for (int c = 0; c < ch; c++) src[c] = dst[c] = mid[c];
    } else {
        for (int c = 0; c < ch; c++) {
            src[c] = m->in[c] ? m->in[c] + o : nullptr;
            dst[c] = m->out[c] ? m->out[c] + o : nullptr;
        }
    }
    d.bufs_clean = 0;
    const int ov = v(d, OVERLAP), size = d.fft_size;
    const int hop = ov == 0 ? size : ov == 1 ? size / 2 : size / 4;
    int pos = d.ring_pos;
    for (int c = 0; c < ch; c++) {
        pos = d.ring_pos;
        float* ring = d.in_ring[c];
        const float* out = d.out_buf[c];
        for (int i = 0; i < n; i++) {
            ring[pos] = (zeros || !src[c]) ? 0.0f : float(src[c][i]) / 4096.0f;
            // Output is taken from the hop finished earlier, so the signal comes out one frame
            // length, fft_size samples, late.
            const int16_t y = to_sample(out[pos & (hop - 1)]);
            if (dst[c]) dst[c][i] = y;
            pos++;
            // A frame is due each time a hop is complete. It runs before pos wraps, so
            // process_frame may get pos equal to size.
            if ((pos & (hop - 1)) == 0) process_frame(d, c, pos);
            if (pos >= size) pos = 0;
        }
    }
    d.ring_pos = pos;
    intptr_t result = TEMBRA_WRITTEN;
    if (resampled) {
        int16_t* mid[2] = {d.rs_buf_out[0], d.rs_buf_out[1]};
        result = tembra_resampler_render(d.rs_out, 1, mid, m->out, ch, o);
    }
    // The input is silent but old sound may remain. Without feedback rendering goes on for two
    // frame lengths, for example 2048 net frames for a block_len of 1024. With feedback the length
    // is unknown, so the span must first come out as zeros and the buffers must then be at rest.
    if (!live) {
        if (v(d, FEEDBACK) == 0) {
            if (float(d.silence_count) < 2 * d.block_len) {
                d.silence_count += f;
                return result;
            }
        } else {
            if (result != 0)
                for (int c = 0; c < ch; c++)
                    for (int i = 0; i < f; i++)
                        if (m->out[c] && m->out[c][o + i]) return result;
            // Silence given, but what the module holds may still come out.
            if (!clear_if_at_rest(d, ch)) return result;
        }
        enter_silence(d);
    }
    return result;
}

void clean(fft_data& d) {
    // Resamplers exist only while the module runs at a rate of its own.
    if (d.rs_out) tembra_resampler_reset(d.rs_out);
    if (d.rs_in) tembra_resampler_reset(d.rs_in);
    // Clears the full capacity and not just the current frame, so that a larger Buffer setting
    // chosen later finds no old samples.
    const size_t bytes = size_t(d.capacity) * 4;
    for (int c = 0; c < 2; c++) {
        d.shift_phase[c] = 0;
        if (!d.bufs_clean) {
            if (d.in_ring[c]) std::memset(d.in_ring[c], 0, bytes);
            if (d.out_buf[c]) std::memset(d.out_buf[c], 0, bytes);
        }
        if (!d.fb_clean && d.fb_buf[c]) std::memset(d.fb_buf[c], 0, bytes);
    }
    d.ring_pos = 0;
    d.bufs_clean = d.fb_clean = d.silent = 1;
    d.silence_count = 0;
}

}  // namespace

intptr_t tembra_fft(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    fft_data& d = data(m);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, d.ctl);
        if (m->ctl_count > DEFORM2) {  // names of this type, not synth texts
            m->ctls[DEFORM1].name = "Deform1";
            m->ctls[DEFORM2].name = "Deform2";
        }
        // Makes the first setup apply every setting, as no controller event may have come before
        // it.
        d.dirty = DIRTY_ALL;
        d.silent = d.bufs_clean = d.fb_clean = 1;
        make_buffers(slot, d, net);
        return 1;
    case TEMBRA_CMD_SETUP_FINISHED:
        fft_setup(slot, m, net);
        // The slot number is mixed in so that modules started in the same millisecond get
        // different random sequences.
        d.seed = ttime_ms() + uint32_t(pseudo_random_global()) + uint32_t(slot) * 371u;
        return 1;
    case TEMBRA_CMD_CLEAN: clean(d); return 1;
    case TEMBRA_CMD_RENDER: return fft_render(slot, m, net);
    // The change is only noted here and takes effect at the next render, so several changes in
    // between cost one setup.
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL:
        if (e->arg1 == RATE) d.dirty |= DIRTY_RATE;
        if (e->arg1 == CHANNELS) d.dirty |= DIRTY_CHANNELS;
        if (e->arg1 == BUFFER) d.dirty |= DIRTY_SIZE;
        return 0;
    case TEMBRA_CMD_CLEAR_MSB: d.dirty |= DIRTY_CHANNELS; return 0;
    case TEMBRA_CMD_CLOSE: {
        tembra_resampler_free(d.rs_out);
        tembra_resampler_free(d.rs_in);
        d.rs_out = d.rs_in = nullptr;
        float** bufs[] = {&d.in_ring[0], &d.in_ring[1], &d.out_buf[0], &d.out_buf[1], &d.fb_buf[0],
                          &d.fb_buf[1],  &d.work_im,    &d.work_re,    &d.win};
        for (float** b : bufs) {
            tmem_free(*b);
            *b = nullptr;
        }
        // With capacity at 0 a render after closing stops at its buffer check.
        d.capacity = 0;
        return 1;
    }
    default: return 0;
    }
}

// Gives direct access to the random state, or null for other modules. The handler is compared
// first because only this type's data block has the layout of fft_data. SETUP_FINISHED overwrites
// the seed, so a value set before it is lost.
uint32_t* tembra_fft_seed(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || m->handler != tembra_fft || !m->data) return nullptr;
    return &data(m).seed;
}
