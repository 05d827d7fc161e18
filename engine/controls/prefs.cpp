#include "engine/controls/prefs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/controls/button.h"
#include "engine/controls/decor.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/keymap.h"
#include "engine/controls/list.h"
#include "engine/controls/popup.h"
#include "engine/controls/theme.h"
#include "engine/controls/ui_scale.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tmem.h"
#include "engine/sound/tsound.h"
#include "engine/sound/tsound_device.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"

namespace {

enum : int {
    TXT_OK = 0,
    TXT_CANCEL = 2,
    TXT_YES_NO = 3,
    TXT_YES = 5,
    TXT_NO = 7,
    TXT_ON = 8,
    TXT_OFF = 9,
    TXT_CLOSE = 10,
    TXT_RESET = 11,
    TXT_AUTO = 16,
    TXT_MS = 49,
    TXT_HZ = 54,
    TXT_PREFERENCES = 59,
    TXT_RESTART = 60,
    TXT_INTERFACE = 61,
    TXT_AUDIO = 62,
    TXT_CAMERA = 64,
    TXT_MAXFPS = 67,
    TXT_ROTATION = 68,
    TXT_CAMERA_ROTATION = 70,
    TXT_DOUBLE_CLICK = 73,
    TXT_CONTROL_TYPE = 74,
    TXT_FINGERS = 75,
    TXT_PEN = 76,
    TXT_ZOOM_BUTTONS = 77,
    TXT_ZOOM_BUTTONS_BUTTON = 78,
    TXT_TEXT_KEYBOARD = 79,
    TXT_SHORTCUTS = 89,
    TXT_SCALE = 91,
    TXT_COLOR_THEME = 92,
    TXT_FONTS = 94,
    TXT_FONT_MM = 95,
    TXT_FONT_B = 96,
    TXT_FONT_S = 97,
    TXT_LANGUAGE = 100,
    TXT_DRIVER = 101,
    TXT_OUTPUT = 102,
    TXT_INPUT = 103,
    TXT_BUFFER = 104,
    TXT_SAMPLE_RATE = 105,
    TXT_DEVICE = 106,
    TXT_INPUT_DEVICE = 107,
    TXT_BUFFER_SIZE = 108,
    TXT_CUR_DRIVER = 116,
    TXT_CUR_RATE = 117,
    TXT_CUR_LATENCY = 118,
    TXT_HIDE_RECENT = 132,
    TXT_SHOW_HIDDEN = 133,
    TXT_OFF_ON = 134,
    TXT_AUTO_ON_OFF = 135,
    TXT_AUTO_YES_NO = 136,
    TXT_AUTO_CONTROL = 137,
    TXT_FONT_ITEMS = 144,
};

constexpr int MIN_LIST_XSIZE = 16;
constexpr int SELECTED_TINT = 90;
constexpr int FPS_CHOICES[] = {10, 20, 30, 40, 50, 60, 120, 250, 500, 1000};
// The buffer sizes offered are the device's own list (every one usable).
constexpr auto& BUFFER_CHOICES = DEVICE_SOUND_BUFFER_CHOICES;
constexpr int RATE_CHOICES[] = {44100, 48000, 88200, 96000, 192000};
constexpr int DEFAULT_RATE = 44100;

const char* T(int id) { return wm_get_text(id); }

bool has_key(const char* key) { return tconfig_get_int_value(key, -1, nullptr) != -1; }
int int_key(const char* key, int def) { return tconfig_get_int_value(key, def, nullptr); }
const char* str_key(const char* key) { return tconfig_get_str_value(key, nullptr, nullptr); }
void set_key(const char* key, int value) { tconfig_set_int_value(key, value, nullptr); }
void remove_key(const char* key) { tconfig_remove_key(key, nullptr); }
void save() { tconfig_save(nullptr); }

std::string format(const char* fmt, auto... args) {
    char buf[512];
    snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}


void redraw_root(window_manager* wm) {
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

window* page_button(window* page, const char* name, const char* items, window_action_handler fn, void* data,
                    window_manager* wm) {
    wm->next.button_flags = items ? (BUTTON_LEFT_ALIGN | BUTTON_MENU_CURRENT) : BUTTON_LEFT_ALIGN;
    window* b = new_window(name, 0, 0, 1, wm->text_field_ysize, wm->c_btn, page, button_handler, wm);
    if (!b) return nullptr;
    if (items) button_set_menu(b, items);
    set_window_action_handler(b, fn, data);
    show_window(b);
    return b;
}

// Full-width choosers one below the other; the height they take.
struct page_row {
    int which;
    const char* name;
    const char* items;
    window_action_handler fn;
};

template <size_t N>
int page_rows(window* page, void* data, window** controls, const page_row (&rows)[N], window_manager* wm) {
    int y = 0;
    for (const page_row& r : rows) {
        window* b = page_button(page, r.name, r.items, r.fn, data, wm);
        controls[r.which] = b;
        if (!b) continue;
        b->y = int16_t(y);
        set_window_controller(b, 2, wm, {CTL_PERCENT, 100, CTL_END});
        y += wm->text_field_ysize + wm->interval;
    }
    return y;
}

void set_chooser(window* b, const std::string& text, int current) {
    button_set_text(b, text.c_str());
    button_set_selected(b, current);
}

// ------------------------------------------------------- interface page

int interface_changed(prefs_interface_data* d, window_manager* wm) {
    save();
    prefs_interface_text(d, wm);
    draw_window(d->head.win, wm);
    return 0;
}

// A rotation chooser's item (0, 90, 180, 270 degrees) into its key; 0 is
// stored as no key.
void store_rotation(const char* key, int item, window_manager* wm) {
    int r = item * 90;
    if (item >= 0 && item <= 3 && r != int_key(key, 0)) {
        if (r == 0) remove_key(key);
        else set_key(key, r);
        wm->prefs_restart_needed = 1;
    }
}

int rotation_handler(void* u, window* b, window_manager* wm) {
    store_rotation("rotate", b->result, wm);
    return interface_changed(static_cast<prefs_interface_data*>(u), wm);
}

int maxfps_handler(void* u, window* b, window_manager* wm) {
    int n = b->result;
    if (n == 0) remove_key("maxfps");
    else if (n >= 1 && n <= 10) set_key("maxfps", FPS_CHOICES[n - 1]);
    if (n >= 0 && n <= 10) wm->prefs_restart_needed = 1;
    return interface_changed(static_cast<prefs_interface_data*>(u), wm);
}

int control_type_item() {
    if (int_key("pencontrol", -1) >= 0) return 2;
    if (int_key("touchcontrol", -1) >= 0) return 1;
    return 0;
}

int control_type_handler(void* u, window* b, window_manager* wm) {
    int n = b->result;
    if (n >= 0 && n <= 2 && n != control_type_item()) {
        remove_key("touchcontrol");
        remove_key("pencontrol");
        if (n == 1) set_key("touchcontrol", 1);
        if (n == 2) set_key("pencontrol", 1);
        remove_key("edit_mode_p");
        remove_key("edit_mode_t");
        wm->prefs_restart_needed = 1;
    }
    return interface_changed(static_cast<prefs_interface_data*>(u), wm);
}

int zoom_buttons_handler(void* u, window* b, window_manager* wm) {
    int n = b->result;
    if (n == 0) remove_key("zoombtns");
    else if (n == 1) set_key("zoombtns", 1);
    else if (n == 2) set_key("zoombtns", 0);
    if (n >= 0 && n <= 2) wm->prefs_restart_needed = 1;
    return interface_changed(static_cast<prefs_interface_data*>(u), wm);
}

int double_click_handler(void* u, window* b, window_manager* wm) {
    int n = b->result;
    if (n == 0) {
        remove_key("doubleclick");
        wm->doubleclick_ms = 200;
    } else if (n >= 1) {
        set_key("doubleclick", 50 * n + 50);
        wm->doubleclick_ms = 50 * n + 50;
    }
    return interface_changed(static_cast<prefs_interface_data*>(u), wm);
}

int text_keyboard_handler(void* u, window* b, window_manager* wm) {
    int n = b->result;
    if (n >= 0 && n <= 2) {
        remove_key("show_virt_kbd");
        remove_key("hide_virt_kbd");
        if (n == 1) set_key("show_virt_kbd", 1);
        if (n == 2) set_key("hide_virt_kbd", 1);
        wm->prefs_restart_needed = 1;
    }
    return interface_changed(static_cast<prefs_interface_data*>(u), wm);
}

int language_handler(void* u, window* b, window_manager* wm) {
    int n = b->result;
    if (n == 0) remove_key("locale_lang");
    else if (n == 1) tconfig_set_str_value("locale_lang", "en_US", nullptr);
    else if (n == 2) tconfig_set_str_value("locale_lang", "ru_RU", nullptr);
    if (n >= 0 && n <= 2) wm->prefs_restart_needed = 1;
    return interface_changed(static_cast<prefs_interface_data*>(u), wm);
}

int toggle_key(const char* key) {
    if (has_key(key)) remove_key(key);
    else set_key(key, 1);
    return 0;
}

int hide_recent_handler(void* u, window*, window_manager* wm) {
    toggle_key("nofrecent");
    return interface_changed(static_cast<prefs_interface_data*>(u), wm);
}

int show_hidden_handler(void* u, window*, window_manager* wm) {
    toggle_key("showhf");
    return interface_changed(static_cast<prefs_interface_data*>(u), wm);
}

int open_scale(void*, window*, window_manager* wm) {
    scale_dialog_open(wm);
    return 0;
}
int open_theme(void*, window*, window_manager* wm) {
    show_color_theme_win(wm);
    return 0;
}
int open_fonts(void*, window*, window_manager* wm) {
    prefs_ui_fonts_open(wm);
    return 0;
}
int open_shortcuts(void*, window*, window_manager* wm) {
    keymap_editor_open(wm);
    return 0;
}

// What the choosers of the Interface page show after their names.
constexpr int CONTROL_TYPE_TEXT[] = {TXT_AUTO, TXT_FINGERS, TXT_PEN};
constexpr int TEXT_KEYBOARD_TEXT[] = {TXT_AUTO, TXT_ON, TXT_OFF};
constexpr int ZOOM_BUTTONS_TEXT[] = {TXT_AUTO, TXT_YES, TXT_NO};
constexpr const char* LANGUAGE_TEXT[] = {nullptr, "English", "Русский"};  // Auto first

std::string double_click_text(int ms, bool automatic) {
    return automatic ? format("%s (%d%s)", T(TXT_AUTO), ms, T(TXT_MS)) : format("%d%s", ms, T(TXT_MS));
}

// The width a button of a page needs for the widest of the captions it may
// show: its name, or the text of `caption` followed by " = " and each value.
int chooser_need(window* b, int caption, const std::vector<std::string>& values) {
    if (!b) return 0;
    if (values.empty()) return prefs_button_need(b, b->name);
    int need = 0;
    for (const std::string& v : values)
        need = std::max(need, prefs_button_need(b, (std::string(T(caption)) + " = " + v).c_str()));
    return need;
}

void build_interface(prefs_interface_data* d, window_manager* wm) {
    window* page = d->head.win;
    prefs_rows* rows = &d->rows;
    const std::string autot = T(TXT_AUTO);
    auto add = [&](int which, const char* name, const char* items, window_action_handler fn, int caption = 0,
                   std::vector<std::string> values = {}) {
        window* b = page_button(page, name, items, fn, d, wm);
        d->controls[which] = b;
        prefs_rows_add(rows, b, chooser_need(b, caption, values));
    };
    auto texts = [&](const auto& ids) {
        std::vector<std::string> v;
        for (int id : ids) v.emplace_back(T(id));
        return v;
    };
    std::string fps = autot;
    std::vector<std::string> fps_values = {std::to_string(wm->maxfps)};
    for (int f : FPS_CHOICES) {
        fps += "\n" + std::to_string(f);
        fps_values.push_back(std::to_string(f));
    }
    std::string clicks = autot;
    std::vector<std::string> click_values = {double_click_text(wm->doubleclick_ms, true),
                                             double_click_text(int_key("doubleclick", 0), false)};
    for (int ms = 100; ms <= 500; ms += 50) {
        clicks += "\n" + std::to_string(ms);
        click_values.push_back(double_click_text(ms, false));
    }
    std::string langs = autot + "\n" + LANGUAGE_TEXT[1] + "\n" + LANGUAGE_TEXT[2];
    add(PREFS_SCALE, T(TXT_SCALE), nullptr, open_scale);
    prefs_rows_end_row(rows);
    add(PREFS_ROTATION, T(TXT_ROTATION), "0\n90\n180\n270", rotation_handler, TXT_ROTATION, {"0", "90", "180", "270"});
    add(PREFS_MAXFPS, T(TXT_MAXFPS), fps.c_str(), maxfps_handler, TXT_MAXFPS, fps_values);
    prefs_rows_end_row(rows);
    add(PREFS_COLOR_THEME, T(TXT_COLOR_THEME), nullptr, open_theme);
    add(PREFS_FONTS, T(TXT_FONTS), nullptr, open_fonts);
    prefs_rows_end_row(rows);
    add(PREFS_CONTROL_TYPE, T(TXT_CONTROL_TYPE), T(TXT_AUTO_CONTROL), control_type_handler, TXT_CONTROL_TYPE,
        texts(CONTROL_TYPE_TEXT));
    add(PREFS_ZOOM_BUTTONS, T(TXT_ZOOM_BUTTONS_BUTTON), T(TXT_AUTO_YES_NO), zoom_buttons_handler, TXT_ZOOM_BUTTONS,
        texts(ZOOM_BUTTONS_TEXT));
    prefs_rows_end_row(rows);
    add(PREFS_DOUBLE_CLICK, T(TXT_DOUBLE_CLICK), clicks.c_str(), double_click_handler, TXT_DOUBLE_CLICK, click_values);
    prefs_rows_end_row(rows);
    add(PREFS_TEXT_KEYBOARD, T(TXT_TEXT_KEYBOARD), T(TXT_AUTO_ON_OFF), text_keyboard_handler, TXT_TEXT_KEYBOARD,
        texts(TEXT_KEYBOARD_TEXT));
    add(PREFS_SHORTCUTS, T(TXT_SHORTCUTS), nullptr, open_shortcuts);
    prefs_rows_end_row(rows);
    add(PREFS_LANGUAGE, T(TXT_LANGUAGE), langs.c_str(), language_handler, TXT_LANGUAGE,
        {autot, LANGUAGE_TEXT[1], LANGUAGE_TEXT[2]});
    prefs_rows_end_row(rows);
    add(PREFS_HIDE_RECENT, T(TXT_HIDE_RECENT), nullptr, hide_recent_handler);
    add(PREFS_SHOW_HIDDEN, T(TXT_SHOW_HIDDEN), nullptr, show_hidden_handler);
    prefs_rows_end_row(rows);
    prefs_interface_text(d, wm);
    wm->prefs_page_ysize = prefs_rows_layout(rows, page->xsize, wm);
    page->flags |= WIN_AFTER_LAYOUT;
}

int consume_page_event(int type) {
    return type == EV_CLOSE || type == EV_POINTER_DOWN || type == EV_POINTER_MOVE ||
           (type >= EV_POINTER2_DOWN && type <= EV_POINTER2_MOVE);
}

// ----------------------------------------------------------- fonts dialog

struct font_choice {
    const char (&id)[5];
    int caption;
    const char* key;
    int def;
};

constexpr font_choice FONT_CHOICES[] = {
    {"fmed", TXT_FONT_MM, "font_mm", 0},
    {"fbig", TXT_FONT_B, "font_b", 1},
    {"fsml", TXT_FONT_S, "font_s", 0},
};

// ------------------------------------------------------------ audio page

const char* device_driver(window_manager* wm) {
    if (const char* d = str_key("audiodriver")) return d;
    if (wm->sound_host.sound) return tolvan_sound_get_driver_id(wm->sound_host.sound);
    return tolvan_sound_get_default_driver();
}

int sound_rate(window_manager* wm) {
    tolvan_sound* s = wm->sound_host.sound;
    return s && s->rate > 0 ? s->rate : DEFAULT_RATE;
}

// The display name of `id` in a list of ids and names, or null.
const char* listed_name(char** ids, char** names, int count, const char* id) {
    for (int i = 0; i < count && id; i++)
        if (ids[i] && std::strcmp(ids[i], id) == 0) return names && names[i] ? names[i] : ids[i];
    return nullptr;
}

void free_list(char** list, int count) {
    for (int i = 0; list && i < count; i++) tmem_free(list[i]);
    tmem_free(list);
}

int audio_changed(prefs_audio_data* d, window_manager* wm) {
    prefs_audio_text(d, wm);
    draw_window(d->head.win, wm);
    return 0;
}

void changed_restart(window_manager* wm) {
    wm->prefs_restart_needed = 1;
    save();
}

// Runs a choice menu at the button: "Auto" plus `names`; -1 when cancelled.
int choose(window* button, int title, char** names, int count, window_manager* wm) {
    std::string items = T(TXT_AUTO);
    for (int i = 0; i < count; i++) items += std::string("\n") + (names[i] ? names[i] : "");
    return popup_menu_run(T(title), items.c_str(), button->screen_x, button->screen_y, wm->c_menu, wm);
}

// Stores the list entry `n` (0 = "Auto": removes the key) when it differs.
bool store_choice(const char* key, int n, char** ids, int count, const char* also_removed1, const char* also_removed2) {
    const char* old = str_key(key);
    if (n == 0) {
        if (!old) return false;
        remove_key(key);
    } else if (n >= 1 && n <= count) {
        if (old && std::strcmp(old, ids[n - 1]) == 0) return false;
        tconfig_set_str_value(key, ids[n - 1], nullptr);
    } else {
        return false;
    }
    if (also_removed1) remove_key(also_removed1);
    if (also_removed2) remove_key(also_removed2);
    return true;
}

int driver_handler(void* u, window* b, window_manager* wm) {
    char** ids = nullptr;
    char** names = nullptr;
    int count = tolvan_sound_get_drivers(&ids, &names);
    if (count > 0 && store_choice("audiodriver", choose(b, TXT_DRIVER, names, count, wm), ids, count, "audiodevice",
                                  "audiodevice_in"))
        changed_restart(wm);
    free_list(ids, count);
    free_list(names, count);
    return audio_changed(static_cast<prefs_audio_data*>(u), wm);
}

int device_handler(void* u, window* b, window_manager* wm) {
    auto* d = static_cast<prefs_audio_data*>(u);
    bool input = b == d->controls[PREFS_INPUT];
    char** ids = nullptr;
    char** names = nullptr;
    int count = tolvan_sound_get_devices(device_driver(wm), &ids, &names, input ? 1 : 0);
    if (count > 0 && store_choice(input ? "audiodevice_in" : "audiodevice",
                                  choose(b, input ? TXT_INPUT_DEVICE : TXT_DEVICE, names, count, wm), ids, count,
                                  nullptr, nullptr))
        changed_restart(wm);
    free_list(ids, count);
    free_list(names, count);
    return audio_changed(d, wm);
}

int buffer_handler(void* u, window* b, window_manager* wm) {
    std::string items = T(TXT_AUTO);
    for (int f : BUFFER_CHOICES) items += format("\n%d; %d %s", f, f * 1000 / sound_rate(wm), T(TXT_MS));
    int n = popup_menu_run(T(TXT_BUFFER_SIZE), items.c_str(), b->screen_x, b->screen_y, wm->c_menu, wm);
    int old = int_key("buffer", 0);
    if (n == 0 && has_key("buffer")) {
        remove_key("buffer");
        changed_restart(wm);
    } else if (n >= 1 && n <= int(std::size(BUFFER_CHOICES)) && BUFFER_CHOICES[n - 1] != old) {
        set_key("buffer", BUFFER_CHOICES[n - 1]);
        changed_restart(wm);
    }
    return audio_changed(static_cast<prefs_audio_data*>(u), wm);
}

int frequency_handler(void* u, window* b, window_manager* wm) {
    int n = b->result;
    if (n == 0 && has_key("frequency")) {
        remove_key("frequency");
        changed_restart(wm);
    } else if (n >= 1 && n <= int(std::size(RATE_CHOICES)) && RATE_CHOICES[n - 1] != int_key("frequency", 0)) {
        set_key("frequency", RATE_CHOICES[n - 1]);
        changed_restart(wm);
    }
    return audio_changed(static_cast<prefs_audio_data*>(u), wm);
}

void draw_audio(prefs_audio_data* d, window_manager* wm) {
    window* page = d->head.win;
    control_draw_lock lock(page, wm);
    draw_box(0, 0, page->xsize, page->ysize, page->color, wm);
    tolvan_sound* s = wm->sound_host.sound;
    window* rate = d->controls[PREFS_FREQUENCY];
    if (!s || !rate) return;
    int r = s->rate > 0 ? s->rate : DEFAULT_RATE;
    int frames = s->out_frames;
    const char* name = tolvan_sound_get_driver_name(s);
    std::string lines[] = {
        std::string(T(TXT_CUR_DRIVER)) + ": " + (name ? name : ""),
        format("%s: %d %s", T(TXT_CUR_RATE), r, T(TXT_HZ)),
        format("%s: %d; %d %s", T(TXT_CUR_LATENCY), frames, frames * 1000 / r, T(TXT_MS)),
    };
    wm->draw_color = wm->c_2;
    int y = rate->y + rate->ysize + wm->interval;
    // Each line wrapped to the page (a driver's name may be long).
    for (const std::string& line : lines) {
        int h = 0;
        draw_string_wrapped(line.c_str(), 0, y, page->xsize, nullptr, &h, 0, wm);
        y += h;
    }
}

}  // namespace

// ------------------------------------------------------------ page rows

int prefs_button_need(window* b, const char* text) {
    if (!b || !text) return 0;
    window_manager* wm = b->wm;
    return font_string_x_size(text, b->font, wm) + 2 * wm->half_interval;
}

void prefs_rows_add(prefs_rows* r, window* b, int need) {
    if (!b || r->count >= PREFS_ROWS_MAX) return;
    r->button[r->count] = b;
    r->row[r->count] = int16_t(r->rows);
    r->need[r->count] = int16_t(std::min(need, int(INT16_MAX)));
    r->count++;
}

void prefs_rows_end_row(prefs_rows* r) {
    if (r->count > 0 && r->row[r->count - 1] == r->rows) r->rows++;
}

int prefs_rows_layout(prefs_rows* r, int xsize, window_manager* wm) {
    int y = 0;
    for (int i = 0; i < r->count;) {
        int end = i, shown = 0, widest = 0;
        for (; end < r->count && r->row[end] == r->row[i]; end++)
            if (!(r->button[end]->flags & WIN_HIDDEN)) {
                shown++;
                widest = std::max<int>(widest, r->need[end]);
            }
        // Side by side on equal shares (a half interval apart), or one
        // under the other.
        const bool side = shown <= 1 || widest <= (xsize - (shown - 1) * wm->half_interval) / shown;
        int k = 0, line_y = y, tallest = 0;
        for (int j = i; j < end; j++) {
            window* b = r->button[j];
            if (b->flags & WIN_HIDDEN) continue;
            int x0 = 0, x1 = xsize;
            if (side) {
                x0 = k * xsize / shown;
                if (k < shown - 1) x1 = (k + 1) * xsize / shown - wm->half_interval;
            } else if (k > 0) {
                line_y += tallest + wm->interval;
            }
            b->x = int16_t(x0);
            b->xsize = int16_t(std::max(1, x1 - x0));
            b->y = int16_t(line_y);
            tallest = std::max<int>(tallest, b->ysize);
            k++;
        }
        if (shown > 0) y = line_y + tallest + wm->interval;
        i = end;
    }
    return y;
}

// -------------------------------------------------------------- sections

void prefs_clear_sections(window_manager* wm) {
    wm->prefs_section_count = 0;
    wm->prefs_section_names[0] = nullptr;
}

int prefs_add_section(const char* name, window_handler handler, window_manager* wm) {
    int n = 0;
    while (n < window_manager::PREFS_MAX_SECTIONS - 1 && wm->prefs_section_names[n]) n++;
    if (n >= window_manager::PREFS_MAX_SECTIONS - 1) return -1;
    wm->prefs_section_names[n] = name;
    wm->prefs_section_handlers[n] = handler;
    wm->prefs_section_names[n + 1] = nullptr;
    wm->prefs_section_count = n + 1;
    return 0;
}

void prefs_add_engine_sections(window_manager* wm) {
    prefs_add_section(T(TXT_INTERFACE), prefs_interface_handler, wm);
    prefs_add_section(T(TXT_AUDIO), prefs_audio_handler, wm);
}

// ---------------------------------------------------------------- window

void prefs_win_open(void* host_data, window_manager* wm) {
    if (wm->prefs_window) return;
    wm->prefs_restart_needed = 0;
    open_single_window(&wm->prefs_window, T(TXT_PREFERENCES), wm->large_window_xsize, wm->large_window_ysize,
                       host_data, prefs_win_handler, DECOR_ESC_CLOSES, wm);
}

namespace {

window* make_page(prefs_win_data* d, int section, window_manager* wm) {
    window* win = d->head.win;
    int iv = wm->interval;
    window_handler h = section < wm->prefs_section_count ? wm->prefs_section_handlers[section] : nullptr;
    // Made as wide as its controllers keep it: the page lays its rows out
    // by its width as it builds them.
    const int x = iv + d->list_xsize + iv;
    window* page = new_window("Section", x, iv, std::max(1, win->xsize - iv - x), 1, win->color, win, h, wm);
    if (!page) return nullptr;
    set_window_controller(page, 2, wm, {CTL_PERCENT, 100, CTL_SUB, iv, CTL_END});
    set_window_controller(page, 3, wm, {CTL_PERCENT, 100, CTL_SUB, iv, CTL_END});
    show_window(page);
    return page;
}

void build_prefs(prefs_win_data* d, window_manager* wm) {
    window* win = d->head.win;
    int iv = wm->interval;
    wm->prefs_restart_needed = 0;
    int n = 0;
    int widest = 0;
    while (n < window_manager::PREFS_MAX_SECTIONS && wm->prefs_section_names[n]) {
        widest = std::max(widest, font_string_x_size(wm->prefs_section_names[n], win->font, wm));
        n++;
    }
    wm->prefs_section_count = n;
    d->list_xsize = std::max(MIN_LIST_XSIZE, widest + wm->half_interval);
    wm->next.list_flags |= LIST_NEXT_NO_SCROLLBAR;
    d->list = new_window("Sections", iv, iv, d->list_xsize, 1, wm->c_lstback, win, list_handler, wm);
    if (d->list) {
        set_window_controller(d->list, 3, wm, {CTL_PERCENT, 100, CTL_SUB, wm->text_ysize + 2 * iv, CTL_END});
        if (tlist* items = list_get_tlist(d->list))
            for (int i = 0; i < n; i++) tlist_add_item(wm->prefs_section_names[i], 0, items);
        list_select_item(d->list, 0, 1);
        set_window_action_handler(d->list, prefs_section_select, d);
        show_window(d->list);
    }
    d->section = 0;
    d->page = make_page(d, 0, wm);
    const char* close = T(TXT_CLOSE);
    d->close = new_bottom_button(win, close, iv, button_width_for_text(close, win->font, 1, wm), prefs_win_close, d, wm);
}

}  // namespace

int prefs_win_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(prefs_win_data));
    if (control_without_data(ev)) return 0;
    window* win = ev->target;
    auto* d = static_cast<prefs_win_data*>(win->data);
    switch (ev->type) {
    case EV_INIT:
        d->head = {win, CK_PREFS};
        build_prefs(d, wm);
        return 0;
    case EV_CLOSE:
        wm->prefs_window = nullptr;
        return 0;
    case EV_CLOSE_REQUEST:
        prefs_win_close(d, win, wm);
        return 1;
    case EV_DRAW:
        draw_window_fill(win, wm);
        return 1;
    case EV_KEY_DOWN:
        if (ev->key != KEY_ESCAPE) return 0;
        send_event(win, EV_CLOSE_REQUEST, wm);
        return 1;
    default:
        return ev->type == EV_POINTER_DOWN || ev->type == EV_POINTER_MOVE ||
               (ev->type >= EV_POINTER2_DOWN && ev->type <= EV_POINTER2_MOVE);
    }
}

