// The pattern body's cursor model: event fields, the character grid of a
// track, the cursor and selection accessors, and the rounding rescale.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "app/pattern_editor/pat_editor.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/controls/button.h"
#include "engine/controls/scrollbar.h"
#include "engine/wm/wm_draw.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

// ------------------------------------------------------------ event fields

int pat_event_get_field(const zintra_pattern_event* ev, int field) {
    // A null event reads as 0 in any field, which is also what an empty field reads as.
    if (!ev) return 0;
    switch (field) {
    case PAT_FIELD_NOTE: return ev->note;
    case PAT_FIELD_VEL: return ev->velocity;
    case PAT_FIELD_MOD: return ev->module;
    case PAT_FIELD_CTL: return ev->ctl;
    case PAT_FIELD_EFF: return ev->effect;
    // The 16-bit value holds XX in its high byte and YY in its low one: 0x1234 gives 0x12 and
    // 0x34.
    case PAT_FIELD_XX: return ev->value >> 8;
    case PAT_FIELD_YY: return ev->value & 0xFF;
    case PAT_FIELD_XXYY: return ev->value;
    default: return 0;
    }
}

void pat_event_set_field(zintra_pattern_event* ev, int field, int value) {
    if (!ev) return;
    // Values are cut to the width of the field, not clamped: 256 written to the velocity becomes
    // 0, an empty field. Callers have to keep the range themselves.
    switch (field) {
    case PAT_FIELD_NOTE: ev->note = uint8_t(value); break;
    case PAT_FIELD_VEL: ev->velocity = uint8_t(value); break;
    case PAT_FIELD_MOD: ev->module = uint16_t(value); break;
    case PAT_FIELD_CTL: ev->ctl = uint8_t(value); break;
    case PAT_FIELD_EFF: ev->effect = uint8_t(value); break;
    // Each half is replaced without touching the other: writing 0xAB as XX into 0x1234 gives
    // 0xAB34.
    case PAT_FIELD_XX: ev->value = uint16_t((ev->value & 0x00FF) | ((value & 0xFF) << 8)); break;
    case PAT_FIELD_YY: ev->value = uint16_t((ev->value & 0xFF00) | (value & 0xFF)); break;
    case PAT_FIELD_XXYY: ev->value = uint16_t(value); break;
    default: break;
    }
}

void pat_event_clear_fields(zintra_pattern_event* ev, uint32_t keep) {
    if (!ev) return;
    // Bit n of the mask protects field n, so a mask of 2 keeps the velocity and empties the rest.
    if (!(keep & 1)) ev->note = 0;
    if (!(keep & 2)) ev->velocity = 0;
    if (!(keep & 4)) ev->module = 0;
    if (!(keep & 8)) ev->ctl = 0;
    if (!(keep & 16)) ev->effect = 0;
    // The whole value (bit 7) keeps both bytes.
    if (!(keep & (32 | 128))) ev->value &= 0x00FF;
    // With bit 5 alone, 0x1234 becomes 0x1200: the line above leaves XX and this one drops YY.
    if (!(keep & (64 | 128))) ev->value &= 0xFF00;
}

void pat_event_copy(zintra_pattern_event* dest, const zintra_pattern_event* src) {
    if (dest && src) *dest = *src;
}

zintra_pattern_event* pat_event_at(int slot, int track, int line, zintra_engine* e) {
    if (!e || slot < 0 || slot >= e->slot_count) return nullptr;
    zintra_pattern* p = zintra_get_pattern(slot, e);
    // A slot inside the range can still be without a pattern or without data, and the cell lookup
    // gets only a line and track that lie in the pattern.
    if (!p || !p->data || track < 0 || line < 0 || track >= p->tracks || line >= p->lines) return nullptr;
    return zintra_cell(p, line, track);
}

// Zero still takes one digit; 0xFF takes two and 0x100 three.
int hex_digits_count(uint32_t v) {
    int n = 1;
    while (v >>= 4) n++;
    return n;
}

