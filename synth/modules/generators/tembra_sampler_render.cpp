// Sampler render: the preview voice and the voices in segments bounded by
// ticks and sub-steps; per frame only the fetch, interpolation and scaling,
// per tick the envelopes, gains, vibrato and pitch.
#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tmem.h"
#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/project/zintra.h"

namespace {

uint8_t* chunk(int slot, int n, tembra_net* net) { return static_cast<uint8_t*>(tembra_get_chunk(slot, n, net)); }

// What one voice plays, read from the slot's header and frames each
// segment (the instrument may change between blocks).
struct sample_view : sampler_sample_run {
    // Both are raw header bytes; in gains_at_tick a volume of 64 is unity and a panning of 128 is
    // the centre.
    int32_t volume, panning;
};

// Callers must stop the voice when this returns false, since s may then be only partly filled. It
// fails on a slot number out of range, a missing chunk or a format without a frame size.
bool view_of(int slot, const sampler_voice& v, tembra_net* net, sample_view& s) {
    if (v.slot < 0 || v.slot >= SAMPLER_SLOTS) return false;
    const uint8_t* h = chunk(slot, sampler_info_chunk(v.slot), net);
    const uint8_t* data = chunk(slot, sampler_data_chunk(v.slot), net);
    uint32_t size = 0;
    if (!h || !data || tembra_get_chunk_info(slot, sampler_data_chunk(v.slot), net, &size, nullptr, nullptr) != 0)
        return false;
    const uint8_t flags = sampler_shared_byte(h + SS_FLAGS);
    const int bps = sampler_format_bytes(flags);
    if (bps == 0) return false;
    s.data = data;
    s.format = (flags >> SAMPLER_FORMAT_SHIFT) & 3;
    s.channels = (flags & SAMPLER_STEREO) ? 2 : 1;
    // The header may not promise more frames than the chunk holds.
    s.length = std::min(tbytes_get_le32(h + SS_LENGTH), size / uint32_t(bps * s.channels));
    s.loop_type = flags & SAMPLER_LOOP_MASK;
    s.loop_start = tbytes_get_le32(h + SS_LOOP_START);
    s.loop_len = tbytes_get_le32(h + SS_LOOP_LEN);
    // A sustain loop counts only while the key is down. After release the loop length becomes 0,
    // so the voice runs on from where it is to the sample's end and stops there.
    const bool released_sustain = (flags & SAMPLER_SUSTAIN_LOOP) && !(v.p.flags & SAMPLER_VOICE_KEY);
    if (s.loop_type == 0 || released_sustain || s.loop_start >= s.length) s.loop_len = 0;
    // The loop is cut to the frames that exist: with 1000 frames, a loop of 200 starting at 900
    // becomes 100 long, so the fetch cannot fold to a position outside the data.
    s.loop_len = std::min(s.loop_len, s.length - std::min(s.loop_start, s.length));
    s.volume = sampler_shared_byte(h + SS_VOLUME);
    s.panning = sampler_shared_byte(h + SS_PANNING);
    return true;
}

// Fetches up to `count` frames into L and R; false in `playing` when the
// voice ran past the end of a sample without a loop.
int fetch(sampler_voice& v, const sample_view& s, bool linear, int16_t* L, int16_t* R, int count, bool& playing) {
    return sampler_fetch_frames(v.p, s, v.step_int, v.step_frac, linear, L, R, count, playing);
}

void stop(sampler_voice& v) {
    v.p.flags &= ~SAMPLER_VOICE_PLAYING;
    v.id = -1;
}

// Values of one render call.
struct render_ctx {
    int slot;
    tembra_net* net;
    sampler_data* d;
    const uint8_t* in;  // chunk 0
    // T is the tick length and S the sub-step length, both in 1/256 frame, so T = 2560 is 10
    // frames. S is 0 when sub-steps are off, and it must be tested before dividing by it.
    int32_t T, S, shift;
    bool linear, env_interp;
    // Clamped in sampler_render to 0..512 for the volume (512 is unity) and 0..256 for the panning
    // (128 is the centre).
    int32_t volume, panning;
    bool ignore_velocity;
    int32_t restart;  // ticks between restarts, 0 off
    int32_t ac_step;  // anticlick and fade-out step per frame
};

// Rounds up so that a segment reaches its boundary: 257 units give 2 frames. Rounded down, the
// last 100 units before a tick would give 0 frames, and the loop in render_voice would stand
// still.
int32_t ceil_frames(int32_t units) { return units <= 0 ? 0 : (units + 255) / 256; }

// ------------------------------------------------------------ envelopes

uint32_t point_x(const uint8_t* e, int k) { return tbytes_get_le32(e + SE_POINTS + 4 * uint32_t(k)) & 0xFFFF; }

// envelope_tick relies on this check having passed: it reads the chunk and the table without
// testing them and takes point count - 1 as the last point.
bool envelope_on(const sampler_data* d, int i) {
    const uint8_t* e = d->inst.env[i];
    return e && d->inst.env_table[i] && (tbytes_get_le16(e + SE_FLAGS) & SAMPLER_ENV_ON) &&
           sampler_envelope_points(e) > 0;
}

// Envelope i's value at this tick (moving its position on); `ended` when
// the volume envelope finished the voice.
int32_t envelope_tick(int i, sampler_voice& v, const render_ctx& c, bool& ended) {
    const uint8_t* e = c.d->inst.env[i];
    const uint16_t* table = c.d->inst.env_table[i];
    const int count = sampler_envelope_points(e);
    const uint16_t flags = tbytes_get_le16(e + SE_FLAGS);
    const bool key = v.p.flags & SAMPLER_VOICE_KEY;
    int32_t pos = v.env_pos[i];
    // Point indexes from a file are used only when they name a point: a
    // loop between points that do not exist is no loop.
    const int ls = tbytes_get_le16(e + SE_LOOP_START), le = tbytes_get_le16(e + SE_LOOP_END);
    const bool loop = (flags & SAMPLER_ENV_LOOP) && ls < count && le < count;
    // The jump comes before the table is read, so the loop end's own value is not played: with
    // points at 10 and 30 the positions run 10..29 and then 10 again, a period of 20 ticks.
    if (loop && pos >= int32_t(point_x(e, le))) pos = int32_t(point_x(e, ls));
    const int32_t last = int32_t(point_x(e, count - 1));
    // The last point itself is still played normally; only the tick after it counts as over. From
    // then on the stored position rests at last + 1.
    const bool over = pos > last;
    if (over) pos = last;
    // The table holds 16-bit values, so its byte size is halved. The clamp below covers points
    // that lie beyond the table's end.
    const int32_t entries = int32_t(tmem_get_size(table) / 2);
    int32_t value = table[std::clamp(pos, 0, entries - 1)];
    if (i == 0) {
        // Running out ends the voice only at a final value of zero; an envelope that ends higher
        // holds that level until the fade-out finishes.
        if (!loop && over && value == 0) ended = true;
        if (!key) {
            // The voice ends one tick after the fade reaches 0, so a silent tick comes first. With
            // a fade-out value of 8192 the level goes 65536, 49152, 32768, 16384, 0, and the next
            // tick ends it. A value of 0 never lowers the level.
            if (v.fade_vol <= 0) {
                ended = true;
                value = 0;
            } else {
                v.fade_vol -= 2 * int32_t(sampler_shared_get_le16(c.in + SI_FADEOUT));
                if (v.fade_vol < 0) {
                    v.fade_vol = 0;
                    value = 0;
                } else {
                    value = int32_t((int64_t(value) * v.fade_vol) >> 16);
                }
            }
        } else if (v.fade_vol != 0x10000) {
            // With the key down, a fade that has already begun keeps its level but sinks no
            // further.
            value = int32_t((int64_t(value) * v.fade_vol) >> 16);
        }
    }
    // Envelopes 1 and 2 rest at 0x4000, so gain and velocity scale the distance from there: at
    // gain 50 a value of 0x6000 becomes 0x5000, not 0x3000.
    const bool centred = i == 1 || i == 2;
    int32_t x = centred ? value - 0x4000 : value;
    const int32_t gain = sampler_shared_byte(e + SE_GAIN), vel = sampler_shared_byte(e + SE_VELOCITY);
    if (gain != 100) x = x * gain / 100;
    // Blends the value scaled by velocity with the plain one, vel being the percentage of the
    // scaled part. For x = 1000, velocity 128 and vel 50: (500 * 50 + 50 * 1000) / 100 = 750.
    if (vel != 0 && v.velocity != 256) x = int32_t(((((int64_t(v.velocity) * x) >> 8) * vel) + (100 - vel) * int64_t(x)) / 100);
    value = centred ? x + 0x4000 : x;
    const int sus = tbytes_get_le16(e + SE_SUSTAIN);
    // The position freezes at or past the sustain point while the key is down, so the same value
    // is read each tick; after release it moves on from there.
    const bool hold = (flags & SAMPLER_ENV_SUSTAIN) && key && sus < count && pos >= int32_t(point_x(e, sus));
    v.env_pos[i] = hold ? pos : pos + 1;
    return value;
}

// Sends the effect envelope values to voice vi's effect module: only
// values that differ from the last one sent, unless `all`.
void effect_send(int vi, sampler_voice& v, const render_ctx& c, const int32_t* values, bool all) {
    tembra_subengine* fx = c.d->fx;
    if (!fx || !c.d->inst.env_effect_flag || fx->engine_count < 1 || !fx->engines || !fx->engines[0]) return;
    tembra_net* inner = fx->engines[0]->net;
    tembra_module* im = tembra_get_module(vi + 1, inner);
    if (!im) return;
    bool sent = false;
    tembra_event ev{};
    // On a voice's first tick the module is cleaned before the values go out, so they are sent
    // even if they equal the last value of an earlier note.
    if (all) {
        ev.command = TEMBRA_CMD_CLEAN;
        tembra_send_event(vi + 1, &ev, fx);
    }
    for (int j = 0; j < 4; j++) {
        if (!envelope_on(c.d, 3 + j)) continue;
        const int32_t u = values[j];
        if (!all && u == v.fx_last_sent) continue;
        const int n = sampler_shared_byte(c.d->inst.env[3 + j] + SE_CTL);
        im = tembra_get_module(vi + 1, inner);
        // The controller number is a byte from the envelope's chunk and may exceed what this
        // module has; such an envelope sends nothing.
        if (!im || uint32_t(n) >= im->ctl_count) continue;
        const tembra_ctl& ct = im->ctls[n];
        // Type 0 takes the envelope value as it is. Other types map 0..0x8000 onto min..max:
        // 0x4000 with a range of 0..256 gives 128.
        int64_t w = ct.type == 0 ? u : ct.min + ((int64_t(u) * (int64_t(ct.max) - ct.min)) >> 15);
        ev = tembra_event{};
        ev.command = TEMBRA_CMD_CTL;
        ev.arg1 = uint16_t(n);
        ev.arg2 = uint16_t(std::clamp<int64_t>(w, 0, 0xFFFF));
        tembra_send_event(vi + 1, &ev, fx);
        v.fx_last_sent = u;
        sent = true;
    }
    if (sent || all) {
        ev = tembra_event{};
        ev.command = TEMBRA_CMD_CTL_NOW;
        tembra_send_event(vi + 1, &ev, fx);
    }
}

// Turns the tick's volume and pan into left and right gains where 0x8000 is unity: envelope
// 0x8000, module volume 512, sample volume 64 and velocity 256 give exactly that. The gains are
// either set at once or reached by a ramp that apply_gain walks through.
void gains_at_tick(sampler_voice& v, const render_ctx& c, const sample_view& s, int32_t vol, int32_t pan_env,
                   bool first) {
    const int64_t V = c.volume, h = s.volume;
    const int64_t full = (V * ((int64_t(vol) * h) >> 6)) >> 9;
    // Three pannings of 128 cancel the 384 and leave the envelope's own 0x4000, the centre. One
    // step of any of them moves the pan by 128.
    const int64_t pan = pan_env + int64_t(c.panning + v.pan + s.panning - 384) * 128;
    // The side turned away from falls linearly while the other stays full: pan 0x2000 gives full
    // left and half right, and the centre gives both sides in full.
    auto side = [&](int64_t p) { return (V * ((((int64_t(vol) * p) >> 14) * h) >> 6)) >> 9; };
    int64_t g[2];
    if (pan < 0) {
        g[0] = full, g[1] = 0;
    } else if (pan > 0x8000) {
        g[0] = 0, g[1] = full;
    } else if (pan < 0x4000) {
        g[0] = full, g[1] = side(pan);
    } else {
        g[0] = side(0x8000 - pan), g[1] = full;
    }
    if (!c.ignore_velocity)
        for (int64_t& x : g) x = (int64_t(v.velocity) * x) >> 8;
    if (!c.env_interp) {
        v.ramp_frames = 0;
        for (int k = 0; k < 2; k++) {
            v.gain[k] = int32_t(g[k] << 12);
            v.target[k] = int32_t(g[k]);
        }
        return;
    }
    // A new voice has no earlier gain to come from; taking the new one as the start makes the
    // first ramp flat instead of gliding from a stale target.
    if (first)
        for (int k = 0; k < 2; k++) v.target[k] = int32_t(g[k]);
    // The ramp runs from the last tick's target to the new one, so the heard gain trails by a
    // tick. Steps are in 20.12: 0 to 0x8000 over 100 frames is 1342177 a frame. Restarting from
    // the exact target each tick keeps the division's remainder from adding up.
    v.ramp_frames = std::max(c.T >> 8, 1);
    for (int k = 0; k < 2; k++) {
        v.ramp_step[k] = int32_t(((g[k] - v.target[k]) * 4096) / v.ramp_frames);
        v.gain[k] = int32_t(int64_t(v.target[k]) << 12);
        v.target[k] = int32_t(g[k]);
    }
}

int32_t vibrato(sampler_voice& v, const uint8_t* in) {
    const int32_t depth = sampler_shared_byte(in + SI_VIB_DEPTH);
    if (depth == 0) return 0;
    const int32_t phi = v.vib_phase;
    int32_t value = 0;
    switch (sampler_shared_byte(in + SI_VIB_TYPE)) {
    case 0:
        // The phase is signed and the table covers half a wave, so the low 8 bits index it (-200
        // reads entry 56) and the sign of the phase picks the half.
        value = (int32_t(half_sine_table[phi & 255]) * depth) >> 8;
        if (phi > 0) value = -value;
        break;
    case 1: value = (((-phi) >> 1) * depth) >> 4; break;
    case 2:
        value = (depth * 127) >> 4;
        if (phi < 0) value = -value;
        break;
    default: break;
    }
    const int32_t attack = sampler_shared_byte(in + SI_VIB_ATTACK);
    if (attack) {
        // The depth grows with a counter that rises by 2 a tick: for an attack of 10, starting
        // from 0, the scale is 0, 2/10, 4/10 and so on, full after five ticks.
        value = value * v.vib_attack / attack;
        v.vib_attack = int16_t(std::min(v.vib_attack + 2, attack));
    }
    // Wraps within -256..255: phase 250 at rate 5 gives 260, which becomes -252. The phase moves
    // on even for a type that yields no offset, but not at depth 0, which returns early.
    int32_t next = phi + 2 * int32_t(sampler_shared_byte(in + SI_VIB_RATE));
    if (next > 255) next -= 512;
    v.vib_phase = int16_t(next);
    return value * 4;
}

// One tick of voice vi: restart, envelopes, gains, vibrato, pitch.
void voice_tick(int vi, sampler_voice& v, const render_ctx& c, const sample_view& s, const int16_t* seg_l,
                const int16_t* seg_r, int seg_frames) {
    const bool first = v.p.flags & SAMPLER_VOICE_FIRST_TICK;
    if (c.restart) {
        if (v.restart_counter == c.restart) {
            v.restart_counter = 0;
            // Only a voice in the first or last 1/32 of its sample is restarted: for 3200 frames,
            // positions 0..99 and 3100..3199. One in the middle plays on, and an empty sample
            // gives -1, which matches neither.
            const int64_t at = s.length ? (v.p.pos * 32) / int64_t(s.length) : -1;
            if (at == 0 || at == 31) {
                v.p.pos = 0;
                v.p.frac = 0;
                // The jump to frame 0 would click, so the last frame just rendered becomes the
                // start of a crossfade in apply_anticlick. A crossfade already running keeps its
                // level.
                if (seg_frames > 0) {
                    v.ac_start[0] = seg_l[seg_frames - 1];
                    v.ac_start[1] = seg_r[seg_frames - 1];
                    if ((v.ac_start[0] || v.ac_start[1]) && v.ac_level == 0) v.ac_level = 0x8000;
                }
            }
        }
        v.restart_counter++;
    }
    // Values for envelopes that are off: full volume, centred pan and pitch, and zero for the four
    // effect envelopes.
    int32_t vals[SAMPLER_ENVELOPES] = {0x8000, 0x4000, 0x4000, 0, 0, 0, 0};
    bool ended = false;
    for (int i = 0; i < SAMPLER_ENVELOPES; i++)
        if (envelope_on(c.d, i)) vals[i] = envelope_tick(i, v, c, ended);
    // Without a volume envelope nothing else here would end a released voice, so the short
    // fade-out starts. The test for 0 keeps a later tick from setting a running fade back to full
    // level.
    if (!envelope_on(c.d, 0) && !(v.p.flags & SAMPLER_VOICE_KEY) && v.fade_level == 0) v.fade_level = 0x8000;
    int32_t used[SAMPLER_GLIDING_ENVS];
    for (int j = 0; j < SAMPLER_GLIDING_ENVS; j++) {
        v.env_prev[j] = first ? vals[j + 1] : v.env_cur[j];
        v.env_cur[j] = vals[j + 1];
        // With interpolation a tick starts at the previous values and voice_substep glides to the
        // current ones, a tick behind like the gain ramp. On the first tick both are equal, so
        // nothing glides.
        used[j] = c.env_interp ? v.env_prev[j] : v.env_cur[j];
    }
    if (ended) {
        stop(v);
        return;
    }
    effect_send(vi, v, c, used + 2, first);
    gains_at_tick(v, c, s, vals[0], vals[1], first);
    v.vib_offset = vibrato(v, c.in);
    // The sign is turned: an envelope above its centre gives a negative offset. Both offsets reach
    // the pitch call only through the voice, so they must be stored before it.
    v.penv_offset = 0x4000 - used[1];
    sampler_voice_set_pitch(&v, c.d, c.slot, c.net);
    v.p.flags &= ~SAMPLER_VOICE_FIRST_TICK;
}

// Between ticks: the pitch and effect envelopes glide toward this tick's values.
void voice_substep(int vi, sampler_voice& v, const render_ctx& c) {
    const int32_t k = v.tick_pos / c.S;
    // S is rounded down, so a further sub-step can fall just before the tick: T = 1027 with shift
    // 2 gives S = 256, and at 1024 k is 4. Going on would overshoot the target values.
    if (k >= (1 << c.shift)) return;
    int32_t vals[SAMPLER_GLIDING_ENVS];
    for (int j = 0; j < SAMPLER_GLIDING_ENVS; j++)
        vals[j] = v.env_prev[j] + ((k * (v.env_cur[j] - v.env_prev[j])) >> c.shift);
    v.penv_offset = 0x4000 - vals[1];
    sampler_voice_set_pitch(&v, c.d, c.slot, c.net);
    effect_send(vi, v, c, vals + 2, false);
}

// --------------------------------------------------------------- frames

#if defined(__x86_64__)
// (x * g) >> 15 kept to 16 bits, in 8 lanes, for gains 0 <= g < 0x8000:
// the high and low halves of the 32-bit products put together.
__m128i scale8(__m128i x, __m128i g) {
    // The product's bits 15..30 are joined from both halves: -3 * 0x4000 = -49152 has high half -1
    // and low half 0x4000, giving -2 | 0 = -2, the same as the scalar shift. A gain of 0x8000
    // would read as negative in a signed lane.
    return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(x, g), 1), _mm_srli_epi16(_mm_mullo_epi16(x, g), 15));
}
#endif

