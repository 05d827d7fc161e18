// TEMPORARY: weak stand-ins for the waveform panel, the sample menu's
// delete and the file previews; each real definition
// replaces its stand-in at link time, and the merge deletes this file.
#include "app/sample_editor/sample_editor_links_temp.h"

#include "engine/wm/wm_draw.h"

namespace {

int blank_panel(window_event* ev, window_manager* wm, int data_size) {
    if (ev->type == EV_QUERY_DATA_SIZE) return data_size;
    window* win = ev->target;
    if (!win || !win->data) return 0;
    if (ev->type == EV_INIT) *static_cast<window**>(win->data) = win;
    if (ev->type != EV_DRAW) return 0;
    wbd_lock(win, wm);
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

}  // namespace

// TEMPORARY: replaced by the waveform panel.
__attribute__((weak)) int sample_editor_handler_right(window_event* ev, window_manager* wm) {
    return blank_panel(ev, wm, int(sizeof(sample_editor_view)));
}

// TEMPORARY: replaced by the sample menu's delete command.
__attribute__((weak)) void sample_editor_delete_sample(int, int, tembra_net*, window_manager*) {}

// TEMPORARY: replaced by the module and sample file previews.
__attribute__((weak)) int sample_preview_handler(fdialog_preview*, window_manager*) { return 0; }
