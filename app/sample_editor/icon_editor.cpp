/*
 * Shows a pattern's 16 x 16 icon in a small cell and lets the user paint it and set its two
 * colours in an editor window. The handlers look up the current pattern anew for an event, so no
 * pattern pointer is kept between events. Strokes and bar drags write straight into the pattern
 * for live feedback; when they end, the old state is put back and an undo action is recorded that
 * makes the change again. icon_editor_data carries what this needs from press to release. A press
 * hits a pixel only after the grid was drawn.
 */
#include "app/sample_editor/icon_editor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/pattern_editor/pat_editor.h"
#include "app/pattern_editor/pat_frame.h"
#include "app/pattern_editor/pat_props.h"
#include "app/pattern_editor/pat_selection.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/controls/button.h"
#include "engine/controls/decor.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tundo.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "engine/wm/wm_region.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_undo.h"

namespace {

enum : int { WT_CLOSE = 10, WT_RED = 129, WT_GREEN = 130, WT_BLUE = 131 };
constexpr uint32_t DECOR_ORDINARY = 1024;
constexpr uint32_t DECOR_TOUCH = 1091;
constexpr int ICON_BYTES = 32;

// The current pattern of the main window and its slot, or null.
zintra_pattern* current(window* main_win, zintra_win_data* d, int* slot) {
    int s = main_win ? get_pat_num(main_win) : -1;
    if (slot) *slot = s;
    return s >= 0 && d && d->engine ? zintra_get_pattern(s, d->engine) : nullptr;
}

// Hands one action to the project's undo stack and closes the level behind it, so one undo takes
// back this action alone. An error is only logged, and the level is closed all the same.
void record(zintra_engine* e, undo_action* a) {
    int r = undo_add_action(a, &e->undo);
    if (r) tlog_printf("undo_add_action(): action %d error %d\n", int(a->type), r);
    undo_next_level(&e->undo);
}

// Records action 11 with the 16 rows as its block; nothing when the block
// cannot be made (an icon action never goes without its block).
void record_icon(icon_editor_data* ie, int slot, const uint16_t rows[16]) {
    auto* b = static_cast<uint8_t*>(tmem_new(ICON_BYTES, "icon_editor"));
    if (!b) return;
    // Each row is stored low byte first whatever the machine's byte order: row 3 goes to bytes 6
    // and 7, and 0x8001 becomes 01 80.
    for (int i = 0; i < 16; i++) tbytes_put_le16(b + 2 * i, rows[i]);
    undo_action a{};
    create_pat_action(&a, slot, ZINTRA_ACT_PAT_ICON, ie->main_win);
    a.data = b;
    record(ie->zwin->engine, &a);
}

// The timeline and every icon cell of the main window show the change.
void redraw_icon_views(window* main_win, zintra_win_data* d, window_manager* wm) {
    if (!d) return;
    if (d->timeline_win) draw_window(d->timeline_win, wm);
    if (pat_editor_data* f = pat_frame_of(main_win)) {
        if (f->icon) draw_window(f->icon, wm);
    }
    if (pat_props_data* p = d->pat_editor ? pat_props_of(main_win) : nullptr) {
        if (p->icon_win) draw_window(p->icon_win, wm);
    }
}

window* editor_frame(window* main_win) {
    pat_editor_data* f = main_win ? pat_frame_of(main_win) : nullptr;
    return f ? f->icon_editor_win : nullptr;
}

// Hides the frame instead of destroying it, so the record, with the chosen ground, is still there
// at the next opening. The regions are recomputed between hiding and drawing, so the drawing
// already counts the frame as gone.
void close_editor(icon_editor_data* ie, window_manager* wm) {
    set_focus_window(wm->root, wm);
    if (window* frame = editor_frame(ie->main_win)) set_window_hidden(frame);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

icon_editor_data* record_of(void* user_data) { return static_cast<icon_editor_data*>(user_data); }

// The pixel under a window point, or false outside the grid.
bool grid_cell(const icon_editor_data* ie, int x, int y, int* row, int* col) {
    // With grid_x 5 and grid_size 160 a cell is 10 wide, and x 27 gives column (27 - 5) / 10 = 2.
    // The right and bottom edges are exclusive, which keeps both results in 0..15. A grid_size of
    // 0, set when no grid was drawn, ends here before the division.
    int g = ie->grid_size, cell = g / 16;
    if (cell <= 0 || x < ie->grid_x || x >= ie->grid_x + g || y < ie->grid_y || y >= ie->grid_y + g) return false;
    *row = (y - ie->grid_y) / cell;
    *col = (x - ie->grid_x) / cell;
    return true;
}

void paint(icon_editor_data* ie, const window_event* ev, window_manager* wm) {
    int slot;
    zintra_pattern* p = current(ie->main_win, ie->zwin, &slot);
    int row, col;
    if (!p || !grid_cell(ie, control_x(ie->win, ev), control_y(ie->win, ev), &row, &col)) return;
    bool left = ev->key & WM_BUTTON_LEFT;
    // The left button paints the chosen ground and the right button the other one: with ground 1
    // left sets the bit and right clears it, with ground 0 it is the reverse. When both are held,
    // left counts.
    bool set = left == (ie->ground == 1);
    // Column 0 is the highest bit and column 15 the lowest, so column 2 gives 0x2000.
    uint16_t mask = uint16_t(0x8000u >> col);
    uint16_t now = set ? uint16_t(p->icon[row] | mask) : uint16_t(p->icon[row] & ~mask);
    // Moving within a pixel that already has its value neither draws nor starts a change, so a
    // stroke that alters nothing leaves no undo step.
    if (now == p->icon[row]) return;
    // The copy must be taken before the first pixel is written, and only once per stroke; a later
    // copy would hold part of the stroke, and undo would stop there.
    if (!ie->stroke_changed) {
        std::memcpy(ie->stroke_icon, p->icon, sizeof ie->stroke_icon);
        ie->stroke_changed = 1;
    }
    p->icon[row] = now;
    draw_window(ie->win, wm);
}

// Turns the pixels painted since the press into one undo action. Both flags are cleared before the
// pattern is looked up, so a stroke whose pattern is gone does not carry over into the next one.
void end_stroke(icon_editor_data* ie, window_manager* wm) {
    ie->pressed = 0;
    if (!ie->stroke_changed) return;
    ie->stroke_changed = 0;
    int slot;
    zintra_pattern* p = current(ie->main_win, ie->zwin, &slot);
    if (!p) return;
    uint16_t edited[16];
    std::memcpy(edited, p->icon, sizeof edited);
    // The action makes the change, from the icon as the stroke found it.
    std::memcpy(p->icon, ie->stroke_icon, sizeof p->icon);
    // If the block cannot be made, no action runs and the pattern is left with the rows from
    // before the stroke.
    record_icon(ie, slot, edited);
    redraw_icon_views(ie->main_win, ie->zwin, wm);
}

// The chosen ground's caption is bracketed.
void label_buttons(icon_editor_data* ie) {
    const struct {
        window* btn;
        zintra_text_id text;
        bool chosen;
    } grounds[] = {{ie->fg_btn, ZT_ICON_FG, ie->ground == 1}, {ie->bg_btn, ZT_ICON_BG, ie->ground != 1}};
    for (const auto& g : grounds) {
        if (!g.btn) continue;
        const char* text = zintra_get_text(g.text);
        button_set_text(g.btn, g.chosen ? ("[" + std::string(text) + "]").c_str() : text);
    }
}

// Any value but 0 becomes 1. The window's drawing also runs icon_editor_update_controls, and that
// moves the three bars to the colour of the new ground.
void select_ground(icon_editor_data* ie, int ground, window_manager* wm) {
    ie->ground = uint8_t(ground ? 1 : 0);
    label_buttons(ie);
    draw_window(ie->win, wm);
}

// Sets a child's edges in percent of the inner window, each with an offset.
void place(window* w, int x1, int x1_add, int y1, int y1_add, int x2, int x2_sub, int y2, int y2_sub,
           window_manager* wm) {
    if (!w) return;
    // Edges 0 to 3 are left, top, right and bottom. An x1 of 60 with x2 80 and x2_sub 4 in a
    // parent 200 wide gives a left edge of 120 and a right edge of 156, and the edges follow when
    // the parent is resized.
    set_window_controller(w, 0, wm, {CTL_PERCENT, x1, CTL_ADD, x1_add, CTL_END});
    set_window_controller(w, 1, wm, {CTL_PERCENT, y1, CTL_ADD, y1_add, CTL_END});
    set_window_controller(w, 2, wm, {CTL_PERCENT, x2, CTL_SUB, x2_sub, CTL_END});
    set_window_controller(w, 3, wm, {CTL_PERCENT, y2, CTL_SUB, y2_sub, CTL_END});
    show_window(w);
}

// The colour bars edit the current pattern's foreground or background,
// as the ground buttons choose: a number box opened on one belongs to that
// colour of that pattern.
uint64_t bar_target(void* user_data, window*) {
    icon_editor_data* ie = record_of(user_data);
    const zintra_pattern* p = ie ? current(ie->main_win, ie->zwin, nullptr) : nullptr;
    // Ground 0 yields 1 and ground 1 yields 2, so the two colours of one pattern are told apart.
    // Without a pattern the target is 0.
    return p ? scrollbar_target_of(p->id, uint32_t(ie->ground) + 1) : 0;
}

// Lays the controls out in the right 40 percent, since the grid takes the left 60: three bars of
// 20 percent height, then two rows of buttons. A control that could not be made stays null, and
// its users check for that.
void build(icon_editor_data* ie, window_manager* wm) {
    const int hi = wm->half_interval;
    window* win = ie->win;
    window** bars[3] = {&ie->red, &ie->green, &ie->blue};
    const int names[3] = {WT_RED, WT_GREEN, WT_BLUE};
    for (int i = 0; i < 3; i++) {
        wm->next.scrollbar_flags = SCROLLBAR_COMPACT;
        wm->next.scrollbar_begin_handler = icon_editor_save_colors;
        wm->next.scrollbar_begin_data = ie;
        wm->next.scrollbar_end_handler = icon_editor_color_handler;
        wm->next.scrollbar_end_data = ie;
        const char* name = wm_get_text(names[i]);
        window* bar = new_window(name, 0, 0, 1, 1, wm->c_scroll, win, scrollbar_handler, wm);
        *bars[i] = bar;
        if (!bar) continue;
        scrollbar_set_name(bar, name);
        scrollbar_set_params(bar, 0, 255, 1, 1);
        scrollbar_set_normal_value(bar, 255);
        set_window_action_handler(bar, icon_editor_rgb_handler, ie);
        scrollbar_set_target(bar, bar_target, ie);
        place(bar, 60, 0, 20 * i, 0, 100, 0, 20 * (i + 1), hi, wm);
    }
    auto button = [&](const char* name, window_action_handler fn) {
        window* b = new_window(name, 0, 0, 1, 1, wm->c_btn, win, button_handler, wm);
        if (b) set_window_action_handler(b, fn, ie);
        return b;
    };
    ie->fg_btn = button(zintra_get_text(ZT_ICON_FG), icon_editor_select_fg);
    place(ie->fg_btn, 60, 0, 60, hi, 80, hi, 80, 0, wm);
    ie->bg_btn = button(zintra_get_text(ZT_ICON_BG), icon_editor_select_bg);
    place(ie->bg_btn, 80, 0, 60, hi, 100, 0, 80, 0, wm);
    ie->clear_btn = button(zintra_get_text(ZT_CLEAR), icon_editor_clear_handler);
    place(ie->clear_btn, 60, 0, 80, hi, 80, hi, 100, 0, wm);
    ie->close_btn = button(wm_get_text(WT_CLOSE), icon_editor_close_handler);
    place(ie->close_btn, 80, 0, 80, hi, 100, 0, 100, 0, wm);
    label_buttons(ie);
}

// A 16 x 16 alpha mask of a pattern's own rows.
void icon_mask(const zintra_pattern* p, uint8_t out[256]) {
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++) out[r * 16 + c] = (p->icon[r] & (0x8000u >> c)) ? 255 : 0;
}

void draw_cell(icon_cell_data* c, window_manager* wm) {
    window* win = c->win;
    wbd_lock(win, wm);
    zintra_pattern* p = current(c->main_win, c->zwin, nullptr);
    if (!p) {
        draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    } else {
        draw_box(0, 0, win->xsize, win->ysize, blend_colors(win->color, icon_color(p->bg), 224), wm);
        wm_image* atlas = c->zwin->engine->atlas;
        // Slots run row by row, 16 to a row: slot 35 lies at column 3, row 2, so at x 48 and y 32.
        // The atlas must reach to 64 x 48 for it, otherwise the pattern's own rows are used.
        int s = p->atlas_slot;
        // The image made from it is flagged as not owning its pixels, so this buffer must live
        // until the image has been drawn and removed; it is declared out here for that.
        uint8_t own[256];
        wm_image* img = nullptr;
        int sx = 0, sy = 0;
        // An icon without an atlas place is drawn from its own rows.
        if (atlas && atlas->pixels && s >= 0 && 16 * (s % 16) + 16 <= atlas->xsize &&
            16 * (s / 16) + 16 <= atlas->ysize) {
            img = atlas;
            sx = 16 * (s % 16);
            sy = 16 * (s / 16);
        } else {
            icon_mask(p, own);
            img = new_image(16, 16, own, 16, 16, IMAGE_ALPHA | IMAGE_NOT_OWNED, wm);
        }
        if (img) {
            img->color = icon_color(p->fg);
            // The icon is enlarged by whole factors so its pixels stay even: a cell 50 wide gives
            // 48, three screen pixels each. A cell narrower than 16 still gets 16, and the
            // negative offset then centres it.
            int m = std::max(16, win->xsize / 16 * 16);
            wm_image_draw id{img, sx * 2048, sy * 2048, 16 * 2048, 16 * 2048, m, m};
            draw_image((win->xsize - m) / 2, (win->ysize - m) / 2, &id, wm);
            if (img != atlas) remove_image(img);
        }
    }
    wm->opacity = 128;
    draw_frame(0, 0, win->xsize - 1, win->ysize - 1, win->color, wm);
    wm->opacity = 255;
    wbd_draw(wm);
    wbd_unlock(wm);
}

}  // namespace

