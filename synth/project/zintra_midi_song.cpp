// A read MIDI file becomes a project: one "MIDI Track" Analog generator per
// track (per channel in a format-0 file) feeding an Amplifier, a pattern per
// track with its notes and controller changes, and a "Tempo" pattern with
// the tempo changes as BPM effects.  Track data comes from the file, so
// every read is bounded by the track's end.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/ttext.h"
#include "synth/net/tembra.h"
#include "synth/net/tembra_text.h"
#include "synth/project/zintra_files.h"
#include "synth/project/zintra_midi.h"

namespace {

constexpr int k_pos_one = 32768;     // one beat unit in positions
constexpr int k_table_step = 256;    // tempo map growth, in entries
constexpr int k_max_bpm = 16000;
constexpr int k_max_speed = 31;      // the most ticks a line the speed effect sets
constexpr int k_max_unit_power = 7;  // 1/128 notes
constexpr uint8_t k_effect_bpm = ZINTRA_FX_BPM;
constexpr uint8_t k_effect_speed = ZINTRA_FX_SPEED_OR_BPM;
constexpr uint8_t k_effect_delay = 0x40;
constexpr int k_tempo_name = 492;  // synth text: the "Tempo" pattern's name
// A tempo is held when the line's length it gives is off by at most a
// part in 10,000 (0.36 s an hour).
constexpr double k_tempo_tolerance = 1e-4;
constexpr int64_t k_max_start_line = INT32_MAX / 4;  // keeps timeline sums in range
// The pattern cells (lines x tracks) a song may fill: a base and an amount
// per byte of its tracks.  A delta time of four bytes reaches 2^28 ticks,
// so without a bound a file of a few bytes is a pattern of the longest
// length, hundreds of megabytes; a real song stays far below (an hour at
// speed 1 on 16 tracks is 2.8 million cells, a hundredth of what its
// 50 KB of events allow).
constexpr int64_t k_base_cells = int64_t(1) << 20;
constexpr int64_t k_cells_per_byte = 256;

// A tempo or time signature of the file from its tick on, and how the
// engine plays it: the BPM and the line's ticks (speed) whose line lasts
// what the file's tempo gives the line, from `line` (of the track's
// pattern) on.
struct tempo_entry {
    uint64_t tick;
    uint16_t bpm;
    uint16_t unit;
    int32_t line;
    uint8_t speed;
    uint32_t first_on_line, last_on_line;  // the entries that share the line
};

// Levels: one note at velocity 127 peaks at 0.097 of full scale (3184 in
// 16 bits, the loudest over the keyboard) through the import's "MIDI
// Track" generator and the Amplifier at unity.  Notes of one pitch that
// start together add up (their waveforms start in phase); notes of
// different pitches add up less, their measured peak growing about as the
// 1.4-norm of their levels (16 notes 6.4 times one, 64 notes 17 times).
// The densest moment of a song is to peak at -1 dBFS at most.
constexpr double k_note_peak = 3184.0 / 32768.0;
constexpr double k_norm = 1.4;
constexpr double k_peak_target = 0.89;
constexpr int k_amplifier_unity = 256;

// Tuning of the "MIDI Track" generators.  A pattern note n plays note
// number n - 1 in the engine's octaves, whose note 60 is C5 (523.3 Hz);
// a MIDI file's note 60 is middle C (261.6 Hz).  The Analog generator on
// its sine waveform plays the engine's note numbers at their pitch, so
// the generator is tuned an octave down and the pattern keeps the file's
// note numbers (the MIDI export, which writes the notes the modules
// sound, gives them back as they came).  Its
// phase step keeps its two low bits (option 113, "Increased freq.
// computation accuracy"), which the low notes need to stay within a few
// cents.
constexpr int32_t k_midi_relative_note = -12;
constexpr int k_analog_fine_step = 113;

// Where a note sounds, in timeline lines, and how loud it is.
struct note_span {
    int64_t start, end;  // end -1: still sounding
    uint8_t note, velocity;
};

// A tempo or time-signature event as pass 0 finds it in a track.
struct tempo_event {
    uint64_t tick;
    uint8_t type;   // 0x51 tempo, 0x58 time signature
    uint32_t value;  // microseconds per quarter note, or the beat unit
    uint8_t numerator, clocks, per_quarter;  // of a time signature, for the log
};

// Stores an entry at index, growing the table by 256 entries when needed.
// 1 when the entry is lost.
int zintra_load_table_put(tempo_entry** table, uint32_t index, const tempo_entry& entry) {
    if (!table || !*table) return 1;
    uint32_t room = tmem_get_size(*table) / sizeof(tempo_entry);
    if (index >= room) {
        if (index >= 0x100000) return 1;
        auto* t = static_cast<tempo_entry*>(tmem_resize2(*table, (index / k_table_step + 1) * k_table_step *
                                                                     uint32_t(sizeof(tempo_entry))));
        if (!t) return 1;
        *table = t;
    }
    (*table)[index] = entry;
    return 0;
}

struct engine_tempo {
    int bpm, speed;
};

// How the engine plays `tempo` microseconds a quarter note counted in
// 1/unit notes, with `lines` lines a 1/unit note.  A line lasts speed x
// 60 / (24 x BPM) seconds for a whole BPM of 1 to 16000, so the file's
// tempo asks BPM = beats a minute x lines x speed / 24.  With the speed
// given (a merge keeps the project's) that is rounded to the nearest BPM;
// with the speed free the base speed is kept where the rounded BPM holds
// the tempo, else the fewest ticks a line that hold it (a finer scale of
// BPM: 81.9 beats a minute at 8 lines a beat are 273 BPM at speed 10),
// else the speed that comes nearest.
engine_tempo tempo_of(uint32_t unit, uint32_t tempo, int lines, int base_speed, bool speed_free) {
    // Beats a minute x lines / 24 = num / den, exactly.
    const uint64_t num = uint64_t(unit) * 15000000u * uint64_t(lines);
    const uint64_t den = uint64_t(tempo) * 24;
    auto at = [&](int speed) {
        const uint64_t want = num * uint64_t(speed);
        const uint64_t bpm = std::clamp<uint64_t>((2 * want + den) / (2 * den), 1, k_max_bpm);
        const double error = std::fabs(double(bpm * den) - double(want)) / double(want);
        return std::pair{engine_tempo{int(bpm), speed}, error};
    };
    auto [best, least] = at(base_speed);
    if (!speed_free || least <= k_tempo_tolerance) return best;
    // More ticks a line first (a finer scale), then fewer (a tempo past
    // the largest BPM).
    std::vector<int> speeds;
    for (int speed = base_speed + 1; speed <= k_max_speed; speed++) speeds.push_back(speed);
    for (int speed = base_speed - 1; speed >= 1; speed--) speeds.push_back(speed);
    for (int speed : speeds) {
        const auto [t, error] = at(speed);
        if (error <= k_tempo_tolerance) return t;
        if (error < least) best = t, least = error;
    }
    return best;
}

// Reads the bytes of one track; past its end every read fails.
struct track_reader {
    const uint8_t* p;
    uint32_t size, at;
    bool ok() const { return at < size; }
    int byte() { return at < size ? p[at++] : -1; }
    // A variable-length number of at most 4 bytes; -1 when cut.
    int64_t vlq() {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) {
            int b = byte();
            if (b < 0) return -1;
            v = v << 7 | uint32_t(b & 0x7F);
            if (!(b & 0x80)) return v;
        }
        return -1;
    }
    bool skip(uint64_t n) {
        if (n > size - at) {
            at = size;
            return false;
        }
        at += uint32_t(n);
        return true;
    }
};

