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

void sound_net_highlight_module(window*, int module) { note("highlight", module); }
void sound_net_link_module(window*) { note("link"); }
void module_randomize_controllers(int ctl, int module, window*) { note("randomize", ctl, module); }
void change_module_MSB(window*, int kind, int selection, int module) { note("msb", kind, selection, module); }
void unmute_all_modules(window*) { note("unmute_all"); }
