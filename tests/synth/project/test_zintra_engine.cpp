// The engine record's lifecycle and the pattern table.
#include <cstring>
#include <random>
#include <set>
#include <vector>
#include <cstdio>
#include <string>

#include "engine/runtime/tstring.h"
#include "fixture.h"

namespace {

using proj::Engine;

// Drives the engine's C interface and reads the record's fields after the calls: init and deinit
// under different flags, the pattern table's growth, clones, order, resizing and holes, play
// states when many patterns overlap, and icons. Table tests take e and the pattern, put and note
// helpers from the Engine fixture; the engine tests outside it allocate a record, init it, deinit
// it and then free it, in that order. A slot number indexes patterns and infos alike, so tests
// keep slots and fetch a pattern's pointer again after a call that may replace it.
struct ctl_spy {
    std::vector<int> ops;
    // The object pointer given to init comes back here, so a static function can reach its spy.
    // Codes are kept in call order, which lets a test compare a whole lock and unlock sequence.
    static int cb(int op, void* object, zintra_engine*) {
        static_cast<ctl_spy*>(object)->ops.push_back(op);
        return 0;
    }
};

// One block of memory goes through init, two deinits, a second init and a last deinit. The byte
// count is read before the first allocation, so the comparison at the end shows anything an init
// allocated and deinit left behind.
TEST(EngineLife, MainEngineDefaultsAndDoubleDeinit) {
    uint32_t before = tmem_get_allocated_bytes();
    ctl_spy spy;
    auto* e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
    zintra_engine_init(ZINTRA_MAIN_ENGINE, 44100, nullptr, nullptr, ctl_spy::cb, &spy, e);
    EXPECT_EQ(spy.ops, (std::vector<int>{ZINTRA_SOUND_LOCK, ZINTRA_SOUND_UNLOCK}));
    EXPECT_EQ(e->ready.load(), 1);
    EXPECT_EQ(e->bpm, 125);
    EXPECT_EQ(e->speed, 6);
    EXPECT_EQ(e->grid, 4);
    EXPECT_EQ(e->grid2, 4);
    EXPECT_EQ(e->state_count, 64);
    EXPECT_EQ(e->base_version, 0x02010201u);
    EXPECT_EQ(e->single_pattern.load(), -1);
    EXPECT_EQ(e->positions[0], -1);
    ASSERT_NE(e->name, nullptr);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    char tail = 0;
    // Five conversions mean that the numbers matched and nothing follows the minutes: one more
    // character would fill tail and give 6. The widths are upper limits, so a one-digit month
    // would pass here; the length check below demands the zero padding, 4+1+2+1+2+1+2+1+2 = 16.
    EXPECT_EQ(std::sscanf(e->name, "%4d-%2d-%2d %2d-%2d%c", &y, &mo, &d, &h, &mi, &tail), 5) << e->name;
    EXPECT_EQ(std::strlen(e->name), 16u) << e->name;
    EXPECT_EQ(e->play_order_len, 1);
    zintra_pattern* p = zintra_get_pattern(0, e);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->lines, 32);
    EXPECT_EQ(p->tracks, 4);
    EXPECT_EQ(e->infos[0].x, 0);
    EXPECT_EQ(e->project_lines, 32);
    ASSERT_NE(e->event_ring, nullptr);
    ASSERT_NE(e->ui_ring, nullptr);
    ASSERT_NE(e->kbd, nullptr);
    ASSERT_NE(e->record_ring, nullptr);
    uint32_t first_id = p->id;

