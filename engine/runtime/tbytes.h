// Byte order helpers for file and ring formats: every multi-byte field is
// read and written byte by byte, never by casting a struct.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint32_t tbytes_get_le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t tbytes_get_le32(const uint8_t* p) { return tbytes_get_le16(p) | tbytes_get_le16(p + 2) << 16; }
inline uint32_t tbytes_get_be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | uint32_t(p[1]); }
inline uint32_t tbytes_get_be32(const uint8_t* p) { return tbytes_get_be16(p) << 16 | tbytes_get_be16(p + 2); }
inline void tbytes_put_le16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void tbytes_put_le32(uint8_t* p, uint32_t v) { tbytes_put_le16(p, v); tbytes_put_le16(p + 2, v >> 16); }
// A packed little-endian 24-bit sample, sign-extended from bit 23.
inline int32_t tbytes_get_int24(const uint8_t* p) {
    return int32_t((uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24)) >> 8;
}

// n copies of v from p on: a few block copies from the filled start rather
// than a store per value (instrumented builds make a loop of stores slow).
inline void tbytes_fill16(uint16_t* p, size_t n, uint16_t v) {
    if (n == 0) return;
    p[0] = v;
    for (size_t done = 1; done < n;) {
        const size_t k = done < n - done ? done : n - done;
        std::memcpy(p + done, p, k * sizeof *p);
        done += k;
    }
}