// A gain in 20.12 that scale8 takes.
bool short_gain(int64_t g) { return g >= 0 && g < (int64_t(0x8000) << 12); }

// x scaled by g (a gain in 20.12) over frames from..to, the gain moving
// by `step` a frame before each; T is wide enough for every product.
template <class T>
int32_t scale_run(const int16_t* in, int16_t* x, int from, int to, int32_t g, int32_t step) {
    int k = from;
#if defined(__x86_64__)
    // The gain moves in a straight line, so checking the first and the last value covers all those
    // between.
    if (to - from >= 8 && short_gain(int64_t(g) + step) && short_gain(int64_t(g) + int64_t(step) * (to - from))) {
        // The lanes start one step ahead because the scalar loop below also adds the step before
        // it multiplies; both paths must give the same frames.
        __m128i a = _mm_set_epi32(g + 4 * step, g + 3 * step, g + 2 * step, g + step);
        __m128i b = _mm_add_epi32(a, _mm_set1_epi32(4 * step));
        const __m128i by8 = _mm_set1_epi32(8 * step);
        for (; k + 8 <= to; k += 8) {
            const __m128i gg = _mm_packs_epi32(_mm_srai_epi32(a, 12), _mm_srai_epi32(b, 12));
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(x + k), scale8(v, gg));
            a = _mm_add_epi32(a, by8);
            b = _mm_add_epi32(b, by8);
        }
        // Brings the gain to where the scalar loop would have it, so the remaining frames and the
        // returned gain continue without a jump.
        g += (k - from) * step;
    }
