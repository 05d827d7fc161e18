// The module visualizer settings dialog and the visualizer word.
#include "app/module_view/module_visualizer.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/controls/dialog.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tundo.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_layout.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_undo.h"

namespace {

enum : unsigned { WT_OK = 0, WT_CANCEL = 2, WT_RESET = 11, WT_COPY = 27, WT_PASTE = 30, WT_APPLY = 47 };

constexpr uint32_t MODULE_HIDDEN = 0x800;

// One dialog item: kind, id, caption, choices (popups) or range (slider),
// row flags.
struct vis_item {
    int32_t kind;
    int32_t id;
    unsigned caption;
    unsigned choices;
    int32_t min, max;
    int32_t flags;
};
constexpr vis_item ITEMS[] = {
    {DITEM_POPUP, VIS_ID_SHADOW, ZT_VIS_SHADOW, ZT_VIS_SHADOW_ITEMS, 0, 3, 0},
    {DITEM_POPUP, VIS_ID_BACKGROUND, ZT_VIS_BACKGROUND, ZT_VIS_BACKGROUND_ITEMS, 0, 3, ditem_row(2)},
    {DITEM_POPUP, VIS_ID_BG_OPTIONS, ZT_VIS_BG_OPTIONS, ZT_VIS_BG_OPTIONS_ITEMS, 0, 3, 0},
    {DITEM_GAP, 0, 0, 0, 0, 0, 0},
    {DITEM_POPUP, VIS_ID_LEVEL, ZT_VIS_LEVEL, ZT_VIS_LEVEL_ITEMS, 0, 4, 0},
    {DITEM_POPUP, VIS_ID_LEVEL_ORIENT, ZT_VIS_LEVEL_ORIENT, ZT_VIS_LEVEL_ORIENT_ITEMS, 0, 1, ditem_row(2)},
    {DITEM_POPUP, VIS_ID_LEVEL_SCALE, ZT_VIS_LEVEL_SCALE, ZT_VIS_LEVEL_SCALE_ITEMS, 0, 3, 0},
    {DITEM_POPUP, VIS_ID_PEAK, ZT_VIS_PEAK, ZT_VIS_PEAK_ITEMS, 0, 2, 0},
    {DITEM_GAP, 0, 0, 0, 0, 0, 0},
    {DITEM_POPUP, VIS_ID_OSC, ZT_VIS_OSC, ZT_VIS_OSC_ITEMS, 0, 7, ditem_row(2)},
    {DITEM_POPUP, VIS_ID_OSC_OPTIONS, ZT_VIS_OSC_OPTIONS, ZT_VIS_OSC_OPTIONS_ITEMS, 0, 1, 0},
    {DITEM_SLIDER, VIS_ID_OSC_SIZE, ZT_VIS_OSC_SIZE, 0, 1, 50, 0},
};

uint32_t bits(int32_t word, int shift, uint32_t mask) { return (uint32_t(word) >> shift) & mask; }

// The item values of a word, one per entry of ITEMS (gaps 0), each within
// its choices.
void word_values(int32_t word, int32_t* out) {
    for (size_t i = 0; i < std::size(ITEMS); i++) {
        const vis_item& it = ITEMS[i];
        int32_t v = 0;
        switch (it.id) {
        case VIS_ID_SHADOW: v = int32_t(bits(word, 26, 3)); break;
        case VIS_ID_BACKGROUND: v = 3 - int32_t(bits(word, 24, 3)); break;
        case VIS_ID_BG_OPTIONS: v = int32_t(bits(word, 28, 3)); break;
        case VIS_ID_LEVEL: v = int32_t(bits(word, 0, 31)); break;
        case VIS_ID_LEVEL_ORIENT: v = int32_t(bits(word, 5, 1)); break;
        case VIS_ID_LEVEL_SCALE: v = int32_t(bits(word, 6, 1) + 2 * bits(word, 31, 1)); break;
        case VIS_ID_PEAK: v = bits(word, 7, 1) ? (bits(word, 30, 1) ? 2 : 1) : 0; break;
        case VIS_ID_OSC: v = int32_t(bits(word, 8, 31)); break;
        case VIS_ID_OSC_OPTIONS: v = int32_t(bits(word, 13, 7)); break;
        case VIS_ID_OSC_SIZE: v = int32_t(bits(word, 16, 255)); break;
        default: break;
        }
        out[i] = it.kind == DITEM_GAP ? 0 : std::clamp(v, it.min, it.max);
    }
}

int32_t value_of(const dialog_item* items, int32_t id) {
    if (!items) return 0;
    for (const dialog_item* it = items; it->kind != DITEM_END; it++)
        if (it->id == id && it->kind != DITEM_GAP) return it->value;
    return 0;
}

// The main window for a window of the application (itself, or the one
// under the window manager's root).
window* main_window_of(window* win, window_manager* wm) {
    if (zintra_main_data(win)) return win;
    return zintra_find_main_window(wm);
}

void add_visualizer_action(int module, int32_t word, zintra_engine* e) {
    undo_action a{};
    a.type = ZINTRA_ACT_MODULE_VISUALIZER;
    a.p0 = module;
    a.p1 = word;
    int r = undo_add_action(&a, &e->undo);
    if (r) tlog_printf("undo_add_action(): action %d error %d\n", int(a.type), r);
}

// Refills the open dialog's items from a word and rebuilds their controls.
void refill(window* dialog, int32_t word) {
    visualizer_word_to_items(dialog_get_items(dialog), word);
    dialog_refresh_items(dialog, 0);
}

}  // namespace

