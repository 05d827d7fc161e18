// MultiSynth's window: one of its three curves as bars with the sounding
// voices over it, drawn with the pen; the option menu, Reset, Smooth, raw
// curve files and the Set dialog.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/controls/button.h"
#include "engine/controls/control.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/popup.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/ttext.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "app/core/tembra_app_services.h"
#include "app/module_windows/tembra_gui.h"
#include "synth/modules/control/tembra_control.h"
#include "app/module_windows/tembra_control_gui.h"
#include "synth/net/tembra.h"
#include "synth/net/tembra_text.h"

namespace {

// Engine texts.
constexpr int WT_OK_CANCEL = 1, WT_RESET = 11, WT_LOAD = 13, WT_SAVE = 14, WT_OPTIONS = 112;
// Application texts.
constexpr unsigned A_CANT_SAVE = 575;  // "Can't save"
// Synth texts.
constexpr int T_SMOOTH = 79, T_CURVE = 125, T_LOAD_RAW = 230, T_SAVE_RAW = 231, T_FIRST_OPTION = 243,
              T_VELOCITY_CURVE = 257, T_PITCH_CURVE = 258, T_XY = 259, T_DESCRIPTION = 261, T_VELOCITY = 266,
              T_SET = 420, T_START_NOTE = 422, T_END_NOTE = 423, T_FREQUENCY = 424, T_START_VELOCITY = 425,
              T_END_VELOCITY = 426, T_PERIOD = 427;

// Indexed by curve number: entry counts here, and one past the largest value in k_top. Curve 2
// holds 16-bit entries, so its 128 entries fill 256 bytes, the size curve_ready asks for.
constexpr int k_len[3] = {128, 257, 128};
constexpr int32_t k_top[3] = {256, 256, 65536};
constexpr uint32_t k_rules[6] = {0x40, 0x80, 0xC0, 0x100, 0x140, 0x180};
constexpr uint32_t k_rule_mask = 0x3C0;
// One letter per semitone from C; a lower-case letter is the semitone above its capital.
constexpr const char* k_letters = "CcDdEFfGgAaB";

const char* stext(int id) { return tembra_gui_text(id); }

// Gives the record only if the window still runs this handler and is not flagged as removed;
// otherwise null.
multisynth_gui_data* rec_of(window* win) {
    return win && win->handler == multisynth_gui_handler && !(win->flags & WIN_REMOVED)
               ? static_cast<multisynth_gui_data*>(win->data)
               : nullptr;
}

// The remainder keeps the result inside the three-entry tables, so a stored option of 4 shows
// curve 1.
int shown_curve(const multisynth_gui_data* g) { return multisynth_option(2, g->module, g->net) % 3; }

// The curve's entries when its chunk holds them all.
bool curve_ready(int curve, int slot, tembra_net* net) {
    uint32_t size = 0;
    return multisynth_get_curve(curve, &size, slot, net) && size >= uint32_t(curve == 2 ? 256 : k_len[curve]);
}

// Relaxed order makes the increment atomic but orders no other memory, so the counter says only
// that something changed.
void count_change(tembra_net* net) { tembra_shared(net->cmd_counter).fetch_add(1, std::memory_order_relaxed); }

void redraw(multisynth_gui_data* g) {
    if (g && g->win) draw_window(g->win, g->win->wm);
}

// Null becomes an empty string, so the result can be freed like any other copy.
char* copy_text(const char* t) { return tmem_strdup(t ? t : ""); }

// --------------------------------------------------------------- drawing

void draw_curve(multisynth_gui_data* g, window* win, window_manager* wm) {
    const int c = shown_curve(g);
    if (!curve_ready(c, g->module, g->net)) return;
    const int m = wm->control_size, W = win->xsize;
    const int T = wm->text_field_ysize + wm->interval;
    const int H = tembra_gui_size(T, 6 * m, win);
    // The pen and the pointer handler use this area for hit tests and for turning y into a value.
    // It is stored before the size check below, so a window too small to draw leaves a height the
    // pen refuses.
    g->area_y = T;
    g->area_h = H;
    if (H <= 0 || W - m <= 0) return;
    const int L = k_len[c];
    // Width of one entry in pixels with 15 fraction bits: 256 usable pixels over 128 entries give
    // 65536, or 2 pixels. Each bar ends where x_of puts the next one, so rounding leaves no gaps
    // or overlaps.
    const int64_t U = int64_t(W - m) * 32768 / L;
    auto x_of = [&](int k) { return int((int64_t(m / 2) * 32768 + k * U) >> 15); };
    const uint16_t tint[2] = {blend_colors(wm->c_2, win->color, 150), blend_colors(wm->c_2, win->color, 170)};
    // The tint alternates every octave on the note curves and every 16 steps on the velocity
    // curve.
    const int group = c == 1 ? 16 : 12;
    for (int k = 0; k < L; k++) {
        const int32_t v = multisynth_curve_value(c, g->module, g->net, k, 0, false);
        // Brings both kinds of value to a scale where 65536 is the full height. For curve 2 the
        // visible span is 16384 to 49152: 32768 lands at half height, and 16384 or less draws
        // nothing.
        const int64_t w = c == 2 ? 2 * int64_t(v) - 32768 : int64_t(v) * 256;
        // Any value above zero gets at least one pixel, so it can be told from zero. The 8-bit
        // value 255 scales to 65280, which is 99 pixels of a 100-pixel area.
        int h = w <= 0 ? 0 : w > 65534 ? H : std::max<int>(int(H * w / 65536), 1);
        int x0 = x_of(k), x1 = x_of(k + 1);
        // The outermost bars are stretched over the half-control margins that x_of leaves at each
        // side.
        if (k == 0) x0 = 0;
        if (k == L - 1) x1 += m;
        if (h > 0) draw_box(x0, T + H - h, x1 - x0, h, tint[(k / group) & 1], wm);
    }
    // The sounding voices.
    int32_t pitch[64], vel[64];
    const int n = multisynth_voices(g->module, g->net, pitch, vel, 64);
    wm->opacity = 128;
    for (int i = 0; i < n; i++) {
        // Pitch falls as the note rises, 256 units to a semitone: 30720 is column 0 and 15360 is
        // column 60. Voices outside the curve are held at its edge columns.
        const int k = c == 1 ? std::clamp<int>(vel[i], 0, L - 1) : std::clamp((30720 - pitch[i]) / 256, 0, 127);
        const int x0 = x_of(k);
        draw_box(x0, T, std::max(x_of(k + 1) - x0, 1), H, wm->c_3, wm);
    }
    // Opacity is window manager state, so it goes back to full before the grid and the texts are
    // drawn.
    wm->opacity = 255;
    tembra_grid_draw(m / 2, T, int((L * U) >> 15), H, win);

    wm->draw_color = wm->c_2;
    char text[256];
    // Curves are numbered from 1 on screen and from 0 in the code, as in the option menu.
    std::snprintf(text, sizeof text, "%s %d %s", stext(c == 2 ? T_PITCH_CURVE : T_VELOCITY_CURVE), c + 1,
                  stext(T_XY));
    draw_string(text, 0, T, wm);
    const int th = char_y_size(wm);
    draw_string(stext(T_DESCRIPTION + c), 0, T + th, wm);
    // Axis numbers on the line ending at the area's bottom.
    const int ny = T + H - th, hash = char_x_size('#', wm);
    auto number = [&](int k, int value) {
        std::snprintf(text, sizeof text, "%d", value);
        draw_string(text, x_of(k), ny, wm);
    };
    if (c == 1) {
        // Doubles the spacing until a label has more than four '#' widths. With 2-pixel entries
        // and an 8-pixel '#', 16 entries give 32 pixels, which is not enough, so the step becomes
        // 32. In an area of three text lines or less the step runs past the curve and no numbers
        // appear.
        int step = 16;
        while (step <= L && (3 * th >= H || 4 * hash >= int((step * U) >> 15))) step *= 2;
        if (step <= L)
            for (int k = 0; k < L; k += step) number(k, k);
    } else if (3 * th < H && hash < int((12 * U) >> 15)) {
        // The note curves are labelled once per octave with the octave number, so column 60 reads
        // 5.
        for (int k = 0; k < L; k += 12) number(k, k / 12);
    }
}

void draw(multisynth_gui_data* g, window* win, window_manager* wm) {
    wbd_lock(win, wm);
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    draw_curve(g, win, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
}

void init(window* win, window_manager* wm) {
    auto* g = static_cast<multisynth_gui_data*>(win->data);
    g->win = win;
    g->net = static_cast<tembra_net*>(win->host_data);
    // Drawing and the button handlers do nothing while the module number is negative.
    g->module = -1;
    // Starting values for the Set dialog, covering the whole curve. multisynth_set_curve_apply
    // overwrites them, so the dialog opens next time with what was last entered.
    g->vel_from = 0;
    g->vel_to = 256;
    g->note_from = 0;
    g->note_to = 127;
    g->period = 0;
    g->value = 255;
    // The record owns this text: multisynth_set_curve_apply frees and replaces it, and EV_CLOSE
    // frees the last copy.
    g->freq = copy_text("440");
    const struct {
        const char* text;
        window_action_handler fn;
        uint32_t flags;
    } buttons[6] = {
        {wm_get_text(WT_OPTIONS), multisynth_opt_button_handler, 0},
        {wm_get_text(WT_RESET), multisynth_reset_curve_handler, 0},
        {stext(T_SMOOTH), multisynth_smooth_handler, BUTTON_AUTO_REPEAT},
        {wm_get_text(WT_LOAD), multisynth_load_curve_handler, 0},
        {wm_get_text(WT_SAVE), multisynth_save_curve_handler, 0},
        {stext(T_SET), multisynth_set_curve_handler, 0},
    };
    int x = 0;
    for (int i = 0; i < 6; i++) {
        const int w = button_width_for_text(buttons[i].text, win->font, 1, wm);
        // Set again for each button just before its window is made, so only Smooth asks for
        // auto-repeat.
        wm->next.button_flags = buttons[i].flags;
        g->buttons[i] = new_window(buttons[i].text, x, 0, w, wm->text_field_ysize, wm->c_btn, win, button_handler, wm);
        set_window_action_handler(g->buttons[i], buttons[i].fn, g);
        x += w + wm->half_interval;
    }
    // The height multisynth_gui_new requests: the button row, a gap and six control heights for
    // the curve.
    g->ysize = wm->text_field_ysize + wm->interval + 6 * wm->control_size;
}

// --------------------------------------------------------------- set dialog

dialog_item* add_item(dialog_item** list, int kind, int32_t id, const char* text, int min, int max, int value) {
    dialog_item* it = dialog_item_add(list);
    if (!it) return nullptr;
    it->kind = kind;
    it->id = id;
    it->text = text;
    it->min = min;
    it->max = max;
    it->value = value;
    return it;
}

// A text field; the dialog copies `text` while it builds its items and
// frees its copy when it closes, so `text` need only last until then.
dialog_item* add_text_item(dialog_item** list, int32_t id, const char* text) {
    dialog_item* it = add_item(list, DITEM_TEXT, id, text ? text : "", 0, 0, 0);
    if (it) it->flags = DITEM_FREE_TEXT;
    return it;
}

// A missing item reads as 0, or as empty text in item_text. The dialog's result handler can
// therefore ask for each field, whichever curve the dialog was built for.
int32_t item_value(dialog_item* items, int32_t id) {
    dialog_item* it = dialog_item_find(items, id);
    return it ? it->value : 0;
}
const char* item_text(dialog_item* items, int32_t id) {
    dialog_item* it = dialog_item_find(items, id);
    return it && it->text ? it->text : "";
}

// Tags of four characters, padded with spaces, shared by the code that builds the dialog and the
// code that reads it. From, to and val may be a slider or a text field depending on the curve, so
// the reader takes both the number and the text.
constexpr int32_t ID_FROM = ditem_id("from"), ID_TO = ditem_id("to  "), ID_VAL = ditem_id("val "),
                  ID_REPT = ditem_id("rept");

}  // namespace

// ------------------------------------------------------------------ public

int32_t multisynth_scale_value(const char* text) {
    if (!text) return -1;
    // A note name wins over a number; only text that is no note is read as a frequency in hertz.
    const int note = note_name_to_num(text);
    double y;
    if (note != NOTE_NONE) {
        // 256 units per semitone with note 0 at 16384, the bottom of the drawn pitch curve. Note
        // 57 becomes 121 * 256 = 30976.
        y = (double(note) + 64) * 256;
    } else {
        const float f = float(std::atof(text));
        // Written as a negated comparison so that NaN fails too. Text that atof cannot read gives
        // 0 and ends here as well.
        if (!(f > 0) || !std::isfinite(f)) return -1;
        const float p = f * 0.06122205f;
        // The factor is 3072 / ln 2, which makes an octave 3072 units, the same scale as the note
        // branch. About 16.334 Hz gives 16384, and 440 Hz gives about 30980.
        y = std::log(double(p)) * 4431.959165610895 + 16384;
        if (!std::isfinite(y)) return -1;
    }
    // Very low frequencies come out negative and are raised to 0; the upper bound is the largest
    // 16-bit entry. That leaves -1 free to mean unusable text.
    return int32_t(std::clamp(std::trunc(y), 0.0, 65535.0));
}

void multisynth_note_text(int note, char out[4]) {
    // The limit of 191 keeps the octave to one hex digit, since 191 / 12 is 15. Note 61 becomes
    // "c5".
    const int n = std::clamp(note, 0, 191);
    out[0] = k_letters[n % 12];
    out[1] = hex_digit_char(n / 12);
    out[2] = 0;
}

// Writes one value over a range of entries, or over repeated copies of it, and stores the inputs
// for the next dialog. Returns 1 only if an entry was written; a curve that is not ready returns 0
// with nothing stored.
int multisynth_set_curve_apply(multisynth_gui_data* g, const multisynth_set_args& a) {
    const int c = a.curve;
    if (!g || c < 0 || c > 2 || !curve_ready(c, g->module, g->net)) return 0;
    int32_t y;
    if (c == 2) {
        // The old text is freed before the new one is copied, so a.value_text must not point at
        // g->freq.
        tmem_free(g->freq);
        g->freq = copy_text(a.value_text);
        y = multisynth_scale_value(a.value_text);
    } else {
        y = std::clamp(a.value, 0, 255);
        g->value = y;
    }
    const int period = std::max(a.period, 0);
    g->period = period;
    int from, to;
    bool ok = y >= 0;
    if (c == 1) {
        from = g->vel_from = a.from;
        to = g->vel_to = a.to;
    } else {
        from = note_name_to_num(a.from_text);
        to = note_name_to_num(a.to_text);
        // If either note cannot be read, nothing is written and the stored note range stays as it
        // was.
        if (from == NOTE_NONE || to == NOTE_NONE || from < 0 || to < 0) {
            ok = false;
        } else {
            g->note_from = from;
            g->note_to = to;
        }
    }
    bool wrote = false;
    if (ok) {
        const int L = k_len[c];
        // The ends may come in either order and both are included: 62 and 60 give lo = 60 and
        // width = 3.
        const int64_t lo = std::min(from, to), width = int64_t(std::max(from, to)) - lo + 1;
        auto put = [&](int64_t i) {
            multisynth_curve_value(c, g->module, g->net, int(i), y, true);
            wrote = true;
        };
        if (period == 0) {
            for (int64_t i = lo; i < std::min<int64_t>(lo + width, L); i++) put(i);
        } else {
            // Copies start at s0 + j x period, the first wholly before entry
            // 0, up to the curve's end: entry i lies in the copy that starts
            // last at or before it, or in none.
            const int64_t q = std::max<int64_t>((lo + width + period - 1) / period, 1);
            const int64_t s0 = lo - q * period;
            for (int64_t i = 0; i < L; i++)
                if ((i - s0) % period < width) put(i);
        }
    }
    multisynth_mark_curve(c, g->module, g->net);
    count_change(g->net);
    redraw(g);
    return wrote ? 1 : 0;
}

// Turns a pointer position into an entry and a value, using the area stored by the last draw. A
// press sets one entry; a move fills the columns crossed since the last call, so a fast stroke
// leaves no holes.
void multisynth_gui_pen(multisynth_gui_data* g, int x, int y, bool down) {
    window* win = g ? g->win : nullptr;
    if (!win || g->area_h <= 0 || win->ysize <= 0) return;
    const int c = shown_curve(g);
    if (!curve_ready(c, g->module, g->net)) return;
    const int m = win->wm->control_size, W = win->xsize;
    if (W - m <= 0) return;
    const int L = k_len[c];
    const int64_t Q = k_top[c];
    // Inverse of x_of in draw_curve, with positions outside held at the first or last entry. With
    // 256 usable pixels, 128 entries and a margin of 10, x = 30 gives entry 10.
    const int col = int(std::clamp<int64_t>(int64_t(x - m / 2) * L / (W - m), 0, L - 1));
    // The area's bottom is 0 and its top is the curve's limit, which the clamp lowers to the
    // largest storable value.
    int64_t v = Q * (g->area_y + g->area_h - y) / g->area_h;
    // Undoes the doubling in draw_curve, so the bar ends at the pointer: the pen reaches 16384 to
    // 49152 on the pitch curve.
    if (c == 2) v = v / 2 + 16384;
    const int32_t val = int32_t(std::clamp<int64_t>(v, 0, Q - 1));
    if (down || col == g->last_col) {
        multisynth_curve_value(c, g->module, g->net, col, val, true);
    } else {
        int a = g->last_col, b = col;
        int32_t va = g->last_val, vb = val;
        // Swapping values along with columns lets the loop always run left to right. The columns
        // differ here, so the division below is never by zero.
        if (b < a) {
            std::swap(a, b);
            std::swap(va, vb);
        }
        // Interpolates with 15 fraction bits. From column 10 at 100 to column 14 at 140, the step
        // is 10 and entries 10 to 13 get 100, 110, 120 and 130.
        const int64_t step = (int64_t(vb - va) << 15) / (b - a);
        int64_t yy = int64_t(va) << 15;
        for (int i = a; i < b; i++, yy += step) multisynth_curve_value(c, g->module, g->net, i, int32_t(yy >> 15), true);
    }
    multisynth_mark_curve(c, g->module, g->net);
    // The next move starts its line here, so a stroke has to begin with a call where down is true.
    g->last_col = col;
    g->last_val = val;
    redraw(g);
    count_change(g->net);
}

int multisynth_menu_ticked(int line, int slot, tembra_net* net) {
    const uint32_t f = multisynth_option_flags(slot, net);
    switch (line) {
    case 0: return multisynth_option(0, slot, net) != 0;
    case 1: return multisynth_option(1, slot, net) != 0;
    case 2: return multisynth_option(3, slot, net) != 0;
    case 3: return (f & 0x1) != 0;
    case 4: return (f & 0x2) != 0;
    case 5: return (f & 0x4) != 0;
    case 6: return (f & 0x8) != 0;
    case 7: return (f & 0x20) != 0;
    default:
        if (line >= 8 && line <= 13) return (f & k_rule_mask) == k_rules[line - 8];
        if (line >= 14 && line <= 16) return multisynth_option(2, slot, net) % 3 == line - 14;
        return 0;
    }
}

multisynth_menu_choice multisynth_menu_choice_of(int line, int slot, tembra_net* net) {
    // Controller numbers for the eight switches. The ids the option menu passes for its items are
    // these plus one.
    constexpr int ctls[8] = {126, 125, 123, 122, 121, 120, 119, 117};
    const int ticked = multisynth_menu_ticked(line, slot, net);
    if (line >= 0 && line < 8) return {ctls[line], ticked ? 0 : 1};
    if (line >= 8 && line <= 13) return {116 - (line - 8), ticked ? 0 : 1};
    // The three curves share one controller, whose value is the curve index rather than an on or
    // off state.
    if (line >= 14 && line <= 16) return {124, line - 14};
    return {-1, 0};
}

int multisynth_curve_load_bytes(int curve, int slot, tembra_net* net, const uint8_t* bytes, size_t size) {
    uint32_t chunk = 0;
    if (curve < 0 || curve > 2 || !multisynth_get_curve(curve, &chunk, slot, net) || !chunk) return -1;
    const size_t width = curve == 2 ? 2 : 1;
    // Only whole entries that both the data and the curve can hold are taken: five bytes give two
    // 16-bit entries. Entries past short data keep their values, and this still counts as success.
    const size_t n = std::min<size_t>(size, chunk) / width;
    for (size_t i = 0; i < n; i++) {
        // 16-bit entries are read low byte first whatever the machine, so the bytes 0x00 0x80 give
        // 32768.
        const int32_t v = width == 2 ? int32_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)) : int32_t(bytes[i]);
        multisynth_curve_value(curve, slot, net, int(i), v, true);
    }
    multisynth_mark_curve(curve, slot, net);
    count_change(net);
    return 0;
}

