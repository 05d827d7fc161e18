// Controls on the offscreen display: a root window over the screen, events
// pushed at screen coordinates and delivered, action callbacks counted.
#pragma once

#include <algorithm>
#include <vector>

#include "engine/controls/control.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "tests/engine/wm/wm_fixture.h"

namespace ctltest {

using wmtest::advance_ms;

struct action_log {
    std::vector<int> results;  // the window's result at each call
    std::vector<uint32_t> times;
    int count() const { return int(results.size()); }
};

inline int log_action(void* user_data, window* win, window_manager*) {
    auto* log = static_cast<action_log*>(user_data);
    log->results.push_back(win->result);
    log->times.push_back(ttime_ms());
    return 0;
}

class CtlTest : public wmtest::WmTest {
protected:
    void SetUp() override {
        WmTest::SetUp();
        // Fields tapped by the tests must not open the on-screen keyboard.
        start("maxfps 1000\nhide_virt_kbd 1\n", 320, 240);
        root = make_root(wm_rgb(0, 0, 16));
        // The window buffer exists from the first lock on.
        wbd_lock(root, &wm);
        wbd_unlock(&wm);
    }
    // A shown control, regions recomputed.
    window* control(const char* name, int x, int y, int w, int h, window_handler handler, window* parent = nullptr,
                    uint16_t color = 0) {
        window* c = new_window(name, x, y, w, h, color ? color : wm_rgb(10, 10, 10), parent ? parent : root, handler,
                               &wm);
        show_window(c);
        recalc_regions(&wm);
        return c;
    }
    void pointer(int type, int x, int y, uint32_t buttons = WM_BUTTON_LEFT) {
        push_event(type, 0, x, y, buttons, 0, &wm);
        drain();
    }
    void tap(int x, int y) {
        pointer(EV_POINTER_DOWN, x, y);
        pointer(EV_POINTER_UP, x, y);
    }
    void key(uint32_t k, int flags = 0) {
        push_event(EV_KEY_DOWN, flags, 0, 0, k, 0, &wm);
        push_event(EV_KEY_UP, flags, 0, 0, k, 0, &wm);
        drain();
    }
    void redraw() { draw_window(root, &wm); }
    // Bounding box of the pixels of colour `c` inside a screen rectangle;
    // {-1,-1,-1,-1} when none.
    struct box {
        int x1 = -1, y1 = -1, x2 = -1, y2 = -1;
    };
    box bounds(uint16_t c, int x0, int y0, int w, int h) const {
        box b;
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++)
                if (px(x, y) == c) {
                    if (b.x1 < 0 || x < b.x1) b.x1 = x;
                    if (b.y1 < 0 || y < b.y1) b.y1 = y;
                    b.x2 = std::max(b.x2, x);
                    b.y2 = std::max(b.y2, y);
                }
        return b;
    }
    window* find_child(window_handler handler) const {
        for (int i = 0; i < root->children_count; i++)
            if (root->children[i]->handler == handler && !(root->children[i]->flags & WIN_REMOVED))
                return root->children[i];
        return nullptr;
    }

    window* root = nullptr;
};

}  // namespace ctltest
