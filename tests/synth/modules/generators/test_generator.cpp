#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "genrig.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/net/tembra_tables.h"

namespace {

enum { VOLUME, WAVEFORM, PANNING, ATTACK, RELEASE, POLY, MODE, SUSTAIN, FM, DUTY };

uint32_t delta_of(int note, int rate = 44100) { return tembra_gen_step(tembra_gen_freq(gen::pitch_of(note)), rate); }

int32_t triangle(uint32_t p) {
    int32_t u = int32_t((p >> 3) & 0xFFFF);
    return ((p & 0x80000) ? 32767 - u : u - 32767) >> 3;
}

// Full scale, mono, centred: vol 256 gives the raw waveform values.
void full(fx::rig& r, int wave) {
    r.set(VOLUME, 256);
    r.set(WAVEFORM, wave);
}

intptr_t curve(fx::rig& r, uint32_t command, int number, std::vector<float>& pts, int count) {
    tembra_event e{};
    e.command = command;
    e.id = number;
    e.offset = count;
    e.ptr = pts.data();
    return r.m()->handler(r.slot, &e, r.net);
}

}  // namespace

TEST(Generator, FirstSampleOfEachWaveform) {
    const int8_t* noise = reinterpret_cast<const int8_t*>(tembra_get_noise_table());
    struct {
        int wave;
        int16_t first;
    } cases[] = {
        {0, 0}, {1, 2047}, {2, -4096}, {3, int16_t(32 * noise[4])}, {4, 32 * -100},
        {5, 0}, {6, 0}, {7, 0}, {8, 0},
    };
    for (auto c : cases) {
        fx::rig r(tembra_generator);
        full(r, c.wave);
        gen::note_on(r, 1, 60);
        EXPECT_EQ(gen::play(r, 1)[0], c.first) << c.wave;
    }
}

TEST(Generator, TrianglePitchAndStereoPanning) {
    fx::rig r(tembra_generator);
    full(r, 0);
    r.set(MODE, 0);
    r.set(PANNING, 64);
    gen::note_on(r, 1, 69);
    std::vector<int16_t> right;
    std::vector<int16_t> left = gen::play(r, 2000, 0, &right);
    const uint32_t d = delta_of(69);
    for (int i = 0; i < 2000; i++) {
        int32_t w = triangle(0x40000 + uint32_t(i) * d);
        ASSERT_EQ(left[i], w) << i;                       // pan < 128: channel 0 at full
        ASSERT_EQ(right[i], (128 * w / 256)) << i;        // channel 1 at 64/128
    }
    // Pan 0 silences channel 1 altogether.
    r.set(PANNING, 0);
    std::vector<int16_t> r2;
    gen::play(r, 100, 0, &r2);
    EXPECT_EQ(r2, std::vector<int16_t>(100, 0));
}

TEST(Generator, EnvelopeCases) {
    // A0/R0 with Sustain off: silent, and the voice is freed.
    {
        fx::rig r(tembra_generator);
        r.set(SUSTAIN, 0);
        gen::note_on(r, 1, 60);
        EXPECT_EQ(r.render(), 0);
        EXPECT_EQ(r.render(), 0);
        EXPECT_EQ(gen::note_off(r, 1), 0);  // nothing left to reach
    }
    // A0 with Release 1: full at once; after note off the level falls to
    // zero within 172 frames (1/256 s) and the voice ends.
    {
        fx::rig r(tembra_generator);
        full(r, 2);
        r.set(RELEASE, 1);
        gen::note_on(r, 1, 60);
        EXPECT_EQ(gen::play(r, 1)[0], -4096);
        gen::note_off(r, 1);
        std::vector<int16_t> s = gen::play(r, 400);
        EXPECT_EQ(s[0], -4096);
        EXPECT_EQ(s[1], int16_t(-4096 * int32_t((0x40000000u - 0x40000000u / 172) >> 15) / 32768));
        EXPECT_NE(s[170], 0);
        for (int i = 173; i < 400; i++) ASSERT_EQ(s[i], 0) << i;
        EXPECT_EQ(r.render(), 0);
    }
    // Sustain off with Attack 256: rises for one second, then releases at
    // once (Release 0), note off or not.
    {
        fx::rig r(tembra_generator);
        full(r, 2);
        r.set(ATTACK, 256);
        r.set(SUSTAIN, 0);
        gen::note_on(r, 1, 60);
        std::vector<int16_t> s = gen::play(r, 44200);
        EXPECT_EQ(s[0], 0);
        EXPECT_GT(std::abs(s[22050]), 1500);
        EXPECT_LT(std::abs(s[22050]), 2600);
        EXPECT_GE(std::abs(s[44099]), 4000);
        for (int i = 44110; i < 44200; i++) ASSERT_EQ(s[i], 0) << i;
    }
}

