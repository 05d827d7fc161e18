// Vector forms of the Layer III kernels for x86-64: SSE2 (always present)
// and AVX2 (compiled for it here and chosen at run time).  Each lane does
// the plain form's operations in the plain form's order, so the output is
// the same to the bit.
#include "engine/codecs/sound/mp3_frame.h"
#include "engine/codecs/sound/mp3_kernels.h"
#include "engine/codecs/sound/mp3_tables.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <initializer_list>

namespace {

// ---------------------------------------------------------------------------
// SSE2.

// The IMDCT sums of one subband: lanes 0..19 of acc (18, 19 stay zero).
void imdct36_sse2(float* spectrum, float* overlap, const float* window, int subbands) {
    for (int sb = 0; sb < subbands; sb++, spectrum += 18, overlap += 9) {
        alignas(16) float acc[20];
        __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0;
        if (!mp3_subband_silent(spectrum)) {
            for (int k = 0; k < 18; k++) {
                const __m128 x = _mm_set1_ps(spectrum[k]);
                const float* c = mp3_imdct36_columns.c[k];
                a0 = _mm_add_ps(a0, _mm_mul_ps(x, _mm_load_ps(c)));
                a1 = _mm_add_ps(a1, _mm_mul_ps(x, _mm_load_ps(c + 4)));
                a2 = _mm_add_ps(a2, _mm_mul_ps(x, _mm_load_ps(c + 8)));
                a3 = _mm_add_ps(a3, _mm_mul_ps(x, _mm_load_ps(c + 12)));
                a4 = _mm_add_ps(a4, _mm_mul_ps(x, _mm_load_ps(c + 16)));
            }
        }
        _mm_store_ps(acc, a0);
        _mm_store_ps(acc + 4, a1);
        _mm_store_ps(acc + 8, a2);
        _mm_store_ps(acc + 12, a3);
        _mm_store_ps(acc + 16, a4);
        mp3_imdct36_finish(spectrum, overlap, window, acc);
    }
}

struct sse_factors {
    __m128 f[31];
    sse_factors() {
        for (int i = 0; i < 31; i++) f[i] = _mm_set1_ps(mp3_dct_factors[i]);
    }
};

inline __m128 negate(__m128 v) { return _mm_xor_ps(v, _mm_set1_ps(-0.0f)); }
inline __m128 reverse(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// Four slots at a time, one per lane; the last group (slots 14..17)
// overlaps the one before it.  The rows are laid out as mp3_synth_row
// does: v[0..15] = X[16..31], v[16] = 0, v[48 - k] = -X[k] (k = 0..31),
// v[48 + k] = -X[k] (k = 1..15); four outputs at a time are turned from
// lanes into one slot's run by a 4 x 4 transpose.
void synth_rows_sse2(const float* spec, float (*rows)[64]) {
    static const sse_factors factors;
    for (int t0 : {0, 4, 8, 12, 14}) {
        __m128 x[32], X[32];
        for (int sb = 0; sb < 32; sb++) x[sb] = _mm_loadu_ps(spec + 18 * sb + t0);
        mp3_dct_n<32>(x, X, factors.f);
        for (int g = 0; g < 8; g++) {
            __m128 r0 = X[4 * g], r1 = X[4 * g + 1], r2 = X[4 * g + 2], r3 = X[4 * g + 3];
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            const __m128 run[4] = {r0, r1, r2, r3};  // run[l] = X[4g..4g+3] of slot t0 + l
            for (int l = 0; l < 4; l++) {
                float* v = rows[t0 + l];
                if (g >= 4) _mm_storeu_ps(v + 4 * g - 16, run[l]);
                const __m128 neg = negate(run[l]);
                _mm_storeu_ps(v + 45 - 4 * g, reverse(neg));
                if (g < 4) _mm_storeu_ps(v + 48 + 4 * g, neg);
            }
        }
        for (int l = 0; l < 4; l++) rows[t0 + l][16] = 0.0f;
    }
}

// mp3_pcm_from_float on four values: clamped to the range whose rounding
// lands on the 16-bit limits, x + 0.5 truncated, negative results less one.
inline __m128i pcm_sse2(__m128 x) {
    x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-32767.5f)), _mm_set1_ps(32766.5f));
    const __m128i t = _mm_cvttps_epi32(_mm_add_ps(x, _mm_set1_ps(0.5f)));
    return _mm_add_epi32(t, _mm_cmplt_epi32(t, _mm_setzero_si128()));
}

void store_pcm(const int16_t* s, int16_t* o, int channels) {
    if (channels == 1) {
        for (int j = 0; j < 32; j++) o[j] = s[j];
    } else {
        for (int j = 0; j < 32; j++) o[j * channels] = s[j];
    }
}

void synth_two_slots_sse2(const float* rows, int16_t* pcm, int channels) {
    for (int slot = 0; slot < 2; slot++) {
        const float* r = rows + 64 * slot;
        __m128 acc[8];
        for (__m128& a : acc) a = _mm_setzero_ps();
        for (int i = 0; i < 8; i++) {
            const float* a = r - 64 * (2 * i);
            const float* b = r - 64 * (2 * i + 1) + 32;
            const float* d0 = mp3_synth_window + 64 * i;
            const float* d1 = d0 + 32;
            for (int j = 0; j < 8; j++) {
                const __m128 p = _mm_mul_ps(_mm_loadu_ps(d0 + 4 * j), _mm_loadu_ps(a + 4 * j));
                const __m128 q = _mm_mul_ps(_mm_loadu_ps(d1 + 4 * j), _mm_loadu_ps(b + 4 * j));
                acc[j] = _mm_add_ps(acc[j], _mm_add_ps(p, q));
            }
        }
        alignas(16) int16_t s[32];
        for (int j = 0; j < 4; j++)
            _mm_store_si128(reinterpret_cast<__m128i*>(s + 8 * j),
                            _mm_packs_epi32(pcm_sse2(acc[2 * j]), pcm_sse2(acc[2 * j + 1])));
        store_pcm(s, pcm + 32 * slot * channels, channels);
    }
}

