// Glide: passes the incoming notes on to the modules of the output links,
// each note starting where the previous one stood and moving to its own
// (transposed) pitch by pitch commands at a control rate of its own.
// With "Polyphony" off one legato voice sounds: while a note is held,
// further notes only move it.
#include <cmath>

#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/modules/control/tembra_ctlout.h"

namespace {

// These values index both k_ctls and glide_data::ctl, so the three must keep the same order.
enum { RESPONSE, RATE, RESET_FIRST, POLYPHONY, PITCH, PITCH_SCALE, RESET, OCTAVE, FREQ_MUL, FREQ_DIV };
// mask holds one bit per slot, so 32 is the most its uint32_t can take.
constexpr int k_slots = 32;
constexpr float k_released = 0.999f;

struct glide_voice {
    float state;    // 0 free, 1 held, below 1 released and fading
    int32_t id;     // the forwarded notes' voice id; -1 none
    int32_t velocity;
    int32_t pitch;  // the note's own pitch
    float current;  // where the voice stands now
    int32_t slot;   // mono voice: the slot of the held note it follows
    uint32_t age;
};

struct glide_data {
    int32_t ctl[10];
    int32_t phase;
    glide_voice voices[k_slots];
    glide_voice mono;
    uint32_t mask;  // bit s: slot s holds a note
    int32_t rot;
    int32_t last;   // slot of the last note started; -1 none yet
    uint32_t ages;
    tembra_event ev;
};

const tembra_fx_type k_type = {
    "Glide",
    "Glide is similar to the MultiSynth (which sends the input events to the connected output modules), but it "
    "also adds the commands of smooth transition between the notes.",
    "Glide принимает на вход ноты, а на выходе выдает команды плавного перехода между этими нотами. К выходу нужно "
    "подключать, например, модули-генераторы.",
    "#4EFF00", sizeof(glide_data), 0, 0, 0x60008, 2,
};

const tembra_fx_ctl k_ctls[] = {
    {140, -1, "", 0, 1000, 500, 0, -1, 0, 0, 0},       {317, 61, nullptr, 1, 32768, 150, 0, 150, 0, 0, 2},
    {417, 0, nullptr, 0, 1, 0, 1, -1, 0, 0, 0},        {90, 0, nullptr, 0, 1, 1, 1, -1, 0, 0, 0},
    {272, 70, nullptr, 0, 1200, 600, 0, 600, 1, -600, 0}, {273, -1, "%", 0, 200, 100, 0, 100, 1, 0, 0},
    {418, 0, nullptr, 0, 1, 0, 1, -1, 2, 0, 0},        {487, -1, "", 0, 20, 10, 1, 10, 1, -10, 0},
    {455, -1, "", 1, 256, 1, 1, 1, 1, 0, 2},           {456, -1, "", 1, 256, 1, 1, 1, 1, 0, 2},
};

int32_t value(const glide_data* d, int c) { return tembra_fx_ctl_value(k_ctls[c], d->ctl[c]); }

// The share of the remaining distance covered per step: 500 gives 0.5. Zero becomes 0.001, so a
// voice still moves toward its target instead of standing still.
float response(const glide_data* d) {
    const int32_t r = value(d, RESPONSE);
    return r <= 0 ? 0.001f : float(r) / 1000.0f;
}

void free_voice(glide_voice* v) { *v = glide_voice{0.0f, -1, 0, 0, 0.0f, -1, 0}; }

// Only a held voice changes; one already fading keeps its state, so a second release does not
// restart the fade.
void release(glide_voice* v) {
    if (v->state >= 1.0f) v->state = k_released;
}

bool poly(const glide_data* d) { return value(d, POLYPHONY) != 0; }

// Sends a copy of `e` with voice id `id` to every counting destination;
// with pitch >= 0 (a note or pitch command) corrected per destination.
void send(glide_data* d, tembra_module* m, tembra_net* net, const tembra_event* e, int32_t id, bool with_pitch,
          int32_t pitch = 0) {
    d->ev = *e;
    d->ev.id = id;
    if (with_pitch) {
        tembra_add_events_pitch(m, &d->ev, net, pitch);
    } else {
        tembra_add_events(m, &d->ev, net);
    }
}

tembra_event make(uint32_t command, int offset, int velocity) {
    tembra_event e{};
    e.command = command;
    e.offset = offset;
    e.arg2 = uint16_t(velocity);
    return e;
}

void reset_voices(glide_data* d) {
    d->phase = 0;
    for (glide_voice& v : d->voices) free_voice(&v);
    free_voice(&d->mono);
    d->mask = 0;
    d->last = -1;
}

void reset_with_all_off(glide_data* d, tembra_module* m, tembra_net* net) {
    const tembra_event e = make(TEMBRA_CMD_ALL_NOTES_OFF, 0, 0);
    send(d, m, net, &e, 0, false);
    reset_voices(d);
}

void step(glide_data* d, tembra_module* m, tembra_net* net, int frame) {
    const float k = response(d);
    auto move = [&](glide_voice& v) {
        if (v.state == 0.0f) return;
        if (v.state < 1.0f) {
            // The fade shortens with the glide: at k = 0.5 a released voice goes from 0.999 to
            // below 0.01 on the seventh step. It still moves in that step, and its id stays in
            // place for later commands.
            v.state = (1.0f - k) * v.state;
            if (v.state < 0.01f) v.state = 0.0f;
        }
        // Exponential approach: from 1000 to a target of 2000 with k = 0.5 the voice passes 1500,
        // then 1750. The fraction is kept in current, so slow glides add up although commands go
        // out only for whole-number changes.
        const float next = float(glide_target(m, v.pitch)) * k + v.current * (1.0f - k);
        if (tembra_trunc32(next) != tembra_trunc32(v.current)) {
            const tembra_event e = make(TEMBRA_CMD_PITCH, frame, v.velocity);
            send(d, m, net, &e, v.id, true, tembra_trunc32(next));
        }
        v.current = next;
    };
    if (poly(d)) {
        for (glide_voice& v : d->voices) move(v);
    } else {
        move(d->mono);
    }
}

intptr_t render(glide_data* d, tembra_module* m, tembra_net* net) {
    const int S = m->span_pos, N = m->span_len;
    if (tembra_ctl_silenced(m)) {
        // Once silenced, held notes get their note off and lose their mask bit, so the next
        // silenced render finds nothing left to send.
        for (int s = 0; s < k_slots; s++) {
            if (!(d->mask >> s & 1)) continue;
            const tembra_event e = make(TEMBRA_CMD_NOTE_OFF, S, 256);
            send(d, m, net, &e, d->voices[s].id, false);
            release(&d->voices[s]);
            d->mask &= ~(1u << s);
        }
        return 0;
    }
    // The phase is kept in d so that step spacing carries on from one span to the next.
    tembra_step_run(&d->phase, tembra_step_interval(net->rate, value(d, RATE)), S, N,
                    [&](int frame) { step(d, m, net, frame); });
    return 0;
}

int find(const glide_data* d, int32_t id, bool held_only) {
    for (int s = 0; s < k_slots; s++)
        if (d->voices[s].id == id && (!held_only || (d->mask >> s & 1))) return s;
    return -1;
}

// The slot for a new note: a free one from the rotating index on, else a
// released one, else the one after where the search started.
int choose(glide_data* d, bool (*fits)(const glide_voice&)) {
    // rot stays on the slot found. After a failed search it is back where it began, having gone
    // round all the slots.
    for (int i = 0; i < k_slots; i++) {
        if (fits(d->voices[d->rot])) return d->rot;
        d->rot = (d->rot + 1) % k_slots;
    }
    return -1;
}

intptr_t note_on(glide_data* d, tembra_module* m, tembra_net* net, const tembra_event* e, int32_t g) {
    // A repeated id frees its old slot first, so that one id is not held in two slots.
    const int old = find(d, g, false);
    if (old >= 0) {
        free_voice(&d->voices[old]);
        d->mask &= ~(1u << old);
    }
    int s = choose(d, [](const glide_voice& v) { return v.state == 0.0f; });
    if (s < 0) {
        d->rot = (d->rot + 1) % k_slots;
        s = choose(d, [](const glide_voice& v) { return v.state < 1.0f; });
        if (s < 0) s = d->rot;
    }
    glide_voice& v = d->voices[s];
    v = glide_voice{1.0f, g, int32_t(int16_t(e->arg2)), e->pitch, 0.0f, -1, d->ages++};
    // Read before this note's own bit is set; it decides between a legato move and a new start.
    const bool others = d->mask != 0;
    // The note starts at its own pitch when no note has been started yet, when RESET_FIRST is on
    // and no other note is held, or when the response is full and a glide would arrive in one
    // step.
    if (d->last < 0 || (value(d, RESET_FIRST) && !others) || value(d, RESPONSE) >= 1000) {
        v.current = float(glide_target(m, v.pitch));
    } else {
        v.current = poly(d) ? d->voices[d->last].current : d->mono.current;
    }
    d->last = s;
    d->mask |= 1u << s;
    if (!poly(d)) {
        // Legato: the sounding voice keeps its id and current position and only gets a new target,
        // so no note on is sent; step does the moving.
        if (others) {
            d->mono.velocity = v.velocity;
            d->mono.pitch = v.pitch;
            d->mono.slot = s;
            return 1;
        }
        // Example: A starts, B joins, A is released, then B comes again. The voice still sounds
        // under A's id, so it is ended under that id before mono is overwritten.
        if (old >= 0 && d->mono.id != g) {
            tembra_event off = *e;
            off.command = TEMBRA_CMD_NOTE_OFF;
            send(d, m, net, &off, d->mono.id, true, tembra_trunc32(d->mono.current));
        }
        d->mono = v;
        d->mono.slot = s;
    }
    if (!tembra_ctl_silenced(m)) send(d, m, net, e, g, true, tembra_trunc32(v.current));
    return 1;
}

intptr_t note_off(glide_data* d, tembra_module* m, tembra_net* net, const tembra_event* e, int32_t g) {
    if (!d->mask) return 0;
    const int s = find(d, g, true);
    if (s >= 0) {
        release(&d->voices[s]);
        d->mask &= ~(1u << s);
    }
    if (poly(d)) {
        send(d, m, net, e, g, false);
        return 1;
    }
    // Releasing a note the mono voice is not following leaves the sounding voice alone, so nothing
    // is sent.
    if (s < 0 || s != d->mono.slot) return 1;
    if (d->mask) {
        // The voice goes back to the youngest note still held: with ages 0, 1 and 2, releasing 2
        // returns to 1.
        int best = -1;
        for (int i = 0; i < k_slots; i++)
            if ((d->mask >> i & 1) && (best < 0 || d->voices[i].age >= d->voices[best].age)) best = i;
        d->mono.slot = best;
        d->mono.velocity = d->voices[best].velocity;
        d->mono.pitch = d->voices[best].pitch;
    } else {
        release(&d->mono);
        // mono.id may belong to an earlier note than the one released, and the destinations know
        // the voice by that id.
        send(d, m, net, e, d->mono.id, false);
    }
    return 1;
}

intptr_t handle(glide_data* d, tembra_module* m, tembra_net* net, const tembra_event* e, int slot) {
    const int32_t g = int32_t(tembra_module_voice_id(e->id, slot));
    switch (e->command) {
    case TEMBRA_CMD_NOTE_ON: return note_on(d, m, net, e, g);
    case TEMBRA_CMD_NOTE_OFF: return note_off(d, m, net, e, g);
    case TEMBRA_CMD_PITCH:
    case TEMBRA_CMD_VELOCITY: {
        const int s = find(d, g, false);
        const bool mono = s >= 0 && !poly(d) && s == d->mono.slot;
        const int32_t velocity = int32_t(int16_t(e->arg2));
        if (e->command == TEMBRA_CMD_VELOCITY) {
            if (s >= 0) d->voices[s].velocity = velocity;
            if (mono) d->mono.velocity = velocity;
            send(d, m, net, e, mono ? d->mono.id : g, false);
            return 1;
        }
        // Pitch commands are not forwarded; they set the target that step moves toward. Below 1,
        // the state is raised to k_released again, so that a fading or faded voice keeps moving to
        // the new pitch.
        for (glide_voice* v : {s >= 0 ? &d->voices[s] : nullptr, mono ? &d->mono : nullptr}) {
            if (!v) continue;
            v->pitch = e->pitch;
            v->velocity = velocity;
            if (v->state < 1.0f) v->state = k_released;
        }
        return 1;
    }
    case TEMBRA_CMD_ALL_NOTES_OFF:
        for (glide_voice& v : d->voices) release(&v);
        release(&d->mono);
        d->mask = 0;
        send(d, m, net, e, g, false);
        return 1;
    default: return 0;
    }
}

}  // namespace

