// The timeline editor: coordinates and snapping, the state file, pointer
// gestures (taps, double clicks, rectangles, drags, the ruler, supertrack
// mutes, pinches), the menu operations with their undo actions, keys, the
// next-pattern stepping and pattern files.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/zintra_keymap_main.h"
#include "engine/controls/dialog.h"
#include "engine/controls/scrollbar.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "app/shell/zintra_proj.h"
#include "synth/project/zintra_files.h"
#include "timeline_fixture.h"

using timeline_test::TimelineWin;

namespace {

// ---------------------------------------------------------- coordinates

TEST(TimelineCoords, ScreenAndTimelineRoundTrip) {
    struct Case {
        int c, size, z, scroll;
    } cases[] = {
        {0, 100, 128, 0},       {37, 100, 128, 0},        {-37, 100, 128, 0},      {1000, 640, 64, 900},
        {-5000, 640, 256, -4000}, {3, 101, 1024, 0},      {INT32_MAX, 640, TIMELINE_MAX_ZOOM, INT32_MIN},
        {INT32_MIN, 640, TIMELINE_MAX_ZOOM, INT32_MAX},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.c << " size " << k.size << " zoom " << k.z << " scroll " << k.scroll);
        int64_t a = timeline_screen(k.c, k.size, k.z, k.scroll);
        int64_t want = k.size / 2 + (int64_t(k.z) * (int64_t(k.c) - k.scroll) >> 7);
        EXPECT_EQ(a, want) << "floor of z * (c - scroll) / 128, in 64 bits";
        if (k.z >= 128 && a > INT32_MIN && a < INT32_MAX) {
            EXPECT_EQ(timeline_coord(int(a), k.size, k.z, k.scroll), k.c);
        }
    }
    // The inverse truncates toward zero on both sides of the centre.
    EXPECT_EQ(timeline_coord(49, 100, 256, 0), 0);
    EXPECT_EQ(timeline_coord(51, 100, 256, 0), 0);
    EXPECT_EQ(timeline_coord(48, 100, 256, 0), -1);
    // Far points stay inside int32.
    EXPECT_EQ(timeline_coord(INT16_MAX, 0, 1, INT32_MAX), INT32_MAX);
    EXPECT_EQ(timeline_coord(INT16_MIN, 0, 1, INT32_MIN), INT32_MIN);
}

TEST(TimelineCoords, DistancesRoundDownWithoutOverflow) {
    const int64_t big = (int64_t(1) << 32) - 1;
    struct Case {
        int64_t dx, dy;
        uint64_t want;
    } cases[] = {
        {0, 0, 0}, {3, -4, 5}, {1, 1, 1}, {46341, 46341, 65536},
        {big, 0, uint64_t(big)}, {-big, -big, 6074000998u},  // floor((2^32 - 1) * sqrt 2)
    };
    for (const Case& k : cases) EXPECT_EQ(timeline_distance(k.dx, k.dy), k.want) << k.dx << ", " << k.dy;
}

class Timeline : public TimelineWin {};

TEST_F(Timeline, SnapToGrid) {
    e->grid = 4;
    ed->tgrid_scale = 1;
    ed->tgrid_scale2 = 4;
    struct Case {
        int c, axis, want;
    } cases[] = {
        {0, 0, 0},   {1, 0, 0},   {2, 0, 4},   {3, 0, 4},   {5, 0, 4},   {6, 0, 8},
        {-1, 0, 0},  {-2, 0, 0},  {-3, 0, -4}, {-6, 0, -4}, {-7, 0, -8}, {-9, 0, -8},
        {17, 1, 16}, {18, 1, 20}, {-18, 1, -16}, {INT32_MAX, 0, INT32_MAX}, {INT32_MIN, 0, INT32_MIN},
    };
    for (const Case& k : cases)
        EXPECT_EQ(timeline_snap_to_grid(k.c, k.axis, ed), k.want) << k.c << " on axis " << k.axis;
    ed->tgrid_scale = 4;
    EXPECT_EQ(timeline_snap_to_grid(7, 0, ed), 0);
    EXPECT_EQ(timeline_snap_to_grid(8, 0, ed), 16);
    // A project with grid 0 snaps to single lines instead of dividing by 0.
    e->grid = 0;
    ed->tgrid_scale = 1;
    EXPECT_EQ(timeline_snap_to_grid(7, 0, ed), 7);
    EXPECT_EQ(timeline_bar_lines(d), 1);
}

TEST_F(Timeline, GridScalesFromTheConfigurationAreBounded) {
    struct Case {
        const char *scale, *scale2;
        int want, want2;
    } cases[] = {{"0", "-3", 1, 1}, {"7", "40", 7, 32}, {nullptr, nullptr, 1, 4}};
    for (const Case& k : cases) {
        tconfig_remove_key("tgrid_scale", nullptr);
        tconfig_remove_key("tgrid_scale2", nullptr);
        if (k.scale) tconfig_set_str_value("tgrid_scale", k.scale, nullptr);
        if (k.scale2) tconfig_set_str_value("tgrid_scale2", k.scale2, nullptr);
        window* w = new_window("Timeline editor", 0, 0, 100, 100, 0, d->timeline_win, timeline_editor_handler, &wm);
        auto* x = static_cast<timeline_editor_data*>(w->data);
        EXPECT_EQ(x->tgrid_scale, k.want);
        EXPECT_EQ(x->tgrid_scale2, k.want2);
        remove_window(w, &wm);
        d->timeline = ed;
    }
}

// ---------------------------------------------------------------- frame

class TimelineFrame : public mainwin::MainWin {
protected:
    void SetUp() override {
        MainWin::SetUp();
        tfs_remove_file(TIMELINE_STATE_FILE);
    }
};

