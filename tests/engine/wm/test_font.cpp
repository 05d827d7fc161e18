// Fonts: data, glyph lookup, metrics, drawing at scale and wrapped text.
#include <algorithm>
#include <bit>
#include <cctype>
#include <string_view>
#include <vector>

#include "engine/wm/wm_font.h"
#include "wm_fixture.h"

namespace {

using namespace wmtest;

class WmFont : public WmTest {
protected:
    void SetUp() override {
        WmTest::SetUp();
        start();
        wm.font_zoom = 256;
        root = make_root();
        win = child(root, 10, 10, 140, 100);
        recalc_regions(&wm);
        lock(1);
    }
    void lock(int font) {
        win->font = uint8_t(font);
        wbd_lock(win, &wm);
        clear_buffer(0);
    }
    // Set pixels of the window as a text picture.
    int set_pixels() const {
        int n = 0;
        for (int y = 0; y < wm.screen_ysize; y++)
            for (int x = 0; x < wm.screen_xsize; x++) n += px(x, y) != 0;
        return n;
    }
    window* root = nullptr;
    window* win = nullptr;
};

TEST(WmFontData, PinnedGlyphsAndWidths) {
    const uint8_t* fonts[3] = {wm_font_data_8x8, wm_font_data_12, wm_font_data_8};
    const int heights[3] = {8, 12, 8};
    const struct {
        int font, glyph, width;
    } widths[] = {{1, ' ', 7}, {1, 'A', 8}, {1, '*', 4}, {1, 1, 6}, {2, ' ', 5},   {2, 'A', 7},
                  {2, '*', 4}, {2, 1, 4},   {1, 0, 0},   {2, 127, 0}, {1, 0xD2, 0}, {0, 0xFF, 8}};
    for (int f = 0; f < 3; f++) EXPECT_EQ(fonts[f][0], heights[f]);
    for (const auto& w : widths) EXPECT_EQ(fonts[w.font][1 + w.glyph], w.width) << w.font << "/" << w.glyph;
    const uint8_t up[8] = {0x00, 0x00, 0x08, 0x1C, 0x3E, 0x7F, 0x00, 0x00};
    const uint8_t a[8] = {0x3E, 0x63, 0x63, 0x7F, 0x63, 0x63, 0x63, 0x00};
    EXPECT_TRUE(std::equal(up, up + 8, wm_font_data_8x8 + 257 + 0x11 * 8));
    EXPECT_TRUE(std::equal(a, a + 8, wm_font_data_8x8 + 257 + 'A' * 8));
    // Every letter of ASCII and the Cyrillic range has ink in every font.
    for (int f = 0; f < 3; f++)
        for (int g : {int('a'), int('Z'), int('0'), 0x81, 0x90, 0xAF, 0xCF, 0xD1}) {
            int ink = 0;
            for (int r = 0; r < heights[f]; r++) ink |= fonts[f][257 + g * heights[f] + r];
            EXPECT_NE(ink, 0) << "font " << f << " glyph " << g;
        }
}

// Background pixels of a glyph that ink encloses: the cell's outside does
// not reach them stepping up, down, left or right.
int enclosed_pixels(const uint8_t* rows, int height) {
    std::vector<uint8_t> outside(size_t(10 * (height + 2)), 0);
    auto at = [&](int x, int y) -> uint8_t& { return outside[size_t((y + 1) * 10 + x + 1)]; };
    auto ink = [&](int x, int y) { return x >= 0 && x < 8 && y >= 0 && y < height && (rows[y] & (0x80 >> x)); };
    std::vector<std::pair<int, int>> todo = {{-1, -1}};
    while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        if (x < -1 || x > 8 || y < -1 || y > height || at(x, y) || ink(x, y)) continue;
        at(x, y) = 1;
        todo.insert(todo.end(), {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}});
    }
    int n = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < 8; x++) n += !ink(x, y) && !at(x, y);
    return n;
}

// The bold fonts are made bolder without closing the holes of their
// glyphs: a "0" that is a solid block reads as nothing.
TEST(WmFontData, GlyphsKeepTheirHoles) {
    const uint8_t* fonts[3] = {wm_font_data_8x8, wm_font_data_12, wm_font_data_8};
    for (int f = 0; f < 3; f++) {
        int height = fonts[f][0];
        for (char c : std::string_view("0689ABDOPQR"))
            EXPECT_GT(enclosed_pixels(fonts[f] + 257 + uint8_t(c) * height, height), 0)
                << "font " << f << " glyph " << c;
    }
}

