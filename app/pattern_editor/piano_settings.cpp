// The piano's settings: configuration keys per window name and the
// "Musical keyboard settings" dialog.
#include <algorithm>
#include <cstring>
#include <string>

#include "app/pattern_editor/piano.h"
#include "app/core/zintra_text.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_layout.h"

namespace {

// Rows of the window toolkit's text table used here.
enum : int { WT_OK = 0, WT_CANCEL = 2, WT_RESET = 11, WT_APPLY = 47 };

// Keeps a piano's settings in the configuration and lets the user edit them in a dialog. The
// settings travel as an array of ints that to_values and from_values convert, and kKeys gives each
// entry its key suffix and range, so reading, writing and the dialog share one order. The dialog
// knows its piano by window name, not by pointer: apply looks the window up, updates it if it is
// there, and stores the settings either way.
constexpr size_t kMaxName = 32;
constexpr int kItems = 7;
constexpr const char* kNamedData = "pianoname";

// The suffix is appended to the window name to form the key: a window named Piano keeps its key
// width under Piano_kw.
struct key_spec {
    const char* suffix;
    int min, max;
};
// The order is that of to_values and from_values and of the texts in open_piano_kbd_settings, so a
// new entry has to take the same place in each.
constexpr key_spec kKeys[kItems] = {{"_m", 0, 2},   {"_r", 1, 4},  {"_rn", 1, 48}, {"_kw", 0, 200},
                                    {"_ks", 0, 1},  {"_ci", 0, 1}, {"_ar", 0, 1}};

void to_values(const piano_settings& s, int v[kItems]) {
    v[0] = s.layout;
    v[1] = s.rows;
    v[2] = s.row_shift;
    v[3] = s.key_width_pct;
    v[4] = s.fixed_key_width;
    v[5] = s.color_inversion;
    v[6] = s.auto_repeat;
}

// The clamping comes before the narrowing casts, so they lose nothing; a width of 200 percent is
// the reason for the int16_t. Any non-zero toggle becomes 1.
piano_settings from_values(const int v[kItems]) {
    piano_settings s{};
    s.layout = int8_t(std::clamp(v[0], kKeys[0].min, kKeys[0].max));
    s.rows = int8_t(std::clamp(v[1], kKeys[1].min, kKeys[1].max));
    s.row_shift = int8_t(std::clamp(v[2], kKeys[2].min, kKeys[2].max));
    s.key_width_pct = int16_t(std::clamp(v[3], kKeys[3].min, kKeys[3].max));
    s.fixed_key_width = uint8_t(v[4] != 0);
    s.color_inversion = uint8_t(v[5] != 0);
    s.auto_repeat = uint8_t(v[6] != 0);
    return s;
}

}  // namespace

piano_settings piano_settings_clamp(piano_settings s) {
    int v[kItems];
    to_values(s, v);
    return from_values(v);
}

piano_settings piano_settings_read(const char* name) {
    // piano_settings_write turns down the same names, so nothing is stored that could not be read
    // back.
    if (!name || std::strlen(name) > kMaxName) return PIANO_DEFAULTS;
    int def[kItems], v[kItems];
    to_values(PIANO_DEFAULTS, def);
    for (int i = 0; i < kItems; i++)
        v[i] = tconfig_get_int_value((std::string(name) + kKeys[i].suffix).c_str(), def[i], nullptr);
    // Stored numbers are clamped on the way in too, so 9 rows in the configuration become 4.
    return from_values(v);
}

void piano_settings_write(const char* name, const piano_settings& s) {
    if (!name || std::strlen(name) > kMaxName) return;
    int def[kItems], v[kItems];
    to_values(PIANO_DEFAULTS, def);
    to_values(piano_settings_clamp(s), v);
    for (int i = 0; i < kItems; i++)
        tconfig_set_int_or_remove((std::string(name) + kKeys[i].suffix).c_str(), v[i], def[i], nullptr);
    tconfig_save(nullptr);
}

