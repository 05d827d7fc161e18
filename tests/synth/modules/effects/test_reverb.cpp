/*
 * Checks the reverb from two sides: its derived numbers, read through a probe, and its sound,
 * compared sample for sample with a small model written out here. A test sets controllers on a
 * rig, makes them take effect, and then probes the delay lengths and coefficients or feeds noise
 * through in block-sized spans. The model takes its delay lengths from the probe, so a wrong
 * length shows up in the length test and a wrong stage in the sound test. The remaining tests
 * cover state kept between renders: going idle, room changes, clean and freeze.
 */
#include <gtest/gtest.h>

#include "engine/runtime/tstring.h"
#include "fxrig.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/net/tembra_signal.h"

namespace {

enum { DRY, WET, FEEDBACK, DAMP, WIDTH, FREEZE, MODE, ALLPASS, ROOM, SEED };
enum { HQ, HQ_MONO, LQ, LQ_MONO };
enum { AP_OFF, AP_ON, AP_IMPROVED };

// Lengths in frames at 44100 Hz with ROOM at 16, for one channel. The other channel adds 23 frames
// to each, which makes the two sides differ.
constexpr int32_t k_comb_base[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int32_t k_ap_base[4] = {556, 441, 341, 225};

// A failed probe is reported but does not stop the test; the caller then gets an all-zero view.
tembra_reverb_view probe(fx::rig& r) {
    tembra_reverb_view v{};
    EXPECT_TRUE(tembra_reverb_probe(r.slot, r.net, &v));
    return v;
}

// Controller changes take effect at the next render.
void apply(fx::rig& r) {
    // Needed between set() and probe(). The single frame of input stays in the combs, so the
    // reverb is no longer fresh afterwards.
    r.send(SEED, r.get(SEED));
    r.input_both({1});
    r.render(0, 1);
}

// The seed is a local copy, so the same seed gives the same samples on each call.
std::vector<int16_t> noise(int n, uint32_t seed) {
    std::vector<int16_t> v;
    for (int i = 0; i < n; i++) v.push_back(int16_t((pseudo_random(&seed) - 16384) / 4));
    return v;
}

// Feeds (left, right) in block-sized spans; returns both outputs.
std::pair<std::vector<int16_t>, std::vector<int16_t>> run(fx::rig& r, const std::vector<int16_t>& l,
                                                          const std::vector<int16_t>& rr, int channels = 2) {
    // With one channel the second vector stays empty, as it does in the model's mono result, so
    // the two pairs can be compared whole.
    std::vector<int16_t> ol, orr;
    for (size_t at = 0; at < l.size(); at += size_t(r.block())) {
        const int n = int(std::min(l.size() - at, size_t(r.block())));
        r.input(0, std::vector<int16_t>(l.begin() + long(at), l.begin() + long(at) + n));
        if (channels == 2) r.input(1, std::vector<int16_t>(rr.begin() + long(at), rr.begin() + long(at) + n));
        EXPECT_EQ(r.render(0, n), 1);
        auto a = r.out(0, 0, n);
        ol.insert(ol.end(), a.begin(), a.end());
        if (channels == 2) {
            auto b = r.out(1, 0, n);
            orr.insert(orr.end(), b.begin(), b.end());
        }
    }
    return {ol, orr};
}

TEST(Reverb, DelayLengths) {
    {
        fx::rig r(tembra_reverb);
        const tembra_reverb_view v = probe(r);
        for (int i = 0; i < 8; i++) {
            EXPECT_EQ(v.comb_len[i], k_comb_base[i]);
            EXPECT_EQ(v.comb_len[i + 8], k_comb_base[i] + 23);
        }
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(v.allpass_len[i], k_ap_base[i]);
            EXPECT_EQ(v.allpass_len[i + 4], k_ap_base[i] + 23);
        }
        // Comb 15 is the longest: 1617 + 23 = 1640 frames.
        EXPECT_EQ(v.longest, 15);
        r.set(ROOM, 0);  // counts as 1: a sixteenth
        apply(r);
        EXPECT_EQ(probe(r).comb_len[0], 1116 / 16);
        EXPECT_EQ(probe(r).allpass_len[7], (225 + 23) / 16);
    }
    {
        // 2229 stands against 2048 at 44100 Hz. Comb 0 becomes 16 x 2229 x 1116 / 32768 = 1214,
        // rounded down.
        fx::rig r(tembra_reverb, 48000);  // scale 2229
        const tembra_reverb_view v = probe(r);
        EXPECT_EQ(v.comb_len[0], 1214);
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(v.comb_len[i], int64_t(16) * 2229 * (k_comb_base[i % 8] + (i >= 8 ? 23 : 0)) / 32768);
    }
    // A seed re-draws each base L as L/2 + random mod L (combs, then
    // all-passes); the same seed gives the same lengths.
    for (uint32_t seed : {1u, 2u}) {
        fx::rig r(tembra_reverb);
        r.set(SEED, int32_t(seed));
        apply(r);
        const tembra_reverb_view v = probe(r);
        // One random state runs through the combs and on into the all-passes, so the loops must
        // draw in this order. The 23 frames are added after the draw: comb 0 lands in 558..1673,
        // comb 8 in the same range plus 23 for its own draw.
        uint32_t st = seed;
        for (int i = 0; i < 16; i++) {
            const int32_t b = k_comb_base[i % 8];
            EXPECT_EQ(v.comb_len[i], b / 2 + pseudo_random(&st) % b + (i >= 8 ? 23 : 0)) << i;
        }
        for (int i = 0; i < 8; i++) {
            const int32_t b = k_ap_base[i % 4];
            EXPECT_EQ(v.allpass_len[i], b / 2 + pseudo_random(&st) % b + (i >= 4 ? 23 : 0)) << i;
        }
    }
}

TEST(Reverb, DampingFeedbackAndLongestComb) {
    struct coef_case {
        int damp, feedback, freeze, mode;
        int32_t b, fb, longest;
    };
    // Feedback 0, 128 and 256 map to 179, 214 and 250, so even the lowest setting leaves a tail.
    // Frozen, both factors are 256, which is unity, and a comb returns what it holds undiminished.
    // The longest comb depends on which ones run: mono has only the first eight, LQ only even
    // indexes, hence 15, 7, 6 and 14.
    const coef_case cases[] = {
        {128, 256, 0, HQ, 179, 250, 15},
        {128, 0, 0, HQ_MONO, 179, 179, 7},
        {128, 128, 0, LQ_MONO, 179, 214, 6},
        {0, 256, 1, LQ, 256, 256, 14},
    };
    for (const coef_case& k : cases) {
        SCOPED_TRACE(k.mode);
        fx::rig r(tembra_reverb);
        r.set(DAMP, k.damp);
        r.set(FEEDBACK, k.feedback);
        r.set(FREEZE, k.freeze);
        r.set(MODE, k.mode);
        apply(r);
        const tembra_reverb_view v = probe(r);
        EXPECT_EQ(v.comb_b, k.b);
        EXPECT_EQ(v.comb_feedback, k.fb);
        EXPECT_EQ(v.longest, k.longest);
    }
}

// The sound, frame by frame, from the documented stages: DC filter, combs
// fed 4x the (mono-summed) input, all-passes, wet gain, dry, width.
struct model_pars {
    // fb, b and u are factors out of 256. b weighs the new comb output and u the previous filter
    // state; they add up to 256, as in 179 + 77.
    int mode, ap, wet, dry, width, fb, b, u;
};
// Starts from empty delay lines, so it matches only a reverb that has not yet been fed. Integer
// divisions truncate at each step, and their order has to stay as it is for the exact comparison
// to hold.
std::pair<std::vector<int16_t>, std::vector<int16_t>> reverb_model(const tembra_reverb_view& v, const model_pars& p,
                                                                   const std::vector<int16_t>& l,
                                                                   const std::vector<int16_t>& r) {
    std::vector<int32_t> comb[16], apb[8];
    int32_t store[16] = {}, cpos[16] = {}, apos[8] = {};
    for (int i = 0; i < 16; i++) comb[i].assign(size_t(v.comb_len[i]), 0);
    for (int i = 0; i < 8; i++) apb[i].assign(size_t(v.allpass_len[i]), 0);
    const bool mono = p.mode == HQ_MONO || p.mode == LQ_MONO;
    // LQ steps over odd indexes, in the combs and in the all-passes alike.
    const int k = p.mode >= LQ ? 2 : 1;
    tembra_dc_filter_state dc;
    tembra_dc_filter_init(&dc, 44100);
    std::vector<int16_t> fl(l.size()), fr(r.size());
    tembra_dc_filter(&dc, 0, l.data(), fl.data(), int(l.size()));
    tembra_dc_filter(&dc, 1, r.data(), fr.data(), int(r.size()));
    // LQ sums half as many combs, so its gain is doubled. For example, LQ with wet 100 and no
    // all-pass gives 100 x 2 x 4 = 800.
    const int g = p.wet * (k == 2 ? 2 : 1) * (p.ap == AP_ON ? 1 : 4);
    std::vector<int16_t> ol, orr;
    for (size_t j = 0; j < l.size(); j++) {
        const int32_t x = mono ? fl[j] : (fl[j] + fr[j]) / 2;
        int32_t sum[2] = {0, 0};
        for (int i = 0; i < (mono ? 8 : 16); i += k) {
            // The old sample is read before its slot is overwritten, which makes the delay exactly
            // the comb's length.
            const int32_t out = comb[i][size_t(cpos[i])];
            store[i] = (store[i] * p.u + out * p.b) / 256;
            comb[i][size_t(cpos[i])] = 4 * x + p.fb * store[i] / 256;
            cpos[i] = (cpos[i] + 1) % v.comb_len[i];
            sum[i / 8] += out;
        }
        for (int c = 0; c < (mono ? 1 : 2); c++)
            for (int i = c * 4; p.ap != AP_OFF && i < c * 4 + 4; i += k) {
                const int32_t y = apb[i][size_t(apos[i])];
                // y is the delayed value. AP_ON subtracts the whole stage input from it, while the
                // improved form subtracts half of the value just stored, which gives a flat
                // frequency response.
                const int32_t w = sum[c] + y / 2;
                apb[i][size_t(apos[i])] = w;
                sum[c] = p.ap == AP_ON ? y - sum[c] : y - w / 2;
                apos[i] = (apos[i] + 1) % v.allpass_len[i];
            }
        int16_t a = int16_t(sum[0] / 64 * g / 256), b = int16_t(sum[1] / 64 * g / 256);
        // Dry uses the raw input, not the DC-filtered one.
        a = int16_t(a + p.dry * l[j] / 256);
        b = int16_t(b + p.dry * r[j] / 256);
        if (!mono && p.width < 256) {
            // f is a channel's own share: 128 at width 0, where both sides become equal, and 192
            // at width 128, three quarters own and one quarter other. a2 holds the new left sample
            // until the right one has been made from the old left.
            const int f = p.width / 2 + 128;
            const int16_t a2 = int16_t(f * a / 256 + (256 - f) * b / 256);
            b = int16_t(f * b / 256 + (256 - f) * a / 256);
            a = a2;
        }
        ol.push_back(a);
        if (!mono) orr.push_back(b);
    }
    return {ol, orr};
}

TEST(Reverb, OutputFollowsTheStages) {
    struct sound_case {
        const char* what;
        int mode, ap, wet, dry, width;
    };
    const sound_case cases[] = {
        {"defaults", HQ, AP_ON, 40, 256, 256},
        {"LQmono: combs 0 2 4 6, no all-pass", LQ_MONO, AP_OFF, 100, 0, 256},
        {"HQmono improved all-pass", HQ_MONO, AP_IMPROVED, 64, 128, 256},
        {"LQ stereo at width 0", LQ, AP_ON, 256, 256, 0},
        {"HQ half width", HQ, AP_IMPROVED, 30, 200, 128},
    };
    // 6000 frames are more than three times the longest comb at this room size, so feedback and
    // damping are heard as well as the first echo.
    const std::vector<int16_t> l = noise(6000, 7), rr = noise(6000, 99);
    for (const sound_case& k : cases) {
        SCOPED_TRACE(k.what);
        fx::rig r(tembra_reverb);
        r.set(MODE, k.mode);
        r.set(ALLPASS, k.ap);
        r.set(WET, k.wet);
        r.set(DRY, k.dry);
        r.set(WIDTH, k.width);
        // apply() would not do here, because its frame of input would already be in the combs
        // while the model starts from zeros.
        r.cmd(TEMBRA_CMD_SETUP_FINISHED);
        const bool mono = k.mode == HQ_MONO || k.mode == LQ_MONO;
        // DAMP and FEEDBACK keep their defaults in these cases, so the last three factors are
        // fixed.
        const model_pars p{k.mode, k.ap, k.wet, k.dry, k.width, 250, 179, 77};
        const auto want = reverb_model(probe(r), p, l, mono ? l : rr);
        const auto got = run(r, l, rr, mono ? 1 : 2);
        EXPECT_EQ(r.m()->out_channels, mono ? 1 : 2);
        EXPECT_EQ(got.first, want.first);
        EXPECT_EQ(got.second, want.second);
        if (k.width == 0) {
            EXPECT_EQ(got.first, got.second);
        }
    }
}

// Fresh: nothing.  After sound: at least five seconds, then until the
// longest comb is all zeros; then nothing until the next input.  Freeze
// never stops.
TEST(Reverb, GoesIdleAfterItsTail) {
    fx::rig r(tembra_reverb);
    r.silence();
    r.mark();
    EXPECT_EQ(r.render(), 0);
    // A render that returns 0 must leave the output buffer untouched, so the marked pattern is
    // still there.
    EXPECT_EQ(r.out(0), fx::constant(r.block(), 0x5A5A));

    run(r, noise(2000, 3), noise(2000, 4));
    r.silence();
    int frames = 0;
    while (r.render() == 1 && frames < 60 * 44100) frames += r.block();
    EXPECT_GE(frames, 5 * 44100);
    EXPECT_LT(frames, 60 * 44100);
    EXPECT_EQ(r.render(), 0);
    r.input_both({100});
    EXPECT_EQ(r.render(0, 1), 1);

    r.set(FREEZE, 1);
    apply(r);
    run(r, noise(2000, 5), noise(2000, 6));
    r.silence();
    // Thirty seconds is far beyond the five after which an unfrozen reverb may stop. The last
    // block must also still hold sound, not merely return 1.
    for (int i = 0; i < 30 * 44100 / r.block(); i++) ASSERT_EQ(r.render(), 1);
    const std::vector<int16_t> tail = r.out(0);
    EXPECT_TRUE(std::any_of(tail.begin(), tail.end(), [](int16_t x) { return x != 0; }));
}

// A bigger room grows the buffers in place: the tail goes on.  Going back
// to a smaller room wraps positions beyond the new lengths.  Clean
// silences at once.
TEST(Reverb, RoomChangesKeepTheTail) {
    fx::rig r(tembra_reverb);
    r.set(DRY, 0);
    run(r, noise(3000, 11), noise(3000, 12));
    r.silence();
    r.set(ROOM, 32);
    r.send(WET, 32768);
    ASSERT_EQ(r.render(), 1);
    EXPECT_EQ(probe(r).comb_len[0], 2232);
    std::vector<int16_t> out = r.out(0);
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](int16_t x) { return x != 0; }));
    // Lets the write positions travel through the doubled buffers, so that some can lie past the
    // shorter lengths set next.
    for (int i = 0; i < 40; i++) r.render();
    r.set(ROOM, 16);
    r.send(WET, 32768);
    // All the silent blocks here add up to less than five seconds, so each render must still
    // return 1.
    for (int i = 0; i < 40; i++) ASSERT_EQ(r.render(), 1);
    r.cmd(TEMBRA_CMD_CLEAN);
    EXPECT_EQ(r.render(), 0);
}

// Freeze keeps every input in the combs; a loud input aligned with the
// even comb lengths would grow them without bound.  They are held at 2^27.
TEST(Reverb, FrozenCombsAreHeldWithinRange) {
    fx::rig r(tembra_reverb);
    r.set(FREEZE, 1);
    // The smallest room gives the shortest combs and so the most passes per second. The input
    // alternates every frame and adds up in phase over an even length. Each pass adds about 4 x
    // 16384 = 2^16, so 2^27 takes some 2048 passes: with a 74-frame comb about 151,600 frames,
    // within the 220,500 fed.
    r.set(ROOM, 1);
    apply(r);
    std::vector<int16_t> in;
    for (int i = 0; i < 5 * 44100; i++) in.push_back(i & 1 ? -16384 : 16384);
    run(r, in, in);
    EXPECT_EQ(probe(r).comb_peak, int64_t(1) << 27);
}

}  // namespace