// Past the longest pattern: a walk that goes further stays here, however
// many ticks a file adds.
constexpr int64_t k_max_position = int64_t(ZINTRA_MAX_LINES + 1) * k_pos_one;

// Where a walk over a track's ticks is, in beat units x 32768, the exact
// conversion's remainder carried.
struct beat_clock {
    int64_t position;
    uint64_t carry;  // remainder of the tick conversion
    uint64_t tick;
    uint32_t unit;   // the beat unit in force

    // Ticks at `per_quarter` a quarter note to the tick `to`.
    void move_to(uint64_t to, uint16_t per_quarter) {
        const uint64_t div = uint64_t(per_quarter) * 4;
        const uint64_t num = (to - tick) * k_pos_one * unit + carry;
        position = std::min<int64_t>(position + int64_t(std::min<uint64_t>(num / div, k_max_position)), k_max_position);
        carry = num % div;
        tick = to;
    }
};

struct converter {
    const midi_file* f;
    zintra_merge* merge;
    zintra_engine* e;   // the project: its settings and modules
    zintra_engine* pe;  // the pattern table the patterns go into
    tembra_net* net;
    uint32_t load_flags;
    bool modules, patterns;
    int lines_per_beat;
    int bpm;                       // of the project, for time code
    int speed;                     // of the project: the ticks of a line where the tempo map sets none
    bool speed_free;               // the tempo map may set the line's ticks (a full load)
    int start_speed;               // in force before the track's first tempo entry
    int speed_in_force;            // after the last tempo event put
    tempo_entry* tempo;
    uint32_t tempo_count;
    std::vector<tempo_event> tempo_events;  // pass 0's finds, not yet in the map
    int tempo_pattern;
    int per_track;                 // modules per track
    int amplifier;
    bool amplifier_linked;
    int channel_module[16];
    uint16_t channel_used;
    // Per track.
    int track, pattern;
    int start_line;                // timeline line where the track's pattern starts
    beat_clock clock;
    uint32_t map_index;
    int bank, program;
    int sounding[ZINTRA_TRACKS];
    int32_t sounding_span[ZINTRA_TRACKS];  // the span of each sounding note
    std::vector<note_span> spans;          // of every note of the song
    bool no_notes;
    int64_t cells_left;     // of the song's pattern cells
    uint32_t events_dropped;  // that would have passed them
    // Tracks whose data ends inside an event: the first in full.
    std::string first_damage;
    int damaged_tracks;
};

