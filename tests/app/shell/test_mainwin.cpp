// The main window: layout defaults by desktop size, the shading images,
// a start that fails without an engine, the close order, and the small
// helpers other windows rely on.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "engine/controls/divider.h"
#include "engine/runtime/tconfig.h"
#include "engine/wm/wm_image.h"
#include "mainwin_fixture.h"
#include "app/shell/zintra_app.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_layout.h"
#include "platform/display.h"

using mainwin::MainWin;

namespace {

class Layout : public MainWin {};

TEST_F(Layout, DesktopSizeChoosesTimelineAndToolbars) {
    struct Case {
        int rows, cols;
        const char* show_timeline;  // configuration, or null
        bool timeline;
        const char* undo_on;  // the divider carrying "Undo", or null
    } cases[] = {
        {19, 13, nullptr, true, "Divider"},    // wide: undo/redo on toolbar 1
        {19, 12, nullptr, true, "Divider2"},   // narrow: undo/redo on toolbar 2
        {18, 13, nullptr, false, "Divider"},   // no timeline
        {18, 12, nullptr, false, nullptr},     // narrow and no toolbar 2: no undo button
        {19, 13, "5", true, "Divider"},        // out-of-range setting: the size decides
        {19, 13, "0", false, "Divider"},
        {18, 13, "1", true, "Divider"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols << " show_timeline " << (c.show_timeline ? c.show_timeline : "-"));
        boot(320, 240, c.show_timeline ? std::string("show_timeline ") + c.show_timeline + "\n" : "");
        wm.desktop_xsize = c.cols * wm.control_size;
        wm.desktop_ysize = c.rows * wm.control_size;
        ASSERT_NE(open(), nullptr);
        EXPECT_EQ(d->show_timeline, c.timeline ? 1 : 0);
        EXPECT_EQ(named("Divider2") != nullptr, c.timeline);
        EXPECT_EQ(d->hdiv2 != nullptr, c.timeline);
        for (const char* n : {"Divider", "Pattern editor", "Sound net editor", "Timeline", "vdiv"})
            EXPECT_NE(named(n, main_win), nullptr) << n;
        window* undo = find_window(main_win, "Undo", button_handler);
        if (c.undo_on) {
            ASSERT_NE(undo, nullptr);
            EXPECT_STREQ(undo->parent->name, c.undo_on);
        } else {
            EXPECT_EQ(undo, nullptr);
        }
        // The panes meet the dividers without gaps.
        window* pe = named("Pattern editor");
        EXPECT_EQ(pe->y + pe->ysize, d->hdiv1->y);
        if (c.timeline) {
            window* tl = named("Timeline");
            EXPECT_EQ(named("Sound net editor")->y, d->hdiv1->y + d->hdiv1->ysize);
            EXPECT_EQ(tl->y, d->hdiv2->y + d->hdiv2->ysize);
            EXPECT_EQ(tl->y + tl->ysize, main_win->ysize);
        }
        EXPECT_EQ(wm.fallback, pe);
        stop();
        tolvan_sound_deinit(&snd);
        tconfig_clear(nullptr);
    }
}

TEST_F(Layout, SettingsAndButtons) {
    boot(320, 240, "export_depth 1\nogg_export_q 70\nautosave 2\nlinenum_hex 1\n");
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(d->export_depth, 2);
    EXPECT_EQ(d->ogg_export_q, 70);
    EXPECT_EQ(d->autosave_ms, 120000);
    EXPECT_NE(d->autosave_timer, -1);
    EXPECT_EQ(d->linenum_hex, 1);
    EXPECT_EQ(d->octave, 3);
    EXPECT_EQ(d->draw_mode, -1);
    EXPECT_EQ(d->pending_x, ZINTRA_NO_PENDING_POS);
    EXPECT_EQ(d->last_play_line, ZINTRA_NO_PLAY_LINE);
    EXPECT_EQ(d->engine->sel_module, 1);
    EXPECT_EQ(main_win->host_data, main_win);
    ASSERT_NE(d->menu_btn, nullptr);
    EXPECT_STREQ(d->menu_btn->name, "Main menu");
    // "Back" is hidden, in the rounded-up average of red and the button colour.
    ASSERT_NE(d->back_btn, nullptr);
    EXPECT_STREQ(d->back_btn->name, "Back");
    EXPECT_EQ(d->back_btn->visible, 0);
    EXPECT_EQ(d->back_btn->x, wm.control_size);
    auto avg = [](int a, int b, int shift) { return ((((a >> shift) & 31) + ((b >> shift) & 31) + 1) / 2) << shift; };
    EXPECT_EQ(d->back_btn->color, avg(wm.c_red, wm.c_btn, 0) | avg(wm.c_red, wm.c_btn, 5) | avg(wm.c_red, wm.c_btn, 10));
    // The engine's slot renders from the start on.
    EXPECT_EQ(tolvan_sound_stream_get_callback(&snd, 0), zintra_sound_callback);
}

TEST_F(Layout, ShadingImagesFollowTheHalfSine) {
    boot();
    ASSERT_NE(open(), nullptr);
    // s(k) from the sine itself, rounded, at most 255.
    auto s = [](int k) {
        return std::min<long>(255, std::lround(256.0 * std::sin(M_PI * (4 * k + 2) / 256.0)));
    };
    auto spot = [&](int x, int y) { return int(s(x) * s(y) / 256); };
    auto ring = [&](int x, int y) {
        long v = spot(x, y);
        v = v * (256 - v) / 128;
        long w = v * v / 128;
        return int(std::min<long>(w * w / 64, 255));
    };
    for (wm_image* img : {d->shade_img1, d->shade_img2}) {
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->xsize, 64);
        EXPECT_EQ(img->ysize, 64);
        EXPECT_EQ(img->bytes_per_pixel, 1);
        EXPECT_EQ(img->color, wm.c_3);
    }
    auto p1 = static_cast<const uint8_t*>(d->shade_img1->pixels);
    auto p2 = static_cast<const uint8_t*>(d->shade_img2->pixels);
    const int points[][2] = {{0, 0}, {31, 31}, {32, 32}, {63, 0}, {10, 40}, {20, 31}, {5, 5}, {63, 63}};
    for (const auto& pt : points) {
        int x = pt[0], y = pt[1];
        EXPECT_EQ(p1[y * 64 + x], spot(x, y)) << x << "," << y;
        EXPECT_EQ(p2[y * 64 + x], ring(x, y)) << x << "," << y;
    }
    // A spot brightest in the middle; a ring dark in the middle and at the corners.
    EXPECT_GT(p1[32 * 64 + 32], 240);
    EXPECT_LT(p1[0], 10);
    EXPECT_LT(p2[32 * 64 + 32], p2[32 * 64 + 12]);
}

