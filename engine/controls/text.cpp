/*
 * Runs a one-line edit field as a window control: text_handler gets its events and keeps all state
 * in one text_data record, whose text is a zero-terminated array of 32-bit code points. Keys and
 * pointer change that array and the cursor, set state bits such as TEXT_MEASURE, and redraw;
 * draw_field then does the measuring and scrolling those bits ask for. Numeric values are not
 * stored: the readers parse the text anew and the writers format a value into it. Typing is tied
 * to the target it began on, and if that target changes the edit is dropped before the next key or
 * button acts.
 */
#include "engine/controls/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/controls/button.h"
#include "engine/controls/vkbd.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"

namespace {

// Rows of the text table used here: the units of a time.
enum : int { WT_UNIT_SECONDS = 50, WT_UNIT_MINUTES = 51, WT_UNIT_HOURS = 53 };

// Sizes in code points, not bytes. The first block includes the terminator, and the growth step is
// also the slack that insert_char keeps free.
constexpr int k_initial_chars = 32;
constexpr int k_grow_chars = 16;

// The public functions take whatever window they are given, so each checks this result for null
// before touching the record.
text_data* field_of(window* win) { return control_record<text_data>(win, text_handler, CK_TEXT); }

// Capacity is derived from the block size and counts the terminator, so a block of 128 bytes holds
// 31 characters. No separate count has to be kept in step when the block is replaced.
int capacity(const text_data* t) { return t->text ? int(tmem_get_size(t->text) / 4) : 0; }
int length(const text_data* t) { return int(utf32_strlen(t->text)); }

// A whole number from a value read out of text, which may lie outside
// every whole type ("1e308", "inf", "nan" pasted into a field): NaN reads
// as 0, and values beyond 2^62 either way as that limit, which leaves room
// for the sums the readers add.
int64_t saturated_whole(double d) {
    constexpr double k_limit = 4611686018427387904.0;  // 2^62
    if (std::isnan(d)) return 0;
    // The range tests must come before the cast, since converting a double outside the int64_t
    // range is undefined.
    if (d >= k_limit) return int64_t(1) << 62;
    if (d <= -k_limit) return -(int64_t(1) << 62);
    return int64_t(d);
}

// The maximum is applied last, so it wins if the limits are crossed. Taking 64-bit input lets
// callers add a step first and clamp afterwards without overflow.
int clamp_int(const text_data* t, int64_t v) {
    v = std::max<int64_t>(v, t->min);
    v = std::min<int64_t>(v, t->max);
    return int(v);
}

// last_action is written before the callback runs, so the handler can ask text_get_last_action
// which event it is serving. Without a handler the old value stays.
void report(text_data* t, int action) {
    window* win = t->head.win;
    if (!win->action_handler) return;
    t->last_action = action;
    invoke_window_action(win);
}

// Without a target function this is 0 both when an edit begins and later, so such an edit does not
// go stale.
uint64_t target_now(const text_data* t) { return t->target_fn ? t->target_fn(t->target_data, t->head.win) : 0; }

// Ends an edit begun for what the field no longer edits (its owner shows
// the new value, the field not being edited); true when it did.
bool forget_stale_edit(text_data* t) {
    // Moves the edit from TEXT_EDITED to TEXT_DROPPED. If typing began on target 7 and the owner
    // now names 9, the first call returns true and the next one false, because TEXT_EDITED is
    // gone; TEXT_DROPPED stays to tell the next key or button.
    if (!(t->state & TEXT_EDITED) || target_now(t) == t->edit_target) return false;
    t->state = uint8_t((t->state & ~TEXT_EDITED) | TEXT_DROPPED);
    return true;
}

// For the first key or button that comes after an edit was dropped (now
// or before): true when one was, which that key or button only ends.  The
// field's window is drawn, so that its owner shows the value of what the
// field edits now.
bool take_dropped_edit(text_data* t, window_manager* wm) {
    // The result is ignored on purpose: the drop may have happened earlier, in text_is_editing or
    // text_set_int_unless_editing, and the flag test below covers both cases.
    forget_stale_edit(t);
    if (!(t->state & TEXT_DROPPED)) return false;
    t->state &= uint8_t(~TEXT_DROPPED);
    window* win = t->head.win;
    draw_window(win->parent ? win->parent : win, wm);
    return true;
}

void report_change_if_asked(text_data* t) {
    if (t->options & TEXT_OPT_EVERY_CHANGE) report(t, TEXT_CHANGED);
}

// Makes room for `chars` code points plus the terminator; false when the
// block cannot grow.
bool ensure_capacity(text_data* t, int chars, bool exact) {
    // The new block is obtained before the old one is freed, so a failure leaves the text and its
    // capacity as they were.
    int need = chars + 1;
    if (t->text && capacity(t) >= need) return true;
    if (!exact) need = std::max(need, capacity(t) + k_grow_chars);
    auto* grown = static_cast<uint32_t*>(tmem_znew(uint32_t(need) * 4));
    if (!grown) return false;
    if (t->text) {
        // The terminator is not copied; the zero-filled new block supplies it.
        std::memcpy(grown, t->text, size_t(length(t)) * 4);
        tmem_free(t->text);
    }
    t->text = grown;
    return true;
}

// The value is clamped before it is formatted, so the empty-for-zero rule looks at the clamped
// value. A negative number in hex mode is written as its unsigned 32-bit pattern, and a time
// counts whole seconds: 125 becomes "02:05".
void write_int(text_data* t, int64_t value, window_manager* wm) {
    int v = clamp_int(t, value);
    char buf[32];
    if ((t->state & TEXT_ZERO_EMPTY) && v == 0)
        buf[0] = 0;
    else if (t->mode == TEXT_HEX)
        int_to_hex_string(uint32_t(v), buf);
    else if (t->mode == TEXT_TIME)
        format_time_value(buf, sizeof buf, v, 1, 0);
    else
        int_to_string(v, buf);
    text_set_text(t->head.win, buf, wm);
}

// The button shows only for a non-empty, editable field whose TEXT_CLEAR_MAY_SHOW bit is set.
// Returning early when nothing changes keeps the region recalculation out of ordinary redraws.
void update_clear_button(text_data* t, window_manager* wm, bool recalc) {
    window* x = t->clear_button;
    if (!x) return;
    bool show = !(t->state & TEXT_READ_ONLY) && (t->state & TEXT_CLEAR_MAY_SHOW) && length(t) > 0;
    bool shown = !(x->flags & WIN_HIDDEN);
    if (show == shown) return;
    if (show)
        clear_window_hidden(x);
    else
        set_window_hidden(x);
    if (recalc) recalc_regions(wm);
}

// Creates a child button whose action receives the field's record as user data. The flags go into
// wm->next before new_window, the same hand-over by which this field gets its own settings. The 1
// by 1 size is provisional, as place_buttons sets the x position and width after layout.
window* make_button(text_data* t, const char* name, uint16_t flags, window_action_handler action, window_manager* wm) {
    window* win = t->head.win;
    wm->next.button_flags = flags;
    window* b = new_window(name, 0, 0, 1, 1, win->color, win, button_handler, wm);
    if (!b) return nullptr;
    set_window_controller(b, 1, wm, {0, CTL_END});
    set_window_controller(b, 3, wm, {CTL_PERCENT, 100, CTL_END});
    set_window_action_handler(b, action, t);
    button_set_alpha(b, 150);
    button_set_text_color(b, wm->c_2);
    return b;
}

// Lines the buttons up from the right edge, plus outermost. With a width of 200, a height of 32
// and a control_size of 24, the side is min(29, 24) = 24, so plus sits at 176, minus at 152, and
// 48 is reserved for buttons.
void place_buttons(text_data* t, window_manager* wm) {
    window* win = t->head.win;
    int s = std::min(win->ysize * 235 / 256, wm->control_size);
    int n = (t->plus_button ? 1 : 0) + (t->minus_button ? 1 : 0) + (t->clear_button ? 1 : 0);
    if (t->plus_button) t->plus_button->x = int16_t(win->xsize - s), t->plus_button->xsize = int16_t(s);
    if (t->minus_button)
        t->minus_button->x = int16_t(win->xsize - (t->plus_button ? 2 : 1) * s), t->minus_button->xsize = int16_t(s);
    if (t->clear_button) t->clear_button->x = int16_t(win->xsize - s * n), t->clear_button->xsize = int16_t(s);
    t->buttons_xsize = s * n;
    // The buttons must leave more than one control_size of width for the text, otherwise they are
    // hidden.
    bool fits = t->buttons_xsize < win->xsize - wm->control_size;
    for (window* b : {t->minus_button, t->plus_button}) {
        if (!b) continue;
        if (fits)
            clear_window_hidden(b);
        else
            set_window_hidden(b);
    }
    // The clear button goes by its permission bit instead of being hidden directly, so that
    // update_clear_button remains the one place that decides. No region recalculation is asked for
    // from within the layout pass.
    if (!fits) t->state &= uint8_t(~TEXT_CLEAR_MAY_SHOW);
    update_clear_button(t, wm, false);
}

void draw_field(text_data* t, window_manager* wm) {
    window* win = t->head.win;
    // Settled before the draw lock is taken, because showing or hiding the button may recalculate
    // the regions.
    update_clear_button(t, wm, true);
    control_draw_lock lock(win, wm);
    wm->text_scale = t->scale;
    // Widths are measured lazily, here where the font scale is in force. Code that changes the
    // text or the scale must set TEXT_MEASURE, or scrolling works with the old width.
    if (t->state & TEXT_MEASURE) {
        t->state &= uint8_t(~TEXT_MEASURE);
        t->text_xsize = 0;
        for (int i = 0; t->text && t->text[i]; ++i) t->text_xsize += char_x_size(t->text[i], wm);
        t->margin = string_x_size("\x10", wm);
    }
    int avail = win->xsize - t->buttons_xsize - t->margin;
    if (t->text_xsize < avail) t->scroll = 0;
    bool active = t->state & TEXT_ACTIVE;
    // The first pass draws and finds the cursor's cell. If that cell lies outside the visible
    // part, the scroll is corrected and a second pass draws again. With 100 available and an
    // 8-wide cursor at 110, scroll drops by 18 and the cursor ends exactly at 100.
    for (int pass = 0; pass < 2; ++pass) {
        wm->opacity = 255;
        draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
        int x = 0;
        // A read-only text that is too wide shows its end: 150 wide in a window of 100 starts at
        // -51.
        if ((t->state & TEXT_READ_ONLY) && t->text_xsize >= win->xsize - 1) x = win->xsize - 1 - t->text_xsize;
        x += t->scroll;
        int gh = char_y_size(wm);
        int y;
        uint16_t color;
        // With a caption the window is split: the caption sits above the middle, and the value
        // moves below it in another colour.
        if (t->caption) {
            wm->draw_color = t->text_color;
            draw_string(t->caption, 0, win->ysize / 2 - gh, wm);
            color = wm->c_2;
            y = win->ysize / 2;
        } else {
            color = t->text_color;
            y = (win->ysize - gh) / 2;
        }
        int cursor_x = 0, cursor_w = -1;
        if (!active && length(t) == 0) {
            wm->draw_color = color;
            draw_string("...", 0, y, wm);
        } else if (t->text) {
            // The terminator is drawn as a space, which gives the block cursor a cell to stand on
            // after the last character.
            for (int i = 0;; ++i) {
                uint32_t c = t->text[i] ? t->text[i] : ' ';
                int w = char_x_size(c, wm);
                if (active && i == t->cursor) {
                    draw_box(x, 0, w, win->ysize, blend_colors(color, win->color, 128), wm);
                    cursor_x = x;
                    cursor_w = w;
                }
                wm->draw_color = color;
                draw_char(c, x, y, wm);
                x += w;
                if (!t->text[i]) break;
            }
        }
        // While the field is inactive no cursor cell is found, so the scroll request stays pending
        // until a draw that has one.
        if (!(t->state & TEXT_SCROLL_TO_CURSOR) || cursor_w < 0) break;
        t->state &= uint8_t(~TEXT_SCROLL_TO_CURSOR);
        int before = t->scroll;
        if (cursor_x < 0)
            t->scroll += -cursor_x;
        else if (cursor_x + cursor_w > avail)
            t->scroll -= cursor_x + cursor_w - avail;
        if (t->scroll == before) break;
    }
    // Draws one large character over the dimmed field; it stays until another EV_TEXT_CHAR
    // replaces it or brings 0.
    if (t->big_char) {
        wm->opacity = 160;
        draw_box(0, 0, win->xsize, win->ysize, wm->c_0, wm);
        wm->opacity = 255;
        wm->draw_color = wm->c_3;
        draw_char(t->big_char, (win->xsize - char_x_size(t->big_char, wm)) / 2, (win->ysize - char_y_size(wm)) / 2, wm);
    }
    // The scale belongs to the shared window manager, so it goes back to 256, the 1:1 value, for
    // whatever is drawn next.
    wm->text_scale = 256;
}

// Grows the block once fewer than 16 code points of it are free: with 32 in the block, a length of
// 16 still fits and 17 makes it 48. If growth fails the character is dropped and the text is
// unchanged.
void insert_char(text_data* t, uint32_t c) {
    int len = length(t);
    if (len + k_grow_chars > capacity(t) && !ensure_capacity(t, capacity(t) + k_grow_chars - 1, true)) return;
    t->cursor = std::clamp(t->cursor, 0, len);
    // The count includes the terminator, and the ranges overlap, hence memmove.
    std::memmove(t->text + t->cursor + 1, t->text + t->cursor, size_t(len - t->cursor + 1) * 4);
    t->text[t->cursor++] = c;
}

// An index outside the text does nothing, which is what makes Delete at the end harmless. The move
// carries the terminator along.
void erase_at(text_data* t, int index) {
    int len = length(t);
    if (index < 0 || index >= len) return;
    std::memmove(t->text + index, t->text + index + 1, size_t(len - index) * 4);
}

// Key events carry the unshifted character, so Shift is applied here by the US keyboard layout.
// Characters without a pair come back unchanged.
uint32_t shifted(uint32_t c) {
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    static constexpr char pairs[][2] = {{'\'', '"'}, {',', '<'}, {'-', '_'}, {'.', '>'}, {'/', '?'}, {'0', ')'},
                                        {'1', '!'},  {'2', '@'}, {'3', '#'}, {'4', '$'}, {'5', '%'}, {'6', '^'},
                                        {'7', '&'},  {'8', '*'}, {'9', '('}, {';', ':'}, {'=', '+'}, {'[', '{'},
                                        {'\\', '|'}, {']', '}'}, {'`', '~'}};
    for (const auto& p : pairs)
        if (c == uint32_t(uint8_t(p[0]))) return uint8_t(p[1]);
    return c;
}

// The next (or previous) editable field among the siblings, by position.
window* tab_target(text_data* t, bool back) {
    window* win = t->head.win;
    window* parent = win->parent;
    if (!parent) return nullptr;
    window* best = nullptr;
    for (int i = 0; i < parent->children_count; ++i) {
        window* c = parent->children[i];
        text_data* o = field_of(c);
        if (!o || c == win || (o->state & TEXT_READ_ONLY) || (c->flags & WIN_REMOVED)) continue;
        // Order is by row and then by column, on exact y values: a field one pixel lower counts as
        // a later row. There is no wrap-around, so the last field has no next one, and a sibling
        // at the very same position is neither before nor after.
        bool after = c->y > win->y || (c->y == win->y && c->x > win->x);
        bool before = c->y < win->y || (c->y == win->y && c->x < win->x);
        if (back ? !before : !after) continue;
        if (!best) {
            best = c;
            continue;
        }
        bool better = back ? (c->y > best->y || (c->y == best->y && c->x > best->x))
                           : (c->y < best->y || (c->y == best->y && c->x < best->x));
        if (better) best = c;
    }
    return best;
}

// Enter, Escape or Tab; `quiet` reports nothing (a dropped edit).
void confirm(text_data* t, int key, int flags, bool quiet, window_manager* wm) {
    window* win = t->head.win;
    // Looked up first, while the field and its siblings are still as they were when the key came.
    window* target = key == KEY_TAB ? tab_target(t, flags & KEYMOD_SHIFT) : nullptr;
    t->state &= uint8_t(~(TEXT_ACTIVE | TEXT_EDITED | TEXT_CLEAR_MAY_SHOW));
    window* back = t->prev_focus;
    // The action may close the field's window (Enter taking a dialog's
    // answer): nothing of the field is touched after it.
    t->prev_focus = nullptr;
    // TEXT_ACTIVE is already cleared, so an EV_FOCUS_OUT that reaches the field now returns at
    // once instead of ending the edit a second time.
    set_focus_window(back, wm);
    draw_window(win, wm);
    if (quiet) {
        t->last_action = TEXT_CHANGED;
    } else if (key == KEY_ENTER) {
        report(t, TEXT_ENTER);
    } else if (key == KEY_ESCAPE) {
        if (t->options & TEXT_OPT_REPORT_ESCAPE)
            report(t, TEXT_ESCAPE);
        else
            t->last_action = TEXT_CHANGED;
    } else {
        report(t, TEXT_TAB);
    }
    if (target) {
        // The next field inherits the window that had focus before the first one, so Enter after
        // several Tabs still returns there.
        if (text_data* o = field_of(target)) o->prev_focus = back;
        set_focus_window(target, wm);
        draw_window(target, wm);
    }
}

int key_down(text_data* t, window_event* ev, window_manager* wm) {
    window* win = t->head.win;
    if (!(t->state & TEXT_ACTIVE) || (t->state & TEXT_READ_ONLY) || ev->key > KEY_FN) return 0;
    uint32_t k = ev->key;
    bool shift = ev->flags & KEYMOD_SHIFT, ctrl = ev->flags & KEYMOD_CTRL;
    // Tab ends the edit only when there is a field to go to; otherwise it is swallowed further
    // down and typing continues.
    const bool ends = k == KEY_ENTER || k == KEY_ESCAPE || (k == KEY_TAB && tab_target(t, shift));
    // Other Ctrl combinations are shortcuts (an undo may turn the field to
    // something else): they pass before any check.
    if (ctrl && k >= 32 && k <= 126 && k != 'c' && k != 'v' && k != 'x') return 0;
    // This comes before copy, paste and editing, so a key meant for the old target cannot alter or
    // report anything for the new one.
    if (take_dropped_edit(t, wm)) {
        confirm(t, KEY_ESCAPE, 0, true, wm);
        return 1;
    }
    if (ctrl && k == 'c') {
        text_copy(win);
        return 1;
    }
    if (ctrl && k == 'v') {
        text_clipboard_paste(win);
        report_change_if_asked(t);
        return 1;
    }
    if ((shift && k == KEY_DELETE) || (ctrl && k == 'x')) {
        text_cut(win);
        report_change_if_asked(t);
        return 1;
    }
    if (shift && k == KEY_INSERT) {
        text_clipboard_paste(win);
        report_change_if_asked(t);
        return 1;
    }
    if (ends) {
        confirm(t, int(k), ev->flags, false, wm);
        return 1;
    }
    if (k == KEY_TAB) return 1;
    bool changed = true;
    // Setters may have shortened the text since the last key, so the cursor is brought back into
    // range before it is used as an index.
    t->cursor = std::clamp(t->cursor, 0, length(t));
    if (k >= 32 && k <= 126) {
        insert_char(t, shift ? shifted(k) : k);
    } else if (k == KEY_BACKSPACE) {
        if (t->cursor > 0) erase_at(t, --t->cursor);
    } else if (k == KEY_DELETE) {
        erase_at(t, t->cursor);
    } else {
        changed = false;
        if (k == KEY_LEFT)
            t->cursor = std::max(0, t->cursor - 1);
        else if (k == KEY_RIGHT)
            t->cursor = std::min(length(t), t->cursor + 1);
        else if (k == KEY_HOME)
            t->cursor = 0;
        else if (k == KEY_END)
            t->cursor = length(t);
        else
            return 0;
        t->state |= TEXT_SCROLL_TO_CURSOR;
    }
    if (changed) {
        // Recorded only at the first change. Refreshing it at later keys would hide a target that
        // changed in the middle of the typing.
        if (!(t->state & TEXT_EDITED)) t->edit_target = target_now(t);
        t->state |= TEXT_EDITED | TEXT_MEASURE | TEXT_SCROLL_TO_CURSOR;
    }
    draw_window(win, wm);
    // Reporting comes last because the owner's action may close the window; neither the window nor
    // the record is used afterwards.
    if (changed) report_change_if_asked(t);
    return 1;
}

void pen(text_data* t, window_event* ev, window_manager* wm) {
    window* win = t->head.win;
    // The wheel steps a numeric field through the same functions as its buttons, once for each
    // down event. Other wheel events are swallowed, so they do not move the cursor.
    if (t->mode != TEXT_PLAIN && (ev->key & (WM_WHEEL_UP | WM_WHEEL_DOWN))) {
        if (ev->type == EV_POINTER_DOWN)
            ((ev->key & WM_WHEEL_UP) ? text_plus_button : text_minus_button)(t, win, wm);
        return;
    }
    if (ev->key != WM_BUTTON_LEFT) return;
    if (ev->type == EV_POINTER_DOWN) {
        // Kept so that confirm can hand the focus back when the edit ends.
        t->prev_focus = wm->previous_focus;
        forget_stale_edit(t);
        t->state &= uint8_t(~TEXT_DROPPED);  // an edit begins anew
    }
    t->state |= TEXT_ACTIVE | TEXT_CLEAR_MAY_SHOW;
    // Walks the character cells from the scrolled start to find the one under the pointer. With
    // cells 8 wide and no scroll, x = 20 gives index 2. The terminator counts as a whole window
    // width, so a press to the right of the text puts the cursor at its end.
    int x = t->scroll;
    if (control_x(win, ev) >= x && t->text) {
        for (int i = 0;; ++i) {
            // The scale is multiplied in by hand, since text_scale is set only while drawing.
            int w = t->text[i] ? font_char_x_size(t->text[i], win->font, wm) * t->scale / 256 : win->xsize;
            if (control_x(win, ev) < x + w) {
                t->cursor = i;
                break;
            }
            x += w;
            if (!t->text[i]) break;
        }
    }
    // Limits edge scrolling to about 20 steps a second while the pointer is held near a side. A
    // last_scroll of 0 means that none has happened yet, which is why a tick of 0 is stored as 1.
    uint32_t now = ttime_ticks();
    uint32_t period = ttime_ticks_per_second() / 20;
    bool may_scroll = t->last_scroll == 0 || now - t->last_scroll >= period;
    int avail = win->xsize - t->buttons_xsize - t->margin;
    if (may_scroll && (control_x(win, ev) < t->margin || control_x(win, ev) > avail)) {
        t->last_scroll = now ? now : 1;
        if (control_x(win, ev) < t->margin)
            t->scroll = std::min(0, t->scroll + t->margin);
        else
            t->scroll = std::min(0, std::max(t->scroll - t->margin, avail - t->text_xsize));
    }
    draw_window(win, wm);
}

}  // namespace

