// Tracker songs: the XM and MOD readers, the cell conversion and the
// layout of the imported project, from hand-built files and the corpus.
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "engine/runtime/tconfig.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/net/tembra_text.h"
#include "tracker_fixture.h"

namespace {

using namespace files;
using namespace tracker;

class XmImport : public Project {
protected:
    // Patterns in slot order: (name, x, y, lines, tracks, clone parent).
    struct pat {
        std::string name;
        int x, y, lines, tracks;
        bool clone;
        bool operator==(const pat&) const = default;
    };
    std::vector<pat> patterns() {
        std::vector<pat> out;
        for (int s = 0; s < e->slot_count; s++) {
            zintra_pattern* p = zintra_get_pattern(s, e);
            if (!p) continue;
            const zintra_pattern_info& in = e->infos[s];
            out.push_back({p->name ? p->name : "", in.x, in.y, p->lines, p->tracks,
                           (in.flags & ZINTRA_INFO_CLONE) != 0});
        }
        return out;
    }
    int find(const char* name) { return tembra_find_module(name, e->net); }
    // Plays the song from the start: its first frames, 16-bit stereo.
    std::vector<int16_t> play(size_t frames) {
        zintra_play(-1, e);
        std::vector<int16_t> out(frames * 2);
        for (size_t done = 0; done < frames; done += 512) {
            zintra_render_request r{};
            r.frames = int(std::min<size_t>(512, frames - done));
            r.out_type = 1;
            r.out_channels = 2;
            r.out = out.data() + done * 2;
            zintra_render(&r, e);
        }
        return out;
    }
};

constexpr const char* k_options = "Options (compatibility with old tracker formats)";

TEST_F(XmImport, SongBecomesSamplersAmplifierAndTimeline) {
    xm_file f;
    f.name = "Tracked";
    f.bpm = 140;
    f.tempo = 3;
    f.orders = {3, 0, 3};
    f.patterns = {{8, {}}, {1, {}}, {1, {}}, {16, {{0, 0, 49, 1, 0, 0, 0}}}};
    f.instruments = {{"Lead", 100}};
    ASSERT_EQ(load(f.build()), 0);
    EXPECT_STREQ(e->name, "Tracked");
    EXPECT_EQ(e->bpm, 140);
    EXPECT_EQ(e->speed, 3);
    EXPECT_TRUE(zintra_flags(e) & ZINTRA_OPT_SUPERTRACKS);
    EXPECT_EQ(patterns(), (std::vector<pat>{{"03", 0, 0, 16, 4, false},
                                            {"00", 16, 0, 8, 4, false},
                                            {"03", 24, 0, 16, 4, true},
                                            {k_options, 0, -32, 40, 1, false}}));
    zintra_pattern* opt = zintra_get_pattern(3, e);
    EXPECT_EQ(zintra_cell(opt, 0, 0)->effect, 0x34);
    EXPECT_EQ(zintra_cell(opt, 0, 0)->value, 0x1100);  // the first-tick pitch slides and the note cut
    EXPECT_EQ(zintra_cell(opt, 1, 0)->value, 0x200);
    EXPECT_EQ(e->net->cut_replaced_notes, 1);

    const int lead = find("Lead"), amp = find("Amplifier");
    ASSERT_GT(lead, 0);
    ASSERT_GT(amp, 0);
    EXPECT_STREQ(tembra_type_name(mod(lead)->handler, e->net), "Sampler");
    EXPECT_EQ(tembra_module_link_state(lead, amp, e->net), 2);  // the Sampler feeds the Amplifier
    EXPECT_EQ(tembra_module_link_state(amp, 0, e->net), 2);     // which feeds the Output
    EXPECT_EQ(std::memcmp(mod(lead)->color, module_color_palette, 3), 0);
    // The instrument reached the Sampler: its first sample's data chunk,
    // undelta-coded (0x20 then 0x20 ...).
    const auto* data = static_cast<const uint8_t*>(tembra_get_chunk(lead, 2, e->net));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[99], 0x20);
    zintra_pattern_event ev = *zintra_cell(zintra_get_pattern(0, e), 0, 0);
    EXPECT_EQ(ev.note, 49);
    EXPECT_EQ(ev.module, lead + 1);
    EXPECT_EQ(ev.velocity, 0);  // full volume on a note with its module
}

// A MOD song's pitch slides keep to ProTracker's periods: the import
// switches the project option on, and the options pattern carries it
// (bit 5 of effect 0x34's high byte).  An XM song keeps its own limits.
TEST_F(XmImport, ModSongKeepsToAmigaPeriods) {
    xm_file x;
    x.instruments = {{"Lead", 100}};
    for (const auto& [song, mod] : {std::pair{mod_song{}.build(), true}, {x.build(), false}}) {
        SCOPED_TRACE(mod ? "MOD" : "XM");
        ASSERT_EQ(load(song), 0);
        EXPECT_EQ((zintra_flags(e) & ZINTRA_OPT_AMIGA_PERIOD_LIMITS) != 0, mod);
        zintra_pattern* opt = zintra_get_pattern(zintra_find_pattern_by_name(k_options, e), e);
        ASSERT_NE(opt, nullptr);
        EXPECT_EQ(zintra_cell(opt, 0, 0)->value, mod ? 0x3100 : 0x1100);
    }
}

// The options pattern is named in the language of the texts at the import;
// the project keeps the name it was given, whatever the language it is
// loaded in.
TEST_F(XmImport, OptionsPatternNamedInTheLanguageOfTheTexts) {
    auto set_locale = [](const char* lang) {
        tconfig_init(nullptr);
        tconfig_set_str_value("locale_lang", lang, nullptr);
        tlocale_init();
    };
    const std::string russian = tembra_text_ru(491);
    ASSERT_NE(russian, k_options);
    xm_file f;
    f.instruments = {{"Lead", 100}};
    for (const auto& [lang, name] : {std::pair<const char*, std::string>{"en_US", k_options}, {"ru_RU", russian}}) {
        SCOPED_TRACE(lang);
        set_locale(lang);
        ASSERT_EQ(load(f.build()), 0);
        EXPECT_GE(zintra_find_pattern_by_name(name.c_str(), e), 0);
        EXPECT_LT(zintra_find_pattern_by_name((name == k_options ? russian : std::string(k_options)).c_str(), e), 0);
    }
    const bytes saved = save();
    set_locale("en_US");
    ASSERT_EQ(load(saved), 0);
    EXPECT_GE(zintra_find_pattern_by_name(russian.c_str(), e), 0);
    EXPECT_LT(zintra_find_pattern_by_name(k_options, e), 0);
    tlocale_deinit();
}

// RMS of a 44.1 kHz stereo render between two times in seconds.
double stereo_level(const std::vector<int16_t>& out, double from, double to) {
    double sum = 0;
    const size_t a = size_t(from * 44100) * 2, b = size_t(to * 44100) * 2;
    for (size_t i = a; i < b; i++) sum += double(out[i]) * out[i];
    return std::sqrt(sum / double(b - a));
}

// An instrument's volume envelope reaches its Sampler as the file holds
// it, and a note's level follows it: full while the envelope holds, then
// falling with it to an eighth.
TEST_F(XmImport, VolumeEnvelopeReachesTheSampler) {
    xm_file f;
    f.instruments = {{"Env", 3200}};
    f.looped_square = true;
    // On; the sustain and loop points are kept though not switched on.
    f.volume_envelope = {{{0, 64}, {20, 64}, {40, 8}}, 1, 0, 1, 1};
    f.patterns = {{64, {{0, 0, 49, 1, 0, 0, 0}}}};
    ASSERT_EQ(load(f.build()), 0);
    const int sampler = find("Env");
    ASSERT_GT(sampler, 0);
    const auto* env = static_cast<const uint8_t*>(tembra_get_chunk(sampler, SAMPLER_CHUNK_ENV, e->net));
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(tbytes_get_le16(env + SE_FLAGS) & 7u, uint32_t(SAMPLER_ENV_ON));
    EXPECT_EQ(tbytes_get_le16(env + SE_SUSTAIN), 1u);
    EXPECT_EQ(tbytes_get_le16(env + SE_LOOP_START), 0u);
    EXPECT_EQ(tbytes_get_le16(env + SE_LOOP_END), 1u);
    ASSERT_EQ(sampler_envelope_points(env), 3);
    const uint32_t points[] = {0x80000000u, 20 | 0x80000000u, 40 | 0x10000000u};  // tick | level << 16, 64 = 0x8000
    for (int i = 0; i < 3; i++) EXPECT_EQ(tbytes_get_le32(env + SE_POINTS + 4 * i), points[i]) << "point " << i;

    // One tick is 20 ms at 125 BPM: the envelope holds until 0.4 s and
    // reaches its last level at 0.8 s.
    const std::vector<int16_t> out = play(44100 * 6 / 5);
    auto level = [&](double from, double to) { return stereo_level(out, from, to); };
    const double full = level(0.05, 0.3);
    ASSERT_GT(full, 300.0);
    EXPECT_GT(level(0.32, 0.38), 0.9 * full) << "held";
    EXPECT_NEAR(level(0.58, 0.62) / full, 36.0 / 64, 0.1) << "half way down";
    EXPECT_NEAR(level(0.9, 1.2) / full, 8.0 / 64, 0.04) << "the last point";
}

// A channel plays one note at a time: a new note cuts the one before it
// even where the instrument's envelope would keep a released note going
// (sustain, no fadeout), so the level stays that of one note.
TEST_F(XmImport, NewNoteOnAChannelCutsTheOneItReplaces) {
    xm_file f;
    f.instruments = {{"Env", 3200}};
    f.looped_square = true;
    f.volume_envelope = {{{0, 64}, {20, 64}}, 0, 0, 0, 3};  // on, sustained at its first point
    f.patterns = {{64, {{0, 0, 49, 1, 0, 0, 0}, {4, 0, 49, 1, 0, 0, 0}, {8, 0, 49, 1, 0, 0, 0}}}};
    ASSERT_EQ(load(f.build()), 0);
    const int sampler = find("Env");
    ASSERT_GT(sampler, 0);
    const std::vector<int16_t> out = play(44100 * 3 / 2);  // rows of 120 ms: the third note at 0.96 s
    auto level = [&](double from, double to) { return stereo_level(out, from, to); };
    const double one = level(0.05, 0.45);
    ASSERT_GT(one, 300.0);
    EXPECT_NEAR(level(1.0, 1.45) / one, 1.0, 0.1);
    int playing = 0;
    for (const sampler_voice& v : sampler_get_data(sampler, e->net)->voices)
        playing += (v.p.flags & SAMPLER_VOICE_PLAYING) != 0;
    EXPECT_EQ(playing, 1);
}

