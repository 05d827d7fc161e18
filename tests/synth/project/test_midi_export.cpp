// Song export to a standard MIDI file: exact bytes, note states, limits,
// the notes as they sound, and the file read back through our own MIDI
// import and by timidity.
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "midi_fixture.h"
#include "synth/modules/control/tembra_metamodule.h"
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


// ----------------------------------------------- the notes the engine plays

// A note as the engine plays it or as the file holds it, in seconds.
struct timed_note {
    int module;  // the module index, or the MIDI track for a file's note
    double start, end;
    int key;       // the note number the module got, or the MIDI key
    int velocity;  // MIDI velocity (a file's note only)
    int channel;
};

// Every note-on and note-off that reaches a module while the song plays:
// each module's handler logs what it gets and hands it on.
struct note_log {
    struct item {
        int slot;
        uint32_t cmd;
        int voice, number;
        int64_t frame;
    };
    std::vector<tembra_handler> handed_on;
    std::vector<item> items;
    int64_t base = 0;  // frames rendered before the current call
    zintra_engine* e = nullptr;
};
note_log& notes_heard() {
    static note_log l;
    return l;
}
intptr_t logging_handler(int slot, const tembra_event* ev, tembra_net* net) {
    note_log& l = notes_heard();
    switch (ev->command) {
    case TEMBRA_CMD_NOTE_ON:
    case TEMBRA_CMD_NOTE_OFF:
    case TEMBRA_CMD_ALL_NOTES_OFF:
    case TEMBRA_CMD_CLEAN:
        l.items.push_back({slot, ev->command, ev->id, ev->arg1, l.base + l.e->chunk_offset + ev->offset});
        break;
    default: break;
    }
    return l.handed_on[size_t(slot)](slot, ev, net);
}

// The song played from its start to its end (at most `longest` seconds):
// each note from its note-on to what ends it on its module's voice, a
// note-off, the next note-on, an all-notes-off or a clean.
std::vector<timed_note> engine_notes(zintra_engine* e, double longest) {
    note_log& l = notes_heard();
    l = note_log{};
    l.e = e;
    tembra_net* net = e->net;
    l.handed_on.assign(net->slot_count, nullptr);
    for (uint32_t s = 1; s < net->slot_count; s++)
        if (tembra_module* m = tembra_get_module(int(s), net); m && m->handler) {
            l.handed_on[s] = m->handler;
            m->handler = logging_handler;
        }
    e->stop_at_end = 1;
    zintra_set_line(0, e);
    zintra_play(-1, e);
    int64_t done = 1;  // the play call's silent pass renders a frame
    const int64_t most = int64_t(longest * 44100);
    while (e->playing.load() && done < most) {
        zintra_render_request r{};
        r.frames = 1024;
        r.out_type = 1;
        r.out_channels = 2;
        l.base = done;
        zintra_render(&r, e);
        done += 1024;
    }
    zintra_stop(e);
    for (uint32_t s = 1; s < net->slot_count; s++)
        if (l.handed_on[s]) tembra_get_module(int(s), net)->handler = l.handed_on[s];
    std::vector<timed_note> notes;
    std::map<std::pair<int, int>, size_t> open;  // (module, voice): the note sounding
    auto close = [&](std::map<std::pair<int, int>, size_t>::iterator it, int64_t frame) {
        notes[it->second].end = double(frame) / 44100;
        return open.erase(it);
    };
    for (const note_log::item& i : l.items) {
        if (i.cmd == TEMBRA_CMD_ALL_NOTES_OFF || i.cmd == TEMBRA_CMD_CLEAN) {
            for (auto it = open.begin(); it != open.end();) it = it->first.first == i.slot ? close(it, i.frame) : ++it;
            continue;
        }
        if (auto it = open.find({i.slot, i.voice}); it != open.end()) close(it, i.frame);
        if (i.cmd == TEMBRA_CMD_NOTE_ON) {
            open[{i.slot, i.voice}] = notes.size();
            notes.push_back({i.slot, double(i.frame) / 44100, -1, i.number, 0, 0});
        }
    }
    for (auto it = open.begin(); it != open.end();) it = close(it, done);
    return notes;
}