int multisynth_curve_load_file(int curve, int slot, tembra_net* net, const char* name) {
    uint32_t chunk = 0;
    if (!name || curve < 0 || curve > 2 || !multisynth_get_curve(curve, &chunk, slot, net) || !chunk) return -1;
    const int fd = tfs_open(nullptr, name, "rb");
    if (!fd) return -1;
    // Big enough for the largest curve, 257 single bytes; the read is also limited to the chunk's
    // size.
    uint8_t buf[257];
    const size_t n = tfs_read(buf, 1, std::min<size_t>(chunk, sizeof buf), fd);
    tfs_close(fd);
    return multisynth_curve_load_bytes(curve, slot, net, buf, n);
}

int multisynth_curve_save_file(int curve, int slot, tembra_net* net, const char* name) {
    uint32_t chunk = 0;
    const uint8_t* p = name ? multisynth_get_curve(curve, &chunk, slot, net) : nullptr;
    if (!p || !chunk) return -1;
    // Writes the chunk as it lies in memory, with no header, so a file does not record which curve
    // it came from.
    return tfs_save_block(name, p, chunk) == TFS_SAVE_OK ? 0 : -1;
}

window* multisynth_gui_new(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    auto* g = m ? tembra_module_window_open<multisynth_gui_data>(slot, net, m->data, "MultiSynth GUI", &window_manager::c_1,
                                              multisynth_gui_handler)
                : nullptr;
    if (!g) return nullptr;
    // The height is known only after the window's EV_INIT has run, so it is requested once the
    // window is open.
    tembra_module_window_ysize(slot, net, g->ysize);
    return g->win;
}

