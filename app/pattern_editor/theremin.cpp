// The touch theremin window.
#include "app/pattern_editor/theremin.h"

#include <algorithm>
#include <cstdio>

#include "app/pattern_editor/pat_editor.h"
#include "app/pattern_editor/pat_entry.h"
#include "app/pattern_editor/pat_selection.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/controls/button.h"
#include "engine/controls/decor.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tconfig.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "synth/project/zintra.h"

namespace {

// Plays notes by touch: the horizontal position sets the pitch and the height sets the velocity.
// theremin_handler passes presses and moves to play and lifts to release, and the pointer's number
// travels in the event flags, which keeps simultaneous notes apart. Two scrollbars hold the octave
// count and the first octave; the drawn grid and theremin_pitch both use them, so lines and sound
// agree. play remembers the last pitch and velocity, which a release with Shift writes into the
// pattern. Escape and the close button only hide the window, while EV_CLOSE saves the settings.
constexpr int WT_CLOSE = 10;
constexpr uint32_t THEREMIN_DECOR = DECOR_ESC_CLOSES;
constexpr uint32_t THEREMIN_DECOR_TOUCH = DECOR_ESC_CLOSES | DECOR_MAXIMIZED | DECOR_MAX_NO_EDGES;
constexpr uint32_t KBD_THEREMIN = uint32_t(PAT_SRC_THEREMIN) << PAT_KBD_SOURCE_SHIFT;  // 0x40
// Marks the note field of the keyboard event as a pitch value instead of a note number.
constexpr uint32_t KBD_PITCH = 0x100;
constexpr int GRID_TINT = 36;  // c_3's share of a semitone line, of 256
constexpr char NOTE_LETTERS[] = "CcDdEFfGgAaB";

// Comparing the handler first makes the cast valid: a window of another kind gives null instead of
// foreign data.
theremin_data* data_of(window* win) {
    return win && win->handler == theremin_handler ? static_cast<theremin_data*>(win->data) : nullptr;
}

// The bar counts from 0, so its value 3 means 4 octaves. Without a bar the count is 1, which keeps
// the division in draw away from zero.
int octaves_of(const theremin_data* t) { return t->octaves_bar ? scrollbar_get_value(t->octaves_bar) + 1 : 1; }
int first_octave_of(const theremin_data* t) {
    return t->first_octave_bar ? scrollbar_get_value(t->first_octave_bar) : 0;
}

// The pointer number goes into bits 10 to 14, so pointer 3 gives 0xC00 and, with the source and
// pitch flags, 0xD40. A note is switched off with the same number it was started with.
uint32_t pointer_flags(int pointer) { return (uint32_t(pointer) << 10 & 0x7C00) | KBD_THEREMIN | KBD_PITCH; }

void send(theremin_data* t, uint32_t note, int velocity, int module, uint32_t flags, uint32_t time) {
    zintra_kbd_event k{};
    k.note = note;
    k.velocity = uint8_t(velocity);
    k.module = uint16_t(module);
    k.flags = flags;
    k.time = time;
    send_kbd_event(t->main_window, &k, PAT_KEY_NONE, 0);
}

// The engine's current generator module, or -1.
int current_generator(const theremin_data* t) {
    zintra_engine* e = t->win_data ? t->win_data->engine : nullptr;
    return e ? e->last_generator : -1;
}

// Without ZINTRA_KBD_ON the event ends the pointer's note. The module is raised to 0 because -1
// would turn into 65535 in the 16-bit field.
void note_off(theremin_data* t, int pointer, uint32_t time) {
    send(t, 0, 0, std::max(0, current_generator(t)), pointer_flags(pointer), time);
}

// Serves presses and moves alike: a move sends another ON event for the same pointer with the new
// pitch. Without a current generator nothing is sent, and the last pitch and velocity stay as they
// were.
void play(theremin_data* t, const window_event* ev) {
    int module = current_generator(t);
    if (module < 0) return;
    window* w = t->win;
    int i = w->wm->interval;
    // Event coordinates are relative to the screen, so the window's position is taken off before
    // the conversion.
    t->last_pitch = uint16_t(theremin_pitch(ev->x - w->screen_x, w->xsize, octaves_of(t), first_octave_of(t)));
    t->last_velocity = uint8_t(theremin_velocity(ev->y - w->screen_y, w->ysize, t->top_height, i));
    send(t, t->last_pitch, t->last_velocity, module, pointer_flags(ev->scancode) | ZINTRA_KBD_ON, ev->time);
}

// Shift release: the last pitch as one set-pitch event at the pattern
// cursor, one undo step.  Only with the cursor inside the pattern.
void write_set_pitch(theremin_data* t) {
    int module = current_generator(t);
    if (module < 0 || !t->win_data || !t->win_data->engine) return;
    int slot = -1, track = 0, line = 0;
    zintra_pattern* p = nullptr;
    get_pat_editor_info(&slot, &p, &track, &line, t->main_window);
    if (!p || track < 0 || line < 0 || track >= p->tracks || line >= p->lines) return;
    zintra_pattern_event cell{};
    cell.note = uint8_t(PAT_NOTE_SET_PITCH);
    // Velocity and module are stored one higher than their value, so velocity 0 to 128 becomes 1
    // to 129 and stays distinct from an empty 0.
    cell.velocity = uint8_t(t->last_velocity + 1);
    cell.module = uint16_t(module + 1);
    cell.value = t->last_pitch;
    undo_action a{};
    create_pat_action(&a, slot, 0, t->main_window);
    uint8_t b[8];
    zintra_pattern_event_pack(cell, b);
    // The packed event is 8 bytes long and travels in the action's two 32-bit parameters, the low
    // half in p2.
    a.p2 = int32_t(tbytes_get_le32(b));
    a.p3 = int32_t(tbytes_get_le32(b + 4));
    undo_manager* u = &t->win_data->engine->undo;
    undo_add_action(&a, u);
    // Closes the undo level, so that the next edit becomes a step of its own.
    undo_next_level(u);
    if (window* body = pat_body_of(t->main_window) ? pat_body_of(t->main_window)->win : nullptr)
        draw_window(body, body->wm);
}

void release(theremin_data* t, const window_event* ev) {
    // The note ends first, whether or not Shift then writes its pitch; write_set_pitch reads the
    // values left by the last play.
    note_off(t, ev->scancode, ev->time);
    if (ev->flags & KEYMOD_SHIFT) write_set_pitch(t);
}

// Creates a scrollbar between two percentages of the window's width. Position and width given at
// creation are provisional, as the controllers set the edges; with left_pct at 0 the left edge
// stays at one interval. offset is added to the displayed value only, so the octave bar shows 1
// for its value 0.
window* new_bar(theremin_data* t, const char* name, unsigned caption, int value, int max, int normal, int offset,
                int left_pct, int right_pct, window_action_handler fn, window_manager* wm) {
    int i = wm->interval;
    wm->next.scrollbar_flags = SCROLLBAR_COMPACT;
    window* bar = new_window(name, i, i, 1, t->top_height, wm->c_scroll, t->win, scrollbar_handler, wm);
    if (!bar) return nullptr;
    scrollbar_set_name(bar, zintra_get_text(caption));
    scrollbar_set_params(bar, value, max, 1, 1);
    scrollbar_set_show_offset(bar, offset);
    scrollbar_set_normal_value(bar, normal);
    set_window_action_handler(bar, fn, t);
    if (left_pct) set_window_controller(bar, 0, wm, {CTL_PERCENT, left_pct, CTL_END});
    set_window_controller(bar, 2, wm, {CTL_PERCENT, right_pct, CTL_SUB, i, CTL_END});
    show_window(bar);
    return bar;
}

void build(theremin_data* t, window_manager* wm) {
    int i = wm->interval;
    // Set before the bars are made, because new_bar takes its height from here. t->win has to be
    // set by then too.
    t->top_height = std::max(wm->control_size, wm->slider_ysize);
    t->last_velocity = 0;
    t->last_pitch = 0;
    t->octaves_bar = new_bar(t, "Octaves", ZT_OCTAVES, THEREMIN_OCTAVES_DEFAULT - 1, THEREMIN_OCTAVES_MAX - 1,
                             THEREMIN_OCTAVES_MAX - 1, 1, 0, 40, theremin_octaves_handler, wm);
    t->first_octave_bar = new_bar(t, "First octave", ZT_FIRST_OCTAVE, THEREMIN_FIRST_OCTAVE_DEFAULT,
                                  THEREMIN_FIRST_OCTAVE_MAX, THEREMIN_FIRST_OCTAVE_MAX, 0, 40, 80,
                                  theremin_redraw_handler, wm);
    theremin_settings s = theremin_read_settings(nullptr);
    if (t->octaves_bar) scrollbar_set_value(t->octaves_bar, s.octaves_value);
    if (t->first_octave_bar) scrollbar_set_value(t->first_octave_bar, s.first_octave);
    t->close_btn = new_window(wm_get_text(WT_CLOSE), i, i, 1, t->top_height, wm->c_btn, t->win, button_handler, wm);
    if (t->close_btn) {
        set_window_action_handler(t->close_btn, theremin_close_handler, t);
        set_window_controller(t->close_btn, 0, wm, {CTL_PERCENT, 80, CTL_END});
        set_window_controller(t->close_btn, 2, wm, {CTL_PERCENT, 100, CTL_SUB, i, CTL_END});
        show_window(t->close_btn);
    }
}

void draw(theremin_data* t, window_manager* wm) {
    window* w = t->win;
    int W = w->xsize, H = w->ysize, i = wm->interval, T = t->top_height;
    int n = octaves_of(t), f = first_octave_of(t);
    uint16_t semitone_color = blend_colors(w->color, wm->c_3, GRID_TINT);
    wbd_lock(w, wm);
    draw_box(0, 0, W, H, w->color, wm);
    // Width of one semitone, kept as a double so that rounding doesn't add up across the window.
    // With W = 960 and 4 octaves it is 20, and k = 13 lands at x = 260 as the C sharp of the
    // second octave shown.
    double step = double(W) / (12.0 * n);
    int text_h = char_y_size(wm);
    // The test for step > 0 ends the loop in a window of zero width, where k * step would never
    // reach W.
    for (int k = 0; step > 0 && k * step < W; k++) {
        int x = int(k * step);
        int octave = f + k / 12;
        bool c = k % 12 == 0;
        // The view can run past the highest first octave when several octaves are shown. Up there
        // the note labels are left out, and only the number at the bottom of each C remains.
        if (octave <= THEREMIN_FIRST_OCTAVE_MAX) {
            char label[4] = {NOTE_LETTERS[k % 12], char('0' + octave), 0, 0};
            // A label is drawn only if it fits between two lines, so in a narrow window the names
            // vanish and the octave numbers stay.
            if (step > string_x_size(label, wm)) {
                wm->draw_color = wm->c_2;
                draw_string(label, x + 1, T + 2 * i, wm);
            }
        }
        if (c) {
            char digit[12];
            std::snprintf(digit, sizeof digit, "%d", octave);
            wm->draw_color = wm->c_3;
            draw_string(digit, x + 1, H - i - text_h, wm);
        }
        // The line at the left edge is left out, and the others start below the bars, at the
        // height where the velocity reaches its maximum.
        if (x > 0) draw_line(x, T + 2 * i, x, H - 1, c ? wm->c_3 : semitone_color, wm);
    }
    wbd_draw(wm);
    wbd_unlock(wm);
}

void hide(theremin_data* t, window_manager* wm) {
    window* frame = t->win->parent ? t->win->parent : t->win;
    // Goes on only if the frame is the one recorded for the main window, because theremin_open
    // shows that frame again.
    if (!t->win_data || t->win_data->theremin_win != frame) return;
    // The focus moves away before the window is hidden: a theremin that had it then gets
    // EV_FOCUS_OUT, which ends its notes.
    set_focus_window(wm->root, wm);
    set_window_hidden(frame);
    recalc_regions(wm);
    if (wm->root) draw_window(wm->root, wm);
}

void save_settings(theremin_data* t) {
    if (!t->changed) return;
    // The octave count is stored as 1 and up, not as the bar's value; theremin_read_settings takes
    // the 1 off again.
    tconfig_set_int_value("th_oct", octaves_of(t), nullptr);
    tconfig_set_int_value("th_off", first_octave_of(t), nullptr);
    tconfig_save(nullptr);
}

bool is_left_pointer(const window_event* ev) {
    // The index limit matches the loop in EV_FOCUS_OUT, so a pointer that can start a note is also
    // one that gets silenced there.
    return (ev->key & WM_BUTTON_LEFT) && ev->scancode < THEREMIN_POINTERS;
}

}  // namespace