TEST_F(TimelineFrame, ChildrenFollowTheViewOptions) {
    struct Case {
        const char* config;
        bool bars, sel, modules, zoom;
    } cases[] = {
        {"zoombtns 0\n", true, false, false, false},
        {"zoombtns 1\nshow_sel_btn_t 1\nshow_sbars_t 0\n", false, true, false, true},
        {"zoombtns 0\nshow_timeline 0\n", true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        boot(640, 480, c.config);
        wm.desktop_ysize = 20 * wm.control_size;
        ASSERT_NE(open(), nullptr);
        auto* t = static_cast<timeline_win_data*>(d->timeline_win->data);
        const int cs = wm.control_size, w = d->timeline_win->xsize;
        EXPECT_EQ(t->hscroll != nullptr, c.bars);
        EXPECT_EQ(t->vscroll != nullptr, c.bars);
        EXPECT_EQ(t->sel_btn != nullptr, c.sel);
        EXPECT_EQ(t->modules_btn != nullptr, c.modules);
        EXPECT_EQ(t->zoom_in_btn != nullptr, c.zoom);
        EXPECT_EQ(t->zoom_out_btn != nullptr, c.zoom);
        ASSERT_NE(t->menu_btn, nullptr);
        EXPECT_STREQ(t->menu_btn->name, "Timeline");
        // Buttons in a row from the right, left of the vertical bar.
        int right = w - (c.bars ? cs : 0);
        for (window* b : {t->sel_btn, t->modules_btn, t->menu_btn, t->zoom_in_btn, t->zoom_out_btn}) {
            if (!b) continue;
            EXPECT_EQ(b->x + b->xsize, right) << b->name;
            EXPECT_EQ(b->y, 0);
            right -= cs;
        }
        EXPECT_EQ(t->editor_win->xsize, w - (c.bars ? cs : 0));
        if (c.bars) {
            EXPECT_EQ(t->vscroll->x, w - cs);
            EXPECT_EQ(t->hscroll->x, std::min(w * 60 / 100, w - 4 * cs));
            EXPECT_EQ(t->hscroll->x + t->hscroll->xsize, w - cs);
        }
        EXPECT_EQ(d->timeline, t->editor_win->data);
        EXPECT_EQ(d->timeline_frame, t);
        stop();
        tolvan_sound_deinit(&snd);
        tconfig_clear(nullptr);
    }
}

TEST_F(TimelineFrame, ButtonsAndScrollBarsAct) {
    boot(640, 480, "show_sel_btn_t 1\nshow_timeline 0\n");
    ASSERT_NE(open(), nullptr);
    auto* t = static_cast<timeline_win_data*>(d->timeline_win->data);
    auto* ed = static_cast<timeline_editor_data*>(t->editor_win->data);
    ASSERT_NE(t->sel_btn, nullptr);
    const uint8_t mode = ed->edit_mode;
    timeline_selection_btn_handler(main_win, t->sel_btn, &wm);
    EXPECT_EQ(ed->edit_mode, mode ? 0 : 1);
    EXPECT_EQ(tconfig_get_int_value("edit_mode_t", -1, nullptr), ed->edit_mode);
    // The bars set the scrolls from the extents' start; the line axis stops
    // following the play line.
    ed->min_x = -100;
    ed->min_y = -7;
    zintra_set_follow(e, 1);
    scrollbar_set_params(t->hscroll, 30, 1000, 10, 16);
    scrollbar_set_params(t->vscroll, 5, 1000, 10, 16);
    timeline_hscroll_handler(main_win, t->hscroll, &wm);
    timeline_vscroll_handler(main_win, t->vscroll, &wm);
    EXPECT_EQ(ed->scroll_x, -70);
    EXPECT_EQ(ed->scroll_y, -2);
    EXPECT_EQ(zintra_get_follow(e), 0);
    // "Go to modules" shows the module pane over the timeline.
    module_ctls_view* ctls = add_ctls_pane();
    ASSERT_NE(ctls, nullptr);
    ctls->content_ysize = -1;
    hide_window(d->sound_net_main_win);
    ASSERT_NE(t->modules_btn, nullptr);
    timeline_go_to_modules_handler(main_win, t->modules_btn, &wm);
    EXPECT_TRUE(d->sound_net_main_win->visible);
    EXPECT_NE(ctls->content_ysize, -1) << "the controller pane was rebuilt";
}

// ------------------------------------------------------------ state file

TEST_F(Timeline, StateFileFields) {
    const int cs = wm.control_size;
    auto bytes = [](int snap, int32_t ruler, int vertical) {
        std::vector<uint8_t> b(6);
        b[0] = uint8_t(snap);
        tbytes_put_le32(b.data() + 1, uint32_t(ruler));
        b[5] = uint8_t(vertical);
        return b;
    };
    struct Case {
        std::vector<uint8_t> file;
        int snap, ruler;
        uint32_t vertical;
    } cases[] = {
        {bytes(0, 256, 1), 0, cs, 1},
        {bytes(3, 100, 0), 1, cs, 0},                 // below 256: one control size
        {bytes(1, 40000, 1), 1, 128 * cs, 1},         // above 32768: 128 control sizes
        {bytes(1, 512, 2), 1, 2 * cs, 0},             // a vertical byte above 1 is ignored
        {bytes(0, -5, 1), 0, cs, 1},
        {{0, 0, 2}, 1, cs, 0},                        // short: the defaults
    };
    for (const Case& k : cases) {
        timeline_editor_data x{};
        x.snap = 1;
        x.ruler_size = cs;
        timeline_state_apply(k.file.data(), k.file.size(), cs, &x);
        EXPECT_EQ(x.snap, k.snap);
        EXPECT_EQ(x.ruler_size, k.ruler);
        EXPECT_EQ(x.vertical, k.vertical);
    }
    // Written rounded to 1/256 of the control size.
    timeline_editor_data x{};
    x.snap = 1;
    x.vertical = 1;
    x.ruler_size = cs + cs / 2;
    uint8_t out[6];
    timeline_state_bytes(&x, cs, out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(int32_t(tbytes_get_le32(out + 1)), (x.ruler_size * 256 + cs / 2) / cs);
    EXPECT_EQ(out[5], 1);
}

TEST_F(Timeline, StateFileWrittenAtCloseExceptOnExitRequestTwo) {
    tfs_remove_file(TIMELINE_STATE_FILE);
    ed->snap = 0;
    ed->vertical = 1;
    ed->ruler_size = 3 * wm.control_size;
    wm.exit_request = WM_EXIT_NO_SAVE;
    EXPECT_NE(timeline_state_save(ed, &wm), 0);
    EXPECT_EQ(tfs_open(nullptr, TIMELINE_STATE_FILE, "rb"), 0);
    wm.exit_request = 0;
    remove_window(d->timeline_win, &wm);
    d->timeline_win = nullptr;
    timeline_editor_data x{};
    x.snap = 1;
    ASSERT_EQ(timeline_state_load(&x, wm.control_size), 0);
    EXPECT_EQ(x.snap, 0);
    EXPECT_EQ(x.vertical, 1u);
    EXPECT_EQ(x.ruler_size, 3 * wm.control_size);
    tfs_remove_file(TIMELINE_STATE_FILE);
}

// ------------------------------------------------------------- pointers

TEST_F(Timeline, DoubleClicks) {
    e->grid = 4;
    e->grid2 = 4;
    const int y0 = ed->ruler_size + 40;
    // On empty space: a 2-bar, 4-track, 32-unit pattern centred on the
    // snapped pointer.
    double_click(101, y0 + 1);
    ASSERT_EQ(count_patterns(), 1);
    int s = 0;
    EXPECT_EQ(e->patterns[s]->lines, 32);
    EXPECT_EQ(e->patterns[s]->tracks, 4);
    EXPECT_EQ(e->patterns[s]->height, 32);
    EXPECT_EQ(e->infos[s].x + 16, timeline_snap_to_grid(101 - 16, 0, ed) + 16);
    EXPECT_EQ(e->infos[s].y + 16, timeline_snap_to_grid(y0 + 1 - 16, 1, ed) + 16);
    EXPECT_EQ(last_action().type, ZINTRA_ACT_NEW_PATTERN);
    // On a pattern after a press on the same pattern: its properties.
    int px = e->infos[s].x + 5, py = e->infos[s].y + 5;
    press(px, py);
    release(px, py);
    ASSERT_FALSE(props_shown());
    double_click(px, py);
    EXPECT_TRUE(props_shown());
    set_window_hidden(pat_frame_of(main_win)->props_win);
    recalc_regions(&wm);
    // A double click on another pattern than the press before does neither.
    int other = pat(300, y0, 16);
    press(px, py);
    release(px, py);
    double_click(305, y0 + 5);
    EXPECT_FALSE(props_shown());
    EXPECT_EQ(count_patterns(), 2);
    EXPECT_EQ(e->cur_pattern, other);
}

TEST_F(Timeline, TapsSelect) {
    const int y0 = ed->ruler_size + 10;
    int a = pat(10, y0, 20), b = pat(50, y0, 20), c = pat(90, y0, 20);
    tap(15, y0 + 5);
    EXPECT_TRUE(sel(a));
    EXPECT_EQ(e->cur_pattern, a);
    tap(55, y0 + 5, KEYMOD_CTRL);
    EXPECT_TRUE(sel(a) && sel(b));
    // A tap on a selected pattern keeps the selection (for dragging it).
    tap(15, y0 + 5);
    EXPECT_TRUE(sel(a) && sel(b));
    tap(95, y0 + 5);
    EXPECT_TRUE(!sel(a) && !sel(b) && sel(c));
    // Ctrl on empty space keeps the selection; without it, clears.
    tap(200, y0 + 5, KEYMOD_CTRL);
    EXPECT_TRUE(sel(c));
    tap(200, y0 + 5);
    EXPECT_FALSE(sel(c));
}

TEST_F(Timeline, VerticalModeTurnsTheAxes) {
    int a = pat(100, 60, 20);
    ed->vertical = 1;
    tap(110, 70);
    EXPECT_FALSE(sel(a));
    tap(70, 110);
    EXPECT_TRUE(sel(a));
    // Dragging down moves along the line axis.
    ed->snap = 0;
    press(70, 110);
    move(73, 150);
    release(73, 150);
    EXPECT_EQ(e->infos[a].x, 140);
    EXPECT_EQ(e->infos[a].y, 63);
}

TEST_F(Timeline, RectangleSelectsOnlyWhatLiesStrictlyInside) {
    ed->edit_mode = 0;
    const int y0 = ed->ruler_size + 10;
    int inside = pat(20, y0 + 10, 20, 20);
    int touching = pat(60, y0 + 10, 20, 20);  // its end reaches the far edge
    int outside = pat(100, y0 + 10, 20, 20);
    int tagged = pat(300, y0, 10, 10);
    e->infos[tagged].flags |= ZINTRA_INFO_SELECTED;
    press(10, y0);
    move(80, y0 + 60);
    EXPECT_EQ(ed->rect_count, 1);
    EXPECT_EQ(ed->rect_dx, 70);
    EXPECT_EQ(ed->rect_dy, 60);
    EXPECT_FALSE(sel(inside)) << "committed at the release";
    release(80, y0 + 60);
    EXPECT_TRUE(sel(inside));
    EXPECT_FALSE(sel(touching));
    EXPECT_FALSE(sel(outside));
    EXPECT_FALSE(sel(tagged)) << "the press on empty space cleared the selection";
    EXPECT_EQ(ed->rect_dx, 0);
    // rect_bits holds a bit for every slot, also far past the pattern
    // count: 400 slots of which 20 hold patterns.
    std::vector<int> small;
    for (int i = 0; i < 400; i++) small.push_back(pat(300 + (i % 50) * 5, y0 + 100 + (i / 50) * 5, 3, 3));
    for (int i = 0; i < 400; i++)
        if (i % 20 != 19) zintra_remove_pattern(small[size_t(i)], e);
    ASSERT_EQ(count_patterns(), 24);
    press(295, y0 + 95);
    move(560, y0 + 150);
    EXPECT_EQ(ed->rect_count, 20);
    ASSERT_NE(ed->rect_bits, nullptr);
    EXPECT_GE(tmem_get_size(ed->rect_bits) * 8, uint32_t(e->slot_count));
    release(560, y0 + 150);
    EXPECT_TRUE(sel(small[399]));
}

TEST_F(Timeline, DragMovesSnapsAndIsOneUndoStep) {
    e->grid = 4;
    ed->tgrid_scale = 1;
    ed->tgrid_scale2 = 4;
    const int y0 = ed->ruler_size + 16;
    int a = pat(16, y0, 16), b = pat(64, y0, 16);
    tap(20, y0 + 2);
    tap(70, y0 + 2, KEYMOD_CTRL);
    uint32_t before = undo_count();
    // While playing nothing moves (edit mode 0: no scroll either).
    ed->edit_mode = 0;
    e->playing.store(1);
    press(20, y0 + 2);
    move(50, y0 + 9);
    release(50, y0 + 9);
    e->playing.store(0);
    EXPECT_EQ(e->infos[a].x, 16);
    EXPECT_EQ(undo_count(), before);
    // Snapped on both axes.
    press(20, y0 + 2);
    move(25, y0 + 5);
    EXPECT_EQ(e->infos[a].x, 20);
    EXPECT_EQ(e->infos[a].y, timeline_snap_to_grid(y0 + 3, 1, ed));
    EXPECT_EQ(e->infos[b].x, 68);
    // With Shift, exact.
    move(23, y0 + 5, KEYMOD_SHIFT);
    EXPECT_EQ(e->infos[a].x, 19);
    EXPECT_EQ(e->infos[b].x, 67);
    EXPECT_EQ(e->infos[a].y, y0 + 3);
    release(23, y0 + 5);
    ASSERT_EQ(undo_count(), before + 1);
    const undo_action& m = last_action();
    EXPECT_EQ(m.type, ZINTRA_ACT_PAT_POSITION);
    EXPECT_EQ(m.p2, 2);
    ASSERT_NE(m.data, nullptr);
    auto* w = static_cast<const int32_t*>(m.data);
    EXPECT_EQ(w[0], b) << "last slot first";
    EXPECT_EQ(w[1], 64);
    EXPECT_EQ(w[3], a);
    EXPECT_EQ(w[4], 16);
    EXPECT_EQ(w[5], y0);
    execute_undo(&e->undo);
    EXPECT_EQ(e->infos[a].x, 16);
    EXPECT_EQ(e->infos[a].y, y0);
    EXPECT_EQ(e->infos[b].x, 64);
    // A press and release without movement adds nothing.
    before = undo_count();
    tap(20, y0 + 2);
    EXPECT_EQ(undo_count(), before);
}

// A drag stops where a pattern may lie: no earlier than the first start a
// pattern may have, no later than where it ends on the last line a song
// reaches.  The project saved there, patterns before the song's first
// line too, opens again as it was without a word.
TEST_F(Timeline, DragStopsWhereTheSavedProjectOpensAsItWasLeft) {
    const int y0 = ed->ruler_size + 16;
    const int a = pat(16, y0, 16), b = pat(64, y0, 16), c = pat(128, y0, 16);
    tap(20, y0 + 2);
    tap(70, y0 + 2, KEYMOD_CTRL);
    // Dragged far out before: the drag goes on from there.
    press(20, y0 + 2);
    e->infos[a].move_x = ZINTRA_FIRST_START_LINE + 10;
    e->infos[b].move_x = INT32_MAX - 30;
    move(0, y0 + 2, KEYMOD_SHIFT);  // 20 lines to the left
    EXPECT_EQ(e->infos[a].x, ZINTRA_FIRST_START_LINE);
    EXPECT_EQ(e->infos[b].x, INT32_MAX - 50);
    move(40, y0 + 2, KEYMOD_SHIFT);  // 20 lines to the right
    EXPECT_EQ(e->infos[a].x, ZINTRA_FIRST_START_LINE + 30);
    EXPECT_EQ(e->infos[b].x, INT32_MAX - 16);
    release(40, y0 + 2);
    e->infos[c].x = -436;  // before the song, as a drag leaves it

    int err = 0;
    void* saved = save_proj_with_ui_info_to_memory(main_win, &err);
    ASSERT_NE(saved, nullptr) << err;
    const int fd = tfs_open_in_memory(nullptr, saved, tmem_get_size(saved));
    std::string why = "unset";
    ASSERT_EQ(zintra_load_project(nullptr, fd, 0, main_win, &why), 0);
    tfs_close(fd);
    tmem_free(saved);
    EXPECT_EQ(why, "");
    zintra_engine* x = d->engine;
    EXPECT_EQ(x->infos[a].x, ZINTRA_FIRST_START_LINE + 30);
    EXPECT_EQ(x->infos[b].x, INT32_MAX - 16);
    EXPECT_EQ(x->infos[c].x, -436);
}

// Ctrl+Z pressed while patterns are being dragged: the drag ends there as
// one step, which that undo takes back; the pointer held on moves nothing,
// and undoing all returns every pattern to where it was.
TEST_F(Timeline, UndoDuringADragEndsTheDragFirst) {
    e->grid = 4;
    ed->tgrid_scale = 1;
    ed->tgrid_scale2 = 4;
    const int y0 = ed->ruler_size + 16;
    const int a = pat(16, y0, 16);
    const uint32_t before = undo_count();
    press(20, y0 + 2);
    move(40, y0 + 2);
    release(40, y0 + 2);
    ASSERT_EQ(e->infos[a].x, 36);
    press(40, y0 + 2);
    move(60, y0 + 2);
    ASSERT_EQ(e->infos[a].x, 56);
    // Undo, as the key and the toolbar button do.
    EXPECT_EQ(zintra_undo(main_win), 0);
    EXPECT_EQ(e->infos[a].x, 36);
    move(80, y0 + 2);
    release(80, y0 + 2);
    EXPECT_EQ(e->infos[a].x, 36) << "the pointer held on moved the pattern";
    EXPECT_EQ(undo_count(), before + 1);
    EXPECT_EQ(zintra_redo(main_win), 0);
    EXPECT_EQ(e->infos[a].x, 56);
    while (undo_count() > before) EXPECT_EQ(zintra_undo(main_win), 0);
    EXPECT_EQ(e->infos[a].x, 16);
    EXPECT_EQ(e->infos[a].y, y0);
}

TEST_F(Timeline, MoveWithoutACurrentPatternStillUndoes) {
    // The position action is kept under a pattern that exists, else undo
    // would find no pattern and restore nothing.
    int a = pat(10, 40, 8);
    e->infos[a].flags |= ZINTRA_INFO_SELECTED;
    e->infos[a].move_x = 10;
    e->infos[a].move_y = 40;
    e->infos[a].x = 90;
    e->cur_pattern = -1;
    timeline_action_move_patterns(1, main_win);
    execute_undo(&e->undo);
    EXPECT_EQ(e->infos[a].x, 10);
}

TEST_F(Timeline, DragOnEmptySpaceScrollsInEditModeOne) {
    ed->edit_mode = 1;
    int sx = ed->scroll_x, sy = ed->scroll_y;
    press(200, 100);
    move(150, 90);
    EXPECT_EQ(ed->scroll_x, sx + 50);
    EXPECT_EQ(ed->scroll_y, sy + 10);
    release(150, 90);
    // Middle-button drag scrolls too, at the zoom of each axis.
    ed->zoom = 256;
    sx = ed->scroll_x;
    press(200, 100, 0, WM_BUTTON_MIDDLE);
    move(150, 100, 0, WM_BUTTON_MIDDLE);
    EXPECT_EQ(ed->scroll_x, sx + 25);
    release(150, 100, WM_BUTTON_MIDDLE);
}

TEST_F(Timeline, RulerSetsThePositionAndResizes) {
    e->grid = 4;
    const int r = ed->ruler_size / 2;
    press(101, r);
    EXPECT_EQ(ed->drag_kind, TL_DRAG_POSITION);
    move(131, r);
    EXPECT_EQ(ed->new_position, 132);
    move(131, r, KEYMOD_SHIFT);
    EXPECT_EQ(ed->new_position, 131);
    release(131, r);
    EXPECT_EQ(e->line.load(), 131);
    EXPECT_EQ(ed->drag_kind, TL_DRAG_NONE);
    // Left of line 0 the position stops at 0, snapped or not.
    ed->scroll_x -= 100;  // line 0 at x = 100
    for (uint16_t mod : {uint16_t(0), uint16_t(KEYMOD_SHIFT)}) {
        press(40, r, mod);
        EXPECT_EQ(ed->new_position, 0);
        move(10, r, mod);
        EXPECT_EQ(ed->new_position, 0);
        release(10, r);
        EXPECT_EQ(e->line.load(), 0);
    }
    ed->scroll_x += 100;
    // The corner resizes the ruler, never below one control size.
    const int cs = wm.control_size;
    press(1, r);
    EXPECT_EQ(ed->drag_kind, TL_DRAG_RULER_SIZE);
    move(1, r + 30);
    EXPECT_EQ(ed->ruler_size, cs + 30);
    move(1, r - 100);
    EXPECT_EQ(ed->ruler_size, cs);
    release(1, r - 100);
}

TEST_F(Timeline, SupertrackColumnTogglesMutesInOneUndoStep) {
    op(TL_OP_SUPERTRACKS);
    ASSERT_TRUE(zintra_flags(e) & ZINTRA_OPT_SUPERTRACKS);
    // Supertrack k spans units 32k..32k+31 (pixels, in the unit view).
    press(2, 32 * 2 + 5);
    move(2, 32 * 3 + 5);
    move(2, 32 * 3 + 9);
    move(2, 32 * 4 + 1);
    release(2, 32 * 4 + 1);
    EXPECT_EQ(e->supertrack_mutes[0], (1u << 2) | (1u << 3) | (1u << 4));
    execute_undo(&e->undo);
    EXPECT_EQ(e->supertrack_mutes[0], 0u);
    EXPECT_TRUE(zintra_flags(e) & ZINTRA_OPT_SUPERTRACKS) << "the toggle of supertracks is a step of its own";
}

TEST_F(Timeline, PinchZoomsAroundTheMidpointAndNeverBelow16) {
    const int y = 150;
    press(100, y);
    press(200, y, 0, WM_BUTTON_LEFT, 1);
    EXPECT_EQ(ed->pinch, 1);
    int line_mid = timeline_coord(150, ew->xsize, ed->zoom, ed->scroll_x);
    // Fingers twice as far apart: zoom doubles, the midpoint stays put.
    move(50, y, 0, WM_BUTTON_LEFT, 0);
    move(250, y, 0, WM_BUTTON_LEFT, 1);
    EXPECT_EQ(ed->zoom, 256);
    EXPECT_NEAR(timeline_coord(150, ew->xsize, ed->zoom, ed->scroll_x), line_mid, 1);
    // Pinched together: the zoom stops at 16.
    move(149, y, 0, WM_BUTTON_LEFT, 0);
    move(150, y, 0, WM_BUTTON_LEFT, 1);
    EXPECT_EQ(ed->zoom, TIMELINE_MIN_PINCH_ZOOM);
    // One finger lifted: the other pans.
    release(150, y, WM_BUTTON_LEFT, 1);
    int sx = ed->scroll_x;
    move(139, y, 0, WM_BUTTON_LEFT, 0);
    EXPECT_EQ(ed->scroll_x, sx + 10 * 128 / 16);
    release(139, y);
    EXPECT_EQ(ed->pinch, 0);
    EXPECT_EQ(count_patterns(), 0) << "pinching creates nothing";
}

TEST_F(Timeline, RightClickMenuRunsTheChosenOperation) {
    e->grid = 4;
    e->grid2 = 4;
    // Escape: nothing runs, the pointer position is kept (snapped).
    push_event(EV_POINTER_DOWN, 0, ew->screen_x + 101, ew->screen_y + 101, WM_BUTTON_RIGHT, 0, &wm);
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, &wm);
    drain();
    EXPECT_EQ(ed->pointer_x, timeline_snap_to_grid(101 - 16, 0, ed) + 16);
    EXPECT_EQ(ed->pointer_y, timeline_snap_to_grid(101 - 16, 1, ed) + 16);
    EXPECT_EQ(count_patterns(), 0);
    // The first item: a new pattern at the pointer.
    push_event(EV_POINTER_DOWN, 0, ew->screen_x + 101, ew->screen_y + 101, WM_BUTTON_RIGHT, 0, &wm);
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, &wm);
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, &wm);
    drain();
    ASSERT_EQ(count_patterns(), 1);
    EXPECT_EQ(e->infos[0].x, ed->pointer_x - 16);
    EXPECT_EQ(e->infos[0].y, ed->pointer_y - 16);
}

