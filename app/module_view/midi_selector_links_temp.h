// TEMPORARY: the project's MIDI input state (capture for learning), until
// the engine's MIDI input lands; then the engine's own state replaces it.
// A project has one only when something attaches it (the tests do); without
// it the event selector's learn button does nothing.
#pragma once

#include <atomic>
#include <cstdint>

struct zintra_engine;

constexpr int ZINTRA_MIDI_CAPTURE_MAX = 16;
constexpr int ZINTRA_MIDI_CAPTURE_ON = 4;

struct zintra_midi_captured {
    int32_t type;  // 1 Note .. 8 Pitch bend
    int32_t number;
    int32_t channel;
};

struct zintra_midi_in_state {
    std::atomic<int32_t> capture_mode{0};  // ZINTRA_MIDI_CAPTURE_ON or 0
    std::atomic<int32_t> captured_count{0};
    zintra_midi_captured captured[ZINTRA_MIDI_CAPTURE_MAX];
};

// The project's MIDI input state, or null.
zintra_midi_in_state* zintra_get_midi_in_state(zintra_engine* e);
void zintra_set_midi_in_state(zintra_engine* e, zintra_midi_in_state* state);
