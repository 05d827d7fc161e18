// Compressor: dynamic-range compression with a side-chain input, peak or
// RMS detection over 1 ms steps with a 1 ms look-ahead delay, or a
// per-sample peak detector without delay.  It mixes its own inputs, so
// that one link can serve as the detector instead.
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/common/tembra_fx.h"

namespace {

// Lowers the gain of loud passages, following its own mixed inputs or one link chosen as the
// detector. comp_render decides whether there is work, then comp_render_awake refreshes the cached
// parameters, mixes the links and takes one of two paths. render_stepped gathers levels with
// detect, and gain_step turns them into a gain ramp for the delayed sound; render_zero_latency
// runs new_law on each frame. The smoothed state y lasts across spans. Controller events only set
// a flag, and the next awake render does the recalculation.
enum { VOLUME, THRESHOLD, SLOPE, ATTACK, RELEASE, MODE, SIDE_CHAIN, CTL_COUNT };
enum { PEAK, RMS, PEAK_ZERO };
// Positions wrap by masking, so this must stay a power of two. It must also hold the look-ahead
// plus one step, 48 + 48 frames at 48000 Hz.
constexpr int k_ring = 512;
constexpr int k_hist = 2048;
constexpr int32_t k_one = 1 << 24;

struct comp_data {
    int32_t ctl[CTL_COUNT];
    uint8_t new_law;
    // acc counts the progress of the current step and c is the length of a step.
    int32_t acc, c;      // 1/256 frames
    int32_t peak;
    int64_t sum;
    int32_t count;
    // The meaning depends on new_law: the smoothed gain under the new law, the smoothed level
    // under the old one.
    int32_t y;           // 24 fraction bits
    int32_t gain, inc;   // 24 fraction bits
    int16_t* ring[2];
    int32_t rpos;
    uint8_t level_hist[k_hist];
    uint8_t gain_hist[k_hist];
    int32_t hpos, hacc;
    // idle is set by reset and cleared by the first input; until then the render does nothing.
    uint8_t idle, changed, t_zero;
    int32_t t, s, attack, release;
    int32_t quiet;  // frames since the inputs last held data, up to k_ring
};

constexpr std::array<tembra_fx_ctl, CTL_COUNT> k_ctls = {{
    {80, -1, "", 0, 512, 256, 0, 256, 0, 0, 0},
    {174, -1, "", 0, 512, 256, 0, 256, 1, 0, 0},
    {175, -1, "%", 0, 200, 100, 0, 100, 1, 0, 0},
    {87, 63, nullptr, 0, 500, 1, 0, -1, 1, 0, 0},
    {89, 63, nullptr, 1, 1000, 300, 0, -1, 1, 0, 0},
    {91, 38, nullptr, 0, 2, 0, 1, -1, 2, 0, 0},
    {172, -1, "", 0, 32, 0, 1, -1, 2, 0, 0},
}};

constexpr tembra_fx_type k_type = {
    "Compressor",
    "Dynamic range compressor with side-chain.\nThreshold 256 = 0 dB.\nСompression algorithm is slightly different "
    "since Zintra 1.7.3.3.",
    "Компрессор аудиосигнала с боковой цепью (сайдчейн).\nThreshold 256 = 0 dB.\nАлгоритм компрессора немного "
    "отличается, если базовая версия Zintra больше 1.7.3.3.",
    "#FF3000", sizeof(comp_data), 2, 2, TEMBRA_EFFECT | TEMBRA_INPUTS_APART, 0};

constexpr uint32_t k_new_law_gate = 0x01070302;  // above: the target-gain law

comp_data& data(tembra_module* m) { return *static_cast<comp_data*>(m->data); }

// The window reads the histories and their position while the render
// writes them: single relaxed stores.
void history_put(comp_data& d, uint8_t level, uint8_t gain) {
    const int32_t p = d.hpos;
    tembra_shared(d.level_hist[p]).store(level, std::memory_order_relaxed);
    tembra_shared(d.gain_hist[p]).store(gain, std::memory_order_relaxed);
    tembra_shared(d.hpos).store((p + 1) & (k_hist - 1), std::memory_order_relaxed);
}
int32_t v(const comp_data& d, int i) { return tembra_fx_ctl_value(k_ctls[size_t(i)], d.ctl[i]); }

void reset(comp_data& d) {
    d.acc = 0;
    for (int16_t* r : d.ring)
        if (r) std::memset(r, 0, k_ring * 2);
    d.sum = 0;
    // With gain and inc at 0 the stepped modes stay silent for the first step, until gain_step
    // starts a ramp.
    d.count = d.peak = d.rpos = d.gain = d.inc = 0;
    // The resting state is full gain under the new law and level zero under the old one.
    d.y = d.new_law ? k_one : 0;
    d.idle = 1;
    d.quiet = 0;
}

// Gives the share of the old value kept at each smoothing update, for a time in milliseconds and
// base updates per second. Time 1 at base 1000 keeps exp(-1), about 0.368; time 0 keeps nothing,
// so the state jumps straight to its target.
int32_t coefficient(int32_t time, float base) {
    if (time == 0) return 0;
    return int32_t(float(std::exp(double(-999.99994f / (base * float(time))))) * 16777216.0f);
}

void parameters(comp_data& d, tembra_net* net) {
    d.changed = 0;
    const int mode = v(d, MODE);
    d.t = v(d, THRESHOLD) * 16;
    d.t_zero = 0;
    // A threshold of 0 would leave new_law with a zero numerator, and at slope 0 a zero divisor
    // too. The floor of 8 lets levels up to 8 pass, and t_zero makes the target gain 0 for louder
    // ones.
    if (d.t == 0 && (d.new_law || mode == PEAK_ZERO)) {
        d.t = 8;
        d.t_zero = 1;
    }
    // Percent to 12 fraction bits: slope 100 becomes 4096.
    d.s = v(d, SLOPE) * 4096 / 100;
    // The per-sample mode smooths once a frame, the stepped modes once a millisecond.
    const float base = mode == PEAK_ZERO ? float(net->rate) : 1000.0f;
    d.attack = coefficient(v(d, ATTACK), base);
    d.release = coefficient(v(d, RELEASE), base);
}

// The target-gain law: one smoothing step of y towards the gain level e asks for.
void new_law(comp_data& d, int32_t e) {
    int32_t g = k_one;
    // With threshold 4096, level 8192 and slope 4096 the divisor is 8192 and the target is half
    // gain, which brings the level back to the threshold. Slope 0 leaves the gain at one.
    if (e > d.t)
        g = d.t_zero ? 0 : int32_t(int64_t(d.t) * 4096 / (d.t + ((int64_t(e - d.t) * d.s) >> 12))) * 4096;
    // y is a gain here, so a falling y is the attack. The old law in gain_step compares the other
    // way round because its y is a level.
    const int64_t k = d.y < g ? d.release : d.attack;
    d.y = int32_t((k * d.y + (k_one - k) * g) >> 24);
}

void gain_step(tembra_module* m, comp_data& d) {
    int32_t e;
    if (v(d, MODE) == PEAK)
        e = d.peak;
    else
        e = int32_t(int_sqrt(uint32_t(d.count ? d.sum / d.count : 0)));
    // The level has been read, so the sums start afresh for the next step.
    d.peak = d.count = 0;
    d.sum = 0;
    int32_t gain;
    if (!d.new_law) {
        const int64_t big_e = int64_t(e) * 4096;
        const int64_t k = d.y < big_e ? d.attack : d.release;
        d.y = int32_t((k * d.y + (k_one - k) * big_e) >> 24);
        const int32_t l = d.y >> 12;
        // Above the threshold the old law takes gain off in a straight line: level 6144, threshold
        // 4096 and slope 4096 leave 4096 - 2048 = 2048, half gain.
        gain = l > d.t ? 4096 - int32_t((int64_t(d.s) * (l - d.t)) >> 12) : 4096;
    } else {
        new_law(d, e);
        gain = d.y >> 12;
    }
    if (const int32_t vol = v(d, VOLUME); vol != 256) gain = vol * gain / 256;
    gain = std::max(gain, 0);  // a steep old-law slope would invert the signal
    // The change is spread over the frames of the next step to avoid a jump. Rounding left over is
    // made up by the following step, which starts from the gain actually reached.
    d.inc = (gain * 4096 - d.gain) / std::max(d.c / 256, 1);
    // A difference smaller than the number of frames rounds to no slope, so the gain is set
    // directly. It would otherwise stop just short of its target.
    if (d.inc == 0) d.gain = gain * 4096;
    // Full gain 4096 is stored as 128, and levels from 8160 up are stored as 255.
    history_put(d, uint8_t(std::min(255, e / 32)), uint8_t(std::min(255, gain >> 5)));
    tembra_shared(m->change_counter).fetch_add(1, std::memory_order_relaxed);
}

// A linked module's output channels, or false when the link is unusable.
bool link_source(tembra_net* net, tembra_module* m, uint32_t k, const int16_t* src[2], int32_t start[2]) {
    if (k >= m->in_link_count) return false;
    const int s = m->in_links[k];
    if (s < 0 || uint32_t(s) >= net->slot_count) return false;
    const tembra_module* l = &net->modules[s];
    if (!(l->flags & TEMBRA_USED) || l->out_channels < 1 || !l->out[0]) return false;
    for (int c = 0; c < 2; c++) {
        // A source without a usable second channel feeds its first one to both sides.
        const int sc = (c < l->out_channels && l->out[c]) ? c : 0;
        src[c] = l->out[sc];
        start[c] = l->out_start[sc];
    }
    return true;
}

// Sums every input link but the side-chain into the input buffers;
// true when at least one link took part.
bool mix_inputs(tembra_net* net, tembra_module* m, int side) {
    const int p = m->span_pos, n = m->span_len, end = p + n;
    bool present = false;
    for (uint32_t k = 0; k < m->in_link_count; k++) {
        const int16_t* src[2];
        int32_t start[2];
        // side counts links from 1, and 0 means no side-chain.
        if (int(k) + 1 == side || !link_source(net, m, k, src, start)) continue;
        for (int c = 0; c < 2; c++) {
            int16_t* in = m->in[c];
            if (!in) continue;
            const bool data = start[c] < end;
            // The first usable link overwrites the buffers and later ones add to them, so no
            // clearing is needed beforehand.
            if (!present) {
                if (data)
                    std::memcpy(in + p, src[c] + p, size_t(n) * 2);
                else
                    std::memset(in + p, 0, size_t(n) * 2);
            } else if (data) {
                for (int i = p; i < end; i++) in[i] = int16_t(in[i] + src[c][i]);
            }
        }
        present = true;
    }
    return present;
}

void detect(comp_data& d, int mode, const int16_t* const det[2], int from, int len) {
    for (int c = 0; c < 2; c++) {
        const int16_t* x = det[c] + from;
        if (mode == PEAK)
            for (int i = 0; i < len; i++) d.peak = std::max(d.peak, std::abs(int32_t(x[i])));
        else
            for (int i = 0; i < len; i++) d.sum += int32_t(x[i]) * int32_t(x[i]);
    }
    d.count += 2 * len;
}

void render_stepped(tembra_module* m, tembra_net* net, comp_data& d, int mode, bool present,
                    const int16_t* const side[2]) {
    const int p = m->span_pos, n = m->span_len;
    const int delay = net->rate / 1000;
    const int16_t* det[2] = {side[0], side[1]};
    // Without a usable side-chain the mixed input drives the detector. With neither, nothing is
    // measured and the level falls to 0.
    if (!det[0] && present) det[0] = m->in[0], det[1] = m->in[1];
    for (int done = 0; done < n;) {
        const int32_t left = n - done, rem = d.c - d.acc;
        int32_t len = std::min(rem / 256, left);
        // A step ends on the first whole frame at or past c, and the excess stays in acc. At 44100
        // Hz c is 11289: the first step takes 45 frames and carries 231, so the next takes 44.
        if (rem % 256) len++;
        len = std::clamp(len, 0, left);
        const int start = d.rpos;
        if (det[0]) detect(d, mode, det, p + done, len);
        // The input must go in before the output is read: at 44100 Hz a step can have 45 frames
        // with a delay of 44, so its last frame reads a slot written in this same step.
        for (int c = 0; c < 2; c++)
            for (int i = 0; i < len; i++)
                d.ring[c][(start + i) & (k_ring - 1)] = present && m->in[c] ? m->in[c][p + done + i] : 0;
        // The position moves on without input too, so that the rings
        // run out into silence instead of repeating their last millisecond.
        d.rpos = (start + len) & (k_ring - 1);
        int32_t g = d.gain;
        for (int c = 0; c < 2; c++) {
            if (!m->out[c]) continue;
            int16_t* out = m->out[c] + p + done;
            // Each channel starts again from the same gain, so both get an identical ramp.
            g = d.gain;
            for (int i = 0; i < len; i++) {
                out[i] = int16_t((d.ring[c][(start - delay + i) & (k_ring - 1)] * (g >> 12)) >> 12);
                g += d.inc;
            }
        }
        d.gain = g;
        d.acc += len * 256;
        if (d.acc >= d.c) {
            d.acc -= d.c;
            gain_step(m, d);
        }
        done += len;
    }
}

intptr_t render_zero_latency(tembra_module* m, comp_data& d, bool present,
                             const int16_t* const side[2]) {
    const int p = m->span_pos, n = m->span_len;
    // No link wrote the buffers, yet they are read below as sound and perhaps as detector.
    if (!present)
        for (int16_t* in : m->in)
            if (in) std::memset(in + p, 0, size_t(n) * 2);
    const int16_t* det[2] = {side[0] ? side[0] : m->in[0], side[0] ? side[1] : m->in[1]};
    int32_t largest = 0, smallest = 40960;
    for (int i = p; i < p + n; i++) {
        // The louder channel sets one gain for both, which keeps the balance between them.
        const int32_t e = std::max(det[0] ? std::abs(int32_t(det[0][i])) : 0, det[1] ? std::abs(int32_t(det[1][i])) : 0);
        new_law(d, e);
        const int32_t gain = d.y >> 12;
        for (int c = 0; c < 2; c++)
            if (m->out[c] && m->in[c]) m->out[c][i] = int16_t(gain * m->in[c][i] / 4096);
        largest = std::max(largest, e);
        smallest = std::min(smallest, gain);
    }
    d.hacc += n;
    const int32_t every = std::max(d.c / 128, 1);
    // A long span stores the same pair several times to keep the time scale: at 48000 Hz one entry
    // stands for 96 frames, so 512 frames give five and carry 32.
    while (d.hacc >= every) {
        history_put(d, uint8_t(std::min(255, largest >> 5)), uint8_t(std::min(255, smallest / 32)));
        d.hacc -= every;
    }
    tembra_shared(m->change_counter).fetch_add(1, std::memory_order_relaxed);
    // Volume comes after the histories here, so they show the compression alone; in gain_step the
    // stored gain includes it.
    const int32_t vol = v(d, VOLUME);
    if (vol != 256)
        for (int16_t* out : m->out)
            if (out)
                for (int i = p; i < p + n; i++) out[i] = int16_t(vol * out[i] / 256);
    return vol == 0 ? TEMBRA_SILENCE : TEMBRA_WRITTEN;
}

intptr_t comp_render_awake(tembra_module* m, tembra_net* net, comp_data& d) {
    if (d.changed) parameters(d, net);
    const int side_link = v(d, SIDE_CHAIN);
    const bool present = mix_inputs(net, m, side_link);
    const int16_t* side[2] = {nullptr, nullptr};
    int32_t side_start[2];
    // Null pointers make the render paths fall back to the module's own input.
    if (side_link >= 1 && !link_source(net, m, uint32_t(side_link - 1), side, side_start))
        side[0] = side[1] = nullptr;
    const int mode = v(d, MODE);
    if (mode == PEAK_ZERO) return render_zero_latency(m, d, present, side);
    render_stepped(m, net, d, mode, present, side);
    return TEMBRA_WRITTEN;
}

intptr_t comp_render(tembra_module* m, tembra_net* net) {
    comp_data& d = data(m);
    if (!d.ring[0] || !d.ring[1]) return TEMBRA_NOTHING;
    const int p = m->span_pos, n = m->span_len;
    bool data_in = false;
    for (int c = 0; c < 2; c++)
        if (m->in[c] && m->in_start[c] < p + n) data_in = true;
    if (data_in)
        d.idle = 0;
    else if (d.idle)
        return TEMBRA_NOTHING;
    // With the rings run out into silence the output is silence whatever
    // the gain; once the gain stands still too, nothing is left to sound.
    const bool drained = !data_in && d.quiet >= k_ring;
    const int32_t gain = d.gain, inc = d.inc, y = d.y;
    // drained was taken before this update, so the rings must already have been silent when the
    // span began. The cap keeps the counter from growing without end.
    d.quiet = data_in ? 0 : std::min(d.quiet + n, k_ring);
    const intptr_t r = comp_render_awake(m, net, d);
    // Unchanged gain, slope and smoothing state show that another silent span would alter nothing.
    m->settled = drained && d.gain == gain && d.inc == inc && d.y == y;
    return r;
}

}  // namespace