int text_handler(window_event* ev, window_manager* wm) {
    // Answered before anything reads win->data, because this size is what the record is allocated
    // from.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(text_data));
    if (control_without_data(ev)) return 0;
    window* win = ev->target;
    auto* t = static_cast<text_data*>(win->data);
    bool read_only = t->state & TEXT_READ_ONLY;
    switch (ev->type) {
    case EV_INIT: {
        t->head = {win, CK_TEXT};
        t->text = static_cast<uint32_t*>(tmem_znew(k_initial_chars * 4));
        t->scale = 256;
        wm_next_control& n = wm->next;
        t->mode = n.text_mode;
        t->min = n.text_min;
        t->max = n.text_max;
        if (n.text_flags & 1) t->state |= TEXT_ZERO_EMPTY;
        if (n.control_flags & 2) t->state |= TEXT_READ_ONLY;
        t->step = 1;
        t->text_color = wm->c_3;
        t->state |= TEXT_MEASURE;
        // The settings in wm->next are one-shot. They are used up here, before the step or clear
        // buttons are created, so that no later control inherits them.
        n.control_flags &= uint8_t(~2);
        n.text_flags &= uint8_t(~1);
        n.text_max = n.text_mode = n.text_min = 0;
        if (t->mode != TEXT_PLAIN) {
            t->minus_button = make_button(t, "-", BUTTON_AUTO_REPEAT | BUTTON_NO_FRAME, text_minus_button, wm);
            t->plus_button = make_button(t, "+", BUTTON_AUTO_REPEAT | BUTTON_NO_FRAME, text_plus_button, wm);
            for (window* b : {t->minus_button, t->plus_button})
                if (b) show_window(b);
        } else {
            t->clear_button = make_button(t, "x", BUTTON_NO_FRAME, text_clear_btn_handler, wm);
            if (t->clear_button) {
                show_window(t->clear_button);
                set_window_hidden(t->clear_button);
            }
        }
        // Asks for EV_AFTER_LAYOUT, where place_buttons runs once the field's final size is known.
        win->flags |= WIN_AFTER_LAYOUT;
        win->has_controllers = 1;  // lays out its children after every layout pass, sized or not
        return 0;
    }
    case EV_AFTER_LAYOUT:
        place_buttons(t, wm);
        return 0;
    case EV_DRAW:
        draw_field(t, wm);
        return 1;
    case EV_POINTER_DOWN:
    case EV_POINTER_MOVE:
        if (!read_only) pen(t, ev, wm);
        return 1;
    // The on-screen keyboard opens on release, so the press and any drag can place the cursor
    // first.
    case EV_POINTER_UP:
        if (!read_only && (ev->key & WM_BUTTON_LEFT) && (t->state & TEXT_ACTIVE) &&
            !(t->options & TEXT_OPT_NO_KEYBOARD) && wm->show_virt_kbd) {
            vkbd_edit_text(win, nullptr, wm);
        }
        return 1;
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE:
        return 1;
    case EV_FOCUS_IN:
        if (!read_only) t->state |= TEXT_ACTIVE | TEXT_CLEAR_MAY_SHOW;
        return 0;
    case EV_FOCUS_OUT:
        if (read_only || !(t->state & TEXT_ACTIVE)) return 0;
        // A stale text goes now, before a step button pressed after it.
        if (forget_stale_edit(t) && win->parent) draw_window(win->parent, wm);
        // Losing focus ends the edit without a report. The typed text stays in the field until the
        // owner writes a value, which text_set_int_unless_editing may do from now on.
        t->state &= uint8_t(~(TEXT_ACTIVE | TEXT_EDITED));
        draw_window(win, wm);
        return 1;
    case EV_KEY_DOWN:
        return key_down(t, ev, wm);
    case EV_TEXT_CHAR:
        t->big_char = ev->key;
        draw_window(win, wm);
        return 1;
    case EV_CLOSE:
        vkbd_hide(wm);
        tmem_free(t->utf8);
        tmem_free(t->text);
        tmem_free(t->caption);
        // Cleared pointers make capacity read as 0 and keep a later free from hitting the same
        // block twice.
        t->utf8 = t->caption = nullptr;
        t->text = nullptr;
        return 0;
    default:
        return 0;
    }
}

