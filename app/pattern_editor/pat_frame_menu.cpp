// The "Pattern" menu of the pattern editor's frame and the pop-ups it
// opens: transpose, cyclic shift, module remapping, set effect, scale bar.
#include <algorithm>
#include <cstdio>
#include <string>

#include "app/pattern_editor/pat_frame.h"
#include "app/pattern_editor/pat_props.h"
#include "app/pattern_editor/pat_entry.h"
#include "app/pattern_editor/pat_selection.h"
#include "app/pattern_editor/draw_tbar.h"
#include "app/pattern_editor/pat_interp_win.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/controls/button.h"
#include "engine/controls/decor.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/popup.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_layout.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_undo.h"

// Effect pop-up rows in the order shown.
const pat_effect_row pat_effect_rows[PAT_EFFECT_ROWS] = {
    {0x01, 0}, {0x02, 0}, {0x05, 0}, {0x06, 0}, {0x11, 0}, {0x12, 0}, {0x03, 0}, {0x0A, 0}, {0x1A, 0}, {0x04, 0},
    {0x08, 0}, {0x09, 0}, {0x07, 0}, {0x13, 0}, {0x14, 0}, {0x15, 0}, {0x19, 0}, {0x1C, 0}, {0x1D, 0}, {0x20, 1},
    {0x21, 1}, {0x22, 1}, {0x23, 1}, {0x24, 0}, {0x25, 0}, {0x26, 0}, {0x27, 0}, {0x28, 0}, {0x29, 0}, {0x0F, 1},
    {0x1F, 1}, {0x30, 1}, {0x31, 1}, {0x32, 1}, {0x38, 0}, {0x39, 0}, {0x3A, 0}, {0x3B, 0}, {0x3C, 0}, {0x3D, 0},
};

namespace {

// Engine texts.
constexpr int kWtOk = 0, kWtYesNo = 3, kWtCut = 25, kWtCopy = 27, kWtPaste = 30;
// Remap numbers: 0xFFFF is the operation's "all modules" and To + 1 must
// still fit the 16-bit module field, so both stop at 65534.
constexpr int kRemapMax = 65534;

void redraw_all(window_manager* wm) {
    if (wm && wm->root) draw_window(wm->root, wm);
}

zintra_pattern* pattern_of(pat_editor_data* f, int* slot) {
    int s = f ? get_pat_num(f->main_win) : -1;
    if (slot) *slot = s;
    return s >= 0 ? zintra_get_pattern(s, f->main->engine) : nullptr;
}

// Records one undo step of the project and closes its level.
void record(zintra_engine* e, undo_action* a) {
    undo_add_action(a, &e->undo);
    undo_next_level(&e->undo);
}

void pattern_action(pat_editor_data* f, int type, int payload) {
    int slot;
    if (!pattern_of(f, &slot)) return;
    undo_action a{};
    create_pat_action(&a, slot, type, f->main_win);
    a.p2 = payload;
    record(f->main->engine, &a);
}

// Creates a decorated dialog once; afterwards only shows it. It sits under
// the root like every floating window and carries the main window as host
// data, from which its handler takes the project.
void show_tool_window(window*& w, window* main_win, unsigned title, window_handler handler, window_manager* wm) {
    if (!w)
        w = new_decorated_window_with_data(zintra_get_text(title), wm->normal_window_xsize, 200, wm->c_dlg, wm->root,
                                           main_win, handler, 1024, wm);
    if (!w) return;
    set_focus_window(w, wm);
    show_window(w);
    move_window_to_top(w);
    recalc_regions(wm);
}

// ------------------------------------------------------------- remapping

void remap_open(pat_editor_data* f, window_manager* wm) {
    if (f->remap_dlg) {
        if (dialog_item* it = f->remap_items) {
            it[1].value = f->remap_from;
            it[3].value = f->remap_to;
            dialog_item_update(&it[1]);
            dialog_item_update(&it[3]);
        }
        dialog_refresh_items(f->remap_dlg, 1);
        show_window(f->remap_dlg);
        move_window_to_top(f->remap_dlg);
        recalc_regions(wm);
        redraw_all(wm);
        return;
    }
    if (!f->remap_items) {
        for (int i = 0; i < 5; i++) dialog_item_add(&f->remap_items);
        if (!f->remap_items) return;
    }
    dialog_item* it = f->remap_items;
    it[0].kind = DITEM_LABEL;
    it[0].text = zintra_get_text(ZT_REMAP_FROM);
    it[1].kind = DITEM_DECIMAL;
    it[1].min = -1;
    it[1].max = kRemapMax;
    it[1].value = f->remap_from;
    it[2].kind = DITEM_LABEL;
    it[2].text = zintra_get_text(ZT_REMAP_TO);
    it[3].kind = DITEM_DECIMAL;
    it[3].min = 0;
    it[3].max = kRemapMax;
    it[3].value = f->remap_to;
    it[4].kind = DITEM_END;
    wm->next.dialog_items = it;
    f->remap_dlg = dialog_open(zintra_get_text(ZT_MODULE_REMAPPING), nullptr, zintra_get_text(ZT_REMAP_BUTTONS), DIALOG_ONCE, wm);
    wm->next.dialog_items = nullptr;
    if (!f->remap_dlg) return;
    if (dialog_data* dd = dialog_get_data(f->remap_dlg))
        set_window_action_handler(dd->head.win, pat_editor_op_menu_handler, f);
}

// ----------------------------------------------------------------- effect

std::string effect_popup_text() {
    std::string s;
    char head[8];
    for (const pat_effect_row& r : pat_effect_rows) {
        std::snprintf(head, sizeof head, "%02X |", r.code);
        s += head;
        const char* name = pat_effect_name(r.code);
        s += name ? name : "";
        if (r.highlighted) s += "@";
        s += "\n";
    }
    return s;
}

}  // namespace

