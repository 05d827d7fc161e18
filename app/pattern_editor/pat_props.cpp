/*
 * Shows and edits the name, position, size and flags of the current pattern in one window that is
 * created once per editor frame and then hidden and shown again. Control handlers read a field or
 * button, compare with the pattern where a comparison makes sense, and record the change as an
 * undo action through record. In the other direction, each draw event runs refresh, which reloads
 * the fields when the slot or pattern id differs from the one last shown. A size or name changed
 * elsewhere alters neither, so get_pat_props_data marks the window for reloading. The engine's two
 * grid values, also remembered in the record, determine the preset buttons.
 */
#include "app/pattern_editor/pat_props.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "app/pattern_editor/pat_editor.h"
#include "app/pattern_editor/pat_frame.h"
#include "app/pattern_editor/pat_selection.h"
#include "app/core/zintra_services.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/controls/button.h"
#include "engine/controls/decor.h"
#include "engine/controls/dialog.h"
#include "engine/controls/label.h"
#include "engine/controls/text.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tundo.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "engine/wm/wm_region.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_undo.h"

namespace {

enum : int { WT_CLOSE = 10, WT_DELETE = 20 };

// Height at creation only; the window is resized to the win_height from build when it is shown.
constexpr int WINDOW_YSIZE = 200;
// The largest 32-bit signed value. The fields use it with both signs, so the range is symmetric
// and leaves out -2147483648.
constexpr int POS_LIMIT = 2147483647;
// Left edges of the preset buttons in percent of the width, and the right
// edge of the last.
constexpr int PRESET_EDGES[PAT_PROPS_PRESETS + 1] = {0, 16, 33, 50, 66, 83, 100};

const char* Z(unsigned id) { return zintra_get_text(id); }

// Null for a missing record, main window record or engine, which lets the handlers test for all
// three at once.
zintra_engine* engine_of(const pat_props_data* p) { return p && p->zwin ? p->zwin->engine : nullptr; }

// The current pattern and its slot, or null when the slot holds none.
zintra_pattern* current(const pat_props_data* p, int* slot) {
    // The slot number is stored even when the result is null, and is -1 without an engine. refresh
    // relies on this to notice a change to an empty slot.
    zintra_engine* e = engine_of(p);
    int s = e ? e->cur_pattern : -1;
    if (slot) *slot = s;
    if (!e || s < 0 || s >= e->slot_count) return nullptr;
    return zintra_get_pattern(s, e);
}

// The fields edit the current pattern: a text being typed into one belongs
// to the pattern (its slot and id) that was current then.
uint64_t pattern_target(void* user_data, window*) {
    int slot = -1;
    const zintra_pattern* pat = current(static_cast<pat_props_data*>(user_data), &slot);
    // The id fills the upper 32 bits and the slot the lower: id 5 in slot 2 gives 0x500000002. A
    // new pattern in the same slot therefore counts as a different target. 0 stands for no
    // pattern.
    return pat ? uint64_t(pat->id) << 32 | uint32_t(slot) : 0;
}

// Adds a pattern action built by the caller and closes the undo level.
void record(zintra_engine* e, undo_action* a) {
    // A failed action is logged and the level is closed all the same, so the next change starts an
    // undo step of its own.
    int r = undo_add_action(a, &e->undo);
    if (r) tlog_printf("undo_add_action(): action %d error %d\n", int(a->type), r);
    undo_next_level(&e->undo);
}

// A pattern action of `type` on the current pattern with p2 and p3.
void pattern_action(pat_props_data* p, int type, int p2, int p3) {
    // Does nothing without a current pattern, so handlers with no condition of their own can call
    // it directly. The meaning of p2 and p3 depends on the type: a size change carries tracks in
    // p2 and lines in p3, with 0 for the one not being edited.
    int slot;
    if (!current(p, &slot)) return;
    undo_action a{};
    create_pat_action(&a, slot, type, p->main_win);
    a.p2 = p2;
    a.p3 = p3;
    record(engine_of(p), &a);
}

window* frame_of(const pat_props_data* p) { return p->win ? p->win->parent : nullptr; }

// Regions come first: hiding a window changes which parts of the others are visible, and drawing
// uses that.
void redraw_screen(window_manager* wm) {
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

// The switch-button highlight: c_btn blended 90/256 toward c_sel.
uint16_t highlight(window_manager* wm) { return blend_colors(wm->c_btn, wm->c_sel, 90); }

// ---------------------------------------------------------------- layout

// Sets a child's x and right edge in percent of the window's width; the
// right edge is pulled back by `gap` pixels.
void span(window* w, int from_pct, int to_pct, int x_add, int gap, window_manager* wm) {
    // Accepts null so that build can pass on the result of a failed creation. It also shows the
    // control, which add_field and add_button leave to it.
    if (!w) return;
    set_window_controller(w, 0, wm, {CTL_PERCENT, from_pct, CTL_ADD, x_add, CTL_END});
    set_window_controller(w, 2, wm, {CTL_PERCENT, to_pct, CTL_SUB, gap, CTL_END});
    show_window(w);
}

window* add_field(pat_props_data* p, const char* name, int y, int mode, int min, int max, window_action_handler fn,
                  window_manager* wm) {
    // These settings are for the next window created, so they must be made before new_window and
    // not be separated from it by another creation.
    wm->next.text_mode = mode;
    wm->next.text_min = min;
    wm->next.text_max = max;
    window* f = new_window(name, 0, y, 1, wm->text_field_ysize, wm->c_txtback, p->win, text_handler, wm);
    if (!f) return nullptr;
    // A plain text field has no numeric range; the name field passes 0, 0 merely as filler.
    if (mode != TEXT_PLAIN) text_set_limits(f, min, max);
    set_window_action_handler(f, fn, p);
    // Ties text being typed to the pattern that was current at the time, so that it can be told
    // apart from a pattern selected later.
    text_set_target(f, pattern_target, p);
    return f;
}

// A null text is for the presets, whose numbers refresh_presets fills in.
window* add_button(pat_props_data* p, const char* name, const char* text, int y, int ysize, window_action_handler fn,
                   window_manager* wm) {
    window* b = new_window(name, 0, y, 1, ysize, wm->c_btn, p->win, button_handler, wm);
    if (!b) return nullptr;
    if (text) button_set_text(b, text);
    set_window_action_handler(b, fn, p);
    return b;
}

// Places the rows from top to bottom, y being the top of the next row, and leaves the total height
// in win_height. Most controls are created with a width of 1 and get their real edges from span.
// Failed creations leave null pointers that the later code checks.
void build(pat_props_data* p, window_manager* wm) {
    const int iv = wm->interval, hi = wm->half_interval;
    const int row = wm->text_field_ysize;
    int y = iv;

    // 1. "Name:" and the name up to the right edge.
    const char* name_label = Z(ZT_NAME);
    // The half interval is the space between the label and the name field, which starts at iv +
    // label_xsize.
    int label_xsize = font_string_x_size(name_label, p->win->font, wm) + hi;
    if (window* l = new_window(name_label, iv, y, label_xsize, row, p->win->color, p->win, label_handler, wm)) {
        label_set_flags(l, 1);
        show_window(l);
    }
    p->name_field = add_field(p, "PatName", y, TEXT_PLAIN, 0, 0, pat_props_name_handler, wm);
    if (p->name_field) {
        // Added to the flags already set, as a plain assignment would drop those.
        text_set_flags(p->name_field, text_get_flags(p->name_field) | TEXT_OPT_EVERY_CHANGE);
        span(p->name_field, 0, 100, iv + label_xsize, iv, wm);
    }
    y += row + iv;

    // 2. X and Y.
    p->x_field = add_field(p, "XPos", y, TEXT_DECIMAL, -POS_LIMIT, POS_LIMIT, pat_props_xy_handler, wm);
    p->y_field = add_field(p, "YPos", y, TEXT_DECIMAL, -POS_LIMIT, POS_LIMIT, pat_props_xy_handler, wm);
    if (p->x_field) text_set_caption(p->x_field, Z(ZT_PATTERN_X));
    if (p->y_field) text_set_caption(p->y_field, Z(ZT_PATTERN_Y));
    // Each field gives up half an interval at the middle, so the gap between the two is 2 * hi
    // while the outer margins stay iv.
    span(p->x_field, 0, 50, iv, hi, wm);
    span(p->y_field, 50, 100, hi, iv, wm);
    y += row + iv;

    // 3, 4. Tracks and lines.
    p->tracks_field =
        add_field(p, "NumTracks", y, TEXT_DECIMAL, 1, PAT_PROPS_MAX_TRACKS, pat_props_tracks_handler, wm);
    if (p->tracks_field) text_set_caption(p->tracks_field, Z(ZT_NUMBER_OF_TRACKS));
    span(p->tracks_field, 0, 100, iv, iv, wm);
    y += row + iv;
    p->lines_field = add_field(p, "NumLines", y, TEXT_DECIMAL, 1, PAT_PROPS_MAX_LINES, pat_props_lines_handler, wm);
    if (p->lines_field) text_set_caption(p->lines_field, Z(ZT_NUMBER_OF_LINES));
    span(p->lines_field, 0, 100, iv, iv, wm);
    y += row + iv;

    // 5. The presets, their texts alternating between two shades.
    uint16_t shade = blend_colors(wm->c_2, wm->c_1, 100);
    // The array index matters later: pat_props_preset_btn_handler finds the pressed button's
    // position here to work out its line count.
    for (int k = 0; k < PAT_PROPS_PRESETS; k++) {
        window* b = add_button(p, "Preset", nullptr, y, row, pat_props_preset_btn_handler, wm);
        p->preset_btns[k] = b;
        if (!b) continue;
        button_set_text_color(b, k % 2 ? shade : wm->c_2);
        // Only the outer buttons have a margin; inner ones touch. Button 1, for instance, runs
        // from 16 to 33 percent with no gap on either side.
        span(b, PRESET_EDGES[k], PRESET_EDGES[k + 1], k ? 0 : iv, k + 1 < PAT_PROPS_PRESETS ? 0 : iv, wm);
    }
    y += row + iv;

    // 6. Shrink and expand.
    window* shrink = add_button(p, "ShrinkPat", Z(ZT_SHRINK), y, row, pat_props_shrink_handler, wm);
    window* expand = add_button(p, "ExpandPat", Z(ZT_EXPAND), y, row, pat_props_expand_handler, wm);
    span(shrink, 0, 50, iv, hi, wm);
    span(expand, 50, 100, hi, iv, wm);
    y += row + iv;

    // 7. Notes off at the end.
    p->notes_off_btn = add_button(p, "NotesOff", Z(ZT_NOTES_OFF), y, row, pat_props_notes_off_handler, wm);
    span(p->notes_off_btn, 0, 100, iv, iv, wm);
    y += row + iv;

    // 8. Close, Delete, No icon and the icon cell along the bottom.
    const int bottom = wm->text_ysize;
    int x = iv;
    // Captures x by reference, so the order of the calls is the order on screen. x advances even
    // if a button could not be created, and the others keep their places.
    auto bottom_button = [&](const char* text, window_action_handler fn) {
        int w = button_width_for_text(text, p->win->font, 0, wm);
        window* b = new_window(text, x, y, w, bottom, wm->c_btn, p->win, button_handler, wm);
        if (b) {
            set_window_action_handler(b, fn, p);
            show_window(b);
        }
        x += w + hi;
        return b;
    };
    p->close_btn = bottom_button(wm_get_text(WT_CLOSE), pat_props_close_handler);
    p->delete_btn = bottom_button(wm_get_text(WT_DELETE), pat_props_delete_handler);
    p->no_icon_btn = bottom_button(Z(ZT_NO_ICON), pat_props_no_icon_handler);
    p->icon_win = new_window("Icon", x, y, bottom, bottom, p->win->color, p->win, zintra_svc.icon_handler, wm);
    if (p->icon_win) {
        // The icon cell starts after the last button and stretches to the right margin, whatever
        // the window's width.
        set_window_controller(p->icon_win, 2, wm, {CTL_PERCENT, 100, CTL_SUB, iv, CTL_END});
        show_window(p->icon_win);
    }
    y += bottom + iv;
    // y already includes the margin below the last row.
    p->win_height = y;
}

// ---------------------------------------------------------------- refresh

void refresh_presets(pat_props_data* p, zintra_engine* e) {
    // The render changes the grid on tempo events.
    int g1 = std::atomic_ref<uint8_t>(e->grid).load(std::memory_order_relaxed);
    // The two bytes are read separately, so a pair may mix an old and a new value. The comparison
    // below runs again at the next refresh and corrects the texts then.
    int g2 = std::atomic_ref<uint8_t>(e->grid2).load(std::memory_order_relaxed);
    // Both remembered values start at -1, which no byte can equal, so the first refresh always
    // fills in the texts.
    if (g1 == p->shown_tgrid && g2 == p->shown_tgrid2) return;
    p->shown_tgrid = g1;
    p->shown_tgrid2 = g2;
    for (int k = 0; k < PAT_PROPS_PRESETS; k++) {
        if (!p->preset_btns[k]) continue;
        char t[16];
        std::snprintf(t, sizeof t, "%d", pat_props_preset_lines(g1, g2, k));
        button_set_text(p->preset_btns[k], t);
    }
}

// Runs on EV_DRAW. Text fields are reloaded just when the pattern shown has changed, while the two
// flag buttons are set on each call because flags can change without a new slot or id.
void refresh(pat_props_data* p, window_manager* wm) {
    zintra_engine* e = engine_of(p);
    if (!e) return;
    refresh_presets(p, e);
    int slot;
    zintra_pattern* pat = current(p, &slot);
    // The id catches a slot that now holds another pattern. PAT_PROPS_RELOAD in shown_pat forces
    // this branch, as it is not the number of a slot.
    if (slot != p->shown_pat || (pat && pat->id != p->shown_id)) {
        p->shown_pat = slot;
        p->shown_id = pat ? pat->id : 0;
        if (pat) {
            const zintra_pattern_info& in = e->infos[slot];
            // A field the user is typing in keeps its text.
            if (p->name_field && !text_is_editing(p->name_field))
                text_set_text(p->name_field, pat->name ? pat->name : "", wm);
            if (p->tracks_field) text_set_int_unless_editing(p->tracks_field, pat->tracks, wm);
            if (p->lines_field) text_set_int_unless_editing(p->lines_field, pat->lines, wm);
            if (p->x_field) text_set_int_unless_editing(p->x_field, in.x, wm);
            if (p->y_field) text_set_int_unless_editing(p->y_field, in.y, wm);
        }
    }
    // Without a pattern the flags count as 0; the fields keep their last text in that case.
    uint32_t flags = pat ? pat->flags : 0;
    if (p->no_icon_btn) p->no_icon_btn->color = flags & ZINTRA_PAT_NO_ICON ? highlight(wm) : wm->c_btn;
    if (window* b = p->notes_off_btn) {
        // The sense is inverted: the button is lit when KEEP_NOTES is clear, whereas the no-icon
        // button is lit when its flag is set.
        bool on = !(flags & ZINTRA_PAT_KEEP_NOTES);
        b->color = on ? highlight(wm) : p->win->color;
        button_set_text_color(b, on ? wm->c_3 : wm->c_2);
    }
}

// Hides the frame and keeps the window and its record, so show_pattern_properties can bring the
// same one back.
void hide(pat_props_data* p, window_manager* wm) {
    set_focus_window(wm->root, wm);
    set_window_hidden(frame_of(p));
    redraw_screen(wm);
}

pat_props_data* record_of(void* user_data) { return static_cast<pat_props_data*>(user_data); }

}  // namespace

// ----------------------------------------------------------------- public

int pat_props_preset_lines(int tgrid, int tgrid2, int k) {
    // The product of the grid values doubles with each preset: 6 and 4 give 24, 48, 96, 192, 384,
    // 768 before the upper limit applies. k is clamped to keep the shift in range, and a grid
    // value of 0 yields 1 line instead of 0.
    int64_t lines = int64_t(tgrid) * tgrid2 << std::clamp(k, 0, PAT_PROPS_PRESETS - 1);
    return int(std::clamp<int64_t>(lines, 1, PAT_PROPS_MAX_LINES));
}

// Creates the window the first time and reuses it afterwards. main_win is passed along as host
// data, from which EV_INIT takes it.
void show_pattern_properties(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "show_pattern_properties");
    pat_editor_data* f = d ? pat_frame_of(main_win) : nullptr;
    if (!f) return;
    window_manager* wm = main_win->wm;
    if (!f->props_win) {
        f->props_win = new_decorated_window_with_data(Z(ZT_PATTERN_PROPERTIES), wm->normal_window_xsize, WINDOW_YSIZE,
                                                      wm->c_dlg, wm->root, main_win, pat_props_handler,
                                                      DECOR_ESC_CLOSES, wm);
        if (!f->props_win) return;
    }
    window* frame = f->props_win;
    show_decorated_window(frame, nullptr, wm);
}

