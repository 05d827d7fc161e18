// Strings, UTF conversions, number forms, maths and random helpers.
#include "engine/runtime/tstring.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/runtime/tmem.h"

namespace {

// ---------------------------------------------------------------- strings

TEST(TString, NullTolerantLengthAndCompare) {
    // A null string counts as length 0, so callers need no check of their own before measuring.
    EXPECT_EQ(tmem_strlen(nullptr), 0u);
    EXPECT_EQ(tmem_strlen("abc"), 3u);
    // want is compared for equality, so the result must be exactly -1, 0 or 1, not just a negative
    // or positive number as strcmp may give. Null is a value of its own that sorts before the
    // empty string.
    struct Case { const char* a; const char* b; int want; };
    const Case cases[] = {
        {nullptr, nullptr, 0}, {nullptr, "", -1}, {"", nullptr, 1},
        {"abc", "abc", 0},     {"abc", "abd", -1}, {"b", "a", 1},
        {"\xC3\xA9", "z", 1},  // bytes compare unsigned: 0xC3 > 'z'
        {"ab", "abc", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(tmem_strcmp(c.a, c.b), c.want) << (c.a ? c.a : "null");
}

TEST(TString, BoundedStrcat) {
    // size is the capacity of the whole buffer, counting the text already in it and the
    // terminator, not the room left: "ab" plus "cde" needs 2 + 3 + 1 = 6. The result is 0 when the
    // text went in whole and 1 when it was cut or refused.
    struct Case { const char* start; size_t size; const char* text; int want; const char* result; };
    const Case cases[] = {
        {"ab", 8, "cde", 0, "abcde"},
        {"ab", 6, "cde", 0, "abcde"},   // exactly fits with the terminator
        {"ab", 5, "cde", 1, "abcd"},    // cut, still terminated
        {"ab", 3, "cde", 1, "ab"},      // no room at all
        {"ab", 8, "", 0, "ab"},
        {"ab", 8, nullptr, 1, "ab"},
    };
    for (const Case& c : cases) {
        char buf[16];
        // The filler makes a missing terminator show up as extra x characters after the expected
        // text, instead of passing by luck on zeroed memory.
        std::memset(buf, 'x', sizeof buf);
        std::strcpy(buf, c.start);
        EXPECT_EQ(bounded_strcat(buf, c.size, c.text), c.want) << c.size;
        EXPECT_STREQ(buf, c.result);
    }
    char buf[4] = {'a', 'b', 'c', 'd'};  // no terminator within the size
    EXPECT_EQ(bounded_strcat(buf, sizeof buf, "x"), 1);
    // Compared by length because buf holds no terminator, so a string comparison would read past
    // the array.
    EXPECT_EQ(std::memcmp(buf, "abcd", 4), 0);
    EXPECT_EQ(bounded_strcat(nullptr, 4, "x"), 1);
    EXPECT_EQ(bounded_strcat(buf, 0, "x"), 1);
}

TEST(TString, TmemStrcatGrowsBlock) {
    // The byte count is taken before the first block and compared after the last free, so an old
    // block left behind when an append moved the text would show as a difference.
    uint32_t before = tmem_get_allocated_bytes();
    char* s = tmem_strcat(nullptr, "abc");  // null block: a copy
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "abc");
    // With nothing to append, the same block comes back, so the caller can assign the result in
    // each case and still holds one block.
    EXPECT_EQ(tmem_strcat(s, nullptr), s);
    EXPECT_EQ(tmem_strcat(s, ""), s);
    // The result must replace s, since growing may move the text to another block and the old
    // pointer is then no longer the caller's.
    s = tmem_strcat(s, "defghijklmnopqrstuvwxyz");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "abcdefghijklmnopqrstuvwxyz");
    // 26 letters and the terminator make 27 bytes; the block may be larger than that.
    EXPECT_GE(tmem_get_size(s), 27u);
    // Appending the block's own text survives the block moving.
    s = tmem_strcat(s, s);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz");
    tmem_free(s);
    EXPECT_EQ(tmem_get_allocated_bytes(), before);
}

// Allocations fail while this is installed as the allocation hook.
bool refuse_all(size_t) { return false; }

TEST(TString, FailedAllocationsLeaveCallerDataIntact) {
    char* s = tmem_strdup("keep");
    ASSERT_NE(s, nullptr);
    // From here until the hook is removed each request is refused. The checks in between are
    // EXPECTs, which carry on after a mismatch, so the hook can't stay installed for the tests
    // that follow.
    tmem_set_fail_hook(refuse_all);
    // The null result isn't stored in s: on failure the old block still belongs to the caller, and
    // overwriting the pointer would lose it.
    EXPECT_EQ(tmem_strcat(s, "more text than fits"), nullptr);
    // 100 characters are too many for the converter's fixed working buffer, so it has to ask for a
    // block. It must fail before writing any output, which is why buf keeps its text.
    std::string lng(100, 'A');
    char buf[128] = "untouched";
    EXPECT_EQ(make_string_lowercase(buf, sizeof buf, lng.c_str()), -1);
    // A null destination asks the converter to allocate its own block, so here the refusal comes
    // back as null even though the text is tiny.
    EXPECT_EQ(utf8_to_utf32(nullptr, 0, "x"), nullptr);
    EXPECT_EQ(utf16_to_utf8(nullptr, 0, nullptr), nullptr);
    tmem_set_fail_hook(nullptr);
    tmem_clear_first_failed_size();
    EXPECT_STREQ(s, "keep");  // the old block stays valid and owned by the caller
    EXPECT_STREQ(buf, "untouched");
    tmem_free(s);
}

TEST(TString, FindBytes) {
    const char data[] = "abcabcd";
    // 7 leaves out the literal's terminator, so only the letters are searched.
    const size_t n = 7;
    // The first three letters also match at offset 0 and fail at the fourth. The search has to go
    // on from the next position to find the whole match at offset 3.
    EXPECT_EQ(find_bytes(data, n, "abcd", 4), data + 3);
    EXPECT_EQ(find_bytes(data, n, "bc", 2), data + 1);
    EXPECT_EQ(find_bytes(data, n, "x", 0), data);       // empty pattern: the data
    EXPECT_EQ(find_bytes(data, 0, "a", 1), nullptr);    // empty data
    // The match at offset 3 needs bytes 3 to 6, but only bytes 0 to 5 belong to the data.
    EXPECT_EQ(find_bytes(data, 6, "abcd", 4), nullptr); // would cross the end
    EXPECT_EQ(find_bytes(data, n, "abcde", 5), nullptr);
    EXPECT_EQ(find_bytes(static_cast<const void*>(nullptr), n, "a", 1), nullptr);
    EXPECT_EQ(find_bytes(data, n, nullptr, 1), nullptr);
}

TEST(TString, StrGetField) {
    const char* text = "one,two,,three";
    // The returned address is the one just after the separator that ended the field. In
    // "one,two,,three" field 0 ends at the comma at offset 3, so rest is 4; the empty field 2 ends
    // at offset 8, so rest is 9.
    struct Case { int index; size_t size; const char* field; int rest; };  // rest: offset or -1 for null
    const Case cases[] = {
        {0, 16, "one", 4}, {1, 16, "two", 8}, {2, 16, "", 9},
        {3, 16, "three", -1},  // last field: the text ended first
        {4, 16, "", -1},       // no such field
        {1, 3, "tw", 8},       // cut field; the address still lies after it
    };
    for (const Case& c : cases) {
        char buf[16];
        const char* r = str_get_field(buf, c.size, text, ',', c.index);
        EXPECT_STREQ(buf, c.field) << c.index;
        if (c.rest < 0)
            EXPECT_EQ(r, nullptr) << c.index;
        else
            EXPECT_EQ(r, text + c.rest) << c.index;
    }
    // The preset text shows that a null source still writes an empty string, so the buffer can be
    // read whatever the call returned.
    char buf[4] = "zz";
    EXPECT_EQ(str_get_field(buf, sizeof buf, nullptr, ',', 0), nullptr);
    EXPECT_STREQ(buf, "");
}

TEST(TString, StrReplace) {
    // size includes the terminator and count is the number of replacements made. The scan resumes
    // after each match, so "aaaa" holds two "aa", not three. A replacement goes in whole or not at
    // all: "a123b" with its terminator fills all 6 bytes, so the second "123" is left out and the
    // output ends there.
    struct Case { const char* text; const char* find; const char* repl; size_t size; int count; const char* out; };
    const Case cases[] = {
        {"a-b-c", "-", "+=", 32, 2, "a+=b+=c"},
        {"aaaa", "aa", "b", 32, 2, "bb"},
        {"abc", "", "x", 32, 0, "abc"},        // empty find replaces nothing
        {"abc", nullptr, "x", 32, 0, "abc"},
        {"a-b", "-", nullptr, 32, 1, "ab"},     // null replacement is empty
        {"a-b-c", "-", "123", 6, 1, "a123b"},   // second would not fit whole
        {"abcdef", "z", "y", 4, 0, "abc"},      // buffer full
        {"x-", "-", "12", 4, 1, "x12"},         // fits exactly
    };
    for (const Case& c : cases) {
        char buf[32];
        EXPECT_EQ(str_replace(buf, c.size, c.text, c.find, c.repl), c.count) << c.text;
        EXPECT_STREQ(buf, c.out) << c.text;
    }
}

TEST(TString, CaseMappingLatinAndCyrillic) {
    char buf[256];
    // "Zintra ПРИВЕТ ёЁ" - U+0401/U+0451 lie outside the mapped ranges.
    const char* mixed = "Zintra \xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2 \xD1\x91\xD0\x81";
    // The mapping has to work on characters, not bytes: U+0420 is D0 A0 and its small form U+0440
    // is D1 80, so both the lead byte and the continuation byte change.
    ASSERT_EQ(make_string_lowercase(buf, sizeof buf, mixed), 0);
    EXPECT_STREQ(buf, "zintra \xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD1\x91\xD0\x81");
    ASSERT_EQ(make_string_uppercase(buf, sizeof buf, "abc \xD0\xB0\xD1\x8F 9!"), 0);
    EXPECT_STREQ(buf, "ABC \xD0\x90\xD0\xAF 9!");
    // Empty text is reported as -1, the same as null, so a caller can't read -1 as a sign of a bad
    // pointer or lack of memory alone.
    EXPECT_EQ(make_string_lowercase(buf, sizeof buf, ""), -1);
    EXPECT_EQ(make_string_lowercase(buf, sizeof buf, nullptr), -1);
    EXPECT_EQ(make_string_lowercase(nullptr, 8, "A"), -1);
    // Longer than the fixed working buffer: goes through a block, freed after.
    std::string lng(200, 'Q');
    uint32_t before = tmem_get_allocated_bytes();
    ASSERT_EQ(make_string_lowercase(buf, sizeof buf, lng.c_str()), 0);
    EXPECT_EQ(std::string(buf), std::string(200, 'q'));
    EXPECT_EQ(tmem_get_allocated_bytes(), before);
    // A small output buffer cuts at a whole character.
    ASSERT_EQ(make_string_uppercase(buf, 4, "a\xD0\xB0\xD0\xB1"), 0);
    // The 4 bytes hold A, the two bytes of U+0410 and the terminator. The next letter would need
    // two more, so it is left out whole, and the call still returns 0: a cut isn't reported.
    EXPECT_STREQ(buf, "A\xD0\x90");
}

TEST(TString, Utf16And32Lengths) {
    // The last two units are the surrogate pair for U+1F600. The 16-bit length counts units,
    // giving 3, while the 32-bit form of the same text has length 2.
    const uint16_t t16[] = {0x61, 0xD83D, 0xDE00, 0};
    const uint32_t t32[] = {0x61, 0x1F600, 0};
    EXPECT_EQ(utf16_strlen(t16), 3u);
    EXPECT_EQ(utf16_strlen(nullptr), 0u);
    EXPECT_EQ(utf32_strlen(t32), 2u);
    EXPECT_EQ(utf32_strlen(nullptr), 0u);
    // The bounded form stops at whichever comes first, the limit or the zero. Without a zero the
    // limit of 3 ends the count; with t32 the zero at index 2 ends it long before the limit of 10.
    const uint32_t unterminated[] = {1, 2, 3};
    EXPECT_EQ(utf32_strlen_n(unterminated, 3), 3u);
    EXPECT_EQ(utf32_strlen_n(t32, 10), 2u);
}

TEST(TString, MemRemoveBytes) {
    // Only the tail moves down; the buffer isn't shortened or cleared. Removing 3 bytes at offset
    // 2 moves "fgh" to offset 2 and leaves the old "fgh" behind it, so the caller has to track the
    // new length of 5. An offset equal to the size is accepted and removes nothing, one past it is
    // an error.
    struct Case { size_t offset, count; int want; const char* result; };
    const Case cases[] = {
        {2, 3, 0, "abfghfgh"},   // tail keeps its old bytes
        {0, 8, 0, "abcdefgh"},   // everything removed: nothing moves
        {6, 10, 0, "abcdefgh"},  // run cut at the end
        {8, 1, 0, "abcdefgh"},
        {9, 1, -1, "abcdefgh"},
    };
    for (const Case& c : cases) {
        // The ninth byte is the terminator. It lies outside the 8 bytes passed in, so the result
        // can be compared as a string whatever was moved.
        char buf[9] = "abcdefgh";
        EXPECT_EQ(mem_remove_bytes(buf, 8, c.offset, c.count), c.want) << c.offset;
        EXPECT_STREQ(buf, c.result) << c.offset;
    }
    EXPECT_EQ(mem_remove_bytes(nullptr, 8, 0, 1), -1);
}

TEST(TString, Varint) {
    // Each byte carries 7 bits, lowest group first, and its top bit is set on all but the last.
    // 300 is 2 x 128 + 44, so the bytes are 0x2C with the top bit set, 0xAC, and then 0x02. Four
    // bytes hold 28 bits, which is why 0x0FFFFFFF is the largest four-byte value and 0xFFFFFFFF
    // takes five.
    struct Case { uint32_t value; std::vector<uint8_t> bytes; };
    const Case cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {300, {0xAC, 0x02}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
    };
    for (const Case& c : cases) {
        uint8_t buf[8];
        int n = varint_encode(buf, c.value);
        EXPECT_EQ(n, static_cast<int>(c.bytes.size())) << c.value;
        EXPECT_EQ(varint_size(c.value), n);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), c.bytes) << c.value;
        // Preset to a value no case expects, so the check below proves that used was written.
        size_t used = 99;
        EXPECT_EQ(read_varint(c.bytes.data(), c.bytes.size(), &used), c.value);
        EXPECT_EQ(used, c.bytes.size());
    }
    // Groups past bit 32 are dropped; the whole run is still consumed.
    const uint8_t big[] = {0x81, 0x80, 0x80, 0x80, 0xFF, 0xFF, 0x01};
    size_t used = 0;
    // The first byte gives 1 and the next three give zero bits. The fifth adds 0x7F shifted left
    // by 28, of which only 0xF0000000 fits in 32 bits. The sixth and seventh bytes lie wholly
    // above that and add nothing.
    EXPECT_EQ(read_varint(big, sizeof big, &used), 0xF0000001u);
    EXPECT_EQ(used, sizeof big);
    // Data ending before the last byte: nothing counted as used.
    const uint8_t cut[] = {0x80, 0x80};
    used = 99;
    read_varint(cut, sizeof cut, &used);
    // used is what tells a cut run from a value: a single 0x00 byte also reads as 0, but with used
    // at 1. A null source reports the same 0 bytes used.
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(read_varint(nullptr, 4, &used), 0u);
    EXPECT_EQ(used, 0u);
}

