// Shared base of the control module types.
#include "synth/modules/control/tembra_ctlout.h"

#include <algorithm>

#include "engine/runtime/ttime.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_record.h"

// ------------------------------------------------------------ step clock

int32_t tembra_step_interval(int rate, int steps) {
    if (steps <= 0) return 1;
    // The product is formed in 64 bits because a very high rate times 256 would overflow 32. At
    // 44100 Hz and 200 steps the result is 56448, or 220.5 frames.
    return int32_t(std::max<int64_t>(int64_t(rate) * 256 / steps, 1));
}

// ---------------------------------------------------- controller output

bool tembra_ctl_silenced(const tembra_module* m) { return (m->render_state & TEMBRA_RS_SILENCED) != 0; }

int tembra_ctl_dest(const tembra_module* m, uint32_t i, tembra_net* net) {
    if (i >= m->out_link_count) return -1;
    const int32_t s = m->out_links[i];
    // The sign is tested before the cast, so a negative link counts as empty and does not become a
    // huge index.
    if (s < 0 || uint32_t(s) >= net->slot_count) return -1;
    return (net->modules[s].flags & TEMBRA_USED) ? s : -1;
}

int tembra_ctl_first_dest(const tembra_module* m, tembra_net* net) {
    for (uint32_t i = 0; i < m->out_link_count; i++)
        if (int s = tembra_ctl_dest(m, i, net); s >= 0) return s;
    return -1;
}

void tembra_ctl_event_init(tembra_event* ev) {
    *ev = tembra_event{};
    ev->command = TEMBRA_CMD_CTL;
}

void tembra_ctl_send(int dest, int code, int value, int offset, int32_t voice, tembra_event* ev, tembra_net* net) {
    // Lets callers pass on a -1 from tembra_ctl_dest or an unassigned code without testing it
    // themselves.
    if (code <= 0 || dest < 0) return;
    ev->command = TEMBRA_CMD_CTL;
    ev->id = voice;
    ev->offset = offset;
    // Codes count from 1, so code 1 addresses controller 0.
    ev->arg1 = uint16_t(code - 1);
    ev->arg2 = uint16_t(std::clamp(value, 0, 32768));
    ev->pitch = 0;
    tembra_add_event(dest, ev, net);
}

// --------------------------------------------------------- held notes

namespace {

int find(const tembra_held_notes* t, int32_t id) {
    for (int s = 0; s < TEMBRA_HELD_SLOTS; s++)
        if (t->slots[s].id == id && (t->mask >> s & 1)) return s;
    return -1;
}

void free_slot(tembra_held_notes* t, int s) {
    // The value stays in the slot, so tembra_held_value can still return it after the last note
    // has ended.
    t->slots[s].id = -1;
    t->mask &= ~(1u << s);
}

}  // namespace

void tembra_held_init(tembra_held_notes* t) {
    *t = tembra_held_notes{};
    // Zeroed slots would carry the id 0, so each one is marked free explicitly.
    for (tembra_held_slot& s : t->slots) s.id = -1;
}

// Makes the note current and reports it. The search begins at rot, the slot taken last, and wraps
// round. When all 16 are in use the slot after rot is overwritten: after filling 0 to 15 in order,
// the next note replaces slot 0, the oldest. The replaced note's own note off then finds nothing
// and stays quiet.
int tembra_held_on(tembra_held_notes* t, int32_t id, int32_t value) {
    int take = -1;
    if (!t->mask) {
        t->rot = 0;
        take = 0;
    } else {
        // A repeated id gives up its old slot first, so it never occupies two and gets a fresh
        // age.
        if (int old = find(t, id); old >= 0) free_slot(t, old);
        for (int i = 0; i < TEMBRA_HELD_SLOTS && take < 0; i++) {
            const int s = (t->rot + i) % TEMBRA_HELD_SLOTS;
            if (!(t->mask >> s & 1)) take = s;
        }
        if (take < 0) take = (t->rot + 1) % TEMBRA_HELD_SLOTS;
        t->rot = take;
    }
    // ages only grows between clears, so the larger age is the more recent note.
    t->slots[take] = {id, value, t->ages++};
    t->current = take;
    t->mask |= 1u << take;
    return TEMBRA_HELD_REPORT;
}