// The song's flow as the timeline lays it out.  Every row of a test song
// names itself: channel 0 plays note 1 + row, channel 3 note 80 +
// pattern; a line without them is a line a pattern delay holds its row
// for ("-").  The rows as a tracker plays them, worked out by hand.
struct flow_case {
    const char* what;
    bool mod;
    std::vector<uint8_t> orders;
    std::vector<std::pair<int, std::vector<xm_cell>>> patterns;  // rows (XM), flow effects on channels 1 and 2
    std::vector<std::string> rows;                               // "pattern:row" or "-"
    bool soundtracker = false;                                   // a MOD of 15 samples
};

// Rows from..to of pattern p, in order.
std::vector<std::string> span(int p, int from, int to) {
    std::vector<std::string> out;
    for (int r = from; r <= to; r++) out.push_back(std::to_string(p) + ":" + std::to_string(r));
    return out;
}
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
const std::vector<std::string> k_held{"-"};

bytes flow_song(const flow_case& c) {
    if (!c.mod) {
        xm_file f;
        f.orders = c.orders;
        f.instruments = {{"Lead", 100}};
        f.patterns.clear();
        for (size_t p = 0; p < c.patterns.size(); p++) {
            auto pat = c.patterns[p];
            for (int r = 0; r < pat.first; r++) {
                pat.second.push_back({r, 0, uint8_t(1 + r), 1, 0, 0, 0});
                pat.second.push_back({r, 3, uint8_t(80 + p), 1, 0, 0, 0});
            }
            f.patterns.push_back(pat);
        }
        return f.build();
    }
    // MOD: 64 rows; a note's period from its number.
    auto period = [](int note) { return int(std::lround(6848.0 / std::pow(2.0, (note - 1) / 12.0))); };
    auto note = [&](int row, int ch, int n) {
        const int p = period(n);
        return mod_cell{row, ch, {uint8_t(p >> 8), uint8_t(p), 0x10, 0}};
    };
    mod_song m;
    if (c.soundtracker) m.sig = "";
    m.orders = c.orders;
    m.patterns.clear();
    for (size_t p = 0; p < c.patterns.size(); p++) {
        std::vector<mod_cell> cells;
        for (int r = 0; r < 64; r++) {
            cells.push_back(note(r, 0, 1 + r + 12));  // 12-bit periods reach notes 11 up
            cells.push_back(note(r, 3, 80 + int(p)));
        }
        for (const xm_cell& x : c.patterns[p].second)
            cells.push_back({x.row, x.channel, {0, 0, x.effect, x.param}});
        m.patterns.push_back(cells);
    }
    return m.build();
}

TEST_F(XmImport, TimelineFollowsTheSongsFlow) {
    auto e6 = [](int row, int ch, int x) { return xm_cell{row, ch, 0, 0, 0, 0xE, uint8_t(0x60 + x)}; };
    auto fx = [](int row, int ch, uint8_t effect, uint8_t param) { return xm_cell{row, ch, 0, 0, 0, effect, param}; };
    const flow_case cases[] = {
        {"no flow effects: the order list", false, {0, 1, 0}, {{4, {}}, {2, {}}}, span(0, 0, 3) + span(1, 0, 1) + span(0, 0, 3)},
        {"MOD E60 on row 0, E61 on row 63: the pattern twice", true, {0}, {{64, {e6(0, 1, 0), e6(63, 1, 1)}}},
         span(0, 0, 63) + span(0, 0, 63)},
        {"MOD E60 on row 16, E62 on row 31", true, {0}, {{64, {e6(16, 1, 0), e6(31, 1, 2)}}},
         span(0, 0, 31) + span(0, 16, 31) + span(0, 16, 31) + span(0, 32, 63)},
        {"MOD E61 without E60: from the row the last E60 set, in another pattern", true, {0, 1},
         {{64, {e6(10, 1, 0)}}, {64, {e6(20, 1, 1)}}}, span(0, 0, 63) + span(1, 0, 20) + span(1, 10, 63)},
        {"XM loop inside a loop, on two channels", false, {0},
         {{8, {e6(2, 1, 0), e6(7, 1, 1), e6(4, 2, 0), e6(5, 2, 1)}}},
         span(0, 0, 5) + span(0, 4, 7) + span(0, 2, 5) + span(0, 4, 7)},
        {"XM: after a loop the next pattern starts at the loop's row", false, {0, 1},
         {{4, {e6(1, 1, 0), e6(2, 1, 1)}}, {4, {}}}, span(0, 0, 2) + span(0, 1, 3) + span(1, 1, 3)},
        {"MOD: after a loop the next pattern starts at row 0", true, {0, 1},
         {{64, {e6(1, 1, 0), e6(2, 1, 1)}}, {64, {}}}, span(0, 0, 2) + span(0, 1, 63) + span(1, 0, 63)},
        {"a loop with a break in it: the break ends it, and the song plays again with the loop counted", false,
         {0, 1}, {{4, {e6(1, 1, 0), e6(2, 1, 1), fx(2, 2, 0xD, 0x02)}}, {4, {}}},
         span(0, 0, 2) + span(1, 2, 3) + span(0, 0, 2) + span(1, 2, 3)},
        {"EE2 on a row with a note: held two lines more", false, {0}, {{4, {fx(1, 1, 0xE, 0xE2)}}},
         span(0, 0, 1) + k_held + k_held + span(0, 2, 3)},
        {"MOD EE8", true, {0}, {{64, {fx(10, 2, 0xE, 0xE8)}}},
         span(0, 0, 10) + std::vector<std::string>(8, "-") + span(0, 11, 63)},
        {"D32 breaks to row 32 (decimal) of the next pattern", true, {0, 1}, {{64, {fx(0, 1, 0xD, 0x32)}}, {64, {}}},
         span(0, 0, 0) + span(1, 32, 63)},
        {"MOD EE2 with D05: the next pattern starts a row after the break's", true, {0, 1},
         {{64, {fx(10, 1, 0xE, 0xE2), fx(10, 2, 0xD, 0x05)}}, {64, {}}},
         span(0, 0, 10) + k_held + k_held + span(1, 6, 63)},
        {"MOD B01 with EE1: row 1 of the position", true, {0, 1},
         {{64, {fx(10, 1, 0xB, 0x01), fx(10, 2, 0xE, 0xE1)}}, {64, {}}}, span(0, 0, 10) + k_held + span(1, 1, 63)},
        {"MOD EE1 with D63: past the last row, the position after", true, {0, 1, 2},
         {{64, {fx(10, 1, 0xE, 0xE1), fx(10, 2, 0xD, 0x63)}}, {64, {}}, {64, {}}},
         span(0, 0, 10) + k_held + span(2, 0, 63)},
        {"XM EE2 with D02: the break's own row", false, {0, 1}, {{4, {fx(1, 1, 0xE, 0xE2), fx(1, 2, 0xD, 0x02)}}, {4, {}}},
         span(0, 0, 1) + k_held + k_held + span(1, 2, 3)},
        {"Soundtracker D05 breaks to row 0", true, {0, 1}, {{64, {fx(10, 1, 0xD, 0x05)}}, {64, {}}},
         span(0, 0, 10) + span(1, 0, 63), true},
        {"D70 is past row 63: row 0", false, {0, 1}, {{4, {fx(1, 1, 0xD, 0x70)}}, {4, {}}},
         span(0, 0, 1) + span(1, 0, 3)},
        {"D06 past the last row of the next pattern: row 0", false, {0, 1}, {{4, {fx(1, 1, 0xD, 0x06)}}, {4, {}}},
         span(0, 0, 1) + span(1, 0, 3)},
        {"B02 with D00: row 0 of position 2", false, {0, 1, 2},
         {{4, {fx(1, 1, 0xB, 2), fx(1, 2, 0xD, 0)}}, {4, {}}, {4, {}}}, span(0, 0, 1) + span(2, 0, 3)},
        {"B02 then D03: row 3 of position 2", false, {0, 1, 2},
         {{4, {fx(1, 1, 0xB, 2), fx(1, 2, 0xD, 3)}}, {4, {}}, {4, {}}}, span(0, 0, 1) + span(2, 3, 3)},
        {"D03 then B02: B starts the position at row 0", false, {0, 1, 2},
         {{4, {fx(1, 1, 0xD, 3), fx(1, 2, 0xB, 2)}}, {4, {}}, {4, {}}}, span(0, 0, 1) + span(2, 0, 3)},
        {"B00 goes back to the start: the song ends there", false, {0, 1}, {{4, {}}, {4, {fx(2, 1, 0xB, 0)}}},
         span(0, 0, 3) + span(1, 0, 2)},
        {"a break into a pattern played before: a pattern of its own", false, {0, 1, 0},
         {{4, {}}, {2, {fx(1, 1, 0xD, 0x02)}}}, span(0, 0, 3) + span(1, 0, 1) + span(0, 2, 3)},
    };
    for (const flow_case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(load(flow_song(c)), 0);
        // The song's patterns (lane 0) along the timeline, gapless.
        std::vector<std::pair<int, int>> lane;  // x, slot
        for (int s = 0; s < e->slot_count; s++)
            if (zintra_get_pattern(s, e) && e->infos[s].y == 0) lane.emplace_back(e->infos[s].x, s);
        std::sort(lane.begin(), lane.end());
        std::vector<std::string> rows;
        int x = 0;
        for (const auto& [at, slot] : lane) {
            EXPECT_EQ(at, x);
            zintra_pattern* p = zintra_get_pattern(slot, e);
            for (int l = 0; l < p->lines; l++) {
                const int row = zintra_cell(p, l, 0)->note, pat = zintra_cell(p, l, 3)->note;
                rows.push_back(!row ? "-" : std::to_string(pat - 80) + ":" + std::to_string(row - (c.mod ? 13 : 1)));
            }
            x += p->lines;
        }
        EXPECT_EQ(rows, c.rows);
    }
}

// Loops inside loops on eight channels would play 16^8 times over: the
// walk stops at its most lines, in one pattern.
TEST_F(XmImport, EndlessLoopsAreCut) {
    xm_file f;
    f.channels = 8;
    f.instruments = {{"Lead", 100}};
    std::vector<xm_cell> cells;
    for (int c = 0; c < 8; c++) {
        cells.push_back({c, c, 0, 0, 0, 0xE, 0x60});
        cells.push_back({255 - c, c, 0, 0, 0, 0xE, 0x6F});
    }
    f.patterns = {{256, cells}};
    ASSERT_EQ(load(f.build()), 0);
    const std::vector<pat> made = patterns();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].lines, k_xm_flow_lines);
}