TEST_F(Timeline, ZoomControlsKeepTheZoomPositive) {
    ed->zoom = 40;
    press(100, 100, 0, WM_WHEEL_DOWN);
    EXPECT_EQ(ed->zoom, 24);
    press(100, 100, 0, WM_WHEEL_DOWN);
    EXPECT_EQ(ed->zoom, 8);
    press(100, 100, 0, WM_WHEEL_DOWN);
    EXPECT_EQ(ed->zoom, 8);
    timeline_zoom_out_handler(main_win, nullptr, &wm);
    EXPECT_EQ(ed->zoom, 8);
    ed->zoom = TIMELINE_MAX_ZOOM - 8;
    press(100, 100, 0, WM_WHEEL_UP);
    timeline_zoom_in_handler(main_win, nullptr, &wm);
    EXPECT_EQ(ed->zoom, TIMELINE_MAX_ZOOM);
}

// -------------------------------------------------------- menu operations

class TimelineOps : public TimelineWin {};

TEST_F(TimelineOps, SelectAllIncludesEmptySlots) {
    int a = pat(0, 0, 8), b = pat(10, 0, 8), c = pat(20, 0, 8);
    zintra_remove_pattern(b, e);
    op(TL_OP_SELECT_ALL);
    EXPECT_TRUE(sel(a) && sel(c));
    EXPECT_TRUE(e->infos[b].flags & ZINTRA_INFO_SELECTED) << "the empty slot too";
    op(TL_OP_SELECT_ALL);
    EXPECT_FALSE(sel(a) || sel(c));
    e->infos[a].flags |= ZINTRA_INFO_SELECTED;
    op(TL_OP_SELECT_ALL);
    EXPECT_TRUE(sel(a) && sel(c));
}

