// The pattern editor's frame inside the main window: the state file, the
// layout, the "Pattern" menu, scrolling and the editing buttons.
#include <filesystem>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/pattern_editor/pat_entry.h"
#include "app/pattern_editor/pat_frame.h"
#include "app/pattern_editor/pat_selection.h"
#include "app/core/zintra_text.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/scrollbar.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/wm/wm_event.h"
#include "synth/project/zintra_undo.h"
#include "tests/app/shell/temp_cwd.h"
#include "tests/app/shell/mainwin_fixture.h"

namespace {

// Builds the file layout by hand: the scale as four little-endian bytes at 0, the hidden flag at
// 4, the piano height as four bytes from 5 and a reserved zero at 9. It does not use
// pat_state_bytes, so an error shared by writer and reader cannot cancel out.
std::vector<uint8_t> state_bytes(int scale, int hidden, int piano) {
    std::vector<uint8_t> b(PAT_STATE_BYTES, 0);
    tbytes_put_le32(b.data(), uint32_t(scale));
    b[4] = uint8_t(hidden);
    tbytes_put_le32(b.data() + 5, uint32_t(piano));
    return b;
}

// ASSERT needs a void function and leaves only this helper when it fails; the test itself goes on.
// An empty vector produces an empty file.
void write_state(const std::vector<uint8_t>& b) {
    int fd = tfs_open(nullptr, PAT_STATE_FILE, "wb");
    ASSERT_NE(fd, 0);
    if (!b.empty()) {
        ASSERT_EQ(tfs_write(b.data(), 1, b.size(), fd), b.size());
    }
    tfs_close(fd);
}

std::vector<uint8_t> read_state() {
    // The buffer is larger than the state, so a file with extra bytes is returned longer and fails
    // a comparison. A missing file gives an empty vector, the same as an empty file.
    std::vector<uint8_t> b(64);
    int fd = tfs_open(nullptr, PAT_STATE_FILE, "rb");
    if (!fd) return {};
    b.resize(tfs_read(b.data(), 1, b.size(), fd));
    tfs_close(fd);
    return b;
}

// Fixture that runs the editor inside a real main window. open_editor boots, opens the window and
// fetches the frame data `f` and body data `b`; make_pattern then supplies the current pattern.
// Opening reads the state file and closing writes it, so the file is removed around each test to
// keep one test's layout out of the next.
class Frame : public mainwin::MainWin {
protected:
    pat_editor_data* f = nullptr;
    pat_body_data* b = nullptr;
    int slot = -1;

