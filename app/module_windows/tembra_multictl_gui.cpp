// MultiCtl's window: one row of Min, Max and Controller bars and a "+"/"-"
// button per destination entry, the destinations described in their own
// terms, and the curve drawn as columns and edited with the pen, Reset,
// Smooth, raw curve files and the Set dialog.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/controls/button.h"
#include "engine/controls/control.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttext.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "app/core/tembra_app_services.h"
#include "app/module_windows/tembra_gui.h"
#include "synth/modules/control/tembra_control.h"
#include "app/module_windows/tembra_control_gui.h"
#include "synth/modules/control/tembra_ctlout.h"
#include "synth/net/tembra.h"
#include "synth/net/tembra_text.h"

namespace {

// The prefix tells which lookup a number belongs to: WT_ goes to wm_get_text, T_ to stext and A_
// to tembra_app_text. An id passed to another lookup would fetch an unrelated text.
constexpr int WT_OK_CANCEL = 1, WT_RESET = 11, WT_LOAD = 13, WT_SAVE = 14;
constexpr int T_SMOOTH = 79, T_CURVE = 125, T_AXES = 126, T_FROM = 127, T_TO = 128, T_VALUE = 129,
              T_SEND_TO = 130, T_LOAD_RAW = 230, T_SAVE_RAW = 231, T_SET = 420, T_PERIOD = 427;
constexpr unsigned A_MIN = 72, A_MAX = 73, A_CONTROLLER = 290, A_CANT_SAVE = 575;  // "Can't save"
// The Set dialog adds its sliders under these ids and its handler reads them back by the same ids,
// so both sides must use these constants.
constexpr int32_t ID_FROM = ditem_id("from"), ID_TO = ditem_id("to  "), ID_VAL = ditem_id("val "),
                  ID_REPT = ditem_id("rept");

const char* stext(int id) { return tembra_gui_text(id); }

// The handler is compared before the cast because it is what shows that the window's data is a
// multictl_gui_data. Null comes back for a null window, another kind of window or a removed one.
multictl_gui_data* rec_of(window* win) {
    return win && win->handler == multictl_gui_handler && !(win->flags & WIN_REMOVED)
               ? static_cast<multictl_gui_data*>(win->data)
               : nullptr;
}

// Chunk 0 holds the destination table. A chunk shorter than MULTICTL_TABLE_BYTES counts as absent,
// so callers that get a pointer index entries without further bounds checks. The pointer is
// fetched anew for each use and not kept in the window's data.
uint8_t* table_of(const multictl_gui_data* g) {
    uint32_t size = 0;
    if (g->module < 0 || tembra_get_chunk_info(g->module, 0, g->net, &size, nullptr, nullptr) ||
        size < MULTICTL_TABLE_BYTES)
        return nullptr;
    return static_cast<uint8_t*>(tembra_get_chunk(g->module, 0, g->net));
}
// Chunk 1 holds the curve, read elsewhere as 16-bit little-endian points. As with the table, null
// means no module, no chunk or one that is too short.
uint8_t* curve_of(const multictl_gui_data* g) {
    uint32_t size = 0;
    if (g->module < 0 || tembra_get_chunk_info(g->module, 1, g->net, &size, nullptr, nullptr) ||
        size < MULTICTL_CURVE_BYTES)
        return nullptr;
    return static_cast<uint8_t*>(tembra_get_chunk(g->module, 1, g->net));
}
// Returns the word as it lies in memory, without byte order conversion; entry_field adds that. The
// offset is in bytes and must be a multiple of 4, since the word is loaded as one atomic uint32_t.
int32_t field(const uint8_t* entry, int offset) {
    return int32_t(tembra_shared(*const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(entry + offset)))
                       .load(std::memory_order_relaxed));
}
void put_field(uint8_t* entry, int offset, int32_t v) {
    // Entries are little-endian words the render reads while we write.
    uint8_t b[4];
    tbytes_put_le32(b, uint32_t(v));
    // The little-endian bytes are packed into one native word so that a single atomic store writes
    // all four. Storing them one by one could let the render read half of an old value and half of
    // a new one. Relaxed order protects each field alone, not a pair such as min and max.
    uint32_t w;
    std::memcpy(&w, b, 4);
    tembra_shared(*reinterpret_cast<uint32_t*>(entry + offset)).store(w, std::memory_order_relaxed);
}
// Undoes put_field: the loaded word is laid out as bytes again and decoded as little-endian, so
// bytes 00 80 00 00 give 32768 on any host. The offsets in use are 0 for min, 4 for max, 8 for the
// controller number and 12 for flags.
int32_t entry_field(const uint8_t* entry, int offset) {
    const uint32_t w = uint32_t(field(entry, offset));
    uint8_t b[4];
    std::memcpy(b, &w, 4);
    return int32_t(tbytes_get_le32(b));
}

