// Shared base of the control module types: the control-rate step clock,
// controller values sent to the modules on the output links, the table of
// held notes they follow, and the one note a module plays on its outputs.
#pragma once

#include <cstdint>

#include "synth/net/tembra.h"

// ------------------------------------------------------------ step clock

// Step interval in 1/256 frame for `steps` per second (at least 1).
int32_t tembra_step_interval(int rate, int steps);

// Advances `*phase` (1/256 frame) over a span of n frames starting at block
// frame `start`; calls step(frame) at every step.  The phase carries the
// fraction below one frame from span to span.
// stretch(first frame, frames) is called for every stretch of frames
// before the step (if any) that ends it.
template <class G, class F>
void tembra_step_run(int32_t* phase, int32_t interval, int start, int n, G&& stretch, F&& step) {
    if (interval < 1) interval = 1;
    int done = 0;
    while (done < n) {
        const int64_t d = int64_t(interval) - *phase;
        int64_t a = d / 256;
        if (a > n - done) a = n - done;
        if (d % 256 != 0) a++;
        if (a > n - done) a = n - done;
        if (a < 0) a = 0;
        *phase += int32_t(a * 256);
        if (a > 0) stretch(start + done, int(a));
        done += int(a);
        if (*phase >= interval) {
            *phase %= interval;
            step(done == 0 ? start : start + done - 1);
        } else if (a == 0) {
            break;  // cannot happen with interval >= 1; guards the loop
        }
    }
}

template <class F>
void tembra_step_run(int32_t* phase, int32_t interval, int start, int n, F&& step) {
    tembra_step_run(phase, interval, start, n, [](int, int) {}, step);
}

// ---------------------------------------------------- controller output

// True when the module sends nothing this block (muted, or not soloed).
bool tembra_ctl_silenced(const tembra_module* m);
// The slot of output link i when it counts as a destination, else -1.
int tembra_ctl_dest(const tembra_module* m, uint32_t i, tembra_net* net);
// The first counting destination, or -1.
int tembra_ctl_first_dest(const tembra_module* m, tembra_net* net);
// Prepares the reused outgoing set-controller event.
void tembra_ctl_event_init(tembra_event* ev);
// Sends controller code `code` (0 = nothing; n = controller n - 1) with
// `value` at frame `offset` to slot `dest`.
void tembra_ctl_send(int dest, int code, int value, int offset, int32_t voice, tembra_event* ev, tembra_net* net);

// The voice id a module with index `module` gives the notes it passes on
// for incoming voice id `id` (32-bit wrap-around arithmetic).
inline uint32_t tembra_module_voice_id(int32_t id, int module) {
    const uint32_t i = uint32_t(module);
    return ((i & 15) << 12) ^ (uint32_t(id) + 32 * i) ^ (i << ((i & 3) + 26));
}

// Tells the module view that the module changed its own controller values.
inline void tembra_ctl_changed(tembra_module* m) {
    tembra_shared(m->change_counter).fetch_add(1, std::memory_order_relaxed);
}

// trunc(v) limited to the 32-bit range (NaN gives 0): for float results
// that end as integers on the sound thread.
inline int32_t tembra_trunc32(double v) {
    if (!(v == v)) return 0;
    return v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : int32_t(v);
}

// --------------------------------------------------------- held notes

constexpr int TEMBRA_HELD_SLOTS = 16;

struct tembra_held_slot {
    int32_t id;     // -1 free
    int32_t value;  // pitch or velocity
    int32_t age;
};

struct tembra_held_notes {
    tembra_held_slot slots[TEMBRA_HELD_SLOTS];
    uint32_t mask;
    int32_t rot;
    int32_t ages;
    int32_t current;
};

// Result of an update: not handled (no note held), handled, or handled
// and the module reports its current value.
enum : int { TEMBRA_HELD_IGNORED = 0, TEMBRA_HELD_QUIET = 1, TEMBRA_HELD_REPORT = 2 };

void tembra_held_init(tembra_held_notes* t);
int tembra_held_on(tembra_held_notes* t, int32_t id, int32_t value);
int tembra_held_change(tembra_held_notes* t, int32_t id, int32_t value);
int tembra_held_off(tembra_held_notes* t, int32_t id);
// All notes off (report = true) or clean (report = false).
void tembra_held_clear(tembra_held_notes* t);
// Runs the table's rules for TEMBRA_CMD_CLEAN, TEMBRA_CMD_NOTE_ON,
// TEMBRA_CMD_NOTE_OFF, TEMBRA_CMD_ALL_NOTES_OFF and `change_cmd`
// (value taken from the event as `value`): -1 for any other command, else
// the result as above (clean: quiet; all notes off: report).
int tembra_held_event(tembra_held_notes* t, const tembra_event* e, uint32_t change_cmd, int32_t value);
// The state of a module that reports held notes as controller values.
struct tembra_held_sender {
    int32_t slot;
    tembra_net* net;
    tembra_held_notes held;
    tembra_event ev;
};
void tembra_held_sender_init(tembra_held_sender* s, int slot, tembra_net* net);
inline bool tembra_held_any(const tembra_held_notes* t) { return t->mask != 0; }
inline int32_t tembra_held_value(const tembra_held_notes* t) { return t->slots[t->current].value; }

// ------------------------------------------------------------- recording

struct zintra_engine;
// The host engine when it is recording, else null.
zintra_engine* tembra_recording_engine(tembra_net* net);
// The play position (line x 32) at frame `offset` of the current block.
int32_t tembra_rec_position(tembra_net* net, int offset, zintra_engine* e);

// ----------------------------------------------------------- note output

enum : int { TEMBRA_NOTE_ON = 0, TEMBRA_NOTE_OFF = 1, TEMBRA_NOTE_PITCH = 2, TEMBRA_NOTE_VELOCITY = 3 };

// What differs between the module types that play a note.
struct tembra_note_out_type {
    uint32_t id_bits;  // ORed with the module index: the note's voice id
    int stream;        // record stream
};

struct tembra_note_out {
    tembra_event ev;
    int32_t rec_base;
    int32_t rec_take;  // -1 at init
};

void tembra_note_out_init(tembra_note_out* o);
// Sends a note change of `kind` to every module on the output links and,
// when `record` is set and the host records, copies it into the record
// ring.  *state becomes 1 on a note on, 0 on a note off.
void tembra_note_out_send(const tembra_note_out_type& t, tembra_note_out* o, int32_t* state, int velocity,
                          bool record, int slot, tembra_net* net, int offset, int kind, int pitch);
