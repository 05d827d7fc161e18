/*
 * Lets the user set the pixel density, button scale and font scale with bars, or leave them
 * automatic, and previews the result. The dialog's data is filled from the window manager and the
 * configuration; each bar handler writes its value there, marks the dialog changed and redraws.
 * Scales are integers in which 256 stands for 1.0. Only OK writes to the configuration, so
 * cancelling has nothing to undo.
 */
#include "engine/controls/ui_scale.h"

#include <algorithm>
#include <string>

#include "engine/controls/button.h"
#include "engine/controls/decor.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tconfig.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"

namespace {

constexpr int TXT_OK = 0;
constexpr int TXT_CANCEL = 2;
constexpr int TXT_ON = 8;
constexpr int TXT_OFF = 9;
constexpr int TXT_INCH = 55;
constexpr int TXT_SET_SCALE = 88;
constexpr int TXT_AUTO_SCALE = 124;
constexpr int TXT_PPI = 125;
constexpr int TXT_BUTTON_SCALE = 126;
constexpr int TXT_FONT_SCALE = 127;
constexpr int TXT_BUTTON = 128;
constexpr int PPI_MAX = 600;
constexpr int SCALE_MAX = 1024;
constexpr int MIN_STORED = 10;
constexpr int FRAME_TINT = 32;
constexpr float BUTTON_HEIGHT_PER_SCALE = 0.0007421875f;  // 0.19 / 256
constexpr float BUTTON_WIDTH_PER_SCALE = 0.0009570312f;   // 0.245 / 256

void changed_redraw(scale_dialog_data* d, window_manager* wm) {
    d->changed = 1;
    draw_window(d->head.win, wm);
}

void draw_scale(scale_dialog_data* d, window_manager* wm) {
    window* win = d->head.win;
    control_draw_lock lock(win, wm);
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    // Automatic mode has no values to preview, so only the background is drawn.
    if (d->auto_scale) return;
    int zoom = std::max(1, wm->screen_zoom);
    // d->ppi counts unzoomed screen pixels, while drawing uses zoomed ones: 192 at zoom 2 gives a
    // bar 96 wide, meant to measure one inch.
    int inch = zoom > 1 ? d->ppi / zoom : d->ppi;
    int line = char_y_size(wm) + 2;
    int y = d->preview_y;
    const char* inch_text = wm_get_text(TXT_INCH);
    draw_box((win->xsize - inch) / 2, y, inch, line, wm->c_2, wm);
    wm->draw_color = win->color;
    draw_string(inch_text, (win->xsize - string_x_size(inch_text, wm)) / 2, y + 1, wm);
    y += line + wm->interval;
    int zoom_font = scale_dialog_font_zoom(d->ppi, zoom, d->button_scale / 256.0f, d->font_scale / 256.0f);
    // Text already comes out at wm->font_zoom, so only the ratio is applied: a wanted zoom of 512
    // over a current 256 gives 512, twice the size. The text must be measured after this line for
    // the button to fit it.
    wm->text_scale = zoom_font * 256 / std::max(1, wm->font_zoom);
    int th = char_y_size(wm);
    // At scale 256 and 96 pixels to the inch this gives 18 pixels.
    int h = int(d->button_scale * BUTTON_HEIGHT_PER_SCALE * inch);
    // Leaves at least one pixel above and below the text when the font outgrows the button.
    if (h <= th + 1) h = th + 2;
    const char* text = wm_get_text(TXT_BUTTON);
    int tw = string_x_size(text, wm);
    int w = tw + int(d->button_scale * BUTTON_WIDTH_PER_SCALE * inch);
    int x = (win->xsize - w) / 2;
    draw_box(x, y, w, h, wm->c_btn, wm);
    draw_frame(x, y, w, h, blend_colors(wm->c_btn, wm->c_3, FRAME_TINT), wm);
    wm->draw_color = wm->c_3;
    draw_string(text, x + (w - tw) / 2, y + (h - th) / 2, wm);
    // The text scale is shared through the window manager, so it must be reset or later text would
    // be drawn at the preview's size.
    wm->text_scale = 256;
}

// Needs d->head.win to be set, which the handler does before build. The width of 1 is a
// placeholder; the controller ties the right edge to the window's, less one interval.
window* make_bar(scale_dialog_data* d, const char* name, int text, int y, window_action_handler fn,
                 window_manager* wm) {
    wm->next.scrollbar_flags = SCROLLBAR_COMPACT;
    window* bar = new_window(name, wm->interval, y, 1, wm->slider_ysize, wm->c_btn, d->head.win, scrollbar_handler, wm);
    if (!bar) return nullptr;
    scrollbar_set_name(bar, wm_get_text(text));
    set_window_controller(bar, 2, wm, {CTL_PERCENT, 100, CTL_SUB, wm->interval, CTL_END});
    set_window_action_handler(bar, fn, d);
    show_window(bar);
    return bar;
}

void build(scale_dialog_data* d, window_manager* wm) {
    window* win = d->head.win;
    int iv = wm->interval;
    d->auto_button = new_window(wm_get_text(TXT_AUTO_SCALE), iv, iv, 1, wm->text_field_ysize, wm->c_btn, win,
                                button_handler, wm);
    if (d->auto_button) {
        set_window_controller(d->auto_button, 2, wm, {CTL_PERCENT, 100, CTL_SUB, iv, CTL_END});
        set_window_action_handler(d->auto_button, scale_auto_handler, d);
        show_window(d->auto_button);
    }
    int y = iv + wm->text_field_ysize + iv;
    d->ppi_bar = make_bar(d, "PPI", TXT_PPI, y, scale_ppi_handler, wm);
    y += wm->slider_ysize + iv;
    d->scale_bar = make_bar(d, "Scale", TXT_BUTTON_SCALE, y, scale_button_handler, wm);
    y += wm->slider_ysize + iv;
    d->font_bar = make_bar(d, "Font scale", TXT_FONT_SCALE, y, scale_font_handler, wm);
    d->preview_y = y + wm->slider_ysize + iv;
    // Undoes the division by the screen zoom, so the bar shows the full density; the preview
    // divides again.
    d->ppi = wm->ppi * std::max(1, wm->screen_zoom);
    // A scale of 1.5 becomes 384.
    d->button_scale = int(wm->scale * 256);
    d->font_scale = int(wm->font_scale * 256);
    // Automatic means that both "ppi" and "scale" are absent or 0; "fscale" alone doesn't end it.
    d->auto_scale = tconfig_get_int_value("ppi", 0, nullptr) == 0 && tconfig_get_int_value("scale", 0, nullptr) == 0;
    scale_dialog_sync(d, wm);
    // Opening the dialog counts as no change, so OK without touching a control leaves the
    // configuration alone.
    d->changed = 0;
    d->ok = new_bottom_button(win, wm_get_text(TXT_OK), iv, wm->button_xsize, scale_dialog_ok_handler, d, wm);
    d->cancel = new_bottom_button(win, wm_get_text(TXT_CANCEL), iv + wm->button_xsize + 1, wm->button_xsize,
                                  scale_dialog_cancel_handler, d, wm);
}

}  // namespace

