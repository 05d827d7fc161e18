/*
 * Exercises the Delay both as an audio effect and as a delayer of note events. Audio tests send an
 * impulse through a rig and look for the frames and values at which it comes back, with expected
 * lengths computed separately by frames(). Event tests link a target module to the output, hand
 * notes to the Delay, render past their due time and collect what was sent on. Most tests write
 * the controllers before SETUP_FINISHED, so that set-up already sees the final unit and length.
 */
#include <gtest/gtest.h>

#include "engine/runtime/trealtime.h"
#include "fxrig.h"
#include "support/realtime_expect.h"
#include "support/testsupport.h"
#include "synth/modules/effects/tembra_effects.h"

namespace {

// Each name is a controller index, used for set, send and ctls[], so the order must match the
// module's controllers.
enum { DRY, WET, DELAY_L, DELAY_R, VOLUME_L, VOLUME_R, CHANNELS, INVERSE, UNIT, MULTIPLIER, FEEDBACK, NEGATIVE, ALLPASS };
// Values for the UNIT controller. frames() divides by unit - 3, so the three line units must stay
// 4, 5 and 6.
enum { U_SEC16384, U_MS, U_HZ, U_TICK, U_LINE, U_LINE2, U_LINE3, U_SEC44100, U_SEC48000, U_SAMPLE };
constexpr uint32_t k_old = 0x01090300;  // before the one-minute limit

// Feeds an impulse on both channels at frame 0 (Dry 0) and renders until
// channel c answers; returns the frame of the first non-zero output, or
// -1 when none appears within `limit` frames.
int64_t impulse_delay(fx::rig& r, int c, int64_t limit) {
    // With Dry above 0 the impulse itself would show at frame 0 and be taken for the answer.
    r.set(DRY, 0);
    std::vector<int16_t> imp(1, 4096);
    r.input_both(imp);
    // The limit is tested only between blocks, so the last block is searched to its end.
    for (int64_t done = 0; done < limit; done += r.block()) {
        r.render();
        std::vector<int16_t> o = r.out(c);
        for (size_t i = 0; i < o.size(); i++)
            if (o[i]) return done + int64_t(i);
        // The impulse must enter once only; without this the following blocks would not be fed
        // silence.
        r.silence();
    }
    return -1;
}

// Delay in frames by the documented unit formulas (before the limits).
int64_t frames(int unit, int64_t v, int64_t rate, int64_t tick, int64_t speed) {
    switch (unit) {
    // The rate is divided first and loses its remainder: at 44100, 44100 / 64 = 689, and a value
    // of 128 gives 88192 >> 8 = 344 frames.
    case U_SEC16384: return (v * (rate / 64)) >> 8;
    case U_MS: return rate * v / 1000;
    case U_HZ: return v ? rate / v : rate;
    case U_TICK: return int32_t(uint32_t((v * tick) >> 8));
    case U_LINE:
    case U_LINE2:
    // The length is cut to 32 bits before the division, so a very long line can turn negative
    // here.
    case U_LINE3: return int32_t(uint32_t((tick * speed * v) >> 8)) / (unit - 3);
    case U_SEC44100: return rate * v / 44100;
    case U_SEC48000: return rate * v / 48000;
    default: return v;
    }
}

TEST(Delay, DelayLengthPerUnitRateAndTempo) {
    struct delay_case {
        const char* what;
        int rate;
        uint32_t base;
        int bpm, speed;
        int unit, value, mult;
    };
    const delay_case cases[] = {
        {"sec/16384 default left", 44100, fx::k_new, 125, 6, U_SEC16384, 128, 1},
        {"sec/16384 at 48000", 48000, fx::k_new, 125, 6, U_SEC16384, 256, 2},
        {"ms", 44100, fx::k_new, 125, 6, U_MS, 100, 1},
        {"ms 0 is one frame", 44100, fx::k_new, 125, 6, U_MS, 0, 1},
        {"Hz", 44100, fx::k_new, 125, 6, U_HZ, 441, 1},
        {"Hz 0 is one second", 22050, fx::k_new, 125, 6, U_HZ, 0, 1},
        {"tick", 44100, fx::k_new, 125, 6, U_TICK, 10, 1},
        {"tick at 96000, 90 BPM", 96000, fx::k_new, 90, 4, U_TICK, 3, 1},
        {"line", 44100, fx::k_new, 125, 6, U_LINE, 1, 1},
        {"line/2", 44100, fx::k_new, 140, 3, U_LINE2, 1, 3},
        {"line/3", 48000, fx::k_new, 125, 6, U_LINE3, 2, 1},
        {"sec/44100 at 48000", 48000, fx::k_new, 125, 6, U_SEC44100, 441, 1},
        {"sec/48000 at 44100", 44100, fx::k_new, 125, 6, U_SEC48000, 4800, 1},
        {"sample times 15", 44100, fx::k_new, 125, 6, U_SAMPLE, 7, 15},
        {"multiplier 0 is one frame", 44100, fx::k_new, 125, 6, U_SAMPLE, 100, 0},
        {"ms 4000 x 15: one minute", 8000, fx::k_new, 125, 6, U_MS, 4000, 15},
        {"ms 4000 x 15: four seconds before 2.0", 8000, k_old, 125, 6, U_MS, 4000, 15},
        // 64-bit line length whose low 32 bits read negative
        {"line length wrapping negative", 44100, fx::k_new, 1, 80, U_LINE, 256, 1},
    };
    for (const delay_case& k : cases) {
        SCOPED_TRACE(k.what);
        fx::rig r(tembra_delay, k.rate, k.base, false);
        r.tempo(k.bpm, k.speed);
        r.set(UNIT, k.unit);
        r.set(DELAY_L, k.value);
        r.set(DELAY_R, k.value);
        r.send(MULTIPLIER, k.mult);
        r.cmd(TEMBRA_CMD_SETUP_FINISHED);
        // Length of a tick in frames with 8 fraction bits. At 44100 and 125 BPM it is 225792,
        // which is 882 frames, so 10 ticks last 8820.
        const int64_t tick = int64_t(k.rate) * 60 * 256 / k.bpm / 24;
        const int64_t max = int64_t(k.rate) * (k.base >= 0x02000000 ? 60 : 4);
        // The multiplier acts before the limits. The wrapping case has a tick of 28224000; times
        // speed 80 that is 2257920000, which reads as a negative 32-bit number and ends up as 1
        // frame.
        const int64_t want = std::clamp<int64_t>(frames(k.unit, k.value, k.rate, tick, k.speed) * k.mult, 1, max);
        // The two extra blocks leave room for a late answer to be reported as a wrong number; a
        // later one still gives -1.
        EXPECT_EQ(impulse_delay(r, 1, want + 2 * r.block()), want);
    }
}

TEST(Delay, DefaultsAndRightChannel) {
    fx::rig r(tembra_delay);
    EXPECT_EQ(impulse_delay(r, 0, 2000), 344);
    fx::rig r2(tembra_delay);
    // The right channel answers later than the left: 430 frames is what a value of 160 gives in
    // this unit, 160 x 689 >> 8.
    EXPECT_EQ(impulse_delay(r2, 1, 2000), 430);
}

TEST(Delay, ControllerRangeFollowsTheUnit) {
    const std::pair<int, int> cases[] = {{U_SEC16384, 256}, {U_MS, 4000}, {U_HZ, 8192}, {U_TICK, 256},
                                         {U_LINE3, 256},    {U_SEC44100, 32768}, {U_SAMPLE, 32768}};
    for (auto [unit, max] : cases) {
        SCOPED_TRACE(unit);
        fx::rig r(tembra_delay);
        r.send(UNIT, unit);
        EXPECT_EQ(r.m()->ctls[DELAY_L].max, max);
        EXPECT_EQ(r.m()->ctls[DELAY_R].max, max);
        // With this older base the maximum has to stay 256 whatever the unit.
        fx::rig old(tembra_delay, 44100, 0x01090201);
        old.send(UNIT, unit);
        EXPECT_EQ(old.m()->ctls[DELAY_L].max, 256);
    }
}

// Impulse responses (4096 at frame 0, Delay 10 samples, Dry 0 unless set).
TEST(Delay, ImpulseResponses) {
    // One set of controllers with the samples expected from it. Frames that are not listed are not
    // checked, and an empty list skips that channel. The all-pass row has g = 16384 / 32768 = 1/2:
    // -g x 4096 = -2048 at once, (1 - g x g) x 4096 = 3072 after one delay, then half of that,
    // 1536.
    struct ir_case {
        const char* what;
        std::vector<std::pair<int, int32_t>> ctls;
        std::vector<std::pair<int, int16_t>> left, right;  // (frame, value) at frames 0, 10, 20, 30
    };
    const ir_case cases[] = {
        {"plain", {}, {{0, 0}, {10, 4096}, {20, 0}}, {{10, 4096}}},
        {"feedback half", {{FEEDBACK, 16384}}, {{10, 4096}, {20, 2048}, {30, 1024}}, {{20, 2048}}},
        {"negative feedback", {{FEEDBACK, 16384}, {NEGATIVE, 1}}, {{10, 4096}, {20, -2048}, {30, 1024}}, {}},
        {"inverse", {{INVERSE, 1}}, {{10, -4096}}, {{10, -4096}}},
        {"inverse with feedback", {{INVERSE, 1}, {FEEDBACK, 16384}}, {{10, -4096}, {20, 2048}}, {}},
        {"all-pass", {{FEEDBACK, 16384}, {ALLPASS, 1}}, {{0, -2048}, {10, 3072}, {20, 1536}}, {}},
        {"volume right half", {{VOLUME_R, 128}}, {{10, 4096}}, {{10, 2048}}},
        {"wet 0 without feedback", {{WET, 0}}, {{10, 0}}, {{10, 0}}},
        {"wet 512 wraps nothing at 4096", {{WET, 512}}, {{10, 8192}}, {}},
        {"dry half", {{DRY, 128}}, {{0, 2048}, {10, 4096}}, {}},
        {"dry unity", {{DRY, 256}}, {{0, 4096}, {10, 4096}}, {}},
    };
    for (const ir_case& k : cases) {
        SCOPED_TRACE(k.what);
        fx::rig r(tembra_delay, 44100, fx::k_new, false);
        r.set(UNIT, U_SAMPLE);
        r.set(DELAY_L, 10);
        r.set(DELAY_R, 10);
        r.set(DRY, 0);
        // Applied last, so a row can replace the Dry 0 set above, as the two dry rows do.
        for (auto [c, v] : k.ctls) r.set(c, v);
        r.cmd(TEMBRA_CMD_SETUP_FINISHED);
        r.input_both({4096});
        ASSERT_EQ(r.render(0, 40), 1);
        for (auto [f, v] : k.left) EXPECT_EQ(r.out(0)[size_t(f)], v) << "left frame " << f;
        for (auto [f, v] : k.right) EXPECT_EQ(r.out(1)[size_t(f)], v) << "right frame " << f;
    }
}

TEST(Delay, SilentTailLastsOneLineThenStops) {
    fx::rig r(tembra_delay);  // line of 689 frames
    // The tail is counted from the spans after this one. The seventh silent span starts at 600,
    // still below 689, and brings the count to 700, so the eighth returns 0.
    r.input_both({100});
    ASSERT_EQ(r.render(0, 100), 1);
    r.silence();
    int written = 0;
    while (r.render(0, 100) == 1) written += 100;
    EXPECT_EQ(written, 700);  // the count passes 689 after 7 spans
    // Feedback on a line of zeros has nothing to repeat.
    r.set(FEEDBACK, 1);
    EXPECT_EQ(r.render(0, 100), 0);
}

// A module linked to the Delay's output, with its own relative note and finetune.
int add_target(fx::rig& r, int relative_note, int finetune) {
    int t = tembra_add_module(-1, tembra_default_handler, nullptr, 0, 0, 0, 0, 125, 6, r.net);
    tembra_get_module(t, r.net)->relative_note = relative_note;
    tembra_get_module(t, r.net)->finetune = finetune;
    // The link is entered from both ends, hence two calls with the modules swapped.
    tembra_add_link(1, t, r.slot, -1, r.net);
    tembra_add_link(0, r.slot, t, -1, r.net);
    return t;
}

tembra_event note(int pitch, int velocity, int id = 5, uint32_t command = TEMBRA_CMD_NOTE_ON) {
    // The braces zero the fields not set below, among them offset, so a note starts at the
    // beginning of the span.
    tembra_event e{};
    e.command = command;
    e.id = id;
    e.pitch = pitch;
    e.arg2 = uint16_t(velocity);
    return e;
}

// The id expected on a passed-on note, where m is the slot of the Delay. For id 5 and m = 1: 5 +
// 32 = 37, the second term makes it 4133, and the last flips bit 27, giving 134221861.
int32_t remap(int32_t id, uint32_t m) {
    return int32_t((uint32_t(id) + 32 * m) ^ ((m & 15) << 12) ^ (m << (26 + (m & 3))));
}

TEST(Delay, NotesArriveDelayedWithTargetCorrection) {
    fx::rig r(tembra_delay, 44100, fx::k_new, false);
    r.set(UNIT, U_SAMPLE);
    // Only the left delay is set in the note tests, and the expected times follow from it.
    r.set(DELAY_L, 250);
    r.set(WET, 128);
    r.cmd(TEMBRA_CMD_SETUP_FINISHED);
    const int t = add_target(r, 2, 30);
    r.silence();
    r.render(0, 100);  // time 100
    tembra_event e = note(0x3000, 200);
    tembra_handle_event(r.slot, &e, r.net);
    // Reading the sent events also empties the list, so this drops whatever was collected before
    // the span under test.
    r.sent();
    r.render(0, 200);  // time 300: due at 350, not yet
    EXPECT_TRUE(r.sent().empty());
    r.render(64, 100);  // time 400
    std::vector<tembra_event> got = r.sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].command, uint32_t(TEMBRA_CMD_NOTE_ON));
    // The span covers times 300 to 400 and is written from offset 64. The note is due at 350, 50
    // frames in, so it lands at 114.
    EXPECT_EQ(got[0].offset, 64 + 50);
    // The target's own tuning is taken off: 2 relative notes at 256 pitch units each, and 30 of
    // finetune.
    EXPECT_EQ(got[0].pitch, 0x3000 - 512 - 30);
    EXPECT_EQ(got[0].id, remap(5, uint32_t(r.slot)));
    // Wet 128 is half gain, so velocity 200 arrives as 100.
    EXPECT_EQ(got[0].arg2, 200 * 256 * (128 * 256 / 256) / 65536);
    EXPECT_EQ(r.m()->out_links[0], t);  // the only output link
}

