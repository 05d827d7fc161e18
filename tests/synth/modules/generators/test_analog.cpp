// Analog generator voices through the handler: pitch, envelopes, the
// filter, glide and detune, panning and channel modes, local controllers,
// options, curves and chunks, and golden sums per waveform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "genrig.h"
#include "synth/modules/generators/tembra_analog.h"
#include "synth/modules/generators/tembra_generators.h"

namespace {

constexpr int32_t k_top = 0x2000000;
constexpr int k_level = 63 * 32;  // the flat tone's sample

struct arig : fx::rig {
    explicit arig(int mode = 3) : fx::rig(tembra_analog_generator) {
        set(ANALOG_MODE, mode);
        set(ANALOG_VOLUME, 256);
        set(ANALOG_EXP_ENVELOPE, 0);
    }
    analog_data& d() { return data<analog_data>(); }
    // A constant tone: every step of the drawn waveform at 63.
    void flat() {
        std::memset(d().drawn, 63, sizeof d().drawn);
        set(ANALOG_WAVEFORM, ANALOG_W_DRAWN);
    }
    void instant() { send(114, 1); }  // true zero attack and release
    intptr_t event(uint32_t command, int id, int ctl, int value) { return gen::voice_event(*this, command, id, ctl, value); }
};

int32_t rate_of(int32_t p) {
    int32_t s = 256 - p;
    if (s > 192) s = (s - 168) * 8;
    return s * s + 32;
}

uint32_t fnv(const std::vector<int16_t>& v, uint32_t h = 2166136261u) {
    for (int16_t s : v) {
        h = (h ^ uint16_t(s)) * 16777619u;
    }
    return h;
}

}  // namespace

TEST(AnalogGenerator, PitchOfAPlayedNote) {
    // Rising zero crossings over one second against R/16 Hz (2^20-unit cycles) or R/32 Hz.
    struct {
        int w, note, cycle_shift, option;
    } cases[] = {
        {ANALOG_W_SAW, 57, 4, 0},
        {ANALOG_W_TRIANGLE, 40, 4, 0},
        {ANALOG_W_SQUARE, 69, 5, 0},
        {ANALOG_W_SIN, 64, 5, 121},  // Frequency / 2
    };
    for (auto c : cases) {
        arig r(2);
        r.instant();
        if (c.option) r.send(c.option, 1);
        r.set(ANALOG_WAVEFORM, c.w);
        gen::note_on(r, 1, c.note);
        std::vector<int16_t> s = gen::play(r, 44100);
        int crossings = 0;
        for (size_t i = 1; i < s.size(); i++) crossings += s[i - 1] < 0 && s[i] >= 0;
        const int32_t a = gen::pitch_of(c.note) / 4 + (c.option ? 768 : 0);
        const double hz = double(analog_pitch_to_rate(a)) / double(1 << c.cycle_shift);
        EXPECT_NEAR(crossings, hz, 1.5) << "waveform " << c.w << " note " << c.note;
    }
}

TEST(AnalogGenerator, EnvelopeCases) {
    const int32_t fastest = rate_of(0);
    ASSERT_EQ(fastest, 704 * 704 + 32);
    // Attack 0 still takes 68 frames to full level.
    {
        arig r;
        r.flat();
        gen::note_on(r, 1, 60);
        std::vector<int16_t> s = gen::play(r, 100);
        EXPECT_EQ(s[0], 0);
        EXPECT_EQ(s[1], k_level * ((fastest) >> 10) / 32768);
        EXPECT_LT(s[67], k_level);
        for (int i = 68; i < 100; i++) ASSERT_EQ(s[size_t(i)], k_level) << i;
    }
    // True zero attack: full at once.
    {
        arig r;
        r.flat();
        r.instant();
        gen::note_on(r, 1, 60);
        EXPECT_EQ(gen::play(r, 1)[0], k_level);
    }
    // The exponential curve squares the linear gain.
    {
        arig r;
        r.flat();
        r.set(ANALOG_EXP_ENVELOPE, 1);
        gen::note_on(r, 1, 60);
        std::vector<int16_t> s = gen::play(r, 40);
        const int32_t g = (34 * fastest) >> 10;
        EXPECT_EQ(s[34], k_level * ((g * g) >> 15) / 32768);
    }
    // Sustain off: the release starts when the attack ends; note off changes nothing.
    {
        arig r;
        r.flat();
        r.set(ANALOG_SUSTAIN, 0);
        r.set(ANALOG_RELEASE, 128);
        gen::note_on(r, 1, 60);
        gen::note_off(r, 1);
        std::vector<int16_t> s = gen::play(r, 2300);
        EXPECT_EQ(s[68], k_level);
        EXPECT_LT(s[69], k_level);
        const int end = 68 + k_top / rate_of(128);  // 2112
        EXPECT_GT(s[size_t(end - 200)], 0);
        for (int i = end + 1; i < 2300; i++) ASSERT_EQ(s[size_t(i)], 0) << i;
        EXPECT_EQ(r.render(), 0) << "the voice has ended";
        EXPECT_EQ(gen::note_off(r, 1), 0);
    }
    // Sustain on: held until note off, then released; true zero release ends it at once.
    {
        arig r;
        r.flat();
        r.instant();
        gen::note_on(r, 1, 60);
        gen::play(r, 500);
        EXPECT_EQ(gen::note_off(r, 1), 1);
        std::vector<int16_t> s = gen::play(r, 3);
        EXPECT_EQ(s, std::vector<int16_t>(3, 0));
        EXPECT_EQ(r.render(), 0);
    }
}

