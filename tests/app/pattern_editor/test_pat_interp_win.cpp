// The interpolator window: its state file read item by item (every short
// length, values out of range), written back alike, and kept between
// openings; the buttons' options; "Interpolate" and "Apply envelope" on the
// selection as one undo step each.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "app/pattern_editor/pat_csel.h"
#include "app/pattern_editor/pat_frame.h"
#include "app/pattern_editor/pat_interp_win.h"
#include "engine/controls/button.h"
#include "engine/controls/scrollbar.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_image.h"
#include "synth/project/zintra.h"
#include "tests/app/shell/mainwin_fixture.h"

namespace {

using bytes = std::vector<uint8_t>;

// Builds the expected file image: three single bytes, four little-endian 32-bit bars and the step
// byte, 3 + 16 + 1 = 20 bytes. Negative bars go in as two's complement, so the tests can also feed
// values that the reader has to clamp.
bytes file_bytes(int curve, int pingpong, int mask, std::array<int32_t, 4> bars, int step) {
    bytes b{uint8_t(curve), uint8_t(pingpong), uint8_t(mask)};
    for (int32_t v : bars) {
        uint8_t w[4];
        tbytes_put_le32(w, uint32_t(v));
        b.insert(b.end(), w, w + 4);
    }
    b.push_back(uint8_t(step));
    return b;
}

bool same(const pat_interp_state& a, const pat_interp_state& b) {
    return a.curve == b.curve && a.pingpong == b.pingpong && a.columns == b.columns && a.noise == b.noise &&
           a.repeat == b.repeat && a.env_start == b.env_start && a.env_end == b.env_end && a.step == b.step;
}

TEST(InterpState, EveryShortLengthKeepsWhatWasReadWhole) {
    const bytes full = file_bytes(3, 1, 0x21, {1000, 7, 20000, 300}, 5);
    ASSERT_EQ(full.size(), PAT_INTERP_STATE_BYTES);
    const pat_interp_state def = pat_interp_state_defaults();
    EXPECT_EQ(def.columns, 128u);
    EXPECT_EQ(def.env_start, 32768);
    EXPECT_EQ(def.step, 1);
    // The loop runs up to and including the full size, so both the empty input and the complete
    // file are tried.
    for (size_t n = 0; n <= full.size(); n++) {
        pat_interp_state st = def;
        int items = pat_interp_state_apply(full.data(), n, &st);
        pat_interp_state want = def;
        if (n >= 1) want.curve = 3;
        if (n >= 2) want.pingpong = 1;
        if (n >= 3) want.columns = 0x21;
        // A bar counts once its four bytes are there: with 6 bytes noise keeps its default, with 7
        // it reads 1000.
        if (n >= 7) want.noise = 1000;
        if (n >= 11) want.repeat = 7;
        if (n >= 15) want.env_start = 20000;
        if (n >= 19) want.env_end = 300;
        if (n >= 20) want.step = 5;
        EXPECT_TRUE(same(st, want)) << n << " bytes";
        // Indexed by n, 21 entries for lengths 0 to 20. The count rises at 1, 2 and 3, then at 7,
        // 11, 15 and 19 as each bar completes, and at 20 for the step.
        const int want_items[] = {0, 1, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 8};
        EXPECT_EQ(items, want_items[n]) << n << " bytes";
    }
}

// A curve or ping-pong out of range ends the reading: curve 5 leaves the defaults throughout,
// while ping-pong 2 still keeps the curve 2 read before it. Bars and step are clamped instead, so
// -5 becomes 0, a repeat of 99 becomes 31, 40000 becomes 32768, and steps 0 and 200 become 1 and
// 8.
TEST(InterpState, BadValuesAndRoundTrip) {
    struct C {
        const char* name;
        bytes in;
        pat_interp_state want;
    } cases[] = {
        {"curve out of range", file_bytes(5, 0, 3, {1, 1, 1, 1}, 2), {0, 0, 128, 0, 0, 32768, 0, 1}},
        {"ping-pong out of range", file_bytes(2, 2, 3, {1, 1, 1, 1}, 2), {2, 0, 128, 0, 0, 32768, 0, 1}},
        {"bars clamped", file_bytes(4, 1, 255, {-5, 99, 40000, INT32_MIN}, 3), {4, 1, 255, 0, 31, 32768, 0, 3}},
        {"step 0", file_bytes(0, 0, 2, {0, 0, 0, 0}, 0), {0, 0, 2, 0, 0, 0, 0, 1}},
        {"step 200", file_bytes(0, 0, 2, {0, 0, 0, 0}, 200), {0, 0, 2, 0, 0, 0, 0, 8}},
    };
    for (const C& c : cases) {
        pat_interp_state st = pat_interp_state_defaults();
        pat_interp_state_apply(c.in.data(), c.in.size(), &st);
        EXPECT_TRUE(same(st, c.want)) << c.name;
        uint8_t out[PAT_INTERP_STATE_BYTES];
        pat_interp_state_bytes(st, out);
        pat_interp_state back = pat_interp_state_defaults();
        // Whatever the input was, the state written back must read as 8 whole items, which shows
        // that no out-of-range value reaches the output.
        EXPECT_EQ(pat_interp_state_apply(out, sizeof out, &back), 8) << c.name;
        EXPECT_TRUE(same(back, st)) << c.name;
    }
}

class InterpWin : public mainwin::MainWin {
protected:
    pat_interp_data* p = nullptr;
    int slot = -1;

