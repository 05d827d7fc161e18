// The module types' own windows: a table of the types that have one (the
// module's handler, how its window is made, what it does when its module
// changes) and the hooks that make and remove the windows as the network
// makes and closes modules.  Main thread.
#pragma once

#include "synth/net/tembra.h"

struct window;

struct module_window_type {
    tembra_handler type;
    // Makes module `slot`'s window (null when none is made).
    window* (*make)(int slot, tembra_net* net);
    // Before the window goes, when the module has more to stop first (null:
    // nothing).
    void (*closing)(int slot, tembra_net* net);
    // The module told its view that `what` (TEMBRA_VIEW_*) changed (null:
    // nothing to do).
    void (*changed)(int slot, tembra_net* net, int what);
};

// The entry of a module type, or null when the type has no window.
const module_window_type* module_window_type_of(tembra_handler type);

// Installs the hooks into the network and the module types' window-side
// helpers; the application calls it at start, and so do the tests that want
// module windows.  Repeating it does no harm.
void module_windows_install();
// Takes them out again: modules made afterwards get no window.
void module_windows_uninstall();
