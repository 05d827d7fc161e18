#include <gtest/gtest.h>

#include <algorithm>

#include "genrig.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/project/zintra.h"

namespace {

enum { VOLUME, WAVEFORM, PANNING, ATTACK, RELEASE, BOOST, ACCEL, POLY, NOCLICK };

// The kick as its formulas give it: one voice at full volume and velocity,
// centred (the output stage passes it unchanged).
std::vector<int16_t> model(int wave, int attack, int release, int boost, int accel, int note, int frames,
                           uint32_t phase = 0, uint32_t base = fx::k_new, int amp = 32768) {
    const int rate = 44100;
    auto fr = [&](int v) {
        int f = v * rate / 256;
        return base < 0x01090600 ? f & ~1023 : f;
    };
    uint32_t ai = fr(attack) ? 0x40000000u / fr(attack) : 0x40000000u;
    uint32_t ri = fr(release) ? 0x40000000u / fr(release) : 0x40000000u;
    uint32_t B = uint32_t(boost) * ((base >= 0x01070001 && base <= 0x010903FF) ? 1 : 64);
    uint32_t T = uint32_t(1024 - accel) << 20;
    uint32_t step = tembra_gen_step(tembra_gen_freq(gen::pitch_of(note)), rate);
    uint32_t E = 0;
    bool gate = true, snap = true;
    std::vector<int16_t> out;
    for (int i = 0; i < frames; i++) {
        int32_t x;
        if (wave == 0) {
            int32_t u = (phase >> 3) & 0xFFFF;
            x = ((phase & 0x80000) ? 32767 - u : u - 32767) >> 3;
        } else if (wave == 1) {
            x = (phase & 0x100000) ? (amp == 32768 ? 4095 : amp * 4095 / 32768)
                                   : (amp == 32768 ? -4096 : -amp * 4096 / 32768);
        } else {
            uint32_t q = phase + 0x80000, k = (q >> 12) & 255, f = (q & 0xFFF) << 3;
            int32_t a = int32_t(half_sine_table[k] * (32767 - f) + half_sine_table[(k + 1) & 255] * f) << 7;
            int32_t b = (-a) >> 15;
            x = ((q & 0x100000) ? -b : b) >> 3;
        }
        uint32_t g = std::min({E >> 11, 65536u, B + (E >> 14)});
        out.push_back(int16_t((int64_t(x) * g) >> 16));
        phase += (step * (E >> 20)) >> 10;
        if (gate) {
            E += ai;
            if (E > 0x3FFFFFFF) E = 0x40000000, gate = false;
        } else {
            E -= ri;
            if (E > T) E -= ri;
            else if (snap) E = T, snap = false;
            if (E > 0x40000000) break;
        }
    }
    out.resize(size_t(frames), 0);
    return out;
}

struct Kick {
    int wave, attack, release, boost, accel, note;
    uint32_t base;
    const char* what;
};

}  // namespace

TEST(Kicker, RendersTheDocumentedKick) {
    const Kick cases[] = {
        {0, 0, 32, 0, 256, 60, fx::k_new, "triangle, instant attack"},
        {2, 4, 8, 0, 256, 48, fx::k_new, "sine with an attack"},
        {1, 0, 2, 1024, 0, 72, fx::k_new, "square, boost, single-speed release"},
        {2, 0, 3, 512, 1024, 36, fx::k_new, "double-speed release"},
        {2, 0, 3, 512, 1024, 36, 0x01080000, "old project: weak boost, whole-1024 frame counts"},
        {0, 1, 1, 0, 256, 60, 0x01080000, "old project: attack and release of 0 frames"},
    };
    for (const Kick& k : cases) {
        fx::rig r(tembra_kicker, 44100, k.base);
        r.set(WAVEFORM, k.wave);
        r.set(ATTACK, k.attack);
        r.set(RELEASE, k.release);
        r.set(BOOST, k.boost);
        r.set(ACCEL, k.accel);
        ASSERT_EQ(gen::note_on(r, 1, k.note), 1);
        const int n = 6000;
        std::vector<int16_t> right;
        std::vector<int16_t> left = gen::play(r, n, 0, &right);
        std::vector<int16_t> want = model(k.wave, k.attack, k.release, k.boost, k.accel, k.note, n, 0, k.base);
        EXPECT_EQ(left, want) << k.what;
        EXPECT_EQ(right, want) << k.what;
    }
}

