// The column selector.
#include "app/pattern_editor/pat_csel.h"

#include <algorithm>

#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/controls/button.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"

namespace {

constexpr int ON_TINT = 90;  // c_sel's share of a chosen cell, of 256
constexpr const char* CELL_NAMES[PAT_CSEL_CELLS] = {"NN", "VV", "MM", "CC", "EE", "XX", "YY", "XXYY"};

// Comparing the handler before casting makes the accessors below harmless on null or on a window
// of another kind: they get null and return 0 or do nothing.
pat_csel_data* csel_of(window* win) {
    return win && win->handler == pat_csel_win_handler ? static_cast<pat_csel_data*>(win->data) : nullptr;
}

int cell_width(const pat_csel_data* c, int col) { return col == PAT_CSEL_CELLS - 1 ? c->wide_col_width : c->col_width; }

// Packs "All" and "+" to the right of the visible cells, so it has to run again whenever col_count
// changes. Each stored width includes one interval, which is taken off the button itself to leave
// a gap after it.
void layout(pat_csel_data* c) {
    window_manager* wm = c->win->wm;
    c->cols_width = 0;
    for (int i = 0; i < c->col_count; i++) c->cols_width += cell_width(c, i);
    if (c->all_btn) {
        c->all_btn->x = int16_t(c->cols_width);
        c->all_btn->xsize = int16_t(c->all_width - wm->interval);
        c->all_btn->ysize = int16_t(c->height);
    }
    if (c->plus_btn) {
        c->plus_btn->x = int16_t(c->cols_width + c->all_width);
        c->plus_btn->xsize = int16_t(c->plus_width - wm->interval);
        c->plus_btn->ysize = int16_t(c->height);
    }
    // The gap after "+" is dropped, so the window ends at that button's right edge.
    c->win->xsize = int16_t(c->cols_width + c->all_width + c->plus_width - wm->interval);
    c->win->ysize = int16_t(c->height);
}

void color_plus(pat_csel_data* c) {
    if (!c->plus_btn) return;
    window_manager* wm = c->win->wm;
    uint16_t color = c->multi ? blend_colors(wm->c_btn, wm->c_sel, ON_TINT) : wm->c_btn;
    if (c->plus_btn->color != color) {
        c->plus_btn->color = color;
        draw_window(c->plus_btn, wm);
    }
}

// The action runs before the redraw, so a mask that the callback sets through
// pat_csel_set_columns, which doesn't draw, still gets painted.
void changed(pat_csel_data* c) {
    invoke_window_action(c->win);
    draw_window(c->win, c->win->wm);
}

// The 1 by 1 size is a placeholder until layout() runs. The record travels as user data, which is
// how the button handlers find the selector.
window* new_button(pat_csel_data* c, const char* text, window_action_handler fn, window_manager* wm) {
    window* b = new_window(text, 0, 0, 1, 1, wm->c_btn, c->win, button_handler, wm);
    if (!b) return nullptr;
    set_window_action_handler(b, fn, c);
    show_window(b);
    return b;
}

// c->win must be set before the buttons are made, as it is their parent, and layout() comes last
// because it needs the measured widths and both buttons.
void init(pat_csel_data* c, window* win, window_manager* wm) {
    c->win = win;
    c->main_win = static_cast<window*>(win->host_data);
    c->zwin = check_zintra_win(c->main_win, "pat_csel_win_handler");
    int iv = wm->interval;
    const char* all = zintra_get_text(ZT_ALL);
    c->col_width = font_string_x_size("XX", win->font, wm) + iv;
    c->wide_col_width = font_string_x_size("XXYY", win->font, wm) + iv;
    c->all_width = font_string_x_size(all, win->font, wm) + iv;
    c->plus_width = font_string_x_size("+", win->font, wm) + iv;
    c->height = wm->text_ysize;
    c->last_col = -1;
    c->col_count = PAT_CSEL_CELLS;
    c->all_btn = new_button(c, all, pat_csel_all_handler, wm);
    c->plus_btn = new_button(c, "+", pat_csel_plus_handler, wm);
    layout(c);
}

void draw(pat_csel_data* c, window_manager* wm) {
    window* w = c->win;
    uint16_t on = blend_colors(wm->c_btn, wm->c_sel, ON_TINT);
    wbd_lock(w, wm);
    draw_box(0, 0, w->xsize, w->ysize, w->color, wm);
    int x = 0, text_h = char_y_size(wm);
    for (int i = 0; i < c->col_count; i++) {
        int cw = cell_width(c, i);
        bool set = (uint32_t(c->mask) >> i) & 1;
        if (set) draw_box(x, 0, cw, c->height, on, wm);
        wm->draw_color = set ? wm->c_3 : wm->c_2;
        draw_string(CELL_NAMES[i], x + (cw - string_x_size(CELL_NAMES[i], wm)) / 2, (c->height - text_h) / 2, wm);
        x += cw;
    }
    wbd_draw(wm);
    wbd_unlock(wm);
}

// Shared by presses and moves. A position outside the cells is ignored without touching last_col,
// so a drag that leaves a cell and returns to it does not toggle it twice.
void pointer(pat_csel_data* c, const window_event* ev) {
    bool left = ev->key & WM_BUTTON_LEFT, right = ev->key & WM_BUTTON_RIGHT;
    if (!left && !right) return;
    int x = ev->x - c->win->screen_x, y = ev->y - c->win->screen_y;
    if (x < 0 || x >= c->cols_width || y < 0 || y >= c->height) return;
    bool change = false;
    uint32_t mask = uint32_t(c->mask);
    // Emptying the mask first turns the toggle below into a plain choice: with mask 5, a press on
    // column 1 goes through 0 to 2.
    if (ev->type == EV_POINTER_DOWN && left && !(ev->flags & (KEYMOD_SHIFT | KEYMOD_CTRL)) && !c->multi) {
        mask = 0;
        change = true;
    }
    // The last cell is wider than col_width, so its right part can divide to 8 or more and is
    // clamped back to 7. With widths 20 and 36, x = 170 gives 8, then 7.
    int col = std::clamp(x / std::max(1, int(c->col_width)), 0, PAT_CSEL_CELLS - 1);
    // Moves inside one cell change nothing; without this test each of them would flip the cell
    // again.
    if (col != c->last_col) {
        mask = left ? pat_csel_toggle(mask, col) : mask & ~(1u << col);
        c->last_col = col;
        change = true;
    }
    if (!change) return;
    c->mask = int32_t(mask);
    changed(c);
}

}  // namespace