// Separate runs of ink in a glyph row.
int ink_runs(uint8_t row) { return std::popcount(unsigned(row & ~(row >> 1)) & 0xFFu); }

const uint8_t* glyph_of(const uint8_t* font, uint32_t c) { return font + 257 + glyph_index(c) * font[0]; }

// The letters whose upright strokes stand one pixel apart in the source
// show them apart in the bold fonts too: a bolder stroke that closed the
// gap drew "m" or "Ш" as a solid block.
TEST(WmFontData, BoldLettersKeepTheirStrokesApart) {
    const uint8_t* bold[2] = {wm_font_data_8x8, wm_font_data_12};
    for (int f = 0; f < 2; f++) {
        const int height = bold[f][0];
        for (uint32_t c : {U'm', U'w', U'M', U'W', U'Ш', U'Щ', U'ш', U'щ', U'Ж', U'ж', U'М', U'м', U'Ы', U'Ю'}) {
            const uint8_t* rows = glyph_of(bold[f], c);
            int most = 0;
            for (int r = 0; r < height; r++) most = std::max(most, ink_runs(rows[r]));
            EXPECT_GE(most, 3) << "font " << f << " U+" << std::hex << unsigned(c);
        }
    }
    // No letter or digit of either bold font holds a solid 3 x 3 block:
    // its strokes are two pixels wide, and two that touch ran together.
    for (int f = 0; f < 2; f++) {
        const int height = bold[f][0];
        auto letters = std::vector<uint32_t>{U'Ё', U'ё'};
        for (uint32_t c = '0'; c <= 'z'; c++)
            if (std::isalnum(int(c))) letters.push_back(c);
        for (uint32_t c = 0x410; c <= 0x44F; c++) letters.push_back(c);
        for (uint32_t c : letters) {
            const uint8_t* rows = glyph_of(bold[f], c);
            for (int r = 0; r + 2 < height; r++) {
                const unsigned block = rows[r] & rows[r + 1] & rows[r + 2];
                EXPECT_EQ(block & (block >> 1) & (block >> 2), 0u)
                    << "font " << f << " U+" << std::hex << unsigned(c) << " row " << std::dec << r;
            }
        }
    }
    // The 8 x 8 font is the small font's glyphs made bolder: no row of it has
    // fewer separate strokes than the same row of the thin glyph ("A" and
    // "*" are drawn apart in each).
    for (int g = 33; g < 256; g++) {
        if (g == 127 || g == 'A' || g == '*') continue;
        for (int r = 0; r < 8; r++)
            EXPECT_GE(ink_runs(wm_font_data_8x8[257 + g * 8 + r]), ink_runs(wm_font_data_8[257 + g * 8 + r]))
                << "glyph " << g << " row " << r;
    }
}

// A glyph as a reader tells it from others: its columns (bit r = row r),
// without the blank columns at either side, and a column that repeats the
// one before it merged into it.  Two letters the same in this form differ
// only in width or stroke weight: the hard sign whose flag ran into its
// stem reads as the soft sign, a Yo without its dots as E.
std::vector<uint32_t> letter_form(const uint8_t* font, uint32_t c) {
    const int height = font[0];
    const uint8_t* rows = glyph_of(font, c);
    std::vector<uint32_t> form;
    for (int x = 0; x < 8; x++) {
        uint32_t column = 0;
        for (int r = 0; r < height; r++) column |= uint32_t((rows[r] >> (7 - x)) & 1) << r;
        if (form.empty() ? column != 0 : column != form.back()) form.push_back(column);
    }
    if (!form.empty() && form.back() == 0) form.pop_back();
    return form;
}

// Every letter of each alphabet, capitals and small letters together,
// differs from every other in every font (a Latin and a Cyrillic letter may
// share a glyph: they never stand in one word).
TEST(WmFontData, LettersOfAnAlphabetDiffer) {
    std::vector<uint32_t> latin, cyrillic = {U'Ё', U'ё'};
    for (uint32_t c = 'A'; c <= 'Z'; c++) latin.insert(latin.end(), {c, c + 32});
    for (uint32_t c = 0x410; c <= 0x44F; c++) cyrillic.push_back(c);
    const uint8_t* fonts[3] = {wm_font_data_8x8, wm_font_data_12, wm_font_data_8};
    for (int f = 0; f < 3; f++)
        for (const auto* alphabet : {&latin, &cyrillic})
            for (size_t i = 0; i < alphabet->size(); i++)
                for (size_t j = i + 1; j < alphabet->size(); j++)
                    EXPECT_NE(letter_form(fonts[f], (*alphabet)[i]), letter_form(fonts[f], (*alphabet)[j]))
                        << "font " << f << ": U+" << std::hex << (*alphabet)[i] << " and U+" << (*alphabet)[j];
}

