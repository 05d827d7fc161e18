// TEMPORARY: stand-ins for the property windows, the module preview, the
// pattern cursor and the timeline scroll (see zintra_proj_links_temp.h).
#include "app/shell/zintra_proj_links_temp.h"

#include "app/shell/zintra_win.h"
#include "app/shell/zintra_win_temp.h"

zintra_proj_links_calls zintra_proj_links{};

void remove_ctl_props(window*) { zintra_proj_links.ctl_props_removed++; }
void remove_module_props(window*) { zintra_proj_links.module_props_removed++; }
void remove_preview_module(window*) { zintra_proj_links.preview_removed++; }

// Weak: the pattern body's own definition takes over wherever the pattern
// editor library is linked.
[[gnu::weak]] void get_cursor_position(window* main_win, int* track, int* character, int* line) {
    zintra_win_data* d = check_zintra_win(main_win, "get_cursor_position");
    zintra_temp_pane* p = d ? zintra_temp_pane_of(d->pat_editor_win) : nullptr;
    if (track) *track = p ? p->cursor_track : 0;
    if (character) *character = p ? p->cursor_field : 0;
    if (line) *line = p ? p->cursor_line : 0;
}

void timeline_reset_scroll(window*) { zintra_proj_links.timeline_scroll_reset++; }
