// TEMPORARY: stand-ins for the module view's selection functions and the
// module preview (see module_menu_links_temp.h); the module pane replaces
// the first group, the file previews the last.
#include "app/module_view/module_menu_links_temp.h"

#include <vector>

#include "app/module_view/sound_net.h"
#include "app/shell/zintra_win.h"
#include "engine/runtime/tmem.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

namespace {

constexpr uint32_t k_hidden = 0x800;

tembra_net* net_of(window* main_win, const char* caller) {
    zintra_win_data* d = main_win ? check_zintra_win(main_win, caller) : nullptr;
    return d && d->engine ? d->engine->net : nullptr;
}

// TEMPORARY: every existing module that is not hidden.
template <class Fn>
void for_each_shown(tembra_net* net, Fn fn) {
    for (uint32_t i = 0; i < net->slot_count; i++)
        if ((net->modules[i].flags & TEMBRA_USED) && !(net->modules[i].flags & k_hidden)) fn(int(i), net->modules[i]);
}

}  // namespace

sound_net_view* sound_net_get_view(window* main_win) {
    zintra_win_data* d = main_win ? check_zintra_win(main_win, "sound_net_get_view") : nullptr;
    return d ? static_cast<sound_net_view*>(d->sound_net) : nullptr;
}

void sound_net_snap_to_grid(int* x, int* y, sound_net_view* view) {
    if (!view || !view->snap) return;
    auto snap = [](int v, int step) {
        if (step <= 0) return v;
        int64_t c = v < 0 ? int64_t(step) + int64_t(step) * (-int64_t(v) / step) : 0;
        return int(int64_t(step) * ((v + c + step / 2) / step) - c);
    };
    *x = snap(*x, view->grid_x);
    *y = snap(*y, view->grid_y);
}

void sound_net_select_all(window* main_win) {
    if (tembra_net* net = net_of(main_win, "sound_net_select_all"))
        for_each_shown(net, [](int, tembra_module& m) { m.flags |= TEMBRA_SELECTED; });
}

void sound_net_unselect_all(sound_net_view* view) {
    if (tembra_net* net = view ? net_of(view->main_win, "sound_net_unselect_all") : nullptr)
        for_each_shown(net, [](int, tembra_module& m) { m.flags &= ~TEMBRA_SELECTED; });
}

int32_t* sound_net_get_selected_modules(sound_net_view* view) {
    tembra_net* net = view ? net_of(view->main_win, "sound_net_get_selected_modules") : nullptr;
    if (!net) return nullptr;
    std::vector<int32_t> list;
    for_each_shown(net, [&](int i, tembra_module& m) {
        if (m.flags & TEMBRA_SELECTED) list.push_back(i);
    });
    if (list.empty()) return nullptr;
    auto* out = static_cast<int32_t*>(tmem_new(uint32_t(list.size() * 4), "sound_net_get_selected_modules"));
    if (out) std::copy(list.begin(), list.end(), out);
    return out;
}

int module_preview_handler(fdialog_preview*, window_manager*) { return 0; }
