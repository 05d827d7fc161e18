/*
 * Checks the waveshaper: its lookup curve, volumes, mix, DC blocker, tail and curve files. Most
 * sound tests start from the identity curve made at set-up, for which each output can be worked
 * out by hand. The curve is 256 unsigned 16-bit points in chunk 0 of the module, and the tests
 * read and write it through a direct pointer as well as through the curve functions. The later
 * tests replace that chunk with shorter data, smooth the curve, and save and reload it as a raw
 * file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "support/testsupport.h"
#include "fxrig.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/net/tembra_signal.h"

namespace {

enum { IN_VOLUME, MIX, OUT_VOLUME, SYMMETRIC, MODE, DC_BLOCKER };
enum { HQ, HQ_MONO, LQ, LQ_MONO };

// Points straight into the module's chunk, not to a copy, so later curve writes show through it.
// Fetch it again after anything that may resize or replace the chunk.
const uint16_t* curve(const fx::rig& r) { return static_cast<const uint16_t*>(tembra_get_chunk(r.slot, 0, r.net)); }

struct shape_case {
    const char* what;
    int mode, symmetric;
    fx::io_pairs io;
};

// Identity curve (point i = 256 i), DC blocker off, volumes and mix neutral.
const shape_case k_shapes[] = {
    // LQ: out = (point ((8v + 32768) >> 8) - 32768) >> 3 = 32 ((8v + 32768) >> 8) - 4096
    {"LQ", LQ, 0, {{0, 0}, {1, 0}, {-1, -32}, {100, 96}, {-100, -128}, {4095, 4064}, {5000, 4064}, {-5000, -4096}}},
    // HQ: y = point i (255 - f) + point i+1 f >> 8; silence gives -16
    {"HQ", HQ, 0, {{0, -16}, {100, 83}, {-100, -116}, {4095, 4032}, {9000, 4032}, {-9000, -4096}}},
    // symmetric LQ: 16 (v >> 4) for positive v
    {"symmetric LQ", LQ, 1, {{0, 0}, {100, 96}, {4095, 4080}, {-100, -96}, {5000, 4080}, {-5000, -4080}}},
    {"symmetric HQ", HQ, 1, {{0, 0}, {100, 99}, {-100, -99}, {5000, 4048}, {-5000, -4048}}},
    {"mono LQ", LQ_MONO, 1, {{100, 96}}},
};

TEST(WaveShaper, ShapingTable) {
    for (const shape_case& k : k_shapes) {
        SCOPED_TRACE(k.what);
        fx::rig r(tembra_waveshaper);
        r.set(MODE, k.mode);
        r.set(SYMMETRIC, k.symmetric);
        r.set(DC_BLOCKER, 0);
        // The last argument is the channel count: 2 for the stereo modes and 1 for the mono ones.
        fx::expect_io(r, k.io, k.mode == HQ || k.mode == LQ ? 2 : 1);
    }
}

TEST(WaveShaper, VolumesMixAndDcBlocker) {
    const std::vector<int16_t> in = {100, -1000, 3001};
    struct vol_case {
        std::vector<std::pair<int, int32_t>> ctls;
        std::vector<int16_t> out;
    };
    // Symmetric LQ with the identity curve, for |8v| <= 32767.
    auto s = [](int v) { return v > 0 ? 16 * (v >> 4) : (-((256 * ((-8 * v) >> 7)) >> 1)) >> 3; };
    // SYMMETRIC is never set here, so the cases rely on its being on by default. At input volume
    // 512, 100 doubles to 200 and gives 16 * 12 = 192, while 3001 passes the limit and gives 4080.
    // At mix 128 each half is truncated before the sum, so 3001 gives 1496 + 1500 = 2996.
    const vol_case cases[] = {
        {{{IN_VOLUME, 512}}, {192, -2000, 4080}},
        {{{MIX, 0}}, in},
        {{{MIX, 0}, {OUT_VOLUME, 128}}, {50, -500, 1500}},
        {{{MIX, 128}}, {int16_t(s(100) * 128 / 256 + 100 * 128 / 256), int16_t(s(-1000) * 128 / 256 - 1000 * 128 / 256),
                        int16_t(s(3001) * 128 / 256 + 3001 * 128 / 256)}},
        {{{MIX, 128}, {IN_VOLUME, 0}}, {50, -500, 1500}},  // the dry part is the input before its volume
    };
    for (const vol_case& k : cases) {
        fx::rig r(tembra_waveshaper);
        r.set(MODE, LQ);
        r.set(DC_BLOCKER, 0);
        for (auto [c, v] : k.ctls) r.set(c, v);
        r.input_both(in);
        r.render(0, 3);
        EXPECT_EQ(r.out(0, 0, 3), k.out);
    }
    // The DC blocker runs last, on the shaped signal (here the dry input).
    fx::rig r(tembra_waveshaper);
    // With the mix at 0 and the DC blocker left at its default, the filter sees the plain input,
    // so running the same filter by hand must give identical samples.
    r.set(MIX, 0);
    r.input_both(in);
    r.render(0, 3);
    tembra_dc_filter_state dc;
    tembra_dc_filter_init(&dc, 44100);
    int16_t want[3];
    tembra_dc_filter(&dc, 0, in.data(), want, 3);
    EXPECT_EQ(r.out(0, 0, 3), std::vector<int16_t>(want, want + 3));
}

TEST(WaveShaper, TailAndConstantFromSilence) {
    fx::rig r(tembra_waveshaper);
    r.silence();
    EXPECT_EQ(r.render(), 0) << "new module: settled";
    r.input_both(fx::constant(r.block(), 500));
    EXPECT_EQ(r.render(), 1);
    r.silence();
    // The limit of 100 makes a tail that never ends fail the check below instead of hanging the
    // test.
    int ones = 0;
    while (r.render() == 1 && ones < 100) ones++;
    EXPECT_EQ(ones, 24) << "half a second: 22050 frames";

    // A curve that answers silence with a constant keeps rendering in new
    // projects (DC blocker off); older projects stop after the tail.
    for (uint32_t base : {fx::k_new, 0x020101FFu}) {
        fx::rig k(tembra_waveshaper, 44100, base);
        k.set(DC_BLOCKER, 0);
        float one = 0.5f;
        tembra_module_curve(k.slot, 0, &one, 1, 1, k.net);  // point 0 = 32767
        k.silence();
        int rendered = 0;
        for (int i = 0; i < 40; i++) rendered += k.render() == 1;
        // This rig never gets sound, so there is no tail to play out in the old project: it
        // returns no 1 at all, while the new one renders on each of the 40 calls.
        EXPECT_EQ(rendered, base == fx::k_new ? 40 : 0);
        // HQ symmetric: silence reads point 0 through the negative branch.
        if (base == fx::k_new) {
            // Point 0 is 0.5 * 65535 cut to 32767. The weight 127 of 128 gives 32511, and division
            // by 16 gives 2031, negative because of the branch taken.
            EXPECT_EQ(k.out(0)[0], -(((32767 * 127) >> 7) / 16));
        }
    }
}

TEST(WaveShaper, CurveCommands) {
    fx::rig r(tembra_waveshaper);
    const uint16_t* c = curve(r);
    ASSERT_NE(c, nullptr) << "identity made at set-up";
    for (int i = 0; i < 256; i++) ASSERT_EQ(c[i], 256 * i);

    // More values than points: the first 256 are used and the other 44 ignored. The first four try
    // a value below 0, one above 1, a half, and NaN. Results are limited to 0..65535 and cut, so
    // 0.25 becomes 16383 and NaN becomes 0.
    std::vector<float> f(300, 0.25f);
    f[0] = -1.0f;
    f[1] = 2.0f;
    f[2] = 0.5f;
    f[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(tembra_module_curve(r.slot, 0, f.data(), 300, 1, r.net), 256);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1], 65535);
    EXPECT_EQ(c[2], 32767);
    EXPECT_EQ(c[3], 0);
    EXPECT_EQ(c[255], 16383);

    // The filler -5 lies outside the range of a curve value, so a point that was not written would
    // fail the checks below.
    std::vector<float> back(256, -5.0f);
    EXPECT_EQ(tembra_module_curve(r.slot, 0, back.data(), 0, 0, r.net), 256) << "length 0 means all";
    EXPECT_EQ(back[1], 65535 * (1.0f / 65535.0f));
    EXPECT_EQ(back[2], 32767 * (1.0f / 65535.0f));
    EXPECT_EQ(tembra_module_curve(r.slot, 0, back.data(), 4, 0, r.net), 4);
    EXPECT_EQ(tembra_module_curve(r.slot, 1, back.data(), 4, 0, r.net), 0) << "only curve 0";
    tembra_event e{};
    e.command = TEMBRA_CMD_READ_CURVE;
    EXPECT_EQ(tembra_handle_event(r.slot, &e, r.net), 0) << "no buffer";
}

TEST(WaveShaper, ShortCurveChunksAreRepairedOrIgnored) {
    // A damaged file holds 100 bytes in chunk 0: the 50 points stay, the rest
    // become the identity.
    fx::rig r(tembra_waveshaper, 44100, fx::k_new, false);
    // The rig was made with set-up left open (last argument false), so the short chunk is in place
    // before the command that repairs it.
    tembra_new_chunk(r.slot, 0, 100, 0, 0, r.net);
    auto* p = static_cast<uint16_t*>(tembra_get_chunk(r.slot, 0, r.net));
    for (int i = 0; i < 50; i++) p[i] = 7;
    r.cmd(TEMBRA_CMD_SETUP_FINISHED);
    uint32_t size = 0;
    tembra_get_chunk_info(r.slot, 0, r.net, &size, nullptr, nullptr);
    EXPECT_EQ(size, 512u);
    // Read the pointer again here: the chunk has grown from 100 to 512 bytes, so p may no longer
    // be valid.
    const uint16_t* c = curve(r);
    EXPECT_EQ(c[49], 7);
    EXPECT_EQ(c[50], 50 * 256);
    EXPECT_EQ(c[255], 255 * 256);

    // Replaced after set-up by a short one: nothing is read past it.
    void* small = tmem_new(10, "test");
    std::memset(small, 0, 10);
    tembra_set_chunk_data(r.slot, 0, small, r.net);
    r.input_both(fx::constant(r.block(), 4000));
    r.mark();
    // Ten bytes hold only 5 points. Such a chunk counts as no curve at all: render() returns 0
    // even with sound at the input, and the read below returns no points.
    EXPECT_EQ(r.render(), 0);
    float f[256];
    EXPECT_EQ(tembra_module_curve(r.slot, 0, f, 256, 0, r.net), 0);
}

TEST(WaveShaper, CurveActionsAndFiles) {
    tfs_global_init();
    fx::rig r(tembra_waveshaper);
    auto* c = static_cast<uint16_t*>(tembra_get_chunk(r.slot, 0, r.net));
    std::vector<uint16_t> id(c, c + 256);
    tembra_waveshaper_smooth_curve(r.slot, r.net);
    EXPECT_EQ(std::vector<uint16_t>(c, c + 256), id) << "a straight line stays";

    // A spike: each point averages the already smoothed one before it.
    std::fill_n(c, 256, 0);
    c[100] = 32768;
    // Smoothing works in place, from left to right, in four passes, and leaves points 0 and 255
    // alone. In the first pass point 99 becomes 16384, point 100 then (16384 + 0) >> 1 = 8192, and
    // each later point half of the one before. To the left the spike moves only one point per
    // pass, so it reaches 96 and not 95.
    tembra_waveshaper_smooth_curve(r.slot, r.net);
    std::vector<uint16_t> want(256, 0);
    want[100] = 32768;
    for (int pass = 0; pass < 4; pass++)
        for (int i = 1; i < 255; i++) want[size_t(i)] = uint16_t((want[size_t(i) - 1] + want[size_t(i) + 1]) >> 1);
    EXPECT_EQ(std::vector<uint16_t>(c, c + 256), want);
    EXPECT_EQ(c[95], 0) << "one point further left per pass";
    EXPECT_GT(c[110], 0) << "a long tail to the right";

    // Raw file: 512 bytes, point i little-endian at offset 2i.
    for (int i = 0; i < 256; i++) c[i] = uint16_t(i * 256 + 1);
    const std::string dir = testsupport::make_temp_dir("ws");
    ASSERT_EQ(tembra_waveshaper_save_curve(r.slot, (dir + "curve.raw").c_str(), r.net), 0);
    std::vector<uint8_t> bytes = testsupport::read_file(dir + "curve.raw");
    ASSERT_EQ(bytes.size(), 512u);
    EXPECT_EQ(bytes[2 * 3], (3 * 256 + 1) & 255);
    EXPECT_EQ(bytes[2 * 3 + 1], (3 * 256 + 1) >> 8);
    if (testsupport::have_tool("od")) {
        std::string text;
        ASSERT_EQ(testsupport::run_tool({"od", "-An", "-tu2", "-v", "--endian=little", dir + "curve.raw"}, &text), 0);
        std::istringstream words(text);
        for (int i = 0, v; words >> v; i++) ASSERT_EQ(v, i * 256 + 1) << i;
    }

    // Resetting first makes sure that the values checked after loading come from the file and not
    // from the curve still in memory.
    tembra_waveshaper_reset_curve(r.slot, r.net);
    EXPECT_EQ(std::vector<uint16_t>(c, c + 256), id);
    EXPECT_EQ(tembra_waveshaper_load_curve(r.slot, (dir + "curve.raw").c_str(), r.net), 256);
    EXPECT_EQ(c[255], 255 * 256 + 1);

    // A 100-byte file changes points 0 to 49 only.
    tembra_waveshaper_reset_curve(r.slot, r.net);
    std::vector<uint8_t> small(100, 0);
    // Bytes 98 and 99 are the last whole point of the file, number 49, low byte first, which gives
    // 0x1234.
    small[98] = 0x34;
    small[99] = 0x12;
    ASSERT_TRUE(testsupport::write_file(dir + "small.raw", small));
    EXPECT_EQ(tembra_waveshaper_load_curve(r.slot, (dir + "small.raw").c_str(), r.net), 50);
    EXPECT_EQ(c[49], 0x1234);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[50], 50 * 256);
    // A file that cannot be opened gives -1, which callers can tell apart from a count of points
    // loaded.
    EXPECT_EQ(tembra_waveshaper_load_curve(r.slot, (dir + "missing.raw").c_str(), r.net), -1);
}

}  // namespace
