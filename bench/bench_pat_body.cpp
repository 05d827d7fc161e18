// The pattern body on the offscreen display: whole redraws per second of a
// 256-line pattern with every field of every cell filled and all tracks
// visible (a wide screen at the smallest scale), at 32 tracks and at 64 (a
// width only project files give; the properties stop at 32).
#include <benchmark/benchmark.h>

#include <string>

#include "app/pattern_editor/pat_editor.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "bench_app.h"
#include "engine/controls/scrollbar.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_layout.h"
#include "platform/display.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"

namespace {

// Builds just enough of the application to draw a pattern body without the real editor around it:
// a main window, two scrollbars, a hand-filled editor frame and the body window covering the root.
// start() then creates a pattern, widens it if needed, fills it and puts the cursor in it, and the
// benchmark redraws the body in a loop. stop() must run after a failed start as well, since the
// main window may already exist.
constexpr int kScreenX = 4400, kScreenY = 768;

struct bench_body {
    window_manager wm;
    window* main_win = nullptr;
    window* body = nullptr;
    pat_editor_data frame{};
    pat_body_data* b = nullptr;

    bool start(int tracks) {
        main_win = bench_app_start(&wm, kScreenX, kScreenY);
        if (!main_win) return false;
        window* root = wm.root;
        show_window(main_win);
        auto* d = static_cast<zintra_win_data*>(main_win->data);
        zintra_engine* e = d->engine;
        frame.main_win = main_win;
        frame.main = d;
        frame.vbar = new_window("V Scroll", 0, 0, 10, 10, wm.c_1, root, scrollbar_handler, &wm);
        frame.hbar = new_window("H Scroll", 0, 0, 10, 10, wm.c_1, root, scrollbar_handler, &wm);
        // The main window's data now points into this struct, so the struct has to outlive the
        // window or the pointer has to be cleared first, as stop() does.
        d->pat_editor = &frame;
        body = new_window_with_data("Editor (internal window)", 0, 0, root->xsize, root->ysize, wm.c_1, root, main_win,
                                    pat_body_handler, &wm);
        if (!body) return false;
        body->font = wm.font_mm;
        show_window(body);
        recalc_regions(&wm);
        b = static_cast<pat_body_data*>(body->data);
        b->scale = PAT_SCALE_MIN;
        int slot = zintra_new_pattern(256, 32, 0, 0, 1, e);
        if (slot < 0) return false;
        zintra_pattern* p = zintra_get_pattern(slot, e);
        // The pattern is created with 32 tracks; for another count its event block is replaced by
        // a zeroed one of 8 bytes per event, 64 * 256 * 8 = 131,072 bytes for 64 tracks. The
        // pattern owns the new block, so the old one is freed here. Both track counts must change
        // before zintra_cell is used below, or cells would be located for the old width.
        if (tracks != p->tracks) {
            auto* data = static_cast<zintra_pattern_event*>(tmem_znew(uint32_t(tracks * p->lines * 8)));
            tmem_free(p->data);
            p->data = data;
            p->tracks = p->alloc_tracks = tracks;
        }
        for (int l = 0; l < p->lines; l++)
            for (int t = 0; t < p->tracks; t++) {
                zintra_pattern_event* ev = zintra_cell(p, l, t);
                ev->note = uint8_t(1 + (l + t) % 127);
                ev->velocity = uint8_t(1 + (l * 3) % 129);
                ev->module = 1;
                ev->ctl = uint8_t(1 + t % 127);
                ev->effect = uint8_t(l % 0x60);
                ev->value = uint16_t(l * 257 + t);
            }
        e->cur_pattern = slot;
        set_cursor_position2(main_win, slot, 0, 0, 128);
        return true;
    }
    void stop() {
        // Unhooks frame before the teardown, as it is a member of this struct and not a separate
        // allocation.
        if (main_win) static_cast<zintra_win_data*>(main_win->data)->pat_editor = nullptr;
        bench_app_stop(&wm);
    }
};

void BM_PatBodyRedraw(benchmark::State& state) {
    // Static storage zeroes wm, which has no initializer of its own, before the first start().
    static bench_body bb;
    if (!bb.start(int(state.range(0)))) {
        state.SkipWithError("pattern body did not start");
        bb.stop();
        return;
    }
    for (auto _ : state) draw_window(bb.body, &bb.wm);
    const int tw = bb.b->track_xsize > 0 ? bb.b->track_xsize : 1;
    // Counts how many whole track widths fit beside the line numbers, not how many tracks exist: a
    // 4400-pixel body with 40 pixels of line numbers and 64-pixel tracks gives 68, even for a
    // 32-track pattern.
    state.counters["visible_tracks"] = double((bb.body->xsize - bb.b->linenum_xsize) / tw);
    state.counters["redraws_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    bb.stop();
}
BENCHMARK(BM_PatBodyRedraw)->Arg(32)->Arg(64)->ArgName("tracks")->Unit(benchmark::kMillisecond);

}  // namespace