int dec_digits_count(int v) {
    // The minus sign counts as a character, so -15 gives 3. The 64-bit copy is needed because the
    // lowest int has no positive counterpart in 32 bits.
    int n = v < 0 ? 2 : 1;
    int64_t a = v < 0 ? -int64_t(v) : int64_t(v);
    while (a >= 10) {
        a /= 10;
        n++;
    }
    return n;
}

namespace {

// Effect codes with a description, in the order of the text table from
// ZT_EFFECT_FIRST; 0x40..0x5F share the last text ("Delay").
constexpr uint8_t kNamedEffects[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0F,
                                     0x11, 0x12, 0x13, 0x14, 0x15, 0x19, 0x1A, 0x1C, 0x1D, 0x1F, 0x20,
                                     0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x30, 0x31,
                                     0x32, 0x33, 0x34, 0x35, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D};
// The effect texts must fill the ids from ZT_EFFECT_FIRST up to the one before ZT_EFFECT_DELAY. A
// code added to the table without its text would shift the names, and stops the build here
// instead.
static_assert(ZT_EFFECT_FIRST + sizeof kNamedEffects == ZT_EFFECT_DELAY);

// Effects whose XX and YY form one 16-bit parameter.
constexpr uint8_t kOneParamEffects[] = {0x01, 0x02, 0x03, 0x05, 0x06, 0x07, 0x09, 0x11, 0x12, 0x19, 0x1C,
                                        0x1D, 0x1F, 0x20, 0x21, 0x22, 0x24, 0x26, 0x28, 0x31, 0x32};

}  // namespace

const char* pat_effect_name(int effect) {
    if (effect >= 0x40 && effect <= 0x5F) return zintra_get_text(ZT_EFFECT_DELAY);
    for (unsigned i = 0; i < sizeof kNamedEffects; i++)
        if (kNamedEffects[i] == effect) return zintra_get_text(ZT_EFFECT_FIRST + i);
    // Codes without a text, 0 among them, give null, so callers test the result before printing
    // it.
    return nullptr;
}

bool pat_effect_one_param(int effect) {
    return std::find(std::begin(kOneParamEffects), std::end(kOneParamEffects), effect) != std::end(kOneParamEffects);
}

bool pat_event_one_param(const zintra_pattern_event* ev) {
    // A controller number makes the value one 16-bit quantity whatever the effect is.
    return ev && (ev->ctl != 0 || pat_effect_one_param(ev->effect));
}

// ------------------------------------------------------------ cursor model

pat_body_data* pat_body_of(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "pat_body_of");
    return d ? static_cast<pat_body_data*>(d->pat_body) : nullptr;
}

int pat_clamp_scale(int scale) { return std::clamp(scale, PAT_SCALE_MIN, PAT_SCALE_MAX); }

void pat_body_update_columns(pat_body_data* b, int module_count) {
    // Hiding gives the columns from CTL to YY a width of 0 rather than removing them, so field
    // numbers stay the same and loops over the widths skip them.
    int add = b->add_cols_hidden ? 0 : 2;
    b->col_xsize[PAT_FIELD_NOTE] = 2;
    b->col_xsize[PAT_FIELD_VEL] = 2;
    // The module column grows with the number of modules but never goes below two digits: 255
    // gives 2, 256 gives 3.
    b->col_xsize[PAT_FIELD_MOD] = uint8_t(std::max(2, hex_digits_count(uint32_t(std::max(0, module_count)))));
    for (int f = PAT_FIELD_CTL; f <= PAT_FIELD_YY; f++) b->col_xsize[f] = uint8_t(add);
    int n = 0;
    for (uint8_t w : b->col_xsize) n += w;
    b->chars_per_track = n;
    // One blank cell separates the tracks. With seven columns of two characters a track has 14
    // characters and is 15 cells wide.
    b->track_xsize = b->char_xsize * (n + 1);
}

