/*
 * Checks the shared lookup tables, window functions, FFT and resampler against values worked out
 * independently, from closed formulas, a direct transform or plain interpolation. The tables are
 * built on first use and shared by the whole process, so tests that count keys or bytes free them
 * first. Resampler tests repeat one cycle per block: ask for the position, write that many input
 * frames after the two history frames, then render. The position and history carry over, so the
 * pieces must join into one continuous signal.
 */
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/runtime/tstring.h"
#include "spy.h"
#include "synth/net/tembra_tables.h"

namespace {

TEST(Tables, NoiseComesFromTheGeneratorSeeded12345) {
    const uint8_t* t = tembra_get_noise_table();
    ASSERT_NE(t, nullptr);
    uint32_t seed = 12345;
    for (int i = 0; i < 32768; i++) ASSERT_EQ(t[i], uint8_t(pseudo_random(&seed))) << i;
    EXPECT_EQ(tembra_get_noise_table(), t);
}

TEST(Tables, BaseWaveformsKnownValues) {
    const int16_t* w = tembra_get_base_wavetable();
    ASSERT_NE(w, nullptr);
    // Waves lie back to back, each TEMBRA_WAVE_LEN values long.
    auto at = [&](int wave, int i) { return w[wave * TEMBRA_WAVE_LEN + i]; };
    // Amplitude is 4096 over 256 steps. The triangle moves 64 per step, so index 100 is 4096 - 36
    // * 64 = 1792; the saw moves 32 per step and wraps from 4064 to -4096 at 128. The cubed
    // triangle at 32 is 512, from 2048 cubed over 4096 twice.
    struct Case {
        int wave, i, value;
    } cases[] = {
        {TEMBRA_WAVE_TRIANGLE, 0, 0},     {TEMBRA_WAVE_TRIANGLE, 64, 4096}, {TEMBRA_WAVE_TRIANGLE, 100, 1792},
        {TEMBRA_WAVE_TRIANGLE, 192, -4096}, {TEMBRA_WAVE_TRIANGLE, 255, -64},
        {TEMBRA_WAVE_TRIANGLE3, 64, 4096}, {TEMBRA_WAVE_TRIANGLE3, 32, 2048 * ((2048 * 2048) / 4096) / 4096},
        {TEMBRA_WAVE_SAW, 0, 0},          {TEMBRA_WAVE_SAW, 127, 4064},     {TEMBRA_WAVE_SAW, 128, -4096},
        {TEMBRA_WAVE_SAW, 255, -32},      {TEMBRA_WAVE_SAW3, 128, -4096},
        {TEMBRA_WAVE_SQUARE, 127, 4096},  {TEMBRA_WAVE_SQUARE, 128, -4096},
        {TEMBRA_WAVE_SIN, 0, 0},          {TEMBRA_WAVE_SIN, 64, 4096},      {TEMBRA_WAVE_SIN, 192, -4096},
        {TEMBRA_WAVE_SIN, 32, int(4096.0 * std::sin(std::numbers::pi * 0.25))},
        {TEMBRA_WAVE_HSIN, 64, 4096},     {TEMBRA_WAVE_HSIN, 192, 0},
        {TEMBRA_WAVE_ASIN, 192, 4096},    {TEMBRA_WAVE_SIN3, 64, 4096},     {TEMBRA_WAVE_SIN3, 192, -4096},
    };
    for (const Case& c : cases) EXPECT_EQ(at(c.wave, c.i), c.value) << c.wave << " " << c.i;
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ(at(TEMBRA_WAVE_ASIN, i), std::abs(at(TEMBRA_WAVE_SIN, i)));
        if (i >= 128) {
            EXPECT_EQ(at(TEMBRA_WAVE_SIN3, i), -at(TEMBRA_WAVE_SIN3, i - 128));
        }
    }
}

