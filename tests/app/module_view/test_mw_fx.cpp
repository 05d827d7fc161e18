// The own windows of the effect and control types on the main window:
// made at init, hosted by the controller pane at their wanted height,
// drawn and given the pen without fault, removed with the module, absent
// without a window manager; Filter Pro's response, the Compressor's
// history and the WaveShaper's pen and buttons by pixels and points.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/module_view/module_view_state.h"
#include "app/module_view/module_ctls.h"
#include "app/shell/zintra_stack.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tfs.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "app/module_windows/tembra_gui.h"
#include "app/module_view/tembra_response_grid.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/net/tembra.h"
#include "synth/net/tembra_text.h"
#include "synth/project/zintra.h"
#include "tests/app/shell/mainwin_fixture.h"

namespace {

// A row pairs a module type's name, the key for tembra_find_type, with the handler its window must
// carry and a code for its height. The windowed test decodes the height through expected_ysize;
// the headless test walks the same rows by name alone, so a row added here is covered by both.
struct win_type {
    const char* type;
    window_handler handler;
    int wanted;  // 0 pane default; -n: n controls; -100 - n: n text lines; 1: WaveShaper's own
};
const win_type k_types[] = {
    {"Filter Pro", filter_pro_gui_handler, 0},
    {"Compressor", compressor_gui_handler, 0},
    {"WaveShaper", waveshaper_gui_handler, 1},
    {"ADSR", adsr_gui_handler, -2},
    {"Ctl2Note", ctl2note_gui_handler, -103},
    {"Pitch2Ctl", pitch2ctl_gui_handler, 0},
    {"Velocity2Ctl", velocity2ctl_gui_handler, 0},
    {"Pitch Detector", pitch_detector_gui_handler, -106},
    {"Sound2Ctl", sound2ctl_gui_handler, 0},
};

class ModuleWindows : public mainwin::MainWin {
protected:
    module_ctls_view* v = nullptr;
    tembra_net* net = nullptr;
    // The order matters: the main window is booted before a project is opened, the pane is added
    // after that, and net is read from e only once open() has succeeded. A fatal failure here
    // makes gtest skip the test body.
    void SetUp() override {
        MainWin::SetUp();
        boot(800, 720);
        ASSERT_NE(open(), nullptr);
        v = add_ctls_pane();
        ASSERT_NE(v, nullptr);
        net = e->net;
    }
    // Returns the slot as tembra_add_module gave it. The setup-finished command goes out only for
    // a slot above 0, so callers have to check the result before they use it.
    int add(const char* type) {
        int slot = tembra_add_module(-1, tembra_find_type(type, net), nullptr, 0, 10, 10, 0, 125, 6, net);
        if (slot > 0) tembra_send_cmd(slot, TEMBRA_CMD_SETUP_FINISHED, net);
        return slot;
    }
    // Selects the module and scrolls the pane to the end of its content,
    // where the module's window lies.
    void select(int module) {
        e->sel_module = module;
        // The first layout is needed for its result: content_ysize has to belong to the newly
        // selected module before the scroll can be derived from it.
        module_ctls_reinit(main_win, 0);
        if (module > 0 && tembra_get_module(module, net) && v->content_ysize > v->win->ysize) {
            // The scroll is zero or negative. Content of 900 in a pane of 700 gives 700 - 900 =
            // -200, which brings the last content row to the pane's lower edge; the second layout
            // below applies it. Content that fits is left alone.
            module_view_state_of(net, module)->ctls_scroll = v->win->ysize - v->content_ysize;
            module_ctls_reinit(main_win, 0);
        }
        recalc_regions(&wm);
    }
    window* own(int slot) { return module_view_state_of(net, slot)->own_window; }
    // Takes screen coordinates, not window ones. The queue is drained before returning, so a
    // caller can check the effect of the event on its next line.
    void pointer(int type, int x, int y) {
        push_event(type, 0, x, y, WM_BUTTON_LEFT, 0, &wm);
        drain();
    }
    // The order of the tests decodes the code: 1 first, then -100 and below, then the rest. So
    // -103 gives 103 - 100 = 3 text lines in the window's own font, -2 gives two control heights,
    // and 0 gives 0, which stands for the pane's default.
    int expected_ysize(const win_type& t, window* w) {
        if (t.wanted == 1) return waveshaper_gui_wanted_ysize(w);
        if (t.wanted <= -100) return (-t.wanted - 100) * font_char_y_size(w->font, &wm);
        return -t.wanted * wm.control_size;
    }
};

TEST_F(ModuleWindows, EachTypeShowsItsWindowUnderTheBarsAndRemovesItWithTheModule) {
    for (const win_type& t : k_types) {
        SCOPED_TRACE(t.type);
        const int slot = add(t.type);
        ASSERT_GT(slot, 0);
        window* w = own(slot);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->handler, t.handler);
        // The wanted height is checked before the module is selected: it is set when the module is
        // made, not by the pane's layout.
        EXPECT_EQ(module_view_state_of(net, slot)->own_window_ysize, expected_ysize(t, w));
        select(slot);
        EXPECT_EQ(w->parent, v->win);
        EXPECT_TRUE(window_is_visible(w));
        const int wanted = module_view_state_of(net, slot)->own_window_ysize;
        // Both sides are the end of the content in pane coordinates. The left one adds the
        // negative scroll to the content height; the right one starts at the window's top and adds
        // an interval and the height. A wanted height of 0 counts as four controls here.
        EXPECT_EQ(v->content_ysize + module_view_state_of(net, slot)->ctls_scroll,
                  w->y + wm.interval + (wanted > 0 ? wanted : 4 * wm.control_size))
            << "the pane holds the window's wanted height under the bars";
        EXPECT_GT(w->ysize, 0);
        draw_window(w, &wm);
        // A stroke across the window, and a press that leaves it.
        const int cx = w->screen_x + w->xsize / 2, cy = w->screen_y + w->ysize - 2;
        pointer(EV_POINTER_DOWN, cx, cy);
        pointer(EV_POINTER_MOVE, w->screen_x + 1, w->screen_y + w->ysize / 2);
        // The pen leaves the window to the right and above while still pressed, so the handler has
        // to cope with positions beyond its own area, negative ones included.
        pointer(EV_POINTER_MOVE, w->screen_x + w->xsize + 40, w->screen_y - 30);
        pointer(EV_POINTER_UP, cx, cy);
        draw_window(w, &wm);
        tembra_remove_module(slot, net);
        select(-1);
        // Looked up from the root by handler, so w is not touched after the removal. This works
        // because each row has a handler of its own and its module is gone before the next row
        // starts.
        EXPECT_EQ(find_window_by_handler(root, t.handler), nullptr);
    }
}