    void SetUp() override {
        MainWin::SetUp();
        tfs_remove_file(PAT_STATE_FILE);
    }
    void TearDown() override {
        MainWin::TearDown();
        // Removal comes last because closing the main window writes the file.
        tfs_remove_file(PAT_STATE_FILE);
    }
    // To open a second time in one test, call close_main() and stop() first, since this boots
    // anew.
    void open_editor(const std::string& config = "", int w = 320, int h = 240) {
        boot(w, h, config);
        ASSERT_NE(open(), nullptr);
        f = pat_frame_of(main_win);
        b = pat_body_of(main_win);
        ASSERT_NE(f, nullptr);
        ASSERT_NE(b, nullptr);
        draw_window(root, &wm);  // the body sets its bars up
    }
    void make_pattern(int lines, int tracks) {
        slot = zintra_new_pattern(lines, tracks, 0, 0, 1, e);
        ASSERT_GE(slot, 0);
        // The new pattern must be made current and drawn before a test uses the cursor or the
        // column widths, which the body takes from drawing.
        e->cur_pattern = slot;
        draw_window(root, &wm);
    }
    zintra_pattern* pat() { return zintra_get_pattern(slot, e); }
    int line() { return get_cursor_line(main_win); }
    // Calls the menu's action directly with the zero-based row of the "Pattern" menu, without
    // opening the popup.
    void op(int item) { pat_editor_menu_op(f, b, item, &wm); }
    // The rectangle of a frame child relative to the frame.
    struct rect {
        int x1, y1, x2, y2;
        bool operator==(const rect&) const = default;
    };
    // Right and bottom edges are exclusive, so neighbouring windows share a coordinate: one ends
    // where the next begins.
    rect at(window* w) { return {w->x, w->y, w->x + w->xsize, w->y + w->ysize}; }
    // Hidden windows are not laid out: shows every frame child.
    void show_all() {
        // The hidden flag is cleared before the window is shown, and the regions are computed once
        // at the end, when every child can take part in the layout.
        for (int i = 0; i < f->win->children_count; i++) {
            f->win->children[i]->flags &= uint16_t(~WIN_HIDDEN);
            show_window(f->win->children[i]);
        }
        recalc_regions(&wm);
    }
    void close_main() {
        // The window's data goes with it, so the pointers into it are cleared; a later use then
        // fails on null instead of reading freed memory.
        remove_window(main_win, &wm);
        main_win = nullptr;
        d = nullptr;
        f = nullptr;
        b = nullptr;
    }
};

// ------------------------------------------------------------ state file

TEST(PatState, FieldByFieldWithCorrections) {
    constexpr int kMin = 30;
    // The fields are read in file order and each is applied as soon as it is complete. The result
    // is 0, or the number of the first field that is cut short: 1 for the scale, 2 for the hidden
    // flag, 3 for the height. The height is divided by the zoom before the minimum is applied, so
    // 60 under zoom 2 gives 30, while a zoom of 0 skips the division. A missing reserved byte is
    // no error.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int zoom;
        int err;
        pat_editor_state want;
    } cases[] = {
        {"whole file", state_bytes(512, 1, 100), 1, 0, {512, 1, 100}},
        {"saved under zoom 2, read under 1", state_bytes(300, 0, 200), 1, 0, {300, 0, 200}},
        {"read under zoom 2", state_bytes(300, 0, 200), 2, 0, {300, 0, 100}},
        {"zoom 0 leaves the height", state_bytes(300, 0, 200), 0, 0, {300, 0, 200}},
        {"scale below the minimum", state_bytes(100, 0, 200), 1, 0, {128, 0, 200}},
        {"height equal to the minimum after division", state_bytes(256, 0, 60), 2, 0, {256, 0, kMin}},
        {"negative height", state_bytes(256, 0, -5), 1, 0, {256, 0, kMin}},
        {"column byte other than 1", state_bytes(256, 7, 100), 1, 0, {256, 0, 100}},
        {"empty", {}, 1, 1, {-1, 9, -1}},
        {"three bytes", {1, 2, 3}, 1, 1, {-1, 9, -1}},
        {"scale only", {0, 2, 0, 0}, 1, 2, {512, 9, -1}},
        {"no height", {0, 2, 0, 0, 1, 50, 0}, 1, 3, {512, 1, -1}},
        {"no reserved byte", {0, 2, 0, 0, 1, 50, 0, 0, 0}, 1, 0, {512, 1, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // None of these values can come from a valid file, so they show which fields a short file
        // left untouched.
        pat_editor_state st{-1, 9, -1};
        EXPECT_EQ(pat_state_apply(c.bytes.data(), c.bytes.size(), c.zoom, kMin, &st), c.err);
        EXPECT_EQ(st.scale, c.want.scale);
        EXPECT_EQ(st.add_cols_hidden, c.want.add_cols_hidden);
        EXPECT_EQ(st.piano_ysize, c.want.piano_ysize);
    }
    // What is written reads back the same under the same zoom.
    for (int zoom : {1, 2, 3}) {
        uint8_t out[PAT_STATE_BYTES];
        pat_state_bytes(384, 1, 77, zoom, out);
        EXPECT_EQ(out[9], 0);
        // The file holds the height multiplied by the zoom, 77 * 3 = 231 under zoom 3, which makes
        // it independent of the zoom it was saved under.
        EXPECT_EQ(int32_t(tbytes_get_le32(out + 5)), 77 * zoom);
        pat_editor_state st{};
        EXPECT_EQ(pat_state_apply(out, sizeof out, zoom, kMin, &st), 0);
        EXPECT_EQ(st.scale, 384);
        EXPECT_EQ(st.add_cols_hidden, 1);
        EXPECT_EQ(st.piano_ysize, 77);
    }
}

// The scale is 256 * percent / 100, rounded down: 90 gives 230 and 110 gives 281. Values from 91
// to 109 snap to 256, so that the normal size is easy to hit, and 40 would give 102 but is held at
// 128.
TEST(PatState, ScaleBarPercentages) {
    struct Case {
        int v, scale;
    } cases[] = {{40, 128}, {50, 128}, {90, 230}, {91, 256}, {100, 256}, {109, 256}, {110, 281}, {400, 1024}};
    for (const Case& c : cases) EXPECT_EQ(pat_scale_from_percent(c.v), c.scale) << c.v;
}

TEST_F(Frame, StateFileIsReadAtStartAndWrittenAtClose) {
    write_state(state_bytes(512, 1, 4 * 40));
    open_editor();
    EXPECT_EQ(b->scale, 512);
    EXPECT_EQ(b->add_cols_hidden, 1);
    int zoom = wm.screen_zoom ? wm.screen_zoom : 1;
    // If the height were at or below the minimum, it would be corrected on reading and the next
    // check would fail for the wrong reason.
    ASSERT_GT(4 * 40 / zoom, pat_min_piano_ysize(&wm));
    EXPECT_EQ(f->piano->ysize, 4 * 40 / zoom);

    b->scale = 384;
    b->add_cols_hidden = 0;
    // Read before closing, because close_main clears `f`.
    int h = f->piano->ysize;
    close_main();
    std::vector<uint8_t> out = read_state();
    ASSERT_EQ(out.size(), PAT_STATE_BYTES);
    // The bytes prove that the values are taken from the body at closing time and not from the
    // file read at the start.
    EXPECT_EQ(out, state_bytes(384, 0, h * zoom));
}

TEST_F(Frame, DamagedStateFileGivesDefaultsAndExitTwoWritesNothing) {
    write_state({0, 3, 0});  // cut short inside the scale
    open_editor();
    EXPECT_EQ(b->add_cols_hidden, 0);
    EXPECT_GE(b->scale, PAT_SCALE_MIN);
    EXPECT_EQ(f->piano->ysize, pat_default_piano_ysize(&wm));

    // A scale read before the failure stays.
    close_main();
    write_state({0, 3, 0, 0, 1});
    // Only the main window is opened again here, not the whole system; that is enough to read the
    // new file. Bytes 0, 3, 0, 0 are 768, the flag is complete, and the missing height falls back
    // to the default.
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(pat_body_of(main_win)->scale, 768);
    EXPECT_EQ(pat_body_of(main_win)->add_cols_hidden, 1);
    EXPECT_EQ(pat_frame_of(main_win)->piano->ysize, pat_default_piano_ysize(&wm));

    write_state({1, 2, 3});
    wm.exit_request = WM_EXIT_NO_SAVE;
    close_main();
    // The three damaged bytes are still there; a save would have replaced them with a full state.
    EXPECT_EQ(read_state(), (std::vector<uint8_t>{1, 2, 3}));
    // Put back so that the request does not reach the teardown.
    wm.exit_request = 0;
}

// ---------------------------------------------------------------- layout

TEST_F(Frame, LayoutWithAndWithoutScrollBars) {
    // The bar setting comes from the configuration, so each round boots, checks and shuts down a
    // system of its own.
    for (int bars : {1, 0}) {
        SCOPED_TRACE(bars);
        open_editor("show_sbars_p " + std::to_string(bars) + "\nshow_sel_btn_p 1\n");
        // Editing buttons wait for the edit state.
        EXPECT_TRUE(f->note_off_btn->flags & WIN_HIDDEN);
        EXPECT_FALSE(f->edit_btn->flags & WIN_HIDDEN);
        EXPECT_EQ(bool(f->vbar->flags & WIN_HIDDEN), !bars);
        show_all();
        int W = f->win->xsize, H = f->win->ysize, c = wm.control_size, p = f->piano->ysize;
        // S is the strip the scroll bars take from the right and from below the body; without bars
        // it is 0 and the body and the buttons move out to the edge.
        int S = bars ? c : 0;
        // No bar covers the body: it ends above the strip of "H Scroll".
        EXPECT_EQ(at(f->body), (rect{0, 0, W - S, H - p - S}));
        EXPECT_EQ(at(f->vbar), (rect{W - c, 0, W, H - p - c}));
        EXPECT_EQ(at(f->icon), (rect{W - c, H - p - c, W, H - p}));
        EXPECT_EQ(at(f->piano_resizer), (rect{0, H - p, c, H}));
        EXPECT_EQ(at(f->piano), (rect{c, H - p, W, H}));
        // The bar starts at 60 percent of the width, but no further right than W - 4 * c, so it
        // keeps a length of at least three controls in a narrow window.
        EXPECT_EQ(at(f->hbar), (rect{std::min(W * 60 / 100, W - 4 * c), H - p - c, W - c, H - p}));
        // The top row runs leftwards from the bars' edge.
        window* row[] = {f->sel_btn,    f->edit_btn,  f->menu_btn,  f->backspace_btn,
                         f->insert_btn, f->note_off_btn, f->delete_btn, f->special_btn};
        for (int i = 0; i < 8; i++) {
            ASSERT_NE(row[i], nullptr) << i;
            // Button i has i others to its right, so its right edge is i control sizes from the
            // strip.
            EXPECT_EQ(at(row[i]), (rect{W - S - (i + 1) * c, 0, W - S - i * c, c})) << i;
        }
        // Second row, directly under the selection button.
        EXPECT_EQ(at(f->edit_step_btn), (rect{W - S - c, c, W - S, 2 * c}));
        // A new piano height moves everything below the body.
        resize_pat_editor(p + 10, main_win);
        recalc_regions(&wm);
        // The body gives up exactly the 10 pixels the piano gains.
        EXPECT_EQ(f->body->ysize, H - p - 10 - S);
        EXPECT_EQ(f->piano->ysize, p + 10);
        close_main();
        stop();
    }
}

TEST_F(Frame, TouchBlockAndPanelButton) {
    open_editor();
    EXPECT_EQ(f->touch_panel_btn, nullptr) << "only in touch control";
    close_main();
    stop();
    boot(320, 240);
    // The flag has to be set after boot and before open, because the panel button is made together
    // with the editor.
    wm.flags |= WM_FLAG_TOUCHCONTROL;
    ASSERT_NE(open(), nullptr);
    f = pat_frame_of(main_win);
    ASSERT_NE(f->touch_panel_btn, nullptr);
    for (window* t : f->touch_btns) EXPECT_TRUE(t->flags & WIN_HIDDEN);
    show_all();
    int W = f->win->xsize, H = f->win->ysize, c = wm.control_size, p = f->piano->ysize;
    // The block fills up in pairs from the right, the even index in the upper row: button 3 is the
    // lower one of the second column, button 4 the upper one of the third.
    EXPECT_EQ(at(f->touch_btns[0]), (rect{W - 2 * c, H - p - 2 * c, W - c, H - p - c}));  // "1"
    EXPECT_EQ(at(f->touch_btns[3]), (rect{W - 3 * c, H - p - c, W - 2 * c, H - p}));      // "4"
    EXPECT_EQ(at(f->touch_btns[4]), (rect{W - 4 * c, H - p - 2 * c, W - 3 * c, H - p - c}));  // "5"
    // show_all has just shown the touch buttons; they are hidden again so that the first press of
    // the panel button has something to show.
    for (window* t : f->touch_btns) t->flags |= WIN_HIDDEN;
    pat_editor_panel_btn_handler(f, f->touch_panel_btn, &wm);
    for (window* t : f->touch_btns) EXPECT_FALSE(t->flags & WIN_HIDDEN);
    pat_editor_panel_btn_handler(f, f->touch_panel_btn, &wm);
    for (window* t : f->touch_btns) EXPECT_TRUE(t->flags & WIN_HIDDEN);
}

// --------------------------------------------------------------- cursor

TEST_F(Frame, PatternSlotAccessor) {
    open_editor();
    make_pattern(8, 2);
    EXPECT_EQ(get_pat_num(main_win), slot);
    EXPECT_EQ(get_pat_num(nullptr), -1);
    EXPECT_EQ(get_pat_num(root), -1);
    // A negative slot is handed back as it is; only a number past the end becomes -1. "No pattern"
    // is therefore any negative result, not just -1.
    e->cur_pattern = -3;
    EXPECT_EQ(get_pat_num(main_win), -3);
    e->cur_pattern = e->slot_count;
    EXPECT_EQ(get_pat_num(main_win), -1);
}

TEST_F(Frame, ScrollingWrapsAndClamps) {
    open_editor();
    make_pattern(20, 3);
    // A page is grid * grid2 = 8 lines. From 0 the cursor goes to 8, 16 and then 19 instead of 24,
    // and one page up leads to 11. Single steps wrap at the ends, pages do not.
    e->grid = 4;
    e->grid2 = 2;
    scroll_updown(main_win, 0);
    EXPECT_EQ(line(), 19) << "up from the first line wraps";
    scroll_updown(main_win, 1);
    EXPECT_EQ(line(), 0);
    scroll_pageupdown(main_win, 1);
    EXPECT_EQ(line(), 8);
    scroll_pageupdown(main_win, 1);
    scroll_pageupdown(main_win, 1);
    EXPECT_EQ(line(), 19) << "pages stop at the last line";
    scroll_pageupdown(main_win, 0);
    EXPECT_EQ(line(), 11);

    int chars = b->chars_per_track;
    ASSERT_GT(chars, 1);
    b->cursor_track = 0;
    b->cursor_char = 0;
    // Moving sideways goes character by character and passes from track to track, wrapping from
    // the first character of the pattern to the last and back.
    scroll_lr(main_win, 0);
    EXPECT_EQ(b->cursor_track, 2) << "before the first track: the last one";
    EXPECT_EQ(b->cursor_char, chars - 1);
    scroll_lr(main_win, 1);
    EXPECT_EQ(b->cursor_track, 0);
    EXPECT_EQ(b->cursor_char, 0);
    b->cursor_char = chars - 1;
    scroll_lr(main_win, 1);
    EXPECT_EQ(b->cursor_track, 1);
    EXPECT_EQ(b->cursor_char, 0);
}

// ------------------------------------------------------------------ menu

TEST_F(Frame, SelectionItems) {
    open_editor();
    make_pattern(16, 4);
    b->cursor_track = 2;
    set_cursor_position2(main_win, slot, 2, 0, 5);

    op(0);
    // Tracks are inclusive and lines are exclusive: four tracks of 16 lines give x2 = 3 and y2 =
    // 16.
    EXPECT_EQ((rect{b->sel_x1, b->sel_y1, b->sel_x2, b->sel_y2}), (rect{0, 0, 3, 16}));
    op(0);
    EXPECT_EQ(b->sel_y2, 0) << "a whole selection is cleared";
    EXPECT_EQ(b->sel_x2, 0);
    b->sel_x1 = 1, b->sel_y1 = 2, b->sel_x2 = 2, b->sel_y2 = 3;
    op(0);
    EXPECT_EQ((rect{b->sel_x1, b->sel_y1, b->sel_x2, b->sel_y2}), (rect{0, 0, 3, 16})) << "a part grows to all";

    op(1);
    EXPECT_EQ((rect{b->sel_x1, b->sel_y1, b->sel_x2, b->sel_y2}), (rect{2, 0, 2, 16}));

    op(2);
    EXPECT_EQ((rect{b->sel_x1, b->sel_y1, b->sel_x2, b->sel_y2}), (rect{2, 5, 2, 6}));
    EXPECT_TRUE(b->sel_begin_pending);
    EXPECT_NE(std::strstr(f->menu_text, "Selection end"), nullptr);
    set_cursor_position2(main_win, slot, 3, 0, 9);
    op(2);
    EXPECT_EQ((rect{b->sel_x1, b->sel_y1, b->sel_x2, b->sel_y2}), (rect{2, 5, 3, 10}));
    EXPECT_FALSE(b->sel_begin_pending);
    EXPECT_NE(std::strstr(f->menu_text, "Selection begin"), nullptr);

    // Without a pattern nothing changes.
    e->cur_pattern = -1;
    op(1);
    // The cursor is on track 3, so a selection made in spite of the missing pattern would have
    // given 3.
    EXPECT_EQ(b->sel_x1, 2);
}

TEST_F(Frame, MenuTextAndSelectionOperations) {
    open_editor();
    make_pattern(8, 2);
    int lines = 0;
    for (const char* p = f->menu_text; *p; p++) lines += *p == '\n';
    // Operations are chosen by row number, so a row more or less in the text would shift the
    // meaning of those after it.
    EXPECT_EQ(lines + 1, PAT_MENU_ITEMS);
    EXPECT_NE(std::strstr(f->menu_text, "Hide add.columns"), nullptr);
    op(22);
    EXPECT_EQ(b->add_cols_hidden, 1);
    EXPECT_NE(std::strstr(f->menu_text, "Show add.columns"), nullptr);

    // The selection items reach the selection operations: cut empties the
    // selection into the clipboard, paste brings it back, reverse turns it.
    mainwin::temp_cwd cwd;
    for (int l = 0; l < 4; l++) zintra_cell(pat(), l, 0)->note = uint8_t(40 + l);
    b->sel_x1 = 0, b->sel_y1 = 0, b->sel_x2 = 1, b->sel_y2 = 4;
    // The cut is checked on both sides: the cell is empty and the clipboard file exists in the
    // private directory.
    op(3);  // cut
    EXPECT_EQ(zintra_cell(pat(), 0, 0)->note, 0);
    EXPECT_TRUE(std::filesystem::exists(mainwin::private_dir() + ".zintra_clipboard.zinpat"));
    set_cursor_position2(main_win, slot, 0, 0, 0);
    op(6);  // paste at the cursor
    EXPECT_EQ(zintra_cell(pat(), 3, 0)->note, 43);
    // The selection is set again so that the reversal does not depend on what the paste left
    // selected.
    b->sel_x1 = 0, b->sel_y1 = 0, b->sel_x2 = 1, b->sel_y2 = 4;
    op(14);  // reverse
    EXPECT_EQ(zintra_cell(pat(), 0, 0)->note, 43);
    EXPECT_EQ(zintra_cell(pat(), 3, 0)->note, 40);

    // Every effect row has its description, and no code is listed twice.
    for (int i = 0; i < PAT_EFFECT_ROWS; i++) {
        EXPECT_NE(pat_effect_name(pat_effect_rows[i].code), nullptr) << i;
        for (int j = 0; j < i; j++) EXPECT_NE(pat_effect_rows[i].code, pat_effect_rows[j].code) << i;
    }

    // Tool windows float under the root, reach the project through the main
    // window and hold their row of buttons; they are made once, then only
    // shown again.
    for (window* pat_editor_data::*w : {&pat_editor_data::transp_win, &pat_editor_data::shift_win}) {
        // Row 8 opens the transpose window and row 13 the shift window; the member pointer lets
        // both go through the same checks.
        op(w == &pat_editor_data::transp_win ? 8 : 13);
        window* first = f->*w;
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->parent, root);
        ASSERT_GT(first->children_count, 0);
        window* inner = first->children[0];
        auto* s = static_cast<pat_shift_transp_data*>(inner->data);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->main, d);
        EXPECT_EQ(inner->children_count, 5);  // Close and four steps
        // Hidden first, so that the second call has to show the window again; an unchanged pointer
        // proves that it was not made anew.
        hide_window(first);
        op(w == &pat_editor_data::transp_win ? 8 : 13);
        EXPECT_EQ(f->*w, first);
        EXPECT_TRUE(first->visible);
    }
}