pat_field_pos pat_body_field(const pat_body_data* b, int c) {
    if (!b || c < 0) return {};
    int first = 0;
    // Walks the columns until one covers character c. With widths 2, 2, 2, character 5 passes the
    // first two and lands in field 2, which starts at 4, as digit 1. A column of width 0 never
    // matches. A character past the last column gives an empty result, which the drawing code
    // recognises by its width of 0.
    for (int f = 0; f < PAT_COLUMNS; f++) {
        int w = b->col_xsize[f];
        if (c < first + w) return {uint8_t(f), uint8_t(w), uint8_t(first), uint8_t(c - first)};
        first += w;
    }
    return {};
}

void cursor2field(uint8_t out[4], window* main_win, int c) {
    // Cleared first, so that the caller has defined values even without a pattern body.
    out[0] = out[1] = out[2] = out[3] = 0;
    pat_body_data* b = pat_body_of(main_win);
    if (!b) return;
    pat_field_pos f = pat_body_field(b, c);
    out[0] = f.field;
    out[1] = f.width;
    out[2] = f.first;
    out[3] = f.digit;
}

namespace {

pat_editor_data* frame_of(zintra_win_data* d) { return d ? static_cast<pat_editor_data*>(d->pat_editor) : nullptr; }

int bar_value(window* bar) { return bar && bar->data ? scrollbar_get_value(bar) : 0; }

zintra_pattern* current_pattern(zintra_win_data* d) {
    if (!d || !d->engine) return nullptr;
    zintra_engine* e = d->engine;
    // The current slot number may lie outside the slots, so it is checked before the lookup.
    if (e->cur_pattern < 0 || e->cur_pattern >= e->slot_count) return nullptr;
    zintra_pattern* p = zintra_get_pattern(e->cur_pattern, e);
    return p && p->data ? p : nullptr;
}

bool slot_usable(zintra_engine* e, int slot) {
    if (!e || slot < 0 || slot >= e->slot_count) return false;
    zintra_pattern* p = zintra_get_pattern(slot, e);
    return p && p->data;
}

void redraw_body(pat_body_data* b) {
    if (b && b->win) draw_window(b->win, b->win->wm);
}

// Moves the vertical bar to the line, its maximum lines - 1.
void set_cursor_line(zintra_win_data* d, int line, int lines) {
    pat_editor_data* f = frame_of(d);
    if (!f || !f->vbar || !f->vbar->data) return;
    auto* s = static_cast<scrollbar_data*>(f->vbar->data);
    // Page and step are passed back unchanged; they belong to the drawing code, which derives the
    // page from the window height.
    scrollbar_set_params(f->vbar, line, std::max(0, lines - 1), s->page, s->step);
}

}  // namespace

int pat_cursor_line(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "pat_cursor_line");
    pat_editor_data* f = frame_of(d);
    // The vertical bar's value is the cursor line itself; the body keeps no copy. Whatever moves
    // the bar moves the cursor.
    return f ? bar_value(f->vbar) : 0;
}

int pat_first_track(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "pat_first_track");
    pat_editor_data* f = frame_of(d);
    // The horizontal bar holds the first visible track in the same way.
    return f ? bar_value(f->hbar) : 0;
}

void get_cursor_position(window* main_win, int* track, int* character, int* line) {
    pat_body_data* b = pat_body_of(main_win);
    if (track) *track = b ? b->cursor_track : 0;
    if (character) *character = b ? b->cursor_char : 0;
    if (line) *line = pat_cursor_line(main_win);
}

void get_pat_editor_info(int* slot, zintra_pattern** pattern, int* track, int* line, window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "get_pat_editor_info");
    // Without a main window record the outputs are left as they were.
    if (!d) return;
    zintra_engine* e = d->engine;
    if (slot) {
        *slot = e ? e->cur_pattern : -1;
        // The pattern is looked up from the slot just written, so it is given only to callers that
        // ask for the slot too.
        if (pattern) *pattern = slot_usable(e, *slot) ? zintra_get_pattern(*slot, e) : nullptr;
    }
    get_cursor_position(main_win, track, nullptr, line);
}

