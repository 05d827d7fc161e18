// Pitch Detector: estimates the pitch of its audio input and plays it as
// one note on the modules of the output links.  Four detectors: a zero
// crossing counter at the network's rate, and autocorrelation (a YIN
// difference function), cepstrum and spectral peak over overlapping
// buffers of the input resampled to an analysis rate.  An optional
// low-pass filter cleans the input first.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/modules/control/tembra_ctlout.h"
#include "synth/net/tembra_tables.h"
#include "synth/project/zintra_record.h"

namespace {

// Follows the pitch of a sound and keeps at most one note playing from it. Each render copies or
// filters the input, resamples it if needed, and hands it either to zero_crossing() sample by
// sample or to analyse() whenever the sample buffer fills. Both end in decide() or stop_note(),
// which compare with the stored note and velocity and send only what changed. setup() derives the
// buffer length, hop and window from the controllers, so it has to run after INIT has made the
// arrays and again when one of those controllers changes. The values for the window are published
// separately by show().
enum {
    ALGORITHM, THRESHOLD, GAIN, MICROTONES, FINETUNE, LP_FREQ, LP_ROLLOFF, ARATE, BUFFER, OVERLAP, SENSITIVITY,
    RECORD,
};
enum { ALG_ZERO, ALG_AUTOCORR, ALG_CEPSTRUM, ALG_PEAK };
constexpr int k_history = 16;
constexpr int k_arrays = 7;
// Must rise, with the highest rate at the index of the controller's maximum: make_buffers() sizes
// everything from that entry.
constexpr int k_analysis_rates[] = {12000, 24000, 44100};

struct period_entry {
    float period;  // analysis samples; 0 = empty
    // The normalised difference at the chosen dip; lower means a better match.
    float score;
    int32_t time;  // input frame
};

struct pitch_detector_data {
    int32_t ctl[12];
    // zero crossing
    int16_t prev;
    // Distance from the last zero crossing to the sample after it, as a fraction of a sample.
    float carry;
    // since counts the samples after the last crossing, and peak is the largest absolute sample
    // among them. periods counts crossings loud enough to use, and longest is the wait after which
    // the tone counts as lost.
    int32_t since, peak, periods, longest;
    // block detectors
    int32_t arate, n, buf_frames, hop;
    float* arrays[k_arrays];  // buffer, energy, im1, re1, im2, re2, window
    int32_t fill, win_kind;
    period_entry history[k_history];
    int32_t history_next;
    int32_t lp[4][2];  // band, low per stage
    tembra_note_out out;
    uint8_t silent, known;
    int32_t note_on;
    int32_t tick50, tick1s, rate20, rate;
    int32_t note, shown_note;
    float freq, shown_freq, lowest, highest, shown_lowest, shown_highest;
    int32_t velocity;
    int32_t frames;
    char note_text[8], freq_text[FLOAT_STRING_MAX], status[48];
    tembra_resampler* rs;
    int16_t* rs_out;  // analysis samples of one block
    void* window;
};

enum { BUF, ENERGY, IM1, RE1, IM2, RE2, WIN };

const tembra_fx_type k_type = {
    "Pitch Detector",
    "Pitch Detector tries to detect the pitch of the incoming audio signal. The frequency and note will be "
    "displayed. Notes will be sent to the module output - synths connected to the Pitch Detector output will play "
    "in unison with the original sound.",
    "Pitch Detector пытается определить высоту тона входящего звукового сигнала. Частота и нота выводятся на "
    "экран. Ноты посылаются на выход модуля - синтезаторы подключенные к выходу Pitch Detector будут играть в "
    "унисон с исходным звуком.",
    "#FFC000", sizeof(pitch_detector_data), 1, 0, 0x860010, 3,
};

const tembra_fx_ctl k_ctls[] = {
    {387, 49, nullptr, 0, 3, 0, 1, 0, 0, 0, 0},
    {174, -1, "", 0, 10000, 80, 0, -1, 0, 0, 2},
    {122, -1, "", 0, 256, 0, 0, 0, 0, 0, 2},
    {444, 0, nullptr, 0, 1, 1, 1, -1, 0, 0, 0},
    {445, -1, "", 0, 512, 256, 0, 256, 0, -256, 0},
    {446, 61, nullptr, 0, 4000, 1000, 0, 1000, 1, 0, 2},
    {447, 14, nullptr, 0, 3, 0, 1, -1, 1, 0, 0},
    {448, -1, "12000;24000;44100", 0, 2, 0, 1, 0, 2, 0, 0},
    {449, -1, "5;10;21;42;85", 0, 4, 2, 1, 2, 2, 0, 0},
    {450, -1, "%", 0, 100, 50, 0, 50, 2, 0, 0},
    {451, -1, "", 0, 100, 10, 0, 10, 2, 0, 0},
    {393, 0, nullptr, 0, 1, 0, 1, -1, 3, 0, 0},
};

constexpr tembra_note_out_type k_out = {0xFFFC0000u, ZINTRA_REC_PITCH_DETECTOR};

int32_t value(const pitch_detector_data* d, int c) { return tembra_fx_ctl_value(k_ctls[c], d->ctl[c]); }

// Pitch runs opposite to note, so 30720 - note turns a higher note into a smaller value. note_on
// goes by address, as its state belongs to the sending call; here it is only tested, or cleared by
// CLEAN.
void send_note(pitch_detector_data* d, int slot, tembra_net* net, int offset, int kind) {
    tembra_note_out_send(k_out, &d->out, &d->note_on, d->velocity, value(d, RECORD) != 0, slot, net, offset, kind,
                         30720 - d->note);
}

void stop_note(pitch_detector_data* d, int slot, tembra_net* net, int offset) {
    if (d->note_on) send_note(d, slot, net, offset, TEMBRA_NOTE_OFF);
}

// A new note value and velocity: note on, a pitch change when the note
// moved by a quarter semitone group, or a velocity change.
void decide(pitch_detector_data* d, int slot, tembra_net* net, int offset, int32_t note, int32_t velocity) {
    // The old pair is kept for the comparisons because send_note() reads the new one from d, so it
    // must be stored before any event goes out.
    const int32_t old_note = d->note, old_velocity = d->velocity;
    d->note = note;
    d->velocity = velocity;
    if (!d->note_on) {
        send_note(d, slot, net, offset, TEMBRA_NOTE_ON);
    } else if ((note >> 2) != (old_note >> 2)) {
        // Notes are compared in groups of four units, 1/64 semitone: 100 and 103 both give 25 and
        // send no pitch change, 104 gives 26 and does.
        send_note(d, slot, net, offset, TEMBRA_NOTE_PITCH);
    } else if (velocity != old_velocity) {
        send_note(d, slot, net, offset, TEMBRA_NOTE_VELOCITY);
    }
}

// Forgets the signal but keeps the buffer length, window and last note. With prev at 0 the first
// new sample cannot count as a crossing, since that needs a negative one before it.
void clear_detector(pitch_detector_data* d) {
    d->prev = 0;
    d->carry = 0.0f;
    d->since = d->peak = d->periods = 0;
    d->fill = 0;
    std::memset(d->history, 0, sizeof d->history);
    d->history_next = 0;
    std::memset(d->lp, 0, sizeof d->lp);
}

// Analysis samples of a buffer at analysis rate `arate`.
int32_t buffer_len(int arate, int buffer) {
    // Lower rates get shorter buffers so that the duration stays about the same. Setting 2 gives
    // 1024 samples at 44100, 512 at 24000 and 256 at 12000, each 21 to 23 ms. The length stays a
    // power of two.
    int32_t n = 256 << buffer;
    if (arate <= 24000) n /= 2;
    if (arate <= 12000) n /= 2;
    return n;
}

// The resampler's output of one block at analysis rate `arate` (more than
// a block when the network runs below it), in bytes.
uint32_t rs_out_bytes(int arate, const tembra_net* net) {
    // Eight spare samples cover rounding. A block of 1024 at 48000 resampled to 44100 needs 940 +
    // 8 samples, or 1896 bytes.
    return uint32_t(int64_t(net->max_block) * arate / std::max(net->rate, 1) + 8) * 2;
}

// Everything any controller setting needs, made with the module: the
// resampler, its output for the highest analysis rate and the arrays for
// the longest buffer, so that a change of Algorithm, rate, Buffer or
// Overlap never allocates on the sound thread.
void make_buffers(pitch_detector_data* d, int slot, tembra_net* net) {
    const int top = k_analysis_rates[k_ctls[ARATE].max];
    d->rs = tembra_resampler_new(net, slot, net->rate, top, 0, 2);
    d->rs_out = static_cast<int16_t*>(tmem_new(rs_out_bytes(top, net), "pitch_detector"));
    const int32_t n = buffer_len(top, k_ctls[BUFFER].max);
    for (int i = 0; i < k_arrays; i++)
        d->arrays[i] = static_cast<float*>(tmem_new(uint32_t(i == ENERGY ? n / 2 : n) * sizeof(float), "pitch_detector"));
}

// Sets the detectors up for the controllers' values (no allocation).
void setup(pitch_detector_data* d, tembra_net* net) {
    d->arate = k_analysis_rates[value(d, ARATE)];
    // Comes before buf_frames is worked out, since that reads the step of the new rate.
    if (d->rs && d->rs->dst_rate != d->arate) tembra_resampler_init(d->rs, net->rate, d->arate, 0, 2);
    const int kind = value(d, ALGORITHM) == ALG_PEAK ? 2 : 1;
    const int32_t n = buffer_len(d->arate, value(d, BUFFER));
    // At 1024 samples and 50 percent overlap the hop is 512. The minimum of 8 matters at 100
    // percent: a hop of 0 would leave the buffer full after an analysis, and the next sample would
    // be written past its end.
    d->hop = std::max(n * (100 - value(d, OVERLAP)) / 100, 8);
    // The buffer's length in input frames; step is input frames per analysis sample in 16.16 fixed
    // point. 512 samples at a step of 131072 span 1024 frames.
    d->buf_frames = int32_t((int64_t(n) * (d->rs ? d->rs->step : 65536u)) >> 16);
    for (int i = 0; i < k_arrays; i++) {
        if (tmem_get_size(d->arrays[i]) < uint32_t(i == ENERGY ? n / 2 : n) * sizeof(float)) {
            d->n = 0;  // no block detection: the arrays could not be made
            return;
        }
    }
    // A change of overlap alone stops here: the new hop is already set, and the collected samples
    // and window stay valid.
    if (n == d->n && kind == d->win_kind) return;
    d->fill = 0;
    d->n = n;
    d->win_kind = kind;
    float* w = d->arrays[WIN];
    // a is the centre of the window and b the inverse of its deviation, a quarter of the half
    // width. The Gaussian thus falls to exp(-8), about 0.0003, at both ends. It is used for the
    // spectral peak, whose interpolation relies on its shape.
    const double a = (n - 1) * 0.5, b = 1.0 / (a * 0.25);
    for (int i = 0; i < n; i++)
        w[i] = kind == 1 ? float(std::sin(std::numbers::pi * i / (n - 1)))
                         : float(std::exp(-0.5 * std::pow((i - a) * b, 2)));
}

// State-variable low-pass stages over n samples from src into dst.
void low_pass(pitch_detector_data* d, const int16_t* src, int16_t* dst, int n, int rate) {
    const int64_t f = value(d, LP_FREQ);
    // p is 2 * pi * f / rate scaled by 1024, as 6433 / 1024 is about 2 * pi. For 1000 Hz at 44100
    // the steps are 743, then 145. It is kept at 1 or more so that the filter still moves at very
    // low settings.
    const int64_t p = std::max<int64_t>(((f * 32768 / std::max(rate, 1)) * 6433) >> 15, 1);
    for (int s = 0; s <= value(d, LP_ROLLOFF); s++) {
        int32_t& band = d->lp[s][0];
        int32_t& low = d->lp[s][1];
        // Later stages filter dst in place, which works because each sample is read before it is
        // overwritten. Every stage has its own state, carried from block to block.
        const int16_t* in = s == 0 ? src : dst;
        for (int i = 0; i < n; i++) {
            const int64_t x = in[i];
            // low is updated first and band then uses the new low. The state holds samples times
            // 32 for extra precision; a constant input x settles at low = 32 * x and band = 0, so
            // it passes with unchanged level.
            low = int32_t(low + int64_t(band) * p / 1024);
            band = int32_t(band + p * (32 * x - int64_t(band) * 1536 / 1024 - low) / 1024);
            dst[i] = tembra_sat16(low / 32);
        }
    }
}

// Parabolic refinement of the peak or dip at t of a[0..len).
float refine(const float* a, int t, int len) {
    const float p = a[std::max(t - 1, 0)], q = a[t + 1 < len ? t + 1 : t];
    // Both signs flip between a peak and a dip, so one formula serves both. Values 2, 4, 3 around
    // t give (3 - 2) / 6, a shift of 1/6 towards the larger neighbour. Three equal values divide
    // by zero, and the result falls back to t.
    const float den = 2.0f * (2.0f * a[t] - q - p);
    const float r = float(t) + (q - p) / den;
    return std::isfinite(r) ? r : float(t);
}

// Period in analysis samples by the difference function, or 0.
float autocorrelation(pitch_detector_data* d, int l0, double e0, float* score) {
    const int n = d->n, half = n / 2;
    const float* x = d->arrays[BUF];
    float* energy = d->arrays[ENERGY];
    float *im1 = d->arrays[IM1], *re1 = d->arrays[RE1], *im2 = d->arrays[IM2], *re2 = d->arrays[RE2];
    double run = e0;
    // energy[j] becomes the sum of squares of the half buffer starting at j, found by adding the
    // sample that enters and taking off the one that leaves.
    for (int j = 0; j < half; j++) {
        energy[j] = float(run);
        run += double(x[j + half]) * x[j + half] - double(x[j]) * x[j];
    }
    std::copy_n(x, n, re1);
    std::fill_n(im1, n, 0.0f);
    std::fill_n(re2, n, 0.0f);
    std::fill_n(im2, n, 0.0f);
    // The first half goes in reversed in time, so multiplying the two spectra yields the sum of
    // x[i] * x[i + t] for each lag t. With lags below half, i + t stays below n and nothing wraps
    // round.
    re2[0] = x[0];
    for (int i = 1; i < half; i++) re2[n - i] = x[i];
    tembra_do_fft(0, im1, re1, n);
    tembra_do_fft(0, im2, re2, n);
    for (int k = 0; k < n; k++) {
        const float r = re1[k] * re2[k] - im1[k] * im2[k], i = re1[k] * im2[k] + im1[k] * re2[k];
        re1[k] = r;
        im1[k] = i;
    }
    tembra_do_fft(1, im1, re1, n);
    // re1 becomes the normalised difference d'(t).
    double sum = 0.0;
    re1[0] = 1.0f;
    for (int t = 1; t < half; t++) {
        // The squared difference between the first half and the half shifted by t, expanded into
        // two energies minus twice the correlation. Each re1[t] is read here before its normalised
        // value replaces it.
        const double diff = e0 + energy[t] - 2.0 * re1[t];
        sum += diff;
        // Dividing by the running mean of the differences keeps small lags near 1, so they do not
        // pass for a period. A zero sum, as in silence, gives 1, which means no match.
        re1[t] = sum != 0.0 ? float(diff * t / sum) : 1.0f;
    }
    const float a = float(value(d, SENSITIVITY)) * 0.01f;
    // Takes the first lag under the threshold, not the deepest: a tone of period 100 also dips at
    // 200 and 300, which would read an octave or more too low. From there the search walks down to
    // the bottom of the dip.
    int t = l0;
    while (t < half && !(re1[t] < a)) t++;
    if (t >= half) return 0.0f;
    while (t + 1 < half && re1[t + 1] < re1[t]) t++;
    // A dip at the shortest allowed lag may only be the edge of one that lies below it, so it does
    // not count.
    if (t <= l0) return 0.0f;
    *score = re1[t];
    return refine(re1, t, half);
}

// Harmonics at even distances make a ripple in the log spectrum, and a second transform turns that
// ripple into a peak at the period. The period comes back in analysis samples, or 0 when the
// maximum sits at the shortest lag and is no real peak.
float cepstrum(pitch_detector_data* d, int l0) {
    const int n = d->n, half = n / 2;
    float *im = d->arrays[IM1], *re = d->arrays[RE1];
    for (int i = 0; i < n; i++) re[i] = d->arrays[BUF][i] * d->arrays[WIN][i];
    std::fill_n(im, n, 0.0f);
    tembra_do_fft(0, im, re, n);
    // Adding 1 keeps the logarithm finite and at 0 or above for empty bins.
    for (int k = 0; k <= half; k++)
        re[k] = float(std::log(std::sqrt(double(re[k]) * re[k] + double(im[k]) * im[k]) + 1.0));
    if (n > 3)
        for (int k = 1; k < half; k++) re[n - k] = re[k];
    std::fill_n(im, n, 0.0f);
    tembra_do_fft(1, im, re, n);
    int t = l0;
    for (int i = l0 + 1; i < half; i++)
        if (re[i] > re[t]) t = i;
    if (t <= l0 || t >= half) return 0.0f;
    return refine(re, t, half);
}

// Frequency of the strongest spectral peak, or 0.
float spectral_peak(pitch_detector_data* d) {
    const int n = d->n, half = n / 2;
    float *im = d->arrays[IM1], *re = d->arrays[RE1];
    for (int i = 0; i < n; i++) re[i] = d->arrays[BUF][i] * d->arrays[WIN][i];
    std::fill_n(im, n, 0.0f);
    tembra_do_fft(0, im, re, n);
    float* mag = d->arrays[RE2];
    for (int k = 0; k <= half; k++) mag[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
    // The constant and top bins have no mirror image in the spectrum, so they are halved to
    // compare with the others.
    mag[0] *= 0.5f;
    mag[half] *= 0.5f;
    if (half - 1 < 2) return 0.0f;
    int k = 1;
    // The search starts from bin 1 and ends before half - 1, so both neighbours of k exist.
    for (int i = 2; i < half - 1; i++)
        if (mag[i] > mag[k]) k = i;
    const double a = mag[k - 1], b = mag[k], c = mag[k + 1];
    // Fits a Gaussian through the three magnitudes, which suits the window set up for this
    // detector. Empty bins can make the logarithms infinite or undefined; the final check turns
    // that into 0.
    const double delta = std::log(c / a) / (2.0 * std::log(b * b / (a * c)));
    // With n 1024 at 44100, k 10 and no shift, f is 10 / 512 * 22050, about 430.7 Hz.
    const double f = (k + delta) / half * (d->arate / 2.0);
    return std::isfinite(f) && f > 0.0 ? float(f) : 0.0f;
}

// One analysis of the full buffer; `frame` is the block frame of its event.
void analyse(pitch_detector_data* d, tembra_module* m, int slot, tembra_net* net, int frame, int span_start,
             int span_len) {
    const int alg = value(d, ALGORITHM), n = d->n, half = n / 2;
    const float* x = d->arrays[BUF];
    int hmax = alg == ALG_AUTOCORR ? 2000 : 1000;
    if (net->base_version > 0x020101FF && value(d, LP_FREQ) == 0 && d->arate == 44100) hmax *= 2;
    // The shortest lag searched, from the highest frequency to be found: 44100 / 2000 gives 22,
    // and with the doubled limit 11.
    const int l0 = std::max(d->arate / hmax, 2);
    double level, e0 = 0.0;
    // Also the starting energy for autocorrelation(), so it must cover exactly the first half.
    for (int i = 0; i < half; i++) e0 += double(x[i]) * x[i];
    if (alg == ALG_AUTOCORR) {
        double e1 = 0.0;
        // Every second sample is enough for a level, hence the divisor n / 4 for this half.
        for (int i = half; i < n; i += 2) e1 += double(x[i]) * x[i];
        level = 0.5 * (std::sqrt(e0 / half) + std::sqrt(e1 / (n / 4)));
    } else {
        double even = 0.0;
        for (int i = 0; i < n; i += 2) even += double(x[i]) * x[i];
        level = std::sqrt(even / half);
    }
    // Goes on at silence while a note sounds, so that the threshold test below can end it.
    if (level <= 1.0 / 65536.0 && !d->note_on) return;
    float freq = 0.0f;
    if (alg == ALG_PEAK) {
        freq = spectral_peak(d);
    } else {
        float score = 0.0f, period = 0.0f;
        if (alg == ALG_AUTOCORR) {
            period = autocorrelation(d, l0, e0, &score);
            if (period != 0.0f) {
                // The best-scoring period among recent close-by analyses.
                const int32_t now = d->frames - span_len + frame - span_start;
                d->history[d->history_next] = {period, score, now};
                int best = d->history_next;
                for (int back = 1; back < k_history; back++) {
                    const period_entry& h = d->history[(d->history_next - back + k_history) % k_history];
                    // Entries run from new to old, so the first one that is empty or too old ends
                    // the search. At 50 percent overlap and 1024 frames the limit is 522, which
                    // just lets in the previous analysis 512 frames back.
                    if (h.period == 0.0f || float(now - h.time) > float(d->buf_frames) * 0.51f) break;
                    if (h.score < d->history[best].score) best = (d->history_next - back + k_history) % k_history;
                }
                d->history_next = (d->history_next + 1) % k_history;
                period = d->history[best].period;
            }
        } else {
            period = cepstrum(d, l0);
        }
        if (period > 0.0f) freq = float(d->arate) / period;
    }
    // Without a new result the last frequency stays, and a note goes on through a failed analysis
    // as long as the level holds. known blocks notes until there is a first frequency.
    if (std::isfinite(freq) && freq > 0.0f) {
        d->freq = freq;
        d->known = 1;
    }
    if (level < value(d, THRESHOLD) * 0.0001) {
        stop_note(d, slot, net, frame);
    } else if (d->known) {
        // GAIN 0 multiplies by 1: a level of 0.5 gives velocity 128, and 1.0 or more gives 256.
        const int32_t velocity = tembra_trunc32(std::min((value(d, GAIN) + 1) * 256.0 * level, 256.0));
        decide(d, slot, net, frame, pitch_detector_freq_to_note(m, d->freq), velocity);
    }
}

// Measures the time between upward crossings, with the crossing point interpolated between two
// samples. A note needs two loud crossings in a row, because the first has no known start.
void zero_crossing(pitch_detector_data* d, tembra_module* m, int slot, tembra_net* net, const int16_t* x, int n,
                   int offset) {
    // Puts THRESHOLD on the scale where 4096 is full level, like the block detectors: 80 becomes
    // 32.
    const int32_t thr = value(d, THRESHOLD) * 4096 / 10000;
    for (int i = 0; i < n; i++) {
        if (++d->since > d->longest) {
            d->since = d->periods = 0;
            stop_note(d, slot, net, offset + i);
        }
        d->peak = std::max(d->peak, std::abs(int32_t(x[i])));
        if (d->prev < 0 && x[i] >= 0) {
            if (d->peak < thr) {
                d->periods = 0;
                stop_note(d, slot, net, offset + i);
            } else {
                const float frac = float(d->prev) / float(d->prev - x[i]);
                // Adds the rest of the sample after the old crossing, the whole samples between,
                // and the part before the new one. With carry 0.75, since 100 and frac 0.25 the
                // period is 100 samples, or 441 Hz at 44100.
                const float period = d->carry - 1.0f + float(d->since) + frac;
                d->freq = float(net->rate) / period;
                d->known = 1;
                d->carry = 1.0f - frac;
                if (d->periods > 0)
                    decide(d, slot, net, offset + i, pitch_detector_freq_to_note(m, d->freq),
                           std::min((value(d, GAIN) + 1) * (d->peak / 16), 256));
                d->periods++;
            }
            d->since = d->peak = 0;
        }
        d->prev = x[i];
    }
}

// Runs on the render thread while a note is on. A changed note is shown at most about 20 times a
// second, and everything is refreshed once a second together with the lowest and highest frequency
// of that time.
void show(pitch_detector_data* d, tembra_module* m) {
    d->lowest = std::min(d->lowest, d->freq);
    d->highest = std::max(d->highest, d->freq);
    bool tick50 = false, tick1s = false;
    if (d->tick50 > d->rate20) {
        d->tick50 = 0;
        tick50 = true;
    }
    if (d->tick1s > d->rate) {
        d->tick1s = 0;
        tick1s = true;
    }
    if (!((tick50 && d->note != d->shown_note) || tick1s)) return;
    // The window reads the shown values and the note text: relaxed stores.
    if (const int64_t u = int64_t(d->note) + 67712; u >= 0) {
        char text[sizeof d->note_text] = {};
        // 67712 is 22 octaves of 3072 plus 128, half a semitone for rounding, so notes below C0
        // stay positive. Note 2304 gives u 70016, index 273 % 12 = 9 and octave 22 - 22, which
        // reads A0. Small letters are the sharps.
        text[0] = "CcDdEFfGgAaB-"[(u / 256) % 12];
        int_to_string(int32_t(u / 3072 - 22), text + 1);
        for (size_t i = 0; i < sizeof text; i++) tembra_shared(d->note_text[i]).store(text[i], std::memory_order_relaxed);
    }
    float_to_string(d->freq, d->freq_text, 2);
    if (tick1s) {
        tembra_shared(d->shown_lowest).store(d->lowest, std::memory_order_relaxed);
        tembra_shared(d->shown_highest).store(d->highest, std::memory_order_relaxed);
        // Starting values that the next frequency replaces, so each second has its own range.
        d->highest = 0.0f;
        d->lowest = 100000.0f;
    }
    char status[sizeof d->status] = "";
    bounded_strcat(status, sizeof status, d->note_text);
    bounded_strcat(status, sizeof status, " ");
    bounded_strcat(status, sizeof status, d->freq_text);
    std::memcpy(d->status, status, sizeof status);
    tembra_shared(d->shown_freq).store(d->freq, std::memory_order_relaxed);
    tembra_shared(d->shown_note).store(d->note, std::memory_order_relaxed);
    tembra_ctl_changed(m);
}

intptr_t render(pitch_detector_data* d, tembra_module* m, int slot, tembra_net* net) {
    if (tembra_ctl_silenced(m) || !m->in[0]) return 0;
    const int o = m->span_pos, n = m->span_len;
    d->tick50 += n;
    d->tick1s += n;
    d->frames += n;
    // The input has no sound in this span. The note and detector state are dropped once, and later
    // silent spans return at once.
    if (m->in_start[0] >= o + n) {
        if (d->silent) return 0;
        stop_note(d, slot, net, o);
        clear_detector(d);
        if (d->rs && d->rs->state != TEMBRA_RS_IDLE) tembra_resampler_reset(d->rs);
        d->silent = 1;
        d->known = 0;
        return 0;
    }
    d->silent = 0;
    const int alg = value(d, ALGORITHM);
    const int16_t* src = m->in[0] + o;
    int16_t* rs_in = tembra_resampler_input_buf(d->rs, 0);
    const bool resampling = alg != ALG_ZERO && d->arate != net->rate && rs_in &&
                            tmem_get_size(d->rs_out) >= rs_out_bytes(d->arate, net);
    int16_t* dst = resampling ? rs_in + 2 : tembra_get_temp_buf(slot, net, 0);
    if (!dst) return 0;
    // Filters into a copy at the network's rate, before resampling, so the module's input stays as
    // it was.
    if (value(d, LP_FREQ) != 0) {
        low_pass(d, src, dst, n, net->rate);
    } else {
        std::memcpy(dst, src, size_t(n) * 2);
    }
    const int16_t* x = dst;
    int count = n;
    uint32_t step = 65536;
    if (resampling) {
        tembra_resampler_set_pos(d->rs, n, 0);
        int16_t* out = d->rs_out;
        tembra_resampler_render(d->rs, 1, &rs_in, &out, 1, 0);
        x = d->rs_out;
        count = d->rs->out_frames;
        step = d->rs->step;
    }
    if (alg == ALG_ZERO) {
        zero_crossing(d, m, slot, net, x, count, o);
    } else if (d->n > 0) {
        float* buf = d->arrays[BUF];
        for (int j = 0; j < count; j++) {
            buf[d->fill++] = float(x[j]) / 4096.0f;
            if (d->fill < d->n) continue;
            // Maps the analysis sample back to the input frame for the event: sample 100 at step
            // 131072 is frame 200. The limit n - 1 keeps it inside the span.
            const int frame = int(std::min<int64_t>((int64_t(j) * step) >> 16, n - 1)) + o;
            analyse(d, m, slot, net, frame, o, n);
            // Keeps the newest n - hop samples as the start of the next buffer, which makes the
            // overlap.
            std::memmove(buf, buf + d->hop, size_t(d->n - d->hop) * sizeof(float));
            d->fill = d->n - d->hop;
        }
    }
    if (d->note_on) show(d, m);
    return 0;
}

}  // namespace

int32_t pitch_detector_freq_to_note(const tembra_module* m, float freq) {
    const auto* d = static_cast<const pitch_detector_data*>(m->data);
    // Answers with the current note for an unusable frequency, so that decide() sees no change of
    // pitch.
    if (!(freq > 0.0f) || !std::isfinite(freq)) return d->note;
    // Computes 3072 * log2(f / 16.33), in 1/256 semitones above C0. 440 Hz gives 14596, and
    // without microtones (14596 + 128) >> 8 = 57 makes it 14592. FINETUNE 256 is neutral.
    int32_t v = tembra_trunc32(std::log(double(freq * 0.06122205f)) * 4431.959165610895 - (value(d, FINETUNE) - 256));
    // The nearest semitone, below C0 too (a division would round toward 0).
    if (!value(d, MICROTONES)) v = int32_t(uint32_t((v + 128) >> 8) << 8);
    // Added after the rounding, so the module's own fine tuning survives when microtones are off.
    return v + m->finetune + 256 * m->relative_note;
}

// The handler test makes sure the data really is a Pitch Detector's before the cast. Each field is
// loaded by itself, so a reader may see values from two different updates.
bool pitch_detector_view(tembra_module* m, pitch_detector_shown* out) {
    if (!m || m->handler != tembra_pitch_detector || !m->data) return false;
    auto* d = static_cast<pitch_detector_data*>(m->data);
    for (size_t i = 0; i + 1 < sizeof out->note; i++)
        out->note[i] = i < sizeof d->note_text ? tembra_shared(d->note_text[i]).load(std::memory_order_relaxed) : 0;
    out->note[sizeof out->note - 1] = 0;
    out->note_value = tembra_shared(d->shown_note).load(std::memory_order_relaxed);
    out->freq = tembra_shared(d->shown_freq).load(std::memory_order_relaxed);
    out->lowest = tembra_shared(d->shown_lowest).load(std::memory_order_relaxed);
    out->highest = tembra_shared(d->shown_highest).load(std::memory_order_relaxed);
    return true;
}

const char* pitch_detector_status(const tembra_module* m) {
    return static_cast<const pitch_detector_data*>(m->data)->status;
}

intptr_t tembra_pitch_detector(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer = 0;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    auto* d = static_cast<pitch_detector_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, d->ctl);
        tembra_note_out_init(&d->out);
        // A period longer than 1/25 second, 1764 samples at 44100, ends the note, so 25 Hz is the
        // lowest tone followed here.
        d->longest = net->rate / 25;
        d->rate20 = net->rate / 20;
        d->rate = net->rate;
        d->lowest = 1000000.0f;
        d->silent = 1;
        tembra_get_temp_buf(slot, net, 0);
        make_buffers(d, slot, net);
        if (net->rate < 44100) tlog_printf("Pitch Detector: WRONG SAMPLING RATE!\n");
        return 1;
    case TEMBRA_CMD_SETUP_FINISHED: setup(d, net); return 1;
    case TEMBRA_CMD_CLEAN:
        clear_detector(d);
        d->frames = 0;
        d->status[0] = 0;
        d->known = 0;
        d->note_on = 0;
        tembra_resampler_reset(d->rs);
        d->silent = 1;
        return 1;
    case TEMBRA_CMD_RENDER: return render(d, m, slot, net);
    case TEMBRA_CMD_ALL_NOTES_OFF:
    case TEMBRA_CMD_STOP:
        stop_note(d, slot, net, e->offset);
        tembra_ctl_changed(m);
        return 1;
    case TEMBRA_CMD_MUTED: stop_note(d, slot, net, e->offset); return 1;
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL:
        tembra_set_ctl_value(m, e);
        // Only these four change the buffer or window; the rest are read by value() where they are
        // used. The new value must be stored first, because setup() reads it.
        if (e->arg1 == ALGORITHM || e->arg1 == ARATE || e->arg1 == BUFFER || e->arg1 == OVERLAP) setup(d, net);
        return 1;
    case TEMBRA_CMD_CLOSE:
        for (float*& a : d->arrays) {
            tmem_free(a);
            a = nullptr;
        }
        tmem_free(d->rs_out);
        d->rs_out = nullptr;
        tembra_resampler_free(d->rs);
        d->rs = nullptr;
        return 1;
    default: return 0;
    }
}