void scale_dialog_open(window_manager* wm) {
    open_single_window(&wm->scale_window, wm_get_text(TXT_SET_SCALE), wm->normal_window_xsize,
                       wm->normal_window_ysize, nullptr, scale_dialog_handler, DECOR_ESC_CLOSES, wm);
}

// Brings the bars and the automatic button in line with the data. The values survive while the
// bars are hidden, so turning automatic off shows them again.
void scale_dialog_sync(scale_dialog_data* d, window_manager*) {
    scrollbar_set_params(d->ppi_bar, d->ppi, PPI_MAX, 10, 1);
    scrollbar_set_params(d->scale_bar, d->button_scale, SCALE_MAX, 10, 1);
    scrollbar_set_params(d->font_bar, d->font_scale, SCALE_MAX, 10, 1);
    for (window* bar : {d->ppi_bar, d->scale_bar, d->font_bar}) {
        if (!bar) continue;
        if (d->auto_scale) {
            bar->flags |= WIN_HIDDEN;
            hide_window(bar);
        } else {
            bar->flags &= uint16_t(~WIN_HIDDEN);
            show_window(bar);
        }
    }
    std::string text = std::string(wm_get_text(TXT_AUTO_SCALE)) + " = " + wm_get_text(d->auto_scale ? TXT_ON : TXT_OFF);
    button_set_text(d->auto_button, text.c_str());
}

