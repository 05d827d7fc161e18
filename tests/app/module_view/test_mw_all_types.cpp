// Every module type against the controller pane of the real main window:
// the types with a window of their own show it under the bars at the height
// they ask for, draw it and take the pen and the wheel without fault, and
// lose it with the module; the others show none; and no type makes a
// window when its network has no window manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

#include "app/module_view/module_view_state.h"
#include "engine/runtime/tmem.h"
#include "mw_gen_fixture.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/net/tembra.h"

namespace {

// The types with a window of their own; every other type has none.
const tembra_handler k_with_window[] = {
    tembra_analog_generator, tembra_drumsynth, tembra_fmx, tembra_generator, tembra_vorbis_player,
    tembra_spectravoice, tembra_sampler,
    tembra_compressor, tembra_filter_pro, tembra_waveshaper,
    &tembra_adsr, &tembra_ctl2note, &tembra_metamodule, &tembra_multictl, &tembra_multisynth, &tembra_pitch2ctl,
    &tembra_pitch_detector, &tembra_sound2ctl, &tembra_velocity2ctl,
};

bool has_window(tembra_handler h) { return std::find(std::begin(k_with_window), std::end(k_with_window), h) != std::end(k_with_window); }

class AllTypes : public mwgen::GenWin {
protected:
    // Selects the module and scrolls the pane to the end of its content,
    // where the module's window lies.
    void show(int s) {
        select(s);
        if (mod(s) && v->content_ysize > v->win->ysize) {
            vs(s)->ctls_scroll = v->win->ysize - v->content_ysize;
            select(s);
        }
    }
    // Whether the point (screen coordinates) lies on a shown child of w.
    static bool on_child(window* w, int x, int y) {
        for (int i = 0; i < w->children_count; i++) {
            window* c = w->children[i];
            if (c && window_is_visible(c) && x >= c->screen_x && x < c->screen_x + c->xsize && y >= c->screen_y &&
                y < c->screen_y + c->ysize)
                return true;
        }
        return false;
    }
    // Points of w's own area (on the screen, not on its buttons and lists):
    // its own pixels take the events there, and no menu or dialog opens.
    std::vector<std::pair<int, int>> free_points(window* w) const {
        std::vector<std::pair<int, int>> pts;
        const int x1 = std::min<int>(w->screen_x + w->xsize, root->xsize);
        const int y1 = std::min<int>(w->screen_y + w->ysize, root->ysize);
        for (int j = 1; j < 8; j++)
            for (int i = 1; i < 8; i++) {
                const int x = w->screen_x + i * (x1 - w->screen_x) / 8, y = w->screen_y + j * (y1 - w->screen_y) / 8;
                if (x < x1 && y < y1 && !on_child(w, x, y)) pts.emplace_back(x, y);
            }
        return pts;
    }
    void event(int type, int x, int y, uint32_t key) {
        push_event(uint16_t(type), 0, x, y, key, 0, &wm);
        drain();
    }
};

TEST_F(AllTypes, EachTypeShowsItsWindowUnderTheBarsOrNoneAndLosesItWithTheModule) {
    tembra_net* net = e->net;
    int types = 0, windows = 0;
    for (tembra_handler h : tembra_module_types()) {
        if (!h) continue;
        types++;
        SCOPED_TRACE(tembra_type_name(h, net));
        const int s = tembra_add_module(-1, h, nullptr, 0, 10, 10, 0, 125, 6, net);
        ASSERT_GT(s, 0);
        tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, net);
        show(s);
        window* w = own(s);
        if (!has_window(h)) {
            EXPECT_EQ(w, nullptr);
            EXPECT_EQ(v->hosted, nullptr) << "the pane hosts nothing under the bars";
            tembra_remove_module(s, net);
            select(0);
            continue;
        }
        windows++;
        ASSERT_NE(w, nullptr);
        const window_handler handler = w->handler;
        const int id = w->id;
        EXPECT_EQ(v->hosted, w);
        EXPECT_EQ(w->parent, v->win);
        EXPECT_TRUE(window_is_visible(w));
        EXPECT_GT(w->ysize, 0);
        for (int i = 0; i < v->bar_count; i++) {
            if (window* b = v->bars[i]; b && window_is_visible(b)) {
                EXPECT_GE(w->y, b->y + b->ysize) << "bar " << i;
            }
        }
        const int wanted = vs(s)->own_window_ysize;
        EXPECT_GE(wanted, 0);
        EXPECT_EQ(v->content_ysize + vs(s)->ctls_scroll, w->y + wm.interval + (wanted > 0 ? wanted : 4 * wm.control_size))
            << "the pane keeps the window's wanted height under the bars";

        redraw(v->win);
        const auto pts = free_points(w);
        ASSERT_FALSE(pts.empty()) << "some of the window is its own area";
        const auto [x0, y0] = pts.front();
        const auto [x1, y1] = pts.back();
        event(EV_POINTER_DOWN, x0, y0, WM_BUTTON_LEFT);
        for (const auto& [x, y] : pts) event(EV_POINTER_MOVE, x, y, WM_BUTTON_LEFT);
        event(EV_POINTER_MOVE, w->screen_x - 20, w->screen_y - 20, WM_BUTTON_LEFT);  // out of the window
        event(EV_POINTER_UP, x1, y1, WM_BUTTON_LEFT);
        for (uint32_t wheel : {WM_WHEEL_UP, WM_WHEEL_DOWN}) {
            event(EV_POINTER_DOWN, x1, y1, wheel);
            event(EV_POINTER_UP, x1, y1, wheel);
        }
        redraw(v->win);
        EXPECT_EQ(own(s), w) << "the window outlives the events";

        tembra_remove_module(s, net);
        select(0);
        // Removed windows wait in the window manager's pool: the record
        // stays readable, marked removed (or reused under another id).
        EXPECT_TRUE((w->flags & WIN_REMOVED) || w->id != id) << "the window is removed, not only taken out";
        EXPECT_EQ(find_window_by_handler(root, handler), nullptr);
        EXPECT_EQ(v->hosted, nullptr);
    }
    EXPECT_EQ(types, 42);
    EXPECT_EQ(windows, int(std::size(k_with_window)));
}

TEST(AllTypesHeadless, NoTypeMakesAWindowWithoutAWindowManager) {
    auto* n = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "test"));
    ASSERT_NE(n, nullptr);
    tembra_init(TEMBRA_NET_NO_MIDI | TEMBRA_NET_NO_VISUALIZER, 44100, 125, 6, nullptr, 0x02010201, n);
    for (tembra_handler h : tembra_module_types()) {
        if (!h) continue;
        const int s = tembra_add_module(-1, h, nullptr, 0, 0, 0, 0, 125, 6, n);
        ASSERT_GT(s, 0) << tembra_type_name(h, n);
        tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, n);
        EXPECT_EQ(module_view_state_of(n, s)->own_window, nullptr) << tembra_type_name(h, n);
        tembra_remove_module(s, n);
    }
    tembra_close(n);
}

}  // namespace
