// The brush: files, playing, taking from patterns, stamping and live
// recording, on the main window with a pattern body.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/brush.h"
#include "app/pattern_editor/pat_entry.h"
#include "app/pattern_editor/pat_selection.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "synth/project/zintra_files.h"
#include "tests/support/testsupport.h"
#include "pat_body_fixture.h"

namespace {

// Tests the brush, a block of pattern events kept in the main window's record, from file to
// pattern. Tests fill it directly or take it from a pattern, then play, stamp, transpose, clone or
// save it, and check cells, undo state or the events queued in the keyboard ring. Notes,
// velocities and modules are stored one higher than their value, with 0 for none, so a stored note
// 61 is sent as 60. The last test closes and reopens the main window to see the brush come back
// from its file.
zintra_pattern_event ev_of(int note, int vel, int module, int effect = 0, int ctl = 0, int value = 0) {
    return zintra_pattern_event{uint8_t(note), uint8_t(vel), uint16_t(module), uint8_t(effect), uint8_t(ctl),
                                uint16_t(value)};
}

// Compares the same six fields that ev_of fills; a field added to the event has to be added in
// both places.
bool same(const zintra_pattern_event& a, const zintra_pattern_event& b) {
    return a.note == b.note && a.velocity == b.velocity && a.module == b.module && a.effect == b.effect &&
           a.ctl == b.ctl && a.value == b.value;
}

class Brush : public patbody::PatBody {
protected:
    void SetUp() override {
        PatBody::SetUp();
        open_body();
        make_pattern(16, 8);
        // The brush's first module is replaced by this generator, so tests expect 3 in sent events
        // and 3 + 1 = 4 in stamped cells.
        e->last_generator = 3;
        d->edit_state = 0;
        // Empties the ring of whatever was queued while the windows opened, so that each test
        // counts its own events.
        sent();
    }
    zintra_brush& brush() { return d->brush; }
    void set_brush(int tracks, int lines, std::initializer_list<zintra_pattern_event> evs) {
        ASSERT_EQ(zintra_brush_resize(&brush(), tracks, lines), 0);
        int i = 0;
        for (const zintra_pattern_event& ev : evs) {
            *brush_event(&brush(), i / tracks, i % tracks) = ev;
            i++;
        }
    }
    // Returns the events queued since the last call and moves the read index up to the write
    // index, as the ring's reader would. The index wraps at ZINTRA_KBD_RING, so a batch may cross
    // the end of the array.
    std::vector<zintra_kbd_event> sent() {
        std::vector<zintra_kbd_event> out;
        zintra_kbd_input* k = e->kbd;
        uint32_t w = k->write.load();
        for (uint32_t r = k->read.load(); r != w; r = (r + 1) % ZINTRA_KBD_RING) out.push_back(k->ring[r]);
        k->read.store(w);
        return out;
    }
    std::string tmp(const char* name) { return testsupport::make_temp_dir("brush") + "/" + name; }
};

// Needs the xxd tool on the path. The file name is passed to the shell in single quotes, so it may
// hold spaces but no single quote.
std::string xxd_of(const std::string& path) {
    std::string out;
    FILE* f = popen(("xxd '" + path + "'").c_str(), "r");
    if (!f) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
    return out;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(Brush, SaveWritesThePackedPatternFileAndLoadReadsItBack) {
    // Between them the four events fill all six fields, and values such as 0x1234 have two
    // different bytes, so a swapped byte order would show in the dump. The file is 16 + 8 * 2 * 2
    // = 48 bytes, three rows of xxd.
    set_brush(2, 2, {ev_of(61, 65, 2), ev_of(133, 0, 0, 0, 0, 0x1234), ev_of(0, 0, 0, 3, 7, 0xABCD),
                     ev_of(128, 129, 1)});
    std::string path = tmp("two.zinpat");
    ASSERT_EQ(zintra_brush_save(&brush(), path.c_str()), 0);
    // 16 header bytes + 8 x tracks x lines.
    EXPECT_EQ(xxd_of(path), read_text(testsupport::source_path("tests/app/pattern_editor/golden/brush_2x2.xxd")));

    // Starts zeroed because loading gives it an event array of its own, which the test frees
    // below.
    zintra_brush back{};
    ASSERT_EQ(zintra_brush_load_file(&back, path.c_str()), 0);
    EXPECT_EQ(back.tracks, 2);
    EXPECT_EQ(back.lines, 2);
    for (int l = 0; l < 2; l++)
        for (int t = 0; t < 2; t++) EXPECT_TRUE(same(*brush_event(&back, l, t), *brush_event(&brush(), l, t)));
    tmem_free(back.events);

    // Empty brushes are not written.
    zintra_brush empty{};
    EXPECT_EQ(zintra_brush_save(&empty, tmp("empty.zinpat").c_str()), -1);
}

TEST_F(Brush, UnreadableOrTooWideFilesKeepTheBrush) {
    set_brush(1, 1, {ev_of(50, 0, 0)});
    std::string wide = tmp("wide.zinpat");
    std::vector<zintra_pattern_event> evs(40 * 2, ev_of(60, 0, 0));
    // A 40-track file: the reader refuses it, the brush stays.
    {
        std::ofstream out(wide, std::ios::binary);
        out.write("ZNTRPATD", 8);
        // Tracks, then lines, each in four bytes with the low byte first: 40 and 2. The file is
        // written by hand because a brush taken from a pattern stops at 32 tracks.
        const uint8_t head[8] = {40, 0, 0, 0, 2, 0, 0, 0};
        out.write(reinterpret_cast<const char*>(head), 8);
        for (auto& ev : evs) {
            uint8_t b[ZINTRA_EVENT_BYTES];
            zintra_pattern_event_pack(ev, b);
            out.write(reinterpret_cast<const char*>(b), sizeof b);
        }
    }
    for (const std::string& name : {wide, tmp("missing.zinpat")}) {
        EXPECT_EQ(zintra_brush_load_file(&brush(), name.c_str()), -1);
        EXPECT_EQ(brush().tracks, 1);
        EXPECT_EQ(brush_event(&brush(), 0, 0)->note, 50);
    }
}

TEST_F(Brush, TakingAWiderPatternKeepsItsFirst32Tracks) {
    widen_pattern(40);
    // Each note is its track number plus one, so note 32 at brush track 31 proves that the first
    // tracks were kept, in order.
    for (int t = 0; t < 40; t++) *cell(2, t) = ev_of(1 + t, 0, 0);
    piano_get_brush_from_pat(main_win, 1, 1, slot, -1, 2, 1, 1, 1);
    EXPECT_EQ(brush().tracks, 32);
    EXPECT_EQ(brush().lines, 1);
    EXPECT_EQ(brush_event(&brush(), 0, 31)->note, 32);
}

TEST_F(Brush, OneLineIsTrimmedToItsUsedTracks) {
    // Unused tracks are cut at both ends but kept in between: notes on 1, 2 and 5 give tracks 1 to
    // 5, five in all, and the first note is 1 + 1 = 2.
    struct Case {
        std::vector<int> used;  // tracks with a note on line 4
        int tracks, first_note;
    } cases[] = {{{1, 2, 5}, 5, 2}, {{3}, 1, 4}, {{0, 7}, 8, 1}};
    for (const Case& c : cases) {
        // Without this, notes left by the case before would count as used and widen the brush.
        for (int t = 0; t < 8; t++) *cell(4, t) = ev_of(0, 0, 0);
        for (int t : c.used) *cell(4, t) = ev_of(1 + t, 0, 0);
        piano_get_brush_from_pat(main_win, 1, 1, slot, -1, 4, 1, 1, 1);
        EXPECT_EQ(brush().tracks, c.tracks) << c.used.size();
        EXPECT_EQ(brush_event(&brush(), 0, 0)->note, c.first_note);
    }
    // Nothing used: the brush is not changed.
    for (int t = 0; t < 8; t++) *cell(4, t) = ev_of(0, 0, 0);
    piano_get_brush_from_pat(main_win, 1, 1, slot, -1, 4, 1, 1, 1);
    // Eight is the width left by the last case, with notes on tracks 0 and 7.
    EXPECT_EQ(brush().tracks, 8);
}

TEST_F(Brush, TheColumnMaskClearsTheOtherFields) {
    *cell(1, 2) = ev_of(40, 90, 4, 3, 9, 0x1122);
    choose_tool(2);  // the velocity levels tool works on "VV" alone
    piano_get_brush_from_pat(main_win, 1, 1, slot, 2, 1, 1, 1, 0);
    ASSERT_EQ(brush().tracks, 1);
    EXPECT_TRUE(same(*brush_event(&brush(), 0, 0), ev_of(0, 90, 0)));
    // A cell without a masked field is not taken.
    *cell(1, 3) = ev_of(40, 0, 4);
    piano_get_brush_from_pat(main_win, 1, 1, slot, 3, 1, 1, 1, 0);
    // The cell at track 3 has a note and a module but no velocity, so under this mask it counts as
    // empty and the 90 taken before stays.
    EXPECT_EQ(brush_event(&brush(), 0, 0)->velocity, 90);
}

TEST_F(Brush, TakingPlaysAndHighlightsStoppingClears) {
    *cell(5, 1) = ev_of(49, 0, 0);
    piano_get_brush_from_pat(main_win, 1, 0, slot, 1, 5, 1, 1, 1);
    EXPECT_EQ(brush().flags, uint32_t(BRUSH_PLAYS));
    EXPECT_EQ(b->brush_hl_track, 1);
    EXPECT_EQ(b->brush_hl_line, 5);
    std::vector<zintra_kbd_event> on = sent();
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].note, 48u);
    EXPECT_EQ(on[0].flags, 0x81u);
    // With 0 as the second argument the call stops the brush: the highlight goes and the one
    // sounding note gets one event with bit 0, the start bit, clear.
    piano_get_brush_from_pat(main_win, 0, 0, slot, 0, 0, 0, 0, 0);
    EXPECT_EQ(brush().flags, 0u);
    EXPECT_EQ(b->brush_hl_line, -1);
    std::vector<zintra_kbd_event> off = sent();
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0].flags, 0x80u);
    // A rectangle above the pattern is shortened from the top.
    *cell(0, 0) = ev_of(10, 0, 0);
    piano_get_brush_from_pat(main_win, 1, 1, slot, 0, -2, 1, 3, 1);
    EXPECT_EQ(brush().lines, 1);
    EXPECT_EQ(brush_event(&brush(), 0, 0)->note, 10);
}

