/*
 * Implements a value bar in two looks: a normal one with a thumb on a track, and a compact one
 * that fills up and shows a name and value. Pointer, wheel, arrow and typed input all end in the
 * same record, where the value is clamped, redrawn and reported through the window action. Each
 * change is bracketed by an open and a close of an edit, so owners can group the actions between
 * the begin and end handlers into one step. Drawing first settles arrow visibility, track length
 * and strings, which pointer handling then relies on. A short compact bar borrows a larger popup
 * while dragged, and a separate number window accepts typed values.
 */
#include "engine/controls/scrollbar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/controls/button.h"
#include "engine/controls/decor.h"
#include "engine/controls/text.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "engine/wm/wm_polygon.h"

namespace {

// Yields null when the window is not a scrollbar; the public functions below test for that and
// then do nothing or return a neutral value.
scrollbar_data* bar_of(window* win) { return control_record<scrollbar_data>(win, scrollbar_handler, CK_SCROLLBAR); }

// Keeps v in 0..max. A negative max counts as 0, so the result is then 0 and never negative.
int clamp_value(const scrollbar_data* s, int v) { return std::max(0, std::min(v, std::max(0, s->max))); }

// Starts an edit unless one is already open, so a held arrow that repeats its action reports one
// begin, not one for each step. The begin handler still sees the old value, because callers change
// it afterwards.
void open_edit(scrollbar_data* s) {
    if (s->edit_open) return;
    s->edit_open = 1;
    if (s->begin_handler) s->begin_handler(s->begin_data, s->head.win, s->value);
}

// Ends the edit and reports the final value. The flag is cleared first and tested on entry, so a
// second call for the same edit does nothing.
void close_edit(scrollbar_data* s) {
    if (!s->edit_open) return;
    s->edit_open = 0;
    if (s->end_handler) s->end_handler(s->end_data, s->head.win, s->value);
}

// The popup is a child of the root and covered other windows, so after its removal the regions are
// recomputed and the whole root is drawn, not just the bar.
void remove_expanded(scrollbar_data* s, window_manager* wm) {
    if (!s->expanded) return;
    remove_window(s->expanded, wm);
    s->expanded = nullptr;
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

// The popup shows the same value as the bar, so both are drawn after a change.
void redraw(scrollbar_data* s, window_manager* wm) {
    draw_window(s->head.win, wm);
    if (s->expanded) draw_window(s->expanded, wm);
}

// The value-th field of the value names, or false.
bool value_name(const scrollbar_data* s, char out[256]) {
    // Walks over one separator for each step of value: with "a/b/c" and value 2 it skips two and
    // copies "c". A value beyond the last name gives false, and callers then print the number.
    if (!s->values || s->value < 0) return false;
    const char* p = s->values;
    for (int i = 0; i < s->value; ++i) {
        p = std::strchr(p, s->separator);
        if (!p) return false;
        ++p;
    }
    // At most 255 bytes are copied, which leaves room for the terminator in out.
    size_t n = 0;
    while (p[n] && p[n] != s->separator && n < 255) ++n;
    std::memcpy(out, p, n);
    out[n] = 0;
    return true;
}

// One step of an arrow, run again while the button repeats. The edit is left open here;
// arrow_release closes it, so a long press is one edit.
void arrow_action_step(scrollbar_data* s, window* arrow, window_manager* wm) {
    auto* b = static_cast<button_data*>(arrow->data);
    s->press_mods = b->press_mods;
    open_edit(s);
    // True when the pressed arrow is the adding one. With arrow1_adds set, arrow1 adds and arrow2
    // subtracts; with it clear, both comparisons flip and arrow2 adds.
    bool adds = (arrow == s->arrow1) == (s->arrow1_adds != 0);
    s->value = clamp_value(s, s->value + (adds ? s->step : -s->step));
    redraw(s, wm);
    invoke_window_action(s->head.win);
}

int arrow_action(void* user_data, window* arrow, window_manager* wm) {
    arrow_action_step(static_cast<scrollbar_data*>(user_data), arrow, wm);
    return 0;
}

// Ends the edit that arrow_action_step opened. The modifiers are copied before close_edit so that
// the end handler can read them with scrollbar_get_press_flags.
void arrow_release(void* user_data, window* arrow) {
    auto* s = static_cast<scrollbar_data*>(user_data);
    if (!s->edit_open) return;
    s->press_mods = static_cast<button_data*>(arrow->data)->press_mods;
    close_edit(s);
}

// Creates an arrow as a child button whose name is the single glyph. The 1 by 1 size is only a
// start, since place_arrows sets the real rectangle.
window* make_arrow(scrollbar_data* s, char glyph, window_manager* wm) {
    char name[2] = {glyph, 0};
    wm->next.button_flags = BUTTON_AUTO_REPEAT | BUTTON_NO_FRAME;
    window* a = new_window(name, 0, 0, 1, 1, s->head.win->color, s->head.win, button_handler, wm);
    if (!a) return nullptr;
    set_window_action_handler(a, arrow_action, s);
    button_set_release_handler(a, arrow_release, s);
    button_set_alpha(a, 150);
    button_set_text_color(a, wm->c_2);
    show_window(a);
    return a;
}

// Both arrows lie across the bar at its far end, each `len` long: the
// second at the very end of a vertical bar, the first at the end of a
// horizontal one.  Run after the bar's own layout, before its children's.
int compact_arrow_length(int thick, window_manager* wm) { return std::min(thick * 235 / 256, wm->control_size); }

void place_arrows(scrollbar_data* s, window_manager* wm) {
    window* bar = s->head.win;
    int thick = s->vertical ? bar->xsize : bar->ysize;
    int length = s->vertical ? bar->ysize : bar->xsize;
    // A compact arrow is a little shorter than the bar is thick, and never longer than
    // control_size: a thickness of 64 gives 64 * 235 / 256 = 58 before that limit.
    int len = s->compact ? compact_arrow_length(thick, wm) : wm->control_size;
    window* end = s->vertical ? s->arrow2 : s->arrow1;
    window* inner = s->vertical ? s->arrow1 : s->arrow2;
    for (window* a : {end, inner}) {
        if (!a) continue;
        // With a length of 200 and arrows of 20, the end arrow starts at 180 and the inner one at
        // 160, which leaves 0..159 for the track.
        int pos = length - len * (a == end ? 1 : 2);
        if (s->vertical) {
            a->x = 0, a->y = int16_t(pos), a->xsize = int16_t(thick), a->ysize = int16_t(len);
        } else {
            a->x = int16_t(pos), a->y = 0, a->xsize = int16_t(len), a->ysize = int16_t(thick);
        }
    }
}

// The thumb of the normal form along the track.
void compute_thumb(scrollbar_data* s) {
    // Splits the track between thumb and travel. For a track of 200, max 99 and page 50, k is 0.5,
    // the travel is int(200 / 1.5) = 133 and the thumb 67, so one pixel of drag is worth about
    // 0.75 values.
    int track = std::max(0, s->track);
    if (s->max != 0 && s->page != 0) {
        float k = float(s->page) / float(s->max + 1);
        // A max of -1 makes the divisor of k zero, so a fixed 2 stands in and the thumb takes half
        // the track.
        float div = (s->max == -1 || k == 0) ? 2.0f : 1.0f + k;
        s->thumb_travel = std::max(1, int(float(track) / div));
        s->thumb_size = std::max(2, track - s->thumb_travel);
        s->values_per_pixel = float(s->max + 1) / float(s->thumb_travel);
        s->thumb_pos = int(float(s->value) / float(s->max) * float(s->thumb_travel));
        // A reversed bar mirrors the position: value 0 puts the thumb at the far end of the track.
        if (s->reversed) s->thumb_pos = track - s->thumb_pos - s->thumb_size;
        // The minimum size of 2 can push the thumb past the track. With track 100, max 99, page 1
        // and value 99, the position is 99 and the size 2, so the size is cut to 1.
        if (s->thumb_pos + s->thumb_size > track) s->thumb_size = track - s->thumb_pos;
    } else {
        // Without a range or a page the thumb fills the track, which draw_normal takes as nothing
        // to scroll.
        s->thumb_travel = 1;
        s->thumb_pos = 0;
        s->thumb_size = track;
        s->values_per_pixel = float(s->max + 1);
    }
}

// Sets the arrows' background to match what the bar paints around them. A negative alpha leaves
// their current alpha alone.
void set_arrows_look(scrollbar_data* s, uint16_t color, int alpha) {
    for (window* a : {s->arrow1, s->arrow2}) {
        if (!a) continue;
        a->color = color;
        if (alpha >= 0) button_set_alpha(a, uint8_t(alpha));
    }
}

void draw_normal(scrollbar_data* s, window_manager* wm) {
    window* win = s->head.win;
    // The empty track takes the parent's color, so only the thumb and the end marks stand out.
    uint16_t t = win->parent ? win->parent->color : win->color;
    compute_thumb(s);
    int thick = s->vertical ? win->xsize : win->ysize;
    // Takes a position and length along the bar and covers its full thickness, so the drawing
    // below is the same for both directions.
    auto box = [&](int pos, int len, uint16_t c) {
        if (s->vertical)
            draw_box(0, pos, thick, len, c, wm);
        else
            draw_box(pos, 0, len, thick, c, wm);
    };
    // Nothing to scroll: the bar is blanked to the parent's color and the arrows are faded instead
    // of hidden.
    if (s->thumb_size >= s->track) {
        draw_box(0, 0, win->xsize, win->ysize, t, wm);
        set_arrows_look(s, t, 64);
    } else {
        uint16_t u = blend_colors(wm->c_2, t, 220);
        uint16_t e = blend_colors(u, t, 128);
        box(0, s->track, t);
        box(0, 2, e);
        box(s->track - 2, 2, e);
        box(s->thumb_pos, s->thumb_size, u);
        uint16_t edge = blend_colors(u, wm->c_3, 32);
        // The edge lines lie one pixel outside the thumb on each side, so they do not shorten it.
        box(s->thumb_pos - 1, 1, edge);
        box(s->thumb_pos + s->thumb_size, 1, edge);
        set_arrows_look(s, t, 150);
    }
    if (s->dragging) {
        // The opacity belongs to the window manager and applies to later drawing too, so it must
        // go back to 255 right after the tint.
        wm->opacity = uint8_t(wm->pscroll_opacity);
        draw_box(0, 0, win->xsize, win->ysize, wm->c_pscroll, wm);
        wm->opacity = 255;
        if (s->vertical) {
            int h = wm->control_size / 2;
            draw_vgradient(0, s->pen_y - h, win->xsize, h, wm->c_3, 0, 64, wm);
            draw_vgradient(0, s->pen_y, win->xsize, h, wm->c_3, 64, 0, wm);
        } else {
            draw_value_marker(win, s->pen_x);
        }
        // The arrows are windows of their own and paint their own background, so they get the drag
        // tint through their color. This comes after the calls above, which set the untinted
        // color.
        set_arrows_look(s, blend_colors(t, wm->c_pscroll, wm->pscroll_opacity), -1);
    }
}

int fill_length(const scrollbar_data* s, int value, int track) {
    // A max of 0 would divide by zero below, and an empty range has nothing to fill.
    if (s->max == 0) return 0;
    // The curve is applied before scaling: value 50 of 100 on a quadratic bar with a track of 100
    // gives 0.75 and so 75 pixels.
    return int(scrollbar_curve(float(value) / float(s->max), s->flags) * float(track));
}

void draw_normal_sign(const scrollbar_data* s, int u, int y, int h, window_manager* wm) {
    // No mark is drawn when the normal value lies at either end of the range, or beyond the upper
    // one.
    if (s->normal_value == 0 || s->normal_value >= s->max) return;
    int v = wm->control_size * 3 / 4;
    uint16_t c = blend_colors(wm->c_3, wm->c_red, 160);
    draw_hgradient(u - v, y, v, h, c, 0, 48, wm);
    draw_hgradient(u, y, v, h, c, 48, 0, wm);
    wm->opacity = 52;
    draw_box(u, y, 1, h, wm->c_3, wm);
    wm->opacity = 255;
}

// A short bar shows its name without a leading "." or "<hex digits>.".
const char* short_name(const char* name) {
    if (!name) return name;
    if (*name == '.') return name + 1;
    const char* p = name;
    while ((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'F')) ++p;
    // The prefix counts only if a dot directly follows at least one digit: "1A.Volume" becomes
    // "Volume", while "Bass" stays whole because its "B" is followed by a letter that is not an
    // uppercase hex digit.
    return (p > name && *p == '.') ? p + 1 : name;
}

// The name a compact bar shows before its arrows: whole when it fits (and
// the bar is not short); else without its leading number; else without a
// trailing " (unit)" too.  `buf` holds the last form.
const char* compact_name(const scrollbar_data* s, char (&buf)[SCROLLBAR_TEXT_SIZE], window_manager* wm) {
    const char* name = s->shown_name;
    if (!name) return name;
    if (s->track >= s->compact_threshold && string_x_size(name, wm) <= s->track) return name;
    name = short_name(name);
    if (string_x_size(name, wm) <= s->track) return name;
    const char* open = std::strrchr(name, '(');
    size_t len = std::strlen(name);
    // Only a name that ends in ")" and has a space before its last "(" is cut; others are returned
    // although they do not fit. "12.Volume (dB)" can thus shrink to "Volume (dB)" and then to
    // "Volume".
    if (!open || open == name || open[-1] != ' ' || name[len - 1] != ')') return name;
    // The length stops at the space before the bracket, so the result has no trailing blank. The
    // returned pointer is then the caller's buffer, which has to outlive its use.
    std::snprintf(buf, sizeof buf, "%.*s", int(open - 1 - name), name);
    return buf;
}

// Paints from back to front: background, fill, pointer marker, normal mark, then the texts. Needs
// track, arrow_size and the strings that draw_bar has just refreshed.
void draw_compact(scrollbar_data* s, window_manager* wm) {
    window* win = s->head.win;
    bool tinted = s->flags & SCROLLBAR_FLAG_TINTED;
    uint16_t bg = tinted ? blend_colors(wm->c_scroll, win->color, 16) : win->color;
    if (s->dragging) bg = blend_colors(bg, wm->c_pscroll, wm->pscroll_opacity);
    set_arrows_look(s, bg, -1);
    draw_box(0, 0, win->xsize, win->ysize, bg, wm);
    int fill = fill_length(s, s->value, s->track);
    uint16_t bar = s->dragging ? wm->c_3 : tinted ? blend_colors(wm->c_2, win->color, wm->theme_dark ? 256 : 80) : wm->c_2;
    uint16_t edge = blend_colors(bar, bg, 230);
    // With the arrows hidden, both ends of the bar get an edge line; with them shown, only the
    // border to the arrows gets one, and only during a drag.
    if (s->arrow_size == 0) {
        draw_box(0, 0, 1, win->ysize, edge, wm);
        draw_box(s->track - 1, 0, 1, win->ysize, edge, wm);
    } else if (s->dragging) {
        draw_box(s->track - 1, 0, 1, win->ysize, edge, wm);
    }
    uint16_t fill_color = blend_colors(bar, bg, 170);
    draw_box(0, 0, fill, win->ysize, fill_color, wm);
    if (s->dragging) draw_value_marker(win, s->pen_x);
    if (s->max > 0) draw_normal_sign(s, fill_length(s, s->normal_value, s->track), 0, win->ysize, wm);
    int gh = char_y_size(wm);
    char fitted[SCROLLBAR_TEXT_SIZE];
    const char* name = compact_name(s, fitted, wm);
    if (name) {
        wm->draw_color = tinted && !s->dragging ? blend_colors(wm->c_3, win->color, 60) : wm->c_3;
        // The name sits just above the middle line and the value just below it, each in its own
        // half of the height.
        draw_string(name, 0, win->ysize / 2 - gh, wm);
    }
    if (s->value_text) {
        wm->draw_color = s->dragging ? wm->c_3 : tinted ? blend_colors(wm->c_2, fill_color, 100) : wm->c_2;
        draw_string(s->value_text, 0, win->ysize / 2 + 1, wm);
    }
    // Drawn last so that it lies over name and value: two characters in the background color
    // first, then two in the foreground on the same spots. The opacity is restored in between.
    if (s->flags & SCROLLBAR_FLAG_SIGN) {
        wm->opacity = 200;
        wm->draw_color = bg;
        draw_char(0x1e, 0, 0, wm);
        draw_char(0x1f, 0, gh, wm);
        wm->opacity = 255;
        wm->draw_color = wm->c_3;
        draw_char(0x0e, 0, 0, wm);
        draw_char(0x0f, 0, gh, wm);
        draw_hgradient(0, 0, win->ysize, win->ysize, wm->c_3, 100, 0, wm);
    }
}

// Settles the geometry before painting: arrow size, then track, then strings. The pointer code
// uses the track and arrow_size found here, so they are refreshed even when the early return below
// skips the painting.
void draw_bar(scrollbar_data* s, window_manager* wm) {
    window* win = s->head.win;
    int length = s->vertical ? win->ysize : win->xsize;
    s->arrow_size = 0;
    if (s->arrow1 && !(s->arrow1->flags & WIN_HIDDEN)) s->arrow_size = s->vertical ? s->arrow1->ysize : s->arrow1->xsize;
    if (s->compact_threshold == 0) s->compact_threshold = 2 * wm->control_size;
    if (s->compact) {
        bool hidden = s->arrow1 && (s->arrow1->flags & WIN_HIDDEN);
        // Measures the room as if the arrows were shown, whatever their present state. Using the
        // current track instead would make the arrows flip at each draw, since hiding them
        // lengthens it. With length 100 and arrows of 20, 60 remain; under a threshold of 64 the
        // arrows go and the track becomes 100.
        int with_arrows = length - 2 * (s->vertical ? (s->arrow1 ? s->arrow1->ysize : 0) : (s->arrow1 ? s->arrow1->xsize : 0));
        bool hide = with_arrows < s->compact_threshold;
        if (hide != hidden && s->arrow1 && s->arrow2) {
            for (window* a : {s->arrow1, s->arrow2}) {
                if (hide)
                    set_window_hidden(a);
                else
                    clear_window_hidden(a);
            }
            // Visibility of child windows has changed, so the regions must be renewed before the
            // drawing below is clipped by them.
            recalc_regions(wm);
        }
        s->arrow_size = hide ? 0 : (s->vertical ? s->arrow1->ysize : s->arrow1->xsize);
    }
    s->track = length - 2 * s->arrow_size;
    // Fills shown_name and value_text, which draw_compact reads.
    scrollbar_get_strings(win);
    if (!win->region || !window_is_visible(win)) return;
    control_draw_lock lock(win, wm);
    if (s->compact)
        draw_compact(s, wm);
    else
        draw_normal(s, wm);
}

// Opens the large view centered on the bar. It hangs under the root, not the bar, so that it can
// reach beyond the bar's rectangle; remove_expanded or the bar's EV_CLOSE has to remove it.
void open_expanded(scrollbar_data* s, window_manager* wm) {
    window* bar = s->head.win;
    int w = std::min(10 * wm->control_size, wm->desktop_xsize > 0 ? wm->desktop_xsize : wm->screen_xsize);
    int h = 2 * wm->control_size;
    int dx = wm->desktop_xsize > 0 ? wm->desktop_xsize : wm->screen_xsize;
    int dy = wm->desktop_ysize > 0 ? wm->desktop_ysize : wm->screen_ysize;
    int x = bar->screen_x + bar->xsize / 2 - w / 2;
    int y = bar->screen_y + bar->ysize / 2 - h / 2;
    // Shifts the popup back onto the desktop: 320 wide, centered at 780 on a desktop of 800, it
    // would start at 620 and moves to 480. The lower limit of 0 comes last, so the left and top
    // edges win if both cannot fit.
    if (x + w > dx) x = dx - w;
    if (y + h > dy) y = dy - h;
    x = std::max(0, x);
    y = std::max(0, y);
    window* e = new_window("Expanded controller", x, y, w, h, wm->c_0, wm->root, scrollbar_expanded_handler, wm);
    if (!e) return;
    // The head of this popup's record holds the bar, not the popup itself;
    // scrollbar_expanded_handler finds the bar that way.
    if (e->data) static_cast<control_head*>(e->data)[0].win = bar;
    s->expanded = e;
    show_window(e);
    recalc_regions(wm);
    draw_window(e, wm);
}

// Handles presses, moves and the wheel. A press records the start point and value, and each move
// works from these, so rounding does not add up over a drag.
void pen(scrollbar_data* s, window_event* ev, window_manager* wm) {
    window* win = s->head.win;
    s->press_mods = ev->flags;
    int x = control_x(win, ev), y = control_y(win, ev);
    // A wheel step is a complete edit with its own begin, action and end. Up adds on a horizontal
    // bar and subtracts on a vertical one.
    if (ev->key & (WM_WHEEL_UP | WM_WHEEL_DOWN)) {
        if (ev->type != EV_POINTER_DOWN) return;
        int dir = (ev->key & WM_WHEEL_UP) ? 1 : -1;
        if (s->vertical) dir = -dir;
        open_edit(s);
        s->value = clamp_value(s, s->value + dir * s->step);
        redraw(s, wm);
        invoke_window_action(win);
        close_edit(s);
        return;
    }
    if (!(ev->key & WM_BUTTON_LEFT)) return;
    if (ev->type == EV_POINTER_DOWN) open_edit(s);
    s->pen_x = x;
    s->pen_y = y;
    int old = s->value;
    if (ev->type == EV_POINTER_DOWN && control_inside(win, x, y, 0)) {
        // arrow_size is 0 when draw_bar found the bar too short for its arrows; such a bar is
        // dragged through the popup.
        if (s->compact && s->arrow_size == 0 && !s->expanded) open_expanded(s, wm);
        s->dragging = 1;
        s->press_x = x;
        s->press_y = y;
        s->press_value = s->value;
    } else if (ev->type == EV_POINTER_MOVE && s->dragging) {
        if (!s->compact) {
            int d = s->vertical ? y - s->press_y : x - s->press_x;
            // With 0.75 values per pixel, a drag of 40 pixels changes the value by 30, counted
            // from the value at the press.
            int delta = int(float(d) * s->values_per_pixel);
            s->value = s->reversed ? s->press_value - delta : s->press_value + delta;
        } else if (s->track >= 2 && s->max > 0) {
            float r, d;
            if (s->expanded) {
                r = float(s->expanded->xsize - 2 * wm->interval);
                int half = std::max(1, wm->control_size / 2);
                // Named values need not use the whole popup width: each takes at most half a
                // control_size. Four names (max 3) with a control_size of 32 give a range of 16 *
                // 4 = 64 pixels.
                if (s->values && r / float(half) > float(s->max + 1)) r = float(half * (s->max + 1));
                // In the popup both directions count: right and up raise the value, left and down
                // lower it, because y grows downward.
                d = float((x - s->press_x) - (y - s->press_y));
            } else {
                r = float(s->track - 1);
                d = float(x - s->press_x);
            }
            // The drag is added to the curved position, not to the value, so the end of the fill
            // follows the pointer. On a linear bar with max 100, pressed at 50 and with r = 200,
            // moving 50 pixels gives 0.5 + 0.25 = 0.75 and the value 75.
            float p = scrollbar_curve(float(s->press_value) / float(s->max), s->flags) + d / r;
            s->value = int(scrollbar_curve_inverse(std::max(0.0f, std::min(1.0f, p)), s->flags) * float(s->max));
        }
    }
    s->value = clamp_value(s, s->value);
    redraw(s, wm);
    // A normal bar reports each left-button event that gets here; a compact one only those that
    // changed the value.
    if (!s->compact || s->value != old) invoke_window_action(win);
}

// The number window: created once, brought to the top while it exists.
// Escape closes it as Cancel does.
void open_number_window(scrollbar_data* s, window_manager* wm) {
    if (!s->number_window) {
        // The bar's record is passed as host data, from which the window's EV_INIT takes it.
        s->number_window = new_decorated_window_with_data(s->name, wm->normal_window_xsize,
                                                          wm->normal_window_ysize, wm->c_dlg, wm->root, s,
                                                          scrollbar_value_popup_handler, DECOR_ESC_CLOSES, wm);
        if (!s->number_window) return;
    }
    show_window(s->number_window);
    move_window_to_top(s->number_window);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

// One typed value, reported as a whole edit.
void set_typed_value(scrollbar_data* s, int value, window_manager* wm) {
    // Expects the bar's own value, with show_offset already subtracted.
    s->value = clamp_value(s, value);
    s->press_mods = 0;
    open_edit(s);
    redraw(s, wm);
    invoke_window_action(s->head.win);
    close_edit(s);
}

// Without a target function the result is always 0, so popup_bound then depends on max and offset
// alone.
uint64_t bar_target(const scrollbar_data* s) { return s->target_fn ? s->target_fn(s->target_data, s->head.win) : 0; }

// Whether the bar still edits what the number window was opened for.
bool popup_bound(const scrollbar_value_popup_data* p) {
    const scrollbar_data* s = p->bar;
    return s->max == p->max_at_open && s->show_offset == p->offset_at_open && bar_target(s) == p->target;
}

// Shared end of OK and Cancel. The record p lives in the removed window's data, so neither this
// function nor its callers may use p after the removal.
void remove_number_window(scrollbar_value_popup_data* p, window_manager* wm) {
    // The inner window's EV_CLOSE clears the bar's pointer.
    if (window* frame = p->bar->number_window) remove_window(frame, wm);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

window* popup_button(scrollbar_value_popup_data* p, int text, int x, window_action_handler action,
                     window_manager* wm) {
    const char* name = wm_get_text(text);
    int w = button_xsize_for_text(name, p->head.win->font, wm);
    window* b = new_window(name, x, 0, w, wm->text_ysize, wm->c_btn, p->head.win, button_handler, wm);
    if (!b) return nullptr;
    // Ties the button to the window's bottom, so it stays there when the height changes: with
    // height 100, interval 4 and text_ysize 20, it spans 76 to 96.
    set_window_controller(b, 1, wm, {CTL_PERCENT, 100, CTL_SUB, wm->interval + wm->text_ysize, CTL_END});
    set_window_controller(b, 3, wm, {CTL_PERCENT, 100, CTL_SUB, wm->interval, CTL_END});
    set_window_action_handler(b, action, p);
    return b;
}

void pen_up(scrollbar_data* s, window_event* ev, window_manager* wm) {
    window* win = s->head.win;
    if (ev->key & WM_BUTTON_LEFT) {
        // Cleared before the focus moves: EV_FOCUS_OUT with dragging still set would close the
        // edit before the last action below is reported.
        s->dragging = 0;
        remove_expanded(s, wm);
        set_focus_window(s->prev_focus, wm);
        draw_window(win, wm);
        // The final value is reported while the edit is still open, so the end handler comes after
        // it.
        invoke_window_action(win);
        close_edit(s);
    }
    int third = wm->control_size / 3;
    // A double click counts only close to the last press. With a control_size of 32 the pointer
    // must be less than 10 pixels away on both axes; the right button has no such limit.
    bool near_press = std::abs(control_x(win, ev) - s->press_x) < third && std::abs(control_y(win, ev) - s->press_y) < third;
    if ((ev->key & WM_BUTTON_RIGHT) || ((ev->flags & EVF_DOUBLE_CLICK) && near_press)) {
        // An owner's option handler takes precedence; the number window is offered only by compact
        // bars.
        if (s->option_handler) s->option_handler(s->option_data, win, s->value);
        else if (s->compact) open_number_window(s, wm);
    }
}

}  // namespace

// Maps a fraction of the range to a fraction of the track. 0 and 1 stay put and low values get
// more room: 0.5 becomes 0.75 with the quadratic flag and 0.875 with the cubic one. If both are
// set, quadratic wins.
float scrollbar_curve(float x, uint32_t flags) {
    if (flags & SCROLLBAR_FLAG_QUADRATIC) return 1.0f - (1.0f - x) * (1.0f - x);
    if (flags & SCROLLBAR_FLAG_CUBIC) return 1.0f - (1.0f - x) * (1.0f - x) * (1.0f - x);
    return x;
}

// Undoes scrollbar_curve and must keep in step with it, flag order included, because a drag goes
// through both: quadratic 0.75 comes back as 0.5.
float scrollbar_curve_inverse(float p, uint32_t flags) {
    if (flags & (SCROLLBAR_FLAG_QUADRATIC | SCROLLBAR_FLAG_CUBIC)) {
        float q = 1.0f - p;
        // From 1 upward the answer is the end of the range; this also keeps a negative number out
        // of the square root.
        if (q <= 0) return 1.0f;
        return 1.0f - ((flags & SCROLLBAR_FLAG_QUADRATIC) ? std::sqrt(q) : std::cbrt(q));
    }
    return p;
}

int scrollbar_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(scrollbar_data));
    if (control_without_data(ev)) return 0;
    window* win = ev->target;
    auto* s = static_cast<scrollbar_data*>(win->data);
    switch (ev->type) {
    case EV_INIT: {
        s->head = {win, CK_SCROLLBAR};
        win->flags |= WIN_DRAW_ALWAYS | WIN_AFTER_LAYOUT;
        win->has_controllers = 1;  // lays out its children after every layout pass, sized or not
        wm_next_control& n = wm->next;
        s->begin_handler = n.scrollbar_begin_handler;
        s->end_handler = n.scrollbar_end_handler;
        s->option_handler = n.scrollbar_option_handler;
        s->begin_data = n.scrollbar_begin_data;
        s->end_data = n.scrollbar_end_data;
        s->option_data = n.scrollbar_option_data;
        s->vertical = n.scrollbar_flags & SCROLLBAR_VERTICAL ? 1 : 0;
        s->reversed = n.scrollbar_flags & SCROLLBAR_REVERSED ? 1 : 0;
        s->compact = n.scrollbar_flags & SCROLLBAR_COMPACT ? 1 : 0;
        if (s->compact) win->font = wm->font_s;
        // The wm->next settings serve one window only. They are cleared once copied, so the next
        // bar does not inherit this one's handlers or flags.
        n.scrollbar_flags = 0;
        n.scrollbar_begin_handler = n.scrollbar_end_handler = n.scrollbar_option_handler = nullptr;
        n.scrollbar_begin_data = n.scrollbar_end_data = n.scrollbar_option_data = nullptr;
        s->separator = '/';
        s->step = 1;
        s->arrow1 = make_arrow(s, s->vertical ? '\x11' : '\x14', wm);
        s->arrow2 = make_arrow(s, s->vertical ? '\x12' : '\x13', wm);
        // The first arrow of a vertical bar subtracts and that of a horizontal bar, at its far
        // end, adds; the reversed flag swaps either.
        s->arrow1_adds = s->vertical ? s->reversed : !s->reversed;
        place_arrows(s, wm);
        return 0;
    }
    case EV_AFTER_LAYOUT:
        place_arrows(s, wm);
        return 0;
    case EV_DRAW:
        draw_bar(s, wm);
        return 1;
    case EV_POINTER_DOWN:
    case EV_POINTER_MOVE:
        if (!win->visible) return 0;
        pen(s, ev, wm);
        return 1;
    case EV_POINTER_UP:
        if (!win->visible) return 0;
        pen_up(s, ev, wm);
        return 1;
    case EV_FOCUS_IN:
        // Remembered so that pen_up can hand the focus back when the drag ends.
        s->prev_focus = wm->previous_focus;
        return 0;
    case EV_FOCUS_OUT:
        // Losing the focus in mid-drag ends the edit with the value reached so far, without
        // another action.
        if (s->dragging) {
            s->dragging = 0;
            remove_expanded(s, wm);
            close_edit(s);
        }
        return 0;
    case EV_CLOSE:
        tmem_free(s->name);
        tmem_free(s->values);
        tmem_free(s->value_text);
        s->name = s->values = s->value_text = nullptr;
        // The popup and the number window are children of the root, so they do not go with the bar
        // and would keep pointing to it.
        if (s->expanded) {
            remove_window(s->expanded, wm);
            s->expanded = nullptr;
        }
        // Removed while the bar's record still exists, because the number window's own EV_CLOSE
        // writes to it.
        if (s->number_window) remove_window(s->number_window, wm);
        s->number_window = nullptr;
        return 0;
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE:
        return 1;
    default:
        return 0;
    }
}

int scrollbar_expanded_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(control_head));
    if (control_without_data(ev)) return 0;
    window* win = ev->target;
    // This is the bar that open_expanded stored; if it is no scrollbar, only the background is
    // drawn.
    window* bar = static_cast<control_head*>(win->data)->win;
    scrollbar_data* s = bar_of(bar);
    switch (ev->type) {
    case EV_DRAW: {
        control_draw_lock lock(win, wm);
        draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
        if (!s) return 1;
        scrollbar_get_strings(bar);
        int m = wm->interval, w = win->xsize - 2 * m;
        uint16_t half = blend_colors_fixed(win->color, wm->c_2);
        draw_box(m, m, fill_length(s, s->value, w), win->ysize - 2 * m, half, wm);
        if (s->max > 0) draw_normal_sign(s, m + fill_length(s, s->normal_value, w), m, win->ysize - 2 * m, wm);
        // The soft edge of the normal mark can run past the fill area; repainting the right margin
        // covers it.
        draw_box(win->xsize - m, 0, m, win->ysize, win->color, wm);
        wm->draw_color = wm->c_3;
        if (s->shown_name) draw_string(s->shown_name, m, win->ysize / 2 - char_y_size(wm), wm);
        if (s->value_text) draw_string(s->value_text, m, win->ysize / 2, wm);
        return 1;
    }
    case EV_POINTER_DOWN:
    case EV_POINTER_MOVE:
        // Only hides the popup. The bar keeps its pointer and goes on using its width for the drag
        // until remove_expanded runs.
        set_window_hidden(win);
        recalc_regions(wm);
        return 1;
    default:
        return 0;
    }
}