// A MOD's 5xy puts its volume slide on the track to the right of the
// portamento's where that channel has nothing on the row, on held lines
// too; the last channel gets a spare track for it.  Beside a busy channel
// a cell keeps the slide, or on a note the portamento.  A 500 is the
// portamento alone (a MOD's slides have no memory), a 600 nothing.
TEST_F(XmImport, TonePortamentoSlidesBesideOnTheTrackToItsRight) {
    auto fx = [](int row, int ch, uint8_t effect, uint8_t param) { return mod_cell{row, ch, {0, 0, effect, param}}; };
    mod_song m;
    m.patterns[0] = {mod_note(0, 1), fx(1, 1, 0x5, 0x02),                           // beside a free channel 2
                     fx(2, 1, 0x5, 0x20), fx(2, 2, 0xC, 0x20),                      // beside a busy one
                     {3, 1, {0x01, 0xAC, 0x15, 0x02}}, fx(3, 2, 0xC, 0x20),         // the same on a note
                     fx(4, 1, 0x5, 0x02), fx(4, 0, 0xE, 0xE1),                      // a row held two lines
                     mod_note(10, 3), fx(11, 3, 0x5, 0x01),                         // the last channel
                     fx(12, 1, 0x5, 0x00), fx(13, 1, 0x6, 0x00)};
    ASSERT_EQ(load(m.build()), 0);
    zintra_pattern* p = zintra_get_pattern(0, e);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->tracks, 5);
    auto at = [&](int line, int track) { return *zintra_cell(p, line, track); };
    const struct {
        int line, track, note, effect, value;
    } want[] = {
        {1, 1, 0, 0x03, 0},    {1, 2, ZINTRA_NOTE_LEFT, 0x0A, 0x08},
        {2, 1, 0, 0x0A, 0x0800}, {2, 2, 0, 0, 0},
        {3, 1, 49, 0x03, 0},   {3, 2, 0, 0, 0},
        {4, 1, 0, 0x03, 0},    {4, 2, ZINTRA_NOTE_LEFT, 0x0A, 0x08},
        {5, 1, 0, 0x03, 0},    {5, 2, ZINTRA_NOTE_LEFT, 0x0A, 0x08},  // the held line
        {12, 4, ZINTRA_NOTE_LEFT, 0x0A, 0x04},
        {13, 1, 0, 0x03, 0},   {13, 2, 0, 0, 0},
        {14, 1, 0, 0, 0},      {14, 2, 0, 0, 0},
    };
    for (const auto& w : want) {
        SCOPED_TRACE("line " + std::to_string(w.line) + " track " + std::to_string(w.track));
        EXPECT_EQ(at(w.line, w.track).note, w.note);
        EXPECT_EQ(at(w.line, w.track).effect, w.effect);
        EXPECT_EQ(at(w.line, w.track).value, w.value);
    }
}

// Positions that play their pattern the same way are clones of the first;
// a row held by a pattern delay carries the effects that run on every
// tick (a volume slide), not its note.
TEST_F(XmImport, SamePlayIsACloneAndHeldRowsSlideOn) {
    xm_file f;
    f.orders = {0, 1, 0, 1};
    f.instruments = {{"Lead", 100}};
    f.patterns = {{4, {{0, 0, 49, 1, 0, 0, 0}}}, {4, {{1, 0, 49, 1, 0, 0xA, 0x02}, {1, 1, 0, 0, 0, 0xE, 0xE2}}}};
    ASSERT_EQ(load(f.build()), 0);
    EXPECT_EQ(patterns(), (std::vector<pat>{{"00", 0, 0, 4, 4, false},
                                            {"01", 4, 0, 6, 4, false},
                                            {"00", 10, 0, 4, 4, true},
                                            {"01", 14, 0, 6, 4, true},
                                            {k_options, 0, -32, 20, 1, false}}));
    zintra_pattern* p = zintra_get_pattern(1, e);
    EXPECT_EQ(zintra_cell(p, 1, 0)->note, 49);
    for (int l = 2; l <= 3; l++) {
        const zintra_pattern_event held = *zintra_cell(p, l, 0);
        EXPECT_EQ(held.note, 0);
        EXPECT_EQ(held.module, 0);
        EXPECT_EQ(held.effect, 0x0A);
        EXPECT_EQ(held.value, 0x0008);
    }
    EXPECT_EQ(zintra_cell(p, 4, 0)->effect, 0);
}

TEST_F(XmImport, GlobalVolumeSetsTheAmplifierAndStartsFull) {
    for (const bool uses : {false, true}) {
        SCOPED_TRACE(uses);
        xm_file f;
        f.patterns = {{4, {{0, 0, 49, 1, 0, 0, 0}}}};
        if (uses) f.patterns[0].second.push_back({2, 1, 0, 0, 0, 0x10, 0x10});
        f.instruments = {{"Lead", 100}};
        ASSERT_EQ(load(f.build()), 0);
        const int amp = find("Amplifier");
        ASSERT_GT(amp, 0);
        const zintra_pattern_event set = *zintra_cell(zintra_get_pattern(0, e), 2, 1);
        const zintra_pattern_event reset = *zintra_cell(zintra_get_pattern(1, e), 2, 0);
        EXPECT_EQ(set.module, uses ? amp + 1 : 0);
        EXPECT_EQ(set.value, uses ? 0x800 : 0);
        // Playing from the start sets the volume back to full.
        EXPECT_EQ(reset.module, uses ? amp + 1 : 0);
        EXPECT_EQ(reset.ctl, uses ? 1 : 0);
        EXPECT_EQ(reset.value, uses ? 0x2000 : 0);
    }
}

// A global volume slide sets the Amplifier line by line at the mean of
// the line's ticks, and where it stops, at the level it reached; a G on
// a cell that plays a note goes to a free track of its line.
TEST_F(XmImport, GlobalVolumeSlidesSetTheAmplifierLineByLine) {
    xm_file f;  // speed 6
    f.instruments = {{"Lead", 100}};
    f.patterns = {{5,
                   {{0, 0, 49, 1, 0, 0, 0},
                    {0, 1, 0, 0, 0, 0x10, 0x20},     // 32
                    {1, 1, 0, 0, 0, 0x11, 0x04},     // ticks 32 28 .. 12: mean 22
                    {2, 1, 0, 0, 0, 0x11, 0x00},     // again from 12: 12 8 4 0 0 0, mean 4
                    {4, 0, 49, 1, 0, 0x10, 0x30}}}};  // 48 beside a note
    ASSERT_EQ(load(f.build()), 0);
    const int amp = find("Amplifier");
    ASSERT_GT(amp, 0);
    zintra_pattern* p = zintra_get_pattern(0, e);
    std::vector<std::tuple<int, int, int>> sets;  // line, track, level
    for (int l = 0; l < p->lines; l++)
        for (int t = 0; t < p->tracks; t++)
            if (const zintra_pattern_event* ev = zintra_cell(p, l, t); ev->module == amp + 1)
                sets.emplace_back(l, t, ev->value / 0x80);  // 0x2000 is 64
    EXPECT_EQ(sets, (std::vector<std::tuple<int, int, int>>{{0, 1, 32}, {1, 0, 22}, {2, 0, 4}, {3, 0, 0}, {4, 1, 48}}));
}

TEST_F(XmImport, WideSongsSplitInGroupsOf32) {
    xm_file f;
    f.channels = 40;
    f.patterns = {{4, {{1, 39, 50, 0, 0, 0, 0}}}};
    ASSERT_EQ(load(f.build()), 0);
    EXPECT_EQ(patterns(), (std::vector<pat>{{"00", 0, 0, 4, 32, false},
                                            {"00", 0, 32, 4, 8, false},
                                            {k_options, 0, -32, 4, 1, false}}));
    EXPECT_EQ(zintra_cell(zintra_get_pattern(1, e), 1, 7)->note, 50);
}

TEST_F(XmImport, UnnamedInstrumentsAreNumberedBySampler) {
    xm_file f;
    f.instruments = {{"One", 10}, {"Two", 10}, {"", 0}, {"   ", 0}, {"     ", 10}};
    f.patterns = {{1, {{0, 0, 49, 4, 0, 0, 0}, {0, 1, 49, 5, 0, 0, 0}}}};
    ASSERT_EQ(load(f.build()), 0);
    const int third = find("03");
    ASSERT_GT(third, 0);
    EXPECT_EQ(mod(third)->x, 0);
    EXPECT_EQ(mod(third)->y, 0);
    EXPECT_EQ(std::memcmp(mod(third)->color, &module_color_palette[16 * 3], 3), 0);  // instrument 5: entry 16
    zintra_pattern* p = zintra_get_pattern(0, e);
    EXPECT_EQ(zintra_cell(p, 0, 0)->module, 255);  // no sample data, no module: silent
    EXPECT_EQ(zintra_cell(p, 0, 1)->module, third + 1);
}

TEST_F(XmImport, DamagedCountsAreBounded) {
    struct tcase {
        const char* what;
        xm_file f;
    };
    xm_file many_patterns;
    many_patterns.pattern_count = 300;
    many_patterns.patterns.assign(300, {2, {{1, 0, 49, 1, 0, 0, 0}}});
    many_patterns.orders = {255, 0};
    xm_file many_instruments;
    many_instruments.instrument_count = 200;
    many_instruments.instruments.assign(200, {"i", 4});
    xm_file long_song;
    long_song.length = 300;
    xm_file wide;
    wide.channels = 65535;
    wide.patterns = {{2, {{1, 70, 49, 1, 0, 0, 0}}}};
    for (const tcase& c : {tcase{"300 patterns", many_patterns}, tcase{"200 instruments", many_instruments},
                           tcase{"song length 300", long_song}, tcase{"65535 channels", wide}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load(c.f.build()), 0);
        EXPECT_LE(find("80"), -1);  // never a 129th Sampler
    }
}