void count_change(tembra_net* net) { tembra_shared(net->cmd_counter).fetch_add(1, std::memory_order_relaxed); }
void redraw(multictl_gui_data* g) {
    if (g && g->win) draw_window(g->win, g->win->wm);
}

int text_height(window_manager* wm) { return char_y_size(wm); }
// Gives the top of row k's bars. Two text lines are kept above row 0, one for the heading and one
// for the row's own description. With interval 4, text height 16 and slider height 20, row 0
// starts at 36 and row 1 at 76.
int row_y(int k, window_manager* wm) {
    const int h = text_height(wm);
    return wm->interval + 2 * h + k * (wm->interval + wm->slider_ysize + h);
}

// Walks the table as the sending does: entry -> output link index.
template <class F>
void walk(const multictl_gui_data* g, F&& fn) {
    tembra_module* m = tembra_get_module(g->module, g->net);
    const uint8_t* t = table_of(g);
    if (!m || !t) return;
    uint32_t link = 0;
    for (int i = 0; i < MULTICTL_ENTRIES; i++) {
        const uint8_t* e = t + i * MULTICTL_ENTRY_SIZE;
        // Bit 0 of the flags means the entry shares the link of the entry before it. Flags 0, 0,
        // 1, 0 therefore give links 0, 1, 1, 2. Entry 0 has no predecessor, so its bit is not
        // consulted.
        if (i > 0 && !(entry_field(e, 12) & 1)) link++;
        // The link index does not go down again, so once it passes the last link no later entry
        // can have a destination and the walk ends.
        if (link >= m->out_link_count) break;
        fn(i, m->out_links[link]);
    }
}

uint64_t bar_target(void* user_data, window* bar);

