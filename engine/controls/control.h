// What every control shares: a control is a window whose data block is its
// record.  The record's first field is the window and its second the kind,
// which accessors check together with the handler before trusting the
// record.  Options a control needs while it starts come through the
// window manager's `next` words (wm.h), read and cleared by its EV_INIT.
// A control reports through the window's action callback, after storing
// the outcome in its record or in the window's `result`.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

enum control_kind : uint32_t {
    CK_NONE = 0,
    CK_BUTTON = 0x7a430001,
    CK_LABEL,
    CK_POPUP,
    CK_SCROLLBAR,
    CK_LIST,
    CK_TEXT,
    CK_DIVIDER,
    CK_RESIZER,
    CK_DECORATOR,
    CK_KEYBOARD,
    CK_SCROLLBAR_NUMBER,
    CK_DIALOG,
    CK_KEYMAP_EDITOR,
    CK_PREFS,
    CK_THEME,
    CK_UI_SCALE,
};

// The head of every control record.
struct control_head {
    window* win;
    control_kind kind;
};

// The record of `win` when its handler is `handler` and its record is of
// `kind`; null otherwise (also for a null window).
template <class T>
T* control_record(window* win, window_handler handler, control_kind kind) {
    if (!win || win->handler != handler || !win->data) return nullptr;
    T* r = static_cast<T*>(win->data);
    return r->head.kind == kind ? r : nullptr;
}

// True (after logging) when the event reaches a control that has no data
// block; EV_QUERY_DATA_SIZE never counts.
bool control_without_data(const window_event* ev);

// Replaces the window's name by a copy (null clears it); equal names change
// nothing.  The caller redraws.
void set_window_name(window* win, const char* name);
void set_window_pass_pointer(window* win, int on);
// Answers 0 to every event: passive panels.
int null_window_handler(window_event* ev, window_manager* wm);

// True when (x, y) lies in the window's rectangle grown by `margin` on
// every side (coordinates relative to the window).
inline bool control_inside(const window* win, int x, int y, int margin) {
    return x >= -margin && y >= -margin && x < win->xsize + margin && y < win->ysize + margin;
}

// Locks the window buffer for a control's EV_DRAW and, when it goes out of
// scope, copies the window's visible part to the screen and unlocks.
struct control_draw_lock {
    window_manager* wm;
    control_draw_lock(window* win, window_manager* m);
    ~control_draw_lock();
    control_draw_lock(const control_draw_lock&) = delete;
    control_draw_lock& operator=(const control_draw_lock&) = delete;
};

// Pointer events carry screen coordinates; controls work relative to their
// own window.
inline int control_x(const window* win, const window_event* ev) { return ev->x - win->screen_x; }
inline int control_y(const window* win, const window_event* ev) { return ev->y - win->screen_y; }
