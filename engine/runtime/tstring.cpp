// Strings, text and number helpers.
#include "engine/runtime/tstring.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "engine/runtime/tmem.h"

// ---------------------------------------------------------------- strings

size_t tmem_strlen(const char* text) {
    return text ? std::strlen(text) : 0;
}

int tmem_strcmp(const char* a, const char* b) {
    if (!a || !b) return (a == b) ? 0 : (a ? 1 : -1);
    int r = std::strcmp(a, b);  // compares as unsigned char
    return (r > 0) - (r < 0);
}

int bounded_strcat(char* buffer, size_t size, const char* text) {
    if (!buffer || !text || size == 0) return 1;
    const char* end = static_cast<const char*>(std::memchr(buffer, 0, size));
    if (!end) return 1;
    size_t used = static_cast<size_t>(end - buffer);
    size_t room = size - 1 - used;
    size_t len = std::strlen(text);
    if (len <= room) {
        std::memmove(buffer + used, text, len + 1);
        return 0;
    }
    std::memmove(buffer + used, text, room);
    buffer[size - 1] = 0;
    return 1;
}

char* tmem_strcat(char* block, const char* text) {
    if (!block) return text ? tmem_strdup(text) : nullptr;
    if (!text || !*text) return block;
    uint32_t block_size = tmem_get_size(block);
    size_t old_len = strnlen(block, block_size);
    size_t add_len = std::strlen(text);
    uint64_t need = static_cast<uint64_t>(old_len) + add_len + 1;
    if (need > UINT32_MAX) return nullptr;
    if (need > block_size) {
        // The text may lie inside the block itself; find it again after a move.
        bool inside = text >= block && text < block + block_size;
        size_t text_off = inside ? static_cast<size_t>(text - block) : 0;
        char* grown = static_cast<char*>(tmem_resize(block, static_cast<uint32_t>(need)));
        if (!grown) return nullptr;
        block = grown;
        if (inside) text = block + text_off;
    }
    std::memmove(block + old_len, text, add_len);
    block[old_len + add_len] = 0;
    return block;
}

const void* find_bytes(const void* data, size_t data_len, const void* pattern, size_t pattern_len) {
    if (!data || data_len == 0) return nullptr;
    if (pattern_len == 0) return data;
    if (!pattern || pattern_len > data_len) return nullptr;
    return memmem(data, data_len, pattern, pattern_len);
}

const char* str_get_field(char* buffer, size_t size, const char* text, char separator, int index) {
    if (buffer && size) buffer[0] = 0;
    if (!text || index < 0) return nullptr;
    const char* p = text;
    for (int i = 0; i < index; i++) {
        while (*p && *p != separator) p++;
        if (!*p) return nullptr;
        p++;
    }
    const char* e = p;
    while (*e && *e != separator) e++;
    if (buffer && size) {
        size_t n = static_cast<size_t>(e - p);
        if (n > size - 1) n = size - 1;
        std::memcpy(buffer, p, n);
        buffer[n] = 0;
    }
    return *e ? e + 1 : nullptr;
}

int str_replace(char* buffer, size_t size, const char* text, const char* find, const char* replace) {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    if (!text) return 0;
    if (!replace) replace = "";
    size_t find_len = tmem_strlen(find);
    size_t repl_len = std::strlen(replace);
    size_t cap = size - 1, n = 0;
    int count = 0;
    const char* p = text;
    while (*p) {
        if (find_len && std::strncmp(p, find, find_len) == 0) {
            if (repl_len > cap - n) break;
            std::memcpy(buffer + n, replace, repl_len);
            n += repl_len;
            p += find_len;
            count++;
            continue;
        }
        if (n >= cap) break;
        buffer[n++] = *p++;
    }
    buffer[n] = 0;
    return count;
}

