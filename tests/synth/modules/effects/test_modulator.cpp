#include <gtest/gtest.h>

#include "fxrig.h"
#include "synth/modules/effects/tembra_effects.h"

namespace {

enum { VOLUME, MODE, CHANNELS, MAX_DELAY };
enum { MUL, PHASE, PHASE_ABS, ADD, SUB, MIN, MAX, AND, XOR, MIN_ABS, MAX_ABS };

// A Modulator with a carrier and modulators at link positions 0, 1, ...
struct mod_rig : fx::rig {
    explicit mod_rig(int rate = 44100) : fx::rig(tembra_modulator, rate) {}
    std::vector<int> sources;
    void feed(const std::vector<std::vector<int16_t>>& per_source) {
        while (sources.size() < per_source.size()) sources.push_back(source(int(sources.size())));
        for (size_t i = 0; i < per_source.size(); i++) {
            source_out(sources[i], 0, per_source[i]);
            source_out(sources[i], 1, per_source[i]);
        }
        input_both({1});  // the network marks the inputs as holding data
    }
};

TEST(Modulator, CombinationModes) {
    struct mode_case {
        int mode;
        int16_t carrier, modulator, out;
    };
    const mode_case cases[] = {
        {MUL, 1000, 4096, 1000},      {MUL, 1000, 2048, 500},     {MUL, -1001, 2048, -500},
        {ADD, 1000, 30000, 31000},    {ADD, 30000, 30000, -5536}, {SUB, 1000, 3000, -2000},
        {MIN, 1000, -5, -5},          {MIN, -5, 1000, -5},        {MAX, 1000, -5, 1000},
        {AND, 4096, 4096, 4095},      {AND, 1000, 1000, 1000},    {XOR, 4096, 4096, 0},
        {XOR, 1000, -1000, -16},      {MIN_ABS, 100, -50, -50},   {MIN_ABS, 100, -32768, -32768},
        {MAX_ABS, 100, -200, -200},   {MAX_ABS, 100, -32768, 100},
    };
    for (const mode_case& k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode << ": " << k.carrier << ", " << k.modulator);
        mod_rig r;
        r.set(MODE, k.mode);
        r.feed({fx::constant(8, k.carrier), fx::constant(8, k.modulator)});
        ASSERT_EQ(r.render(0, 8), 1);
        EXPECT_EQ(r.out(0, 0, 8), fx::constant(8, k.out));
        EXPECT_EQ(r.out(1, 0, 8), fx::constant(8, k.out));
    }
}

TEST(Modulator, LinksVolumeAndMonoSources) {
    {
        mod_rig r;
        r.silence();
        EXPECT_EQ(r.render(), 0) << "nothing linked";
    }
    {
        mod_rig r;
        r.set(VOLUME, 128);
        r.feed({fx::constant(8, 1001)});
        ASSERT_EQ(r.render(0, 8), 1);
        EXPECT_EQ(r.out(0, 0, 8), fx::constant(8, 500)) << "a single input, scaled";
        r.set(VOLUME, 0);
        EXPECT_EQ(r.render(0, 8), 0);
    }
    {
        // A mono modulator feeds both channels; three modulators chain.
        mod_rig r;
        r.set(MODE, ADD);
        r.feed({fx::constant(4, 10), fx::constant(4, 100), fx::constant(4, 1000)});
        tembra_module* mono = tembra_get_module(r.sources[1], r.net);
        mono->out_channels = 1;
        std::fill_n(mono->out[1], r.block(), int16_t(-30000));  // not read
        r.render(0, 4);
        EXPECT_EQ(r.out(1, 0, 4), fx::constant(4, 1110));
    }
    {
        // A source marked as having no audio output is skipped, except in the phase modes.
        mod_rig r;
        r.set(MODE, ADD);
        r.feed({fx::constant(4, 10), fx::constant(4, 100)});
        tembra_get_module(r.sources[1], r.net)->flags |= TEMBRA_NO_AUDIO_OUTPUT;
        r.render(0, 4);
        EXPECT_EQ(r.out(0, 0, 4), fx::constant(4, 10));
    }
}