void pat_editor_set_effect(pat_editor_data* f, int code) {
    int slot;
    zintra_pattern* p = f ? pattern_of(f, &slot) : nullptr;
    pat_body_data* b = p ? pat_body_of(f->main_win) : nullptr;
    if (!b) return;
    int t = b->cursor_track, l = pat_cursor_line(f->main_win);
    // The action addresses the cell unchecked: the cursor may lie outside a
    // pattern that changed while the editor was hidden.
    if (t < 0 || l < 0 || t >= p->tracks || l >= p->lines) return;
    zintra_pattern_event ev = *zintra_cell(p, l, t);
    ev.effect = uint8_t(code);
    if (code != 0x22 && code != 0x23) ev.ctl = 0;
    undo_action a{};
    create_pat_action(&a, slot, ZINTRA_ACT_PAT_EVENT, f->main_win);
    uint8_t bytes[8];
    zintra_pattern_event_pack(ev, bytes);
    a.p2 = int32_t(tbytes_get_le32(bytes));
    a.p3 = int32_t(tbytes_get_le32(bytes + 4));
    record(f->main->engine, &a);
}

namespace {

void effect_popup(pat_editor_data* f, window_manager* wm) {
    int slot;
    zintra_pattern* p = pattern_of(f, &slot);
    pat_body_data* b = pat_body_of(f->main_win);
    if (!p || !b) return;
    int current = -1;
    int t = b->cursor_track, l = pat_cursor_line(f->main_win);
    if (t >= 0 && l >= 0 && t < p->tracks && l < p->lines) {
        int code = zintra_cell(p, l, t)->effect;
        for (int i = 0; code && i < PAT_EFFECT_ROWS; i++)
            if (pat_effect_rows[i].code == code) current = i;
    }
    std::string items = effect_popup_text();
    int margin = wm->interval;
    int row = popup_menu_run_ex(zintra_get_text(ZT_SET_EFFECT), items.c_str(), wm->pointer_x - margin, wm->pointer_y - margin,
                                wm->c_menu, current, wm);
    if (row >= 0 && row < PAT_EFFECT_ROWS) pat_editor_set_effect(f, pat_effect_rows[row].code);
}

// ------------------------------------------------------------- scale bar

void scale_open(pat_editor_data* f, pat_body_data* b, window_manager* wm) {
    if (f->scale_bar || !b) return;
    int cs = wm->control_size;
    window* win = f->win;
    wm->next.scrollbar_flags = SCROLLBAR_COMPACT;
    f->scale_bar = new_window(zintra_get_text(ZT_PAT_EDITOR_SCALE), 0, 0, std::max(1, win->xsize - cs), cs, wm->c_scroll, win,
                              scrollbar_handler, wm);
    wm->next.scrollbar_flags = 0;
    if (f->scale_bar) {
        scrollbar_set_params(f->scale_bar, b->scale * 100 / 256, 400, 1, 1);
        scrollbar_set_normal_value(f->scale_bar, 100);
        set_window_action_handler(f->scale_bar, pat_editor_scale_bar_handler, f);
        show_window(f->scale_bar);
    }
    wm->next.button_flags = BUTTON_NO_FRAME;
    f->scale_close = new_window(wm_get_text(kWtOk), 0, 0, cs, cs, wm->c_btn, win, button_handler, wm);
    if (f->scale_close) {
        set_window_action_handler(f->scale_close, pat_editor_scale_close_handler, f);
        show_window(f->scale_close);
    }
    int piano = f->piano ? f->piano->ysize : 0;
    resize_pat_editor(piano, f->main_win);
    recalc_regions(wm);
}

}  // namespace