// A file's notes, each from its note-on to the first note-off of its key
// and channel on its track; a note-off that finds no such note is
// counted, and so is a note-on of velocity 0 (a note-off to every player).
struct file_notes {
    std::vector<timed_note> notes;
    int stray_offs = 0, silent_ons = 0;
};

file_notes notes_of_file(const bytes& f) {
    file_notes r;
    const written_song w = read_song(f);
    const int tracks = tbytes_get_be16(&f[10]);
    for (int t = 0; t < tracks; t++) {
        std::map<std::pair<int, int>, std::vector<size_t>> open;
        for (const note_event& n : channel_events(f, t)) {
            const int kind = n.status & 0xF0, ch = n.status & 15;
            if (kind == 0x90 && n.b == 0) r.silent_ons++;
            if (kind == 0x90 && n.b > 0) {
                open[{ch, n.a}].push_back(r.notes.size());
                r.notes.push_back({t, w.seconds(uint64_t(n.time)), -1, n.a, n.b, ch});
            } else if (kind == 0x80 || kind == 0x90) {
                std::vector<size_t>& o = open[{ch, n.a}];
                if (o.empty()) {
                    r.stray_offs++;
                    continue;
                }
                r.notes[o.front()].end = w.seconds(uint64_t(n.time));
                o.erase(o.begin());
            }
        }
        for (auto& [key, o] : open)
            for (size_t i : o) r.notes[i].end = 1e9;  // never ended
    }
    return r;
}

// How the exported notes agree with the ones the engine plays: each
// exported note is paired with a note of its module that starts at the
// same time (the key the module's tuning gives), and its end compared.
struct agreement {
    int exported = 0, played = 0, paired = 0;
    int held_long = 0, ended_early = 0, stray_offs = 0, silent_ons = 0;
    double most_long = 0, most_early = 0;  // seconds
    void print(const std::string& what) const {
        std::printf("[midi] %-46s %5d notes exported, %5d played, %5d paired; %4d held too long (%6.3f s at most), "
                    "%4d ended early (%6.3f s at most); %3d note-offs of no note; %d note-ons of velocity 0\n",
                    what.c_str(), exported, played, paired, held_long, most_long, ended_early, most_early,
                    stray_offs, silent_ons);
    }
};

constexpr double k_same_time = 0.004;

// Notes of one key of one module that overlap cannot be told apart in a
// file: a note-off ends the one that started first.  The notes' ends are
// given to them so, in each module and key, on both sides.
std::vector<timed_note> first_in_first_out(std::vector<timed_note> notes) {
    std::map<std::pair<int, int>, std::vector<size_t>> groups;
    for (size_t i = 0; i < notes.size(); i++) groups[{notes[i].module, notes[i].key}].push_back(i);
    for (auto& [k, v] : groups) {
        std::vector<double> ends;
        for (size_t i : v) ends.push_back(notes[i].end);
        std::stable_sort(v.begin(), v.end(), [&](size_t x, size_t y) { return notes[x].start < notes[y].start; });
        std::sort(ends.begin(), ends.end());
        for (size_t j = 0; j < v.size(); j++) notes[v[j]].end = ends[j];
    }
    return notes;
}

