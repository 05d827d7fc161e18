// The project's MIDI input state: what the MIDI input captures for the
// controller learning of the interface. A project has one only when some
// MIDI input attaches it; without it learning is not offered.
//
// Threads: the interface switches capture on and off and reads the
// captured messages; the input side appends them while capture is on. The
// mode and the count are atomics; a message is complete before the count
// that includes it is published.
#pragma once

#include <atomic>
#include <cstdint>

struct zintra_engine;

constexpr int ZINTRA_MIDI_CAPTURE_MAX = 16;
constexpr int32_t ZINTRA_MIDI_CAPTURE_ON = 4;

struct zintra_midi_captured {
    int32_t type;  // 1 Note .. 8 Pitch bend, as the MIDI event selector names them
    int32_t number;
    int32_t channel;
};

struct zintra_midi_in_state {
    std::atomic<int32_t> capture_mode{0};  // ZINTRA_MIDI_CAPTURE_ON or 0
    std::atomic<int32_t> captured_count{0};
    zintra_midi_captured captured[ZINTRA_MIDI_CAPTURE_MAX];
};

// The engine's MIDI input state, created on the first call (null when no
// memory is left). The engine frees it with itself.
zintra_midi_in_state* zintra_midi_in_attach(zintra_engine* e);
// The engine's MIDI input state, or null when the project has none.
zintra_midi_in_state* zintra_get_midi_in_state(const zintra_engine* e);
// Appends one message while capture is on; false when capture is off or
// the capture is full.
bool zintra_midi_in_capture(zintra_midi_in_state* s, int32_t type, int32_t number, int32_t channel);