// --------------------------------------------------------------------- menu

void pat_editor_make_menu(pat_editor_data* f) {
    if (!f || !f->menu_text) return;
    pat_body_data* b = f->main_win ? pat_body_of(f->main_win) : nullptr;
    bool sel_begin = b && b->sel_begin_pending;
    bool hidden = b && b->add_cols_hidden;
    f->menu_text[0] = 0;
    auto item = [f](const char* text, int flags = 0) {
        if (f->menu_text) f->menu_text = add_menu_item(f->menu_text, text, flags);
    };
    auto t = [](unsigned id) { return zintra_get_text(id); };
    constexpr int H = MENU_ITEM_HIGHLIGHT, W = MENU_ITEM_ELLIPSIS;
    item(t(ZT_SELECT_UNSELECT_ALL), H);
    item(t(ZT_SELECT_TRACK), H);
    item(t(sel_begin ? 203 : 202), H);
    item(wm_get_text(kWtCut), H);
    item(wm_get_text(kWtCopy), H);
    item(t(ZT_COPY_TO_BRUSH), H);
    item(wm_get_text(kWtPaste), H);
    item(t(ZT_PASTE_MIX), H);
    item(t(ZT_TRANSPOSE));
    item(t(ZT_INTERPOLATE));
    item(t(ZT_DUPLICATE));
    item(t(ZT_REMAP));
    item(t(ZT_PLACE_EVENLY));
    item(t(ZT_CYCLIC_SHIFT));
    item(t(ZT_REVERSE));
    item(t(ZT_SET_EFFECT), W);
    item(t(ZT_DRAW), W);
    item(t(ZT_CLEAR_PATTERN), H);
    item(t(ZT_SHRINK_PATTERN), H);
    item(t(ZT_EXPAND_PATTERN), H);
    item(t(ZT_SLICE_BY_CURSOR), H);
    item(t(ZT_PATTERN_PROPERTIES));
    item(t(hidden ? 239 : 240));
    item(t(ZT_SCALE));
    item(t(ZT_SYNC_WITH_TIMELINE));
    if (f->menu_btn) button_set_menu(f->menu_btn, f->menu_text);
}

void pat_remap_scan(pat_editor_data* f, window* main_win) {
    int x1, y1, x2, y2, slot = get_pat_num(main_win);
    if (!f || slot < 0 || get_pat_selected_region(&x1, &y1, &x2, &y2, main_win) != 0) return;
    zintra_pattern* p = zintra_get_pattern(slot, f->main->engine);
    for (int l = y1; l < y2; l++)
        for (int t = x1; t < x2; t++) {
            int m = zintra_cell(p, l, t)->module;
            if (m != 0 && m != f->remap_from + 1) {
                f->remap_from = f->remap_to = m - 1;
                return;
            }
        }
}