// `modules`: the module of each MIDI track of the file.
agreement compare(const file_notes& in_file, std::vector<timed_note> played, const std::vector<int>& modules) {
    played = first_in_first_out(played);
    file_notes file = in_file;
    file.notes = first_in_first_out(file.notes);
    agreement a;
    a.exported = int(file.notes.size());
    a.played = int(played.size());
    a.stray_offs = file.stray_offs;
    a.silent_ons = file.silent_ons;
    std::map<int, std::vector<size_t>> by_module;
    auto by_start = [&](size_t x, size_t y) { return played[x].start < played[y].start; };
    for (size_t i = 0; i < played.size(); i++) by_module[played[i].module].push_back(i);
    for (auto& [m, v] : by_module) std::stable_sort(v.begin(), v.end(), by_start);
    // The key the file gives a module's note number: the most common
    // difference between notes that start together.
    std::map<int, std::map<int, int>> shifts;
    for (const timed_note& n : file.notes) {
        const std::vector<size_t>& v = by_module[modules[size_t(n.module)]];
        for (size_t i : v)
            if (std::fabs(played[i].start - n.start) <= k_same_time) shifts[n.module][n.key - played[i].key]++;
    }
    std::vector<bool> taken(played.size());
    for (const timed_note& n : file.notes) {
        const auto& counts = shifts[n.module];
        const int shift = counts.empty() ? 0
                                         : std::max_element(counts.begin(), counts.end(), [](auto& x, auto& y) {
                                               return x.second < y.second;
                                           })->first;
        for (size_t i : by_module[modules[size_t(n.module)]]) {
            if (taken[i] || std::fabs(played[i].start - n.start) > k_same_time || played[i].key + shift != n.key)
                continue;
            taken[i] = true;
            a.paired++;
            const double off = n.end - played[i].end;
            if (off > k_same_time) {
                a.held_long++;
                a.most_long = std::max(a.most_long, off);
            } else if (off < -k_same_time) {
                a.ended_early++;
                a.most_early = std::max(a.most_early, -off);
            }
            break;
        }
    }
    return a;
}

// The modules the export writes a track for, in its order: those the
// patterns name, but the Output.
std::vector<int> named_modules(zintra_engine* e) {
    std::vector<int> r;
    for (uint32_t m = 1; m < e->net->slot_count; m++) {
        if (!tembra_get_module(int(m), e->net)) continue;
        bool named = false;
        for (int s = 0; s < e->slot_count && !named; s++)
            if (zintra_pattern* p = zintra_get_pattern(s, e))
                for (int i = 0; i < p->lines * p->tracks && !named; i++)
                    named = zintra_cell(p, i / p->tracks, i % p->tracks)->module == m + 1;
        if (named) r.push_back(int(m));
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
    // A set-up that gives a SpectraVoice the harmonics (position, volume)
    // and spectrum resolution, its table rebuilt before the song plays,
    // and a release short enough that each note ends before the next.
    std::function<void(tembra_module*, int)> spectra(std::vector<std::pair<int, int>> harmonics, int resolution) {
        return [this, harmonics, resolution](tembra_module*, int slot) {
            enum { RELEASE = 3, RES = 7, HARM = 8, FREQ = 9, HVOL = 10, WIDTH = 11 };
            tembra_send_ctl(slot, RELEASE, 8, e->net);
            tembra_send_ctl(slot, RES, resolution, e->net);
            for (size_t h = 0; h < harmonics.size(); h++) {
                tembra_send_ctl(slot, HARM, int(h), e->net);
                tembra_send_ctl(slot, FREQ, harmonics[h].first, e->net);
                tembra_send_ctl(slot, HVOL, harmonics[h].second, e->net);
                tembra_send_ctl(slot, WIDTH, 3, e->net);
            }
            tembra_send_cmd(slot, TEMBRA_CMD_SETUP_FINISHED, e->net);
        };
    }
    void put(int pat, int line, int track, zintra_pattern_event ev) {
        *zintra_cell(zintra_get_pattern(pat, e), line, track) = ev;
    }
    // A generator as above that sounds: linked into the Output.
    int sounding_generator(const char* name, int channel = 0) {
        int s = add("Analog generator", name);
        tembra_toggle_link(0, s, e->net);
        tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, e->net);
        tembra_ctl_put(&mod(s)->ctls[ANALOG_WAVEFORM], 5);
        mod(s)->relative_note = -12;
        mod(s)->midi_out_channel = channel;
        return s;
    }
    // The song exported and played: how the file's notes agree with the
    // engine's.
    agreement export_and_play(const std::string& what, double longest = 60) {
        const file_notes f = notes_of_file(export_song());
        const agreement a = compare(f, engine_notes(e, longest), named_modules(e));
        a.print(what);
        return a;
    }
    static void expect_same_notes(const agreement& a) {
        EXPECT_EQ(a.paired, a.exported);
        EXPECT_EQ(a.paired, a.played);
        EXPECT_EQ(a.held_long, 0) << a.most_long << " s at most";
        EXPECT_EQ(a.ended_early, 0) << a.most_early << " s at most";
        EXPECT_EQ(a.stray_offs, 0);
        EXPECT_EQ(a.silent_ons, 0);
    }
};

