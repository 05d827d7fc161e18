#include <gtest/gtest.h>

#include <string>

#include "fxrig.h"
#include "synth/modules/effects/tembra_effects.h"

namespace {

enum { VOLUME, THRESHOLD, SLOPE, ATTACK, RELEASE, MODE, SIDE_CHAIN };
enum { PEAK, RMS, PEAK_ZERO };
constexpr uint32_t k_old_law = 0x01070302;

// The engine keeps the inputs apart for this type but marks where data starts.
void input_starts(fx::rig& r, int start) {
    for (int c = 0; c < 2; c++) r.m()->in_start[c] = start;
}

// A compressor fed by one source with a constant level.
struct comp {
    explicit comp(uint32_t base = fx::k_new) : r(tembra_compressor, 44100, base) { src = r.source(0); }
    void feed(int16_t level) {
        r.source_out(src, 0, fx::constant(r.block(), level));
        r.source_out(src, 1, fx::constant(r.block(), level));
        input_starts(r, 0);
    }
    int16_t settle(int16_t level, int blocks = 40) {
        feed(level);
        for (int b = 0; b < blocks; b++) EXPECT_GE(r.render(), 1);
        return r.out(0).back();
    }
    fx::rig r;
    int src;
};

// Gain (4096 = unity) the target-gain law settles at.
int32_t new_law_gain(int32_t threshold, int32_t slope, int32_t e) {
    int32_t t = threshold * 16, s = slope * 4096 / 100;
    if (t == 0) return e > 8 ? 0 : 4096;
    if (e <= t) return 4096;
    return t * 4096 / (t + (((e - t) * s) >> 12));
}

TEST(Compressor, TypeAndControllers) {
    EXPECT_EQ(tembra_find_type("Compressor", nullptr), &tembra_compressor);
    EXPECT_EQ(tembra_ask_type(tembra_compressor, TEMBRA_CMD_FLAGS, nullptr), 0x2010);
    EXPECT_STREQ(reinterpret_cast<const char*>(tembra_ask_type(tembra_compressor, TEMBRA_CMD_COLOR, nullptr)),
                 "#FF3000");
    const char* desc = reinterpret_cast<const char*>(tembra_ask_type(tembra_compressor, TEMBRA_CMD_DESCRIPTION, nullptr));
    ASSERT_NE(desc, nullptr);
    EXPECT_NE(std::string(desc).find("\nС"), std::string::npos) << "Cyrillic Es";
    fx::rig r(tembra_compressor);
    ASSERT_EQ(r.m()->ctl_count, 7u);
    const fx::text_case cases[] = {
        {MODE, 2, "2 peak zero latency"}, {SLOPE, 32768, "200 %"}, {ATTACK, 0, "0 ms"},
        {RELEASE, 0, "1 ms"},             {THRESHOLD, 16384, "256"}, {SIDE_CHAIN, 40, "32"},
    };
    for (const fx::text_case& k : cases) EXPECT_EQ(fx::value_text(r, k.ctl, k.wire), k.text) << "controller " << k.ctl;
}

TEST(Compressor, IdleUntilSoundThenAwakeUntilClean) {
    comp c;
    input_starts(c.r, c.r.block());
    c.r.mark();
    EXPECT_EQ(c.r.render(), 0);
    EXPECT_EQ(c.r.out(0, 0, 1)[0], 0x5A5A);
    c.feed(1000);
    EXPECT_EQ(c.r.render(), 1);
    c.feed(0);
    input_starts(c.r, c.r.block());
    for (int b = 0; b < 5; b++) EXPECT_EQ(c.r.render(), 1) << "awake through silence";
    c.r.cmd(TEMBRA_CMD_CLEAN);
    EXPECT_EQ(c.r.render(), 0);
}

// Awake through silence, the Compressor settles once its rings have run
// out and its gain stands still: from then on its output is silence and
// its state no longer moves (it stays settled) until data comes again.
TEST(Compressor, SettlesOnceItsRingsRunOutAndItsGainStandsStill) {
    struct settle_case {
        const char* what;
        int mode;
        uint32_t base;
    };
    const settle_case cases[] = {
        {"peak", PEAK, fx::k_new},
        {"rms", RMS, fx::k_new},
        {"peak zero latency", PEAK_ZERO, fx::k_new},
        {"peak, old gain law", PEAK, k_old_law},
    };
    for (const settle_case& k : cases) {
        SCOPED_TRACE(k.what);
        comp c(k.base);
        c.r.set(MODE, k.mode);
        c.r.set(THRESHOLD, 32);
        c.r.set(RELEASE, 100);
        c.r.send(MODE, k.mode);
        c.settle(20000);
        EXPECT_FALSE(c.r.m()->settled);
        c.feed(0);
        input_starts(c.r, c.r.block());
        int settled_at = -1;
        const int blocks = 10 * 44100 / c.r.block();
        for (int b = 0; b < blocks; b++) {
            EXPECT_EQ(c.r.render(), 1) << "awake through silence";
            if (settled_at < 0 && c.r.m()->settled) settled_at = b;
            if (settled_at < 0) continue;
            ASSERT_TRUE(c.r.m()->settled) << "block " << b << ", settled at " << settled_at;
            ASSERT_EQ(c.r.out(0), std::vector<int16_t>(size_t(c.r.block()))) << "block " << b;
        }
        // Not while the release (100 ms) still brings the gain back.
        ASSERT_GE(settled_at * c.r.block(), 44100 / 10);
        ASSERT_LT(settled_at, blocks / 2);
        c.feed(20000);
        c.r.render();
        EXPECT_FALSE(c.r.m()->settled);
    }
}

TEST(Compressor, GainCurveOfTheTargetGainLaw) {
    struct curve_case {
        int mode, threshold, slope, volume;
        int16_t level;
    };
    const curve_case cases[] = {
        {PEAK, 256, 100, 256, 8192},  {PEAK, 256, 100, 256, 2000},  {PEAK, 128, 200, 256, 4096},
        {PEAK, 64, 50, 256, 12000},   {PEAK, 256, 0, 256, 16000},   {PEAK, 0, 100, 256, 100},
        {RMS, 256, 100, 256, 8192},   {RMS, 100, 150, 256, -9000},  {PEAK, 256, 100, 128, 8192},
        {PEAK_ZERO, 256, 100, 256, 8192}, {PEAK_ZERO, 128, 200, 256, -4096},
    };
    for (const curve_case& k : cases) {
        comp c;
        c.r.set(MODE, k.mode);
        c.r.set(THRESHOLD, k.threshold);
        c.r.set(SLOPE, k.slope);
        c.r.set(VOLUME, k.volume);
        c.r.send(ATTACK, 0);  // the set-controller event marks the parameters as changed
        c.r.set(ATTACK, 1);
        const int32_t e = std::abs(int32_t(k.level));
        const int32_t g = new_law_gain(k.threshold, k.slope, e);
        // Stepped modes scale the gain by Volume; zero latency scales the output.
        const int32_t want = k.mode == PEAK_ZERO ? g * k.level / 4096 * k.volume / 256
                                                 : (k.level * (g * k.volume / 256)) >> 12;
        EXPECT_NEAR(c.settle(k.level), want, 3)
            << "mode " << k.mode << " threshold " << k.threshold << " slope " << k.slope << " level " << k.level;
    }
}

TEST(Compressor, OldLawUpToItsVersion) {
    for (uint32_t base : {k_old_law, k_old_law + 1}) {
        comp c(base);
        c.r.send(ATTACK, 0);
        c.r.set(ATTACK, 1);
        // Threshold 4096, level 6144: the old law halves the excess, the new
        // one sets 4096 / (4096 + 2048).
        const int32_t want = base == k_old_law ? 6144 * 2048 >> 12 : (6144 * new_law_gain(256, 100, 6144)) >> 12;
        EXPECT_NEAR(c.settle(6144, 200), want, 3) << std::hex << base;
    }
    // A steep old-law slope clamps at zero gain instead of inverting.
    comp c(k_old_law);
    c.r.set(SLOPE, 200);
    c.r.send(ATTACK, 0);
    c.r.set(ATTACK, 1);
    EXPECT_EQ(c.settle(16000, 200), 0);
}

TEST(Compressor, StartUpRampAndOneMillisecondDelay) {
    comp c;
    const int n = c.r.block();
    std::vector<int16_t> ramp(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) ramp[size_t(i)] = int16_t(i % 1000);
    c.r.source_out(c.src, 0, ramp);
    c.r.source_out(c.src, 1, ramp);
    input_starts(c.r, 0);
    c.r.render();
    const auto out = c.r.out(0);
    // The gain starts at 0 and holds until the first control step (45 frames).
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 45), fx::constant(45, 0));
    EXPECT_GT(out[80], 0);
    // From the third step on: the input 44 frames late at unity gain.
    for (int i = 140; i < n; i++) ASSERT_EQ(out[size_t(i)], ramp[size_t(i - 44)]) << i;
}