theremin_settings theremin_read_settings(tconfig_store* store) {
    theremin_settings s{THEREMIN_OCTAVES_DEFAULT - 1, THEREMIN_FIRST_OCTAVE_DEFAULT};
    // -1 stands for a missing entry. A count of 0 or less also falls back to the default, while a
    // value that is too large is cut to the maximum.
    int oct = tconfig_get_int_value("th_oct", -1, store);
    int off = tconfig_get_int_value("th_off", -1, store);
    if (oct > 0) s.octaves_value = std::min(oct, THEREMIN_OCTAVES_MAX) - 1;
    if (off >= 0) s.first_octave = std::min(off, THEREMIN_FIRST_OCTAVE_MAX);
    return s;
}

// A higher pitch has a smaller value, so the result falls from left to right. With 4 octaves
// across 800 pixels, x = 200 lies one octave above the left edge. A captured drag can bring x
// outside the window, and the clamp then holds the result in range. A width of 0 gives the pitch
// of the left edge.
int theremin_pitch(int x, int width, int octaves, int first_octave) {
    int64_t p = THEREMIN_TOP_PITCH - int64_t(THEREMIN_OCTAVE_PITCH) * first_octave;
    if (width > 0) p -= int64_t(x) * THEREMIN_OCTAVE_PITCH * octaves / width;
    return int(std::clamp<int64_t>(p, 0, THEREMIN_TOP_PITCH));
}