// Puts an event through the import's placement unless the cells the
// pattern would grow by are more than the song has left.
bool put(converter& c, int slot, int line, int t, const zintra_pattern_event& ev) {
    const zintra_pattern* p = zintra_get_pattern(slot, c.pe);
    if (!p) return false;
    // A note-off may land one line lower.
    const int64_t lines = std::max<int64_t>(p->lines, int64_t(line) + 2);
    const int64_t tracks = std::max(p->tracks, t + 1);
    const int64_t more = lines * tracks - int64_t(p->lines) * p->tracks;
    if (more > c.cells_left) {
        c.events_dropped++;
        return false;
    }
    const int64_t had = int64_t(p->lines) * p->tracks;
    zintra_import_put_event(slot, line, t, &ev, c.pe);
    c.cells_left -= int64_t(p->lines) * p->tracks - had;
    return true;
}

int track_module(const converter& c, int channel) {
    return c.per_track == 16 ? c.channel_module[channel & 15] : c.channel_module[0];
}

int line_of(const converter& c, int64_t position) {
    int64_t l = position * c.lines_per_beat / k_pos_one;
    return l > ZINTRA_MAX_LINES ? ZINTRA_MAX_LINES : int(l);
}

// The ticks of the track's line `line`: those of the last tempo entry at
// or before it.
int speed_at(const converter& c, int line) {
    if (c.f->ticks_per_frame || !c.tempo_count) return c.start_speed;
    const tempo_entry* first = c.tempo;
    const tempo_entry* after = std::upper_bound(first, first + c.tempo_count, line,
                                                [](int l, const tempo_entry& t) { return l < t.line; });
    return after == first ? c.start_speed : after[-1].speed;
}

// Where an event at the current position plays: its line, and the
// fractional delay that starts it on the engine tick nearest its time (an
// event half a tick past one starts on it).  The engine waits d x speed /
// 32 ticks, rounded down, for delay d (1/32 of a line), so a tick k is
// played by each d from 32k / speed, rounded up, to the next tick's less
// one; of those the delay keeps the one nearest the event's time.  An
// event nearer the next line's start than its line's last tick goes to
// the next line.
struct placement {
    int line;
    uint8_t effect;
};
placement place(const converter& c) {
    const int64_t scaled = c.clock.position * c.lines_per_beat;
    const int line = line_of(c, c.clock.position);
    if (c.e->midi_import_option || line >= ZINTRA_MAX_LINES) return {line, 0};
    const int64_t part = scaled % k_pos_one;  // of the line, in 1/32768
    const int64_t speed = speed_at(c, line);
    const int64_t tick = (2 * part * speed + k_pos_one - 1) / (2 * k_pos_one);
    if (tick >= speed) return {line + 1, 0};
    // Past 32 ticks a line (a merge keeps a project's) not every tick has
    // a delay of its own: the last ones take the longest delay.
    const int64_t first = std::min<int64_t>((32 * tick + speed - 1) / speed, 31);
    const int64_t last = std::clamp<int64_t>((32 * (tick + 1) + speed - 1) / speed - 1, first, 31);
    const int64_t d = std::clamp<int64_t>((part * 32 + k_pos_one / 2) / k_pos_one, first, last);
    return {line, uint8_t(d ? k_effect_delay + d : 0)};
}

// The tempo entry i as the "Tempo" pattern holds it: a BPM event on its
// line, and a speed event beside it when the line's ticks change there.
// Entries on one line leave the last one's tempo there, whichever of
// them a track reached.
void put_tempo(converter& c, uint32_t i) {
    if (c.tempo_pattern < 0) return;
    const int line = c.tempo[i].line;
    const uint32_t first = c.tempo[i].first_on_line, last = c.tempo[i].last_on_line;
    const int before = first ? c.tempo[first - 1].speed : c.start_speed;
    zintra_pattern_event ev{};
    ev.effect = k_effect_bpm;
    ev.value = c.tempo[last].bpm;
    put(c, c.tempo_pattern, c.start_line + line, 0, ev);
    c.speed_in_force = c.tempo[last].speed;
    if (c.tempo[last].speed == before) return;
    ev.effect = k_effect_speed;
    ev.value = c.tempo[last].speed;
    put(c, c.tempo_pattern, c.start_line + line, 1, ev);
}