TEST(ModuleWindowsHeadless, NoWindowWithoutAWindowManager) {
    auto* n = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "test"));
    // This net is set up by tembra_init alone, with no main window behind it. The modules still
    // get the same setup-finished command as in add(), so the missing window is not due to a
    // skipped step.
    tembra_init(TEMBRA_NET_NO_MIDI | TEMBRA_NET_NO_VISUALIZER, 44100, 125, 6, nullptr, 0x02010201, n);
    for (const win_type& t : k_types) {
        const int slot = tembra_add_module(-1, tembra_find_type(t.type, n), nullptr, 0, 0, 0, 0, 125, 6, n);
        ASSERT_GT(slot, 0) << t.type;
        tembra_send_cmd(slot, TEMBRA_CMD_SETUP_FINISHED, n);
        EXPECT_EQ(module_view_state_of(n, slot)->own_window, nullptr) << t.type;
        tembra_remove_module(slot, n);
    }
    tembra_close(n);
}

TEST(FilterProResponse, MagnitudeOfKnownCoefficients) {
    // A two-tap average: |H| = cos(w / 2); one pole: 0.5 / |1 - 0.5 e^-jw|.
    struct Case {
        filter_pro_view s;
        double f, want;
    } cases[] = {
        {{44100, 0x80, 0, 0, 0, 0.5, 0.5, 0}, 0, 1.0},
        {{44100, 0x80, 0, 0, 0, 0.5, 0.5, 0}, 11025, std::sqrt(0.5)},
        {{44100, 0x100, 0, 0, 0, 0.5, 0.5, 0}, 11025, 0.5},             // two stages: squared
        {{44100, 0x100, 1, 0, 0, 0.5, 0.5, 0}, 11025, std::sqrt(0.5)},  // single stage flag
        {{44100, 0x80, 0, -0.5, 0, 0.5, 0, 0}, 0, 1.0},
        {{44100, 0x80, 0, -0.5, 0, 0.5, 0, 0}, 22050, 1.0 / 3},
        {{0, 0x80, 0, 0, 0, 0.5, 0.5, 0}, 1000, 1.0},                   // no rate yet
    };
    // 11025 Hz is a quarter of the 44100 rate, so w = pi/2 and the average gives cos(pi/4) =
    // sqrt(0.5); two stages square that to 0.5. For the one pole, 0 Hz gives 0.5 / 0.5 = 1 and
    // 22050 Hz, where e^-jw is -1, gives 0.5 / 1.5 = 1/3. With rate 0 the response is flat at 1.
    for (const Case& c : cases) EXPECT_NEAR(filter_pro_response(&c.s, c.f), c.want, 1e-12) << c.f;
}