TEST_F(Frame, PatternActionsRecordUndoSteps) {
    open_editor();
    make_pattern(16, 2);
    uint32_t before = e->undo.count;
    op(20);  // slice on line 0: nothing
    EXPECT_EQ(e->undo.count, before);
    set_cursor_position2(main_win, slot, 0, 0, 4);
    op(20);
    // Asserted before the ring is read, because the index below is meaningless if no action was
    // added.
    ASSERT_EQ(e->undo.count, before + 1);
    // The newest action is count - 1 places after the oldest, wrapped at the ring's capacity.
    undo_action& a = e->undo.ring[(e->undo.first + e->undo.count - 1) % e->undo.capacity];
    EXPECT_EQ(a.type, uint32_t(ZINTRA_ACT_PAT_SLICE));
    EXPECT_EQ(a.p2, 4);
    EXPECT_EQ(pat()->lines, 4);

    op(19);
    EXPECT_EQ(pat()->lines, 8);
    op(18);
    EXPECT_EQ(pat()->lines, 4);

    zintra_cell(pat(), 1, 1)->note = 50;
    // The answer is queued before the call, since op(17) asks its question and acts on the reply
    // before it returns.
    push_event(EV_KEY_DOWN, 0, 0, 0, 'n', 0, &wm);
    op(17);  // "No"
    EXPECT_EQ(zintra_cell(pat(), 1, 1)->note, 50);
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, &wm);
    op(17);  // "Yes"
    EXPECT_EQ(zintra_cell(pat(), 1, 1)->note, 0);
    zintra_undo(main_win);
    EXPECT_EQ(zintra_cell(pat(), 1, 1)->note, 50);
}

