// The table of module types, the default and bypass handlers, and the
// effect list.
#include <cstring>

#include "engine/runtime/tmem.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/net/tembra.h"

// Gives the network its module types as handler functions, called with a slot, an event and the
// network, whose integer reply depends on the event's command. Empty entries divide the table into
// groups, and the effect list relies on their positions, so adding or removing one changes what it
// finds.
const tembra_handler tembra_module_types[TEMBRA_TYPE_COUNT] = {
    nullptr,
    tembra_analog_generator,
    tembra_drumsynth,
    tembra_fm,
    tembra_fmx,
    tembra_generator,
    tembra_input,
    tembra_kicker,
    tembra_vorbis_player,
    tembra_sampler,
    tembra_spectravoice,
    nullptr,
    tembra_amplifier,
    tembra_compressor,
    tembra_dc_blocker,
    tembra_delay,
    tembra_distortion,
    tembra_echo,
    tembra_eq,
    tembra_fft,
    tembra_filter,
    tembra_filter_pro,
    tembra_flanger,
    tembra_lfo,
    tembra_loop,
    tembra_modulator,
    tembra_pitch_shifter,
    tembra_reverb,
    tembra_smooth,
    tembra_vocal_filter,
    tembra_vibrato,
    tembra_waveshaper,
    nullptr,
    &tembra_adsr,
    &tembra_ctl2note,
    &tembra_feedback,
    &tembra_glide,
    &tembra_gpio,
    &tembra_metamodule,
    &tembra_multictl,
    &tembra_multisynth,
    &tembra_pitch2ctl,
    &tembra_pitch_detector,
    &tembra_sound2ctl,
    &tembra_velocity2ctl,
};

intptr_t tembra_default_handler(int, const tembra_event* e, tembra_net*) {
    return (e->command == TEMBRA_CMD_INPUT_CHANNELS || e->command == TEMBRA_CMD_OUTPUT_CHANNELS) ? 2 : 0;
}

// Stands in as an effect that passes its input through, two channels each way; commands without a
// case get 0.
intptr_t tembra_bypass_handler(int slot, const tembra_event* e, tembra_net* net) {
    switch (e->command) {
    case TEMBRA_CMD_INPUT_CHANNELS:
    case TEMBRA_CMD_OUTPUT_CHANNELS: return 2;
    case TEMBRA_CMD_FLAGS: return TEMBRA_EFFECT;
    case TEMBRA_CMD_RENDER: {
        tembra_module* m = tembra_get_module(slot, net);
        if (!m || (m->flags & TEMBRA_NO_AUDIO_OUTPUT)) return 0;
        int p = m->span_pos, e_ = m->span_pos + m->span_len;
        bool any = false;
        for (int c = 0; c < m->out_channels && c < 2; c++) {
            // A missing input channel takes the last one: with one input, outputs 0 and 1 both
            // read input 0. With no inputs this is -1, and the output is cleared.
            int ic = c < m->in_channels ? c : m->in_channels - 1;
            if (!m->out[c]) continue;
            // An input starting at or after the span's end has nothing for it: for a span from 64
            // to 128, a start of 128 clears, 100 copies.
            if (ic < 0 || !m->in[ic] || m->in_start[ic] >= e_) {
                std::memset(m->out[c] + p, 0, size_t(e_ - p) * 2);
                continue;
            }
            std::memcpy(m->out[c] + p, m->in[ic] + p, size_t(e_ - p) * 2);
            any = true;
        }
        return any ? TEMBRA_CHECK : TEMBRA_SILENCE;
    }
    default: return 0;
    }
}

// Asks a type, not a module: the slot is -1 and the network may be null, so a handler must answer
// such commands without using either.
intptr_t tembra_ask_type(tembra_handler handler, uint32_t command, tembra_net* net) {
    if (!handler) return 0;
    tembra_event e{};
    e.command = command;
    return handler(-1, &e, net);
}

// The reply carries a pointer as an integer; an empty entry gives null.
const char* tembra_type_name(tembra_handler handler, tembra_net* net) {
    return reinterpret_cast<const char*>(tembra_ask_type(handler, TEMBRA_CMD_NAME, net));
}

// The list is built on the first call and kept for the program's life, so callers must not free
// it.
const tembra_handler* tembra_effect_types(int* count) {
    struct list {
        tembra_handler types[TEMBRA_TYPE_COUNT];
        int count;
    };
    // The generator and effect groups: the walk stops at the third empty entry.
    static const list effects = [] {
        list l{};
        int empty = 0;
        for (tembra_handler h : tembra_module_types) {
            if (!h) {
                // Entries 0, 11 and 32 are empty, so the walk ends before tembra_adsr.
                if (++empty == 3) break;
                continue;
            }
            uint32_t f = uint32_t(tembra_ask_type(h, TEMBRA_CMD_FLAGS, nullptr));
            if ((f & TEMBRA_EFFECT) && !(f & (TEMBRA_GENERATOR | TEMBRA_INPUTS_APART | TEMBRA_NO_AUDIO_RENDER)))
                l.types[l.count++] = h;
        }
        return l;
    }();
    if (count) *count = effects.count;
    return effects.types;
}