void multisynth_gui_close(int slot, tembra_net* net) { tembra_module_window_remove(slot, net); }

int multisynth_gui_handler(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    auto* g = static_cast<multisynth_gui_data*>(win->data);
    switch (ev->type) {
    case EV_QUERY_DATA_SIZE: return int(sizeof(multisynth_gui_data));
    case EV_INIT: init(win, wm); return 1;
    case EV_CLOSE:
        tmem_free(g->freq);
        g->freq = nullptr;
        return 1;
    case EV_DRAW:
        // Returning 0 reports the draw as not handled while no module is set.
        if (g->module < 0) return 0;
        draw(g, win, wm);
        return 1;
    case EV_POINTER_DOWN: {
        const int x = control_x(win, ev), y = control_y(win, ev);
        // A stroke can begin only inside the curve area, which keeps presses on the button row
        // from drawing. Once begun, it goes on outside the area, where multisynth_gui_pen clamps
        // the position.
        if (!g->pen && x >= 0 && x < win->xsize && y >= g->area_y && y < g->area_y + g->area_h) g->pen = 1;
        if (g->pen) multisynth_gui_pen(g, x, y, true);
        return 1;
    }
    case EV_POINTER_MOVE:
        if (g->pen) multisynth_gui_pen(g, control_x(win, ev), control_y(win, ev), false);
        return 1;
    case EV_POINTER_UP: g->pen = 0; return 1;
    default: return 0;
    }
}