intptr_t tembra_compressor(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    comp_data& d = data(m);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, d.ctl);
        d.new_law = net->base_version > k_new_law_gate;
        d.c = std::max(int32_t(int64_t(net->rate) * 256 / 1000), 256);
        for (int16_t*& r : d.ring) r = static_cast<int16_t*>(tmem_new(k_ring * 2, "tembra_compressor"));
        // This needs new_law and the rings, so it comes after both are set.
        reset(d);
        d.changed = 1;
        std::memset(d.level_hist, 0, sizeof d.level_hist);
        std::memset(d.gain_hist, 0, sizeof d.gain_hist);
        d.hpos = d.hacc = 0;
        return 1;
    case TEMBRA_CMD_CLEAN: reset(d); return 1;
    case TEMBRA_CMD_RENDER: return comp_render(m, net);
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL: d.changed = 1; return 0;
    case TEMBRA_CMD_CLOSE:
        for (int16_t*& r : d.ring) {
            // The rings belong to the module. Clearing the pointers makes a later render return at
            // its first check.
            tmem_free(r);
            r = nullptr;
        }
        return 1;
    default: return 0;
    }
}

// Returns the module's own array, not a copy, so it is valid only while the module's data exists.
// The handler check ensures that the data really is a comp_data.
const uint8_t* tembra_compressor_history(int slot, tembra_net* net, int which) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || m->handler != tembra_compressor || !m->data) return nullptr;
    return which ? data(m).gain_hist : data(m).level_hist;
}

// Gives the slot to be written next, so the newest entry lies just before it, wrapping at the
// start. It returns -1 if the slot holds no compressor.
int32_t tembra_compressor_history_pos(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || m->handler != tembra_compressor || !m->data) return -1;
    return tembra_shared(data(m).hpos).load(std::memory_order_relaxed);
}