// Without an envelope a note sounds while its gate is open.  A release that
// comes before the note sounded a frame (a quick tap) keeps the gate open for
// a tap's length, 20 ms, and the note then ends; a later release ends it at
// its own frame.
TEST(Generator, AReleaseBeforeTheFirstFrameWaitsATap) {
    constexpr int k_tap = 44100 / 50;
    struct {
        const char* what;
        int before;  // frames rendered between the note-on and the release
        uint32_t release;
        int sounding;  // frames that sound from the note-on
    } cases[] = {
        {"note-off at the note-on's frame", 0, TEMBRA_CMD_NOTE_OFF, k_tap},
        {"all notes off at the note-on's frame", 0, TEMBRA_CMD_ALL_NOTES_OFF, k_tap},
        {"note-off after the first frame", 1, TEMBRA_CMD_NOTE_OFF, 1},
        {"note-off after 100 frames", 100, TEMBRA_CMD_NOTE_OFF, 100},
    };
    for (const auto& c : cases) {
        fx::rig r(tembra_generator);
        full(r, 2);  // the square: no frame of it is 0
        gen::note_on(r, 1, 60);
        std::vector<int16_t> s = gen::play(r, c.before);
        gen::voice_event(r, c.release, 1);
        const std::vector<int16_t> rest = gen::play(r, 3 * k_tap - c.before);
        s.insert(s.end(), rest.begin(), rest.end());
        int sounding = 0;
        while (sounding < int(s.size()) && s[size_t(sounding)] != 0) sounding++;
        EXPECT_EQ(sounding, c.sounding) << c.what;
        EXPECT_EQ(std::count(s.begin() + sounding, s.end(), 0), std::ptrdiff_t(s.size()) - sounding) << c.what;
        EXPECT_EQ(r.render(), 0) << c.what << ": the voice ended";
    }
}

TEST(Generator, OldProjectsTakeWholeKilobyteEnvelopes) {
    // Attack 1 is 172 frames now, 0 (instant) in an old project.
    for (uint32_t base : {fx::k_new, 0x01080000u}) {
        fx::rig r(tembra_generator, 44100, base);
        full(r, 2);
        r.set(ATTACK, 1);
        gen::note_on(r, 1, 60);
        std::vector<int16_t> s = gen::play(r, 2);
        EXPECT_EQ(s[0], 0);
        EXPECT_EQ(s[1], base == fx::k_new ? int16_t(-4096 * int32_t((0x40000000u / 172) >> 15) / 32768) : -4096);
    }
}

TEST(Generator, SquareDutyCycle) {
    for (int duty : {0, 511, 1022}) {
        fx::rig r(tembra_generator);
        full(r, 2);
        r.set(DUTY, duty);
        gen::note_on(r, 1, 40);
        std::vector<int16_t> s = gen::play(r, 20000);
        const uint32_t d = delta_of(40);
        for (int i = 0; i < 20000; i++) {
            bool low = int(((0x40000 + uint32_t(i) * d) >> 11) & 1023) <= duty;
            ASSERT_EQ(s[i], low ? -4096 : 4095) << duty << " " << i;
        }
    }
}

TEST(Generator, FrequencyModulationByTheInput) {
    const int16_t x = 100;
    const uint32_t d0 = tembra_gen_step(pitch_freq_table[100], 44100);
    for (uint32_t base : {fx::k_new, 0x02000004u}) {
        fx::rig r(tembra_generator, 44100, base);
        r.set(VOLUME, 256);
        r.set(FM, 64);
        const int32_t k = int32_t((uint64_t(d0) * 32 * 64) >> 16);
        const uint32_t m = uint32_t((int64_t(k) * (8 * x)) >> 16);
        for (int sign : {1, -1}) {
            tembra_send_cmd(r.slot, TEMBRA_CMD_CLEAN, r.net);
            r.input(0, fx::constant(r.block(), int16_t(sign * x)));
            r.set(WAVEFORM, 0);
            gen::note_on(r, 1, 60);
            std::vector<int16_t> s = gen::play(r, 300);
            const uint32_t step = sign > 0 ? delta_of(60) + m : delta_of(60) - m;
            for (int i = 0; i < 300; i++) ASSERT_EQ(s[i], triangle(0x40000 + uint32_t(i) * step)) << i;
        }
        // The square on this path: its levels were scaled twice up to 0x02000004.
        r.set(VOLUME, 128);
        r.set(WAVEFORM, 2);
        tembra_send_cmd(r.slot, TEMBRA_CMD_CLEAN, r.net);
        gen::note_on(r, 1, 60);
        EXPECT_EQ(gen::play(r, 1)[0], base == fx::k_new ? -2048 : -1024);
    }
}

