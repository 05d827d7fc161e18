// The built-in template project: what it loads into, that its generator
// gives the kept bytes again, that every instrument in it sounds at the
// Output below full scale, that every pitched one plays the written note
// while it is held and is exported to MIDI as the key it sounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../../support/testsupport.h"
#include "app/shell/zintra_proj.h"
#include "app/shell/zintra_template.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "synth/modules/control/tembra_metamodule.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "synth/project/zintra_midi.h"
#include "synth/project/zintra_request.h"
#include "tests/synth/project/midi_fixture.h"

namespace {

constexpr double k_rate = 44100;

// The power spectrum of x averaged over Hann windows of `n` samples (a
// power of two) a quarter window apart: bin k holds k * rate / n Hz.
// Averaged over time, close partials (a detuned pair, a band) add their
// powers, whatever their phases.
std::vector<double> power_spectrum(const std::vector<double>& x, size_t n) {
    const double pi = std::acos(-1.0);
    std::vector<double> p(n / 2, 0.0);
    std::vector<std::complex<double>> a(n);
    for (size_t from = 0; from + n <= x.size(); from += n / 4) {
        for (size_t i = 0; i < n; i++) a[i] = x[from + i] * (0.5 - 0.5 * std::cos(2 * pi * double(i) / double(n)));
        for (size_t i = 1, j = 0; i < n; i++) {
            size_t bit = n >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j ^= bit;
            if (i < j) std::swap(a[i], a[j]);
        }
        for (size_t len = 2; len <= n; len <<= 1)
            for (size_t i = 0; i < n; i += len)
                for (size_t k = 0; k < len / 2; k++) {
                    const std::complex<double> u = a[i + k];
                    const std::complex<double> w = std::polar(1.0, -2 * pi * double(k) / double(len));
                    const std::complex<double> v = a[i + k + len / 2] * w;
                    a[i + k] = u + v;
                    a[i + k + len / 2] = u - v;
                }
        for (size_t k = 0; k < n / 2; k++) p[k] += std::norm(a[k]);
    }
    return p;
}

// The lowest partial of a steady sound in Hz, 0 in silence: the lowest
// frequency (from 30 Hz up) whose semitone around it holds a tenth of the
// energy of the richest semitone, followed up to where that energy peaks,
// then placed at the centre of the energy within 20 % of it either side,
// the window following the centre.  A band of many close partials
// (a spectral pad) counts as one partial at its centre; an echo or a slow
// vibrato leave the centre where it is.
double lowest_partial_hz(const std::vector<double>& x) {
    constexpr size_t n = 32768;
    const std::vector<double> p = power_spectrum(x, n);
    const double bin = k_rate / double(n);
    std::vector<double> sum(p.size() + 1, 0.0);
    for (size_t k = 0; k < p.size(); k++) sum[k + 1] = sum[k] + p[k];
    auto energy = [&](double lo, double hi) {  // in Hz
        const size_t a = std::min(size_t(std::max(lo / bin, 0.0)), p.size());
        const size_t b = std::min(size_t(hi / bin) + 1, p.size());
        return b > a ? sum[b] - sum[a] : 0.0;
    };
    const double quarter_tone = std::pow(2.0, 1.0 / 24);
    auto semitone = [&](size_t k) { return energy(double(k) * bin / quarter_tone, double(k) * bin * quarter_tone); };
    const size_t first = size_t(30 / bin), last = size_t(8000 / bin);
    double richest = 0;
    for (size_t k = first; k < last; k++) richest = std::max(richest, semitone(k));
    if (richest <= 0) return 0;
    size_t k = first;
    while (k < last && semitone(k) < richest / 10) k++;
    while (k + 1 < last && semitone(k + 1) >= semitone(k)) k++;
    double centre = double(k) * bin;
    for (int pass = 0; pass < 8; pass++) {
        const size_t a = size_t(centre * 0.8 / bin), b = std::min(size_t(centre * 1.2 / bin) + 1, p.size());
        double weight = 0, moment = 0;
        for (size_t j = a; j < b; j++) {
            weight += p[j];
            moment += p[j] * double(j);
        }
        if (weight <= 0) return 0;
        centre = moment / weight * bin;
    }
    return centre;
}

// How far f lies from the nearest whole octave of the note's pitch (note
// 58 is A at 440 Hz), in cents.
double cents_off_octaves(double f, int note) {
    const double cents = 1200 * std::log2(f / (440.0 * std::pow(2.0, (note - 58) / 12.0)));
    return cents - 1200 * std::round(cents / 1200);
}

struct named {
    const char* name;
    const char* type;
};
constexpr named k_modules[19] = {
    {"Output", "Output"},          {"Keys1", "Analog generator"}, {"Keys3", "Analog generator"},
    {"Keys4", "Analog generator"}, {"Keys5", "Analog generator"}, {"Keys2", "SpectraVoice"},
    {"Pad1", "SpectraVoice"},      {"Pad2", "SpectraVoice"},      {"Bass1", "FMX"},
    {"Drums", "DrumSynth"},        {"Vibrato", "Vibrato"},        {"Echo", "Echo"},
    {"Comp", "Compressor"},        {"Bass2", "MetaModule"},       {"Bass3", "MetaModule"},
    {"Pad3", "MetaModule"},        {"Pad4", "MetaModule"},        {"Snare", "MetaModule"},
    {"FM Drum", "MetaModule"},
};

// Who feeds whom: every link of the network.
struct feed {
    const char* into;
    std::vector<const char*> from;
};
const feed k_feeds[] = {
    {"Vibrato", {"Keys1", "Keys2", "Keys3", "Keys4", "Keys5", "Pad1", "Pad2"}},
    {"Echo", {"Vibrato"}},
    {"Comp", {"Echo", "Pad3", "Pad4", "Drums", "Bass1", "Bass2", "Bass3", "Snare", "FM Drum"}},
    {"Output", {"Comp"}},
};

constexpr int k_load_flags = ZINTRA_LOAD_KEEP_NAME | ZINTRA_LOAD_NO_VISUALIZER | ZINTRA_LOAD_FIRST_PATTERN |
                             ZINTRA_LOAD_IMPORT;
static_assert(k_load_flags == ZINTRA_LOAD_BUILTIN_TEMPLATE);

class Template : public ::testing::Test {
protected:
    static void SetUpTestSuite() { zintra_global_init(); }
    zintra_engine* e = nullptr;