TEST(BrushBend, SemitonesRoundToNearest) {
    // A semitone is 256 units and halves round up: 128 gives 1, but -128 gives 0 and -384, which
    // is -1.5 semitones, gives -1.
    const int cases[][2] = {{-129, -1}, {-128, 0}, {127, 0}, {128, 1}, {0, 0}, {-384, -1}, {-385, -2}, {3072, 12}};
    for (auto& c : cases) EXPECT_EQ(zintra_brush_semitones(c[0]), c[1]) << c[0];
}

TEST_F(Brush, PlayingFollowsTheFirstModuleRule) {
    // Module fields are module + 1: the first note is on module 5.
    set_brush(4, 1, {ev_of(61, 0, 6), ev_of(65, 65, 8), ev_of(70, 130, 6), ev_of(133, 0, 0, 0, 0, 20000)});
    zintra_brush_playstop(&brush(), main_win, 1, -1, 0, 0, 0);
    std::vector<zintra_kbd_event> out = sent();
    ASSERT_EQ(out.size(), 4u);
    // The flags hold the start in bit 0, an exact pitch in bit 8 and the track from bit 10 up, so
    // track 3 with a pitch gives 0xC00 + 0x100 + 0x81 = 0xD81. Velocity 0 plays at the full 128,
    // and 130 is held to 128. Modules equal to the first note's become generator 3; module 7
    // stays.
    struct Want {
        uint32_t note, flags;
        int velocity, module;
    } want[] = {{60, 0x81, 128, 3}, {64, 0x481, 64, 7}, {69, 0x881, 128, 3}, {20000, 0xD81, 128, 0xFFFF}};  // no module, not the first one's: -1
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(out[i].note, want[i].note) << i;
        EXPECT_EQ(out[i].flags, want[i].flags) << i;
        EXPECT_EQ(out[i].velocity, want[i].velocity) << i;
        EXPECT_EQ(out[i].module, want[i].module) << i;
    }
    // Re-tuning by a semitone: each note is released at its old pitch and
    // started one up; pitches move exactly.
    zintra_brush_playstop(&brush(), main_win, 1, -1, 256, 0, 1);
    out = sent();
    // Three notes with a release and a start each make six events; the pitch on track 3 needs just
    // one. Its number falls by 256 as the sound rises.
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[0].note, 60u);
    EXPECT_EQ(out[0].flags & 1, 0u);
    EXPECT_EQ(out[1].note, 61u);
    EXPECT_EQ(out[6].note, 20000u - 256);
    // The same bend again sends nothing.
    zintra_brush_playstop(&brush(), main_win, 1, -1, 256, 256, 1);
    EXPECT_TRUE(sent().empty());
    // A brush without any note: the first module is -1, events without a
    // module belong to it.
    set_brush(1, 1, {ev_of(0, 0, 0)});
    EXPECT_EQ(zintra_brush_first_module(&brush()), -1);
}

