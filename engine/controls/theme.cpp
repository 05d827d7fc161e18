/*
 * Lets the user pick a built-in colour theme from a grid or mix four base colours with bars, then
 * stores the choice. theme_dialog_handler receives the window events: initialisation builds the
 * bars and buttons, while clicks and arrow keys end in pick, which writes wm->builtin_theme at
 * once so that the redraw can mark the cell. The custom flag says whether the bars or the chosen
 * theme supply the colours. theme_dialog_apply writes the configuration and offers a restart if
 * something differs from the state at opening; cancelling puts the theme recorded at opening back.
 */
#include "engine/controls/theme.h"

#include <algorithm>
#include <cstdio>

#include "engine/controls/button.h"
#include "engine/controls/decor.h"
#include "engine/controls/dialog.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tconfig.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "engine/wm/wm_polygon.h"

uint8_t reopen_color_theme = 0;

// Indexed by cell, row by row with six cells to a row, so cell 6, the first of the second row,
// shows theme 12. The numbers are distinct, and theme 13 has no cell.
const uint8_t theme_grid[THEME_GRID_CELLS] = {0,  2, 11, 5,  9,  10, 12, 3,  17, 18, 4,  19,
                                              23, 1, 6,  14, 15, 7,  16, 20, 21, 24, 8,  22};