    void SetUp() override {
        e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
        zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO, 44100, nullptr, nullptr, nullptr, nullptr, e);
    }
    void TearDown() override {
        zintra_engine_deinit(e);
        tmem_free(e);
    }
    // Loads the template as the application does, or as any project.
    int load(bool builtin = true) {
        std::span<const uint8_t> t = zintra_builtin_template();
        void* block = tmem_new(uint32_t(t.size()), "test");
        std::memcpy(block, t.data(), t.size());
        const int fd = tfs_open_in_memory(nullptr, block, uint32_t(t.size()));
        EXPECT_NE(fd, 0);
        loading_builtin_template.store(builtin ? 1 : 0);
        const int r = zintra_load_proj_from_fd(fd, builtin ? k_load_flags : 0, e);
        loading_builtin_template.store(0);
        tfs_close(fd);
        tmem_free(block);
        return r;
    }
    int slot(const char* name) { return tembra_find_module(name, e->net); }
    std::string type_of(int s) { return tembra_type_name(tembra_get_module(s, e->net)->handler, e->net); }
    std::set<int> inputs(int s) {
        tembra_module* m = tembra_get_module(s, e->net);
        std::set<int> in;
        for (uint32_t k = 0; k < m->in_link_count; k++)
            if (m->in_links[k] >= 0) in.insert(m->in_links[k]);
        return in;
    }
    int32_t ctl_value(int s, int n) { return tembra_ctl_get(&tembra_get_module(s, e->net)->ctls[n]); }
    // Renders one block of 512 stereo frames into `out`; whether it rests.
    bool render_block(std::vector<int16_t>& out) {
        out.resize(512 * 2);
        zintra_render_request r{};
        r.frames = 512;
        r.out_type = 1;
        r.out = out.data();
        r.out_channels = 2;
        EXPECT_EQ(zintra_render(&r, e), 1);
        return r.resting != 0;
    }