// The bit returned is TEXT_READ_ONLY.
int text_get_state_bit1(window* win) {
    text_data* t = field_of(win);
    return t ? (t->state >> 1) & 1 : 0;
}

// Returns a buffer the field owns: the next call rewrites or replaces it, and EV_CLOSE frees it,
// so callers must copy what they keep. Null means no text field, while a failed allocation gives
// an empty string.
const char* text_get_text(window* win) {
    text_data* t = field_of(win);
    if (!t) return nullptr;
    // Eight bytes for each code point are more than the four UTF-8 can need, and the terminator is
    // already counted in the capacity.
    uint32_t need = uint32_t(std::max(capacity(t), 1)) * 8;
    if (!t->utf8 || tmem_get_size(t->utf8) < need) {
        tmem_free(t->utf8);
        t->utf8 = static_cast<char*>(tmem_znew(need));
        if (!t->utf8) return "";
    }
    return utf32_to_utf8(t->utf8, need, t->text);
}

void text_set_text(window* win, const char* text, window_manager* wm) {
    text_data* t = field_of(win);
    if (!t || !text) return;
    // Writing the same text again returns here, without a redraw and with the cursor and state
    // untouched, so an owner may refresh the field as often as it likes.
    if (std::strcmp(text_get_text(win), text) == 0) return;
    size_t chars = std::strlen(text);  // at least the code points
    if (!ensure_capacity(t, int(chars), true)) return;
    utf8_to_utf32(t->text, size_t(capacity(t)), text);
    int len = length(t);
    if (t->cursor > len) t->cursor = len;
    t->state = uint8_t((t->state & ~TEXT_CLEAR_MAY_SHOW) | TEXT_MEASURE);
    draw_window(win, wm);
}

