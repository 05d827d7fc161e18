// FMX module: controllers, voices, the routing of five operators per voice
// in 64-frame chunks, the internal render rate with its resampler, the
// input as a modulation source or as the material of the custom waveform,
// and the custom waveform's chunk.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/ttime.h"
#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/generators/tembra_fmx.h"
#include "synth/modules/generators/tembra_gen.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/net/tembra_text.h"

namespace {

// Plays notes by rendering their voices one after another and mixing them into the module's
// output. tembra_fmx takes the commands: init registers the controllers, setup then makes the
// buffers and works out the render rate, and only after that can notes and renders follow.
// Controller changes that affect derived values leave flags in pending, which apply_pending works
// off at the head of the next render. Inside a voice the operators run from first to last, because
// an operator's sound can go to the mix or to a later operator. The operator buffers, filled_mask
// and the feedback and self-modulation smoothers are shared by the voices, so render resets them
// between voices.
constexpr int k_ctl_count = 119;
constexpr int k_first_op_ctl = 9;
// Follows from the registration order: 9 module controllers, 21 rows of 5 operators, then 4 output
// modes, as the last operator has none. 9 + 105 + 4 = 118.
constexpr int k_env_gain_ctl = 118;
constexpr uint32_t k_waveform_bytes = 256 * 4;

// Pending changes, applied before the next render.
enum : int32_t {
    // The low five bits stand alone. P_ENV << k takes bits 5 to 9 and P_LEVEL << k bits 10 to 14,
    // so P_ALL covers fifteen bits and P_LEVEL * 31 flags the level of all five operators.
    P_CHANNELS = 0x1,
    P_RATE = 0x2,
    P_PITCH = 0x4,
    P_SMOOTH = 0x8,
    P_NOISE = 0x10,
    P_ENV = 0x20,     // << operator
    P_LEVEL = 0x400,  // << operator
    P_ALL = 0x7FFF,
};

// These values are the controller numbers and also index k_ctls and the word tables in ctl and
// register_ctls. All of them have to keep the same order.
enum { C_VOLUME, C_PANNING, C_RATE, C_POLY, C_CHANNELS, C_IN_OP, C_IN_WAVE, C_SMOOTH, C_NOISE_FILTER };

const tembra_fx_type k_type = {
    "FMX",
    "5-operator Frequency Modulation (FM) Synthesizer.\nLocal controllers: Panning",
    "5-операторный синтезатор на основе алгоритма частотной модуляции (FM).\nЛокальные контроллеры: Панорама",
    "#009BFF", sizeof(fmx_data), 1, 2, TEMBRA_GENERATOR | TEMBRA_EFFECT, 0,
};

// The positions match k_rates. The seventh choice, native, has no entry there and is handled apart
// in apply_pending.
constexpr const char* k_rate_names = "8000;11025;16000;22050;32000;44100;native";
constexpr int32_t k_rates[6] = {8000, 11025, 16000, 22050, 32000, 44100};

// The module-wide controllers 0..8 and 118.
const tembra_fx_ctl k_ctls[] = {
    {80, -1, "", 0, 32768, 16384, 0, -1, 0, 0, 0},
    {85, -1, "", 0, 256, 128, 0, 128, 0, -128, 0},
    {317, -1, k_rate_names, 0, 6, 5, 1, -1, 1, 0, 0},
    {90, 58, nullptr, 1, 32, 4, 1, -1, 1, 0, 0},
    {98, 2, nullptr, 0, 1, 0, 1, -1, 1, 0, 0},
    {462, -1, "", 0, 5, 0, 1, -1, 2, 0, 0},
    {463, 51, nullptr, 0, 2, 0, 1, -1, 2, 0, 0},
    {439, 45, nullptr, 0, 3, 2, 1, -1, 3, 0, 0},
    {464, -1, "", 0, 32768, 32768, 0, -1, 3, 0, 0},
};
const tembra_fx_ctl k_env_gain = {472, -1, "1/1000", 0, 8000, 1000, 0, 1000, 3, 0, 0};

// Per-operator rows (group: rows 0..12 in 4, the rest in 5).
const tembra_fx_ctl k_rows[FMX_ROWS] = {
    {80, -1, "", 0, 32768, 32768, 0, -1, 4, 0, 0},
    {87, 63, nullptr, 0, 10000, 100, 0, -1, 4, 0, 2},
    {88, 63, nullptr, 0, 10000, 100, 0, -1, 4, 0, 2},
    {94, -1, "", 0, 32768, 16384, 0, -1, 4, 0, 0},
    {89, 63, nullptr, 0, 10000, 100, 0, -1, 4, 0, 2},
    {432, 41, nullptr, 0, 11, 0, 1, -1, 4, 0, 0},
    {433, 41, nullptr, 0, 11, 0, 1, -1, 4, 0, 0},
    {434, 41, nullptr, 0, 11, 0, 1, -1, 4, 0, 0},
    {92, 46, nullptr, 0, 2, 0, 1, -1, 4, 0, 0},
    {93, 0, nullptr, 0, 1, 0, 1, -1, 4, 0, 0},
    {452, -1, "", 0, 256, 128, 0, 128, 4, -128, 0},
    {453, -1, "", 0, 256, 128, 0, 128, 4, -128, 0},
    {454, -1, "", 0, 256, 192, 0, 192, 4, -128, 0},
    {84, 52, nullptr, 0, 9, 6, 1, -1, 5, 0, 0},
    {118, -1, "", 0, 32768, 0, 0, -1, 5, 0, 0},
    {271, -1, "", 0, 32768, 0, 0, -1, 5, 0, 0},
    {455, -1, "1/1000", 0, 32000, 1000, 0, 1000, 5, 0, 2},
    {457, 71, nullptr, 0, 16384, 8192, 0, 8192, 5, -8192, 0},
    {460, -1, "", 0, 32768, 0, 0, -1, 5, 0, 0},
    {138, -1, "", 0, 32768, 0, 0, -1, 5, 0, 2},
    {229, 24, nullptr, 0, 11, 0, 1, -1, 5, 0, 0},
    {459, -1, "", 0, 31, 0, 1, -1, 5, 0, 0},
};
// Bit 0 of an output mode sends to the mix, bit j to the operator with index 5 - j. Operator 1 can
// reach the mix and four later operators, hence 31; operator 4 can reach the mix and operator 5,
// hence 3. The default of 2 makes operator 4 modulate operator 5 without being heard itself.
constexpr int32_t k_output_mode_max[4] = {31, 15, 7, 3};
constexpr int32_t k_output_mode_def[4] = {0, 0, 0, 2};

int32_t ctl(const fmx_data* d, int n) {
    const int32_t* w[] = {&d->volume,    &d->panning,           &d->sample_rate,       &d->polyphony,  &d->channels,
                          &d->input_to_operator, &d->input_to_waveform, &d->adsr_smooth, &d->noise_filter};
    return tembra_fx_ctl_value(k_ctls[n], *w[n]);
}

// The last operator has no later one to feed, so its mode is fixed at 1, the mix. The others are
// clamped to the bits that point at later operators.
int32_t output_mode(const fmx_data* d, int op) {
    return op == FMX_OPS - 1 ? 1 : std::clamp(d->op_params[op][FMX_OUTPUT_MODE], 0, k_output_mode_max[op]);
}

int poly(const fmx_data* d) { return ctl(d, C_POLY); }

// The value names come from the text table if the row has an index for them, otherwise from the
// unit string. When registration gives a negative number there is no controller to set an offset
// or flags on.
void register_ctl(int slot, tembra_net* net, const tembra_fx_ctl& c, const char* name, int32_t max, int32_t def,
                  int32_t* word) {
    const char* values = c.values >= 0 ? tembra_text(c.values) : c.unit;
    const int n = tembra_register_ctl(slot, name, values, c.min, max, def, c.type, word, c.normal, c.group, net);
    if (n < 0) return;
    if (c.show_offset) tembra_set_ctl_offset(slot, n, c.show_offset, net);
    if (c.flags) tembra_set_ctl_flags(slot, n, c.flags, net);
}

void register_ctls(int slot, fmx_data* d, tembra_net* net) {
    tembra_alloc_ctls(slot, k_ctl_count, net);
    int32_t* words[] = {&d->volume,           &d->panning,           &d->sample_rate, &d->polyphony,   &d->channels,
                        &d->input_to_operator, &d->input_to_waveform, &d->adsr_smooth, &d->noise_filter};
    for (int i = 0; i < int(std::size(k_ctls)); i++)
        register_ctl(slot, net, k_ctls[i], tembra_text(k_ctls[i].name), k_ctls[i].max, k_ctls[i].def, words[i]);
    // The names are built first and kept in op_ctl_names, which owns them until TEMBRA_CMD_CLOSE
    // frees them. The last operator gets an output mode name too, though no controller uses it.
    for (int k = 0; k < FMX_OPS; k++)
        for (int r = 0; r < FMX_ROWS; r++) {
            char name[64];
            std::snprintf(name, sizeof name, "%d %s", k + 1, tembra_text(k_rows[r].name));
            d->op_ctl_names[k][r] = tmem_strdup(name);
        }
    // Rows form the outer loop, so the controller number is 9 + row * 5 + operator. set_ctl undoes
    // exactly this sum; swapping the loops would send changes to the wrong operator and row.
    for (int r = 0; r < FMX_ROWS - 1; r++)
        for (int k = 0; k < FMX_OPS; k++) {
            const int32_t def = r == FMX_SUSTAIN && k == FMX_OPS - 1 ? 1 : k_rows[r].def;
            register_ctl(slot, net, k_rows[r], d->op_ctl_names[k][r], k_rows[r].max, def, &d->op_params[k][r]);
        }
    // Registered apart from the other rows because the range and the default depend on the
    // operator, and the last operator is left out.
    for (int k = 0; k < FMX_OPS - 1; k++)
        register_ctl(slot, net, k_rows[FMX_OUTPUT_MODE], d->op_ctl_names[k][FMX_OUTPUT_MODE], k_output_mode_max[k],
                     k_output_mode_def[k], &d->op_params[k][FMX_OUTPUT_MODE]);
    register_ctl(slot, net, k_env_gain, tembra_text(k_env_gain.name), k_env_gain.max, k_env_gain.def,
                 &d->envelope_gain);
    d->op_params[FMX_OPS - 1][FMX_OUTPUT_MODE] = 1;
}

// Sustain level, curves, sustain mode and pedal of operator k into a voice's envelope.
void env_params(fmx_data* d, fmx_voice* v, int k) {
    tembra_envelope& e = v->ops[k].env;
    e.sustain = fmx_param(d, k, FMX_SUSTAIN_LEVEL);
    e.r.first_curve = uint8_t(fmx_param(d, k, FMX_ATTACK_CURVE));
    e.decay_curve = uint8_t(fmx_param(d, k, FMX_DECAY_CURVE));
    e.release_curve = uint8_t(fmx_param(d, k, FMX_RELEASE_CURVE));
    e.sustain_mode = uint8_t(fmx_param(d, k, FMX_SUSTAIN));
    e.pedal = uint8_t(fmx_param(d, k, FMX_PEDAL));
}

template <class F>
void each_playing(fmx_data* d, F f) {
    for (int v = 0; v < poly(d); v++)
        if (d->voices[v].playing) f(&d->voices[v]);
}

// Input samples of the span hold data from frame in_start on.
int16_t in_sample(const tembra_module* m, int i) {
    const int at = m->span_pos + i;
    return (!m->in[0] || at < m->in_start[0]) ? int16_t(0) : m->in[0][at];
}

// Everything a controller can ask for later - the input and capture
// buffers, a resampler and its input buffers at their longest (the
// internal rate never exceeds the net's) - is made with the module, so a
// controller change never allocates on the sound thread.
void alloc_buffers(int slot, fmx_data* d, tembra_net* net) {
    const int32_t b = std::max(net->max_block, 1);
    if (!d->input_buf) {
        // A block of input stretches onto at most a block (plus the
        // resampler's lead).
        d->input_len = b + 8;
        d->input_buf = static_cast<int16_t*>(tmem_new(uint32_t(d->input_len) * 2, "tembra_fm2"));
    }
    if (!d->capture_buf) d->capture_buf = static_cast<int16_t*>(tmem_new(uint32_t(b) * 2, "tembra_fm2"));
    if (!d->resampler) d->resampler = tembra_resampler_new(net, slot, net->rate, net->rate, 0, 0);
    tembra_resampler_input_buf(d->resampler, 0);
    tembra_resampler_input_buf(d->resampler, 1);
}

// The order of the steps matters: the rate comes first because the noise coefficient is computed
// from render_rate. Values of voices that aren't playing can be skipped although their flags are
// cleared, since note_on computes increments, levels and envelope settings afresh.
void apply_pending(int slot, fmx_data* d, tembra_net* net) {
    const int32_t p = d->pending;
    tembra_module* m = tembra_get_module(slot, net);
    if (p & P_CHANNELS) {
        const int want = ctl(d, C_CHANNELS) ? 2 : 1;
        if (m && m->out_channels != want) tembra_set_output_channels(want, slot, net);
    }
    if (p & P_RATE) {
        const int opt = ctl(d, C_RATE);
        // A rate above the net's would render more frames than a block.
        const int32_t want = std::min(opt == 6 ? net->rate : k_rates[opt], net->rate);
        const bool changed = want != d->render_rate;
        d->render_rate = want;
        d->resampling = want != net->rate;
        if (d->resampling) {
            if (!d->resampler)
                d->resampler = tembra_resampler_new(net, slot, want, net->rate, 0, 0);
            else if (d->resampler->src_rate != want)
                tembra_resampler_init(d->resampler, want, net->rate, 0, 0);
            tembra_resampler_input_buf(d->resampler, 0);
            tembra_resampler_input_buf(d->resampler, 1);
        }
        if (changed) {
            d->smooth = tembra_smooth_pair(want);
            if (!d->silent) each_playing(d, [d](fmx_voice* v) { fmx_voice_increments(d, v); });
            // Idle voices take the new envelope rate as well, so that a note started later on any
            // of them finds it in place.
            for (fmx_voice& v : d->voices)
                for (fmx_op& op : v.ops) tembra_envelope_set_rate(&op.env, want);
        }
    }
    if ((p & P_PITCH) && !d->silent) each_playing(d, [d](fmx_voice* v) { fmx_voice_increments(d, v); });
    if (p & P_SMOOTH)
        for (fmx_voice& v : d->voices)
            for (fmx_op& op : v.ops) op.env.r.smooth = uint8_t(ctl(d, C_SMOOTH));
    if (p & P_NOISE) d->noise_coef = fmx_noise_coef(ctl(d, C_NOISE_FILTER), d->render_rate);
    if (!d->silent) {
        const int32_t env_ops = (p >> 5) & 31;
        // The envelope branch already recomputes the level, so operators flagged for both are
        // removed here. With p = 0x420, env_ops is 1 and level_ops becomes 0, and operator 1 is
        // handled once.
        const int32_t level_ops = ((p >> 10) & 31) & ~env_ops;
        each_playing(d, [&](fmx_voice* v) {
            for (int k = 0; k < FMX_OPS; k++) {
                if (env_ops & (1 << k)) {
                    fmx_op_level(d, v, k);
                    fmx_env_times(d, v, k);
                    env_params(d, v, k);
                } else if (level_ops & (1 << k)) {
                    fmx_op_level(d, v, k);
                }
            }
        });
    }
    d->pending = 0;
}

// Reads chunk 0 as little-endian floats, at most 256 of them, where 0.5 becomes 2048. A shorter
// chunk leaves the remaining points at 0, and without a chunk the waveform stays as it is.
// custom_waveform_set isn't touched, so a waveform that was merely loaded isn't written again on
// save.
void load_waveform(int slot, fmx_data* d, tembra_net* net) {
    uint32_t size = 0;
    const auto* c = static_cast<const uint8_t*>(tembra_get_chunk(slot, 0, net));
    if (!c || tembra_get_chunk_info(slot, 0, net, &size, nullptr, nullptr) != 0) return;
    const uint32_t n = std::min<uint32_t>(size / 4, 256);
    std::fill(std::begin(d->custom_waveform), std::end(d->custom_waveform), int16_t(0));
    for (uint32_t i = 0; i < n; i++)
        d->custom_waveform[i] = tembra_fx_low16(double(std::bit_cast<float>(tbytes_get_le32(c + 4 * i))) * 4096.0);
}

void save_waveform(int slot, fmx_data* d, tembra_net* net) {
    if (!d->custom_waveform_set) return;
    // A waveform of zeros is stored as no chunk at all, which also drops an earlier chunk that
    // would otherwise come back on the next load.
    if (std::all_of(std::begin(d->custom_waveform), std::end(d->custom_waveform), [](int16_t s) { return s == 0; })) {
        tembra_remove_chunk(slot, 0, net);
        return;
    }
    auto* c = static_cast<uint8_t*>(tembra_resize_chunk(slot, 0, k_waveform_bytes, nullptr, 1, net));
    if (!c) return;
    for (int i = 0; i < 256; i++)
        tbytes_put_le32(c + 4 * i, std::bit_cast<uint32_t>(float(d->custom_waveform[i]) * (1.0f / 4096.0f)));
}

// Copies points between the caller's floats and the waveform, in the same 4096 scale as the chunk.
// The event's offset carries the number of points; 0, a negative number or anything above 255
// means all 256. The result is the number copied, or 0 for a curve other than 0 or a null pointer.
intptr_t curve(const tembra_event* e, fmx_data* d, bool write) {
    if (e->id != 0 || !e->ptr) return 0;
    int n = e->offset;
    if (n <= 0 || n > 255) n = 256;
    float* p = static_cast<float*>(e->ptr);
    for (int i = 0; i < n; i++) {
        if (write)
            d->custom_waveform[i] = tembra_fx_low16(double(p[i]) * 4096.0);
        else
            p[i] = float(d->custom_waveform[i]) * (1.0f / 4096.0f);
    }
    if (write) d->custom_waveform_set = 1;
    return n;
}

// Linear read of the capture at p (1/32768 frames).
int32_t capture_at(const int16_t* buf, int32_t len, int64_t p) {
    const int64_t i = p >> 15, f = p & 32767;
    const int32_t a = buf[i], b = i + 1 < len ? buf[i + 1] : a;
    return int32_t((b * f + a * (32768 - f)) / 32768);
}

// Turns the capture into one cycle that loops without a step. The 256 points cross half the
// capture: one read starts at frame 0 and fades in, the other starts in the middle and fades out.
// The cycle so begins at the middle and ends just before it. With len 1024 the step is 65536, two
// frames, and point 128 is half of frame 256 plus half of frame 768.
void build_waveform(fmx_data* d, int32_t len) {
    const int64_t step = int64_t(len) * 64;
    for (int j = 0; j < 256; j++) {
        int32_t s = capture_at(d->capture_buf, len, j * step) * j / 256;
        s += capture_at(d->capture_buf, len, (int64_t(len) << 14) + j * step) * (256 - j) / 256;
        d->custom_waveform[j] = int16_t(s);
    }
    d->custom_waveform_set = 1;
}

// capture_pos equal to len means full or not armed. Mode 1 fills the buffer once and stays there
// until set_ctl rearms it; mode 2 starts over after each waveform. Render calls this before it
// looks at the voices, so capturing goes on while no note plays.
void capture(tembra_module* m, fmx_data* d, tembra_net* net) {
    const int mode = ctl(d, C_IN_WAVE);
    const int32_t len = net->max_block;
    if (mode == 0 || !d->capture_buf || len <= 0) return;
    // Init leaves capture_pos at the full mark, so without this restart mode 2 would not begin
    // unless a controller event had rearmed it.
    if (mode == 2 && d->capture_pos >= len) d->capture_pos = 0;
    for (int i = 0; i < m->span_len && d->capture_pos < len; i++) {
        d->capture_buf[d->capture_pos++] = in_sample(m, i);
        if (d->capture_pos < len) continue;
        build_waveform(d, len);
        if (mode == 1) break;
        d->capture_pos = 0;
    }
}

// Spreads the span's input over the r frames rendered at the internal rate, with linear
// interpolation. Without input data in the span, the buffer is filled with zeros so that old input
// isn't heard again.
void stretch_input(tembra_module* m, fmx_data* d, int r) {
    const int f = m->span_len;
    if (!m->in[0] || m->in_start[0] >= m->span_pos + f) {
        std::fill_n(d->input_buf, r, int16_t(0));
        return;
    }
    // The step is in 1/32768 frames. For f = 96 and r = 48 it is 65536, so output frame 1 reads
    // input frame 2.
    const int64_t step = (int64_t(f) << 15) / r;
    for (int i = 0; i < r; i++) {
        const int64_t p = i * step;
        // a stays below f, since i is below r and the step is rounded down; b is held at the last
        // frame of the span.
        const int a = int(p >> 15), b = std::min(a + 1, f - 1);
        const int64_t fr = p & 32767;
        d->input_buf[i] = int16_t((fr * in_sample(m, b) + (32768 - fr) * in_sample(m, a)) >> 15);
    }
}

// Sends operator k's buffer to every destination in its mode. With k = 0 and mode 5, bits 0 and 2
// are set, so the sound goes to out and to op_bufs[3]. The loop bound keeps destinations above k,
// whose turn is still to come.
void route(fmx_data* d, int k, int16_t* out, int n) {
    const int bit = 1 << k;
    const int32_t mode = output_mode(d, k);
    for (int j = 0; j <= FMX_OPS - 1 - k; j++) {
        if (!(mode & (1 << j)) || !(d->filled_mask & bit)) continue;
        const int dest_bit = j == 0 ? 1 << 5 : 1 << (5 - j);
        int16_t* dest = j == 0 ? out : d->op_bufs[5 - j];
        // The first sound to reach a destination overwrites whatever an earlier chunk or voice
        // left there, and later ones are added. That is why filled_mask has to be cleared for
        // every chunk.
        if (!(d->filled_mask & dest_bit)) {
            std::memcpy(dest, d->op_bufs[k], size_t(n) * 2);
            d->filled_mask |= dest_bit;
        } else {
            for (int i = 0; i < n; i++) dest[i] = int16_t(dest[i] + d->op_bufs[k][i]);
        }
    }
}

// Renders r frames of voice v into out; the frames that sound.
int render_voice(fmx_data* d, fmx_voice* v, int16_t* out, int r, int32_t* activity) {
    const int in_op = ctl(d, C_IN_OP);
    int pos = 0;
    while (pos < r) {
        const int n = std::min(FMX_CHUNK, r - pos);
        d->filled_mask = 0;
        // The input takes the place of a signal routed from an earlier operator: it lies in the
        // chosen operator's buffer before any operator runs, and the filled bit makes later
        // signals add to it.
        if (in_op > 0 && d->input_buf) {
            std::memcpy(d->op_bufs[in_op - 1], d->input_buf + pos, size_t(n) * 2);
            d->filled_mask = 1 << (in_op - 1);
        }
        int m = 0;
        for (int k = 0; k < FMX_OPS; k++) {
            const int32_t mode = output_mode(d, k);
            // An operator without a destination is skipped whole, so its envelope doesn't advance
            // either.
            if (mode == 0) continue;
            d->env_result = tembra_envelope_render(&v->ops[k].env, d->env_buf, n, &d->env_frames);
            fmx_render_operator(d, v, k, n);
            const int bit = 1 << k;
            // An envelope result of 0 clears the operator's bit, so route passes nothing on, not
            // even modulation that was waiting in the buffer.
            if (d->env_result == 0) {
                d->filled_mask &= ~bit;
            } else if (d->filled_mask & bit) {
                int16_t* b = d->op_bufs[k];
                // An envelope value of 4096 is full level: a sample of 1000 at 2048 becomes 500.
                for (int i = 0; i < n; i++) b[i] = int16_t(b[i] * d->env_buf[i] / 4096);
            }
            route(d, k, out + pos, n);
            // Just the operators heard in the mix decide how long the voice lasts. The last
            // operator is among them whatever the controllers say; a modulator that rings on can't
            // keep a voice alive.
            if (mode & 1) m = std::max(m, d->env_frames);
        }
        if (!(d->filled_mask & (1 << 5))) std::fill_n(out + pos, n, int16_t(0));
        // Fewer sounding frames than the chunk holds means every audible envelope has run out, so
        // the voice is given up. If part of the chunk sounded, the loop goes on and the next
        // chunk, with m = 0, ends it.
        if (m < n) {
            v->id = -1;
            v->playing = 0;
            if (m == 0) {
                // The smoothers outlive this call, and the last voice's state is where the next
                // render begins. They are stepped over the frames left out here, so that a voice
                // ending early doesn't hold back a ramp.
                for (int i = pos + n; i < r; i++)
                    for (int k = 0; k < FMX_OPS; k++) {
                        tembra_smooth_step(&d->feedback_smooth[k], fmx_param(d, k, FMX_FEEDBACK), d->smooth);
                        tembra_smooth_step(&d->selfmod_smooth[k], fmx_param(d, k, FMX_SELF_MOD), d->smooth);
                    }
                return pos;
            }
        }
        pos += n;
        *activity |= d->filled_mask;
    }
    return r;
}

intptr_t render(int slot, fmx_data* d, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    if (d->pending) apply_pending(slot, d, net);
    capture(m, d, net);
    const int channels = std::clamp(m->out_channels, 1, 2);
    if (!m->out[channels - 1]) return 0;  // a net without channel buffers
    const bool resampled = d->resampling && d->resampler;
    int16_t* rs_in[2] = {nullptr, nullptr};
    int16_t* target[2] = {m->out[0], m->out[1]};
    int to = m->span_pos;
    int r = m->span_len;
    // The voices render into the resampler's input buffers, behind its history, and r becomes the
    // number of frames at the internal rate. Positions then count from 0 instead of from the span.
    if (resampled) {
        for (int c = 0; c < 2; c++) rs_in[c] = tembra_resampler_input_buf(d->resampler, c);
        if (!rs_in[0] || !rs_in[1]) return 0;
        r = std::min(tembra_resampler_set_pos(d->resampler, 0, m->span_len), net->max_block);
        for (int c = 0; c < 2; c++) target[c] = rs_in[c] + 2 + d->resampler->hist_len;
        to = 0;
    }
    int result = 0;
    int32_t activity = 0;
    if (r > 0 && !d->silent) {
        if (ctl(d, C_IN_OP) != 0 && d->input_buf) stretch_input(m, d, std::min(r, d->input_len));
        tembra_smoother fb[FMX_OPS], sm[FMX_OPS];
        // Every voice must hear the same feedback and self-modulation ramp, so the state before
        // the first voice is kept and put back ahead of each one. Otherwise the ramp would advance
        // once per voice.
        std::copy_n(d->feedback_smooth, FMX_OPS, fb);
        std::copy_n(d->selfmod_smooth, FMX_OPS, sm);
        // Assumed silent until a playing voice is found. When the last voice ends, the next render
        // finds none and leaves the flag set, and later renders skip the voices until note_on
        // clears it.
        d->silent = 1;
        const int32_t vol = ctl(d, C_VOLUME), pan = ctl(d, C_PANNING);
        for (int vi = 0; vi < poly(d); vi++) {
            fmx_voice& v = d->voices[vi];
            if (!v.playing) continue;
            v.fresh = 0;
            d->silent = 0;
            // The first voice finds result 0 and renders straight into the last channel's buffer,
            // saving a copy. Once the target holds mixed sound, a voice goes to the temporary
            // buffer and is added from there.
            int16_t* buf = (result == 0 || result == 2) ? target[channels - 1] + to : tembra_get_temp_buf(slot, net, 0);
            if (!buf) continue;
            std::copy_n(fb, FMX_OPS, d->feedback_smooth);
            std::copy_n(sm, FMX_OPS, d->selfmod_smooth);
            const int valid = render_voice(d, &v, buf, r, &activity);
            // Both pannings have their centre at 128. With the module at 128 and the voice at 192,
            // the sum is 192, passed on as 49152.
            const int vpan = std::clamp(pan + v.voice_pan - 128, 0, 256) * 256;
            result = tembra_volume_pan_out(result, target, channels, to, r, buf, nullptr, valid, vol, vpan,
                                           &v.out_state, &d->smooth, d->render_rate);
        }
    }
    // The comparison is with shown_ops, not with the value stored last, so change_counter keeps
    // rising with each render until shown_ops has caught up.
    if (activity != tembra_shared(d->shown_ops).load(std::memory_order_relaxed)) {
        tembra_shared(d->active_ops).store(activity, std::memory_order_relaxed);
        tembra_shared(m->change_counter).fetch_add(1, std::memory_order_relaxed);
    }
    if (resampled) result = tembra_resampler_render(d->resampler, result, rs_in, m->out, channels, m->span_pos);
    return result;
}

// Starts the release stage but leaves playing and the id alone. The voice sounds on until
// render_voice finds its audible envelopes finished.
void release(fmx_voice* v) {
    v->key_down = 0;
    for (fmx_op& op : v->ops) tembra_envelope_release(&op.env);
}

// Pitch and velocity have to be in the voice before the levels and envelope times are computed
// from it. A change still pending at this point is applied to the new voice by the next render, as
// playing is set and silent cleared.
intptr_t note_on(const tembra_event* e, fmx_data* d) {
    const bool was_silent = d->silent;
    const int vi = tembra_gen_note_voice(
        was_silent, &d->next_voice, d->voices, FMX_VOICES, poly(d), e->id,
        [d](int i) {
            const fmx_voice& o = d->voices[i];
            return tembra_gen_state(o.playing, o.fresh, o.id < 0 || !o.key_down);
        },
        [](fmx_voice* old) {
            release(old);
            old->id = -1;
        });
    fmx_voice& v = d->voices[vi];
    v.pitch = e->pitch;
    fmx_voice_increments(d, &v);
    v.velocity = int16_t(e->arg2);
    v.id = e->id;
    if (!v.playing)
        for (fmx_op& op : v.ops) tembra_envelope_idle(&op.env);
    v.out_state.jump = 1;
    // Phases restart below, which would make a jump in a voice that still sounds. Declicking is
    // asked for if at least one operator in use has an attack time.
    if (v.playing)
        for (int k = 0; k < FMX_OPS; k++)
            if (fmx_param(d, k, FMX_ATTACK) != 0 && output_mode(d, k) != 0) v.out_state.declick = 1;
    v.voice_pan = 128;
    v.playing = 1;
    v.key_down = 1;
    v.fresh = 1;
    for (int k = 0; k < FMX_OPS; k++) {
        fmx_op& op = v.ops[k];
        op.last_out = 0;
        op.phase = uint32_t(fmx_param(d, k, FMX_PHASE)) * 512;
        fmx_op_level(d, &v, k);
        fmx_env_times(d, &v, k);
        env_params(d, &v, k);
        tembra_env_reset(&op.env.r);
    }
    // From silence the smoothers start at the controller values, so the first note has no ramp
    // from old ones. While other voices sound they are left alone, because those voices share
    // them.
    if (was_silent)
        for (int k = 0; k < FMX_OPS; k++) {
            d->feedback_smooth[k] = {fmx_param(d, k, FMX_FEEDBACK), 0};
            d->selfmod_smooth[k] = {fmx_param(d, k, FMX_SELF_MOD), 0};
        }
    d->silent = 0;
    return 1;
}

// Runs before the network stores the new value, so it mostly just flags what to recompute.
// Controllers without a branch, such as volume or output mode, are read directly while rendering.
void set_ctl(int slot, const tembra_event* e, fmx_data* d, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    const int n = e->arg1;
    if (n >= k_first_op_ctl && n < k_env_gain_ctl) {
        // Number 17 gives 8 after the subtraction, so k = 3 and r = 1: the second row of operator
        // 4.
        const int k = (n - k_first_op_ctl) % FMX_OPS, r = (n - k_first_op_ctl) / FMX_OPS;
        if (r <= FMX_ENV_KEY_SCALING) {
            d->pending |= P_ENV << k;
        } else if (r <= FMX_VEL_SENS) {
            d->pending |= P_LEVEL << k;
        } else if (r == FMX_PHASE) {
            // Sounding notes move by the change in phase instead of jumping to the new start. The
            // value is set for a moment to learn what will be stored, then put back. A lower phase
            // gives a difference that wraps around in 32 bits, and adding it moves the phase
            // backwards.
            const int32_t old = d->op_params[k][FMX_PHASE];
            tembra_set_ctl_value(m, e);
            const uint32_t diff = uint32_t(d->op_params[k][FMX_PHASE] - old) * 512;
            d->op_params[k][FMX_PHASE] = old;  // the network stores it after this
            if (!d->silent) each_playing(d, [&](fmx_voice* v) { v->ops[k].phase += diff; });
        } else if (r == FMX_FREQ_MUL || r == FMX_CONST_PITCH) {
            d->pending |= P_PITCH;
        }
        return;
    }
    switch (n) {
    // The noise coefficient depends on the render rate, so it is recomputed along with it.
    case C_RATE: d->pending |= P_RATE | P_NOISE; break;
    case C_CHANNELS: d->pending |= P_CHANNELS; break;
    case C_SMOOTH: d->pending |= P_SMOOTH; break;
    case C_NOISE_FILTER: d->pending |= P_NOISE; break;
    case k_env_gain_ctl: d->pending |= P_LEVEL * 31; break;
    case C_IN_WAVE:
        // Switching off parks the position at the full mark. Any other value restarts a finished
        // capture, while one in progress carries on.
        if (e->arg2 == 0)
            d->capture_pos = net->max_block;
        else if (d->capture_pos >= net->max_block)
            d->capture_pos = 0;
        break;
    default: break;
    }
}

}  // namespace

