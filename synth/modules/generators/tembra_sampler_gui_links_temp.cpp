// TEMPORARY: stand-ins until the effect-module panel is in the tree (see
// tembra_sampler_gui_links_temp.h).
#include "synth/modules/generators/tembra_sampler_gui_links_temp.h"

#include "synth/modules/generators/tembra_sampler_gui.h"

int tembra_submod_reinit(window*, int, int) { return 0; }

void sampler_set_effect_view(window*, int, int, uint32_t, tembra_subengine**) {}
