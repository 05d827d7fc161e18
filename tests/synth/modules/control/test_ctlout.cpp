// The shared base of the control modules: step clock, destinations,
// held-note table and the note a module plays on its outputs.
#include <gtest/gtest.h>

#include "ctlrig.h"
#include "synth/modules/control/tembra_ctlout.h"
#include "synth/project/zintra_record.h"

namespace {

// Collects the frames at which the step clock fires in one span of n frames beginning at start.
// The phase is read and written through the pointer, so a caller can pass it on to the next span.
std::vector<int> steps(int32_t* phase, int32_t interval, int start, int n) {
    std::vector<int> v;
    tembra_step_run(phase, interval, start, n, [&](int f) { v.push_back(f); });
    return v;
}

TEST(StepClock, IntervalAndStepFrames) {
    // The interval is in 1/256 frames: 44100 x 256 / 150 = 75264, which is 294 frames. Zero steps,
    // and rates whose quotient rounds down to 0, both give 1, so the interval doesn't become zero.
    struct {
        int rate, steps;
        int32_t interval;
    } cases[] = {{44100, 150, 75264}, {44100, 32768, 344}, {48000, 0, 1}, {8000, 32768, 62}, {1, 32768, 1}};
    for (auto c : cases) EXPECT_EQ(tembra_step_interval(c.rate, c.steps), c.interval) << c.rate << " " << c.steps;

    int32_t phase = 0;
    // Each frame adds 256 to the phase before the comparison, so an interval of 294 frames fires
    // on frame 293, the 294th, and again on 587.
    EXPECT_EQ(steps(&phase, 75264, 0, 600), (std::vector<int>{293, 587}));
    // Faster than the sample rate: one step a frame, never more.
    phase = 0;
    EXPECT_EQ(steps(&phase, 62, 10, 4), (std::vector<int>{10, 11, 12, 13}));
    // A step due on a span's first frame is sent at the span start.
    phase = 75264 - 100;
    EXPECT_EQ(steps(&phase, 75264, 40, 5), (std::vector<int>{40}));
    // An interval that shrank below the carried phase steps at once.
    phase = 5000;
    EXPECT_EQ(steps(&phase, 1000, 7, 1), (std::vector<int>{7}));
}

TEST(StepClock, PhaseCarriesAcrossSpans) {
    // 97 steps give 116387 / 256, about 454.6 frames, so a step leaves a fraction behind. Losing
    // that remainder at a span border would shift the later steps.
    const int32_t interval = tembra_step_interval(44100, 97);
    int32_t one = 0, split = 0;
    const std::vector<int> whole = steps(&one, interval, 0, 5000);
    std::vector<int> pieces;
    int pos = 0;
    for (int len : {1, 63, 500, 17, 2000, 419, 2000}) {
        // Reported frames count from the span's start offset. Taking off pos % 1024 and adding pos
        // turns them into positions in the whole run; the lengths add up to the same 5000 frames.
        for (int f : steps(&split, interval, pos % 1024, len)) pieces.push_back(f - pos % 1024 + pos);
        pos += len;
    }
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(split, one);
}

TEST(CtlOut, DestinationsSkipEmptyAndRemovedSlots) {
    ctl::rig r(tembra_default_handler);
    const int a = r.target(), b = r.target(), c = r.target();
    tembra_module* m = r.m();
    // Wipes the links the rig made, so that the three slots filled by hand below are the only
    // destinations.
    for (uint32_t i = 0; i < m->out_link_count; i++) m->out_links[i] = -1;
    ASSERT_GE(m->out_link_count, 3u);
    m->out_links[1] = a;
    tembra_remove_module(b, r.net);
    m->out_links[0] = b;  // points at the removed module
    m->out_links[2] = c;
    EXPECT_EQ(tembra_ctl_dest(m, 0, r.net), -1);
    EXPECT_EQ(tembra_ctl_dest(m, 1, r.net), a);
    EXPECT_EQ(tembra_ctl_dest(m, 2, r.net), c);
    EXPECT_EQ(tembra_ctl_dest(m, m->out_link_count, r.net), -1);
    m->out_links[1] = -1;  // an emptied slot
    // The search passes slot 0, whose module is gone, and slot 1, now empty, and lands on slot 2.
    EXPECT_EQ(tembra_ctl_first_dest(m, r.net), c);

    tembra_event ev;
    tembra_ctl_event_init(&ev);
    tembra_ctl_send(c, 0, 500, 3, 0, &ev, r.net);  // code 0: nothing
    // The code is one more than the controller index, which leaves 0 free to mean no controller: 6
    // reaches controller 5. The value 40000 is limited to 32768.
    tembra_ctl_send(c, 6, 40000, 9, 77, &ev, r.net);
    const auto got = r.got(c);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].command, TEMBRA_CMD_CTL);
    EXPECT_EQ(got[0].arg1, 5);
    EXPECT_EQ(got[0].arg2, 32768);
    EXPECT_EQ(got[0].offset, 9);
    EXPECT_EQ(got[0].id, 77);
}