int32_t visualizer_word_normalize(int32_t word) {
    int32_t values[std::size(ITEMS)];
    word_values(word, values);
    dialog_item items[std::size(ITEMS) + 1] = {};
    for (size_t i = 0; i < std::size(ITEMS); i++) {
        items[i].kind = ITEMS[i].kind;
        items[i].id = ITEMS[i].id;
        items[i].value = values[i];
    }
    return visualizer_items_word(items);
}

void visualizer_word_to_items(dialog_item* items, int32_t word) {
    if (!items) return;
    int32_t values[std::size(ITEMS)];
    word_values(word, values);
    for (dialog_item* it = items; it->kind != DITEM_END; it++) {
        if (it->kind == DITEM_GAP) continue;
        for (size_t i = 0; i < std::size(ITEMS); i++)
            if (ITEMS[i].id == it->id) it->value = values[i];
    }
}

int32_t visualizer_items_word(const dialog_item* items) {
    uint32_t level = uint32_t(value_of(items, VIS_ID_LEVEL));
    uint32_t scale = uint32_t(value_of(items, VIS_ID_LEVEL_SCALE));
    uint32_t peak = uint32_t(value_of(items, VIS_ID_PEAK));
    uint32_t w = (level & 31) | (uint32_t(value_of(items, VIS_ID_LEVEL_ORIENT)) & 1) << 5 | (scale & 1) << 6 |
                 ((scale >> 1) & 1) << 31 | (peak ? 1u : 0u) << 7 | (peak == 2 ? 1u : 0u) << 30 |
                 (uint32_t(value_of(items, VIS_ID_OSC)) & 31) << 8 |
                 (uint32_t(value_of(items, VIS_ID_OSC_OPTIONS)) & 7) << 13 |
                 (uint32_t(value_of(items, VIS_ID_OSC_SIZE)) & 255) << 16 |
                 (uint32_t(3 - value_of(items, VIS_ID_BACKGROUND)) & 3) << 24 |
                 (uint32_t(value_of(items, VIS_ID_SHADOW)) & 3) << 26 |
                 (uint32_t(value_of(items, VIS_ID_BG_OPTIONS)) & 3) << 28;
    return int32_t(w);
}

int32_t visualizer_items_to_word(window* dialog) { return visualizer_items_word(dialog_get_items(dialog)); }

dialog_item* visualizer_make_items(int32_t word) {
    dialog_item* list = nullptr;
    for (const vis_item& v : ITEMS) {
        dialog_item* it = dialog_item_add(&list);
        if (!it) {
            tmem_free(list);
            return nullptr;
        }
        it->kind = v.kind;
        it->id = v.id;
        it->flags = v.flags;
        if (v.kind == DITEM_GAP) continue;
        it->text = zintra_get_text(v.caption);
        if (v.choices) it->popup_items = zintra_get_text(v.choices);
        it->min = v.min;
        it->max = v.max;
        it->normal_value = v.min;
    }
    if (dialog_item* size = dialog_item_find(list, VIS_ID_OSC_SIZE))
        size->normal_value = int32_t(bits(MODULE_VISUALIZER_DEFAULT, 16, 255));
    visualizer_word_to_items(list, word);
    return list;
}

// ---------------------------------------------------------------- clipboard

int module_visualizer_read_word(int fd, int32_t* word) {
    uint8_t b[4];
    if (fd <= 0 || tfs_read(b, 1, 4, fd) != 4) return -1;
    *word = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    return 0;
}

int module_visualizer_clipboard_read(int32_t* word) {
    int fd = tfs_open(nullptr, MODULE_VISUALIZER_CLIPBOARD, "rb");
    if (!fd) return -1;
    int r = module_visualizer_read_word(fd, word);
    tfs_close(fd);
    return r;
}

int module_visualizer_clipboard_write(int32_t word) {
    uint32_t w = uint32_t(word);
    const uint8_t b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
    return tfs_save_block_logged(MODULE_VISUALIZER_CLIPBOARD, b, sizeof b);
}

// ---------------------------------------------------------------- dialog

