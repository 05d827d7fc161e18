// The pattern editor's frame: the container pane, the frame window
// "Editor" with its children and their layout, the cursor scrolling, and
// the editing buttons.
#include "app/pattern_editor/pat_frame.h"

#include <algorithm>
#include <cstdio>

#include "app/pattern_editor/pat_entry.h"
#include "app/pattern_editor/pat_selection.h"
#include "app/pattern_editor/piano.h"
#include "app/core/zintra_icons.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "app/core/zintra_services.h"
#include "engine/controls/button.h"
#include "engine/controls/divider.h"
#include "engine/controls/scrollbar.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_layout.h"
#include "synth/project/zintra.h"

namespace {

// Builds the pattern editor's windows, lays them out and turns their buttons into key codes or
// cursor moves. The container's EV_INIT creates the frame window, whose own EV_INIT runs
// frame_init: it registers the frame in the main window data, creates the children and ends with
// resize_pat_editor. Editing buttons go through button_key to send_kbd_event, while scroll buttons
// move the cursor through the vertical bar or the body data. Handlers receive the frame data as
// user_data. EV_CLOSE saves the state, stops the timer, removes the pop-ups and unregisters the
// frame.
constexpr const char* kEditStepItems = "0\n1\n2\n3\n4\n5\n6\n7\n8\n16\n32\n64\n128";
// Must keep the order and length of the menu text above, as the chosen item's index picks the
// value: item 9 shows 16 and selects kEditSteps[9] = 16.
constexpr int kEditSteps[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 16, 32, 64, 128};

void redraw(window* win) {
    if (win) draw_window(win, win->wm);
}
void redraw_all(window_manager* wm) {
    if (wm && wm->root) draw_window(wm->root, wm);
}

// Null also when the slot holds no pattern data. get_pat_num refuses a missing engine, so a caller
// that gets a pattern may use the engine without a test.
zintra_pattern* current_pattern(zintra_win_data* d) {
    if (!d) return nullptr;
    int slot = get_pat_num(d->win);
    return slot >= 0 ? zintra_get_pattern(slot, d->engine) : nullptr;
}

// One edge of a layout program: a distance from the parent's start, or
// (from_end) from its end.
struct edge {
    int n;
    bool from_end;
};
edge at(int n) { return {n, false}; }
// back(0) is the parent's far edge, and larger values lie further inside it.
edge back(int n) { return {n, true}; }

// Controllers 0 to 3 are left, top, right and bottom. A null window is skipped, so optional
// children can be passed without a test.
void place(window* w, edge x1, edge y1, edge x2, edge y2, window_manager* wm) {
    if (!w) return;
    auto word = [](edge e) { return e.from_end ? wm_layout_word(CTL_FROM_END) : wm_layout_word(CTL_FROM_START); };
    set_window_controller(w, 0, wm, {word(x1), x1.n, CTL_END});
    set_window_controller(w, 1, wm, {word(y1), y1.n, CTL_END});
    set_window_controller(w, 2, wm, {word(x2), x2.n, CTL_END});
    set_window_controller(w, 3, wm, {word(y2), y2.n, CTL_END});
}

window* make_button(const char* name, int icon, uint32_t flags, bool hidden, pat_editor_data* f,
                     window_action_handler action, window_manager* wm) {
    // Flags and icon are set for the coming button, so both must be in place before new_window.
    wm->next.button_flags = flags;
    if (icon >= 0) set_button_icon(icon, f->main_win);
    // Position and size are provisional; resize_pat_editor gives the button its place.
    int cs = wm->control_size;
    window* b = new_window(name, 0, 0, cs, cs, wm->c_btn, f->win, button_handler, wm);
    if (!b) return nullptr;
    set_window_action_handler(b, action, f);
    // A button created hidden stays so until set_edit_state or the touch panel clears the flag.
    if (hidden) b->flags |= WIN_HIDDEN;
    show_window(b);
    return b;
}

// Builds a keyboard event from a frame button and hands it to the note
// entry with the button-origin flag set.
void button_key(pat_editor_data* f, int code) {
    if (!f || !f->main) return;
    zintra_kbd_event ev{};
    ev.note = 0;
    ev.velocity = 128;
    zintra_engine* e = f->main->engine;
    // A negative last_generator is taken as module 0, and so is a missing engine.
    ev.module = uint16_t(e ? std::max(0, e->last_generator) : 0);
    // Bits 5..7 hold source 1, PAT_SRC_PIANO, and the kind bits are 0, a note.
    ev.flags = 0x21;
    ev.time = ttime_ticks();
    // Raised for just this call: it keeps the focus from moving to the body. Left up, it would
    // stop typing from moving the focus too.
    f->button_origin = 1;
    send_kbd_event(f->main_win, &ev, code, 0);
    f->button_origin = 0;
}

int frame_init(window* win, pat_editor_data* f, window_manager* wm) {
    // Belongs to the frame and is freed in frame_close.
    f->menu_text = static_cast<char*>(tmem_new(256, "pat_editor_handler"));
    if (f->menu_text) f->menu_text[0] = 0;
    f->win = win;
    f->main_win = static_cast<window*>(win->host_data);
    f->main = check_zintra_win(f->main_win, "pat_editor_handler");
    // Set before the early return below, because frame_close takes any value from 0 up as a
    // running timer.
    f->blink_timer = -1;
    f->blink_counter = 0;
    if (!f->main) return 0;
    zintra_win_data* d = f->main;
    // Registered before the layout at the end, as resize_pat_editor finds the frame through this
    // pointer.
    d->pat_editor = f;
    int cs = wm->control_size;

    f->body = new_window("Editor (internal window)", 0, 0, win->xsize, win->ysize, win->color, win,
                         pat_body_handler, wm);
    if (f->body) {
        f->body->font = wm->font_mm;
        show_window(f->body);
    }
    bool bars = d->show_sbars[ZINTRA_VIEW_PATTERN] != 0;
    wm->next.scrollbar_flags = SCROLLBAR_VERTICAL;
    f->vbar = new_window("V Scroll", 0, 0, cs, cs, wm->c_scroll, win, scrollbar_handler, wm);
    // Cleared again so that the second bar is not vertical too.
    wm->next.scrollbar_flags = 0;
    f->hbar = new_window("H Scroll", 0, 0, cs, cs, wm->c_scroll, win, scrollbar_handler, wm);
    // Both bars are created even when they are not shown, since set_line moves the cursor through
    // the vertical one.
    for (window* bar : {f->vbar, f->hbar}) {
        if (!bar) continue;
        set_window_action_handler(bar, pat_editor_redraw_handler, f);
        if (!bars) bar->flags |= WIN_HIDDEN;
        show_window(bar);
    }

    f->piano = new_window("mpiano", 0, 0, cs, cs, win->color, win, piano_handler, wm);
    show_window(f->piano);
    f->piano_resizer = new_window("Piano resizer", 0, 0, cs, cs, wm->c_btn, win, resizer_handler, wm);
    if (f->piano_resizer) {
        resizer_set_min_size(f->piano_resizer, 0, pat_min_piano_ysize(wm));
        resizer_set_flags(f->piano_resizer, RESIZER_HEADER);
        resizer_set_header_callback(f->piano_resizer, pat_editor_piano_header_handler, f);
        set_window_action_handler(f->piano_resizer, pat_editor_piano_resizer_handler, f);
        show_window(f->piano_resizer);
    }

    // Without touch control these buttons are not made, so their users test for null.
    if (wm->flags & WM_FLAG_TOUCHCONTROL) {
        f->touch_panel_btn = make_button("J", 23, BUTTON_NO_FRAME, true, f, pat_editor_panel_btn_handler, wm);
        static constexpr int icons[6] = {27, 28, 32, 30, 31, 29};
        static constexpr const char* names[6] = {"1", "2", "3", "4", "5", "6"};
        // The index gives a button its meaning in pat_editor_scroll_btn_handler and its place in
        // resize_pat_editor, so the three must agree.
        for (int i = 0; i < 6; i++)
            f->touch_btns[i] = make_button(names[i], icons[i], BUTTON_NO_FRAME | BUTTON_AUTO_REPEAT, true, f,
                                           pat_editor_scroll_btn_handler, wm);
    }
    f->touch_panel_shown = 0;

    if (d->show_sel_btn[ZINTRA_VIEW_PATTERN]) {
        // Icon 21 stands for mode 1 and 22 for the rest, the same pairing as in
        // pat_editor_selection_btn_handler.
        int mode = get_edit_mode(ZINTRA_VIEW_PATTERN, 0, f->main_win);
        f->sel_btn = make_button("Pattern selection button", mode == 1 ? 21 : 22, BUTTON_NO_FRAME, false, f,
                                 pat_editor_selection_btn_handler, wm);
    }

    f->edit_btn = make_button("Edit on/off", 33, BUTTON_NO_FRAME, false, f, pat_editor_edit_btn_handler, wm);
    f->edit_step_btn = make_button(zintra_get_text(ZT_EDIT_STEP), -1, BUTTON_NO_FRAME, true, f, pat_editor_size_menu_handler, wm);
    if (f->edit_step_btn) {
        button_set_menu(f->edit_step_btn, kEditStepItems);
        char t[16];
        std::snprintf(t, sizeof t, "%d", d->edit_step);
        // The name given at creation is replaced on the button's face by the current step.
        button_set_text(f->edit_step_btn, t);
    }
    f->note_off_btn = make_button("Note off button", 3, BUTTON_AUTO_REPEAT, true, f, pat_editor_note_off_btn_handler, wm);
    f->special_btn = make_button(zintra_get_text(ZT_SPECIAL_COMMAND), 37, BUTTON_NO_FRAME, true, f, pat_editor_special_cmd_handler, wm);
    if (f->special_btn) button_set_menu(f->special_btn, zintra_get_text(ZT_SPECIAL_COMMANDS));
    f->delete_btn = make_button("Delete note", 2, BUTTON_AUTO_REPEAT, true, f, pat_editor_delete_note_btn_handler, wm);
    f->menu_btn = make_button(zintra_get_text(ZT_PATTERN_MENU), 0, BUTTON_NO_FRAME, false, f, pat_editor_menu_btn_handler, wm);
    f->insert_btn = make_button("Insert", 4, BUTTON_AUTO_REPEAT, true, f, pat_editor_insert_btn_handler, wm);
    f->backspace_btn = make_button("Backspace", 5, BUTTON_AUTO_REPEAT, true, f, pat_editor_backspace_btn_handler, wm);
    window* list[8] = {f->edit_btn,   f->edit_step_btn, f->note_off_btn, f->special_btn,
                       f->delete_btn, f->menu_btn,      f->insert_btn,   f->backspace_btn};
    std::copy(std::begin(list), std::end(list), f->btn_list);

    f->icon = new_window("Icon", 0, 0, cs, cs, win->color, win, zintra_svc.icon_handler, wm);
    show_window(f->icon);
    f->remap_from = f->remap_to = 0;
    f->button_origin = 0;

    int piano = pat_default_piano_ysize(wm);
    pat_body_data* b = f->body ? static_cast<pat_body_data*>(f->body->data) : nullptr;
    // The load may already have changed the height when it fails, so the default is put back on a
    // non-zero result.
    if (b && pat_state_load(b, &piano, wm) != 0) piano = pat_default_piano_ysize(wm);
    pat_editor_make_menu(f);
    // Comes last because it places the children made above.
    resize_pat_editor(piano, f->main_win);
    return 0;
}

// Removes a pop-up the frame made on the root window, when it is still
// there (the root may have let it go already).
void remove_owned(window*& w, window_manager* wm) {
    window* root = wm->root;
    window** end = root ? root->children + root->children_count : nullptr;
    // The pointer is searched for among the root's children before its flags are read, so a window
    // that has already gone is not touched.
    if (w && root && std::find(root->children, end, w) != end && !(w->flags & WIN_REMOVED)) remove_window(w, wm);
    // Cleared in either case, through the reference, so a second call does nothing.
    w = nullptr;
}

void frame_close(pat_editor_data* f, window_manager* wm) {
    pat_body_data* b = f->body ? static_cast<pat_body_data*>(f->body->data) : nullptr;
    // Saved first, while the body's data and the piano's height are still there to read.
    if (b && f->piano) pat_state_save(b, f->piano->ysize, wm);
    // The timer's callback receives the frame data, so it must not outlive the frame.
    if (f->blink_timer >= 0) remove_timer(f->blink_timer, wm);
    f->blink_timer = -1;
    // The pop-ups live on the root window: they go with the frame.
    remove_owned(f->remap_dlg, wm);
    remove_owned(f->transp_win, wm);
    remove_owned(f->shift_win, wm);
    remove_owned(f->props_win, wm);
    remove_owned(f->icon_editor_win, wm);
    f->icon_editor_inner = nullptr;
    remove_owned(f->interp_win, wm);
    tmem_free(f->remap_items);
    f->remap_items = nullptr;
    tmem_free(f->menu_text);
    f->menu_text = nullptr;
    // Cleared only when it still points to this frame, so that another frame's registration
    // survives.
    if (f->main && f->main->pat_editor == f) f->main->pat_editor = nullptr;
}

// Moves the cursor line to `line` (the body keeps its track and character).
void set_line(pat_editor_data* f, int line) {
    // The line is set through the scroll bar's value; without the bar the cursor line does not
    // move.
    if (!f || !f->vbar) return;
    scrollbar_set_value(f->vbar, line);
    // Asks the body to scroll to the cursor, which may now lie outside the visible lines.
    if (f->body && f->body->data) static_cast<pat_body_data*>(f->body->data)->bring_cursor_into_view = 1;
}

}  // namespace