TEST_F(Brush, StampScalesVelocitiesByTheKeyboardVelocity) {
    // Half of the full 128: the stored 129 means 128, scaled to 64 and stored as 65. A note
    // without a velocity counts as full and gives 65 too, but one with an effect keeps its 0.
    e->kbd->velocity_scale = 64;
    set_brush(4, 1, {ev_of(61, 129, 0), ev_of(62, 0, 0), ev_of(63, 0, 0, 3), ev_of(0, 0, 0)});
    // Velocity 50 is there beforehand so that the zeros expected below must have been written by
    // the stamp.
    for (int t = 0; t < 4; t++) *cell(0, t) = ev_of(1, 50, 0);
    zintra_brush_stamp(&brush(), e, slot, 0, 0, 0x7F);
    EXPECT_EQ(cell(0, 0)->velocity, 65);
    EXPECT_EQ(cell(0, 1)->velocity, 65);
    EXPECT_EQ(cell(0, 2)->velocity, 0);
    EXPECT_EQ(cell(0, 3)->velocity, 0);
    EXPECT_EQ(cell(0, 3)->note, 0);  // an empty brush note erases
    // The first module maps to the current generator.
    set_brush(2, 1, {ev_of(61, 0, 6), ev_of(62, 0, 9)});
    e->kbd->velocity_scale = 128;
    zintra_brush_stamp(&brush(), e, slot, 0, 1, 0x7F);
    EXPECT_EQ(cell(1, 0)->module, 4);
    EXPECT_EQ(cell(1, 1)->module, 9);
    // Only the masked fields: XX alone keeps YY.
    *cell(2, 0) = ev_of(5, 5, 5, 5, 5, 0x0077);
    set_brush(1, 1, {ev_of(9, 9, 9, 9, 9, 0xAA00)});
    // Mask 0x20 is bit 5, the "XX" column, which is the high byte of the value: 0xAA replaces 0x00
    // and the low 0x77 stays.
    zintra_brush_stamp(&brush(), e, slot, 0, 2, 0x20);
    EXPECT_TRUE(same(*cell(2, 0), ev_of(5, 5, 5, 5, 5, 0xAA77)));
}