// ----------------------------------------------------------------- public

uint16_t icon_color(const uint8_t rgb[3]) { return wm_rgb(rgb[0], rgb[1], rgb[2]); }

// For 400 x 300 and an interval of 10: a is 240, the cell min(226, 296) / 16 = 14, the size 224,
// left 8 and top 38. The division cuts down, and the size is taken from the cell, so it is a
// multiple of 16.
icon_grid icon_editor_grid_geometry(int xsize, int ysize, int interval) {
    icon_grid g{};
    int a = xsize * 60 / 100;
    g.cell = std::min(a - interval - 4, ysize - 4) / 16;
    g.size = 16 * g.cell;
    g.left = (a - g.size) / 2;
    g.top = (ysize - g.size) / 2;
    return g;
}

icon_editor_data* icon_editor_of(window* main_win) {
    pat_editor_data* f = main_win ? pat_frame_of(main_win) : nullptr;
    window* inner = f ? f->icon_editor_inner : nullptr;
    // The data pointer is cast only when the handler matches, because another handler's window
    // would carry a different record.
    return inner && inner->handler == icon_editor_handler ? static_cast<icon_editor_data*>(inner->data) : nullptr;
}

void icon_editor_open(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "icon_editor_open");
    pat_editor_data* f = d ? pat_frame_of(main_win) : nullptr;
    if (!f) return;
    window_manager* wm = main_win->wm;
    // The frame is made once and kept; closing only hides it. Its handlers make the inner window
    // during EV_INIT, and that stores icon_editor_inner, which the show call below needs.
    if (!f->icon_editor_win) {
        uint32_t flags = wm->touch_control == 1 ? DECOR_TOUCH : DECOR_ORDINARY;
        f->icon_editor_win =
            new_decorated_window_with_data(zintra_get_text(ZT_PATTERN_ICON), wm->normal_window_xsize,
                                           wm->normal_window_ysize, wm->c_dlg, wm->root, main_win,
                                           icon_editor_handler2, flags, wm);
        if (!f->icon_editor_win) return;
    }
    window* frame = f->icon_editor_win;
    show_decorated_window(frame, f->icon_editor_inner, wm);
}