// ------------------------------------------------------------ held notes

struct held_step {
    char op;  // 'n' on, 'c' change, 'f' off, 'a' all off
    int32_t id, value;
    int result;
    int32_t current_value;  // checked when a note is held
};

// Plays the rows in order on one table, so a row's expected result depends on those before it. The
// current value is compared only while a note is held, as an empty table has no current note.
// Clearing gives no result of its own, so REPORT stands in for it.
void run(tembra_held_notes& t, const std::vector<held_step>& seq) {
    int i = 0;
    for (const held_step& s : seq) {
        int res = 0;
        switch (s.op) {
        case 'n': res = tembra_held_on(&t, s.id, s.value); break;
        case 'c': res = tembra_held_change(&t, s.id, s.value); break;
        case 'f': res = tembra_held_off(&t, s.id); break;
        default: tembra_held_clear(&t); res = TEMBRA_HELD_REPORT; break;
        }
        EXPECT_EQ(res, s.result) << "step " << i;
        if (tembra_held_any(&t)) {
            EXPECT_EQ(tembra_held_value(&t), s.current_value) << "step " << i;
        }
        i++;
    }
}

TEST(HeldNotes, ReportsTheLatestHeldNote) {
    constexpr int R = TEMBRA_HELD_REPORT, Q = TEMBRA_HELD_QUIET, I = TEMBRA_HELD_IGNORED;
    tembra_held_notes t;
    tembra_held_init(&t);
    // Releasing an unknown voice is ignored on an empty table but quiet while others are held.
    // When voice 3 goes, voice 2 has already been released, so voice 1 becomes current with the
    // 111 stored while it was in the background.
    run(t, {
               {'f', 1, 0, I, 0},
               {'c', 1, 5, I, 0},
               {'n', 1, 100, R, 100},
               {'n', 2, 200, R, 200},
               {'n', 3, 300, R, 300},
               {'c', 1, 111, Q, 300},  // stored, not reported
               {'f', 2, 0, Q, 300},    // the third stays current
               {'f', 9, 0, Q, 300},    // unknown voice
               {'c', 3, 333, R, 333},
               {'f', 3, 0, R, 111},    // the first again, with its new value
               {'n', 1, 150, R, 150},  // re-trigger
               {'n', 4, 400, R, 400},
               {'f', 4, 0, R, 150},
               {'f', 1, 0, R, 150},    // table empty: reported
           });
    EXPECT_FALSE(tembra_held_any(&t));
}

