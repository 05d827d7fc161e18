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

// Null until first use. A pointer is stored only once its table is complete, and readers load it
// with acquire order, so they see finished samples without a lock.
std::atomic<uint8_t*> g_noise{nullptr};
std::atomic<int16_t*> g_waves{nullptr};
// Each sine table is a block of a 32-bit key followed by the samples.
std::atomic<uint8_t*> g_sines[TEMBRA_SINE_TABLES];

// Publishes a privately built table when the slot is still empty; returns
// what the slot holds afterwards (freeing ours when another thread won).
template <class T>
T* publish(std::atomic<T*>& slot, T* mine) {
    // Takes ownership of mine. On failure the exchange puts the winner's pointer in expected, so
    // both threads return the same table and the loser's copy is freed. This relies on the
    // builders of a slot producing identical contents.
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
    // The samples start 4 bytes into the block, after the key. Callers get the address of the
    // samples, so that pointer must not be passed to tmem_free.
    uint32_t n = 1u << log2_len;
    auto* block = static_cast<uint8_t*>(tmem_new(4 + n * uint32_t(bytes), "tembra_get_sine_table"));
    if (!block) return nullptr;
    std::memcpy(block, &key, 4);
    float step = (1.0f / float(n)) * k_two_pi_f;
    float half = float(amplitude) * 0.5f;
    for (uint32_t i = 0; i < n; i++) {
        float x = std::sin(step * float(i));
        // Signed tables swing around 0, unsigned ones around half the amplitude: amplitude 255
        // starts at 127 (127.5 truncated) and spans 0 to 255. The amplitude is not checked against
        // the sample width, and the casts below keep just the low bits.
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

// One sample of a base waveform, where 4096 stands for 1.0 and i runs over 0..255. Integer
// division truncates toward zero in the helpers, which keeps positive and negative halves
// symmetric.
int16_t wave_sample(int w, int i) {
    // The triangle starts at 0, peaks at 4096 for k = 64 and bottoms at -4096 for k = 192. The saw
    // is shifted by half a period so that it also starts at 0: it climbs to 4064 at k = 127 and
    // drops to -4096 at 128.
    auto triangle = [](int k) { return k <= 64 ? 64 * k : k <= 192 ? 8192 - 64 * k : 64 * k - 16384; };
    auto saw = [](int k) { return 32 * ((k + 128) % 256) - 4096; };
    // The cube divides by 4096 after each product to stay in the same format and within int: 2048
    // (0.5) gives 2048 x 1024 / 4096 = 512 (0.125).
    auto cube = [](int t) { return t * ((t * t) / 4096) / 4096; };
    auto sine = [](int k) {
        // The second half is the negated first half rather than a sine beyond pi, so the two
        // halves match exactly in magnitude.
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
        // Folds the index into one half period and restores the sign at the end. The cube is taken
        // in float, unlike the integer cube of the triangle and saw variants.
        int k = i & 127;
        float f = float(std::sin(std::numbers::pi * double(float(k * 0.0078125))));
        int v = int(((f * f) * 4096.0f) * f);
        return int16_t(i < 128 ? v : -v);
    }
    default: return 0;
    }
}

// Radix-2 transform in place: bit-reversal reordering, then log2(n) butterfly stages. The
// imaginary array comes before the real one in the arguments; swapping them still compiles. A
// length below 2 returns with the data unchanged, and n must be a power of two for the reordering
// to be right.
template <class T>
void fft(int inverse, T* im, T* re, int n, T first_wpi) {
    if (n < 2) return;
    // j counts along with i but with its bits reversed, the carry moving from the top bit down.
    // For n = 8, i = 1, 2, 3 give j = 4, 2, 6. Swapping only when i < j exchanges each pair once;
    // a second swap would undo the first. Indices 0 and n - 1 are their own reversals and need no
    // visit.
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
    // h is half the block size of a stage: for n = 8 the stages use h = 1, 2 and 4, each joining
    // pairs of finished blocks of h values.
    for (int h = 1; h < n; h <<= 1) {
        T wpr, wpi;
        if (h == 1) {
            wpr = T(-2);
            wpi = inverse ? -first_wpi : first_wpi;
        } else {
            // The forward transform turns by -pi / h per step, the inverse by +pi / h. wpr is
            // cos(theta) - 1 written as -2 sin^2(theta / 2), which avoids the precision lost when
            // subtracting nearly equal numbers at small angles.
            T theta = (inverse ? pi : -pi) / T(h);
            T s = std::sin(theta / T(2));
            wpr = T(-2) * s * s;
            wpi = std::sin(theta);
        }
        // The twiddles follow the recurrence in j; they are formed in runs
        // of up to 64 so that each run sweeps the blocks in memory order
        // (every butterfly of a stage is independent of the others).
        T wr = 1, wi = 0;
        // wr and wi run on from one group of 64 to the next and restart at 1 and 0 only with a new
        // stage. With h = 128 the groups start at j0 = 0 and 64, and the second picks up the
        // twiddle for j = 64.
        for (int j0 = 0; j0 < h; j0 += 64) {
            const int count = std::min(64, h - j0);
            T twr[64], twi[64];
            for (int j = 0; j < count; j++) {
                twr[j] = wr;
                twi[j] = wi;
                // The old real part is saved because the imaginary update needs it after wr has
                // been overwritten.
                T t = wr;
                wr = wr + (wr * wpr - wi * wpi);
                wi = wi + (wi * wpr + t * wpi);
            }
            // Visits the same range of j in each block of 2h values, hence the start at j0 and the
            // stride of 2h.
            for (int k = j0; k < n; k += 2 * h) {
                T* ar = re + k;
                T* ai = im + k;
                T* br = re + k + h;
                T* bi = im + k + h;
                for (int j = 0; j < count; j++) {
                    // The twiddled lower half is held in tr and ti, and b is written before a,
                    // since both results need the old a.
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
    // Besides scaling, the imaginary part changes sign, so a forward and an inverse pass return
    // the complex conjugate of the input. Real signals come back as they were, apart from
    // rounding; complex ones need their imaginary part negated again.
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
    // The fixed seed makes each build yield the same bytes, so threads racing here produce equal
    // tables and it does not matter whose copy is kept.
    uint32_t seed = 12345;
    for (int i = 0; i < 32768; i++) t[i] = uint8_t(pseudo_random(&seed));
    return publish(g_noise, t);
}

const void* tembra_get_sine_table(int bytes, int is_signed, int log2_len, int amplitude) {
    if (bytes < 1 || bytes > 2 || log2_len < 1 || log2_len > 20 || amplitude < 0 || amplitude > 0xFFFFFF)
        return nullptr;
    // Packs all parameters into one word: width in bit 0, sign in bit 2, length from bit 3,
    // amplitude from bit 8. The range checks above keep the fields from overlapping; widening a
    // limit needs a new layout. Two bytes, signed, log2_len 9 and amplitude 32767 give 1 + 4 + 64
    // + (32767 << 8) = 0x7FFF45.
    uint32_t key = uint32_t(bytes - 1) | (uint32_t(is_signed ? 1 : 0) << 2) | (uint32_t(log2_len - 1) << 3) |
                   (uint32_t(amplitude) << 8);
    // Kept across passes of the loop, so a thread that loses a slot tries the next one with the
    // table it has already built.
    uint8_t* built = nullptr;
    for (;;) {
        int empty = -1;
        // The scan covers all the slots even after an empty one is seen, because a match may sit
        // further on. A table is built only when no slot holds the key.
        for (int i = 0; i < TEMBRA_SINE_TABLES; i++) {
            uint8_t* t = g_sines[i].load(std::memory_order_acquire);
            if (t && read_key(t) == key) {
                tmem_free(built);
                return t + 4;
            }
            if (!t && empty < 0) empty = i;
        }
        // Slots are not recycled: once 16 different keys are in use, any new combination fails
        // until tembra_free_tables() empties them. Callers have to handle null.
        if (empty < 0) {
            tmem_free(built);
            tlog_printf("tembra_get_sine_table() error: too many tables\n");
            return nullptr;
        }
        if (!built) built = build_sine(key, bytes, is_signed, log2_len, amplitude);
        if (!built) return nullptr;
        // A lost exchange means that another thread filled this slot, so the next pass finds the
        // wanted key, another empty slot or a full set. With no concurrent freeing, the loop
        // therefore ends.
        uint8_t* expected = nullptr;
        if (g_sines[empty].compare_exchange_strong(expected, built, std::memory_order_acq_rel)) return built + 4;
        // Another thread took the slot: look again (it may hold this key).
    }
}

const int16_t* tembra_get_base_wavetable() {
    if (int16_t* t = g_waves.load(std::memory_order_acquire)) return t;
    auto* t = static_cast<int16_t*>(tmem_new(TEMBRA_WAVE_COUNT * TEMBRA_WAVE_LEN * 2, "tembra_get_base_wavetable"));
    if (!t) return nullptr;
    // Waveform w starts at sample w x 256, so the enum value is the index into the table:
    // TEMBRA_WAVE_SAW (2) begins at 512. Reordering the enum reorders the data.
    for (int w = 0; w < TEMBRA_WAVE_COUNT; w++)
        for (int i = 0; i < TEMBRA_WAVE_LEN; i++) t[w * TEMBRA_WAVE_LEN + i] = wave_sample(w, i);
    return publish(g_waves, t);
}

// Each pointer is taken out of its slot before it is freed, so a repeated call does not free a
// block twice and a later getter builds a new table. Pointers handed out earlier become invalid,
// so nothing may still be reading the tables.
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
    // Types 2 to 5 divide by n - 1, which puts their last sample at the end of the curve. A length
    // of 1 uses 1 to avoid dividing by zero.
    double m = n > 1 ? n - 1 : 1;
    for (int i = 0; i < n; i++) {
        switch (type) {
        // The triangle divides by n instead, so it does not return to 0 at the end: n = 8 gives 0,
        // 0.25, 0.5, 0.75, 1, 0.75, 0.5, 0.25.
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
    // The result is the factor that makes up for the level the window takes away: the 8-point
    // triangle sums to 4 and returns 2. For an unknown type the sum is over the values the caller
    // left in w, so they must be initialised.
    float sum = 0;
    for (int i = 0; i < n; i++) sum += w[i];
    return float(n) / sum;
}

void tembra_do_fft(int inverse, float* im, float* re, int n) { fft<float>(inverse, im, re, n, 8.742278e-08f); }

void tembra_do_fft_double(int inverse, double* im, double* re, int n) {
    fft<double>(inverse, im, re, n, 1.2246467991473532e-16);
}

// Entries fall as the index rises, 64 of them to a semitone: entry 0 is 535232 and entry 64 is
// 505191, a ratio of 2^(-1/12). The last entry stays just above half the first, so the next octave
// down continues with entry 0 halved.
const uint32_t pitch_freq_table[768] = {
    535232, 534749, 534266, 533784, 533303, 532822, 532341, 531861,
    531381, 530902, 530423, 529944, 529466, 528988, 528511, 528034,
    527558, 527082, 526607, 526131, 525657, 525183, 524709, 524236,
    523763, 523290, 522818, 522346, 521875, 521404, 520934, 520464,
    519994, 519525, 519057, 518588, 518121, 517653, 517186, 516720,
    516253, 515788, 515322, 514858, 514393, 513929, 513465, 513002,
    512539, 512077, 511615, 511154, 510692, 510232, 509771, 509312,
    508852, 508393, 507934, 507476, 507018, 506561, 506104, 505647,
    505191, 504735, 504280, 503825, 503371, 502917, 502463, 502010,
    501557, 501104, 500652, 500201, 499749, 499298, 498848, 498398,
    497948, 497499, 497050, 496602, 496154, 495706, 495259, 494812,
    494366, 493920, 493474, 493029, 492585, 492140, 491696, 491253,
    490809, 490367, 489924, 489482, 489041, 488600, 488159, 487718,
    487278, 486839, 486400, 485961, 485522, 485084, 484647, 484210,
    483773, 483336, 482900, 482465, 482029, 481595, 481160, 480726,
    480292, 479859, 479426, 478994, 478562, 478130, 477699, 477268,
    476837, 476407, 475977, 475548, 475119, 474690, 474262, 473834,
    473407, 472979, 472553, 472126, 471701, 471275, 470850, 470425,
    470001, 469577, 469153, 468730, 468307, 467884, 467462, 467041,
    466619, 466198, 465778, 465358, 464938, 464518, 464099, 463681,
    463262, 462844, 462427, 462010, 461593, 461177, 460760, 460345,
    459930, 459515, 459100, 458686, 458272, 457859, 457446, 457033,
    456621, 456209, 455797, 455386, 454975, 454565, 454155, 453745,
    453336, 452927, 452518, 452110, 451702, 451294, 450887, 450481,
    450074, 449668, 449262, 448857, 448452, 448048, 447644, 447240,
    446836, 446433, 446030, 445628, 445226, 444824, 444423, 444022,
    443622, 443221, 442821, 442422, 442023, 441624, 441226, 440828,
    440430, 440033, 439636, 439239, 438843, 438447, 438051, 437656,
    437261, 436867, 436473, 436079, 435686, 435293, 434900, 434508,
    434116, 433724, 433333, 432942, 432551, 432161, 431771, 431382,
    430992, 430604, 430215, 429827, 429439, 429052, 428665, 428278,
    427892, 427506, 427120, 426735, 426350, 425965, 425581, 425197,
    424813, 424430, 424047, 423665, 423283, 422901, 422519, 422138,
    421757, 421377, 420997, 420617, 420237, 419858, 419479, 419101,
    418723, 418345, 417968, 417591, 417214, 416838, 416462, 416086,
    415711, 415336, 414961, 414586, 414212, 413839, 413465, 413092,
    412720, 412347, 411975, 411604, 411232, 410862, 410491, 410121,
    409751, 409381, 409012, 408643, 408274, 407906, 407538, 407170,
    406803, 406436, 406069, 405703, 405337, 404971, 404606, 404241,
    403876, 403512, 403148, 402784, 402421, 402058, 401695, 401333,
    400970, 400609, 400247, 399886, 399525, 399165, 398805, 398445,
    398086, 397727, 397368, 397009, 396651, 396293, 395936, 395579,
    395222, 394865, 394509, 394153, 393798, 393442, 393087, 392733,
    392378, 392024, 391671, 391317, 390964, 390612, 390259, 389907,
    389556, 389204, 388853, 388502, 388152, 387802, 387452, 387102,
    386753, 386404, 386056, 385707, 385359, 385012, 384664, 384317,
    383971, 383624, 383278, 382932, 382587, 382242, 381897, 381552,
    381208, 380864, 380521, 380177, 379834, 379492, 379149, 378807,
    378466, 378124, 377783, 377442, 377102, 376762, 376422, 376082,
    375743, 375404, 375065, 374727, 374389, 374051, 373714, 373377,
    373040, 372703, 372367, 372031, 371695, 371360, 371025, 370690,
    370356, 370022, 369688, 369355, 369021, 368688, 368356, 368023,
    367691, 367360, 367028, 366697, 366366, 366036, 365706, 365376,
    365046, 364717, 364388, 364059, 363731, 363403, 363075, 362747,
    362420, 362093, 361766, 361440, 361114, 360788, 360463, 360137,
    359813, 359488, 359164, 358840, 358516, 358193, 357869, 357547,
    357224, 356902, 356580, 356258, 355937, 355616, 355295, 354974,
    354654, 354334, 354014, 353695, 353376, 353057, 352739, 352420,
    352103, 351785, 351468, 351150, 350834, 350517, 350201, 349885,
    349569, 349254, 348939, 348624, 348310, 347995, 347682, 347368,
    347055, 346741, 346429, 346116, 345804, 345492, 345180, 344869,
    344558, 344247, 343936, 343626, 343316, 343006, 342697, 342388,
    342079, 341770, 341462, 341154, 340846, 340539, 340231, 339924,
    339618, 339311, 339005, 338700, 338394, 338089, 337784, 337479,
    337175, 336870, 336566, 336263, 335959, 335656, 335354, 335051,
    334749, 334447, 334145, 333844, 333542, 333242, 332941, 332641,
    332341, 332041, 331741, 331442, 331143, 330844, 330546, 330247,
    329950, 329652, 329355, 329057, 328761, 328464, 328168, 327872,
    327576, 327280, 326985, 326690, 326395, 326101, 325807, 325513,
    325219, 324926, 324633, 324340, 324047, 323755, 323463, 323171,
    322879, 322588, 322297, 322006, 321716, 321426, 321136, 320846,
    320557, 320267, 319978, 319690, 319401, 319113, 318825, 318538,
    318250, 317963, 317676, 317390, 317103, 316817, 316532, 316246,
    315961, 315676, 315391, 315106, 314822, 314538, 314254, 313971,
    313688, 313405, 313122, 312839, 312557, 312275, 311994, 311712,
    311431, 311150, 310869, 310589, 310309, 310029, 309749, 309470,
    309190, 308911, 308633, 308354, 308076, 307798, 307521, 307243,
    306966, 306689, 306412, 306136, 305860, 305584, 305308, 305033,
    304758, 304483, 304208, 303934, 303659, 303385, 303112, 302838,
    302565, 302292, 302019, 301747, 301475, 301203, 300931, 300660,
    300388, 300117, 299847, 299576, 299306, 299036, 298766, 298497,
    298227, 297958, 297689, 297421, 297153, 296884, 296617, 296349,
    296082, 295815, 295548, 295281, 295015, 294749, 294483, 294217,
    293952, 293686, 293421, 293157, 292892, 292628, 292364, 292100,
    291837, 291574, 291311, 291048, 290785, 290523, 290261, 289999,
    289737, 289476, 289215, 288954, 288693, 288433, 288173, 287913,
    287653, 287393, 287134, 286875, 286616, 286358, 286099, 285841,
    285583, 285326, 285068, 284811, 284554, 284298, 284041, 283785,
    283529, 283273, 283017, 282762, 282507, 282252, 281998, 281743,
    281489, 281235, 280981, 280728, 280475, 280222, 279969, 279716,
    279464, 279212, 278960, 278708, 278457, 278206, 277955, 277704,
    277453, 277203, 276953, 276703, 276453, 276204, 275955, 275706,
    275457, 275209, 274960, 274712, 274465, 274217, 273970, 273722,
    273476, 273229, 272982, 272736, 272490, 272244, 271999, 271753,
    271508, 271263, 271018, 270774, 270530, 270286, 270042, 269798,
    269555, 269312, 269069, 268826, 268583, 268341, 268099, 267857,
};
