// SpectraVoice: the wavetable built from the harmonics, playback, the
// envelope, the controllers that edit the harmonics, the worker that
// rebuilds the table and the lock the render only tries.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "genrig.h"
#include "tone_dft.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/modules/generators/tembra_spectravoice.h"

namespace {

constexpr int VOLUME = 0, PANNING = 1, ATTACK = 2, RELEASE = 3, MODE = 5, SUSTAIN = 6, RES = 7, HARM = 8, FREQ = 9,
              HVOL = 10, WIDTH = 11, HTYPE = 12;

sv_data& data(fx::rig& r) { return r.data<sv_data>(); }

using gen::dft;
using gen::wait_for;

// The frequency (Hz at 44100 samples a second) where the table's spectrum peaks.
double table_peak(const sv_data& d) {
    const int n = d.wavetable_size;
    double best = 0, best_f = 0;
    for (int b = 1; b < 600; b++) {
        double m = dft(d.wavetable, size_t(n), double(b) / n);
        if (m > best) {
            best = m;
            best_f = b * 44100.0 / n;
        }
    }
    return best_f;
}

// The table's peak, read under the lock the worker swaps it in under, is
// within 20 Hz of hz.
bool table_is_at(sv_data& d, double hz) {
    tmutex_lock(&d.table_lock);
    const double p = table_peak(d);
    tmutex_unlock(&d.table_lock);
    return std::abs(p - hz) < 20;
}

// The pitch that steps through the table one sample per frame at 44100 Hz.
int32_t unity_pitch(const sv_data& d) { return d.base_index_44100 * 4; }

intptr_t note(fx::rig& r, int id, int32_t pitch) {
    tembra_event e{};
    e.command = TEMBRA_CMD_NOTE_ON;
    e.id = id;
    e.arg2 = 256;
    e.pitch = pitch;
    return tembra_handle_event(r.slot, &e, r.net);
}

}  // namespace

TEST(SpectraVoice, NewModuleBuildsOneBandAround1098Hz) {
    fx::rig r(tembra_spectravoice);
    sv_data& d = data(r);
    ASSERT_EQ(d.wavetable_size, 8192);
    ASSERT_NE(d.wavetable, nullptr);
    EXPECT_NEAR(table_peak(d), 1098, 15);
    int16_t top = 0;
    for (int i = 0; i < d.wavetable_size; i++) top = std::max<int16_t>(top, int16_t(std::abs(d.wavetable[i])));
    EXPECT_EQ(top, 32767) << "normalised to full scale";
    // The spectrum view: one band, at column 1098 / 22050 x 256.
    int peak_col = 0;
    for (int c = 0; c < 256; c++)
        if (d.spectrum_view[c] > d.spectrum_view[peak_col]) peak_col = c;
    EXPECT_EQ(d.spectrum_view[peak_col], 255);
    EXPECT_NEAR(peak_col, 1098.0 / 22050 * 256, 2);
    EXPECT_EQ(d.spectrum_view[200], 0);
    // A note at the table's own speed plays that band.
    EXPECT_EQ(d.base_index_44100, tembra_gen_base_index(44100));
    note(r, 1, unity_pitch(d));
    std::vector<int16_t> right;
    std::vector<int16_t> s = gen::play(r, 4410, 0, &right);
    const double at = dft(s.data(), s.size(), 1098.0 / 44100), off = dft(s.data(), s.size(), 2500.0 / 44100);
    EXPECT_GT(at, 50);
    EXPECT_LT(off, at / 10);
    EXPECT_NE(s, right) << "channel 1 reads half a table ahead";
}