TEST(Tables, SineTablesByKeyAtMostSixteen) {
    // Earlier tests may have left tables behind, and the key count below is exact only from an
    // empty cache.
    tembra_free_tables();
    auto* s = static_cast<const int16_t*>(tembra_get_sine_table(2, 1, 12, 0x7FFF));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1024], 0x7FFF);
    EXPECT_EQ(s[3072], -0x7FFF);
    // Kept in float and in this order of operations, because the truncated sample is compared
    // exactly and a double could land on the neighbouring integer.
    float step = (1.0f / 4096.0f) * 6.2831855f;
    EXPECT_EQ(s[100], int16_t(std::sin(step * 100.0f) * 32767.0f));
    auto* u = static_cast<const uint16_t*>(tembra_get_sine_table(2, 0, 9, 0xFFFF));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u[0], 32767);  // 0.5 * 65535 truncated
    EXPECT_EQ(u[128], 65535);
    EXPECT_EQ(tembra_get_sine_table(2, 1, 12, 0x7FFF), s);
    // These 14 keys and the two above fill all 16 places; after that a new key gets null, while a
    // known one is still served.
    for (int a = 1; a <= 14; a++) EXPECT_NE(tembra_get_sine_table(1, 1, 4, a), nullptr) << a;
    EXPECT_EQ(tembra_get_sine_table(1, 1, 4, 99), nullptr);  // a 17th key
    EXPECT_EQ(tembra_get_sine_table(1, 1, 4, 14), tembra_get_sine_table(1, 1, 4, 14));
    EXPECT_EQ(tembra_get_sine_table(3, 1, 4, 1), nullptr);
    tembra_free_tables();
}

TEST(Tables, FirstUseFromManyThreadsPublishesOneTable) {
    tembra_free_tables();
    // Taken after the free, so the difference below counts just what this test allocates.
    uint32_t before = tmem_get_allocated_bytes();
    std::vector<std::thread> threads;
    const void* seen[8] = {};
    for (int i = 0; i < 8; i++)
        threads.emplace_back([&seen, i] { seen[i] = tembra_get_sine_table(2, 1, 9, 4096); });
    for (auto& t : threads) t.join();
    for (int i = 1; i < 8; i++) EXPECT_EQ(seen[i], seen[0]);
    // A 9-bit table has 512 entries of 2 bytes, hence the 1024. Eight threads may race to build
    // it, but the count leaves room for one copy, so a duplicate that was not freed would show
    // here.
    EXPECT_EQ(tmem_get_allocated_bytes() - before, 4u + 1024u + TMEM_COUNTED_HEADER);
    tembra_global_deinit();
    EXPECT_EQ(tmem_get_allocated_bytes(), before);
}

TEST(Tables, WindowsFollowTheirFormulas) {
    float w[4];
    // The return value is the length over the sum of the window, which undoes the window's loss of
    // level: 0.75 + 0.75 is 1.5, so 4 / 1.5.
    EXPECT_NEAR(tembra_window_table(w, 4, 3), 4.0f / 1.5f, 1e-5);
    const float hann[4] = {0.0f, 0.75f, 0.75f, 0.0f};
    for (int i = 0; i < 4; i++) EXPECT_NEAR(w[i], hann[i], 1e-6) << i;

    const int n = 64;
    std::vector<float> v(n);
    // Type 1 divides by the length, 64, and peaks at exactly 1 on index 32; the other three divide
    // by 63, so their first and last points match.
    struct Case {
        int type;
        double (*f)(int i);
    } cases[] = {
        {1, [](int i) { return i < 32 ? 2.0 * i / 64 : 2.0 * (1.0 - i / 64.0); }},
        {2, [](int i) { return std::sin(std::numbers::pi * i / 63); }},
        {4, [](int i) {
             double x = 2 * std::numbers::pi * i / 63;
             return 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2 * x);
         }},
        {5, [](int i) {
             double x = 2 * std::numbers::pi * i / 63;
             return 0.355768 - 0.487396 * std::cos(x) + 0.144232 * std::cos(2 * x) - 0.012604 * std::cos(3 * x);
         }},
    };
    for (const Case& c : cases) {
        double sum = 0;
        for (int i = 0; i < n; i++) sum += c.f(i);
        EXPECT_NEAR(tembra_window_table(v.data(), n, c.type), n / sum, 1e-4) << c.type;
        for (int i = 0; i < n; i++) EXPECT_NEAR(v[i], c.f(i), 1e-6) << c.type << " " << i;
    }
    // The factor still comes from the contents: 64 / (64 * 2) is 0.5.
    v.assign(n, 2.0f);
    EXPECT_NEAR(tembra_window_table(v.data(), n, 9), 0.5f, 1e-6);  // unknown type: left as filled
}

