// Layer III granule processing after requantisation: intensity and M/S
// stereo, short-block reordering, alias reduction, the inverse MDCT with
// overlap-add, frequency inversion, the polyphase synthesis filter bank and
// the conversion to 16-bit PCM.
//
// Scale: the requantised spectrum is at half the standard's scale and the
// synthesis window holds D[i] x 65536, so the filter bank's sums come out in
// 16-bit units (full scale +-32768).  The transforms are the standard's
// unnormalised ones.
#include <array>
#include <cstring>

#include "engine/codecs/sound/mp3_frame.h"
#include "engine/codecs/sound/mp3_kernels.h"
#include "engine/codecs/sound/mp3_tables.h"

namespace {

// mp3_l3_midside leaves out the factor 1/sqrt(2), so the intensity gains of an M/S frame are
// raised by sqrt(2) to keep those bands on the same scale.
constexpr float kSqrt2 = 1.41421356237309504880f;

// 36-point IMDCT in folded form: lane i of column k multiplies X[k] into
// y[17 - i] (i = 0..8), lane 9 + i into y[18 + i], where
// y[n] = sum_k X[k] cos(pi / 72 (2n + 19)(2k + 1)).
constexpr mp3_imdct36_table make_imdct36() {
    // The zero fill matters: the vector forms load the padding lanes 18..23 together with the
    // sums.
    mp3_imdct36_table t{};
    for (int i = 0; i < 9; i++)
        for (int k = 0; k < 18; k++) {
            // Nine lanes per half are enough because the rest mirror them: y[n] = -y[17 - n] in
            // the first half and y[35 - i] = y[18 + i] in the second. For i = 0 the two phase
            // factors are 2 * 17 + 19 = 53 and 2 * 18 + 19 = 55.
            t.c[k][i] = float(mp3_const_cos(MP3_PI / 72 * (2 * (17 - i) + 19) * (2 * k + 1)));
            t.c[k][9 + i] = float(mp3_const_cos(MP3_PI / 72 * (2 * (18 + i) + 19) * (2 * k + 1)));
        }
    return t;
}

// 12-point IMDCT: y[n] = sum_k X[k] cos(pi / 24 (2n + 7)(2k + 1)), n = 0..11;
// and the short window sin((n + 0.5) pi / 12).
struct imdct12_tables {
    float cos[12][6];
    float window[12];
};
constexpr imdct12_tables make_imdct12() {
    imdct12_tables t{};
    for (int n = 0; n < 12; n++) {
        for (int k = 0; k < 6; k++) t.cos[n][k] = float(mp3_const_cos(MP3_PI / 24 * (2 * n + 7) * (2 * k + 1)));
        t.window[n] = float(mp3_const_sin((n + 0.5) * MP3_PI / 12));
    }
    return t;
}
constexpr imdct12_tables kImdct12 = make_imdct12();

constexpr std::array<float, 31> make_dct_factors() {
    std::array<float, 31> f{};
    int at = 0;
    // The sizes contribute 16, 8, 4, 2 and 1 factors, 31 in all, and their order must match
    // mp3_dct_offset. The last factor is 1 / (2 cos(pi / 4)) = 0.7071.
    for (int n_size = 32; n_size >= 2; n_size /= 2) {
        for (int n = 0; n < n_size / 2; n++)
            f[at + n] = float(1.0 / (2.0 * mp3_const_cos(MP3_PI * (2 * n + 1) / (2.0 * n_size))));
        at += n_size / 2;
    }
    return f;
}
constexpr std::array<float, 31> kDctFactors = make_dct_factors();

template <int N>
inline void dct_n(const float* x, float* out) {
    mp3_dct_n<N>(x, out, mp3_dct_factors);
}

}  // namespace