pat_editor_data* pat_frame_of(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "pat_frame_of");
    return d ? static_cast<pat_editor_data*>(d->pat_editor) : nullptr;
}

int pat_editor_container_handler(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    switch (ev->type) {
    case EV_INIT: {
        window* f = new_window("Editor", 0, 0, win->xsize, win->ysize, win->color, win, pat_editor_handler, wm);
        if (f) {
            // Right and bottom at 100 percent make the frame fill the container.
            set_window_controller(f, 2, wm, {CTL_PERCENT, 100, CTL_END});
            set_window_controller(f, 3, wm, {CTL_PERCENT, 100, CTL_END});
            show_window(f);
        }
        return 0;
    }
    // Second-pointer events are answered with 1 here; the rest get 0.
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE: return 1;
    default: return 0;
    }
}

int pat_editor_handler(window_event* ev, window_manager* wm) {
    // Answered before the window's data is looked at, because the data is allocated from this
    // size.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(pat_editor_data));
    window* win = ev->target;
    auto* f = win ? static_cast<pat_editor_data*>(win->data) : nullptr;
    if (!f) return 0;
    switch (ev->type) {
    case EV_INIT: return frame_init(win, f, wm);
    case EV_CLOSE: frame_close(f, wm); return 0;
    default: return 0;
    }
}

