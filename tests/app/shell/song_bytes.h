// Small songs written by the tests: the bytes of a MOD file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace songbytes {

// A MOD song of four channels and one empty pattern, named `name`, with
// `samples` instruments of a short square wave each (an importer makes a
// module for each instrument that has sound).
inline std::vector<uint8_t> small_mod(const char* name, int samples = 0) {
    constexpr size_t kHeader = 20 + 31 * 30 + 2 + 128 + 4, kPattern = 64 * 4 * 4, kWords = 16;
    samples = std::clamp(samples, 0, 31);
    std::vector<uint8_t> m(kHeader + kPattern + size_t(samples) * kWords * 2, 0);
    std::memcpy(m.data(), name, std::min<size_t>(std::strlen(name), 20));
    for (int s = 0; s < 31; s++) {
        uint8_t* h = &m[20 + size_t(s) * 30];
        if (s < samples) {
            h[0] = uint8_t('a' + s);  // its name
            h[23] = kWords;           // length in words
        }
        h[25] = 64;  // volume
        h[29] = 1;   // loop length 1 word: no loop
    }
    m[20 + 31 * 30] = 1;  // song length
    m[20 + 31 * 30 + 1] = 127;
    std::memcpy(&m[20 + 31 * 30 + 2 + 128], "M.K.", 4);
    for (size_t i = 0; i < size_t(samples) * kWords * 2; i++) m[kHeader + kPattern + i] = (i / 4) % 2 ? 0x40 : 0xC0;
    return m;
}

}  // namespace songbytes