TEST(Generator, VoicesOffsetsAndLocalControllers) {
    fx::rig r(tembra_generator);
    full(r, 0);
    r.set(POLY, 1);
    r.set(RELEASE, 100);
    gen::note_on(r, 1, 60);
    gen::play(r, 100);
    // Polyphony 1: a second note cuts the first (no release).
    gen::note_on(r, 2, 72);
    EXPECT_EQ(gen::note_off(r, 1), 1);
    std::vector<int16_t> s = gen::play(r, 50);
    for (int i = 0; i < 50; i++) ASSERT_EQ(s[i], triangle(0x40000 + uint32_t(i) * delta_of(72))) << i;
    // Sample offset: 32768 is one cycle of the triangle; a quarter cycle on.
    EXPECT_EQ(gen::voice_event(r, TEMBRA_CMD_SAMPLE_OFFSET, 2, 8192, 0), 1);
    EXPECT_EQ(gen::play(r, 1)[0], triangle(0x40000));
    // Local waveform for this voice only, limited to the last one (psin).
    EXPECT_EQ(gen::voice_event(r, TEMBRA_CMD_VOICE_CTL, 2, WAVEFORM, 99), 1);
    EXPECT_EQ(r.get(WAVEFORM), 0);
    gen::voice_event(r, TEMBRA_CMD_SAMPLE_OFFSET, 2, 0, 0);
    EXPECT_EQ(gen::play(r, 1)[0], 0);  // limited to 8, psin: phase 0 lies in its gated part
}

TEST(Generator, SawVariantThroughTheHiddenController) {
    fx::rig r(tembra_generator);
    full(r, 1);
    EXPECT_EQ(r.send(152, 1), 0);
    gen::note_on(r, 1, 60);
    // At 0x40000: (32767 - 4096 x 4 - 0) >> 3.
    EXPECT_EQ(gen::play(r, 1)[0], (32767 - 4096 * 4) >> 3);
}

TEST(Generator, DrawnWaveformCurvesAndChunk) {
    fx::rig r(tembra_generator);
    // Never touched: no chunk is saved.
    tembra_send_cmd(r.slot, TEMBRA_CMD_BEFORE_SAVE, r.net);
    EXPECT_EQ(tembra_get_chunk(r.slot, 0, r.net), nullptr);
    std::vector<float> pts(32, 0.0f);
    EXPECT_EQ(curve(r, TEMBRA_CMD_READ_CURVE, 1, pts, 0), 0);
    EXPECT_EQ(curve(r, TEMBRA_CMD_READ_CURVE, 0, pts, 0), 32);
    EXPECT_FLOAT_EQ(pts[1], -100.0f / 127.0f);
    std::vector<float> w = {1.5f, -2.0f, 0.5f, -0.5f};
    EXPECT_EQ(curve(r, TEMBRA_CMD_WRITE_CURVE, 0, w, 4), 4);
    tembra_send_cmd(r.slot, TEMBRA_CMD_BEFORE_SAVE, r.net);
    const int8_t* c = static_cast<const int8_t*>(tembra_get_chunk(r.slot, 0, r.net));
    ASSERT_NE(c, nullptr);
    uint32_t size = 0;
    int rate = 0;
    tembra_get_chunk_info(r.slot, 0, r.net, &size, nullptr, &rate);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ((std::vector<int8_t>(c, c + 5)), (std::vector<int8_t>{127, -128, 63, -63, 90}));

    // A loaded module takes its drawn waveform from chunk 0.
    fx::rig q(tembra_generator, 44100, fx::k_new, false);
    tembra_new_chunk(q.slot, 0, 32, 0, 44100, q.net);
    std::memset(tembra_get_chunk(q.slot, 0, q.net), 0, 32);
    static_cast<int8_t*>(tembra_get_chunk(q.slot, 0, q.net))[1] = 50;
    q.cmd(TEMBRA_CMD_SETUP_FINISHED);
    full(q, 4);
    gen::note_on(q, 1, 60);
    EXPECT_EQ(gen::play(q, 1)[0], 32 * 50);
}