void open_piano_kbd_settings(piano_data* p) {
    // The name is required because it is the dialog's only link back to the piano.
    if (!p || !p->win || !p->win->name) return;
    window_manager* wm = p->win->wm;
    // The extra item holds the DITEM_END that closes the list.
    auto* items = static_cast<dialog_item*>(tmem_znew(uint32_t(sizeof(dialog_item) * (kItems + 1))));
    if (!items) return;
    int v[kItems];
    to_values(p->set, v);
    const unsigned texts[kItems] = {ZT_KEYBOARD_TYPE, ZT_KEYBOARD_ROWS, ZT_ROW_SHIFT, ZT_KEY_WIDTH, ZT_FIXED_KEY_WIDTH, ZT_COLOR_INVERSION,
                                    ZT_AUTO_REPEAT};
    for (int i = 0; i < kItems; i++) {
        dialog_item& it = items[i];
        it.kind = i == 0 ? DITEM_POPUP : i <= 3 ? DITEM_SLIDER : DITEM_TOGGLE;
        it.text = zintra_get_text(texts[i]);
        it.min = kKeys[i].min;
        it.max = kKeys[i].max;
        it.value = v[i];
        it.normal_value = i == 3 ? 100 : kKeys[i].min;
        it.id = i + 1;
        if (i == 0) it.popup_items = zintra_get_text(ZT_KEYBOARD_TYPES);
    }
    items[kItems].kind = DITEM_END;
    // The button order fixes the results that piano_settings_dialog_handler switches on: 0 OK, 1
    // Cancel, 2 Reset, 3 Apply.
    std::string buttons = std::string(wm_get_text(WT_OK)) + ";" + wm_get_text(WT_CANCEL) + ";" + wm_get_text(WT_RESET) + ";" +
                          wm_get_text(WT_APPLY);
    wm->next.dialog_items = items;
    window* dlg = dialog_open(zintra_get_text(ZT_KEYBOARD_SETTINGS_TITLE), nullptr, buttons.c_str(), 0, wm);
    wm->next.dialog_items = nullptr;
    if (!dlg) {
        tmem_free(items);
        return;
    }
    // From here the dialog owns the items; before that they belong to this function, which is why
    // the failure path frees them.
    dialog_set_flags(dlg, DIALOG_OWNS_ITEMS);
    dialog_data* dd = dialog_get_data(dlg);
    window* body = dd ? dd->head.win : dlg;
    // Name and handler go on the same window, since apply looks for the name on the window that
    // the handler receives. The name is a copy, so it outlives the piano window.
    win_attach_named_data(body, kNamedData, tmem_strdup(p->win->name));
    set_window_action_handler(body, piano_settings_dialog_handler, nullptr);
}

namespace {

void apply(window* dialog, window_manager* wm) {
    auto* name = static_cast<const char*>(win_get_named_data(dialog, kNamedData));
    dialog_item* items = dialog_get_items(dialog);
    if (!name || !items) return;
    int v[kItems];
    for (int i = 0; i < kItems; i++) v[i] = items[i].value;
    piano_settings s = from_values(v);
    // The piano may have been closed while the dialog was open; then only the stored settings
    // change.
    if (window* win = find_window(wm->root, name, piano_handler); win && win->data) {
        auto* p = static_cast<piano_data*>(win->data);
        p->set = s;
        // Key and row sizes derive from the settings, so they are recomputed before the window is
        // drawn again.
        piano_calc_layout(p, win->xsize, win->ysize, wm);
        p->strip_layout = -2;  // rearranged on the next draw
        recalc_regions(wm);
        draw_window(win, wm);
    }
    piano_settings_write(name, s);
}

}  // namespace

int piano_settings_dialog_handler(void*, window* win, window_manager* wm) {
    if (!win) return 1;
    switch (win->result) {
    case 0: apply(win, wm); return 1;
    case 2: {
        dialog_item* items = dialog_get_items(win);
        if (!items) return 0;
        int def[kItems];
        to_values(PIANO_DEFAULTS, def);
        // Reset changes only the dialog's controls. The piano and the configuration follow on OK
        // or Apply.
        for (int i = 0; i < kItems; i++) {
            items[i].value = def[i];
            dialog_item_update(&items[i]);
        }
        draw_window(win, wm);
        return 0;
    }
    case 3: apply(win, wm); return 0;
    case 1:
    case -1: return 1;
    default: return 0;
    }
}