// What a damaged or cut file claims past the data it holds plays no
// longer than that data: a song length past the orders the header has
// room for is cut to them, and a pattern the file ends in keeps the rows
// whose cells it holds.  The timeline's song patterns, by name and lines.
TEST_F(XmImport, NothingPlaysPastTheDataTheFileHolds) {
    auto note_rows = [](int rows) {
        std::vector<xm_cell> cells;
        for (int r = 0; r < rows; r++) cells.push_back({r, 0, 49, 1, 0, 0, 0});
        return cells;
    };
    xm_file claims;  // a song length of 210 with room for 2 orders
    claims.instruments = {{"Lead", 100}};
    claims.orders = {0, 1};
    claims.orders_held = 2;
    claims.length = 210;
    claims.patterns = {{16, note_rows(16)}, {8, {}}};
    xm_file two;  // cut 5 rows and a cell into its second pattern (20 bytes a row)
    two.patterns = {{4, note_rows(4)}, {16, note_rows(16)}};
    two.orders = {0, 1};
    bytes xm_cut = two.build();
    xm_cut.resize(60 + 276 + 9 + 4 * 20 + 9 + 5 * 20 + 7);
    bytes xm_no_cells = two.build();  // cut right after the second pattern's header
    xm_no_cells.resize(60 + 276 + 9 + 4 * 20 + 9);
    mod_song m;  // cut 10 rows and a cell into its second pattern (16 bytes a row)
    m.orders = {0, 1};
    m.patterns = {{mod_note(0, 0)}, {mod_note(0, 0), mod_note(20, 0)}};
    bytes mod_cut = m.build();
    mod_cut.resize(1084 + 1024 + 10 * 16 + 4);
    using lanes = std::vector<std::pair<std::string, int>>;
    const struct {
        const char* what;
        bytes song;
        lanes want;
    } cases[] = {
        {"XM song length past the orders held", claims.build(), {{"00", 16}, {"01", 8}}},
        {"XM cut inside a pattern", xm_cut, {{"00", 4}, {"01", 5}}},
        {"XM cut before a pattern's cells", xm_no_cells, {{"00", 4}}},
        {"MOD cut inside a pattern", mod_cut, {{"00", 64}, {"01", 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(load(c.song), 0);
        lanes got;
        int song_lines = 0;
        for (const pat& p : patterns())
            if (p.y == 0) {
                got.emplace_back(p.name, p.lines);
                song_lines += p.lines;
            }
        EXPECT_EQ(got, c.want);
        // The options pattern never outlasts the song.
        zintra_pattern* opt = zintra_get_pattern(zintra_find_pattern_by_name(k_options, e), e);
        ASSERT_NE(opt, nullptr);
        EXPECT_EQ(opt->lines, std::min(song_lines, 64));
    }
}

// A song of one or two lines keeps its length: the options pattern holds
// as many lines, its switches side by side where one line must hold both.
// The global volume's reset needs a third line after the song's own.
TEST_F(XmImport, OptionsOfAShortSongFitItsLines) {
    for (int rows : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        xm_file f;
        f.instruments = {{"Lead", 100}};
        f.patterns = {{rows, {{0, 0, 49, 1, 0, 0, 0}, {0, 1, 0, 0, 0, 0x10, 0x20}}}};
        ASSERT_EQ(load(f.build()), 0);
        zintra_pattern* opt = zintra_get_pattern(zintra_find_pattern_by_name(k_options, e), e);
        ASSERT_NE(opt, nullptr);
        EXPECT_EQ(opt->lines, rows);
        EXPECT_EQ(opt->tracks, rows == 1 ? 2 : 1);
        const zintra_pattern_event* second = rows == 1 ? zintra_cell(opt, 0, 1) : zintra_cell(opt, 1, 0);
        EXPECT_EQ(zintra_cell(opt, 0, 0)->effect, 0x34);
        EXPECT_EQ(zintra_cell(opt, 0, 0)->value, 0x1100);
        EXPECT_EQ(second->effect, 0x34);
        EXPECT_EQ(second->value, 0x200);
        EXPECT_EQ(rows > 2 ? zintra_cell(opt, 2, 0)->ctl : 0, rows > 2 ? 1 : 0);  // the Amplifier's volume
        EXPECT_EQ(e->net->cut_replaced_notes, 1);
    }
}

// A sample's volume sets the level its notes start at; a volume column or
// Cxx sets the channel's own level instead.
TEST_F(XmImport, SampleVolumeSetsTheLevel) {
    struct tcase {
        const char* what;  // the format, first: each is measured against its sample at volume 64
        bytes song;
        double level;
    };
    std::vector<tcase> cases;
    for (int v : {64, 4, 16, 32}) {
        mod_song m;
        m.volume = v;
        m.patterns = {{mod_note(0, 0)}};
        xm_file x;
        x.instruments = {{"Square", 64}};
        x.looped_square = true;
        x.sample_volume = uint8_t(v);
        x.patterns = {{64, {{0, 0, 49, 1, 0, 0, 0}}}};
        cases.push_back({"MOD", m.build(), v / 64.0});
        cases.push_back({"XM", x.build(), v / 64.0});
    }
    mod_song set;
    set.volume = 16;
    set.patterns = {{{0, 0, {0x01, 0xAC, 0x1C, 0x40}}}};  // C40 on the note
    cases.push_back({"MOD: C40 over volume 16", set.build(), 1.0});
    xm_file column;
    column.instruments = {{"Square", 64}};
    column.looped_square = true;
    column.sample_volume = 16;
    column.patterns = {{64, {{0, 0, 49, 1, 0x50, 0, 0}}}};
    cases.push_back({"XM: volume column 64 over volume 16", column.build(), 1.0});

    std::map<std::string, double> full;
    for (const tcase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.level));
        ASSERT_EQ(load(c.song), 0);
        const double rms = stereo_level(play(44100 / 2), 0.05, 0.5);
        zintra_stop(e);
        const std::string format = std::string(c.what).substr(0, 2);
        if (!full.count(format)) full[format] = rms;
        ASSERT_GT(full[format], 100.0);
        EXPECT_NEAR(rms / full[format], c.level, 0.1 * c.level);
    }
}

// A note without an instrument keeps the channel's volume where the row
// before left it: volume slides move it on every tick but the first, and
// a note cut sets it to 0.  The second note (row 8) is measured against
// the same note after no effect; the levels are the tracker's (openmpt123
// renders these fixtures at them).
TEST_F(XmImport, NoteWithoutInstrumentKeepsTheSlidVolume) {
    struct tcase {
        const char* what;
        bytes song;
        double level;
    };
    auto xm = [](std::vector<xm_cell> cells) {
        xm_file x;
        x.channels = 2;
        x.instruments = {{"Square", 64}};
        x.looped_square = true;
        cells.push_back({8, 0, 49, 0, 0, 0, 0});
        x.patterns = {{32, cells}};
        return x.build();
    };
    auto mod = [](std::array<uint8_t, 4> first) {
        mod_song m;
        m.patterns = {{{0, 0, first}, {8, 0, {0x01, 0xAC, 0x00, 0x00}}}};
        return m.build();
    };
    const std::vector<tcase> cases = {
        {"XM: no effect", xm({{0, 0, 49, 1, 0, 0, 0}}), 1.0},
        {"XM: A0F slides to 0", xm({{0, 0, 49, 1, 0, 0xA, 0x0F}}), 0.0},
        {"XM: A02 and A00, 2 x 5 ticks down", xm({{0, 0, 49, 1, 0, 0xA, 0x02}, {1, 0, 0, 0, 0, 0xA, 0}}), 44 / 64.0},
        {"XM: volume 16, A20 up", xm({{0, 0, 49, 1, 0x20, 0xA, 0x20}}), 26 / 64.0},
        {"XM: speed 3 on another channel, A04", xm({{0, 0, 49, 1, 0, 0xA, 0x04}, {0, 1, 0, 0, 0, 0xF, 3}}),
         56 / 64.0},
        {"XM: EC2 cuts", xm({{0, 0, 49, 1, 0, 0xE, 0xC2}}), 0.0},
        {"XM: EC7 past the row's ticks", xm({{0, 0, 49, 1, 0, 0xE, 0xC7}}), 1.0},
        {"MOD: no effect", mod({0x01, 0xAC, 0x10, 0x00}), 1.0},
        {"MOD: A03 down", mod({0x01, 0xAC, 0x1A, 0x03}), 49 / 64.0},
    };
    std::map<std::string, double> full;
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(load(c.song), 0);
        // Rows last 0.12 s (0.06 s at speed 3): the second note sounds
        // from 1.0 s to 1.5 s.
        const double rms = stereo_level(play(44100 * 3 / 2), 1.0, 1.5);
        zintra_stop(e);
        const std::string format = std::string(c.what).substr(0, 3);
        if (!full.count(format)) full[format] = rms;
        ASSERT_GT(full[format], 100.0);
        EXPECT_NEAR(rms / full[format], c.level, 0.05);
    }
}

// A pattern of 1024 rows whose packed data is one empty cell holds no
// rows of cells, but keeps its length on the timeline.
TEST_F(XmImport, PatternCellsAreBoundedByTheirData) {
    xm_file f;
    f.channels = 64;
    f.patterns = {{1024, {}}};
    bytes b = f.build();
    // The pattern header's packed size (0) becomes 1, followed by one
    // empty packed cell.
    const size_t header = 60 + 276;
    b[header + 7] = 1;
    b.insert(b.begin() + long(header + 9), 0x80);
    xm_song* s = read_song(b);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->patterns[0]->rows, 1024);
    EXPECT_LE(xm_cell_rows(s->patterns[0]), 1);
    xm_remove_song(s);
    ASSERT_EQ(load(b), 0);
    EXPECT_EQ(patterns()[0], (pat{"00", 0, 0, 1024, 32, false}));
}

TEST_F(XmImport, MergeOfPatternsMapsInstrumentsToSlots) {
    xm_file f;
    f.patterns = {{2, {{0, 0, 49, 3, 0, 0, 0}}}};
    ASSERT_EQ(load(f.build(), ZINTRA_LOAD_PATTERNS), 0);
    EXPECT_STREQ(e->name, "Song");
    EXPECT_EQ(find("Amplifier"), -1);
    EXPECT_EQ(zintra_cell(zintra_get_pattern(0, e), 0, 0)->module, 4);  // slot 3 + 1
}

