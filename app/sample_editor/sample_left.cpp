// The Samples tab's left panel: the selected sample's property bars and
// sustain switch, the 16-cell slot grid with its range menu, the sample
// file menu, and the map from notes to samples.
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "app/sample_editor/sample_editor.h"
#include "app/core/zintra_icons.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/controls/button.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tthread.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/net/tembra.h"
#include "synth/net/tembra_text.h"

namespace {

// Ids handed to tembra_text. Where a lookup can come back null, the code mostly falls back to an
// English word or an empty string before measuring or drawing.
enum : int {
    TT_VOLUME = 80,
    TT_PANNING = 85,
    TT_SUSTAIN = 92,
    TT_FINETUNE = 267,
    TT_LOOP = 321,
    TT_LOOP_NAMES = 322,
    TT_SELECTED_SAMPLE = 323,
    TT_SAMPLES = 325,
    TT_ACTIVE_NOTES = 328,
    TT_SET_SAVING_FORMAT = 480,
};
enum : int { WT_LOAD = 13, WT_SAVE = 14, WT_NEW = 19, WT_DELETE = 20 };
enum : int { ICON_SAMPLE = 0, ICON_ZOOM_IN = 14, ICON_ZOOM_OUT = 15 };
constexpr uint32_t PROJECT_VERSION_OLD_MAP = 0x01070000;

// The handler is compared before the cast, so a window of another kind, or null, gives nullptr
// instead of foreign data read as this panel's.
sample_editor_left_data* left_of(window* win) {
    return win && win->handler == sample_editor_handler_left ? static_cast<sample_editor_left_data*>(win->data)
                                                             : nullptr;
}

// The chunk is looked up on each call and may be null, so callers test the result before touching
// a byte of it.
uint8_t* instrument(const sample_editor_left_data* l) {
    return l->data ? static_cast<uint8_t*>(tembra_get_chunk(l->module, SAMPLER_CHUNK_INSTRUMENT, l->net)) : nullptr;
}
// Follows l->selected: after a selection change the same call returns another sample's header, or
// null when that slot has none.
uint8_t* header(const sample_editor_left_data* l) {
    return l->data ? static_cast<uint8_t*>(tembra_get_chunk(l->module, sampler_info_chunk(l->selected), l->net))
                   : nullptr;
}

// Single bytes are read and written as relaxed atomics because these chunks are shared with other
// threads. Relaxed order means that two bytes stored one after the other may be seen in either
// order.
uint8_t load_byte(uint8_t* p) { return tembra_shared(*p).load(std::memory_order_relaxed); }
void store_byte(uint8_t* p, uint8_t v) { tembra_shared(*p).store(v, std::memory_order_relaxed); }

void changed(const sample_editor_left_data* l) { sample_editor_edited(l->module, l->net); }

// Draws the parent, so windows beside the panel that show the same sample are repainted too. A
// panel without a parent draws just itself.
void redraw_container(window* panel, window_manager* wm) {
    draw_window(panel && panel->parent ? panel->parent : panel, wm);
}

// The panel font's glyph height.
int glyph_ysize(const window* win, window_manager* wm) { return font_char_y_size(win->font, wm); }
// Five bar rows, then the "Samples" caption line that draw_left puts straight below them. With
// slider_ysize 20, interval 4 and a glyph height of 10 the grid starts at 5 * 24 + 4 + 10 = 134.
int grid_y(const window* win, window_manager* wm) {
    return 5 * (wm->slider_ysize + wm->interval) + wm->interval + glyph_ysize(win, wm);
}
// Counts two grid rows and the key row (3 control sizes), the map's caption above the keys and the
// note names below them (2 glyph heights), and the four gaps between. It must grow with whatever
// draw_note_map adds.
int zoom_row_y(const window* win, window_manager* wm) {
    return grid_y(win, wm) + 3 * wm->control_size + 4 * wm->interval + 2 * glyph_ysize(win, wm);
}
// The top of the key row.
int key_row_y(const window* win, window_manager* wm) {
    // The caption above the keys is drawn one interval below the grid, hence one interval on each
    // side of its glyph height. Both drawing and hit testing use this value, so they agree on
    // where the keys are.
    return grid_y(win, wm) + 2 * wm->control_size + wm->interval + glyph_ysize(win, wm) + wm->interval;
}

// user_data is not a pointer here but the bar's number, packed by new_bar.
int bar_action(void* user_data, window* bar, window_manager*) {
    return sample_editor_ctl_handler(int(reinterpret_cast<intptr_t>(user_data)), bar);
}

// The bars edit the selected sample: a number box opened on one belongs to
// that sample of that Sampler.
uint64_t bar_target(void*, window* bar) {
    const sample_editor_left_data* l = left_of(bar->parent);
    return l ? scrollbar_target_of(tembra_module_serial(l->module, l->net), uint32_t(l->selected)) : 0;
}

// The lower limit of 2 also keeps key_xsize from reaching 0, which draw_left and note_at divide
// by.
void set_key_width(sample_editor_left_data* l, int w, window_manager* wm) {
    l->key_xsize = std::clamp(w, 2, 64);
    draw_window(l->win, wm);
}

// The loop bar's values, ";"-separated.
const char* loop_names_text() {
    // The order of the names matters: a name's position is the bar value that is written into the
    // loop bits of SS_FLAGS.
    const char* names = tembra_text(TT_LOOP_NAMES);
    return names ? names : "off;on;ping pong";
}

// Used both for measuring and for creating the button, so the reserved width fits the text that is
// shown.
const char* sustain_text() {
    const char* sus = tembra_text(TT_SUSTAIN);
    return sus ? sus : "Sustain";
}

// "Active notes for selected sample:" above the note map.
std::string active_notes_caption() {
    const char* caption = tembra_text(TT_ACTIVE_NOTES);
    return std::string(caption ? caption : "") + ":";
}

}  // namespace

