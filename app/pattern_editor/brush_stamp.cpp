// The brush and the pattern: taking a rectangle into the brush, stamping
// the brush into a pattern, the piano strip's brush buttons and the brush
// menu with its file dialogs.
#include <algorithm>
#include <cstring>

#include "app/core/brush.h"
#include "app/module_view/sound_net.h"
#include "app/pattern_editor/draw_tbar.h"
#include "app/pattern_editor/pat_editor.h"
#include "app/pattern_editor/pat_selection.h"
#include "app/pattern_editor/piano.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/controls/dialog.h"
#include "engine/controls/filedlg.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_draw.h"
#include "synth/project/zintra.h"

namespace {

// Copies rectangles of events between patterns and the window's brush. piano_get_brush_from_pat
// fills the brush and, unless quiet, plays it; called with take 0 it ends that state instead.
// piano_draw_on_pat goes the other way, backing up the tracks it reaches before it stamps, and its
// button handler then makes the undo action and redraws. In both directions a mask picks the event
// fields: bits 0 to 4 are note, velocity, module, ctl and effect, bits 5 and 6 the high and low
// bytes of value.
constexpr uint32_t kAllColumns = 0x7F;

// The draw toolbar's columns as event fields ("XXYY" selects both bytes).
uint32_t column_mask(window* main_win) {
    uint32_t m = draw_tbar_get_columns(main_win);
    // Bit 7 is turned into bits 5 and 6 and then dropped: 0x81 becomes 0x61.
    if (m & 0x80) m |= 0x60;
    return m & kAllColumns;
}

void redraw_body(pat_body_data* b) {
    if (b && b->win) draw_window(b->win, b->win->wm);
}

// Stamps; with a body, only tracks whose backup exists are changed.
void stamp(const zintra_brush* brush, zintra_engine* e, int slot, int x, int y, uint32_t mask,
           const pat_body_data* body) {
    zintra_pattern* p = e ? zintra_get_pattern(slot, e) : nullptr;
    if (!brush || !brush->events || !p) return;
    // Clips at the right and bottom edges. A negative x or y is handled in the loops: with x = -2,
    // brush tracks 0 and 1 are skipped and track 2 lands on pattern track 0.
    int w = int(std::min<int64_t>(brush->tracks, int64_t(p->tracks) - x));
    int h = int(std::min<int64_t>(brush->lines, int64_t(p->lines) - y));
    if (w < 1 || h < 1) return;
    int first = zintra_brush_first_module(brush);
    // The keyboard's velocity scale, where 128 leaves velocities unchanged.
    int v = e->kbd ? int(std::min<uint32_t>(e->kbd->velocity_scale, 128)) : 128;
    int generator = std::max(0, e->last_generator);
    for (int l = 0; l < h; l++) {
        int ty = y + l;
        if (ty < 0) continue;
        for (int t = 0; t < w; t++) {
            int tx = x + t;
            if (tx < 0) continue;
            // A track whose backup could not be made stays unchanged, because undo could not
            // restore it.
            if (body && (tx >= PAT_BACKUP_TRACKS || !body->backups[tx])) continue;
            const zintra_pattern_event& s = *brush_event(brush, l, t);
            zintra_pattern_event* dst = zintra_cell(p, ty, tx);
            if (mask & 0x01) dst->note = s.note;
            if (mask & 0x02) {
                if (v == 128) {
                    dst->velocity = s.velocity;
                } else if (s.velocity) {
                    // Scales the real velocity, which is stored plus one: 65 at scale 64 gives 64
                    // * 64 / 128 + 1 = 33.
                    dst->velocity = uint8_t(std::min(v * (int(s.velocity) - 1) / 128, 128) + 1);
                } else {
                    // An event without a velocity plays at full level, so a reduced scale has to
                    // be written out: scale 64 stores 65. This is done only for real notes, when
                    // the note or effect column is stamped too and the effect is not 3.
                    bool note = s.note >= 1 && s.note <= 127;
                    dst->velocity = uint8_t((mask & 0x11) && note && s.effect != 3 ? v + 1 : 0);
                }
            }
            // Swaps the brush's first module for the last used generator, as playback does, so the
            // stamp sounds like the preview.
            if (mask & 0x04) dst->module = int(s.module) - 1 == first ? uint16_t(generator + 1) : s.module;
            if (mask & 0x08) dst->ctl = s.ctl;
            if (mask & 0x10) dst->effect = s.effect;
            // The two bytes are merged separately: stamping only the high byte of 0xABCD over
            // 0x1234 gives 0xAB34.
            if (mask & 0x20) dst->value = uint16_t((dst->value & 0x00FF) | (s.value & 0xFF00));
            if (mask & 0x40) dst->value = uint16_t((dst->value & 0xFF00) | (s.value & 0x00FF));
        }
    }
}

// The mask of the fields set in one cell.
uint32_t cell_fields(int slot, int track, int line, zintra_engine* e) {
    return pat_fields_mask_in_rect(slot, track, line, 1, 1, e);
}

window* main_of(void* user_data) {
    auto* p = static_cast<piano_data*>(user_data);
    return p ? p->main_win : nullptr;
}

}  // namespace

