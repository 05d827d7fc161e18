// Ctl2Note: controller values into one note on the output links.
#include <gtest/gtest.h>

#include "ctlrig.h"
#include "synth/modules/control/tembra_control.h"

namespace {

// Controller indexes as set and send take them, so the order must stay that of the module's
// controller table.
enum { PITCH, FIRST, RANGE, TRANSPOSE, FINETUNE, VELOCITY, STATE, NOTE_ON, NOTE_OFF, RECORD };

struct C2N : ::testing::Test {
    ctl::rig r{tembra_ctl2note};
    int t = r.target();
    // (command, pitch) of the events the target got since the last call.
    std::vector<std::pair<uint32_t, int32_t>> notes() {
        std::vector<std::pair<uint32_t, int32_t>> v;
        for (const tembra_event& e : r.got(t)) v.emplace_back(e.command, e.pitch);
        // got only reads the target's events; ending the render period is what empties them.
        // Without it a second call in the same test would return the first call's notes again.
        tembra_render_end(r.net);
        return v;
    }
    using notes_t = std::vector<std::pair<uint32_t, int32_t>>;
};

TEST_F(C2N, PitchFromControllers) {
    // Rows build on each other because set values stay. Pitch falls by 256 per semitone from
    // 30720. Transpose is centred on 128 and Finetune on 256, so 130 takes off 2 x 256 and 300
    // takes off 44.
    struct {
        int ctl, value;
        int32_t pitch;
    } cases[] = {
        {PITCH, 32768, 30720 - 120 * 256}, {PITCH, 16384, 15360}, {TRANSPOSE, 130, 15360 - 512},
        {FINETUNE, 300, 15360 - 512 - 44}, {FIRST, 12, 15360 - 512 - 44 - 3072}, {RANGE, 0, 30720 - 14 * 256 - 44},
    };
    for (auto c : cases) {
        r.set(c.ctl, c.value);
        EXPECT_EQ(ctl2note_pitch(r.m()), c.pitch) << c.ctl << " " << c.value;
    }
    r.m()->relative_note = 1;
    r.m()->finetune = 5;
    EXPECT_EQ(ctl2note_pitch(r.m()), 30720 - 15 * 256 - 44 - 5);
}

TEST_F(C2N, ControllersStartGlideAndStopTheNote) {
    const int32_t c5 = 15360;
    r.send(PITCH, 16384);
    r.send(PITCH, 16384 + 128);
    r.send(PITCH, 0);         // on min pitch
    r.send(TRANSPOSE, 16384); // still at Pitch 0: another off
    // Half of the default range of 120 semitones gives 30720 - 15360 = 15360. Raising Pitch by 128
    // of 32768 moves that by another 120, sent as a pitch change since the note already sounds.
    EXPECT_EQ(notes(), (notes_t{{16, c5}, {17, c5 - 120}, {21, 30720}, {21, 30720 - 256 * r.get(TRANSPOSE) + 128 * 256}}));
    EXPECT_EQ(r.get(STATE), 0);

    // With both policies at 0, Pitch no longer starts or stops the note, which leaves State as the
    // trigger.
    r.set(NOTE_ON, 0);
    r.set(NOTE_OFF, 0);
    r.set(TRANSPOSE, 128);
    r.send(PITCH, 16384);  // nothing
    r.send(STATE, 32768);
    r.send(STATE, 32768);  // unchanged: nothing
    r.send(VELOCITY, 16384);
    r.send(STATE, 0);
    const auto got = r.got(t);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].command, 16u);
    EXPECT_EQ(got[0].id, int32_t(0xFFFD0000u | uint32_t(r.slot)));
    EXPECT_EQ(got[1].command, 18u);
    EXPECT_EQ(got[1].arg2, 128);
    EXPECT_EQ(got[2].command, 21u);
    tembra_render_end(r.net);
}

TEST_F(C2N, StopMuteAndCleanPolicies) {
    struct {
        uint32_t cmd;
        bool sends_off;
    } cases[] = {{TEMBRA_CMD_ALL_NOTES_OFF, true}, {TEMBRA_CMD_STOP, true}, {TEMBRA_CMD_MUTED, true},
                 {TEMBRA_CMD_CLEAN, false},        {TEMBRA_CMD_SETUP_FINISHED, false}};
    for (auto c : cases) {
        r.send(PITCH, 16384);
        // Drops the note on, so the count below covers just the answer to the policy command.
        notes();
        r.event(c.cmd, 0, 7);
        EXPECT_EQ(r.get(STATE), 0) << c.cmd;
        EXPECT_EQ(notes().size(), c.sends_off ? 1u : 0u) << c.cmd;
        r.event(c.cmd, 0, 7);  // note already off: nothing
        EXPECT_TRUE(notes().empty()) << c.cmd;
    }
}

TEST_F(C2N, RecordsNotesWhenAsked) {
    r.recording();
    r.send(PITCH, 16384);
    EXPECT_TRUE(r.recorded().empty());
    r.set(RECORD, 1);
    r.send(PITCH, 16384 + 128);
    // The pitch is 15240 = 119 x 128 + 8, written in 7-bit groups with the low one first: 0x88,
    // then 0x77. Velocity 256 is stored halved, as 128.
    EXPECT_EQ(r.recorded(), (std::vector<uint8_t>{0, 35, 0x88, 0x77, 128, uint8_t(t), 0}));
}

}  // namespace