int prefs_section_select(void* user_data, window* list, window_manager* wm) {
    auto* d = static_cast<prefs_win_data*>(user_data);
    if (list_get_last_action(list) == LIST_ACTION_ESCAPE) return prefs_win_close(d, list, wm);
    int n = list_get_selected(list);
    if (n < 0 || n >= wm->prefs_section_count || n == d->section) return 0;
    if (d->page) remove_window(d->page, wm);
    d->section = n;
    d->page = make_page(d, n, wm);
    if (d->close) move_window_to_top(d->close);
    resize_decorated_window(d->head.win, 0,
                            std::max(wm->large_window_ysize, wm->text_ysize + wm->prefs_page_ysize + 3 * wm->interval));
    redraw_root(wm);
    return 0;
}

int prefs_win_close(void* user_data, window*, window_manager* wm) {
    auto* d = static_cast<prefs_win_data*>(user_data);
    close_engine_window(d->head.win, wm);
    if (wm->prefs_restart_needed && dialog_run(nullptr, T(TXT_RESTART), T(TXT_YES_NO), wm) == 0)
        wm_request_restart(wm);
    return 0;
}

// -------------------------------------------------------- interface page

void prefs_interface_text(prefs_interface_data* d, window_manager* wm) {
    window** c = d->controls;
    const char* autot = T(TXT_AUTO);
    auto caption = [&](int which, int text, const std::string& value, int current) {
        if (c[which]) set_chooser(c[which], std::string(T(text)) + " = " + value, current);
    };
    // Max FPS
    int fps = int_key("maxfps", -1);
    int fps_item = -1;
    if (fps < 1) fps_item = 0;
    for (int i = 0; i < int(std::size(FPS_CHOICES)); i++)
        if (fps == FPS_CHOICES[i]) fps_item = i + 1;
    caption(PREFS_MAXFPS, TXT_MAXFPS, std::to_string(fps < 1 ? wm->maxfps : fps), fps_item);
    int rot = int_key("rotate", 0);
    caption(PREFS_ROTATION, TXT_ROTATION, std::to_string(rot), rot / 90);
    int ct = control_type_item();
    caption(PREFS_CONTROL_TYPE, TXT_CONTROL_TYPE, T(CONTROL_TYPE_TEXT[ct]), ct);
    int zb = int_key("zoombtns", -1);
    const int zb_item = zb == 0 ? 2 : zb == 1 ? 1 : 0;
    caption(PREFS_ZOOM_BUTTONS, TXT_ZOOM_BUTTONS, T(ZOOM_BUTTONS_TEXT[zb_item]), zb_item);
    if (!has_key("doubleclick")) {
        caption(PREFS_DOUBLE_CLICK, TXT_DOUBLE_CLICK, double_click_text(wm->doubleclick_ms, true), 0);
    } else {
        int v = int_key("doubleclick", 0);
        caption(PREFS_DOUBLE_CLICK, TXT_DOUBLE_CLICK, double_click_text(v, false), v >= 100 ? (v - 100) / 50 + 1 : -1);
    }
    int kb = has_key("hide_virt_kbd") ? 2 : has_key("show_virt_kbd") ? 1 : 0;
    caption(PREFS_TEXT_KEYBOARD, TXT_TEXT_KEYBOARD, T(TEXT_KEYBOARD_TEXT[kb]), kb);
    const char* lang = str_key("locale_lang");
    int li = lang && std::strstr(lang, "ru_") ? 2 : lang && std::strstr(lang, "en_") ? 1 : 0;
    caption(PREFS_LANGUAGE, TXT_LANGUAGE, li ? LANGUAGE_TEXT[li] : autot, li);
    auto tint = [&](int which, const char* key) {
        if (c[which]) c[which]->color = has_key(key) ? blend_colors(wm->c_btn, wm->c_sel, SELECTED_TINT) : wm->c_btn;
    };
    tint(PREFS_HIDE_RECENT, "nofrecent");
    tint(PREFS_SHOW_HIDDEN, "showhf");
}

