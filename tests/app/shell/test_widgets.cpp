// The toolbar widgets on the main window: the master volume slider (drag in
// both modes, the wheel), the level meter's pixels, the small CPU meter's
// ring, the CPU usage window and its module list, and both CPU displays
// standing still while an export renders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/module_view/sound_net.h"
#include "app/shell/zintra_widgets.h"
#include "engine/controls/list.h"
#include "engine/wm/wm_image.h"
#include "mainwin_fixture.h"
#include "synth/net/tembra.h"
#include "tests/support/testsupport.h"

using mainwin::MainWin;

namespace {

class Widgets : public MainWin {
protected:
    window* bar = nullptr;
    std::string old_cwd;

    void SetUp() override {
        // The session the main window saves at close (the tests change the
        // project) goes to a folder of its own.
        char buf[4096];
        old_cwd = getcwd(buf, sizeof buf) ? buf : ".";
        ASSERT_EQ(chdir(testsupport::make_temp_dir("widgets").c_str()), 0);
        MainWin::SetUp();
        boot(320, 240);
        ASSERT_NE(open(), nullptr);
        // A toolbar of its own over the panes, in a colour of its own.
        bar = new_window("Bar", 0, 100, 320, 40, wm_rgb(40, 80, 120), main_win, nullptr, &wm);
        show_window(bar);
        recalc_regions(&wm);
    }

    void TearDown() override {
        MainWin::TearDown();
        EXPECT_EQ(chdir(old_cwd.c_str()), 0);
    }