// ---------------------------------------------------------------- buttons

int multisynth_opt_button_handler(void* user_data, window*, window_manager*) {
    auto* g = static_cast<multisynth_gui_data*>(user_data);
    if (!g || g->module < 0) return 0;
    opt_menu* menu = opt_menu_new(g->win);
    if (!menu) return 0;
    // One id per menu line, in line order. The three curve lines repeat 0x7D because they set the
    // same controller.
    constexpr int ids[MULTISYNTH_MENU_LINES] = {0x7F, 0x7E, 0x7C, 0x7B, 0x7A, 0x79, 0x78, 0x76, 0x75,
                                                0x74, 0x73, 0x72, 0x71, 0x70, 0x7D, 0x7D, 0x7D};
    constexpr int texts[14] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    for (int i = 0; i < 14; i++)
        opt_menu_add_synth_item(menu, T_FIRST_OPTION + texts[i], multisynth_menu_ticked(i, g->module, g->net),
                                uint32_t(ids[i]));
    // If this buffer cannot be had, the menu still opens, without its three curve lines.
    if (auto* text = static_cast<char*>(tmem_new(2048, "multisynth_opt_button_handler"))) {
        for (int i = 14; i < MULTISYNTH_MENU_LINES; i++) {
            std::snprintf(text, 2048, "%s%d: %s@", stext(T_CURVE), i - 13, stext(T_DESCRIPTION + i - 14));
            opt_menu_add_item(menu, text, multisynth_menu_ticked(i, g->module, g->net), uint32_t(ids[i]));
        }
        tmem_free(text);
    }
    const int line = opt_menu_run(menu);
    opt_menu_remove(menu);
    // The menu's result is used directly as a line number, so items must be added in the order
    // that multisynth_menu_choice_of expects. A result outside the range sends nothing.
    if (line >= 0 && line < MULTISYNTH_MENU_LINES) {
        const multisynth_menu_choice c = multisynth_menu_choice_of(line, g->module, g->net);
        tembra_gui_send_ctl(g->module, c.ctl, c.value, g->net);
    }
    redraw(g);
    return 0;
}