// The cursor line is the play line minus the pattern's start: 37 - 32 = 5. Before the start it is
// held at 0 and past the end at the last line, 15.
TEST_F(Frame, SyncWithTimelineClampsToThePattern) {
    open_editor();
    make_pattern(16, 2);
    e->infos[slot].x = 32;
    struct Case {
        int play_line, want;
    } cases[] = {{10, 0}, {32, 0}, {37, 5}, {47, 15}, {100, 15}};
    for (const Case& c : cases) {
        d->play_line = c.play_line;
        op(24);
        EXPECT_EQ(line(), c.want) << c.play_line;
    }
}

TEST_F(Frame, SetEffectWritesOnlyInsideThePattern) {
    open_editor();
    make_pattern(8, 2);
    zintra_pattern_event* ev = zintra_cell(pat(), 3, 1);
    ev->note = 40;
    ev->ctl = 7;
    ev->effect = 0x01;
    set_cursor_position2(main_win, slot, 1, 0, 3);
    struct Case {
        int effect, ctl;
    } cases[] = {{0x22, 7}, {0x23, 7}, {0x01, 0}};
    for (const Case& c : cases) {
        // Restored for each case, because effect 0x01 clears the controller while the other two
        // keep it.
        ev->ctl = 7;
        pat_editor_set_effect(f, c.effect);
        EXPECT_EQ(ev->effect, c.effect);
        EXPECT_EQ(ev->ctl, c.ctl);
        EXPECT_EQ(ev->note, 40);
    }
    zintra_undo(main_win);
    // The undo takes back only the last choice, 0x01, and stops at the one before.
    EXPECT_EQ(ev->effect, 0x23) << "one undo step per choice";
    // A cursor left beyond a pattern that shrank while hidden writes nothing.
    uint32_t before = e->undo.count;
    // The field is written directly to place the cursor outside; a pattern of two tracks has no
    // track 5.
    b->cursor_track = 5;
    pat_editor_set_effect(f, 0x01);
    set_cursor_position2(main_win, slot, 1, 0, 3);
    b->cursor_track = 1;
    zintra_pattern_set_number_of_lines(slot, 2, 0, e);
    pat_editor_set_effect(f, 0x01);
    EXPECT_EQ(e->undo.count, before);
}

