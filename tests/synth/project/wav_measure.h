// What the render comparisons measure in a WAV file: the loudness of the
// mono mix window by window, its zero crossings, and the peaks of the
// channels with the samples that reach full scale.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/codecs/sound/sound_codec.h"

namespace wav {

struct measure {
    int64_t frames = 0;       // the file's length
    std::vector<double> rms;  // of the mono mix, per window (a cut last window is left out)
    std::vector<int> rises;   // upward zero crossings of the mono mix, per window
    double peak = 0;          // the largest sample of any channel, full scale 1.0
    int64_t full_scale = 0;   // samples at full scale (either sign)
    int longest_run = 0;      // the longest run of them in one channel
};

// Reads the file in windows of `window` frames.  False when it cannot be
// read.
inline bool measure_file(const std::string& path, int window, measure* out) {
    *out = measure{};
    tfs_sound_decoder d{};
    if (tfs_sound_decoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_WAV, SOUND_CONVERT_ALL, &d) != 0) return false;
    out->frames = d.length;
    std::vector<uint8_t> buf(size_t(window) * size_t(d.output_bytes_per_frame));
    const int bps = d.output_bytes_per_sample;
    // The largest magnitude a sample of the file's width holds.
    const float top = d.output_format == SOUND_SAMPLE_INT16 ? 32767.0f / 32768.0f : 1.0f;
    std::vector<int> run(size_t(d.channels), 0);
    double last = 0;
    for (;;) {
        const uint32_t got = tfs_sound_decoder_read(&d, buf.data(), uint32_t(window));
        if (got == 0) break;
        double sum = 0;
        int up = 0;
        for (uint32_t i = 0; i < got; i++) {
            double m = 0;
            for (int c = 0; c < d.channels; c++) {
                const float v = sound_sample_to_float(d.output_format,
                                                      &buf[size_t(i) * d.output_bytes_per_frame + size_t(c) * bps]);
                m += v;
                out->peak = std::max(out->peak, double(std::fabs(v)));
                if (std::fabs(v) >= top) {
                    out->full_scale++;
                    out->longest_run = std::max(out->longest_run, ++run[size_t(c)]);
                } else {
                    run[size_t(c)] = 0;
                }
            }
            m /= d.channels;
            sum += m * m;
            up += last < 0 && m >= 0;
            last = m;
        }
        if (got < uint32_t(window)) break;
        out->rms.push_back(std::sqrt(sum / got));
        out->rises.push_back(up);
    }
    tfs_sound_decoder_deinit(&d);
    return true;
}

// The largest sample of any channel in the file's last `frames` frames,
// full scale 1.0; -1 when the file cannot be read.
inline double end_peak(const std::string& path, uint32_t frames) {
    tfs_sound_decoder d{};
    if (tfs_sound_decoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_WAV, SOUND_CONVERT_ALL, &d) != 0) return -1;
    const uint32_t from = d.length > frames ? d.length - frames : 0;
    std::vector<uint8_t> buf(size_t(frames) * size_t(d.output_bytes_per_frame));
    double peak = -1;
    if (tfs_sound_decoder_seek(&d, from) == 0) {
        const uint32_t got = tfs_sound_decoder_read(&d, buf.data(), frames);
        peak = 0;
        for (size_t i = 0; i < size_t(got) * size_t(d.channels); i++)
            peak = std::max(peak, double(std::fabs(
                                      sound_sample_to_float(d.output_format, &buf[i * size_t(d.output_bytes_per_sample)]))));
    }
    tfs_sound_decoder_deinit(&d);
    return peak;
}

// The pitch in Hz of a mono signal at `rate`: its upward zero crossings,
// each placed between its two samples, over the part louder than a third
// of its peak; 0 when that part holds fewer than three.
inline double pitch_hz(const std::vector<double>& mono, double rate) {
    double peak = 0;
    for (double v : mono) peak = std::max(peak, std::fabs(v));
    size_t a = 0, b = mono.size();
    while (a < b && std::fabs(mono[a]) < peak / 3) a++;
    while (b > a && std::fabs(mono[b - 1]) < peak / 3) b--;
    double first = -1, last = -1;
    int rises = 0;
    for (size_t i = a; i + 1 < b; i++) {
        if (!(mono[i] < 0 && mono[i + 1] >= 0)) continue;
        const double at = double(i) + mono[i] / (mono[i] - mono[i + 1]);
        if (first < 0) first = at;
        last = at;
        rises++;
    }
    return rises >= 3 && peak > 0 ? (rises - 1) * rate / (last - first) : 0;
}

// The file's mono mix between frames `from` and `to` (its rate in *rate);
// empty when the file cannot be read.
inline std::vector<double> mono_of(const std::string& path, uint32_t from, uint32_t to, double* rate) {
    std::vector<double> mono;
    tfs_sound_decoder d{};
    if (to <= from || tfs_sound_decoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_WAV, SOUND_CONVERT_ALL, &d) != 0)
        return mono;
    std::vector<uint8_t> buf(size_t(to - from) * size_t(d.output_bytes_per_frame));
    if (tfs_sound_decoder_seek(&d, from) == 0) {
        const uint32_t got = tfs_sound_decoder_read(&d, buf.data(), to - from);
        for (uint32_t i = 0; i < got; i++) {
            double m = 0;
            for (int c = 0; c < d.channels; c++)
                m += sound_sample_to_float(d.output_format, &buf[(size_t(i) * size_t(d.channels) + size_t(c)) *
                                                                 size_t(d.output_bytes_per_sample)]);
            mono.push_back(m);
        }
    }
    *rate = d.rate;
    tfs_sound_decoder_deinit(&d);
    return mono;
}

// The pitch of the file's mono mix between frames `from` and `to`; 0 when
// the file cannot be read.
inline double pitch_hz(const std::string& path, uint32_t from, uint32_t to) {
    double rate = 0;
    const std::vector<double> mono = mono_of(path, from, to, &rate);
    return mono.empty() ? 0 : pitch_hz(mono, rate);
}

// The fundamental in Hz, between `lo` and `hi`, of a periodic mono signal
// at `rate`, whatever its overtones (the zero crossings of a rich
// waveform count some of them): the shortest lag at which the signal's
// normalized autocorrelation peaks within a tenth of its best, placed
// between its neighbours; 0 when nothing repeats.
inline double fundamental_hz(const std::vector<double>& x, double rate, double lo, double hi) {
    const size_t shortest = std::max<size_t>(2, size_t(rate / hi)), longest = size_t(rate / lo) + 1;
    if (x.size() < 2 * longest + 2) return 0;
    const size_t n = x.size() - longest - 1;
    std::vector<double> r(longest + 2, 0.0);
    double best = 0;
    for (size_t lag = shortest - 1; lag <= longest + 1; lag++) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = 0; i < n; i++) {
            xy += x[i] * x[i + lag];
            xx += x[i] * x[i];
            yy += x[i + lag] * x[i + lag];
        }
        r[lag] = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
        if (lag >= shortest && lag <= longest) best = std::max(best, r[lag]);
    }
    if (best < 0.5) return 0;
    for (size_t lag = shortest; lag <= longest; lag++) {
        if (r[lag] < 0.9 * best || r[lag] < r[lag - 1] || r[lag] < r[lag + 1]) continue;
        const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
        const double bend = a - 2 * b + c;
        const double shift = bend < 0 ? 0.5 * (a - c) / bend : 0;
        return rate / (double(lag) + shift);
    }
    return 0;
}

}  // namespace wav