TEST_F(TimelineOps, DeleteTakesClonesOfAParentEachOnce) {
    int parent = pat(0, 0, 8), other = pat(100, 0, 8);
    int c1 = zintra_clone_pattern(parent, 20, 0, e), c2 = zintra_clone_pattern(parent, 40, 0, e);
    ASSERT_GE(c2, 0);
    e->infos[c2].flags |= ZINTRA_INFO_SELECTED;  // a selected clone comes only once
    e->infos[parent].flags |= ZINTRA_INFO_SELECTED;
    timeline_delete_patterns(ed, 0);
    const undo_action& a = last_action();
    ASSERT_EQ(a.type, ZINTRA_ACT_DELETE_PATTERNS);
    ASSERT_EQ(a.p0, 3);
    EXPECT_EQ(a.p1, 1) << "one listed pattern is not a clone";
    auto* w = static_cast<const int32_t*>(a.data);
    EXPECT_EQ(w[0], parent);
    EXPECT_EQ(w[1], c1);
    EXPECT_EQ(w[2], c2);
    ASSERT_EQ(count_patterns(), 1);
    for (int i = 0; i < e->slot_count; i++) {
        EXPECT_FALSE(e->infos[i].flags & TIMELINE_TAG);
        if (zintra_get_pattern(i, e)) {
            EXPECT_EQ(e->infos[i].x, 100);
        }
    }
    execute_undo(&e->undo);
    EXPECT_EQ(count_patterns(), 4);
    EXPECT_EQ(e->infos[other].x, 100) << "undo gives the slots back";
    // With the question: "No" keeps everything.
    clear_sel();
    e->infos[other].flags |= ZINTRA_INFO_SELECTED;
    push_event(EV_KEY_DOWN, 0, 0, 0, 'n', 0, &wm);
    op(TL_OP_DELETE);
    EXPECT_EQ(count_patterns(), 4);
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, &wm);
    op(TL_OP_DELETE);
    EXPECT_EQ(count_patterns(), 3);
}