// Each exported note ends where the engine ends it.  Keys plays C3 to C4
// on lines 0 to 7 and Bass three notes on lines 12 to 14 of the same
// track: Bass's first note ends Keys' last one (C4) at line 12, 1.44 s in.
TEST_F(MidiExport, ANoteOfAnotherModuleEndsTheNoteOnItsTrack) {
    e->bpm = 125;
    e->speed = 6;
    const int keys = sounding_generator("Keys1"), bass = sounding_generator("Bass1", 1);
    const int p = pattern(16, 1);
    const int scale[] = {48, 50, 52, 53, 55, 57, 59, 60};
    for (int l = 0; l < 8; l++) put(p, l, 0, {uint8_t(scale[l] + 1), 0, uint16_t(keys + 1), 0, 0, 0});
    for (int l = 12; l < 15; l++) put(p, l, 0, {uint8_t(25 + 2 * (l - 12)), 0, uint16_t(bass + 1), 0, 0, 0});
    const file_notes f = notes_of_file(export_song());
    ASSERT_EQ(f.notes.size(), 11u);
    const timed_note& c4 = f.notes[7];
    EXPECT_EQ(c4.key, 60);
    EXPECT_NEAR(c4.end, 12 * 0.12, 1e-3);
    const std::vector<timed_note> played = engine_notes(e, 10);
    ASSERT_EQ(played.size(), 11u);
    EXPECT_NEAR(played[7].end, 12 * 0.12, 1e-3);
    expect_same_notes(compare(f, played, named_modules(e)));
}

// Whatever ends a note in the engine ends it in the file, at the same
// tick, and only once: each case's notes, exported and read back, start
// and end as the engine plays them (BPM 125, speed 6: lines of 0.12 s,
// ticks of 0.02 s).
TEST_F(MidiExport, NotesEndWhereTheEngineEndsThem) {
    struct end_case {
        const char* what;
        std::function<void(uint16_t a, uint16_t b)> build;  // a, b: module fields of two generators
        bool supertracks = false;
    };
    auto ev = [](int note, uint16_t m, int effect = 0, int value = 0, int velocity = 0) {
        return zintra_pattern_event{uint8_t(note), uint8_t(velocity), m, uint8_t(effect), 0, uint16_t(value)};
    };
    const end_case cases[] = {
        {"the same module's next note; a note-off naming no module",
         [&](uint16_t a, uint16_t) {
             const int p = pattern(8, 1);
             put(p, 0, 0, ev(61, a));
             put(p, 2, 0, ev(63, a));
             put(p, 4, 0, ev(128, 0, 0, 0, 33));
             put(p, 6, 0, ev(65, a));
         }},
        {"a cut, a note delay, a retrigger, another module's note half a line late",
         [&](uint16_t a, uint16_t b) {
             const int p = pattern(12, 2);
             put(p, 0, 0, ev(61, a, ZINTRA_FX_CUT, 2));
             put(p, 1, 0, ev(63, a, ZINTRA_FX_DELAY, 3));
             put(p, 2, 1, ev(49, b, ZINTRA_FX_RETRIGGER, 2));
             put(p, 4, 1, ev(51, a, 0x50));
             put(p, 6, 0, ev(53, b));
             put(p, 7, 0, ev(0, b, ZINTRA_FX_CUT, 0x1003));  // a velocity cut: the note goes on
             put(p, 9, 0, ev(55, b, ZINTRA_FX_CUT, 7));      // a cut past the line's ticks: none
         }},
        {"two patterns at once keep their own notes; each pattern's end ends its own",
         [&](uint16_t a, uint16_t b) {
             const int p = pattern(6, 1, 0, 0), q = pattern(6, 1, 3, 0);
             put(p, 0, 0, ev(61, a));
             put(q, 0, 0, ev(65, b));
             put(q, 4, 0, ev(67, a));
         }},
        {"an all-notes-off ends every module's notes",
         [&](uint16_t a, uint16_t b) {
             const int p = pattern(6, 3);
             put(p, 0, 0, ev(61, a));
             put(p, 1, 1, ev(65, b));
             put(p, 3, 2, ev(ZINTRA_NOTE_ALL_OFF, 0));
             put(p, 4, 0, ev(63, a));
         }},
        {"supertracks: a pattern that keeps its notes hands them to the next of its row, the song's end ends them",
         [&](uint16_t a, uint16_t b) {
             const int p = pattern(4, 2, 0, 0), q = pattern(4, 2, 4, 0), r = pattern(8, 1, 0, 64);
             zintra_get_pattern(p, e)->flags |= ZINTRA_PAT_KEEP_NOTES;
             zintra_get_pattern(q, e)->flags |= ZINTRA_PAT_KEEP_NOTES;
             put(p, 0, 0, ev(61, a));
             put(p, 1, 1, ev(65, b));
             put(q, 2, 0, ev(63, b));
             put(r, 2, 0, ev(49, a));
         },
         true},
        {"supertracks: a pattern's end ends the notes it started, not those of its row's other pattern",
         [&](uint16_t a, uint16_t b) {
             const int p = pattern(4, 2, 0, 0), q = pattern(6, 2, 2, 0);
             put(p, 0, 0, ev(61, a));
             put(q, 0, 1, ev(65, b));
         },
         true},
    };
    zintra_engine* kept = e;
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.what);
        e = make_engine();
        e->bpm = 125;
        e->speed = 6;
        if (c.supertracks) e->flags.fetch_or(ZINTRA_OPT_SUPERTRACKS);
        const int a = sounding_generator("A"), b = sounding_generator("B", 1);
        c.build(uint16_t(a + 1), uint16_t(b + 1));
        expect_same_notes(export_and_play(c.what));
        free_engine(e);
    }
    e = kept;
}

