#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/runtime/ttime.h"
#include "platform/platform.h"

namespace {

// A scripted counter and wall clock.
uint64_t g_counter = 0;
uint64_t g_frequency = 1000000000ull;
uint64_t g_wall_ns = 0;

uint64_t fake_counter() { return g_counter; }
uint64_t fake_frequency() { return g_frequency; }
uint64_t fake_wall() { return g_wall_ns; }

class TTimeClock : public ::testing::Test {
protected:
    void SetUp() override {
        ops_ = *plat_posix_os();
        ops_.counter = fake_counter;
        ops_.counter_frequency = fake_frequency;
        ops_.realtime_ns = fake_wall;
        plat_set_os(&ops_);
    }
    void TearDown() override {
        plat_set_os(nullptr);
        ttime_global_init();
    }
    // Starts the clocks at an arbitrary counter value with frequency f.
    static void init_at(uint64_t f, uint64_t counter = 123456789) {
        g_frequency = f;
        g_counter = counter;
        ttime_global_init();
    }
    plat_os_ops ops_{};
};

TEST_F(TTimeClock, FrequencyBecomesDivisorOrMultiplier) {
    const struct {
        uint64_t freq;
        uint32_t rate;
        uint64_t counts;   // counter values after init ...
        uint32_t ticks;    // ... and the ticks they make
    } cases[] = {
        {3579545, 50416, 71, 1},         // divisor 71
        {3579545, 50416, 70, 0},
        {1000000000, 50000, 20000, 1},   // divisor 20,000
        {1000, 50000, 1, 50},            // multiplier 50
        {30000, 60000, 1, 2},            // 50,000 / 30,000 = 1, raised to 2
        {50000, 50000, 3, 3},
        {0, 50000, 1, 50000},            // a broken counter still gives a clock
    };
    for (auto c : cases) {
        init_at(c.freq);
        EXPECT_EQ(ttime_ticks_per_second(), c.rate) << c.freq;
        EXPECT_EQ(ttime_ticks(), 0u) << c.freq;
        g_counter += c.counts;
        EXPECT_EQ(ttime_ticks(), c.ticks) << c.freq;
    }
}

TEST_F(TTimeClock, MillisecondsAndNanosecondsCountFromInit) {
    init_at(3579545);
    EXPECT_EQ(ttime_ms(), 0u);
    EXPECT_EQ(ttime_ns(), 0u);
    g_counter += 3 * 3579545ull;
    EXPECT_EQ(ttime_ms(), 3000u);
    EXPECT_EQ(ttime_ns(), 3000000000ull);
    // A year on a nanosecond counter: the products need more than 64 bits.
    init_at(1000000000);
    const uint64_t year_s = 365ull * 24 * 3600;
    g_counter += year_s * 1000000000ull + 7;
    EXPECT_EQ(ttime_ns(), year_s * 1000000000ull + 7);
    EXPECT_EQ(ttime_ms(), uint32_t(year_s * 1000));  // wraps at 2^32 ms
}

// Global init runs again in every pass of the program: on the same counter
// the clocks run on; a different counter starts them again.
TEST_F(TTimeClock, InitAgainKeepsTheTimeLineOfTheSameCounter) {
    init_at(1000000000, 1000);
    g_counter += 5000000000ull;
    ttime_global_init();
    EXPECT_EQ(ttime_ms(), 5000u);
    EXPECT_EQ(ttime_ticks(), 250000u);
    init_at(1000, 77);
    EXPECT_EQ(ttime_ms(), 0u);
    EXPECT_EQ(ttime_ticks_per_second(), 50000u);
}

// The milliseconds must not jump when the 32-bit ticks wrap (after about
// 23.9 hours at 50,000 ticks a second).
TEST_F(TTimeClock, MillisecondsRunOnAcrossTheTickWrap) {
    init_at(1000000000, 0);
    const uint64_t wrap_ns = (1ull << 32) * 20000;  // 2^32 ticks
    g_counter = wrap_ns - 1000000000ull;
    uint32_t before_ms = ttime_ms();
    uint32_t before_ticks = ttime_ticks();
    g_counter = wrap_ns + 1000000000ull;
    EXPECT_EQ(uint32_t(ttime_ms() - before_ms), 2000u);
    EXPECT_EQ(uint32_t(ttime_ticks() - before_ticks), 100000u);
}

TEST_F(TTimeClock, WallClockFieldsAndMonthNames) {
    setenv("TZ", "UTC", 1);
    tzset();
    g_wall_ns = 1797336000ull * 1000000000ull + 999;  // 2026-12-15 12:00:00 UTC
    EXPECT_EQ(ttime_seconds_since_1970(), 1797336000ull);
    EXPECT_EQ(ttime_year(), 2026);
    EXPECT_EQ(ttime_month(), 12);
    EXPECT_EQ(ttime_day(), 15);
    EXPECT_EQ(ttime_hours(), 12);
    EXPECT_EQ(ttime_minutes(), 0);
    EXPECT_EQ(ttime_seconds(), 0);
    EXPECT_STREQ(ttime_month_name(), "dec");

    const char* names[] = {"", "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec", ""};
    for (int m = 0; m <= 13; m++) EXPECT_STREQ(ttime_month_name_of(m), names[m]) << m;
    EXPECT_STREQ(ttime_month_name_of(-1), "");

    g_wall_ns = 0;  // unreadable clock
    EXPECT_EQ(ttime_seconds_since_1970(), 0u);
    EXPECT_STREQ(ttime_month_name(), "");
    unsetenv("TZ");
    tzset();
}

TEST(TTime, RealClockAdvances) {
    ttime_global_init();
    EXPECT_EQ(ttime_ticks_per_second(), 50000u);
    uint32_t ms0 = ttime_ms();
    uint32_t t0 = ttime_ticks();
    uint64_t ns0 = ttime_ns();
    ttime_sleep(20);
    EXPECT_GE(ttime_ms() - ms0, 15u);
    EXPECT_GE(ttime_ticks() - t0, 750u);
    EXPECT_GE(ttime_ns() - ns0, 15000000ull);
    EXPECT_GT(ttime_seconds_since_1970(), 1600000000ull);
    EXPECT_GE(ttime_year(), 2020);
}

}  // namespace
