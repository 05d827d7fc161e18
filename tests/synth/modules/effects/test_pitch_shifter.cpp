#include <gtest/gtest.h>

#include <cmath>

#include "fxrig.h"
#include "synth/modules/effects/tembra_effects.h"

namespace {

enum { VOLUME, PITCH, SCALE, FEEDBACK, GRAIN, MODE, BYPASS };
enum { HQ, HQ_MONO, LQ, LQ_MONO };

// Renders `in` on both channels in spans of at most a block; returns
// channel 0 and checks every result against `want`.
std::vector<int16_t> run(fx::rig& r, const std::vector<int16_t>& in, intptr_t want = 1) {
    std::vector<int16_t> got;
    for (size_t at = 0; at < in.size(); at += size_t(r.block())) {
        const int n = int(std::min(in.size() - at, size_t(r.block())));
        r.input_both(std::vector<int16_t>(in.begin() + long(at), in.begin() + long(at) + n));
        EXPECT_EQ(r.render(0, n), want);
        std::vector<int16_t> o = r.out(0, 0, n);
        got.insert(got.end(), o.begin(), o.end());
    }
    return got;
}

std::vector<int16_t> sine(int frames, double period, int amp = 3000) {
    std::vector<int16_t> v;
    for (int i = 0; i < frames; i++) v.push_back(int16_t(std::lround(amp * std::sin(2 * M_PI * i / period))));
    return v;
}

void note(fx::rig& r, uint32_t command, int n) {
    tembra_event e{};
    e.command = command;
    e.pitch = 30720 - 256 * n;
    tembra_handle_event(r.slot, &e, r.net);
}

// With no shift both taps stand still and the first one lies half a grain
// behind the input: an impulse comes back after max(grain, smallest
// grain) / 2 frames, at least one.
TEST(PitchShifter, NeutralPitchDelaysByHalfAGrain) {
    struct grain_case {
        int rate, grain, delay;
    };
    const grain_case cases[] = {
        {44100, 64, 1378},  // 11025 x 64 / 256 / 2
        {44100, 256, 5512},
        {44100, 0, 4},      // the smallest grain, 8 frames
        {8000, 0, 1},       // smallest grain 1 frame: half of it rounds to 0
        {8000, 1, 3},       // 2000 x 1 / 256 = 7 frames
    };
    for (const grain_case& k : cases) {
        SCOPED_TRACE(k.rate * 1000 + k.grain);
        fx::rig r(tembra_pitch_shifter, k.rate);
        r.set(GRAIN, k.grain);
        std::vector<int16_t> in(size_t(k.delay) + 20, 0);
        in[3] = 1234;
        std::vector<int16_t> want(in.size(), 0);
        want[size_t(3 + k.delay)] = 1234;
        EXPECT_EQ(run(r, in), want);
    }
}

// Rising zero crossings of a 441 Hz sine after shifting, over the second
// second (the first lets the taps settle).
int crossings(fx::rig& r) {
    const std::vector<int16_t> out = run(r, sine(88200, 100.0));
    int n = 0;
    for (size_t i = 44101; i < out.size(); i++) n += out[i - 1] < 0 && out[i] >= 0;
    return n;
}

TEST(PitchShifter, ShiftedSineHasTheShiftedFrequency) {
    struct shift_case {
        int pitch, mode;
        double hz;
    };
    for (const shift_case& k : {shift_case{720, HQ, 882}, {480, HQ, 220.5}, {720, LQ, 882}, {660, HQ, 623.7}}) {
        SCOPED_TRACE(k.pitch * 10 + k.mode);
        fx::rig r(tembra_pitch_shifter);
        r.set(MODE, k.mode);
        r.set(PITCH, k.pitch);
        r.send(SCALE, 16384);  // 100 %
        EXPECT_NEAR(crossings(r), k.hz, k.hz * 0.02);
    }
}

// A note sets Pitch relative to note 60 so that it keeps its interval at
// any Pitch scale: note 61 is 610 at 100 %, 620 at 50 %, and both sound
// the same.
TEST(PitchShifter, NotesSetPitchForTheirInterval) {
    fx::rig a(tembra_pitch_shifter), b(tembra_pitch_shifter);
    b.set(SCALE, 50);
    const uint16_t seen = tembra_change_counter(a.m());
    note(a, TEMBRA_CMD_NOTE_ON, 61);
    note(b, TEMBRA_CMD_PITCH, 61);
    EXPECT_EQ(a.get(PITCH), 610);
    EXPECT_EQ(b.get(PITCH), 620);
    EXPECT_NE(tembra_change_counter(a.m()), seen);
    const std::vector<int16_t> in = sine(6000, 77.0);
    const std::vector<int16_t> out = run(a, in);
    EXPECT_EQ(run(b, in), out);

    fx::rig neutral(tembra_pitch_shifter);
    note(neutral, TEMBRA_CMD_NOTE_ON, 60);
    EXPECT_EQ(neutral.get(PITCH), 600);
    EXPECT_NE(run(neutral, in), out);
}

// Notes store Pitch beyond 0..1200 (note 127 at 1 % is 67600); a later
// Pitch scale of 200 asks for a shift far past ten octaves, which is held
// at ten octaves instead of indexing outside the table.  Loaded values
// out of range go the same way.
TEST(PitchShifter, ShiftIsHeldAtTenOctaves) {
    fx::rig r(tembra_pitch_shifter);
    r.set(SCALE, 1);
    note(r, TEMBRA_CMD_NOTE_ON, 127);
    EXPECT_EQ(r.get(PITCH), 67600);
    r.set(SCALE, 200);
    r.send(SCALE, 32768);
    run(r, sine(3000, 50.0));
    r.set(PITCH, INT32_MIN);
    r.send(SCALE, 32768);
    run(r, sine(3000, 50.0));
}

// "Bypass if pitch=0": at Pitch 600 the output fades from processed to dry
// in a second (a quarter second fast); another pitch fades back.  Volume 0
// silences the processed part, so the output shows the dry share alone.
TEST(PitchShifter, BypassFadeTiming) {
    struct fade_case {
        int mode;
        // First frame fully dry; then, after a pitch change, the first frame
        // whose dry share (4096 x (1 - mix)) truncates to 0.
        int to_dry, to_wet;
    };
    for (const fade_case& k : {fade_case{1, 44101, 44093}, {2, 11026, 11024}}) {
        SCOPED_TRACE(k.mode);
        fx::rig r(tembra_pitch_shifter);
        r.set(VOLUME, 0);
        r.set(BYPASS, k.mode);
        std::vector<int16_t> out = run(r, fx::constant(50000, 4096), 2);
        auto first = [&](int16_t v) { return int(std::find(out.begin(), out.end(), v) - out.begin()); };
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(first(4096), k.to_dry);
        EXPECT_TRUE(std::all_of(out.begin() + k.to_dry, out.end(), [](int16_t v) { return v == 4096; }));
        r.send(PITCH, 20000);
        out = run(r, fx::constant(50000, 4096), 2);
        EXPECT_EQ(first(0), k.to_wet);
    }
    // Set-up and clean jump straight to the bypass.
    fx::rig r(tembra_pitch_shifter);
    r.set(BYPASS, 1);
    r.cmd(TEMBRA_CMD_CLEAN);
    EXPECT_EQ(run(r, {10, 20, 30}), (std::vector<int16_t>{10, 20, 30}));
}

// Silent input without feedback plays the ring out for its length (32768
// frames at 44100 Hz) and then renders nothing; feedback keeps it going.
TEST(PitchShifter, SilentStateAfterTheRingLength) {
    fx::rig r(tembra_pitch_shifter);
    r.silence();
    EXPECT_EQ(r.render(0, 100), 0) << "fresh";
    r.input_both({1000});
    EXPECT_EQ(r.render(0, 1), 1);
    r.silence();
    int written = 0;
    while (r.render(0, 100) == 1) written += 100;
    EXPECT_EQ(written, 32800);
    EXPECT_EQ(r.render(0, 100), 0);
    r.set(FEEDBACK, 100);
    EXPECT_EQ(r.render(0, 100), 1);
}

TEST(PitchShifter, MonoModesRunOneChannel) {
    fx::rig r(tembra_pitch_shifter);
    r.set(MODE, LQ_MONO);
    r.input_both({1});
    r.render(0, 1);
    EXPECT_EQ(r.m()->out_channels, 1);
    r.set(MODE, HQ);
    r.render(0, 1);
    EXPECT_EQ(r.m()->out_channels, 2);
}

}  // namespace
