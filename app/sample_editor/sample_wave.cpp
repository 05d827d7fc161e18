/*
 * Draws the waveform of the selected sample and turns pointer, touch, wheel and key events into
 * changes of view, selection, loop points or sample data. Events enter through
 * sample_editor_handler_right, whose handlers change the sample_editor_view kept in the window's
 * data and then redraw; draw_panel fetches the sample afresh each time. Drawing and input share
 * one mapping between columns and frames, built on `centre` and `zoom`, so both sides must go
 * through it. Peaks are cached in the view, and setting peaks_columns to 0 is how code that
 * changed the frames asks for a rebuild. Loop writes and preview starts take the module mutex,
 * while play positions are read without it.
 */
#include "app/sample_editor/sample_wave.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "app/sample_editor/sample_menu.h"
#include "app/core/zintra_keymap_main.h"
#include "app/core/zintra_icons.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/controls/button.h"
#include "engine/controls/control.h"
#include "engine/controls/keymap.h"
#include "engine/controls/popup.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/net/tembra_text.h"

namespace {

enum : unsigned { ZT_BYTES = ZT_SIZE_UNIT_FIRST, ZT_KBYTES = ZT_SIZE_UNIT_FIRST + 1, ZT_MBYTES = ZT_SIZE_UNIT_FIRST + 2 };
enum : int { WT_SECONDS = 50, WT_MINUTES = 51, WT_HOURS = 53 };
enum : int { TT_HZ = 61, TT_BIT = 65, TT_LN = 67, TT_T = 68, TT_BASE = 100, TT_SAMPLE = 372 };
enum : int { ICON_MENU = 0, ICON_PLAY = 10, ICON_ZOOM_IN = 14, ICON_ZOOM_OUT = 15, ICON_SCROLL = 21, ICON_SELECT = 22 };
constexpr uint16_t SELECTION_TINT = 0x5EFF;
// One letter per semitone from C, lower case standing for the sharp: index 1 is 'c', C sharp.
// sample_editor_note_name indexes it with note % 12, so it must keep twelve letters.
constexpr char NOTE_LETTERS[] = "CcDdEFfGgAaB";

// One value for the whole program, not one per panel. build() loads it from the configuration,
// with the present value as the fallback.
int g_view_opt = SAMPLE_VIEW_OPT_DEFAULT;

// Division rounding down, where C++ rounds towards zero. With plain division -31 / 32 and 31 / 32
// would both give 0, so the columns around the centre would cover twice the frames of the others;
// here the first gives -1. Both coordinate conversions and the peak columns depend on it.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Zoom is the number of frames in 32 pixels: 32 is one frame per pixel, 320 ten frames, 8 a
// quarter of a frame. A view not yet fitted has -1 here and counts as 32, which also keeps the
// divisions by zoom away from zero.
int32_t zoom_of(const sample_editor_view* v) { return v->zoom > 0 ? v->zoom : 32; }
int width_of(const sample_editor_view* v) { return v->win ? v->win->xsize : 0; }
int selected(const sample_editor_view* v) { return v->left ? v->left->selected : 0; }

uint8_t* instrument(const sample_editor_view* v) {
    return static_cast<uint8_t*>(tembra_get_chunk(v->module, SAMPLER_CHUNK_INSTRUMENT, v->net));
}

// Saturates instead of wrapping, so 64-bit frame arithmetic can be stored in the view's and the
// selection's 32-bit fields.
int32_t clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A sample value as the waveform scale has it (16 bits).
template <int FORMAT>
int32_t sample16(const uint8_t* frames, uint64_t i) {
    if constexpr (FORMAT == 0) {
        // Eight bits are spread over the 16-bit scale: -128 becomes -32768 and 127 becomes 32512.
        // That upper limit is the reason for the separate empty_min in sample_editor_build_peaks.
        return int32_t(int8_t(frames[i])) * 256;
    } else if constexpr (FORMAT == 1) {
        return int16_t(tbytes_get_le16(frames + 2 * i));
    } else {
        // Float samples don't come this way; sample_editor_build_peaks reads them with
        // sample_float.
        return 0;
    }
}

float sample_float(const uint8_t* frames, uint64_t i) {
    // The bytes are put together as little-endian first and then copied as a bit pattern, so
    // neither alignment nor the byte order of the machine matters.
    uint32_t u = tbytes_get_le32(frames + 4 * i);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// One sample written for the render to pick up (it reads without the lock).
void store_sample(uint8_t* frames, uint64_t i, int format, int v) {
    // Relaxed atomic stores, one byte at a time: they let another thread read while this one
    // writes, and order nothing else.
    auto put = [&](uint64_t byte, uint8_t b) { tembra_shared(frames[byte]).store(b, std::memory_order_relaxed); };
    // `v` is a paint value of -511 .. 511, scaled to each format: 511 becomes 127 in 8 bits, 32704
    // in 16 bits and about 0.998 as a float. A larger value would wrap in the integer formats, so
    // the caller clamps it first.
    if (format == 0) {
        put(i, uint8_t(int8_t(v / 4)));
    } else if (format == 1) {
        uint16_t u = uint16_t(int16_t(v * 64));
        put(2 * i, uint8_t(u));
        put(2 * i + 1, uint8_t(u >> 8));
    } else {
        float f = float(v) / 512.0f;
        uint32_t u;
        std::memcpy(&u, &f, 4);
        for (int k = 0; k < 4; k++) put(4 * i + uint64_t(k), uint8_t(u >> (8 * k)));
    }
}

int font_height(window* win, window_manager* wm) { return font_char_y_size(win->font, wm); }

void redraw(sample_editor_view* v) {
    if (v->win && v->win->wm) draw_window(v->win, v->win->wm);
}

// The root note of the selected sample as the info line names it: the
// left panel's root key, shifted by the module's own tuning.
int root_note(const sample_editor_view* v) {
    // The module's relative note is subtracted, and a finetune outside -128 .. 127 moves the
    // result by one more note. With a root key of 60, a relative note of 2 and a finetune of 200
    // the result is 57. It may leave the range of names, which sample_editor_note_name handles.
    int r = sample_editor_root_key(v->left);
    tembra_module* m = tembra_get_module(v->module, v->net);
    if (m && v->net->base_version != 0x01070000) {
        r -= m->relative_note;
        if (m->finetune > 127) r -= 1;
        if (m->finetune < -128) r += 1;
    }
    return r;
}

// Takes the loop as start and end but stores start and length, so `ls` must not be above `le`: the
// unsigned length would wrap. Both fields are written under one lock, so other holders of the
// mutex never see a new start with an old length. When the lock fails the loop stays as it was and
// the error is logged.
void lock_write_loop(sample_editor_view* v, uint8_t* header, int64_t ls, int64_t le, const char* what) {
    tmutex* mutex = tembra_get_module_mutex(v->module, v->net);
    int r = tmutex_lock(mutex);
    if (r != 0) {
        tlog_printf("sample_editor loop %s moving: mutex lock error %d\n", what, r);
        return;
    }
    tbytes_put_le32(header + SS_LOOP_START, uint32_t(ls));
    tbytes_put_le32(header + SS_LOOP_LEN, uint32_t(le - ls));
    tmutex_unlock(mutex);
    sample_editor_edited(v->module, v->net);
}

void restart_preview(sample_editor_view* v, int32_t start) {
    tmutex* mutex = tembra_get_module_mutex(v->module, v->net);
    // If the lock fails, a preview that is playing simply goes on from where it is.
    if (tmutex_lock(mutex) != 0) return;
    sampler_voice_start(v->net, v->module, selected(v), 1, start);
    tmutex_unlock(mutex);
}

bool preview_playing(const sample_editor_view* v) {
    // A relaxed read without the mutex: good enough for a button colour or a choice between start
    // and stop. Without sampler data nothing counts as playing.
    return v->data && tembra_shared(v->data->preview_on).load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------- drawing

struct wave_ctx {
    sample_editor_view* v;
    window* win;
    window_manager* wm;
    sample_descriptor d;
    int W, H, F;
};

void hline(int x0, int x1, int y, uint16_t c, int op, window_manager* wm) {
    if (x1 <= x0) return;
    // Opacity is state of the window manager, shared by all drawing, so each helper that lowers it
    // puts 255 back before it returns.
    wm->opacity = uint8_t(op);
    draw_box(x0, y, x1 - x0, 1, c, wm);
    wm->opacity = 255;
}

void vline(int x, int H, uint16_t c, int op, window_manager* wm) {
    wm->opacity = uint8_t(op);
    draw_box(x, 0, 1, H, c, wm);
    wm->opacity = 255;
}

// The column of a frame, limited to +-30000 so that far frames still fit an int and the arithmetic
// on box sizes. At zoom 1 a frame 1,000,000 after the centre would be 32,000,000 pixels away. Such
// columns are far outside the panel anyway, so clamping them changes nothing visible.
int col(const sample_editor_view* v, int64_t frame) {
    return int(std::clamp<int64_t>(sample_editor_frame_to_x(v, frame), -30000, 30000));
}

// draw_panel calls this twice. With op 255 it paints the background on both sides and the
// selection between them, covering the old picture; with a lower op it tints the selection over
// the finished waveform and adds the cursor line at its lower end. An empty selection has no
// width, so that line is all that shows of it.
void draw_selection_band(wave_ctx& c, uint16_t bg, uint16_t sel, int op) {
    int32_t start, len;
    sample_editor_get_selection(c.v->module, c.v->net, &start, &len);
    int x0 = col(c.v, start), x1 = col(c.v, int64_t(start) + len);
    // A selection made leftwards has a negative length.
    if (x0 > x1) std::swap(x0, x1);
    c.wm->opacity = uint8_t(op);
    if (op == 255) {
        if (x0 > 0) draw_box(0, 0, x0, c.H, bg, c.wm);
        if (x1 < c.W) draw_box(x1, 0, c.W - x1, c.H, bg, c.wm);
    }
    draw_box(x0, 0, x1 - x0, c.H, sel, c.wm);
    c.wm->opacity = 255;
    if (op != 255) vline(x0, c.H, c.wm->c_3, 90, c.wm);
}

void draw_reference_lines(wave_ctx& c) {
    uint32_t sp = tbytes_get_le32(c.d.header + SS_START);
    // Clamped to just outside the panel, so that two ends off the same side fall together, as at
    // -1 and -1, and the test below skips the drawing. An end off screen puts its vertical line at
    // -1 or W, where it can't be seen.
    int a = std::clamp(col(c.v, sp), -1, c.W), b = std::clamp(col(c.v, c.d.length), -1, c.W);
    if (a == b) return;
    if (a > b) std::swap(a, b);
    const int H = c.H;
    uint16_t c3 = c.wm->c_3;
    if (c.d.channels == 2) {
        // Stereo has a zero line for each half and half-level lines around them: at height 160 the
        // zeros are at 40 and 120, the half levels at 20, 60, 100 and 140.
        hline(a, b, H / 4, c3, 128, c.wm);
        hline(a, b, 3 * H / 4, c3, 128, c.wm);
        for (int k : {1, 3, 5, 7}) hline(a, b, k * H / 8, c3, 64, c.wm);
    } else {
        hline(a, b, H / 2, c3, 128, c.wm);
        hline(a, b, H / 4, c3, 64, c.wm);
        hline(a, b, 3 * H / 4, c3, 64, c.wm);
    }
    vline(a, H, c3, 64, c.wm);
    vline(b, H, c3, 64, c.wm);
}

// Rebuilds the info text when its signature changes and otherwise draws the stored one. It must
// run before draw_waveform, because a changed signature also drops the cached peaks, which are
// then rebuilt in the same pass.
void update_info(wave_ctx& c, int bar_bottom) {
    sample_editor_view* v = c.v;
    uint32_t size = 0, flags = 0;
    int rate = 0;
    const int n = selected(v);
    tembra_get_chunk_info(v->module, sampler_data_chunk(n), v->net, &size, &flags, &rate);
    if (rate == 0) rate = 44100;
    // Bits 3 and 4 of the chunk flags hold the channel count less one. The low three bits give the
    // width: 2 is 16 bits, 4 is 32, and other values are taken as 8.
    int channels = int((flags >> 3) & 3) + 1;
    int b = int(flags & 7);
    int bits = b == 2 ? 16 : b == 4 ? 32 : 8;
    int root = root_note(v);
    // Size, rate, width, channels, root note and format are folded into two words; that is cheaper
    // than formatting the text on each redraw. Something new shown in the line needs a place here
    // too, or the old text stays.
    uint32_t sig0 = size ^ (uint32_t(rate) << 3) ^ (uint32_t(bits) << 26);
    uint32_t sig1 = uint32_t(channels) ^ (uint32_t(root) << 8) ^ (uint32_t(rate) >> 5) ^ (uint32_t(c.d.format) << 28);
    if (sig0 != v->info_sig[0] || sig1 != v->info_sig[1]) {
        v->info_sig[0] = sig0;
        v->info_sig[1] = sig1;
        v->peaks_columns = 0;
        char note[4], width[32], len[48];
        sample_editor_note_name(note, root);
        if (channels == 2) std::snprintf(width, sizeof width, "%d%s*%d", bits, tembra_text(TT_BIT), channels);
        else std::snprintf(width, sizeof width, "%d%s", bits, tembra_text(TT_BIT));
        // The size is cut to a whole number of its unit: 1023 stays in bytes, while 1536 is shown
        // as 1 of the next unit.
        unsigned unit = size < 1024 ? ZT_BYTES : size < 1048576 ? ZT_KBYTES : ZT_MBYTES;
        uint32_t shown = size < 1024 ? size : size < 1048576 ? size / 1024 : size / 1048576;
        sample_editor_time_text(len, sizeof len, c.d.length, rate);
        std::snprintf(v->info, sizeof v->info, "%s %s; %s; %d %s; %d %s; %s", tembra_text(TT_BASE), note, width, rate,
                      tembra_text(TT_HZ), int(shown), zintra_get_text(unit), len);
    }
    // The strip under the scroll bar is cleared even when the text is unchanged, since the
    // selection band doesn't reach it.
    draw_box(0, bar_bottom, c.W, c.win->ysize - bar_bottom, c.win->color, c.wm);
    c.wm->draw_color = c.wm->c_2;
    draw_string(v->info, 0, bar_bottom + c.wm->interval, c.wm);
}

// Draws one vertical line per column from the cached peaks. The cache reaches half a panel beyond
// each edge, so short scrolls reuse it. With 640 columns, zoom 32 and centre 1000 the visible
// frames are 680 .. 1320 and the cached ones 360 .. 1640, as far as the sample has them.
void draw_waveform(wave_ctx& c) {
    sample_editor_view* v = c.v;
    const int W = c.W, H = c.H;
    const int32_t zoom = zoom_of(v);
    const int64_t last = int64_t(c.d.length) - 1;
    int64_t F0 = std::max<int64_t>(0, sample_editor_x_to_frame(v, 0));
    int64_t L0 = std::max<int64_t>(0, sample_editor_x_to_frame(v, -W / 2));
    int64_t F1 = std::min(last, sample_editor_x_to_frame(v, W));
    int64_t F2 = std::min(last, sample_editor_x_to_frame(v, 3 * W / 2));
    const int ch = c.d.channels;
    // The cache serves when the visible frames lie inside it and the zoom is the same. It doesn't
    // notice changed sample data: whoever writes frames has to zero peaks_columns.
    bool reuse = v->peaks && v->peaks_columns > 0 && F0 >= v->peaks_first &&
                 F1 < v->peaks_first + int64_t(v->peaks_columns) * zoom / 32 && v->peaks_zoom == zoom;
    if (!reuse) {
        int c0 = col(v, L0), c1 = col(v, F2) + 1;
        int64_t count = int64_t(c1) - c0;
        // Cleared before the attempt, so if the range is empty or no memory is to be had, the wave
        // is left out instead of being drawn from peaks of another range.
        v->peaks_columns = 0;
        if (count > 0 && L0 < int64_t(c.d.length)) {
            // Each column has a minimum and a maximum of 16 bits for each channel, thus four
            // bytes: 1281 stereo columns take 10248.
            uint32_t bytes = uint32_t(count * ch * 4);
            auto* block = static_cast<int16_t*>(v->peaks ? tmem_resize(v->peaks, bytes) : tmem_new(bytes, "sample_peaks"));
            if (block) {
                v->peaks = block;
                v->peaks_size = bytes;
                int64_t P = std::max<int64_t>(1, zoom / 32);
                // Limits the frames read in one rebuild to about 100000, or two per column if that
                // is more, by skipping frames. With 1281 columns of 10000 frames, 12,810,000 in
                // all, the step is 129. Short peaks between the steps can be missed at such zooms.
                int64_t B = std::max<int64_t>(100000, 2 * count);
                int step = count * P > B ? int(std::min<int64_t>(count * P / B + 1, INT32_MAX)) : 1;
                sample_editor_build_peaks(c.d.length, c.d.frames, block, L0, c0, c1, ch, c.d.format, 0, step, zoom);
                v->peaks_first = int32_t(L0);
                v->peaks_columns = int32_t(count);
                v->peaks_zoom = zoom;
            }
        }
    }
    if (v->peaks_columns <= 0 || F1 < F0) return;
    // The column of the first cached frame at the present centre. After a scroll it moves with the
    // view, and x - base still finds the matching cached column.
    const int base = col(v, v->peaks_first);
    const int from = std::max(col(v, F0), 0), to = std::min(col(v, F1) + 1, W);
    uint16_t c2 = c.wm->c_2;
    for (int x = from; x <= to; x++) {
        int k = x - base;
        if (k < 0) continue;
        if (k >= v->peaks_columns) break;
        for (int chn = 0; chn < ch; chn++) {
            const int16_t* p = v->peaks + (int64_t(k) * ch + chn) * 2;
            int m = ch == 2 ? (chn == 0 ? H / 4 : 3 * H / 4) : H / 2;
            int scale = ch == 2 ? H / 4 - 1 : m - 1;
            // The maximum gives the upper end, as y grows downwards. In mono at height 200 the
            // middle is 100 and the scale 99, so 32767 is drawn at 2 and -32768 at 199. The box is
            // one pixel higher than the difference, which leaves silence visible as a line.
            int y0 = m - int(int64_t(scale) * p[1] / 32768), y1 = m - int(int64_t(scale) * p[0] / 32768);
            if (y0 > y1) std::swap(y0, y1);
            draw_box(x, y0, 1, y1 - y0 + 1, c2, c.wm);
        }
    }
}

void draw_loop(wave_ctx& c) {
    const uint8_t* h = c.d.header;
    // With no loop mode set in the flags, neither lines nor handles are drawn, whatever the loop
    // fields hold.
    if ((h[SS_FLAGS] & SAMPLER_LOOP_MASK) == 0) return;
    int64_t ls = tbytes_get_le32(h + SS_LOOP_START), le = ls + int64_t(tbytes_get_le32(h + SS_LOOP_LEN));
    int xs = col(c.v, ls), xe = col(c.v, le), hs = c.v->handle_size;
    window_manager* wm = c.wm;
    uint16_t line = blend_colors(wm->c_3, c.win->color, 170);
    vline(xs, c.H, line, 255, wm);
    vline(xe, c.H, line, 255, wm);
    wm->opacity = 128;
    // The start handle lies at the top, to the right of its line, and the end handle at the
    // bottom, to the left of its line; they stay apart even for a very short loop. pen_down tests
    // the same squares, so a change of place or size has to be made in both.
    draw_box(xs, 0, hs, hs, wm->c_red, wm);
    draw_box(xe - hs, c.H - hs, hs, hs, wm->c_red, wm);
    wm->opacity = 255;
    wm->draw_color = wm->c_3;
    draw_string("L", xs + 1, 1, wm);
    draw_string("L", xe - hs + 1, c.H - hs + 1, wm);
}

void draw_texts(wave_ctx& c) {
    int32_t start, len;
    sample_editor_get_selection(c.v->module, c.v->net, &start, &len);
    char cur[256], sel[256];
    int rate = c.d.rate ? c.d.rate : 44100;
    sample_editor_selection_texts(cur, sel, sizeof cur, sample_editor_view_options(), start, len, c.d.length,
                                  tbytes_get_le32(c.d.header + SS_START), rate, c.v->net, c.v->data);
    int x0 = col(c.v, start), x1 = col(c.v, int64_t(start) + len);
    if (x0 > x1) std::swap(x0, x1);
    // The position goes to the bottom by the lower end of the selection, its length to the top by
    // the upper end, so the two labels don't cover each other when the selection is narrow.
    if (cur[0]) sample_editor_draw_label(cur, x0, c.H - c.F, c.H, c.win);
    if (sel[0]) sample_editor_draw_label(sel, x1, 0, c.H, c.win);
}

void draw_play_lines(wave_ctx& c) {
    sampler_data* data = c.v->data;
    const int n = selected(c.v);
    if (!data) return;
    for (const sampler_voice& vo : data->voices) {
        // Voices move on while the panel draws, so their fields are read atomically one by one.
        // The values may come from slightly different moments, which shifts a line by a little at
        // most.
        uint32_t f = tembra_shared(const_cast<uint32_t&>(vo.p.flags)).load(std::memory_order_relaxed);
        if (!(f & SAMPLER_VOICE_PLAYING) || tembra_shared(const_cast<int16_t&>(vo.slot)).load(std::memory_order_relaxed) != n)
            continue;
        vline(col(c.v, tembra_shared(const_cast<int64_t&>(vo.p.pos)).load(std::memory_order_relaxed)), c.H, c.wm->c_3, 120, c.wm);
    }
    bool on = preview_playing(c.v);
    if (on && tembra_shared(data->preview.slot).load(std::memory_order_relaxed) == n)
        vline(col(c.v, tembra_shared(data->preview.p.pos).load(std::memory_order_relaxed)), c.H,
              c.wm->c_3, 120, c.wm);
    if (c.v->play_btn) {
        uint16_t want = on ? blend_colors(c.wm->c_btn, c.wm->c_sel, 90) : c.wm->c_btn;
        // The button is drawn again only when its colour changes, not on each redraw of the panel.
        if (c.v->play_btn->color != want) {
            c.v->play_btn->color = want;
            draw_window(c.v->play_btn, c.wm);
        }
    }
}

// One full redraw. The order counts: the opaque band covers the old picture, update_info may drop
// the peaks that draw_waveform then rebuilds, and the faint band, texts and play lines go on top.
// Both ways out call wbd_draw and wbd_unlock to match the lock at the top.
void draw_panel(sample_editor_view* v, window* win, window_manager* wm) {
    wbd_lock(win, wm);
    wave_ctx c{v, win, wm, {}, win->xsize, sample_editor_wave_height(v), font_height(win, wm)};
    if (!v->selection_cleared && v->net) {
        // The module fields arrive after the panel was made.
        v->selection_cleared = 1;
        sample_editor_set_selection(v->module, v->net, 0, 0);
    }
    sample_get_info(v->module, selected(v), v->net, &c.d);
    // Without an instrument or frames the panel is left plain, and the view isn't touched: a
    // pending reset waits for a sample.
    if (!instrument(v) || !c.d.header || !c.d.frames) {
        draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
        wbd_draw(wm);
        wbd_unlock(wm);
        return;
    }
    // 1. View reset.
    sample_editor_left_data* left = v->left;
    // The view is fitted when no zoom is set yet, when the left panel reports source 2, or when
    // the centre lies outside the newly selected sample. Another source just drops the peaks and
    // keeps the zoom. The request is cleared here, so it acts once.
    bool reset = v->zoom <= 0;
    if (left && left->selection_source) {
        int src = left->selection_source;
        left->selection_source = 0;
        v->peaks_columns = 0;
        if (src == 2 || v->centre < 0 || uint32_t(v->centre) > c.d.length) reset = true;
    }
    if (reset) sample_editor_reset_view(v, c.d.length, std::max(c.W, wm->control_size));
    const int32_t zoom = zoom_of(v);
    // 2. Scroll bar.
    if (v->scroll_bar) {
        // The page is the number of visible frames: 640 columns at zoom 64 show 1280. The last
        // argument, zoom / 4, is eight pixels' worth of frames and at least 1.
        int page = int(std::clamp<int64_t>(int64_t(zoom) * c.W / 32, 1, INT32_MAX));
        scrollbar_set_params(v->scroll_bar, v->centre, clamp32(c.d.length), page, std::max(1, zoom / 4));
    }
    // 4. Colours.
    uint16_t bg = win->color, sel = blend_colors(win->color, SELECTION_TINT, 64);
    // In paint mode the whole panel takes the selection tint, which shows that a click now writes
    // frames; the selection gets a second colour to stand out from it.
    if (v->paint) {
        bg = sel;
        sel = blend_colors(bg, wm->c_3, 32);
    }
    draw_selection_band(c, bg, sel, 255);
    draw_reference_lines(c);
    int bar_bottom = v->scroll_bar ? v->scroll_bar->y + v->scroll_bar->ysize : c.H;
    update_info(c, bar_bottom);
    draw_waveform(c);
    draw_loop(c);
    draw_selection_band(c, bg, sel, 32);
    draw_texts(c);
    draw_play_lines(c);
    wbd_draw(wm);
    wbd_unlock(wm);
}

// ---------------------------------------------------------------- layout

void place_row(window* w, int x, sample_editor_view* v, window_manager* wm, bool to_right) {
    // Puts one control into the row under the waveform, given by its edges: left, top, right,
    // bottom. The row follows the bottom of the panel but starts no lower than 20 control sizes,
    // and sample_editor_wave_height repeats that sum for a view without a scroll bar. A window
    // that couldn't be made is skipped.
    if (!w) return;
    const int cs = wm->control_size, iv = wm->interval, F = font_height(v->win, wm);
    set_window_controller(w, 0, wm, {x, CTL_END});
    set_window_controller(w, 1, wm, {CTL_PERCENT, 100, CTL_SUB, cs + iv + F, CTL_MIN, 20 * cs, CTL_END});
    if (to_right) set_window_controller(w, 2, wm, {CTL_PERCENT, 100, CTL_END});
    else set_window_controller(w, 2, wm, {x + cs, CTL_END});
    set_window_controller(w, 3, wm, {CTL_PERCENT, 100, CTL_SUB, F + iv, CTL_MIN, 21 * cs, CTL_END});
    show_window(w);
}

window* icon_button(const char* name, int icon, uint32_t flags, window_action_handler fn, sample_editor_view* v,
                    window_manager* wm) {
    // The icon and the flags are handed over through shared state that the next new window picks
    // up, so both have to be set before new_window is called.
    if (window* mw = zintra_find_main_window(wm)) set_button_icon(icon, mw);
    wm->next.button_flags = flags;
    window* b = new_window(name, 0, 0, 1, 1, wm->c_btn, v->win, button_handler, wm);
    if (b) set_window_action_handler(b, fn, v);
    return b;
}

void build(sample_editor_view* v, window_manager* wm) {
    const int cs = wm->control_size;
    const bool touch = wm->touch_control != 0;
    g_view_opt = tconfig_get_int_value("smped_opt", g_view_opt, nullptr);
    window* bar = new_window("sample scroll", 0, 0, 1, 1, wm->c_scroll, v->win, scrollbar_handler, wm);
    v->scroll_bar = bar;
    if (bar) {
        set_window_action_handler(bar, sample_editor_scroll_handler, v);
        // The scroll bar takes what the buttons leave of the row: it starts after four of them, or
        // five on a touch screen.
        place_row(bar, (touch ? 5 : 4) * cs, v, wm, true);
    }
    v->menu_btn = icon_button(tembra_text(TT_SAMPLE), ICON_MENU, BUTTON_NO_FRAME, sample_editor_menu_btn_handler, v, wm);
    place_row(v->menu_btn, 0, v, wm, false);
    v->play_btn = icon_button("SmpPlay", ICON_PLAY, BUTTON_NO_FRAME, sample_editor_play_handler, v, wm);
    place_row(v->play_btn, cs, v, wm, false);
    v->zoom_out_btn = icon_button("-", ICON_ZOOM_OUT, BUTTON_NO_FRAME | BUTTON_AUTO_REPEAT, sample_editor_zoom_btn_handler, v, wm);
    place_row(v->zoom_out_btn, 2 * cs, v, wm, false);
    v->zoom_in_btn = icon_button("+", ICON_ZOOM_IN, BUTTON_NO_FRAME | BUTTON_AUTO_REPEAT, sample_editor_zoom_btn_handler, v, wm);
    place_row(v->zoom_in_btn, 3 * cs, v, wm, false);
    v->select_btn = nullptr;
    v->scroll_mode = 0;
    // A finger has no second button, so touch screens get a button that switches between scrolling
    // and selecting, and begin with scrolling. Elsewhere scroll_mode stays 0 and a left drag
    // selects.
    if (touch) {
        v->select_btn = icon_button("Select", ICON_SCROLL, BUTTON_NO_FRAME, sample_editor_select_btn_handler, v, wm);
        place_row(v->select_btn, 4 * cs, v, wm, false);
        v->scroll_mode = 1;
    }
    v->drag = -1;
    // Not a usable zoom: it makes the first draw with a sample fit the whole of it into the panel.
    v->zoom = -1;
    v->centre = 0;
    v->handle_size = cs;
    v->fade_pct[0] = v->fade_pct[1] = 100;
    sample_editor_make_menu(v);
}

// ---------------------------------------------------------------- input

bool pointer_ready(const sample_editor_view* v, sample_descriptor* d) {
    sample_get_info(v->module, selected(v), v->net, d);
    return instrument(v) && d->header && d->frames;
}

// Decides what a press begins and stores the anchor for pen_move: `drag` is 0 for selecting, 1 for
// panning, 2 and 3 for the loop's start and end, -1 for nothing. Wheel and right button are
// finished here. For the left button the loop handles come first, so they can be caught in paint
// and scroll mode too.
void pen_down(sample_editor_view* v, window_event* ev, window_manager* wm) {
    window* win = v->win;
    const int x = control_x(win, ev), y = control_y(win, ev), W = win->xsize;
    sample_descriptor d;
    if (!pointer_ready(v, &d)) return;
    if (ev->key & (WM_WHEEL_UP | WM_WHEEL_DOWN)) {
        // Zooms about the pointer: the anchor is its distance from the middle of the panel.
        sample_editor_zoom(v, (ev->key & WM_WHEEL_DOWN) ? -1 : 1, x - W / 2);
        // The zoom moved the picture, so the anchor column of a drag under way is worked out again
        // from its frame.
        v->drag_x = int(std::clamp<int64_t>(sample_editor_frame_to_x(v, v->drag_frame), INT16_MIN, INT16_MAX));
        return;
    }
    if (ev->key & WM_BUTTON_RIGHT) {
        int item = popup_menu_run(nullptr, v->menu_text.c_str(), POPUP_AT_POINTER, POPUP_AT_POINTER, wm->c_menu, wm);
        if (item >= 0) sample_editor_do_menu_command(item, v);
        return;
    }
    // The middle button pans in every mode. The centre at the press is kept, as pen_move works
    // from there rather than from the last move.
    if (ev->key & WM_BUTTON_MIDDLE) {
        v->drag = 1;
        v->drag_x = x;
        v->drag_frame = clamp32(sample_editor_x_to_frame(v, x));
        v->drag_v1 = v->centre;
        return;
    }
    if (!(ev->key & WM_BUTTON_LEFT)) return;
    v->drag_x = x;
    v->drag_frame = clamp32(sample_editor_x_to_frame(v, x));
    v->pointer0_down = 1;
    v->p0_x = x;
    v->p0_y = y;
    const uint8_t* h = d.header;
    int64_t ls = tbytes_get_le32(h + SS_LOOP_START), le = ls + int64_t(tbytes_get_le32(h + SS_LOOP_LEN));
    const int hs = v->handle_size, H = sample_editor_wave_height(v);
    int xs = col(v, ls), xe = col(v, le);
    if (x >= xs && x < xs + hs && y >= 0 && y < hs) {
        v->drag = 2;
        v->drag_v1 = clamp32(ls);
        v->drag_v2 = clamp32(le);
    } else if (x >= xe - hs && x < xe && y >= H - hs && y < H) {
        v->drag = 3;
        v->drag_frame = clamp32(le);
        v->drag_v1 = clamp32(ls);
        v->drag_v2 = clamp32(le);
    } else if (v->paint) {
        // `drag` is left at -1 for painting; that is how pen_move tells a stroke from the drag of
        // a loop handle while paint mode is on.
        sample_editor_paint(d.header, d.frames, v, 0, x, y);
        redraw(v);
    } else if (v->scroll_mode) {
        v->drag = 1;
        v->drag_v1 = v->centre;
    } else {
        int32_t f = v->drag_frame;
        sample_editor_set_selection(v->module, v->net, f, 0);
        v->drag = v->kbd_select ? -1 : 0;
        // The length at the press, so the frame under the pointer counts: moving 10 frames to the
        // right selects 11. During keyboard selection the click just sets the position and no drag
        // begins.
        v->drag_v1 = 1;
        if (preview_playing(v)) restart_preview(v, f);
        redraw(v);
    }
    // Last, because with a second finger already down it turns the press into a pinch and cancels
    // the drag set above.
    sample_editor_pinch_begin(ev, v);
}

void pen_move(sample_editor_view* v, window_event* ev) {
    window* win = v->win;
    // Called for each move, pinch or not, so the finger's position is up to date when a second one
    // comes down. During a pinch it has done all the work already.
    sample_editor_pinch_move(ev, v);
    if (v->pinch) return;
    int x = control_x(win, ev);
    const int y = control_y(win, ev), W = win->xsize;
    sample_descriptor d;
    if (!pointer_ready(v, &d)) return;
    const int64_t length = d.length;
    if ((ev->key & WM_BUTTON_LEFT) && v->paint && v->drag < 0) {
        sample_editor_paint(d.header, d.frames, v, 1, x, y);
        redraw(v);
        return;
    }
    if (v->drag < 0) return;
    const int64_t zoom = zoom_of(v);
    // Beyond an edge the view scrolls by the overshoot, and the anchor column is recomputed so the
    // distance still counts from the same frame. At zoom 32 with the anchor at column 300 and x at
    // -10, the centre goes back 10 frames, the anchor moves to 310 and D becomes -320.
    if (v->drag == 0 || v->drag >= 2) {
        if (x < 0) v->centre = clamp32(std::max<int64_t>(0, v->centre + x * zoom / 32));
        else if (x > W) v->centre = clamp32(std::min<int64_t>(length, v->centre + (x - W) * zoom / 32));
        if (x < 0 || x > W) v->drag_x = int(std::clamp<int64_t>(sample_editor_frame_to_x(v, v->drag_frame), -1000000, 1000000));
    }
    // The distance from the anchor in frames. Each case adds it to a value stored at the press, so
    // rounding doesn't build up from move to move.
    const int64_t D = (int64_t(x) - v->drag_x) * zoom / 32;
    switch (v->drag) {
    case 0: {
        int32_t start, len;
        // Just the length follows the pointer; left of the start it turns negative.
        sample_editor_get_selection(v->module, v->net, &start, &len);
        sample_editor_set_selection(v->module, v->net, start, clamp32(v->drag_v1 + D));
        break;
    }
    // The centre moves against the pointer, so the wave follows the hand, and stays within 0 ..
    // length.
    case 1: v->centre = clamp32(std::clamp<int64_t>(v->drag_v1 - D, 0, length)); break;
    case 2: {
        // The start may be the last frame at most, while the end, which is exclusive, may equal
        // the length.
        int64_t ns = std::clamp<int64_t>(v->drag_v1 + D, 0, std::max<int64_t>(0, length - 1));
        int64_t le = std::min<int64_t>(v->drag_v2, length);
        // With a loop of 100 .. 200 and the start pulled to 250, the loop becomes 200 .. 250 and
        // the drag goes on as one of the end. The anchor is set to the present column, so the next
        // move starts from a distance of zero. Without the swap the stored length would be
        // negative.
        if (ns > le) {
            // The start passed the end: the handles swap roles.
            v->drag = 3;
            v->drag_x = x;
            v->drag_frame = clamp32(ns);
            v->drag_v1 = clamp32(le);
            v->drag_v2 = clamp32(ns);
            lock_write_loop(v, d.header, le, ns, "end");
        } else {
            lock_write_loop(v, d.header, ns, le, "start");
        }
        break;
    }
    case 3: {
        int64_t ne = std::clamp<int64_t>(v->drag_v2 + D, 0, length);
        int64_t ls = std::min<int64_t>(v->drag_v1, length);
        // The mirror case: the end of a loop 100 .. 200 pulled to 60 gives 60 .. 100, and the drag
        // goes on as one of the start.
        if (ne < ls) {
            v->drag = 2;
            v->drag_x = x;
            v->drag_frame = clamp32(ne);
            v->drag_v1 = clamp32(ne);
            v->drag_v2 = clamp32(ls);
            lock_write_loop(v, d.header, ne, ls, "start");
        } else {
            lock_write_loop(v, d.header, ls, ne, "end");
        }
        break;
    }
    default: break;
    }
    redraw(v);
}

// Returns true for a key that was used. False lets the key go on to others, as for a hidden panel,
// a module without an instrument or an action not handled here.
bool handle_key(sample_editor_view* v, window_event* ev, window_manager* wm) {
    if (!v->win || !window_is_visible(v->win) || !instrument(v)) return false;
    int a = keymap_get_action(nullptr, ZINTRA_KEYMAP_MAIN, ev->key, ev->flags, 0, 0, wm);
    bool shift = (ev->flags & KEYMOD_SHIFT) != 0;
    // Shift with an arrow extends the selection, but a shifted key may have an action of its own.
    // So the key is looked up with shift first and then again without it; `shift` stays set only
    // if the plain key is an arrow and the shifted one isn't mapped to one itself.
    if (shift && a != KM_LEFT && a != KM_RIGHT) {
        int plain = keymap_get_action(nullptr, ZINTRA_KEYMAP_MAIN, ev->key, ev->flags & ~uint32_t(KEYMOD_SHIFT), 0, 0, wm);
        if (plain == KM_LEFT || plain == KM_RIGHT) a = plain;
        else shift = false;
    } else {
        shift = false;
    }
    int32_t start, len;
    sample_editor_get_selection(v->module, v->net, &start, &len);
    switch (a) {
    case KM_SELECT_BEGIN:
        // Also while on: the selection starts again where the start is now.
        v->kbd_select = 0;
        sample_editor_toggle_kbd_select(v);
        sample_editor_make_menu(v);
        break;
    case KM_SELECT_END:
        if (!v->kbd_select) return false;
        sample_editor_toggle_kbd_select(v);
        sample_editor_make_menu(v);
        break;
    case KM_SELECT_ALL: sample_editor_do_menu_command(SMC_SELECT_ALL, v); return true;
    case KM_CUT: sample_editor_do_menu_command(SMC_CUT, v); return true;
    case KM_COPY: sample_editor_do_menu_command(SMC_COPY, v); return true;
    case KM_PASTE: sample_editor_do_menu_command(SMC_PASTE, v); return true;
    case KM_BACKSPACE:
    case KM_DEL: sample_editor_do_menu_command(SMC_DELETE, v); return true;
    case KM_PASTE_AND_MIX: sample_editor_do_menu_command(SMC_PASTE_MIX, v); return true;
    case KM_LEFT:
    case KM_RIGHT: {
        // One pixel's worth of frames, at least one: 10 at zoom 320, 1 at zoom 8. With shift the
        // start stays and the length changes, through zero to negative if need be; without it the
        // selection moves with its length kept.
        int32_t step = std::max(1, zoom_of(v) / 32) * (a == KM_LEFT ? -1 : 1);
        if (shift) sample_editor_set_selection(v->module, v->net, start, clamp32(int64_t(len) + step));
        else sample_editor_set_selection(v->module, v->net, clamp32(int64_t(start) + step), len);
        break;
    }
    default: return false;
    }
    redraw(v);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- public

int sample_editor_view_options() { return g_view_opt; }

void sample_editor_set_view_options(int opt) {
    // Bits beyond the known options are dropped. The new value counts from the next redraw, as
    // draw_texts asks for it each time.
    g_view_opt = opt & ((1 << SAMPLE_VIEW_OPT_BITS) - 1);
    tconfig_set_int_or_remove("smped_opt", g_view_opt, SAMPLE_VIEW_OPT_DEFAULT, nullptr);
    tconfig_save(nullptr);
}

// The middle column shows `centre`. At width 640, zoom 64 and centre 1000, column 0 is frame 360
// and column 321 is frame 1002.
int64_t sample_editor_x_to_frame(const sample_editor_view* view, int x) {
    int W = width_of(view);
    return floor_div((int64_t(x) - W / 2) * zoom_of(view), 32) + view->centre;
}

// The first column of a frame. Below zoom 32 a frame has several columns, and the function above
// leads each of them back to it; above 32 several frames share one: at zoom 64 frames 1000 and
// 1001 are both at the middle.
int64_t sample_editor_frame_to_x(const sample_editor_view* view, int64_t frame) {
    int W = width_of(view);
    return floor_div((frame - view->centre) * 32, zoom_of(view)) + W / 2;
}

int sample_editor_wave_height(const sample_editor_view* view) {
    window* win = view->win;
    if (!win || !win->wm) return 0;
    window_manager* wm = win->wm;
    // The wave ends where the scroll bar begins. The formula below stands in when no bar could be
    // made.
    if (view->scroll_bar) return view->scroll_bar->y;
    const int cs = wm->control_size;
    return std::min(win->ysize - cs - wm->interval - font_height(win, wm), 20 * cs);
}

// Finds the smallest zoom that shows the whole sample. The division rounds down, which may leave
// it too wide: 1010 frames in 640 columns give 50, needing 646 columns, so 51 is taken, needing
// 633. An empty sample gets zoom 1 and centre 0.
void sample_editor_reset_view(sample_editor_view* view, uint32_t length, int width) {
    width = std::max(width, 1);
    int64_t z = std::max<int64_t>(1, int64_t(length) * 32 / width);
    if (int64_t(length) * 32 / z > width) z++;
    view->zoom = int32_t(std::min<int64_t>(z, INT32_MAX));
    view->centre = int32_t(length / 2);
}

void sample_editor_zoom_step(sample_editor_view* view, int direction, int anchor, uint32_t length, int width) {
    int64_t z = zoom_of(view), nz = z;
    if (direction < 0) {
        // Once the whole sample fits, zooming out further just brings it back to the middle.
        if (int64_t(length) * 32 / z <= width) {
            view->centre = int32_t(length / 2);
            return;
        }
        // One step is a factor of 3/2, and whole numbers would get stuck at 1, since 3 / 2 is 1;
        // there it doubles. Zooming in takes 2/3 and stops at 1.
        nz = z * 3 / 2;
        if (nz == z) nz = z * 2;
        nz = std::min<int64_t>(nz, INT32_MAX);
    } else {
        if (z < 2) return;
        nz = z * 2 / 3;
        if (nz == z) nz = z / 2;
    }
    view->zoom = int32_t(nz);
    // Keeps the frame under the anchor in place. From zoom 96 to 64 with the anchor at 160, the
    // frame there was centre + 480; the centre moves by 160 and the anchor now adds 320, again
    // 480. An anchor of 0 leaves the centre alone.
    view->centre = clamp32(view->centre + (z - nz) * anchor / 32);
}

void sample_editor_zoom(sample_editor_view* view, int direction, int anchor) {
    sample_descriptor d;
    sample_get_info(view->module, selected(view), view->net, &d);
    if (!d.header) return;
    sample_editor_zoom_step(view, direction, anchor, d.length, width_of(view));
    redraw(view);
}

// Fills the cache with the minimum and maximum of each column and channel, column by column from
// the left. That order is needed, because each column is joined to the one before it.
void sample_editor_build_peaks(uint32_t length, const uint8_t* frames, int16_t* cache, int64_t first_frame,
                               int first_column, int end_column, int channels, int sample_type,
                               int frames_per_column, int step, int32_t zoom) {
    const int64_t P = frames_per_column > 0 ? frames_per_column : std::max<int32_t>(1, zoom / 32);
    step = std::max(step, 1);
    // The minimum starts at the highest value the format can give, so the first frame read
    // replaces it or equals it.
    const int32_t empty_min = sample_type == 0 ? 32512 : 32767;
    for (int c = first_column; c < end_column; c++) {
        const int64_t k = c - first_column;
        int64_t a = first_frame + floor_div(k * zoom, 32);
        // A column ends where the next begins, so at zoom 48 the columns take the frames 0, 1 ..
        // 2, 3 and so on, with none lost or counted twice. Below 33 that rule would give columns
        // without frames, as for 0, 1 and 2 at zoom 8; there each column takes the frame it lies
        // in.
        int64_t b = zoom < 33 ? a + P : first_frame + floor_div((k + 1) * zoom, 32);
        a = std::clamp<int64_t>(a, 0, length);
        b = std::clamp<int64_t>(b, a, length);
        for (int ch = 0; ch < channels; ch++) {
            int32_t lo = empty_min, hi = -32768;
            if (sample_type == 2) {
                float flo = 1.0f, fhi = -1.0f;
                for (int64_t i = a; i < b; i += step) {
                    float f = sample_float(frames, uint64_t(i) * channels + ch);
                    if (f < flo) flo = f;
                    if (f > fhi) fhi = f;
                }
                // Float samples may go beyond full scale, and 1.0 itself would become 32768, one
                // more than 16 bits can hold.
                lo = int32_t(std::clamp(double(flo) * 32768.0, -32768.0, 32767.0));
                hi = int32_t(std::clamp(double(fhi) * 32768.0, -32768.0, 32767.0));
            } else {
                for (int64_t i = a; i < b; i += step) {
                    uint64_t s = uint64_t(i) * channels + ch;
                    int32_t v = sample_type == 1 ? sample16<1>(frames, s) : sample16<0>(frames, s);
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            }
            int16_t* p = cache + (k * channels + ch) * 2;
            if (k > 0) {
                const int16_t* prev = p - channels * 2;
                // Closes the gap to the previous column, so steep parts look like a line and not
                // like loose dots: after 100 .. 200, a column of 300 .. 400 is widened to 200 ..
                // 400.
                if (lo > prev[1]) lo = prev[1];
                else if (hi < prev[0]) hi = prev[0];
            }
            p[0] = int16_t(lo);
            p[1] = int16_t(hi);
        }
    }
}

// Writes one point of a stroke, or a line from the last point when `continuing` is set, and
// remembers the point in the view for the next call. The cached peaks are dropped, as the frames
// change under them.
void sample_editor_paint_at(const sample_descriptor& d, sample_editor_view* view, int continuing, int x, int y,
                            int height) {
    sample_editor_edited(view->module, view->net);
    view->peaks_columns = 0;
    if (!d.header || !d.frames || height <= 0) return;
    const int h = d.channels == 2 ? height / 2 : height;
    if (h <= 0) return;
    // The channel is chosen by where the stroke begins and kept until it ends: crossing the middle
    // of a stereo panel doesn't draw into the other channel, the value just stops at its limit.
    if (!continuing) view->paint_channel = (d.channels == 2 && y >= h) ? 1 : 0;
    const int chn = std::min(view->paint_channel, d.channels - 1);
    // The height within the channel's band as a value: at h = 200 y = 0 gives 511, y = 50 gives
    // 255, and the lower edge -513, which is held at -511.
    int v = int(std::clamp<int64_t>(511 - (int64_t(y) - int64_t(h) * chn) * 1024 / h, -511, 511));
    int64_t f = sample_editor_x_to_frame(view, x);
    auto write = [&](int64_t frame, int value) {
        // Points may lie outside the sample; they are dropped one by one, so a stroke can leave it
        // and come back.
        if (frame < 0 || frame >= int64_t(d.length)) return;
        store_sample(d.frames, uint64_t(frame) * d.channels + chn, d.format, std::clamp(value, -511, 511));
    };
    if (!continuing) {
        // A single click fills all frames of its column, 10 at zoom 320; one frame alone would
        // hardly show there.
        int64_t count = std::max(1, zoom_of(view) / 32);
        for (int64_t i = 0; i < count; i++) write(f + i, v);
    } else {
        int64_t f0 = view->paint_frame;
        int v0 = view->paint_value;
        int64_t n = f - f0;
        int64_t steps = n < 0 ? -n : n;
        // Only the frames inside the sample can change.
        int64_t lo = std::max<int64_t>(std::min(f0, f), -1), hi = std::min<int64_t>(std::max(f0, f), d.length);
        for (int64_t fr = lo; fr <= hi; fr++) {
            // Straight line between the two points: from frame 10 with value 0 to frame 14 with
            // value 100, frame 12 gets 50. Without a step to the side the new value is written.
            double t = steps ? double(fr - f0) / double(n) : 1.0;
            write(fr, int(v0 + (v - v0) * t));
        }
    }
    // Kept even when outside the sample, so a line that comes back in starts with the right slope.
    view->paint_frame = clamp32(f);
    view->paint_value = v;
}

void sample_editor_paint(uint8_t* header, uint8_t* frames, sample_editor_view* view, int continuing, int x, int y) {
    sample_descriptor d;
    sample_get_info(view->module, selected(view), view->net, &d);
    // The sample is looked up again, and nothing is painted if the caller's pointers no longer
    // belong to it.
    if (d.header != header || d.frames != frames) return;
    sample_editor_paint_at(d, view, continuing, x, y, sample_editor_wave_height(view));
}

void sample_editor_note_name(char* buf, int note) {
    if (note < 0 || note > 119) {
        std::strcpy(buf, "??");
        return;
    }
    buf[0] = NOTE_LETTERS[note % 12];
    buf[1] = char('0' + note / 12);
    buf[2] = 0;
}

void sample_editor_time_text(char* buf, size_t size, int64_t frames, int rate) {
    if (rate <= 0) rate = 44100;
    // Cut down to milliseconds, later to hundredths: 66150 frames at 44100 are 1500 ms, shown as
    // 01.50 and the unit. Minutes and hours appear once they are needed.
    int64_t ms = frames * 1000 / rate;
    const char* s = wm_get_text(WT_SECONDS);
    int64_t hs = ms % 1000 / 10, sec = ms / 1000 % 60, min = ms / 60000 % 60, h = ms / 3600000;
    if (ms < 60000) std::snprintf(buf, size, "%02d.%02d%s", int(ms / 1000), int(hs), s);
    else if (ms < 3600000) std::snprintf(buf, size, "%02d%s:%02d.%02d%s", int(ms / 60000), wm_get_text(WT_MINUTES), int(sec), int(hs), s);
    else
        std::snprintf(buf, size, "%02lld%s:%02d%s:%02d.%02d%s", static_cast<long long>(h), wm_get_text(WT_HOURS), int(min),
                      wm_get_text(WT_MINUTES), int(sec), int(hs), s);
}

namespace {

// Frames measured in units of `per` ticks, with one decimal cut off, not rounded. tick_len counts
// 256ths of a frame, hence the factor: with 225792, which is 882 frames, 1323 frames give 1.5.
// Frames of a sample with another rate are first converted to the rate of the net.
void tick_text(char* buf, size_t size, int64_t f, int rate, tembra_net* net, sampler_data* data, int64_t per, int unit) {
    int64_t T = data ? int64_t(data->tick_len) * per : 0;
    if (net && rate > 0 && net->rate != rate) f = f * net->rate / rate;
    if (T <= 0) {
        // No tempo yet: nothing to measure in.
        std::snprintf(buf, size, "0.0%s", tembra_text(unit));
        return;
    }
    int64_t whole = f * 256 / T, dec = (f * 256 % T) * 10 / T;
    if (dec < 0) dec = -dec;
    std::snprintf(buf, size, "%lld.%d%s", static_cast<long long>(whole), int(dec), tembra_text(unit));
}

}  // namespace

void sample_editor_ticks_text(char* buf, size_t size, int64_t frames, int rate, tembra_net* net, sampler_data* data) {
    tick_text(buf, size, frames, rate, net, data, 1, TT_T);
}

void sample_editor_lines_text(char* buf, size_t size, int64_t frames, int rate, tembra_net* net, sampler_data* data) {
    // A line is `speed` ticks long; a speed below 1 counts as 1, which keeps the divisor from
    // becoming zero.
    tick_text(buf, size, frames, rate, net, data, data ? std::max<int>(1, data->speed) : 1, TT_LN);
}

// Builds the two labels from the option bits: 0 and 1 are the position after "07:" and "09:", 2 ..
// 5 the position in frames, time, ticks and lines, 6 .. 9 the selection's length in the same four
// units. A text stays empty when there is nothing to show, and draw_texts then leaves it out. Both
// buffers have `size` bytes.
void sample_editor_selection_texts(char* cursor, char* sel, size_t size, int opt, int32_t sel_start, int32_t sel_len,
                                   uint32_t length, uint32_t start_pos, int rate, tembra_net* net,
                                   sampler_data* data) {
    cursor[0] = sel[0] = 0;
    int64_t lo = sel_start, hi = int64_t(sel_start) + sel_len;
    if (lo > hi) std::swap(lo, hi);
    std::string out;
    char part[96];
    auto add = [&out](const char* t) {
        if (!out.empty()) out += "; ";
        out += t;
    };
    auto units = [&](int64_t f, int first_bit) {
        if (opt & (1 << first_bit)) {
            std::snprintf(part, sizeof part, "%lld", static_cast<long long>(f));
            add(part);
        }
        if (opt & (2 << first_bit)) {
            sample_editor_time_text(part, sizeof part, f, rate);
            add(part);
        }
        if (opt & (4 << first_bit)) {
            sample_editor_ticks_text(part, sizeof part, f, rate, net, data);
            add(part);
        }
        if (opt & (8 << first_bit)) {
            sample_editor_lines_text(part, sizeof part, f, rate, net, data);
            add(part);
        }
    };
    if (lo >= 1) {
        int64_t off = lo - int64_t(start_pos);
        // A start position at or past the end leaves no span to divide.
        if (off > 0 && int64_t(length) > int64_t(start_pos)) {
            if (opt & 1) {
                // The offset from the start position as a share of the playable span in 32768ths,
                // written in hexadecimal: half way is 4000.
                std::snprintf(part, sizeof part, "07: %x", unsigned(off * 32768 / (int64_t(length) - start_pos)));
                add(part);
            }
            if (opt & 2) {
                // The same offset in whole steps of 256 frames, in hexadecimal: 5120 frames give
                // 14.
                std::snprintf(part, sizeof part, "09: %x", unsigned(off / 256));
                add(part);
            }
        }
        units(lo, 2);
        std::snprintf(cursor, size, "%s", out.c_str());
    }
    out.clear();
    if (sel_len != 0 && hi > 0) {
        // The part inside the sample is counted, as a drag may go beyond either end: in a sample
        // of 1000 frames, a selection of 900 .. 1200 shows 100.
        int64_t n = std::min<int64_t>(length, hi) - std::max<int64_t>(lo, 0);
        if (n > 0) units(n, 6);
        std::snprintf(sel, size, "%s", out.c_str());
    }
}

void sample_editor_draw_label(const char* text, int x, int y, int bottom, window* panel) {
    window_manager* wm = panel->wm;
    int w = string_x_size(text, wm), h = char_y_size(wm);
    int tx = x + wm->half_interval;
    // A label that would cross the right edge goes to the left of its position instead, and the
    // next lines keep it above `bottom`.
    if (tx + w > panel->xsize) tx = x - wm->half_interval - w;
    y = std::min(y, bottom - h);
    wm->opacity = 128;
    draw_box(tx, y, w, h, wm->c_0, wm);
    wm->opacity = 255;
    wm->draw_color = wm->c_3;
    draw_string(text, tx, y, wm);
}

// The first call remembers the start and empties the selection, so the arrow keys move a plain
// cursor. The second call selects from the remembered frame to the cursor: begun at 100, it gives
// a length of 40 at 140 and of -30 at 70.
void sample_editor_toggle_kbd_select(sample_editor_view* view) {
    int32_t start, len;
    sample_editor_get_selection(view->module, view->net, &start, &len);
    if (!view->kbd_select) {
        view->kbd_select = 1;
        view->kbd_select_frame = start;
        sample_editor_set_selection(view->module, view->net, start, 0);
    } else {
        view->kbd_select = 0;
        sample_editor_set_selection(view->module, view->net, view->kbd_select_frame,
                                    clamp32(int64_t(start) - view->kbd_select_frame));
    }
}

int sample_editor_scroll_handler(void* user_data, window* bar, window_manager*) {
    auto* v = static_cast<sample_editor_view*>(user_data);
    // The bar works in frames, with the centre as its value. draw_panel writes the centre back to
    // it, so other ways of scrolling keep it in step.
    v->centre = scrollbar_get_value(bar);
    redraw(v);
    return 0;
}

int sample_editor_menu_btn_handler(void* user_data, window* btn, window_manager*) {
    auto* v = static_cast<sample_editor_view*>(user_data);
    int item = button_get_selected(btn);
    if (item >= 0) sample_editor_do_menu_command(item, v);
    return 0;
}

int sample_editor_play_handler(void* user_data, window*, window_manager*) {
    auto* v = static_cast<sample_editor_view*>(user_data);
    const int n = selected(v);
    if (!instrument(v) || !tembra_get_chunk(v->module, sampler_info_chunk(n), v->net)) return 0;
    tmutex* mutex = tembra_get_module_mutex(v->module, v->net);
    if (tmutex_lock(mutex) != 0) return 0;
    int32_t start, len;
    sample_editor_get_selection(v->module, v->net, &start, &len);
    // The button is a switch: the fourth argument is 0 while the preview plays and 1 otherwise,
    // starting at the beginning of the selection. State and selection are read under the same lock
    // as the call.
    if (preview_playing(v)) sampler_voice_start(v->net, v->module, n, 0, 0);
    else sampler_voice_start(v->net, v->module, n, 1, start);
    tmutex_unlock(mutex);
    redraw(v);
    return 0;
}

int sample_editor_zoom_btn_handler(void* user_data, window* btn, window_manager*) {
    auto* v = static_cast<sample_editor_view*>(user_data);
    sample_editor_zoom(v, btn == v->zoom_out_btn ? -1 : 1, 0);
    return 0;
}

int sample_editor_select_btn_handler(void* user_data, window* btn, window_manager* wm) {
    auto* v = static_cast<sample_editor_view*>(user_data);
    v->scroll_mode ^= 1;
    if (window* mw = zintra_find_main_window(wm)) change_button_icon(btn, v->scroll_mode ? ICON_SCROLL : ICON_SELECT, mw);
    draw_window(btn, wm);
    return 0;
}

// Notes the finger that came down, and with both down starts a pinch. Zoom, centre, distance and
// middle point are stored as the base from which each later move is worked out.
void sample_editor_pinch_begin(window_event* ev, sample_editor_view* v) {
    if (!v->win) return;
    const int x = control_x(v->win, ev), y = control_y(v->win, ev);
    if (ev->type == EV_POINTER2_DOWN) {
        v->pointer1_down = 1;
        v->p1_x = x;
        v->p1_y = y;
    } else if (ev->type == EV_POINTER_DOWN) {
        v->pointer0_down = 1;
        v->p0_x = x;
        v->p0_y = y;
    }
    if (!(v->pointer0_down && v->pointer1_down)) return;
    int64_t dx = int64_t(v->p1_x) - v->p0_x, dy = int64_t(v->p1_y) - v->p0_y;
    v->pinch = 1;
    // The drag begun by the first finger ends here, so it can't go on changing the selection or a
    // loop.
    v->drag = -1;
    v->pinch_zoom = zoom_of(v);
    v->pinch_centre = v->centre;
    // At least 1, since a distance is divided by later, and the square is held within the 32 bits
    // int_sqrt takes.
    v->pinch_dist = int32_t(std::max<uint32_t>(1, int_sqrt(uint32_t(std::min<int64_t>(dx * dx + dy * dy, UINT32_MAX)))));
    v->pinch_mid_x = (v->p0_x + v->p1_x) / 2;
    v->pinch_mid_y = (v->p0_y + v->p1_y) / 2;
}

// Updates the finger's position and, in a pinch, the view: two fingers zoom and pan, one finger
// left over just pans.
void sample_editor_pinch_move(window_event* ev, sample_editor_view* v) {
    if (!v->win) return;
    const int x = control_x(v->win, ev), y = control_y(v->win, ev);
    if (ev->type == EV_POINTER2_MOVE) {
        v->p1_x = x;
        v->p1_y = y;
    } else {
        v->p0_x = x;
        v->p0_y = y;
    }
    if (!v->pinch) return;
    const int64_t W2 = width_of(v) / 2, bz = v->pinch_zoom;
    if (v->pointer0_down && v->pointer1_down) {
        int64_t dx = int64_t(v->p1_x) - v->p0_x, dy = int64_t(v->p1_y) - v->p0_y;
        int64_t dist = std::max<uint32_t>(1, int_sqrt(uint32_t(std::min<int64_t>(dx * dx + dy * dy, UINT32_MAX))));
        // Fingers moving apart lower the zoom value and so enlarge the wave: from 100 to 200
        // pixels halves it.
        int64_t nz = std::clamp<int64_t>(int64_t(v->pinch_dist) * bz / dist, 1, INT32_MAX);
        int64_t m = (int64_t(v->p0_x) + v->p1_x) / 2;
        v->zoom = int32_t(nz);
        // The frame that was under the middle of the fingers at the start stays under their
        // present middle. With a half width of 320, the middle at 420 and zoom going from 64 to
        // 32, that frame was centre + 200; the centre moves by 100 and the distance adds the other
        // 100.
        v->centre = clamp32(v->pinch_centre + (m - W2) * bz / 32 - (m - v->pinch_mid_x) * bz / 32 - (m - W2) * nz / 32);
    } else {
        int64_t px = v->pointer0_down ? v->p0_x : v->p1_x;
        v->centre = clamp32(v->pinch_centre - (px - v->pinch_mid_x) * int64_t(zoom_of(v)) / 32);
    }
    redraw(v);
}

int sample_editor_handler_right(window_event* ev, window_manager* wm) {
    // Answered before the window's data is looked at, as this is the size the data is to have.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(sample_editor_view));
    window* win = ev->target;
    auto* v = win ? static_cast<sample_editor_view*>(win->data) : nullptr;
    if (!v) return 0;
    // Drawing, painting and the keys' commands read the frames: the
    // recording worker puts no take in meanwhile.
    sample_edit_guard edit(ev->type == EV_INIT || ev->type == EV_CLOSE ? nullptr : v->data);
    switch (ev->type) {
    case EV_INIT:
        // The window supplies raw memory, so the view is constructed in place here, and EV_CLOSE
        // has to call the destructor by hand without freeing that memory.
        new (v) sample_editor_view{};
        v->win = win;
        build(v, wm);
        return 0;
    case EV_CLOSE:
        if (v->peaks) tmem_free(v->peaks);
        v->peaks = nullptr;
        v->~sample_editor_view();
        return 0;
    case EV_DRAW: draw_panel(v, win, wm); return 1;
    case EV_POINTER_DOWN: pen_down(v, ev, wm); return 1;
    case EV_POINTER2_DOWN: sample_editor_pinch_begin(ev, v); return 1;
    case EV_POINTER_MOVE:
    case EV_POINTER2_MOVE:
        if (ev->type == EV_POINTER2_MOVE) sample_editor_pinch_move(ev, v);
        else pen_move(v, ev);
        return 1;
    case EV_POINTER_UP:
    case EV_POINTER2_UP:
        if (ev->type == EV_POINTER_UP) {
            v->pointer0_down = 0;
            // Lifting the first pointer ends any drag. A pinch lasts until both fingers are up, so
            // the one left behind pans and doesn't suddenly select or paint.
            v->drag = -1;
        } else {
            v->pointer1_down = 0;
        }
        if (v->pinch) {
            if (v->pointer0_down || v->pointer1_down) {
                // One finger left: its position is the new base of a pan.
                v->pinch_centre = v->centre;
                v->pinch_zoom = zoom_of(v);
                v->pinch_mid_x = v->pointer0_down ? v->p0_x : v->p1_x;
                v->pinch_mid_y = v->pointer0_down ? v->p0_y : v->p1_y;
            } else {
                v->pinch = 0;
            }
        }
        return 1;
    // Drag, pinch and finger states are cleared, because a release that happens elsewhere may not
    // be reported here and a finger would seem to be still down.
    case EV_FOCUS_OUT:
        v->drag = -1;
        v->pinch = 0;
        v->pointer0_down = v->pointer1_down = 0;
        return 0;
    case EV_KEY_DOWN: return handle_key(v, ev, wm) ? 1 : 0;
    default: return 0;
    }
}
