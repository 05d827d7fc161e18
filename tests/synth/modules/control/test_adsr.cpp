// ADSR: envelope stages, sustain modes, note policies, smooth restarts and
// the amplitude modulator modes.
#include <gtest/gtest.h>

#include "ctlrig.h"
#include "synth/modules/control/tembra_control.h"

namespace {

enum {
    VOLUME, ATTACK, DECAY, SUSTAIN_LEVEL, RELEASE, ATTACK_CURVE, DECAY_CURVE, RELEASE_CURVE, SUSTAIN, PEDAL, STATE,
    ON_NOTE_ON, ON_NOTE_OFF, MODE, SMOOTH,
};

// The wire value that gives `ms` on a 0..10000 scaled time controller.
int ms(int v) { return (v * 32768 + 9999) / 10000; }

struct Adsr : ::testing::Test {
    ctl::rig r{tembra_adsr};
    std::vector<intptr_t> results;
    // Renders `frames` frames in block-sized spans; output channel c.
    std::vector<int16_t> run(int frames, int c = 0) {
        std::vector<int16_t> v;
        results.clear();
        while (frames > 0) {
            const int n = std::min(frames, r.block());
            r.mark();
            const intptr_t res = r.render(0, n);
            results.push_back(res);
            const std::vector<int16_t> o = res == 0 ? std::vector<int16_t>(size_t(n), 0) : r.out(c, 0, n);
            v.insert(v.end(), o.begin(), o.end());
            frames -= n;
        }
        return v;
    }
    void on(int32_t id = 1) { r.event(TEMBRA_CMD_NOTE_ON, id, 0, 256, 15360); }
    void off(int32_t id = 1) { r.event(TEMBRA_CMD_NOTE_OFF, id, 0); }
};

TEST_F(Adsr, StagesTakeTheirTimes) {
    EXPECT_EQ(r.m()->out_channels, 1);  // generator: one channel
    on();
    const std::vector<int16_t> env = run(9000);
    struct {
        int frame, value;
    } cases[] = {{0, 0}, {1000, 929}, {2204, 2047}, {4409, 4095}, {4410, 4096},
                 {4411, 4095}, {6615, 3072}, {8820, 2048}, {8999, 2048}};
    for (auto c : cases) EXPECT_EQ(env[size_t(c.frame)], c.value) << c.frame;

    off();
    const std::vector<int16_t> rel = run(4411);
    EXPECT_EQ(rel[0], 2047);
    EXPECT_EQ(rel[4409], 0);
    EXPECT_EQ(results.back(), 1);
    run(10);
    EXPECT_EQ(results.back(), 0);  // ended: nothing rendered

    r.send(VOLUME, 0);
    on();
    run(100);
    EXPECT_EQ(results.back(), 2);  // runs, silent
}

TEST_F(Adsr, ZeroTimesAndSustainModes) {
    r.send(ATTACK, 0);
    r.send(DECAY, 0);
    on();
    std::vector<int16_t> env = run(3);
    EXPECT_EQ(env, (std::vector<int16_t>{2048, 2048, 2048}));  // full level, sustain after one frame

    struct {
        int sustain, pedal;
        bool note_held;
        int frame;     // after the start
        int value;
    } cases[] = {
        {0, 0, true, 9000, 0},       // off: released after the decay although held
        {1, 0, true, 9000, 2048},    // on: holds
        {1, 1, false, 9000, 2048},   // on, note released, pedal down: holds
        {2, 0, true, 9000, 165},     // repeat: a new attack after the release
        {2, 0, false, 9000, 0},      // repeat, note released: the release ends it
    };
    for (auto c : cases) {
        ctl::rig q{tembra_adsr};
        q.send(DECAY, 0);
        q.send(SUSTAIN, c.sustain);
        q.send(PEDAL, c.pedal);
        q.event(TEMBRA_CMD_NOTE_ON, 1, 0, 256);
        if (!c.note_held) q.event(TEMBRA_CMD_NOTE_OFF, 1, 0);
        std::vector<int16_t> v;
        for (int left = c.frame + 1; left > 0; left -= q.block()) {
            const int n = std::min(left, q.block());
            const intptr_t res = q.render(0, n);
            const std::vector<int16_t> o = res ? q.out(0, 0, n) : std::vector<int16_t>(size_t(n), 0);
            v.insert(v.end(), o.begin(), o.end());
        }
        EXPECT_EQ(v[size_t(c.frame)], c.value) << c.sustain << " " << c.pedal << " " << c.note_held;
    }
}

TEST_F(Adsr, NotePoliciesAndState) {
    // Start on first note, stop on last note: overlapping notes neither
    // restart nor stop the envelope.
    on(1);
    run(100);
    on(2);
    EXPECT_GT(run(1)[0], 50);  // not restarted
    off(1);
    EXPECT_EQ(r.get(STATE), 1);
    off(2);
    EXPECT_EQ(r.get(STATE), 0);

    // 16 held ids; the 17th is not stored but "start" still starts.
    r.event(TEMBRA_CMD_CLEAN, 0, 0);
    for (int id = 1; id <= 16; id++) on(id);
    r.send(ON_NOTE_ON, 2);
    on(17);
    EXPECT_EQ(r.get(STATE), 1);
    EXPECT_EQ(run(1)[0], 0);  // restarted from the beginning of the attack
    off(17);                  // unknown: still 16 held
    EXPECT_EQ(r.get(STATE), 1);
    r.send(ON_NOTE_OFF, 2);
    off(17);  // "stop" always stops
    EXPECT_EQ(r.get(STATE), 0);

    // All notes off does nothing with On NoteOFF = do nothing.
    r.send(ON_NOTE_OFF, 0);
    on(3);
    r.event(TEMBRA_CMD_ALL_NOTES_OFF, 0, 0);
    EXPECT_EQ(r.get(STATE), 1);

    // The State controller starts and stops; setting the gate's value again
    // restarts only a stopped envelope.
    r.event(TEMBRA_CMD_CLEAN, 0, 0);
    run(10);
    EXPECT_EQ(results.back(), 0);
    const uint16_t changes = tembra_change_counter(r.m());
    r.send(STATE, 1);  // equal to the gate (still 1), stopped: starts
    EXPECT_NE(tembra_change_counter(r.m()), changes);
    run(4411);
    EXPECT_EQ(results.back(), 1);
    r.send(STATE, 0);
    run(4411);
    run(1);
    EXPECT_EQ(results.back(), 0);
}

TEST_F(Adsr, SmoothRestartsAndVolume) {
    // Mode 1: the old level decays as a residue at twice the attack speed.
    r.send(SMOOTH, 1);
    r.send(DECAY, 0);
    on();
    run(5000);  // sustain 2048
    on();
    std::vector<int16_t> v = run(2300);
    EXPECT_EQ(v[0], int16_t(0 + ((int64_t(2048 * 8) * 32768 - 2 * 243478) >> 18)));
    EXPECT_EQ(v[1102], (1103 * 243478) >> 18);  // residue gone
    EXPECT_EQ(v[2204], 2047);
    EXPECT_EQ(v[2205], 2048);

    // Attack 0: the residue (twice a whole stage per frame) ends at once.
    r.send(ATTACK, 0);
    on();
    v = run(2);
    EXPECT_EQ(v, (std::vector<int16_t>{2048, 2048}));

    // Mode 2: the attack restarts from the old level.
    ctl::rig q{tembra_adsr};
    q.send(DECAY, 0);
    q.event(TEMBRA_CMD_NOTE_ON, 1, 0, 256);
    q.render(0, q.block());
    for (int i = 0; i < 6; i++) q.render(0, q.block());  // sustain 2048
    q.event(TEMBRA_CMD_NOTE_ON, 1, 0, 256);
    q.render(0, 1);
    EXPECT_NEAR(q.out(0, 0, 1)[0], 2048, 1);

    // Volume changes glide with the smoother (c = 32304 at 44100).
    ctl::rig w{tembra_adsr};
    w.send(ATTACK, 0);
    w.send(DECAY, 0);
    w.event(TEMBRA_CMD_NOTE_ON, 1, 0, 256);
    w.render(0, 10);
    w.send(VOLUME, 16384);
    w.render(0, 2);
    const int64_t s1 = (int64_t(16384) * 464 + int64_t(32768) * 32304) / 32768;
    EXPECT_EQ(w.out(0, 0, 1)[0], int16_t(2048 * s1 / 32768));
}

TEST_F(Adsr, ModulatorModesFollowTheModeAndSaturate) {
    struct {
        int mode, channels;
    } cases[] = {{1, 1}, {2, 2}, {0, 1}};
    for (auto c : cases) {
        r.send(MODE, c.mode);
        r.render(0, 1);
        EXPECT_EQ(r.m()->in_channels, c.channels) << c.mode;
        EXPECT_EQ(r.m()->out_channels, c.channels) << c.mode;
    }

    r.send(MODE, 2);
    r.send(ATTACK, 0);
    r.send(DECAY, 0);
    r.send(SMOOTH, 1);
    on();
    r.input(0, fx::constant(r.block(), 4096));
    r.input(1, fx::constant(r.block(), -2000));
    r.render(0, 8);
    EXPECT_EQ(r.out(0, 0, 1)[0], 2048);
    EXPECT_EQ(r.out(1, 0, 1)[0], -1000);
    // A restart with a residue lifts the envelope above full scale (up to
    // about 8191): a loud input saturates instead of wrapping.
    r.send(SUSTAIN_LEVEL, 32768);
    r.send(ATTACK, ms(100));
    r.send(ATTACK_CURVE, 6);  // rect: full at once
    r.input(0, fx::constant(r.block(), 32767));
    r.input(1, fx::constant(r.block(), -32768));
    on();
    r.render(0, 4);
    EXPECT_EQ(r.out(0, 0, 4), fx::constant(4, 32767));
    EXPECT_EQ(r.out(1, 0, 4), fx::constant(4, -32768));
}

}  // namespace
