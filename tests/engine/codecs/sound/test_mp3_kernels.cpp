// The vector forms of the Layer III kernels against the plain form: the
// same input must give the same bits (each lane repeats the plain
// arithmetic in its order).  Forms the processor lacks are skipped.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/codecs/sound/mp3_kernels.h"
#include "engine/codecs/sound/mp3_tables.h"

namespace {

std::vector<const mp3_kernels*> vector_forms() {
    std::vector<const mp3_kernels*> v;
    for (const mp3_kernels* k : {mp3_kernels_sse2(), mp3_kernels_avx2()})
        if (k) v.push_back(k);
    return v;
}

TEST(Mp3Kernels, VectorFormsGiveThePlainBits) {
    const std::vector<const mp3_kernels*> forms = vector_forms();
    if (forms.empty()) GTEST_SKIP() << "no vector forms on this processor";
    const mp3_kernels* plain = mp3_kernels_plain();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uni(-1.0f, 1.0f);

    for (const mp3_kernels* k : forms) {
        SCOPED_TRACE(k->name);
        for (int round = 0; round < 20; round++) {
            // IMDCT over a granule (or its upper part, from an odd subband)
            // with some silent subbands, both windows.
            float spec[576], overlap[288];
            for (float& v : spec) v = uni(rng) * 3000.0f;
            for (float& v : overlap) v = uni(rng) * 3000.0f;
            for (int sb = round % 5; sb < 32; sb += 5) std::memset(spec + 18 * sb, 0, 18 * sizeof(float));
            float spec_p[576], overlap_p[288];
            std::memcpy(spec_p, spec, sizeof(spec));
            std::memcpy(overlap_p, overlap, sizeof(overlap));
            const float* window = mp3_imdct_window[round & 1];
            const int subbands = 32 - round % 3;
            plain->imdct36(spec_p, overlap_p, window, subbands);
            k->imdct36(spec, overlap, window, subbands);
            EXPECT_EQ(std::memcmp(spec, spec_p, sizeof(spec)), 0);
            EXPECT_EQ(std::memcmp(overlap, overlap_p, sizeof(overlap)), 0);

            // DCT of the 18 slots into synthesis rows.
            float rows[33][64], rows_p[33][64];
            for (float& v : spec) v = uni(rng) * 2000.0f;
            std::memset(rows, 0, sizeof(rows));
            std::memset(rows_p, 0, sizeof(rows_p));
            plain->synth_rows(spec, rows_p + 15);
            k->synth_rows(spec, rows + 15);
            EXPECT_EQ(std::memcmp(rows, rows_p, sizeof(rows)), 0);

            // Windowed sums into PCM, mono and interleaved stereo, with
            // levels that overdrive the 16-bit range in some rounds.
            const float level = round % 4 == 3 ? 40000.0f : 3000.0f;
            for (auto& row : rows)
                for (float& v : row) v = uni(rng) * level;
            for (int channels = 1; channels <= 2; channels++) {
                int16_t pcm[128] = {}, pcm_p[128] = {};
                plain->synth_two_slots(rows[15 + round % 17], pcm_p, channels);
                k->synth_two_slots(rows[15 + round % 17], pcm, channels);
                EXPECT_EQ(std::memcmp(pcm, pcm_p, sizeof(pcm)), 0) << channels;
            }
        }
    }
}

TEST(Mp3Kernels, VectorRoundingMatchesAtTheEdges) {
    // Rows that put chosen sums on the first slot's outputs: only the first
    // half of its own row is non-zero, so output j is row[j] x D[j], set on
    // the rounding and clamping edges.
    const std::vector<const mp3_kernels*> forms = vector_forms();
    if (forms.empty()) GTEST_SKIP() << "no vector forms on this processor";
    const float edges[] = {0.5f, 0.4999f, -0.5f, -0.6f, -1.0f, -1.5f, 1.5f, 2.5f, 32766.49f, 32766.5f,
                           32767.0f, 40000.0f, -32767.49f, -32767.5f, -32768.0f, -40000.0f};
    static float rows[17][64];  // 15 earlier slots, then the two slots
    std::memset(rows, 0, sizeof(rows));
    for (int j = 0; j < 32; j++) {
        const float d = mp3_synth_window[j];
        rows[15][j] = d != 0.0f ? edges[j % 16] / d : 0.0f;
    }
    int16_t want[64];
    mp3_kernels_plain()->synth_two_slots(rows[15], want, 1);
    for (const mp3_kernels* k : forms) {
        int16_t got[64];
        k->synth_two_slots(rows[15], got, 1);
        for (int j = 0; j < 64; j++) EXPECT_EQ(got[j], want[j]) << k->name << " output " << j;
    }
}

}  // namespace
