// Fonts and text drawing.
//
// Three built-in bitmap fonts (8 x 8 monospaced; 12 high proportional; 8
// high proportional), each glyph at most 8 pixels wide and one byte a row,
// covering ASCII, the Cyrillic letters, some punctuation and a few
// pictograms.  Text is UTF-8.  Glyphs are magnified by `font_zoom` and the
// drawing's `text_scale` (256 = 1.0) with nearest-neighbour sampling.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

// Font data blocks: height, 256 advance widths, 256 x height rows.
extern const uint8_t wm_font_data_8x8[];
extern const uint8_t wm_font_data_12[];
extern const uint8_t wm_font_data_8[];

// Glyphs of the punctuation beyond ASCII that texts use, in the places of
// control characters (tools/gen_wm_fonts.py draws them there).
enum : int {
    WM_GLYPH_LEFT_GUILLEMET = 2,   // U+00AB
    WM_GLYPH_RIGHT_GUILLEMET = 3,  // U+00BB
    WM_GLYPH_EM_DASH = 4,          // U+2014
    WM_GLYPH_EN_DASH = 5,          // U+2013
    WM_GLYPH_ELLIPSIS = 6,         // U+2026
    WM_GLYPH_NUMERO = 7,           // U+2116
};

// Glyph number of a code point: ASCII and U+0400..U+04FF (U+0480 and up
// on the glyphs of U+0400..), the punctuation above, a few look-alikes
// (quotes, hyphens, the no-break space) on their ASCII glyphs, and "*"
// for anything else.
int glyph_index(uint32_t c);
// Fills the three font slots with the built-in fonts (glyph images dropped).
void wm_fonts_setup(window_manager* wm);
void wm_fonts_release(window_manager* wm);

int draw_char(uint32_t c, int x, int y, window_manager* wm);
int draw_char_copy(uint32_t c, int x, int y, window_manager* wm);
void draw_string(const char* text, int x, int y, window_manager* wm);
void draw_string_copy(const char* text, int x, int y, window_manager* wm);
void draw_glyph_pair(int x, int y, uint16_t color, int distance, window_manager* wm);
void draw_glyph_pair_copy(int x, int y, uint16_t color, int distance, window_manager* wm);
void draw_string_wrapped(const char* text, int x, int y, int width, int* width_out, int* height_out,
                         uint8_t measure_only, window_manager* wm);

int char_x_size(uint32_t c, window_manager* wm);
int char_y_size(window_manager* wm);
int font_char_x_size(uint32_t c, int font, window_manager* wm);
int font_char_y_size(int font, window_manager* wm);
int string_x_size(const char* text, window_manager* wm);
int string_y_size(const char* text, window_manager* wm);
int font_string_x_size(const char* text, int font, window_manager* wm);
int font_string_y_size(const char* text, int font, window_manager* wm);
int string_x_size_n(const char* text, int n, window_manager* wm);
