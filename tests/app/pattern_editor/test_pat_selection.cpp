// Pattern undo actions, the selection operations and the clipboard file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/pattern_editor/pat_interpolate.h"
#include "app/pattern_editor/pat_selection.h"
#include "engine/controls/decor.h"
#include "engine/controls/dialog.h"
#include "engine/runtime/tbytes.h"
#include "synth/project/zintra_files.h"
#include "synth/project/zintra_undo.h"
#include "tests/app/pattern_editor/pat_body_fixture.h"
#include "tests/app/shell/temp_cwd.h"

namespace {

using Events = std::vector<zintra_pattern_event>;

// Runs the selection operations on small patterns with known cells and checks the resulting cells,
// the undo steps, the refusals and the bytes of the clipboard file. The fixture opens a pattern
// body, fills a pattern and writes the selection straight into the body's record.
// operation_with_selection then works from that selection, the cursor, the current pattern and the
// clipboard. Results are compared with snapshots taken row by row, so the cell at line l and track
// t has index l * tracks + t. The clipboard is a file that outlives the operation that wrote it,
// so a paste depends on the copy, cut or save before it.
zintra_pattern_event ev(int note, int vel = 0, int module = 0, int ctl = 0, int effect = 0, int value = 0) {
    zintra_pattern_event e{};
    e.note = uint8_t(note);
    e.velocity = uint8_t(vel);
    e.module = uint16_t(module);
    e.ctl = uint8_t(ctl);
    e.effect = uint8_t(effect);
    e.value = uint16_t(value);
    return e;
}

// All six fields must agree. An expected cell written as ev(60) therefore also demands that
// velocity, module, ctl, effect and value are zero.
bool same(const zintra_pattern_event& a, const zintra_pattern_event& b) {
    return a.note == b.note && a.velocity == b.velocity && a.module == b.module && a.ctl == b.ctl &&
           a.effect == b.effect && a.value == b.value;
}

// The clipboard lives in the private folder ("4:/"): each test starts and
// ends without one.
class PatSel : public patbody::PatBody {
protected:
    // The folder to return to, and the temporary one that a test runs in.
    std::string old_cwd, dir;
    const std::string clip_file = mainwin::private_dir() + ".zintra_clipboard.zinpat";
    // Where the clipboard file waits while a test puts something else under its name.
    const std::string kept = mainwin::private_dir() + "kept.zinpat";

