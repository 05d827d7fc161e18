// Colours, the colour theme and images in memory.
//
// A colour value is 15-bit RGB in a 16-bit word: red in bits 10..14, green
// in 5..9, blue in 0..4.  Every primitive blends through blend_colors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/wm/wm.h"

// Image flags.
constexpr int IMAGE_16BIT = 0x1;
constexpr int IMAGE_ALPHA = 0x2;
constexpr int IMAGE_NOT_OWNED = 0x4;
constexpr int IMAGE_ZERO = 0x10;
constexpr int IMAGE_WRAP_ROWS = 0x100;

struct wm_image {
    window_manager* wm;
    int xsize, ysize;
    void* pixels;
    int bytes_per_pixel;
    uint16_t color;   // tint of an alpha mask
    uint16_t color2;
    uint8_t opacity;
    int flags;
};

constexpr uint16_t wm_rgb(int r, int g, int b) {
    return uint16_t(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
}
// 5-bit channel widened for blending: 0 -> 7, 31 -> 255.
constexpr int wm_widen_blend(int c5) { return c5 * 8 + 7; }
// 5-bit channel widened for texts and brightness: black stays 0.
constexpr int wm_widen_text(int c5) { return c5 ? c5 * 8 + 7 : 0; }

uint16_t blend_colors(uint16_t a, uint16_t b, int w);
uint16_t blend_colors_fixed(uint16_t a, uint16_t b);
// blend_colors(p[i * step], color, w) over n pixels, the colour's share
// weighed once: a row (step 1) or a column (step = the screen width).
void blend_pixels(uint16_t* p, ptrdiff_t step, int n, uint16_t color, int w);
inline void blend_span(uint16_t* p, int n, uint16_t color, int w) { blend_pixels(p, 1, n, color, w); }
size_t color_text_to_rgb(const char* text, uint8_t* r, uint8_t* g, uint8_t* b);
uint16_t color_from_text(const char* text);
void rgb_to_text(char* buf, size_t size, int r, int g, int b);
void color_to_text(char* buf, size_t size, uint16_t color);
uint16_t builtin_theme_color(int theme, int color);
void load_color_theme(window_manager* wm);

wm_image* new_image(int xsize, int ysize, const void* pixels, int src_xsize, int src_ysize, int flags,
                    window_manager* wm);
wm_image* resize_image(wm_image* image, int xsize, int ysize);
// The engine's form, with an argument it does not use.
inline wm_image* resize_image(wm_image* image, void*, int xsize, int ysize) { return resize_image(image, xsize, ysize); }
void remove_image(wm_image* image);
inline wm_image* image_touch(wm_image* image) { return image; }
