// MIDI songs opened through the project reader: modules, patterns, timing.
#include <filesystem>
#include <string>

#include "midi_fixture.h"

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
};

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

TEST_F(MidiSong, ThirtyThirdNoteIsDropped) {
    bytes ev;
    for (int i = 0; i < 33; i++) ev = ev + bytes{0, 0x90, uint8_t(30 + i), 64};
    ASSERT_EQ(load(header(1, 1, 96) + track(ev)), 0);
    zintra_pattern* p = zintra_get_pattern(track_patterns().at(0), e);
    ASSERT_EQ(p->tracks, ZINTRA_TRACKS);
    for (int t = 0; t < ZINTRA_TRACKS; t++) EXPECT_EQ(zintra_cell(p, 0, t)->note, 31 + t);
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
        {"time code", header(1, 1, 0xE728) + track({0, 0x90, 60, 64, 40, 0x80, 60, 0}), 0},
        {"no tracks", header(1, 0, 96), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load(c.file), c.result);
        if (c.result) {
            EXPECT_STREQ(e->name, "Song");  // refused: the project is untouched
        }
    }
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

TEST_F(MidiSong, CorpusFilesLoadOrAreRefused) {
    for (const char* dir : {"midi", "malformed"}) {
        REQUIRE_CORPUS(dir);
        for (const auto& f : std::filesystem::directory_iterator(testsupport::corpus_path(dir))) {
            SCOPED_TRACE(f.path().string());
            int r = zintra_load_proj_from_file(f.path().c_str(), 0, e);
            EXPECT_TRUE(r == 0 || r == -1) << r;
        }
    }
}

}  // namespace