// ---------------------------------------------------------------- UTF

TEST(TStringUtf, EdgeCases) {
    // a, é, € into 4 bytes: the three-byte € does not fit.
    const uint16_t aee[] = {0x61, 0xE9, 0x20AC, 0};
    char out8[16];
    utf16_to_utf8(out8, 4, aee);
    EXPECT_STREQ(out8, "a\xC3\xA9");
    utf16_to_utf8(out8, sizeof out8, aee);
    EXPECT_STREQ(out8, "a\xC3\xA9\xE2\x82\xAC");

    uint16_t out16[8];
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, go on top of 0xD800 and its lower
    // ten, 0x200, on top of 0xDC00. The size passed for 16- and 32-bit output counts units, not
    // bytes.
    utf8_to_utf16(out16, 8, "\xF0\x9F\x98\x80");
    EXPECT_EQ(out16[0], 0xD83D);
    EXPECT_EQ(out16[1], 0xDE00);
    EXPECT_EQ(out16[2], 0);
    utf8_to_utf16(out16, 2, "\xF0\x9F\x98\x80");  // the pair does not fit
    EXPECT_EQ(out16[0], 0);
    utf8_to_utf16(out16, 3, "a\xF0\x9F\x98\x80");  // nor after one unit
    EXPECT_EQ(out16[0], 'a');
    EXPECT_EQ(out16[1], 0);

    uint32_t out32[8];
    // The literal is split because a hex escape takes every hex digit after it, so "\x80b" would
    // be read as one oversized escape.
    utf8_to_utf32(out32, 8, "a\x80" "b\xF8" "c");  // stray continuation and 11111xxx dropped
    EXPECT_EQ(std::vector<uint32_t>(out32, out32 + 4), (std::vector<uint32_t>{'a', 'b', 'c', 0}));
    utf8_to_utf32(out32, 8, "a\xE2\x82");  // cut short by the terminator ends the text
    EXPECT_EQ(std::vector<uint32_t>(out32, out32 + 2), (std::vector<uint32_t>{'a', 0}));
    // 0xC3 gives the bits 3, shifted left by 6 to 0xC0, and the low six bits of 'A' (0x41) give 1,
    // so the pair becomes 0xC1 and the letter is swallowed.
    utf8_to_utf32(out32, 8, "\xC3" "A");  // continuation taken whatever its top bits
    EXPECT_EQ(out32[0], 0xC1u);
    utf8_to_utf32(out32, 3, "abcd");  // at most size - 1 units
    EXPECT_EQ(std::vector<uint32_t>(out32, out32 + 3), (std::vector<uint32_t>{'a', 'b', 0}));

    // UTF-16 surrogate handling when encoding.
    const uint16_t lone_low[] = {0xDC00, 'x', 0};
    utf16_to_utf8(out8, sizeof out8, lone_low);
    EXPECT_STREQ(out8, "\xED\xB0\x80x");
    const uint16_t high_at_end[] = {'x', 0xD83D, 0};
    utf16_to_utf8(out8, sizeof out8, high_at_end);
    EXPECT_STREQ(out8, "x");
    // These sit at the edges of the encoded lengths: 0x7FF is the last two-byte character, 0x800
    // the first three-byte one and 0x10FFFF the last code point of all. Together they take 1 + 2 +
    // 3 + 4 bytes and a terminator, 11 of the 16.
    const uint32_t u32[] = {0x24, 0x7FF, 0x800, 0x10FFFF, 0};
    utf32_to_utf8(out8, sizeof out8, u32);
    EXPECT_STREQ(out8, "$\xDF\xBF\xE0\xA0\x80\xF4\x8F\xBF\xBF");

    // Null text converts as empty; size 0 writes nothing.
    std::memset(out8, 'z', sizeof out8);
    utf16_to_utf8(out8, sizeof out8, nullptr);
    EXPECT_STREQ(out8, "");
    std::memset(out8, 'z', sizeof out8);
    utf16_to_utf8(out8, 0, aee);
    // With size 0 there is no room even for a terminator, so the buffer must stay as it was.
    EXPECT_EQ(out8[0], 'z');
}