TEST(XmCell, EffectsAndVelocities) {
    int32_t map[XM_MAX_INSTRUMENTS];
    for (int i = 0; i < XM_MAX_INSTRUMENTS; i++) map[i] = -1;
    map[0] = 5;
    map[2] = 7;
    // Instrument 1: a sample of 0x2000 frames looped from 0x800 to 0x1800;
    // instrument 3: one of 0x2000 frames without a loop.
    xm_song* song = xm_new_song();
    ASSERT_NE(song, nullptr);
    for (int i : {0, 2}) {
        xm_new_instrument(i, "", 1, song);
        xm_new_sample(0, i, "", 0x2000, i ? 0 : 1, song);
    }
    song->instruments[0]->samples[0]->loop_start = 0x800;
    song->instruments[0]->samples[0]->loop_length = 0x1000;
    struct tcase {
        const char* what;
        bool mod;
        uint8_t cell[5];
        zintra_pattern_event want;  // note, velocity, module, effect, ctl, value
    };
    const tcase cases[] = {
        {"arpeggio", false, {0, 0, 0, 0x0, 0x37}, {0, 0, 0, 0x08, 0, 0x0307}},
        {"MOD arpeggio", true, {0, 0, 0, 0x0, 0x37}, {0, 0, 0, 0x08, 0, 0x0307}},
        {"portamento up", false, {0, 0, 0, 0x1, 0x10}, {0, 0, 0, 0x01, 0, 0x40}},
        {"tone portamento", false, {0, 0, 0, 0x3, 0x05}, {0, 0, 0, 0x03, 0, 0x14}},
        // The note does not start: the instrument's volume goes as a velocity.
        {"tone portamento with a note and instrument", false, {49, 1, 0, 0x3, 0x05}, {49, 129, 6, 0x03, 0, 0x14}},
        {"vibrato", false, {0, 0, 0, 0x4, 0x48}, {0, 0, 0, 0x04, 0, 0x0408}},
        {"panning without a module", false, {0, 0, 0, 0x8, 0x80}, {0, 0, 0, 0, 0, 0}},
        {"panning with a note", false, {49, 1, 0, 0x8, 0x80}, {49, 0, 6, 0, 2, 0x4000}},
        {"offset without a note (XM)", false, {0, 0, 0, 0x9, 0x10}, {0, 0, 0, 0, 0, 0}},
        {"offset without a note (MOD)", true, {0, 0, 0, 0x9, 0x10}, {0, 0, 0, 0x09, 0, 0x10}},
        {"offset on a note", false, {49, 1, 0, 0x9, 0x10}, {49, 0, 6, 0x09, 0, 0x10}},
        // Past the sample's end (a looped one's loop end) the note is not
        // heard: it starts at velocity 0.  A MOD plays a looped sample
        // from its loop start (the Sampler's last frame leads there).
        {"offset past the loop end (XM)", false, {49, 1, 0, 0x9, 0x18}, {49, 1, 6, 0, 0, 0}},
        {"offset past the loop end (MOD)", true, {49, 1, 0, 0x9, 0x20}, {49, 0, 6, 0x09, 0, 0x20}},
        {"offset inside an unlooped sample", false, {49, 3, 0, 0x9, 0x1F}, {49, 0, 8, 0x09, 0, 0x1F}},
        {"offset past an unlooped sample's end (XM)", false, {49, 3, 0, 0x9, 0x20}, {49, 1, 8, 0, 0, 0}},
        {"offset past an unlooped sample's end (MOD)", true, {49, 3, 0, 0x9, 0x20}, {49, 1, 8, 0, 0, 0}},
        {"volume slide", false, {0, 0, 0, 0xA, 0x12}, {0, 0, 0, 0x0A, 0, 0x0408}},
        {"vibrato with a volume slide: the slide", false, {0, 0, 0, 0x6, 0x12}, {0, 0, 0, 0x0A, 0, 0x0408}},
        // Without a track beside it: the slide, or on a note the portamento.
        {"tone portamento with a volume slide", false, {0, 0, 0, 0x5, 0x12}, {0, 0, 0, 0x0A, 0, 0x0408}},
        {"tone portamento with a volume slide on a note", false, {49, 1, 0, 0x5, 0x12}, {49, 129, 6, 0x03, 0, 0}},
        {"fine slide up", false, {0, 0, 0, 0xE, 0xA3}, {0, 0, 0, 0x1A, 0, 0x0C00}},
        {"fine slide down", false, {0, 0, 0, 0xE, 0xB3}, {0, 0, 0, 0x1A, 0, 0x0C}},
        {"note cut", false, {0, 0, 0, 0xE, 0xC2}, {0, 0, 0, 0x1C, 0, 0x1002}},
        {"note delay", false, {0, 0, 0, 0xE, 0xD2}, {0, 0, 0, 0x1D, 0, 2}},
        {"speed", false, {0, 0, 0, 0xF, 0x07}, {0, 0, 0, 0x0F, 0, 7}},
        {"BPM", false, {0, 0, 0, 0xF, 0x7D}, {0, 0, 0, 0x0F, 0, 0x7D}},
        // F00 leaves the speed as it is (the project's 0x0F 0 is speed 1).
        {"F00 (XM)", false, {0, 0, 0, 0xF, 0x00}, {0, 0, 0, 0, 0, 0}},
        {"F00 (MOD)", true, {0, 0, 0, 0xF, 0x00}, {0, 0, 0, 0, 0, 0}},
        {"jump and break", false, {0, 0, 0, 0xB, 0x02}, {0, 0, 0, 0, 0, 0}},
        {"key off", false, {97, 0, 0, 0, 0}, {128, 0, 0, 0, 0, 0}},
        {"volume column", false, {49, 1, 0x30, 0, 0}, {49, 65, 6, 0, 0, 0}},
        {"set volume 80 stays within 64", false, {0, 0, 0, 0xC, 0x80}, {0, 129, 0, 0, 0, 0}},
        // A note of an instrument without sample data is not heard: it
        // ends the channel's note at velocity 0.
        {"instrument 200 names no module", false, {49, 200, 0, 0, 0}, {49, 1, 255, 0, 0, 0}},
        {"instrument without data", false, {49, 2, 0, 0, 0}, {49, 1, 255, 0, 0, 0}},
        {"key off after 3 ticks", false, {0, 0, 0, 0x14, 0x03}, {0, 0, 0, 0x1C, 0, 3}},
        {"key off past any line's ticks", false, {0, 0, 0, 0x14, 0x40}, {0, 0, 0, 0x1C, 0, 31}},
        {"global volume half: the Amplifier (slot 9) at 128", false, {0, 0, 0, 0x10, 0x20}, {0, 0, 10, 0, 1, 0x1000}},
        {"global volume above 64", false, {0, 0, 0, 0x10, 0x80}, {0, 0, 10, 0, 1, 0x2000}},
        {"global volume on a note is dropped", false, {49, 1, 0, 0x10, 0x20}, {49, 0, 6, 0, 0, 0}},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        xm_channel_state ch;
        xm_channel_reset(&ch);
        const zintra_pattern_event ev = xm_convert_cell(c.cell, &ch, map, 9, c.mod, song);
        EXPECT_EQ(ev.note, c.want.note);
        EXPECT_EQ(ev.velocity, c.want.velocity);
        EXPECT_EQ(ev.module, c.want.module);
        EXPECT_EQ(ev.effect, c.want.effect);
        EXPECT_EQ(ev.ctl, c.want.ctl);
        EXPECT_EQ(ev.value, c.want.value);
    }
    xm_remove_song(song);
}