// Refreshes shown_name and the value text and returns the latter. The buffer belongs to the bar
// and is rewritten on the next call, so callers must neither free it nor rely on it for long. A
// normal bar always gets an empty text.
const char* scrollbar_get_strings(window* win) {
    scrollbar_data* s = bar_of(win);
    if (!s) return "";
    s->shown_name = s->name;
    if (!s->value_text) s->value_text = static_cast<char*>(tmem_znew(SCROLLBAR_TEXT_SIZE));
    if (!s->value_text) return "";
    char* out = s->value_text;
    out[0] = 0;
    if (!s->compact) return out;
    char name[256];
    bool named = value_name(s, name);
    int shown = s->value + s->show_offset;
    // Mode 1 divides by max, so an empty range falls back to the plain form.
    int mode = s->max == 0 ? 0 : s->show_mode;
    if (mode <= 0 || mode > 3) {
        if (named)
            std::snprintf(out, SCROLLBAR_TEXT_SIZE, "%s", name);
        else
            std::snprintf(out, SCROLLBAR_TEXT_SIZE, "%d", shown);
        return out;
    }
    // Mode 2 puts the raw value in the brackets and mode 3 the shown one, both in hex: value 5
    // with offset 1 gives "6 (5)" in mode 2. A single digit equal in both forms is written once.
    int h = mode == 2 ? s->value : shown;
    if (mode == 1) {
        // Mode 1 scales the value to 0..32768, rounding up: 50 of 100 gives 16384, shown as "50
        // (4000)". The product needs 64 bits, since it leaves the int range from value 65536 on.
        int64_t q = (int64_t(s->value) * 32768 + s->max - 1) / s->max;
        h = int(std::min<int64_t>(q, 32768));
    }
    if (named)
        std::snprintf(out, SCROLLBAR_TEXT_SIZE, "%s (%x)", name, unsigned(h));
    else if (h == shown && h <= 9)
        std::snprintf(out, SCROLLBAR_TEXT_SIZE, "%d", shown);
    else
        std::snprintf(out, SCROLLBAR_TEXT_SIZE, "%d (%x)", shown, unsigned(h));
    return out;
}

