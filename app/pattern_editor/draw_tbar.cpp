// The draw toolbar.
#include "app/pattern_editor/draw_tbar.h"

#include <algorithm>

#include "app/pattern_editor/pat_csel.h"
#include "app/core/zintra_icons.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/controls/button.h"
#include "engine/controls/control.h"
#include "engine/controls/decor.h"
#include "engine/controls/label.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"

namespace {

// Runs the window in which a draw tool and the event columns are chosen. The active tool lives in
// the main window's draw_mode, while the toolbar's own mode remembers what was picked here, so
// that hiding it ends only its own tool. Opening creates the window once: EV_INIT builds the
// controls, EV_SHOW sizes the frame, and later openings show the same window again. Some tools
// force their columns on the selector, and saved_cols keeps the user's choice until such a tool is
// left.
constexpr uint32_t DECOR_FLAGS = DECOR_HELP_BUTTON | DECOR_MINIMIZE_BUTTON | DECOR_CLOSE_BUTTON | DECOR_NO_RESIZE;
constexpr uint16_t NO_FOCUS_ON_PRESS = WIN_CAPTURE;
constexpr int ON_TINT = 90;
// The three lowest bits, which the brush stamp reads as note, velocity and module.
constexpr uint32_t INITIAL_COLUMNS = 7;

window* inner_of(window* frame) { return frame && frame->children_count > 0 ? frame->children[0] : nullptr; }

draw_tbar_data* data_of(window* inner) {
    // The handler is compared before the cast, so a window of another kind gives null instead of
    // misread data.
    return inner && inner->handler == draw_tbar_handler ? static_cast<draw_tbar_data*>(inner->data) : nullptr;
}

void redraw_editor(zintra_win_data* d, window_manager* wm) {
    if (d && d->pat_editor_win) draw_window(d->pat_editor_win, wm);
}

void redraw_screen(window_manager* wm) {
    // Showing or hiding a window changes what is visible, so the regions are recomputed before the
    // drawing.
    recalc_regions(wm);
    if (wm->root) draw_window(wm->root, wm);
}

// The label and the tool buttons after the draw mode.
void show_mode(draw_tbar_data* t, window_manager* wm) {
    int m = t->zwin ? t->zwin->draw_mode : DRAW_TOOL_NONE;
    if (t->descr) {
        bool tool = m >= 0 && m < DRAW_TBAR_TOOLS;
        // The description texts must follow each other in tool order, as the tool number is added
        // to the first one. With no tool picked, the label asks for one.
        set_window_name(t->descr, zintra_get_text(tool ? ZT_TOOL_DESCR_FIRST + unsigned(m) : ZT_PICK_TOOL));
    }
    uint16_t on = blend_colors(wm->c_btn, wm->c_sel, ON_TINT);
    for (int i = 0; i < DRAW_TBAR_TOOLS; i++)
        if (t->mode_btns[i]) t->mode_btns[i]->color = i == m ? on : t->win->color;
}

int tool_action(void* user_data, window* button, window_manager*) {
    draw_tbar_select_mode(static_cast<draw_tbar_data*>(user_data), button);
    return 0;
}

void build(draw_tbar_data* t, window_manager* wm) {
    int iv = wm->interval, cs = wm->control_size;
    int x = iv;
    for (int i = 0; i < DRAW_TBAR_TOOLS; i++) {
        set_button_icon(DRAW_TBAR_ICON_FIRST + i, t->main_win);
        // Set within the loop, ahead of each new_window call, for the button about to be made.
        wm->next.button_flags = BUTTON_NO_FRAME;
        t->mode_btns[i] = new_window("Draw Mode Btn", x, iv, cs, cs, t->win->color, t->win, button_handler, wm);
        if (t->mode_btns[i]) {
            t->mode_btns[i]->flags |= NO_FOCUS_ON_PRESS;
            set_window_action_handler(t->mode_btns[i], tool_action, t);
            show_window(t->mode_btns[i]);
        }
        x += cs + iv;
    }
    int row1 = x - iv;
    int y = iv + cs + iv;
    t->saved_cols = int32_t(INITIAL_COLUMNS);
    // Created as 1 by 1; its real size is read further down, after the columns have been set.
    t->csel = new_window("Column Selector", iv, y, 1, 1, t->win->color, t->win, pat_csel_win_handler, wm);
    int row2 = 0;
    if (t->csel) {
        pat_csel_set_column_count(t->csel, 0);
        pat_csel_set_columns(t->csel, INITIAL_COLUMNS);
        set_window_action_handler(t->csel, draw_tbar_csel_handler, t);
        show_window(t->csel);
        row2 = t->csel->xsize;
        y += t->csel->ysize + iv;
    }
    t->width = std::max(row1, row2) + 2 * iv;
    // The height ends where the label begins, so the description stays out of view until help is
    // requested.
    t->height = y;
    t->descr = new_window(zintra_get_text(ZT_PICK_TOOL), iv, y, std::max(1, t->width - 2 * iv), 2 * wm->text_ysize,
                          t->win->color, t->win, label_handler, wm);
    if (t->descr) {
        label_set_flags(t->descr, LABEL_TOP | LABEL_WRAPPED);
        set_window_controller(t->descr, 2, wm, {CTL_PERCENT, 100, CTL_SUB, iv, CTL_END});
        show_window(t->descr);
    }
    // No tool has been picked in this toolbar yet, though show_mode may still mark one that
    // draw_mode already holds.
    t->mode = -1;
    show_mode(t, wm);
}

bool forcing(int tool) { return draw_tbar_forced_columns(tool) >= 0; }

}  // namespace

