// TEMPORARY: stand-in for sound_net_go_to_timeline (see
// zintra_menu_links_temp.h).
#include "app/shell/zintra_menu_links_temp.h"

#include "app/shell/zintra_win.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_layout.h"

void sound_net_go_to_timeline(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "sound_net_go_to_timeline");
    if (!d || d->show_timeline || !d->sound_net_main_win) return;
    hide_window(d->sound_net_main_win);
    window_manager* wm = main_win->wm;
    recalc_regions(wm);
    if (wm->root) draw_window(wm->root, wm);
}