    // Plays one note on module s: the mono mix of the Output while it is
    // held for `hold` frames (full scale 1.0); then lets it ring out until
    // the render rests.
    std::vector<double> play_held(int s, int note, size_t hold) {
        zintra_engine_event ev{};
        ev.event.note = uint8_t(note);
        ev.event.module = uint16_t(s + 1);
        zintra_send_event(&ev, e);
        std::vector<double> mono;
        std::vector<int16_t> out;
        while (mono.size() < hold) {
            render_block(out);
            for (size_t i = 0; i < out.size() && mono.size() < hold; i += 2)
                mono.push_back((out[i] + out[i + 1]) / 65536.0);
        }
        ev.event.note = ZINTRA_NOTE_OFF;
        zintra_send_event(&ev, e);
        for (int b = 0; b < 60 * 44100 / 512 && !render_block(out); b++) {
        }
        return mono;
    }

    // The keys the MIDI export writes for `notes` played one after
    // another on module s, in the order struck.
    std::vector<int> exported_keys(int s, const std::vector<int>& notes) {
        const int p = zintra_new_pattern(8 * int(notes.size()), 1, 0, 0, 7, e);
        EXPECT_GE(p, 0);
        if (p < 0) return {};
        for (size_t k = 0; k < notes.size(); k++) {
            zintra_pattern_event* c = zintra_cell(zintra_get_pattern(p, e), 8 * int(k), 0);
            c->note = uint8_t(notes[k]);
            c->module = uint16_t(s + 1);
        }
        const std::string path = testsupport::process_dir() + "template.mid";
        EXPECT_EQ(zintra_export_to_midi(path.c_str(), e), 0);
        zintra_remove_pattern(p, e);
        std::vector<int> keys;
        for (const midi::written_song::note& n : midi::read_song(testsupport::read_file(path)).notes)
            keys.push_back(n.key);
        return keys;
    }

    // Plays one note on module s for `hold` frames, then lets it ring out;
    // returns the loudest output sample.
    int play_peak(int s, int note, int hold, int tail) {
        zintra_engine_event ev{};
        ev.event.note = uint8_t(note);
        ev.event.module = uint16_t(s + 1);
        zintra_send_event(&ev, e);
        int peak = 0;
        std::vector<int16_t> out;
        for (int done = 0; done < hold + tail; done += 512) {
            if (done >= hold && done - 512 < hold) {
                ev.event.note = ZINTRA_NOTE_OFF;
                zintra_send_event(&ev, e);
            }
            render_block(out);
            for (int16_t x : out) peak = std::max(peak, std::abs(int(x)));
        }
        return peak;
    }
};

TEST_F(Template, LoadsTheNamedModulesAndLinks) {
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(e->ready.load(), 1);
    // No patterns of its own: only the first one the load flag gives.
    int patterns = 0;
    for (int p = 0; p < e->slot_count; p++) patterns += zintra_get_pattern(p, e) != nullptr;
    EXPECT_EQ(patterns, 1);
    EXPECT_EQ(e->base_version, ZINTRA_BASE_VERSION) << "an import's version";

    int used = 0;
    for (uint32_t s = 0; s < e->net->slot_count; s++) used += tembra_get_module(int(s), e->net) != nullptr;
    EXPECT_EQ(used, 19);
    for (const named& m : k_modules) {
        SCOPED_TRACE(m.name);
        if (!std::strcmp(m.name, "Output")) {
            EXPECT_NE(tembra_get_module(0, e->net), nullptr);
            continue;
        }
        const int s = slot(m.name);
        ASSERT_GE(s, 0);
        EXPECT_EQ(type_of(s), m.type);
    }
    for (const feed& f : k_feeds) {
        SCOPED_TRACE(f.into);
        std::set<int> want;
        for (const char* n : f.from) want.insert(slot(n));
        const int into = std::strcmp(f.into, "Output") ? slot(f.into) : 0;
        EXPECT_EQ(inputs(into), want);
        for (int s : want) EXPECT_NE(tembra_module_link_state(into, s, e->net), 0) << s;
    }
    // Every generator and MetaModule reaches the Output through the chain.
    EXPECT_EQ(e->sel_module, slot("Keys1"));
    EXPECT_EQ(e->last_generator, slot("Keys1"));
}