#endif
    for (; k < to; k++) {
        g += step;
        x[k] = tembra_wrap16((T(in[k]) * T(g >> 12)) >> 15);
    }
    return g;
}

// x scaled by the constant gg (unity 0x8000) over frames from..to.
template <class T>
void scale_by(const int16_t* in, int16_t* x, int from, int to, T gg) {
    int k = from;
#if defined(__x86_64__)
    // Unity and above, or a negative gain, do not fit scale8's lanes and take the scalar loop for
    // the whole run.
    if (gg >= 0 && gg < 0x8000) {
        const __m128i g8 = _mm_set1_epi16(int16_t(gg));
        for (; k + 8 <= to; k += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(x + k),
                             scale8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k)), g8));
    }
#endif
    for (; k < to; k++) x[k] = tembra_wrap16((T(in[k]) * gg) >> 15);
}

// The voice's gains; for a mono sample whose frames are in b[0] only
// (`mono`), the right channel is made from them first.
void apply_gain(sampler_voice& v, const render_ctx& c, int16_t* const* b, int n, bool mono) {
    int ramp = 0;
    // A ramp may span several segments: the gain reached and the frames left are stored in the
    // voice, and the next segment goes on from them. Frames after the ramp use its last gain.
    if (c.env_interp && v.ramp_frames && (v.ramp_step[0] || v.ramp_step[1])) ramp = std::min(n, v.ramp_frames);
    // For mono the right channel goes first, because b[0] is the source of both and is scaled in
    // place; left first would apply the left gain to the right channel too.
    for (const int ch : {mono ? 1 : 0, mono ? 0 : 1}) {
        const int16_t* in = b[mono ? 0 : ch];
        int16_t* x = b[ch];
        const int32_t g0 = v.gain[ch], step = v.ramp_step[ch];
        // Gains below 2^16 keep every product of a 16-bit frame in 32 bits.
        const int64_t g1 = int64_t(g0) + int64_t(step) * ramp;
        const bool narrow = std::max(std::abs(int64_t(g0)), std::abs(g1)) < (int64_t(1) << 28);
        const int32_t g = narrow ? scale_run<int32_t>(in, x, 0, ramp, g0, step)
                                 : scale_run<int64_t>(in, x, 0, ramp, g0, step);
        v.gain[ch] = g;
        const int64_t gg = g >> 12;
        if (gg == 0x8000) {
            if (in != x) std::copy(in + ramp, in + n, x + ramp);
            continue;
        }
        if (gg == 0) {
            std::fill(x + ramp, x + n, int16_t(0));
            continue;
        }
        if (std::abs(gg) < 0x10000)
            scale_by<int32_t>(in, x, ramp, n, int32_t(gg));
        else
            scale_by<int64_t>(in, x, ramp, n, gg);
    }
    v.ramp_frames -= ramp;
}