// Builds the result in a new block, so a failed allocation leaves the text as it was. Inserting
// "XY" at 2 into "abcd" copies 2, 2 and 2 code points into a block of 7, whose last zero is the
// terminator, and leaves the cursor at 4.
void text_insert_text(window* win, const char* text, int position) {
    text_data* t = field_of(win);
    if (!t || !text) return;
    int len = length(t);
    if (position < 0 || position > len) return;
    size_t max_chars = std::strlen(text) + 1;
    auto* add = static_cast<uint32_t*>(tmem_znew(uint32_t(max_chars) * 4));
    if (!add) return;
    utf8_to_utf32(add, max_chars, text);
    int n = int(utf32_strlen(add));
    if (n > 0) {
        auto* block = static_cast<uint32_t*>(tmem_znew(uint32_t(len + n + 1) * 4));
        if (block) {
            std::memcpy(block, t->text, size_t(position) * 4);
            std::memcpy(block + position, add, size_t(n) * 4);
            std::memcpy(block + position + n, t->text + position, size_t(len - position) * 4);
            tmem_free(t->text);
            t->text = block;
            t->cursor = position + n;
            t->state |= TEXT_MEASURE | TEXT_SCROLL_TO_CURSOR;
            draw_window(win, win->wm);
        }
    }
    tmem_free(add);
}