// Initialised at compile time, so code that decodes from another static object's constructor
// already finds the tables filled.
constinit const mp3_imdct36_table mp3_imdct36_columns = make_imdct36();
constinit const float mp3_dct_factors[31] = {
#define F(i) kDctFactors[i]
    F(0),  F(1),  F(2),  F(3),  F(4),  F(5),  F(6),  F(7),  F(8),  F(9),  F(10), F(11), F(12), F(13), F(14), F(15),
    F(16), F(17), F(18), F(19), F(20), F(21), F(22), F(23), F(24), F(25), F(26), F(27), F(28), F(29), F(30),
#undef F
};

// ---------------------------------------------------------------------------
// Stereo.

void mp3_l3_midside(float* left, float* right, int n) {
    for (int i = 0; i < n; i++) {
        const float l = left[i], r = right[i];
        left[i] = l + r;
        right[i] = l - r;
    }
}

void mp3_l3_stereo_process(float* left, const uint8_t* ist_pos, const uint8_t* band_table,
                           const uint8_t* header, const int* bounds, int lsf_shift) {
    const bool mpeg1 = (header[1] & 0x08) != 0;
    const bool ms = (header[3] & 0x20) != 0;
    // A position at or above this limit means no intensity for the band: 7 in MPEG-1, and the
    // filler 255 in both cases. Such a band falls through to the M/S branch.
    const int max_pos = mpeg1 ? 7 : 64;
    const float s = ms ? kSqrt2 : 1.0f;
    // The right channel's 576 lines must directly follow the left's, as they do in
    // mp3_frame_scratch::spectrum.
    float* right = left + 576;
    for (int i = 0; band_table[i] && i < 39; i++) {
        const int w = band_table[i];
        const int p = ist_pos[i];
        // In pure short blocks i % 3 is the window, and each window has its own bound. When long
        // bands are present the caller has made the three bounds equal, so the index makes no
        // difference.
        if (i > bounds[i % 3] && p < max_pos) {
            float kl, kr;
            if (mpeg1) {
                kl = mp3_pan_pairs[p][0];
                kr = mp3_pan_pairs[p][1];
            } else {
                // Neighbouring positions share a step count: p = 3 and p = 4 both give 2, or 4
                // when lsf_shift is 1. Odd positions put the factor on the left channel, even ones
                // on the right.
                const float k = mp3_l3_ldexp_q2(1.0f, ((p + 1) >> 1) << lsf_shift);
                if (p & 1) {
                    kl = k;
                    kr = 1.0f;
                } else {
                    kl = 1.0f;
                    kr = k;
                }
            }
            kl *= s;
            kr *= s;
            for (int j = 0; j < w; j++) {
                // Both outputs come from the one coded line in left, so right must be written
                // before left is scaled in place.
                right[j] = left[j] * kr;
                left[j] = left[j] * kl;
            }
        } else if (ms) {
            mp3_l3_midside(left, right, w);
        }
        left += w;
        right += w;
    }
}