int prefs_interface_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(prefs_interface_data));
    if (control_without_data(ev)) return 0;
    window* win = ev->target;
    auto* d = static_cast<prefs_interface_data*>(win->data);
    switch (ev->type) {
    case EV_INIT:
        d->head = {win, CK_PREFS};
        build_interface(d, wm);
        return 0;
    case EV_AFTER_LAYOUT:
        prefs_rows_layout(&d->rows, win->xsize, wm);
        return 0;
    case EV_DRAW:
        draw_window_fill(win, wm);
        return 1;
    default:
        return consume_page_event(ev->type);
    }
}

// ----------------------------------------------------------- fonts dialog

window* prefs_ui_fonts_open(window_manager* wm) {
    dialog_item* items = nullptr;
    // Shown in the order big, middle, small.
    for (int i : {1, 0, 2}) {
        const font_choice& f = FONT_CHOICES[i];
        dialog_item* it = dialog_item_add(&items);
        if (!it) break;
        it->kind = DITEM_POPUP;
        it->id = ditem_id(f.id);
        it->text = T(f.caption);
        it->popup_items = T(TXT_FONT_ITEMS);
        it->value = int_key(f.key, f.def) + 1;
    }
    std::string buttons = format("%s;%s;%s", T(TXT_OK), T(TXT_CANCEL), T(TXT_RESET));
    wm->next.dialog_items = items;
    window* frame = dialog_open(T(TXT_FONTS), nullptr, buttons.c_str(), 0, wm);
    if (!frame) {
        tmem_free(items);
        return nullptr;
    }
    dialog_set_flags(frame, DIALOG_OWNS_ITEMS);
    set_window_action_handler(frame->children[0], prefs_ui_fonts_dialog_handler, nullptr);
    return frame;
}

