/*
 * Drives the FFT effect with repeatable signals and compares its output with what the settings
 * should give. With neutral settings that is the input delayed by one buffer; with cut-offs,
 * volume or shift it is the result of a directly summed Fourier transform. The remaining tests
 * cover the tail after silence, a processing rate different from the net's, seeded randomness and
 * extreme values. Most tests call setup, which puts buffer settings into force, and then run,
 * which returns input and output aligned by frame index.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>

#include "fxrig.h"
#include "synth/modules/effects/tembra_effects.h"

namespace {

// The position of a name is its controller number in the module, so the order must match the
// module's own list.
enum {
    RATE, CHANNELS, BUFFER, OVERLAP, FEEDBACK, NOISE, PHASE_GAIN, ALL_PASS, SPREAD, RANDOM_PHASE, RANDOM_LITE,
    FREQ_SHIFT, DEFORM1, DEFORM2, HP_CUTOFF, LP_CUTOFF, VOLUME
};
constexpr double k_pi = std::numbers::pi;
using cd = std::complex<double>;

// A repeatable test signal: two sines and a little pseudo-random noise.
std::vector<int16_t> signal(int n, int from = 0) {
    std::vector<int16_t> s(static_cast<size_t>(n));
    // The noise restarts from a seed made of the start frame, so equal arguments give equal
    // samples, while the sines continue across blocks through t. The sum stays within 1500 + 700 +
    // 128 = 2328, well inside 16 bits.
    uint32_t st = 12345u + uint32_t(from);
    for (int i = 0; i < n; i++) {
        const double t = i + from;
        st = st * 1103515245u + 12345u;
        s[size_t(i)] = int16_t(std::lround(1500 * std::sin(2 * k_pi * t / 37.3) + 700 * std::sin(2 * k_pi * t / 5.9) +
                                           double(int((st >> 16) & 255) - 128)));
    }
    return s;
}

// Renders blocks of the signal; returns the input and channel 0 of the output.
std::pair<std::vector<int16_t>, std::vector<int16_t>> run(fx::rig& r, int blocks) {
    std::vector<int16_t> in, out;
    const int n = r.block();
    for (int b = 0; b < blocks; b++) {
        // The signal starts again at frame 0 in each call, though the module still holds audio
        // from earlier calls; a second run on the same rig therefore has to skip its first frames
        // when comparing.
        const auto s = signal(n, b * n);
        r.input_both(s);
        EXPECT_EQ(r.render(), 1);
        in.insert(in.end(), s.begin(), s.end());
        const auto o = r.out(0);
        out.insert(out.end(), o.begin(), o.end());
    }
    return {in, out};
}

void setup(fx::rig& r, const std::vector<std::pair<int, int32_t>>& ctls) {
    // The set comes after the send so that v, not the event's 0, is the value in place when the
    // setup command arrives.
    for (auto [c, v] : ctls) r.send(c, 0), r.set(c, v);  // the events mark the buffer settings as changed
    r.cmd(TEMBRA_CMD_SETUP_FINISHED);
}

TEST(Fft, TypeAndControllers) {
    EXPECT_EQ(tembra_find_type("FFT", nullptr), &tembra_fft);
    EXPECT_EQ(tembra_ask_type(tembra_fft, TEMBRA_CMD_FLAGS, nullptr), TEMBRA_EFFECT);
    EXPECT_STREQ(reinterpret_cast<const char*>(tembra_ask_type(tembra_fft, TEMBRA_CMD_COLOR, nullptr)), "#006BFF");
    fx::rig r(tembra_fft);
    ASSERT_EQ(r.m()->ctl_count, 17u);
    for (int c : {NOISE, SPREAD, RANDOM_PHASE, RANDOM_LITE, HP_CUTOFF, LP_CUTOFF})
        EXPECT_EQ(r.m()->ctls[c].flags, 2u) << c;
    EXPECT_EQ(r.m()->ctls[DEFORM1].flags, 0u);
    EXPECT_STREQ(r.m()->ctls[DEFORM1].name, "Deform1");
    EXPECT_STREQ(r.m()->ctls[DEFORM2].name, "Deform2");
    EXPECT_EQ(r.m()->ctls[FREQ_SHIFT].show_offset, -4096);
    // Wire values span 0 to 32768 for scaled controllers: 16384 is the middle of the shift range,
    // 4096, which the offset of -4096 shows as 0. The last case gives a buffer index beyond the
    // list, which reads as the last entry.
    const fx::text_case cases[] = {
        {RATE, 9, "9 192000"}, {BUFFER, 4, "4 1024"}, {OVERLAP, 2, "2 4x"},     {CHANNELS, 0, "0 mono"},
        {FREQ_SHIFT, 16384, "0"}, {PHASE_GAIN, 20000, "20000"}, {BUFFER, 99, "7 8192"},
    };
    for (const fx::text_case& k : cases) EXPECT_EQ(fx::value_text(r, k.ctl, k.wire), k.text) << "controller " << k.ctl;
    EXPECT_EQ(r.m()->out_channels, 1) << "mono by default";
    setup(r, {{CHANNELS, 1}});
    EXPECT_EQ(r.m()->out_channels, 2);
}

TEST(Fft, DefaultsDelayTheInputByOneFrame) {
    for (int buffer : {4, 2}) {
        fx::rig r(tembra_fft);
        // Buffer 4 is left untouched, so this pass also checks that it is the default.
        if (buffer != 4) setup(r, {{BUFFER, buffer}});
        // Index 4 gives 64 << 4 = 1024 frames and index 2 gives 256. Comparison starts at twice
        // that, when the overlapping windows are fully filled.
        const int delay = 64 << buffer;
        auto [in, out] = run(r, 8);
        // The overlapping Hann windows sum to 1 within about pi / N.
        for (size_t i = size_t(2 * delay); i < out.size(); i++)
            ASSERT_NEAR(out[i], in[i - size_t(delay)], 2 + std::abs(in[i - size_t(delay)]) * 4.0 / delay)
                << "frame " << i << " buffer " << delay;
    }
}

TEST(Fft, BufferChangeTakesTheNewDelay) {
    fx::rig r(tembra_fft);
    run(r, 4);
    setup(r, {{BUFFER, 1}});  // 128 samples, smaller than the buffers held
    auto [in, out] = run(r, 4);
    // The first 512 frames are skipped because they may still carry the earlier run. The tolerance
    // is the one used above, 4 / 128 = 1 / 32 of the sample.
    for (size_t i = 512; i < out.size(); i++) ASSERT_NEAR(out[i], in[i - 128], 2 + std::abs(in[i - 128]) / 32.0) << i;
}

// One frame without overlap against a direct evaluation of the discrete
// Fourier transform with the documented bin operations.
TEST(Fft, SpectralOperationsMatchANaiveDft) {
    struct dft_case {
        const char* what;
        std::vector<std::pair<int, int32_t>> ctls;
        // A cut-off of 16384 out of 32768 falls on bin 16 of 32. An lp_bin of half + 1 lies past
        // the last bin and clears nothing, whereas half clears the top bin.
        int hp_bin, lp_bin;  // bins 0..hp (when > 0) and lp..half cleared; hp > lp: lp..hp
        int shift;
        double volume;
    };
    const int n = 64, half = 32;
    const dft_case cases[] = {
        {"neutral", {}, 0, half + 1, 0, 1},
        {"low-pass", {{LP_CUTOFF, 16384}}, 0, 16, 0, 1},
        {"high-pass (and the top bin)", {{HP_CUTOFF, 8192}}, 8, half, 0, 1},
        {"band stop", {{HP_CUTOFF, 16384}, {LP_CUTOFF, 8192}}, 16, 8, 0, 1},
        {"volume", {{VOLUME, 8192}}, 0, half + 1, 0, 0.25},
        {"shift up a quarter of the band", {{FREQ_SHIFT, 4096 + 1024}}, 0, half + 1, 8, 1},
    };
    for (const dft_case& k : cases) {
        fx::rig r(tembra_fft);
        std::vector<std::pair<int, int32_t>> ctls = {{BUFFER, 0}, {OVERLAP, 0}};
        ctls.insert(ctls.end(), k.ctls.begin(), k.ctls.end());
        setup(r, ctls);
        auto [in, out] = run(r, 1);
        // Output lags by one frame, so frame f is compared with the samples of frame f + 1. The
        // last whole frame is left out because its output would fall outside the rendered block.
        for (int f = 1; f + 1 < int(in.size()) / n; f++) {
            std::vector<cd> x(n);
            for (int t = 0; t < n; t++) {
                cd s = 0;
                for (int u = 0; u < n; u++) s += double(in[size_t(f * n + u)]) * std::polar(1.0, -2 * k_pi * t * u / n);
                x[size_t(t)] = s;
            }
            std::vector<cd> y(n);
            for (int b = 0; b <= half; b++) {
                // With a shift of 8, bin 9 takes x[1] and bins 1 to 8 stay empty. Bin 0 does not
                // move but is halved, and what would pass bin 32 is dropped.
                cd v = k.shift ? (b > k.shift ? x[size_t(b - k.shift)] : b == 0 ? x[0] * 0.5 : 0.0) : x[size_t(b)];
                const bool cut = k.hp_bin > k.lp_bin ? (b >= k.lp_bin && b <= k.hp_bin)
                                                     : ((k.hp_bin > 0 && b <= k.hp_bin) || b >= k.lp_bin);
                y[size_t(b)] = cut ? 0.0 : v * k.volume;
            }
            // Mirroring the conjugates makes the inverse sum real. Bins 0 and 32 are their own
            // mirrors and are not copied.
            for (int b = 1; b < half; b++) y[size_t(n - b)] = std::conj(y[size_t(b)]);
            for (int t = 0; t < n; t++) {
                cd s = 0;
                for (int b = 0; b < n; b++) s += y[size_t(b)] * std::polar(1.0, 2 * k_pi * t * b / n);
                const double want = s.real() / n;
                ASSERT_NEAR(out[size_t((f + 1) * n + t)], want, 2.5) << k.what << " frame " << f << " sample " << t;
            }
        }
    }
}

TEST(Fft, SilenceStopsAfterTwoFramesOrAZeroBlockWithFeedback) {
    for (int32_t feedback : {0, 16384}) {
        fx::rig r(tembra_fft);
        r.set(FEEDBACK, feedback);
        r.silence();
        EXPECT_EQ(r.render(), 0) << "silent from the start";
        run(r, 3);
        r.silence();
        int frames = 0;
        while (r.render() != 0) {
            frames += r.block();
            // Bounds the loop: with feedback the old output keeps circulating, yet it has to die
            // down to a zero block within 200 blocks.
            ASSERT_LT(frames, 200 * r.block());
        }
        // With blocks of 882 frames, for example, three blocks reach 2048 and one more renders,
        // giving 4 * 882 = 3528 frames.
        if (feedback == 0)
            // Blocks are counted until they reach 2 x 1024 frames; the block
            // that finds the count full still renders.
            EXPECT_EQ(frames, ((2048 + r.block() - 1) / r.block() + 1) * r.block());
        else
            EXPECT_GT(frames, 2048);
        r.cmd(TEMBRA_CMD_CLEAN);  // no resamplers at the net's own rate
        EXPECT_EQ(r.render(), 0);
    }
}

TEST(Fft, OwnRateResamplesOnTheWayInAndOut) {
    fx::rig r(tembra_fft);
    setup(r, {{RATE, 3}});  // 22050 in a 44100 net
    const int n = r.block();
    std::vector<int16_t> in, out;
    for (int b = 0; b < 30; b++) {
        std::vector<int16_t> s(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) s[size_t(i)] = int16_t(std::lround(2000 * std::sin(2 * k_pi * 300 * (b * n + i) / 44100.0)));
        r.input_both(s);
        r.render();
        in.insert(in.end(), s.begin(), s.end());
        const auto o = r.out(0);
        out.insert(out.end(), o.begin(), o.end());
    }
    double si = 0, so = 0;
    // Levels are compared instead of samples, as resampling and buffering shift the output in
    // time: 1024 samples at 22050 Hz already last 2048 net frames. The first ten blocks are left
    // out to let the start-up pass.
    for (size_t i = 10 * size_t(n); i < in.size(); i++) si += double(in[i]) * in[i], so += double(out[i]) * out[i];
    EXPECT_NEAR(std::sqrt(so / si), 1.0, 0.05);
    r.cmd(TEMBRA_CMD_CLEAN);
}

TEST(Fft, RandomOperationsRepeatWithTheSameSeed) {
    std::vector<int16_t> outs[2];
    for (auto& o : outs) {
        fx::rig r(tembra_fft);
        setup(r, {{RANDOM_PHASE, 20000}, {SPREAD, 8000}, {RANDOM_LITE, 3000}});
        *tembra_fft_seed(r.slot, r.net) = 77;
        // The seed is written after setup and before the first render, so both fresh rigs draw the
        // same random numbers from the first frame on.
        o = run(r, 4).second;
    }
    EXPECT_EQ(outs[0], outs[1]);
}

TEST(Fft, ExtremeSettingsStayWithinTheSampleFormat) {
    // Full feedback with heavy deformation grows without bound; the output
    // keeps 16 bits of a saturated value rather than anything undefined.
    fx::rig r(tembra_fft);
    setup(r, {{FEEDBACK, 32768}, {DEFORM2, 32768}, {DEFORM1, 30000}, {PHASE_GAIN, 0}, {ALL_PASS, 9000},
              {NOISE, 100}, {OVERLAP, 2}});
    for (int b = 0; b < 20; b++) {
        r.input_both(fx::constant(r.block(), 32000));
        r.render();
    }
    // A buffer size or rate index beyond its list, as a file may hold it,
    // takes the last entry.
    r.send(BUFFER, 0);
    r.set(BUFFER, 99);
    r.send(RATE, 0);
    r.set(RATE, 1000);
    // The sample values are not compared here; run still expects a result of 1 from each render
    // with the out-of-range settings in place.
    run(r, 2);
    SUCCEED();
}

}  // namespace