int make_string_lower_upper(char* buffer, size_t size, const char* text, int upper) {
    if (!text || !*text || !buffer || size == 0) return -1;
    // A text of n bytes holds at most n code points.
    size_t len = std::strlen(text);
    uint32_t local[64];
    uint32_t* work = local;
    size_t units = 64;
    if (len + 1 > units) {
        if (len + 1 > UINT32_MAX / sizeof(uint32_t)) return -1;
        work = static_cast<uint32_t*>(
            tmem_new(static_cast<uint32_t>((len + 1) * sizeof(uint32_t)), "make_string_lower_upper"));
        if (!work) return -1;
        units = len + 1;
    }
    utf8_to_utf32(work, units, text);
    for (uint32_t* c = work; *c; c++) {
        if (upper) {
            if ((*c >= 0x61 && *c <= 0x7A) || (*c >= 0x430 && *c <= 0x44F)) *c -= 32;
        } else {
            if ((*c >= 0x41 && *c <= 0x5A) || (*c >= 0x410 && *c <= 0x42F)) *c += 32;
        }
    }
    utf32_to_utf8(buffer, size, work);
    if (work != local) tmem_free(work);
    return 0;
}

int make_string_lowercase(char* buffer, size_t size, const char* text) {
    return make_string_lower_upper(buffer, size, text, 0);
}

int make_string_uppercase(char* buffer, size_t size, const char* text) {
    return make_string_lower_upper(buffer, size, text, 1);
}

size_t utf16_strlen(const uint16_t* text) {
    size_t n = 0;
    if (text)
        while (text[n]) n++;
    return n;
}

size_t utf32_strlen_n(const uint32_t* text, size_t max_units) {
    size_t n = 0;
    if (text)
        while (n < max_units && text[n]) n++;
    return n;
}

size_t utf32_strlen(const uint32_t* text) {
    return utf32_strlen_n(text, SIZE_MAX);
}

int mem_remove_bytes(void* buffer, size_t size, size_t offset, size_t count) {
    if (!buffer || offset > size) return -1;
    if (count > size - offset) count = size - offset;
    uint8_t* b = static_cast<uint8_t*>(buffer);
    std::memmove(b + offset, b + offset + count, size - offset - count);
    return 0;
}

uint32_t read_varint(const uint8_t* data, size_t available, size_t* used) {
    uint32_t value = 0;
    unsigned shift = 0;
    for (size_t i = 0; data && i < available; i++) {
        uint8_t b = data[i];
        if (shift < 32) {
            value |= static_cast<uint32_t>(b & 0x7F) << shift;
            shift += 7;
        }
        if (!(b & 0x80)) {
            if (used) *used = i + 1;
            return value;
        }
    }
    if (used) *used = 0;
    return value;
}

int varint_size(uint32_t value) {
    int n = 1;
    while (value >>= 7) n++;
    return n;
}

int varint_encode(uint8_t* buffer, uint32_t value) {
    if (!buffer) return 0;
    int n = 0;
    do {
        uint8_t b = value & 0x7F;
        value >>= 7;
        if (value) b |= 0x80;
        buffer[n++] = b;
    } while (value);
    return n;
}

// ---------------------------------------------------------------- UTF

