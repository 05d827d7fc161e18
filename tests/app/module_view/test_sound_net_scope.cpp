// Level meters, peak values, oscilloscopes and the spectrum panel of the
// module view, on the offscreen display with the scripted clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "app/module_view/sound_net_scope.h"
#include "app/shell/zintra_proj.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "synth/project/zintra_request.h"
#include "tests/app/module_view/sound_net_draw_fixture.h"
#include "tests/synth/project/tracker_fixture.h"
#include "tests/support/testsupport.h"

namespace {

// Visualizer words.
constexpr uint32_t level(int kind) { return uint32_t(kind); }
constexpr uint32_t scope(int kind) { return uint32_t(kind) << 8; }
constexpr uint32_t span(int ms) { return uint32_t(ms) << 16; }
constexpr uint32_t kVertical = 1u << 5, kDb = 1u << 6, kPeak = 1u << 7, kTrigger = 1u << 13, kNoPeakText = 1u << 30,
                   kRms = 1u << 31;

class Scope : public netdraw::NetDraw {
protected:
    // One big box (128 x 80) in the middle of the view: left 36, top 40,
    // centre 100, 80; no name drawn over it.
    int s = -1;
    void SetUp() override {
        NetDraw::SetUp();
        s = add(100, 80);
        mod(s)->scale = 1024;
        mod(s)->name[0] = 0;
        mod(0)->x = 2000;  // the Output module out of the way
        mod(0)->visualizer_pars = 0;
        v->show_scopes = v->show_levels = 1;
        e->sel_module = s;
    }
    void TearDown() override {
        remove_image(v->spectrogram);
        v->spectrogram = nullptr;
        NetDraw::TearDown();
    }
    int16_t* ring(int channel, int module = -1) {
        int pos, len;
        return sound_net_get_scope_buf(channel, &pos, &len, module < 0 ? s : module, net);
    }
    void fill(int channel, int value) {
        int16_t* r = ring(channel);
        ASSERT_NE(r, nullptr);
        std::fill(r, r + SOUND_NET_SCOPE_LEN, int16_t(value));
    }
    // Text measures need a locked window.
    int text_ysize() {
        wbd_lock(vw, &wm);
        const int h = char_y_size(&wm);
        wbd_unlock(&wm);
        return h;
    }
    int text_xsize(const char* text) {
        wbd_lock(vw, &wm);
        const int w = string_x_size(text, &wm);
        wbd_unlock(&wm);
        return w;
    }
    void set_pos(int pos) { tembra_shared(net->vis_pos).store(pos); }
    const sound_net_item& item() const { return *item_of(s); }
    uint16_t fill_color() const { return blend_colors(kBg, item().color, 56); }
    // Pixels of the box (window coordinates) that hold the colour.
    int count_in_box(uint16_t c) const {
        int n = 0;
        for (int y = 40; y < 120; y++)
            for (int x = 36; x < 164; x++) n += vpx(x, y) == c;
        return n;
    }
};

// ------------------------------------------------------------ pure parts

TEST(ScopeMath, VisualizerWordFields) {
    const sound_net_vis d = sound_net_vis_decode(0xC0101);
    EXPECT_EQ(d.level_kind, 1);
    EXPECT_EQ(d.scope_kind, 1);
    EXPECT_EQ(d.span_ms, 12);
    EXPECT_FALSE(d.vertical || d.db || d.peak_hold || d.trigger || d.no_peak_text || d.rms);
    const sound_net_vis all = sound_net_vis_decode(0xFFFFFFFFu);
    EXPECT_EQ(all.level_kind, 31);
    EXPECT_EQ(all.scope_kind, 31);
    EXPECT_EQ(all.span_ms, 255);
    EXPECT_TRUE(all.vertical && all.db && all.peak_hold && all.trigger && all.no_peak_text && all.rms);
}

TEST(ScopeMath, LevelScaleLinearAndDecibels) {
    struct Case {
        int level;
        bool db;
        int v;
        int tolerance;
    };
    const Case cases[] = {
        {4096, false, 32768, 0}, {100, false, 800, 0},   {5000, false, 32768, 0}, {-300, false, 2400, 0},
        {4096, true, 32768, 0},  {8192, true, 32768, 0}, {410, true, 24576, 8},   {41, true, 16384, 8},
        {0, true, 0, 0},         {4096 / 10000, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << (c.db ? " dB" : " linear"));
        EXPECT_NEAR(sound_net_level_scale(c.level, c.db), c.v, c.tolerance);
    }
    // 0.4 of a sample is -80 dB, the bottom of the scale.
    EXPECT_EQ(sound_net_level_scale(1, true), int(32768 + 8192 * std::log10(1.0 / 4096)));
}

TEST(ScopeMath, DisplayedLevelFallsByHalfScaleInAQuarterSecond) {
    constexpr uint32_t tps = 50000;
    sound_net_level l{};
    EXPECT_EQ(sound_net_level_update(&l, 32768, 1000, tps), 32768);
    struct Step {
        uint32_t now;
        int v;
        int shown;
    };
    const Step steps[] = {
        {1000 + tps / 8, 0, 32768 - 8192},  // 65536 a second
        {1000 + tps / 4, 0, 16384},
        {1000 + tps / 4, 20000, 20000},      // a value above the fallen one rises
        {1000 + tps / 4 + tps / 8, 0, 20000 - 8192},
        {1000 + tps * 2, 0, 0},             // never below zero
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.now);
        EXPECT_EQ(sound_net_level_update(&l, st.v, st.now, tps), st.shown);
    }
    // Across the tick counter's wrap.
    sound_net_level w{};
    sound_net_level_update(&w, 32768, 0xFFFFFFFFu - tps / 8 + 1, tps);
    EXPECT_EQ(sound_net_level_update(&w, 0, tps / 8, tps), 16384);
}

