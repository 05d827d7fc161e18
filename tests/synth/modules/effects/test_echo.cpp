#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fxrig.h"
#include "synth/modules/effects/tembra_effects.h"

namespace {

enum { DRY, WET, FEEDBACK, DELAY, RIGHT_ON, UNIT, RIGHT_AMOUNT, FILTER, FFREQ };
enum { U_SEC256, U_MS, U_HZ, U_TICK, U_LINE, U_LINE2, U_LINE3 };

// Feeds an impulse at frame 0 (Dry 0, Wet 256) and renders until channel
// c answers; the frame of its first non-zero output, or -1.
int64_t first_echo(fx::rig& r, int c, int64_t limit) {
    r.set(DRY, 0);
    r.set(WET, 256);
    r.input_both({4096});
    for (int64_t done = 0; done < limit; done += r.block()) {
        r.render();
        std::vector<int16_t> o = r.out(c);
        for (size_t i = 0; i < o.size(); i++)
            if (o[i]) return done + int64_t(i);
        r.silence();
    }
    return -1;
}

TEST(Echo, DelayPerUnitAndRightOffset) {
    struct echo_case {
        const char* what;
        int rate, unit, value, bpm, speed;
        std::vector<std::pair<int, int32_t>> ctls;
        int64_t left, right;
    };
    const int64_t tick = 44100LL * 60 * 256 / 125 / 24;
    const echo_case cases[] = {
        {"defaults", 44100, U_SEC256, 256, 125, 6, {}, 44100, 22050},
        {"sec/256 at 48000", 48000, U_SEC256, 64, 125, 6, {}, 12000, 6000},
        {"Delay 0 is one frame", 44100, U_SEC256, 0, 125, 6, {{RIGHT_ON, 0}}, 1, 1},
        {"ms 0 is one frame", 44100, U_MS, 0, 125, 6, {{RIGHT_ON, 0}}, 1, 1},
        {"ms", 44100, U_MS, 100, 125, 6, {}, 4410, 2205},
        {"ms 4000 is the limit", 8000, U_MS, 4000, 125, 6, {{RIGHT_ON, 0}}, 32000, 32000},
        {"ms beyond the limit", 8000, U_MS, 9000, 125, 6, {{RIGHT_ON, 0}}, 32000, 32000},
        {"Hz 0 is one second", 22050, U_HZ, 0, 125, 6, {{RIGHT_ON, 0}}, 22050, 22050},
        {"Hz", 44100, U_HZ, 100, 125, 6, {{RIGHT_AMOUNT, 8192}}, 441, 110},
        {"tick", 44100, U_TICK, 3, 125, 6, {{RIGHT_ON, 0}}, (3 * tick) >> 8, (3 * tick) >> 8},
        {"line/2", 44100, U_LINE2, 1, 125, 6, {{RIGHT_ON, 0}}, (tick * 6) >> 9, (tick * 6) >> 9},
        {"line wrapping negative is one frame", 44100, U_LINE, 256, 1, 80, {{RIGHT_ON, 0}}, 1, 1},
        {"offset of the whole delay is none", 44100, U_MS, 10, 125, 6, {{RIGHT_AMOUNT, 32768}}, 441, 441},
        {"offset 0 echoes at once", 44100, U_MS, 10, 125, 6, {{RIGHT_AMOUNT, 0}}, 441, 441},
    };
    for (const echo_case& k : cases) {
        SCOPED_TRACE(k.what);
        for (int c = 0; c < 2; c++) {
            fx::rig r(tembra_echo, k.rate, fx::k_new, false);
            r.tempo(k.bpm, k.speed);
            r.set(UNIT, k.unit);
            r.set(DELAY, k.value);
            for (auto [i, v] : k.ctls) r.set(i, v);
            r.cmd(TEMBRA_CMD_SETUP_FINISHED);
            EXPECT_EQ(first_echo(r, c, 5 * k.rate), c ? k.right : k.left) << "channel " << c;
        }
    }
}

TEST(Echo, DelayRangeFollowsTheUnitFromVersionGate) {
    for (auto [unit, max] : {std::pair{U_SEC256, 256}, {U_MS, 4000}, {U_HZ, 8192}, {U_LINE3, 256}}) {
        fx::rig r(tembra_echo);
        r.send(UNIT, unit);
        EXPECT_EQ(r.m()->ctls[DELAY].max, max);
        fx::rig old(tembra_echo, 44100, 0x01090201);
        old.send(UNIT, unit);
        EXPECT_EQ(old.m()->ctls[DELAY].max, 256);
    }
}

// An echo of 10 frames (Hz 4410), right offset off, wet only, with the
// controllers given.
void short_echo(fx::rig& r, const std::vector<std::pair<int, int32_t>>& ctls) {
    r.set(UNIT, U_HZ);
    r.set(DELAY, 4410);
    r.set(RIGHT_ON, 0);
    r.set(DRY, 0);
    r.set(WET, 256);
    for (auto [i, v] : ctls) r.set(i, v);
    r.cmd(TEMBRA_CMD_SETUP_FINISHED);
}

// Repeats of an impulse every 10 frames.
std::vector<int16_t> repeats(std::vector<std::pair<int, int32_t>> ctls, int count) {
    fx::rig r(tembra_echo, 44100, fx::k_new, false);
    short_echo(r, ctls);
    r.input_both({4096});
    r.render(0, 10 * count + 1);
    std::vector<int16_t> o = r.out(0), got;
    for (int k = 1; k <= count; k++) got.push_back(o[size_t(10 * k)]);
    return got;
}

TEST(Echo, FeedbackAndFilterInTheLoop) {
    EXPECT_EQ(repeats({}, 4), (std::vector<int16_t>{4096, 2048, 1024, 512}));
    EXPECT_EQ(repeats({{FEEDBACK, 256}}, 4), (std::vector<int16_t>{4096, 4096, 4096, 4096}));
    EXPECT_EQ(repeats({{FEEDBACK, 0}}, 2), (std::vector<int16_t>{4096, 0}));
    EXPECT_EQ(repeats({{WET, 64}}, 2), (std::vector<int16_t>{1024, 512}));

    // One-pole filter: coefficients from exp(-2 pi F / r).
    const float x = float(std::exp(-2.0 * std::numbers::pi * double(2000.0f / 44100.0f)));
    const int32_t b = int32_t(x * 32768.0f), a = int32_t((1.0f - x) * 32768.0f);
    EXPECT_EQ(b, 24643);
    EXPECT_EQ(a, 8124);
    // The impulse meets the filter (at rest) on its first pass: y = a x / 32768.
    const int16_t y = int16_t(a * 4096 / 32768);
    EXPECT_EQ(repeats({{FILTER, 1}}, 1), (std::vector<int16_t>{y}));
    EXPECT_EQ(repeats({{FILTER, 2}}, 1), (std::vector<int16_t>{int16_t(4096 - y)}));
    // A frequency word below the range (from a damaged file) filters as 0:
    // the low-pass passes nothing, the high-pass everything.
    EXPECT_EQ(repeats({{FILTER, 1}, {FFREQ, int32_t(0xEC000000u)}}, 1), (std::vector<int16_t>{0}));
    EXPECT_EQ(repeats({{FILTER, 2}, {FFREQ, int32_t(0xEC000000u)}}, 1), (std::vector<int16_t>{4096}));
    // The second pass: the filter output and remainder carry over.
    const int32_t acc0 = a * 4096, y0 = acc0 / 32768, r0 = acc0 - 32768 * y0;
    int32_t out = y0, rem = r0;
    int16_t kept = int16_t(128 * y0 / 256);
    for (int f = 11; f < 20; f++) {  // zeros through the filter
        int32_t acc = rem + b * out;
        out = acc / 32768;
        rem = acc - 32768 * out;
    }
    const int32_t acc = rem + b * out + a * kept;
    EXPECT_EQ(repeats({{FILTER, 1}}, 2)[1], int16_t(acc / 32768));
}

TEST(Echo, SilentUntilInputThenRendersUntilClean) {
    fx::rig r(tembra_echo);
    r.silence();
    r.mark();
    EXPECT_EQ(r.render(), 0);
    EXPECT_EQ(r.out(0)[0], 0x5A5A);  // untouched
    r.input_both({1000});
    EXPECT_EQ(r.render(), 1);
    r.silence();
    for (int i = 0; i < 5; i++) EXPECT_EQ(r.render(), 1);
    r.cmd(TEMBRA_CMD_CLEAN);
    EXPECT_EQ(r.render(), 0);
}

// After its input ends the Echo renders on (returning 1) until clean; once
// nothing but zeros is left in its lines and filter it says so (settled),
// and from that span on its output stays silent until input comes again.
// An endless loop never settles.
TEST(Echo, SettlesOnceItsTailHasDiedAway) {
    struct settle_case {
        const char* what;
        std::vector<std::pair<int, int32_t>> ctls;
        bool settles;
    };
    const settle_case cases[] = {
        {"halving repeats", {}, true},
        {"low-pass in the loop", {{FILTER, 1}, {FEEDBACK, 200}}, true},
        {"high-pass in the loop", {{FILTER, 2}, {FEEDBACK, 250}}, true},
        {"a long delay, right offset", {{UNIT, U_MS}, {DELAY, 30}, {RIGHT_ON, 1}, {RIGHT_AMOUNT, 4000}}, true},
        {"endless repeats", {{FEEDBACK, 256}}, false},
    };
    for (const settle_case& k : cases) {
        SCOPED_TRACE(k.what);
        fx::rig r(tembra_echo, 44100, fx::k_new, false);
        short_echo(r, k.ctls);
        r.input_both({30000, -30000, 12345});
        EXPECT_EQ(r.render(), 1);
        EXPECT_FALSE(r.m()->settled) << "with input";
        r.silence();
        int settled_at = -1;
        for (int b = 0; b < 400; b++) {
            EXPECT_EQ(r.render(), 1) << "renders on until clean";
            const bool quiet = r.out(0) == std::vector<int16_t>(size_t(r.block())) &&
                               r.out(1) == std::vector<int16_t>(size_t(r.block()));
            if (settled_at < 0 && r.m()->settled) settled_at = b;
            if (settled_at >= 0) {
                ASSERT_TRUE(r.m()->settled) << "block " << b;
                ASSERT_TRUE(quiet) << "block " << b << ", settled at " << settled_at;
            }
        }
        EXPECT_EQ(settled_at >= 0, k.settles) << settled_at;
        if (!k.settles) continue;
        // Input wakes it: the new impulse is heard again.
        r.input_both({1000});
        bool heard = false;
        for (int b = 0; b < 10; b++) {
            r.render();
            if (b == 0) {
                EXPECT_FALSE(r.m()->settled);
            }
            heard |= r.out(0) != std::vector<int16_t>(size_t(r.block()));
            r.silence();
        }
        EXPECT_TRUE(heard);
    }
}

TEST(Echo, DryOnlyWithInput) {
    fx::rig r(tembra_echo);
    r.set(DRY, 128);
    fx::expect_io(r, {{1000, 500}, {-1000, -500}, {7, 3}});
}

}  // namespace
