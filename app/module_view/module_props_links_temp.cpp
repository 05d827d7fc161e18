// TEMPORARY: see module_props_links_temp.h.
#include "app/module_view/module_props_links_temp.h"

#include <new>

#include "app/module_view/sound_net.h"
#include "app/shell/zintra_widgets_links_temp.h"
#include "app/shell/zintra_win.h"
#include "engine/controls/dialog.h"
#include "engine/runtime/tmem.h"

namespace {
constexpr uint16_t LAYER_COLORS[8] = {0x0000, 0x7C00, 0x03E0, 0x7FE0, 0x001F, 0x7C1F, 0x03FF, 0x7FFF};
constexpr const char* VIEW_DATA = "sound_net_view";
}  // namespace

// Finds or makes the one record per pane. The handler test comes first because only a window run
// by zintra_handler has data that may be cast to zintra_win_data. Null comes back for any other
// window, a missing pane or a failed allocation, so callers must test the result.
sound_net_view* sound_net_get_view(window* main_win) {
    if (!main_win || main_win->handler != zintra_handler || !main_win->data) return nullptr;
    window* pane = sound_net_view_window(main_win);
    if (!pane) return nullptr;
    // A record made earlier is returned as it stands, so what callers stored in it, such as
    // selector_win, survives between calls.
    if (void* held = win_get_named_data(pane, VIEW_DATA)) return static_cast<sound_net_view*>(held);
    void* block = tmem_new(sizeof(sound_net_view), "sound_net_get_view");
    if (!block) return nullptr;
    // Its vectors stay empty, so freeing the block leaks nothing.
    auto* v = new (block) sound_net_view{};
    v->win = pane;
    v->main_win = main_win;
    v->main = static_cast<zintra_win_data*>(main_win->data);
    for (int i = 0; i < 8; i++) v->layer_colors[i] = LAYER_COLORS[i];
    return win_attach_named_data(pane, VIEW_DATA, block) ? v : nullptr;
}
