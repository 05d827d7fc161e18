// What the module types' own windows share: making the window (at the
// module's init when its network has a window manager; the controller pane
// shows it under the bars) and removing it at close, sending an option
// controller, counting an edit, option-menu lines of synth texts; and the
// drawing helpers: the guide grid and the height of a curve editor, and the
// description of the controller a controller-sending module drives (these
// draw into the window being drawn, between wbd_lock and wbd_unlock).  All
// of it runs on the main thread.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"
#include "synth/modules/common/tembra_edit.h"
#include "synth/net/tembra.h"

struct opt_menu;

// Guide lines of a curve editor over the area (relative to the locked
// window): nothing when the area is narrower or lower than a control.
void tembra_grid_draw(int x, int y, int xsize, int ysize, window* win);

// Height the window can give an area that starts at `top` inside it, at
// most `wanted`; kept half a control above the screen's bottom, but not
// made lower than three controls (0 or less when there is no room).
int tembra_gui_size(int top, int wanted, window* win);

// Form bits of tembra_draw_ctl_range.
constexpr int TEMBRA_CTL_RANGE_SHORT = 1;  // only the range, on one line

// Describes where a module sends its value: the target module `slot`, its
// controller `ctl` (counting from 1; 0 none; 128 and above MIDI controller
// ctl - 128) and the range `start`..`end` (0..0x8000 plus `offset`) in the
// target's own terms, one line each from (x, y).  Returns the lines drawn.
int tembra_draw_ctl_range(int slot, tembra_net* net, int ctl, int start, int end, int offset, int x, int y,
                          int flags, window* win);

// The parts of the range text, as drawn (for the window's own measuring and
// for tests): the clamped-start prefix ("%d..." or ""), the range, the
// clamped-end suffix ("...%d" or "") and the unit (or "").
struct tembra_ctl_range_text {
    char name[64];
    char low[24];
    char range[48];
    char high[24];
    char unit[32];
};
// 0 when there is no controller to describe (no module, code 0, or a code
// above the module's controllers and below the MIDI codes).
int tembra_ctl_range_describe(int slot, tembra_net* net, int ctl, int start, int end, int offset,
                          tembra_ctl_range_text* out);

// ------------------------------------------------------ the module's window

// The start of the window data block of the windows made with
// tembra_module_window_new: the module's data block, its index (-1 until
// the module fills it) and the network (the window's host data).
struct tembra_module_win {
    void* data;
    int32_t slot;
    tembra_net* net;
};

// Makes module `slot`'s own window ("name" at 0, 0, size x size, the theme
// colour `color`, no parent, the network as host data) and records it in
// the module with the wanted height (0: the pane's default).  Null, and
// nothing recorded, without a window manager (headless and inner engines)
// or module.  The window's data block is left as its EV_INIT made it.
window* tembra_module_window_make(int slot, tembra_net* net, const char* name, int size,
                                  uint16_t window_manager::*color, window_handler handler, int wanted_ysize);
// The same, with the start of the data block (a tembra_module_win) filled.
window* tembra_module_window_new(int slot, tembra_net* net, const char* name, int size,
                                 uint16_t window_manager::*color, window_handler handler, int wanted_ysize);
// The same, 10 x 10 with wanted height 0, for a data record G of its own
// layout: its `data`, `module` and `net` are filled in (null without a
// window).
template <class G>
G* tembra_module_window_open(int slot, tembra_net* net, void* data, const char* name,
                             uint16_t window_manager::*color, window_handler handler) {
    window* w = tembra_module_window_make(slot, net, name, 10, color, handler, 0);
    G* g = w ? static_cast<G*>(w->data) : nullptr;
    if (!g) return nullptr;
    g->data = data;
    g->module = slot;
    g->net = net;
    return g;
}
// Sets the height module `slot`'s window asks the controller pane for.
void tembra_module_window_ysize(int slot, tembra_net* net, int ysize);
// Module `slot`'s own window, or null (also for a missing module).
window* tembra_module_own_window(int slot, tembra_net* net);
// Removes module `slot`'s own window, if it has one, and clears the record.
void tembra_module_window_remove(int slot, tembra_net* net);
// The height of n lines of the window's font, and n controls.
int tembra_module_win_lines(const window* win, int n);
int tembra_module_win_controls(const window* win, int n);
// For EV_INIT of a tembra_module_win window: the host data as the network,
// index -1.
void tembra_module_win_init(window* win);
// The module the window shows while it still is of type `type`, else null.
tembra_module* tembra_module_win_module(const window* win, tembra_handler type);

// ------------------------------------------------------ option menus

// A line of an option menu with a synth text: ticked when `checked`, with
// `number` shown in hexadecimal.
void opt_menu_add_synth_item(opt_menu* menu, int text_id, int checked, uint32_t number);