void advance(converter& c, uint32_t delta) {
    if (c.f->ticks_per_frame) {
        // The beats a second the project's tempo plays.
        const double beats = double(c.bpm) * 24 / (double(c.lines_per_beat) * c.speed) / 60.0;
        double per_tick = beats * k_pos_one / (double(c.f->ticks_per_frame) * double(c.f->fps));
        c.clock.position = int64_t(std::min(double(c.clock.position) + double(delta) * per_tick, double(k_max_position)));
        c.clock.tick += delta;
        return;
    }
    uint64_t target = c.clock.tick + delta;
    while (c.map_index < c.tempo_count && c.tempo[c.map_index].tick <= target) {
        const tempo_entry& t = c.tempo[c.map_index];
        if (t.tick > c.clock.tick) c.clock.move_to(t.tick, c.f->ticks_per_quarter);
        c.clock.unit = t.unit;
        put_tempo(c, c.map_index++);
    }
    c.clock.move_to(target, c.f->ticks_per_quarter);
}

zintra_pattern_event* cell_at(converter& c, int line, int t) {
    zintra_pattern* p = zintra_get_pattern(c.pattern, c.pe);
    if (!p || line >= p->lines || t >= p->tracks) return nullptr;
    return zintra_cell(p, line, t);
}

void mark_used(converter& c, int channel) {
    c.channel_used |= uint16_t(1u << (channel & 15));
    c.no_notes = false;
}

void note_off(converter& c, int channel, int note) {
    int key = note + 256 * channel;
    for (int t = 0; t < ZINTRA_TRACKS; t++) {
        if (c.sounding[t] != key) continue;
        const placement at = place(c);
        zintra_pattern_event ev{};
        ev.note = 128;
        ev.effect = at.effect;
        put(c, c.pattern, at.line, t, ev);
        c.sounding[t] = -1;
        if (c.sounding_span[t] >= 0) c.spans[size_t(c.sounding_span[t])].end = c.start_line + at.line;
        c.sounding_span[t] = -1;
        mark_used(c, channel);
        return;
    }
}

void note_on(converter& c, int channel, int note, int velocity, int module) {
    const placement at = place(c);
    const int line = at.line;
    for (int t = 0; t < ZINTRA_TRACKS; t++) {
        if (c.sounding[t] >= 0) continue;
        const zintra_pattern_event* here = cell_at(c, line, t);
        if (here && here->module) continue;
        zintra_pattern_event ev{};
        // Note 128 would be read as a note-off: the top key stays the top key.
        ev.note = uint8_t(std::min(note + 1, 127));
        ev.velocity = uint8_t((velocity + 1) & 0x7F);
        ev.module = uint16_t(module + 1);
        ev.effect = at.effect;
        if (!put(c, c.pattern, line, t, ev)) return;
        c.sounding[t] = note + 256 * channel;
        c.sounding_span[t] = int32_t(c.spans.size());
        c.spans.push_back({c.start_line + line, -1, uint8_t(note & 0x7F), uint8_t(velocity & 0x7F)});
        mark_used(c, channel);
        return;
    }
}

void control_change(converter& c, int channel, int ctl, int value, int module) {
    if (ctl == 0) c.bank = (c.bank & 0x7F) | (value & 0x7F) << 7;
    if (ctl == 32) c.bank = (c.bank & ~0x7F) | (value & 0x7F);
    if ((ctl == 0 || ctl == 32) && c.modules && module >= 0)
        tembra_set_module_midi_prog(module, c.bank, c.program, c.net);
    const placement at = place(c);
    const int line = at.line;
    for (int t = 0; t < ZINTRA_TRACKS; t++) {
        if (c.sounding[t] >= 0) continue;
        const zintra_pattern_event* here = cell_at(c, line, t);
        // A note-off without delay is all zeros but for its note: it is no
        // free cell.
        if (here && (here->note || here->module || here->effect || here->ctl || here->value)) continue;
        zintra_pattern_event ev{};
        ev.module = uint16_t(module + 1);
        ev.ctl = uint8_t(0x80 + (ctl & 0x7F));
        ev.effect = at.effect;
        ev.value = uint16_t((value & 0x7F) << 8);
        if (put(c, c.pattern, line, t, ev)) mark_used(c, channel);
        return;
    }
}

void text_event(converter& c, int type, const uint8_t* data, uint32_t len, int module) {
    char text[256];
    uint32_t n = std::min<uint32_t>(len, sizeof(text) - 1);
    std::memcpy(text, data, n);
    while (n && (text[n - 1] == ' ' || text[n - 1] == 0)) n--;
    text[n] = 0;
    // The log shows the file's bytes escaped, so a text never splits its
    // line or drives the terminal; names keep the bytes as written.
    const std::string shown = printable_text(text);
    switch (type) {
    case 0x01: tlog_printf("MIDI Meta Event: Text Event: %s\n", shown.c_str()); break;
    case 0x02:
        tlog_printf("MIDI Meta Event: Copyright Notice: %s\n", shown.c_str());
        if (!(c.load_flags & ZINTRA_LOAD_KEEP_NAME)) zintra_rename(c.e, text);
        break;
    case 0x03:
        tlog_printf("MIDI Meta Event: Track Name: %s\n", shown.c_str());
        if (c.modules && module >= 0) tembra_rename_module(module, text, c.net);
        if (c.pattern >= 0) {
            zintra_set_pattern_name(c.pattern, text, c.pe);
            zintra_set_pattern_flags(c.pattern, ZINTRA_PAT_NO_ICON, 0, 1, c.pe);
        }
        break;
    case 0x04:
        tlog_printf("MIDI Meta Event: Instrument Name: %s\n", shown.c_str());
        if (c.modules && module >= 0) tembra_rename_module(module, text, c.net);
        break;
    case 0x05: tlog_printf("MIDI Meta Event: Lyrics: %s\n", shown.c_str()); break;
    case 0x06: tlog_printf("MIDI Meta Event: Marker: %s\n", shown.c_str()); break;
    case 0x07: tlog_printf("MIDI Meta Event: Cue Point: %s\n", shown.c_str()); break;
    default: break;
    }
}

