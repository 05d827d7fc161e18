/*
 * Checks the arithmetic that moves a voice through sample frames and reads them, calling the
 * sampler functions directly on small arrays. A position is a whole frame, a 16-bit fraction and a
 * direction flag; folding brings it back into the loop or reports the end, fetching reads the
 * frame there as 4.12, and stepping moves it on. That order matters, because a step may leave the
 * position outside the sample until the next fold. The last test uses this fold, fetch and step
 * sequence as the reference for the block routine that fetches whole runs.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "engine/runtime/tbytes.h"
#include "synth/modules/generators/tembra_sampler.h"

namespace {

struct walk_case {
    const char* what;
    // Handed straight to sampler_fold_position: 0 is no loop, 1 forward, 2 ping-pong.
    int loop_type;
    uint32_t loop_start, loop_len;
    std::vector<int> frames;  // frames visited from 0, step 1 (-1: the voice ended)
};

// An 8-frame sample walked one frame per step.
TEST(SamplerVoice, LoopWalks) {
    // A ping-pong turn visits its edge frame twice. With start 4 and length 3, stepping from 6
    // gives 7.0, which folds to just under 7 going backwards, so frame 6 is read again before 5
    // and 4.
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
            // Folding comes before the read, so an unlooped voice that has stepped to 8 is refused
            // here and frame 8 is never recorded. Looped cases have no -1 and simply run for as
            // many steps as frames are listed.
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

// Past the end, x mirrors to 2 * 7 - x, so 8.5 gives 5.5; below the start it mirrors to 2 * 4 - x,
// so 3.25 gives 4.75. Exactly 7.0 would mirror onto itself, outside the loop, and therefore lands
// one fraction unit lower. A large undershoot needs both mirrors: 0 gives 8, then 14 - 8 = 6,
// still backwards.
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
        // Going back from past the end (the loop shrank under the voice).
        {9, 0x4000, SAMPLER_VOICE_BACKWARDS, 6, 0, SAMPLER_VOICE_BACKWARDS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pos << "+" << c.frac);
        sampler_play_pos p{c.pos, c.frac, c.flags};
        // The sample has 8 frames but the loop ends at 7, so the turn is decided by the loop and
        // not by the end of the sample.
        ASSERT_TRUE(sampler_fold_position(p, 8, 2, 4, 3));
        EXPECT_EQ(p.pos, c.want_pos);
        EXPECT_EQ(p.frac, c.want_frac);
        EXPECT_EQ(p.flags, c.want_flags);
    }
}

// The step is an unsigned size and the flag alone gives its direction. Forwards, 0xF000 + 0x2000
// overflows 16 bits and carries, taking 5 to 7; backwards, 0x1000 - 0x2000 borrows, taking 7 to 6.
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
    // Full scale is 4096 in every format: 8-bit values are multiplied by 32 (64 gives 2048),
    // 16-bit values divided by 8 (0x4000 gives 2048), floats multiplied by 4096.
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
    // The two weights add up to 0x7FFF, not 0x8000, so even at fraction 0 the result is 2047 where
    // the plain fetch gives 2048. The shift by 18 removes 15 bits of weight and the 3 bits between
    // 16-bit and 4.12.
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
    // The neighbour must stay inside the sample: without a loop the last frame is its own
    // neighbour, so interpolation never reads frame 8.
    EXPECT_EQ(sampler_next_index(at7, 8, 0, 0, 0), 7u);  // last frame of an unlooped sample
    EXPECT_EQ(sampler_next_index(at5, 8, 0, 0, 0), 6u);
    EXPECT_EQ(sampler_next_index(at7, 8, 1, 4, 4), 4u);  // forward: back to the loop start
    EXPECT_EQ(sampler_next_index(at7, 8, 2, 4, 4), 7u);  // ping-pong: stays
}

// A run of frames is the per-frame fold, fetch and step, for every format,
// channel count, loop and direction, with steps above and below one frame.
TEST(SamplerVoice, FrameRunsMatchFrameByFrame) {
    // Room for the widest case, stereo float: 40 * 2 * 4 = 320 bytes. Narrower formats and mono
    // read the front of the same bytes.
    constexpr uint32_t frames = 40;
    std::vector<uint8_t> data(frames * 2 * 4);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 37 + 11);
    for (uint32_t i = 0; i < frames * 2; i++)  // float frames: finite values
        tbytes_put_le32(&data[4 * i], std::bit_cast<uint32_t>(std::sin(float(i)) * 0.9f));
    struct loop {
        int type;
        uint32_t start, len;
    };
    // Includes a one-frame ping-pong and a loop ending exactly at the last frame, 35 + 5 = 40.
    const loop loops[] = {{0, 0, 0}, {1, 10, 20}, {2, 10, 20}, {2, 30, 1}, {1, 35, 5}};
    // Whole frames and 16-bit fraction. A step of 7 jumps over several lengths of the short loops
    // at once, and 0:0 never leaves the starting frame.
    const std::pair<uint32_t, uint32_t> steps[] = {{1, 0}, {0, 0x5555}, {1, 0xFFFF}, {2, 0}, {2, 0xC000}, {7, 0x1234}, {0, 0}};
    for (int format = 0; format < 3; format++)
        for (int channels = 1; channels <= 2; channels++)
            for (const loop& l : loops)
                for (auto [si, sf] : steps)
                    for (bool linear : {false, true}) {
                        SCOPED_TRACE(testing::Message() << "format " << format << " channels " << channels << " loop "
                                                        << l.type << "/" << l.start << "/" << l.len << " step " << si
                                                        << ":" << sf << " linear " << linear);
                        const sampler_sample_run s{data.data(), format, channels, frames, l.type, l.start, l.len};
                        // Both walks start from the same position, slightly past frame 3, so they
                        // can be compared exactly.
                        sampler_play_pos want{3, 0x100, 0}, got = want;
                        std::vector<int16_t> wl, wr, gl(300), gr(300);
                        bool want_playing = true;
                        for (int k = 0; k < 300; k++) {
                            if (!sampler_fold_position(want, frames, l.type, l.start, l.len)) {
                                want_playing = false;
                                break;
                            }
                            const uint32_t i = uint32_t(want.pos);
                            const uint32_t nx = sampler_next_index(want, frames, l.type, l.start, l.len);
                            for (int c = 0; c < 2; c++) {
                                // A mono sample feeds its only channel to both sides.
                                const int ch = std::min(c, channels - 1);
                                const int32_t v = linear ? sampler_fetch_linear(s.data, format, channels, ch, i, nx,
                                                                                want.frac)
                                                         : sampler_fetch(s.data, format, channels, ch, i);
                                (c ? wr : wl).push_back(int16_t(v));
                            }
                            sampler_step_position(want, si, sf);
                        }
                        bool playing = true;
                        int n = 0;
                        // In pieces, as the render asks for them between ticks.
                        for (int piece : {1, 17, 100, 182}) {
                            // The pieces add up to 300, the length of the reference walk. The
                            // position in got carries over from call to call, and n grows by the
                            // frames really written, which may be fewer than asked for when the
                            // voice ends.
                            if (!playing) break;
                            n += sampler_fetch_frames(got, s, si, sf, linear, &gl[size_t(n)], &gr[size_t(n)], piece,
                                                      playing);
                        }
                        // Cuts off the unwritten tail, so the comparisons below also check the
                        // number of frames.
                        gl.resize(size_t(n));
                        gr.resize(size_t(n));
                        EXPECT_EQ(playing, want_playing);
                        EXPECT_EQ(gl, wl);
                        EXPECT_EQ(gr, wr);
                        // The reference ends on a step, not a fold, so a run must also leave its
                        // position stepped but not yet folded.
                        EXPECT_EQ(got.pos, want.pos);
                        EXPECT_EQ(got.frac, want.frac);
                        EXPECT_EQ(got.flags, want.flags);
                    }
}

}  // namespace