TEST(TStringUtf, NullDestinationAllocatesBlock) {
    uint32_t before = tmem_get_allocated_bytes();
    // The vector holds no zero, so the conversion ends only because the block is full; it has to
    // stop there and not run on to the end of the input.
    char* s = utf32_to_utf8(nullptr, 5, std::vector<uint32_t>(2000, 'a').data());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(tmem_get_size(s), 1024u);
    EXPECT_EQ(std::strlen(s), 1023u);  // size argument ignored; the block's size holds
    tmem_free(s);
    uint16_t* w = utf8_to_utf16(nullptr, 0, "hi");
    ASSERT_NE(w, nullptr);
    // Each block holds 1024 units whatever their width, so its size in bytes is 1024 for UTF-8,
    // 2048 for UTF-16 and 4096 for UTF-32. The caller owns the block and frees it with tmem_free.
    EXPECT_EQ(tmem_get_size(w), 2048u);
    EXPECT_EQ(w[0], 'h');
    tmem_free(w);
    uint32_t* d = utf8_to_utf32(nullptr, 0, "hi");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(tmem_get_size(d), 4096u);
    tmem_free(d);
    const uint16_t t[] = {'o', 'k', 0};
    char* u = utf16_to_utf8(nullptr, 0, t);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u, "ok");
    tmem_free(u);
    EXPECT_EQ(tmem_get_allocated_bytes(), before);
}