TEST(HeldNotes, RetriggerMovesToANewAgeAndFullTableOverwrites) {
    tembra_held_notes t;
    tembra_held_init(&t);
    tembra_held_on(&t, 1, 10);
    tembra_held_on(&t, 2, 20);
    // A re-trigger doesn't reuse the voice's slot: it takes a fresh one and so becomes the newest
    // note. Releasing it then falls back to voice 2 and its value 20.
    tembra_held_on(&t, 1, 11);  // slot 0 freed, slot 2 taken
    EXPECT_EQ(t.current, 2);
    EXPECT_EQ(t.slots[0].id, -1);
    EXPECT_EQ(tembra_held_off(&t, 1), TEMBRA_HELD_REPORT);
    EXPECT_EQ(tembra_held_value(&t), 20);

    tembra_held_init(&t);
    // Sixteen notes fill the slots 0 to 15, and rot is left at the last one used. The next note
    // wraps round to slot 0 and replaces voice 100, the oldest.
    for (int i = 0; i < 16; i++) tembra_held_on(&t, 100 + i, i);
    EXPECT_EQ(t.rot, 15);
    tembra_held_on(&t, 200, 99);  // (15 + 1) mod 16
    EXPECT_EQ(t.current, 0);
    EXPECT_EQ(t.slots[0].id, 200);
    EXPECT_EQ(t.rot, 0);
    tembra_held_on(&t, 201, 98);
    EXPECT_EQ(t.current, 1);

    tembra_held_clear(&t);
    EXPECT_EQ(t.mask, 0u);
    EXPECT_EQ(t.ages, 0);
    EXPECT_EQ(t.rot, 1);  // stays
}

// ----------------------------------------------------------- note output

constexpr tembra_note_out_type k_c2n = {0xFFFD0000u, ZINTRA_REC_CTL2NOTE};

// The note output and its state value live as long as the fixture, so consecutive sends in a test
// act on the same sounding note.
struct NoteOut : ::testing::Test {
    ctl::rig r{tembra_default_handler};
    tembra_note_out o;
    int32_t state = 0;
    void SetUp() override { tembra_note_out_init(&o); }
    void send(int kind, int pitch, int offset = 0, int velocity = 256, bool rec = true) {
        tembra_note_out_send(k_c2n, &o, &state, velocity, rec, r.slot, r.net, offset, kind, pitch);
    }
};

TEST_F(NoteOut, SendsToEveryTargetWithItsPitchCorrection) {
    send(TEMBRA_NOTE_VELOCITY, 100);  // no links: nothing, no crash
    // The second target is tuned by 2 semitones and 10 fine steps, so its pitches are lower by 2 x
    // 256 + 10 = 522: 15360 arrives as 14838.
    const int a = r.target(), b = r.target(2, 10);
    send(TEMBRA_NOTE_ON, 15360, 5, 200);
    EXPECT_EQ(state, 1);
    send(TEMBRA_NOTE_PITCH, 15000, 6, 200);
    send(TEMBRA_NOTE_VELOCITY, 15000, 7, 90);
    send(TEMBRA_NOTE_OFF, 15000, 8, 90);
    EXPECT_EQ(state, 0);
    send(TEMBRA_NOTE_VELOCITY, 15000, 9, 40);  // sent with no note on; pitch field untouched
    // Commands 16, 17, 18 and 21 are on, pitch, velocity and off. Velocity events carry no pitch,
    // so both targets see 0 there and no tuning is applied.
    struct want {
        uint32_t cmd;
        int offset, vel;
        int32_t pitch_a, pitch_b;
    } w[] = {{16, 5, 200, 15360, 15360 - 512 - 10},
             {17, 6, 200, 15000, 15000 - 512 - 10},
             {18, 7, 90, 0, 0},
             {21, 8, 90, 15000, 15000 - 512 - 10},
             {18, 9, 40, 0, 0}};
    const auto ga = r.got(a), gb = r.got(b);
    ASSERT_EQ(ga.size(), std::size(w));
    ASSERT_EQ(gb.size(), std::size(w));
    for (size_t i = 0; i < std::size(w); i++) {
        EXPECT_EQ(ga[i].command, w[i].cmd) << i;
        EXPECT_EQ(ga[i].offset, w[i].offset) << i;
        EXPECT_EQ(ga[i].arg2, w[i].vel) << i;
        EXPECT_EQ(ga[i].id, int32_t(0xFFFD0000u | uint32_t(r.slot))) << i;
        EXPECT_EQ(ga[i].pitch, w[i].pitch_a) << i;
        EXPECT_EQ(gb[i].pitch, w[i].pitch_b) << i;
    }
}

