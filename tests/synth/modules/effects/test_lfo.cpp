/*
 * Checks the LFO module's output sample by sample against values calculated in the tests. The
 * phase is a 32.32 fixed-point number whose high word counts 1024 units per cycle, and the Set
 * phase controller's normal_max shows it as 0 to 255. wave_at reads a waveform at a chosen phase,
 * while shown_phase_after measures speed by muting the module and reading that display. In the
 * waveform values 4096 stands for unity, both as generator output and as the factor applied to the
 * input. Several tests repeat a case with an older base version, where other rules apply.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/runtime/tstring.h"
#include "fxrig.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/net/tembra_tables.h"

namespace {

// Positions in the module's controller array, so the order must match the module's.
enum {
    VOLUME, TYPE, AMPLITUDE, FREQ, WAVEFORM, SET_PHASE, CHANNELS, UNIT, DUTY, GENERATOR, FREQ_SCALE, SMOOTH, QUALITY
};
enum { W_SIN, W_SQUARE, W_SIN2, W_SAW, W_SAW2, W_RANDOM, W_TRIANGLE, W_RANDOM_INTERP };
// Project version under which the right channel of square and saw is the left one half a cycle
// later; newer projects mirror the waveform instead.
constexpr uint32_t k_old = 0x02010000;

// The phase (high word h, an even value) through the Set phase event.
void set_phase(fx::rig& r, int h) { r.send(SET_PHASE, (h / 2) * 64); }

// The waveform value at phase h of a generator LFO with a slow rate.
int16_t wave_at(int wave, int h, std::vector<std::pair<int, int32_t>> ctls = {}, int channel = 0,
                uint32_t base = fx::k_new) {
    fx::rig r(tembra_lfo, 44100, base);
    r.set(GENERATOR, 1);
    r.set(FREQ, 1);
    r.set(WAVEFORM, wave);
    // Applied after the defaults above, so a case can override them.
    for (auto [c, v] : ctls) r.set(c, v);
    // The phase comes last and one frame is rendered, so that frame shows the waveform at h
    // itself, before the slow rate has moved it.
    set_phase(r, h);
    r.silence();
    EXPECT_EQ(r.render(0, 1), 1);
    return r.out(channel, 0, 1)[0];
}

// Raised cosine of the table qualities: w = (16777216 - A T) / 256 * 4096 / 65536.
int32_t table_sine(int32_t a, int32_t t) { return (16777216 - a * t) / 256 * 4096 / 65536; }

// One call of wave_at with its result. h should be even, because set_phase halves it and would
// drop the lowest bit.
struct wave_case {
    const char* what;
    int wave, h;
    std::vector<std::pair<int, int32_t>> ctls;
    int channel;
    uint32_t base;
    int expected;
};

TEST(Lfo, WaveformValuesAtChosenPhases) {
    const auto* sine = static_cast<const uint16_t*>(tembra_get_sine_table(2, 0, 9, 65535));
    ASSERT_NE(sine, nullptr);
    // Expected values follow from h. The saw is h * 4, so 128 gives 512, its mirror gives 4096 -
    // 512 = 3584, and the old half-cycle shift gives (128 + 512) * 4 = 2560. Duty counts in 256ths
    // of a cycle: 64 keeps the square low for 256 units, so h = 256 is the first high one.
    // Amplitude 64 lifts the low level to 4096 * 192 / 256 = 3072.
    const wave_case cases[] = {
        // sine: lowest at phase 0, unity at half a cycle (table index (h + o + 512) / 2)
        {"sin2 at 0", W_SIN2, 0, {}, 0, fx::k_new, table_sine(256, sine[128])},
        {"sin2 at a quarter", W_SIN2, 256, {}, 0, fx::k_new, table_sine(256, sine[256])},
        {"sin2 at half", W_SIN2, 512, {}, 0, fx::k_new, table_sine(256, sine[384])},
        {"amplitude 0 passes", W_SIN, 0, {{AMPLITUDE, 0}}, 0, fx::k_new, 4096},
        {"amplitude 128 at 0", W_SIN, 0, {{AMPLITUDE, 128}}, 0, fx::k_new, table_sine(128, sine[128])},
        {"sin2 right: opposite phase", W_SIN2, 0, {{TYPE, 1}}, 1, fx::k_new, table_sine(256, sine[384])},
        {"sin right: a quarter ahead", W_SIN, 0, {{TYPE, 1}}, 1, fx::k_new, table_sine(256, sine[256])},
        {"sin middle at 0", W_SIN, 0, {{QUALITY, 2}}, 0, fx::k_new, table_sine(256, sine[128])},
        {"sin high at half", W_SIN, 512, {{QUALITY, 3}}, 0, fx::k_new, 4096},
        {"sin high at 0", W_SIN, 0, {{QUALITY, 3}}, 0, fx::k_new, 0},
        // square: smoothing starts each cycle from the high level
        {"square at 0, smoothed", W_SQUARE, 0, {}, 0, fx::k_new, 4096},
        {"square at 0, hard", W_SQUARE, 0, {{SMOOTH, 0}}, 0, fx::k_new, 0},
        {"square at a quarter", W_SQUARE, 256, {}, 0, fx::k_new, 0},
        {"square at half, hard", W_SQUARE, 512, {{SMOOTH, 0}}, 0, fx::k_new, 4096},
        {"square volume 128", W_SQUARE, 768, {{VOLUME, 128}}, 0, fx::k_new, 2048},
        {"square amplitude 64", W_SQUARE, 256, {{AMPLITUDE, 64}}, 0, fx::k_new, 16 * 192},
        {"square duty 64", W_SQUARE, 256, {{DUTY, 64}, {SMOOTH, 0}}, 0, fx::k_new, 4096},
        {"square duty 64 right", W_SQUARE, 256, {{DUTY, 64}, {SMOOTH, 0}, {TYPE, 1}}, 1, fx::k_new, 0},
        {"square duty 64 right, old", W_SQUARE, 256, {{DUTY, 64}, {SMOOTH, 0}, {TYPE, 1}}, 1, k_old, 4096},
        {"square duty 0 counts as 1", W_SQUARE, 0, {{DUTY, 0}, {SMOOTH, 0}}, 0, fx::k_new, 0},
        // saw: rises from 0 to 4096 over the cycle; smoothing rounds the jump
        {"saw at 0, smoothed", W_SAW, 0, {}, 0, fx::k_new, 4096},
        {"saw at 0, hard", W_SAW, 0, {{SMOOTH, 0}}, 0, fx::k_new, 0},
        {"saw at an eighth", W_SAW, 128, {}, 0, fx::k_new, 512},
        {"saw right is saw2", W_SAW, 128, {{TYPE, 1}}, 1, fx::k_new, 3584},
        {"saw right, old: half a cycle", W_SAW, 128, {{TYPE, 1}}, 1, k_old, 2560},
        {"saw2 at a quarter", W_SAW2, 256, {}, 0, fx::k_new, 3072},
        {"saw2 amplitude 128", W_SAW2, 256, {{AMPLITUDE, 128}}, 0, fx::k_new, (32768 - 128 * 8192 / 256) / 8},
        // triangle: 4096 at 0, lowest at half
        {"triangle at 0", W_TRIANGLE, 0, {}, 0, fx::k_new, 4096},
        {"triangle at a quarter", W_TRIANGLE, 256, {}, 0, fx::k_new, 2048},
        {"triangle at half", W_TRIANGLE, 512, {}, 0, fx::k_new, 0},
        {"triangle right", W_TRIANGLE, 0, {{TYPE, 1}}, 1, fx::k_new, 0},
        // random: no draw within the first cycle
        {"random first cycle", W_RANDOM, 0, {}, 0, fx::k_new, 0},
        {"random first cycle right", W_RANDOM, 0, {{TYPE, 1}}, 1, fx::k_new, 4095},
        {"random amplitude 0", W_RANDOM, 0, {{AMPLITUDE, 0}}, 0, fx::k_new, 4096},
    };
    for (const wave_case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(wave_at(k.wave, k.h, k.ctls, k.channel, k.base), k.expected);
    }
}

// A whole block against the documented formulas, phase by phase.
TEST(Lfo, SineQualitiesOverABlock) {
    const auto* sine = static_cast<const uint16_t*>(tembra_get_sine_table(2, 0, 9, 65535));
    for (int quality : {1, 2, 3}) {
        SCOPED_TRACE(quality);
        fx::rig r(tembra_lfo);
        r.set(GENERATOR, 1);
        r.send(UNIT, 2);  // Hz
        r.set(FREQ, 100);
        r.set(AMPLITUDE, 200);
        r.set(QUALITY, quality);
        r.set(VOLUME, 300);
        r.silence();
        ASSERT_EQ(r.render(), 1);
        // 100 Hz times 1024 units in 32.32 fixed point, about 2.32 units a frame. The division
        // truncates, and the loop adds up the same truncated step, so the phases agree to the last
        // bit.
        const uint64_t inc = (uint64_t(100 * 1024) << 32) / 44100;
        const std::vector<int16_t> got = r.out(0);
        uint64_t phase = 0;
        for (int i = 0; i < r.block(); i++, phase += inc) {
            uint32_t h = uint32_t(phase >> 32), l = uint32_t(phase);
            int32_t w;
            if (quality == 3) {
                // A cycle is 1024 * 65536 = 67108864 steps here, and the shift by 256 puts the
                // minimum at phase 0: sin is -1 there, so w = 4096 * (1 - 400 / 512) = 896. The
                // comparison is exact, so this stays in float; double precision could round
                // differently.
                float x = float(((h - 256) & 1023) * 65536 + (l >> 16));
                float s = std::sin(x * float(2.0 * std::numbers::pi / 67108864.0));
                w = int32_t(4096.0f * (1.0f + (s - 1.0f) * 200.0f / 512.0f));
            } else {
                uint32_t q = h + 256;
                // A table entry covers two phase units. Phase 0 reads index 128, the top of the
                // table and therefore the lowest output.
                int32_t t = sine[(q >> 1) & 511];
                if (quality == 2) {
                    // 15-bit position between two entries: the odd phase unit supplies the upper
                    // half step and the fraction of the phase the lower 14 bits. With q odd and l
                    // = 0 it is 16384, exactly midway. The weighted sum below peaks at 32768 *
                    // 65535, which still fits in int32_t.
                    int32_t f = int32_t((l >> 18) | ((q & 1) << 14));
                    t = (f * sine[((q >> 1) + 1) & 511] + (32768 - f) * t) / 32768;
                }
                w = table_sine(200, t);
            }
            // Volume 256 is unity, so 300 amplifies: w = 4096 becomes 4800.
            ASSERT_EQ(got[size_t(i)], int16_t(300 * w / 256)) << "frame " << i;
        }
    }
}

// The phase shown on Set phase after rendering `frames` frames (Volume 0:
// the phase only advances).
int shown_phase_after(fx::rig& r, int frames) {
    // A muted render returns 0 yet still advances the phase. Volume stays at 0 afterwards, so a
    // caller that wants sound must set it again.
    r.set(VOLUME, 0);
    r.silence();
    for (int done = 0; done < frames;) {
        int n = std::min(r.block(), frames - done);
        EXPECT_EQ(r.render(0, n), 0);
        done += n;
    }
    return r.m()->ctls[SET_PHASE].normal_max;
}

TEST(Lfo, IncrementPerUnit) {
    struct inc_case {
        const char* what;
        std::vector<std::pair<int, int32_t>> ctls;
        int frames;
        int shown;
    };
    // Truncated increments can end just short of a round value: 11025 frames at one cycle a second
    // reach 255.99 units, shown as 63 and not 64. The cap case asks for 32768 Hz, 760 units a
    // frame; it is held at 512 units, shown as 128, while random keeps its 760 and shows 190.
    const inc_case cases[] = {
        // (h >> 2) & 255 of frames x increment
        {"Hz/64 Freq 64: one cycle a second", {{UNIT, 0}, {FREQ, 64}}, 11025, 255 & ((11025 * ((1024ull << 32) / 44100) >> 32) >> 2)},
        {"Hz/64 Freq 256: four cycles", {{UNIT, 0}, {FREQ, 256}}, 2756, 255 & ((2756 * ((4096ull << 32) / 44100) >> 32) >> 2)},
        {"Hz capped at half a cycle", {{UNIT, 2}, {FREQ, 16384}, {FREQ_SCALE, 200}}, 1, 128},
        {"Hz not capped for random", {{UNIT, 2}, {FREQ, 16384}, {FREQ_SCALE, 200}, {WAVEFORM, W_RANDOM}}, 1,
         int((((16384ull * 1024) << 32) / 44100 * 2 >> 32) >> 2) & 255},
        {"ms: 1000 ms per cycle", {{UNIT, 1}, {FREQ, 1000}}, 11025, 255 & ((11025 * ((1024000ull << 32) / (44100ull * 1000)) >> 32) >> 2)},
        {"scale 50 %", {{UNIT, 2}, {FREQ, 10}, {FREQ_SCALE, 50}}, 4410, 255 & ((4410 * (((10240ull << 32) / 44100) / 2) >> 32) >> 2)},
    };
    for (const inc_case& k : cases) {
        SCOPED_TRACE(k.what);
        fx::rig r(tembra_lfo);
        // Order counts: UNIT stands first in a list, because sending it changes the range of Freq
        // and can cut a value already stored.
        for (auto [c, v] : k.ctls) {
            if (c == UNIT)
                r.send(UNIT, v);  // the unit sets the range of Freq
            else
                r.set(c, v);
        }
        EXPECT_EQ(shown_phase_after(r, k.frames), k.shown);
    }
}

TEST(Lfo, TempoUnitsAndZeroDivisors) {
    fx::rig r(tembra_lfo);
    r.tempo(125, 6);  // tick = 44100 * 60 * 256 / 125 / 24 = 225792 (1/256 frames)
    r.set(UNIT, 3);
    r.set(FREQ, 4);
    r.send(FREQ, 4 * 128);
    const uint64_t inc = (uint64_t(262144) << 32) / (225792ull * 4);
    // A tick is 225792 / 256 = 882 frames, so a cycle of four ticks takes 3528. The truncated
    // increment stops just before the wrap, and the display reads 255.
    EXPECT_EQ(shown_phase_after(r, 3528), int(((3528 * inc) >> 32) >> 2) & 255);

    // A tempo command with a tick length of 0, and Freq 0 from a file: the
    // divisors count as 1 instead of faulting.
    for (int unit = 1; unit <= 6; unit++) {
        fx::rig z(tembra_lfo);
        tembra_event e{};
        e.command = TEMBRA_CMD_TEMPO;
        tembra_handle_event(z.slot, &e, z.net);
        z.set(UNIT, unit);
        z.set(FREQ, 0);
        // With the lower limit at 0 the Freq of 0 is a legal value and reaches the division.
        z.m()->ctls[FREQ].min = 0;
        z.set(GENERATOR, 1);
        z.silence();
        EXPECT_EQ(z.render(), 1) << unit;
    }
}

// Covers the ways a render can return 0 (silent input without the generator, Volume 0) and then
// the LFO as a gain on the input.
TEST(Lfo, SilenceVolumeAndModulation) {
    fx::rig r(tembra_lfo);
    r.silence();
    r.mark();
    EXPECT_EQ(r.render(), 0) << "generator off, silent input";
    EXPECT_EQ(r.out(0, 0, 1)[0], 0x5A5A);

    r.input_both(fx::constant(r.block(), 2000));
    set_phase(r, 512);  // sin2 at its top: w = 4096
    r.set(VOLUME, 0);
    EXPECT_EQ(r.render(0, 10), 0);
    r.set(VOLUME, 128);
    // Set again because the muted render above moved the phase on by ten frames.
    set_phase(r, 512);
    EXPECT_EQ(r.render(0, 1), 1);
    EXPECT_EQ(r.out(0, 0, 1)[0], (2000 * 4096 >> 12) * 128 / 256);
    // At phase 0 sin2 is at its lowest, so the input is multiplied by 0. Channel 1 follows, since
    // Type is still at its default without an offset between the channels.
    set_phase(r, 0);
    EXPECT_EQ(r.render(0, 1), 1);
    EXPECT_EQ(r.out(1, 0, 1)[0], 0);

    // The channel counts are read after a render, which is where the new setting takes effect.
    r.set(CHANNELS, 1);
    r.render(0, 1);
    EXPECT_EQ(r.m()->out_channels, 1);
    EXPECT_EQ(r.m()->in_channels, 1);
}

TEST(Lfo, NoteOnResetsThePhaseAndTheDisplayFollows) {
    fx::rig r(tembra_lfo);
    // Writes the stored value; the note below is what moves the running phase to it.
    r.set(SET_PHASE, 128);
    tembra_event note{};
    note.command = TEMBRA_CMD_NOTE_ON;
    EXPECT_EQ(tembra_handle_event(r.slot, &note, r.net), 1);
    r.set(GENERATOR, 1);
    r.silence();
    const uint16_t before = tembra_change_counter(r.m());
    r.render(0, 1);
    EXPECT_EQ(r.out(0, 0, 1)[0], 4096) << "half a cycle: the top of sin2";
    // Two separate values are checked: normal_max is the moving display, while the controller
    // itself must keep its 128. The change counter has to move so that the new display gets
    // noticed.
    EXPECT_EQ(r.m()->ctls[SET_PHASE].normal_max, 128);
    EXPECT_NE(tembra_change_counter(r.m()), before);
    EXPECT_EQ(r.get(SET_PHASE), 128);
}

TEST(Lfo, CleanAndSetUpResetThePhaseInNewerProjects) {
    // The versions on both sides of the limit, 0x01090300 and the one just below it, plus a new
    // project.
    for (uint32_t base : {fx::k_new, 0x01090300u, 0x010902FFu}) {
        SCOPED_TRACE(base);
        fx::rig r(tembra_lfo, 44100, base, false);
        r.set(SET_PHASE, 64);
        r.cmd(TEMBRA_CMD_SETUP_FINISHED);
        const int at_setup = shown_phase_after(r, 1);
        set_phase(r, 700);
        // Stored anew after the phase event, so that CLEAN finds 64 as its target. In the old
        // project 0 is expected even here, whereas a phase left at 700 would show 175.
        r.set(SET_PHASE, 64);
        r.cmd(TEMBRA_CMD_CLEAN);
        const int at_clean = shown_phase_after(r, 1);
        const bool resets = base >= 0x01090300;
        EXPECT_EQ(at_setup, resets ? 64 : 0);
        EXPECT_EQ(at_clean, resets ? 64 : 0);
    }
}

TEST(Lfo, RandomDrawsOncePerCycleAlikeOnBothChannels) {
    fx::rig r(tembra_lfo);
    uint32_t* state = tembra_lfo_random_state(r.slot, r.net);
    ASSERT_NE(state, nullptr);
    *state = 4242;
    r.set(GENERATOR, 1);
    r.set(WAVEFORM, W_RANDOM);
    r.set(SMOOTH, 0);
    r.set(TYPE, 1);
    // Sent before Freq, whose upper limit must rise from 256 to 16384 first.
    r.send(UNIT, 2);
    r.set(FREQ, 16384);  // 380 phase units a frame: a new cycle every few frames
    // Four units before the end of the cycle. The frames fall at 1020, 1400, 1780 and 2161, so the
    // expected values are 0, the first draw twice, then the second.
    set_phase(r, 1020);
    r.silence();
    ASSERT_EQ(r.render(0, 4), 1);
    uint32_t seed = 4242;
    int32_t first = pseudo_random(&seed);
    int32_t second = pseudo_random(&seed);
    const uint64_t inc = ((16384ull * 1024) << 32) / 44100;
    std::vector<int16_t> left, right;
    uint64_t phase = uint64_t(1020) << 32;
    uint32_t last = 0;
    int32_t cur = 0;
    int draws = 0;
    for (int i = 0; i < 4; i++, phase += inc) {
        // Bits 42 and up count whole cycles: 32 bits of fraction plus 10 for the 1024 units.
        uint32_t cycle = uint32_t(phase >> 42);
        if (cycle != last) {
            last = cycle;
            cur = draws++ == 0 ? first : second;
        }
        left.push_back(int16_t(cur * 4096 / 32768));
        // The right channel is the complement of the same draw. A draw per channel would use up
        // the sequence twice as fast, and the last frame would differ.
        right.push_back(int16_t((32767 - cur) * 4096 / 32768));
    }
    EXPECT_EQ(r.out(0, 0, 4), left);
    EXPECT_EQ(r.out(1, 0, 4), right);
}

// Sending the unit sets the upper limit of Freq and pulls a larger value down to it: 3000 becomes
// 256 when the last unit is chosen.
TEST(Lfo, FreqRangeFollowsTheUnitInNewProjects) {
    fx::rig r(tembra_lfo);
    EXPECT_EQ(r.m()->ctls[FREQ].max, 256);
    r.set(FREQ, 200);
    r.send(UNIT, 2);
    EXPECT_EQ(r.get(UNIT), 2);
    EXPECT_EQ(r.m()->ctls[FREQ].max, 16384);
    r.send(UNIT, 1);
    EXPECT_EQ(r.m()->ctls[FREQ].max, 4000);
    r.set(FREQ, 3000);
    r.send(UNIT, 9);  // beyond the list: the last unit
    EXPECT_EQ(r.get(UNIT), 6);
    EXPECT_EQ(r.m()->ctls[FREQ].max, 256);
    EXPECT_EQ(r.get(FREQ), 256);

    // An older base version has a smaller limit for the same Hz unit, 2048 in place of 16384.
    fx::rig old(tembra_lfo, 44100, 0x01090201);
    old.send(UNIT, 2);
    EXPECT_EQ(old.m()->ctls[FREQ].max, 2048);
}

}  // namespace
