// Lines grown off the sound thread: at once on any other thread; on a
// sound thread through the worker, the render taking the grown pair with
// its samples kept and giving the old pair back, without allocating,
// freeing or waiting itself.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/runtime/tmem.h"
#include "engine/runtime/trealtime.h"
#include "support/realtime_expect.h"
#include "synth/modules/common/tembra_fx.h"

namespace {

void fill(tembra_fx_lines& l) {
    for (int c = 0; c < 2; c++)
        for (int32_t i = 0; i < l.len; i++) l.line[c][i] = int16_t(1 + i + 1000 * c);
}

// The first `kept` frames hold fill's values, the rest up to the length zero.
void expect_kept(const tembra_fx_lines& l, int32_t kept) {
    for (int c = 0; c < 2; c++)
        for (int32_t i = 0; i < l.len; i++)
            ASSERT_EQ(l.line[c][i], i < kept ? int16_t(1 + i + 1000 * c) : 0) << c << " " << i;
}

// Renders as a sound thread would, until the lines are `want` long: each
// block takes what the worker left and asks again.  False after 5 s.
bool render_until(tembra_fx_lines& l, int32_t want) {
    for (int t = 0; t < 2500; t++) {
        trealtime_mark(true);
        tembra_fx_lines_take(&l);
        const bool there = tembra_fx_lines_reserve(&l, want);
        trealtime_mark(false);
        if (there) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST(TembraFxLines, GrowAtOnceOffTheSoundThread) {
    tembra_fx_lines l;
    ASSERT_TRUE(tembra_fx_lines_init(&l));
    ASSERT_TRUE(tembra_fx_lines_reserve(&l, 100));
    EXPECT_EQ(l.len, 100);
    fill(l);
    EXPECT_TRUE(tembra_fx_lines_reserve(&l, 50)) << "long enough already";
    EXPECT_EQ(l.len, 100);
    ASSERT_TRUE(tembra_fx_lines_reserve(&l, 300));
    EXPECT_EQ(l.len, 300);
    expect_kept(l, 100);
    tembra_fx_lines_free(&l);
    EXPECT_EQ(l.line[0], nullptr);
}

TEST(TembraFxLines, OnASoundThreadTheWorkerGrowsThemAndFreesTheOldPair) {
    const uint32_t before = tmem_get_allocated_bytes();
    tembra_fx_lines a, b;
    ASSERT_TRUE(tembra_fx_lines_init(&a));
    ASSERT_TRUE(tembra_fx_lines_init(&b));  // two records share the worker
    ASSERT_TRUE(tembra_fx_lines_reserve(&a, 100));
    fill(a);
    trealtime_reset_counts();
    trealtime_mark(true);
    EXPECT_FALSE(tembra_fx_lines_reserve(&a, 44100)) << "asked, not made here";
    EXPECT_FALSE(tembra_fx_lines_reserve(&b, 1000));
    trealtime_mark(false);
    EXPECT_EQ(a.len, 100) << "the render goes on with what it has";
    ASSERT_TRUE(render_until(a, 44100));
    expect_kept(a, 100);
    ASSERT_TRUE(render_until(b, 1000));
    expect_kept(b, 0);
    // Longer again, right after a growth (the old pair may still be on its
    // way back to the worker).
    fill(a);
    ASSERT_TRUE(render_until(a, 100000));
    expect_kept(a, 44100);
    testsupport::expect_realtime_clean(trealtime_get_counts());

    // A pair grown for a record that closes before taking it is freed with
    // the record.
    trealtime_mark(true);
    EXPECT_FALSE(tembra_fx_lines_reserve(&b, 200000));
    trealtime_mark(false);
    for (int t = 0; t < 2500 && tembra_shared(b.stage).load() != TEMBRA_FX_LINES_GROWN; t++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(tembra_shared(b.stage).load(), TEMBRA_FX_LINES_GROWN);
    tembra_fx_lines_free(&b);
    tembra_fx_lines_free(&a);
    EXPECT_EQ(tmem_get_allocated_bytes(), before) << "every pair freed, the worker's too";
}

// A length the worker could not make is not asked for again (no round of
// failing allocations every block); a shorter one still is.
TEST(TembraFxLines, ALengthThatFailedIsNotAskedAgain) {
    tembra_fx_lines l;
    ASSERT_TRUE(tembra_fx_lines_init(&l));
    ASSERT_TRUE(tembra_fx_lines_reserve(&l, 100));
    tmem_set_fail_hook([](size_t size) { return size < 100000; });
    trealtime_mark(true);
    EXPECT_FALSE(tembra_fx_lines_reserve(&l, 60000));
    trealtime_mark(false);
    for (int t = 0; t < 2500 && tembra_shared(l.failed).load() == 0; t++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(tembra_shared(l.failed).load(), 60000);
    trealtime_mark(true);
    EXPECT_FALSE(tembra_fx_lines_reserve(&l, 70000));
    EXPECT_EQ(tembra_shared(l.stage).load(), TEMBRA_FX_LINES_IDLE) << "not asked";
    trealtime_mark(false);
    EXPECT_TRUE(render_until(l, 20000));
    tmem_set_fail_hook(nullptr);
    tmem_clear_first_failed_size();
    tembra_fx_lines_free(&l);
}

}  // namespace
