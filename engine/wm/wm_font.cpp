// Glyph lookup, glyph and string drawing, wrapped text and text metrics.
#include "engine/wm/wm_font.h"

#include <algorithm>
#include <bit>

#include "engine/runtime/tstring.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_image.h"

namespace {

const wm_font* locked_font(window_manager* wm) {
    if (!wm->locked_window) return nullptr;
    int f = std::clamp<int>(wm->locked_window->font, 0, 2);
    return &wm->fonts[f];
}

const wm_font* slot_font(int font, window_manager* wm) { return &wm->fonts[std::clamp(font, 0, 2)]; }

const uint8_t* glyph_rows(const wm_font* f, int g) { return f->data + 257 + size_t(g) * size_t(f->height); }

int drawn_advance(const wm_font* f, int g, window_manager* wm) {
    return int(int64_t(wm->font_zoom) * wm->text_scale * f->widths[g] / 65536);
}
int step_advance(const wm_font* f, int g, window_manager* wm) {
    return std::max(1, wm->text_scale * (f->widths[g] * wm->font_zoom / 256) / 256);
}
int line_height(const wm_font* f, window_manager* wm) {
    return std::max(1, wm->text_scale * (wm->font_zoom * f->height / 256) / 256);
}
int font_advance(const wm_font* f, int g, window_manager* wm) { return wm->font_zoom * f->widths[g] / 256; }
int font_height(const wm_font* f, window_manager* wm) { return f->height * wm->font_zoom / 256; }

// One UTF-8 code point; the number of bytes used (at least 1).
int decode(const char* p, uint32_t* c) {
    int n = utf8_to_utf32_char(p, c);
    return n > 0 ? n : 1;
}

// Draws a glyph cell: `cols` x `rows` target pixels from (X, Y); sample(i, j)
// says whether the target pixel is set.
template <class Sample>
void plot_glyph(window_manager* wm, int X, int Y, int cols, int rows, Sample sample) {
    int op = wm->opacity;
    uint16_t color = wm->draw_color;
    for (int j = 0; j < rows; j++) {
        int y = Y + j;
        if (y >= wm->screen_ysize) break;
        uint16_t* row = wm->window_buffer + size_t(y) * size_t(wm->screen_xsize);
        for (int i = 0; i < cols; i++)
            if (sample(i, j)) wm_blend_pixel(row + X + i, color, op);
    }
}

// plot_glyph for an unscaled glyph: the set bits of each 8-bit glyph row
// (the leftmost column in bit 7), only the first `cols` of them, a pixel
// per set bit rather than a test per cell.
void plot_glyph_rows(window_manager* wm, int X, int Y, int cols, int rows, const uint8_t* bits) {
    const int op = wm->opacity;
    const uint16_t color = wm->draw_color;
    const unsigned keep = (0xFF00u >> cols) & 0xFFu;
    for (int j = 0; j < rows; j++) {
        const int y = Y + j;
        if (y >= wm->screen_ysize) break;
        uint16_t* row = wm->window_buffer + size_t(y) * size_t(wm->screen_xsize) + X;
        for (unsigned m = bits[j] & keep; m != 0; m &= m - 1) {
            const int i = 7 - std::countr_zero(m);
            wm_blend_pixel(row + i, color, op);
        }
    }
}

bool can_draw_glyph(window_manager* wm) { return wm->window_buffer && wm->opacity > 0 && !wm->draw_skip; }

bool start_outside(int x, int y, window_manager* wm) {
    window* w = wm->locked_window;
    return !w || y >= w->ysize || x >= w->xsize;
}

}  // namespace

int glyph_index(uint32_t c) {
    if (c < 128) return int(c);
    if (c >= 0x400 && c <= 0x4FF) return 0x80 + int(c & 0x7F);
    switch (c) {
    // Punctuation with glyphs of its own.
    case 0x00AB: return WM_GLYPH_LEFT_GUILLEMET;
    case 0x00BB: return WM_GLYPH_RIGHT_GUILLEMET;
    case 0x2014: return WM_GLYPH_EM_DASH;
    case 0x2013: return WM_GLYPH_EN_DASH;
    case 0x2026: return WM_GLYPH_ELLIPSIS;
    case 0x2116: return WM_GLYPH_NUMERO;
    // Look-alikes drawn with an ASCII glyph.
    case 0x00A0: return ' ';  // no-break space
    case 0x2010:              // hyphen
    case 0x2011:              // non-breaking hyphen
    case 0x2012:              // figure dash
    case 0x2212: return '-';  // minus
    case 0x2018:
    case 0x2019:
    case 0x201A: return '\'';  // single quotes
    case 0x201C:
    case 0x201D:
    case 0x201E: return '"';  // double quotes
    default: return 42;
    }
}

