// The timeline window and its editor body: coordinates, the state file,
// pointer and key input, the menu operations and the undo actions they add.
// Drawing is in zintra_timeline_draw.cpp.
#include "app/module_view/module_ctls.h"
#include "app/shell/zintra_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/pattern_editor/pat_editor.h"
#include "app/pattern_editor/pat_frame.h"
#include "app/pattern_editor/pat_props.h"
#include "app/pattern_editor/pat_selection.h"
#include "app/core/zintra_keymap_main.h"
#include "app/shell/zintra_menu.h"
#include "app/shell/zintra_proj.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "engine/controls/button.h"
#include "engine/controls/dialog.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/keymap.h"
#include "engine/controls/popup.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_layout.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "synth/project/zintra_undo.h"

namespace {

// Rows of the window toolkit's text table used here.
enum : int { WT_YES_NO = 3, WT_LOAD = 13, WT_SAVE = 14, WT_DELETE = 20, WT_CUT = 25, WT_COPY = 27, WT_PASTE = 30 };

constexpr uint16_t k_more_moves = 0x40;  // pointer move: further moves are queued
constexpr int k_tracks_of_new = 4;
constexpr int k_icon_sel_on = 21, k_icon_sel_off = 22, k_icon_modules = 7, k_icon_menu = 0, k_icon_zoom_in = 14,
              k_icon_zoom_out = 15;

// Coordinate sums here are made in 64 bits and pass through this, so a far-off position stops at
// the int limits instead of wrapping round.
int clamp_int(int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
// A zoom of 128 draws one line or track unit per pixel, 64 draws two units per pixel. The lower
// bound of 1 matters because the zoom is used as a divisor.
int clamp_zoom(int64_t z) { return int(std::clamp<int64_t>(z, 1, TIMELINE_MAX_ZOOM)); }

// Accepts null, and gives null for an editor whose init found no program window, so callers need
// one test only.
zintra_engine* engine_of(const timeline_editor_data* d) { return d && d->zwin ? d->zwin->engine : nullptr; }

bool has(int slot, const zintra_engine* e) { return zintra_get_pattern(slot, e) != nullptr; }

bool selected(int slot, const zintra_engine* e) {
    return has(slot, e) && (e->infos[slot].flags & ZINTRA_INFO_SELECTED);
}

bool any_selected(const zintra_engine* e) {
    for (int i = 0; i < e->slot_count; i++)
        if (selected(i, e)) return true;
    return false;
}

void clear_selection(zintra_engine* e) {
    // The render reads the flags word of the patterns it plays: the walk
    // over every slot is outside the sound lock, which only the words that
    // change take.
    std::vector<int32_t> on;
    // Tests the bare flag and not selected(), because op_select_all also sets the bit on slots
    // without a pattern and it has to be cleared there too.
    for (int i = 0; i < e->slot_count; i++)
        if (e->infos[i].flags & ZINTRA_INFO_SELECTED) on.push_back(i);
    if (on.empty()) return;
    zintra_sound_lock lock(e);
    for (int32_t i : on) e->infos[i].flags &= ~ZINTRA_INFO_SELECTED;
}

// Selected slots (optionally only the clones), in slot order.
std::vector<int32_t> selected_slots(const zintra_engine* e, bool clones_only = false) {
    std::vector<int32_t> v;
    for (int i = 0; i < e->slot_count; i++)
        if (selected(i, e) && (!clones_only || (e->infos[i].flags & ZINTRA_INFO_CLONE))) v.push_back(i);
    return v;
}

// A tracked block of the words (room for `extra` zero words after them).
void* words_block(const std::vector<int32_t>& w, size_t extra = 0) {
    // At least one word is allocated, so null means that the memory ran out and not that the list
    // was empty. Slots 2 and 5 with extra 2 give the little-endian words 2, 5, 0, 0.
    size_t n = w.size() + extra;
    auto* b = static_cast<uint8_t*>(tmem_new(uint32_t(std::max<size_t>(n, 1) * 4), "timeline_menu_op"));
    if (!b) return nullptr;
    std::memset(b, 0, std::max<size_t>(n, 1) * 4);
    for (size_t i = 0; i < w.size(); i++) tbytes_put_le32(b + 4 * i, uint32_t(w[i]));
    return b;
}

// Adds an action (its data owned by the store from here on); 0 or the error.
int add_action(zintra_engine* e, undo_action* a) { return undo_add_action(a, &e->undo); }

void redraw_main(const timeline_editor_data* d) {
    if (d && d->main_win) draw_window(d->main_win, d->main_win->wm);
}

// The parent's data may be read as timeline_win_data only when the parent runs timeline_handler,
// so the handler is compared before the cast.
timeline_win_data* frame_of(const timeline_editor_data* d) {
    if (!d || !d->win || !d->win->parent || d->win->parent->handler != timeline_handler) return nullptr;
    return static_cast<timeline_win_data*>(d->win->parent->data);
}

void redraw_timeline(const timeline_editor_data* d) {
    // Draws from the parent down when there is one, so the scrollbars and buttons beside the body
    // follow the new scroll and zoom.
    if (!d || !d->win) return;
    window* w = d->win->parent ? d->win->parent : d->win;
    draw_window(w, w->wm);
}

// The track axis follows the line zoom, scaled by yzoom in 128ths: zoom 80 with yzoom 64 gives 40.
// With the initial yzoom of 128 both axes have the same scale.
int track_zoom(const timeline_editor_data* d) { return clamp_zoom(int64_t(d->zoom) * d->yzoom / 128); }

// Timeline coordinates under a window-relative point: line and track unit.
void point_to_timeline(const timeline_editor_data* d, int x, int y, int* line, int* unit) {
    timeline_view v = timeline_get_view(d);
    int a = v.vertical ? y : x, b = v.vertical ? x : y;
    *line = timeline_coord(a, v.L, v.zl, v.scroll_l);
    *unit = timeline_coord(b, v.T, v.zt, v.scroll_t);
}

// Shift suspends the grid while it is held; it does not switch snapping on when the option is off.
bool snapping(const timeline_editor_data* d, uint16_t flags) { return d->snap && !(flags & KEYMOD_SHIFT); }

// The pointer position of empty-space, right and middle presses.
void set_pointer_position(timeline_editor_data* d, int x, int y, uint16_t flags) {
    int line, unit;
    point_to_timeline(d, x, y, &line, &unit);
    if (snapping(d, flags)) {
        int bar = timeline_bar_lines(d->zwin);
        line = clamp_int(int64_t(timeline_snap_to_grid(clamp_int(int64_t(line) - bar), 0, d)) + bar);
        unit = clamp_int(int64_t(timeline_snap_to_grid(clamp_int(int64_t(unit) - 16), 1, d)) + 16);
    }
    d->pointer_x = line;
    d->pointer_y = unit;
}

// The topmost pattern holding (px, py) strictly inside its box, or -1.
int pattern_at(zintra_engine* e, int px, int py) {
    std::vector<int32_t> near;
    zintra_patterns_in_box(px, int64_t(px) + 1, py, int64_t(py) + 1, &near, e);
    // Walked from the back, so that among overlapping patterns the last one in the list wins.
    for (auto it = near.rbegin(); it != near.rend(); ++it) {
        const int i = *it;
        const zintra_pattern* p = zintra_get_pattern(i, e);
        if (!p) continue;
        const zintra_pattern_info& in = e->infos[i];
        if (int64_t(in.x) < px && px < int64_t(in.x) + p->lines && int64_t(in.y) < py && py < int64_t(in.y) + p->height)
            return i;
    }
    return -1;
}

bool autoselect(const timeline_editor_data* d, int slot) {
    zintra_engine* e = engine_of(d);
    if (!e) return false;
    // An existing selection wins, even over an explicit slot. Without one, a negative slot stands
    // for the pattern under the pointer mark. False means that nothing is selected afterwards
    // either.
    if (any_selected(e)) return true;
    if (slot < 0) slot = pattern_at(e, d->pointer_x, d->pointer_y);
    if (!has(slot, e)) return false;
    e->infos[slot].flags |= ZINTRA_INFO_SELECTED;
    return true;
}

// --------------------------------------------------------------- menu ops

void op_new(timeline_editor_data* d, int x, int y) {
    zintra_engine* e = engine_of(d);
    int bar = timeline_bar_lines(d->zwin);
    // Only this special x makes the place come from the pointer mark; with another x, the caller's
    // x and y are taken as the start.
    if (x == TIMELINE_AT_POINTER) {
        x = clamp_int(int64_t(d->pointer_x) - bar);
        y = clamp_int(int64_t(d->pointer_y) - TIMELINE_NEW_HEIGHT / 2);
    }
    int slot = zintra_get_free_pattern_num(e);
    if (slot < 0) return;
    undo_action a{};
    a.type = ZINTRA_ACT_NEW_PATTERN;
    a.p0 = slot;
    a.p1 = e->cur_pattern;
    // Two bars long but never above the line limit: a bar of 16 gives 32 lines. The start is
    // limited only after this, because its range depends on the length.
    a.p2 = int32_t(std::min<int64_t>(int64_t(bar) * 2, ZINTRA_MAX_LINES));
    a.p3 = k_tracks_of_new;
    x = zintra_start_in_range(x, a.p2);
    a.data = words_block({x, y, int32_t(ttime_ms() + uint32_t(ttime_seconds()))});
    if (!a.data) return;
    add_action(e, &a);
    // Closes the undo level after the action, so the next operation is not joined to this one.
    undo_next_level(&e->undo);
}

void op_select_all(zintra_engine* e) {
    // Works as a switch: when every existing pattern is already selected, the selection is
    // cleared, otherwise everything is selected. One unselected pattern is enough to choose
    // selecting. Empty slots get the bit as well, which selected() ignores.
    bool all = true;
    for (int i = 0; i < e->slot_count && all; i++)
        if (has(i, e) && !(e->infos[i].flags & ZINTRA_INFO_SELECTED)) all = false;
    for (int i = 0; i < e->slot_count; i++) {
        if (all)
            e->infos[i].flags &= ~ZINTRA_INFO_SELECTED;
        else
            e->infos[i].flags |= ZINTRA_INFO_SELECTED;
    }
}

// Writes the selected patterns to the clipboard file; 0 or the error,
// which is shown.
int op_copy(zintra_engine* e, window_manager* wm) {
    // The tag lasts only for the save and is taken off every slot afterwards, also when the save
    // failed. A tag left behind would make timeline_delete_patterns skip that pattern, and a cut
    // runs it straight after this.
    for (int i = 0; i < e->slot_count; i++)
        if (selected(i, e)) e->infos[i].flags |= TIMELINE_TAG;
    int r = zintra_save_proj_to_file(TIMELINE_CLIPBOARD, ZINTRA_SAVE_SELECTION, e);
    for (int i = 0; i < e->slot_count; i++) e->infos[i].flags &= ~TIMELINE_TAG;
    if (r != 0) {
        tlog_printf("CUT/COPY patterns(s) error %d\n", r);
        edialog_open(zintra_get_text(ZT_COPY_ERROR), nullptr, wm);  // "Copy error"
    }
    return r;
}

// Clone (20) and detach (21): the slots and room for as many results.
void op_slot_list(zintra_engine* e, uint32_t type, bool clones_only) {
    std::vector<int32_t> v = selected_slots(e, clones_only);
    // Without a matching slot no action is added and no undo level is opened, so an undo never
    // lands on an empty step.
    if (v.empty()) return;
    undo_action a{};
    a.type = type;
    a.p0 = int32_t(v.size());
    a.p2 = e->cur_pattern;  // the pattern an undo or redo makes current
    // The slots fill the first half of the block and zeros the second: slots 3 and 8 give 3, 8, 0,
    // 0, with p0 being 2.
    a.data = words_block(v, v.size());
    if (!a.data) return;
    add_action(e, &a);
    undo_next_level(&e->undo);
}

// The flags are not touched here. The slots and the mask go into the action, which makes the
// change, so mute and solo share this one path.
void op_info_flags(zintra_engine* e, uint32_t mask) {
    std::vector<int32_t> v = selected_slots(e);
    if (v.empty()) return;
    undo_action a{};
    a.type = ZINTRA_ACT_PAT_INFO_FLAGS;
    a.p0 = int32_t(v.size());
    a.p1 = int32_t(mask);
    a.p2 = e->cur_pattern;
    a.data = words_block(v);
    if (!a.data) return;
    add_action(e, &a);
    undo_next_level(&e->undo);
}

void op_slice(timeline_editor_data* d) {
    zintra_engine* e = engine_of(d);
    // Read once, because the song may be playing: each selected pattern is then cut at the same
    // line.
    int line = e->line.load(std::memory_order_relaxed);
    int n = 0;
    // The slot list is a copy made before the loop, so whatever the slice actions do to the slots
    // does not change which patterns are visited.
    for (int32_t slot : selected_slots(e)) {
        const zintra_pattern* p = zintra_get_pattern(slot, e);
        if (!p) continue;
        int64_t x = e->infos[slot].x;
        if (!(x < line && line < x + p->lines)) continue;
        undo_action a{};
        create_pat_action(&a, slot, ZINTRA_ACT_PAT_SLICE, d->main_win);
        a.p2 = int32_t(line - x);
        if (add_action(e, &a) == 0) n++;
    }
    // All the slices share one undo level, which is closed only if at least one action was
    // accepted.
    if (n) undo_next_level(&e->undo);
}

void op_simple(zintra_engine* e, uint32_t type, int32_t p0) {
    undo_action a{};
    a.type = type;
    a.p0 = p0;
    add_action(e, &a);
    undo_next_level(&e->undo);
}

void open_pats_dialog(timeline_editor_data* d, bool save, window_manager* wm) {
    window* f = save ? fdialog_open(zintra_get_text(ZT_SAVE_PATTERNS), "zintra", ".zintra_pats_s", nullptr, FDIALOG_SAVE, wm)
                     : fdialog_open(zintra_get_text(ZT_LOAD_PATTERNS), "zintra", ".zintra_pats_l", nullptr, FDIALOG_OPEN, wm);
    if (!f || !f->children_count) return;
    // The file name arrives later through this callback. The main window is handed over as user
    // data because the callbacks find the engine and the editor through it.
    set_window_action_handler(f->children[0], save ? save_pats_fdialog_action_handler : load_pats_fdialog_action_handler,
                              d->main_win);
}

// ------------------------------------------------------------- pointers

void save_positions(zintra_engine* e) {
    for (int i = 0; i < e->slot_count; i++)
        if (selected(i, e)) {
            e->infos[i].move_x = e->infos[i].x;
            e->infos[i].move_y = e->infos[i].y;
        }
}

void pinch_start(timeline_editor_data* d) {
    int64_t dx = int64_t(d->p2_x) - d->p1_x, dy = int64_t(d->p2_y) - d->p1_y;
    // Kept at 1 or more because pinch_move divides by it; two fingers can report the same point.
    d->pinch_dist = int32_t(std::clamp<uint64_t>(timeline_distance(dx, dy), 1, INT32_MAX));
    d->pinch_zoom = d->zoom;
    d->pinch_scroll_x = d->scroll_x;
    d->pinch_scroll_y = d->scroll_y;
    d->pinch_mid_x = int32_t(d->p1_x + (dx / 2));
    d->pinch_mid_y = int32_t(d->p1_y + (dy / 2));
}

// One pointer left: its position is the new midpoint, the current zoom
// and scrolls the new start.
void pinch_restart(timeline_editor_data* d, int x, int y) {
    // Without this new start, the view would jump from the midpoint of two fingers to the place of
    // the one that stays.
    d->pinch_zoom = d->zoom;
    d->pinch_scroll_x = d->scroll_x;
    d->pinch_scroll_y = d->scroll_y;
    d->pinch_mid_x = x;
    d->pinch_mid_y = y;
}

// Either pointer may come first: the gesture begins when one goes down while the other is held.
// left_down also registers its press here, so a drag with one finger can turn into a pinch.
void pinch_down(timeline_editor_data* d, int n, int x, int y) {
    if (n == 0) {
        d->p1_x = x;
        d->p1_y = y;
        if (d->pointer2_down) d->pinch = 1;
        d->pointer1_down = 1;
    } else {
        d->p2_x = x;
        d->p2_y = y;
        if (d->pointer1_down) d->pinch = 1;
        d->pointer2_down = 1;
    }
    if (d->pointer1_down && d->pointer2_down) pinch_start(d);
}

void pinch_up(timeline_editor_data* d, int n) {
    if (n == 0) {
        d->pointer1_down = 0;
        if (d->pointer2_down) pinch_restart(d, d->p2_x, d->p2_y);
    } else {
        d->pointer2_down = 0;
        if (d->pointer1_down) pinch_restart(d, d->p1_x, d->p1_y);
    }
    // The gesture ends only when both pointers are up. After one finger lifts, the other goes on
    // scrolling and does not start to drag patterns or draw a rectangle.
    if (!d->pointer1_down && !d->pointer2_down) d->pinch = 0;
}

// Screen-axis zooms: x and y.
int zoom_x(const timeline_editor_data* d) { return d->vertical ? track_zoom(d) : clamp_zoom(d->zoom); }
int zoom_y(const timeline_editor_data* d) { return d->vertical ? clamp_zoom(d->zoom) : track_zoom(d); }

void pinch_move(timeline_editor_data* d) {
    window* w = d->win;
    if (d->pointer1_down && d->pointer2_down) {
        int64_t dx = int64_t(d->p2_x) - d->p1_x, dy = int64_t(d->p2_y) - d->p1_y;
        int64_t dist = int64_t(std::clamp<uint64_t>(timeline_distance(dx, dy), 1, INT32_MAX));
        // The timeline point under the saved midpoint at the saved zoom.
        timeline_editor_data at_start = *d;
        // zoom_x and zoom_y read the zoom from the editor data, so a copy with the old zoom gives
        // both old axis scales, including yzoom and the vertical swap.
        at_start.zoom = d->pinch_zoom;
        int zx0 = zoom_x(&at_start), zy0 = zoom_y(&at_start);
        int px = timeline_coord(d->pinch_mid_x, w->xsize, zx0, d->pinch_scroll_x);
        int py = timeline_coord(d->pinch_mid_y, w->ysize, zy0, d->pinch_scroll_y);
        // The zoom grows with the finger distance since the start: from zoom 128, fingers going
        // from 100 to 150 pixels apart give 192. It is worked out from the saved start and not
        // from the previous move, so no error builds up.
        d->zoom = int32_t(std::clamp<int64_t>(int64_t(d->pinch_zoom) * dist / std::max(d->pinch_dist, 1),
                                              TIMELINE_MIN_PINCH_ZOOM, TIMELINE_MAX_ZOOM));
        int mx = int(d->p1_x + dx / 2), my = int(d->p1_y + dy / 2);
        // Solves timeline_coord for the scroll, with the new zoom: the timeline point that was
        // under the old midpoint ends up under the present one, so the content follows the
        // fingers.
        d->scroll_x = clamp_int(int64_t(px) - (int64_t(mx) - w->xsize / 2) * 128 / zoom_x(d));
        d->scroll_y = clamp_int(int64_t(py) - (int64_t(my) - w->ysize / 2) * 128 / zoom_y(d));
    } else {
        // With one pointer left the zoom stays, and the view scrolls by the way covered since
        // pinch_restart.
        int x = d->pointer1_down ? d->p1_x : d->p2_x, y = d->pointer1_down ? d->p1_y : d->p2_y;
        d->scroll_x = clamp_int(int64_t(d->pinch_scroll_x) + (int64_t(d->pinch_mid_x) - x) * 128 / zoom_x(d));
        d->scroll_y = clamp_int(int64_t(d->pinch_scroll_y) + (int64_t(d->pinch_mid_y) - y) * 128 / zoom_y(d));
    }
}

// Leaves the undo level open on purpose. A sweep over several supertracks adds several actions,
// and the release or the loss of focus closes them as one level.
void toggle_supertrack(zintra_engine* e, int k) {
    undo_action a{};
    a.type = ZINTRA_ACT_SUPERTRACK_MUTE;
    a.p0 = k;
    add_action(e, &a);
}

bool supertracks_on(const zintra_engine* e) { return (zintra_flags(e) & ZINTRA_OPT_SUPERTRACKS) != 0; }

// The pattern slot whose box holds window point (a, b) of the line and
// track axes, from the last slot to the first, or -1.
int hit_test(const timeline_editor_data* d, int a, int b) {
    zintra_engine* e = engine_of(d);
    timeline_view v = timeline_get_view(d);
    // The patterns near the point (a pixel's worth of lines and units
    // around it); the test itself is in pixels.
    const int64_t line = timeline_coord(a, v.L, v.zl, v.scroll_l), unit = timeline_coord(b, v.T, v.zt, v.scroll_t);
    // The margin covers rounding between pixels and timeline units. At zoom 32 a pixel spans 4
    // lines, so 6 are added on each side; at zoom 256 the margin is 2.
    const int64_t ml = 128 / v.zl + 2, mt = 128 / v.zt + 2;
    std::vector<int32_t> near;
    zintra_patterns_in_box(line - ml, line + ml, unit - mt, unit + mt, &near, e);
    for (auto it = near.rbegin(); it != near.rend(); ++it) {
        const int i = *it;
        const zintra_pattern* p = zintra_get_pattern(i, e);
        if (!p) continue;
        const zintra_pattern_info& in = e->infos[i];
        int64_t l0 = timeline_screen(in.x, v.L, v.zl, v.scroll_l);
        int64_t l1 = timeline_screen(int64_t(in.x) + p->lines, v.L, v.zl, v.scroll_l);
        int64_t t0 = timeline_screen(in.y, v.T, v.zt, v.scroll_t);
        int64_t t1 = timeline_screen(int64_t(in.y) + p->height, v.T, v.zt, v.scroll_t);
        // Uses the rounding of timeline_screen and half-open ranges, so of two patterns that meet
        // edge to edge only one claims the shared pixel.
        if (a >= l0 && a < l1 && b >= t0 && b < t1) return i;
    }
    return -1;
}

// The play position under the ruler at a (along the lines), snapped with
// the grid; the song starts at line 0, so nothing left of it is a position.
int ruler_position(const timeline_editor_data* d, int a, const timeline_view& v, int flags) {
    // In vertical mode the caller passes the y coordinate as a, so the same arithmetic serves both
    // layouts.
    int line = timeline_coord(a, v.L, v.zl, v.scroll_l);
    if (snapping(d, flags)) line = timeline_snap_to_grid(line, 0, d);
    return std::max(line, 0);
}

void left_down(timeline_editor_data* d, window_event* ev, int x, int y, window_manager* wm) {
    zintra_engine* e = engine_of(d);
    timeline_view v = timeline_get_view(d);
    int a = v.vertical ? y : x, b = v.vertical ? x : y;
    // The ruler is tested before the patterns because it lies over them. A press in its corner
    // resizes the ruler, and one further along picks a play position.
    if (b < d->ruler_size) {
        if (a < d->corner_size) {
            d->drag_kind = TL_DRAG_RULER_SIZE;
            d->ruler_down = d->ruler_size;
            d->ruler_drag_start = b;
        } else {
            d->drag_kind = TL_DRAG_POSITION;
            // Only remembered here; the engine is moved when the button is released.
            d->new_position = ruler_position(d, a, v, ev->flags);
        }
        // Marks that no drag in the body has begun, so pointer_move neither scrolls nor moves
        // patterns nor draws a rectangle during a ruler gesture.
        d->down_x = TIMELINE_NO_DOWN;
        return;
    }
    int unit = timeline_coord(b, v.T, v.zt, v.scroll_t);
    if (supertracks_on(e) && a < d->supertrack_column && unit >= 0 &&
        unit < TIMELINE_SUPERTRACKS * TIMELINE_SUPERTRACK_UNITS) {
        d->drag_kind = TL_DRAG_SUPERTRACKS;
        // The field holds the ruler size while resizing, and here the number of the supertrack
        // toggled last, so that moving inside it does not toggle it again.
        d->ruler_down = unit / TIMELINE_SUPERTRACK_UNITS;
        toggle_supertrack(e, d->ruler_down);
        d->down_x = TIMELINE_NO_DOWN;
        return;
    }
    timeline_dont_check_cursor(d->main_win);
    d->down_x = x;
    d->down_y = y;
    bool ctrl = (ev->flags & KEYMOD_CTRL) != 0;
    int hit = hit_test(d, a, b);
    if (hit >= 0) {
        d->dragging_patterns = 1;
        e->cur_pattern = hit;
        // While a single pattern is being played, the clicked one is queued to take over.
        if (e->single_pattern.load() >= 0) e->queued_single.store(hit);
        // Pressing a pattern that is already selected keeps the whole group, so the group can be
        // dragged. Pressing an unselected one replaces the selection, unless Ctrl is held.
        if (!(e->infos[hit].flags & ZINTRA_INFO_SELECTED) && !ctrl) clear_selection(e);
        e->infos[hit].flags |= ZINTRA_INFO_SELECTED;
    } else {
        if (!ctrl) clear_selection(e);
        set_pointer_position(d, x, y, ev->flags);
    }
    // Must come after the selection is settled, or the pattern just pressed would be dragged from
    // an old start position.
    save_positions(e);
    pinch_down(d, 0, x, y);
    // Both clicks must have met the same pattern, or both empty space, where each hit is -1. Two
    // quick clicks on different patterns therefore open nothing.
    if ((ev->flags & EVF_DOUBLE_CLICK) && hit == d->last_tap) {
        if (hit < 0)
            timeline_menu_op(d, TL_OP_NEW, TIMELINE_AT_POINTER, 0, wm);
        else
            show_pattern_properties(d->main_win);
    }
    d->last_tap = hit;
}

int pointer_down(timeline_editor_data* d, window_event* ev, window_manager* wm) {
    zintra_engine* e = engine_of(d);
    // The scancode is the pointer's number. Events of a third finger and beyond are consumed
    // without effect.
    if (!e || ev->scancode > 1) return 1;
    int x = ev->x - d->win->screen_x, y = ev->y - d->win->screen_y;
    // Start values for drag_scroll, which works from the press and not from the previous move.
    d->down_scroll_x = d->scroll_x;
    d->down_scroll_y = d->scroll_y;
    if (ev->scancode == 1) {
        // A second finger only starts the two-pointer gesture.
        pinch_down(d, 1, x, y);
        return 1;
    }
    if (ev->key & WM_BUTTON_LEFT) {
        left_down(d, ev, x, y, wm);
    } else if (ev->key & WM_BUTTON_RIGHT) {
        set_pointer_position(d, x, y, ev->flags);
        timeline_win_data* f = frame_of(d);
        if (f) {
            timeline_make_menu(f->win);
            int op = f->menu_text ? popup_menu_run(zintra_get_text(ZT_TIMELINE_MENU), f->menu_text, ev->x, ev->y, wm->c_menu, wm) : -1;
            // The index of the chosen row is used directly as the operation; timeline_make_menu
            // keeps its rows in that order. The pointer mark was set above, so a new pattern lands
            // where the menu was opened.
            if (op >= 0) timeline_menu_op(d, op, TIMELINE_AT_POINTER, 0, wm);
        }
    } else if (ev->key & WM_BUTTON_MIDDLE) {
        set_pointer_position(d, x, y, ev->flags);
        timeline_dont_check_cursor(d->main_win);
        d->down_x = x;
        d->down_y = y;
        d->scroll_dragging = 1;
    } else if (ev->key & WM_WHEEL_UP) {
        d->zoom = clamp_zoom(int64_t(d->zoom) + 16);
        timeline_dont_check_cursor(d->main_win);
    } else if (ev->key & WM_WHEEL_DOWN) {
        // The test keeps the zoom above zero: at 16 the wheel does nothing, at 17 it gives 1.
        if (d->zoom > 16) d->zoom -= 16;
    }
    redraw_main(d);
    return 1;
}

// The content sticks to the pointer. At zoom 64, dragging 10 pixels to the right lowers scroll_x
// by 20.
void drag_scroll(timeline_editor_data* d, int x, int y) {
    d->scroll_x = clamp_int(int64_t(d->down_scroll_x) + (int64_t(d->down_x) - x) * 128 / zoom_x(d));
    d->scroll_y = clamp_int(int64_t(d->down_scroll_y) + (int64_t(d->down_y) - y) * 128 / zoom_y(d));
}

void drag_patterns(timeline_editor_data* d, int x, int y, uint16_t flags) {
    zintra_engine* e = engine_of(d);
    bool vert = d->vertical != 0;
    // da runs along the lines and db across the tracks, whichever way the window shows them. The
    // stored x is therefore a line position in vertical mode too.
    int64_t da = vert ? int64_t(y) - d->down_y : int64_t(x) - d->down_x;
    int64_t db = vert ? int64_t(x) - d->down_x : int64_t(y) - d->down_y;
    int64_t dl = da * 128 / clamp_zoom(d->zoom), dt = db * 128 / track_zoom(d);
    bool snap = snapping(d, flags);
    int n = 0;
    for (int i = e->slot_count - 1; i >= 0; i--) {
        if (!selected(i, e)) continue;
        zintra_pattern_info& in = e->infos[i];
        int nx = clamp_int(in.move_x + dl), ny = clamp_int(in.move_y + dt);
        // Each pattern is snapped by its own position, not by one shared offset. With a grid of 4,
        // starts at 0 and 5 moved by 6 come to 8 and 12, so their distance changes from 5 to 4.
        if (snap) {
            nx = timeline_snap_to_grid(nx, 0, d);
            ny = timeline_snap_to_grid(ny, 1, d);
        }
        // No further than a pattern may lie: its project opens as it was left.
        if (const zintra_pattern* p = zintra_get_pattern(i, e)) nx = zintra_start_in_range(nx, p->lines);
        in.x = nx;
        in.y = ny;
        n++;
    }
    // Reported once, after all positions are written. The count then tells finish_move that there
    // is something to put into an undo action.
    if (n) zintra_patterns_changed(e);
    d->moved_count = n;
}

void rect_select(timeline_editor_data* d, int x, int y) {
    zintra_engine* e = engine_of(d);
    int l0, t0, l1, t1;
    point_to_timeline(d, d->down_x, d->down_y, &l0, &t0);
    point_to_timeline(d, x, y, &l1, &t1);
    // Ordered, so the rectangle can be drawn out from the press in either direction on both axes.
    int64_t left = std::min(l0, l1), right = std::max(l0, l1), upper = std::min(t0, t1), lower = std::max(t0, t1);
    // One bit per slot with eight words to spare: 100 slots give 11 words. The buffer is kept
    // between drags and replaced only when it has become too small.
    uint32_t words = uint32_t(e->slot_count / 32 + 8);
    if (!d->rect_bits || tmem_get_size(d->rect_bits) < words * 4) {
        void* b = tmem_resize(d->rect_bits, words * 4);
        if (!b) return;
        d->rect_bits = static_cast<uint32_t*>(b);
    }
    // Rebuilt on every move, so patterns drop out again when the rectangle shrinks. The selection
    // flags stay untouched until the button is released.
    std::memset(d->rect_bits, 0, tmem_get_size(d->rect_bits));
    d->rect_count = 0;
    for (int i = 0; i < e->slot_count; i++) {
        const zintra_pattern* p = zintra_get_pattern(i, e);
        if (!p) continue;
        const zintra_pattern_info& in = e->infos[i];
        // The whole box has to lie inside. The near edges may touch the rectangle, the far ones
        // may not: 0 with 32 lines needs a right edge of 33 or more.
        if (in.x >= left && in.y >= upper && int64_t(in.x) + p->lines < right && int64_t(in.y) + p->height < lower) {
            d->rect_bits[i / 32] |= 1u << (i % 32);
            d->rect_count++;
        }
    }
    d->rect_dx = x - d->down_x;
    d->rect_dy = y - d->down_y;
}

int pointer_move(timeline_editor_data* d, window_event* ev, window_manager*) {
    zintra_engine* e = engine_of(d);
    if (!e || ev->scancode > 1) return 1;
    int x = ev->x - d->win->screen_x, y = ev->y - d->win->screen_y;
    if (ev->scancode == 0) {
        d->p1_x = x;
        d->p1_y = y;
    } else {
        d->p2_x = x;
        d->p2_y = y;
    }
    // Once two pointers have been down, moves belong to the pinch until both are up, whatever the
    // first press had started.
    if (d->pinch) {
        pinch_move(d);
        // While more moves are queued only the state is brought up to date, and the drawing waits
        // for the last of them.
        if (!(ev->flags & k_more_moves)) redraw_timeline(d);
        return 1;
    }
    if (ev->scancode == 1) return 1;
    timeline_view v = timeline_get_view(d);
    int a = v.vertical ? y : x, b = v.vertical ? x : y;
    if (ev->key & WM_BUTTON_LEFT) {
        switch (d->drag_kind) {
        case TL_DRAG_POSITION: {
            d->new_position = ruler_position(d, a, v, ev->flags);
            break;
        }
        case TL_DRAG_SUPERTRACKS: {
            int unit = timeline_coord(b, v.T, v.zt, v.scroll_t);
            // Toggles on entering another supertrack, not on every move. Sweeping over a track a
            // second time toggles it back.
            if (unit >= 0 && unit < TIMELINE_SUPERTRACKS * TIMELINE_SUPERTRACK_UNITS &&
                unit / TIMELINE_SUPERTRACK_UNITS != d->ruler_down) {
                d->ruler_down = unit / TIMELINE_SUPERTRACK_UNITS;
                toggle_supertrack(e, d->ruler_down);
            }
            break;
        }
        case TL_DRAG_RULER_SIZE: {
            int cs = d->win->wm->control_size;
            // The ruler may grow with the drag but never gets narrower than one control.
            d->ruler_size = clamp_int(std::max<int64_t>(cs, int64_t(d->ruler_down) + b - d->ruler_drag_start));
            break;
        }
        default: break;
        }
        if (d->down_x != TIMELINE_NO_DOWN) {
            if (d->dragging_patterns) {
                // Patterns stay where they are while the song plays. In edit mode the drag then
                // scrolls the view; otherwise it does nothing.
                if (!e->playing.load())
                    drag_patterns(d, x, y, ev->flags);
                else if (d->edit_mode)
                    drag_scroll(d, x, y);
            } else if (d->edit_mode) {
                drag_scroll(d, x, y);
            } else {
                rect_select(d, x, y);
            }
        }
    } else if (d->scroll_dragging && d->down_x != TIMELINE_NO_DOWN) {
        drag_scroll(d, x, y);
    }
    if (!(ev->flags & k_more_moves)) redraw_timeline(d);
    return 1;
}

// The end of a left-button gesture (release or focus loss).
void finish_move(timeline_editor_data* d) {
    timeline_action_move_patterns(d->moved_count, d->main_win);
    // Set back so that the next release, which may follow a plain click, adds no second move
    // action.
    d->moved_count = 0;
    d->dragging_patterns = 0;
}

int pointer_up(timeline_editor_data* d, window_event* ev, window_manager*) {
    zintra_engine* e = engine_of(d);
    if (!e || ev->scancode > 1) return 1;
    if (ev->scancode == 0 && (ev->key & WM_BUTTON_LEFT)) {
        finish_move(d);
        // The play position changes once, on release, and not at each step of the drag.
        if (d->drag_kind == TL_DRAG_POSITION) zintra_set_position(d->new_position, -1, e);
        if (d->drag_kind == TL_DRAG_SUPERTRACKS) undo_next_level(&e->undo);
        d->drag_kind = TL_DRAG_NONE;
        if (d->rect_bits) {
            uint32_t words = tmem_get_size(d->rect_bits) / 4;
            // The bound guards against slots added since the bits were sized. Bits are added to
            // the flags, so a rectangle drawn with Ctrl extends the selection that was kept at the
            // press.
            for (int i = 0; i < e->slot_count && uint32_t(i / 32) < words; i++)
                if ((d->rect_bits[i / 32] >> (i % 32)) & 1) e->infos[i].flags |= ZINTRA_INFO_SELECTED;
            std::memset(d->rect_bits, 0, words * 4);
        }
        d->rect_count = 0;
    }
    pinch_up(d, ev->scancode);
    d->scroll_dragging = 0;
    d->rect_dx = d->rect_dy = 0;
    redraw_timeline(d);
    return 1;
}

// Ends a gesture without a release event. A finished move is still put into the undo store and the
// supertrack level is closed, but a position picked on the ruler is dropped, and so are the
// patterns in the rectangle.
void focus_out(timeline_editor_data* d) {
    zintra_engine* e = engine_of(d);
    if (!e) return;
    finish_move(d);
    if (d->drag_kind == TL_DRAG_SUPERTRACKS) undo_next_level(&e->undo);
    d->drag_kind = TL_DRAG_NONE;
    d->pinch = d->pointer1_down = d->pointer2_down = 0;
    // Noted before the fields are cleared, because only a visible rectangle makes a redraw
    // necessary.
    bool rect = d->rect_dx || d->rect_dy;
    d->rect_dx = d->rect_dy = 0;
    d->rect_count = 0;
    if (d->rect_bits) std::memset(d->rect_bits, 0, tmem_get_size(d->rect_bits));
    if (rect) redraw_timeline(d);
}

int key_down(timeline_editor_data* d, window_event* ev, window_manager* wm) {
    int action = keymap_get_action(nullptr, ZINTRA_KEYMAP_MAIN, ev->key, ev->flags, 0, 0, wm);
    int op = -1;
    switch (action) {
    case KM_NEW: op = TL_OP_NEW; break;
    case KM_SELECT_ALL: op = TL_OP_SELECT_ALL; break;
    case KM_CUT: op = TL_OP_CUT; break;
    case KM_COPY: op = TL_OP_COPY; break;
    case KM_PASTE: op = TL_OP_PASTE; break;
    case KM_DUPLICATE: op = TL_OP_CLONE; break;
    case KM_DETACH: op = TL_OP_DETACH; break;
    case KM_BACKSPACE:
    case KM_DEL: op = TL_OP_DELETE; break;
    // Returning 0 reports the key as not used by the timeline.
    default: return 0;
    }
    timeline_menu_op(d, op, TIMELINE_AT_POINTER, 0, wm);
    return 1;
}

// ------------------------------------------------------------ the frame

int make_button(timeline_win_data* t, window** slot, const char* name, int icon, int k, int right_gap, uint32_t flags,
                window_action_handler action, window_manager* wm) {
    int cs = wm->control_size;
    // The icon and the flags must be set before new_window, since they are kept outside the button
    // and apply to the next one made.
    set_button_icon(icon, t->main_win);
    wm->next.button_flags = flags;
    window* b = new_window(name, t->win->xsize - right_gap - (k + 1) * cs, 0, cs, cs, wm->c_btn, t->win, button_handler, wm);
    // On failure the number is returned unchanged, so the next button takes this place and leaves
    // no hole in the row.
    if (!b) return k;
    // Places are counted from the right edge, and the controller keeps them there when the window
    // is resized. With controls of 20 and a gap of 20, button 1 starts 60 pixels from the right.
    set_window_controller(b, 0, wm, {CTL_FROM_END, right_gap + (k + 1) * cs, CTL_END});
    set_window_controller(b, 1, wm, {0, CTL_END});
    set_window_action_handler(b, action, t->main_win);
    show_window(b);
    *slot = b;
    return k + 1;
}

int frame_init(window* win, timeline_win_data* t, window_manager* wm) {
    t->win = win;
    t->main_win = static_cast<window*>(win->host_data);
    t->zwin = check_zintra_win(t->main_win, "timeline_handler");
    if (!t->zwin) return 0;
    // Registered before the child windows are made, so the frame can be found while they are being
    // set up.
    t->zwin->timeline_frame = t;
    int cs = wm->control_size;
    bool bars = t->zwin->show_sbars[ZINTRA_VIEW_TIMELINE] != 0;
    t->menu_text = static_cast<char*>(tmem_znew(256));
    t->editor_win = new_window("Timeline editor", 0, 0, win->xsize, win->ysize, win->color, win,
                               timeline_editor_handler, wm);
    if (t->editor_win) {
        set_window_controller(t->editor_win, 0, wm, {0, CTL_END});
        set_window_controller(t->editor_win, 1, wm, {0, CTL_END});
        if (bars)
            set_window_controller(t->editor_win, 2, wm, {CTL_FROM_END, cs, CTL_END});
        else
            set_window_controller(t->editor_win, 2, wm, {CTL_PERCENT, 100, CTL_END});
        set_window_controller(t->editor_win, 3, wm, {CTL_PERCENT, 100, CTL_END});
        show_window(t->editor_win);
    }
    if (bars) {
        wm->next.scrollbar_flags = SCROLLBAR_VERTICAL;
        t->vscroll = new_window("V Scroll", win->xsize - cs, 0, cs, std::max(win->ysize - cs, 1), wm->c_scroll, win,
                                scrollbar_handler, wm);
        if (t->vscroll) {
            set_window_controller(t->vscroll, 0, wm, {CTL_FROM_END, cs, CTL_END});
            set_window_controller(t->vscroll, 1, wm, {0, CTL_END});
            set_window_controller(t->vscroll, 2, wm, {CTL_PERCENT, 100, CTL_END});
            set_window_controller(t->vscroll, 3, wm, {CTL_FROM_END, cs, CTL_END});
            set_window_action_handler(t->vscroll, timeline_vscroll_handler, t->main_win);
            show_window(t->vscroll);
        }
        // The flags in wm->next are cleared here, or the horizontal bar would be created with the
        // vertical setting.
        wm->next.scrollbar_flags = 0;
        t->hscroll = new_window("H Scroll", 0, win->ysize - cs, win->xsize, cs, wm->c_scroll, win, scrollbar_handler, wm);
        if (t->hscroll) {
            set_window_controller(t->hscroll, 0, wm, {CTL_PERCENT, 60, CTL_MIN, CTL_FROM_END, 4 * cs, CTL_END});
            set_window_controller(t->hscroll, 1, wm, {CTL_FROM_END, cs, CTL_END});
            set_window_controller(t->hscroll, 2, wm, {CTL_FROM_END, cs, CTL_END});
            set_window_controller(t->hscroll, 3, wm, {CTL_PERCENT, 100, CTL_END});
            set_window_action_handler(t->hscroll, timeline_hscroll_handler, t->main_win);
            show_window(t->hscroll);
        }
    }
    int gap = bars ? cs : 0, k = 0;
    // The editor's data exists once its window has been created, and its edit mode decides which
    // icon the selection button starts with.
    timeline_editor_data* ed = t->editor_win ? static_cast<timeline_editor_data*>(t->editor_win->data) : nullptr;
    if (t->zwin->show_sel_btn[ZINTRA_VIEW_TIMELINE])
        k = make_button(t, &t->sel_btn, "Timeline selection btn", ed && ed->edit_mode ? k_icon_sel_on : k_icon_sel_off,
                        k, gap, BUTTON_NO_FRAME, timeline_selection_btn_handler, wm);
    // The button is needed only when the timeline is not shown together with the modules;
    // timeline_go_to_modules does nothing in the other case.
    if (!t->zwin->show_timeline)
        k = make_button(t, &t->modules_btn, "Go to modules", k_icon_modules, k, gap, BUTTON_NO_FRAME,
                        timeline_go_to_modules_handler, wm);
    k = make_button(t, &t->menu_btn, zintra_get_text(ZT_TIMELINE_MENU), k_icon_menu, k, gap, BUTTON_NO_FRAME,
                    timeline_menu_btn_handler, wm);
    if (wm->zoom_buttons) {
        k = make_button(t, &t->zoom_in_btn, "+", k_icon_zoom_in, k, gap, BUTTON_NO_FRAME | BUTTON_AUTO_REPEAT,
                        timeline_zoom_in_handler, wm);
        make_button(t, &t->zoom_out_btn, "-", k_icon_zoom_out, k, gap, BUTTON_NO_FRAME | BUTTON_AUTO_REPEAT,
                    timeline_zoom_out_handler, wm);
    }
    // Comes after the editor's init, whose defaults would otherwise overwrite the stored settings.
    // When loading fails, those defaults remain.
    if (ed) timeline_state_load(ed, cs);
    return 0;
}

int editor_init(window* win, timeline_editor_data* d, window_manager* wm) {
    d->win = win;
    d->main_win = static_cast<window*>(win->host_data);
    d->zwin = check_zintra_win(d->main_win, "timeline_editor_handler");
    if (!d->zwin) return 0;
    d->zwin->timeline = d;
    int cs = wm->control_size;
    int w = int(cs * 0.11);
    d->line_width = std::max(2, w);
    d->zoom = w >= 2 ? 8 * w + 64 : 80;
    // Looks for the zoom at which 32 lines, zoom / 4 pixels, come closest to the size of a
    // control, and stops when a step brings no gain. For controls of 40 the zoom starts at 96, the
    // first step of 64 gives 160 and an exact match, and 176 is rejected.
    int best = std::abs(d->zoom / 4 - cs);
    for (int step = 0; step < 256; step++) {
        int next = d->zoom + (step == 0 ? 64 : 16);
        int dist = std::abs(next / 4 - cs);
        if (dist >= best) break;
        d->zoom = next;
        best = dist;
    }
    d->yzoom = 128;
    d->edit_mode = get_edit_mode(ZINTRA_VIEW_TIMELINE, 0, d->main_win) == 1 ? 1 : 0;
    d->corner_size = d->ruler_size = d->supertrack_column = cs;
    d->last_tap = -1;
    d->blink = 1;
    d->snap = 1;
    d->down_x = TIMELINE_NO_DOWN;
    // The lower limit of 1 keeps a bad config value from giving a grid of zero, which
    // timeline_snap_to_grid would divide by.
    d->tgrid_scale = std::clamp(tconfig_get_int_value("tgrid_scale", 1, nullptr), 1, 32);
    d->tgrid_scale2 = std::clamp(tconfig_get_int_value("tgrid_scale2", 4, nullptr), 1, 32);
    return 0;
}

// The common way from the main window to the editor. It gives null when the timeline window or its
// editor is absent, and callers then do nothing.
timeline_editor_data* editor_of_main(window* main_win, const char* caller) {
    zintra_win_data* z = check_zintra_win(main_win, caller);
    return z && z->timeline_win ? static_cast<timeline_editor_data*>(z->timeline) : nullptr;
}

}  // namespace

void timeline_reset_scroll(window* main_win) {
    if (timeline_editor_data* d = editor_of_main(main_win, "timeline_reset_scroll")) d->scroll_x = d->scroll_y = 0;
}

void timeline_end_gesture(window* main_win) {
    timeline_editor_data* d = editor_of_main(main_win, "timeline_end_gesture");
    if (!d) return;
    // focus_out leaves the press itself in place, so the two fields below are reset as well.
    // Without that, further moves with the button held would go on scrolling or selecting.
    focus_out(d);
    d->down_x = TIMELINE_NO_DOWN;
    d->scroll_dragging = 0;
}

// ------------------------------------------------------------ coordinates

int64_t timeline_screen(int64_t c, int size, int z, int scroll) {
    // The scroll value is the timeline coordinate shown in the middle of the window, so c equal to
    // scroll gives size / 2.
    int64_t p = int64_t(z) * (c - scroll);
    // floor(p / 128) without shifting a negative value
    int64_t q = p >= 0 ? p / 128 : -((-p + 127) / 128);
    // Rounding down keeps pixel steps even on both sides of the middle. At zoom 64, an offset of
    // -3 gives p = -192 and q = -2, where plain division would give -1.
    return size / 2 + q;
}

// The way back from timeline_screen, exact only up to rounding. With size 400, zoom 64 and scroll
// 100, pixel 250 lies 50 from the middle and gives 200.
int timeline_coord(int a, int size, int z, int scroll) {
    if (z <= 0) z = 1;
    return clamp_int(int64_t(scroll) + (int64_t(a) - size / 2) * 128 / z);
}

int timeline_bar_lines(const zintra_win_data* zwin) {
    const zintra_engine* e = zwin ? zwin->engine : nullptr;
    // Never below 1, since the result goes into pattern lengths. Without an engine a bar counts as
    // 16 lines and a beat as 4.
    return e ? std::max(1, int(e->grid) * int(e->grid2)) : 16;
}

int timeline_beat_lines(const zintra_win_data* zwin) {
    const zintra_engine* e = zwin ? zwin->engine : nullptr;
    return e ? std::max(1, int(e->grid)) : 4;
}

// Gives the root rounded down: 3 and 4 give 5, 1 and 1 give 1. The loops correct the
// floating-point estimate to the largest r whose square does not exceed the sum.
uint64_t timeline_distance(int64_t dx, int64_t dy) {
    using u128 = unsigned __int128;
    u128 v = u128(dx < 0 ? -dx : dx) * u128(dx < 0 ? -dx : dx) + u128(dy < 0 ? -dy : dy) * u128(dy < 0 ? -dy : dy);
    // A close estimate, then exact steps; the squares stay far inside 128 bits.
    u128 r = u128(std::sqrt(static_cast<long double>(v)));
    while (r > 0 && r * r > v) r--;
    while ((r + 1) * (r + 1) <= v) r++;
    return uint64_t(r);
}

// Hides the layout from the rest of the code: L, zl and scroll_l belong to the line axis, T, zt
// and scroll_t to the track axis. In vertical mode the lines run down the window, so sizes and
// scrolls change places while the zooms stay with their axis.
timeline_view timeline_get_view(const timeline_editor_data* d) {
    timeline_view v{};
    v.vertical = d->vertical != 0;
    int xs = d->win ? d->win->xsize : 0, ys = d->win ? d->win->ysize : 0;
    v.L = v.vertical ? ys : xs;
    v.T = v.vertical ? xs : ys;
    v.scroll_l = v.vertical ? d->scroll_y : d->scroll_x;
    v.scroll_t = v.vertical ? d->scroll_x : d->scroll_y;
    v.zl = clamp_zoom(d->zoom);
    v.zt = track_zoom(d);
    return v;
}

int timeline_snap_to_grid(int coord, int axis, const timeline_editor_data* d) {
    int64_t g = 1;
    // Lines snap to whole beats times tgrid_scale, tracks to tgrid_scale2 units.
    if (axis == 0)
        g = int64_t(timeline_beat_lines(d ? d->zwin : nullptr)) * std::max(1, d ? d->tgrid_scale : 1);
    else
        g = std::max(1, d ? d->tgrid_scale2 : 4);
    g = std::max<int64_t>(g, 1);
    int64_t c = coord;
    int64_t r;
    if (c >= 0) {
        r = g * ((c + g / 2) / g);
    } else {
        // e is a multiple of the grid large enough to make the dividend positive, so that division
        // rounds the same way below zero. With a grid of 4, -3 gives e = 4, then 4 * (3 / 4) - 4 =
        // -4, while -2 gives 0, just as 2 gives 4.
        int64_t e = g + g * ((-c) / g);
        r = g * ((c + g / 2 + e) / g) - e;
    }
    return clamp_int(r);
}

// ------------------------------------------------------------ state file

int timeline_state_apply(const uint8_t* b, size_t size, int control_size, timeline_editor_data* d) {
    // A short block is refused before anything is changed, so the settings are taken over together
    // or not at all.
    if (!b || !d || size < TIMELINE_STATE_BYTES) return -1;
    d->snap = b[0] & 1;
    int64_t ruler = int32_t(tbytes_get_le32(b + 1));
    // The ruler is stored in 256ths of a control, so it keeps its proportion when the control size
    // changes: 512 gives 60 pixels with controls of 30. The limits amount to 1 and 128 controls.
    ruler = std::clamp<int64_t>(ruler, 256, 32768);
    d->ruler_size = int32_t(ruler * std::max(control_size, 1) / 256);
    // Another value than 0 or 1 leaves the present layout as it is.
    if (b[5] <= 1) d->vertical = b[5];
    return 0;
}

// Must keep the same layout as timeline_state_apply: snap in byte 0, the ruler in bytes 1 to 4,
// the direction in byte 5. A ruler of 60 with controls of 30 is written as 512.
void timeline_state_bytes(const timeline_editor_data* d, int control_size, uint8_t* out) {
    int64_t cs = std::max(control_size, 1);
    out[0] = d->snap & 1;
    tbytes_put_le32(out + 1, uint32_t(rescale_rounded(d->ruler_size, int(cs), 256)));
    out[5] = uint8_t(d->vertical ? 1 : 0);
}

int timeline_state_load(timeline_editor_data* d, int control_size) {
    int fd = tfs_open(nullptr, TIMELINE_STATE_FILE, "rb");
    if (!fd) return -1;
    uint8_t b[TIMELINE_STATE_BYTES];
    size_t n = tfs_read(b, 1, sizeof b, fd);
    tfs_close(fd);
    // A file that is too short is turned down here through n, so a partial read needs no test of
    // its own.
    return timeline_state_apply(b, n, control_size, d);
}

int timeline_state_save(const timeline_editor_data* d, window_manager* wm) {
    // An exit without saving leaves the stored settings as they were.
    if (!d || !wm || wm->exit_request == WM_EXIT_NO_SAVE) return -1;
    uint8_t b[TIMELINE_STATE_BYTES];
    timeline_state_bytes(d, wm->control_size, b);
    return tfs_save_block_logged(TIMELINE_STATE_FILE, b, sizeof b);
}

// ---------------------------------------------------------------- windows

int timeline_handler(window_event* ev, window_manager* wm) {
    // Asked before the window has any data, so it is answered before the data is looked at.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(timeline_win_data));
    window* win = ev->target;
    auto* t = win ? static_cast<timeline_win_data*>(win->data) : nullptr;
    if (!t) return 0;
    switch (ev->type) {
    case EV_INIT: return frame_init(win, t, wm);
    case EV_CLOSE:
        if (t->editor_win && t->editor_win->data)
            timeline_state_save(static_cast<timeline_editor_data*>(t->editor_win->data), wm);
        tmem_free(t->menu_text);
        t->menu_text = nullptr;
        // Unregisters only itself: if another frame has taken the place meanwhile, its pointers
        // stay. With both cleared, editor_of_main returns null and the operations that use it do
        // nothing.
        if (t->zwin && t->zwin->timeline_frame == t) {
            t->zwin->timeline_frame = nullptr;
            t->zwin->timeline = nullptr;
        }
        return 0;
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE: return 1;
    default: return 0;
    }
}

int timeline_editor_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(timeline_editor_data));
    window* win = ev->target;
    auto* d = win ? static_cast<timeline_editor_data*>(win->data) : nullptr;
    if (!d) return 0;
    if (ev->type == EV_INIT) return editor_init(win, d, wm);
    // Stays unset when init found no program window; the editor then ignores all further events.
    if (!d->zwin) return 0;
    switch (ev->type) {
    case EV_CLOSE:
        tmem_free(d->rect_bits);
        d->rect_bits = nullptr;
        // As in the frame, the pointer is cleared only if it still refers to this editor.
        if (d->zwin->timeline == d) d->zwin->timeline = nullptr;
        return 0;
    case EV_DRAW: return timeline_redraw(d, win);
    case EV_FOCUS_OUT: focus_out(d); return 0;
    case EV_POINTER_DOWN:
    case EV_POINTER2_DOWN: return pointer_down(d, ev, wm);
    case EV_POINTER_MOVE:
    case EV_POINTER2_MOVE: return pointer_move(d, ev, wm);
    case EV_POINTER_UP:
    case EV_POINTER2_UP: return pointer_up(d, ev, wm);
    case EV_KEY_DOWN: return key_down(d, ev, wm);
    default: return 0;
    }
}