// The width is the largest need of the rows, taken from texts and font alone, so no panel has to
// exist yet. A new row or a longer label in build needs its term here.
int sample_editor_left_min_xsize(int font, window_manager* wm) {
    const int cs = wm->control_size, iv = wm->interval;
    // The slots' row and the sample button after it.
    int need = iv + 9 * cs;
    need = std::max(need, font_string_x_size(active_notes_caption().c_str(), font, wm));
    // A bar shows its name and value before its two arrows; the loop bar
    // shares its row with the sustain switch.
    int values = 0;
    const std::string v = loop_names_text();
    // Splits at ';'. A failed find is cut to the text's size, so the last piece ends there and a
    // becomes size + 1, which ends the loop. "off;on;ping pong" gives the ranges 0-3, 4-6 and
    // 7-16, then a = 17.
    for (size_t a = 0; a <= v.size();) {
        size_t b = std::min(v.find(';', a), v.size());
        values = std::max(values, font_string_x_size(v.substr(a, b - a).c_str(), font, wm));
        a = b + 1;
    }
    const int arrows = 2 * cs;
    // This row holds two controls, so its widths add up: the switch, one gap, then the loop bar
    // with its arrows and longest value.
    need = std::max(need, button_width_for_text(sustain_text(), font, 0, wm) + iv + arrows + values);
    for (const char* name : {tembra_text(TT_VOLUME), tembra_text(TT_PANNING), tembra_text(TT_FINETUNE),
                             zintra_get_text(ZT_RELATIVE_NOTE), tembra_text(TT_LOOP)})
        need = std::max(need, font_string_x_size(name ? name : "", font, wm) + arrows);
    return need;
}

// Exclusive or flips just the sustain bit, so the loop mode kept in the same byte survives.
int sample_editor_sustain_btn_handler(void* user_data, window* win, window_manager* wm) {
    auto* l = static_cast<sample_editor_left_data*>(user_data);
    uint8_t* h = l ? header(l) : nullptr;
    if (!h) return 0;
    store_byte(h + SS_FLAGS, uint8_t(load_byte(h + SS_FLAGS) ^ SAMPLER_SUSTAIN_LOOP));
    // Recolours the button from the stored flag, so it belongs after the store and before the
    // draw.
    sample_editor_update_bars(l->win);
    draw_window(win, wm);
    changed(l);
    return 0;
}

int sample_editor_zoom_in_handler(void* user_data, window*, window_manager* wm) {
    if (auto* l = static_cast<sample_editor_left_data*>(user_data)) {
        // From the initial 8 the widths run 16, 32, 64; one more step gives 128, which is cut back
        // to 64.
        int w = l->key_xsize * 2;
        set_key_width(l, w > 62 ? 64 : w, wm);
    }
    return 0;
}

