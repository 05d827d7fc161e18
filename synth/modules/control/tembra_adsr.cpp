// ADSR: an envelope started by notes or the "State" controller.  As a
// generator the envelope is the output signal (4096 = full scale); as an
// amplitude modulator it multiplies the input, mono or stereo.  The
// envelope is the one the FMX operators use (tembra_envelope).
#include <algorithm>

#include "synth/modules/common/tembra_env.h"
#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/modules/control/tembra_ctlout.h"

namespace {

// Turns notes and the State controller into one shared envelope, which is either the output itself
// or a gain on the input. tembra_adsr dispatches each event: controller values land in ctl and
// apply copies them into env, while note events pass through note_on and note_off, whose policies
// decide whether start or stop runs. render produces sound only while env.r.trigger[1] is set.
// trigger[0] holds the gate last written through State, and set_state compares new values with it.
// Setup must follow init, because it pushes the registered controller values into the envelope.
enum {
    VOLUME, ATTACK, DECAY, SUSTAIN_LEVEL, RELEASE, ATTACK_CURVE, DECAY_CURVE, RELEASE_CURVE, SUSTAIN, PEDAL, STATE,
    ON_NOTE_ON, ON_NOTE_OFF, MODE, SMOOTH,
};
enum { MODE_GENERATOR, MODE_MONO, MODE_STEREO };
constexpr int k_voices = 16;

struct adsr_data {
    int32_t ctl[15];
    tembra_envelope env;
    int32_t ids[k_voices];  // -1 free
    // Number of notes stored in ids; a note that finds the table full is not counted.
    int32_t held;
    int32_t channel_update;  // bit 0: channel counts follow Mode at the next render or setup
    void* window;
};

const tembra_fx_type k_type = {
    "ADSR",
    "ADSR envelope generator. Use Sound2Ctl to convert the envelope signal into control commands (controllers "
    "automation).",
    "Генератор огибающей ADSR. Используйте Sound2Ctl для преобразования сигнала огибающей в управляющие команды "
    "(автоматизация контроллеров).",
    "#FF7F95", sizeof(adsr_data), 2, 2, 0x18, 0,
};

// Rows are in enum order: the same index selects the row here, the word in ctl and the case in
// apply, so all three must change together.
const tembra_fx_ctl k_ctls[] = {
    {80, -1, "", 0, 32768, 32768, 0, -1, 0, 0, 0},     {87, 63, nullptr, 0, 10000, 100, 0, -1, 1, 0, 2},
    {88, 63, nullptr, 0, 10000, 100, 0, -1, 1, 0, 2},  {94, -1, "", 0, 32768, 16384, 0, -1, 1, 0, 0},
    {89, 63, nullptr, 0, 10000, 100, 0, -1, 1, 0, 2},  {432, 41, nullptr, 0, 11, 0, 1, -1, 2, 0, 0},
    {433, 41, nullptr, 0, 11, 0, 1, -1, 2, 0, 0},      {434, 41, nullptr, 0, 11, 0, 1, -1, 2, 0, 0},
    {92, 46, nullptr, 0, 2, 1, 1, -1, 3, 0, 0},        {93, 0, nullptr, 0, 1, 0, 1, -1, 3, 0, 0},
    {435, 40, nullptr, 0, 1, 0, 1, -1, 4, 0, 0},       {436, 43, nullptr, 0, 2, 1, 1, -1, 5, 0, 0},
    {437, 44, nullptr, 0, 2, 1, 1, -1, 5, 0, 0},       {91, 42, nullptr, 0, 2, 0, 1, -1, 5, 0, 0},
    {438, 45, nullptr, 0, 3, 2, 1, -1, 5, 0, 0},
};

int32_t value(const adsr_data* d, int c) { return tembra_fx_ctl_value(k_ctls[c], d->ctl[c]); }

// Resizes only where the count differs from what Mode wants: 2 for stereo, 1 for generator and
// mono. The request is cleared in every case, so it is not retried in the next block.
void update_channels(adsr_data* d, int slot, tembra_net* net) {
    if (d->channel_update & 1) {
        const int want = value(d, MODE) == MODE_STEREO ? 2 : 1;
        tembra_module* m = tembra_get_module(slot, net);
        if (m && m->in_channels != want) tembra_set_input_channels(want, slot, net);
        if (m && m->out_channels != want) tembra_set_output_channels(want, slot, net);
    }
    d->channel_update = 0;
}

// Copies controller c into the envelope.
void apply(adsr_data* d, int c) {
    tembra_envelope& e = d->env;
    switch (c) {
    case VOLUME: e.r.first_value = value(d, VOLUME); break;
    case ATTACK: case DECAY: case RELEASE:
        // The envelope takes the three times in one call, so a change to one resends the other two
        // from ctl.
        tembra_envelope_set_times(&e, value(d, ATTACK), value(d, DECAY), value(d, RELEASE));
        break;
    case SUSTAIN_LEVEL: e.sustain = value(d, SUSTAIN_LEVEL); break;
    case ATTACK_CURVE: e.r.first_curve = uint8_t(value(d, ATTACK_CURVE)); break;
    case DECAY_CURVE: e.decay_curve = uint8_t(value(d, DECAY_CURVE)); break;
    case RELEASE_CURVE: e.release_curve = uint8_t(value(d, RELEASE_CURVE)); break;
    case SUSTAIN: e.sustain_mode = uint8_t(value(d, SUSTAIN)); break;
    case PEDAL: e.pedal = uint8_t(value(d, PEDAL)); break;
    case MODE: d->channel_update |= 1; break;
    case SMOOTH: e.r.smooth = uint8_t(value(d, SMOOTH)); break;
    // The two note policies need no copy, since note_on and note_off read them from ctl when a
    // note arrives. State goes through set_state instead.
    default: break;
    }
}

void start(adsr_data* d, tembra_module* m) {
    tembra_env_reset(&d->env.r);
    // Written straight into ctl, not through tembra_set_ctl_value, so tembra_ctl_changed has to
    // announce the new value.
    d->ctl[STATE] = 1;
    tembra_ctl_changed(m);
}

void stop(adsr_data* d, tembra_module* m) {
    d->ctl[STATE] = 0;
    // Only begins the release: render goes on producing output until trigger[1] is clear.
    tembra_envelope_release(&d->env);
    tembra_ctl_changed(m);
}

void forget_notes(adsr_data* d) {
    std::fill(std::begin(d->ids), std::end(d->ids), -1);
    d->held = 0;
}

// Stores the id, then applies the note-on policy. An empty table takes slot 0 at once; otherwise a
// repeated id reuses its slot without raising held, and a new one takes the first free slot. With
// 16 other ids held, slot ends as 16 and the note is not stored.
void note_on(adsr_data* d, tembra_module* m, int32_t id) {
    int slot = 0;
    if (d->held == 0) {
        d->held = 1;
    } else {
        slot = int(std::find(d->ids, d->ids + k_voices, id) - d->ids);
        if (slot == k_voices) {
            slot = int(std::find(d->ids, d->ids + k_voices, -1) - d->ids);
            if (slot < k_voices) d->held++;
        }
    }
    if (slot < k_voices) d->ids[slot] = id;
    const int policy = value(d, ON_NOTE_ON);
    // Policy 2 restarts on every note, even one that was not stored. Policy 1 starts only when a
    // single note is held afterwards: A then B starts once, but repeating A while it is alone
    // starts again. Policy 0 leaves the envelope alone.
    if (policy == 2 || (policy == 1 && slot < k_voices && d->held == 1)) start(d, m);
}

void note_off(adsr_data* d, tembra_module* m, int32_t id) {
    // Free entries hold -1, so an id of -1 would match one of them and lower held although no note
    // ended.
    if (int32_t* p = std::find(d->ids, d->ids + k_voices, id); p != d->ids + k_voices && id != -1) {
        *p = -1;
        d->held = std::max(d->held - 1, 0);
    }
    const int policy = value(d, ON_NOTE_OFF);
    // Policy 1 waits for the last stored note: with A and B held, releasing A leaves held at 1 and
    // releasing B stops the envelope. Policy 2 stops on any note off, known or not.
    if (policy == 2 || (policy == 1 && d->held == 0)) stop(d, m);
}

// Expects ctl[STATE] to hold the new value already and old_gate to be the gate from before the
// event. Writing 1 again while the gate is 1 restarts only an envelope that is no longer running.
// A real change updates the gate first, and only a change to 1 calls start.
void set_state(adsr_data* d, tembra_module* m, int32_t old_gate) {
    const int32_t state = value(d, STATE);
    uint8_t& gate = d->env.r.trigger[0];
    if (state == old_gate) {
        if (state == 1 && !d->env.r.trigger[1]) start(d, m);
        return;
    }
    gate = uint8_t(state);
    if (state == 1) start(d, m);
}

intptr_t render(adsr_data* d, tembra_module* m, int slot, tembra_net* net) {
    // Comes first because the channel counts it may change are used further down.
    if (d->channel_update) update_channels(d, slot, net);
    if (!d->env.r.trigger[1] || !m->out[0]) return 0;
    const int S = m->span_pos, N = m->span_len;
    int frames = 0;
    // The envelope is rendered into output channel 0 in all modes; the modulator modes then use
    // that buffer as their gain source.
    const intptr_t result = tembra_envelope_render(&d->env, m->out[0] + S, N, &frames);
    if (value(d, MODE) != MODE_GENERATOR) {
        const int16_t* env = m->out[0] + S;
        // Runs from the right channel down to the left because the envelope lies in out[0]: doing
        // channel 0 first would overwrite it before channel 1 had used it. A mono input feeds both
        // outputs. An envelope of 2048 halves the input, so 10000 gives 2048 * 10000 / 4096 =
        // 5000.
        for (int c = std::min(m->out_channels, 2) - 1; c >= 0; c--) {
            const int16_t* in = m->in[std::min(c, m->in_channels - 1)];
            int16_t* out = m->out[c];
            if (!in || !out) continue;
            // The declick residue lifts the envelope up to about 8191.
            for (int i = 0; i < N; i++) out[S + i] = tembra_sat16(int32_t(env[i]) * in[S + i] / 4096);
        }
    }
    return result;
}

}  // namespace

