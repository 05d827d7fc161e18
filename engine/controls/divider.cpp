/*
 * Handles two kinds of bar dragged with the left button: dividers, which move or resize their own
 * window, and resize grips, which only compute a wanted size. Both record the pointer and their
 * starting geometry on press and work out each move from that record, ending on release or when
 * focus is lost. A divider can also carry a position within a range, changed by the drag or
 * through a thumb, and calls its window action when that position changes. A grip calls its action
 * while resizing, and the receiver reads the size with resizer_get_size and does the layout.
 */
#include "engine/controls/divider.h"

#include <algorithm>

#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"

namespace {

// Gives null for a window that is not a divider, which the public functions below rely on to
// ignore a wrong window.
divider_data* divider_of(window* win) { return control_record<divider_data>(win, divider_handler, CK_DIVIDER); }
resizer_data* resizer_of(window* win) { return control_record<resizer_data>(win, resizer_handler, CK_RESIZER); }

int clamp_pos(const divider_data* d, int v) { return std::min(std::max(v, d->min), d->max); }
// The extent along the bar, which is also the track the thumb runs on.
int length(const divider_data* d) { return d->vertical ? d->head.win->ysize : d->head.win->xsize; }
bool has_thumb(const divider_data* d) {
    // Unequal limits keep thumb_top from dividing by zero, and a bar shorter than two thumbs has
    // no useful travel. The thumb size is the one left by the last draw.
    return (d->flags & DIVIDER_THUMB) && d->min != d->max && d->vertical && length(d) >= 2 * d->thumb;
}
int thumb_top(const divider_data* d) {
    // Maps the position to the free travel. With a length of 200, a thumb of 50, a range of 0 to
    // 100 and position 40, the top is 150 * 40 / 100 = 60. The 64-bit product keeps wide ranges
    // from overflowing.
    return int(int64_t(length(d) - d->thumb) * (d->pos - d->min) / (d->max - d->min));
}

void draw_divider(divider_data* d, window_manager* wm) {
    window* win = d->head.win;
    control_draw_lock lock(win, wm);
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    uint16_t c = blend_colors(win->color, wm->c_3, 32);
    int iv = wm->interval, hi = wm->half_interval;
    // Four squares around the centre form the grip mark. With an interval of 4, a half interval of
    // 2 and the centre at 10, they start at 6 and 12, leaving a gap of 2.
    for (int x : {win->xsize / 2 - iv, win->xsize / 2 + hi})
        for (int y : {win->ysize / 2 - iv, win->ysize / 2 + hi}) draw_box(x, y, iv, iv, c, wm);
    // The frame reaches one pixel beyond both ends of the bar, so its short sides fall outside the
    // window and only the long edges show.
    if (d->vertical)
        draw_frame(0, -1, win->xsize - 1, win->ysize + 1, c, wm);
    else
        draw_frame(-1, 0, win->xsize + 1, win->ysize - 1, c, wm);
    // A divider without a range has no position to mark, and one without DIVIDER_THUMB shows the
    // glyph only while it is dragged.
    if (d->min == d->max || (!d->drag && !(d->flags & DIVIDER_THUMB))) return;
    int l = length(d);
    // A quarter of the length but at least one control size: with a control size of 20, a length
    // of 400 gives 100 and a length of 60 gives 20. has_thumb and divider_move use the stored
    // result.
    d->thumb = std::max(l / 4, wm->control_size);
    if (!d->vertical || l < 2 * d->thumb) return;
    if (d->flags & DIVIDER_THUMB) {
        int top = thumb_top(d);
        if (d->drag == 2) {
            wm->opacity = 32;
            draw_box(1, top, win->xsize - 2, d->thumb, wm->c_3, wm);
            // The opacity belongs to the window manager and would affect whatever is drawn next,
            // so it goes back to full at once.
            wm->opacity = 255;
        }
        draw_glyph_pair(win->xsize / 2, top + d->thumb / 2, d->drag == 2 ? wm->c_3 : wm->c_2, 0, wm);
    } else {
        draw_glyph_pair(win->xsize / 2, win->ysize / 2, wm->c_2, 0, wm);
    }
}

void end_drag(divider_data* d, window_manager* wm, bool give_focus) {
    window* win = d->head.win;
    // Cleared before the focus moves, so that an EV_FOCUS_OUT caused by handing it back does not
    // end the drag a second time. When focus is already leaving, give_focus is false and the new
    // holder keeps it.
    d->drag = 0;
    if (give_focus) set_focus_window(d->prev_focus, wm);
    win->color = d->normal_color;
    draw_window(win, wm);
}

// dx and dy are measured from the press, not from the last move, so rounding and clamping do not
// build up and the bar meets the pointer again after an overshoot.
void divider_move(divider_data* d, int dx, int dy, window_manager* wm) {
    window* win = d->head.win;
    int h = d->start_h + dx, v = d->start_v + dy;
    int old = d->pos;
    if (d->drag == 1) {
        // With a thumb, dragging the bar itself leaves the position alone; only the thumb changes
        // it.
        if (!(d->flags & DIVIDER_THUMB)) d->pos = clamp_pos(d, d->start_pos + (d->vertical ? dy : dx));
    } else {
        int l = length(d);
        if (l != d->thumb) {
            int delta = d->vertical ? dy : dx;
            // Scales pixels of thumb travel to units of the range: with a length of 200, a thumb
            // of 50 and a range of 0 to 100, 30 pixels give 30 * 100 / 150 = 20. The test above
            // avoids a zero divisor.
            d->pos = clamp_pos(d, d->start_pos + int(int64_t(delta) * (d->max - d->min) / (l - d->thumb)));
            // While the thumb is dragged the bar holds still along its length but can still move
            // across it.
            if (d->vertical)
                v = d->start_v;
            else
                h = d->start_h;
        }
    }
    int moved_x = win->x, moved_y = win->y;
    if (d->flags & DIVIDER_SIZES_X)
        win->xsize = int16_t(h);
    else
        win->x = int16_t(h);
    if (d->flags & DIVIDER_SIZES_Y)
        win->ysize = int16_t(v);
    else
        win->y = int16_t(v);
    // The shift is taken from the real change of x and y, so it is zero when the drag sizes the
    // bar instead of moving it, and attached windows then stay put.
    moved_x = win->x - moved_x;
    moved_y = win->y - moved_y;
    // Attached windows follow the bar across its length: a vertical bar
    // moves them sideways, a horizontal one up and down.
    for (window* a : d->attached) {
        if (!a) continue;
        if (d->vertical)
            a->x = int16_t(a->x + moved_x);
        else
            a->y = int16_t(a->y + moved_y);
    }
    // Called after the geometry is updated, and only for a new position; a drag that merely moves
    // the bar does not call it.
    if (d->pos != old) invoke_window_action(win);
    recalc_regions(wm);
    // The move can uncover or shift other windows, so everything is drawn again, after the regions
    // have been recalculated.
    draw_window(wm->root, wm);
}

}  // namespace

