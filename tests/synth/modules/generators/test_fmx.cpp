// FMX: operator formulas (curves, frequency, velocity and key factors, the
// envelope stages, the modulation types) and the module (routing, voices,
// internal rate, input capture, the waveform chunk and curves).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "engine/runtime/tbytes.h"
#include "genrig.h"
#include "tone_dft.h"
#include "synth/modules/generators/tembra_fmx.h"
#include "synth/modules/generators/tembra_generators.h"

namespace {

// Controller numbers.
constexpr int VOLUME = 0, RATE = 2, POLY = 3, CHANNELS = 4, IN_OP = 5, IN_WAVE = 6, SMOOTH = 7;
constexpr int op_ctl(int op, int row) { return row == FMX_OUTPUT_MODE ? 114 + op - 1 : 9 + 5 * row + op - 1; }

const int16_t* wave(int w) { return tembra_get_base_wavetable() + (w - 1) * 256; }
constexpr int SIN = 6;

// Operator `op` at a constant full level: no attack, no decay, sustain at full.
void flat_op(fx::rig& r, int op) {
    r.set(op_ctl(op, FMX_ATTACK), 0);
    r.set(op_ctl(op, FMX_DECAY), 0);
    r.set(op_ctl(op, FMX_SUSTAIN_LEVEL), 32768);
    r.set(op_ctl(op, FMX_SUSTAIN), 1);
}

uint64_t inc_of(int note, int rate, int mul = 1000) {
    const int32_t b = gen::pitch_of(note) / 4 - 2304;  // 1/64 semitones above note 0
    const uint32_t f = b >= 0 ? pitch_freq_table[b % 768] >> (b / 768) : 0;
    return ((uint64_t(f) << 16) / uint64_t(rate)) * uint64_t(mul) / 1000;
}

using gen::dft;

}  // namespace

TEST(FmxOperator, CurveShapes) {
    struct {
        int curve;
        int32_t at0, mid, full;
    } cases[] = {
        {0, 0, 16384, 32768}, {1, 0, 8192, 32768},  {2, 0, 2048, 32768},   {3, 0, 24576, 32768},
        {4, 0, 30720, 32768}, {5, 0, 16384, 32768}, {6, 0, 32768, 32768},  {7, 0, 32768, 32768},
        {8, 0, 16384, 32768}, {9, 0, 16384, 32768}, {10, 0, 16384, 32768}, {11, 0, 16384, 32768},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tembra_env_curve(0, c.curve), c.at0) << c.curve;
        EXPECT_EQ(tembra_env_curve(16384, c.curve), c.mid) << c.curve;
        EXPECT_EQ(tembra_env_curve(32768, c.curve), c.full) << c.curve;
    }
    EXPECT_EQ(tembra_env_curve(1000, 7), 32000);
    EXPECT_EQ(tembra_env_curve(20000, 8), 16384);
    EXPECT_EQ(tembra_env_curve(20000, 11), 18432);
}

TEST(FmxOperator, FrequencyVelocityAndKeyFactors) {
    // Constant pitch 8193 sits 1/64 semitone above note 0 (16.35 Hz).
    EXPECT_NEAR(fmx_freq(5376 - 1) / 256.0, 16.35, 0.02);
    EXPECT_EQ(fmx_freq(5376), pitch_freq_table[0] >> 7);
    EXPECT_EQ(fmx_freq(-1), pitch_freq_table[767] << 1);
    EXPECT_EQ(fmx_freq(-7681), pitch_freq_table[0] << 10);
    EXPECT_EQ(fmx_freq(768 * 40), 0u);
    struct {
        int32_t s, velocity, want;
    } vel[] = {
        {128, 100, 32768},          // insensitive
        {192, 100, 12800},          // linear: x = velocity x 128
        {192, 256, 32768},
        {64, 56, 25600},            // inverted: (256 - velocity) x 128
        {256, 128, 128},            // x^8 of one half
        {224, 128, 2048},           // x^4 of one half
    };
    for (const auto& c : vel) EXPECT_EQ(fmx_velocity_factor(c.s, c.velocity), c.want) << c.s << " " << c.velocity;
    // Key factor: note 120 (key 30720) with the largest positive scaling
    // falls toward 0; neutral is 1.0; negative settings act on low notes.
    EXPECT_EQ(fmx_key_factor(128, gen::pitch_of(100)), 32768);
    EXPECT_EQ(fmx_key_factor(144, gen::pitch_of(0)), 32768);
    EXPECT_EQ(fmx_key_factor(144, gen::pitch_of(64)), 24576);  // u = 1 - (1/2)^2
    EXPECT_LT(fmx_key_factor(256, gen::pitch_of(120)), 200);
    EXPECT_EQ(fmx_key_factor(112, gen::pitch_of(64)), 24576);
    EXPECT_EQ(fmx_key_factor(112, gen::pitch_of(128)), 32768);
}

