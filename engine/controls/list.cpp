/*
 * Keeps a selection and a pixel scroll offset in the string list and changes them on pointer, key,
 * scroll bar and timer input. Finished clicks and handled keys go through report, which passes the
 * selection to the window's action. Drawing also does layout: draw_list sets the line height,
 * visible line count and list height that centring and the scroll bar depend on, so a selection
 * made before the first draw is scrolled to only then. The string list is freed on EV_CLOSE, and
 * the entry points test for that.
 */
#include "engine/controls/list.h"

#include <algorithm>
#include <cstring>

#include "engine/controls/scrollbar.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"

namespace {

list_data* list_of(window* win) { return control_record<list_data>(win, list_handler, CK_LIST); }

int count_of(const list_data* l) { return tlist_get_count(l->list); }

// Until draw_list has set line_ysize, the menu item height stands in. The result is at least 1, so
// it can be used as a divisor.
int line_of(const list_data* l, window_manager* wm) { return l->line_ysize > 0 ? l->line_ysize : std::max(1, wm->menu_item_ysize); }

// How far the content may scroll: never negative.
int max_scroll(const list_data* l, window_manager* wm) {
    return std::max(0, line_of(l, wm) * count_of(l) - l->head.win->ysize);
}

// Together with scrollbar_shown this decides in pen whether a drag selects items or moves the
// content.
bool all_fit(const list_data* l, window_manager* wm) { return line_of(l, wm) * count_of(l) <= l->head.win->ysize; }

bool scrollbar_shown(const list_data* l) { return l->scrollbar && !(l->scrollbar->flags & WIN_HIDDEN); }

// Scrolls so that item `n` sits in the middle, the last page ending at the
// last item.
void centre_on(list_data* l, int n, window_manager* wm) {
    int line = line_of(l, wm);
    // Takes the item's middle minus half the visible height. With 20-pixel lines and 5 visible,
    // item 10 gives 200 + 10 - 50 = 160, so the view runs from 160 to 260 around the item's middle
    // at 210.
    int s = line * n + line / 2 - line * l->visible_lines / 2;
    l->list->scroll = std::max(0, std::min(s, max_scroll(l, wm)));
}

// A timer of -1 means none is running, so a repeated call does nothing.
void stop_timer(list_data* l, window_manager* wm) {
    if (l->timer >= 0) remove_timer(l->timer, wm);
    l->timer = -1;
}

// The action and result are stored first because the callback reads them. The callback may close
// the window, so callers finish their own state changes before this call and leave the record
// alone afterwards.
void report(list_data* l, int action) {
    window* win = l->head.win;
    l->last_action = action;
    win->result = l->list->selected;
    invoke_window_action(win);
}

// Shows or hides the scroll bar for the content; the right margin it
// leaves.
int place_scrollbar(list_data* l, window_manager* wm) {
    // Reads line_ysize and list_ysize directly, so draw_list must have set them, and the scroll
    // offset must be final. Ten lines of 20 in a list 150 high leave 50 pixels to scroll and show
    // the bar; seven lines hide it.
    window* win = l->head.win;
    window* bar = l->scrollbar;
    if (!bar) return 0;
    int content = l->line_ysize * count_of(l);
    bool hide = win->xsize < 3 * wm->control_size || content - l->list_ysize < 1;
    if (hide) {
        // Regions are recalculated only when the visibility really changes, not on each draw.
        if (!(bar->flags & WIN_HIDDEN)) {
            set_window_hidden(bar);
            recalc_regions(wm);
        }
        return 0;
    }
    if (bar->flags & WIN_HIDDEN) {
        clear_window_hidden(bar);
        recalc_regions(wm);
    }
    scrollbar_set_params(bar, l->list->scroll, content - l->list_ysize, l->list_ysize, l->line_ysize);
    return wm->control_size;
}

// Byte offset of the last `c` in the first `n` bytes, or -1.
int last_of(const char* text, int n, char c) {
    for (int i = n - 1; i >= 0; i--)
        if (text[i] == c) return i;
    return -1;
}

// Moves *x past the drawn text so the next part joins on. An empty part leaves it unchanged, which
// lets draw_item call this without checks.
void draw_dimmed(const char* text, int n, int* x, int y, window_manager* wm) {
    if (n <= 0) return;
    wm->opacity = 128;
    draw_string_n(text, *x, y, n, wm);
    // Opacity is shared drawing state, so it has to be put back for whatever is drawn next.
    wm->opacity = 255;
    *x += string_x_size_n(text, n, wm);
}

// Splits the text by byte offsets. With both dim flags, "dir/name.txt", a tab and "12 KB" give tab
// 12, start 4 and end 8: "dir/" dimmed, "name" in full, ".txt" dimmed, and "12 KB" at the right
// edge.
void draw_item(list_data* l, int i, int y, int margin, window_manager* wm) {
    window* win = l->head.win;
    tlist* list = l->list;
    int line = l->line_ysize;
    int attr = tlist_get_attr(i, list);
    uint16_t color = attr == 1 ? wm->c_alt : wm->c_3;
    if (i & 1) draw_box(0, y, win->xsize, line, blend_colors(win->color, wm->c_3, 16), wm);
    if (i == list->selected) {
        draw_box(0, y, win->xsize, line, blend_colors(wm->c_2, wm->c_1, 32), wm);
        color = wm->c_0;
    }
    const char* text = tlist_get_item(i, list);
    int len = int(std::strlen(text));
    int tab = last_of(text, len, '\t');
    int left = tab >= 0 ? tab : len;
    // With nothing before the tab, the right column is not drawn either.
    if (left == 0) return;
    if (l->hide_extensions) {
        int dot = last_of(text, left, '.');
        // A name that is nothing but an extension, such as ".cfg", leaves its row without text.
        if (dot == 0) return;
        if (dot > 0) left = dot;
    }
    wm->draw_color = color;
    int ty = y + (line - char_y_size(wm)) / 2;
    int width = string_x_size_n(text, left, wm);
    int x = 0;
    // The start goes negative so that the front is cut off: width 130 in a 100-pixel window with
    // margin 20 starts at -50.
    if ((l->flags & LIST_SHOW_END) && width > win->xsize - margin) x = win->xsize - margin - width;
    int start = 0, end = left;
    if (l->flags & LIST_DIM_PATH) {
        int slash = last_of(text, left, '/');
        // Without a slash last_of gives -1, so the dimmed length is 0 and the name starts at 0.
        draw_dimmed(text, slash + 1, &x, ty, wm);
        start = slash + 1;
    }
    if ((l->flags & LIST_DIM_EXTENSION) && attr != 1) {
        int dot = last_of(text + start, left - start, '.');
        // A leading dot counts as an extension only after a path: "dir/.cfg" has its name dimmed,
        // a bare ".cfg" does not.
        if (dot > 0 || (dot == 0 && start > 0)) end = start + dot;
    }
    draw_string_n(text + start, x, ty, end - start, wm);
    x += string_x_size_n(text + start, end - start, wm);
    draw_dimmed(text + end, left - end, &x, ty, wm);
    if (tab >= 0 && text[tab + 1]) {
        const char* right = text + tab + 1;
        int rx = win->xsize - string_x_size(right, wm) - margin;
        // The right column is left out when the main text would run into it.
        if (width < rx) {
            wm->opacity = 128;
            draw_string(right, rx, ty, wm);
            wm->opacity = 255;
        }
    }
}

void draw_list(list_data* l, window_manager* wm) {
    window* win = l->head.win;
    tlist* list = l->list;
    l->line_ysize = std::max(1, wm->menu_item_ysize);
    l->not_drawn = 0;
    l->list_ysize = win->ysize;
    l->visible_lines = win->ysize / l->line_ysize;
    // Eight lines per second: 160 pixels for a 20-pixel line.
    l->speed = 8 * l->line_ysize;
    // Must follow the visible_lines update, which centre_on uses, and precede place_scrollbar,
    // which passes the offset on to the bar.
    if (l->scroll_pending) {
        l->scroll_pending = 0;
        if (list->selected >= 0) centre_on(l, list->selected, wm);
    }
    int margin = place_scrollbar(l, wm);
    control_draw_lock lock(win, wm);
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    int count = count_of(l);
    // Starts at the first line that is at least partly visible: scroll 50 with 20-pixel lines
    // begins at item 2, drawn at y -10.
    for (int i = list->scroll / l->line_ysize; i < count; i++) {
        int y = i * l->line_ysize - list->scroll;
        if (y >= win->ysize) break;
        draw_item(l, i, y, margin, wm);
    }
}

void wheel(list_data* l, uint32_t key, window_manager* wm) {
    tlist* list = l->list;
    int line = line_of(l, wm);
    if (key & WM_WHEEL_UP) list->scroll = std::max(0, list->scroll - line);
    if (key & WM_WHEEL_DOWN) list->scroll = std::min(list->scroll + line, max_scroll(l, wm));
    draw_window(l->head.win, wm);
}

void auto_scroll(list_data* l, int y, window_manager* wm) {
    int line = line_of(l, wm);
    // The edge zones are one line high. In a list too low to keep them apart, the bottom one wins.
    bool top = y < line, bottom = y >= l->head.win->ysize - line;
    if (!top && !bottom) {
        stop_timer(l, wm);
        return;
    }
    l->direction = bottom ? 1 : 0;
    // A running timer keeps its start values, since list_scroll_timer works out the position from
    // them.
    if (l->timer < 0) {
        l->start_pos = l->list->scroll;
        l->start_time = ttime_ms();
        l->timer = add_timer(list_scroll_timer, l, 0, wm);
    }
}

// Handles presses and moves. A press picks the state that lasts until release, and moves act only
// in state 1. Wheel input is taken only while no button is held.
int pen(list_data* l, window_event* ev, window_manager* wm) {
    window* win = l->head.win;
    tlist* list = l->list;
    bool down = ev->type == EV_POINTER_DOWN;
    if (l->pen_state == 0 && (ev->key & (WM_WHEEL_UP | WM_WHEEL_DOWN))) {
        wheel(l, ev->key, wm);
        return 1;
    }
    int y = control_y(win, ev);
    if (down) {
        if (l->pen_state != 0) return 1;
        // The mark is used up by the next press, whatever kind it is; only a left double click is
        // then ignored, through state 3.
        const bool changed = l->listing_changed;
        l->listing_changed = 0;
        if (changed && (ev->key & WM_BUTTON_LEFT) && (ev->flags & EVF_DOUBLE_CLICK)) {
            l->pen_state = 3;
            return 1;
        }
        if (ev->key & WM_BUTTON_LEFT) {
            l->pen_state = 1;
            l->press_y = y;
            l->press_scroll = list->scroll;
        } else if (ev->key & WM_BUTTON_RIGHT) {
            l->pen_state = 2;
        } else {
            return 1;
        }
        l->double_click_pending = 0;
    }
    int count = count_of(l);
    int item = (y + list->scroll) / line_of(l, wm);
    // Division rounds towards zero, so a point slightly above the first item would otherwise count
    // as item 0.
    if (y + list->scroll < 0) item = -1;
    bool exists = item >= 0 && item < count;
    if (down) {
        // Both presses must hit the same item; pen_up also wants the flag on the release before it
        // reports a double click.
        if (exists && item == l->last_clicked && (ev->flags & EVF_DOUBLE_CLICK)) l->double_click_pending = 1;
        int old = list->selected;
        if (exists) list->selected = item;
        l->last_clicked = list->selected;
        if (l->pen_state == 1) {
            if (list->selected != old && (scrollbar_shown(l) || all_fit(l, wm))) auto_scroll(l, y, wm);
            draw_window(win, wm);
        }
        return 1;
    }
    if (l->pen_state != 1) return 1;
    if (scrollbar_shown(l) || all_fit(l, wm)) {
        int old = list->selected;
        // Dragging beyond either end selects the first or last item.
        if (count > 0) list->selected = std::max(0, std::min(item, count - 1));
        l->last_clicked = list->selected;
        if (list->selected == old) return 1;
        auto_scroll(l, y, wm);
    } else {
        // The content follows the pointer from where it was pressed: pressed at y 100 with scroll
        // 40, then moved to 70, gives scroll 70.
        list->scroll = std::max(0, std::min(l->press_scroll + l->press_y - y, max_scroll(l, wm)));
        l->last_clicked = list->selected;
    }
    draw_window(win, wm);
    return 1;
}

int pen_up(list_data* l, window_event* ev, window_manager* wm) {
    if (l->pen_state == 0) return 1;
    uint32_t held = l->pen_state == 2 ? WM_BUTTON_RIGHT : WM_BUTTON_LEFT;
    // Releasing some other button does not end the press.
    if (!(ev->key & held)) return 0;
    if (l->pen_state == 3) {
        l->pen_state = 0;
        return 1;
    }
    stop_timer(l, wm);
    int action = l->pen_state == 1 ? LIST_ACTION_CLICK : LIST_ACTION_RIGHT_CLICK;
    if (l->double_click_pending && (ev->flags & EVF_DOUBLE_CLICK)) action = LIST_ACTION_DOUBLE_CLICK;
    // Cleared before report, so the callback already sees the pointer state as released.
    l->pen_state = 0;
    l->double_click_pending = 0;
    report(l, action);
    return 1;
}

// Escape, enter and back keys switched off by a flag return 0 without a report. Moves are reported
// even if the selection was already at the end or the list is empty.
int key_down(list_data* l, window_event* ev, window_manager* wm) {
    tlist* list = l->list;
    l->last_action = LIST_ACTION_NONE;
    if (ev->flags & 0x1F) return 1;
    int line = line_of(l, wm);
    int page = std::max(1, l->visible_lines);
    int count = count_of(l);
    int action;
    switch (ev->key) {
    case KEY_ESCAPE:
        if (l->flags & LIST_NO_ESCAPE) return 0;
        action = LIST_ACTION_ESCAPE;
        break;
    case KEY_ENTER:
    case KEY_SPACE:
    case KEY_RIGHT:
        if (l->flags & LIST_NO_ENTER) return 0;
        action = LIST_ACTION_ENTER;
        break;
    case KEY_BACKSPACE:
    case KEY_LEFT:
        if (l->flags & LIST_NO_BACK) return 0;
        action = LIST_ACTION_BACK;
        break;
    case KEY_UP:
    case KEY_PAGEUP:
        if (count > 0) {
            list->selected = std::max(0, list->selected - (ev->key == KEY_UP ? 1 : page));
            // Scrolls up just far enough to show the selected line's top, and not at all if it is
            // already in view.
            list->scroll = std::min(list->scroll, list->selected * line);
        }
        action = LIST_ACTION_MOVE;
        draw_window(l->head.win, wm);
        break;
    case KEY_DOWN:
    case KEY_PAGEDOWN:
        if (count > 0) {
            list->selected = std::min(count - 1, list->selected + (ev->key == KEY_DOWN ? 1 : page));
            // Brings the selected line's bottom into view: item 9 with 20-pixel lines in a list
            // 150 high needs a scroll of at least 50.
            list->scroll = std::max(list->scroll, (list->selected + 1) * line - l->head.win->ysize);
        }
        action = LIST_ACTION_MOVE;
        draw_window(l->head.win, wm);
        break;
    default:
        return 0;
    }
    report(l, action);
    return 1;
}

}  // namespace