TEST_F(ModuleWindows, FilterProDrawsNoResponseBeforeItsFirstDesign) {
    const int slot = add("Filter Pro");
    select(slot);
    window* w = own(slot);
    ASSERT_NE(w, nullptr);
    filter_pro_view s{};
    ASSERT_TRUE(tembra_filter_pro_view(slot, net, &s));
    EXPECT_EQ(s.rate, 0);
    const uint16_t fill = tembra_color_average(w->color, wm.c_2);
    draw_window(w, &wm);
    // A pixel near the lower left corner: it lies under the curve as soon as a low-pass response
    // is drawn, and keeps the window's colour until then. The same pixel is read again after the
    // render.
    const int x = w->screen_x + 1, y = w->screen_y + w->ysize - 2;
    EXPECT_EQ(px(x, y), w->color) << "no response without a rate";

    // One rendered block designs the filter (a low-pass at 22 kHz): the
    // response fills the window's lower part.
    tembra_module* m = tembra_get_module(slot, net);
    for (int c = 0; c < 2; c++) {
        // A repeating ramp between -1000 and 999, so that the block carries a signal and not
        // silence.
        for (int i = 0; i < net->max_block; i++) m->in[c][i] = int16_t((i * 37) % 2000 - 1000);
        m->in_start[c] = 0;
    }
    // The handler is called directly below, so the test itself has to set the span that it
    // renders, here one whole block.
    m->span_pos = 0;
    m->span_len = net->max_block;
    tembra_event ev{};
    ev.command = TEMBRA_CMD_RENDER;
    m->handler(slot, &ev, net);
    ASSERT_TRUE(tembra_filter_pro_view(slot, net, &s));
    EXPECT_EQ(s.rate, net->rate);
    draw_window(w, &wm);
    EXPECT_EQ(px(x, y), fill);
    EXPECT_EQ(px(x, w->screen_y + 2), w->color) << "0 dB lies at mid height";
    // A cut-off of 0 Hz (Freq 0, finetune +0) has no place on the axis: no
    // marker, and no fault.
    tembra_ctl_put(&m->ctls[2], 0);
    draw_window(w, &wm);
}

TEST_F(ModuleWindows, CompressorDrawsLevelBarsGainPointsAndThreshold) {
    const int slot = add("Compressor");
    select(slot);
    window* w = own(slot);
    ASSERT_NE(w, nullptr);
    // The const is cast away so that the test can write the history itself: 0 selects the levels,
    // 1 the gains. No audio has to be rendered to get known values on the screen.
    auto* level = const_cast<uint8_t*>(tembra_compressor_history(slot, net, 0));
    auto* gain = const_cast<uint8_t*>(tembra_compressor_history(slot, net, 1));
    ASSERT_TRUE(level && gain);
    // Both histories are filled with one value throughout, so the expected pixels do not depend on
    // which entries a column shows.
    std::fill_n(level, 2048, uint8_t(255));
    std::fill_n(gain, 2048, uint8_t(128));
    draw_window(w, &wm);
    const int top = font_char_y_size(w->font, &wm) + 1;
    // The graph starts one pixel under a line of text and is at most six controls high. The pixel
    // checks below rest on these sums, which have to agree with the window's own layout.
    const int H = std::min(w->ysize - wm.interval - top, 6 * wm.control_size);
    ASSERT_GT(H, 4);
    const int bottom = top + H, X = w->screen_x + w->xsize / 2 + 1, Y = w->screen_y;
    EXPECT_EQ(px(X, Y + bottom - 2), wm.c_2) << "full level bars below the threshold";
    // The tint lies over a full bar, so the expected colour starts from the bar's c_2 and goes
    // half way (128) to the average of c_2 and the background.
    const uint16_t above = blend_colors(wm.c_2, tembra_color_average(wm.c_2, w->color), 128);
    EXPECT_EQ(px(X, Y + top + 1), above) << "the area above the threshold is tinted";
    // A gain of 128 is half of 256 and so lies at mid height: with H = 96, (128 * 96) >> 8 = 48
    // pixels above the bottom row.
    EXPECT_EQ(px(w->screen_x + w->xsize - 1, Y + bottom - 1 - ((128 * H) >> 8)), wm.c_3) << "gain points";
}

