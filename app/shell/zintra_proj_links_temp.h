// TEMPORARY: stand-ins for what loading and saving a project ask of the
// windows that are not built yet (the timeline's scroll).  Each keeps
// the name the real one takes and counts its calls for the tests.
#pragma once

struct window;

struct zintra_proj_links_calls {
    int timeline_scroll_reset;
};
extern zintra_proj_links_calls zintra_proj_links;

// The timeline view's two scroll words become 0.
void timeline_reset_scroll(window* main_win);