void draw_string_n(const char* text, int x, int y, int n, window_manager* wm) {
    window* w = wm->locked_window;
    if (!w || !text) return;
    if (y >= w->ysize || y + char_y_size(wm) <= 0) return;
    if (n < 0) {
        draw_string(text, x, y, wm);
        return;
    }
    // Stops at a terminator within the first n bytes, so n may exceed the text's length.
    size_t len = strnlen(text, size_t(n));
    char local[256];
    // Up to 255 bytes fit the stack buffer with their terminator; longer texts use allocated
    // memory, which is freed after drawing.
    char* copy = len < sizeof(local) ? local : static_cast<char*>(tmem_new(uint32_t(len + 1), "draw_string_n"));
    if (!copy) return;
    std::memcpy(copy, text, len);
    copy[len] = 0;
    draw_string(copy, x, y, wm);
    if (copy != local) tmem_free(copy);
}

int list_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(list_data));
    if (control_without_data(ev)) return 0;
    window* win = ev->target;
    auto* l = static_cast<list_data*>(win->data);
    // Before EV_INIT has made the list and after EV_CLOSE has freed it, events are left unhandled.
    if (ev->type != EV_INIT && !l->list) return 0;
    switch (ev->type) {
    case EV_INIT: {
        l->head = {win, CK_LIST};
        l->list = static_cast<tlist*>(tmem_new(sizeof(tlist), "list_handler"));
        tlist_init(l->list);
        // No item has this index, so the first press cannot complete a double click.
        l->last_clicked = -999;
        l->timer = -1;
        l->speed = 60;
        l->not_drawn = 1;
        uint8_t next = wm->next.list_flags;
        if (!(next & LIST_NEXT_NO_SCROLLBAR)) {
            wm->next.scrollbar_flags = SCROLLBAR_VERTICAL;
            l->scrollbar = new_window("scroll", 1, 1, 1, 1, win->color, win, scrollbar_handler, wm);
            if (l->scrollbar) {
                set_window_controller(l->scrollbar, 0, wm, {CTL_PERCENT, 100, CTL_END});
                set_window_controller(l->scrollbar, 2, wm, {CTL_PERCENT, 100, CTL_SUB, wm->control_size, CTL_END});
                set_window_controller(l->scrollbar, 1, wm, {0, CTL_END});
                set_window_controller(l->scrollbar, 3, wm, {CTL_PERCENT, 100, CTL_END});
                set_window_action_handler(l->scrollbar, list_scrollbar_handler, l);
            }
        }
        l->hide_extensions = (next & LIST_NEXT_HIDE_EXTENSIONS) ? 1 : 0;
        // These options apply to one list only; clearing them keeps the next list created from
        // inheriting them.
        wm->next.list_flags = uint8_t(next & ~0x7);
        return 0;
    }
    case EV_DRAW:
        draw_list(l, wm);
        return 1;
    case EV_POINTER_DOWN:
    case EV_POINTER_MOVE:
        return pen(l, ev, wm);
    case EV_POINTER_UP:
        return pen_up(l, ev, wm);
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE:
        return 1;
    case EV_FOCUS_OUT:
        // A release that arrives after focus is lost is no longer reported as a click.
        l->pen_state = 0;
        return 0;
    case EV_KEY_DOWN:
        return key_down(l, ev, wm);
    case EV_CLOSE:
        // The timer holds a pointer to this record, so it has to go before the list is freed.
        stop_timer(l, wm);
        tlist_free(l->list);
        tmem_free(l->list);
        l->list = nullptr;
        return 0;
    default:
        return 0;
    }
}

