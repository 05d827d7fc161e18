// The piano window: its handler, controls, strip arrangement, pointer
// input (keys, digit pad, brush editing), key repeat and the octave shared
// by all pianos.
#include "app/pattern_editor/piano.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/pattern_editor/pat_editor.h"
#include "app/pattern_editor/pat_entry.h"
#include "app/pattern_editor/draw_tbar.h"
#include "app/core/zintra_icons.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/controls/button.h"
#include "engine/controls/scrollbar.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"

namespace {

// Turns touches on the on-screen piano into keyboard events for the main window, and runs the
// controls around the keys. piano_handler takes the window events; pointer_event sends each touch
// to one of three paths: brush editing, the digit pad or the keys. Per-pointer arrays in
// piano_data remember what each finger began, so its release undoes the same thing. Controls are
// created once, hidden, and are placed and shown later from the wanted strip arrangement. The
// octave lives in the main window's data and is shared by the registered pianos, whose menus and
// drawing are refreshed together. Both timers carry the piano_data pointer, so piano_close must
// remove them.
constexpr unsigned kTextBrushMenu[3] = {ZT_LOAD_BRUSH, ZT_SAVE_BRUSH, ZT_KEYBOARD_SETTINGS};
constexpr uint32_t kEditBlinkMs = 500;
constexpr uint32_t kTouchFlags = 0x20;  // piano source
constexpr uint32_t kPreviewFlag = ZINTRA_KBD_NOT_RECORDED;

void redraw(window* win) {
    if (win && win->visible) draw_window(win, win->wm);
}

// Bits 10 to 14 of the event flags hold the pointer, so a finger's press and release carry the
// same bits. Pointer 3 gives 0xC00.
uint32_t pointer_bits(int pointer) { return (uint32_t(pointer) << 10) & 0x7C00; }

int generator(const piano_data* p) {
    zintra_engine* e = p->main ? p->main->engine : nullptr;
    // A negative last_generator, or a missing engine, falls back to module 0, since the result is
    // stored in an unsigned 16-bit field.
    return e ? std::max(0, e->last_generator) : 0;
}

void stop_repeat(piano_data* p, window_manager* wm) {
    // Timer ids count from 0 here, so -1 is the mark for no timer and must be restored after
    // removal.
    if (p->repeat_timer >= 0) remove_timer(p->repeat_timer, wm);
    p->repeat_timer = -1;
}

void start_repeat(piano_data* p, const zintra_kbd_event& ev, uint32_t key, window_manager* wm) {
    // One piano has a single repeat timer, so the newest key or digit replaces the one repeating
    // before.
    stop_repeat(p, wm);
    p->repeat_event = ev;
    p->repeat_key = key;
    uint32_t delay = uint32_t(std::max(wm->ar_d2, 1));
    // Holds the time the first repeat is due, not the time of the press; piano_key_repeat_handler
    // passes it on to work out the next period. The delay is kept at 1 ms or more.
    p->repeat_start = ttime_ms() + delay;
    p->repeat_timer = add_timer(piano_key_repeat_handler, p, delay, wm);
}

// One line per octave in ascending order, so an item's index equals its octave;
// piano_octave_menu_handler relies on this. The current one gets an '@', so octave 3 appears as
// "3@".
std::string octave_menu(int octave) {
    std::string s;
    for (int i = 0; i <= 9; i++) {
        if (i) s += '\n';
        s += char('0' + i);
        if (i == octave) s += '@';
    }
    return s;
}

void set_octave_menu(piano_data* p) {
    if (p && p->octave_menu_btn && p->main) {
        // The mark is part of the menu text, so the text has to be rebuilt on each octave change
        // along with the selected index.
        button_set_menu(p->octave_menu_btn, octave_menu(p->main->octave).c_str());
        button_set_selected(p->octave_menu_btn, p->main->octave);
    }
}

piano_data* piano_of(window* win) {
    // The handler comparison proves that the window's data really is a piano_data before the cast.
    return win && win->handler == piano_handler ? static_cast<piano_data*>(win->data) : nullptr;
}

// --------------------------------------------------------------- controls

window* make_control(piano_data* p, const char* name, int icon, uint32_t flags, uint16_t color, window_handler h,
                     window_manager* wm) {
    // Flags and icon are handed over through state that applies to the next window made, so they
    // must be set before new_window. An icon of -1 sets none.
    wm->next.button_flags = flags;
    if (icon >= 0) set_button_icon(icon, p->main_win);
    int cs = wm->control_size;
    window* b = new_window(name, 0, 0, cs, cs, color, p->win, h, wm);
    if (!b) return nullptr;
    // Controls start hidden and without a position: place_controls positions them and
    // piano_layout_strip reveals them.
    b->flags |= WIN_HIDDEN;
    return b;
}

void make_controls(piano_data* p, window_manager* wm) {
    window* win = p->win;
    uint16_t parent = win->color;
    constexpr uint32_t bare = BUTTON_NO_FRAME | BUTTON_PARENT_BG;
    p->octave_menu_btn = make_control(p, zintra_get_text(ZT_SELECT_OCTAVE), 9, BUTTON_NO_FRAME, wm->c_btn,
                                      button_handler, wm);
    set_window_action_handler(p->octave_menu_btn, piano_octave_menu_handler, p);
    p->octave_down_btn = make_control(p, "-", 25, BUTTON_NO_FRAME | BUTTON_AUTO_REPEAT, wm->c_btn, button_handler, wm);
    p->octave_up_btn = make_control(p, "+", 24, BUTTON_NO_FRAME | BUTTON_AUTO_REPEAT, wm->c_btn, button_handler, wm);
    for (window* b : {p->octave_down_btn, p->octave_up_btn})
        if (b) button_set_text_color(b, wm->c_2);
    set_window_action_handler(p->octave_down_btn, piano_octave_down_handler, p);
    set_window_action_handler(p->octave_up_btn, piano_octave_up_handler, p);

    // The scrollbar flags are put back to 0 right after creation so that they do not carry over to
    // the next scrollbar made.
    wm->next.scrollbar_flags = 4;
    p->velocity_bar = make_control(p, "PianoVel", -1, 0, wm->c_scroll, scrollbar_handler, wm);
    wm->next.scrollbar_flags = 0;
    if (p->velocity_bar) {
        scrollbar_set_params(p->velocity_bar, 128, 128, 1, 1);
        scrollbar_set_name(p->velocity_bar, "VV");
        set_window_action_handler(p->velocity_bar, piano_velocity_handler, p);
    }
    p->play_btn = make_control(p, "PianoPlay", 47, bare, parent, button_handler, wm);
    p->copy_evt_btn = make_control(p, "PianoBCopyEvt", 55, bare, parent, button_handler, wm);
    p->copy_line_btn = make_control(p, "PianoBCopyLine", 63, bare, parent, button_handler, wm);
    p->paste_btn = make_control(p, "PianoBPaste", 45, bare, parent, button_handler, wm);
    p->draw_btn = make_control(p, "PianoDraw", 56, bare, parent, button_handler, wm);
    p->brush_menu_btn = make_control(p, zintra_get_text(ZT_KEYBOARD_BRUSH), 0, bare, parent, button_handler, wm);
    // Unlike its neighbours this button does not take BUTTON_PARENT_BG, because
    // piano_edit_btn_handler shows the edit mode by changing the button's own color.
    p->edit_btn = make_control(p, "PianoEdit", 46, BUTTON_NO_FRAME, parent, button_handler, wm);

    // Playing and copying use separate press and release handlers, since they have a start and a
    // stop; the other strip buttons have a single action handler.
    button_set_press_handler(p->play_btn, piano_play_brush_handler, p);
    button_set_release_handler(p->play_btn, piano_stop_brush_handler, p);
    button_set_press_handler(p->copy_evt_btn, piano_brush_from_track_handler, p);
    button_set_release_handler(p->copy_evt_btn, piano_copy_evt_stop_handler, p);
    button_set_press_handler(p->copy_line_btn, piano_brush_from_line_handler, p);
    button_set_release_handler(p->copy_line_btn, piano_copy_line_stop_handler, p);
    set_window_action_handler(p->paste_btn, piano_draw_on_pat_handler, p);
    set_window_action_handler(p->draw_btn, piano_draw_tbar_handler, p);
    set_window_action_handler(p->edit_btn, piano_edit_btn_handler, p);
    set_window_action_handler(p->brush_menu_btn, piano_brush_menu, p);
    if (p->brush_menu_btn) {
        std::string items;
        for (unsigned t : kTextBrushMenu) items += std::string(items.empty() ? "" : "\n") + zintra_get_text(t);
        button_set_menu(p->brush_menu_btn, items.c_str());
    }
    set_octave_menu(p);
}

// The strip's buttons from right to left.
std::array<window*, 8> strip_buttons(const piano_data* p) {
    // The order here is the screen order used by place_controls. Entries may be null when a
    // control could not be made; put and show_if both skip those.
    return {p->brush_menu_btn, p->draw_btn, p->velocity_bar, p->play_btn,
            p->edit_btn,       p->paste_btn, p->copy_evt_btn, p->copy_line_btn};
}

void put(window* w, int x, int y, int xs, int ys) {
    if (!w) return;
    w->x = int16_t(x);
    w->y = int16_t(y);
    w->xsize = int16_t(std::max(xs, 0));
    w->ysize = int16_t(std::max(ys, 0));
}

// Positions the controls for the window's size (no visibility change).
void place_controls(piano_data* p, window_manager* wm) {
    int w = p->win->xsize, h = p->win->ysize, cs = wm->control_size;
    // The low three bits are the base arrangement; PIANO_STRIP_ON is masked off because positions
    // are the same whether or not the strip shows.
    int arr = p->strip_layout_wanted & 7;
    // The menu button shares the right edge with the down and up buttons. piano_layout_strip shows
    // either the menu or the pair, so the overlap is never visible.
    put(p->octave_menu_btn, w - cs, 0, cs, h);
    if (arr == 1) {
        put(p->octave_up_btn, w - cs, 0, cs, h);
        put(p->octave_down_btn, w - 2 * cs, 0, cs, h);
    } else {
        put(p->octave_up_btn, w - cs, 0, cs, h / 2);
        // Taking h - h / 2 gives the lower button the odd pixel: a height of 41 splits into 20 and
        // 21 with no gap.
        put(p->octave_down_btn, w - cs, h / 2, cs, h - h / 2);
    }
    int x = w - (arr == 1 ? 2 * cs : cs);
    for (window* b : strip_buttons(p)) {
        // The bar takes the width left over by seven strip buttons and one octave column, between
        // one and five control sizes. With w = 400 and cs = 40 it gets 80, and the leftmost button
        // then lands exactly at x = 0.
        int bw = b == p->velocity_bar ? std::clamp(w - 8 * cs, cs, 5 * cs) : cs;
        x -= bw;
        put(b, x, 0, bw, cs);
    }
}

void show_if(window* w, bool show, bool* changed) {
    if (!w) return;
    bool hidden = (w->flags & WIN_HIDDEN) != 0;
    // Leaves a control alone when it is already in the wanted state, so that changed reports real
    // changes and regions are not recalculated for nothing.
    if (show == !hidden) return;
    if (show) clear_window_hidden(w);
    else set_window_hidden(w);
    *changed = true;
}

// Shows the controls of the wanted arrangement (none over the digit pad).
bool piano_layout_strip(piano_data* p, bool pad) {
    // -1 stands for no controls at all. It is stored in strip_layout too, so the arrangement
    // differs from the wanted one when the pad goes away and piano_on_draw rebuilds it.
    int arr = pad ? -1 : p->strip_layout_wanted;
    bool changed = false;
    int base = arr & 7;
    bool strip = arr >= 0 && (arr & PIANO_STRIP_ON);
    show_if(p->octave_menu_btn, arr >= 0 && base == 0, &changed);
    show_if(p->octave_down_btn, arr >= 0 && base != 0, &changed);
    show_if(p->octave_up_btn, arr >= 0 && base != 0, &changed);
    for (window* b : strip_buttons(p)) show_if(b, strip, &changed);
    p->strip_layout = arr;
    p->buttons_shown = arr >= 0;
    return changed;
}

// ------------------------------------------------------------- pointers

void send(piano_data* p, zintra_kbd_event* k, int code = PAT_KEY_NONE) {
    // Notes played in a file preview are marked here so that they are not recorded; key and pad
    // touches both pass through this function.
    if (p->is_preview) k->flags |= kPreviewFlag;
    send_kbd_event(p->main_win, k, code, 0);
}

void key_touch(piano_data* p, int ptr, int type, int x, int y, uint32_t time, window_manager* wm) {
    // Press and move share the lower half of this function, so sliding onto a new key acts like
    // pressing it. In the Free layout the values are pitches rather than notes and the events
    // carry 0x100.
    bool free_pitch = p->set.layout == PIANO_FREE;
    if (type == EV_POINTER_UP) {
        // A press that hit no key has nothing to release.
        if (p->touch_state[ptr] == PIANO_TOUCH_KEY && p->touch_note[ptr] != PIANO_NONE) {
            zintra_kbd_event k{};
            k.velocity = 128;
            k.module = uint16_t(generator(p));
            k.time = time;
            // The release names the note last hit, not the point where the finger lifts, so a
            // finger that slid off the keys still ends its note.
            k.note = p->touch_note[ptr];
            k.flags = pointer_bits(ptr) + kTouchFlags + (free_pitch ? 0x100 : 0);
            send(p, &k);
        }
        p->touch_note[ptr] = p->touch_sent[ptr] = PIANO_NONE;
        p->touch_state[ptr] = PIANO_TOUCH_NONE;
        stop_repeat(p, wm);
        return;
    }
    uint32_t hit = piano_hit(p, x, y, p->win->xsize, p->win->ysize, wm);
    // Moving off the keys changes nothing: the last note keeps sounding until the finger reaches
    // another key or lifts.
    if (hit == PIANO_NONE) return;
    p->touch_state[ptr] = PIANO_TOUCH_KEY;
    p->touch_note[ptr] = hit;
    // Moves within the same key stop here; without this each move event would send the note again.
    if (hit == p->touch_sent[ptr]) return;
    uint32_t prev = p->touch_sent[ptr];
    p->touch_sent[ptr] = hit;
    // With fixed keys the old note must be released before the next one starts, or it would be
    // left sounding. In the Free layout the new pitch is sent under the same pointer with no
    // release between.
    if (!free_pitch && prev != PIANO_NONE) {
        zintra_kbd_event off{};
        off.note = prev;
        off.time = time;
        off.flags = pointer_bits(ptr) + kTouchFlags;
        send(p, &off);
    }
    zintra_kbd_event k{};
    k.velocity = 128;
    k.module = uint16_t(generator(p));
    k.time = time;
    k.note = hit;
    k.flags = pointer_bits(ptr) + (free_pitch ? 0x121u : 0x23u);
    send(p, &k);
    // Held notes repeat just while the pattern is being edited, and not in previews. Key code 0 is
    // passed because a note event needs no character.
    if (p->set.auto_repeat && get_edit_state(p->main_win) && !p->is_preview) start_repeat(p, k, 0, wm);
}

// Yields the character a computer keyboard would give: 7 becomes '7', 10 becomes 'a' and 15
// becomes 'f'.
uint32_t digit_key(int digit) { return uint32_t(digit < 10 ? '0' + digit : 'a' + digit - 10); }

void pad_touch(piano_data* p, const piano_pad& pad, int ptr, int type, int x, int y, uint32_t time,
               window_manager* wm) {
    int w = p->win->xsize, h = p->win->ysize;
    if (type == EV_POINTER_UP) {
        p->touch_state[ptr] = PIANO_TOUCH_NONE;
        // Digits are entered by the first pointer alone; for other fingers just the touch state is
        // kept.
        if (ptr != 0) return;
        int digit = piano_pad_hit(pad, x, y, w, h);
        // The digit is sent on release, and it is the one under the finger at that moment, so
        // sliding before lifting corrects a wrong press. Lifting outside the digits enters
        // nothing.
        if (digit >= 0 && p->pad_digit >= 0) {
            zintra_kbd_event k{};
            k.velocity = 128;
            k.module = uint16_t(generator(p));
            k.time = time;
            k.flags = 0x21;
            send(p, &k, int(digit_key(digit)));
        }
        p->pad_digit = p->pad_repeat_digit = -1;
        stop_repeat(p, wm);
        return;
    }
    p->touch_state[ptr] = PIANO_TOUCH_PAD;
    p->pad_digit = -1;
    if (ptr != 0) return;
    int digit = piano_pad_hit(pad, x, y, w, h);
    p->pad_digit = digit;
    p->pad_preview_x = x;
    if (!p->set.auto_repeat) return;
    if (digit < 0) {
        p->pad_repeat_digit = -1;
        stop_repeat(p, wm);
    } else if (digit != p->pad_repeat_digit) {
        p->pad_repeat_digit = digit;
        zintra_kbd_event k{};
        k.velocity = 128;
        k.module = uint16_t(generator(p));
        k.flags = 0x21;
        start_repeat(p, k, digit_key(digit), wm);
    }
}

// The brush track whose first-line event lies nearest to the hit (at most
// 255 pitch units away), or -1.
int nearest_track(const piano_data* p, const zintra_brush& b, uint32_t hit) {
    if (!b.events || b.lines < 1) return -1;
    bool free_pitch = p->set.layout == PIANO_FREE;
    int best = -1;
    // Starting at 256 with a strict comparison means that an event a full semitone away does not
    // match. On equal distances the lower track wins.
    int64_t best_d = 256;
    int64_t h = hit;
    for (int t = 0; t < b.tracks; t++) {
        const zintra_pattern_event& ev = *brush_event(&b, 0, t);
        int64_t dist;
        // Pitches fall by 256 per semitone, and event notes count from 1 while keys count from 0.
        // Key 60 and event note 61 both give pitch 15232, so with fixed keys a set-pitch event of
        // 15300 lies 68 units from key 60 and matches.
        if (ev.note >= 1 && ev.note <= 127)
            dist = free_pitch ? std::llabs(h - (30848 - 256 * int64_t(ev.note))) : 256 * std::llabs(h - (ev.note - 1));
        else if (ev.note == PAT_NOTE_SET_PITCH)
            dist = free_pitch ? std::llabs(h - ev.value) : std::llabs(30592 - 256 * h - ev.value);
        else
            continue;
        if (dist < best_d) {
            best_d = dist;
            best = t;
        }
    }
    return best;
}

void brush_touch(piano_data* p, int ptr, int type, int x, int y, window_manager* wm) {
    zintra_brush& b = p->main->brush;
    int8_t& st = p->touch_state[ptr];
    if (type == EV_POINTER_DOWN) {
        p->touch_bend[ptr] = 0;
        p->touch_start_x[ptr] = x;
        zintra_brush_free(p->touch_brush[ptr]);
        // The finger plays its own copy while it drags; the shared brush is transposed once, on
        // release. The copy kept from an earlier touch is freed first.
        p->touch_brush[ptr] = zintra_brush_clone2(&b);
        if (!p->touch_brush[ptr]) return;
        uint32_t hit = piano_hit(p, x, y, p->win->xsize, p->win->ysize, wm);
        int t = hit == PIANO_NONE ? -1 : nearest_track(p, b, hit);
        if (t >= 0) {
            // Several fingers may each hold a track, but not while the brush plays or is held as a
            // whole. The whole-brush touch below is stricter and needs all flags clear.
            if (!(b.flags & (BRUSH_PLAYS | BRUSH_TOUCH_ALL))) {
                st = int8_t(PIANO_TOUCH_TRACK + t);
                b.flags |= brush_pointer_flag(ptr);
                zintra_brush_playstop(p->touch_brush[ptr], p->main_win, 1, t, 0, 0, 0);
            }
        } else if (!b.flags) {
            st = PIANO_TOUCH_BRUSH;
            b.flags |= BRUSH_TOUCH_ALL;
            zintra_brush_playstop(p->touch_brush[ptr], p->main_win, 1, -1, 0, 0, 0);
        }
        return;
    }
    bool whole = st == PIANO_TOUCH_BRUSH;
    int track = st >= PIANO_TOUCH_TRACK ? st - PIANO_TOUCH_TRACK : -1;
    zintra_brush* copy = p->touch_brush[ptr];
    if (type == EV_POINTER_MOVE) {
        if ((!whole && track < 0) || !copy) return;
        // One octave width of travel equals 3072 units, or 12 semitones of 256. With an octave 420
        // pixels wide, moving 35 pixels gives 256, one semitone. The 64-bit product avoids
        // overflow and the max avoids division by zero.
        int bend = int(int64_t(x - p->touch_start_x[ptr]) * 3072 / std::max(p->octave_width, 1));
        // Layouts with fixed keys can only hold whole semitones, so the bend is brought to a
        // multiple of 256.
        if (p->set.layout != PIANO_FREE) bend = zintra_brush_semitones(bend) * 256;
        // Replays only when the bend has changed; the call needs both the new and the previous
        // bend, so touch_bend is updated after it.
        if (bend != p->touch_bend[ptr]) {
            zintra_brush_playstop(copy, p->main_win, 1, whole ? -1 : track, bend, p->touch_bend[ptr], 1);
            p->touch_bend[ptr] = bend;
        }
        return;
    }
    // Release.
    int bend = p->touch_bend[ptr];
    // Skipped when the press started nothing, so a touch refused because of the flags neither
    // transposes the brush nor clears another finger's flag.
    if (whole || track >= 0) {
        if (copy) zintra_brush_playstop(copy, p->main_win, 0, whole ? -1 : track, bend, bend, 0);
        zintra_brush_transpose(&b, whole ? -1 : track, bend);
        b.flags &= whole ? ~BRUSH_TOUCH_ALL : ~brush_pointer_flag(ptr);
    }
    zintra_brush_free(copy);
    p->touch_brush[ptr] = nullptr;
    p->touch_bend[ptr] = 0;
    st = PIANO_TOUCH_NONE;
    stop_repeat(p, wm);
}

int pointer_event(piano_data* p, window_event* ev, window_manager* wm) {
    if (!p->main || !check_zintra_win(p->main_win, "piano_handler")) return 0;
    int ptr = ev->scancode;
    if (ptr < 0 || ptr >= PIANO_POINTERS) return 0;
    int type = ev->type;
    // The second set of pointer events is folded into the first, so the code below handles three
    // types; the pointer index comes from scancode.
    if (type == EV_POINTER2_DOWN) type = EV_POINTER_DOWN;
    else if (type == EV_POINTER2_MOVE) type = EV_POINTER_MOVE;
    else if (type == EV_POINTER2_UP) type = EV_POINTER_UP;
    // Press and move need the left button held, which drops plain hovering. A release is refused
    // when its key names any other button.
    if (type == EV_POINTER_UP ? (ev->key & ~WM_BUTTON_LEFT) != 0 : !(ev->key & WM_BUTTON_LEFT)) return 0;
    int x = ev->x - p->win->screen_x, y = ev->y - p->win->screen_y;
    if (p->brush_edit) {
        brush_touch(p, ptr, type, x, y, wm);
    } else {
        piano_pad pad = piano_pad_of(p);
        // A touch that began on the pad stays with it until it lifts, even if the pad has gone in
        // the meantime, so its digit and repeat state get cleared.
        if (pad.keys || p->touch_state[ptr] == PIANO_TOUCH_PAD) pad_touch(p, pad, ptr, type, x, y, ev->time, wm);
        else key_touch(p, ptr, type, x, y, ev->time, wm);
    }
    redraw(p->win);
    return 1;
}

// ------------------------------------------------------------ lifecycle

int piano_init(window* win, piano_data* p, window_manager* wm) {
    p->win = win;
    p->main_win = static_cast<window*>(win->host_data);
    p->main = check_zintra_win(p->main_win, "piano_handler");
    win->flags |= WIN_AFTER_LAYOUT;
    p->is_preview = win->name && std::strcmp(win->name, "ppiano") == 0;
    // These fields use -1 for none, as 0 is a valid timer id, digit and arrangement. Fields not
    // set in this function, such as touch_brush and brush_edit, are taken to start as zero.
    p->strip_layout = p->blink_timer = p->repeat_timer = p->pad_digit = p->pad_repeat_digit = -1;
    p->set = piano_settings_read(win->name);
    for (int i = 0; i < PIANO_POINTERS; i++) {
        p->touch_state[i] = PIANO_TOUCH_NONE;
        p->touch_note[i] = p->touch_sent[i] = PIANO_NONE;
    }
    // Without a valid main window the piano gets no controls and is not registered; it can still
    // draw, but pointer_event ignores it.
    if (!p->main) return 0;
    piano_add_window(win, p->main_win);
    make_controls(p, wm);
    piano_calc_layout(p, win->xsize, win->ysize, wm);
    return 0;
}

void piano_close(piano_data* p, window_manager* wm) {
    // Leaves the shared list first, so that later octave changes do not reach a window that is
    // gone.
    if (p->main) piano_remove_window(p->win, p->main_win);
    stop_repeat(p, wm);
    for (zintra_brush*& b : p->touch_brush) {
        zintra_brush_free(b);
        b = nullptr;
    }
    if (p->blink_timer >= 0) remove_timer(p->blink_timer, wm);
    p->blink_timer = -1;
}

void piano_on_draw(piano_data* p, window_manager* wm) {
    window* win = p->win;
    piano_pad pad = piano_pad_of(p);
    bool want_pad = pad.keys != 0;
    // Over the pad, work is needed only while buttons still show; otherwise when the arrangement
    // changed or the buttons were hidden. Other redraws skip the placement.
    if (p->main && (want_pad ? p->buttons_shown : (p->strip_layout_wanted != p->strip_layout || !p->buttons_shown))) {
        // Positions are set before visibility, so a control appears at its place for the current
        // size, and the regions are recalculated before any drawing starts.
        place_controls(p, wm);
        if (piano_layout_strip(p, want_pad)) recalc_regions(wm);
    }
    if (p->strip_shown && p->velocity_bar && p->main && p->main->engine && p->main->engine->kbd)
        scrollbar_set_value_if_idle(p->velocity_bar, int(std::min<uint32_t>(p->main->engine->kbd->velocity_scale, 128)));
    wbd_lock(win, wm);
    piano_draw(p, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
}

}  // namespace

int piano_handler(window_event* ev, window_manager* wm) {
    // Answered before the target is looked at, because the window's data block is only allocated
    // once its size is known.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(piano_data));
    window* win = ev->target;
    auto* p = win ? static_cast<piano_data*>(win->data) : nullptr;
    if (!p) return 0;
    switch (ev->type) {
    case EV_INIT: return piano_init(win, p, wm);
    case EV_CLOSE: piano_close(p, wm); return 0;
    case EV_AFTER_LAYOUT:
        piano_calc_layout(p, win->xsize, win->ysize, wm);
        if (p->main) place_controls(p, wm);
        return 0;
    case EV_DRAW: piano_on_draw(p, wm); return 1;
    case EV_FOCUS_OUT:
        // Only the pending digit and the repeat are dropped. touch_note stays, so a later pointer
        // release can still end its note.
        p->pad_digit = p->pad_repeat_digit = -1;
        stop_repeat(p, wm);
        return 0;
    case EV_POINTER_DOWN:
    case EV_POINTER_MOVE:
    case EV_POINTER_UP:
    case EV_POINTER2_DOWN:
    case EV_POINTER2_MOVE:
    case EV_POINTER2_UP: return pointer_event(p, ev, wm);
    case PIANO_EVENT_STRIP: piano_toggle_strip(p); return 1;
    default: return 0;
    }
}

void piano_toggle_strip(piano_data* p) {
    if (!p || !p->win) return;
    window_manager* wm = p->win->wm;
    p->strip_wanted = !p->strip_wanted;
    // Clearing the flags releases any play or touch state left on the brush, which would otherwise
    // keep brush_touch from starting a new touch.
    if (p->main) p->main->brush.flags = 0;
    // The layout must be computed before the redraw: piano_on_draw compares the wanted arrangement
    // with the shown one and moves the controls then.
    piano_calc_layout(p, p->win->xsize, p->win->ysize, wm);
    recalc_regions(wm);
    redraw(p->win);
}

// ------------------------------------------------------------- timers

int piano_key_repeat_handler(void* user_data, wm_timer* timer, window_manager* wm) {
    auto* p = static_cast<piano_data*>(user_data);
    if (!p || !p->main) return 0;
    // Works on a copy so that the stored event stays as it was for the next repeat; the time of
    // the original press is dropped.
    zintra_kbd_event k = p->repeat_event;
    k.time = 0;
    send_kbd_event(p->main_win, &k, int(p->repeat_key), 0);
    key_repeat_period(timer, p->repeat_start, wm);
    return 0;
}

int piano_edit_timer(void* user_data, wm_timer*, window_manager*) {
    auto* p = static_cast<piano_data*>(user_data);
    if (!p) return 0;
    p->blink_phase++;
    redraw(p->win);
    return 0;
}

int piano_edit_btn_handler(void* user_data, window* btn, window_manager* wm) {
    auto* p = static_cast<piano_data*>(user_data);
    if (!p || !p->main) return 0;
    p->brush_edit = !p->brush_edit;
    if (p->brush_edit) {
        if (btn) btn->color = blend_colors(wm->c_btn, wm->c_sel, 90);
        // The check keeps a second blink timer from being started, as only one id is stored and
        // the other could not be removed.
        if (p->blink_timer < 0) p->blink_timer = add_timer(piano_edit_timer, p, kEditBlinkMs, wm);
        p->blink_phase = 1;
    } else {
        if (btn) btn->color = p->win->color;
        if (p->blink_timer >= 0) remove_timer(p->blink_timer, wm);
        p->blink_timer = -1;
        p->blink_phase = 0;
    }
    redraw(p->win);
    return 0;
}

int piano_velocity_handler(void* user_data, window* bar, window_manager*) {
    auto* p = static_cast<piano_data*>(user_data);
    if (!p || !p->main || !p->main->engine || !p->main->engine->kbd) return 0;
    // The value is limited to 0..128, the same range piano_on_draw uses when it writes the scale
    // back to the bar.
    p->main->engine->kbd->velocity_scale = uint32_t(std::clamp(scrollbar_get_value(bar), 0, 128));
    return 0;
}

int piano_draw_tbar_handler(void* user_data, window*, window_manager*) {
    auto* p = static_cast<piano_data*>(user_data);
    if (p && p->main) draw_tbar_toggle(p->main_win);
    return 0;
}

// -------------------------------------------------------------- octave

void piano_add_window(window* win, window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "piano_add_window");
    // A window already listed is not added twice. When no slot is free the window stays unlisted
    // and misses the shared octave updates and redraws.
    if (!d || !win) return;
    for (window*& slot : d->pianos)
        if (slot == win) return;
    for (window*& slot : d->pianos)
        if (!slot) {
            slot = win;
            return;
        }
}

