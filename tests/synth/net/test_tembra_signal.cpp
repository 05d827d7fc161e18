/*
 * Feeds small synthetic signals to audio helpers and checks samples, return codes and the state
 * they leave: a DC filter, a volume and pan output stage, envelope curves and restarts, and curve
 * transfers to a module. The filter and the output stage carry state between blocks, so several
 * tests judge a second call by what the first one left. The output stage returns 1 for sound and 2
 * for silence, while 1 from the filter means nothing was written.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "spy.h"
#include "synth/net/tembra_signal.h"

namespace {

TEST(DcFilter, RemovesAConstantThenWritesHalfASecondOfTail) {
    tembra_dc_filter_state s;
    tembra_dc_filter_init(&s, 44100);
    EXPECT_EQ(s.k, int32_t(float(31.41592653589793 / 44100) * 32768.0));
    EXPECT_EQ(s.tail, 22050);
    std::vector<int16_t> in(44100, 1000), out(44100);
    EXPECT_EQ(tembra_dc_filter(&s, 0, in.data(), out.data(), 44100), 0);
    EXPECT_GT(out[0], 900);
    EXPECT_LT(std::abs(out[44099]), 20);  // settled toward 0
    EXPECT_LT(std::abs(out[44099]), std::abs(out[4410]));

    // The input stops: a tail for rate / 2 frames, then nothing.
    int written = 0;
    // Fifty blocks of 441 make up the 22050-frame tail; the limit of 100 ends the loop even if the
    // filter never returns 1.
    for (int block = 0; block < 100; block++) {
        std::vector<int16_t> o(441, 12345);
        if (tembra_dc_filter(&s, 0, nullptr, o.data(), 441) == 1) {
            EXPECT_EQ(o[0], 12345);  // not written
            break;
        }
        written += 441;
    }
    EXPECT_EQ(written, 22050);
    // A reset filter has no tail; the other channel was never fed.
    tembra_dc_filter_reset(&s);
    std::vector<int16_t> o(10);
    EXPECT_EQ(tembra_dc_filter(&s, 0, nullptr, o.data(), 10), 1);
}

class OutStage : public ::testing::Test {
protected:
    std::vector<int16_t> l = std::vector<int16_t>(200), r = std::vector<int16_t>(200);
    // Raw pointers into l and r: assign(200, ...) keeps their storage, but growing either vector
    // would leave these dangling.
    int16_t* outs[2] = {l.data(), r.data()};
    std::vector<int16_t> src = std::vector<int16_t>(200);
    tembra_out_ramp ramp{};
    tembra_ramp_coefs coefs{2048, 32768 - 2048};
    void SetUp() override {
        for (int i = 0; i < 200; i++) src[i] = int16_t(i * 37 - 3000);
    }
    int run(int mode, int volume, int pan, int frames = 100, int to_end = 100, int rate = 44100) {
        return tembra_volume_pan_out(mode, outs, 2, 0, to_end, src.data(), nullptr, frames, volume, pan, &ramp, &coefs,
                                     rate);
    }
};

TEST_F(OutStage, SteadyUnityGainCopiesExactly) {
    // Starts the gain at its target; a zeroed ramp would otherwise climb from 0 and the copy would
    // not be exact.
    ramp.jump = 1;
    EXPECT_EQ(run(0, 32768, 0x8000), 1);
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(l[i], src[i]);
        ASSERT_EQ(r[i], src[i]);
    }
    // Add mode adds; write mode zeroes up to the frames-to-end count.
    EXPECT_EQ(run(1, 32768, 0x8000), 1);
    EXPECT_EQ(l[10], int16_t(2 * src[10]));
    l.assign(200, 5);
    run(0, 32768, 0x8000, 50, 120);
    EXPECT_EQ(l[49], src[49]);
    EXPECT_EQ(l[50], 0);
    EXPECT_EQ(l[119], 0);
    EXPECT_EQ(l[120], 5);
}

TEST_F(OutStage, PanningSetsChannelGains) {
    struct Case {
        int pan;
        int left_num, right_num;  // gain as a fraction of 2
    } cases[] = {{0x8000, 2, 2}, {0xC000, 1, 2}, {0x10000, 0, 2}, {0x4000, 2, 1}, {0, 2, 0}, {-5, 2, 0}};
    for (const Case& c : cases) {
        ramp = tembra_out_ramp{};
        ramp.jump = 1;
        run(0, 32768, c.pan);
        // Integer division drops the fraction toward zero: src[7] is -2741, so half gain gives
        // -1370, where a right shift would give -1371.
        EXPECT_EQ(l[7], int16_t(src[7] * (8192 * c.left_num / 2) / 8192)) << c.pan;
        EXPECT_EQ(r[7], int16_t(src[7] * (8192 * c.right_num / 2) / 8192)) << c.pan;
    }
    ramp = tembra_out_ramp{};
    ramp.jump = 1;
    EXPECT_EQ(run(0, 0, 0x8000), 2);  // silence written
}

TEST_F(OutStage, GainGlidesTowardTheTarget) {
    // Puts the gain at 0, so the next call, made without setting jump again, has to climb from
    // silence.
    ramp.jump = 1;
    run(0, 0, 0x8000);
    EXPECT_EQ(run(0, 32768, 0x8000), 1);
    EXPECT_GT(std::abs(l[99]), 0);
    EXPECT_LT(std::abs(l[1]), std::abs(src[1]));
    EXPECT_GT(ramp.gain[0], 0);
    EXPECT_LE(ramp.gain[0], 32768);
    int32_t prev = ramp.gain[0];
    run(0, 32768, 0x8000);
    EXPECT_GE(ramp.gain[0], prev);
}

TEST_F(OutStage, DeclickCrossfadeLengthFollowsTheRate) {
    for (int rate : {44100, 22050, 88200}) {
        ramp = tembra_out_ramp{};
        ramp.jump = 1;
        src.assign(200, 1000);
        run(0, 32768, 0x8000, 100, 100, rate);
        // With a silent source only the old level of 1000 still sounds, so counting nonzero
        // samples measures the fade: steps of 1024, 2048 and 512 give 32, 16 and 64 frames, all
        // within the block.
        src.assign(200, 0);
        ramp.declick = 1;
        run(0, 32768, 0x8000, 100, 100, rate);
        int len = 0;
        while (len < 100 && l[len] != 0) len++;
        // The level falls by 45158400 / rate per frame from 32768.
        EXPECT_EQ(len, (32768 + 45158400 / rate - 1) / (45158400 / rate)) << rate;
        EXPECT_EQ(ramp.xfade_level, 0);
    }
}

TEST(Curves, InverseShapes) {
    // Curve 1 is a scaled square root: sqrt(8192 * 32768) is 16384. For 0x7FFF, curve 8 keeps only
    // the top bit and curve 11 the top four.
    struct Case {
        int32_t level;
        int curve;
        int32_t expected;
        int32_t tolerance;
    } cases[] = {
        {32768, 0, 32768, 0}, {32768, 1, 32768, 0}, {32768, 2, 32768, 0}, {8192, 1, 16384, 0},
        {16384, 5, 16384, 2}, {0, 5, 0, 0},         {32768, 5, 32768, 1}, {16384, 3, 32768 - 23170, 1},
        {0, 4, 0, 0},         {5, 6, 1, 0},         {0, 6, 0, 0},         {1000, 7, 31, 0},
        {0x7FFF, 8, 0x4000, 0}, {0x7FFF, 11, 0x7800, 0}, {100, 12, 100, 0},
        {-50, 1, 0, 0},       {40000, 2, 32768, 0},  // clamped into 0..32768
    };
    for (const Case& c : cases)
        EXPECT_NEAR(tembra_curve_value(c.level, c.curve), c.expected, c.tolerance) << c.level << " " << c.curve;
}

TEST(Curves, EnvelopeRestart) {
    // Level 2048 scales by 8 to 16384, and positions are held shifted left by 15, so a stage ends
    // at 32768 << 15, or 0x40000000.
    tembra_env_state e{};
    e.level = 2048;
    e.smooth = 1;
    e.first_len = 100;
    e.value = 77;
    tembra_env_reset(&e);
    EXPECT_EQ(e.start_level, 16384 << 15);
    EXPECT_EQ(e.stage, 0);
    EXPECT_EQ(e.stage_end, 0x40000000);
    EXPECT_EQ(e.value, 77);
    EXPECT_EQ(e.trigger[0], 1);

    // Here the level becomes a position on the first stage's curve: 16384 maps to about 23170,
    // whose square over 32768 is 16384 again, so the restart continues from the level already
    // reached.
    e.smooth = 2;
    e.first_curve = 1;
    tembra_env_reset(&e);
    EXPECT_EQ(e.start_pos, tembra_curve_value(16384, 1) << 15);
    // A negative level never reaches a square root.
    e.level = -3000;
    tembra_env_reset(&e);
    EXPECT_EQ(e.start_pos, 0);

    // With smooth at 0 the old value and counter are dropped, and a first length of 0 sends the
    // restart straight to stage 1.
    e = tembra_env_state{};
    e.first_value = 9;
    e.value = 1;
    e.counter = 5;
    tembra_env_reset(&e);
    EXPECT_EQ(e.value, 9);
    EXPECT_EQ(e.counter, 0);
    EXPECT_EQ(e.start_pos, 0x40000000);  // no first stage
    EXPECT_EQ(e.stage, 1);
}

TEST(Curves, ModuleCurveCommands) {
    spy::reset();
    tembra_net* net = spy::new_net();
    int s = tembra_add_module(-1, spy::handler<0>, "W", 0, 0, 0, 0, 125, 6, net);
    spy::cfg(0).answer = 257;
    int16_t points[257];
    spy::log().clear();
    EXPECT_EQ(tembra_module_curve(s, 1, points, 257, 1, net), 257);
    EXPECT_EQ(tembra_module_curve(s, 1, points, 257, 0, net), 257);
    // A null buffer gives 0 without reaching the handler, hence two log entries for three calls.
    EXPECT_EQ(tembra_module_curve(s, 1, nullptr, 257, 0, net), 0);
    ASSERT_EQ(spy::log().size(), 2u);
    EXPECT_EQ(spy::log()[0].cmd, TEMBRA_CMD_WRITE_CURVE);
    EXPECT_EQ(spy::log()[0].offset, 257);
    EXPECT_EQ(spy::log()[1].cmd, TEMBRA_CMD_READ_CURVE);
    EXPECT_EQ(net->cmd_counter, 1);  // writes count as changes
    tembra_close(net);
}

}  // namespace