timeline_editor_data* timeline_get_editor(window* main_win) { return editor_of_main(main_win, "timeline_get_editor"); }

// ------------------------------------------------------------- operations

int timeline_menu_op(timeline_editor_data* d, int op, int x, int y, window_manager* wm) {
    zintra_engine* e = engine_of(d);
    if (!e || !e->infos) return 0;
    // These operations act on the selection. When it is empty, the pattern under the pointer mark
    // is selected first, so they also work right after a right click.
    switch (op) {
    case TL_OP_DELETE:
    case TL_OP_SAVE:
    case TL_OP_CUT:
    case TL_OP_COPY:
    case TL_OP_CLONE:
    case TL_OP_DETACH:
    case TL_OP_SLICE:
    case TL_OP_MUTE:
    case TL_OP_SOLO: autoselect(d, -1); break;
    default: break;
    }
    switch (op) {
    case TL_OP_NEW: op_new(d, x, y); break;
    case TL_OP_DELETE: timeline_delete_patterns(d, 1); break;
    case TL_OP_LOAD: open_pats_dialog(d, false, wm); break;
    case TL_OP_SAVE:
        if (any_selected(e)) open_pats_dialog(d, true, wm);
        break;
    case TL_OP_SELECT_ALL: op_select_all(e); break;
    case TL_OP_CUT:
        // Deletes only after the clipboard file was written, so a failed save loses no patterns.
        // The user is not asked, unlike with a plain delete.
        if (op_copy(e, wm) == 0) timeline_delete_patterns(d, 0);
        break;
    case TL_OP_COPY: op_copy(e, wm); break;
    case TL_OP_PASTE: load_pats(d->main_win, TIMELINE_CLIPBOARD); break;
    case TL_OP_CLONE: op_slot_list(e, ZINTRA_ACT_CLONE_PATTERNS, false); break;
    case TL_OP_DETACH: op_slot_list(e, ZINTRA_ACT_DETACH_PATTERNS, true); break;
    case TL_OP_SLICE: op_slice(d); break;
    case TL_OP_MUTE: op_info_flags(e, ZINTRA_INFO_MUTED); break;
    case TL_OP_SOLO: op_info_flags(e, ZINTRA_INFO_SOLO); break;
    case TL_OP_UNMUTE_ALL: op_simple(e, ZINTRA_ACT_UNMUTE_ALL_PATTERNS, 0); break;
    case TL_OP_PROPERTIES: show_pattern_properties(d->main_win); break;
    case TL_OP_RESTART: op_simple(e, ZINTRA_ACT_RESTART_POSITION, e->line.load()); break;
    case TL_OP_SYNC: {
        int cur = e->cur_pattern;
        if (has(cur, e)) zintra_set_position(clamp_int(int64_t(e->infos[cur].x) + get_cursor_line(d->main_win)), -1, e);
        break;
    }
    case TL_OP_SUPERTRACKS: op_simple(e, ZINTRA_ACT_TOGGLE_SUPERTRACKS, 0); break;
    case TL_OP_VERTICAL:
        d->vertical = d->vertical ? 0 : 1;
        // The scroll fields belong to the screen axes, so they are exchanged with the layout; the
        // same line and track then stay in the middle of the window.
        std::swap(d->scroll_x, d->scroll_y);
        break;
    case TL_OP_SNAP: d->snap = d->snap ? 0 : 1; break;
    default: return 0;
    }
    redraw_main(d);
    return 1;
}