// Gives the column mask a tool insists on, or -1 if it leaves the user's choice: 2 is velocity, 96
// both bytes of value, 127 all seven fields.
int draw_tbar_forced_columns(int tool) {
    switch (tool) {
    case DRAW_TOOL_LEVELS: return 2;
    case DRAW_TOOL_LEVELS2: return 96;
    case DRAW_TOOL_ERASE2: return 127;
    default: return -1;
    }
}

// Picks the lowest of columns 0 to 4 first, then looks at the value bytes: 96 gives 7 for the
// pair, 32 gives 5 and 64 gives 6. An empty mask gives 0, the same as the first column.
int draw_tbar_first_column(uint32_t mask) {
    for (int f = 0; f <= 4; f++)
        if (mask & (1u << f)) return f;
    if ((mask & 96) == 96) return 7;
    if (mask & 32) return 5;
    if (mask & 64) return 6;
    return mask & 128 ? 7 : 0;
}

draw_tbar_data* draw_tbar_of(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "draw_tbar_of");
    return d ? data_of(inner_of(d->draw_tbar_win)) : nullptr;
}

void draw_tbar_open(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "draw_tbar_open");
    if (!d) return;
    window_manager* wm = main_win->wm;
    window* frame = d->draw_tbar_win;
    if (!frame) {
        frame = new_decorated_window_with_data(zintra_get_text(ZT_DRAW_TOOLS_TITLE), 1, 1, wm->c_dlg, wm->root, main_win,
                                               draw_tbar_handler, DECOR_FLAGS, wm);
        if (!frame) return;
        d->draw_tbar_win = frame;
        frame->flags |= NO_FOCUS_ON_PRESS;
        if (window* inner = inner_of(frame)) inner->flags |= NO_FOCUS_ON_PRESS;
    } else {
        // At least one control size of it stays on the screen.
        int cs = wm->control_size;
        int x = std::max(std::min(int(frame->x), wm->screen_xsize - cs), cs - frame->xsize);
        int y = std::max(std::min(int(frame->y), wm->screen_ysize - cs), cs - frame->ysize);
        frame->x = int16_t(x);
        frame->y = int16_t(y);
    }
    // The hidden mark is removed before the window is shown and raised.
    clear_window_hidden(frame);
    show_window(frame);
    move_window_to_top(frame);
    redraw_screen(wm);
}

// Only hides the window, so its data, including the chosen columns, is there at the next opening.
void draw_tbar_close(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "draw_tbar_close");
    if (!d) return;
    window_manager* wm = main_win->wm;
    if (d->draw_tbar_win) set_window_hidden(d->draw_tbar_win);
    redraw_screen(wm);
}

void draw_tbar_toggle(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "draw_tbar_toggle");
    if (!d) return;
    if (!d->draw_tbar_win || !d->draw_tbar_win->visible) draw_tbar_open(main_win);
    else draw_tbar_close(main_win);
}

uint32_t draw_tbar_get_columns(window* main_win) {
    draw_tbar_data* t = draw_tbar_of(main_win);
    // Without a toolbar the mask is 0, which selects no fields.
    return t ? pat_csel_get_columns(t->csel) : 0;
}

int draw_tbar_get_column(window* main_win) { return draw_tbar_first_column(draw_tbar_get_columns(main_win)); }

