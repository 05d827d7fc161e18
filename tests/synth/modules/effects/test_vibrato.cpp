/*
 * Checks the vibrato effect against model(), a separate integer version of its swept delay line.
 * The main test feeds one long input to the rig block by block and compares the joined output with
 * a single model run, so phase and write position must carry over between blocks. The other tests
 * look at results of render() for silence, at tempo-based periods, at the phase shown through
 * normal_max of SET_PHASE, and at the FREQ maximum of each unit.
 */
#include <gtest/gtest.h>

#include "fxrig.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/net/tembra_tables.h"

namespace {

enum { VOLUME, AMPLITUDE, FREQ, CHANNELS, SET_PHASE, UNIT, EXPONENTIAL };
enum { U_HZ64, U_MS, U_HZ, U_TICK, U_LINE, U_LINE2, U_LINE3 };

// The output of the documented per-frame formulas for input `in` (both
// channels alike), phase from 0, write position from 0.
std::vector<int16_t> model(const std::vector<int16_t>& in, int rate, int amp, bool expo, int volume, uint32_t delta) {
    // The phase is read as a 9-bit table index above a 14-bit fraction above 3 spare bits, so one
    // cycle is 2^26. The 32-bit phase overflows after exactly 64 cycles, which leaves the index
    // and fraction right.
    const auto* t = static_cast<const uint16_t*>(tembra_get_sine_table(2, 0, 9, 16384));
    // The line holds 1/25 second: 1764 frames at 44100 Hz.
    const int32_t L = rate / 25;
    // Sweep depth in frames. Amplitude 16 gives 1764 * 16 / 256 = 110, then 109 after the
    // decrement; in exponential mode 1764 * 256 / 65536 = 6, then 5. At full depth the decrement
    // gives 1763, one less than the line length.
    int32_t d = expo ? L * amp * amp / 65536 : L * amp / 256;
    if (expo && d == 0 && amp > 0)
        d = 1;
    else if (d > 1)
        d--;
    std::vector<int16_t> line(size_t(L), 0), out;
    uint32_t phase = 0;
    for (size_t k = 0; k < in.size(); k++) {
        const int32_t p = int32_t(k % size_t(L));
        line[size_t(p)] = in[k];
        uint32_t i = (phase >> 17) & 511, f = (phase >> 3) & 16383;
        int32_t w = int32_t((t[i] * (16383 - f) + t[(i + 1) & 511] * f) >> 14);
        // Read position with 14 fractional bits, behind the write position by the swept delay.
        // Adding the length once is enough only while d * w is at most L * 16384.
        int32_t q = p * 16384 - d * w;
        if (q < 0) q += L * 16384;
        int32_t j = q >> 14, g = q & 16383;
        // The weights add up to 16383, not 16384, so even an undelayed sample comes out slightly
        // smaller.
        int32_t y = (line[size_t(j)] * (16383 - g) + line[size_t((j + 1) % L)] * g) / 16384;
        out.push_back(int16_t(y * volume / 256));
        phase += delta;
    }
    return out;
}

TEST(Vibrato, OutputFollowsTheSweptDelay) {
    struct vib_case {
        const char* what;
        int rate, amp, expo, volume, unit, freq;
        uint32_t delta;
    };
    // The delta is the frequency in Hz times 2^26 / rate. U_HZ64 counts in 1/64 Hz, so 256 means 4
    // Hz and the shift is 20 instead of 26; U_MS gives a period, so 10 means 100 Hz.
    const vib_case cases[] = {
        {"defaults", 44100, 16, 0, 256, U_HZ64, 256, uint32_t((256u << 20) / 44100)},
        {"full depth, Hz 1", 44100, 256, 0, 256, U_HZ, 1, 1521},
        {"Hz 50 at 48000", 48000, 128, 0, 200, U_HZ, 50, uint32_t((50ull << 26) / 48000)},
        {"exponential 16", 44100, 16, 1, 256, U_MS, 10, uint32_t((1000ull << 26) / (44100 * 10))},
        {"exponential 1 is one frame", 44100, 1, 1, 256, U_HZ, 20, uint32_t((20ull << 26) / 44100)},
        {"amplitude 0", 44100, 0, 0, 256, U_HZ64, 256, uint32_t((256u << 20) / 44100)},
    };
    std::vector<int16_t> in(4000);
    for (size_t i = 0; i < in.size(); i++) in[i] = int16_t((int(i) * 37) % 8001 - 4000);
    for (const vib_case& k : cases) {
        SCOPED_TRACE(k.what);
        fx::rig r(tembra_vibrato, k.rate);
        r.set(AMPLITUDE, k.amp);
        r.set(EXPONENTIAL, k.expo);
        r.set(VOLUME, k.volume);
        // The unit goes in before FREQ, since it also sets the maximum of FREQ (see
        // FreqRangeFollowsTheUnit).
        r.send(UNIT, k.unit);
        r.set(FREQ, k.freq);
        const std::vector<int16_t> want = model(in, k.rate, k.amp, k.expo, k.volume, k.delta);
        std::vector<int16_t> got;
        for (size_t at = 0; at < in.size(); at += size_t(r.block())) {
            std::vector<int16_t> part(in.begin() + long(at), in.begin() + long(std::min(in.size(), at + size_t(r.block()))));
            r.input_both(part);
            ASSERT_EQ(r.render(0, int(part.size())), 1);
            std::vector<int16_t> o = r.out(1, 0, int(part.size()));
            got.insert(got.end(), o.begin(), o.end());
        }
        EXPECT_EQ(got, want);
    }
}

TEST(Vibrato, AmplitudeZeroLosesOneStep) {
    fx::rig r(tembra_vibrato);
    r.set(AMPLITUDE, 0);
    // With no delay 4096 * 16383 / 16384 = 4095.75, and truncation towards zero gives 4095, or
    // -4095 for the negative sample.
    fx::expect_io(r, {{4096, 4095}, {-4096, -4095}, {100, 99}});
}

TEST(Vibrato, VolumeZeroWritesZerosAndSaysSilence) {
    fx::rig r(tembra_vibrato);
    r.set(VOLUME, 0);
    r.input_both(fx::constant(100, 3000));
    r.mark();
    EXPECT_EQ(r.render(0, 100), 2);
    EXPECT_EQ(r.out(0, 0, 100), fx::constant(100, 0));
}

// Tempo units: a period of F ticks or F / (unit - 3) lines; no tempo and
// a zero speed must not divide by zero.
TEST(Vibrato, TempoUnitsAndMissingTempo) {
    for (int unit : {U_TICK, U_LINE, U_LINE3}) {
        fx::rig r(tembra_vibrato);
        r.send(UNIT, unit);
        r.set(FREQ, 1);
        r.input_both(fx::constant(10, 100));
        EXPECT_EQ(r.render(0, 10), 1);  // no tempo yet
        r.tempo(125, 0);
        EXPECT_EQ(r.render(0, 10), 1);
    }
    // One tick (1764 frames at 125 BPM) is one cycle: after half a tick the
    // shown phase is 128.
    fx::rig r(tembra_vibrato);
    r.tempo(125, 6);
    r.send(UNIT, U_TICK);
    r.set(FREQ, 1);
    r.silence();
    for (int done = 0; done < 882;) {
        int n = std::min(r.block(), 882 - done);
        r.render(0, n);
        done += n;
    }
    // The divisor is 225792, that is 882 * 256, so delta is 76087. After 882 frames the phase is
    // 67108734, just under 2^26, and the shown value is 255.
    const uint32_t delta = uint32_t((1ull << 34) / (44100ull * 60 * 256 / 125 / 24));
    EXPECT_EQ(r.m()->ctls[SET_PHASE].normal_max, int32_t(((882 * delta) >> 18) & 255));
}

TEST(Vibrato, NoteResetsPhaseAndSilentTailEnds) {
    fx::rig r(tembra_vibrato);
    r.set(SET_PHASE, 64);
    tembra_event e{};
    e.command = TEMBRA_CMD_NOTE_ON;
    tembra_handle_event(r.slot, &e, r.net);
    r.input_both({100});
    r.render(0, 1);
    // A quarter cycle: table index 128, shown as 64 (the phase display is
    // in 1/256 cycle) moved on by one frame.
    const uint32_t delta = uint32_t((256u << 20) / 44100);
    EXPECT_EQ(r.m()->ctls[SET_PHASE].normal_max, int32_t((((128u << 17) + delta) >> 18) & 255));

    // Silence: a tail of 1764 frames (18 spans of 100), then 0 while the
    // phase and its display keep moving.
    r.silence();
    int written = 0;
    while (r.render(0, 100) == 1) written += 100;
    EXPECT_EQ(written, 1800);
    const int32_t before = r.m()->ctls[SET_PHASE].normal_max;
    // These 2000 frames move the display by about 46 of its 256 steps, so it cannot come back
    // round to the old value.
    for (int i = 0; i < 20; i++) EXPECT_EQ(r.render(0, 100), 0);
    EXPECT_NE(r.m()->ctls[SET_PHASE].normal_max, before);
}

TEST(Vibrato, FreqRangeFollowsTheUnit) {
    for (auto [unit, max] : {std::pair{U_HZ64, 2048}, {U_MS, 4000}, {U_HZ, 16384}, {U_LINE, 2048}}) {
        fx::rig r(tembra_vibrato);
        r.send(UNIT, unit);
        EXPECT_EQ(r.m()->ctls[FREQ].max, max);
        fx::rig old(tembra_vibrato, 44100, 0x01090201);
        old.send(UNIT, unit);
        EXPECT_EQ(old.m()->ctls[FREQ].max, 2048);
    }
}

}  // namespace
