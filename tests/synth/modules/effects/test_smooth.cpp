/*
 * Checks the smoothing effect against a small fixed-point follower written out here. Each golden
 * case sets controllers on a fresh rig, renders one input and compares channel 0 with follow(),
 * whose rise and fall numbers come from linear_step() or lp_coef(). The level v has 15 fractional
 * bits and starts at 0 for each case. Later tests cover controller events, when render() returns 0
 * after silence, and steps too large for 32 bits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fxrig.h"
#include "synth/modules/effects/tembra_effects.h"

namespace {

enum { RISE, FALL, FALL_IS_RISE, SCALE, MODE, CHANNELS };

// 134217728 is 4096 * 32768, so a rate value of 1 moves the level by 4096 sample steps per second.
// For 5000 at 44100 Hz that is 15217429, about 464.4 sample steps per frame.
int32_t linear_step(float rate_value, int rate) { return int32_t(((1.0f / float(rate)) * 134217728.0f) * rate_value); }
// The share of the old level kept per frame, exp(-2 pi f / rate) in units of 1/32768. For 5000 at
// 44100 Hz it is about 0.49, or 16071; a value of 32768 freezes the level.
int32_t lp_coef(float rate_value, int rate) {
    float k = (1.0f / float(rate)) * float(-2.0 * std::numbers::pi);
    return int32_t(float(std::exp(double(k * rate_value))) * 32768.0f);
}

// The follower for a run of input samples (linear or LP with input).
std::vector<int16_t> follow(int64_t& v, const std::vector<int16_t>& in, bool lp, int32_t rise, int32_t fall) {
    std::vector<int16_t> out;
    for (int16_t x : in) {
        // The target is scaled like v. In LP mode a level times a coefficient can reach about
        // 2^45, so the sums need 64 bits.
        int64_t t = int64_t(x) * 32768;
        if (!lp)
            v = t > v ? std::min(v + rise, t) : std::max(v - fall, t);
        else
            v = (v * (t > v ? rise : fall) + t * (32768 - (t > v ? rise : fall))) / 32768;
        // Division truncates towards zero; a right shift would turn a small negative remainder
        // into -1.
        out.push_back(int16_t(v / 32768));
    }
    return out;
}

TEST(Smooth, LinearSlewAndLowPassGolden) {
    EXPECT_EQ(linear_step(5000, 44100), 15217429);
    EXPECT_NEAR(lp_coef(5000, 44100), 16071, 2);
    struct smooth_case {
        const char* what;
        std::vector<std::pair<int, int32_t>> ctls;
        bool lp;
        int32_t rise, fall;
    };
    // Where FALL_IS_RISE is left alone, the expected fall equals the rise, so rise 0 stops both
    // directions.
    const smooth_case cases[] = {
        {"linear, defaults", {}, false, linear_step(5000, 44100), linear_step(5000, 44100)},
        {"linear, own fall", {{FALL_IS_RISE, 0}, {FALL, 1000}}, false, linear_step(5000, 44100), linear_step(1000, 44100)},
        {"linear, scale 250", {{SCALE, 250}}, false, linear_step(5000.0f * 250 * 0.01f, 44100), linear_step(5000 * (250 * 0.01f), 44100)},
        {"linear, scale 0: slowest", {{SCALE, 0}}, false, 1, 1},
        {"linear, rise 0 never moves", {{RISE, 0}}, false, 0, 0},
        {"linear, rise 0, fall 5000", {{RISE, 0}, {FALL_IS_RISE, 0}}, false, 0, linear_step(5000, 44100)},
        {"LP, defaults", {{MODE, 1}}, true, lp_coef(5000, 44100), lp_coef(5000, 44100)},
        {"LP, own fall", {{MODE, 1}, {FALL_IS_RISE, 0}, {FALL, 300}}, true, lp_coef(5000, 44100), lp_coef(300, 44100)},
        {"LP, scale 0 freezes", {{MODE, 1}, {SCALE, 0}}, true, 32768, 32768},
    };
    std::vector<int16_t> in;
    for (int i = 0; i < 64; i++) in.push_back(int16_t(i < 20 ? 4096 : i < 40 ? -3000 : 100));
    for (const smooth_case& k : cases) {
        SCOPED_TRACE(k.what);
        fx::rig r(tembra_smooth);
        for (auto [c, v] : k.ctls) r.set(c, v);
        r.cmd(TEMBRA_CMD_SETUP_FINISHED);
        r.input_both(in);
        ASSERT_EQ(r.render(0, 64), 1);
        int64_t v = 0;
        EXPECT_EQ(r.out(0, 0, 64), follow(v, in, k.lp, k.rise, k.fall));
    }
    // A jump to full scale takes 9 frames at the default rise.
    fx::rig r(tembra_smooth);
    r.input_both(fx::constant(12, 4096));
    r.render(0, 12);
    // Frame 8 stands at 8 * 15217429 / 32768 = 3715; the ninth step would overshoot and is held at
    // the target.
    EXPECT_EQ(r.out(0, 7, 3), (std::vector<int16_t>{3715, 4096, 4096}));
}

TEST(Smooth, ControllerEventsApplyAtOnce) {
    fx::rig r(tembra_smooth);
    EXPECT_EQ(r.send(MODE, 1), 1);
    EXPECT_EQ(r.get(MODE), 1);
    EXPECT_EQ(r.send(RISE, 16384), 1);
    EXPECT_EQ(r.get(RISE), 16384);
    r.input_both(fx::constant(4, 4096));
    r.render(0, 4);
    int64_t v = 0;
    // The constant input stays above the level for all four frames, so the fall value 0 is not
    // used.
    EXPECT_EQ(r.out(0, 0, 4), follow(v, fx::constant(4, 4096), true, lp_coef(16384, 44100), 0));
    // Channels: stored by the network, applied at the next render.
    EXPECT_EQ(r.send(CHANNELS, 1), 0);
    EXPECT_EQ(r.get(CHANNELS), 1);
    r.render(0, 4);
    EXPECT_EQ(r.m()->out_channels, 1);
    EXPECT_EQ(r.m()->in_channels, 1);
}

TEST(Smooth, DecaysThenSettles) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        fx::rig r(tembra_smooth);
        r.set(MODE, mode);
        r.cmd(TEMBRA_CMD_SETUP_FINISHED);
        r.silence();
        EXPECT_EQ(r.render(), 0) << "settled from the start";
        r.input_both(fx::constant(r.block(), -2000));
        r.render();
        r.silence();
        EXPECT_EQ(r.render(), 1) << "decay towards zero";
        EXPECT_EQ(r.out(0).back(), 0);
        EXPECT_LT(r.out(0)[0], 0);
        EXPECT_EQ(r.render(), 0);
    }
    // Stereo: either channel at zero settles the module.
    fx::rig r(tembra_smooth);
    r.input(0, fx::constant(r.block(), 0));
    r.input(1, fx::constant(r.block(), 4096));
    r.render();
    r.silence();
    EXPECT_EQ(r.render(), 0);
}

TEST(Smooth, LargeStepsAtLowRates) {
    // 32768 x 400 % at 8000 Hz: the step is beyond 32 bits.
    fx::rig r(tembra_smooth, 8000);
    // The step is 134217728 / 8000 * 32768 * 4, about 2199023255, past the int32 limit of
    // 2147483647, so linear_step() cannot supply it. It is worth 67108 sample steps, more than the
    // widest jump here (65535), so the output must equal the input.
    r.set(RISE, 32768);
    r.set(SCALE, 400);
    r.cmd(TEMBRA_CMD_SETUP_FINISHED);
    r.input_both({4096, -4096, 32767, -32768});
    r.render(0, 4);
    EXPECT_EQ(r.out(0, 0, 4), (std::vector<int16_t>{4096, -4096, 32767, -32768}));
}

}  // namespace
