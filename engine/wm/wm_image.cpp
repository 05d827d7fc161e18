// Colours, colour texts, the colour theme and images.
#include "engine/wm/wm_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "engine/runtime/tconfig.h"
#include "engine/runtime/tmem.h"

namespace {

// Turns colours between text, 8-bit channels and 15-bit words, blends them, fills the theme
// colours of the window manager, and creates and frees images. Each row of this table gives one
// theme's c_0 to c_3, running from black to white or from white to black. load_color_theme starts
// from such a row, lays configured base colours over it, works out the remaining colours from the
// result, and finally applies configured values for those too. Images are a header plus a pixel
// block; the IMAGE_NOT_OWNED flag decides whether the block is freed with the header.
constexpr uint8_t kThemes[25][4][3] = {
    {{0x00, 0x00, 0x00}, {0x00, 0x10, 0x00}, {0x78, 0xC8, 0x78}, {0xFF, 0xFF, 0xFF}},
    {{0xFF, 0xFF, 0xFF}, {0x96, 0x91, 0x8C}, {0x3C, 0x32, 0x28}, {0x00, 0x00, 0x00}},
    {{0x00, 0x00, 0x00}, {0x0E, 0x18, 0x0E}, {0x82, 0xDC, 0x82}, {0xFF, 0xFF, 0xFF}},
    {{0x00, 0x00, 0x00}, {0x14, 0x14, 0x14}, {0xB4, 0xB4, 0xB4}, {0xFF, 0xFF, 0xFF}},
    {{0x00, 0x00, 0x00}, {0x14, 0x00, 0x00}, {0xF0, 0x82, 0x82}, {0xFF, 0xFF, 0xFF}},
    {{0x00, 0x00, 0x00}, {0x00, 0x00, 0x14}, {0x8C, 0x8C, 0xF0}, {0xFF, 0xFF, 0xFF}},
    {{0xFF, 0xFF, 0xFF}, {0x8C, 0x8C, 0x8C}, {0x32, 0x32, 0x32}, {0x00, 0x00, 0x00}},
    {{0xFF, 0xFF, 0xFF}, {0x82, 0x8C, 0x96}, {0x28, 0x32, 0x3C}, {0x00, 0x00, 0x00}},
    {{0xFF, 0xFF, 0xFF}, {0x82, 0x6E, 0x64}, {0x50, 0x14, 0x0A}, {0x00, 0x00, 0x00}},
    {{0x00, 0x00, 0x00}, {0x0A, 0x0A, 0x28}, {0x78, 0x78, 0xDC}, {0xFF, 0xFF, 0xFF}},
    {{0x00, 0x00, 0x00}, {0x14, 0x00, 0x14}, {0xC8, 0x78, 0xC8}, {0xFF, 0xFF, 0xFF}},
    {{0x00, 0x00, 0x00}, {0x14, 0x14, 0x00}, {0x00, 0xD2, 0x64}, {0xFF, 0xFF, 0xFF}},
    {{0x00, 0x00, 0x00}, {0x28, 0x28, 0x28}, {0xBE, 0xBE, 0xBE}, {0xFF, 0xFF, 0xFF}},
    {{0xFF, 0xFF, 0xFF}, {0x50, 0x50, 0x5A}, {0x10, 0x10, 0x20}, {0x00, 0x00, 0x00}},
    {{0xFF, 0xFF, 0xFF}, {0x50, 0x5A, 0x50}, {0x10, 0x20, 0x10}, {0x00, 0x00, 0x00}},
    {{0xFF, 0xFF, 0xFF}, {0x46, 0x64, 0x64}, {0x10, 0x28, 0x28}, {0x00, 0x00, 0x00}},
    {{0xFF, 0xFF, 0xFF}, {0x46, 0x64, 0xB4}, {0x10, 0x28, 0x28}, {0x00, 0x00, 0x00}},
    {{0x00, 0x00, 0x00}, {0x0A, 0x14, 0x14}, {0xB4, 0xBE, 0xC8}, {0xFF, 0xFF, 0xFF}},
    {{0x00, 0x00, 0x00}, {0x0A, 0x1E, 0x1E}, {0xC8, 0x78, 0x64}, {0xFF, 0xFF, 0xFF}},
    {{0x00, 0x00, 0x00}, {0x1C, 0x1C, 0x1C}, {0xC8, 0xC8, 0x32}, {0xFF, 0xFF, 0xFF}},
    {{0xFF, 0xFF, 0xFF}, {0x50, 0x8C, 0xD2}, {0x10, 0x28, 0x50}, {0x00, 0x00, 0x00}},
    {{0xFF, 0xFF, 0xFF}, {0x50, 0xD2, 0xD2}, {0x20, 0x50, 0x50}, {0x00, 0x00, 0x00}},
    {{0xFF, 0xFF, 0xFF}, {0xDC, 0xDC, 0x96}, {0x50, 0x50, 0x20}, {0x00, 0x00, 0x00}},
    {{0xFF, 0xFF, 0xFF}, {0xDC, 0xDC, 0xDC}, {0x50, 0x50, 0x50}, {0x00, 0x00, 0x00}},
    {{0xFF, 0xFF, 0xFF}, {0xDC, 0xD2, 0xC8}, {0x50, 0x28, 0x20}, {0x00, 0x00, 0x00}},
};

// Sums the three widened channels, so the range is 0 for black to 765 (3 x 255) for white.
int brightness(uint16_t c) {
    return wm_widen_text((c >> 10) & 31) + wm_widen_text((c >> 5) & 31) + wm_widen_text(c & 31);
}

// A colour weighed for blending at weight w (1..254 of 256) over other
// pixels: its share is worked out once, however many pixels take it.
struct weighed_color {
    // keep + w is 256, so a channel blended with an equal one comes back unchanged: 256 * (8c + 7)
    // >> 11 is c again.
    int keep, r, g, b;
    weighed_color(uint16_t color, int w)
        : keep(256 - w),
          r(w * wm_widen_blend((color >> 10) & 31)),
          g(w * wm_widen_blend((color >> 5) & 31)),
          b(w * wm_widen_blend(color & 31)) {}
    uint16_t over(uint16_t a) const {
        // The shift by 11 divides by 256 for the weights and by 8 to return to 5 bits. White at
        // weight 128 over black: 128 * 7 + 128 * 255 = 33536, and >> 11 gives 16.
        return uint16_t(((keep * wm_widen_blend((a >> 10) & 31) + r) >> 11 & 31) << 10 |
                        ((keep * wm_widen_blend((a >> 5) & 31) + g) >> 11 & 31) << 5 |
                        ((keep * wm_widen_blend(a & 31) + b) >> 11 & 31));
    }
};

// Does no checking: a character that is not a hex digit gives a value outside 0..15, such as 16
// for 'g', which carries into the digit before it when the caller adds it up.
int hex_value(char ch) {
    int c = static_cast<unsigned char>(ch);
    if (c < '0' + 10) return c - 48;
    if (c >= 'A' && c <= 'Z') return c - 55;
    return c - 87;
}

}  // namespace