// A tone portamento starts no note: the engine glides the sounding note
// to the new pitch, which a file cannot do; the file ends the note there
// and strikes the key it reaches.  A portamento on a silent track plays
// nothing, and nothing is written.
TEST_F(MidiExport, ATonePortamentoStrikesTheKeyItReaches) {
    e->speed = 6;
    const int g = generator("G");
    const uint16_t m = uint16_t(g + 1);
    const int p = pattern(8, 2);
    put(p, 0, 0, {61, 51, m, 0, 0, 0});
    put(p, 2, 0, {65, 0, m, ZINTRA_FX_SLIDE_TO_NOTE, 0, 0x20});
    put(p, 4, 0, {128, 0, 0, 0, 0, 0});
    put(p, 1, 1, {70, 0, m, ZINTRA_FX_SLIDE_TO_NOTE, 0, 0x20});
    const std::vector<note_event> want = {{0, 0x90, 60, 50}, {12, 0x80, 60, 127}, {12, 0x90, 64, 50}, {24, 0x80, 64, 127}};
    EXPECT_EQ(channel_events(export_song(), 0), want);
}

// Velocities through the import and back: the import keeps a velocity v
// as v + 1 and 127 as the empty field (full), and the export gives each
// back as it was written.
TEST_F(MidiExport, ImportedVelocitiesComeBackAsWritten) {
    const std::vector<int> written = {1, 2, 63, 64, 65, 100, 126, 127};
    bytes ev;
    for (int v : written) ev = ev + bytes{0, 0x90, 60, uint8_t(v), 48, 0x80, 60, 0};
    ASSERT_EQ(load(header(0, 1, 96) + track(ev)), 0);
    std::vector<int> fields;
    for (int s = 0; s < e->slot_count; s++)
        if (zintra_pattern* p = zintra_get_pattern(s, e))
            for (int l = 0; l < p->lines; l++)
                for (int t = 0; t < p->tracks; t++)
                    if (const zintra_pattern_event& c = *zintra_cell(p, l, t); c.note >= 1 && c.note <= 127)
                        fields.push_back(c.velocity);
    EXPECT_EQ(fields, (std::vector<int>{2, 3, 64, 65, 66, 101, 127, 0}));
    std::vector<int> back;
    for (const timed_note& n : notes_of_file(export_song()).notes) back.push_back(n.velocity);
    EXPECT_EQ(back, written);
}