    // A widget on the bar, laid out by programs as the toolbar builds them.
    window* widget(const char* name, window_handler handler, int x, int w) {
        window* win = new_window(name, x, 0, w, bar->ysize, wm.c_btn, bar, handler, &wm);
        if (!win) return nullptr;
        set_window_controller(win, 0, &wm, {x, CTL_END});
        set_window_controller(win, 1, &wm, {0, CTL_END});
        set_window_controller(win, 2, &wm, {x + w, CTL_END});
        set_window_controller(win, 3, &wm, {CTL_PERCENT, 100, CTL_END});
        show_window(win);
        recalc_regions(&wm);
        return win;
    }
    void pointer(int type, int x, int y, uint32_t buttons = WM_BUTTON_LEFT) {
        push_event(type, 0, x, y, buttons, 0, &wm);
        drain();
    }
    void key(uint32_t k) {
        push_event(EV_KEY_DOWN, 0, 0, 0, k, 0, &wm);
        push_event(EV_KEY_UP, 0, 0, 0, k, 0, &wm);
        drain();
    }
    // What the display shows (the level meter may draw past the buffer).
    uint16_t screen(int x, int y) const {
        return wm.device_memory[wm.pixel_offset + x * wm.pixel_xstep + y * wm.pixel_ystep];
    }
    int volume() const { return e->net->volume; }
    // The render history at the current time: the two output levels.
    void levels(int l0, int l1) {
        zintra_history& h = e->history[e->history_index.load()];
        h.level[0][0].store(uint8_t(l0));
        h.level[1][0].store(uint8_t(l1));
        h.fill.store(1);
        h.time.store(ttime_ticks());
    }
    window* cpu_window() const { return named("CPU usage"); }
    std::vector<std::string> lines(window* list) const {
        std::vector<std::string> v;
        tlist* t = list_get_tlist(list);
        for (int i = 0; i < tlist_get_count(t); i++) v.emplace_back(tlist_get_item(i, t));
        return v;
    }
    int row_of(window* list, const std::string& prefix) const {
        auto v = lines(list);
        for (size_t i = 0; i < v.size(); i++)
            if (v[i].rfind(prefix, 0) == 0) return int(i);
        return -1;
    }
    void tap_row(window* list, int row, uint32_t buttons = WM_BUTTON_LEFT) {
        auto* l = static_cast<list_data*>(list->data);
        int y = list->screen_y + row * l->line_ysize - list_get_tlist(list)->scroll + l->line_ysize / 2;
        pointer(EV_POINTER_DOWN, list->screen_x + 20, y, buttons);
        pointer(EV_POINTER_UP, list->screen_x + 20, y, buttons);
        wmtest::advance_ms(1000);
    }
    // Runs the loop until the CPU displays' timers have fired n times more.
    void tick(int n = 1) { run_ms(uint32_t(n) * ZINTRA_CPU_PERIOD_MS + 1); }
    uint8_t measuring() const { return e->net->cpu_measuring; }
};

// ------------------------------------------------------------------ volume

TEST_F(Widgets, VolumeDragInBothModes) {
    struct Case {
        const char* what;
        int width;
        int touch;
        int start, dx;
        int expect;
        bool wide;
    } cases[] = {
        {"normal: a quarter of the slider", 160, 0, 256, 40, 384, false},
        {"normal: stops at 0", 160, 0, 256, -200, 0, false},
        {"normal: stops at 512", 160, 0, 256, 150, 512, false},
        {"normal: from above 512 comes back to 512", 160, 0, 700, 0, 512, false},
        {"narrow slider: the whole desktop is the full range", 100, 0, 0, 320, 512, true},
        {"narrow slider: half the desktop", 100, 0, 512, -160, 256, true},
        {"touch control: wide however wide", 160, 1, 0, 80, 128, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wm.touch_control = c.touch;
        window* vol = widget("Volume", volume_handler, 120, c.width);
        ASSERT_NE(vol, nullptr);
        window* before = d->pat_editor_win;
        set_focus_window(before, &wm);
        e->net->volume = c.start;

        int x0 = vol->screen_x + (c.wide ? 0 : c.width / 2), y = vol->screen_y + 5;
        pointer(EV_POINTER_DOWN, x0, y);
        EXPECT_EQ(wm.focus, vol);
        if (c.wide) {
            // Over the whole bar while the finger is down.
            EXPECT_EQ(vol->x, 0);
            EXPECT_EQ(vol->xsize, bar->xsize);
        }
        pointer(EV_POINTER_MOVE, x0 + c.dx, y);
        EXPECT_EQ(volume(), c.expect);
        pointer(EV_POINTER_UP, x0 + c.dx, y);
        EXPECT_EQ(volume(), c.expect);
        EXPECT_EQ(wm.focus, before);
        // Back in its place, also after the next layout pass.
        recalc_regions(&wm);
        EXPECT_EQ(vol->x, 120);
        EXPECT_EQ(vol->xsize, c.width);
        // A move after the release changes nothing.
        pointer(EV_POINTER_MOVE, x0, y);
        EXPECT_EQ(volume(), c.expect);
        remove_window(vol, &wm);
    }
}

TEST_F(Widgets, WideSliderPressedTwiceStillGoesBack) {
    window* vol = widget("Volume", volume_handler, 120, 100);
    int x = vol->screen_x + 5, y = vol->screen_y + 5;
    pointer(EV_POINTER_DOWN, x, y);
    pointer(EV_POINTER_DOWN, x, y);
    EXPECT_EQ(vol->xsize, bar->xsize);
    pointer(EV_POINTER_UP, x, y);
    recalc_regions(&wm);
    EXPECT_EQ(vol->x, 120);
    EXPECT_EQ(vol->xsize, 100);
}

TEST_F(Widgets, VolumeWheel) {
    struct Case {
        int start;
        uint32_t wheel;
        int expect;
    } cases[] = {
        {100, WM_WHEEL_DOWN, 96},  {3, WM_WHEEL_DOWN, 0},      {0, WM_WHEEL_DOWN, 0},
        {600, WM_WHEEL_UP, 604},   {1022, WM_WHEEL_UP, 1024}, {1024, WM_WHEEL_UP, 1024},
    };
    window* vol = widget("Volume", volume_handler, 120, 160);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << (c.wheel == WM_WHEEL_UP ? " up" : " down"));
        e->net->volume = c.start;
        pointer(EV_POINTER_DOWN, vol->screen_x + 10, vol->screen_y + 5, c.wheel);
        EXPECT_EQ(volume(), c.expect);
    }
    // The wheel starts no drag.
    pointer(EV_POINTER_MOVE, vol->screen_x + 100, vol->screen_y + 5);
    EXPECT_EQ(volume(), 1024);
}