TEST(FmxOperator, EnvelopeStages) {
    // 1 ms stages at 64000 Hz: 64 frames each.
    auto make = [](int attack, int decay, int sustain_mode, int release_curve = 0) {
        tembra_envelope e{};
        tembra_envelope_init(&e, 0, 64000);
        e.r.smooth = 0;
        tembra_envelope_set_times(&e, attack, decay, 1);
        e.sustain = 16384;
        e.sustain_mode = uint8_t(sustain_mode);
        e.release_curve = uint8_t(release_curve);
        tembra_envelope_idle(&e);
        tembra_env_reset(&e.r);
        return e;
    };
    int16_t b[64];
    int frames = 0;
    {
        tembra_envelope e = make(0, 1, 1);
        EXPECT_EQ(e.r.stage, 1) << "no attack: starts in the decay";
        ASSERT_EQ(tembra_envelope_render(&e, b, 64, &frames), 1);
        EXPECT_EQ(frames, 64);
        EXPECT_EQ(b[0], 4064);  // one decay step below full
        EXPECT_EQ(b[63], 2048);  // the decay reaches the sustain level
        ASSERT_EQ(tembra_envelope_render(&e, b, 64, &frames), 1);
        EXPECT_EQ(b[63], 2048) << "sustain on holds";
    }
    {
        // Sustain off: attack, decay, one frame at the sustain level, then
        // the release, all while the key is held.
        tembra_envelope e = make(1, 1, 0);
        tembra_envelope_render(&e, b, 64, &frames);
        EXPECT_EQ(b[0], 64);
        EXPECT_EQ(b[63], 4096);
        int total = 64;
        while (tembra_envelope_render(&e, b, 64, &frames) != 0) total += frames;
        EXPECT_EQ(total, 64 + 64 + 1 + 64);
    }
    {
        tembra_envelope e = make(1, 1, 2);
        for (int i = 0; i < 4; i++) tembra_envelope_render(&e, b, 64, &frames);
        EXPECT_EQ(frames, 64) << "repeat starts over while the key is held";
        EXPECT_EQ(b[0], 0);
        EXPECT_EQ(b[1], 64);
        EXPECT_EQ(b[63], 4032);
    }
    {
        // Pedal: note off does not release until the pedal is up.
        tembra_envelope e = make(0, 0, 1);
        e.pedal = 1;
        tembra_envelope_release(&e);
        for (int i = 0; i < 4; i++) tembra_envelope_render(&e, b, 64, &frames);
        EXPECT_EQ(frames, 64);
        EXPECT_EQ(b[63], 2048);
        e.pedal = 0;
        EXPECT_EQ(tembra_envelope_render(&e, b, 64, &frames), 1);
        EXPECT_EQ(frames, 64);
        EXPECT_EQ(b[0], 2016);
        EXPECT_EQ(b[63], 0);
        EXPECT_EQ(tembra_envelope_render(&e, b, 64, &frames), 1);
        EXPECT_EQ(frames, 0);
        EXPECT_EQ(tembra_envelope_render(&e, b, 64, &frames), 0);
    }
    {
        // A rect release holds the level until the release ends.
        tembra_envelope e = make(0, 0, 1, 6);
        tembra_envelope_render(&e, b, 64, &frames);
        tembra_envelope_release(&e);
        tembra_envelope_render(&e, b, 64, &frames);
        EXPECT_EQ(b[0], 2048);
        EXPECT_EQ(b[62], 2048);
        EXPECT_EQ(b[63], 0);
    }
    {
        // Levels: 0 gives silence (result 2); 8x gain is capped at 0x3FFFF.
        tembra_envelope e = make(0, 0, 1);
        e.r.first_value = 0;
        e.r.value = 0;
        EXPECT_EQ(tembra_envelope_render(&e, b, 64, &frames), 2);
        EXPECT_EQ(b[10], 0);
        tembra_envelope g = make(0, 0, 1);
        g.r.first_value = 262144;
        g.r.value = 262144;
        tembra_envelope_render(&g, b, 64, &frames);
        EXPECT_EQ(b[10], int16_t(2048 * (0x3FFFF >> 3) / 4096));
    }
}