void execute_timeline_menu_op(int op, window* main_win) {
    timeline_editor_data* d = editor_of_main(main_win, "execute_timeline_menu_op");
    if (d && d->win) timeline_menu_op(d, op, TIMELINE_AT_POINTER, 0, d->win->wm);
}

void timeline_delete_patterns(timeline_editor_data* d, int ask) {
    zintra_engine* e = engine_of(d);
    if (!e || !any_selected(e)) return;
    // Answer 0 is the only one that goes on to delete.
    if (ask && dialog_run(nullptr, zintra_get_text(ZT_DELETE_PATTERNS_ASK), wm_get_text(WT_YES_NO), d->win->wm) != 0) return;
    std::vector<int32_t> list, clones;
    int parents = 0;
    for (int i = 0; i < e->slot_count; i++) {
        // The tag marks slots already listed, so none appears twice. If pattern 2 has the clones 5
        // and 7, and 2 and 5 are selected, 2 brings in both clones and 5 is passed over later,
        // which gives 2, 5, 7 with one parent.
        if (!selected(i, e) || (e->infos[i].flags & TIMELINE_TAG)) continue;
        list.push_back(i);
        e->infos[i].flags |= TIMELINE_TAG;
        // A clone brings nothing else with it; only a pattern that others are cloned from takes
        // them along.
        if (e->infos[i].flags & ZINTRA_INFO_CLONE) continue;
        parents++;
        // Its clones follow it.
        zintra_patterns_clones_of(i, &clones, e);
        for (int32_t j : clones)
            if (!(e->infos[j].flags & TIMELINE_TAG)) {
                list.push_back(j);
                e->infos[j].flags |= TIMELINE_TAG;
            }
    }
    undo_action a{};
    a.type = ZINTRA_ACT_DELETE_PATTERNS;
    a.p0 = int32_t(list.size());
    a.p1 = parents;
    a.p2 = e->cur_pattern;
    a.data = words_block(list);
    if (a.data) {
        add_action(e, &a);
        undo_next_level(&e->undo);
    }
    // Runs even when no block could be allocated, since a remaining tag would hide the pattern
    // from the next delete.
    for (int i = 0; i < e->slot_count; i++) e->infos[i].flags &= ~TIMELINE_TAG;
}

