/*
 * Compares the DC blocker sample by sample with a small fixed-point model, then checks its return
 * values and channel counts. The model carries state from one step to the next, so it needs the
 * same samples in the same order as the module, starting from a fresh rig. The remaining tests
 * read from render's result whether the filter still has a tail.
 */
#include <gtest/gtest.h>

#include "fxrig.h"
#include "synth/modules/effects/tembra_effects.h"

namespace {

// y[i] = x[i] - x[i-1] + (1 - k/32768) y[i-1] with 15 fraction bits.
struct dc_ref {
    int32_t k, a = 0, p = 0, y = 0;
    int16_t step(int32_t x) {
        // a carries the 15 fraction bits that y drops into the next step. The sums run unsigned
        // because wrapping is defined there.
        a = int32_t(uint32_t(a) + (uint32_t(x) << 15) - uint32_t(p) - uint32_t(k) * uint32_t(y));
        y = a >> 15;
        p = int32_t(uint32_t(x) << 15);
        return int16_t(y);
    }
};

TEST(DcBlocker, ConstantDecaysAsTheFilterSays) {
    for (auto [rate, k] : {std::pair{44100, 23}, std::pair{48000, 21}}) {
        fx::rig r(tembra_dc_blocker, rate);
        dc_ref ref{k};
        int16_t at_990 = 0;
        for (int b = 0, frame = 0; b < 3; b++) {
            r.input_both(fx::constant(r.block(), 4096));
            ASSERT_EQ(r.render(), 1);
            std::vector<int16_t> want;
            for (int i = 0; i < r.block(); i++, frame++) {
                want.push_back(ref.step(4096));
                if (frame == 990) {
                    at_990 = want.back();
                }
            }
            ASSERT_EQ(r.out(0), want) << rate << " block " << b;
            ASSERT_EQ(r.out(1), want);
        }
        // At 44100 the constant has decayed for 991 steps by frame 990: 4096 x (1 - 23/32768)^991
        // is about 2043, close to half.
        if (rate == 44100) {
            EXPECT_NEAR(at_990, 2048, 60);
        }
    }
}

TEST(DcBlocker, FullScaleStepsWrapLikeTheFixedPointFormat) {
    fx::rig r(tembra_dc_blocker);
    std::vector<int16_t> in;
    for (int i = 0; i < r.block(); i++) in.push_back(i % 2 ? 32767 : -32768);
    r.input_both(in);
    r.render();
    dc_ref ref{23};
    std::vector<int16_t> want;
    // The first two steps give y = -32768 and then 32790. The state keeps 32790, while the
    // returned sample wraps to -32746.
    for (int16_t x : in) want.push_back(ref.step(x));
    EXPECT_EQ(r.out(0), want);
}

TEST(DcBlocker, SettledTailAndClean) {
    fx::rig r(tembra_dc_blocker);
    r.silence();
    r.mark();
    EXPECT_EQ(r.render(), 0) << "a new filter is settled";
    EXPECT_EQ(r.out(0)[0], 0x5A5A);

    r.input_both(fx::constant(r.block(), 1000));
    EXPECT_EQ(r.render(), 1);
    r.silence();
    // Half a second of decay (22050 frames = 25 blocks of 882), then nothing.
    int ones = 0;
    while (r.render() == 1 && ones < 100) ones++;
    EXPECT_EQ(ones, 25);

    r.input_both(fx::constant(r.block(), 1000));
    r.render();
    r.silence();
    // This silent block still returns 1, so the 0 that follows comes from the clean and not from a
    // tail that had run out.
    EXPECT_EQ(r.render(), 1);
    r.cmd(TEMBRA_CMD_CLEAN);
    EXPECT_EQ(r.render(), 0) << "clean settles the filter";
}

TEST(DcBlocker, MonoSwitchesBothChannelCounts) {
    fx::rig r(tembra_dc_blocker);
    r.set(0, 1);
    r.input_both(fx::constant(r.block(), 500));
    r.render();
    EXPECT_EQ(r.m()->out_channels, 1);
    EXPECT_EQ(r.m()->in_channels, 1);
    r.set(0, 0);
    r.render();
    EXPECT_EQ(r.m()->out_channels, 2);
    EXPECT_EQ(r.m()->in_channels, 2);
}

}  // namespace
