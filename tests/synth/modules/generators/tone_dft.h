// The level of one frequency in a rendered sound, for pitch and spectrum
// checks of the generator tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace gen {

// Magnitude of the discrete Fourier transform of s[0..n) at `cycles`
// cycles per sample (a sine of amplitude A gives about A / 2).
inline double dft(const int16_t* s, size_t n, double cycles) {
    double re = 0, im = 0;
    for (size_t i = 0; i < n; i++) {
        const double a = 2 * std::numbers::pi * cycles * double(i);
        re += s[i] * std::cos(a);
        im += s[i] * std::sin(a);
    }
    return n ? std::hypot(re, im) / double(n) : 0.0;
}

// The same at `freq` Hz for a sound at `rate`.
inline double dft(const std::vector<int16_t>& s, double freq, int rate) { return dft(s.data(), s.size(), freq / rate); }

}  // namespace gen
