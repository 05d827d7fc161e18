// The window manager record: start with the display settings, metrics and
// theme; shut-down; title, state bit, suspend.
#include "engine/wm/wm.h"

#include <algorithm>
#include <memory>
#include <string>

#include "engine/runtime/tconfig.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_device.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"

namespace {

// Indexed by bit number, so the order must follow the WM_FLAG_ values of bits 0 to 15. Entry 14 is
// null because no flag uses 0x4000, and the log loop in wm_init skips it. Each word ends in a
// space so that they can simply be joined.
constexpr const char* kFlagNames[16] = {
    "SCALABLE ",      "NOBORDER ",     "FULLSCREEN ", "MAXIMIZED ",   "TOUCHCONTROL ",    "OPTIMIZE_MOVE_EVENTS ",
    "NOSCREENROTATE ", "LANDSCAPE_ONLY ", "PORTRAIT_ONLY ", "NOCURSOR ", "VSYNC ",           "FRAMEBUFFER ",
    "NOWINDOW ",      "NOSYSBARS ",    nullptr,       "NO_FONT_UPSCALE "};

// -1 serves as the mark for a missing key, so any other value counts as present, 0 included.
bool present(const char* key) { return tconfig_get_int_value(key, -1, nullptr) != -1; }

int truncate_in(double scale, double k, int ppi) { return int(scale * k * ppi); }

// Needs the fonts, ppi, scale and control_size in their final state, so wm_init calls it only
// after its scale loop. Most sizes are the larger of what the text needs and a physical size
// scaled by ppi, so neither a big font nor a dense screen makes a control too small.
void compute_metrics(window_manager* wm) {
    int h1 = font_char_y_size(1, wm);
    int hd = font_char_y_size(wm->default_font, wm);
    int hs = font_char_y_size(wm->font_s, wm);
    double s = wm->scale;
    int ppi = wm->ppi;
    // Fixed point with 256 units to a pixel. At ppi 110: 281 + 250 = 531, which gives an interval
    // of 2 and a half interval of 1. At ppi 102 the sum is 511, so the half would be 0 and is
    // raised to 1 below.
    int t = ppi * 256 / 100 + 250;
    wm->interval = t / 256;
    wm->half_interval = t / 512;
    if (wm->interval < 1) wm->interval = wm->half_interval = 1;
    if (wm->half_interval < 1) wm->half_interval = 1;
    int hi = wm->half_interval;
    wm->decor_border_size = truncate_in(s, 0.07, ppi);
    // Halved before the minimum is applied, so touch control never gets below 4 pixels: at ppi 110
    // and scale 1 the border is 7, halved to 3, then raised to 4.
    if (wm->touch_control == 1) wm->decor_border_size /= 2;
    wm->decor_border_size = std::max(4, wm->decor_border_size);
    wm->decor_header_size = std::max(hd + 2 * hi, truncate_in(s, 0.175, ppi));
    wm->small_button_size = std::max(font_string_x_size("#", 1, wm) + 2 * hi, int(s * 0.8 * wm->control_size));
    wm->button_xsize = std::max(2 * wm->control_size, font_string_x_size("Button ||23", 1, wm));
    wm->text_ysize = std::max(2 * h1, truncate_in(s, 0.265, ppi));
    // Window sizes follow the button width at a ratio of 16 to 11: a button of 100 pixels gives
    // 450 x 309 here and 700 x 481 for the large window.
    wm->normal_window_xsize = int(wm->button_xsize * 4.5);
    wm->normal_window_ysize = wm->normal_window_xsize * 11 / 16;
    wm->large_window_xsize = int(wm->button_xsize * 7.0);
    wm->large_window_ysize = wm->large_window_xsize * 11 / 16;
    wm->menu_item_ysize = std::max(hd, truncate_in(s, 0.14, ppi));
    wm->text_field_ysize = std::max(h1 + 2 * hi, truncate_in(s, 0.19, ppi));
    wm->dialog_button_ysize = std::max(2 * (hs + hi), truncate_in(s, 0.2, ppi));
    wm->slider_ysize = wm->number_field_ysize = wm->dialog_button_ysize;
    // Adding 0.5 rounds to the nearest pixel. At ppi 110 and scale 1 the thickness comes to 1 and
    // the length to 3, which the minimums raise to 2 and 4.
    wm->corner_thickness = int(2 * s * ppi * 0.00625 + 0.5);
    if (wm->corner_thickness <= 1) wm->corner_thickness = 2;
    wm->corner_length = int(4 * s * ppi * 0.00625 + 0.5);
    if (wm->corner_length <= 3) wm->corner_length = 4;
}

}  // namespace