// Creates the controls for the largest possible table once and hides the rows;
// multictl_gui_update_rows later shows and fills those in use. With module at -1 table_of returns
// null, so nothing is drawn until a module is set, and rebuild at 1 makes the first update after
// that fill the rows.
void init(window* win, window_manager* wm) {
    auto* g = static_cast<multictl_gui_data*>(win->data);
    g->win = win;
    g->net = static_cast<tembra_net*>(win->host_data);
    g->module = -1;
    g->rebuild = 1;
    // The Set dialog's first offer for its end point and value is the top of both sliders, 256 and
    // 32768.
    g->set_to = 256;
    g->set_value = 32768;
    win->flags |= WIN_BEFORE_LAYOUT;
    const int c = wm->slider_ysize;
    for (int k = 0; k < MULTICTL_ENTRIES; k++) {
        // A row's y depends only on its index, so it is settled here. The x and width given below
        // are placeholders that layout_rows replaces.
        const int y = row_y(k, wm);
        struct {
            window** slot;
            const char* name;
            window_action_handler fn;
        } bars[3] = {{&g->min_bars[k], tembra_app_text(A_MIN), multictl_min_handler},
                     {&g->max_bars[k], tembra_app_text(A_MAX), multictl_max_handler},
                     {&g->ctl_bars[k], tembra_app_text(A_CONTROLLER), multictl_ctl_handler}};
        for (auto& b : bars) {
            // Options in wm->next apply to the window created next, so they are set again before
            // each new_window call.
            wm->next.scrollbar_flags = SCROLLBAR_COMPACT;
            *b.slot = new_window(b.name, 0, y, 32, c, wm->c_scroll, win, scrollbar_handler, wm);
            set_window_action_handler(*b.slot, b.fn, g);
            scrollbar_set_target(*b.slot, bar_target, g);
            hide_window(*b.slot);
        }
        wm->next.button_flags = BUTTON_NO_FRAME;
        g->out_buttons[k] = new_window("+", 0, y, c, c, wm->c_btn, win, button_handler, wm);
        set_window_action_handler(g->out_buttons[k], multictl_out_btn_handler, g);
        hide_window(g->out_buttons[k]);
        // A row_entry of -1 marks a row that shows no entry; the callbacks and layout_rows skip
        // such rows.
        g->row_entry[k] = -1;
    }
    // Reset must stay first: draw and multictl_gui_update_rows take the position and height of the
    // button line from buttons[0].
    const struct {
        const char* text;
        window_action_handler fn;
        uint32_t flags;
    } buttons[5] = {{wm_get_text(WT_RESET), multictl_reset_curve_handler, 0},
                    {stext(T_SMOOTH), multictl_smooth_handler, BUTTON_AUTO_REPEAT},
                    {wm_get_text(WT_LOAD), multictl_load_curve_handler, 0},
                    {wm_get_text(WT_SAVE), multictl_save_curve_handler, 0},
                    {stext(T_SET), multictl_set_curve_handler, 0}};
    int x = 0;
    for (int i = 0; i < 5; i++) {
        // Widths follow the text, so translated labels of other lengths still fit and the next
        // button starts after them.
        const int w = button_width_for_text(buttons[i].text, win->font, 1, wm);
        wm->next.button_flags = buttons[i].flags;
        g->buttons[i] = new_window(buttons[i].text, x, 0, w, wm->text_field_ysize, wm->c_btn, win, button_handler, wm);
        set_window_action_handler(g->buttons[i], buttons[i].fn, g);
        x += w + wm->half_interval;
    }
}

// Splits the width into three bars and a button. For W 320, slider height 20 and interval 4, third
// is 100: min covers 0 to 100, max starts at 104 and controller at 204, both 96 wide, and the
// button gets the 16 pixels from 304. The lower limit of 1 keeps widths positive in a very narrow
// window.
void layout_rows(multictl_gui_data* g, window_manager* wm) {
    const int W = g->win->xsize, third = (W - wm->slider_ysize) / 3, gap = wm->interval;
    for (int k = 0; k < MULTICTL_ENTRIES; k++) {
        if (g->row_entry[k] < 0) continue;
        g->min_bars[k]->x = 0;
        g->min_bars[k]->xsize = int16_t(std::max(third, 1));
        g->max_bars[k]->x = int16_t(third + gap);
        g->max_bars[k]->xsize = int16_t(std::max(third - gap, 1));
        g->ctl_bars[k]->x = int16_t(2 * third + gap);
        g->ctl_bars[k]->xsize = int16_t(std::max(third - gap, 1));
        g->out_buttons[k]->x = int16_t(3 * third + gap);
        g->out_buttons[k]->xsize = int16_t(std::max(W - (3 * third + gap), 1));
    }
}