TEST(ScopeMath, PeakHoldKeepsThreeSeconds) {
    constexpr uint32_t tps = 50000;
    sound_net_level l{};
    sound_net_peak_update(&l, 3000, 10, tps);
    sound_net_peak_update(&l, 1000, 10 + tps * 3, tps);  // three seconds: still held
    EXPECT_EQ(l.peak, 3000);
    sound_net_peak_update(&l, 1000, 11 + tps * 3, tps);
    EXPECT_EQ(l.peak, 1000);
    sound_net_peak_update(&l, 1500, 12 + tps * 3, tps);  // higher: at once
    EXPECT_EQ(l.peak, 1500);
}

TEST(ScopeMath, RmsAgainstPeak) {
    std::vector<int16_t> square(4096), sine(4096), pulses(4096, 0);
    for (int i = 0; i < 4096; i++) {
        square[size_t(i)] = int16_t((i / 8) % 2 ? 2048 : -2048);
        sine[size_t(i)] = int16_t(std::lround(4096 * std::sin(2 * std::numbers::pi * i / 64)));
        if (i % 16 == 0) pulses[size_t(i)] = 4096;
    }
    struct Case {
        std::vector<int16_t>* ring;
        bool rms;
        int level;
        int tolerance;
    };
    const Case cases[] = {
        {&square, false, 2048, 0}, {&square, true, 2048, 0}, {&sine, false, 4096, 0},
        {&sine, true, 2896, 2},    {&pulses, false, 4096, 0}, {&pulses, true, 1024, 0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(sound_net_measure_level(c.ring->data(), 1000, 1024, 1, c.rms), c.level, c.tolerance);
    }
}

TEST(ScopeMath, WindowReadsAtMost4095SamplesModuloTheRing) {
    struct Case {
        int rate, span, xsize;
        int64_t o;
        int n;
    };
    const Case cases[] = {
        {44100, 12, 32, 4232, 529},  // 529 samples over 32 pixels
        {44100, 0, 32, 1, 0},        // a span of 0 still steps 1/256 sample a pixel
        {44100, 255, 128, 8190, 4095},
        {44100, 255, 1, 1048320, 4095},
        {44100, 12, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.span << " ms, " << c.xsize << " px");
        const sound_net_window w = sound_net_scope_window(c.rate, c.span, c.xsize);
        EXPECT_EQ(w.o, c.o);
        EXPECT_EQ(w.n, c.n);
        EXPECT_LE(int64_t(c.xsize - 1) * w.o / 256, SOUND_NET_SCOPE_MAX_READ);
    }
    // The window wraps around the ring and leaves out the sample at its start
    // minus one, the one the render writes next.
    std::vector<int16_t> r(4096, 0);
    r[100] = 3000;
    EXPECT_EQ(sound_net_measure_level(r.data(), 4000, 4095, 1, false), 3000);
    EXPECT_EQ(sound_net_measure_level(r.data(), 101, 4095, 1, false), 0);
}

TEST(ScopeMath, PeakTexts) {
    struct Case {
        int peak;
        bool db;
        const char* text;  // null: not shown
        bool over;
    };
    const Case cases[] = {
        {4096, false, "100%", false}, {4097, false, "100%", true}, {2048, false, "50%", false},
        {40, false, nullptr, false},  {2048, true, "-6.0dB", false}, {8192, true, "6.0dB", true},
        {1, true, "-72.2dB", false},  {0, true, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.peak << (c.db ? " dB" : " linear"));
        char buf[48];
        bool over = !c.over;
        const bool shown = sound_net_peak_text(c.peak, c.db, buf, sizeof buf, &over);
        EXPECT_EQ(shown, c.text != nullptr);
        if (c.text) {
            EXPECT_STREQ(buf, c.text);
        }
        EXPECT_EQ(over, c.over);
    }
    struct Pos {
        int peak, len;
        bool db;
        int p;
    };
    const Pos positions[] = {{2048, 100, false, 50}, {8192, 100, false, 200}, {4096, 100, true, 100},
                             {410, 100, true, 75},   {0, 100, true, 0},       {1, 100, true, 9}};
    for (const Pos& p : positions) EXPECT_EQ(sound_net_peak_pos(p.peak, p.len, p.db), p.p) << p.peak;
}

TEST(ScopeMath, BinValues) {
    struct Case {
        float m, gain;
        int n;
        int value;
    };
    const Case cases[] = {
        {128, 1, 256, 2048}, {12.8f, 1, 256, 1536}, {64, 2, 256, 2048},
        {0, 1, 256, 0},      {1e20f, 1, 256, 8192}, {-1, 1, 256, 0},
    };
    for (const Case& c : cases) EXPECT_NEAR(sound_net_bin_value(c.m, c.gain, c.n), c.value, 1) << c.m;
}

// ------------------------------------------------------------ rings

TEST_F(Scope, ScopeBuffersFollowTheChannels) {
    int pos = -1, len = 0;
    set_pos(4100 % 4096);
    EXPECT_NE(sound_net_get_scope_buf(0, &pos, &len, 0, net), nullptr);  // the Output: its inputs
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(len, 4096);
    EXPECT_NE(sound_net_get_scope_buf(1, &pos, &len, 0, net), nullptr);
    EXPECT_EQ(sound_net_get_scope_buf(2, &pos, &len, 0, net), nullptr);
    EXPECT_EQ(sound_net_get_scope_buf(0, &pos, &len, 999, net), nullptr);
    EXPECT_EQ(sound_net_get_scope_buf(-1, &pos, &len, s, net), nullptr);
    mod(s)->out_channels = 1;
    EXPECT_NE(sound_net_get_scope_buf(0, &pos, &len, s, net), nullptr);
    EXPECT_EQ(sound_net_get_scope_buf(1, &pos, &len, s, net), nullptr);
}

// ------------------------------------------------------------ level meters

TEST_F(Scope, MeterKindsByPixels) {
    struct Case {
        const char* name;
        uint32_t word;
        int left, right;  // channel levels
        // A point that the meter covers and one that it leaves alone.
        int on_x, on_y, off_x, off_y;
    };
    const Case cases[] = {
        {"mono, larger channel", level(1), 1024, 2048, 36 + 60, 60, 36 + 68, 60},          // 64 of 128 px
        {"vertical", level(1) | kVertical, 2048, 0, 60, 119, 60, 40 + 38},                  // 40 of 80 px
        {"stereo upper left", level(2), 4096, 1024, 160, 45, 160, 115},                    // right: 32 px
        {"stereo vertical", level(2) | kVertical, 0, 4096, 150, 45, 60, 115},
        {"other kinds draw like mono", level(9), 2048, 2048, 36 + 60, 60, 36 + 68, 60},
        {"decibels", level(1) | kDb, 410, 0, 36 + 94, 60, 36 + 98, 60},                    // -20 dB: 3/4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mod(s)->visualizer_pars = int32_t(c.word | span(12));
        fill(0, c.left);
        fill(1, c.right);
        for (sound_net_item& it : v->items) it.levels[0] = it.levels[1] = sound_net_level{};
        draw();
        const uint16_t bg = fill_color();
        EXPECT_NE(vpx(c.on_x, c.on_y), bg);
        EXPECT_EQ(vpx(c.off_x, c.off_y), bg);
    }
}

TEST_F(Scope, ColourAndGlowKindsFollowTheLevel) {
    for (uint32_t kind : {3u, 4u}) {
        SCOPED_TRACE(kind);
        mod(s)->visualizer_pars = int32_t(level(int(kind)) | span(12));
        fill(0, 0);
        fill(1, 0);
        for (sound_net_item& it : v->items) it.levels[0] = it.levels[1] = sound_net_level{};
        wmtest::advance_ms(5000);
        draw();
        const uint16_t quiet = vpx(100, 80);
        fill(0, 4096);
        draw();
        EXPECT_NE(vpx(100, 80), quiet);
    }
    // A muted module shows no meter.
    mod(s)->visualizer_pars = int32_t(level(3) | span(12));
    mod(s)->shown_state = TEMBRA_SHOWN_MUTED;
    draw();
    EXPECT_EQ(vpx(100, 80), kBg);
}

TEST_F(Scope, MeterFallsOnTheClock) {
    mod(s)->visualizer_pars = int32_t(level(1) | span(12));
    fill(0, 4096);
    fill(1, 4096);
    draw();
    const uint16_t bg = fill_color();
    EXPECT_NE(vpx(36 + 120, 60), bg);  // full width
    fill(0, 0);
    fill(1, 0);
    wmtest::advance_ms(250);  // half the scale gone
    draw();
    EXPECT_NE(vpx(36 + 60, 60), bg);
    EXPECT_EQ(vpx(36 + 68, 60), bg);
    wmtest::advance_ms(250);
    draw();
    EXPECT_EQ(vpx(36 + 2, 60), bg);
}

TEST_F(Scope, PeakLinesAndTexts) {
    v->show_scopes = 0;
    // Half scale, held: a line at the middle of the bar and "50%".
    mod(s)->visualizer_pars = int32_t(level(1) | kPeak | span(12));
    fill(0, 2048);
    fill(1, 2048);
    draw();
    EXPECT_EQ(item().levels[0].peak, 2048);
    const int t = std::max(wm.half_interval, 1);
    EXPECT_NE(vpx(36 + 63, 60), vpx(36 + 62 - t, 60));  // the line over the bar
    EXPECT_GT(count_in_box(wm.c_3), 0);
    EXPECT_EQ(count_in_box(wm.c_alt), 0);
    EXPECT_EQ(count_in_box(wm.c_red), 0);
    // One sample above full scale: the text in c_alt, the line red at the end.
    fill(0, 4097);
    draw();
    EXPECT_GT(count_in_box(wm.c_alt), 0);
    EXPECT_EQ(vpx(36 + 127, 60), wm.c_red);
    // Bit 30: no text.
    mod(s)->visualizer_pars = int32_t(level(1) | kPeak | kNoPeakText | span(12));
    draw();
    EXPECT_EQ(count_in_box(wm.c_alt), 0);
    EXPECT_EQ(vpx(36 + 127, 60), wm.c_red);
    // A box lower than two character heights shows no text.
    mod(s)->visualizer_pars = int32_t(level(1) | kPeak | span(12));
    ASSERT_GT(text_ysize(), 1);
    v->ysize_multiplier = 2 * text_ysize() - 1;  // boxes 128 wide: h = multiplier
    draw();
    EXPECT_EQ(count_in_box(wm.c_alt), 0);
}

TEST_F(Scope, RmsMeterReadsLowerThanPeakOnASine) {
    mod(s)->visualizer_pars = int32_t(level(1) | kRms | kPeak | kNoPeakText | span(12));
    int16_t* r0 = ring(0);
    int16_t* r1 = ring(1);
    for (int i = 0; i < 4096; i++)
        r0[i] = r1[i] = int16_t(std::lround(4096 * std::sin(2 * std::numbers::pi * i / 64)));
    draw();
    EXPECT_NEAR(item().levels[0].peak, 2896, 40);
    mod(s)->visualizer_pars = int32_t(level(1) | kPeak | kNoPeakText | span(12));
    wmtest::advance_ms(3100);
    draw();
    EXPECT_GE(item().levels[0].peak, 3900);
}

// ------------------------------------------------------------ scopes

TEST_F(Scope, EachScopeKindByPixels) {
    // h = 80: a sample s stands at 80 - s x 8 x 78 / 65536.
    struct Case {
        const char* name;
        int kind;
        int left, right;
        int on_x, on_y;    // a pixel in c_3 (or changed, for the bars)
        int off_x, off_y;  // a pixel left alone
        bool exact;        // on pixel is exactly c_3
    };
    const Case cases[] = {
        {"points", 1, 2048, 2048, 100, 61, 100, 80, true},
        {"points leave zeros out", 1, 0, 0, 100, 61, 100, 80, false},
        {"lines", 2, 2048, 2048, 40, 61, 40, 70, true},
        {"bars", 3, 2048, 2048, 100, 70, 100, 90, false},
        {"bars2", 4, 2048, 2048, 100, 90, 100, 105, false},
        {"goniometer", 5, 2048, 2048, 100, 60, 100, 70, true},
        {"goniometer x2", 6, 1024, 1024, 100, 60, 100, 70, true},
        {"xy", 7, 2048, -2048, 120, 100, 120, 60, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mod(s)->visualizer_pars = int32_t(scope(c.kind) | span(12));
        fill(0, c.left);
        fill(1, c.right);
        draw();
        const uint16_t bg = fill_color();
        if (c.exact) EXPECT_EQ(vpx(c.on_x, c.on_y), wm.c_3);
        else if (c.left) EXPECT_NE(vpx(c.on_x, c.on_y), bg);
        else EXPECT_EQ(vpx(c.on_x, c.on_y), bg);
        EXPECT_EQ(vpx(c.off_x, c.off_y), bg);
    }
    // A box narrower than 33 pixels shows no scope, but still a meter.
    mod(s)->scale = 256;  // 32 x 20
    mod(s)->visualizer_pars = int32_t(scope(2) | level(1) | span(12));
    fill(0, 2048);
    fill(1, 2048);
    draw();
    const sound_net_item& it = item();
    ASSERT_EQ(it.xsize, 32);
    int lit = 0;
    for (int x = 0; x < 32; x++) lit += vpx(it.x - 16 + x, it.y - 4) == wm.c_3;  // where the line would be
    EXPECT_EQ(lit, 0);
    EXPECT_NE(vpx(it.x - 16 + 2, it.y), blend_colors(kBg, it.color, 56));
}

TEST_F(Scope, PhaseSyncHoldsAPeriodicWaveStill) {
    int16_t* r0 = ring(0);
    int16_t* r1 = ring(1);
    for (int i = 0; i < 4096; i++) r0[i] = r1[i] = int16_t(std::lround(3000 * std::sin(2 * std::numbers::pi * i / 32)));
    auto frame = [&](int pos) {
        set_pos(pos);
        draw();
        std::vector<uint16_t> px;
        for (int y = 40; y < 120; y++)
            for (int x = 36; x < 164; x++) px.push_back(vpx(x, y));
        return px;
    };
    mod(s)->visualizer_pars = int32_t(scope(2) | span(2));
    EXPECT_NE(frame(1000), frame(1011));
    mod(s)->visualizer_pars = int32_t(scope(2) | kTrigger | span(2));
    EXPECT_EQ(frame(1000), frame(1011));
    // The longest span reads the ring modulo its length.
    mod(s)->visualizer_pars = int32_t(scope(2) | kTrigger | level(1) | span(255));
    frame(5);
}

// An imported tracker song as the user opens it: while it plays, the box
// of its Sampler shows the note in its meter and scope, as the boxes of
// the Output and the Amplifier do, with the visualizer word the import
// leaves.
TEST_F(Scope, ImportedSongSamplerBoxShowsItsNote) {
    tracker::mod_song song;
    song.patterns = {{tracker::mod_note(0, 0)}};
    std::string why;
    const int loaded = files::with_memory_file(song.build(), [&](int fd) {
        return zintra_load_project(nullptr, fd, ZINTRA_LOAD_UNSAVED, main_win, &why);
    });
    ASSERT_EQ(loaded, 0) << why;
    net = e->net;  // the load put an engine of its own in place
    const int sampler = tembra_find_module("square", net);
    ASSERT_GT(sampler, 0);
    ASSERT_EQ(mod(sampler)->handler, tembra_find_type("Sampler", net));
    // Its box where the fixture's box was; the other boxes out of the way.
    for (uint32_t i = 0; i < net->slot_count; i++)
        if (tembra_module* m = mod(int(i)); m && (m->flags & TEMBRA_USED)) m->x = 4000;
    tembra_module* m = mod(sampler);
    m->x = 100 * 1024 / 200;
    m->y = 80 * 1024 / 160;
    m->scale = 1024;
    m->name[0] = 0;
    e->view_x = e->view_y = 0;
    s = sampler;
    auto box = [&] {
        draw();
        std::vector<uint16_t> px;
        for (int y = 40; y < 120; y++)
            for (int x = 36; x < 164; x++) px.push_back(vpx(x, y));
        return px;
    };
    const std::vector<uint16_t> silent = box();
    EXPECT_EQ(count_in_box(fill_color()), 128 * 80) << "nothing but the fill while the song stands";

    zintra_play(-1, e);
    for (int block = 0; block < 8; block++) {
        zintra_render_request r{};
        r.frames = 512;
        r.out_type = 1;
        r.out_channels = 2;
        zintra_render(&r, e);
    }
    int pos = 0, len = 0;
    int16_t* rings[2] = {sound_net_get_scope_buf(0, &pos, &len, sampler, net),
                         sound_net_get_scope_buf(1, &pos, &len, sampler, net)};
    for (int16_t* r : rings) {
        ASSERT_NE(r, nullptr);
        EXPECT_GT(sound_net_measure_level(r, (pos - 512) & (len - 1), 512, 1, false), 0) << "the ring the box reads";
    }
    const std::vector<uint16_t> playing = box();
    EXPECT_NE(playing, silent);
    EXPECT_GT(count_in_box(wm.c_3), 0) << "the scope's points";
}

// ------------------------------------------------------------ spectrum

TEST_F(Scope, HandleIsAlwaysDrawnAndKeptClearOfTheButtons) {
    const int cs = wm.control_size;
    v->handle_x = 2048;
    v->panel_y = 0;
    draw();
    EXPECT_NE(vpx(100 - cs / 2, 160 - cs / 2), kBg);
    EXPECT_TRUE(v->fft_re.empty());  // a closed panel does no FFT work
    // Dragged to the top right: set back left of the menu button.
    window* menu = child(vw, 150, 0, cs, cs, nullptr, wm.c_btn, "menu");
    v->menu_btn = menu;
    v->drag_mode = SOUND_NET_DRAG_SPECTRUM;
    v->handle_x = 4096;
    v->panel_y = 4096;
    draw();
    const int limit = 150 - (wm.zoom_buttons ? 3 : 1) * cs;
    EXPECT_EQ(v->handle_x, (limit + cs) * 4096 / 200);
    v->drag_mode = SOUND_NET_DRAG_NONE;
}

TEST_F(Scope, FullScaleSineLandsNear2048) {
    const int n = net->fft_size;
    ASSERT_EQ(n, 256);
    const int bin = 16;
    for (int i = 0; i < n; i++)
        net->fft_buf[i] = int16_t(std::lround(4096 * std::sin(2 * std::numbers::pi * bin * i / n)));
    tembra_shared(net->fft_full).store(1);
    v->panel_y = 2048;
    draw();
    EXPECT_EQ(tembra_shared(net->fft_full).load(), 0);  // taken
    EXPECT_EQ(net->fft_module, s);
    ASSERT_EQ(v->spectrum.size(), size_t(n / 2 + 1));
    EXPECT_NEAR(v->spectrum[bin], 2048, 16);
    EXPECT_LT(v->spectrum[bin + 8], 2048 - 400);
    // The spectrogram got its first row, brightest near the bin's place.
    ASSERT_NE(v->spectrogram, nullptr);
    EXPECT_EQ(v->spectrogram->xsize, 128);
    EXPECT_EQ(v->spectrogram->ysize, 256);
    EXPECT_EQ(v->spectrogram_row, 1);
    const uint8_t* row = static_cast<const uint8_t*>(v->spectrogram->pixels);
    const int x = int(128 * std::log2(double(bin)) / 7);
    EXPECT_EQ(row[x], 255);  // 2048^2 / 16384 = 256, at most 255
    EXPECT_EQ(row[127], 0);
    // No new data: the displayed values fall, faster the longer they wait.
    const int before = v->spectrum[bin];
    wmtest::advance_ms(100);
    draw();
    const int after1 = v->spectrum[bin];
    wmtest::advance_ms(100);
    draw();
    const int after2 = v->spectrum[bin];
    EXPECT_LT(after1, before);
    EXPECT_GT(after1 - after2, before - after1);
    EXPECT_EQ(v->spectrogram_row, 1);
}

TEST_F(Scope, SpectrumSourceFollowsTheCurrentModule) {
    v->panel_y = 2048;
    draw();
    EXPECT_EQ(net->fft_module, s);
    // Removed: the previous source stays until it is gone too.
    int other = add(50, 40);
    tembra_shared(net->fft_module).store(other);
    e->sel_module = 999;
    draw();
    EXPECT_EQ(net->fft_module, other);
    tembra_remove_module(other, net);
    std::fill(v->fft_re.begin(), v->fft_re.end(), 1.0f);
    draw();
    EXPECT_EQ(net->fft_module, -1);
    for (float x : v->fft_re) ASSERT_EQ(x, 0.0f);
    // Closing the panel leaves the source alone.
    e->sel_module = s;
    v->panel_y = 0;
    draw();
    EXPECT_EQ(net->fft_module, -1);
}

TEST_F(Scope, PanelShowsBackgroundAndGrids) {
    v->panel_y = 4096;  // the panel fills the window below the handle row
    e->sel_module = 999;
    tembra_shared(net->fft_module).store(-1);
    draw();
    const int cs = wm.control_size;
    const int top = 160 - (160 - cs);
    const uint16_t back = blend_colors(kBg, blend_colors(wm.c_1, wm.c_2, 8), 200);
    // A level grid line at a quarter of the panel, background elsewhere.
    const int ph = 160 - cs;
    const int y = top + ph / 4;
    EXPECT_EQ(vpx(199, y), blend_colors(back, wm.c_3, 64));
    EXPECT_EQ(vpx(199, y + 2), back);
    // The "-20dB" label.
    const std::string label = std::string("-20") + wm_get_text(56);
    const int ch = text_ysize(), lw = text_xsize(label.c_str());
    ASSERT_GT(lw, 0);
    int lit = 0;
    for (int yy = y - ch; yy < y + ch; yy++)
        for (int x = 0; x < lw; x++) lit += vpx(x, yy) == wm.c_2;
    EXPECT_GT(lit, 0);
    // Frequency lines at the powers of two on the axis from the bin
    // spacing to half the rate; low in the panel, clear of the labels.
    const int n = net->fft_size, rate = net->rate;
    ASSERT_TRUE(n >= 4 && (n & (n - 1)) == 0 && rate > 0);
    const double spacing = double(rate) / n;
    int lines = 0;
    for (int f = 1; f < rate / 2; f *= 2) {
        if (f <= spacing) continue;
        const int x = int(200 * std::log2(f / spacing) / std::log2(n / 2.0));
        if (x >= 200) continue;
        EXPECT_EQ(vpx(x, top + ph - 2), blend_colors(back, wm.c_3, 64)) << f << " Hz";
        lines++;
    }
    EXPECT_GT(lines, 3);
}

// The render writes the rings and the capture on its own thread while the
// view draws (run under ThreadSanitizer as well).
TEST_F(Scope, RenderThreadWritesWhileTheViewDraws) {
    int gen = tembra_add_module(-1, tembra_find_type("Generator", net), nullptr, 0, 300, 300, 0, 125, 6, net);
    ASSERT_GT(gen, 0);
    tembra_send_cmd(gen, TEMBRA_CMD_SETUP_FINISHED, net);
    tembra_toggle_link(0, gen, net);
    tembra_toggle_link(0, s, net);
    mod(gen)->visualizer_pars = int32_t(scope(2) | level(2) | kPeak | kTrigger | span(20));
    mod(s)->visualizer_pars = int32_t(scope(5) | level(1) | span(20));
    mod(0)->visualizer_pars = int32_t(scope(1) | level(4) | span(20));
    e->sel_module = gen;
    v->panel_y = 3000;
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread render([&] {
        tembra_event on{};
        on.command = TEMBRA_CMD_NOTE_ON;
        on.pitch = 30720 - 60 * 256;
        on.arg2 = 128;
        int i = 0;
        while (!stop.load()) {
            tembra_render_begin(net);
            tembra_render_end(net);
            if (i == 0) tembra_add_event(gen, &on, net);
            tembra_render_setup(441, i * 441, nullptr, 0, 0, net);
            tembra_render_net(net);
            blocks.fetch_add(1);
            i++;
        }
    });
    for (int f = 0; f < 60 || blocks.load() < 20; f++) {
        draw();
        wmtest::advance_ms(16);
        if (f > 5000) break;
    }
    EXPECT_TRUE(testsupport::wait_until([&] { return blocks.load() >= 20; })) << "the render thread fell silent";
    stop.store(true);
    render.join();
}

}  // namespace
