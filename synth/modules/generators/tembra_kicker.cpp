// Kicker: a bass drum voice whose pitch sweeps down with its level, an
// attack running straight into a two-speed release, a boost that lifts the
// decaying tail, and an optional start at a rising zero crossing.
#include <algorithm>

#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/generators/tembra_gen.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/net/tembra_text.h"
#include "synth/project/zintra.h"

namespace {

// Events only change voice records, and the render call turns those records into sound. A note on
// fills one of the voices; render then steps that voice's envelope frame by frame, uses it for
// both loudness and phase speed, and passes the samples to the shared volume and pan mixer. A
// voice frees itself when its envelope runs out. The silent flag ties the two sides together:
// render works it out afresh on each call, note on clears it, and while it is set the pitch,
// velocity, note off and voice controller commands answer 0.
constexpr int k_voices = 4;

struct kicker_voice {
    uint8_t playing;
    int32_t id;
    int32_t velocity;
    uint32_t phase, step;
    // Runs from 0 to 0x40000000, which is full level.
    uint32_t env_level;
    int32_t gate;
    // Set at note on and cleared when the release has been put on its threshold, so that happens
    // at most once a note.
    uint8_t accel_snap;
    tembra_out_ramp out_state;
    int32_t local_waveform;
    int32_t local_pan;
    tembra_gen_tap tap;
};

struct kicker_data {
    // ctl() indexes these nine fields starting at volume, so they must stay together, of one type,
    // and in the order of the C_ enum and k_ctls.
    int32_t volume, waveform, panning, attack, release, boost, acceleration, polyphony, no_click;
    kicker_voice voices[k_voices];
    uint8_t silent;
    int32_t next_voice;
    tembra_ramp_coefs smooth;
};

enum { C_VOLUME, C_WAVEFORM, C_PANNING, C_ATTACK, C_RELEASE, C_BOOST, C_ACCEL, C_POLY, C_NOCLICK };

const tembra_fx_type k_type = {
    "Kicker",
    "Bass drum synthesizer.\nLocal controllers: Waveform, Panning",
    "Генератор барабана \"бочка\".\nЛокальные контроллеры: Форма волны, Панорама",
    "#009BFF", sizeof(kicker_data), 0, 2, TEMBRA_GENERATOR, 0,
};

const tembra_fx_ctl k_ctls[] = {
    {80, -1, "", 0, 256, 256, 0, -1, 0, 0, 0},
    {84, 18, nullptr, 0, 2, 2, 1, -1, 0, 0, 0},
    {85, -1, "", 0, 256, 128, 0, 128, 0, -128, 0},
    {87, 73, nullptr, 0, 512, 0, 0, -1, 1, 0, 0},
    {89, 73, nullptr, 0, 512, 32, 0, -1, 1, 0, 0},
    {221, -1, "", 0, 1024, 0, 0, -1, 1, 0, 0},
    {222, -1, "", 0, 1024, 256, 0, 256, 1, 0, 0},
    {90, 58, nullptr, 1, 4, 1, 1, -1, 2, 0, 0},
    {223, 0, nullptr, 0, 1, 0, 1, -1, 2, 0, 0},
};

int32_t ctl(const kicker_data* d, int n) { return tembra_fx_ctl_value(k_ctls[n], (&d->volume)[n]); }

int32_t frames_of(int32_t v, int rate, uint32_t base) {
    int32_t f = int32_t(int64_t(v) * rate / 256);
    // Older base versions use whole blocks of 1024 frames: a value of 32 at 44100 Hz is 5512
    // frames, cut here to 5120, and anything under 1024 frames becomes 0.
    if (base < 0x01090600) f &= ~1023;
    return f;
}

int16_t raw_value(int w, uint32_t phi, int32_t amp) {
    switch (w) {
    case 0: {
        // Bits 3 to 18 of the phase make the ramp and bit 19 picks its direction: phase 0 gives
        // -4096, 0x40000 gives 0 on the way up, 0x80000 gives 4095.
        int32_t u = int32_t((phi >> 3) & 0xFFFF);
        return int16_t(((phi & 0x80000) ? 32767 - u : u - 32767) >> 3);
    }
    case 1: {
        if (amp == 32768) return (phi & 0x100000) ? 4095 : -4096;
        return int16_t((phi & 0x100000) ? amp * 4095 / 32768 : -amp * 4096 / 32768);
    }
    default: {
        // The shift makes phase 0 fall in the middle of the table. At phase 0x80000 the index is 0
        // and bit 20 is set, which is the start note_on uses when C_NOCLICK is on.
        uint32_t q = phi + 0x80000;
        uint32_t i = (q >> 12) & 255, f = (q & 0xFFF) << 3;
        int32_t a = (int32_t(half_sine_table[i]) * int32_t(32767 - f) + int32_t(half_sine_table[(i + 1) & 255]) * int32_t(f))
                    << 7;
        int32_t b = (-a) >> 15;
        if (q & 0x100000) b = -b;
        return int16_t(b >> 3);
    }
    }
}

intptr_t render(int slot, kicker_data* d, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    d->silent = 1;
    const int O = m->span_pos, F = m->span_len;
    int result = 0;
    bool consts = false;
    uint32_t attack_inc = 0, release_inc = 0, B = 0, T = 0;
    for (int v = 0; v < std::min<int>(ctl(d, C_POLY), k_voices); v++) {
        kicker_voice& vc = d->voices[v];
        if (!vc.playing) continue;
        d->silent = 0;
        // These values depend on the controllers and not on the voice, so the first playing voice
        // computes them for the whole call.
        if (!consts) {
            consts = true;
            int32_t af = frames_of(ctl(d, C_ATTACK), net->rate, net->base_version);
            int32_t rf = frames_of(ctl(d, C_RELEASE), net->rate, net->base_version);
            // A time of 0 frames takes the whole envelope range in one step, which also avoids
            // dividing by zero.
            attack_inc = af ? 0x40000000u / uint32_t(af) : 0x40000000u;
            release_inc = rf ? 0x40000000u / uint32_t(rf) : 0x40000000u;
            uint32_t base = net->base_version;
            B = uint32_t(ctl(d, C_BOOST)) * ((base >= 0x01070001 && base <= 0x010903FF) ? 1 : 64);
            // The release runs at double speed above this level. An acceleration of 256 gives 768
            // << 20, three quarters of full level; 1024 gives 0, so the whole release is fast.
            T = uint32_t(1024 - ctl(d, C_ACCEL)) << 20;
        }
        // For the first playing voice result is still 0, so nothing has been mixed yet and the
        // second output channel can serve as scratch space.
        int16_t* src = (result == 0 || result == 2) ? m->out[1] + O : tembra_get_temp_buf(slot, net, 0);
        if (!src) continue;
        // Volume 256 with velocity 256 gives 32768.
        const int32_t amp = ctl(d, C_VOLUME) * vc.velocity / 2;
        const int w = std::clamp(vc.local_waveform, 0, 2);
        uint32_t phi = vc.phase, E = vc.env_level;
        const int release_at = tembra_gen_tap_run(&vc.tap, F);
        int n = 0;
        while (n < F) {
            // The gate can close in the middle of a span, at the exact frame the tap reports.
            if (n == release_at) vc.gate = 0;
            int32_t x = raw_value(w, phi, amp);
            // Without boost the gain is E >> 14, a straight line up to 65536. With boost 512 and a
            // factor of 64, B is 32768, so the gain stays at 65536 until E falls below half. The E
            // >> 11 limit still brings the end of the tail down to zero.
            uint32_t g = std::min({E >> 11, 65536u, B + (E >> 14)});
            src[n++] = tembra_wrap16((int64_t(x) * g) >> 16);
            // E >> 20 is 1024 at full level, so the phase moves by the whole step there, by half
            // of it at half level, and stands still at zero.
            phi += (vc.step * (E >> 20)) >> 10;
            if (vc.gate) {
                E += attack_inc;
                // There is no sustain stage: reaching full level closes the gate, and the next
                // frame already releases.
                if (E > 0x3FFFFFFF) {
                    E = 0x40000000;
                    vc.gate = 0;
                }
            } else {
                E -= release_inc;
                if (E > T)
                    E -= release_inc;
                else if (vc.accel_snap) {
                    E = T;
                    vc.accel_snap = 0;
                }
                // E is unsigned, so going below zero wraps to a huge value. That is the end of the
                // note, and the voice becomes free.
                if (E > 0x40000000) {
                    E = 0;
                    vc.gate = 0;
                    vc.playing = 0;
                    vc.id = -1;
                    break;
                }
            }
        }
        vc.phase = phi;
        vc.env_level = E;
        // Both pans have their centre at 128, so one 128 is taken off: module 128 with voice 192
        // gives 192 * 256.
        int pan = (ctl(d, C_PANNING) + vc.local_pan - 128) * 256;
        result = tembra_volume_pan_out(result, m->out, 2, O, F, src, nullptr, n, amp, pan, &vc.out_state, &d->smooth,
                                       net->rate);
    }
    return result;
}

intptr_t note_on(const tembra_event* e, kicker_data* d, tembra_net* net) {
    const int poly = std::min<int>(ctl(d, C_POLY), k_voices);
    int v = 0;
    if (d->silent) {
        d->next_voice = 0;
    } else {
        // The older note with this id gives the id up before it is released, so later events reach
        // only the new voice.
        if (kicker_voice* old = tembra_gen_find(d->voices, k_voices, e->id)) {
            old->id = -1;
            tembra_gen_release(old, net->rate);
        }
        v = tembra_gen_pick_voice(&d->next_voice, poly, [d](int i) {
            const kicker_voice& o = d->voices[i];
            return tembra_gen_gated_state(o, o.playing != 0);
        });
    }
    kicker_voice& vc = d->voices[v];
    vc.playing = 1;
    vc.velocity = int16_t(e->arg2);
    vc.step = tembra_gen_step(tembra_gen_freq(e->pitch), net->rate);
    vc.phase = ctl(d, C_NOCLICK) ? (ctl(d, C_WAVEFORM) == 2 ? 0x80000 : 0x40000) : 0;
    vc.id = e->id;
    vc.env_level = 0;
    vc.gate = 1;
    vc.accel_snap = 1;
    vc.out_state.jump = 1;
    vc.local_pan = 128;
    vc.local_waveform = ctl(d, C_WAVEFORM);
    tembra_gen_tap_start(&vc.tap);
    d->silent = 0;
    return 1;
}

}  // namespace