// props_win is the decorated frame, and the window with the record is its first child. The handler
// is checked before the cast, so a frame with some other child gives null, as does a window not
// created yet.
pat_props_data* pat_props_of(window* main_win) {
    pat_editor_data* f = pat_frame_of(main_win);
    window* frame = f ? f->props_win : nullptr;
    window* inner = frame && frame->children_count > 0 ? frame->children[0] : nullptr;
    return inner && inner->handler == pat_props_handler ? static_cast<pat_props_data*>(inner->data) : nullptr;
}

// Returns the main window's record, not the one of this window. The call has a side effect: an
// existing properties window is marked so that its next draw reloads the fields. That draw is not
// triggered here.
zintra_win_data* get_pat_props_data(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "get_pat_props_data");
    if (!d) return nullptr;
    if (pat_props_data* p = d->pat_editor ? pat_props_of(main_win) : nullptr) p->shown_pat = PAT_PROPS_RELOAD;
    return d;
}

int pat_props_handler(window_event* ev, window_manager* wm) {
    // Comes before the record is fetched, because the record does not exist until this size is
    // known.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(pat_props_data));
    window* win = ev->target;
    auto* p = win ? static_cast<pat_props_data*>(win->data) : nullptr;
    if (!p) return 0;
    switch (ev->type) {
    case EV_INIT:
        p->win = win;
        p->main_win = static_cast<window*>(win->host_data);
        p->zwin = check_zintra_win(p->main_win, "pat_props_handler");
        // Values that cannot match a real grid or slot, so the first draw fills in everything.
        p->shown_tgrid = p->shown_tgrid2 = -1;
        p->shown_pat = PAT_PROPS_RELOAD;
        build(p, wm);
        return 0;
    case EV_CLOSE: {
        // The frame forgets the window when the window goes first.
        pat_editor_data* f = p->zwin ? static_cast<pat_editor_data*>(p->zwin->pat_editor) : nullptr;
        if (f && f->props_win == win->parent) f->props_win = nullptr;
        return 1;
    }
    case EV_DRAW:
        // Because the refresh is part of drawing, redrawing this window is enough to bring it up
        // to date.
        refresh(p, wm);
        return 0;
    case EV_SHOW:
        resize_decorated_window(win, 0, p->win_height);
        return 0;
    case EV_SCREEN_RESIZE:
        // While hidden there is nothing to resize; EV_SHOW applies the height when the window
        // returns.
        if (win->visible) resize_decorated_window(win, 0, p->win_height);
        return 0;
    case EV_KEY_DOWN:
        if (ev->key != KEY_ESCAPE) return 0;
        send_event(win, EV_CLOSE_REQUEST, wm);
        return 1;
    // Reached from Escape and from the Close and Delete buttons, so hiding is done in one place.
    case EV_CLOSE_REQUEST:
        hide(p, wm);
        return 1;
    default:
        // Reports the input events between these two constants as handled and others as not, which
        // depends on their order.
        return ev->type >= EV_FOCUS_IN && ev->type <= EV_POINTER2_MOVE;
    }
}

