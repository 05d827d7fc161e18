// Generator: the basic polyphonic oscillator: nine waveforms (one drawn by
// the user), a linear attack/release envelope, per-voice waveform and
// panning, and frequency modulation of every voice by the module's input.
#include <algorithm>
#include <cstring>

#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/generators/tembra_gen.h"
#include "synth/modules/generators/tembra_generator.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/net/tembra_tables.h"
#include "synth/project/zintra.h"

namespace {

// Plays polyphonic notes as periodic waveforms, mixing each voice into the module's outputs.
// Events enter through tembra_generator: note_on claims and sets up a voice, later events find it
// by id to change or release it, and render advances its phase and envelope until the note ends
// and its id is cleared. render leaves `silent` set when no voice within the polyphony was active,
// and the next note then starts at voice 0. Releases go through the voice's tap, so one that
// arrives before the first frame waits until the tap has sounded.
constexpr int k_saw_variant_ctl = 152;  // hidden controller: the saw's variant form

constexpr int k_voices = GENERATOR_VOICES;
// The order is shared with k_ctls and with the controller words in generator_data, since ctl()
// indexes both with the same number.
enum { C_VOLUME, C_WAVEFORM, C_PANNING, C_ATTACK, C_RELEASE, C_POLY, C_MODE, C_SUSTAIN, C_FM, C_DUTY };
enum { W_TRIANGLE, W_SAW, W_SQUARE, W_NOISE, W_DRAWN, W_SIN, W_HSIN, W_ASIN, W_PSIN };

const tembra_fx_type k_type = {
    "Generator",
    "Generator of periodic signal waveforms with the volume envelope.\nLocal controllers: Waveform, Panning",
    "Генератор периодических колебаний с огибающей громкости.\nЛокальные контроллеры: Форма волны, Панорама",
    "#05FF00", sizeof(generator_data), 1, 2, TEMBRA_GENERATOR | TEMBRA_EFFECT, 0,
};

const tembra_fx_ctl k_ctls[] = {
    {80, -1, "", 0, 256, 128, 0, -1, 0, 0, 0},
    {84, 3, nullptr, 0, 8, 0, 1, -1, 0, 0, 0},
    {85, -1, "", 0, 256, 128, 0, 128, 0, -128, 0},
    {87, 73, nullptr, 0, 512, 0, 0, -1, 1, 0, 0},
    {89, 73, nullptr, 0, 512, 0, 0, -1, 1, 0, 0},
    {90, 58, nullptr, 1, 16, 8, 1, -1, 2, 0, 0},
    {91, 1, nullptr, 0, 1, 1, 1, -1, 2, 0, 0},
    {92, 0, nullptr, 0, 1, 1, 1, -1, 1, 0, 0},
    {95, -1, "", 0, 256, 0, 0, -1, 2, 0, 0},
    {96, -1, "", 0, 1022, 511, 0, 511, 2, 0, 0},
};

int32_t ctl(const generator_data* d, int n) { return tembra_fx_ctl_value(k_ctls[n], (&d->volume)[n]); }

// Phase shift of a sample offset per waveform: an offset of 32768 is one cycle.
constexpr int k_offset_shift[9] = {11, 11, 10, 0, 8, 10, 10, 11, 11};

struct wave_ctx {
    int w;
    int32_t duty;
    bool saw_variant;
    const int8_t* noise;
    const int8_t* drawn;
    int channel;
};

// Raw value (full scale +-4096) at phase P; the square gives -1 (low) or 1 (high).
inline int32_t raw(const wave_ctx& c, uint32_t P) {
    switch (c.w) {
    case W_TRIANGLE: {
        // A triangle cycle is 2^20 of phase, and bit 19 picks the rising or falling half. At
        // 0x40000, where note_on starts, u is 32768 and the value 0.
        int32_t u = int32_t((P >> 3) & 0xFFFF);
        return ((P & 0x80000) ? 32767 - u : u - 32767) >> 3;
    }
    case W_SAW:
        if (c.saw_variant) return (32767 - 4096 * int32_t((P >> 16) & 31) - int32_t((P & 0xFFFF) >> 5)) >> 3;
        return (32767 - int32_t((P >> 4) & 0xFFFF)) >> 3;
    // The position runs 0..1023 over 2^21 of phase; a duty of 511 holds 512 positions low, half
    // the cycle.
    case W_SQUARE: return int32_t((P >> 11) & 1023) <= c.duty ? -1 : 1;
    // The second channel reads half a table further on, so left and right noise differ.
    case W_NOISE: return 32 * c.noise[((P >> 16) + 16384u * uint32_t(c.channel)) & 32767];
    case W_DRAWN: return 32 * c.drawn[(P >> 18) & 31];
    default: break;
    }
    // Taking off the 0x40000 that note_on starts with lets the sine shapes begin at table entry 0.
    // The table spans 2^20 of phase, half a sine, and bit 20 of Q marks the second half.
    uint32_t Q = P - 0x40000;
    int32_t s = half_sine_table[(Q >> 12) & 255];
    switch (c.w) {
    case W_SIN: return (Q & 0x100000) ? -16 * s : 16 * s;
    case W_HSIN: return (Q & 0x100000) ? 0 : 16 * s;
    case W_ASIN: return 16 * s;
    case W_PSIN: return int32_t((Q >> 10) & 1023) < c.duty ? 16 * s : 0;
    default: return 0;
    }
}

intptr_t render(int slot, generator_data* d, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    const int want = ctl(d, C_MODE) ? 1 : 2;
    if (m->out_channels != want) tembra_set_output_channels(want, slot, net);
    const int channels = std::clamp(m->out_channels, 1, 2);
    // Assumed silent until an active voice turns up. A voice that ends in this span still clears
    // the flag, so it is the next render that leaves it set.
    d->silent = 1;
    const int poly = ctl(d, C_POLY);
    if (poly < 1) return 0;
    const int O = m->span_pos, F = m->span_len;
    bool consts = false, sound = false, used[2] = {false, false};
    uint32_t attack_inc = 0, release_inc = 0;
    bool no_env = false;
    const bool sustain = ctl(d, C_SUSTAIN) != 0;
    const int32_t fm = ctl(d, C_FM);
    int32_t k = 0;
    if (fm > 0) {
        uint32_t delta0 = tembra_gen_step(pitch_freq_table[100], net->rate);
        // The depth comes from a fixed table entry rather than from the note, so an input sample
        // moves the phase of every voice by the same amount. At fm = 256, k is delta0 / 8.
        k = int32_t((uint64_t(delta0) * 32 * uint64_t(fm)) >> 16);
    }
    const int16_t* in = (fm > 0 && m->in[0]) ? m->in[0] + O : nullptr;
    // The window's pen changes steps while this runs: one copy per render.
    int8_t drawn[32];
    tembra_gen_copy_drawn(d->drawn, drawn);
    for (int v = 0; v < poly && v < k_voices; v++) {
        generator_voice& vc = d->voices[v];
        if (!vc.active) continue;
        d->silent = 0;
        if (!consts) {
            consts = true;
            // 256 units are one second: 128 at 44100 Hz is 22050 frames.
            int32_t af = int32_t(int64_t(ctl(d, C_ATTACK)) * net->rate / 256);
            int32_t rf = int32_t(int64_t(ctl(d, C_RELEASE)) * net->rate / 256);
            if (net->base_version < 0x01090600) {
                // Nets with an older base version get times in whole steps of 1024 frames: 22050
                // becomes 21504, and anything under 1024 becomes 0.
                af &= ~1023;
                rf &= ~1023;
            }
            // The full level is 2^30, so 22050 frames give a step of 48695; zero frames cover the
            // whole range in one step.
            attack_inc = af ? 0x40000000u / uint32_t(af) : 0x40000000u;
            release_inc = rf ? 0x40000000u / uint32_t(rf) : 0x40000000u;
            no_env = ctl(d, C_ATTACK) == 0 && ctl(d, C_RELEASE) == 0;
        }
        // With both times at 0 there is no ramp to end the note, so a closed gate, or no sustain,
        // ends it before it is mixed.
        if (no_env && (!sustain || !vc.gate)) {
            vc.active = 0;
            vc.gate = 0;
            vc.id = -1;
            continue;
        }
        wave_ctx wc{std::clamp(vc.waveform, 0, 8), ctl(d, C_DUTY), d->saw_variant && fm == 0, d->noise_table, drawn, 0};
        const bool plain = no_env && !wc.saw_variant && fm == 0;
        // Called once per voice and span, outside the channel loop: it uses up the tap's frames,
        // and a call per channel would count them twice.
        const int release_at = tembra_gen_tap_run(&vc.tap, F);
        uint32_t phase = vc.phase, env = vc.env_level;
        int32_t gate = vc.gate;
        uint8_t active = vc.active;
        for (int c = 0; c < channels; c++) {
            // Each channel starts again from the stored state so that both play the same frames;
            // the state is written back after the last one.
            phase = vc.phase;
            env = vc.env_level;
            gate = vc.gate;
            active = 1;
            wc.channel = c;
            int32_t vol = (vc.velocity * ctl(d, C_VOLUME)) >> 8;
            int32_t pan = std::clamp(ctl(d, C_PANNING) + vc.panning - 128, 0, 256);
            // 128 is the centre, where both sides keep full volume; at 192 the left is halved.
            if (c == 0 && pan >= 128) vol = (vol * (256 - pan)) >> 7;
            if (c == 1 && pan < 128) vol = (vol * pan) >> 7;
            if (vol) sound = true;
            int16_t* out = m->out[c] + O;
            if (!used[c]) {
                used[c] = true;
                // Samples before out_start are kept and added to; the rest of the span is cleared
                // once, before the first voice is mixed in.
                int first = std::max(m->out_start[c] - O, 0);
                if (first < F) std::fill(out + first, out + F, int16_t(0));
            }
            int32_t hi = vol * 4095 / 256, lo = vol * -4096 / 256;
            if (fm > 0 && net->base_version <= 0x02000004) {
                // Up to this base version a modulated square has its volume applied twice: vol 128
                // lowers hi from 2047 to 1023.
                hi = vol * hi / 256;
                lo = vol * lo / 256;
            }
            for (int i = 0; i < F; i++) {
                if (i == release_at) {
                    gate = 0;
                    if (no_env) {  // without an envelope a note ends with its gate
                        active = 0;
                        break;
                    }
                }
                int32_t w = raw(wc, phase);
                int32_t a = wc.w == W_SQUARE ? (w < 0 ? lo : hi) : vol * w / 256;
                int32_t s = plain ? a : int32_t(int64_t(a) * int32_t(env >> 15) / 32768);
                out[i] = int16_t(out[i] + s);
                phase += vc.delta;
                if (in) {
                    int32_t x = in[i];
                    uint32_t mod = uint32_t((int64_t(k) * std::min(8 * std::abs(x), 32767)) >> 16);
                    phase = x < 0 ? phase - mod : phase + mod;
                }
                if (plain) continue;
                if (gate) {
                    env += attack_inc;
                    if (env >= 0x40000000) {
                        env = 0x40000000;
                        // Without sustain the release starts as soon as the attack reaches the
                        // top.
                        if (!sustain) gate = 0;
                    }
                } else {
                    // Compared before subtracting, because env is unsigned and would wrap to a
                    // huge level.
                    if (env < release_inc) {
                        env = 0;
                        active = 0;
                        break;
                    }
                    env -= release_inc;
                }
            }
        }
        vc.phase = phase;
        vc.env_level = env;
        vc.gate = gate;
        vc.active = active;
        if (!active) vc.id = -1;
    }
    // 1 means some voice had a non-zero volume, 2 that outputs were written but every mixed voice
    // had zero volume, 0 that nothing was written.
    return sound ? 1 : (used[0] || used[1]) ? 2 : 0;
}

intptr_t note_on(const tembra_event* e, generator_data* d, tembra_net* net) {
    int v = 0;
    if (d->silent) {
        d->next_voice = 0;
    } else {
        if (generator_voice* old = tembra_gen_find(d->voices, k_voices, e->id)) {
            // The id goes first, so later events for it reach the new note while the old one only
            // fades.
            old->id = -1;
            tembra_gen_release(old, net->rate);
        }
        v = tembra_gen_pick_voice(&d->next_voice, ctl(d, C_POLY), [d](int i) {
            const generator_voice& o = d->voices[i];
            return tembra_gen_gated_state(o, o.active != 0);
        });
    }
    generator_voice& vc = d->voices[v];
    vc.active = 1;
    vc.velocity = int16_t(e->arg2);
    vc.delta = tembra_gen_step(tembra_gen_freq(e->pitch), net->rate);
    // The triangle crosses zero here, and the sine shapes are at the start of their table.
    vc.phase = 0x40000;
    vc.id = e->id;
    vc.env_level = ctl(d, C_ATTACK) == 0 ? 0x40000000u : 0;
    vc.gate = 1;
    vc.waveform = ctl(d, C_WAVEFORM);
    vc.panning = 128;
    tembra_gen_tap_start(&vc.tap);
    d->silent = 0;
    return 1;
}

}  // namespace