// Collects the velocities of one note and its repeats in the order sent. Repeats fall every 30
// frames and a span is 100 frames, so one span holds three (30, 60, 90) and three spans hold nine,
// the one due at 300 being just outside.
std::vector<int> repeat_velocities(uint32_t base, int feedback, int spans, int velocity = 256, int wet = 256) {
    fx::rig r(tembra_delay, 44100, base, false);
    r.set(WET, wet);
    r.set(UNIT, U_SAMPLE);
    r.set(DELAY_L, 30);
    r.set(FEEDBACK, feedback);
    r.cmd(TEMBRA_CMD_SETUP_FINISHED);
    add_target(r, 0, 0);
    tembra_event e = note(0x3000, velocity);
    tembra_handle_event(r.slot, &e, r.net);
    r.silence();
    std::vector<int> v;
    for (int i = 0; i < spans; i++) {
        r.render(0, 100);
        for (const tembra_event& s : r.sent()) v.push_back(s.arg2);
    }
    return v;
}

TEST(Delay, FeedbackRepeatsNotesQuieterEachTime) {
    // The repeat with velocity 0 is still sent and is the last one, although 20 spans have room
    // for 66.
    EXPECT_EQ(repeat_velocities(k_old, 16384, 20), (std::vector<int>{256, 128, 64, 32, 16, 8, 4, 2, 1, 0}));
    EXPECT_EQ(repeat_velocities(k_old, 0, 20), (std::vector<int>{256}));
    std::vector<int> forever = repeat_velocities(k_old, 32768, 20);
    EXPECT_EQ(forever.size(), size_t(20 * 100 / 30));
    for (int v : forever) EXPECT_EQ(v, 256);
    // From 2.0: velocity x repeat volume x wet gain, at most 256.
    EXPECT_EQ(repeat_velocities(fx::k_new, 16384, 3, 200, 512), (std::vector<int>{256, 200, 100, 50, 25, 12, 6, 3, 1}));
    // The older base ignores the wet gain of 2. In the newer one above, 200 x 2 = 400 is capped at
    // 256, yet the next repeat is 200 x 1/2 x 2 = 200, so the cap does not feed back.
    EXPECT_EQ(repeat_velocities(k_old, 16384, 1, 200, 512), (std::vector<int>{200, 100, 50}));
}