TEST_F(Widgets, VolumeBarFillsItsShareOfTheSlider) {
    window* vol = widget("Volume", volume_handler, 120, 160);
    uint16_t fill = blend_colors(bar->color, wm.c_2, 180);
    for (int v : {256, 128, 512, 1024}) {
        SCOPED_TRACE(v);
        e->net->volume = v;
        draw_window(vol, &wm);
        int end = std::min(160, 160 * v / 512);
        EXPECT_EQ(screen(vol->screen_x, vol->screen_y), fill);
        EXPECT_EQ(screen(vol->screen_x + end - 1, vol->screen_y), fill);
        if (end < 160) {
            EXPECT_EQ(screen(vol->screen_x + end, vol->screen_y), bar->color);
        }
    }
}

// ------------------------------------------------------------- level meter

TEST_F(Widgets, LevelMeterColumns) {
    window* lev = widget("Level indicator", level_indicator_handler, 20, 40);
    ASSERT_NE(lev, nullptr);
    const int h = lev->ysize, hi = wm.half_interval, cw = (40 - hi) / 2;
    const int x1 = lev->screen_x + cw / 2, x2 = lev->screen_x + cw + hi + cw / 2;
    const uint16_t t = zintra_color_average(wm.c_3, bar->color), g = wm.c_3;
    ASSERT_NE(t, bar->color);
    ASSERT_NE(g, t);
    // The column's colour at a height (0 = the bottom row).
    auto at = [&](int x, int above) { return screen(x, lev->screen_y + h - 1 - above); };

    // Left column: output 1 at 64, a quarter once and the whole height four
    // times; right column: output 0 at 32.
    levels(32, 64);
    draw_window(lev, &wm);
    EXPECT_EQ(at(x1, 0), t);
    EXPECT_EQ(at(x1, h / 4 - 1), t);
    EXPECT_EQ(at(x1, h / 4), g);
    EXPECT_EQ(at(x1, h - 1), g);
    EXPECT_EQ(at(x2, h / 8 - 1), t);
    EXPECT_EQ(at(x2, h / 8), g);
    EXPECT_EQ(at(x2, h / 2 - 1), g);
    EXPECT_EQ(at(x2, h / 2), bar->color);
    // The gap between the columns.
    EXPECT_EQ(screen(lev->screen_x + cw + hi / 2, lev->screen_y + h - 1), bar->color);

    // Clipping just now: both colours half way to red, also at silence.
    e->clip_hold.store(e->rate);
    levels(0, 64);
    draw_window(lev, &wm);
    EXPECT_EQ(at(x1, 0), blend_colors(t, wm.c_red, 128));
    EXPECT_EQ(at(x1, h - 1), blend_colors(g, wm.c_red, 128));
    EXPECT_EQ(at(x2, 0), bar->color);
    levels(0, 0);
    draw_window(lev, &wm);
    EXPECT_EQ(at(x1, 0), bar->color);

    // Silence with no clipping: the whole meter in the bar's colour.
    e->clip_hold.store(0);
    levels(0, 64);
    draw_window(lev, &wm);
    levels(0, 0);
    draw_window(lev, &wm);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < lev->xsize; x++)
            ASSERT_EQ(screen(lev->screen_x + x, lev->screen_y + y), bar->color) << x << "," << y;
}

// ------------------------------------------------------------- CPU meters