int tembra_held_change(tembra_held_notes* t, int32_t id, int32_t value) {
    if (!t->mask) return TEMBRA_HELD_IGNORED;
    const int s = find(t, id);
    if (s < 0) return TEMBRA_HELD_QUIET;
    // Stored even for a note that is not current, so its value is up to date if the current note
    // ends first.
    t->slots[s].value = value;
    return s == t->current ? TEMBRA_HELD_REPORT : TEMBRA_HELD_QUIET;
}

// When the current note ends, the most recent remaining one takes over. With A, B and C struck in
// that order, releasing C makes B current and reports it, while releasing A instead changes
// nothing and stays quiet.
int tembra_held_off(tembra_held_notes* t, int32_t id) {
    if (!t->mask) return TEMBRA_HELD_IGNORED;
    const int s = find(t, id);
    if (s < 0) return TEMBRA_HELD_QUIET;
    free_slot(t, s);
    // The last note is gone, but current still points at its slot, so the report carries that
    // note's value.
    if (!t->mask) return TEMBRA_HELD_REPORT;
    int best = -1;
    for (int i = 0; i < TEMBRA_HELD_SLOTS; i++)
        if ((t->mask >> i & 1) && (best < 0 || t->slots[i].age > t->slots[best].age)) best = i;
    if (best == t->current) return TEMBRA_HELD_QUIET;
    t->current = best;
    return TEMBRA_HELD_REPORT;
}

void tembra_held_clear(tembra_held_notes* t) {
    for (tembra_held_slot& s : t->slots) s.id = -1;
    // rot can be left as it is, because tembra_held_on resets it when the mask is empty.
    t->mask = 0;
    t->ages = 0;
    t->current = 0;
}

int tembra_held_event(tembra_held_notes* t, const tembra_event* e, uint32_t change_cmd, int32_t value) {
    // change_cmd is a run-time value and cannot be a case label, so it is compared ahead of the
    // switch.
    if (e->command == change_cmd) return tembra_held_change(t, e->id, value);
    switch (e->command) {
    case TEMBRA_CMD_CLEAN: tembra_held_clear(t); return TEMBRA_HELD_QUIET;
    case TEMBRA_CMD_NOTE_ON: return tembra_held_on(t, e->id, value);
    case TEMBRA_CMD_NOTE_OFF: return tembra_held_off(t, e->id);
    case TEMBRA_CMD_ALL_NOTES_OFF: tembra_held_clear(t); return TEMBRA_HELD_REPORT;
    default: return -1;
    }
}

void tembra_held_sender_init(tembra_held_sender* s, int slot, tembra_net* net) {
    s->slot = slot;
    s->net = net;
    tembra_held_init(&s->held);
    tembra_ctl_event_init(&s->ev);
}

// ------------------------------------------------------------- recording

zintra_engine* tembra_recording_engine(tembra_net* net) {
    auto* e = static_cast<zintra_engine*>(net->host);
    // Returns null without a host too, so callers need only one test.
    return e && e->recording.load(std::memory_order_relaxed) == 1 ? e : nullptr;
}

int32_t tembra_rec_position(tembra_net* net, int offset, zintra_engine* e) {
    // Keeps the division below from dividing by zero.
    const uint32_t rate = uint32_t(std::max(net->rate, 1));
    // Converts the frame offset to clock ticks and adds it to the block's start time; at 44100 Hz,
    // offset 441 adds a hundredth of a second. The multiplication is done in 64 bits, and the sum
    // may wrap at 32.
    const uint32_t time =
        uint32_t(net->block_time) + uint32_t(uint64_t(uint32_t(offset)) * ttime_ticks_per_second() / rate);
    return zintra_get_timed_value(2, time, e);
}

// ----------------------------------------------------------- note output

void tembra_note_out_init(tembra_note_out* o) {
    o->ev = tembra_event{};
    o->rec_base = 0;
    // Differs from a real take number, so the first recorded event claims tracks of its own.
    o->rec_take = -1;
}