TEST_F(Frame, RemapScansAndPacksTheValues) {
    open_editor();
    make_pattern(8, 3);
    zintra_cell(pat(), 1, 0)->module = 1;  // module 0: equal to From + 1
    zintra_cell(pat(), 2, 2)->module = 6;
    zintra_cell(pat(), 2, 1)->module = 4;  // the first differing on line 2
    b->sel_x1 = 0, b->sel_y1 = 0, b->sel_x2 = 2, b->sel_y2 = 8;
    op(11);
    EXPECT_EQ(f->remap_from, 3);
    EXPECT_EQ(f->remap_to, 3);
    ASSERT_NE(f->remap_dlg, nullptr);
    ASSERT_NE(f->remap_items, nullptr);
    EXPECT_EQ(f->remap_items[1].max, 65534) << "65535 is the operation's \"all\"";
    EXPECT_EQ(f->remap_items[3].max, 65534) << "To + 1 must fit the module field";

    dialog_data* dd = dialog_get_data(f->remap_dlg);
    ASSERT_NE(dd, nullptr);
    // The handler reads the pressed button from this window's result, so a test can press a button
    // by setting it.
    window* dlg = dd->head.win;
    // Modules are stored one above their number: From 3 is the stored 4.
    struct Case {
        // Buttons 0 to 2 carry out the remapping and button 3 closes. Stored 4 is first changed to
        // 9 + 1 = 10, then by From -1 to 2 + 1 = 3. The last case finds no match and leaves the 3.
        int from, to, button, module_after;
    } cases[] = {
        {3, 9, 0, 10},
        {-1, 2, 1, 3},            // every module
        {70000, 70000, 2, 3},     // held at 65534: no module of the song has it
    };
    for (const Case& c : cases) {
        // The values go straight into the dialog's items, past the limits of its controls, so the
        // handler has to apply the limits itself.
        f->remap_items[1].value = c.from;
        f->remap_items[3].value = c.to;
        dlg->result = c.button;
        EXPECT_EQ(pat_editor_op_menu_handler(f, dlg, &wm), 0) << "the dialog stays open";
        EXPECT_EQ(zintra_cell(pat(), 2, 1)->module, c.module_after) << c.from << " " << c.to;
    }
    dlg->result = 3;
    pat_editor_op_menu_handler(f, dlg, &wm);
    EXPECT_FALSE(f->remap_dlg->visible);
    op(11);  // opens again: the same dialog
    EXPECT_TRUE(f->remap_dlg->visible);
    // A dialog the root let go first is not removed twice.
    remove_window(f->remap_dlg, &wm);
    close_main();
    // Neither the removed dialog nor a second copy may be left under the root.
    EXPECT_EQ(find_window(root, zintra_get_text(ZT_MODULE_REMAPPING), nullptr), nullptr);
}

