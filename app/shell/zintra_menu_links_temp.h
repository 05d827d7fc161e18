// TEMPORARY: stand-in for the module pane's "go to timeline" operation that
// the layouts call, until the module view brings its own.  It acts only
// when the timeline has no place of its own (show_timeline off), where the
// two panes share one place.
#pragma once

struct window;

// Hides the module pane, so that the timeline under it shows.
void sound_net_go_to_timeline(window* main_win);