namespace {

constexpr int TXT_OK = 0;
constexpr int TXT_CANCEL = 2;
constexpr int TXT_YES_NO = 3;
constexpr int TXT_SELECT_THEME = 87;
constexpr int TXT_RESTART_THEME = 93;
constexpr int TXT_RED = 129;
constexpr int BUILTIN_THEMES = 25;

uint16_t bars_color(const theme_dialog_data* d, int g) {
    return theme_bars_to_color(scrollbar_get_value(d->bars[g][0]), scrollbar_get_value(d->bars[g][1]),
                               scrollbar_get_value(d->bars[g][2]));
}

struct cell_rect {
    int x, y, xsize, ysize;
};

// The grid area and the rectangle of cell i.
cell_rect grid_cell(const theme_dialog_data* d, int i, window_manager* wm) {
    // Cell edges are computed from fractional widths and then truncated, so rounding errors don't
    // add up across the grid. A cell stops short of its right and lower neighbours, which leaves a
    // thin gap that belongs to no cell.
    const window* win = d->head.win;
    int iv = wm->interval;
    int left = iv, top = iv;
    int right = win->xsize - iv;
    // The grid ends above the Red bars when they exist, otherwise at the window's lower margin.
    int bottom = d->bars[0][0] ? d->bars[0][0]->y - iv : win->ysize - iv;
    double cw = double(right - left) / d->columns, ch = double(bottom - top) / d->rows;
    int c = i % d->columns, r = i / d->columns;
    int x1 = left + int(c * cw), y1 = top + int(r * ch);
    // The last column ends exactly at the right margin. With left 4, right 304 and six columns,
    // cell 0 starts at 4 with width 49, and the last cell starts at 254 with width 50.
    int x2 = c == d->columns - 1 ? right : left + int((c + 1) * cw) - 1;
    int y2 = r == d->rows - 1 ? bottom : top + int((r + 1) * ch) - 1;
    return {x1, y1, x2 - x1, y2 - y1};
}

// Returns THEME_GRID_CELLS, one past the last cell, for a theme that isn't in the grid. Callers
// must not use the result as an index unchecked.
int grid_position(int theme) {
    for (int i = 0; i < THEME_GRID_CELLS; i++)
        if (theme_grid[i] == theme) return i;
    return THEME_GRID_CELLS;
}

// Needs a cell within the grid. Leaving custom colours sets changed, because the theme number
// alone may equal the one at opening and apply would then see no difference. custom must be
// cleared before the sliders are synced, or they would be loaded from the stored colours again.
void pick(theme_dialog_data* d, int cell, window_manager* wm) {
    wm->builtin_theme = theme_grid[cell];
    if (d->custom) {
        d->custom = 0;
        d->changed = 1;
    }
    theme_dialog_sync_sliders(d, wm);
    draw_window(d->head.win, wm);
}

void draw_theme(theme_dialog_data* d, window_manager* wm) {
    window* win = d->head.win;
    control_draw_lock lock(win, wm);
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    for (int i = 0; i < THEME_GRID_CELLS; i++) {
        cell_rect r = grid_cell(d, i, wm);
        int theme = theme_grid[i];
        // Four stripes show the theme's base colours; the last takes the remainder, so a width of
        // 49 splits into 12, 12, 12 and 13.
        int sw = r.xsize / 4;
        for (int k = 0; k < 4; k++)
            draw_box(r.x + k * sw, r.y, k == 3 ? r.xsize - 3 * sw : sw, r.ysize, builtin_theme_color(theme, k), wm);
        draw_vgradient(r.x, r.y, r.xsize, r.ysize / 2, wm->c_3, 100, 0, wm);
        // The lower half takes the odd row: a height of 31 splits into 15 and 16.
        draw_vgradient(r.x, r.y + r.ysize / 2, r.xsize, r.ysize - r.ysize / 2, win->color, 0, 100, wm);
        wm->opacity = 128;
        draw_frame(r.x, r.y, r.xsize, r.ysize, win->color, wm);
        wm->opacity = 255;
        // The mark follows wm->builtin_theme even while custom colours are in use.
        if (theme == wm->builtin_theme) {
            int t = wm->corner_thickness, l = wm->corner_length;
            wm->opacity = 128;
            draw_corners(r.x + t + 1, r.y + t + 1, r.xsize - 2 * (t + 1), r.ysize - 2 * (t + 1), t, l, wm->c_0, wm);
            wm->opacity = 255;
            draw_corners(r.x + t, r.y + t, r.xsize - 2 * t, r.ysize - 2 * t, t, l, wm->c_3, wm);
        }
    }
    // Each swatch fills the space to the left of its group's bars, from the top of Red to the
    // bottom of Blue. left then moves past that group to where the next swatch starts.
    int left = wm->interval;
    for (int g = 0; g < THEME_GROUPS; g++) {
        window* red = d->bars[g][0];
        window* blue = d->bars[g][2];
        if (!red || !blue) continue;
        draw_box(left, red->y, red->x - left, blue->y + blue->ysize - red->y, bars_color(d, g), wm);
        left = red->x + red->xsize + wm->interval;
    }
}

void build(theme_dialog_data* d, window_manager* wm) {
    window* win = d->head.win;
    int iv = wm->interval;
    // Recorded before any pick can change wm->builtin_theme; both cancel and the restart check
    // depend on it.
    d->theme_at_open = wm->builtin_theme;
    d->columns = THEME_GRID_COLUMNS;
    d->rows = THEME_GRID_ROWS;
    reopen_color_theme = 0;
    for (int g = 0; g < THEME_GROUPS; g++) {
        for (int ch = 0; ch < 3; ch++) {
            wm->next.scrollbar_flags = SCROLLBAR_COMPACT;
            window* bar = new_window("Theme color ctl", 0, 0, 1, wm->slider_ysize, wm->c_scroll, win, scrollbar_handler,
                                     wm);
            if (!bar) continue;
            scrollbar_set_name(bar, wm_get_text(TXT_RED + ch));
            scrollbar_set_params(bar, 0, 255, 1, 1);
            scrollbar_set_normal_value(bar, 255);
            set_window_action_handler(bar, theme_dialog_rgb_handler, d);
            // Red over Green over Blue, Blue ending above the buttons.
            int from_bottom = wm->text_ysize + 2 * iv + (2 - ch) * (wm->slider_ysize + wm->half_interval);
            // Group g runs from 5 + 25g to 25 + 25g percent of the width, so group 1 covers 30 to
            // 50. The five percent before each group is left for its swatch.
            set_window_controller(bar, 0, wm, {CTL_PERCENT, 5 + 25 * g, CTL_MAX, iv, CTL_END});
            set_window_controller(bar, 1, wm, {CTL_PERCENT, 100, CTL_SUB, from_bottom + wm->slider_ysize, CTL_END});
            set_window_controller(bar, 2, wm, {CTL_PERCENT, 25 + 25 * g, CTL_MIN, CTL_FROM_END, iv, CTL_END});
            set_window_controller(bar, 3, wm, {CTL_PERCENT, 100, CTL_SUB, from_bottom, CTL_END});
            show_window(bar);
            d->bars[g][ch] = bar;
        }
    }
    // Any stored "theme" value other than -1 means custom colours. This must be known before the
    // sliders are synced, since the flag selects their source.
    d->custom = tconfig_get_int_value("theme", -1, nullptr) != -1 ? 1 : 0;
    d->changed = 0;
    theme_dialog_sync_sliders(d, wm);
    d->ok = new_bottom_button(win, wm_get_text(TXT_OK), iv, wm->button_xsize, theme_dialog_apply, d, wm);
    d->cancel = new_bottom_button(win, wm_get_text(TXT_CANCEL), iv + wm->button_xsize + wm->half_interval,
                                  wm->button_xsize, theme_dialog_cancel_handler, d, wm);
}

bool key_down(theme_dialog_data* d, uint32_t key, window_manager* wm) {
    int pos = grid_position(wm->builtin_theme);
    int to;
    switch (key) {
    case KEY_ENTER: theme_dialog_apply(d, d->head.win, wm); return true;
    case KEY_ESCAPE: send_event(d->head.win, EV_CLOSE_REQUEST, wm); return true;
    // Left and right step through the cells in order and cross row ends: left from cell 6 goes to
    // cell 5.
    case KEY_LEFT: to = pos - 1; break;
    case KEY_RIGHT: to = pos + 1; break;
    case KEY_UP: to = pos - THEME_GRID_COLUMNS; break;
    case KEY_DOWN: to = pos + THEME_GRID_COLUMNS; break;
    default: return false;
    }
    // A step that leaves the grid is ignored, yet the key still counts as handled. From a theme
    // without a cell, pos is 24, so left reaches cell 23 while right does nothing.
    if (to >= 0 && to < THEME_GRID_CELLS && to != pos) pick(d, to, wm);
    return true;
}

// Serves both presses and moves, so dragging with the left button held picks each cell it crosses.
void pointer(theme_dialog_data* d, const window_event* ev, window_manager* wm) {
    if (!(ev->key & WM_BUTTON_LEFT)) return;
    window* win = d->head.win;
    int x = control_x(win, ev), y = control_y(win, ev);
    for (int i = 0; i < THEME_GRID_CELLS; i++) {
        cell_rect r = grid_cell(d, i, wm);
        if (x >= r.x && y >= r.y && x < r.x + r.xsize && y < r.y + r.ysize) {
            pick(d, i, wm);
            return;
        }
    }
}

}  // namespace

