// The piano's geometry, hit test, digit pad and drawing.  The hit test
// walks the same keys as the drawing.
#include <algorithm>
#include <cstdio>

#include "app/pattern_editor/pat_editor.h"
#include "app/pattern_editor/pat_entry.h"
#include "app/pattern_editor/piano.h"
#include "app/core/zintra_win.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_polygon.h"

namespace {

// Lays out the on-screen piano, finds the key under a point and paints it. piano_calc_layout turns
// the settings and the window size into key width, row height and octave width, and has to run
// before the hit test and the drawing, which read them back. Those two take their rows from row_of
// and walk them with for_each_key, so a change there moves keys and touch areas together. When
// piano_pad_of finds the cursor on a digit field in edit mode, piano_draw paints a digit pad
// instead of the keys.
constexpr int kClassicKind[12] = {1, 2, 3, 2, 4, 1, 2, 3, 2, 3, 2, 4};
// Left edges in half key widths from the C. E at 4 is followed by F at 6 because no sharp lies
// between them, and B at 12 ends at 14 halves, the 7 key widths of a classic octave.
constexpr int kClassicOffset[12] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12};
constexpr bool kSharp[12] = {false, true, false, true, false, false, true, false, true, false, true, false};
// Indexed by semitone. A lower-case letter is the sharp of that letter, so a note name stays one
// character wide.
constexpr const char* kNoteLetters = "CcDdEFfGgAaB";

// One key as for_each_key hands it out. kx is the left edge in window pixels and may be negative.
// kind selects the shape: 0 is the full rectangle, 1 lacks its upper right quarter, 2 is the upper
// half, 3 the lower half, and 4 lacks its upper left quarter.
struct key_place {
    int note, semitone, octave;
    int kx, kind;
    int y0, h;  // the row
};

// shift is how many pixels the start of the row's octave lies left of the window, so that the
// first note begins at x = 0.
struct row_place {
    int y0, h;
    int first;  // first note
    int shift;
};

// Row 0 is the lowest on screen and the others stack upwards. For a classic row that starts on
// note 41, s is 5 (F), its offset is 6 half keys and the shift 3 key widths, which puts that F at
// x = 0.
row_place row_of(const piano_data* p, int row, int octave, int h) {
    int rows = std::max<int>(p->set.rows, 1);
    int rh = p->row_height;
    row_place r{};
    int bottom = h - row * rh;
    // The top row takes whatever remains below the strip, so pixels lost in dividing the height by
    // the rows leave no gap. In a very low window, where row_height was raised to 4, its height
    // can come out zero or negative.
    r.y0 = row == rows - 1 ? p->strip_height : bottom - rh;
    r.h = bottom - r.y0;
    r.first = piano_row_first_note(p, octave, row);
    // The second modulo keeps the semitone in 0 to 11 for a negative first note as well: -1 gives
    // 11.
    int s = ((r.first % 12) + 12) % 12;
    r.shift = p->set.layout == PIANO_FREE ? s * p->octave_width / 12 : piano_key_offset(p->set.layout, s) * p->key_width / 2;
    return r;
}

// Calls fn(key) for each key of a row from left to right while it answers
// false; up to the window's right edge and note 119.
template <class F>
bool for_each_key(const piano_data* p, const row_place& r, int w, F fn) {
    if (r.first < 0 || r.first > PIANO_MAX_NOTE || p->octave_width <= 0) return false;
    int o0 = r.first / 12;
    for (int o = o0;; o++) {
        // The walk starts at the C of the first note's octave, not at the first note, so fn also
        // gets keys left of the window. A classic row that starts on C sharp needs this: the C
        // before it still shows its lower right quarter.
        int base = (o - o0) * p->octave_width - r.shift;
        if (base >= w) return false;
        for (int s = 0; s < 12; s++) {
            int n = o * 12 + s;
            if (n > PIANO_MAX_NOTE) return false;
            int kx = base + piano_key_offset(p->set.layout, s) * p->key_width / 2;
            // Offsets grow with the semitone, so once a key starts past the edge, the keys after
            // it do too.
            if (kx >= w) return false;
            if (fn(key_place{n, s, o, kx, piano_key_kind(p->set.layout, s), r.y0, r.h})) return true;
        }
    }
}

