#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "sampler_rig.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/project/zintra.h"

namespace {

using smp::module_rig;

// 8 frames whose 4.12 values are 0, 10, .. 70.
std::vector<int16_t> ramp8() {
    std::vector<int16_t> v;
    for (int i = 0; i < 8; i++) v.push_back(int16_t(i * 80));
    return v;
}

std::vector<int16_t> times10(std::vector<int> idx) {
    std::vector<int16_t> v;
    for (int i : idx) v.push_back(int16_t(i < 0 ? 0 : i * 10));
    return v;
}

// Ticks of the shortest length, 64 frames at 44.1 kHz.
void short_ticks(module_rig& r) { r.set(SAMPLER_CTL_TICK_LENGTH, 0); }

// Full volume, no interpolation, exact steps: note 60 plays a 44.1 kHz
// sample's 4.12 values as they are.
void plain(module_rig& r) {
    r.set(SAMPLER_CTL_VOLUME, 512);
    r.set(SAMPLER_CTL_SAMPLE_INTERP, 0);
    r.option(SAMPLER_OPT_ACCURATE_PITCH, 1);
    short_ticks(r);
}

TEST(SamplerRender, LoopsAreHonoured) {
    const struct {
        const char* what;
        int loop;
        uint32_t start, len;
        std::vector<int> frames;  // -1: silence after the end
    } cases[] = {
        {"no loop ends", 0, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, -1, -1}},
        {"forward loop to the end", SAMPLER_LOOP_FORWARD, 4, 4, {0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 4, 5}},
        {"ping-pong", SAMPLER_LOOP_PINGPONG, 4, 3, {0, 1, 2, 3, 4, 5, 6, 6, 5, 4, 4, 5, 6, 6}},
        {"ping-pong of one frame", SAMPLER_LOOP_PINGPONG, 2, 1, {0, 1, 2, 2, 2, 2, 2}},
        {"forward loop of length 0 plays as none", SAMPLER_LOOP_FORWARD, 3, 0, {0, 1, 2, 3, 4, 5, 6, 7, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        module_rig r;
        plain(r);
        r.sample(-1, ramp8(), 1, 44100, c.loop, c.start, c.len);
        r.note(1, 60);
        std::vector<int16_t> right;
        const std::vector<int16_t> out = r.play(int(c.frames.size()), &right);
        EXPECT_EQ(out, times10(c.frames));
        EXPECT_EQ(right, out);  // a mono sample on both sides
        EXPECT_EQ(r.playing(0), c.loop != 0 && c.len != 0);
    }
}

TEST(SamplerRender, SustainLoopIsLeftAfterRelease) {
    module_rig r;
    plain(r);
    r.flat_volume();
    r.sample(-1, ramp8(), 1, 44100, SAMPLER_LOOP_FORWARD | SAMPLER_SUSTAIN_LOOP, 2, 2);
    r.note(1, 60);
    EXPECT_EQ(r.play(10), times10({0, 1, 2, 3, 2, 3, 2, 3, 2, 3}));
    r.off(1);
    EXPECT_EQ(r.play(6), times10({4, 5, 6, 7, -1, -1}));
    EXPECT_FALSE(r.playing(0));
}

TEST(SamplerRender, DamagedHeadersStayInsideTheirFrames) {
    const struct {
        const char* what;
        uint32_t length, loop_start, loop_len;
        int loop;
    } cases[] = {
        {"length beyond the frames", 100000, 0, 0, 0},
        {"loop beyond the frames", 8, 50, 100, SAMPLER_LOOP_FORWARD},
        {"ping-pong running past the end", 100000, 6, 50000, SAMPLER_LOOP_PINGPONG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        module_rig r;
        plain(r);
        r.sample(-1, ramp8());
        uint8_t* h = r.chunk(sampler_info_chunk(0));
        tbytes_put_le32(h + SS_LENGTH, c.length);
        tbytes_put_le32(h + SS_LOOP_START, c.loop_start);
        tbytes_put_le32(h + SS_LOOP_LEN, c.loop_len);
        h[SS_FLAGS] = uint8_t(h[SS_FLAGS] | c.loop);
        r.note(1, 72);
        const std::vector<int16_t> out = r.play(2048);
        for (int16_t s : out) EXPECT_TRUE(s >= 0 && s <= 70);
    }
}

// A DC sample at half scale through a volume envelope falling over four
// ticks (64 frames each at 44.1 kHz before any tempo).
// Point indexes that name no point (from a damaged file) are ignored.
TEST(SamplerRender, VolumeEnvelopeShapesTheLevel) {
    for (int interp : {0, 1, 2}) {
        SCOPED_TRACE(interp);
        module_rig r;
        plain(r);
        r.set(SAMPLER_CTL_ENV_INTERP, interp & 1);
        r.sample(-1, std::vector<int16_t>(4000, 16384));
        if (interp == 2)
            r.envelope(0, SAMPLER_ENV_ON | SAMPLER_ENV_SUSTAIN | SAMPLER_ENV_LOOP, {{0, 0x8000}, {4, 0}}, 9, 200, 300);
        else
            r.envelope(0, SAMPLER_ENV_ON, {{0, 0x8000}, {4, 0}});
        r.note(1, 60);
        const std::vector<int16_t> out = r.play(400);
        const int levels[] = {2048, 1536, 1024, 512, 0};
        for (int tick = 0; tick < 5; tick++) {
            SCOPED_TRACE(tick);
            const int first = out[size_t(64 * tick)], last = out[size_t(64 * tick + 63)];
            EXPECT_EQ(last, levels[tick]);
            if ((interp & 1) && tick > 0) {
                // A one-tick ramp from the last level (gains in 1/32768).
                const int g = levels[tick - 1] * 16 + (levels[tick] - levels[tick - 1]) * 16 / 64;
                EXPECT_EQ(first, (2048 * g) >> 15);
                EXPECT_LT(last, first);
            } else {
                EXPECT_EQ(first, levels[tick]);  // at once (always at the first tick)
            }
        }
        EXPECT_FALSE(r.playing(0));  // the envelope ended at 0
        EXPECT_EQ(out[330], 0);
    }
}

TEST(SamplerRender, ReleaseWithoutVolumeEnvelopeFadesOverTheAnticlickLength) {
    module_rig r;
    plain(r);
    r.sample(-1, std::vector<int16_t>(4000, 16384));
    r.envelope(0, 0, {{0, 0x8000}});
    r.note(1, 60);
    r.play(100);
    r.off(1);
    EXPECT_EQ(r.voice(0).fade_level, 0x8000);
    const std::vector<int16_t> out = r.play(40);
    for (int k = 0; k < 32; k++) EXPECT_EQ(out[size_t(k)], 2048 - 64 * k) << k;
    for (int k = 32; k < 40; k++) EXPECT_EQ(out[size_t(k)], 0) << k;
    EXPECT_FALSE(r.playing(0));
}

// With the volume envelope on, a release ends the sustain and the
// instrument's fade-out lowers the level tick by tick.
TEST(SamplerRender, ReleaseFadesByTheInstrumentFadeOut) {
    module_rig r;
    plain(r);
    r.sample(-1, std::vector<int16_t>(4000, 16384));
    r.envelope(0, SAMPLER_ENV_ON | SAMPLER_ENV_SUSTAIN, {{0, 0x8000}, {100, 0x8000}}, 0);
    tbytes_put_le16(r.instrument() + SI_FADEOUT, 0x2000);
    r.set(SAMPLER_CTL_ENV_INTERP, 0);
    r.note(1, 60);
    r.play(128);  // the tick at frame 128 is already taken
    r.off(1);
    EXPECT_EQ(r.voice(0).fade_level, 0);  // no short fade with the envelope on
    const std::vector<int16_t> out = r.play(64 * 6);
    const int levels[] = {2048, 1536, 1024, 512, 0};
    for (int tick = 0; tick < 5; tick++) EXPECT_EQ(out[size_t(64 * tick + 32)], levels[tick]) << tick;
    EXPECT_FALSE(r.playing(0));
}

// Restart every line (speed 2 ticks): a voice in the first 32nd of its
// sample goes back to the start, crossfading from where it was.
TEST(SamplerRender, RestartOption) {
    module_rig r;
    plain(r);
    r.sample(-1, std::vector<int16_t>(8192, 16384));
    r.option(SAMPLER_OPT_RESTART_LINES, 1);
    r.tempo(125, 2);
    r.note(1, 60);
    r.play(64);
    EXPECT_EQ(r.voice(0).p.pos, 64);
    r.play(64);
    EXPECT_EQ(r.voice(0).p.pos, 0);
    EXPECT_EQ(r.voice(0).ac_level, 0x8000);
    EXPECT_EQ(r.voice(0).ac_start[0], 2048);
}

TEST(SamplerRender, VoicesAddWithWrapAround) {
    module_rig r;
    plain(r);
    uint8_t* p = sampler_new_sample("f", r.slot, 4 * 1000, 32, 1, 44100, &r.d().inst, r.net, -1);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 1000; i++) tbytes_put_le32(p + 4 * i, std::bit_cast<uint32_t>(7.0f));
    r.note(1, 60);
    r.note(2, 60);
    std::vector<int16_t> right;
    const std::vector<int16_t> out = r.play(16, &right);
    EXPECT_EQ(out[5], int16_t(-8192));  // 28672 + 28672 wrapped
    EXPECT_EQ(right[5], int16_t(-8192));
}

TEST(SamplerRender, IdleRendersLeaveTheOutputAlone) {
    module_rig r;
    r.sample(-1, ramp8());
    r.mark();
    EXPECT_EQ(r.render(), 0);
    r.note(1, 60);
    EXPECT_EQ(r.render(), 1);  // the sample ends in this block
    for (int i = 0; i < 2; i++) {
        r.mark();
        EXPECT_EQ(r.render(), 0);
        EXPECT_EQ(r.out(0)[0], 0x5A5A);
    }
    EXPECT_EQ(r.d().idle, 1);
}

TEST(SamplerRender, SplineRendersAsLinear) {
    std::vector<int16_t> outs[3];
    for (int mode = 0; mode < 3; mode++) {
        module_rig r;
        r.set(SAMPLER_CTL_SAMPLE_INTERP, mode);
        std::vector<int16_t> s;
        for (int i = 0; i < 3000; i++) s.push_back(int16_t((i * 997) % 20000 - 10000));
        r.sample(-1, s);
        r.note(1, 61);
        outs[mode] = r.play(1000);
    }
    EXPECT_EQ(outs[2], outs[1]);
    EXPECT_NE(outs[0], outs[1]);
}

TEST(SamplerRender, VibratoWithAttack) {
    module_rig r;
    r.sample(-1, std::vector<int16_t>(20000, 100));
    uint8_t* in = r.instrument();
    in[SI_VIB_TYPE] = 2;  // square
    in[SI_VIB_DEPTH] = 16;
    in[SI_VIB_RATE] = 32;
    in[SI_VIB_ATTACK] = 4;
    short_ticks(r);
    r.note(1, 60);
    std::vector<int32_t> seen;
    for (int tick = 0; tick < 8; tick++) {
        r.play(64);
        seen.push_back(r.voice(0).vib_offset);
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{252, 508, 508, -508, -508, -508, -508, 508}));
}

// A pitch envelope an octave down at its second point: with envelope
// interpolation it glides there in eight sub-steps, without it jumps.
TEST(SamplerRender, PitchEnvelopeGlidesBetweenTicks) {
    for (int interp : {1, 0}) {
        SCOPED_TRACE(interp);
        module_rig r;
        r.set(SAMPLER_CTL_ENV_INTERP, interp);
        short_ticks(r);
        r.sample(-1, std::vector<int16_t>(20000, 100));
        r.envelope(2, SAMPLER_ENV_ON, {{0, 0x4000}, {1, 0x4000 - 3072}});
        r.note(1, 60);
        r.play(64);
        std::vector<int32_t> seen;
        for (int k = 0; k < 8; k++) {
            r.play(8);
            seen.push_back(r.voice(0).penv_offset);
        }
        if (interp)
            EXPECT_EQ(seen, (std::vector<int32_t>{384, 768, 1152, 1536, 1920, 2304, 2688, 3072}));
        else
            EXPECT_EQ(seen, std::vector<int32_t>(8, 3072));
    }
}

// Each voice runs its own copy of the effect module (an Amplifier here); an
// effect envelope drives the Amplifier's Volume before the first frame.
TEST(SamplerRender, EffectEnvelopesDriveEachVoicesEffect) {
    for (int level : {0x2000, 0}) {
        SCOPED_TRACE(level);
        module_rig r;
        plain(r);
        r.sample(-1, std::vector<int16_t>(2000, 16384));
        sampler_data& d = r.d();
        d.fx = tembra_zintra_new(r.net, r.slot, 1, ZINTRA_NO_BUFFERS);
        ASSERT_NE(d.fx, nullptr);
        tembra_subengine_set_module(tembra_amplifier, nullptr, 0, SAMPLER_VOICES, d.fx);
        r.envelope(3, SAMPLER_ENV_ON, {{0, level}});  // effect controller 0: Volume 0x2000 = unity
        ASSERT_EQ(d.inst.env_effect_flag, 1);
        r.note(1, 60);
        r.note(2, 60);
        const std::vector<int16_t> out = r.play(256);
        EXPECT_EQ(out[200], level ? 2 * 2048 : 0);
        EXPECT_EQ(*tembra_get_module(2, d.fx->engines[0]->net)->ctls[0].value, level ? 256 : 0);
        // Saving keeps the effect module in its chunk.
        r.cmd(TEMBRA_CMD_BEFORE_SAVE);
        uint32_t size = 0;
        EXPECT_EQ(tembra_get_chunk_info(r.slot, SAMPLER_CHUNK_EFFECT, r.net, &size, nullptr, nullptr), 0);
        EXPECT_GT(size, 16u);
    }
}

TEST(SamplerRender, PreviewPlaysWithoutEnvelopes) {
    module_rig r;
    r.set(SAMPLER_CTL_SAMPLE_INTERP, 0);
    r.option(SAMPLER_OPT_ACCURATE_PITCH, 1);
    r.sample(-1, ramp8());
    r.envelope(0, SAMPLER_ENV_ON, {{0, 0}});  // would silence a voice
    sampler_voice_start(r.net, r.slot, 0, 1, 2);
    std::vector<int16_t> right;
    EXPECT_EQ(r.play(8, &right), (std::vector<int16_t>{10, 15, 20, 25, 30, 35, 0, 0}));  // Volume 256 of 512
    EXPECT_EQ(right[0], 10);
    EXPECT_EQ(r.d().preview_on, 0);
}

}  // namespace