// The undo store of a desktop keeps deleting a thousand patterns of 64
// lines and 4 tracks as one step.
TEST_F(TimelineOps, DeletingAThousandPatternsUndoesWithTheDefaultStore) {
    for (int i = 0; i < 1000; i++) ASSERT_GE(pat((i % 64) * 64, (i / 64) * 32, 64), 0);
    op(TL_OP_SELECT_ALL);
    timeline_delete_patterns(ed, 0);
    ASSERT_EQ(count_patterns(), 0);
    ASSERT_EQ(zintra_undo(main_win), 0);
    EXPECT_EQ(count_patterns(), 1000);
    EXPECT_EQ(zintra_get_proj_lines(e), 64 * 64);
}

TEST_F(TimelineOps, AutoselectTakesTheTopmostPatternStrictlyUnderThePointer) {
    int low = pat(0, 0, 32), high = pat(10, 0, 32);
    ed->pointer_x = 12;
    ed->pointer_y = 5;
    op(TL_OP_MUTE);
    EXPECT_TRUE(flags(high) & ZINTRA_INFO_MUTED);
    EXPECT_FALSE(flags(low) & ZINTRA_INFO_MUTED);
    // On the edge of a box nothing is chosen.
    clear_sel();
    ed->pointer_x = 10;
    EXPECT_EQ(timeline_autoselect(main_win, -1), 1) << "the lower box holds it strictly";
    EXPECT_TRUE(sel(low));
    clear_sel();
    ed->pointer_x = 200;
    EXPECT_EQ(timeline_autoselect(main_win, -1), 0);
    uint32_t n = undo_count();
    op(TL_OP_CLONE);
    EXPECT_EQ(undo_count(), n) << "an empty slot list adds nothing";
}

