// The pattern body window: initialisation and drawing.  Pointer and key
// input of the same window come with the editor's input code.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/pattern_editor/module_color.h"
#include "app/pattern_editor/draw_tbar.h"
#include "app/pattern_editor/pat_editor.h"
#include "app/pattern_editor/pat_input.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/controls/scrollbar.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

namespace {

uint16_t config_color(const char* key, uint16_t def) {
    // A key that is not set leaves the default in place.
    const char* t = tconfig_get_str_value(key, nullptr, nullptr);
    return t ? color_from_text(t) : def;
}

pat_editor_data* frame_of(const pat_body_data* b) {
    return b->main ? static_cast<pat_editor_data*>(b->main->pat_editor) : nullptr;
}

void init_body(pat_body_data* b, window* win, window_manager* wm) {
    b->win = win;
    // The creator of the window must pass the main window as host data; the engine, the pattern
    // and the scroll bars are all reached through it.
    b->main_win = static_cast<window*>(win->host_data);
    b->main = check_zintra_win(b->main_win, "pat_editor2_handler");
    // From here on pat_body_of and the cursor functions find this body. EV_CLOSE takes the pointer
    // back.
    if (b->main) b->main->pat_body = b;
    // The scroll bars can't be set up yet, since their pages depend on the font and window size;
    // the first draw that finds the frame does it.
    b->setup_pending = 1;
    b->drag_mode = b->main_win && get_edit_mode(ZINTRA_VIEW_PATTERN, 0, b->main_win) == 1 ? 1 : 0;
    // Placeholders until the first draw measures the font. They must not be 0, as positions are
    // divided by them.
    b->char_xsize = 1;
    b->line_ysize = 1;
    // 256 is the normal text size, the value draw_body puts back after drawing; 512 below doubles
    // it.
    b->scale = 256;
    // -1 means none, since 0 is a real track, line or cell.
    b->tool_track = -1;
    b->tool_cell[0] = b->tool_cell[1] = -1;
    b->brush_hl_track = -1;
    b->brush_hl_line = -1;
    pat_body_update_columns(b, 0);
    // Colours come before the next lines, which hand the background to this window and to the
    // frame around it.
    pat_body_load_colors(b, wm);
    win->color = b->c_bg;
    if (pat_editor_data* f = frame_of(b); f && f->win) f->win->color = b->c_bg;
    if (wm->flags & WM_FLAG_TOUCHCONTROL) {
        b->scale = 512;
        // The widths computed above still include the hidden columns; size_grid works them out
        // again at every draw.
        b->add_cols_hidden = 1;
    }
}

// --------------------------------------------------------------- drawing

struct body_draw {
    // Everything below is worked out anew for each draw by update_view and shared by the drawing
    // helpers; the pointers are borrowed, not owned.
    pat_body_data* b;
    zintra_win_data* d;
    window_manager* wm;
    zintra_engine* e;
    zintra_pattern* p;
    int slot;
    // Pixel sizes: character width, line height, track width with its gap, and the width of the
    // line-number column, 0 when that is left out.
    int cw, lh, tw, lnw;
    int first, nvis;  // first visible track, visible tracks
    int centre, rows, top;  // centre line, rows, line of row 0
    int cursor_line;
};

void text_at(const char* s, int x, int y, uint16_t color, int opacity, window_manager* wm) {
    wm->draw_color = color;
    wm->opacity = uint8_t(std::clamp(opacity, 0, 255));
    draw_string(s, x, y, wm);
    // Opacity is state of the window manager and stays set for whatever is drawn next, so the
    // helpers put it back to full.
    wm->opacity = 255;
}

void glyphs_at(uint32_t g1, uint32_t g2, int x, int y, int cw, uint16_t color, int opacity, window_manager* wm) {
    wm->draw_color = color;
    wm->opacity = uint8_t(std::clamp(opacity, 0, 255));
    draw_char(g1, x, y, wm);
    draw_char(g2, x + cw, y, wm);
    wm->opacity = 255;
}

void box_at(int x, int y, int w, int h, uint16_t color, int opacity, window_manager* wm) {
    // Empty or invisible boxes are dropped here, so callers can pass computed sizes, such as a
    // level bar of width 0, without testing them.
    if (w <= 0 || h <= 0 || opacity <= 0) return;
    wm->opacity = uint8_t(std::min(opacity, 255));
    draw_box(x, y, w, h, color, wm);
    wm->opacity = 255;
}

// Vertical fade of a colour over h rows from y: opaque at the top when
// `down`, else at the bottom.
void fade_at(int y, int w, int h, uint16_t color, bool down, window_manager* wm) {
    for (int i = 0; i < h; i++) {
        int k = down ? i : h - 1 - i;
        // Each row loses an equal share: for h = 4 going down the opacities are 255, 191, 127 and
        // 63. With h = 0 the loop does not run, so the division is never reached.
        box_at(0, y + i, w, 1, color, 255 * (h - k) / h, wm);
    }
}

int col_x(const pat_body_data* b, int field) {
    int c = 0;
    // Hidden columns have width 0 and add nothing, so later columns close up.
    for (int f = 0; f < field && f < PAT_COLUMNS; f++) c += b->col_xsize[f];
    return c * b->char_xsize;
}

int module_count(const zintra_engine* e) { return e && e->net ? int(e->net->slot_count) : 0; }

uint16_t module_color(body_draw& g, int module) { return get_module_color(module, g.b->main_win); }

// Fraction 0..1 (in 1/4096) of a cell's value in the levels tool's column.
int level_fraction(const zintra_pattern_event* ev, int column, int modules) {
    // Scales the value so that 4096 is a full bar; fields without a case of their own have 255 as
    // their maximum.
    int64_t v = pat_event_get_field(ev, column), m = 255;
    switch (column) {
    case PAT_FIELD_NOTE: m = 127; break;
    // Velocity is stored plus one: 65 means 64 of 128 and gives 2048, half a bar. An empty field
    // becomes -1 and is clamped to 0.
    case PAT_FIELD_VEL: v -= 1; m = 128; break;
    case PAT_FIELD_MOD: m = modules; break;
    case PAT_FIELD_XXYY: m = 0x8000; break;
    default: break;
    }
    // Without modules the maximum is 0 and can't be divided by.
    if (m <= 0) return 0;
    return int(std::clamp<int64_t>(v * 4096 / m, 0, 4096));
}

// The weight of the effect colour over the row in the dashes of an empty
// field.
constexpr int kEmptyWeight = 156;

// Draws one cell in the fixed column order. Here rc is the colour of the row behind it and tc the
// text colour carried down from the track's last module, already faded by the note opacity.
void draw_cell(body_draw& g, const zintra_pattern_event* ev, int x, int y, uint16_t rc, uint16_t tc, bool sounding,
               int level_column) {
    pat_body_data* b = g.b;
    window_manager* wm = g.wm;
    int cw = g.cw;
    char s[300];
    static constexpr char kLetters[] = "CcDdEFfGgAaB";
    // Note.
    int n = ev->note;
    if (n == 0) {
        // An empty note under one that still sounds gets its own glyphs, so a held note can be
        // followed down the track.
        if (sounding) glyphs_at(0x10, 0x10, x, y, cw, blend_colors(tc, rc, 128), 255, wm);
        // An empty note is as faint as an empty effect (at the note opacity).
        else glyphs_at(0x1B, 0x1B, x, y, cw, blend_colors(rc, b->c_eff, kEmptyWeight * b->note_opacity / 255), 255, wm);
    } else if (n <= 127) {
        // Notes start at 1 and lower-case letters are the sharps: 61 gives "C5". The octave is
        // hexadecimal to stay one character wide: 127 gives "fA".
        std::snprintf(s, sizeof s, "%c%X", kLetters[(n - 1) % 12], (n - 1) / 12);
        text_at(s, x, y, tc, 255, wm);
    } else if (n == ZINTRA_NOTE_OFF) {
        glyphs_at(0x19, 0x1A, x, y, cw, tc, 255, wm);
    } else if (n == ZINTRA_NOTE_PITCH) {
        text_at("SP", x, y, tc, 255, wm);
    } else if (n == ZINTRA_NOTE_LEFT) {
        glyphs_at(0x13, 0x13, x, y, cw, tc, 255, wm);
    } else if (n == ZINTRA_NOTE_CLEAN_MODULE) {
        text_at("XX", x, y, tc, 255, wm);
    }
    // Velocity.
    if (ev->velocity) {
        // Stored plus one, so that 0 can mean empty: 1 shows as 00 and 129 as 80. The colour moves
        // from c_vel_low towards the text colour as the velocity rises.
        std::snprintf(s, sizeof s, "%02X", ev->velocity - 1);
        uint16_t c = ev->velocity == 1 ? b->c_vel_low : blend_colors(b->c_vel_low, tc, ev->velocity - 1);
        text_at(s, x + col_x(b, PAT_FIELD_VEL), y, c, 255, wm);
    }
    // Module.
    if (ev->module) {
        // Also stored plus one, and padded to the column: 16 shows as 0F in two digits.
        std::snprintf(s, sizeof s, "%0*X", int(b->col_xsize[PAT_FIELD_MOD]), ev->module - 1);
        text_at(s, x + col_x(b, PAT_FIELD_MOD), y, tc, 255, wm);
    }
    // Controller and effect count as one word: when either is set both are written out, so effect
    // 05 alone shows as 0005.
    bool word = ev->ctl || ev->effect;
    if (b->col_xsize[PAT_FIELD_CTL]) {
        int cx = x + col_x(b, PAT_FIELD_CTL);
        if (word) {
            std::snprintf(s, sizeof s, "%02X", ev->ctl);
            text_at(s, cx, y, b->c_ctl, 255, wm);
        } else {
            glyphs_at(0x1B, 0x1B, cx, y, cw, zintra_color_average(rc, b->c_ctl), 255, wm);
        }
    }
    if (b->col_xsize[PAT_FIELD_EFF]) {
        int cx = x + col_x(b, PAT_FIELD_EFF);
        if (word) {
            std::snprintf(s, sizeof s, "%02X", ev->effect);
            text_at(s, cx, y, b->c_eff, 255, wm);
        } else {
            glyphs_at(0x1B, 0x1B, cx, y, cw, blend_colors(rc, b->c_eff, kEmptyWeight), 255, wm);
        }
    }
    // The value is written as four digits across both columns. A value of 0 leaves them blank,
    // even beside an effect.
    if (b->col_xsize[PAT_FIELD_XX] && b->col_xsize[PAT_FIELD_YY] && ev->value) {
        std::snprintf(s, sizeof s, "%04X", ev->value);
        text_at(s, x + col_x(b, PAT_FIELD_XX), y, b->c_val, 255, wm);
    }
    if (level_column >= 0) {
        int f = level_fraction(ev, level_column, module_count(g.e));
        // The bar lies over the whole cell whichever column it measures: 14 characters of 8 pixels
        // at 2048 give 56 of 112 pixels.
        box_at(x, y, int(int64_t(b->chars_per_track) * cw * f / 4096), g.lh, b->c_level, 210, wm);
    }
}

// Setting up the bars and the line-number column; false without a pattern.
void size_grid(body_draw& g) {
    pat_body_data* b = g.b;
    window_manager* wm = g.wm;
    // Measured at the text scale in force, so update_view has to set the scale before it calls
    // this.
    b->char_xsize = std::max(1, char_x_size(0x10, wm));
    // Repeated at every draw, because the module count and the hidden columns can change between
    // draws.
    pat_body_update_columns(b, module_count(g.e));
    b->line_ysize = std::max(1, char_y_size(wm));
    g.cw = b->char_xsize;
    g.lh = b->line_ysize;
    g.tw = b->track_xsize;
}

int linenum_width(body_draw& g) {
    zintra_win_data* d = g.d;
    // The width follows the largest number shown, so that all rows line up: 128 lines without an
    // offset end at 127, three digits plus one blank cell.
    int last = d->linenum_offset + g.p->lines - 1;
    int digits = d->linenum_hex ? hex_digits_count(uint32_t(std::max(0, last))) : dec_digits_count(last);
    int sw = g.wm->screen_xsize;
    // Narrow screens give the room to the tracks; enlarged text does so at a higher limit.
    if (sw < 230 || (sw < 321 && g.b->scale > 256)) return 0;
    return g.cw * (digits + 1);
}

void set_bars(body_draw& g, pat_editor_data* f, int vvalue, int hvalue) {
    if (!f) return;
    window* w = g.b->win;
    int page_v = w->ysize / g.lh;
    int page_h = (w->xsize - g.lnw) / std::max(1, g.tw);
    // The last useful first track is the one from which the remaining tracks just fit. With 16
    // tracks of 120 pixels, a window of 632 and numbers of 32, it is 16 - 600 / 120 = 11. It is 0
    // when all of them fit.
    int hmax = std::max(0, g.p->tracks + (g.lnw - w->xsize) / std::max(1, g.tw));
    if (f->vbar && f->vbar->data) scrollbar_set_params(f->vbar, vvalue, std::max(0, g.p->lines - 1), page_v, 1);
    if (f->hbar && f->hbar->data) {
        scrollbar_set_params(f->hbar, hvalue, hmax, page_h, 1);
        bool hide = page_h >= g.p->tracks;
        bool hidden = f->hbar->flags & WIN_HIDDEN;
        // The bar vanishes when every track fits. Window regions depend on what is visible, so
        // they are recalculated, but only when the state really changes, as this runs at every
        // draw.
        if (hide != hidden) {
            if (hide) f->hbar->flags |= WIN_HIDDEN;
            else f->hbar->flags &= uint16_t(~WIN_HIDDEN);
            recalc_regions(g.wm);
        }
    }
}

// Expects a cursor inside a field: the caller skips the hint when the field has width 0. The
// highlighted strip marks that field's column over the full height.
void draw_hint(body_draw& g, int cursor_row_y) {
    pat_body_data* b = g.b;
    window_manager* wm = g.wm;
    zintra_pattern_event* ev = zintra_cell(g.p, std::clamp(g.cursor_line, 0, g.p->lines - 1), b->cursor_track);
    pat_field_pos fp = pat_body_field(b, b->cursor_char);
    int fx = g.lnw + (b->cursor_track - g.first) * g.tw + fp.first * g.cw;
    box_at(fx, 0, fp.width * g.cw, b->win->ysize, wm->c_3, 28, wm);
    char t[256];
    t[0] = 0;
    // Module numbers in events start at 1, with 0 for none, hence the minus one.
    tembra_module* m = ev->module && g.e->net ? tembra_get_module(ev->module - 1, g.e->net) : nullptr;
    bool one = pat_event_one_param(ev);
    switch (fp.field) {
    case PAT_FIELD_NOTE:
        std::snprintf(t, sizeof t, "%s", zintra_get_text(fp.digit ? ZT_HINT_OCTAVE : ZT_HINT_NOTE));
        break;
    case PAT_FIELD_VEL: std::snprintf(t, sizeof t, "%s", zintra_get_text(ZT_HINT_VELOCITY)); break;
    case PAT_FIELD_MOD:
        std::snprintf(t, sizeof t, "%s%s%s", zintra_get_text(ZT_HINT_MODULE), m ? " " : "", m ? m->name : "");
        break;
    case PAT_FIELD_CTL: {
        int cc = ev->ctl;
        // Controllers also count from 1, so number 1 is ctls[0]. A name from the module wins;
        // otherwise numbers above 127 are shown as MIDI controllers less 128, so 135 gives "MIDI
        // 7".
        if (m && cc >= 1 && uint32_t(cc) <= m->ctl_count && m->ctls[cc - 1].name)
            std::snprintf(t, sizeof t, "%s %s", zintra_get_text(ZT_HINT_CONTROLLER), m->ctls[cc - 1].name);
        else if (cc > 127)
            std::snprintf(t, sizeof t, "%s MIDI %X", zintra_get_text(ZT_HINT_CONTROLLER), cc - 128);
        else std::snprintf(t, sizeof t, "%s", zintra_get_text(ZT_HINT_CONTROLLER));
        break;
    }
    case PAT_FIELD_EFF: {
        const char* name = pat_effect_name(ev->effect);
        int n = std::snprintf(t, sizeof t, "%s%s%s", zintra_get_text(ZT_HINT_EFFECT), name ? " " : "", name ? name : "");
        // The delay is counted in 32nds of a line: 0x50 gives 16 * 100 / 32 = 50%. snprintf
        // returns the length it would have needed, so n is checked before it serves as an offset
        // into the buffer.
        if (ev->effect >= 0x40 && ev->effect <= 0x5F && n > 0 && size_t(n) < sizeof t)
            std::snprintf(t + n, sizeof t - size_t(n), " %d%%", (ev->effect - 64) * 100 / 32);
        break;
    }
    default: {
        unsigned id = ev->ctl ? ZT_CONTROLLER_VALUE : (ev->effect >= 1 && ev->effect <= 63 ? ZT_HINT_EFFECT_PARAM : ZT_HINT_PARAMETER);
        // When XX and YY form one parameter the hint shows the whole 16-bit value, else just the
        // byte under the cursor.
        int v = one ? ev->value : pat_event_get_field(ev, fp.field);
        // Up to 9 the decimal number would read the same as the hex digits in the grid, so it is
        // left out.
        if (v > 9) std::snprintf(t, sizeof t, "%s:%d", zintra_get_text(id), v);
        else std::snprintf(t, sizeof t, "%s", zintra_get_text(id));
        break;
    }
    }
    // Keeps the hint clear of the left edge, where the corner button's shade is drawn.
    int hx = std::max(fx, wm->control_size);
    if (b->drag_mode & 1) {
        // In this mode the hint goes on the row above the cursor with a box behind it to cover the
        // notes; otherwise it stands just below the header row.
        int hy = cursor_row_y - g.lh;
        box_at(hx, hy, string_x_size(t, wm), g.lh, wm->c_1, 160, wm);
        text_at(t, hx, hy, b->c_text, 255, wm);
    } else {
        text_at(t, hx, g.lh, b->c_text, 255, wm);
    }
}

void draw_header(body_draw& g, int cursor_field) {
    pat_body_data* b = g.b;
    window_manager* wm = g.wm;
    int w = b->win->xsize, h = b->win->ysize;
    // The header is laid half transparent over rows already drawn, so it has to come after them.
    box_at(0, 0, w, g.lh, b->c_bg, 180, wm);
    int fh = std::max(wm->control_size / 2, g.lh);
    fade_at(g.lh, w, fh, wm->c_1, true, wm);
    fade_at(h - fh, w, fh, wm->c_1, false, wm);
    static constexpr char kLetters[] = "NVMCEXY";
    char s[16];
    for (int k = 0; k < g.nvis; k++) {
        int t = g.first + k;
        int x = g.lnw + k * g.tw;
        if (t == b->cursor_track) {
            int cx = x;
            for (int f = 0; f < PAT_COLUMNS; f++) {
                // A parameter that spans XX and YY lights both letters when the cursor is in
                // either. The line is tested before the cell is read.
                bool cur = f == cursor_field || (cursor_field >= PAT_FIELD_XX && f >= PAT_FIELD_XX && g.cursor_line >= 0 &&
                                                 pat_event_one_param(zintra_cell(g.p, g.cursor_line, t)));
                // The letter is repeated for each character of its column, so the heading starts
                // "NNVVMM"; a hidden column writes nothing.
                for (int i = 0; i < b->col_xsize[f]; i++, cx += g.cw) {
                    char l[2] = {kLetters[f], 0};
                    text_at(l, cx, 0, cur ? wm->c_3 : wm->c_2, cur ? 255 : 160, wm);
                }
            }
        } else {
            std::snprintf(s, sizeof s, g.d->tracknum_hex ? "%X" : "%d", t);
            text_at(s, x, 0, wm->c_2, 255, wm);
        }
        // Half a character to the left of the track, which puts the dividing line in the middle of
        // the gap cell.
        box_at(x - g.cw / 2, 0, 1, h, b->c_text, 128, wm);
    }
}

// Brings the editor's view state to the current pattern before a draw: the
// text scale and grid sizes, the frame's scroll bars on the first drawing,
// the centre line, the first visible track that keeps the cursor in view.
// Fills the drawing context; false when there is no pattern to draw.
bool update_view(pat_body_data* b, window_manager* wm, body_draw& g) {
    window* win = b->win;
    zintra_win_data* d = b->main;
    b->scale = pat_clamp_scale(b->scale);
    // Set before size_grid measures the font. It stays in force for all drawing of the body until
    // draw_body resets it.
    wm->text_scale = b->scale;
    g.b = b;
    g.d = d;
    g.wm = wm;
    g.e = d ? d->engine : nullptr;
    size_grid(g);
    pat_editor_data* f = frame_of(b);
    g.slot = g.e ? g.e->cur_pattern : -1;
    g.p = g.e && g.slot >= 0 && g.slot < g.e->slot_count ? zintra_get_pattern(g.slot, g.e) : nullptr;
    // A slot without pattern data is treated like no pattern at all.
    if (g.p && !g.p->data) g.p = nullptr;
    // Without a frame the flag stays set and the setup is tried again at the next draw.
    if (b->setup_pending && f) {
        if (!g.p) {
            if (f->vbar && f->vbar->data) scrollbar_set_params(f->vbar, 0, 64, 64, 1);
            if (f->hbar && f->hbar->data) scrollbar_set_params(f->hbar, 0, 64, 64, 1);
        } else {
            // set_bars needs the width of the number column, which is otherwise worked out only
            // further down.
            g.lnw = linenum_width(g);
            // A cursor placed before the first drawing (a project loaded at
            // start) keeps its line and first track.
            int line = std::clamp(pat_cursor_line(b->main_win), 0, g.p->lines - 1);
            int first = std::clamp(pat_first_track(b->main_win), 0, std::max(0, g.p->tracks - 1));
            set_bars(g, f, line, first);
        }
        b->setup_pending = 0;
    }
    // Also covers a missing main window record or engine, as both leave g.p null. Below this line
    // d and e can be used without a test.
    if (!g.p || g.p->tracks <= 0 || g.p->lines <= 0) return false;
    zintra_pattern* p = g.p;
    g.lnw = linenum_width(g);
    b->linenum_xsize = g.lnw;
    // Centre line and first track.
    g.centre = pat_cursor_line(b->main_win);
    if (g.centre >= p->lines || g.centre < 0) g.centre = 0;
    g.first = pat_first_track(b->main_win);
    if (g.first >= p->tracks || g.first < 0) g.first = 0;
    if (!d->edit_state && g.e->playing.load() && g.e->single_pattern.load() == g.slot)
        g.centre = std::clamp(d->play_line - g.e->infos[g.slot].x, 0, p->lines - 1);
    // Horizontal follow.
    if (b->cursor_track >= p->tracks || b->cursor_track < 0) {
        b->cursor_track = 0;
        b->cursor_char = 0;
        b->bring_cursor_into_view = 1;
    }
    if (b->bring_cursor_into_view) {
        // Left of the grid, the cursor's track becomes the first one. On the right the view moves
        // track by track: with a window of 400, numbers of 32, tracks of 120 and characters of 8,
        // track 5 starts at 632 and passes 512 to 392, its first character just fitting, with
        // first = 2. One draw moves at most 16 tracks.
        int x = g.lnw + (b->cursor_track - g.first) * g.tw + b->cursor_char * g.cw;
        if (x < g.lnw) {
            g.first = b->cursor_track;
        } else {
            for (int i = 0; i < 16 && x > win->xsize - g.cw && g.first < p->tracks - 1; i++) {
                g.first++;
                x -= g.tw;
            }
        }
        b->bring_cursor_into_view = 0;
    }
    // Writes the results back to the bars. As the vertical bar is the cursor line, following
    // playback moves the cursor along.
    set_bars(g, f, g.centre, g.first);
    g.cursor_line = g.centre;
    g.rows = win->ysize / g.lh;
    g.top = g.centre - g.rows / 2;
    // Rounded up so that a track cut off by the right edge is drawn too: 368 pixels with tracks of
    // 120 give 4.
    g.nvis = std::clamp((win->xsize - g.lnw + g.tw - 1) / std::max(1, g.tw), 0, p->tracks - g.first);
    return true;
}

// Draws the pattern of a context that update_view filled.
void draw_pattern(body_draw& g) {
    // Paints from back to front: rows and cells, the cursor bar, the selection, the brush mark,
    // then header and hints. Moving a step changes what covers what.
    pat_body_data* b = g.b;
    zintra_win_data* d = g.d;
    window_manager* wm = g.wm;
    window* win = b->win;
    zintra_pattern* p = g.p;
    pat_editor_data* f = frame_of(b);
    draw_box(0, 0, win->xsize, win->ysize, b->c_bg, wm);

    // Sounding notes and last module colours of the visible tracks, from the
    // lines above the first drawn one.  Only tracks 0..31 have a sounding bit.
    std::vector<uint16_t> last(size_t(g.nvis), b->c_text);
    uint32_t sounding = 0;
    auto set_sounding = [&](int t, bool on) {
        // The set is a 32-bit mask, and shifting by 32 or more is undefined in C++, so higher
        // tracks are left out.
        if (t < 0 || t >= PAT_BACKUP_TRACKS) return;
        if (on) sounding |= 1u << t;
        else sounding &= ~(1u << t);
    };
    int first_drawn = std::clamp(g.top, 0, p->lines);
    // Sound and module colour carry down the track, so the first visible row depends on all lines
    // above it. The scan therefore grows with the scroll position.
    for (int line = 0; line < first_drawn; line++)
        for (int k = 0; k < g.nvis; k++) {
            const zintra_pattern_event* ev = zintra_cell(p, line, g.first + k);
            if ((ev->note >= 1 && ev->note <= 127) || ev->note == ZINTRA_NOTE_PITCH) set_sounding(g.first + k, true);
            else if (ev->note == ZINTRA_NOTE_OFF) set_sounding(g.first + k, false);
            if (ev->module) last[size_t(k)] = module_color(g, ev->module - 1);
        }

    // -1 means no level bars; only the two levels tools ask the toolbar for a column.
    int level_column = -1;
    if (d->draw_mode == DRAW_TOOL_LEVELS || d->draw_mode == DRAW_TOOL_LEVELS2) level_column = draw_tbar_get_column(b->main_win);
    // A grid of 0 counts as 4, which also keeps the remainders below from dividing by 0. With both
    // at 4 a bar is 16 lines.
    int grid = g.e->grid ? g.e->grid : 4;
    int bar = grid * (g.e->grid2 ? g.e->grid2 : 4);
    int tracks_w = g.lnw + (p->tracks - g.first) * g.tw;
    int cursor_row_y = -1;
    int play_line_in = d->play_line - g.e->infos[g.slot].x;
    // One row more than fits, to fill the part of a row left at the bottom.
    for (int j = 0; j <= g.rows; j++) {
        int line = g.top + j;
        if (line < 0) continue;
        if (line >= p->lines) break;
        int y = j * g.lh;
        uint16_t rc = b->c_bg;
        bool bar_line = line % bar == 0;
        if (line % grid == 0) rc = blend_colors(b->c_bg, b->c_text, 16);
        if (bar_line) rc = blend_colors(rc, b->c_text, 32);
        if (rc != b->c_bg) draw_box(0, y, tracks_w, g.lh, rc, wm);
        if (g.lnw) {
            int last_num = d->linenum_offset + p->lines - 1;
            // Counted as in linenum_width, so the padded number always fits the column reserved
            // for it.
            int digits = d->linenum_hex ? hex_digits_count(uint32_t(std::max(0, last_num))) : dec_digits_count(last_num);
            char s[24];
            std::snprintf(s, sizeof s, d->linenum_hex ? "%0*X" : "%0*d", digits, line + d->linenum_offset);
            uint16_t c = zintra_color_average(rc, b->c_ln);
            // Three strengths: every second bar in full colour, the other bars a quarter faded,
            // all other lines mixed half with the row. With a bar of 16 that is 32, 16 and 17.
            if (line % (2 * bar) == 0) c = b->c_ln;
            else if (bar_line) c = blend_colors(b->c_ln, rc, 64);
            text_at(s, 0, y, c, 255, wm);
        }
        for (int k = 0; k < g.nvis; k++) {
            int t = g.first + k;
            const zintra_pattern_event* ev = zintra_cell(p, line, t);
            uint16_t tc = last[size_t(k)];
            // A new module recolours its own cell and the following cells of the track that name
            // none.
            if (ev->module) tc = last[size_t(k)] = module_color(g, ev->module - 1);
            // Only the copy is faded; the stored colour stays whole, so the fading does not build
            // up from row to row.
            if (b->note_opacity == 0) tc = rc;
            else if (b->note_opacity < 255) tc = blend_colors(rc, tc, b->note_opacity);
            bool sound = t < PAT_BACKUP_TRACKS && (sounding >> t) & 1;
            draw_cell(g, ev, g.lnw + k * g.tw, y, rc, tc, sound, level_column);
            // Updated after the cell is drawn, so the change shows from the next row on.
            if ((ev->note >= 1 && ev->note <= 127) || ev->note == ZINTRA_NOTE_PITCH) set_sounding(t, true);
            else if (ev->note == ZINTRA_NOTE_OFF) set_sounding(t, false);
        }
        if (line == g.cursor_line) {
            cursor_row_y = y;
            int cx = g.lnw + (b->cursor_track - g.first) * g.tw + b->cursor_char * g.cw;
            // On the first character the cursor covers both characters of the note; elsewhere it
            // is one character wide.
            box_at(cx, y, b->cursor_char == 0 ? 2 * g.cw : g.cw, g.lh, b->c_cursor, d->edit_state ? 80 : 64, wm);
        }
        // Compared without clamping, so the marks appear only when the play position is really
        // inside this pattern.
        if (line == play_line_in) {
            for (int k = 0; k < g.nvis; k++)
                box_at(g.lnw + k * g.tw - g.cw / 2 - 2, y + 1, 5, g.lh - 2, zintra_color_average(b->c_bg, b->c_text), 255,
                       wm);
            box_at(0, y + 1, tracks_w, g.lh - 2, b->c_cursor, 20, wm);
        }
    }
    // Cursor bar.
    if (cursor_row_y >= 0) {
        int cx = g.lnw + (b->cursor_track - g.first) * g.tw + b->cursor_char * g.cw;
        int blink = f ? f->blink_counter : 0;
        // Blinks only in edit mode, full on even counts; otherwise it stays faint.
        int op = d->edit_state && blink % 2 == 0 ? 255 : 64;
        box_at(cx, cursor_row_y + g.lh, b->cursor_char == 0 ? 2 * g.cw : g.cw, std::max(2, g.lh / 4), wm->c_3, op, wm);
    }
    // Selection.
    if (b->sel_y1 != b->sel_y2) {
        // Clamped to the pattern, so that no stored value overflows the pixels.
        int tx = std::clamp(std::min(b->sel_x1, b->sel_x2), 0, p->tracks);
        // The right track is part of the selection, hence the lower limit of -1: a range wholly
        // outside the tracks then gives a width of 0 and box_at draws nothing.
        int tx2 = std::clamp(std::max(b->sel_x1, b->sel_x2), -1, p->tracks - 1);
        int ly = std::clamp(std::min(b->sel_y1, b->sel_y2), 0, p->lines);
        int ly2 = std::clamp(std::max(b->sel_y1, b->sel_y2), 0, p->lines);
        int n = tx2 - tx + 1, ln = ly2 - ly;
        int x = g.lnw + (tx - g.first) * g.tw, y = (ly - g.top) * g.lh;
        box_at(x, y, n * g.tw, ln * g.lh, wm->c_sel, 100, wm);
        wm->opacity = 200;
        draw_frame(x, y, n * g.tw, ln * g.lh, wm->c_3, wm);
        wm->opacity = 255;
    }
    // Brush highlight.
    if (b->brush_hl_line >= 0 || b->brush_hl_track >= 0) {
        int y = (b->brush_hl_line - g.top) * g.lh;
        int x = g.lnw + (b->brush_hl_track - g.first) * g.tw;
        // Both set marks one cell, a line alone the whole row, and a track alone the whole column.
        if (b->brush_hl_line >= 0 && b->brush_hl_track >= 0) box_at(x, y, g.tw, g.lh, wm->c_yellow, 100, wm);
        else if (b->brush_hl_line >= 0) box_at(0, y, tracks_w, g.lh, wm->c_yellow, 100, wm);
        else box_at(x, 0, g.tw, win->ysize, wm->c_yellow, 100, wm);
    }
    pat_field_pos fp = pat_body_field(b, b->cursor_char);
    // A cursor outside all fields passes -1, which lights no letter.
    draw_header(g, fp.width ? fp.field : -1);
    bool tool = d->draw_mode >= DRAW_TOOL_BRUSH;
    // The hint needs room for four rows and gives way to a chosen draw tool. It shows while the
    // pen is down, or during editing when bit 0 of the drag mode is clear.
    if (!tool && win->ysize >= 4 * g.lh && (b->pen_down || (!(b->drag_mode & 1) && d->edit_state)) && fp.width)
        draw_hint(g, cursor_row_y);
    if (tool && (d->edit_state || d->draw_mode == DRAW_TOOL_PLAY)) {
        // The tool names follow the order of the draw modes, so the mode is added to the first
        // text id: DRAW_TOOL_ERASE takes the fifth name.
        const char* name = zintra_get_text(ZT_TOOL_NAME_FIRST + unsigned(d->draw_mode));
        if (name) {
            box_at(wm->control_size, 0, string_x_size(name, wm), g.lh, wm->c_3, 180, wm);
            text_at(name, wm->control_size, 0, wm->c_0, 255, wm);
        }
    }
    if (d->shade_img1 && d->menu_btn) {
        wm_image* img = d->shade_img1;
        // The image is shared through the main window, so its colour is only borrowed and put back
        // after drawing.
        uint16_t keep = img->color;
        img->color = wm->c_1;
        int sw = 2 * d->menu_btn->xsize, sh = 2 * d->menu_btn->ysize;
        wm_image_draw id{img, 0, 0, img->xsize * 2048, img->ysize * 2048, sw, sh};
        // Centred on the window's corner at twice the button's size, so only the lower right
        // quarter shows, just as large as the button.
        draw_image(-sw / 2, -sh / 2, &id, wm);
        img->color = keep;
    }
}

void draw_body(pat_body_data* b, window_manager* wm) {
    window* win = b->win;
    // All drawing happens between lock and unlock, with wbd_draw putting out the result before the
    // unlock.
    wbd_lock(win, wm);
    body_draw g{};
    if (update_view(b, wm, g)) draw_pattern(g);
    else draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    wbd_draw(wm);
    // The scale is shared by all windows; left as it was, the next one would draw its text at the
    // pattern's size.
    wm->text_scale = 256;
    wbd_unlock(wm);
}

}  // namespace