int icon_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(icon_cell_data));
    window* win = ev->target;
    auto* c = win ? static_cast<icon_cell_data*>(win->data) : nullptr;
    if (!c) return 0;
    switch (ev->type) {
    case EV_INIT:
        c->win = win;
        c->main_win = static_cast<window*>(win->host_data);
        c->zwin = check_zintra_win(c->main_win, "icon_handler");
        return 0;
    case EV_DRAW:
        if (!c->zwin) return 0;
        draw_cell(c, wm);
        return 1;
    case EV_POINTER_DOWN:
        c->pressed = 1;
        return 1;
    case EV_POINTER_UP: {
        // It opens on release, and only when the press began in this cell and the pointer is still
        // inside, so sliding off cancels.
        bool open = c->pressed && control_inside(win, control_x(win, ev), control_y(win, ev), 0);
        c->pressed = 0;
        if (open) icon_editor_open(c->main_win);
        if (c->zwin && c->zwin->timeline_win) draw_window(c->zwin->timeline_win, wm);
        return 1;
    }
    case EV_POINTER_MOVE: return 1;
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE: return 1;
    default: return 0;
    }
}

int icon_editor_handler2(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    if (!win) return 0;
    switch (ev->type) {
    case EV_INIT: {
        const int iv = wm->interval;
        window* inner = new_window("Icon editor (inner)", iv, iv, std::max(1, win->xsize - 2 * iv),
                                   std::max(1, win->ysize - 2 * iv), win->color, win, icon_editor_handler, wm);
        if (inner) {
            set_window_controller(inner, 2, wm, {CTL_PERCENT, 100, CTL_SUB, iv, CTL_END});
            set_window_controller(inner, 3, wm, {CTL_PERCENT, 100, CTL_SUB, iv, CTL_END});
            show_window(inner);
        }
        return 0;
    }
    case EV_CLOSE_REQUEST: {
        icon_editor_data* ie = icon_editor_of(static_cast<window*>(win->host_data));
        if (ie) close_editor(ie, wm);
        return 1;
    }
    default: return 0;
    }
}