int prefs_ui_fonts_dialog_handler(void*, window* win, window_manager* wm) {
    dialog_item* items = dialog_get_items(win);
    if (win->result == 2) {
        for (const font_choice& f : FONT_CHOICES)
            if (dialog_item* it = dialog_item_find(items, ditem_id(f.id))) it->value = f.def + 1;
        dialog_refresh_items(win, 0);
        return 0;
    }
    if (win->result != 0) return 1;
    bool changed = false;
    for (const font_choice& f : FONT_CHOICES) {
        dialog_item* it = dialog_item_find(items, ditem_id(f.id));
        if (!it) continue;
        int chosen = it->value - 1;
        if (chosen == int_key(f.key, f.def)) continue;
        if (chosen < 0 || chosen == f.def) remove_key(f.key);
        else set_key(f.key, chosen);
        changed = true;
    }
    if (changed) {
        wm->prefs_restart_needed = 1;
        save();
    }
    return 1;
}

// ------------------------------------------------------------ audio page

void prefs_audio_text(prefs_audio_data* d, window_manager* wm) {
    window** c = d->controls;
    const char* autot = T(TXT_AUTO);
    // A driver's or a device's name can be longer than the page is wide:
    // it is shortened with an ellipsis to fit.
    const int xsize = d->head.win->xsize;
    auto caption = [&](int which, int text, const std::string& value) {
        window* b = c[which];
        if (!b) return;
        const std::string name = std::string(T(text)) + " = ";
        std::string v = value;
        bool cut = false;
        while (!v.empty() && prefs_button_need(b, (name + v + (cut ? "\u2026" : "")).c_str()) > xsize) {
            // The last character off: its UTF-8 continuation bytes, then its lead byte.
            while (!v.empty() && (uint8_t(v.back()) & 0xC0) == 0x80) v.pop_back();
            if (!v.empty()) v.pop_back();
            cut = true;
        }
        button_set_text(b, (name + v + (cut ? "\u2026" : "")).c_str());
    };
    const char* drv = str_key("audiodriver");
    std::string shown = drv ? drv : autot;
    if (drv) {
        char** ids = nullptr;
        char** names = nullptr;
        int n = tolvan_sound_get_drivers(&ids, &names);
        if (const char* name = listed_name(ids, names, n, drv)) shown = name;
        free_list(ids, n);
        free_list(names, n);
    }
    caption(PREFS_DRIVER, TXT_DRIVER, shown);
    for (int input = 0; input < 2; input++) {
        const char* dev = str_key(input ? "audiodevice_in" : "audiodevice");
        std::string devname = dev ? dev : autot;
        if (dev) {
            char** ids = nullptr;
            char** names = nullptr;
            int n = tolvan_sound_get_devices(device_driver(wm), &ids, &names, uint8_t(input));
            if (const char* name = listed_name(ids, names, n, dev)) devname = name;
            free_list(ids, n);
            free_list(names, n);
        }
        caption(input ? PREFS_INPUT : PREFS_OUTPUT, input ? TXT_INPUT : TXT_OUTPUT, devname);
    }
    // The size the device uses (a setting from elsewhere may be one it
    // cannot: it is clamped).
    int buf = device_sound_buffer_used(int_key("buffer", 0));
    if (c[PREFS_BUFFER]) {
        std::string text = buf > 0 ? format("%s = %d; %d %s", T(TXT_BUFFER), buf, buf * 1000 / sound_rate(wm), T(TXT_MS))
                                   : std::string(T(TXT_BUFFER)) + " = " + autot;
        button_set_text(c[PREFS_BUFFER], text.c_str());
    }
    int freq = int_key("frequency", 0);
    if (c[PREFS_FREQUENCY]) {
        std::string text = freq > 0 ? format("%s = %d %s", T(TXT_SAMPLE_RATE), freq, T(TXT_HZ))
                                    : std::string(T(TXT_SAMPLE_RATE)) + " = " + autot;
        button_set_text(c[PREFS_FREQUENCY], text.c_str());
    }
}

