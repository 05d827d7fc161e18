#include <gtest/gtest.h>

#include "engine/runtime/trealtime.h"
#include "fxrig.h"
#include "support/realtime_expect.h"
#include "support/testsupport.h"
#include "synth/modules/effects/tembra_effects.h"

namespace {

enum { VOLUME, LENGTH, CHANNELS, REPEAT, MODE, UNIT, MAX_SIZE, ON_NOTE };
enum { U_LINE128, U_LINE, U_LINE2, U_LINE3, U_TICK, U_MS, U_HZ };
enum { M_NORMAL, M_PINGPONG };

// Renders `in` on both channels in block-sized spans; returns channel 0.
std::vector<int16_t> run(fx::rig& r, const std::vector<int16_t>& in) {
    std::vector<int16_t> got;
    for (size_t at = 0; at < in.size(); at += size_t(r.block())) {
        const int n = int(std::min(in.size() - at, size_t(r.block())));
        r.input_both(std::vector<int16_t>(in.begin() + long(at), in.begin() + long(at) + n));
        EXPECT_EQ(r.render(0, n), 1);
        std::vector<int16_t> o = r.out(0, 0, n);
        got.insert(got.end(), o.begin(), o.end());
    }
    return got;
}

std::vector<int16_t> ramp(int n, int from = 1) {
    std::vector<int16_t> v;
    for (int i = 0; i < n; i++) v.push_back(int16_t(from + i));
    return v;
}

// Unit, Length and Max buffer size, applied as the controller pane would.
void shape(fx::rig& r, int unit, int length, int max_sec = 4) {
    r.send(UNIT, unit);
    r.set(LENGTH, length);
    r.send(MAX_SIZE, max_sec);
}

// The loop length, seen from outside: with ping-pong and one repeat the
// recording passes the input through and the first frame of the backward
// repeat is the fragment's last sample, so the output first leaves a
// rising ramp at frame L.
TEST(Loop, LengthByUnit) {
    struct len_case {
        const char* what;
        int unit, length, bpm, speed, max_sec;
        uint32_t base;
        int frames;
    };
    const len_case cases[] = {
        {"two lines of line/128", U_LINE128, 256, 125, 6, 4, fx::k_new, 10584},
        {"line", U_LINE, 1, 125, 6, 4, fx::k_new, 5292},
        {"line/2", U_LINE2, 1, 125, 6, 4, fx::k_new, 2646},
        {"line/3", U_LINE3, 1, 125, 6, 4, fx::k_new, 1764},
        {"tick", U_TICK, 3, 125, 6, 4, fx::k_new, 2646},
        {"ms 0 is one frame", U_MS, 0, 125, 6, 4, fx::k_new, 1},
        {"ms", U_MS, 100, 125, 6, 4, fx::k_new, 4410},
        {"Hz 0 is a second", U_HZ, 0, 125, 6, 4, fx::k_new, 44100},
        {"Hz", U_HZ, 10, 125, 6, 4, fx::k_new, 4410},
        {"Max buffer size 1 s", U_MS, 2000, 125, 6, 1, fx::k_new, 44100},
        {"slow line/128", U_LINE128, 256, 60, 6, 4, fx::k_new, 22050},
        {"slow line/128, old project: a third of a second", U_LINE128, 256, 60, 6, 4, 0x0200FFFF, 14700},
        {"line product past 2^31 reads negative: one frame", U_LINE, 8192, 60, 255, 4, fx::k_new, 1},
    };
    for (const len_case& k : cases) {
        SCOPED_TRACE(k.what);
        fx::rig r(tembra_loop, 44100, k.base);
        r.tempo(k.bpm, k.speed);
        r.send(MODE, M_PINGPONG);
        r.send(REPEAT, 1);
        shape(r, k.unit, k.length, k.max_sec);
        const std::vector<int16_t> in = ramp(2 * k.frames + 2);
        const std::vector<int16_t> out = run(r, in);
        size_t j = 0;
        while (j < in.size() && out[j] == in[j]) j++;
        EXPECT_EQ(int(j), k.frames);
    }
}

// A loop longer than the buffers made at set-up (a second) asked for on a
// sound thread: the worker grows them, and once the render has taken them
// the loop has its full length; the render itself allocates nothing.
TEST(Loop, LongerBuffersComeFromTheWorkerOnASoundThread) {
    fx::rig r(tembra_loop);
    r.send(MODE, M_PINGPONG);
    r.send(REPEAT, 1);
    shape(r, U_MS, 3000);
    const int frames = 3 * 44100;
    const std::vector<int16_t> in = ramp(frames + r.block());
    trealtime_reset_counts();
    int got = 0;
    // Played again until the worker, in its own time, has grown them.
    testsupport::wait_until([&] {
        r.cmd(TEMBRA_CMD_CLEAN);
        got = 0;
        for (int at = 0; at < int(in.size()) && got == 0; at += r.block()) {
            r.input_both(std::vector<int16_t>(in.begin() + at, in.begin() + at + r.block()));
            trealtime_mark(true);
            r.render();
            trealtime_mark(false);
            for (int i = 0; i < r.block() && got == 0; i++)
                if (r.m()->out[0][i] != in[size_t(at + i)]) got = at + i;
        }
        return got == frames;
    });
    EXPECT_EQ(got, frames);
    testsupport::expect_realtime_clean(trealtime_get_counts());
}

TEST(Loop, LengthRangeFollowsTheUnitInNewProjects) {
    fx::rig r(tembra_loop);
    EXPECT_EQ(r.m()->ctls[LENGTH].max, 256);
    r.send(UNIT, U_MS);
    EXPECT_EQ(r.m()->ctls[LENGTH].max, 8192);
    fx::rig old(tembra_loop, 44100, 0x0200FFFF);
    old.send(UNIT, U_MS);
    EXPECT_EQ(old.m()->ctls[LENGTH].max, 256);
}

TEST(Loop, RepeatZeroPassesThrough) {
    fx::rig r(tembra_loop);
    shape(r, U_MS, 10);
    std::vector<int16_t> in;
    for (int i = 0; i < 3000; i++) in.push_back(int16_t((i * 7919) % 8001 - 4000));
    EXPECT_EQ(run(r, in), in);
}

// Repeat 1, normal mode, a 100-frame loop with 44-frame crossfades: the
// repeat fades in from the fragment's last sample, the next recording
// fades in from the last sample played.
TEST(Loop, NormalRepeatWithCrossfades) {
    fx::rig r(tembra_loop);
    r.send(REPEAT, 1);
    shape(r, U_HZ, 441);
    std::vector<int16_t> in;
    for (int i = 0; i < 300; i++) in.push_back(int16_t((i * 37) % 2001 - 1000));
    const std::vector<int16_t> out = run(r, in);
    const int X = 44;
    auto mix = [&](int x, int last, int p) {
        const int w = p * 256 / X;
        return int16_t(x * w / 256 + last * (256 - w) / 256);
    };
    for (int p = 0; p < 100; p++) {
        SCOPED_TRACE(p);
        EXPECT_EQ(out[size_t(p)], in[size_t(p)]);
        EXPECT_EQ(out[size_t(100 + p)], p < X ? mix(in[size_t(p)], in[99], p) : in[size_t(p)]);
        EXPECT_EQ(out[size_t(200 + p)], p < X ? mix(in[size_t(200 + p)], in[99], p) : in[size_t(200 + p)]);
    }
}

// Ping-pong: recording forwards, then backwards, forwards ...; the next
// recording fades in from the sample the last repeat ended on.
TEST(Loop, PingPongOrder) {
    auto fade = [](int x, int last, int p) {  // X = 5 for a 10-frame loop
        const int w = p * 256 / 5;
        return int16_t(x * w / 256 + last * (256 - w) / 256);
    };
    for (int repeat : {1, 2}) {
        SCOPED_TRACE(repeat);
        fx::rig r(tembra_loop);
        r.send(MODE, M_PINGPONG);
        r.send(REPEAT, repeat);
        shape(r, U_HZ, 4410);
        const std::vector<int16_t> in = ramp(10 * (repeat + 2));
        const std::vector<int16_t> out = run(r, in);
        std::vector<int16_t> want = ramp(10);
        for (int k = 1; k <= repeat; k++)
            for (int p = 0; p < 10; p++) want.push_back(int16_t(k & 1 ? 10 - p : 1 + p));
        const int last = repeat & 1 ? 1 : 10;  // ended backwards on B[0], forwards on B[9]
        const int base = 10 * (repeat + 1);
        for (int p = 0; p < 10; p++) want.push_back(p < 5 ? fade(base + p + 1, last, p) : int16_t(base + p + 1));
        EXPECT_EQ(out, want);
    }
}

// A one-frame loop has no crossfade (and no division by its length 0).
TEST(Loop, OneFrameLoop) {
    fx::rig r(tembra_loop);
    r.send(REPEAT, 1);
    shape(r, U_MS, 0);
    EXPECT_EQ(run(r, ramp(8)), (std::vector<int16_t>{1, 1, 3, 3, 5, 5, 7, 7}));
}

// Repeat 128 plays the first fragment for ever; a note re-records from its
// frame ("restart") or replays from the start ("restart current
// iteration"); a Repeat change re-records.
TEST(Loop, EndlessUntilNoteOrRepeatChange) {
    fx::rig r(tembra_loop);
    r.send(MODE, M_PINGPONG);
    r.send(REPEAT, 128);
    shape(r, U_HZ, 4410);
    std::vector<int16_t> out = run(r, ramp(1010));
    for (int k = 1; k < 101; k++)
        for (int p = 0; p < 10; p++) ASSERT_EQ(out[size_t(10 * k + p)], k & 1 ? 10 - p : 1 + p) << k;

    tembra_event note{};
    note.command = TEMBRA_CMD_NOTE_ON;
    tembra_handle_event(r.slot, &note, r.net);
    out = run(r, ramp(20, 500));
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 10), ramp(10, 500));
    EXPECT_EQ(std::vector<int16_t>(out.begin() + 10, out.end()), (std::vector<int16_t>{509, 508, 507, 506, 505, 504, 503, 502, 501, 500}));

    r.send(ON_NOTE, 1);
    run(r, ramp(5, 700));  // five frames into a forward repeat
    tembra_handle_event(r.slot, &note, r.net);
    out = run(r, ramp(10, 700));
    EXPECT_EQ(out, ramp(10, 500));

    r.send(REPEAT, 128);
    EXPECT_EQ(run(r, ramp(10, 900)), ramp(10, 900));
}

TEST(Loop, VolumeChannelsAndSilence) {
    fx::rig r(tembra_loop);
    r.silence();
    EXPECT_EQ(r.render(), 0);

    r.set(VOLUME, 128);
    r.input_both({1000, -1000, 3});
    EXPECT_EQ(r.render(0, 3), 1);
    EXPECT_EQ(r.out(1, 0, 3), (std::vector<int16_t>{500, -500, 1}));
    r.set(VOLUME, 0);
    EXPECT_EQ(r.render(0, 3), 2);
    EXPECT_EQ(r.out(0, 0, 3), fx::constant(3, 0));
    r.set(VOLUME, 256);
    r.silence();
    EXPECT_EQ(r.render(), 1) << "after sound it keeps going";

    r.send(CHANNELS, 0);
    r.input_both({5});
    r.render(0, 1);
    EXPECT_EQ(r.m()->out_channels, 1);
    r.cmd(TEMBRA_CMD_CLEAN);
    r.silence();
    EXPECT_EQ(r.render(), 0);
}

}  // namespace