// Fills the low three bits with ones so that full intensity reaches 255, while 0 stays 0. For
// example, 16 becomes 135 and 31 becomes 255; shifting right by three gives the channel back.
int theme_channel_to_bar(int c5) { return c5 ? (c5 << 3) | 7 : 0; }

uint16_t theme_bars_to_color(int r, int g, int b) { return wm_rgb(r, g, b); }

void theme_dialog_sync_sliders(theme_dialog_data* d, window_manager* wm) {
    for (int k = 0; k < THEME_GROUPS; k++) {
        // A theme number outside the built-in range shows the colours of theme 0, without changing
        // the number itself.
        int theme = wm->builtin_theme >= 0 && wm->builtin_theme < BUILTIN_THEMES ? wm->builtin_theme : 0;
        uint16_t c = builtin_theme_color(theme, k);
        char key[4] = {'c', '_', char('0' + k), 0};
        // A custom colour missing from the configuration falls back to the built-in one for that
        // group.
        if (d->custom)
            if (const char* text = tconfig_get_str_value(key, nullptr, nullptr)) c = color_from_text(text);
        // Colours hold five bits per channel with red on top: 0x7C00 splits into 31, 0, 0 and sets
        // the bars to 255, 0, 0.
        int ch[3] = {(c >> 10) & 31, (c >> 5) & 31, c & 31};
        for (int i = 0; i < 3; i++) scrollbar_set_value(d->bars[k][i], theme_channel_to_bar(ch[i]));
    }
}

