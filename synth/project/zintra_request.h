// One call of the sequencer render, as the engine's sound-slot callback or
// an offline caller fills it.  Kept apart from the engine record so that
// code next to the sound layer can build a request without the engine.
#pragma once

#include <cstdint>

struct zintra_engine;
struct tolvan_sound;

struct zintra_render_request {
    int32_t in_type;
    const void* in;
    int32_t in_channels;
    int32_t out_type;
    void* out;
    int32_t frames;
    int32_t out_channels;
    int32_t out_latency, in_latency;
    uint32_t time;
    void* const* module_encoders;  // export only: one per module slot as the export began
    uint32_t module_encoder_count;
    uint8_t silent;
    // Silent, and nothing plays, records or waits to be rendered, here or
    // in an engine rendered inside this one.
    uint8_t resting;
};

// Renders one request: 0 when nothing was rendered (no engine, no network,
// or the engine not ready), else 1.  Sets req->silent and req->resting.
int zintra_render(zintra_render_request* req, zintra_engine* e);
// The sound-slot callback: the slot's user data is the engine.  0 nothing
// rendered, 1 sound, 2 silence, TOLVAN_SOUND_RESTING silence at rest.
int zintra_sound_callback(tolvan_sound* sound, int slot);
