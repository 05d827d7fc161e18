// Redrawing MultiSynth's window (800 wide, the scale curve) with 32
// sounding voices on the offscreen display, as the module view does on
// every change while notes play.  Counter: redraws per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/module_view/module_view_state.h"
#include "app/module_windows/tembra_gui.h"
#include "app/module_windows/module_windows.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_layout.h"
#include "platform/display.h"
#include "app/core/tembra_app_services.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

namespace {

// Times the redraw of one module's window while 32 voices sound. The benchmark builds a chain from
// the offscreen window manager over a host engine and a network to the module and its window, then
// starts the notes and repeats draw_window. g_wm is how owner_wm, a plain callback, reaches the
// window manager on the benchmark's stack, so it is set before the callback is installed and
// before the module is made.
window_manager* g_wm = nullptr;
window_manager* owner_wm(void*) { return g_wm; }

void BM_MultiSynthRedraw32Voices(benchmark::State& state) {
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
    g_wm = &wm;
    tembra_app.owner_wm = owner_wm;
    module_windows_install();
    auto host = std::make_unique<zintra_engine>();
    host->owner = &wm;
    auto* net = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "bench"));
    tembra_init(TEMBRA_NET_NO_MIDI | TEMBRA_NET_NO_VISUALIZER, 44100, 125, 6, host.get(), 0x02010201, net);
    const int slot = tembra_add_module(-1, tembra_multisynth, nullptr, 0, 0, 0, 0, 125, 6, net);
    tembra_send_cmd(slot, TEMBRA_CMD_SETUP_FINISHED, net);
    tembra_send_ctl(slot, 124, 2, net);
    window* win = tembra_module_own_window(slot, net);
    if (!win) {
        state.SkipWithError("no window");
        return;
    }
    add_child(root, win);
    win->xsize = 800;
    win->ysize = int16_t(module_view_state_of(net, slot)->own_window_ysize);
    show_window(root);
    show_window(win);
    recalc_regions(&wm);
    // Each voice gets its own id and pitch: the pitch value runs from 30720 - 256 * 20 = 25600 for
    // v = 0 down to 30720 - 256 * 113 = 1792 for v = 31.
    for (int v = 0; v < 32; v++) {
        tembra_event on{};
        on.command = TEMBRA_CMD_NOTE_ON;
        on.id = v;
        on.arg2 = 256;
        on.pitch = 30720 - 256 * (20 + 3 * v);
        tembra_get_module(slot, net)->handler(slot, &on, net);
    }
    // The loop sends no render command, so the voices are not advanced between redraws.
    for (auto _ : state) {
        draw_window(win, &wm);
        benchmark::DoNotOptimize(wm.window_buffer[0]);
    }
    state.counters["redraws"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // The network closes while the window manager its host points to still exists; then the
    // callback is dropped, the windows go and the manager ends.
    tembra_close(net);
    tembra_app = {};
    remove_window(root, &wm);
    wm_deinit(&wm);
    tconfig_clear(nullptr);
}
BENCHMARK(BM_MultiSynthRedraw32Voices)->Unit(benchmark::kMicrosecond);

}  // namespace