int list_scrollbar_handler(void* user_data, window* bar, window_manager* wm) {
    auto* l = static_cast<list_data*>(user_data);
    if (!l->list) return 0;
    l->list->scroll = std::max(0, scrollbar_get_value(bar));
    draw_window(l->head.win, wm);
    return 0;
}

int list_scroll_timer(void* user_data, wm_timer*, window_manager* wm) {
    auto* l = static_cast<list_data*>(user_data);
    if (!l->list) return 0;
    uint32_t now = ttime_ms();
    // Based on elapsed time, so the speed does not depend on how often the timer fires: 160 pixels
    // per second for 250 ms gives 40. The 64-bit product cannot overflow.
    int travelled = int(int64_t(l->speed) * int64_t(now - l->start_time) / 1000);
    int pos = l->direction ? l->start_pos + travelled : l->start_pos - travelled;
    int limit = max_scroll(l, wm);
    if (pos < 0 || pos > limit) {
        pos = pos < 0 ? 0 : limit;
        // Restarting from the limit keeps travel from piling up beyond it, so a change of
        // direction takes effect at once.
        l->start_pos = pos;
        l->start_time = now;
    }
    if (all_fit(l, wm)) pos = 0;
    l->list->scroll = pos;
    draw_window(l->head.win, wm);
    return 0;
}

