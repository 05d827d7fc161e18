// A window manager on the offscreen display with a scripted clock, for the
// window-manager tests.
#pragma once

#include <atomic>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/runtime/tconfig.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_layout.h"
#include "engine/wm/wm_region.h"
#include "platform/display.h"
#include "platform/platform.h"

namespace wmtest {

// Microsecond counter; sleeping advances it.  Threads the code under test
// starts (a recording, a worker) read it too.
inline std::atomic<uint64_t> g_us{0};
inline uint64_t fake_counter() { return g_us.load(std::memory_order_relaxed); }
inline uint64_t fake_frequency() { return 1000000; }
inline void fake_sleep(uint32_t ms) { g_us += uint64_t(ms) * 1000; }
inline void advance_ms(uint32_t ms) { g_us += uint64_t(ms) * 1000; }

class WmTest : public ::testing::Test {
protected:
    void SetUp() override {
        ops_ = *plat_posix_os();
        ops_.counter = fake_counter;
        ops_.counter_frequency = fake_frequency;
        ops_.sleep_ms = fake_sleep;
        plat_set_os(&ops_);
        g_us = 5000000;
        ttime_global_init();
        tlog_disable(1, 0);
        tconfig_init(nullptr);
    }
    void TearDown() override {
        stop();
        tconfig_clear(nullptr);
        tlog_enable(1, 0);
        plat_set_os(nullptr);
        ttime_global_init();
    }

    // Starts the window manager with configuration text (one "key value"
    // per line) on an offscreen screen of the given size.
    void start(const std::string& config = "", int w = 160, int h = 120) {
        std::string text = "videodriver offscreen\n" + config;
        tconfig_load_text(text.data(), uint32_t(text.size()), nullptr);
        plat_display_offscreen_set_screen(w, h);
        ASSERT_EQ(wm_init("Test", w, h, 0x4001, &wm), 0);
        started_ = true;
    }
    void stop() {
        if (!started_) return;
        if (wm.root) remove_window(wm.root, &wm);
        wm_deinit(&wm);
        started_ = false;
    }
    // A shown root window over the whole screen, regions computed.
    window* make_root(uint16_t color = 0, window_handler handler = nullptr) {
        window* r = new_window("Desktop", 0, 0, wm.screen_xsize, wm.screen_ysize, color, nullptr, handler, &wm);
        show_window(r);
        recalc_regions(&wm);
        return r;
    }
    window* child(window* parent, int x, int y, int w, int h, window_handler handler = nullptr, uint16_t color = 0,
                  const char* name = nullptr) {
        window* c = new_window(name, x, y, w, h, color, parent, handler, &wm);
        show_window(c);
        return c;
    }
    uint16_t px(int x, int y) const { return wm.window_buffer[size_t(y) * size_t(wm.screen_xsize) + size_t(x)]; }
    // Pixels of the whole buffer that hold the colour.
    int count_color(uint16_t c) const {
        int n = 0;
        for (int y = 0; y < wm.screen_ysize; y++)
            for (int x = 0; x < wm.screen_xsize; x++) n += px(x, y) == c;
        return n;
    }
    void clear_buffer(uint16_t c = 0) {
        std::fill(wm.window_buffer, wm.window_buffer + size_t(wm.screen_xsize) * size_t(wm.screen_ysize), c);
    }
    // Runs the loop (events, frames, timers) for `ms` of the fake clock.
    void run_ms(uint32_t ms) {
        uint64_t end = g_us + uint64_t(ms) * 1000;
        window_event ev;
        while (g_us < end) {
            wm_process_event(&ev, &wm);
            wm_frame_step(&wm);
        }
    }
    // Pops and delivers every queued event.
    int drain() {
        int n = 0;
        window_event ev;
        while (wm.queue_count > 0) n += wm_process_event(&ev, &wm);
        return n;
    }

    window_manager wm;
    plat_os_ops ops_{};
    bool started_ = false;
};

// A handler that records what it gets.
struct recorded {
    int type;
    window* target;
    uint16_t flags;
    uint32_t key;
    int x, y;
};
inline std::vector<recorded> g_log;
inline int recording_handler(window_event* ev, window_manager*) {
    g_log.push_back({ev->type, ev->target, ev->flags, ev->key, ev->x, ev->y});
    return ev->type == EV_QUERY_DATA_SIZE ? 0 : 1;
}

}  // namespace wmtest