void wm_fonts_setup(window_manager* wm) {
    const uint8_t* data[3] = {wm_font_data_8x8, wm_font_data_12, wm_font_data_8};
    for (int i = 0; i < 3; i++) {
        wm_font& f = wm->fonts[i];
        remove_image(f.image);
        f.image = nullptr;
        f.data = data[i];
        f.height = data[i][0];
        std::copy(data[i] + 1, data[i] + 257, f.widths);
    }
}

void wm_fonts_release(window_manager* wm) {
    for (wm_font& f : wm->fonts) {
        remove_image(f.image);
        f.image = nullptr;
    }
}

namespace {

// What both glyph drawers share: the glyph, its drawn advance and its
// screen position.  False when nothing is to be drawn (the advance is then
// in `a`, 0 for a newline or without a locked window).
struct glyph_job {
    const wm_font* f;
    int g, a, X, Y;
    window* w;
};

bool glyph_start(uint32_t c, int x, int y, window_manager* wm, glyph_job* j) {
    j->f = locked_font(wm);
    j->a = 0;
    if (c == 10 || !j->f) return false;
    j->g = glyph_index(c);
    j->a = drawn_advance(j->f, j->g, wm);
    if (c == 32 || !can_draw_glyph(wm)) return false;
    j->w = wm->locked_window;
    j->X = x + j->w->screen_x;
    j->Y = y + j->w->screen_y;
    return true;
}

}  // namespace

int draw_char(uint32_t c, int x, int y, window_manager* wm) {
    glyph_job j;
    if (!glyph_start(c, x, y, wm, &j)) return j.a;
    const wm_font* f = j.f;
    int g = j.g, a = j.a, X = j.X, Y = j.Y;
    window* w = j.w;
    if (X < 0 || Y < 0 || X > wm->screen_xsize - a || X >= w->screen_x + w->xsize) return a;
    wm->pending_changes++;
    const uint8_t* rows = glyph_rows(f, g);
    int h = f->height;
    int z = int(int64_t(wm->font_zoom) * wm->text_scale / 256);
    if (z == 256) {
        int wbits = std::min<int>(f->widths[g], 8);
        plot_glyph_rows(wm, X, Y, wbits, h, rows);
    } else if (z > 0) {
        int step = (1 << 23) / z;
        int th = int(int64_t(wm->font_zoom) * wm->text_scale * h / 65536);
        plot_glyph(wm, X, Y, a, th, [&](int i, int j) {
            int bit = (i * step) >> 15, row = (j * step) >> 15;
            return bit < 8 && row < h && ((rows[row] >> (7 - bit)) & 1);
        });
    }
    return a;
}

int draw_char_copy(uint32_t c, int x, int y, window_manager* wm) {
    glyph_job j;
    if (!glyph_start(c, x, y, wm, &j)) return j.a;
    const wm_font* f = j.f;
    int g = j.g, a = j.a, X = j.X, Y = j.Y;
    window* w = j.w;
    int h = f->height;
    int tw = int(int64_t(wm->font_zoom) * wm->text_scale * h / 65536);
    if (X < 0 || X + tw > wm->screen_xsize || Y < 0 || Y + a > wm->screen_ysize || Y >= w->screen_y + w->ysize)
        return a;
    wm->pending_changes++;
    const uint8_t* rows = glyph_rows(f, g);
    int z = int(int64_t(wm->font_zoom) * wm->text_scale / 256);
    if (z <= 0) return a;
    int step = (1 << 23) / z;
    plot_glyph(wm, X, Y, tw, a, [&](int i, int j) {
        int row = h - 1 - ((i * step) >> 15), bit = (j * step) >> 15;
        return row >= 0 && bit < 8 && ((rows[row] >> (7 - bit)) & 1);
    });
    return a;
}

