// SpectraVoice: a wavetable generator whose table is built from a spectrum
// of up to 16 harmonics (frequency, volume, width and shape each) with
// random phases and one inverse transform.  Edits of the harmonics are
// handed to a worker thread that builds the new table off the sound
// thread and swaps it in under the table lock, which the render only tries.
// The worker reads only the module's data: a copy of the harmonics made
// with each edit, never the chunks or the module array.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/tthread.h"
#include "engine/runtime/ttime.h"
#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/generators/tembra_gen.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/modules/generators/tembra_spectravoice.h"
#include "synth/net/tembra_tables.h"
#include "synth/project/zintra.h"

// Set by the application while its built-in template loads (see tembra_generators.h).
std::atomic<int> loading_builtin_template{0};

namespace {

constexpr int k_voices = SV_VOICES;
constexpr int k_harmonics = 16;
// Lies outside k_ctls, so set_ctl handles it by itself and keeps the value in mirror_mode instead
// of a controller word.
constexpr int k_mirror_ctl = 126;
// Full envelope level, 2 to the power 30. Shifted right by 15 it is 32768, which the later shift
// by 15 turns into a gain of exactly 1.
constexpr int32_t k_env_full = 0x40000000;
// Chunk 0 holds a two-byte frequency for each of the 16 harmonics; the other three hold one byte
// each for volume, width and type.
constexpr uint32_t k_chunk_size[4] = {32, 16, 16, 16};

// The order must match k_ctls, which is indexed by these names. C_FREQ to C_TYPE must also follow
// the order of chunks 0 to 3, because set_ctl finds the chunk by subtracting C_FREQ.
enum { C_VOLUME, C_PANNING, C_ATTACK, C_RELEASE, C_POLY, C_MODE, C_SUSTAIN, C_RES, C_HARM, C_FREQ, C_HVOL, C_WIDTH, C_TYPE };
enum { MODE_HQ, MODE_HQMONO, MODE_LQ, MODE_LQMONO, MODE_HQSPLINE };
// The gaps are numbered members of a family: 2 to 5, 10 to 13 and 14 to 17. The overtone code
// takes the position within a family by subtraction, so these values cannot be moved apart, and
// loaded data stores them as bytes.
enum { T_HSIN, T_RECT, T_ORG1, T_ORG4 = 5, T_SIN, T_RANDOM, T_TRIANGLE1, T_TRIANGLE2, T_OVER1, T_OVER4 = 13,
       T_OVER1P, T_OVER4P = 17, T_METAL };

const tembra_fx_type k_type = {
    "SpectraVoice",
    "SpectraVoice synthesizes sound with a complex spectrum. The spectrum is a graph where the X-axis is the "
    "frequency and the Y-axis is the amplitude (loudness). You can place 16 harmonics on this graph, specifying "
    "the position, amplitude, shape and width for each.\nLocal controllers: Panning",
    "SpectraVoice выдает звук с заданным спектром. Спектр можно представить, как график зависимости амплитуды "
    "(ось Y) от частоты (ось X). На этом графике можно расположить 16 гармоник, для каждой указав положение, "
    "амплитуду, форму, ширину.\nЛокальные контроллеры: Панорама",
    "#FF00E8", sizeof(sv_data), 0, 2, TEMBRA_GENERATOR, 0,
};

const tembra_fx_ctl k_ctls[] = {
    {80, -1, "", 0, 256, 128, 0, -1, 0, 0, 0},
    {85, -1, "", 0, 256, 128, 0, 128, 0, -128, 0},
    {87, 73, nullptr, 0, 512, 1, 0, -1, 1, 0, 0},
    {89, 73, nullptr, 0, 512, 512, 0, -1, 1, 0, 0},
    {90, 58, nullptr, 1, 32, 8, 1, -1, 1, 0, 0},
    {91, -1, "HQ;HQmono;LQ;LQmono;HQspline", 0, 4, 4, 1, -1, 1, 0, 0},
    {92, 0, nullptr, 0, 1, 1, 1, -1, 1, 0, 0},
    {395, -1, "", 0, 5, 1, 1, -5, 2, 0, 0},
    {396, -1, "", 0, 15, 0, 1, -1, 3, 0, 0},
    {397, 61, nullptr, 0, 22050, 1098, 1, 1098, 3, 0, 0},
    {398, -1, "", 0, 255, 255, 1, -1, 3, 0, 0},
    {399, -1, "", 0, 255, 3, 1, -1, 3, 0, 0},
    {400, 28, nullptr, 0, 18, 0, 1, -1, 3, 0, 0},
};

// Controller words are also read by the worker.
int32_t ctl(sv_data* d, int n) {
    // Relaxed order is enough for a single word; what an edit changed is made visible by the
    // request counter that follows it.
    return tembra_fx_ctl_value(k_ctls[n], tembra_shared(d->ctls[n]).load(std::memory_order_relaxed));
}

// Chunk bytes are written by commands and read by the worker.
inline uint8_t load8(uint8_t* p) { return tembra_shared(*p).load(std::memory_order_relaxed); }
inline void store8(uint8_t* p, uint8_t v) { tembra_shared(*p).store(v, std::memory_order_relaxed); }

// ------------------------------------------------------------ harmonics

// The harmonics chunks live in the module's chunk table, which loading and
// removal change on the thread that sends the module its commands: only
// that thread reads them, looking each up anew (never a kept address).
using harm_bytes = std::array<uint8_t*, 4>;

// An entry is null when its chunk is missing, so callers have to check or go through
// read_harmonic, which does.
harm_bytes chunks(sv_data* d) {
    harm_bytes c{};
    for (int n = 0; n < 4; n++) c[n] = static_cast<uint8_t*>(tembra_get_chunk(d->slot, n, d->net));
    return c;
}

// Makes missing chunks 0..3 (loaded data may lack some) at their full size.
harm_bytes make_chunks(sv_data* d) {
    harm_bytes c{};
    for (int n = 0; n < 4; n++)
        c[n] = static_cast<uint8_t*>(tembra_resize_chunk(d->slot, n, k_chunk_size[n], nullptr, 0, d->net));
    return c;
}

// The worker's copy of the chunks (a missing chunk copies as zeros).
harm_bytes copy_bytes(sv_data* d) {
    // The copy is one block laid out as 32 bytes of frequencies, then 16 each of volumes, widths
    // and types. The offsets must follow k_chunk_size.
    return {d->harm_copy, d->harm_copy + 32, d->harm_copy + 48, d->harm_copy + 64};
}
static_assert(sizeof(sv_data::harm_copy) == 32 + 16 + 16 + 16);

// Copies the chunks for the worker; on the thread that sends the commands.
void copy_harmonics(sv_data* d) {
    const harm_bytes from = chunks(d), to = copy_bytes(d);
    for (int n = 0; n < 4; n++) {
        // A chunk shorter than its full size, as loaded data may hold, is padded with zeros, so
        // old bytes of the copy do not survive.
        const uint32_t have = std::min(tmem_get_size(from[n]), k_chunk_size[n]);
        for (uint32_t i = 0; i < k_chunk_size[n]; i++) store8(to[n] + i, i < have ? load8(from[n] + i) : 0);
    }
}

struct harmonic {
    int32_t freq, volume, width, type;
};

// Missing chunks read as zero.
harmonic read_harmonic(const harm_bytes& c, int h) {
    harmonic r{};
    // Low byte first: bytes 74 and 4 make 74 + 4 x 256 = 1098.
    if (c[0]) r.freq = load8(c[0] + 2 * h) | load8(c[0] + 2 * h + 1) << 8;
    if (c[1]) r.volume = load8(c[1] + h);
    if (c[2]) r.width = load8(c[2] + h);
    if (c[3]) r.type = load8(c[3] + h);
    return r;
}

// --------------------------------------------------------------- rebuild

struct spectrum {
    float* re;
    float* im;
    int32_t n;
    // Starts at 0 for each rebuild and runs on through all the harmonics, so the same harmonics
    // and settings give the same table.
    uint32_t phase_seed;
    int32_t cos_t[128], sin_t[128];