int icon_editor_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(icon_editor_data));
    window* win = ev->target;
    auto* ie = win ? static_cast<icon_editor_data*>(win->data) : nullptr;
    if (!ie) return 0;
    switch (ev->type) {
    case EV_INIT: {
        ie->win = win;
        ie->main_win = static_cast<window*>(win->host_data);
        ie->zwin = check_zintra_win(ie->main_win, "icon_editor_handler");
        ie->ground = 1;
        if (pat_editor_data* f = ie->zwin ? pat_frame_of(ie->main_win) : nullptr) f->icon_editor_inner = win;
        build(ie, wm);
        return 0;
    }
    case EV_CLOSE: {
        pat_editor_data* f = ie->zwin && ie->zwin->pat_editor ? pat_frame_of(ie->main_win) : nullptr;
        // The pointers are cleared only if they still name this window; icon_editor_open then
        // makes a new one instead of showing a destroyed frame.
        if (f && f->icon_editor_inner == win) {
            f->icon_editor_inner = nullptr;
            f->icon_editor_win = nullptr;
        }
        return 0;
    }
    case EV_DRAW: {
        wbd_lock(win, wm);
        draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
        if (current(ie->main_win, ie->zwin, nullptr)) {
            icon_editor_draw_grid(ie, win, wm);
        } else {
            // With the size at 0 grid_cell rejects every point, so a press cannot hit a grid that
            // is no longer shown.
            ie->grid_size = 0;
        }
        wbd_draw(wm);
        wbd_unlock(wm);
        icon_editor_update_controls(ie, win, wm);
        return 1;
    }
    case EV_POINTER_DOWN:
        ie->pressed = 1;
        if (ev->key & (WM_BUTTON_LEFT | WM_BUTTON_RIGHT)) paint(ie, ev, wm);
        return 1;
    case EV_POINTER_MOVE:
        if (ie->pressed && (ev->key & (WM_BUTTON_LEFT | WM_BUTTON_RIGHT))) paint(ie, ev, wm);
        return 1;
    case EV_POINTER_UP:
        end_stroke(ie, wm);
        return 1;
    case EV_KEY_DOWN:
        if (ev->key != KEY_ESCAPE) return 0;
        send_event(win, EV_CLOSE_REQUEST, wm);
        return 1;
    case EV_CLOSE_REQUEST:
        close_editor(ie, wm);
        return 1;
    default: return 0;
    }
}

