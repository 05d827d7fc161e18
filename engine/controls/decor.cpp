/*
 * Puts a window into a frame with a border, a title bar and optional buttons, and lets the pointer
 * move, resize, maximise and collapse that frame. The frame's first child is the inner window; the
 * frame's record holds the flags, the start of a drag and the place to go back to. Pointer and
 * button code changes the flags or the frame's rectangle, then calls
 * decorator_set_inner_controllers, which turns the flags into layout rules, and then lays out and
 * redraws the tree. Closing is just a request to the inner window; a frame that has lost its
 * children removes itself when it is next drawn.
 */
#include "engine/controls/decor.h"

#include <algorithm>

#include "engine/controls/button.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_layout.h"

namespace {

decorator_data* frame_record(window* frame) {
    return control_record<decorator_data>(frame, decorator_handler, CK_DECORATOR);
}

// The inner window is the first child because it is created before the title buttons; the code
// here depends on that order.
window* inner_of(window* frame) { return frame && frame->children_count > 0 ? frame->children[0] : nullptr; }

void parent_size(window* frame, int* xsize, int* ysize) {
    window_manager* wm = frame->wm;
    *xsize = frame->parent ? frame->parent->xsize : wm->screen_xsize;
    *ysize = frame->parent ? frame->parent->ysize : wm->screen_ysize;
}

// Without controllers the layout leaves the frame's x, y and size as a drag or a restore wrote
// them.
void drop_controllers(window* win) {
    for (auto& p : win->controllers) {
        tmem_free(p);
        p = nullptr;
    }
    win->has_controllers = 0;
}

// Lays the tree out again and draws it from the root.
void relayout(window_manager* wm) {
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

// One side of the centring: the start within the parent and the size,
// never larger than the parent.
void centre(int size, int parent, int* start, int* out) {
    // Worked through for a size of 100 in a parent of 80: pos is -10, so the start becomes 0 and
    // the size 90, which the last step cuts to 80. A size of 60 gives start 10 and stays 60.
    int pos = (parent - size) / 2;
    if (pos < 0) {
        size += pos;
        pos = 0;
    }
    *start = pos;
    *out = std::min(size, parent - pos);
}

// A size change of `delta` around the same centre, never wider than `limit`.
void shrink_around_centre(int delta, int limit, int* pos, int* size) {
    // delta counts what is taken away: 40 off a size of 200 at 50 gives 160 at 70, and -40 gives
    // 240 at 30 if the limit allows it.
    if (delta == 0) return;
    int grown = std::min(limit, *size - delta);
    *pos += (*size - grown) / 2;
    *size = grown;
}

window* add_title_button(decorator_data* d, const char* name, window_action_handler action, int* edge, void* host,
                         window_manager* wm) {
    window* frame = d->head.win;
    // The button reads its flags from this word while it is created; the reset afterwards also
    // covers a creation that failed before reading it.
    wm->next.button_flags = BUTTON_NO_FRAME;
    window* b = new_window_with_data(name, 0, 0, wm->small_button_size, d->border + d->header, frame->color, frame,
                                     host, button_handler, wm);
    wm->next.button_flags = 0;
    if (!b) return nullptr;
    set_window_action_handler(b, action, d);
    // edge is the distance from the frame's right side to the next free place. With a border of 4
    // and buttons of 20, the first spans 24 to 4 from the right and leaves edge at 24, the second
    // spans 44 to 24.
    int e = *edge;
    set_window_controller(b, 0, wm, {CTL_PERCENT, 100, CTL_SUB, e + wm->small_button_size, CTL_END});
    set_window_controller(b, 2, wm, {CTL_PERCENT, 100, CTL_SUB, e, CTL_END});
    *edge = e + wm->small_button_size;
    return b;
}

void draw_frame_window(decorator_data* d, window_manager* wm) {
    window* frame = d->head.win;
    window* inner = inner_of(frame);
    control_draw_lock lock(frame, wm);
    int b = (d->flags & DECOR_NO_BORDER) ? 0 : d->border;
    draw_box(b, 0, frame->xsize - 2 * b, frame->ysize, inner->color, wm);
    if (!(d->flags & DECOR_NO_HEADER) && inner->name) {
        wm->draw_color = wm->c_header;
        draw_string(inner->name, b + wm->interval, (b + d->header - char_y_size(wm)) / 2, wm);
    }
    if (b > 0) {
        draw_box(0, 0, b, frame->ysize, wm->c_decbord, wm);
        draw_box(frame->xsize - b, 0, b, frame->ysize, wm->c_decbord, wm);
    }
}

void pointer_down(decorator_data* d, window_event* ev, window_manager* wm) {
    window* frame = d->head.win;
    if (!(ev->key & WM_BUTTON_LEFT)) return;
    move_window_to_top(frame);
    recalc_regions(wm);
    if (!(d->flags & DECOR_FIXED)) {
        // Each move is worked out from this starting rectangle and pointer position, not from the
        // last step, so limits met on the way leave no drift when the pointer comes back.
        d->drag_x = frame->x;
        d->drag_y = frame->y;
        d->drag_xsize = frame->xsize;
        d->drag_ysize = frame->ysize;
        d->drag_pointer_x = ev->x;
        d->drag_pointer_y = ev->y;
        d->drag_mode = DECOR_DRAG_MOVE;
        int b = d->border;
        int x = control_x(frame, ev), y = control_y(frame, ev);
        // The top has no resize edge, so a press above y = b moves the frame. With a border of 4
        // and a width of 200, x up to 11 takes the left edge and x from 188 the right one; a
        // bottom corner takes two edges.
        if (y >= b && !(d->flags & (DECOR_NO_BORDER | DECOR_NO_RESIZE))) {
            int edges = 0;
            if (x <= b + 7) edges |= DECOR_DRAG_LEFT;
            if (x >= frame->xsize - b - 8) edges |= DECOR_DRAG_RIGHT;
            if (y >= frame->ysize - b - 8) edges |= DECOR_DRAG_BOTTOM;
            d->drag_mode |= edges;
            if (edges && (d->flags & DECOR_MAXIMIZED) && (d->flags & DECOR_MAX_NO_EDGES)) d->drag_mode = 0;
        }
    }
    draw_window(frame, wm);
}

// An edge drag: the dragged edges follow the pointer, never past the
// parent's edge nor closer together than the least size.  A frame that
// leaves the maximised state this way gets back its own place and size on
// the sides not dragged.
void drag_edges(decorator_data* d, int dx, int dy, int pw, int ph, int* x, int* y, int* xsize, int* ysize) {
    window* frame = d->head.win;
    int min_w, min_h;
    decorator_min_size(frame, pw, ph, &min_w, &min_h);
    const int ox = *x, oxs = *xsize, oys = *ysize;
    if (d->drag_mode & DECOR_DRAG_LEFT) {
        // The right side stays where it was, and x stops where the least width is left: for a
        // frame from 100 to 300 with a least width of 120, a pull of 150 stops at x = 180. The
        // lower bound drops below 0 when right is less than the least width, because std::clamp
        // needs its bounds in order.
        const int right = d->drag_x + d->drag_xsize;
        *x = std::clamp(d->drag_x + dx, std::min(0, right - min_w), right - min_w);
        *xsize = right - *x;
    }
    if (d->drag_mode & DECOR_DRAG_RIGHT) {
        *xsize = std::clamp(d->drag_xsize + dx, min_w, std::max(min_w, pw - *x));
        // A frame made narrower than its least width grows inside.
        if (*x + *xsize > pw) *x = std::max(0, pw - *xsize);
    }
    if (d->drag_mode & DECOR_DRAG_BOTTOM) *ysize = std::clamp(d->drag_ysize + dy, min_h, std::max(min_h, ph - *y));
    // A drag held back by its limits changes nothing, and then a maximised frame stays maximised.
    if (*x == ox && *xsize == oxs && *ysize == oys) return;
    if (d->flags & DECOR_MAXIMIZED) {
        if (!(d->drag_mode & (DECOR_DRAG_LEFT | DECOR_DRAG_RIGHT))) {
            *x = d->saved_x;
            *xsize = d->saved_xsize;
        }
        if (!(d->drag_mode & DECOR_DRAG_BOTTOM)) {
            *y = d->saved_y;
            *ysize = d->saved_ysize;
        }
    }
    d->flags &= ~DECOR_MAXIMIZED;
}

// Keeps a frame that is neither maximised nor collapsed within its least
// size and the parent's, and its title bar reachable: below the parent's
// top, the title bar above its bottom, a control's width inside.
void keep_reachable(decorator_data* d, int pw, int ph, window_manager* wm) {
    window* frame = d->head.win;
    if (!(d->flags & DECOR_MINIMIZED)) {
        int min_w, min_h;
        decorator_min_size(frame, pw, ph, &min_w, &min_h);
        frame->xsize = int16_t(std::clamp<int>(frame->xsize, min_w, std::max(min_w, pw)));
        frame->ysize = int16_t(std::clamp<int>(frame->ysize, min_h, std::max(min_h, ph)));
    }
    int title = wm->decor_border_size + wm->decor_header_size;
    int y = std::min(std::max<int>(frame->y, 0), ph - title);
    // In a parent 800 wide with a control size of 40, a frame 200 wide may lie from x = -160 to x
    // = 760, so 40 pixels of it stay in view.
    int x = std::min<int>(frame->x, pw - wm->control_size);
    x = std::max(x, wm->control_size - frame->xsize);
    frame->x = int16_t(x);
    frame->y = int16_t(y);
}

void pointer_move(decorator_data* d, window_event* ev, window_manager* wm) {
    window* frame = d->head.win;
    if (!(ev->key & WM_BUTTON_LEFT) || (d->flags & DECOR_FIXED) || !d->drag_mode) return;
    int dx = ev->x - d->drag_pointer_x, dy = ev->y - d->drag_pointer_y;
    if (dx == 0 && dy == 0) return;
    int pw, ph;
    parent_size(frame, &pw, &ph);
    int x = frame->x, y = frame->y, xsize = frame->xsize, ysize = frame->ysize;
    if (d->drag_mode == DECOR_DRAG_MOVE) {
        int nx = d->drag_x + dx, ny = d->drag_y + dy;
        if ((nx != x || ny != y) && (d->flags & DECOR_MAXIMIZED)) {
            xsize = d->saved_xsize;
            ysize = d->saved_ysize;
            d->flags &= ~DECOR_MAXIMIZED;
        }
        x = nx;
        y = ny;
    } else if (!(d->flags & DECOR_NO_BORDER)) {
        drag_edges(d, dx, dy, pw, ph, &x, &y, &xsize, &ysize);
    }
    frame->x = int16_t(x);
    frame->y = int16_t(y);
    frame->xsize = int16_t(xsize);
    frame->ysize = int16_t(ysize);
    // This has to come before the next two steps: it drops the controllers of a frame no longer
    // maximised, which would stretch it again in relayout, and it sets the width of a collapsed
    // frame, which keep_reachable needs.
    decorator_set_inner_controllers(frame);
    if (!(d->flags & DECOR_MAXIMIZED)) keep_reachable(d, pw, ph, wm);
    relayout(wm);
}

void pointer_up(decorator_data* d, window_event* ev, window_manager* wm) {
    window* frame = d->head.win;
    d->drag_mode = 0;
    // The drag has ended by now whichever button came up; a left double click on a frame neither
    // fixed nor borderless goes on to toggle the maximised state.
    if ((d->flags & (DECOR_FIXED | DECOR_NO_BORDER)) || !(ev->key & WM_BUTTON_LEFT) ||
        !(ev->flags & EVF_DOUBLE_CLICK))
        return;
    if (d->flags & DECOR_MAXIMIZED) {
        d->flags &= ~DECOR_MAXIMIZED;
        frame->x = int16_t(d->saved_x);
        frame->y = int16_t(d->saved_y);
        frame->xsize = int16_t(d->saved_xsize);
        frame->ysize = int16_t(d->saved_ysize);
    } else {
        d->flags |= DECOR_MAXIMIZED;
        d->saved_x = frame->x;
        d->saved_y = frame->y;
        d->saved_xsize = frame->xsize;
        d->saved_ysize = frame->ysize;
    }
    decorator_set_inner_controllers(frame);
    relayout(wm);
}

}  // namespace

window* new_decorated_window_with_data(const char* name, int xsize, int ysize, uint16_t color, window* parent,
                                       void* host_data, window_handler handler, uint32_t flags, window_manager* wm) {
    window* frame =
        new_window_with_data("decorator", 0, 0, xsize, ysize, wm->c_dec, parent, host_data, decorator_handler, wm);
    if (!frame) return nullptr;
    decorator_data* d = frame_record(frame);
    window* inner = new_window_with_data(name, 0, 0, xsize, ysize, color, frame, host_data, handler, wm);
    // If the inner window cannot be made, the caller still gets the frame, which then has no
    // children and goes away when it is drawn.
    if (!d || !inner) return frame;
    d->inner_xsize = xsize;
    d->inner_ysize = ysize;
    // EV_INIT clears the flags, so they are stored after creation; decorator_layout then derives
    // border and header from them, which the title buttons need for their place.
    d->flags = flags;
    decorator_layout(frame);
    int edge = d->border;
    if (flags & DECOR_CLOSE_BUTTON) d->close_button = add_title_button(d, "x", decorator_close_action, &edge, host_data, wm);
    if (flags & DECOR_MINIMIZE_BUTTON)
        d->minimize_button = add_title_button(d, "-", decorator_minimize_action, &edge, host_data, wm);
    if (flags & DECOR_HELP_BUTTON) d->help_button = add_title_button(d, "?", decorator_help_action, &edge, host_data, wm);
    return frame;
}

window* new_decorated_window(const char* name, int xsize, int ysize, uint16_t color, window* parent,
                             window_handler handler, uint32_t flags, window_manager* wm) {
    return new_decorated_window_with_data(name, xsize, ysize, color, parent, parent ? parent->host_data : nullptr,
                                          handler, flags, wm);
}

decorator_data* get_decorator_data(window* inner) {
    if (!inner) return nullptr;
    decorator_data* d = frame_record(inner->parent);
    if (!d) tlog_printf("Can't get decorator data of window %s\n", inner->name ? inner->name : "");
    return d;
}

void decorator_set_min_inner_size(window* inner, int xsize, int ysize) {
    decorator_data* d = get_decorator_data(inner);
    if (!d) return;
    // A stored 0 means no minimum of its own: decorator_min_size then uses the wanted inner size.
    d->min_inner_xsize = std::max(0, xsize);
    d->min_inner_ysize = std::max(0, ysize);
}

// Gives the least size of the whole frame, capped at the parent's pw and ph. A frame without a
// record or an inner window gets the small default written first.
void decorator_min_size(window* frame, int pw, int ph, int* xsize, int* ysize) {
    decorator_data* d = frame_record(frame);
    window_manager* wm = frame->wm;
    *xsize = std::min(pw, wm->control_size);
    *ysize = std::min(ph, wm->decor_border_size + wm->decor_header_size);
    window* inner = inner_of(frame);
    if (!d || !inner) return;
    const int b = d->border, h = d->header;
    int w = 2 * b + (d->min_inner_xsize > 0 ? d->min_inner_xsize : d->inner_xsize);
    int hgt = 2 * b + h + (d->min_inner_ysize > 0 ? d->min_inner_ysize : d->inner_ysize);
    // The title and the buttons right of it stay whole.
    if (!(d->flags & DECOR_NO_HEADER)) {
        int buttons = 0;
        for (window* btn : {d->close_button, d->minimize_button, d->help_button}) buttons += btn ? btn->xsize : 0;
        // text_scale counts in 256ths, so at 384 a title measured as 80 pixels takes 120.
        int title = inner->name && *inner->name
                        ? font_string_x_size(inner->name, frame->font, wm) * wm->text_scale / 256 + 2 * wm->interval
                        : 0;
        w = std::max(w, 2 * b + title + buttons);
    }
    *xsize = std::min(pw, std::max({w, wm->control_size + 2 * b}));
    *ysize = std::min(ph, std::max(hgt, wm->decor_border_size + wm->decor_header_size));
}

// Changes the wanted inner size and fits the frame around the same centre; a size of 0 or less
// leaves that direction alone. It neither lays out nor draws. For a frame in its normal state the
// change is counted from the inner window's present size, so a layout has to come between two
// calls.
void resize_decorated_window(window* inner, int xsize, int ysize) {
    decorator_data* d = get_decorator_data(inner);
    if (!d) return;
    window* frame = d->head.win;
    if (xsize > 0) d->inner_xsize = xsize;
    if (ysize > 0) d->inner_ysize = ysize;
    int pw, ph;
    parent_size(frame, &pw, &ph);
    bool saved = d->flags & (DECOR_MAXIMIZED | DECOR_MINIMIZED);
    if (xsize > 0) {
        if (saved) {
            // A maximised or collapsed frame keeps its present size, and the place it returns to
            // is adjusted instead. A saved width of 308 with a border of 4 holds 300; asking for
            // 200 leaves 208, starting 50 further right.
            shrink_around_centre(d->saved_xsize - 2 * d->border - xsize, pw, &d->saved_x, &d->saved_xsize);
        } else {
            int x = frame->x, w = frame->xsize;
            shrink_around_centre(inner->xsize - xsize, pw, &x, &w);
            frame->x = int16_t(x);
            frame->xsize = int16_t(w);
        }
    }
    if (ysize > 0) {
        if (saved) {
            shrink_around_centre(d->saved_ysize - 2 * d->border - d->header - ysize, ph, &d->saved_y, &d->saved_ysize);
        } else {
            int y = frame->y, h = frame->ysize;
            shrink_around_centre(inner->ysize - ysize, ph, &y, &h);
            frame->y = int16_t(y);
            frame->ysize = int16_t(h);
        }
    }
}

int decorated_title_xsize(window* inner) {
    decorator_data* d = inner ? frame_record(inner->parent) : nullptr;
    if (!d || (d->flags & DECOR_NO_HEADER) || !inner->name || !*inner->name) return 0;
    window_manager* wm = inner->wm;
    int buttons = 0;
    for (window* b : {d->close_button, d->minimize_button, d->help_button}) buttons += b ? 1 : 0;
    return wm->interval + font_string_x_size(inner->name, d->head.win->font, wm) + wm->interval +
           buttons * wm->small_button_size;
}

// Turns the flags into border, header and layout rules, so it has to run after a change of flags
// and before the layout. Controllers 0 to 3 stand for left, top, right and bottom.
void decorator_set_inner_controllers(window* frame) {
    decorator_data* d = frame_record(frame);
    window* inner = inner_of(frame);
    if (!d || !inner) return;
    window_manager* wm = frame->wm;
    int b = (d->flags & DECOR_NO_BORDER) ? 0 : wm->decor_border_size;
    int h = (d->flags & DECOR_NO_HEADER) ? 0 : wm->decor_header_size;
    d->border = b;
    d->header = h;
    set_window_controller(inner, 0, wm, {b, CTL_END});
    set_window_controller(inner, 1, wm, {b + h, CTL_END});
    set_window_controller(inner, 2, wm, {CTL_PERCENT, 100, CTL_SUB, b, CTL_END});
    // The lower limit keeps the bottom from rising above the top: in a frame collapsed to 24, with
    // a border of 4 and a header of 20, 100 percent less 4 would be 20, so 24 is taken and the
    // inner height is 0.
    set_window_controller(inner, 3, wm, {CTL_PERCENT, 100, CTL_SUB, b, CTL_MAX, b + h, CTL_END});
    if (d->flags & DECOR_MAXIMIZED) {
        set_window_controller(frame, 0, wm, {0, CTL_END});
        set_window_controller(frame, 1, wm, {0, CTL_END});
        set_window_controller(frame, 2, wm, {CTL_PERCENT, 100, CTL_END});
        set_window_controller(frame, 3, wm, {CTL_PERCENT, 100, CTL_END});
    } else {
        drop_controllers(frame);
    }
    if (d->flags & DECOR_MINIMIZED) {
        // A collapsed frame keeps its title and the buttons right of it whole.
        int buttons = 1 + (d->close_button ? 1 : 0) + (d->minimize_button ? 1 : 0);
        int pw, ph;
        parent_size(frame, &pw, &ph);
        // A control size of 40 with close and minimise buttons asks for 120; a title needing 150
        // wins, and two borders of 4 make 158, if the parent is that wide.
        frame->xsize = int16_t(std::min(pw, 2 * b + std::max(wm->control_size * buttons, decorated_title_xsize(inner))));
        frame->ysize = int16_t(b + h);
    }
}

void decorator_layout(window* frame) {
    decorator_data* d = frame_record(frame);
    window* inner = inner_of(frame);
    if (!d || !inner) return;
    decorator_set_inner_controllers(frame);
    int pw, ph;
    parent_size(frame, &pw, &ph);
    int x, y, w, h;
    centre(d->inner_xsize + 2 * d->border, pw, &x, &w);
    centre(d->header + d->inner_ysize + 2 * d->border, ph, &y, &h);
    // The saved place is filled as well, so a frame that starts maximised has a centred one to go
    // back to.
    d->saved_x = frame->x = int16_t(x);
    d->saved_y = frame->y = int16_t(y);
    d->saved_xsize = frame->xsize = int16_t(w);
    d->saved_ysize = frame->ysize = int16_t(h);
    // Lay both out now, also between layout passes.
    frame->layout_done = 0;
    inner->layout_done = 0;
    // The frame comes first because the inner window's percentages refer to its size.
    apply_window_controllers(frame);
    apply_window_controllers(inner);
}

int decorator_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(decorator_data));
    if (control_without_data(ev)) return 0;
    window* frame = ev->target;
    auto* d = static_cast<decorator_data*>(frame->data);
    switch (ev->type) {
    case EV_INIT:
        d->head = {frame, CK_DECORATOR};
        d->flags = 0;
        d->drag_mode = 0;
        return 1;
    case EV_FOCUS_OUT:
        // A frame that loses the focus in mid-drag may not see the release, so the drag ends here.
        d->drag_mode = 0;
        return 1;
    case EV_DRAW:
        if (frame->children_count == 0) {
            // The inner window is gone: the frame goes too.  The whole tree
            // is drawn again, so siblings skipped by this pass still show.
            remove_window(frame, wm);
            relayout(wm);
            return 1;
        }
        draw_frame_window(d, wm);
        return 1;
    case EV_POINTER_DOWN:
        pointer_down(d, ev, wm);
        return 1;
    case EV_POINTER_MOVE:
        pointer_move(d, ev, wm);
        return 1;
    case EV_POINTER_UP:
        pointer_up(d, ev, wm);
        return 1;
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE:
        return 1;
    case EV_KEY_DOWN:
        if (ev->key == KEY_ESCAPE && (d->flags & DECOR_ESC_CLOSES)) {
            send_event(inner_of(frame), EV_CLOSE_REQUEST, wm);
            return 1;
        }
        return 0;
    case EV_SCREEN_RESIZE:
        if (wm->flags & WM_FLAG_FULLSCREEN) decorator_layout(frame);
        return 0;
    default:
        return 0;
    }
}

