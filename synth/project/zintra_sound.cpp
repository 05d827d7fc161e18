// The engine's sound-slot callback.  This file sees the sound layer's
// records but not the engine record: it only builds a render request.
#include "engine/sound/tsound.h"
#include "synth/project/zintra_request.h"

int zintra_sound_callback(tolvan_sound* sound, int slot) {
    if (!sound || slot < 0 || slot >= TOLVAN_SOUND_SLOTS) return 0;
    tolvan_sound_slot& s = sound->slots[slot];
    zintra_render_request r{};
    r.in_type = s.in ? sound->in_type : 0;
    r.in = s.in;
    r.in_channels = sound->in_channels;
    r.out_type = sound->out_type;
    r.out = s.out;
    r.frames = s.frames;
    r.out_channels = sound->out_channels;
    r.out_latency = sound->out_latency;
    r.in_latency = sound->in_latency;
    r.time = s.time;
    if (!zintra_render(&r, static_cast<zintra_engine*>(s.user_data))) return 0;
    if (!r.silent) return 1;
    return r.resting ? TOLVAN_SOUND_RESTING : 2;
}