TEST_F(NoteOut, RecordsOneEntryPerTarget) {
    const int a = r.target();
    r.recording();
    send(TEMBRA_NOTE_ON, 15360, 0, 256, false);  // switch off: nothing recorded
    EXPECT_TRUE(r.recorded().empty());
    send(TEMBRA_NOTE_ON, 15360);
    send(TEMBRA_NOTE_PITCH, 200, 0, 51);
    send(TEMBRA_NOTE_OFF, 200);
    const uint8_t t = uint8_t(a);
    // 15360 is 120 x 128, written as 0x80, 0x78, and 200 is 128 + 72, written as 0xC8, 0x01.
    // Velocities are halved and rounded down, 51 to 25. The note off holds just its kind and the
    // voice number.
    EXPECT_EQ(r.recorded(), (std::vector<uint8_t>{0, 34, 0x80, 0x78, 128, t, 0,  //
                                                  0, 35, 0xC8, 0x01, 25, t, 0,   //
                                                  0, 33, 0}));
    // Negative pitches are written as their 32-bit pattern.
    send(TEMBRA_NOTE_PITCH, -1);
    // All 32 bits are set, which takes four full groups of 7 bits and a last one with the
    // remaining 4, 0x0F. Earlier entries are absent because recorded hands out only what came
    // since its last call.
    EXPECT_EQ(r.recorded(), (std::vector<uint8_t>{0, 35, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 128, t, 0}));
}

TEST_F(NoteOut, VoiceNumbersFollowTheTake) {
    const int a = r.target(), b = r.target();
    r.recording();
    // A reference to the counter inside the engine, so the later checks see it move. One number is
    // taken per target: from 3, target a gets 3, b gets 4, and the counter stands at 5.
    int32_t& next = r.engine->rec.streams[ZINTRA_REC_CTL2NOTE].tracks;
    next = 3;
    send(TEMBRA_NOTE_ON, 1);
    send(TEMBRA_NOTE_OFF, 1);
    EXPECT_EQ(next, 5);
    EXPECT_EQ(r.recorded(),
              (std::vector<uint8_t>{0, 34, 1, 128, uint8_t(a), 3, 0, 34, 1, 128, uint8_t(b), 4, 0, 33, 3, 0, 33, 4}));
    // Changing the take makes the next note draw new numbers, 5 and 6, while the counter runs on.
    // Pitch 1 fits one byte, so an entry has 6 bytes and the voice numbers sit at 5 and 11.
    r.engine->rec.take = 1;  // a new recording
    send(TEMBRA_NOTE_ON, 1);
    EXPECT_EQ(next, 7);
    const auto b2 = r.recorded();
    ASSERT_EQ(b2.size(), 12u);
    EXPECT_EQ(b2[5], 5);
    EXPECT_EQ(b2[11], 6);

    // No room: still sent, not recorded, the numbers still advance.
    std::vector<uint8_t> fill(ZINTRA_REC_MAX_WAITING + 1);
    // One byte more than the permitted backlog is left unread in the ring, so the next entries are
    // turned away. Only this filler may be read back afterwards.
    tring_buf_write(r.engine->record_ring, fill.data(), uint32_t(fill.size()));
    r.engine->rec.take = 2;
    const size_t before = r.got(a).size();
    send(TEMBRA_NOTE_ON, 1);
    EXPECT_EQ(r.got(a).size(), before + 1);
    EXPECT_EQ(r.recorded().size(), fill.size());
    EXPECT_EQ(next, 9);
}

}  // namespace
