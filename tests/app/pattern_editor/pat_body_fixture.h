// The main window on the offscreen display with a pattern body window of
// its own under the root (the frame's scroll bars in a record the test
// owns), a current pattern and helpers to fill it.
#pragma once

#include <cstring>

#include "app/pattern_editor/draw_tbar.h"
#include "app/pattern_editor/pat_editor.h"
#include "engine/controls/scrollbar.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_layout.h"
#include "synth/project/zintra.h"
#include "tests/app/shell/mainwin_fixture.h"

namespace patbody {

// Gives the main window a pattern body of w x h at 0, 0 under the root, with
// the frame's scroll bars in a record the caller owns (hidden); null when
// the body could not be made.  The caller clears the main window's frame
// pointer before the record goes.
inline window* attach_pat_body(pat_editor_data& frame, window* root, window* main_win, window_manager& wm, int w,
                               int h) {
    auto* d = static_cast<zintra_win_data*>(main_win->data);
    frame = pat_editor_data{};
    frame.main_win = main_win;
    frame.main = d;
    frame.blink_timer = -1;
    frame.vbar = new_window("V Scroll", 0, 0, wm.control_size, 40, wm.c_1, root, scrollbar_handler, &wm);
    frame.hbar = new_window("H Scroll", 0, 0, 40, wm.control_size, wm.c_1, root, scrollbar_handler, &wm);
    frame.vbar->flags |= WIN_HIDDEN;
    frame.hbar->flags |= WIN_HIDDEN;
    d->pat_editor = &frame;
    window* body = new_window_with_data("Editor (internal window)", 0, 0, w, h, wm.c_1, root, main_win,
                                        pat_body_handler, &wm);
    if (!body) return nullptr;
    body->font = wm.font_mm;
    show_window(body);
    recalc_regions(&wm);
    draw_window(body, &wm);  // the first drawing sets up the bars
    return body;
}

class PatBody : public mainwin::MainWin {
protected:
    pat_editor_data frame{};
    window* body = nullptr;
    pat_body_data* b = nullptr;
    int slot = -1;

    // Opens the main window and a body of w x h at 0, 0 over it.
    void open_body(int w = 320, int h = 240, const std::string& config = "") {
        boot(w, h, config);
        ASSERT_NE(open(), nullptr);
        body = attach_pat_body(frame, root, main_win, wm, w, h);
        ASSERT_NE(body, nullptr);
        b = static_cast<pat_body_data*>(body->data);
        ASSERT_EQ(d->pat_body, b);
    }
    void TearDown() override {
        // The body sits beside the main window here, so it goes first: its
        // close reads the main window's record.
        if (body) remove_window(body, &wm);
        body = nullptr;
        b = nullptr;
        if (d) d->pat_editor = nullptr;
        MainWin::TearDown();
    }
    // A new current pattern.
    void make_pattern(int lines, int tracks) {
        slot = zintra_new_pattern(lines, tracks, 0, 0, 1, e);
        ASSERT_GE(slot, 0);
        e->cur_pattern = slot;
    }
    // Widens the current pattern past what the properties allow (as a
    // project file may hold), keeping it empty.
    void widen_pattern(int tracks) {
        zintra_pattern* p = zintra_get_pattern(slot, e);
        auto* data = static_cast<zintra_pattern_event*>(tmem_znew(uint32_t(tracks * p->lines * 8)));
        tmem_free(p->data);
        p->data = data;
        p->tracks = p->alloc_tracks = tracks;
    }
    // Chooses a tool in the draw toolbar as its button does (-1: the active
    // one pressed again, off), with the columns it forces; the toolbar
    // stands beside the screen, so it covers nothing.
    void choose_tool(int tool) {
        if (!draw_tbar_of(main_win)) {
            draw_tbar_open(main_win);
            ASSERT_NE(d->draw_tbar_win, nullptr);
            d->draw_tbar_win->x = int16_t(wm.screen_xsize);
            recalc_regions(&wm);
        }
        draw_tbar_data* t = draw_tbar_of(main_win);
        int press = tool < 0 ? d->draw_mode : tool;
        if (press >= 0 && (tool < 0 || d->draw_mode != tool)) draw_tbar_select_mode(t, t->mode_btns[press]);
    }
    zintra_pattern* pat() { return zintra_get_pattern(slot, e); }
    zintra_pattern_event* cell(int line, int track) { return zintra_cell(pat(), line, track); }
    void draw() { draw_window(body, &wm); }
    int cursor_line() { return scrollbar_get_value(frame.vbar); }
};

}  // namespace patbody
