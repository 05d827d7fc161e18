// Imported tracker songs against openmpt123: every XM and MOD song of the
// corpus is loaded, exported to WAV and compared with openmpt123's render
// of the same file, by length and by the correlation of the loudness
// envelopes (RMS of the mono mix over 100 ms windows).  Each corpus song
// keeps bounds just past the figures it measures, so that a change in how
// the song's flow is walked fails it; a song not listed must agree within
// 2% and correlate at 0.8.  Generated songs check behaviours the corpus
// does not show against openmpt123 the same way (channel counts, loops,
// breaks, slides, levels, tones).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "synth/project/zintra_export.h"
#include "tracker_fixture.h"
#include "wav_measure.h"

namespace {

using namespace files;
using namespace tracker;

constexpr double k_length_tolerance = 0.02;
constexpr double k_min_correlation = 0.8;
constexpr int k_window = 4410;  // 100 ms at 44.1 kHz
// Below this window RMS (-60 dBFS) a song counts as silent: two silent
// renders agree whatever their dither noise correlates to.
constexpr double k_silence = 0.001;

// The corpus songs with their bounds: the length off openmpt123's, in
// seconds (a tick at 125 BPM is 0.02 s, a row at speed 6 0.12 s), and the
// lowest correlation, each a little past what the song measures.  Those
// below the general targets say why.
struct song_bounds {
    const char* file;
    double min_off_s, max_off_s;  // ours less openmpt123's
    double min_correlation;
    const char* cause;
};
constexpr song_bounds k_song_bounds[] = {
    // Silent in both renders: correlation 1 by rule.
    {"xm/bidi_sync.xm", -0.03, 0.03, 0.99, ""},
    // The volume column's tone portamentos (Fx), which the song tests
    // beside 3xx and 5xy, are left out; its notes of an instrument without
    // samples end the notes playing, as in openmpt123's render (0.923).
    {"xm/ft2_double_toneporta.xm", -0.03, 0.03, 0.9, ""},
    {"xm/xyce-dans_la_rue.xm", -0.03, 0.045, 0.95, ""},
    {"xm/roadblas.xm", -0.03, 0.03, 0.97, ""},
    {"xm/finefx_ft2.xm", -0.03, 0.03, 0.89, ""},
    // 0.309: the instruments' volume envelope falls to 12/64 one tick
    // after each note in openmpt123's render but holds near full level in
    // the Sampler's; an instrument alone does not restart it.
    {"xm/ft2_envelope_reset.xm", -0.03, 0.03, 0.29, "volume envelope, envelope reset"},
    {"xm/dontyou.xm", -0.03, 0.08, 0.95, ""},
    // 0.658: the tracker's note-delay quirks the song tests (how a delayed
    // note, or an instrument alone, takes the instrument's defaults); EDx
    // itself is converted.
    {"xm/ft2_delay_defaults.xm", -0.03, 0.03, 0.64, "note-delay quirks"},
    {"mod/cant.mod", -0.03, 0.03, 0.98, ""},
    {"mod/TDZ3.MOD", -0.03, 0.03, 0.98, ""},
    {"mod/Gaffeltruck.mod", -0.03, 0.03, 0.975, ""},
    {"mod/crystals.mod", -0.03, 0.03, 0.96, ""},
};

const song_bounds* bounds_of(const std::string& file) {
    for (const song_bounds& s : k_song_bounds)
        if (file == s.file) return &s;
    return nullptr;
}

// Pearson correlation over the windows both envelopes hold.
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const size_t n = std::min(a.size(), b.size());
    if (n < 2) return 0;
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; i++) ma += a[i], mb += b[i];
    ma /= double(n), mb /= double(n);
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < n; i++) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

// openmpt123 with arguments.  It stops on a locale the system lacks, and
// the tests set LANG to one: it runs under the C locale.
std::vector<std::string> openmpt123(std::vector<std::string> args) {
    args.insert(args.begin(), {"env", "LANG=C.UTF-8", "openmpt123"});
    return args;
}

// openmpt123's length of the whole song in seconds from its --info text
// (the "Duration" line, mm:ss.mmm), or -1.
double their_seconds(const std::string& out) {
    const size_t at = out.find("Duration");
    if (at == std::string::npos) return -1;
    const size_t colon = out.find(": ", at);
    int min = 0;
    double sec = 0;
    if (colon == std::string::npos || std::sscanf(out.c_str() + colon + 2, "%d:%lf", &min, &sec) != 2) return -1;
    return min * 60 + sec;
}

// One song rendered by both: the lengths in seconds (openmpt123's from its
// "Duration" line), the channel count openmpt123 reads, and the loudness
// envelopes.
struct rendered {
    double ours_s = 0, theirs_s = 0;
    int their_channels = 0;
    std::vector<double> ours, theirs;
    std::vector<int> ours_rises, theirs_rises;  // upward zero crossings per window
    double ours_peak = 0, theirs_peak = 0;      // full scale 1.0
    int64_t ours_full_scale = 0, theirs_full_scale = 0;  // samples at full scale
    double diff() const { return (ours_s - theirs_s) / theirs_s; }
    bool silent() const {
        return *std::max_element(ours.begin(), ours.end()) < k_silence &&
               *std::max_element(theirs.begin(), theirs.end()) < k_silence;
    }
    double corr() const { return silent() ? 1.0 : correlation(ours, theirs); }
};