// A tap (note-off at the note-on's frame) keeps the gate open for 20 ms,
// which ends a block later when the note starts at frame 300.  With Sustain
// off the note plays its own attack and release all the same, and here ends
// (68 + 582 frames) before that waiting release lands: the block sounds as
// the held key's does, silent after the note, whatever the buffer held.
TEST(AnalogGenerator, ATapSoundsAsTheHeldKeyWithSustainOff) {
    auto run = [](bool tap) {
        arig r;
        r.flat();
        r.set(ANALOG_SUSTAIN, 0);
        r.set(ANALOG_RELEASE, 58);
        EXPECT_EQ(r.render(0, 300), 0);
        gen::note_on(r, 1, 60);
        if (tap) gen::note_off(r, 1);
        r.render(300, r.block() - 300);
        EXPECT_EQ(r.d().voices[0].playing, 1);
        r.mark();
        r.render();
        EXPECT_EQ(r.d().voices[0].playing, 0);
        return r.out(0);
    };
    const std::vector<int16_t> held = run(false), tapped = run(true);
    EXPECT_GT(held[0], 0);
    EXPECT_EQ(std::count(held.begin() + 300, held.end(), 0), std::ptrdiff_t(held.size()) - 300);
    EXPECT_EQ(tapped, held);
}

TEST(AnalogGenerator, HighNotesFadeAndMute) {
    struct {
        int note;
        int16_t want;
    } cases[] = {
        {80, k_level},                                                  // P = 10240: untouched
        {100, int16_t(k_level * ((256 * (5120 - 1700) / 8300) * 128) / 32768)},  // P = 5120
        {114, 0},                                                       // P = 1536: muted
    };
    for (auto c : cases) {
        arig r;
        r.flat();
        gen::note_on(r, 1, c.note);
        std::vector<int16_t> s = gen::play(r, 200);
        EXPECT_EQ(s[199], c.want) << c.note;
        EXPECT_EQ(r.d().voices[0].env_level, k_top) << "the envelope runs also when muted";
    }
}

TEST(AnalogGenerator, RetriggerFadesTheOldNotesTail) {
    arig r;
    r.flat();
    r.set(ANALOG_POLYPHONY, 1);
    gen::note_on(r, 1, 60);
    gen::play(r, 200);
    r.set(ANALOG_ATTACK, 256);  // the new note stays near 0 for its first frames
    gen::note_on(r, 2, 62);
    EXPECT_EQ(r.d().voices[0].id, 2);
    std::vector<int16_t> s = gen::play(r, 40);
    for (int i = 0; i <= 32; i++) ASSERT_EQ(s[size_t(i)], k_level * (32768 - 1024 * i) / 32768) << i;
    for (int i = 33; i < 40; i++) ASSERT_EQ(s[size_t(i)], 0) << i;
    // True zero attack: no tail.
    r.instant();
    r.set(ANALOG_ATTACK, 0);
    gen::note_on(r, 3, 60);
    EXPECT_EQ(gen::play(r, 1)[0], k_level);
}