int scrollbar_get_value(window* win) {
    scrollbar_data* s = bar_of(win);
    return s ? s->value : 0;
}

// Clamps against the present max, so a new max has to be set first. Nothing is drawn or reported.
void scrollbar_set_value(window* win, int value) {
    if (scrollbar_data* s = bar_of(win)) s->value = clamp_value(s, value);
}

// True during any open edit, so a held arrow counts as well as a drag.
bool scrollbar_is_dragged(window* win) {
    scrollbar_data* s = bar_of(win);
    return s && s->edit_open;
}

// For refreshing the bar from outside: a value the user is just changing is left alone.
void scrollbar_set_value_if_idle(window* win, int value) {
    scrollbar_data* s = bar_of(win);
    if (s && !s->edit_open) s->value = clamp_value(s, value);
}

// SCROLLBAR_KEEP leaves the value as it is, and a negative max, page or step leaves that field.
// The value is stored as given, without clamping to max.
void scrollbar_set_params(window* win, int value, int max, int page, int step) {
    scrollbar_data* s = bar_of(win);
    if (!s) return;
    if (value != SCROLLBAR_KEEP) s->value = value;
    if (max >= 0) s->max = max;
    if (page >= 0) s->page = page;
    if (step >= 0) s->step = step;
}

int scrollbar_get_step(window* win) {
    scrollbar_data* s = bar_of(win);
    return s ? s->step : 0;
}

