// The menu side of detach, delete and MetaModule: finds the selection,
// runs the operation and tells the user what went wrong.
#include "app/module_view/module_detach.h"
#include "app/module_view/sound_net.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/controls/dialog.h"
#include "engine/controls/wm_text.h"
#include "engine/wm/wm.h"
#include "synth/project/zintra.h"

namespace {

constexpr int WT_CLOSE = 10;

// Combines the window, engine and network checks, so callers have one pointer to test.
zintra_engine* engine_of(window* main_win, const char* caller) {
    zintra_win_data* d = check_zintra_win(main_win, caller);
    return d && d->engine && d->engine->net ? d->engine : nullptr;
}

}  // namespace

void sound_net_detach(window* main_win) {
    zintra_engine* e = engine_of(main_win, "sound_net_detach");
    if (!e || !sound_net_autoselect(main_win, 0)) return;
    sound_net_detach_selected(e, e->sel_module);
}

void sound_net_make_metamodule(window* main_win) {
    zintra_engine* e = engine_of(main_win, "sound_net_make_metamodule");
    if (!e || !sound_net_autoselect(main_win, 0)) return;
    int m = -1;
    // The mask keeps the layer within 0 to 7; 9 would become 1.
    switch (sound_net_selection_to_metamodule(e, e->sel_module, e->cur_layer & 7,
                                              SOUND_NET_META_FILE, &m)) {
    case SOUND_NET_META_DONE: sound_net_select_module(main_win, m, -1, 1); break;
    case SOUND_NET_META_TOPOLOGY: dialog_open(nullptr, zintra_get_text(ZT_METAMODULE_TOPOLOGY), wm_get_text(WT_CLOSE), 0, main_win->wm); break;
    case SOUND_NET_META_SAVE_ERROR: edialog_open(zintra_get_text(ZT_CANT_SAVE), SOUND_NET_META_FILE, main_win->wm); break;
    case SOUND_NET_META_LOAD_ERROR: edialog_open(zintra_get_text(ZT_PROJECT_LOAD_ERROR), nullptr, main_win->wm); break;
    // An empty selection ends here without a message.
    default: break;
    }
}

int del_mod_dialog_action_handler(void* user_data, window* dialog, window_manager*) {
    auto* main_win = static_cast<window*>(user_data);
    // A missing dialog gives -1, which closes without deleting, just as "No" does.
    int button = dialog ? dialog->result : -1;
    if (button != 0 && button != 1) return 1;
    zintra_engine* e = engine_of(main_win, "del_mod_dialog_action_handler");
    if (!e) return 1;
    // Button 0 deletes the modules with their links; button 1 also joins the outside modules that
    // were connected through them.
    sound_net_delete_selected(e, e->sel_module, button == 1);
    return 1;
}
