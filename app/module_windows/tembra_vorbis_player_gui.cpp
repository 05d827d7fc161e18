// The Vorbis player's window "VPlayer GUI": the Load button and the facts
// of the file the module holds (base note, rate, size, length).
#include <cinttypes>
#include <cstdio>

#include "engine/controls/button.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/wm_text.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_layout.h"
#include "app/module_windows/tembra_gen_gui.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/modules/generators/tembra_vorbis_player.h"
#include "synth/net/tembra_text.h"

namespace {

// Rows of the window toolkit's text table used here.
enum : int { WT_LOAD = 13, WT_UNIT_HZ = 54, WT_UNIT_BYTES = 58 };

constexpr int TEXT_BASE_NOTE = 385;
constexpr int TEXT_LOAD_TITLE = 411;  // "Load OGG Vorbis file"
constexpr int C_TRANSPOSE = 3;

bool draw(window* win, vplayer_gui_data* g, window_manager* wm) {
    auto* d = static_cast<vplayer_data*>(g->data);
    // These tests come before the lock, so the early return leaves nothing to release. The handler
    // turns false into 0, which means an empty player reports the draw event as not handled.
    if (!d || !d->ogg_data || !tembra_get_module(g->module, g->net)) return false;
    wbd_lock(win, wm);
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    wm->draw_color = wm->c_2;
    const int line = char_y_size(wm);
    // The text starts one gap below the Load button, which is one control high.
    int y = wm->control_size + wm->interval;
    char text[160];
    char name[3];
    // A transpose of 128 is neutral: a base index of 3840 gives 60 + 128 - 128 = 60, while a
    // transpose of 140 gives 48. tembra_gen_module_note then adjusts the result for the module
    // before it is named.
    int note = (7680 - d->base_index) / 64 + 128 - tembra_gen_ctl(g->module, g->net, C_TRANSPOSE);
    tembra_gen_note_name(tembra_gen_module_note(note, g->module, g->net), name);
    std::snprintf(text, sizeof text, "%s: %s\n", tembra_text(TEXT_BASE_NOTE), name);
    draw_string(text, 0, y, wm);
    std::snprintf(text, sizeof text, "%d %s\n", int(d->file_rate), wm_get_text(WT_UNIT_HZ));
    draw_string(text, 0, y += line, wm);
    std::snprintf(text, sizeof text, "%u %s\n", unsigned(d->ogg_size), wm_get_text(WT_UNIT_BYTES));
    draw_string(text, 0, y += line, wm);
    // Length divided by rate gives whole seconds, and an unknown rate of 0 shows "00:00". 8158500
    // frames at 44100 are 185 seconds, shown as "03:05".
    const int64_t seconds = d->file_rate > 0 ? d->length / d->file_rate : 0;
    std::snprintf(text, sizeof text, "%02" PRId64 ":%02d\n", seconds / 60, int(seconds % 60));
    draw_string(text, 0, y += line, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return true;
}

}  // namespace

int vplayer_gui_handler(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    auto* g = tembra_gen_window_data<vplayer_gui_data>(win);
    switch (ev->type) {
    case EV_QUERY_DATA_SIZE: return int(sizeof(vplayer_gui_data));
    case EV_INIT:
        g->net = static_cast<tembra_net*>(win->host_data);
        g->module = -1;
        g->data = nullptr;
        g->load = new_window(wm_get_text(WT_LOAD), 0, 0, 1, 1, wm->c_btn, win, button_handler, wm);
        if (g->load) {
            set_window_action_handler(g->load, vplayer_load, g);
            // The four controllers set the left, top, right and bottom edges in that order, so the
            // size of 1 by 1 given above is only a placeholder until layout. The button stays in
            // the top left corner at a fixed size.
            set_window_controller(g->load, 0, wm, {0, CTL_END});
            set_window_controller(g->load, 1, wm, {0, CTL_END});
            set_window_controller(g->load, 2, wm, {wm->button_xsize, CTL_END});
            set_window_controller(g->load, 3, wm, {wm->control_size, CTL_END});
        }
        return 1;
    case EV_DRAW: return draw(win, g, wm) ? 1 : 0;
    case EV_CLOSE:
    case EV_POINTER_DOWN:
    case EV_POINTER_UP:
    case EV_POINTER_MOVE:
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE: return 1;
    default: return 0;
    }
}

int vplayer_load(void* user_data, window* button, window_manager* wm) {
    auto* g = static_cast<vplayer_gui_data*>(user_data);
    if (!g) return 0;
    const char* name = fdialog_run(tembra_text(TEXT_LOAD_TITLE), "ogg", ".vplayer_f", nullptr, 1, wm);
    // A cancelled dialog gives no name. The module is looked up only now, after the dialog,
    // because it may have been removed while the dialog was open.
    if (!name || !tembra_get_module(g->module, g->net)) return 0;
    // Only a successful load, result 0, changes the facts on display. They are drawn by the
    // button's parent, so that is the window to redraw.
    if (vplayer_load_copy(g->module, name, 0, g->net) == 0 && button && button->parent)
        draw_window(button->parent, wm);
    return 0;
}