class WaveShaperWindow : public ModuleWindows {
protected:
    int slot = -1;
    window* w = nullptr;
    uint16_t* p = nullptr;
    int top = 0, height = 0;
    void SetUp() override {
        ModuleWindows::SetUp();
        slot = add("WaveShaper");
        select(slot);
        w = own(slot);
        ASSERT_NE(w, nullptr);
        // p points into the module's live curve: the tests see the pen's edits through it at once
        // and can plant values without going through the window.
        p = tembra_waveshaper_curve(slot, net);
        ASSERT_NE(p, nullptr);
        // The drawing area begins under the button row and an interval. index_at, yv and value_at
        // all build on top and height, or on the same control size, so a change of the window's
        // layout has to be followed here.
        top = wm.control_size + wm.interval;
        height = tembra_gui_size(top, 6 * wm.control_size, w);
        ASSERT_GT(height, 0);
    }
    // The point under window x, as the pen maps it; screen y of value v.
    int index_at(int x) const {
        const int m = wm.control_size;
        // Half a control is left free on either side. With m = 20 and a width of 276, x = 138
        // gives (138 - 10) * 256 / 256 = 128; x = 0 gives -10, clamped to 0, and x = 276 gives
        // 266, clamped to 255. The max keeps the divisor at 1 or more.
        return std::clamp(int(int64_t(x - m / 2) * 256 / std::max(w->xsize - m, 1)), 0, 255);
    }
    int yv(int v) const { return w->screen_y + top + height - int(int64_t(v) * height / 65536); }
    // Inverse of yv up to the rounding to whole pixels. With a height of 100, 60000 lies 91 pixels
    // up and reads back as 59637, so tests compare with value_at(y) and not with the value they
    // aimed at. The top row would give 65536 and is clamped to 65535.
    int value_at(int y) const { return int(std::clamp<int64_t>(int64_t(height + top - (y - w->screen_y)) * 65536 / height, 0, 65535)); }
};