namespace {

enum class Utf8Step { end, ok, stray, cut };

struct Utf8Char {
    Utf8Step step;
    uint32_t code_point;
    size_t len;  // bytes taken
};

// One character of lenient UTF-8, reading at most `left` bytes and never
// past a zero byte.
Utf8Char utf8_decode(const unsigned char* s, size_t left) {
    if (left == 0 || s[0] == 0) return {Utf8Step::end, 0, 0};
    unsigned b = s[0];
    if (b < 0x80) return {Utf8Step::ok, b, 1};
    size_t more;
    uint32_t cp;
    if ((b & 0xE0) == 0xC0) {
        more = 1;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        more = 2;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        more = 3;
        cp = b & 0x07;
    } else {
        return {Utf8Step::stray, '?', 1};  // 10xxxxxx without a lead, or 11111xxx
    }
    for (size_t i = 1; i <= more; i++) {
        if (i >= left || s[i] == 0) return {Utf8Step::cut, '?', i};
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    return {Utf8Step::ok, cp, more + 1};
}

// Next code point of a text being converted: strays are skipped; false at
// the end of the text or at a sequence cut short.
bool utf8_next(const unsigned char*& s, uint32_t& cp) {
    for (;;) {
        Utf8Char c = utf8_decode(s, SIZE_MAX);
        if (c.step == Utf8Step::end || c.step == Utf8Step::cut) return false;
        s += c.len;
        if (c.step == Utf8Step::ok) {
            cp = c.code_point;
            return true;
        }
    }
}

size_t utf8_encoded_len(uint32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

void utf8_put(char* out, uint32_t cp, size_t len) {
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    switch (len) {
    case 1:
        o[0] = static_cast<unsigned char>(cp);
        break;
    case 2:
        o[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        o[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        break;
    case 3:
        o[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        o[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        break;
    default:
        o[0] = static_cast<unsigned char>(0xF0 | ((cp >> 18) & 0x07));
        o[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        break;
    }
}

// Destination of a conversion: the caller's buffer, or a new block.
template <typename T>
T* utf_dest(T* dest, size_t& size, const char* tag) {
    if (dest) return dest;
    size = 1024;
    return static_cast<T*>(tmem_new(static_cast<uint32_t>(size * sizeof(T)), tag));
}

// Encodes code points from `next` as UTF-8 while each fits with the
// terminator.
template <typename Next>
char* utf8_encode_all(char* dest, size_t size, Next next) {
    if (size == 0) return dest;
    size_t n = 0;
    uint32_t cp;
    while (next(cp)) {
        size_t len = utf8_encoded_len(cp);
        if (len > size - 1 - n) break;
        utf8_put(dest + n, cp, len);
        n += len;
    }
    dest[n] = 0;
    return dest;
}

}  // namespace

char* utf16_to_utf8(char* dest, size_t size, const uint16_t* text) {
    dest = utf_dest(dest, size, "utf16_to_utf8");
    if (!dest) return nullptr;
    const uint16_t* t = text;
    return utf8_encode_all(dest, size, [&t](uint32_t& cp) {
        if (!t || !*t) return false;
        uint32_t u = *t++;
        if (u >= 0xD800 && u <= 0xDBFF) {
            uint32_t v = *t;
            if (!v) return false;
            t++;
            u = (((u & 0x3FF) << 10) | (v & 0x3FF)) + 0x10000;
        }
        cp = u;
        return true;
    });
}

char* utf32_to_utf8(char* dest, size_t size, const uint32_t* text) {
    dest = utf_dest(dest, size, "utf32_to_utf8");
    if (!dest) return nullptr;
    const uint32_t* t = text;
    return utf8_encode_all(dest, size, [&t](uint32_t& cp) {
        if (!t || !*t) return false;
        cp = *t++;
        return true;
    });
}

uint16_t* utf8_to_utf16(uint16_t* dest, size_t size, const char* text) {
    dest = utf_dest(dest, size, "utf8_to_utf16");
    if (!dest || size == 0) return dest;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text ? text : "");
    size_t n = 0, cap = size - 1;
    uint32_t cp;
    while (utf8_next(s, cp)) {
        if (cp >= 0x10000) {
            if (cap - n < 2) break;
            uint32_t c = cp - 0x10000;
            dest[n++] = static_cast<uint16_t>(0xD800 | ((c >> 10) & 0x3FF));
            dest[n++] = static_cast<uint16_t>(0xDC00 | (c & 0x3FF));
        } else {
            if (cap - n < 1) break;
            dest[n++] = static_cast<uint16_t>(cp);
        }
    }
    dest[n] = 0;
    return dest;
}

uint32_t* utf8_to_utf32(uint32_t* dest, size_t size, const char* text) {
    dest = utf_dest(dest, size, "utf8_to_utf32");
    if (!dest || size == 0) return dest;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text ? text : "");
    size_t n = 0, cap = size - 1;
    uint32_t cp;
    while (n < cap && utf8_next(s, cp)) dest[n++] = cp;
    dest[n] = 0;
    return dest;
}

int utf8_to_utf32_char_n(const char* text, size_t bytes_left, uint32_t* code_point) {
    Utf8Char c{Utf8Step::end, 0, 0};
    if (text) c = utf8_decode(reinterpret_cast<const unsigned char*>(text), bytes_left);
    if (code_point) *code_point = c.code_point;
    return static_cast<int>(c.len);
}

int utf8_to_utf32_char(const char* text, uint32_t* code_point) {
    return utf8_to_utf32_char_n(text, SIZE_MAX, code_point);
}

// ---------------------------------------------------------------- shown text

namespace {

// Length of the valid UTF-8 character at s[0] (1 to 4), strictly: no
// overlong form, no surrogate, nothing past U+10FFFF; 0 when the bytes
// are no valid character.
size_t valid_utf8_length(std::string_view s) {
    const auto byte = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b = byte(0);
    if (b < 0x80) return 1;
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (s.size() < len || byte(1) < lo || byte(1) > hi) return 0;
    for (size_t i = 2; i < len; i++)
        if ((byte(i) & 0xC0) != 0x80) return 0;
    return len;
}

// Bytes at the start of s that pass as they are, and the length of the
// character (or single byte) that follows them and must be escaped.
size_t printable_run(std::string_view s, bool keep_lines, size_t* escaped) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        const size_t len = valid_utf8_length(s.substr(i));
        const bool control = len == 0 || (len == 1 && (b < 0x20 || b == 0x7F)) ||
                             (len == 2 && b == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0);
        if (control && !(keep_lines && (b == '\n' || b == '\t'))) {
            *escaped = len ? len : 1;
            return i;
        }
        i += len;
    }
    *escaped = 0;
    return i;
}

std::string escaped(std::string_view s, bool keep_lines) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        size_t bad = 0;
        const size_t good = printable_run(s, keep_lines, &bad);
        out.append(s.substr(0, good));
        for (size_t i = good; i < good + bad; i++) {
            const unsigned char b = static_cast<unsigned char>(s[i]);
            out += "\\x";
            out += digits[b >> 4];
            out += digits[b & 15];
        }
        s.remove_prefix(good + bad);
    }
    return out;
}

}  // namespace

std::string printable_text(std::string_view bytes) { return escaped(bytes, false); }
std::string printable_message(std::string_view text) { return escaped(text, true); }

bool message_is_printable(std::string_view text) {
    size_t bad = 0;
    return printable_run(text, true, &bad) == text.size();
}

// ---------------------------------------------------------------- numbers to text

namespace {

// Writes the magnitude with at least min_digits digits, '-' first when asked.
int write_decimal(char* buffer, uint32_t magnitude, bool negative, int min_digits) {
    char digits[16];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude || n < min_digits);
    int len = 0;
    if (negative) buffer[len++] = '-';
    while (n) buffer[len++] = digits[--n];
    buffer[len] = 0;
    return len;
}

uint32_t magnitude_of(int32_t value) {
    // Through unsigned, so INT32_MIN is formatted without overflow.
    return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

int hex_digits_of(uint32_t value) {
    int n = 1;
    while (value >>= 4) n++;
    return n;
}

void write_hex(char* buffer, uint32_t value, int digits) {
    for (int i = digits - 1; i >= 0; i--) {
        buffer[i] = hex_digit_char(static_cast<int>(value & 15));
        value >>= 4;
    }
    buffer[digits] = 0;
}

}  // namespace

std::string string_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (n > 0) {
        out.resize(size_t(n));
        std::vsnprintf(out.data(), size_t(n) + 1, format, again);
    }
    va_end(again);
    return out;
}

