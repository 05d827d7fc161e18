// What the toolbar widgets and the CPU usage window share.
#pragma once

#include <cstdint>

#include "app/shell/zintra_widgets.h"

struct zintra_engine;
struct tembra_net;

// Fills the record's head; the main window is the window's host data.
void zintra_widget_init(zintra_widget_head* h, window* win, const char* caller);
// The main window's engine when it has a module network, else null.
zintra_engine* zintra_widget_engine(const zintra_widget_head* h);
// Sets and clears the network's CPU-measuring bits (bit 0 per module,
// bit 1 the total), which the render reads.
void zintra_cpu_measuring(tembra_net* net, uint8_t set, uint8_t clear);
// A CPU display's timer tick: the engine, with the measuring bit switched
// on; null without an engine, or while an export renders (measuring is
// switched off then and the display stands still).
zintra_engine* zintra_cpu_timer_tick(const zintra_widget_head* h, uint8_t bit);
// Focus and pointer events, which the widgets consume.
bool zintra_widget_consumes(int type);
