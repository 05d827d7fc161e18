// Whether the program shows its texts whole, and the debug log of the
// texts it draws (for the desktop tests).
//
// A drawn text is shown whole when it lies inside its window and inside
// every window around it across (a pane that scrolls shows the rest further
// down, so only the window's own height counts; a list shows its rows as far
// as they reach) and no shown child of its window covers it.  The texts of
// views of scrolled or scaled content (pattern lines, keys, module boxes,
// layers, envelope points) follow what they label and are left out.
#pragma once

#include <string>

#include "engine/wm/wm.h"

// Why a text drawn in `win` at (x, y) of it, xsize by ysize, is not shown
// whole; "" when it is.
std::string zintra_text_cut(const window* win, int x, int y, int xsize, int ysize);
// Whether `win` lies in a view of scrolled or scaled content.
bool zintra_in_content_view(const window* win);
// The names of the windows from the root down to `win`, joined by "/".
std::string zintra_window_path(const window* win);

// With the environment variable ZINTRA_DEBUG_TEXT_LOG naming a file, every
// text drawn outside the content views is written there once for each
// place and verdict, a line as it is drawn:
//   shown|cut: <why> TAB x TAB y TAB xsize TAB ysize TAB <window path> TAB <text>
// (x and y on the screen; a line end in the text as "\n").  Nothing is done
// without the variable.
void zintra_text_log_start(window_manager* wm);
