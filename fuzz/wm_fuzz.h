// Shared set-up of the fuzz targets that need windows: a window manager on
// the offscreen display, with a root window over the whole screen.
#pragma once

#include <cstdlib>
#include <string>

#include "engine/runtime/tconfig.h"
#include "engine/wm/wm.h"
#include "engine/wm/wm_layout.h"
#include "platform/display.h"

// Starts `wm` with the configuration text `config` (one "key value" a
// line) and returns the shown root window; aborts when it cannot start.
inline window* fuzz_offscreen_wm(window_manager* wm, int w, int h, const std::string& config = "") {
    const std::string text = "videodriver offscreen\n" + config;
    tconfig_load_text(text.data(), uint32_t(text.size()), nullptr);
    plat_display_offscreen_set_screen(w, h);
    if (wm_init("Fuzz", w, h, 0x4001, wm) != 0) std::abort();
    window* root = new_window("Desktop", 0, 0, w, h, 0, nullptr, nullptr, wm);
    show_window(root);
    recalc_regions(wm);
    return root;
}
