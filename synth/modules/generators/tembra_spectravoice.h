// SpectraVoice records, shared by the module and its tests.
#pragma once

#include <cstdint>

#include "engine/runtime/tthread.h"
#include "synth/modules/generators/tembra_gen.h"
#include "synth/net/tembra.h"
#include "synth/net/tembra_signal.h"

constexpr int SV_VOICES = 32;

struct sv_voice {
    int32_t active;
    int32_t id;
    int32_t velocity;
    uint32_t pos, pos_frac;
    uint32_t step, step_frac;
    int32_t env_level;
    int32_t gate;
    tembra_out_ramp ramp;
    int32_t voice_pan;
    tembra_gen_tap tap;
};

struct sv_data {
    int32_t ctls[13];
    sv_data* self;
    int32_t slot;
    tembra_net* net;
    sv_voice voices[SV_VOICES];
    uint8_t silent;
    int32_t next_voice;
    // The harmonics as the worker reads them: chunks 0..3 (32 + 16 + 16 + 16
    // bytes) copied by every edit before it asks for a rebuild, so that the
    // worker never reads a chunk, which loading or removal may free under
    // it.  Bytes stored and read through tembra_shared.
    uint8_t harm_copy[80];
    int16_t* wavetable;
    int32_t wavetable_size;
    uint32_t phase_seed;
    int32_t base_index_44100;
    tmutex table_lock;
    tthread worker;
    uint8_t worker_exit;
    uint32_t recalc_request, recalc_done;
    // Rebuilds the worker finished, and those the render has told the
    // module view of (the worker does not touch the module array, which
    // moves when modules are added).
    uint32_t rebuilt, rebuilt_shown;
    uint8_t mirror_mode;
    tembra_ramp_coefs smooth;
    uint8_t spectrum_view[256];
};


// Asks the module's worker for a rebuild of the wavetable and of the
// harmonic display its window shows.  Safe on the sound thread: it only
// counts and wakes.
void spectravoice_request_recalc(sv_data* d);