    spy.ops.clear();
    zintra_engine_deinit(e);
    zintra_engine_deinit(e);
    // One pair for each deinit: the second call still takes and releases the sound lock, though
    // the record is already down.
    EXPECT_EQ(spy.ops, (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(e->ready.load(), 0);

    // The same memory is initialised again, now without a control callback. The default pattern
    // must get a new id, so that something remembered by the old id cannot be taken for it.
    zintra_engine_init(ZINTRA_MAIN_ENGINE, 44100, nullptr, nullptr, nullptr, nullptr, e);
    EXPECT_NE(zintra_get_pattern(0, e)->id, first_id);
    zintra_engine_deinit(e);
    tmem_free(e);
    EXPECT_EQ(tmem_get_allocated_bytes(), before);
}

TEST(EngineLife, FlagsLeaveMembersOut) {
    auto* e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
    zintra_engine_init(ZINTRA_NO_UNDO | ZINTRA_NO_UI | ZINTRA_NO_KEYBOARD | ZINTRA_STATES_ON_DEMAND | ZINTRA_NOT_READY,
                       48000, nullptr, nullptr, nullptr, nullptr, e);
    EXPECT_EQ(e->record_ring, nullptr);
    EXPECT_EQ(e->ui_ring, nullptr);
    EXPECT_EQ(e->kbd, nullptr);
    EXPECT_EQ(e->state_count, 0);
    EXPECT_EQ(e->ready.load(), 0);
    zintra_render_request r{};
    r.frames = 64;
    EXPECT_EQ(zintra_render(&r, e), 0);  // not ready: nothing rendered
    // ZINTRA_NOT_READY leaves raising this flag to the caller.
    e->ready.store(1);
    EXPECT_STREQ(zintra_rename(e, "Song"), "Song");
    EXPECT_EQ(zintra_rename(nullptr, "x"), nullptr);
    zintra_engine_deinit(e);
    tmem_free(e);
}

TEST(EngineLife, TrimModuleSlotsKeepsOneAfterTheLastUsed) {
    auto* net = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "test"));
    ASSERT_EQ(tembra_init(0, 44100, 125, 6, nullptr, 0, net), 0);
    int a = tembra_add_module(-1, tembra_default_handler, nullptr, 0, 0, 0, 0, 125, 6, net);
    int b = tembra_add_module(-1, tembra_default_handler, nullptr, 0, 0, 0, 0, 125, 6, net);
    tembra_remove_module(b, net);
    zintra_trim_module_slots(net);
    // The count is the last used index plus one. Removing b empties the slot after a, so with a in
    // slot 1 the trimmed count would be 2.
    EXPECT_EQ(net->slot_count, uint32_t(a + 1));
    tembra_close(net);
}

// ---------------------------------------------------------------- table

class Table : public Engine {};

TEST_F(Table, SeventeenthPatternGrowsTheTable) {
    // The table grows on the call that finds no empty slot. These sixteen fill slots 0 to 15 and
    // leave the size alone, the next makes it 32, and the 33rd pattern (i == 32 below) makes it
    // 64.
    for (int i = 0; i < 16; i++) EXPECT_EQ(pattern(4, 1, i), i);
    EXPECT_EQ(e->slot_count, 16);
    EXPECT_EQ(pattern(4, 1, 99), 16);
    EXPECT_EQ(e->slot_count, 32);
    // Then the table doubles: an import of many patterns copies it rarely.
    for (int i = 17; i < 33; i++) EXPECT_EQ(pattern(4, 1, i), i);
    EXPECT_EQ(e->slot_count, 64);
    // The last slot of the new half has to be cleared like the others, since a null pattern is
    // what marks a slot as empty.
    EXPECT_EQ(e->patterns[63], nullptr);
    EXPECT_EQ(e->infos[63].flags, 0u);
}