TEST_F(WaveShaperWindow, PenStrokesDrawStraightLinesBetweenPoints) {
    const int y1 = yv(60000), y2 = yv(20000);
    const int xa = w->xsize / 5, xb = w->xsize * 3 / 5, xc = w->xsize / 10;
    const int a = index_at(xa), b = index_at(xb), c = index_at(xc);
    // The checks below need c left of a, and room between a and b so that b - 1 is a point inside
    // the line and not its start.
    ASSERT_TRUE(c < a && a + 2 < b);
    const int64_t v1 = value_at(y1), v2 = value_at(y2);
    pointer(EV_POINTER_DOWN, w->screen_x + xa, y1);
    EXPECT_EQ(p[a], v1);
    // To the right: a..b-1 along the line, b (under the pen) untouched.
    pointer(EV_POINTER_MOVE, w->screen_x + xb, y2);
    EXPECT_EQ(p[a], v1);
    // The slope is kept in 15-bit fixed point. From 60000 at point 10 to 20000 at point 20 it is
    // -4000 a point, so point 19 gets 60000 - 9 * 4000 = 24000. The shift comes last, or the
    // fraction of the slope would be lost.
    EXPECT_EQ(p[b - 1], (v1 * 32768 + (b - 1 - a) * ((v2 - v1) * 32768 / (b - a))) >> 15);
    // 256 * i is the straight curve of a new or reset module, so this value shows that the point
    // was not written.
    EXPECT_EQ(p[b], 256 * b);
    // Back to the left: c..b-1 written, c under the pen included.
    pointer(EV_POINTER_MOVE, w->screen_x + xc, y1);
    EXPECT_EQ(p[c], v1);
    // The stroke starts where the last one ended, at b with v2, but the line is computed upwards
    // from c, the lower index, whichever way the pen moves.
    EXPECT_EQ(p[b - 1], (v1 * 32768 + (b - 1 - c) * ((v2 - v1) * 32768 / (b - c))) >> 15)
        << "15-bit fixed point from the lower end";
    pointer(EV_POINTER_UP, w->screen_x + xc, y1);
    // Moves after the pen is up draw nothing; a press between the buttons
    // and the area neither.
    const int d = index_at(w->xsize - 10);
    pointer(EV_POINTER_MOVE, w->screen_x + w->xsize - 10, y1);
    ASSERT_GT(wm.interval, 0);
    // This y is the first row under the buttons, still inside the interval above the area; without
    // an interval it would already be in the area, hence the assertion before it. As the press
    // does not start a stroke, the move that follows must leave point d alone.
    pointer(EV_POINTER_DOWN, w->screen_x + w->xsize - 10, w->screen_y + wm.control_size);
    pointer(EV_POINTER_MOVE, w->screen_x + w->xsize - 10, y1);
    EXPECT_EQ(p[d], 256 * d);
    pointer(EV_POINTER_UP, w->screen_x + w->xsize - 10, y1);
    // A window no wider than a control takes the pen without a division by
    // zero: every position is point 0.
    const int16_t keep = w->xsize;
    w->xsize = int16_t(wm.control_size);
    window_event ev{};
    ev.type = EV_POINTER_DOWN;
    ev.target = w;
    ev.x = int16_t(w->screen_x + 3);
    ev.y = int16_t(y2);
    // The handler is called directly with the narrowed width, where xsize - control_size is 0. The
    // width is put back afterwards.
    w->handler(&ev, &wm);
    EXPECT_EQ(p[0], value_at(y2));
    ev.type = EV_POINTER_UP;
    w->handler(&ev, &wm);
    w->xsize = keep;
}

TEST_F(WaveShaperWindow, ResetAndSmoothButtons) {
    window* reset = find_window(w, wm_get_text(11), button_handler);
    window* smooth = find_window(w, tembra_text(79), button_handler);
    ASSERT_TRUE(reset && smooth);
    EXPECT_EQ(reset->y, 0);
    EXPECT_EQ(smooth->x, reset->xsize + wm.interval) << "one row, an interval apart";
    // A spike on the straight curve, where point 100 would be 25600. Smoothing must carry some of
    // it over to point 101, above its straight value of 25856.
    p[100] = 65535;
    const uint16_t before = tembra_change_counter(tembra_get_module(slot, net));
    auto tap = [&](window* b) {
        pointer(EV_POINTER_DOWN, b->screen_x + b->xsize / 2, b->screen_y + b->ysize / 2);
        pointer(EV_POINTER_UP, b->screen_x + b->xsize / 2, b->screen_y + b->ysize / 2);
    };
    tap(smooth);
    EXPECT_GT(p[101], 256 * 101) << "the spike spreads to the right";
    EXPECT_NE(tembra_change_counter(tembra_get_module(slot, net)), before);
    tap(reset);
    for (int i = 0; i < 256; i++) ASSERT_EQ(p[i], 256 * i);
}