void apply_anticlick(sampler_voice& v, const render_ctx& c, int16_t* const* b, int n) {
    // A crossfade from the held frame to the voice: level 0x8000 gives only the held frame, 0x4000
    // half of each. What is left of the level carries over to the next segment.
    int32_t a = v.ac_level;
    for (int k = 0; k < n && a > 0; k++, a -= c.ac_step)
        for (int ch = 0; ch < 2; ch++)
            b[ch][k] = tembra_wrap16(int64_t(b[ch][k]) * (0x8000 - a) / 32768 + int64_t(v.ac_start[ch]) * a / 32768);
    v.ac_level = uint16_t(std::max(a, 0));
}

// The short fade-out; the frames it kept (the voice stops at its end).
int apply_fade(sampler_voice& v, const render_ctx& c, int16_t* const* b, int n) {
    // With an anticlick of 100 frames the step is 327, and the level reaches 0 on the 101st frame;
    // that frame is counted and the rest of the segment is dropped.
    int32_t L = v.fade_level;
    for (int k = 0; k < n; k++) {
        for (int ch = 0; ch < 2; ch++) b[ch][k] = int16_t(int32_t(b[ch][k]) * L / 32768);
        L = std::max(L - c.ac_step, 0);
        if (L == 0) {
            v.fade_level = 0;
            stop(v);
            return k + 1;
        }
    }
    v.fade_level = uint16_t(L);
    return n;
}

