/*
 * Runs the Distortion on short inputs and compares exact output samples. A table covers the
 * curves, bit depth and volume as input and output pairs; separate tests cover the sine curve,
 * which is worked out again from the shared table, the noise, which is replayed from a known
 * generator state, and sample-and-hold, where ramps show which frame each output came from. Return
 * values of render are checked along with the samples.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fxrig.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/net/tembra_tables.h"

namespace {

// Controller indexes in the module's order; the curve names in the next enum are values for TYPE.
enum { VOLUME, TYPE, POWER, BITS, FREQ, NOISE };
enum { CLIP, FOLD, FOLD2, FOLD3, OVERFLOW, OVERFLOW2, SATFOLD, SATSIN, SAT3, SAT4, SAT5 };
constexpr uint32_t k_old = 0x02010001;

// Each io pair is an input sample and the output expected for it under these controllers and this
// base version. With Power 128 an input of 3000 exceeds t = 2048 by 952: folding gives 1096, and
// the gain of 2 makes it 2192, while overflow gives 3000 - 4096 = -1096, so -2192. In the
// saturation rows Power is a mix: 128 gives the mean of 2048 and 2816, 2432. Bit depth 8 rounds
// down to steps of 32, so -100 becomes -128.
struct curve_case {
    const char* what;
    std::vector<std::pair<int, int32_t>> ctls;
    uint32_t base;
    fx::io_pairs io;
};

// Power p: threshold t = (256 - min(p, 255)) * 16, gain a = Q / t.
// Power 128: t = 2048, a = 512; Power 255: t = 16, a = 65536.
const curve_case k_curves[] = {
    {"power 0 skips the curve", {{TYPE, OVERFLOW2}}, fx::k_new, {{2048, 2048}, {-32768, -32768}}},
    {"clipping, power 1", {{POWER, 1}, {TYPE, CLIP}}, fx::k_new, {{0, 0}, {100, 100}, {4000, 4015}, {4080, 4095}, {4097, 4095}, {-32768, -4095}}},
    {"clipping, power 255 near square", {{POWER, 255}}, fx::k_new, {{16, 4096}, {10, 2560}, {-100, -4096}, {0, 0}}},
    {"clipping, power 1, old gain", {{POWER, 1}}, k_old, {{100, 100}, {4080, 4080}, {-4096, -4080}}},
    {"foldback", {{POWER, 128}, {TYPE, FOLD}}, fx::k_new, {{1000, 2000}, {3000, 2192}, {-3000, -2192}, {7000, -2384}}},
    {"foldback2", {{POWER, 128}, {TYPE, FOLD2}}, fx::k_new, {{1000, 2000}, {3000, 2192}, {-3000, -2192}, {5000, 1808}}},
    {"foldback3", {{POWER, 128}, {TYPE, FOLD3}}, fx::k_new, {{3000, 2192}, {-1000, -2000}, {0, 0}}},
    {"overflow", {{POWER, 128}, {TYPE, OVERFLOW}}, fx::k_new, {{3000, -2192}, {100, 200}, {-1000, -2000}}},
    {"overflow2", {{POWER, 128}, {TYPE, OVERFLOW2}}, fx::k_new, {{2048, -4096}, {100, 200}, {-2048, -4096}, {3000, -2192}}},
    {"saturation+foldback", {{POWER, 256}, {TYPE, SATFOLD}}, fx::k_new, {{4096, 4096}, {2048, 2816}, {-2048, -2816}}},
    {"saturation+foldback half mix", {{POWER, 128}, {TYPE, SATFOLD}}, fx::k_new, {{2048, 2432}}},
    {"saturation3", {{POWER, 256}, {TYPE, SAT3}}, fx::k_new, {{-5000, -4096}, {2048, 3840}, {-2048, -3840}, {5000, 4096}, {0, 0}}},
    {"saturation4", {{POWER, 256}, {TYPE, SAT4}}, fx::k_new, {{4096, 3666}, {-4096, -3666}, {0, 0}}},
    {"saturation5", {{POWER, 256}, {TYPE, SAT5}}, fx::k_new, {{4096, 3276}, {-4096, -3276}, {0, 0}}},
    {"bit depth 1", {{BITS, 1}}, fx::k_new, {{100, 0}, {-100, -4096}, {4095, 0}, {-1, -4096}}},
    {"bit depth 8", {{BITS, 8}}, fx::k_new, {{100, 96}, {-100, -128}}},
    {"bit depth 0 from a file counts as 1", {{BITS, 0}}, fx::k_new, {{100, 0}, {-100, -4096}}},
    {"bit depth 40 counts as 16", {{BITS, 40}}, fx::k_new, {{101, 101}}},
    {"volume 64 halves", {{VOLUME, 64}}, fx::k_new, {{1001, 500}, {-1001, -500}}},
};

TEST(Distortion, CurvesTable) {
    for (const curve_case& k : k_curves) {
        SCOPED_TRACE(k.what);
        fx::rig r(tembra_distortion, 44100, k.base);
        for (auto [c, v] : k.ctls) r.set(c, v);
        fx::expect_io(r, k.io);
    }
}

TEST(Distortion, SineCurveInterpolatesTheTable) {
    const auto* sine = static_cast<const int16_t*>(tembra_get_sine_table(2, 1, 9, 4096));
    fx::rig r(tembra_distortion);
    r.set(POWER, 256);
    r.set(TYPE, SATSIN);
    // The first two inputs hit table entries exactly (324 x 4096 = 81 x 16384), the negative one
    // wrapping to entry 431. The third falls between two: 32400 gives index 1 and weight 16016.
    r.input_both({4096, -4096, 100});
    r.render(0, 3);
    // v = 324 x; index v / 16384 (towards zero); weight v & 16380.
    const int16_t want[] = {sine[81], sine[(-81) & 511], int16_t((16016 * sine[2] + 368 * sine[1]) / 16384)};
    EXPECT_EQ(r.out(0, 0, 3), std::vector<int16_t>(want, want + 3));
}

TEST(Distortion, SilenceVolumeAndNoise) {
    fx::rig r(tembra_distortion);
    r.set(NOISE, 256);
    r.silence();
    r.mark();
    EXPECT_EQ(r.render(), 0) << "no tail, even with noise";
    EXPECT_EQ(r.out(0)[0], 0x5A5A);

    // Setting the generator state makes the noise predictable, so exact samples can be compared.
    uint32_t* state = tembra_distortion_noise_state(r.slot, r.net);
    ASSERT_NE(state, nullptr);
    *state = 77;
    r.input_both({1000, 0, -3000});
    ASSERT_EQ(r.render(0, 3), 1);
    uint32_t s = 77;
    std::vector<int16_t> want[2];
    // One generator serves both channels: all frames of channel 0 draw first and channel 1 carries
    // on from there. Swapping the loops would give other numbers.
    for (int c = 0; c < 2; c++)
        for (int x : {1000, 0, -3000}) {
            s = s * 1103515245u + 12345u;
            // The upper half is taken as a signed value. From state 77 the first n is -14171; 1000
            // x n >> 15 is -433, so the first sample is 567.
            int32_t n = int32_t(s) >> 16;
            want[c].push_back(int16_t(x + ((256 * ((x * n) >> 15)) >> 8)));
        }
    EXPECT_EQ(r.out(0, 0, 3), want[0]);
    EXPECT_EQ(r.out(1, 0, 3), want[1]);
    EXPECT_EQ(want[0][1], 0) << "noise is proportional to the signal";

    r.set(VOLUME, 0);
    // A result of 2 goes with a span of zeros, unlike 0, where the buffer was left untouched.
    EXPECT_EQ(r.render(0, 3), 2);
    EXPECT_EQ(r.out(0, 0, 3), fx::constant(3, 0));
}

TEST(Distortion, SampleAndHold) {
    std::vector<int16_t> ramp0, ramp1;
    // No two frames share a value and the channels differ in sign, so each output tells its frame
    // and channel.
    for (int i = 0; i < 40; i++) {
        ramp0.push_back(int16_t(10 * i + 1));
        ramp1.push_back(int16_t(-10 * i - 1));
    }
    {
        // 11025 Hz at 44100: the accumulator wraps every fourth frame, on
        // the same frames for both channels; before the first wrap both
        // hold channel 0's first sample.
        fx::rig r(tembra_distortion);
        r.set(FREQ, 11025);
        r.input(0, ramp0);
        r.input(1, ramp1);
        r.render(0, 40);
        for (int i = 0; i < 40; i++) {
            // Frame of the sample being held, or -1 before the first wrap. Frames 3 to 6 give 3,
            // and frame 7 gives 7.
            int taken = i < 3 ? -1 : (i + 1) / 4 * 4 - 1;
            EXPECT_EQ(r.out(0, i, 1)[0], taken < 0 ? ramp0[0] : ramp0[size_t(taken)]) << i;
            EXPECT_EQ(r.out(1, i, 1)[0], taken < 0 ? ramp0[0] : ramp1[size_t(taken)]) << i;
        }
    }
    struct hold_case {
        int rate;
        int32_t freq;
        bool holds;
    };
    // 44100 is below the rate of 48000 and still passes every sample, as do settings at or above
    // the rate.
    for (hold_case k : {hold_case{44100, 44100, false}, hold_case{48000, 44100, false}, hold_case{44100, 0, true},
                        hold_case{22050, 30000, false}, hold_case{22050, 22050, false}}) {
        SCOPED_TRACE(testing::Message() << k.rate << " Hz, Freq " << k.freq);
        fx::rig r(tembra_distortion, k.rate);
        r.set(FREQ, k.freq);
        r.input(0, ramp0);
        r.input(1, ramp1);
        r.render(0, 40);
        // Freq 0 acts as 1 Hz: one sample held for the whole span.
        EXPECT_EQ(r.out(0, 0, 40), k.holds ? fx::constant(40, ramp0[0]) : ramp0);
    }
}

}  // namespace