// A column out of range leaves the mask as it is.
uint32_t pat_csel_toggle(uint32_t mask, int col) {
    if (col < 0 || col >= PAT_CSEL_CELLS) return mask;
    bool had_xxyy = mask & PAT_CSEL_XXYY;
    mask ^= 1u << col;
    // The state before the flip tells which side was pressed, and that side wins. Mask 128 with
    // column 5 becomes 160, then 32; mask 96 with column 7 becomes 224, then 128.
    if (had_xxyy && (mask & PAT_CSEL_XX_YY)) mask &= ~PAT_CSEL_XXYY;
    else if (mask & PAT_CSEL_XXYY) mask &= ~PAT_CSEL_XX_YY;
    return mask;
}

int pat_csel_win_handler(window_event* ev, window_manager* wm) {
    // Answered before the record is looked up, since the query needs only the type's size.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(pat_csel_data));
    window* win = ev->target;
    pat_csel_data* c = csel_of(win);
    if (!c) return 0;
    switch (ev->type) {
    case EV_INIT:
        // A drag that leaves the cells still ends here.
        win->flags |= WIN_CAPTURE;
        init(c, win, wm);
        return 0;
    case EV_DRAW: draw(c, wm); return 1;
    case EV_POINTER_DOWN:
    case EV_POINTER_MOVE: pointer(c, ev); return 1;
    // Forgetting the cell lets the next press act on the same one again.
    case EV_POINTER_UP: c->last_col = -1; return 1;
    case EV_FOCUS_IN:
    case EV_FOCUS_OUT:
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE: return 1;
    default: return 0;
    }
}

uint32_t pat_csel_get_columns(window* win) {
    pat_csel_data* c = csel_of(win);
    return c ? uint32_t(c->mask) : 0;
}

// Keeps the eight cell bits, and neither redraws nor invokes the action.
void pat_csel_set_columns(window* win, uint32_t mask) {
    if (pat_csel_data* c = csel_of(win)) c->mask = int32_t(mask & 0xFF);
}

// Only "+" is redrawn here, and only if its colour changes; the cells keep their old look until
// the next draw.
void pat_csel_set_columns_mode(window* win, uint32_t mask, int multi) {
    pat_csel_data* c = csel_of(win);
    if (!c) return;
    c->mask = int32_t(mask & 0xFF);
    c->multi = multi ? 1 : 0;
    color_plus(c);
}

void pat_csel_set_column_count(window* win, int with_xxyy) {
    pat_csel_data* c = csel_of(win);
    if (!c) return;
    c->col_count = with_xxyy ? PAT_CSEL_CELLS : PAT_CSEL_CELLS - 1;
    layout(c);
}

// Only a mask of exactly 127 is cleared; any other, 128 included, becomes 127, which also drops
// "XXYY".
int pat_csel_all_handler(void* user_data, window*, window_manager*) {
    auto* c = static_cast<pat_csel_data*>(user_data);
    if (!c || !c->win) return 0;
    c->mask = c->mask == int32_t(PAT_CSEL_ALL) ? 0 : int32_t(PAT_CSEL_ALL);
    changed(c);
    return 0;
}

// The mask stays the same, so the action is not invoked.
int pat_csel_plus_handler(void* user_data, window*, window_manager*) {
    auto* c = static_cast<pat_csel_data*>(user_data);
    if (!c || !c->win) return 0;
    c->multi = !c->multi;
    color_plus(c);
    return 0;
}
