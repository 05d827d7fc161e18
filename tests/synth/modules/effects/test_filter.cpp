#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "fxrig.h"
#include "synth/modules/effects/tembra_effects.h"

namespace {

enum {
    VOLUME, FREQ, RESONANCE, TYPE, RESPONSE, MODE, IMPULSE, MIX, LFO_FREQ, LFO_AMP, SET_PHASE, EXP_FREQ, ROLL_OFF,
    LFO_UNIT, LFO_WAVE
};
enum { LP, HP, BP, NOTCH };
constexpr int k_rate = 44100;

std::vector<int16_t> sine(int n, double hz, double amp = 2048) {
    std::vector<int16_t> s(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) s[size_t(i)] = int16_t(std::lround(amp * std::sin(2 * std::numbers::pi * hz * i / k_rate)));
    return s;
}

double rms(const std::vector<int16_t>& v, size_t from) {
    double s = 0;
    for (size_t i = from; i < v.size(); i++) s += double(v[i]) * v[i];
    return std::sqrt(s / double(v.size() - from));
}

// Settings applied at once (command 25 snaps the smoothed values).
void setup(fx::rig& r, std::vector<std::pair<int, int32_t>> ctls) {
    for (auto [c, v] : ctls) r.set(c, v);
    r.cmd(TEMBRA_CMD_CTL_NOW);
}

// The amplitude of the sine of frequency hz in v[from..], fitted by least
// squares: exact for a steady sine over any window, even near the Nyquist
// frequency where an RMS over a few thousand frames beats.
double amplitude(const std::vector<int16_t>& v, size_t from, double hz) {
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (size_t i = from; i < v.size(); i++) {
        const double w = 2 * std::numbers::pi * hz * double(i) / k_rate, s = std::sin(w), c = std::cos(w);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += v[i] * s;
        yc += v[i] * c;
    }
    const double det = ss * cc - sc * sc, a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    return std::hypot(a, b);
}

// Gain in dB of a sine through the filter, measured after it settled.
double gain_db(std::vector<std::pair<int, int32_t>> ctls, double hz) {
    fx::rig r(tembra_filter);
    setup(r, ctls);
    const int n = r.block();
    std::vector<int16_t> out;
    const auto in = sine(8 * n, hz);
    for (int b = 0; b < 8; b++) {
        r.input_both(std::vector<int16_t>(in.begin() + b * n, in.begin() + (b + 1) * n));
        r.render();
        auto o = r.out(0);
        out.insert(out.end(), o.begin(), o.end());
    }
    const size_t skip = size_t(4 * n);
    return 20 * std::log10(amplitude(out, skip, hz) / amplitude(in, skip, hz));
}

// The analogue two-pole prototype of the state-variable filter: cut-off fc,
// damping 1.5 (resonance 0).
double prototype_db(int type, double fc, double hz) {
    const double x = hz / fc, d = 1.5;
    const double den = std::hypot(1 - x * x, d * x);
    double num = 1;
    switch (type) {
    case LP: num = 1; break;
    case HP: num = x * x; break;
    case BP: num = x; break;
    default: num = std::abs(1 - x * x); break;
    }
    return 20 * std::log10(num / den);
}

TEST(Filter, TypeAndControllers) {
    EXPECT_EQ(tembra_find_type("Filter", nullptr), &tembra_filter);
    EXPECT_EQ(tembra_ask_type(tembra_filter, TEMBRA_CMD_FLAGS, nullptr), 0x410);
    EXPECT_EQ(tembra_ask_type(tembra_filter, TEMBRA_CMD_FLAGS2, nullptr), 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(tembra_ask_type(tembra_filter, TEMBRA_CMD_COLOR, nullptr)), "#7FD9FF");
    fx::rig r(tembra_filter);
    ASSERT_EQ(r.m()->ctl_count, 15u);
    EXPECT_EQ(r.m()->ctls[FREQ].flags, 2u);
    const fx::text_case cases[] = {
        {FREQ, 32768, "14000 Hz"}, {TYPE, 3, "3 Notch"},        {MODE, 2, "2 LQ"},
        {ROLL_OFF, 3, "3 48dB"},   {ROLL_OFF, 7, "3 48dB"},    {LFO_UNIT, 0, "0 Hz*0.02"},
        {LFO_WAVE, 4, "4 random"}, {RESPONSE, 32768, "256"},   {EXP_FREQ, 1, "1 on"},
    };
    for (const fx::text_case& k : cases) EXPECT_EQ(fx::value_text(r, k.ctl, k.wire), k.text) << "controller " << k.ctl;
}

TEST(Filter, IdleUntilInputThenTwoSecondsOfTail) {
    fx::rig r(tembra_filter);
    r.silence();
    r.mark();
    EXPECT_EQ(r.render(), 0);
    EXPECT_EQ(r.out(0, 0, 1)[0], 0x5A5A) << "nothing written";
    r.input_both(fx::constant(r.block(), 1000));
    EXPECT_EQ(r.render(), 1);
    r.silence();
    int frames = 0;
    while (r.render() == 1) {
        frames += r.block();
        ASSERT_LE(frames, 3 * k_rate);
    }
    EXPECT_GE(frames, 2 * k_rate);
    EXPECT_LT(frames, 2 * k_rate + r.block());
    r.input_both(fx::constant(r.block(), 1000));
    EXPECT_EQ(r.render(), 1);
    r.cmd(TEMBRA_CMD_CLEAN);
    r.silence();
    EXPECT_EQ(r.render(), 0) << "clean makes it idle at once";
}

// HQ runs the two-pole filter at twice the rate with the cut-off given;
// LQ uses the same coefficient for a single step, which halves the cut-off.
TEST(Filter, ResponseOfEachTypeFollowsTheTwoPolePrototype) {
    const double fc = 1000;
    for (int type : {LP, HP, BP, NOTCH})
        for (int mode : {0, 2})
            for (double hz : {125.0, 500.0, 1000.0, 2000.0, 8000.0}) {
                const double want = prototype_db(type, mode == 0 ? fc : fc / 2, hz);
                const double got = gain_db({{TYPE, type}, {MODE, mode}, {FREQ, int32_t(fc)}}, hz);
                if (want < -30)
                    EXPECT_LT(got, -24) << "type " << type << " mode " << mode << " at " << hz;
                else
                    EXPECT_NEAR(got, want, 1.5) << "type " << type << " mode " << mode << " at " << hz;
            }
}

TEST(Filter, ResonanceRaisesTheCutOffAndStaysStable) {
    const double flat = gain_db({{FREQ, 2000}}, 2000);
    const double peak = gain_db({{FREQ, 2000}, {RESONANCE, 1400}}, 2000);
    EXPECT_GT(peak, flat + 15);
    // The extremes: highest cut-off, full resonance, four stages.
    for (int mode : {0, 2}) {
        fx::rig r(tembra_filter);
        setup(r, {{FREQ, 14000}, {RESONANCE, 1530}, {ROLL_OFF, 3}, {MODE, mode}});
        r.input_both(sine(r.block(), 5000));
        for (int b = 0; b < 20; b++) ASSERT_EQ(r.render(), 1);
        r.silence();
        for (int b = 0; b * r.block() < k_rate; b++) ASSERT_EQ(r.render(), 1);
        EXPECT_LT(rms(r.out(0), 0), 20) << "rings out, mode " << mode;
    }
}

// A chord of three sawtooths, peak 3900: rich up to the Nyquist frequency.
std::vector<int16_t> saw_chord(int n, int from, int rate) {
    std::vector<int16_t> s(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        double v = 0;
        for (double hz : {220.0, 277.2, 329.6}) v += (2 * std::fmod((from + i) * hz / rate, 1.0) - 1) * 1300;
        s[size_t(i)] = int16_t(std::lround(v));
    }
    return s;
}

// The chord with white noise of peak 4000 added: a wide-band input.
std::vector<int16_t> wide_band(int n, int from, int rate) {
    std::vector<int16_t> s = saw_chord(n, from, rate);
    uint32_t seed = uint32_t(from) * 2654435761u + 1;
    for (int16_t& x : s) {
        seed = seed * 1664525u + 1013904223u;
        x = int16_t(x + int((seed >> 16) % 8001) - 4000);
    }
    return s;
}

// Every mode, roll-off and type over the range of cut-off and resonance, at
// two rates, with a wide-band input: the output rings out once the input
// ends, and without resonance the low-pass never raises the peak and no
// type raises the RMS.  (LQ near the top of its range used to amplify the
// Nyquist frequency up to 66 times a stage, and a cascade then overflowed
// its state and oscillated on; its high-pass, band-pass and notch still
// amplified it up to 5.5 times a stage, and wrapped into broadband noise.
// The HQ high-pass amplified it up to 1.65 times a stage, 7.5 times over
// four.)
TEST(Filter, EverySettingRingsOutAndNothingRaisesTheLevelWithoutResonance) {
    std::string bad;
    for (int rate : {44100, 22050})
        for (int mode = 0; mode < 4; mode++)
            for (int roll = 0; roll < 4; roll++)
                for (int type : {LP, HP, BP, NOTCH})
                    for (int freq : {1000, 5000, 10000, 12000, 14000})
                        for (int res : {0, 700, 1400}) {
                            fx::rig r(tembra_filter, rate);
                            setup(r, {{MODE, mode}, {ROLL_OFF, roll}, {TYPE, type}, {FREQ, freq}, {RESONANCE, res}});
                            const int n = r.block();
                            int peak = 0, in_peak = 0, tail = 0;
                            double in_sq = 0, out_sq = 0;
                            for (int b = 0; b * n < rate / 10; b++) {
                                const auto in = wide_band(n, b * n, rate);
                                r.input_both(in);
                                r.render();
                                for (int16_t x : in) {
                                    in_peak = std::max(in_peak, std::abs(int(x)));
                                    in_sq += double(x) * x;
                                }
                                for (int16_t x : r.out(0)) {
                                    peak = std::max(peak, std::abs(int(x)));
                                    out_sq += double(x) * x;
                                }
                            }
                            r.silence();
                            for (int b = 0; b * n < rate / 5; b++) r.render();
                            for (int c = 0; c < ((mode & 1) ? 1 : 2); c++)
                                for (int16_t x : r.out(c)) tail = std::max(tail, std::abs(int(x)));
                            const bool loud = res == 0 && ((type == LP && peak > in_peak) || out_sq > in_sq);
                            if (tail > 16 || loud)
                                bad += "\n rate " + std::to_string(rate) + " mode " + std::to_string(mode) + " roll-off " +
                                       std::to_string(roll) + " type " + std::to_string(type) + " freq " +
                                       std::to_string(freq) + " resonance " + std::to_string(res) + ": peak " +
                                       std::to_string(peak) + ", RMS " + std::to_string(int(std::sqrt(out_sq / in_sq) * 100)) +
                                       " % of the input's, tail " + std::to_string(tail);
                        }
    EXPECT_EQ(bad, "");
}

// Without resonance a tone near the Nyquist frequency comes out of no type
// louder than it went in, in either quality, at any cut-off and roll-off.
TEST(Filter, TheTopOfTheBandComesOutAtOrBelowItsInput) {
    std::string bad;
    for (int mode : {0, 2})
        for (int type : {LP, HP, BP, NOTCH})
            for (int roll = 0; roll < 4; roll++)
                for (int freq : {300, 1000, 5000, 8000, 9000, 10000, 11000, 12000, 14000}) {
                    const double db = gain_db({{MODE, mode}, {TYPE, type}, {ROLL_OFF, roll}, {FREQ, freq}}, 21800);
                    if (db > 0.01)
                        bad += "\n mode " + std::to_string(mode) + " type " + std::to_string(type) + " roll-off " +
                               std::to_string(roll) + " freq " + std::to_string(freq) + ": " + std::to_string(db) + " dB";
                }
    EXPECT_EQ(bad, "");
}

// Below the top HQ had small bumps above 1: the high-pass just above its
// cut-off (1.007 a stage at 1,000 Hz, 1.028 at 7,000 Hz) and the low-pass
// at 14,000 Hz near 260 Hz (1.001).  Over four stages they come out at or
// below the input too.
TEST(Filter, HqPassesNoFrequencyBelowTheTopLouderThanItCameIn) {
    struct bump {
        int type, freq;
        double hz;
    };
    const bump cases[] = {{HP, 300, 1540}, {HP, 1000, 3275}, {HP, 7000, 14300}, {LP, 14000, 264}};
    for (const bump& k : cases)
        EXPECT_LE(gain_db({{TYPE, k.type}, {ROLL_OFF, 3}, {FREQ, k.freq}}, k.hz), 0.005)
            << "type " << k.type << " freq " << k.freq << " at " << k.hz << " Hz";
}

// Settings that never passed 1 sound exactly as they did: in LQ the
// low-pass (also at its limited cut-off and with resonance) and the
// band-pass below the cut-off where its top would pass 1; in HQ the
// low-pass below 13,500 Hz, the band-pass, the high-pass between its bumps
// and its lifted top, and the notch outside its lifted range (also with
// resonance).  FNV-1a of the left channel for a quarter second of the
// wide-band input.
TEST(Filter, SettingsThatKeptTheTopSoundAsBefore) {
    struct pinned {
        int mode, type, roll, freq, res;
        uint32_t hash;
    };
    const pinned cases[] = {
        {2, LP, 3, 14000, 0, 0x13d72c39},   {3, LP, 1, 3000, 900, 0xc47d5715}, {2, BP, 1, 5000, 0, 0xd11663c1},
        {2, BP, 3, 9000, 0, 0x1692673b},    {0, LP, 3, 13000, 0, 0xd9438230},  {1, LP, 2, 3000, 900, 0xa7a2c1cd},
        {0, BP, 3, 14000, 0, 0x90ec133e},   {0, HP, 1, 5000, 0, 0x2ab16cf3},   {0, NOTCH, 3, 14000, 0, 0x1cb129fd},
        {0, NOTCH, 1, 5000, 700, 0x29cb9ece},
    };
    for (const pinned& k : cases) {
        fx::rig r(tembra_filter);
        setup(r, {{MODE, k.mode}, {TYPE, k.type}, {ROLL_OFF, k.roll}, {FREQ, k.freq}, {RESONANCE, k.res}});
        const int n = r.block();
        uint32_t h = 2166136261u;
        for (int b = 0; b * n < k_rate / 4; b++) {
            r.input_both(wide_band(n, b * n, k_rate));
            r.render();
            for (int16_t y : r.out(0)) h = (h ^ uint16_t(y)) * 16777619u;
        }
        EXPECT_EQ(h, k.hash) << "mode " << k.mode << " type " << k.type << " roll-off " << k.roll << " freq " << k.freq
                             << " resonance " << k.res;
    }
}

// A loud square wave through the LQ high-pass overshoots at each edge: the
// stage's output saturates there in the edge's direction (it used to wrap
// to the opposite sign).
TEST(Filter, LoudEdgesThroughTheHighPassSaturate) {
    for (int mode : {2, 3}) {
        fx::rig r(tembra_filter);
        setup(r, {{MODE, mode}, {TYPE, HP}, {FREQ, 5000}});
        const int n = r.block();
        std::vector<int16_t> in(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) in[size_t(i)] = (i / 100) % 2 ? -30000 : 30000;
        r.input_both(in);
        r.render();
        const auto out = r.out(0);
        for (int i = 100; i < n; i += 100)
            EXPECT_EQ(out[size_t(i)], (i / 100) % 2 ? -32768 : 32767) << "mode " << mode << " edge at " << i;
    }
}

TEST(Filter, CutOffBelowTheFirstCoefficientStepDecays) {
    struct zero_case {
        int mode, freq;
        bool zero;
    };
    const zero_case cases[] = {{0, 16, true}, {0, 17, false}, {2, 17, true}, {2, 18, false}};
    for (const zero_case& k : cases) {
        fx::rig r(tembra_filter);
        setup(r, {{MODE, k.mode}, {FREQ, k.freq}});
        r.input_both(fx::constant(r.block(), 4096));
        r.render();
        const auto out = r.out(0);
        if (k.zero)
            EXPECT_EQ(out, fx::constant(r.block(), 0)) << "mode " << k.mode << " freq " << k.freq;
        else
            EXPECT_GT(out.back(), 0) << "mode " << k.mode << " freq " << k.freq;
    }
    // From a charged state the low-pass memory decays by 255/256 per frame.
    fx::rig r(tembra_filter);
    setup(r, {{FREQ, 2000}});
    r.input_both(fx::constant(r.block(), 4096));
    r.render();
    setup(r, {{FREQ, 10}});
    r.render();
    const auto out = r.out(0);
    EXPECT_NEAR(out[0], 4096, 8);
    EXPECT_NEAR(out[256], 4096 * std::pow(255.0 / 256, 256), 16);
}

TEST(Filter, MixZeroScalesTheInputAndFreezesTheState) {
    fx::rig a(tembra_filter), b(tembra_filter);
    ASSERT_GE(a.block(), 750);
    const auto in = sine(a.block(), 700);
    for (fx::rig* r : {&a, &b}) setup(*r, {{FREQ, 3000}, {RESONANCE, 600}});
    a.input_both(in);
    b.input_both(in);
    a.render(0, 250);
    b.render(0, 250);
    setup(a, {{MIX, 0}, {VOLUME, 128}});
    a.render(250, 250);
    for (int i = 0; i < 250; i++) ASSERT_EQ(a.out(0, 250 + i, 1)[0], int16_t(128 * in[size_t(250 + i)] / 256));
    setup(a, {{MIX, 256}, {VOLUME, 256}});
    a.render(500, 250);
    b.render(500, 250);  // b skipped frames 250..499
    // With a frozen state, a goes on exactly as b does.
    EXPECT_EQ(a.out(0, 500, 250), b.out(0, 500, 250));
}

TEST(Filter, WetGainAtEveryStageOnlyInOldProjects) {
    for (uint32_t base : {0x01070000u, fx::k_new}) {
        fx::rig r(tembra_filter, k_rate, base);
        setup(r, {{ROLL_OFF, 3}, {VOLUME, 128}, {FREQ, 5000}});
        r.input_both(fx::constant(r.block(), 4096));
        for (int b = 0; b < 4; b++) r.render();
        EXPECT_NEAR(r.out(0).back(), base == fx::k_new ? 2048 : 256, 4) << std::hex << base;
    }
}

TEST(Filter, RollOffFromAFileIsClampedToFourStages) {
    fx::rig a(tembra_filter), b(tembra_filter);
    setup(a, {{ROLL_OFF, 3}, {FREQ, 800}});
    setup(b, {{FREQ, 800}});
    b.set(ROLL_OFF, 1000);  // as a file may hold it
    const auto in = sine(a.block(), 300);
    a.input_both(in);
    b.input_both(in);
    a.render();
    b.render();
    EXPECT_EQ(a.out(0), b.out(0));
}

TEST(Filter, ImpulseThrowsTheCutOffUp) {
    // Response 0 freezes the smoothing: the cut-off stays where the impulse put it.
    auto through = [](bool impulse) {
        fx::rig r(tembra_filter);
        setup(r, {{FREQ, 100}, {RESPONSE, 0}});
        if (impulse) r.send(IMPULSE, 16384);  // 7000 Hz
        r.input_both(sine(r.block(), 3000));
        r.render();
        r.render();
        return rms(r.out(0), 0);
    };
    EXPECT_LT(through(false), 100);
    EXPECT_GT(through(true), 1200);
    // With the usual response it glides back towards Freq.
    fx::rig r(tembra_filter);
    setup(r, {{FREQ, 100}, {RESPONSE, 8}});
    r.send(IMPULSE, 16384);
    r.input_both(sine(r.block(), 3000));
    double first = 0, last = 0;
    for (int b = 0; b < 60; b++) {
        r.render();
        (b == 0 ? first : last) = rms(r.out(0), 0);
    }
    EXPECT_GT(first, 1000);
    EXPECT_LT(last, 100);
}

TEST(Filter, SetLfoPhaseHalfACycleInEveryUnit) {
    for (int unit = 0; unit <= 6; unit++) {
        for (bool tempo : {true, false}) {
            fx::rig r(tembra_filter);
            if (tempo) {
                r.tempo(125, 6);
            } else {
                tembra_event e{};  // no tempo known: tick length 0
                e.command = TEMBRA_CMD_TEMPO;
                tembra_handle_event(r.slot, &e, r.net);
            }
            setup(r, {{LFO_UNIT, unit}, {LFO_FREQ, 0}, {SET_PHASE, 128}, {LFO_AMP, 256}});
            r.cmd(TEMBRA_CMD_NOTE_ON);
            r.silence();
            r.render(0, 300);  // one control step at least
            if (tempo || unit < 3) {
                EXPECT_EQ(r.m()->ctls[SET_PHASE].normal_max, 128) << "unit " << unit;
            }
        }
    }
}

TEST(Filter, MonoModeSwitchesTheChannels) {
    fx::rig r(tembra_filter);
    r.set(MODE, 3);
    r.input(0, fx::constant(r.block(), 100));
    r.render();
    EXPECT_EQ(r.m()->out_channels, 1);
    EXPECT_EQ(r.m()->in_channels, 1);
}

}  // namespace
