// The application's services to the module types and their windows, and the
// shell's services to the editors.
#include "app/core/zintra_services.h"
#include "app/module_windows/module_windows.h"
#include "app/module_view/module_ctls.h"
#include "app/module_view/module_preview.h"
#include "app/pattern_editor/pat_editor.h"
#include "app/pattern_editor/pat_entry.h"
#include "app/pattern_editor/pat_selection.h"
#include "app/pattern_editor/piano.h"
#include "app/sample_editor/icon_editor.h"
#include "app/sample_editor/sample_editor.h"
#include "app/shell/zintra_menu.h"
#include "app/shell/zintra_prefs.h"
#include "app/shell/zintra_proj.h"
#include "app/shell/zintra_stack.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "app/shell/zintra_timeline.h"
#include "app/shell/zintra_widgets.h"
#include "engine/wm/wm_image.h"
#include "app/core/tembra_app_services.h"
#include "synth/project/zintra.h"

namespace {
window_manager* owner_wm(void* owner) {
    auto* d = static_cast<zintra_win_data*>(owner);
    return d && d->win ? d->win->wm : nullptr;
}
window* owner_main_window(void* owner) {
    auto* d = static_cast<zintra_win_data*>(owner);
    return d ? d->win : nullptr;
}
// The pattern icons' atlas: an 8-bit mask image of the main window's
// window manager.
wm_image* atlas_make(int xsize, int ysize, window_manager* wm) {
    return new_image(xsize, ysize, nullptr, 0, 0, IMAGE_ALPHA | IMAGE_ZERO, wm);
}
uint8_t* atlas_pixels(wm_image* image, int* xsize, int* ysize) {
    if (xsize) *xsize = image->xsize;
    if (ysize) *ysize = image->ysize;
    return static_cast<uint8_t*>(image->pixels);
}
void atlas_touch(wm_image* image) { image_touch(image); }
}  // namespace

void zintra_register_app_services() {
    zintra_atlas.make = atlas_make;
    zintra_atlas.resize = resize_image;
    zintra_atlas.remove = remove_image;
    zintra_atlas.pixels = atlas_pixels;
    zintra_atlas.touch = atlas_touch;

    module_windows_install();
    tembra_app.owner_wm = owner_wm;
    tembra_app.main_window = zintra_find_main_window;
    tembra_app.owner_main_window = owner_main_window;
    tembra_app.get_text = zintra_get_text;
    tembra_app.show_status_message = show_status_message;
    tembra_app.status_message_hide = status_message_hide;
    tembra_app.set_button_icon = set_button_icon;
    tembra_app.stack_push = zintra_stack_push;
    tembra_app.module_ctl_scrollbar_setup = module_ctl_scrollbar_setup;
    tembra_app.sample_preview_handler = sample_preview_handler;
    tembra_app.sample_editor_create = sample_editor_create;
    tembra_app.sample_editor_parts = sample_editor_parts;
    tembra_app.sample_editor_changed = sample_editor_changed;

    zintra_svc.main_handler = zintra_handler;
    zintra_svc.piano_handler = piano_handler;
    zintra_svc.get_pat_editor_info = get_pat_editor_info;
    zintra_svc.set_edit_state = set_edit_state;
    zintra_svc.create_pat_action = create_pat_action;
    zintra_svc.icon_handler = icon_handler;
    zintra_svc.load_proj_with_name = load_proj_with_name;
    zintra_svc.load_proj = load_proj;
    zintra_svc.new_proj = new_proj;
    zintra_svc.save_proj = save_proj;
    zintra_svc.save_proj_with_ui_info = save_proj_with_ui_info;
    zintra_svc.main_change_layout = main_change_layout;
    zintra_svc.zintra_undo = zintra_undo;
    zintra_svc.zintra_redo = zintra_redo;
    zintra_svc.main_play = main_play;
    zintra_svc.main_stop = main_stop;
    zintra_svc.main_record = main_record;
    zintra_svc.main_play_from_beginning = main_play_from_beginning;
    zintra_svc.main_play_pattern = main_play_pattern;
    zintra_svc.main_play_from_pat_cursor = main_play_from_pat_cursor;
    zintra_svc.main_go_to_beginning = main_go_to_beginning;
    zintra_svc.execute_timeline_menu_op = execute_timeline_menu_op;
    zintra_svc.timeline_next_pattern = timeline_next_pattern;
    zintra_svc.show_status_message = show_status_message;
    zintra_svc.status_message_hide = status_message_hide;
    zintra_svc.show_cpu_usage = show_cpu_usage;
    zintra_svc.prefs_switch_color = prefs_switch_color;
}
