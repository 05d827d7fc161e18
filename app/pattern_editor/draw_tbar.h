// The "Pattern drawing tools" window: seven pen tools for drawing on the
// pattern with the pointer and the column selector choosing the columns
// they work on.  The chosen tool is the main window's draw mode
// (DRAW_TOOL_NONE: none), which the pattern body applies with the mask and
// the first chosen column.  The levels tools and "erase all" force their own
// columns and give the user's choice back when they are left.  Hiding the
// toolbar ends drawing.  Main thread only.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

struct zintra_win_data;

// The draw tools: the main window's draw mode, the toolbar's button order.
enum : int {
    DRAW_TOOL_NONE = -1,
    DRAW_TOOL_BRUSH = 0,
    DRAW_TOOL_NOTE_OFF = 1,
    DRAW_TOOL_LEVELS = 2,   // velocity levels
    DRAW_TOOL_LEVELS2 = 3,  // "XX" and "YY" levels
    DRAW_TOOL_ERASE = 4,
    DRAW_TOOL_ERASE2 = 5,   // erase all columns
    DRAW_TOOL_PLAY = 6,
};
constexpr int DRAW_TBAR_TOOLS = 7;
constexpr int DRAW_TBAR_ICON_FIRST = 56;

struct draw_tbar_data {
    window* win;
    window* main_win;
    zintra_win_data* zwin;
    int32_t width, height;  // the inner size the frame gets
    window* mode_btns[DRAW_TBAR_TOOLS];
    window* csel;
    window* descr;
    uint8_t descr_shown;
    int32_t mode;        // the tool the toolbar last chose, -1 none
    int32_t saved_cols;  // the mask given back when a forcing tool is left
};

// The mask a tool forces (2 "VV", 96 "XX" + "YY", 127 all seven), or -1
// when it works on the chosen columns.
int draw_tbar_forced_columns(int tool);
// The first chosen column as 0..7: the lowest of bits 0..4; else "XX"
// alone 5, "YY" alone 6, both 7; else "XXYY" 7; no bit 0.
int draw_tbar_first_column(uint32_t mask);

void draw_tbar_open(window* main_win);
void draw_tbar_close(window* main_win);
void draw_tbar_toggle(window* main_win);
// The toolbar selector's mask, 0 without toolbar.
uint32_t draw_tbar_get_columns(window* main_win);
int draw_tbar_get_column(window* main_win);
// The toolbar's record, or null when it has not been made.
draw_tbar_data* draw_tbar_of(window* main_win);
void draw_tbar_select_mode(draw_tbar_data* data, window* button);
int draw_tbar_csel_handler(void* user_data, window* csel, window_manager* wm);
int draw_tbar_handler(window_event* ev, window_manager* wm);
