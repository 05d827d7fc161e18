// TEMPORARY: stand-ins for the module view's operations that the CPU usage
// window calls (see zintra_widgets_links_temp.h).
#include "app/shell/zintra_widgets_links_temp.h"

#include "app/shell/zintra_win.h"

zintra_links_temp_calls zintra_links_temp{};


int module_menu_op(sound_net_view*, int command) {
    zintra_links_temp.menu_ops++;
    zintra_links_temp.last_menu_op = command;
    return 0;
}