TEST_F(TimelineOps, PatternFlagOperations) {
    int a = pat(0, 0, 32), b = pat(40, 0, 32);
    e->infos[a].flags |= ZINTRA_INFO_SELECTED;
    e->infos[b].flags |= ZINTRA_INFO_SELECTED;
    op(TL_OP_SOLO);
    EXPECT_TRUE((flags(a) & ZINTRA_INFO_SOLO) && (flags(b) & ZINTRA_INFO_SOLO));
    op(TL_OP_UNMUTE_ALL);
    EXPECT_FALSE((flags(a) | flags(b)) & ZINTRA_INFO_SOLO);
    op(TL_OP_CLONE);
    EXPECT_EQ(count_patterns(), 4);
    int clone = -1;
    for (int i = 0; i < e->slot_count; i++)
        if (zintra_get_pattern(i, e) && (flags(i) & ZINTRA_INFO_CLONE)) clone = i;
    ASSERT_GE(clone, 0);
    clear_sel();
    e->infos[clone].flags |= ZINTRA_INFO_SELECTED;
    op(TL_OP_DETACH);
    EXPECT_FALSE(flags(clone) & ZINTRA_INFO_CLONE);
    // Slice at the current line, strictly inside only.
    clear_sel();
    e->infos[a].flags |= ZINTRA_INFO_SELECTED;
    e->line.store(0);
    op(TL_OP_SLICE);
    EXPECT_EQ(e->patterns[a]->lines, 32);
    e->line.store(12);
    op(TL_OP_SLICE);
    EXPECT_EQ(e->patterns[a]->lines, 12);
    EXPECT_EQ(count_patterns(), 5);
    // Restart position and sync with the pattern editor's cursor.
    op(TL_OP_RESTART);
    EXPECT_EQ(e->restart_line, 12);
    e->cur_pattern = b;
    op(TL_OP_SYNC);
    EXPECT_EQ(e->line.load(), 40 + get_cursor_line(main_win));
    ASSERT_FALSE(props_shown());
    op(TL_OP_PROPERTIES);
    EXPECT_TRUE(props_shown());
}

// "Set restart position" takes the play line, with every pattern selected
// or none, and is one undo step that undo and redo give back.
TEST_F(TimelineOps, RestartPositionIsOneUndoStep) {
    int a = pat(0, 0, 32);
    for (bool all : {true, false}) {
        SCOPED_TRACE(all);
        clear_sel();
        if (all) op(TL_OP_SELECT_ALL);
        EXPECT_EQ(sel(a), all);
        const int32_t before = e->restart_line;
        const int32_t line = before + 12;
        e->line.store(line);
        const uint32_t n = undo_count();
        op(TL_OP_RESTART);
        EXPECT_EQ(e->restart_line, line);
        ASSERT_EQ(undo_count(), n + 1);
        EXPECT_EQ(zintra_undo(main_win), 0);
        EXPECT_EQ(e->restart_line, before);
        EXPECT_EQ(zintra_redo(main_win), 0);
        EXPECT_EQ(e->restart_line, line);
    }
}

