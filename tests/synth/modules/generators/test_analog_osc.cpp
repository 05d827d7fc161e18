// Analog generator oscillators, driven directly on a module's data block:
// phase steps, the point and averaged waveform forms against brute-force
// sums, the harmonics, the coloured noises and the Osc2 combinations.
#include <gtest/gtest.h>

#include <vector>

#include "genrig.h"
#include "synth/modules/generators/tembra_analog.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/project/zintra.h"

namespace {

struct arig : fx::rig {
    explicit arig(int rate = 44100) : fx::rig(tembra_analog_generator, rate) {}
    analog_data& d() { return data<analog_data>(); }
    analog_voice* v() { return &d().voices[0]; }
    // n frames of oscillator 1 of voice 0 playing waveform w from `phase`.
    std::vector<int16_t> wave(int w, uint64_t phase, uint64_t step, int n, int mode = 0) {
        d().ctls[ANALOG_MODE] = mode;
        v()->local_waveform = w;
        v()->local_duty = -1;
        v()->osc[0].phase = phase;
        v()->osc[0].step = step;
        std::vector<int16_t> out(size_t(n), 0x5A5A);
        analog_generator_render(&d(), v(), 0, false, false, out.data(), n);
        return out;
    }
};

uint32_t lcg(uint32_t s) { return s * 1103515245u + 12345u; }

}  // namespace

TEST(AnalogOsc, PitchToStep) {
    struct {
        int32_t pitch;
        int opt_ctl;  // option switched on, or 0
        uint64_t step;
    } cases[] = {
        {0, 0, 795396},                    // R = 535232
        {0, 121, 397696},                  // Frequency / 2: one octave down
        {0, 113, 795396},                  // fine step: the same when already a multiple of 4
        {3072 * 4, 0, (535232ull >> 4) * 65536 / 44100 & ~3ull},
        {3072 * 4, 113, (535232ull >> 4) * 65536 / 44100},
        {-4, 0, (uint64_t(pitch_freq_table[767]) << 1) * 65536 / 44100 & ~3ull},
        {-200000, 0, (uint64_t(535232) << 10) * 65536 / 44100 & ~3ull},
    };
    for (auto c : cases) {
        arig r(48000);  // the steps assume 44100 Hz whatever the net's rate
        if (c.opt_ctl) r.send(c.opt_ctl, 32768);
        analog_generator_set_osc_pitch(&r.d(), r.v(), 0, c.pitch);
        EXPECT_EQ(r.v()->osc[0].step, c.step) << c.pitch << " option " << c.opt_ctl;
        EXPECT_EQ(r.v()->osc[0].pitch, c.pitch);
    }
    arig r;
    analog_generator_set_osc_pitch(&r.d(), r.v(), 0, 12345);
    EXPECT_EQ(r.v()->osc[0].step % 4, 0u);
    r.send(113, 32768);
    analog_generator_set_osc_pitch(&r.d(), r.v(), 0, 12345);
    EXPECT_NE(r.v()->osc[0].step % 4, 0u);
}

TEST(AnalogOsc, SquareDutyInBothForms) {
    // A step below one unit of the HQ position gives the point values.
    struct {
        int duty;
        int16_t lq_high, lq_low, hq_high, hq_low;
    } cases[] = {
        {0, 0, 0, 0, 0},  // the offset cancels the level
        {1024, 0, 0, -1, -1},
        {512, 4096, -4096, 4095, -4096},
        {256, 4096 + 2048, -4096 + 2048, 4095 + 2048, -4096 + 2048},
    };
    for (auto c : cases) {
        arig r;
        r.d().ctls[ANALOG_DUTY] = c.duty;
        // One frame early in the cycle, one late.
        for (int mode : {2, 0}) {
            const int16_t early = r.wave(ANALOG_W_SQUARE, 0, 16, 1, mode)[0];
            const int16_t late = r.wave(ANALOG_W_SQUARE, (uint64_t(1) << 21) - 4096, 16, 1, mode)[0];
            const bool hq = mode == 0;
            if (c.duty > 0) {
                EXPECT_EQ(early, hq ? c.hq_high : c.lq_high) << c.duty << " mode " << mode;
            }
            if (c.duty < 1024) {
                EXPECT_EQ(late, hq ? c.hq_low : c.lq_low) << c.duty << " mode " << mode;
            }
        }
    }
}