// Runs from 0 one interval above the bottom to 128 two intervals below the bars. With height 400,
// bars of 40 and an interval of 4 the span is 348: y = 48 gives 128, y = 222 gives 64 and y = 396
// gives 0. A window too low for any span plays at full velocity.
int theremin_velocity(int y, int height, int top_height, int interval) {
    int64_t span = int64_t(height) - top_height - 3 * int64_t(interval);
    if (span <= 0) return 128;
    int64_t v = 128 * (int64_t(height) - interval - y) / span;
    return int(std::clamp<int64_t>(v, 0, 128));
}

void theremin_open(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "theremin_open");
    if (!d) return;
    window_manager* wm = main_win->wm;
    // The window is made once and afterwards only shown again, since closing it through its button
    // or Escape just hides it.
    if (!d->theremin_win) {
        d->theremin_win = new_decorated_window_with_data(
            zintra_get_text(ZT_THEREMIN), wm->large_window_xsize, wm->large_window_ysize, wm->c_dlg, wm->root,
            main_win, theremin_handler, wm->touch_control ? THEREMIN_DECOR_TOUCH : THEREMIN_DECOR, wm);
        if (!d->theremin_win) return;
    }
    window* frame = d->theremin_win;
    show_decorated_window(frame, nullptr, wm);
}