// Full feedback: every delivery re-queues its note into the ring it is
// being read from, in order; the ring is made at set-up, and what finds it
// full is dropped and counted with the network's lost events.
TEST(Delay, RingKeepsOrderAndCountsWhatItCannotHold) {
    fx::rig r(tembra_delay, 44100, fx::k_new, false);
    r.set(UNIT, U_SAMPLE);
    r.set(DELAY_L, 10);
    r.set(FEEDBACK, 32768);
    r.cmd(TEMBRA_CMD_SETUP_FINISHED);
    add_target(r, 0, 0);
    for (int i = 0; i < 70; i++) {
        tembra_event e = note(i, 100, i);
        tembra_handle_event(r.slot, &e, r.net);
    }
    r.silence();
    // Twenty frames hold the deliveries due at 10 but not their repeats due at 20, which come in
    // the next span of 10.
    r.render(0, 20);
    std::vector<tembra_event> got = r.sent();
    ASSERT_EQ(got.size(), 70u);
    for (int i = 0; i < 70; i++) EXPECT_EQ(got[size_t(i)].pitch, i);
    r.render(0, 10);
    got = r.sent();
    ASSERT_EQ(got.size(), 70u);
    for (int i = 0; i < 70; i++) EXPECT_EQ(got[size_t(i)].pitch, i);

    // The 70 repeating notes still occupy the ring, so only 4025 of the 5000 new ones fit and 975
    // are lost. The counter is compared with its earlier value because it belongs to the whole
    // network.
    const uint32_t lost = r.net->events_lost;
    for (int i = 0; i < 5000; i++) {
        tembra_event e = note(i, 100, i);
        tembra_handle_event(r.slot, &e, r.net);
    }
    EXPECT_EQ(r.net->events_lost - lost, 70u + 5000u - 4095u) << "the ring holds 4095";
}

