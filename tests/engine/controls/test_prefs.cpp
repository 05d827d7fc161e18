#include "engine/controls/prefs.h"

#include <algorithm>
#include <string>
#include <vector>

#include "ctl_fixture.h"
#include "engine/controls/button.h"
#include "engine/controls/decor.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/list.h"
#include "engine/runtime/tconfig.h"
#include "engine/sound/tsound.h"
#include "engine/sound/tsound_device.h"

namespace {

using namespace ctltest;

int g_page_inits = 0;
int counting_page(window_event* ev, window_manager* wm) {
    if (ev->type == EV_INIT) {
        g_page_inits++;
        wm->prefs_page_ysize = 400;
    }
    return 0;
}

class Prefs : public CtlTest {
protected:
    void SetUp() override {
        CtlTest::SetUp();
        g_page_inits = 0;
        prefs_clear_sections(&wm);
        prefs_add_section("Mine", counting_page, &wm);
        prefs_add_engine_sections(&wm);
    }
    prefs_win_data* open() {
        prefs_win_open(nullptr, &wm);
        window* f = wm.prefs_window;
        return f ? static_cast<prefs_win_data*>(f->children[0]->data) : nullptr;
    }
    void select(prefs_win_data* d, int n) {
        list_select_item(d->list, n, 1);
        invoke_window_action(d->list);
    }
    prefs_interface_data* interface_page() {
        prefs_win_data* d = open();
        select(d, 1);
        return static_cast<prefs_interface_data*>(d->page->data);
    }
    prefs_audio_data* audio_page() {
        prefs_win_data* d = open();
        select(d, 2);
        return static_cast<prefs_audio_data*>(d->page->data);
    }
    // The chooser's action with item n chosen.
    void choose(window* b, int n) {
        b->result = n;
        invoke_window_action(b);
    }
    std::string text(window* b) { return static_cast<button_data*>(b->data)->text; }
    int current(window* b) { return button_get_selected(b); }
    void load(const char* text) { tconfig_load_text(text, uint32_t(strlen(text)), nullptr); }
    std::string str(const char* key) {
        const char* v = tconfig_get_str_value(key, nullptr, nullptr);
        return v ? v : "<none>";
    }
};

TEST_F(Prefs, SectionsAndPages) {
    EXPECT_EQ(wm.prefs_section_count, 3);
    EXPECT_STREQ(wm.prefs_section_names[2], "Audio");
    EXPECT_EQ(wm.prefs_section_names[3], nullptr);
    prefs_win_data* d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(g_page_inits, 1);
    window* frame = wm.prefs_window;
    prefs_win_open(nullptr, &wm);
    EXPECT_EQ(wm.prefs_window, frame) << "one window";
    EXPECT_EQ(tlist_get_count(list_get_tlist(d->list)), 3);
    // The page shown again is not rebuilt.
    select(d, 0);
    EXPECT_EQ(g_page_inits, 1);
    select(d, 1);
    EXPECT_EQ(d->page->handler, prefs_interface_handler);
    int ysize = wm.prefs_page_ysize;
    EXPECT_GT(ysize, 0);
    select(d, 0);
    EXPECT_EQ(g_page_inits, 2);
    EXPECT_EQ(d->head.win->ysize, std::min(wm.text_ysize + 400 + 3 * wm.interval,
                                           wm.screen_ysize - 2 * wm.decor_border_size - wm.decor_header_size))
        << "the window grows to the page";
    select(d, 2);
    EXPECT_EQ(d->page->handler, prefs_audio_handler);
    // Closing without a restart-needing change asks nothing.
    key(KEY_ESCAPE);
    EXPECT_EQ(wm.prefs_window, nullptr);
    EXPECT_EQ(wm.exit_request, 0);
}

TEST_F(Prefs, InterfaceCaptions) {
    struct Case {
        const char* config;
        int control;
        const char* text;
        int current;
    } cases[] = {
        {"", PREFS_MAXFPS, "Max FPS = 1000", 0},  // the fixture runs at 1000 fps
        {"maxfps 75\n", PREFS_MAXFPS, "Max FPS = 75", -1},
        {"maxfps 120\n", PREFS_MAXFPS, "Max FPS = 120", 7},
        {"rotate 180\n", PREFS_ROTATION, "Rotation = 180", 2},
        {"touchcontrol 1\npencontrol 1\n", PREFS_CONTROL_TYPE, "Control type = Pen or Mouse", 2},
        {"touchcontrol 0\n", PREFS_CONTROL_TYPE, "Control type = Fingers", 1},
        {"zoombtns 0\n", PREFS_ZOOM_BUTTONS, "Zoom buttons = NO", 2},
        {"", PREFS_DOUBLE_CLICK, "Double click = Auto (200ms)", 0},
        {"doubleclick 80\n", PREFS_DOUBLE_CLICK, "Double click = 80ms", -1},
        {"doubleclick 250\n", PREFS_DOUBLE_CLICK, "Double click = 250ms", 4},
        {"show_virt_kbd 1\n", PREFS_TEXT_KEYBOARD, "Text keyboard = ON", 1},
        {"locale_lang ru_RU\n", PREFS_LANGUAGE, "Language = Русский", 2},
        {"locale_lang de_DE\n", PREFS_LANGUAGE, "Language = Auto", 0},
    };
    for (const Case& c : cases) {
        tconfig_clear(nullptr);
        tconfig_load_text(c.config, uint32_t(strlen(c.config)), nullptr);
        prefs_interface_data* p = interface_page();
        window* b = p->controls[c.control];
        EXPECT_EQ(text(b), c.text) << c.config;
        EXPECT_EQ(current(b), c.current) << c.config;
        close_engine_window(wm.prefs_window->children[0], &wm);
    }
}

TEST_F(Prefs, InterfaceChoicesWriteAtOnce) {
    load("rotate 90\n");
    prefs_interface_data* p = interface_page();
    window** c = p->controls;
    // The current rotation again: nothing changes, no restart.
    choose(c[PREFS_ROTATION], 1);
    EXPECT_EQ(wm.prefs_restart_needed, 0);
    choose(c[PREFS_ROTATION], 0);
    EXPECT_EQ(str("rotate"), "<none>");
    EXPECT_EQ(wm.prefs_restart_needed, 1);
    wm.prefs_restart_needed = 0;
    // Max FPS stores again and asks for a restart every time.
    choose(c[PREFS_MAXFPS], 3);
    EXPECT_EQ(str("maxfps"), "30");
    wm.prefs_restart_needed = 0;
    choose(c[PREFS_MAXFPS], 3);
    EXPECT_EQ(wm.prefs_restart_needed, 1);
    wm.prefs_restart_needed = 0;
    // Double click acts at once, without a restart.
    choose(c[PREFS_DOUBLE_CLICK], 3);
    EXPECT_EQ(str("doubleclick"), "200");
    EXPECT_EQ(wm.doubleclick_ms, 200);
    choose(c[PREFS_DOUBLE_CLICK], 5);
    EXPECT_EQ(wm.doubleclick_ms, 300);
    choose(c[PREFS_DOUBLE_CLICK], 0);
    EXPECT_EQ(str("doubleclick"), "<none>");
    EXPECT_EQ(wm.doubleclick_ms, 200);
    EXPECT_EQ(wm.prefs_restart_needed, 0);
    load("edit_mode_p 1\n");
    choose(c[PREFS_CONTROL_TYPE], 2);
    EXPECT_EQ(str("pencontrol"), "1");
    EXPECT_EQ(str("edit_mode_p"), "<none>");
    choose(c[PREFS_CONTROL_TYPE], 1);
    EXPECT_EQ(str("touchcontrol"), "1");
    EXPECT_EQ(str("pencontrol"), "<none>");
    choose(c[PREFS_ZOOM_BUTTONS], 2);
    EXPECT_EQ(str("zoombtns"), "0");
    choose(c[PREFS_TEXT_KEYBOARD], 2);
    EXPECT_EQ(str("hide_virt_kbd"), "1");
    choose(c[PREFS_LANGUAGE], 1);
    EXPECT_EQ(str("locale_lang"), "en_US");
    // Toggles show their state by colour.
    choose(c[PREFS_HIDE_RECENT], 0);
    EXPECT_EQ(str("nofrecent"), "1");
    EXPECT_EQ(c[PREFS_HIDE_RECENT]->color, blend_colors(wm.c_btn, wm.c_sel, 90));
    choose(c[PREFS_HIDE_RECENT], 0);
    EXPECT_EQ(str("nofrecent"), "<none>");
    EXPECT_EQ(c[PREFS_HIDE_RECENT]->color, wm.c_btn);
    // Closing now asks to restart; "y" ends the loop for a restart.
    push_event(EV_KEY_DOWN, 0, 0, 0, 'y', 0, &wm);
    window* win = wm.prefs_window->children[0];
    prefs_win_close(win->data, win, &wm);
    EXPECT_EQ(wm.prefs_window, nullptr);
    EXPECT_EQ(wm.restart_request, 1);
    EXPECT_EQ(wm.exit_request, 1);
}

TEST_F(Prefs, FontsDialog) {
    load("font_b 2\n");
    window* f = prefs_ui_fonts_open(&wm);
    ASSERT_NE(f, nullptr);
    dialog_item* items = dialog_get_items(f);
    dialog_item* big = dialog_item_find(items, ditem_id("fbig"));
    dialog_item* mono = dialog_item_find(items, ditem_id("fmed"));
    ASSERT_TRUE(big && mono);
    EXPECT_EQ(big->value, 3);
    EXPECT_EQ(mono->value, 1);
    // Reset puts the defaults back and keeps the dialog open.
    key('3');
    EXPECT_EQ(big->value, 2);
    EXPECT_EQ(f->visible, 1);
    big->value = 1;   // font 0
    mono->value = 3;  // font 2
    key('1');
    EXPECT_EQ(str("font_b"), "0");
    EXPECT_EQ(str("font_mm"), "2");
    EXPECT_EQ(str("font_s"), "<none>");
    EXPECT_EQ(wm.prefs_restart_needed, 1);
    // Choosing the defaults removes the keys.
    f = prefs_ui_fonts_open(&wm);
    items = dialog_get_items(f);
    dialog_item_find(items, ditem_id("fbig"))->value = 0;
    dialog_item_find(items, ditem_id("fmed"))->value = 1;
    key(KEY_ENTER);
    EXPECT_EQ(str("font_b"), "<none>");
    EXPECT_EQ(str("font_mm"), "<none>");
}

TEST_F(Prefs, AudioCaptionsAndChoices) {
    load("buffer 1024\naudiodevice hw:7\n");
    prefs_audio_data* a = audio_page();
    EXPECT_EQ(text(a->controls[PREFS_DRIVER]), "Driver = Auto");
    EXPECT_EQ(text(a->controls[PREFS_OUTPUT]), "Output = hw:7") << "an unlisted device shows its stored name";
    EXPECT_EQ(text(a->controls[PREFS_INPUT]), "Input = Auto");
    EXPECT_EQ(text(a->controls[PREFS_BUFFER]), "Buffer = 1024; 23 ms");
    EXPECT_EQ(text(a->controls[PREFS_FREQUENCY]), "Sample rate = Auto");
    EXPECT_EQ(wm.prefs_page_ysize, 5 * wm.text_field_ysize + 4 * wm.interval);
    // The buffer menu: past "Auto" to the first size.
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, &wm);
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, &wm);
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, &wm);
    invoke_window_action(a->controls[PREFS_BUFFER]);
    EXPECT_EQ(str("buffer"), "256");
    EXPECT_EQ(wm.prefs_restart_needed, 1);
    EXPECT_EQ(text(a->controls[PREFS_BUFFER]), "Buffer = 256; 5 ms");
    choose(a->controls[PREFS_FREQUENCY], 2);
    EXPECT_EQ(str("frequency"), "48000");
    EXPECT_EQ(text(a->controls[PREFS_FREQUENCY]), "Sample rate = 48000 Hz");
    choose(a->controls[PREFS_FREQUENCY], 0);
    EXPECT_EQ(str("frequency"), "<none>");
}