void draw(multictl_gui_data* g, window* win, window_manager* wm) {
    // Rows come first because the texts below must line up with the visible bars, and the top of
    // the curve is read from the Reset button's y, which the update may move.
    multictl_gui_update_rows(g);
    wbd_lock(win, wm);
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    wm->draw_color = wm->c_2;
    const int h = text_height(wm), c = wm->slider_ysize;
    const uint8_t* t = table_of(g);
    const uint8_t* curve = curve_of(g);
    tembra_module* mod = tembra_get_module(g->module, g->net);
    const int32_t value = mod && mod->ctls && mod->ctls[0].value ? tembra_ctl_get(&mod->ctls[0]) : 0;
    // 16384 is the neutral offset: the code below subtracts 16384, so a module without this
    // controller gets a shift of 0.
    const int32_t offset = mod && mod->ctl_count > 3 && mod->ctls[3].value ? tembra_ctl_get(&mod->ctls[3]) : 16384;
    int k = 0;
    // The walk calls back only when the table exists, so t needs no check inside. Destinations
    // without a module are skipped without raising k, the same rule as in
    // multictl_gui_update_rows; if the two differed, texts would stand above the wrong bars.
    walk(g, [&](int i, int dest) {
        tembra_module* d = tembra_get_module(dest, g->net);
        if (!d) return;
        const uint8_t* e = t + i * MULTICTL_ENTRY_SIZE;
        // This is row_y(k) less one text height, which puts the description directly above the
        // row's bars.
        const int y = h + wm->interval + k * (wm->interval + c + h);
        char line[160];
        std::snprintf(line, sizeof line, "%X.%s", unsigned(dest), d->name);
        int x = 0;
        draw_string(line, x, y, wm);
        x += string_x_size(line, wm);
        const int code = entry_field(e, 8);
        // Controller number 0 means none is chosen, and then only the module's number and name are
        // shown.
        if (code > 0 && code <= 255) {
            const int32_t v = multictl_map_value(value, curve, e, g->module, g->net);
            tembra_ctl_range_text r{};
            if (tembra_ctl_range_describe(dest, g->net, code, entry_field(e, 0), entry_field(e, 4), offset - 16384, &r)) {
                std::snprintf(line, sizeof line, ".%s = %d / ", r.name, int(v));
                draw_string(line, x, y, wm);
                x += string_x_size(line, wm);
                tembra_draw_ctl_range(dest, g->net, code, entry_field(e, 0), entry_field(e, 4), offset - 16384, x, y,
                                      TEMBRA_CTL_RANGE_SHORT, win);
            }
        }
        k++;
    });
    // Drawn after the walk because only then is it known whether any destination exists. It uses
    // the topmost text line that row_y leaves free.
    if (k > 0) draw_string(stext(T_SEND_TO), 0, 0, wm);
    // The curve.
    window* reset = g->buttons[0];
    const int y0 = reset->y + reset->ysize + wm->interval;
    const int H = tembra_gui_size(y0, 6 * wm->control_size, win);
    const int W = win->xsize, m = wm->control_size;
    if (curve && H > 0 && W - m > 0) {
        // The pen code turns pointer positions into curve points with these two fields, so they
        // must describe the area exactly as drawn here. Until the curve has been drawn, area_h
        // stays at zero and the pen does nothing.
        g->area_y = y0;
        g->area_h = H;
        // The column width is kept with 15 fractional bits, so rounding does not add up across the
        // curve. At exactly 2 pixels per point s is 65536, and column 3 starts 6 pixels after the
        // left margin of m / 2. The 64-bit type is needed because a wide window times 32768 can
        // pass the range of int.
        const int64_t s = int64_t(W - m) * 32768 / MULTICTL_POINTS;
        auto x_of = [&](int i) { return int(((int64_t(m / 2) << 15) + i * s) >> 15); };
        const uint16_t col = blend_colors(wm->c_2, win->color, 150);
        for (int i = 0; i < MULTICTL_POINTS; i++) {
            const int32_t p = int32_t(tbytes_get_le16(curve + 2 * i));
            // Scales a level of 0 to 32768 to pixels: 16384 in an area 100 high gives a column of
            // 50.
            const int ph = int(int64_t(H) * p / 32768);
            // The right edge is the start of the next column, so neighbours meet without gaps even
            // when their widths differ by a pixel. Where both fall on the same pixel, the column
            // is still drawn 1 wide.
            int x0 = x_of(i), x1 = x_of(i + 1);
            if (ph > 0) draw_box(x0, y0 + H - ph, std::max(x1 - x0, 1), ph, col, wm);
            // The first and last levels are carried on into the margins beside the grid.
            if (i == 0 && ph > 0) draw_box(0, y0 + H - ph, x0 - 1, ph, col, wm);
            if (i == MULTICTL_POINTS - 1 && ph > 0) draw_box(x1 + 1, y0 + H - ph, m, ph, col, wm);
        }
        tembra_grid_draw(m / 2, y0, W - m, H, win);
        wm->draw_color = wm->c_2;
        draw_string(stext(T_CURVE), 0, y0, wm);
        draw_string(stext(T_AXES), 0, y0 + h, wm);
    }
    wbd_draw(wm);
    wbd_unlock(wm);
}

