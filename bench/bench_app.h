// The application's main window for benchmarks: the global inits, the
// configuration text, the offscreen display and the main window "Zintra"
// over the desktop.
#pragma once

#include <string>

#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm.h"
#include "engine/wm/wm_layout.h"
#include "platform/display.h"
#include "synth/project/zintra_files.h"

// The main window (not yet shown), or null when the window manager or the
// window did not start.  `config` is added to the offscreen display's
// settings.
inline window* bench_app_start(window_manager* wm, int xsize, int ysize, const std::string& config = "") {
    ttime_global_init();
    tmem_global_init();
    tfs_global_init();
    tlog_disable(1, 1);
    tconfig_init(nullptr);
    zintra_global_init();
    std::string text = "videodriver offscreen\nmaxfps 1000\n" + config;
    tconfig_load_text(text.data(), uint32_t(text.size()), nullptr);
    plat_display_offscreen_set_screen(xsize, ysize);
    if (wm_init("bench", xsize, ysize, 0x4001, wm) != 0) return nullptr;
    window* root = new_window("Desktop", 0, 0, wm->screen_xsize, wm->screen_ysize, wm->c_0, nullptr, nullptr, wm);
    show_window(root);
    return new_window("Zintra", 0, 0, root->xsize, root->ysize, wm->c_1, root, zintra_handler, wm);
}

// Shows the main window with its panes laid out: the upper divider at the
// top (a tall module pane), and with `tall_timeline` the lower one a
// control's height under it (a tall timeline under a thin pattern
// editor).  Returns the window's record.
inline zintra_win_data* bench_app_show(window* main_win, window_manager* wm, bool tall_timeline) {
    auto* d = static_cast<zintra_win_data*>(main_win->data);
    d->hdiv1->y = 0;
    if (tall_timeline && d->hdiv2) d->hdiv2->y = int16_t(wm->control_size);
    show_window(main_win);
    recalc_regions(wm);
    return d;
}

// Closes everything without writing a state file, session or configuration.
inline void bench_app_stop(window_manager* wm) {
    wm->exit_request = WM_EXIT_NO_SAVE;
    if (wm->root) remove_window(wm->root, wm);
    wm_deinit(wm);
    tconfig_clear(nullptr);
    zintra_free_block_ids();
}