TEST_F(Table, ShapesOutsideTheLimitsAreRefused) {
    // Sizes from files must never wrap or exceed a play state's 32 tracks.
    EXPECT_EQ(zintra_new_pattern(16, 33, 0, 0, 1, e), -1);
    EXPECT_EQ(zintra_new_pattern(0, 4, 0, 0, 1, e), -1);
    EXPECT_EQ(zintra_new_pattern(ZINTRA_MAX_LINES + 1, 32, 0, 0, 1, e), -1);
    // Times 32 tracks this line count no longer fits 32 bits, so the limit must be tested before
    // the cells are multiplied out.
    EXPECT_EQ(zintra_new_pattern(0x7FFFFFFF, 32, 0, 0, 1, e), -1);
    int s = pattern(16, 4, 0);
    EXPECT_EQ(zintra_pattern_set_number_of_lines(s, 0, 1, e), -1);  // no division by zero
    EXPECT_EQ(zintra_pattern_set_number_of_lines(s, -5, 0, e), -1);
    EXPECT_EQ(zintra_get_pattern(s, e)->lines, 16);
}

// A clone's slot holds the very pointer of its source, so an event put through a is seen through
// c2 without a copy. Detaching gives the slot a pattern of its own with the events so far, and
// from then on it outlives the source.
TEST_F(Table, ClonesShareAndDieWithTheirSource) {
    int a = pattern(8, 2, 0);
    int c1 = zintra_clone_pattern(a, 8, 0, e);
    int c2 = zintra_clone_pattern(c1, 16, 0, e);  // a clone of a clone has the source as parent
    EXPECT_EQ(e->infos[c2].parent, a);
    EXPECT_EQ(zintra_get_pattern(c1, e), zintra_get_pattern(a, e));
    put(a, 3, 1, note(40));
    EXPECT_EQ(zintra_cell(zintra_get_pattern(c2, e), 3, 1)->note, 40);

    zintra_detach_clone(c1, e);
    EXPECT_NE(zintra_get_pattern(c1, e), zintra_get_pattern(a, e));
    EXPECT_EQ(zintra_cell(zintra_get_pattern(c1, e), 3, 1)->note, 40);
    EXPECT_FALSE(e->infos[c1].flags & ZINTRA_INFO_CLONE);
    // Made after c1 was detached, so the removal below has to find clones from before and after
    // that change.
    int c3 = zintra_clone_pattern(a, 24, 0, e);

    zintra_remove_pattern(a, e);
    EXPECT_EQ(zintra_get_pattern(a, e), nullptr);
    EXPECT_EQ(zintra_get_pattern(c2, e), nullptr);
    EXPECT_EQ(zintra_get_pattern(c3, e), nullptr);
    EXPECT_NE(zintra_get_pattern(c1, e), nullptr);
}

TEST_F(Table, PlayOrderSortsByStartThenLength) {
    int a = pattern(16, 1, 4);
    int b = pattern(8, 1, 4);
    int c = pattern(8, 1, 0);
    int d = pattern(8, 1, 4);  // equal in both keys to b: slot order stays
    zintra_sort_patterns(e);
    ASSERT_EQ(e->play_order_len, 4);
    // c starts first at 0. The other three start at 4: b and d have 8 lines and keep their slot
    // order, and a with 16 comes last.
    EXPECT_EQ(std::vector<int>(e->play_order, e->play_order + 4), (std::vector<int>{c, b, d, a}));
    // The project ends at the furthest end of a pattern, here a's 4 + 16 = 20, compared with 8 for
    // c and 12 for b and d.
    EXPECT_EQ(e->project_lines, 20);
    EXPECT_EQ(zintra_get_proj_lines(e), 20);
    EXPECT_EQ(zintra_find_pattern_by_name("x", e), -1);
    zintra_set_pattern_name(d, "x", e);
    EXPECT_EQ(zintra_find_pattern_by_name("x", e), d);
}