namespace {

// The rectangle the glyph cells of an upright text take, as walk_string
// places them.
void upright_extent(const char* text, const wm_font* f, window_manager* wm, int* xsize, int* ysize) {
    int along = 0, widest = 0, lines = 1;
    for (const char* p = text; *p;) {
        if (*p == '\n') {
            lines++;
            along = 0;
            p++;
            continue;
        }
        uint32_t c;
        p += decode(p, &c);
        along += step_advance(f, glyph_index(c), wm);
        widest = std::max(widest, along);
    }
    *xsize = widest;
    *ysize = lines * line_height(f, wm);
}

// Upright text runs left to right, lines downwards; turned text runs top
// to bottom, lines to the left.
void walk_string(const char* text, int x, int y, bool turned, window_manager* wm) {
    if (!text || wm->opacity == 0 || wm->draw_skip) return;
    const wm_font* f = locked_font(wm);
    if (!f) return;
    if (wm->text_observer && !turned && *text) {
        int w, h;
        upright_extent(text, f, wm, &w, &h);
        wm->text_observer(wm->locked_window, text, x, y, w, h, wm);
    }
    if (start_outside(x, y, wm)) return;
    int along = 0, line = 0;  // along the line, and across the lines
    for (const char* p = text; *p;) {
        if (*p == '\n') {
            line += line_height(f, wm);
            along = 0;
            p++;
            continue;
        }
        uint32_t c;
        p += decode(p, &c);
        if (turned) draw_char_copy(c, x - line, y + along, wm);
        else draw_char(c, x + along, y + line, wm);
        along += step_advance(f, glyph_index(c), wm);
    }
}

}  // namespace

void draw_string(const char* text, int x, int y, window_manager* wm) { walk_string(text, x, y, false, wm); }

void draw_string_copy(const char* text, int x, int y, window_manager* wm) { walk_string(text, x, y, true, wm); }

namespace {

// Runs `draw` with the locked window in the `font_mm` font and the given
// colour, restoring both afterwards.
template <class Draw>
void with_pair_font(uint16_t color, window_manager* wm, Draw draw) {
    window* w = wm->locked_window;
    if (!w || wm->opacity == 0) return;
    uint8_t old_font = w->font;
    uint16_t old_color = wm->draw_color;
    w->font = wm->font_mm;
    wm->draw_color = color;
    const wm_font* f = locked_font(wm);
    int L = wm->text_scale * (wm->font_zoom * f->height / 256) / 256;
    draw(f, L, L / 8);
    w->font = old_font;
    wm->draw_color = old_color;
}

}  // namespace

void draw_glyph_pair(int x, int y, uint16_t color, int distance, window_manager* wm) {
    with_pair_font(color, wm, [&](const wm_font* f, int L, int e) {
        int hw = wm->text_scale * (wm->font_zoom * f->widths[uint8_t('#')] / 256) / 512;
        draw_string("\x11", x - hw, y + e - std::max(L, 1), wm);
        draw_string("\x12", x - hw, y + distance - e, wm);
    });
}

void draw_glyph_pair_copy(int x, int y, uint16_t color, int distance, window_manager* wm) {
    with_pair_font(color, wm, [&](const wm_font* f, int L, int e) {
        draw_string("\x13", x + e - step_advance(f, '#', wm), y - L / 2, wm);
        draw_string("\x14", x + distance - e, y - L / 2, wm);
    });
}