TEST(TStringUtf, SingleCharacterDecoder) {
    // left picks the function: SIZE_MAX calls the one bounded by the terminator, any other value
    // the one bounded by a byte count. used is 0 only at the end of the text; a bad sequence gives
    // '?' and uses at least one byte, so a decoding loop always moves on. The whole-string
    // converters drop a stray byte instead.
    struct Case { const char* text; size_t left; int used; uint32_t cp; };
    const Case cases[] = {
        {"", SIZE_MAX, 0, 0},
        {"A", SIZE_MAX, 1, 'A'},
        {"\xC3\xA9x", SIZE_MAX, 2, 0xE9},
        {"\xE2\x82\xAC", SIZE_MAX, 3, 0x20AC},
        {"\xF0\x9F\x98\x80", SIZE_MAX, 4, 0x1F600},
        {"\x80z", SIZE_MAX, 1, '?'},          // stray continuation
        {"\xFF", SIZE_MAX, 1, '?'},           // 11111xxx
        {"\xE2\x82", SIZE_MAX, 2, '?'},       // cut by the terminator
        {"\xE2\x82\xAC", 2, 2, '?'},          // cut by the bytes left
        {"\xE2\x82\xAC", 0, 0, 0},            // none left
        {"A", 1, 1, 'A'},
    };
    for (const Case& c : cases) {
        // A preset that no case expects shows that the output is written even when no bytes are
        // used.
        uint32_t cp = 12345;
        int used = c.left == SIZE_MAX ? utf8_to_utf32_char(c.text, &cp)
                                      : utf8_to_utf32_char_n(c.text, c.left, &cp);
        EXPECT_EQ(used, c.used) << c.text;
        EXPECT_EQ(cp, c.cp) << c.text;
    }
    // Both pointers may be null; nothing is used.
    EXPECT_EQ(utf8_to_utf32_char(nullptr, nullptr), 0);
}