// Records the field's text as the pattern's new name. The action takes a copy, since the text
// belongs to the field.
int pat_props_name_handler(void* user_data, window* win, window_manager*) {
    pat_props_data* p = record_of(user_data);
    int slot;
    zintra_pattern* pat = current(p, &slot);
    if (!pat) return 0;
    const char* text = text_get_text(win);
    if (!text) text = "";
    // A missing name equals an empty one, and an unchanged text records nothing, which keeps empty
    // steps out of the undo list.
    if (std::strcmp(text, pat->name ? pat->name : "") == 0) return 0;
    undo_action a{};
    create_pat_action(&a, slot, ZINTRA_ACT_PAT_NAME, p->main_win);
    // A copy that cannot be made is recorded as an empty name.
    a.data = *text ? tmem_strdup(text) : nullptr;
    record(engine_of(p), &a);
    return 0;
}

// Either field triggers this, and both are read. Unlike the other handlers it changes the engine
// itself and stores the old position in the action.
int pat_props_xy_handler(void* user_data, window*, window_manager* wm) {
    pat_props_data* p = record_of(user_data);
    int slot;
    if (!current(p, &slot) || !p->x_field || !p->y_field) return 0;
    zintra_engine* e = engine_of(p);
    zintra_pattern_info& in = e->infos[slot];
    int x = text_get_int(p->x_field, wm), y = text_get_int(p->y_field, wm);
    // The start is limited with the pattern's length in mind before the comparison, so a typed
    // value that is brought back to the current x, with y unchanged, records nothing.
    if (const zintra_pattern* pat = zintra_get_pattern(slot, e)) x = zintra_start_in_range(x, pat->lines);
    if (x == in.x && y == in.y) return 0;
    // Allocated before anything moves: if it fails, the pattern stays where it is, rather than
    // moving with no way to undo it.
    auto* w = static_cast<int32_t*>(tmem_new(3 * sizeof(int32_t), "pat_props_xy_handler"));
    if (!w) return 0;
    w[0] = slot;
    // `in` refers to the live entry, so the old position must be copied before the assignments
    // below overwrite it.
    w[1] = in.x;
    w[2] = in.y;
    // The pattern moves now; the action's first perform changes nothing.
    in.x = x;
    in.y = y;
    zintra_patterns_changed(e);
    undo_action a{};
    create_pat_action(&a, slot, ZINTRA_ACT_PAT_POSITION, p->main_win);
    a.p2 = 1;
    a.data = w;
    // The action holds the block from here on, so it is not freed in this function.
    record(e, &a);
    if (p->zwin->timeline_win) draw_window(p->zwin->timeline_win, wm);
    return 0;
}

