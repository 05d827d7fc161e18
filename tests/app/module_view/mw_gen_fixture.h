// The main window with a controller pane, for the windows of the generator
// module types: modules are added, selected, drawn and removed as the user
// does, and modal menus and dialogs are answered from their frames.
#pragma once

#include <functional>

#include "app/module_view/module_view_state.h"
#include "app/module_windows/tembra_gui.h"
#include "engine/controls/popup.h"
#include "app/module_windows/tembra_gen_gui.h"
#include "synth/net/tembra.h"
#include "tests/app/shell/dialog_driver.h"

namespace mwgen {

class GenWin : public mainwin::DialogDriver {
protected:
    module_ctls_view* v = nullptr;
    void SetUp() override {
        DialogDriver::SetUp();
        boot(480, 360);
        ASSERT_NE(open_driven(), nullptr);
        v = add_ctls_pane();
        ASSERT_NE(v, nullptr);
        // The pane over the whole screen, on top: every window it hosts is
        // drawn where the tests read it.
        home = v->win->parent;
        if (home) remove_child(home, v->win);
        add_child(root, v->win);
        v->win->flags |= WIN_NO_LAYOUT;
        v->win->x = v->win->y = 0;
        v->win->xsize = root->xsize;
        v->win->ysize = root->ysize;
        show_window(v->win);
        recalc_regions(&wm);
    }
    // The pane goes back under the main window before it closes, which
    // closes the pane first.
    void TearDown() override {
        if (v && home && v->win->parent == root) {
            remove_child(root, v->win);
            add_child(home, v->win);
        }
        DialogDriver::TearDown();
    }
    window* home = nullptr;
    int add(const char* type) {
        tembra_net* net = e->net;
        int s = tembra_add_module(-1, tembra_find_type(type, net), nullptr, 0, 10, 10, 0, 125, 6, net);
        if (s > 0) tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, net);
        return s;
    }
    tembra_module* mod(int s) const { return tembra_get_module(s, e->net); }
    module_view_state* vs(int s) const { return module_view_state_of(e->net, s); }
    window* own(int s) const { return tembra_module_own_window(s, e->net); }
    void select(int s) {
        e->sel_module = s;
        module_ctls_reinit(main_win, 0);
        recalc_regions(&wm);
    }
    // Takes a hosted window out of the pane's layout, to the left of the
    // screen two controls down at the given size, so that its pixels and
    // the pen above it are on the screen.
    void place(window* w, int xsize, int ysize) {
        w->flags |= WIN_NO_LAYOUT;
        w->x = 0;
        w->y = int16_t(2 * wm.control_size);
        w->xsize = int16_t(xsize);
        w->ysize = int16_t(ysize);
        recalc_regions(&wm);
    }
    // Draws the window into the window buffer; pixels are then read with
    // at(w, x, y) in the window's own coordinates.
    void redraw(window* w) {
        recalc_regions(&wm);
        draw_window(w, &wm);
    }
    uint16_t at(window* w, int x, int y) const { return px(w->screen_x + x, w->screen_y + y); }
    int count_in(window* w, uint16_t c) const {
        int n = 0;
        for (int y = 0; y < w->ysize; y++)
            for (int x = 0; x < w->xsize; x++) n += at(w, x, y) == c;
        return n;
    }
    void pen(window* w, int type, int x, int y, uint32_t key = WM_BUTTON_LEFT) {
        push_event(uint16_t(type), 0, w->screen_x + x, w->screen_y + y, key, 0, &wm);
        drain();
    }
    // Chooses line `line` (or none for -1) of the option menu that opens next,
    // keeping its text.
    std::string menu_text;
    void choose_next(int line) {
        menu_text.clear();
        mainwin::g_during_modal = [this, line] {
            window* pm = find_window_by_handler(root, popup_menu_handler);
            auto* p = pm ? static_cast<popup_menu_data*>(pm->data) : nullptr;
            if (!p) return false;
            for (int i = 0; i < p->count; i++) {
                const char* item = popup_menu_item(pm, i);
                menu_text += std::string(item ? item : "") + "\n";
            }
            p->selected = line;
            popup_menu_choose(p);
            return true;
        };
    }
};

}  // namespace mwgen
