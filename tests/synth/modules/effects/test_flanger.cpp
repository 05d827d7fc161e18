#include <gtest/gtest.h>

#include "fxrig.h"
#include "synth/modules/effects/tembra_effects.h"

namespace {

enum { DRY, WET, FEEDBACK, DELAY, RESPONSE, LFO_FREQ, LFO_AMP, LFO_WAVE, SET_PHASE, LFO_UNIT };
enum { U_HZ005, U_MS, U_HZ, U_TICK, U_LINE, U_LINE2, U_LINE3 };
enum { W_HSIN, W_SIN };

// Renders `in` (both channels, zeros after its end) for `frames` frames in
// block-sized spans and returns channel 0.
std::vector<int16_t> run(fx::rig& r, std::vector<int16_t> in, int frames) {
    in.resize(size_t(frames), 0);
    std::vector<int16_t> got;
    for (int at = 0; at < frames; at += r.block()) {
        const int n = std::min(r.block(), frames - at);
        r.input_both(std::vector<int16_t>(in.begin() + at, in.begin() + at + n));
        EXPECT_EQ(r.render(0, n), 1);
        std::vector<int16_t> o = r.out(0, 0, n);
        got.insert(got.end(), o.begin(), o.end());
    }
    return got;
}

std::vector<int16_t> impulse_at(int at) {
    std::vector<int16_t> v(size_t(at) + 1, 0);
    v[size_t(at)] = 4096;
    return v;
}

// Only the wet path, no feedback, no sweep: the output is the impulse
// split over two frames by the interpolation weights.
void wet_only(fx::rig& r) {
    r.set(DRY, 0);
    r.set(WET, 256);
    r.set(FEEDBACK, 0);
    r.set(LFO_AMP, 0);
}

struct tap {
    int frame;
    int16_t a, b;  // at frame and frame + 1
};
void expect_tap(const std::vector<int16_t>& out, const tap& t) {
    for (int i = 0; i < int(out.size()); i++) {
        int16_t want = i == t.frame ? t.a : i == t.frame + 1 ? t.b : 0;
        ASSERT_EQ(out[size_t(i)], want) << "frame " << i;
    }
}

// Line 689 frames at 44100 Hz; Delay d reads (d << 5) x 689 / 32768 frames
// back: 200 -> 134 frames + 18688/32768, 400 -> 269 + 4608/32768.
TEST(Flanger, ImpulseComesBackAtTheDelay) {
    fx::rig r(tembra_flanger);
    wet_only(r);
    expect_tap(run(r, impulse_at(10), 400), {144, 1760, 2336});

    // Response 0: a new Delay is not glided to; command 25 jumps to it.
    r.set(RESPONSE, 0);
    r.set(DELAY, 400);
    expect_tap(run(r, impulse_at(0), 400), {134, 1760, 2336});
    r.cmd(TEMBRA_CMD_CTL_NOW);
    expect_tap(run(r, impulse_at(0), 400), {269, 4096 * (32768 - 4608) / 32768, 4096 * 4608 / 32768});
}

// At 65536 Hz the line is 1024 frames and Delay d is exactly d frames:
// dry at 0, then echoes every 200 frames scaled by Wet and Feedback.
TEST(Flanger, DryWetAndFeedback) {
    fx::rig r(tembra_flanger, 65536);
    r.set(LFO_AMP, 0);
    r.set(DRY, 128);
    r.set(WET, 128);
    r.set(FEEDBACK, 128);
    const std::vector<int16_t> out = run(r, impulse_at(0), 700);
    std::vector<int16_t> want(700, 0);
    want[0] = 2048;    // dry
    want[200] = 2048;  // 4096 x wet
    want[400] = 1024;  // fed back at half
    want[600] = 512;
    EXPECT_EQ(out, want);
}

// The centre moves to LFO amp + 8 when the sweep would go below 8, and to
// 1000 - amp when it would pass 1000.  The LFO stands still at phase 0
// (Hz, freq 0): hsin gives -amp there, sin 0.  The delay glides from 200
// at full Response speed before the impulse at frame 300.
TEST(Flanger, SweepCentreAndShape) {
    struct sweep_case {
        const char* what;
        int wave, amp, delay;
        tap want;  // delay units u: (u << 5) x 689 / 32768 frames after 300
    };
    const sweep_case cases[] = {
        {"hsin low end, centre 264 -> delay 8", W_HSIN, 256, 200, {305, 2528, 1568}},
        {"sin at 0, centre 264", W_SIN, 256, 200, {477, 1504, 2592}},
        {"top pushed down: centre 900, hsin -100", W_HSIN, 100, 950, {838, 2944, 1152}},
    };
    for (const sweep_case& k : cases) {
        SCOPED_TRACE(k.what);
        fx::rig r(tembra_flanger);
        wet_only(r);
        r.set(LFO_UNIT, U_HZ);
        r.set(LFO_FREQ, 0);
        r.set(LFO_WAVE, k.wave);
        r.set(LFO_AMP, k.amp);
        r.set(DELAY, k.delay);
        r.set(RESPONSE, 256);
        expect_tap(run(r, impulse_at(300), 1200), k.want);
    }
}

// Hz with freq 1 is one cycle a second (shown 0..255); ms with 0 stands
// still; a note puts the phase at Set LFO phase (128 = half a cycle).
TEST(Flanger, LfoPhaseMovesAndNotesResetIt) {
    auto shown = [](fx::rig& r) { return r.m()->ctls[SET_PHASE].normal_max; };
    {
        fx::rig r(tembra_flanger);
        r.set(LFO_UNIT, U_HZ);
        r.set(LFO_FREQ, 1);
        run(r, {}, 22050);
        EXPECT_EQ(shown(r), 128);
        run(r, {}, 11025);
        EXPECT_EQ(shown(r), 192);
    }
    {
        fx::rig r(tembra_flanger);
        r.set(LFO_UNIT, U_MS);
        r.set(LFO_FREQ, 0);
        run(r, {}, 5000);
        EXPECT_EQ(shown(r), 0);
        r.set(SET_PHASE, 128);
        tembra_event e{};
        e.command = TEMBRA_CMD_NOTE_ON;
        tembra_handle_event(r.slot, &e, r.net);
        run(r, {}, 45);  // the first control step (44.1 frames) shows it
        EXPECT_EQ(shown(r), 128);
    }
    {
        // Hz*0.05: 200 steps of LFO freq 8 a second over a 4096 cycle.
        fx::rig r(tembra_flanger);
        run(r, {}, 44100);
        EXPECT_EQ(shown(r), (200 * 8 >> 4) & 255);
    }
}

// Tempo units divide by the tick length and by a line's length / 8: a
// tick length of 0 or a speed of 0 must neither divide by zero nor stop
// the render.
TEST(Flanger, TempoUnitsSurviveZeroTempo) {
    for (int unit : {U_TICK, U_LINE, U_LINE3}) {
        for (int speed : {0, 6}) {
            SCOPED_TRACE(unit * 10 + speed);
            fx::rig r(tembra_flanger);
            tembra_event e{};
            e.command = TEMBRA_CMD_TEMPO;
            e.pitch = 125 | (speed << 16);  // tick length 0
            tembra_handle_event(r.slot, &e, r.net);
            r.set(LFO_UNIT, unit);
            r.set(LFO_FREQ, 1);
            r.set(SET_PHASE, 100);
            r.cmd(TEMBRA_CMD_CLEAN);
            run(r, fx::constant(3000, 1000), 3000);
            r.tempo(125, speed);
            run(r, fx::constant(3000, 1000), 3000);
        }
    }
}

TEST(Flanger, SilentUntilSoundThenRingsUntilClean) {
    fx::rig r(tembra_flanger);
    r.silence();
    EXPECT_EQ(r.render(), 0);
    r.input_both({1000}, 5);
    EXPECT_EQ(r.render(), 1);
    r.silence();
    for (int i = 0; i < 50; i++) ASSERT_EQ(r.render(), 1);
    r.cmd(TEMBRA_CMD_CLEAN);
    EXPECT_EQ(r.render(), 0);
}

}  // namespace