TEST(FmxOperator, ModulationTypes) {
    fx::rig r(tembra_fmx);
    fmx_data& d = r.data<fmx_data>();
    fmx_voice& v = d.voices[0];
    const int16_t* w = wave(SIN);
    const int n = 8;
    const int16_t in[n] = {1000, -1000, 4000, -4000, 0, 2048, -30, 700};
    const uint32_t inc = 1u << 21;  // 1/8 cycle per frame
    // What the operator's own oscillator says at frame i (no input).
    auto osc = [&](int i) { return int32_t(w[((i * inc) >> 16) & 255]); };
    struct {
        int type;
        int16_t (*f)(int32_t b, int32_t o);
    } cases[] = {
        {FMX_MOD_MUL, [](int32_t b, int32_t o) { return int16_t(b * o / 4096); }},
        {FMX_MOD_ADD, [](int32_t b, int32_t o) { return int16_t(b + o); }},
        {FMX_MOD_SUB, [](int32_t b, int32_t o) { return int16_t(b - o); }},
        {FMX_MOD_MIN, [](int32_t b, int32_t o) { return int16_t(std::min(b, o)); }},
        {FMX_MOD_MAX, [](int32_t b, int32_t o) { return int16_t(std::max(b, o)); }},
        {FMX_MOD_AND, [](int32_t b, int32_t o) {
             return int16_t(int16_t(uint16_t(std::clamp(b * 8, -32768, 32767)) & uint16_t(std::clamp(o * 8, -32768, 32767))) >> 3);
         }},
        {FMX_MOD_XOR, [](int32_t b, int32_t o) {
             return int16_t(int16_t(uint16_t(std::clamp(b * 8, -32768, 32767)) ^ uint16_t(std::clamp(o * 8, -32768, 32767))) >> 3);
         }},
        {FMX_MOD_MIN_ABS, [](int32_t b, int32_t o) { return int16_t(std::abs(o) < std::abs(b) ? o : b); }},
        {FMX_MOD_MAX_ABS, [](int32_t b, int32_t o) { return int16_t(std::abs(o) > std::abs(b) ? o : b); }},
    };
    for (const auto& c : cases) {
        d.op_params[0][FMX_MOD_TYPE] = c.type;
        d.op_params[0][FMX_WAVEFORM] = SIN;
        v.ops[0].phase = 0;
        v.ops[0].inc = inc;
        std::memcpy(d.op_bufs[0], in, sizeof in);
        d.filled_mask = 1;
        fmx_render_operator(&d, &v, 0, n);
        for (int i = 0; i < n; i++) EXPECT_EQ(d.op_bufs[0][i], c.f(in[i], osc(i))) << "type " << c.type << " frame " << i;
        EXPECT_EQ(v.ops[0].phase, n * inc);
    }
    // Phase modulation: full scale input shifts by one cycle; frequency
    // modulation: -4096 stops the oscillator.
    d.op_params[0][FMX_MOD_TYPE] = FMX_MOD_PHASE;
    v.ops[0].phase = 0;
    std::memcpy(d.op_bufs[0], in, sizeof in);
    d.filled_mask = 1;
    fmx_render_operator(&d, &v, 0, n);
    for (int i = 0; i < n; i++)
        EXPECT_EQ(d.op_bufs[0][i], w[((i * inc + uint32_t(in[i] * 4096)) >> 16) & 255]) << i;
    d.op_params[0][FMX_MOD_TYPE] = FMX_MOD_FREQ;
    v.ops[0].phase = 0;
    const int16_t stop[4] = {-4096, -4096, 0, 4096};
    std::memcpy(d.op_bufs[0], stop, sizeof stop);
    fmx_render_operator(&d, &v, 0, 4);
    EXPECT_EQ(v.ops[0].phase, 3 * inc);
    // Without input: "mul" renders nothing, leaves the bit clear and the
    // phase where it was; "sub" renders the negated oscillator.
    d.op_params[0][FMX_MOD_TYPE] = FMX_MOD_MUL;
    v.ops[0].phase = 0;
    d.filled_mask = 0;
    fmx_render_operator(&d, &v, 0, n);
    EXPECT_EQ(d.filled_mask, 0);
    EXPECT_EQ(v.ops[0].phase, 0u);
    d.op_params[0][FMX_MOD_TYPE] = FMX_MOD_SUB;
    fmx_render_operator(&d, &v, 0, n);
    EXPECT_EQ(d.filled_mask, 1);
    for (int i = 0; i < n; i++) EXPECT_EQ(d.op_bufs[0][i], -osc(i)) << i;
    // Freq multiply 0: a constant W[phase].
    d.op_params[0][FMX_MOD_TYPE] = FMX_MOD_PHASE;
    v.ops[0].inc = 0;
    v.ops[0].phase = 64u << 16;
    d.filled_mask = 0;
    fmx_render_operator(&d, &v, 0, n);
    for (int i = 0; i < n; i++) EXPECT_EQ(d.op_bufs[0][i], w[64]);
    // White noise alone ("mul" without input renders no oscillator): each
    // sample is Noise x (seed >> 19) / 32768 from the voice's generator.
    d.op_params[0][FMX_MOD_TYPE] = FMX_MOD_MUL;
    d.op_params[0][FMX_NOISE] = 16384;
    d.noise_coef = FMX_NOISE_UNFILTERED;
    v.seed = 1;
    d.filled_mask = 0;
    fmx_render_operator(&d, &v, 0, n);
    uint32_t seed = 1;
    for (int i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        EXPECT_EQ(d.op_bufs[0][i], 16384 * (int32_t(seed) >> 19) / 32768) << i;
    }
    EXPECT_EQ(d.filled_mask, 1);
    // Filtered noise between four equal points is that point's level.
    d.noise_coef = 1000;
    for (int16_t& p : v.ops[0].noise_pts) p = 8000;
    d.filled_mask = 0;
    fmx_render_operator(&d, &v, 0, n);
    for (int i = 0; i < n; i++) EXPECT_EQ(d.op_bufs[0][i], 16384 * (8000 >> 3) / 32768) << i;
    d.op_params[0][FMX_NOISE] = 0;
    // Noise filter 0 moves one point per 2^24 frames.
    EXPECT_EQ(fmx_noise_coef(0, 44100), 1u);
    EXPECT_EQ(fmx_noise_coef(32768, 44100), FMX_NOISE_UNFILTERED);
    EXPECT_EQ(fmx_noise_coef(16384, 44100), uint32_t(0.25f * 16777216.0f));
}