// Undo and redo make current the pattern that was current when the
// operation was made, not the first one of the table.
TEST_F(TimelineOps, UndoAndRedoOfSelectionOperationsKeepTheCurrentPattern) {
    for (int o : {TL_OP_CLONE, TL_OP_DETACH, TL_OP_MUTE, TL_OP_SOLO, TL_OP_DELETE}) {
        SCOPED_TRACE(o);
        int a = pat(0, 0, 32), b = pat(40, 0, 32);
        int c = zintra_clone_pattern(b, 80, 0, e);
        ASSERT_GE(c, 0);
        clear_sel();
        e->infos[o == TL_OP_DETACH ? c : b].flags |= ZINTRA_INFO_SELECTED;
        e->cur_pattern = b;
        const uint32_t n = undo_count();
        if (o == TL_OP_DELETE) push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, &wm);  // "Delete?" Yes
        op(o);
        ASSERT_EQ(undo_count(), n + 1);
        e->cur_pattern = a;
        EXPECT_EQ(zintra_undo(main_win), 0);
        EXPECT_EQ(e->cur_pattern, b) << "after the undo";
        e->cur_pattern = a;
        EXPECT_EQ(zintra_redo(main_win), 0);
        EXPECT_EQ(e->cur_pattern, b) << "after the redo";
        for (int i = e->slot_count - 1; i >= 0; i--) zintra_remove_pattern(i, e);
        undo_reset(&e->undo);
    }
}

TEST_F(TimelineOps, ViewToggles) {
    ed->scroll_x = 5;
    ed->scroll_y = 9;
    op(TL_OP_VERTICAL);
    EXPECT_EQ(ed->vertical, 1u);
    EXPECT_EQ(ed->scroll_x, 9);
    EXPECT_EQ(ed->scroll_y, 5);
    op(TL_OP_SNAP);
    EXPECT_EQ(ed->snap, 0);
    timeline_make_menu(d->timeline_win);
    std::string menu = t->menu_text;
    EXPECT_EQ(menu.rfind("New pattern\n", 0), 0u);
    EXPECT_NE(menu.find("Select/unselect all@"), std::string::npos);
    EXPECT_NE(menu.find("\x01\x1c\x01Vertical mode"), std::string::npos);
    EXPECT_NE(menu.find("\x01 \x01Snap to grid"), std::string::npos);
    EXPECT_EQ(std::count(menu.begin(), menu.end(), '\n'), TL_OP_COUNT - 1);
    timeline_make_menu(main_win);  // not a timeline: logged, nothing else
}

TEST_F(TimelineOps, CopyPasteRecentresAndUndoesInOneStep) {
    int a = pat(0, 0, 16), b = pat(32, 64, 16);
    zintra_set_pattern_name(b, "two", e);
    e->infos[a].flags |= ZINTRA_INFO_SELECTED;
    e->infos[b].flags |= ZINTRA_INFO_SELECTED;
    op(TL_OP_COPY);
    ed->pointer_x = 1000;
    ed->pointer_y = 500;
    uint32_t n = undo_count();
    op(TL_OP_PASTE);
    ASSERT_EQ(count_patterns(), 4);
    EXPECT_FALSE(sel(a) || sel(b));
    std::vector<int> pasted;
    for (int i = 0; i < e->slot_count; i++)
        if (sel(i)) pasted.push_back(i);
    ASSERT_EQ(pasted.size(), 2u);
    // The group's box (0..48 x 0..96) is centred on the pointer.
    EXPECT_EQ(e->infos[pasted[0]].x, 1000 - 24);
    EXPECT_EQ(e->infos[pasted[0]].y, 500 - 48);
    EXPECT_EQ(e->infos[pasted[1]].x, 1000 - 24 + 32);
    EXPECT_STREQ(e->patterns[pasted[1]]->name, "two");
    EXPECT_EQ(undo_count(), n + 1);
    execute_undo(&e->undo);
    EXPECT_EQ(count_patterns(), 2);
    execute_redo(&e->undo);
    EXPECT_EQ(count_patterns(), 4);
    // Cut: copied, then deleted without a question.
    clear_sel();
    e->infos[a].flags |= ZINTRA_INFO_SELECTED;
    op(TL_OP_CUT);
    EXPECT_EQ(count_patterns(), 3);
    tfs_remove_file(TIMELINE_CLIPBOARD);
    // A clipboard that cannot be written (a folder in its way): the cut
    // deletes nothing and says so.
    char* plat = tfs_make_filename(nullptr, TIMELINE_CLIPBOARD, 1);
    ASSERT_NE(plat, nullptr);
    const std::string blocker = plat;
    tmem_free(plat);
    ASSERT_TRUE(std::filesystem::create_directory(blocker));
    clear_sel();
    e->infos[b].flags |= ZINTRA_INFO_SELECTED;
    op(TL_OP_CUT);
    EXPECT_EQ(count_patterns(), 3);
    EXPECT_NE(mainwin::dialog_with(root, "Copy error"), nullptr);
    std::filesystem::remove(blocker);
}