// Phase mode with a silent modulator reads the carrier D/2 frames back,
// interpolated: D = 1763 at 44100 Hz ("0.04 sec", line of 2048).
TEST(Modulator, PhaseModeDelaysByTheModulator) {
    for (int mode : {PHASE, PHASE_ABS}) {
        SCOPED_TRACE(mode);
        mod_rig r;
        r.set(MODE, mode);
        const int n = r.block(), total = 3 * n;
        auto carrier = [](int g) { return int16_t(g % 3000 - 1500); };
        // m = 0 (phase): t = 1763 * 4096, i = 881, f = 4096 of 8192.
        // m = 2048 (absolute): t = 1763 * 2048, i = 881, f = 2048 of 4096.
        const int16_t m = mode == PHASE ? 0 : 2048;
        std::vector<int16_t> got;
        for (int b = 0; b < 3; b++) {
            std::vector<int16_t> c;
            for (int i = 0; i < n; i++) c.push_back(carrier(b * n + i));
            r.feed({c, fx::constant(n, m)});
            ASSERT_EQ(r.render(), 1);
            auto o = r.out(0);
            got.insert(got.end(), o.begin(), o.end());
        }
        auto x = [&](int g) { return g < 0 ? 0 : int32_t(carrier(g)); };
        for (int g = 0; g < total; g++)
            ASSERT_EQ(got[size_t(g)], int16_t((x(g - 881) + x(g - 882)) / 2)) << g;
    }
}

TEST(Modulator, PhaseModeExtremesAndTail) {
    mod_rig r;
    r.set(MODE, PHASE);
    const int n = r.block();
    std::vector<int16_t> c;
    for (int i = 0; i < n; i++) c.push_back(int16_t(i + 1));
    r.feed({c, fx::constant(n, -5000)});
    r.render();
    EXPECT_EQ(r.out(0), c) << "v < 0: the carrier itself";
    r.feed({c, fx::constant(n, 5000)});
    r.render();
    // v > 8192: the full delay of 1763 frames, behind the 882 written so far.
    std::vector<int16_t> want;
    for (int i = 0; i < n; i++) want.push_back(int16_t(n + i - 1763 >= 0 ? c[size_t(n + i - 1763)] : 0));
    EXPECT_EQ(r.out(0), want);

    // After the input falls silent: one line length (2048 frames) more.
    r.silence();
    int ones = 0;
    while (r.render() == 1 && ones < 10) ones++;
    EXPECT_EQ(ones, 3);
}

TEST(Modulator, CleanClearsTheLinesAndRearmsTheTail) {
    for (bool silent_after : {false, true}) {
        mod_rig r;
        r.set(MODE, PHASE);
        const int n = r.block();
        r.feed({fx::constant(n, 1000), fx::constant(n, 0)});
        r.render();
        r.cmd(TEMBRA_CMD_CLEAN);
        if (silent_after) {
            r.silence();
            EXPECT_EQ(r.render(), 0) << "tail over";
            continue;
        }
        // The next block reads half a line back: the old carrier is gone.
        r.feed({fx::constant(n, 0), fx::constant(n, 0)});
        ASSERT_EQ(r.render(), 1);
        EXPECT_EQ(r.out(0), fx::constant(n, 0));
    }
}

TEST(Modulator, LongDelaysAtHighRates) {
    // "4 sec" at 192000 Hz: D = 767999, a line of 2^20 frames; D x 8191
    // does not fit 32 bits (a wrapped product would read 2^19 frames off).
    mod_rig r(192000);
    r.set(MODE, PHASE);
    r.set(MAX_DELAY, 6);
    r.send(MAX_DELAY, 6);
    const int n = r.block();
    std::vector<int16_t> c(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) c[size_t(i)] = int16_t(i);
    // m = 4095: the delay is D x 8191 / 8192 = 767905.3 frames.
    int g = 0;
    std::vector<int16_t> last;
    for (; g + n <= 767905 + 2 * n; g += n) {
        r.feed({c, fx::constant(n, 4095)});
        ASSERT_EQ(r.render(), 1);
    }
    last = r.out(0);
    const int64_t t = int64_t(767999) * 8191;
    const int i = int(t >> 13), f = int(t & 8191);
    for (int k = 0; k < n; k++) {
        int a = c[size_t(((g - n + k - i) % n + n) % n)], b = c[size_t(((g - n + k - i - 1) % n + n) % n)];
        ASSERT_EQ(last[size_t(k)], int16_t((a * (8192 - f) + b * f) / 8192)) << k;
    }
}

}  // namespace