TEST(SpectraVoice, TableShapesAndOvertones) {
    // Each shape type builds a table whose peak lies at the harmonic's
    // frequency; the overtone types add bands at its multiples.
    struct {
        int type, width;
        int freq;
    } cases[] = {{0, 3, 700}, {1, 0, 900}, {2, 0, 500}, {6, 10, 1200}, {7, 5, 800},
                 {8, 3, 600}, {10, 0, 400}, {14, 2, 450}, {18, 20, 1000}};
    for (const auto& c : cases) {
        fx::rig r(tembra_spectravoice, 44100, fx::k_new, false);
        auto* f = static_cast<uint8_t*>(tembra_get_chunk(r.slot, 0, r.net));
        f[0] = uint8_t(c.freq);
        f[1] = uint8_t(c.freq >> 8);
        static_cast<uint8_t*>(tembra_get_chunk(r.slot, 2, r.net))[0] = uint8_t(c.width);
        static_cast<uint8_t*>(tembra_get_chunk(r.slot, 3, r.net))[0] = uint8_t(c.type);
        r.cmd(TEMBRA_CMD_SETUP_FINISHED);
        const sv_data& d = data(r);
        if (c.type == 18) {
            // Metal: noise bins around the frequency.
            EXPECT_NE(d.wavetable[100], 0);
            continue;
        }
        const bool series = c.type == 2 || c.type == 10 || c.type == 14;
        const double peak = table_peak(d);
        if (!series) {
            EXPECT_NEAR(peak, c.freq, 20) << "type " << c.type;
            continue;
        }
        // A series: the peak lies on a multiple, and the second is there.
        const double k = std::round(peak / c.freq);
        EXPECT_NEAR(peak, k * c.freq, 20 * k) << "type " << c.type;
        const int n = d.wavetable_size;
        const double second = dft(d.wavetable, size_t(n), std::round(2.0 * c.freq * n / 44100) / n);
        EXPECT_GT(second, 100) << "overtones of type " << c.type;
    }
}

TEST(SpectraVoice, SilentHarmonicsGiveAZeroTable) {
    fx::rig r(tembra_spectravoice, 44100, fx::k_new, false);
    static_cast<uint8_t*>(tembra_get_chunk(r.slot, 1, r.net))[0] = 0;
    r.cmd(TEMBRA_CMD_SETUP_FINISHED);
    const sv_data& d = data(r);
    for (int i = 0; i < d.wavetable_size; i++) ASSERT_EQ(d.wavetable[i], 0) << i;
    for (int c = 0; c < 256; c++) ASSERT_EQ(d.spectrum_view[c], 0) << c;
}

TEST(SpectraVoice, ModesAndEnvelope) {
    auto play = [](int mode, int attack, int release, int sustain, int frames) {
        fx::rig r(tembra_spectravoice);
        r.set(MODE, mode);
        r.send(MODE, mode);
        r.set(ATTACK, attack);
        r.set(RELEASE, release);
        r.set(SUSTAIN, sustain);
        note(r, 1, unity_pitch(data(r)));
        std::vector<int16_t> right;
        std::vector<int16_t> left = gen::play(r, frames, 0, &right);
        left.insert(left.end(), right.begin(), right.end());
        return std::make_pair(left, r.m()->out_channels);
    };
    auto hq = play(0, 1, 512, 1, 2000), spline = play(4, 1, 512, 1, 2000);
    EXPECT_EQ(hq, spline) << "HQspline renders as HQ";
    EXPECT_EQ(hq.second, 2);
    EXPECT_EQ(play(1, 1, 512, 1, 100).second, 1) << "HQmono: one output";
    EXPECT_NE(play(2, 1, 512, 1, 2000).first, hq.first) << "LQ does not interpolate";
    // Attack 0, release 0, sustain off: the note ends at once, silently.
    auto none = play(0, 0, 0, 0, 500);
    for (int16_t s : none.first) ASSERT_EQ(s, 0);
    // Attack 1/256 s rises from 0; sustain off then releases over 1/256 s.
    auto ar = play(0, 1, 1, 0, 2000);
    EXPECT_EQ(ar.first[0], 0);
    int last = 0;
    for (int i = 0; i < 2000; i++)
        if (ar.first[i] != 0) last = i;
    EXPECT_NEAR(last, 2 * 44100 / 256, 3);
}