int sample_editor_zoom_out_handler(void* user_data, window*, window_manager* wm) {
    // Halving 2 gives 1, which set_key_width lifts back to 2, so zooming out stops there.
    if (auto* l = static_cast<sample_editor_left_data*>(user_data)) set_key_width(l, l->key_xsize / 2, wm);
    return 0;
}

// Nothing is stored here: draw_left reads the scroll position from the bar itself.
int sample_editor_notes_scroll_handler(void* user_data, window*, window_manager* wm) {
    if (auto* l = static_cast<sample_editor_left_data*>(user_data)) draw_window(l->win, wm);
    return 0;
}

int sample_editor_range_handler(void* user_data, window* win, window_manager* wm) {
    auto* l = static_cast<sample_editor_left_data*>(user_data);
    int choice = button_get_selected(win);
    // A negative choice means nothing was picked, and a range starting past the last slot is
    // refused. Choice 3 makes the grid show slots 48 to 63; the selected sample stays as it was,
    // even if it is no longer visible.
    if (!l || choice < 0 || 16 * choice >= SAMPLER_SLOTS) return 0;
    l->first_shown = 16 * choice;
    draw_window(wm->root, wm);
    return 0;
}

int sample_editor_file_menu_handler(void* user_data, window* win, window_manager* wm) {
    auto* l = static_cast<sample_editor_left_data*>(user_data);
    if (!l || !l->data || !instrument(l)) return 0;
    // The case numbers are the positions of the menu lines that build joins into menu_text;
    // reorder both together.
    switch (button_get_selected(win)) {
    case 0: sample_editor_delete_sample(l->module, l->selected, l->net, wm); break;
    case 1: sample_editor_new_sample(l->module, l->selected, l->net, l); break;
    case 2:
        // selection_source changes just when load_sample returns 0, so a failed load leaves it
        // alone.
        if (load_sample(l->module, l->selected, l->net, wm) == 0) l->selection_source = 2;
        break;
    case 3: save_sample(l->module, l->selected, l->net, wm); break;
    case 4: save_sample_format_dialog(l->module, l->selected, l->net, wm); break;
    default: break;
    }
    draw_window(wm->root, wm);
    return 0;
}