// Finds how far the right channel's own data reaches, completes the position list and hands the
// bands above that point to mp3_l3_stereo_process. It has to run before mp3_l3_reorder, while each
// window's lines still form separate bands.
void mp3_l3_intensity_stereo(float* left, uint8_t* ist_pos, const mp3_granule_info* gr, const uint8_t* header) {
    const float* right = left + 576;
    const int bands = gr->n_long_sfb + gr->n_short_sfb;
    int bounds[3] = {-1, -1, -1};
    const uint8_t* band = gr->band_table;
    for (int i = 0; i < bands && band[i]; i++) {
        const int w = band[i];
        // Lines are tested in pairs, which relies on even band widths; an odd width would read one
        // line into the next band.
        for (int j = 0; j < w; j += 2) {
            if (right[j] != 0.0f || right[j + 1] != 0.0f) {
                // Bands are visited in ascending order, so the last write leaves the highest
                // non-zero band of each window. An all-zero right channel keeps -1, which puts
                // every band above the bound.
                bounds[i % 3] = i;
                break;
            }
        }
        right += w;
    }
    if (gr->n_long_sfb) {
        int m = bounds[0];
        if (bounds[1] > m) m = bounds[1];
        if (bounds[2] > m) m = bounds[2];
        bounds[0] = bounds[1] = bounds[2] = m;
    }
    const bool mpeg1 = (header[1] & 0x08) != 0;
    const int windows = gr->n_short_sfb ? 3 : 1;
    for (int w = 0; w < windows; w++) {
        const int top = bands - windows + w;
        const int prev = top - windows;
        if (top < 0 || top >= 39) continue;
        // The topmost band of each window takes the position of the band below it in the same
        // window, or the centre position if that band still holds right-channel data. With 39
        // short bands, tops 36, 37 and 38 look at 33, 34 and 35; with 22 long bands, top 21 looks
        // at 20.
        ist_pos[top] = uint8_t(bounds[w] >= prev ? (mpeg1 ? 3 : 0) : (prev >= 0 ? ist_pos[prev] : 0));
    }
    // Bands past the scale-factor bands carry no intensity position.
    for (int i = bands; i < 39; i++) ist_pos[i] = 255;
    // gr must be the left channel's record with the right channel's directly after it, since the
    // shift comes from gr[1]. Only the LSF branch uses it.
    mp3_l3_stereo_process(left, ist_pos, gr->band_table, header, bounds, gr[1].scalefac_compress & 1);
}

// ---------------------------------------------------------------------------
// Reordering and alias reduction.

void mp3_l3_reorder(float* spectrum, float* tmp, const uint8_t* short_bands) {
    float* d = tmp;
    const float* src = spectrum;
    for (; *short_bands; short_bands += 3) {
        const int w = *short_bands;
        for (int j = 0; j < w; j++) {
            d[0] = src[j];
            d[1] = src[w + j];
            d[2] = src[2 * w + j];
            d += 3;
        }
        src += 3 * w;
    }
    memcpy(spectrum, tmp, size_t(d - tmp) * sizeof(float));
}

void mp3_l3_antialias(float* spectrum, int boundaries) {
    // Boundary k lies between subbands k and k + 1, so 18 * (boundaries + 1) lines must exist; a
    // full spectrum has 31 boundaries.
    for (int k = 0; k < boundaries; k++) {
        float* lower = spectrum + 18 * k;
        float* upper = lower + 18;
        for (int i = 0; i < 8; i++) {
            const float u = upper[i], d = lower[17 - i];
            upper[i] = u * mp3_alias_cs[i] - d * mp3_alias_ca[i];
            lower[17 - i] = u * mp3_alias_ca[i] + d * mp3_alias_cs[i];
        }
    }
}

// ---------------------------------------------------------------------------
// Inverse MDCT.

void mp3_l3_imdct36(float* spectrum, float* overlap, const float* window, int subbands) {
    for (int sb = 0; sb < subbands; sb++, spectrum += 18, overlap += 9) {
        float acc[18] = {};
        // Silence skips only the sums. The finish step still runs, to output the previous
        // granule's tail and clear the overlap.
        if (!mp3_subband_silent(spectrum)) {
            for (int k = 0; k < 18; k++) {
                const float x = spectrum[k];
                // Each lane adds its terms in ascending k. The vector kernels do the same, and
                // another order could change the rounding and break bit equality.
                for (int i = 0; i < 18; i++) acc[i] += x * mp3_imdct36_columns.c[k][i];
            }
        }
        mp3_imdct36_finish(spectrum, overlap, window, acc);
    }
}

// One 12-point IMDCT of the six lines in input[0], input[3], ... input[15]
// (one window of a short block), unwindowed.
static void imdct12_raw(const float* input, float* y) {
    for (int n = 0; n < 12; n++) {
        float a = 0.0f;
        for (int k = 0; k < 6; k++) a += input[3 * k] * kImdct12.cos[n][k];
        y[n] = a;
    }
}

