// FM: a two-operator frequency-modulation voice (a self-modulating sine
// modulator shifting the phase of a sine carrier), each operator with an
// attack-decay-sustain-release envelope kept as a table.
#include <algorithm>
#include <cmath>

#include "engine/runtime/tmem.h"
#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/generators/tembra_gen.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/net/tembra_tables.h"

namespace {

constexpr int k_voices = 16;
// Attack, decay and release reach 512 each, so the last envelope entry is 1536 and the two zeros
// after it end at index 1538. Raising those ranges means raising this too.
constexpr int k_env_len = 1550;
constexpr int k_rate = 44100;  // the phase steps and the output smoothing assume it

struct fm_voice {
    int32_t playing, id, velocity;
    uint32_t carrier_phase, mod_phase;
    // Envelope positions have 8 fractional bits, so one table entry lasts 256 frames; an attack of
    // 32 takes 8192 frames, about 0.19 seconds.
    int32_t carrier_env_pos, mod_env_pos;
    uint32_t step;
    // 1 while the note is held. It stops both envelopes at the end of the decay; at 0 they run on
    // into the release.
    int32_t gate;
    int32_t key_param;
    tembra_out_ramp out_state;
    uint8_t fresh;  // the note has sounded no frame yet
};

struct fm_data {
    // Indexed by the C_ names, whose order must match the rows of k_ctls.
    int32_t ctls[17];
    fm_voice voices[k_voices];
    uint8_t silent;
    int32_t next_voice;
    const int16_t* sine;
    uint16_t* carrier_env;
    uint16_t* mod_env;
    int32_t carrier_env_len, mod_env_len;
    // Set by controller events and cleared by build_tables. The next render rebuilds, so several
    // changes between two renders cost one rebuild.
    uint8_t env_dirty;
    tembra_ramp_coefs smooth;
};

enum {
    C_CVOL, C_MVOL, C_PAN, C_CRATIO, C_MRATIO, C_SELF, C_CATT, C_CDEC, C_CSUS, C_CREL,
    C_MATT, C_MDEC, C_MSUS, C_MREL, C_KEYSCALE, C_POLY, C_MODE,
};

const tembra_fx_type k_type = {
    "FM",
    "Frequency Modulation (FM) Synthesizer.\nEach voice of polyphony includes two operators with ADSR envelopes:\n"
    "1) C (carrier) - base sine;\n2) M (modulator) - sine wave that changes the frequency of the first operator.\n"
    "Sounds better at a sample rate of 44100Hz",
    "Синтезатор на основе алгоритма частотной модуляции (FM).\nКаждый голос полифонии состоит из двух операторов с "
    "ADSR-огибающими:\n1) Н (Несущий сигнал) - базовая синусоида;\n2) М (Модулирующий сигнал) - синусоида, меняющая "
    "частоту первого оператора.\nЗвучит лучше на частоте дискретизации 44100Гц.",
    "#00E3FF", sizeof(fm_data), 0, 2, TEMBRA_GENERATOR, 0,
};

const tembra_fx_ctl k_ctls[] = {
    {200, -1, "", 0, 256, 128, 0, -1, 0, 0, 0},
    {206, -1, "", 0, 256, 48, 0, -1, 0, 0, 0},
    {85, -1, "", 0, 256, 128, 0, 128, 0, -128, 0},
    {201, -1, "", 0, 16, 1, 0, -1, 0, 0, 0},
    {207, -1, "", 0, 16, 1, 0, -1, 0, 0, 0},
    {212, -1, "", 0, 256, 0, 0, -1, 0, 0, 0},
    {202, -1, "", 0, 512, 32, 0, -1, 1, 0, 0},
    {203, -1, "", 0, 512, 32, 0, -1, 1, 0, 0},
    {204, -1, "", 0, 256, 128, 0, -1, 1, 0, 0},
    {205, -1, "", 0, 512, 64, 0, -1, 1, 0, 0},
    {208, -1, "", 0, 512, 32, 0, -1, 2, 0, 0},
    {209, -1, "", 0, 512, 32, 0, -1, 2, 0, 0},
    {210, -1, "", 0, 256, 128, 0, -1, 2, 0, 0},
    {211, -1, "", 0, 512, 64, 0, -1, 2, 0, 0},
    {213, -1, "", 0, 4, 0, 0, -1, 2, 0, 0},
    {90, 58, nullptr, 1, 16, 4, 1, -1, 3, 0, 0},
    {91, -1, "HQ;HQmono;LQ;LQmono", 0, 3, 1, 1, -1, 3, 0, 0},
};

int32_t ctl(const fm_data* d, int n) { return tembra_fx_ctl_value(k_ctls[n], d->ctls[n]); }

// One attack-decay-release table: entries 0..a rise from 0 to `peak`, a..a+d
// fall to `sustain`, then to 0 over r; two zero entries follow.
int32_t build_env(uint16_t* t, int32_t a, int32_t d, int32_t r, int32_t attack_inc, int32_t peak, int32_t sustain) {
    int32_t acc = 0;
    for (int k = 0; k <= a; k++, acc += attack_inc) t[k] = uint16_t(acc >> 15);
    const int32_t e = a + d;
    acc = peak;
    int32_t inc = ((sustain - (peak >> 15)) << 15) / std::max(d, 1);
    // Entry a is written again with the exact peak. This removes the rounding of the climb, and
    // with an attack of 0 it replaces the zero at entry 0, so the note starts at full level.
    for (int k = a; k <= e; k++, acc += inc) t[k] = uint16_t(acc >> 15);
    const int32_t f = e + r;
    acc = sustain << 15;
    inc = (-sustain << 15) / std::max(r, 1);
    // Entry e is likewise rewritten with the sustain level, so a decay of 0 goes straight there.
    for (int k = e; k <= f; k++, acc += inc) t[k] = uint16_t(acc >> 15);
    // Interpolation reads one entry ahead, and the modulator may come to rest one entry past the
    // end; both must meet zeros.
    t[f + 1] = t[f + 2] = 0;
    return f;
}

void build_tables(fm_data* d) {
    {
        int32_t a = ctl(d, C_CATT), s = ctl(d, C_CSUS);
        d->carrier_env_len = build_env(d->carrier_env, a, ctl(d, C_CDEC), ctl(d, C_CREL),
                                       a ? 0x40000000 / a : 0x40000000, 0x40000000, s * 128);
    }
    {
        // The modulator volume is built into its table, peak and sustain alike: volume 48 and
        // sustain 128 give 6144 and 3072. The carrier volume is instead applied when the voice is
        // mixed.
        int32_t a = ctl(d, C_MATT), v = ctl(d, C_MVOL);
        int32_t level = ((v * ctl(d, C_MSUS)) / 256) * 128;
        d->mod_env_len = build_env(d->mod_env, a, ctl(d, C_MDEC), ctl(d, C_MREL), a ? (v << 22) / a : v << 22, v << 22,
                                   level);
    }
    d->env_dirty = 0;
}

// Low quality holds each entry for 256 frames; high quality blends it with the next, so position
// 128 gives the mean of entries 0 and 1.
inline int32_t env_at(const uint16_t* t, int32_t pos, bool hq) {
    int32_t i = pos >> 8;
    if (!hq) return t[i];
    int32_t f = pos & 255;
    return (t[i] * (256 - f) + t[i + 1] * f) >> 8;
}

intptr_t render(int slot, fm_data* d, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    const int mode = ctl(d, C_MODE);
    // The odd modes are the mono ones, and modes 0 and 1 the high-quality ones.
    const int want = (mode == 1 || mode == 3) ? 1 : 2;
    if (m->out_channels != want) tembra_set_output_channels(want, slot, net);
    const int channels = std::clamp(m->out_channels, 1, 2);
    // The envelope tables could not be had: nothing can sound.
    if (!d->carrier_env || !d->mod_env || !d->sine) return 0;
    // Must come before the voices are rendered, since the tables and their lengths are read below.
    if (d->env_dirty) build_tables(d);
    d->silent = 1;
    const int O = m->span_pos, F = m->span_len;
    const bool hq = mode < 2;
    const int16_t* S = d->sine;
    int result = 0;
    for (int v = 0; v < ctl(d, C_POLY); v++) {
        fm_voice& vc = d->voices[v];
        if (!vc.playing) continue;
        vc.fresh = 0;
        d->silent = 0;
        const int32_t cr = ctl(d, C_CRATIO), mr = ctl(d, C_MRATIO);
        const uint32_t cstep = cr ? uint32_t(cr) * vc.step : vc.step >> 1;
        const uint32_t mstep = mr ? uint32_t(mr) * vc.step : vc.step >> 1;
        const int32_t keys = ctl(d, C_KEYSCALE);
        // Higher keys get less modulation. The factor (128 - key) / 128 is applied once per
        // key-scaling step: key 64 with scaling 2 gives 64 * 64 / 128 = 32, a quarter of the
        // modulator level. With scaling 0, o is not used.
        int32_t o = 128 - vc.key_param;
        for (int k = 1; k < keys; k++) o = (128 - vc.key_param) * o / 128;
        const int32_t self = ctl(d, C_SELF);
        const int32_t chold = (ctl(d, C_CATT) + ctl(d, C_CDEC)) * 256;
        const int32_t mhold = (ctl(d, C_MATT) + ctl(d, C_MDEC)) * 256;
        const int32_t cend = d->carrier_env_len * 256;
        // With a release of 0 the last entry still holds the sustain level, and the zero comes one
        // entry later. Above base version 0x01070400 the modulator moves on to that zero;
        // otherwise it stays on the last entry.
        const int32_t mend = (net->base_version > 0x01070400 ? d->mod_env_len + 1 : d->mod_env_len) * 256;
        int16_t* src = (result == 0 || result == 2) ? m->out[channels - 1] + O : tembra_get_temp_buf(slot, net, 0);
        if (!src) continue;
        uint32_t cp = vc.carrier_phase, mp = vc.mod_phase;
        int32_t jc = vc.carrier_env_pos, jm = vc.mod_env_pos;
        int n = 0;
        while (n < F) {
            int32_t N = env_at(d->mod_env, jm, hq);
            if (keys > 0) N = o * N / 128;
            int32_t mi = int32_t(mp >> 10);
            // The top 12 of the 22 phase bits index the sine table, and the mask wraps negative
            // offsets as well. A self-modulation of 16 shifts by up to 2047 entries, half a cycle.
            int32_t M = self ? S[(mi + (self * S[mi & 4095]) / 256) & 4095] : S[mi & 4095];
            // A modulator level of 6144 moves the carrier by up to 6143 entries, about one and a
            // half cycles.
            int32_t P = S[(int32_t(cp >> 10) + (N * M) / 32768) & 4095];
            int32_t E = env_at(d->carrier_env, jc, hq);
            // The shift leaves headroom for several voices: a full-scale sine comes out at about
            // 4095.
            src[n++] = int16_t(((P * E) / 32768) >> 3);
            mp += mstep;
            cp += cstep;
            jc++;
            jm++;
            // Releasing does not jump to the release part: a note let go during its attack still
            // runs through the rest of attack and decay.
            if (vc.gate) {
                jc = std::min(jc, chold);
                jm = std::min(jm, mhold);
            } else if (jc >= cend) {
                vc.playing = 0;
                break;
            } else {
                jm = std::min(jm, mend);
            }
        }
        vc.carrier_phase = cp;
        vc.mod_phase = mp;
        vc.carrier_env_pos = jc;
        vc.mod_env_pos = jm;
        if (!vc.playing) vc.id = -1;
        // Passes n, not F: a voice that ended inside the block has filled just n frames.
        result = tembra_volume_pan_out(result, m->out, channels, O, F, src, nullptr, n,
                                       ctl(d, C_CVOL) * vc.velocity / 2, ctl(d, C_PAN) * 256, &vc.out_state,
                                       &d->smooth, k_rate);
    }
    return result;
}

intptr_t note_on(const tembra_event* e, fm_data* d, tembra_net* net) {
    int v = 0;
    if (d->silent) {
        d->next_voice = 0;
    } else {
        // A repeated id releases the old note and takes its id away, so later events reach the new
        // one while the old fades.
        if (fm_voice* old = tembra_gen_find(d->voices, k_voices, e->id)) {
            old->id = -1;
            old->gate = 0;
        }
        v = tembra_gen_pick_voice(&d->next_voice, ctl(d, C_POLY), [d](int i) {
            const fm_voice& o = d->voices[i];
            return tembra_gen_state(o.playing, o.fresh, o.id < 0 || !o.gate);
        });
    }
    fm_voice& vc = d->voices[v];
    vc.out_state.jump = 1;
    // A voice taken while still sounding would click. With an attack of 0 the flag is not set.
    if (vc.playing && ctl(d, C_CATT) != 0) vc.out_state.declick = 1;
    vc.playing = 1;
    vc.fresh = 1;
    vc.velocity = int16_t(e->arg2);
    vc.step = tembra_gen_step(tembra_gen_freq(e->pitch), k_rate);
    vc.carrier_phase = vc.mod_phase = 0;
    vc.carrier_env_pos = vc.mod_env_pos = 0;
    vc.id = e->id;
    if (net->base_version == 0x01070000)
        vc.key_param = int16_t(e->arg1);
    else
        vc.key_param = std::clamp((30720 - e->pitch) / 256, 0, 119);
    d->silent = 0;
    vc.gate = 1;
    return 1;
}

}  // namespace

