// The drawn-waveform windows of the Analog generator and the Generator:
// the pen's mapping, bars, the hint, and the Analog generator's options.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/module_view/module_view_state.h"
#include "engine/wm/wm_image.h"
#include "mw_gen_fixture.h"
#include "synth/modules/generators/tembra_analog.h"
#include "synth/modules/generators/tembra_generator.h"

namespace {

using mwgen::GenWin;

TEST(GenPen, StepsAndValues) {
    // The step is x * 32 / w, rounded down: 99 of 100 gives 31 and 4 of 128 gives 1. An x below 0
    // or from w onwards lies in no step and gives -1.
    struct Step {
        int x, w, step;
    } steps[] = {{0, 100, 0}, {99, 100, 31}, {100, 100, -1}, {-1, 100, -1}, {4, 128, 1}, {3, 128, 0}};
    for (const Step& c : steps) EXPECT_EQ(tembra_gen_pen_step(c.x, c.w), c.step) << c.x << " of " << c.w;
    // The value is (h / 2 - y) * 256 / h, kept within -127 to 127. With h 100, y 25 gives 64 and y
    // 0 gives 128, cut to 127. A distance from the middle of up to dead gives 0, so with dead 3 y
    // 47 is 0 and y 46 is 10; -1 turns the zone off. A height of 0 gives 0 instead of a division
    // by zero.
    struct Value {
        int y, h, dead, value;
    } values[] = {
        {-50, 100, -1, 127},  // above the top
        {500, 100, -1, -127}, // below the bars
        {50, 100, -1, 0},     {0, 100, -1, 127},  {25, 100, -1, 64}, {75, 100, -1, -64},
        {47, 100, 3, 0},      {53, 100, 3, 0},    {46, 100, 3, 10},  // the harmonics' dead zone
        {10, 0, -1, 0},
    };
    for (const Value& c : values)
        EXPECT_EQ(tembra_gen_pen_value(c.y, c.h, c.dead), c.value) << "y " << c.y << " dead " << c.dead;
}

class AnalogWin : public GenWin {
protected:
    int s = -1;
    window* w = nullptr;
    analog_data* d = nullptr;
    analog_gui_data* g = nullptr;
    // Fills the pointers that the tests use, so it has to run before anything else in a test. The
    // width of 256 makes each of the 32 steps 8 pixels wide.
    void open_type(const char* type) {
        s = add(type);
        ASSERT_GT(s, 0);
        select(s);
        w = own(s);
        ASSERT_NE(w, nullptr);
        g = static_cast<analog_gui_data*>(w->data);
        d = static_cast<analog_data*>(mod(s)->data);
        place(w, 256, vs(s)->own_window_ysize);
    }
    void set(int ctl, int value) { tembra_ctl_put(&mod(s)->ctls[ctl], value); }
    // Resizes the window (the pane's layout is bypassed) and draws it.
    void resize_draw(int xsize) {
        place(w, xsize, w->ysize);
        redraw(w);
    }
};

TEST_F(AnalogWin, PenDrawsStepsOnlyForTheBarWaveforms) {
    open_type("Analog generator");
    struct Case {
        int waveform;
        bool bars;
    } cases[] = {{ANALOG_W_DRAWN, true}, {ANALOG_W_DRAWN_SPLINE, true}, {ANALOG_W_HARMONICS, true},
                 {ANALOG_W_SAW, false},  {ANALOG_W_GREY, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.waveform);
        // 33 is a marker that none of the strokes below produces as a matter of course, so an
        // unchanged value shows that the pen was ignored.
        d->drawn[5] = 33;
        d->drawn_changed = 0;
        set(ANALOG_WAVEFORM, c.waveform);
        redraw(w);
        const int h = g->bars_ysize;
        ASSERT_GT(h, 0);
        // With width 256 this is column 41, just inside step 5, which covers columns 40 to 47.
        const int x = 5 * w->xsize / 32 + 1;
        const int32_t changes = e->changes.load();
        pen(w, EV_POINTER_DOWN, x, h / 4);
        EXPECT_EQ(d->drawn[5], c.bars ? (h / 2 - h / 4) * 256 / h : 33);
        pen(w, EV_POINTER_MOVE, x, -wm.control_size);  // the stroke goes on above the window
        EXPECT_EQ(d->drawn[5], c.bars ? 127 : 33);
        EXPECT_EQ(d->drawn_changed, c.bars ? 1 : 0);
        // The press and the move each altered a value, so the change count rises by two; a
        // waveform without bars leaves it alone.
        EXPECT_EQ(e->changes.load(), changes + (c.bars ? 2 : 0));
        pen(w, EV_POINTER_MOVE, x, h + 40);
        EXPECT_EQ(d->drawn[5], c.bars ? -127 : 33);
        pen(w, EV_POINTER_MOVE, x, h / 2, WM_BUTTON_RIGHT);
        EXPECT_EQ(d->drawn[5], c.bars ? -127 : 33) << "only the left button draws";
        pen(w, EV_POINTER_DOWN, x, h / 2 - wm.control_size / 8);
        // The press is slightly above the middle. For harmonics that falls in the dead zone and
        // gives 0, while the other bar waveforms take the small value as it is.
        const int expect = c.waveform == ANALOG_W_HARMONICS ? 0 : wm.control_size / 8 * 256 / h;
        EXPECT_EQ(d->drawn[5], c.bars ? expect : 33);
    }
}

TEST_F(AnalogWin, BarWidthsLoseAPixelFromWidth128) {
    open_type("Analog generator");
    set(ANALOG_WAVEFORM, ANALOG_W_DRAWN);
    // All steps are filled, so a column without the bar colour can only be a gap. Marking the
    // waveform as drawn keeps the hint out of the picture.
    for (int8_t& v : d->drawn) v = 100;
    d->drawn_changed = 1;
    const uint16_t bar = blend_colors(w->color, wm.c_2, 106);
    struct Case {
        int xsize;
        bool gap;
    } cases[] = {{100, false}, {128, true}};
    for (const Case& c : cases) {
        resize_draw(c.xsize);
        // Positive values rise from the middle, so the row just above it crosses the bars.
        const int y = g->bars_ysize / 2 - 1;
        // Step 1 spans x = W/32 .. 2W/32 - 1; its last column is the gap from 128 on.
        const int last = 2 * c.xsize / 32 - 1;
        EXPECT_EQ(at(w, c.xsize / 32, y), bar) << c.xsize;
        // At width 100 step 1 covers columns 3 to 5 and column 5 is painted. At 128 it covers 4 to
        // 7 and column 7 is left free.
        EXPECT_EQ(at(w, last, y) == bar, !c.gap) << c.xsize;
    }
}

TEST_F(AnalogWin, HintUntilTheWaveformIsDrawn) {
    open_type("Analog generator");
    set(ANALOG_WAVEFORM, ANALOG_W_DRAWN);
    // With all values at 0 the two drawings differ only in the hint, so the drop in pixels of that
    // colour is due to it.
    for (int8_t& v : d->drawn) v = 0;
    redraw(w);
    const int with_hint = count_in(w, wm.c_2);
    d->drawn_changed = 1;
    redraw(w);
    EXPECT_LT(count_in(w, wm.c_2), with_hint);
}

TEST_F(AnalogWin, OptionsMenuTogglesThroughTheOptionControllers) {
    open_type("Analog generator");
    ASSERT_NE(g->options, nullptr);
    ASSERT_NE(d->options, nullptr);
    // The choice must be set before the button is pressed, as the menu opens during that call.
    // Line -1 chooses nothing but still leaves the menu's text to check.
    auto run = [&](int line) {
        choose_next(line);
        invoke_window_action(g->options);
    };
    // Line 0: volume envelope scaling per key, shown as 7F.
    run(0);
    EXPECT_NE(menu_text.find("|7F "), std::string::npos);
    EXPECT_EQ(d->options[ANALOG_OPT_ENV_KEY], 1);
    run(0);
    EXPECT_EQ(d->options[ANALOG_OPT_ENV_KEY], 0);
    // Line 9, Smooth frequency change: ticked while byte 6 is 0; toggles it.
    run(-1);
    // The option byte is stored the other way round from the menu line: 0 means the smooth change
    // is on, so the line is ticked.
    EXPECT_NE(menu_text.find("\x01\x1c\x01|79 "), std::string::npos) << "glide on: ticked\n" << menu_text;
    run(9);
    EXPECT_EQ(d->options[ANALOG_OPT_NO_GLIDE], 1);
    run(9);
    EXPECT_EQ(d->options[ANALOG_OPT_NO_GLIDE], 0);
    // Retain phase, then Random phase: only Random stays on.
    run(11);
    EXPECT_EQ(d->options[ANALOG_OPT_RETAIN_PHASE], 1);
    run(12);
    EXPECT_EQ(d->options[ANALOG_OPT_RANDOM_PHASE], 1);
    // The two phase options exclude each other, so turning one on has to clear the other.
    EXPECT_EQ(d->options[ANALOG_OPT_RETAIN_PHASE], 0);
    // No choice sends nothing.
    uint8_t before[ANALOG_OPTIONS];
    std::copy(d->options, d->options + ANALOG_OPTIONS, before);
    run(-1);
    EXPECT_TRUE(std::equal(before, before + ANALOG_OPTIONS, d->options));
}

TEST_F(AnalogWin, EnvelopeFiguresOnlyWhenTheyHaveLength) {
    open_type("Analog generator");
    set(ANALOG_WAVEFORM, ANALOG_W_SAW);
    const int y0 = wm.interval + 2 * wm.control_size;
    set(ANALOG_ATTACK, 0);
    set(ANALOG_RELEASE, 0);
    redraw(w);
    EXPECT_EQ(at(w, 1, y0), w->color);
    set(ANALOG_RELEASE, 256);
    redraw(w);
    // The attack is still 0, so the pixel can only come from the release figure.
    EXPECT_NE(at(w, 1, y0), w->color);
}

class GeneratorWin : public AnalogWin {};

TEST_F(GeneratorWin, PenDrawsOnlyTheDrawnWaveform) {
    open_type("Generator");
    // The inherited d and g have the Analog generator's types, so this test takes its own pointers
    // from the same places.
    auto* gd = static_cast<generator_data*>(mod(s)->data);
    auto* gg = static_cast<generator_gui_data*>(w->data);
    for (int waveform : {1, GENERATOR_W_DRAWN}) {
        gd->drawn[0] = 7;
        set(1, waveform);
        redraw(w);
        pen(w, EV_POINTER_DOWN, 0, 0);
        if (waveform == GENERATOR_W_DRAWN) {
            // At the top edge an even height gives 128, which is cut to 127. An odd one can stay
            // below the limit: 101 gives 50 * 256 / 101 = 126.
            EXPECT_EQ(gd->drawn[0], std::min(gg->draw_ysize / 2 * 256 / gg->draw_ysize, 127));
            EXPECT_EQ(gd->drawn_changed, 1);
        } else {
            EXPECT_EQ(gd->drawn[0], 7);
        }
    }
}

}  // namespace