TEST(AnalogGenerator, PolyphonyLimitAndStealing) {
    arig r;
    r.flat();
    r.instant();
    r.set(ANALOG_VOLUME, 64);  // a quarter: 504 a voice
    r.set(ANALOG_POLYPHONY, 2);
    for (int id = 1; id <= 3; id++) gen::note_on(r, id, 60);
    // The third note took the voice after the pointer: two voices sound.
    EXPECT_EQ(r.d().voices[0].id, 3);
    EXPECT_EQ(r.d().voices[1].id, 2);
    EXPECT_EQ(r.d().voices[2].playing, 0);
    EXPECT_EQ(gen::play(r, 10)[9], 2 * 504);
    // Lowering the polyphony leaves voice 1 playing but unheard; note off still reaches it.
    r.set(ANALOG_POLYPHONY, 1);
    EXPECT_EQ(gen::play(r, 10)[9], 504);
    EXPECT_EQ(gen::note_off(r, 2), 1);
    EXPECT_EQ(r.d().voices[1].gate, 0);
    EXPECT_EQ(r.d().voices[1].playing, 1);
}

TEST(AnalogGenerator, FilterKinds) {
    // Steady state of a constant tone through each filter at full cutoff.
    struct {
        int type, mode;
        int16_t want;
        int tolerance;
    } cases[] = {
        {1, 3, k_level, 2}, {1, 1, k_level, 2}, {2, 1, 0, 2},       {3, 1, 0, 2},
        {4, 1, k_level, 2}, {5, 3, k_level, 2}, {6, 3, 0, 2},       {8, 1, k_level, 2},
    };
    for (auto c : cases) {
        arig r(c.mode);
        r.flat();
        r.instant();
        r.set(ANALOG_FILTER, c.type);
        gen::note_on(r, 1, 60);
        std::vector<int16_t> s = gen::play(r, 3000);
        EXPECT_NEAR(s[2999], c.want, c.tolerance) << "type " << c.type << " mode " << c.mode;
    }
    // Cutoff 0 on a low-pass: the state decays by 255/256 a frame whatever the input.
    for (int mode : {1, 3}) {
        arig r(mode);
        r.flat();
        r.instant();
        r.set(ANALOG_FILTER, 1);
        r.set(ANALOG_FREQ, 0);
        gen::note_on(r, 1, 60);
        gen::play(r, 1);
        int32_t low = 30000 * 32;
        r.d().voices[0].filter_state[0][1] = low;
        std::vector<int16_t> s = gen::play(r, 300);
        for (int i = 0; i < 300; i++) {
            ASSERT_EQ(s[size_t(i)], low / 32) << i;
            low = low * 255 / 256;
        }
    }
}

TEST(AnalogGenerator, FilterEnvelopeTiming) {
    arig r;
    r.flat();
    r.set(ANALOG_FILTER, 1);
    r.set(ANALOG_F_ENVELOPE, 1);
    r.set(ANALOG_F_ATTACK, 256);  // 2048 a span of 64 frames: 1048576 frames to the top
    gen::note_on(r, 1, 60);
    gen::play(r, 64 * 1000);
    analog_voice& v = r.d().voices[0];
    EXPECT_EQ(v.filter_env_level, 1000 * 2048);
    EXPECT_EQ(v.filter_gate, 1);
    v.filter_env_level = k_top - 1000;
    gen::play(r, 64);
    EXPECT_EQ(v.filter_env_level, k_top);
    EXPECT_EQ(v.filter_gate, 0) << "sustain off: the release follows the top";
    gen::play(r, 64);
    EXPECT_EQ(v.filter_env_level, k_top - rate_of(0) * 64);
}

