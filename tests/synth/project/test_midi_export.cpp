// Song export to a standard MIDI file: exact bytes, note states, limits,
// and the file read back through our own MIDI import and by timidity.
#include <string>

#include "midi_fixture.h"

using namespace midi;

namespace {

struct note_event {
    int64_t time;
    int status, a, b;
    bool operator==(const note_event&) const = default;
};

// The channel events of one track chunk, with absolute times (no running
// status: the export writes every status).
std::vector<note_event> channel_events(const bytes& file, int track) {
    size_t at = 14;
    for (int k = 0; k < track; k++) at += 8 + tbytes_get_be32(&file[at + 4]);
    size_t end = at + 8 + tbytes_get_be32(&file[at + 4]);
    at += 8;
    std::vector<note_event> r;
    int64_t now = 0;
    while (at < end) {
        uint32_t d = 0;
        do d = d << 7 | (file[at] & 0x7F);
        while (file[at++] & 0x80);
        now += d;
        int st = file[at++];
        if (st == 0xFF) {
            at += 2 + file[at + 1];
        } else if ((st & 0xF0) == 0xC0) {
            at++;
        } else {
            r.push_back({now, st, file[at], file[at + 1]});
            at += 2;
        }
    }
    return r;
}

class MidiExport : public files::Project {
protected:
    std::string path = testsupport::process_dir() + "export.mid";
    bytes export_song() {
        zintra_export_to_midi(path.c_str(), e);
        return testsupport::read_file(path);
    }
    int generator(const char* name, int channel = 0, int bank = -1, int program = -1) {
        int s = add("Analog generator", name);
        mod(s)->midi_out_channel = channel;
        mod(s)->midi_out_bank = bank;
        mod(s)->midi_out_program = program;
        return s;
    }
    void put(int pat, int line, int track, zintra_pattern_event ev) {
        *zintra_cell(zintra_get_pattern(pat, e), line, track) = ev;
    }
};

TEST_F(MidiExport, GoldenBytes) {
    e->bpm = 120;
    e->speed = 6;
    int g = generator("Lead", 2, 130, 5);
    uint16_t m = uint16_t(g + 1);
    int p = pattern(66, 2);
    put(p, 0, 0, {61, 65, m, 0, 0, 0});             // velocity 64 -> 63
    put(p, 0, 1, {0, 0, m, 0, 0x87, 0x4000});       // volume 0x40
    put(p, 1, 0, {63, 0, m, 0x50, 0, 0});           // half a line late, full velocity
    put(p, 64, 1, {0, 0, 0, 0x1F, 0, 150});         // 150 BPM
    put(p, 65, 0, {128, 0, 0, 0, 0, 0});
    bytes want = bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0, 24, 'M', 'T', 'r', 'k', 0, 0, 0, 58} +
                 bytes{0, 0xFF, 3, 4, 'L', 'e', 'a', 'd', 0, 0xB2, 0, 1, 0, 0xB2, 0x20, 2, 0, 0xC2, 5} +
                 bytes{0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, 0x92, 60, 63, 0, 0xB2, 7, 0x40} +
                 bytes{9, 0x82, 60, 0x7F, 0, 0x92, 62, 0x7F} +
                 bytes{0x82, 0x77, 0xFF, 0x51, 3, 0x06, 0x1A, 0x80, 6, 0x82, 62, 0x7F, 0, 0xFF, 0x2F, 0};
    EXPECT_TRUE(files::same_bytes(export_song(), want));
}

TEST_F(MidiExport, OnlyTheOutputGivesNoTracks) {
    int p = pattern(4, 1);
    put(p, 0, 0, {61, 0, 1, 0, 0, 0});
    EXPECT_EQ(export_song(), (bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 0, 0, 24}));
}

TEST_F(MidiExport, OverlappingPatternsKeepTheirOwnNotes) {
    e->speed = 6;
    int g = generator("G");
    uint16_t m = uint16_t(g + 1);
    int a = pattern(4, 1, 0), b = pattern(4, 1, 2);
    put(a, 0, 0, {61, 0, m, 0, 0, 0});
    put(b, 0, 0, {65, 0, m, 0, 0, 0});
    std::vector<note_event> want = {
        {0, 0x90, 60, 127}, {12, 0x90, 64, 127}, {24, 0x80, 60, 127}, {36, 0x80, 64, 127}};
    EXPECT_EQ(channel_events(export_song(), 0), want);
}

