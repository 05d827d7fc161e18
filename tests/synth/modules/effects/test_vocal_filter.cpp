/*
 * Checks the vocal filter against a bank of up to five integer band-pass filters, one per formant,
 * whose outputs are summed. design() turns a frequency, bandwidth and level into coefficients, and
 * model() runs the bank over a short impulse; the tests work out which formants a controller
 * setting should give and compare the samples exactly. Other tests compare two renders with each
 * other, or check that filter history survives a controller change and that the tail ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/runtime/tstring.h"
#include "fxrig.h"
#include "synth/modules/effects/tembra_effects.h"

namespace {

enum { VOLUME, WIDTH, INTENSITY, FORMANTS, VOWEL, VOICE, CHANNELS, RANDOM_FREQ, RANDOM_SEED, VOWEL1 };

// Soprano "a" and "e" (frequencies, bandwidths, levels).
constexpr int k_sop_a[15] = {800, 1150, 2900, 3900, 4950, 80, 90, 120, 130, 140, 256, 128, 6, 25, 0};
// Each table holds three groups of five, so formant i has its frequency at i, its bandwidth at 5 +
// i and its level at 10 + i.
constexpr int k_sop_e[15] = {350, 2000, 2800, 3600, 4950, 60, 100, 120, 150, 200, 256, 25, 45, 2, 0};

// Coefficients have 11 fractional bits. There is no b1 because it is zero for this band-pass. The
// history starts at zero, so a fresh design is a silent filter.
struct biquad {
    int32_t level, b0, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

biquad design(int freq, int width, int level, int rate) {
    // The width is limited to half the sample rate, and a width of 0 counts as 1 so that the
    // quality factor freq / b stays finite.
    int bw = std::min(width, rate / 2);
    float b = bw <= 0 ? 1.0f : float(bw);
    float w = float(2.0 * std::numbers::pi * double(float(freq) / float(rate)));
    double c = std::cos(double(w)), s = std::sin(double(w));
    float alpha = float(s) / (2.0f * float(freq) / b);
    float k = 1.0f / (1.0f + alpha);
    // Conversion to int32_t truncates towards zero, so b2 is exactly -b0. For 800 Hz, width 80 at
    // 44100 Hz the values are b0 = 11, b2 = -11, a1 = -4046, a2 = 2024.
    return biquad{level, int32_t(alpha * 2048.0f * k), int32_t(-alpha * 2048.0f * k), int32_t(float(c) * -4096.0f * k),
                  int32_t(k * (1.0f - alpha) * 2048.0f)};
}

// Sum of the formant band-passes over an input, as documented.
std::vector<int16_t> model(std::vector<biquad> f, const std::vector<int16_t>& in) {
    std::vector<int16_t> out(in.size(), 0);
    bool first = true;
    for (biquad& q : f) {
        if (q.level == 0) continue;
        for (size_t k = 0; k < in.size(); k++) {
            // Samples and history are held at 8 times their size for precision. That is why the
            // feedback value drops 11 bits but the output drops 14.
            int32_t x8 = 8 * in[k];
            int32_t acc = q.b0 * x8 + q.b2 * q.x2 - q.a1 * q.y1 - q.a2 * q.y2;
            q.x2 = q.x1;
            q.x1 = x8;
            q.y2 = q.y1;
            q.y1 = acc >> 11;
            int32_t y = q.level == 256 ? acc >> 14 : (acc >> 14) * q.level / 256;
            // The cast wraps on overflow instead of clipping, and it is applied after each
            // formant.
            out[k] = first ? int16_t(y) : int16_t(out[k] + y);
        }
        first = false;
    }
    return out;
}

std::vector<int16_t> impulse(int n) {
    std::vector<int16_t> v(size_t(n), 0);
    // Needs n of at least 2. The second, negative sample makes the test cover rounding on both
    // sides of zero.
    v[0] = 4096;
    v[1] = -2000;
    return v;
}

TEST(VocalFilter, DefaultVowelGolden) {
    fx::rig r(tembra_vocal_filter);
    const int n = r.block();
    r.input_both(impulse(n));
    ASSERT_EQ(r.render(), 1);
    // Levels: Intensity 128 + table level, at most 256: 256, 256, 134, 153, 128.
    std::vector<biquad> f;
    for (int i = 0; i < 5; i++)
        f.push_back(design(k_sop_a[i], k_sop_a[5 + i] * 128 / 128, std::min(128 + k_sop_a[10 + i], 256), 44100));
    EXPECT_EQ(f[2].level, 134);
    EXPECT_EQ(r.out(0), model(f, impulse(n)));
    EXPECT_EQ(r.out(1), model(f, impulse(n)));
}

TEST(VocalFilter, ControllersShapeTheFormants) {
    const int n = 300;
    struct vf_case {
        const char* what;
        std::vector<std::pair<int, int32_t>> ctls;
        std::vector<biquad> expected;
    };
    // Linear blend with weight g of 256, left unscaled so that the callers divide. For the first
    // formant at g = 128 it gives (800 + 350) / 2 = 575 Hz and a bandwidth of 70.
    auto mix = [](int a, int b, int g) { return (a * (256 - g) + b * g); };
    std::vector<biquad> half, one, wide, quiet;
    for (int i = 0; i < 5; i++) {
        // Vowel 32: q = 128, half way from "a" to "e".
        int freq = mix(k_sop_a[i], k_sop_e[i], 128) / 256, bw = mix(k_sop_a[5 + i], k_sop_e[5 + i], 128) >> 8;
        // The blend comes before the offset of 128 and the limit. For the third formant, (6 + 45)
        // * 128 >> 8 = 25, so the level is 153.
        int level = std::min(128 + (mix(k_sop_a[10 + i], k_sop_e[10 + i], 128) >> 8), 256);
        half.push_back(design(freq, bw, level, 44100));
        wide.push_back(design(k_sop_a[i], k_sop_a[5 + i] * 256 / 128, std::min(128 + k_sop_a[10 + i], 256), 44100));
        // Volume scales the level after its limit of 256: 134 becomes 100 * 134 / 256 = 52.
        quiet.push_back(design(k_sop_a[i], k_sop_a[5 + i], 100 * std::min(128 + k_sop_a[10 + i], 256) / 256, 44100));
    }
    one.push_back(design(800, 80, 256, 44100));
    const vf_case cases[] = {
        {"vowel half way", {{VOWEL, 32}}, half},
        {"one formant", {{FORMANTS, 1}}, one},
        {"formants 0 from a file counts as 1", {{FORMANTS, 0}}, one},
        {"formant width 256", {{WIDTH, 256}}, wide},
        {"volume 100", {{VOLUME, 100}}, quiet},
    };
    for (const vf_case& k : cases) {
        SCOPED_TRACE(k.what);
        fx::rig r(tembra_vocal_filter);
        for (auto [c, v] : k.ctls) r.set(c, v);
        r.input_both(impulse(n));
        ASSERT_EQ(r.render(0, n), 1);
        EXPECT_EQ(r.out(0, 0, n), model(k.expected, impulse(n)));
    }
}

// Uses a new rig on each call, so two renders differ only through their controllers and not
// through old filter history.
std::vector<int16_t> render_with(std::vector<std::pair<int, int32_t>> ctls, intptr_t* result = nullptr) {
    fx::rig r(tembra_vocal_filter);
    for (auto [c, v] : ctls) r.set(c, v);
    r.input_both(impulse(400));
    intptr_t got = r.render(0, 400);
    if (result) *result = got;
    return r.out(0, 0, 400);
}

TEST(VocalFilter, VowelPositionsAndRandomDetune) {
    EXPECT_EQ(render_with({{VOWEL, 64}}), render_with({{VOWEL1, 1}})) << "64 is exactly Vowel2";
    // The position stops at 255, so the last step of the controller has no effect.
    EXPECT_EQ(render_with({{VOWEL, 256}}), render_with({{VOWEL, 255}}));
    EXPECT_NE(render_with({{VOWEL, 256}}), render_with({{VOWEL, 192}}));
    EXPECT_EQ(render_with({{RANDOM_FREQ, 1024}, {RANDOM_SEED, 9}}), render_with({{RANDOM_FREQ, 1024}, {RANDOM_SEED, 9}}));
    EXPECT_NE(render_with({{RANDOM_FREQ, 1024}, {RANDOM_SEED, 9}}), render_with({{RANDOM_FREQ, 1024}, {RANDOM_SEED, 10}}));

    // Random frequency 1024, seed 9, Formants 1, vowel "a": the detuned
    // first formant, folded into 100..8000 Hz.
    uint32_t s = uint32_t(15 * 0) + (uint32_t(0 + 9) << 15) + 0;
    int32_t freq = 800 + (pseudo_random(&s) - 16384) * 1024 / 1024 / 4;
    // Values are mirrored at the limits, not clamped. A random value of 10000 would give 800 -
    // 1596 = -796, which becomes 996; 9000 Hz would become 7000.
    if (freq <= 99) freq = 200 - freq;
    if (freq > 8000) freq = 16000 - freq;
    EXPECT_EQ(render_with({{RANDOM_FREQ, 1024}, {RANDOM_SEED, 9}, {FORMANTS, 1}}),
              model({design(freq, 80, 256, 44100)}, impulse(400)));

    intptr_t result = -1;
    render_with({{VOLUME, 0}}, &result);
    EXPECT_EQ(result, 0) << "no formant has a level";
}

TEST(VocalFilter, ChangesKeepTheHistoryTailAndMono) {
    // A controller change recomputes the coefficients without clearing the filters.
    fx::rig r(tembra_vocal_filter);
    r.set(FORMANTS, 1);
    r.input_both(impulse(200));
    r.render(0, 100);
    r.set(WIDTH, 64);
    r.send(WIDTH, 8192);
    r.render(100, 100);
    biquad a = design(800, 80, 256, 44100);
    std::vector<int16_t> first = model({a}, impulse(100));
    EXPECT_EQ(r.out(0, 0, 100), first);
    // The input is zero from frame 2 on, so sound in the second half can come only from history
    // kept across the change.
    EXPECT_NE(r.out(0, 100, 100), fx::constant(100, 0)) << "rings on";

    fx::rig t(tembra_vocal_filter);
    EXPECT_STREQ(t.m()->ctls[VOWEL1 + 2].name, "Vowel3");
    t.input_both(impulse(t.block()));
    t.render();
    t.silence();
    int ones = 0;
    while (t.render() == 1 && ones < 100) ones++;
    EXPECT_EQ(ones, 50) << "one second";

    t.set(CHANNELS, 1);
    t.input_both(impulse(t.block()));
    t.render();
    EXPECT_EQ(t.m()->out_channels, 1);
    EXPECT_EQ(t.m()->in_channels, 1);
}

}  // namespace
