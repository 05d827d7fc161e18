// WaveShaper: maps every sample through a 256-point transfer curve (chunk
// 0, unsigned 16-bit points), with input and output volume, a dry/wet mix
// and a DC blocker.
#include <array>
#include <cstring>
#include <span>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/common/tembra_fx.h"
#include "synth/net/tembra_signal.h"

namespace {

// Bends audio through a transfer curve held in the module's chunk 0. SETUP_FINISHED creates or
// completes the curve, and a render that finds no full curve returns TEMBRA_NOTHING. The render
// looks the curve up afresh, then takes a channel through input volume, curve, dry mix, output
// volume and DC blocker in that order. The curve events and the editing functions at the end
// change the same points while audio may be running, so they too go through curve_view.
enum { IN_VOLUME, MIX, OUT_VOLUME, SYMMETRIC, MODE, DC_BLOCKER, CTL_COUNT };
enum { HQ, HQ_MONO, LQ, LQ_MONO };
constexpr int k_points = 256;
constexpr uint32_t k_curve_bytes = k_points * 2;
constexpr uint32_t k_constant_gate = 0x020101FF;  // above: a curve that sounds on silence keeps rendering

struct ws_data {
    int32_t ctl[CTL_COUNT];
    tembra_dc_filter_state dc;
    // Frames of silent input counted so far; at tail_len the render may stop.
    int32_t tail;
    int32_t tail_len;
};

constexpr std::array<tembra_fx_ctl, CTL_COUNT> k_ctls = {{
    {412, -1, "", 0, 512, 256, 0, 256, 0, 0, 0},
    {151, -1, "", 0, 256, 256, 0, -1, 0, 0, 0},
    {413, -1, "", 0, 512, 256, 0, 256, 0, 0, 0},
    {414, 0, nullptr, 0, 1, 1, 1, -1, 0, 0, 0},
    {91, -1, "HQ;HQmono;LQ;LQmono", 0, 3, 0, 1, -1, 0, 0, 0},
    {415, 0, nullptr, 0, 1, 1, 1, -1, 0, 0, 0},
}};

constexpr tembra_fx_type k_type = {
    "WaveShaper",
    "WaveShaper is an audio effect that changes an audio signal by mapping an input signal to the output signal by "
    "applying the user-defined curve",
    "WaveShaper позволяет изменять форму исходного сигнала, используя график зависимости выхода (ось Y) от входа "
    "(ось X).",
    "#006BFF", sizeof(ws_data), 2, 2, TEMBRA_EFFECT, 0};

// The window edits points while the render reads them: single 16-bit
// loads and stores, each seen either old or new.
struct curve_view {
    uint16_t* p;
    int32_t operator[](int i) const { return std::atomic_ref<uint16_t>(p[i]).load(std::memory_order_relaxed); }
    void set(int i, uint16_t v) const { std::atomic_ref<uint16_t>(p[i]).store(v, std::memory_order_relaxed); }
};

// Chunk 0 when it holds all 256 points, else null.
uint16_t* curve(const tembra_module* m) {
    void* c = tembra_get_chunk_by_ptr(m, 0);
    // The size check matters because shape indexes up to point 255 without looking at the length.
    return c && tmem_get_size(c) >= k_curve_bytes ? static_cast<uint16_t*>(c) : nullptr;
}

void identity(const curve_view& v, int from) {
    // Point 128 becomes 32768, the zero level of a curve that is not symmetric, and the last point
    // 65280.
    for (int i = from; i < k_points; i++) v.set(i, uint16_t(256 * i));
}

// Creates the identity curve when chunk 0 is missing; a short chunk (from
// a damaged file) is grown, its missing points taken from the identity.
void make_curve(int slot, tembra_net* net) {
    uint32_t have = 0;
    if (tembra_get_chunk_info(slot, 0, net, &have, nullptr, nullptr) != 0) have = 0;
    // A chunk that already holds 256 points is left exactly as the project stored it.
    if (have >= k_curve_bytes) return;
    void* c = tembra_resize_chunk(slot, 0, k_curve_bytes, nullptr, 0, net);
    if (!c) return;
    // Of a 101-byte chunk, points 0 to 49 are kept; the half-read point 50 and those after it come
    // from the identity.
    identity(curve_view{static_cast<uint16_t*>(c)}, int(have / 2));
}

uint16_t* module_curve(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    // The handler is compared so that a slot holding some other kind of module yields null instead
    // of that module's chunk 0.
    return m && m->handler == tembra_waveshaper ? curve(m) : nullptr;
}

void shape(const curve_view& pt, bool hq, bool symmetric, const int16_t* src, int16_t* out, int n) {
    for (int k = 0; k < n; k++) {
        // Scaled by 8, samples from -4096 to 4095 span the curve; louder ones are held at its
        // ends.
        const int32_t x8 = 8 * int32_t(src[k]);
        int32_t y;
        if (!symmetric) {
            const int32_t x = std::clamp(x8, -32768, 32767);
            // Sample 1000 gives x8 = 8000, u = 40768, i = 159 and f = 64. On the identity curve HQ
            // blends 40704 and 40960 to 40609, which comes out as 980; LQ takes 40704 and gives
            // 992.
            const int32_t u = x + 32768, i = u >> 8;
            if (hq) {
                const int32_t f = u & 255;
                // The last point is blended with itself, as there is no point 256.
                y = (pt[i] * (255 - f) + pt[std::min(i + 1, 255)] * f) >> 8;
            } else {
                y = pt[i];
            }
            y = (y - 32768) >> 3;
        } else if (!hq) {
            // A symmetric curve spends its 256 points on the positive side and mirrors the result.
            // Sample 1000 reads point 8000 >> 7 = 62, on the identity 15872, and gives 992; -1000
            // gives -992. An input of 0 takes the negative branch with point 0.
            if (x8 > 32767)
                y = pt[255] >> 4;
            else if (x8 > 0)
                y = pt[x8 >> 7] >> 4;
            else if (x8 > -32768)
                y = (-(pt[(-x8) >> 7] >> 1)) >> 3;
            else
                y = (-(pt[255] >> 1)) >> 3;
        } else {
            // 32639 is 255 * 128 - 1, so i is at most 254 and i + 1 stays within the curve.
            const int32_t a = std::min(x8 > 0 ? x8 : -x8, 32639);
            const int32_t i = a >> 7, f = a & 127;
            const int32_t sum = x8 > 32767 || x8 < -32768 ? 127 * pt[255] : pt[i] * (127 - f) + pt[i + 1] * f;
            y = x8 > 0 ? sum >> 11 : -(sum >> 7) / 16;
        }
        out[k] = int16_t(y);
    }
}

intptr_t ws_render(int slot, tembra_module* m, tembra_net* net) {
    ws_data& d = *static_cast<ws_data*>(m->data);
    uint16_t* points = curve(m);
    if (!points) return TEMBRA_NOTHING;
    const curve_view pt{points};
    int32_t v[CTL_COUNT];
    for (int i = 0; i < CTL_COUNT; i++) v[i] = tembra_fx_ctl_value(k_ctls[size_t(i)], d.ctl[i]);
    const int channels = tembra_fx_channels(slot, net, v[MODE] == HQ_MONO || v[MODE] == LQ_MONO ? 1 : 2);
    const bool symmetric = v[SYMMETRIC] != 0;
    // Sound resets the count, so the shaper and DC blocker run on for tail_len frames after the
    // last of it.
    if (!tembra_fx_input_silent(m, channels)) {
        d.tail = 0;
    } else {
        d.tail += m->span_len;
        if (d.tail >= d.tail_len) {
            // Silent input reads point 0 of a symmetric curve and point 128 otherwise. If that
            // point is not the zero level, the curve turns silence into a steady offset, which is
            // worth rendering when no DC blocker would remove it.
            const bool constant = symmetric ? pt[0] != 0 : pt[128] != 32768;
            if (net->base_version <= k_constant_gate || v[DC_BLOCKER] || !constant) return TEMBRA_NOTHING;
            // Starts another tail_len frames of rendering, after which the curve is tested again
            // in case it was edited.
            d.tail = 0;
        }
    }
    const int p = m->span_pos, n = m->span_len;
    const bool hq = v[MODE] == HQ || v[MODE] == HQ_MONO;
    for (int c = 0; c < channels; c++) {
        if (!m->out[c] || !m->in[c]) continue;
        const int16_t* in = m->in[c] + p;
        int16_t* out = m->out[c] + p;
        const int16_t* src = in;
        // The scaled input goes into out, not back into in, because the mix below still needs the
        // untouched input as its dry part.
        if (v[IN_VOLUME] != 256) {
            for (int k = 0; k < n; k++) out[k] = int16_t(in[k] * v[IN_VOLUME] / 256);
            src = out;
        }
        shape(pt, hq, symmetric, src, out, n);
        // Mix 64 gives a quarter of the shaped signal and three quarters of the input as it was
        // before the input volume.
        if (v[MIX] != 256)
            for (int k = 0; k < n; k++) out[k] = int16_t(out[k] * v[MIX] / 256 + in[k] * (256 - v[MIX]) / 256);
        if (v[OUT_VOLUME] != 256)
            for (int k = 0; k < n; k++) out[k] = int16_t(out[k] * v[OUT_VOLUME] / 256);
        if (v[DC_BLOCKER]) tembra_dc_filter(&d.dc, c, out, out, n);
    }
    return TEMBRA_WRITTEN;
}

intptr_t ws_curve(tembra_module* m, const tembra_event* e, bool write) {
    uint16_t* points = curve(m);
    if (e->id != 0 || !points || !e->ptr) return 0;
    const curve_view pt{points};
    // The event's offset field carries the point count; 0 or less means the whole curve.
    const int len = e->offset <= 0 ? k_points : std::min(e->offset, k_points);
    float* f = static_cast<float*>(e->ptr);
    for (int i = 0; i < len; i++) {
        if (!write) {
            f[i] = float(pt[i]) * (1.0f / 65535.0f);
            continue;
        }
        // Points travel as 0.0 to 1.0: 0.5 is stored as 32767, and values outside that range are
        // held at its ends.
        float x = f[i] * 65535.0f;
        pt.set(i, x >= 65535.0f ? 65535 : x > 0.0f ? uint16_t(x) : 0);  // NaN gives 0
    }
    return len;
}

}  // namespace