TEST_F(Template, LoadingLimitsTheSpectrumResolution) {
    ASSERT_EQ(load(), 0);
    constexpr int k_res = 7;
    EXPECT_EQ(ctl_value(slot("Keys2"), k_res), 1) << "3 in the file";
    EXPECT_EQ(ctl_value(slot("Pad1"), k_res), 2) << "5 in the file";
    EXPECT_EQ(ctl_value(slot("Pad2"), k_res), 2);
    // The same file loaded as any project keeps its values.
    ASSERT_EQ(load(false), 0);
    EXPECT_EQ(ctl_value(slot("Keys2"), k_res), 3);
    EXPECT_EQ(ctl_value(slot("Pad1"), k_res), 5);
}

// Where the boxes lie in a real module view: test_template_view.cpp.

TEST_F(Template, MetaModulesHoldProjectsThatReachTheirOutput) {
    ASSERT_EQ(load(), 0);
    for (const char* name : {"Bass2", "Bass3", "Pad3", "Pad4", "Snare", "FM Drum"}) {
        SCOPED_TRACE(name);
        const int s = slot(name);
        ASSERT_GE(s, 0);
        tembra_module* m = tembra_get_module(s, e->net);
        zintra_engine* in = metamodule_engine(static_cast<const metamodule_data*>(m->data));
        ASSERT_NE(in, nullptr);
        EXPECT_GT(static_cast<const metamodule_data*>(m->data)->loaded_size, 0);
        tembra_module* input = tembra_get_module(1, in->net);
        ASSERT_NE(input, nullptr) << "the input module the keyboard plays";
        EXPECT_NE(input->flags & TEMBRA_GENERATOR, 0u);
        EXPECT_GT(tembra_get_module(0, in->net)->in_link_count, 0u);
        EXPECT_NE(m->flags & TEMBRA_GENERATOR, 0u) << "it takes notes";
    }
}

// Every instrument of the template and a note it plays well.
struct play_case {
    const char* name;
    int note;  // 1 + octave * 12 + semitone
};
constexpr play_case k_instruments[] = {
    {"Keys1", 61}, {"Keys2", 61}, {"Keys3", 61}, {"Keys4", 61}, {"Keys5", 61},
    {"Pad1", 61},  {"Pad2", 61},  {"Bass1", 37}, {"Drums", 49}, {"Bass2", 37},
    {"Bass3", 37}, {"Pad3", 61},  {"Pad4", 61},  {"Snare", 61}, {"FM Drum", 49},
};

TEST_F(Template, EveryInstrumentSoundsBelowFullScale) {
    ASSERT_EQ(load(), 0);
    for (const play_case& c : k_instruments) {
        SCOPED_TRACE(c.name);
        const int s = slot(c.name);
        ASSERT_GE(s, 0);
        const int peak = play_peak(s, c.note, 44100, 3 * 44100);
        // Noise voices seed from the clock, so their peaks vary from run to
        // run; 330 is -40 dBFS.
        EXPECT_GT(peak, 330) << "audible";
        EXPECT_LT(peak, 29000) << "with headroom";
    }
}

