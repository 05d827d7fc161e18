/*
 * Runs a push button from its start through drawing, pressing and releasing to its close, and
 * gives other code access to its record. A press sets state bits; the release clears them and, if
 * it falls inside, runs the window's action, steps through a two-item choice list, or opens a
 * popup whose result comes back through a callback. While the button is held, a timer can repeat
 * the action. The accessors check handler and kind first, so a call on another sort of window
 * changes nothing, and they leave redrawing to the caller.
 */
#include "engine/controls/button.h"

#include <algorithm>
#include <cstring>

#include "engine/controls/popup.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"

namespace {

button_data* button_of(window* win) { return control_record<button_data>(win, button_handler, CK_BUTTON); }

// Items of a choice list: one more than its "\n".
int count_items(const char* text) {
    // A text without "\n" is still one item, so "On\nOff" gives 2 and an empty string gives 1.
    int n = 1;
    for (const char* p = text; *p; ++p) n += *p == '\n';
    return n;
}

void stop_repeat(button_data* b, window_manager* wm) {
    if (b->repeat_timer >= 0) remove_timer(b->repeat_timer, wm);
    b->repeat_timer = -1;
}

void call_release(button_data* b) {
    if (b->release_handler) b->release_handler(b->release_data, b->head.win);
}

void draw_icon(const button_icon& icon, int x, int y, uint8_t alpha, window_manager* wm) {
    wm_image_draw d{icon.image, icon.src_x, icon.src_y, icon.src_xsize, icon.src_ysize, icon.xsize, icon.ysize};
    // The opacity belongs to the window manager and outlasts this call, so it goes back to 255
    // after the image; otherwise later drawing could come out faded.
    wm->opacity = alpha;
    draw_image(x, y, &d, wm);
    wm->opacity = 255;
}

// The `n`th item of a choice list (items end at "\n" or "\r"), at most 127
// characters.
void choice_item(const char* list, int n, char out[128]) {
    out[0] = 0;
    // A negative n, such as the -1 of a button with nothing selected, gives an empty item; so does
    // an n past the end, since the walk stops at the closing zero.
    if (!list || n < 0) return;
    const char* p = list;
    for (int i = 0; i < n && *p; ++p)
        if (*p == '\n' || *p == '\r') ++i;
    size_t len = 0;
    while (p[len] && p[len] != '\n' && p[len] != '\r' && len < 127) ++len;
    std::memcpy(out, p, len);
    out[len] = 0;
}

void draw_button(button_data* b, window_manager* wm) {
    window* win = b->head.win;
    control_draw_lock lock(win, wm);
    bool pressed = b->state & BUTTON_STATE_PRESSED;
    uint16_t bg = (b->flags & BUTTON_PARENT_BG) && win->parent ? win->parent->color : win->color;
    if (pressed) bg = blend_colors(bg, wm->c_pbtn, wm->c_pbtn_op);
    draw_box(0, 0, win->xsize, win->ysize, bg, wm);
    if (b->icon.image) {
        const button_icon& icon = pressed && b->icon_pressed.image ? b->icon_pressed : b->icon;
        draw_icon(icon, (win->xsize - icon.xsize) / 2, (win->ysize - icon.ysize) / 2 + (pressed ? 1 : 0), b->alpha,
                  wm);
    } else if (const char* text = b->text ? b->text : win->name) {
        wm->draw_color = blend_colors(bg, b->text_color, b->alpha);
        int gh = char_y_size(wm);
        if (b->flags & BUTTON_VALUE) {
            // The name goes above the middle and the chosen item just below it: at a height of 40
            // with 12-pixel characters they start at y = 8 and y = 21.
            draw_string(text, 1, win->ysize / 2 - gh, wm);
            char item[128];
            choice_item(b->menu, b->selected, item);
            wm->draw_color = wm->c_2;
            draw_string(item, 1, win->ysize / 2 + 1, wm);
        } else {
            int tw = string_x_size(text, wm);
            int x = (win->xsize - tw) / 2;
            // Centring a text wider than the button gives a negative x that cuts both ends: 80
            // pixels in 60 give -10. Left alignment starts at 1 instead, so the beginning stays
            // readable.
            if (tw > win->xsize && (b->flags & BUTTON_LEFT_ALIGN)) x = 1;
            // The text steps aside for the extra text at the left edge.
            if (b->extra_text) x = std::max(x, wm->half_interval + string_x_size(b->extra_text, wm) + wm->interval);
            draw_string(text, x, (win->ysize - gh) / 2 + (pressed ? 1 : 0), wm);
        }
    }
    if (b->extra_text) {
        wm->draw_color = blend_colors(bg, b->text_color, b->alpha);
        draw_string(b->extra_text, wm->half_interval, (win->ysize - char_y_size(wm)) / 2 + (pressed ? 1 : 0), wm);
    }
    if (!(b->flags & BUTTON_NO_FRAME)) draw_frame(0, 0, win->xsize - 1, win->ysize - 1, blend_colors(bg, wm->c_3, 32), wm);
}

// Ends a press and decides what it leads to. The early returns matter: with a popup open, the
// release handler waits for the popup's result, and after an action that removed the button the
// record must not be touched.
int button_release(button_data* b, const window_event* ev, window_manager* wm) {
    window* win = b->head.win;
    // Cleared before the focus moves: the button may get EV_FOCUS_OUT from that, whose branch
    // would otherwise take it for still pressed and call the release handler a second time.
    b->state &= uint8_t(~BUTTON_STATE_PRESSED);
    if (b->state & BUTTON_STATE_FOCUS) {
        b->state &= uint8_t(~BUTTON_STATE_FOCUS);
        set_focus_window(b->prev_focus, wm);
    }
    bool inside = control_inside(win, control_x(win, ev), control_y(win, ev), b->touch_margin);
    if (inside && b->menu) {
        // Two choices need no popup: selected goes from 0 to 1, from 1 to 0 and from -1 to 0, and
        // the ordinary action below then reports it.
        if (b->menu_count == 2 && (b->flags & (BUTTON_VALUE | BUTTON_MENU_CURRENT))) {
            b->selected = b->selected + 1 >= 2 ? 0 : b->selected + 1;
            win->result = b->selected;
        } else {
            if (b->flags & BUTTON_AUTO_REPEAT) stop_repeat(b, wm);
            draw_window(win, wm);
            window* popup = popup_menu_open(win->name, b->menu, win->screen_x, win->screen_y, wm->c_menu,
                                            (b->flags & BUTTON_MENU_CURRENT) ? b->selected : -1, wm);
            if (popup) set_window_action_handler(popup, button_menu_result_callback, win);
            return 1;
        }
    }
    if (b->flags & BUTTON_AUTO_REPEAT) stop_repeat(b, wm);
    draw_window(win, wm);
    if (inside) {
        uint16_t id = win->id;
        invoke_window_action(win);
        // The action may have removed the button (a dialog's OK closing
        // its window): its record is gone then.
        if ((win->flags & WIN_REMOVED) || win->id != id) return 1;
    }
    call_release(b);
    return 1;
}

}  // namespace

