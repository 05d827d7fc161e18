// The main window's record as every editor reaches it, the edit modes kept
// in the configuration, and the table of the shell's services.
#include "app/core/zintra_services.h"
#include "app/core/zintra_win.h"

#include <algorithm>
#include <cstdio>

#include "engine/runtime/tconfig.h"
#include "engine/runtime/tlog.h"

zintra_app_services zintra_svc{};

// Averages three 5-bit fields separately, halves rounding up: 31 and 0 give (31 + 0 + 1) / 2 = 16.
// The largest sum, 31 + 31 + 1, halves to 31, so no field spills into the next. Bit 15 of the
// result is 0.
uint16_t zintra_color_average(uint16_t a, uint16_t b) {
    uint16_t r = 0;
    for (int shift : {0, 5, 10}) r |= uint16_t((((a >> shift) & 31) + ((b >> shift) & 31) + 1) / 2 << shift);
    return r;
}

zintra_win_data* zintra_main_data(window* win) {
    // Until the shell fills the table no window passes, not even the root
    // (whose handler is null too).
    if (!win || !zintra_svc.main_handler || win->handler != zintra_svc.main_handler) return nullptr;
    // The handler comparison above is what makes this cast valid: `data` is taken for the main
    // window's record by that alone.
    return static_cast<zintra_win_data*>(win->data);
}

zintra_win_data* check_zintra_win(window* win, const char* caller) {
    zintra_win_data* d = zintra_main_data(win);
    if (!d) {
        if (!caller) caller = "?";
        if (!win)
            tlog_printf("%s(): check_zintra_win: NULL\n", caller);
        else
            tlog_printf("%s(): check_zintra_win: not Zintra window (%s)\n", caller, win->name ? win->name : "");
    }
    return d;
}

window* zintra_find_main_window(window_manager* wm) {
    return wm && wm->root && zintra_svc.main_handler ? find_window_by_handler(wm->root, zintra_svc.main_handler) : nullptr;
}

namespace {
// View 1 with variant 2 gives "edit_mode_m2"; variant 0 adds no digit. Views outside 0..2 are
// clamped, so they share the key of the nearest view.
void edit_mode_key(char* key, size_t size, int view, int variant) {
    static constexpr char k_views[3] = {'p', 'm', 't'};
    char v = k_views[std::clamp(view, 0, 2)];
    if (variant)
        std::snprintf(key, size, "edit_mode_%c%d", v, variant);
    else
        std::snprintf(key, size, "edit_mode_%c", v);
}
}  // namespace

int get_edit_mode(int view, int variant, window* main_win) {
    char key[16];
    edit_mode_key(key, sizeof key, view, variant);
    // The string lookup tells a stored 0 from a key that is not set, which the integer lookup with
    // default 0 could not.
    if (tconfig_get_str_value(key, nullptr, nullptr)) return tconfig_get_int_value(key, 0, nullptr);
    window_manager* wm = main_win ? main_win->wm : nullptr;
    int value = wm && (wm->flags & WM_FLAG_TOUCHCONTROL) ? 1 : 0;
    // The default is stored at once, so a later change of the touch flag does not alter a mode
    // already asked for.
    tconfig_set_int_value(key, value, nullptr);
    return value;
}

void set_edit_mode(int view, int variant, int value) {
    char key[16];
    edit_mode_key(key, sizeof key, view, variant);
    tconfig_set_int_value(key, value, nullptr);
}