void pat_body_load_colors(pat_body_data* b, window_manager* wm) {
    // Without a theme the single colour keys are ignored, even when they are set.
    bool themed = tconfig_get_str_value("theme", nullptr, nullptr) != nullptr;
    auto color = [&](const char* key, uint16_t def) { return themed ? config_color(key, def) : def; };
    // The order matters: the defaults below are derived from colours already loaded, the line
    // numbers from the background's darkness and the effect colour from c_ctl.
    b->c_bg = color("c_pateditor_bg", wm->c_1);
    b->bg_darkness = zintra_color_darkness(b->c_bg);
    b->c_text = color("c_pateditor_white", wm->c_3);
    // On light backgrounds the default is mixed half with the text colour; the limit is the same
    // 64 that get_module_color uses.
    uint16_t ln = b->bg_darkness > 63 ? 0x7F70 : blend_colors(0x7F70, wm->c_3, 128);
    b->c_ln = color("c_pateditor_ln", ln);
    b->c_ctl = color("c_pateditor_ctl", ln);
    b->c_eff = color("c_pateditor_eff", blend_colors(b->c_ctl, wm->c_3, 16));
    b->c_val = color("c_pateditor_val", blend_colors(wm->c_blue, wm->c_3, 200));
    int op = themed ? tconfig_get_int_value("c_pateditor_ntransp", 255, nullptr) : 255;
    b->note_opacity = uint8_t(std::clamp(op, 0, 255));
    b->c_vel_low = color("c_pateditor_vel_low", 0x5E0D);
    b->c_level = color("c_pateditor_level", wm->c_yellow);
    b->c_cursor = color("c_pateditor_cursor", wm->c_yellow);
}