void timeline_action_move_patterns(int count, window* main_win) {
    zintra_win_data* z = check_zintra_win(main_win, "timeline_action_move_patterns");
    // A count of 0 is the normal case for a click without a drag.
    if (!z || !z->engine || count <= 0) return;
    zintra_engine* e = z->engine;
    std::vector<int32_t> w;
    bool moved = false;
    int first = -1;
    for (int i = e->slot_count - 1; i >= 0; i--) {
        if (!selected(i, e)) continue;
        const zintra_pattern_info& in = e->infos[i];
        // Three words per pattern: the slot and its position before the drag. The new position is
        // already in the engine, so two moved patterns give six words and p2 is 2.
        w.push_back(i);
        w.push_back(in.move_x);
        w.push_back(in.move_y);
        if (in.x != in.move_x || in.y != in.move_y) moved = true;
        first = i;
    }
    // A group dragged away and back to its start adds no action.
    if (!moved) return;
    undo_action a{};
    // The action is kept under a pattern that exists: the current one, or
    // else one of the moved patterns.
    create_pat_action(&a, has(e->cur_pattern, e) ? e->cur_pattern : first, ZINTRA_ACT_PAT_POSITION, main_win);
    a.p2 = int32_t(w.size() / 3);
    a.data = words_block(w);
    if (!a.data) return;
    add_action(e, &a);
    undo_next_level(&e->undo);
}