int get_pat_num(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "get_pat_num");
    if (!d || !d->engine) return -1;
    zintra_engine* e = d->engine;
    int slot = e->cur_pattern;
    // A negative slot is returned as it is, so callers should test for below zero, not for -1
    // alone.
    if (slot < 0) return slot;
    if (slot >= e->slot_count) return -1;
    zintra_pattern* p = zintra_get_pattern(slot, e);
    // A slot whose pattern has no data counts as no pattern.
    return p && p->data ? slot : -1;
}

// p is the piano's height, and the parts above it are measured from the bottom edge with it. The
// function sets up the layout only; the resizer's handler follows it with recalc_regions and a
// redraw.
void resize_pat_editor(int p, window* main_win) {
    pat_editor_data* f = pat_frame_of(main_win);
    if (!f || !f->win) return;
    window_manager* wm = f->win->wm;
    int c = wm->control_size;
    bool bars = f->main->show_sbars[ZINTRA_VIEW_PATTERN] != 0;
    // With the scroll bars the body ends left of "V Scroll" and above the
    // strip of "H Scroll", so that no bar covers a track or a line.
    place(f->body, at(0), at(0), back(bars ? c : 0), back(bars ? p + c : p), wm);
    // With c = 40 and p = 200 the vertical bar takes the last 40 units of width and stops 240
    // above the bottom, where the horizontal bar's strip begins.
    place(f->vbar, back(c), at(0), back(0), back(p + c), wm);
    if (f->hbar) {
        // The left edge combines 60 percent of the width with a limit of four controls from the
        // right. The right edge stops one control short, leaving the corner to the icon.
        set_window_controller(f->hbar, 0, wm, {CTL_PERCENT, 60, CTL_MIN, CTL_FROM_END, 4 * c, CTL_END});
        set_window_controller(f->hbar, 1, wm, {CTL_FROM_END, p + c, CTL_END});
        set_window_controller(f->hbar, 2, wm, {CTL_FROM_END, c, CTL_END});
        set_window_controller(f->hbar, 3, wm, {CTL_FROM_END, p, CTL_END});
    }
    place(f->icon, back(c), back(p + c), back(0), back(p), wm);
    // The resizer is a column one control wide at the piano's left, and the piano takes the rest
    // of the width.
    place(f->piano_resizer, at(0), back(p), at(c), back(0), wm);
    place(f->piano, at(c), back(p), back(0), back(0), wm);
    // The top row is filled from right to left. With bars and c = 40 the first button spans 80 to
    // 40 from the right edge, the next 120 to 80.
    int x = bars ? c : 0;
    for (window* w : {f->sel_btn, f->edit_btn, f->menu_btn, f->backspace_btn, f->insert_btn, f->note_off_btn,
                      f->delete_btn, f->special_btn}) {
        // A missing button takes no place, so the next one moves up to the right. A hidden one
        // still keeps its place.
        if (!w) continue;
        place(w, back(x + c), at(0), back(x), at(c), wm);
        x += c;
    }
    // Puts the step button in the second row, right under the first place of the top row.
    int sx = bars ? 2 * c : c;
    place(f->edit_step_btn, back(sx), at(c), back(sx - c), at(2 * c), wm);
    place(f->touch_panel_btn, back(c), back(p + 2 * c), back(0), back(p + c), wm);
    for (int i = 0; i < 6; i++) {
        // Pairs share a column, the even index above the odd one. For i = 3, col is 3 and upper is
        // false: the button spans 3c to 2c from the right and p + c to p from the bottom.
        int col = i / 2 + 2;  // "1","2" in the second column from the right, ...
        bool upper = i % 2 == 0;
        place(f->touch_btns[i], back(col * c), back(p + (upper ? 2 : 1) * c), back((col - 1) * c),
              back(p + (upper ? 1 : 0) * c), wm);
    }
    // The scale bar keeps to the piano's top.
    place(f->scale_bar, at(0), back(p + c), back(c), back(p), wm);
    // Takes the same square as the icon, at the right end of the scale bar.
    place(f->scale_close, back(c), back(p + c), back(0), back(p), wm);
}

