// TEMPORARY: see pat_draw_tbar_temp.h.
#include "app/pattern_editor/pat_draw_tbar_temp.h"

#include "app/shell/zintra_win.h"

// Without a main window record the mask is 0, as for the modes not listed.
uint32_t draw_tbar_get_columns(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "draw_tbar_get_columns");
    if (!d) return 0;
    if (d->draw_mode == 2) return 2;
    if (d->draw_mode == 3) return 96;
    if (d->draw_mode == 0) return 127;  // the brush paints every column
    return 0;
}

// The lowest of bits 0 to 4 wins, so 127 gives 0.
int draw_tbar_get_column(window* main_win) {
    uint32_t m = draw_tbar_get_columns(main_win);
    for (int f = 0; f <= 4; f++)
        if (m & (1u << f)) return f;
    // Tested before the single bits, or 96 would give 5.
    if ((m & 96) == 96) return 7;
    if (m & 32) return 5;
    if (m & 64) return 6;
    return m & 128 ? 7 : 0;
}