namespace {

// k serves twice: it sets the row on the panel and it is the number that sample_editor_ctl_handler
// switches on. A bar that can't be created is returned as null, which users of l->bars test for.
window* new_bar(sample_editor_left_data* l, int k, const char* name, int max, int normal, int offset,
                window_manager* wm) {
    // Settings in wm->next are meant for the window created next, so this has to come before
    // new_window.
    wm->next.scrollbar_flags = SCROLLBAR_COMPACT;
    int y = k * (wm->slider_ysize + wm->interval);
    window* bar = new_window("ctl", 0, y, std::max(1, int(l->win->xsize)), wm->slider_ysize, wm->c_scroll, l->win,
                             scrollbar_handler, wm);
    if (!bar) return nullptr;
    scrollbar_set_name(bar, name ? name : "");
    scrollbar_set_params(bar, normal, max, 1, 1);
    scrollbar_set_normal_value(bar, normal);
    // The bar itself counts from 0; the offset changes just the shown number. With -128 a bar
    // value of 128 reads as 0 and 0 reads as -128.
    if (offset) scrollbar_set_show_offset(bar, offset);
    set_window_action_handler(bar, bar_action, reinterpret_cast<void*>(intptr_t(k)));
    scrollbar_set_target(bar, bar_target, nullptr);
    // Top and bottom are fixed by the row, while the right edge follows the panel's width.
    set_window_controller(bar, 1, wm, {y, CTL_END});
    set_window_controller(bar, 3, wm, {y + wm->slider_ysize, CTL_END});
    set_window_controller(bar, 0, wm, {0, CTL_END});
    set_window_controller(bar, 2, wm, {CTL_PERCENT, 100, CTL_END});
    show_window(bar);
    return bar;
}

window* new_button(sample_editor_left_data* l, const char* name, int x, int y, int icon, uint16_t flags,
                   window_action_handler fn, window_manager* wm) {
    window* main_win = zintra_find_main_window(wm);
    // The call names no button, so it has to run before new_window. A negative icon skips it, as
    // for the range button, which shows text.
    if (icon >= 0 && main_win) set_button_icon(icon, main_win);
    wm->next.button_flags = flags;
    const int cs = wm->control_size;
    window* b = new_window(name, x, y, cs, cs, wm->c_btn, l->win, button_handler, wm);
    if (!b) return nullptr;
    set_window_action_handler(b, fn, l);
    show_window(b);
    return b;
}

// Creates the children from top to bottom with the same row formulas that drawing uses. Creation
// can fail for a single control, so each one is tested before further setup.
void build(sample_editor_left_data* l, window_manager* wm) {
    const int cs = wm->control_size, iv = wm->interval;
    const char* rel = zintra_get_text(ZT_RELATIVE_NOTE);
    l->bars[0] = new_bar(l, 0, tembra_text(TT_VOLUME), 64, 64, 0, wm);
    l->bars[1] = new_bar(l, 1, tembra_text(TT_PANNING), 255, 128, -128, wm);
    l->bars[2] = new_bar(l, 2, tembra_text(TT_FINETUNE), 255, 128, -128, wm);
    l->bars[3] = new_bar(l, 3, rel, 255, 128, -128, wm);
    l->bars[4] = new_bar(l, 4, tembra_text(TT_LOOP), 2, 2, 0, wm);
    if (l->bars[4]) {
        scrollbar_set_values(l->bars[4], loop_names_text(), ';');
    }
    const char* sus = sustain_text();
    int bw = button_width_for_text(sus, l->win->font, 0, wm);
    // The same row as bar 4: the switch stands at the right end and the loop bar is shortened to
    // make room.
    int loop_y = 4 * (wm->slider_ysize + iv);
    wm->next.button_flags = BUTTON_NO_FRAME | BUTTON_LEFT_ALIGN;
    l->sustain_btn = new_window(sus, 0, loop_y, bw, wm->slider_ysize, wm->c_btn, l->win, button_handler, wm);
    if (l->sustain_btn) {
        set_window_action_handler(l->sustain_btn, sample_editor_sustain_btn_handler, l);
        // The left edge lies bw from the panel's right edge but never closer than cs to its left.
        // With bw 60 and cs 24, a panel 200 wide gives 140, and one 70 wide gives 24 rather than
        // 10.
        set_window_controller(l->sustain_btn, 0, wm, {CTL_FROM_END, bw, CTL_MAX, CTL_FROM_START, cs, CTL_END});
        set_window_controller(l->sustain_btn, 2, wm, {CTL_PERCENT, 100, CTL_END});
        show_window(l->sustain_btn);
        // Replaces the full-width right edge from new_bar with one that stops an interval before
        // the switch. It refers to the button's window, so the button must exist first; without it
        // the bar keeps the whole row.
        if (l->bars[4])
            set_window_controller(l->bars[4], 2, wm,
                                  {CTL_REF_WINDOW, wm_ref(l->sustain_btn), CTL_REF_X, CTL_SUB, iv, CTL_END});
    }
    l->selected = 0;
    l->first_shown = 0;
    l->selection_source = 2;
    const int g = grid_y(l->win, wm);
    l->sample_btn = new_button(l, tembra_text(TT_SELECTED_SAMPLE), iv + 8 * cs, g, ICON_SAMPLE, BUTTON_NO_FRAME, sample_editor_file_menu_handler, wm);
    if (l->sample_btn) {
        const char* fmt = tembra_text(TT_SET_SAVING_FORMAT);
        // The line order is the contract with sample_editor_file_menu_handler, which knows the
        // entries by position.
        l->menu_text.clear();
        for (const char* s : {wm_get_text(WT_DELETE), wm_get_text(WT_NEW), wm_get_text(WT_LOAD), wm_get_text(WT_SAVE),
                              fmt ? fmt : "Set saving format"}) {
            l->menu_text += s ? s : "";
            l->menu_text += '\n';
        }
        button_set_menu(l->sample_btn, l->menu_text.c_str());
    }
    l->range_btn = new_button(l, "..", iv + 8 * cs, g + cs + 1, -1, BUTTON_NO_FRAME, sample_editor_range_handler, wm);
    if (l->range_btn) {
        button_set_text(l->range_btn, "..");
        // Line i stands for the slots from 16 * i on; the handler multiplies the position and does
        // not read the text.
        button_set_menu(l->range_btn, "0 - 15\n16 - 31\n32 - 47\n48 - 63\n64 - 79\n80 - 95\n96 - 111\n112 - 127");
    }
    l->key_xsize = 8;
    const int z = zoom_row_y(l->win, wm);
    l->zoom_out_btn = new_button(l, "zoom out", 0, z, ICON_ZOOM_OUT, 0, sample_editor_zoom_out_handler, wm);
    l->zoom_in_btn = new_button(l, "zoom in", cs, z, ICON_ZOOM_IN, 0, sample_editor_zoom_in_handler, wm);
    l->notes_scroll = new_window("notes scroll", 2 * cs, z, std::max(1, l->win->xsize - 2 * cs), cs, wm->c_scroll,
                                 l->win, scrollbar_handler, wm);
    if (l->notes_scroll) {
        // A starting range only: draw_left sets the maximum and the page again from the panel
        // width and key width.
        scrollbar_set_params(l->notes_scroll, 60, 107, 12, 1);
        set_window_action_handler(l->notes_scroll, sample_editor_notes_scroll_handler, l);
        set_window_controller(l->notes_scroll, 2, wm, {CTL_PERCENT, 100, CTL_END});
        show_window(l->notes_scroll);
    }
    // The bottom of the lowest row, handed to sample_editor_set_scroll_range on each draw.
    l->content_ysize = z + cs;
}

// Key index of note j at scroll s.
int key_x(const sample_editor_left_data* l, int j, int s) { return l->win->xsize / 2 + (j - s) * l->key_xsize; }

// Draws the keys in layers: fill, mapped number, root mark, edge and name for each key, then the
// sounding voices, then the row's outline. s is the note whose key starts at the middle of the
// panel.
void draw_note_map(sample_editor_left_data* l, uint8_t* inst, int root, int s, window_manager* wm) {
    window* win = l->win;
    const int cs = wm->control_size, iv = wm->interval;
    const int g = grid_y(l->win, wm);
    char buf[128];
    wm->draw_color = wm->c_2;
    draw_string(active_notes_caption().c_str(), 0, g + 2 * cs + iv, wm);
    const int k = key_row_y(l->win, wm);
    // With keys wider than "C8" each key has room for its sample number and its own name;
    // otherwise only octave starts are named.
    const bool wide = string_x_size("C8", wm) < l->key_xsize;
    uint32_t version = l->net ? l->net->base_version : 0;
    tembra_module* m = tembra_get_module(l->module, l->net);
    const uint16_t edge = blend_colors(win->color, wm->c_3, 64);
    const uint16_t dim_text = blend_colors(wm->c_2, win->color, 64);
    for (int j = 0; j < 120; j++) {
        int x = key_x(l, j, s);
        if (x >= win->xsize || x + l->key_xsize < 0) continue;
        int d = j;
        // d serves the name and the octave shading only; the map is still indexed by j. Outside
        // the old-map version, the module's tuning shifts the names: key 60 with a relative note
        // of 12 gives d = 48, "C4", and with a finetune of 200 as well d = 47, "B3".
        if (version != PROJECT_VERSION_OLD_MAP && m) {
            d = j - m->relative_note;
            if (m->finetune > 127) d--;
            if (m->finetune < -128) d++;
        }
        // Division in C++ rounds toward zero, so negative notes need the - 11 to round down: d =
        // -1 gives -12 / 12 = -1, an odd octave, where -1 / 12 would be 0 and blend into the
        // octave above.
        int octave_odd = (d >= 0 ? d / 12 : (d - 11) / 12) & 1;
        int mapped = load_byte(inst + SI_MAP + j);
        bool filled = mapped == l->selected;
        if (filled) draw_box(x, k, l->key_xsize, cs, blend_colors(win->color, wm->c_3, octave_odd ? 80 : 128), wm);
        if (wide) {
            std::snprintf(buf, sizeof buf, "%d", mapped);
            wm->draw_color = filled ? wm->c_3 : wm->c_2;
            draw_string(buf, x + 1, k + 1, wm);
        }
        // Marks the lower half, so the fill above still shows whether the root key plays this
        // sample. cs - cs / 2 covers the odd pixel: 25 gives a start of 12 and a height of 13. A
        // root of -1 matches no key.
        if (j == root) draw_box(x, k + cs / 2, l->key_xsize, cs - cs / 2, wm->c_3, wm);
        draw_box(x, k, 1, cs, edge, wm);
        if (d % 12 == 0 || wide) {
            if (d >= 0 && d <= 119) {
                buf[0] = "CcDdEFfGgAaB"[d % 12];
                buf[1] = char('0' + d / 12);
            } else {
                buf[0] = buf[1] = '?';
            }
            buf[2] = 0;
            wm->draw_color = octave_odd ? dim_text : wm->c_2;
            // Only whole names: a key half scrolled out shows none.
            if (x >= 0 && x + string_x_size(buf, wm) <= win->xsize) draw_string(buf, x, k + cs + iv, wm);
        }
    }
    // The voices are read without a lock, so the marks are a momentary picture. The note is copied
    // once and then checked, so the value tested is the value drawn.
    if (l->data) {
        wm->opacity = 180;
        for (const sampler_voice& v : l->data->voices) {
            uint32_t f = tembra_shared(const_cast<uint32_t&>(v.p.flags)).load(std::memory_order_relaxed);
            if ((f & 3) != 3) continue;
            int note = tembra_shared(const_cast<int16_t&>(v.note)).load(std::memory_order_relaxed);
            if (note < 0 || note > 119) continue;
            draw_box(key_x(l, note, s), k, l->key_xsize, cs, wm->c_yellow, wm);
        }
        // Opacity belongs to the window manager, so it has to be put back for whatever draws next.
        wm->opacity = 255;
    }
    uint16_t line = blend_colors(win->color, wm->c_3, 64);
    draw_box(0, k, win->xsize, 1, line, wm);
    draw_box(0, k + cs - 1, win->xsize, 1, line, wm);
}

void draw_grid(sample_editor_left_data* l, uint32_t playing, window_manager* wm) {
    window* win = l->win;
    const int cs = wm->control_size, g = grid_y(l->win, wm);
    const uint16_t frame = blend_colors(win->color, wm->c_3, 64);
    char buf[8];
    for (int i = 0; i < 16; i++) {
        int n = l->first_shown + i;
        int x = (i % 8) * cs, y = g + (i / 8) * cs;
        uint16_t bg = win->color;
        if (n == l->selected) {
            bg = blend_colors(wm->c_btn, wm->c_sel, 90);
            draw_box(x, y, cs + 1, cs + 1, bg, wm);
        }
        // A slot counts as holding sound when its data chunk exists; other slots get a dimmed
        // number.
        bool sound = l->data && tembra_get_chunk(l->module, sampler_data_chunk(n), l->net);
        std::snprintf(buf, sizeof buf, "%d", n);
        wm->draw_color = sound ? wm->c_3 : blend_colors(bg, wm->c_3, 64);
        draw_string(buf, x + (cs - string_x_size(buf, wm)) / 2, y + (cs - char_y_size(wm)) / 2, wm);
        draw_frame(x, y, cs, cs, frame, wm);
        // The set has 32 bits, and shifting by 32 or more is undefined, so n is tested first.
        // Slots from 32 up get no playing mark.
        if (n < 32 && (playing >> n) & 1) {
            wm->opacity = 64;
            draw_corners(x + 3, y + 3, cs - 5, cs - 5, 2, 4, wm->c_3, wm);
            wm->opacity = 255;
        }
    }
}

void draw_left(sample_editor_left_data* l, window_manager* wm) {
    window* win = l->win;
    sample_editor_update_bars(win);
    int s = 60;
    if (l->notes_scroll) {
        s = scrollbar_get_value(l->notes_scroll);
        // The page is the number of keys that fit, at least 1: 240 pixels with keys of 8 give 30.
        // The value is read again afterwards, so the map is drawn at the position the bar holds
        // under its new range.
        scrollbar_set_params(l->notes_scroll, s, 119, std::max(1, win->xsize / l->key_xsize), 1);
        s = scrollbar_get_value(l->notes_scroll);
    }
    sample_editor_set_scroll_range(win, l->content_ysize);
    int root = sample_editor_root_key(l);
    wbd_lock(win, wm);
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    uint32_t playing = sample_editor_playing_set(l->data);
    const char* caption = tembra_text(TT_SAMPLES);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s:", caption ? caption : "");
    wm->draw_color = wm->c_2;
    draw_string(buf, 0, 5 * (wm->slider_ysize + wm->interval), wm);
    draw_grid(l, playing, wm);
    // Without an instrument chunk there is no map to read, so the panel shows just the grid and
    // its caption.
    if (uint8_t* inst = instrument(l)) draw_note_map(l, inst, root, s, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
}

// The note under x in the key row, or -1 left of note 0 and above 119.
int note_at(const sample_editor_left_data* l, int x, int s) {
    // The inverse of key_x. With a width of 240, keys of 8 and s = 60, x = 135 gives 495 and so
    // note 61. The sign is tested before dividing, because -3 / 8 is 0 and would pass for note 0.
    int num = x + s * l->key_xsize - l->win->xsize / 2;
    if (num < 0) return -1;
    int note = num / l->key_xsize;
    return note <= 119 ? note : -1;
}

// Serves both press and move events, so dragging with the left button selects slots or assigns one
// key after another.
void pen(sample_editor_left_data* l, window_event* ev, window_manager* wm) {
    window* win = l->win;
    int x = control_x(win, ev), y = control_y(win, ev);
    const int cs = wm->control_size, g = grid_y(l->win, wm);
    if (ev->key & (WM_WHEEL_UP | WM_WHEEL_DOWN)) {
        // The wheel zooms only below the slot grid; elsewhere it is ignored, and it never goes on
        // to the click handling.
        if (y >= g + 2 * cs) {
            if (ev->key & WM_WHEEL_UP) sample_editor_zoom_in_handler(l, l->zoom_in_btn, wm);
            if (ev->key & WM_WHEEL_DOWN) sample_editor_zoom_out_handler(l, l->zoom_out_btn, wm);
        }
        return;
    }
    if (!(ev->key & WM_BUTTON_LEFT)) return;
    if (y >= g && y < g + 2 * cs && x >= 0 && x < 8 * cs) {
        // Row and column make the slot: with first_shown 48, the second row and fourth column give
        // 48 + 8 + 3 = 59.
        sample_editor_select(l, l->first_shown + 8 * ((y - g) / cs) + x / cs);
        l->selection_source = 1;
        redraw_container(win, wm);
        return;
    }
    const int k = key_row_y(l->win, wm);
    uint8_t* inst = instrument(l);
    if (!inst || y < k || y >= k + cs) return;
    int note = note_at(l, x, l->notes_scroll ? scrollbar_get_value(l->notes_scroll) : 60);
    // A key that already plays the selected sample is skipped, so holding or dragging within one
    // key reports a single edit.
    if (note < 0 || load_byte(inst + SI_MAP + note) == l->selected) return;
    store_byte(inst + SI_MAP + note, uint8_t(l->selected));
    draw_window(win, wm);
    changed(l);
}

}  // namespace

// n is taken as it is, so the caller passes a valid slot, and the caller also does the redraw.
void sample_editor_select(sample_editor_left_data* l, int n) {
    l->selected = n;
    // The recording worker reads the target: published, read relaxed.
    if (l->data) tembra_shared(l->data->rec.target).store(n, std::memory_order_relaxed);
}

int sample_editor_root_key(const sample_editor_left_data* l) {
    uint8_t* h = l ? header(l) : nullptr;
    if (!h) return -1;
    // header returns null without l->data, so the test above covers this access too.
    int32_t pitch = l->data->inst.base_pitch[l->selected];
    int ft = int8_t(load_byte(h + SS_FINETUNE)), rel = int8_t(load_byte(h + SS_RELNOTE));
    // Pitch counts 256 per semitone and finetune 128, hence 2 * ft; 30720 is 120 semitones. A
    // pitch of 15360 with no tuning gives key 60, and a relative note of 12 moves it to 48. The
    // result isn't limited to 0 .. 119; a value outside simply marks no key.
    return (30720 - pitch - 2 * ft) / 256 - rel;
}

// Bit n stands for sample n, and several voices on one sample set the same bit. Slot and flags are
// read without a lock, so the set is a snapshot for drawing.
uint32_t sample_editor_playing_set(const sampler_data* data) {
    uint32_t set = 0;
    if (!data) return 0;
    for (const sampler_voice& v : data->voices) {
        uint32_t f = tembra_shared(const_cast<uint32_t&>(v.p.flags)).load(std::memory_order_relaxed);
        int n = tembra_shared(const_cast<int16_t&>(v.slot)).load(std::memory_order_relaxed);
        // Only the first 32 samples fit the set.
        if ((f & SAMPLER_VOICE_PLAYING) && n >= 0 && n < 32) set |= 1u << n;
    }
    return set;
}

int sample_editor_handler_left(window_event* ev, window_manager* wm) {
    // Answered before win->data is looked at, since the size is what that block is made from.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(sample_editor_left_data));
    window* win = ev->target;
    auto* l = win ? static_cast<sample_editor_left_data*>(win->data) : nullptr;
    if (!l) return 0;
    switch (ev->type) {
    case EV_INIT:
        // The string is constructed by hand in the window's data block; EV_CLOSE destroys it by
        // hand to match. Another member with a constructor needs the same pair.
        new (&l->menu_text) std::string();
        l->win = win;
        l->net = static_cast<tembra_net*>(win->host_data);
        // No module is attached yet. build runs last because it reads l->win.
        l->module = -1;
        build(l, wm);
        return 0;
    case EV_CLOSE:
        l->menu_text.~basic_string();
        return 0;
    case EV_DRAW:
        draw_left(l, wm);
        return 1;
    case EV_POINTER_DOWN:
    case EV_POINTER_MOVE:
        pen(l, ev, wm);
        return 1;
    // Reported as handled though nothing is done with them.
    case EV_POINTER_UP:
    case EV_POINTER2_DOWN:
    case EV_POINTER2_MOVE:
    case EV_POINTER2_UP: return 1;
    default: return 0;
    }
}

void sample_editor_update_bars(window* panel) {
    sample_editor_left_data* l = left_of(panel);
    if (!l) return;
    uint8_t* h = header(l);
    window_manager* wm = panel->wm;
    bool sustain = false;
    if (h) {
        // Listed in bar order. Finetune and relative note are signed bytes moved up by 128 to fit
        // a bar from 0: the byte 0xF4 is -12 and becomes 116. Without a header the bars keep their
        // values and the switch shows as off.
        int values[5] = {load_byte(h + SS_VOLUME), load_byte(h + SS_PANNING), int8_t(load_byte(h + SS_FINETUNE)) + 128,
                         int8_t(load_byte(h + SS_RELNOTE)) + 128, load_byte(h + SS_FLAGS) & SAMPLER_LOOP_MASK};
        for (int k = 0; k < 5; k++)
            if (l->bars[k]) scrollbar_set_value(l->bars[k], values[k]);
        sustain = (load_byte(h + SS_FLAGS) & SAMPLER_SUSTAIN_LOOP) != 0;
    }
    if (l->sustain_btn) l->sustain_btn->color = sustain ? blend_colors(wm->c_btn, wm->c_sel, 90) : wm->c_btn;
}

// The reverse of sample_editor_update_bars: takes the bar's value and stores it in the selected
// sample's header.
int sample_editor_ctl_handler(int bar, window* bar_win) {
    sample_editor_left_data* l = bar_win ? left_of(bar_win->parent) : nullptr;
    if (!l || !instrument(l)) return 0;
    uint8_t* h = header(l);
    if (!h) return 0;
    window_manager* wm = bar_win->wm;
    int v = scrollbar_get_value(bar_win);
    switch (bar) {
    case 0: store_byte(h + SS_VOLUME, uint8_t(std::clamp(v, 0, 64))); break;
    case 1: store_byte(h + SS_PANNING, uint8_t(v)); break;
    // Undoes the shift by 128; the cast wraps negative values into a byte, so 116 gives -12,
    // stored as 0xF4 and read back through int8_t.
    case 2: store_byte(h + SS_FINETUNE, uint8_t(v - 128)); break;
    case 3:
        store_byte(h + SS_RELNOTE, uint8_t(v - 128));
        // The root key depends on the relative note, so its mark on the map has to move.
        redraw_container(l->win, wm);
        break;
    case 4: {
        // The lock spans reading and writing the flags byte, and only the loop bits are replaced,
        // so the sustain bit stays. If the lock can't be had, the flags are left as they were.
        tmutex* mx = tembra_get_module_mutex(l->module, l->net);
        int r = mx ? tmutex_lock(mx) : -1;
        if (r != 0) {
            tlog_printf("sample_editor_ctl_handler: mutex lock error %d\n", r);
            break;
        }
        store_byte(h + SS_FLAGS, uint8_t((load_byte(h + SS_FLAGS) & ~SAMPLER_LOOP_MASK) | (v & SAMPLER_LOOP_MASK)));
        tmutex_unlock(mx);
        // Drawn after the unlock, so the module's mutex isn't held while painting.
        redraw_container(l->win, wm);
        break;
    }
    // An unknown bar number leaves here, before an edit is reported.
    default: return 0;
    }
    changed(l);
    return 0;
}

