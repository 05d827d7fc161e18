// The column selector: a row of event-column cells "NN" "VV" "MM" "CC" "EE"
// "XX" "YY" "XXYY" with an "All" and a "+" button, editing a column mask
// (bit n = column n; "XX"/"YY" and "XXYY" exclude each other).  A left tap
// chooses a cell alone (with Shift, Ctrl or "+" on it is added or removed),
// a left drag toggles each cell it crosses, a right drag clears them.  The
// selector reports every change through its window's action callback.
// Used by the draw toolbar and the interpolator.  Main thread only.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

struct zintra_win_data;

constexpr int PAT_CSEL_CELLS = 8;
constexpr uint32_t PAT_CSEL_ALL = 127;  // "NN" .. "YY"
constexpr uint32_t PAT_CSEL_XX_YY = 96;
constexpr uint32_t PAT_CSEL_XXYY = 128;

struct pat_csel_data {
    window* win;
    window* main_win;
    zintra_win_data* zwin;
    window* plus_btn;
    window* all_btn;
    int32_t col_width;       // "XX" plus one interval
    int32_t wide_col_width;  // "XXYY" plus one interval
    int32_t all_width, plus_width;
    int32_t height;
    int32_t last_col;  // touched last by the current press or drag, -1 none
    int32_t col_count;  // 8, or 7 without "XXYY"
    int32_t cols_width;
    int32_t mask;
    uint8_t multi;
};

// The mask after a left press on `col`, with the exclusion of "XX"/"YY"
// and "XXYY".
uint32_t pat_csel_toggle(uint32_t mask, int col);

int pat_csel_win_handler(window_event* ev, window_manager* wm);
uint32_t pat_csel_get_columns(window* win);
void pat_csel_set_columns(window* win, uint32_t mask);
void pat_csel_set_columns_mode(window* win, uint32_t mask, int multi);
void pat_csel_set_column_count(window* win, int with_xxyy);
int pat_csel_all_handler(void* user_data, window* button, window_manager* wm);
int pat_csel_plus_handler(void* user_data, window* button, window_manager* wm);