std::string digit_groups(int64_t value, const char* group) {
    const std::string digits = std::to_string(value);
    std::string out;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i && (digits.size() - i) % 3 == 0 && digits[i - 1] != '-') out += group ? group : "";
        out += digits[i];
    }
    return out;
}

int int_to_string(int32_t value, char* buffer) {
    if (!buffer) return 0;
    return write_decimal(buffer, magnitude_of(value), value < 0, 1);
}

int int_to_string_digits(int32_t value, char* buffer, uint32_t place) {
    if (!buffer) return 0;
    int min_digits = 1;
    while (place >= 10) {
        place /= 10;
        min_digits++;
    }
    return write_decimal(buffer, magnitude_of(value), value < 0, min_digits);
}

int int_to_hex_string(uint32_t value, char* buffer) {
    if (!buffer) return 0;
    int digits = hex_digits_of(value);
    write_hex(buffer, value, digits);
    return digits;
}

int int_to_hex_string_short(char* buffer, size_t size, uint32_t value) {
    int digits = value < 0x100 ? 2 : value < 0x1000 ? 3 : value < 0x10000 ? 4 : hex_digits_of(value);
    if (!buffer || size < static_cast<size_t>(digits) + 1) return -1;
    write_hex(buffer, value, digits);
    return 0;
}