TEST_F(Brush, StampingIsClippedAndPreparesOneUndoStep) {
    set_brush(3, 2, {ev_of(61, 0, 0), ev_of(62, 0, 0), ev_of(63, 0, 0), ev_of(71, 0, 0), ev_of(72, 0, 0),
                     ev_of(73, 0, 0)});
    uint32_t before = e->undo.level;
    // At the last line and the last track but one: one line, two tracks.
    piano_draw_on_pat(main_win, slot, 6, 15, 1);
    EXPECT_EQ(cell(15, 6)->note, 61);
    EXPECT_EQ(cell(15, 7)->note, 62);
    EXPECT_EQ(cell(14, 6)->note, 0);
    // A track is backed up when the stamp changes it, and the undo step is built from these
    // copies. Track 5 was not touched, so it has none.
    EXPECT_NE(b->backups[6], nullptr);
    EXPECT_NE(b->backups[7], nullptr);
    EXPECT_EQ(b->backups[5], nullptr);
    make_undo_action_for_changed_tracks(main_win, slot);
    EXPECT_EQ(e->undo.level, before + 1);
    zintra_undo(main_win);
    EXPECT_EQ(cell(15, 6)->note, 0);
    // Negative targets are skipped.
    piano_draw_on_pat(main_win, slot, -1, -1, 1);
    // Placed at -1, -1, the brush loses its first line and first track, so its second line's 72
    // and 73 land on tracks 0 and 1.
    EXPECT_EQ(cell(0, 0)->note, 72);
    EXPECT_EQ(cell(0, 1)->note, 73);
    make_undo_action_for_changed_tracks(main_win, slot);
}

