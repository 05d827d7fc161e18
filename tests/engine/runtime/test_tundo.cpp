/*
 * Checks an undo store by scripting its callback and comparing the calls the callback saw with the
 * actions the store then holds. A test sets the budget, adds typed actions, closes steps with
 * undo_next_level and then undoes or redoes them. The handler finds its Recorder through the
 * store's owner pointer, logs the call and can be told to fail or to swap a data block. The
 * fixture compares allocated bytes before and after the test, so a block that the store drops
 * without freeing fails the test as well.
 */
#include "engine/runtime/tundo.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "engine/runtime/tmem.h"

namespace {

// What the handler saw: mode, action type and the store's busy state.
struct Call {
    // 1 when an action is performed, by an add or a redo, and 0 when it is undone.
    int mode;
    uint32_t type;
    // Tells an add from a redo, which both arrive with mode 1.
    int busy;
    // Lets a test compare a whole call list, order included, with one EXPECT_EQ.
    bool operator==(const Call&) const = default;
};

struct Recorder {
    std::vector<Call> calls;
    std::map<uint32_t, int> fail;         // type -> error code (on every call)
    std::map<uint32_t, uint32_t> resize;  // type -> new block size on undo
};

// Logs the call before looking up the error, so a failing call shows in the list too. A type
// without an entry in fail returns 0.
int record_handler(int mode, undo_action* a, undo_manager* m) {
    auto* r = static_cast<Recorder*>(m->owner);
    r->calls.push_back({mode, a->type, m->busy});
    if (mode == 0 && r->resize.count(a->type)) {
        // The handler frees the old block itself and leaves the new one in the action. The store
        // has to notice the changed size on its own, which HandlerReplacingBlockIsCounted relies
        // on.
        tmem_free(a->data);
        a->data = tmem_new(r->resize[a->type], "test");
    }
    auto f = r->fail.find(a->type);
    return f == r->fail.end() ? 0 : f->second;
}

class Tundo : public ::testing::Test {
protected:
    Recorder rec;
    undo_manager m{};
    uint32_t mem_before = 0;