    void SetUp() override {
        MainWin::SetUp();
        // A state file left by an earlier run would replace the defaults that both window tests
        // start from.
        tfs_remove_file(PAT_INTERP_STATE_FILE);
        boot(320, 240);
        ASSERT_NE(open(), nullptr);
        draw_window(root, &wm);
    }
    void TearDown() override {
        MainWin::TearDown();
        // Removed after the base teardown, because taking down a window that is still open may
        // write the file again.
        tfs_remove_file(PAT_INTERP_STATE_FILE);
    }
    // Looks p up anew at each opening, from the data of the frame's first child; a pointer from
    // before close_window must not be used again.
    void open_window() {
        show_pat_interpolator(main_win);
        pat_editor_data* f = pat_frame_of(main_win);
        ASSERT_NE(f, nullptr);
        ASSERT_NE(f->interp_win, nullptr);
        p = static_cast<pat_interp_data*>(f->interp_win->children[0]->data);
        ASSERT_NE(p, nullptr);
    }
    void close_window() {
        remove_window(pat_frame_of(main_win)->interp_win, &wm);
        EXPECT_EQ(pat_frame_of(main_win)->interp_win, nullptr);
        p = nullptr;
    }
    // Goes by slot and not by the current pattern, so make_pattern has to run first.
    zintra_pattern_event& cell(int line, int track) { return *zintra_cell(zintra_get_pattern(slot, e), line, track); }
    void make_pattern(int lines, int tracks) {
        slot = zintra_new_pattern(lines, tracks, 0, 0, 1, e);
        ASSERT_GE(slot, 0);
        e->cur_pattern = slot;
    }
    // Gives an empty vector when the file can't be opened. The buffer of 64 is larger than the 20
    // bytes expected, so surplus bytes in the file would show up in the comparison.
    bytes read_file() {
        bytes b(64);
        int fd = tfs_open(nullptr, PAT_INTERP_STATE_FILE, "rb");
        if (!fd) return {};
        b.resize(tfs_read(b.data(), 1, b.size(), fd));
        tfs_close(fd);
        return b;
    }
};

TEST_F(InterpWin, OptionsAreKeptInTheStateFile) {
    open_window();
    pat_interp_state st = pat_interp_get_state(p);
    EXPECT_TRUE(same(st, pat_interp_state_defaults())) << "no file: the defaults";
    // The buttons: curve 3, ping-pong on, step 4 from the popup's item 3.
    pat_interp_curve_handler(p, p->curve_btns[3], &wm);
    pat_interp_pingpong_handler(p, p->pingpong_btn, &wm);
    // The popup's item has to be chosen before the handler runs, since the handler takes the step
    // from it.
    button_set_selected(p->step_btn, 3);
    pat_interp_quant_handler(p, p->step_btn, &wm);
    uint16_t on = blend_colors(wm.c_btn, wm.c_sel, 90);
    for (int i = 0; i < PAT_INTERP_CURVES; i++) EXPECT_EQ(p->curve_btns[i]->color, i == 3 ? on : wm.c_btn) << i;
    EXPECT_EQ(p->pingpong_btn->color, on);
    // 2 | 128 is the 130 expected as the third byte of the file below.
    pat_csel_set_columns(p->csel, 2 | 128);
    scrollbar_set_value(p->noise_bar, 500);
    scrollbar_set_value(p->repeat_bar, 3);
    scrollbar_set_value(p->env_start_bar, 100);
    scrollbar_set_value(p->env_end_bar, 32000);
    // Escape hides the window without writing; removing it writes.
    window* frame = pat_frame_of(main_win)->interp_win;
    send_event_full(p->win, EV_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, 0, &wm);
    drain();
    // Hidden but not removed: the editor still holds the frame, and close_window needs it there.
    EXPECT_FALSE(frame->visible);
    EXPECT_TRUE(read_file().empty());
    close_window();
    EXPECT_EQ(read_file(), file_bytes(3, 1, 130, {500, 3, 100, 32000}, 4));
    open_window();
    EXPECT_TRUE(same(pat_interp_get_state(p), {3, 1, 130, 500, 3, 100, 32000, 4}));
    // The command-line export's exit leaves the file alone.
    pat_interp_pingpong_handler(p, p->pingpong_btn, &wm);
    // Ping-pong has just been switched off, so a write during this close would turn byte 1 of the
    // file from 1 to 0.
    wm.exit_request = WM_EXIT_NO_SAVE;
    close_window();
    wm.exit_request = 0;
    EXPECT_EQ(read_file()[1], 1);
}

TEST_F(InterpWin, InterpolateAndApplyEnvelopeAreOneUndoStepEach) {
    make_pattern(8, 3);
    for (int l = 0; l < 8; l++) cell(l, 1).value = 1000;
    cell(0, 0).value = 0;
    cell(4, 0).value = 4000;
    open_window();
    // Tracks 0..1, lines 0..4.
    pat_editor_set_selection(main_win, 0, 0, 1, 5);
    uint32_t level = e->undo.level;
    // With no state file the defaults apply: the whole value column, a straight curve and step 1.
    // Track 0 therefore climbs from 0 to 4000 in four steps of 1000.
    pat_interp_apply_handler(p, p->interp_btn, &wm);
    EXPECT_EQ(e->undo.level, level + 1);
    for (int l = 0; l < 5; l++) EXPECT_EQ(cell(l, 0).value, l * 1000) << l;
    for (int l = 0; l < 8; l++) EXPECT_EQ(cell(l, 1).value, 1000) << "flat stays " << l;

    // Envelope from Env1 32768 down to 0 scales track 1's values.
    pat_interp_apply_handler(p, p->apply_env_btn, &wm);
    EXPECT_EQ(e->undo.level, level + 2);
    const int want[] = {1000, 750, 500, 250, 0};
    for (int l = 0; l < 5; l++) EXPECT_EQ(cell(l, 1).value, want[l]) << l;
    EXPECT_EQ(cell(5, 1).value, 1000) << "below the selection";

    zintra_undo(main_win);
    for (int l = 0; l < 5; l++) EXPECT_EQ(cell(l, 1).value, 1000) << l;
    EXPECT_EQ(cell(2, 0).value, 2000);
    zintra_undo(main_win);
    EXPECT_EQ(cell(2, 0).value, 0);
    EXPECT_EQ(cell(4, 0).value, 4000);

    // No selection, or no pattern: nothing recorded.
    level = e->undo.level;
    pat_editor_set_selection(main_win, 0, 0, 0, 0);
    pat_interp_apply_handler(p, p->interp_btn, &wm);
    e->cur_pattern = -1;
    pat_interp_apply_handler(p, p->interp_btn, &wm);
    EXPECT_EQ(e->undo.level, level);
}

}  // namespace