// Renders voice vi over F frames into L and R (all F written; silence
// after the voice stops).  False when it wrote nothing.
bool render_voice(int vi, sampler_voice& v, const render_ctx& c, int16_t* L, int16_t* R, int F) {
    // A new voice starts as if at the end of a tick: the first pass has length 0 and goes straight
    // to voice_tick, so gains and pitch are set before a frame is fetched.
    if (v.tick_pos == SAMPLER_NOT_STARTED) {
        v.tick_pos = c.T;
        v.substep_pos = c.S;
    }
    int done = 0;
    bool wrote = false;
    while (done < F && (v.p.flags & SAMPLER_VOICE_PLAYING)) {
        sample_view s;
        if (!view_of(c.slot, v, c.net, s)) {
            stop(v);
            break;
        }
        // The segment ends at the block's end, the next tick or the next sub-step, whichever comes
        // first. If T has shrunk below the position, the length is 0 and the tick runs at once.
        int32_t len = std::min(F - done, ceil_frames(c.T - v.tick_pos));
        if (c.S > 0) len = std::min(len, ceil_frames(c.S - v.substep_pos));
        if (v.fade_level) len = std::min(len, 2 * int32_t(c.d->anticlick));
        int n = 0;
        bool playing = true;
        int16_t* seg[2] = {L + done, R + done};
        if (len > 0) {
            // A mono sample's right channel comes from the gains, unless
            // the voice's effect takes both channels first.
            const bool effect = c.d->inst.env_effect_flag && c.d->fx;
            const bool mono = s.channels == 1 && !effect;
            n = fetch(v, s, c.linear, seg[0], mono ? nullptr : seg[1], len, playing);
            if (n > 0) {
                // The order matters: the effect gets the frames before the gains, while the
                // anticlick comes after them because its held frame was taken from scaled output.
                if (effect) sampler_effect_render(vi + 1, seg, 2, 0, n, c.d->fx);
                apply_gain(v, c, seg, n, mono);
                if (v.ac_level) apply_anticlick(v, c, seg, n);
                if (v.fade_level) n = apply_fade(v, c, seg, n);
                wrote = true;
            }
        }
        done += n;
        // A fetch can return frames and report the end together; those frames are already counted
        // in done, so they stay and only the rest is silenced.
        if (!playing) stop(v);
        if (!(v.p.flags & SAMPLER_VOICE_PLAYING)) break;
        v.tick_pos += 256 * n;
        if (v.tick_pos < c.T) {
            if (c.S > 0) {
                v.substep_pos += 256 * n;
                if (v.substep_pos >= c.S) {
                    voice_substep(vi, v, c);
                    v.substep_pos %= c.S;
                }
            }
        } else {
            voice_tick(vi, v, c, s, seg[0], seg[1], n);
            // The overshoot carries over, so rounding up does not stretch the ticks: T = 2600
            // takes 11 frames (2816 units) and leaves 216, and the next tick then needs only 10.
            v.tick_pos %= c.T;
            if (c.S > 0) v.substep_pos %= c.S;
        }
    }
    std::fill(L + done, L + F, int16_t(0));
    std::fill(R + done, R + F, int16_t(0));
    v.last_out[0] = wrote && F > 0 ? L[F - 1] : 0;
    v.last_out[1] = wrote && F > 0 ? R[F - 1] : 0;
    return wrote;
}

