// A network whose host engine belongs to an application with a window
// manager (the offscreen display set), so that module types make their own
// windows; the window is placed under the root as the module view places
// it.
#pragma once

#include <memory>

#include "app/module_view/module_view_state.h"
#include "app/module_windows/tembra_gui.h"
#include "../../engine/wm/wm_fixture.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_layout.h"
#include "app/module_windows/module_windows.h"
#include "app/core/tembra_app_services.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

namespace gui {

inline window_manager* g_wm = nullptr;
inline window_manager* owner_wm(void*) { return g_wm; }

class Rig : public wmtest::WmTest {
protected:
    void SetUp() override {
        WmTest::SetUp();
        start("", 400, 400);
        root = make_root(wm.c_0);
        g_wm = &wm;
        tembra_app = {};
        tembra_app.owner_wm = owner_wm;
        module_windows_install();
        host = std::make_unique<zintra_engine>();
        host->owner = this;
        net = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "test"));
        tembra_init(TEMBRA_NET_NO_MIDI | TEMBRA_NET_NO_VISUALIZER, 44100, 125, 6, host.get(), 0x02010201, net);
    }
    void TearDown() override {
        if (net) tembra_close(net);
        net = nullptr;
        tembra_app = {};
        module_windows_uninstall();
        g_wm = nullptr;
        WmTest::TearDown();
    }
    // A module of the type, set up, its window shown at (0, 0) as wide as
    // the screen and as high as it asks.
    int add(tembra_handler h, int xsize = 320) {
        const int s = tembra_add_module(-1, h, nullptr, 0, 0, 0, 0, 125, 6, net);
        tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, net);
        if (window* w = own(s)) {
            add_child(root, w);
            w->xsize = int16_t(xsize);
            const int wanted = module_view_state_of(net, s)->own_window_ysize;
            w->ysize = int16_t(wanted > 0 ? wanted : 12 * wm.control_size);
            show_window(w);
            recalc_regions(&wm);
        }
        return s;
    }
    window* own(int s) const {
        return tembra_module_own_window(s, net);
    }
    void redraw(int s) {
        if (window* w = own(s)) draw_window(w, &wm);
    }
    // Pixel of the window at (x, y) of its own.
    uint16_t at(window* w, int x, int y) const { return px(w->screen_x + x, w->screen_y + y); }
    // Windows of the tree with that handler.
    int count(window_handler h, window* w = nullptr) const {
        if (!w) w = root;
        int n = w->handler == h && !(w->flags & WIN_REMOVED);
        for (int i = 0; i < w->children_count; i++) n += count(h, w->children[i]);
        return n;
    }

    window* root = nullptr;
    std::unique_ptr<zintra_engine> host;
    tembra_net* net = nullptr;
};

}  // namespace gui