TEST(Kicker, EnvelopeEdges) {
    // Attack 0: the first frame is silent, the second at full level.
    fx::rig r(tembra_kicker);
    r.set(WAVEFORM, 0);
    gen::note_on(r, 1, 60);
    std::vector<int16_t> s = gen::play(r, 4);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], -4096);

    // Release 0 ends the voice within two frames of its attack; the next
    // render has nothing to write.
    fx::rig q(tembra_kicker);
    q.set(RELEASE, 0);
    gen::note_on(q, 1, 60);
    EXPECT_EQ(q.render(), 1);
    std::vector<int16_t> o = q.out(0);
    EXPECT_TRUE(std::all_of(o.begin() + 3, o.end(), [](int16_t v) { return v == 0; }));
    EXPECT_EQ(q.render(), 0);
}

TEST(Kicker, SquareLevelScalesTwiceAndNoClickStartsAtZero) {
    // Half volume: the square's level is scaled by the amplitude and again
    // by the output stage, a quarter of full scale.
    fx::rig r(tembra_kicker);
    r.set(VOLUME, 128);
    r.set(WAVEFORM, 1);
    r.set(RELEASE, 512);
    r.set(ACCEL, 0);
    gen::note_on(r, 1, 60);
    std::vector<int16_t> s = gen::play(r, 3);
    EXPECT_EQ(s[1], -4096 / 4);

    fx::rig q(tembra_kicker);
    q.set(NOCLICK, 1);
    q.set(ATTACK, 2);
    gen::note_on(q, 1, 60);
    std::vector<int16_t> t = gen::play(q, 400);
    EXPECT_EQ(t, model(2, 2, 32, 0, 256, 60, 400, 0x80000));
    EXPECT_EQ(t[0], 0);
    EXPECT_GT(t[60], 0);
}

TEST(Kicker, VoicesAndLocalControllers) {
    fx::rig r(tembra_kicker);
    // Silent module: the voice commands have nothing to reach.
    EXPECT_EQ(gen::note_off(r, 1), 0);
    EXPECT_EQ(gen::voice_event(r, TEMBRA_CMD_ALL_NOTES_OFF, 0), 1);
    r.set(POLY, 2);
    r.set(RELEASE, 512);
    gen::note_on(r, 1, 60);
    gen::note_on(r, 2, 64);
    r.render();
    // Local pan for voice 2 only leaves the module's Panning; an unknown id
    // falls to the module's controller.
    EXPECT_EQ(gen::voice_event(r, TEMBRA_CMD_VOICE_CTL, 2, PANNING, 0), 1);
    EXPECT_EQ(r.get(PANNING), 128);
    EXPECT_EQ(gen::voice_event(r, TEMBRA_CMD_VOICE_CTL, 9, PANNING, 0), 0);
    EXPECT_EQ(r.get(PANNING), 0);
    // The same id again: the old voice releases, a new one starts, and with
    // both voices busy the one after the pointer is cut.
    EXPECT_EQ(gen::note_on(r, 1, 67), 1);
    EXPECT_EQ(r.render(), 1);
    // All voices released: the kick ends within its release.
    gen::voice_event(r, TEMBRA_CMD_ALL_NOTES_OFF, 0);
    intptr_t res = 1;
    for (int i = 0; i < 2000 && res != 0; i++) res = r.render();
    EXPECT_EQ(res, 0);
}