// The bar works in percent and the body in units of 256 for 100 percent, so 512 is shown as 200.
TEST_F(Frame, ScaleBarOpensOnceAndSetsTheBodyScale) {
    open_editor();
    make_pattern(8, 2);
    b->scale = 512;
    op(23);
    ASSERT_NE(f->scale_bar, nullptr);
    window* bar = f->scale_bar;
    EXPECT_EQ(scrollbar_get_value(bar), 200);
    op(23);
    EXPECT_EQ(f->scale_bar, bar);
    // The new bar has no position until the regions are computed again.
    recalc_regions(&wm);
    EXPECT_EQ(bar->y + bar->ysize, f->piano->y) << "just above the piano";
    scrollbar_set_value(bar, 105);
    pat_editor_scale_bar_handler(f, bar, &wm);
    // 105 lies within the range that snaps to 100 percent.
    EXPECT_EQ(b->scale, 256);
    scrollbar_set_value(bar, 30);
    pat_editor_scale_bar_handler(f, bar, &wm);
    EXPECT_EQ(b->scale, 128);
    pat_editor_scale_close_handler(f, f->scale_close, &wm);
    // Both pointers must be null after closing, or the next op(23) would take the bar for an open
    // one. `bar` must not be used from here on.
    EXPECT_EQ(f->scale_bar, nullptr);
    EXPECT_EQ(f->scale_close, nullptr);
}