intptr_t tembra_adsr(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer = 0;
    // Type queries are answered before the module lookup, so they work without module data.
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    auto* d = static_cast<adsr_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, d->ctl);
        tembra_envelope_init(&d->env, 0, net->rate);
        forget_notes(d);
        // All bits set includes bit 0, so setup matches the channel counts to Mode even if Mode is
        // never changed.
        d->channel_update = -1;
        return 1;
    case TEMBRA_CMD_SETUP_FINISHED:
        update_channels(d, slot, net);
        for (int c = 0; c < int(std::size(k_ctls)); c++) apply(d, c);
        // Applying MODE in the loop has set bit 0 again, although update_channels has just done
        // the work.
        d->channel_update = 0;
        // Comes after the loop so that an envelope saved with State 1 starts with its times,
        // levels and curves in place.
        if (value(d, STATE) == 1) start(d, m);
        return 1;
    case TEMBRA_CMD_CLEAN:
        forget_notes(d);
        tembra_envelope_idle(&d->env);
        return 1;
    case TEMBRA_CMD_RENDER: return render(d, m, slot, net);
    case TEMBRA_CMD_NOTE_ON: note_on(d, m, e->id); return 1;
    case TEMBRA_CMD_NOTE_OFF: note_off(d, m, e->id); return 1;
    case TEMBRA_CMD_ALL_NOTES_OFF:
        // With policy 0 the event is ignored altogether, and the held notes stay in the table.
        if (value(d, ON_NOTE_OFF) != 0) {
            forget_notes(d);
            stop(d, m);
        }
        return 1;
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL: {
        const int32_t old_gate = d->env.r.trigger[0];
        tembra_set_ctl_value(m, e);
        if (e->arg1 == STATE) {
            set_state(d, m, old_gate);
        } else if (e->arg1 < std::size(k_ctls)) {
            apply(d, e->arg1);
        }
        return 1;
    }
    case TEMBRA_CMD_CLEAR_MSB: d->channel_update |= 1; return 0;
    case TEMBRA_CMD_CLOSE: return 1;
    default: return 0;
    }
}