// The sample editor's preview: no envelopes, the module's Volume only.
bool render_preview(sampler_data* d, const render_ctx& c, int16_t* L, int16_t* R, int F) {
    sampler_voice& v = d->preview;
    sample_view s;
    bool playing = view_of(c.slot, v, c.net, s);
    const int n = playing ? fetch(v, s, c.linear, L, R, F, playing) : 0;
    // A volume of 512 is unity here too, so 256 halves each frame. Both channels hold data even
    // for a mono sample, as the fetch copies left to right when it is given a right buffer.
    for (int16_t* x : {L, R})
        for (int k = 0; k < n; k++) x[k] = int16_t(int32_t(x[k]) * c.volume / 512);
    if (!playing) {
        stop(v);
        d->preview_on = 0;
    }
    std::fill(L + n, L + F, int16_t(0));
    std::fill(R + n, R + F, int16_t(0));
    // True even when the preview was silent, since all F frames were filled and the voices must be
    // added to them.
    return true;
}

}  // namespace

// Runs module n of the inner net over the buffers in place: the input is read from them, the
// output lands in block_bufs and is copied back. If the module is missing, the buffers stay as
// they are, so the voice is heard dry.
void sampler_effect_render(int n, int16_t* const* bufs, int channels, int offset, int frames, tembra_subengine* fx) {
    if (!fx || fx->engine_count < 1 || !fx->engines || !fx->engines[0]) return;
    tembra_net* inner = fx->engines[0]->net;
    tembra_module* im = inner ? tembra_get_module(n, inner) : nullptr;
    if (!im || !fx->block_bufs[0] || !fx->block_bufs[1]) return;
    // The inner net takes at most max_block frames at once: 1000 frames with a limit of 256 run as
    // 256, 256, 256 and 232.
    const int piece = std::max(inner->max_block, 1);
    for (int at = 0; at < frames; at += piece) {
        const int len = std::min(piece, frames - at);
        im = tembra_get_module(n, inner);
        inner->block_len = len;
        for (int c = 0; c < 2; c++) {
            // With one channel both inputs read the same buffer; below, a module with one output
            // fills both channels from it.
            im->in[c] = bufs[std::min(c, channels - 1)] + offset + at;
            im->out[c] = fx->block_bufs[c];
            im->in_start[c] = 0;
            im->out_start[c] = 0;
        }
        im->span_pos = 0;
        im->span_len = len;
        tembra_event ev{};
        ev.command = TEMBRA_CMD_RENDER;
        const intptr_t res = tembra_handle_event(n, &ev, inner);
        im = tembra_get_module(n, inner);
        const int outs = std::clamp(im->out_channels, 1, 2);
        for (int c = 0; c < channels; c++) {
            int16_t* dst = bufs[c] + offset + at;
            if (res == TEMBRA_NOTHING)
                std::fill_n(dst, len, int16_t(0));
            else
                std::copy_n(fx->block_bufs[std::min(c, outs - 1)], len, dst);
        }
    }
}