    void add(int32_t bin, int32_t a) {
        // One random step is taken per call, even for amplitude 0, so the number of bins visited
        // decides the phases of later ones. Amplitudes are added, so overlapping bands sum instead
        // of replacing each other.
        const int k = pseudo_random(&phase_seed) & 127;
        re[bin] += float(a * cos_t[k] / 256) * (1.0f / 32767.0f);
        im[bin] += float(a * sin_t[k] / 256) * (1.0f / 32767.0f);
    }
};

// Scatters sparse random peaks over the whole spectrum under a broad half-sine window. The width
// serves here as a random seed, offset by the harmonic's index so that two metal harmonics of
// equal width differ.
void metal(spectrum& s, const harmonic& h, int hi, int res) {
    const int32_t half = s.n / 2;
    uint32_t seed = uint32_t(h.width + hi);
    const int64_t b0 = std::clamp<int64_t>(int64_t(half) * h.freq / 22050, 0, half);
    for (int32_t i = 0; i < half; i++) {
        const int x = pseudo_random(&seed);
        int32_t g = 0;
        // Larger tables have more bins, so fewer of them get a peak: at res 1 the limit is 246 and
        // 9 of 256 values pass, at res 5 it is 254 and just 255 does. Squaring the second number
        // makes weak peaks commoner than strong ones.
        if ((x & 255) > 2 * (res + 122)) {
            const int y = pseudo_random(&seed) & 255;
            g = y * y / 255;
        }
        // Maps the distance from the centre to a window position. The 256 positions cover 16 <<
        // res bins each, so the window is n bins wide, and bins outside it get amplitude 0.
        const int64_t dd = (i - b0) >> (res + 4);
        const int32_t a = dd >= -128 && dd <= 127 ? (g * half_sine_table[dd + 128] / 255) * h.volume / 256 : 0;
        s.add(i, a);
    }
    // Fades the lowest bins in along a square curve, 64 of them in a table of 4096. It scales the
    // shared sums, so it also affects what earlier harmonics put there, and the order of the
    // harmonics matters.
    const int32_t low = s.n / 64;
    for (int32_t j = 0; j < low; j++) {
        const float f = float(j) / float(low);
        s.re[j] *= f * f;
        s.im[j] *= f * f;
    }
}

// Fills the amplitude profile of one band: index 128 is the centre bin and 0 the lower edge.
void fill_shape(uint8_t* shape, int type, int width) {
    if (type == T_HSIN || (type >= T_ORG1 && type <= T_ORG4)) {
        std::memcpy(shape, half_sine_table, 256);
    } else if (type == T_RECT) {
        std::memset(shape, 255, 256);
    } else if (type == T_SIN) {
        for (int m = 0; m < 128; m++) {
            // Builds a full sine cycle from two half-sine humps. The upper one is centred on the
            // band, and the inverted one wraps from index 255 to 0 and lowers both edges.
            shape[64 + m] = uint8_t(half_sine_table[2 * m] / 2 + 127);
            shape[(192 + m) & 255] = uint8_t(127 - half_sine_table[2 * m] / 2);
        }
    } else if (type == T_RANDOM) {
        // Eight random spikes, some of which may coincide, with the width as seed so that a given
        // width repeats its pattern. The fixed peak at the centre keeps energy at the harmonic's
        // own frequency.
        uint32_t seed = uint32_t(width);
        std::memset(shape, 0, 256);
        for (int i = 0; i < 8; i++) shape[pseudo_random(&seed) & 255] = 255;
        shape[126] = 128;
        shape[127] = 255;
        shape[128] = 128;
    } else if (type >= T_TRIANGLE1 && type <= T_OVER4P) {
        for (int i = 0; i < 128; i++) {
            shape[i] = uint8_t(2 * i);
            shape[128 + i] = uint8_t(254 - 2 * i);
        }
        if (type != T_TRIANGLE1)
            for (int i = 0; i < 256; i++) {
                // Raises the triangle to about its fourth power for a narrower peak: 254 becomes
                // 248, while 128 drops to 16.
                const int u = (shape[i] * shape[i]) >> 8;
                shape[i] = uint8_t((u * u) >> 8);
            }
    }
    // Other types (only loaded data holds them) keep the shape they find.
}

// Twice the centre bin of a harmonic's first band in a table of n samples:
// its k-th overtone is centred on bin k x this / 2.
int64_t band_step(const harmonic& h, int32_t n, uint32_t base_version) {
    // Projects of an older base version keep the 32-bit product with its wrap-around, so they
    // sound as they did. For example, frequency 1098 with n = 8192 gives 407, which puts the first
    // band on bin 203 and the second on 407.
    const int64_t c =
        base_version >= 0x01090000 ? int64_t(h.freq) * n / 22050 : int32_t(uint32_t(h.freq) * uint32_t(n)) / 22050;
    return std::min<int64_t>(c, n - 1);
}

// Adds a harmonic as one band, or as a series of bands at multiples of its frequency whose width
// and volume change from one to the next.
void overtones(spectrum& s, const harmonic& h, const uint8_t* shape, uint32_t base_version) {
    int count = 1, wstep = 0;
    float factor = 1.0f;
    if (h.type >= T_ORG1 && h.type <= T_ORG4) {
        // These types have 8 bands of equal volume, and differ in how much wider each band is than
        // the last.
        constexpr int k_steps[4] = {0, 2, 4, 8};
        count = 8;
        wstep = k_steps[h.type - T_ORG1];
    } else if (h.type >= T_OVER1 && h.type <= T_OVER4P) {
        // These types have 16 bands that get quieter by a fixed factor. The second group of four
        // reuses the factors through the mask and also widens by 8 to 11 a band.
        constexpr float k_factors[4] = {0.8f, 0.6f, 0.5f, 0.25f};
        count = 16;
        factor = k_factors[(h.type - T_OVER1) & 3];
        wstep = h.type >= T_OVER1P ? 8 + (h.type - T_OVER1P) : 0;
    }
    const int32_t n = s.n;
    const int64_t c1 = band_step(h, n, base_version);
    int32_t width = h.width, volume = h.volume;
    for (int k = 1; k <= count; k++) {
        const int64_t c = c1 * k;
        if (k >= 2) {
            width += wstep;
            // The volume is cut to an integer at each band, so a series dies out early: 255 halved
            // goes 127, 63, 31, 15, 7, 3, 1, 0, and from the ninth band on nothing is added.
            volume = int32_t(float(volume) * factor);
        }
        // Half the band's width in bins, scaled with the table so that the sound keeps its width
        // when the resolution changes. Width 3 with n = 8192 gives 2048 / 256 / 2 = 4. The minimum
        // of 1 also protects the division below.
        const int32_t hw = std::max<int32_t>(1, ((width * (n / 16) + n / 16) / 256) / 2);
        const int64_t c2 = c / 2;
        const int64_t lo = std::max<int64_t>(c2 - hw, 0), hi = std::min<int64_t>(c2 + hw, n / 2 - 1);
        if (lo > hi || volume == 0) continue;
        const int64_t stepw = (1 << 21) / hw;
        for (int64_t bin = lo; bin <= hi; bin++) {
            // Fixed-point map from bin to profile index. With a half width of 4, offsets -4, 0 and
            // 1 give 0, 128 and 160, while +4 gives 256, which is past the profile and is skipped.
            const int64_t j = ((stepw * (bin - c2)) >> 14) + 128;
            if (j > 255) continue;
            s.add(int32_t(bin), volume * shape[j] / 256);
        }
    }
}

// Builds a whole new table from the worker's copy of the harmonics and swaps it in. It runs on the
// worker after edits and on the calling thread during set-up; from_worker affects just the error
// message.
void recalc_samples(bool from_worker, sv_data* d) {
    const int res = ctl(d, C_RES);
    // The size is a power of two from 4096 to 131072. Playback depends on that, since it wraps
    // positions with a mask of size - 1.
    const int32_t n = 4096 << res, half = n / 2;
    auto* table = static_cast<int16_t*>(tmem_new(uint32_t(n) * 2, "recalc_samples"));
    auto* re = static_cast<float*>(tmem_new(uint32_t(n) * 4, "recalc_samples"));
    auto* im = static_cast<float*>(tmem_new(uint32_t(n) * 4, "recalc_samples"));
    auto* mag = static_cast<float*>(tmem_new(uint32_t(half) * 4, "recalc_samples"));
    if (!table || !re || !im || !mag) {
        // Out of memory: the old table stays in use.
        tmem_free(table);
        tmem_free(re);
        tmem_free(im);
        tmem_free(mag);
        return;
    }
    std::fill_n(re, n, 0.0f);
    std::fill_n(im, n, 0.0f);
    spectrum s{re, im, n, 0, {}, {}};
    for (int k = 0; k < 128; k++) {
        s.cos_t[k] = int32_t(32767.0 * std::cos(double(k)));
        s.sin_t[k] = int32_t(32767.0 * std::sin(double(k)));
    }
    // Kept outside the loop because fill_shape leaves it alone for types it does not know; such a
    // harmonic takes the profile of the one before it, or silence if there was none.
    uint8_t shape[256] = {};
    const bool mirror = tembra_shared(d->mirror_mode).load(std::memory_order_relaxed) != 0;
    const harm_bytes bytes = copy_bytes(d);
    for (int h = 0; h < k_harmonics; h++) {
        const harmonic hm = read_harmonic(bytes, h);
        if (hm.volume == 0) continue;
        if (hm.type == T_METAL) {
            metal(s, hm, h, res);
            continue;
        }
        fill_shape(shape, hm.type, hm.width);
        overtones(s, hm, shape, d->net->base_version);
    }
    float top = 0.0f;
    for (int32_t i = 0; i < half; i++) {
        mag[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
        top = std::max(top, mag[i]);
    }
    uint8_t view[256] = {};
    if (top != 0.0f) {
        // Finds how many bins share one of the 256 columns of the view: with half = 4096 the shift
        // is 4, so 16 bins per column. The loudest bin of a column is shown, so narrow peaks stay
        // visible.
        int shift = 0;
        while ((256 << shift) < half) shift++;
        for (int32_t i = 0; i < half; i++) {
            const uint8_t v = uint8_t(mag[i] * 255.0f * (1.0f / top));
            view[i >> shift] = std::max(view[i >> shift], v);
        }
    }
    for (int i = 0; i < 256; i++) store8(&d->spectrum_view[i], view[i]);
    if (!mirror) {
        for (int32_t i = 0; i < half; i++) {
            re[n - 1 - i] = -re[i];
            im[n - 1 - i] = -im[i];
        }
    } else {
        // Bin n - k becomes the complex conjugate of bin k, for k from 1 to half - 1, the symmetry
        // of a purely real signal. The other branch pairs bin i with n - 1 - i and negates both
        // parts.
        for (int32_t j = 0; j <= half - 2; j++) {
            re[n - 1 - j] = re[j + 1];
            im[n - 1 - j] = -im[j + 1];
        }
    }
    // Bin 0 is the constant part; clearing it keeps an offset out of the wave.
    re[0] = im[0] = 0.0f;
    tembra_do_fft(0, im, re, n);
    // Scales the table to its peak, so harmonic volumes set the balance between harmonics and not
    // the loudness. A silent spectrum has peak 0 and is written as zeros, which avoids a division
    // by zero.
    float a = 0.0f;
    for (int32_t i = 0; i < n; i++) a = std::max(a, std::fabs(re[i]));
    for (int32_t i = 0; i < n; i++)
        table[i] = a == 0.0f ? int16_t(0) : int16_t(std::clamp<float>(std::trunc(re[i] * (1.0f / a) * 32768.0f), -32767.0f, 32767.0f));
    tmem_free(re);
    tmem_free(im);
    tmem_free(mag);
    // Swap the table in; the render holds the lock while it reads.
    const int err = tmutex_lock(&d->table_lock);
    if (err != 0) {
        if (from_worker) tlog_printf("ZN recalc_samples: mutex lock error %d\n", err);
        tmem_free(table);
        return;
    }
    // Play code reads the pointer under the same lock, so once it is swapped no one can still hold
    // the old table. It is freed after the unlock to keep the locked stretch short.
    int16_t* old = d->wavetable;
    d->wavetable = table;
    tembra_shared(d->wavetable_size).store(n, std::memory_order_relaxed);  // notes read it unlocked
    tmutex_unlock(&d->table_lock);
    tmem_free(old);
}

// ---------------------------------------------------------------- worker

int recalc_thread(void* user) {
    auto* d = static_cast<sv_data*>(user);
    auto request = tembra_shared(d->recalc_request);
    auto done = tembra_shared(d->recalc_done);
    for (;;) {
        // The counter is read before the exit flag, while closing sets the flag before it raises
        // the counter. If the flag is missed here, the counter has moved on from want and the wait
        // below returns at once.
        const uint32_t want = request.load();
        if (tembra_shared(d->worker_exit).load()) break;
        if (want != done.load()) {
            // Marked done before the work starts, so an edit that arrives during the rebuild
            // leaves the counters unequal and causes another. Several such edits cost one rebuild:
            // a counter going from 5 to 8 is served once.
            done.store(want);
            recalc_samples(true, d);
            tembra_shared(d->rebuilt).fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        request.wait(want);
    }
    return 0;
}

// The worker lives from the module's set-up to its close; a request only
// counts up and wakes it (no lock, no allocation: the render asks too).
void wake_worker(sv_data* d) {
    // The default ordering of this increment publishes the relaxed writes made before it, so a
    // worker that sees the new count also sees the new harmonics.
    tembra_shared(d->recalc_request).fetch_add(1);
    tembra_shared(d->recalc_request).notify_one();
}

// An edit of the harmonics: the worker's copy, then the rebuild.  On the
// thread that sends the commands.
void request_recalc(sv_data* d) {
    // The copy has to come before the wake-up. If the worker is already rebuilding it may see half
    // an edit, but the raised counter makes it run again with the complete one.
    copy_harmonics(d);
    wake_worker(d);
}

// Tells the module view of rebuilds the worker finished (a redraw of the
// window's spectrum).  On the thread that sends the commands.
void show_rebuilds(sv_data* d, tembra_module* m) {
    const uint32_t n = tembra_shared(d->rebuilt).load(std::memory_order_relaxed);
    // Several rebuilds since the last look lead to a single change mark.
    if (n == d->rebuilt_shown) return;
    d->rebuilt_shown = n;
    tembra_shared(m->change_counter).fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// Rebuilds from the copy as it stands and does not read the chunks, so it needs no particular
// thread. A null pointer is ignored.
void spectravoice_request_recalc(sv_data* d) {
    if (d) wake_worker(d);
}

namespace {

// ----------------------------------------------------------------- voices

void set_channels(int slot, sv_data* d, tembra_net* net) {
    const int mode = ctl(d, C_MODE);
    const int want = mode == MODE_HQMONO || mode == MODE_LQMONO ? 1 : 2;
    if (tembra_output_channels(slot, net) != want) tembra_set_output_channels(want, slot, net);
}

void set_step(sv_voice* v, int32_t pitch, int rate) {
    // A 16.16 fixed-point step per output frame: a frequency value of 66150 at rate 44100 is 1.5,
    // so step 1 and fraction 32768. The two lowest fraction bits are dropped, and the rate is held
    // at 1 or more to avoid a division by zero.
    const uint64_t r = uint64_t(tembra_gen_freq(pitch)) * 65536 / uint64_t(std::max(rate, 1));
    v->step = uint32_t(r >> 16);
    v->step_frac = uint32_t(r & 0xFFFC);
}

// The voices as a new module has them, with the phases of the notes to
// come starting over: every start of the song sounds the same.
void start_voices(sv_data* d) {
    for (sv_voice& v : d->voices) {
        v = sv_voice{};
        // An id of -1 marks a voice that belongs to no note, so later events for an id do not
        // reach it.
        v.id = -1;
    }
    d->silent = 1;
    d->next_voice = 0;
    d->phase_seed = 0;
}

intptr_t note_on(const tembra_event* e, sv_data* d, tembra_net* net) {
    const int vi = tembra_gen_note_voice(
        d->silent, &d->next_voice, d->voices, k_voices, ctl(d, C_POLY), e->id,
        [d](int i) { return tembra_gen_gated_state(d->voices[i], d->voices[i].active != 0); },
        [net](sv_voice* old) {
            // The earlier voice loses its id before it is released, so it can fade out while
            // events with that id go to the new voice.
            old->id = -1;
            tembra_gen_release(old, net->rate);
        });
    sv_voice& v = d->voices[vi];
    v.ramp.jump = 1;
    // This must read active before the next line sets it: it tells whether a voice that is still
    // sounding is being taken over, and asks for a declick when the attack is not instant.
    if (v.active && ctl(d, C_ATTACK) != 0) v.ramp.declick = 1;
    v.active = 1;
    v.velocity = int16_t(e->arg2);
    set_step(&v, e->pitch, net->rate);
    const uint32_t n = uint32_t(tembra_shared(d->wavetable_size).load(std::memory_order_relaxed));
    // Successive notes start 333 samples further into the table, so notes struck together do not
    // run in step. The mask relies on the power-of-two size, and without a table the position is
    // 0.
    v.pos = n ? d->phase_seed & (n - 1) : 0;
    d->phase_seed += 333;
    v.pos_frac = 0;
    v.id = e->id;
    v.voice_pan = 128;
    v.env_level = 0;
    v.gate = 1;
    tembra_gen_tap_start(&v.tap);
    d->silent = 0;
    return 1;
}

struct env_steps {
    int32_t attack, release;
    bool none;
};

// Plays voice v into bufs; the frames it produced.
int play_voice(sv_data* d, sv_voice& v, int16_t* const* bufs, int channels, int frames, const env_steps& env) {
    const bool sustain = ctl(d, C_SUSTAIN) != 0;
    // With attack and release both 0 there is no envelope, so a note sounds just while its gate is
    // open and sustain is on. Otherwise the voice is freed at once with no frames.
    if (env.none && (!sustain || !v.gate)) {
        v.active = 0;
        v.gate = 0;
        v.id = -1;
        return 0;
    }
    // The caller must hold table_lock, as the pointer and the size have to belong to the same
    // table for the whole call.
    const int16_t* t = d->wavetable;
    const uint32_t mask = uint32_t(d->wavetable_size) - 1;
    const int mode = ctl(d, C_MODE);
    const bool lq = mode == MODE_LQ || mode == MODE_LQMONO;
    // Both channels start from the untouched state in v, and the result is collected here and
    // stored after the loop. Writing to v earlier would make the right channel start where the
    // left one ended.
    sv_voice end = v;
    int produced = frames;
    const int release_at = tembra_gen_tap_run(&v.tap, frames);
    for (int c = 0; c < channels; c++) {
        uint32_t pos = v.pos, frac = v.pos_frac;
        int64_t level = v.env_level;
        int32_t gate = v.gate, active = 1;
        // The right channel reads the same table half its length ahead, which gives a stereo sound
        // from a single table.
        const uint32_t offset = c == 1 ? uint32_t(d->wavetable_size / 2) : 0;
        int16_t* out = bufs[c];
        int i = 0;
        for (; i < frames; i++) {
            if (i == release_at) {
                gate = 0;
                if (env.none) {  // without an envelope a note ends with its gate
                    active = 0;
                    break;
                }
            }
            const uint32_t p = pos + offset;
            int32_t s;
            if (lq) {
                // Low quality takes the nearest earlier sample. The shift by 3 matches the
                // interpolated branch, whose shift by 18 is 15 bits of weight plus the same 3.
                s = t[p & mask] >> 3;
            } else {
                const int32_t f = int32_t(frac >> 1);
                s = (t[p & mask] * (32767 - f) + t[(p + 1) & mask] * f) >> 18;
            }
            frac += v.step_frac;
            // Carries the fraction into the whole position. The position itself may run past the
            // table and even wrap at 32 bits, because reads are masked to a power of two.
            if (frac > 0xFFFF) {
                frac &= 0xFFFF;
                pos++;
            }
            pos += v.step;
            if (!env.none) {
                if (!gate) {
                    s = int32_t((int64_t(s) * (level >> 15)) >> 15);
                    level -= env.release;
                    // The last faded sample is still written and counted before the voice ends,
                    // hence the increment ahead of the break.
                    if (level < 0) {
                        out[i] = int16_t(s);
                        level = 0;
                        active = 0;
                        i++;
                        break;
                    }
                } else if (level != k_env_full) {
                    s = int32_t((int64_t(s) * (level >> 15)) >> 15);
                    // The level stops exactly at full, which the comparison above relies on.
                    // Without sustain, reaching it closes the gate and the release begins with the
                    // next frame.
                    level = std::min<int64_t>(level + env.attack, k_env_full);
                    if (level == k_env_full && !sustain) gate = 0;
                } else if (!sustain) {
                    // Reached when sustain is switched off while a note is held at full level.
                    gate = 0;
                }
            }
            out[i] = int16_t(s);
        }
        // The envelope and gate run the same way in both channels, so the values left by the last
        // one hold for both.
        produced = i;
        end.pos = pos;
        end.pos_frac = frac;
        end.env_level = int32_t(level);
        end.gate = gate;
        end.active = active;
    }
    v.pos = end.pos;
    v.pos_frac = end.pos_frac;
    v.env_level = end.env_level;
    v.gate = end.gate;
    v.active = end.active;
    if (!v.active) v.id = -1;
    return produced;
}

intptr_t render(int slot, sv_data* d, tembra_net* net) {
    if (d->silent) return 0;
    // The render does not wait for a table swap: if the lock is taken, this span gives no output
    // and the voices stay where they were.
    if (tmutex_trylock(&d->table_lock) != 0) return 0;
    tembra_module* m = tembra_get_module(slot, net);
    const int channels = std::clamp(m->out_channels, 1, 2);
    const int o = m->span_pos, f = m->span_len;
    env_steps env{};
    {
        // The controllers count 1/256 of a second, so 512 at rate 44100 is 88200 frames, or 2
        // seconds. Base versions below 0x01090600 round down to a multiple of 1024 frames, so
        // anything shorter becomes 0.
        int32_t af = int32_t(int64_t(ctl(d, C_ATTACK)) * net->rate / 256);
        int32_t rf = int32_t(int64_t(ctl(d, C_RELEASE)) * net->rate / 256);
        if (net->base_version < 0x01090600) {
            af &= ~1023;
            rf &= ~1023;
        }
        // Level change per frame: 88200 frames give a step of 12173. A time of 0 covers the full
        // range in one frame.
        env.attack = af ? k_env_full / af : k_env_full;
        env.release = rf ? k_env_full / rf : k_env_full;
        env.none = ctl(d, C_ATTACK) == 0 && ctl(d, C_RELEASE) == 0;
    }
    // Assumed silent until an active voice is met, so the first render that finds none lets later
    // calls return at the top.
    d->silent = 1;
    int result = 0;
    const int poly = ctl(d, C_POLY);
    for (int vi = 0; vi < poly; vi++) {
        sv_voice& v = d->voices[vi];
        if (!v.active) continue;
        d->silent = 0;
        int16_t* bufs[2];
        // While result is 0 or 2 a voice is played straight into the module's outputs at the span
        // offset; otherwise it goes to temporary buffers, which tembra_volume_pan_out receives
        // along with the outputs.
        for (int c = 0; c < 2; c++)
            bufs[c] = (result == 0 || result == 2) ? (m->out[c] ? m->out[c] + o : nullptr) : tembra_get_temp_buf(slot, net, c);
        if (!bufs[0] || (channels == 2 && !bufs[1])) continue;
        const int produced = d->wavetable ? play_voice(d, v, bufs, channels, f, env) : 0;
        const int vol = ctl(d, C_VOLUME) * v.velocity / 2;
        // A voice_pan of 128, set at note on, cancels the -128 and leaves the module's panning
        // alone.
        const int pan = (ctl(d, C_PANNING) + v.voice_pan - 128) * 256;
        result = tembra_volume_pan_out(result, m->out, channels, o, f, bufs[0], channels == 2 ? bufs[1] : nullptr,
                                       produced, vol, pan, &v.ramp, &d->smooth, net->rate);
    }
    tmutex_unlock(&d->table_lock);
    return result;
}

// How far the notes sound from the network's scale, in pitch units (256 a
// semitone): a note steps through the table 32 x its frequency samples a
// second, so bin b of a table of n samples sounds b x 32 / n times the
// note.  The lowest harmonic that sounds (volume above 0, centred above
// bin 0) is the note heard; a metal harmonic, noise spread over every
// frequency, has no pitch.  0 when no harmonic sounds.  On the thread that
// sends the commands, as it reads the chunks.
intptr_t note_shift(sv_data* d) {
    const int32_t n = 4096 << ctl(d, C_RES);
    const harm_bytes c = chunks(d);
    int64_t lowest = 0;
    for (int h = 0; h < k_harmonics; h++) {
        const harmonic hm = read_harmonic(c, h);
        if (hm.volume == 0 || hm.type == T_METAL) continue;
        const int64_t bin = band_step(hm, n, d->net->base_version) / 2;
        if (bin > 0 && (lowest == 0 || bin < lowest)) lowest = bin;
    }
    // 3072 is 12 semitones of 256 units, one octave. Bin 256 of 8192 gives a ratio of 1 and a
    // shift of 0; bin 203 gives about 0.793 and -1028, some four semitones down.
    return lowest ? intptr_t(std::lround(3072.0 * std::log2(double(lowest) * 32 / n))) : 0;
}

intptr_t set_ctl(int slot, const tembra_event* e, sv_data* d, tembra_net* net) {
    const int n = e->arg1;
    // The harmonic that the four editing controllers act on, clamped because it is used as an
    // index into the chunks.
    const int h = std::clamp(d->ctls[C_HARM], 0, k_harmonics - 1);
    auto value = [&](int c) { return std::clamp<int32_t>(e->arg2, k_ctls[c].min, k_ctls[c].max); };
    switch (n) {
    case C_MODE:
        tembra_set_ctl_value(tembra_get_module(slot, net), e);
        set_channels(slot, d, net);
        return 1;
    case C_RES:
        tembra_set_ctl_value(tembra_get_module(slot, net), e);  // before the worker reads it
        request_recalc(d);
        return 0;
    case C_HARM: {
        const int sel = std::min<int>(e->arg2, k_harmonics - 1);
        // Selecting a harmonic loads its stored values into the four editing controllers, so they
        // show what a later edit would change. The sound stays the same and no rebuild is asked
        // for.
        const harmonic hm = read_harmonic(make_chunks(d), sel);
        d->ctls[C_HARM] = sel;
        d->ctls[C_FREQ] = hm.freq;
        d->ctls[C_HVOL] = hm.volume;
        d->ctls[C_WIDTH] = hm.width;
        d->ctls[C_TYPE] = hm.type;
        if (tembra_module* m = tembra_get_module(slot, net))
            tembra_shared(m->change_counter).fetch_add(1, std::memory_order_relaxed);
        return 1;
    }
    case C_FREQ:
    case C_HVOL:
    case C_WIDTH:
    case C_TYPE: {
        // Relies on the controller order described at the enum: C_FREQ is chunk 0 with two bytes a
        // harmonic, the rest one byte each.
        const int chunk = n - C_FREQ;
        uint8_t* c = make_chunks(d)[size_t(chunk)];
        if (!c) return 0;
        const int32_t v = value(n);
        if (chunk == 0) {
            store8(c + 2 * h, uint8_t(v));
            store8(c + 2 * h + 1, uint8_t(v >> 8));
        } else {
            store8(c + h, uint8_t(v));
        }
        request_recalc(d);
        return 0;
    }
    case k_mirror_ctl:
        // The flag is stored before the request, so the rebuild that follows reads the new
        // setting.
        tembra_shared(d->mirror_mode).store(e->arg2 != 0, std::memory_order_relaxed);
        request_recalc(d);
        return 0;
    default: return 0;
    }
}

}  // namespace

intptr_t tembra_spectravoice(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer = 0;
    // Commands about the module type are answered before the module is looked up, so they work
    // without any instance data.
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    sv_data* d = static_cast<sv_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT: {
        d->self = d;
        d->slot = slot;
        d->net = net;
        tembra_fx_register(slot, net, k_ctls, d->ctls);
        start_voices(d);
        d->wavetable = nullptr;
        d->wavetable_size = 0;
        for (int n = 0; n < 4; n++) tembra_new_chunk(slot, n, k_chunk_size[n], 0, 0, net);
        // Gives harmonic 0 the controller defaults, so a new module's chunks agree with what its
        // controllers show for the selected harmonic.
        if (const harm_bytes c = chunks(d); c[0] && c[1] && c[2] && c[3]) {
            c[0][0] = uint8_t(k_ctls[C_FREQ].def);
            c[0][1] = uint8_t(k_ctls[C_FREQ].def >> 8);
            c[1][0] = uint8_t(k_ctls[C_HVOL].def);
            c[2][0] = uint8_t(k_ctls[C_WIDTH].def);
            c[3][0] = uint8_t(k_ctls[C_TYPE].def);
        }
        d->smooth = tembra_smooth_pair(net->rate);
        d->base_index_44100 = tembra_gen_base_index(44100);
        tembra_get_temp_buf(slot, net, 0);
        tembra_get_temp_buf(slot, net, 1);
        // The lock, the exit flag and the counters must be ready before the thread starts, as it
        // reads them straight away. Equal counters send it to sleep until the first request.
        tmutex_init(&d->table_lock, 0);
        tthread_clear(&d->worker);
        d->worker_exit = 0;
        d->recalc_request = d->recalc_done = 0;
        d->rebuilt = d->rebuilt_shown = 0;
        if (tthread_create(&d->worker, nullptr, recalc_thread, d, 0) != 0)
            tlog_printf("SpectraVoice: no worker thread; the sound follows the harmonics only after a load\n");
        return 1;
    }
    case TEMBRA_CMD_SETUP_FINISHED:
        // While the built-in template loads, the resolution is lowered to 1, or to 2 if it was 5,
        // so these tables are smaller and quicker to build.
        if (loading_builtin_template.load()) d->ctls[C_RES] = ctl(d, C_RES) < 5 ? 1 : 2;
        // Loaded data may have short or missing chunks, so they are completed first, then copied,
        // then used. The table is built here on the calling thread, so it does not depend on the
        // worker.
        make_chunks(d);
        copy_harmonics(d);
        recalc_samples(false, d);
        set_channels(slot, d, net);
        return 1;
    case TEMBRA_CMD_CLEAN: start_voices(d); return 1;
    case TEMBRA_CMD_RENDER:
        // The worker must not touch the module array, so the render passes on the news of a
        // finished rebuild.
        show_rebuilds(d, m);
        return render(slot, d, net);
    case TEMBRA_CMD_NOTE_ON: return note_on(e, d, net);
    case TEMBRA_CMD_ALL_NOTES_OFF:
        for (sv_voice& v : d->voices) {
            tembra_gen_release(&v, net->rate);
            v.id = -1;
        }
        return 1;
    case TEMBRA_CMD_VOICE_CTL:
        if (!d->silent && ctl(d, C_POLY) >= 1 && e->arg1 == C_PANNING)
            if (sv_voice* v = tembra_gen_find(d->voices, ctl(d, C_POLY), e->id)) {
                // Brings the event's range down to the panning scale: 16384 becomes 128, the
                // neutral value. If no voice has this id, the event sets the module's own
                // controller instead.
                v->voice_pan = e->arg2 >> 7;
                return 1;
            }
        return set_ctl(slot, e, d, net);
    case TEMBRA_CMD_CTL: return set_ctl(slot, e, d, net);
    case TEMBRA_CMD_NOTE_SHIFT: return note_shift(d);
    case TEMBRA_CMD_CLOSE:
        // The order matters: flag, wake-up, wait for the thread to end, and then the lock and the
        // table are released, since the worker uses both until it has finished.
        tembra_shared(d->worker_exit).store(1);
        wake_worker(d);
        if (!tthread_is_unused(&d->worker)) tthread_destroy(&d->worker, TTHREAD_INFINITE);
        tmutex_destroy(&d->table_lock);
        tmem_free(d->wavetable);
        d->wavetable = nullptr;
        d->wavetable_size = 0;
        return 1;
    default: break;
    }
    // The remaining commands act on sounding voices, so a silent module has nothing to do for
    // them.
    if (d->silent) return 0;
    const int poly = ctl(d, C_POLY);
    switch (e->command) {
    case TEMBRA_CMD_PITCH:
        if (sv_voice* v = tembra_gen_find(d->voices, poly, e->id)) {
            set_step(v, e->pitch, net->rate);
            v->velocity = int16_t(e->arg2);
        }
        return 1;
    case TEMBRA_CMD_VELOCITY:
        if (sv_voice* v = tembra_gen_find(d->voices, poly, e->id)) v->velocity = int16_t(e->arg2);
        return 1;
    case TEMBRA_CMD_NOTE_OFF:
        // Searches all the voices and not just the current polyphony, so a note still held when
        // the polyphony was lowered gets its release.
        if (sv_voice* v = tembra_gen_find(d->voices, k_voices, e->id)) tembra_gen_release(v, net->rate);
        return 1;
    default: return 0;
    }
}