// --------------------------------------------------------------- scrolling

void scroll_updown(window* main_win, int direction) {
    pat_editor_data* f = pat_frame_of(main_win);
    zintra_pattern* p = f ? current_pattern(f->main) : nullptr;
    if (!p || p->lines <= 0) return;
    // Direction 1 moves down; every other value moves up.
    int line = pat_cursor_line(main_win) + (direction == 1 ? 1 : -1);
    // The cursor wraps at both ends: in 32 lines, up from 0 goes to 31 and down from 31 goes to 0.
    if (line < 0) line = p->lines - 1;
    if (line >= p->lines) line = 0;
    set_line(f, line);
}

void scroll_pageupdown(window* main_win, int direction) {
    pat_editor_data* f = pat_frame_of(main_win);
    zintra_pattern* p = f ? current_pattern(f->main) : nullptr;
    if (!p || p->lines <= 0) return;
    zintra_engine* e = f->main->engine;
    // A page is the product of the two grid settings: 4 and 4 give 16 lines.
    int page = int(e->grid) * int(e->grid2);
    int line = pat_cursor_line(main_win) + (direction == 1 ? page : -page);
    set_line(f, std::clamp(line, 0, p->lines - 1));
}

void scroll_lr(window* main_win, int direction) {
    pat_editor_data* f = pat_frame_of(main_win);
    zintra_pattern* p = f ? current_pattern(f->main) : nullptr;
    pat_body_data* b = pat_body_of(main_win);
    if (!p || !b || p->tracks <= 0) return;
    // Keeps the character at 0 or above when the body reports no characters per track.
    int chars = std::max(1, b->chars_per_track);
    int t = b->cursor_track, c = b->cursor_char + (direction == 1 ? 1 : -1);
    // Leaving a track on the right enters the next one at its first character; leaving on the left
    // enters the previous one at its last.
    if (c >= chars) {
        c = 0;
        t++;
    } else if (c < 0) {
        c = chars - 1;
        t--;
    }
    // Tracks wrap too: with 4 tracks of 10 characters, right from track 3, character 9 leads to
    // track 0, character 0.
    if (t >= p->tracks) t = 0;
    if (t < 0) t = p->tracks - 1;
    b->cursor_track = t;
    b->cursor_char = c;
    // The cursor is written straight into the body data, and the caller does the redraw.
    b->bring_cursor_into_view = 1;
}