TEST_F(MidiExport, ValuesStayInsideTheirFields) {
    e->bpm = 2;  // 30 000 000 microseconds per quarter: more than 24 bits
    int g = generator("G");
    uint16_t m = uint16_t(g + 1);
    int p = pattern(2, 1);
    put(p, 0, 0, {61, 200, m, 0, 0x80 + 10, 0xFFFF});
    bytes f = export_song();
    std::vector<note_event> want = {{0, 0x90, 60, 127}, {0, 0xB0, 10, 127}, {12, 0x80, 60, 127}};
    EXPECT_EQ(channel_events(f, 0), want);
    bytes tempo_event = {0xFF, 0x51, 3, 0xFF, 0xFF, 0xFF};
    EXPECT_NE(std::search(f.begin(), f.end(), tempo_event.begin(), tempo_event.end()), f.end());
}

TEST_F(MidiExport, ReadsBackThroughTheImport) {
    // Speed 3 both ways: a line is 3 ticks, and the import puts 8 lines in
    // a quarter of 24 ticks, so lines come back as they were.
    e->bpm = 120;
    e->speed = 3;
    int g1 = generator("Piano", 0), g2 = generator("Bass", 1);
    int p1 = pattern(16, 2), p2 = pattern(12, 1, 4);
    put(p1, 0, 0, {61, 101, uint16_t(g1 + 1), 0, 0, 0});
    put(p1, 0, 1, {65, 0, uint16_t(g1 + 1), 0, 0, 0});
    put(p1, 5, 0, {128, 0, 0, 0, 0, 0});
    put(p1, 8, 1, {0, 0, 0, 0x1F, 0, 150});
    put(p2, 2, 0, {37, 51, uint16_t(g2 + 1), 0, 0, 0});
    put(p2, 6, 0, {128, 0, 0, 0, 0, 0});
    bytes f = export_song();

    ASSERT_EQ(load(f), 0);
    int tempo_pat = zintra_find_pattern_by_name("Tempo", e);
    ASSERT_GE(tempo_pat, 0);
    zintra_pattern* tp = zintra_get_pattern(tempo_pat, e);
    ASSERT_GT(tp->lines, 8);
    EXPECT_EQ(zintra_cell(tp, 8, 0)->value, 150);
    int piano = zintra_find_pattern_by_name("Piano", e), bass = zintra_find_pattern_by_name("Bass", e);
    ASSERT_GE(piano, 0);
    ASSERT_GE(bass, 0);
    struct Case {
        int pat, line, track, note, velocity;
    } cases[] = {
        {piano, 0, 0, 61, 100}, {piano, 0, 1, 65, 0}, {piano, 5, 0, 128, 0}, {piano, 16, 1, 128, 0},
        {bass, 6, 0, 37, 50},   {bass, 10, 0, 128, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pattern " << c.pat << " line " << c.line);
        zintra_pattern* p = zintra_get_pattern(c.pat, e);
        ASSERT_LT(c.line, p->lines);
        ASSERT_LT(c.track, p->tracks);
        EXPECT_EQ(zintra_cell(p, c.line, c.track)->note, c.note);
        EXPECT_EQ(zintra_cell(p, c.line, c.track)->velocity, c.velocity);
        EXPECT_EQ(zintra_cell(p, c.line, c.track)->effect, 0);
    }
}

TEST_F(MidiExport, TimidityPlaysTheFile) {
    REQUIRE_TOOL("timidity");
    e->speed = 3;
    int g = generator("G", 3, 0, 20);
    int p = pattern(24, 4);
    for (int l = 0; l < 24; l += 2)
        for (int t = 0; t < 4; t++) put(p, l, t, {uint8_t(49 + l + t * 4), uint8_t(40 + l * 3), uint16_t(g + 1), 0, 0, 0});
    put(p, 12, 0, {0, 0, 0, 0x1F, 0, 90});
    export_song();
    std::string out;
    ASSERT_EQ(testsupport::run_tool(testsupport::timidity_command(path, "/dev/null"), &out), 0) << out;
    EXPECT_EQ(out.find("rror"), std::string::npos) << out;
    EXPECT_EQ(out.find("arning"), std::string::npos) << out;
    EXPECT_NE(out.find("Playing"), std::string::npos) << out;
}

}  // namespace