int load_pats(window* main_win, const char* file_name) {
    zintra_win_data* z = check_zintra_win(main_win, "load_pats");
    if (!z || !z->engine || !file_name || !*file_name) return -1;
    int fd = tfs_open(nullptr, file_name, "rb");
    if (!fd) return -1;
    // The file is checked before the selection is cleared, so a missing or empty one leaves the
    // selection alone.
    int64_t size = tfs_get_fd_file_size(fd);
    tfs_close(fd);
    if (size <= 0) return -1;
    zintra_engine* e = z->engine;
    // What is selected after the load is treated as the loaded patterns, so older selections must
    // be gone first or they would be moved as well.
    clear_selection(e);
    int r = load_proj_with_name(file_name, 0, ZINTRA_LOAD_KEEP_NEW_FLAGS | ZINTRA_LOAD_PATTERNS, main_win);
    if (r != 0) return r;
    timeline_editor_data* d = static_cast<timeline_editor_data*>(z->timeline);
    int64_t left = 0, right = 0, top = 0, bottom = 0;
    bool first = true;
    for (int i = 0; i < e->slot_count; i++) {
        if (!selected(i, e)) continue;
        const zintra_pattern* p = zintra_get_pattern(i, e);
        const zintra_pattern_info& in = e->infos[i];
        // The first pattern sets the box instead of widening one that starts at zero, which would
        // wrongly pull in the origin.
        if (first) {
            left = in.x, right = int64_t(in.x) + p->lines, top = in.y, bottom = int64_t(in.y) + p->height;
            first = false;
        } else {
            left = std::min<int64_t>(left, in.x);
            right = std::max<int64_t>(right, int64_t(in.x) + p->lines);
            top = std::min<int64_t>(top, in.y);
            bottom = std::max<int64_t>(bottom, int64_t(in.y) + p->height);
        }
    }
    if (d && right > left) {
        // The song may be playing: the play order follows the move.
        const int64_t dx = d->pointer_x - (left + right) / 2, dy = d->pointer_y - (top + bottom) / 2;
        const std::vector<int32_t> moved = selected_slots(e);
        zintra_move_patterns_playing(moved.data(), int(moved.size()), dx, dy, e);
    }
    // Added last, when the patterns already stand at their final place.
    undo_action a{};
    a.type = ZINTRA_ACT_MERGE;
    a.p0 = -1;
    a.p1 = e->cur_pattern;
    add_action(e, &a);
    undo_next_level(&e->undo);
    return 0;
}