TEST(Compressor, SideChainDrivesTheGainAndIsNotHeard) {
    comp c;
    const int side = c.r.source(1);
    c.r.set(SIDE_CHAIN, 2);
    c.r.send(ATTACK, 0);
    c.r.set(ATTACK, 1);
    c.r.source_out(side, 0, fx::constant(c.r.block(), 8192));
    c.r.source_out(side, 1, fx::constant(c.r.block(), 8192));
    EXPECT_NEAR(c.settle(1000), 1000 * 2048 >> 12, 2);
    // A side-chain number without a link: both links are mixed into the
    // input, which is its own detector.
    c.r.set(SIDE_CHAIN, 7);
    c.r.send(ATTACK, 0);
    c.r.set(ATTACK, 1);
    EXPECT_NEAR(c.settle(1000), (9192 * new_law_gain(256, 100, 9192)) >> 12, 3);
}

TEST(Compressor, ZeroLatencyVolumeZeroIsSilence) {
    comp c;
    c.r.set(MODE, PEAK_ZERO);
    c.r.set(VOLUME, 0);
    c.feed(3000);
    EXPECT_EQ(c.r.render(), 2);
    EXPECT_EQ(c.r.out(0), fx::constant(c.r.block(), 0));
    EXPECT_EQ(c.r.out(1), fx::constant(c.r.block(), 0));
}

// After the last source is unlinked the module stays awake: its delay line
// must run out into silence, not replay its last millisecond.
TEST(Compressor, UnlinkedWhileAwakeRunsOutIntoSilence) {
    comp c;
    std::vector<int16_t> tone(static_cast<size_t>(c.r.block()));
    for (size_t i = 0; i < tone.size(); i++) tone[i] = int16_t((i % 40) * 50);
    c.r.source_out(c.src, 0, tone);
    c.r.source_out(c.src, 1, tone);
    input_starts(c.r, 0);
    for (int b = 0; b < 3; b++) c.r.render();
    tembra_remove_link(c.r.slot, c.src, c.r.net);
    ASSERT_EQ(c.r.m()->in_link_count == 0 || c.r.m()->in_links[0] < 0, true);
    input_starts(c.r, c.r.block());
    EXPECT_EQ(c.r.render(), 1);
    const auto first = c.r.out(0);
    EXPECT_EQ(std::vector<int16_t>(first.begin() + 44, first.end()), fx::constant(c.r.block() - 44, 0));
    for (int b = 0; b < 3; b++) {
        c.r.render();
        EXPECT_EQ(c.r.out(0), fx::constant(c.r.block(), 0));
    }
}

}  // namespace