class XmModRender : public Project {
protected:
    // The song file imported into a new engine and exported to WAV.
    void render_ours(const std::string& song, const std::string& wav) {
        zintra_engine* x = make_engine();
        ASSERT_EQ(zintra_load_proj_from_file(song.c_str(), 0, x), 0);
        const int r =
            zintra_export_to_wav(wav.c_str(), 1, SOUND_FORMAT_WAV, 0, ZINTRA_EXPORT_OUTPUT, 0, nullptr, nullptr, x);
        free_engine(x);
        ASSERT_EQ(r, ZINTRA_EXPORT_OK) << zintra_export_error_text(r);
    }
    // Renders the song file (imported into a new engine, exported to WAV)
    // and openmpt123's render of it, in a folder of their own.
    void render_both(const std::string& file, const std::string& name, rendered* out) {
        const std::string tmp = testsupport::make_temp_dir("render");
        const std::string song = tmp + name;
        std::filesystem::copy_file(file, song);
        const std::string ours_wav = tmp + "ours.wav";
        render_ours(song, ours_wav);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(testsupport::run_tool(openmpt123({"--quiet", "--render", "--force", "--samplerate", "44100",
                                                    "--no-float", "--output-type", "wav", song})),
                  0);
        std::string info;
        ASSERT_EQ(testsupport::run_tool(openmpt123({"--info", song}), &info), 0);
        out->theirs_s = their_seconds(info);
        ASSERT_GT(out->theirs_s, 0);
        const size_t at = info.find("Channels");
        const size_t colon = at == std::string::npos ? at : info.find(": ", at);
        if (colon != std::string::npos) out->their_channels = std::atoi(info.c_str() + colon + 2);
        wav::measure ours, theirs;
        ASSERT_TRUE(wav::measure_file(ours_wav, k_window, &ours));
        ASSERT_TRUE(wav::measure_file(song + ".wav", k_window, &theirs));
        ASSERT_FALSE(ours.rms.empty());
        ASSERT_FALSE(theirs.rms.empty());
        out->ours = ours.rms;
        out->theirs = theirs.rms;
        out->ours_rises = ours.rises;
        out->theirs_rises = theirs.rises;
        out->ours_peak = ours.peak;
        out->theirs_peak = theirs.peak;
        out->ours_full_scale = ours.full_scale;
        out->theirs_full_scale = theirs.full_scale;
        out->ours_s = double(ours.frames) / 44100.0;
        std::filesystem::remove_all(tmp);
    }
    // The same for a song given as bytes.
    void render_both(const bytes& data, const std::string& name, rendered* out) {
        const std::string file = testsupport::make_temp_dir("song") + name;
        ASSERT_TRUE(testsupport::write_file(file, data));
        render_both(file, name, out);
    }
};

TEST_F(XmModRender, SongsMatchOpenmpt123InLengthAndLoudness) {
    REQUIRE_TOOL("openmpt123");
    for (const char* dir : {"xm", "mod"}) {
        REQUIRE_CORPUS(dir);
        for (const auto& entry : std::filesystem::directory_iterator(testsupport::corpus_path(dir))) {
            const std::string name = std::string(dir) + "/" + entry.path().filename().string();
            SCOPED_TRACE(name);
            rendered r;
            render_both(entry.path().string(), entry.path().filename().string(), &r);
            ASSERT_FALSE(HasFatalFailure());
            std::printf("[xmmod] %-28s length ours %8.3f s openmpt123 %8.3f s (%+6.2f%%)  rms correlation %.3f%s; "
                        "full-scale samples ours %lld openmpt123 %lld\n",
                        name.c_str(), r.ours_s, r.theirs_s, r.diff() * 100.0, r.corr(),
                        r.silent() ? " (both silent)" : "", static_cast<long long>(r.ours_full_scale),
                        static_cast<long long>(r.theirs_full_scale));
            std::fflush(stdout);
            if (const song_bounds* s = bounds_of(name)) {
                EXPECT_GE(r.ours_s - r.theirs_s, s->min_off_s) << s->cause;
                EXPECT_LE(r.ours_s - r.theirs_s, s->max_off_s) << s->cause;
                EXPECT_GE(r.corr(), s->min_correlation) << s->cause;
            } else {
                EXPECT_LE(std::fabs(r.diff()), k_length_tolerance);
                EXPECT_GE(r.corr(), k_min_correlation);
            }
            EXPECT_EQ(r.ours_full_scale, 0) << "clips";
        }
    }
}