// Called before the user scrolls or zooms by hand. Following is switched off in the engine and in
// the window's own field together, as both keep the setting.
void timeline_dont_check_cursor(window* main_win) {
    zintra_win_data* z = check_zintra_win(main_win, "timeline_dont_check_cursor");
    if (!z) return;
    zintra_set_follow(z->engine, 0);
    z->play_follow = 0;
}

void timeline_go_to_modules(window* main_win) {
    zintra_win_data* z = check_zintra_win(main_win, "timeline_go_to_modules");
    if (!z || z->show_timeline || !z->sound_net_main_win) return;
    window_manager* wm = main_win->wm;
    show_window(z->sound_net_main_win);
    module_ctls_reinit(main_win, 0);
    // The regions are worked out again before drawing, because showing a window changes what is
    // visible of the others.
    recalc_regions(wm);
    if (wm->root) draw_window(wm->root, wm);
}

int timeline_go_to_modules_handler(void* user_data, window*, window_manager*) {
    timeline_go_to_modules(static_cast<window*>(user_data));
    return 0;
}

void timeline_make_menu(window* timeline_window) {
    // The handler is compared first, since the data is cast to this frame's type below.
    if (!timeline_window || timeline_window->handler != timeline_handler || !timeline_window->data) {
        tlog_printf("timeline_make_menu(): wrong window!\n");
        return;
    }
    auto* t = static_cast<timeline_win_data*>(timeline_window->data);
    zintra_engine* e = t->zwin ? t->zwin->engine : nullptr;
    const timeline_editor_data* d =
        t->editor_win ? static_cast<const timeline_editor_data*>(t->editor_win->data) : nullptr;
    if (!t->menu_text) t->menu_text = static_cast<char*>(tmem_znew(256));
    if (!t->menu_text) return;
    // The text is emptied and built anew before each opening, so the ticks match the present
    // settings.
    t->menu_text[0] = 0;
    auto tick = [](bool on) { return on ? MENU_ITEM_BOX_TICKED : MENU_ITEM_BOX; };
    // The rows stand in the order of the TL_OP_ values, because the chosen row number goes to
    // timeline_menu_op unchanged. A new operation needs its row at the same index.
    const struct {
        const char* text;
        int flags;
    } items[TL_OP_COUNT] = {
        {zintra_get_text(ZT_NEW_PATTERN), 0},
        {wm_get_text(WT_DELETE), 0},
        {wm_get_text(WT_LOAD), 0},
        {wm_get_text(WT_SAVE), 0},
        {zintra_get_text(ZT_SELECT_UNSELECT_ALL), MENU_ITEM_HIGHLIGHT},
        {wm_get_text(WT_CUT), MENU_ITEM_HIGHLIGHT},
        {wm_get_text(WT_COPY), MENU_ITEM_HIGHLIGHT},
        {wm_get_text(WT_PASTE), MENU_ITEM_HIGHLIGHT},
        {zintra_get_text(ZT_CLONE), MENU_ITEM_HIGHLIGHT},
        {zintra_get_text(ZT_DETACH), MENU_ITEM_HIGHLIGHT},
        {zintra_get_text(ZT_SLICE), MENU_ITEM_HIGHLIGHT},
        {zintra_get_text(ZT_TOGGLE_MUTE), 0},
        {zintra_get_text(ZT_TOGGLE_SOLO), 0},
        {zintra_get_text(ZT_UNMUTE_ALL), 0},
        {zintra_get_text(ZT_PATTERN_PROPERTIES), 0},
        {zintra_get_text(ZT_SET_RESTART), 0},
        {zintra_get_text(ZT_SYNC_WITH_PAT_EDITOR), 0},
        {zintra_get_text(ZT_SUPERTRACKS), tick(e && supertracks_on(e))},
        {zintra_get_text(ZT_VERTICAL_MODE), tick(d && d->vertical)},
        {zintra_get_text(ZT_SNAP), tick(d && d->snap)},
    };
    // The result is stored back because adding an item may return another block. The first item
    // goes without a leading newline, which would otherwise make an empty row at the top.
    for (int i = 0; i < TL_OP_COUNT; i++)
        t->menu_text = add_menu_item(t->menu_text, items[i].text, items[i].flags | (i == 0 ? MENU_ITEM_NO_NEWLINE : 0));
}