TEST_F(Widgets, SmallCpuMeterRing) {
    window* cpu = widget("CPU", tiny_cpu_monitor_handler, 20, 160);
    ASSERT_NE(cpu, nullptr);
    auto* c = static_cast<zintra_tiny_cpu_data*>(cpu->data);
    EXPECT_EQ(measuring() & 2, 2);
    for (float peak : {10.0f, 20.9f, 100.0f}) {
        e->net->cpu_peak_meter = peak;
        e->net->cpu_peak_window = 7.0f;
        tick();
        EXPECT_EQ(e->net->cpu_peak_meter, 0.0f);  // taken
        EXPECT_EQ(e->net->cpu_peak_window, 7.0f);  // the CPU window's
    }
    EXPECT_EQ(c->ring[c->pos], 100);
    EXPECT_EQ(c->ring[(c->pos + 15) % 16], 20);
    EXPECT_EQ(c->ring[(c->pos + 14) % 16], 10);
    // The newest value is the rightmost column, the one before it left of it.
    const int h = cpu->ysize, col = cpu->xsize / 16;
    const uint16_t fill = zintra_color_average(wm.c_2, bar->color);
    auto column_top = [&](int i) {
        int x = cpu->screen_x + col * i + col / 2;
        int y = 0;
        while (y < h && screen(x, cpu->screen_y + y) != fill) y++;
        return h - y;
    };
    EXPECT_EQ(column_top(14), 20 * h / 100);
    EXPECT_EQ(column_top(13), 10 * h / 100);
    EXPECT_EQ(column_top(12), 0);

    // During an export: measuring off, ring and figures left alone.
    e->flags.fetch_or(ZINTRA_NO_CPU_MEASURE);
    e->net->cpu_peak_meter = 55.0f;
    int pos = c->pos;
    tick(3);
    EXPECT_EQ(c->pos, pos);
    EXPECT_EQ(measuring(), 0);
    EXPECT_EQ(e->net->cpu_peak_meter, 55.0f);
    e->flags.fetch_and(~uint32_t(ZINTRA_NO_CPU_MEASURE));
    tick();
    EXPECT_EQ(c->ring[c->pos], 55);
    EXPECT_EQ(measuring() & 2, 2);
}

TEST_F(Widgets, CpuListLines) {
    struct Case {
        int module;
        const char* name;
        float load;
        const char* line;
    } cases[] = {
        {0x05, "Kick", 0.0f, "05.Kick: 0.0%"},
        {0x1F0, "Amp", 12.34f, "1F0.Amp: 12.3%"},
        {0x1234, "Out.2", 100.0f, "1234.Out.2: 100.0%"},
    };
    for (const Case& c : cases) {
        char line[96];
        cpu_usage_line(line, sizeof line, c.module, c.name, c.load);
        EXPECT_STREQ(line, c.line);
        EXPECT_EQ(cpu_usage_line_module(line), c.module);
    }
    struct Parse {
        const char* line;
        int module;
    } parses[] = {
        {"1f0.amp: 1.0%", 0x1F0}, {"0A.x", 10}, {"zz.x: 1%", -1}, {"12", -1}, {".x", -1}, {"", -1},
        {"-1.x", -1}, {"12345678901234567890123456789012.x", -1},
    };
    for (const Parse& p : parses) EXPECT_EQ(cpu_usage_line_module(p.line), p.module) << p.line;
    EXPECT_EQ(cpu_usage_line_module(nullptr), -1);
}