int multisynth_reset_curve_handler(void* user_data, window*, window_manager*) {
    auto* g = static_cast<multisynth_gui_data*>(user_data);
    if (!g || g->module < 0) return 0;
    multisynth_reset_curve(shown_curve(g), g->module, g->net);
    redraw(g);
    return 0;
}

int multisynth_smooth_handler(void* user_data, window*, window_manager*) {
    auto* g = static_cast<multisynth_gui_data*>(user_data);
    if (!g || g->module < 0) return 0;
    const int c = shown_curve(g);
    if (!curve_ready(c, g->module, g->net)) return 0;
    const int L = k_len[c];
    auto* t = static_cast<int32_t*>(tmem_new(uint32_t(L * sizeof(int32_t)), "multisynth_smooth_handler"));
    if (!t) return 0;
    // Each pass replaces an inner entry with the mean of itself and its two neighbours, and the
    // first and last entries stay fixed. The values 0, 0, 90, 0, 0 become 0, 30, 30, 30, 0 and
    // then 0, 20, 30, 20, 0.
    for (int pass = 0; pass < 2; pass++) {
        for (int j = 1; j < L - 1; j++) {
            int32_t s = 0;
            for (int k = -1; k <= 1; k++) s += multisynth_curve_value(c, g->module, g->net, j + k, 0, false);
            t[j] = s / 3;
        }
        // Written back only after all the means are taken; writing in place would feed new values
        // into the next entry's mean.
        for (int j = 1; j < L - 1; j++) multisynth_curve_value(c, g->module, g->net, j, t[j], true);
    }
    tmem_free(t);
    multisynth_mark_curve(c, g->module, g->net);
    redraw(g);
    count_change(g->net);
    return 0;
}