uint32_t scrollbar_get_flags(window* win) {
    scrollbar_data* s = bar_of(win);
    return s ? s->flags : 0;
}

void scrollbar_set_flags(window* win, uint32_t flags) {
    if (scrollbar_data* s = bar_of(win)) s->flags = flags;
}

// Sets where draw_normal_sign puts its mark; 0 means no mark.
void scrollbar_set_normal_value(window* win, int n) {
    if (scrollbar_data* s = bar_of(win)) s->normal_value = n;
}

// Affects only the number shown and typed, not the stored value. Changing it while the number
// window is open makes popup_bound false.
void scrollbar_set_show_offset(window* win, int n) {
    if (scrollbar_data* s = bar_of(win)) s->show_offset = n;
}

void scrollbar_set_show_mode(window* win, int mode) {
    if (scrollbar_data* s = bar_of(win)) s->show_mode = mode;
}

// Modifiers of the latest pointer or arrow input, for use inside the handlers; a typed value
// resets them to 0.
uint32_t scrollbar_get_press_flags(window* win) {
    scrollbar_data* s = bar_of(win);
    return s ? s->press_mods : 0;
}

// Lets an owner that reuses one bar for several things say which one it edits now. The number
// window compares the result with the one taken at its opening.
void scrollbar_set_target(window* win, scrollbar_target_fn fn, void* user_data) {
    scrollbar_data* s = bar_of(win);
    if (!s) return;
    s->target_fn = fn;
    s->target_data = user_data;
}

