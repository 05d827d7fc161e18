// The windows of the generator module types on the main window: made at
// init and shown by the controller pane at their wanted height, drawn and
// poked without fault, removed with the module, absent without a window
// manager; the FMX operator graph, the SpectraVoice spectrum and the Vorbis
// player's Load and file facts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/module_view/module_view_state.h"
#include "engine/codecs/sound/sound_codec.h"
#include "engine/controls/filedlg.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "mw_gen_fixture.h"
#include "synth/modules/generators/tembra_fmx.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/modules/generators/tembra_spectravoice.h"
#include "synth/modules/generators/tembra_vorbis_player.h"
#include "synth/net/tembra_text.h"
#include "tests/support/testsupport.h"
#include "tests/synth/modules/effects/fxrig.h"

namespace {

using mwgen::GenWin;

// Each row is added, checked, drawn, poked and removed before the next, so at most one of the
// tested windows exists at a time and the final search by handler is conclusive. Rows without a
// name prove the opposite case, a module that gets no window.
TEST_F(GenWin, EachGeneratorShowsItsWindowAndRemovesItWithTheModule) {
    const int cs = wm.control_size;
    struct Case {
        const char* type;
        const char* name;  // null: the type has no window
        window_handler handler;
        int ysize;         // -1: the FMX metrics
    } cases[] = {
        {"Analog generator", "Generator GUI", analog_generator_gui_handler, 6 * cs},
        {"Generator", "Generator GUI", generator_gui_handler, 6 * cs},
        {"FMX", "FM2 GUI", fmx_gui_handler, -1},
        {"DrumSynth", "DrumSynth GUI", drumsynth_gui_handler, -2},
        {"SpectraVoice", "Spectravoice GUI", spectravoice_gui_handler, 0},
        {"Vorbis player", "VPlayer GUI", vplayer_gui_handler, 0},
        {"FM", nullptr, nullptr, 0},
        {"Kicker", nullptr, nullptr, 0},
        {"Input", nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const int s = add(c.type);
        ASSERT_GT(s, 0);
        window* w = own(s);
        if (!c.name) {
            EXPECT_EQ(w, nullptr);
            tembra_remove_module(s, e->net);
            continue;
        }
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w->name, c.name);
        EXPECT_EQ(w->handler, c.handler);
        // Negative heights are marks, not sizes: -1 takes the height from the FMX window's own
        // data, -2 the height of text 178 in the window's font. Both need the window to exist, so
        // they cannot stand in the table as numbers.
        int want = c.ysize;
        if (want == -1) want = static_cast<fmx_gui_data*>(w->data)->ysize;
        if (want == -2) want = font_string_y_size(tembra_text(178), w->font, &wm);
        EXPECT_EQ(vs(s)->own_window_ysize, want);
        select(s);
        EXPECT_EQ(w->parent, v->win);
        EXPECT_TRUE(w->visible && !(w->flags & WIN_HIDDEN));
        EXPECT_GT(w->ysize, 0);
        redraw(w);
        // Press, move and release each go to the corner, the centre and the far corner. For a
        // width of 400 that is x = 0, 200 and 400, the last one already a pixel outside. Several
        // presses without a release between them are part of the test.
        for (int type : {EV_POINTER_DOWN, EV_POINTER_MOVE, EV_POINTER_UP})
            for (int k = 0; k < 3; k++) pen(w, type, k * w->xsize / 2, k * w->ysize / 2);
        // A stroke that begins outside the window at negative coordinates, crosses it and ends
        // beyond the far corner.
        pen(w, EV_POINTER_DOWN, -5, -5);
        pen(w, EV_POINTER_MOVE, w->xsize + 5, w->ysize + 5);
        pen(w, EV_POINTER_UP, w->xsize + 5, w->ysize + 5);
        tembra_remove_module(s, e->net);
        select(0);
        EXPECT_EQ(find_window_by_handler(root, c.handler), nullptr);
    }
}

TEST(GenWindowsHeadless, NoWindowWithoutAWindowManager) {
    for (tembra_handler h : {tembra_analog_generator, tembra_generator, tembra_fmx, tembra_drumsynth,
                             tembra_spectravoice, tembra_vorbis_player}) {
        fx::rig r(h);
        // The check is on the view state itself: without a window manager the module must not even
        // have one, let alone a window in it.
        EXPECT_EQ(module_view_state_find(r.net, r.slot), nullptr);
    }
}

// The FMX graph: lines of the routes in the operators' colours, dimmed
// operators, the fill of operators that sounded.
class FmxWin : public GenWin {
protected:
    int s = -1;
    window* w = nullptr;
    fmx_data* d = nullptr;
    fmx_gui_data* g = nullptr;
    void SetUp() override {
        GenWin::SetUp();
        s = add("FMX");
        ASSERT_GT(s, 0);
        select(s);
        w = own(s);
        ASSERT_NE(w, nullptr);
        // d is the module's live data and g the window's. The tests write operator parameters
        // straight into d and redraw, and take the layout's measures from g.
        d = static_cast<fmx_data*>(mod(s)->data);
        g = static_cast<fmx_gui_data*>(w->data);
        place(w, 400, g->ysize);
        // Six positions side by side: the five operators and the Output label. If the graph did
        // not fit, the pixel checks would read outside it.
        ASSERT_GT(w->xsize, 6 * g->s);
        ASSERT_GT(w->ysize, 2 * g->h + 3 * g->f) << "the deepest bus, operator 4's";
    }
    // Operator 0 has plain c_2; the others move towards c_3 in steps of a fifth, with weights of
    // 51, 102, 153 and 204 out of 256.
    uint16_t colour(int i) const { return i == 0 ? wm.c_2 : blend_colors(wm.c_2, wm.c_3, i * 256 / 5); }
    // Centre of position i. With s = 20 the operators 0 to 4 lie at 10, 30, 50, 70 and 90, and
    // position 5, the Output label, at 110.
    int cx(int i) const { return g->s / 2 + i * g->s; }
    int mid() const { return g->s / 2; }
    // A pixel of the straight route from operator i to the next position.
    uint16_t straight(int i) { return at(w, (cx(i) + g->e / 2 + cx(i + 1) - g->e / 2) / 2, mid()); }
    // A pixel of operator i's bus line towards position p.
    uint16_t bus(int i, int p) { return at(w, (cx(i) + g->f + cx(p) - g->f) / 2, 2 * g->h + i * g->f); }
};

TEST_F(FmxWin, MetricsFollowTheFont) {
    const int h = font_char_y_size(w->font, &wm);
    EXPECT_EQ(g->h, h);
    // The product is cut to a whole number: a font height of 11 gives squares of 16.
    EXPECT_EQ(g->e, int(h * 1.5));
    EXPECT_EQ(g->s, 2 * h);
    EXPECT_GE(g->f, 2);
    // With h = 10, e = 15 and f = 2 this is the interval + 35 / 2 + 8, so 25 pixels and the
    // interval. The 4 * f is the room for the bus lines, which lie f apart.
    EXPECT_EQ(g->ysize, wm.interval + (g->e + 2 * h) / 2 + 4 * g->f);
}

TEST_F(FmxWin, RoutesOfTheDefaultPatchAndOfOutputModeThirtyOne) {
    redraw(w);
    const uint16_t bg = w->color;
    // Default: 4 into 5 into the output; 1 to 3 route nowhere.
    EXPECT_EQ(straight(3), colour(3));
    EXPECT_EQ(straight(4), colour(4));
    // These two pixels are background now and are read again after the change of mode, so their
    // colour there must come from the new routes.
    EXPECT_EQ(straight(0), bg);
    EXPECT_EQ(bus(0, 2), bg);
    // Operator 1 to everything: a straight line to 2, bus lines to 3, 4, 5, Output.
    d->op_params[0][FMX_OUTPUT_MODE] = 31;
    redraw(w);
    EXPECT_EQ(straight(0), colour(0));
    EXPECT_EQ(bus(0, 2), colour(0));
    // The bus runs on to the farthest target, the Output label's position.
    EXPECT_EQ(at(w, cx(5) - g->f - 1, 2 * g->h), colour(0));
    // The bus ends f short of the label's centre. With s = 20 and f = 2 that is x = 108: 107 still
    // has the line's colour, 110 is background.
    EXPECT_EQ(at(w, cx(5) - g->f + 2, 2 * g->h), bg);
}

TEST_F(FmxWin, FillShowsTheOperatorsThatSoundedAndAnswersTheRender) {
    const int x = cx(2) - g->e / 2 + 1, y = mid() - g->e / 2 + 1;  // inside square 3, off its digit
    redraw(w);
    const uint16_t idle = at(w, x, y);
    // One bit per operator: bit 2 is operator 3, whose square holds the tested pixel.
    d->active_ops = 1 << 2;
    redraw(w);
    // Drawing also writes back which operators it has shown, so shown_ops must follow active_ops
    // on each redraw, down to 0.
    EXPECT_EQ(d->shown_ops, 1 << 2);
    EXPECT_NE(at(w, x, y), idle);
    d->active_ops = 0;
    redraw(w);
    EXPECT_EQ(d->shown_ops, 0);
    EXPECT_EQ(at(w, x, y), idle);
}

TEST_F(FmxWin, FeedbackLoopIsDimmedForModulationTypesItDoesNotActOn) {
    // With mid() at half of s this is 4 * s, the right edge of operator 4's cell: 80 for s = 20.
    const int lx = 2 * mid() + 3 * g->s;  // the loop's right side beside operator 4
    redraw(w);
    // Without feedback there is no loop, so the colours found below come from the value set in the
    // cases.
    EXPECT_EQ(at(w, lx, mid() / 2), w->color);
    struct Case {
        int type;
        bool full;
    } cases[] = {{FMX_MOD_PHASE, true}, {FMX_MOD_FREQ, true}, {FMX_MOD_PHASE_ENV, true}, {FMX_MOD_MUL, false}};
    for (const Case& c : cases) {
        d->op_params[3][FMX_FEEDBACK] = 1000;
        d->op_params[3][FMX_MOD_TYPE] = c.type;
        redraw(w);
        // The dimmed loop is a quarter (64 of 256) of the operator's colour over the background:
        // still visible, but told apart from a loop that acts.
        uint16_t want = c.full ? colour(3) : blend_colors(w->color, colour(3), 64);
        EXPECT_EQ(at(w, lx, mid() / 2), want) << c.type;
    }
}

// SpectraVoice: bars of the spectrum, the frequency line, the grid rule.
class SvWin : public GenWin {
protected:
    int s = -1;
    window* w = nullptr;
    sv_data* d = nullptr;
    void SetUp() override {
        GenWin::SetUp();
        s = add("SpectraVoice");
        ASSERT_GT(s, 0);
        select(s);
        w = own(s);
        ASSERT_NE(w, nullptr);
        d = static_cast<sv_data*>(mod(s)->data);
        place(w, 400, 8 * wm.control_size);
    }
    // The graph is at most six controls high. The fixture places the window at eight, so its
    // height leaves room for that limit.
    int graph() const { return std::min(w->ysize - wm.interval, 6 * wm.control_size); }
};

TEST_F(SvWin, BarsFollowTheSpectrumAndTheLineTheHarmonicsFrequency) {
    ASSERT_GT(graph(), 0);
    ASSERT_GT(w->xsize, 64);
    // The line goes to 8268 Hz, three eighths of the axis. In a window 400 wide that is x = 149,
    // clear of the bars and of the empty place tested at seven eighths.
    tembra_ctl_put(&mod(s)->ctls[9], 22050 * 3 / 8);  // the line away from the band
    redraw(w);
    const int W = w->xsize, h = graph();
    const uint16_t bar = blend_colors(w->color, wm.c_2, 106);
    int peak = 0;
    for (int i = 0; i < 256; i++)
        if (d->spectrum_view[i] > d->spectrum_view[peak]) peak = i;
    // The view is scaled so that its strongest band is 255; the bar checks below need a band of
    // full height.
    ASSERT_EQ(d->spectrum_view[peak], 255);
    const int64_t step = int64_t(W) * 32768 / 256;
    // Bands are placed in 15-bit fixed point. For W = 400 the step is 51200, so band 10 starts at
    // 512000 >> 15 = 15.
    const int x0 = int((step * peak) >> 15);
    EXPECT_EQ(at(w, x0, h - 1), bar);
    EXPECT_EQ(at(w, x0, 3 * h / 8 + 1), bar) << "a full bar reaches the top of the graph";
    EXPECT_EQ(at(w, W * 7 / 8 + 1, h - 1), w->color) << "no bar where the spectrum is 0";
    EXPECT_EQ(at(w, int(int64_t(W) * (22050 * 3 / 8) / 22050), h - 1), blend_colors(w->color, wm.c_3, 200));
}

TEST_F(SvWin, GridOnlyOverAreasOfAControlOrMore) {
    const int cs = wm.control_size;
    struct Case {
        int w, h;
        bool drawn;
    } cases[] = {{cs, cs, true}, {cs - 1, 4 * cs, false}, {4 * cs, cs - 1, false}};
    // A side of exactly one control still gets the grid; one pixel less in either direction,
    // however long the other side, gets none.
    for (const Case& c : cases) {
        wbd_lock(w, &wm);
        // The background differs from c_2 in each of the 15 colour bits, so a grid pixel cannot
        // blend into it unseen.
        const uint16_t bg = uint16_t(~wm.c_2 & 0x7FFF);
        draw_box(0, 0, w->xsize, w->ysize, bg, &wm);
        spectravoice_draw_grid(0, 0, c.w, c.h, w);
        EXPECT_EQ(at(w, c.w / 2, 0) != bg, c.drawn) << c.w << "x" << c.h;
        // The opacity belongs to the window manager and not to the window, so the grid has to put
        // it back or later drawing would come out faint.
        EXPECT_EQ(wm.opacity, 255);
        wbd_unlock(&wm);
    }
}

TEST_F(SvWin, WindowTakesNoInputAndRecalcGoesThroughTheWorker) {
    std::vector<uint8_t> before(d->spectrum_view, d->spectrum_view + 256);
    pen(w, EV_POINTER_DOWN, 10, 10);
    pen(w, EV_POINTER_UP, 10, 10);
    EXPECT_EQ(std::vector<uint8_t>(d->spectrum_view, d->spectrum_view + 256), before);
    const uint32_t asked = d->recalc_request;
    spectravoice_gui_recalc(static_cast<spectravoice_gui_data*>(w->data), &wm);
    // The call only raises the request count; the new spectrum is computed later by the worker, so
    // the test does not look at the bars here.
    EXPECT_EQ(d->recalc_request, asked + 1);
}

TEST(GenNoteName, LettersOctavesAndTheOutOfRangeMark) {
    struct Case {
        int d;
        const char* name;
    } cases[] = {{0, "C0"}, {61, "c5"}, {119, "B9"}, {120, "C?"}, {-1, "d?"}};
    for (const Case& c : cases) {
        // Room for a letter, an octave digit and the end of the string. Note 61 is 5 * 12 + 1, so
        // octave 5 and the lower-case c; 119 is the last with a digit, and outside 0 to 119 the
        // digit becomes a question mark.
        char n[3];
        tembra_gen_note_name(c.d, n);
        EXPECT_STREQ(n, c.name) << c.d;
    }
}

// The Vorbis player: nothing drawn without data; Load through the dialog.
TEST_F(GenWin, VorbisPlayerLoadsThroughItsButtonAndShowsTheFileFacts) {
    const int s = add("Vorbis player");
    select(s);
    window* w = own(s);
    ASSERT_NE(w, nullptr);
    auto* g = static_cast<vplayer_gui_data*>(w->data);
    ASSERT_NE(g->load, nullptr);
    EXPECT_EQ(g->load->xsize, wm.button_xsize);
    window_event ev{};
    ev.type = EV_DRAW;
    ev.target = w;
    // The handler is called directly because its return value is the point: 0 leaves the drawing
    // to the window manager, and the same event returns 1 once a file is loaded.
    EXPECT_EQ(vplayer_gui_handler(&ev, &wm), 0) << "no data: the window manager fills the window";

    // One second of a 22050 Hz tone, in a folder of the test's own.
    const std::string dir = testsupport::make_temp_dir("vplayer");
    const std::string file = "mwgen_tone.ogg";
    std::vector<int16_t> pcm(22050);
    // 0.05 radians a sample is a sine of about 175 Hz at this rate, at a quarter of full scale.
    for (size_t i = 0; i < pcm.size(); i++) pcm[i] = int16_t(8000 * std::sin(0.05 * double(i)));
    tfs_sound_encoder enc{};
    ASSERT_EQ(tfs_sound_encoder_init(nullptr, (dir + file).c_str(), 0, SOUND_FORMAT_OGG, SOUND_SAMPLE_INT16, 22050,
                                     1, uint32_t(pcm.size()), 0, &enc),
              0);
    tfs_sound_encoder_write(&enc, pcm.data(), uint32_t(pcm.size()));
    // The encoder is closed before any load, so that the file on disk is complete.
    ASSERT_EQ(tfs_sound_encoder_deinit(&enc), 0);

    // Cancelled: nothing changes.
    const int32_t changes = e->changes.load();
    auto dialog_does = [this, dir, file](bool ok) {
        // The function runs later, while the dialog is open, so it holds copies of ok and the
        // path. It returns false as long as no dialog is found, and true once it has answered it.
        mainwin::g_during_modal = [this, ok, dir, file] {
            window* fw = find_window_by_handler(root, fdialog_handler);
            fdialog_data* fd = fw ? fdialog_get_data(fw) : nullptr;
            if (!fd) return false;
            // If the folder cannot be set, the dialog is cancelled instead, so that it closes in
            // any case and the test fails at its checks rather than hanging.
            if (ok && fdialog_set_path(fd, dir.c_str()) == 0) {
                fdialog_set_name(fd, file.c_str(), 0);
                fdialog_choose(fd->win, fd->ok_button, &wm);
            } else {
                invoke_window_action(fd->cancel_button);
            }
            return true;
        };
    };
    // The answer has to be in place before the button is pressed, since the action opens the
    // dialog and comes back only when it is closed.
    dialog_does(false);
    invoke_window_action(g->load);
    auto* d = static_cast<vplayer_data*>(mod(s)->data);
    EXPECT_EQ(d->ogg_data, nullptr);
    EXPECT_EQ(e->changes.load(), changes);

    dialog_does(true);
    invoke_window_action(g->load);
    ASSERT_NE(d->ogg_data, nullptr);
    EXPECT_EQ(d->file_rate, 22050);
    // Rate and length are the same number because the file lasts one second.
    EXPECT_EQ(d->length, 22050);
    // One load counts as exactly one change of the project; the cancelled dialog before it added
    // none.
    EXPECT_EQ(e->changes.load(), changes + 1);
    // Note 60 plays the file at its own speed after a load.
    EXPECT_EQ(vplayer_get_base_note(s, e->net), 60);
    EXPECT_EQ(vplayer_gui_handler(&ev, &wm), 1);
    redraw(w);
    EXPECT_GT(count_in(w, wm.c_2), 0) << "the four lines of file facts";
}

}  // namespace