int text_get_int(window* win, window_manager*) {
    text_data* t = field_of(win);
    if (!t) return 0;
    const char* s = text_get_text(win);
    int64_t v;
    switch (t->mode) {
    case TEXT_HEX: v = hex_string_to_int(s); break;
    // Fractions are cut toward zero, so "2.9" reads as 2 and "-2.9" as -2; saturation then brings
    // huge values into range for the clamp.
    case TEXT_FLOAT: v = saturated_whole(std::trunc(std::atof(s))); break;
    case TEXT_TIME: v = parse_time_value(s, 1); break;
    default: v = string_to_int(s); break;
    }
    return clamp_int(t, v);
}

void text_set_int(window* win, int value, window_manager* wm) {
    if (text_data* t = field_of(win)) write_int(t, value, wm);
}

void text_set_int_unless_editing(window* win, int value, window_manager* wm) {
    text_data* t = field_of(win);
    // A stale edit is dropped and overwritten in the same call, so the new target's value appears
    // at once; an edit still in force blocks the write.
    if (t && (!(t->state & TEXT_EDITED) || forget_stale_edit(t))) write_int(t, value, wm);
}

double text_get_float(window* win) {
    text_data* t = field_of(win);
    if (!t) return 0;
    const char* s = text_get_text(win);
    double v;
    switch (t->mode) {
    case TEXT_FLOAT: v = std::atof(s); break;
    // Times are parsed in thousandths to keep the fraction: "01:02.5" gives 62500 and so 62.5
    // seconds.
    case TEXT_TIME: v = double(parse_time_value(s, 1000)) * 0.001; break;
    case TEXT_HEX: v = hex_string_to_int(s); break;
    default: v = string_to_int(s); break;
    }
    // A NaN would pass through both the max and the min below, because each comparison with it is
    // false.
    if (std::isnan(v)) v = 0;
    return std::min<double>(std::max<double>(v, t->min), t->max);
}

