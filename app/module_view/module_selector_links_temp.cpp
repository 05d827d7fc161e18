// TEMPORARY: the module view's selector slots (see
// module_selector_links_temp.h).
#include "app/module_view/module_selector_links_temp.h"

#include "app/module_view/module_selector.h"
#include "app/shell/zintra_widgets_links_temp.h"
#include "app/shell/zintra_win.h"
#include "app/shell/zintra_win_temp.h"

namespace {

zintra_temp_pane* pane_of(window* main_win) {
    if (!main_win || !check_zintra_win(main_win, "sound_net_selector")) return nullptr;
    return zintra_temp_pane_of(sound_net_view_window(main_win));
}

}  // namespace

window** sound_net_selector_win_slot(window* main_win) {
    zintra_temp_pane* p = pane_of(main_win);
    return p ? &p->selector_win : nullptr;
}

int* sound_net_selector_mode_slot(window* main_win) {
    zintra_temp_pane* p = pane_of(main_win);
    return p ? &p->selector_mode : nullptr;
}