namespace {

void file_title(char* out, size_t size, int text, int curve, int slot, tembra_net* net) {
    uint32_t chunk = 0;
    multisynth_get_curve(curve, &chunk, slot, net);
    // The title counts entries, not bytes, hence the halving for the 16-bit curve.
    if (curve == 2)
        std::snprintf(out, size, ttext_tr("%s (%d x 16bit unsigned int)"), stext(text), int(chunk / 2));
    else
        std::snprintf(out, size, ttext_tr("%s (%d x 8bit unsigned int)"), stext(text), int(chunk));
}

}  // namespace

int multisynth_load_curve_handler(void* user_data, window*, window_manager* wm) {
    auto* g = static_cast<multisynth_gui_data*>(user_data);
    if (!g || g->module < 0) return 0;
    const int c = shown_curve(g);
    uint32_t chunk = 0;
    if (!multisynth_get_curve(c, &chunk, g->module, g->net) || !chunk) return 0;
    char title[256], props[64];
    file_title(title, sizeof title, T_LOAD_RAW, c, g->module, g->net);
    // The name includes the curve number, and saving uses another prefix, so each curve and
    // direction has its own.
    std::snprintf(props, sizeof props, ".zintra_loadcurve_ms%d", c);
    if (const char* name = fdialog_run(title, nullptr, props, nullptr, FDIALOG_OPEN, wm))
        multisynth_curve_load_file(c, g->module, g->net, name);
    redraw(g);
    return 0;
}