TEST(SpectraVoice, HarmonicControllersEditTheChunks) {
    fx::rig r(tembra_spectravoice);
    sv_data& d = data(r);
    EXPECT_EQ(r.send(HARM, 20), 1);
    EXPECT_EQ(r.get(HARM), 15) << "harmonic 20 becomes 15";
    EXPECT_EQ(r.get(FREQ), 0);
    r.send(HARM, 2);
    r.send(FREQ, 3000);
    r.send(HVOL, 200);
    r.send(WIDTH, 7);
    r.send(HTYPE, 6);
    const auto* f = static_cast<const uint8_t*>(tembra_get_chunk(r.slot, 0, r.net));
    EXPECT_EQ(f[4] | f[5] << 8, 3000);
    EXPECT_EQ(static_cast<const uint8_t*>(tembra_get_chunk(r.slot, 1, r.net))[2], 200);
    EXPECT_EQ(static_cast<const uint8_t*>(tembra_get_chunk(r.slot, 2, r.net))[2], 7);
    EXPECT_EQ(static_cast<const uint8_t*>(tembra_get_chunk(r.slot, 3, r.net))[2], 6);
    r.send(HARM, 0);
    EXPECT_EQ(r.get(FREQ), 1098);
    EXPECT_EQ(r.get(HVOL), 255);
    r.send(HARM, 2);
    EXPECT_EQ(r.get(FREQ), 3000);
    // A chunk missing from loaded data is made again before it is written.
    tembra_remove_chunk(r.slot, 2, r.net);
    r.send(WIDTH, 9);
    ASSERT_NE(tembra_get_chunk(r.slot, 2, r.net), nullptr);
    EXPECT_EQ(static_cast<const uint8_t*>(tembra_get_chunk(r.slot, 2, r.net))[2], 9);
    ASSERT_TRUE(wait_for([&] { return tembra_shared(d.recalc_done).load() == tembra_shared(d.recalc_request).load(); }));
    r.cmd(TEMBRA_CMD_CLOSE);
}

