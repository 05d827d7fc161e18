// The main window's fixture with dialogs driven as the pen drives them:
// taps on buttons, the dialog on top and its buttons, and answers given to
// a modal loop from the frames it runs.
#pragma once

#include <functional>
#include <string>

#include "engine/controls/dialog.h"
#include "mainwin_fixture.h"

namespace mainwin {

// Runs on the frames of a modal loop until it answers true.
inline std::function<bool()> g_during_modal;
inline int modal_hook(window_event* ev, window_manager* wm) {
    if (ev->type == EV_FRAME && g_during_modal && g_during_modal()) g_during_modal = nullptr;
    return zintra_app_event_hook(ev, wm);
}

class DialogDriver : public MainWin {
protected:
    // The main window with the modal answers installed; null when it did
    // not start.
    window* open_driven() {
        if (!open()) return nullptr;
        wm.app_event_hook = modal_hook;
        return main_win;
    }
    void TearDown() override {
        g_during_modal = nullptr;
        MainWin::TearDown();
    }
    // A tap on a window's centre, queued only (for a modal loop to deliver).
    void push_tap(window* b) {
        int x = b->screen_x + b->xsize / 2, y = b->screen_y + b->ysize / 2;
        push_event(EV_POINTER_DOWN, 0, x, y, WM_BUTTON_LEFT, 0, &wm);
        push_event(EV_POINTER_UP, 0, x, y, WM_BUTTON_LEFT, 0, &wm);
    }
    void tap(window* b) {
        push_tap(b);
        drain();
    }
    window* top_dialog() const {
        for (int i = root->children_count - 1; i >= 0; i--)
            if (dialog_get_data(root->children[i])) return root->children[i];
        return nullptr;
    }
    // The text of the dialog on top, or "" when none is open.
    std::string top_dialog_text() const {
        dialog_data* dd = top_dialog() ? dialog_get_data(top_dialog()) : nullptr;
        return dd && dd->text ? dd->text : "";
    }
    // Button n of the dialog on top, or null.
    window* dialog_button(int n) const {
        window* dlg = top_dialog();
        dialog_data* dd = dlg ? dialog_get_data(dlg) : nullptr;
        return dd && n < dd->button_count ? dd->buttons[n] : nullptr;
    }
    // Presses button n of the dialog on top.
    void answer(int n) {
        window* b = dialog_button(n);
        ASSERT_NE(b, nullptr);
        tap(b);
    }
    // Presses button n of the dialog a modal loop is about to show.
    void answer_next(int n) {
        g_during_modal = [this, n] {
            window* b = dialog_button(n);
            if (b) push_tap(b);
            return b != nullptr;
        };
    }
};

}  // namespace mainwin