uint32_t g_fail_size = 0;
bool refuse_engine(size_t size) { return size != g_fail_size; }

TEST_F(Layout, NoEngineMeansNoWindow) {
    boot();
    g_fail_size = std::max<uint32_t>(ZINTRA_ENGINE_BYTES, sizeof(zintra_engine));
    tmem_set_fail_hook(refuse_engine);
    window* w = open();
    tmem_set_fail_hook(nullptr);
    tmem_clear_first_failed_size();
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(zintra_find_main_window(&wm), nullptr);
    EXPECT_EQ(root->children_count, 0);
    EXPECT_EQ(tolvan_sound_stream_get_callback(&snd, 0), nullptr) << "no slot without an engine";
    EXPECT_EQ(frame(), 0);
    // A later start works.
    EXPECT_NE(open(), nullptr);
}

// The sound thread keeps rendering while the window closes: the slot is
// closed before the engine goes, so the render never sees a freed engine
// (the sanitizer tree would report it).
TEST_F(Layout, CloseStopsTheSlotBeforeTheEngineGoes) {
    boot();
    ASSERT_NE(open(), nullptr);
    std::atomic<bool> done{false};
    std::thread render([&] {
        std::vector<int16_t> out(512);
        while (!done.load()) tolvan_sound_render_external(&snd, out.data(), 256, 256, 0);
    });
    for (int i = 0; i < 3; i++) {
        main_play(main_win);
        main_stop(main_win);
    }
    remove_window(main_win, &wm);
    main_win = nullptr;
    done.store(true);
    render.join();
    EXPECT_EQ(tolvan_sound_stream_get_callback(&snd, 0), nullptr);
    EXPECT_EQ(zintra_find_main_window(&wm), nullptr);
}

TEST_F(Layout, CheckAndEditModeHelpers) {
    boot(320, 240, "touchcontrol 1\nedit_mode_p 0\n");
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(check_zintra_win(main_win, "test"), d);
    EXPECT_EQ(check_zintra_win(nullptr, "test"), nullptr);
    EXPECT_EQ(check_zintra_win(d->pat_editor_win, "test"), nullptr);

    struct Case {
        int view, variant;
        const char* key;
        int want;
    } cases[] = {
        {1, 2, "edit_mode_m2", 1},  // unset: touch mode gives 1, written at once
        {0, 0, "edit_mode_p", 0},   // set: read
        {2, 0, "edit_mode_t", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get_edit_mode(c.view, c.variant, main_win), c.want) << c.key;
        EXPECT_EQ(tconfig_get_int_value(c.key, -1, nullptr), c.want) << c.key;
    }
    set_edit_mode(1, 2, 0);
    EXPECT_EQ(get_edit_mode(1, 2, main_win), 0);
}