TEST(Fft, MatchesTheDirectTransform) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (int n : {2, 8, 64, 1024}) {
        std::vector<std::complex<double>> x(n);
        for (auto& c : x) c = {dist(rng), dist(rng)};
        std::vector<float> re(n), im(n);
        std::vector<double> red(n), imd(n);
        for (int i = 0; i < n; i++) {
            re[i] = float(x[i].real());
            im[i] = float(x[i].imag());
            red[i] = x[i].real();
            imd[i] = x[i].imag();
        }
        // The imaginary array comes before the real one; swapping them would give a different
        // spectrum. Both are overwritten in place, so the comparison below uses the untouched x.
        tembra_do_fft(0, im.data(), re.data(), n);
        tembra_do_fft_double(0, imd.data(), red.data(), n);
        for (int k = 0; k < n; k++) {
            std::complex<double> sum = 0;
            for (int t = 0; t < n; t++) sum += x[t] * std::polar(1.0, -2 * std::numbers::pi * k * t / n);
            ASSERT_NEAR(re[k], sum.real(), 2e-4 * n) << n << " " << k;
            ASSERT_NEAR(im[k], sum.imag(), 2e-4 * n) << n << " " << k;
            ASSERT_NEAR(red[k], sum.real(), 1e-9 * n) << n << " " << k;
            ASSERT_NEAR(imd[k], sum.imag(), 1e-9 * n) << n << " " << k;
        }
    }
}

TEST(Fft, InverseGivesARealSignalBack) {
    const int n = 256;
    std::vector<float> re(n), im(n, 0.0f), orig(n);
    for (int i = 0; i < n; i++) orig[i] = re[i] = float(std::sin(i * 0.3) + 0.25 * std::cos(i * 1.7));
    tembra_do_fft(0, im.data(), re.data(), n);
    // The forward transform is unscaled, as the direct sum in the previous test shows, so the
    // inverse has to divide by n for the input to come back at its own level.
    tembra_do_fft(1, im.data(), re.data(), n);
    for (int i = 0; i < n; i++) {
        EXPECT_NEAR(re[i], orig[i], 1e-5) << i;
        EXPECT_NEAR(im[i], 0.0f, 1e-5) << i;
    }
}

// ----------------------------------------------------------- resampler

class Resampler : public ::testing::Test {
protected:
    void SetUp() override {
        net = spy::new_net();
        slot = tembra_add_module(-1, spy::handler<0>, "R", 0, 0, 0, 0, 125, 6, net);
    }
    void TearDown() override { tembra_close(net); }
    tembra_net* net = nullptr;
    int slot = -1;
};

TEST_F(Resampler, PositionsGiveFrameCounts) {
    tembra_resampler* r = tembra_resampler_new(net, slot, 44100, 44100, 0, 0);
    ASSERT_NE(r, nullptr);
    // Steps and positions are 16.16 fixed point: 0x10000 is one source frame per output frame, and
    // the start at 0x20000 skips two history frames.
    EXPECT_EQ(r->step, 0x10000u);
    EXPECT_EQ(r->pos, 0x20000u);
    EXPECT_EQ(tembra_resampler_set_pos(r, 10, 0), 10);
    EXPECT_EQ(r->out_frames, 9);
    tembra_resampler_init(r, 22050, 44100, 0, 0);
    tembra_resampler_set_pos(r, 10, 0);
    EXPECT_EQ(r->out_frames, 18);
    // Asks the other way round, for the input that 100 output frames need. The last one sits at 2
    // + 99 * 0.5 = 51.5, and interpolating there reads buffer frames 51 and 52; frame 52 is the
    // 51st after the two history frames, so the answer is 51.
    EXPECT_EQ(tembra_resampler_set_pos(r, 0, 100), (0x20000 - 0x8000 + 100 * 0x8000) >> 16);
    tembra_resampler_free(r);

    // Rates from files may be zero: refused instead of dividing by them.
    EXPECT_EQ(tembra_resampler_new(net, slot, 0, 44100, 0, 0), nullptr);
    EXPECT_EQ(tembra_resampler_new(net, slot, 44100, 0, 0, 0), nullptr);
    EXPECT_EQ(tembra_resampler_new(net, 3, 44100, 44100, 0, 0), nullptr);
}