// Tests the same halves that fill_shape paints, so a shape changed in one has to change in the
// other. The bounds are half-open: the pixel where two keys meet belongs to the right or lower
// one, never to both.
bool key_contains(const key_place& k, int kw, int x, int y) {
    int mid = k.y0 + k.h / 2;
    int half = kw / 2;
    bool in = x >= k.kx && x < k.kx + kw;
    bool left = x >= k.kx && x < k.kx + half;
    bool right = x >= k.kx + half && x < k.kx + kw;
    bool lower = y >= mid;
    switch (k.kind) {
    case 0: return in;
    case 1: return left || (right && lower);
    case 2: return in && !lower;
    case 3: return in && lower;
    case 4: return (left && lower) || right;
    default: return false;
    }
}

}  // namespace

int piano_key_kind(int layout, int semitone) {
    semitone = ((semitone % 12) + 12) % 12;
    return layout == PIANO_CLASSIC ? kClassicKind[semitone] : 0;
}

// The unit is half a key width. Outside the classic layout a semitone takes one whole key, so 12
// of them fill the octave.
int piano_key_offset(int layout, int semitone) {
    semitone = ((semitone % 12) + 12) % 12;
    return layout == PIANO_CLASSIC ? kClassicOffset[semitone] : semitone * 2;
}

// Each row starts row_shift semitones above the one below: octave 3 with a shift of 5 gives 36,
// 41, 46. The result is not limited here; for_each_key finds no keys for a row that starts out of
// range.
int piano_row_first_note(const piano_data* p, int octave, int row) { return octave * 12 + row * p->set.row_shift; }

// Has to run again after a change of settings, as the settings dialog does, or the keys keep their
// old sizes.
void piano_calc_layout(piano_data* p, int w, int h, window_manager* wm) {
    int cs = std::max(wm->control_size, 1);
    int rows = std::max<int>(p->set.rows, 1);
    // The strip gives way in a window lower than two controls, so that a shown strip leaves the
    // keys at least half the height.
    p->strip_shown = p->strip_wanted && h >= 2 * cs;
    p->strip_height = p->strip_shown ? cs : 0;
    // Without a fixed width the key follows the window height: 320 pixels in 2 rows without touch
    // control give 320 * 18 / 32 / 2 = 90.
    int base = p->set.fixed_key_width ? int(cs * 0.8) : h * (wm->touch_control ? 20 : 18) / 32 / rows;
    // Clearing the low bit makes the width even, so that half a key, the unit of the key offsets,
    // is a whole number of pixels. The floor of 4 below covers a percentage of 0.
    int kw = (base * p->set.key_width_pct / 100) & ~1;
    p->key_width = kw <= 3 ? 4 : kw;
    int rh = (h - p->strip_height) / rows;
    p->row_height = rh <= 3 ? 4 : rh;
    p->octave_width = p->key_width * (p->set.layout == PIANO_CLASSIC ? 7 : 12);
    int arr = 0;
    // A shown strip implies at least two controls of height, which already passes this test for
    // 1.7, so arrangements 0 and 1 come up only while the strip is hidden.
    if (h * 10 >= cs * 17) arr = 2;
    else if (w - 2 * cs > 8 * cs && w - 2 * cs >= p->octave_width) arr = 1;
    p->strip_layout_wanted = arr + (p->strip_shown ? PIANO_STRIP_ON : 0);
}