// Returns the font zoom in 256ths, never below 256. With integer scaling on, density 240 at zoom 1
// gives a base of (240 + 120) * 256 / 160 = 576, which at scales of 1.0 is cut to 512. With it off
// and "fixedppi" unset, density 96 gives 345.
int scale_dialog_font_zoom(int ppi, int zoom, float button_scale, float font_scale) {
    bool integer = tconfig_get_int_value("int_font_scaling", 1, nullptr) != 0;
    zoom = std::max(1, zoom);
    float base;
    if (tconfig_get_int_value("fixedppi", 0, nullptr) != 0 || (integer && ppi / zoom <= 199)) base = 256.0f;
    else base = float(((ppi / zoom + 120) * 256) / 160);
    // Written as a negated test so that NaN is replaced too, as well as zero and negative scales.
    if (!(button_scale > 0.0f)) button_scale = 1.0f;
    if (!(font_scale > 0.0f)) font_scale = 1.0f;
    int r = int(button_scale * base * font_scale);
    // Clearing the low eight bits rounds down to a whole multiple; a result under 256 becomes 0
    // here and is raised by the next line.
    if (integer) r &= ~0xFF;
    return std::max(256, r);
}

int scale_dialog_handler(window_event* ev, window_manager* wm) {
    // The size is asked for before any data exists, so this must come ahead of the data check.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(scale_dialog_data));
    if (control_without_data(ev)) return 0;
    window* win = ev->target;
    auto* d = static_cast<scale_dialog_data*>(win->data);
    switch (ev->type) {
    case EV_INIT:
        d->head = {win, CK_UI_SCALE};
        build(d, wm);
        return 0;
    case EV_CLOSE:
        wm->scale_window = nullptr;
        return 0;
    case EV_CLOSE_REQUEST:
        scale_dialog_cancel_handler(d, win, wm);
        return 1;
    case EV_DRAW:
        draw_scale(d, wm);
        return 1;
    case EV_KEY_DOWN:
        if (ev->key != KEY_ESCAPE) return 0;
        // Escape takes the same route as a close request, which ends in the cancel handler.
        send_event(win, EV_CLOSE_REQUEST, wm);
        return 1;
    default:
        return ev->type >= EV_POINTER_DOWN && ev->type <= EV_POINTER2_MOVE;
    }
}

int scale_auto_handler(void* user_data, window*, window_manager* wm) {
    auto* d = static_cast<scale_dialog_data*>(user_data);
    d->auto_scale = !d->auto_scale;
    scale_dialog_sync(d, wm);
    // Follows the sync, because showing or hiding the bars changes which areas of the window are
    // covered.
    recalc_regions(wm);
    changed_redraw(d, wm);
    return 0;
}

int scale_ppi_handler(void* user_data, window* bar, window_manager* wm) {
    auto* d = static_cast<scale_dialog_data*>(user_data);
    d->ppi = scrollbar_get_value(bar);
    changed_redraw(d, wm);
    return 0;
}

int scale_button_handler(void* user_data, window* bar, window_manager* wm) {
    auto* d = static_cast<scale_dialog_data*>(user_data);
    // At 0, scale_dialog_font_zoom would fall back to 1.0 and the preview text would jump to
    // normal size at the bottom of the bar. The font handler has the same floor.
    d->button_scale = std::max(1, scrollbar_get_value(bar));
    changed_redraw(d, wm);
    return 0;
}

int scale_font_handler(void* user_data, window* bar, window_manager* wm) {
    auto* d = static_cast<scale_dialog_data*>(user_data);
    d->font_scale = std::max(1, scrollbar_get_value(bar));
    changed_redraw(d, wm);
    return 0;
}

int scale_dialog_ok_handler(void* user_data, window*, window_manager* wm) {
    auto* d = static_cast<scale_dialog_data*>(user_data);
    if (d->changed) {
        const char* keys[] = {"ppi", "scale", "fscale"};
        int values[] = {d->ppi, d->button_scale, d->font_scale};
        for (int i = 0; i < 3; i++) {
            // Automatic mode is stored as the absence of the keys, which is what build looks for.
            // The minimum of 10 keeps a stored value from being 0, which would read back as
            // automatic.
            if (d->auto_scale) tconfig_remove_key(keys[i], nullptr);
            else tconfig_set_int_value(keys[i], std::max(MIN_STORED, values[i]), nullptr);
        }
        tconfig_save(nullptr);
        // The new values are only stored here, not applied to the running window manager; this
        // flag records that a restart is due.
        wm->prefs_restart_needed = 1;
    }
    close_engine_window(d->head.win, wm);
    return 0;
}

int scale_dialog_cancel_handler(void* user_data, window*, window_manager* wm) {
    close_engine_window(static_cast<scale_dialog_data*>(user_data)->head.win, wm);
    return 0;
}
