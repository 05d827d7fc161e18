#include <gtest/gtest.h>

#include "genrig.h"
#include "synth/modules/generators/tembra_generators.h"

namespace {

enum { VOLUME, PANNING, POLY, BVOL, BPOWER, BTONE, BLEN, HVOL, HLEN, SVOL, STONE, SLEN };

std::vector<int16_t> hit(fx::rig& r, int note, int frames, int velocity = 256) {
    gen::note_on(r, 1, note, velocity);
    return gen::play(r, frames);
}

}  // namespace

TEST(DrumSynth, BassDrumOfOctaveFourFollowsItsSegments) {
    // C of octave 4 with the default tone, power and length: the frequency
    // coefficient falls 32768 -> 450 over 8 frames, -> 225 by frame 3009 and
    // -> 0 by 6010; the amplitude holds full until 3009, then falls to 0.
    fx::rig r(tembra_drumsynth);
    r.set(BVOL, 256);
    std::vector<int16_t> got = hit(r, 48, 6100);
    const int32_t F[4] = {32768, 450, 225, 0}, A[4] = {32768, 32768, 32768, 0}, T[4] = {0, 8, 3009, 6010};
    std::vector<int16_t> want;
    int32_t d = 32768, c = 0;
    int32_t fpos = F[0] << 15, apos = A[0] << 15;
    for (int seg = 0; seg < 3; seg++) {
        const int32_t len = T[seg + 1] - T[seg];
        const int32_t fstep = ((F[seg + 1] - F[seg]) << 15) / len, astep = ((A[seg + 1] - A[seg]) << 15) / len;
        for (int k = 0; k < len; k++) {
            int32_t w = fpos >> 15;
            d -= (c * w) >> 15;
            c += (w * d) >> 15;
            want.push_back(int16_t(apos == (1 << 30) && astep == 0 ? c >> 3 : (c * (apos >> 15)) >> 18));
            fpos += fstep;
            apos += astep;
        }
    }
    want.resize(6100, 0);
    EXPECT_EQ(got, want);
    EXPECT_EQ(r.render(), 0);  // the drum is over
}

TEST(DrumSynth, NoiseGeneratorsAndHiHatDifference) {
    // Hi-hat E of octave 7 (note 88): unfiltered noise of kind 0 from the
    // voice's seed (0 after init), full level over its first frame, then
    // one difference pass.
    fx::rig r(tembra_drumsynth);
    r.set(HVOL, 256);
    std::vector<int16_t> got = hit(r, 88, 2);
    uint32_t seed = 0;
    seed = seed * 1103515245u + 12345u;
    int32_t n0 = int32_t((seed >> 15) & 0xFFFE) - 32768;
    EXPECT_EQ(got[0], int16_t((n0 >> 3) / 2));
    // Kind 1 (snare A#, seed 0) and its band-pass filter: the first sample.
    fx::rig q(tembra_drumsynth);
    q.set(SVOL, 256);
    std::vector<int16_t> s = hit(q, 12 * 9 + 10, 1);
    uint32_t k = 0 * 1103515245u + 12u;
    int32_t n1 = int32_t(k & 0x7FFF) * 2 - 32768;
    const int32_t t = 128 * 128 / 256, f = 100 + t * 22000 / 256;
    int32_t high = n1 >> 1, band = (high * f) >> 15;
    EXPECT_EQ(s[0], int16_t(band >> 2));
}

TEST(DrumSynth, NoteMapping) {
    // Notes above the tables play snare 9 with the B settings.
    fx::rig a(tembra_drumsynth), b(tembra_drumsynth);
    EXPECT_EQ(hit(a, 125, 3000), hit(b, 119, 3000));
    // Old projects map by note number; a negative one either plays octave
    // 0 or, outside the octave's twelve places, starts nothing.
    for (int note : {-12, -5}) {
        fx::rig o(tembra_drumsynth, 44100, 0x01070000);
        fx::rig z(tembra_drumsynth, 44100, 0x01070000);
        std::vector<int16_t> got = hit(o, note, 500);
        if (note == -12) {
            EXPECT_EQ(got, hit(z, 0, 500));
        } else {
            EXPECT_EQ(o.render(), 0);
        }
    }
}

TEST(DrumSynth, OneShotVoicesAndVelocity) {
    fx::rig r(tembra_drumsynth);
    gen::note_on(r, 1, 48);
    r.render();
    // Note off, pitch and all notes off are ignored.
    EXPECT_EQ(gen::note_off(r, 1), 0);
    EXPECT_EQ(gen::voice_event(r, TEMBRA_CMD_ALL_NOTES_OFF, 0), 0);
    EXPECT_EQ(r.render(), 1);
    // A velocity event sets the raw level, without the drum's volume: 128
    // after Bass volume 128 equals a full-velocity note at that volume.
    fx::rig a(tembra_drumsynth), b(tembra_drumsynth);
    a.set(BVOL, 128);
    b.set(BVOL, 128);
    gen::note_on(a, 1, 48, 40);
    EXPECT_EQ(gen::voice_event(a, TEMBRA_CMD_VELOCITY, 1, 0, 128), 1);
    gen::note_on(b, 1, 48, 256);
    EXPECT_EQ(gen::play(a, 500), gen::play(b, 500));
}