// ---------------------------------------------------------------------------
// AVX2.

// Two subbands at a time: six independent sums in flight instead of a
// chain of 18 dependent additions.  Silent subbands are not looked for (the
// test costs more than it saves here): their sums come out as the zeros the
// plain form writes for them.
__attribute__((target("avx2"))) void imdct36_avx2(float* spectrum, float* overlap, const float* window,
                                                  int subbands) {
    int sb = 0;
    for (; sb + 2 <= subbands; sb += 2, spectrum += 36, overlap += 18) {
        alignas(32) float acc[2][24];
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, b0 = a0, b1 = a0, b2 = a0;
        for (int k = 0; k < 18; k++) {
            const __m256 x = _mm256_set1_ps(spectrum[k]);
            const __m256 y = _mm256_set1_ps(spectrum[18 + k]);
            const float* c = mp3_imdct36_columns.c[k];
            const __m256 c0 = _mm256_load_ps(c), c1 = _mm256_load_ps(c + 8), c2 = _mm256_load_ps(c + 16);
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(x, c0));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(x, c1));
            a2 = _mm256_add_ps(a2, _mm256_mul_ps(x, c2));
            b0 = _mm256_add_ps(b0, _mm256_mul_ps(y, c0));
            b1 = _mm256_add_ps(b1, _mm256_mul_ps(y, c1));
            b2 = _mm256_add_ps(b2, _mm256_mul_ps(y, c2));
        }
        _mm256_store_ps(acc[0], a0);
        _mm256_store_ps(acc[0] + 8, a1);
        _mm256_store_ps(acc[0] + 16, a2);
        _mm256_store_ps(acc[1], b0);
        _mm256_store_ps(acc[1] + 8, b1);
        _mm256_store_ps(acc[1] + 16, b2);
        mp3_imdct36_finish(spectrum, overlap, window, acc[0]);
        mp3_imdct36_finish(spectrum + 18, overlap + 9, window, acc[1]);
    }
    if (sb < subbands) imdct36_sse2(spectrum, overlap, window, subbands - sb);
}

__attribute__((target("avx2"))) void synth_two_slots_avx2(const float* rows, int16_t* pcm, int channels) {
    const __m256 lo = _mm256_set1_ps(-32767.5f), hi = _mm256_set1_ps(32766.5f), half = _mm256_set1_ps(0.5f);
    for (int slot = 0; slot < 2; slot++) {
        const float* r = rows + 64 * slot;
        __m256 acc[4];
        for (__m256& a : acc) a = _mm256_setzero_ps();
        for (int i = 0; i < 8; i++) {
            const float* a = r - 64 * (2 * i);
            const float* b = r - 64 * (2 * i + 1) + 32;
            const float* d0 = mp3_synth_window + 64 * i;
            const float* d1 = d0 + 32;
            for (int j = 0; j < 4; j++) {
                const __m256 p = _mm256_mul_ps(_mm256_loadu_ps(d0 + 8 * j), _mm256_loadu_ps(a + 8 * j));
                const __m256 q = _mm256_mul_ps(_mm256_loadu_ps(d1 + 8 * j), _mm256_loadu_ps(b + 8 * j));
                acc[j] = _mm256_add_ps(acc[j], _mm256_add_ps(p, q));
            }
        }
        alignas(32) int16_t s[32];
        __m256i w[4];
        for (int j = 0; j < 4; j++) {
            const __m256 x = _mm256_min_ps(_mm256_max_ps(acc[j], lo), hi);
            const __m256i t = _mm256_cvttps_epi32(_mm256_add_ps(x, half));
            w[j] = _mm256_add_epi32(t, _mm256_cmpgt_epi32(_mm256_setzero_si256(), t));
        }
        // packs works within 128-bit halves; the permute restores the order.
        for (int j = 0; j < 2; j++) {
            const __m256i p = _mm256_permute4x64_epi64(_mm256_packs_epi32(w[2 * j], w[2 * j + 1]), 0xD8);
            _mm256_store_si256(reinterpret_cast<__m256i*>(s + 16 * j), p);
        }
        store_pcm(s, pcm + 32 * slot * channels, channels);
    }
}

constexpr mp3_kernels kSse2Kernels = {"sse2", imdct36_sse2, synth_rows_sse2, synth_two_slots_sse2};
constexpr mp3_kernels kAvx2Kernels = {"avx2", imdct36_avx2, synth_rows_sse2, synth_two_slots_avx2};

}  // namespace

const mp3_kernels* mp3_kernels_sse2() { return &kSse2Kernels; }

const mp3_kernels* mp3_kernels_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &kAvx2Kernels : nullptr;
}

#else

const mp3_kernels* mp3_kernels_sse2() { return nullptr; }
const mp3_kernels* mp3_kernels_avx2() { return nullptr; }

#endif