void icon_editor_draw_grid(icon_editor_data* ie, window* win, window_manager* wm) {
    icon_grid g = icon_editor_grid_geometry(win->xsize, win->ysize, wm->interval);
    ie->grid_x = g.left;
    ie->grid_y = g.top;
    ie->grid_size = g.size;
    zintra_pattern* p = current(ie->main_win, ie->zwin, nullptr);
    if (g.cell <= 0 || !p) return;
    uint16_t fg = icon_color(p->fg), bg = icon_color(p->bg);
    uint16_t dot = blend_colors(win->color, wm->c_0, 80);
    // Cells above 3 pixels leave a one-pixel gap with a dot in its corner: a cell of 14 is filled
    // 13 x 13. Smaller cells have no room for it and are filled whole.
    int side = g.cell > 3 ? g.cell - 1 : g.cell;
    for (int r = 0; r < 16; r++) {
        for (int c = 0; c < 16; c++) {
            int x = g.left + c * g.cell, y = g.top + r * g.cell;
            draw_box(x, y, side, side, (p->icon[r] & (0x8000u >> c)) ? fg : bg, wm);
            if (g.cell > 3) draw_box(x + g.cell - 1, y + g.cell - 1, 1, 1, dot, wm);
        }
    }
}

void icon_editor_update_controls(icon_editor_data* ie, window*, window_manager* wm) {
    zintra_pattern* p = current(ie->main_win, ie->zwin, nullptr);
    if (!p) return;
    const uint8_t* rgb = ie->ground ? p->fg : p->bg;
    window* bars[3] = {ie->red, ie->green, ie->blue};
    for (int i = 0; i < 3; i++)
        if (bars[i]) scrollbar_set_value_if_idle(bars[i], rgb[i]);
    uint16_t fg = icon_color(p->fg), bg = icon_color(p->bg);
    if (ie->fg_btn) {
        ie->fg_btn->color = fg;
        button_set_text_color(ie->fg_btn, bg);
    }
    if (ie->bg_btn) {
        ie->bg_btn->color = bg;
        button_set_text_color(ie->bg_btn, fg);
    }
    (void)wm;
}