intptr_t tembra_waveshaper(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    ws_data& d = *static_cast<ws_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, d.ctl);
        tembra_dc_filter_init(&d.dc, net->rate);
        // Starting at the limit sends opening silence straight to the curve test instead of
        // rendering half a second of it.
        d.tail = d.tail_len = net->rate / 2;
        return 1;
    case TEMBRA_CMD_SETUP_FINISHED: make_curve(slot, net); return 1;
    case TEMBRA_CMD_CLEAN:
        tembra_dc_filter_reset(&d.dc);
        d.tail = d.tail_len;
        return 1;
    case TEMBRA_CMD_CLOSE: return 1;
    case TEMBRA_CMD_RENDER: return ws_render(slot, m, net);
    case TEMBRA_CMD_READ_CURVE: return ws_curve(m, e, false);
    case TEMBRA_CMD_WRITE_CURVE: return ws_curve(m, e, true);
    default: return 0;
    }
}

void tembra_waveshaper_reset_curve(int slot, tembra_net* net) {
    if (uint16_t* p = module_curve(slot, net)) identity(curve_view{p}, 0);
}

void tembra_waveshaper_smooth_curve(int slot, tembra_net* net) {
    uint16_t* p = module_curve(slot, net);
    if (!p) return;
    const curve_view v{p};
    // Smooths in place, so a point sees its left neighbour already smoothed in this pass: a lone
    // 8000 among zeros at point 2 turns points 1, 2 and 3 into 4000, 2000 and 1000. The two end
    // points stay fixed, and a straight line is left unchanged.
    for (int pass = 0; pass < 4; pass++)
        for (int i = 1; i < k_points - 1; i++) v.set(i, uint16_t((v[i - 1] + v[i + 1]) >> 1));
}

