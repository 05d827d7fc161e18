// The button icons of the main window's icon sheet.
#include "app/core/zintra_icons.h"

#include <algorithm>

#include "app/core/zintra_win.h"
#include "engine/controls/button.h"
#include "engine/wm/wm_image.h"

namespace {

// The icon record of cell n of the sheet.
button_icon icon_record(int n, const zintra_win_data* d) {
    // An all-zero record, with no image, stands for an icon that cannot be had.
    button_icon icon{};
    if (!d->icon_sheet || d->icon_xsize <= 0 || d->icon_ysize <= 0 || n < 0) return icon;
    // At least one cell per row, or a sheet narrower than a cell would divide by zero below. With
    // a 256-pixel sheet and 64-pixel cells there are 4 per row, so icon 6 is column 2, row 1:
    // src_x = 2 * 64 * 2048, src_y = 64 * 2048.
    int per_row = std::max(d->icon_sheet->xsize / d->icon_xsize, 1);
    icon.image = d->icon_sheet;
    icon.src_x = (n % per_row) * d->icon_xsize * 2048;
    icon.src_y = (n / per_row) * d->icon_ysize * 2048;
    icon.src_xsize = d->icon_xsize * 2048;
    icon.src_ysize = d->icon_ysize * 2048;
    icon.xsize = d->icon_xsize;
    icon.ysize = d->icon_ysize;
    return icon;
}

}  // namespace

void set_button_icon(int icon, window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "set_button_icon");
    if (!d) return;
    button_icon rec = icon_record(icon, d);
    // Stored in the manager's settings for the next button, so this must run before that button is
    // made.
    main_win->wm->next.button_icon_normal = rec;
    main_win->wm->next.button_icon_pressed = rec;
}

void change_button_icon(window* button, int icon, window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "change_button_icon");
    if (!d || !button) return;
    button_icon rec = icon_record(icon, d);
    button_set_icons(button, &rec, &rec);
}

void get_button_icon(int icon, int* x, int* y, window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "get_button_icon");
    button_icon rec = d ? icon_record(icon, d) : button_icon{};
    // Undoes the 2048 scale. A missing icon gives 0, 0, the same corner as icon 0.
    if (x) *x = rec.src_x / 2048;
    if (y) *y = rec.src_y / 2048;
}
