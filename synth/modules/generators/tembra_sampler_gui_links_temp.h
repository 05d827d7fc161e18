// TEMPORARY: the effect-module panel ("submod ctl") of the sub-engines is
// not in the tree yet; these stand in for its refresh and for giving it an
// owner.  Replaced by the panel's own code (the refresh) and a body of
// sampler_set_effect_view that fills the panel's record.
#pragma once

#include "engine/wm/wm.h"

// Refreshes an effect-module panel; 0 (no layout change) for any window.
int tembra_submod_reinit(window* win, int flags, int slot);