TEST_F(Resampler, EqualRatesPassARampWithTheWeightLoss) {
    tembra_resampler* r = tembra_resampler_new(net, slot, 44100, 44100, 0, 0);
    int16_t* in = tembra_resampler_input_buf(r, 0);
    ASSERT_NE(in, nullptr);
    std::vector<int16_t> out(300);
    int16_t* outs[1] = {out.data()};
    int16_t* ins[1] = {in};
    int next = 0;
    for (int piece = 0; piece < 3; piece++) {
        // Must come before the input is written: it tells how many new frames this block needs,
        // and that number can differ from the 100 rendered.
        int k = tembra_resampler_set_pos(r, 0, 100);
        for (int i = 0; i < k; i++) in[2 + i] = int16_t(next++ * 10);
        EXPECT_EQ(tembra_resampler_render(r, 1, ins, outs, 1, piece * 100), 1);
    }
    // Output j is input j, times 0xFFFF / 0x10000; pieces join without a seam.
    for (int j = 0; j < 300; j++) ASSERT_EQ(out[j], (j * 10 * 0xFFFF) >> 16) << j;
    tembra_resampler_free(r);
}

TEST_F(Resampler, HalvingTheRateInterpolatesASine) {
    tembra_resampler* r = tembra_resampler_new(net, slot, 22050, 44100, 0, 0);
    int16_t* in = tembra_resampler_input_buf(r, 0);
    std::vector<int16_t> src, out(400);
    int16_t* outs[1] = {out.data()};
    int16_t* ins[1] = {in};
    for (int piece = 0; piece < 4; piece++) {
        int k = tembra_resampler_set_pos(r, 0, 100);
        for (int i = 0; i < k; i++) {
            // The phase comes from the total number of samples so far, so the sine runs on across
            // blocks and a bad join would break the match.
            int16_t s = int16_t(8000 * std::sin(int(src.size()) * 0.05));
            src.push_back(s);
            in[2 + i] = s;
        }
        tembra_resampler_render(r, 1, ins, outs, 1, piece * 100);
    }
    // Target frame j sits at source position j / 2.
    for (int j = 0; j < 400; j++) {
        double x = j * 0.5;
        int i0 = int(x);
        double expect = src[i0] + (src[i0 + 1] - src[i0]) * (x - i0);
        ASSERT_NEAR(out[j], expect, 2.0) << j;
    }
    tembra_resampler_free(r);
}

TEST_F(Resampler, EndedInputDrainsOrResets) {
    tembra_resampler* r = tembra_resampler_new(net, slot, 44100, 44100, 0, TEMBRA_RS_DRAIN);
    int16_t* in = tembra_resampler_input_buf(r, 0);
    std::vector<int16_t> out(100);
    int16_t* outs[1] = {out.data()};
    int16_t* ins[1] = {in};
    tembra_resampler_set_pos(r, 0, 10);
    EXPECT_EQ(tembra_resampler_render(r, 2, ins, outs, 1, 0), 0);  // idle: nothing
    tembra_resampler_render(r, 1, ins, outs, 1, 0);
    tembra_resampler_set_pos(r, 0, 10);
    // Mode 0 says the input has ended. With the drain flag the resampler still gives output and
    // enters the draining state; without it, as checked further down, it goes straight back to
    // idle and to the starting position.
    EXPECT_EQ(tembra_resampler_render(r, 0, ins, outs, 1, 0), 1);
    EXPECT_EQ(r->state, TEMBRA_RS_DRAINING);
    EXPECT_EQ(tembra_resampler_render(r, 2, ins, outs, 1, 0), 0);
    tembra_resampler_init(r, 44100, 44100, 0, 0);
    tembra_resampler_render(r, 1, ins, outs, 1, 0);
    tembra_resampler_set_pos(r, 0, 10);
    tembra_resampler_render(r, 0, ins, outs, 1, 0);
    EXPECT_EQ(r->state, TEMBRA_RS_IDLE);
    EXPECT_EQ(r->pos, 0x20000u);
    tembra_resampler_free(r);

    tembra_resampler* v1 = tembra_resampler_new(net, slot, 88200, 44100, 0, 1);
    ASSERT_NE(v1, nullptr);
    EXPECT_EQ(v1->hist_len, 6);
    EXPECT_EQ(v1->end_threshold, 8);
    EXPECT_NE(tembra_resampler_input_buf(v1, 1), nullptr);
    EXPECT_EQ(tembra_resampler_input_buf(v1, 2), nullptr);
    tembra_resampler_free(v1);
}

}  // namespace