// Each edit of the curve is a change of the project: the session save that
// follows (at exit or by the autosave timer) writes it.
TEST_F(WaveShaperWindow, CurveEditsAreSavedWithTheSession) {
    char* name = zintra_stack_get_name(main_win, 0);
    ASSERT_NE(name, nullptr);
    const std::string session = name;
    tmem_free(name);
    // The first save clears whatever the setup left unsaved, so its result is not checked. The
    // second must return -1, nothing to save; only from this state does a later 0 prove that an
    // edit was noticed.
    zintra_stack_try_save_last_session(main_win);
    ASSERT_EQ(zintra_stack_try_save_last_session(main_win), -1) << "nothing changed since";
    auto tap = [&](window* b) {
        pointer(EV_POINTER_DOWN, b->screen_x + b->xsize / 2, b->screen_y + b->ysize / 2);
        pointer(EV_POINTER_UP, b->screen_x + b->xsize / 2, b->screen_y + b->ysize / 2);
    };
    const struct {
        const char* edit;
        std::function<void()> run;
    } edits[] = {
        {"pen", [&] {
             pointer(EV_POINTER_DOWN, w->screen_x + w->xsize / 2, yv(50000));
             pointer(EV_POINTER_UP, w->screen_x + w->xsize / 2, yv(50000));
         }},
        {"Smooth", [&] { tap(find_window(w, tembra_text(79), button_handler)); }},
        {"Reset", [&] { tap(find_window(w, wm_get_text(11), button_handler)); }},
    };
    // The order gives each edit something to alter: the pen makes a bump, Smooth spreads it and
    // Reset takes it away. Every save also clears the change, so the next edit has to raise its
    // own.
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.edit);
        // With the old file gone, a size above 0 can only come from the save that follows this
        // edit.
        tfs_remove_file(session.c_str());
        edit.run();
        EXPECT_EQ(zintra_stack_try_save_last_session(main_win), 0);
        EXPECT_GT(tfs_get_file_size(session.c_str()), 0);
    }
}

TEST_F(WaveShaperWindow, CurveFilesRoundTripAndShortFilesFillOnlyTheStart) {
    // The process id keeps test processes that run at the same time out of each other's file.
    const std::string path = "/tmp/test_mw_ws_" + std::to_string(getpid());
    // A falling curve from 65535 to 40800. No point of it equals the reset value 256 * i, so a
    // load that wrote nothing could not pass.
    for (int i = 0; i < 256; i++) p[i] = uint16_t(65535 - 97 * i);
    ASSERT_EQ(tembra_waveshaper_save_curve(slot, path.c_str(), net), 0);
    tembra_waveshaper_reset_curve(slot, net);
    EXPECT_EQ(tembra_waveshaper_load_curve(slot, path.c_str(), net), 256);
    for (int i = 0; i < 256; i++) ASSERT_EQ(p[i], uint16_t(65535 - 97 * i));
    int fd = tfs_open(nullptr, path.c_str(), "rb");
    ASSERT_NE(fd, 0);
    // Larger than the 512 bytes expected, so that a longer file would show in the count.
    uint8_t raw[600];
    EXPECT_EQ(tfs_read(raw, 1, sizeof raw, fd), 512u) << "512 bytes, no header";
    tfs_close(fd);
    EXPECT_EQ(raw[0], 0xFF);
    // Point 1 is 65438, 0xFF9E: byte 2 holds 0x9E and byte 3 0xFF. Big-endian order would put 0x9E
    // here.
    EXPECT_EQ(raw[3], uint8_t((65535 - 97) >> 8)) << "little-endian";

    struct Case {
        size_t bytes;
        // Two bytes make a point: 101 bytes still give 50, the odd byte being dropped, an empty
        // file gives 0, and 700 bytes stop at the curve's 256 points.
        int points;
    } cases[] = {{100, 50}, {101, 50}, {0, 0}, {700, 256}};
    for (const Case& c : cases) {
        tembra_waveshaper_reset_curve(slot, net);
        std::vector<uint8_t> data(c.bytes, 0xAB);
        fd = tfs_open(nullptr, path.c_str(), "wb");
        tfs_write(data.data(), 1, data.size(), fd);
        tfs_close(fd);
        EXPECT_EQ(tembra_waveshaper_load_curve(slot, path.c_str(), net), c.points) << c.bytes;
        // The bytes are all 0xAB, so a loaded point is 0xABAB, which is no multiple of 256 and
        // cannot be mistaken for a reset one. Points past the end of the file keep the value of
        // the reset before the load.
        for (int i = 0; i < 256; i++) ASSERT_EQ(p[i], i < c.points ? 0xABAB : 256 * i) << c.bytes << " point " << i;
    }
    unlink(path.c_str());
}

}  // namespace
