#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/runtime/tmbox.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "platform/platform.h"

namespace {

// A scripted clock: the counter counts nanoseconds and only moves when the
// test advances it or the code under test sleeps.
std::atomic<uint64_t> g_now_ns{0};
std::atomic<uint32_t> g_sleeps{0};

uint64_t fake_counter() { return g_now_ns.load(); }
uint64_t fake_frequency() { return 1000000000ull; }
void fake_sleep(uint32_t ms) {
    g_sleeps++;
    g_now_ns += uint64_t(ms) * 1000000ull;
}

class TMboxClock : public ::testing::Test {
protected:
    void SetUp() override {
        ops_ = *plat_posix_os();
        ops_.counter = fake_counter;
        ops_.counter_frequency = fake_frequency;
        ops_.sleep_ms = fake_sleep;
        g_now_ns = 5'000'000'000ull;
        g_sleeps = 0;
        plat_set_os(&ops_);
        ttime_global_init();
        box_ = tmbox_new();
        ASSERT_NE(box_, nullptr);
    }
    void TearDown() override {
        tmbox_remove(box_);
        plat_set_os(nullptr);
        ttime_global_init();
    }
    static void advance_ms(uint64_t ms) { g_now_ns += ms * 1000000ull; }
    int add(uint32_t id, uint32_t lifetime) {
        tmbox_msg* m = tmbox_new_msg();
        m->id = id;
        m->lifetime = lifetime;
        m->data = tmem_new(16, "test");
        return tmbox_add(box_, m);
    }
    // Takes the message out and reports whether it was there.
    bool take(uint32_t id) {
        tmbox_msg* m = tmbox_try_get(box_, id);
        if (!m) return false;
        tmem_free(m->data);
        tmem_free(m);
        return true;
    }
    plat_os_ops ops_{};
    tmbox* box_ = nullptr;
};

TEST_F(TMboxClock, MessagesExpireAfterTheirLifetimeOnAdd) {
    ASSERT_EQ(add(1, 1), 0);
    ASSERT_EQ(add(2, 0), 0);
    advance_ms(1000);
    ASSERT_EQ(add(3, 0), 0);  // exactly one second: not yet expired
    EXPECT_EQ(box_->msg_count, 3u);
    advance_ms(1);
    ASSERT_EQ(add(4, 0), 0);
    EXPECT_EQ(box_->msg_count, 3u);
    EXPECT_FALSE(take(1));
    advance_ms(1000ull * 3600);
    ASSERT_EQ(add(5, 0), 0);
    EXPECT_TRUE(take(2));  // lifetime 0 never expires
}

TEST_F(TMboxClock, GetSweepsTheRestOfTheBox) {
    ASSERT_EQ(add(1, 1), 0);
    ASSERT_EQ(add(2, 0), 0);
    ASSERT_EQ(add(3, 0), 0);
    advance_ms(2000);
    EXPECT_TRUE(take(2));
    EXPECT_EQ(box_->msg_count, 1u);  // 1 was swept, 3 remains
    EXPECT_FALSE(take(1));
    EXPECT_TRUE(take(3));
}

// Expiry is measured from when the message entered the box, also when a
// clock wraps between the two readings: the 32-bit ticks (at 50,000 a
// second, after about 23.9 hours) and the 32-bit milliseconds.
TEST_F(TMboxClock, ExpiryIsRightAcrossTheClockWraps) {
    const uint64_t init_ns = g_now_ns.load();
    for (uint64_t wrap_ms : {(1ull << 32) / 50, 1ull << 32}) {
        g_now_ns = init_ns + (wrap_ms - 500) * 1000000ull;
        ASSERT_EQ(add(1, 2), 0);
        advance_ms(1000);
        ASSERT_EQ(add(2, 0), 0);
        EXPECT_EQ(box_->msg_count, 2u) << wrap_ms;  // 1 s old, lives 2 s
        advance_ms(1001);
        ASSERT_EQ(add(3, 0), 0);
        EXPECT_FALSE(take(1)) << wrap_ms;
        EXPECT_TRUE(take(2));
        EXPECT_TRUE(take(3));
    }
}

TEST_F(TMboxClock, TakesTheFirstMessageWithTheIdAndGrowsBySlots) {
    for (uint32_t i = 0; i < 20; i++) ASSERT_EQ(add(i % 2 ? 7 : 8, 0), 0);
    EXPECT_EQ(box_->slot_count, 24u);
    tmbox_msg* m = tmbox_try_get(box_, 7);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(box_->slots[1], nullptr);  // the first 7 sat in slot 1
    tmem_free(m->data);
    tmem_free(m);
    ASSERT_EQ(add(9, 0), 0);
    EXPECT_NE(box_->slots[1], nullptr);  // the freed slot is used again
    EXPECT_EQ(box_->slots[1]->id, 9u);
    EXPECT_EQ(box_->slot_count, 24u);
}

TEST_F(TMboxClock, GetPollsEveryTenMillisecondsUntilTheTimeOut) {
    EXPECT_EQ(tmbox_get(box_, 1, 0), nullptr);
    EXPECT_EQ(g_sleeps.load(), 0u);  // no wait at all
    EXPECT_EQ(tmbox_get(box_, 1, 100), nullptr);
    EXPECT_EQ(g_sleeps.load(), 11u);  // tries at 0, 10, ... 100 ms
    ASSERT_EQ(add(1, 0), 0);
    tmbox_msg* m = tmbox_get(box_, 1, 100);
    ASSERT_NE(m, nullptr);
    tmem_free(m->data);
    tmem_free(m);
}

TEST_F(TMboxClock, RemoveFreesEverythingLeft) {
    tmbox_remove(box_);
    uint32_t before = tmem_get_allocated_bytes();
    box_ = tmbox_new();
    for (uint32_t i = 0; i < 10; i++) ASSERT_EQ(add(i, i % 3), 0);
    tmbox_remove(box_);
    EXPECT_EQ(tmem_get_allocated_bytes(), before);
    box_ = tmbox_new();
}

TEST(TMbox, NullArguments) {
    EXPECT_EQ(tmbox_add(nullptr, nullptr), -1);
    tmbox* box = tmbox_new();
    EXPECT_EQ(tmbox_add(box, nullptr), -1);
    EXPECT_EQ(tmbox_try_get(nullptr, 1), nullptr);
    EXPECT_EQ(tmbox_get(nullptr, 1, 50), nullptr);
    tmbox_remove(box);
    tmbox_remove(nullptr);
}

TEST(TMbox, MessageFromAnotherThreadIsPickedUpByGet) {
    tmbox* box = tmbox_new();
    std::thread sender([box] {
        ttime_sleep(30);
        tmbox_msg* m = tmbox_new_msg();
        m->id = 42;
        m->data = tmem_strdup("hello");
        tmbox_add(box, m);
    });
    tmbox_msg* m = tmbox_get(box, 42, 5000);
    sender.join();
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(static_cast<char*>(m->data), "hello");
    tmem_free(m->data);
    tmem_free(m);
    tmbox_remove(box);
}

}  // namespace
