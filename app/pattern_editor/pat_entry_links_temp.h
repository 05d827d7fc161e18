// TEMPORARY: functions of other pattern editor pieces that note entry
// calls, until they land.  Same names and parameters as the real ones.
// (The pattern-action head, create_pat_action, has its stand-in with the
// timeline's in app/shell/zintra_timeline_links_temp.h.)
#pragma once

#include "app/shell/zintra_timeline_links_temp.h"

struct window;
struct zintra_kbd_event;

// The pianos and the brush take a keyboard echo; 1 when they need a redraw.
int piano_handle_kbd_evts(window* main_win, const zintra_kbd_event* ev);

// What the stand-ins were asked, for the tests.
struct pat_entry_temp_calls {
    int piano_echoes;
    int piano_result;
};
extern pat_entry_temp_calls pat_entry_temp;