// Answers a note number, or a pitch value from 0 to 65535 in the PIANO_FREE layout, or PIANO_NONE
// where no key lies. The caller has to know the layout to read the result.
uint32_t piano_hit(const piano_data* p, int x, int y, int w, int h, window_manager* wm) {
    int octave = p->main ? p->main->octave : 3;
    int rows = std::max<int>(p->set.rows, 1);
    int reach = wm ? std::max(wm->screen_ysize, 1) : h;
    for (int r = 0; r < rows; r++) {
        row_place rp = row_of(p, r, octave, h);
        // The top and bottom rows reach a screen height beyond the window, so a pointer dragged
        // above or below it still hits the nearest row. There is no such extension sideways.
        int top = rp.y0 - (r == rows - 1 ? reach : 0);
        int bottom = rp.y0 + rp.h + (r == 0 ? reach : 0);
        if (y < top || y >= bottom) continue;
        uint32_t hit = PIANO_NONE;
        for_each_key(p, rp, w, [&](const key_place& k) {
            if (!key_contains(k, p->key_width, x, y)) return false;
            if (p->set.layout == PIANO_FREE) {
                // 256 units make a semitone and 3072 an octave, and a higher pitch has a smaller
                // value. In a row that starts on note 41 the octave start is 36 and the shift 5/12
                // of an octave, so x = 0 gives 30720 - 9216 - 1280 = 20224, which equals 30720 -
                // 256 * 41.
                int64_t v = 30720 - 256 * int64_t(rp.first / 12 * 12) -
                            3072 * (int64_t(x) + rp.shift) / std::max(p->octave_width, 1);
                hit = uint32_t(std::clamp<int64_t>(v, 0, 65535));
            } else {
                hit = uint32_t(k.note);
            }
            return true;
        });
        return hit;
    }
    return PIANO_NONE;
}

// ----------------------------------------------------------- digit pad

piano_pad piano_pad_of(const piano_data* p) {
    // A pad with keys at 0 means that there is no pad, and piano_draw and piano_pad_hit test just
    // that.
    piano_pad pad{};
    if (!p || !p->main || p->is_preview || !get_edit_state(p->main_win)) return pad;
    int character = 0;
    get_cursor_position(p->main_win, nullptr, &character, nullptr);
    uint8_t f[4];
    cursor2field(f, p->main_win, character);
    if (!f[1]) return pad;
    // On the note itself the piano keys stay. The other position of the note field takes an octave
    // digit and gets 10 keys; the remaining fields get 16.
    if (f[0] == PAT_FIELD_NOTE && f[3] == 0) return pad;
    bool octave = f[0] == PAT_FIELD_NOTE;
    pad.keys = octave ? 10 : 16;
    pad.per_row = octave ? 5 : 8;
    pad.rows = 2;
    return pad;
}

namespace {

// Rows and key width of a pad in a window of w x h.
void pad_shape(piano_pad& pad, int w, int h, double* kw) {
    *kw = double(w) / pad.per_row;
    // One row is used when a key in two rows would be less than half as high as it is wide. With
    // 16 digits and w = 800, kw is 100; at h = 90 a key would be 45 high, so the pad becomes one
    // row of 16 keys, 50 wide.
    if (h / 2.0 < *kw / 2.0) {
        pad.rows = 1;
        pad.per_row = pad.keys;
        *kw = double(w) / pad.keys;
    } else {
        pad.rows = 2;
    }
}

}  // namespace

// Answers the digit under the point or -1. It shapes a copy of the pad just as draw_pad does, so
// both get the same rows for the same window size.
int piano_pad_hit(const piano_pad& pad0, int x, int y, int w, int h) {
    if (!pad0.keys || w <= 0 || h <= 0 || y < 0 || y >= h) return -1;
    piano_pad pad = pad0;
    double kw;
    pad_shape(pad, w, h, &kw);
    int row = pad.rows == 2 && y >= h / 2 ? 1 : 0;
    for (int c = 0; c < pad.per_row; c++) {
        int left = int(c * kw), right = int((c + 1) * kw);
        // Both ends are inclusive, so a shared border goes to the left key, which the loop meets
        // first, and x = w still hits the last key.
        if (x >= left && x <= right) return row * pad.per_row + c < pad.keys ? row * pad.per_row + c : -1;
    }
    return -1;
}

// ------------------------------------------------------------- drawing