// Converts with glibc iconv; the output has no terminator.
std::string iconv_convert(const char* to, const char* from, const void* data, size_t len) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<iconv_open failed>";
    // One input byte grows to at most four, as when ASCII becomes UTF-32. The extra 16 bytes keep
    // the buffer from being empty when len is 0.
    std::string out(len * 4 + 16, '\0');
    char* in = const_cast<char*>(static_cast<const char*>(data));
    char* o = out.data();
    size_t in_left = len, out_left = out.size();
    size_t r = iconv(cd, &in, &in_left, &o, &out_left);
    iconv_close(cd);
    // Input left over counts as a failure too, so a partly converted text can't pass for a whole
    // one.
    if (r == static_cast<size_t>(-1) || in_left) return "<iconv failed>";
    out.resize(out.size() - out_left);
    return out;
}

TEST(TStringUtf, RoundTripAgreesWithIconv) {
    // The fixed seed repeats the same raw numbers on each run. How the distributions below turn
    // them into ranges is up to the standard library, so the texts may differ between toolchains.
    std::mt19937 rng(20261214);
    // Mostly ASCII and the two- and three-byte ranges, some astral planes.
    std::uniform_int_distribution<int> kind(0, 3);
    // The ASCII range starts at 1 because a zero would end the text early in the converters, which
    // stop at a terminator, while iconv goes by length.
    std::uniform_int_distribution<uint32_t> ascii(1, 0x7F), two(0x80, 0x7FF), three(0x800, 0xFFFF),
        four(0x10000, 0x10FFFF);
    for (int round = 0; round < 300; round++) {
        std::vector<uint32_t> cps;
        size_t n = rng() % 200;
        while (cps.size() < n) {
            uint32_t cp;
            switch (kind(rng)) {
            case 0: cp = ascii(rng); break;
            case 1: cp = two(rng); break;
            case 2: cp = three(rng); break;
            default: cp = four(rng); break;
            }
            // A rejected value is drawn again rather than counted, so the text still reaches n
            // characters.
            if (cp >= 0xD800 && cp <= 0xDFFF) continue;  // not valid on their own
            cps.push_back(cp);
        }
        // The converters need the closing zero, while iconv takes a length and must not see it, so
        // both forms are kept.
        std::vector<uint32_t> z32 = cps;
        z32.push_back(0);

        // Four bytes for each character is the worst case in UTF-8, plus the terminator, so
        // nothing can be cut here and a mismatch is a real conversion difference.
        std::vector<char> u8(n * 4 + 1);
        utf32_to_utf8(u8.data(), u8.size(), z32.data());
        // The LE names add no byte order mark and match the units as they lie in memory on a
        // little-endian machine.
        std::string want8 = iconv_convert("UTF-8", "UTF-32LE", cps.data(), cps.size() * 4);
        ASSERT_EQ(std::string(u8.data()), want8) << "round " << round;

        std::vector<uint16_t> u16(n * 2 + 1);
        // Each stage reads what the stage before it wrote: UTF-32 to UTF-8, to UTF-16, back to
        // UTF-8 and back to UTF-32. The text is compared at each stage, so the first wrong one is
        // the one reported.
        utf8_to_utf16(u16.data(), u16.size(), u8.data());
        size_t len16 = utf16_strlen(u16.data());
        std::string want16 = iconv_convert("UTF-16LE", "UTF-8", want8.data(), want8.size());
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(u16.data()), len16 * 2), want16)
            << "round " << round;

        std::vector<char> back8(n * 4 + 1);
        utf16_to_utf8(back8.data(), back8.size(), u16.data());
        ASSERT_EQ(std::string(back8.data()), want8) << "round " << round;

        std::vector<uint32_t> back32(n + 1);
        utf8_to_utf32(back32.data(), back32.size(), back8.data());
        ASSERT_EQ(back32, z32) << "round " << round;
    }
}

// ---------------------------------------------------------------- shown text

