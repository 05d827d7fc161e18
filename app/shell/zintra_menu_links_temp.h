// TEMPORARY: stand-ins for the module pane's and the timeline's "go to"
// operations that the layouts call, until the module view and the timeline
// bring their own.  Both act only when the timeline has no place of its
// own (show_timeline off), where the two panes share one place.
#pragma once

struct window;

// Hides the module pane, so that the timeline under it shows.
void sound_net_go_to_timeline(window* main_win);
// Shows the module pane again and rebuilds the controller pane.
void timeline_go_to_modules(window* main_win);