int decorator_close_action(void* user_data, window*, window_manager* wm) {
    auto* d = static_cast<decorator_data*>(user_data);
    if (window* inner = inner_of(d->head.win)) send_event(inner, EV_CLOSE_REQUEST, wm);
    return 0;
}

int decorator_help_action(void* user_data, window*, window_manager* wm) {
    auto* d = static_cast<decorator_data*>(user_data);
    if (window* inner = inner_of(d->head.win)) send_event(inner, EV_HELP_REQUEST, wm);
    return 0;
}

int decorator_minimize_action(void* user_data, window* button, window_manager* wm) {
    auto* d = static_cast<decorator_data*>(user_data);
    window* frame = d->head.win;
    if (!inner_of(frame)) return 0;
    if (d->flags & DECOR_MINIMIZED) {
        d->flags &= ~DECOR_MINIMIZED;
        frame->xsize = int16_t(d->saved_xsize);
        frame->ysize = int16_t(d->saved_ysize);
        set_window_name(button, "-");
    } else {
        d->flags |= DECOR_MINIMIZED;
        // Just the size is saved, so the collapsed frame stays where it is and unfolds from its
        // present place.
        d->saved_xsize = frame->xsize;
        d->saved_ysize = frame->ysize;
        set_window_name(button, "+");
    }
    decorator_set_inner_controllers(frame);
    relayout(wm);
    return 0;
}

