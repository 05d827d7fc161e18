#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "engine/runtime/tbytes.h"
#include "synth/modules/generators/tembra_sampler.h"

namespace {

struct walk_case {
    const char* what;
    int loop_type;
    uint32_t loop_start, loop_len;
    std::vector<int> frames;  // frames visited from 0, step 1 (-1: the voice ended)
};

// An 8-frame sample walked one frame per step.
TEST(SamplerVoice, LoopWalks) {
    const walk_case cases[] = {
        {"no loop ends", 0, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, -1}},
        {"forward loop to the end never stops", 1, 4, 4, {0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 4}},
        {"ping-pong", 2, 4, 3, {0, 1, 2, 3, 4, 5, 6, 6, 5, 4, 4, 5, 6, 6}},
        {"ping-pong of length 1", 2, 2, 1, {0, 1, 2, 2, 2, 2, 2}},
        {"loop of length 0 is no loop", 1, 3, 0, {0, 1, 2, 3, 4, 5, 6, 7, -1}},
        {"ping-pong of length 0 is no loop", 2, 3, 0, {0, 1, 2, 3, 4, 5, 6, 7, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sampler_play_pos p{0, 0, 0};
        std::vector<int> seen;
        for (size_t i = 0; i < c.frames.size(); i++) {
            if (!sampler_fold_position(p, 8, c.loop_type, c.loop_start, c.loop_len)) {
                seen.push_back(-1);
                break;
            }
            seen.push_back(int(p.pos));
            sampler_step_position(p, 1, 0);
        }
        EXPECT_EQ(seen, c.frames);
    }
}

TEST(SamplerVoice, PingPongReflectionBorrowsTheFraction) {
    struct reflect_case {
        int64_t pos;
        uint32_t frac, flags;
        int64_t want_pos;
        uint32_t want_frac, want_flags;
    };
    // Loop 4..7 (start 4, length 3).
    const reflect_case cases[] = {
        {7, 0x4000, 0, 6, 0xC000, SAMPLER_VOICE_BACKWARDS},  // 7.25 -> 6.75
        {7, 0, 0, 6, 0xFFFF, SAMPLER_VOICE_BACKWARDS},       // exactly the end
        {8, 0x8000, 0, 5, 0x8000, SAMPLER_VOICE_BACKWARDS},  // 8.5 -> 5.5
        {10, 0x1000, 0, 4, 0x1000, 0},                       // two lengths past: forwards again
        {3, 0x4000, SAMPLER_VOICE_BACKWARDS, 4, 0xC000, 0},  // 3.25 -> 4.75
        {0, 0, SAMPLER_VOICE_BACKWARDS, 6, 0, SAMPLER_VOICE_BACKWARDS},  // 4 under: odd, mirrored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pos << "+" << c.frac);
        sampler_play_pos p{c.pos, c.frac, c.flags};
        ASSERT_TRUE(sampler_fold_position(p, 8, 2, 4, 3));
        EXPECT_EQ(p.pos, c.want_pos);
        EXPECT_EQ(p.frac, c.want_frac);
        EXPECT_EQ(p.flags, c.want_flags);
    }
}

TEST(SamplerVoice, StepCarriesAndBorrows) {
    sampler_play_pos p{5, 0xF000, 0};
    sampler_step_position(p, 1, 0x2000);
    EXPECT_EQ(p.pos, 7);
    EXPECT_EQ(p.frac, 0x1000u);
    p.flags = SAMPLER_VOICE_BACKWARDS;
    sampler_step_position(p, 0, 0x2000);
    EXPECT_EQ(p.pos, 6);
    EXPECT_EQ(p.frac, 0xF000u);
}

TEST(SamplerVoice, FetchIn412) {
    const uint8_t s8[] = {0x40, 0x80, 0x00};  // 64, -128, 0
    EXPECT_EQ(sampler_fetch(s8, 0, 1, 0, 0), 2048);
    EXPECT_EQ(sampler_fetch(s8, 0, 1, 0, 1), -4096);
    uint8_t s16[8];
    tbytes_put_le16(s16, 0x8000);
    tbytes_put_le16(s16 + 2, 0x4000);
    tbytes_put_le16(s16 + 4, 16);
    tbytes_put_le16(s16 + 6, 0xFFF0);
    EXPECT_EQ(sampler_fetch(s16, 1, 2, 1, 0), 2048);  // right channel of frame 0
    EXPECT_EQ(sampler_fetch(s16, 1, 2, 1, 1), -2);
    uint8_t f[8];
    tbytes_put_le32(f, std::bit_cast<uint32_t>(0.5f));
    tbytes_put_le32(f + 4, std::bit_cast<uint32_t>(-1.0f));
    EXPECT_EQ(sampler_fetch(f, 2, 1, 0, 0), 2048);
    // Halfway between 0.5 and -1.0 with the 15-bit weights.
    EXPECT_EQ(sampler_fetch_linear(f, 2, 1, 0, 0, 1, 0x8000), int32_t((0.5f * 16383 / 32768 - 16384.0f / 32768) * 4096));
    EXPECT_EQ(sampler_fetch_linear(s8, 0, 1, 0, 0, 1, 0), (64 * 256 * 0x7FFF) >> 18);
    EXPECT_EQ(sampler_fetch_linear(s16, 1, 2, 0, 0, 1, 0x8000), (-32768 * 0x3FFF + 16 * 0x4000) >> 18);
    // Float values no 32-bit word holds saturate; NaN is silence.
    tbytes_put_le32(f, std::bit_cast<uint32_t>(1e30f));
    tbytes_put_le32(f + 4, std::bit_cast<uint32_t>(std::nanf("")));
    EXPECT_EQ(sampler_fetch(f, 2, 1, 0, 0), INT32_MAX);
    EXPECT_EQ(sampler_fetch(f, 2, 1, 0, 1), 0);
    EXPECT_EQ(sampler_fetch_linear(f, 2, 1, 0, 1, 1, 0), 0);
}

TEST(SamplerVoice, NextFrameForInterpolation) {
    const sampler_play_pos at7{7, 0, 0}, at5{5, 0, 0};
    EXPECT_EQ(sampler_next_index(at7, 8, 0, 0, 0), 7u);  // last frame of an unlooped sample
    EXPECT_EQ(sampler_next_index(at5, 8, 0, 0, 0), 6u);
    EXPECT_EQ(sampler_next_index(at7, 8, 1, 4, 4), 4u);  // forward: back to the loop start
    EXPECT_EQ(sampler_next_index(at7, 8, 2, 4, 4), 7u);  // ping-pong: stays
}

}  // namespace