void set_cursor_position2(window* main_win, int slot, int track, int character, int line) {
    zintra_win_data* d = check_zintra_win(main_win, "set_cursor_position2");
    // An unusable slot changes nothing, neither the current pattern nor the cursor.
    if (!d || !slot_usable(d->engine, slot)) return;
    d->engine->cur_pattern = slot;
    pat_body_data* b = static_cast<pat_body_data*>(d->pat_body);
    if (!b) return;
    // Track and character are stored unchecked. The next draw moves a track outside the pattern to
    // track 0, character 0, but does not test the character of a valid track.
    b->cursor_track = track;
    b->cursor_char = character;
    set_cursor_line(d, line, zintra_get_pattern(slot, d->engine)->lines);
    // Taken up and cleared by the next draw, which scrolls sideways until the cursor shows.
    b->bring_cursor_into_view = 1;
    redraw_body(b);
}

// Numbers the characters of a whole line, gaps included, so that dividing by the cells per track
// gives the track and the remainder the character. With 15 cells per track, 8-pixel characters, a
// 32-pixel number column and first track 2, x = 152 gives 15 + 30 = 45: track 3, character 0.
int pat_body_char_index(const pat_body_data* b, int x, int first_track, int tracks) {
    int per = b->chars_per_track + 1;
    int cw = std::max(1, b->char_xsize);
    int64_t idx = int64_t(x - b->linenum_xsize) / cw + int64_t(first_track) * per;
    if (idx >= 0 && idx % per == per - 1) idx++;  // a gap cell: the next track's first character
    // The last cell of the line is a gap, hence minus 2: four tracks of 15 cells end at 58, track
    // 3, character 13.
    int64_t last = int64_t(per) * tracks - 2;
    return int(std::clamp<int64_t>(idx, 0, std::max<int64_t>(0, last)));
}

void set_cursor_position(window* main_win, int slot, int x, int y) {
    zintra_win_data* d = check_zintra_win(main_win, "set_cursor_position");
    if (!d || !slot_usable(d->engine, slot)) return;
    d->engine->cur_pattern = slot;
    pat_body_data* b = static_cast<pat_body_data*>(d->pat_body);
    if (!b || !b->win) return;
    zintra_pattern* p = zintra_get_pattern(slot, d->engine);
    int per = b->chars_per_track + 1;
    int idx = pat_body_char_index(b, x, pat_first_track(main_win), p->tracks);
    b->cursor_track = idx / per;
    b->cursor_char = idx % per;
    int lh = std::max(1, b->line_ysize);
    int line = pat_cursor_line(main_win) + y / lh - (b->win->ysize / lh) / 2;
    set_cursor_line(d, std::clamp(line, 0, std::max(0, p->lines - 1)), p->lines);
    b->bring_cursor_into_view = 1;
    redraw_body(b);
}

int get_pat_selected_region(int* x1, int* y1, int* x2, int* y2, window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "get_pat_selected_region");
    zintra_pattern* p = current_pattern(d);
    pat_body_data* b = d ? static_cast<pat_body_data*>(d->pat_body) : nullptr;
    if (!p || !b) return -1;
    int ax = std::min(b->sel_x1, b->sel_x2), bx = std::max(b->sel_x1, b->sel_x2) + 1;
    int ay = std::min(b->sel_y1, b->sel_y2), by = std::max(b->sel_y1, b->sel_y2);
    if (x1) *x1 = std::clamp(ax, 0, p->tracks);
    if (x2) *x2 = std::clamp(bx, 0, p->tracks);
    if (y1) *y1 = std::clamp(ay, 0, p->lines);
    if (y2) *y2 = std::clamp(by, 0, p->lines);
    return 0;
}

void pat_editor_show_edit_step(pat_editor_data* frame) {
    if (!frame || !frame->edit_step_btn || !frame->main) return;
    char t[16];
    std::snprintf(t, sizeof t, "%d", frame->main->edit_step);
    button_set_text(frame->edit_step_btn, t);
    draw_window(frame->edit_step_btn, frame->edit_step_btn->wm);
}
