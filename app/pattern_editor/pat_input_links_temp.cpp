// TEMPORARY: see pat_input_links_temp.h.
#include "app/pattern_editor/pat_input_links_temp.h"

#include <algorithm>
#include <cstring>

#include "app/pattern_editor/pat_editor.h"
#include "app/shell/zintra_win.h"
#include "engine/controls/scrollbar.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_draw.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

pat_input_temp_calls pat_input_temp;

int pat_input_temp_calls::count(const char* name) const {
    return int(std::count_if(calls.begin(), calls.end(),
                             [&](const pat_input_temp_call& c) { return std::strcmp(c.name, name) == 0; }));
}

void pat_input_temp_calls::clear() {
    calls.clear();
}

namespace {

void note(const char* name, int a = 0, int b = 0, int c = 0, int d = 0) {
    pat_input_temp.calls.push_back({name, a, b, c, d});
}

}  // namespace

int piano_set_octave(window*, int value, int relative, int) {
    note("octave", value, relative);
    return 1;
}
void piano_play_brush(window*, int on) { note("play_brush", on); }
void piano_get_brush_from_pat(window*, int take, int quiet, int slot, int x, int y, int xsize, int ysize, int) {
    note(take ? "brush_take" : "brush_stop", x, y, xsize, ysize);
    (void)quiet;
    (void)slot;
}
void piano_draw_on_pat(window* main_win, int slot, int x, int y, int) {
    note("brush_draw", x, y);
    zintra_win_data* d = check_zintra_win(main_win, "piano_draw_on_pat");
    if (zintra_pattern_event* ev = d ? pat_event_at(slot, x, y, d->engine) : nullptr) ev->note = 60;
}
