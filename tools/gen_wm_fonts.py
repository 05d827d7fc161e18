#!/usr/bin/env python3
"""Generates engine/wm/wm_font_data.cpp, the window manager's three built-in
bitmap fonts, from the public-domain misc-fixed fonts of Debian's
xfonts-base package (font-misc-misc: "Public domain font.  Share and
enjoy.").

    tools/gen_wm_fonts.py [FONT_DIR] > engine/wm/wm_font_data.cpp

FONT_DIR defaults to /usr/share/fonts/X11/misc.  Sources:
  font 0 (8 x 8, monospaced)     5x8.pcf.gz, widened by one pixel (bold)
  font 1 (12 high, proportional) 6x12.pcf.gz, widened by one pixel (bold)
(the bold step keeps every hole and every gap between strokes open)
  font 2 (8 high, proportional)  5x8.pcf.gz
Glyph layout: 0..127 ASCII (32..126 from the fonts), 0x81 U+0401,
0x90..0xCF U+0410..U+044F, 0xD1 U+0451; 2..7 the punctuation of
PUNCTUATION below (from the fonts); 12..28, 30, 31 pictograms drawn below.  Each font block: height, 256 advance widths, 256 x height rows
(bit 7 = leftmost pixel).
"""
import gzip
import os
import struct
import sys

PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_ACCELERATORS = 1 << 1
PCF_BDF_ACCELERATORS = 1 << 8


