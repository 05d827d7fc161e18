// Song export to a standard MIDI file: exact bytes, note states, limits,
// the notes as they sound, and the file read back through our own MIDI
// import and by timidity.
#include <cmath>
#include <functional>
#include <string>

#include "midi_fixture.h"
#include "synth/modules/generators/tembra_analog.h"
#include "synth/project/zintra_export.h"
#include "tracker_fixture.h"
#include "wav_measure.h"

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

// The notes a track's note-ons strike, in order.
std::vector<int> struck(const bytes& file, int track) {
    std::vector<int> r;
    for (const note_event& n : channel_events(file, track))
        if ((n.status & 0xF0) == 0x90) r.push_back(n.a);
    return r;
}

class MidiExport : public files::Project {
protected:
    std::string path = testsupport::process_dir() + "export.mid";
    bytes export_song() {
        zintra_export_to_midi(path.c_str(), e);
        return testsupport::read_file(path);
    }
    // The song rendered to a WAV file; its path.
    std::string render() {
        const std::string wav = testsupport::process_dir() + "export.wav";
        const int r =
            zintra_export_to_wav(wav.c_str(), 1, SOUND_FORMAT_WAV, 0, ZINTRA_EXPORT_OUTPUT, 0, nullptr, nullptr, e);
        EXPECT_EQ(r, ZINTRA_EXPORT_OK) << zintra_export_error_text(r);
        return wav;
    }
    // How far, in semitones, the render sounds from MIDI note `note`
    // between seconds `from` and `to`; NAN when it shows no pitch.
    static double off_by(const std::string& wav, double from, double to, int note) {
        double rate = 0;
        const std::vector<double> mono = wav::mono_of(wav, uint32_t(from * 44100), uint32_t(to * 44100), &rate);
        const double hz = wav::fundamental_hz(mono, rate, 25, 2500);
        return hz > 0 ? 12 * std::log2(hz / (440 * std::pow(2.0, (note - 69) / 12.0))) : NAN;
    }
    // A generator tuned as the MIDI import's are (a sine a relative
    // octave down): pattern note n sounds, and is exported as, MIDI note
    // n - 1.
    int generator(const char* name, int channel = 0, int bank = -1, int program = -1) {
        int s = add("Analog generator", name);
        tembra_ctl_put(&mod(s)->ctls[ANALOG_WAVEFORM], 5);
        mod(s)->relative_note = -12;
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

// Each exported note is the note the module sounds: the pattern's note on
// the engine's scale (an octave above MIDI's), moved by the module's
// relative note and finetune and by what its type makes of a note (the
// Analog generator's triangle and saw run an octave up, its half
// frequency takes one down, the Generator's drawn wave runs two octaves
// down, an FM carrier at ratio 3 a twelfth above ratio 1), kept to MIDI's
// 0..127.  Notes at both ends of the range; the render's pitch of each
// note MIDI can hold against the note written.
TEST_F(MidiExport, NotesAreTheNotesThatSound) {
    struct gen_case {
        const char* what;
        const char* type;
        std::function<void(tembra_module*, int slot)> set_up;
        int relative_note, finetune;
        std::vector<std::pair<int, int>> notes;  // typed, exported
    };
    const gen_case cases[] = {
        {"Analog generator, triangle", "Analog generator", nullptr, 0, 0, {{1, 24}, {49, 72}, {120, 127}}},
        {"Analog generator, sine, relative note -12 (as a MIDI import's)", "Analog generator",
         [](tembra_module* m, int) { tembra_ctl_put(&m->ctls[ANALOG_WAVEFORM], 5); }, -12, 0,
         {{1, 0}, {61, 60}, {127, 126}}},
        {"Analog generator, saw at half frequency, relative note +7", "Analog generator",
         [this](tembra_module* m, int slot) {
             tembra_ctl_put(&m->ctls[ANALOG_WAVEFORM], 1);
             tembra_send_ctl(slot, ANALOG_OPTION_CTL_LAST - ANALOG_OPT_HALF_FREQ, 1, e->net);
         },
         7, 0, {{13, 31}, {49, 67}}},
        {"Generator, drawn wave, finetune +100 (0.39 semitone)", "Generator",
         [](tembra_module* m, int) { tembra_ctl_put(&m->ctls[1], 4); }, 0, 100, {{61, 48}, {127, 114}}},
        {"FM, carrier and modulator at ratio 3, relative note -5", "FM",
         [](tembra_module* m, int) {
             tembra_ctl_put(&m->ctls[3], 3);
             tembra_ctl_put(&m->ctls[4], 3);
         },
         -5, 0, {{1, 14}, {61, 74}, {127, 127}}},
    };
    // Each note sounds alone for 0.75 s of every second (120 BPM, speed
    // 6: 8 lines), each case on a module and MIDI track of its own.
    e->bpm = 120;
    e->speed = 6;
    int notes = 0;
    for (const gen_case& c : cases) notes += int(c.notes.size());
    const int p = pattern(8 * notes, 1);
    int at = 0;
    for (const gen_case& c : cases) {
        const int g = add(c.type, c.what);
        ASSERT_GT(g, 0) << c.what;
        tembra_toggle_link(0, g, e->net);
        tembra_send_cmd(g, TEMBRA_CMD_SETUP_FINISHED, e->net);
        if (c.set_up) c.set_up(mod(g), g);
        mod(g)->relative_note = c.relative_note;
        mod(g)->finetune = c.finetune;
        for (const auto& [typed, exported] : c.notes) {
            put(p, 8 * at, 0, {uint8_t(typed), 0, uint16_t(g + 1), 0, 0, 0});
            put(p, 8 * at + 6, 0, {128, 0, 0, 0, 0, 0});
            at++;
        }
    }
    const bytes f = export_song();
    const std::string wav = render();
    at = 0;
    for (size_t k = 0; k < std::size(cases); k++) {
        const gen_case& c = cases[k];
        SCOPED_TRACE(c.what);
        std::vector<int> want;
        for (const auto& [typed, exported] : c.notes) want.push_back(exported);
        EXPECT_EQ(struck(f, int(k)), want);
        for (const auto& [typed, exported] : c.notes) {
            const double off = off_by(wav, at + 0.1, at + 0.6, exported);
            at++;
            const double hz = 440 * std::pow(2.0, (exported - 69) / 12.0);
            if (exported == 0 || exported == 127 || hz < 30 || hz > 2000) continue;
            std::printf("[midi] %s: note %d exported as %d, sounds %+.2f semitones from it\n", c.what, typed, exported,
                        off);
            EXPECT_NEAR(off, c.finetune / 256.0, 0.2) << "note " << typed;
        }
    }
}

// A Sampler of a tracker song plays its sample tuned by the sample's
// relative note and finetune, which make the sample sound the note typed,
// as in the tracker: a square of 64 frames with relative note +12 sounds
// C-4 as middle C, MIDI's note 60, and is exported so.
TEST_F(MidiExport, TrackerSamplesSoundTheNotesTyped) {
    tracker::xm_file x;
    x.channels = 1;
    x.instruments = {{"square", 32768}};
    for (int i = 0; i < 32768; i++) x.data.push_back(int8_t((i / 32) % 2 ? -64 : 64));
    x.relative_note = 12;
    // C-0, C-4 and C-6, one every 16 rows (1.92 s at speed 6 and 125 BPM).
    x.patterns = {{48, {{0, 0, 1, 1, 0, 0, 0}, {16, 0, 49, 1, 0, 0, 0}, {32, 0, 73, 1, 0, 0, 0}}}};
    ASSERT_EQ(load(x.build()), 0);
    EXPECT_EQ(struck(export_song(), 0), (std::vector<int>{12, 60, 84}));
    const std::string wav = render();
    for (const auto& [row, note] : {std::pair{16, 60}, {32, 84}}) {
        const double off = off_by(wav, row * 0.12 + 0.1, row * 0.12 + 0.6, note);
        std::printf("[midi] XM sample, relative note +12: MIDI note %d sounds %+.2f semitones from it\n", note, off);
        EXPECT_NEAR(off, 0, 0.1) << "MIDI note " << note;
    }
}

// A MIDI file imported and exported again gives back its own notes, on
// their channels, from the lowest key to the highest but one (the top key
// is imported a semitone lower: pattern note 128 is the note-off).
TEST_F(MidiExport, ImportedFileGivesBackItsNotes) {
    const std::vector<int> keys = {0, 21, 60, 69, 108, 126};
    bytes type1 = header(1, 2, 96), events;
    for (int channel : {0, 9}) {
        bytes ev;
        for (int k : keys)
            ev = ev + bytes{0, uint8_t(0x90 | channel), uint8_t(k), 100, 48, uint8_t(0x80 | channel), uint8_t(k), 0};
        type1 = type1 + track(ev);
        events = events + ev;
    }
    for (const bytes& song : {type1, header(0, 1, 96) + track(events)}) {
        ASSERT_EQ(load(song), 0);
        const bytes f = export_song();
        ASSERT_EQ(tbytes_get_be16(&f[10]), 2u);
        for (int t = 0; t < 2; t++) {
            EXPECT_EQ(struck(f, t), keys);
            EXPECT_EQ(channel_events(f, t).at(0).status, t ? 0x99 : 0x90);
        }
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
