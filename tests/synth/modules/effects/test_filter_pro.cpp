/*
 * Drives the Filter Pro module in a test rig and checks what it renders against an independent
 * reference. Level tests go through measured_db, which sets the controllers, runs a sine, drops
 * the settling part and compares the remaining RMS in dB with the response computed by cookbook
 * and cookbook_db. Tests of state (history, volume, type changes, clamping) run two rigs and
 * expect equal samples, so both must receive the same input in the same order. The last test
 * replaces the computed response with the sox biquad effect and compares frame by frame.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <complex>
#include <cstring>
#include <numbers>
#include <string>

#include "fxrig.h"
#include "support/testsupport.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/common/tembra_fx.h"

namespace {

// Positions in the module's controller array, used for set, get and ctls[]. The order has to
// follow the module, which TypeAndControllers expects to have 17 controllers.
enum {
    VOLUME, TYPE, FREQ, FINETUNE, FREQ_SCALE, EXP_FREQ, Q, GAIN, ROLL_OFF, RESPONSE, MODE, MIX, LFO_FREQ, LFO_AMP,
    LFO_WAVE, SET_PHASE, LFO_UNIT
};
// Values of the TYPE controller, and at the same time the selector for cookbook, where LP6 and HP6
// share the default branch.
enum { LP, HP, BP_SKIRT, BP_PEAK, NOTCH, ALL_PASS, PEAKING, LOW_SHELF, HIGH_SHELF, LP6, HP6 };
// sine and cookbook both calculate with this rate, so a rig created without an explicit rate must
// run at it too; otherwise the wanted and measured frequencies would drift apart.
constexpr int k_rate = 44100;
constexpr double k_pi = std::numbers::pi;

// `from` is the frame number of the first sample. Passing b * n for block b keeps the phase
// continuous across blocks, so the filter sees one unbroken sine with no step at the joins.
std::vector<int16_t> sine(int n, double hz, double amp = 2048, int from = 0) {
    std::vector<int16_t> s(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        s[size_t(i)] = int16_t(std::lround(amp * std::sin(2 * k_pi * hz * (i + from) / k_rate)));
    return s;
}

// RMS over v[from] to the end. `from` has to be below v.size(), because the mean divides by the
// number of samples left.
double rms(const std::vector<int16_t>& v, size_t from = 0) {
    double s = 0;
    for (size_t i = from; i < v.size(); i++) s += double(v[i]) * v[i];
    return std::sqrt(s / double(v.size() - from));
}

// One stage of each type after the audio-EQ cookbook: b0 b1 b2 and a0 a1 a2.
std::array<double, 6> cookbook(int type, double f0, double q, double gain_db) {
    const double w0 = 2 * k_pi * f0 / k_rate, sn = std::sin(w0), cs = std::cos(w0);
    // a is the square root of the linear gain: at the centre of PEAKING the response is a * a, so
    // 12 dB gives a = 1.995 and a peak of 3.98. s is the slope term shared by the two shelves.
    // With 0 dB a is 1, and the types without gain ignore it.
    const double alpha = sn / (2 * q), a = std::pow(10, gain_db / 40), s = 2 * std::sqrt(a) * alpha;
    double b[3], d[3];
    auto set = [&](double b0, double b1, double b2, double a0, double a1, double a2) {
        b[0] = b0, b[1] = b1, b[2] = b2, d[0] = a0, d[1] = a1, d[2] = a2;
    };
    switch (type) {
    case LP: set((1 - cs) / 2, 1 - cs, (1 - cs) / 2, 1 + alpha, -2 * cs, 1 - alpha); break;
    case HP: set((1 + cs) / 2, -(1 + cs), (1 + cs) / 2, 1 + alpha, -2 * cs, 1 - alpha); break;
    // sn / 2 equals q * alpha, so this band-pass peaks at q (q = 2 gives +6 dB), while BP_PEAK
    // below uses alpha itself and peaks at 1 whatever q is.
    case BP_SKIRT: set(sn / 2, 0, -sn / 2, 1 + alpha, -2 * cs, 1 - alpha); break;
    case BP_PEAK: set(alpha, 0, -alpha, 1 + alpha, -2 * cs, 1 - alpha); break;
    case NOTCH: set(1, -2 * cs, 1, 1 + alpha, -2 * cs, 1 - alpha); break;
    case ALL_PASS: set(1 - alpha, -2 * cs, 1 + alpha, 1 + alpha, -2 * cs, 1 - alpha); break;
    case PEAKING: set(1 + alpha * a, -2 * cs, 1 - alpha * a, 1 + alpha / a, -2 * cs, 1 - alpha / a); break;
    case LOW_SHELF:
        set(a * ((a + 1) - (a - 1) * cs + s), 2 * a * ((a - 1) - (a + 1) * cs), a * ((a + 1) - (a - 1) * cs - s),
            (a + 1) + (a - 1) * cs + s, -2 * ((a - 1) + (a + 1) * cs), (a + 1) + (a - 1) * cs - s);
        break;
    case HIGH_SHELF:
        set(a * ((a + 1) + (a - 1) * cs + s), -2 * a * ((a - 1) + (a + 1) * cs), a * ((a + 1) + (a - 1) * cs - s),
            (a + 1) - (a - 1) * cs + s, 2 * ((a - 1) - (a + 1) * cs), (a + 1) - (a - 1) * cs - s);
        break;
    default: {  // one-pole low-pass, and the high-pass as its complement
        // Pole at e with numerator 1 - e, which makes the gain at 0 Hz exactly 1. For 1000 Hz w0
        // is 0.1425 and e is 0.867. HP6 gets these low-pass coefficients as well; the complement
        // is taken in cookbook_db, so the returned array alone does not describe a high-pass.
        const double e = std::exp(-w0);
        set(1 - e, 0, 0, 1, -e, 0);
        break;
    }
    }
    return {b[0], b[1], b[2], d[0], d[1], d[2]};
}

// Magnitude in dB of one stage.
double cookbook_db(int type, double f0, double q, double gain_db, double hz) {
    const auto [b0, b1, b2, a0, a1, a2] = cookbook(type, f0, q, gain_db);
    const double b[3] = {b0, b1, b2}, d[3] = {a0, a1, a2};
    // z stands for a delay of one sample at the measured frequency, so the coefficients multiply
    // rising powers of it.
    const std::complex<double> z = std::polar(1.0, -2 * k_pi * hz / k_rate);
    std::complex<double> h = (b[0] + b[1] * z + b[2] * z * z) / (d[0] + d[1] * z + d[2] * z * z);
    // The subtraction is done on the complex response, before the magnitude is taken, because the
    // phase of the low-pass matters to the result.
    if (type == HP6) h = 1.0 - h;
    return 20 * std::log10(std::abs(h));
}

// The controller values for a Q and a gain in dB.
int32_t q_value(double q) { return int32_t(std::lround(16384 * std::pow(q, 0.25))); }
// Inverse of the module's scaling, centred on 16384. Q is stored as its fourth root, so 1 gives
// 16384 and 16 gives 32768; gain is linear over 24 dB, so 0 dB gives 16384, 12 dB 24576 and -18 dB
// 4096. Rounding shifts the effective Q and gain slightly, which the sox test takes into account.
int32_t gain_value(double db) { return int32_t(std::lround(16384 + db * 16384 / 24)); }

// Response is written before the list so that a case could override it, and CTL_NOW follows the
// last value so that the jump to the new settings covers the whole list. A later call on the same
// rig changes just the controllers it names, plus Response.
void setup(fx::rig& r, const std::vector<std::pair<int, int32_t>>& ctls) {
    r.set(RESPONSE, 1000);
    for (auto [c, v] : ctls) r.set(c, v);
    r.cmd(TEMBRA_CMD_CTL_NOW);
}

// Renders `blocks` blocks of a sine and returns the left output.
std::vector<int16_t> run(fx::rig& r, double hz, int blocks, double amp = 2048) {
    std::vector<int16_t> out;
    const int n = r.block();
    for (int b = 0; b < blocks; b++) {
        // The phase is continuous inside one call, but b starts at 0 again in the next call, so
        // the sine restarts there.
        r.input_both(sine(n, hz, amp, b * n));
        r.render();
        auto o = r.out(0);
        out.insert(out.end(), o.begin(), o.end());
    }
    return out;
}

// Uses a fresh rig per measurement, so no history leaks between cases. Of ten blocks the first
// five are dropped to let the filter settle; the rest is related to 2048 / sqrt(2) = 1448, the RMS
// of the input sine, so an unchanged signal reads 0 dB.
double measured_db(const std::vector<std::pair<int, int32_t>>& ctls, double hz) {
    fx::rig r(tembra_filter_pro);
    setup(r, ctls);
    const auto out = run(r, hz, 10);
    const size_t skip = size_t(5 * r.block());
    return 20 * std::log10(rms(out, skip) / (2048 / std::sqrt(2.0)));
}

TEST(FilterPro, TypeAndControllers) {
    EXPECT_EQ(tembra_find_type("Filter Pro", nullptr), &tembra_filter_pro);
    EXPECT_EQ(tembra_ask_type(tembra_filter_pro, TEMBRA_CMD_FLAGS, nullptr), 0x410);
    EXPECT_EQ(tembra_ask_type(tembra_filter_pro, TEMBRA_CMD_FLAGS2, nullptr), 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(tembra_ask_type(tembra_filter_pro, TEMBRA_CMD_COLOR, nullptr)),
                 "#7FB5FF");
    fx::rig r(tembra_filter_pro);
    // Fatal on purpose: the lines below index ctls[] by the enum.
    ASSERT_EQ(r.m()->ctl_count, 17u);
    EXPECT_EQ(r.m()->ctls[FREQ].flags, 2u);
    EXPECT_STREQ(r.m()->ctls[Q].name, "Q");
    EXPECT_STREQ(r.m()->ctls[FINETUNE].name, "Freq finetune");
    EXPECT_EQ(r.m()->ctls[FINETUNE].show_offset, -1000);
    // Ranged controllers are given on a 0 to 32768 scale, lists as plain numbers. Finetune 16384
    // is the middle of its range, which the offset of -1000 turns into 0 Hz.
    const fx::text_case cases[] = {
        {FREQ, 32768, "22000 Hz"},  {FINETUNE, 16384, "0 Hz/1000"}, {GAIN, 32768, "16384"},
        {TYPE, 6, "6 Peaking"},     {TYPE, 10, "10 HP 6dB"},        {ROLL_OFF, 7, "7 96dB"},
        {MODE, 3, "3 mono + smoothing"}, {LFO_UNIT, 4, "4 line"},  {Q, 16384, "16384"},
    };
    for (const fx::text_case& k : cases) EXPECT_EQ(fx::value_text(r, k.ctl, k.wire), k.text) << "controller " << k.ctl;
}

TEST(FilterPro, EachTypeMatchesItsCookbookResponse) {
    struct type_case {
        int type;
        double q, gain_db;
    };
    const type_case cases[] = {
        {LP, 1, 0},        {HP, 2, 0},         {BP_SKIRT, 2, 0},  {BP_PEAK, 1, 0},      {NOTCH, 1, 0},
        {ALL_PASS, 1, 0},  {PEAKING, 2, 12},   {PEAKING, 1, -18}, {LOW_SHELF, 1, 9},    {HIGH_SHELF, 0.7, -9},
        {LP6, 1, 0},       {HP6, 1, 0},
    };
    const double f0 = 1000;
    for (const type_case& k : cases)
        for (double hz : {150.0, 700.0, 1000.0, 1400.0, 6000.0}) {
            // At 1000 Hz the notch has a zero of the transfer function, so the wanted level falls
            // towards minus infinity and the check below skips it.
            const double want = cookbook_db(k.type, f0, k.q, k.gain_db, hz);
            if (want < -40) continue;  // below what 12-bit samples can measure
            const double got =
                measured_db({{TYPE, k.type}, {FREQ, int32_t(f0)}, {Q, q_value(k.q)}, {GAIN, gain_value(k.gain_db)}}, hz);
            EXPECT_NEAR(got, want, 0.25) << "type " << k.type << " at " << hz << " Hz";
        }
}

// For the cascading types Roll-off r means r + 1 stages. LP with Q 16 and Roll-off 3 becomes four
// stages of Q 2, since 2 to the fourth is 16; a Q below 1 is handed to the stages unchanged.
// Peaking and shelves stay at one stage whatever Roll-off says.
TEST(FilterPro, CascadedStagesFollowTheStageRules) {
    struct stage_case {
        const char* what;
        int type, roll_off;
        double q, gain_db;
        int stages;
        double stage_q;
    };
    const stage_case cases[] = {
        {"LP takes the n-th root of Q", LP, 3, 16, 0, 4, 2},
        {"LP keeps a Q below 1", LP, 1, 0.7, 0, 2, 0.7},
        {"BP const.peak keeps its Q", BP_PEAK, 1, 4, 0, 2, 4},
        {"peaking runs as one stage", PEAKING, 5, 2, 12, 1, 2},
        {"high shelf runs as one stage", HIGH_SHELF, 2, 1, 6, 1, 1},
        {"LP 6dB cascades", LP6, 2, 1, 0, 3, 1},
    };
    for (const stage_case& k : cases)
        for (double hz : {500.0, 1000.0, 3000.0}) {
            // Stages in series multiply their magnitudes, so their dB values add. In the first
            // case each stage has +6.02 dB at 1000 Hz, together 24.08 dB, which is the requested Q
            // of 16.
            const double want = k.stages * cookbook_db(k.type, 1000, k.stage_q, k.gain_db, hz);
            if (want < -40) continue;
            const double got = measured_db(
                {{TYPE, k.type}, {ROLL_OFF, k.roll_off}, {FREQ, 1000}, {Q, q_value(k.q)}, {GAIN, gain_value(k.gain_db)}},
                hz);
            EXPECT_NEAR(got, want, 0.3) << k.what << " at " << hz << " Hz";
        }
    // All-pass cascades only in projects after 2.1.1.255.
    for (uint32_t base : {0x020101FFu, fx::k_new}) {
        fx::rig r(tembra_filter_pro, k_rate, base);
        setup(r, {{TYPE, ALL_PASS}, {ROLL_OFF, 1}, {FREQ, 1000}});
        fx::rig one(tembra_filter_pro, k_rate, base);
        setup(one, {{TYPE, ALL_PASS}, {FREQ, 1000}});
        // An all-pass leaves the level alone, so a dB measurement could not tell one stage from
        // two. The samples differ through the phase, hence the direct comparison.
        const bool same = run(r, 900, 2) == run(one, 900, 2);
        EXPECT_EQ(same, base == 0x020101FFu) << std::hex << base;
    }
}

// Rig a is muted for the first block while b plays the same input. Once a is turned up, its second
// block can equal b's only if its filter state advanced during the muted one.
TEST(FilterPro, VolumeZeroWritesNothingWhileTheFilterRuns) {
    fx::rig a(tembra_filter_pro), b(tembra_filter_pro);
    setup(a, {{FREQ, 2000}, {Q, q_value(4)}, {VOLUME, 0}});
    setup(b, {{FREQ, 2000}, {Q, q_value(4)}});
    const int n = a.block();
    a.input_both(sine(n, 1800));
    b.input_both(sine(n, 1800));
    EXPECT_EQ(a.render(), 0);
    EXPECT_EQ(a.out(0), fx::constant(n, 0));
    b.render();
    setup(a, {{VOLUME, 32768}});
    // Starts at frame n to continue the first block's sine; both rigs get the identical
    // continuation.
    a.input_both(sine(n, 1800, 2048, n));
    b.input_both(sine(n, 1800, 2048, n));
    EXPECT_EQ(a.render(), 1);
    b.render();
    EXPECT_EQ(a.out(0), b.out(0)) << "the histories kept running";
}

// Half mix times half volume leaves a quarter of the input: a peak of 2048 comes out near 512. The
// check starts at frame 100 to pass over the onset, and its step of 97 shares no factor with the
// 441-frame period, so it lands on varied phases.
TEST(FilterPro, MixBlendsDryAndWet) {
    fx::rig r(tembra_filter_pro);
    setup(r, {{TYPE, HP}, {FREQ, 20000}, {MIX, 16384}, {VOLUME, 16384}});
    const int n = r.block();
    const auto in = sine(n, 100);
    r.input_both(in);
    r.render();
    const auto out = r.out(0);
    // The high-pass removes nearly all of 100 Hz: half the dry signal at half volume.
    for (int i = 100; i < n; i += 97) EXPECT_NEAR(out[size_t(i)], in[size_t(i)] / 4, 2) << i;
}

TEST(FilterPro, SilentAfterTwoSecondsOfDecayedTail) {
    fx::rig r(tembra_filter_pro);
    r.silence();
    r.mark();
    EXPECT_EQ(r.render(), 0);
    // mark() leaves a pattern in the output buffer; finding 0x5A5A still there shows that the
    // render returned 0 without writing.
    EXPECT_EQ(r.out(0, 0, 1)[0], 0x5A5A);
    r.input_both(sine(r.block(), 440));
    EXPECT_EQ(r.render(), 1);
    r.silence();
    int frames = 0;
    while (r.render() == 1) {
        frames += r.block();
        // Also ends the loop if the module keeps reporting sound: the tail has to stop between two
        // and three seconds.
        ASSERT_LE(frames, 3 * k_rate);
    }
    EXPECT_GE(frames, 2 * k_rate);
    r.input_both(sine(r.block(), 440));
    EXPECT_EQ(r.render(), 1) << "input wakes it";
}

// A Q of 8 excited close to its 300 Hz centre leaves a strongly ringing stereo history. After the
// switch the input is zeros, so a non-zero sample could come only from state that survived.
TEST(FilterPro, MonoSwitchClearsTheHistory) {
    fx::rig r(tembra_filter_pro), fresh(tembra_filter_pro);
    setup(r, {{FREQ, 300}, {Q, q_value(8)}});
    run(r, 310, 3);
    setup(r, {{MODE, 1}});
    setup(fresh, {{FREQ, 300}, {Q, q_value(8)}, {MODE, 1}});
    r.input(0, fx::constant(r.block(), 0));
    r.m()->in_start[0] = 0;
    r.render();
    EXPECT_EQ(r.m()->out_channels, 1);
    EXPECT_EQ(r.out(0), fx::constant(r.block(), 0)) << "no ringing from the stereo history";
}

// A type change restarts every stage of the new filter, also stages that the
// type before did not use.
TEST(FilterPro, TypeChangeClearsEveryStage) {
    fx::rig a(tembra_filter_pro), b(tembra_filter_pro);
    setup(a, {{FREQ, 500}, {ROLL_OFF, 7}, {Q, q_value(3)}});
    run(a, 480, 2, 6000);
    setup(a, {{TYPE, PEAKING}, {ROLL_OFF, 1}, {GAIN, gain_value(6)}});  // one stage of two in use
    run(a, 480, 2, 6000);
    setup(b, {{FREQ, 500}, {Q, q_value(3)}, {TYPE, PEAKING}, {ROLL_OFF, 1}, {GAIN, gain_value(6)}});
    run(b, 480, 2, 6000);
    for (fx::rig* r : {&a, &b}) setup(*r, {{TYPE, LP}, {ROLL_OFF, 7}});
    // Rig a ran eight stages, then one, and now eight again; b never filled the upper stages.
    // Clearing just the stage that peaking used would leave the first filter's state in the
    // others, and the two outputs would differ.
    EXPECT_EQ(run(a, 480, 2, 6000), run(b, 480, 2, 6000));
}

TEST(FilterPro, SmoothedChangesAreClickFree) {
    // A cut-off jump of several octaves mid-stream: with Response 250 the
    // restart fades from the old filter over one control step.
    fx::rig r(tembra_filter_pro);
    setup(r, {{FREQ, 8000}});
    // Lowered after setup, which itself writes 1000 and jumps to the 8000 Hz start.
    r.set(RESPONSE, 250);
    const int n = r.block();
    auto out = run(r, 200, 2);
    // CTL_NOW is left out here, so the new cut-off has to take the smoothed route under test.
    r.set(FREQ, 100);
    auto more = run(r, 200, 2);
    out.insert(out.end(), more.begin(), more.end());
    int worst = 0;
    for (size_t i = 1; i < out.size(); i++) worst = std::max(worst, std::abs(out[i] - out[i - 1]));
    // A 200 Hz sine of 2048 moves at most 2048 x 2 pi x 200 / 44100 = 58 per frame.
    EXPECT_LT(worst, 70);
    (void)n;
}

TEST(FilterPro, ValuesFromAFileAreClampedBeforeUse) {
    // A stage count beyond eight or a type beyond the list would index past
    // the filter's histories or into the smoothing bit.
    fx::rig a(tembra_filter_pro), b(tembra_filter_pro);
    setup(a, {{FREQ, 900}, {ROLL_OFF, 7}, {TYPE, HP6}});
    setup(b, {{FREQ, 900}});
    // Written after setup, so CTL_NOW is sent again below. The expected limits are those of rig a:
    // Roll-off 30000 acts as 7 and type 500 as 10, HP6.
    b.set(ROLL_OFF, 30000);
    b.set(TYPE, 500);
    b.cmd(TEMBRA_CMD_CTL_NOW);
    EXPECT_EQ(run(a, 700, 2), run(b, 700, 2));
}

// Filtered values are stored as samples after saturating to 32 bits.
TEST(FilterPro, SampleStoreSaturatesBeforeKeepingLow16Bits) {
    struct store_case {
        double v;
        int16_t want;
    };
    // Fractions are cut towards zero and the low 16 bits kept, so 70000 becomes 70000 - 65536 =
    // 4464. 1e12 saturates to 0x7FFFFFFF, whose low half reads as -1, and -1e12 to 0x80000000,
    // whose low half is 0. NaN gives 0.
    const store_case cases[] = {
        {70000.0, 4464}, {-1.9, -1}, {1e12, -1}, {-1e12, 0}, {std::nan(""), 0}, {32767.99, 32767},
    };
    for (const store_case& k : cases) EXPECT_EQ(tembra_fx_low16(k.v), k.want) << k.v;
}

TEST(FilterPro, SetLfoPhaseHalfACycleInEveryUnit) {
    for (int unit = 0; unit <= 6; unit++) {
        fx::rig r(tembra_filter_pro);
        r.tempo(125, 6);
        setup(r, {{LFO_UNIT, unit}, {LFO_FREQ, 0}, {SET_PHASE, 128}, {LFO_AMP, 32768}});
        r.cmd(TEMBRA_CMD_NOTE_ON);
        r.silence();
        r.render(0, 300);
        // normal_max carries the running LFO phase on a scale of 256 per cycle. The note sets it
        // to 128, and with LFO freq 0 it must still read 128 after 300 frames.
        EXPECT_EQ(r.m()->ctls[SET_PHASE].normal_max, 128) << "unit " << unit;
    }
    // Without a tempo the tempo units neither divide by zero nor move.
    fx::rig r(tembra_filter_pro);
    tembra_event e{};
    e.command = TEMBRA_CMD_TEMPO;
    tembra_handle_event(r.slot, &e, r.net);
    setup(r, {{LFO_UNIT, 4}, {LFO_FREQ, 3}, {LFO_AMP, 32768}});
    r.input_both(sine(r.block(), 440));
    EXPECT_EQ(r.render(), 1);
}

TEST(FilterPro, LfoSweepStaysInsideTheRange) {
    // Full LFO swing (+-11000 Hz) around 20000 Hz: the centre moves to 11000.
    fx::rig r(tembra_filter_pro);
    setup(r, {{FREQ, 20000}, {LFO_AMP, 32768}, {LFO_WAVE, 3}, {LFO_UNIT, 2}, {LFO_FREQ, 1}});
    // Square wave, first half: 11000 + 10957 Hz: a 10 kHz sine passes.
    r.input_both(sine(r.block(), 10000));
    r.render();
    // The untouched sine has an RMS of 1448, so 1200 allows a loss of about 1.6 dB. The first 200
    // frames are left out as onset.
    EXPECT_GT(rms(r.out(0), 200), 1200);
}

// One stage against sox's biquad with the same coefficients (no dither):
// the two differ only by rounding.
TEST(FilterPro, OneStageMatchesSoxBiquad) {
    REQUIRE_TOOL("sox");
    const std::string dir = testsupport::make_temp_dir("sox");
    struct sox_case {
        int type;
        double f0, q, gain_db;
    };
    const sox_case cases[] = {{LP, 1500, 2, 0}, {PEAKING, 800, 1.5, 9}, {HIGH_SHELF, 3000, 0.8, -6}};
    for (const sox_case& k : cases) {
        fx::rig r(tembra_filter_pro);
        setup(r, {{TYPE, k.type}, {FREQ, int32_t(k.f0)}, {Q, q_value(k.q)}, {GAIN, gain_value(k.gain_db)}});
        // The controller values give these Q and gain (rounded to the controller steps).
        const double q = std::pow(r.get(Q) / 16384.0, 4), g = (r.get(GAIN) - 16384) * 24.0 / 16384;
        const int n = r.block() * 6;
        std::vector<int16_t> in(static_cast<size_t>(n));
        // Fixed seed, so the noise is the same in each run. It adds -512 to 511 to the sine and so
        // exercises the filter over the whole band, not at 440 Hz alone.
        uint32_t st = 99;
        for (int i = 0; i < n; i++) {
            st = st * 1103515245u + 12345u;
            in[size_t(i)] = int16_t(std::lround(3000 * std::sin(2 * k_pi * 440 * i / k_rate)) + int((st >> 16) & 1023) - 512);
        }
        std::vector<int16_t> out;
        for (int b = 0; b < 6; b++) {
            r.input_both(std::vector<int16_t>(in.begin() + b * r.block(), in.begin() + (b + 1) * r.block()));
            r.render();
            const auto o = r.out(0);
            out.insert(out.end(), o.begin(), o.end());
        }
        std::vector<uint8_t> raw(size_t(n) * 2);
        for (int i = 0; i < n; i++) {
            // Low byte first, independent of the host's byte order; the result is put together the
            // same way below.
            raw[size_t(2 * i)] = uint8_t(uint16_t(in[size_t(i)]));
            raw[size_t(2 * i + 1)] = uint8_t(uint16_t(in[size_t(i)]) >> 8);
        }
        ASSERT_TRUE(testsupport::write_file(dir + "in.raw", raw));
        const auto [b0, b1, b2, a0, a1, a2] = cookbook(k.type, k.f0, q, g);
        char coefs[6][40];
        // Divided by a0 so that the fourth value handed to sox is 1.
        const double c[6] = {b0 / a0, b1 / a0, b2 / a0, 1, a1 / a0, a2 / a0};
        // 17 significant digits carry a double through text without loss, so the coefficients add
        // no difference of their own.
        for (int i = 0; i < 6; i++) std::snprintf(coefs[i], sizeof coefs[i], "%.17g", c[i]);
        const std::vector<std::string> fmt = {"-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "1"};
        std::vector<std::string> argv = {"sox", "-D"};
        argv.insert(argv.end(), fmt.begin(), fmt.end());
        argv.push_back(dir + "in.raw");
        argv.insert(argv.end(), fmt.begin(), fmt.end());
        argv.push_back(dir + "out.raw");
        argv.push_back("biquad");
        for (auto& s : coefs) argv.push_back(s);
        ASSERT_EQ(testsupport::run_tool(argv), 0);
        const auto got = testsupport::read_file(dir + "out.raw");
        // Must hold before the loop, which reads two bytes per frame from got.
        ASSERT_EQ(got.size(), raw.size());
        for (int i = 0; i < n; i++) {
            const int16_t want = int16_t(uint16_t(got[size_t(2 * i)] | (got[size_t(2 * i + 1)] << 8)));
            ASSERT_NEAR(out[size_t(i)], want, 2) << "type " << k.type << " frame " << i;
        }
    }
}

}  // namespace