void text_set_float(window* win, double value) {
    text_data* t = field_of(win);
    if (!t) return;
    if (std::isnan(value)) value = 0;
    // Clamping to the integer limits first keeps the int32_t conversions below in range. It also
    // means that a maximum of 1 turns 1.5 into 1.
    value = std::min<double>(std::max<double>(value, t->min), t->max);
    char buf[64];
    if ((t->state & TEXT_ZERO_EMPTY) && value == 0) {
        buf[0] = 0;
    } else if (t->mode == TEXT_FLOAT) {
        std::snprintf(buf, sizeof buf, "%f", value);
        float_string_trim_zeros(buf);
    } else if (t->mode == TEXT_TIME) {
        format_time_value(buf, sizeof buf, int64_t(value * 1000), 1000, 0);
    } else if (t->mode == TEXT_HEX) {
        int_to_hex_string(uint32_t(int32_t(value)), buf);
    } else {
        int_to_string(int32_t(value), buf);
    }
    text_set_text(win, buf, win->wm);
}

void text_set_step(window* win, int step) {
    if (text_data* t = field_of(win)) {
        t->step = step;
        draw_window(win, win->wm);
    }
}

// The text already shown is not rewritten; the new limits apply when the value is next read or
// set.
void text_set_limits(window* win, int min, int max) {
    if (text_data* t = field_of(win)) {
        t->min = min;
        t->max = max;
        draw_window(win, win->wm);
    }
}