intptr_t tembra_fm(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer = 0;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    fm_data* d = static_cast<fm_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, d->ctls);
        for (fm_voice& v : d->voices) {
            v = fm_voice{};
            v.id = -1;
        }
        d->next_voice = 0;
        d->silent = 1;
        tembra_get_temp_buf(slot, net, 0);
        d->carrier_env = static_cast<uint16_t*>(tmem_new(k_env_len * 2, "tembra_fm"));
        d->mod_env = static_cast<uint16_t*>(tmem_new(k_env_len * 2, "tembra_fm"));
        d->carrier_env_len = d->mod_env_len = 0;
        // The first render builds the tables, from whatever the controllers hold by then.
        d->env_dirty = 1;
        d->sine = static_cast<const int16_t*>(tembra_get_sine_table(2, 1, 12, 0x7FFF));
        d->smooth = tembra_ramp_coefs{464, 32304};
        return 1;
    case TEMBRA_CMD_CLEAN:
        // Cuts the voices off at once. Phases and envelope positions can stay, as note_on resets
        // them.
        for (fm_voice& v : d->voices) {
            v.playing = 0;
            v.id = -1;
        }
        d->silent = 1;
        return 1;
    case TEMBRA_CMD_RENDER: return render(slot, d, net);
    case TEMBRA_CMD_NOTE_ON: return note_on(e, d, net);
    case TEMBRA_CMD_VOICE_CTL:
    // Envelopes are shared by all voices, so a voice controller event also does no more than ask
    // for a rebuild.
    case TEMBRA_CMD_CTL: d->env_dirty = 1; return 0;
    case TEMBRA_CMD_ALL_NOTES_OFF:
        // Unlike the clean command, this lets the voices sound out their release.
        for (fm_voice& v : d->voices) {
            v.gate = 0;
            v.id = -1;
        }
        return 1;
    case TEMBRA_CMD_CLOSE:
        tmem_free(d->carrier_env);
        tmem_free(d->mod_env);
        d->carrier_env = d->mod_env = nullptr;
        return 1;
    case TEMBRA_CMD_NOTE_SHIFT: {
        // The carrier, the base sine, sounds the note: its 4096-entry
        // cycle is 2^22 of the phase, an octave below the scale at ratio
        // 1, and ratio 0 steps at half speed.
        const int32_t cr = ctl(d, C_CRATIO);
        // 3072 is an octave in units of 256 per semitone. Ratio 2 gives 0, ratio 1 gives -3072 and
        // ratio 4 gives 3072.
        return cr ? intptr_t(std::lround(3072.0 * std::log2(cr / 2.0))) : -6144;
    }
    default: break;
    }
    // The commands below act on sounding voices, so a silent module has nothing to do for them.
    if (d->silent) return 0;
    const int poly = ctl(d, C_POLY);
    switch (e->command) {
    case TEMBRA_CMD_PITCH:
        if (fm_voice* v = tembra_gen_find(d->voices, poly, e->id)) {
            // The phases are left alone, so the pitch changes without a break in the wave.
            v->step = tembra_gen_step(tembra_gen_freq(e->pitch), k_rate);
            v->velocity = int16_t(e->arg2);
        }
        return 1;
    case TEMBRA_CMD_VELOCITY:
        if (fm_voice* v = tembra_gen_find(d->voices, poly, e->id)) v->velocity = int16_t(e->arg2);
        return 1;
    case TEMBRA_CMD_NOTE_OFF:
        // Searches all voices, not just those within the polyphony, so that a note is also
        // released after the polyphony was lowered.
        if (fm_voice* v = tembra_gen_find(d->voices, k_voices, e->id)) v->gate = 0;
        return 1;
    default: return 0;
    }
}
