// What the user interface keeps per module beside the network's record:
// the controller pane's scroll offset, the module's own window and the
// text shown with the module.  Entries are keyed by (network, slot), not by
// the module's record, because a network's module array may move when it
// grows; inner networks (a MetaModule's) have entries of their own.
//
// Main thread only: the sound thread never reads these.
#pragma once

#include <cstdint>

struct window;
struct tembra_net;

struct module_view_state {
    // The controller pane's scroll offset: 0 or negative.
    int32_t ctls_scroll;
    // The module's own window (made by its type's window maker), or null.
    window* own_window;
    // That window's preferred height; 0: four standard control heights.
    int32_t own_window_ysize;
    // A short text the module view shows instead of the module's name (the
    // Sampler's recorded time while it records), or null.
    const char* status_text;
};

// The module's entry, made (all zero) on first use; null only when `net` is null.
// The pointer stays valid until the entry is dropped.
module_view_state* module_view_state_of(tembra_net* net, int slot);
// The module's entry if it has one, else null; makes nothing.
module_view_state* module_view_state_find(const tembra_net* net, int slot);
// Forgets the module's entry (its window must already be gone).  The
// module windows' hooks drop it as a module is made and as it closes, so a
// reused slot starts afresh; a network closes module by module, so nothing
// outlives it.
void module_view_state_drop(const tembra_net* net, int slot);