int icon_editor_select_fg(void* user_data, window*, window_manager* wm) {
    select_ground(record_of(user_data), 1, wm);
    return 0;
}

int icon_editor_select_bg(void* user_data, window*, window_manager* wm) {
    select_ground(record_of(user_data), 0, wm);
    return 0;
}

// Unlike select_ground it draws nothing, so the bars show the new ground only at the editor's next
// drawing.
void icon_editor_set_color_button(int ground, window* main_win) {
    icon_editor_data* ie = icon_editor_of(main_win);
    if (!ie) return;
    ie->ground = uint8_t(ground ? 1 : 0);
    label_buttons(ie);
}

void icon_editor_set_color_buttons(window* main_win) {
    if (icon_editor_data* ie = icon_editor_of(main_win)) label_buttons(ie);
}

// Runs when a bar drag begins. The order, foreground then background, has to match
// icon_editor_color_handler, which compares and restores these six bytes.
int icon_editor_save_colors(void* user_data, window*, int) {
    icon_editor_data* ie = record_of(user_data);
    zintra_pattern* p = current(ie->main_win, ie->zwin, nullptr);
    if (!p) return 0;
    std::memcpy(ie->saved_colors, p->fg, 3);
    std::memcpy(ie->saved_colors + 3, p->bg, 3);
    return 0;
}