TEST(AnalogGenerator, GlideAndOsc2) {
    arig r(2);
    r.instant();
    r.set(ANALOG_WAVEFORM, ANALOG_W_SAW);
    gen::note_on(r, 1, 60);
    const int32_t from = gen::pitch_of(60), to = gen::pitch_of(72);
    EXPECT_EQ(gen::voice_event(r, TEMBRA_CMD_PITCH, 1, 0, 256, to), 1);
    analog_voice& v = r.d().voices[0];
    gen::play(r, 64);
    EXPECT_EQ(v.osc[0].pitch, from + (to - from) / 12);
    EXPECT_EQ(v.osc[1].pitch, v.osc[0].pitch);
    gen::play(r, 64 * 11);
    EXPECT_EQ(v.osc[0].pitch, to);
    // Smooth frequency change off (stored inverted): the next span jumps.
    r.send(120, 0);
    EXPECT_EQ(r.d().options[ANALOG_OPT_NO_GLIDE], 1);
    gen::voice_event(r, TEMBRA_CMD_PITCH, 1, 0, 256, from);
    gen::play(r, 64);
    EXPECT_EQ(v.osc[0].pitch, from);
    // Osc2 one step above zero: 4 pitch units (1/64 semitone) higher.
    r.set(ANALOG_OSC2, 1001);
    gen::play(r, 64);
    EXPECT_EQ(v.osc[1].pitch, from - 4);

    // Osc2 at 1000 is silent whatever its volume and mode.
    std::vector<int16_t> alone;
    for (int mode = 0; mode <= 8; mode++) {
        arig q(2);
        q.instant();
        q.set(ANALOG_WAVEFORM, ANALOG_W_SAW);
        q.set(ANALOG_OSC2_MODE, mode);
        q.set(ANALOG_OSC2_VOLUME, 12345);
        gen::note_on(q, 1, 60);
        std::vector<int16_t> s = gen::play(q, 500);
        if (mode == 0) alone = s;
        EXPECT_EQ(s, alone) << mode;
    }
    // With the second oscillator at the same pitch and phase, "add" doubles the first.
    arig q(2);
    q.instant();
    q.set(ANALOG_WAVEFORM, ANALOG_W_SAW);
    q.set(ANALOG_OSC2, 999);
    q.set(ANALOG_OSC2_VOLUME, 32768);
    gen::note_on(q, 1, 60);
    EXPECT_EQ(gen::play(q, 1)[0], 2 * (32767 >> 3));
}

TEST(AnalogGenerator, PanningChannelsAndResults) {
    struct {
        int mode, pan;
        int16_t left, right;
    } cases[] = {
        {0, 0, k_level, 0},
        {0, 128, k_level, k_level},
        {0, 256, 0, k_level},
        {0, 64, k_level, k_level / 2},
        {1, 192, k_level / 2, 0},  // mono: channel 0 takes the left gain
    };
    for (auto c : cases) {
        arig r(c.mode);
        r.flat();
        r.instant();
        r.set(ANALOG_PANNING, c.pan);
        gen::note_on(r, 1, 60);
        std::vector<int16_t> right;
        std::vector<int16_t> left = gen::play(r, 100, 0, &right);
        EXPECT_EQ(r.m()->out_channels, c.mode == 1 ? 1 : 2);
        EXPECT_EQ(left[99], c.left) << c.mode << " " << c.pan;
        EXPECT_EQ(right[99], c.right) << c.mode << " " << c.pan;
    }
    arig r;
    r.flat();
    EXPECT_EQ(r.render(), 0) << "no voice";
    r.set(ANALOG_VOLUME, 0);
    gen::note_on(r, 1, 60);
    EXPECT_EQ(r.render(), 2) << "steady gains of 0";
    // Two voices add up.
    r.cmd(TEMBRA_CMD_CLEAN);
    r.set(ANALOG_VOLUME, 128);
    r.instant();
    gen::note_on(r, 2, 64);
    gen::note_on(r, 3, 67);
    EXPECT_EQ(gen::play(r, 10)[9], 2 * (k_level / 2));
}