// Glyph 27 marks an empty field of the pattern editor: a faint mark, not a
// pictogram that makes an empty pattern look full.
TEST(WmFontData, EmptyFieldMarkIsSmall) {
    const uint8_t* fonts[3] = {wm_font_data_8x8, wm_font_data_12, wm_font_data_8};
    for (int f = 0; f < 3; f++) {
        int height = fonts[f][0], ink = 0;
        for (int r = 0; r < height; r++) ink += std::popcount(fonts[f][257 + 27 * height + r]);
        EXPECT_GT(ink, 0) << "font " << f;
        EXPECT_LE(ink, 3) << "font " << f;
    }
}

TEST(WmFontData, GlyphIndex) {
    EXPECT_EQ(glyph_index('A'), 'A');
    EXPECT_EQ(glyph_index(0x416), 0x96);
    EXPECT_EQ(glyph_index(0x496), 0x96);
    EXPECT_EQ(glyph_index(0x401), 0x81);
    EXPECT_EQ(glyph_index(0xE9), '*');
    // Punctuation of the texts: glyphs of its own, or ASCII look-alikes.
    EXPECT_EQ(glyph_index(0xAB), WM_GLYPH_LEFT_GUILLEMET);
    EXPECT_EQ(glyph_index(0x2014), WM_GLYPH_EM_DASH);
    EXPECT_EQ(glyph_index(0x2116), WM_GLYPH_NUMERO);
    EXPECT_EQ(glyph_index(0x201C), '"');
    EXPECT_EQ(glyph_index(0x2019), '\'');
    EXPECT_EQ(glyph_index(0x2212), '-');
    EXPECT_EQ(glyph_index(0xA0), ' ');
}

TEST_F(WmFont, Metrics) {
    EXPECT_EQ(string_x_size("AB\nA", &wm), 16);
    EXPECT_EQ(string_y_size("A\n\nB", &wm), 24);
    EXPECT_EQ(string_y_size("A\n", &wm), 12);
    EXPECT_EQ(char_x_size('\n', &wm), 1);
    EXPECT_EQ(font_char_x_size('\n', 1, &wm), 0);
    EXPECT_EQ(font_string_x_size("", 1, &wm), 0);
    EXPECT_EQ(string_x_size_n("AB", 1, &wm), 8);
    EXPECT_EQ(string_x_size_n("\xD0\x96" "A", 1, &wm), font_char_x_size(0x416, 1, &wm)) << "a started character counts whole";
    wm.text_scale = 512;
    EXPECT_EQ(string_x_size("AB", &wm), 32);
    EXPECT_EQ(char_y_size(&wm), 24);
    wbd_unlock(&wm);
    EXPECT_EQ(string_x_size("AB", &wm), 0) << "no locked window";
}

TEST_F(WmFont, GlyphsDrawFromTheFontBitsAtEveryZoom) {
    for (int font = 0; font < 3; font++) {
        for (int zoom : {256, 512}) {
            wm.font_zoom = zoom;
            lock(font);
            draw_char(0x416, 3, 2, &wm);
            const wm_font& f = wm.fonts[font];
            int z = zoom / 256;
            const uint8_t* rows = f.data + 257 + 0x96 * f.height;
            int want = 0;
            for (int r = 0; r < f.height; r++)
                for (int b = 0; b < f.widths[0x96]; b++) {
                    bool on = (rows[r] >> (7 - b)) & 1;
                    want += on;
                    for (int dy = 0; dy < z; dy++) {
                        for (int dx = 0; dx < z; dx++) {
                            ASSERT_EQ(px(13 + b * z + dx, 12 + r * z + dy) != 0, on)
                                << "font " << font << " zoom " << zoom << " row " << r << " bit " << b;
                        }
                    }
                }
            EXPECT_EQ(set_pixels(), want * z * z) << "font " << font << " zoom " << zoom;
        }
    }
}

TEST_F(WmFont, GlyphsCrossingTheScreenEdgeAreSkipped) {
    win->xsize = 200;  // the window reaches past the right screen edge
    recalc_regions(&wm);
    lock(0);
    draw_char('A', -11, 0, &wm);  // starts left of the screen
    draw_char('A', 160 - 10 - 6, 0, &wm);  // its right end passes the screen edge
    EXPECT_EQ(set_pixels(), 0);
    draw_char('A', 160 - 10 - 8, 0, &wm);  // just fits
    EXPECT_GT(set_pixels(), 0);
    clear_buffer(0);
    EXPECT_EQ(set_pixels(), 0);
    wm.opacity = 0;
    draw_glyph_pair(20, 20, 0x7FFF, 30, &wm);
    EXPECT_EQ(set_pixels(), 0);
}