// --------------------------------------------------------------- buttons

TEST_F(Frame, ButtonsSendKeysAndSetTheEditStep) {
    open_editor();
    make_pattern(8, 2);
    // Each button is a typed key of the note entry (edit state on): one
    // undo step each, and the special notes land at the cursor.
    set_edit_state(main_win, 1);
    // A line in the middle, so that insert and backspace have cells on both sides and no step
    // wraps.
    const int at = 2;
    set_cursor_position2(main_win, slot, 0, 0, at);
    struct Case {
        window_action_handler h;
        // `result` is the chosen row of the special button's popup and `note` the stored note
        // expected at the cursor. A note of 0 means that only the undo step is checked. Row 0
        // writes 133 and row 2 writes 140.
        int result, code, note;
    } cases[] = {
        {pat_editor_insert_btn_handler, 0, 144, 0},      {pat_editor_backspace_btn_handler, 0, 8, 0},
        {pat_editor_delete_note_btn_handler, 0, 145, 0}, {pat_editor_note_off_btn_handler, 0, 267, 128},
        {pat_editor_special_cmd_handler, 0, 268, 133},   {pat_editor_special_cmd_handler, 2, 270, 140},
    };
    for (const Case& c : cases) {
        f->special_btn->result = c.result;
        uint32_t steps = e->undo.level;
        c.h(f, f->special_btn, &wm);
        EXPECT_EQ(e->undo.level, steps + 1) << c.code << ": one edit";
        if (c.note) {
            EXPECT_EQ(zintra_cell(pat(), at, 0)->note, c.note) << c.code;
        }
        // The mark holds for the one key only; left set, it would keep later typed keys from
        // focusing the body.
        EXPECT_EQ(f->button_origin, 0) << "cleared afterwards";
        // The entry has moved the cursor, so it is put back for the next case.
        set_cursor_position2(main_win, slot, 0, 0, at);
    }
    // The row number is the step only at the start of the list: row 8 is a step of 8, but row 9 is
    // already 16 and row 12 is 128.
    struct Step {
        int item, step;
    } steps[] = {{0, 0}, {8, 8}, {9, 16}, {12, 128}};
    for (const Step& s : steps) {
        f->edit_step_btn->result = s.item;
        pat_editor_size_menu_handler(f, f->edit_step_btn, &wm);
        EXPECT_EQ(d->edit_step, s.step);
    }
    // The selection button flips the drag mode and stores it.
    uint8_t mode = b->drag_mode & 1;
    // The selection button exists only when the configuration asks for it.
    if (f->sel_btn) {
        pat_editor_selection_btn_handler(f, f->sel_btn, &wm);
        EXPECT_EQ(b->drag_mode & 1, mode ^ 1);
        // The mode is kept for the pattern view as well, so both places must agree.
        EXPECT_EQ(get_edit_mode(ZINTRA_VIEW_PATTERN, 0, main_win), mode ^ 1);
    }
    // Turned off first, so that the press of the edit button has to turn it on.
    set_edit_state(main_win, 0);
    pat_editor_edit_btn_handler(f, f->edit_btn, &wm);
    EXPECT_EQ(d->edit_state, 1);
}

}  // namespace