// "M.K." files of exactly the size of 8-channel patterns: a converter's
// 8-channel file (crystals.mod: restart byte 0, full volumes, no
// finetune) and 4-channel files that store unused patterns after the ones
// their orders name (ProTracker's restart byte 0x7F, volumes of their
// own) play with openmpt123's channel count and length.
TEST_F(XmModRender, MkFilesOfEightChannelSize) {
    REQUIRE_TOOL("openmpt123");
    REQUIRE_CORPUS("mod/crystals.mod");
    const bytes crystals = testsupport::read_file(testsupport::corpus_path("mod/crystals.mod"));
    ASSERT_GT(crystals.size(), 1084u);
    bytes protracker = crystals;
    protracker[951] = 0x7F;   // the restart byte
    protracker[20 + 25] = 40;  // sample 1's volume
    // Nine patterns in the orders and nine more stored: the size of nine
    // 8-channel patterns.  Each used one ends with a break on row 31.
    mod_song stored;
    stored.tempo = 0x7F;
    stored.volume = 48;
    stored.frames = 2048;
    stored.loop_words = 1024;
    stored.orders = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    stored.patterns.assign(18, {});
    for (int p = 0; p < 9; p++) {
        for (int row = 0; row < 32; row += 8) stored.patterns[size_t(p)].push_back(mod_note(row, row / 8, 300 + 20 * p));
        stored.patterns[size_t(p)].push_back({31, 0, {0, 0, 0x0D, 0x00}});
    }
    const struct {
        const char* what;
        bytes song;
        int channels;
    } cases[] = {
        {"crystals.mod", crystals, 8},
        {"crystals.mod with restart 0x7F and a volume of 40", protracker, 4},
        {"4 channels, 9 patterns used and 9 more stored", stored.build(), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        xm_song* s = read_song(c.song);
        ASSERT_NE(s, nullptr);
        const int channels = s->channels;
        xm_remove_song(s);
        EXPECT_EQ(channels, c.channels);
        rendered r;
        render_both(c.song, "mk.mod", &r);
        ASSERT_FALSE(HasFatalFailure());
        std::printf("[xmmod] %-50s channels ours %d openmpt123 %d; length ours %.3f s openmpt123 %.3f s\n", c.what,
                    channels, r.their_channels, r.ours_s, r.theirs_s);
        EXPECT_EQ(r.their_channels, c.channels);
        EXPECT_LE(std::fabs(r.diff()), k_length_tolerance);
        EXPECT_GE(r.corr(), k_min_correlation);
    }
}

// A Soundtracker song whose one channel holds a long looped sample for the
// whole minute: openmpt123 plays it from its loop start (given in bytes;
// the frames before it are never heard) at the Amiga's PAL rate, and the
// loudness of the two renders rises and falls in step to the end.
TEST_F(XmModRender, SoundtrackerSustainedLoop) {
    REQUIRE_TOOL("openmpt123");
    mod_song m;
    m.sig = "";  // 15 samples
    m.tempo = 120;
    m.frames = 40000;
    m.loop_start = 500;  // bytes
    m.loop_words = 5000;
    // A loud start, then a loop whose level rises from 8 to 120.
    for (int i = 0; i < m.frames; i++) {
        const int level = i < 500 ? 120 : 8 + 112 * std::min(i - 500, 10000) / 10000;
        m.data.push_back(int8_t((i / 8) % 2 ? -level : level));
    }
    m.orders = {0, 1, 1, 1, 1, 1, 1, 1};
    m.patterns = {{mod_note(0, 0)}, {}};
    rendered r;
    render_both(m.build(), "loop.mod", &r);
    ASSERT_FALSE(HasFatalFailure());
    std::printf("[xmmod] sustained loop: length ours %.3f s openmpt123 %.3f s, rms correlation %.3f\n", r.ours_s,
                r.theirs_s, r.corr());
    EXPECT_LE(std::fabs(r.diff()), k_length_tolerance);
    EXPECT_GE(r.corr(), 0.95);
}

// The level of a loudness envelope between two times, in dB.
double level_db(const std::vector<double>& env, double from_s, double to_s) {
    const size_t a = size_t(from_s * 10), b = std::min(env.size(), size_t(to_s * 10));
    double sum = 0;
    for (size_t i = a; i < b; i++) sum += env[i] * env[i];
    return b > a ? 10 * std::log10(sum / double(b - a) + 1e-20) : -200;
}

// Tone portamento (3xx, a note on its row) with volume slides (Axy) on the
// rows between: an instrument number beside the portamento sets the
// sliding voice back to the instrument's volume, a note alone keeps the
// slid volume.  Eight notes 8 rows apart, the first without 3xx, and the
// slide on the first `rows` rows after each; the level of the last second
// against the first follows openmpt123's.
TEST_F(XmModRender, TonePortamentoWithVolumeSlides) {
    REQUIRE_TOOL("openmpt123");
    constexpr int k_periods[2] = {428, 339};  // C and E
    auto mod = [&](bool instrument, uint8_t slide, int rows) {
        mod_song m;
        m.frames = 2048;
        m.loop_words = 1024;
        for (int k = 0; k < 8; k++) {
            const int period = k_periods[k % 2];
            m.patterns[0].push_back({8 * k, 0,
                                     {uint8_t(period >> 8), uint8_t(period), uint8_t(instrument || !k ? 0x10 : 0),
                                      uint8_t(k ? 0x05 : 0)}});
            m.patterns[0].back().b[2] |= k ? 0x3 : 0;
            for (int r = 1; r <= rows; r++) m.patterns[0].push_back({8 * k + r, 0, {0, 0, 0x0A, slide}});
        }
        return m.build();
    };
    auto xm = [&](bool instrument, uint8_t slide, int rows) {
        xm_file x;
        x.instruments = {{"Square", 2048}};
        x.looped_square = true;
        std::vector<xm_cell> cells;
        for (int k = 0; k < 8; k++) {
            cells.push_back({8 * k, 0, uint8_t(k % 2 ? 53 : 49), uint8_t(instrument || !k ? 1 : 0), 0,
                             uint8_t(k ? 0x3 : 0), uint8_t(k ? 0x05 : 0)});
            for (int r = 1; r <= rows; r++) cells.push_back({8 * k + r, 0, 0, 0, 0, 0xA, slide});
        }
        x.patterns = {{64, cells}};
        return x.build();
    };
    const struct {
        const char* what;
        bytes song;
    } cases[] = {
        {"MOD: 3xx with the instrument, A01", mod(true, 0x01, 7)},
        {"MOD: 3xx without it, A01", mod(false, 0x01, 1)},
        {"MOD: 3xx with the instrument, A03", mod(true, 0x03, 3)},
        {"XM: 3xx with the instrument, A02", xm(true, 0x02, 7)},
        {"XM: 3xx without it, A01", xm(false, 0x01, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rendered r;
        render_both(c.song, "porta.mod", &r);
        ASSERT_FALSE(HasFatalFailure());
        const double ours = level_db(r.ours, 6.5, 7.5) - level_db(r.ours, 0, 1);
        const double theirs = level_db(r.theirs, 6.5, 7.5) - level_db(r.theirs, 0, 1);
        std::printf("[xmmod] %-36s last second against the first: ours %+.1f dB openmpt123 %+.1f dB, rms "
                    "correlation %.3f\n",
                    c.what, ours, theirs, r.corr());
        EXPECT_NEAR(ours, theirs, 3.0);
        EXPECT_GE(r.corr(), 0.9);
    }
}

// The tone of a render between two times in Hz, by its zero crossings.
double tone_hz(const std::vector<int>& rises, double from_s, double to_s);

mod_song full_square_song(const char* sig, int channels, int frames);

// The flow's edges and the shortest songs play as long as openmpt123
// plays them: a ProTracker pattern delay on the row of a break or jump
// starts the next pattern a row later (past the last row, at the position
// after), FastTracker 2's does not; a Soundtracker break goes to row 0;
// a song of one or two rows plays one or two rows; F00 changes no speed.
// Notes on every fourth row of two patterns, the flow effects on row 10.
TEST_F(XmModRender, FlowEdgesAndShortSongsMatchOpenmpt123InLength) {
    REQUIRE_TOOL("openmpt123");
    auto mod = [](const char* sig, std::vector<mod_cell> flow, std::vector<uint8_t> orders) {
        mod_song m = full_square_song(sig, 4, 2048);
        m.tempo = 120;
        m.orders = orders;
        m.patterns.assign(3, {});
        for (auto& p : m.patterns)
            for (int row = 0; row < 64; row += 4) p.push_back(mod_note(row, 0, row % 8 ? 428 : 339));
        m.patterns[0].insert(m.patterns[0].end(), flow.begin(), flow.end());
        return m.build();
    };
    auto fx = [](int ch, uint8_t effect, uint8_t param) { return mod_cell{10, ch, {0, 0, effect, param}}; };
    auto xm = [](int rows, std::vector<xm_cell> flow) {
        xm_file x;
        x.instruments = {{"Square", 2048}};
        x.looped_square = true;
        x.orders = {0, 1};
        std::vector<xm_cell> cells = flow;
        for (int row = 0; row < rows; row += 4) cells.push_back({row, 0, 49, 1, 0, 0, 0});
        x.patterns = {{rows, cells}, {rows, {{0, 0, 53, 1, 0, 0, 0}}}};
        return x.build();
    };
    auto xm_short = [](int rows) {
        xm_file x;
        x.instruments = {{"Square", 2048}};
        x.looped_square = true;
        x.patterns = {{rows, {{0, 0, 49, 1, 0, 0, 0}}}};
        return x.build();
    };
    const struct {
        const char* what;
        const char* name;
        bytes song;
    } cases[] = {
        {"MOD EE2 with D05", "delay.mod", mod("M.K.", {fx(1, 0xE, 0xE2), fx(2, 0xD, 0x05)}, {0, 1})},
        {"MOD B01 with EE1", "delay.mod", mod("M.K.", {fx(1, 0xB, 0x01), fx(2, 0xE, 0xE1)}, {0, 1})},
        {"MOD EE1 with D63", "delay.mod", mod("M.K.", {fx(1, 0xE, 0xE1), fx(2, 0xD, 0x63)}, {0, 1, 2})},
        {"MOD EE0 with D05", "delay.mod", mod("M.K.", {fx(1, 0xE, 0xE0), fx(2, 0xD, 0x05)}, {0, 1})},
        {"Soundtracker D05", "break.mod", mod("", {fx(1, 0xD, 0x05)}, {0, 1})},
        {"MOD F00", "speed.mod", mod("M.K.", {fx(1, 0xF, 0x00)}, {0, 1})},
        {"XM EE2 with D05", "delay.xm", xm(64, {{10, 1, 0, 0, 0, 0xE, 0xE2}, {10, 2, 0, 0, 0, 0xD, 0x05}})},
        {"XM F00", "speed.xm", xm(64, {{10, 1, 0, 0, 0, 0xF, 0x00}})},
        {"XM of 1 row", "short.xm", xm_short(1)},
        {"XM of 2 rows", "short.xm", xm_short(2)},
        {"XM of 3 rows", "short.xm", xm_short(3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rendered r;
        render_both(c.song, c.name, &r);
        ASSERT_FALSE(HasFatalFailure());
        std::printf("[xmmod] %-20s length ours %.3f s openmpt123 %.3f s\n", c.what, r.ours_s, r.theirs_s);
        EXPECT_NEAR(r.ours_s, r.theirs_s, 0.021);  // a tick at 125 BPM is 20 ms
    }
}

// 5xy and 6xy keep their volume slides: a note fades and rises again as
// openmpt123's does, with 5xy's tone portamento sliding on beside the
// slide (on the last channel, on a spare track; beside a free channel, on
// its track), and an XM's 5x0 and 600 sliding as the channel's last slide
// did.  The level in half seconds against the first and the tone the
// portamento reached follow openmpt123's.
TEST_F(XmModRender, PortamentoAndVibratoKeepTheirVolumeSlides) {
    REQUIRE_TOOL("openmpt123");
    // C-3 with a vibrato; for 5xy, C-4 with 3xx on row 4; the effect from
    // row 5: eight rows down by 1, then eight up by 3 (6 and 1 in the
    // XM, given once and repeated by 00).
    auto mod = [](int ch, uint8_t effect) {
        mod_song m = full_square_song("M.K.", 4, 2048);
        m.volume = 48;
        m.patterns[0] = {{0, ch, {0x01, 0xAC, 0x14, 0x48}}};
        if (effect == 0x5) m.patterns[0].push_back({4, ch, {0x00, 0xD6, 0x13, 0x08}});
        for (int r = 5; r < 21; r++) m.patterns[0].push_back({r, ch, {0, 0, effect, uint8_t(r < 13 ? 0x01 : 0x30)}});
        return m.build();
    };
    auto xm = [](uint8_t effect) {
        xm_file x;
        x.instruments = {{"Square", 2048}};
        x.looped_square = true;
        x.sample_volume = 48;
        std::vector<xm_cell> cells = {{0, 0, 49, 1, 0, 0x4, 0x48}};
        if (effect == 0x5) cells.push_back({4, 0, 61, 0, 0, 0x3, 0x08});
        for (int r = 5; r < 21; r++)
            cells.push_back({r, 0, 0, 0, 0, effect, uint8_t(r == 5 ? 0x01 : r == 13 ? 0x30 : 0x00)});
        x.patterns = {{64, cells}};
        return x.build();
    };
    const struct {
        const char* what;
        const char* name;
        bytes song;
        bool portamento;
    } cases[] = {
        {"MOD 6xy", "six.mod", mod(0, 0x6), false},
        {"MOD 5xy on the last channel", "five.mod", mod(3, 0x5), true},
        {"MOD 5xy beside a free channel", "five.mod", mod(1, 0x5), true},
        {"XM 6xy, 600 repeating it", "six.xm", xm(0x6), false},
        {"XM 5xy, 500 repeating it", "five.xm", xm(0x5), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rendered r;
        render_both(c.song, c.name, &r);
        ASSERT_FALSE(HasFatalFailure());
        // Each half second against the first (the players' levels differ).
        auto level = [](const std::vector<double>& env, double t) {
            return std::max(level_db(env, t, t + 0.5), -50.0) - level_db(env, 0, 0.5);
        };
        double worst = 0;
        for (double t = 0.5; t + 0.5 <= 4; t += 0.5)
            worst = std::max(worst, std::fabs(level(r.ours, t) - level(r.theirs, t)));
        const double ours = tone_hz(r.ours_rises, 3, 4), theirs = tone_hz(r.theirs_rises, 3, 4);
        std::printf("[xmmod] %-32s rms correlation %.3f, level off by %.2f dB at most; tone at 3-4 s ours %.1f Hz "
                    "openmpt123 %.1f Hz\n",
                    c.what, r.corr(), worst, ours, theirs);
        EXPECT_GE(r.corr(), 0.97);
        EXPECT_LE(worst, 1.5);
        if (c.portamento) {
            EXPECT_NEAR(ours / theirs, 1.0, 0.02);
        }
    }
}

// A note whose sample offset (9xx) lies past its sample's end, as
// openmpt123 plays it: an XM note is not heard at all (past a looped
// sample's loop end too), a MOD note on a looped sample plays the loop,
// on an unlooped one nothing.  A note on row 0, the offset note on row 8,
// a volume on row 12 (no note: the offset note stays unheard), a plain
// note on row 16; the level of rows 8 to 15 against rows 0 to 7 follows
// openmpt123's.
TEST_F(XmModRender, SampleOffsetPastTheEnd) {
    REQUIRE_TOOL("openmpt123");
    auto xm = [](bool looped, int frames, uint8_t offset) {
        xm_file x;
        x.instruments = {{"Square", frames}};
        x.looped_square = looped;
        if (!looped)
            for (int i = 0; i < frames; i++) x.data.push_back(int8_t(square(i)));
        x.patterns = {{32,
                       {{0, 0, 49, 1, 0, 0, 0},
                        {8, 0, 49, 1, 0, 0x9, offset},
                        {12, 0, 0, 0, 0, 0xC, 0x40},
                        {16, 0, 49, 1, 0, 0, 0}}}};
        return x.build();
    };
    auto mod = [](bool looped, uint8_t offset) {
        mod_song m = full_square_song("M.K.", 4, 2048);
        if (!looped) m.loop_words = 1;
        m.patterns[0] = {mod_note(0, 0), {8, 0, {0x01, 0xAC, 0x19, offset}}, {12, 0, {0, 0, 0xC, 0x40}},
                         mod_note(16, 0), {1, 1, {0, 0, 0xE, 0x10}}};  // E10: a ProTracker song
        return m.build();
    };
    const struct {
        const char* what;
        const char* name;
        bytes song;
    } cases[] = {
        // A looped sample of 2048 frames (8 x 256) is past its end at 908.
        {"XM, looped, 908", "offset.xm", xm(true, 2048, 0x08)},
        {"XM, looped, 907 (inside)", "offset.xm", xm(true, 2048, 0x07)},
        {"XM, unlooped, 908", "offset.xm", xm(false, 2048, 0x08)},
        {"MOD, looped, 908", "offset.mod", mod(true, 0x08)},
        {"MOD, unlooped, 908", "offset.mod", mod(false, 0x08)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rendered r;
        render_both(c.song, c.name, &r);
        ASSERT_FALSE(HasFatalFailure());
        auto level = [](const std::vector<double>& env) {
            return std::max(level_db(env, 1.0, 1.9) - level_db(env, 0.0, 0.9), -60.0);
        };
        std::printf("[xmmod] %-28s rows 8-15 against 0-7: ours %+.1f dB openmpt123 %+.1f dB\n", c.what,
                    level(r.ours), level(r.theirs));
        EXPECT_NEAR(level(r.ours), level(r.theirs), 3.0);
    }
}

// An instrument number without a note, as openmpt123 plays it.  A looped
// square from row 0 (instrument 1), on some songs slid to silence on rows
// 8 to 11, the cell on row 16 and, on some, another on row 24; the level
// of rows 17 to 23 and of rows 25 to 40 against rows 0 to 7 (silence
// counts as -60 dB).  A MOD's instrument sets the channel to its sample's
// volume and a sample without data (2, of volume 0 or 64) silences the
// channel until a sample with data is named; sample 3 has volume 32.  An
// XM's instrument keeps the playing sample and sets the volume to that
// sample's (48), an instrument without samples (2) included; a note of
// that instrument is not heard; instrument 3 has volume 32.
TEST_F(XmModRender, InstrumentWithoutANote) {
    REQUIRE_TOOL("openmpt123");
    constexpr double k_silent = -60;
    auto mod = [](int empty_volume, bool slide, std::array<uint8_t, 4> cell, std::array<uint8_t, 4> then) {
        mod_song m;
        m.more = {{0, empty_volume}, {64, 32}};
        m.patterns[0] = {mod_note(0, 0), {16, 0, cell}, {24, 0, then}};
        for (int row = 8; slide && row < 12; row++) m.patterns[0].push_back({row, 0, {0, 0, 0xA, 0x0F}});
        return m.build();
    };
    auto xm = [](bool slide, xm_cell cell, xm_cell then) {
        xm_file x;
        x.instruments = {{"Square", 64}, {"None", 0}, {"Soft", 64}};
        x.looped_square = true;
        x.volumes = {48, 0, 32};
        x.patterns = {{48, {{0, 0, 49, 1, 0, 0, 0}, cell, then}}};
        for (int row = 8; slide && row < 12; row++) x.patterns[0].second.push_back({row, 0, 0, 0, 0, 0xA, 0x0F});
        return x.build();
    };
    const std::array<uint8_t, 4> none{}, note{0x01, 0xAC, 0, 0};
    auto named = [](int instrument, uint8_t effect = 0, uint8_t param = 0) {
        return std::array<uint8_t, 4>{0, 0, uint8_t(instrument << 4 | effect), param};
    };
    auto xm_named = [](int row, int instrument, uint8_t note = 0) {
        return xm_cell{row, 0, note, uint8_t(instrument), 0, 0, 0};
    };
    const xm_cell xm_none{24, 0, 0, 0, 0, 0, 0};
    const struct {
        const char* what;
        const char* name;
        bytes song;
        double after, later;  // dB against rows 0 to 7; later NAN: not measured
    } cases[] = {
        {"MOD, empty sample of volume 0", "i.mod", mod(0, false, named(2), none), k_silent, NAN},
        {"MOD, empty sample of volume 64", "i.mod", mod(64, false, named(2), none), k_silent, NAN},
        {"MOD, empty sample with A01", "i.mod", mod(0, false, named(2, 0xA, 0x01), none), k_silent, NAN},
        {"MOD, slid to 0, empty sample", "i.mod", mod(64, true, named(2), none), k_silent, NAN},
        {"MOD, slid to 0, the same sample", "i.mod", mod(64, true, named(1), none), 0, NAN},
        {"MOD, another sample of volume 32", "i.mod", mod(64, false, named(3), none), -6.0, NAN},
        {"MOD, empty sample, then sample 1", "i.mod", mod(64, false, named(2), named(1)), k_silent, 0},
        {"MOD, empty sample, then a note", "i.mod", mod(64, false, named(2), note), k_silent, k_silent},
        {"MOD, a note of the empty sample", "i.mod", mod(64, false, {0x01, 0xAC, 0x20, 0}, none), k_silent, NAN},
        {"XM, instrument without samples", "i.xm", xm(false, xm_named(16, 2), xm_none), 0, NAN},
        {"XM, slid to 0, instrument without samples", "i.xm", xm(true, xm_named(16, 2), xm_none), 0, NAN},
        {"XM, instrument of volume 32", "i.xm", xm(false, xm_named(16, 3), xm_none), 0, NAN},
        {"XM, slid to 0, the same instrument", "i.xm", xm(true, xm_named(16, 1), xm_none), 0, NAN},
        {"XM, instrument without samples, then a note", "i.xm", xm(false, xm_named(16, 2), xm_named(24, 0, 49)), 0,
         k_silent},
        {"XM, a note of the instrument without samples", "i.xm", xm(false, xm_named(16, 2, 49), xm_none), k_silent,
         NAN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rendered r;
        render_both(c.song, c.name, &r);
        ASSERT_FALSE(HasFatalFailure());
        // The first note sounds in both.
        EXPECT_GT(level_db(r.ours, 0.1, 0.9), -40);
        EXPECT_GT(level_db(r.theirs, 0.1, 0.9), -40);
        auto level = [&](const std::vector<double>& env, double from_s, double to_s) {
            return std::max(level_db(env, from_s, to_s) - level_db(env, 0.1, 0.9), k_silent);
        };
        const double ours = level(r.ours, 2.1, 2.8), theirs = level(r.theirs, 2.1, 2.8);
        std::printf("[xmmod] %-46s rows 17-23: ours %+6.1f dB openmpt123 %+6.1f dB", c.what, ours, theirs);
        EXPECT_NEAR(ours, c.after, 1.0);
        EXPECT_NEAR(theirs, c.after, 1.0);
        if (!std::isnan(c.later)) {
            const double ours_later = level(r.ours, 3.1, 4.8), theirs_later = level(r.theirs, 3.1, 4.8);
            std::printf("; rows 25-40: ours %+6.1f dB openmpt123 %+6.1f dB", ours_later, theirs_later);
            EXPECT_NEAR(ours_later, c.later, 1.0);
            EXPECT_NEAR(theirs_later, c.later, 1.0);
        }
        std::printf("\n");
    }
}

// The tone of a render between two times in Hz, by its zero crossings.
double tone_hz(const std::vector<int>& rises, double from_s, double to_s) {
    const size_t a = size_t(from_s * 10), b = std::min(rises.size(), size_t(to_s * 10));
    int n = 0;
    for (size_t i = a; i < b; i++) n += rises[i];
    return b > a ? n * 10.0 / double(b - a) : 0;
}

// MOD pitch slides end at ProTracker's period limits: 2xx at 856 (the
// lowest note), 1xx at 113.  A square wave slid for a whole pattern ends
// on openmpt123's tone.
TEST_F(XmModRender, ModSlidesKeepToThePeriodLimits) {
    REQUIRE_TOOL("openmpt123");
    for (const uint8_t effect : {0x2, 0x1}) {
        SCOPED_TRACE(effect == 0x2 ? "2xx down" : "1xx up");
        mod_song m;
        m.patterns[0] = {{0, 0, {0x01, 0xAC, uint8_t(0x10 | effect), 0x10}}};
        for (int row = 1; row < 64; row++) m.patterns[0].push_back({row, 0, {0, 0, effect, 0x10}});
        rendered r;
        render_both(m.build(), "slide.mod", &r);
        ASSERT_FALSE(HasFatalFailure());
        const double ours = tone_hz(r.ours_rises, 5, 7), theirs = tone_hz(r.theirs_rises, 5, 7);
        std::printf("[xmmod] %s: the tone ends at %.1f Hz, openmpt123's at %.1f Hz\n",
                    effect == 0x2 ? "2xx down" : "1xx up", ours, theirs);
        EXPECT_NEAR(ours / theirs, 1.0, 0.02);
    }
}

// A song of `channels` under signature `sig` ("": 15 samples) whose
// sample is a looped square wave at full scale, 64 frames a cycle (129.5
// Hz at period 428).
mod_song full_square_song(const char* sig, int channels, int frames) {
    mod_song m;
    m.sig = sig;
    m.channels = channels;
    m.frames = frames;
    m.loop_words = frames / 2;
    for (int i = 0; i < frames; i++) m.data.push_back(int8_t((i / 32) % 2 ? -127 : 127));
    return m;
}

// A Soundtracker song of one position whose order table names pattern 1
// past the song's length: the file stores both patterns before the
// sample, which plays openmpt123's tone (a reader that skips only the
// song's own patterns reads the empty pattern 1 as the sample: silence).
TEST_F(XmModRender, SoundtrackerPatternsPastTheSongLength) {
    REQUIRE_TOOL("openmpt123");
    mod_song m = full_square_song("", 4, 64);
    m.tempo = 120;
    m.past_length = {1};
    m.patterns = {{mod_note(0, 0)}, {}};
    rendered r;
    render_both(m.build(), "st.mod", &r);
    ASSERT_FALSE(HasFatalFailure());
    const double ours = tone_hz(r.ours_rises, 1, 5), theirs = tone_hz(r.theirs_rises, 1, 5);
    std::printf("[xmmod] Soundtracker, pattern past the length: ours %.1f Hz at %.1f dB, openmpt123 %.1f Hz at %.1f "
                "dB\n",
                ours, level_db(r.ours, 1, 5), theirs, level_db(r.theirs, 1, 5));
    EXPECT_NEAR(ours / theirs, 1.0, 0.02);
}

// MODs of more than four channels leave headroom for them.  Four square
// voices in a 6- and an 8-channel file play as far below the same four in
// a 4-channel file as openmpt123 puts them (at sample volume 32: at 64
// openmpt123's 4-channel render clips and hides its own step), and an
// 8-channel song with every channel on full-scale notes that start
// together has no sample at full scale.
TEST_F(XmModRender, ModChannelCountLeavesHeadroom) {
    REQUIRE_TOOL("openmpt123");
    auto four_voices = [](const char* sig, int channels) {
        mod_song m = full_square_song(sig, channels, 2048);
        m.volume = 32;
        for (int ch = 0; ch < 4; ch++) m.patterns[0].push_back(mod_note(0, ch));
        return m.build();
    };
    rendered base;
    render_both(four_voices("M.K.", 4), "four.mod", &base);
    ASSERT_FALSE(HasFatalFailure());
    for (const auto& [sig, channels] : {std::pair{"6CHN", 6}, {"8CHN", 8}}) {
        SCOPED_TRACE(sig);
        rendered r;
        render_both(four_voices(sig, channels), "wide.mod", &r);
        ASSERT_FALSE(HasFatalFailure());
        const double ours = level_db(r.ours, 1, 5) - level_db(base.ours, 1, 5);
        const double theirs = level_db(r.theirs, 1, 5) - level_db(base.theirs, 1, 5);
        std::printf("[xmmod] four voices in %d channels against 4: ours %+.2f dB, openmpt123 %+.2f dB\n", channels,
                    ours, theirs);
        EXPECT_NEAR(ours, theirs, 0.5);
    }
    // Notes on every second row of all eight channels, at pitches an
    // octave apart and between, each such row starting them all in phase.
    mod_song busy = full_square_song("8CHN", 8, 2048);
    constexpr int k_periods[8] = {428, 214, 320, 160, 381, 190, 285, 143};
    for (int row = 0; row < 64; row += 2)
        for (int ch = 0; ch < 8; ch++) busy.patterns[0].push_back(mod_note(row, ch, k_periods[(ch + row) % 8]));
    rendered r;
    render_both(busy.build(), "busy.mod", &r);
    ASSERT_FALSE(HasFatalFailure());
    std::printf("[xmmod] 8 busy channels: peak ours %.2f dB, openmpt123 %.2f dB; full-scale samples ours %lld, "
                "openmpt123 %lld\n",
                20 * std::log10(r.ours_peak), 20 * std::log10(r.theirs_peak),
                static_cast<long long>(r.ours_full_scale), static_cast<long long>(r.theirs_full_scale));
    EXPECT_EQ(r.ours_full_scale, 0);
    EXPECT_GE(r.corr(), k_min_correlation);
}

// One instrument on every channel of a song wider than eight: each note
// sounds, as each does in openmpt123's render.  Each song is set against
// the same song with notes on its first eight channels only; the level
// gained (one more in-phase note of nine: +1.0 dB; sixteen of them against
// eight: +6.0 dB; a ninth note an octave higher: +0.1 dB where it takes no
// voice of the eight) follows openmpt123's.  The samples play soft enough
// for sixteen in phase to stay clear of full scale.
TEST_F(XmModRender, OneInstrumentOnEveryChannelSoundsOnEach) {
    REQUIRE_TOOL("openmpt123");
    constexpr uint8_t k_c4 = 49, k_c5 = 61;
    auto xm = [](int channels, const std::vector<uint8_t>& notes) {
        xm_file x;
        x.channels = channels;
        x.instruments = {{"Square", 2048}};
        x.looped_square = true;
        x.sample_volume = 16;
        std::vector<xm_cell> cells;
        for (size_t ch = 0; ch < notes.size(); ch++) cells.push_back({0, int(ch), notes[ch], 1, 0, 0, 0});
        x.patterns = {{64, cells}};
        return x.build();
    };
    auto mod = [](const char* sig, int channels, const std::vector<int>& periods) {
        mod_song m = full_square_song(sig, channels, 2048);
        m.volume = 16;
        for (size_t ch = 0; ch < periods.size(); ch++) m.patterns[0].push_back(mod_note(0, int(ch), periods[ch]));
        return m.build();
    };
    const std::vector<uint8_t> eight_c4(8, k_c4);
    auto with = [](std::vector<uint8_t> v, std::vector<uint8_t> more) {
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    const struct {
        const char* what;
        const char* name;
        bytes eight, all;
    } cases[] = {
        {"XM, 9 channels, C-4 on each", "nine.xm", xm(9, eight_c4), xm(9, with(eight_c4, {k_c4}))},
        {"XM, 9 channels, 8 x C-4 and a C-5", "nine.xm", xm(9, eight_c4), xm(9, with(eight_c4, {k_c5}))},
        {"XM, 16 channels, C-4 on each", "sixteen.xm", xm(16, eight_c4), xm(16, std::vector<uint8_t>(16, k_c4))},
        {"MOD, 9 channels, C-3 on each", "nine.mod", mod("9CHN", 9, std::vector<int>(8, 428)),
         mod("9CHN", 9, std::vector<int>(9, 428))},
        {"MOD, 16 channels, C-3 on each", "sixteen.mod", mod("16CH", 16, std::vector<int>(8, 428)),
         mod("16CH", 16, std::vector<int>(16, 428))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rendered eight, all;
        render_both(c.eight, c.name, &eight);
        render_both(c.all, c.name, &all);
        ASSERT_FALSE(HasFatalFailure());
        const double ours = level_db(all.ours, 1, 5) - level_db(eight.ours, 1, 5);
        const double theirs = level_db(all.theirs, 1, 5) - level_db(eight.theirs, 1, 5);
        std::printf("[xmmod] %-36s against 8 notes: ours %+.2f dB, openmpt123 %+.2f dB; peaks ours %.0f and %.0f, "
                    "openmpt123 %.0f and %.0f\n",
                    c.what, ours, theirs, eight.ours_peak * 32768, all.ours_peak * 32768, eight.theirs_peak * 32768,
                    all.theirs_peak * 32768);
        EXPECT_NEAR(ours, theirs, 0.3);
        EXPECT_EQ(all.ours_full_scale, 0);
    }
}

// Every row replaces every channel's note, all of one instrument at speed
// 12 (a row of 200 ms): the low channels play C-4, whose decaying sample
// outlasts the row, the highest channels C-6, whose sample ends 120 ms into
// the row and frees its voice out of turn.  No note of a row takes the
// voice of another note of the same row: the first 100 ms of each row sound
// as in the same song whose sample is long enough for no note to end
// early.  (A lost note of eight in phase is -1.2 dB, of 32 -0.3 dB.)
TEST_F(XmModRender, NotesOfOneRowKeepTheirVoices) {
    constexpr int k_rows = 64, k_short = 4000, k_long = 12000;
    constexpr uint8_t k_c4 = 49, k_c6 = 73;
    auto song = [&](int channels, int ending, int frames) {
        xm_file x;
        x.channels = channels;
        x.tempo = 12;
        x.bpm = 150;
        x.instruments = {{"Decay", frames}};
        x.sample_volume = 8;
        for (int i = 0; i < frames; i++)
            x.data.push_back(int8_t(std::lround(((i / 16) % 2 ? -20 : 20) * std::exp(-i / 3000.0))));
        std::vector<xm_cell> cells;
        for (int row = 0; row < k_rows; row++)
            for (int ch = 0; ch < channels; ch++)
                cells.push_back({row, ch, ch < channels - ending ? k_c4 : k_c6, 1, 0, 0, 0});
        x.patterns = {{k_rows, cells}};
        return x.build();
    };
    const std::string dir = testsupport::make_temp_dir("rows");
    for (const auto& [channels, ending] : {std::pair{8, 2}, {16, 4}, {32, 5}}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        std::vector<double> rows[2];
        for (int k = 0; k < 2; k++) {
            const std::string file = dir + (k ? "long.xm" : "short.xm");
            ASSERT_TRUE(testsupport::write_file(file, song(channels, ending, k ? k_long : k_short)));
            render_ours(file, file + ".wav");
            ASSERT_FALSE(HasFatalFailure());
            wav::measure m;
            ASSERT_TRUE(wav::measure_file(file + ".wav", k_window, &m));
            // Two windows a row: the first is the row's first 100 ms.
            for (int r = 0; r < k_rows; r++)
                rows[k].push_back(size_t(2 * r) < m.rms.size() ? 20 * std::log10(m.rms[size_t(2 * r)] + 1e-12) : -240);
        }
        double worst = 0;
        int fallen = 0;
        for (int r = 0; r < k_rows; r++) {
            const double d = rows[0][size_t(r)] - rows[1][size_t(r)];
            worst = std::min(worst, d);
            fallen += d < -0.1;
        }
        std::printf("[xmmod] %d channels, %d ending early: rows below the long song's %d of %d, lowest %+.2f dB\n",
                    channels, ending, fallen, k_rows, worst);
        EXPECT_EQ(fallen, 0);
    }
    std::filesystem::remove_all(dir);
}
}  // namespace