char hex_digit_char(int n) {
    n &= 15;
    return static_cast<char>(n < 10 ? '0' + n : 'A' + n - 10);
}

int float_to_string(float value, char* buffer, int decimals) {
    static constexpr float scale[] = {1.0f, 10.0f, 100.0f, 1000.0f, 10000.0f, 100000.0f};
    if (!buffer) return 0;
    if (decimals < 1) decimals = 1;
    if (decimals > 5) decimals = 5;
    float scaled = value * scale[decimals];
    bool negative = false;
    if (std::isnan(scaled)) scaled = 0.0f;
    if (scaled < 0.0f) {
        scaled = -scaled;
        negative = true;
    }
    uint64_t whole;
    if (scaled >= 18446744073709551616.0f) {  // 2^64: out of range, clamp
        whole = UINT64_MAX;
    } else {
        whole = static_cast<uint64_t>(scaled);
        float rest = scaled - static_cast<float>(whole);
        if (rest > 0.5f) whole++;  // exactly .5 rounds down
    }
    // Digits of `whole`, at least decimals + 1 of them, '.' before the last
    // `decimals`.
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole || n < decimals + 1);
    int len = 0;
    if (negative) buffer[len++] = '-';
    while (n) {
        if (n == decimals) buffer[len++] = '.';
        buffer[len++] = digits[--n];
    }
    buffer[len] = 0;
    return float_string_trim_zeros(buffer);
}

int float_string_trim_zeros(char* text) {
    if (!text) return 0;
    size_t len = std::strlen(text);
    const char* dot = std::strrchr(text, '.');
    if (!dot) return static_cast<int>(len);
    size_t d = static_cast<size_t>(dot - text);
    while (len > d + 1 && text[len - 1] == '0') len--;
    if (len == d + 1) len = d;
    text[len] = 0;
    return static_cast<int>(len);
}

// ---------------------------------------------------------------- text to numbers

namespace {

int digit_value(unsigned char c, unsigned base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16) {
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    }
    return -1;
}

// Right to left, non-digits skipped, '-' anywhere negates; the sum and the
// place wrap at 32 bits.
int32_t parse_reversed(const char* text, unsigned base) {
    if (!text) return 0;
    uint32_t result = 0, place = 1;
    bool negative = false;
    for (size_t i = std::strlen(text); i-- > 0;) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int d = digit_value(c, base);
        if (d >= 0) {
            result += static_cast<uint32_t>(d) * place;
            place *= base;
        } else if (c == '-') {
            negative = true;
        }
    }
    return static_cast<int32_t>(negative ? 0u - result : result);
}

}  // namespace

int32_t string_to_int(const char* text) {
    return parse_reversed(text, 10);
}