uint16_t blend_colors(uint16_t a, uint16_t b, int w) {
    // The ends are handled here because weighed_color takes 1..254 only; 255 counts as fully
    // opaque although the scale is 256.
    if (w <= 0) return a;
    if (w >= 255) return b;
    return weighed_color(b, w).over(a);
}

// Weight 220 gives b about 86 percent of the result.
uint16_t blend_colors_fixed(uint16_t a, uint16_t b) { return blend_colors(a, b, 220); }

void blend_pixels(uint16_t* p, ptrdiff_t step, int n, uint16_t color, int w) {
    // Pixels are read and written as bytes: a typed access would be checked
    // for alignment pixel by pixel in instrumented builds.
    if (w <= 0) return;
    // Same cut-offs as blend_colors, so a run of pixels matches single blends exactly; at full
    // weight the old pixels need not be read.
    if (w >= 255) {
        for (int i = 0; i < n; i++, p += step) std::memcpy(p, &color, sizeof color);
        return;
    }
    const weighed_color c(color, w);
    for (int i = 0; i < n; i++, p += step) {
        uint16_t a;
        std::memcpy(&a, p, sizeof a);
        a = c.over(a);
        std::memcpy(p, &a, sizeof a);
    }
}

// Expects one leading character, which is skipped without a look, then six hex digits; later
// characters are ignored. Null or fewer than 7 characters gives white. The text length is
// returned, so a caller can tell a missing text from a real white. Each output pointer may be
// null.
size_t color_text_to_rgb(const char* text, uint8_t* r, uint8_t* g, uint8_t* b) {
    size_t len = text ? std::strlen(text) : 0;
    uint32_t v = 0xFFFFFF;
    if (len >= 7) {
        v = 0;
        // "#78c878" builds up to 0x78C878, from which the shifts below take 0x78, 0xC8 and 0x78.
        for (int i = 1; i <= 6; i++) v = (v << 4) + uint32_t(hex_value(text[i]));
    }
    if (r) *r = uint8_t(v >> 16);
    if (g) *g = uint8_t(v >> 8);
    if (b) *b = uint8_t(v);
    return len;
}

