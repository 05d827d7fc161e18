// What the effect windows read while the render writes: Filter Pro's
// coefficients and the Compressor's histories, read on another thread as
// the windows read them (run under the thread sanitizer as well).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "fxrig.h"
#include "synth/modules/effects/tembra_effects.h"

namespace {

// A second thread renders while this one polls the coefficient view, so reads overlap with
// redesigns; after the join, the settled result is checked once.
TEST(EffectWindowData, FilterProCoefficientsAreReadWhileTheRenderDesigns) {
    fx::rig r(tembra_filter_pro);
    r.input_both(fx::constant(r.block(), 1000));
    std::atomic<bool> done{false};
    std::thread render([&] {
        for (int i = 0; i < 300; i++) {
            // Sweeps from 200 to 14900 and repeats every 50 blocks; the last block (i = 299)
            // leaves 14900, so the final 10 Hz check lies far below the cutoff.
            r.set(2, 200 + (i % 50) * 300);  // Freq moves every block
            r.render();
        }
        done = true;
    });
    while (!done) {
        filter_pro_view s{};
        ASSERT_TRUE(tembra_filter_pro_view(r.slot, r.net, &s));
        // A zero rate is tolerated only while the render runs; after the join it must be 44100.
        if (s.rate) {
            EXPECT_EQ(s.rate, 44100);
            EXPECT_TRUE(std::isfinite(filter_pro_response(&s, 1000)));
        }
    }
    render.join();
    filter_pro_view s{};
    ASSERT_TRUE(tembra_filter_pro_view(r.slot, r.net, &s));
    EXPECT_EQ(s.rate, 44100);
    EXPECT_NEAR(filter_pro_response(&s, 10), 1.0, 0.01) << "a low-pass passes 10 Hz";
}

TEST(EffectWindowData, CompressorHistoryIsReadWhileTheRenderWritesIt) {
    fx::rig r(tembra_compressor);
    const int src = r.source(0);
    r.source_out(src, 0, fx::constant(r.block(), 3000));
    r.source_out(src, 1, fx::constant(r.block(), 3000));
    for (int c = 0; c < 2; c++) r.m()->in_start[c] = 0;
    std::atomic<bool> done{false};
    std::thread render([&] {
        for (int i = 0; i < 200; i++) r.render();
        done = true;
    });
    const uint8_t* level = tembra_compressor_history(r.slot, r.net, 0);
    // The pointer is fetched once and used until the end, so the history buffer must stay in place
    // during rendering.
    ASSERT_NE(level, nullptr);
    while (!done) {
        const int32_t pos = tembra_compressor_history_pos(r.slot, r.net);
        ASSERT_GE(pos, 0);
        ASSERT_LT(pos, 2048);
        // The entry just before pos in the 2048-entry ring; pos 0 wraps to 2047.
        const int i = (pos + 2047) & 2047;
        (void)std::atomic_ref<uint8_t>(const_cast<uint8_t&>(level[i])).load(std::memory_order_relaxed);
    }
    render.join();
    const int32_t pos = tembra_compressor_history_pos(r.slot, r.net);
    EXPECT_GT(pos, 0) << "a millisecond step writes an entry";
    // Integer division gives 93. The plain read is fine here because the join orders the render's
    // writes before it.
    EXPECT_EQ(level[(pos + 2047) & 2047], 3000 / 32) << "the level of the last step";
}

}  // namespace
