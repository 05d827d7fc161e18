// Velocity2Ctl: velocities of held notes as controller values.
#include <gtest/gtest.h>

#include "ctlrig.h"
#include "synth/modules/control/tembra_control.h"

namespace {

enum { ON_OFF, MIN, MAX, OFFSET, CTL };

struct V2C : ::testing::Test {
    ctl::rig r{tembra_velocity2ctl};
    int t = r.target();
    // Controller numbers count from 1 here and 0 means none, so a setting of 3 reaches the target
    // as arg1 2.
    void SetUp() override { r.set(CTL, 3); }
    // The values sent to the target since the last call.
    std::vector<int> values() {
        std::vector<int> v;
        for (const tembra_event& e : r.got(t)) v.push_back(e.arg2);
        // Ending the render empties the event queue; without it the next call would return these
        // values again.
        tembra_render_end(r.net);
        return v;
    }
};

// Velocity 256 covers the whole range, so 64 in a range from 32768 down to 0 gives 32768 - 8192 =
// 24576. The offset then adds its distance from 16384 and the sum is clamped: 2000 - 16384 ends at
// 1000.
TEST_F(V2C, MapsVelocityIntoTheRange) {
    struct {
        int min, max, offset, velocity, want;
    } cases[] = {
        {0, 32768, 16384, 128, 16384}, {0, 32768, 16384, 256, 32768}, {0, 32768, 16384, 0, 0},
        {32768, 0, 16384, 64, 24576},  // reversed range
        {0, 32768, 32768, 128, 32768}, // offset clamps to the top
        {1000, 2000, 0, 256, 1000},    // and to the bottom
    };
    for (auto c : cases) {
        r.set(MIN, c.min);
        r.set(MAX, c.max);
        r.set(OFFSET, c.offset);
        EXPECT_EQ(r.event(TEMBRA_CMD_NOTE_ON, 7, 3, c.velocity), 1);
        EXPECT_EQ(values(), std::vector<int>{c.want}) << c.min << " " << c.max << " " << c.velocity;
        r.cmd(TEMBRA_CMD_CLEAN);
    }
}

TEST_F(V2C, FollowsHeldNotesAndOnNoteOff) {
    r.set(ON_OFF, 1);
    r.set(OFFSET, 20000);
    EXPECT_EQ(r.event(TEMBRA_CMD_NOTE_OFF, 1, 0), 0);  // nothing held
    EXPECT_EQ(r.event(TEMBRA_CMD_VELOCITY, 1, 0, 5), 0);
    r.event(TEMBRA_CMD_NOTE_ON, 1, 2, 64);
    r.event(TEMBRA_CMD_NOTE_ON, 2, 4, 128);
    r.event(TEMBRA_CMD_VELOCITY, 1, 6, 0);  // not current: stored
    r.event(TEMBRA_CMD_NOTE_OFF, 2, 9);     // note 1 current again
    r.event(TEMBRA_CMD_NOTE_OFF, 1, 11);    // empty: vel.down
    // Velocity 64 maps to 8192 and the offset adds 20000 - 16384 = 3616. The velocity 0 stored for
    // note 1 shows up only once note 2 ends.
    EXPECT_EQ(values(), (std::vector<int>{8192 + 3616, 16384 + 3616, 3616, 3616}));
    std::vector<int> offsets;
    r.event(TEMBRA_CMD_NOTE_ON, 1, 20, 64);
    // Read directly, since values() would drop the offsets and controller numbers.
    for (const tembra_event& e : r.got(t)) {
        offsets.push_back(e.offset);
        EXPECT_EQ(e.arg1, 2);
        EXPECT_EQ(e.id, 1);
    }
    EXPECT_EQ(offsets, std::vector<int>{20});
    tembra_render_end(r.net);

    r.set(ON_OFF, 2);
    r.set(OFFSET, 16384);
    // Note 1 is still held from offset 20, so this release empties the held notes and sends the
    // top of the range.
    r.event(TEMBRA_CMD_ALL_NOTES_OFF, 0, 5);
    r.set(ON_OFF, 0);
    r.event(TEMBRA_CMD_NOTE_ON, 1, 0, 64);
    r.event(TEMBRA_CMD_NOTE_OFF, 1, 0);  // do nothing
    EXPECT_EQ(values(), (std::vector<int>{32768, 8192}));
}

TEST_F(V2C, SilencedOrNoControllerSendsNothing) {
    r.set(CTL, 0);
    r.event(TEMBRA_CMD_NOTE_ON, 1, 0, 64);
    EXPECT_TRUE(values().empty());
    r.set(CTL, 3);
    // The controller is set again first, so only this flag can hold the value back.
    r.m()->render_state |= TEMBRA_RS_SILENCED;
    r.event(TEMBRA_CMD_NOTE_ON, 2, 0, 64);
    EXPECT_TRUE(values().empty());
}

}  // namespace
