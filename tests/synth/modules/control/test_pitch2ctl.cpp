// Pitch2Ctl: pitches of held notes as controller values.
#include <gtest/gtest.h>

#include "ctlrig.h"
#include "synth/modules/control/tembra_control.h"

namespace {

enum { MODE, ON_OFF, FIRST, RANGE, MIN, MAX, CTL };

// Pitch values fall as notes rise: 256 per semitone, 3072 per octave, with note 0 at 30720. Note
// 60 is 15360.
int32_t note(int n) { return 30720 - 256 * n; }

TEST(Pitch2Ctl, FrequencyOfAPitch) {
    struct {
        int32_t pitch;
        uint32_t hz;
    } cases[] = {
        {note(0), 16},       {note(57), 439},   {note(69), 879},  {note(12), 32},
        {-15363, 535232},    {-15364, 535714},  // the two sides of the first boundary
        {-46083, 535232u << 10}, {-46084, 535232u << 10}, {note(300), 535232u << 10}, {200000, 0},
    };
    // An octave up doubles the result up to truncation (439, then 879). From -46083 on, higher
    // pitches keep the top value, and a pitch far below note 0 gives 0.
    for (auto c : cases) EXPECT_EQ(pitch2ctl_freq(c.pitch), c.hz) << c.pitch;
}

struct P2C : ::testing::Test {
    ctl::rig r{tembra_pitch2ctl};
    int t = r.target();
    int32_t hz = 0;
    void SetUp() override {
        r.set(CTL, 1);
        tembra_alloc_ctls(t, 1, r.net);
        tembra_register_ctl(t, "Freq", "Hz", 0, 8000, 0, 0, &hz, -1, 0, r.net);
    }
    std::vector<std::pair<int, int>> sent() {  // (offset, value)
        std::vector<std::pair<int, int>> v;
        for (const tembra_event& e : r.got(t)) v.emplace_back(e.offset, e.arg2);
        // Ends the render so that the next call returns only newer events.
        tembra_render_end(r.net);
        return v;
    }
    using sent_t = std::vector<std::pair<int, int>>;
};

TEST_F(P2C, PitchModeIsLinearInSemitones) {
    r.set(MODE, 1);
    struct {
        int range, n, want;
    } cases[] = {{120, 60, 16384}, {120, 0, 0}, {120, 130, 32768}, {120, -5, 0}, {0, 0, 0}, {0, 1, 32768}, {24, 6, 8192}};
    // The value is n * 32768 / range, held to 0..32768: note 6 of 24 gives 8192. With range 0,
    // note 0 still gives 0 and anything above it the maximum.
    for (auto c : cases) {
        r.set(RANGE, c.range);
        r.event(TEMBRA_CMD_NOTE_ON, 1, 4, 0, note(c.n));
        EXPECT_EQ(sent(), (sent_t{{4, c.want}})) << c.range << " " << c.n;
    }
    // Huge pitches from a file or a sender do not overflow the product.
    r.set(RANGE, 1);
    r.event(TEMBRA_CMD_PITCH, 1, 0, 0, INT32_MIN);
    EXPECT_EQ(sent(), (sent_t{{0, 32768}}));
}

TEST_F(P2C, FrequencyModeTakesTheDestinationsUnits) {
    r.event(TEMBRA_CMD_NOTE_ON, 1, 0, 0, note(57));  // 439 Hz of 0..8000
    r.set(MAX, 16384);
    r.event(TEMBRA_CMD_PITCH, 1, 2, 0, note(57));
    // 439 * 32768 / 8000 is 1798.1 and goes out as 1799; 1798 would truncate back to 438 Hz.
    // Halving MAX gives 899.5, cut to 899.
    EXPECT_EQ(sent(), (sent_t{{0, 1799}, {2, 899}}));
}

TEST_F(P2C, HeldNotesAndOnNoteOff) {
    r.set(MODE, 1);
    r.set(ON_OFF, 2);
    r.event(TEMBRA_CMD_NOTE_ON, 1, 0, 0, note(60));
    r.event(TEMBRA_CMD_NOTE_ON, 2, 1, 0, note(90));
    r.event(TEMBRA_CMD_PITCH, 2, 2, 0, note(72));  // slide of the current note
    // Voice 1 is still held, so its value returns: 60 * 32768 / 120 = 16384.
    r.event(TEMBRA_CMD_NOTE_OFF, 2, 5);
    r.event(TEMBRA_CMD_NOTE_OFF, 1, 6);  // pitch up
    EXPECT_EQ(sent(), (sent_t{{0, 16384}, {1, 24576}, {2, 19660}, {5, 16384}, {6, 32768}}));
    r.set(ON_OFF, 0);
    r.event(TEMBRA_CMD_NOTE_ON, 1, 0, 0, note(60));
    r.event(TEMBRA_CMD_NOTE_OFF, 1, 0);
    // The voice was already released, so a second note off finds nothing to end and returns 0.
    EXPECT_EQ(r.event(TEMBRA_CMD_NOTE_OFF, 1, 0), 0);
    EXPECT_EQ(sent(), (sent_t{{0, 16384}}));
}

TEST(Gpio, KeepsSettingsAndRendersSilence) {
    ctl::rig r(tembra_gpio);
    // A reference to the live module data, so later checks see each change.
    const gpio_data& d = r.data<gpio_data>();
    EXPECT_EQ(d.out_pin, -1);
    EXPECT_EQ(d.in_pin, -1);
    r.send(0, 32768);
    r.send(1, 17);  // direct: the wire value is the pin
    r.send(3, 32768);
    r.send(4, 5);
    EXPECT_EQ(r.render(), 0);
    EXPECT_EQ(d.out_pin, 17);
    EXPECT_EQ(d.in_pin, 5);
    r.send(0, 0);
    EXPECT_EQ(r.render(), 0);
    EXPECT_EQ(d.out_pin, -1);
    EXPECT_EQ(d.in_pin, 5);
    r.send(3, 0);
    r.render();
    EXPECT_EQ(d.in_pin, -1);
    // Switching a pin off sets only the pin in use to -1; the controller keeps its number.
    EXPECT_EQ(r.get(1), 17);
    EXPECT_EQ(r.get(2), 50);
}

}  // namespace