int32_t glide_target(const tembra_module* m, int32_t p) {
    const auto* d = static_cast<const glide_data*>(m->data);
    const int64_t s = std::max(value(d, PITCH_SCALE), 1);
    // Smaller numbers are higher pitches: 256 is a semitone and 3072 an octave, so an OCTAVE value
    // of 11 subtracts 3072. PITCH at 700 with scale 100 subtracts 2560, ten semitones.
    const int64_t t = int64_t(p) - 3072 * int64_t(value(d, OCTAVE) - 10) - (value(d, PITCH) - 600) * 256 * s / 1000;
    const int32_t mul = value(d, FREQ_MUL), div = value(d, FREQ_DIV);
    // Skips the trip through floating point, which could shift the result by rounding.
    if (mul <= 1 && div <= 1) return tembra_trunc32(double(t));
    float f = 16.333984375f * float(std::pow(2.0, double(30720 - t) / 3072.0));
    if (mul > 1) f *= float(mul);
    if (div > 1) f /= float(div);
    // Inverse of the conversion above: the factor is 3072 / ln 2 and the multiplier 1 /
    // 16.333984375. FREQ_MUL 2 turns 15360 into about 12288, one octave up.
    return tembra_trunc32(30720.0 - 4431.959165610895 * std::log(double(f * 0.061222050338983536f)));
}

intptr_t tembra_glide(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer = 0;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    auto* d = static_cast<glide_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, d->ctl);
        reset_voices(d);
        d->rot = 0;
        d->ages = 0;
        return 1;
    case TEMBRA_CMD_SETUP_FINISHED:
    case TEMBRA_CMD_CLOSE: return 1;
    case TEMBRA_CMD_CLEAN: reset_voices(d); return 1;
    case TEMBRA_CMD_RENDER: return render(d, m, net);
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL:
        // The switch changes which voices step moves, d->voices or d->mono, so notes begun the
        // other way are ended first.
        if (e->arg1 == POLYPHONY) {
            reset_with_all_off(d, m, net);
            return 0;
        }
        if (e->arg1 == RESET) {
            // Put back to 0 so that RESET works as a button.
            d->ctl[RESET] = 0;
            reset_with_all_off(d, m, net);
            return 1;
        }
        return 0;
    default: return handle(d, m, net, e, slot);
    }
}