// The velocity field of a typed note: empty is full (127), a field f is
// MIDI velocity f - 1 up to 127; velocity 0 (field 1) goes out as 1,
// since a note-on of velocity 0 is a note-off to every player.
TEST_F(MidiExport, TypedVelocities) {
    const std::pair<int, int> cases[] = {{0, 127}, {1, 1}, {2, 1}, {65, 64}, {101, 100}, {128, 127}, {255, 127}};
    const int g = generator("G");
    const int p = pattern(2 * int(std::size(cases)), 1);
    for (size_t k = 0; k < std::size(cases); k++)
        put(p, 2 * int(k), 0, {61, uint8_t(cases[k].first), uint16_t(g + 1), 0, 0, 0});
    const file_notes f = notes_of_file(export_song());
    ASSERT_EQ(f.notes.size(), std::size(cases));
    for (size_t k = 0; k < std::size(cases); k++)
        EXPECT_EQ(f.notes[k].velocity, cases[k].second) << "field " << cases[k].first;
    EXPECT_EQ(f.silent_ons, 0);
}

TEST_F(MidiExport, GoldenBytes) {
    e->bpm = 120;
    e->speed = 6;
    int g = generator("Lead", 2, 130, 5);
    uint16_t m = uint16_t(g + 1);
    int p = pattern(66, 2);
    put(p, 0, 0, {61, 65, m, 0, 0, 0});             // velocity 64
    put(p, 0, 1, {0, 0, m, 0, 0x87, 0x4000});       // volume 0x40
    put(p, 1, 0, {63, 0, m, 0x50, 0, 0});           // half a line late, full velocity
    put(p, 64, 1, {0, 0, 0, 0x1F, 0, 150});         // 150 BPM
    put(p, 65, 0, {128, 0, 0, 0, 0, 0});
    bytes want = bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0, 24, 'M', 'T', 'r', 'k', 0, 0, 0, 58} +
                 bytes{0, 0xFF, 3, 4, 'L', 'e', 'a', 'd', 0, 0xB2, 0, 1, 0, 0xB2, 0x20, 2, 0, 0xC2, 5} +
                 bytes{0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, 0x92, 60, 64, 0, 0xB2, 7, 0x40} +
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
        {piano, 0, 0, 61, 101}, {piano, 0, 1, 65, 0}, {piano, 5, 0, 128, 0}, {piano, 16, 1, 128, 0},
        {bass, 6, 0, 37, 51},   {bass, 10, 0, 128, 0},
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
// frequency takes one down, its second oscillator tuned below and heard
// takes the key to its own, the Generator's drawn wave runs two octaves
// down, an FM carrier at ratio 3 a twelfth above ratio 1, a SpectraVoice
// sounds its lowest harmonic that has a volume, to the nearest semitone),
// kept to MIDI's 0..127.  Notes at both ends of the range; the render's
// pitch of each note MIDI can hold against the note written.
TEST_F(MidiExport, NotesAreTheNotesThatSound) {
    struct gen_case {
        const char* what;
        const char* type;
        std::function<void(tembra_module*, int slot)> set_up;
        int relative_note, finetune;
        std::vector<std::pair<int, int>> notes;  // typed, exported
        // How far the render may sound from the key written, in
        // semitones: a SpectraVoice's harmonics are not on the scale, and
        // its key is the nearest.
        double within = 0.2;
    };
    // An Analog generator of waveform `wave` whose second oscillator is
    // `detune` 1/64 semitones from the first at `volume`.
    auto two_oscillators = [](int wave, int detune, int volume) {
        return [=](tembra_module* m, int) {
            tembra_ctl_put(&m->ctls[ANALOG_WAVEFORM], wave);
            tembra_ctl_put(&m->ctls[ANALOG_OSC2], 1000 + detune);
            tembra_ctl_put(&m->ctls[ANALOG_OSC2_VOLUME], volume);
        };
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
        // The template's Bass2: a saw (an octave above the scale) whose
        // second oscillator, an octave below it at half its level, sounds
        // the lowest partial; at a quarter of that level (-18 dB) the saw's
        // own partials lead; tuned above, it leaves the key to the first.
        {"Analog generator, saw, second oscillator an octave down at half level", "Analog generator",
         two_oscillators(1, -768, 16384), 0, 0, {{37, 48}, {61, 72}}},
        {"Analog generator, saw, second oscillator an octave down at -18 dB", "Analog generator",
         two_oscillators(1, -768, 4096), 0, 0, {{37, 60}}},
        {"Analog generator, sine, second oscillator an octave up at full level", "Analog generator",
         two_oscillators(5, 768, 32768), 0, 0, {{37, 48}}},
        {"Generator, drawn wave, finetune +100 (0.39 semitone)", "Generator",
         [](tembra_module* m, int) { tembra_ctl_put(&m->ctls[1], 4); }, 0, 100, {{61, 48}, {127, 114}}},
        {"FM, carrier and modulator at ratio 3, relative note -5", "FM",
         [](tembra_module* m, int) {
             tembra_ctl_put(&m->ctls[3], 3);
             tembra_ctl_put(&m->ctls[4], 3);
         },
         -5, 0, {{1, 14}, {61, 74}, {127, 127}}},
        // The template's Keys2: its lowest harmonic at 1098 sounds 3.9
        // semitones below the note (G3 at 156 Hz, B3 at 197 Hz).
        {"SpectraVoice, harmonics at 1098, 2196 and 3294 at resolution 1", "SpectraVoice",
         spectra({{1098, 255}, {2196, 120}, {3294, 60}}, 1), 0, 0, {{44, 51}, {48, 55}}, 0.5},
        {"SpectraVoice, harmonic at 1098 at resolution 5, relative note 4 (a new module's)", "SpectraVoice",
         spectra({{1098, 255}}, 5), 4, 0, {{49, 60}, {61, 72}}, 0.5},
        {"SpectraVoice, harmonic at 1380: the note's own pitch", "SpectraVoice", spectra({{1380, 255}}, 1), 0, 0,
         {{1, 12}, {61, 72}, {127, 127}}, 0.5},
        {"SpectraVoice, silent harmonic at 400 below harmonics at 2760 and 5520", "SpectraVoice",
         spectra({{5520, 100}, {400, 0}, {2760, 255}}, 2), 0, 0, {{49, 72}, {61, 84}}, 0.5},
        {"SpectraVoice, harmonic at 320 at resolution 3: 25 semitones down", "SpectraVoice", spectra({{320, 255}}, 3),
         0, 0, {{13, 0}, {85, 71}}, 0.5},
        {"SpectraVoice, harmonic at 11025: 3 octaves up", "SpectraVoice", spectra({{11025, 255}}, 1), 0, 0,
         {{13, 60}, {25, 72}, {100, 127}}, 0.5},
        // The template's Pad3: a MetaModule played from the keyboard,
        // whose inner module 1 is a SpectraVoice.
        {"MetaModule playing a SpectraVoice, harmonic at 1098, relative note 2 inside", "MetaModule",
         [this](tembra_module*, int slot) {
             tembra_send_ctl(slot, METAMODULE_SW_KBD, 1, e->net);
             zintra_engine* in = metamodule_engine(static_cast<const metamodule_data*>(mod(slot)->data));
             const int v = tembra_add_module(-1, tembra_find_type("SpectraVoice", in->net), "Pad", 0, 0, 0, 0, 125,
                                             6, in->net);
             ASSERT_EQ(v, 1);
             tembra_toggle_link(0, v, in->net);
             tembra_get_module(v, in->net)->relative_note = 2;
             tembra_send_cmd(v, TEMBRA_CMD_SETUP_FINISHED, in->net);
             tembra_send_ctl(v, 3, 8, in->net);  // a short release
         },
         0, 0, {{44, 53}, {61, 70}}, 0.5},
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
            EXPECT_NEAR(off, c.finetune / 256.0, c.within) << "note " << typed;
        }
    }
}