TEST_F(Table, StretchAndShrinkKeepTheEvents) {
    int s = pattern(16, 2, 0);
    for (int l = 0; l < 16; l++) put(s, l, 1, note(l + 1));
    ASSERT_EQ(zintra_pattern_set_number_of_lines(s, 32, 1, e), 0);
    zintra_pattern* p = zintra_get_pattern(s, e);
    EXPECT_EQ(zintra_cell(p, 10, 1)->note, 6);
    EXPECT_EQ(zintra_cell(p, 11, 1)->note, 0);
    ASSERT_EQ(zintra_pattern_set_number_of_lines(s, 16, 1, e), 0);
    for (int l = 0; l < 16; l++) EXPECT_EQ(zintra_cell(p, l, 1)->note, l + 1) << l;
    // Without stretch hidden lines come back when the pattern grows again.
    zintra_pattern_set_number_of_lines(s, 4, 0, e);
    zintra_pattern_set_number_of_lines(s, 16, 0, e);
    EXPECT_EQ(zintra_cell(p, 12, 1)->note, 13);
    // Track 0 gets 100 down to 85 while track 1 holds 1 to 16. No number occurs in both, so an
    // event that slips into the wrong track shows up.
    for (int l = 0; l < 16; l++) put(s, l, 0, note(100 - l));
    // Widening keeps every line's events in their tracks; the new tracks are empty.
    zintra_pattern_resize(s, 5, e);
    p = zintra_get_pattern(s, e);
    for (int l = 0; l < 16; l++) {
        EXPECT_EQ(zintra_cell(p, l, 0)->note, 100 - l) << l;
        EXPECT_EQ(zintra_cell(p, l, 1)->note, l + 1) << l;
        for (int t = 2; t < 5; t++) {
            const zintra_pattern_event* c = zintra_cell(p, l, t);
            EXPECT_TRUE(c->note == 0 && c->velocity == 0 && c->module == 0 && c->effect == 0 && c->ctl == 0 &&
                        c->value == 0)
                << "line " << l << " track " << t;
        }
    }
}

TEST_F(Table, ShiftTrackRotates) {
    int s = pattern(16, 1, 0);
    for (int l = 0; l < 16; l++) put(s, l, 0, note(l + 1));
    zintra_pattern* p = zintra_get_pattern(s, e);
    ASSERT_EQ(zintra_pattern_shift_track(s, 0, 0, 16, -1, 0, e), 0);
    EXPECT_EQ(zintra_cell(p, 15, 0)->note, 1);
    EXPECT_EQ(zintra_cell(p, 0, 0)->note, 2);
    // A line count of 0 means the whole track here: the call undoes the shift above, which named
    // its 16 lines.
    ASSERT_EQ(zintra_pattern_shift_track(s, 0, 0, 0, 1, 0, e), 0);  // and back
    for (int l = 0; l < 16; l++) EXPECT_EQ(zintra_cell(p, l, 0)->note, l + 1);
    ASSERT_EQ(zintra_pattern_shift_track(s, 0, 0, 0, 20, 0, e), 0);  // more than 16 in steps
    EXPECT_EQ(zintra_cell(p, 4, 0)->note, 1);
    // The pattern has one track, so track 1 does not exist. A shift by 0 lines is refused in the
    // same way.
    EXPECT_EQ(zintra_pattern_shift_track(s, 1, 0, 0, 1, 0, e), -1);
    EXPECT_EQ(zintra_pattern_shift_track(s, 0, 0, 0, 0, 0, e), -1);
}