// The worker lives as long as the module: a request only wakes it, however
// long it slept, and requests piling up while it works are all seen.
TEST(SpectraVoice, WorkerRebuildsForEveryRequestUntilTheModuleCloses) {
    fx::rig r(tembra_spectravoice);
    sv_data& d = data(r);
    ASSERT_EQ(tthread_is_unused(&d.worker), 0) << "started with the module";
    r.send(FREQ, 2000);
    EXPECT_TRUE(wait_for([&] { return table_is_at(d, 2000); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(tthread_is_finished(&d.worker), 0);
    r.send(FREQ, 3000);
    EXPECT_TRUE(wait_for([&] { return table_is_at(d, 3000); }));
    for (int f = 500; f <= 1500; f += 250) {
        r.send(FREQ, f);
        std::this_thread::sleep_for(std::chrono::milliseconds(f / 100));
    }
    EXPECT_TRUE(wait_for([&] { return table_is_at(d, 1500); }));
    r.cmd(TEMBRA_CMD_CLOSE);
    EXPECT_EQ(tthread_is_unused(&d.worker), 1);
}

// Chunks removed (as a load replaces them) while the worker rebuilds, a
// removal right after each edit, thousands of times: the worker never reads
// a chunk freed under it (this runs under AddressSanitizer and
// ThreadSanitizer), and the table it builds last is the one the last edits
// describe.
TEST(SpectraVoice, ChunksRemovedWhileTheWorkerRebuilds) {
    fx::rig r(tembra_spectravoice);
    sv_data& d = data(r);
    r.send(RES, 0);  // the smallest table: quick rebuilds, one after another
    for (int i = 0; i < 4000; i++) {
        r.send(HARM, i % 16);
        r.send(i % 2 ? HVOL : FREQ, i % 2 ? 50 + i % 200 : 200 + i % 8000);
        tembra_remove_chunk(r.slot, i % 4, r.net);
    }
    for (int n = 0; n < 4; n++) tembra_remove_chunk(r.slot, n, r.net);
    r.send(HARM, 0);
    r.send(FREQ, 3000);
    r.send(HVOL, 255);
    r.send(WIDTH, 3);
    EXPECT_TRUE(wait_for([&] { return table_is_at(d, 3000); }));
    r.cmd(TEMBRA_CMD_CLOSE);
}

// Modules added while the worker rebuilds move the module array: the
// worker keeps out of it, and the module view hears of each rebuild from
// the next render instead.
TEST(SpectraVoice, ModulesAddedWhileTheWorkerRebuilds) {
    fx::rig r(tembra_spectravoice);
    sv_data& d = data(r);
    r.send(RES, 0);
    for (int i = 0; i < 400; i++) {
        r.send(FREQ, 200 + 15 * i);
        ASSERT_GT(tembra_add_module(-1, tembra_default_handler, nullptr, 0, 0, 0, 0, 125, 6, r.net), 0);
    }
    EXPECT_TRUE(wait_for([&] { return table_is_at(d, 200 + 15 * 399); }));
    const uint16_t shown = tembra_change_counter(r.m());
    r.render();
    EXPECT_NE(tembra_change_counter(r.m()), shown);
    r.cmd(TEMBRA_CMD_CLOSE);
}

TEST(SpectraVoice, RenderSkipsABlockWhileTheTableIsLocked) {
    fx::rig r(tembra_spectravoice);
    sv_data& d = data(r);
    note(r, 1, unity_pitch(d));
    ASSERT_NE(r.render(), 0);
    const uint32_t pos = d.voices[0].pos;
    std::atomic<int> stage{0};
    std::thread holder([&] {
        tmutex_lock(&d.table_lock);
        stage = 1;
        while (stage != 2) std::this_thread::yield();
        tmutex_unlock(&d.table_lock);
    });
    while (stage != 1) std::this_thread::yield();
    EXPECT_EQ(r.render(), 0);
    EXPECT_EQ(d.voices[0].pos, pos);
    stage = 2;
    holder.join();
    EXPECT_NE(r.render(), 0);
    EXPECT_NE(d.voices[0].pos, pos);
}

TEST(SpectraVoice, VoicesPanningAndNotes) {
    fx::rig r(tembra_spectravoice);
    sv_data& d = data(r);
    note(r, 1, unity_pitch(d));
    note(r, 2, unity_pitch(d));
    EXPECT_EQ(d.voices[1].pos, 333u) << "each note starts 333 samples further";
    EXPECT_EQ(gen::voice_event(r, TEMBRA_CMD_VOICE_CTL, 2, PANNING, 0), 1);
    EXPECT_EQ(d.voices[1].voice_pan, 0);
    EXPECT_EQ(d.voices[0].voice_pan, 128);
    EXPECT_EQ(gen::voice_event(r, TEMBRA_CMD_VOICE_CTL, 9, PANNING, 0), 0) << "unknown id: the module's controller";
    EXPECT_EQ(r.get(PANNING), 0);
    r.render();  // the notes sound: a release now takes effect at once
    note(r, 1, unity_pitch(d));
    EXPECT_EQ(d.voices[0].id, -1) << "same id: the old voice releases";
    EXPECT_EQ(d.voices[0].gate, 0);
    EXPECT_EQ(d.voices[2].id, 1);
    EXPECT_EQ(gen::note_off(r, 2), 1);
    EXPECT_EQ(d.voices[1].gate, 0);
    r.cmd(TEMBRA_CMD_CLEAN);
    EXPECT_EQ(gen::note_off(r, 1), 0);
    EXPECT_EQ(r.render(), 0);
    (void)VOLUME;
}

TEST(SpectraVoice, BuiltInTemplateLimitsTheResolution) {
    for (auto [res, want] : {std::pair{0, 1}, {3, 1}, {5, 2}}) {
        fx::rig r(tembra_spectravoice, 44100, fx::k_new, false);
        r.set(RES, res);
        loading_builtin_template = 1;
        r.cmd(TEMBRA_CMD_SETUP_FINISHED);
        loading_builtin_template = 0;
        EXPECT_EQ(r.get(RES), want);
        EXPECT_EQ(data(r).wavetable_size, 4096 << want);
    }
    fx::rig r(tembra_spectravoice, 44100, fx::k_new, false);
    r.set(RES, 5);
    r.cmd(TEMBRA_CMD_SETUP_FINISHED);
    EXPECT_EQ(data(r).wavetable_size, 131072);
}

TEST(SpectraVoice, TypeAnswers) {
    EXPECT_EQ(tembra_module_types()[10], tembra_spectravoice);
    EXPECT_EQ(tembra_find_type("SpectraVoice", nullptr), tembra_spectravoice);
    EXPECT_STREQ(reinterpret_cast<const char*>(tembra_ask_type(tembra_spectravoice, TEMBRA_CMD_COLOR, nullptr)), "#FF00E8");
    EXPECT_EQ(tembra_ask_type(tembra_spectravoice, TEMBRA_CMD_FLAGS, nullptr), 0x8);
    fx::rig r(tembra_spectravoice);
    ASSERT_EQ(r.m()->ctl_count, 13u);
    EXPECT_EQ(fx::value_text(r, MODE, 4), "4 HQspline");
    EXPECT_EQ(fx::value_text(r, HTYPE, 18), "18 metal");
    EXPECT_EQ(r.get(FREQ), 1098);
}