int prefs_audio_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(prefs_audio_data));
    if (control_without_data(ev)) return 0;
    window* win = ev->target;
    auto* d = static_cast<prefs_audio_data*>(win->data);
    switch (ev->type) {
    case EV_INIT: {
        d->head = {win, CK_PREFS};
        const page_row rows[] = {
            {PREFS_DRIVER, "Driver", nullptr, driver_handler},
            {PREFS_OUTPUT, "Output device", nullptr, device_handler},
            {PREFS_INPUT, "Input device", nullptr, device_handler},
            {PREFS_BUFFER, "Audio buffer size", nullptr, buffer_handler},
            {PREFS_FREQUENCY, T(TXT_SAMPLE_RATE), T(TXT_AUTO), frequency_handler},
        };
        int y = page_rows(win, d, d->controls, rows, wm);
        prefs_audio_text(d, wm);
        wm->prefs_page_ysize = y - wm->interval;
        return 0;
    }
    case EV_DRAW:
        draw_audio(d, wm);
        return 1;
    default:
        return consume_page_event(ev->type);
    }
}

// ----------------------------------------------------------- camera page

namespace {

constexpr int CAMERA_UNSET = -1111;

int camera_changed(prefs_camera_data* d, window_manager* wm) {
    save();
    prefs_camera_text(d, wm);
    draw_window(d->head.win, wm);
    return 0;
}

int camera_handler(void* u, window* b, window_manager* wm) {
    int n = b->result;
    if (n == 0) {
        if (has_key("camera")) {
            remove_key("camera");
            wm->prefs_restart_needed = 1;
        }
    } else if (n >= 1 && n <= 10 && int_key("camera", CAMERA_UNSET) != n - 1) {
        set_key("camera", n - 1);
        wm->prefs_restart_needed = 1;
    }
    return camera_changed(static_cast<prefs_camera_data*>(u), wm);
}

int camera_rotation_handler(void* u, window* b, window_manager* wm) {
    store_rotation("cam_rotate", b->result, wm);
    return camera_changed(static_cast<prefs_camera_data*>(u), wm);
}

}  // namespace