TEST_F(Table, OptimiseThenInsertRestoresSlots) {
    int a = pattern(4, 1, 0), x = pattern(4, 1, 0), y = pattern(4, 1, 0), b = pattern(4, 1, 8);
    zintra_pattern* pa = zintra_get_pattern(a, e);
    zintra_pattern* pb = zintra_get_pattern(b, e);
    int clone = zintra_clone_pattern(b, 20, 0, e);
    zintra_remove_pattern(x, e);
    zintra_remove_pattern(y, e);
    e->cur_pattern = b;
    uint32_t bytes = 0;
    // The slots are a 0, x 1, y 2, b 3 and the clone 4. Removing x and y leaves one run, written
    // as a pair of int32 values, start 1 and length 2, hence 8 bytes. Closing it moves b to 1 and
    // the clone to 2, and the clone's parent and cur_pattern must follow b from 3 to 1. The caller
    // frees the array.
    int32_t* runs = zintra_optimize_patterns_and_save_holes(&bytes, e);
    ASSERT_EQ(bytes, 8u);
    EXPECT_EQ(runs[0], 1);
    EXPECT_EQ(runs[1], 2);
    EXPECT_EQ(e->patterns[0], pa);
    EXPECT_EQ(e->patterns[1], pb);
    EXPECT_EQ(e->patterns[2], pb);  // the clone moved down too
    EXPECT_EQ(e->infos[2].parent, 1);
    EXPECT_EQ(e->cur_pattern, 1);
    zintra_insert_pattern_slots(bytes, runs, e);
    EXPECT_EQ(e->patterns[b], pb);
    EXPECT_EQ(e->patterns[clone], pb);
    EXPECT_EQ(e->infos[clone].parent, b);
    EXPECT_EQ(e->patterns[1], nullptr);
    EXPECT_EQ(e->cur_pattern, b);
    tmem_free(runs);
}

// Tables with runs of empty slots anywhere (one after another, at the
// start, at the end), clones and a current pattern: closing the runs leaves
// the patterns in their order below every empty slot, each clone on its
// parent and the current pattern on its record; reopening them puts every
// slot back; the free slot found is the first empty one.
TEST_F(Table, ClosingAndReopeningTheRunsOfAnyTableRestoresIt) {
    // The fixed seed repeats the same tables on every run, so a failing round can be reproduced.
    std::mt19937 rng(7);
    // A plain search to compare the engine's free slot with. A full table gives slot_count, one
    // past the last slot.
    auto first_empty = [&] {
        for (int i = 0; i < e->slot_count; i++)
            if (!e->patterns[i]) return i;
        return e->slot_count;
    };
    for (int round = 0; round < 30; round++) {
        SCOPED_TRACE(round);
        // Slots that are already empty, or emptied along with their source, are passed in too. The
        // table keeps its size from earlier rounds, so later ones can have long empty tails.
        for (int i = 0; i < e->slot_count; i++) zintra_remove_pattern(i, e);
        const int n = 4 + int(rng() % 60);
        for (int i = 0; i < n; i++) pattern(4, 1, i);
        // After the wipe the n patterns (4 to 63) fill slots 0 to n-1, so each index drawn here
        // names a source and not a clone.
        for (int i = 0; i < n; i++)
            if (rng() % 4 == 0) zintra_clone_pattern(int(rng() % uint32_t(n)), 100 + i, 0, e);
        for (int i = 0; i < e->slot_count; i++)
            if (rng() % 2) zintra_remove_pattern(i, e);
        std::vector<int> full;
        for (int i = 0; i < e->slot_count; i++)
            if (e->patterns[i]) full.push_back(i);
        e->cur_pattern = full.empty() ? 0 : full[rng() % full.size()];
        const int cur = e->cur_pattern;
        // Copies, because closing and reopening the runs rewrite both arrays in place.
        const std::vector<zintra_pattern*> pats(e->patterns, e->patterns + e->slot_count);
        const std::vector<zintra_pattern_info> infos(e->infos, e->infos + e->slot_count);
        EXPECT_EQ(zintra_get_free_pattern_num(e), first_empty());

        uint32_t bytes = 0;
        int32_t* runs = zintra_optimize_patterns_and_save_holes(&bytes, e);
        ASSERT_NE(runs, nullptr);
        for (size_t i = 0; i < size_t(e->slot_count); i++)
            EXPECT_EQ(e->patterns[i], i < full.size() ? pats[size_t(full[i])] : nullptr) << i;
        for (int i = 0; i < int(full.size()); i++)
            if (e->infos[i].flags & ZINTRA_INFO_CLONE) {
                const int parent = e->infos[i].parent;
                // Asserted rather than expected, since the parent is used as an index straight
                // after.
                ASSERT_TRUE(parent >= 0 && parent < e->slot_count) << i;
                EXPECT_EQ(e->patterns[parent], e->patterns[i]) << i;
                EXPECT_FALSE(e->infos[parent].flags & ZINTRA_INFO_CLONE) << i;
            }
        if (!full.empty()) {
            EXPECT_EQ(e->patterns[e->cur_pattern], pats[size_t(cur)]);
        }
        EXPECT_EQ(zintra_get_free_pattern_num(e), int(full.size()) < e->slot_count ? int(full.size()) : e->slot_count);

        zintra_insert_pattern_slots(bytes, runs, e);
        tmem_free(runs);
        ASSERT_EQ(e->slot_count, int(pats.size()));
        for (int i = 0; i < e->slot_count; i++) {
            EXPECT_EQ(e->patterns[i], pats[size_t(i)]) << i;
            // What an empty slot's info holds is not part of the promise; it is compared for slots
            // with a pattern.
            if (!pats[size_t(i)]) continue;
            EXPECT_EQ(e->infos[i].flags, infos[size_t(i)].flags) << i;
            EXPECT_EQ(e->infos[i].x, infos[size_t(i)].x) << i;
            if (infos[size_t(i)].flags & ZINTRA_INFO_CLONE) {
                EXPECT_EQ(e->infos[i].parent, infos[size_t(i)].parent) << i;
            }
        }
        EXPECT_EQ(e->cur_pattern, cur);
        EXPECT_EQ(zintra_get_free_pattern_num(e), first_empty());
    }
}