// The Echo and the Compressor render on through silence once they have
// heard a note: after every instrument has played, the render still comes
// to rest (req.resting: its output device may close) once their tails have
// died away, and from then on gives exact silence, so a rest cuts nothing
// off.
TEST_F(Template, TheRenderRestsOnceEveryInstrumentHasRungOut) {
    ASSERT_EQ(load(), 0);
    std::vector<int16_t> out;
    auto block = [&] { return render_block(out); };
    auto silent = [&] { return std::all_of(out.begin(), out.end(), [](int16_t x) { return x == 0; }); };
    auto send = [&](const play_case& c, bool on) {
        zintra_engine_event ev{};
        ev.event.note = uint8_t(on ? c.note : ZINTRA_NOTE_OFF);
        ev.event.module = uint16_t(slot(c.name) + 1);
        zintra_send_event(&ev, e);
    };
    EXPECT_TRUE(block()) << "a fresh template rests";
    for (const play_case& c : k_instruments) send(c, true);
    bool heard = false;
    for (int b = 0; b < 20; b++) {
        EXPECT_FALSE(block());
        heard |= !silent();
    }
    EXPECT_TRUE(heard);
    for (const play_case& c : k_instruments) send(c, false);
    int blocks = 0;
    constexpr int k_limit = 60 * 44100 / 512;
    while (!block() && ++blocks < k_limit) {
    }
    ASSERT_LT(blocks, k_limit) << "no rest within a minute";
    for (int b = 0; b < 10 * 44100 / 512; b++) {
        ASSERT_TRUE(silent()) << b << " blocks into the rest";
        ASSERT_TRUE(block()) << b << " blocks into the rest";
    }
    std::printf("the template rests %.1f s after its notes end\n", blocks * 512.0 / 44100);
}

// The drums of the template, each drum on a key that strikes it: the
// DrumSynth's bass drum, hi-hat and snare, the FM noise drum, and the
// Snare on two keys (every key strikes the same drum).  `noise`: its body
// is noise, which the length of its highs shows.
struct drum_case {
    const char* name;
    int note;
    bool noise;
};
constexpr drum_case k_drums[] = {
    {"Drums", 49, false}, {"Drums", 53, true},  {"Drums", 56, true},
    {"FM Drum", 49, true}, {"Snare", 37, true},  {"Snare", 61, true},
};

// Every drum hits at the level of the others and sounds for a drum's
// time (each key held a second): the loudest 10 ms from -24 to -10
// dBFS, and the last 10 ms above -60 dBFS from 100 to 600 ms after the
// key.  A noise drum's body is that long in its highs too: the signal's
// second difference, which takes a tone of 200 Hz 60 dB down, one of
// 5 kHz 6 dB down and noise near the top of the band not at all.
TEST_F(Template, EveryDrumHitsAtTheDrumsLevelForADrumsLength) {
    ASSERT_EQ(load(), 0);
    constexpr size_t k_window = 441;
    // The loudest window's level and the end of the last window above
    // -60 dBFS, in dBFS and ms.
    auto level_and_length = [&](const std::vector<double>& x) {
        double top = 0, end = 0;
        for (size_t a = 0; a + k_window <= x.size(); a += k_window) {
            double sq = 0;
            for (size_t i = a; i < a + k_window; i++) sq += x[i] * x[i];
            const double rms = std::sqrt(sq / k_window);
            top = std::max(top, rms);
            if (rms > 1e-3) end = double(a + k_window) * 1000 / k_rate;
        }
        return std::pair{20 * std::log10(top + 1e-12), end};
    };
    for (const drum_case& c : k_drums) {
        SCOPED_TRACE(std::string(c.name) + " note " + std::to_string(c.note));
        const int s = slot(c.name);
        ASSERT_GE(s, 0);
        const std::vector<double> mono = play_held(s, c.note, 44100);
        const auto [level, length] = level_and_length(mono);
        std::vector<double> highs(mono.size(), 0.0);
        for (size_t i = 2; i < mono.size(); i++) highs[i] = mono[i] - 2 * mono[i - 1] + mono[i - 2];
        const double noise_length = level_and_length(highs).second;
        std::printf("%s, note %d: %.1f dBFS for %.0f ms, highs for %.0f ms\n", c.name, c.note, level, length,
                    noise_length);
        EXPECT_GT(level, -24.0) << "dBFS";
        EXPECT_LT(level, -10.0) << "dBFS";
        EXPECT_GE(length, 100.0) << "ms";
        EXPECT_LE(length, 600.0) << "ms";
        if (c.noise) {
            EXPECT_GE(noise_length, 100.0) << "ms of noise";
        }
    }
}