int button_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(button_data));
    if (control_without_data(ev)) return 0;
    window* win = ev->target;
    auto* b = static_cast<button_data*>(win->data);
    switch (ev->type) {
    case EV_INIT:
        b->head = {win, CK_BUTTON};
        b->repeat_timer = -1;
        b->flags = uint16_t(wm->next.button_flags);
        b->text_color = wm->c_3;
        b->prev_selected = -1;
        b->alpha = 255;
        b->selected = -1;
        // With touch control a move or release still counts as inside up to half a control's size
        // beyond the edge, 20 pixels for a control size of 40; the press itself is tested with no
        // margin.
        b->touch_margin = wm->touch_control == 1 ? wm->control_size / 2 : 0;
        if (wm->next.button_icon_normal.image) {
            b->icon = wm->next.button_icon_normal;
            b->icon_pressed = wm->next.button_icon_pressed;
        }
        if (b->flags & BUTTON_VALUE) {
            win->font = wm->font_s;
            b->selected = 0;
        }
        wm->next.button_flags = 0;
        wm->next.button_icon_normal = {};
        wm->next.button_icon_pressed = {};
        return 0;
    case EV_DRAW:
        draw_button(b, wm);
        return 1;
    case EV_POINTER_DOWN:
        if (ev->key != WM_BUTTON_LEFT || !control_inside(win, control_x(win, ev), control_y(win, ev), 0)) return 0;
        b->state |= BUTTON_STATE_PRESSED | BUTTON_STATE_INSIDE;
        b->prev_selected = b->selected;
        b->press_mods = ev->flags;
        if (b->flags & BUTTON_AUTO_REPEAT) {
            stop_repeat(b, wm);
            // An ar_d2 of 0 or less means 500 ms. repeat_start is the moment the first repeat
            // falls due: pressed at 1000 with a delay of 500, it is 1500.
            int delay = wm->ar_d2 > 0 ? wm->ar_d2 : 500;
            b->repeat_timer = add_timer(button_repeat_timer, b, uint32_t(delay), wm);
            b->repeat_start = ttime_ms() + uint32_t(delay);
        }
        draw_window(win, wm);
        if (b->press_handler) b->press_handler(b->press_data, win);
        return 1;
    case EV_POINTER_MOVE:
        if (b->state & BUTTON_STATE_PRESSED) {
            // Leaving the button pauses the repeat without stopping the timer: dragged off, the
            // button skips its action, and dragged back it goes on.
            if (control_inside(win, control_x(win, ev), control_y(win, ev), b->touch_margin))
                b->state |= BUTTON_STATE_INSIDE;
            else
                b->state &= uint8_t(~BUTTON_STATE_INSIDE);
        }
        return 1;
    case EV_POINTER_UP:
        if (!(ev->key & WM_BUTTON_LEFT) || !(b->state & BUTTON_STATE_PRESSED)) return 0;
        return button_release(b, ev, wm);
    case EV_FOCUS_IN:
        b->state |= BUTTON_STATE_FOCUS;
        b->prev_focus = wm->previous_focus;
        return 0;
    case EV_FOCUS_OUT:
        b->state &= uint8_t(~BUTTON_STATE_FOCUS);
        if (!(b->state & BUTTON_STATE_PRESSED)) return 0;
        // Losing the focus cancels a press: the release handler still runs, to balance the press
        // handler, but the action does not.
        b->state &= uint8_t(~BUTTON_STATE_PRESSED);
        if (b->flags & BUTTON_AUTO_REPEAT) stop_repeat(b, wm);
        draw_window(win, wm);
        call_release(b);
        return 1;
    case EV_CLOSE:
        stop_repeat(b, wm);
        tmem_free(b->menu);
        tmem_free(b->text);
        tmem_free(b->extra_text);
        b->menu = b->text = b->extra_text = nullptr;
        return 0;
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE:
        return 1;
    default:
        return 0;
    }
}