    void SetUp() override {
        PatBody::SetUp();
        mainwin::clear_private_files();
        old_cwd = std::filesystem::current_path().string();
        // mkdtemp writes the final name into this buffer, so it has to be an array that can be
        // changed.
        char tmpl[] = "/tmp/patsel_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::filesystem::current_path(dir);
    }
    // The working directory is put back before the temporary folder is removed, so the process
    // does not stay in a folder that is gone.
    void TearDown() override {
        PatBody::TearDown();
        mainwin::clear_private_files();
        std::filesystem::current_path(old_cwd);
        std::filesystem::remove_all(dir);
    }
    // A body over a pattern of `lines` x `tracks` with every cell set to a
    // value that tells it apart.
    void start(int lines = 8, int tracks = 4) {
        // The order counts: the pattern is made for the open body, and fill() then needs the
        // pattern.
        open_body();
        make_pattern(lines, tracks);
        fill();
    }
    void fill() {
        for (int l = 0; l < pat()->lines; l++)
            for (int t = 0; t < pat()->tracks; t++)
                *cell(l, t) = ev(1 + (l * 7 + t) % 100, 1 + l, 1 + t, t, l, l * 256 + t);
    }
    // Copies the cells by value, so the result stays as it was when an operation changes the
    // pattern.
    Events snapshot() {
        Events v;
        for (int l = 0; l < pat()->lines; l++)
            for (int t = 0; t < pat()->tracks; t++) v.push_back(*cell(l, t));
        return v;
    }
    // A different number of cells counts as a difference too, before any cell is compared.
    bool equals(const Events& v) {
        Events now = snapshot();
        if (now.size() != v.size()) return false;
        for (size_t i = 0; i < v.size(); i++)
            if (!same(now[i], v[i])) return false;
        return true;
    }
    // x2 inclusive, y2 exclusive, as the body keeps it.
    void select(int x1, int y1, int x2, int y2) {
        // The corners are stored exactly as given. Tests pass them upside down or beyond the
        // pattern on purpose and leave ordering and clamping to the operation.
        b->sel_x1 = x1;
        b->sel_y1 = y1;
        b->sel_x2 = x2;
        b->sel_y2 = y2;
    }
    // Pastes start at the cursor, not at the selection, so paste tests place it with this.
    void cursor(int track, int line) { set_cursor_position2(main_win, slot, track, 0, line); }
    uint32_t undo_count() const { return e->undo.position; }
    void undo() { execute_undo(&e->undo); }
    void redo() { execute_redo(&e->undo); }
    // A clipboard file that cannot be opened gives an empty vector.
    std::vector<uint8_t> clipboard_bytes() {
        std::ifstream f(clip_file, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    // Runs the operation and checks that one undo step brings the exact
    // pattern back and redo the exact result.
    void check_undo_redo(int op, int value = 0, int scope = 0) {
        // Ends with the operation redone, so a caller can go on to check its result. For the same
        // reason, a caller that needs the old cells must fill the pattern again.
        Events before = snapshot();
        uint32_t n = undo_count();
        ASSERT_EQ(operation_with_selection(main_win, op, value, scope), 0);
        EXPECT_EQ(undo_count(), n + 1);
        Events after = snapshot();
        // An operation that did nothing would pass the undo and redo checks below, so a visible
        // change is required first.
        EXPECT_FALSE(equals(before)) << "operation " << op << " changed nothing";
        undo();
        EXPECT_TRUE(equals(before)) << "undo of " << op;
        redo();
        EXPECT_TRUE(equals(after)) << "redo of " << op;
    }
};

TEST_F(PatSel, ActionHeadPacksCursorUnsigned) {
    start(16, 4);
    // The step goes into the top byte of p0, and only the ZINTRA_ACT_PAT_EVENT_STEP case expects
    // it there, as 3 << 24.
    d->edit_step = 3;
    struct Case {
        int type, track, character, line;
        uint32_t p0, p1;
    };
    const Case cases[] = {
        {ZINTRA_ACT_PAT_EVENT, 2, 5, 9, 0, 2 + 5 * 256 + 9 * 4096},
        {ZINTRA_ACT_PAT_EVENT_STEP, 3, 0, 15, 3u << 24, 3 + 15 * 4096},
        {ZINTRA_ACT_PAT_CLEAR, 1, 2, 0, 0, 1 + 2 * 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        set_cursor_position2(main_win, slot, c.track, c.character, c.line);
        undo_action a;
        // Filling the action with a nonzero pattern first shows any field that create_pat_action
        // leaves unset, such as a stray data pointer.
        std::memset(static_cast<void*>(&a), 0xAB, sizeof a);
        create_pat_action(&a, slot, c.type, main_win);
        EXPECT_EQ(a.type, uint32_t(c.type));
        EXPECT_EQ(uint32_t(a.p0), uint32_t(slot) | c.p0);
        EXPECT_EQ(uint32_t(a.p1), c.p1);
        EXPECT_EQ(a.p2 | a.p3 | a.p4, 0);
        EXPECT_EQ(a.data, nullptr);
    }
    // The last line of the largest pattern fills the 32 bits.
    EXPECT_EQ(pat_pack_cursor(1, 2, ZINTRA_MAX_LINES - 1), 0xFFFFF201u);
    // Not the main window: the action is left alone.
    undo_action a{};
    a.type = 77;
    create_pat_action(&a, slot, 0, body);
    EXPECT_EQ(a.type, 77u);
}

TEST_F(PatSel, RegionActionBlock) {
    start(16, 4);
    set_cursor_position2(main_win, slot, 1, 0, 2);
    struct Case {
        int op;
        uint32_t size;
    };
    // The block is a 16-byte head, followed for some operations by room for the cells of the
    // region: 3 tracks * 5 lines * 8 bytes + 16 = 136. The others need the head alone.
    for (const Case& c : {Case{6, 16 + 3 * 5 * 8}, Case{8, 16}, Case{11 | 1 << 8, 16}, Case{14, 16}, Case{9, 136}}) {
        SCOPED_TRACE(c.op);
        undo_action a;
        ASSERT_EQ(create_pat_op_action(&a, slot, c.op, -5, 9, 1, 2, 3, 5, main_win), 0);
        EXPECT_EQ(a.type, uint32_t(ZINTRA_ACT_PAT_REGION_OP));
        EXPECT_EQ(a.p0, slot);
        EXPECT_EQ(uint32_t(a.p1), 1u + 2 * 4096);
        EXPECT_EQ(a.p2, c.op);
        EXPECT_EQ(a.p3, -5);
        ASSERT_NE(a.data, nullptr);
        ASSERT_EQ(tmem_get_size(a.data), c.size);
        auto* h = static_cast<const uint8_t*>(a.data);
        EXPECT_EQ(tbytes_get_le32(h), 4u | 1u << 16);  // end track low, start track high
        EXPECT_EQ(tbytes_get_le32(h + 4), 2u);
        EXPECT_EQ(tbytes_get_le32(h + 8), 7u);
        EXPECT_EQ(tbytes_get_le32(h + 12), 9u);
        // The room for cells must start out cleared.
        for (uint32_t i = 16; i < c.size; i++) ASSERT_EQ(h[i], 0) << i;
        // The action was not handed to the undo stack, so the test frees its block.
        tmem_free(a.data);
    }
    undo_action a{};
    // A refusal returns -1 and leaves data null, so the caller has no block to free.
    EXPECT_EQ(create_pat_op_action(&a, slot, 6, 0, 0, 0, 0, 1, 1, body), -1);
    EXPECT_EQ(a.data, nullptr);
    // A block past 32-bit sizes is refused rather than made too small.
    EXPECT_EQ(create_pat_op_action(&a, slot, 6, 0, 0, 0, 0, 0xFFFF, ZINTRA_MAX_LINES, main_win), -1);
    EXPECT_EQ(a.data, nullptr);
}

// Every operation that records an action: one undo step brings the exact
// pattern back, redo the exact result.
TEST_F(PatSel, EveryOperationUndoesAndRedoes) {
    start(8, 4);
    select(1, 5, 2, 2);  // tracks 1..2, lines 2..4 (normalised)
    // Fills the clipboard for the paste cases. The cut case writes the same cells again, so the
    // pastes after it see the same content.
    ASSERT_EQ(operation_with_selection(main_win, PAT_OP_COPY, 0, 0), 0);
    cursor(2, 6);
    struct Case {
        int op, value, scope;
    };
    const Case cases[] = {
        {PAT_OP_CUT, 0, 0},        {PAT_OP_PASTE, 0, 0},        {PAT_OP_PASTE_MIX, 0, 0},
        {PAT_OP_TRANSPOSE, 5, 0},  {PAT_OP_DUPLICATE, 0, 0},    {PAT_OP_REMAP, int(pat_remap_value(-1, 9)), 0},
        {PAT_OP_REMAP, int(pat_remap_value(2, 0)), 2},           {PAT_OP_REMAP, int(pat_remap_value(-1, 4)), 1},
        {PAT_OP_PLACE_EVENLY, 0, 0}, {PAT_OP_SHIFT, -1, 0},      {PAT_OP_REVERSE, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        // The case before left its redone result in the pattern, so each case starts from fresh
        // cells and a fresh selection.
        fill();
        select(1, 5, 2, 2);
        check_undo_redo(c.op, c.value, c.scope);
    }
}

TEST_F(PatSel, CutWritesClipboardByteForByte) {
    start(4, 3);
    for (int l = 0; l < 4; l++)
        for (int t = 0; t < 3; t++) *cell(l, t) = zintra_pattern_event{};
    *cell(1, 1) = ev(61, 0x41, 0x0203, 0x05, 0x40, 0x1234);
    *cell(2, 2) = ev(128);
    select(1, 1, 2, 3);  // tracks 1..2, lines 1..2
    Events before = snapshot();
    ASSERT_EQ(operation_with_selection(main_win, PAT_OP_CUT, 0, 0), 0);
    // After the 8 letters come width and height as little-endian 32-bit numbers, then the cells
    // line by line. A cell is 8 bytes: note, velocity, module, effect, ctl, value, with the low
    // byte first in the two-byte fields. Module 0x0203 is therefore stored as 03 02, and effect
    // 0x40 comes before ctl 0x05.
    const uint8_t expect[] = {
        'Z', 'N', 'T', 'R', 'P', 'A', 'T', 'D', 2, 0, 0, 0, 2, 0, 0, 0,
        // line 1: track 1, track 2
        61, 0x41, 0x03, 0x02, 0x40, 0x05, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0,
        // line 2
        0, 0, 0, 0, 0, 0, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(clipboard_bytes(), std::vector<uint8_t>(std::begin(expect), std::end(expect)));
    EXPECT_TRUE(same(*cell(1, 1), zintra_pattern_event{}));
    EXPECT_TRUE(same(*cell(2, 2), zintra_pattern_event{}));
    undo();
    EXPECT_TRUE(equals(before));
    // A cut whose events cannot reach the clipboard clears nothing.
    std::filesystem::rename(clip_file, kept);
    // A folder under the clipboard's name makes writing the file fail.
    std::filesystem::create_directory(clip_file);
    uint32_t n0 = undo_count();
    // Each failure says so.
    auto errors_shown = [&] {
        int n = 0;
        for (int i = 0; i < root->children_count; i++)
            if (dialog_data* dd = dialog_get_data(root->children[i]); dd && dd->text && std::strstr(dd->text, "Copy error"))
                n++;
        return n;
    };
    EXPECT_EQ(operation_with_selection(main_win, PAT_OP_CUT, 0, 0), -1);
    EXPECT_EQ(errors_shown(), 1);
    EXPECT_EQ(operation_with_selection(main_win, PAT_OP_COPY, 0, 0), -1);
    EXPECT_EQ(errors_shown(), 2);
    // The failed cut must give up before it records an action, or an undo step without effect
    // would remain.
    EXPECT_EQ(undo_count(), n0);
    EXPECT_TRUE(equals(before));
    // The folder has to go first, since a file cannot be renamed over it.
    std::filesystem::remove(clip_file);
    std::filesystem::rename(kept, clip_file);
    // The clipboard keeps the cut events; copy writes the same file and
    // records nothing; copying to the brush records nothing either.
    uint32_t n = undo_count();
    ASSERT_EQ(operation_with_selection(main_win, PAT_OP_COPY, 0, 0), 0);
    EXPECT_EQ(operation_with_selection(main_win, PAT_OP_COPY_TO_BRUSH, 0, 0), 0);
    EXPECT_EQ(undo_count(), n);
    EXPECT_TRUE(equals(before));
    EXPECT_EQ(clipboard_bytes(), std::vector<uint8_t>(std::begin(expect), std::end(expect)));
}

TEST_F(PatSel, PasteClipsAtEdgesAndMixesFields) {
    start(6, 4);
    // Row by row: note 10 and velocity 0x30 on the first line, note 11 and velocity 0x31 on the
    // second. Cells with a single field set let the mixed paste show which fields it takes over.
    Events clip = {ev(10, 0, 0, 0, 0, 0), ev(0, 0x30), ev(11), ev(0, 0x31)};  // 2 x 2
    ASSERT_EQ(zintra_save_pattern_to_file(PAT_CLIPBOARD, clip.data(), 2, 2), 0);
    // At the bottom-right corner only the top-left event fits.
    cursor(3, 5);
    Events before = snapshot();
    ASSERT_EQ(operation_with_selection(main_win, PAT_OP_PASTE, 0, 0), 0);
    Events want = before;
    want[5 * 4 + 3] = clip[0];
    EXPECT_TRUE(equals(want));
    // Mixed: the velocity-only cells keep the pattern's notes.
    cursor(0, 0);
    zintra_pattern_event under = *cell(0, 1);
    // A zero field in the clipboard leaves the field in the pattern alone. Cell (0, 0) takes note
    // 10 and keeps velocity 1, cell (0, 1) takes velocity 0x30 and keeps its note.
    ASSERT_EQ(operation_with_selection(main_win, PAT_OP_PASTE_MIX, 0, 0), 0);
    EXPECT_EQ(cell(0, 0)->note, 10);
    EXPECT_EQ(cell(0, 0)->velocity, 1);  // the pattern's
    EXPECT_EQ(cell(0, 1)->note, under.note);
    EXPECT_EQ(cell(0, 1)->velocity, 0x30);
    EXPECT_EQ(cell(0, 1)->module, under.module);
    EXPECT_EQ(cell(0, 1)->value, under.value);
    // No clipboard, no pattern or an empty selection: nothing, no action.
    uint32_t n = undo_count();
    std::filesystem::remove(clip_file);
    EXPECT_EQ(operation_with_selection(main_win, PAT_OP_PASTE, 0, 0), -1);
    // y2 is exclusive, so equal y1 and y2 select no line, and cut and reverse refuse.
    select(0, 3, 3, 3);
    EXPECT_EQ(operation_with_selection(main_win, PAT_OP_CUT, 0, 0), -1);
    EXPECT_EQ(operation_with_selection(main_win, PAT_OP_REVERSE, 0, 0), -1);
    e->cur_pattern = -1;
    select(0, 0, 1, 2);
    EXPECT_EQ(operation_with_selection(main_win, PAT_OP_TRANSPOSE, 1, 0), -1);
    EXPECT_EQ(undo_count(), n);
}

TEST_F(PatSel, TransposeReverseAndShift) {
    start(4, 2);
    *cell(0, 0) = ev(120);
    *cell(1, 0) = ev(121);
    *cell(2, 0) = ev(128);
    *cell(3, 0) = ev(1);
    select(0, 0, 0, 4);
    // Notes run from 1 to 120 and wrap within that range, so 120 + 1 gives 1. The values 121 and
    // 128 are not pitches here and must pass through unchanged.
    ASSERT_EQ(operation_with_selection(main_win, PAT_OP_TRANSPOSE, 1, 0), 0);
    EXPECT_EQ(cell(0, 0)->note, 1);  // B9 wraps to C0
    EXPECT_EQ(cell(1, 0)->note, 121);
    EXPECT_EQ(cell(2, 0)->note, 128);
    EXPECT_EQ(cell(3, 0)->note, 2);
    struct Case {
        int op, value;
        int notes[4];
    };
    // A positive shift moves the lines down. Over 4 lines, 9 is two whole turns and one line,
    // which equals a shift by 1.
    const Case cases[] = {
        {PAT_OP_SHIFT, 1, {40, 10, 20, 30}},   // the last line comes to the top
        {PAT_OP_SHIFT, -1, {20, 30, 40, 10}},
        {PAT_OP_SHIFT, 9, {40, 10, 20, 30}},   // whole turns drop out
        {PAT_OP_REVERSE, 0, {40, 30, 20, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op * 100 + c.value);
        for (int l = 0; l < 4; l++) *cell(l, 0) = ev(10 * (l + 1));
        *cell(0, 1) = ev(99);
        ASSERT_EQ(operation_with_selection(main_win, c.op, c.value, 0), 0);
        for (int l = 0; l < 4; l++) EXPECT_EQ(cell(l, 0)->note, c.notes[l]) << l;
        EXPECT_EQ(cell(0, 1)->note, 99);  // outside the selection
    }
}

TEST_F(PatSel, DuplicateRepeatsSelectedLines) {
    start(7, 2);
    Events before = snapshot();
    select(0, 1, 0, 3);  // track 0, lines 1..2
    ASSERT_EQ(operation_with_selection(main_win, PAT_OP_DUPLICATE, 0, 0), 0);
    for (int l = 3; l < 7; l++) EXPECT_TRUE(same(*cell(l, 0), before[size_t(1 + (l - 3) % 2) * 2])) << l;
    EXPECT_TRUE(same(*cell(4, 1), before[4 * 2 + 1]));
    // A selection without height repeats its line to the end.
    fill();
    select(1, 5, 1, 5);
    ASSERT_EQ(operation_with_selection(main_win, PAT_OP_DUPLICATE, 0, 0), 0);
    EXPECT_TRUE(same(*cell(5, 1), before[5 * 2 + 1]));
    EXPECT_TRUE(same(*cell(6, 1), before[5 * 2 + 1]));
    // A selection reaching the last line has nothing below it.
    select(0, 4, 1, 7);
    EXPECT_EQ(operation_with_selection(main_win, PAT_OP_DUPLICATE, 0, 0), -1);
}

TEST_F(PatSel, PlaceEvenlyWithDelays) {
    start(4, 2);
    for (int l = 0; l < 4; l++)
        for (int t = 0; t < 2; t++) *cell(l, t) = zintra_pattern_event{};
    // The speed decides how part of a line is written as a delay, so it is fixed before the exact
    // effect numbers are checked.
    e->speed = 6;
    *cell(0, 0) = ev(50, 0, 0, 3, 0x19);
    *cell(1, 0) = ev(51);
    *cell(3, 0) = ev(52);
    *cell(2, 0) = ev(0, 0, 0, 0, 0, 0x1234);  // a value alone is not an event here
    select(0, 0, 0, 4);
    ASSERT_EQ(operation_with_selection(main_win, PAT_OP_PLACE_EVENLY, 0, 0), 0);
    EXPECT_TRUE(same(*cell(0, 0), ev(50, 0, 0, 3, 0)));
    EXPECT_TRUE(same(*cell(1, 0), ev(51, 0, 0, 0, 0x4B)));
    EXPECT_TRUE(same(*cell(2, 0), ev(52, 0, 0, 0, 0x56)));
    EXPECT_TRUE(same(*cell(3, 0), zintra_pattern_event{}));
    // Ticks per line 4 is divided in 32nds: two events over two lines.
    e->speed = 4;
    for (int l = 0; l < 4; l++) *cell(l, 0) = zintra_pattern_event{};
    *cell(0, 0) = ev(60);
    *cell(1, 0) = ev(61);
    *cell(2, 0) = ev(62);
    select(0, 0, 0, 2);
    ASSERT_EQ(operation_with_selection(main_win, PAT_OP_PLACE_EVENLY, 0, 0), 0);
    EXPECT_TRUE(same(*cell(0, 0), ev(60)));
    EXPECT_TRUE(same(*cell(1, 0), ev(61)));
    EXPECT_EQ(cell(2, 0)->note, 62);
}

TEST_F(PatSel, RemapByScopeAndTo) {
    start(4, 2);
    // A second pattern shows which scopes reach beyond the current one.
    int other = zintra_new_pattern(4, 2, 100, 0, 2, e);
    ASSERT_GE(other, 0);
    zintra_get_pattern(other, e)->data[0].module = 4;  // module 3
    for (int l = 0; l < 4; l++)
        for (int t = 0; t < 2; t++) *cell(l, t) = ev(1, 0, l == 3 ? 0 : 1 + l);  // modules 0, 1, 2, none
    Events before = snapshot();
    struct Case {
        int from, to, scope;
        int modules[4];  // track 0, lines 0..3, as stored
        int other_module;
    };
    // Cells store the module number plus one, with 0 for none, so a remap to 7 leaves 8 in the
    // cell. Cells without a module stay at 0, even when every module is remapped.
    const Case cases[] = {
        {-1, 7, 0, {8, 8, 3, 0}, 4},      // every module in lines 0..1
        {1, 7, 0, {1, 8, 3, 0}, 4},       // only module 1
        {-1, 7, 2, {8, 8, 8, 0}, 4},      // the pattern
        {3, 0, 1, {1, 2, 3, 0}, 1},       // the project
        {0, 0xFFFF, 0, {0xFFFF, 2, 3, 0}, 4},  // To kept within 0..65534
        {0xFFFF, 5, 0, {6, 6, 3, 0}, 4},  // From 65535 means all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        select(0, 0, 0, 2);
        ASSERT_EQ(operation_with_selection(main_win, PAT_OP_REMAP, int(pat_remap_value(c.from, c.to)), c.scope), 0);
        for (int l = 0; l < 4; l++) EXPECT_EQ(cell(l, 0)->module, c.modules[l]) << l;
        EXPECT_EQ(zintra_get_pattern(other, e)->data[0].module, c.other_module);
        undo();
        EXPECT_TRUE(equals(before));
        // A remap of the whole project changes other patterns as well, and the same single undo
        // must restore them.
        EXPECT_EQ(zintra_get_pattern(other, e)->data[0].module, 4);
    }
    // A raw To of 0xFFFF from a caller is kept within range too.
    select(0, 0, 0, 2);
    ASSERT_EQ(operation_with_selection(main_win, PAT_OP_REMAP, int(PAT_REMAP_ALL | 0xFFFFu << 16), 0), 0);
    // The highest module, 65534, is stored as 65535, the largest number the field can hold. One
    // more would wrap to 0 and read as no module.
    EXPECT_EQ(cell(0, 0)->module, 0xFFFF);
    undo();
    EXPECT_TRUE(equals(before));
    // From sits in the low 16 bits and To in the high 16 bits. -1 becomes 0xFFFF, which means all
    // modules, and 70000 is cut to 65534, which is 0xFFFE. In the next line, -3 is raised to 0.
    EXPECT_EQ(pat_remap_value(-1, 70000), 0xFFFEFFFFu);
    EXPECT_EQ(pat_remap_value(65535, -3), 0x0000FFFFu);
    EXPECT_EQ(pat_remap_value(12, 34), 12u | 34u << 16);
}

TEST_F(PatSel, PenStrokeBackupsBecomeOneUndoStep) {
    start(4, 4);
    widen_pattern(40);  // wider than the backups reach
    fill();
    Events before = snapshot();
    for (int t : {1, 31}) {
        // A backup holds one track's cells as they were before the stroke, one per line.
        // Afterwards the entry in b->backups is null, so the test does not free the block itself.
        auto* bk = static_cast<zintra_pattern_event*>(tmem_new(4 * sizeof(zintra_pattern_event), "test"));
        for (int l = 0; l < 4; l++) bk[l] = *cell(l, t);
        b->backups[t] = bk;
    }
    b->tracks_changed = 1;
    *cell(2, 1) = ev(99);
    *cell(0, 31) = ev(98);
    Events after = snapshot();
    uint32_t n = undo_count();
    make_undo_action_for_changed_tracks(main_win, slot);
    // Two tracks changed, so two actions are recorded, yet they share one level and a single undo
    // reverts both.
    EXPECT_EQ(undo_count(), n + 2);
    EXPECT_EQ(b->tracks_changed, 0);
    EXPECT_EQ(b->backups[1], nullptr);
    EXPECT_TRUE(equals(after));  // the first perform changes nothing
    undo();                      // one level
    EXPECT_TRUE(equals(before));
    redo();
    EXPECT_TRUE(equals(after));
    // Nothing changed: nothing recorded.
    make_undo_action_for_changed_tracks(main_win, slot);
    EXPECT_EQ(undo_count(), n + 2);
}

TEST_F(PatSel, WidePatternOperations) {
    start(6, 4);
    widen_pattern(40);
    fill();
    select(30, 1, 39, 5);
    check_undo_redo(PAT_OP_CUT);
    std::vector<uint8_t> bytes = clipboard_bytes();
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_EQ(tbytes_get_le32(bytes.data() + 8), 10u);
    EXPECT_EQ(bytes.size(), 16u + 10 * 4 * 8);
    select(35, 0, 60, 6);  // clamped to the pattern
    check_undo_redo(PAT_OP_REVERSE);
    check_undo_redo(PAT_OP_SHIFT, 2);
    check_undo_redo(PAT_OP_PLACE_EVENLY);
    // Pasting a clipboard at the far right keeps to the pattern.
    Events clip(8 * 3, ev(5));
    ASSERT_EQ(zintra_save_pattern_to_file(PAT_CLIPBOARD, clip.data(), 8, 3), 0);
    cursor(36, 4);
    Events before = snapshot();
    check_undo_redo(PAT_OP_PASTE);
    EXPECT_EQ(cell(5, 39)->note, 5);
    // The cell just left of the paste must not change. A wrong row width would spill events into
    // cells like this one.
    EXPECT_TRUE(same(*cell(5, 35), before[5 * 40 + 35]));
}

TEST_F(PatSel, FieldsMaskInRect) {
    start(4, 3);
    for (int l = 0; l < 4; l++)
        for (int t = 0; t < 3; t++) *cell(l, t) = zintra_pattern_event{};
    *cell(0, 0) = ev(1, 2);
    *cell(1, 1) = ev(0, 0, 3, 0, 0, 0x00FF);
    *cell(2, 2) = ev(0, 0, 0, 1, 0, 0x0100);
    *cell(3, 2) = ev(0, 0, 0, 0, 0x40);
    struct Case {
        int x, y, w, h;
        uint32_t mask;
    };
    // The mask joins the fields in use within the rectangle: note 1, velocity 2, module 4, ctl 8,
    // effect 16, high byte of the value 32, low byte 64. Value 0x00FF sets 64 alone and 0x0100
    // sets 32 alone. The rectangle is cut to the pattern, so the one that starts at -5, -5 finds
    // all fields, 127.
    const Case cases[] = {
        {0, 0, 1, 1, 1 | 2},
        {1, 1, 1, 1, 4 | 64},
        {2, 2, 5, 1, 8 | 32},
        {2, 3, 1, 1, 16},
        {-5, -5, 50, 50, 127},
        {0, 1, 1, 3, 0},
        {3, 0, 2, 2, 0},  // outside
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x * 10 + c.y);
        EXPECT_EQ(pat_fields_mask_in_rect(slot, c.x, c.y, c.w, c.h, e), c.mask);
    }
    // An empty slot gives an empty mask.
    EXPECT_EQ(pat_fields_mask_in_rect(slot + 50, 0, 0, 1, 1, e), 0u);
}

TEST_F(PatSel, QuickInterpolationsRampTrackByTrack) {
    start(5, 2);
    *cell(0, 0) = ev(1, 0x11, 2, 0, 0, 0);
    *cell(4, 0) = ev(1, 0x51, 2, 0, 0, 0x400);
    select(0, 0, 0, 5);
    check_undo_redo(PAT_OP_INTERP_XXYY);
    // From 0 to 0x400 over 4 line steps is 0x100 a line.
    for (int l = 0; l < 5; l++) EXPECT_EQ(cell(l, 0)->value, l * 0x100) << l;
    check_undo_redo(PAT_OP_INTERP_VV);
    for (int l = 0; l < 5; l++) EXPECT_EQ(cell(l, 0)->velocity, 0x11 + l * 0x10) << l;
}

TEST_F(PatSel, ShiftAndTransposeWindows) {
    start(4, 1);
    for (int l = 0; l < 4; l++) *cell(l, 0) = ev(10 * (l + 1));
    select(0, 0, 0, 4);
    struct Case {
        window_handler handler;
        const char* button;
        int notes[4];
    };
    // The cases build on one another: shifting 10, 20, 30, 40 by -2 gives 30, 40, 10, 20, and the
    // next case shifts that result by 1. Their order matters.
    const Case cases[] = {
        {shift_handler, "-2", {30, 40, 10, 20}},
        {shift_handler, "1", {20, 30, 40, 10}},
        {transp_handler, "+12", {32, 42, 52, 22}},
        {transp_handler, "-1", {31, 41, 51, 21}},
    };
    window* frames[2] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // One frame per handler, shift at 0 and transpose at 1. It is made on first use, so the
        // second button of each kind works in a window that already exists.
        window*& frame = frames[c.handler == transp_handler];
        if (!frame) {
            frame = new_decorated_window_with_data(c.handler == shift_handler ? "Cyclic shift" : "Transpose",
                                                   wm.normal_window_xsize, 200, wm.c_dlg, root, main_win, c.handler,
                                                   DECOR_ESC_CLOSES, &wm);
            ASSERT_NE(frame, nullptr);
            show_window(frame);
            recalc_regions(&wm);
        }
        // The decorated frame wraps the real window, and it is this first child that carries the
        // data and the buttons.
        window* inner = frame->children[0];
        window* btn = find_window(inner, c.button, nullptr);
        ASSERT_NE(btn, nullptr);
        if (c.handler == shift_handler) {
            EXPECT_TRUE(button_get_flags(btn) & BUTTON_AUTO_REPEAT);
            shift_apply_handler(inner->data, btn, &wm);
        } else {
            transp_apply_handler(inner->data, btn, &wm);
        }
        for (int l = 0; l < 4; l++) EXPECT_EQ(cell(l, 0)->note, c.notes[l]) << l;
    }
    // The row of buttons sizes the window; "Close" hides it for reuse.
    auto* s = static_cast<pat_shift_transp_data*>(frames[0]->children[0]->data);
    EXPECT_GT(s->inner_xsize, 4 * wm.control_size);
    // The height is one row of buttons with an interval above and below it.
    EXPECT_EQ(s->inner_ysize, 2 * wm.interval + wm.text_ysize);
    shift_transp_close_handler(s, s->close, &wm);
    drain();
    EXPECT_TRUE(frames[0]->flags & WIN_HIDDEN);
    // The two windows share their code and record type, so closing one must leave the other open.
    EXPECT_FALSE(frames[1]->flags & WIN_HIDDEN);
}

}  // namespace
