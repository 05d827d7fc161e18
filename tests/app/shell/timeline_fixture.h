// The main window with its timeline on a 640 x 480 offscreen screen, the
// editor set to one pixel per line and per track unit with timeline
// coordinate 0 at the editor's top-left corner, and no patterns.
#pragma once

#include <cstring>

#include "app/pattern_editor/pat_frame.h"
#include "app/pattern_editor/pat_props.h"
#include "app/shell/zintra_timeline.h"
#include "engine/runtime/tfs.h"
#include "mainwin_fixture.h"
#include "synth/project/zintra_undo.h"

namespace timeline_test {

class TimelineWin : public mainwin::MainWin {
protected:
    timeline_win_data* t = nullptr;
    timeline_editor_data* ed = nullptr;
    window* ew = nullptr;

    void SetUp() override {
        MainWin::SetUp();
        tfs_remove_file(TIMELINE_STATE_FILE);  // the editor starts with its defaults
        boot(640, 480);
        wm.desktop_ysize = 20 * wm.control_size;
        ASSERT_NE(open(), nullptr);
        t = static_cast<timeline_win_data*>(d->timeline_win->data);
        ASSERT_NE(t, nullptr);
        ew = t->editor_win;
        ASSERT_NE(ew, nullptr);
        ed = static_cast<timeline_editor_data*>(ew->data);
        for (int i = 0; i < e->slot_count; i++) zintra_remove_pattern(i, e);
        // A tall timeline: the dividers near the top.
        d->hdiv1->y = 0;
        d->hdiv2->y = int16_t(wm.control_size);
        recalc_regions(&wm);
        unit_view();
    }
    // One pixel per line and per track unit; coordinate 0 at the corner.
    void unit_view() {
        ed->zoom = 128;
        ed->vertical = 0;
        ed->scroll_x = ew->xsize / 2;
        ed->scroll_y = ew->ysize / 2;
    }
    // The pattern properties window is open and shown.
    bool props_shown() {
        pat_editor_data* f = pat_frame_of(main_win);
        return f && f->props_win && f->props_win->visible && !(f->props_win->flags & WIN_HIDDEN);
    }
    int pat(int x, int y, int lines, int height = 32) {
        int s = zintra_new_pattern(lines, 4, x, y, 7, e);
        if (s >= 0) e->patterns[s]->height = height;
        zintra_patterns_changed(e);
        return s;
    }
    void op(int n) { timeline_menu_op(ed, n, TIMELINE_AT_POINTER, 0, &wm); }
    void clear_sel() {
        for (int i = 0; i < e->slot_count; i++) e->infos[i].flags &= ~ZINTRA_INFO_SELECTED;
    }
    uint32_t flags(int slot) const { return e->infos[slot].flags; }
    bool sel(int slot) const { return (flags(slot) & ZINTRA_INFO_SELECTED) != 0; }
    int count_patterns() const {
        int n = 0;
        for (int i = 0; i < e->slot_count; i++) n += zintra_get_pattern(i, e) != nullptr;
        return n;
    }
    // Pointer events at editor-relative points.  Each press comes a second
    // after the one before, so that only `double_click` makes a double click.
    void press(int x, int y, uint16_t f = 0, uint32_t key = WM_BUTTON_LEFT, int pointer = 0) {
        wmtest::advance_ms(1000);
        push_event(EV_POINTER_DOWN, f, ew->screen_x + x, ew->screen_y + y, key, pointer, &wm);
        drain();
    }
    void double_click(int x, int y) {
        push_event(EV_POINTER_DOWN, EVF_DOUBLE_CLICK, ew->screen_x + x, ew->screen_y + y, WM_BUTTON_LEFT, 0, &wm);
        drain();
        release(x, y);
    }
    void move(int x, int y, uint16_t f = 0, uint32_t key = WM_BUTTON_LEFT, int pointer = 0) {
        push_event(EV_POINTER_MOVE, f, ew->screen_x + x, ew->screen_y + y, key, pointer, &wm);
        drain();
    }
    void release(int x, int y, uint32_t key = WM_BUTTON_LEFT, int pointer = 0) {
        push_event(EV_POINTER_UP, 0, ew->screen_x + x, ew->screen_y + y, key, pointer, &wm);
        drain();
    }
    void tap(int x, int y, uint16_t f = 0) {
        press(x, y, f);
        release(x, y);
    }
    // The action last added to the undo store.
    const undo_action& last_action() const {
        return e->undo.ring[(e->undo.first + e->undo.position - 1) % e->undo.capacity];
    }
    uint32_t undo_count() const { return e->undo.position; }
};

}  // namespace timeline_test
