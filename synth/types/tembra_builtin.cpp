// The table of built-in module types.  A type's place is its number in
// project files: entries are only ever added at the end of a group's run,
// never moved.
#include "synth/types/tembra_builtin.h"

#include "synth/modules/control/tembra_control.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/net/tembra.h"

namespace {

constexpr tembra_type_table builtin_types = {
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

}  // namespace

void tembra_types_install() { tembra_types_register(&builtin_types); }