uint32_t text_get_flags(window* win) {
    text_data* t = field_of(win);
    return t ? t->options : 0;
}

void text_set_flags(window* win, uint32_t options) {
    if (text_data* t = field_of(win)) t->options = options;
}

void text_set_text_color(window* win, uint16_t color) {
    if (text_data* t = field_of(win)) t->text_color = color;
}

int text_get_cursor(window* win) {
    text_data* t = field_of(win);
    return t ? t->cursor : 0;
}

// The cursor is kept inside the text: every edit moves memory around it.
void text_set_cursor(window* win, int index, window_manager* wm) {
    text_data* t = field_of(win);
    if (!t) return;
    t->cursor = std::clamp(index, 0, length(t));
    t->state |= TEXT_SCROLL_TO_CURSOR;
    draw_window(win, wm);
}

// A scale of 256 is normal size and 512 doubles it. The widths are marked for measuring, but the
// caller has to cause the redraw.
void text_set_drawing_scale(window* win, int scale) {
    if (text_data* t = field_of(win)) {
        t->scale = scale;
        t->state |= TEXT_MEASURE;
    }
}

void text_set_caption(window* win, const char* caption) {
    text_data* t = field_of(win);
    if (!t) return;
    tmem_free(t->caption);
    t->caption = caption ? tmem_strdup(caption) : nullptr;
    if (t->caption) win->font = win->wm->font_s;
}

// Asking can itself drop a stale edit, so this is not a pure query: after a change of target it
// returns 0 and leaves TEXT_DROPPED set.
int text_is_editing(window* win) {
    text_data* t = field_of(win);
    return t && (t->state & TEXT_EDITED) && !forget_stale_edit(t) ? 1 : 0;
}

void text_set_target(window* win, text_target_fn fn, void* user_data) {
    text_data* t = field_of(win);
    if (!t) return;
    t->target_fn = fn;
    t->target_data = user_data;
}

int text_get_last_action(window* win) {
    text_data* t = field_of(win);
    return t ? t->last_action : 0;
}

void text_invoke_action(window* win, int last_action) {
    if (text_data* t = field_of(win)) report(t, last_action);
}

// The text travels through a file: it is saved as UTF-8 bytes without a terminator, and the
// clipboard is then given the file's name.
int text_copy(window* win) {
    const char* s = text_get_text(win);
    if (!s) return -1;
    if (tfs_save_block_logged(TEXT_CLIPBOARD_FILE, s, std::strlen(s)) != 0) return -1;
    tclipboard_copy(win->wm, TEXT_CLIPBOARD_FILE, 0);
    return 0;
}

void text_cut(window* win) {
    if (!field_of(win)) return;
    // A text that could not be copied stays where it is.
    if (text_copy(win) == 0) text_set_text(win, "", win->wm);
}