intptr_t tembra_generator(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer = 0;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    generator_data* d = static_cast<generator_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, &d->volume);
        for (generator_voice& v : d->voices) {
            v = generator_voice{};
            v.id = -1;
        }
        d->silent = 1;
        d->noise_table = reinterpret_cast<const int8_t*>(tembra_get_noise_table());
        std::memcpy(d->drawn, drawn_default_waveform, sizeof d->drawn);
        d->next_voice = 0;
        d->saw_variant = 0;
        return 1;
    case TEMBRA_CMD_SETUP_FINISHED:
        // A loaded shape counts as changed so that BEFORE_SAVE writes it back; an untouched
        // default isn't stored.
        if (tembra_gen_load_drawn(slot, net, d->drawn)) d->drawn_changed = 1;
        return 1;
    case TEMBRA_CMD_BEFORE_SAVE:
        if (d->drawn_changed) tembra_gen_save_drawn(slot, net, d->drawn);
        return 1;
    case TEMBRA_CMD_CLEAN:
        for (generator_voice& v : d->voices) {
            v.active = 0;
            v.id = -1;
        }
        d->silent = 1;
        return 1;
    case TEMBRA_CMD_RENDER: return d->noise_table ? render(slot, d, net) : 0;
    case TEMBRA_CMD_NOTE_ON: return note_on(e, d, net);
    case TEMBRA_CMD_CTL:
        // The event's value is ignored: it can only switch the variant on, and INIT switches it
        // off.
        if (e->arg1 == k_saw_variant_ctl) d->saw_variant = 1;
        return 0;
    case TEMBRA_CMD_ALL_NOTES_OFF:
        // Reaches every voice, also those above a lowered Polyphony while
        // the ones below it are silent.
        for (generator_voice& v : d->voices) {
            tembra_gen_release(&v, net->rate);
            v.id = -1;
        }
        return 1;
    case TEMBRA_CMD_CLOSE:
        d->noise_table = nullptr;
        return 1;
    case TEMBRA_CMD_READ_CURVE:
    case TEMBRA_CMD_WRITE_CURVE: return tembra_gen_drawn_curve(e, d->drawn, &d->drawn_changed);
    case TEMBRA_CMD_NOTE_SHIFT: {
        // A waveform whose cycle is 2^21 of the phase keeps to the scale;
        // each halving of it is an octave up.  The noise has no pitch.
        const int w = std::clamp(ctl(d, C_WAVEFORM), 0, 8);
        if (w == W_NOISE || (w == W_SAW && d->saw_variant && ctl(d, C_FM) == 0)) return 0;
        return (k_offset_shift[w] - 10) * 3072;
    }
    default: break;
    }
    // The commands below act on voices already playing, so a silent module skips them.
    if (d->silent) return 0;
    const int poly = std::min(ctl(d, C_POLY), k_voices);
    switch (e->command) {
    case TEMBRA_CMD_PITCH:
        if (generator_voice* v = tembra_gen_find(d->voices, poly, e->id)) {
            // Only the step changes; the phase runs on, so the wave doesn't jump.
            v->delta = tembra_gen_step(tembra_gen_freq(e->pitch), net->rate);
            v->velocity = int16_t(e->arg2);
        }
        return 1;
    case TEMBRA_CMD_VELOCITY:
        if (generator_voice* v = tembra_gen_find(d->voices, poly, e->id)) v->velocity = int16_t(e->arg2);
        return 1;
    case TEMBRA_CMD_SAMPLE_OFFSET:
    case TEMBRA_CMD_SAMPLE_OFFSET_FRACTION: {
        uint32_t offset = tembra_event_word(*e);
        for (generator_voice& v : d->voices)
            if (v.id == e->id) {
                int shift = v.waveform >= 0 && v.waveform <= 8 ? k_offset_shift[v.waveform] : 0;
                // An offset of 8192 on the triangle gives 2^29 >> 11 = 0x40000, the phase a note
                // starts at. The noise has shift 0, so its offset is a table index.
                v.phase = (offset * 65536u) >> shift;
            }
        return 1;
    }
    case TEMBRA_CMD_NOTE_OFF:
        // Searches all voices rather than the first poly, so a note above a lowered Polyphony
        // still gets its release.
        if (generator_voice* v = tembra_gen_find(d->voices, k_voices, e->id)) tembra_gen_release(v, net->rate);
        return 1;
    case TEMBRA_CMD_VOICE_CTL: {
        generator_voice* v = tembra_gen_find(d->voices, poly, e->id);
        if (!v) return 0;
        if (e->arg1 == C_WAVEFORM) {
            v->waveform = std::min<int>(e->arg2, 8);
            return 1;
        }
        if (e->arg1 == C_PANNING) {
            // 16384 becomes 128, the centre that render subtracts again.
            v->panning = e->arg2 >> 7;
            return 1;
        }
        return 0;
    }
    default: return 0;
    }
}
