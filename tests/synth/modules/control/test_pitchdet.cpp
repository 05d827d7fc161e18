// Pitch Detector: tones in, one note out on the linked modules.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "ctlrig.h"
#include "synth/modules/control/tembra_control.h"

namespace {

enum {
    ALGORITHM, THRESHOLD, GAIN, MICROTONES, FINETUNE, LP_FREQ, LP_ROLLOFF, ARATE, BUFFER, OVERLAP, SENSITIVITY,
    RECORD,
};

// Note value of a frequency: 256 per semitone, 0 at 16.333984375 Hz.
double note_of(double f) { return std::log2(f / 16.333984375) * 3072.0; }

struct ev {
    uint32_t command;
    int offset;
    int32_t pitch;
    int velocity;
    bool operator==(const ev&) const = default;
};

// A Pitch Detector with one target and a sine source.
struct tone_rig : ctl::rig {
    tone_rig() : ctl::rig(tembra_pitch_detector) {}
    int t = target();
    double phase = 0.0;

    int harmonics = 1;
    // One block of a tone at frequency f: harmonics 1..`harmonics` at
    // amplitudes a/k (4096 = full scale); a = 0 is a silent block.
    intptr_t block(double f, double a) {
        if (a == 0.0) {
            silence();
        } else {
            std::vector<int16_t> s(static_cast<size_t>(ctl::rig::block()));
            for (int16_t& x : s) {
                double v = 0.0;
                for (int k = 1; k <= harmonics; k++) v += a / k * std::sin(k * phase);
                x = int16_t(std::lround(v));
                phase += 2.0 * std::numbers::pi * f / net->rate;
            }
            input(0, s);
        }
        return render();
    }
    // One block of a square wave of `period` frames (low half first).
    intptr_t square(int period, int a) {
        std::vector<int16_t> s(static_cast<size_t>(ctl::rig::block()));
        for (int16_t& x : s) x = int16_t(frame++ % period < period / 2 ? -a : a);
        input(0, s);
        return render();
    }
    int64_t frame = 0;
    std::vector<ev> events() {
        std::vector<ev> v;
        for (const tembra_event& e : got(t)) v.push_back({e.command, e.offset, e.pitch, e.arg2});
        tembra_render_end(net);
        return v;
    }
    // Plays a tone for `blocks` blocks and returns the note value the
    // receiver was last told (or -1e9 when no note was sent).
    double detect(double f, int blocks, double a = 8000.0) {
        double note = -1e9;
        for (int i = 0; i < blocks; i++) {
            block(f, a);
            for (const ev& e : events())
                if (e.command == TEMBRA_CMD_NOTE_ON || e.command == TEMBRA_CMD_PITCH) note = 30720 - e.pitch;
        }
        return note;
    }
};

struct PitchDet : ::testing::Test {
    tone_rig r;
};

TEST_F(PitchDet, FrequencyToNoteValue) {
    struct {
        int microtones, finetune, module_finetune, relative_note;
        float freq;
        int32_t note;
    } cases[] = {
        {1, 256, 0, 0, 440.0f, 57 * 256 + 4},
        {0, 256, 0, 0, 440.0f, 57 * 256},
        {1, 266, 0, 0, 440.0f, 57 * 256 - 6},
        {1, 256, 7, 2, 440.0f, 59 * 256 + 4 + 7},
        {1, 256, 0, 0, 16.333984375f, 0},
        {0, 256, 0, 0, 8.0f, -3072},  // below C0: still the nearest semitone
    };
    for (auto c : cases) {
        r.set(MICROTONES, c.microtones);
        r.set(FINETUNE, c.finetune);
        r.m()->finetune = c.module_finetune;
        r.m()->relative_note = c.relative_note;
        EXPECT_EQ(pitch_detector_freq_to_note(r.m(), c.freq), c.note) << c.freq << " " << c.finetune;
    }
}

TEST(PitchDetTones, EveryAlgorithmFindsATone) {
    // Within two cents (about 5 units; the receiver hears of a change only
    // when the value moves to another group of 4); the cepstral peak is
    // coarser (about 6 cents).
    struct {
        int algorithm, rate, buffer;
        double freq, tolerance;
    } cases[] = {
        {0, 0, 2, 440.0, 6}, {0, 0, 2, 110.0, 6}, {1, 0, 2, 440.0, 6},  {1, 0, 2, 196.0, 6},
        {2, 0, 2, 440.0, 16}, {2, 0, 2, 196.0, 16}, {2, 2, 4, 440.0, 16}, {3, 0, 2, 440.0, 6},
        {3, 0, 2, 880.0, 6},
    };
    for (auto c : cases) {
        tone_rig q;
        q.harmonics = 6;
        q.send(ALGORITHM, c.algorithm);
        q.send(ARATE, c.rate);
        q.send(BUFFER, c.buffer);
        EXPECT_NEAR(q.detect(c.freq, 20), note_of(c.freq), c.tolerance)
            << c.algorithm << " " << c.rate << " " << c.freq;
    }
}

TEST(PitchDetTones, LoudInputThroughTheFullFilter) {
    tone_rig q;
    q.send(LP_ROLLOFF, 3);
    EXPECT_NEAR(q.detect(440.0, 10, 30000.0), note_of(440.0), 6.0);
}

// A square wave of 100 frames (441 Hz) crosses upwards at frames 50, 150,
// ... of the stream: note value 14606, pitch 16114, velocity 1000 / 16.
TEST_F(PitchDet, ZeroCrossingNoteLifecycle) {
    using evs = std::vector<ev>;
    r.send(LP_FREQ, 0);
    r.square(100, 1000);  // the first crossing only measures
    EXPECT_EQ(r.events(), (evs{{16, 150, 16114, 62}}));
    r.send(FINETUNE, 258 * 64);  // 14604: the same group of 4
    r.square(100, 1000);
    EXPECT_EQ(r.events(), evs{});
    r.send(FINETUNE, 259 * 64);  // 14603: the next group down
    r.square(100, 1000);
    EXPECT_EQ(r.events(), (evs{{17, 1850 - 1764, 16117, 62}}));
    EXPECT_STREQ(pitch_detector_status(r.m()), "A4 441");
    r.square(100, 20);  // below the threshold at the next measured crossing
    EXPECT_EQ(r.events(), (evs{{21, 2750 - 2646, 16117, 62}}));

    r.send(FINETUNE, 256 * 64);
    r.square(100, 1000);
    EXPECT_EQ(r.events(), (evs{{16, 3650 - 3528, 16114, 62}}));  // two crossings again
    r.silence();
    r.render();
    EXPECT_EQ(r.events(), (evs{{21, 0, 16114, 62}}));  // a silent span stops it at its start
    r.render();
    EXPECT_EQ(r.events(), evs{});

    struct {
        uint32_t command;
        bool off;
    } cases[] = {{TEMBRA_CMD_ALL_NOTES_OFF, true}, {TEMBRA_CMD_STOP, true}, {TEMBRA_CMD_MUTED, true},
                 {TEMBRA_CMD_CLEAN, false}};
    for (auto c : cases) {
        r.frame = 0;
        r.square(100, 1000);
        r.events();
        r.event(c.command, 0, 7);
        EXPECT_EQ(r.events().size(), c.off ? 1u : 0u) << c.command;
        r.event(c.command, 0, 7);  // no note: nothing
        EXPECT_EQ(r.events().size(), 0u) << c.command;
        r.silence();
        r.render();
        r.events();
    }
}

TEST_F(PitchDet, RecordsItsNotes) {
    r.recording();
    r.send(LP_FREQ, 0);
    r.send(RECORD, 1);
    r.square(100, 1000);
    EXPECT_EQ(r.recorded(), (std::vector<uint8_t>{0, 42, 0xF2, 0x7D, 31, uint8_t(r.t), 0}));
}

}  // namespace