// A pattern made with a double click, three notes typed into it, cloned;
// the clone copied and pasted elsewhere (a clone of the pattern, which the
// clipboard names by its id).  Undo back to the empty timeline and redo to
// the end give back the same project, the pasted clone joined to the
// pattern again.
TEST_F(TimelineOps, UndoAllAndRedoAllKeepAPastedClone) {
    e->grid = 4;
    e->grid2 = 4;
    auto saved = [&] {
        for (int i = 0; i < e->slot_count; i++) e->infos[i].flags &= ~ZINTRA_INFO_SELECTED;
        e->cur_pattern = 0;
        int err = 0;
        void* b = zintra_save_proj_to_memory(0, e, &err);
        std::vector<uint8_t> v(static_cast<uint8_t*>(b), static_cast<uint8_t*>(b) + tmem_get_size(b));
        tmem_free(b);
        return v;
    };
    auto clones_of = [&](int parent) {
        int n = 0;
        for (int i = 0; i < e->slot_count; i++)
            n += zintra_get_pattern(i, e) && (flags(i) & ZINTRA_INFO_CLONE) && e->infos[i].parent == parent;
        return n;
    };
    double_click(101, ed->ruler_size + 41);
    ASSERT_EQ(count_patterns(), 1);
    const int a = 0;
    for (int line = 0; line < 3; line++) {
        zintra_pattern_event note{};
        note.note = uint8_t(49 + 4 * line);
        note.velocity = 100;
        uint8_t b[8];
        zintra_pattern_event_pack(note, b);
        undo_action x{};
        x.type = ZINTRA_ACT_PAT_EVENT_STEP;
        x.p0 = a | 1 << 24;
        x.p1 = line << 12;
        x.p2 = int32_t(tbytes_get_le32(b));
        x.p3 = int32_t(tbytes_get_le32(b + 4));
        ASSERT_EQ(undo_add_action(&x, &e->undo), 0);
        undo_next_level(&e->undo);
    }
    clear_sel();
    e->infos[a].flags |= ZINTRA_INFO_SELECTED;
    op(TL_OP_CLONE);
    ASSERT_EQ(clones_of(a), 1);
    op(TL_OP_COPY);  // the clone, selected by the cloning
    ed->pointer_x = 400;
    ed->pointer_y = 200;
    op(TL_OP_PASTE);
    ASSERT_EQ(clones_of(a), 2);
    const std::vector<uint8_t> end = saved();
    const uint32_t steps = e->undo.count;
    while (e->undo.position > 0) ASSERT_EQ(zintra_undo(main_win), 0);
    EXPECT_EQ(count_patterns(), 0);
    while (e->undo.position < e->undo.count) ASSERT_EQ(zintra_redo(main_win), 0);
    EXPECT_EQ(e->undo.count, steps) << "no undo or redo failed";
    EXPECT_EQ(clones_of(a), 2) << "the pasted clone came back";
    EXPECT_TRUE(saved() == end);
    tfs_remove_file(TIMELINE_CLIPBOARD);
}

TEST_F(TimelineOps, SavedPatternFileLoadsIntoAnotherProject) {
    const char* file = "3:/tl_pats.zintra";
    int a = pat(100, 40, 24);
    zintra_set_pattern_name(a, "keep", e);
    zintra_cell(e->patterns[a], 3, 1)->note = 61;
    int b = pat(0, 0, 8);
    e->infos[a].flags |= ZINTRA_INFO_SELECTED;
    ASSERT_EQ(timeline_save_pats(main_win, file), 0);
    EXPECT_FALSE(flags(a) & TIMELINE_TAG);
    // Another project: the engine starts again empty.
    zintra_engine_deinit(e);
    zintra_engine_init(ZINTRA_MAIN_ENGINE, 44100, d, d->sound, zintra_sound_ctl_callback, d, e);
    for (int i = 0; i < e->slot_count; i++) zintra_remove_pattern(i, e);
    ed->pointer_x = 12;
    ed->pointer_y = 16;
    ASSERT_EQ(load_pats(main_win, file), 0);
    ASSERT_EQ(count_patterns(), 1);
    int s = -1;
    for (int i = 0; i < e->slot_count; i++)
        if (zintra_get_pattern(i, e)) s = i;
    EXPECT_STREQ(e->patterns[s]->name, "keep");
    EXPECT_EQ(e->patterns[s]->lines, 24);
    EXPECT_EQ(zintra_cell(e->patterns[s], 3, 1)->note, 61);
    EXPECT_EQ(e->infos[s].x, 12 - 12);
    EXPECT_EQ(e->infos[s].y, 0);
    (void)b;
    // Empty and missing files load nothing.
    EXPECT_EQ(load_pats(main_win, "3:/tl_missing.zintra"), -1);
    int fd = tfs_open(nullptr, "3:/tl_empty.zintra", "wb");
    tfs_close(fd);
    EXPECT_EQ(load_pats(main_win, "3:/tl_empty.zintra"), -1);
    EXPECT_EQ(count_patterns(), 1);
    tfs_remove_file(file);
    tfs_remove_file("3:/tl_empty.zintra");
}

TEST_F(TimelineOps, KeysRunOperations) {
    ASSERT_EQ(zintra_keymap_main_init(nullptr, nullptr, &wm), 0);
    int a = pat(0, 0, 8), b = pat(20, 0, 8);
    auto key = [&](uint32_t k, uint16_t f) {
        window_event ev{};
        ev.type = EV_KEY_DOWN;
        ev.key = k;
        ev.flags = f;
        ev.target = ew;
        return timeline_editor_handler(&ev, &wm);
    };
    EXPECT_EQ(key('a', KEYMOD_CTRL), 1);
    EXPECT_TRUE(sel(a) && sel(b));
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, &wm);
    EXPECT_EQ(key(KEY_DELETE, 0), 1);
    EXPECT_EQ(count_patterns(), 0);
    EXPECT_EQ(key(KEY_INSERT, 0), 0) << "left to other windows";
    EXPECT_EQ(key('q', 0), 0);
}

TEST_F(TimelineOps, NextPatternDirections) {
    //   A(0,0)  B(40,0)          C(200,0)
    //   D(10,64)         E(100,100)
    int A = pat(0, 0, 16), B = pat(40, 0, 16), C = pat(200, 0, 16), D = pat(10, 64, 16), E = pat(100, 100, 16);
    struct Case {
        int from, dir, want;
    } cases[] = {
        {A, 0, B},  // overlapping on the track axis first
        {B, 0, C},
        {C, 0, C},  // nothing further: unchanged
        {C, 1, B},
        {A, 2, D},  // nearest corner below
        {D, 0, B},  // no overlap to the right: nearest corner
        {E, 3, D},
        {D, 3, A},
        {-1, 0, B},  // no current pattern: the first slot, then step
    };
    for (const Case& k : cases) {
        e->cur_pattern = k.from;
        timeline_next_pattern(main_win, k.dir);
        EXPECT_EQ(e->cur_pattern, k.want) << "from " << k.from << " direction " << k.dir;
    }
    // The new current pattern is scrolled into view, cs from the edge.
    int far = pat(100000, 0, 16);
    e->cur_pattern = C;
    timeline_next_pattern(main_win, 0);
    EXPECT_EQ(e->cur_pattern, far);
    int end = int(timeline_screen(100016, ew->xsize, ed->zoom, ed->scroll_x));
    EXPECT_EQ(end, ew->xsize - wm.control_size);
    // Distances far beyond 46,340 lines compare in 64 bits.
    for (int i = 0; i < e->slot_count; i++) zintra_remove_pattern(i, e);
    int P = pat(0, 5000, 16), Q = pat(-50000, 4000, 16), R = pat(70000, 4000, 16);
    (void)R;
    e->cur_pattern = P;
    timeline_next_pattern(main_win, 3);
    EXPECT_EQ(e->cur_pattern, Q);
}

}  // namespace
