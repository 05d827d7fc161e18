// TEMPORARY: stand-ins for the pattern editor pieces note entry calls (see
// pat_entry_links_temp.h).
#include "app/pattern_editor/pat_entry_links_temp.h"

pat_entry_temp_calls pat_entry_temp{};

int piano_handle_kbd_evts(window*, const zintra_kbd_event*) {
    pat_entry_temp.piano_echoes++;
    return pat_entry_temp.piano_result;
}
