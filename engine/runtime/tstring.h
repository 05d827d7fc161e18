// Strings, text and number helpers.
//
// All text of the system is UTF-8 in zero-terminated byte strings; the
// platform speaks UTF-16 and the text fields edit UTF-32.  This facility
// converts between the three, gives string operations that accept null
// where the C library does not, the decimal / hexadecimal / fixed-decimal /
// note-name text forms used by settings, file names and editors, a few
// integer maths helpers, curve shapes and the pseudo-random generator.
//
// Conventions:
// - Null texts are accepted everywhere and behave as documented per call.
// - Buffer sizes count bytes for UTF-8 and units for UTF-16 / UTF-32.
// - Every output written into a caller's buffer is terminated when the
//   buffer has room for at least the terminator.
// - Blocks allocated here come from the tracked allocator (tmem_new) and
//   are released with tmem_free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// ---------------------------------------------------------------- strings

// Length in bytes; 0 for null.
size_t tmem_strlen(const char* text);
// Byte-wise compare (unsigned bytes): -1, 0 or 1.  Two nulls are equal,
// a null first text is smaller (-1), a null second text greater (1).
int tmem_strcmp(const char* a, const char* b);
// Appends text to the terminated text in buffer (size bytes).  0 when all
// of it fit; 1 when it was cut (buffer stays terminated) or when an
// argument is null, size is 0 or the buffer holds no terminator.
int bounded_strcat(char* buffer, size_t size, const char* text);
// Appends text to a text held in a tracked block, growing the block, and
// returns the (possibly moved) block.  A null block gives tmem_strdup(text);
// a null or empty text returns the block unchanged; null when the block
// cannot grow (the old block then stays valid and owned by the caller).
char* tmem_strcat(char* block, const char* text);
// First occurrence of the pattern lying wholly inside the data, or null.
// data_len 0 gives null; pattern_len 0 gives data.
const void* find_bytes(const void* data, size_t data_len, const void* pattern, size_t pattern_len);
inline void* find_bytes(void* data, size_t data_len, const void* pattern, size_t pattern_len) {
    return const_cast<void*>(find_bytes(static_cast<const void*>(data), data_len, pattern, pattern_len));
}
// Copies field number `index` (from 0) of text cut at `separator` into
// buffer (at most size - 1 bytes, terminated; a longer field is cut).
// Returns the address in text just after the separator ending that field,
// or null when the text ended first (the field, if any, is still copied).
const char* str_get_field(char* buffer, size_t size, const char* text, char separator, int index);
// Copies text into buffer with every occurrence of `find` replaced by
// `replace` (null replace = empty).  Returns the number of replacements
// made.  Output stops (terminated) when the buffer is full or a
// replacement would not fit whole.  An empty or null find replaces nothing.
int str_replace(char* buffer, size_t size, const char* text, const char* find, const char* replace);
// Case mapping of A-Z and Cyrillic U+0410-042F / U+0430-044F, written as
// UTF-8 into buffer.  0, or -1 for a null or empty text, a null/zero-size
// buffer, or when no working memory can be had.
int make_string_lower_upper(char* buffer, size_t size, const char* text, int upper);
int make_string_lowercase(char* buffer, size_t size, const char* text);
int make_string_uppercase(char* buffer, size_t size, const char* text);

// Units before the terminator of a UTF-16 / UTF-32 text; 0 for null.
size_t utf16_strlen(const uint16_t* text);
size_t utf32_strlen(const uint32_t* text);
// The same, never looking at more than max_units units (for texts held in
// blocks: max_units = tmem_get_size(block) / unit size).
size_t utf32_strlen_n(const uint32_t* text, size_t max_units);

// Removes `count` bytes at `offset` from a buffer of `size` bytes by moving
// the bytes behind the run down (the tail keeps its old bytes).  A run
// reaching past the end is cut at the end.  0, or -1 for a null buffer or
// an offset beyond the size.
int mem_remove_bytes(void* buffer, size_t size, size_t offset, size_t count);

// Variable-length unsigned integers: 7 bits a byte, lowest group first,
// bit 7 set while more bytes follow.  Groups past the 32nd bit are dropped.
// read_varint reads at most `available` bytes; *used (optional) receives
// the bytes taken, or 0 when the data ended before the last byte.
uint32_t read_varint(const uint8_t* data, size_t available, size_t* used);
// Writes value into buffer (room for 5 bytes); returns the bytes written.
int varint_encode(uint8_t* buffer, uint32_t value);
// Bytes varint_encode would write (1 to 5).
int varint_size(uint32_t value);

// ---------------------------------------------------------------- UTF
//
// Each conversion returns its destination.  A null destination allocates
// a tracked block (1024 bytes for UTF-8, 1024 units otherwise; size is then
// ignored) - the caller frees it; null when that fails.  A null text
// converts as an empty text.  The output is cut at a whole character and
// always terminated (nothing is written when size is 0).
//
// Decoding UTF-8 is lenient: continuation bytes give their low six bits
// whatever their top bits; stray continuation bytes and 11111xxx bytes are
// skipped; a sequence cut short by the terminator ends the text.

