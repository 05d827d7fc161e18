// The main window on the offscreen display, with a sound object that has
// no device (nothing renders unless the test renders), the application's
// event hook installed and the scripted clock of the window-manager tests.
#pragma once

#include <cstring>
#include <functional>
#include <string>

#include "app/module_view/module_ctls.h"
#include "app/module_view/sound_net.h"
#include "app/pattern_editor/pat_frame.h"
#include "app/shell/zintra_timeline.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "engine/controls/button.h"
#include "engine/controls/dialog.h"
#include "engine/controls/scrollbar.h"
#include "engine/runtime/tmem.h"
#include "synth/project/zintra.h"
#include "tests/engine/wm/wm_fixture.h"

namespace mainwin {

// Every window below `w` (itself first) with the handler.
inline void windows_with(window* w, window_handler h, const std::function<void(window*)>& f) {
    if (!w) return;
    if (w->handler == h) f(w);
    for (int i = 0; i < w->children_count; i++) windows_with(w->children[i], h, f);
}

// The open dialog whose text holds `part` (null: any dialog).
inline window* dialog_with(window* root, const char* part) {
    window* found = nullptr;
    windows_with(root, dialog_handler, [&](window* w) {
        dialog_data* dd = dialog_get_data(w);
        const char* t = dd && dd->text ? dd->text : "";
        if (!found && w->visible && (!part || std::strstr(t, part))) found = w;
    });
    return found;
}

// Opens a compact bar's number box as a right click on the bar does; the
// box's record, or null when none opened.
inline scrollbar_value_popup_data* open_number_box(window* bar) {
    window_event ev{};
    ev.target = bar;
    ev.target_id = bar->id;
    ev.x = int16_t(bar->screen_x + 2);
    ev.y = int16_t(bar->screen_y + 2);
    ev.key = WM_BUTTON_RIGHT;
    for (int type : {EV_POINTER_DOWN, EV_POINTER_UP}) {
        ev.type = uint16_t(type);
        scrollbar_handler(&ev, bar->wm);
    }
    const window* frame = static_cast<scrollbar_data*>(bar->data)->number_window;
    return frame ? static_cast<scrollbar_value_popup_data*>(frame->children[0]->data) : nullptr;
}

// Draws of the pattern body: the body's handler behind a counter.
inline uint32_t g_pat_body_draws = 0;
inline int pat_body_draw_counter(window_event* ev, window_manager* wm) {
    if (ev->type == EV_DRAW) g_pat_body_draws++;
    return pat_body_handler(ev, wm);
}
// Draws of the module view, the same way.
inline uint32_t g_sound_net_draws = 0;
inline int sound_net_draw_counter(window_event* ev, window_manager* wm) {
    if (ev->type == EV_DRAW) g_sound_net_draws++;
    return sound_net_win_handler(ev, wm);
}

// The window's engine as it is now: a whole load replaces the engine, so
// the test reads it from the window each time.
struct engine_ref {
    zintra_win_data* const* d;
    zintra_engine* get() const { return *d ? (*d)->engine : nullptr; }
    zintra_engine* operator->() const { return get(); }
    operator zintra_engine*() const { return get(); }
};

class MainWin : public wmtest::WmTest {
protected:
    tolvan_sound snd;
    window* root = nullptr;
    window* main_win = nullptr;
    zintra_win_data* d = nullptr;
    engine_ref e{&d};

    // Starts the window manager and the sound object; the main window is
    // made by open().
    void boot(int w = 320, int h = 240, const std::string& config = "") {
        start("maxfps 1000\nhide_virt_kbd 1\n" + config, w, h);
        ASSERT_EQ(tolvan_sound_init(&snd, &wm.sound_host, TOLVAN_SOUND_INT16, 44100, 2, TOLVAN_SOUND_NO_DEVICE), 0);
        wm.sound = &snd;
        root = make_root(wm.c_0);
        wm.app_event_hook = zintra_app_event_hook;
    }
    // The main window over the whole root; null when it did not start.
    window* open() {
        main_win = new_window("Zintra", 0, 0, root->xsize, root->ysize, wm.c_1, root, zintra_handler, &wm);
        if (!main_win) return nullptr;
        show_window(main_win);
        recalc_regions(&wm);
        d = static_cast<zintra_win_data*>(main_win->data);
        g_pat_body_draws = 0;
        if (pat_body_data* b = pat_body_of(main_win); b && b->win) b->win->handler = pat_body_draw_counter;
        g_sound_net_draws = 0;
        if (sound_net_view* v = sound_net_get_view(main_win); v && v->win) v->win->handler = sound_net_draw_counter;
        return main_win;
    }
    // Started on a desktop tall enough for the timeline.
    window* open_with_timeline() {
        boot();
        wm.desktop_ysize = 20 * wm.control_size;
        return open();
    }
    void TearDown() override {
        stop();
        if (snd.initialized.load()) tolvan_sound_deinit(&snd);
        WmTest::TearDown();
    }

    // One frame of the event hook, as the window manager runs it.
    int frame() {
        window_event ev{};
        ev.type = EV_FRAME;
        return zintra_app_event_hook(&ev, &wm);
    }
    window* named(const char* name, window* under = nullptr) const {
        return find_window(under ? under : root, name, nullptr);
    }
    uint32_t draws(window* pane) const {
        if (pane && pane->handler == timeline_handler && pane->data) {
            const window* ed = static_cast<timeline_win_data*>(pane->data)->editor_win;
            return ed && ed->data ? static_cast<const timeline_editor_data*>(ed->data)->redraws : 0;
        }
        if (pane && pane->handler == pat_editor_container_handler) return g_pat_body_draws;
        if (pane && pane == d->sound_net_main_win) return g_sound_net_draws;
        return 0;
    }
    // The controller pane: the module pane's own, or one made in the left
    // half of the module pane when there is none.
    module_ctls_view* add_ctls_pane() {
        if (module_ctls_view* v = module_ctls_get_view(main_win)) return v;
        window* parent = d->sound_net_main_win ? d->sound_net_main_win : main_win;
        window* w = new_window("module ctls", 0, 0, parent->xsize / 2, parent->ysize, wm.c_1, parent,
                               module_ctls_win_handler, &wm);
        if (!w) return nullptr;
        show_window(w);
        recalc_regions(&wm);
        return static_cast<module_ctls_view*>(w->data);
    }
    // The colour at the centre of a window on the screen.
    uint16_t centre(window* w) const { return px(w->screen_x + w->xsize / 2, w->screen_y + w->ysize / 2); }
};

}  // namespace mainwin