tlist* list_get_tlist(window* win) {
    list_data* l = list_of(win);
    return l ? l->list : nullptr;
}

int list_get_selected(window* win) {
    list_data* l = list_of(win);
    return l && l->list ? l->list->selected : -1;
}

// An index out of range leaves the selection alone. Before the first draw, centring is queued
// whatever scroll says, because the visible height is not known yet. The caller has to redraw.
void list_select_item(window* win, int n, int scroll) {
    list_data* l = list_of(win);
    if (!l || !l->list || n < 0 || n >= count_of(l)) return;
    l->list->selected = n;
    if (l->not_drawn) l->scroll_pending = 1;
    else if (scroll) centre_on(l, n, win->wm);
}

uint32_t list_get_flags(window* win) {
    list_data* l = list_of(win);
    return l ? l->flags : 0;
}

void list_set_flags(window* win, uint32_t flags) {
    if (list_data* l = list_of(win)) l->flags = flags;
}

int list_get_last_action(window* win) {
    list_data* l = list_of(win);
    return l ? l->last_action : 0;
}

int list_get_pointer_state(window* win) {
    list_data* l = list_of(win);
    return l ? l->pen_state : 0;
}

void list_listing_changed(window* win) {
    if (list_data* l = list_of(win)) {
        l->listing_changed = 1;
        // Otherwise a new item at the same index could pass for the one clicked before.
        l->last_clicked = -999;
    }
}
