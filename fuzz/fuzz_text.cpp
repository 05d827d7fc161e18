// Text-to-number readers and UTF conversions over arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/runtime/tstring.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A terminated copy for the functions that read text.
    std::vector<char> text(size + 1, 0);
    if (size) std::memcpy(text.data(), data, size);
    const char* t = text.data();
    size_t len = std::strlen(t);

    string_to_int(t);
    hex_string_to_int(t);
    note_name_to_num(t);

    // The single-character decoder on the raw bytes, never past the end.
    for (size_t pos = 0; pos < size;) {
        uint32_t cp;
        int used = utf8_to_utf32_char_n(reinterpret_cast<const char*>(data) + pos, size - pos, &cp);
        check(used >= 0 && static_cast<size_t>(used) <= size - pos);
        if (used == 0) break;  // a zero byte
        pos += static_cast<size_t>(used);
    }
    size_t varint_used;
    read_varint(data, size, &varint_used);
    check(varint_used <= size);

    // UTF-8 -> UTF-32 -> UTF-8 -> UTF-32 is stable once decoded.
    std::vector<uint32_t> a(len + 1), c(len + 1);
    utf8_to_utf32(a.data(), a.size(), t);
    std::vector<char> b(len * 4 + 1);
    utf32_to_utf8(b.data(), b.size(), a.data());
    utf8_to_utf32(c.data(), c.size(), b.data());
    size_t na = utf32_strlen(a.data());
    check(na == utf32_strlen(c.data()));
    check(std::memcmp(a.data(), c.data(), na * sizeof(uint32_t)) == 0);

    // Small buffers: always terminated inside.
    for (size_t small = 1; small <= 5; small++) {
        char s8[5];
        uint16_t s16[5];
        uint32_t s32[5];
        utf8_to_utf16(s16, small, t);
        check(utf16_strlen(s16) < small);
        utf8_to_utf32(s32, small, t);
        check(utf32_strlen(s32) < small);
        utf32_to_utf8(s8, small, a.data());
        check(std::strlen(s8) < small);
    }

    // The bytes as UTF-16 and UTF-32 units.
    std::vector<uint16_t> u16(size / 2 + 1, 0);
    if (size >= 2) std::memcpy(u16.data(), data, size / 2 * 2);
    std::vector<char> o8(u16.size() * 4 + 1);
    utf16_to_utf8(o8.data(), o8.size(), u16.data());
    std::vector<uint32_t> u32(size / 4 + 1, 0);
    if (size >= 4) std::memcpy(u32.data(), data, size / 4 * 4);
    std::vector<char> p8(u32.size() * 4 + 1);
    utf32_to_utf8(p8.data(), p8.size(), u32.data());

    char buf[64];
    make_string_lowercase(buf, sizeof buf, t);
    make_string_uppercase(buf, sizeof buf, t);
    if (size >= 4) {
        float f;
        std::memcpy(&f, data, sizeof f);
        char fb[FLOAT_STRING_MAX];
        int n = float_to_string(f, fb, data[0] % 7);
        check(n >= 0 && static_cast<size_t>(n) < sizeof fb);
    }
    return 0;
}