int pat_props_tracks_handler(void* user_data, window* win, window_manager* wm) {
    pat_props_data* p = record_of(user_data);
    zintra_pattern* pat = current(p, nullptr);
    int tracks = text_get_int(win, wm);
    // Lines are passed as 0 because only the track count is being changed; an unchanged count
    // records nothing.
    if (pat && tracks != pat->tracks) pattern_action(p, ZINTRA_ACT_PAT_SIZE, tracks, 0);
    return 0;
}

int pat_props_lines_handler(void* user_data, window* win, window_manager* wm) {
    pat_props_data* p = record_of(user_data);
    zintra_pattern* pat = current(p, nullptr);
    int lines = text_get_int(win, wm);
    // The counterpart of the tracks handler: the line count goes in p3, with 0 for tracks.
    if (pat && lines != pat->lines) pattern_action(p, ZINTRA_ACT_PAT_SIZE, 0, lines);
    return 0;
}

int pat_props_preset_btn_handler(void* user_data, window* win, window_manager* wm) {
    pat_props_data* p = record_of(user_data);
    window** end = p->preset_btns + PAT_PROPS_PRESETS;
    window** it = std::find(p->preset_btns, end, win);
    if (it == end || !current(p, nullptr)) return 0;
    // Uses the grid last shown, not the engine's present one, so the pattern gets the number
    // printed on the button. With 6 and 4 shown, the third button gives 24 << 2 = 96 lines.
    int lines = pat_props_preset_lines(p->shown_tgrid, p->shown_tgrid2, int(it - p->preset_btns));
    // Set by hand because resizing changes neither slot nor id, so refresh alone would leave the
    // old number in the field.
    if (p->lines_field) text_set_int(p->lines_field, lines, wm);
    pattern_action(p, ZINTRA_ACT_PAT_SIZE, 0, lines);
    return 0;
}