TEST(AnalogGenerator, LocalControllersAndSampleOffset) {
    arig r;
    EXPECT_EQ(r.m()->ctls[ANALOG_FREQ].flags, 2u) << "cubic scroll bar";
    r.flat();
    r.instant();
    gen::note_on(r, 1, 60);
    gen::note_on(r, 2, 64);
    EXPECT_EQ(r.event(TEMBRA_CMD_VOICE_CTL, 2, ANALOG_VOLUME, 0), 1);
    EXPECT_EQ(r.get(ANALOG_VOLUME), 256);
    gen::play(r, 64);  // the second voice's gain glides down
    EXPECT_EQ(gen::play(r, 1000)[999], k_level);
    // Not a local controller: the module's value changes.
    EXPECT_EQ(r.event(TEMBRA_CMD_VOICE_CTL, 2, ANALOG_ATTACK, 32768), 0);
    EXPECT_EQ(r.get(ANALOG_ATTACK), 256);
    // Local waveform (limited to harmonics), then a quarter-cycle offset of a saw.
    r.event(TEMBRA_CMD_VOICE_CTL, 1, ANALOG_WAVEFORM, 99);
    EXPECT_EQ(r.d().voices[0].local_waveform, 16);
    // Values beyond the wire range keep the locals in their ranges.
    r.event(TEMBRA_CMD_VOICE_CTL, 1, ANALOG_PANNING, 0xFFFF);
    r.event(TEMBRA_CMD_VOICE_CTL, 1, ANALOG_RESONANCE, 0xFFFF);
    EXPECT_EQ(r.d().voices[0].local_pan, 256);
    EXPECT_EQ(r.d().voices[0].local_filter_resonance, 1530);
    r.event(TEMBRA_CMD_VOICE_CTL, 1, ANALOG_WAVEFORM, ANALOG_W_SAW);
    r.event(TEMBRA_CMD_VOICE_CTL, 2, ANALOG_WAVEFORM, ANALOG_W_SAW);
    r.set(ANALOG_MODE, 2);
    const uint64_t other = r.d().voices[1].osc[0].phase;
    EXPECT_EQ(r.event(TEMBRA_CMD_SAMPLE_OFFSET, 1, 8192, 0), 1);
    EXPECT_EQ(r.d().voices[0].osc[0].phase, uint64_t(1) << 18);
    EXPECT_EQ(r.d().voices[1].osc[0].phase, other);
    // With Retain phase on, offsets leave the phase alone.
    r.send(118, 1);
    r.event(TEMBRA_CMD_SAMPLE_OFFSET, 1, 100, 0);
    EXPECT_EQ(r.d().voices[0].osc[0].phase, uint64_t(1) << 18);
    // Silent module: the voice commands do nothing.
    EXPECT_EQ(r.cmd(TEMBRA_CMD_CLEAN), 1);
    r.render();
    EXPECT_EQ(r.event(TEMBRA_CMD_NOTE_OFF, 1, 0, 0), 0);
    EXPECT_EQ(r.event(TEMBRA_CMD_ALL_NOTES_OFF, 0, 0, 0), 1);
}

TEST(AnalogGenerator, OptionsAreStoredInChunkOne) {
    struct step {
        int ctl, value;
    };
    struct {
        std::vector<step> steps;
        std::vector<int> on;  // option bytes that end up 1
    } cases[] = {
        {{}, {}},
        {{{120, 0}}, {6}},  // inverted: off means no glide
        {{{120, 0}, {120, 2}}, {}},
        {{{120, 0}, {120, 1}}, {}},
        {{{118, 1}}, {8}},
        {{{118, 1}, {117, 1}}, {9}},
        {{{117, 1}, {118, 32768}}, {8}},
        {{{119, 1}, {123, 1}, {116, 1}}, {10}},
        {{{116, 1}, {119, 1}, {123, 1}}, {3, 7, 10}},
        {{{126, 1}, {113, 1}, {113, 0}}, {0}},
    };
    for (const auto& c : cases) {
        arig r;
        for (step s : c.steps) EXPECT_EQ(tembra_send_ctl(r.slot, s.ctl, s.value, r.net), 1);
        std::vector<uint8_t> want(14, 0);
        for (int k : c.on) want[size_t(k)] = 1;
        const uint8_t* chunk = static_cast<const uint8_t*>(tembra_get_chunk(r.slot, 1, r.net));
        ASSERT_NE(chunk, nullptr);
        uint32_t size = 0;
        tembra_get_chunk_info(r.slot, 1, r.net, &size, nullptr, nullptr);
        EXPECT_EQ(size, 14u);
        EXPECT_EQ(std::vector<uint8_t>(chunk, chunk + 14), want) << c.steps.size();
    }
    // A loaded chunk 1 of another size is cut or grown to 14 bytes.
    fx::rig q(tembra_analog_generator, 44100, fx::k_new, false);
    tembra_new_chunk(q.slot, 1, 20, 0, 0, q.net);
    static_cast<uint8_t*>(tembra_get_chunk(q.slot, 1, q.net))[12] = 1;
    q.cmd(TEMBRA_CMD_SETUP_FINISHED);
    uint32_t size = 0;
    tembra_get_chunk_info(q.slot, 1, q.net, &size, nullptr, nullptr);
    EXPECT_EQ(size, 14u);
    EXPECT_TRUE(analog_option(&q.data<analog_data>(), ANALOG_OPT_TRUE_ZERO));
}