TEST_F(Widgets, CpuWindowListsAndSelectsModules) {
    tembra_net* net = e->net;
    ASSERT_GE(tembra_add_module(5, nullptr, "Kick", TEMBRA_GENERATOR, 100, 100, 0, 125, 6, net), 0);
    ASSERT_GE(tembra_add_module(0x1F0, nullptr, "Amp", 0, 200, 100, 0, 125, 6, net), 0);
    net->modules[5].cpu_load = 3.26f;
    e->sel_module = 5;

    show_cpu_usage(main_win);
    window* win = cpu_window();
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->parent, sound_net_get_view(main_win)->win);
    EXPECT_EQ(wm.focus, win);
    EXPECT_EQ(measuring() & 1, 1);
    window* list = named("Module list", win);
    ASSERT_NE(list, nullptr);
    auto v = lines(list);
    ASSERT_EQ(v.size(), 2u);  // not the Output module
    EXPECT_EQ(v[0], "05.Kick: 3.3%");
    EXPECT_EQ(net->modules[5].cpu_load, 0.0f);  // taken
    EXPECT_EQ(tlist_get_attr(0, list_get_tlist(list)), 1);  // a generator
    EXPECT_EQ(tlist_get_attr(1, list_get_tlist(list)), 0);
    int amp = row_of(list, "1F0.");
    ASSERT_EQ(amp, 1);
    EXPECT_EQ(list_get_selected(list), 0);  // the current module's line

    // A tap selects the module; a double tap opens its properties.
    tap_row(list, amp);
    EXPECT_EQ(e->sel_module, 0x1F0);
    EXPECT_TRUE(net->modules[0x1F0].flags & TEMBRA_SELECTED);
    auto props_shown = [&] {
        sound_net_view* v = sound_net_get_view(main_win);
        return v && v->props_win && v->props_win->visible;
    };
    EXPECT_FALSE(props_shown());
    auto* l = static_cast<list_data*>(list->data);
    int y = list->screen_y + l->line_ysize / 2;
    pointer(EV_POINTER_DOWN, list->screen_x + 20, y);
    pointer(EV_POINTER_UP, list->screen_x + 20, y);
    pointer(EV_POINTER_DOWN, list->screen_x + 20, y);
    pointer(EV_POINTER_UP, list->screen_x + 20, y);
    EXPECT_EQ(e->sel_module, 5);
    EXPECT_TRUE(props_shown());
    // Closed again, and the list takes the keys.
    window* props = sound_net_get_view(main_win)->props_win;
    send_event_now(props->children[0], EV_CLOSE_REQUEST, &wm);
    EXPECT_FALSE(props_shown());
    set_focus_window(list, &wm);
    wmtest::advance_ms(1000);

    // Keys move through the list and select as they go.
    key(KEY_DOWN);
    EXPECT_EQ(e->sel_module, 0x1F0);

    // The timer refreshes the figures and follows the current module.
    e->sel_module = 5;
    net->cpu_peak_window = 42.5f;
    net->modules[0x1F0].cpu_load = 9.0f;
    tick();
    EXPECT_EQ(lines(list)[1], "1F0.Amp: 9.0%");
    EXPECT_EQ(list_get_selected(list), 0);
    EXPECT_EQ(static_cast<zintra_cpu_usage_data*>(win->data)->total, 42.5f);
    EXPECT_EQ(net->cpu_peak_window, 0.0f);

    // A right click opens the module menu at the pointer; its choice goes to
    // the module menu.
    sound_net_view view{};
    view.main_win = main_win;
    view.main = d;
    sound_net_make_menu(&view);
    d->sound_net = &view;
    int ry = list->screen_y + amp * l->line_ysize + l->line_ysize / 2;
    push_event(EV_POINTER_DOWN, 0, list->screen_x + 20, ry, WM_BUTTON_RIGHT, 0, &wm);
    push_event(EV_POINTER_UP, 0, list->screen_x + 20, ry, WM_BUTTON_RIGHT, 0, &wm);
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, &wm);
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, &wm);
    drain();
    EXPECT_EQ(e->sel_module, 0x1F0);
    // The first item, "New", opens the module selector.
    window* selector = named("New module");
    ASSERT_NE(selector, nullptr);
    EXPECT_TRUE(selector->visible);

    // Escape closes the window; the per-module figures are switched off.
    set_focus_window(list, &wm);
    key(KEY_ESCAPE);
    EXPECT_EQ(cpu_window(), nullptr);
    EXPECT_EQ(measuring() & 1, 0);
    EXPECT_EQ(wm.focus, root);
}

