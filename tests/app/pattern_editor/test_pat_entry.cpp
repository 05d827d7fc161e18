// Note entry: typing into the cell at the cursor, the PC-key channels, the
// recording of the engine's keyboard echoes and the edit state.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/pattern_editor/pat_entry.h"
#include "app/core/brush.h"
#include "engine/wm/wm_event.h"
#include "tests/app/pattern_editor/pat_body_fixture.h"

namespace {

constexpr int kC4 = 49;  // stored note of C4

// The comparison takes in the whole cell, so a test also notices a change in a field it did not
// aim at.
bool same(const zintra_pattern_event& a, const zintra_pattern_event& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Arguments run note, velocity, module, effect, controller, value, and those left out stay 0, an
// empty field. Note, velocity and module are given as stored, one above the number they stand for:
// velocity 0x41 means 0x40. Special notes such as 128 are given as they are.
zintra_pattern_event pe(int note, int vel = 0, int mod = 0, int eff = 0, int ctl = 0, int value = 0) {
    return zintra_pattern_event{uint8_t(note), uint8_t(vel), uint16_t(mod), uint8_t(eff), uint8_t(ctl), uint16_t(value)};
}

// No field is empty here, so an entry that clears or overwrites a neighbour of its own field shows
// up.
zintra_pattern_event full_cell() { return pe(kC4, 0x41, 0x23, 0x45, 0x67, 0x89AB); }

// Fixture around an 8 x 4 pattern. Tests feed the entry code from two ends: key() goes through
// send_kbd_event, which either edits the cell at the cursor or queues a note for the engine, where
// sent() picks it up; handle_kbd_out_event is handed an echo as if the engine had just played it,
// and may record it. The undo helpers then compare whole patterns.
class Entry : public patbody::PatBody {
protected:
    void SetUp() override {
        open_body();
        make_pattern(8, 4);
        // With step 1 an accepted entry shows as a move of one line, and with octave 4 the first
        // note key plays note 48.
        d->edit_step = 1;
        d->octave = 4;
        d->edit_state = 1;
    }
    // The cursor character of a field's digit (the body's column widths).
    int char_of(int field, int digit) {
        // The character is searched for, not computed, because the number of digits in a field can
        // change with the column widths, as it does for modules.
        for (int c = 0; c < b->chars_per_track; c++) {
            uint8_t f[4];
            cursor2field(f, main_win, c);
            if (f[0] == field && f[3] == digit) return c;
        }
        // ADD_FAILURE does not end the test; it goes on at character 0, already marked as failed.
        ADD_FAILURE() << "no character for field " << field;
        return 0;
    }
    void put_cursor(int track, int field, int digit, int line) {
        set_cursor_position2(main_win, slot, track, char_of(field, digit), line);
    }
    // The event's module is the number itself; a cell stores it plus one, so module 6 appears as 7
    // where an entry writes it. The source sits in the bits from PAT_KBD_SOURCE_SHIFT up, beside
    // the on flag.
    zintra_kbd_event key_event(bool on, int source = PAT_SRC_PC) {
        zintra_kbd_event ev{};
        ev.velocity = 128;
        ev.module = 6;
        ev.flags = (on ? uint32_t(ZINTRA_KBD_ON) : 0u) | uint32_t(source) << PAT_KBD_SOURCE_SHIFT;
        return ev;
    }
    void key(int code, bool on = true, int force = 0) {
        zintra_kbd_event ev = key_event(on);
        send_kbd_event(main_win, &ev, code, force);
    }
    // What went into the engine's keyboard ring since the last call.
    std::vector<zintra_kbd_event> sent() {
        std::vector<zintra_kbd_event> out;
        // This takes the place of the engine as the ring's reader: it copies from the read to the
        // write position, wrapping at ZINTRA_KBD_RING, then moves the read position up. Events
        // taken here never reach the engine, so a test that waits for a real echo must not call it
        // first.
        zintra_kbd_input* k = e->kbd;
        uint32_t w = k->write.load();
        for (uint32_t r = k->read.load(); r != w; r = (r + 1) % ZINTRA_KBD_RING) out.push_back(k->ring[r]);
        k->read.store(w);
        return out;
    }
    // Taken before and after a key to show whether an undo action was recorded, which the cells
    // alone cannot tell.
    uint32_t undo_count() const { return e->undo.position; }
    // Every cell of the pattern, for before/after comparisons.
    std::vector<zintra_pattern_event> snapshot() {
        // Cells are stored line by line, so two snapshots can be compared by index only while the
        // pattern keeps its size.
        std::vector<zintra_pattern_event> v;
        for (int l = 0; l < pat()->lines; l++)
            for (int t = 0; t < pat()->tracks; t++) v.push_back(*cell(l, t));
        return v;
    }
    bool unchanged(const std::vector<zintra_pattern_event>& before) {
        // Precondition: `before` comes from the same pattern at the same size, as it is indexed up
        // to the current cell count.
        std::vector<zintra_pattern_event> now = snapshot();
        for (size_t i = 0; i < now.size(); i++)
            if (!same(now[i], before[i])) return false;
        return true;
    }
    // One entry changed the pattern from `before`: undo restores it exactly
    // (with the cursor line), redo brings the change back.
    void check_undo_redo(const std::vector<zintra_pattern_event>& before, int line_before) {
        // The changed state is kept before the undo so that the redo has something to be compared
        // with. Afterwards the pattern is left in its changed state, so loops that call this set
        // their cells again for the next case.
        std::vector<zintra_pattern_event> after = snapshot();
        int line_after = cursor_line();
        zintra_undo(main_win);
        EXPECT_TRUE(unchanged(before));
        EXPECT_EQ(cursor_line(), line_before);
        zintra_redo(main_win);
        EXPECT_TRUE(unchanged(after));
        EXPECT_EQ(cursor_line(), line_after);
    }
};

TEST_F(Entry, DigitsWriteTheirNibbleAndStep) {
    struct Case {
        const char* what;
        int field, digit, code;
        zintra_pattern_event start;
        zintra_pattern_event expect;
    };
    const zintra_pattern_event empty{};
    // Velocity and module are changed as numbers and stored plus one. Low nibble A on velocity
    // 0x41: 0x40 becomes 0x4A, stored 0x4B. High nibble f on an empty velocity gives 0xF0, held at
    // 128 and stored as 129. An octave keeps the key within it: stored 49 is C of octave 4, so
    // octave 5 gives 5 * 12 + 1 = 61. Effect, controller and value have no offset: 6 to 9 in 0x67
    // gives 0x97.
    const Case cases[] = {
        {"octave of C4 to 5", PAT_FIELD_NOTE, 1, '5', pe(kC4), pe(61)},
        {"octave above 9 is 9", PAT_FIELD_NOTE, 1, 'a', pe(kC4), pe(109)},
        {"no octave on an empty note", PAT_FIELD_NOTE, 1, '5', empty, empty},
        {"no octave on a note off", PAT_FIELD_NOTE, 1, '5', pe(128), pe(128)},
        {"velocity high nibble past 128", PAT_FIELD_VEL, 0, 'f', empty, pe(0, 129)},
        {"velocity high nibble", PAT_FIELD_VEL, 0, '7', empty, pe(0, 0x71)},
        {"velocity low nibble", PAT_FIELD_VEL, 1, 'A', pe(0, 0x41), pe(0, 0x4B)},
        {"module high nibble", PAT_FIELD_MOD, 0, '3', empty, pe(0, 0, 0x31)},
        {"module low nibble", PAT_FIELD_MOD, 1, 'c', pe(0, 0, 0x23), pe(0, 0, 0x2D)},
        {"controller", PAT_FIELD_CTL, 0, '9', full_cell(), pe(kC4, 0x41, 0x23, 0x45, 0x97, 0x89AB)},
        {"effect", PAT_FIELD_EFF, 1, 'e', full_cell(), pe(kC4, 0x41, 0x23, 0x4E, 0x67, 0x89AB)},
        {"XX", PAT_FIELD_XX, 0, '1', full_cell(), pe(kC4, 0x41, 0x23, 0x45, 0x67, 0x19AB)},
        {"YY", PAT_FIELD_YY, 1, '0', full_cell(), pe(kC4, 0x41, 0x23, 0x45, 0x67, 0x89A0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *cell(2, 1) = c.start;
        put_cursor(1, c.field, c.digit, 2);
        // Taken after the start value is in place, so that undo must bring back exactly that
        // value.
        std::vector<zintra_pattern_event> before = snapshot();
        key(c.code);
        EXPECT_TRUE(same(*cell(2, 1), c.expect));
        EXPECT_EQ(cursor_line(), 3);  // also when nothing changed
        EXPECT_TRUE(sent().empty());
        check_undo_redo(before, 2);
    }
}

// An ignored key differs from a digit that happens to change nothing: it neither moves the cursor
// nor leaves an undo action.
TEST_F(Entry, DigitEntryIgnoresOtherCodesAndReleases) {
    *cell(2, 1) = full_cell();
    put_cursor(1, PAT_FIELD_VEL, 0, 2);
    std::vector<zintra_pattern_event> before = snapshot();
    uint32_t actions = undo_count();
    key('g');
    key('5', false);
    key(PAT_KEY_NOTE_FIRST + 3);  // a note key on a digit field plays nothing
    EXPECT_TRUE(unchanged(before));
    EXPECT_EQ(undo_count(), actions);
    EXPECT_EQ(cursor_line(), 2);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Entry, ModuleDigitsStopAtTheLastModule) {
    // Four module digits, as with 4096 modules or more (each drawing sets
    // the widths from the real count again).
    auto wide = [&] { pat_body_update_columns(b, 4096); };
    *cell(0, 0) = pe(0, 0, 0xFFFF);
    // The widths are set before put_cursor because char_of can find digits 2 and 3 only in a
    // four-digit column, and again after it because a drawing in between may have narrowed the
    // column.
    auto type_at = [&](int digit, int code) {
        wide();
        put_cursor(0, PAT_FIELD_MOD, digit, 0);
        wide();
        key(code);
    };
    type_at(3, 'f');
    // Stored 0xFFFF is module 0xFFFE. Its last digit f would make 0xFFFF, stored as 0x10000, which
    // a 16-bit field would turn into 0.
    EXPECT_EQ(cell(0, 0)->module, 0xFFFF);  // not 0x10000 wrapped to "no module"
    type_at(0, '1');
    // The first digit 1 turns 0xFFFE into 0x1FFE, stored as 0x1FFF.
    EXPECT_EQ(cell(0, 0)->module, 0x1FFF);
}

// The target line is (line + step) modulo the 8 lines: 6 + 3 gives 1, and 2 + 16 gives 2 again.
// Step 0 writes without moving.
TEST_F(Entry, EditStepMovesAndWraps) {
    const struct {
        int step, line, expect;
    } cases[] = {{0, 5, 5}, {1, 7, 0}, {3, 6, 1}, {16, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        d->edit_step = c.step;
        put_cursor(0, PAT_FIELD_VEL, 1, c.line);
        key('1');
        EXPECT_EQ(cursor_line(), c.expect);
        // Low digit 1 in an empty velocity is the number 1, stored as 2.
        EXPECT_EQ(cell(c.line, 0)->velocity, 2);
        zintra_undo(main_win);
        EXPECT_EQ(cursor_line(), c.line);
        EXPECT_EQ(cell(c.line, 0)->velocity, 0);
    }
}

// Delete works on what belongs together rather than on one digit. The note column takes velocity
// and module with it, effect and controller go as a pair from either column, and XX and YY both
// clear the whole value.
TEST_F(Entry, DeleteClearsItsColumn) {
    const struct {
        int field;
        zintra_pattern_event expect;
    } cases[] = {
        {PAT_FIELD_NOTE, pe(0, 0, 0, 0x45, 0x67, 0x89AB)},
        {PAT_FIELD_VEL, pe(kC4, 0, 0x23, 0x45, 0x67, 0x89AB)},
        {PAT_FIELD_MOD, pe(kC4, 0x41, 0, 0x45, 0x67, 0x89AB)},
        {PAT_FIELD_CTL, pe(kC4, 0x41, 0x23, 0, 0, 0x89AB)},
        {PAT_FIELD_EFF, pe(kC4, 0x41, 0x23, 0, 0, 0x89AB)},  // the controller goes too
        {PAT_FIELD_XX, pe(kC4, 0x41, 0x23, 0x45, 0x67, 0)},
        {PAT_FIELD_YY, pe(kC4, 0x41, 0x23, 0x45, 0x67, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        *cell(4, 2) = full_cell();
        put_cursor(2, c.field, 0, 4);
        std::vector<zintra_pattern_event> before = snapshot();
        key(PAT_KEY_DELETE, false);  // a release does nothing
        EXPECT_TRUE(unchanged(before));
        key(PAT_KEY_DELETE);
        EXPECT_TRUE(same(*cell(4, 2), c.expect));
        EXPECT_EQ(cursor_line(), 5);
        check_undo_redo(before, 4);
    }
}

// The special keys replace note and module and keep velocity, effect, controller and value. Only
// set pitch needs a module, taken from the event (6, stored as 7); the others set the field to 0.
TEST_F(Entry, SpecialCommandsKeepTheRestOfTheCell) {
    const struct {
        int code, note, module;
    } cases[] = {
        {PAT_KEY_NOTE_OFF, 128, 0},
        {PAT_KEY_SET_PITCH, 133, 7},  // the playing module + 1
        {PAT_KEY_PREV_TRACK, 134, 0},
        {PAT_KEY_STOP_MODULE, 140, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        *cell(1, 3) = full_cell();
        put_cursor(3, PAT_FIELD_EFF, 1, 1);  // any column
        std::vector<zintra_pattern_event> before = snapshot();
        key(c.code, false);
        EXPECT_TRUE(unchanged(before));
        key(c.code);
        zintra_pattern_event expect = full_cell();
        expect.note = uint8_t(c.note);
        expect.module = uint16_t(c.module);
        EXPECT_TRUE(same(*cell(1, 3), expect));
        EXPECT_EQ(cursor_line(), 2);
        // These keys only write to the pattern; no note goes to the engine.
        EXPECT_TRUE(sent().empty());
        check_undo_redo(before, 1);
    }
}

TEST_F(Entry, InsertAndBackspaceShiftTheTrack) {
    // The note tells the line a cell came from and the velocity its track, so a shift can be read
    // off the notes.
    auto fill = [&] {
        for (int l = 0; l < 8; l++)
            for (int t = 0; t < 4; t++) *cell(l, t) = pe(1 + l, 1 + t);
    };
    auto notes = [&](int t) {
        std::vector<int> v;
        for (int l = 0; l < 8; l++) v.push_back(cell(l, t)->note);
        return v;
    };
    const struct {
        int code, line, cursor_after;
        std::vector<int> track1;
    } cases[] = {
        {PAT_KEY_INSERT, 2, 3, {1, 2, 0, 3, 4, 5, 6, 7}},
        {PAT_KEY_INSERT, 7, 0, {1, 2, 3, 4, 5, 6, 7, 0}},
        {PAT_KEY_BACKSPACE, 2, 1, {1, 3, 4, 5, 6, 7, 8, 0}},
        {PAT_KEY_BACKSPACE, 0, 7, {2, 3, 4, 5, 6, 7, 8, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " at " << c.line);
        fill();
        put_cursor(1, PAT_FIELD_MOD, 1, c.line);
        std::vector<zintra_pattern_event> before = snapshot();
        key(c.code);
        EXPECT_EQ(notes(1), c.track1);
        EXPECT_EQ(notes(0), std::vector<int>({1, 2, 3, 4, 5, 6, 7, 8}));  // other tracks stay
        EXPECT_EQ(cursor_line(), c.cursor_after);
        check_undo_redo(before, c.line);
    }
}

TEST_F(Entry, NothingIsWrittenWithTheCursorOutsideThePattern) {
    // Another, smaller pattern became current while the cursor stood at
    // track 3, line 6 (the editor was hidden, so nothing clamped it).
    const struct {
        int lines, tracks;
    } shapes[] = {{8, 2}, {4, 4}, {1, 1}};
    // The three shapes leave the cursor outside by track only, by line only, and by both.
    for (const auto& sh : shapes) {
        SCOPED_TRACE(testing::Message() << sh.lines << " x " << sh.tracks);
        put_cursor(3, PAT_FIELD_VEL, 0, 6);
        make_pattern(sh.lines, sh.tracks);
        *cell(0, 0) = full_cell();
        int track = -1, line = -1;
        get_cursor_position(main_win, &track, nullptr, &line);
        // Were the cursor moved back inside, the checks below would prove nothing, so the test
        // stops here in that case.
        ASSERT_TRUE(track >= sh.tracks || line >= sh.lines);
        std::vector<zintra_pattern_event> before = snapshot();
        uint32_t actions = undo_count();
        const int codes[] = {'7', PAT_KEY_DELETE, PAT_KEY_INSERT, PAT_KEY_BACKSPACE, PAT_KEY_NOTE_OFF};
        for (int code : codes) key(code);
        // An echo writes to the cursor's cell as well, so it needs the same bounds check as the
        // typed keys.
        zintra_kbd_event echo = key_event(true);
        echo.note = 40;
        handle_kbd_out_event(main_win, &echo);
        EXPECT_TRUE(unchanged(before));
        EXPECT_EQ(undo_count(), actions);
        // Note keys still play.
        key(PAT_KEY_NOTE_FIRST);
        key(PAT_KEY_NOTE_FIRST, false);
        // The cursor is on the velocity column, where a note key inside the pattern plays nothing;
        // outside it there is no field to type into, so press and release both go out.
        EXPECT_EQ(sent().size(), 2u);
    }
}

// A held key occupies a channel that remembers the note it started. A release looks up that note
// instead of computing it from the present octave, otherwise a change of octave in between would
// leave the note sounding.
TEST_F(Entry, PcKeysPairTheirReleases) {
    d->edit_state = 0;
    const int C = PAT_KEY_NOTE_FIRST, D = PAT_KEY_NOTE_FIRST + 2, C1 = PAT_KEY_NOTE_FIRST + 12;
    struct Step {
        const char* what;
        int code;
        bool on;
        int octave;
        // The sign carries the on flag, so note 0 could not tell a press from a release; no step
        // uses it.
        std::vector<int> notes;  // sent (negative: a release of that note)
    };
    // A note is the octave times 12 plus the key. C1 in octave 3 is 36 + 12 = 48, which C already
    // holds, so it is dropped and owns no channel to release. D starts as 62 in octave 5; pressed
    // again in octave 6 it would be 74, but its channel still holds 62.
    const Step steps[] = {
        {"C press", C, true, 4, {48}},
        {"same key again (repeat)", C, true, 4, {48}},
        {"the same note from another key", C1, true, 3, {}},
        {"its release without a press", C1, false, 3, {}},
        {"octave changed: the release stops the note it started", C, false, 5, {-48}},
        {"a second release", C, false, 5, {}},
        {"D in the new octave", D, true, 5, {62}},
        {"D with a new octave is still its own note: dropped", D, true, 6, {}},
        {"D release", D, false, 6, {-62}},
        {"past B9 nothing plays", PAT_KEY_NOTE_LAST, true, 9, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        d->octave = s.octave;
        key(s.code, s.on);
        std::vector<int> got;
        for (const zintra_kbd_event& ev : sent()) got.push_back(ev.flags & ZINTRA_KBD_ON ? int(ev.note) : -int(ev.note));
        EXPECT_EQ(got, s.notes);
    }
    // With each started note released, the first channel is free again.
    EXPECT_EQ(get_free_pc_kbd_channel(main_win), 0);
    // All channels held: the next press is dropped.
    for (int i = 0; i < PAT_PC_CHANNELS; i++) b->pc_channels[i] = uint32_t(1000 + i) | 1u << 16;
    EXPECT_EQ(get_free_pc_kbd_channel(main_win), -1);
    // The octave is still 9 from the last step, so D would be note 110, which exists; it is the
    // full table that stops it.
    key(D);
    EXPECT_TRUE(sent().empty());
    // The engine's clean-up frees them all.
    b->brush_hl_track = 3;
    b->brush_hl_line = 7;
    pat_editor_clean_pc_keys(main_win);
    EXPECT_EQ(get_free_pc_kbd_channel(main_win), 0);
    EXPECT_EQ(b->pc_channels[31], 0u);
    EXPECT_EQ(b->brush_hl_track, -1);
    EXPECT_EQ(b->brush_hl_line, -1);
    // A window without an editor gives the same -1 as a full table.
    EXPECT_EQ(get_free_pc_kbd_channel(root), -1);
}

TEST_F(Entry, NoteKeysOnTheNoteColumnPlayButDoNotWrite) {
    put_cursor(0, PAT_FIELD_NOTE, 0, 3);
    std::vector<zintra_pattern_event> before = snapshot();
    key(PAT_KEY_NOTE_FIRST + 1);
    std::vector<zintra_kbd_event> out = sent();
    ASSERT_EQ(out.size(), 1u);
    // The event carries the plain number, 4 * 12 + 1 = 49; a cell would store 50.
    EXPECT_EQ(out[0].note, 49u);
    EXPECT_TRUE(unchanged(before));  // written only from the echo
    EXPECT_EQ(cursor_line(), 3);
    // The event's own note (code 0) goes out as it is, past any key logic.
    zintra_kbd_event ev = key_event(true, PAT_SRC_PIANO);
    ev.note = 70;
    send_kbd_event(main_win, &ev, PAT_KEY_NONE, 0);
    ev.note = 120;  // no such note
    send_kbd_event(main_win, &ev, PAT_KEY_NONE, 0);
    ev.note = 30720;  // a pitch
    // The kind bit makes the number a pitch, so the limit that stopped note 120 does not apply to
    // it.
    ev.flags |= 1u << PAT_KBD_KIND_SHIFT;
    send_kbd_event(main_win, &ev, PAT_KEY_NONE, 0);
    out = sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].note, 70u);
    EXPECT_EQ(out[1].note, 30720u);
}

// A recorded echo writes note, velocity and module plus one into the cell, moves by the edit step
// and makes one undo action. A release, an event marked as not recorded, and theremin or brush
// echoes leave the cell and the cursor alone.
TEST_F(Entry, EchoesAreRecordedAtTheCursor) {
    const zintra_pattern_event start = full_cell();
    struct Case {
        const char* what;
        uint32_t flags;
        uint32_t note;
        int velocity, scale;
        bool recorded;
        zintra_pattern_event expect;
    };
    const uint32_t on = ZINTRA_KBD_ON, pitch = 1u << PAT_KBD_KIND_SHIFT;
    // Velocity is first multiplied by scale / 128: 128 at scale 64 gives 64, stored as 65. Full
    // velocity after scaling leaves the cell's 0x41 in place. A pitch is stored as note 133 with
    // its low 16 bits as the value, so 0x12345 becomes 0x2345.
    const Case cases[] = {
        {"full velocity leaves the cell's", on, 40, 128, 128, true, pe(41, 0x41, 10, 0x45, 0x67, 0x89AB)},
        {"scaled velocity", on, 40, 128, 64, true, pe(41, 65, 10, 0x45, 0x67, 0x89AB)},
        {"soft note", on, 0, 31, 128, true, pe(1, 32, 10, 0x45, 0x67, 0x89AB)},
        {"pitch: set pitch with the value", on | pitch, 0x12345, 100, 128, true, pe(133, 101, 10, 0x45, 0x67, 0x2345)},
        {"from a piano", on | 1u << PAT_KBD_SOURCE_SHIFT, 40, 128, 128, true, pe(41, 0x41, 10, 0x45, 0x67, 0x89AB)},
        {"theremin", on | 2u << PAT_KBD_SOURCE_SHIFT, 40, 64, 128, false, start},
        {"brush", on | 4u << PAT_KBD_SOURCE_SHIFT, 40, 64, 128, false, start},
        {"not to be recorded", on | ZINTRA_KBD_NOT_RECORDED, 40, 64, 128, false, start},
        {"note off", 0, 40, 64, 128, false, start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *cell(6, 2) = start;
        put_cursor(2, PAT_FIELD_NOTE, 0, 6);
        e->kbd->velocity_scale = uint32_t(c.scale);
        std::vector<zintra_pattern_event> before = snapshot();
        zintra_kbd_event echo{};
        echo.note = c.note;
        echo.velocity = uint8_t(c.velocity);
        echo.module = 9;
        echo.flags = c.flags;
        handle_kbd_out_event(main_win, &echo);
        EXPECT_TRUE(same(*cell(6, 2), c.expect));
        EXPECT_EQ(cursor_line(), c.recorded ? 7 : 6);
        // An echo that was not recorded has no action of its own, so an undo here would take back
        // an earlier case.
        if (c.recorded) check_undo_redo(before, 6);
    }
    // Nothing is recorded with the edit state off; the pianos still hear it.
    d->edit_state = 0;
    *cell(6, 2) = start;
    put_cursor(2, PAT_FIELD_NOTE, 0, 6);
    zintra_kbd_event echo{40, 128, 9, on | 0x8000, 0};
    EXPECT_EQ(handle_kbd_out_event(main_win, &echo), 1);
    EXPECT_TRUE(same(*cell(6, 2), start));
    // The brush gets the note in stored form, 40 + 1.
    EXPECT_EQ(brush_event(&d->brush, 0, 0)->note, 41);
    // Theremin and brush echoes do not reach the pianos or the brush either.
    echo.flags = on | 0x8000 | 2u << PAT_KBD_SOURCE_SHIFT;
    echo.note = 50;
    EXPECT_EQ(handle_kbd_out_event(main_win, &echo), 0);
    // A brush that had taken the second echo would hold 51.
    EXPECT_EQ(brush_event(&d->brush, 0, 0)->note, 41);
}

// The whole round trip: the key enters the ring, the engine plays it while rendering, and its echo
// is recorded during a frame of the main window.
TEST_F(Entry, APlayedKeyIsRecordedFromItsEcho) {
    put_cursor(1, PAT_FIELD_NOTE, 0, 0);
    d->edit_step = 2;
    key(PAT_KEY_NOTE_FIRST + 4);  // E4
    key(PAT_KEY_NOTE_FIRST + 4, false);
    // The number of blocks until the echo arrives is not fixed, so the loop stops once the cursor
    // moves and gives up after four rounds.
    for (int i = 0; i < 4 && cursor_line() == 0; i++) {
        std::vector<int16_t> out(1024);
        tolvan_sound_render_external(&snd, out.data(), 256, 256, ttime_ticks());
        MainWin::frame();
    }
    EXPECT_EQ(cell(0, 1)->note, 53);
    EXPECT_EQ(cell(0, 1)->module, 7);
    EXPECT_EQ(cursor_line(), 2);
    EXPECT_EQ(cell(2, 1)->note, 0);  // the release records nothing
}

TEST_F(Entry, TypingFocusesTheBodyButFrameButtonsDoNot) {
    put_cursor(0, PAT_FIELD_VEL, 0, 0);
    set_focus_window(main_win, &wm);
    key('5');
    EXPECT_EQ(wm.focus, body);
    set_focus_window(main_win, &wm);
    // A press of a frame button must not take the focus to the body, though it edits the pattern
    // like a typed key.
    frame.button_origin = 1;  // a press of the frame's "Delete note"
    key(PAT_KEY_DELETE);
    key(PAT_KEY_NOTE_OFF);
    EXPECT_EQ(wm.focus, main_win);
    // One action each for the digit, the delete and the note off: button presses were carried out
    // too.
    EXPECT_EQ(undo_count(), 3u);
}

TEST_F(Entry, EditStateShowsTheButtonsAndBlinks) {
    window* buttons[6];
    for (window*& w : buttons) {
        w = new_window("btn", 0, 0, 8, 8, wm.c_1, root, nullptr, &wm);
        w->flags |= WIN_HIDDEN;
    }
    frame.note_off_btn = buttons[0];
    frame.special_btn = buttons[1];
    frame.delete_btn = buttons[2];
    frame.insert_btn = buttons[3];
    frame.backspace_btn = buttons[4];
    frame.edit_step_btn = buttons[5];
    frame.body = body;
    // SetUp left the edit state on, so it is turned off first to make the next call a real change.
    set_edit_state(main_win, 0);
    EXPECT_EQ(get_edit_state(main_win), 0);
    EXPECT_EQ(get_edit_state(root), 0);
    set_edit_state(main_win, 1);
    EXPECT_EQ(get_edit_state(main_win), 1);
    for (window* w : buttons) EXPECT_FALSE(w->flags & WIN_HIDDEN);
    ASSERT_GE(frame.blink_timer, 0);
    int timer = frame.blink_timer;
    set_edit_state(main_win, 1);  // one timer only
    EXPECT_EQ(frame.blink_timer, timer);
    // The callback is called by hand, so the count does not depend on elapsed time.
    edit_state_blink_timer(&frame, nullptr, &wm);
    edit_state_blink_timer(&frame, nullptr, &wm);
    EXPECT_EQ(frame.blink_counter, 2);
    set_edit_state(main_win, 0);
    for (window* w : buttons) EXPECT_TRUE(w->flags & WIN_HIDDEN);
    EXPECT_EQ(frame.blink_timer, -1);
    // Resetting blink_timer is not enough: a timer left in the window manager would go on calling
    // back.
    for (int i = 0; i < wm.timer_count; i++) EXPECT_NE(wm.timers[i].id, timer);
}

}  // namespace
