// Interpolation of a rectangle of the current pattern: curves, ping-pong,
// step, repeats, columns, envelope mode, noise, and the rectangles it
// refuses or clips.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "app/pattern_editor/pat_interpolate.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "synth/project/zintra.h"
#include "tests/app/shell/mainwin_fixture.h"

using mainwin::MainWin;

namespace {

using ev_t = zintra_pattern_event;
using fields_t = std::array<int, 6>;  // note, velocity, module, controller, effect, value

fields_t fields(const ev_t& e) { return {e.note, e.velocity, e.module, e.ctl, e.effect, e.value}; }
ev_t make_ev(int note, int vel, int module, int ctl, int effect, int value) {
    return {uint8_t(note), uint8_t(vel), uint16_t(module), uint8_t(effect), uint8_t(ctl), uint16_t(value)};
}

struct opts {
    int curve = 0, pingpong = 0, step = 1;
    uint32_t columns = PAT_INTERP_COL_XXYY;
    int noise = 0, repeat = 1, env_start = 0, env_end = 0, mode = 0;
};

class Interp : public MainWin {
protected:
    zintra_pattern* pat = nullptr;

    void SetUp() override {
        MainWin::SetUp();
        boot();
        ASSERT_NE(open(), nullptr);
    }
    // A new empty pattern, made the current one.
    void make(int lines, int tracks) {
        int slot = zintra_new_pattern(lines, tracks, 0, 0, 1, e);
        ASSERT_GE(slot, 0);
        e->cur_pattern = slot;
        pat = zintra_get_pattern(slot, e);
    }
    ev_t& at(int line, int track) { return *zintra_cell(pat, line, track); }
    // One track's whole values down a column of values.
    void column_values(int track, std::initializer_list<int> v) {
        int l = 0;
        for (int x : v) at(l++, track).value = uint16_t(x);
    }
    // The output of the rectangle; cells the call leaves alone hold 0xEEEE
    // in their value.
    std::vector<ev_t> run(int t0, int l0, int tracks, int lines, const opts& o, int* rc = nullptr) {
        std::vector<ev_t> out(size_t(std::max(tracks, 0)) * size_t(std::max(lines, 0)), make_ev(0, 0, 0, 0, 0, 0xEEEE));
        int r = pat_interpolate(main_win, out, t0, l0, tracks, lines, o.curve, o.pingpong, o.step, o.columns, o.noise,
                                o.repeat, o.env_start, o.env_end, o.mode);
        if (rc) *rc = r;
        return out;
    }
    // The whole value of one track of an output, line by line.
    static std::vector<int> values(const std::vector<ev_t>& out, int tracks, int track) {
        std::vector<int> v;
        for (size_t i = size_t(track); i < out.size(); i += size_t(tracks)) v.push_back(out[i].value);
        return v;
    }
};

// What the quick "Interpolate XXYY" and "Interpolate VV" operations ask for:
// a straight ramp per track from the first to the last line, rising,
// falling or flat, with the other fields copied from the pattern.
TEST_F(Interp, QuickOperationsRampEachTrackFromFirstToLastLine) {
    make(8, 4);
    // Tracks 0..2 of lines 2..6: values rising, falling, flat; track 3 is
    // outside the rectangle.
    for (int l = 2; l <= 6; l++)
        for (int t = 0; t < 4; t++) at(l, t) = make_ev(40 + l, 10 * l, 0, 0, 0x12, 0x7777);
    at(2, 0).value = 0x0000, at(6, 0).value = 0x8000;
    at(2, 1).value = 0x1000, at(6, 1).value = 0x0000;
    at(2, 2).value = 0x0300, at(6, 2).value = 0x0300;
    at(2, 0).velocity = 0, at(6, 0).velocity = 65;  // the default velocity counts as 129
    at(2, 1).velocity = 1, at(6, 1).velocity = 9;

    const opts xxyy{.columns = PAT_INTERP_COL_XXYY};
    int rc = -1;
    std::vector<ev_t> out = run(0, 2, 3, 5, xxyy, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(values(out, 3, 0), (std::vector<int>{0, 8192, 16384, 24576, 32768}));
    EXPECT_EQ(values(out, 3, 1), (std::vector<int>{4096, 3072, 2048, 1024, 0}));
    EXPECT_EQ(values(out, 3, 2), (std::vector<int>{0x300, 0x300, 0x300, 0x300, 0x300}));
    for (int k = 0; k < 5; k++)
        for (int t = 0; t < 3; t++) {
            ev_t expect = at(2 + k, t);
            expect.value = out[size_t(k) * 3 + size_t(t)].value;
            EXPECT_EQ(fields(out[size_t(k) * 3 + size_t(t)]), fields(expect)) << "line " << k << " track " << t;
        }

    out = run(0, 2, 3, 5, opts{.columns = PAT_INTERP_COL_VEL});
    std::vector<int> v0, v1;
    for (int k = 0; k < 5; k++) {
        v0.push_back(out[size_t(k) * 3].velocity);
        v1.push_back(out[size_t(k) * 3 + 1].velocity);
        ev_t expect = at(2 + k, 2);  // its velocities already run straight from 20 to 60
        EXPECT_EQ(fields(out[size_t(k) * 3 + 2]), fields(expect));
        EXPECT_EQ(out[size_t(k) * 3].value, at(2 + k, 0).value);
    }
    EXPECT_EQ(v0, (std::vector<int>{129, 113, 97, 81, 65}));
    EXPECT_EQ(v1, (std::vector<int>{1, 3, 5, 7, 9}));
    // The pattern itself is not touched: the caller's action puts the block in.
    EXPECT_EQ(at(3, 0).value, 0x7777);
}

// Five lines from 0 to 32768 (or back), so the output is the curve itself.
TEST_F(Interp, CurvesAndPingPong) {
    struct row {
        int curve, pingpong;
        bool falling;
        std::vector<int> expect;
    };
    const row rows[] = {
        {0, 0, false, {0, 8192, 16384, 24576, 32768}},
        {1, 0, false, {0, 14336, 24576, 30720, 32768}},  // fast start
        {2, 0, false, {0, 2048, 8192, 18432, 32768}},    // slow start
        {3, 0, false, {0, 4798, 16384, 27969, 32768}},   // sine
        {4, 0, false, {0, 0, 32768, 32768, 32768}},      // step
        {1, 0, true, {32768, 18432, 8192, 2048, 0}},     // falling runs the curve from the top
        {0, 1, false, {0, 16384, 32768, 16384, 0}},      // peaks at the middle, back at the start
        {2, 1, false, {0, 8192, 32768, 8192, 0}},
    };
    make(5, 1);
    for (const row& r : rows) {
        if (r.falling)
            column_values(0, {32768, 0, 0, 0, 0});
        else
            column_values(0, {0, 0, 0, 0, 32768});
        EXPECT_EQ(values(run(0, 0, 1, 5, opts{.curve = r.curve, .pingpong = r.pingpong}), 1, 0), r.expect)
            << "curve " << r.curve << " ping-pong " << r.pingpong;
    }
}

TEST_F(Interp, StepAndRepeat) {
    struct row {
        int lines, step, repeat;
        std::vector<int> expect;  // 0x1111: the pattern's value kept
    };
    const row rows[] = {
        {7, 3, 1, {0, 0x1111, 0x1111, 16384, 0x1111, 0x1111, 32768}},
        {7, 0, 1, {0, 5461, 10922, 16384, 21845, 27306, 32768}},  // step 0 counts as 1
        {7, 9, 1, {0, 0x1111, 0x1111, 0x1111, 0x1111, 0x1111, 32768}},
        {5, 1, 0, {0, 8192, 16384, 24576, 32768}},  // repeat 0 counts as 1
        // Four ramps of four lines, each reaching the end value.
        {16, 1, 4, {0, 10922, 21845, 32768, 0, 10922, 21845, 32768, 0, 10922, 21845, 32768, 0, 10922, 21845, 32768}},
        // Lines not a multiple of the repeat: a sawtooth over the rectangle.
        {5, 1, 2, {0, 16382, 32766, 16382, 32766}},
        // Lines not a multiple of the repeat, fewer than the repeats.
        {6, 1, 4, {0, 26208, 19656, 13100, 6548, 32764}},
    };
    for (const row& r : rows) {
        make(r.lines, 1);
        for (int l = 0; l < r.lines; l++) at(l, 0).value = 0x1111;
        at(0, 0).value = 0, at(r.lines - 1, 0).value = 32768;
        EXPECT_EQ(values(run(0, 0, 1, r.lines, opts{.step = r.step, .repeat = r.repeat}), 1, 0), r.expect)
            << r.lines << " lines, step " << r.step << ", repeat " << r.repeat;
    }
}

// Three lines: the middle line sits halfway between the first and the last.
TEST_F(Interp, EachColumnAndWhatItBringsAlong) {
    struct row {
        const char* name;
        uint32_t columns;
        ev_t first, middle, last;
        fields_t expect;  // the middle line's result
    };
    const ev_t mid = make_ev(77, 55, 44, 33, 22, 0x1111);
    const row rows[] = {
        {"note", PAT_INTERP_COL_NOTE, make_ev(30, 0, 0, 0, 0, 0), mid, make_ev(40, 0, 0, 0, 0, 0),
         {35, 55, 44, 33, 22, 0x1111}},
        {"note to a command", PAT_INTERP_COL_NOTE, make_ev(101, 0, 0, 0, 0, 0), mid, make_ev(128, 0, 0, 0, 0, 0),
         {114, 55, 44, 33, 22, 0x1111}},
        {"note from a command", PAT_INTERP_COL_NOTE, make_ev(130, 0, 0, 0, 0, 0), mid, make_ev(1, 0, 0, 0, 0, 0),
         {64, 55, 44, 33, 22, 0x1111}},
        {"note keeps a module", PAT_INTERP_COL_NOTE, make_ev(30, 0, 0, 0, 0, 0), mid, make_ev(40, 0, 9, 0, 0, 0),
         {35, 55, 9, 33, 22, 0x1111}},
        {"velocity", PAT_INTERP_COL_VEL, make_ev(0, 0, 0, 0, 0, 0), mid, make_ev(0, 1, 0, 0, 0, 0),
         {77, 65, 44, 33, 22, 0x1111}},
        {"two default velocities", PAT_INTERP_COL_VEL, make_ev(0, 0, 0, 0, 0, 0), mid, make_ev(0, 0, 0, 0, 0, 0),
         {77, 129, 44, 33, 22, 0x1111}},
        {"module", PAT_INTERP_COL_MODULE, make_ev(0, 0, 1000, 0, 0, 0), mid, make_ev(0, 0, 3000, 0, 0, 0),
         {77, 55, 2000, 33, 22, 0x1111}},
        {"controller byte", PAT_INTERP_COL_CTL, make_ev(0, 0, 0, 0x10, 0, 0), mid, make_ev(0, 0, 0, 0x20, 0, 0),
         {77, 55, 44, 0x18, 22, 0x1111}},
        {"effect byte, falling, rounded", PAT_INTERP_COL_EFFECT, make_ev(0, 0, 0, 0, 0xF1, 0), mid,
         make_ev(0, 0, 0, 0, 0x10, 0), {77, 55, 44, 33, 0x81, 0x1111}},
        {"value high byte", PAT_INTERP_COL_XX, make_ev(0, 0, 0, 0, 0, 0x0000), mid, make_ev(0, 0, 0, 0, 0, 0x40FF),
         {77, 55, 44, 33, 22, 0x2011}},
        {"value low byte", PAT_INTERP_COL_YY, make_ev(0, 0, 0, 0, 0, 0x0010), mid, make_ev(0, 0, 0, 0, 0, 0xFF30),
         {77, 55, 44, 33, 22, 0x1120}},
        {"value takes the first module and controller", PAT_INTERP_COL_XXYY, make_ev(0, 0, 5, 7, 0, 0), mid,
         make_ev(0, 0, 6, 8, 0, 100), {77, 55, 5, 7, 22, 50}},
        {"value takes the last ones when the first has none", PAT_INTERP_COL_XXYY, make_ev(0, 0, 0, 0, 0, 0), mid,
         make_ev(0, 0, 6, 8, 0, 100), {77, 55, 6, 8, 22, 50}},
        {"value keeps its own when both ends have none", PAT_INTERP_COL_XXYY, make_ev(0, 0, 0, 0, 0, 0), mid,
         make_ev(0, 0, 0, 0, 0, 100), {77, 55, 44, 33, 22, 50}},
        {"value with module and controller chosen too", PAT_INTERP_COL_XXYY | PAT_INTERP_COL_MODULE | PAT_INTERP_COL_CTL,
         make_ev(0, 0, 5, 7, 0, 0), mid, make_ev(0, 0, 9, 9, 0, 100), {77, 55, 7, 8, 22, 50}},
        {"all columns", 0xFF, make_ev(10, 11, 12, 13, 14, 0x0F0F), mid, make_ev(20, 21, 22, 23, 24, 0x1F1F),
         {15, 16, 17, 18, 19, 0x1717}},
    };
    make(3, 1);
    for (const row& r : rows) {
        at(0, 0) = r.first, at(1, 0) = r.middle, at(2, 0) = r.last;
        std::vector<ev_t> out = run(0, 0, 1, 3, opts{.columns = r.columns});
        EXPECT_EQ(fields(out[1]), r.expect) << r.name;
    }
}

TEST_F(Interp, EnvelopeScalesWhatIsThere) {
    struct row {
        int env_start, env_end, lines;
        fields_t source;
        std::vector<fields_t> expect;
    };
    const row rows[] = {
        // Down from full: module numbers above 255 stay whole, the value
        // stays within 32768, the default velocity counts as 129 and never
        // becomes 0.
        {32768, 0, 3, {100, 0, 300, 200, 100, 0xFFFF},
         {{100, 129, 300, 200, 100, 32768}, {50, 64, 150, 100, 50, 0x7FFF}, {0, 1, 0, 0, 0, 0}}},
        // Up from nothing to a half.
        {0, 16384, 3, {100, 101, 64, 8, 4, 0x4000},
         {{0, 1, 0, 0, 0, 0}, {25, 25, 16, 2, 1, 0x1000}, {50, 50, 32, 4, 2, 0x2000}}},
        // Note commands stay.
        {0, 0, 2, {128, 10, 0, 0, 0, 0}, {{128, 1, 0, 0, 0, 0}, {128, 1, 0, 0, 0, 0}}},
        // One line scales by the start level.
        {8192, 32768, 1, {100, 101, 400, 40, 8, 0x0400}, {{25, 25, 100, 10, 2, 0x0100}}},
    };
    for (const row& r : rows) {
        make(r.lines, 1);
        const fields_t& s = r.source;
        for (int l = 0; l < r.lines; l++) at(l, 0) = make_ev(s[0], s[1], s[2], s[3], s[4], s[5]);
        // The envelope scales only the columns chosen: the value's bytes as
        // bytes, then the whole value on its own.
        std::vector<ev_t> bytes = run(0, 0, 1, r.lines,
                                      opts{.columns = 0x1F, .env_start = r.env_start, .env_end = r.env_end, .mode = 1});
        std::vector<ev_t> whole =
            run(0, 0, 1, r.lines, opts{.columns = PAT_INTERP_COL_XXYY, .env_start = r.env_start, .env_end = r.env_end,
                                       .mode = 1});
        for (int l = 0; l < r.lines; l++) {
            fields_t got = fields(bytes[size_t(l)]);
            EXPECT_EQ(got[5], s[5]) << "the value is not chosen";
            got[5] = whole[size_t(l)].value;
            EXPECT_EQ(got, r.expect[size_t(l)]) << "envelope " << r.env_start << ".." << r.env_end << " line " << l;
            EXPECT_EQ(whole[size_t(l)].module, s[2]) << "envelope mode brings no module along";
        }
    }
    // In interpolate mode one line keeps its values.
    make(1, 1);
    at(0, 0) = make_ev(100, 101, 400, 40, 8, 0x0400);
    EXPECT_EQ(fields(run(0, 0, 1, 1, opts{.columns = 0xFF})[0]), (fields_t{100, 101, 400, 40, 8, 0x0400}));
}

TEST_F(Interp, NoiseStaysInEachColumnsRange) {
    make(64, 2);
    for (int l = 0; l < 64; l++) at(l, 0) = make_ev(127, 0, 255, 255, 255, 0xFFFF);
    // Full noise: each value is the generator's alone.
    for (int noise : {32768, 16384}) {
        pseudo_random_set_seed(7);
        std::vector<ev_t> a = run(0, 0, 2, 64, opts{.columns = 0x7F, .noise = noise});
        pseudo_random_set_seed(7);
        std::vector<ev_t> b = run(0, 0, 2, 64, opts{.columns = 0x7F, .noise = noise});
        bool varied = false;
        for (size_t i = 0; i < a.size(); i++) {
            EXPECT_EQ(fields(a[i]), fields(b[i])) << "the same seed gives the same noise";
            EXPECT_LE(a[i].note, 127);
            EXPECT_GE(a[i].velocity, 1);
            EXPECT_LE(a[i].velocity, 129);
            EXPECT_LE(a[i].module, 255);
            varied |= a[i].note != a[0].note;
        }
        EXPECT_TRUE(varied);
    }
    pseudo_random_set_seed(7);
    std::vector<ev_t> w = run(0, 0, 2, 64, opts{.columns = PAT_INTERP_COL_XXYY, .noise = 32768});
    for (const ev_t& x : w) EXPECT_LE(x.value, 32767);
}

TEST_F(Interp, RefusedAndClippedRectangles) {
    make(4, 3);
    for (int l = 0; l < 4; l++)
        for (int t = 0; t < 3; t++) at(l, t).value = uint16_t(1000 * l + t);
    struct row {
        const char* name;
        int t0, l0, tracks, lines;
    };
    const row refused[] = {
        {"no tracks", 0, 0, 0, 4}, {"no lines", 0, 0, 3, 0},           {"negative size", 0, 0, -1, 4},
        {"right of the pattern", 3, 0, 2, 2}, {"below the pattern", 0, 4, 2, 2}, {"above the pattern", 0, -5, 2, 3},
    };
    for (const row& r : refused) {
        int rc = 0;
        std::vector<ev_t> out = run(r.t0, r.l0, r.tracks, r.lines, opts{}, &rc);
        EXPECT_EQ(rc, -1) << r.name;
        for (const ev_t& x : out) EXPECT_EQ(x.value, 0xEEEE) << r.name;
    }
    std::vector<ev_t> small(5);
    EXPECT_EQ(pat_interpolate(main_win, small, 0, 0, 2, 3, 0, 0, 1, 0x80, 0, 1, 0, 0, 0), -1) << "too short a block";
    EXPECT_EQ(pat_interpolate(nullptr, small, 0, 0, 1, 1, 0, 0, 1, 0x80, 0, 1, 0, 0, 0), -1);
    EXPECT_EQ(pat_interpolate(root, small, 0, 0, 1, 1, 0, 0, 1, 0x80, 0, 1, 0, 0, 0), -1) << "not the main window";

    // Over the bottom right corner: the part inside is interpolated between
    // its own first and last lines; cells outside keep what the block held.
    int rc = -1;
    std::vector<ev_t> out = run(2, 2, 2, 3, opts{}, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(values(out, 2, 0), (std::vector<int>{2002, 3002, 0xEEEE}));
    EXPECT_EQ(values(out, 2, 1), (std::vector<int>{0xEEEE, 0xEEEE, 0xEEEE}));
    out = run(-1, -1, 2, 4, opts{}, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(values(out, 2, 0), (std::vector<int>{0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE}));
    EXPECT_EQ(values(out, 2, 1), (std::vector<int>{0xEEEE, 0, 1000, 2000}));

    e->cur_pattern = -1;
    EXPECT_EQ(pat_interpolate(main_win, small, 0, 0, 1, 1, 0, 0, 1, 0x80, 0, 1, 0, 0, 0), -1) << "no current pattern";
    e->cur_pattern = e->slot_count + 5;
    EXPECT_EQ(pat_interpolate(main_win, small, 0, 0, 1, 1, 0, 0, 1, 0x80, 0, 1, 0, 0, 0), -1);
}

// Patterns read from files may hold more than 32 tracks.
TEST_F(Interp, PatternWiderThanThirtyTwoTracks) {
    make(4, 1);
    constexpr int k_tracks = 40;
    auto* data = static_cast<ev_t*>(tmem_new(uint32_t(sizeof(ev_t) * k_tracks * 4), "test"));
    ASSERT_NE(data, nullptr);
    std::memset(static_cast<void*>(data), 0, sizeof(ev_t) * k_tracks * 4);
    tmem_free(pat->data);
    pat->data = data;
    pat->tracks = pat->alloc_tracks = k_tracks;
    for (int t = 0; t < k_tracks; t++) at(3, t).value = uint16_t(300 * t);
    int rc = -1;
    std::vector<ev_t> out = run(30, 0, 10, 4, opts{}, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(values(out, 10, 9), (std::vector<int>{0, 3900, 7800, 11700}));
}

}  // namespace