// Removing a list: clones go with their source, a slot listed twice or a
// clone listed with its source is no second removal, slots outside the
// table are passed over; the first free slot is the lowest one emptied.
TEST_F(Table, RemovingAListTakesTheClonesAlong) {
    int a = pattern(8, 1, 0), b = pattern(8, 1, 8), c = pattern(8, 1, 16);
    int ca = zintra_clone_pattern(a, 30, 0, e), cb = zintra_clone_pattern(b, 40, 0, e);
    int cc = zintra_clone_pattern(c, 50, 0, e), cb2 = zintra_clone_pattern(b, 60, 0, e);
    EXPECT_EQ(zintra_get_free_pattern_num(e), cb2 + 1);
    // The slots are a 0, b 1, c 2, ca 3, cb 4, cc 5 and cb2 6. The list has clones without their
    // source, a clone beside its source, a repeated slot, a negative one and one far past the
    // table. b stays although both its clones go.
    const int32_t list[] = {cb, a, -1, ca, a, 1 << 20, cb2};
    zintra_remove_patterns(list, 7, e);
    for (int s : {a, ca, cb, cb2}) EXPECT_EQ(e->patterns[s], nullptr) << s;
    for (int s : {b, c, cc}) EXPECT_NE(e->patterns[s], nullptr) << s;
    EXPECT_EQ(zintra_get_pattern(cc, e), zintra_get_pattern(c, e));
    EXPECT_EQ(zintra_get_free_pattern_num(e), a);
    const int32_t rest[] = {c, b};
    zintra_remove_patterns(rest, 2, e);
    for (int i = 0; i < e->slot_count; i++) EXPECT_EQ(e->patterns[i], nullptr) << i;
    EXPECT_EQ(zintra_get_free_pattern_num(e), 0);
}