TEST(TStringShown, ControlsAndInvalidBytesAreEscaped) {
    // The two outputs differ only for newline and tab, which a message keeps and plain text
    // escapes. Escaping goes byte by byte, so the valid two-byte form of U+009B becomes two
    // escapes. A character cut short doesn't swallow the byte after it: in E2 82 x the x is
    // printed as it is. bytes is a std::string with an explicit length where it holds a zero.
    struct Case {
        std::string bytes, text, message;  // in; printable_text; printable_message
    } cases[] = {
        {"CHDT", "CHDT", "CHDT"},
        {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xB5",
         "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xB5"},
        {"\x1B[2J", "\\x1b[2J", "\\x1b[2J"},
        {"\x1B]0;title\x07", "\\x1b]0;title\\x07", "\\x1b]0;title\\x07"},
        {std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
        {"a\nb\tc\rd", "a\\x0ab\\x09c\\x0dd", "a\nb\tc\\x0dd"},
        {"\x7F", "\\x7f", "\\x7f"},
        {"\xC2\x9B" "2J", "\\xc2\\x9b2J", "\\xc2\\x9b2J"},        // C1 control (CSI) as UTF-8
        {"\xC2\xA0", "\xC2\xA0", "\xC2\xA0"},                    // no-break space prints
        {"\x9B" "2J", "\\x9b2J", "\\x9b2J"},                     // a lone 8-bit CSI
        {"\xFF\xFE", "\\xff\\xfe", "\\xff\\xfe"},
        {"\xC0\x80", "\\xc0\\x80", "\\xc0\\x80"},                // overlong
        {"\xED\xA0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},  // a surrogate
        {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
        {"x\xE2\x82", "x\\xe2\\x82", "x\\xe2\\x82"},             // cut short at the end
        {"\xE2\x82x", "\\xe2\\x82x", "\\xe2\\x82x"},             // cut short by another byte
        {"\\x1b", "\\x1b", "\\x1b"},                             // escaped text stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(printable_text(c.bytes), c.text);
        EXPECT_EQ(printable_message(c.bytes), c.message);
        // A message is printable exactly when printable_message would return it unchanged.
        EXPECT_EQ(message_is_printable(c.bytes), c.message == c.bytes);
    }
}

// A format filled in whole, however long it comes out (a path of 5,000
// bytes, a Cyrillic text), and nothing for an empty result.
TEST(TStringShown, StringPrintfKeepsTheWholeText) {
    const std::string path(5000, 'p');
    EXPECT_EQ(string_printf("Сеанс: %s (%d)", path.c_str(), 42), "Сеанс: " + path + " (42)");
    // The LL suffixes are needed: arguments passed through an ellipsis aren't converted to the
    // type the format names.
    EXPECT_EQ(string_printf("%lld ч %lld мин", 18LL, 3LL), "18 ч 3 мин");
    EXPECT_EQ(string_printf("%s", ""), "");
}

// On random bytes: what comes out is valid UTF-8 (iconv reads it) without
// a control character, passes through again unchanged, and equals what
// went in wherever that was printable text already.
TEST(TStringShown, RandomBytesComeOutPrintable) {
    std::mt19937 rng(20260117);
    for (int round = 0; round < 2000; round++) {
        std::string bytes(rng() % 24, '\0');
        // Even rounds draw only 7-bit values, which are valid UTF-8 but include control
        // characters; odd rounds draw any byte, so most high bytes form broken sequences.
        for (char& b : bytes) b = char(round % 2 ? rng() : rng() % 0x80);
        for (const bool message : {false, true}) {
            const std::string out = message ? printable_message(bytes) : printable_text(bytes);
            SCOPED_TRACE(testing::Message() << "round " << round << (message ? " message" : " text"));
            const std::string u32 = iconv_convert("UTF-32LE", "UTF-8", out.data(), out.size());
            // Real UTF-32LE output can't start with the failure text, since a '<' there is
            // followed by three zero bytes.
            ASSERT_NE(u32.rfind("<iconv", 0), 0u) << out;
            for (size_t i = 0; i + 4 <= u32.size(); i += 4) {
                uint32_t cp;
                // Copied out because the string's bytes needn't be aligned for a 32-bit read.
                std::memcpy(&cp, u32.data() + i, 4);
                const bool line = message && (cp == '\n' || cp == '\t');
                ASSERT_TRUE(line || (cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0))) << out;
            }
            // A second pass changes nothing because a backslash isn't escaped itself. The price is
            // that an escape can't be told from the same characters typed in the input.
            EXPECT_EQ(message ? printable_message(out) : printable_text(out), out);
            EXPECT_TRUE(message_is_printable(printable_message(bytes)));
            // Without a backslash in the output nothing was escaped, so it must equal the input. A
            // backslash that was in the input only skips this check.
            if (out.find('\\') == std::string::npos) {
                EXPECT_EQ(out, bytes);
            }
        }
    }
}

// ---------------------------------------------------------------- numbers to text

TEST(TStringNumbers, IntegerForms) {
    char buf[16];
    // INT32_MIN has no positive counterpart in 32 bits, so its digits can't be found by simply
    // negating it as an int32_t.
    struct Dec { int32_t v; const char* s; };
    for (const Dec& c : {Dec{0, "0"}, Dec{-1, "-1"}, Dec{1234567, "1234567"},
                         Dec{INT32_MAX, "2147483647"}, Dec{INT32_MIN, "-2147483648"}}) {
        EXPECT_EQ(int_to_string(c.v, buf), static_cast<int>(std::strlen(c.s)));
        EXPECT_STREQ(buf, c.s);
    }
    // place is the weight of the highest digit that must be shown: 100 asks for at least three
    // digits, so 7 becomes "007". The sign comes on top of that, longer numbers keep all their
    // digits, and 0 asks for no padding.
    struct Digits { int32_t v; uint32_t place; const char* s; };
    for (const Digits& c : {Digits{7, 100, "007"}, Digits{-7, 100, "-007"}, Digits{12345, 100, "12345"},
                            Digits{5, 0, "5"}, Digits{0, 1000, "0000"}, Digits{3, 1000000000, "0000000003"},
                            Digits{INT32_MIN, 10, "-2147483648"}}) {
        EXPECT_EQ(int_to_string_digits(c.v, buf, c.place), static_cast<int>(std::strlen(c.s)));
        EXPECT_STREQ(buf, c.s);
    }
    // The separator is a string, not a character, so that the two-byte no-break space can be used.
    struct Groups { int64_t v; const char* group; const char* s; };
    for (const Groups& c : {Groups{0, ",", "0"}, Groups{999, ",", "999"}, Groups{98488, ",", "98,488"},
                            Groups{-100000, ",", "-100,000"}, Groups{1000, "\xC2\xA0", "1\xC2\xA0" "000"}})
        EXPECT_EQ(digit_groups(c.v, c.group), c.s);
    struct Hex { uint32_t v; const char* s; };
    for (const Hex& c : {Hex{0, "0"}, Hex{255, "FF"}, Hex{0xABCDEF01, "ABCDEF01"}}) {
        EXPECT_EQ(int_to_hex_string(c.v, buf), static_cast<int>(std::strlen(c.s)));
        EXPECT_STREQ(buf, c.s);
    }
    // The short form pads to two digits and takes the buffer first with its size. It returns 0 or
    // -1, not a length like int_to_hex_string, and a number that doesn't fit is refused, not cut.
    for (const Hex& c : {Hex{10, "0A"}, Hex{300, "12C"}, Hex{5000, "1388"}, Hex{0, "00"},
                         Hex{65535, "FFFF"}, Hex{0x12345, "12345"}}) {
        EXPECT_EQ(int_to_hex_string_short(buf, sizeof buf, c.v), 0);
        EXPECT_STREQ(buf, c.s);
    }
    EXPECT_EQ(int_to_hex_string_short(buf, 3, 300), -1);  // three digits need 4 bytes
    EXPECT_EQ(int_to_hex_string_short(buf, 4, 300), 0);
    EXPECT_EQ(int_to_hex_string_short(nullptr, 8, 1), -1);
    EXPECT_EQ(hex_digit_char(9), '9');
    EXPECT_EQ(hex_digit_char(10), 'A');
    EXPECT_EQ(hex_digit_char(15), 'F');
}

TEST(TStringNumbers, FloatToString) {
    // The value is scaled by a power of ten, rounded to an integer and then split at the point,
    // with trailing zeros trimmed. 1.25 with one decimal scales to 12.5 and becomes 12, so "1.2".
    // 9 decimals give the same as 5, the upper limit.
    struct Case { float v; int decimals; const char* s; };
    const Case cases[] = {
        {1.25f, 1, "1.2"},    // a rest of exactly .5 rounds down
        {1.26f, 1, "1.3"},
        {-0.5f, 1, "-0.5"},
        {2.50f, 2, "2.5"},
        {3.0f, 1, "3"},
        {0.0f, 3, "0"},
        {-0.01f, 1, "-0"},    // rounds to zero, keeps the sign
        {0.05f, 2, "0.05"},
        {123.456f, 5, "123.456"},
        {1e10f, 5, "9999999869.91104"},  // the scaled value is single precision
        {1.5f, 0, "1.5"},     // decimals clamped to 1
        {1.23456f, 9, "1.23456"},
        {1099511627776.0f, 5, "1099511627776"},  // 2^40: scaled far beyond 32 bits
        {-1099511627776.0f, 5, "-1099511627776"},
        {3e38f, 5, "184467440737095.51615"},  // clamped at 2^64 - 1
        {NAN, 2, "0"},
    };
    for (const Case& c : cases) {
        char buf[FLOAT_STRING_MAX];
        int len = float_to_string(c.v, buf, c.decimals);
        EXPECT_STREQ(buf, c.s) << c.v << " / " << c.decimals;
        EXPECT_EQ(len, static_cast<int>(std::strlen(buf)));
    }
    char buf[FLOAT_STRING_MAX];
    // The length leaves out the terminator, so it has to be below the buffer size, even for a
    // value that can't be scaled.
    EXPECT_LT(float_to_string(-INFINITY, buf, 5), static_cast<int>(FLOAT_STRING_MAX));
}

TEST(TStringNumbers, TrimZeros) {
    // Trimming works in place and only after a point, so "100" keeps its zeros. When nothing is
    // left behind the point, it goes too: "2.000" becomes "2" and "." becomes empty.
    struct Case { const char* in; const char* out; };
    for (const Case& c : {Case{"1.500", "1.5"}, Case{"2.000", "2"}, Case{"100", "100"}, Case{"1.2.30", "1.2.3"},
                          Case{"0.0", "0"}, Case{".", ""}, Case{"1.05", "1.05"}}) {
        char buf[16];
        std::strcpy(buf, c.in);
        EXPECT_EQ(float_string_trim_zeros(buf), static_cast<int>(std::strlen(c.out)));
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    EXPECT_EQ(float_string_trim_zeros(nullptr), 0);
}

// ---------------------------------------------------------------- text to numbers

TEST(TStringNumbers, TextToInt) {
    // Characters that aren't digits of the base are skipped, not taken as the end, so "12a3" is
    // 123 in decimal. A minus anywhere negates the whole: "1-2" is -12. In hex only the last eight
    // digits survive the wrap.
    struct Case { const char* text; int32_t dec; int32_t hex; };
    const Case cases[] = {
        {nullptr, 0, 0},  {"", 0, 0},         {"12a3", 123, 0x12A3},
        {"-5", -5, -5},   {"5-", -5, -5},     {"1-2", -12, -0x12},
        {"ff", 0, 0xFF},  {"x7Fz", 7, 0x7F},  {"2147483647", INT32_MAX, 0x47483647},
        // Long digit runs wrap at 32 bits instead of overflowing.
        {"99999999999", static_cast<int32_t>(99999999999ull & 0xFFFFFFFFu), static_cast<int32_t>(0x99999999u)},
        {"-2147483648", INT32_MIN, static_cast<int32_t>(0u - 0x47483648u)},
        {"123456789ABCDEF01", static_cast<int32_t>(12345678901ull & 0xFFFFFFFFu), static_cast<int32_t>(0xABCDEF01u)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(string_to_int(c.text), c.dec) << (c.text ? c.text : "null");
        EXPECT_EQ(hex_string_to_int(c.text), c.hex) << (c.text ? c.text : "null");
    }
}

TEST(TStringNumbers, NoteNames) {
    // The note is octave x 12 plus the step, and a small letter means the sharp: g9 is 9 x 12 + 8
    // = 116. E and B have no sharp here, so "e4" and "b4" are refused. "C-1" gives a real note of
    // -12, so callers must compare with NOTE_NONE and not test for a negative number.
    struct Case { const char* text; int note; };
    const Case cases[] = {
        {"C4", 48}, {"c4", 49}, {"A3", 45}, {"B0", 11}, {"g9", 116}, {"CA", 120},  // octave in hex
        {"  D1", 14},                           // leading non-letters skipped
        {"E", NOTE_NONE}, {"e4", NOTE_NONE}, {"b4", NOTE_NONE}, {"H4", NOTE_NONE},
        {"", NOTE_NONE}, {"44", NOTE_NONE}, {nullptr, NOTE_NONE},
        {"C-1", -12},
    };
    for (const Case& c : cases) EXPECT_EQ(note_name_to_num(c.text), c.note) << (c.text ? c.text : "null");
}

// ---------------------------------------------------------------- maths

// True when r is the integer nearest to sqrt(x): r^2 - r < x <= r^2 + r.
bool is_nearest_root(uint32_t x, uint32_t r) {
    // 64 bits are needed since r can be 65536, whose square is 2^32.
    uint64_t r2 = uint64_t{r} * r;
    return (x == 0 && r == 0) || (r2 - r < x && x <= r2 + r);
}

TEST(TStringMaths, IntSqrtIsNearest) {
    EXPECT_EQ(int_sqrt(0), 0u);
    EXPECT_EQ(int_sqrt(12), 3u);
    EXPECT_EQ(int_sqrt(13), 4u);
    // The largest input rounds up to 65536, so the result doesn't fit in 16 bits.
    EXPECT_EQ(int_sqrt(4294967295u), 65536u);
    // Every small value, and both sides of every rounding boundary.
    for (uint32_t x = 0; x < 300000; x++) ASSERT_TRUE(is_nearest_root(x, int_sqrt(x))) << x;
    for (uint64_t r = 1; r <= 65536; r++) {
        for (uint64_t x : {r * r - r, r * r - r + 1, r * r, r * r + r, r * r + r + 1}) {
            // For r = 65536 the square and the two values above it pass 32 bits; the two below it
            // still fit and are tested.
            if (x > UINT32_MAX) continue;
            ASSERT_TRUE(is_nearest_root(static_cast<uint32_t>(x), int_sqrt(static_cast<uint32_t>(x)))) << x;
        }
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 2000000; i++) {
        uint32_t x = static_cast<uint32_t>(rng());
        ASSERT_TRUE(is_nearest_root(x, int_sqrt(x))) << x;
    }
}

TEST(TStringMaths, PowerOfTwoAndDivision) {
    struct P { uint32_t x, want; };
    // Values round up, and 0 gives 1. Above 2^31 no power of two fits in 32 bits, so the result is
    // 0 and a caller using it as a size has to check for that.
    for (const P& c : {P{0, 1}, P{1, 1}, P{3, 4}, P{4096, 4096}, P{4097, 8192}, P{0x80000000u, 0x80000000u},
                       P{0x80000001u, 0}}) {
        EXPECT_EQ(round_to_power_of_two(c.x), c.want) << c.x;
    }
    struct D { int32_t a, b, want; };
    // Halves round away from zero: 3.5 gives 4 and -3.5 gives -4, where plain integer division
    // would give 3 and -3. A zero divisor gives 0.
    for (const D& c : {D{7, 2, 4}, D{-7, 2, -4}, D{7, -2, -4}, D{-7, -2, 4}, D{5, 3, 2}, D{4, 3, 1},
                       D{1, 3, 0}, D{0, 5, 0}, D{INT32_MAX, 1, INT32_MAX}, D{INT32_MIN, 1, INT32_MIN},
                       D{INT32_MIN, 2, INT32_MIN / 2}, D{9, 0, 0}}) {
        EXPECT_EQ(div_fixed8(c.a, c.b), c.want) << c.a << "/" << c.b;
    }
}

TEST(TStringMaths, CurveShapes) {
    struct C { int32_t x; int type; int32_t want; };
    // The range runs from 0 to 32768, and types 1 to 4 keep both ends in place. At the midpoint
    // type 1 gives three quarters, type 2 one quarter and type 3 half, while type 4 jumps from 0
    // at 16383 to full at 16384. Types 0 and 9 return x unchanged.
    const C cases[] = {
        {16384, 1, 24576}, {16384, 2, 8192}, {16384, 3, 16384}, {16384, 4, 32768},
        {0, 1, 0},         {0, 2, 0},        {0, 3, 0},         {0, 4, 0},
        {32768, 1, 32768}, {32768, 2, 32768}, {32768, 3, 32768}, {32768, 4, 32768},
        {16383, 4, 0},     {1000, 0, 1000},  {1000, 9, 1000},
        {8192, 3, 4798},   // (1 - sin(pi/4)) x 16384, cut toward zero
    };
    for (const C& c : cases) EXPECT_EQ(curve_shape(c.x, c.type), c.want) << c.x << " type " << c.type;
}

// ---------------------------------------------------------------- random

TEST(TStringRandom, GeneratorSequence) {
    // Fresh process: the global state starts at 1.
    EXPECT_EQ(pseudo_random_global(), 16838);
    // Seeding with 1 restarts the sequence from that first state, so the global generator and the
    // caller-owned state must now step together.
    pseudo_random_set_seed(1);
    uint32_t local = 1;
    for (int i = 0; i < 100; i++) {
        int v = pseudo_random(&local);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 32767);
        ASSERT_EQ(pseudo_random_global(), v);
    }
    EXPECT_EQ(pseudo_random(nullptr), 0);
}

TEST(TStringRandom, GlobalGeneratorLosesNoStepsAcrossThreads) {
    pseudo_random_set_seed(12345);
    const int threads = 4, per_thread = 20000;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([] {
            // Which thread takes which number doesn't matter; only the total count of steps does.
            // If two threads read the same state and both stored its successor, one step would be
            // lost and the final state would lag behind. per_thread needs no capture, being a
            // constant.
            for (int i = 0; i < per_thread; i++) pseudo_random_global();
        });
    for (auto& th : pool) th.join();
    uint32_t expect = 12345;
    // The same 80,000 steps are made on a local state. One more step on each side then compares
    // the two, as the global state itself isn't read directly.
    for (int i = 0; i < threads * per_thread; i++) pseudo_random(&expect);
    EXPECT_EQ(pseudo_random_global(), pseudo_random(&expect));
}

}  // namespace