// Runs while a bar moves and writes the value straight into the pattern, without an undo action;
// the step is made once at the end of the drag by icon_editor_color_handler.
int icon_editor_rgb_handler(void* user_data, window* bar, window_manager* wm) {
    icon_editor_data* ie = record_of(user_data);
    zintra_pattern* p = current(ie->main_win, ie->zwin, nullptr);
    if (!p) return 0;
    int i = bar == ie->red ? 0 : bar == ie->green ? 1 : bar == ie->blue ? 2 : -1;
    if (i < 0) return 0;
    (ie->ground ? p->fg : p->bg)[i] = uint8_t(std::clamp(scrollbar_get_value(bar), 0, 255));
    icon_editor_update_controls(ie, ie->win, wm);
    draw_window(ie->win, wm);
    redraw_icon_views(ie->main_win, ie->zwin, wm);
    return 0;
}

int icon_editor_color_handler(void* user_data, window*, int) {
    icon_editor_data* ie = record_of(user_data);
    int slot;
    zintra_pattern* p = current(ie->main_win, ie->zwin, &slot);
    if (!p) return 0;
    uint8_t now[6];
    std::memcpy(now, p->fg, 3);
    std::memcpy(now + 3, p->bg, 3);
    // A drag that returns to its starting colours adds no undo step.
    if (std::memcmp(now, ie->saved_colors, 6) == 0) return 0;
    undo_action a{};
    create_pat_action(&a, slot, ZINTRA_ACT_PAT_ICON_COLOR, ie->main_win);
    // Foreground R, G, B and the ground in p2's bytes 0..3, background
    // R, G, B in p3's bytes 0..2, as the project's handler reads them.
    a.p2 = int32_t(uint32_t(now[0]) | uint32_t(now[1]) << 8 | uint32_t(now[2]) << 16 | uint32_t(ie->ground) << 24);
    // A background of 10, 20, 30 packs to 0x1E140A, the red in the lowest byte.
    a.p3 = int32_t(uint32_t(now[3]) | uint32_t(now[4]) << 8 | uint32_t(now[5]) << 16);
    // The action makes the change, from the colours as the drag found them.
    std::memcpy(p->fg, ie->saved_colors, 3);
    std::memcpy(p->bg, ie->saved_colors + 3, 3);
    record(ie->zwin->engine, &a);
    return 0;
}

int icon_editor_clear_handler(void* user_data, window*, window_manager* wm) {
    icon_editor_data* ie = record_of(user_data);
    int slot;
    if (!current(ie->main_win, ie->zwin, &slot)) return 0;
    const uint16_t empty[16] = {};
    // Nothing is cleared here directly: the action carries sixteen zero rows and puts them in, so
    // it starts from the old icon, which undo has to bring back.
    record_icon(ie, slot, empty);
    draw_window(ie->win, wm);
    redraw_icon_views(ie->main_win, ie->zwin, wm);
    return 0;
}

int icon_editor_close_handler(void* user_data, window*, window_manager* wm) {
    send_event(record_of(user_data)->win, EV_CLOSE_REQUEST, wm);
    return 0;
}
