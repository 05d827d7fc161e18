#include <gtest/gtest.h>

#include "genrig.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/net/tembra_tables.h"

namespace {

enum {
    CVOL, MVOL, PAN, CRATIO, MRATIO, SELF, CATT, CDEC, CSUS, CREL, MATT, MDEC, MSUS, MREL, KEYS, POLY, MODE,
};

const int16_t* sine() { return static_cast<const int16_t*>(tembra_get_sine_table(2, 1, 12, 0x7FFF)); }

// A carrier held at a constant level with no modulation: sample i is the
// sine at phase i x step, scaled by the level.
std::vector<int16_t> plain(uint32_t step, int32_t level, int frames, uint32_t phase = 0) {
    std::vector<int16_t> v;
    for (int i = 0; i < frames; i++, phase += step) v.push_back(int16_t(((sine()[(phase >> 10) & 4095] * level) / 32768) >> 3));
    return v;
}

// Full volume, a level that holds at once (no attack, no decay).
void flat(fx::rig& r, int sustain = 256) {
    r.set(CVOL, 256);
    r.set(CATT, 0);
    r.set(CDEC, 0);
    r.set(CSUS, sustain);
    r.set(MODE, 0);
}

}  // namespace

TEST(Fm, PlainCarrierPitchAndRatio) {
    const uint32_t step60 = tembra_gen_step(tembra_gen_freq(gen::pitch_of(60)), 44100);
    EXPECT_EQ(step60 % 4, 0u);
    struct Case {
        int rate, ratio, mvol, keys, note;
        uint32_t step;
        const char* what;
    } cases[] = {
        {44100, 1, 0, 0, 60, step60, "M.Volume 0: a plain sine at the note"},
        {48000, 1, 0, 0, 60, step60, "the step assumes 44100 Hz at any net rate"},
        {44100, 0, 0, 0, 60, step60 >> 1, "ratio 0: an octave below"},
        {44100, 3, 0, 0, 60, step60 * 3, "ratio 3"},
        {44100, 1, 256, 4, 119,
         tembra_gen_step(tembra_gen_freq(gen::pitch_of(119)), 44100), "key scaling 4 at key 119: depth 0"},
    };
    for (const Case& c : cases) {
        fx::rig r(tembra_fm, c.rate);
        flat(r);
        r.set(CRATIO, c.ratio);
        r.set(MVOL, c.mvol);
        r.set(KEYS, c.keys);
        gen::note_on(r, 1, c.note);
        std::vector<int16_t> right;
        std::vector<int16_t> left = gen::play(r, 3000, 0, &right);
        EXPECT_EQ(left, plain(c.step, 32768, 3000)) << c.what;
        EXPECT_EQ(right, left) << c.what;
    }
}

TEST(Fm, ModulatedCarrierFollowsTheFormulas) {
    // A modulator at full depth held at a constant level, with self-modulation.
    fx::rig r(tembra_fm);
    flat(r);
    r.set(MVOL, 200);
    r.set(MATT, 0);
    r.set(MDEC, 0);
    r.set(MSUS, 256);
    r.set(MRATIO, 2);
    r.set(SELF, 100);
    gen::note_on(r, 1, 57);
    std::vector<int16_t> got = gen::play(r, 2000);
    const int16_t* S = sine();
    const uint32_t step = tembra_gen_step(tembra_gen_freq(gen::pitch_of(57)), 44100);
    const int32_t N = 200 * 128;
    uint32_t cp = 0, mp = 0;
    std::vector<int16_t> want;
    for (int i = 0; i < 2000; i++, cp += step, mp += 2 * step) {
        int32_t mi = int32_t(mp >> 10);
        int32_t M = S[(mi + (100 * S[mi & 4095]) / 256) & 4095];
        int32_t P = S[(int32_t(cp >> 10) + (N * M) / 32768) & 4095];
        want.push_back(int16_t(P >> 3));
    }
    EXPECT_EQ(got, want);
}

TEST(Fm, EnvelopeStagesAndRelease) {
    // Attack and decay of one table entry (256 frames) each, sustain 0:
    // the held note falls silent and holds; note off runs the release of
    // C.Release x 256 frames and the voice ends.
    fx::rig r(tembra_fm);
    r.set(CVOL, 256);
    r.set(MVOL, 0);
    r.set(CATT, 1);
    r.set(CDEC, 1);
    r.set(CSUS, 0);
    r.set(CREL, 2);
    r.set(MODE, 2);  // LQ: the table steps every 256 frames
    gen::note_on(r, 1, 60);
    std::vector<int16_t> s = gen::play(r, 1024);
    EXPECT_EQ(s[0], 0);                      // attack starts at 0
    EXPECT_NE(s[300], 0);                    // full level during the decay entry
    for (int i = 512; i < 1024; i++) ASSERT_EQ(s[i], 0) << i;
    EXPECT_EQ(gen::note_off(r, 1), 1);
    EXPECT_NE(r.render(0, 500), 0);
    EXPECT_NE(r.render(0, 100), 0);          // the release's last 12 frames
    EXPECT_EQ(r.render(0, 100), 0);          // the voice has ended
    EXPECT_EQ(gen::note_off(r, 1), 0);       // silent module
}

TEST(Fm, ControllerChangeRebuildsTablesAndKeepsTheVoice) {
    fx::rig r(tembra_fm);
    flat(r);
    r.set(MVOL, 0);
    gen::note_on(r, 1, 60);
    std::vector<int16_t> a = gen::play(r, 1000);
    // Sustain to one half (wire value of a scaled controller).
    EXPECT_EQ(r.send(CSUS, 16384), 0);
    EXPECT_EQ(r.get(CSUS), 128);
    std::vector<int16_t> b = gen::play(r, 1000);
    const uint32_t step = tembra_gen_step(tembra_gen_freq(gen::pitch_of(60)), 44100);
    EXPECT_EQ(a, plain(step, 32768, 1000));
    EXPECT_EQ(b, plain(step, 16384, 1000, step * 1000));
}

TEST(Fm, ModeChannelsAndPolyphony) {
    fx::rig r(tembra_fm);
    r.set(MODE, 3);
    r.set(POLY, 1);
    gen::note_on(r, 1, 60);
    EXPECT_EQ(r.render(), 1);
    EXPECT_EQ(r.m()->out_channels, 1);
    // One voice: a second note takes it over.
    gen::note_on(r, 2, 64);
    EXPECT_EQ(gen::note_off(r, 1), 1);
    EXPECT_EQ(gen::voice_event(r, TEMBRA_CMD_VELOCITY, 2, 0, 128), 1);
    EXPECT_EQ(r.render(), 1);
    EXPECT_EQ(tembra_send_cmd(r.slot, TEMBRA_CMD_CLEAN, r.net), 1);
    EXPECT_EQ(r.render(), 0);
}