namespace {

// Writes one record per used destination, each on its own track: rec_base plus the destination's
// position among the used links.
void record(const tembra_note_out_type& t, tembra_note_out* o, int velocity, const tembra_module* m,
            tembra_net* net, int offset, int kind, int pitch) {
    zintra_engine* e = tembra_recording_engine(net);
    if (!e) return;
    const int32_t position = tembra_rec_position(net, offset, e);
    // The record ring has one writer: the network renders on one thread and
    // every record writer runs inside that render, so no lock is taken.
    const int32_t take = e->rec.take.load(std::memory_order_relaxed);
    int32_t& next = e->rec.streams[t.stream].tracks;
    // The stream number fills the bits above the low three, and the event kind is added to it.
    const uint8_t base_byte = uint8_t(t.stream * 8);
    int n = 0;
    for (uint32_t i = 0; i < m->out_link_count; i++) {
        const int32_t target = m->out_links[i];
        if (target < 0 || uint32_t(target) >= net->slot_count || !(net->modules[target].flags & TEMBRA_USED)) continue;
        // The first event of a take claims tracks from the stream's counter, and the same take
        // keeps them. With the counter at 4 and three destinations, the first sets the base to 4
        // and the counter to 5, then the others raise it to 6 and 7, giving tracks 4, 5 and 6.
        // Later events leave a higher counter unchanged.
        if (take == o->rec_take) {
            next = std::max(next, o->rec_base + n + 1);
        } else {
            o->rec_take = take;
            o->rec_base = next;
            next++;
        }
        // Checked before the header, so a record that finds no room is left out from its first
        // byte.
        if (zintra_rec_has_room(e)) {
            zintra_rec_write_header(t.stream, position, 0, e);
            if (kind == TEMBRA_NOTE_OFF) {
                zintra_rec_write_byte(base_byte + ZINTRA_REC_NOTE_OFF, e);
            } else {
                zintra_rec_write_byte(base_byte + (kind == TEMBRA_NOTE_ON ? ZINTRA_REC_PITCH_ON : ZINTRA_REC_PITCH_SLIDE), e);
                zintra_rec_write_varint(uint32_t(pitch), e);
                // Halved to fit one byte: a velocity of 256 is stored as 128.
                zintra_rec_write_byte(uint8_t((velocity / 2) & 255), e);
                zintra_rec_write_varint(uint32_t(target), e);
            }
            // Closes every kind of record; in a note off it directly follows the kind byte.
            zintra_rec_write_varint(uint32_t(o->rec_base + n), e);
        }
        // Counts even when the ring had no room, so the remaining destinations keep their track
        // numbers.
        n++;
    }
}

}  // namespace

void tembra_note_out_send(const tembra_note_out_type& t, tembra_note_out* o, int32_t* state, int velocity,
                          bool rec, int slot, tembra_net* net, int offset, int kind, int pitch) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m) return;
    tembra_event& ev = o->ev;
    // The same for every event of this module, so slides, velocity changes and the note off reach
    // the note that was started.
    ev.id = int32_t(uint32_t(slot) | t.id_bits);
    ev.offset = offset;
    ev.arg2 = uint16_t(velocity);
    switch (kind) {
    case TEMBRA_NOTE_ON: *state = 1; ev.command = TEMBRA_CMD_NOTE_ON; break;
    case TEMBRA_NOTE_OFF: *state = 0; ev.command = TEMBRA_CMD_NOTE_OFF; break;
    case TEMBRA_NOTE_PITCH: ev.command = TEMBRA_CMD_PITCH; break;
    default: ev.command = TEMBRA_CMD_VELOCITY; break;
    }
    // A velocity change goes out without a pitch; the other kinds, note off included, carry one.
    if (kind == TEMBRA_NOTE_VELOCITY) {
        tembra_add_events(m, &ev, net);
    } else {
        tembra_add_events_pitch(m, &ev, net, pitch);
    }
    if (rec) record(t, o, velocity, m, net, offset, kind, pitch);
}