int timeline_autoselect(window* main_win, int slot) {
    timeline_editor_data* d = editor_of_main(main_win, "timeline_autoselect");
    return d && autoselect(d, slot) ? 1 : 0;
}

// Zeroes an undo action, despite the name; no rectangle is involved. Null is accepted.
void timeline_clear_rect(undo_action* p) {
    if (p) std::memset(static_cast<void*>(p), 0, sizeof *p);
}

void timeline_next_pattern(window* main_win, int direction) {
    timeline_editor_data* d = editor_of_main(main_win, "timeline_next_pattern");
    zintra_engine* e = engine_of(d);
    if (!e || direction < 0 || direction > 3) return;
    int cur = e->cur_pattern;
    // Without a valid current pattern the first existing slot becomes current, and the step is
    // then made from there.
    if (!has(cur, e)) {
        cur = -1;
        for (int i = 0; i < e->slot_count && cur < 0; i++)
            if (has(i, e)) cur = i;
        if (cur < 0) return;
        e->cur_pattern = cur;
    }
    const zintra_pattern* cp = zintra_get_pattern(cur, e);
    const zintra_pattern_info ci = e->infos[cur];
    int best = -1;
    // Directions 0 and 1 go to later and earlier lines and first consider only patterns that share
    // track units with the current one. From a pattern at 0, 0 with height 32, one at 64, 0 is
    // therefore preferred to a nearer one at 32, 100.
    if (direction <= 1) {
        int64_t best_d = 0;
        for (int i = 0; i < e->slot_count; i++) {
            const zintra_pattern* p = zintra_get_pattern(i, e);
            if (!p || i == cur) continue;
            const zintra_pattern_info& in = e->infos[i];
            bool overlap = int64_t(in.y) < int64_t(ci.y) + cp->height && int64_t(ci.y) < int64_t(in.y) + p->height;
            bool side = direction == 0 ? in.x > ci.x : in.x < ci.x;
            if (!overlap || !side) continue;
            int64_t dist = std::abs(int64_t(in.x) - ci.x);
            if (best < 0 || dist < best_d) best = i, best_d = dist;
        }
    }
    // Reached for directions 2 and 3, and for 0 and 1 when nothing overlaps. The nearest start
    // point on the wanted side then wins; on a tie the lower slot stays.
    if (best < 0) {
        uint64_t best_d = 0;
        for (int i = 0; i < e->slot_count; i++) {
            if (!has(i, e) || i == cur) continue;
            const zintra_pattern_info& in = e->infos[i];
            bool side = direction == 0   ? in.x > ci.x
                        : direction == 1 ? in.x < ci.x
                        : direction == 2 ? in.y > ci.y
                                         : in.y < ci.y;
            if (!side) continue;
            uint64_t dist = timeline_distance(int64_t(in.x) - ci.x, int64_t(in.y) - ci.y);
            if (best < 0 || dist < best_d) best = i, best_d = dist;
        }
    }
    // With no pattern on that side the current one stays, but it is still scrolled into view
    // below.
    if (best >= 0) e->cur_pattern = cur = best;
    // Scroll the current pattern into view on both axes.
    const zintra_pattern* p = zintra_get_pattern(cur, e);
    const zintra_pattern_info& in = e->infos[cur];
    int m = d->win->wm->control_size;
    timeline_view v = timeline_get_view(d);
    auto into_view = [m](int64_t start, int64_t len, int size, int z, int scroll) {
        int64_t s = timeline_screen(start, size, z, scroll), end = timeline_screen(start + len, size, z, scroll);
        // A pattern that begins before the window, or is too long to fit between the margins, is
        // placed with its start at margin m, so its beginning is always visible.
        if (s < 0 || end - s > int64_t(size) - 2 * m) return clamp_int(start - (int64_t(m) - size / 2) * 128 / z);
        // Puts the end at margin m from the far edge. With size 400, m 40 and zoom 128, a pattern
        // at 500 with 64 lines gives scroll 404, and its end is drawn at 360.
        if (end > size) return clamp_int(start + len - (int64_t(size) - m - size / 2) * 128 / z);
        return scroll;
    };
    int sl = into_view(in.x, p->lines, v.L, v.zl, v.scroll_l);
    int st = into_view(in.y, p->height, v.T, v.zt, v.scroll_t);
    d->scroll_x = v.vertical ? st : sl;
    d->scroll_y = v.vertical ? sl : st;
    draw_window(main_win, main_win->wm);
}

