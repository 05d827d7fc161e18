// The application's services to the module types and their windows.
#include "app/module_view/module_ctls.h"
#include "app/module_view/module_preview.h"
#include "app/sample_editor/sample_editor.h"
#include "app/shell/zintra_menu.h"
#include "app/shell/zintra_stack.h"
#include "app/shell/zintra_text.h"
#include "app/shell/zintra_win.h"
#include "synth/modules/common/tembra_app_services.h"

namespace {
window_manager* owner_wm(void* owner) {
    auto* d = static_cast<zintra_win_data*>(owner);
    return d && d->win ? d->win->wm : nullptr;
}
}  // namespace

void zintra_register_app_services() {
    tembra_app.owner_wm = owner_wm;
    tembra_app.main_window = zintra_find_main_window;
    tembra_app.get_text = zintra_get_text;
    tembra_app.show_status_message = show_status_message;
    tembra_app.status_message_hide = status_message_hide;
    tembra_app.set_button_icon = set_button_icon;
    tembra_app.stack_push = zintra_stack_push;
    tembra_app.module_ctl_scrollbar_setup = module_ctl_scrollbar_setup;
    tembra_app.sample_preview_handler = sample_preview_handler;
    tembra_app.sample_editor_create = sample_editor_create;
    tembra_app.sample_editor_parts = sample_editor_parts;
    tembra_app.sample_editor_slot = sample_editor_current_slot;
    tembra_app.sample_editor_changed = sample_editor_changed;
}