// A key-off with an instrument number: the instrument gives the channel
// its volume back, so a note without a volume envelope (which the key-off
// alone silences) plays on; with an envelope the note is released.
TEST(XmCell, KeyOffWithAnInstrument) {
    xm_song* song = xm_new_song();
    ASSERT_NE(song, nullptr);
    for (int i : {0, 1}) {
        xm_new_instrument(i, i ? "enveloped" : "plain", 1, song);
        xm_new_sample(0, i, "", 256, 0, song);
    }
    song->instruments[1]->body[96 + 48 + 48 + 8] = 1;  // the volume envelope's type: on
    int32_t map[XM_MAX_INSTRUMENTS];
    for (int i = 0; i < XM_MAX_INSTRUMENTS; i++) map[i] = i;
    const struct {
        const char* what;
        uint8_t cell[5];
        int note, velocity, module;
    } cases[] = {
        {"without an envelope the note plays on at full volume", {97, 1, 0, 0, 0}, 0, 129, 1},
        {"with an envelope it is released", {97, 2, 0, 0, 0}, 128, 0, 2},
        {"a key-off alone", {97, 0, 0, 0, 0}, 128, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        xm_channel_state ch;
        xm_channel_reset(&ch);
        const uint8_t note[5] = {49, uint8_t(c.cell[1] ? c.cell[1] : 1), 0x20, 0, 0};
        xm_convert_cell(note, &ch, map, -1, false, song);
        const zintra_pattern_event ev = xm_convert_cell(c.cell, &ch, map, -1, false, song);
        EXPECT_EQ(ev.note, c.note);
        EXPECT_EQ(ev.velocity, c.velocity);
        EXPECT_EQ(ev.module, c.module);
        EXPECT_EQ(ch.note, c.note ? 0 : 49);
    }
    xm_remove_song(song);
}

// 5xy with a track beside it: the portamento goes on at its speed, the
// volume slide as a 134 event that acts on the portamento's track.  An
// XM 5x0 or 600 slides as the channel's last slide did.
TEST(XmCell, TonePortamentoWithASlideBeside) {
    int32_t map[XM_MAX_INSTRUMENTS];
    for (int i = 0; i < XM_MAX_INSTRUMENTS; i++) map[i] = i;
    xm_channel_state ch;
    xm_channel_reset(&ch);
    ch.ticks = 6;
    const uint8_t first[5] = {49, 1, 0, 0x5, 0x02}, then[5] = {0, 0, 0, 0x5, 0x00}, six[5] = {0, 0, 0, 0x6, 0x00};
    zintra_pattern_event beside{};
    zintra_pattern_event ev = xm_convert_cell(first, &ch, map, -1, false, nullptr, &beside);
    EXPECT_EQ(ev.effect, 0x03);
    EXPECT_EQ(ev.value, 0);
    EXPECT_EQ(beside.note, ZINTRA_NOTE_LEFT);
    EXPECT_EQ(beside.effect, 0x0A);
    EXPECT_EQ(beside.value, 0x08);
    EXPECT_EQ(ch.volume, 64 - 2 * 5);  // the slide moves the channel's volume over the row
    ev = xm_convert_cell(then, &ch, map, -1, false, nullptr, &beside);
    EXPECT_EQ(beside.value, 0x08);
    ev = xm_convert_cell(six, &ch, map, -1, false, nullptr, &beside);
    EXPECT_EQ(ev.effect, 0x0A);
    EXPECT_EQ(ev.value, 0x08);
    EXPECT_EQ(beside.note, 0);  // nothing beside a 6xy
    EXPECT_EQ(ch.volume, 64 - 6 * 5);
}

TEST(XmCell, ChannelMemory) {
    int32_t map[XM_MAX_INSTRUMENTS];
    for (int i = 0; i < XM_MAX_INSTRUMENTS; i++) map[i] = i;
    xm_channel_state ch;
    xm_channel_reset(&ch);
    const uint8_t first[5] = {49, 3, 0x20, 0xA, 0x21}, next[5] = {50, 0, 0, 0xA, 0};
    xm_convert_cell(first, &ch, map, -1, false);
    const zintra_pattern_event ev = xm_convert_cell(next, &ch, map, -1, false);
    EXPECT_EQ(ev.module, 3);  // the last instrument, slot 2
    EXPECT_EQ(ev.value, 0x0804);  // A00 repeats A21
    EXPECT_EQ(ev.velocity, 33);   // the volume 16 carries on
}

// A note started past its sample's end stays unheard until the next note:
// the volumes set and slid after it go to that note, not to this one.
TEST(XmCell, NoteStartedPastTheEndStaysUnheard) {
    xm_song* song = xm_new_song();
    ASSERT_NE(song, nullptr);
    xm_new_instrument(0, "", 1, song);
    xm_new_sample(0, 0, "", 256, 1, song);
    song->instruments[0]->samples[0]->loop_length = 256;
    int32_t map[XM_MAX_INSTRUMENTS];
    for (int i = 0; i < XM_MAX_INSTRUMENTS; i++) map[i] = i;
    xm_channel_state ch;
    xm_channel_reset(&ch);
    ch.ticks = 6;
    const struct {
        const char* what;
        uint8_t cell[5];
        int velocity, effect;
    } steps[] = {
        {"the note past the end", {49, 1, 0x30, 0x9, 0x01}, 1, 0},
        {"a volume column", {0, 0, 0x50, 0, 0}, 0, 0},
        {"a volume slide", {0, 0, 0, 0xA, 0x40}, 0, 0},
        {"the instrument alone", {0, 1, 0, 0, 0}, 0, 0},
        {"a pitch slide goes on", {0, 0, 0, 0x1, 0x02}, 0, 0x01},
        {"a volume", {0, 0, 0, 0xC, 0x20}, 0, 0},
        {"the next note, at the volume the cells left", {49, 0, 0, 0, 0}, 65, 0},
        {"and its slide", {0, 0, 0, 0xA, 0x02}, 0, 0x0A},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const zintra_pattern_event ev = xm_convert_cell(s.cell, &ch, map, -1, false, song);
        EXPECT_EQ(ev.velocity, s.velocity);
        EXPECT_EQ(ev.effect, s.effect);
    }
    EXPECT_FALSE(ch.silent);
    xm_remove_song(song);
}

// An instrument number without a note, cell after cell on one channel.
// Instrument 1 has a sample of volume 48, 2 none, 3 one of volume 32.  In
// a MOD the instrument sets its sample's volume, and one without data
// silences the channel until a sample with data is named; in an XM it
// sets the playing sample's volume, and a note of instrument 2 is silent.
TEST(XmCell, InstrumentWithoutANote) {
    xm_song* song = xm_new_song();
    ASSERT_NE(song, nullptr);
    xm_new_instrument(1, "", 0, song);
    for (int i : {0, 2}) {
        xm_new_instrument(i, "", 1, song);
        xm_new_sample(0, i, "", 256, 1, song);
        song->instruments[i]->samples[0]->volume = uint8_t(i ? 32 : 48);
    }
    int32_t map[XM_MAX_INSTRUMENTS];
    for (int i = 0; i < XM_MAX_INSTRUMENTS; i++) map[i] = i;
    // Each format's steps start on a fresh channel.
    const struct {
        bool mod;
        const char* what;
        uint8_t cell[5];
        int velocity, effect;
    } steps[] = {
        {true, "a note of sample 1", {49, 1, 0, 0, 0}, 97, 0},
        {true, "the empty sample silences the note", {0, 2, 0, 0, 0}, 1, 0},
        {true, "a volume", {0, 0, 0, 0xC, 0x40}, 0, 0},
        {true, "a volume slide", {0, 0, 0, 0xA, 0x01}, 0, 0},
        {true, "a note alone plays the empty sample", {49, 0, 0, 0, 0}, 1, 0},
        {true, "sample 1 sounds again", {0, 1, 0, 0, 0}, 97, 0},
        {true, "sample 3 at its volume", {0, 3, 0, 0, 0}, 65, 0},
        {false, "a note of instrument 1", {49, 1, 0, 0, 0}, 97, 0},
        {false, "instrument 3 keeps the playing sample's volume", {0, 3, 0, 0, 0}, 97, 0},
        {false, "a volume", {0, 0, 0, 0xC, 0x10}, 33, 0},
        {false, "instrument 2 too", {0, 2, 0, 0, 0}, 97, 0},
        {false, "a note alone plays instrument 2: silent", {49, 0, 0, 0, 0}, 1, 0},
        {false, "an instrument alone starts nothing", {0, 1, 0, 0, 0}, 0, 0},
        {false, "a note of instrument 1", {49, 1, 0, 0, 0}, 97, 0},
    };
    xm_channel_state ch;
    for (size_t i = 0; i < std::size(steps); i++) {
        const auto& s = steps[i];
        SCOPED_TRACE(std::string(s.mod ? "MOD: " : "XM: ") + s.what);
        if (i == 0 || s.mod != steps[i - 1].mod) {
            xm_channel_reset(&ch);
            ch.ticks = 6;
        }
        const zintra_pattern_event ev = xm_convert_cell(s.cell, &ch, map, -1, s.mod, song);
        EXPECT_EQ(ev.velocity, s.velocity);
        EXPECT_EQ(ev.effect, s.effect);
    }
    xm_remove_song(song);
}

// The sample plays a note's period at the Amiga's PAL rate: 20/128 of a
// semitone below the XM's rate for that note, on top of the file's
// finetune in eighths of a semitone (nibble 8, -8 eighths, carries into
// the relative note).
TEST(ModReader, SampleTuning) {
    const struct {
        int nibble, relative_note, finetune;
    } cases[] = {{0, 0, -20}, {7, 0, 112 - 20}, {1, 0, 16 - 20}, {15, 0, -16 - 20}, {8, -1, -20}};
    for (const auto& c : cases) {
        mod_song m;
        m.finetune = c.nibble;
        xm_song* s = read_song(m.build());
        ASSERT_NE(s, nullptr);
        const xm_sample* x = s->instruments[0]->samples[0];
        EXPECT_EQ(x->relative_note, c.relative_note) << c.nibble;
        EXPECT_EQ(x->finetune, c.finetune) << c.nibble;
        xm_remove_song(s);
    }
}

TEST(ModReader, PeriodsBecomeNotes) {
    const std::pair<int, int> cases[] = {{428, 49}, {856, 37}, {113, 72}, {6848, 1}, {7000, 1}, {4095, 10}, {0, 0}};
    for (auto [period, note] : cases) EXPECT_EQ(xm_mod_note(period), note) << period;
}

// The same two-pattern song under every common signature, laid out as its
// writer stores it: each note must land on its own channel and row, and
// the sample data must follow the patterns where the layout puts it.
TEST(ModReader, SignaturesGiveTheirLayout) {
    using L = mod_song::layout;
    struct tcase {
        const char* sig;
        L kind;
        int channels;  // stored
    };
    const tcase cases[] = {{"M.K.", L::plain, 4}, {"M!K!", L::plain, 4}, {"M&K!", L::plain, 4},
                           {"FLT4", L::plain, 4}, {"FLT8", L::flt8, 8},  {"6CHN", L::plain, 6},
                           {"8CHN", L::plain, 8}, {"10CH", L::plain, 10}, {"16CN", L::plain, 16},
                           {"TDZ3", L::plain, 3}, {"CD81", L::plain, 8}, {"OKTA", L::plain, 8},
                           {"OCTA", L::plain, 8}, {"FA06", L::plain, 6}, {"FA08", L::plain, 8},
                           {"M.K.", L::plain, 8},  // an 8-channel file under "M.K.": its size tells
                           {"MTN", L::ice, 4},     {"IT10", L::ice, 4}};
    for (const tcase& c : cases) {
        SCOPED_TRACE(std::string(c.sig) + " " + std::to_string(c.channels));
        mod_song m;
        m.sig = c.sig;
        m.kind = c.kind;
        m.channels = c.channels;
        m.tempo = 0;  // the restart byte as the converters of 8-channel "M.K." files leave it
        m.orders = {1, 0};
        m.patterns = {{}, {}};
        for (int ch = 0; ch < c.channels; ch++) {
            m.patterns[0].push_back(mod_note(ch, ch, 400 + ch));
            m.patterns[1].push_back(mod_note(63 - ch, ch, 200 + ch));
        }
        xm_song* s = read_song(m.build());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->channels, c.channels);
        ASSERT_EQ(s->length, 2);
        for (int pos = 0; pos < 2; pos++) {
            const int number = m.orders[size_t(pos)];
            const xm_pattern* p = s->patterns[s->order[pos]];
            ASSERT_NE(p, nullptr);
            ASSERT_NE(p->cells, nullptr);
            ASSERT_EQ(p->channels, c.channels);
            for (int ch = 0; ch < c.channels; ch++) {
                const int row = number == 0 ? ch : 63 - ch;
                const uint8_t* cell = p->cells + (size_t(row) * p->channels + ch) * 8;
                EXPECT_EQ(cell[0], xm_mod_note(number == 0 ? 400 + ch : 200 + ch)) << "channel " << ch;
                EXPECT_EQ(cell[1], 1) << "channel " << ch;
            }
        }
        const xm_sample* x = s->instruments[0]->samples[0];
        ASSERT_NE(x, nullptr);
        ASSERT_NE(x->data, nullptr);
        for (int i = 0; i < m.frames; i++) ASSERT_EQ(int8_t(x->data[i]), square(i)) << "frame " << i;
        xm_remove_song(s);
    }
}

