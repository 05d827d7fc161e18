// Sound2Ctl: input levels as controller values at its own step rate.
#include <gtest/gtest.h>

#include "ctlrig.h"
#include "synth/modules/control/tembra_control.h"

namespace {

enum { RATE, CHANNELS, ABSOLUTE, GAIN, SMOOTH, MODE, MIN, MAX, CTL };

struct S2C : ::testing::Test {
    ctl::rig r{tembra_sound2ctl};
    int t = r.target();
    void SetUp() override {
        r.set(RATE, 441);  // a step every 100 frames
        r.set(SMOOTH, 0);
        r.set(CTL, 2);
    }
    // (offset, value) sent to module x since the last call.
    std::vector<std::pair<int, int>> sent(int x = -1) {
        std::vector<std::pair<int, int>> v;
        for (const tembra_event& e : r.got(x < 0 ? t : x)) {
            EXPECT_EQ(e.arg1, 1);
            v.emplace_back(e.offset, e.arg2);
        }
        tembra_render_end(r.net);
        return v;
    }
    using sent_t = std::vector<std::pair<int, int>>;
};

TEST_F(S2C, LevelsOfSilenceAndFullScale) {
    struct {
        int absolute, stereo, mode;
        int16_t in0, in1;
        bool silent1;
        sent_t want;  // over two steps
    } cases[] = {
        {0, 0, 1, 0, 0, true, {{99, 16384}}},               // silence reads as the middle, sent once
        {1, 0, 1, 0, 0, true, {}},                          // a first 0 is not sent
        {1, 0, 1, 4096, 0, true, {{99, 32768}}},            // full scale: OUT max
        {1, 0, 0, -4096, 0, true, {{99, 32768}}},           // LQ, magnitude
        {1, 0, 0, -32768, 0, true, {{99, 32768}}},          // the magnitude of -32768 saturates
        {0, 0, 1, -2048, 0, true, {{99, 8192}}},            // signed: below the middle
        {1, 1, 1, 4096, 0, true, {{99, 16384}}},            // stereo, one channel silent
        {1, 1, 1, 4096, 4096, false, {{99, 32768}}},
    };
    for (auto c : cases) {
        r.cmd(TEMBRA_CMD_CLEAN);
        r.set(ABSOLUTE, c.absolute);
        r.set(CHANNELS, c.stereo);
        r.set(MODE, c.mode);
        r.render(0, 1);  // channel count follows the setting
        sent();
        r.cmd(TEMBRA_CMD_CLEAN);
        r.m()->span_pos = 0;
        r.input(0, fx::constant(r.block(), c.in0), c.in0 ? 0 : r.block());
        if (c.stereo) r.input(1, fx::constant(r.block(), c.in1), c.silent1 ? r.block() : 0);
        r.render(0, 200);
        EXPECT_EQ(sent(), c.want) << c.absolute << c.stereo << c.mode << " " << c.in0;
    }
}

TEST_F(S2C, SmoothingStepRateAndFirstDestinationOnly) {
    r.set(ABSOLUTE, 1);
    r.set(SMOOTH, 128);
    const int second = r.target();
    r.silence();
    r.render(0, 100);  // K = 0: last value 0, nothing sent
    r.input(0, fx::constant(r.block(), 4096));
    r.render(100, 50);
    r.render(150, 50);
    EXPECT_EQ(sent(), (sent_t{{199, 16384}}));
    EXPECT_TRUE(sent(second).empty());

    // 50 steps a second at 44100: one value per 882 frames.
    r.cmd(TEMBRA_CMD_CLEAN);
    r.set(SMOOTH, 0);
    r.set(RATE, 50);
    r.tempo(125, 6);
    std::vector<int> at;
    int pos = 0;
    for (int i = 0; i < 10; i++) {
        r.input(0, std::vector<int16_t>(size_t(r.block()), int16_t(100 * (i + 1))));
        r.render(0, r.block());
        for (auto [o, v] : sent()) at.push_back(pos + o);
        pos += r.block();
    }
    ASSERT_GE(at.size(), 2u);
    for (size_t i = 0; i < at.size(); i++) EXPECT_EQ(at[i], 881 + 882 * int(i));
}

TEST_F(S2C, OptionsAndRecording) {
    r.set(ABSOLUTE, 0);
    r.silence();
    r.send(125, 0);  // send every value
    r.render(0, 200);
    EXPECT_EQ(sent(), (sent_t{{99, 16384}, {199, 16384}}));

    r.recording();
    r.send(126, 1);
    r.set(MAX, 300);
    r.render(0, 100);
    EXPECT_EQ(r.recorded(), (std::vector<uint8_t>{0, 28, 1, 150, 1, uint8_t(t)}));
    r.send(126, 0);
    r.render(0, 100);
    EXPECT_TRUE(r.recorded().empty());
}

}  // namespace
