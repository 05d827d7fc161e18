// TEMPORARY: the module view's record for the module properties window,
// until the module view lands (its sound_net_get_view replaces this one).
// The record hangs on the stand-in module pane as named data, with the
// default layer colours.
#pragma once

struct window;
struct sound_net_view;

sound_net_view* sound_net_get_view(window* main_win);