multictl_gui_data* from_control(void* user_data) { return static_cast<multictl_gui_data*>(user_data); }

// Returns the row whose control in the given set is this window, or -1. The set must have
// MULTICTL_ENTRIES elements.
int row_of(const multictl_gui_data* g, window* control, window* const* set) {
    for (int k = 0; k < MULTICTL_ENTRIES; k++)
        if (set[k] == control) return k;
    (void)g;
    return -1;
}

// A row's bars edit the fields of the table entry the row shows: a number
// box opened on one belongs to that entry of that module.
uint64_t bar_target(void* user_data, window* bar) {
    const multictl_gui_data* g = from_control(user_data);
    int k = -1;
    for (window* const* set : {g->min_bars, g->max_bars, g->ctl_bars})
        if (k < 0) k = row_of(g, bar, set);
    // Entries count from 1 here so that 0 can stand for no entry. A bar found in no row gives 0,
    // and so does an unused row, since its row_entry is -1; entry 4 gives 5.
    const uint32_t entry = k < 0 ? 0 : uint32_t(g->row_entry[k] + 1);
    return scrollbar_target_of(tembra_module_serial(g->module, g->net), entry);
}

// Common end of the three bar callbacks; offset is the byte offset of the field the bar edits. The
// row is translated through row_entry because rows and entries can differ: if entry 1 has no
// module behind its link, row 1 shows entry 2, and the write must go there. The store comes before
// the redraw so that the text shows the new value.
int bar_changed(void* user_data, window* bar, window* const* set, int offset) {
    multictl_gui_data* g = from_control(user_data);
    uint8_t* t = g ? table_of(g) : nullptr;
    const int k = g ? row_of(g, bar, set) : -1;
    if (!t || k < 0 || g->row_entry[k] < 0) return 0;
    put_field(t + g->row_entry[k] * MULTICTL_ENTRY_SIZE, offset, scrollbar_get_value(bar));
    redraw(g);
    count_change(g->net);
    return 0;
}

}  // namespace

