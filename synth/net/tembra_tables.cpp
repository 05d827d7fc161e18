// Shared read-only tables, window functions and the FFT.
#include "synth/net/tembra_tables.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"

namespace {

constexpr float k_two_pi_f = 6.2831855f;

std::atomic<uint8_t*> g_noise{nullptr};
std::atomic<int16_t*> g_waves{nullptr};
// Each sine table is a block of a 32-bit key followed by the samples.
std::atomic<uint8_t*> g_sines[TEMBRA_SINE_TABLES];

// Publishes a privately built table when the slot is still empty; returns
// what the slot holds afterwards (freeing ours when another thread won).
template <class T>
T* publish(std::atomic<T*>& slot, T* mine) {
    T* expected = nullptr;
    if (slot.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) return mine;
    tmem_free(mine);
    return expected;
}

uint32_t read_key(const uint8_t* block) {
    uint32_t k;
    std::memcpy(&k, block, 4);
    return k;
}

uint8_t* build_sine(uint32_t key, int bytes, int is_signed, int log2_len, int amplitude) {
    uint32_t n = 1u << log2_len;
    auto* block = static_cast<uint8_t*>(tmem_new(4 + n * uint32_t(bytes), "tembra_get_sine_table"));
    if (!block) return nullptr;
    std::memcpy(block, &key, 4);
    float step = (1.0f / float(n)) * k_two_pi_f;
    float half = float(amplitude) * 0.5f;
    for (uint32_t i = 0; i < n; i++) {
        float x = std::sin(step * float(i));
        float v = is_signed ? x * float(amplitude) : x * half + half;
        int32_t s = int32_t(v);
        if (bytes == 1)
            block[4 + i] = uint8_t(s);
        else {
            uint16_t w = uint16_t(s);
            std::memcpy(block + 4 + 2 * i, &w, 2);
        }
    }
    return block;
}

int16_t wave_sample(int w, int i) {
    auto triangle = [](int k) { return k <= 64 ? 64 * k : k <= 192 ? 8192 - 64 * k : 64 * k - 16384; };
    auto saw = [](int k) { return 32 * ((k + 128) % 256) - 4096; };
    auto cube = [](int t) { return t * ((t * t) / 4096) / 4096; };
    auto sine = [](int k) {
        if (k >= 128) return -int(4096.0 * std::sin(std::numbers::pi * double(float((k - 128) * 0.0078125))));
        return int(4096.0 * std::sin(std::numbers::pi * double(float(k * 0.0078125))));
    };
    switch (w) {
    case TEMBRA_WAVE_TRIANGLE: return int16_t(triangle(i));
    case TEMBRA_WAVE_TRIANGLE3: return int16_t(cube(triangle(i)));
    case TEMBRA_WAVE_SAW: return int16_t(saw(i));
    case TEMBRA_WAVE_SAW3: return int16_t(cube(saw(i)));
    case TEMBRA_WAVE_SQUARE: return int16_t(i < 128 ? 4096 : -4096);
    case TEMBRA_WAVE_SIN: return int16_t(sine(i));
    case TEMBRA_WAVE_HSIN: return int16_t(i < 128 ? sine(i) : 0);
    case TEMBRA_WAVE_ASIN: return int16_t(std::abs(sine(i)));
    case TEMBRA_WAVE_SIN3: {
        int k = i & 127;
        float f = float(std::sin(std::numbers::pi * double(float(k * 0.0078125))));
        int v = int(((f * f) * 4096.0f) * f);
        return int16_t(i < 128 ? v : -v);
    }
    default: return 0;
    }
}

template <class T>
void fft(int inverse, T* im, T* re, int n, T first_wpi) {
    if (n < 2) return;
    for (int i = 1, j = 0; i < n - 1; i++) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    const T pi = T(std::numbers::pi);
    for (int h = 1; h < n; h <<= 1) {
        T wpr, wpi;
        if (h == 1) {
            wpr = T(-2);
            wpi = inverse ? -first_wpi : first_wpi;
        } else {
            T theta = (inverse ? pi : -pi) / T(h);
            T s = std::sin(theta / T(2));
            wpr = T(-2) * s * s;
            wpi = std::sin(theta);
        }
        // The twiddles follow the recurrence in j; they are formed in runs
        // of up to 64 so that each run sweeps the blocks in memory order
        // (every butterfly of a stage is independent of the others).
        T wr = 1, wi = 0;
        for (int j0 = 0; j0 < h; j0 += 64) {
            const int count = std::min(64, h - j0);
            T twr[64], twi[64];
            for (int j = 0; j < count; j++) {
                twr[j] = wr;
                twi[j] = wi;
                T t = wr;
                wr = wr + (wr * wpr - wi * wpi);
                wi = wi + (wi * wpr + t * wpi);
            }
            for (int k = j0; k < n; k += 2 * h) {
                T* ar = re + k;
                T* ai = im + k;
                T* br = re + k + h;
                T* bi = im + k + h;
                for (int j = 0; j < count; j++) {
                    T tr = twr[j] * br[j] - twi[j] * bi[j];
                    T ti = twr[j] * bi[j] + twi[j] * br[j];
                    br[j] = ar[j] - tr;
                    bi[j] = ai[j] - ti;
                    ar[j] += tr;
                    ai[j] += ti;
                }
            }
        }
    }
    if (inverse) {
        T scale = T(1) / T(n);
        for (int i = 0; i < n; i++) {
            re[i] = re[i] * scale;
            im[i] = -im[i] * scale;
        }
    }
}

}  // namespace

