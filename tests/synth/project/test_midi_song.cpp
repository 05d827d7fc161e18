// MIDI songs opened through the project reader: modules, patterns, timing.
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "engine/runtime/tconfig.h"
#include "midi_fixture.h"
#include "synth/net/tembra_text.h"
#include "synth/modules/generators/tembra_analog.h"
#include "synth/project/zintra_export.h"
#include "wav_measure.h"

using namespace midi;

namespace {

class MidiSong : public files::Project {
protected:
    int find(const char* name) { return zintra_find_pattern_by_name(name, e); }
    std::vector<int> modules_named(const char* name) {
        std::vector<int> r;
        for (uint32_t s = 1; s < e->net->slot_count; s++)
            if (mod(int(s)) && std::string(mod(int(s))->name) == name) r.push_back(int(s));
        return r;
    }
    std::vector<int> track_patterns() {
        std::vector<int> r;
        for (int i = 0; i < e->slot_count; i++)
            if (e->patterns[i] && e->infos[i].y > 0) r.push_back(i);
        return r;
    }
    zintra_pattern_event at(int slot, int line, int t) {
        zintra_pattern* p = zintra_get_pattern(slot, e);
        if (!p || line >= p->lines || t >= p->tracks) return {};
        return *zintra_cell(p, line, t);
    }
    // The MIDI notes a pattern starts, line by line, with the line of the
    // first.
    std::vector<int> notes(int slot, int* first_line = nullptr) {
        std::vector<int> r;
        zintra_pattern* p = zintra_get_pattern(slot, e);
        for (int l = 0; p && l < p->lines; l++)
            for (int t = 0; t < p->tracks; t++) {
                int n = zintra_cell(p, l, t)->note;
                if (n < 1 || n > 127) continue;
                if (r.empty() && first_line) *first_line = l;
                r.push_back(n - 1);
            }
        return r;
    }
    static bool holds(const int32_t* l, uint32_t n, int v) {
        for (uint32_t i = 0; i < n; i++)
            if (l[i] == v) return true;
        return false;
    }
    // The project's tempo line by line, with the frame each line starts
    // at (one entry past the last line).
    struct timeline {
        std::vector<zintra_tempo_entry> tempo;
        std::vector<int64_t> starts;
        // The second at which an event of line `line` with effect byte
        // `effect` plays: the line's start and the engine ticks of its
        // fractional delay (d x speed / 32, rounded down).
        double seconds(int line, int effect) const {
            const zintra_tempo_entry& t = tempo[size_t(line)];
            const int d = effect > 0x40 && effect <= 0x5F ? effect - 0x40 : 0;
            const uint64_t tick = uint64_t(44100) * 60 * 256 / t.bpm / 24;  // in 1/256 frames
            return (double(starts[size_t(line)]) + double(uint64_t(d * t.speed / 32) * tick) / 256) / 44100;
        }
    };
    timeline time_line() {
        timeline t;
        const int lines = zintra_get_proj_lines(e) + 1;
        t.tempo.resize(size_t(lines));
        t.starts.resize(size_t(lines));
        zintra_build_tempo_map_range(t.tempo.data(), t.starts.data(), 0, lines, e);
        return t;
    }
};

// The tempo pattern is named in the language of the texts at the import.
TEST_F(MidiSong, TempoPatternNamedInTheLanguageOfTheTexts) {
    tconfig_init(nullptr);
    tconfig_set_str_value("locale_lang", "ru_RU", nullptr);
    tlocale_init();
    ASSERT_EQ(load(header(0, 1, 480) + track(bytes{0} + tempo(400000) + bytes{0, 0x90, 36, 90, 0x83, 0x60, 0x80, 36, 0})), 0);
    EXPECT_GE(find(tembra_text_ru(492)), 0);
    EXPECT_LT(find("Tempo"), 0);
    tconfig_set_str_value("locale_lang", "en_US", nullptr);
    tlocale_init();
    tlocale_deinit();
}

TEST_F(MidiSong, TempoTrackAndTwoInstrumentTracks) {
    bytes f = header(1, 3, 480) + track(bytes{0} + tempo(400000) + bytes{0} + name("Conductor")) +
              track(bytes{0} + name("Bass") + bytes{0, 0x90, 36, 90, 0x83, 0x60, 0x80, 36, 0}) +
              track(bytes{0, 0x91, 72, 90, 0x83, 0x60, 0x81, 72, 0});
    ASSERT_EQ(load(f), 0);
    EXPECT_EQ(e->base_version, ZINTRA_BASE_VERSION);
    int tempo_pat = find("Tempo");
    ASSERT_GE(tempo_pat, 0);
    EXPECT_EQ(e->infos[tempo_pat].y, 0);
    zintra_pattern_event t0 = at(tempo_pat, 0, 0);
    EXPECT_EQ(t0.effect, 0x1F);
    EXPECT_EQ(t0.value, 150);

    std::vector<int> pats = track_patterns();
    ASSERT_EQ(pats.size(), 3u);
    for (int i = 0; i < 3; i++) EXPECT_EQ(e->infos[pats[size_t(i)]].y, 32 * (i + 1));
    EXPECT_EQ(find("Bass"), pats[1]);

    // The conductor track put no event: its generator is gone.
    std::vector<int> amp = modules_named("Amplifier");
    ASSERT_EQ(amp.size(), 1u);
    EXPECT_TRUE(holds(mod(0)->in_links, mod(0)->in_link_count, amp[0]));
    std::vector<int> gens = modules_named("MIDI Track");
    gens.push_back(modules_named("Bass").at(0));
    ASSERT_EQ(gens.size(), 2u);
    for (int g : gens) EXPECT_TRUE(holds(mod(amp[0])->in_links, mod(amp[0])->in_link_count, g));
    EXPECT_TRUE(modules_named("Conductor").empty());
    // A quarter note at speed 3 is 8 lines: the note-offs land on line 8.
    zintra_pattern_event on = at(pats[2], 0, 0), off = at(pats[2], 8, 0);
    EXPECT_EQ(on.note, 73);
    EXPECT_EQ(on.velocity, 91);
    EXPECT_EQ(mod(on.module - 1)->midi_out_channel, 1);
    EXPECT_EQ(off.note, 128);
}

// The voices of a track's generator do not follow the track count, as the
// Samplers of a tracker song follow its channels: twenty tracks of one
// note leave each generator its default Polyphony.
TEST_F(MidiSong, ManyTracksLeaveTheGeneratorsTheirVoices) {
    bytes f = header(1, 20, 96);
    for (int t = 0; t < 20; t++) f = f + track(bytes{0, 0x90, uint8_t(40 + t), 90, 96, 0x80, uint8_t(40 + t), 0});
    ASSERT_EQ(load(f), 0);
    const std::vector<int> gens = modules_named("MIDI Track");
    ASSERT_EQ(gens.size(), 20u);
    for (int g : gens) {
        ASSERT_GT(mod(g)->ctl_count, uint32_t(ANALOG_POLYPHONY));
        const tembra_ctl& c = mod(g)->ctls[ANALOG_POLYPHONY];
        EXPECT_EQ(tembra_ctl_get(&c), c.def);
    }
}

// Eight quarter notes (96 ticks a quarter), each sounding for half of one.
bytes eight_quarters() {
    bytes notes;
    for (int i = 0; i < 8; i++)
        notes = notes + bytes{uint8_t(i ? 48 : 0), 0x90, uint8_t(60 + i), 100, 48, 0x80, uint8_t(60 + i), 0};
    return notes;
}
const bytes k_four_four = {0, 0xFF, 0x58, 4, 4, 2, 24, 8};

// A type-1 file whose first track holds only a time signature and whose
// second sets the tempo: the tempo events of every track make one tempo
// map, so eight quarters at 240 BPM last 2 s, not the 4 s of 120 BPM.
TEST_F(MidiSong, TempoEventsOfEveryTrackMakeOneMap) {
    const bytes fast = bytes{0} + tempo(250000);
    const bytes fast_later = bytes{0x83, 0x00} + tempo(250000);  // from the fifth quarter (tick 384)
    const struct {
        const char* what;
        bytes file;
        double seconds;  // to the end of the last note
    } cases[] = {
        {"the tempo with the notes in track 2", header(1, 2, 96) + track(k_four_four) + track(fast + eight_quarters()),
         7.5 * 0.25},
        {"the tempo alone in track 2, the notes in track 3",
         header(1, 3, 96) + track(k_four_four) + track(fast) + track(eight_quarters()), 7.5 * 0.25},
        {"120 in track 1, 240 from the fifth quarter in track 2",
         header(1, 3, 96) + track(k_four_four + bytes{0} + tempo(500000)) + track(fast_later) + track(eight_quarters()),
         4 * 0.5 + 3.5 * 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(load(c.file), 0);
        EXPECT_NEAR(zintra_get_proj_frames(e) / 44100.0, c.seconds, 0.07);
    }
}

TEST_F(MidiSong, TicksBecomeLinesAndDelays) {
    // 480 ticks per quarter at speed 3: 60 ticks per line.
    bytes ev = {
        60, 0x90, 60, 100,     // tick 60: line 1, no delay
        30, 0x90, 62, 127,     // tick 90: line 1 with half a line of delay, full velocity
        0,  0x80, 60, 0,       // note-off on the line of its note: one line lower
        0,  62,   0,           // running status
        30, 0xB0, 7,  100,     // tick 120: volume, beside the note-offs, not over them
    };
    ASSERT_EQ(load(header(1, 1, 480) + track(ev)), 0);
    int p = track_patterns().at(0);
    struct Case {
        int line, track, note, velocity, effect, ctl, value;
    } cases[] = {
        {1, 0, 61, 101, 0, 0, 0},   {1, 1, 63, 0, 0x50, 0, 0},     {2, 0, 128, 0, 0, 0, 0},
        {2, 1, 128, 0, 0, 0, 0},    {2, 2, 0, 0, 0, 0x87, 100 << 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << " track " << c.track);
        zintra_pattern_event x = at(p, c.line, c.track);
        EXPECT_EQ(x.note, c.note);
        EXPECT_EQ(x.velocity, c.velocity);
        EXPECT_EQ(x.effect, c.effect);
        EXPECT_EQ(x.ctl, c.ctl);
        EXPECT_EQ(x.value, c.value);
    }
}

// 480 ticks a quarter at speed 3: a line of 60 ticks holds three engine
// ticks of 20.  An event starts on the engine tick nearest its time (half
// a tick past one, on that one): its delay, in 1/32 of a line, is the one
// nearest its time among those the engine plays on that tick (d x 3 / 32
// ticks, rounded down), and an event nearer the next line goes there.
TEST_F(MidiSong, EventsStartOnTheNearestTick) {
    const struct {
        int tick, line, effect;
    } cases[] = {
        {60, 1, 0},      // on the line
        {65, 1, 0x43},   // a quarter tick late: the line's first tick, 3/32 written
        {80, 1, 0x4B},   // a third of the line: tick 1 (10/32 would play tick 0)
        {90, 1, 0x50},   // half the line: between ticks 1 and 2, on tick 1
        {100, 1, 0x56},  // two thirds: tick 2 (21/32 would play tick 1)
        {109, 1, 0x5A},  // 2.45 ticks: tick 2
        {111, 2, 0},     // 2.55 ticks: the next line's start
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tick " << c.tick);
        ASSERT_EQ(load(header(1, 1, 480) + track(vlq(uint32_t(c.tick)) + bytes{0x90, 60, 100, 10, 0x80, 60, 0})), 0);
        const int p = track_patterns().at(0);
        EXPECT_EQ(at(p, c.line, 0).note, 61);
        EXPECT_EQ(at(p, c.line, 0).effect, c.effect);
    }
    // Merged into a project of 40 ticks a line (4 lines a quarter, 120
    // ticks of the file a line): 0.95 of a line is tick 38, which only the
    // longest delay reaches (31 x 40 / 32 = 38.75).
    e->speed = 40;
    ASSERT_EQ(load(header(1, 1, 480) + track(vlq(234) + bytes{0x90, 60, 100, 10, 0x80, 60, 0}), ZINTRA_LOAD_PATTERNS),
              0);
    const int p = track_patterns().back();
    EXPECT_EQ(at(p, 1, 0).note, 61);
    EXPECT_EQ(at(p, 1, 0).effect, 0x5F);
}

TEST_F(MidiSong, ThirtyThirdNoteIsDropped) {
    bytes ev;
    for (int i = 0; i < 33; i++) ev = ev + bytes{0, 0x90, uint8_t(30 + i), 64};
    ASSERT_EQ(load(header(1, 1, 96) + track(ev)), 0);
    zintra_pattern* p = zintra_get_pattern(track_patterns().at(0), e);
    ASSERT_EQ(p->tracks, ZINTRA_TRACKS);
    for (int t = 0; t < ZINTRA_TRACKS; t++) EXPECT_EQ(zintra_cell(p, 0, t)->note, 31 + t);
}

// A file's tempo plays as written: where the nearest whole BPM holds it
// within a part in 10,000 the line keeps its 3 ticks; else the line takes
// the fewest ticks that give a BPM holding it (a finer scale of BPM),
// written beside the BPM in the "Tempo" pattern, and tempo changes keep
// working.  A merge keeps the project's ticks a line and scales the BPM
// to them.  Measured at a marker note: the engine's time of its line
// against the file's.
TEST_F(MidiSong, TemposKeepTheirFraction) {
    const bytes four_four = {0, 0xFF, 0x58, 4, 4, 2, 24, 8};
    struct tempo_case {
        const char* what;
        bytes tempo_track;  // events at 96 ticks a quarter
        int beat;           // of the marker note
        double seconds;     // the file's time of the marker
        int speed, bpm;     // at line 0
        bool merge = false;
    };
    const tempo_case cases[] = {
        {"545,455 us a quarter (109.9999 BPM)", bytes{0} + tempo(545455), 200, 200 * 0.545455, 3, 110},
        {"732,601 us a quarter (81.9 BPM)", bytes{0} + tempo(732601), 300, 300 * 0.732601, 10, 273},
        {"81.9 BPM in 6/8: 163.8 eighths a minute", bytes{0} + tempo(732601) + bytes{0, 0xFF, 0x58, 4, 6, 3, 24, 8},
         300, 300 * 0.732601, 5, 273},
        {"120, 81.9 from beat 4, 120 from beat 8",
         bytes{0} + tempo(500000) + vlq(384) + tempo(732601) + vlq(384) + tempo(500000), 12,
         4 * 0.5 + 4 * 0.732601 + 4 * 0.5, 3, 120},
        {"merged at speed 4: 120 BPM", bytes{0} + tempo(500000), 64, 32.0, 4, 80, true},
        {"merged at speed 4: 81.9 BPM, the nearest whole BPM", bytes{0} + tempo(732601), 64, 64 * 0.732601, 4, 55,
         true},
    };
    for (const tempo_case& c : cases) {
        SCOPED_TRACE(c.what);
        const bytes f = header(1, 2, 96) + track(four_four + c.tempo_track) +
                        track(vlq(uint32_t(96 * c.beat)) + bytes{0x90, 60, 100, 48, 0x80, 60, 0});
        uint32_t flags = 0;
        if (c.merge) {
            zintra_engine* fresh = make_engine();
            std::swap(e, fresh);
            free_engine(fresh);
            e->speed = 4;
            flags = ZINTRA_LOAD_PATTERNS | ZINTRA_LOAD_MODULES;
        }
        ASSERT_EQ(load(f, flags), 0);
        const int tempo_pat = find("Tempo");
        EXPECT_EQ(at(tempo_pat, 0, 0).value, c.bpm);
        const zintra_pattern_event speed = at(tempo_pat, 0, 1);
        EXPECT_EQ(speed.effect, c.speed == 3 || c.merge ? 0 : 0x0F);
        EXPECT_EQ(speed.value, c.speed == 3 || c.merge ? 0 : c.speed);
        int line = -1;
        const std::vector<int> marker = notes(track_patterns().at(1), &line);
        ASSERT_EQ(marker.size(), 1u);
        const double ours = time_line().seconds(line, 0);
        std::printf("[midi] %-52s BPM %5d at speed %2d: the marker at %9.4f s, %+8.2f ms from the file's %9.4f s\n",
                    c.what, c.bpm, c.speed, ours, (ours - c.seconds) * 1000, c.seconds);
        const double tolerance = c.merge && c.bpm == 55 ? 0.01 : 1e-4;
        EXPECT_NEAR(ours, c.seconds, c.seconds * tolerance + 0.001);
    }
    // The changes between lines: 81.9 at line 32 (speed 10), 120 at line
    // 64 (speed 3 again).
    ASSERT_EQ(load(header(1, 2, 96) + track(four_four + cases[3].tempo_track) +
                   track(vlq(96 * 12) + bytes{0x90, 60, 100, 48, 0x80, 60, 0})),
              0);
    const int tempo_pat = find("Tempo");
    const struct {
        int line, bpm, speed;
    } changes[] = {{32, 273, 10}, {64, 120, 3}};
    for (const auto& c : changes) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        EXPECT_EQ(at(tempo_pat, c.line, 0).effect, 0x1F);
        EXPECT_EQ(at(tempo_pat, c.line, 0).value, c.bpm);
        EXPECT_EQ(at(tempo_pat, c.line, 1).effect, 0x0F);
        EXPECT_EQ(at(tempo_pat, c.line, 1).value, c.speed);
    }
}

TEST_F(MidiSong, SixEightCountsEighths) {
    bytes tempo_track = bytes{0} + tempo(500000) + bytes{0, 0xFF, 0x58, 4, 6, 3, 24, 8};
    // One eighth later (240 ticks): 8 lines.
    bytes notes = {0x81, 0x70, 0x90, 60, 64};
    ASSERT_EQ(load(header(1, 2, 480) + track(tempo_track) + track(notes)), 0);
    EXPECT_EQ(at(find("Tempo"), 0, 0).value, 240);
    EXPECT_EQ(at(track_patterns().at(1), 8, 0).note, 61);
}

TEST_F(MidiSong, FormatZeroKeepsTheChannelsItUses) {
    bytes ev = {0, 0x90, 60, 64, 0, 0x99, 36, 64, 10, 0x80, 60, 0, 0, 0x89, 36, 0};
    ASSERT_EQ(load(header(0, 1, 96) + track(ev)), 0);
    std::vector<int> gens = modules_named("MIDI Track");
    ASSERT_EQ(gens.size(), 2u);
    EXPECT_EQ(mod(gens[0])->midi_out_channel, 0);
    EXPECT_EQ(mod(gens[1])->midi_out_channel, 9);
}

TEST_F(MidiSong, MergedPatternsNameTheSlotsOfTheirTracks) {
    int kept = pattern(4, 1);
    uint32_t slots = e->net->slot_count;
    bytes f = header(1, 2, 96) + track({0, 0x90, 60, 64}) + track({0, 0x91, 62, 64});
    ASSERT_EQ(load(f, ZINTRA_LOAD_PATTERNS), 0);
    EXPECT_NE(zintra_get_pattern(kept, e), nullptr);
    EXPECT_EQ(e->net->slot_count, slots);
    std::vector<int> pats = track_patterns();
    ASSERT_EQ(pats.size(), 2u);
    EXPECT_EQ(at(pats[0], 0, 0).module, 2);  // track 0 -> slot 1
    EXPECT_EQ(at(pats[1], 0, 0).module, 3);
}

// 96 ticks per quarter at speed 3: 12 ticks per line.  Three notes one
// line apart, with `between` (a delta time and an event) after the first
// note's off and running status from the second note on.
bytes three_notes(const bytes& between) {
    return bytes{0, 0x90, 60, 100, 12, 0x80, 60, 0} + between + bytes{12, 0x90, 62, 100, 12, 62, 0, 12, 64, 100};
}

TEST_F(MidiSong, SystemMessagesInsideATrackAreSkipped) {
    const struct {
        const char* what;
        bytes between;
    } cases[] = {
        {"time code quarter frame, one data byte", {0, 0xF1, 0x7F}},
        {"song position, two data bytes", {0, 0xF2, 0x7F, 0x7F}},
        {"song select, one data byte", {0, 0xF3, 0x7F}},
        {"undefined 0xF4", {0, 0xF4}},
        {"undefined 0xF5", {0, 0xF5}},
        {"tune request", {0, 0xF6}},
        {"timing clock", {0, 0xF8}},
        {"undefined 0xF9", {0, 0xF9}},
        {"start", {0, 0xFA}},
        {"continue", {0, 0xFB}},
        {"stop", {0, 0xFC}},
        {"undefined 0xFD", {0, 0xFD}},
        {"active sensing", {0, 0xFE}},
        {"text meta event", {0, 0xFF, 0x01, 2, 'h', 'i'}},
        {"system exclusive", {0, 0xF0, 3, 0x7E, 0x7F, 0xF7}},
        {"system exclusive escape", {0, 0xF7, 1, 0x7F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(load(header(1, 1, 96) + track(three_notes(c.between))), 0);
        int first = -1;
        const int p = track_patterns().at(0);
        EXPECT_EQ(notes(p, &first), (std::vector<int>{60, 62, 64}));
        EXPECT_EQ(first, 0);
        EXPECT_EQ(at(p, 2, 0).note, 63) << "the second note keeps its time";
        EXPECT_EQ(at(p, 4, 0).note, 65);
    }
}

// Each track an independent sequence: the second one starts on the
// timeline where the first ended (its end-of-track time), at its own
// tempo.
TEST_F(MidiSong, FormatTwoLaysItsSequencesOneAfterAnother) {
    // 24 lines: a note of 16 lines, then 8 lines of rest up to the end.
    bytes first = bytes{0} + tempo(400000) + bytes{0, 0x90, 60, 64, 0x81, 0x40, 0x80, 60, 0, 96, 0xFF, 0x01, 0};
    bytes second = {0, 0x91, 64, 64, 96, 0x81, 64, 0};
    ASSERT_EQ(load(header(2, 2, 96) + track(first) + track(second)), 0);
    std::vector<int> pats = track_patterns();
    ASSERT_EQ(pats.size(), 2u);
    EXPECT_EQ(e->infos[pats[0]].x, 0);
    EXPECT_EQ(e->infos[pats[1]].x, 24);
    EXPECT_EQ(at(pats[1], 0, 0).note, 65);
    EXPECT_EQ(at(pats[1], 8, 0).note, 128);
    const int tempo_pat = find("Tempo");
    EXPECT_EQ(at(tempo_pat, 0, 0).value, 150);
    EXPECT_EQ(at(tempo_pat, 24, 0).effect, 0x1F);
    EXPECT_EQ(at(tempo_pat, 24, 0).value, 120) << "the second sequence has no tempo of its own";

    // The same tracks in a format-1 file still play at once.
    ASSERT_EQ(load(header(1, 2, 96) + track(first) + track(second)), 0);
    pats = track_patterns();
    ASSERT_EQ(pats.size(), 2u);
    EXPECT_EQ(e->infos[pats[1]].x, 0);
}

// A header may declare far more tracks than the file holds: only the
// tracks present become patterns.
TEST_F(MidiSong, DeclaredTracksBeyondTheFileMakeNothing) {
    ASSERT_EQ(load(header(1, 65280, 96) + track({0, 0x90, 60, 64})), 0);
    EXPECT_EQ(track_patterns().size(), 1u);
    EXPECT_EQ(modules_named("MIDI Track").size(), 1u);
}

TEST_F(MidiSong, DamagedFilesLoadOrAreRefused) {
    // Thousands of the longest deltas at 1 tick a quarter, in 1/128 notes:
    // a time past the longest pattern, whose notes stay inside it.
    bytes far{0, 0xFF, 0x58, 4, 4, 7, 24, 8, 0, 0x90, 60, 64, 0, 0x90, 62, 64, 1, 0x80, 60, 0, 0, 0x80, 62, 0};
    for (int i = 0; i < 4500; i++) far.insert(far.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0xF6});
    far = far + bytes{0, 0x90, 64, 64};
    struct Case {
        const char* what;
        bytes file;
        int result;
    } cases[] = {
        {"no ticks per quarter", header(1, 1, 0) + track({0, 0x90, 60, 64}), -1},
        {"time code of 0 ticks per frame", header(1, 1, 0xE700) + track({0, 0x90, 60, 64}), -1},
        {"tempo 0", header(1, 1, 96) + track(bytes{0} + tempo(0) + bytes{10, 0x90, 60, 64}), 0},
        {"tempo 1", header(1, 1, 96) + track(bytes{0} + tempo(1) + bytes{10, 0x90, 60, 64}), 0},
        {"time signature 2^40", header(1, 1, 1) + track({0, 0xFF, 0x58, 4, 3, 40, 24, 8, 10, 0x90, 60, 64}), 0},
        {"cut variable-length number", header(1, 1, 96) + chunk("MTrk", {0x81, 0x81}), 0},
        {"five-byte variable-length number", header(1, 1, 96) + chunk("MTrk", {0x81, 0x81, 0x81, 0x81, 0, 0x90}),
         0},
        {"meta longer than its track", header(1, 1, 96) + chunk("MTrk", {0, 0xFF, 0x03, 0x7F, 'a'}), 0},
        {"sysex longer than its track", header(1, 1, 96) + chunk("MTrk", {0, 0xF0, 0x8F, 0x7F, 1}), 0},
        {"data before any status", header(1, 1, 96) + track({0, 60, 64, 0, 0x90, 60, 64}), 0},
        {"cut note", header(1, 1, 96) + chunk("MTrk", {0, 0x90, 60}), 0},
        {"huge delta", header(1, 1, 1) + track({0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 64}), 0},
        {"time past every pattern", header(0, 1, 1) + track(far), 0},
        {"time code", header(1, 1, 0xE728) + track({0, 0x90, 60, 64, 40, 0x80, 60, 0}), 0},
        // Headers that are no MIDI file's.
        {"no tracks declared", header(1, 0, 96) + track({0, 0x90, 60, 64}), -1},
        {"tracks declared, none there", header(1, 2, 96), -1},
        {"format 3", header(3, 1, 96) + track({0, 0x90, 60, 64}), -1},
        {"format 0xFFFF", chunk("MThd", {0xFF, 0xFF, 0, 1, 0, 96}) + track({0, 0x90, 60, 64}), -1},
        {"header of 5 bytes", chunk("MThd", {0, 1, 0, 1, 0}) + track({0, 0x90, 60, 64}), -1},
        {"header of 0 bytes", chunk("MThd", {}) + track({0, 0x90, 60, 64}), -1},
        {"header longer than the file", chunk("MThd", {0, 1, 0, 1, 0, 96}, 200) + track({0, 0x90, 60, 64}), -1},
        {"header of 0xFFFFFFFF bytes", chunk("MThd", {0, 1, 0, 1, 0, 96}, 0xFFFFFFFF) + track({0, 0x90, 60, 64}),
         -1},
        {"header of 8 bytes: the track after them",
         chunk("MThd", {0, 1, 0, 1, 0, 96, 'M', 'T'}) + track({0, 0x90, 60, 64}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zintra_rename(e, "Song");
        EXPECT_EQ(load(c.file), c.result);
        if (c.result) {
            EXPECT_STREQ(e->name, "Song");  // refused: the project is untouched
        }
    }
}

// A file whose data ends inside a track, or a track whose data ends
// inside an event, keeps what comes before the damage and says what was
// lost; a whole file says nothing.  timidity renders such files as far as
// the same byte.
TEST_F(MidiSong, DamageIsSaidWithWhatWasKept) {
    bytes four, two;  // quarter notes, at 96 ticks a quarter
    for (uint8_t n = 60; n < 64; n++) four = four + bytes{0, 0x90, n, 100, 0x60, 0x80, n, 0};
    for (uint8_t n = 70; n < 72; n++) two = two + bytes{0, 0x90, n, 100, 0x60, 0x80, n, 0};
    const bytes whole = track(four + two);
    // A text in the middle whose length runs 50 bytes past the track: the
    // notes after it are inside what it claims.
    const bytes rest = two + bytes{0, 0xFF, 0x2F, 0};
    const bytes text = bytes{0, 0xFF, 0x01, uint8_t(rest.size() + 50)} + files::text("hello", false);
    const bytes cut_track = chunk("MTrk", bytes(whole.begin() + 8, whole.begin() + 8 + 35), 7803);
    struct Case {
        const char* what;
        bytes file;
        std::vector<int> notes;  // of the first track
        std::string lost;
    } cases[] = {
        {"whole", header(0, 1, 96) + whole, {60, 61, 62, 63, 70, 71}, ""},
        {"the file ends inside its track", header(0, 1, 96) + cut_track, {60, 61, 62, 63},
         "the file is cut short in track 1 (35 of 7,803 bytes)"},
        {"the file ends inside the second of three tracks", header(1, 3, 96) + whole + cut_track,
         {60, 61, 62, 63, 70, 71}, "the file is cut short in track 2 of 3 (35 of 7,803 bytes)"},
        {"the file ends after one of two tracks", header(1, 2, 96) + whole, {60, 61, 62, 63, 70, 71},
         "the file is cut short: 1 of 2 tracks read"},
        {"a text runs past its track's end", header(0, 1, 96) + chunk("MTrk", four + text + rest), {60, 61, 62, 63},
         "in track 1, a text event at byte 33 runs past the track's end (it gives 70 bytes, 25 are left); the "
         "track is read up to it"},
        {"two tracks end inside an event",
         header(1, 2, 96) + chunk("MTrk", four + bytes{0, 0x90, 64}) + chunk("MTrk", {0, 0xF0, 0x20, 1}),
         {60, 61, 62, 63},
         "in track 1, an event at byte 32 is cut by the track's end; the track is read up to it (and 1 more "
         "likewise)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why = "unset";
        ASSERT_EQ(load(c.file, 0, nullptr, &why), 0);
        EXPECT_EQ(why, c.lost);
        const std::vector<int> pats = track_patterns();
        ASSERT_FALSE(pats.empty());
        EXPECT_EQ(notes(pats[0]), c.notes);
    }
}

// What tracked memory rose to while a file loaded.
std::atomic<uint64_t> g_peak{0};
bool watch_allocation(size_t size) {
    const uint64_t now = uint64_t(tmem_get_allocated_bytes()) + size;
    uint64_t seen = g_peak.load();
    while (now > seen && !g_peak.compare_exchange_weak(seen, now)) {
    }
    return true;
}

// The fuzzer's 159-byte file, built here and kept as a seed of the MIDI
// fuzz target: its header's length and format are no MIDI file's, so it
// is refused (it was a song of 2^20 lines, 268 MB while loading).  Under a
// sound header its track is a song, whose note-off 131071 quarter notes on
// would make the pattern as long as a pattern may be: the patterns grow by
// what the file's bytes allow, the note-off is dropped and the notes stay.
TEST_F(MidiSong, FuzzedFileIsRefusedAndItsTrackCostsWhatItHolds) {
    const bytes fuzzed = fuzzed_header();
    ASSERT_EQ(fuzzed.size(), 159u);
    const bytes seed =
        testsupport::read_file(testsupport::source_path("fuzz/corpus/midi/header_ffffffff_format_ffff.mid"));
    EXPECT_EQ(seed, fuzzed) << "the seed the fuzz replay runs";
    auto load_watched = [&](const bytes& file, uint64_t* cost) {
        const uint64_t before = tmem_get_allocated_bytes();
        g_peak = before;
        tmem_set_fail_hook(watch_allocation);
        const int r = load(file);
        tmem_set_fail_hook(nullptr);
        *cost = g_peak - before;
        return r;
    };
    uint64_t cost = 0;
    EXPECT_EQ(load_watched(fuzzed, &cost), -1);
    EXPECT_STREQ(e->name, "Song");
    EXPECT_LT(cost, 4096u);

    const bytes sound = header(1, 1, 1) + bytes(fuzzed.begin() + 14, fuzzed.end());
    ASSERT_EQ(load_watched(sound, &cost), 0);
    EXPECT_LT(cost, 16u << 20);
    const std::vector<int> pats = track_patterns();
    ASSERT_EQ(pats.size(), 1u);
    std::vector<int> struck;
    for (int n = 40; n < 60; n++) struck.push_back(n);
    EXPECT_EQ(notes(pats[0]), struck);
    EXPECT_LT(zintra_get_proj_lines(e), 1 << 18);
}

// A format-2 file of 600 tracks, each one note 2^28 - 1 ticks after its
// start at one tick a quarter note: each track starts where the one before
// ended, so the song runs to the last start the import gives a track
// (INT32_MAX / 4 lines).  Its length in frames comes from the tempo
// changes without a block in proportion to its lines (it took 2 GB), and
// the export refuses it as too long.
TEST_F(MidiSong, SequencesEndingFarOutCostWhatTheyHold) {
    const bytes one = track(vlq(0x0FFFFFFF) + bytes{0x90, 60, 100} + vlq(1) + bytes{0x80, 60, 0});
    bytes file = header(2, 600, 1);
    for (int t = 0; t < 600; t++) file = file + one;
    ASSERT_EQ(file.size(), 13814u);
    const uint64_t before = tmem_get_allocated_bytes();
    g_peak = before;
    tmem_set_fail_hook(watch_allocation);
    ASSERT_EQ(load(file), 0);
    const int32_t lines = zintra_get_proj_lines(e);
    const int64_t frames = zintra_get_proj_frames_uncapped(e);
    const int result = zintra_export_length_check(e, SOUND_FORMAT_FLAC, 2);
    tmem_set_fail_hook(nullptr);
    EXPECT_LT(g_peak - before, uint64_t(64) << 20);
    EXPECT_GT(lines, INT32_MAX / 4);
    EXPECT_GT(frames, ZINTRA_EXPORT_MOST_SONG_FRAMES);
    EXPECT_EQ(result, ZINTRA_EXPORT_SONG_TOO_LONG);
}

// Outside files that hold system messages between their notes, or running
// status across meta and system-exclusive events: each plays its C-major
// scale from its start.
TEST_F(MidiSong, CorpusScalesPlayWholeFromTheStart) {
    const std::vector<int> scale = {60, 62, 64, 65, 67, 69, 71, 72};
    std::vector<std::string> names = {"running-status-metaevent", "running-status-sysex", "illegal-message-all",
                                      "illegal-message-f1-xx", "illegal-message-f2-xx-xx", "illegal-message-f3-xx"};
    for (const char* b : {"f4", "f5", "f6", "f8", "f9", "fa", "fb", "fc", "fd", "fe"})
        names.push_back(std::string("illegal-message-") + b);
    for (const std::string& n : names) {
        const std::string rel = "midi/test-" + n + ".mid";
        SCOPED_TRACE(rel);
        REQUIRE_CORPUS(rel);
        ASSERT_EQ(zintra_load_proj_from_file(testsupport::corpus_path(rel).c_str(), 0, e), 0);
        std::vector<int> pats = track_patterns();
        ASSERT_EQ(pats.size(), 1u);
        int first = -1;
        EXPECT_EQ(notes(pats[0], &first), scale);
        EXPECT_EQ(first, 0);
    }
}

// Every note of the corpus' files (those of metrical time and one
// timeline, format 0 or 1) starts within half an engine tick of its
// written time, by the file's own tempo map, and each song lasts as long
// as the file: its length past the last event is less than the two lines
// a note-off may take (a song shorter than a pattern lasts a pattern).
TEST_F(MidiSong, CorpusNotesStartWithinHalfATick) {
    REQUIRE_CORPUS("midi");
    int files_read = 0;
    double worst = 0;
    for (const auto& entry : std::filesystem::directory_iterator(testsupport::corpus_path("midi"))) {
        const std::string name = entry.path().filename().string();
        const written_song w = read_song(testsupport::read_file(entry.path().string()));
        if (!w.metrical || w.format > 1 || w.notes.empty() ||
            zintra_load_proj_from_file(entry.path().c_str(), 0, e) != 0)
            continue;
        SCOPED_TRACE(name);
        files_read++;
        const timeline tl = time_line();
        // The times of each key, ours and written, in order.
        std::map<int, std::vector<double>> ours, written;
        for (int slot : track_patterns()) {
            zintra_pattern* p = zintra_get_pattern(slot, e);
            for (int l = 0; l < p->lines; l++)
                for (int t = 0; t < p->tracks; t++) {
                    const zintra_pattern_event& c = *zintra_cell(p, l, t);
                    if (c.note >= 1 && c.note <= 127 && c.module)
                        ours[c.note - 1].push_back(tl.seconds(e->infos[slot].x + l, c.effect));
                }
        }
        for (const written_song::note& n : w.notes) written[std::min(n.key, 126)].push_back(w.seconds(n.tick));
        double most = 0, sum = 0, last = 0;
        size_t count = 0;
        for (auto& [key, times] : written) {
            std::vector<double>& mine = ours[key];
            std::sort(times.begin(), times.end());
            std::sort(mine.begin(), mine.end());
            ASSERT_EQ(mine.size(), times.size()) << "key " << key;
            for (size_t i = 0; i < times.size(); i++) {
                const double off = mine[i] - times[i];
                // Half the engine tick where the note plays.
                const auto line = size_t(std::upper_bound(tl.starts.begin(), tl.starts.end(),
                                                          int64_t(std::llround(mine[i] * 44100))) -
                                         tl.starts.begin()) - 1;
                const double half_tick =
                    double(tl.starts[std::min(line + 1, tl.starts.size() - 1)] - tl.starts[line]) / 44100 /
                    tl.tempo[line].speed / 2;
                EXPECT_LE(std::fabs(off), half_tick + times[i] * 1e-4 + 0.0005)
                    << "key " << key << " at " << times[i] << " s";
                most = std::max(most, std::fabs(off));
                sum += std::fabs(off);
                count++;
                if (times[i] >= last) last = times[i];
            }
        }
        const double end = w.seconds(w.end), length = zintra_get_proj_frames(e) / 44100.0;
        const double two_lines = 2 * double(tl.starts.back() - tl.starts[tl.starts.size() - 2]) / 44100;
        std::printf("[midi] %-44s %4zu notes, off by %5.2f ms on average, %5.2f at most; song %7.3f s, file %7.3f s\n",
                    name.c_str(), count, 1000 * sum / double(std::max<size_t>(count, 1)), 1000 * most, length, end);
        EXPECT_GE(length, end - 0.0005 - end * 1e-4);
        // Patterns are 32 lines at least.
        EXPECT_LE(length, std::max(end + two_lines + end * 1e-4, double(tl.starts[32]) / 44100));
        worst = std::max(worst, most);
    }
    std::printf("[midi] %d files; the farthest note %.2f ms from its time\n", files_read, 1000 * worst);
    EXPECT_GT(files_read, 30);
}

// The corpus' MIDI files that load say nothing but for the one whose
// track the file cuts a byte short (timidity warns of it alone).
TEST_F(MidiSong, CorpusFilesLoadOrAreRefused) {
    for (const char* dir : {"midi", "malformed"}) {
        REQUIRE_CORPUS(dir);
        for (const auto& f : std::filesystem::directory_iterator(testsupport::corpus_path(dir))) {
            SCOPED_TRACE(f.path().string());
            std::string why;
            int r = zintra_load_proj_from_file(f.path().c_str(), 0, e, &why);
            EXPECT_TRUE(r == 0 || r == -1) << r;
            if (r == 0 && f.path().extension() == ".mid") {
                EXPECT_EQ(why, f.path().filename() == "test-corrupt-file-missing-byte.mid"
                                   ? "the file is cut short in track 1 (245 of 246 bytes)"
                                   : "");
            }
        }
    }
}

// The song rendered by us (exported to WAV) and by timidity, measured in
// 10 ms windows.
class MidiRender : public files::Project {
protected:
    static constexpr int k_window = 441;
    std::string ours_wav, theirs_wav;  // of the last render
    void render_both(const bytes& song, wav::measure* ours, wav::measure* theirs) {
        const std::string dir = testsupport::make_temp_dir("midi");
        const std::string midi = dir + "song.mid";
        ours_wav = dir + "ours.wav";
        theirs_wav = dir + "timidity.wav";
        ASSERT_TRUE(testsupport::write_file(midi, song));
        ASSERT_EQ(zintra_load_proj_from_file(midi.c_str(), 0, e), 0);
        const int r = zintra_export_to_wav(ours_wav.c_str(), 1, SOUND_FORMAT_WAV, 0, ZINTRA_EXPORT_OUTPUT, 0, nullptr,
                                           nullptr, e);
        ASSERT_EQ(r, ZINTRA_EXPORT_OK) << zintra_export_error_text(r);
        ASSERT_TRUE(wav::measure_file(ours_wav, k_window, ours));
        if (theirs) {
            ASSERT_EQ(testsupport::run_tool(testsupport::timidity_command(midi, theirs_wav)), 0);
            ASSERT_TRUE(wav::measure_file(theirs_wav, k_window, theirs));
        }
    }
    // The times in seconds where notes start: windows louder than a
    // quarter of the loudest and than twice the quietest of the three
    // before, at least 100 ms apart.
    static std::vector<double> onsets(const wav::measure& m) {
        const double top = *std::max_element(m.rms.begin(), m.rms.end());
        std::vector<double> at;
        for (size_t i = 0; i < m.rms.size(); i++) {
            double before = i ? m.rms[i - 1] : 0;
            for (size_t k = 2; k <= 3 && k <= i; k++) before = std::min(before, m.rms[i - k]);
            if (m.rms[i] > top / 4 && m.rms[i] > 2 * before && (at.empty() || double(i) / 100 - at.back() >= 0.1))
                at.push_back(double(i) / 100);
        }
        return at;
    }
};

// The tempo in the second track sets the pace the notes start at, as in
// timidity's render.
TEST_F(MidiRender, TempoOfTheSecondTrackAsTimidityPlaysIt) {
    REQUIRE_TOOL("timidity");
    wav::measure ours, theirs;
    render_both(header(1, 2, 96) + track(k_four_four) + track(bytes{0} + tempo(250000) + eight_quarters()), &ours,
                &theirs);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<double> a = onsets(ours), b = onsets(theirs);
    std::printf("[midi] onsets ours:");
    for (double t : a) std::printf(" %.2f", t);
    std::printf("; timidity:");
    for (double t : b) std::printf(" %.2f", t);
    std::printf("\n");
    ASSERT_EQ(a.size(), 8u);
    ASSERT_EQ(b.size(), 8u);
    for (size_t i = 0; i < 8; i++) EXPECT_NEAR(a[i], b[i], 0.03) << "note " << i;
}

// Notes between lines sound on the engine tick nearest their time.  At
// 60 BPM a line (speed 3) is 125 ms and a tick 41.7 ms; one note a second
// at 0, 1/12, 1/3, 1/2, 2/3 and 11/12 of a line, each heard from its
// first sound after the quiet before it (the generators' attack and
// release off, their notes held).
TEST_F(MidiRender, NotesPlayOnTheNearestTick) {
    const int offsets[] = {0, 1, 4, 6, 8, 11};  // of 12 ticks a line
    const int nearest[] = {0, 0, 4, 4, 8, 12};  // the tick, in the file's ticks
    bytes notes;
    uint32_t now = 0;
    for (int k = 0; k < int(std::size(offsets)); k++) {
        const uint32_t at = uint32_t(96 * k + offsets[k]);
        notes = notes + vlq(at - now) + bytes{0x90, 60, 100, 24, 0x80, 60, 0};
        now = at + 24;
    }
    const std::string dir = testsupport::make_temp_dir("midi");
    ASSERT_TRUE(testsupport::write_file(dir + "song.mid",
                                        header(1, 2, 96) + track(bytes{0} + tempo(1000000)) + track(notes)));
    ASSERT_EQ(zintra_load_proj_from_file((dir + "song.mid").c_str(), 0, e), 0);
    for (uint32_t s = 1; s < e->net->slot_count; s++)
        if (tembra_module* m = tembra_get_module(int(s), e->net); m && std::string(m->name) == "MIDI Track") {
            tembra_ctl_put(&m->ctls[3], 0);  // attack
            tembra_ctl_put(&m->ctls[4], 0);  // release
            tembra_ctl_put(&m->ctls[5], 1);  // sustain: the note holds until its note-off
        }
    ASSERT_EQ(zintra_export_to_wav((dir + "ours.wav").c_str(), 1, SOUND_FORMAT_WAV, 0, ZINTRA_EXPORT_OUTPUT, 0, nullptr,
                                   nullptr, e),
              ZINTRA_EXPORT_OK);
    double rate = 0;
    const std::vector<double> mono = wav::mono_of(dir + "ours.wav", 0, 8 * 44100, &rate);
    std::vector<double> heard;
    // A note is heard from its first sample above -60 dBFS after 0.2 s below.
    for (size_t i = 0, quiet = 8820; i < mono.size(); i++) {
        const bool loud = std::fabs(mono[i]) > 0.001;
        if (loud && quiet >= 8820) heard.push_back(double(i) / rate);
        quiet = loud ? 0 : quiet + 1;
    }
    ASSERT_EQ(heard.size(), std::size(offsets));
    for (size_t k = 0; k < heard.size(); k++) {
        const double written = k + offsets[k] / 96.0, tick = k + nearest[k] / 96.0;
        std::printf("[midi] a note %2d/12 of a line late: heard %+6.1f ms from its time\n", offsets[k],
                    (heard[k] - written) * 1000);
        EXPECT_NEAR(heard[k], tick, 0.0015) << "the note " << offsets[k] << "/12 of a line late";
    }
}

// Long songs keep the file's pace, as timidity plays it: a note on every
// beat for a minute at 545,455 us a quarter (109.9999 BPM) and at 81.9
// BPM, the last note heard where timidity hears it.
TEST_F(MidiRender, LongSongsKeepThePaceOfTheFile) {
    REQUIRE_TOOL("timidity");
    for (const uint32_t us : {545455u, 732601u}) {
        SCOPED_TRACE(us);
        const int beats = int(60e6 / us);
        bytes notes;
        for (int b = 0; b < beats; b++) notes = notes + bytes{uint8_t(b ? 72 : 0), 0x90, 60, 100, 24, 0x80, 60, 0};
        wav::measure ours, theirs;
        render_both(header(1, 2, 96) + track(bytes{0} + tempo(us)) + track(notes), &ours, &theirs);
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<double> a = onsets(ours), b = onsets(theirs);
        ASSERT_EQ(a.size(), size_t(beats));
        ASSERT_EQ(b.size(), size_t(beats));
        std::printf("[midi] %d us a quarter: the last of %d notes at %.2f s, timidity's at %.2f s\n", int(us), beats,
                    a.back(), b.back());
        EXPECT_NEAR(a.back() - a.front(), b.back() - b.front(), 0.03);
    }
}

// Every note sounds at its standard pitch (note 69 = 440 Hz), whichever
// track or channel plays it.  Note k of the table sounds alone for one
// second from second 1.5 k, on track k of a type-1 file and on channel k
// of a type-0 file.  The table runs from the lowest note the generators
// keep within a few cents (below it, 8 to 20 Hz, the engine's frequency
// steps of 1/32 Hz leave notes up to 9 cents flat) through the piano's
// range to the highest note they still sound (higher ones fade out).
TEST_F(MidiRender, EveryNoteSoundsAtItsStandardPitch) {
    static constexpr int k_notes[] = {16, 21, 60, 69, 108, 124};
    constexpr int n = int(std::size(k_notes));
    auto note_at = [](int k, int channel) {
        // 96 ticks a quarter note at 120 BPM: 192 ticks a second.
        return vlq(uint32_t(288 * k)) + bytes{uint8_t(0x90 | channel), uint8_t(k_notes[k]), 100} +
               vlq(192) + bytes{uint8_t(0x80 | channel), uint8_t(k_notes[k]), 0};
    };
    bytes type1 = header(1, n, 96), type0_events;
    for (int k = 0; k < n; k++) type1 = type1 + track(note_at(k, 0));
    // The type-0 file: the notes one after another, each on its own channel.
    for (int k = 0; k < n; k++)
        type0_events = type0_events + vlq(k ? 96 : 0) + bytes{uint8_t(0x90 | k), uint8_t(k_notes[k]), 100} +
                       vlq(192) + bytes{uint8_t(0x80 | k), uint8_t(k_notes[k]), 0};
    auto check = [&](const char* how, int k, double hz) {
        const double want = 440.0 * std::pow(2.0, (k_notes[k] - 69) / 12.0);
        const double cents = hz > 0 ? 1200.0 * std::log2(hz / want) : -1e9;
        std::printf("[midi] %s, note %d: %.2f Hz (%.2f wanted), %+.2f cents\n", how, k_notes[k], hz, want, cents);
        EXPECT_NEAR(cents, 0.0, 5.0) << how << ", note " << k_notes[k];
    };
    for (const bytes& song : {type1, header(0, 1, 96) + track(type0_events)}) {
        wav::measure ours;
        render_both(song, &ours, nullptr);
        ASSERT_FALSE(HasFatalFailure());
        for (int k = 0; k < n; k++)
            check("export", k, wav::pitch_hz(ours_wav, uint32_t(k * 66150), uint32_t(k * 66150 + 44100)));
    }
    // Saved and opened again, the song plays live (the sound device's
    // render) at the same pitch: the tuning is the project's.
    const bytes saved = save();
    zintra_engine* x = make_engine();
    ASSERT_EQ(load(saved, 0, x), 0);
    zintra_play(-1, x);
    std::vector<int16_t> out(size_t(n) * 66150 * 2);
    for (size_t done = 0; done < out.size() / 2;) {
        zintra_render_request r{};
        r.frames = int32_t(std::min<size_t>(512, out.size() / 2 - done));
        r.out_type = 1;
        r.out_channels = 2;
        r.out = &out[done * 2];
        zintra_render(&r, x);
        done += size_t(r.frames);
    }
    free_engine(x);
    for (int k = 0; k < n; k++) {
        std::vector<double> mono;
        for (size_t i = size_t(k) * 66150; i < size_t(k) * 66150 + 44100; i++)
            mono.push_back((out[2 * i] + out[2 * i + 1]) / 65536.0);
        check("live", k, wav::pitch_hz(mono, 44100));
    }
}

// A type-1 file of a tempo track (120 BPM) and `tracks` tracks that each
// strike the notes chord(track) at the velocity on the first 16 beats,
// for 90 of the 96 ticks of a beat.
bytes chord_song(int tracks, int velocity, const std::function<std::vector<int>(int)>& chord) {
    bytes f = header(1, tracks + 1, 96) + track(bytes{0} + tempo(500000));
    for (int t = 0; t < tracks; t++) {
        const std::vector<int> notes = chord(t);
        bytes ev;
        for (int beat = 0; beat < 16; beat++) {
            for (size_t k = 0; k < notes.size(); k++)
                ev = ev + bytes{uint8_t(beat && !k ? 6 : 0), uint8_t(0x90 | (t & 15)), uint8_t(notes[k]),
                                uint8_t(velocity)};
            for (size_t k = 0; k < notes.size(); k++)
                ev = ev + bytes{uint8_t(k ? 0 : 90), uint8_t(0x80 | (t & 15)), uint8_t(notes[k]), 0};
        }
        f = f + track(ev);
    }
    return f;
}

// Imported projects leave headroom for their densest moments: dense
// files never reach full scale and peak within 4 dB of it, while a file of
// single notes and the corpus' densest file keep the level they had (the
// Amplifier at unity).
TEST_F(MidiRender, DenseFilesKeepHeadroomOrdinaryFilesTheirLevel) {
    const struct {
        const char* what;
        bytes song;
        bool dense;
    } cases[] = {
        {"16 tracks of 4-note chords at velocity 127",
         chord_song(16, 127, [](int t) { return std::vector<int>{36 + 3 * t, 43 + 3 * t, 50 + 3 * t, 57 + 3 * t}; }),
         true},
        {"16 tracks in unison", chord_song(16, 127, [](int) { return std::vector<int>{60}; }), true},
        {"8 tracks of octaves", chord_song(8, 127, [](int t) { return std::vector<int>{24 + 12 * (t % 2), 48, 60, 72}; }),
         true},
        {"one note at a time", chord_song(1, 127, [](int) { return std::vector<int>{60}; }), false},
        {"a 4-note chord on 2 tracks at velocity 100",
         chord_song(2, 100, [](int t) { return std::vector<int>{48 + t * 12, 52 + t * 12, 55 + t * 12, 60 + t * 12}; }),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wav::measure ours;
        render_both(c.song, &ours, nullptr);
        ASSERT_FALSE(HasFatalFailure());
        const int amp = tembra_find_module("Amplifier", e->net);
        ASSERT_GT(amp, 0);
        const int volume = tembra_ctl_get(&mod(amp)->ctls[0]);
        std::printf("[midi] %-44s Amplifier %3d, peak %6.2f dBFS, %lld samples at full scale\n", c.what, volume,
                    20 * std::log10(ours.peak), static_cast<long long>(ours.full_scale));
        EXPECT_EQ(ours.full_scale, 0);
        if (c.dense) {
            EXPECT_LT(ours.peak, 0.95);
            EXPECT_GT(ours.peak, 0.63);  // -4 dBFS
        } else {
            EXPECT_EQ(volume, 256);
        }
    }
    // The corpus' densest files (peaking at -10 and -12 dBFS) keep their level.
    for (const char* rel : {"midi/test-multichannel-chords-0.mid", "midi/test-karaoke-kar.mid"}) {
        SCOPED_TRACE(rel);
        REQUIRE_CORPUS(rel);
        ASSERT_EQ(zintra_load_proj_from_file(testsupport::corpus_path(rel).c_str(), 0, e), 0);
        const int amp = tembra_find_module("Amplifier", e->net);
        ASSERT_GT(amp, 0);
        EXPECT_EQ(tembra_ctl_get(&mod(amp)->ctls[0]), 256);
    }
}

// A render goes on after the song's last line, which holds its last
// note-off, until the voices have died away: the release was cut there, a
// dense file's last 10 ms at -13 dBFS, a click.  Generated songs and the
// corpus' songs (those of a minute or less) end below -50 dBFS, within the
// longest tail after the song; the lengths and ends against timidity's
// renders are printed.
TEST_F(MidiRender, EndsOnceTheVoicesHaveDiedAway) {
    REQUIRE_TOOL("timidity");
    REQUIRE_CORPUS("midi");
    struct song {
        std::string what;
        bytes file;
        bool against_timidity;
    };
    std::vector<song> songs = {
        {"16 tracks of 4-note chords",
         chord_song(16, 127, [](int t) { return std::vector<int>{36 + 3 * t, 43 + 3 * t, 50 + 3 * t, 57 + 3 * t}; }),
         true},
        {"one note at a time", chord_song(1, 127, [](int) { return std::vector<int>{60}; }), true},
    };
    for (const auto& f : std::filesystem::directory_iterator(testsupport::corpus_path("midi"))) {
        const std::string name = f.path().filename().string();
        if (f.path().extension() == ".mid" && zintra_load_proj_from_file(f.path().c_str(), 0, e) == 0 &&
            zintra_get_proj_frames(e) > 0 && zintra_get_proj_frames(e) <= 60 * 44100)
            songs.push_back({name, testsupport::read_file(f.path().string()),
                             name.starts_with("test-multichannel-chords") || name == "test-2-tracks-type-2.mid"});
    }
    const double quiet = std::pow(10.0, -50.0 / 20);
    auto db = [](double v) { return 20 * std::log10(std::max(v, 1e-6)); };
    for (const song& s : songs) {
        SCOPED_TRACE(s.what);
        wav::measure ours, theirs;
        render_both(s.file, &ours, s.against_timidity ? &theirs : nullptr);
        ASSERT_FALSE(HasFatalFailure());
        const int64_t song_frames = zintra_get_proj_frames(e);
        const double end = wav::end_peak(ours_wav, k_window);
        std::printf("[midi] %-44s song %6.2f s; ours %6.2f s, last 10 ms at %6.1f dBFS", s.what.c_str(),
                    double(song_frames) / 44100, double(ours.frames) / 44100, db(end));
        if (s.against_timidity)
            std::printf("; timidity %6.2f s, at %6.1f dBFS", double(theirs.frames) / 44100,
                        db(wav::end_peak(theirs_wav, k_window)));
        std::printf("\n");
        EXPECT_GE(end, 0.0);
        EXPECT_LT(end, quiet);
        EXPECT_GT(ours.frames, song_frames);
        EXPECT_LE(ours.frames, song_frames + ZINTRA_EXPORT_TAIL_MOST_S * 44100);
    }
}

// A 32-bit float export of a file per module goes on until every file has
// died away: all are as long, longer than the song, and end quiet.
TEST_F(MidiRender, FilesPerModuleEndTogetherOnceAllAreQuiet) {
    const std::string dir = testsupport::make_temp_dir("midimods");
    ASSERT_TRUE(testsupport::write_file(dir + "song.mid",
                                        chord_song(2, 127, [](int t) { return std::vector<int>{48 + 7 * t, 60}; })));
    ASSERT_EQ(zintra_load_proj_from_file((dir + "song.mid").c_str(), 0, e), 0);
    ASSERT_EQ(zintra_export_to_wav((dir + "song.wav").c_str(), 2, SOUND_FORMAT_WAV, 0, ZINTRA_EXPORT_PER_MODULE, 0,
                                   nullptr, nullptr, e),
              ZINTRA_EXPORT_OK);
    std::vector<int64_t> lengths;
    for (const auto& f : std::filesystem::directory_iterator(dir)) {
        if (f.path().extension() != ".wav") continue;
        SCOPED_TRACE(f.path().filename().string());
        wav::measure m;
        ASSERT_TRUE(wav::measure_file(f.path().string(), k_window, &m));
        lengths.push_back(m.frames);
        EXPECT_LT(wav::end_peak(f.path().string(), k_window), std::pow(10.0, -50.0 / 20));
    }
    ASSERT_EQ(lengths.size(), 4u);  // the Output, the Amplifier and the two tracks' generators
    for (int64_t n : lengths) EXPECT_EQ(n, lengths[0]);
    EXPECT_GT(lengths[0], zintra_get_proj_frames(e));
}

}  // namespace