void multictl_gui_update_rows(multictl_gui_data* g) {
    // An early return leaves rebuild set, so a call made before the module or table is available
    // is made good by a later one. Without a request the bars are left as they are.
    if (!g || !g->rebuild || g->module < 0 || !table_of(g)) return;
    g->rebuild = 0;
    window_manager* wm = g->win->wm;
    const uint8_t* t = table_of(g);
    int k = 0;
    walk(g, [&](int i, int dest) {
        if (!tembra_get_module(dest, g->net) || k >= MULTICTL_ENTRIES) return;
        const uint8_t* e = t + i * MULTICTL_ENTRY_SIZE;
        // Clamping affects only what the bar shows. The table keeps its stored value until the
        // user moves the bar.
        scrollbar_set_params(g->min_bars[k], std::clamp(entry_field(e, 0), 0, 32768), 32768, 1, 1);
        scrollbar_set_normal_value(g->min_bars[k], 32768);
        scrollbar_set_params(g->max_bars[k], std::clamp(entry_field(e, 4), 0, 32768), 32768, 1, 1);
        scrollbar_set_normal_value(g->max_bars[k], 32768);
        scrollbar_set_params(g->ctl_bars[k], std::clamp(entry_field(e, 8), 0, 255), 255, 1, 1);
        scrollbar_set_normal_value(g->ctl_bars[k], 255);
        scrollbar_set_show_mode(g->ctl_bars[k], 2);
        button_set_text(g->out_buttons[k], (entry_field(e, 12) & 1) ? "-" : "+");
        for (window* w : {g->min_bars[k], g->max_bars[k], g->ctl_bars[k], g->out_buttons[k]}) show_window(w);
        // The entry index is kept as int8_t, so the table may not grow beyond 128 entries without
        // widening this field.
        g->row_entry[k] = int8_t(i);
        k++;
    });
    // Rows left over from a longer list are hidden and marked unused, so their bars can no longer
    // write to an entry.
    for (int r = k; r < MULTICTL_ENTRIES; r++) {
        g->row_entry[r] = -1;
        for (window* w : {g->min_bars[r], g->max_bars[r], g->ctl_bars[r], g->out_buttons[r]}) hide_window(w);
    }
    // The buttons go below the last row, or to the top when there is none. With interval 4, text
    // height 16 and slider height 20, two rows put them at 76 + 20 + 4 = 100.
    const int y = k ? row_y(k - 1, wm) + wm->slider_ysize + wm->interval : 0;
    for (window* b : g->buttons) b->y = int16_t(y);
    layout_rows(g, wm);
    // The height asked for is the button line, an interval and a curve of 6 control sizes. The
    // factor must match the one in draw.
    tembra_module_window_ysize(g->module, g->net, y + g->buttons[0]->ysize + 6 * wm->control_size + wm->interval);
    recalc_regions(wm);
}

// Turns a pointer position into a curve index and level and has the curve changed there. Positions
// outside the area are clamped, so a drag that leaves it goes on editing at the nearest edge.
void multictl_gui_pen(multictl_gui_data* g, int x, int y, bool down) {
    window* win = g ? g->win : nullptr;
    if (!win || g->area_h <= 0 || win->xsize <= 0 || !curve_of(g)) return;
    const int m = win->wm->control_size, W = win->xsize;
    if (W - m <= 0) return;
    // The inverse of the column positions in draw: the left margin of m / 2 is taken off before
    // scaling, so the point edited is the column under the pen, give or take rounding.
    const int index = int(std::clamp<int64_t>(int64_t(x - m / 2) * MULTICTL_POINTS / (W - m), 0, 256));
    // Levels grow upwards while y grows downwards. With area_y 100 and area_h 200, y 150 gives 150
    // * 32768 / 200 = 24576, y 100 gives 32768, and anything below 300 gives 0.
    const int32_t value = int32_t(std::clamp<int64_t>(int64_t(g->area_y + g->area_h - y) * 32768 / g->area_h, 0, 32768));
    // With down set, or while the pen stays on one index, only that point gets the new level.
    // Otherwise a line is drawn from the last point, because a fast pen may jump from index 10 to
    // 20 between two events and would leave the points between untouched.
    if (down || index == g->last_point)
        multictl_curve_line(g->module, g->net, index, value, index, value);
    else
        multictl_curve_line(g->module, g->net, g->last_point, g->last_value, index, value);
    g->last_point = index;
    g->last_value = value;
    redraw(g);
}

// Returns null when the slot has no module or the window could not be opened.
window* multictl_gui_new(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    auto* g = m ? tembra_module_window_open<multictl_gui_data>(slot, net, m->data, "MultiCtl GUI", &window_manager::c_btn,
                                              multictl_gui_handler)
                : nullptr;
    if (!g) return nullptr;
    return g->win;
}

void multictl_gui_close(int slot, tembra_net* net) { tembra_module_window_remove(slot, net); }

// Only requests the rebuild; the rows change at the next refresh or draw. Nothing happens if the
// module has no MultiCtl window.
void multictl_gui_links_changed(int slot, tembra_net* net) {
    if (multictl_gui_data* g = rec_of(tembra_module_own_window(slot, net))) g->rebuild = 1;
}