const uint8_t* tembra_get_noise_table() {
    if (uint8_t* t = g_noise.load(std::memory_order_acquire)) return t;
    auto* t = static_cast<uint8_t*>(tmem_new(32768, "tembra_get_noise_table"));
    if (!t) return nullptr;
    uint32_t seed = 12345;
    for (int i = 0; i < 32768; i++) t[i] = uint8_t(pseudo_random(&seed));
    return publish(g_noise, t);
}

const void* tembra_get_sine_table(int bytes, int is_signed, int log2_len, int amplitude) {
    if (bytes < 1 || bytes > 2 || log2_len < 1 || log2_len > 20 || amplitude < 0 || amplitude > 0xFFFFFF)
        return nullptr;
    uint32_t key = uint32_t(bytes - 1) | (uint32_t(is_signed ? 1 : 0) << 2) | (uint32_t(log2_len - 1) << 3) |
                   (uint32_t(amplitude) << 8);
    uint8_t* built = nullptr;
    for (;;) {
        int empty = -1;
        for (int i = 0; i < TEMBRA_SINE_TABLES; i++) {
            uint8_t* t = g_sines[i].load(std::memory_order_acquire);
            if (t && read_key(t) == key) {
                tmem_free(built);
                return t + 4;
            }
            if (!t && empty < 0) empty = i;
        }
        if (empty < 0) {
            tmem_free(built);
            tlog_printf("tembra_get_sine_table() error: too many tables\n");
            return nullptr;
        }
        if (!built) built = build_sine(key, bytes, is_signed, log2_len, amplitude);
        if (!built) return nullptr;
        uint8_t* expected = nullptr;
        if (g_sines[empty].compare_exchange_strong(expected, built, std::memory_order_acq_rel)) return built + 4;
        // Another thread took the slot: look again (it may hold this key).
    }
}

const int16_t* tembra_get_base_wavetable() {
    if (int16_t* t = g_waves.load(std::memory_order_acquire)) return t;
    auto* t = static_cast<int16_t*>(tmem_new(TEMBRA_WAVE_COUNT * TEMBRA_WAVE_LEN * 2, "tembra_get_base_wavetable"));
    if (!t) return nullptr;
    for (int w = 0; w < TEMBRA_WAVE_COUNT; w++)
        for (int i = 0; i < TEMBRA_WAVE_LEN; i++) t[w * TEMBRA_WAVE_LEN + i] = wave_sample(w, i);
    return publish(g_waves, t);
}

int tembra_free_tables() {
    tmem_free(g_noise.exchange(nullptr));
    tmem_free(g_waves.exchange(nullptr));
    for (auto& s : g_sines) tmem_free(s.exchange(nullptr));
    return 0;
}

int tembra_global_deinit() {
    // The block-ID lookup table of the project files joins this when the
    // project engine lands.
    return tembra_free_tables();
}

float tembra_window_table(float* w, int n, int type) {
    if (!w || n <= 0) return 0.0f;
    const double pi = std::numbers::pi;
    double m = n > 1 ? n - 1 : 1;
    for (int i = 0; i < n; i++) {
        switch (type) {
        case 1: w[i] = i < n / 2 ? 2.0f * float(i) / float(n) : 2.0f * (1.0f - float(i) / float(n)); break;
        case 2: w[i] = float(std::sin(float(pi * i / m))); break;
        case 3: {
            float s = float(std::sin(float(pi * i / m)));
            w[i] = s * s;
            break;
        }
        case 4:
            w[i] = float(0.42 - 0.5 * std::cos(float(2 * pi * i / m)) + 0.08 * std::cos(float(4 * pi * i / m)));
            break;
        case 5: {
            double x = 2 * pi * i / m;
            w[i] = float(0.355768 - 0.487396 * std::cos(float(x)) + 0.144232 * std::cos(float(2 * x)) -
                         0.012604 * std::cos(float(3 * x)));
            break;
        }
        default: break;
        }
    }
    float sum = 0;
    for (int i = 0; i < n; i++) sum += w[i];
    return float(n) / sum;
}

void tembra_do_fft(int inverse, float* im, float* re, int n) { fft<float>(inverse, im, re, n, 8.742278e-08f); }

void tembra_do_fft_double(int inverse, double* im, double* re, int n) {
    fft<double>(inverse, im, re, n, 1.2246467991473532e-16);
}