intptr_t sampler_render(int slot, sampler_data* d, tembra_net* net) {
    // Runs before the idle test, so capture goes on while no voice sounds.
    sampler_rec_capture(slot, d, net);
    tembra_module* m = tembra_get_module(slot, net);
    const uint8_t* in = chunk(slot, SAMPLER_CHUNK_INSTRUMENT, net);
    if (d->idle || !in || !m->out[0] || !m->out[1]) return TEMBRA_NOTHING;
    render_ctx c{};
    c.slot = slot;
    c.net = net;
    c.d = d;
    c.in = in;
    // The control is a factor in 1/128: 128 keeps tick_len as it is and 2048 makes ticks 16 times
    // as long.
    const int32_t tick_ctl = std::clamp(d->ctl[SAMPLER_CTL_TICK_LENGTH], 0, 2048);
    // A tick of at least the minimum; a tempo word from outside may be huge.
    c.T = int32_t(std::clamp<int64_t>((int64_t(tick_ctl) * d->tick_len) >> 7, std::max(d->min_tick, 1), 1 << 30));
    d->eff_tick = c.T;
    c.linear = std::clamp(d->ctl[SAMPLER_CTL_SAMPLE_INTERP], 0, 2) != 0;
    c.env_interp = std::clamp(d->ctl[SAMPLER_CTL_ENV_INTERP], 0, 1) != 0;
    c.shift = d->inst.env_substep_shift;
    c.S = c.shift && c.env_interp ? std::max(c.T >> c.shift, 1) : 0;
    c.volume = std::clamp(d->ctl[SAMPLER_CTL_VOLUME], 0, 512);
    c.panning = std::clamp(d->ctl[SAMPLER_CTL_PANNING], 0, 256);
    c.ignore_velocity = sampler_option(slot, net, SAMPLER_OPT_IGNORE_VELOCITY) != 0;
    // Counted in ticks: a speed of 6 and 4 lines restart every 24 ticks.
    c.restart = int32_t(d->speed) * sampler_option(slot, net, SAMPLER_OPT_RESTART_LINES);
    if (sampler_option(slot, net, SAMPLER_OPT_RESTART_LINES) == 0) c.restart = 0;
    // Both lower limits matter: the inner one avoids a division by zero, and a step of at least 1
    // makes every fade come to an end.
    c.ac_step = std::max(0x8000 / std::max<int32_t>(d->anticlick, 1), 1);
    // Assumed idle until a playing voice or preview clears it. If none does, later calls return
    // early for as long as it stays 1.
    d->idle = 1;
    const int O = m->span_pos, F = m->span_len;
    int16_t* out[2] = {m->out[0] + O, m->out[1] + O};
    bool written = false;
    if (d->preview_on && (d->preview.p.flags & SAMPLER_VOICE_PLAYING)) {
        d->idle = 0;
        written = render_preview(d, c, out[0], out[1], F);
    }
    const int poly = std::clamp(d->ctl[SAMPLER_CTL_POLYPHONY], 1, SAMPLER_VOICES);
    for (int vi = 0; vi < poly; vi++) {
        sampler_voice& v = d->voices[vi];
        if (!(v.p.flags & SAMPLER_VOICE_PLAYING)) continue;
        d->idle = 0;
        // The first voice that writes goes straight to the output and replaces what was there;
        // later ones go through the temporary buffers and are added. A voice that wrote nothing
        // leaves the direct path to the next.
        if (!written) {
            written = render_voice(vi, v, c, out[0], out[1], F);
            continue;
        }
        int16_t* t0 = tembra_get_temp_buf(slot, net, 0);
        int16_t* t1 = tembra_get_temp_buf(slot, net, 1);
        if (!t0 || !t1) continue;
        if (!render_voice(vi, v, c, t0, t1, F)) continue;
        for (int k = 0; k < F; k++) {
            out[0][k] = tembra_wrap16(int32_t(out[0][k]) + t0[k]);
            out[1][k] = tembra_wrap16(int32_t(out[1][k]) + t1[k]);
        }
    }
    return written ? TEMBRA_WRITTEN : TEMBRA_NOTHING;
}