int32_t fmx_param(const fmx_data* d, int op, int row) {
    if (row == FMX_OUTPUT_MODE) return output_mode(d, op);
    return tembra_fx_ctl_value(k_rows[row], d->op_params[op][row]);
}

intptr_t tembra_fmx(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer = 0;
    // Questions about the module type are answered before the data is looked at, so they work
    // without an instance.
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    fmx_data* d = static_cast<fmx_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        register_ctls(slot, d, net);
        for (fmx_voice& v : d->voices) v.id = -1;
        d->silent = 1;
        // Smoothing is left out because setup writes it into each envelope itself, after
        // tembra_envelope_init.
        d->pending = P_ALL & ~P_SMOOTH;
        d->base_wavetable = tembra_get_base_wavetable();
        d->capture_pos = net->max_block;
        tembra_get_temp_buf(slot, net, 0);
        if (net->rate < 44100) tlog_printf("FM2: WRONG SAMPLING RATE!\n");
        return 1;
    case TEMBRA_CMD_SETUP_FINISHED:
        alloc_buffers(slot, d, net);
        // Has to come before the envelopes are initialised, as they take the render_rate worked
        // out here.
        apply_pending(slot, d, net);
        for (int vi = 0; vi < FMX_VOICES; vi++) {
            fmx_voice& v = d->voices[vi];
            v.playing = 0;
            v.id = -1;
            // Slot and voice number enter the seed, so voices set up in the same millisecond still
            // start from different noise.
            v.seed = ttime_ms() + uint32_t(pseudo_random_global()) + 3u * uint32_t(slot) + 7u * uint32_t(vi);
            for (fmx_op& op : v.ops) {
                tembra_envelope_init(&op.env, 1, d->render_rate);
                for (int16_t& pt : op.noise_pts) {
                    v.seed = v.seed * 1103515245u + 12345u;
                    // The upper half is used because the low bits of such a generator repeat after
                    // short periods.
                    pt = int16_t(v.seed >> 16);
                }
                op.env.r.smooth = uint8_t(ctl(d, C_SMOOTH));
            }
        }
        load_waveform(slot, d, net);
        return 1;
    case TEMBRA_CMD_BEFORE_SAVE: save_waveform(slot, d, net); return 1;
    case TEMBRA_CMD_CLEAN:
        for (fmx_voice& v : d->voices) {
            v.playing = 0;
            v.id = -1;
        }
        d->silent = 1;
        tembra_resampler_reset(d->resampler);
        return 1;
    case TEMBRA_CMD_RENDER: return d->base_wavetable ? render(slot, d, net) : 0;
    case TEMBRA_CMD_NOTE_ON: return d->base_wavetable ? note_on(e, d) : 0;
    case TEMBRA_CMD_VOICE_CTL:
        // Panning sent to one note moves that voice alone: 16384 >> 7 is 128, the centre. If no
        // voice has the id, the event is treated like an ordinary controller change.
        if (!d->silent && poly(d) >= 1 && e->arg1 == C_PANNING)
            if (fmx_voice* v = tembra_gen_find(d->voices, poly(d), e->id)) {
                v->voice_pan = e->arg2 >> 7;
                return 1;
            }
        set_ctl(slot, e, d, net);
        return 0;
    case TEMBRA_CMD_CTL: set_ctl(slot, e, d, net); return 0;
    case TEMBRA_CMD_CLOSE:
        tembra_resampler_free(d->resampler);
        d->resampler = nullptr;
        for (auto& row : d->op_ctl_names)
            for (char*& name : row) {
                tmem_free(name);
                name = nullptr;
            }
        tmem_free(d->input_buf);
        tmem_free(d->capture_buf);
        d->input_buf = d->capture_buf = nullptr;
        // Render and note-on test this pointer, so clearing it makes both answer 0 from here on.
        d->base_wavetable = nullptr;
        return 1;
    case TEMBRA_CMD_READ_CURVE: return curve(e, d, false);
    case TEMBRA_CMD_WRITE_CURVE: return curve(e, d, true);
    case TEMBRA_CMD_NOTE_SHIFT: {
        // The last operator always sounds: at a multiplier of 1000 it
        // keeps to the scale; at a constant pitch it follows no note.
        const int op = FMX_OPS - 1;
        const int32_t mul = fmx_param(d, op, FMX_FREQ_MUL);
        if (fmx_param(d, op, FMX_CONST_PITCH) != 8192 || mul <= 0) return 0;
        // The unit is 3072 to the octave. A multiplier of 2000 gives 3072, 500 gives -3072 and
        // 1500 gives 1797; 0 has no logarithm and was turned away above.
        return intptr_t(std::lround(3072.0 * std::log2(mul / 1000.0)));
    }
    default: break;
    }
    // The commands below act on sounding voices, so there is nothing for them to do while the
    // module is silent.
    if (d->silent) return 0;
    switch (e->command) {
    case TEMBRA_CMD_PITCH:
        if (fmx_voice* v = tembra_gen_find(d->voices, poly(d), e->id)) {
            v->pitch = e->pitch;
            v->velocity = int16_t(e->arg2);
            fmx_voice_increments(d, v);
            for (int k = 0; k < FMX_OPS; k++) {
                fmx_op_level(d, v, k);
                fmx_env_times(d, v, k);
            }
        }
        return 1;
    case TEMBRA_CMD_VELOCITY:
        if (fmx_voice* v = tembra_gen_find(d->voices, poly(d), e->id)) {
            v->velocity = int16_t(e->arg2);
            for (int k = 0; k < FMX_OPS; k++) fmx_op_level(d, v, k);
        }
        return 1;
    case TEMBRA_CMD_SAMPLE_OFFSET:
    case TEMBRA_CMD_SAMPLE_OFFSET_FRACTION: {
        // The same scale of 512 as the phase controller, but one phase for all operators,
        // replacing their separate start phases.
        const uint32_t phase = tembra_event_word(*e) << 9;
        for (int vi = 0; vi < poly(d); vi++)
            if (d->voices[vi].id == e->id)
                for (fmx_op& op : d->voices[vi].ops) op.phase = phase;
        return 1;
    }
    case TEMBRA_CMD_NOTE_OFF:
        // Searches all voices, not just those within the polyphony, so a note started before the
        // polyphony was lowered still gets its release.
        if (fmx_voice* v = tembra_gen_find(d->voices, FMX_VOICES, e->id)) release(v);
        return 1;
    case TEMBRA_CMD_ALL_NOTES_OFF:
        for (fmx_voice& v : d->voices) {
            release(&v);
            v.id = -1;
        }
        return 1;
    default: return 0;
    }
}