int get_cursor_line(window* main_win) { return pat_cursor_line(main_win); }

void pat_editor_set_selection(window* main_win, int x1, int y1, int x2, int y2) {
    pat_body_data* b = pat_body_of(main_win);
    if (!b) return;
    // The corners are stored as given, without sorting or clamping to the pattern.
    b->sel_x1 = x1;
    b->sel_y1 = y1;
    b->sel_x2 = x2;
    b->sel_y2 = y2;
    redraw(b->win);
}

// ----------------------------------------------------------------- buttons

int pat_editor_insert_btn_handler(void* user_data, window*, window_manager*) {
    // send_kbd_event compares this code with PAT_KEY_INSERT, so the two constants must have the
    // same value; likewise for the backspace and delete buttons below.
    button_key(static_cast<pat_editor_data*>(user_data), KEY_INSERT);
    return 0;
}
int pat_editor_backspace_btn_handler(void* user_data, window*, window_manager*) {
    button_key(static_cast<pat_editor_data*>(user_data), KEY_BACKSPACE);
    return 0;
}
int pat_editor_delete_note_btn_handler(void* user_data, window*, window_manager*) {
    button_key(static_cast<pat_editor_data*>(user_data), KEY_DELETE);
    return 0;
}
int pat_editor_note_off_btn_handler(void* user_data, window*, window_manager*) {
    // 267 is PAT_KEY_NOTE_OFF.
    button_key(static_cast<pat_editor_data*>(user_data), 267);
    return 0;
}
int pat_editor_special_cmd_handler(void* user_data, window* win, window_manager*) {
    // Menu items 0 to 2 map to codes 268 to 270: set pitch, previous track, stop module. The menu
    // text must keep this order.
    if (win && win->result >= 0 && win->result <= 2) button_key(static_cast<pat_editor_data*>(user_data), 268 + win->result);
    return 0;
}

