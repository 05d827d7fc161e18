// The hot loops of Layer III decoding, in a plain form for every processor
// and in vector forms for x86-64 (SSE2, and AVX2 where the processor has
// it).  Every form does the same operations in the same order on each
// value (the vectors run across independent outputs or slots), so all of
// them produce the same bits.
#pragma once

#include <cstdint>

struct mp3_kernels {
    const char* name;
    // IMDCT-36 with windowing and overlap of `subbands` long-block subbands
    // (as mp3_l3_imdct36).
    void (*imdct36)(float* spectrum, float* overlap, const float* window, int subbands);
    // DCT-II of the 18 slots of a granule's spectrum (32 subbands of 18
    // values) into the synthesis rows rows[0..17].
    void (*synth_rows)(const float* spectrum, float (*rows)[64]);
    // The windowed sums of two slots (as mp3_synth_two_slots).
    void (*synth_two_slots)(const float* rows, int16_t* pcm, int channels);
};

const mp3_kernels* mp3_kernels_plain();
// Null where the processor lacks the instructions.
const mp3_kernels* mp3_kernels_sse2();
const mp3_kernels* mp3_kernels_avx2();
// The fastest form this processor runs; chosen once.
const mp3_kernels* mp3_kernels_best();

// IMDCT-36 columns: column k holds the factors of input line k for the nine
// folded sums (lanes 0..8) and the nine stored values (lanes 9..17); lanes
// 18..23 are zero.
struct mp3_imdct36_table {
    alignas(32) float c[18][24];
};
extern const mp3_imdct36_table mp3_imdct36_columns;

// Butterfly factors of the recursive DCT-II: 1 / (2 cos(pi (2n + 1) / (2N)))
// for N = 32, 16, 8, 4, 2 at offsets 0, 16, 24, 28, 30.
extern const float mp3_dct_factors[31];

inline bool mp3_subband_silent(const float* x) {
    for (int k = 0; k < 18; k++)
        if (x[k] != 0.0f) return false;
    return true;
}

// Windowing and overlap-add of one subband from its 18 IMDCT sums (acc
// lanes as in mp3_imdct36_columns).
inline void mp3_imdct36_finish(float* spectrum, float* overlap, const float* window, const float* acc) {
    for (int i = 0; i < 9; i++) {
        const float ov = overlap[i];
        spectrum[i] = ov * window[i] - acc[i] * window[9 + i];
        spectrum[17 - i] = ov * window[9 + i] + acc[i] * window[i];
        overlap[i] = acc[9 + i];
    }
}

template <int N>
constexpr int mp3_dct_offset() {
    return N == 32 ? 0 : N == 16 ? 16 : N == 8 ? 24 : N == 4 ? 28 : 30;
}

// DCT-II of N points by even/odd splitting, on floats or on vectors of
// floats (one slot per lane); `factors` holds mp3_dct_factors in the same
// type.
template <int N, typename T>
inline void mp3_dct_n(const T* x, T* out, const T* factors) {
    if constexpr (N == 1) {
        out[0] = x[0];
    } else {
        constexpr int H = N / 2;
        T a[H], b[H], ea[H], eb[H];
        const T* f = factors + mp3_dct_offset<N>();
        for (int n = 0; n < H; n++) {
            a[n] = x[n] + x[N - 1 - n];
            b[n] = (x[n] - x[N - 1 - n]) * f[n];
        }
        mp3_dct_n<H>(a, ea, factors);
        mp3_dct_n<H>(b, eb, factors);
        for (int m = 0; m < H; m++) {
            out[2 * m] = ea[m];
            out[2 * m + 1] = eb[m] + (m + 1 < H ? eb[m + 1] : T{});
        }
    }
}

// Builds a synthesis row (the standard's 64-value V vector) from a slot's
// DCT-II outputs.
inline void mp3_synth_row(const float* X, float* v) {
    for (int j = 0; j < 16; j++) v[j] = X[16 + j];
    v[16] = 0.0f;
    for (int j = 17; j < 49; j++) v[j] = -X[48 - j];
    for (int j = 49; j < 64; j++) v[j] = -X[j - 48];
}