// A delay longer than the lines made at set-up (a second) asked for on a
// sound thread: the worker grows the lines, and once the render has taken
// them the full delay sounds; the render itself allocates nothing.
TEST(Delay, LongerLinesComeFromTheWorkerOnASoundThread) {
    fx::rig r(tembra_delay);
    r.set(DELAY_L, 3000);
    r.set(DELAY_R, 3000);
    r.send(UNIT, U_MS);
    trealtime_reset_counts();
    int64_t got = -1;
    // Played again until the worker, in its own time, has grown them.
    testsupport::wait_until([&] {
        // Each attempt starts clean, so an impulse left over from a shorter attempt cannot answer
        // for this one. It is sent before the thread is marked, leaving only the playing inside
        // the mark.
        r.cmd(TEMBRA_CMD_CLEAN);
        trealtime_mark(true);
        got = impulse_delay(r, 0, 4 * 44100);
        trealtime_mark(false);
        return got == 3 * 44100;
    });
    EXPECT_EQ(got, 3 * 44100);
    testsupport::expect_realtime_clean(trealtime_get_counts());
}

TEST(Delay, MuteDropsAndBypassPassesEvents) {
    fx::rig r(tembra_delay, 44100, fx::k_new, false);
    r.set(UNIT, U_SAMPLE);
    r.set(DELAY_L, 10);
    r.cmd(TEMBRA_CMD_SETUP_FINISHED);
    add_target(r, 1, 0);
    tembra_event e = note(0x1000, 100);
    tembra_handle_event(r.slot, &e, r.net);
    // The note falls due at frame 10 while the module is silenced. Nothing may come out after the
    // mute is lifted either, so it is dropped and not held back.
    r.m()->render_state |= TEMBRA_RS_SILENCED;
    r.silence();
    r.render(0, 50);
    r.m()->render_state = 0;
    r.render(0, 50);
    EXPECT_TRUE(r.sent().empty());

    r.m()->render_state |= TEMBRA_RS_BYPASSED;
    // No render follows: a bypassed Delay passes the note on within this call. The id is still
    // remapped, but the target's relative note of 1 is not taken off the pitch.
    tembra_handle_event(r.slot, &e, r.net);
    std::vector<tembra_event> got = r.sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, remap(5, uint32_t(r.slot)));
    EXPECT_EQ(got[0].pitch, 0x1000);  // passed as it came
}

}  // namespace