TEST_F(Widgets, CpuWindowOpensOnceFromTheMeter) {
    window* cpu2 = widget("CPU", tiny_cpu_monitor_handler, 20, 60);
    auto count = [&] {
        int n = 0;
        window* view = sound_net_get_view(main_win)->win;
        for (int i = 0; i < view->children_count; i++) n += std::string(view->children[i]->name) == "CPU usage";
        return n;
    };
    int timers = wm.timer_count;
    pointer(EV_POINTER_DOWN, cpu2->screen_x + 5, cpu2->screen_y + 5);
    pointer(EV_POINTER_UP, cpu2->screen_x + 5, cpu2->screen_y + 5);
    EXPECT_EQ(count(), 1);
    show_cpu_usage(main_win);
    pointer(EV_POINTER_DOWN, cpu2->screen_x + 5, cpu2->screen_y + 5);
    pointer(EV_POINTER_UP, cpu2->screen_x + 5, cpu2->screen_y + 5);
    EXPECT_EQ(count(), 1);

    // "Close" removes it with its timer; it opens again afterwards.
    window* close = named("Close", cpu_window());
    ASSERT_NE(close, nullptr);
    pointer(EV_POINTER_DOWN, close->screen_x + 2, close->screen_y + 2);
    pointer(EV_POINTER_UP, close->screen_x + 2, close->screen_y + 2);
    EXPECT_EQ(count(), 0);
    compact_timers(&wm);
    EXPECT_EQ(wm.timer_count, timers);
    show_cpu_usage(main_win);
    EXPECT_EQ(count(), 1);

    // The "cpu" variant lets taps fall through to its bar.
    window* cpu = widget("CPU", tiny_cpu_monitor_handler, 100, 60);
    cpu->flags |= WIN_PASS_POINTER;
    remove_window(cpu_window(), &wm);
    pointer(EV_POINTER_DOWN, cpu->screen_x + 5, cpu->screen_y + 5);
    pointer(EV_POINTER_UP, cpu->screen_x + 5, cpu->screen_y + 5);
    EXPECT_EQ(count(), 0);
}

TEST_F(Widgets, CpuListStandsStillDuringExport) {
    ASSERT_GE(tembra_add_module(3, nullptr, "Gen", TEMBRA_GENERATOR, 100, 100, 0, 125, 6, e->net), 0);
    show_cpu_usage(main_win);
    window* list = named("Module list", cpu_window());
    ASSERT_NE(list, nullptr);
    auto before = lines(list);
    e->flags.fetch_or(ZINTRA_NO_CPU_MEASURE);
    e->net->modules[3].cpu_load = 50.0f;
    e->net->cpu_peak_window = 60.0f;
    tick(3);
    EXPECT_EQ(lines(list), before);
    EXPECT_EQ(measuring(), 0);
    EXPECT_EQ(e->net->modules[3].cpu_load, 50.0f);
    EXPECT_EQ(e->net->cpu_peak_window, 60.0f);
    e->flags.fetch_and(~uint32_t(ZINTRA_NO_CPU_MEASURE));
    tick();
    EXPECT_EQ(lines(list)[0], "03.Gen: 50.0%");
    EXPECT_EQ(measuring() & 1, 1);
}

// ------------------------------------------------------- clock and BPM

TEST_F(Widgets, TapsOnTheBpmAndTheClock) {
    window* bpm = widget("BPMTPL", bpmtpl_handler, 20, 60);
    window* clock = widget("Clock", clock_handler, 100, 60);
    // The clock hands taps to its bar.
    window* hit = nullptr;
    wm.pointer_x = clock->screen_x + 5;
    wm.pointer_y = clock->screen_y + 5;
    ASSERT_TRUE(find_window_at_point(root, &hit, &wm));
    EXPECT_EQ(hit, bar);
    // A tap on the BPM opens the project properties.
    EXPECT_EQ(d->proj_props_win, nullptr);
    pointer(EV_POINTER_DOWN, bpm->screen_x + 5, bpm->screen_y + 5);
    pointer(EV_POINTER_UP, bpm->screen_x + 5, bpm->screen_y + 5);
    ASSERT_NE(d->proj_props_win, nullptr);
    EXPECT_TRUE(d->proj_props_win->visible);
}

}  // namespace