TEST(AnalogOsc, HqFormsAreTheMeanOverTheStep) {
    arig r;
    for (int i = 0; i < 32; i++) r.d().drawn[i] = int8_t(i * 37 % 256 - 128);
    const int duty = 300;
    r.d().ctls[ANALOG_DUTY] = duty;
    struct form {
        int w, shift;
        int32_t offset, tolerance;  // linear pieces: each piece's mean is halved towards zero
        int32_t (*value)(uint32_t u, const int8_t* d);
    } forms[] = {
        {ANALOG_W_TRIANGLE, 3, 0, 1,
         [](uint32_t u, const int8_t*) {
             int32_t v = 32767 - int32_t(u & 0xFFFF);
             return (u & 0x10000) ? -v : v;
         }},
        {ANALOG_W_SAW, 4, 0, 1, [](uint32_t u, const int8_t*) { return 32767 - int32_t(u & 0xFFFF); }},
        {ANALOG_W_SQUARE, 5, (512 - duty) * 8, 0,
         [](uint32_t u, const int8_t*) { return (u & 0xFFFF) < 300u * 64 ? 32767 : -32767; }},
        {ANALOG_W_DRAWN, 5, 0, 0, [](uint32_t u, const int8_t* d) { return d[(u & 0xFFFF) >> 11] * 256; }},
    };
    for (const form& f : forms)
        for (uint32_t units : {2u, 3u, 7u, 100u, 2049u, 40000u, 70000u, 200000u}) {
            const uint64_t step = (uint64_t(units) << f.shift) + 5;
            const uint64_t start = 0x1234567ull << f.shift;
            std::vector<int16_t> got = r.wave(f.w, start, step, 6);
            uint64_t p = start;
            for (int i = 0; i < 6; i++, p += step) {
                const uint32_t x0 = uint32_t(p >> f.shift), x1 = uint32_t((p + step) >> f.shift);
                int64_t sum = 0;
                for (uint32_t u = x0; u != x1; u++) sum += f.value(u, r.d().drawn);
                const int32_t want = int32_t(int16_t(int32_t(sum / int64_t(x1 - x0)) >> 3)) + f.offset;
                EXPECT_NEAR(got[size_t(i)], want, f.tolerance) << "waveform " << f.w << " units " << units << " frame " << i;
            }
        }
    // A whole cycle per frame averages the saw out.
    for (int16_t s : r.wave(ANALOG_W_SAW, 777, uint64_t(1) << 20, 8)) EXPECT_NEAR(s, 0, 1);
}

TEST(AnalogOsc, PointFormsAtKnownPhases) {
    arig r;
    const uint8_t* T = half_sine_table;
    const int8_t* d = r.d().drawn;
    const int8_t* N = r.d().noise_table;
    const uint64_t p = (uint64_t(5) << 16) + 0x0ABC;  // table step 5 of the drawn and noise waveforms
    struct {
        int w, mode;
        int32_t want;
    } cases[] = {
        {ANALOG_W_TRIANGLE, 2, (32767 - int32_t((p >> 3) & 0xFFFF)) >> 3},
        {ANALOG_W_SAW, 2, (32767 - int32_t((p >> 4) & 0xFFFF)) >> 3},
        {ANALOG_W_NOISE, 0, N[5] * 32},
        {ANALOG_W_DRAWN, 2, d[5] * 32},
        {ANALOG_W_HSIN, 2, T[(p >> 12) & 255] * 16 - 1344},
        {ANALOG_W_ASIN, 2, T[(p >> 12) & 255] * 16 - 2592},
        {ANALOG_W_HSIN, 0,
         (((4096 - 0xABC) * 16 * T[(p >> 12) & 255] + 0xABC * 16 * T[((p >> 12) + 1) & 255]) >> 12) - 1344},
        {ANALOG_W_SIN, 2, 16 * T[(p >> 12) & 255]},
    };
    for (auto c : cases) EXPECT_EQ(r.wave(c.w, p, 4, 1, c.mode)[0], c.want) << c.w << " mode " << c.mode;
    // The second half of the hsin is flat; the sine is negated there.
    EXPECT_EQ(r.wave(ANALOG_W_HSIN, p | 0x100000, 4, 1, 0)[0], -1344);
    EXPECT_EQ(r.wave(ANALOG_W_SIN, p | 0x100000, 4, 1, 2)[0], -16 * T[(p >> 12) & 255]);
    // Splines pass through their points: t = 0 gives point i itself.
    EXPECT_EQ(r.wave(ANALOG_W_DRAWN_SPLINE, uint64_t(7) << 16, 4, 1)[0], d[7] * 32);
    EXPECT_EQ(r.wave(ANALOG_W_NOISE_SPLINE, uint64_t(9) << 16, 4, 1)[0], N[9] * 32);
}