void open_module_visualizer_settings(window* win, int mode, window_manager* wm) {
    window* main_win = main_window_of(win, wm);
    zintra_win_data* d = check_zintra_win(main_win, "open_module_visualizer_settings");
    if (!d || !d->engine || !d->engine->net) return;
    zintra_engine* e = d->engine;
    int module = -1;
    int32_t word = tconfig_get_int_value(MODULE_VISUALIZER_KEY, MODULE_VISUALIZER_DEFAULT, nullptr);
    std::string title = zintra_get_text(ZT_VIS_TITLE);
    std::string buttons;
    auto add = [&buttons](const char* b) { buttons += (buttons.empty() ? "" : ";") + std::string(b); };
    add(wm_get_text(WT_OK));
    add(wm_get_text(WT_CANCEL));
    if (mode == MODULE_VISUALIZER_MODULE) {
        module = e->sel_module;
        tembra_module* m = tembra_get_module(module, e->net);
        if (!m) return;
        word = m->visualizer_pars;
        char number[16];
        std::snprintf(number, sizeof number, module < 0x100 ? "%02X" : module < 0x1000 ? "%03X" : "%04X",
                      unsigned(module));
        title += std::string(" (") + number + "." + m->name + ")";
        add(zintra_get_text(ZT_ALL));
        add(wm_get_text(WT_RESET));
        add(wm_get_text(WT_APPLY));
    } else {
        mode = MODULE_VISUALIZER_DEFAULTS;
        add(wm_get_text(WT_RESET));
    }
    add(wm_get_text(WT_COPY));
    add(wm_get_text(WT_PASTE));
    dialog_item* items = visualizer_make_items(word);
    if (!items) return;
    wm->next.dialog_items = items;
    window* frame = dialog_open(title.c_str(), nullptr, buttons.c_str(), DIALOG_ONCE, wm);
    wm->next.dialog_items = nullptr;
    if (!frame) {
        tmem_free(items);
        return;
    }
    dialog_set_flags(frame, DIALOG_OWNS_ITEMS);
    dialog_set_value(frame, 0, mode);
    dialog_set_value(frame, 1, module);
    set_window_action_handler(frame->children[0], module_visualizer_settings_handler, main_win);
}

int module_visualizer_settings_handler(void* user_data, window* dialog, window_manager* wm) {
    auto* main_win = static_cast<window*>(user_data);
    zintra_win_data* d = check_zintra_win(main_win, "module_visualizer_settings_handler");
    if (!d || !d->engine || !dialog) return 0;
    zintra_engine* e = d->engine;
    int mode = dialog_get_value(dialog, 0);
    int module = dialog_get_value(dialog, 1);
    int button = dialog->result;
    if (button >= DIALOG_ITEM_RESULT) return 0;
    int32_t w = visualizer_items_to_word(dialog);
    // Buttons in the order they were made (mode 1 has no "All" nor "Apply").
    enum { OK, CANCEL, ALL, RESET, APPLY, COPY, PASTE, NONE };
    static constexpr int MODE1[] = {OK, CANCEL, RESET, COPY, PASTE};
    int which = button < 0 ? CANCEL
                : mode == MODULE_VISUALIZER_MODULE ? (button <= PASTE ? button : NONE)
                : (button < int(std::size(MODE1)) ? MODE1[button] : NONE);
    switch (which) {
    case OK:
    case APPLY:
        if (mode == MODULE_VISUALIZER_MODULE) {
            if (tembra_get_module(module, e->net)) {
                add_visualizer_action(module, w, e);
                undo_next_level(&e->undo);
            }
        } else {
            if (w != tconfig_get_int_value(MODULE_VISUALIZER_KEY, MODULE_VISUALIZER_DEFAULT, nullptr)) {
                tconfig_set_int_value(MODULE_VISUALIZER_KEY, w, nullptr);
                tconfig_save(nullptr);
            }
        }
        draw_window(wm->root, wm);
        return which == OK ? 1 : 0;
    case ALL: {
        tembra_net* net = e->net;
        for (uint32_t i = 0; net && i < net->slot_count; i++) {
            tembra_module* m = tembra_get_module(int(i), net);
            if (m && !(m->flags & MODULE_HIDDEN)) add_visualizer_action(int(i), w, e);
        }
        undo_next_level(&e->undo);
        return 1;
    }
    case RESET:
        if (mode == MODULE_VISUALIZER_MODULE) {
            refill(dialog, tconfig_get_int_value(MODULE_VISUALIZER_KEY, MODULE_VISUALIZER_DEFAULT, nullptr));
            return 0;
        }
        tconfig_remove_key(MODULE_VISUALIZER_KEY, nullptr);
        tconfig_save(nullptr);
        return 1;
    case COPY: module_visualizer_clipboard_write(w); return 0;
    case PASTE: {
        int32_t pasted = 0;
        if (module_visualizer_clipboard_read(&pasted) == 0) refill(dialog, pasted);
        return 0;
    }
    case CANCEL: return 1;
    default: return 0;
    }
}
