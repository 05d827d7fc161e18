// Byte builders for hand-made MIDI files.
#pragma once

#include <string>
#include <vector>

#include "files_fixture.h"
#include "synth/project/zintra_midi.h"

namespace midi {

using files::bytes;

inline void be32(bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
inline bytes chunk(const char* id, const bytes& data, int64_t len = -1) {
    bytes b(id, id + 4);
    be32(b, len < 0 ? uint32_t(data.size()) : uint32_t(len));
    return b + data;
}
inline bytes header(int format, int tracks, int division) {
    return chunk("MThd", {0, uint8_t(format), uint8_t(tracks >> 8), uint8_t(tracks), uint8_t(division >> 8),
                          uint8_t(division)});
}
// A track chunk of the events with the end-of-track event after them.
inline bytes track(const bytes& events) { return chunk("MTrk", events + bytes{0, 0xFF, 0x2F, 0}); }
inline bytes vlq(uint32_t v) {
    bytes b{uint8_t(v & 0x7F)};
    while (v >>= 7) b.insert(b.begin(), uint8_t(0x80 | (v & 0x7F)));
    return b;
}
inline bytes tempo(uint32_t us) { return {0xFF, 0x51, 3, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)}; }
inline bytes name(const std::string& s) { return bytes{0xFF, 0x03, uint8_t(s.size())} + files::text(s, false); }
// A format-0 file at 96 ticks a quarter note (120 BPM): one note struck at
// the start and released `ticks` later; 37 bytes from 2^21 ticks on.
inline bytes held_note(uint32_t ticks) {
    return header(0, 1, 96) + track(bytes{0, 0x90, 60, 64} + vlq(ticks) + bytes{0x80, 60, 0});
}

// The fuzzer's find, 159 bytes: a header whose length is 0xFFFFFFFF and
// whose format is 0xFFFF, then a track at one tick a quarter note (eight
// lines at speed 3) with a text, 20 notes struck at once and, 131071
// ticks later, the first one's note-off on line 1048568.
inline bytes fuzzed_header() {
    const bytes head = {'M', 'T', 'h', 'd', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 0, 1};
    bytes ev = bytes{0, 0xFF, 0x01, 62} + bytes(62, 'x') + bytes{0, 0x90, 40, 64};
    for (uint8_t n = 41; n < 60; n++) ev = ev + bytes{0, n, 64};
    return head + track(ev + bytes{0x87, 0xFF, 0x7F, 0x80, 40, 0});
}

}  // namespace midi