char* utf16_to_utf8(char* dest, size_t size, const uint16_t* text);
char* utf32_to_utf8(char* dest, size_t size, const uint32_t* text);
uint16_t* utf8_to_utf16(uint16_t* dest, size_t size, const char* text);
uint32_t* utf8_to_utf32(uint32_t* dest, size_t size, const char* text);
// Decodes one character into *code_point (optional).  Returns the bytes it
// used, 0 at the terminator (or null text).  A stray byte gives '?' and 1;
// a sequence cut short gives '?' and the bytes before the terminator.
int utf8_to_utf32_char(const char* text, uint32_t* code_point);
// The same, never reading more than bytes_left bytes (0 when none left).
int utf8_to_utf32_char_n(const char* text, size_t bytes_left, uint32_t* code_point);

// ---------------------------------------------------------------- shown text
//
// Bytes from a file (a block tag, a song's, an instrument's or a module's
// name, a text of a MIDI file) or from anywhere else are shown on a
// terminal and written to the log as printable text: valid UTF-8 that
// prints passes as it is; control characters (C0, DEL, C1) and bytes that
// are not valid UTF-8 become "\xNN", one for each byte, so that no file can
// move the cursor, clear the screen or set the terminal's title.  What
// comes out prints and passes through again unchanged.

// A text from a file, to be placed into a message: newlines and tabs are
// escaped as well, so that a name never splits the message.
std::string printable_text(std::string_view bytes);
// A whole message: its own newlines and tabs stay.
std::string printable_message(std::string_view text);
// True when printable_message(text) would give the text back unchanged.
bool message_is_printable(std::string_view text);

// ---------------------------------------------------------------- numbers to text

// Decimal with a leading '-' for negative values.  Buffer: 12 bytes.
// Returns the length.
int int_to_string(int32_t value, char* buffer);
// Decimal in groups of three digits joined by `group`: 98488 as "98,488".
std::string digit_groups(int64_t value, const char* group = ",");
// printf into a string of whatever length the text takes.
std::string text_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Decimal with leading zeros so that at least k digits are written, where
// place = 10^(k-1) (place 100 gives at least three digits; place < 1 acts
// as 1).  Returns the length.  Buffer: 12 bytes.
int int_to_string_digits(int32_t value, char* buffer, uint32_t place);
// Upper-case hexadecimal without leading zeros ("0" for 0).  Buffer: 9
// bytes.  Returns the length.
int int_to_hex_string(uint32_t value, char* buffer);
// Two upper-case hex digits below 256, three below 4096, else four (values
// above 65535 keep all their digits).  0, or -1 when the buffer cannot hold
// the digits and the terminator.
int int_to_hex_string_short(char* buffer, size_t size, uint32_t value);
// '0'-'9' for 0-9, 'A'-'F' for 10-15 (n is taken modulo 16).
char hex_digit_char(int n);

// Room float_to_string may need, terminator included.
constexpr size_t FLOAT_STRING_MAX = 32;
// value with `decimals` (clamped to 1..5) decimals: the value x 10^decimals
// (single precision) is rounded with a rest of exactly .5 rounding down;
// trailing zeros after '.' and a bare '.' are removed; a small negative
// value that rounds to zero gives "-0".  Magnitudes beyond 64 bits of
// scaled value are clamped; NaN gives "0".  Returns the length.
int float_to_string(float value, char* buffer, int decimals);
// In a text holding '.', removes trailing zeros after the last '.' and the
// '.' itself when nothing follows.  Returns the new length (0 for null).
int float_string_trim_zeros(char* text);

// ---------------------------------------------------------------- text to numbers

// Read from the last byte to the first; each digit adds digit x place
// (place x10, resp. x16, after each digit, arithmetic wrapping at 32 bits);
// other bytes are skipped; a '-' anywhere makes the result negative.
// "12a3" gives 123, "5-" gives -5.  0 for null or empty text.
int32_t string_to_int(const char* text);
int32_t hex_string_to_int(const char* text);
constexpr int NOTE_NONE = -999999;
// Note number from a name like "C4" (48) or "c4" (C sharp, 49): upper-case
// letters are natural notes, lower-case letters sharps, the rest is the
// octave read as hexadecimal.  NOTE_NONE when the text names no note.
int note_name_to_num(const char* text);

// ---------------------------------------------------------------- maths

// The integer nearest to the square root of x.
uint32_t int_sqrt(uint32_t x);
// Smallest power of two >= x (1 for x <= 1); 0 for x above 2^31.
uint32_t round_to_power_of_two(uint32_t x);
// a / b rounded to the nearest integer, halves away from zero; 0 for b = 0.
int32_t div_fixed8(int32_t a, int32_t b);
// Curve value 0..32768 for position x 0..32768: type 1 fast start, 2 slow
// start, 3 sine S curve, 4 step at 16384, any other straight line.
int32_t curve_shape(int32_t x, int type);

// ---------------------------------------------------------------- random

// Next value 0..32767 of a generator whose state the caller keeps:
// state = state x 1103515245 + 12345, value = bits 16-30 of the new state.
int pseudo_random(uint32_t* state);
// The same on the process-wide generator (state starts at 1).  Safe from
// any thread: every call takes exactly one step of the shared state.
int pseudo_random_global();
void pseudo_random_set_seed(uint32_t seed);