void draw_tbar_select_mode(draw_tbar_data* t, window* button) {
    if (!t || !t->zwin || !button) return;
    int tool = DRAW_TOOL_NONE;
    for (int i = 0; i < DRAW_TBAR_TOOLS; i++)
        if (t->mode_btns[i] == button) tool = i;
    // A button that is not one of the tools changes nothing.
    if (tool == DRAW_TOOL_NONE) return;
    int m = t->zwin->draw_mode;
    // Pressing the active tool's button switches it off, and a forcing tool gives the user's
    // columns back.
    if (tool == m) {
        if (forcing(tool)) pat_csel_set_columns(t->csel, uint32_t(t->saved_cols));
        t->zwin->draw_mode = DRAW_TOOL_NONE;
        t->mode = DRAW_TOOL_NONE;
    } else {
        if (forcing(tool)) {
            // Saved only when coming from a tool that forces nothing. With columns 7, picking the
            // levels tool and then the second one sets 2 and then 96, but saved_cols stays 7 and
            // is what returns at the end.
            if (!forcing(m)) t->saved_cols = int32_t(pat_csel_get_columns(t->csel));
            pat_csel_set_columns(t->csel, uint32_t(draw_tbar_forced_columns(tool)));
        } else if (forcing(m)) {
            pat_csel_set_columns(t->csel, uint32_t(t->saved_cols));
        }
        // Both are set together; EV_HIDE compares them to see whether the tool is still the
        // toolbar's own.
        t->zwin->draw_mode = tool;
        t->mode = tool;
    }
    window_manager* wm = t->win->wm;
    show_mode(t, wm);
    draw_window(t->win, wm);
    redraw_editor(t->zwin, wm);
}

int draw_tbar_csel_handler(void* user_data, window*, window_manager* wm) {
    auto* t = static_cast<draw_tbar_data*>(user_data);
    // The editor is redrawn when the column choice changes.
    if (t) redraw_editor(t->zwin, wm);
    return 0;
}

int draw_tbar_handler(window_event* ev, window_manager* wm) {
    // Answered before the data is looked up, since its size is only being asked for.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(draw_tbar_data));
    window* win = ev->target;
    draw_tbar_data* t = data_of(win);
    if (!t) return 0;
    switch (ev->type) {
    case EV_INIT:
        t->win = win;
        // The main window that draw_tbar_open handed over when it created the toolbar.
        t->main_win = static_cast<window*>(win->host_data);
        t->zwin = check_zintra_win(t->main_win, "draw_tbar_handler");
        build(t, wm);
        return 0;
    case EV_CLOSE: {
        window* main_win = zintra_find_main_window(wm);
        auto* d = main_win ? static_cast<zintra_win_data*>(main_win->data) : nullptr;
        // Forgets the frame only if it is the recorded one; the next opening then creates a new
        // toolbar instead of using a closed window.
        if (d && d->draw_tbar_win == win->parent) d->draw_tbar_win = nullptr;
        return 0;
    }
    case EV_DRAW: draw_window_fill(win, wm); return 1;
    case EV_SHOW:
        // As wide as its tools or its title, whichever is wider.
        t->width = std::max<int32_t>(t->width, decorated_title_xsize(win));
        resize_decorated_window(win, t->width, t->height);
        return 0;
    case EV_SCREEN_RESIZE:
    case EV_HIDE:
        // A screen resize matters only while the toolbar is visible; a hidden one has already
        // given up its tool.
        if (ev->type == EV_SCREEN_RESIZE && !win->visible) return 0;
        // Pressing the tool's own button once more switches it off and restores forced columns. If
        // draw_mode was changed elsewhere in the meantime, that choice is left alone.
        if (t->mode >= 0 && t->zwin && t->zwin->draw_mode == t->mode) draw_tbar_select_mode(t, t->mode_btns[t->mode]);
        t->mode = -1;
        return 0;
    case EV_CLOSE_REQUEST:
        // The whole frame is hidden rather than destroyed, so draw_tbar_win stays valid.
        set_window_hidden(win->parent ? win->parent : win);
        redraw_screen(wm);
        return 1;
    case EV_HELP_REQUEST: {
        int h = t->descr ? t->descr->ysize : 2 * wm->text_ysize;
        // The flag flips first, so the label's height is added and taken away in turn: a toolbar
        // of 80 with a label of 30 goes to 110 and back to 80.
        t->descr_shown = !t->descr_shown;
        t->height += t->descr_shown ? h : -h;
        resize_decorated_window(win, t->width, t->height);
        redraw_screen(wm);
        return 1;
    }
    default: return 0;
    }
}
