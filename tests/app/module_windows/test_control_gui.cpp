// The texts and figures of the control modules' windows, and Sound2Ctl's
// option switches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../engine/wm/wm_fixture.h"
#include "../../synth/modules/control/ctlrig.h"
#include "app/core/tembra_app_services.h"
#include "synth/modules/control/tembra_control.h"

namespace {

// Checks the lines, switches and curve pixels behind the control modules' windows by calling the
// formatting, toggling and drawing functions directly. The formatter tests share a fixture that
// swaps the global text lookup, so "Note" comes from id 286 and a "?" in a line means another id
// was asked for. The option test presets and reads the module's chunk bytes through one pointer.
// The curve test paints into a root window under the draw lock and reads single pixels after the
// unlock.
const char* fake_app_text(unsigned id) { return id == 286 ? "Note" : "?"; }

class WithAppTexts : public ::testing::Test {
protected:
    void SetUp() override {
        // The service table is global, so the whole struct is copied before the change; without
        // the restore, later tests in this process would get the fake texts.
        saved = tembra_app;
        tembra_app.get_text = fake_app_text;
    }
    void TearDown() override { tembra_app = saved; }
    tembra_app_services saved{};
};

TEST_F(WithAppTexts, Ctl2NoteLines) {
    struct Case {
        // n counts 1/256 semitones from C0, so 60 * 256 reads as 60.00. The third line is 32768 /
        // range: 32768 / 120 = 273.07.
        int32_t n, range;
        const char *note, *freq, *semitone;
    } cases[] = {
        {60 * 256, 120, "Note = C5 (60.00)", "Frequency = 522.69 Hz", "1 semitone = 273.07"},
        {57 * 256 + 128, 120, "Note = A4 (57.50)", "Frequency = 452.41 Hz", "1 semitone = 273.07"},
        {61 * 256, 0, "Note = c5 (61.00)", "Frequency = 553.77 Hz", ""},            // Range 0: no third line
        {-67584, 12, "Note = C-22 (-264.00)", "Frequency = 0.00 Hz", "1 semitone = 2730.67"},
        {-67585, 12, "", "Frequency = 0.00 Hz", "1 semitone = 2730.67"},            // below 22 octaves under C0
    };
    for (const Case& c : cases) {
        char lines[3][128];
        ctl2note_gui_lines(c.n, c.range, lines);
        EXPECT_STREQ(lines[0], c.note) << c.n;
        EXPECT_STREQ(lines[1], c.freq) << c.n;
        EXPECT_STREQ(lines[2], c.semitone) << c.n;
    }
}

TEST_F(WithAppTexts, PitchDetectorLines) {
    pitch_detector_shown s{};
    std::strcpy(s.note, "A4");
    // The 4 extra units are 4 / 256 = 0.016 semitone, which rounds to 57.02.
    s.note_value = 57 * 256 + 4;
    s.freq = 440.0f;
    char lines[6][160];
    pitch_detector_gui_lines(s, 256, lines);
    EXPECT_STREQ(lines[0], "Note = A4 (57.02)");
    EXPECT_STREQ(lines[1], "Frequency = 440.00 Hz");
    EXPECT_STREQ(lines[2], "") << "no range before the first second";
    EXPECT_STREQ(lines[4], "Detector base frequencies: (Hz)");
    EXPECT_STREQ(lines[5], "C0 = 16.33; A4 = 439.53;");
    s.lowest = 430.0f;
    s.highest = 450.5f;
    // 256 is the neutral setting; 256 more multiplies both base frequencies by 2^(1/12), so 439.53
    // becomes 465.66.
    pitch_detector_gui_lines(s, 256 + 256, lines);  // detector a semitone up
    EXPECT_STREQ(lines[2], "Range: 430.00 ... 450.50 Hz");
    EXPECT_STREQ(lines[5], "C0 = 17.31; A4 = 465.66;");
    EXPECT_EQ(std::string(lines[3]).rfind("Output note frequency = ", 0), 0u);
}

TEST(Sound2CtlOptions, MenuLinesToggleTheOptionBytes) {
    ctl::rig r(tembra_sound2ctl);
    auto* o = static_cast<uint8_t*>(tembra_get_chunk_by_ptr(r.m(), 0));
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o[0], 0);
    ASSERT_EQ(o[1], 1) << "new modules send only changed values";
    struct Step {
        int line;
        // The order matters: o[0] is preset before each step, but o[1] carries over from the step
        // before.
        uint8_t before0, after0, after1;
    } steps[] = {
        {0, 0, 1, 1}, {0, 1, 0, 1},  // "Record values" on, off
        {1, 0, 0, 0}, {1, 0, 0, 1},  // "Send only changed values" off, on
        {0, 2, 0, 1},                // a byte neither 0 nor 1 turns off
        {2, 0, 0, 1}, {-1, 0, 0, 1}, // no such line
    };
    for (const Step& s : steps) {
        o[0] = s.before0;
        sound2ctl_options_toggle(r.slot, r.net, s.line);
        EXPECT_EQ(o[0], s.after0) << "line " << s.line;
        EXPECT_EQ(o[1], s.after1) << "line " << s.line;
    }
}

class AdsrCurve : public wmtest::WmTest {};

TEST_F(AdsrCurve, ShapesBendTheSixteenSegments) {
    start("", 200, 100);
    window* root = make_root(0);
    const int x0 = 10, span = 64, y0 = 80, y1 = 16;
    struct Case {
        // The height is y0 plus the shape's level at half way: exp1 gives 80 - 64 / 4 = 64, -exp1
        // gives 80 - 48 = 32.
        int shape, mid_y;  // y at x0 + span / 2 (point 8 of 16)
    } cases[] = {
        {0, y0 + (y1 - y0) / 2},        // linear
        {1, y0 + (y1 - y0) / 4},        // exp1: (1/2)^2
        {3, y0 + (y1 - y0) * 3 / 4},    // -exp1
        {6, y1},                        // rect: at the end from the first segment on
        {8, y0 + (y1 - y0) / 2},        // 2bit: 16384 stays
    };
    for (const Case& c : cases) {
        wbd_lock(root, &wm);
        clear_buffer(0);
        adsr_draw_curve(x0, span, y0, y1, 0x7FFF, c.shape, &wm);
        wbd_unlock(&wm);
        EXPECT_EQ(px(x0 + span / 2, c.mid_y), 0x7FFF) << "shape " << c.shape;
        EXPECT_EQ(px(x0 + span, y1), 0x7FFF) << "shape " << c.shape << " ends at the end point";
    }
    // Drawn backwards (decay and release run from the right).
    wbd_lock(root, &wm);
    clear_buffer(0);
    // A negative span starts at x 74 and ends at x 10, so the middle is still x 42, at y 48.
    adsr_draw_curve(x0 + span, -span, y1, y0, 0x7FFF, 0, &wm);
    wbd_unlock(&wm);
    EXPECT_EQ(px(x0, y0), 0x7FFF);
    EXPECT_EQ(px(x0 + span / 2, y1 + (y0 - y1) / 2), 0x7FFF);
}

}  // namespace