// A page's rows: the buttons of a row side by side on equal shares where
// each has room for its widest text there, else one under the other (the
// rows after it moving down); a hidden button takes no place.
TEST_F(Prefs, RowsStandSideBySideOnlyWhereTheirTextsFit) {
    window* page = child(root, 0, 0, 200, 200);
    window* b[4];
    for (window*& w : b) w = child(page, 0, 0, 1, 20);
    prefs_rows rows{};
    prefs_rows_add(&rows, b[0], 90);
    prefs_rows_add(&rows, b[1], 60);
    prefs_rows_end_row(&rows);
    prefs_rows_add(&rows, b[2], 300);  // wider than the page: a row of its own all the same
    prefs_rows_end_row(&rows);
    prefs_rows_add(&rows, b[3], 10);
    prefs_rows_end_row(&rows);
    const int iv = wm.interval, hi = wm.half_interval;
    struct Case {
        int xsize;
        bool side;  // the first row side by side
    } cases[] = {{200, true}, {2 * 90 + hi, true}, {2 * 90 + hi - 1, false}};
    for (const Case& c : cases) {
        const int height = prefs_rows_layout(&rows, c.xsize, &wm);
        SCOPED_TRACE(c.xsize);
        if (c.side) {
            EXPECT_EQ(b[1]->y, b[0]->y);
            EXPECT_EQ(b[1]->x, c.xsize / 2);
            EXPECT_EQ(b[0]->xsize, c.xsize / 2 - hi);
            EXPECT_EQ(b[1]->x + b[1]->xsize, c.xsize);
        } else {
            EXPECT_EQ(b[1]->y, b[0]->y + 20 + iv);
            for (int k : {0, 1}) EXPECT_EQ(b[k]->x + b[k]->xsize, c.xsize) << k;
        }
        EXPECT_EQ(b[2]->y, b[1]->y + 20 + iv);
        EXPECT_EQ(b[2]->xsize, c.xsize);
        EXPECT_EQ(b[3]->y, b[2]->y + 20 + iv);
        EXPECT_EQ(height, b[3]->y + 20 + iv);
    }
    set_window_hidden(b[0]);
    prefs_rows_layout(&rows, 100, &wm);
    EXPECT_EQ(b[1]->x, 0);
    EXPECT_EQ(b[1]->xsize, 100) << "alone in its row";
}