int multisynth_save_curve_handler(void* user_data, window*, window_manager* wm) {
    auto* g = static_cast<multisynth_gui_data*>(user_data);
    if (!g || g->module < 0) return 0;
    const int c = shown_curve(g);
    uint32_t chunk = 0;
    if (!multisynth_get_curve(c, &chunk, g->module, g->net) || !chunk) return 0;
    char title[256], props[64];
    file_title(title, sizeof title, T_SAVE_RAW, c, g->module, g->net);
    std::snprintf(props, sizeof props, ".zintra_savecurve_ms%d", c);
    if (const char* name = fdialog_run(title, c == 2 ? "curve16bit" : "curve8bit", props, nullptr, 0, wm))
        fdialog_save_done(multisynth_curve_save_file(c, g->module, g->net, name), name, tembra_app_text(A_CANT_SAVE),
                          wm);
    redraw(g);
    return 0;
}

int multisynth_set_curve_handler(void* user_data, window*, window_manager* wm) {
    auto* g = static_cast<multisynth_gui_data*>(user_data);
    if (!g || g->module < 0) return 0;
    const int c = shown_curve(g);
    if (!curve_ready(c, g->module, g->net)) return 0;
    dialog_item* items = nullptr;
    // Declared outside the branch because the items point at these buffers until dialog_open has
    // built its fields.
    char note_from[4], note_to[4];
    bool ok = true;
    // Remembers any failed addition, so the list is checked once at the end instead of after each
    // item.
    auto check = [&](dialog_item* it) { ok = ok && it != nullptr; };
    if (c == 1) {
        // The upper end is 256, not 255, because this curve has 257 entries.
        check(add_item(&items, DITEM_SLIDER, ID_FROM, stext(T_START_VELOCITY), 0, 256, g->vel_from));
        check(add_item(&items, DITEM_SLIDER, ID_TO, stext(T_END_VELOCITY), 0, 256, g->vel_to));
    } else {
        check(add_item(&items, DITEM_LABEL, 0, stext(T_START_NOTE), 0, 0, 0));
        multisynth_note_text(g->note_from, note_from);
        check(add_text_item(&items, ID_FROM, note_from));
        check(add_item(&items, DITEM_LABEL, 0, stext(T_END_NOTE), 0, 0, 0));
        multisynth_note_text(g->note_to, note_to);
        check(add_text_item(&items, ID_TO, note_to));
    }
    if (c == 2) {
        check(add_item(&items, DITEM_LABEL, 0, stext(T_FREQUENCY), 0, 0, 0));
        check(add_text_item(&items, ID_VAL, g->freq));
    } else {
        check(add_item(&items, DITEM_SLIDER, ID_VAL, stext(T_VELOCITY), 0, 255, g->value));
    }
    check(add_item(&items, DITEM_SLIDER, ID_REPT, stext(T_PERIOD), 0, 128, g->period));
    for (dialog_item* it = items; ok && it && it->kind != DITEM_END; it++)
        if (it->kind == DITEM_SLIDER) it->normal_value = it->max;
    auto free_items = [&] { tmem_free(items); };
    if (!ok) {
        free_items();
        return 0;
    }
    wm->next.dialog_items = items;
    window* frame = dialog_open(stext(T_SET), nullptr, wm_get_text(WT_OK_CANCEL), DIALOG_ONCE, wm);
    if (!frame) {
        // The pointer is withdrawn before the list is freed, so no later dialog can pick up freed
        // items. Once the dialog is open, DIALOG_OWNS_ITEMS hands the list over and it must not be
        // freed here.
        wm->next.dialog_items = nullptr;
        free_items();
        return 0;
    }
    window* dlg = frame->children_count ? frame->children[0] : frame;
    dialog_set_flags(dlg, DIALOG_OWNS_ITEMS);
    // The dialog outlives this call, and by the time it is answered the window may be gone or show
    // another curve. The id lets the handler recognise its window, and the stored number keeps the
    // edit on the curve it was opened for.
    dialog_set_value(dlg, 0, g->win->id);
    dialog_set_value(dlg, 1, c);
    set_window_action_handler(dlg, multisynth_set_curve_dialog_handler, g->win);
    return 0;
}

int multisynth_set_curve_dialog_handler(void* user_data, window* dlg, window_manager*) {
    auto* gui = static_cast<window*>(user_data);
    // Goes on only for result 0, the first button, and only if the window still has the id stored
    // when the dialog opened.
    if (!dlg || dlg->result != 0 || !gui || gui->id != dialog_get_value(dlg, 0)) return 1;
    multisynth_gui_data* g = rec_of(gui);
    if (!g || g->module < 0) return 1;
    dialog_item* items = dialog_get_items(dlg);
    multisynth_set_args a{};
    a.curve = dialog_get_value(dlg, 1);
    // These texts belong to the dialog's items, so they are valid only during this call;
    // multisynth_set_curve_apply copies the one it keeps.
    a.from_text = item_text(items, ID_FROM);
    a.to_text = item_text(items, ID_TO);
    a.value_text = item_text(items, ID_VAL);
    a.from = item_value(items, ID_FROM);
    a.to = item_value(items, ID_TO);
    a.value = item_value(items, ID_VAL);
    a.period = item_value(items, ID_REPT);
    multisynth_set_curve_apply(g, a);
    return 1;
}