intptr_t tembra_kicker(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer = 0;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    kicker_data* d = static_cast<kicker_data*>(m->data);
    const int poly = std::min<int>(ctl(d, C_POLY), k_voices);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, &d->volume);
        for (kicker_voice& v : d->voices) v = kicker_voice{0, -1, 0, 0, 0, 0, 0, 0, {}, 0, 128, {}};
        d->next_voice = 0;
        d->silent = 1;
        d->smooth = tembra_smooth_pair(net->rate);
        tembra_get_temp_buf(slot, net, 0);
        return 1;
    case TEMBRA_CMD_CLEAN:
        for (kicker_voice& v : d->voices) {
            v.playing = 0;
            v.id = -1;
        }
        d->silent = 1;
        return 1;
    case TEMBRA_CMD_RENDER: return render(slot, d, net);
    case TEMBRA_CMD_NOTE_ON: return note_on(e, d, net);
    case TEMBRA_CMD_ALL_NOTES_OFF:
        for (kicker_voice& v : d->voices) {
            v.id = -1;
            tembra_gen_release(&v, net->rate);
        }
        return 1;
    case TEMBRA_CMD_CLOSE: return 1;
    default: break;
    }
    // From here on the commands need a sounding voice.
    if (d->silent) return 0;
    switch (e->command) {
    case TEMBRA_CMD_PITCH:
        if (kicker_voice* v = tembra_gen_find(d->voices, poly, e->id)) {
            v->step = tembra_gen_step(tembra_gen_freq(e->pitch), net->rate);
            v->velocity = int16_t(e->arg2);
        }
        return 1;
    case TEMBRA_CMD_VELOCITY:
        if (kicker_voice* v = tembra_gen_find(d->voices, poly, e->id)) v->velocity = int16_t(e->arg2);
        return 1;
    case TEMBRA_CMD_NOTE_OFF:
        // Searches all voices, not just those within Polyphony, so a note still gets its release
        // after the controller was lowered.
        if (kicker_voice* v = tembra_gen_find(d->voices, k_voices, e->id)) tembra_gen_release(v, net->rate);
        return 1;
    case TEMBRA_CMD_VOICE_CTL: {
        kicker_voice* v = tembra_gen_find(d->voices, poly, e->id);
        if (!v) return 0;
        if (e->arg1 == C_WAVEFORM) {
            v->local_waveform = std::min<int>(e->arg2, 2);
            return 1;
        }
        if (e->arg1 == C_PANNING) {
            // Scales 0 to 32768 down to 0 to 256, with 16384 giving the centre, 128.
            v->local_pan = e->arg2 >> 7;
            return 1;
        }
        return 0;
    }
    default: return 0;
    }
}
