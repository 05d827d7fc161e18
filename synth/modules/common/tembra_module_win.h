// The own window of a module: made at the module's init when its network
// has a window manager, hosted by the controller pane under the bars, and
// removed at the module's close.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"
#include "synth/net/tembra.h"

// The start of every module window's data block: the module's data block,
// its index (-1 until the module fills it) and the network (the window's
// host data).
struct tembra_module_win {
    void* data;
    int32_t slot;
    tembra_net* net;
};

// Makes the window (x 0, y 0, size x size, the theme colour `color` of the
// window manager, no parent, the network as host data), fills the start of
// its data block and records it in the module with the wanted height (0:
// the pane's default).  Null, and nothing recorded, without a window
// manager.
window* tembra_module_window_new(int slot, tembra_net* net, const char* name, int size,
                                 uint16_t window_manager::*color, window_handler handler, int wanted_ysize);
// The height of n lines of the window's font, and n controls.
int tembra_module_win_lines(const window* win, int n);
int tembra_module_win_controls(const window* win, int n);
// Removes the module's window, if it has one, and clears the record.
void tembra_module_window_remove(int slot, tembra_net* net);
// For EV_INIT: takes the host data as the network, index -1.
void tembra_module_win_init(window* win);
// The module the window shows while it still is of type `type`, else null.
tembra_module* tembra_module_win_module(const window* win, tembra_handler type);
