// TEMPORARY: stand-ins for the module view's selector slots and the menu
// operations the module selector calls (see module_selector_links_temp.h).
#include "app/module_view/module_selector_links_temp.h"

#include "app/module_view/module_selector.h"
#include "app/module_view/sound_net.h"
#include "app/shell/zintra_win.h"
#include "engine/runtime/tundo.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_undo.h"
#include "engine/wm/wm_event.h"

module_selector_temp_calls module_selector_temp{};

int module_add_new(int type, int exchange, int finish, window* main_win) {
    module_selector_temp.add_new++;
    module_selector_temp.last_type = type;
    module_selector_temp.last_exchange = exchange;
    zintra_win_data* d = check_zintra_win(main_win, "module_add_new");
    if (!d || !d->engine || type < 0 || type >= TEMBRA_TYPE_COUNT || !tembra_module_types[type]) return -1;
    if (exchange) return 0;
    zintra_engine* e = d->engine;
    undo_action a{};
    a.type = ZINTRA_ACT_NEW_MODULE;
    a.p1 = type | (e->sel_module & 0xFFFF) << 16;
    a.p2 = d->pending_x == ZINTRA_NO_PENDING_POS ? 512 : d->pending_x;
    a.p3 = d->pending_y == ZINTRA_NO_PENDING_POS ? 512 : d->pending_y;
    a.p4 = e->cur_layer & 7;
    if (undo_add_action(&a, &e->undo) != 0) return -1;
    if (finish) undo_next_level(&e->undo);
    return 0;
}

int module_selector_load_handler(void* user_data, window*, window_manager* wm) {
    auto* s = static_cast<module_selector_data*>(user_data);
    if (!s || !s->win) return 0;
    module_selector_temp.load++;
    sound_net_view* v = sound_net_get_view(s->host);
    module_selector_temp.last_load_replace = v ? v->selector_mode : 0;
    send_event_now(s->win, EV_CLOSE_REQUEST, wm);
    return 0;
}