int divider_handler(window_event* ev, window_manager* wm) {
    // Answered before the data check, because this size is needed to create the data.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(divider_data));
    if (control_without_data(ev)) return 0;
    window* win = ev->target;
    auto* d = static_cast<divider_data*>(win->data);
    switch (ev->type) {
    case EV_INIT:
        d->head = {win, CK_DIVIDER};
        d->thumb = wm->control_size;
        d->flags = 8;
        d->min = wm->next.divider_min;
        d->max = wm->next.divider_max;
        d->vertical = wm->next.control_flags & 1;
        // The creation parameters are used up here; left in place, they would pass to the next
        // control made.
        wm->next.divider_min = wm->next.divider_max = 0;
        wm->next.control_flags &= uint8_t(~1);
        d->normal_color = win->color;
        return 0;
    case EV_DRAW:
        draw_divider(d, wm);
        return 1;
    case EV_FOCUS_IN:
        d->prev_focus = wm->previous_focus;
        return 0;
    case EV_FOCUS_OUT:
        if (d->drag) end_drag(d, wm, false);
        return 0;
    case EV_POINTER_DOWN:
        if (!(ev->key & WM_BUTTON_LEFT)) return 0;
        // Kept in the event's coordinates rather than the window's, since the bar moves under the
        // pointer during the drag.
        d->press_x = ev->x;
        d->press_y = ev->y;
        // Whichever quantity the flags make a drag change, size or place, is recorded, and
        // divider_move writes it back by the same test.
        d->start_h = (d->flags & DIVIDER_SIZES_X) ? win->xsize : win->x;
        d->start_v = (d->flags & DIVIDER_SIZES_Y) ? win->ysize : win->y;
        d->start_pos = d->pos;
        d->drag = 1;
        if (has_thumb(d)) {
            int y = control_y(win, ev), top = thumb_top(d);
            if (y >= top && y < top + d->thumb) d->drag = 2;
        }
        // The plain colour is saved before tinting, and end_drag puts it back.
        d->normal_color = win->color;
        win->color = blend_colors(d->normal_color, wm->c_pbtn, wm->c_pbtn_op);
        draw_window(win, wm);
        return 1;
    case EV_POINTER_MOVE:
        if (!(ev->key & WM_BUTTON_LEFT) || !d->drag) return 0;
        divider_move(d, ev->x - d->press_x, ev->y - d->press_y, wm);
        return 1;
    case EV_POINTER_UP:
        if (!(ev->key & WM_BUTTON_LEFT)) return 0;
        if (d->drag) end_drag(d, wm, true);
        return 1;
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE:
        return 1;
    default:
        return 0;
    }
}