TEST(Fmx, DefaultGraphIsTwoOperatorPhaseModulation) {
    // Operator 4 (ratio 2) into operator 5 into the output, both held at
    // full level: out = W[phase5 + W[phase4] x 4096].
    fx::rig r(tembra_fmx);
    r.set(VOLUME, 32768);
    flat_op(r, 4);
    flat_op(r, 5);
    r.set(op_ctl(4, FMX_FREQ_MUL), 2000);
    ASSERT_EQ(r.get(op_ctl(4, FMX_OUTPUT_MODE)), 2);
    gen::note_on(r, 1, 60);
    std::vector<int16_t> right;
    std::vector<int16_t> got = gen::play(r, 2000, 0, &right);
    const int16_t* w = wave(SIN);
    const uint32_t i5 = uint32_t(inc_of(60, 44100)), i4 = uint32_t(inc_of(60, 44100, 2000));
    std::vector<int16_t> want;
    for (uint32_t i = 0; i < 2000; i++) {
        int32_t m = w[((i * i4) >> 16) & 255];
        want.push_back(w[((i * i5 + uint32_t(m * 4096)) >> 16) & 255]);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(r.m()->out_channels, 1);
    EXPECT_EQ(r.data<fmx_data>().active_ops, (1 << 3) | (1 << 4) | (1 << 5));
}

TEST(Fmx, TwoModulatorsAndADirectOutput) {
    // Operators 3 (ratio 3, Output mode 3: output and operator 5) and 4
    // (ratio 2, into 5) add their signals in operator 5's input; operator
    // 3 also reaches the output:
    // out = W[phase5 + (W[phase3] + W[phase4]) x 4096] + W[phase3].
    fx::rig r(tembra_fmx);
    r.set(VOLUME, 32768);
    for (int k : {3, 4, 5}) flat_op(r, k);
    r.set(op_ctl(3, FMX_OUTPUT_MODE), 3);
    r.set(op_ctl(3, FMX_FREQ_MUL), 3000);
    r.set(op_ctl(4, FMX_FREQ_MUL), 2000);
    gen::note_on(r, 1, 57);
    std::vector<int16_t> got = gen::play(r, 1500);
    const int16_t* w = wave(SIN);
    const uint32_t i5 = uint32_t(inc_of(57, 44100)), i4 = uint32_t(inc_of(57, 44100, 2000)),
                   i3 = uint32_t(inc_of(57, 44100, 3000));
    for (uint32_t i = 0; i < 1500; i++) {
        const int32_t m3 = w[((i * i3) >> 16) & 255], m4 = w[((i * i4) >> 16) & 255];
        const int16_t want = int16_t(w[((i * i5 + uint32_t((m3 + m4) * 4096)) >> 16) & 255] + m3);
        ASSERT_EQ(got[i], want) << i;
    }
}

TEST(Fmx, SineCarrierPitchAndSpectrum) {
    fx::rig r(tembra_fmx);
    r.set(op_ctl(4, FMX_OUTPUT_MODE), 0);
    flat_op(r, 5);
    for (int note : {48, 60, 69}) {
        gen::note_on(r, note, note);
        std::vector<int16_t> s = gen::play(r, 8820);
        gen::note_off(r, note);
        r.cmd(TEMBRA_CMD_CLEAN);
        const double f = pitch_freq_table[0] / 256.0 * std::pow(2.0, (note - 84) / 12.0);
        const double peak = dft(s, f, 44100);
        EXPECT_GT(peak, 500) << note;
        for (double k : {0.5, 1.5, 2.0, 3.0}) EXPECT_LT(dft(s, f * k, 44100), peak / 20) << note << " x" << k;
    }
}

TEST(Fmx, VoiceChoiceAndRelease) {
    fx::rig r(tembra_fmx);
    fmx_data& d = r.data<fmx_data>();
    r.set(POLY, 1);
    gen::note_on(r, 1, 60);
    r.render();
    gen::note_on(r, 2, 62);
    EXPECT_EQ(d.voices[0].id, 2) << "polyphony 1: the second note takes slot 0";
    EXPECT_EQ(d.voices[1].playing, 0);
    r.set(POLY, 4);
    gen::note_on(r, 2, 64);
    EXPECT_EQ(d.voices[0].id, -1) << "same id: the old slot is let go";
    EXPECT_EQ(d.voices[0].key_down, 0);
    EXPECT_EQ(d.voices[0].playing, 1);
    EXPECT_EQ(d.voices[1].id, 2);
    // Events for an unknown id do nothing; the silent module ignores them.
    EXPECT_EQ(gen::note_off(r, 77), 1);
    r.cmd(TEMBRA_CMD_CLEAN);
    EXPECT_EQ(gen::note_off(r, 2), 0);
    EXPECT_EQ(r.render(), 0);
}

TEST(Fmx, PitchVelocityAndRetrigger) {
    fx::rig r(tembra_fmx);
    fmx_data& d = r.data<fmx_data>();
    r.set(POLY, 1);
    gen::note_on(r, 1, 60);
    EXPECT_EQ(d.voices[0].ops[4].inc, inc_of(60, 44100));
    EXPECT_EQ(d.voices[0].ops[4].env.r.first_value, 32768);
    EXPECT_EQ(gen::voice_event(r, TEMBRA_CMD_PITCH, 1, 0, 128, gen::pitch_of(72)), 1);
    EXPECT_EQ(d.voices[0].ops[4].inc, inc_of(72, 44100));
    EXPECT_EQ(d.voices[0].ops[4].env.r.first_value, 16384) << "velocity 128 at sensitivity 192";
    EXPECT_EQ(gen::voice_event(r, TEMBRA_CMD_VELOCITY, 1, 0, 64), 1);
    EXPECT_EQ(d.voices[0].ops[4].env.r.first_value, 8192);
    // Envelope gain scales every level (pending until the next render).
    r.send(118, 16384);
    r.render();
    EXPECT_EQ(d.voices[0].ops[4].env.r.first_value, 8192 * 4000 / 1000);
    // Retriggering a sounding slot whose routed operators have an attack:
    // the output crossfades (declick) and takes the new gain at once.
    d.voices[0].out_state.declick = 0;
    gen::note_on(r, 2, 60);
    EXPECT_EQ(d.voices[0].out_state.declick, 1);
    EXPECT_EQ(d.voices[0].out_state.jump, 1);
    // All notes off releases every slot and forgets the ids.
    EXPECT_EQ(r.cmd(TEMBRA_CMD_ALL_NOTES_OFF), 1);
    EXPECT_EQ(d.voices[0].id, -1);
    EXPECT_EQ(d.voices[0].ops[4].env.r.trigger[0], 0);
}

TEST(Fmx, VoiceEndsWithItsOutputEnvelopes) {
    fx::rig r(tembra_fmx);
    fmx_data& d = r.data<fmx_data>();
    // Carrier with sustain off: attack 0, decay 0, release 10 ms.
    flat_op(r, 5);
    r.set(op_ctl(5, FMX_SUSTAIN), 0);
    r.set(op_ctl(5, FMX_RELEASE), 10);
    gen::note_on(r, 1, 60);
    std::vector<int16_t> s = gen::play(r, 2000);
    EXPECT_EQ(d.voices[0].playing, 0);
    EXPECT_NE(s[100], 0);
    for (int i = 441 + 64; i < 2000; i++) ASSERT_EQ(s[i], 0) << i;
    EXPECT_EQ(r.render(), 0) << "no voice left: silent";
}

TEST(Fmx, PhaseControllerShiftsRunningVoices) {
    fx::rig r(tembra_fmx);
    gen::note_on(r, 1, 60);
    fmx_data& d = r.data<fmx_data>();
    const uint32_t before = d.voices[0].ops[4].phase;
    r.send(op_ctl(5, FMX_PHASE), 8192);  // value 8192
    EXPECT_EQ(r.get(op_ctl(5, FMX_PHASE)), 8192);
    EXPECT_EQ(d.voices[0].ops[4].phase, before + 8192u * 512u);
    EXPECT_EQ(d.voices[0].ops[3].phase, 0u);
    r.send(op_ctl(5, FMX_PHASE), 0);
    EXPECT_EQ(d.voices[0].ops[4].phase, before);
    // Sample offset: every operator of the voice.
    tembra_event e{};
    e.command = TEMBRA_CMD_SAMPLE_OFFSET;
    e.id = 1;
    tembra_event_set_word(e, 3);
    tembra_handle_event(r.slot, &e, r.net);
    EXPECT_EQ(d.voices[0].ops[0].phase, 3u << 9);
    EXPECT_EQ(d.voices[0].ops[4].phase, 3u << 9);
}

TEST(Fmx, InternalRateKeepsTimesInOutputFrames) {
    // A 100 ms carrier (sustain off) lasts 4410 output frames at 8000 Hz too.
    for (int option : {0, 5}) {
        fx::rig r(tembra_fmx);
        r.set(RATE, option);
        r.send(RATE, option);
        r.cmd(TEMBRA_CMD_SETUP_FINISHED);
        r.set(op_ctl(4, FMX_OUTPUT_MODE), 0);
        flat_op(r, 5);
        r.set(op_ctl(5, FMX_SUSTAIN), 0);
        r.set(op_ctl(5, FMX_RELEASE), 100);
        EXPECT_EQ(r.data<fmx_data>().render_rate, option == 0 ? 8000 : 44100);
        gen::note_on(r, 1, 48);
        std::vector<int16_t> s = gen::play(r, 8820);
        int last = 0;
        for (int i = 0; i < int(s.size()); i++)
            if (s[i] != 0) last = i;
        EXPECT_NEAR(last, 4410, 64 * 44100 / 8000 + 10) << option;
        EXPECT_GT(dft(std::vector<int16_t>(s.begin(), s.begin() + 4000),
                      pitch_freq_table[0] / 256.0 * std::pow(2.0, (48 - 84) / 12.0), 44100),
                  300)
            << option;
    }
}

TEST(Fmx, RateAboveTheNetsIsLimitedToIt) {
    // 44100 on a 22050 net with the input routed to an operator: the
    // internal rate stays at the net's and the input buffer is not overrun.
    fx::rig r(tembra_fmx, 22050);
    r.set(RATE, 5);
    r.send(RATE, 5);
    r.set(IN_OP, 5);
    r.send(IN_OP, 5);
    r.cmd(TEMBRA_CMD_SETUP_FINISHED);
    EXPECT_EQ(r.data<fmx_data>().render_rate, 22050);
    EXPECT_EQ(r.data<fmx_data>().resampling, 0);
    r.input(0, fx::constant(r.block(), 1000));
    gen::note_on(r, 1, 60);
    EXPECT_EQ(r.render(), 1);
}

TEST(Fmx, InputCaptureBuildsTheCustomWaveform) {
    fx::rig r(tembra_fmx);
    const int b = r.block();
    r.set(IN_WAVE, 1);
    r.send(IN_WAVE, 1);
    std::vector<int16_t> in(size_t(b), 0);
    for (int i = 0; i < b; i++) in[i] = int16_t((i * 37) % 2001 - 1000);
    r.input(0, in);
    r.render();
    fmx_data& d = r.data<fmx_data>();
    ASSERT_EQ(d.custom_waveform_set, 1);
    auto read = [&](int64_t p) {
        int64_t i = p >> 15, f = p & 32767;
        int32_t a = in[i], c = i + 1 < b ? in[i + 1] : a;
        return int32_t((c * f + a * (32768 - f)) / 32768);
    };
    for (int j = 0; j < 256; j++) {
        int32_t want = read(int64_t(j) * b * 64) * j / 256 + read((int64_t(b) << 14) + int64_t(j) * b * 64) * (256 - j) / 256;
        ASSERT_EQ(d.custom_waveform[j], want) << j;
    }
    // Single cycle: a second block does not change it; switching the
    // controller off and on captures again.
    r.input(0, fx::constant(b, 500));
    r.render();
    EXPECT_NE(d.custom_waveform[100], 500);
    r.send(IN_WAVE, 0);
    r.send(IN_WAVE, 1);
    r.render();
    EXPECT_EQ(d.custom_waveform[100], 500 * 100 / 256 + 500 * 156 / 256);
}

TEST(Fmx, WaveformChunkAndCurves) {
    fx::rig r(tembra_fmx);
    fmx_data& d = r.data<fmx_data>();
    // Command 37 with count 0 or above 255 writes all 256 samples.
    for (int count : {0, 256, 1000}) {
        std::vector<float> p(256, 0.5f);
        tembra_event e{};
        e.command = TEMBRA_CMD_WRITE_CURVE;
        e.offset = count;
        e.ptr = p.data();
        EXPECT_EQ(tembra_handle_event(r.slot, &e, r.net), 256);
        EXPECT_EQ(d.custom_waveform[255], 2048);
    }
    std::vector<float> p(10, std::numeric_limits<float>::quiet_NaN());
    tembra_event e{};
    e.command = TEMBRA_CMD_WRITE_CURVE;
    e.offset = 10;
    e.ptr = p.data();
    EXPECT_EQ(tembra_handle_event(r.slot, &e, r.net), 10);
    EXPECT_EQ(d.custom_waveform[0], 0) << "NaN stores 0";
    // Before save: 256 little-endian floats; read back at setup.
    d.custom_waveform[1] = -4096;
    d.custom_waveform[2] = 2048;
    r.cmd(TEMBRA_CMD_BEFORE_SAVE);
    uint32_t size = 0;
    ASSERT_EQ(tembra_get_chunk_info(r.slot, 0, r.net, &size, nullptr, nullptr), 0);
    EXPECT_EQ(size, 1024u);
    const auto* c = static_cast<const uint8_t*>(tembra_get_chunk(r.slot, 0, r.net));
    EXPECT_EQ(tbytes_get_le32(c + 4), 0xBF800000u);
    EXPECT_EQ(tbytes_get_le32(c + 8), 0x3F000000u);
    std::fill(std::begin(d.custom_waveform), std::end(d.custom_waveform), int16_t(0));
    r.cmd(TEMBRA_CMD_SETUP_FINISHED);
    EXPECT_EQ(d.custom_waveform[1], -4096);
    EXPECT_EQ(d.custom_waveform[2], 2048);
    // A short chunk from a file: what it holds, the rest zero.
    tembra_resize_chunk_data(r.slot, 0, 12, r.net);
    r.cmd(TEMBRA_CMD_SETUP_FINISHED);
    EXPECT_EQ(d.custom_waveform[2], 2048);
    EXPECT_EQ(d.custom_waveform[3], 0);
    // An all-zero waveform removes the chunk.
    std::fill(std::begin(d.custom_waveform), std::end(d.custom_waveform), int16_t(0));
    r.cmd(TEMBRA_CMD_BEFORE_SAVE);
    EXPECT_EQ(tembra_get_chunk(r.slot, 0, r.net), nullptr);
}

TEST(Fmx, TypeAnswersAndControllers) {
    EXPECT_EQ(tembra_module_types[4], tembra_fmx);
    EXPECT_EQ(tembra_find_type("FMX", nullptr), tembra_fmx);
    EXPECT_STREQ(reinterpret_cast<const char*>(tembra_ask_type(tembra_fmx, TEMBRA_CMD_COLOR, nullptr)), "#009BFF");
    EXPECT_EQ(tembra_ask_type(tembra_fmx, TEMBRA_CMD_FLAGS, nullptr), 0x18);
    EXPECT_EQ(tembra_ask_type(tembra_fmx, TEMBRA_CMD_INPUT_CHANNELS, nullptr), 1);
    fx::rig r(tembra_fmx);
    ASSERT_EQ(r.m()->ctl_count, 119u);
    EXPECT_STREQ(r.m()->ctls[op_ctl(1, FMX_VOLUME)].name, "1 Volume");
    EXPECT_STREQ(r.m()->ctls[op_ctl(5, FMX_FREQ_MUL)].name, "5 Freq multiply");
    EXPECT_STREQ(r.m()->ctls[117].name, "4 Output mode");
    EXPECT_EQ(r.m()->ctls[117].max, 3);
    EXPECT_EQ(r.get(op_ctl(5, FMX_SUSTAIN)), 1);
    EXPECT_EQ(r.get(op_ctl(4, FMX_SUSTAIN)), 0);
    EXPECT_EQ(r.m()->ctls[op_ctl(2, FMX_ATTACK)].flags, 2u);
    EXPECT_EQ(r.m()->ctls[op_ctl(2, FMX_CONST_PITCH)].show_offset, -8192);
    EXPECT_STREQ(r.m()->ctls[118].name, "Envelope gain");
    EXPECT_EQ(fx::value_text(r, RATE, 6), "6 native");
    EXPECT_EQ(fx::value_text(r, CHANNELS, 1), "1 stereo");
    // Stereo: the module switches its output count.
    r.send(CHANNELS, 1);
    r.set(CHANNELS, 1);
    gen::note_on(r, 1, 60);
    r.render();
    EXPECT_EQ(r.m()->out_channels, 2);
    (void)SMOOTH;
}

TEST(Fmx, InputModulatesAnOperator) {
    // A constant input of 1024 into operator 5 (phase modulation) moves the
    // carrier a quarter cycle; a silent input leaves it as it is.
    fx::rig r(tembra_fmx);
    r.set(VOLUME, 32768);
    r.set(op_ctl(4, FMX_OUTPUT_MODE), 0);
    flat_op(r, 5);
    r.send(IN_OP, 5);
    EXPECT_EQ(r.get(IN_OP), 5);
    gen::note_on(r, 1, 60);
    const int n = r.block() / 2;
    r.input(0, fx::constant(r.block(), 1024));
    ASSERT_EQ(r.render(0, n), 1);
    std::vector<int16_t> got = r.out(0, 0, n);
    const int16_t* w = wave(SIN);
    const uint32_t inc = uint32_t(inc_of(60, 44100));
    for (uint32_t i = 0; i < uint32_t(n); i++) ASSERT_EQ(got[i], w[(((i * inc) >> 16) + 64) & 255]) << i;
    r.silence();
    ASSERT_EQ(r.render(n, n), 1);
    got = r.out(0, n, n);
    for (uint32_t i = 0; i < uint32_t(n); i++) ASSERT_EQ(got[i], w[(((i + n) * inc) >> 16) & 255]) << i;
}