void mp3_l3_imdct12(const float* input, float* output, float* overlap) {
    // output[0..5] = the windowed first half overlapped with the three
    // folded values of the predecessor; overlap[0..2] receives this window's
    // folded second half (y[6], y[7], y[8]).
    float y[12];
    imdct12_raw(input, y);
    for (int j = 0; j < 6; j++) {
        // The second half of a 12-point block is symmetric (y[11 - j] = y[6 + j]), so three stored
        // values serve six outputs, read as 0, 1, 2, 2, 1, 0. They are stored unwindowed and get
        // their falling window here.
        const float prev = overlap[j < 3 ? j : 5 - j];
        output[j] = y[j] * kImdct12.window[j] + prev * kImdct12.window[6 + j];
    }
    overlap[0] = y[6];
    overlap[1] = y[7];
    overlap[2] = y[8];
}

// The three windows start 6 samples apart, at 6, 12 and 18, and must run in order because each
// overlaps the tail its predecessor left in folded. Afterwards overlap[0..5] holds finished
// samples and overlap[6..8] the folded, still unwindowed tail of window 2.
static void imdct_short(float* spectrum, float* overlap, int subbands) {
    for (int sb = 0; sb < subbands; sb++, spectrum += 18, overlap += 9) {
        float in[18];
        memcpy(in, spectrum, sizeof(in));
        float out[18];
        for (int i = 0; i < 6; i++) out[i] = overlap[i];
        float folded[3] = {overlap[6], overlap[7], overlap[8]};
        float y0[6], y1[6], y2[6];
        mp3_l3_imdct12(in + 0, y0, folded);  // window 0 over the predecessor
        // Window 1 overlaps window 0's second half.
        mp3_l3_imdct12(in + 1, y1, folded);
        mp3_l3_imdct12(in + 2, y2, folded);
        for (int i = 0; i < 6; i++) {
            out[6 + i] = y0[i];
            out[12 + i] = y1[i];
            overlap[i] = y2[i];
        }
        overlap[6] = folded[0];
        overlap[7] = folded[1];
        overlap[8] = folded[2];
        memcpy(spectrum, out, sizeof(out));
    }
}

void mp3_l3_imdct_granule(float* spectrum, float* overlap, int block_type, int n_long_subbands) {
    const mp3_kernels* kern = mp3_kernels_best();
    // The leading long subbands take window row 0 whatever the block type, which is what the long
    // part of a mixed block needs.
    kern->imdct36(spectrum, overlap, mp3_imdct_window[0], n_long_subbands);
    spectrum += 18 * n_long_subbands;
    overlap += 9 * n_long_subbands;
    const int rest = 32 - n_long_subbands;
    // A start block (type 1) also uses row 0: tails are stored unwindowed, so the falling half is
    // applied by the next granule according to its own type.
    if (block_type == 2)
        imdct_short(spectrum, overlap, rest);
    else
        kern->imdct36(spectrum, overlap, mp3_imdct_window[block_type == 3 ? 1 : 0], rest);
}

void mp3_l3_frequency_inversion(float* spectrum) {
    // After the IMDCT, i is the time slot, so this negates odd slots of odd subbands. It must run
    // between the IMDCT and the synthesis.
    for (int sb = 1; sb < 32; sb += 2)
        for (int i = 1; i < 18; i += 2) spectrum[18 * sb + i] = -spectrum[18 * sb + i];
}

// ---------------------------------------------------------------------------
// Synthesis.

void mp3_dct32(const float* x, float* out) { dct_n<32>(x, out); }

void mp3_dct2(float* spectrum, int slots) {
    // spectrum holds 32 subbands of 18 slots; each slot's 32 values (stride
    // 18) are replaced by their DCT-II.
    for (int t = 0; t < slots; t++) {
        float x[32], X[32];
        for (int sb = 0; sb < 32; sb++) x[sb] = spectrum[18 * sb + t];
        dct_n<32>(x, X);
        for (int sb = 0; sb < 32; sb++) spectrum[18 * sb + t] = X[sb];
    }
}