void meta_event(converter& c, int pass, int type, const uint8_t* d, uint32_t len, int module) {
    if (type == 0x20 && len == 1) {
        if (pass == 1 && c.modules)
            if (tembra_module* m = tembra_get_module(module, c.net)) m->midi_out_channel = d[0] & 15;
    } else if (type >= 0x01 && type <= 0x07) {
        if (pass == 1) text_event(c, type, d, len, module);
    } else if (type == 0x51 && len == 3 && pass == 0) {
        uint32_t tempo = uint32_t(d[0]) << 16 | uint32_t(d[1]) << 8 | d[2];
        if (!tempo) return;  // no time per quarter: no tempo
        c.tempo_events.push_back({c.clock.tick, 0x51, tempo, 0, 0, 0});
    } else if (type == 0x58 && len == 4 && pass == 0) {
        c.tempo_events.push_back({c.clock.tick, 0x58, 1u << std::min<int>(d[1], k_max_unit_power), d[0], d[2], d[3]});
    }
}

// The tempo map from the events pass 0 found, in the order of their ticks
// (at one tick, in the order the tracks hold them): a tempo counts until
// the next one whichever track holds it, as a time signature's beat unit
// does.  The events are used up.
void build_tempo_map(converter& c) {
    std::stable_sort(c.tempo_events.begin(), c.tempo_events.end(),
                     [](const tempo_event& a, const tempo_event& b) { return a.tick < b.tick; });
    uint32_t unit = 4, tempo_us = 500000;
    auto entry = [&](uint64_t tick) {
        const engine_tempo t = tempo_of(unit, tempo_us, c.lines_per_beat, c.speed, c.speed_free);
        if (!zintra_load_table_put(&c.tempo, c.tempo_count,
                                   tempo_entry{tick, uint16_t(t.bpm), uint16_t(unit), 0, uint8_t(t.speed), 0, 0}))
            c.tempo_count++;
        return t;
    };
    c.tempo_count = 0;
    entry(0);
    for (const tempo_event& t : c.tempo_events) {
        if (t.type == 0x51) tempo_us = t.value;
        else unit = t.value;
        const engine_tempo played = entry(t.tick);
        if (t.type == 0x51)
            tlog_printf("MIDI Meta Event: Set Tempo %d. BPM %d, speed %d\n", int(tempo_us), played.bpm,
                        played.speed);
        else
            tlog_printf("MIDI Meta Event: Time Signature %d / %d; Metronome %d; Number of 32nd per quarter note: "
                        "%d. BPM %d, speed %d\n",
                        t.numerator, int(unit), t.clocks, t.per_quarter, played.bpm, played.speed);
    }
    c.tempo_events.clear();
    // The line of each entry, as the walk over a track's ticks meets it.
    if (c.f->ticks_per_frame) return;
    beat_clock walk{0, 0, 0, 4};
    for (uint32_t i = 0; i < c.tempo_count; i++) {
        tempo_entry& t = c.tempo[i];
        if (t.tick > walk.tick) walk.move_to(t.tick, c.f->ticks_per_quarter);
        walk.unit = t.unit;
        t.line = line_of(c, walk.position);
        t.first_on_line = i && c.tempo[i - 1].line == t.line ? c.tempo[i - 1].first_on_line : i;
    }
    for (uint32_t i = c.tempo_count; i-- > 0;) {
        tempo_entry& t = c.tempo[i];
        t.last_on_line = i + 1 < c.tempo_count && c.tempo[i + 1].line == t.line ? c.tempo[i + 1].last_on_line : i;
    }
}