class Pcf:
    def __init__(self, path):
        data = gzip.open(path).read() if path.endswith('.gz') else open(path, 'rb').read()
        assert data[:4] == b'\x01fcp'
        (count,) = struct.unpack_from('<I', data, 4)
        self.tables = {}
        for i in range(count):
            t, fmt, size, off = struct.unpack_from('<IIII', data, 8 + 16 * i)
            self.tables[t] = (fmt, off)
        self.data = data
        self.read_metrics()
        self.read_bitmaps()
        self.read_encodings()
        self.read_accel()

    def table(self, t):
        fmt, off = self.tables[t]
        (fmt2,) = struct.unpack_from('<I', self.data, off)
        big = bool(fmt2 & 4)
        return fmt2, off + 4, ('>' if big else '<')

    def read_metrics(self):
        fmt, p, e = self.table(PCF_METRICS)
        self.metrics = []
        if fmt & 0x100:
            (n,) = struct.unpack_from(e + 'H', self.data, p)
            p += 2
            for i in range(n):
                lb, rb, w, a, d = [b - 0x80 for b in self.data[p:p + 5]]
                self.metrics.append((lb, rb, w, a, d))
                p += 5
        else:
            (n,) = struct.unpack_from(e + 'I', self.data, p)
            p += 4
            for i in range(n):
                lb, rb, w, a, d, _ = struct.unpack_from(e + 'hhhhhH', self.data, p)
                self.metrics.append((lb, rb, w, a, d))
                p += 12

    def read_bitmaps(self):
        fmt, p, e = self.table(PCF_BITMAPS)
        (n,) = struct.unpack_from(e + 'I', self.data, p)
        p += 4
        self.offsets = struct.unpack_from(e + '%dI' % n, self.data, p)
        p += 4 * n
        sizes = struct.unpack_from(e + '4I', self.data, p)
        p += 16
        self.pad = 1 << (fmt & 3)
        self.msb_bit = bool(fmt & 8)
        self.msb_byte = bool(fmt & 4)
        self.unit = 1 << ((fmt >> 4) & 3)
        self.bits = self.data[p:p + sizes[fmt & 3]]

    def read_encodings(self):
        fmt, p, e = self.table(PCF_BDF_ENCODINGS)
        min2, max2, min1, max1, _default = struct.unpack_from(e + '5h', self.data, p)
        p += 10
        n = (max2 - min2 + 1) * (max1 - min1 + 1)
        idx = struct.unpack_from(e + '%dH' % n, self.data, p)
        self.enc = (min2, max2, min1, max1, idx)

    def read_accel(self):
        t = PCF_BDF_ACCELERATORS if PCF_BDF_ACCELERATORS in self.tables else PCF_ACCELERATORS
        fmt, p, e = self.table(t)
        self.ascent, self.descent = struct.unpack_from(e + 'ii', self.data, p + 8)

    def glyph(self, code):
        """(left bearing, rows of ink as lists of 0/1 from the left) or None."""
        min2, max2, min1, max1, idx = self.enc
        b1, b2 = code >> 8, code & 0xFF
        if not (min1 <= b1 <= max1 and min2 <= b2 <= max2):
            return None
        g = idx[(b1 - min1) * (max2 - min2 + 1) + (b2 - min2)]
        if g == 0xFFFF:
            return None
        lb, rb, w, a, d = self.metrics[g]
        width = rb - lb
        row_bytes = (width + 8 * self.pad - 1) // (8 * self.pad) * self.pad
        off = self.offsets[g]
        rows = []
        for r in range(a + d):
            raw = bytearray(self.bits[off + r * row_bytes: off + (r + 1) * row_bytes])
            if self.msb_bit != self.msb_byte and self.unit > 1:
                for k in range(0, len(raw), self.unit):
                    raw[k:k + self.unit] = raw[k:k + self.unit][::-1]
            bits = []
            for c in range(width):
                byte = raw[c // 8]
                bit = (byte >> (7 - c % 8)) & 1 if self.msb_bit else (byte >> (c % 8)) & 1
                bits.append(bit)
            rows.append(bits)
        return lb, a, rows


def place(font, code, height, shift=0):
    """The glyph in a cell `height` rows high: list of row bytes."""
    g = font.glyph(code)
    out = [0] * height
    if g is None:
        return None
    lb, a, rows = g
    top = font.ascent - a - shift
    for r, bits in enumerate(rows):
        y = top + r
        if not 0 <= y < height:
            continue
        for c, b in enumerate(bits):
            x = lb + c
            if b and 0 <= x < 8:
                out[y] |= 0x80 >> x
    return out


# Pictograms, 8 x 8 (bit 7 = leftmost).
PICTOGRAMS = {
    12: [0x00, 0x01, 0x03, 0x86, 0xCC, 0x78, 0x30, 0x00],  # check mark
    13: [0x00, 0x63, 0x36, 0x1C, 0x1C, 0x36, 0x63, 0x00],  # cross
    14: [0x00, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x00],  # stop (square)
    15: [0x00, 0x3C, 0x7E, 0x7E, 0x7E, 0x7E, 0x3C, 0x00],  # record (disc)
    16: [0x00, 0x60, 0x78, 0x7E, 0x7E, 0x78, 0x60, 0x00],  # play
    0x11: [0x00, 0x00, 0x08, 0x1C, 0x3E, 0x7F, 0x00, 0x00],  # up
    0x12: [0x00, 0x00, 0x7F, 0x3E, 0x1C, 0x08, 0x00, 0x00],  # down
    0x13: [0x04, 0x0C, 0x1C, 0x3C, 0x1C, 0x0C, 0x04, 0x00],  # left
    0x14: [0x20, 0x30, 0x38, 0x3C, 0x38, 0x30, 0x20, 0x00],  # right
    21: [0x18, 0x3C, 0x7E, 0x18, 0x18, 0x18, 0x18, 0x00],  # arrow up
    22: [0x18, 0x18, 0x18, 0x18, 0x7E, 0x3C, 0x18, 0x00],  # arrow down
    23: [0x00, 0x10, 0x30, 0x7F, 0x30, 0x10, 0x00, 0x00],  # arrow left
    24: [0x00, 0x08, 0x0C, 0xFE, 0x0C, 0x08, 0x00, 0x00],  # arrow right
    25: [0x00, 0x18, 0x18, 0x7E, 0x18, 0x18, 0x00, 0x00],  # plus
    26: [0x00, 0x00, 0x00, 0x7E, 0x00, 0x00, 0x00, 0x00],  # minus
    27: [0x00, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00],  # empty field (a short dash)
    28: [0x00, 0x70, 0x8F, 0x81, 0x81, 0x81, 0xFF, 0x00],  # folder
    30: [0x00, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x00],  # pause
    31: [0x18, 0x7E, 0x66, 0xC3, 0xC3, 0x66, 0x7E, 0x18],  # gear
}

# The 8 x 8 M, N and W: the source's are four pixels wide, and bolder they
# lose their middle strokes.
MONO_BOLD_M = [0x00, 0xC6, 0xEE, 0xD6, 0xC6, 0xC6, 0xC6, 0x00]
MONO_BOLD_N = [0x00, 0xC6, 0xE6, 0xF6, 0xDE, 0xCE, 0xC6, 0x00]
MONO_BOLD_W = [0x00, 0xC6, 0xC6, 0xD6, 0xD6, 0xD6, 0x6C, 0x00]

# Letters whose sources, made bolder or as they are, look like another
# letter of their alphabet: the hard sign loses its flag and reads as the
# soft sign (bolder, the flag runs into the stem); the 8-high Yo has no
# room for its dots above the E, so its E is a row shorter; the bold 8 x 8
# g and q have bowls open at the left and read as 3 and 9.
MONO_BOLD_HARD_SIGN = [0x00, 0x00, 0x00, 0xF0, 0x3C, 0x36, 0x3C, 0x00]
PROP_BOLD_HARD_SIGN = [0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x30, 0x3C, 0x36, 0x3C, 0x00, 0x00]
PROP_BOLD_CAPITAL_HARD_SIGN = [0x00, 0x00, 0x00, 0xF0, 0x30, 0x30, 0x3C, 0x36, 0x36, 0x3C, 0x00, 0x00]

# Glyphs drawn by hand per font (the proportional fonts get a small
# asterisk that fits their narrow "*" advance).
PINNED = {
    'mono-bold': {ord('A'): [0x3E, 0x63, 0x63, 0x7F, 0x63, 0x63, 0x63, 0x00],
                  ord('M'): MONO_BOLD_M, 0x9C: MONO_BOLD_M,  # Latin M, Cyrillic Em
                  ord('N'): MONO_BOLD_N, ord('W'): MONO_BOLD_W,
                  0xCA: MONO_BOLD_HARD_SIGN,
                  0x81: [0x6C, 0x00, 0x7C, 0x60, 0x78, 0x60, 0x7C, 0x00],  # Yo
                  ord('g'): [0x00, 0x00, 0x00, 0x78, 0xCC, 0x7C, 0x0C, 0x78],
                  ord('q'): [0x00, 0x00, 0x00, 0x7C, 0xCC, 0x7C, 0x0C, 0x0C]},
    'prop-bold': {ord('*'): [0x00, 0x00, 0x00, 0x00, 0xA0, 0x40, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00],
                  0xAA: PROP_BOLD_CAPITAL_HARD_SIGN, 0xCA: PROP_BOLD_HARD_SIGN},
    'prop': {ord('*'): [0x00, 0x00, 0xA0, 0x40, 0xA0, 0x00, 0x00, 0x00],
             0x81: [0x90, 0x00, 0xF0, 0x80, 0xE0, 0x80, 0xF0, 0x00]},  # Yo
}

# In the 8-high fonts the Cyrillic er has a one-row descender under a bowl
# of four rows and reads as the letter pe: it takes the Latin p (a bowl of
# three rows over a descender of two).  The 8-high y, whose tail curls
# back to the left (made bolder it reads as a g), takes the Cyrillic u.
# Glyph: the glyph it takes.
TWINS = {
    'mono-bold': {0xC0: ord('p'), ord('y'): 0xC3},
    'prop-bold': {},
    'prop': {0xC0: ord('p'), ord('y'): 0xC3},
}


# Punctuation beyond ASCII that the texts use, in glyphs of control
# characters that no text draws (wm_font.cpp's glyph_index maps them).
PUNCTUATION = {
    2: 0x00AB,  # left guillemet
    3: 0x00BB,  # right guillemet
    4: 0x2014,  # em dash
    5: 0x2013,  # en dash
    6: 0x2026,  # ellipsis
    7: 0x2116,  # numero sign
}
# Glyphs a bold font takes as the source draws them: the 6 x 12 numero
# sign, bolder, would fill all eight columns and touch the next glyph.
NOT_BOLDER = {'prop-bold': {7}}


def codepoint_of(slot):
    if slot in PUNCTUATION:
        return PUNCTUATION[slot]
    if 32 <= slot <= 126:
        return slot
    if slot == 0x81:
        return 0x401
    if 0x90 <= slot <= 0xCF:
        return 0x410 + slot - 0x90
    if slot == 0xD1:
        return 0x451
    return None


def ink_left(rows):
    left = 8
    for r in rows:
        for x in range(8):
            if r & (0x80 >> x):
                left = min(left, x)
    return left


def ink_right(rows):
    right = -1
    for r in rows:
        for x in range(8):
            if r & (0x80 >> x):
                right = max(right, x)
    return right


def holes(rows):
    """Mask rows of the background pixels enclosed by ink: those that the
    outside of the cell cannot reach stepping up, down, left or right."""
    height = len(rows)
    ink = lambda x, y: bool(rows[y] & (0x80 >> x))
    seen = set()
    todo = [(x, y) for x in range(-1, 9) for y in (-1, height)] + \
           [(x, y) for y in range(height) for x in (-1, 8)]
    while todo:
        x, y = todo.pop()
        if (x, y) in seen or not (-1 <= x <= 8 and -1 <= y <= height):
            continue
        if 0 <= x < 8 and 0 <= y < height and ink(x, y):
            continue
        seen.add((x, y))
        todo += [(x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)]
    return [sum(0x80 >> x for x in range(8) if not ink(x, y) and (x, y) not in seen) for y in range(height)]


def ink_at(rows, x, y):
    return 0 <= x < 8 and bool(rows[y] & (0x80 >> x))


def runs(row):
    """The number of separate runs of ink in a row byte."""
    return bin(row & ~(row >> 1) & 0xFF).count('1')


def embolden(rows):
    """One pixel bolder without closing a gap: every vertical run of ink in
    a column (a piece of a stroke) grows one pixel to the right; where, in
    any of its rows, that would fill a hole of the source (the inside of 0,
    6, 8, 9, A, B, D, O, P, Q, R) or the one blank pixel between two
    strokes (m, w, M, W, Ш, Щ, ш, щ, Ж, ...), it grows one pixel to the
    left instead; where that would as well, it stays as it is.  A stroke
    grows the same way all along, so a stem stays straight.  The result
    stands one pixel to the right of the source (room for a left growth)."""
    height = len(rows)
    src = [r >> 1 for r in rows]
    hole = [h >> 1 for h in holes(rows)]

    def may_fill(grown, x, y, beyond):
        # (x, y) may take ink: it has some, or it is a blank that is no
        # hole and the pixel past it (`beyond`) is blank too.
        if not 0 <= x < 8:
            return False
        if ink_at(grown, x, y):
            return True
        return not hole[y] & (0x80 >> x) and not ink_at(grown, beyond, y)

    pieces = []
    for x in range(8):
        y = 0
        while y < height:
            if ink_at(src, x, y):
                top = y
                while y < height and ink_at(src, x, y):
                    y += 1
                pieces.append((x, range(top, y)))
            else:
                y += 1
    out = list(src)
    left = []
    for x, ys in pieces:
        if all(may_fill(src, x + 1, y, x + 2) for y in ys):
            for y in ys:
                out[y] |= 0x80 >> (x + 1)
        else:
            left.append((x, ys))
    # Judged on what has grown so far: a piece grown right may stand next
    # to the blank a left growth would fill.
    for x, ys in left:
        if all(may_fill(out, x - 1, y, x - 2) for y in ys):
            for y in ys:
                out[y] |= 0x80 >> (x - 1)
    for y in range(height):
        assert runs(out[y]) == runs(src[y]), 'a gap closed'
        assert not out[y] & hole[y], 'a hole filled'
    return out


def build(font, height, kind):
    widths = [0] * 256
    glyphs = [[0] * height for _ in range(256)]
    for slot in range(256):
        cp = codepoint_of(TWINS[kind].get(slot, slot))
        rows = None
        if cp is not None:
            rows = place(font, cp, height)
            if rows is not None and kind in ('mono-bold', 'prop-bold'):
                # One pixel bolder, one pixel left margin.
                rows = [r >> 1 for r in rows] if slot in NOT_BOLDER.get(kind, ()) else embolden(rows)
        elif slot in PICTOGRAMS:
            pic = PICTOGRAMS[slot]
            pad = (height - 8) // 2
            rows = [0] * pad + pic + [0] * (height - 8 - pad)
        if slot in PINNED[kind]:
            rows = PINNED[kind][slot]
        if rows is None:
            rows = [0] * height
        if kind != 'mono-bold' and ink_right(rows) >= 0:
            shift = ink_left(rows)
            rows = [(r << shift) & 0xFF for r in rows]
        glyphs[slot] = rows
        if kind == 'mono-bold':
            widths[slot] = 8
        elif ink_right(rows) >= 0:
            # Two blank columns after the bold glyphs, one after the thin ones.
            widths[slot] = min(8, ink_right(rows) + (3 if kind == 'prop-bold' else 2))
    return widths, glyphs


def emit(name, height, widths, glyphs, out):
    out.append('const uint8_t %s[%d] = {' % (name, 1 + 256 + 256 * height))
    out.append('    // height')
    out.append('    %d,' % height)
    out.append('    // advance widths of glyphs 0..255')
    for i in range(0, 256, 16):
        out.append('    ' + ' '.join('%d,' % w for w in widths[i:i + 16]))
    out.append('    // glyph rows, bit 7 leftmost')
    for g in range(256):
        out.append('    ' + ' '.join('0x%02X,' % r for r in glyphs[g]) + '  // %d' % g)
    out.append('};')


def main():
    d = sys.argv[1] if len(sys.argv) > 1 else '/usr/share/fonts/X11/misc'
    f5x8 = Pcf(os.path.join(d, '5x8.pcf.gz'))
    f6x12 = Pcf(os.path.join(d, '6x12.pcf.gz'))

    w0, g0 = build(f5x8, 8, 'mono-bold')
    w1, g1 = build(f6x12, 12, 'prop-bold')
    w2, g2 = build(f5x8, 8, 'prop')
    # Advances the interface is laid out with.
    w1[32], w1[ord('A')], w1[ord('*')], w1[1] = 7, 8, 4, 6
    w2[32], w2[ord('A')], w2[ord('*')], w2[1] = 5, 7, 4, 4

    out = ['// Generated by tools/gen_wm_fonts.py from the misc-fixed fonts of',
           '// Debian\'s xfonts-base (font-misc-misc, public domain: "Public domain',
           '// font.  Share and enjoy.").  Do not edit; run the generator again.',
           '#include "engine/wm/wm_font.h"',
           '']
    emit('wm_font_data_8x8', 8, w0, g0, out)
    out.append('')
    emit('wm_font_data_12', 12, w1, g1, out)
    out.append('')
    emit('wm_font_data_8', 8, w2, g2, out)
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