uint16_t color_from_text(const char* text) {
    uint8_t r, g, b;
    color_text_to_rgb(text, &r, &g, &b);
    // wm_rgb drops the low three bits of each channel, so texts that differ only there give the
    // same colour.
    return wm_rgb(r, g, b);
}

void rgb_to_text(char* buf, size_t size, int r, int g, int b) {
    if (!buf || size == 0) return;
    // Seven characters and the closing zero need 8 bytes; a smaller buffer gets an empty string,
    // not a cut colour.
    if (size < 8) {
        buf[0] = 0;
        return;
    }
    // Clamping keeps each channel at two digits, so the text is exactly seven characters long.
    std::snprintf(buf, size, "#%02x%02x%02x", std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
}

void color_to_text(char* buf, size_t size, uint16_t c) {
    // The widening is undone by the >> 3 in wm_rgb, so color_from_text on this text gives back the
    // same 15 bits.
    rgb_to_text(buf, size, wm_widen_text((c >> 10) & 31), wm_widen_text((c >> 5) & 31), wm_widen_text(c & 31));
}

uint16_t builtin_theme_color(int theme, int color) {
    // A theme or colour number outside the table gives 0, which is black.
    if (theme < 0 || theme >= 25 || color < 0 || color >= 4) return 0;
    const uint8_t* c = kThemes[theme][color];
    return wm_rgb(c[0], c[1], c[2]);
}

namespace {

using color_field = uint16_t window_manager::*;
// Ties a configuration key to the window manager field it sets, so one loop can serve all such
// colours.
struct color_key {
    const char* key;
    color_field field;
};

// Keys of the base colours, then of the derived ones.
constexpr color_key kBaseKeys[] = {
    {"c_0", &window_manager::c_0},           {"c_1", &window_manager::c_1},
    {"c_2", &window_manager::c_2},           {"c_3", &window_manager::c_3},
    {"c_yellow", &window_manager::c_yellow}, {"c_green", &window_manager::c_green},
    {"c_red", &window_manager::c_red},       {"c_blue", &window_manager::c_blue},
};
constexpr color_key kDerivedKeys[] = {
    {"c_header", &window_manager::c_header},   {"c_alt", &window_manager::c_alt},
    {"c_dlg", &window_manager::c_dlg},         {"c_dec", &window_manager::c_dec},
    {"c_decbord", &window_manager::c_decbord}, {"c_btn", &window_manager::c_btn},
    {"c_pbtn", &window_manager::c_pbtn},       {"c_menu", &window_manager::c_menu},
    {"c_sel", &window_manager::c_sel},         {"c_txtback", &window_manager::c_txtback},
    {"c_lstback", &window_manager::c_lstback}, {"c_scroll", &window_manager::c_scroll},
    {"c_scrollback", &window_manager::c_scrollback}, {"c_pscroll", &window_manager::c_pscroll},
};

// Keys missing from the configuration leave their field as it was. Without a "theme" entry in the
// configuration none of the keys is looked at.
void override_colors(window_manager* wm, std::span<const color_key> keys) {
    if (!wm->custom_theme) return;
    for (const color_key& k : keys)
        if (const char* t = tconfig_get_str_value(k.key, nullptr, nullptr)) wm->*k.field = color_from_text(t);
}

}  // namespace

void load_color_theme(window_manager* wm) {
    wm->custom_theme = tconfig_get_str_value("theme", nullptr, nullptr) ? 1 : 0;
    // Relies on the first four entries of kBaseKeys being c_0 to c_3 in that order.
    for (int i = 0; i < 4; i++) wm->*kBaseKeys[i].field = builtin_theme_color(wm->builtin_theme, i);
    wm->c_yellow = 0x7FE0;
    wm->c_green = 0x03E0;
    wm->c_red = 0x7C00;
    wm->c_blue = 0x001F;
    // Must come before the derived colours are worked out, so that they follow a configured base
    // colour.
    override_colors(wm, kBaseKeys);

    // Dark means that c_3 is at least as bright as c_0, as in row 0 of the table, where c_0 is
    // black and c_3 white.
    wm->theme_dark = brightness(wm->c_3) >= brightness(wm->c_0) ? 1 : 0;
    // Scaled to 0..255 from c_1 alone. Row 0 has c_1 = 00 10 00, brightness 23, giving (765 - 23)
    // / 3 = 247.
    wm->theme_darkness = (765 - brightness(wm->c_1)) / 3;
    wm->c_header = wm->c_2;
    // On a light c_1 (darkness below 64) the yellow is mixed with 140/256 of c_3 to keep it apart
    // from the background.
    wm->c_alt = wm->theme_darkness < 64 ? blend_colors(wm->c_yellow, wm->c_3, 140) : wm->c_yellow;
    wm->c_dlg = wm->c_1;
    wm->c_dec = wm->c_1;
    wm->c_decbord = wm->c_2;
    wm->c_btn = blend_colors(wm->c_3, wm->c_1, 244);
    wm->c_pbtn = wm->c_3;
    wm->c_pbtn_op = 40;
    wm->c_menu = wm->c_1;
    wm->c_sel = blend_colors(0x7FFF, wm->c_green, 145);
    wm->c_txtback = wm->c_1;
    wm->c_lstback = wm->c_1;
    wm->c_scroll = blend_colors(wm->c_3, wm->c_1, 244);
    wm->c_scrollback = wm->c_1;
    wm->c_pscroll = wm->c_green;
    wm->pscroll_opacity = 64;

    // Runs last, since the assignments above would overwrite configured values.
    override_colors(wm, kDerivedKeys);
    // Handled apart from the key table because it is a plain number, not a colour text.
    if (wm->custom_theme && tconfig_get_str_value("c_pbtn_op", nullptr, nullptr))
        wm->c_pbtn_op = tconfig_get_int_value("c_pbtn_op", wm->c_pbtn_op, nullptr);
}

// Negative sizes become 0. Returns null if the header cannot be allocated; if only the pixel block
// fails, the image is returned with null pixels, so callers have to check both.
wm_image* new_image(int xsize, int ysize, const void* pixels, int src_xsize, int src_ysize, int flags,
                    window_manager* wm) {
    auto* img = static_cast<wm_image*>(tmem_new(sizeof(wm_image), "new_image"));
    if (!img) return nullptr;
    *img = wm_image{};
    img->wm = wm;
    img->xsize = std::max(0, xsize);
    img->ysize = std::max(0, ysize);
    img->flags = flags;
    img->bytes_per_pixel = (flags & IMAGE_16BIT) ? 2 : 1;
    img->color = 0xFFFF;
    img->color2 = 0xFFFF;
    img->opacity = 255;
    // The image borrows the caller's buffer, which must outlive it; the source size is ignored and
    // nothing is copied.
    if (flags & IMAGE_NOT_OWNED) {
        img->pixels = const_cast<void*>(pixels);
        return img;
    }
    uint32_t bytes = uint32_t(img->xsize) * uint32_t(img->ysize) * uint32_t(img->bytes_per_pixel);
    // IMAGE_ZERO matters where no source is given or the source is smaller, because the copy below
    // leaves the remaining pixels alone.
    img->pixels = (flags & IMAGE_ZERO) ? tmem_znew(bytes) : tmem_new(bytes, "new_image");
    if (img->pixels && pixels) {
        int bpp = img->bytes_per_pixel;
        if (src_xsize == img->xsize && src_ysize == img->ysize) {
            std::memcpy(img->pixels, pixels, bytes);
        } else {
            // Copies the top left overlap row by row, as the two row lengths differ: a 4 x 4
            // source into a 6 x 3 image copies 3 rows of 4 pixels.
            int rows = std::min(src_ysize, img->ysize), cols = std::min(src_xsize, img->xsize);
            for (int y = 0; y < rows && cols > 0; y++)
                std::memcpy(static_cast<uint8_t*>(img->pixels) + size_t(y) * img->xsize * bpp,
                            static_cast<const uint8_t*>(pixels) + size_t(y) * src_xsize * bpp, size_t(cols) * bpp);
        }
    }
    return img;
}

// Crops or extends at the right and bottom; the picture is not scaled. On success the old image is
// freed and its pointer must be dropped; on null the old image is still valid. Tint and opacity
// start again from the defaults of new_image.
wm_image* resize_image(wm_image* image, int xsize, int ysize) {
    if (!image || !image->pixels || (image->flags & IMAGE_NOT_OWNED)) return nullptr;
    wm_image* n = new_image(xsize, ysize, image->pixels, image->xsize, image->ysize, image->flags, image->wm);
    if (!n) return nullptr;
    remove_image(image);
    return n;
}

void remove_image(wm_image* image) {
    if (!image) return;
    // Borrowed pixels stay with their owner; only the header is freed then.
    if (!(image->flags & IMAGE_NOT_OWNED)) tmem_free(image->pixels);
    tmem_free(image);
}
