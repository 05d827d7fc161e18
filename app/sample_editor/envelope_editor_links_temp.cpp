// TEMPORARY: stand-in of the "submod ctl" control; replaced by the control
// that comes with the module windows.
#include "app/sample_editor/envelope_editor_links_temp.h"

#include <cstdio>

#include "engine/controls/control.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"

namespace {

// A tap on this control steps a stored number through 0 to 127, redraws the window and then
// invokes the window's action. The number lives in the window's data, whose size the handler
// reports before it looks at that data. The get and set functions reach the same number through a
// lookup that yields null for a window of another kind.
constexpr control_kind CK_SUBMOD_TEMP = control_kind(0x7a43F001);
constexpr int CHOICES = 128;

struct submod_temp_data {
    control_head head;
    int value;
};

submod_temp_data* record(window* win) { return control_record<submod_temp_data>(win, submod_ctl_handler, CK_SUBMOD_TEMP); }

}  // namespace

int submod_ctl_handler(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(submod_temp_data));
    auto* d = static_cast<submod_temp_data*>(win ? win->data : nullptr);
    if (!d) return 0;
    switch (ev->type) {
    case EV_INIT:
        d->head = {win, CK_SUBMOD_TEMP};
        d->value = 0;
        return 0;
    case EV_DRAW: {
        control_draw_lock lock(win, wm);
        draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
        char text[96];
        std::snprintf(text, sizeof text, "%s: %d", win->name ? win->name : "", d->value);
        wm->draw_color = wm->c_2;
        draw_string(text, 0, 0, wm);
        return 1;
    }
    case EV_POINTER_DOWN:
        if (!(ev->key & WM_BUTTON_LEFT)) return 1;
        // Wraps at the end of the range: 126 becomes 127, and 127 becomes 0.
        d->value = (d->value + 1) % CHOICES;
        win->result = 2;
        draw_window(win, wm);
        invoke_window_action(win);
        return 1;
    case EV_POINTER_UP:
    case EV_POINTER_MOVE: return 1;
    default: return 0;
    }
}

int submod_ctl_get_value(window* ctl) {
    submod_temp_data* d = record(ctl);
    return d ? d->value : -1;
}

// Does not invoke the window's action, so a caller can show a new value without being called back.
void submod_ctl_set_value(window* ctl, int value) {
    submod_temp_data* d = record(ctl);
    if (!d) return;
    d->value = value;
    if (ctl->wm) draw_window(ctl, ctl->wm);
}