int waveshaper_curve_parse(std::span<const uint8_t> bytes, uint16_t* points) {
    // An odd last byte is ignored, and bytes beyond 256 points are not used.
    const int n = int(std::min<size_t>(bytes.size() / 2, k_points));
    for (int i = 0; i < n; i++) points[i] = uint16_t(tbytes_get_le16(bytes.data() + 2 * i));
    return n;
}

int tembra_waveshaper_load_curve(int slot, const char* name, tembra_net* net) {
    uint16_t* p = module_curve(slot, net);
    if (!p || !name) return -1;
    int fd = tfs_open(nullptr, name, "rb");
    if (!fd) return -1;
    uint8_t raw[k_curve_bytes];
    const size_t got = tfs_read(raw, 1, sizeof raw, fd);
    tfs_close(fd);
    uint16_t points[k_points];
    // Parsed into a local array first, then published point by point through the atomic view. A
    // short file replaces the points it has and leaves the others; the return value is their
    // count, or -1 on failure.
    const int n = waveshaper_curve_parse(std::span<const uint8_t>(raw, got), points);
    const curve_view v{p};
    for (int i = 0; i < n; i++) v.set(i, points[i]);
    return n;
}

int tembra_waveshaper_save_curve(int slot, const char* name, tembra_net* net) {
    uint16_t* p = module_curve(slot, net);
    if (!p || !name) return -1;
    uint8_t raw[k_curve_bytes];
    const curve_view v{p};
    // Written as little-endian bytes, the order waveshaper_curve_parse reads. Success returns 0
    // here, not a count as in loading.
    for (int i = 0; i < k_points; i++) tbytes_put_le16(raw + 2 * i, uint32_t(v[i]));
    return tfs_save_block(name, raw, sizeof raw) == TFS_SAVE_OK ? 0 : -1;
}

// Hands out chunk 0 itself, not a copy, or null when the slot holds no waveshaper with a full
// curve.
uint16_t* tembra_waveshaper_curve(int slot, tembra_net* net) { return module_curve(slot, net); }