// ------------------------------------------------------ dialog callbacks

int load_pats_fdialog_action_handler(void* user_data, window* win, window_manager*) {
    const char* name = fdialog_get_filename(win);
    // A null or empty name loads nothing.
    if (name && *name) load_pats(static_cast<window*>(user_data), name);
    return 0;
}

int timeline_save_pats(window* main_win, const char* name) {
    zintra_win_data* z = check_zintra_win(main_win, "timeline_save_pats");
    if (!z || !z->engine || !name || !*name) return -1;
    zintra_engine* e = z->engine;
    // Tagged and untagged around the save as in op_copy; the tags come off before the result is
    // shown, also after an error.
    for (int i = 0; i < e->slot_count; i++)
        if (selected(i, e)) e->infos[i].flags |= TIMELINE_TAG;
    int r = zintra_save_proj_to_file(name, ZINTRA_SAVE_SELECTION | ZINTRA_SAVE_COMPACT, e);
    for (int i = 0; i < e->slot_count; i++) e->infos[i].flags &= ~TIMELINE_TAG;
    fdialog_save_done(r, name, zintra_get_text(ZT_CANT_SAVE), main_win->wm);
    return r;
}

int save_pats_fdialog_action_handler(void* user_data, window* win, window_manager*) {
    timeline_save_pats(static_cast<window*>(user_data), fdialog_get_filename(win));
    return 0;
}

int timeline_menu_btn_handler(void* user_data, window* win, window_manager* wm) {
    timeline_editor_data* d = editor_of_main(static_cast<window*>(user_data), "timeline_menu_btn_handler");
    timeline_win_data* f = frame_of(d);
    if (!f || !win) return 0;
    timeline_make_menu(f->win);
    // Opens at the lower edge of the button. A negative result means that no row was chosen.
    int op = popup_menu_run(zintra_get_text(ZT_TIMELINE_MENU), f->menu_text, win->screen_x, win->screen_y + win->ysize, wm->c_menu, wm);
    if (op >= 0) timeline_menu_op(d, op, TIMELINE_AT_POINTER, 0, wm);
    return 0;
}

int timeline_hscroll_handler(void* user_data, window* win, window_manager*) {
    timeline_editor_data* d = editor_of_main(static_cast<window*>(user_data), "timeline_hscroll_handler");
    if (!d) return 0;
    int v = scrollbar_get_value(win);
    // In vertical mode this bar moves across the tracks, so the track minimum min_y is added
    // although the value goes to scroll_x. Following is left on there, since the play position
    // runs along the other axis.
    if (d->vertical) {
        d->scroll_x = clamp_int(int64_t(v) + d->min_y);
    } else {
        timeline_dont_check_cursor(d->main_win);
        d->scroll_x = clamp_int(int64_t(v) + d->min_x);
    }
    if (d->win) draw_window(d->win, d->win->wm);
    return 0;
}

int timeline_vscroll_handler(void* user_data, window* win, window_manager*) {
    timeline_editor_data* d = editor_of_main(static_cast<window*>(user_data), "timeline_vscroll_handler");
    if (!d) return 0;
    int v = scrollbar_get_value(win);
    // The mirror case of the horizontal bar: here the vertical layout scrolls along the lines, so
    // it uses min_x and ends following.
    if (d->vertical) {
        timeline_dont_check_cursor(d->main_win);
        d->scroll_y = clamp_int(int64_t(v) + d->min_x);
    } else {
        d->scroll_y = clamp_int(int64_t(v) + d->min_y);
    }
    if (d->win) draw_window(d->win, d->win->wm);
    return 0;
}

int timeline_zoom_in_handler(void* user_data, window*, window_manager*) {
    timeline_editor_data* d = editor_of_main(static_cast<window*>(user_data), "timeline_zoom_in_handler");
    if (!d) return 0;
    timeline_dont_check_cursor(d->main_win);
    // Steps of 32, twice those of the mouse wheel, and limited at the top by clamp_zoom.
    d->zoom = clamp_zoom(int64_t(d->zoom) + 32);
    redraw_timeline(d);
    return 0;
}

int timeline_zoom_out_handler(void* user_data, window*, window_manager*) {
    timeline_editor_data* d = editor_of_main(static_cast<window*>(user_data), "timeline_zoom_out_handler");
    if (!d) return 0;
    timeline_dont_check_cursor(d->main_win);
    // At 32 or below the button does nothing, which keeps the zoom positive.
    if (d->zoom > 32) d->zoom -= 32;
    redraw_timeline(d);
    return 0;
}

int timeline_selection_btn_handler(void* user_data, window* win, window_manager* wm) {
    timeline_editor_data* d = editor_of_main(static_cast<window*>(user_data), "timeline_selection_btn_handler");
    if (!d) return 0;
    // Decides what a left drag on empty space does: it scrolls in edit mode and draws a selection
    // rectangle otherwise. The value is also handed to set_edit_mode, and editor_init asks for it
    // again when the window is next made.
    d->edit_mode = d->edit_mode ? 0 : 1;
    change_button_icon(win, d->edit_mode ? k_icon_sel_on : k_icon_sel_off, d->main_win);
    set_edit_mode(ZINTRA_VIEW_TIMELINE, 0, d->edit_mode);
    if (win) draw_window(win, wm);
    redraw_timeline(d);
    return 0;
}
