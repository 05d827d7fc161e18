/*
 * Holds small helpers that controls share: the test for a missing record, the window's name and
 * pointer flag, and the lock around drawing.
 */
#include "engine/controls/control.h"

#include <cstring>

#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_draw.h"

bool control_without_data(const window_event* ev) {
    if (ev->type == EV_QUERY_DATA_SIZE || !ev->target || ev->target->data) return false;
    tlog_printf("ERROR: Event to window (%s) without data\n", ev->target->name ? ev->target->name : "");
    return true;
}

void set_window_name(window* win, const char* name) {
    if (!win) return;
    // The name passed in may be the window's own string, which must not be freed before it is
    // copied.
    if (win->name == name) return;
    if (win->name && name && std::strcmp(win->name, name) == 0) return;
    tmem_free(win->name);
    win->name = name ? tmem_strdup(name) : nullptr;
}

void set_window_pass_pointer(window* win, int on) {
    if (!win) return;
    if (on)
        win->flags |= WIN_PASS_POINTER;
    else
        win->flags &= uint16_t(~WIN_PASS_POINTER);
}

int null_window_handler(window_event*, window_manager*) { return 0; }

control_draw_lock::control_draw_lock(window* win, window_manager* m) : wm(m) { wbd_lock(win, wm); }

control_draw_lock::~control_draw_lock() {
    // Copying to the screen comes before the unlock, while the buffer is still held.
    wbd_draw(wm);
    wbd_unlock(wm);
}