int multictl_gui_handler(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    auto* g = static_cast<multictl_gui_data*>(win->data);
    switch (ev->type) {
    // Answers how much data the window needs, so g must not be used in this case.
    case EV_QUERY_DATA_SIZE: return int(sizeof(multictl_gui_data));
    case EV_INIT: init(win, wm); return 1;
    case EV_BEFORE_LAYOUT: layout_rows(g, wm); return 0;
    case EV_REFRESH: multictl_gui_update_rows(g); return 1;
    case EV_DRAW:
        if (g->module < 0 || !table_of(g)) return 0;
        draw(g, win, wm);
        return 1;
    case EV_POINTER_DOWN: {
        const int x = control_x(win, ev), y = control_y(win, ev);
        const bool inside = x >= 0 && x < win->xsize && y >= g->area_y && y < g->area_y + g->area_h;
        // Moves edit the curve only while pen is set. It stays set until the pointer is released,
        // even if the drag leaves the area.
        if (inside) g->pen = 1;
        multictl_gui_pen(g, x, y, inside);
        return 1;
    }
    case EV_POINTER_MOVE:
        if (g->pen) multictl_gui_pen(g, control_x(win, ev), control_y(win, ev), false);
        return 1;
    case EV_POINTER_UP: g->pen = 0; return 1;
    case EV_CLOSE:
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE: return 1;
    default: return 0;
    }
}

// This and the next two handlers differ only in the set of bars searched and the field offset.
// Each offset must match the field that multictl_gui_update_rows loads into the same bar.
int multictl_min_handler(void* user_data, window* bar, window_manager*) {
    multictl_gui_data* g = from_control(user_data);
    return g ? bar_changed(user_data, bar, g->min_bars, 0) : 0;
}
int multictl_max_handler(void* user_data, window* bar, window_manager*) {
    multictl_gui_data* g = from_control(user_data);
    return g ? bar_changed(user_data, bar, g->max_bars, 4) : 0;
}
int multictl_ctl_handler(void* user_data, window* bar, window_manager*) {
    multictl_gui_data* g = from_control(user_data);
    return g ? bar_changed(user_data, bar, g->ctl_bars, 8) : 0;
}

int multictl_out_btn_handler(void* user_data, window* button, window_manager*) {
    multictl_gui_data* g = from_control(user_data);
    const int k = g ? row_of(g, button, g->out_buttons) : -1;
    if (k < 0 || g->row_entry[k] < 0 || !g->net->host) return 0;
    multictl_toggle_entry(g->module, g->net, g->row_entry[k]);
    if (tembra_module* m = tembra_get_module(g->module, g->net))
        tembra_shared(m->change_counter).fetch_add(1, std::memory_order_relaxed);
    // All rows are rebuilt, not just this one, because bit 0 of one entry shifts the link of the
    // entries after it: with links A, B, C, setting it on entry 1 turns the destinations into A,
    // A, B.
    g->rebuild = 1;
    redraw(g);
    return 0;
}

int multictl_reset_curve_handler(void* user_data, window*, window_manager*) {
    multictl_gui_data* g = from_control(user_data);
    if (!g || !curve_of(g)) return 0;
    multictl_curve_reset(g->module, g->net);
    redraw(g);
    return 0;
}

// The button repeats while held, so each further call smooths the result of the one before.
int multictl_smooth_handler(void* user_data, window*, window_manager*) {
    multictl_gui_data* g = from_control(user_data);
    if (!g || !curve_of(g)) return 0;
    multictl_curve_smooth(g->module, g->net);
    redraw(g);
    return 0;
}

int multictl_load_curve_handler(void* user_data, window*, window_manager* wm) {
    multictl_gui_data* g = from_control(user_data);
    if (!g || !curve_of(g)) return 0;
    char title[256];
    std::snprintf(title, sizeof title, ttext_tr("%s (%d x 16bit unsigned int)"), stext(T_LOAD_RAW), MULTICTL_POINTS);
    // A null name means no file was chosen, and the curve is left as it was.
    if (const char* name = fdialog_run(title, nullptr, ".zintra_loadcurve_mc", nullptr, FDIALOG_OPEN, wm))
        multictl_curve_load(g->module, g->net, name);
    redraw(g);
    return 0;
}