int pat_props_shrink_handler(void* user_data, window*, window_manager*) {
    pattern_action(record_of(user_data), ZINTRA_ACT_PAT_SHRINK, 0, 0);
    return 0;
}

int pat_props_expand_handler(void* user_data, window*, window_manager*) {
    pat_props_data* p = record_of(user_data);
    zintra_pattern* pat = current(p, nullptr);
    // A pattern that already has PAT_PROPS_EXPAND_LIMIT lines or more is left as it is, without a
    // message.
    if (pat && pat->lines < PAT_PROPS_EXPAND_LIMIT) pattern_action(p, ZINTRA_ACT_PAT_EXPAND, 0, 0);
    return 0;
}

int pat_props_no_icon_handler(void* user_data, window*, window_manager*) {
    // The same flag is sent whether it is set or clear, so the new state is up to the action and
    // not to this handler.
    pattern_action(record_of(user_data), ZINTRA_ACT_PAT_FLAGS, int(ZINTRA_PAT_NO_ICON), 0);
    return 0;
}

int pat_props_notes_off_handler(void* user_data, window*, window_manager* wm) {
    pat_props_data* p = record_of(user_data);
    zintra_pattern* pat = current(p, nullptr);
    if (!pat) return 0;
    // KEEP_NOTES clear means the button is lit. Switching it off needs the supertracks option;
    // without it the user gets a message and nothing is recorded. Switching it back on is possible
    // either way.
    if (!(pat->flags & ZINTRA_PAT_KEEP_NOTES) && !(zintra_flags(engine_of(p)) & ZINTRA_OPT_SUPERTRACKS)) {
        dialog_run(nullptr, Z(ZT_TURN_ON_SUPERTRACKS), wm_get_text(WT_CLOSE), wm);
        return 0;
    }
    pattern_action(p, ZINTRA_ACT_PAT_FLAGS, int(ZINTRA_PAT_KEEP_NOTES), 0);
    return 0;
}

int pat_props_close_handler(void* user_data, window*, window_manager* wm) {
    // Goes through the event so that closing by button and by Escape behave alike.
    send_event(record_of(user_data)->win, EV_CLOSE_REQUEST, wm);
    return 0;
}

int pat_props_delete_handler(void* user_data, window*, window_manager* wm) {
    pat_props_data* p = record_of(user_data);
    // The request hides the window but keeps its record, so p->main_win can still be read for the
    // delete operation, which is the timeline's own.
    send_event(p->win, EV_CLOSE_REQUEST, wm);
    zintra_svc.execute_timeline_menu_op(TL_OP_DELETE, p->main_win);
    return 0;
}
