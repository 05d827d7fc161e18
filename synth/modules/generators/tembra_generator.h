// Generator: the records of the module, shared with its window.
#pragma once

#include <cstdint>

#include "synth/modules/generators/tembra_gen.h"

constexpr int GENERATOR_VOICES = 16;
constexpr int GENERATOR_W_DRAWN = 4;

struct generator_voice {
    uint8_t active;
    int32_t id;
    int32_t velocity;
    uint32_t phase, delta;
    uint32_t env_level;
    int32_t gate;
    int32_t waveform;
    int32_t panning;
    tembra_gen_tap tap;
};

struct generator_data {
    // Controller words, in controller order.
    int32_t volume, waveform, panning, attack, release, polyphony, mode, sustain, freq_mod, duty_cycle;
    generator_voice voices[GENERATOR_VOICES];
    uint8_t silent;
    const int8_t* noise_table;
    int8_t drawn[32];       // written by the window's pen (tembra_gen_set_drawn_step)
    uint8_t drawn_changed;
    int32_t next_voice;
    uint8_t saw_variant;
};