TEST(AnalogGenerator, DrawnWaveformCurvesAndChunk) {
    arig r;
    auto curve = [&](uint32_t command, int number, std::vector<float>& pts, int count) {
        tembra_event e{};
        e.command = command;
        e.id = number;
        e.offset = count;
        e.ptr = pts.data();
        return tembra_handle_event(r.slot, &e, r.net);
    };
    r.cmd(TEMBRA_CMD_BEFORE_SAVE);
    EXPECT_EQ(tembra_get_chunk(r.slot, 0, r.net), nullptr) << "unchanged: not saved";
    std::vector<float> pts(40, 0.0f);
    EXPECT_EQ(curve(TEMBRA_CMD_READ_CURVE, 1, pts, 0), 0);
    EXPECT_EQ(curve(TEMBRA_CMD_READ_CURVE, 0, pts, 0), 32);
    EXPECT_FLOAT_EQ(pts[1], -100.0f / 127.0f);
    pts = std::vector<float>(40, 0.25f);
    pts[0] = 1.5f;
    pts[1] = -2.0f;
    EXPECT_EQ(curve(TEMBRA_CMD_WRITE_CURVE, 0, pts, 40), 32);
    r.cmd(TEMBRA_CMD_BEFORE_SAVE);
    const int8_t* c = static_cast<const int8_t*>(tembra_get_chunk(r.slot, 0, r.net));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ((std::vector<int8_t>(c, c + 3)), (std::vector<int8_t>{127, -128, 31}));
    // Loading takes chunk 0 into the waveform.
    fx::rig q(tembra_analog_generator, 44100, fx::k_new, false);
    tembra_new_chunk(q.slot, 0, 32, 0, 44100, q.net);
    std::memset(tembra_get_chunk(q.slot, 0, q.net), 5, 32);
    q.cmd(TEMBRA_CMD_SETUP_FINISHED);
    EXPECT_EQ(q.data<analog_data>().drawn[17], 5);
    EXPECT_EQ(q.data<analog_data>().drawn_changed, 1);
}

TEST(AnalogGenerator, GoldenSumsPerWaveformAndMode) {
    // A regression guard over the whole voice path: both oscillators, noise,
    // a resonant filter with its envelope, the volume envelope and panning.
    const uint32_t golden[2][ANALOG_W_COUNT] = {
        {343473703u, 1356945257u, 2243393596u, 2005449113u, 4035275356u, 2058124387u,
         3414386913u, 3220913199u, 1831378231u, 3974987148u, 2550209658u, 1226789607u,
         2525045585u, 2372360014u, 695211266u, 3486426871u, 4114400864u},
        {1561226254u, 1394139631u, 3792429434u, 561271645u, 2192344063u, 3843015707u,
         1644532019u, 2672271835u, 2597206961u, 2785698839u, 224154059u, 2723554742u,
         3014414950u, 2003400992u, 576658058u, 1883825810u, 686311114u},
    };
    for (int hq = 0; hq < 2; hq++)
        for (int w = 0; w < ANALOG_W_COUNT; w++) {
            arig r(hq ? 0 : 2);
            analog_data& d = r.d();
            d.noise_seed = 11;
            d.phase_seed = 22;
            for (int v = 0; v < ANALOG_VOICES; v++) {
                d.voices[v].osc[0].seed = uint32_t(100 + v);
                d.voices[v].osc[1].seed = uint32_t(200 + v);
            }
            r.set(ANALOG_WAVEFORM, w);
            r.set(ANALOG_OSC2, 1012);
            r.set(ANALOG_OSC2_MODE, w % 9);
            r.set(ANALOG_OSC2_VOLUME, 20000);
            r.set(ANALOG_NOISE, 12);
            r.set(ANALOG_FILTER, 1 + w % 8);
            r.set(ANALOG_FREQ, 3000);
            r.set(ANALOG_RESONANCE, 900);
            r.set(ANALOG_F_ENVELOPE, 1);
            r.set(ANALOG_F_ATTACK, 120);
            r.set(ANALOG_ATTACK, 60);
            r.set(ANALOG_RELEASE, 90);
            r.set(ANALOG_PANNING, 90);
            r.set(ANALOG_EXP_ENVELOPE, 1);
            gen::note_on(r, 1, 48);
            gen::note_on(r, 2, 55, 200);
            std::vector<int16_t> right;
            std::vector<int16_t> held = gen::play(r, 1500, 0, &right);
            gen::note_off(r, 1);
            gen::note_off(r, 2);
            std::vector<int16_t> released = gen::play(r, 1500, 0, &right);
            const uint32_t sum = fnv(right, fnv(released, fnv(held)));
            EXPECT_EQ(sum, golden[hq][w]) << (hq ? "HQ" : "LQ") << " waveform " << w;
        }
}