struct drawn_text {
    std::string text;
    int x, y, xsize, ysize;
};
std::vector<drawn_text> g_drawn;

// The Audio page fits long names in its width: its lines under the
// choosers (the current driver, rate and latency) wrap, a long driver name
// shown whole; a device name too long for its chooser is shortened with an
// ellipsis, not cut at the page's right edge.
TEST_F(Prefs, AudioPageFitsLongNames) {
    tolvan_sound snd;
    ASSERT_EQ(tolvan_sound_init(&snd, &wm.sound_host, TOLVAN_SOUND_INT16, 44100, 2, TOLVAN_SOUND_NO_DEVICE), 0);
    const std::string device = "Built-in Audio Analog Stereo of a very long name indeed";
    load(("audiodevice \"" + device + "\"\n").c_str());
    prefs_audio_data* a = audio_page();
    window* page = a->head.win;
    const std::string output = text(a->controls[PREFS_OUTPUT]);
    EXPECT_TRUE(output.starts_with("Output = Built-in")) << output;
    EXPECT_TRUE(output.ends_with("\u2026")) << output;
    EXPECT_LE(prefs_button_need(a->controls[PREFS_OUTPUT], output.c_str()), page->xsize) << output;
    g_drawn.clear();
    wm.text_observer = [](window*, const char* text, int x, int y, int xsize, int ysize, window_manager*) {
        g_drawn.push_back({text, x, y, xsize, ysize});
    };
    draw_window(page, &wm);
    wm.text_observer = nullptr;
    auto line = std::find_if(g_drawn.begin(), g_drawn.end(),
                             [](const drawn_text& t) { return t.text.starts_with("Current driver: Unknown"); });
    ASSERT_NE(line, g_drawn.end());
    EXPECT_GT(line->ysize, font_char_y_size(page->font, &wm)) << "wrapped: the line is wider than the page";
    for (const drawn_text& t : g_drawn) {
        EXPECT_GE(t.x, 0) << t.text;
        EXPECT_LE(t.x + t.xsize, page->xsize) << t.text;
    }
    // The lines follow one another (the second starts under the wrapped first).
    auto rate = std::find_if(g_drawn.begin(), g_drawn.end(),
                             [](const drawn_text& t) { return t.text.starts_with("Current sample rate"); });
    ASSERT_NE(rate, g_drawn.end());
    EXPECT_EQ(rate->y, line->y + line->ysize);
    tolvan_sound_deinit(&snd);
}

}  // namespace