void piano_remove_window(window* win, window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "piano_remove_window");
    if (!d) return;
    for (window*& slot : d->pianos)
        if (slot == win) slot = nullptr;
}

void piano_redraw_all(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "piano_redraw_all");
    if (!d) return;
    for (window* w : d->pianos) redraw(w);
}

void piano_menu_set_octave_for_all(window* main_win, int redraw_pianos) {
    zintra_win_data* d = check_zintra_win(main_win, "piano_menu_set_octave_for_all");
    if (!d) return;
    for (window* w : d->pianos) set_octave_menu(piano_of(w));
    if (redraw_pianos) piano_redraw_all(main_win);
}

int piano_set_octave(window* main_win, int value, int relative, int redraw_pianos) {
    zintra_win_data* d = check_zintra_win(main_win, "piano_set_octave");
    if (!d) return 0;
    // A relative step stops at the ends: 1 up from octave 9 stays 9 and returns 0 as unchanged. An
    // absolute value outside 0..9 is refused, not clamped.
    int v = relative ? std::clamp(d->octave + value, 0, 9) : value;
    if (v < 0 || v > 9 || v == d->octave) return 0;
    d->octave = v;
    tconfig_set_int_or_remove("octave", v, 3, nullptr);
    // Redrawing is switched off in this call so that the pianos are drawn once, by the line below,
    // and only if asked for.
    piano_menu_set_octave_for_all(main_win, 0);
    if (redraw_pianos) piano_redraw_all(main_win);
    return 1;
}

int piano_octave_down_handler(void* user_data, window*, window_manager*) {
    auto* p = static_cast<piano_data*>(user_data);
    if (!p || !p->main) return 0;
    // The step is made without drawing and the pianos are redrawn afterwards, so they are
    // refreshed once even at the end of the range.
    piano_set_octave(p->main_win, -1, 1, 0);
    piano_redraw_all(p->main_win);
    return 0;
}

int piano_octave_up_handler(void* user_data, window*, window_manager*) {
    auto* p = static_cast<piano_data*>(user_data);
    if (!p || !p->main) return 0;
    piano_set_octave(p->main_win, 1, 1, 0);
    piano_redraw_all(p->main_win);
    return 0;
}

int piano_octave_menu_handler(void* user_data, window* btn, window_manager*) {
    auto* p = static_cast<piano_data*>(user_data);
    if (!p || !p->main || !btn) return 0;
    int n = btn->result;
    // The chosen item's index is the octave itself; any other result leaves the octave as it was.
    if (n >= 0 && n <= 9) piano_set_octave(p->main_win, n, 0, 0);
    piano_redraw_all(p->main_win);
    return 0;
}
