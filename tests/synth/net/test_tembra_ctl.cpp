/*
 * Checks how a module's controllers turn wire values into numbers and texts, and how its numbered
 * chunks are stored. Each test starts with a new network holding one spy module. Controllers are
 * registered with a pointer to a test variable, a wire value is applied directly to the module,
 * and the variable shows the result. No test here renders, so nothing depends on the event queue.
 * The chunk test instead compares block sizes and the total of allocated bytes.
 */
#include <string>

#include <gtest/gtest.h>

#include "spy.h"

namespace {

class Ctl : public ::testing::Test {
protected:
    void SetUp() override {
        // The spy's log and configs are static and survive from test to test, so they are reset
        // before a module can use them.
        spy::reset();
        net = spy::new_net();
        slot = tembra_add_module(-1, spy::handler<0>, "M", 0, 0, 0, 0, 125, 6, net);
    }
    void TearDown() override { tembra_close(net); }
    // Returns the controller number, counted from 0 in order of registration. The library writes
    // to v at registration and on later changes, so v must still exist whenever a value is set.
    int reg(const char* text, int min, int max, int def, int type, int32_t* v, int normal = -1) {
        return tembra_register_ctl(slot, "C", text, min, max, def, type, v, normal, 0, net);
    }
    std::string text(int ctl, int wire) {
        // The starting text makes a call that writes nothing visible to the test.
        char buf[300] = "untouched";
        tembra_ctl_value_to_text(slot, ctl, wire, buf, net);
        return buf;
    }
    void set(int ctl, int wire) {
        tembra_event e = spy::event(TEMBRA_CMD_CTL, 0, uint16_t(ctl), uint16_t(wire));
        tembra_set_ctl_value(&net->modules[slot], &e);
    }
    tembra_net* net = nullptr;
    int slot = -1;
};

// Type 0 scales 0..0x8000 onto min..max, so 0x4000 on 0..256 gives 128. Type 1 takes the wire
// value as the number itself. Both are held to the range: 0x9000 gives 256 and a direct 5 gives 1.
TEST_F(Ctl, WireValuesMapOntoTheRange) {
    int32_t scaled = 0, direct = 0, wide = 0;
    EXPECT_EQ(reg(nullptr, 0, 256, 80, 0, &scaled), 0);
    EXPECT_EQ(scaled, 80);  // the default is stored at registration
    EXPECT_EQ(reg("off;on", 0, 1, 0, 1, &direct), 1);
    // This range needs unsigned arithmetic: 99900 * 0x8000 is 3273523200, too large for int32_t
    // but not for uint32_t. Full scale then gives 100 + 99900 = 100000.
    EXPECT_EQ(reg("ms", 100, 100000, 100, 0, &wide), 2);
    struct Case {
        int ctl, wire;
        int32_t* var;
        int32_t expected;
    } cases[] = {
        {0, 0x4000, &scaled, 128}, {0, 0x8000, &scaled, 256}, {0, 0x9000, &scaled, 256}, {0, 0, &scaled, 0},
        {1, 5, &direct, 1},        {1, 0, &direct, 0},        {2, 0x8000, &wide, 100 + int32_t((uint32_t(99900) * 0x8000u) >> 15)},
    };
    for (const Case& c : cases) {
        set(c.ctl, c.wire);
        EXPECT_EQ(*c.var, c.expected) << c.ctl << " " << c.wire;
    }
    set(7, 100);  // no such controller: nothing
}

TEST_F(Ctl, ValueTexts) {
    int32_t a = 0, b = 0, c = 0, d = 0;
    reg("off;on", 0, 1, 0, 1, &a);
    reg("%", 0, 200, 0, 0, &b);
    reg(nullptr, 0, 127, 64, 0, &c);
    reg("sin;saw;square", 0, 2, 0, 1, &d);
    // The offset changes the text and not the stored range: full scale is 127 and is shown as 127
    // - 64 = 63.
    tembra_set_ctl_offset(slot, 2, -64, net);
    struct Case {
        int ctl, wire;
        const char* expected;
    } cases[] = {
        {0, 0, "0 off"}, {0, 0x8000, "1 on"}, {0, 5, "1 on"},  // as stored by the set action
        {1, 0x4000, "100 %"}, {1, -3, "0 %"}, {1, 0x9000, "200 %"},
        {2, 0x8000, "63"}, {2, 0, "-64"},
        {3, 2, "2 square"},
    };
    for (const Case& k : cases) EXPECT_EQ(text(k.ctl, k.wire), k.expected) << k.ctl << " " << k.wire;
    EXPECT_EQ(text(9, 0), "untouched");
}

TEST_F(Ctl, ScaledValueMapsBackToAtLeastTheShownValue) {
    int32_t v = 0;
    reg(nullptr, 0, 1000, 0, 0, &v);
    // The result is rounded up. One step of 1000 is 32.768 wire units; 32 would scale back to 0,
    // while 33 gives 33000 >> 15 = 1.
    EXPECT_EQ(tembra_get_scaled_ctl_value(slot, 0, 1, 0, net), 33);
    for (int shown = 0; shown <= 1000; shown++) {
        int wire = tembra_get_scaled_ctl_value(slot, 0, shown, 0, net);
        set(0, wire);
        ASSERT_EQ(v, shown) << wire;
    }
    int32_t w = 0;
    reg(nullptr, -50, 50, 0, 0, &w);
    tembra_set_ctl_offset(slot, 1, 10, net);
    // Shown -40 less the offset 10 is -50, the minimum, hence wire value 0.
    EXPECT_EQ(tembra_get_scaled_ctl_value(slot, 1, 10 - 50, 0, net), 0);  // shown = value + offset
    EXPECT_EQ(tembra_get_scaled_ctl_value(slot, 1, 100, 1, net), 0x8000);
    // Controllers the type did not register.
    EXPECT_EQ(tembra_get_scaled_ctl_value(slot, 126, 100, 0, net), 100);
    // Without a registered range the number picks a fixed scale: 126 passes the value through, 127
    // doubles it and 159 multiplies it by 256. The result stops at 0x8000, as 200 * 256 = 51200
    // shows.
    EXPECT_EQ(tembra_get_scaled_ctl_value(slot, 127, 100, 0, net), 200);
    EXPECT_EQ(tembra_get_scaled_ctl_value(slot, 159, 100, 0, net), 25600);
    EXPECT_EQ(tembra_get_scaled_ctl_value(slot, 159, 200, 0, net), 0x8000);
    // On this controller -1 comes out as full scale, not as 0.
    EXPECT_EQ(tembra_get_scaled_ctl_value(slot, 127, -1, 0, net), 0x8000);
    EXPECT_EQ(tembra_get_scaled_ctl_value(99, 0, 1, 0, net), -1);
}

TEST_F(Ctl, CountStopsAt127) {
    static int32_t vars[130];
    // These calls take numbers 0 to 126 and bring the count to its limit. Later registrations
    // share the one entry after them, number 127.
    for (int i = 0; i < 127; i++) EXPECT_EQ(reg(nullptr, 0, 10, 1, 0, &vars[i]), i);
    EXPECT_EQ(reg(nullptr, 0, 10, 2, 0, &vars[127]), 127);  // stored, not counted
    EXPECT_EQ(net->modules[slot].ctl_count, 127u);
    EXPECT_EQ(reg(nullptr, 0, 10, 3, 0, &vars[128]), 127);  // overwrites it
    // A resize above the limit leaves the count at 127, while a smaller size cuts it.
    tembra_resize_ctls(slot, 200, net);
    EXPECT_EQ(net->modules[slot].ctl_count, 127u);
    tembra_resize_ctls(slot, 3, net);
    EXPECT_EQ(net->modules[slot].ctl_count, 3u);
    EXPECT_EQ(tembra_register_ctl(55, "x", nullptr, 0, 1, 0, 0, nullptr, -1, 0, net), -1);
}

TEST_F(Ctl, RangeChangesClampTheValue) {
    int32_t v = 0;
    reg(nullptr, 0, 1000, 900, 0, &v, 800);
    EXPECT_EQ(net->modules[slot].ctls[0].normal_max, 800);
    // A -1 leaves that bound as it is, so the minimum stays 0 while the new maximum pulls 900 down
    // to 500. Raising the minimum to 600 below then pushes 500 up.
    tembra_set_ctl_range(slot, 0, -1, 500, -1, net);
    EXPECT_EQ(v, 500);
    EXPECT_EQ(net->modules[slot].ctls[0].min, 0);
    tembra_set_ctl_range(slot, 0, 600, 700, -1, net);
    EXPECT_EQ(v, 600);
    int32_t other = 0;
    // Null texts and -1 again mean no change. The value 650 lies within 600..700 and is written to
    // the newly given variable.
    tembra_set_ctl(slot, 0, "New", nullptr, -1, -1, 650, -1, &other, -1, -1, net);
    EXPECT_STREQ(net->modules[slot].ctls[0].name, "New");
    EXPECT_EQ(other, 650);
}

// ------------------------------------------------------------- chunks

TEST_F(Ctl, ChunksAreNumberedStorage) {
    // Taken once the module exists, so that the last check can prove that every chunk and the
    // table itself were freed.
    uint32_t before = tmem_get_allocated_bytes();
    tembra_new_chunk(slot, 10, 8, 3, 44100, net);
    // The table is indexed by chunk number, so number 10 needs 11 pointers. Adding number 2
    // afterwards must not shrink it.
    EXPECT_EQ(tmem_get_size(net->modules[slot].chunks) / sizeof(void*), 11u);
    tembra_new_chunk(slot, 2, 4, 1, 0, net);
    EXPECT_NE(tembra_get_chunk(slot, 10, net), nullptr);
    uint32_t size = 0, flags = 0;
    int rate = 0;
    EXPECT_EQ(tembra_get_chunk_info(slot, 10, net, &size, &flags, &rate), 0);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(flags, 3u);
    EXPECT_EQ(rate, 44100);
    // Re-inserting frees the old data (no growth of the block count).
    uint32_t mid = tmem_get_allocated_bytes();
    tembra_new_chunk(slot, 2, 4, 1, 0, net);
    EXPECT_EQ(tmem_get_allocated_bytes(), mid);

    uint32_t untouched = 77;
    // Number 5 lies inside the table but is empty, and 50 lies beyond it. Both return 1 and leave
    // the output alone.
    EXPECT_EQ(tembra_get_chunk_info(slot, 5, net, &untouched, nullptr, nullptr), 1);
    EXPECT_EQ(tembra_get_chunk_info(slot, 50, net, &untouched, nullptr, nullptr), 1);
    EXPECT_EQ(untouched, 77u);

    // The third value is set and the fourth cleared: 3 | 0x30 is 0x33, and without the bits of
    // 0x11 that is 0x22.
    tembra_set_chunk_flags(slot, 10, net, 0x30, 0x11);
    EXPECT_EQ(tembra_get_chunk_info(slot, 10, net, nullptr, &flags, nullptr), 0);
    EXPECT_EQ(flags, 0x22u);  // clearing wins over setting

    // Resizing: smaller is kept unless exact.
    int created = -1;
    void* d = tembra_resize_chunk(slot, 10, 100, &created, 0, net);
    EXPECT_EQ(created, 0);
    // Asking for 50 bytes returns the same block, still 100 bytes long; the exact argument in the
    // next call cuts it to 50.
    EXPECT_EQ(tembra_resize_chunk(slot, 10, 50, &created, 0, net), d);
    EXPECT_EQ(tmem_get_size(d), 100u);
    EXPECT_EQ(tmem_get_size(tembra_resize_chunk(slot, 10, 50, &created, 1, net)), 50u);
    // Chunk 3 did not exist, so resizing makes it and reports that through created.
    tembra_resize_chunk(slot, 3, 20, &created, 0, net);
    EXPECT_EQ(created, 1);

    // Chunk numbers from files: negative or huge numbers are refused.
    tembra_new_chunk(slot, -1, 4, 0, 0, net);
    // The largest int is the edge case: a table for it would need one entry more, which an int
    // can't count.
    tembra_new_chunk(slot, 0x7FFFFFFF, 4, 0, 0, net);
    EXPECT_EQ(tembra_get_chunk(slot, -1, net), nullptr);
    EXPECT_EQ(tmem_get_size(net->modules[slot].chunks) / sizeof(void*), 11u);

    tembra_remove_chunk(slot, 10, net);
    EXPECT_EQ(tembra_get_chunk(slot, 10, net), nullptr);
    tembra_free_module_chunks(slot, net);
    EXPECT_EQ(net->modules[slot].chunks, nullptr);
    EXPECT_EQ(tmem_get_allocated_bytes(), before);
}

}  // namespace