int pat_editor_edit_btn_handler(void* user_data, window*, window_manager* wm) {
    auto* f = static_cast<pat_editor_data*>(user_data);
    if (!f || !f->main) return 0;
    set_edit_state(f->main_win, f->main->edit_state ? 0 : 1);
    // Needed because set_edit_state updates the windows' visibility but leaves the redraw to its
    // caller.
    redraw_all(wm);
    return 0;
}

int pat_editor_selection_btn_handler(void* user_data, window* win, window_manager* wm) {
    auto* f = static_cast<pat_editor_data*>(user_data);
    pat_body_data* b = f ? pat_body_of(f->main_win) : nullptr;
    if (!b) return 0;
    // Flips bit 0 alone, leaving the other bits of drag_mode as they were.
    b->drag_mode ^= 1;
    int on = b->drag_mode & 1;
    change_button_icon(win, on ? 21 : 22, f->main_win);
    // Stores the mode that frame_init asks for when it picks the button's icon.
    set_edit_mode(ZINTRA_VIEW_PATTERN, 0, on);
    redraw(win);
    redraw_all(wm);
    return 0;
}

int pat_editor_panel_btn_handler(void* user_data, window*, window_manager* wm) {
    auto* f = static_cast<pat_editor_data*>(user_data);
    if (!f) return 0;
    // set_edit_state reads this to decide whether the six buttons return when editing is turned
    // on.
    f->touch_panel_shown = f->touch_panel_shown ? 0 : 1;
    for (window* b : f->touch_btns) {
        if (!b) continue;
        if (f->touch_panel_shown) b->flags &= uint16_t(~WIN_HIDDEN);
        else b->flags |= WIN_HIDDEN;
    }
    // Follows the flag changes, which are made directly on the windows, and comes before the
    // redraw.
    recalc_regions(wm);
    redraw_all(wm);
    return 0;
}