// The order matters: settings are read first, the device starts with them, values still unset get
// their defaults, and only then are fonts, control size and metrics worked out from the final ppi
// and scale.
int wm_init(const char* name, int xsize, int ysize, uint32_t flags, window_manager* wm) {
    // Everything but the entry's block starts from zero.
    wm_entry_block entry = wm->entry;
    // The record holds atomics and cannot be copied, so it is rebuilt in place. Hooks and other
    // fields set before this call are lost, and blocks the old record owned are not freed here.
    std::destroy_at(wm);
    std::construct_at(wm);
    wm->entry = entry;
    wm->self = wm;
    wm->frame_event.type = EV_FRAME;
    tmutex_init(&wm->queue_mutex, 0);
    wm->pointer_x = wm->pointer_y = -1;
    wm->key_repeat_timer_id = -1;
    wm->status_words[2] = -1;

    const char* wname = tconfig_get_str_value("windowname", name, nullptr);
    wm->name = wname ? tmem_strdup(wname) : nullptr;
    int rotate = tconfig_get_int_value("rotate", 0, nullptr);
    // A positive setting replaces the caller's angle, in quarter turns: 270 gives 3, 360 wraps to
    // 0. Zero or less keeps the caller's bits.
    if (rotate > 0) flags = (flags & ~(3u << WM_FLAG_ANGLE_SHIFT)) | (uint32_t((rotate / 90) & 3) << WM_FLAG_ANGLE_SHIFT);
    int zoom = tconfig_get_int_value("zoom", 0, nullptr);
    if (zoom > 0) flags = (flags & ~(7u << WM_FLAG_ZOOM_SHIFT)) | (uint32_t(zoom & 7) << WM_FLAG_ZOOM_SHIFT);
    const std::pair<const char*, uint32_t> switches[] = {
        {"fullscreen", WM_FLAG_FULLSCREEN}, {"maximized", WM_FLAG_MAXIMIZED}, {"vsync", WM_FLAG_VSYNC},
        {"nowin", WM_FLAG_NOWINDOW},        {"noborder", WM_FLAG_NOBORDER},   {"nocursor", WM_FLAG_NOCURSOR},
        {"nosysbars", WM_FLAG_NOSYSBARS},   {"no_font_upscale", WM_FLAG_NO_FONT_UPSCALE}};
    // These settings can only add flags; none of them clears one the caller passed.
    for (const auto& s : switches)
        if (present(s.first)) flags |= s.second;
    // On unless the setting is exactly 0, since a missing key reads as -1.
    if (tconfig_get_int_value("framebuffer", -1, nullptr) != 0) flags |= WM_FLAG_FRAMEBUFFER;
    flags |= WM_FLAG_OPTIMIZE_MOVE_EVENTS;
    wm->flags = flags;
    wm->draw_immediately = tconfig_get_int_value("swap_behavior", 1, nullptr) != 0 ? 1 : 0;
    wm->screen_zoom = int((flags >> WM_FLAG_ZOOM_SHIFT) & 7);
    if (wm->screen_zoom == 0) wm->screen_zoom = 1;
    wm->screen_angle = int((flags >> WM_FLAG_ANGLE_SHIFT) & 3);
    // For ppi and both scales 0 means not set, and it stays so through the device start; what is
    // still 0 afterwards gets its default. The scales are given in 1/256 steps, so 384 means 1.5.
    wm->ppi = std::max(0, tconfig_get_int_value("ppi", 0, nullptr));
    wm->scale = float(tconfig_get_int_value("scale", 0, nullptr)) / 256.0f;
    wm->font_scale = float(tconfig_get_int_value("fscale", 0, nullptr)) / 256.0f;
    if (wm->scale < 0) wm->scale = 0;
    if (wm->font_scale < 0) wm->font_scale = 0;
    // A desktop has a keyboard: the on-screen one opens for text fields only
    // when asked for.
    wm->show_virt_kbd = 0;
    if (present("show_virt_kbd")) wm->show_virt_kbd = 1;
    // Read last, so hiding wins when both keys are given.
    if (present("hide_virt_kbd")) wm->show_virt_kbd = 0;
    wm->zoom_buttons = 1;
    int zb = tconfig_get_int_value("zoombtns", -1, nullptr);
    if (zb == 0 || zb == 1) wm->zoom_buttons = uint8_t(zb);
    // Divisors and delays are kept at their useful ranges.
    auto at_least = [](int v, int def, int min) { return v < min ? def : v; };
    wm->doubleclick_ms = at_least(tconfig_get_int_value("doubleclick", 200, nullptr), 200, 0);
    wm->ar_d1 = at_least(tconfig_get_int_value("ar_d1", 333, nullptr), 333, 0);
    // A value under the minimum returns to the default, not to the minimum: 0 gives 20, while 1 is
    // kept.
    wm->ar_f1 = at_least(tconfig_get_int_value("ar_f1", 20, nullptr), 20, 1);
    wm->ar_d2 = at_least(tconfig_get_int_value("ar_d2", 500, nullptr), 500, 0);
    wm->ar_f2 = at_least(tconfig_get_int_value("ar_f2", 20, nullptr), 20, 1);
    wm->font_mm = uint8_t(std::clamp(tconfig_get_int_value("font_mm", 0, nullptr), 0, 2));
    wm->font_b = uint8_t(std::clamp(tconfig_get_int_value("font_b", 1, nullptr), 0, 2));
    wm->font_s = uint8_t(std::clamp(tconfig_get_int_value("font_s", 0, nullptr), 0, 2));
    wm->default_font = wm->font_b;

    tlog_printf("WM: initializing...\n");
    wm_fill_device_table(wm);
    wm->maxfps = at_least(tconfig_get_int_value("maxfps", 30, nullptr), 30, 1);

    int r = wm->video_device.start(wm->name, xsize, ysize, wm);
    if (r != 0) {
        tlog_printf("Error in device_start() %d\n", r);
        // The entry does not call wm_deinit after a failed start.
        tmem_free(wm->name);
        // Cleared so that the record keeps no pointer to the freed name.
        wm->name = nullptr;
        return 1;
    }
    if (wm->ppi == 0) wm->ppi = 110;
    // A zoomed screen has fewer, larger pixels: 110 at zoom 2 becomes 55. The minimum of 1 below
    // also keeps the scale loop from dividing by zero.
    if (wm->screen_zoom > 1) wm->ppi /= wm->screen_zoom;
    if (wm->ppi < 1) wm->ppi = 1;
    if (wm->scale == 0.0f) wm->scale = 1.0f;
    if (wm->font_scale == 0.0f) wm->font_scale = 1.0f;
    if (wm->font_zoom == 0) wm->font_zoom = 256;
    if (present("touchcontrol")) wm->flags |= WM_FLAG_TOUCHCONTROL;
    // Checked after touchcontrol, so it wins when both are present.
    if (present("pencontrol")) wm->flags &= ~WM_FLAG_TOUCHCONTROL;
    wm->touch_control = (wm->flags & WM_FLAG_TOUCHCONTROL) ? 1 : 0;
    wm->video_device.vsync((wm->flags & WM_FLAG_VSYNC) ? 1 : 0, wm);

    const char* lang = tlocale_get_lang();
    tlog_printf("WM: %d x %d; PPI %d; lang %s\n", wm->screen_xsize, wm->screen_ysize, wm->ppi, lang ? lang : "(null)");
    if (wm->screen_angle) tlog_printf("WM: screen_angle = %d\n", wm->screen_angle * 90);
    if (wm->screen_zoom > 1) tlog_printf("WM: screen_zoom = %d\n", wm->screen_zoom);
    if (wm->scale != 1.0f) tlog_printf("WM: screen_scale = %d / 256\n", int(wm->scale * 256));
    if (wm->font_scale != 1.0f) tlog_printf("WM: screen_font_scale = %d / 256\n", int(wm->font_scale * 256));
    if (wm->font_zoom != 256) tlog_printf("WM: font_zoom = %d\n", wm->font_zoom);
    if (wm->flags & 0xFFFF) {
        std::string words = "WM: flags ";
        for (int b = 0; b < 16; b++)
            if ((wm->flags & (1u << b)) && kFlagNames[b]) words += kFlagNames[b];
        tlog_printf("%s\n", words.c_str());
    }

    wm_fonts_setup(wm);
    // The first pass sizes a control; if the shorter screen side holds fewer than six, the scale
    // is cut and the second pass sizes it again. With ppi 220, scale 1 and a side of 250, the
    // control is 53 and 318 is too much; the scale drops to about 0.77 and the control to 41,
    // unless the font needs more.
    for (int pass = 0; pass < 2; pass++) {
        int h = wm->fonts[1].height * wm->font_zoom / 256;
        int base = h <= 16 ? 18 : h + 2;
        float p = float(wm->ppi * 0.245);
        wm->control_size = std::max(base, int(p * wm->scale));
        int m = std::min(wm->screen_xsize, wm->screen_ysize);
        // Sides of 32 pixels or less are left alone, as they would drive the scale towards zero.
        if (!(m > 32 && m < 6 * wm->control_size)) break;
        tlog_printf("WM: PPI or Scale are too big! Scale will be reduced.\n");
        wm->scale = float(m / (p * 6.0));
        // The font height sets a floor under control_size that the scale cannot lower, so an
        // enlarged font is halved as well.
        if (wm->font_zoom > 256) {
            wm->font_zoom /= 2;
            wm_fonts_setup(wm);
        }
    }
    compute_metrics(wm);

    wm->builtin_theme = tconfig_get_int_value("builtin_theme", 3, nullptr);
    load_color_theme(wm);
    tlog_printf("WM: ready\n");
    // Set last, since other threads read it before they queue events: by now the queue mutex,
    // device and fonts are all set up.
    wm->ready = 1;
    return 0;
}