window* find_window_wrap(window* win, const char* name) { return find_window(win, name, empty_window_handler); }

window* open_single_window(window** field, const char* caption, int xsize, int ysize, void* host_data,
                           window_handler handler, uint32_t flags, window_manager* wm) {
    // A set field means that the window is open, so null comes back for that as well as for a
    // failure. Nothing here clears the field again; whoever closes the window has to.
    if (*field || !wm->root) return nullptr;
    window* frame =
        new_decorated_window_with_data(caption, xsize, ysize, wm->c_dlg, wm->root, host_data, handler, flags, wm);
    if (!frame) return nullptr;
    *field = frame;
    show_decorated_window(frame, nullptr, wm);
    return frame;
}

void show_decorated_window(window* frame, window* focus, window_manager* wm) {
    if (!frame) return;
    clear_window_hidden(frame);
    set_focus_window(focus ? focus : frame->children_count > 0 ? frame->children[0] : frame, wm);
    show_window(frame);
    move_window_to_top(frame);
    recalc_regions(wm);
    if (wm->root) draw_window(wm->root, wm);
}

void close_engine_window(window* win, window_manager* wm) {
    remove_window(win, wm);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

window* new_bottom_button(window* parent, const char* text, int x, int xsize, window_action_handler fn,
                          void* user_data, window_manager* wm) {
    window* b = new_window(text, x, 0, xsize, wm->text_ysize, wm->c_btn, parent, button_handler, wm);
    if (!b) return nullptr;
    // This rule replaces the y of 0 given at creation: with an interval of 8 and a text height of
    // 20 in a parent 200 high, the button spans 172 to 192.
    set_window_controller(b, 1, wm, {CTL_PERCENT, 100, CTL_SUB, wm->interval + wm->text_ysize, CTL_END});
    set_window_action_handler(b, fn, user_data);
    show_window(b);
    return b;
}

void draw_window_fill(window* win, window_manager* wm) {
    control_draw_lock lock(win, wm);
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
}