int divider_get_pos(window* win) {
    divider_data* d = divider_of(win);
    return d ? d->pos : 0;
}

void divider_set_pos(window* win, int value) {
    // Clamps to the current range, so set the range first. It neither redraws nor calls the window
    // action.
    if (divider_data* d = divider_of(win)) d->pos = clamp_pos(d, value);
}

void divider_set_range(window* win, int min, int max) {
    if (divider_data* d = divider_of(win)) {
        d->min = min;
        d->max = max;
    }
}

int divider_get_flags(window* win) {
    divider_data* d = divider_of(win);
    return d ? d->flags : 0;
}

void divider_set_flags(window* win, int flags) {
    // Replaces all the bits, including those set in EV_INIT; to change one bit, start from
    // divider_get_flags.
    if (divider_data* d = divider_of(win)) d->flags = flags;
}

// ------------------------------------------------------------ resize grip

int resizer_header_ysize(window* win) {
    resizer_data* r = resizer_of(win);
    if (!r || !(r->flags & RESIZER_HEADER)) return 0;
    int cs = win->wm->control_size;
    float limit = 1.5f * float(cs);
    if (float(win->ysize) <= limit) return 0;
    // The strip takes only what exceeds one and a half control sizes, up to one control size. For
    // a control size of 20, a height of 30 gives 0, 42 gives 12 and 80 gives 20, so the resizing
    // body keeps at least 30.
    return std::min(int(float(win->ysize) - limit), cs);
}

namespace {

void draw_resizer(resizer_data* r, window_manager* wm) {
    window* win = r->head.win;
    control_draw_lock lock(win, wm);
    int h = resizer_header_ysize(win);
    if (h > 0) {
        uint16_t c = blend_colors(win->color, wm->c_2, 8);
        // Any press tints the header, but the body below is tinted only while resizing, so a
        // header press leaves the body plain.
        if (r->state) c = blend_colors(c, wm->c_pbtn, wm->c_pbtn_op);
        draw_box(0, 0, win->xsize, h, c, wm);
        wm->draw_color = wm->c_2;
        draw_string("+", (win->xsize - string_x_size("+", wm)) / 2, (h - char_y_size(wm)) / 2, wm);
    }
    uint16_t body = win->color;
    if (r->state == 1) body = blend_colors(body, wm->c_pbtn, wm->c_pbtn_op);
    draw_box(0, h, win->xsize, win->ysize - h, body, wm);
    draw_glyph_pair(win->xsize / 2, h + (win->ysize - h) / 2, wm->c_2, 0, wm);
}

// Makes the size reached so far the settled one. Losing focus in mid-drag therefore keeps it
// instead of returning to the starting size.
void commit(resizer_data* r, window_manager* wm) {
    r->xsize = r->cur_xsize;
    r->ysize = r->cur_ysize;
    r->state = 0;
    draw_window(r->head.win, wm);
}

}  // namespace