    void SetUp() override { mem_before = tmem_get_allocated_bytes(); }
    void TearDown() override {
        // The store must go first, since the blocks it still holds count as allocated until then.
        undo_deinit(&m);
        EXPECT_EQ(tmem_get_allocated_bytes(), mem_before) << "data blocks leaked";
    }
    void init(int64_t budget) { undo_init(budget, record_handler, &rec, &m); }
    int add(uint32_t type, uint32_t data_bytes = 0) { return add_to(&m, type, data_bytes); }
    // The block passes to the store with the call, even when the add fails or is refused: nothing
    // here frees it, and TearDown would report it as leaked.
    static int add_to(undo_manager* to, uint32_t type, uint32_t data_bytes = 0) {
        undo_action a{};
        a.type = type;
        if (data_bytes) a.data = tmem_new(data_bytes, "test");
        return undo_add_action(&a, to);
    }
    std::vector<uint32_t> types_called(int mode) {
        std::vector<uint32_t> out;
        for (const Call& c : rec.calls)
            if (c.mode == mode) out.push_back(c.type);
        return out;
    }
};

TEST_F(Tundo, BudgetGivesCapacityAndDataLimit) {
    struct Case {
        int64_t budget;
        uint32_t capacity;
        int64_t limit;
    } cases[] = {
        {2048 * 1024, 16384, 1572864},
        {1024, 8, 768},
        {64000000, 500000, 48000000},
        {int64_t(8) << 30, 500000, (int64_t(8) << 30) - 16000000},  // above 4 GiB
        {127, 0, 127},
    };
    // The expected figures follow one slot per 128 bytes, at most 500,000 slots, and 32 bytes a
    // slot taken off the data limit. A budget of 1024 gives 8 slots and 1024 - 8 * 32 = 768 bytes;
    // 127 gives no slot, so the limit stays 127.
    for (const Case& c : cases) {
        EXPECT_EQ(undo_init(c.budget, record_handler, &rec, &m), c.limit) << c.budget;
        EXPECT_EQ(m.capacity, c.capacity) << c.budget;
        EXPECT_EQ(m.data_limit, c.limit) << c.budget;
    }
}

TEST_F(Tundo, LevelIsUndoneInReverseAndRedoneInOrder) {
    init(1024);
    execute_undo(&m);
    execute_redo(&m);
    EXPECT_TRUE(rec.calls.empty()) << "empty store calls no handler";

    ASSERT_EQ(add(1), 0);
    undo_next_level(&m);
    for (uint32_t t : {10u, 11u, 12u}) ASSERT_EQ(add(t), 0);
    undo_next_level(&m);
    execute_undo(&m);
    execute_redo(&m);
    execute_redo(&m);  // nothing left to redo
    std::vector<Call> want = {{1, 1, UNDO_BUSY_ADD},   {1, 10, UNDO_BUSY_ADD},  {1, 11, UNDO_BUSY_ADD},
                              {1, 12, UNDO_BUSY_ADD},  {0, 12, UNDO_BUSY_UNDO}, {0, 11, UNDO_BUSY_UNDO},
                              {0, 10, UNDO_BUSY_UNDO}, {1, 10, UNDO_BUSY_REDO}, {1, 11, UNDO_BUSY_REDO},
                              {1, 12, UNDO_BUSY_REDO}};
    EXPECT_EQ(rec.calls, want);
    EXPECT_EQ(m.busy, UNDO_IDLE);
}

TEST_F(Tundo, NewActionAfterUndoCutsOffRedo) {
    init(1024);
    add(1, 16);
    undo_next_level(&m);
    add(2, 32);
    undo_next_level(&m);
    execute_undo(&m);
    EXPECT_EQ(m.position, 1u);
    add(3, 8);
    undo_next_level(&m);
    EXPECT_EQ(m.count, 2u);
    // Action 2 had been undone, so adding 3 discards it: its 32 bytes leave the sum and 16 + 8
    // remain.
    EXPECT_EQ(m.data_size, 16 + 8);  // the cut-off block is freed and uncounted
    rec.calls.clear();
    execute_redo(&m);
    EXPECT_TRUE(rec.calls.empty());
    execute_undo(&m);
    execute_undo(&m);
    EXPECT_EQ(types_called(0), (std::vector<uint32_t>{3, 1}));
}

TEST_F(Tundo, FullRingDropsWholeOldestLevel) {
    init(1024);  // 8 slots
    for (uint32_t t : {1u, 2u, 3u}) add(t);
    undo_next_level(&m);
    for (uint32_t t : {4u, 5u, 6u, 7u, 8u}) add(t);
    undo_next_level(&m);
    ASSERT_EQ(m.count, 8u);
    add(9);
    undo_next_level(&m);
    // The ninth action needs one slot, but the oldest step goes as a whole: 8 - 3 + 1 = 6.
    // Dropping just action 1 would leave a step that can be undone only in part.
    EXPECT_EQ(m.count, 6u);
    rec.calls.clear();
    // Two steps are left, {4..8} and {9}; the other two undos find nothing and must not call the
    // handler.
    for (int i = 0; i < 4; i++) execute_undo(&m);
    EXPECT_EQ(types_called(0), (std::vector<uint32_t>{9, 8, 7, 6, 5, 4}));
}

TEST_F(Tundo, OpenLevelLargerThanRingIsNeverHalfRecorded) {
    init(1024);  // 8 slots
    add(100);
    undo_next_level(&m);
    // Twelve actions in one step cannot fit 8 slots, even after the step with 100 has made room.
    // The store then gives up the whole open step but goes on performing its actions.
    for (uint32_t t = 1; t <= 12; t++) ASSERT_EQ(add(t, 4), 0);
    EXPECT_EQ(types_called(1).size(), 13u) << "every action is still performed";
    // Read before undo_next_level: the stamp is set while the step is still open.
    EXPECT_NE(m.unkept_stamp, 0u) << "the step is told as it goes";
    EXPECT_EQ(m.unkept.type, 1u);
    rec.fail[13] = UNDO_ERR_RESET;  // a reset inside the step does not resume recording it
    EXPECT_EQ(add(13), UNDO_ERR_RESET);
    add(14);
    EXPECT_EQ(m.count, 0u);
    EXPECT_EQ(m.data_size, 0);
    rec.calls.clear();
    execute_undo(&m);
    EXPECT_TRUE(rec.calls.empty()) << "no partial step may be undone";

    undo_next_level(&m);  // recording resumes with the next step
    add(50);
    undo_next_level(&m);
    execute_undo(&m);
    EXPECT_EQ(types_called(0), (std::vector<uint32_t>{50}));
}

TEST_F(Tundo, OverLimitBlockStaysUntilLevelClosesAndIsToldAsUnkept) {
    init(1024);  // data limit 768
    add(1, 100);
    undo_next_level(&m);
    add(2, 700);
    undo_next_level(&m);
    // 100 + 700 = 800 is over 768, so step 1 goes and the 700 bytes of step 2 stay.
    EXPECT_EQ(m.count, 1u) << "the older step made room";
    EXPECT_EQ(m.unkept_stamp, 0u) << "older steps dropped for room are no news";
    add(3, 1000);
    add(4, 8);
    EXPECT_EQ(m.count, 3u);
    // 700 + 1000 + 8: the limit may be exceeded while a step is open. Closing it drops the older
    // step 2 first, yet 1008 bytes are still over 768, so the new step goes as well.
    EXPECT_EQ(m.data_size, 1708);
    undo_next_level(&m);
    EXPECT_EQ(m.count, 0u);
    EXPECT_EQ(m.data_size, 0);
    const uint32_t first = m.unkept_stamp;
    EXPECT_NE(first, 0u);
    EXPECT_EQ(m.unkept.type, 3u) << "the step is named by its first action";
    EXPECT_EQ(m.unkept.data, nullptr);
    EXPECT_EQ(m.unkept_bytes, 1008);

    // Another store's news and this store's next have stamps of their own.
    undo_manager other{};
    undo_init(1024, record_handler, &rec, &other);
    add_to(&other, 5, 900);
    undo_next_level(&other);
    add(6, 800);
    undo_next_level(&m);
    // Stamps must differ between stores too, so that equal stamps cannot hide a new message when
    // the source changes from one store to another.
    EXPECT_NE(other.unkept_stamp, first);
    EXPECT_NE(m.unkept_stamp, first);
    EXPECT_NE(m.unkept_stamp, other.unkept_stamp);
    EXPECT_EQ(m.unkept.type, 6u);
    undo_deinit(&other);
}

TEST_F(Tundo, AddErrorsFreeDataAndResetOnlyWithResetBit) {
    init(1024);
    add(1, 64);
    undo_next_level(&m);
    rec.fail[2] = 1;
    // A plain error loses just the failed action; step 1 with its 64 bytes stays. An error with
    // the reset bit, below, empties the store.
    EXPECT_EQ(add(2, 64), 1);
    EXPECT_EQ(m.count, 1u);
    EXPECT_EQ(m.data_size, 64);
    rec.fail[3] = UNDO_ERR_RESET;
    EXPECT_EQ(add(3, 64), UNDO_ERR_RESET);
    EXPECT_EQ(m.count, 0u);
    EXPECT_EQ(m.data_size, 0);
    EXPECT_EQ(m.level, 0u);
}

TEST_F(Tundo, UndoErrorResetsAndStops) {
    init(1024);
    for (uint32_t t : {1u, 2u, 3u}) add(t);
    rec.fail[2] = 1;
    rec.calls.clear();
    execute_undo(&m);
    // Action 2 fails, so 1 is never called. With the step half undone, the store drops its
    // history.
    EXPECT_EQ(types_called(0), (std::vector<uint32_t>{3, 2}));
    EXPECT_EQ(m.count, 0u);
}

TEST_F(Tundo, HandlerReplacingBlockIsCounted) {
    init(4096);
    add(1, 100);
    undo_next_level(&m);
    rec.resize[1] = 300;
    execute_undo(&m);
    EXPECT_EQ(m.data_size, 300);
    // Growing past the limit during an undo empties the store.
    rec.resize[1] = 4000;
    // The limit is 4096 - 32 * 32 = 3072 bytes. The redo leaves the block at 300, as the handler
    // swaps blocks on undo alone; the undo after it brings 4000.
    execute_redo(&m);
    execute_undo(&m);
    EXPECT_EQ(m.count, 0u);
    EXPECT_EQ(m.data_size, 0);
}

TEST_F(Tundo, NoSlotsRefusesEveryAdd) {
    init(100);
    EXPECT_EQ(add(1, 50), UNDO_ERR_REFUSED);
    EXPECT_TRUE(rec.calls.empty()) << "a refused action is not performed";
    EXPECT_EQ(m.count, 0u);
}

// A history written out and put into a store of another size: the store
// keeps what fits, as it keeps its own, and performs nothing.
TEST_F(Tundo, SavedHistoryGoesIntoAStoreAsFarAsItFits) {
    init(1 << 20);
    // Levels: {1: 700 bytes}, {2: no block, 3: 8 bytes}, {4: an empty
    // block}, {5: 100 bytes}; the last one undone, waiting for redo.
    const std::vector<std::vector<uint32_t>> levels = {{1}, {2, 3}, {4}, {5}};
    const std::map<uint32_t, uint32_t> sizes = {{1, 700}, {3, 8}, {4, 0}, {5, 100}};
    for (const auto& level : levels) {
        for (uint32_t t : level) {
            undo_action a{};
            a.type = t;
            a.p0 = int32_t(t * 10);
            a.p4 = -int32_t(t);
            if (auto z = sizes.find(t); z != sizes.end()) {
                // Type 4 gets a block of size 0, which must stay distinct from type 2, which has
                // no block.
                a.data = tmem_new(z->second, "test");
                std::memset(a.data, int(t), z->second);
            }
            ASSERT_EQ(undo_add_action(&a, &m), 0);
        }
        undo_next_level(&m);
    }
    // The history saved with its last level undone, and with every level
    // undone.
    std::vector<uint8_t> saved_at[2];
    // Saves after the first and the fourth undo, giving index 0 with just {5} waiting for redo and
    // index 1 with everything waiting.
    for (int undone = 1; undone <= 4; undone++) {
        execute_undo(&m);
        if (undone != 1 && undone != 4) continue;
        void* saved = undo_save_history(&m);
        ASSERT_NE(saved, nullptr);
        const auto* b = static_cast<const uint8_t*>(saved);
        saved_at[undone == 4].assign(b, b + tmem_get_size(saved));
        tmem_free(saved);
    }
    const uint8_t* bytes = saved_at[0].data();
    const uint32_t size = uint32_t(saved_at[0].size());
    const uint32_t level = m.level;

    struct Case {
        const char* what;
        bool all_undone;
        int64_t budget;
        int left_out;
        std::vector<uint32_t> kept;  // types, oldest first
        // Number of kept actions that are done; those after it wait for redo.
        uint32_t position;
    } cases[] = {
        {"room for all", false, 1 << 20, 0, {1, 2, 3, 4, 5}, 4},
        {"three slots", false, 3 * 128, 3, {4, 5}, 1},
        {"data over the limit (768)", false, 1024, 1, {2, 3, 4, 5}, 3},
        {"only what waits for redo fits", false, 200, 5, {}, 0},
        {"no slot", false, 100, 5, {}, 0},
        {"everything undone, room for all", true, 1 << 20, 0, {1, 2, 3, 4, 5}, 0},
        {"everything undone, three slots", true, 3 * 128, 5, {}, 0},
    };
    // Whole steps are left out, oldest first. Three slots cannot take {2, 3}, {4} and {5}, so 4
    // and 5 stay and 3 actions are left out; with 768 bytes, 808 is too much and step 1 goes. If
    // no done action would remain, nothing is kept: with everything undone, dropping the oldest
    // step would make redo start in the middle.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        undo_manager to{};
        Recorder other;
        undo_init(c.budget, record_handler, &other, &to);
        add_to(&to, 77);  // what the store held goes
        // Counted after the add of 77, whose own call must not pass for one made by the load.
        const size_t calls = other.calls.size();
        const std::vector<uint8_t>& history = saved_at[c.all_undone];
        EXPECT_EQ(undo_load_history(history.data(), history.size(), &to), c.left_out);
        EXPECT_EQ(other.calls.size(), calls) << "nothing performed";
        EXPECT_EQ(to.level, level);
        ASSERT_EQ(to.count, c.kept.size());
        EXPECT_EQ(to.position, c.position);
        int64_t data = 0;
        for (uint32_t i = 0; i < to.count; i++) {
            // The oldest action sits at first, and the order wraps round at the end of the ring.
            const undo_action& a = to.ring[(to.first + i) % to.capacity];
            EXPECT_EQ(a.type, c.kept[i]);
            EXPECT_EQ(a.p0, int32_t(a.type * 10));
            EXPECT_EQ(a.p4, -int32_t(a.type));
            auto z = sizes.find(a.type);
            ASSERT_EQ(a.data != nullptr, z != sizes.end()) << a.type;
            if (!a.data) continue;
            ASSERT_EQ(tmem_get_size(a.data), z->second);
            for (uint32_t b = 0; b < z->second; b++) ASSERT_EQ(static_cast<uint8_t*>(a.data)[b], a.type);
            data += z->second;
        }
        EXPECT_EQ(to.data_size, data);
        if (c.position > 0) {
            // Undo and redo go on from where the history stood.
            execute_redo(&to);
            // One undo per kept action is at least one per step, and surplus undos do nothing. For
            // {4, 5} the calls are 5 from the redo, then 5 and 4 from the undos.
            for (uint32_t i = 0; i < c.kept.size(); i++) execute_undo(&to);
            std::vector<uint32_t> want = {5};
            for (auto t = c.kept.rbegin(); t != c.kept.rend(); ++t) want.push_back(*t);
            std::vector<uint32_t> got;
            for (size_t i = calls; i < other.calls.size(); i++) got.push_back(other.calls[i].type);
            EXPECT_EQ(got, want);
        } else if (!c.kept.empty()) {
            // Redo starts from the first action.
            execute_redo(&to);
            ASSERT_EQ(other.calls.size(), calls + 1);
            EXPECT_EQ(other.calls.back().type, 1u);
        }
        undo_deinit(&to);
    }

    // A history cut short is refused, and the store is left empty.
    undo_manager to{};
    undo_init(1 << 20, record_handler, &rec, &to);
    // The cuts run from no bytes at all to a history missing just its last byte.
    for (uint32_t cut : {0u, 11u, 12u + 31u, size - 1}) EXPECT_EQ(undo_load_history(bytes, cut, &to), -1) << cut;
    EXPECT_EQ(to.count, 0u);
    EXPECT_EQ(to.data_size, 0);
    undo_deinit(&to);
}

}  // namespace
