// A module view record built by hand on a plain child window of the main
// window (offscreen display, scripted clock), so the drawing and the hit
// test run without the view's own handler.
#pragma once

#include <gtest/gtest.h>

#include "app/module_view/sound_net.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "tests/app/shell/mainwin_fixture.h"

namespace netdraw {

constexpr uint16_t kLayerColors[8] = {0x0000, 0x7C00, 0x03E0, 0x7FE0, 0x001F, 0x7C1F, 0x03FF, 0x7FFF};

class NetDraw : public mainwin::MainWin {
protected:
    window* vw = nullptr;
    sound_net_view* v = nullptr;
    tembra_net* net = nullptr;
    static constexpr uint16_t kBg = 0x0842;

    // The view window: 200 x 160 at (20, 10) of the main window.  Box unit
    // 32 pixels (boxes 32 x 20 at scale 256), buttons 16 pixels.
    void SetUp() override {
        MainWin::SetUp();
        boot(320, 240);
        ASSERT_NE(open(), nullptr);
        net = e->net;
        vw = child(main_win, 20, 10, 200, 160, nullptr, kBg, "sound net (int)");
        recalc_regions(&wm);
        v = new sound_net_view{};
        v->win = vw;
        v->main_win = main_win;
        v->main = d;
        v->max_box_xsize = 32;
        v->min_box_xsize = 8;
        v->xsize_divider = 1;
        v->ysize_multiplier = 80;
        v->msb_size = 16;
        v->highlight_module = -1;
        v->link_src = -1;
        v->handle_x = 4096;
        v->window_gain = 1.0f;
        std::copy(std::begin(kLayerColors), std::end(kLayerColors), v->layer_colors);
        d->pending_x = d->pending_y = ZINTRA_NO_PENDING_POS;
        e->sel_module = 0;
        e->layer_mask = 0xFF;
        e->cur_layer = 0;
        draw();  // the window buffer exists from the first drawing on
    }
    void TearDown() override {
        delete v;
        v = nullptr;
        MainWin::TearDown();
    }

    // A module whose box centre lands on window point (wx, wy) at zoom 256
    // and offset 0 (exact for multiples of 25 on x and of 5 on y).
    int add(int wx, int wy, int layer = 0, const char* name = nullptr) {
        int s = tembra_add_module(-1, tembra_find_type("Amplifier", net), name, 0, wx * 1024 / 200, wy * 1024 / 160,
                                  layer, 125, 6, net);
        tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, net);
        return s;
    }
    tembra_module* mod(int s) const { return tembra_get_module(s, net); }
    const sound_net_item* item_of(int module) const {
        for (int i = 0; i < v->item_count; i++)
            if (v->items[size_t(i)].module == module) return &v->items[size_t(i)];
        return nullptr;
    }
    int hit(int x, int y, int* module = nullptr) {
        sound_net_hit h{x, y, -1};
        int code = sound_net_redraw(v, 0, &h);
        if (module) *module = h.module;
        return code;
    }
    int draw() { return sound_net_redraw(v, 1, nullptr); }
    // A pixel of the view window (window coordinates).
    uint16_t vpx(int x, int y) const { return px(vw->screen_x + x, vw->screen_y + y); }
};

}  // namespace netdraw