TEST(AnalogOsc, HarmonicsAreSummedSines) {
    for (int mode : {0, 2}) {
        arig r;
        const uint64_t step = 20000;
        std::vector<int16_t> sine = r.wave(ANALOG_W_SIN, 0, step, 300, mode);
        std::fill_n(r.d().drawn, 32, int8_t(0));
        EXPECT_EQ(r.wave(ANALOG_W_HARMONICS, 0, step, 300, mode), std::vector<int16_t>(300, 0));
        r.d().drawn[0] = 127;
        EXPECT_EQ(r.wave(ANALOG_W_HARMONICS, 0, step, 300, mode), sine) << mode;
        EXPECT_EQ(r.v()->osc[0].phase, 300 * step);
        // Partial j steps j x step: partial 32 at 640000 still sounds; with a
        // step of 40000 it reaches 2^20 and is skipped.
        r.d().drawn[31] = 127;
        EXPECT_NE(r.wave(ANALOG_W_HARMONICS, 0, step, 300, mode), sine);
        std::vector<int16_t> low = r.wave(ANALOG_W_SIN, 0, 40000, 300, mode);
        EXPECT_EQ(r.wave(ANALOG_W_HARMONICS, 0, 40000, 300, mode), low) << "the 32nd partial is above half the rate";
        // Amplitude 64 gives ((64 x 32)^2 / 4096)^2 / 4096 = 256.
        r.d().drawn[0] = 64;
        r.d().drawn[31] = 0;
        std::vector<int16_t> soft = r.wave(ANALOG_W_HARMONICS, 0, step, 300, mode);
        for (int i = 0; i < 300; i++) EXPECT_NEAR(soft[size_t(i)], sine[size_t(i)] * 256 / 4096, 1) << i;
    }
}

TEST(AnalogOsc, ColouredNoisesFollowTheirSeed) {
    arig r;
    const uint32_t seed = 0xC0FFEE;
    auto play = [&](int w, int n) {
        r.v()->osc[0].seed = seed;
        std::fill_n(r.v()->osc[0].noise_state, 5, 0);
        return r.wave(w, 0, 1000, n);
    };
    // White: the top 13 bits of each draw.
    std::vector<int16_t> white = play(ANALOG_W_WHITE, 3);
    uint32_t s = seed;
    for (int i = 0; i < 3; i++) {
        s = lcg(s);
        EXPECT_EQ(white[size_t(i)], int32_t(s) >> 19) << i;
    }
    // Violet: half the difference of successive draws.
    std::vector<int16_t> violet = play(ANALOG_W_VIOLET, 2);
    EXPECT_EQ(violet[0], (int32_t(lcg(seed)) >> 19) / 2);
    EXPECT_EQ(violet[1], ((int32_t(lcg(lcg(seed))) >> 19) - (int32_t(lcg(seed)) >> 19)) / 2);
    // Red: a one-pole low-pass of the 16-bit draws.
    EXPECT_EQ(play(ANALOG_W_RED, 1)[0], (int32_t(lcg(seed)) >> 16) * 149 / 32768);
    // Grey draws twice a frame: the red pass, then the violet pass.
    play(ANALOG_W_GREY, 10);
    s = seed;
    for (int i = 0; i < 20; i++) s = lcg(s);
    EXPECT_EQ(r.v()->osc[0].seed, s);
    // Pitch does not matter.
    r.v()->osc[0].seed = seed;
    std::fill_n(r.v()->osc[0].noise_state, 5, 0);
    std::vector<int16_t> pink = r.wave(ANALOG_W_PINK, 0, 1000, 50);
    r.v()->osc[0].seed = seed;
    std::fill_n(r.v()->osc[0].noise_state, 5, 0);
    EXPECT_EQ(r.wave(ANALOG_W_PINK, 0, 987654, 50), pink);
}

TEST(AnalogOsc, CombineModes) {
    struct {
        int mode;
        int16_t b, o, want;
    } cases[] = {
        {0, 1000, 300, 1300},
        {0, 32767, 1, -32768},  // wraps
        {1, 1000, 300, 700},
        {2, 2000, 4096, 2000},  // a full-scale second oscillator passes the first
        {2, 2000, -4096, -2000},
        {2, -3, 100, 0},        // truncates towards zero
        {3, 1000, 300, 300},
        {3, 300, 1000, 300},
        {4, 1000, 300, 1000},
        {5, 0x0F0F, 0x00FF, int16_t(int16_t(std::min(0x0F0F * 8, 32767) & (0x00FF * 8)) >> 3)},
        {5, -1, -1, -1},
        {6, 100, 100, 0},
        {6, 5000, 0, 4095},     // 5000 x 8 saturates to 32767
        {7, -500, 400, 400},
        {7, 100, -32768, -32768},  // -32768 has the smallest magnitude
        {8, 100, -32768, 100},
        {8, -500, 400, -500},
    };
    for (auto c : cases) {
        int16_t b = c.b;
        analog_combine(c.mode, &b, &c.o, 1);
        EXPECT_EQ(b, c.want) << "mode " << c.mode << " " << c.b << " " << c.o;
    }
}
