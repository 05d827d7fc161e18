/*
 * Checks how the input module turns the engine's audio input block into its own output. Most tests
 * point the network's input fields at a sample vector, render a span through the rig and compare
 * the result exactly, covering gain, rounding, channel mapping, clipping and unknown formats. The
 * input fields must be set before the render that reads them. The last test builds a whole engine
 * instead, to watch the module switch the sound input on and off through the engine's callback.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/runtime/tmem.h"
#include "genrig.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/project/zintra.h"

namespace {

enum { VOLUME, CHANNELS };

// Input block of the current render as the sound layer hands it over.
template <class T>
void feed(fx::rig& r, const std::vector<T>& samples, int type, int channels) {
    // Only the pointer is stored, so the vector must outlive the render. Type 1 is int16 and type
    // 2 is float.
    r.net->input_data = samples.empty() ? nullptr : samples.data();
    r.net->input_type = type;
    r.net->input_channels = channels;
}

}  // namespace

// Volume is multiplied in before the division: at 1024, 32767 gives 32767 * 1024 / 2048 = 16383,
// where dividing by 8 first would give 16380. Int16 results round down, so at 128 the sample -1000
// becomes -63, not -62. Floats map 1.0 to 4096 at volume 256.
TEST(Input, CopiesTheAudioInput) {
    const int F = 8;
    std::vector<int16_t> mono16 = {32767, -32768, 8, -8, 1000, -1000, 7, 0};
    std::vector<int16_t> stereo16;
    for (int i = 0; i < F; i++) stereo16.push_back(int16_t(i * 100)), stereo16.push_back(int16_t(-i * 300));
    std::vector<float> monof = {1.0f, -1.0f, 0.5f, 0.0f, 0.25f, -0.125f, 1.0f / 4096, -1.0f / 4096};
    struct Case {
        const char* what;
        int volume, channels, type, in_channels;
        const void* data;
        intptr_t result;
        std::vector<int16_t> ch0, ch1;  // ch1 empty: one output channel
    } cases[] = {
        {"no input running", 256, 1, 1, 1, nullptr, 0, {}, {}},
        {"volume 0", 0, 1, 1, 1, mono16.data(), 0, {}, {}},
        {"int16 at unity is 1/8", 256, 0, 1, 1, mono16.data(), 1, {4095, -4096, 1, -1, 125, -125, 0, 0}, {}},
        {"volume 1024 is 4 times", 1024, 0, 1, 1, mono16.data(), 1, {16383, -16384, 4, -4, 500, -500, 3, 0}, {}},
        {"volume 128", 128, 0, 1, 1, mono16.data(), 1, {2047, -2048, 0, -1, 62, -63, 0, 0}, {}},
        {"mono input to stereo copies channel 0", 256, 1, 1, 1, mono16.data(), 1,
         {4095, -4096, 1, -1, 125, -125, 0, 0}, {4095, -4096, 1, -1, 125, -125, 0, 0}},
        {"stereo input to mono takes channel 0", 256, 0, 1, 2, stereo16.data(), 1, {0, 12, 25, 37, 50, 62, 75, 87}, {}},
        {"stereo to stereo", 256, 1, 1, 2, stereo16.data(), 1, {0, 12, 25, 37, 50, 62, 75, 87},
         {0, -38, -75, -113, -150, -188, -225, -263}},
        {"float at unity", 256, 0, 2, 1, monof.data(), 1, {4096, -4096, 2048, 0, 1024, -512, 1, -1}, {}},
        {"float at 512", 512, 0, 2, 1, monof.data(), 1, {8192, -8192, 4096, 0, 2048, -1024, 2, -2}, {}},
    };
    for (const Case& c : cases) {
        fx::rig r(tembra_input);
        r.set(VOLUME, c.volume);
        r.set(CHANNELS, c.channels);
        r.net->input_data = c.data;
        r.net->input_type = c.type;
        r.net->input_channels = c.in_channels;
        EXPECT_EQ(r.render(0, F), c.result) << c.what;
        // A result of 0 means nothing was written, so there is no output to compare.
        if (!c.result) continue;
        EXPECT_EQ(r.m()->out_channels, c.ch1.empty() ? 1 : 2) << c.what;
        EXPECT_EQ(r.out(0, 0, F), c.ch0) << c.what;
        if (!c.ch1.empty()) {
            EXPECT_EQ(r.out(1, 0, F), c.ch1) << c.what;
        }
    }
}

// Input is read at the frame's own index in the block. Sample i holds i * 8 and unity divides by
// 8, so frames 10 to 14 must give 10 to 14; reading from the block's start would give 0 to 4.
// Frame 9 must keep the fill value.
TEST(Input, ReadsTheSpanOfTheBlock) {
    fx::rig r(tembra_input);
    std::vector<int16_t> in(size_t(r.block()));
    for (size_t i = 0; i < in.size(); i++) in[i] = int16_t(i * 8);
    feed(r, in, 1, 1);
    r.mark();
    EXPECT_EQ(r.render(10, 5), 1);
    EXPECT_EQ(r.out(0, 10, 5), (std::vector<int16_t>{10, 11, 12, 13, 14}));
    EXPECT_EQ(r.out(0, 9, 1)[0], 0x5A5A);
}

TEST(Input, OutOfRangeFloatsAndUnknownFormats) {
    // Floats beyond the 16-bit range clip instead of reaching an undefined
    // conversion; NaN is silence.
    fx::rig r(tembra_input);
    std::vector<float> in = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(), 8.0f, -1e12f, -7.99f};
    feed(r, in, 2, 1);
    ASSERT_EQ(r.render(0, 6), 1);
    // 8.0 * 4096 is 32768, one past the top, so it clips to 32767. -7.99 * 4096 is about
    // -32727.04, which still fits and is cut toward zero.
    EXPECT_EQ(r.out(0, 0, 6), (std::vector<int16_t>{32767, -32768, 0, 32767, -32768, -32727}));
    // An unknown sample format writes silence rather than stale data.
    std::vector<int16_t> junk(16, 1234);
    feed(r, junk, 7, 1);
    // Marking first proves that the zeros are really written and not left over.
    r.mark();
    EXPECT_EQ(r.render(0, 4), 1);
    EXPECT_EQ(r.out(0, 0, 4), std::vector<int16_t>(4, 0));
}

TEST(Input, StartsAndStopsTheEnginesAudioInput) {
    struct spy {
        std::vector<int> ops;
        static int cb(int op, void* object, zintra_engine*) {
            static_cast<spy*>(object)->ops.push_back(op);
            return 0;
        }
    } s;
    auto* e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
    zintra_engine_init(ZINTRA_MAIN_ENGINE, 44100, nullptr, nullptr, spy::cb, &s, e);
    // Drops whatever the engine's start reported, so the list holds only what the module causes.
    s.ops.clear();
    int slot = tembra_add_module(-1, tembra_input, nullptr, 0, 0, 0, 0, 125, 6, e->net);
    ASSERT_GT(slot, 0);
    EXPECT_EQ(s.ops, std::vector<int>{ZINTRA_SOUND_INPUT_ON});
    // Removed before the engine shuts down, so the OFF is known to come from the removal itself.
    tembra_remove_module(slot, e->net);
    EXPECT_EQ(s.ops, (std::vector<int>{ZINTRA_SOUND_INPUT_ON, ZINTRA_SOUND_INPUT_OFF}));
    zintra_engine_deinit(e);
    tmem_free(e);
}