void set_up_track(converter& c, int t) {
    if (c.modules) {
        tembra_handler gen = tembra_find_type("Analog generator", c.net);
        for (int k = 0; k < c.per_track; k++) {
            int s = zintra_merge_add_module(c.merge, gen, "MIDI Track", 0, ((t + k) % 6 - 2) * 128,
                                            ((t + k) / 6) * 144, 0, c.e->bpm, c.e->speed);
            c.channel_module[k] = s >= 0 ? s : -1;
            tembra_module* m = tembra_get_module(s, c.net);
            if (!m) continue;
            m->flags2 |= TEMBRA_F2_NEWLY_LOADED;
            if (!c.amplifier_linked) {
                c.amplifier_linked = true;
                c.amplifier = zintra_merge_add_module(c.merge, tembra_find_type("Amplifier", c.net), "Amplifier", 0,
                                                      512, 656, 0, c.e->bpm, c.e->speed);
                if (tembra_module* a = tembra_get_module(c.amplifier, c.net)) {
                    a->flags2 |= TEMBRA_F2_NEWLY_LOADED;
                    tembra_send_cmd(c.amplifier, TEMBRA_CMD_SETUP_FINISHED, c.net);
                    zintra_merge_link(0, c.amplifier, c.merge);
                }
            }
            m = tembra_get_module(s, c.net);  // adding the Amplifier may move the module table
            std::memcpy(m->color, &module_color_palette[((4 * (t + k)) % 128) * 3], 3);
            constexpr int ctl_index[4] = {1, 3, 4, 5};
            constexpr int ctl_value[4] = {5, 40, 225, 0};
            for (int i = 0; i < 4; i++)
                if (uint32_t(ctl_index[i]) < m->ctl_count && m->ctls[ctl_index[i]].value)
                    tembra_ctl_put_bounded(&m->ctls[ctl_index[i]], ctl_value[i]);
            // The pattern holds the file's note numbers; the generator's
            // tuning puts them at their standard pitch.
            m->relative_note = k_midi_relative_note;
            tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, c.net);
            tembra_send_ctl(s, k_analog_fine_step, 1, c.net);
            if (tembra_get_module(c.amplifier, c.net)) zintra_merge_link(c.amplifier, s, c.merge);
        }
    } else {
        for (int k = 0; k < c.per_track; k++) c.channel_module[k] = c.per_track == 16 ? k + 1 : t + 1;
    }
    c.pattern = -1;
    if (c.patterns) {
        c.pattern = zintra_new_pattern(32, 1, c.start_line, (t + 1) * 32, uint32_t(t + 8), c.pe);
        if (c.pattern < 0) {
            tlog_printf("MIDI: Can't create a new pattern\n");
            return;
        }
        c.pe->infos[c.pattern].flags |= ZINTRA_INFO_NEW;
        zintra_draw_pattern_icon(c.pattern, c.pe);
    }
}

// A system byte inside a track (0xF0..0xFF).  Meta events (0xFF) and
// system-exclusive ones (0xF0, 0xF7) carry a length; the other system
// messages are not events of a file, but some files hold them: 0xF1 and
// 0xF3 take one data byte, 0xF2 two, the rest none.  None of them changes
// the running status.  "" when read, else why the track ends inside it.
std::string system_event(converter& c, int pass, int status, track_reader& r) {
    const uint32_t at = r.at - 1;
    // An event whose length runs past the end of the track: its bytes, and
    // whatever events the file meant after it, are not there.
    auto past_end = [&](const char* what, int64_t len) {
        if (len < 0)
            return string_printf(ttext_tr("%s at byte %s is cut by the track's end"), what, digit_groups(at).c_str());
        return string_printf(ttext_tr("%s at byte %s runs past the track's end (it gives %s bytes, %s are left)"), what,
                           digit_groups(at).c_str(), digit_groups(len).c_str(), digit_groups(r.size - r.at).c_str());
    };
    switch (status) {
    case 0xFF: {
        int mtype = r.byte();
        int64_t len = r.vlq();
        const char* what = mtype >= 0x01 && mtype <= 0x07 ? ttext_tr("a text event") : ttext_tr("a meta event");
        if (mtype < 0 || len < 0 || uint64_t(len) > r.size - r.at) return past_end(what, mtype < 0 ? -1 : len);
        meta_event(c, pass, mtype, r.p + r.at, uint32_t(len), track_module(c, status & 15));
        r.skip(uint64_t(len));
        return {};
    }
    case 0xF0:
    case 0xF7: {
        int64_t len = r.vlq();
        if (len < 0 || uint64_t(len) > r.size - r.at) return past_end(ttext_tr("a system-exclusive message"), len);
        r.skip(uint64_t(len));
        return {};
    }
    case 0xF1:
    case 0xF3: return r.skip(1) ? "" : past_end(ttext_tr("a system message"), -1);
    case 0xF2: return r.skip(2) ? "" : past_end(ttext_tr("a system message"), -1);
    default: return {};
    }
}

