// Helpers shared by the generator module types.
#include "synth/modules/generators/tembra_gen.h"

#include <cmath>

// Converts pitches to frequency words and phase steps, finds the pitch index that matches a sample
// rate, and moves the 32-step drawn waveform between memory, its chunk and curve events. The pitch
// functions read one octave of 768 table entries and shift it to reach the others; their frequency
// word is what tembra_gen_step takes, giving 2^21 of phase for one cycle.
const int8_t drawn_default_waveform[32] = {
    0, -100, -90, 0, 90, -119, -20, 45, 2, -20, 111, -23, 2, -98, 60, 32,
    100, 50, 0, -50, 65, 98, 50, 32, -90, -120, 100, 90, 59, 21, 0, 54,
};

uint32_t tembra_gen_freq(int32_t pitch) {
    // Division truncates toward zero, so pitches -3..-1 already give q = 0 and belong here.
    if (pitch >= -3) {
        int32_t q = pitch / 4;
        int32_t shift = pitch / 3072;
        if (shift >= 32) return 0;
        return pitch_freq_table[q - 768 * shift] >> shift;
    }
    if (pitch >= -30723) {
        // 30720 is 40 octaves of 768, which keeps i positive: pitch -4 gives i = 30719, entry 767
        // shifted left by 1.
        int32_t i = pitch / 4 + 30720;
        return pitch_freq_table[i % 768] << (40 - i / 768);
    }
    return pitch_freq_table[0] << 10;
}

uint32_t tembra_gen_step(uint32_t freq, int rate) {
    return uint32_t((uint64_t(freq) * 65536) / uint64_t(rate > 0 ? rate : 1)) & ~3u;
}


// ------------------------------------------------------ drawn waveform

#include <algorithm>
#include <cstring>

#include "synth/net/tembra.h"

bool tembra_gen_load_drawn(int slot, tembra_net* net, int8_t* drawn) {
    uint32_t size = 0;
    const void* c = tembra_get_chunk(slot, 0, net);
    if (!c || tembra_get_chunk_info(slot, 0, net, &size, nullptr, nullptr) != 0) return false;
    // A chunk shorter than 32 bytes leaves the remaining steps as they were.
    std::memcpy(drawn, c, std::min<size_t>(size, 32));
    return true;
}

void tembra_gen_save_drawn(int slot, tembra_net* net, const int8_t* drawn) {
    if (!tembra_get_chunk(slot, 0, net)) tembra_new_chunk(slot, 0, 32, 0, 44100, net);
    uint32_t size = 0;
    if (tembra_get_chunk_info(slot, 0, net, &size, nullptr, nullptr) != 0) return;
    void* c = size >= 32 ? tembra_get_chunk(slot, 0, net) : tembra_resize_chunk_data(slot, 0, 32, net);
    if (c) std::memcpy(c, drawn, 32);
}

intptr_t tembra_gen_drawn_curve(const tembra_event* e, int8_t* drawn, uint8_t* changed) {
    if (e->id != 0 || !e->ptr) return 0;
    const bool write = e->command == TEMBRA_CMD_WRITE_CURVE;
    int n = e->offset;
    if (n <= 0 || n > 31) n = 32;
    float* p = static_cast<float*>(e->ptr);
    for (int i = 0; i < n; i++) {
        if (!write) {
            p[i] = float(drawn[i]) * (1.0f / 127.0f);
            continue;
        }
        float v = p[i] * 127.0f;
        // NaN, the one value unequal to itself, becomes 0.
        drawn[i] = v == v ? int8_t(std::clamp(v, -128.0f, 127.0f)) : 0;
    }
    if (write) *changed = 1;
    return n;
}

int32_t tembra_gen_base_index(int64_t rate) {
    int32_t best = 0;
    int64_t best_diff = INT64_MAX;
    for (int32_t i = 0; i < 7680; i++) {
        int64_t diff = int64_t(pitch_freq_table[i % 768] >> (i / 768)) - rate;
        if (diff < 0) diff = -diff;
        // Words fall as i rises, so once the difference grows it can't shrink again.
        if (diff > best_diff) break;
        best = i;
        best_diff = diff;
    }
    return best;
}