// Past 64 overlapping patterns the extra ones get no play state (they are
// not played) rather than one that sounds; the upper rows come first among
// those that start together, and the table says where the limit is passed.
TEST(TableStates, OverlapsBeyondSixtyFourGetNoStateAndAreFound) {
    auto* e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
    zintra_engine_init(ZINTRA_STATES_ON_DEMAND | ZINTRA_NO_UNDO, 44100, nullptr, nullptr, nullptr, nullptr, e);
    EXPECT_EQ(e->state_count, 0);
    // 35 at line 0, then 35 at line 1 of which the one in the top row is
    // made last (it comes last in the play order).
    for (int i = 0; i < 70; i++) zintra_new_pattern(16, 1, i % 2, i == 69 ? 0 : 64, 1, e);
    zintra_crowd c{};
    EXPECT_TRUE(zintra_find_crowd(e, &c));
    EXPECT_EQ(c.line, 1);
    EXPECT_EQ(c.count, 70);
    zintra_sort_patterns(e);
    EXPECT_EQ(e->state_count, 64);
    EXPECT_EQ(zintra_max_pattern_overlap(e), 64);
    std::vector<int> left;
    std::set<int> states;
    for (int i = 0; i < 70; i++) {
        if (e->infos[i].state < 0) left.push_back(i);
        else states.insert(e->infos[i].state);
    }
    EXPECT_EQ(left, (std::vector<int>{57, 59, 61, 63, 65, 67}));
    EXPECT_EQ(states.size(), 64u) << "no two share a state";
    // 64 are within the limit.
    const int32_t gone[] = {59, 61, 63, 65, 67, 69};
    zintra_remove_patterns(gone, 6, e);
    EXPECT_FALSE(zintra_find_crowd(e, &c));
    zintra_sort_patterns(e);
    // Slots 0 to 58 were not touched by the removal, and 57 among them had no state before: the
    // second sort has to hand it one that became free.
    for (int i = 0; i < 59; i++) EXPECT_GE(e->infos[i].state, 0) << i;
    zintra_engine_deinit(e);
    tmem_free(e);
}

TEST(Icons, MirroredRowsAndSeedsMatter) {
    int vertical = 0;
    for (uint32_t seed = 0; seed < 200; seed++) {
        uint16_t icon[16];
        zintra_generate_pattern_icon(icon, seed);
        for (int r = 0; r < 16; r++)
            for (int k = 0; k < 8; k++) ASSERT_EQ((icon[r] >> k) & 1, (icon[r] >> (15 - k)) & 1) << seed;
        uint32_t s = seed;
        // Repeats the generator's first draw on a copy of the seed, since the draw advances it. An
        // odd value means that the lower half mirrors the upper: row 8 equals row 7, row 15 equals
        // row 0.
        int mode = pseudo_random(&s);
        if (mode & 1) {
            vertical++;
            for (int r = 0; r < 8; r++) ASSERT_EQ(icon[8 + r], icon[7 - r]);
        }
    }
    // Without one such seed the vertical check above would pass without having run.
    EXPECT_GT(vertical, 0);
    uint16_t a[16], b[16];
    zintra_generate_pattern_icon(a, 1);
    zintra_generate_pattern_icon(b, 2);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

TEST(Icons, NoAtlasWithoutAnOwnerOrTheApplicationsImages) {
    // A headless program fills no atlas functions: even an engine whose
    // owner has a window manager (never looked into here) keeps no atlas,
    // as one without an owner.
    int wm = 0;
    // The pointer leads to a plain int, so code that used it as a window manager would read memory
    // that is none.
    struct {
        void* wm;
    } owner{&wm};
    for (void* o : {static_cast<void*>(&owner), static_cast<void*>(nullptr)}) {
        auto* e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
        zintra_engine_init(ZINTRA_NO_UNDO, 44100, o, nullptr, nullptr, nullptr, e);
        int s = zintra_new_pattern(4, 1, 0, 0, 1, e);
        zintra_draw_pattern_icon(s, e);
        zintra_update_icon_atlas(e);
        EXPECT_EQ(zintra_get_free_icon_number(e), 0) << o;
        EXPECT_EQ(e->atlas, nullptr) << o;
        EXPECT_EQ(e->atlas_slots, nullptr) << o;
        zintra_engine_deinit(e);
        tmem_free(e);
    }
}

}  // namespace
