// The ADSR envelope shared by the FMX operators and the ADSR module.
#include "synth/modules/common/tembra_env.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

inline int32_t sq15(int64_t y) { return int32_t((y * y) >> 15); }

}  // namespace

tembra_ramp_coefs tembra_smooth_pair(int rate) {
    double e = 32768.0 * std::exp(-2.0 * std::numbers::pi * 100.0 / double(rate > 0 ? rate : 44100));
    int32_t c = int32_t(e);
    tembra_ramp_coefs p;
    p.current_w = c > 0x7FFF ? 0x7FFF : c;
    p.target_w = c > 0x7FFF ? 1 : 0x8000 - c;
    return p;
}

void tembra_smooth_step(tembra_smoother* s, int32_t target, const tembra_ramp_coefs& p) {
    const int64_t sum = int64_t(target) * p.target_w + int64_t(p.current_w) * s->value + s->rem;
    s->value = int32_t(sum / 32768);
    s->rem = int32_t(sum & 32767);
}

int32_t tembra_env_curve(int32_t v, int c) {
    switch (c) {
    case 1: return sq15(v);
    case 2: return sq15(sq15(v));
    case 3: return 32768 - sq15(v - 32768);
    case 4: return 32768 - sq15(sq15(v - 32768));
    case 5: {
        const float pi = std::numbers::pi_v<float>;
        return int32_t((std::sin(float(v) * pi / 32768.0f - pi / 2.0f) + 1.0f) * 16384.0f);
    }
    case 6: return v != 0 ? 32768 : 0;
    case 7: return std::min(v * 32, 32768);
    case 8: return v & ~0x3FFF;
    case 9: return v & ~0x1FFF;
    case 10: return v & ~0xFFF;
    case 11: return v & ~0x7FF;
    default: return v;
    }
}

void tembra_envelope_init(tembra_envelope* e, int clear, int rate) {
    if ((clear & 0xFF) == 0) *e = tembra_envelope{};
    e->r.first_value = 32768;
    e->r.first_len = 100;
    e->decay_ms = 100;
    e->sustain = 16384;
    e->release_ms = 100;
    e->r.smooth = 2;
    e->sustain_mode = 1;
    e->times_changed = 1;
    e->rate = rate;
    e->smooth = tembra_smooth_pair(rate);
    e->r.value = e->r.first_value;
    e->r.counter = 0;
}

void tembra_envelope_set_rate(tembra_envelope* e, int rate) {
    if (e->rate == rate) return;
    e->rate = rate;
    e->times_changed = 1;
    e->smooth = tembra_smooth_pair(rate);
}

void tembra_envelope_set_times(tembra_envelope* e, int32_t attack, int32_t decay, int32_t release) {
    if (e->r.first_len == attack && e->decay_ms == decay && e->release_ms == release) return;
    e->r.first_len = attack;
    e->decay_ms = decay;
    e->release_ms = release;
    e->times_changed = 1;
}

void tembra_envelope_release(tembra_envelope* e) { e->r.trigger[0] = 0; }

void tembra_envelope_idle(tembra_envelope* e) {
    e->r.counter = 0;
    e->r.value = e->r.first_value;
    e->r.stage = 0;
    e->r.trigger[1] = 0;
    e->r.start_level = 0;
    e->r.level = 0;
}

namespace {

int32_t stage_step(int rate, int32_t ms) {
    const int64_t frames = int64_t(rate) * std::max(ms, 0) / 1000;
    if (frames == 0) return TEMBRA_STAGE_FULL;
    return int32_t(std::max<int64_t>(TEMBRA_STAGE_FULL / frames, 1));
}

}  // namespace

int tembra_envelope_render(tembra_envelope* e, int16_t* out, int n, int* frames) {
    tembra_env_state& r = e->r;
    uint8_t& gate = r.trigger[0];
    uint8_t& running = r.trigger[1];
    int32_t& ad_pos = r.start_pos;
    int32_t& rel_pos = r.stage_end;
    if (!running) {
        *frames = 0;
        return 0;
    }
    if (e->times_changed) {
        e->times_changed = 0;
        e->attack_step = stage_step(e->rate, r.first_len);
        e->decay_step = stage_step(e->rate, e->decay_ms);
        e->release_step = stage_step(e->rate, e->release_ms);
    }
    if (!gate && !e->pedal) r.stage |= 2;
    int i = 0;
    for (; i < n; i++) {
        if (r.stage & 2) {
            rel_pos -= e->release_step;
            if (rel_pos < 0) {
                rel_pos = 0;
                r.level = 0;
                running = 0;
                if (e->sustain_mode == 2 && (gate || e->pedal)) {
                    rel_pos = TEMBRA_STAGE_FULL;
                    r.value = r.first_value;
                    ad_pos = 0;
                    running = 1;
                    r.start_level = 0;
                    r.counter = 0;
                    r.stage = 0;
                    if (r.first_len == 0) {
                        r.stage = 1;
                        ad_pos = TEMBRA_STAGE_FULL;
                    }
                } else {
                    r.stage = 0;
                    r.counter = 0;
                    r.value = r.first_value;
                    break;
                }
            }
        }
        int32_t v;
        if (!(r.stage & 1)) {
            ad_pos += e->attack_step;
            if (ad_pos > TEMBRA_STAGE_FULL - 1 || ad_pos < 0) {
                ad_pos = TEMBRA_STAGE_FULL;
                r.stage |= 1;
                v = 32768;
            } else {
                v = tembra_env_curve(ad_pos >> 15, r.first_curve);
            }
        } else {
            ad_pos -= e->decay_step;
            if (ad_pos < 0) {
                ad_pos = 0;
                v = 0;
                if (e->sustain_mode != 1) r.stage |= 2;
            } else {
                v = ad_pos >> 15;
            }
            v = tembra_env_curve(v, e->decay_curve);
            v = e->sustain + int32_t((int64_t(32768 - e->sustain) * v) >> 15);
        }
        const int32_t rv = tembra_env_curve(rel_pos >> 15, e->release_curve);
        out[i] = int16_t((int64_t(rv) * v) >> 18);
    }
    const int produced = i;
    if (r.start_level != 0) {
        int64_t tail = r.start_level;
        for (int j = 0; j < produced; j++) {
            tail -= 2 * int64_t(e->attack_step);
            if (tail < 0) {
                tail = 0;
                break;
            }
            out[j] = int16_t(out[j] + (tail >> 18));
        }
        r.start_level = int32_t(tail);
    }
    r.level = (running && produced == n && n > 0) ? out[n - 1] : 0;
    int result = 1;
    const int32_t l = std::min(r.first_value, 0x3FFFF);
    if (r.smooth != 0 && l != r.value) {
        tembra_smoother s{r.value, r.counter};
        for (int j = 0; j < produced; j++) {
            tembra_smooth_step(&s, l, e->smooth);
            out[j] = int16_t(int64_t(out[j]) * s.value / 32768);
        }
        r.value = s.value;
        r.counter = s.rem;
    } else if (l == 0) {
        std::fill_n(out, produced, int16_t(0));
        result = 2;
    } else if (l < 32768) {
        for (int j = 0; j < produced; j++) out[j] = int16_t(int64_t(out[j]) * l / 32768);
    } else if (l > 32768) {
        for (int j = 0; j < produced; j++) out[j] = int16_t(int64_t(out[j]) * (l >> 3) / 4096);
    }
    *frames = produced;
    std::fill(out + produced, out + n, int16_t(0));
    return result;
}
