// Decorated windows: a frame "decorator" around the caller's inner window,
// with a border, a title bar showing the inner window's name, and up to
// three small buttons (close "x", minimise "-"/"+", help "?").  The frame
// moves by its title bar, resizes by its left, right and bottom edges,
// fills its parent on a double click and collapses to its title bar.
#pragma once

#include <cstdint>

#include "engine/controls/control.h"

constexpr uint32_t DECOR_FIXED = 0x1;
constexpr uint32_t DECOR_NO_BORDER = 0x2;
constexpr uint32_t DECOR_NO_HEADER = 0x4;
constexpr uint32_t DECOR_NO_RESIZE = 0x8;
constexpr uint32_t DECOR_MAX_NO_EDGES = 0x10;
constexpr uint32_t DECOR_MINIMIZED = 0x20;
constexpr uint32_t DECOR_MAXIMIZED = 0x40;
constexpr uint32_t DECOR_CLOSE_BUTTON = 0x80;
constexpr uint32_t DECOR_MINIMIZE_BUTTON = 0x100;
constexpr uint32_t DECOR_HELP_BUTTON = 0x200;
constexpr uint32_t DECOR_ESC_CLOSES = 0x400;

// Drag mode bits: a move, plus the edges being dragged.
constexpr int DECOR_DRAG_LEFT = 1;
constexpr int DECOR_DRAG_RIGHT = 2;
constexpr int DECOR_DRAG_BOTTOM = 8;
constexpr int DECOR_DRAG_MOVE = 16;

struct decorator_data {
    control_head head;
    int32_t drag_x, drag_y;
    int32_t drag_xsize, drag_ysize;
    int32_t drag_pointer_x, drag_pointer_y;
    int32_t drag_mode;
    int32_t saved_x, saved_y, saved_xsize, saved_ysize;
    uint32_t flags;
    int32_t border;
    int32_t header;
    int32_t inner_xsize, inner_ysize;
    // The least inner size the content needs (0: the requested size).
    int32_t min_inner_xsize, min_inner_ysize;
    window* close_button;
    window* minimize_button;
    window* help_button;
};

// Creates the frame (child of `parent`), the inner window (its first child,
// named `name`, with `handler`) and the buttons the flags ask for; returns
// the frame.  Without host data the parent's is used.
window* new_decorated_window_with_data(const char* name, int xsize, int ysize, uint16_t color, window* parent,
                                       void* host_data, window_handler handler, uint32_t flags, window_manager* wm);
window* new_decorated_window(const char* name, int xsize, int ysize, uint16_t color, window* parent,
                             window_handler handler, uint32_t flags, window_manager* wm);
// A new requested inner size (<= 0 keeps that side) around the same centre;
// the caller recalculates regions and redraws.
void resize_decorated_window(window* inner, int xsize, int ysize);
// The inner width that shows the window's title whole beside its title
// bar's buttons (0 without a title bar).
int decorated_title_xsize(window* inner);
// The frame record of an inner window; null (logged) when it has none.
decorator_data* get_decorator_data(window* inner);
// The least inner size the window's content needs, where it needs less
// than it asked for (a value <= 0: the requested size of that side).  The
// edges never drag the frame smaller, nor narrower than its title and its
// title buttons.
void decorator_set_min_inner_size(window* inner, int xsize, int ysize);
// The least frame size the edges leave, within a parent of pw x ph.
void decorator_min_size(window* frame, int pw, int ph, int* xsize, int* ysize);
void decorator_layout(window* frame);
void decorator_set_inner_controllers(window* frame);
int decorator_handler(window_event* ev, window_manager* wm);
int decorator_close_action(void* user_data, window* button, window_manager* wm);
int decorator_minimize_action(void* user_data, window* button, window_manager* wm);
int decorator_help_action(void* user_data, window* button, window_manager* wm);
// find_window limited to windows with empty_window_handler.
window* find_window_wrap(window* win, const char* name);

// Opens one of the engine's single-instance windows: nothing while *field
// is set; else a decorated window in the dialog colour under root, kept in
// *field (the window's EV_CLOSE clears it), focused, shown on top, the
// screen recomputed and redrawn.  Returns the frame or null.
window* open_single_window(window** field, const char* caption, int xsize, int ysize, void* host_data,
                           window_handler handler, uint32_t flags, window_manager* wm);
// Shows a decorated window made earlier (its hidden flag cleared) on top,
// with the keyboard focus on `focus` (its inner window when null), then
// recomputes the regions and redraws the screen.
void show_decorated_window(window* frame, window* focus, window_manager* wm);
// Removes the window (and so its frame) and redraws the screen.
void close_engine_window(window* win, window_manager* wm);
// A button `text_ysize` high whose bottom stays one interval above the
// parent's bottom edge, at x with the given width, in the button colour.
window* new_bottom_button(window* parent, const char* text, int x, int xsize, window_action_handler fn,
                          void* user_data, window_manager* wm);
// EV_DRAW of a plain panel: fills the window with its colour.
void draw_window_fill(window* win, window_manager* wm);