// Every size the buffer menu offers is one the sound device uses as it is
// (no "not usable" at the next start); a size it cannot use, set before,
// shows as the size it uses.
TEST_F(Prefs, BufferMenuOffersOnlyUsableSizes) {
    load("buffer 128\n");
    prefs_audio_data* a = audio_page();
    EXPECT_EQ(text(a->controls[PREFS_BUFFER]), "Buffer = 256; 5 ms");
    std::vector<int> offered;
    // Item n of the menu: past "Auto" (the first Down) to size n.
    for (int n = 1; n < 64; n++) {
        for (int i = 0; i <= n; i++) push_event(EV_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, &wm);
        push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, &wm);
        invoke_window_action(a->controls[PREFS_BUFFER]);
        const int frames = tconfig_get_int_value("buffer", 0, nullptr);
        if (!offered.empty() && frames == offered.back()) break;  // past the last item
        offered.push_back(frames);
        EXPECT_EQ(device_sound_buffer_used(frames), frames) << "offered " << frames;
    }
    EXPECT_GE(offered.size(), 8u);
    EXPECT_TRUE(std::is_sorted(offered.begin(), offered.end())) << "one item after the other";
}

TEST_F(Prefs, CameraPage) {
    prefs_add_section("Camera", prefs_camera_handler, &wm);
    load("cam_rotate 270\n");
    prefs_win_data* d = open();
    select(d, 3);
    ASSERT_EQ(d->page->handler, prefs_camera_handler);
    EXPECT_EQ(wm.prefs_page_ysize, 2 * (wm.text_field_ysize + wm.interval));
    auto* p = static_cast<prefs_camera_data*>(d->page->data);
    window* cam = p->controls[PREFS_CAMERA];
    window* rot = p->controls[PREFS_CAMERA_ROTATION];
    EXPECT_EQ(text(cam), "Camera = Auto");
    EXPECT_EQ(current(cam), 0);
    EXPECT_EQ(text(rot), "Camera rotation = 270");
    EXPECT_EQ(current(rot), 3);
    // Item k picks camera k - 1; the same camera again changes nothing.
    choose(cam, 3);
    EXPECT_EQ(str("camera"), "2");
    EXPECT_EQ(text(cam), "Camera = 2");
    EXPECT_EQ(wm.prefs_restart_needed, 1);
    wm.prefs_restart_needed = 0;
    choose(cam, 3);
    EXPECT_EQ(wm.prefs_restart_needed, 0);
    // Auto removes the key; camera 0 is a real choice, not Auto.
    choose(cam, 1);
    EXPECT_EQ(str("camera"), "0");
    choose(cam, 0);
    EXPECT_EQ(str("camera"), "<none>");
    EXPECT_EQ(text(cam), "Camera = Auto");
    // Rotation 0 is stored as no key.
    choose(rot, 0);
    EXPECT_EQ(str("cam_rotate"), "<none>");
    EXPECT_EQ(text(rot), "Camera rotation = 0");
    EXPECT_EQ(wm.prefs_restart_needed, 1);
    close_engine_window(wm.prefs_window->children[0], &wm);
}