// Reads a track's events; "" when it was read to its end, else where its
// data ends inside an event (what the file meant after it is lost).
std::string read_track(converter& c, int pass, const midi_track* mt) {
    track_reader r{mt->data, mt->size, 0};
    int type = -1, channel = 0;
    uint32_t event = 0;  // where the event being read starts
    auto cut = [&]() {
        return string_printf(ttext_tr("an event at byte %s is cut by the track's end"), digit_groups(event).c_str());
    };
    while (r.ok()) {
        event = r.at;
        int64_t delta = r.vlq();
        if (delta < 0)
            return r.ok() ? string_printf(ttext_tr("a delta time at byte %s is longer than four bytes"),
                                        digit_groups(event).c_str())
                          : cut();
        if (pass == 1 && delta) advance(c, uint32_t(delta));
        else c.clock.tick += uint64_t(delta);
        int b = r.byte();
        if (b < 0) return cut();
        if (b >= 0xF0) {
            if (std::string why = system_event(c, pass, b, r); !why.empty()) return why;
            continue;
        }
        int first = -1;
        if (b & 0x80) {
            type = b >> 4;
            channel = b & 15;
        } else {
            if (type < 0) continue;  // data before any status: no message to give it
            first = b;
        }
        int module = track_module(c, channel);
        if (type >= 0x8 && type <= 0xE && pass == 1 && c.modules)
            if (tembra_module* m = tembra_get_module(module, c.net)) m->midi_out_channel = channel;
        auto data = [&]() { return first >= 0 ? std::exchange(first, -1) : r.byte(); };
        switch (type) {
        case 0x8:
        case 0x9: {
            int note = data(), vel = data();
            if (vel < 0) return cut();
            if (pass != 1) break;
            if (type == 0x8 || vel == 0)
                note_off(c, channel, note);
            else
                note_on(c, channel, note, vel, module);
            break;
        }
        case 0xA:
        case 0xE:
            data();
            if (data() < 0) return cut();
            break;
        case 0xD:
            if (data() < 0) return cut();
            break;
        case 0xB: {
            int ctl = data(), value = data();
            if (value < 0) return cut();
            if (pass == 1) control_change(c, channel, ctl, value, module);
            break;
        }
        case 0xC: {
            int prog = data();
            if (prog < 0) return cut();
            if (pass != 1) break;
            c.program = prog;
            if (c.modules && module >= 0) tembra_set_module_midi_prog(module, c.bank, c.program, c.net);
            break;
        }
        default: break;
        }
    }
    return {};
}

void start_track(converter& c, int t) {
    tlog_printf("Track %d decoding...\n", t);
    c.track = t;
    c.clock = beat_clock{0, 0, 0, 4};
    c.map_index = 0;
    c.bank = c.program = 0;
    std::fill(std::begin(c.sounding), std::end(c.sounding), -1);
    std::fill(std::begin(c.sounding_span), std::end(c.sounding_span), -1);
    c.no_notes = true;
    c.pattern = -1;
}

// Pass 1 over one track: its module and pattern, then its events.  False
// when its pattern cannot be made (the track is skipped).
bool convert_track(converter& c, int t, const midi_track* mt) {
    start_track(c, t);
    set_up_track(c, t);
    if (c.patterns && c.pattern < 0) return false;
    // A track the end of the file cut is the reader's to tell.
    if (mt && mt->data)
        if (const std::string why = read_track(c, 1, mt); !why.empty() && !mt->cut && c.damaged_tracks++ == 0)
            c.first_damage = string_printf(ttext_tr("in track %d, %s; the track is read up to it"), t + 1, why.c_str());
    if (c.f->format != 0 && c.modules && c.no_notes && c.channel_module[0] >= 0) {
        zintra_merge_remove_module(c.channel_module[0], c.merge);
        c.channel_module[0] = -1;
    }
    return true;
}

// The Amplifier's volume that gives the densest moment of the song
// headroom: the unity volume unless that moment would peak above the
// target.  The level of a moment is the 1.4-norm, over the pitches that
// sound, of the summed velocities of each pitch's notes.
int amplifier_volume(converter& c) {
    struct edge {
        int64_t at;
        bool start;
        uint8_t note, velocity;
    };
    std::vector<edge> edges;
    edges.reserve(c.spans.size() * 2);
    for (const note_span& n : c.spans) {
        edges.push_back({n.start, true, n.note, n.velocity});
        // A note sounds for a line at least; one never ended, to the end.
        if (n.end >= 0) edges.push_back({std::max(n.end, n.start + 1), false, n.note, n.velocity});
    }
    // Ends before starts at one line: a note that ends where another
    // starts does not sound beside it.
    std::sort(edges.begin(), edges.end(),
              [](const edge& a, const edge& b) { return a.at != b.at ? a.at < b.at : a.start < b.start; });
    double level[128] = {};
    double densest = 0;
    for (size_t i = 0; i < edges.size();) {
        bool started = false;
        const int64_t at = edges[i].at;
        for (; i < edges.size() && edges[i].at == at; i++) {
            double& l = level[edges[i].note];
            l = std::max(0.0, l + (edges[i].start ? 1.0 : -1.0) * edges[i].velocity / 127.0);
            started |= edges[i].start;
        }
        if (!started) continue;
        double sum = 0;
        for (double l : level)
            if (l > 0) sum += std::pow(l, k_norm);
        densest = std::max(densest, std::pow(sum, 1.0 / k_norm));
    }
    const double peak = densest * k_note_peak;
    const int volume =
        peak > k_peak_target ? std::max(1, int(k_amplifier_unity * k_peak_target / peak)) : k_amplifier_unity;
    tlog_printf("MIDI: the densest moment sounds as %.1f notes at full velocity; Amplifier volume %d\n", densest,
                volume);
    return volume;
}

}  // namespace