int multictl_save_curve_handler(void* user_data, window*, window_manager* wm) {
    multictl_gui_data* g = from_control(user_data);
    if (!g || !curve_of(g)) return 0;
    char title[256];
    std::snprintf(title, sizeof title, ttext_tr("%s (%d x 16bit unsigned int)"), stext(T_SAVE_RAW), MULTICTL_POINTS);
    if (const char* name = fdialog_run(title, "curve16bit", ".zintra_savecurve_mc", nullptr, 0, wm))
        fdialog_save_done(multictl_curve_save(g->module, g->net, name), name, tembra_app_text(A_CANT_SAVE), wm);
    redraw(g);
    return 0;
}

// Only builds and opens the dialog, with the values last accepted as the starting ones. The curve
// changes later, in multictl_set_curve_dialog_handler.
int multictl_set_curve_handler(void* user_data, window* gui_button, window_manager* wm) {
    (void)gui_button;
    multictl_gui_data* g = from_control(user_data);
    if (!g || !curve_of(g)) return 0;
    dialog_item* items = nullptr;
    const struct {
        int text;
        int32_t id, max, value;
    } sliders[4] = {{T_FROM, ID_FROM, 256, g->set_from},
                    {T_TO, ID_TO, 256, g->set_to},
                    {T_VALUE, ID_VAL, 32768, g->set_value},
                    {T_PERIOD, ID_REPT, 256, g->set_period}};
    for (const auto& s : sliders) {
        dialog_item* it = dialog_item_add(&items);
        if (!it) {
            // Until the dialog is open the items belong to this function, so each failure path has
            // to free them.
            tmem_free(items);
            return 0;
        }
        it->kind = DITEM_SLIDER;
        it->id = s.id;
        it->text = stext(s.text);
        it->max = s.max;
        it->normal_value = s.max;
        it->value = s.value;
    }
    wm->next.dialog_items = items;
    window* frame = dialog_open(stext(T_SET), nullptr, wm_get_text(WT_OK_CANCEL), DIALOG_ONCE, wm);
    if (!frame) {
        // The pointer is cleared before the items are freed; otherwise the next dialog opened
        // could pick up released memory.
        wm->next.dialog_items = nullptr;
        tmem_free(items);
        return 0;
    }
    window* dlg = frame->children_count ? frame->children[0] : frame;
    // From here on the dialog owns the items and they must not be freed here.
    dialog_set_flags(dlg, DIALOG_OWNS_ITEMS);
    // The window's id is kept in the dialog so that the handler can tell whether the answer still
    // belongs to the same window.
    dialog_set_value(dlg, 0, g->win->id);
    set_window_action_handler(dlg, multictl_set_curve_dialog_handler, g->win);
    return 0;
}

int multictl_set_curve_dialog_handler(void* user_data, window* dlg, window_manager*) {
    auto* gui = static_cast<window*>(user_data);
    // Any result but 0, the first button, drops the answer and leaves the remembered values alone.
    // An id that no longer matches does the same, and rec_of then rules out a removed window or
    // one of another kind.
    if (!dlg || dlg->result != 0 || !gui || gui->id != dialog_get_value(dlg, 0)) return 1;
    multictl_gui_data* g = rec_of(gui);
    if (!g || g->module < 0) return 1;
    dialog_item* items = dialog_get_items(dlg);
    auto value = [&](int32_t id) {
        dialog_item* it = dialog_item_find(items, id);
        return it ? it->value : 0;
    };
    // The values are stored before use so that the next Set dialog opens with them. An item that
    // cannot be found counts as 0.
    g->set_from = value(ID_FROM);
    g->set_to = value(ID_TO);
    g->set_value = value(ID_VAL);
    g->set_period = value(ID_REPT);
    multictl_curve_set(g->module, g->net, g->set_from, g->set_to, g->set_value, g->set_period);
    redraw(g);
    return 1;
}