int resizer_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(resizer_data));
    if (control_without_data(ev)) return 0;
    window* win = ev->target;
    auto* r = static_cast<resizer_data*>(win->data);
    switch (ev->type) {
    case EV_INIT:
        r->head = {win, CK_RESIZER};
        return 1;
    case EV_DRAW:
        draw_resizer(r, wm);
        return 1;
    case EV_POINTER_DOWN:
        if (!(ev->key & WM_BUTTON_LEFT)) return 1;
        // The press decides the mode for the whole drag. Without a header strip the height is 0,
        // so a press inside the window starts resizing.
        r->state = control_y(win, ev) < resizer_header_ysize(win) ? 2 : 1;
        r->press_x = ev->x;
        r->press_y = ev->y;
        r->xsize = r->cur_xsize = win->xsize;
        r->ysize = r->cur_ysize = win->ysize;
        r->prev_focus = wm->previous_focus;
        draw_window(win, wm);
        return 1;
    case EV_POINTER_MOVE:
        if (!(ev->key & WM_BUTTON_LEFT)) return 1;
        if (r->state == 1) {
            // Moving left widens: from a width of 100, a press at 300 and a move to 280 give 120.
            // The minimum is the only limit applied here.
            r->cur_xsize = std::max(r->min_xsize, r->xsize + r->press_x - ev->x);
            int dy = (r->flags & RESIZER_GROW_DOWN) ? ev->y - r->press_y : r->press_y - ev->y;
            r->cur_ysize = std::max(r->min_ysize, r->ysize + dy);
            // The grip's own window is not resized here; the action handler has to apply the size.
            invoke_window_action(win);
        }
        return 1;
    case EV_POINTER_UP:
        if (!(ev->key & WM_BUTTON_LEFT)) return 1;
        if (r->state == 2) {
            int x = control_x(win, ev), y = control_y(win, ev);
            // The header acts only if the pointer is released on the strip, so sliding off cancels
            // it. The callback must leave this window alive, as r is used again below.
            if (x >= 0 && x < win->xsize && y >= 0 && y < resizer_header_ysize(win) && r->header)
                r->header(r->header_data, win, wm);
        }
        // The state is still set, so a focus loss sent by this call may commit first; the commit
        // below then repeats the same values.
        if (r->state) set_focus_window(r->prev_focus, wm);
        commit(r, wm);
        return 1;
    case EV_FOCUS_OUT:
        if (r->state) commit(r, wm);
        return 0;
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE:
        return 1;
    default:
        return 0;
    }
}

// Gives the live size during a drag. Either pointer may be null, and for a window that is not a
// grip the outputs are left untouched, so callers should initialise them.
void resizer_get_size(window* win, int* xsize, int* ysize) {
    resizer_data* r = resizer_of(win);
    if (!r) return;
    if (xsize) *xsize = r->cur_xsize;
    if (ysize) *ysize = r->cur_ysize;
}

// Takes effect at the next resizing move; the current size is not adjusted.
void resizer_set_min_size(window* win, int xsize, int ysize) {
    if (resizer_data* r = resizer_of(win)) {
        r->min_xsize = xsize;
        r->min_ysize = ysize;
    }
}

int resizer_get_flags(window* win) {
    resizer_data* r = resizer_of(win);
    return r ? r->flags : 0;
}

void resizer_set_flags(window* win, int flags) {
    if (resizer_data* r = resizer_of(win)) r->flags = flags;
}

void resizer_set_header_callback(window* win, resizer_header_fn fn, void* user_data) {
    if (resizer_data* r = resizer_of(win)) {
        r->header = fn;
        // Only the pointer is stored, so the data must stay valid for as long as the header can be
        // pressed.
        r->header_data = user_data;
    }
}