// Stamps without asking for track backups, so a caller that wants undo must keep the old events
// itself.
void zintra_brush_stamp(const zintra_brush* brush, zintra_engine* e, int slot, int x, int y, uint32_t mask) {
    stamp(brush, e, slot, x, y, mask, nullptr);
}

// Takes an area of the pattern as the new brush. A negative x means all tracks of the pattern,
// whatever xsize says; a negative y cuts off the lines above the pattern.
void piano_get_brush_from_pat(window* main_win, int take, int quiet, int slot, int x, int y, int xsize, int ysize,
                              int all_columns) {
    zintra_win_data* d = check_zintra_win(main_win, "piano_get_brush_from_pat");
    if (!d || !d->engine) return;
    zintra_engine* e = d->engine;
    zintra_brush& brush = d->brush;
    pat_body_data* body = pat_body_of(main_win);
    if (!take) {
        // A quiet stop leaves the sound and the flag alone and only removes the highlight.
        if (!quiet) {
            zintra_brush_playstop(&brush, main_win, 0, -1, 0, 0, 0);
            brush.flags &= ~BRUSH_PLAYS;
        }
        if (body) {
            body->brush_hl_track = -1;
            body->brush_hl_line = -1;
        }
        redraw_body(body);
        return;
    }
    zintra_pattern* p = zintra_get_pattern(slot, e);
    if (!p) return;
    int x0 = std::max(x, 0);
    int w = x < 0 ? p->tracks : std::max(xsize, 1);
    int h = std::max(ysize, 1);
    uint32_t used = pat_fields_mask_in_rect(slot, x0, y, w, h, e);
    uint32_t mask = all_columns ? kAllColumns : column_mask(main_win);
    // Nothing to take in the chosen columns: the old brush, its sound and the highlight stay as
    // they are.
    if (!(used & mask)) return;
    // A single line loses its empty tracks at both ends: with data only in tracks 2 and 5 of 8, x0
    // becomes 2 and w becomes 4. Gaps in between stay, which keeps the spacing. At least one track
    // is left.
    if (h == 1 && w > 1) {
        while (w > 1 && !(cell_fields(slot, x0, y, e) & mask)) {
            x0++;
            w--;
        }
        while (w > 1 && !(cell_fields(slot, x0 + w - 1, y, e) & mask)) w--;
    }
    if (!quiet) {
        brush.held_tracks = 0;
        brush.flags |= BRUSH_PLAYS;
        // The old brush has to be stopped before it is overwritten, since playstop reads the notes
        // to release from the brush itself.
        zintra_brush_playstop(&brush, main_win, 0, -1, 0, 0, 0);
    }
    int y0 = y;
    if (y0 < 0) {
        h += y0;
        y0 = 0;
    }
    int x1 = int(std::min<int64_t>(int64_t(x0) + w, p->tracks));
    int y1 = int(std::min<int64_t>(int64_t(y0) + h, p->lines));
    // A brush line holds 32 tracks: a wider area keeps its first 32.
    w = std::min(x1 - x0, BRUSH_LINE_EVENTS);
    h = y1 - y0;
    if (w < 1 || h < 1 || zintra_brush_resize(&brush, w, h) != 0) return;
    // Resizing keeps old events, so whole lines are cleared, including the tracks beyond w.
    std::memset(brush.events, 0, size_t(h) * BRUSH_LINE_BYTES);
    for (int l = 0; l < h; l++)
        for (int t = 0; t < w; t++) {
            zintra_pattern_event* ev = brush_event(&brush, l, t);
            *ev = *zintra_cell(p, y0 + l, x0 + t);
            // Fields outside the mask are dropped here, so they are missing from both the preview
            // and later stamps.
            if (!all_columns) pat_event_clear_fields(ev, mask);
        }
    int module = zintra_brush_first_module(&brush);
    if (module >= 0) {
        sound_net_highlight_module(module, 1, main_win);
        sound_net_select_module(main_win, module, 0, 1);
    }
    // A quiet take fills the brush and selects its module, but plays and highlights nothing.
    if (quiet) {
        piano_redraw_all(main_win);
        return;
    }
    zintra_brush_playstop(&brush, main_win, 1, -1, 0, 0, 0);
    if (body) {
        // Capped at 127 to fit the 8-bit field; -1 stands for a whole line.
        body->brush_hl_track = int8_t(x < 0 ? -1 : std::min(x, 127));
        body->brush_hl_line = y;
    }
    redraw_body(body);
    piano_redraw_all(main_win);
}