void prefs_camera_text(prefs_camera_data* d, window_manager*) {
    if (window* b = d->controls[PREFS_CAMERA]) {
        int cam = int_key("camera", CAMERA_UNSET);
        if (cam == CAMERA_UNSET) set_chooser(b, format("%s = %s", T(TXT_CAMERA), T(TXT_AUTO)), 0);
        else set_chooser(b, format("%s = %d", T(TXT_CAMERA), cam), cam >= 0 && cam <= 7 ? cam + 1 : -1);
    }
    if (window* b = d->controls[PREFS_CAMERA_ROTATION]) {
        int rot = int_key("cam_rotate", 0);
        set_chooser(b, format("%s = %d", T(TXT_CAMERA_ROTATION), rot), rot % 90 == 0 && rot >= 0 && rot <= 270 ? rot / 90 : -1);
    }
}

int prefs_camera_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(prefs_camera_data));
    if (control_without_data(ev)) return 0;
    window* win = ev->target;
    auto* d = static_cast<prefs_camera_data*>(win->data);
    switch (ev->type) {
    case EV_INIT: {
        d->head = {win, CK_PREFS};
        std::string cameras = format("%s\n0\n1\n2\n3\n4\n5\n6\n7", T(TXT_AUTO));
        const page_row rows[] = {
            {PREFS_CAMERA, T(TXT_CAMERA), cameras.c_str(), camera_handler},
            {PREFS_CAMERA_ROTATION, T(TXT_CAMERA_ROTATION), "0\n90\n180\n270", camera_rotation_handler},
        };
        wm->prefs_page_ysize = page_rows(win, d, d->controls, rows, wm);
        prefs_camera_text(d, wm);
        return 0;
    }
    case EV_DRAW:
        draw_window_fill(win, wm);
        return 1;
    default:
        return consume_page_event(ev->type);
    }
}
