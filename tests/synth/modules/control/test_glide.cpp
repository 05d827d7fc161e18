// Glide: notes passed on with pitch commands gliding between them.
#include <gtest/gtest.h>

#include "ctlrig.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/modules/control/tembra_ctlout.h"

namespace {

enum { RESPONSE, RATE, RESET_FIRST, POLYPHONY, PITCH, PITCH_SCALE, RESET, OCTAVE, FREQ_MUL, FREQ_DIV };

struct ev {
    uint32_t command;
    int32_t id, offset, pitch;
    bool operator==(const ev&) const = default;
};

struct Glide : ::testing::Test {
    ctl::rig r{tembra_glide};
    int t = r.target();
    int32_t g(int32_t id) const { return int32_t(tembra_module_voice_id(id, r.slot)); }
    intptr_t on(int32_t id, int32_t pitch, int offset = 0) {
        return r.event(TEMBRA_CMD_NOTE_ON, id, offset, 256, pitch);
    }
    intptr_t off(int32_t id) { return r.event(TEMBRA_CMD_NOTE_OFF, id, 0); }
    // Renders `frames` frames in block-sized spans.
    void run(int frames) {
        for (; frames > 0; frames -= r.block()) r.render(0, std::min(frames, r.block()));
    }
    std::vector<ev> got() {
        std::vector<ev> v;
        for (const tembra_event& e : r.got(t)) v.push_back({e.command, e.id, e.offset, e.pitch});
        tembra_render_end(r.net);
        return v;
    }
};

TEST(GlideVoiceId, ThirtyTwoBitWrap) {
    struct {
        int module;
        uint32_t in, out;
    } cases[] = {
        {0, 100, 0x64},         {0, 0xFFFFFFFF, 0xFFFFFFFF}, {1, 100, 0x8001084},    {1, 0xFFFFFFFF, 0x800101F},
        {3, 100, 0x600030C4},   {3, 0xFFFFFFFF, 0x6000305F}, {15, 100, 0xE000F244},  {15, 0xFFFFFFFF, 0xE000F1DF},
        {255, 100, 0xE000D044}, {255, 0xFFFFFFFF, 0xE000EFDF},
    };
    for (auto c : cases) EXPECT_EQ(tembra_module_voice_id(int32_t(c.in), c.module), c.out) << c.module;
}

TEST_F(Glide, TargetPitch) {
    struct {
        int ctl, value;
        int32_t target;
    } cases[] = {
        {OCTAVE, 11, 15360 - 3072},  {OCTAVE, 10, 15360},        {PITCH, 700, 15360 - 2560},
        {PITCH_SCALE, 200, 15360 - 5120}, {PITCH_SCALE, 0, 15360 - 25}, {PITCH, 600, 15360},
    };
    for (auto c : cases) {
        r.set(c.ctl, c.value);
        EXPECT_EQ(glide_target(r.m(), 15360), c.target) << c.ctl << " " << c.value;
    }
    r.set(FREQ_MUL, 2);
    EXPECT_NEAR(glide_target(r.m(), 15360), 15360 - 3072, 1);
    r.set(FREQ_DIV, 2);
    EXPECT_NEAR(glide_target(r.m(), 15360), 15360, 1);
    r.set(FREQ_MUL, 1);
    r.set(FREQ_DIV, 3);
    EXPECT_NEAR(glide_target(r.m(), 15360), 15360 + 4869, 1);  // 3072 x log2(3)
    r.set(FREQ_DIV, 1);
    r.set(OCTAVE, 0);
    r.set(FREQ_MUL, 256);
    EXPECT_NEAR(glide_target(r.m(), 15360), 15360 + 30720 - 24576, 1);
}

TEST_F(Glide, PolyphonicNotesGlideAtTheStepRate) {
    const int32_t a = 15360, b = 15360 - 3072;
    on(1, a, 5);
    on(2, b, 6);  // starts where the last note stands
    run(600);     // steps every 294 frames; Response 500 halves the distance
    EXPECT_EQ(got(), (std::vector<ev>{{16, g(1), 5, a}, {16, g(2), 6, a}, {17, g(2), 293, 13824},
                                      {17, g(2), 587, 13056}}));

    // Response 1000: the target at the next step; released voices are freed.
    r.send(RESPONSE, 32768);
    EXPECT_EQ(off(2), 1);
    run(294);
    // The phase carries 12 frames over from the last run: steps at 281.
    EXPECT_EQ(got(), (std::vector<ev>{{21, g(2), 0, 0}, {17, g(2), 281, b}}));
    r.send(OCTAVE, 11);  // one octave up
    run(294);
    EXPECT_EQ(got(), (std::vector<ev>{{17, g(1), 281, a - 3072}}));  // the freed voice stays quiet
    on(3, a);
    EXPECT_EQ(got(), (std::vector<ev>{{16, g(3), 0, a - 3072}}));  // at its own pitch
}

TEST_F(Glide, MonoLegato) {
    r.send(POLYPHONY, 0);
    got();
    const int32_t a = 15360, b = 14336;
    on(1, a);
    on(2, b);  // legato: no note on, the sounding voice moves
    r.event(TEMBRA_CMD_VELOCITY, 2, 3, 100);  // passed on under the sounding voice's id
    run(294);
    off(2);  // back to A
    run(294);
    off(1);
    EXPECT_EQ(got(), (std::vector<ev>{{16, g(1), 0, a}, {18, g(1), 3, 0}, {17, g(1), 293, 14848},
                                      {17, g(1), 293, 15104}, {21, g(1), 0, 0}}));
    EXPECT_EQ(off(1), 0);  // nothing held

    // A new note after a release forwards a note on under its own id.
    on(3, b);
    EXPECT_EQ(got(), (std::vector<ev>{{16, g(3), 0, 15104}}));
}

TEST_F(Glide, PolyphonyResetAndSilence) {
    on(1, 15360);
    on(2, 12288);
    got();
    r.send(POLYPHONY, 0);  // all notes off; the voices start afresh
    EXPECT_EQ(r.get(POLYPHONY), 0);
    on(3, 12288);
    EXPECT_EQ(got(), (std::vector<ev>{{22, 0, 0, 0}, {16, g(3), 0, 12288}}));

    r.send(RESET, 32768);  // Reset acts and falls back to off
    EXPECT_EQ(r.get(RESET), 0);
    r.send(POLYPHONY, 32768);
    on(4, 15360);
    on(5, 14336);
    EXPECT_EQ(got(), (std::vector<ev>{{22, 0, 0, 0}, {22, 0, 0, 0}, {16, g(4), 0, 15360}, {16, g(5), 0, 15360}}));
    r.m()->render_state |= TEMBRA_RS_SILENCED;
    r.render(100, 50);
    r.render(150, 50);
    EXPECT_EQ(got(), (std::vector<ev>{{21, g(4), 100, 0}, {21, g(5), 100, 0}}));
}

}  // namespace