int theremin_handler(window_event* ev, window_manager* wm) {
    // Answered before data_of, because the window has no data yet when its size is asked for.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(theremin_data));
    window* win = ev->target;
    theremin_data* t = data_of(win);
    if (!t) return 0;
    switch (ev->type) {
    case EV_INIT:
        t->win = win;
        t->main_window = static_cast<window*>(win->host_data);
        t->win_data = check_zintra_win(t->main_window, "theremin_handler");
        // A drag that leaves the window still ends here.
        win->flags |= WIN_CAPTURE;
        build(t, wm);
        return 0;
    case EV_CLOSE: {
        save_settings(t);
        // The main window is looked up afresh instead of through the stored pointers, which may be
        // stale by now. The link is cleared only if it still points to this window's frame.
        window* main_win = zintra_find_main_window(wm);
        auto* d = main_win ? static_cast<zintra_win_data*>(main_win->data) : nullptr;
        if (d && d->theremin_win == win->parent) d->theremin_win = nullptr;
        return 0;
    }
    case EV_DRAW: draw(t, wm); return 1;
    case EV_FOCUS_OUT:
        // Sends an off for every pointer index, whether it sounds or not, as no record of sounding
        // notes is kept.
        for (int k = 0; k < THEREMIN_POINTERS; k++) note_off(t, k, ev->time);
        return 0;
    case EV_POINTER_DOWN:
    case EV_POINTER2_DOWN:
        // The window keeps the pointer (no focus on press): it takes the
        // focus itself, so that losing it silences the notes.
        if (wm->focus != win) set_focus_window(win, wm);
        [[fallthrough]];
    case EV_POINTER_MOVE:
    case EV_POINTER2_MOVE:
        if (is_left_pointer(ev)) play(t, ev);
        return 1;
    case EV_POINTER_UP:
    case EV_POINTER2_UP:
        if (is_left_pointer(ev)) release(t, ev);
        return 1;
    case EV_KEY_DOWN:
        if (ev->key != KEY_ESCAPE) return 0;
        // Takes the same path as the close button, so both end in hide.
        send_event(win, EV_CLOSE_REQUEST, wm);
        return 1;
    case EV_CLOSE_REQUEST: hide(t, wm); return 1;
    default: return 0;
    }
}

int theremin_close_handler(void* user_data, window*, window_manager* wm) {
    auto* t = static_cast<theremin_data*>(user_data);
    if (t && t->win) send_event(t->win, EV_CLOSE_REQUEST, wm);
    return 0;
}

// Sets changed, without which save_settings would store nothing, and redraws the grid for the new
// range. Notes already sounding keep their pitch until their pointer moves.
int theremin_octaves_handler(void* user_data, window*, window_manager* wm) {
    auto* t = static_cast<theremin_data*>(user_data);
    if (!t || !t->win) return 0;
    t->changed = 1;
    draw_window(t->win, wm);
    return 0;
}

// Serves the first-octave bar and, despite its name, marks the settings as changed too.
int theremin_redraw_handler(void* user_data, window* win, window_manager* wm) {
    return theremin_octaves_handler(user_data, win, wm);
}
