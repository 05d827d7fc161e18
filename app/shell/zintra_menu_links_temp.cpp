// TEMPORARY: stand-ins for sound_net_go_to_timeline and
// timeline_go_to_modules (see zintra_menu_links_temp.h).
#include "app/shell/zintra_menu_links_temp.h"

#include "app/shell/zintra_win.h"
#include "app/shell/zintra_win_temp.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_layout.h"

namespace {
void switch_panes(window* main_win, bool modules, const char* caller) {
    zintra_win_data* d = check_zintra_win(main_win, caller);
    if (!d || d->show_timeline || !d->sound_net_main_win) return;
    if (modules) {
        show_window(d->sound_net_main_win);
        module_ctls_reinit(main_win, 0);
    } else {
        hide_window(d->sound_net_main_win);
    }
    window_manager* wm = main_win->wm;
    recalc_regions(wm);
    if (wm->root) draw_window(wm->root, wm);
}
}  // namespace

void sound_net_go_to_timeline(window* main_win) { switch_panes(main_win, false, "sound_net_go_to_timeline"); }
void timeline_go_to_modules(window* main_win) { switch_panes(main_win, true, "timeline_go_to_modules"); }