int pat_editor_scroll_btn_handler(void* user_data, window* win, window_manager*) {
    auto* f = static_cast<pat_editor_data*>(user_data);
    if (!f || !win) return 0;
    // The button is identified by its pointer. An index of 6 means it is none of these, and the
    // handler leaves without a redraw.
    int i = 0;
    while (i < 6 && f->touch_btns[i] != win) i++;
    switch (i) {
    // By index the buttons are up, down, right, page down, left and page up.
    case 0: scroll_updown(f->main_win, 0); break;
    case 1: scroll_updown(f->main_win, 1); break;
    case 2: scroll_lr(f->main_win, 1); break;
    case 3: scroll_pageupdown(f->main_win, 1); break;
    case 4: scroll_lr(f->main_win, 0); break;
    case 5: scroll_pageupdown(f->main_win, 0); break;
    default: return 0;
    }
    redraw(f->win);
    return 0;
}

int pat_editor_size_menu_handler(void* user_data, window* win, window_manager*) {
    auto* f = static_cast<pat_editor_data*>(user_data);
    if (!f || !f->main || !win) return 0;
    int k = win->result;
    // Drops a negative result and any index beyond the table.
    if (k < 0 || k >= int(std::size(kEditSteps))) return 0;
    f->main->edit_step = kEditSteps[k];
    pat_editor_show_edit_step(f);
    return 0;
}

int pat_editor_menu_btn_handler(void* user_data, window* win, window_manager* wm) {
    auto* f = static_cast<pat_editor_data*>(user_data);
    if (!f || !win || win->result < 0) return 0;
    // The body may be null here; pat_editor_menu_op receives it unchecked.
    pat_editor_menu_op(f, pat_body_of(f->main_win), win->result, wm);
    return 0;
}

int pat_editor_redraw_handler(void* user_data, window*, window_manager*) {
    auto* f = static_cast<pat_editor_data*>(user_data);
    if (f) redraw(f->win);
    return 0;
}

int pat_editor_piano_resizer_handler(void* user_data, window* win, window_manager* wm) {
    auto* f = static_cast<pat_editor_data*>(user_data);
    if (!f || !win) return 0;
    int h = 0;
    // Only the height matters, as the resizer's width is fixed at one control by the layout.
    resizer_get_size(win, nullptr, &h);
    // The new height must be in the layout before the regions are recalculated and the screen is
    // drawn.
    resize_pat_editor(h, f->main_win);
    recalc_regions(wm);
    redraw_all(wm);
    return 0;
}

int pat_editor_piano_header_handler(void* user_data, window*, window_manager*) {
    auto* f = static_cast<pat_editor_data*>(user_data);
    if (f) piano_toggle_panel(f->piano, 0);
    return 0;
}

void piano_toggle_panel(window* piano, int) {
    // The data is cast to piano_data below, which holds only for a window run by piano_handler.
    if (!piano || piano->handler != piano_handler) return;
    piano_toggle_strip(static_cast<piano_data*>(piano->data));
}
