/*
 * Keeps one MIDI capture buffer per engine, made on demand, which the input side fills until it is
 * full.
 */
#include "synth/project/zintra_midi_in.h"

#include <new>

#include "engine/runtime/tmem.h"
#include "synth/project/zintra.h"

zintra_midi_in_state* zintra_midi_in_attach(zintra_engine* e) {
    if (!e) return nullptr;
    if (!e->midi_in) {
        void* block = tmem_new(sizeof(zintra_midi_in_state), "zintra_midi_in_attach");
        // The block is raw memory; constructing in place is what starts the mode and the count at
        // 0.
        if (block) e->midi_in = new (block) zintra_midi_in_state();
    }
    return e->midi_in;
}

zintra_midi_in_state* zintra_get_midi_in_state(const zintra_engine* e) { return e ? e->midi_in : nullptr; }

bool zintra_midi_in_capture(zintra_midi_in_state* s, int32_t type, int32_t number, int32_t channel) {
    if (!s || s->capture_mode.load(std::memory_order_acquire) != ZINTRA_MIDI_CAPTURE_ON) return false;
    // Relaxed suffices with a single appending thread; two could take the same slot.
    int32_t n = s->captured_count.load(std::memory_order_relaxed);
    // The count is also the next free index: 15 fills the last slot, 16 refuses the message and
    // keeps the earlier ones.
    if (n < 0 || n >= ZINTRA_MIDI_CAPTURE_MAX) return false;
    s->captured[n] = {type, number, channel};
    s->captured_count.store(n + 1, std::memory_order_release);
    return true;
}