// Takes one cell with all its columns, or a whole line when x is negative.
void piano_get_brush_from_pat_copy(window* main_win, int take, int slot, int x, int y) {
    piano_get_brush_from_pat(main_win, take, 0, slot, x, y, 1, 1, 1);
}

void piano_draw_on_pat(window* main_win, int slot, int x, int y, int all_columns) {
    zintra_win_data* d = check_zintra_win(main_win, "piano_draw_on_pat");
    pat_body_data* b = pat_body_of(main_win);
    zintra_pattern* p = d && d->engine ? zintra_get_pattern(slot, d->engine) : nullptr;
    if (!p || !b) return;
    // Every track the stamp reaches keeps its events for the undo step;
    // tracks past the body's backups are left alone.
    int64_t end = std::min<int64_t>({int64_t(x) + d->brush.tracks, p->tracks, PAT_BACKUP_TRACKS});
    for (int64_t t = std::max(x, 0); t < end; t++) {
        // An existing backup is kept: it holds the events from before the first stamp, which a
        // second copy would replace with ones already changed.
        if (b->backups[t]) continue;
        auto* bk = static_cast<zintra_pattern_event*>(
            tmem_new(uint32_t(p->lines) * uint32_t(sizeof(zintra_pattern_event)), "piano_draw_on_pat"));
        if (!bk) continue;
        // The whole track is saved, not just the stamped lines.
        for (int l = 0; l < p->lines; l++) bk[l] = *zintra_cell(p, l, int(t));
        b->backups[t] = bk;
        b->tracks_changed = 1;
    }
    stamp(&d->brush, d->engine, slot, x, y, all_columns ? kAllColumns : column_mask(main_win), b);
}

// ------------------------------------------------------- strip buttons

void piano_play_brush_handler(void* user_data, window*) {
    window* mw = main_of(user_data);
    piano_play_brush(mw, 1);
    piano_redraw_all(mw);
}

void piano_stop_brush_handler(void* user_data, window*) {
    window* mw = main_of(user_data);
    piano_play_brush(mw, 0);
    piano_redraw_all(mw);
}

namespace {

void copy_from_cursor(void* user_data, bool line) {
    window* mw = main_of(user_data);
    int slot = -1, track = 0, l = 0;
    zintra_pattern* p = nullptr;
    get_pat_editor_info(&slot, &p, &track, &l, mw);
    if (!p) return;
    // Track -1 asks for the whole line under the cursor.
    piano_get_brush_from_pat_copy(mw, 1, slot, line ? -1 : track, l);
}

void copy_stop(void* user_data) {
    window* mw = main_of(user_data);
    int slot = -1;
    zintra_pattern* p = nullptr;
    get_pat_editor_info(&slot, &p, nullptr, nullptr, mw);
    // With take 0 the slot is not used, so this also works when the editor shows no pattern.
    piano_get_brush_from_pat_copy(mw, 0, slot, 0, 0);
    piano_redraw_all(mw);
}

}  // namespace