std::string zintra_midi_convert(const midi_file* f, uint32_t load_flags, bool modules, bool patterns, bool full,
                                zintra_merge* merge) {
    zintra_engine* e = merge ? merge->e : nullptr;
    if (!f || !e || !e->net || !f->tracks || !f->track_count || !midi_file_usable(f)) return {};
    converter c{};
    c.f = f;
    c.merge = merge;
    c.e = e;
    c.pe = merge->pe;
    c.net = e->net;
    c.load_flags = load_flags;
    c.modules = modules;
    c.patterns = patterns;
    if (full) {
        e->bpm = 120;
        e->speed = uint8_t(std::clamp<int>(e->midi_import_speed, 1, 6));
        e->flags.fetch_or(ZINTRA_OPT_RELEASE_TAIL);
    }
    c.bpm = std::max<int>(e->bpm, 1);
    c.speed = std::max<int>(e->speed, 1);
    c.lines_per_beat = 4 * (6 / std::min(c.speed, 6));
    // A merge leaves the project's ticks a line as they are: its patterns
    // play by them too.
    c.speed_free = full;
    c.start_speed = c.speed;
    c.speed_in_force = c.speed;
    c.tempo = static_cast<tempo_entry*>(tmem_new(k_table_step * sizeof(tempo_entry), "zintra_load_proj_from_fd"));
    if (!c.tempo) return {};
    std::memset(c.tempo, 0, k_table_step * sizeof(tempo_entry));
    c.tempo_pattern = -1;
    c.amplifier = -1;
    std::fill(std::begin(c.channel_module), std::end(c.channel_module), -1);
    if (patterns) {
        zintra_engine* pe = c.pe;
        c.tempo_pattern = zintra_new_pattern(32, 1, 0, 0, 1, pe);
        if (c.tempo_pattern < 0) {
            tlog_printf("MIDI: Can't create a new pattern\n");
            tmem_free(c.tempo);
            return {};
        }
        pe->infos[c.tempo_pattern].flags |= ZINTRA_INFO_NEW;
        zintra_set_pattern_name(c.tempo_pattern, tembra_text(k_tempo_name), pe);  // in the language of the texts
        zintra_set_pattern_flags(c.tempo_pattern, ZINTRA_PAT_NO_ICON, 0, 1, pe);
        zintra_draw_pattern_icon(c.tempo_pattern, pe);
    }
    c.per_track = f->format == 0 ? 16 : 1;
    c.cells_left = k_base_cells;
    for (int t = 0; t < f->track_count; t++)
        if (f->tracks[t]) c.cells_left += k_cells_per_byte * f->tracks[t]->size;
    if (f->format == 2) {
        // Independent sequences: each track has its own tempo map and
        // starts on the timeline where the one before it ended.
        for (int t = 0; t < f->track_count; t++) {
            const midi_track* mt = f->tracks[t];
            start_track(c, t);
            if (mt && mt->data) read_track(c, 0, mt);
            build_tempo_map(c);
            c.start_speed = c.speed_in_force;
            if (!convert_track(c, t, mt)) continue;
            const int64_t end = c.start_line + (c.clock.position * c.lines_per_beat + k_pos_one - 1) / k_pos_one;
            c.start_line = int(std::min<int64_t>(end, k_max_start_line));
        }
    } else {
        // Pass 0: one tempo map from the tempo events of every track (a
        // file may keep its time signature in one track and its tempo in
        // another).
        for (int t = 0; t < f->track_count; t++) {
            const midi_track* mt = f->tracks[t];
            start_track(c, t);
            if (mt && mt->data) read_track(c, 0, mt);
        }
        build_tempo_map(c);
        for (int t = 0; t < f->track_count; t++) convert_track(c, t, f->tracks[t]);
    }
    if (f->format == 0 && modules)
        for (int k = 0; k < 16; k++)
            if (!(c.channel_used & (1u << k)) && c.channel_module[k] >= 0)
                zintra_merge_remove_module(c.channel_module[k], c.merge);
    if (c.events_dropped)
        tlog_printf("MIDI: %u events dropped: the patterns would have outgrown what the file holds\n",
                    c.events_dropped);
    if (tembra_module* a = tembra_get_module(c.amplifier, c.net); a && a->ctl_count && a->ctls[0].value)
        tembra_ctl_put_bounded(&a->ctls[0], amplifier_volume(c));
    tmem_free(c.tempo);
    if (c.damaged_tracks > 1)
        c.first_damage =
            string_printf(ttext_tr("%s (and %d more likewise)"), c.first_damage.c_str(), c.damaged_tracks - 1);
    if (!c.first_damage.empty()) tlog_printf("MIDI import: %s\n", c.first_damage.c_str());
    return c.first_damage;
}
