// Hand-built XM and MOD songs for the tracker import tests: the bytes as
// their writers laid them out, with square-wave samples.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "files_fixture.h"
#include "synth/project/zintra_xm.h"

namespace tracker {

using files::bytes;
using files::u32;

inline void le16(bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void be16(bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void fixed(bytes& b, const std::string& s, size_t n) {
    for (size_t i = 0; i < n; i++) b.push_back(i < s.size() ? uint8_t(s[i]) : 0);
}

// The square wave of the samples (+64 and -64, 16 frames each) as 4-bit
// ADPCM: 16 signed steps, then a nibble a frame, low nibble first.
inline int square(int i) { return (i / 16) % 2 ? -64 : 64; }
inline bytes adpcm_square(int frames) {
    bytes b = {0, 64, 0x80};  // steps: none, +64 (the start), 128 (a flip either way)
    b.resize(16, 0);
    for (int i = 0; i < frames; i += 2) {
        auto nibble = [&](int k) { return k >= frames ? 0 : k == 0 ? 1 : square(k) != square(k - 1) ? 2 : 0; };
        b.push_back(uint8_t(nibble(i) | nibble(i + 1) << 4));
    }
    return b;
}

struct xm_cell {
    int row, channel;
    uint8_t note, instrument, volume, effect, param;
};

// An instrument's volume envelope as XM stores it: up to 12 points of
// tick and level (0..64), the sustain and loop point numbers and the type
// bits (1 on, 2 sustain, 4 loop).
struct xm_envelope {
    std::vector<std::pair<int, int>> points;
    uint8_t sustain = 0, loop_start = 0, loop_end = 0, type = 0;
};

// An XM file with unpacked patterns of given rows and cells, and
// instruments of one 8-bit sample each (no data: no sample).
struct xm_file {
    std::string name = "Song";
    int channels = 4, tempo = 6, bpm = 125;
    int length = -1;            // -1: the order count
    int orders_held = 256;      // the order table's entries the header has room for
    int pattern_count = -1;     // -1: the patterns given
    int instrument_count = -1;  // -1: the instruments given
    std::vector<uint8_t> orders{0};
    std::vector<std::pair<int, std::vector<xm_cell>>> patterns{{64, {}}};
    std::vector<std::pair<std::string, int>> instruments;  // name, sample frames
    bool cut_sample = false;
    xm_envelope volume_envelope;  // of every instrument
    bool looped_square = false;   // samples: a square wave of 32 frames, looped; else all 0x20
    uint8_t sample_volume = 64;
    std::vector<uint8_t> volumes;  // the samples' volumes by instrument; past its end sample_volume
    int8_t finetune = 0, relative_note = 0;  // of every sample
    bool adpcm = false;  // samples packed as 4-bit ADPCM (marked by reserved byte 0xAD)
    std::vector<int8_t> data;  // the samples' frames (unlooped); empty: as looped_square says

    // Laid out as files before version 0x0104: every instrument's headers
    // first, then the patterns (their headers a byte shorter), then the
    // samples' data.
    bool old_layout = false;

    bytes build() const {
        bytes b;
        fixed(b, "Extended Module: ", 17);
        fixed(b, name, 20);
        b.push_back(0x1A);
        fixed(b, "test", 20);
        le16(b, old_layout ? 0x0103 : 0x0104);
        u32(b, uint32_t(20 + orders_held));
        le16(b, uint32_t(length < 0 ? orders.size() : length));
        le16(b, 0);
        le16(b, uint32_t(channels));
        le16(b, uint32_t(pattern_count < 0 ? patterns.size() : pattern_count));
        le16(b, uint32_t(instrument_count < 0 ? instruments.size() : instrument_count));
        le16(b, 1);
        le16(b, uint32_t(tempo));
        le16(b, uint32_t(bpm));
        for (int i = 0; i < orders_held; i++) b.push_back(i < int(orders.size()) ? orders[size_t(i)] : 0);
        bytes heads, datas;  // the instruments' headers and their samples' data, as the layout places them
        for (size_t n = 0; n < instruments.size(); n++) {
            const auto& [iname, frames] = instruments[n];
            heads = heads + instrument_head(iname, frames, n < volumes.size() ? volumes[n] : sample_volume);
            bytes& to = old_layout ? datas : heads;
            to = to + sample_data(frames);
        }
        if (old_layout) b = b + heads;
        for (const auto& [rows, cells] : patterns) {
            // A pattern without cells is stored empty: no data at all.
            bytes d(cells.empty() ? 0 : size_t(rows) * channels * 5, 0);
            for (const xm_cell& c : cells) {
                uint8_t* p = &d[(size_t(c.row) * channels + c.channel) * 5];
                p[0] = c.note, p[1] = c.instrument, p[2] = c.volume, p[3] = c.effect, p[4] = c.param;
            }
            u32(b, old_layout ? 8 : 9);
            b.push_back(0);
            if (old_layout)
                b.push_back(uint8_t(rows - 1));
            else
                le16(b, uint32_t(rows));
            le16(b, uint32_t(d.size()));
            b = b + d;
        }
        return b + (old_layout ? datas : heads);
    }

    // An instrument's header with its sample's header.
    bytes instrument_head(const std::string& iname, int frames, uint8_t volume) const {
        bytes b;
        u32(b, frames ? 263 : 29);
        fixed(b, iname, 22);
        b.push_back(0);
        le16(b, frames ? 1 : 0);
        if (!frames) return b;
        u32(b, 40);
        b.insert(b.end(), 96, 0);  // every note plays sample 0
        const xm_envelope& v = volume_envelope;
        for (size_t p = 0; p < 12; p++) {
            le16(b, p < v.points.size() ? uint32_t(v.points[p].first) : 0);
            le16(b, p < v.points.size() ? uint32_t(v.points[p].second) : 0);
        }
        b.insert(b.end(), 48, 0);  // panning envelope
        b.push_back(uint8_t(v.points.size()));
        b.push_back(0);
        b.insert(b.end(), {v.sustain, v.loop_start, v.loop_end, 0, 0, 0, v.type});
        b.insert(b.end(), 1 + 4 + 2 + 22, 0);  // panning type, vibrato, fadeout, reserved
        u32(b, uint32_t(frames));
        u32(b, 0);
        u32(b, looped_square ? uint32_t(frames) : 0);
        b.push_back(volume);
        b.push_back(uint8_t(finetune));
        b.push_back(looped_square ? 1 : 0);  // forward loop
        b.push_back(0);                      // panning
        b.push_back(uint8_t(relative_note));
        b.push_back(adpcm ? 0xAD : 0);
        fixed(b, "smp", 22);
        return b;
    }
    // An instrument's sample data.
    bytes sample_data(int frames) const {
        if (!frames) return {};
        if (adpcm) return adpcm_square(frames);
        bytes b;
        int last = 0;  // delta coded
        for (int i = 0; i < frames - (cut_sample ? 1 : 0); i++) {
            const int given = i < int(data.size()) ? data[size_t(i)] : 0;
            const int now = !data.empty() ? given : looped_square ? square(i) : 0x20;
            b.push_back(uint8_t(now - last));
            last = now;
        }
        return b;
    }
};

// A small song for the tests that cut it short: one pattern of 64 rows
// with a note on each of two instruments, each a looped square wave.  Its
// pattern's data starts XM_TWO_NOTES_PATTERN_DATA bytes in (after the
// header, the order table and the pattern's header) unless it is laid out
// as an old file.
inline bytes two_note_xm(bool old_layout = false) {
    xm_file x;
    x.old_layout = old_layout;
    x.looped_square = true;
    x.instruments = {{"one", 64}, {"two", 64}};
    x.patterns = {{64, {{0, 0, 49, 1, 0, 0, 0}, {0, 1, 49, 2, 0, 0, 0}}}};
    return x.build();
}
constexpr size_t XM_TWO_NOTES_PATTERN_DATA = 60 + 20 + 256 + 9;

// A MOD file as its writers laid it out, with one looped sample
// (instrument 1): a square wave, or the frames given.  Patterns hold 64 rows of `channels` cells given
// by row and channel (4 bytes each, as the file stores them).
struct mod_cell {
    int row, channel;
    std::array<uint8_t, 4> b;
};
struct mod_song {
    enum class layout { plain, flt8, ice };
    std::string sig = "M.K.";  // empty: a 15-sample Soundtracker file
    layout kind = layout::plain;
    int channels = 4;
    std::vector<uint8_t> orders{0};
    uint8_t tempo = 127;  // the byte after the song length
    std::vector<std::vector<mod_cell>> patterns{{}};
    std::vector<uint8_t> past_length;  // order entries after the song's length
    int frames = 64, volume = 64, finetune = 0;
    int loop_start = 0, loop_words = 32;  // loop start as the file gives it
    bool adpcm = false;
    std::vector<int8_t> data;  // the sample's frames (frames of them); empty: the square wave
    // Samples 2 and on: frames (even; 0 none) and volume.  Each with
    // frames is the square wave, looped whole.
    std::vector<std::pair<int, int>> more;

    bytes pattern_data(int p, int chans, int first) const {
        bytes d(size_t(64) * chans * 4, 0);
        for (const mod_cell& c : patterns[size_t(p)])
            if (c.channel >= first && c.channel < first + chans)
                for (int k = 0; k < 4; k++) d[(size_t(c.row) * chans + c.channel - first) * 4 + k] = c.b[k];
        return d;
    }
    bytes build() const {
        bytes b;
        fixed(b, "modsong", 20);
        const int samples = sig.empty() ? 15 : 31;
        for (int i = 0; i < samples; i++) {
            const std::pair<int, int> other = size_t(i - 1) < more.size() ? more[size_t(i - 1)] : std::pair{0, 0};
            fixed(b, i == 0 ? "square" : "", 22);
            be16(b, uint32_t((i == 0 ? frames : other.first) / 2));
            b.push_back(uint8_t(i == 0 ? finetune & 15 : 0));
            b.push_back(uint8_t(i == 0 ? volume : other.second));
            be16(b, i == 0 ? uint32_t(loop_start) : 0);
            be16(b, i == 0 ? uint32_t(loop_words) : std::max(uint32_t(other.first / 2), 1u));
        }
        b.push_back(uint8_t(orders.size()));
        if (kind == layout::ice) {
            // Tracks instead of patterns: position n plays four of them.
            b.push_back(uint8_t(patterns.size() * 4));
            for (size_t n = 0; n < 128; n++)
                for (int c = 0; c < 4; c++) b.push_back(n < orders.size() ? uint8_t(orders[n] * 4 + c) : 0);
            fixed(b, sig, 4);
            for (size_t p = 0; p < patterns.size(); p++) {
                const bytes d = pattern_data(int(p), 4, 0);
                for (int c = 0; c < 4; c++)
                    for (int r = 0; r < 64; r++) b.insert(b.end(), &d[(r * 4 + c) * 4], &d[(r * 4 + c) * 4 + 4]);
            }
        } else {
            b.push_back(tempo);
            bytes table(orders.begin(), orders.end());
            table.insert(table.end(), past_length.begin(), past_length.end());
            table.resize(128, 0);
            // FLT8 orders count 4-channel halves.
            if (kind == layout::flt8)
                for (uint8_t& o : table) o = uint8_t(o * 2);
            b = b + table;
            if (!sig.empty()) fixed(b, sig, 4);
            for (size_t p = 0; p < patterns.size(); p++) {
                if (kind == layout::flt8) {
                    b = b + pattern_data(int(p), 4, 0);
                    b = b + pattern_data(int(p), 4, 4);
                } else {
                    b = b + pattern_data(int(p), channels, 0);
                }
            }
        }
        if (adpcm) {
            fixed(b, "ADPCM", 5);
            return b + adpcm_square(frames);
        }
        for (int i = 0; i < frames; i++) b.push_back(uint8_t(data.empty() ? square(i) : data[size_t(i)]));
        for (const auto& [n, v] : more)
            for (int i = 0; i < n; i++) b.push_back(uint8_t(square(i)));
        return b;
    }
};

// A note of instrument 1 at a period.
inline mod_cell mod_note(int row, int channel, int period = 428) {
    return {row, channel, {uint8_t(0x00 | period >> 8), uint8_t(period), 0x10, 0x00}};
}

inline xm_song* read_song(const bytes& data) {
    return files::with_memory_file(data, [](int fd) { return xm_load_song(fd); });
}

}  // namespace tracker
