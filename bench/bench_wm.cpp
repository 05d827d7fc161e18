// A full-screen redraw of a tree of 200 windows with text on the offscreen
// display (800 x 480): each frame draws every window through its handler
// into the window buffer, copies the visible parts to the back buffer and
// presents it.  Counter: frames per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "engine/runtime/tconfig.h"
#include "engine/runtime/tlog.h"
#include "engine/wm/wm.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_layout.h"
#include "platform/display.h"

namespace {

int labelled(window_event* ev, window_manager* wm) {
    if (ev->type != EV_DRAW) return 0;
    window* w = ev->target;
    wbd_lock(w, wm);
    draw_box(0, 0, w->xsize, w->ysize, w->color, wm);
    draw_frame(0, 0, w->xsize - 1, w->ysize - 1, wm->c_2, wm);
    wm->draw_color = wm->c_3;
    draw_string(w->name, 4, 4, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

void BM_FullRedraw200Windows(benchmark::State& state) {
    tlog_disable(1, 1);
    tconfig_init(nullptr);
    std::string config = "videodriver offscreen\nmaxfps 1000\n";
    tconfig_load_text(config.data(), uint32_t(config.size()), nullptr);
    plat_display_offscreen_set_screen(800, 480);
    window_manager wm;
    if (wm_init("bench", 800, 480, 0x4001, &wm) != 0) {
        state.SkipWithError("window manager did not start");
        return;
    }
    window* root = new_window("Desktop", 0, 0, wm.screen_xsize, wm.screen_ysize, wm.c_0, nullptr, nullptr, &wm);
    // 20 panels of 10 controls: partly overlapping, so regions have holes.
    for (int p = 0; p < 20; p++) {
        char name[32];
        std::snprintf(name, sizeof name, "Panel %d", p);
        window* panel = new_window(name, (p % 5) * 150 + (p / 5) * 10, (p / 5) * 110, 180, 120, wm.c_1, root, labelled, &wm);
        for (int c = 0; c < 9; c++) {
            std::snprintf(name, sizeof name, "Button %d.%d", p, c);
            new_window(name, 6 + (c % 3) * 58, 20 + (c / 3) * 32, 54, 28, wm.c_btn, panel, labelled, &wm);
        }
    }
    show_window(root);
    recalc_regions(&wm);
    for (auto _ : state) {
        wm_redraw_all(&wm);
        benchmark::DoNotOptimize(plat_display_offscreen_frames());
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    remove_window(root, &wm);
    wm_deinit(&wm);
    tconfig_clear(nullptr);
}
BENCHMARK(BM_FullRedraw200Windows)->Unit(benchmark::kMillisecond);

}  // namespace