// Clears ready first and destroys the queue mutex last, the reverse of the start. Freed pointers
// are nulled so that none is left dangling in the record.
void wm_deinit(window_manager* wm) {
    wm->ready = 0;
    if (wm->window_pool) {
        // The pool keeps no count of its own; the capacity comes from the block's size, and empty
        // slots are null.
        int cap = int(tmem_get_size(wm->window_pool) / sizeof(window*));
        for (int i = 0; i < cap; i++) {
            window* w = wm->window_pool[i];
            if (!w) continue;
            tmem_free(w->name);
            for (auto* p : w->controllers) tmem_free(p);
            tmem_free(w);
        }
        tmem_free(wm->window_pool);
        wm->window_pool = nullptr;
    }
    wm_fonts_release(wm);
    if (wm->screen_lock_count > 0) {
        tlog_printf("WM: WARNING. Screen is still locked (%d)\n", wm->screen_lock_count);
        while (wm->screen_lock_count > 0) {
            int before = wm->screen_lock_count;
            wm->video_device.screen_unlock(nullptr, wm);
            // A device whose unlock does not change the count would keep this loop running for
            // ever, so the count is then dropped to 0.
            if (wm->screen_lock_count == before) wm->screen_lock_count = 0;
        }
    }
    tmem_free(wm->modal_stack);
    wm->modal_stack = nullptr;
    tmem_free(wm->name);
    wm->name = nullptr;
    tmem_free(wm->title);
    wm->title = nullptr;
    tmem_free(wm->window_buffer);
    wm->window_buffer = nullptr;
    wm->locked_window = nullptr;
    if (wm->keymap && wm->keymap_release) wm->keymap_release(wm->keymap, wm);
    wm->keymap = nullptr;
    if (wm->video_device.end) wm->video_device.end(wm);
    tmutex_destroy(&wm->queue_mutex);
}