void draw_string_wrapped(const char* text, int x, int y, int width, int* width_out, int* height_out,
                         uint8_t measure_only, window_manager* wm) {
    if (!text) return;
    if (wm->text_observer && !measure_only && *text && wm->opacity != 0 && !wm->draw_skip && locked_font(wm)) {
        int w = 0, h = 0;
        draw_string_wrapped(text, x, y, width, &w, &h, 1, wm);
        wm->text_observer(wm->locked_window, text, x, y, w, h, wm);
    }
    if (!width_out && !height_out && (wm->opacity == 0 || wm->draw_skip || start_outside(x, y, wm))) return;
    const wm_font* f = locked_font(wm);
    int lh = f ? line_height(f, wm) : 0;
    auto advance = [&](uint32_t c) { return c == 10 ? 1 : (f ? step_advance(f, glyph_index(c), wm) : 1); };
    // Lines break between words only: a word runs up to a space, a newline
    // or the end, and only a word wider than the whole width is broken,
    // where its next character would pass the right limit.
    auto next = [](const char*& q) {
        uint32_t c = 0;
        if (*q) q += decode(q, &c);
        return c;
    };
    auto ends_word = [](uint32_t c) { return c == 0 || c == 32 || c == 10; };
    const int R = x + width;
    int cx = x, cy = y, maxx = x;
    auto new_line = [&] {
        cy += lh;
        cx = x;
    };
    auto put = [&](uint32_t c) {
        if (!measure_only) draw_char(c, cx, cy, wm);
        cx += advance(c);
        maxx = std::max(maxx, cx);
    };
    for (const char* p = text;;) {
        // The word's width, looked at only as far as the width allows.
        int s = 0;
        for (const char* q = p;;) {
            uint32_t c = next(q);
            if (ends_word(c) || (s += advance(c)) > width) break;
        }
        uint32_t c;
        if (s > width) {
            while (!ends_word(c = next(p))) {
                if (cx + advance(c) > R && cx > x) new_line();
                put(c);
            }
        } else {
            if (cx + s > R) new_line();
            while (!ends_word(c = next(p))) put(c);
        }
        // What ends the word: a space or the end (counted one advance
        // like any character) unless it would pass the right limit, where
        // it is dropped; a newline starts the next line.
        if (c == 10) {
            put(c);
            new_line();
        } else if (cx + advance(c) <= R) {
            put(c);
        }
        if (c == 0) break;
    }
    if (width_out) *width_out = maxx - x;
    if (height_out) *height_out = cy + lh - y;
}

int char_x_size(uint32_t c, window_manager* wm) {
    const wm_font* f = locked_font(wm);
    if (!f) return 0;
    if (c == 10) return 1;
    return step_advance(f, glyph_index(c), wm);
}

int char_y_size(window_manager* wm) {
    const wm_font* f = locked_font(wm);
    return f ? line_height(f, wm) : 0;
}

int font_char_x_size(uint32_t c, int font, window_manager* wm) {
    if (c == 10) return 0;
    return font_advance(slot_font(font, wm), glyph_index(c), wm);
}

int font_char_y_size(int font, window_manager* wm) { return font_height(slot_font(font, wm), wm); }

namespace {

// Widest line and the number of lines holding a character, in font
// advances (no text scale).
void measure(const char* text, const wm_font* f, window_manager* wm, int* widest, int* lines) {
    *widest = 0;
    *lines = 0;
    int line = 0;
    bool has_char = false;
    for (const char* p = text; p && *p;) {
        if (*p == '\n') {
            *widest = std::max(*widest, line);
            if (has_char) (*lines)++;
            line = 0;
            has_char = false;
            p++;
            continue;
        }
        uint32_t c;
        p += decode(p, &c);
        line += font_advance(f, glyph_index(c), wm);
        has_char = true;
    }
    *widest = std::max(*widest, line);
    if (has_char) (*lines)++;
}

}  // namespace

int string_x_size(const char* text, window_manager* wm) {
    const wm_font* f = locked_font(wm);
    if (!f) return 0;
    int widest, lines;
    measure(text, f, wm, &widest, &lines);
    return std::max(1, widest * wm->text_scale / 256);
}

int string_y_size(const char* text, window_manager* wm) {
    const wm_font* f = locked_font(wm);
    if (!f) return 0;
    int widest, lines;
    measure(text, f, wm, &widest, &lines);
    return std::max(1, lines * font_height(f, wm) * wm->text_scale / 256);
}

int font_string_x_size(const char* text, int font, window_manager* wm) {
    int widest, lines;
    measure(text, slot_font(font, wm), wm, &widest, &lines);
    return widest;
}

int font_string_y_size(const char* text, int font, window_manager* wm) {
    const wm_font* f = slot_font(font, wm);
    int widest, lines;
    measure(text, f, wm, &widest, &lines);
    return lines * font_height(f, wm);
}

int string_x_size_n(const char* text, int n, window_manager* wm) {
    const wm_font* f = locked_font(wm);
    if (!f) return 0;
    if (!text || !*text || n <= 0) return 1;
    int sum = 0;
    for (const char* p = text; *p && p - text < n;) {
        uint32_t c;
        p += decode(p, &c);
        if (c != 10) sum += font_advance(f, glyph_index(c), wm);
    }
    return std::max(1, sum * wm->text_scale / 256);
}