// An "M.K." file of exactly the size of 8-channel patterns is an 8-channel
// file only with the header a converter writes (restart byte 0, full
// volumes, no finetune): a 4-channel file that stores unused patterns
// after the ones its orders name has the same size.
TEST(ModReader, MkFileOfEightChannelSize) {
    const struct {
        const char* what;
        uint8_t restart;
        int volume, finetune, channels;
    } cases[] = {
        {"converted: restart 0, full volume, no finetune", 0, 64, 0, 8},
        {"ProTracker's restart byte 0x7F", 0x7F, 64, 0, 4},
        {"a volume of its own", 0, 40, 0, 4},
        {"a finetune", 0, 64, 3, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mod_song m;
        m.tempo = c.restart;
        m.volume = c.volume;
        m.finetune = c.finetune;
        m.orders = {0, 1, 2, 3, 4, 5, 6, 7, 8};
        m.patterns.assign(18, {});
        for (int p = 0; p < 9; p++) m.patterns[size_t(p)] = {mod_note(1, 3, 400 + p), mod_note(63, 0, 300 + p)};
        xm_song* s = read_song(m.build());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->channels, c.channels);
        if (c.channels == 4) {
            // Every used pattern's notes where the 4-channel layout has them.
            EXPECT_EQ(s->pattern_count, 9);
            for (int p = 0; p < 9; p++) {
                const xm_pattern* x = s->patterns[p];
                ASSERT_NE(x, nullptr);
                EXPECT_EQ(x->cells[(1 * 4 + 3) * 8], xm_mod_note(400 + p)) << "pattern " << p;
                EXPECT_EQ(x->cells[(63 * 4 + 0) * 8], xm_mod_note(300 + p)) << "pattern " << p;
            }
        }
        xm_remove_song(s);
    }
}

// Such an "M.K." file of 8 channels cut short is still read as 8
// channels, its cells where they are, and says how much of which part it
// lost; a 4-channel file of the same header cut short in its samples
// stays 4 channels.  The song: 2 patterns, a note on every channel every
// fourth row; the sample 2048 bytes.
TEST(ModReader, CutMkFileOfEightChannelsKeepsItsLayout) {
    auto song = [](int channels) {
        mod_song m;
        m.channels = channels;
        m.tempo = 0;
        m.frames = 2048;
        m.loop_words = 0;
        m.orders = {0, 1};
        m.patterns.assign(2, {});
        for (int p = 0; p < 2; p++)
            for (int r = 0; r < 64; r += 4)
                for (int c = 0; c < channels; c++) m.patterns[size_t(p)].push_back(mod_note(r, c, 200 + 10 * c + p));
        return m.build();
    };
    const bytes eight = song(8), four = song(4);
    ASSERT_EQ(eight.size(), 1084u + 2 * 2048 + 2048);
    const struct {
        const char* what;
        const bytes& file;
        size_t at;
        int channels;
        std::string says;
    } cases[] = {
        {"whole", eight, eight.size(), 8, ""},
        {"a byte short", eight, eight.size() - 1, 8,
         "the file is cut short in its samples (2047 of 2048 bytes): 1 of 1 samples kept, the last in part"},
        {"at 70 %", eight, 1084 + 2048 + 1024, 8,
         "the file is cut short in its patterns (3072 of 4096 bytes): no sample kept"},
        {"before its samples", eight, 1084 + 4096, 8,
         "the file is cut short in its samples (0 of 2048 bytes): 0 of 1 samples kept"},
        {"4 channels whole", four, four.size(), 4, ""},
        {"4 channels, in the samples", four, 1084 + 2048 + 1500, 4,
         "the file is cut short in its samples (1500 of 2048 bytes): 1 of 1 samples kept, the last in part"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bytes cut(c.file.begin(), c.file.begin() + long(c.at));
        std::string why;
        xm_song* s = files::with_memory_file(cut, [&](int fd) { return xm_load_song(fd, &why); });
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->channels, c.channels);
        EXPECT_EQ(std::string(s->problem), c.says);
        // The first pattern is whole in every case; the second, cut, keeps its first 32 rows.
        for (int p = 0; p < 2; p++) {
            const xm_pattern* x = s->patterns[p];
            ASSERT_NE(x, nullptr);
            for (int ch = 0; ch < c.channels; ch++)
                EXPECT_EQ(x->cells[(4 * c.channels + ch) * 8], xm_mod_note(200 + 10 * ch + p)) << p << " " << ch;
        }
        xm_remove_song(s);
    }
}

// The 8-channel signatures and layouts play exactly as the same song
// written as "8CHN".
TEST_F(XmImport, EightChannelLayoutsPlayAsEightChn) {
    auto song = [](const char* sig, mod_song::layout kind) {
        mod_song m;
        m.sig = sig;
        m.kind = kind;
        m.channels = 8;
        m.tempo = 0;
        m.frames = 256;
        m.loop_words = 128;
        m.orders = {0};
        for (int ch = 0; ch < 8; ch++) m.patterns[0].push_back(mod_note(ch, ch, 300 + 20 * ch));
        m.patterns[0].push_back({12, 7, {0, 0, 0x0D, 0x00}});  // the break on the last channel ends it
        return m.build();
    };
    ASSERT_EQ(load(song("8CHN", mod_song::layout::plain)), 0);
    const std::vector<int16_t> want = play(44100 * 2);
    double sum = 0;
    for (int16_t v : want) sum += double(v) * v;
    ASSERT_GT(sum, 0);
    using L = mod_song::layout;
    for (const auto& [sig, kind] : {std::pair{"M.K.", L::plain}, {"FLT8", L::flt8}, {"CD81", L::plain},
                                    {"OKTA", L::plain}, {"OCTA", L::plain}, {"FA08", L::plain}}) {
        SCOPED_TRACE(sig);
        zintra_stop(e);
        ASSERT_EQ(load(song(sig, kind)), 0);
        EXPECT_TRUE(play(44100 * 2) == want);
    }
}

// A MOD leaves headroom for its channels at full level: one of 5 to 8
// channels plays at 4/n of the level of a 4-channel one, one of more at
// an 8-channel one's.  Fewer channels keep the 4-channel level, and an XM
// keeps its level whatever its channels.  Up to four voices of one
// square, measured a voice against the first song of its format.
TEST_F(XmImport, ChannelCountSetsTheModLevel) {
    auto mod = [](const char* sig, int channels) {
        mod_song m;
        m.sig = sig;
        m.channels = channels;
        for (int ch = 0; ch < std::min(channels, 4); ch++) m.patterns[0].push_back(mod_note(0, ch));
        return m.build();
    };
    auto xm = [](int channels) {
        xm_file x;
        x.channels = channels;
        x.instruments = {{"Square", 64}};
        x.looped_square = true;
        std::vector<xm_cell> cells;
        for (int ch = 0; ch < 4; ch++) cells.push_back({0, ch, 49, 1, 0, 0, 0});
        x.patterns = {{64, cells}};
        return x.build();
    };
    const struct {
        const char* format;
        const char* what;
        bytes song;
        int voices;
        double level;
    } cases[] = {
        {"MOD", "M.K.", mod("M.K.", 4), 4, 1.0},      {"MOD", "TDZ3", mod("TDZ3", 3), 3, 1.0},
        {"MOD", "6CHN", mod("6CHN", 6), 4, 4.0 / 6}, {"MOD", "CD81", mod("CD81", 8), 4, 0.5},
        {"MOD", "16CH", mod("16CH", 16), 4, 0.5},    {"XM", "4 channels", xm(4), 4, 1.0},
        {"XM", "16 channels", xm(16), 4, 1.0},
    };
    std::map<std::string, double> unit;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.what);
        ASSERT_EQ(load(c.song), 0);
        const double voice = stereo_level(play(44100 / 2), 0.05, 0.5) / c.voices;
        zintra_stop(e);
        if (!unit.count(c.format)) unit[c.format] = voice;
        ASSERT_GT(unit[c.format], 25.0);
        EXPECT_NEAR(voice / unit[c.format], c.level, 0.05 * c.level);
    }
}

// Each Sampler gets a voice for every channel of the song, so that one
// instrument can sound on all of them at once, up to the Sampler's 32.
// Songs of eight channels or fewer keep the Sampler's 8.
TEST_F(XmImport, SamplersGetAVoiceForEveryChannel) {
    auto mod = [](const char* sig, int channels) {
        mod_song m;
        m.sig = sig;
        m.channels = channels;
        return m.build();
    };
    auto xm = [](int channels) {
        xm_file x;
        x.channels = channels;
        x.instruments = {{"Square", 64}, {"Other", 64}};
        return x.build();
    };
    const struct {
        const char* what;
        bytes song;
        int voices;
    } cases[] = {
        {"MOD M.K.", mod("M.K.", 4), 8},  {"MOD 8CHN", mod("8CHN", 8), 8},   {"MOD 9CHN", mod("9CHN", 9), 9},
        {"MOD 16CH", mod("16CH", 16), 16}, {"MOD 32CH", mod("32CH", 32), 32}, {"XM, 2 channels", xm(2), 8},
        {"XM, 9 channels", xm(9), 9},     {"XM, 33 channels", xm(33), 32},   {"XM, 64 channels", xm(64), 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(load(c.song), 0);
        int samplers = 0;
        for (uint32_t s = 1; s < e->net->slot_count; s++) {
            tembra_module* m = tembra_get_module(int(s), e->net);
            if (!m || std::string(m->name) == "Amplifier") continue;
            ASSERT_GT(m->ctl_count, uint32_t(SAMPLER_CTL_POLYPHONY));
            EXPECT_EQ(tembra_ctl_get(&m->ctls[SAMPLER_CTL_POLYPHONY]), c.voices) << m->name;
            samplers++;
        }
        EXPECT_EQ(samplers, std::string(c.what).starts_with("XM") ? 2 : 1);
    }
}

TEST(ModReader, SoundtrackerFiles) {
    // The tempo byte paces the ticks; 120 is the usual 125 BPM.
    for (const auto& [tempo, bpm] : {std::pair{120, 125}, {0, 125}, {60, 81}, {150, 162}, {200, 363}}) {
        mod_song m;
        m.sig = "";
        m.tempo = uint8_t(tempo);
        xm_song* s = read_song(m.build());
        ASSERT_NE(s, nullptr) << tempo;
        EXPECT_EQ(s->bpm, bpm) << tempo;
        xm_remove_song(s);
    }
    // Loop starts in bytes, and a looped sample plays from its loop start:
    // the frames before it are dropped.  The samples follow every pattern
    // the 128 order entries name, past the song's length too, unless the
    // file holds only those of its own orders: then the samples follow
    // those.  A file cut short in its samples is read as the count nearest
    // its size.
    const struct {
        const char* what;
        uint8_t past_length;  // the one order entry after the song's length
        int stored;
        size_t cut;  // bytes missing at the end
    } cases[] = {
        {"pattern 1 named past the length and stored", 1, 2, 0},
        {"pattern 1 named past the length and stored, the sample cut", 1, 2, 20},
        {"pattern 5 named past the length, not stored", 5, 1, 0},
    };
    mod_song m;
    m.sig = "";
    m.loop_start = 10;
    m.loop_words = 16;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m.past_length = {c.past_length};
        m.patterns.assign(size_t(c.stored), {});
        bytes b = m.build();
        b.resize(b.size() - c.cut);
        xm_song* s = read_song(b);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->pattern_count, c.stored);
        const xm_sample* x = s->instruments[0]->samples[0];
        EXPECT_EQ(x->loop_start, 0u);
        EXPECT_EQ(x->loop_length, 32u);
        ASSERT_EQ(x->length, uint32_t(m.frames - 10));
        EXPECT_EQ(s->instruments[15], nullptr);  // 15 samples
        for (int i = 0; i < m.frames - 10 - int(c.cut); i++)
            ASSERT_EQ(int8_t(x->data[i]), square(i + 10)) << "frame " << i;
        xm_remove_song(s);
    }
    m.past_length = {};
    m.patterns = {{}};
    // A sample without a loop keeps its first frames.
    m.loop_words = 1;
    xm_song* s = read_song(m.build());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->instruments[0]->samples[0]->length, uint32_t(m.frames));
    xm_remove_song(s);
    m.loop_words = 16;
    // An order naming pattern 100 in a file that holds one: the count is
    // bounded by the file, which loads what it holds.
    m.orders = {0, 100};
    m.patterns = {{mod_note(0, 0)}};
    s = read_song(m.build());
    ASSERT_NE(s, nullptr);
    EXPECT_LE(s->pattern_count, 2);
    EXPECT_EQ(s->patterns[0]->cells[0], 49);
    xm_remove_song(s);
}