// Clears the exit and restart requests, as a leftover one would end the next event loop. Windows,
// fonts and the device stay as they are.
void wm_reset(window_manager* wm) {
    load_color_theme(wm);
    for (auto& t : wm->timers) t = wm_timer{};
    wm->timer_count = 0;
    wm->key_repeat_timer_id = -1;
    wm->exit_request = WM_EXIT_NONE;
    wm->restart_request = 0;
    wm->fallback = nullptr;
}

int wm_request_restart(window_manager* wm) {
    // Asked before anything changes, so a refusal leaves the program running as it was.
    if (wm->restart_hook && wm->restart_hook(wm) != 0) return -1;
    wm->restart_request = 1;
    wm->exit_request = WM_EXIT;
    return 0;
}

void wm_set_title(const char* text, window_manager* wm) {
    // The old title is freed before the new one is copied, so text must not point into wm->title.
    tmem_free(wm->title);
    wm->title = text ? tmem_strdup(text) : nullptr;
    if (wm->video_device.change_name) wm->video_device.change_name(wm->title ? wm->title : wm->name, wm);
}

int wm_set_state_bit(int value, window_manager* wm) {
    // Only bit 0 of value counts. An unchanged bit sends no event and returns value itself; a
    // change returns the event's result.
    if ((wm->state_bits & 1) == (value & 1)) return value;
    wm->state_bits = uint8_t((wm->state_bits & ~1) | (value & 1));
    return send_event_now(nullptr, EV_STATE_BIT_CHANGED, wm);
}

void wm_suspend(int suspend, window_manager* wm) {
    // Bit 1 holds the suspend state, apart from the bit wm_set_state_bit owns. The event goes out
    // before the sound device is stopped or restarted, and repeated calls send it again.
    wm->state_bits = uint8_t((wm->state_bits & ~2) | (suspend ? 2 : 0));
    send_event_now(nullptr, EV_APP_SUSPEND, wm);
    tolvan_sound* s = wm->sound_host.sound;
    if (!s) return;
    if (suspend && wm->sound_device_stop) wm->sound_device_stop(s);
    else if (!suspend && wm->sound_device_restart) wm->sound_device_restart(s);
}

void wm_redraw_all(window_manager* wm) {
    uint8_t old = wm->draw_immediately;
    // Forced on for this one drawing, then put back to what the swap_behavior setting chose.
    wm->draw_immediately = 1;
    draw_window(wm->root, wm);
    wm->draw_immediately = old;
    if (wm->video_device.redraw) wm->video_device.redraw(wm);
}