// A SpectraVoice with no harmonic that has a pitch, every volume 0 or
// only a metal harmonic (noise over the whole spectrum), keeps the key
// written.
TEST_F(MidiExport, ASpectraVoiceWithoutAPitchKeepsTheWrittenKey) {
    enum { HARM = 8, FREQ = 9, HVOL = 10, TYPE = 12, METAL = 18 };
    const int p = pattern(8, 1);
    const int silent = add("SpectraVoice", "silent"), metal = add("SpectraVoice", "metal");
    for (int s : {silent, metal}) tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, e->net);
    tembra_send_ctl(silent, HVOL, 0, e->net);
    tembra_send_ctl(metal, FREQ, 300, e->net);
    tembra_send_ctl(metal, TYPE, METAL, e->net);
    put(p, 0, 0, {61, 0, uint16_t(silent + 1), 0, 0, 0});
    put(p, 4, 0, {49, 0, uint16_t(metal + 1), 0, 0, 0});
    const bytes f = export_song();
    EXPECT_EQ(struck(f, 0), std::vector<int>{72});
    EXPECT_EQ(struck(f, 1), std::vector<int>{60});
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

// Songs made elsewhere, imported, exported and played by the engine: no
// exported note is held past the engine's end of it, no note-off finds no
// note and no note-on has velocity 0; a MIDI file's notes start and end
// as the engine plays them and come back with the velocities written.
// The figures of each song are printed.
TEST_F(MidiExport, CorpusSongsEndTheirNotesWhereTheEngineDoes) {
    REQUIRE_CORPUS("midi");
    REQUIRE_CORPUS("mod/cant.mod");
    std::vector<std::filesystem::path> songs;
    for (const char* dir : {"midi", "mod", "xm"})
        for (const auto& f : std::filesystem::directory_iterator(testsupport::corpus_path(dir)))
            songs.push_back(f.path());
    std::sort(songs.begin(), songs.end());
    agreement all;
    int files = 0, velocities = 0, velocities_changed = 0;
    for (const std::filesystem::path& path : songs) {
        const std::string name = path.filename().string();
        const bool midi_file = path.extension() == ".mid";
        const written_song w = read_song(testsupport::read_file(path.string()));
        if (midi_file && (!w.metrical || w.format > 1 || w.notes.empty())) continue;
        if (zintra_load_proj_from_file(path.c_str(), 0, e) != 0) continue;
        SCOPED_TRACE(name);
        files++;
        const bytes f = export_song();
        const file_notes exported = notes_of_file(f);
        const agreement a =
            compare(exported, engine_notes(e, zintra_get_proj_frames(e) / 44100.0 + 1), named_modules(e));
        a.print(name);
        EXPECT_EQ(a.held_long, 0) << a.most_long << " s at most";
        EXPECT_EQ(a.stray_offs, 0);
        EXPECT_EQ(a.silent_ons, 0);
        if (midi_file) {
            expect_same_notes(a);
            // Each written note finds an exported one of its key and
            // velocity within 30 ms (its channel may change: a track is
            // exported on one channel).
            std::map<int, std::vector<std::pair<double, int>>> mine;
            std::map<int, int> written_of_key;
            for (const timed_note& n : exported.notes) mine[n.key].push_back({n.start, n.velocity});
            for (const written_song::note& n : w.notes) {
                const int key = std::min(n.key, 126);
                written_of_key[key]++;
                velocities++;
                std::vector<std::pair<double, int>>& m = mine[key];
                const double at = w.seconds(n.tick);
                auto same = std::find_if(m.begin(), m.end(), [&](const std::pair<double, int>& x) {
                    return std::fabs(x.first - at) <= 0.03 && x.second == n.velocity;
                });
                if (same == m.end())
                    velocities_changed++;
                else
                    m.erase(same);
            }
            std::map<int, int> exported_of_key;
            for (const timed_note& n : exported.notes) exported_of_key[n.key]++;
            EXPECT_EQ(exported_of_key, written_of_key);
        }
        all.exported += a.exported;
        all.played += a.played;
        all.paired += a.paired;
        all.held_long += a.held_long;
        all.ended_early += a.ended_early;
        all.stray_offs += a.stray_offs;
        all.silent_ons += a.silent_ons;
        all.most_long = std::max(all.most_long, a.most_long);
        all.most_early = std::max(all.most_early, a.most_early);
    }
    all.print(std::to_string(files) + " songs");
    std::printf("[midi] %d velocities of MIDI files, %d changed on the way\n", velocities, velocities_changed);
    EXPECT_EQ(velocities_changed, 0);
    EXPECT_GT(files, 30);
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