TEST_F(Layout, DividerCarriesItsAttachedWindow) {
    boot(320, 240);
    wm.desktop_ysize = 19 * wm.control_size;
    ASSERT_NE(open(), nullptr);
    ASSERT_NE(d->vdiv1, nullptr);
    auto* dd = static_cast<divider_data*>(d->hdiv2->data);
    EXPECT_EQ(dd->attached[0], d->vdiv1);
    EXPECT_EQ(dd->partner, d->hdiv1);
    window* probe = new_window("probe", 5, 5, 4, 4, 0, main_win, nullptr, &wm);
    divider_attach_window(d->hdiv1, probe, 1);
    // Pressed between the toolbar's left and right widgets.
    int y = d->hdiv1->y, x = 2 * wm.control_size + 25;
    push_event(EV_POINTER_DOWN, 0, x, d->hdiv1->screen_y + 1, WM_BUTTON_LEFT, 0, &wm);
    push_event(EV_POINTER_MOVE, 0, x - 20, d->hdiv1->screen_y + 11, WM_BUTTON_LEFT, 0, &wm);
    push_event(EV_POINTER_UP, 0, x - 20, d->hdiv1->screen_y + 11, WM_BUTTON_LEFT, 0, &wm);
    drain();
    EXPECT_EQ(d->hdiv1->y, y + 10);
    EXPECT_EQ(probe->y, 15);
    EXPECT_EQ(probe->x, 5) << "a horizontal bar moves only up and down";
}

TEST_F(Layout, UpdateRequests) {
    boot();
    ASSERT_NE(open(), nullptr);
    // x 1 for a module that is no Sampler (the Output) does nothing.
    send_event_full(main_win, EV_UPDATE_REQUEST, 0, 1, 0, 0, 0, 0, &wm);
    send_event_full(main_win, EV_UPDATE_REQUEST, 0, 1, 999, 0, 0, 0, &wm);
    drain();
    // x 0 redraws the transport buttons from the engine's state.
    button_set_flags(d->play_btn, 0);
    send_event_full(main_win, EV_UPDATE_REQUEST, 0, 0, 0, 0, 0, 0, &wm);
    drain();
    EXPECT_EQ(button_get_flags(d->play_btn) & BUTTON_PARENT_BG, BUTTON_PARENT_BG);
}

}  // namespace

namespace {

// The desktop window takes a new size: the back buffer and the root take
// it, every pane is placed again to the new edges, and the dividers keep
// their proportions (one at an end stays at that end).
TEST_F(Layout, NewWindowSizeLaysOutAgainWithDividersInProportion) {
    boot(800, 600);
    root->handler = desktop_handler;
    wm.desktop_ysize = 20 * wm.control_size;
    ASSERT_NE(open(), nullptr);
    ASSERT_NE(d->hdiv2, nullptr);
    // As the application places it: over the whole desktop.
    set_window_controller(main_win, 2, &wm, {CTL_PERCENT, 100, CTL_END});
    set_window_controller(main_win, 3, &wm, {CTL_PERCENT, 100, CTL_END});
    const int cs = wm.control_size;
    d->hdiv1->y = 300;
    d->hdiv2->y = int16_t(600 - cs);  // at the bottom end
    if (d->vdiv1) d->vdiv1->x = 200;
    recalc_regions(&wm);

    plat_display_event ev;
    ev.type = PLAT_DISPLAY_RESIZE;
    ev.x = 1000;
    ev.y = 750;
    plat_display_offscreen_inject(ev);
    window_event got;
    wm_process_event(&got, &wm);
    wm_frame_step(&wm);

    EXPECT_EQ(wm.screen_xsize, 1000);
    EXPECT_EQ(wm.screen_ysize, 750);
    EXPECT_EQ(main_win->xsize, 1000);
    EXPECT_EQ(main_win->ysize, 750);
    EXPECT_EQ(d->hdiv1->y, 375);
    EXPECT_EQ(d->hdiv2->y, 750 - cs);
    if (d->vdiv1) {
        EXPECT_EQ(d->vdiv1->x, 250);
    }
    window* tl = named("Timeline");
    EXPECT_EQ(tl->y + tl->ysize, 750);
    EXPECT_EQ(tl->x + tl->xsize, 1000);
    // The frame shown has the new size.
    int w = 0, h = 0;
    plat_display_offscreen_frame(&w, &h);
    EXPECT_EQ(w, 1000);
    EXPECT_EQ(h, 750);
}

}  // namespace
