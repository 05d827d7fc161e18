// TEMPORARY: see midi_selector_links_temp.h.
#include "app/module_view/midi_selector_links_temp.h"

namespace {
zintra_engine* g_engine = nullptr;
zintra_midi_in_state* g_state = nullptr;
}  // namespace

zintra_midi_in_state* zintra_get_midi_in_state(zintra_engine* e) { return e && e == g_engine ? g_state : nullptr; }

void zintra_set_midi_in_state(zintra_engine* e, zintra_midi_in_state* state) {
    g_engine = state ? e : nullptr;
    g_state = state;
}