int button_repeat_timer(void* user_data, wm_timer* timer, window_manager* wm) {
    auto* b = static_cast<button_data*>(user_data);
    window* win = b->head.win;
    if ((b->state & BUTTON_STATE_PRESSED) && (b->state & BUTTON_STATE_INSIDE) && win->action_handler) {
        // The flag is set just around the call, so the action can tell a repeat from the final
        // release through button_get_flags.
        b->flags |= BUTTON_REPEATING;
        invoke_window_action(win);
        b->flags &= uint16_t(~BUTTON_REPEATING);
    }
    key_repeat_period(timer, b->repeat_start, wm);
    return 0;
}

int button_menu_result_callback(void* user_data, window* popup, window_manager*) {
    button_data* b = button_of(static_cast<window*>(user_data));
    if (!b) return 1;
    window* win = b->head.win;
    win->result = popup->result;
    // A negative result leaves selected as it is, but the action still runs and can read the value
    // from win->result.
    if (popup->result >= 0) b->selected = popup->result;
    invoke_window_action(win);
    call_release(b);
    return 1;
}

// Replaces the choice list by a copy and returns that copy, or null when the list is cleared, the
// copy fails or win is no button. The selection is not adjusted to the new items.
const char* button_set_menu(window* win, const char* text) {
    button_data* b = button_of(win);
    if (!b) return nullptr;
    tmem_free(b->menu);
    b->menu = nullptr;
    if (!text) return nullptr;
    b->menu = tmem_strdup(text);
    if (b->menu) b->menu_count = count_items(b->menu);
    return b->menu;
}

void button_set_text(window* win, const char* text) {
    button_data* b = button_of(win);
    if (!b) return;
    tmem_free(b->text);
    b->text = text ? tmem_strdup(text) : nullptr;
}

void button_set_extra_text(window* win, const char* text) {
    button_data* b = button_of(win);
    if (!b) return;
    tmem_free(b->extra_text);
    b->extra_text = text ? tmem_strdup(text) : nullptr;
}

const char* button_get_extra_text(window* win) {
    button_data* b = button_of(win);
    // The pointer is the record's own string and is valid until the next set or the close of the
    // button.
    return b ? b->extra_text : nullptr;
}

void button_set_icons(window* win, const button_icon* icon, const button_icon* pressed) {
    button_data* b = button_of(win);
    if (!b) return;
    if (icon) b->icon = *icon;
    if (pressed) b->icon_pressed = *pressed;
}

int button_get_selected(window* win) {
    button_data* b = button_of(win);
    return b ? b->selected : -1;
}

void button_set_selected(window* win, int n) {
    if (button_data* b = button_of(win)) b->selected = n;
}

int button_get_prev_selected(window* win) {
    button_data* b = button_of(win);
    return b ? b->prev_selected : -1;
}

void button_set_text_color(window* win, uint16_t color) {
    if (button_data* b = button_of(win)) b->text_color = color;
}

uint16_t button_get_flags(window* win) {
    button_data* b = button_of(win);
    return b ? b->flags : 0;
}

void button_set_flags(window* win, uint16_t flags) {
    if (button_data* b = button_of(win)) b->flags = flags;
}

int button_get_alpha(window* win) {
    button_data* b = button_of(win);
    return b ? b->alpha : 0;
}

void button_set_alpha(window* win, uint8_t alpha) {
    if (button_data* b = button_of(win)) b->alpha = alpha;
}

void button_set_press_handler(window* win, button_hook fn, void* user_data) {
    if (button_data* b = button_of(win)) {
        b->press_handler = fn;
        b->press_data = user_data;
    }
}

void button_set_release_handler(window* win, button_hook fn, void* user_data) {
    if (button_data* b = button_of(win)) {
        b->release_handler = fn;
        b->release_data = user_data;
    }
}

int button_width_for_text(const char* text, int font, int small, window_manager* wm) {
    // One space is added as air around the text, and the small or normal button size is the least
    // result: a 30-pixel text with a 5-pixel space and a least width of 60 gives 60.
    int w = font_string_x_size(text, font, wm) + font_char_x_size(' ', font, wm);
    return std::max(w, small ? wm->small_button_size : wm->button_xsize);
}
