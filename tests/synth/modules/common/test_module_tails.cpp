// Every effect that renders on through silence once it has heard something
// must fall silent (settle, or render nothing) once its tail has died
// away, so that a project that has played a note can rest.  Each case feeds
// a short tone, then silence, and watches what the module gives.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "synth/modules/effects/fxrig.h"

namespace {

struct setting {
    const char* ctl;
    int value;  // in the controller's own units
};

struct tail_case {
    const char* type;
    std::vector<setting> settings;
    double within;       // seconds by which the module must have fallen silent; 0: it never does
    double heard_at = 0; // the tail must still be heard this long after the tone
};

void apply(fx::rig& r, const std::vector<setting>& settings) {
    for (const setting& k : settings) {
        const tembra_module* m = r.m();
        int c = -1;
        for (uint32_t i = 0; i < m->ctl_count; i++)
            if (m->ctls[i].name && std::string(m->ctls[i].name) == k.ctl) c = int(i);
        ASSERT_GE(c, 0) << k.ctl;
        r.send(c, tembra_get_scaled_ctl_value(r.slot, c, k.value - m->ctls[c].min, 1, r.net));
    }
}

// One block of a 440 Hz tone on both channels, going on from `phase`.
void tone(fx::rig& r, int& phase) {
    std::vector<int16_t> s(size_t(r.block()));
    for (int16_t& x : s) x = int16_t(3000 * std::sin(phase++ * 0.0627));
    r.input_both(s);
}

bool zeros(const fx::rig& r) {
    for (int c = 0; c < std::min(r.m()->out_channels, 2); c++)
        if (r.m()->out[c] && r.out(c) != std::vector<int16_t>(size_t(r.block()))) return false;
    return true;
}

TEST(ModuleTails, EffectsFallSilentOnceTheirTailsHaveDiedAway) {
    // 0 for `within`: endless feedback (or a waveform of the module's own),
    // which must sound on.
    const tail_case cases[] = {
        // Types that settle: a minute-long line with no feedback is silent
        // once the tone has come out of it.
        {"Delay", {{"Delay unit", 1}, {"Delay L", 4000}, {"Delay R", 4000}, {"Delay multiplier", 15}}, 62, 59.9},
        {"Delay", {{"Delay unit", 1}, {"Delay L", 100}, {"Delay R", 70}, {"Feedback", 30000}}, 10},
        {"Delay", {{"Delay unit", 1}, {"Delay L", 100}, {"Delay R", 70}, {"Feedback", 30000}, {"All-pass filter", 1}, {"Negative feedback", 1}}, 10},
        {"Delay", {{"Feedback", 32768}}, 0},
        {"Echo", {{"Delay unit", 1}, {"Delay", 1000}, {"Feedback", 128}}, 30, 5},
        {"Echo", {{"Feedback", 256}}, 0},
        {"Flanger", {{"Feedback", 255}, {"Delay", 1000}}, 30},
        {"Flanger", {{"Feedback", 0}, {"LFO amp", 256}}, 5},
        {"Flanger", {{"Feedback", 256}}, 0},
        {"Loop", {{"Repeat (128=endless)", 3}, {"Mode", 1}}, 10},
        {"Loop", {{"Length unit", 5}, {"Length", 8192}, {"Max buffer size", 240}, {"Repeat (128=endless)", 2}}, 40, 16.4},
        {"Loop", {{"Repeat (128=endless)", 128}}, 0},
        {"FFT", {{"Feedback", 32000}}, 30},
        {"FFT", {{"Sample rate", 9}, {"Feedback", 16000}, {"Channels", 1}}, 30},
        {"FFT", {{"Feedback", 32768}}, 0},
        {"FFT", {{"Feedback", 16000}, {"Buffer (samples)", 7}}, 30, 0.5},
        {"Pitch shifter", {{"Feedback", 200}, {"Grain size", 256}}, 30},
        {"Pitch shifter", {{"Feedback", 256}, {"Grain size", 256}}, 0},
        {"Compressor", {{"Release", 1000}, {"Threshold", 0}, {"Mode", 1}}, 10},
        // Types whose tails end by themselves; the longest, a Reverb at its
        // largest feedback and no damping, takes minutes.
        {"Reverb", {{"Room size", 128}, {"Feedback", 256}, {"Damp", 0}}, 300},
        {"Reverb", {{"Freeze", 1}}, 0},
        {"Reverb", {}, 30},
        {"Reverb", {{"Room size", 128}, {"Feedback", 256}, {"Damp", 256}, {"Mode", 3}, {"All-pass filter", 2}}, 30},
        {"Filter", {{"Freq", 50}, {"Resonance", 1530}, {"Roll-off", 3}}, 30},
        {"Filter", {{"Freq", 50}, {"Resonance", 1530}, {"Type", 2}, {"Mode", 2}}, 30},
        {"Filter", {{"Freq", 2000}, {"LFO amp", 256}, {"Impulse", 14000}}, 30},
        {"Filter Pro", {{"Freq", 20}, {"Q", 32768}, {"Roll-off", 7}}, 30},
        {"Filter Pro", {{"Type", 2}, {"Freq", 20}, {"Q", 32768}, {"Mode", 2}}, 30},
        {"Filter Pro", {{"Type", 5}, {"Freq", 20}, {"Q", 32768}}, 30},
        {"Filter Pro", {{"Type", 9}, {"Freq", 1}}, 30},
        {"EQ", {{"Low", 512}, {"Middle", 0}, {"High", 512}}, 30},
        {"Vocal filter", {{"Formant width", 0}, {"Intensity", 256}, {"Voice type", 3}}, 30},
        {"Smooth", {{"Rise", 1}, {"Mode", 1}}, 30},
        {"Smooth", {{"Rise", 1}, {"Mode", 0}}, 30},
        {"WaveShaper", {{"DC blocker", 1}, {"Input volume", 512}}, 30},
        {"Vibrato", {{"Amplitude", 256}, {"Freq", 1}}, 30},
        {"DC Blocker", {{"Channels", 1}}, 30},
        {"Distortion", {{"Noise", 256}}, 30},
        {"LFO", {}, 5},
        {"LFO", {{"Generator", 1}}, 0},
    };
    for (const tail_case& k : cases) {
        std::string what = k.type;
        for (const setting& s : k.settings) what += std::string(", ") + s.ctl + " " + std::to_string(s.value);
        SCOPED_TRACE(what);
        fx::rig r(tembra_find_type(k.type, nullptr));
        apply(r, k.settings);
        const double block = double(r.block()) / r.net->rate;
        int phase = 0;
        for (int b = 0; b * block < 0.1; b++) {
            tone(r, phase);
            r.render();
        }
        r.silence();
        // Render on, well past the longest tail for an endless one.
        const int blocks = int((k.within > 0 ? k.within : 10) / block);
        int silent_from = -1, last_heard = -1;
        for (int b = 0; b < blocks; b++) {
            const intptr_t result = r.render();
            const bool silent = result != TEMBRA_WRITTEN || r.m()->settled;
            if (r.m()->settled) {
                ASSERT_TRUE(zeros(r)) << "settled yet not silent, block " << b;
            }
            if (result == TEMBRA_WRITTEN && !zeros(r)) last_heard = b;
            if (silent && silent_from < 0) silent_from = b;
            if (!silent) {
                ASSERT_LT(silent_from, 0) << "sound again without input at block " << b;
            }
        }
        if (k.within == 0) {
            EXPECT_LT(silent_from, 0) << "endless feedback fell silent";
            continue;
        }
        EXPECT_GE(silent_from, 0) << "still sounding after " << k.within << " s";
        if (k.heard_at > 0) {
            EXPECT_GE((last_heard + 1) * block, k.heard_at) << "the tail was cut";
        }
        // New input is taken at once.
        tone(r, phase);
        EXPECT_EQ(r.render(), TEMBRA_WRITTEN);
        EXPECT_FALSE(r.m()->settled);
    }
}

}  // namespace