int32_t hex_string_to_int(const char* text) {
    return parse_reversed(text, 16);
}

int note_name_to_num(const char* text) {
    if (!text) return NOTE_NONE;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    while (*s && !(*s >= 'A' && *s <= 'z')) s++;
    if (!*s || !s[1]) return NOTE_NONE;
    int semitone;
    switch (*s) {
    case 'C': semitone = 0; break;
    case 'c': semitone = 1; break;
    case 'D': semitone = 2; break;
    case 'd': semitone = 3; break;
    case 'E': semitone = 4; break;
    case 'F': semitone = 5; break;
    case 'f': semitone = 6; break;
    case 'G': semitone = 7; break;
    case 'g': semitone = 8; break;
    case 'A': semitone = 9; break;
    case 'a': semitone = 10; break;
    case 'B': semitone = 11; break;
    default: return NOTE_NONE;
    }
    uint32_t octave = static_cast<uint32_t>(hex_string_to_int(reinterpret_cast<const char*>(s + 1)));
    return static_cast<int>(static_cast<uint32_t>(semitone) + 12u * octave);
}

// ---------------------------------------------------------------- maths

uint32_t int_sqrt(uint32_t x) {
    if (x == 0) return 0;
    uint32_t a;
    if (x < 5)
        a = x;
    else if (x < 0x100)
        a = 7;
    else if (x < 0x10000)
        a = 63;
    else if (x < 0x1000000)
        a = 1023;
    else
        a = 16383;
    // Newton steps rounding up; after the first step the sequence falls
    // towards the root and stops when it no longer decreases.
    auto step = [x](uint32_t v) { return static_cast<uint32_t>((uint64_t{v} + x / v + 1) / 2); };
    a = step(a);
    for (uint32_t next = step(a); next < a; next = step(a)) a = next;
    if (a == x / a + 1 && x % a == 0) return x / a;
    return a;
}

uint32_t round_to_power_of_two(uint32_t x) {
    if (x <= 1) return 1;
    if (x > 0x80000000u) return 0;
    return std::bit_ceil(x);
}

int32_t div_fixed8(int32_t a, int32_t b) {
    if (b == 0) return 0;
    uint64_t ua = magnitude_of(a), ub = magnitude_of(b);
    uint64_t q = (ua * 256) / ub;
    uint32_t r = static_cast<uint32_t>(q / 256 + ((q % 256) >= 128 ? 1 : 0));
    if ((a < 0) != (b < 0)) r = 0u - r;
    return static_cast<int32_t>(r);
}

int32_t curve_shape(int32_t x, int type) {
    int64_t v = x;
    switch (type) {
    case 1:
        return static_cast<int32_t>(32768 - ((32768 - v) * (32768 - v)) / 32768);
    case 2:
        return static_cast<int32_t>((v * v) / 32768);
    case 3:
        return static_cast<int32_t>(
            (std::sin(v / 32768.0 * std::numbers::pi - std::numbers::pi / 2) + 1.0) * 16384.0);
    case 4:
        return x < 16384 ? 0 : 32768;
    default:
        return x;
    }
}

// ---------------------------------------------------------------- random

namespace {

uint32_t random_step(uint32_t state) {
    return state * 1103515245u + 12345u;
}

int random_value(uint32_t state) {
    return static_cast<int>((state >> 16) & 0x7FFF);
}

std::atomic<uint32_t> g_random_state{1};

}  // namespace

int pseudo_random(uint32_t* state) {
    if (!state) return 0;
    *state = random_step(*state);
    return random_value(*state);
}

int pseudo_random_global() {
    uint32_t old = g_random_state.load(std::memory_order_relaxed), next;
    do {
        next = random_step(old);
    } while (!g_random_state.compare_exchange_weak(old, next, std::memory_order_relaxed));
    return random_value(next);
}

void pseudo_random_set_seed(uint32_t seed) {
    g_random_state.store(seed, std::memory_order_relaxed);
}