// Every pitched instrument of the template, with the notes it is checked
// on (1 + octave * 12 + semitone: C and G).
struct pitched_case {
    const char* name;
    int notes[2];
};
constexpr pitched_case k_pitched[] = {
    {"Keys1", {61, 68}}, {"Keys2", {61, 68}}, {"Keys3", {61, 68}}, {"Keys4", {61, 68}},
    {"Keys5", {61, 68}}, {"Pad1", {61, 68}},  {"Pad2", {61, 68}},  {"Pad3", {61, 68}},
    {"Pad4", {61, 68}},  {"Bass1", {37, 44}}, {"Bass2", {37, 44}}, {"Bass3", {37, 44}},
};

// A held note sounds the written note or a whole octave of it (as a
// chord of two instruments wants) within 8 cents (the program's scale sits
// 2 cents under A = 440 Hz; a detuned pair through a reverb wanders a few
// more), over two seconds from a quarter second after the key, and the
// MIDI export writes the key of that lowest partial, octave and all.  And
// it goes on sounding while held: from a quarter second after the key (the
// pads swell in) to three quarters, every window stays above -50 dBFS, so
// a pluck may fade but is heard for half a second.
TEST_F(Template, EveryPitchedInstrumentPlaysTheWrittenNoteWhileHeld) {
    ASSERT_EQ(load(), 0);
    constexpr size_t k_from = 11025, k_pitch_frames = 88200, k_level_to = 33075, k_level_window = 2048;
    for (const pitched_case& c : k_pitched) {
        const int s = slot(c.name);
        ASSERT_GE(s, 0) << c.name;
        const std::vector<int> keys = exported_keys(s, {c.notes[0], c.notes[1]});
        ASSERT_EQ(keys.size(), 2u) << c.name;
        for (size_t k = 0; k < 2; k++) {
            const int note = c.notes[k];
            SCOPED_TRACE(std::string(c.name) + " note " + std::to_string(note));
            const std::vector<double> mono = play_held(s, note, k_from + k_pitch_frames);
            const double f = lowest_partial_hz({mono.begin() + k_from, mono.end()});
            ASSERT_GT(f, 0) << "silent";
            EXPECT_LT(std::fabs(cents_off_octaves(f, note)), 8.0) << f << " Hz";
            EXPECT_LT(std::fabs(12 * std::log2(f / (440 * std::pow(2.0, (keys[k] - 69) / 12.0)))), 0.5)
                << f << " Hz exported as key " << keys[k];
            double quietest = 1;
            for (size_t a = k_from; a + k_level_window <= k_level_to; a += k_level_window / 2) {
                double sq = 0;
                for (size_t i = a; i < a + k_level_window; i++) sq += mono[i] * mono[i];
                quietest = std::min(quietest, std::sqrt(sq / k_level_window));
            }
            EXPECT_GT(20 * std::log10(quietest + 1e-12), -50.0) << "dBFS, the quietest window while held";
        }
    }
}

// Bass2 is a saw, which sounds an octave above the scale, with a second
// oscillator an octave below it at half its level: its lowest partial is
// the written note, and so is the exported key, C3 to C4.
TEST_F(Template, Bass2IsExportedAtTheKeyItSounds) {
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(exported_keys(slot("Bass2"), {37, 44, 49, 53, 56, 61}), (std::vector<int>{48, 55, 60, 64, 67, 72}));
}

TEST_F(Template, GeneratorGivesTheKeptBytes) {
    const char* program = ZINTRA_GEN_TEMPLATE;
    std::string out;
    ASSERT_EQ(testsupport::run_tool({program}, &out), 0);
    const std::vector<uint8_t> kept = testsupport::read_file(testsupport::source_path("app/shell/zintra_template.cpp"));
    EXPECT_TRUE(out == std::string(kept.begin(), kept.end())) << "regenerate app/shell/zintra_template.cpp";
    // The kept source holds the bytes the program links.
    const std::string size = "k_template[" + std::to_string(zintra_builtin_template().size()) + "]";
    EXPECT_NE(out.find(size), std::string::npos);
}

}  // namespace