TEST_F(WmFont, GlyphPairKeepsFontAndColour) {
    wm.draw_color = 0x1234;
    draw_glyph_pair(20, 20, 0x7C00, 30, &wm);
    EXPECT_EQ(win->font, 1);
    EXPECT_EQ(wm.draw_color, 0x1234);
    int red = 0;
    for (int y = 0; y < wm.screen_ysize; y++)
        for (int x = 0; x < wm.screen_xsize; x++) red += px(x, y) == 0x7C00;
    EXPECT_EQ(red, 2 * (1 + 3 + 5 + 7)) << "two triangles of the 8 x 8 font";
}

TEST_F(WmFont, WrappedText) {
    lock(0);  // every advance 8
    int w = 0, h = 0;
    // "abc def": the first word and its space take 32; the second word
    // does not fit in 40 and starts the next line.
    draw_string_wrapped("abc def", 0, 0, 40, &w, &h, 1, &wm);
    EXPECT_EQ(h, 16);
    EXPECT_EQ(set_pixels(), 0) << "measure only";
    draw_string_wrapped("abc def", 0, 0, 40, nullptr, nullptr, 0, &wm);
    uint16_t* b = wm.window_buffer;
    auto column_has_ink = [&](int x0, int y0) {
        int n = 0;
        for (int y = y0; y < y0 + 8; y++)
            for (int x = x0; x < x0 + 8; x++) n += b[(10 + y) * wm.screen_xsize + 10 + x] != 0;
        return n > 0;
    };
    EXPECT_TRUE(column_has_ink(0, 8)) << "'d' at the start of line two";
    EXPECT_FALSE(column_has_ink(32, 0));
    // A word wider than the column breaks where it would pass the edge.
    draw_string_wrapped("abcdefgh", 0, 0, 24, &w, &h, 1, &wm);
    EXPECT_EQ(h, 24);
    EXPECT_EQ(w, 24);
    draw_string_wrapped("ab", 0, 0, 100, &w, &h, 1, &wm);
    EXPECT_EQ(w, 24) << "the terminating NUL counts one advance";
    lock(1);
    draw_string_wrapped("ab", 0, 0, 100, &w, &h, 1, &wm);
    EXPECT_EQ(w, font_char_x_size('a', 1, &wm) + font_char_x_size('b', 1, &wm) + 1);
}

// Lines break at spaces, never inside a word that fits the width: not
// after "." or "(" or a digit, which once ended words ("X.", "Org";
// "OGG (", "Vorbis)"; "dy_0", "B_0a.wav"), and a word that fits without
// the space after it stays on its line.  The wrapped text must draw as its
// expected lines drawn one under the other.
TEST_F(WmFont, WrappedTextBreaksBetweenWords) {
    lock(0);  // every advance 8
    const struct {
        const char* text;
        int columns;
        std::vector<const char*> lines;
    } cases[] = {
        {"About X.Org fonts", 8, {"About", "X.Org", "fonts"}},
        {"OGG (Vorbis)", 10, {"OGG", "(Vorbis)"}},
        {"dy_0B_0a.wav (136)", 12, {"dy_0B_0a.wav", "(136)"}},
        {"1/2-3,4 5.6", 8, {"1/2-3,4", "5.6"}},
        {"Объединить с проектом", 12, {"Объединить с", "проектом"}},
        {"ab\ncd ef", 5, {"ab", "cd ef"}},
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},  // wider than the width: broken at the limit
    };
    const size_t n = size_t(wm.screen_xsize) * size_t(wm.screen_ysize);
    for (const auto& c : cases) {
        clear_buffer(0);
        int w = 0, h = 0;
        draw_string_wrapped(c.text, 0, 0, 8 * c.columns, &w, &h, 0, &wm);
        std::vector<uint16_t> wrapped(wm.window_buffer, wm.window_buffer + n);
        clear_buffer(0);
        for (size_t i = 0; i < c.lines.size(); i++) draw_string(c.lines[i], 0, 8 * int(i), &wm);
        EXPECT_TRUE(std::equal(wrapped.begin(), wrapped.end(), wm.window_buffer)) << c.text;
        EXPECT_EQ(h, 8 * int(c.lines.size())) << c.text;
        EXPECT_LE(w, 8 * c.columns) << c.text;
    }
}

}  // namespace