namespace {

// Copies text into an owned block, reusing it when it is large enough.
void keep_text(char** block, const char* text) {
    // A null text releases the block, so the field reads as not set.
    if (!text) {
        tmem_free(*block);
        *block = nullptr;
        return;
    }
    uint32_t need = uint32_t(std::strlen(text) + 1);
    if (!*block || tmem_get_size(*block) < need) {
        char* grown = static_cast<char*>(*block ? tmem_resize(*block, need) : tmem_new(need, "scrollbar text"));
        // If no memory is available, the block pointer is left unchanged and the new text is
        // dropped.
        if (!grown) return;
        *block = grown;
    }
    std::memcpy(*block, text, need);
}

}  // namespace

int scrollbar_compact_xsize(window* win, const char* text) {
    if (!win || !text) return 0;
    window_manager* wm = win->wm;
    // Both arrows are counted with the same length that place_arrows uses: a text 90 wide in a bar
    // 32 high, with a control_size of at least 29, needs 90 + 2 * 29 = 148.
    return font_string_x_size(text, win->font, wm) + 2 * compact_arrow_length(win->ysize, wm);
}

void scrollbar_set_name(window* win, const char* name) {
    if (scrollbar_data* s = bar_of(win)) keep_text(&s->name, name);
}

void scrollbar_set_values(window* win, const char* names, char separator) {
    scrollbar_data* s = bar_of(win);
    if (!s) return;
    keep_text(&s->values, names);
    s->separator = separator;
}