namespace {

// odd replaces white in octaves with an odd number, which tells neighbouring octaves apart.
struct colors {
    uint16_t white, black, odd;
};

colors key_colors(const piano_data* p, window_manager* wm) {
    uint16_t white = blend_colors(wm->c_3, wm->c_1, 110);  // 57 % c_3, 43 % c_1
    uint16_t black = wm->c_1;
    // The swap comes before the blend, so odd stays a step away from white in the inverted scheme
    // too.
    if (p->set.color_inversion) std::swap(white, black);
    return {white, black, blend_colors(white, black, 110)};
}

// The second halves are sized as the remainder, so an odd height loses no pixel: 41 splits into 20
// and 21.
void fill_shape(const key_place& k, int kw, uint16_t c, window_manager* wm) {
    int half = kw / 2, up = k.h / 2;
    switch (k.kind) {
    case 0: draw_box(k.kx, k.y0, kw, k.h, c, wm); break;
    case 1:
        draw_box(k.kx, k.y0, half, k.h, c, wm);
        draw_box(k.kx + half, k.y0 + up, kw - half, k.h - up, c, wm);
        break;
    case 2: draw_box(k.kx, k.y0, kw, up, c, wm); break;
    case 3: draw_box(k.kx, k.y0 + up, kw, k.h - up, c, wm); break;
    case 4:
        draw_box(k.kx, k.y0 + up, half, k.h - up, c, wm);
        draw_box(k.kx + half, k.y0, kw - half, k.h, c, wm);
        break;
    default: break;
    }
}

bool is_black(const key_place& k, int layout) { return layout == PIANO_CLASSIC ? k.kind == 2 : false; }

// A lit key or pitch of the brush's first line.
struct indicator {
    int track;
    bool held;
    int bend;
    bool moved;
};

// The state of track t's indicator: held, and the bend of the lowest
// pointer that plays it.
indicator indicator_of(const piano_data* p, const zintra_brush& b, int t) {
    indicator in{t, (b.held_tracks >> t & 1) != 0, 0, false};
    // With no flag set besides BRUSH_PLAYS the pointers are ignored and only the bit in
    // held_tracks counts.
    if (!(b.flags & ~BRUSH_PLAYS)) return in;
    for (int i = 0; i < PIANO_POINTERS; i++) {
        int s = p->touch_state[i];
        // A pointer plays either the whole brush or a single track, whose number is added to
        // PIANO_TOUCH_TRACK.
        if (s == PIANO_TOUCH_BRUSH || s == PIANO_TOUCH_TRACK + t) {
            in.held = true;
            in.bend = p->touch_bend[i];
            in.moved = true;
            break;
        }
    }
    return in;
}

// x is the centre of the band. Band and side gradients blink between opacity 64 and 128 with the
// low bit of blink_phase, while the centre line stays opaque and turns greenish only when neither
// held nor plain is set.
void draw_pitch_indicator(int x, const row_place& r, bool held, bool plain, const piano_data* p, window_manager* wm) {
    int iv = std::max(wm->interval, 1);
    int band = 3 * iv;
    int g = wm->control_size / 3;
    uint8_t op = uint8_t(p->blink_phase & 1 ? 128 : 64);
    wm->opacity = op;
    draw_box(x - band / 2, r.y0, band, r.h, wm->c_3, wm);
    wm->opacity = 255;
    if (g > 0) {
        draw_hgradient(x - band / 2 - g, r.y0, g, r.h, wm->c_3, 0, op, wm);
        draw_hgradient(x + band - band / 2, r.y0, g, r.h, wm->c_3, op, 0, wm);
    }
    uint16_t c = plain || held ? wm->c_3 : blend_colors(wm->c_3, wm->c_green, 128);
    draw_box(x - iv / 2, r.y0, iv, r.h, c, wm);
}

// The x of a pitch inside a row (may lie outside the window).
int pitch_x(const piano_data* p, const row_place& r, int pitch) {
    // pitch = 30720 - 256 * octave start - 3072 * (x + shift) / octave width
    int64_t start = r.first / 12 * 12;
    // The inverse of the PIANO_FREE formula in piano_hit. With an octave width of 480 and a row
    // from note 41, pitch 20224 gives (30720 - 9216 - 20224) * 480 / 3072 = 200, and the shift of
    // 200 brings it to x = 0.
    int64_t num = (30720 - 256 * start - int64_t(pitch)) * p->octave_width;
    return int(num / 3072) - r.shift;
}

void draw_labels(const piano_data* p, const row_place& r, int w, window_manager* wm) {
    int c = std::max(char_x_size('0', wm), 1);
    int kw = p->key_width;
    if (kw <= c) return;
    int ch = char_y_size(wm);
    // Labels of sharps fade in with the key width: q runs from 0 at two characters to 128 at five,
    // and below q = 46 the label is dropped. With 8-pixel digits a 24-pixel key gives q = 42 and
    // no label, a 26-pixel key q = 53 and opacity 21.
    int q = std::clamp((kw - 2 * c) * 128 / (3 * c), 0, 128);
    int black_op = q * q < 2048 ? 0 : q * q / 128;
    wm->draw_color = wm->c_3;
    for_each_key(p, r, w, [&](const key_place& k) {
        char text[4];
        if (kw <= 2 * c) {
            // There is no room for letter and digit side by side, so only each C shows its octave.
            if (k.semitone != 0) return false;
            std::snprintf(text, sizeof text, "%d", k.octave % 10);
        } else {
            std::snprintf(text, sizeof text, "%c%d", kNoteLetters[k.semitone], k.octave % 10);
        }
        bool sharp = kSharp[k.semitone];
        int op = sharp ? black_op : 255;
        if (op <= 0) return false;
        int y = k.y0 + k.h - ch;
        if (sharp && p->set.layout == PIANO_CLASSIC) y = k.y0 + k.h / 2 - ch;
        wm->opacity = uint8_t(std::min(op, 255));
        draw_string(text, k.kx + 1, y, wm);
        wm->opacity = 255;
        return false;
    });
}

void draw_keys(piano_data* p, int w, int h, window_manager* wm) {
    colors col = key_colors(p, wm);
    int octave = p->main ? p->main->octave : 3;
    int rows = std::max<int>(p->set.rows, 1);
    const zintra_brush* brush = p->main ? &p->main->brush : nullptr;
    int kw = p->key_width;
    for (int r = 0; r < rows; r++) {
        row_place rp = row_of(p, r, octave, h);
        if (rp.h <= 0) continue;
        // A wide window reaches past the last key: that part is background.
        draw_box(0, rp.y0, w, rp.h, p->win->color, wm);
        for_each_key(p, rp, w, [&](const key_place& k) {
            uint16_t oc = k.octave & 1 ? col.odd : col.white;
            if (p->set.layout == PIANO_CLASSIC) {
                fill_shape(k, kw, k.kind == 2 ? col.black : oc, wm);
            } else {
                fill_shape(k, kw, kSharp[k.semitone] ? col.black : oc, wm);
            }
            // The separator runs the full row height, so a classic sharp skips it, or its line
            // would cut into the white key below. A white key's line also crosses the sharp to its
            // right, but that key is painted next and covers it.
            if (!is_black(k, p->set.layout)) draw_box(k.kx + kw - wm->half_interval, rp.y0, wm->half_interval, rp.h, col.black, wm);
            return false;
        });
        // Brush indicators.  A track that no key holds shows only while the
        // brush is edited or plays: a note played and released stays in the
        // brush (and in the next session's), but its key goes dark.
        const bool show_brush = p->brush_edit || (brush && brush->flags);
        if (brush && brush->events && brush->lines > 0) {
            for (int t = 0; t < brush->tracks; t++) {
                const zintra_pattern_event& ev = *brush_event(brush, 0, t);
                indicator in = indicator_of(p, *brush, t);
                if (!in.held && !show_brush) continue;
                if (ev.note >= 1 && ev.note <= 127) {
                    // Stored notes count from 1, so 37 lights key 36. Rows overlap in range, and
                    // the note is lit in each row that shows it.
                    int note = ev.note - 1 + (in.moved ? zintra_brush_semitones(in.bend) : 0);
                    for_each_key(p, rp, w, [&](const key_place& k) {
                        if (k.note != note) return false;
                        uint16_t oc = k.octave & 1 ? col.odd : col.white;
                        uint16_t c = in.held ? blend_colors(oc, col.black, 128)
                                             : blend_colors(oc, wm->c_green, p->blink_phase & 1 ? 160 : 128);
                        fill_shape(k, kw, c, wm);
                        return true;
                    });
                } else if (ev.note == PAT_NOTE_SET_PITCH) {
                    // The bend is subtracted because a smaller value is a higher pitch.
                    int pitch = int(ev.value) - (in.moved ? in.bend : 0);
                    draw_pitch_indicator(pitch_x(p, rp, pitch), rp, in.held, in.moved, p, wm);
                }
            }
        }
        // The shading follows the indicators so that lit keys get it too, and the labels come last
        // to stay readable.
        wm->opacity = 64;
        draw_box(0, rp.y0, w, wm->half_interval, wm->c_0, wm);
        wm->opacity = 255;
        draw_vgradient(0, rp.y0, w, rp.h, wm->c_1, 140, 0, wm);
        draw_labels(p, rp, w, wm);
    }
}

void draw_pad(piano_data* p, const piano_pad& pad0, int w, int h, window_manager* wm) {
    piano_pad pad = pad0;
    double kw;
    pad_shape(pad, w, h, &kw);
    draw_box(0, 0, w, h, wm->c_1, wm);
    wm->draw_color = wm->c_3;
    int ch = char_y_size(wm);
    for (int i = 0; i < pad.keys; i++) {
        int row = i / pad.per_row, col = i % pad.per_row;
        int x0 = int(col * kw), x1 = int((col + 1) * kw);
        int y0 = pad.rows == 2 && row == 1 ? h / 2 : 0;
        int y1 = pad.rows == 2 && row == 0 ? h / 2 : h;
        if ((row + col) & 1 || i == p->pad_digit) {
            wm->opacity = uint8_t(i == p->pad_digit ? 90 : 32);
            draw_box(x0, y0, x1 - x0, y1 - y0, wm->c_3, wm);
            wm->opacity = 255;
        }
        char text[2] = {"0123456789ABCDEF"[i], 0};
        draw_string(text, (x0 + x1 - char_x_size(uint32_t(text[0]), wm)) / 2, (y0 + y1 - ch) / 2, wm);
    }
    // The enlarged digit goes to the side away from the finger, so that the hand doesn't cover it.
    // Its text is measured while the scale is doubled, and the old scale is put back for later
    // drawing.
    if (p->pad_digit >= 0) {
        int pw = int(2 * kw) + 1;
        int x = p->pad_preview_x >= w / 2 ? 0 : w - pw;
        wm->opacity = 180;
        draw_box(x, 0, pw, h, wm->c_0, wm);
        wm->opacity = 255;
        int scale = wm->text_scale;
        wm->text_scale = scale * 2;
        char text[2] = {"0123456789ABCDEF"[p->pad_digit], 0};
        wm->draw_color = wm->c_3;
        draw_string(text, x + (pw - char_x_size(uint32_t(text[0]), wm)) / 2, (h - char_y_size(wm)) / 2, wm);
        wm->text_scale = scale;
    }
}

}  // namespace

void piano_draw(piano_data* p, window_manager* wm) {
    window* win = p->win;
    int w = win->xsize, h = win->ysize;
    piano_pad pad = piano_pad_of(p);
    if (pad.keys) {
        draw_pad(p, pad, w, h, wm);
        return;
    }
    if (p->strip_shown) draw_box(0, 0, w, p->strip_height, win->color, wm);
    draw_keys(p, w, h, wm);
}