int16_t mp3_pcm_from_float(float x) {
    // Limiting first keeps the int conversion in range. The vector kernels clamp at the same two
    // values, so a change here must be repeated there.
    if (x >= 32766.5f) return 32767;
    if (x <= -32767.5f) return -32768;
    int s = int(x + 0.5f);
    if (s < 0) s -= 1;
    return int16_t(s);
}

void mp3_f32_to_s16(const float* in, int16_t* out, int count) {
    for (int i = 0; i < count; i++) out[i] = mp3_pcm_from_float(in[i] * 32768.0f);
}

// Windowed sums for the two slots whose rows are rows[0] and rows[1] (the
// 15 rows before them hold earlier slots); writes 32 samples per slot.
void mp3_synth_two_slots(const float* rows, int16_t* pcm, int channels) {
    for (int slot = 0; slot < 2; slot++) {
        const float* r = rows + 64 * slot;
        float acc[32];
        for (int j = 0; j < 32; j++) acc[j] = 0.0f;
        for (int i = 0; i < 8; i++) {
            // The sum uses the first half of rows 0, -2, ... -14 and the second half of rows -1,
            // -3, ... -15, relative to the current slot. For slot 0 that reaches 960 floats before
            // rows.
            const float* a = r - 64 * (2 * i);
            const float* b = r - 64 * (2 * i + 1) + 32;
            const float* d0 = mp3_synth_window + 64 * i;
            const float* d1 = d0 + 32;
            // The two products are added to each other before they join acc; the vector forms
            // group them the same way.
            for (int j = 0; j < 32; j++) acc[j] += d0[j] * a[j] + d1[j] * b[j];
        }
        int16_t* o = pcm + 32 * slot * channels;
        for (int j = 0; j < 32; j++) o[j * channels] = mp3_pcm_from_float(acc[j]);
    }
}

namespace {

void synth_rows_plain(const float* spec, float (*rows)[64]) {
    for (int t = 0; t < 18; t++) {
        float x[32], X[32];
        for (int sb = 0; sb < 32; sb++) x[sb] = spec[18 * sb + t];
        dct_n<32>(x, X);
        mp3_synth_row(X, rows[t]);
    }
}

constexpr mp3_kernels kPlainKernels = {"plain", mp3_l3_imdct36, synth_rows_plain, mp3_synth_two_slots};

}  // namespace

const mp3_kernels* mp3_kernels_plain() { return &kPlainKernels; }

const mp3_kernels* mp3_kernels_best() {
    static const mp3_kernels* const best = [] {
        if (const mp3_kernels* k = mp3_kernels_avx2()) return k;
        if (const mp3_kernels* k = mp3_kernels_sse2()) return k;
        return mp3_kernels_plain();
    }();
    return best;
}

void mp3_synth_granule(mp3_frame_decoder* dec, mp3_frame_scratch* s, int16_t* pcm, int channels) {
    const mp3_kernels* kern = mp3_kernels_best();
    for (int ch = 0; ch < channels; ch++) {
        float(*rows)[64] = s->work[ch];
        // The 15 saved rows plus 18 new ones fill all 33 rows of work, so anything left there from
        // reordering is lost.
        memcpy(rows, dec->synth_history[ch], sizeof(dec->synth_history[ch]));
        kern->synth_rows(s->spectrum[ch], rows + 15);
        // Nine calls of two slots write 9 * 64 = 576 samples per channel; the offset ch with the
        // stride channels interleaves them.
        for (int k = 0; k < 9; k++) kern->synth_two_slots(rows[15 + 2 * k], pcm + ch + 64 * k * channels, channels);
        // Rows 18..32 are the last 15 slots, which the next granule's first slots look back on.
        memcpy(dec->synth_history[ch], rows[18], sizeof(dec->synth_history[ch]));
    }
}