// Runs begin, action and end around the current value, for a value set by code that the owner
// should treat as a user's edit.
void scrollbar_report_change(window* win) {
    scrollbar_data* s = bar_of(win);
    if (!s) return;
    open_edit(s);
    invoke_window_action(win);
    close_edit(s);
}

int button_xsize_for_text(const char* text, int font, window_manager* wm) {
    return button_width_for_text(text, font, 0, wm);
}

// Draws a soft band centered on x, half a control_size to each side and strongest at x, over the
// full height of the window.
void draw_value_marker(window* win, int x) {
    if (!win) return;
    window_manager* wm = win->wm;
    int h = wm->control_size / 2;
    draw_hgradient(x - h, 0, h, win->ysize, wm->c_3, 0, 64, wm);
    draw_hgradient(x, 0, h, win->ysize, wm->c_3, 64, 0, wm);
}

int scrollbar_value_popup_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(scrollbar_value_popup_data));
    if (control_without_data(ev)) return 0;
    window* win = ev->target;
    auto* p = static_cast<scrollbar_value_popup_data*>(win->data);
    switch (ev->type) {
    case EV_INIT: {
        p->head = {win, CK_SCROLLBAR_NUMBER};
        p->bar = static_cast<scrollbar_data*>(win->host_data);
        if (!p->bar) return 0;
        scrollbar_data* s = p->bar;
        // What the bar edits at this moment: the value is what Cancel restores, and the other
        // three let popup_bound notice that the bar has moved on to something else.
        p->value_at_open = s->value;
        p->target = bar_target(s);
        p->max_at_open = s->max;
        p->offset_at_open = s->show_offset;
        int iv = wm->interval;
        wm->next.text_mode = TEXT_DECIMAL;
        // The field works in shown numbers: with max 99 and offset 1 it accepts 1 to 100.
        wm->next.text_min = s->show_offset;
        wm->next.text_max = s->max + s->show_offset;
        p->field = new_window("SBValue", iv, iv, 1, wm->slider_ysize, wm->c_txtback, win, text_handler, wm);
        if (p->field) {
            set_window_controller(p->field, 2, wm, {CTL_PERCENT, 100, CTL_SUB, iv, CTL_END});
            text_set_int(p->field, s->value + s->show_offset, wm);
            // Escape in the field is the window's Cancel.
            text_set_flags(p->field, text_get_flags(p->field) | TEXT_OPT_REPORT_ESCAPE);
            set_window_action_handler(p->field, scrollbar_value_popup_enter_handler, p);
        }
        p->ok = popup_button(p, 0, iv, scrollbar_value_popup_ok_handler, wm);
        int cancel_x = iv + (p->ok ? p->ok->xsize : 0) + wm->half_interval;
        p->cancel = popup_button(p, 2, cancel_x, scrollbar_value_popup_cancel_handler, wm);
        set_focus_window(p->field, wm);
        // Three intervals: above the field, between field and buttons, and below the buttons. With
        // interval 4, slider_ysize 32 and text_ysize 20 that makes 64.
        p->inner_ysize = 3 * iv + wm->slider_ysize + wm->text_ysize;
        // The field may narrow; the buttons stay whole.
        int buttons = cancel_x + (p->cancel ? p->cancel->xsize : 0) + iv;
        decorator_set_min_inner_size(win, buttons, p->inner_ysize);
        return 0;
    }
    case EV_SCREEN_RESIZE:
        if (!win->visible) return 0;
        [[fallthrough]];
    case EV_SHOW:
        resize_decorated_window(win, 0, p->inner_ysize);
        return 0;
    case EV_CLOSE:
        // Makes the next request create a fresh window instead of raising one that is gone.
        if (p->bar) p->bar->number_window = nullptr;
        return 0;
    case EV_DRAW:
        // A window drawn for a bar that edits something else by now goes
        // (not from inside the drawing: the request comes after it).
        if (p->bar && !p->closing && !popup_bound(p)) {
            // Set before the request is sent, so that repeated draws ask for the closing only
            // once.
            p->closing = 1;
            send_event(win, EV_CLOSE_REQUEST, wm);
        }
        return 0;
    case EV_CLOSE_REQUEST:
        scrollbar_value_popup_cancel_handler(p, win, wm);
        return 1;
    case EV_FOCUS_IN:
    case EV_FOCUS_OUT:
    case EV_POINTER_DOWN:
    case EV_POINTER_UP:
    case EV_POINTER_MOVE:
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE:
        return 1;
    case EV_KEY_DOWN:
        // Escape cancels; the keys the window does not use (shortcuts)
        // go on to the rest of the program.
        if (ev->key != KEY_ESCAPE) return 0;
        scrollbar_value_popup_cancel_handler(p, win, wm);
        return 1;
    default:
        return 0;
    }
}