void text_clipboard_paste(window* win) {
    text_data* t = field_of(win);
    if (!t) return;
    char* name = tclipboard_paste(win->wm, 0, 0);
    if (!name) return;
    int64_t size = tfs_get_file_size(name);
    // Empty or failed sizes are skipped, and the upper bound leaves room for the added terminator
    // in a 32-bit size.
    if (size > 0 && size < INT32_MAX) {
        auto* buf = static_cast<char*>(tmem_znew(uint32_t(size) + 1));
        int fd = buf ? tfs_open(nullptr, name, "rb") : 0;
        if (fd > 0) {
            size_t got = tfs_read(buf, 1, size_t(size), fd);
            // The terminator goes after the bytes really read, which may be fewer than the file
            // size.
            buf[got] = 0;
            tfs_close(fd);
            text_insert_text(win, buf, std::clamp(t->cursor, 0, length(t)));
        }
        tmem_free(buf);
    }
    tmem_free(name);
}

namespace {

// Reads the field's text, adds the signed step and writes the result back, so a half-typed number
// is stepped as it stands. A press that finds a dropped edit only ends that edit.
void step_value(text_data* t, int sign, window_manager* wm) {
    window* win = t->head.win;
    if (take_dropped_edit(t, wm)) return;
    if (t->mode == TEXT_FLOAT || t->mode == TEXT_TIME)
        text_set_float(win, text_get_float(win) + sign * double(t->step));
    else
        write_int(t, int64_t(text_get_int(win, wm)) + sign * int64_t(t->step), wm);
    draw_window(win, wm);
    // Steps are reported whatever the options say, even when a limit kept the value the same.
    report(t, TEXT_CHANGED);
}

}  // namespace

int text_minus_button(void* user_data, window*, window_manager* wm) {
    step_value(static_cast<text_data*>(user_data), -1, wm);
    return 0;
}

int text_plus_button(void* user_data, window*, window_manager* wm) {
    step_value(static_cast<text_data*>(user_data), 1, wm);
    return 0;
}

// Unlike a step, clearing is reported only when TEXT_OPT_EVERY_CHANGE is set.
int text_clear_btn_handler(void* user_data, window*, window_manager* wm) {
    auto* t = static_cast<text_data*>(user_data);
    if (take_dropped_edit(t, wm)) return 0;
    text_set_text(t->head.win, "", wm);
    draw_window(t->head.win, wm);
    report_change_if_asked(t);
    return 0;
}

void format_time_value(char* buffer, size_t size, int64_t value, int units_per_second, int with_units) {
    if (!buffer || size == 0) return;
    if (units_per_second < 1) units_per_second = 1;
    const char* hs = with_units ? wm_get_text(WT_UNIT_HOURS) : "";
    const char* ms = with_units ? wm_get_text(WT_UNIT_MINUTES) : "";
    const char* ss = with_units ? wm_get_text(WT_UNIT_SECONDS) : "";
    int64_t u = units_per_second;
    int64_t secs = value / u;
    // For 3725 seconds this gives 1, 2 and 5, printed as "01:02:05". Leading fields appear only
    // from 60 and 3600 seconds up, so 59 prints as "59".
    int h = int(secs / 3600), m = int(secs / 60 % 60), s = int(secs % 60);
    if (u == 1) {
        if (value >= 3600 * u)
            std::snprintf(buffer, size, "%02d%s:%02d%s:%02d%s", h, hs, m, ms, s, ss);
        else if (value >= 60 * u)
            std::snprintf(buffer, size, "%02d%s:%02d%s", int(secs / 60), ms, s, ss);
        else
            std::snprintf(buffer, size, "%02d%s", s, ss);
        return;
    }
    char frac[16];
    // The remainder is the fraction, and u / 10 is the place value of its first digit: 100 for
    // thousandths.
    int_to_string_digits(int32_t(value % u), frac, uint32_t(u / 10));
    if (value >= 3600 * u)
        std::snprintf(buffer, size, "%02d%s:%02d%s:%02d.%s%s", h, hs, m, ms, s, frac, ss);
    else if (value >= 60 * u)
        std::snprintf(buffer, size, "%02d%s:%02d.%s%s", int(secs / 60), ms, s, frac, ss);
    else
        std::snprintf(buffer, size, "%02d.%s%s", s, frac, ss);
}

// Splits at colons and reads the fields from the right, so the last one is seconds however many
// there are. With 1000 units, "01:02.5" gives 2500 + 60000 = 62500. Text after a third colon is
// ignored.
int64_t parse_time_value(const char* text, int units_per_second) {
    if (!text) return 0;
    char fields[3][16] = {};
    int n = 0;
    const char* p = text;
    while (n < 3) {
        const char* colon = std::strchr(p, ':');
        size_t len = colon ? size_t(colon - p) : std::strlen(p);
        // At most 15 characters are copied into a zeroed field of 16, which keeps each field
        // terminated.
        std::memcpy(fields[n], p, std::min<size_t>(len, 15));
        ++n;
        if (!colon) break;
        p = colon + 1;
    }
    int64_t u = units_per_second;
    // Only the seconds may carry a fraction. Their limit of 2^62 leaves room to add the minutes
    // and hours, which are whole ints, in 64 bits.
    int64_t v = saturated_whole(float(std::atof(fields[n - 1])) * float(u));
    if (n >= 2) v += int64_t(std::atoi(fields[n - 2])) * 60 * u;
    if (n >= 3) v += int64_t(std::atoi(fields[n - 3])) * 3600 * u;
    return v;
}