// Samples packed as 4-bit ADPCM unpack to the wave they hold.
// What a cut XM says it kept, in both layouts: an instrument is kept with
// its samples, which files before version 0x0104 hold after all the
// patterns, so one of those cut in its patterns keeps no instrument.
TEST(XmReader, CutFilesSayWhatWasKept) {
    for (const bool old : {false, true}) {
        const bytes xm = two_note_xm(old);
        // Where the pattern's data and (old) the samples' data start; an
        // instrument of the new layout is 303 bytes of headers, then 64 of data.
        const size_t samples = xm.size() - 2 * 64;
        const size_t pattern = old ? samples - 4 * 64 * 5 : tracker::XM_TWO_NOTES_PATTERN_DATA;
        const struct {
            const char* what;
            size_t at;
            std::string says;
        } cases[] = {
            {"in the pattern", pattern + 640, "the file is cut short: 1 of 1 patterns and 0 of 2 instruments kept"},
            {"in the first sample", old ? samples + 10 : xm.size() - (303 + 64) - 54,
             "the file is cut short in the samples of instrument 1: 1 of 1 patterns and 1 of 2 instruments kept, "
             "that one in part"},
            {"in the second sample", xm.size() - 10,
             "the file is cut short in the samples of instrument 2: 1 of 1 patterns and 2 of 2 instruments kept, "
             "that one in part"},
            {"whole", xm.size(), ""},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(old ? "old " : "") + c.what);
            const std::string said = files::with_memory_file(bytes(xm.begin(), xm.begin() + long(c.at)), [](int fd) {
                std::string why = "no song";
                xm_song* song = xm_load_song(fd, &why);
                if (song) why = song->problem;
                xm_remove_song(song);
                return why;
            });
            EXPECT_EQ(said, c.says);
        }
    }
}

// Packed pattern data whose cells, one byte changed, no longer fill the
// header's rows and channels (or run past them) is read as far as it goes
// and said; a whole pattern, or one stored empty, says nothing.
TEST(XmReader, PatternDataThatDoesNotFitItsRowsIsSaid) {
    xm_file x;
    x.patterns = {{64, {{0, 0, 49, 1, 0, 0, 0}}}, {64, {{0, 0, 49, 1, 0, 0, 0}}}, {64, {}}};
    x.orders = {0, 1, 2};
    const bytes whole = x.build();
    const size_t second = XM_TWO_NOTES_PATTERN_DATA + 64 * 4 * 5 + 9;  // the second pattern's data
    auto with = [&](std::vector<std::pair<size_t, uint8_t>> changes) {
        bytes b = whole;
        for (const auto& [at, v] : changes) b[at] = v;
        return b;
    };
    // A note byte made a flag byte of two fields takes 3 bytes where the
    // cell had 5 (2 left over after the last row); a flag of five fields
    // before a 5-byte cell takes 6 (the last cell is cut).
    const size_t first = XM_TWO_NOTES_PATTERN_DATA;
    const struct {
        const char* what;
        bytes file;
        std::string says;
    } cases[] = {
        {"whole", whole, ""},
        {"fewer bytes", with({{first, 0x98}}), "the packed data of pattern 0 runs 2 bytes past its 64 rows of 4 channels"},
        {"more bytes", with({{second + 5, 0x9F}}),
         "the packed data of pattern 1 fills 63 of its 64 rows of 4 channels"},
        {"both", with({{first, 0x98}, {second + 5, 0x9F}}),
         "the packed data of pattern 0 runs 2 bytes past its 64 rows of 4 channels (and 1 more likewise)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        xm_song* s = read_song(c.file);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(std::string(s->problem), c.says);
        // What the data holds up to the damage is kept.
        EXPECT_EQ(s->patterns[1]->cells[0], 49);
        EXPECT_EQ(s->patterns[0]->rows, 64);
        xm_remove_song(s);
    }
}

TEST(ModReader, AdpcmSamplesAreUnpacked) {
    mod_song m;
    m.adpcm = true;
    xm_file f;
    f.instruments = {{"Packed", 64}};
    f.adpcm = true;
    for (const auto& [what, data] : {std::pair{"MOD", m.build()}, {"XM", f.build()}}) {
        SCOPED_TRACE(what);
        xm_song* s = read_song(data);
        ASSERT_NE(s, nullptr);
        const xm_sample* x = s->instruments[0]->samples[0];
        ASSERT_NE(x, nullptr);
        ASSERT_EQ(x->length, 64u);
        for (int i = 0; i < 64; i++) ASSERT_EQ(int8_t(x->data[i]), square(i)) << "frame " << i;
        xm_remove_song(s);
    }
}

// What is no song is refused and leaves the project alone; a song cut
// short loads what it holds.
TEST_F(XmImport, NotASongIsRefusedACutSongLoads) {
    bytes noise(20000);
    uint32_t seed = 12345;
    for (uint8_t& b : noise) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    xm_file x;
    x.instruments = {{"Lead", 400}};
    x.patterns = {{8, {{0, 0, 49, 1, 0, 0, 0}}}};
    const bytes xm = x.build();
    mod_song m;
    m.frames = 400;
    m.loop_words = 0;
    const bytes mod = m.build();
    struct tcase {
        const char* what;
        bytes data;
        int result;
        const char* sampler;  // of a song that loads, with its first sample value
        uint8_t first;
    };
    const tcase cases[] = {
        {"random bytes", noise, -1, "", 0},
        {"an XM header only", bytes(xm.begin(), xm.begin() + 300), -1, "", 0},
        {"a MOD header only", bytes(mod.begin(), mod.begin() + 1084), -1, "", 0},
        {"600 zero bytes", bytes(600, 0), -1, "", 0},
        {"an XM cut in its sample data", bytes(xm.begin(), xm.end() - 100), 0, "Lead", 0x20},
        {"a MOD cut in its sample data", bytes(mod.begin(), mod.end() - 100), 0, "square", 64},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        const int kept = pattern(4, 1);
        EXPECT_EQ(load(c.data), c.result);
        if (c.result != 0) {
            EXPECT_NE(zintra_get_pattern(kept, e), nullptr);
            EXPECT_STREQ(e->name, "Song");
            continue;
        }
        // The cut sample keeps its first frames.
        const int sampler = find(c.sampler);
        ASSERT_GT(sampler, 0);
        const auto* data = static_cast<const uint8_t*>(tembra_get_chunk(sampler, 2, e->net));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data[0], c.first);
    }
}

TEST(ModReader, CellsAndSamples) {
    // Period 428 with instrument 1, effect 0 "037"; effect 1 with 0 is none.
    mod_song m;
    m.patterns = {{{0, 0, {0x01, 0xAC, 0x10, 0x37}}, {0, 1, {0x00, 0x00, 0x01, 0x00}}}};
    m.frames = 16;
    m.loop_words = 1;
    bytes b = m.build();
    b.back() = 1;  // the sample's last byte, read from after the pattern
    xm_song* s = read_song(b);
    ASSERT_NE(s, nullptr);
    const uint8_t* c = s->patterns[0]->cells;
    EXPECT_EQ(c[0], 49);
    EXPECT_EQ(c[1], 1);
    EXPECT_EQ(c[4], 0x37);
    EXPECT_EQ(c[8 + 3], 0);
    const xm_sample* x = s->instruments[0]->samples[0];
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->length, 16u);
    EXPECT_EQ(x->type, 0);  // a 2-byte loop is no loop
    EXPECT_EQ(x->loop_length, 0u);
    EXPECT_EQ(x->data[15], 1);
    xm_remove_song(s);
}

class XmCorpus : public XmImport {};

TEST_F(XmCorpus, EverySongLoadsOrIsRefused) {
    for (const char* dir : {"xm", "mod", "malformed"}) {
        REQUIRE_CORPUS(dir);
        const std::string root = testsupport::corpus_path(dir);
        for (const auto& entry : std::filesystem::directory_iterator(root)) {
            const std::string path = entry.path().string();
            SCOPED_TRACE(path);
            const int r = zintra_load_proj_from_file(path.c_str(), 0, e);
            if (std::string(dir) != "malformed") {
                EXPECT_EQ(r, 0);
                EXPECT_GT(find("Amplifier"), 0);
                EXPECT_GE(patterns().size(), 2u);
            }
        }
    }
}

}  // namespace

namespace {

// The whole path: the song's notes reach Samplers that hold its
// instruments, and the project sounds.
TEST_F(XmCorpus, ImportedSongsSound) {
    for (const char* file : {"mod/crystals.mod", "xm/dontyou.xm"}) {
        SCOPED_TRACE(file);
        REQUIRE_CORPUS(file);
        ASSERT_EQ(zintra_load_proj_from_file(testsupport::corpus_path(file).c_str(), 0, e), 0);
        const std::vector<int16_t> out = play(2 * 44100);
        double sum = 0;
        for (int16_t v : out) sum += double(v) * v;
        EXPECT_GT(std::sqrt(sum / double(out.size())), 100.0);
        zintra_stop(e);
    }
}

}  // namespace
