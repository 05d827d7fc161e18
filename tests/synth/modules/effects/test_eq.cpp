/*
 * Compares the three-band equaliser with an integer model, eq_ref, stepped over the same samples,
 * and requires exact equality. The other tests check behaviour: the delay at default gains, the
 * band split by RMS, the length of the tail and the switch to one channel. Module and model both
 * carry state from block to block, so the order of inputs matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fxrig.h"
#include "synth/modules/effects/tembra_effects.h"

namespace {

enum { LOW, MIDDLE, HIGH, CHANNELS };

// The three-band split with 64-bit products, from the documented steps.
struct eq_ref {
    // Two cascades of four one-pole low-passes, with g1 and g5 in units of 1/32768. The larger g5
    // makes b follow the input faster than a.
    int32_t g1, g5, a[4] = {}, b[4] = {}, h[3] = {};
    int16_t step(int16_t x, int lo, int mi, int hi) {
        // The shift rounds down. An impulse of 4096 arrives doubled as 8192, so with g = 4668 a
        // pole at 0 moves to 4668 * 8192 / 32768 = 1167.
        auto pole = [](int32_t& y, int32_t g, int32_t in) { y += int32_t((int64_t(g) * (in - y)) >> 15); };
        int32_t u = 2 * x;
        pole(b[0], g5, u);
        pole(a[0], g1, u);
        // Ascending order lets a stage see its predecessor's value from this same frame;
        // descending order would add a frame of delay per stage.
        for (int j = 1; j < 4; j++) {
            pole(b[j], g5, b[j - 1]);
            pole(a[j], g1, a[j - 1]);
        }
        // With the three gains at 256 the bands add up to h[2] * 256. h[2] is read before the
        // shift below, so it is the input of three frames ago.
        int32_t acc = a[3] * lo + (b[3] - a[3]) * mi + (h[2] - b[3]) * hi;
        h[2] = h[1];
        h[1] = h[0];
        h[0] = u;
        // The division truncates towards zero, and the shift undoes the doubling but rounds down.
        // A single shift by 9 would turn -255 into -1 instead of 0.
        return int16_t((acc / 256) >> 1);
    }
};

std::vector<int16_t> sine(int n, double hz, int rate, double amp, int from = 0) {
    std::vector<int16_t> s;
    for (int i = from; i < from + n; i++) s.push_back(int16_t(std::lround(amp * std::sin(2 * std::numbers::pi * hz * i / rate))));
    return s;
}

// Coefficients 4668 / 23343 at 44100 Hz and 4289 / 21446 at 48000 Hz,
// shown through the exact response to an impulse, a sine and a full-scale
// square (whose pole steps overflow 32-bit products).
TEST(Eq, GoldenResponses) {
    struct eq_case {
        int rate, g1, g5;
        int lo, mi, hi;
    };
    const eq_case cases[] = {
        {44100, 4668, 23343, 512, 0, 0},  {44100, 4668, 23343, 0, 512, 0}, {44100, 4668, 23343, 100, 300, 400},
        {48000, 4289, 21446, 512, 0, 0},  {48000, 4289, 21446, 0, 256, 0},
    };
    for (const eq_case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.rate << " " << k.lo << "/" << k.mi << "/" << k.hi);
        fx::rig r(tembra_eq, k.rate);
        r.set(LOW, k.lo);
        r.set(MIDDLE, k.mi);
        r.set(HIGH, k.hi);
        // One model per rig, kept across the three inputs, because the module's poles are not
        // reset between them either.
        eq_ref ref{k.g1, k.g5};
        const int n = r.block();
        std::vector<int16_t> impulse(size_t(n), 0);
        impulse[0] = 4096;
        std::vector<int16_t> square;
        for (int i = 0; i < n; i++) square.push_back(i / 7 % 2 ? 32767 : -32768);
        for (const auto& in : {impulse, sine(n, 700, k.rate, 3000), square}) {
            r.input_both(in);
            ASSERT_EQ(r.render(), 1);
            std::vector<int16_t> want;
            for (int16_t x : in) want.push_back(ref.step(x, k.lo, k.mi, k.hi));
            ASSERT_EQ(r.out(0), want);
        }
    }
}

TEST(Eq, UnityIsAThreeFrameDelayAndZeroIsSilence) {
    fx::rig r(tembra_eq);
    std::vector<int16_t> in;
    for (int i = 0; i < r.block(); i++) in.push_back(int16_t((i * 7919) % 16001 - 8000));
    r.input_both(in);
    ASSERT_EQ(r.render(), 1);
    std::vector<int16_t> want = {0, 0, 0};
    want.insert(want.end(), in.begin(), in.end() - 3);
    EXPECT_EQ(r.out(1), want);

    for (int c : {LOW, MIDDLE, HIGH}) r.set(c, 0);
    EXPECT_EQ(r.render(), 1);
    EXPECT_EQ(r.out(0), fx::constant(r.block(), 0));
}

double rms(const std::vector<int16_t>& v, size_t from) {
    double s = 0;
    for (size_t i = from; i < v.size(); i++) s += double(v[i]) * v[i];
    return std::sqrt(s / double(v.size() - from));
}

TEST(Eq, LowBandDoublesOnlyLowContent) {
    for (auto [hz, gain] : {std::pair{200.0, 2.0}, std::pair{8000.0, 0.0}}) {
        fx::rig r(tembra_eq);
        r.set(LOW, 512);
        r.set(MIDDLE, 0);
        r.set(HIGH, 0);
        std::vector<int16_t> out;
        for (int b = 0; b < 6; b++) {
            // The offset keeps the sine's phase continuous across blocks; only the sixth block is
            // measured, after the filters have settled.
            r.input_both(sine(r.block(), hz, 44100, 1000, b * r.block()));
            r.render();
            if (b == 5) out = r.out(0);
        }
        EXPECT_NEAR(rms(out, 0) / (1000 / std::sqrt(2.0)), gain, 0.15) << hz;
    }
}

TEST(Eq, OneSecondTailMonoAndClean) {
    fx::rig r(tembra_eq);
    r.input_both(fx::constant(r.block(), 1000));
    r.render();
    r.silence();
    // The limit of 100 ends the loop even if the module never goes idle.
    int ones = 0;
    while (r.render() == 1 && ones < 100) ones++;
    EXPECT_EQ(ones, 50) << "44100 frames";

    r.input_both(fx::constant(r.block(), 1000));
    r.render();
    r.cmd(TEMBRA_CMD_CLEAN);
    r.silence();
    EXPECT_EQ(r.render(), 0);

    r.set(CHANNELS, 1);
    r.input_both(fx::constant(r.block(), 1000));
    r.render();
    EXPECT_EQ(r.m()->out_channels, 1);
    EXPECT_EQ(r.m()->in_channels, 1);
}

}  // namespace