TEST_F(Brush, StampingPastTheBackupTracksLeavesThemAlone) {
    widen_pattern(40);
    set_brush(2, 1, {ev_of(61, 0, 0), ev_of(62, 0, 0)});
    // Backups reach up to track 31, so the brush's first track is stamped and its second, on track
    // 32, is dropped.
    piano_draw_on_pat(main_win, slot, 31, 0, 1);
    EXPECT_EQ(cell(0, 31)->note, 61);
    EXPECT_EQ(cell(0, 32)->note, 0);  // no backup slot: not changed
    piano_draw_on_pat(main_win, slot, 35, 0, 1);
    EXPECT_EQ(cell(0, 35)->note, 0);
    make_undo_action_for_changed_tracks(main_win, slot);
}

TEST_F(Brush, LiveNotesAreRecordedIntoTheFirstLine) {
    // Builds a keyboard event for module 4 with the start in bit 0 and the track from bit 16 up,
    // and returns 1 if the brush took it or 0 if it was ignored.
    auto echo = [&](uint32_t note, int track, bool on, uint32_t extra = 0, int velocity = 100) {
        zintra_kbd_event k{note, uint8_t(velocity), 4, (on ? 1u : 0u) | uint32_t(track) << 16 | extra, 0};
        return piano_handle_kbd_evts(main_win, &k);
    };
    set_brush(2, 3, {ev_of(1, 0, 0)});
    EXPECT_EQ(echo(60, 0, true, 0x8000), 1);  // a new chord: the brush restarts
    EXPECT_EQ(brush().tracks, 1);
    EXPECT_EQ(brush().lines, 1);
    EXPECT_TRUE(same(*brush_event(&brush(), 0, 0), ev_of(61, 101, 5)));
    // Flag 0x100 marks note as an exact pitch, stored as note 133 with the pitch in value. The
    // full velocity 128 is stored as 0, the default.
    echo(20000, 3, true, 0x100, 128);  // a pitch on track 3 widens it
    EXPECT_EQ(brush().tracks, 4);
    EXPECT_TRUE(same(*brush_event(&brush(), 0, 3), ev_of(133, 0, 5, 0, 0, 20000)));
    // One bit for each held track: 1 for track 0 plus 8 for track 3. A release clears the bit but
    // leaves the recorded note in the brush.
    EXPECT_EQ(brush().held_tracks, 0x9u);
    echo(60, 0, false);
    EXPECT_EQ(brush().held_tracks, 0x8u);
    EXPECT_EQ(brush_event(&brush(), 0, 0)->note, 61);
    // While the brush plays, its own echoes change nothing.
    brush().flags = BRUSH_PLAYS;
    EXPECT_EQ(echo(70, 0, true, 0x8000), 0);
    EXPECT_EQ(brush().tracks, 4);
    brush().flags = 0;
    // Starting playback forgets the held tracks, and while it lasts the echoes are ignored even
    // with the new-chord flag.
    piano_play_brush(main_win, 1);
    EXPECT_EQ(brush().held_tracks, 0u);
    EXPECT_EQ(echo(70, 0, true, 0x8000), 0);
    piano_play_brush(main_win, 0);
    EXPECT_EQ(brush().flags, 0u);
}

