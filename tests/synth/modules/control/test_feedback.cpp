// Feedback: a writer and a reader close a loop with one block of delay.
#include <gtest/gtest.h>

#include "ctlrig.h"
#include "synth/modules/control/tembra_control.h"

namespace {

constexpr int B = 64;  // block length

struct Loop : ::testing::Test {
    ctl::rig r{tembra_feedback};  // the writer
    int reader = -1;
    void SetUp() override {
        reader = tembra_add_module(-1, tembra_feedback, nullptr, 0, 0, 0, 0, 125, 6, r.net);
        tembra_toggle_link(reader, r.slot, r.net);
        r.net->block_len = B;
    }
    tembra_module* rd() { return tembra_get_module(reader, r.net); }
    intptr_t render_reader() {
        rd()->span_pos = 0;
        rd()->span_len = B;
        tembra_event e{};
        e.command = TEMBRA_CMD_RENDER;
        return tembra_feedback(reader, &e, r.net);
    }
    // One block: the writer gets `in` on both channels; returns the reader's channel c.
    std::vector<int16_t> block(const std::vector<int16_t>& in, bool reader_first, int c = 0) {
        r.cmd(TEMBRA_CMD_BEFORE_RENDER);
        tembra_send_cmd(reader, TEMBRA_CMD_BEFORE_RENDER, r.net);
        if (reader_first) render_reader();
        r.input_both(in);
        EXPECT_EQ(r.render(0, B), 0);
        if (!reader_first) render_reader();
        return std::vector<int16_t>(rd()->out[c], rd()->out[c] + B);
    }
    static std::vector<int16_t> ramp(int k) {
        std::vector<int16_t> v(B);
        for (int i = 0; i < B; i++) v[size_t(i)] = int16_t(k * 100 + i * 7 - 200);
        return v;
    }
};

TEST_F(Loop, ReaderPlaysThePreviousBlockInEitherOrder) {
    for (bool first : {false, true}) {
        r.cmd(TEMBRA_CMD_CLEAN);
        tembra_send_cmd(reader, TEMBRA_CMD_CLEAN, r.net);
        r.set(0, 10000);
        tembra_get_module(reader, r.net)->ctls[0].value[0] = 10000;
        EXPECT_EQ(block(ramp(1), first), std::vector<int16_t>(B, 0));
        EXPECT_EQ(block(ramp(2), first), ramp(1)) << first;
        EXPECT_EQ(block(ramp(3), first, 1), ramp(2)) << first;
    }
    // Default volumes: gain 100/10000, samples x 327 >> 15.
    r.set(0, 1000);
    *rd()->ctls[0].value = 1000;
    block(fx::constant(B, 4000), false);
    EXPECT_EQ(block(fx::constant(B, -4000), false), fx::constant(B, int16_t((4000 * 327) >> 15)));
    EXPECT_EQ(block(fx::constant(B, 0), false), fx::constant(B, int16_t((-4000 * 327) >> 15)));
}

TEST_F(Loop, MonoRolesAndClean) {
    *rd()->ctls[1].value = 1;  // the reader mono: the writer stays stereo
    block(ramp(1), false);
    EXPECT_EQ(rd()->out_channels, 1);
    EXPECT_EQ(r.m()->out_channels, 2);
    *rd()->ctls[1].value = 0;
    r.set(1, 1);  // the writer mono: both
    block(ramp(1), false);
    EXPECT_EQ(rd()->out_channels, 1);
    EXPECT_EQ(r.m()->out_channels, 1);

    // A lone Feedback (no Feedback among its inputs) is a silent writer.
    EXPECT_EQ(r.render(0, B), 0);
    // Clean zeroes a ring holding sound: nothing old comes back.
    block(fx::constant(B, 1234), false);
    r.cmd(TEMBRA_CMD_CLEAN);
    r.set(0, 10000);
    *rd()->ctls[0].value = 10000;
    r.silence();
    r.cmd(TEMBRA_CMD_BEFORE_RENDER);
    tembra_send_cmd(reader, TEMBRA_CMD_BEFORE_RENDER, r.net);
    r.render(0, B);
    render_reader();
    EXPECT_EQ(std::vector<int16_t>(rd()->out[0], rd()->out[0] + B), fx::constant(B, 0));
}

}  // namespace
