// MultiCtl: one value through a curve, gain, quantization, ranges and an
// offset to the controllers of up to 16 destinations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ctlrig.h"
#include "engine/runtime/tbytes.h"
#include "synth/modules/control/tembra_control.h"
#include "support/testsupport.h"

namespace {

enum { VALUE, GAIN, QUANT, OFFSET, RESPONSE, RATE };

struct entry_def {
    int32_t min, max, code = 1, flags = 0;
};

struct MultiCtl : ::testing::Test {
    ctl::rig r{tembra_multictl};

    uint8_t* table() { return static_cast<uint8_t*>(tembra_get_chunk(r.slot, 0, r.net)); }
    uint8_t* curve() { return static_cast<uint8_t*>(tembra_get_chunk(r.slot, 1, r.net)); }
    void entry(int i, entry_def e) {
        uint8_t* p = table() + 32 * i;
        tbytes_put_le32(p, uint32_t(e.min));
        tbytes_put_le32(p + 4, uint32_t(e.max));
        tbytes_put_le32(p + 8, uint32_t(e.code));
        tbytes_put_le32(p + 12, uint32_t(e.flags));
    }
    entry_def entry(int i) {
        const uint8_t* p = table() + 32 * i;
        return {int32_t(tbytes_get_le32(p)), int32_t(tbytes_get_le32(p + 4)), int32_t(tbytes_get_le32(p + 8)),
                int32_t(tbytes_get_le32(p + 12))};
    }
    int point(int i) { return int(tbytes_get_le16(curve() + 2 * i)); }
    void set_point(int i, int v) { tbytes_put_le16(curve() + 2 * i, uint32_t(v)); }
    // (target, controller, offset, value) of everything queued since the last call.
    using sent_t = std::vector<std::tuple<int, int, int, int>>;
    sent_t sent() {
        sent_t v;
        for (uint32_t s = 0; s < r.net->slot_count; s++)
            if (tembra_get_module(int(s), r.net))
                for (const tembra_event& e : r.got(int(s))) v.emplace_back(int(s), e.arg1, e.offset, e.arg2);
        tembra_render_end(r.net);
        return v;
    }
    intptr_t value_event(int value, int offset) { return r.event(TEMBRA_CMD_CTL, 0, offset, value, 0, VALUE); }
};

TEST_F(MultiCtl, NewModuleHasADefaultTableAndAnIdentityCurve) {
    uint32_t size = 0;
    ASSERT_EQ(tembra_get_chunk_info(r.slot, 0, r.net, &size, nullptr, nullptr), 0);
    EXPECT_EQ(size, 512u);
    ASSERT_EQ(tembra_get_chunk_info(r.slot, 1, r.net, &size, nullptr, nullptr), 0);
    EXPECT_EQ(size, 514u);
    for (int i = 0; i < 16; i++) {
        entry_def e = entry(i);
        EXPECT_EQ(e.min, 0);
        EXPECT_EQ(e.max, 32768);
        EXPECT_EQ(e.code, 0);
    }
    for (int i : {0, 1, 100, 256}) EXPECT_EQ(point(i), i * 128);
}

TEST_F(MultiCtl, MapsThroughCurveGainQuantizationRangeAndOffset) {
    struct {
        int gain, quant, offset;
        entry_def e;
        int in, out;
    } cases[] = {
        {256, 32768, 16384, {0, 32768}, 12345, 12345},     // identity
        {256, 32768, 16384, {32768, 0}, 8192, 24576},      // reversed range
        {256, 32768, 16384, {1000, 3000}, 16384, 2000},
        {256, 3, 16384, {0, 32768}, 16383, 0},             // three levels
        {256, 3, 16384, {0, 32768}, 16384, 16384},
        {256, 3, 16384, {0, 32768}, 32767, 16384},
        {256, 3, 16384, {0, 32768}, 32768, 32768},
        {256, 3, 16384, {32768, 0}, 16384, 16384},         // reversed, quantized
        {256, 0, 16384, {0, 32768}, 32767, 0},             // 0, 1 and 2: two levels
        {256, 1, 16384, {0, 32768}, 32767, 0},
        {256, 2, 16384, {0, 32768}, 32768, 32768},
        {1024, 32768, 16384, {0, 32768}, 16384, 32768},    // gain x4 clamped before the range
        {1024, 32768, 16384, {0, 10000}, 16384, 10000},
        {512, 32768, 16384, {0, 32768}, 4096, 8192},
        {256, 32768, 0, {0, 32768}, 12345, 0},             // offset -16384, clamped at 0
        {256, 32768, 0, {0, 32768}, 20000, 3616},
        {256, 32768, 32768, {0, 32768}, 20000, 32768},     // and at 32768
        {256, 32768, 16384, {-5000, 40000}, 32768, 32768}, // ranges from files clamp too
    };
    for (auto c : cases) {
        r.set(GAIN, c.gain);
        r.set(QUANT, c.quant);
        r.set(OFFSET, c.offset);
        entry(0, c.e);
        EXPECT_EQ(multictl_map_value(c.in, curve(), table(), r.slot, r.net), c.out)
            << c.gain << " " << c.quant << " " << c.offset << " " << c.e.min << ".." << c.e.max << " in " << c.in;
    }
}

TEST_F(MultiCtl, CurveIsInterpolatedAndMirroredForReversedRanges) {
    set_point(0, 0);
    set_point(1, 1000);
    set_point(255, 32768);
    set_point(256, 20000);
    struct {
        entry_def e;
        int in, out;
    } cases[] = {
        {{0, 32768}, 64, 500},             // halfway between points 0 and 1
        {{0, 32768}, 128, 1000},
        {{0, 32768}, 32768, 20000},        // the last point itself
        {{0, 32768}, 32704, 26384},        // between 255 and 256
        {{32768, 0}, 32704, 500},          // mirrored: 32768 - curve(64), then the range reversed
        {{32768, 0}, 0, 20000},            // mirrored end: point 256 again
    };
    for (auto c : cases) {
        entry(0, c.e);
        EXPECT_EQ(multictl_map_value(c.in, curve(), table(), r.slot, r.net), c.out) << c.in;
    }
    entry(0, {0, 32768, 1, 0});
    EXPECT_EQ(multictl_map_value(64, nullptr, table(), r.slot, r.net), 64);  // no curve
}

TEST_F(MultiCtl, TableWalkSharesLinksSkipsEmptySlotsAndBadCodes) {
    const int a = r.target(), b = r.target(), c = r.target(), d = r.target();
    entry(0, {0, 32768, 2, 0});       // link 0 (a), controller 1
    entry(1, {0, 16384, 3, 1});       // same destination: a, controller 2
    entry(2, {0, 32768, 1, 0});       // link 1 (b)
    entry(3, {0, 32768, 1, 0});       // link 2 (c, removed below): skipped
    entry(4, {0, 32768, -7, 0});      // link 3 (d): a code from a file below 1 is off
    entry(5, {0, 32768, 256, 1});     // d: above 255 is off
    entry(6, {0, 32768, 0, 1});       // d: code 0 is off
    entry(7, {0, 32768, 9, 0});       // link 4: no such link, the walk ends
    tembra_remove_module(c, r.net);
    sent();
    EXPECT_EQ(value_event(32768, 17), 1);
    EXPECT_EQ(sent(), (sent_t{{a, 1, 17, 32768}, {a, 2, 17, 16384}, {b, 0, 17, 32768}}));
    (void)d;
}

TEST_F(MultiCtl, ImmediateSendingAndSilence) {
    const int t = r.target();
    entry(0, {0, 32768, 1, 0});
    sent();
    EXPECT_EQ(value_event(10000, 33), 1);
    EXPECT_EQ(r.get(VALUE), 10000);
    EXPECT_EQ(sent(), (sent_t{{t, 0, 33, 10000}}));
    // A new gain re-sends the current value at once.
    EXPECT_EQ(r.event(TEMBRA_CMD_CTL, 0, 5, 16384, 0, GAIN), 1);
    EXPECT_EQ(sent(), (sent_t{{t, 0, 5, 20000}}));
    EXPECT_EQ(r.event(TEMBRA_CMD_CTL, 0, 0, 100, 0, RATE), 0);  // left to the network
    // Silenced: the network stores the value, nothing is sent.
    r.m()->render_state |= TEMBRA_RS_SILENCED;
    r.send(VALUE, 500);
    EXPECT_EQ(r.get(VALUE), 500);
    r.set(RESPONSE, 500);
    r.render(0, 1000);
    EXPECT_TRUE(sent().empty());
}

TEST_F(MultiCtl, SmootherSendsOncePerStepOnIntegerChanges) {
    const int t = r.target();
    entry(0, {0, 32768, 1, 0});
    r.set(RATE, 441);  // a step every 100 frames at 44100
    r.cmd(TEMBRA_CMD_SETUP_FINISHED);
    struct {
        int response, value;
        sent_t want;
    } cases[] = {
        {500, 1000, {{t, 0, 99, 250}, {t, 0, 199, 437}, {t, 0, 299, 578}}},  // k = 0.25
        {0, 32768, {}},                                                     // k = 0.000001: barely moves
    };
    for (auto c : cases) {
        r.set(RESPONSE, c.response);
        r.cmd(TEMBRA_CMD_CLEAN);
        EXPECT_EQ(value_event(c.value, 0), 1);
        EXPECT_TRUE(sent().empty());  // smoothing: nothing at once
        r.render(0, 300);
        EXPECT_EQ(sent(), c.want) << c.response;
    }
    // The "Value" bar follows the smoothed value, and returns to its end at once.
    r.set(RESPONSE, 500);
    r.set(VALUE, 0);
    r.cmd(TEMBRA_CMD_CLEAN);
    value_event(1000, 0);
    r.render(0, 300);
    EXPECT_EQ(r.m()->ctls[VALUE].normal_max, 578);
    r.set(RESPONSE, 1000);
    r.render(0, 10);
    EXPECT_EQ(r.m()->ctls[VALUE].normal_max, 32768);
}

TEST_F(MultiCtl, RateChangeMadeWhileSilencedIsNotSeen) {
    const int t = r.target();
    entry(0, {0, 32768, 1, 0});
    r.set(RATE, 441);
    r.cmd(TEMBRA_CMD_SETUP_FINISHED);
    r.set(RESPONSE, 500);
    auto frames = [&] {
        value_event(r.get(VALUE) ? 0 : 32768, 0);
        r.render(0, 200);
        std::vector<int> f;
        for (auto [to, ctl, offset, v] : sent()) f.push_back(offset);
        return f;
    };
    r.m()->render_state |= TEMBRA_RS_SILENCED;
    r.send(RATE, 882);  // stored by the network: 882 steps a second
    EXPECT_EQ(r.get(RATE), 882);
    r.m()->render_state &= uint8_t(~TEMBRA_RS_SILENCED);
    r.cmd(TEMBRA_CMD_CLEAN);
    EXPECT_EQ(frames(), (std::vector<int>{99, 199}));  // still the old interval
    r.send(RATE, 882);
    EXPECT_EQ(frames(), (std::vector<int>{49, 99, 149, 199}));
    (void)t;
}

TEST_F(MultiCtl, CurveTransferClampsAndCounts) {
    float w[5] = {-1.0f, NAN, 0.5f, 2.0f, 1.0f};
    tembra_event e{};
    e.command = TEMBRA_CMD_WRITE_CURVE;
    e.offset = 5;
    e.ptr = w;
    EXPECT_EQ(r.m()->handler(r.slot, &e, r.net), 5);
    const int want[] = {0, 0, 16384, 32768, 32768, 5 * 128};
    for (int i = 0; i < 6; i++) EXPECT_EQ(point(i), want[i]) << i;

    std::vector<float> back(257, -1.0f);
    e.command = TEMBRA_CMD_READ_CURVE;
    e.offset = 0;  // the whole curve
    e.ptr = back.data();
    EXPECT_EQ(r.m()->handler(r.slot, &e, r.net), 257);
    EXPECT_EQ(back[2], 0.5f);
    EXPECT_EQ(back[256], 1.0f);
    e.id = 1;  // MultiCtl has curve 0 only
    EXPECT_EQ(r.m()->handler(r.slot, &e, r.net), 0);
    e.id = 0;
    e.ptr = nullptr;
    EXPECT_EQ(r.m()->handler(r.slot, &e, r.net), 0);
}

TEST_F(MultiCtl, ShortChunksFromAFileAreGrown) {
    // A file may hold a table of one entry and a curve of a few points.
    tembra_remove_chunk(r.slot, 0, r.net);
    tembra_remove_chunk(r.slot, 1, r.net);
    tembra_new_chunk(r.slot, 0, 32, 0, 0, r.net);
    tembra_new_chunk(r.slot, 1, 6, 0, 0, r.net);
    entry(0, {0, 32768, 1, 0});
    set_point(1, 4000);
    r.cmd(TEMBRA_CMD_SETUP_FINISHED);
    uint32_t size = 0;
    tembra_get_chunk_info(r.slot, 0, r.net, &size, nullptr, nullptr);
    EXPECT_EQ(size, 512u);
    tembra_get_chunk_info(r.slot, 1, r.net, &size, nullptr, nullptr);
    EXPECT_EQ(size, 514u);
    EXPECT_EQ(point(1), 4000);  // what the file held is kept
    EXPECT_EQ(point(200), 0);
    const int t = r.target(), u = r.target();
    sent();
    value_event(128, 0);
    EXPECT_EQ(sent(), (sent_t{{t, 0, 0, 4000}}));  // the grown entries are off
    (void)u;
}

TEST_F(MultiCtl, EntryInsertAndRemove) {
    r.recording();  // a host engine
    for (int i = 0; i < 16; i++) entry(i, {i, 1000 + i, i + 1, 0});
    multictl_toggle_entry(r.slot, r.net, 15);  // "+" on the last entry: no room
    EXPECT_EQ(entry(15).code, 16);
    multictl_toggle_entry(r.slot, r.net, 3);  // "+": a copy after it, same destination
    EXPECT_EQ(entry(3).code, 4);
    EXPECT_EQ(entry(4).code, 4);
    EXPECT_EQ(entry(4).flags, 1);
    EXPECT_EQ(entry(5).code, 5);
    EXPECT_EQ(entry(15).code, 15);  // entry 15 was lost
    multictl_toggle_entry(r.slot, r.net, 4);  // "-": removed again
    EXPECT_EQ(entry(4).code, 5);
    EXPECT_EQ(entry(4).flags, 0);
    EXPECT_EQ(entry(15).code, 0);
    EXPECT_EQ(entry(15).max, 32768);
    entry(15, {7, 8, 9, 1});
    multictl_toggle_entry(r.slot, r.net, 15);  // "-" on the last entry resets it
    EXPECT_EQ(entry(15).min, 0);
    EXPECT_EQ(entry(15).max, 32768);
    EXPECT_EQ(entry(15).code, 0);
    EXPECT_EQ(entry(15).flags, 0);
}

TEST_F(MultiCtl, CurveEditing) {
    auto points = [&](int from, int to) {
        std::vector<int> v;
        for (int i = from; i <= to; i++) v.push_back(point(i));
        return v;
    };
    // Set: either order of the ends, once or with a period.
    multictl_curve_set(r.slot, r.net, 10, 5, 777, 0);
    for (int i = 0; i <= 256; i++) EXPECT_EQ(point(i), i >= 5 && i <= 10 ? 777 : i * 128) << i;
    multictl_curve_reset(r.slot, r.net);
    multictl_curve_set(r.slot, r.net, 10, 5, 777, 20);
    for (int i = 0; i <= 256; i++) EXPECT_EQ(point(i), (i % 20 >= 5 && i % 20 <= 10) ? 777 : i * 128) << i;
    multictl_curve_set(r.slot, r.net, -1, 5, 1, 0);
    EXPECT_EQ(point(5), 777);  // a negative end changes nothing

    // A pen stroke fills a straight line, either direction, up to the new point.
    multictl_curve_reset(r.slot, r.net);
    multictl_curve_line(r.slot, r.net, 10, 0, 14, 4000);
    EXPECT_EQ(points(9, 14), (std::vector<int>{9 * 128, 0, 1000, 2000, 3000, 14 * 128}));
    multictl_curve_line(r.slot, r.net, 14, 4000, 10, 0);
    EXPECT_EQ(points(9, 14), (std::vector<int>{9 * 128, 0, 1000, 2000, 3000, 14 * 128}));
    multictl_curve_line(r.slot, r.net, 300, 0, 250, 32768);  // points past the end are skipped
    EXPECT_EQ(point(250), 32768);
    EXPECT_EQ(point(256), 28835);

    // Smooth: two three-point passes; the ends stay.
    for (int i = 0; i <= 256; i++) set_point(i, 0);
    set_point(100, 30000);
    set_point(256, 9);
    multictl_curve_smooth(r.slot, r.net);
    EXPECT_EQ(points(97, 103), (std::vector<int>{0, 3333, 6666, 10000, 6666, 3333, 0}));
    EXPECT_EQ(point(256), 9);
    EXPECT_EQ(point(255), 4);
}

TEST_F(MultiCtl, CurveFiles) {
    const std::string dir = testsupport::make_temp_dir("multictl");
    // Load: a short file changes only its points; values are kept to the range.
    const uint8_t ten[10] = {0x10, 0x00, 0x20, 0x00, 0xFF, 0xFF, 0x00, 0x80, 0x01, 0x80};
    ASSERT_TRUE(testsupport::write_file(dir + "/short.raw", ten, sizeof ten));
    EXPECT_EQ(multictl_curve_load(r.slot, r.net, (dir + "/short.raw").c_str()), 0);
    const int want[] = {16, 32, 32768, 32768, 32768, 5 * 128, 6 * 128};
    for (int i = 0; i < 7; i++) EXPECT_EQ(point(i), want[i]) << i;
    EXPECT_EQ(multictl_curve_load(r.slot, r.net, (dir + "/missing.raw").c_str()), -1);

    // Save: 257 little-endian points, no header.
    ASSERT_EQ(multictl_curve_save(r.slot, r.net, (dir + "/curve.raw").c_str()), 0);
    const std::vector<uint8_t> f = testsupport::read_file(dir + "/curve.raw");
    ASSERT_EQ(f.size(), 514u);
    EXPECT_EQ(f[0] | f[1] << 8, 16);
    EXPECT_EQ(f[4] | f[5] << 8, 32768);
    EXPECT_EQ(f[512] | f[513] << 8, 32768);
    EXPECT_EQ(f[200] | f[201] << 8, 100 * 128);
}

}  // namespace
