/*
 * Ties a module to its own window with a pointer on each side: the window's data block holds the
 * slot and network, and the module records the window. Creation sets both sides, and the lookup
 * returns a module only while they still agree. Slot -1 marks a block not yet tied to a module.
 */
#include "synth/modules/common/tembra_module_win.h"

#include "engine/wm/wm_font.h"
#include "synth/modules/common/tembra_app_services.h"

window* tembra_module_window_new(int slot, tembra_net* net, const char* name, int size,
                                 uint16_t window_manager::*color, window_handler handler, int wanted_ysize) {
    window_manager* wm = tembra_gui_wm(net);
    tembra_module* m = tembra_get_module(slot, net);
    if (!wm || !m) return nullptr;
    window* w = new_window_with_data(name, 0, 0, size, size, wm->*color, nullptr, net, handler, wm);
    if (!w) return nullptr;
    if (auto* d = static_cast<tembra_module_win*>(w->data)) {
        d->data = m->data;
        d->slot = slot;
        d->net = net;
    }
    m->own_window = w;
    m->own_window_ysize = wanted_ysize;
    return w;
}

void tembra_module_window_remove(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->own_window) return;
    auto* w = static_cast<window*>(m->own_window);
    // Cleared before the window is removed, so a lookup made for it during removal finds no
    // module.
    m->own_window = nullptr;
    m->own_window_ysize = 0;
    remove_window(w, w->wm);
}

void tembra_module_win_init(window* win) {
    if (auto* d = static_cast<tembra_module_win*>(win->data)) {
        d->data = nullptr;
        d->slot = -1;
        d->net = static_cast<tembra_net*>(win->host_data);
    }
}

tembra_module* tembra_module_win_module(const window* win, tembra_handler type) {
    const auto* d = win ? static_cast<const tembra_module_win*>(win->data) : nullptr;
    if (!d || !d->net || d->slot < 0) return nullptr;
    tembra_module* m = tembra_get_module(d->slot, d->net);
    // The slot may have come to hold another module: the handler test rejects one of another type,
    // the window test one of the same type with a different window.
    return m && m->handler == type && m->data && m->own_window == win ? m : nullptr;
}

int tembra_module_win_lines(const window* win, int n) { return win ? n * font_char_y_size(win->font, win->wm) : 0; }

int tembra_module_win_controls(const window* win, int n) { return win ? n * win->wm->control_size : 0; }