TEST_F(Brush, TranspositionClampsNotesAndPitches) {
    set_brush(3, 2, {ev_of(120, 0, 0), ev_of(5, 0, 0), ev_of(133, 0, 0, 0, 0, 100), ev_of(60, 0, 0), ev_of(140, 0, 0),
                     ev_of(0, 0, 0)});
    // Track -1 moves the whole brush, here up 12 semitones: 120 would reach 132 and stops at 127.
    // The pitch 100 would fall by 3072 and stops at 0.
    zintra_brush_transpose(&brush(), -1, 12 * 256);
    EXPECT_EQ(brush_event(&brush(), 0, 0)->note, 127);
    EXPECT_EQ(brush_event(&brush(), 0, 1)->note, 17);
    EXPECT_EQ(brush_event(&brush(), 0, 2)->value, 0);
    EXPECT_EQ(brush_event(&brush(), 1, 0)->note, 72);
    EXPECT_EQ(brush_event(&brush(), 1, 1)->note, 140);  // commands stay
    zintra_brush_transpose(&brush(), 1, -20 * 256);
    // 17 - 20 would be -3; the lowest result is 1, since 0 would turn the note into an empty one.
    EXPECT_EQ(brush_event(&brush(), 0, 1)->note, 1);
    EXPECT_EQ(brush_event(&brush(), 1, 0)->note, 72);  // one track of the first line only
}

TEST_F(Brush, CloneIsIndependentAndFreeTakesNull) {
    set_brush(1, 1, {ev_of(30, 0, 0)});
    // Set on the source so that the zeros in the clone show these two fields are reset and not
    // copied.
    brush().flags = 3;
    brush().held_tracks = 1;
    zintra_brush* c = zintra_brush_clone2(&brush());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->flags, 0u);
    EXPECT_EQ(c->held_tracks, 0u);
    brush_event(c, 0, 0)->note = 31;
    EXPECT_EQ(brush_event(&brush(), 0, 0)->note, 30);
    zintra_brush_free(c);
    zintra_brush_free(nullptr);
    // Takes back the made-up flags before TearDown closes the window.
    brush().flags = 0;
}

}  // namespace

namespace {

// Uses the main window without a pattern body, because the test closes and reopens that window
// itself.
class BrushRestart : public mainwin::MainWin {};

TEST_F(BrushRestart, TheBrushAndTheOctaveSurviveARestart) {
    boot(320, 240, "octave 12\n");
    // Has to come before the window opens, or a brush left by an earlier run would be loaded in
    // place of the empty one expected below.
    tfs_remove_file(BRUSH_PREV_FILE);
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(d->octave, 9);  // kept in range
    EXPECT_EQ(d->brush.tracks, 0);
    EXPECT_EQ(d->brush.lines, 1);
    ASSERT_EQ(zintra_brush_resize(&d->brush, 3, 2), 0);
    brush_event(&d->brush, 1, 2)->note = 99;
    // Closing the window writes the brush to its file, and the next open reads it back.
    remove_window(main_win, &wm);
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(d->brush.tracks, 3);
    EXPECT_EQ(d->brush.lines, 2);
    EXPECT_EQ(brush_event(&d->brush, 1, 2)->note, 99);
    // A command-line export (exit request 2) leaves the file alone.
    brush_event(&d->brush, 1, 2)->note = 98;
    wm.exit_request = WM_EXIT_NO_SAVE;
    remove_window(main_win, &wm);
    wm.exit_request = 0;
    ASSERT_NE(open(), nullptr);
    // The 98 was set just before the close without saving, so the reopened window still finds the
    // 99 from the earlier close.
    EXPECT_EQ(brush_event(&d->brush, 1, 2)->note, 99);
    tfs_remove_file(BRUSH_PREV_FILE);
}

}  // namespace