int pat_body_handler(window_event* ev, window_manager* wm) {
    // Answered before the record is looked at, because this size is what the record is created
    // from.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(pat_body_data));
    window* win = ev->target;
    auto* b = win ? static_cast<pat_body_data*>(win->data) : nullptr;
    if (!b) return 0;
    switch (ev->type) {
    case EV_INIT: init_body(b, win, wm); return 0;
    case EV_CLOSE:
        // The body owns these pattern copies, so they are released with it; the nulls leave no
        // pointer to freed memory.
        for (zintra_pattern_event*& bk : b->backups) {
            tmem_free(bk);
            bk = nullptr;
        }
        b->tracks_changed = 0;
        // Cleared only if it still points here, so that closing an old body does not unregister a
        // newer one.
        if (b->main && b->main->pat_body == b) b->main->pat_body = nullptr;
        return 0;
    case EV_DRAW:
        if (!b->main) return 0;
        draw_body(b, wm);
        return 1;
    case EV_FOCUS_OUT:
    case EV_POINTER_DOWN:
    case EV_POINTER_UP:
    case EV_POINTER_MOVE:
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE:
    case EV_KEY_DOWN:
    // Pointer, key and focus events share one handler, whose result is passed on as this window's
    // answer.
    case EV_KEY_UP: return pat_body_input(ev, wm);
    default: return 0;
    }
}
