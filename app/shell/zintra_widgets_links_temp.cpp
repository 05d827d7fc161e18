// TEMPORARY: stand-ins for the module view's operations that the CPU usage
// window calls (see zintra_widgets_links_temp.h).
#include "app/shell/zintra_widgets_links_temp.h"

#include "app/shell/zintra_win.h"
#include "app/shell/zintra_win_temp.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

zintra_links_temp_calls zintra_links_temp{};

window* sound_net_view_window(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "sound_net_view_window");
    return d ? d->sound_net_main_win : nullptr;
}

window** sound_net_cpu_win_slot(window* main_win) {
    zintra_temp_pane* p = zintra_temp_pane_of(sound_net_view_window(main_win));
    return p ? &p->cpu_win : nullptr;
}

void show_module_props(window*) { zintra_links_temp.module_props++; }