void piano_brush_from_track_handler(void* user_data, window*) { copy_from_cursor(user_data, false); }
void piano_brush_from_line_handler(void* user_data, window*) { copy_from_cursor(user_data, true); }
void piano_copy_evt_stop_handler(void* user_data, window*) { copy_stop(user_data); }
void piano_copy_line_stop_handler(void* user_data, window*) { copy_stop(user_data); }

int piano_draw_on_pat_handler(void* user_data, window*, window_manager*) {
    window* mw = main_of(user_data);
    int slot = -1, track = 0, line = 0;
    zintra_pattern* p = nullptr;
    get_pat_editor_info(&slot, &p, &track, &line, mw);
    if (!p) return 0;
    piano_draw_on_pat(mw, slot, track, line, 1);
    // Must follow the stamp, which makes the backups and marks the tracks as changed.
    make_undo_action_for_changed_tracks(mw, slot);
    redraw_body(pat_body_of(mw));
    return 0;
}

// ----------------------------------------------------------- brush menu

int piano_brush_menu(void* user_data, window* win, window_manager* wm) {
    auto* p = static_cast<piano_data*>(user_data);
    zintra_win_data* d = p ? check_zintra_win(p->main_win, "piano_brush_menu") : nullptr;
    if (!d || !win) return 0;
    window* dlg = nullptr;
    // The result is the chosen menu item: 0 loads, 1 saves and 2 opens the keyboard settings.
    switch (win->result) {
    case 0:
        // The file name is not known yet when this returns; the handler set on the dialog's first
        // child picks it up and gets the main window as its user data.
        dlg = fdialog_open(zintra_get_text(ZT_LOAD_BRUSH), "zinpat", ".zintra_brush_l", nullptr, FDIALOG_OPEN, wm);
        if (dlg && dlg->children_count)
            set_window_action_handler(dlg->children[0], load_brush_fdialog_action_handler, p->main_win);
        break;
    case 1:
        // An empty brush cannot be saved, so no dialog is opened for it.
        if (d->brush.tracks <= 0 || d->brush.lines <= 0) break;
        dlg = fdialog_open(zintra_get_text(ZT_SAVE_BRUSH), "zinpat", ".zintra_brush_s", "brush", 0, wm);
        if (dlg && dlg->children_count)
            set_window_action_handler(dlg->children[0], save_brush_fdialog_action_handler, p->main_win);
        break;
    case 2: open_piano_kbd_settings(p); break;
    default: break;
    }
    return 0;
}

// Loads a brush by name and shows an error dialog on failure, in which case the previous brush
// remains. A null or empty name returns -1 without a dialog.
int zintra_brush_open(window* main_win, const char* name) {
    zintra_win_data* d = check_zintra_win(main_win, "zintra_brush_open");
    if (!d || !name || !*name) return -1;
    const int r = zintra_brush_load_file(&d->brush, name);
    if (r != 0) edialog_open(zintra_get_text(ZT_CANT_LOAD), tfs_get_filename_without_dir(name), main_win->wm);
    piano_redraw_all(main_win);
    return r == 0 ? 0 : -1;
}

int load_brush_fdialog_action_handler(void* user_data, window* win, window_manager*) {
    const char* name = fdialog_get_filename(win);
    // An empty or missing name is ignored.
    if (name && *name) zintra_brush_open(static_cast<window*>(user_data), name);
    return 0;
}

int save_brush_fdialog_action_handler(void* user_data, window* win, window_manager* wm) {
    auto* mw = static_cast<window*>(user_data);
    zintra_win_data* d = check_zintra_win(mw, "save_brush_fdialog_action_handler");
    const char* name = fdialog_get_filename(win);
    if (!d || !name || !*name) return 0;
    // The save result goes on to the dialog code together with the error text.
    fdialog_save_done(zintra_brush_save(&d->brush, name), name, zintra_get_text(ZT_CANT_SAVE), wm);
    piano_redraw_all(mw);
    return 0;
}
