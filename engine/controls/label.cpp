/*
 * Draws the window's name as static text over the parent's background colour, placed and coloured
 * according to the flags in its record. A label does not hold on to keyboard focus: it notes the
 * previously focused window on focus-in and hands focus back on pointer-up.
 */
#include "engine/controls/label.h"

#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"

namespace {

label_data* label_of(window* win) { return control_record<label_data>(win, label_handler, CK_LABEL); }

void draw_label(label_data* l, window_manager* wm) {
    window* win = l->head.win;
    control_draw_lock lock(win, wm);
    uint16_t parent_color = win->parent ? win->parent->color : win->color;
    draw_box(0, 0, win->xsize, win->ysize, parent_color, wm);
    const char* text = win->name;
    // Without a name only the background is painted.
    if (!text) return;
    int height = string_y_size(text, wm);
    // The default centres the text: height 16 in a window 30 high starts at y 7.
    int y = (l->flags & LABEL_TOP) ? 0 : (l->flags & LABEL_BOTTOM) ? win->ysize - height : (win->ysize - height) / 2;
    // Normal label text is mixed with the background, so it looks fainter than full text colour.
    wm->draw_color = (l->flags & LABEL_OWN_COLOR) ? win->color : blend_colors(wm->c_2, parent_color, 128);
    if (l->flags & LABEL_WRAPPED)
        draw_string_wrapped(text, 0, y, win->xsize, nullptr, nullptr, 0, wm);
    else
        draw_string(text, 0, y, wm);
}

}  // namespace

int label_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(label_data));
    if (control_without_data(ev)) return 0;
    window* win = ev->target;
    auto* l = static_cast<label_data*>(win->data);
    switch (ev->type) {
    case EV_INIT:
        l->head = {win, CK_LABEL};
        return 0;
    case EV_DRAW:
        draw_label(l, wm);
        return 1;
    case EV_FOCUS_IN:
        l->prev_focus = wm->previous_focus;
        return 0;
    case EV_POINTER_UP:
        set_focus_window(l->prev_focus, wm);
        return 0;
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE:
        return 1;
    default:
        return 0;
    }
}

uint32_t label_get_flags(window* win) {
    label_data* l = label_of(win);
    return l ? l->flags : 0;
}

// Does not redraw; new flags show at the next draw.
void label_set_flags(window* win, uint32_t flags) {
    if (label_data* l = label_of(win)) l->flags = flags;
}