// Applies the typed number and leaves the window open. The OK handler calls it too, passing its
// button, so the escape test first checks that the sender is the field.
int scrollbar_value_popup_enter_handler(void* user_data, window* field, window_manager* wm) {
    auto* p = static_cast<scrollbar_value_popup_data*>(user_data);
    if (!p->bar) return 0;
    if ((field == p->field && text_get_last_action(field) == TEXT_ESCAPE) || !popup_bound(p))
        return scrollbar_value_popup_cancel_handler(user_data, field, wm);
    // Turns the shown number back into the bar's own: 100 typed with offset 1 sets 99.
    set_typed_value(p->bar, text_get_int(p->field, wm) - p->bar->show_offset, wm);
    return 0;
}

int scrollbar_value_popup_ok_handler(void* user_data, window* button, window_manager* wm) {
    auto* p = static_cast<scrollbar_value_popup_data*>(user_data);
    if (!p->bar) return 0;
    // Tested here although the enter handler tests it as well: that one would cancel and remove
    // the window, and the removal below would then use a record that is gone.
    if (!popup_bound(p)) return scrollbar_value_popup_cancel_handler(user_data, button, wm);
    scrollbar_value_popup_enter_handler(user_data, button, wm);
    remove_number_window(p, wm);
    return 0;
}

int scrollbar_value_popup_cancel_handler(void* user_data, window*, window_manager* wm) {
    auto* p = static_cast<scrollbar_value_popup_data*>(user_data);
    if (!p->bar) return 0;
    // Enter may already have applied values, so the one from the opening is put back and reported
    // as an edit. This is skipped if the bar now edits something else, whose value must not be
    // overwritten.
    if (popup_bound(p) && p->bar->value != p->value_at_open) set_typed_value(p->bar, p->value_at_open, wm);
    remove_number_window(p, wm);
    return 0;
}