void show_color_theme_win(window_manager* wm) {
    open_single_window(&wm->color_theme_window, wm_get_text(TXT_SELECT_THEME), wm->large_window_xsize,
                       wm->large_window_ysize, nullptr, theme_dialog_handler, DECOR_ESC_CLOSES, wm);
}

int theme_dialog_handler(window_event* ev, window_manager* wm) {
    // Answered before the data check, because the size is asked for when the window has no data
    // yet.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(theme_dialog_data));
    if (control_without_data(ev)) return 0;
    window* win = ev->target;
    auto* d = static_cast<theme_dialog_data*>(win->data);
    switch (ev->type) {
    case EV_INIT:
        d->head = {win, CK_THEME};
        build(d, wm);
        return 0;
    case EV_CLOSE:
        wm->color_theme_window = nullptr;
        return 0;
    case EV_CLOSE_REQUEST:
        theme_dialog_cancel_handler(d, win, wm);
        return 1;
    case EV_DRAW:
        draw_theme(d, wm);
        return 1;
    case EV_KEY_DOWN:
        return key_down(d, ev->key, wm) ? 1 : 0;
    case EV_POINTER_DOWN:
    case EV_POINTER_MOVE:
        pointer(d, ev, wm);
        return 1;
    default:
        return ev->type >= EV_POINTER_DOWN && ev->type <= EV_POINTER2_MOVE;
    }
}

// The bars themselves hold the custom colours, so only the flags are set here; the redraw and
// apply read the bar values.
int theme_dialog_rgb_handler(void* user_data, window*, window_manager* wm) {
    auto* d = static_cast<theme_dialog_data*>(user_data);
    d->custom = 1;
    d->changed = 1;
    draw_window(d->head.win, wm);
    return 0;
}

int theme_dialog_apply(void* user_data, window*, window_manager* wm) {
    auto* d = static_cast<theme_dialog_data*>(user_data);
    tconfig_set_int_value("builtin_theme", wm->builtin_theme, nullptr);
    if (d->custom) {
        tconfig_set_int_value("theme", 1, nullptr);
        for (int k = 0; k < THEME_GROUPS; k++) {
            char key[4] = {'c', '_', char('0' + k), 0};
            char text[16];
            color_to_text(text, sizeof text, bars_color(d, k));
            tconfig_set_str_value(key, text, nullptr);
        }
    } else {
        // The stored c_0 to c_3 values stay behind, but they are not read while "theme" is absent.
        tconfig_remove_key("theme", nullptr);
    }
    tconfig_save(nullptr);
    // Worked out before closing, because d is the window's own data.
    bool restart = wm->builtin_theme != d->theme_at_open || d->changed;
    close_engine_window(d->head.win, wm);
    // The flag is set only if the user agrees and the restart request also returns 0.
    if (restart && dialog_run(nullptr, wm_get_text(TXT_RESTART_THEME), wm_get_text(TXT_YES_NO), wm) == 0 &&
        wm_request_restart(wm) == 0)
        reopen_color_theme = 1;
    return 0;
}

int theme_dialog_cancel_handler(void* user_data, window*, window_manager* wm) {
    auto* d = static_cast<theme_dialog_data*>(user_data);
    // Copied out before the window that holds d is closed.
    int theme = d->theme_at_open;
    close_engine_window(d->head.win, wm);
    wm->builtin_theme = theme;
    return 0;
}