void pat_editor_menu_op(pat_editor_data* f, pat_body_data* b, int item, window_manager* wm) {
    if (!f || !f->main) return;
    window* main_win = f->main_win;
    zintra_pattern* p = pattern_of(f, nullptr);
    switch (item) {
    case 0:
        if (!p || !b) break;
        if (b->sel_x1 == 0 && b->sel_y1 == 0 && b->sel_x2 == p->tracks - 1 && b->sel_y2 == p->lines) {
            b->sel_x2 = b->sel_y2 = 0;
        } else {
            b->sel_x1 = b->sel_y1 = 0;
            b->sel_x2 = p->tracks - 1;
            b->sel_y2 = p->lines;
        }
        break;
    case 1:
        if (!p || !b) break;
        b->sel_x1 = b->sel_x2 = b->cursor_track;
        b->sel_y1 = 0;
        b->sel_y2 = p->lines;
        break;
    case 2: {
        if (!p || !b) break;
        int line = pat_cursor_line(main_win);
        if (!b->sel_begin_pending) {
            b->sel_x1 = b->sel_x2 = b->cursor_track;
            b->sel_y1 = line;
            b->sel_y2 = line + 1;
            b->sel_begin_pending = 1;
        } else {
            b->sel_x2 = b->cursor_track;
            b->sel_y2 = line + 1;
            b->sel_begin_pending = 0;
        }
        pat_editor_make_menu(f);
        break;
    }
    case 8: show_tool_window(f->transp_win, main_win, ZT_TRANSPOSE, transp_handler, wm); break;
    case 9: show_pat_interpolator(main_win); break;
    case 11:
        if (p) pat_remap_scan(f, main_win);
        remap_open(f, wm);
        break;
    case 13: show_tool_window(f->shift_win, main_win, ZT_CYCLIC_SHIFT, shift_handler, wm); break;
    case 15: effect_popup(f, wm); break;
    case 16: draw_tbar_open(main_win); break;
    case 17: {
        if (!p) break;
        std::string q = std::string("!") + zintra_get_text(ZT_CLEAR_PATTERN) + "?";
        if (dialog_run(nullptr, q.c_str(), wm_get_text(kWtYesNo), wm) == 0) pattern_action(f, ZINTRA_ACT_PAT_CLEAR, 0);
        break;
    }
    case 18:
        if (p) pattern_action(f, ZINTRA_ACT_PAT_SHRINK, 0);
        break;
    case 19:
        if (p) pattern_action(f, ZINTRA_ACT_PAT_EXPAND, 0);
        break;
    case 20: {
        int line = pat_cursor_line(main_win);
        if (p && line > 0 && line < p->lines) pattern_action(f, ZINTRA_ACT_PAT_SLICE, line);
        break;
    }
    case 21: show_pattern_properties(main_win); break;
    case 22:
        if (b) {
            b->add_cols_hidden = b->add_cols_hidden ? 0 : 1;
            pat_editor_make_menu(f);
        }
        break;
    case 23: scale_open(f, b, wm); break;
    case 24: {
        if (!p || !b) break;
        int slot = get_pat_num(main_win);
        int line = f->main->play_line - f->main->engine->infos[slot].x;
        line = std::clamp(line, 0, std::max(0, p->lines - 1));
        set_cursor_position2(main_win, slot, b->cursor_track, b->cursor_char, line);
        break;
    }
    default:
        // 3..7, 10, 12 and 14 (and anything else) are selection operations.
        operation_with_selection(main_win, item, 0, 0);
        break;
    }
    redraw_all(wm);
}

// ----------------------------------------------------------------- pop-ups

int pat_editor_op_menu_handler(void* user_data, window* win, window_manager* wm) {
    auto* f = static_cast<pat_editor_data*>(user_data);
    if (!f || !win) return 0;
    if (dialog_item* it = f->remap_items) {
        f->remap_from = std::clamp(it[1].value, -1, kRemapMax);
        f->remap_to = std::clamp(it[3].value, 0, kRemapMax);
    }
    int from = f->remap_from < 0 ? 0xFFFF : f->remap_from;
    int value = int(uint32_t(from) | uint32_t(f->remap_to) << 16);
    switch (win->result) {
    case 0: operation_with_selection(f->main_win, 11, value, 0); break;
    case 1: operation_with_selection(f->main_win, 11, value, 2); break;
    case 2: operation_with_selection(f->main_win, 11, value, 1); break;
    default:
        if (f->remap_dlg) hide_window(f->remap_dlg);
        recalc_regions(wm);
        break;
    }
    redraw_all(wm);
    return 0;  // the dialog stays for the next opening
}

int pat_editor_scale_bar_handler(void* user_data, window* win, window_manager*) {
    auto* f = static_cast<pat_editor_data*>(user_data);
    pat_body_data* b = f ? pat_body_of(f->main_win) : nullptr;
    if (!b || !win) return 0;
    b->scale = pat_clamp_scale(pat_scale_from_percent(scrollbar_get_value(win)));
    if (f->win) draw_window(f->win, f->win->wm);
    return 0;
}

int pat_editor_scale_close_handler(void* user_data, window*, window_manager* wm) {
    auto* f = static_cast<pat_editor_data*>(user_data);
    if (!f) return 0;
    if (f->scale_bar) remove_window(f->scale_bar, wm);
    if (f->scale_close) remove_window(f->scale_close, wm);
    f->scale_bar = f->scale_close = nullptr;
    recalc_regions(wm);
    redraw_all(wm);
    return 0;
}
