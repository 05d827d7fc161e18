/*
 * Runs the Amplifier on constant inputs and compares its output with a table of settings and
 * results, then checks how it judges silence and which type data and controller numbers it
 * reports. Settings are written as stored words, and the output buffers hold a marker before the
 * render, so a span left alone differs from one filled with zeros. A handler result of 0 means
 * that nothing was written, 1 that the span was filled.
 */
#include <gtest/gtest.h>

#include "fxrig.h"
#include "synth/modules/effects/tembra_effects.h"

namespace {

// Positions in the module's controller array, which set() and get() index directly, so the order
// must match the module's own.
enum { VOLUME, BALANCE, DC, INVERSE, WIDTH, ABSOLUTE, FINE, GAIN, BIPOLAR };
// Lies outside the 16-bit range, so no real sample value can be mistaken for it.
constexpr int k_silent = 99999;

struct amp_case {
    const char* what;
    // Controllers not listed keep their defaults. DC is neutral at 128 and moves the signal by 32
    // per step, so 192 adds 2048. Bipolar is neutral at 16384 and acts after DC with a quarter of
    // its distance: 20480 pushes outwards by 1024, and 12288 pulls the 32 of DC 129 to zero.
    std::vector<std::pair<int, int32_t>> ctls;
    int in_l, in_r;  // k_silent: no data in the span
    intptr_t result;
    int out_l, out_r;  // unused when the result is 0
};

// Expected values worked out by hand from the signal chain
// out = width(inverse(abs(pan(in*vol)+dc))).
const amp_case k_cases[] = {
    {"silent, defaults", {}, k_silent, k_silent, 0, 0, 0},
    {"silent, DC 192 makes half scale", {{DC, 192}}, k_silent, k_silent, 1, 2048, 2048},
    {"silent, bipolar 20480 pushes 0 up", {{BIPOLAR, 20480}}, k_silent, k_silent, 1, 1024, 1024},
    {"silent, bipolar below neutral", {{BIPOLAR, 12288}}, k_silent, k_silent, 0, 0, 0},
    {"bipolar pulls the DC step to zero", {{BIPOLAR, 12288}, {DC, 129}}, k_silent, k_silent, 1, 0, 0},
    {"volume 0 with sound", {{VOLUME, 0}}, 1000, 1000, 0, 0, 0},
    {"gain 0 with sound", {{GAIN, 0}}, 1000, 1000, 0, 0, 0},
    {"fine volume 0 with sound", {{FINE, 0}}, 1000, 1000, 0, 0, 0},
    {"unity copies", {}, 1234, -777, 1, 1234, -777},
    {"balance 0 silences the right", {{BALANCE, 0}}, 1000, 1000, 1, 1000, 0},
    {"balance 256 silences the left", {{BALANCE, 256}}, 1000, 1000, 1, 0, 1000},
    {"balance 64 halves the right", {{BALANCE, 64}}, 1000, 1000, 1, 1000, 500},
    {"balance 0 then DC", {{BALANCE, 0}, {DC, 160}}, 1000, 1000, 1, 2024, 1024},
    {"volume 1024 quadruples", {{VOLUME, 1024}}, 4096, -4096, 1, 16384, -16384},
    {"volume 1024 wraps", {{VOLUME, 1024}}, 9000, 8192, 1, -29536, -32768},
    {"below unity truncates", {{VOLUME, 128}, {FINE, 16384}}, -4097, 4097, 1, -1024, 1024},
    {"gain saturates", {{GAIN, 5000}}, 100, -100, 1, 32767, -32768},
    {"gain 3", {{GAIN, 3}}, 1000, -1000, 1, 3000, -3000},
    {"DC wraps in 16 bits", {{DC, 256}}, 30000, -4096, 1, -31440, 0},
    {"bipolar pushes both halves out", {{BIPOLAR, 32768}}, 100, -100, 1, 4196, -4196},
    {"bipolar pulls within d to zero", {{BIPOLAR, 0}}, 100, -5000, 1, 0, -904},
    {"absolute", {{ABSOLUTE, 1}}, -5, -32768, 1, 5, -32768},
    {"inverse", {{INVERSE, 1}}, 5, -32768, 1, -5, -32768},
    {"absolute then inverse", {{ABSOLUTE, 1}, {INVERSE, 1}}, -5, 7, 1, -5, -7},
    {"width 0 gives mono", {{WIDTH, 0}}, 4096, 0, 1, 2048, 2048},
    {"width 256 doubles the side", {{WIDTH, 256}}, 4096, 0, 1, 6144, -2048},
    {"width 64", {{WIDTH, 64}}, 1001, -3, 1, 749, 248},
};

TEST(Amplifier, SignalChainCases) {
    for (const amp_case& k : k_cases) {
        SCOPED_TRACE(k.what);
        // A new rig for each case, so that no setting carries over from the one before.
        fx::rig r(tembra_amplifier);
        for (auto [c, v] : k.ctls) r.set(c, v);
        // Moves the data start of both channels to the end of the block; input() then sets it back
        // to 0 for a channel with sound, so this has to come first.
        r.silence();
        if (k.in_l != k_silent) r.input(0, fx::constant(r.block(), int16_t(k.in_l)));
        if (k.in_r != k_silent) r.input(1, fx::constant(r.block(), int16_t(k.in_r)));
        r.mark();
        // The span covers frames 10 to 109, which leaves marked frames on both sides.
        ASSERT_EQ(r.render(10, 100), k.result);
        if (k.result == 0) {
            EXPECT_EQ(r.out(0, 10, 1)[0], 0x5A5A) << "untouched";
            continue;
        }
        EXPECT_EQ(r.out(0, 10, 100), fx::constant(100, int16_t(k.out_l)));
        EXPECT_EQ(r.out(1, 10, 100), fx::constant(100, int16_t(k.out_r)));
        EXPECT_EQ(r.out(0, 110, 1)[0], 0x5A5A) << "outside the span";
    }
}

TEST(Amplifier, SilenceIsJudgedOverTheSpan) {
    fx::rig r(tembra_amplifier);
    r.input_both(fx::constant(10, 500), 200);  // data from frame 200 on
    // Ends at frame 199, one short of the data, so the span counts as silent although the block
    // holds sound.
    EXPECT_EQ(r.render(0, 200), 0);
    // Frames 100 to 200 include a single data frame, which is enough to have the whole span
    // written, leading zeros included.
    EXPECT_EQ(r.render(100, 101), 1);
    EXPECT_EQ(r.out(0, 199, 2), (std::vector<int16_t>{0, 500}));
}

TEST(Amplifier, TypeAndFixedControllerNumbers) {
    EXPECT_EQ(tembra_find_type("Amplifier", nullptr), &tembra_amplifier);
    EXPECT_EQ(tembra_ask_type(tembra_amplifier, TEMBRA_CMD_FLAGS, nullptr), TEMBRA_EFFECT);
    EXPECT_STREQ(reinterpret_cast<const char*>(tembra_ask_type(tembra_amplifier, TEMBRA_CMD_COLOR, nullptr)),
                 "#E47FFF");
    fx::rig r(tembra_amplifier);
    // Stops the test here on a mismatch, since BIPOLAR indexes the last of the nine entries below.
    ASSERT_EQ(r.m()->ctl_count, 9u);
    // The project importers set controllers by number.
    const tembra_ctl& bip = r.m()->ctls[BIPOLAR];
    EXPECT_STREQ(bip.name, "Bipolar DC Offset");
    EXPECT_EQ(bip.show_offset, -16384);
    // The default is unity: in the table, 16384 together with Volume 128 scales by a quarter.
    EXPECT_EQ(r.get(FINE), 32768);
    EXPECT_EQ(r.m()->ctls[BALANCE].show_offset, -128);
    // Values from a file beyond the range are clamped before use.
    r.set(GAIN, -7);
    // The input has sound from frame 0, so the result 0 can only come from the gain of -7 being
    // clamped to 0.
    r.input_both(fx::constant(r.block(), 100));
    EXPECT_EQ(r.render(0, 10), 0);  // gain 0
}

}  // namespace
